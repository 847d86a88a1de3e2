// Tests of restart recovery: the dirty-page table, and whole restarts after
// a simulated crash over a real log and a stand-in disk that keeps exactly
// what the buffer pool wrote. Every restart is followed by a second one
// that must change nothing.
#include "recovery/restart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/fail_point.h"
#include "btree/btree_p.h"
#include "log/log.h"
#include "page/keyed.h"
#include "recovery/chkpt.h"
#include "recovery/chkpt_serial.h"
#include "testing/recovery_test_env.h"
#include "vec_t.h"
#include "volume/vol_fmt.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct_impl.h"

namespace {
namespace restart_tests {

// The rebuild points restart finds from start; the scan must succeed.
std::map<std::pair<uint32_t, uint32_t>, restart_m::rebuild_t> rebuild_points_of(
    const lsn_t& start, dirty_pages_tab_t& dptab) {
  std::map<std::pair<uint32_t, uint32_t>, restart_m::rebuild_t> at;
  W_COERCE(restart_m::rebuild_points(start, dptab, at));
  return at;
}

using namespace recovery_test;
using K = logrec_t::kind_t;

lpid_t pg(uint32_t page, uint32_t store = 5) { return lpid_t(bf_test::kVol, store, page); }

// ---------------------------------------------------------------- table

TEST(DirtyPagesTab, SizeIsAPowerOfTwo) {
  EXPECT_EQ(dirty_pages_tab_t(128).buckets(), 128u);
  EXPECT_EQ(dirty_pages_tab_t(129).buckets(), 256u);
  EXPECT_EQ(dirty_pages_tab_t(1).buckets(), 1u);
}

TEST(DirtyPagesTab, MinimumIgnoresNullAndFollowsInsertsAndRemovals) {
  dirty_pages_tab_t t(16);
  EXPECT_EQ(t.min_rec_lsn(), lsn_t::max);
  t.insert(pg(1), lsn_t(1, 500));
  t.insert(pg(2), lsn_t::null);
  EXPECT_EQ(t.min_rec_lsn(), lsn_t(1, 500));
  t.insert(pg(3), lsn_t(1, 100));  // lowers the cached minimum
  EXPECT_EQ(t.min_rec_lsn(), lsn_t(1, 100));
  // A change through look_up leaves the cache alone until it is rebuilt.
  lsn_t* rec = nullptr;
  ASSERT_TRUE(t.look_up(pg(3), &rec));
  *rec = lsn_t(1, 900);
  EXPECT_EQ(t.min_rec_lsn(), lsn_t(1, 100));
  t.remove(pg(2));
  EXPECT_EQ(t.min_rec_lsn(), lsn_t(1, 500));
  // The store is not part of the key; pages colliding in a bucket are all
  // found.
  EXPECT_TRUE(t.look_up(lpid_t(bf_test::kVol, 9, 1)));
  for (uint32_t p = 100; p < 200; ++p) t.insert(pg(p), lsn_t(2, p));
  for (uint32_t p = 100; p < 200; ++p) EXPECT_TRUE(t.look_up(pg(p))) << p;
  EXPECT_FALSE(t.look_up(pg(200)));
  EXPECT_EQ(t.size(), 102);
}

TEST(DirtyPagesTab, TextForm) {
  dirty_pages_tab_t t(4);
  t.insert(pg(7), lsn_t(1, 40));
  std::ostringstream o;
  o << t;
  EXPECT_EQ(o.str(), " Dirty page table: \n Page " + w_testing::printed(pg(7)) + " lsn " +
                         w_testing::printed(lsn_t(1, 40)) + "\n");
}

TEST(DirtyPagesTabDeathTest, InsertingTwiceOrRemovingAnAbsentPageStops) {
  EXPECT_DEATH(
      {
        dirty_pages_tab_t t(4);
        t.insert(pg(1), lsn_t(1, 1));
        t.insert(lpid_t(bf_test::kVol, 6, 1), lsn_t(1, 2));
      },
      "assertion failed");
  EXPECT_DEATH(
      {
        dirty_pages_tab_t t(4);
        t.remove(pg(1));
      },
      "assertion failed");
  EXPECT_DEATH(
      {
        AutoTurnOffLogging a;
        AutoTurnOffLogging b;
      },
      "assertion failed");
}

// ---------------------------------------------------------------- restarts

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override { w = std::make_unique<world>(64); }
  void TearDown() override { w.reset(); }
  // A new, empty world for the next case of a table.
  void fresh_world() {
    w.reset();
    w = std::make_unique<world>(64);
    formatted.clear();
  }

  // Begins a transaction in the calling thread.
  static xct_t* begin() { return new xct_t(nullptr, WAIT_FOREVER); }
  // In the calling thread's transaction: formats the page (logged) when it
  // is new to the store, and appends a record with text.
  void insert(uint32_t page, const std::string& text, uint32_t store = 5) {
    page_p p;
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    const bool fresh = formatted.insert({store, page}).second;
    W_COERCE(p.fix(pg(page, store), page_p::t_keyed_p, LATCH_EX,
                   fresh ? uint32_t{page_p::t_virgin} : 0u, flags));
    if (fresh) {
      p.persistent_part().set_store_flags(smlevel_0::st_regular);
      W_COERCE(p.format(pg(page, store), page_p::t_keyed_p, 0, true));
    }
    cvec_t v(text.data(), text.size());
    W_COERCE(p.insert_expand(p.nslots(), 1, &v));
    p.unfix_dirty();
  }
  static void commit(xct_t* x) {
    W_COERCE(x->commit());
    delete x;
  }
  // Runs fn in a transaction of its own that commits.
  static void committed(const std::function<void()>& fn) {
    run_in_thread([&] {
      xct_t* x = begin();
      fn();
      commit(x);
    });
  }
  // The texts of the page's records as they are now (read through the pool).
  std::vector<std::string> texts(uint32_t page, uint32_t store = 5) {
    std::vector<std::string> out;
    run_in_thread([&] {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(pg(page, store), page_p::t_any_p, LATCH_SH, 0, flags, true));
      for (int i = 0; i < p.nslots(); ++i) {
        if (!p.is_tuple_valid(i)) continue;
        out.emplace_back(reinterpret_cast<const char*>(p.tuple_addr(i)), p.tuple_size(i));
      }
    });
    return out;
  }
  // Crash, restart, and the lines restart printed.
  std::string crash_and_restart() {
    w->crash();
    return restart();
  }
  std::string restart() {
    testing::internal::CaptureStderr();
    run_in_thread([] { W_COERCE(restart_m().recover(smlevel_0::log->master_lsn())); });
    return testing::internal::GetCapturedStderr();
  }
  // A second restart after a crash right after the first: nothing changes,
  // on the pages or in the transaction table.
  void expect_second_restart_changes_nothing(const std::vector<uint32_t>& pages) {
    std::map<uint32_t, std::vector<std::string>> before;
    for (uint32_t p : pages) before[p] = texts(p);
    const uint32_t n = xct_t::num_active_xcts();
    crash_and_restart();
    for (uint32_t p : pages) EXPECT_EQ(texts(p), before[p]) << p;
    EXPECT_EQ(xct_t::num_active_xcts(), n);
  }
  void checkpoint() {
    run_in_thread([] { chkpt_m().take(); });
  }
  // "base" on page and on the n pages from others, written and
  // checkpointed; then committed: "first" on page, "between" on the
  // others, "second" on page.
  void first_between_second(uint32_t page, uint32_t others, uint32_t n) {
    committed([&] {
      insert(page, "base");
      for (uint32_t p = others; p < others + n; ++p) insert(p, "base");
    });
    W_COERCE(bf_m::force_all());
    checkpoint();
    committed([&] {
      insert(page, "first");
      for (uint32_t p = others; p < others + n; ++p) insert(p, "between");
      insert(page, "second");
    });
  }
  // Two losers' records on page after its committed "base": the older's
  // ("older", detached) and the younger's ("younger", left attached to the
  // calling thread).
  void two_losers_on(uint32_t page, xct_t*& older, xct_t*& younger) {
    older = begin();
    insert(page, "older");
    xct_t::detach_from_me(older);
    younger = begin();
    insert(page, "younger");
  }
  // Restart's analysis from the master and its redo up to end, by r on
  // the calling thread; the dirty-page table is left in t.
  static void analyse_and_redo(restart_m& r, dirty_pages_tab_t& t, const lsn_t& end) {
    lsn_t redo;
    bool freeing = false;
    W_COERCE(r.analysis_pass(smlevel_0::log->master_lsn(), t, redo, freeing));
    W_COERCE(r.redo_pass(redo, end, t));
  }
  // Logs the extent-map record make builds on the page carrier (of
  // carrier_store), then changes carrier in a transaction (its record says
  // after) and writes it with its image, so that redo passes over the
  // record.
  void log_map_change(uint32_t carrier, uint32_t carrier_store, const std::string& after,
                      const std::function<void(const page_p&, logrec_t&)>& make) {
    run_in_thread([&] {
      {
        page_p p;
        smlevel_0::store_flag_t flags = smlevel_0::st_bad;
        W_COERCE(p.fix(pg(carrier, carrier_store), page_p::t_any_p, LATCH_SH, 0, flags, true));
        logrec_t buf;
        make(p, buf);
        lsn_t at;
        W_COERCE(smlevel_0::log->insert(buf, &at));
      }
    });
    committed([&] { insert(carrier, after, carrier_store); });
    W_COERCE(bf_m::force_page(pg(carrier, carrier_store)));
  }
  // The giving back of store's extents, logged so.
  void free_extents(uint32_t store, uint32_t carrier, uint32_t carrier_store) {
    log_map_change(carrier, carrier_store, "after the free", [&](const page_p& p, logrec_t& buf) {
      ::new (&buf) free_ext_list_log(p, stid_t(bf_test::kVol, store), 9, 1);
    });
  }
  // The taking of the extent ext by store (a run of one), logged so.
  void take_extent(uint32_t store, uint32_t ext, uint32_t carrier, uint32_t carrier_store) {
    log_map_change(carrier, carrier_store, "after the take", [&](const page_p& p, logrec_t& buf) {
      ::new (&buf) create_ext_list_log(p, stid_t(bf_test::kVol, store), 0, 0, 1, &ext);
    });
  }
  // Tears the disk's copy of the page: its two LSN copies differ.
  void tear(uint32_t page) {
    page_s& img = w->disk.disk[page];
    w_be::store32(img.bytes() + page_s::lsn2_off + 4, img.lsn1().lo() + 4);
    ASSERT_TRUE(img.is_torn());
  }

  std::unique_ptr<world> w;
  std::set<std::pair<uint32_t, uint32_t>> formatted;  // store and page
};

TEST_F(RestartTest, NullMasterRecoversNothingAndPrintsItsSteps) {
  const std::string out = restart();
  EXPECT_NE(out.find("Restart recovery:"), std::string::npos) << out;
  const char* const steps[] = {" analysis ...",
                               " redo ...",
                               " undo ... curr_lsn = ",
                               "Oldest active transaction is ",
                               "First new transaction will be greater than ",
                               "Restart successful."};
  size_t at = 0;
  for (const char* s : steps) {
    const size_t f = out.find(s, at);
    EXPECT_NE(f, std::string::npos) << s << "\n" << out;
    if (f != std::string::npos) at = f;
  }
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  dirty_pages_tab_t t(8);
  lsn_t redo = lsn_t(1, 1);
  bool freeing = true;
  run_in_thread([&] { W_COERCE(restart_m().analysis_pass(lsn_t::null, t, redo, freeing)); });
  EXPECT_EQ(redo, lsn_t::null);
  EXPECT_FALSE(freeing);
}

TEST_F(RestartTest, CheckpointWithNothingAfterItNeedsNoRedo) {
  checkpoint();
  dirty_pages_tab_t t(8);
  lsn_t redo;
  bool freeing = true;
  const lsn_t curr = smlevel_0::log->curr_lsn();
  run_in_thread([&] {
    restart_m r;
    W_COERCE(r.analysis_pass(smlevel_0::log->master_lsn(), t, redo, freeing));
    W_COERCE(r.redo_pass(redo, curr, t));
  });
  EXPECT_EQ(redo, lsn_t::max);
  EXPECT_EQ(smlevel_0::log->curr_lsn(), curr);
}

TEST_F(RestartTest, CommittedWorkIsRedoneAndUncommittedWorkUndone) {
  checkpoint();
  run_in_thread([this] {
    xct_t* loser = begin();
    insert(10, "loser-1");
    xct_t::detach_from_me(loser);
    xct_t* winner = begin();
    insert(10, "winner-1");
    insert(11, "winner-2");
    commit(winner);  // forces the log, the loser's record with it
    xct_t::attach_to_me(loser);
    insert(11, "loser-2");
    W_COERCE(log_comment("forced"));
    W_COERCE(smlevel_0::log->flush_all());
    xct_t::detach_from_me(loser);
  });
  // No page reached the disk.
  EXPECT_TRUE(w->disk.writes.empty());
  crash_and_restart();
  EXPECT_EQ(texts(10), (std::vector<std::string>{"winner-1"}));
  EXPECT_EQ(texts(11), (std::vector<std::string>{"winner-2"}));
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  expect_second_restart_changes_nothing({10, 11});
}

TEST_F(RestartTest, RedoneLogAfterPagesReachedTheDiskIsNotAppliedTwice) {
  run_in_thread([this] {
    xct_t* x = begin();
    insert(20, "a");
    insert(20, "b");
    commit(x);
  });
  W_COERCE(bf_m::force_all());  // the page with both records is on disk
  checkpoint();
  run_in_thread([this] {
    xct_t* x = begin();
    insert(20, "c");
    commit(x);
  });
  crash_and_restart();
  EXPECT_EQ(texts(20), (std::vector<std::string>{"a", "b", "c"}));
  expect_second_restart_changes_nothing({20});
}

TEST_F(RestartTest, PageWhoseLsnCoversARecordSkipsItAndItsOlderRecords) {
  checkpoint();
  run_in_thread([this] {
    xct_t* x = begin();
    insert(21, "a");
    insert(21, "b");
    commit(x);
  });
  W_COERCE(bf_m::force_all());
  const lsn_t page_lsn = w->disk.disk[21].lsn1();
  w->crash();
  dirty_pages_tab_t t(128);
  lsn_t redo;
  bool freeing;
  run_in_thread([&] {
    restart_m r;
    W_COERCE(r.analysis_pass(smlevel_0::log->master_lsn(), t, redo, freeing));
    W_COERCE(r.redo_pass(redo, smlevel_0::log->curr_lsn(), t));
    W_COERCE(r.undo_pass());
  });
  lsn_t* rec = nullptr;
  ASSERT_TRUE(t.look_up(pg(21), &rec));
  // Redo went on past the page's LSN: either the page's own LSN or the
  // image logged before its write (which supersedes the records before it)
  // took it there.
  EXPECT_GT(*rec, page_lsn);
  EXPECT_EQ(texts(21), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RestartTest, EndedTransactionIsForgottenAndActiveOnesUndoneAcrossACheckpoint) {
  run_in_thread([this] {
    xct_t* ended = begin();
    insert(30, "ended");
    xct_t::detach_from_me(ended);
    xct_t* active = begin();
    insert(31, "active-before");
    xct_t::detach_from_me(active);
    chkpt_m().take();
    xct_t::attach_to_me(ended);
    commit(ended);
    xct_t::attach_to_me(active);
    insert(31, "active-after");
    xct_t::detach_from_me(active);
    W_COERCE(smlevel_0::log->flush_all());
  });
  crash_and_restart();
  EXPECT_EQ(texts(30), (std::vector<std::string>{"ended"}));
  EXPECT_TRUE(texts(31).empty());
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  expect_second_restart_changes_nothing({30, 31});
}

TEST_F(RestartTest, InterleavedLosersAreUndoneInDecreasingLsnOrder) {
  checkpoint();
  run_in_thread([this] {
    xct_t* a = begin();
    insert(40, "a1");
    xct_t::detach_from_me(a);
    xct_t* b = begin();
    insert(41, "b1");
    xct_t::detach_from_me(b);
    xct_t::attach_to_me(a);
    insert(40, "a2");
    xct_t::detach_from_me(a);
    xct_t::attach_to_me(b);
    insert(41, "b2");
    W_COERCE(smlevel_0::log->flush_all());
    xct_t::detach_from_me(b);
  });
  const lsn_t end = smlevel_0::log->curr_lsn();
  crash_and_restart();
  EXPECT_TRUE(texts(40).empty());
  EXPECT_TRUE(texts(41).empty());
  // The records undone, found through their compensations, come in
  // decreasing LSN order across both transactions.
  std::map<std::pair<tid_t, lsn_t>, lsn_t> by_prev;  // (tid, prev) -> lsn
  for (const found_rec& r : w->records(lsn_t(1, 0))) {
    if (r.lsn >= end) break;
    if (r.rec->tid() != tid_t::null) by_prev[{r.rec->tid(), r.rec->prev()}] = r.lsn;
  }
  std::vector<lsn_t> undone;
  for (const found_rec& r : w->records(end)) {
    // An undo is logged as a compensation record, or as a record followed
    // by a separate compensate record; both point at the undone record's
    // predecessor.
    if (!r.rec->is_cpsn()) continue;
    const auto it = by_prev.find({r.rec->tid(), r.rec->prev()});
    ASSERT_NE(it, by_prev.end());
    undone.push_back(it->second);
  }
  ASSERT_EQ(undone.size(), 4u);
  for (size_t i = 1; i < undone.size(); ++i) EXPECT_LT(undone[i], undone[i - 1]) << i;
  expect_second_restart_changes_nothing({40, 41});
}

// A restart killed in its undo, after it rolled back both losers on one
// page but before it ended them. The younger loser's only record was undone
// first, so its compensation sends undo back to nothing; the first record
// after a restart starts where the log's last write ended, so that
// compensation is a record of its own (the log buffer compensates only
// records after that point). The next restart must not undo the undone
// record again: its slot is gone, and the older loser's slot with it.
TEST_F(RestartTest, UndoKilledAfterCompensatingALosersFirstRecordIsNotRepeated) {
  committed([this] { insert(42, "base"); });
  checkpoint();
  run_in_thread([this] {
    xct_t *older, *younger;
    two_losers_on(42, older, younger);
    xct_t::detach_from_me(younger);
    W_COERCE(smlevel_0::log->flush_all());
  });
  w->crash();
  const lsn_t end = smlevel_0::log->curr_lsn();
  tid_t younger_tid;
  run_in_thread([&] {
    restart_m r;
    dirty_pages_tab_t t(128);
    analyse_and_redo(r, t, end);
    // The undo pass's steps: the loser with the greatest undo-next rolls
    // back to the other's, then the other all the way; the process dies
    // before either ends, with its log forced (a page write would force it).
    std::vector<xct_t*> losers;
    xct_i it;
    while (xct_t* x = it.next()) losers.push_back(x);
    ASSERT_EQ(losers.size(), 2u);
    std::sort(losers.begin(), losers.end(),
              [](const xct_t* a, const xct_t* b) { return a->undo_nxt() > b->undo_nxt(); });
    younger_tid = losers[0]->tid();
    for (int i : {0, 1}) {
      xct_t::attach_to_me(losers[i]);
      W_COERCE(losers[i]->rollback(i == 0 ? losers[1]->undo_nxt() : lsn_t::null));
      xct_t::detach_from_me(losers[i]);
    }
    W_COERCE(smlevel_0::log->flush_all());
  });
  // Nothing of the younger loser is left to undo.
  lsn_t undo_nxt = lsn_t(1, 1);
  for (const found_rec& r : w->records(end)) {
    if (r.rec->tid() == younger_tid && r.rec->is_cpsn()) undo_nxt = r.rec->undo_nxt();
  }
  ASSERT_EQ(undo_nxt, lsn_t::null);
  crash_and_restart();
  EXPECT_EQ(texts(42), (std::vector<std::string>{"base"}));
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  expect_second_restart_changes_nothing({42});
}

// The same state in a log written before compensations back to a
// transaction's start kept their null undo-next: the compensate record
// points at the record it compensates. It still ends that transaction's
// undo.
TEST_F(RestartTest, CompensateRecordPointingAtItsTransactionsLastRecordEndsItsUndo) {
  committed([this] { insert(43, "base"); });
  checkpoint();
  run_in_thread([this] {
    xct_t *older, *younger;
    two_losers_on(43, older, younger);
    {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(pg(43), page_p::t_any_p, LATCH_EX, 0, flags));
      W_COERCE(p.remove_compress(2, 1));
      p.unfix_dirty();
    }
    W_COERCE(log_compensate(younger->last_lsn()));
    xct_t::detach_from_me(younger);
    xct_t::attach_to_me(older);
    W_COERCE(older->rollback(lsn_t::null));
    W_COERCE(smlevel_0::log->flush_all());
    xct_t::detach_from_me(older);
  });
  crash_and_restart();
  EXPECT_EQ(texts(43), (std::vector<std::string>{"base"}));
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  expect_second_restart_changes_nothing({43});
}

// Prepares the calling thread's transaction for two-phase commit with an
// exclusive lock on a record of the page.
void prepare_with_lock(xct_t* x, const char* gtid, uint32_t page) {
  W_COERCE(x->enter2pc(gtid_t(gtid)));
  x->set_coordinator(server_handle_t("coord"));
  W_COERCE(smlevel_0::lm->lock(lockid_t(rid_t(pg(page), 1)), EX));
  W_COERCE(x->prepare());
}

TEST_F(RestartTest, PreparedTransactionsKeepTheirStateAndLocks) {
  tid_t before_chkpt, after_chkpt;
  run_in_thread([&] {
    xct_t* x = begin();
    insert(50, "prepared-before");
    prepare_with_lock(x, "g-before", 50);
    before_chkpt = x->tid();
    xct_t::detach_from_me(x);
    chkpt_m().take();
    xct_t* y = begin();
    insert(51, "prepared-after");
    // Prepared after the checkpoint: it voted to commit, so restart must
    // not roll it back.
    prepare_with_lock(y, "g-after", 51);
    after_chkpt = y->tid();
    xct_t::detach_from_me(y);
  });
  crash_and_restart();
  for (const tid_t& t : {before_chkpt, after_chkpt}) {
    xct_t* x = xct_t::look_up(t);
    ASSERT_NE(x, nullptr) << t;
    EXPECT_EQ(x->state(), xct_prepared) << t;
  }
  EXPECT_EQ(texts(50), (std::vector<std::string>{"prepared-before"}));
  EXPECT_EQ(texts(51), (std::vector<std::string>{"prepared-after"}));
  run_in_thread([&] {
    xct_t* other = begin();
    for (uint32_t p : {50u, 51u}) {
      EXPECT_EQ(
          smlevel_0::lm->lock(lockid_t(rid_t(pg(p), 1)), SH, t_long, WAIT_IMMEDIATE).err_num(),
          eLOCKTIMEOUT)
          << p;
    }
    commit(other);
  });
  expect_second_restart_changes_nothing({50, 51});
  EXPECT_EQ(xct_t::look_up(after_chkpt)->state(), xct_prepared);
}

// A prepared transaction's commit meets a checkpoint that is waiting for the
// serialisation: the checkpoint finds the transaction either prepared (and
// logs its prepare records again) or with its commit record in the log. The
// process dies right after that checkpoint, before the commit record, with
// the transaction's page written, so redo starts past its first prepare
// records: restart must bring it back prepared, as it voted to commit.
TEST_F(RestartTest, PreparedTransactionWhoseCommitMeetsACheckpointComesBackPrepared) {
  xct_t* x = nullptr;
  tid_t tid;
  run_in_thread([&] {
    x = begin();
    insert(44, "prepared");
    prepare_with_lock(x, "g-race", 44);
    tid = x->tid();
    xct_t::detach_from_me(x);
  });
  W_COERCE(bf_m::force_all());
  world::snapshot_t after_checkpoint;
  run_in_thread([&] {
    // Holding the serialisation lines the checkpoint up before the commit.
    chkpt_serial_m::chkpt_mutex_acquire();
    fn_smthread checkpointer([&] {
      chkpt_m().take();
      after_checkpoint = w->snapshot();
    });
    fn_smthread committer([&] {
      xct_t::attach_to_me(x);
      W_COERCE(x->commit());
      delete x;
    });
    W_COERCE(checkpointer.fork());
    for (int i = 0; i < 10; ++i) sthread_t::yield();
    W_COERCE(committer.fork());
    for (int i = 0; i < 10; ++i) sthread_t::yield();
    chkpt_serial_m::chkpt_mutex_release();
    W_COERCE(checkpointer.wait());
    W_COERCE(committer.wait());
  });
  w->crash_to(after_checkpoint);
  restart();
  const xct_t* back = xct_t::look_up(tid);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->state(), xct_prepared);
  EXPECT_EQ(texts(44), (std::vector<std::string>{"prepared"}));
  run_in_thread([&] {
    xct_t* other = begin();
    EXPECT_EQ(smlevel_0::lm->lock(lockid_t(rid_t(pg(44), 1)), SH, t_long, WAIT_IMMEDIATE).err_num(),
              eLOCKTIMEOUT);
    commit(other);
  });
}

// A crash in the middle of a prepare (a kill between its records, or a power
// loss that keeps only some of them) leaves the first prepare records with
// no final one. Analysis applies them and the transaction stays active;
// redo must not apply them a second time (the transaction would enter the
// two-phase commit twice, or take its locks twice), and undo rolls it back.
TEST_F(RestartTest, PrepareCutOffBeforeItsLastRecordIsRolledBack) {
  for (int records : {1, 2}) {
    SCOPED_TRACE(records);
    fresh_world();
    checkpoint();
    run_in_thread([&] {
      xct_t* x = begin();
      insert(62, "cut-off prepare");
      const gtid_t g("g-cut");
      W_COERCE(x->enter2pc(g));
      const lockid_t lock(rid_t(pg(62), 1));
      W_COERCE(smlevel_0::lm->lock(lock, EX));
      W_COERCE(log_xct_prepare_st(&g, server_handle_t("coord")));
      if (records > 1) W_COERCE(log_xct_prepare_lk(1, EX, &lock));
      W_COERCE(smlevel_0::log->flush_all());
      xct_t::detach_from_me(x);
    });
    const std::string out = crash_and_restart();
    EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
    EXPECT_TRUE(texts(62).empty());
    EXPECT_EQ(xct_t::num_active_xcts(), 0u);
    expect_second_restart_changes_nothing({62});
  }
}

TEST_F(RestartTest, TransactionCaughtCommittingByACheckpointIsUndoneWithoutItsCommitRecord) {
  run_in_thread([this] {
    xct_t* x = begin();
    insert(60, "half-committed");
    // The checkpoint finds it between its committing state and its commit
    // record, which never reaches the log.
    x->change_state(xct_committing);
    xct_t::detach_from_me(x);
    chkpt_m().take();
  });
  w->crash();
  w_rc_t rc;
  testing::internal::CaptureStderr();
  run_in_thread([&] { rc = restart_m().recover(smlevel_0::log->master_lsn()); });
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(rc.is_error()) << rc << "\n" << out;
  EXPECT_TRUE(texts(60).empty());
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
}

TEST_F(RestartTest, TransactionStoppedWhileFreeingSpaceIsFinishedAsCommitted) {
  checkpoint();
  tid_t id;
  run_in_thread([&] {
    xct_t* x = begin();
    id = x->tid();
    insert(65, "committed");
    // Its commit record is durable; the process stops before its end record.
    x->change_state(xct_freeing_space);
    W_COERCE(log_xct_freeing_space());
    W_COERCE(smlevel_0::log->flush_all());
    xct_t::detach_from_me(x);
  });
  w->crash();
  dirty_pages_tab_t t(128);
  lsn_t redo;
  bool freeing = false;
  run_in_thread(
      [&] { W_COERCE(restart_m().analysis_pass(smlevel_0::log->master_lsn(), t, redo, freeing)); });
  EXPECT_TRUE(freeing);
  EXPECT_EQ(xct_t::look_up(id), nullptr);  // disposed of by analysis
  crash_and_restart();
  EXPECT_EQ(texts(65), (std::vector<std::string>{"committed"}));
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  expect_second_restart_changes_nothing({65});
}

// A committed transaction still freeing space logs a record while a
// checkpoint runs, after the checkpoint's begin and before its transaction
// table, which lists it as freeing space: analysis meets the record first
// and must still take the table's word that it committed.
TEST_F(RestartTest, TransactionFreeingSpaceWhoseRecordPrecedesTheCheckpointTableStaysCommitted) {
  run_in_thread([this] {
    xct_t* x = begin();
    insert(66, "committed");
    x->change_state(xct_freeing_space);
    W_COERCE(log_xct_freeing_space());
    W_COERCE(smlevel_0::log->flush_all());
    W_COERCE(bf_m::force_all());
    // The checkpoint, as its thread writes it, with the transaction's
    // record in between.
    logrec_t buf;
    lsn_t master, at;
    W_COERCE(smlevel_0::log->insert(*::new (&buf) chkpt_begin_log(lsn_t::null), &master));
    // Page records of a transaction freeing space form a finished top action.
    const lsn_t anchor = x->anchor();
    insert(67, "freed");
    x->compensate(anchor, false);
    x->flush_logbuf();
    const tid_t tid = x->tid();
    const xct_state_t state = xct_freeing_space;
    const lsn_t last = x->last_lsn(), undo = x->undo_nxt();
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) chkpt_xct_tab_log(xct_t::youngest_tid(), 1, &tid, &state, &last, &undo),
        &at));
    W_COERCE(smlevel_0::log->insert(*::new (&buf) chkpt_end_log(master, master), &at));
    W_COERCE(smlevel_0::log->flush_all());
    smlevel_0::log->set_master(master, master, master);
    xct_t::detach_from_me(x);
  });
  const std::string out = crash_and_restart();
  EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
  EXPECT_EQ(texts(66), (std::vector<std::string>{"committed"}));
  EXPECT_EQ(texts(67), (std::vector<std::string>{"freed"}));
  EXPECT_EQ(xct_t::num_active_xcts(), 0u);
}

// A transaction freeing space logs undoable page records only inside a top
// action that its last record compensates. A crash inside one leaves half
// of the action in the log (an extent cleared, its neighbour still linking
// to it): restart undoes the open action before the transaction is ended,
// and keeps a finished one and everything logged before the commit.
TEST_F(RestartTest, TopActionOfATransactionFreeingSpaceIsUndoneWhenTheLogEndsInsideIt) {
  const struct {
    bool finished;
    std::vector<std::string> expect;
  } cases[] = {
      {false, {"committed"}},
      {true, {"committed", "action"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finished);
    fresh_world();
    checkpoint();
    run_in_thread([&] {
      xct_t* x = begin();
      insert(68, "committed");
      insert(69, "committed");
      x->change_state(xct_freeing_space);
      W_COERCE(log_xct_freeing_space());
      const lsn_t anchor = x->anchor();
      insert(68, "action");
      insert(69, "action");
      if (c.finished) {
        x->compensate(anchor, false);
      } else {
        x->release_anchor(false);  // the crash comes before the compensation
      }
      W_COERCE(smlevel_0::log->flush_all());
      xct_t::detach_from_me(x);
    });
    const std::string out = crash_and_restart();
    EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
    EXPECT_EQ(out.find("undoes its top action") != std::string::npos, !c.finished) << out;
    EXPECT_EQ(texts(68), c.expect);
    EXPECT_EQ(texts(69), c.expect);
    EXPECT_EQ(xct_t::num_active_xcts(), 0u);
    expect_second_restart_changes_nothing({68, 69});
  }
}

TEST_F(RestartTest, RedonePagesCarryTheRedoneRecordsLsnAsRecoveryLsn) {
  checkpoint();
  lsn_t first;
  run_in_thread([&] {
    first = smlevel_0::log->curr_lsn();
    xct_t* x = begin();
    insert(70, "r");
    commit(x);
  });
  crash_and_restart();
  lpid_t pids[64];
  lsn_t recs[64];
  int n = 0;
  W_COERCE(bf_m::get_rec_lsn(0, 64, pids, recs, n));
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (pids[i].page != 70) continue;
    found = true;
    // The page's first redone record, at or after the transaction's start,
    // and not some LSN of the log's end.
    EXPECT_GE(recs[i], first);
    EXPECT_LT(recs[i], smlevel_0::log->curr_lsn());
  }
  EXPECT_TRUE(found);
}

TEST_F(RestartTest, TornPageIsRebuiltFromItsImageInTheLog) {
  run_in_thread([this] {
    xct_t* x = begin();
    insert(80, "before");
    commit(x);
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  run_in_thread([this] {
    xct_t* x = begin();
    {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(pg(80), page_p::t_any_p, LATCH_EX, 0, flags));
      W_COERCE(log_page_image(p));
      p.unfix_dirty();
    }
    insert(80, "after");
    commit(x);
  });
  // The write of the page was torn by the crash.
  page_s& img = w->disk.disk[80];
  w_be::store32(img.bytes() + page_s::lsn2_off + 4, img.lsn1().lo() + 4);
  ASSERT_TRUE(img.is_torn());
  crash_and_restart();
  EXPECT_EQ(texts(80), (std::vector<std::string>{"before", "after"}));
}

// Restart's redo writes pages when its pool is too small for what it redoes.
// A restart cut short by a power loss then may leave such a write torn, and
// a page whose changes since its last write were never written before has
// no image in the log but the one the pool logs for that write: the next
// restart rebuilds the page from it. That image holds the page as redo had
// brought it, before the page's later records: those are redone after it,
// whether the page was torn or not (an image standing at its own LSN would
// drop them, or take the page back when redo meets it).
TEST_F(RestartTest, PageRestartsRedoWroteIsRebuiltFromTheImageLoggedForTheWrite) {
  constexpr uint32_t kPage = 45, kOthers = 46, kNothers = 6;
  for (const bool torn : {true, false}) {
    SCOPED_TRACE(torn);
    fresh_world();
    first_between_second(kPage, kOthers, kNothers);
    // A restart with a pool of four frames writes the page after its first
    // record, to make room for the others, and reads it back for the second.
    w->set_frames(4);
    w->crash();
    const lsn_t end = smlevel_0::log->curr_lsn();
    const size_t writes = w->disk.writes.size();
    run_in_thread([&] {
      restart_m r;
      dirty_pages_tab_t t(128);
      analyse_and_redo(r, t, end);
    });
    ASSERT_GT(w->disk.writes.size(), writes);
    bool imaged = false;
    for (const found_rec& r : w->records(end)) {
      imaged |= r.type() == K::t_page_image && r.rec->pid().page == kPage;
    }
    ASSERT_TRUE(imaged);
    // The power fails before restart goes further.
    if (torn) tear(kPage);
    w->set_frames(64);
    crash_and_restart();
    EXPECT_EQ(texts(kPage), (std::vector<std::string>{"base", "first", "second"}));
    for (uint32_t p = kOthers; p < kOthers + kNothers; ++p) {
      EXPECT_EQ(texts(p), (std::vector<std::string>{"base", "between"})) << p;
    }
    expect_second_restart_changes_nothing({kPage, kOthers});
  }
}

// The image the pool logs for a page restart's redo writes stands where
// redo had brought the page, not where it lies in the log: it serves a
// later write only for a recovery LSN no later than that. A page that redo
// writes and keeps in its frame (a neighbour written along with a victim),
// changes again, and that the checkpoint ending restart lists dirty, is
// rebuilt after a torn write of it: from an image of its own, or from the
// first one, redo then starting from where that one stands. Kept as if it
// stood where it lies, the first image let the write go out with nothing
// the next restart could rebuild from ("the log holds no image of it";
// torture --seed 80002 --power 50 --gens 3 --restart-power 50, run 3
// cycle 2).
TEST_F(RestartTest, PageRedoWroteAndChangedAgainIsRebuiltAfterATornWriteAfterRestart) {
  constexpr uint32_t kPage = 45, kOther = 46;
  committed([&] {
    insert(kPage, "base");
    insert(kOther, "base");
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  lsn_t mid;
  committed([&] {
    insert(kPage, "first");
    mid = smlevel_0::log->curr_lsn();
    insert(kOther, "between");
    insert(kPage, "second");
  });
  w->crash();
  const lsn_t end = smlevel_0::log->curr_lsn();
  run_in_thread([&] {
    restart_m r;
    dirty_pages_tab_t t(128);
    lsn_t redo;
    bool freeing = false;
    W_COERCE(r.analysis_pass(smlevel_0::log->master_lsn(), t, redo, freeing));
    // Redo up to the first change, the page written and kept, the rest.
    W_COERCE(r.redo_pass(redo, mid, t));
    W_COERCE(bf_m::force_page(pg(kPage)));
    W_COERCE(r.redo_pass(mid, end, t));
    W_COERCE(r.undo_pass());
  });
  smlevel_0::operating_mode = smlevel_0::t_forward_processing;
  checkpoint();
  W_COERCE(bf_m::force_page(pg(kPage)));
  tear(kPage);
  crash_and_restart();
  EXPECT_EQ(texts(kPage), (std::vector<std::string>{"base", "first", "second"}));
  expect_second_restart_changes_nothing({kPage, kOther});
}

// A transaction's share of the rollback reserve: each record's bytes and
// one page image for each page its undoable records change, whether the
// pool still holds the page when the transaction comes back to it or has
// written it out and reads it again.
TEST_F(RestartTest, ReserveCountsOneImageForEachPageChanged) {
  run_in_thread([&] {
    xct_t* x = begin();
    // The images a record on page adds to the share, beyond the bytes it
    // (and the page's format, the first time) logged.
    const auto images_for = [&](uint32_t page) {
      const uint32_t share = x->impl().log_bytes_fwd();
      const lsn_t end = smlevel_0::log->curr_lsn();
      insert(page, "counted");
      const lsn_t now = smlevel_0::log->curr_lsn();
      EXPECT_EQ(now.hi(), end.hi());
      const int64_t logged = int64_t{now.lo()} - int64_t{end.lo()};
      const int64_t beyond = int64_t{x->impl().log_bytes_fwd()} - share - logged;
      EXPECT_EQ(beyond % xct_impl::image_bytes, 0) << beyond;
      return beyond / xct_impl::image_bytes;
    };
    EXPECT_EQ(images_for(80), 1);
    EXPECT_EQ(images_for(81), 1);
    EXPECT_EQ(images_for(80), 0);
    W_COERCE(bf_m::force_page(pg(80), true));
    ASSERT_FALSE(bf_m::has_frame(pg(80)));
    EXPECT_EQ(images_for(80), 0);
    EXPECT_EQ(images_for(82), 1);
    EXPECT_EQ(images_for(81), 0);
    commit(x);
  });
}

// What the rollback's fail point runs, once per record undone.
std::function<void()> at_each_undo;
void on_undo_point(const char* name) {
  if (at_each_undo && std::strcmp(name, "rollback") == 0) at_each_undo();
}

// A checkpoint makes the pages a rollback has written need new images when
// it changes them again. Outside a rollback it needs room beside the
// rollback reserve once; while one runs, twice: what the rollback used
// before the checkpoint's begin came out of its share, and the images it
// then needs again may take the whole share once more.
TEST_F(RestartTest, WhileARollbackRunsACheckpointNeedsRoomForTheReserveTwice) {
  run_in_thread([&] {
    xct_t* x = begin();
    for (uint32_t p = 80; p < 84; ++p) insert(p, "undone");
    ASSERT_GT(xct_impl::rollback_reserve(), 4 * uint64_t{xct_impl::image_bytes});
    // The partitions a checkpoint would free that leave exactly the room
    // beside the reserve (which the rollback of a transaction still
    // active grows) taken so many times.
    const auto exactly = [&](int64_t times) {
      smlevel_0::log->compute_space();
      return logrec_t::max_sz + times * static_cast<int64_t>(xct_impl::rollback_reserve()) +
             bf_m::image_room() + chkpt_m::allowance() / 2 - smlevel_0::log->space_left();
    };
    EXPECT_TRUE(chkpt_m::has_room(exactly(1)));
    EXPECT_FALSE(chkpt_m::has_room(exactly(1) - 1));
    int checked = 0;
    at_each_undo = [&] {
      ++checked;
      EXPECT_FALSE(chkpt_m::has_room(exactly(2) - 1));
      EXPECT_TRUE(chkpt_m::has_room(exactly(2)));
    };
    fail_point::on_hit = on_undo_point;
    fail_point::armed = true;
    const w_rc_t rc = x->rollback(lsn_t::null);
    fail_point::armed = false;
    fail_point::on_hit = nullptr;
    at_each_undo = nullptr;
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(checked, 4);
    EXPECT_TRUE(chkpt_m::has_room(exactly(1)));
    commit(x);
  });
}

// The same within one pass of redo: a pool of four frames writes the page
// after "first" (its image standing there) and reads it back for "second".
// The frame takes that image again as the page's, by where it stands, and
// goes no later than that: the checkpoint after restart lists the page so,
// and a torn write of it is rebuilt from the image, "second" redone. Kept by
// where it lies, the image let the write go out under "second"'s LSN, at or
// after which no image in the log stands ("the log holds no image of it").
TEST_F(RestartTest, PageRedoWroteAndReadBackIsRebuiltAfterATornWriteAfterRestart) {
  constexpr uint32_t kPage = 45, kOthers = 46, kNothers = 6;
  first_between_second(kPage, kOthers, kNothers);
  w->set_frames(4);
  w->crash();
  const lsn_t end = smlevel_0::log->curr_lsn();
  run_in_thread([&] {
    restart_m r;
    dirty_pages_tab_t t(128);
    analyse_and_redo(r, t, end);
    W_COERCE(r.undo_pass());
  });
  smlevel_0::operating_mode = smlevel_0::t_forward_processing;
  checkpoint();
  W_COERCE(bf_m::force_page(pg(kPage)));
  tear(kPage);
  w->set_frames(64);
  crash_and_restart();
  EXPECT_EQ(texts(kPage), (std::vector<std::string>{"base", "first", "second"}));
  for (uint32_t p = kOthers; p < kOthers + kNothers; ++p) {
    EXPECT_EQ(texts(p), (std::vector<std::string>{"base", "between"})) << p;
  }
}

// The undo of a B+-tree page's format takes its header away and leaves the
// page's tag: a page so rolled back, written with its image, rebuilt from
// that image before redo, then written by the pool during redo (four
// frames) and read back for a later committed format of the page, is read
// as the headerless page it is, and that format is redone. Refused by the
// read check there, the page had no rebuild point left (an image takes
// priority over the later format), and restart stopped on the page
// (bulk-reuse seed 158).
TEST_F(RestartTest, BtreePageWhoseFormatWasRolledBackIsReadBackDuringRedo) {
  constexpr uint32_t kPage = 45, kOthers = 46, kNothers = 6;
  committed([&] {
    for (uint32_t p = kOthers; p < kOthers + kNothers; ++p) insert(p, "base");
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  btctrl_t h;
  h.root = kPage;
  h.level = 1;
  uint8_t hdr[btctrl_t::size];
  h.store(hdr);
  const auto format_tree_page = [&] {
    page_p p;
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    W_COERCE(p.fix(pg(kPage), page_p::t_btree_p, LATCH_EX, page_p::t_virgin, flags));
    p.persistent_part().set_store_flags(smlevel_0::st_regular);
    W_COERCE(format_with_header(p, pg(kPage), page_p::t_btree_p, 0, cvec_t(hdr, sizeof hdr)));
    p.unfix_dirty();
  };
  run_in_thread([&] {
    xct_t* x = begin();
    format_tree_page();
    W_COERCE(x->rollback(lsn_t::null));
    commit(x);
  });
  EXPECT_EQ(texts(kPage), std::vector<std::string>{});
  // Written with its image, headerless.
  W_COERCE(bf_m::force_page(pg(kPage), true));
  EXPECT_EQ(w->disk.disk[kPage].nslots(), 0);
  committed([&] {
    for (uint32_t p = kOthers; p < kOthers + kNothers; ++p) insert(p, "between");
    format_tree_page();
  });
  w->set_frames(4);
  // Twice: the second restart after a crash right after the first.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "restart" : "restart after a crash right after it");
    w->crash();
    w_rc_t rc;
    testing::internal::CaptureStderr();
    run_in_thread([&] { rc = restart_m().recover(smlevel_0::log->master_lsn()); });
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(rc.is_error()) << rc << "\n" << out;
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    EXPECT_EQ(texts(kPage), (std::vector<std::string>{
                                std::string(reinterpret_cast<const char*>(hdr), sizeof hdr)}));
    for (uint32_t p = kOthers; p < kOthers + kNothers; ++p) {
      EXPECT_EQ(texts(p), (std::vector<std::string>{"base", "between"})) << p;
    }
  }
}

// The images restart's redo logs lie at the end the log had then. When a
// clean shutdown's dismount of a volume ended it, they follow the dismount,
// and the next restart meets them where the volume is no longer mounted:
// redo passes over them (they hold nothing the volume still owes) instead
// of stopping on "invalid volume id" at every restart (torture --seed 90001
// --power 50 --gens 3 --restart-power 50, run 9). Both forms of an image
// are passed over, and the work around them is redone.
TEST_F(RestartTest, ImageOfAPageOfAVolumeDismountedBeforeItIsPassedOver) {
  constexpr uint32_t kPage = 45;
  const vid_t kGone = vid_t(static_cast<uint16_t>(uint16_t{bf_test::kVol} + 1));
  for (const bool redo_form : {true, false}) {
    SCOPED_TRACE(redo_form);
    fresh_world();
    committed([&] { insert(kPage, "base"); });
    W_COERCE(bf_m::force_all());
    checkpoint();
    committed([&] { insert(kPage, "first"); });
    run_in_thread([&] {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(pg(kPage), page_p::t_any_p, LATCH_SH, 0, flags, true));
      // The same page, as a page of the other volume.
      std::unique_ptr<page_s> img(new page_s);
      std::memcpy(img->bytes(), p.persistent_part().bytes(), page_s::page_sz);
      img->set_pid(lpid_t(kGone, 5, kPage));
      logrec_t buf;
      lsn_t at;
      W_COERCE(smlevel_0::log->insert(*::new (&buf) dismount_vol_log("/gone/dev", kGone), &at));
      if (redo_form) {
        ::new (&buf) page_image_log(*img, img->lsn1());
      } else {
        ::new (&buf) page_image_log(*img);
      }
      W_COERCE(smlevel_0::log->insert(buf, &at));
    });
    committed([&] { insert(kPage, "second"); });
    crash_and_restart();
    EXPECT_EQ(texts(kPage), (std::vector<std::string>{"base", "first", "second"}));
    W_COERCE(bf_m::force_all());
    EXPECT_EQ(w->disk.disk[kPage].pid(), pg(kPage));
    expect_second_restart_changes_nothing({kPage});
  }
}

// A page written while the log is nearly full goes out with its image:
// transactions are refused while the log still has room for the pool's
// images, and the image may take the room kept for rollbacks. A torn write
// of the page is rebuilt after the crash.
TEST_F(RestartTest, PageWrittenWithTheLogNearlyFullIsRebuiltFromItsImage) {
  w.reset();
  w = std::make_unique<world>(64, uint64_t{256} << 10);
  formatted.clear();
  committed([this] { insert(47, "base"); });
  W_COERCE(bf_m::force_all());
  checkpoint();
  const lsn_t after_base = smlevel_0::log->curr_lsn();
  run_in_thread([this] {
    xct_t* x = begin();
    insert(47, "loser");
    // The transaction logs until the log refuses it.
    const std::string text(3000, 'f');
    testing::internal::CaptureStderr();
    w_rc_t rc;
    while (!(rc = log_comment(text.c_str())).is_error()) {
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE);
    xct_t::detach_from_me(x);
  });
  W_COERCE(bf_m::force_page(pg(47)));
  bool imaged = false;
  for (const found_rec& r : w->records(after_base)) {
    imaged |= r.type() == K::t_page_image && r.rec->pid().page == 47;
  }
  ASSERT_TRUE(imaged);
  tear(47);
  crash_and_restart();
  EXPECT_EQ(texts(47), (std::vector<std::string>{"base"}));
}

// Restart gives back the space of transactions caught freeing it in a
// transaction of its own. With the log past the room kept for rollbacks and
// page images (a loser filled it), that transaction's records are still
// taken; refused, they stopped every restart of the store (the torture
// command with a 2 MB log: "out of log space" from free_exts_during_recovery
// on each try). An ordinary transaction is refused as before.
TEST_F(RestartTest, RestartsCleanUpIsNeverRefusedForLogSpace) {
  w.reset();
  w = std::make_unique<world>(64, uint64_t{256} << 10);
  formatted.clear();
  run_in_thread([this] {
    xct_t* x = begin();
    const std::string text(3000, 'f');
    testing::internal::CaptureStderr();
    while (!log_comment(text.c_str()).is_error()) {
    }
    testing::internal::GetCapturedStderr();
    xct_t::detach_from_me(x);
  });
  run_in_thread([] {
    testing::internal::CaptureStderr();
    xct_t* y = new xct_t(nullptr, WAIT_SPECIFIED_BY_THREAD);
    EXPECT_EQ(log_comment("new work").err_num(), eOUTOFLOGSPACE);
    EXPECT_FALSE(y->abort().is_error());
    delete y;
    testing::internal::GetCapturedStderr();
    int taken = 0;
    restart_m::clean_up_in_xct([&] {
      for (int i = 0; i < 20; ++i) taken += !log_comment("clean-up").is_error();
    });
    EXPECT_EQ(taken, 20);
  });
}

// A page rebuilt from its image is dirty in the pool: only writing it back
// mends the torn copy on disk, whether or not records follow the image.
TEST_F(RestartTest, PageRebuiltFromItsImageIsWrittenBackWhole) {
  for (const bool record_after : {false, true}) {
    SCOPED_TRACE(record_after);
    fresh_world();
    run_in_thread([this] {
      xct_t* x = begin();
      insert(81, "before");
      commit(x);
    });
    W_COERCE(bf_m::force_all());
    checkpoint();
    run_in_thread([&] {
      xct_t* x = begin();
      {
        page_p p;
        smlevel_0::store_flag_t flags = smlevel_0::st_bad;
        W_COERCE(p.fix(pg(81), page_p::t_any_p, LATCH_EX, 0, flags));
        W_COERCE(log_page_image(p));
        p.unfix_dirty();
      }
      if (record_after) insert(81, "after");
      commit(x);
    });
    page_s& img = w->disk.disk[81];
    w_be::store32(img.bytes() + page_s::lsn2_off + 4, img.lsn1().lo() + 4);
    ASSERT_TRUE(img.is_torn());
    crash_and_restart();
    W_COERCE(bf_m::force_all());
    EXPECT_FALSE(w->disk.disk[81].is_torn());
    const std::vector<std::string> want = record_after ? std::vector<std::string>{"before", "after"}
                                                       : std::vector<std::string>{"before"};
    EXPECT_EQ(texts(81), want);
  }
}

// A write torn inside the page: the sectors holding the two LSN copies
// reached the disk and one in the middle did not, so the page reads whole
// and its LSN covers every record. The image logged before the page's first
// write also serves its second; restart rebuilds the page from it all the
// same and redoes what followed.
TEST_F(RestartTest, PageTornBetweenItsLsnCopiesIsRebuiltFromItsImage) {
  const std::string a(3000, 'a'), b(3000, 'b');
  checkpoint();
  const lsn_t start = smlevel_0::log->curr_lsn();
  auto images = [&] {
    const std::vector<logrec_t::kind_t> t = w->types(start);
    return std::count(t.begin(), t.end(), logrec_t::t_page_image);
  };
  run_in_thread([&] {
    xct_t* x = begin();
    insert(82, a);
    commit(x);
  });
  W_COERCE(bf_m::force_all());  // logs the page's image, then writes it
  const page_s before = w->disk.disk[82];
  ASSERT_EQ(images(), 1);
  run_in_thread([&] {
    xct_t* x = begin();
    insert(82, b);
    commit(x);
  });
  W_COERCE(bf_m::force_all());
  ASSERT_EQ(images(), 1) << "the first image serves the second write";
  page_s& img = w->disk.disk[82];
  ASSERT_NE(std::memcmp(img.bytes() + 4096, before.bytes() + 4096, 512), 0);
  // Sectors 8 and 9 keep what the disk held before the write.
  std::memcpy(img.bytes() + 4096, before.bytes() + 4096, 1024);
  ASSERT_FALSE(img.is_torn());
  crash_and_restart();
  // Compared whole, not printed: the records are 3000 bytes each.
  EXPECT_TRUE(texts(82) == (std::vector<std::string>{a, b})) << "the page kept the torn sectors";
  expect_second_restart_changes_nothing({82});
}

// Once a store's extents are given back its pages may go to a store whose
// changes are not logged and are forced at commit: an image taken before
// the free must not rebuild the page over that store's work. Only a free of
// the page's own store ends its rebuild point, and a later image starts one.
TEST_F(RestartTest, RebuildPointOfAPageEndsWhenItsStoresExtentsAreFreed) {
  const uint32_t vol = static_cast<uint16_t>(bf_test::kVol);
  run_in_thread([this] {
    xct_t* x = begin();
    insert(84, "a");
    insert(85, "b");
    commit(x);
  });
  const lsn_t start = smlevel_0::log->curr_lsn();
  dirty_pages_tab_t dptab(16);
  dptab.insert(pg(84), start);
  dptab.insert(pg(85), start);
  // Logs what fn writes through the fixed pages 84 and 85; returns the LSN
  // of the last record.
  auto log_records = [](const std::function<void(page_p&, page_p&, logrec_t&, lsn_t&)>& fn) {
    lsn_t at;
    run_in_thread([&] {
      page_p p84, p85;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p84.fix(pg(84), page_p::t_any_p, LATCH_SH, 0, flags, true));
      W_COERCE(p85.fix(pg(85), page_p::t_any_p, LATCH_SH, 0, flags, true));
      logrec_t buf;
      fn(p84, p85, buf, at);
      W_COERCE(smlevel_0::log->flush_all());
    });
    return at;
  };
  const lsn_t first85 = log_records([](page_p& p84, page_p& p85, logrec_t& buf, lsn_t& at) {
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p84), &at));
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p85), &at));
  });
  const lsn_t first84 = [&] {
    const auto points = rebuild_points_of(start, dptab);
    EXPECT_EQ(points.size(), 2u);
    return points.count({vol, 84}) ? points.at({vol, 84}).lsn : lsn_t::null;
  }();
  ASSERT_NE(first84, lsn_t::null);
  ASSERT_LT(first84, first85);

  // Another store's extents freed: both points stay.
  log_records([](page_p& p84, page_p&, logrec_t& buf, lsn_t& at) {
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p84, stid_t(bf_test::kVol, 6), 9, 1), &at));
  });
  auto points = rebuild_points_of(start, dptab);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points.at({vol, 84}).lsn, first84);
  EXPECT_EQ(points.at({vol, 85}).lsn, first85);

  // The pages' own store freed, then a new image of page 85: page 84 has no
  // rebuild point left, page 85 is rebuilt from the image after the free.
  const lsn_t second85 = log_records([](page_p& p84, page_p& p85, logrec_t& buf, lsn_t& at) {
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p84, stid_t(bf_test::kVol, 5), 9, 1), &at));
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p85), &at));
  });
  points = rebuild_points_of(start, dptab);
  EXPECT_EQ(points.count({vol, 84}), 0u);
  ASSERT_EQ(points.count({vol, 85}), 1u);
  EXPECT_EQ(points.at({vol, 85}).lsn, second85);
  EXPECT_TRUE(points.at({vol, 85}).image);
}

// File and large-record pages are formatted by their transaction in one
// record (the format and the page's first slot): that record rebuilds a torn
// page as an init does, also when the page's old store gave its extents
// back after the page's last image.
TEST_F(RestartTest, FormatRecordOfATransactionIsARebuildPoint) {
  const uint32_t vol = static_cast<uint16_t>(bf_test::kVol);
  run_in_thread([this] {
    xct_t* x = begin();
    insert(86, "a");
    commit(x);
  });
  const lsn_t start = smlevel_0::log->curr_lsn();
  dirty_pages_tab_t dptab(16);
  dptab.insert(pg(86), start);
  lsn_t image, format;
  run_in_thread([&] {
    page_p p;
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    W_COERCE(p.fix(pg(86), page_p::t_any_p, LATCH_SH, 0, flags, true));
    logrec_t buf;
    lsn_t at;
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p), &image));
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p, stid_t(bf_test::kVol, 5), 9, 1), &at));
    const uint8_t hdr[4] = {0, 0, 0, 0};
    const cvec_t v(hdr, sizeof hdr);
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_format_log(p, 0, 1, &v), &format));
    W_COERCE(smlevel_0::log->flush_all());
  });
  const auto points = rebuild_points_of(start, dptab);
  ASSERT_EQ(points.count({vol, 86}), 1u);
  EXPECT_EQ(points.at({vol, 86}).lsn, format);
  EXPECT_FALSE(points.at({vol, 86}).image);
}

// A page given back by its store and taken by another: the pool may still
// write the former owner's dirty frame after the free, logging an image of
// the page under the old store, and the old store's number may be freed
// again (used again by another store) after the new owner's records. The
// new owner's format and image are the page's rebuild points; the late
// image of the former owner must not hold the place and vanish with that
// later free.
TEST_F(RestartTest, NewOwnersRecordsRebuildAPageTheFormerOwnerImagedAfterItsFree) {
  const uint32_t vol = static_cast<uint16_t>(bf_test::kVol);
  committed([this] { insert(87, "a"); });
  const lsn_t start = smlevel_0::log->curr_lsn();
  dirty_pages_tab_t dptab(16);
  dptab.insert(pg(87), start);
  lsn_t format, image;
  auto log_then_points = [&](const std::function<void(page_p&, logrec_t&)>& fn) {
    run_in_thread([&] {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(pg(87), page_p::t_any_p, LATCH_EX, 0, flags, true));
      logrec_t buf;
      fn(p, buf);
      // The frame goes back as it was: only the log tells of store 6.
      p.persistent_part().set_pid(pg(87));
      W_COERCE(smlevel_0::log->flush_all());
    });
    return rebuild_points_of(start, dptab);
  };
  auto points = log_then_points([&](page_p& p, logrec_t& buf) {
    lsn_t at;
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p, stid_t(bf_test::kVol, 5), 9, 1), &at));
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p), &at));  // late write
    p.persistent_part().set_pid(lpid_t(bf_test::kVol, 6, 87));
    const uint8_t hdr[4] = {0, 0, 0, 0};
    const cvec_t v(hdr, sizeof hdr);
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_format_log(p, 0, 1, &v), &format));
  });
  ASSERT_EQ(points.count({vol, 87}), 1u);
  EXPECT_EQ(points.at({vol, 87}).lsn, format);
  EXPECT_EQ(points.at({vol, 87}).store, 6u);

  points = log_then_points([&](page_p& p, logrec_t& buf) {
    p.persistent_part().set_pid(lpid_t(bf_test::kVol, 6, 87));
    W_COERCE(smlevel_0::log->insert(*::new (&buf) page_image_log(p), &image));
    lsn_t at;
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p, stid_t(bf_test::kVol, 5), 12, 1), &at));
  });
  ASSERT_EQ(points.count({vol, 87}), 1u) << "the point went with the former owner's store";
  EXPECT_EQ(points.at({vol, 87}).lsn, image);
  EXPECT_TRUE(points.at({vol, 87}).image);
  EXPECT_EQ(points.at({vol, 87}).store, 6u);
}

// The same across a whole restart: the page's write under its new owner is
// torn, and the log holds, after the page's recovery LSN, a late image of
// it under the store that gave it back, then the new owner's format and
// image, then a later free of the old store's number.
TEST_F(RestartTest, TornPageOfANewOwnerIsRebuiltFromTheNewOwnersImage) {
  w->disk.store_flags[8] = smlevel_0::st_regular;
  committed([this] { insert(89, "old"); });
  W_COERCE(bf_m::force_all());
  checkpoint();
  committed([this] {
    insert(90, "carrier", 8);  // the pages the frees' records lie on
    insert(91, "carrier", 8);
    insert(89, "old 2");
  });
  free_extents(5, 90, 8);
  // The old owner's dirty frame written after the free, with its image.
  const size_t images = w->disk.writes.size();
  W_COERCE(bf_m::force_page(pg(89)));
  ASSERT_EQ(w->disk.writes.size(), images + 1);
  committed([this] { insert(89, "new", 8); });
  W_COERCE(bf_m::force_page(pg(89, 8)));
  free_extents(5, 91, 8);
  ASSERT_EQ(w->disk.disk[89].pid(), pg(89, 8));
  ASSERT_NO_FATAL_FAILURE(tear(89));
  const std::string out = crash_and_restart();
  EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
  EXPECT_EQ(texts(89, 8), (std::vector<std::string>{"new"}));
  for (const uint32_t page : {90u, 91u}) {
    EXPECT_EQ(texts(page, 8), (std::vector<std::string>{"carrier", "after the free"})) << page;
  }
}

// A page written (and torn) while its store still owned it, the store's
// extents given back afterwards, and no image of the page in the log since
// its recovery LSN: what the store did to the page is history nobody reads
// again, and restart passes over it instead of stopping.
TEST_F(RestartTest, TornPageOfAStoreFreedLaterInTheLogIsPassedOver) {
  run_in_thread([this] {
    xct_t* x = begin();
    insert(88, "a");
    insert(90, "z");
    commit(x);
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  run_in_thread([this] {
    xct_t* x = begin();
    insert(88, "b");
    commit(x);
    // The store's extents given back; the record lies on page 90, which
    // reaches the disk afterwards, so that its redo is passed over too.
    page_p p;
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    W_COERCE(p.fix(pg(90), page_p::t_any_p, LATCH_SH, 0, flags, true));
    logrec_t buf;
    lsn_t at;
    W_COERCE(smlevel_0::log->insert(
        *::new (&buf) free_ext_list_log(p, stid_t(bf_test::kVol, 5), 9, 1), &at));
    W_COERCE(smlevel_0::log->flush_all());
    p.unfix();
    x = begin();
    insert(90, "after");
    commit(x);
  });
  W_COERCE(bf_m::force_page(pg(90)));
  page_s& img = w->disk.disk[88];
  w_be::store32(img.bytes() + page_s::lsn2_off + 4, img.lsn1().lo() + 4);
  ASSERT_TRUE(img.is_torn());
  const std::string out = crash_and_restart();
  EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
  EXPECT_EQ(texts(90), (std::vector<std::string>{"z", "after"}));
}

// A page taken by another store (formatted under it after the first store
// gave it back) and torn in a write under the new owner, which gives its
// extents back later: no rebuild point is left, and the records of both
// stores are history nobody reads again. Restart passes over them instead
// of stopping.
TEST_F(RestartTest, TornPageTakenByAnotherStoreThatGaveItBackIsPassedOver) {
  w->disk.store_flags[8] = smlevel_0::st_regular;
  committed([this] {
    insert(92, "a");
    insert(93, "carrier");
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  committed([this] { insert(92, "b"); });
  W_COERCE(bf_m::force_page(pg(92)));  // with an image under store 5
  committed([this] { insert(92, "c", 8); });
  W_COERCE(bf_m::force_page(pg(92, 8)));  // with an image under store 8
  free_extents(8, 93, 5);
  ASSERT_EQ(w->disk.disk[92].pid(), pg(92, 8));
  ASSERT_NO_FATAL_FAILURE(tear(92));
  const std::string out = crash_and_restart();
  EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
  EXPECT_EQ(out.find("is torn"), std::string::npos) << out;
  EXPECT_EQ(texts(93), (std::vector<std::string>{"carrier", "after the free"}));
}

// A page of store 5 changed since the checkpoint and not written since, its
// extent given back by store 5 (an emptied extent is unlinked by page records
// of the extent map, which name no store) and taken by store 6, a temporary
// store, which formats the page and writes it unlogged; a power loss tears
// that write. The log holds store 5's record of the page after its recovery
// LSN and no image or format after that: what store 5 did to the page is
// history nobody reads again, and restart passes over it. A store taking
// another extent leaves the record the page's history, and the start is
// refused naming the page. (Torture seed 83 run 257 with bulk statements: an
// index build's temporary file took the extent of large-record pages a rollback
// had freed, and restart refused every start.)
TEST_F(RestartTest, TornPageWhoseExtentATemporaryStoreTookLaterIsPassedOver) {
  constexpr uint32_t kPage = 96;
  struct case_t {
    const char* taken;
    uint32_t ext;
    bool passed_over;
  };
  const case_t cases[] = {{"the page's extent", kPage / vol_layout_t::ext_sz, true},
                          {"another extent", kPage / vol_layout_t::ext_sz + 2, false}};
  bool first = true;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.taken);
    if (!first) fresh_world();
    first = false;
    committed([this] {
      insert(kPage, "a");
      insert(110, "carrier");
    });
    W_COERCE(bf_m::force_all());
    checkpoint();
    committed([this] { insert(kPage, "b"); });
    const lsn_t taken_from = smlevel_0::log->curr_lsn();
    take_extent(6, c.ext, 110, 5);
    run_in_thread([] {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_tmp;
      W_COERCE(p.fix(pg(kPage, 6), page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, flags));
      p.persistent_part().set_store_flags(smlevel_0::st_tmp);
      W_COERCE(p.format(pg(kPage, 6), page_p::t_keyed_p, 0, true));
      const cvec_t v("sorted", 6);
      W_COERCE(p.insert_expand(p.nslots(), 1, &v));
      p.unfix_dirty();
    });
    W_COERCE(bf_m::force_page(pg(kPage, 6)));
    W_COERCE(smlevel_0::log->flush_all());
    for (const found_rec& r : w->records(taken_from)) {
      EXPECT_NE(r.rec->pid(), pg(kPage, 6)) << "the temporary store's page was logged";
    }
    ASSERT_EQ(w->disk.disk[kPage].pid(), pg(kPage, 6));
    ASSERT_NO_FATAL_FAILURE(tear(kPage));
    w->crash();
    testing::internal::CaptureStderr();
    w_rc_t rc;
    run_in_thread([&] { rc = restart_m().recover(smlevel_0::log->master_lsn()); });
    const std::string out = testing::internal::GetCapturedStderr();
    if (c.passed_over) {
      ASSERT_FALSE(rc.is_error()) << log_base::refusal() << "\n" << out;
      EXPECT_NE(out.find("Restart successful."), std::string::npos) << out;
      EXPECT_EQ(texts(110), (std::vector<std::string>{"carrier", "after the take"}));
      expect_second_restart_changes_nothing({110});
    } else {
      EXPECT_EQ(rc.err_num(), eBADPAGE);
      EXPECT_NE(log_base::refusal().find("page 96 of volume 1 is damaged or torn"),
                std::string::npos)
          << log_base::refusal();
      log_base::forget_refusal();
    }
  }
}

using RestartDeathTest = RestartTest;

// The start is refused with the one line naming the page, and returned to
// the storage manager's start (which ends the process with status 1): never
// a stop with a core.
TEST_F(RestartDeathTest, TornPageWithoutAnImageRefusesTheStartNamingThePage) {
  // The log has a helper thread: the child runs the test again from the
  // start instead of forking from here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  run_in_thread([this] {
    xct_t* x = begin();
    insert(81, "x");
    commit(x);
  });
  W_COERCE(bf_m::force_all());
  checkpoint();
  run_in_thread([this] {
    xct_t* x = begin();
    insert(81, "y");
    commit(x);
  });
  page_s& img = w->disk.disk[81];
  w_be::store32(img.bytes() + page_s::lsn2_off + 4, img.lsn1().lo() + 4);
  w->crash();
  ::setenv("TARV_RECOVERY_DIR", w->dir().c_str(), 1);
  EXPECT_EXIT(run_in_thread([] {
                const w_rc_t rc = restart_m().recover(smlevel_0::log->master_lsn());
                if (rc.err_num() != eBADPAGE) return;
                std::cerr << "refused: " << log_base::refusal() << std::endl;
                std::_Exit(1);
              }),
              testing::ExitedWithCode(1),
              "refused: page 81 of volume 1 is damaged or torn, and the log in .* holds no image "
              "of it from partition 1 offset [0-9]+ on to rebuild it");
  ::unsetenv("TARV_RECOVERY_DIR");
}

}  // namespace restart_tests
}  // namespace
