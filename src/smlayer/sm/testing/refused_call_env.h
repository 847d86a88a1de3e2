// Test-only: a whole storage manager, with a volume that has logical ids,
// for the tests of interface calls refused part-way (refusal_util.h), and
// the sweep that refuses a call at each of its passes in turn.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interface/sm.h"
#include "testing/refusal_util.h"
#include "testing/sm_test_env.h"

namespace refused_testing {

using refusal_testing::kind_t;
using refusal_testing::log_full;
using refusal_testing::volume_full;

inline const char* name(kind_t k) {
  return k == log_full ? "log full" : k == volume_full ? "volume full" : "log full for a split";
}
inline int error_of(kind_t k) { return k == volume_full ? eOUTOFSPACE : eOUTOFLOGSPACE; }

class refused_call_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Room for the records of the refused attempts and their rollbacks.
    env.options["sm_logsize"] = "32768";
    env.start();
    env.make_volume();
    env.run([&] { SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10)); });
  }

  static void begin() { ASSERT_FALSE(os_m::begin_xct().is_error()); }
  static void commit() {
    const w_rc_t rc = os_m::commit_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  static void abort() {
    const w_rc_t rc = os_m::abort_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
  }

  // Runs call with the n-th pass of the point of kind k refused, for
  // n = first, first + 1, ... until a run meets no refusal, which must
  // succeed; with once, the run after the first refusal goes unrefused. A
  // refused run must return the refusal, and same() checks after it that
  // nothing changed. Returns the number of refusals.
  static int sweep(kind_t k, int first, bool once, const std::function<w_rc_t()>& call,
                   const std::function<void()>& same) {
    const int failed = sm_testing::failures();
    for (int n = first; n < first + 2000; ++n) {
      w_rc_t rc;
      bool fired = false;
      {
        refusal_testing::scoped_t refusal(k, n);
        rc = call();
        fired = refusal.fired();
      }
      if (!fired) {
        EXPECT_FALSE(rc.is_error()) << name(k) << " at pass " << n << ": " << rc;
        return n - first;
      }
      EXPECT_EQ(rc.err_num(), error_of(k)) << name(k) << " at pass " << n << ": " << rc;
      {
        SCOPED_TRACE(std::string(name(k)) + " at pass " + std::to_string(n));
        same();
      }
      // The first pass that fails tells enough.
      if (sm_testing::failures() != failed) return n - first + 1;
      if (once) {
        const w_rc_t again = call();
        EXPECT_FALSE(again.is_error()) << "after a refusal at pass " << n << ": " << again;
        return 1;
      }
    }
    ADD_FAILURE() << "refused at every pass";
    return 0;
  }

  sm_testing::sm_env env;
};

}  // namespace refused_testing
