// Tests of B+-tree changes under real transactions and a real log (the
// buffer pool and device table are the stand-ins of vol_test_env): an abort
// undoes the entries through the tree while the splits it caused stay, and
// the tree is whole afterwards; a purge frees the tree or, failing, nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "kvl_t.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "testing/logged_volume_env.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {
namespace btree_xct_tests {

using std::string;
using S = smlevel_0;

const key_type_s str_kc[] = {{'b', 1, 4000}};

class BtreeXct : public logged_volume::logged_volume_test {
 protected:
  // A store of its own with an empty tree on it, made by the running
  // transaction.
  static void new_tree(bool compressed, stid_t& stid, lpid_t& root) {
    ASSERT_FALSE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1).is_error());
    ASSERT_FALSE(btree_m::create(stpgid_t(stid), root, compressed).is_error());
  }
  // Runs body on a storage-manager thread with a lock manager of its own;
  // body hands over each transaction it ends, deleted afterwards. No lock
  // request may be left behind.
  static void with_lock_manager(const std::function<void(std::vector<xct_t*>& ended)>& body) {
    S::lm = new lock_m(64);
    std::vector<xct_t*> ended;
    run_in_smthread([&] {
      body(ended);
      for (xct_t* x : ended) delete x;
    });
    EXPECT_EQ(S::lm->core()->request_count(), 0);
    delete S::lm;
    S::lm = nullptr;
  }
  // Ends a set-up transaction that was left detached from its thread.
  static void drop_detached(xct_t* x) {
    xct_t::attach_to_me(x);
    xct_t::detach_from_me(x);
    delete x;
  }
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
};

TEST_F(BtreeXct, AbortUndoesEntriesAndKeepsTheSplits) {
  run_in_smthread([&] {
    // The tree and its first entries are committed work of an earlier
    // transaction, here simply left in place.
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    lpid_t root;
    ASSERT_NO_FATAL_FAILURE(new_tree(false, stid, root));
    for (int i = 0; i < 50; i += 2) {
      const string k = "key" + std::to_string(1000 + i);
      ASSERT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                   cvec_t(string(300, 'e').data(), 300))
                       .is_error());
    }
    xct_t::detach_from_me(setup);
    const std::vector<string> before = walk(root);
    ASSERT_EQ(before.size(), 25u);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const uint32_t splits = smthread_t::running_stats().bt_splits;
    for (int i = 1; i < 400; i += 2) {
      const string k = "key" + std::to_string(1000 + i);
      w_rc_t rc = btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                  cvec_t(string(300, 'e').data(), 300));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    ASSERT_GT(smthread_t::running_stats().bt_splits, splits);
    x->change_state(xct_aborting);
    w_rc_t rc = x->rollback(lsn_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(walk(root), before);
    btree_p r;
    ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
    EXPECT_GE(r.level(), 2);  // the splits were not undone
    r.unfix();
    for (const string& k : before) {
      char buf[400];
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
    drop_detached(setup);
  });
}

TEST_F(BtreeXct, AbortAfterShrinkingPutsEveryEntryBack) {
  run_in_smthread([&] {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    lpid_t root;
    ASSERT_NO_FATAL_FAILURE(new_tree(true, stid, root));
    std::vector<string> keys;
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) keys.push_back(w_testing::numbered("k", rng() % 100000));
    std::sort(keys.begin(), keys.end());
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
    std::shuffle(order.begin(), order.end(), rng);
    for (const string& k : order) {
      w_rc_t rc = btree_m::remove(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                  cvec_t(string(200, 'e').data(), 200));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    EXPECT_TRUE(walk(root).empty());
    EXPECT_EQ(smthread_t::running_stats().bt_shrinks, shrinks + 1);
    x->change_state(xct_aborting);
    w_rc_t rc = x->rollback(lsn_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(walk(root), keys);
    x->change_state(xct_active);
    xct_t::detach_from_me(x);
    delete x;
    drop_detached(setup);
  });
}

// A rollback puts each removed entry back on a leaf whose delete mark the
// removals set; it leaves the mark (only forward work changes it) and so
// logs nothing for it: a record per entry for the mark would take log room
// its reserve never counted.
TEST_F(BtreeXct, ARollbackOfRemovesLogsOnlyThePutBacks) {
  run_in_smthread([&] {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    lpid_t root;
    ASSERT_NO_FATAL_FAILURE(new_tree(false, stid, root));
    const string elem(100, 'e');
    std::vector<string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back("key" + std::to_string(1000 + i));
    for (const string& k : keys) {
      ASSERT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                   cvec_t(elem.data(), elem.size()))
                       .is_error());
    }
    xct_t::detach_from_me(setup);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    for (size_t i = 0; i < keys.size(); i += 2) {
      const string& k = keys[i];
      w_rc_t rc = btree_m::remove(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                                  cvec_t(elem.data(), elem.size()));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    x->change_state(xct_aborting);
    w_rc_t rc = x->rollback(lsn_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(walk(root), keys);
    int marks = 0, rooms = 0, removes = 0, put_back = 0, rollback_comments = 0;
    for (const auto& [kind, text] : logged_volume::kinds_and_comments_of(x)) {
      if (kind == logrec_t::t_comment) {
        // The note of the room kept for the put-back's split (the tree
        // takes no locks), and the delete mark.
        if (text.rfind("rollback room ", 0) == 0) {
          ++rooms;
        } else {
          (put_back == 0 ? marks : rollback_comments) += 1;
        }
      }
      removes += kind == logrec_t::t_btree_remove;
      put_back += kind == logrec_t::t_btree_insert;
    }
    EXPECT_EQ(removes, 100);
    EXPECT_EQ(put_back, 100);
    // One mark and one room kept for each leaf the removals met, none
    // again in the rollback.
    EXPECT_GE(marks, 1);
    EXPECT_LT(marks, 10);
    EXPECT_EQ(rooms, marks);
    EXPECT_EQ(rollback_comments, 0);
    x->change_state(xct_active);
    xct_t::detach_from_me(x);
    delete x;
    drop_detached(setup);
  });
}

// Transactions of random inserts and removes under key-value locking, each
// committed or aborted at random; after each the tree must hold exactly the
// committed pairs, in order, both ways and in ranges.
TEST_F(BtreeXct, RandomTransactionsMatchAMultimap) {
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    lpid_t root;
    ASSERT_NO_FATAL_FAILURE(new_tree(false, stid, root));
    ASSERT_FALSE(setup->commit().is_error());
    ended.push_back(setup);

    std::mt19937 rng(17);
    std::multimap<string, string> model;
    for (int t = 0; t < 30; ++t) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      std::multimap<string, string> work = model;
      for (int op = 0; op < 60; ++op) {
        if (!work.empty() && rng() % 3 == 0) {
          auto it = work.begin();
          std::advance(it, rng() % work.size());
          ASSERT_FALSE(btree_m::remove(root, 1, str_kc, false, S::t_cc_kvl,
                                       cvec_t(it->first.data(), it->first.size()),
                                       cvec_t(it->second.data(), it->second.size()))
                           .is_error());
          work.erase(it);
        } else {
          const string k = w_testing::numbered("k", rng() % 300) + string(rng() % 20, 'p');
          const string e = w_testing::numbered("e", rng() % 4) + string(rng() % 150, 'v');
          bool dup = false;
          for (auto [a, b] = work.equal_range(k); a != b; ++a) dup |= a->second == e;
          w_rc_t rc = btree_m::insert(root, 1, str_kc, false, S::t_cc_kvl,
                                      cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()));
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
        if (!cur.key()) break;
        got.push_back(string(cur.key(), cur.klen()) + "/" + string(cur.elem(), cur.elen()));
      }
      ASSERT_EQ(got, want) << "after transaction " << t;
      ASSERT_FALSE(reader->commit().is_error());
      ended.push_back(reader);
    }
  });
}

// A range read under key-value locking keeps another transaction from
// inserting into the range (its next-key lock is refused) until it ends.
TEST_F(BtreeXct, KeyValueLocksProtectAScannedRangeFromPhantoms) {
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    stid_t stid;
    lpid_t root;
    ASSERT_NO_FATAL_FAILURE(new_tree(false, stid, root));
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
    EXPECT_EQ(n, 2);
    xct_t::detach_from_me(reader);

    // A writer that may not wait: an insert is refused whenever its next
    // key was read ("a" before b, "c" before d, "e" before f, the first key
    // past the range); "g" is followed by the end of the index, not read.
    xct_t* writer = new xct_t(nullptr, WAIT_IMMEDIATE);
    struct Case {
      const char* key;
      bool refused;
    } cases[] = {{"c", true}, {"e", true}, {"a", true}, {"g", false}};
    for (const Case& c : cases) {
      w_rc_t rc =
          btree_m::insert(root, 1, str_kc, true, S::t_cc_kvl, cvec_t(c.key, 1), cvec_t("e", 1));
      EXPECT_EQ(rc.is_error(), c.refused) << c.key << " " << rc;
    }
    ASSERT_FALSE(writer->abort().is_error());
    ended.push_back(writer);

    xct_t::attach_to_me(reader);
    ASSERT_FALSE(reader->commit().is_error());
    ended.push_back(reader);
    // With the reader gone the insert goes through.
    xct_t* later = new xct_t(nullptr, WAIT_IMMEDIATE);
    EXPECT_FALSE(btree_m::insert(root, 1, str_kc, true, S::t_cc_kvl, cvec_t("c", 1), cvec_t("e", 1))
                     .is_error());
    ASSERT_FALSE(later->commit().is_error());
    ended.push_back(later);
  });
}

// A run of removals (btree_m::remove_many) while its transaction holds the
// tree's store in an intent mode alone locks its keys: another transaction
// is kept from the keys removed and from the entry past them, not from the
// rest of the tree. One that holds the store UD first, as a change of a
// relation holds its indexes, ends up holding it EX, which keeps everyone
// else out of the tree and implies the key locks. Either way an abort puts
// every entry back.
TEST_F(BtreeXct, ARunOfRemovalsIsLockedByItsKeysOrByTheWholeTree) {
  const struct {
    const char* name;
    bool unique;
    bool store_ud;
  } cases[] = {
      {"key locks, non-unique", false, false},
      {"key locks, unique", true, false},
      {"store held UD, non-unique", false, true},
      {"store held UD, unique", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_lock_manager([&](std::vector<xct_t*>& ended) {
      xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
      stid_t stid;
      lpid_t root;
      ASSERT_NO_FATAL_FAILURE(new_tree(false, stid, root));
      std::vector<string> all;
      for (char k = 'a'; k <= 'z'; ++k) {
        all.emplace_back(1, k);
        ASSERT_FALSE(btree_m::insert(root, 1, str_kc, c.unique, S::t_cc_kvl, cvec_t(&k, 1),
                                     cvec_t("e", 1))
                         .is_error());
      }
      ASSERT_FALSE(setup->commit().is_error());
      ended.push_back(setup);

      xct_t* remover = new xct_t(nullptr, WAIT_FOREVER);
      if (c.store_ud) {
        ASSERT_FALSE(S::lm->lock(lockid_t(stid), UD, t_long, WAIT_IMMEDIATE).is_error());
      }
      const string gone[] = {"e", "c", "d"};
      ASSERT_FALSE(btree_m::remove_many(root, 1, str_kc, c.unique, S::t_cc_kvl, 3, gone,
                                        reinterpret_cast<const unsigned char*>("eee"), 1)
                       .is_error());
      lock_mode_t held = NL;
      ASSERT_FALSE(S::lm->query(lockid_t(stid), held, remover->tid()).is_error());
      EXPECT_EQ(held, c.store_ud ? EX : IX);
      xct_t::detach_from_me(remover);

      // "d" is gone: its lookup locks the entry past it, "f", which the
      // removal of "e" holds.
      const struct {
        const char* key;
        bool refused;
      } probes[] = {{"d", true}, {"f", true}, {"b", c.store_ud}, {"m", c.store_ud}};
      for (const auto& p : probes) {
        xct_t* reader = new xct_t(nullptr, WAIT_IMMEDIATE);
        char el[8];
        uint32_t elen = sizeof el;
        bool found = false;
        const w_rc_t rc = btree_m::lookup(root, 1, str_kc, c.unique, S::t_cc_kvl,
                                          cvec_t(p.key, 1), el, elen, found);
        EXPECT_EQ(rc.is_error(), p.refused) << p.key << " " << rc;
        if (!rc.is_error()) {
          EXPECT_TRUE(found) << p.key;
        }
        ASSERT_FALSE(reader->abort().is_error());
        ended.push_back(reader);
      }
      xct_t::attach_to_me(remover);
      ASSERT_FALSE(remover->abort().is_error());
      ended.push_back(remover);
      EXPECT_EQ(walk(root), all);
    });
  }
}

// A lookup of one key value locks the value, each entry it finds under the
// key and the entry past them, in unique and non-unique trees, stored whole
// or compressed: each name is the one the entry's own bytes give.
TEST_F(BtreeXct, OneKeyLookupLocksTheValueItsEntriesAndTheEntryPast) {
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    for (const bool unique : {false, true}) {
      for (const bool compressed : {false, true}) {
        SCOPED_TRACE(string(unique ? "unique" : "duplicates") + (compressed ? ", compressed" : ""));
        xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
        stid_t stid;
        lpid_t root;
        ASSERT_NO_FATAL_FAILURE(new_tree(compressed, stid, root));
        const string key = "customer-key-" + string(30, 'k');
        std::vector<std::pair<string, string>> entries = {
            {"customer-a", "e0"}, {key, "e1"}, {key + "z", "e4"}};
        if (!unique) entries.insert(entries.begin() + 2, {key, "e2-" + string(20, '2')});
        for (const auto& [k, e] : entries) {
          ASSERT_FALSE(btree_m::insert(root, 1, str_kc, unique, S::t_cc_none,
                                       cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()))
                           .is_error());
        }
        ASSERT_FALSE(setup->commit().is_error());
        ended.push_back(setup);

        xct_t* reader = new xct_t(nullptr, WAIT_FOREVER);
        bt_cursor_t cur;
        const cvec_t k(key.data(), key.size());
        ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, unique, S::t_cc_modkvl, k,
                                         cvec_t::neg_inf, S::eq, S::eq, k)
                         .is_error());
        std::vector<string> got;
        for (;;) {
          ASSERT_FALSE(btree_m::fetch(cur).is_error());
          if (!cur.key()) break;
          got.emplace_back(cur.elem(), cur.elen());
        }
        EXPECT_EQ(got.size(), unique ? 1u : 2u);
        auto held = [&](const lockid_t& n) {
          lock_mode_t m = NL;
          W_COERCE(S::lm->query(n, m, xct()->tid()));
          return m;
        };
        EXPECT_EQ(held(lockid_t(kvl_t(stid, k))), SH);
        for (size_t i = 1; i < entries.size(); ++i) {
          const cvec_t ek(entries[i].first.data(), entries[i].first.size());
          const cvec_t ee(entries[i].second.data(), entries[i].second.size());
          const lockid_t name(unique ? kvl_t(stid, ek) : kvl_t(stid, ek, ee));
          EXPECT_EQ(held(name), SH) << entries[i].first << " " << entries[i].second;
        }
        // Not the entry before the key, nor an element never stored under it.
        const string before = entries[0].first;
        EXPECT_EQ(
            held(lockid_t(kvl_t(stid, cvec_t(before.data(), before.size()), cvec_t("e0", 2)))), NL);
        if (!unique) {
          EXPECT_EQ(held(lockid_t(kvl_t(stid, k, cvec_t("e9", 2)))), NL);
        }
        ASSERT_FALSE(reader->commit().is_error());
        ended.push_back(reader);
      }
    }
  });
}

// The step past the entries of one key reaches the entry after them as the
// leaf holds it when the step is made: changes made between two steps, by
// the reader itself without key locks, show in what it delivers and in the
// entry it locks past the key (or the end of the index when nothing
// follows), in trees stored whole or compressed.
TEST_F(BtreeXct, OneKeyScanStepsPastItsKeyOnTheLeafAsItIsWhenItSteps) {
  using entry = std::pair<string, string>;
  const string key = "customer-key-" + string(30, 'k');
  const string last = key + "zz";
  const entry kEnd = {"", ""};  // the end of the index
  struct Case {
    const char* what;
    string lookup;
    std::vector<entry> inserted, removed;  // after the first step
    std::vector<string> delivered;
    entry past;
    std::vector<entry> not_locked;
    std::vector<entry> also = {};  // in the tree from the start
    size_t change_after = 1;       // entries delivered before the change
  };
  const std::vector<Case> cases = {
      {"unchanged", key, {}, {}, {"e1"}, {key + "z", "e4"}, {{key + "zz", "e5"}}},
      {"an entry goes in under the key",
       key,
       {{key, "e2"}},
       {},
       {"e1", "e2"},
       {key + "z", "e4"},
       {{key + "zz", "e5"}}},
      {"the entry past goes away",
       key,
       {},
       {{key + "z", "e4"}},
       {"e1"},
       {key + "zz", "e5"},
       {{key + "z", "e4"}}},
      {"a key goes in between",
       key,
       {{key + "y", "e3"}},
       {},
       {"e1"},
       {key + "y", "e3"},
       {{key + "z", "e4"}}},
      // Placed again on the entry it delivered, which is gone: an equal key
      // before it says nothing of the entry the search lands on.
      {"the entry just delivered goes away",
       key,
       {},
       {{key, "e2"}},
       {"e1", "e2"},
       {key + "z", "e4"},
       {{key + "zz", "e5"}},
       {{key, "e2"}},
       2},
      {"the last key", last, {}, {}, {"e5"}, kEnd, {}},
      {"a key goes in after the last",
       last,
       {{last + "z", "e6"}},
       {},
       {"e5"},
       {last + "z", "e6"},
       {kEnd}},
  };
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    for (const bool compressed : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(string(c.what) + (compressed ? ", compressed" : ""));
        xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
        stid_t stid;
        lpid_t root;
        ASSERT_NO_FATAL_FAILURE(new_tree(compressed, stid, root));
        std::vector<entry> entries = {
            {"customer-a", "e0"}, {key, "e1"}, {key + "z", "e4"}, {key + "zz", "e5"}};
        entries.insert(entries.end(), c.also.begin(), c.also.end());
        for (const auto& [k, e] : entries) {
          ASSERT_FALSE(btree_m::insert(root, 1, str_kc, false, S::t_cc_none,
                                       cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()))
                           .is_error());
        }
        ASSERT_FALSE(setup->commit().is_error());
        ended.push_back(setup);

        xct_t* reader = new xct_t(nullptr, WAIT_FOREVER);
        bt_cursor_t cur;
        const cvec_t k(c.lookup.data(), c.lookup.size());
        ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, false, S::t_cc_modkvl, k,
                                         cvec_t::neg_inf, S::eq, S::eq, k)
                         .is_error());
        std::vector<string> got;
        for (bool changed = false;;) {
          ASSERT_FALSE(btree_m::fetch(cur).is_error());
          if (!cur.key()) break;
          got.emplace_back(cur.elem(), cur.elen());
          if (changed || got.size() < c.change_after) continue;
          changed = true;
          for (const auto& [ik, ie] : c.inserted) {
            ASSERT_FALSE(btree_m::insert(root, 1, str_kc, false, S::t_cc_none,
                                         cvec_t(ik.data(), ik.size()), cvec_t(ie.data(), ie.size()))
                             .is_error());
          }
          for (const auto& [rk, re] : c.removed) {
            ASSERT_FALSE(btree_m::remove(root, 1, str_kc, false, S::t_cc_none,
                                         cvec_t(rk.data(), rk.size()), cvec_t(re.data(), re.size()))
                             .is_error());
          }
        }
        EXPECT_EQ(got, c.delivered);
        auto name = [&](const entry& e) {
          if (e == kEnd) return lockid_t(kvl_t(stid, kvl_t::eof, kvl_t::eof));
          return lockid_t(kvl_t(stid, cvec_t(e.first.data(), e.first.size()),
                                cvec_t(e.second.data(), e.second.size())));
        };
        auto held = [&](const entry& e) {
          lock_mode_t m = NL;
          W_COERCE(S::lm->query(name(e), m, xct()->tid()));
          return m;
        };
        EXPECT_EQ(held(c.past), SH) << "the entry past: " << c.past.first << " " << c.past.second;
        for (const entry& e : c.not_locked) {
          EXPECT_EQ(held(e), NL) << e.first << " " << e.second;
        }
        ASSERT_FALSE(reader->commit().is_error());
        ended.push_back(reader);
      }
    }
  });
}

// A scan of a numeric key whose leaf changes between two steps finds its
// entry again from the key the cursor holds, which is encoded anew: the
// cursor keeps that key where a number is read at a multiple of 4, so the
// step goes on (it once failed "parameter is not aligned").
TEST_F(BtreeXct, ANumericKeyScanGoesOnAfterItsLeafChanges) {
  const key_type_s u4[] = {{'u', 0, 4}};
  auto kv = [](const uint32_t& k) { return cvec_t(&k, sizeof k); };
  struct Case {
    const char* what;
    S::concurrency_t cc;
  };
  const Case cases[] = {{"no locks", S::t_cc_none}, {"key-value locks", S::t_cc_kvl}};
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    for (const bool compressed : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(string(c.what) + (compressed ? ", compressed" : ""));
        xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
        stid_t stid;
        lpid_t root;
        ASSERT_NO_FATAL_FAILURE(new_tree(compressed, stid, root));
        for (const uint32_t k : {10u, 20u, 30u}) {
          ASSERT_FALSE(
              btree_m::insert(root, 1, u4, false, S::t_cc_none, kv(k), cvec_t("e", 1)).is_error());
        }
        bt_cursor_t cur;
        ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, u4, false, c.cc, cvec_t::neg_inf,
                                         cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf)
                         .is_error());
        std::vector<uint32_t> got;
        for (bool changed = false;;) {
          const w_rc_t rc = btree_m::fetch(cur);
          if (rc.is_error()) {
            ADD_FAILURE() << rc;
            break;
          }
          if (!cur.key()) break;
          uint32_t k = 0;
          ASSERT_EQ(cur.klen(), 4);
          std::memcpy(&k, cur.key(), sizeof k);
          got.push_back(k);
          if (changed) continue;
          changed = true;
          // The leaf the cursor stands on changes: the next step finds the
          // cursor's entry again.
          ASSERT_FALSE(
              btree_m::insert(root, 1, u4, false, S::t_cc_none, kv(15u), cvec_t("e", 1)).is_error());
        }
        EXPECT_EQ(got, (std::vector<uint32_t>{10, 15, 20, 30}));
        ASSERT_FALSE(x->commit().is_error());
        ended.push_back(x);
      }
    }
  });
}

// A step whose lock on the entry past the key is refused (its transaction
// may not wait) fails with the lock's error and leaves no page fixed, and
// the scan delivers nothing more.
TEST_F(BtreeXct, ARefusedLockOnTheEntryPastFailsTheStepWithNoLatchHeld) {
  with_lock_manager([&](std::vector<xct_t*>& ended) {
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(compressed ? "compressed" : "stored whole");
      xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
      stid_t stid;
      lpid_t root;
      ASSERT_NO_FATAL_FAILURE(new_tree(compressed, stid, root));
      for (const char* k : {"b", "d", "f"}) {
        ASSERT_FALSE(
            btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k, 1), cvec_t("e", 1))
                .is_error());
      }
      ASSERT_FALSE(setup->commit().is_error());
      ended.push_back(setup);

      // Another transaction holds the entry past "d".
      xct_t* holder = new xct_t(nullptr, WAIT_IMMEDIATE);
      const lockid_t past(kvl_t(stid, cvec_t("f", 1)));
      ASSERT_FALSE(S::lm->lock(past, EX, t_long, WAIT_IMMEDIATE).is_error());
      xct_t::detach_from_me(holder);

      xct_t* reader = new xct_t(nullptr, WAIT_IMMEDIATE);
      bt_cursor_t cur;
      ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, true, S::t_cc_kvl, cvec_t("d", 1),
                                       cvec_t::neg_inf, S::eq, S::eq, cvec_t("d", 1))
                       .is_error());
      ASSERT_FALSE(btree_m::fetch(cur).is_error());
      ASSERT_NE(cur.key(), nullptr);
      EXPECT_EQ(string(cur.key(), cur.klen()), "d");
      EXPECT_EQ(btree_m::fetch(cur).err_num(), eLOCKTIMEOUT);
      EXPECT_EQ(world.pool.pinned(), 0);
      ASSERT_FALSE(btree_m::fetch(cur).is_error());
      EXPECT_EQ(cur.key(), nullptr);
      ASSERT_FALSE(reader->commit().is_error());
      ended.push_back(reader);

      xct_t::attach_to_me(holder);
      ASSERT_FALSE(holder->commit().is_error());
      ended.push_back(holder);
    }
  });
}

// The allocated pages of a store, in store order.
using logged_volume::store_pages;

S::store_flag_t store_flags(const stid_t& stid) {
  S::store_flag_t f = S::st_bad;
  EXPECT_FALSE(io_m::get_store_flags(stid, f).is_error());
  return f;
}

// A purged root: an empty leaf of its own tree that kept its compression.
void expect_empty_root(const lpid_t& root, bool compressed) {
  btree_p r;
  ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
  EXPECT_EQ(r.level(), 1);
  EXPECT_EQ(r.nrecs(), 0);
  EXPECT_EQ(r.pid0(), 0u);
  EXPECT_EQ(r.root_shpid(), root.page);
  EXPECT_EQ(r.flags(), compressed ? btree_p::t_compressed : 0);
  r.unfix();
  bool empty = false;
  ASSERT_FALSE(btree_m::is_empty(root, empty).is_error());
  EXPECT_TRUE(empty);
}

// Purge runs in a transaction of its own over a tree built by an earlier
// one; long keys give an uncompressed tree of three levels from few entries.
class BtreePurge : public BtreeXct {
 protected:
  void build(bool compressed, int entries) {
    setup = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_NO_FATAL_FAILURE(new_tree(compressed, stid, root));
    for (int i = 0; i < entries; ++i) ASSERT_FALSE(insert(key(i)).is_error());
    xct_t::detach_from_me(setup);
  }
  void finish() { drop_detached(setup); }
  // Keys that differ only at their end keep the dividers long.
  static string key(int i) { return string(1200, 'k') + std::to_string(1000 + i); }
  w_rc_t insert(const string& k) {
    return btree_m::insert(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()),
                           cvec_t("el", 2));
  }
  int root_level() {
    btree_p r;
    W_COERCE(r.fix(root, LATCH_SH));
    return r.level();
  }
  bool lookup(const string& k) {
    char buf[8];
    uint32_t len = sizeof buf;
    bool found = false;
    W_COERCE(btree_m::lookup(root, 1, str_kc, true, S::t_cc_none, cvec_t(k.data(), k.size()), buf,
                             len, found));
    return found;
  }

  xct_t* setup = nullptr;
  stid_t stid;
  lpid_t root;
};

TEST_F(BtreePurge, FreesEveryPageButTheRootOfAThreeLevelTree) {
  run_in_smthread([&] {
    build(false, 80);
    ASSERT_GE(root_level(), 3);
    ASSERT_GT(store_pages(stid).size(), 10u);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    w_rc_t rc = btree_m::purge(root, false, true);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(store_pages(stid), std::vector<uint32_t>{root.page});
    expect_empty_root(root, false);
    EXPECT_EQ(store_flags(stid), btree_m::bulk_loaded_store_type);
    EXPECT_EQ(world.pool.pinned(), 0);

    // The emptied tree takes entries and grows again.
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(insert(key(i)).is_error());
    EXPECT_GE(root_level(), 2);
    EXPECT_EQ(walk(root).size(), 40u);
    EXPECT_TRUE(lookup(key(39)));
    EXPECT_FALSE(lookup(key(40)));
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    finish();
  });
}

// An empty tree purges to itself, with or without the emptiness check; a
// one-level tree with entries loses them; only the check refuses it.
TEST_F(BtreePurge, EmptyAndOneLevelTrees) {
  struct Case {
    int entries;
    bool check_empty;
    uint32_t err;
  } cases[] = {{0, false, 0}, {0, true, 0}, {3, false, 0}, {3, true, eNDXNOTEMPTY}};
  run_in_smthread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.entries << " entries, check " << c.check_empty);
      build(false, c.entries);
      ASSERT_EQ(root_level(), 1);
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      w_rc_t rc = btree_m::purge(root, c.check_empty, true);
      ASSERT_EQ(rc.is_error() ? rc.err_num() : 0u, c.err) << rc;
      EXPECT_EQ(store_pages(stid), std::vector<uint32_t>{root.page});
      if (c.err) {
        EXPECT_EQ(walk(root).size(), static_cast<size_t>(c.entries));
        EXPECT_EQ(store_flags(stid), S::st_regular);
      } else {
        expect_empty_root(root, false);
        EXPECT_EQ(store_flags(stid), S::st_insert_file);
      }
      ASSERT_FALSE(x->commit().is_error());
      delete x;
      finish();
    }
  });
}

TEST_F(BtreePurge, RefusesATreeWithEntriesUnderTheEmptinessCheck) {
  run_in_smthread([&] {
    build(false, 80);
    const std::vector<uint32_t> pages = store_pages(stid);
    const std::vector<string> entries = walk(root);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    EXPECT_EQ(btree_m::purge(root, true, true).err_num(), eNDXNOTEMPTY);
    EXPECT_EQ(store_pages(stid), pages);
    EXPECT_EQ(walk(root), entries);
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    finish();
  });
}

TEST_F(BtreePurge, WithoutATransactionNothingIsFreed) {
  run_in_smthread([&] {
    build(false, 80);
    const std::vector<uint32_t> pages = store_pages(stid);
    EXPECT_EQ(btree_m::purge(root, false, true).err_num(), eNOTRANS);
    EXPECT_EQ(store_pages(stid), pages);
    finish();
  });
}

// A purge that fails after freeing pages takes the frees back: here
// another transaction holds a lock on the store's last page, so freeing
// that page is refused after every other page has been freed.
TEST_F(BtreePurge, AFailedPurgeLeavesTheTreeAsItWas) {
  S::lm = new lock_m(64);
  run_in_smthread([&] {
    build(false, 80);
    xct_t::attach_to_me(setup);
    ASSERT_FALSE(setup->commit().is_error());
    const std::vector<uint32_t> pages = store_pages(stid);
    const std::vector<string> entries = walk(root);
    ASSERT_NE(pages.back(), root.page);

    xct_t* holder = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(S::lm->lock(lockid_t(lpid_t(stid, pages.back())), SH).is_error());
    xct_t::detach_from_me(holder);

    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const uint32_t freed = vol_env::stats().page_dealloc_cnt;
    w_rc_t rc = btree_m::purge(root, false, true);
    ASSERT_TRUE(rc.is_error());
    // Every page but the root and the locked one was freed, then given back.
    EXPECT_EQ(vol_env::stats().page_dealloc_cnt - freed, pages.size() - 2);
    EXPECT_EQ(store_pages(stid), pages);
    EXPECT_EQ(walk(root), entries);
    EXPECT_TRUE(lookup(key(79)));
    EXPECT_EQ(store_flags(stid), S::st_regular);
    EXPECT_EQ(world.pool.pinned(), 0);
    ASSERT_FALSE(x->commit().is_error());
    xct_t::attach_to_me(holder);
    ASSERT_FALSE(holder->commit().is_error());
    delete x;
    delete holder;
    delete setup;
  });
  delete S::lm;
  S::lm = nullptr;
}

// The purge record's undo purges again: an abort after a purge frees the
// pages built since as a bulk load builds them (allocations the rollback
// skips) and leaves the root an empty leaf.
TEST_F(BtreePurge, AbortAfterAPurgeFreesWhatWasBuiltSince) {
  run_in_smthread([&] {
    build(true, 0);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(btree_m::purge(root, true, true).is_error());
    for (int i = 0; i < 3; ++i) {
      const lsn_t anchor = x->anchor(true);
      btree_p page;
      ASSERT_FALSE(btree_impl::_alloc_page(root, 1, root, page, 0, false, true,
                                           btree_m::bulk_loaded_store_type)
                       .is_error());
      page.unfix();
      x->compensate(anchor, false);
    }
    for (int i = 0; i < 80; ++i) ASSERT_FALSE(insert(key(i)).is_error());
    ASSERT_GE(root_level(), 2);
    ASSERT_GT(store_pages(stid).size(), 5u);
    w_rc_t rc = x->abort();
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(store_pages(stid), std::vector<uint32_t>{root.page});
    expect_empty_root(root, true);
    EXPECT_EQ(world.pool.pinned(), 0);
    delete x;
    finish();
  });
}

// The purge record as read back from the log: redo on the root as it was
// before the purge gives an empty leaf (dropping the entries and the split
// mark) and marks the store bulk loaded.
TEST_F(BtreePurge, RecordFromTheLogRedoesThePurgeOnTheRoot) {
  run_in_smthread([&] {
    build(true, 80);
    auto before = std::make_unique<page_s>();
    {
      btree_p r;
      ASSERT_FALSE(r.fix(root, LATCH_EX).is_error());
      ASSERT_GE(r.level(), 2);
      ASSERT_FALSE(r.set_smo().is_error());
      *before = r.persistent_part();
      ASSERT_FALSE(r.clr_smo().is_error());
    }
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(btree_m::purge(root, false, false).is_error());
    EXPECT_EQ(store_flags(stid), S::st_regular);  // not forward processing
    x->flush_logbuf();
    auto rec = std::make_unique<logrec_t>();
    bool seen = false;
    for (lsn_t at = x->last_lsn(); !seen && at != lsn_t::null;) {
      logrec_t* r = nullptr;
      lsn_t here = at;
      ASSERT_FALSE(S::log->fetch(here, r, nullptr).is_error());
      seen = r->type() == logrec_t::t_btree_purge;
      if (seen) *rec = *r;
      at = r->prev();
      S::log->release();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(rec->pid(), root);

    // As in restart, the page changes of the redo are not logged.
    btree_p img(before.get(), S::st_regular);
    ASSERT_GT(img.nrecs(), 0);
    {
      xct_log_switch_t off(xct_t::OFF);
      rec->redo(&img);
    }
    EXPECT_EQ(img.level(), 1);
    EXPECT_EQ(img.nrecs(), 0);
    EXPECT_EQ(img.pid0(), 0u);
    EXPECT_EQ(img.root_shpid(), root.page);
    EXPECT_EQ(img.flags(), btree_p::t_compressed);
    // The store's flags follow their own records, not the root page's.
    EXPECT_EQ(store_flags(stid), S::st_regular);
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    finish();
  });
}

}  // namespace btree_xct_tests
}  // namespace
