// Transactions: ids and the table, threads and lent caches, two-phase-commit
// identity and view rows; the logging protocol over a real log in a
// temporary directory: writers and their rules, the LSN chain, anchors and
// compensation, save points and rollback of every page record kind, and
// the log-space check. Pages live in a small stand-in buffer pool.
#include "xct/xct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "page/page_env.h"
#include "testing/vol_test_env.h"
#include "volume/vol_fmt.h"
#include "vtable_info.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct_impl.h"

namespace {
namespace xct_tests {

// ------------------------------------------------------------ stand-ins

class fn_smthread : public smthread_t {
 public:
  // The body is moved into the thread object, so the callable lives as long as the thread that
  // runs it. The name given here is part of what the tests check:
  // RedoLeavesThePageDirtyAndPrintingShowsTheTransaction looks for "xct_test" in a printed
  // transaction, so the two strings must be changed together.
  explicit fn_smthread(std::function<void(fn_smthread&)> body)
      : smthread_t(t_regular, false, false, "xct_test", WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  // Hands the thread object itself to the body, which is how a test reads its own thread's
  // statistics, lock timeout and lent log switch.
  void run() override { _body(*this); }

 private:
  std::function<void(fn_smthread&)> _body;
};

// Runs body on a storage-manager thread and waits for it.
void in_sm_thread(std::function<void(fn_smthread&)> body) {
  // Bodies may capture the caller's locals by reference because this function does not return
  // normally before the thread has ended. A failed ASSERT inside a body leaves just that body: the
  // thread still finishes, the wait still succeeds, and the caller goes on with its next
  // statement.
  fn_smthread t(std::move(body));
  ASSERT_FALSE(t.fork().is_error());
  // Joining here keeps t, and what the body captured by reference, alive until the last use on the
  // other thread.
  ASSERT_FALSE(t.wait().is_error());
}

// Both helpers act on the thread that calls them, so they must run inside a thread body and not in
// the test function itself.
void attach(xct_t* x) { xct_t::attach_to_me(x); }
void detach(xct_t* x) { xct_t::detach_from_me(x); }

// Runs body on a storage-manager thread with a new transaction attached,
// which is detached and deleted afterwards unless body stopped at a failed
// assertion.
void in_xct(std::function<void(fn_smthread&, xct_t*)> body) {
  in_sm_thread([&](fn_smthread& self) {
    // This constructor also attaches the new transaction to the running thread, so the body starts
    // with xct() equal to x.
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    body(self, x);
    // After a failed assertion the body may have left pages fixed, an anchor open or x already
    // detached. Detaching and deleting in that state could stop the process and hide the first
    // failure, so x is left in the table instead.
    if (::testing::Test::HasFatalFailure()) return;
    detach(x);
    delete x;
  });
}

// A buffer pool of pages keyed by page number, all latched as asked.
struct FakeBf : page_bf_i {
  // The images are held through unique_ptr, so a page keeps its address while the map grows. That
  // matters because fixes and dirty use the address as their key. No method drops an image, so
  // contents survive an unfix and can be looked at later through fixed_again.
  std::map<uint32_t, std::unique_ptr<page_s>> pages;
  // Outstanding fixes per image: fix and refix add one, unfix and discard_pinned_page take one
  // away, and fixed_by_me is true while the count is above zero.
  std::map<const page_s*, int> fixes;
  std::map<const page_s*, bool> dirty;
  int fix_calls = 0;
  // Zero means that no fix fails. A test sets it to make a rollback break off and sets it back to
  // zero to let the rollback go on.
  uint32_t fail_page = 0;  // fixing this page number fails

  // Gives the image for a page number and creates it filled with zeros at the first request. A
  // page number never seen before is therefore an unformatted page and not an error.
  page_s* image(uint32_t page) {
    auto& p = pages[page];
    if (!p) {
      p = std::make_unique<page_s>();
      std::memset(static_cast<void*>(p.get()), 0, sizeof(page_s));
    }
    return p.get();
  }
  // Looks at nothing but the page number: two page ids that differ in volume or store share one
  // image. The latch mode and the flag argument are ignored, so a caller that needs store flags on
  // the page must set them itself, as XctLog::fixed does.
  w_rc_t fix(int32_t, page_s*& page, const lpid_t& pid, uint16_t, latch_mode_t, bool,
             smlevel_0::store_flag_t&, bool, smlevel_0::store_flag_t) override {
    ++fix_calls;
    // Fails before the image or the fix count is touched, so a refused fix leaves nothing to be
    // unfixed.
    if (pid.page == fail_page && fail_page != 0) return RC(fcOS);
    page = image(pid.page);
    ++fixes[page];
    return RCOK;
  }
  w_rc_t refix(const page_s* page, latch_mode_t) override {
    ++fixes[page];
    return RCOK;
  }
  // An unfix can set the dirty mark but does not clear it. Tests that want to know whether one
  // particular operation dirtied a page therefore clear the whole map just before that operation.
  void unfix(const page_s* page, bool d, int) override {
    --fixes[page];
    if (d) dirty[page] = true;
  }
  void discard_pinned_page(const page_s* page) override { --fixes[page]; }
  void upgrade_latch(page_s*&, latch_mode_t) override {}
  void upgrade_latch_if_not_block(const page_s*, bool& would_block) override {
    would_block = false;
  }
  // Reports an exclusive latch for whatever page is asked about, so code that checks the latch
  // before changing a page goes ahead.
  latch_mode_t latch_mode(const page_s*) override { return LATCH_EX; }
  bool fixed_by_me(const page_s* page) override { return fixes[page] > 0; }
  // Compares addresses against the images held here. This is what tells a page of the pool from an
  // image built elsewhere, such as the local page_s in WritersFollowTheirRules.
  bool is_bf_page(const page_s* page, bool) override {
    for (auto& [n, p] : pages) {
      if (p.get() == page) return true;
    }
    return false;
  }
  void set_dirty(const page_s* page) override { dirty[page] = true; }
  // The lookup by index adds a false entry for a page not seen before. An empty dirty map
  // therefore shows that the pool was neither told about a page nor asked about one.
  bool is_dirty(const page_s* page) override { return dirty[page]; }
};

// Goes both into the computation of the shared memory needed and into the call that creates the
// log; the two must agree, or the memory would not fit the log.
constexpr int kBuf = 65536;

// ---------------------------------------------------------------- tables

TEST(XctTable, IdsFollowEachOtherAndTheOldestIsTheLastEntry) {
  in_sm_thread([](fn_smthread&) {
    xct_t* a = new xct_t(nullptr, WAIT_FOREVER);
    EXPECT_EQ(xct(), a);
    EXPECT_EQ(a->state(), xct_active);
    EXPECT_EQ(a->num_threads(), 1);
    // A new transaction attaches itself to the running thread, so the first one has to be let go
    // before the second is created.
    detach(a);
    xct_t* b = new xct_t(nullptr, WAIT_FOREVER);
    EXPECT_EQ(b->tid(), tid_t(a->tid().low + 1, a->tid().high));
    EXPECT_EQ(xct_t::youngest_tid(), b->tid());
    EXPECT_EQ(xct_t::oldest_tid(), a->tid());
    EXPECT_EQ(xct_t::num_active_xcts(), 2u);
    EXPECT_EQ(xct_t::look_up(a->tid()), a);
    EXPECT_TRUE(*b > *a);
    detach(b);
    // The ids are copied out because they are still compared after both transactions have been
    // deleted.
    const tid_t ta = a->tid(), tb = b->tid();
    delete a;
    delete b;
    // An empty table answers the last id handed out.
    EXPECT_EQ(xct_t::num_active_xcts(), 0u);
    EXPECT_EQ(xct_t::oldest_tid(), tb);
    EXPECT_EQ(xct_t::look_up(ta), nullptr);
  });
}

TEST(XctTable, RestartOrderIsNewestFirstWhateverTheOrderOfCreation) {
  in_sm_thread([](fn_smthread&) {
    // Ids made up with a high half one above the youngest are greater than those handed out so far
    // in this process. The checks on the youngest and oldest id then hold whatever tests ran
    // before.
    const uint32_t h = xct_t::youngest_tid().high + 1;
    // The restart constructor takes the id, the state, the last LSN and the next LSN to undo. The
    // ids are created in the order 5, 7, 6, so neither creation order nor its reverse gives the
    // expected 7, 6, 5.
    xct_t* t5 = new xct_t(tid_t(5, h), xct_active, lsn_t(1, 10), lsn_t(1, 10), WAIT_FOREVER);
    xct_t* t7 = new xct_t(tid_t(7, h), xct_aborting, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* t6 = new xct_t(tid_t(6, h), xct_prepared, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    EXPECT_EQ(xct(), nullptr);  // restart attaches nothing
    std::vector<uint32_t> order;
    xct_i it;
    while (xct_t* x = it.next()) order.push_back(x->tid().low);
    EXPECT_EQ(order, (std::vector<uint32_t>{7, 6, 5}));
    EXPECT_EQ(xct_t::oldest_tid(), tid_t(5, h));
    EXPECT_EQ(t5->last_lsn(), lsn_t(1, 10));
    EXPECT_EQ(t5->undo_nxt(), lsn_t(1, 10));
    EXPECT_EQ(t5->first_lsn(), lsn_t::null);
    EXPECT_EQ(t7->state(), xct_aborting);
    EXPECT_EQ(t7->num_threads(), 0);

    // The counter is raised by a greater id and never lowered.
    EXPECT_EQ(xct_t::youngest_tid(), tid_t(7, h));
    // 40 is greater than the current 7 and is taken over; 3 is smaller than 40 and changes
    // nothing. Without that rule an old id met during restart could make the counter hand out an
    // id a second time.
    xct_t::update_youngest_tid(tid_t(40, h));
    EXPECT_EQ(xct_t::youngest_tid(), tid_t(40, h));
    xct_t::update_youngest_tid(tid_t(3, h));
    EXPECT_EQ(xct_t::youngest_tid(), tid_t(40, h));
    delete t5;
    delete t6;
    delete t7;
  });
}

TEST(XctTable, IdCarriesIntoTheHighHalfInsteadOfWrappingToNull) {
  in_sm_thread([](fn_smthread&) {
    const uint32_t h = xct_t::youngest_tid().high + 1;
    // Creating the transaction raises the counter to its id and deleting it does not lower it
    // again. The next id then starts from a low half of 0xFFFFFFFF: adding one gives 0 there and
    // carries into the high half, which goes from h to h + 1.
    delete new xct_t(tid_t(0xFFFFFFFFu, h), xct_ended, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    EXPECT_EQ(x->tid(), tid_t(0, h + 1));
    EXPECT_NE(x->tid(), tid_t::null);
    detach(x);
    delete x;
  });
}

TEST(XctTable, BeginTakesTheThreadsTimeoutWhenAsked) {
  in_sm_thread([](fn_smthread& self) {
    // WAIT_SPECIFIED_BY_THREAD is replaced by the thread's own timeout at creation, here 250,
    // while an explicit value such as 17 is taken as given even though the thread still says 250.
    self.lock_timeout(250);
    xct_t* x = new xct_t(nullptr, WAIT_SPECIFIED_BY_THREAD);
    EXPECT_EQ(x->timeout_c(), 250);
    detach(x);
    delete x;
    x = new xct_t(nullptr, 17);
    EXPECT_EQ(x->timeout_c(), 17);
    detach(x);
    delete x;
  });
}

TEST(XctTable, EscalationThresholdsChangeOnlyWhereAsked) {
  in_sm_thread([](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    x->SetEscalationThresholds(10, 20, 30);
    // A value of -1 keeps what was set before, so after the two calls page and volume still hold
    // 10 and 30 and just the store threshold has moved from 20 to 7.
    x->SetEscalationThresholds(-1, 7, -1);
    int32_t p, s, v;
    x->GetEscalationThresholds(p, s, v);
    EXPECT_EQ(p, 10);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(v, 30);
    // The lock manager indexes the array volume, store, page.
    const int32_t* a = x->GetEscalationThresholdsArray();
    EXPECT_EQ(a[0], 30);
    EXPECT_EQ(a[1], 7);
    EXPECT_EQ(a[2], 10);
    {
      // While this object lives the thresholds read as dontEscalate; the closing brace destroys it
      // and the values set before are read again. The brackets around it are thus part of the
      // test.
      sm_escalation_t no_escalation;
      x->GetEscalationThresholds(p, s, v);
      EXPECT_EQ(p, xct_t::dontEscalate);
    }
    x->GetEscalationThresholds(p, s, v);
    EXPECT_EQ(s, 7);
    detach(x);
    delete x;
  });
}

TEST(XctTable, LockLevelKeepsOnlyLevelsWithANameSpace) {
  in_sm_thread([](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    EXPECT_EQ(x->get_lock_level(), xct_t::default_lock_level);
    // The order of the rows matters. A level that is not kept leaves the one before it in force,
    // so each such row follows the level it is expected to show: none after page gives page, kvl
    // after file gives file, and bad after vol gives vol.
    const std::pair<smlevel_0::concurrency_t, smlevel_0::concurrency_t> cases[] = {
        {smlevel_0::t_cc_page, smlevel_0::t_cc_page},
        {smlevel_0::t_cc_none, smlevel_0::t_cc_page},
        {smlevel_0::t_cc_file, smlevel_0::t_cc_file},
        {smlevel_0::t_cc_kvl, smlevel_0::t_cc_file},
        {smlevel_0::t_cc_vol, smlevel_0::t_cc_vol},
        {smlevel_0::t_cc_bad, smlevel_0::t_cc_vol},
        {smlevel_0::t_cc_record, smlevel_0::t_cc_record}};
    for (const auto& [set, got] : cases) {
      x->lock_level(set);
      EXPECT_EQ(x->get_lock_level(), got) << set;
    }
    detach(x);
    delete x;
  });
}

// Registers itself with the transaction through its base class and writes one string per state
// change, such as "first:xct_active->xct_committing". It holds a reference to the caller's vector,
// so the vector must outlive the recorder.
struct Recorder : xct_dependent_t {
  std::vector<std::string>& seen;
  std::string name;
  Recorder(xct_t* x, std::vector<std::string>& s, std::string n)
      : xct_dependent_t(x), seen(s), name(std::move(n)) {}
  void xct_state_changed(xct_state_t o, xct_state_t n) override {
    seen.push_back(name + ":" + w_testing::printed(o) + "->" + w_testing::printed(n));
  }
};

TEST(XctTable, DependentsHearOfStateChangesNewestFirst) {
  in_sm_thread([](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    std::vector<std::string> seen;
    auto first = std::make_unique<Recorder>(x, seen, "first");
    {
      // Registered after first, so it hears of the change to committing before first does. Its
      // destructor at the closing brace takes it off the list, and the later change to ended
      // reaches first alone.
      Recorder second(x, seen, "second");
      EXPECT_TRUE(x->find_dependent(&second));
      x->change_state(xct_committing);
    }
    x->change_state(xct_ended);
    EXPECT_EQ(seen, (std::vector<std::string>{"second:xct_active->xct_committing",
                                              "first:xct_active->xct_committing",
                                              "first:xct_committing->xct_ended"}));
    detach(x);
    delete x;
    // The transaction unlinked the survivor; destroying it is harmless.
    first.reset();
  });
}

TEST(XctTable, SecondThreadIsCountedAndGetsItsOwnLogSwitch) {
  in_sm_thread([](fn_smthread& self) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    xct_log_t* lent = self.xct_log();
    ASSERT_NE(lent, nullptr);
    EXPECT_TRUE(xct_t::is_log_on());
    // The attach count is kept by the thread that joins a transaction which already has one. The
    // other thread's count becomes 1, and this thread's must still be the same afterwards.
    const uint32_t before = self.thread_stats().mpl_attach_cnt;
    fn_smthread other([&](fn_smthread& o) {
      attach(x);
      EXPECT_EQ(x->num_threads(), 2);
      EXPECT_NE(o.xct_log(), nullptr);
      EXPECT_NE(o.xct_log(), lent);
      EXPECT_EQ(o.thread_stats().mpl_attach_cnt, 1u);
      detach(x);
      EXPECT_EQ(o.xct_log(), nullptr);
    });
    ASSERT_FALSE(other.fork().is_error());
    ASSERT_FALSE(other.wait().is_error());
    EXPECT_EQ(self.thread_stats().mpl_attach_cnt, before);
    EXPECT_EQ(x->num_threads(), 1);

    // The switch: off for a stretch, then back on.
    bool unused = false;
    // Returns the state that was in force, which a caller hands back to restore_log_state when its
    // stretch without logging is over.
    EXPECT_EQ(x->set_log_state(xct_t::OFF, unused), xct_t::ON);
    EXPECT_FALSE(xct_t::is_log_on());
    x->restore_log_state(xct_t::ON, false);
    EXPECT_TRUE(xct_t::is_log_on());
    detach(x);
    EXPECT_EQ(self.xct_log(), nullptr);
    EXPECT_FALSE(xct_t::is_log_on());
    // The other thread's switch came back first and is kept; this thread's
    // was freed. Attaching again lends the kept one.
    attach(x);
    EXPECT_NE(self.xct_log(), nullptr);
    EXPECT_TRUE(xct_t::is_log_on());
    detach(x);
    delete x;
  });
}

TEST(XctTable, TwoPhaseCommitIdentityAndPreparedQueries) {
  in_sm_thread([](fn_smthread&) {
    const uint32_t h = xct_t::youngest_tid().high + 1;
    // Starts active because the identity has to be entered first; it is turned into a prepared one
    // below, once the global id and the coordinator are set.
    xct_t* with = new xct_t(tid_t(1, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* without = new xct_t(tid_t(2, h), xct_prepared, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* active = new xct_t(tid_t(3, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    gtid_t g("gtid-1");
    EXPECT_FALSE(with->enter2pc(g).is_error());
    // A transaction can enter two-phase commit once; a second call is refused even with the same
    // global id.
    EXPECT_EQ(with->enter2pc(g).err_num(), eEXTERN2PCTHREAD);
    EXPECT_TRUE(with->is_extern2pc());
    server_handle_t coord("node-a");
    with->set_coordinator(coord);
    with->change_state(xct_prepared);

    int n = -1;
    EXPECT_FALSE(xct_t::query_prepared(n).is_error());
    EXPECT_EQ(n, 2);  // with and without a global id
    gtid_t list[1];
    // The count above includes prepared transactions without a global id, but the list takes just
    // those that have one. One slot is therefore enough although two transactions are prepared,
    // and an array of size 0 is reported as full.
    EXPECT_FALSE(xct_t::query_prepared(1, list).is_error());
    EXPECT_EQ(list[0].length(), g.length());
    EXPECT_EQ(xct_t::query_prepared(0, list).err_num(), fcFULL);

    xct_t* found = nullptr;
    EXPECT_FALSE(xct_t::recover2pc(g, false, found).is_error());
    EXPECT_EQ(found, with);
    EXPECT_EQ(xct_t::recover2pc(gtid_t("other"), false, found).err_num(), eNOSUCHPTRANS);
    EXPECT_EQ(xct_t::find_coordinated_by(coord), with);
    EXPECT_EQ(xct_t::find_coordinated_by(server_handle_t("node-b")), nullptr);

    // View rows, newest first: cells 1 and 4 only with a global id and a
    // prepared coordinator.
    vtable_info_array_t rows;
    // The transactions were created with ids 1, 2 and 3, so row 0 is the active one and row 2 the
    // one with the global id. Row 0 is expected to have empty texts in cells 1 and 4, not absent
    // ones.
    ASSERT_EQ(xct_t::collect(rows), 0);
    EXPECT_EQ(rows.filled_count(), 3);
    EXPECT_STREQ(rows[0][2], w_testing::printed(tid_t(3, h)).c_str());
    EXPECT_STREQ(rows[0][1], "");
    EXPECT_STREQ(rows[0][3], "xct_active");
    EXPECT_STREQ(rows[0][4], "");
    EXPECT_STREQ(rows[0][5], "false");
    EXPECT_STREQ(rows[0][0], "0");
    EXPECT_NE(std::string(rows[2][1]).find("gtid-1"), std::string::npos);
    EXPECT_NE(std::string(rows[2][4]).find("node-a"), std::string::npos);
    EXPECT_STREQ(rows[2][3], "xct_prepared");
    active->force_readonly();
    // The same array is filled again: row 0 is still the active transaction, now with its
    // read-only cell changed.
    ASSERT_EQ(xct_t::collect(rows), 0);
    EXPECT_STREQ(rows[0][5], "true");
    delete with;
    delete without;
    delete active;
  });
}

TEST(XctTable, EnterTwoPhaseCommitRefusesASecondThread) {
  in_sm_thread([](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    fn_smthread other([&](fn_smthread&) {
      // With this attach the transaction has two threads, and that alone makes enter2pc fail. The
      // refusal must leave no trace: after the thread has gone, the identity is still unset and
      // the same call succeeds.
      attach(x);
      EXPECT_EQ(x->enter2pc(gtid_t("g")).err_num(), eTWOTRANS);
      detach(x);
    });
    ASSERT_FALSE(other.fork().is_error());
    ASSERT_FALSE(other.wait().is_error());
    EXPECT_FALSE(x->is_extern2pc());
    EXPECT_FALSE(x->enter2pc(gtid_t("g")).is_error());
    detach(x);
    delete x;
  });
}

TEST(XctTable, PrepareRecordsRebuildTheTwoPhaseIdentityAndStores) {
  in_sm_thread([](fn_smthread&) {
    const uint32_t h = xct_t::youngest_tid().high + 1;
    xct_t* with = new xct_t(tid_t(1, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* without = new xct_t(tid_t(2, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    // Log records are built in place in a buffer of full logrec_t size, since a record carries its
    // data behind its header. The one buffer is used for three records in turn, so st is no longer
    // valid once ps has been built.
    std::unique_ptr<logrec_t> buf(new logrec_t);
    gtid_t g("global-9");
    server_handle_t coord("coordinator-9");

    auto* st = ::new (static_cast<void*>(buf.get())) xct_prepare_st_log(&g, coord);
    // The record names its transaction by id alone, and redo finds the transaction in the table
    // through it. The attributes must therefore be filled in before redo is called.
    st->fill_xct_attr(with->tid(), lsn_t::null);
    st->redo(nullptr);
    ASSERT_TRUE(with->is_extern2pc());
    EXPECT_EQ(with->gtid()->length(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(with->get_coordinator().data_at_offset(0)),
                          with->get_coordinator().length()),
              "coordinator-9");

    // With no global id the redo restores just the coordinator and must not make the transaction
    // look like one in external two-phase commit.
    st = ::new (static_cast<void*>(buf.get())) xct_prepare_st_log(nullptr, coord);
    st->fill_xct_attr(without->tid(), lsn_t::null);
    st->redo(nullptr);
    EXPECT_FALSE(without->is_extern2pc());
    EXPECT_EQ(without->get_coordinator().length(), coord.length());

    const stid_t stores[] = {stid_t(vid_t(3), 10), stid_t(vid_t(3), 11)};
    auto* ps = ::new (static_cast<void*>(buf.get())) xct_prepare_stores_log(2, stores);
    ps->fill_xct_attr(with->tid(), lsn_t::null);
    ps->redo(nullptr);
    testing::internal::CaptureStdout();
    with->impl().DumpStoresToFree();
    // Each store goes to the front of the list.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "list of stores to free <- s(3.11) <- s(3.10)\n");
    delete with;
    delete without;
  });
}

// The prepare records of a transaction's locks, redone at restart.
class XctPrepareRedo : public ::testing::Test {
 protected:
  // Redoing prepare records takes real locks, so these tests need a lock manager of their own. It
  // is created anew for each test, and no lock of one test can be seen by the next.
  void SetUp() override { smlevel_0::lm = new lock_m(64); }
  void TearDown() override {
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }
  // A record built in buf for the transaction x, redone.
  template <typename Rec, typename... A>
  static void redo(xct_t* x, A&&... args) {
    std::unique_ptr<logrec_t> buf(new logrec_t);
    auto* r = ::new (static_cast<void*>(buf.get())) Rec(std::forward<A>(args)...);
    // Without the id the redo could not tell whose locks to take; no transaction is attached to
    // the thread at this point.
    r->fill_xct_attr(x->tid(), lsn_t::null);
    r->redo(nullptr);
  }
  static lock_mode_t held(xct_t* x, const lockid_t& id) {
    // The query goes by transaction id, so it works although the redo has detached the transaction
    // again.
    lock_mode_t m = NL;
    EXPECT_FALSE(smlevel_0::lm->query(id, m, x->tid()).is_error());
    return m;
  }
  static void release(xct_t* x) {
    // unlock_duration is told no transaction and works for the one attached to the thread, so x is
    // attached around the call.
    attach(x);
    EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_long, true, true).is_error());
    detach(x);
  }
};

// Both records lie on page 20 of store 5 and so share the same page, store and volume above them.
// The extent is a lock of another kind, which the totals count separately.
const lockid_t kRec1(rid_t(lpid_t(vid_t(1), 5, 20), 1));
const lockid_t kRec2(rid_t(lpid_t(vid_t(1), 5, 20), 2));
const lockid_t kExt(extid_t(vid_t(1), 9));

TEST_F(XctPrepareRedo, LocksComeBackAndTheFinalRecordPreparesTheTransaction) {
  in_sm_thread([&](fn_smthread&) {
    const uint32_t h = xct_t::youngest_tid().high + 1;
    xct_t* x = new xct_t(tid_t(1, h), xct_active, lsn_t(2, 8), lsn_t(2, 8), WAIT_FOREVER);
    const lockid_t ex[] = {kRec1, kRec2};
    redo<xct_prepare_lk_log>(x, 2, EX, ex);
    EXPECT_EQ(held(x, kRec1), EX);
    EXPECT_EQ(held(x, kRec2), EX);
    EXPECT_EQ(xct(), nullptr);  // attached only while redoing

    const lockid_t ext[] = {kExt};
    const lock_mode_t modes[] = {EX};
    redo<xct_prepare_alk_log>(x, 1, ext, modes);
    EXPECT_EQ(held(x, kExt), EX);

    int e = 0, ix = 0, six = 0, extents = 0;
    // The totals are read from the locks that were just redone and then go into the final record,
    // so exclusive, SIX and extent counts agree by construction.
    x->lock_info()->get_lock_totals(e, ix, six, extents);
    EXPECT_EQ(extents, 1);
    // The logged IX count need not match: those locks come back with the
    // exclusive ones that need them.
    redo<xct_prepare_fi_log>(x, e, ix + 5, six, extents, lsn_t(2, 0));
    EXPECT_EQ(x->state(), xct_prepared);
    EXPECT_EQ(x->first_lsn(), lsn_t(2, 0));
    // The locks taken by the redo are of long duration and are given back before x is deleted and
    // before the fixture destroys the lock manager.
    release(x);
    delete x;
  });
}

TEST_F(XctPrepareRedo, TotalsThatDoNotAgreeStopTheServer) {
  // Redoes one record lock and then a final record whose exclusive or extent total is too high by
  // the given number. It must be run inside a death test: the child process dies, and the table
  // and lock manager of the parent stay as they were.
  const auto with_totals = [&](int ex_more, int ext_more) {
    in_sm_thread([&](fn_smthread&) {
      xct_t* x = new xct_t(tid_t(1, 777777), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
      const lockid_t ex[] = {kRec1};
      redo<xct_prepare_lk_log>(x, 1, EX, ex);
      int e = 0, ix = 0, six = 0, extents = 0;
      x->lock_info()->get_lock_totals(e, ix, six, extents);
      redo<xct_prepare_fi_log>(x, e + ex_more, ix + 1, six, extents + ext_more, lsn_t::null);
    });
  };
  EXPECT_DEATH(with_totals(1, 0), "assertion failed");
  // One record lock holds no extent, so the total logged here is 0 + 1, which is the 1 at the end
  // of the expected message.
  EXPECT_DEATH(with_totals(0, 1), "nextents logged in xct_prepare_fi_log:1");
}

using XctShutdown = XctPrepareRedo;

TEST_F(XctShutdown, CleanupKeepsPreparedTransactionsUntilAskedToDisposeOfThem) {
  in_sm_thread([&](fn_smthread&) {
    xct_t* active = new xct_t(nullptr, WAIT_FOREVER);
    // The restart constructor used below requires that no transaction is attached to the thread.
    detach(active);
    // The next id is worked out by hand because the restart constructor wants one. It has to be
    // greater than that of the active transaction, so that the prepared one becomes the newest in
    // the table.
    const tid_t next = tid_t(xct_t::youngest_tid().low + 1, xct_t::youngest_tid().high);
    xct_t* prepared = new xct_t(next, xct_prepared, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    ASSERT_EQ(xct_t::num_active_xcts(), 2u);
    // The newest is prepared: the walk stops there and keeps everything.
    EXPECT_EQ(xct_t::cleanup(false), 1);
    EXPECT_EQ(xct_t::num_active_xcts(), 2u);
    EXPECT_EQ(xct_t::look_up(prepared->tid()), prepared);
    testing::internal::CaptureStderr();  // abort without a log says so
    // When told to dispose of prepared transactions too, the walk goes on to the end. It deletes
    // the objects itself, so neither pointer may be used after this line.
    EXPECT_EQ(xct_t::cleanup(true), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(xct_t::num_active_xcts(), 0u);
    EXPECT_EQ(xct(), nullptr);
  });
}

TEST_F(XctShutdown, AutoAbortEndsWhatIsStillActive) {
  in_sm_thread([&](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    {
      // The guard's destructor at the closing brace aborts x, since nothing has ended it before.
      // That leaves x in the ended state and off the thread but does not delete it, which remains
      // the test's job.
      xct_auto_abort_t guard(x);
      testing::internal::CaptureStderr();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(x->state(), xct_ended);
    EXPECT_EQ(xct(), nullptr);
    delete x;

    x = new xct_t(nullptr, WAIT_FOREVER);
    {
      xct_auto_abort_t guard(x);
      // Once the commit has gone through the guard, its destructor finds nothing left to do.
      EXPECT_FALSE(guard.commit().is_error());
    }
    EXPECT_EQ(x->state(), xct_ended);
    delete x;
  });
  EXPECT_DEATH(in_sm_thread([&](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 // The guard can end a transaction that is still active; one that is already
                 // committing is a state it does not expect, and its destructor stops the process.
                 x->change_state(xct_committing);
                 xct_auto_abort_t guard(x);
               }),
               "Internal error");
}

TEST(XctTableDeathTest, BrokenInvariantsStopTheServer) {
  EXPECT_DEATH(in_sm_thread([](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 // Restart re-creates transactions only on a thread without one.
                 new xct_t(tid_t(1, 99999), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
                 (void)x;
               }),
               "assertion failed");
  EXPECT_DEATH(in_sm_thread([](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 sm_stats_info_t a, b;
                 // The first call hands over a place for the statistics. The second comes while
                 // that one is still in place, and this is what ends the process.
                 x->give_stats(&a);
                 x->give_stats(&b);
               }),
               "assertion failed");
  EXPECT_DEATH(in_sm_thread([](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 std::unique_ptr<logrec_t> other(new logrec_t);
                 logrec_t* r = nullptr;
                 ASSERT_FALSE(x->get_logbuf(r).is_error());
                 // Only the buffer handed out may come back.
                 x->give_logbuf(other.get(), nullptr);
               }),
               "assertion failed");
  EXPECT_DEATH(in_sm_thread([](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 x->change_state(xct_prepared);
                 // A prepared transaction takes at most two threads.
                 x->attach_thread();
                 // The creating thread counts as the first, so the call before this one brings the
                 // number to two and this one would bring it to three.
                 x->attach_thread();
               }),
               "assertion failed");
}

TEST(XctTable, StatePrintsItsEnumeratorName) {
  const std::pair<xct_state_t, const char*> cases[] = {{xct_stale, "xct_stale"},
                                                       {xct_active, "xct_active"},
                                                       {xct_prepared, "xct_prepared"},
                                                       {xct_aborting, "xct_aborting"},
                                                       {xct_chaining, "xct_chaining"},
                                                       {xct_committing, "xct_committing"},
                                                       {xct_freeing_space, "xct_freeing_space"},
                                                       {xct_ended, "xct_ended"}};
  for (const auto& [s, name] : cases) EXPECT_EQ(w_testing::printed(s), name);
}

// ------------------------------------------------------------- logging

class XctLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment pointers are process-wide and other tests use them as well, so they are
    // saved before being replaced and put back in TearDown.
    _saved_bf = page_env::bf;
    _saved_xct = page_env::xct;
    _saved_log = page_env::log;
    page_env::bf = &bf;
    xct_install_page_env();
    // The size in bytes is turned into 8-byte words, rounded up by adding one: 100 bytes give 12 +
    // 1 = 13 words. Using uint64_t also gives the log's shared structures the alignment they need,
    // which a char vector would not promise.
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    // Both limits are set before the log is created. The small size lets
    // LogSpaceBoundaryAndRollbackIsNeverRefused fill the log quickly.
    smlevel_0::max_logsz = partition;
    smlevel_0::chkpt_displacement = partition;
    w_rc_t rc = log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(), partition, kBuf,
                                 kBuf, reinterpret_cast<char*>(_shm.data()), false);
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  void TearDown() override {
    // The log lives in the memory of _shm, so it is destroyed here, while that member still
    // exists.
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    // Some tests switch logging off to imitate restart. A failed assertion in between would leave
    // it off for the tests that follow, so it is switched on again here in any case.
    smlevel_0::logging_enabled = true;
    page_env::bf = _saved_bf;
    page_env::xct = _saved_xct;
    page_env::log = _saved_log;
  }

  // A formatted keyed page of the pool (format is logged when a
  // transaction is attached).
  page_p fixed(uint32_t n, page_p::tag_t tag = page_p::t_keyed_p,
               smlevel_0::store_flag_t flags = smlevel_0::st_regular) {
    page_p p;
    smlevel_0::store_flag_t sf = flags;
    EXPECT_FALSE(p.fix(lpid_t(vid_t(1), 5, n), tag, LATCH_EX, 0, sf).is_error());
    p.persistent_part().set_store_flags(flags);
    EXPECT_FALSE(p.format(lpid_t(vid_t(1), 5, n), tag, 0, true).is_error());
    return p;
  }

  // The pool's page n, fixed again without formatting it.
  page_p fixed_again(uint32_t n) {
    page_p p;
    smlevel_0::store_flag_t sf = smlevel_0::st_regular;
    // The t_any_p tag accepts whatever kind of page was formatted there before. Nothing is
    // written, so the caller sees the contents a rollback has left.
    EXPECT_FALSE(p.fix(lpid_t(vid_t(1), 5, n), page_p::t_any_p, LATCH_EX, 0, sf).is_error());
    return p;
  }

  // The record at lsn, copied out of the log.
  std::unique_ptr<logrec_t> fetch(const lsn_t& lsn) {
    auto copy = std::make_unique<logrec_t>();
    logrec_t* r = nullptr;
    // fetch takes the LSN by reference, so it gets a copy and the caller's constant stays as it
    // is.
    lsn_t at = lsn;
    w_rc_t rc = smlevel_0::log->fetch(at, r, nullptr);
    EXPECT_FALSE(rc.is_error()) << rc;
    // r points into memory the log lends out until release is called, so the record is copied
    // first. Its own length limits the copy, because the rest of a full-size logrec_t need not be
    // there.
    if (!rc.is_error()) std::memcpy(static_cast<void*>(copy.get()), r, r->length());
    smlevel_0::log->release();
    return copy;
  }

  // Turns a page into one string per slot, so that whole pages can be compared with ==. A slot
  // without a valid record appears as "<free>", which keeps it apart from a record of length zero.
  static std::vector<std::string> slots(const page_p& p) {
    std::vector<std::string> s;
    for (int i = 0; i < p.nslots(); ++i) {
      s.push_back(p.is_tuple_valid(i)
                      ? std::string(reinterpret_cast<const char*>(p.tuple_addr(i)), p.tuple_size(i))
                      : "<free>");
    }
    return s;
  }

  // Opens one new slot at idx and moves the later ones up, so inserting at 0 twice leaves the
  // second text first.
  static w_rc_t insert(page_p& p, int idx, const std::string& s) {
    cvec_t v(s.data(), s.size());
    return p.insert_expand(idx, 1, &v);
  }

  const uint32_t partition = 65536;
  FakeBf bf;
  w_testing::temp_dir _dir{"tarv_xct"};
  std::vector<uint64_t> _shm;
  page_bf_i* _saved_bf = nullptr;
  page_xct_i* _saved_xct = nullptr;
  page_log_i* _saved_log = nullptr;
};

TEST_F(XctLog, RecordsChainTheirPrevAndStampThePage) {
  in_sm_thread([&](fn_smthread& self) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const uint32_t got = self.thread_stats().get_logbuf;
    EXPECT_FALSE(log_comment("one").is_error());
    const lsn_t first = x->last_lsn();
    EXPECT_EQ(x->first_lsn(), first);
    EXPECT_EQ(x->undo_nxt(), first);
    page_p p = fixed(1);
    const lsn_t format_lsn = x->last_lsn();
    EXPECT_LT(first, format_lsn);
    ASSERT_FALSE(insert(p, 0, "abc").is_error());
    const lsn_t ins = x->last_lsn();
    EXPECT_EQ(p.lsn(), ins);
    EXPECT_TRUE(bf.dirty[p._pp_ptr()]);
    // Three records since got was taken: the comment, the page format and the insert.
    EXPECT_EQ(self.thread_stats().get_logbuf, got + 3);
    EXPECT_EQ(x->last_log(), nullptr);

    auto r = fetch(ins);
    EXPECT_EQ(r->type(), logrec_t::t_page_insert);
    EXPECT_EQ(r->tid(), x->tid());
    // The chain is followed backwards from the newest record: insert to format, format to comment,
    // and the comment, as the transaction's first record, to the null LSN. Rollback walks along
    // these links.
    EXPECT_EQ(r->prev(), format_lsn);
    EXPECT_EQ(r->pid(), p.pid());
    EXPECT_EQ(fetch(format_lsn)->prev(), first);
    EXPECT_EQ(fetch(first)->prev(), lsn_t::null);
    p.unfix();
    detach(x);
    delete x;
  });
}

TEST_F(XctLog, ARecordOnAnAliasVolumeStopsTheServer) {
  EXPECT_DEATH(in_sm_thread([&](fn_smthread&) {
                 xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
                 logrec_t* r = nullptr;
                 ASSERT_FALSE(x->get_logbuf(r).is_error());
                 ::new (static_cast<void*>(r)) comment_log("alias");
                 // The alias bit is set on top of volume number 1. Apart from this the record is
                 // an ordinary comment, so the volume id is the one thing that can stop
                 // give_logbuf.
                 r->set_pid(lpid_t(vid_t(vid_t::alias_bit | 1), 5, 1));
                 x->give_logbuf(r, nullptr);
               }),
               "Internal error");
}

TEST_F(XctLog, RedoLeavesThePageDirtyAndPrintingShowsTheTransaction) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(11);
    ASSERT_FALSE(insert(p, 0, "redo me").is_error());
    auto r = fetch(x->last_lsn());
    // The insert has already marked the page dirty. Clearing the map makes sure that the mark
    // checked below comes from the redo.
    bf.dirty.clear();
    // As at restart, logging is off while a record is redone, so the redo writes no record of its
    // own.
    smlevel_0::logging_enabled = false;
    r->redo(&p);
    smlevel_0::logging_enabled = true;
    EXPECT_TRUE(bf.dirty[p._pp_ptr()]);
    // The page already holds the record when its insert is redone, so the same text goes in at
    // slot 0 again and appears twice.
    EXPECT_EQ(slots(p), (std::vector<std::string>{"redo me", "redo me"}));

    const std::string text = w_testing::printed(*x);
    // Searching backwards from position 0 can match just at the start, so a result of 0 means that
    // the text begins with this line.
    EXPECT_EQ(text.rfind("tid=" + w_testing::printed(x->tid()) + " global_tid=<NONE>\n", 0), 0u)
        << text;
    EXPECT_NE(text.find(" state=xct_active num_threads=1\n"), std::string::npos);
    EXPECT_NE(text.find(" last_lsn=" + w_testing::printed(x->last_lsn())), std::string::npos);
    EXPECT_NE(text.find(" in_compensated_op=0 anchor=0.0"), std::string::npos);
    // The attached thread follows.
    EXPECT_NE(text.find("xct_test"), std::string::npos);
    p.unfix();
  });
}

TEST_F(XctLog, WritersFollowTheirRules) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(2);
    page_p tmp = fixed(3, page_p::t_keyed_p, smlevel_0::st_tmp);
    // Taken after both pages have been formatted, so the comparisons below see just what the
    // inserts write.
    const lsn_t start = smlevel_0::log->curr_lsn();

    // A temporary store's page: no record, but dirty.
    bf.dirty.clear();
    ASSERT_FALSE(insert(tmp, 0, "t").is_error());
    EXPECT_EQ(smlevel_0::log->curr_lsn(), start);
    EXPECT_TRUE(bf.dirty[tmp._pp_ptr()]);

    // Logging switched off: no page or transaction records, but extent and
    // store records still.
    {
      // The switch works for the lifetime of this object; the check after the closing brace shows
      // that logging is back on.
      xct_log_switch_t off(xct_t::OFF);
      ASSERT_FALSE(insert(p, 0, "u").is_error());
      EXPECT_FALSE(log_comment("nothing").is_error());
      EXPECT_EQ(smlevel_0::log->curr_lsn(), start);
      EXPECT_FALSE(log_set_ext_next(p, 4, 5).is_error());
      EXPECT_LT(start, smlevel_0::log->curr_lsn());
      EXPECT_EQ(fetch(x->last_lsn())->type(), logrec_t::t_set_ext_next);
    }
    EXPECT_TRUE(xct_t::is_log_on());

    // An image outside the pool (being built) is marked nowhere.
    {
      page_s img;
      // This page lies on the stack and the pool does not know its address. Marking it dirty there
      // would leave an entry for memory that is gone after the block, so the insert must leave the
      // map empty.
      page_p outside(&img, smlevel_0::st_tmp);
      ASSERT_FALSE(outside.format(lpid_t(vid_t(1), 5, 99), page_p::t_keyed_p, 0, false).is_error());
      bf.dirty.clear();
      ASSERT_FALSE(insert(outside, 0, "o").is_error());
      EXPECT_TRUE(bf.dirty.empty());
    }

    // Restart's redo: nothing is written, pages are marked dirty.
    smlevel_0::logging_enabled = false;
    const lsn_t during = smlevel_0::log->curr_lsn();
    bf.dirty.clear();
    ASSERT_FALSE(insert(p, 0, "r").is_error());
    // A store operation belongs to the records that are written even with the transaction's switch
    // off. With logging disabled as a whole, it is not written either.
    EXPECT_FALSE(
        log_store_operation(p, store_operation_param(5, smlevel_0::t_set_store_flags,
                                                     smlevel_0::st_tmp, smlevel_0::st_regular))
            .is_error());
    EXPECT_EQ(smlevel_0::log->curr_lsn(), during);
    EXPECT_TRUE(bf.dirty[p._pp_ptr()]);
    smlevel_0::logging_enabled = true;

    // Without a transaction: page records are not written; an extent change
    // must not go unlogged and is refused.
    detach(x);
    const lsn_t bare = smlevel_0::log->curr_lsn();
    ASSERT_FALSE(insert(p, 0, "n").is_error());
    EXPECT_FALSE(log_comment("none").is_error());
    EXPECT_EQ(smlevel_0::log->curr_lsn(), bare);
    EXPECT_EQ(log_set_ext_next(p, 4, 6).err_num(), fcINTERNAL);
    EXPECT_EQ(smlevel_0::log->curr_lsn(), bare);
    // in_xct detaches x when the body is done, so x must be attached again before the end.
    attach(x);
    p.unfix();
    tmp.unfix();
  });
}

TEST_F(XctLog, WithoutALogManagerEveryWriterSucceedsAndPagesGetDirty) {
  // The log is hidden, not destroyed. The pointer has to be put back before TearDown, which
  // deletes whatever smlevel_0::log points to.
  log_m* saved = smlevel_0::log;
  smlevel_0::log = nullptr;
  in_sm_thread([&](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    page_p p = fixed(4);
    bf.dirty.clear();
    EXPECT_FALSE(insert(p, 0, "x").is_error());
    EXPECT_FALSE(log_set_ext_next(p, 1, 2).is_error());
    EXPECT_FALSE(log_comment("c").is_error());
    EXPECT_TRUE(bf.dirty[p._pp_ptr()]);
    // With no log there are no LSNs either: the writers report success, but the transaction's
    // chain stays empty.
    EXPECT_EQ(x->last_lsn(), lsn_t::null);
    p.unfix();
    detach(x);
    delete x;
  });
  smlevel_0::log = saved;
}

TEST_F(XctLog, AnchorReleasedWithCompensationMakesRollbackSkipTheAction) {
  in_sm_thread([&](fn_smthread& self) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    page_p p = fixed(5);
    ASSERT_FALSE(insert(p, 0, "before").is_error());
    const lsn_t before = x->last_lsn();
    // The anchor remembers the LSN of the last record before the action, here that of the insert
    // of "before". This is where rollback is to go on once the action is complete.
    const lsn_t anchored = x->anchor(true);
    EXPECT_EQ(anchored, before);
    ASSERT_FALSE(insert(p, 1, "in-1").is_error());
    ASSERT_FALSE(insert(p, 2, "in-2").is_error());
    const uint32_t in_log = self.thread_stats().compensate_in_log;
    // The record of "in-2" is still in the log buffer, so it is turned into a compensation record
    // in place and its link is set to the anchor. That counts as one compensation in the log and
    // needs no further record.
    x->release_anchor(true);
    EXPECT_EQ(self.thread_stats().compensate_in_log, in_log + 1);
    auto last = fetch(x->last_lsn());
    EXPECT_TRUE(last->is_cpsn());
    EXPECT_EQ(last->prev(), before);

    // Rolling back everything keeps the anchored action and undoes the rest.
    x->change_state(xct_aborting);
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    // Rollback meets the record of "in-2", sees a compensation, and follows its link straight to
    // "before", passing over "in-1". Undoing "before" removes slot 0, so the two anchored texts
    // move down to slots 0 and 1.
    EXPECT_EQ(slots(p), (std::vector<std::string>{"in-1", "in-2"}));
    p.unfix();
    detach(x);
    delete x;
  });
}

TEST_F(XctLog, ReleasingAnAnchorTurnsABufferedRecordIntoCompensation) {
  in_xct([&](fn_smthread& self, xct_t* x) {
    ASSERT_FALSE(log_comment("before").is_error());
    const lsn_t before = x->last_lsn();
    x->anchor(true);
    ASSERT_FALSE(log_comment("inside").is_error());
    logrec_t* r = nullptr;
    // The buffer is handed out and holds a finished record that has not been given back yet. This
    // is the third place where an anchor can leave its compensation, besides the log and a record
    // of its own.
    ASSERT_FALSE(x->get_logbuf(r).is_error());
    ::new (static_cast<void*>(r)) comment_log("buffered");
    const uint32_t records = self.thread_stats().compensate_records;
    const uint32_t in_log = self.thread_stats().compensate_in_log;
    // Must come before give_logbuf: the mark and the link go into the buffered record, which
    // reaches the log with them. Neither counter moves, since nothing in the log was rewritten and
    // no extra record was made.
    x->release_anchor(true);
    x->give_logbuf(r, nullptr);
    EXPECT_EQ(self.thread_stats().compensate_records, records);
    EXPECT_EQ(self.thread_stats().compensate_in_log, in_log);
    auto last = fetch(x->last_lsn());
    EXPECT_EQ(last->type(), logrec_t::t_comment);
    EXPECT_TRUE(last->is_cpsn());
    EXPECT_EQ(last->prev(), before);
    EXPECT_EQ(x->undo_nxt(), before);
  });
}

TEST_F(XctLog, RefusedLogCompensationWritesACompensateRecord) {
  in_xct([&](fn_smthread& self, xct_t* x) {
    ASSERT_FALSE(log_comment("before").is_error());
    const lsn_t before = x->last_lsn();
    x->anchor(true);
    ASSERT_FALSE(log_comment("inside").is_error());
    // Once on disk, the log can no longer rewrite x's last record.
    ASSERT_FALSE(smlevel_0::log->flush(smlevel_0::log->curr_lsn()).is_error());
    const uint32_t records = self.thread_stats().compensate_records;
    // The last record cannot be changed any more, so a separate record carries the link to the
    // anchor. It costs one more record and has the same effect on the next LSN to undo.
    x->release_anchor(true);
    EXPECT_EQ(self.thread_stats().compensate_records, records + 1);
    auto last = fetch(x->last_lsn());
    EXPECT_EQ(last->type(), logrec_t::t_compensate);
    EXPECT_EQ(last->prev(), before);
    EXPECT_EQ(last->tid(), x->tid());
    EXPECT_EQ(x->undo_nxt(), before);
  });
}

// An anchored action that logged nothing has nothing to compensate, even
// when records of others (a checkpoint, another transaction) follow the
// transaction's last record in the log buffer: that record stays as it is.
TEST_F(XctLog, AnchorWithNothingLoggedSinceLeavesTheLastRecordWhenOthersFollow) {
  // One way to close the anchor per case. The function also receives the anchored LSN, which
  // compensate needs and release_anchor already knows.
  struct Case {
    const char* name;
    std::function<void(xct_t*, const lsn_t&)> close;
  };
  const std::vector<Case> cases = {
      {"release_anchor", [](xct_t* x, const lsn_t&) { x->release_anchor(true); }},
      {"compensate", [](xct_t* x, const lsn_t& a) { x->compensate(a, false); }},
      {"compensate undoable", [](xct_t* x, const lsn_t& a) { x->compensate(a, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_sm_thread([&](fn_smthread& self) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      // The first record may start where the log was last flushed; the
      // second one lies wholly in the buffer, where the log may rewrite it.
      ASSERT_FALSE(log_comment("first").is_error());
      ASSERT_FALSE(log_comment("before").is_error());
      const lsn_t before = x->last_lsn();
      const lsn_t anchored = x->anchor(true);
      ASSERT_EQ(anchored, before);
      // A record of no transaction lands after x's last one, unflushed.
      auto other = std::make_unique<logrec_t>();
      ::new (static_cast<void*>(other.get())) comment_log("other");
      // Goes to the log directly and not through x, so the transaction's last LSN stays where it
      // was while the end of the log moves on.
      lsn_t other_lsn;
      ASSERT_FALSE(smlevel_0::log->insert(*other, &other_lsn).is_error());
      ASSERT_LT(before, other_lsn);
      const lsn_t end = smlevel_0::log->curr_lsn();
      const uint32_t in_log = self.thread_stats().compensate_in_log;
      const uint32_t records = self.thread_stats().compensate_records;
      // Nothing has been logged since the anchor, so there is nothing for rollback to skip. The
      // last record was written before the action; rewriting it would make rollback pass over a
      // change that must be undone, so log end, counters and chain have to stay as they are.
      c.close(x, anchored);
      EXPECT_EQ(self.thread_stats().compensate_in_log, in_log);
      EXPECT_EQ(self.thread_stats().compensate_records, records);
      EXPECT_EQ(smlevel_0::log->curr_lsn(), end);
      EXPECT_EQ(x->last_lsn(), before);
      EXPECT_EQ(x->undo_nxt(), before);
      auto last = fetch(before);
      EXPECT_EQ(last->type(), logrec_t::t_comment);
      EXPECT_FALSE(last->is_cpsn());
      // The anchor is closed: the next record is an ordinary one.
      ASSERT_FALSE(log_comment("after").is_error());
      EXPECT_FALSE(fetch(x->last_lsn())->is_cpsn());
      EXPECT_EQ(fetch(x->last_lsn())->prev(), before);
      detach(x);
      delete x;
    });
  }
}

TEST_F(XctLog, NestedAnchorKeepsTheOuterLsnAndOnlyTheOutermostCompensates) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(6);
    // No record precedes the anchor but the page's format, so this is the format's LSN.
    const lsn_t outer = x->anchor(true);
    ASSERT_FALSE(insert(p, 0, "a").is_error());
    x->anchor(true);
    ASSERT_FALSE(insert(p, 1, "b").is_error());
    x->release_anchor(true);  // inner: only counts down
    EXPECT_FALSE(fetch(x->last_lsn())->is_cpsn());
    ASSERT_FALSE(insert(p, 2, "c").is_error());
    x->release_anchor(true);
    auto last = fetch(x->last_lsn());
    EXPECT_TRUE(last->is_cpsn());
    // The inner anchor was taken after "a" was logged, but its LSN is not used. The link goes to
    // the outer one, so rollback would skip "a", "b" and "c" together.
    EXPECT_EQ(last->prev(), outer);
    p.unfix();
  });
}

TEST_F(XctLog, UndoableCompensationKeepsTheLastRecordAndWritesItsOwn) {
  in_xct([&](fn_smthread& self, xct_t* x) {
    ASSERT_FALSE(log_comment("before").is_error());
    const lsn_t before = x->anchor(true);
    ASSERT_FALSE(log_comment("inside").is_error());
    const lsn_t inside = x->last_lsn();
    const uint32_t records = self.thread_stats().compensate_records;
    // Undoable: the log must not rewrite the last record.
    x->compensate(before, true);
    // The compensation has to be a record of its own, because marking the "inside" record would
    // take away what is needed to undo it. At least one such record must have been counted.
    EXPECT_GE(self.thread_stats().compensate_records, records + 1);
    EXPECT_FALSE(fetch(inside)->is_cpsn());
    auto c = fetch(x->last_lsn());
    EXPECT_TRUE(c->is_cpsn());
    EXPECT_EQ(x->undo_nxt(), before);
    // The anchor is closed: nothing more is compensated.
    const lsn_t end = smlevel_0::log->curr_lsn();
    ASSERT_FALSE(log_comment("after").is_error());
    EXPECT_LT(end, smlevel_0::log->curr_lsn());
    EXPECT_FALSE(fetch(x->last_lsn())->is_cpsn());
  });
}

TEST_F(XctLog, CompensateUndoNotBelowTheLastLsnIsSkipped) {
  in_xct([&](fn_smthread& self, xct_t* x) {
    ASSERT_FALSE(log_comment("c").is_error());
    const lsn_t at = smlevel_0::log->curr_lsn();
    const uint32_t skipped = self.thread_stats().compensate_skipped;
    // A compensation back to the last LSN itself would have no record to skip, so it is counted as
    // skipped and nothing is written or rewritten.
    x->compensate_undo(x->last_lsn());
    EXPECT_EQ(self.thread_stats().compensate_skipped, skipped + 1);
    EXPECT_EQ(smlevel_0::log->curr_lsn(), at);
    EXPECT_FALSE(fetch(x->last_lsn())->is_cpsn());
  });
}

TEST_F(XctLog, RepeatedSavePointRollsBackNothingAndIsCounted) {
  in_xct([&](fn_smthread& self, xct_t* x) {
    page_p p = fixed(7);
    ASSERT_FALSE(insert(p, 0, "kept").is_error());
    lsn_t s1, s2;
    ASSERT_FALSE(x->save_point(s1).is_error());
    ASSERT_FALSE(x->save_point(s2).is_error());
    // A save point is just the transaction's last LSN and writes nothing, so two in a row are the
    // same.
    EXPECT_EQ(s1, s2);
    const uint32_t n = self.thread_stats().rollback_savept_cnt;
    ASSERT_FALSE(x->rollback(s2).is_error());
    EXPECT_EQ(self.thread_stats().rollback_savept_cnt, n + 1);
    EXPECT_EQ(slots(p), (std::vector<std::string>{"kept"}));
    // A rollback to the null LSN (an abort) is not counted.
    x->change_state(xct_aborting);
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    EXPECT_EQ(self.thread_stats().rollback_savept_cnt, n + 1);
    EXPECT_TRUE(slots(p).empty());
    p.unfix();
  });
}

// Descriptors read before a rollback may describe stores it undid.
TEST_F(XctLog, RollbackEmptiesTheStoreDescriptorCache) {
  in_xct([&](fn_smthread&, xct_t* x) {
    ASSERT_NE(x->sdesc_cache(), nullptr);
    const stpgid_t id(stid_t(vid_t(1), 5));
    ASSERT_NE(x->sdesc_cache()->add(id, sinfo_s()), nullptr);
    page_p p = fixed(7);
    lsn_t s;
    ASSERT_FALSE(x->save_point(s).is_error());
    ASSERT_FALSE(insert(p, 0, "undone").is_error());
    // The insert alone leaves the descriptor in the cache. This makes sure that its absence below
    // is the work of the rollback.
    EXPECT_NE(x->sdesc_cache()->lookup(id), nullptr);
    ASSERT_FALSE(x->rollback(s).is_error());
    EXPECT_EQ(x->sdesc_cache()->lookup(id), nullptr);
    EXPECT_TRUE(slots(p).empty());
    p.unfix();
  });
}

// Each change of the page between save points is undone, newest first.
TEST_F(XctLog, RollbackUndoesEveryPageRecordKindInReverseOrder) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(8);
    page_p f = fixed(9, page_p::t_file_p);
    ASSERT_FALSE(insert(p, 0, "alpha").is_error());
    // The length is given because the text contains zero bytes, at which a constructor from a C
    // string would stop. Three bytes make 24 bits, enough for bit 12 used by the set_bit step
    // below.
    ASSERT_FALSE(insert(p, 1, std::string("\x0F\x00\x00", 3)).is_error());
    ASSERT_FALSE(insert(p, 2, "gamma-delta").is_error());
    cvec_t rec("record", 6);
    ASSERT_FALSE(f.reclaim(0, rec).is_error());
    lsn_t sp;
    ASSERT_FALSE(x->save_point(sp).is_error());
    const std::vector<std::string> at_sp = slots(p), file_at_sp = slots(f);

    struct Step {
      const char* name;
      std::function<w_rc_t()> run;
    };
    cvec_t patch("PATCH", 5), zeros(cvec_t::zero_location, 4);
    // The steps build on each other, so their order matters. The bit steps need slot 1 before
    // "remove" takes it away, and "reclaim" needs the slot that "mark" has freed.
    const Step steps[] = {
        {"insert", [&] { return insert(p, 3, "epsilon"); }},
        {"splice", [&] { return p.splice(0, 1, 3, patch); }},
        {"splicez", [&] { return p.splice(2, 0, 5, zeros); }},
        {"shift", [&] { return p.shift(2, 5, 4, 0, 2); }},
        {"set_byte", [&] { return p.set_byte(0, 0x3C, l_xor); }},
        {"set_bit", [&] { return p.set_bit(1, 12); }},
        {"clr_bit", [&] { return p.clr_bit(1, 0); }},
        {"link", [&] { return p.link_up(77, 78); }},
        {"remove", [&] { return p.remove_compress(1, 1); }},
        {"mark", [&] { return f.mark_free(0); }},
        {"reclaim", [&] { return f.reclaim(0, patch); }},
    };
    std::vector<std::vector<std::string>> states;
    std::vector<lsn_t> points;
    for (const Step& s : steps) {
      lsn_t here;
      // The save point belongs to the state before the step: points[i] and states[i] describe the
      // same moment, with the slots of p first and those of f after them.
      ASSERT_FALSE(x->save_point(here).is_error());
      states.push_back(slots(p));
      const std::vector<std::string> fs = slots(f);
      states.back().insert(states.back().end(), fs.begin(), fs.end());
      points.push_back(here);
      ASSERT_FALSE(s.run().is_error()) << s.name;
    }
    // Back one step at a time: each rollback restores exactly the page
    // contents before that step.
    for (int i = static_cast<int>(std::size(steps)) - 1; i >= 0; --i) {
      SCOPED_TRACE(steps[i].name);
      // The walk goes from the eleventh step, index 10, down to 0. A rollback writes compensation
      // records of its own, and the next one must pass over those to reach the step before; going
      // one step at a time tests that as well.
      ASSERT_FALSE(x->rollback(points[i]).is_error());
      std::vector<std::string> now = slots(p);
      const std::vector<std::string> fs = slots(f);
      now.insert(now.end(), fs.begin(), fs.end());
      EXPECT_EQ(now, states[i]);
    }
    // The links to the neighbouring pages are not part of slots(), so undoing the "link" step has
    // to be checked on its own.
    EXPECT_EQ(p.prev(), 0u);
    EXPECT_EQ(p.next(), 0u);
    EXPECT_EQ(slots(p), at_sp);
    EXPECT_EQ(slots(f), file_at_sp);
    p.unfix();
    f.unfix();
  });
}

TEST_F(XctLog, AFailedPageFixEndsTheRollbackWhereItStood) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p a = fixed(12);
    page_p b = fixed(13);
    ASSERT_FALSE(insert(a, 0, "on a").is_error());
    const lsn_t on_a = x->last_lsn();
    ASSERT_FALSE(insert(b, 0, "on b").is_error());
    // With both pages unfixed, the rollback has to fix them itself, which is what lets fail_page
    // take effect.
    a.unfix();
    b.unfix();
    bf.fail_page = 12;
    x->change_state(xct_aborting);
    // The newest record is undone first, so b's insert on page 13 is gone before the rollback asks
    // for page 12 and fails.
    EXPECT_EQ(x->rollback(lsn_t::null).err_num(), fcOS);
    // b's record was undone and compensated; rollback goes on from a's,
    // directly or through the compensation that points at it.
    if (x->undo_nxt() != on_a) {
      auto c = fetch(x->undo_nxt());
      EXPECT_TRUE(c->is_cpsn());
      EXPECT_EQ(c->prev(), on_a);
    }
    page_p pb = fixed_again(13);
    EXPECT_TRUE(slots(pb).empty());
    pb.unfix();
    EXPECT_GT(x->impl().log_bytes_bwd(), 0u);
    // The log mutex and the compensation depth are back: the next rollback
    // finishes the work.
    EXPECT_NE(w_testing::printed(x->impl()).find("in_compensated_op=0"), std::string::npos);
    // The second rollback starts where the first one stopped: it undoes just the insert on page 12
    // and must not undo the one on page 13 again.
    bf.fail_page = 0;
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    page_p again = fixed_again(12);
    EXPECT_TRUE(slots(again).empty());
    again.unfix();
  });
}

TEST_F(XctLog, FlushLogbufWithTwoThreadsLeavesTheRecordBuffered) {
  in_xct([&](fn_smthread&, xct_t* x) {
    logrec_t* r = nullptr;
    ASSERT_FALSE(x->get_logbuf(r).is_error());
    ::new (static_cast<void*>(r)) comment_log("held");
    fn_smthread other([&](fn_smthread&) {
      attach(x);
      // The buffer may be in use by the other thread, so with two threads attached flushing does
      // nothing: the same record is still buffered and no LSN has been given out.
      x->flush_logbuf();
      EXPECT_EQ(x->last_log(), r);
      EXPECT_EQ(x->last_lsn(), lsn_t::null);
      detach(x);
    });
    ASSERT_FALSE(other.fork().is_error());
    ASSERT_FALSE(other.wait().is_error());
    // The second thread has left, so the same call now writes the record.
    x->flush_logbuf();
    EXPECT_EQ(x->last_log(), nullptr);
    EXPECT_NE(x->last_lsn(), lsn_t::null);
  });
}

TEST_F(XctLog, LogSpaceBoundaryAndRollbackIsNeverRefused) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(10);
    // Fill until the log refuses: page records, whose undo writes records
    // of the same size again.
    std::string big(2000, 'b');
    testing::internal::CaptureStderr();
    w_rc_t rc;
    int n = 0;
    // With the third insert the three records are removed again. The page never holds more than
    // three of them, so it is the log that runs out first and ends the loop, not the page.
    while (!(rc = insert(p, 0, big)).is_error()) {
      if (++n % 3 == 0) {
        ASSERT_FALSE(p.remove_compress(0, 3).is_error());
      }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE);
    EXPECT_EQ(x->last_log(), nullptr);
    // The refusal is explained: the counters, then the transaction's line.
    EXPECT_NE(said.find("log_records_generated"), std::string::npos);
    EXPECT_NE(said.find(w_testing::printed(x->tid()) + " "), std::string::npos);
    EXPECT_NE(said.find(" left= "), std::string::npos);
    // No rollback has taken place yet, so the backward count is still 0.
    EXPECT_NE(said.find(" fwd=" + std::to_string(x->impl().log_bytes_fwd()) + " bwd=0"),
              std::string::npos);
    const std::vector<std::string> refused_at = slots(p);

    // With the log's free space exactly one record and one page image above
    // what must stay free for rollbacks and the dirty frames' images, a
    // buffer is handed out; one byte less, and the recomputed space short as
    // well, it is refused.
    const int64_t reserve = static_cast<int64_t>(xct_impl::rollback_reserve());
    EXPECT_GE(reserve, static_cast<int64_t>(x->impl().log_bytes_fwd()));
    // Adds up what must be free before a buffer is handed out: the largest possible record, one
    // page image, the bytes kept for rollbacks, and the images of the dirty frames.
    const auto kept = [](int64_t rollbacks) {
      return logrec_t::max_sz + xct_impl::image_bytes + rollbacks + bf_m::image_room();
    };
    log_base::_shared_log_info._space_left = kept(reserve);
    logrec_t* r = nullptr;
    ASSERT_FALSE(x->get_logbuf(r).is_error());
    ::new (static_cast<void*>(r)) comment_log("fits");
    x->give_logbuf(r, nullptr);
    // The "fits" record has added to the forward bytes, so the reserve has changed and must be
    // asked for again; the old value would miss the boundary by more than one byte.
    const int64_t reserve2 = static_cast<int64_t>(xct_impl::rollback_reserve());
    log_base::_shared_log_info._space_left = kept(reserve2) - 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(x->get_logbuf(r).err_num(), eOUTOFLOGSPACE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(x->last_log(), nullptr);
    EXPECT_EQ(slots(p), refused_at);

    // An aborting transaction always gets the buffer: the whole rollback
    // runs, counting its records as backward bytes.
    smlevel_0::log->compute_space();
    x->change_state(xct_aborting);
    const uint32_t fwd = x->impl().log_bytes_fwd();
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    EXPECT_TRUE(slots(p).empty());
    // Records written while rolling back go to the backward count and leave the forward count
    // alone. Counting them as forward would make the reserve grow during the very work it is kept
    // for.
    EXPECT_EQ(x->impl().log_bytes_fwd(), fwd);
    EXPECT_GT(x->impl().log_bytes_bwd(), 0u);
    p.unfix();
  });
}

// An operation that failed for log space takes back what it had done with
// records of its own (its clean-up): those are never refused, as a
// rollback's are not, and once it is done the transaction is refused again.
TEST_F(XctLog, RecordsTakingBackAFailedOperationAreNeverRefused) {
  in_xct([&](fn_smthread&, xct_t* x) {
    page_p p = fixed(11);
    ASSERT_FALSE(insert(p, 0, "kept").is_error());
    const std::string big(2000, 'b');
    testing::internal::CaptureStderr();
    w_rc_t rc;
    // Comments fill the log without touching the page, so slot 0 still holds "kept" when the log
    // refuses.
    while (!(rc = log_comment(big.c_str())).is_error()) {
    }
    EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE);
    x->taking_back(true);
    // The calls nest. After two with true, one with false still leaves the right in force, which
    // the removal below depends on; the second false ends it, and the next comment is refused.
    x->taking_back(true);
    EXPECT_FALSE(log_comment("taken back").is_error());
    x->taking_back(false);
    EXPECT_FALSE(p.remove_compress(0, 1).is_error());
    x->taking_back(false);
    EXPECT_EQ(log_comment("refused").err_num(), eOUTOFLOGSPACE);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(slots(p).empty());
    x->change_state(xct_aborting);
    // The removal made while taking back is itself an ordinary change: rollback first puts "kept"
    // back and then undoes its insert, so the page ends up empty.
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    EXPECT_TRUE(slots(p).empty());
    p.unfix();
  });
}

// ------------------------------------------------------ volume layer

// A mounted volume whose layer logs through real transactions and a real
// log; only the buffer pool and the device table are stand-ins.
class XctVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = 65536;
    smlevel_0::chkpt_displacement = 65536;
    ASSERT_FALSE(log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(), 65536, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    // The log and both environments must be in place before the volume is made, because mounting
    // it already writes a record.
    xct_install_page_env();
    xct_install_vol_env();
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
  }
  void TearDown() override {
    // Comes before the log is deleted, since the dismount is logged too.
    world.io.reset();  // dismounts, logging the dismount
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }
  // Walks the whole log from the start of the first partition and keeps the types in log order.
  // Comparing two results shows both which kinds were added and whether anything was written at
  // all.
  static std::vector<logrec_t::kind_t> kinds() {
    std::vector<logrec_t::kind_t> k;
    log_i it(*smlevel_0::log, lsn_t(1, 0));
    lsn_t at;
    logrec_t* r = nullptr;
    while (it.next(at, r)) k.push_back(r->type());
    return k;
  }

  static constexpr uint16_t kVol = 6;
  w_testing::temp_dir _dir{"tarv_xctvol"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
};

TEST_F(XctVolume, StoreCreationIsLoggedAndUndoneByRollback) {
  // The mount went into the log outside any transaction.
  const std::vector<logrec_t::kind_t> at_mount = kinds();
  ASSERT_FALSE(at_mount.empty());
  EXPECT_EQ(at_mount.back(), logrec_t::t_mount_vol);

  in_sm_thread([&](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1).is_error());
    ASSERT_NE(x->first_lsn(), lsn_t::null);
    const std::vector<logrec_t::kind_t> after = kinds();
    EXPECT_GT(after.size(), at_mount.size());
    EXPECT_NE(std::find(after.begin(), after.end(), logrec_t::t_store_operation), after.end());

    x->change_state(xct_aborting);
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    // The store creation was undone: the store waits to be freed.
    testing::internal::CaptureStdout();
    x->impl().DumpStoresToFree();
    EXPECT_NE(testing::internal::GetCapturedStdout().find(w_testing::printed(stid)),
              std::string::npos);
    // The space of the undone store is not free yet. It is counted as marked for deletion, and a
    // store just created has one extent.
    uint64_t extents = 0;
    x->num_extents_marked_for_deletion(extents);
    EXPECT_EQ(extents, 1u);
    detach(x);
    delete x;

    // Without a transaction the volume's space maps cannot change unlogged.
    const size_t before = kinds().size();
    stid_t other;
    // The call fails before it has logged anything, so the number of records is the same as before
    // it.
    EXPECT_EQ(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, other, 0, 1).err_num(),
              fcINTERNAL);
    EXPECT_EQ(kinds().size(), before);
  });
}

TEST_F(XctVolume, RollbackToASavePointGivesBackAllocatedPages) {
  in_sm_thread([&](fn_smthread&) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(
        io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1).is_error());
    // Asks the volume for the store's allocated pages each time it is called, so the numbers show
    // what the space maps say and not what the transaction remembers.
    const auto allocated = [&] {
      SmStoreMetaStats s;
      EXPECT_FALSE(io_m::get_store_meta_stats(stid, s).is_error());
      return s.numAllocatedPages;
    };
    const uint64_t before = allocated();
    lsn_t sp;
    ASSERT_FALSE(x->save_point(sp).is_error());
    lpid_t pids[3];
    ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 3, pids).is_error());
    EXPECT_EQ(allocated(), before + 3);
    // The store was created before the save point, so the three pages go back while the store
    // itself stays valid. The full rollback below is what undoes its creation.
    ASSERT_FALSE(x->rollback(sp).is_error());
    EXPECT_EQ(allocated(), before);
    EXPECT_TRUE(io_m::is_valid_store(stid));
    x->change_state(xct_aborting);
    ASSERT_FALSE(x->rollback(lsn_t::null).is_error());
    detach(x);
    delete x;
  });
}

}  // namespace xct_tests
}  // namespace

TEST(XctTable, OpaqueTextsAreCutToACellAtAByteBoundary) {
  // A text that already fits is returned as it is, closing quote included.
  const std::string shortText = "opaque[3]\"abc\"";
  EXPECT_EQ(xct_t::fit_cell(shortText), shortText);
  std::string escaped = "opaque[300][TRUNC TO LEN=256!!]\"ab";
  // Each turn adds the four characters of one escaped byte, 240 in all, so the cut is bound to
  // fall among the escapes.
  for (int i = 0; i < 60; ++i) escaped += "\\x01";
  escaped += '"';
  std::string plain = "opaque[90]\"" + std::string(90, 'z') + '"';
  for (const std::string& text : {escaped, plain}) {
    const std::string cut = xct_t::fit_cell(text);
    // The limit of 63 characters includes the closing quote, which is put back after the cut.
    EXPECT_LE(cut.size(), 63u) << cut;
    EXPECT_EQ(cut.back(), '"');
    const size_t open = text.find('"');
    EXPECT_EQ(cut.substr(0, open + 1), text.substr(0, open + 1));
    // What is kept between the quotes is a prefix of whole byte forms.
    const std::string body = cut.substr(open + 1, cut.size() - open - 2);
    EXPECT_EQ(text.compare(open + 1, body.size(), body), 0);
    // Looks at each backslash that was kept: the four characters of its escape must all lie within
    // the body. An escape cut after "\x0" would have just three left and fail.
    for (size_t i = body.find('\\'); i != std::string::npos; i = body.find('\\', i + 1))
      EXPECT_LE(i + 4, body.size()) << cut;
  }
  // 34 characters up to "ab", seven whole escapes, the closing quote.
  EXPECT_EQ(xct_t::fit_cell(escaped).size(), 63u);
  // 11 characters up to the opening quote, 51 'z', the closing quote.
  EXPECT_EQ(xct_t::fit_cell(plain), "opaque[90]\"" + std::string(51, 'z') + '"');
}
