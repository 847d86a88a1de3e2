// Tests of the checkpoint serialisation: a second holder waits for the
// first, and taking it twice in one thread stops the process.
#include "recovery/chkpt_serial.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/sm_test_thread.h"

namespace {
namespace chkpt_serial_tests {

TEST(ChkptSerial, SecondHolderRunsAfterTheFirstReleases) {
  std::string order;
  fn_smthread checkpoint([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    order += "begin ";
    sthread_t::yield();  // the committer runs now and must wait
    sthread_t::yield();
    order += "end ";
    chkpt_serial_m::chkpt_mutex_release();
  });
  fn_smthread committer([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    EXPECT_TRUE(chkpt_serial_m::chkpt_mutex_is_mine());
    order += "xct_end ";
    chkpt_serial_m::chkpt_mutex_release();
  });
  run_together({&checkpoint, &committer});
  EXPECT_EQ(order, "begin end xct_end ");
  EXPECT_FALSE(chkpt_serial_m::chkpt_mutex_is_mine());
}

TEST(ChkptSerialDeathTest, TakingItTwiceIsAFatalDeadlock) {
  EXPECT_DEATH(
      {
        chkpt_serial_m::chkpt_mutex_acquire();
        chkpt_serial_m::chkpt_mutex_acquire();
      },
      "deadlock while acquiring mutex");
}

}  // namespace chkpt_serial_tests
}  // namespace
