// Tests of the checkpoint serialisation: a second holder waits for the
// first, and taking it twice in one thread stops the process.
#include "chkpt_serial.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "smthread.h"

namespace {

class fn_thread : public smthread_t {
 public:
  explicit fn_thread(std::function<void()> body)
      : smthread_t(t_regular, false, false, "chkpt_test", WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

TEST(ChkptSerial, SecondHolderRunsAfterTheFirstReleases) {
  std::string order;
  fn_thread checkpoint([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    order += "begin ";
    sthread_t::yield();  // the committer runs now and must wait
    sthread_t::yield();
    order += "end ";
    chkpt_serial_m::chkpt_mutex_release();
  });
  fn_thread committer([&] {
    chkpt_serial_m::chkpt_mutex_acquire();
    EXPECT_TRUE(chkpt_serial_m::chkpt_mutex_is_mine());
    order += "xct_end ";
    chkpt_serial_m::chkpt_mutex_release();
  });
  ASSERT_FALSE(checkpoint.fork().is_error());
  sthread_t::yield();
  ASSERT_FALSE(committer.fork().is_error());
  ASSERT_FALSE(checkpoint.wait().is_error());
  ASSERT_FALSE(committer.wait().is_error());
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

}  // namespace
