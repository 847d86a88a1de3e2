// Tests of the interface call frame: the state check for each required
// state, against no transaction, an active, a prepared and an external
// two-phase-commit transaction; the logging switch counted only with a log;
// and the recovery-mode test.

#include "interface/prologue.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/sm_base.h"
#include "base/smthread.h"

namespace {
namespace prologue_tests {

class fn_smthread : public smthread_t {
 public:
  explicit fn_smthread(std::function<void()> body)
      : smthread_t(t_regular, false, false, "frame", WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

// Runs body in a storage-manager thread holding a new transaction in the
// given state (or none), and ends that transaction afterwards.
void with_xct(bool has_xct, xct_state_t state, bool extern2pc, const std::function<void()>& body) {
  fn_smthread t([&] {
    sm_stats_info_t stats;
    xct_t* x = nullptr;
    if (has_xct) {
      x = new xct_t(&stats, WAIT_FOREVER);
      if (extern2pc) {
        gtid_t g;
        W_COERCE(x->enter2pc(g));
      }
      x->change_state(state);
    }
    body();
    if (x && xct_t::me() == x) {
      x->change_state(xct_active);
      x->detach_thread();
      smthread_t::me()->tcb().xct = nullptr;
      delete x;
    }
  });
  W_COERCE(t.fork());
  W_COERCE(t.wait());
}

uint32_t frame_error(prologue_rc_t::xct_state_t required) {
  prologue_rc_t f(required, 0);
  return f.error_occurred() ? f.rc().err_num() : 0;
}

TEST(PrologueRc, StateChecks) {
  using P = prologue_rc_t;
  struct Case {
    const char* what;
    bool has_xct;
    xct_state_t state;
    bool extern2pc;
    uint32_t active, commitable, outside, either, abortable;
  } cases[] = {
      {"none", false, xct_active, false, eNOTRANS, eNOTRANS, 0, 0, eNOTRANS},
      {"active", true, xct_active, false, 0, 0, eINTRANS, 0, 0},
      {"prepared", true, xct_prepared, false, eISPREPARED, 0, eINTRANS, 0, 0},
      {"aborting", true, xct_aborting, false, eNOTRANS, eNOTRANS, eINTRANS, 0, eNOTRANS},
      {"2pc active", true, xct_active, true, 0, eNOTPREPARED, eINTRANS, 0, 0},
      {"2pc prepared", true, xct_prepared, true, eISPREPARED, 0, eINTRANS, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t got[5] = {};
    with_xct(c.has_xct, c.state, c.extern2pc, [&] {
      got[0] = frame_error(P::in_active_xct);
      got[1] = frame_error(P::in_commitable_xct);
      got[2] = frame_error(P::outside_xct);
      got[3] = frame_error(P::in_or_outside_xct);
      got[4] = frame_error(P::in_abortable_xct);
    });
    EXPECT_EQ(got[0], c.active) << c.what;
    EXPECT_EQ(got[1], c.commitable) << c.what;
    EXPECT_EQ(got[2], c.outside) << c.what;
    EXPECT_EQ(got[3], c.either) << c.what;
    EXPECT_EQ(got[4], c.abortable) << c.what;
  }
}

TEST(PrologueRc, LogSwitchesCountOnlyWithALog) {
  with_xct(false, xct_active, false, [] {
    smthread_stats_t& st = smthread_t::running_stats();
    const uint32_t before = st.log_switches;
    { prologue_rc_t f(prologue_rc_t::in_or_outside_xct, 0); }
    EXPECT_EQ(st.log_switches, before);
    // The frame only asks whether a log manager exists.
    log_m* saved = smlevel_0::log;
    smlevel_0::log = reinterpret_cast<log_m*>(&st);
    { prologue_rc_t f(prologue_rc_t::in_or_outside_xct, 0); }
    { prologue_rc_t f(prologue_rc_t::outside_xct, 0); }    // nothing to switch
    { prologue_rc_t f(prologue_rc_t::in_active_xct, 0); }  // refused
    smlevel_0::log = saved;
    EXPECT_EQ(st.log_switches, before + 1);
  });
}

// A frame in an active transaction switches the thread's logging on while
// it is open and gives back the setting it found; a nested frame gives back
// the setting of the frame around it; a refused frame switches nothing.
TEST(PrologueRc, ActiveTransactionLogsWhileTheFrameIsOpen) {
  struct Case {
    const char* what;
    xct_state_t state;
    bool off_before;
    bool on_inside;
    uint32_t switches;
  } cases[] = {
      {"active, logging off", xct_active, true, true, 1},
      {"active, logging on", xct_active, false, true, 1},
      {"prepared (refused)", xct_prepared, true, false, 0},
  };
  for (const Case& c : cases) {
    with_xct(true, c.state, false, [&] {
      smthread_t* me = smthread_t::me();
      ASSERT_NE(me->xct_log(), nullptr) << c.what;
      bool& off = me->xct_log()->xct_log_off();
      smthread_stats_t& st = me->thread_stats();
      const uint32_t before = st.log_switches;
      log_m* saved = smlevel_0::log;
      smlevel_0::log = reinterpret_cast<log_m*>(&st);
      off = c.off_before;
      {
        prologue_rc_t f(prologue_rc_t::in_active_xct, 0);
        EXPECT_EQ(f.error_occurred(), c.switches == 0) << c.what;
        EXPECT_EQ(!off, c.on_inside || !c.off_before) << c.what;
        if (!f.error_occurred()) {
          off = true;
          {
            prologue_rc_t inner(prologue_rc_t::in_active_xct, 0);
            EXPECT_FALSE(off) << c.what;
          }
          EXPECT_TRUE(off) << c.what;
          off = false;
        }
      }
      EXPECT_EQ(off, c.off_before) << c.what;
      EXPECT_EQ(st.log_switches, before + 2 * c.switches) << c.what;
      smlevel_0::log = saved;
    });
  }
}

TEST(PrologueRc, RefusedFrameReturnsItsErrorUntouched) {
  prologue_rc_t f(prologue_rc_t::in_active_xct, 3);
  ASSERT_TRUE(f.error_occurred());
  w_rc_t a = f.rc();
  w_rc_t b = f.rc();
  EXPECT_EQ(a.err_num(), eNOTRANS);
  EXPECT_EQ(b.err_num(), eNOTRANS);
}

TEST(PrologueRcDeathTest, StateOutOfRangeIsFatal) {
  EXPECT_DEATH(prologue_rc_t f(static_cast<prologue_rc_t::xct_state_t>(5), 0), "");
}

TEST(SmLevel, InRecoveryOnlyDuringRestart) {
  const auto saved = smlevel_0::operating_mode;
  struct Case {
    smlevel_0::operating_mode_t mode;
    bool in;
  } cases[] = {{smlevel_0::t_not_started, false},
               {smlevel_0::t_in_analysis, true},
               {smlevel_0::t_in_redo, true},
               {smlevel_0::t_in_undo, true},
               {smlevel_0::t_forward_processing, false}};
  for (const Case& c : cases) {
    smlevel_0::operating_mode = c.mode;
    EXPECT_EQ(smlevel_0::in_recovery(), c.in) << c.mode;
  }
  smlevel_0::operating_mode = saved;
}

}  // namespace prologue_tests
}  // namespace
