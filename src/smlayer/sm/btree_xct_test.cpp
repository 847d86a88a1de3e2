// Tests of B+-tree changes under real transactions and a real log (the
// buffer pool and device table are the stand-ins of vol_test_env): an abort
// undoes the entries through the tree while the splits it caused stay, and
// the tree is whole afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree.h"
#include "btree_impl.h"
#include "io.h"
#include "lock.h"
#include "lock_core.h"
#include "log.h"
#include "logstub.h"
#include "smthread.h"
#include "vol_test_env.h"
#include "w_testing.h"
#include "xct.h"

namespace {

using std::string;
using S = smlevel_0;

const key_type_s str_kc[] = {{'b', 1, 4000}};
constexpr int kBuf = 65536;
constexpr uint32_t kLog = 1 << 22;

// Runs a function as a storage manager thread, which gives the test body a thread that
// transactions can attach to and whose statistics it can read.
class fn_smthread : public smthread_t {
 public:
  explicit fn_smthread(std::function<void()> body)
      : smthread_t(t_regular, false, false, "btree_xct", WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

// Waits for the thread before returning, so the body may capture the caller's locals by reference.
// An ASSERT that fails in the body returns only from the body; the statements after this call
// still run.
void in_sm_thread(std::function<void()> body) {
  fn_smthread t(std::move(body));
  ASSERT_FALSE(t.fork().is_error());
  ASSERT_FALSE(t.wait().is_error());
}

class BtreeXct : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sized in 8-byte words, which also aligns the buffer. The division rounds down and the extra
    // word makes up for it: 100 bytes would give 12 + 1 words, or 104 bytes.
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    S::max_logsz = kLog;
    S::chkpt_displacement = kLog;
    ASSERT_FALSE(log_m::new_log_m(S::log, _dir.path().string().c_str(), kLog, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    // The log exists and both environments are installed before make_volume, so the volume is
    // created with the real transaction layer in place.
    xct_install_page_env();
    xct_install_vol_env();
    S::operating_mode = S::t_forward_processing;
    world.make_volume("v", 256 * 8, vid_t(kVol), lvid_t(3, 4));
  }
  void TearDown() override {
    // The volume's I/O goes first, while the log it may still use exists. S::log is static and
    // outlives the fixture, so it is nulled and not left dangling for the next test.
    world.io.reset();
    delete S::log;
    S::log = nullptr;
  }

  // Returns the key of every entry along the leaf chain, left to right. Elements are left out, so
  // a comparison of two walks covers keys and their order only.
  std::vector<string> walk(const lpid_t& root) {
    std::vector<string> out;
    btree_p p;
    W_COERCE(p.fix(root, LATCH_SH));
    while (p.is_node()) W_COERCE(p.fix(lpid_t(root.stid(), p.pid0()), LATCH_SH));
    for (;;) {
      EXPECT_FALSE(p.is_smo());
      for (int i = 0; i < p.nrecs(); ++i) {
        btrec_t r(p, i);
        string k(r.klen(), '\0');
        r.key().copy_to(k.data(), k.size());
        out.push_back(k);
      }
      if (!p.next()) break;
      W_COERCE(p.fix(lpid_t(root.stid(), p.next()), LATCH_SH));
    }
    return out;
  }

  static constexpr uint16_t kVol = 6;
  w_testing::temp_dir _dir{"tarv_btxct"};
  // The log works in this memory. Members are destroyed after TearDown, so the buffer outlives the
  // log that is deleted there.
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
};

TEST_F(BtreeXct, AbortUndoesEntriesAndKeepsTheSplits) {
  in_sm_thread([&] {
    // The tree and its first entries are committed work of an earlier
    // transaction, here simply left in place.
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1).is_error());
    lpid_t root;
    ASSERT_FALSE(btree_m::create(stpgid_t(stid), root, false).is_error());
    // Even numbers 0 to 48 give 25 keys, key1000 to key1048. Starting at 1000 keeps every number
    // at four digits, so string order is numeric order.
    for (int i = 0; i < 50; i += 2) {
      const string k = "key" + std::to_string(1000 + i);
      ASSERT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                   cvec_t(string(300, 'e').data(), 300))
                       .is_error());
    }
    // The thread must be free before x is created and attached to it. The setup transaction is
    // neither committed nor aborted, so its entries stay.
    xct_t::detach_from_me(setup);
    const std::vector<string> before = walk(root);
    ASSERT_EQ(before.size(), 25u);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const uint32_t splits = smthread_t::running_stats().bt_splits;
    // Adds 200 odd keys, key1001 to key1399. The first ones fall between the existing keys and the
    // rest lie after them; at 300 bytes each they make 60,000 bytes, far more than one page holds.
    for (int i = 1; i < 400; i += 2) {
      const string k = "key" + std::to_string(1000 + i);
      w_rc_t rc = btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                  cvec_t(string(300, 'e').data(), 300));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    // Without a split in x, the checks after the rollback would say nothing about splits surviving
    // it.
    ASSERT_GT(smthread_t::running_stats().bt_splits, splits);
    x->change_state(xct_aborting);
    // A null LSN sets no savepoint to stop at, so the whole transaction is undone. Calling
    // rollback directly leaves x attached for the checks that follow.
    w_rc_t rc = x->rollback(lsn_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(walk(root), before);
    btree_p r;
    ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
    EXPECT_GE(r.level(), 2);  // the splits were not undone
    r.unfix();
    // The walk uses only first children and the leaf chain. These lookups go down through the
    // dividers, so they show that the splits left behind still lead to every old key.
    for (const string& k : before) {
      char buf[400];
      // Passed in as the buffer's size and set anew for each key, since the call takes it by
      // reference and may change it.
      uint32_t len = sizeof buf;
      bool found = false;
      ASSERT_FALSE(btree_m::lookup(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                   buf, len, found)
                       .is_error());
      EXPECT_TRUE(found) << k;
    }
    x->change_state(xct_active);
    xct_t::detach_from_me(x);
    delete x;
    xct_t::attach_to_me(setup);
    xct_t::detach_from_me(setup);
    delete setup;
  });
}

TEST_F(BtreeXct, AbortAfterShrinkingPutsEveryEntryBack) {
  in_sm_thread([&] {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1).is_error());
    lpid_t root;
    ASSERT_FALSE(btree_m::create(stpgid_t(stid), root, true).is_error());
    std::vector<string> keys;
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) keys.push_back("k" + std::to_string(rng() % 100000));
    std::sort(keys.begin(), keys.end());
    // 200 draws can repeat a number, and a repeated key would be refused by the unique index.
    // Sorted and without repeats, the vector is also the exact result expected from walk.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const string& k : keys) {
      ASSERT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                   cvec_t(string(200, 'e').data(), 200))
                       .is_error());
    }
    xct_t::detach_from_me(setup);
    ASSERT_EQ(walk(root), keys);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const uint32_t shrinks = smthread_t::running_stats().bt_shrinks;
    std::vector<string> order = keys;
    // Removing in random order empties the leaves in no fixed sequence, so pages are unlinked from
    // different places in the chain.
    std::shuffle(order.begin(), order.end(), rng);
    for (const string& k : order) {
      w_rc_t rc = btree_m::remove(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                  cvec_t(string(200, 'e').data(), 200));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    EXPECT_TRUE(walk(root).empty());
    // Emptying the tree must shrink it exactly once, however many leaves went before.
    EXPECT_EQ(smthread_t::running_stats().bt_shrinks, shrinks + 1);
    x->change_state(xct_aborting);
    w_rc_t rc = x->rollback(lsn_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    // The undo has to insert every entry again into a tree that has already shrunk, so this covers
    // the way back from an empty root.
    EXPECT_EQ(walk(root), keys);
    x->change_state(xct_active);
    xct_t::detach_from_me(x);
    delete x;
    xct_t::attach_to_me(setup);
    xct_t::detach_from_me(setup);
    delete setup;
  });
}

// Transactions of random inserts and removes under key-value locking, each
// committed or aborted at random; after each the tree must hold exactly the
// committed pairs, in order, both ways and in ranges.
TEST_F(BtreeXct, RandomTransactionsMatchAMultimap) {
  S::lm = new lock_m(64);
  std::vector<xct_t*> ended;
  in_sm_thread([&] {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1).is_error());
    lpid_t root;
    ASSERT_FALSE(btree_m::create(stpgid_t(stid), root, false).is_error());
    // Commits the creation so that the locks taken for it are gone before the random transactions
    // begin.
    ASSERT_FALSE(setup->commit().is_error());
    ended.push_back(setup);

    std::mt19937 rng(17);
    std::multimap<string, string> model;
    for (int t = 0; t < 30; ++t) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      // Holds what the tree should contain inside this transaction. It replaces the model only on
      // commit; after an abort it is dropped and the model stays as it was.
      std::multimap<string, string> work = model;
      for (int op = 0; op < 60; ++op) {
        if (!work.empty() && rng() % 3 == 0) {
          auto it = work.begin();
          std::advance(it, rng() % work.size());
          ASSERT_FALSE(btree_m::remove(root, 1, str_kc, false, S::t_cc_kvl,
                                       cvec_t(it->first.data(), it->first.size()),
                                       cvec_t(it->second.data(), it->second.size()))
                           .is_error());
          // Erased only after the remove call, because the vectors passed to it point into this
          // node's strings.
          work.erase(it);
        } else {
          const string k = "k" + std::to_string(rng() % 300) + string(rng() % 20, 'p');
          const string e = "e" + std::to_string(rng() % 4) + string(rng() % 150, 'v');
          bool dup = false;
          for (auto [a, b] = work.equal_range(k); a != b; ++a) dup |= a->second == e;
          w_rc_t rc = btree_m::insert(root, 1, str_kc, false, S::t_cc_kvl,
                                      cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()));
          // Compares error numbers, with 0 for success, so a refusal for any reason other than a
          // duplicate fails the test as well.
          ASSERT_EQ(rc.is_error() ? rc.err_num() : 0u, dup ? eDUPLICATE : 0u) << rc;
          if (!dup) work.emplace(k, e);
        }
      }
      if (rng() % 3 == 0) {
        ASSERT_FALSE(x->abort().is_error());
      } else {
        ASSERT_FALSE(x->commit().is_error());
        model = work;
      }
      ended.push_back(x);

      std::vector<string> want;
      // Joining with "/" keeps the order by key and then element, because "/" sorts before the
      // digits and letters used in keys: "k1/e0" comes before "k12/e0", just as "k1" comes before
      // "k12".
      for (auto& [k, e] : model) want.push_back(k + "/" + e);
      std::sort(want.begin(), want.end());
      xct_t* reader = new xct_t(nullptr, WAIT_FOREVER);
      bt_cursor_t cur;
      ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, false, S::t_cc_kvl, cvec_t::neg_inf,
                                       cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf)
                       .is_error());
      std::vector<string> got;
      for (;;) {
        ASSERT_FALSE(btree_m::fetch(cur).is_error());
        // The end of the scan is not an error: fetch succeeds and leaves the cursor without a key.
        if (!cur.key()) break;
        got.push_back(string(cur.key(), cur.klen()) + "/" + string(cur.elem(), cur.elen()));
      }
      ASSERT_EQ(got, want) << "after transaction " << t;
      // Ends the reader so that its key-value locks cannot block the inserts and removes of the
      // next round.
      ASSERT_FALSE(reader->commit().is_error());
      ended.push_back(reader);
    }
    for (xct_t* x : ended) delete x;
  });
  // Every transaction has committed or aborted by now, so a request still in the lock table would
  // be one that its owner failed to release.
  EXPECT_EQ(S::lm->core()->request_count(), 0);
  delete S::lm;
  S::lm = nullptr;
}

// A range read under key-value locking keeps another transaction from
// inserting into the range (its next-key lock is refused) until it ends.
TEST_F(BtreeXct, KeyValueLocksProtectAScannedRangeFromPhantoms) {
  S::lm = new lock_m(64);
  std::vector<xct_t*> ended;
  in_sm_thread([&] {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    ASSERT_FALSE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1).is_error());
    lpid_t root;
    ASSERT_FALSE(btree_m::create(stpgid_t(stid), root, false).is_error());
    for (const char* k : {"b", "d", "f"}) {
      ASSERT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_kvl, cvec_t(k, 1), cvec_t("e", 1))
                       .is_error());
    }
    ASSERT_FALSE(setup->commit().is_error());
    ended.push_back(setup);

    // The reader scans [b, d] and so holds b, d and the next key f.
    xct_t* reader = new xct_t(nullptr, WAIT_FOREVER);
    bt_cursor_t cur;
    ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, true, S::t_cc_kvl, cvec_t("b", 1),
                                     cvec_t::neg_inf, S::ge, S::le, cvec_t("d", 1))
                     .is_error());
    int n = 0;
    for (;;) {
      ASSERT_FALSE(btree_m::fetch(cur).is_error());
      if (!cur.key()) break;
      ++n;
    }
    // Only b and d are returned. The key f ends the scan and is locked, but lies outside the
    // range.
    EXPECT_EQ(n, 2);
    // Detaching does not end the reader: it keeps its locks while the same thread goes on to act
    // as the writer.
    xct_t::detach_from_me(reader);

    // A writer that may not wait: an insert is refused whenever its next
    // key was read ("a" before b, "c" before d, "e" before f, the first key
    // past the range); "g" is followed by the end of the index, not read.
    xct_t* writer = new xct_t(nullptr, WAIT_IMMEDIATE);
    struct Case {
      const char* key;
      bool refused;
    } cases[] = {{"c", true}, {"e", true}, {"a", true}, {"g", false}};
    // One transaction makes all four attempts, so a refused insert must leave it able to go on,
    // and "g" must still succeed after three refusals.
    for (const Case& c : cases) {
      w_rc_t rc =
          btree_m::insert(root, 1, str_kc, true, S::t_cc_kvl, cvec_t(c.key, 1), cvec_t("e", 1));
      EXPECT_EQ(rc.is_error(), c.refused) << c.key << " " << rc;
    }
    // Takes "g" out again and releases the writer's locks, so that only the reader's remain.
    ASSERT_FALSE(writer->abort().is_error());
    ended.push_back(writer);

    // The reader has to be the thread's transaction again before it can commit and let go of the
    // range.
    xct_t::attach_to_me(reader);
    ASSERT_FALSE(reader->commit().is_error());
    ended.push_back(reader);
    // With the reader gone the insert goes through.
    xct_t* later = new xct_t(nullptr, WAIT_IMMEDIATE);
    // The same key that was refused before, again without waiting: its success shows that the
    // reader's locks alone had stood in the way.
    EXPECT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_kvl, cvec_t("c", 1), cvec_t("e", 1))
                     .is_error());
    ASSERT_FALSE(later->commit().is_error());
    ended.push_back(later);
    for (xct_t* x : ended) delete x;
  });
  EXPECT_EQ(S::lm->core()->request_count(), 0);
  delete S::lm;
  S::lm = nullptr;
}

}  // namespace
