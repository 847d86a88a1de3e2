// B+-tree indexes on a whole running storage manager under interleaved
// transactions: indexes without key locks rolled back after another
// transaction changed the same entry (at once and by restart), temporary
// indexes whose pages change without their LSNs moving, read by scans and
// lookups across those changes, and emptied leaves an unlink that failed
// left in the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "btree/btree.h"
#include "btree/btree_p.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "nbox.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {
namespace smindex_interleave_tests {

using S = smlevel_0;
using sm_testing::sm_env;
using std::string;

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

string str_of(const cvec_t& v) {
  string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

string key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "k%04d", i);
  return b;
}

// The (key, element) pairs a scan of index from c1 b1 to c2 b2 delivers, in
// order, with changes made by change(step) after the step-th entry.
using pairs_t = std::vector<std::pair<string, string>>;
template <typename Change>
pairs_t scan_pairs(const stid_t& index, S::concurrency_t cc, S::cmp_t c1, const cvec_t& b1,
                   S::cmp_t c2, const cvec_t& b2, Change change) {
  pairs_t out;
  scan_index_i scan(index, c1, b1, c2, b2, false, cc);
  for (int step = 0;; ++step) {
    bool eof = false;
    w_rc_t rc = scan.next(eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) break;
    char kb[200], eb[4000];
    vec_t kv(kb, sizeof kb), ev(eb, sizeof eb);
    uint32_t kl = 0, el = 0;
    EXPECT_FALSE(scan.curr(&kv, kl, &ev, el).is_error());
    out.emplace_back(string(kb, kl), string(eb, el));
    change(step);
  }
  return out;
}

// Every element under key in index, in element order.
std::vector<string> elements(const stid_t& index, const string& k) {
  std::vector<string> out;
  for (auto& [pk, pe] :
       scan_pairs(index, S::t_cc_none, S::eq, bytes(k), S::eq, bytes(k), [](int) {})) {
    out.push_back(pe);
  }
  return out;
}

// The keys a full scan delivers, in order (see scan_pairs).
template <typename Change>
std::vector<string> scan_keys(const stid_t& index, S::concurrency_t cc, Change change) {
  std::vector<string> out;
  for (auto& [pk, pe] :
       scan_pairs(index, cc, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, change)) {
    out.push_back(pk);
  }
  return out;
}

class SmIndexInterleave : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    env.run([&] { SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10)); });
  }
  stid_t make_index(os_m::ndx_t kind, S::concurrency_t cc) {
    stid_t s;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_index(env.vid, kind, smlevel_3::t_regular, "b*100", cc, s));
      SM_EXPECT_OK(os_m::commit_xct());
    });
    return s;
  }
  // A temporary index (offered by logical id only); its pages are never
  // logged. Returns its store.
  stid_t make_temporary(os_m::ndx_t kind, S::concurrency_t cc) {
    stid_t s;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      serial_t serial;
      SM_EXPECT_OK(
          os_m::create_index(env.lvid, kind, smlevel_3::t_temporary, "b*100", cc, 1000, serial));
      lid_t lid(env.lvid, serial);
      stpgid_t id;
      SM_EXPECT_OK(smlevel_4::lid->lookup(lid, id));
      EXPECT_TRUE(id.is_stid());
      s = id.stid;
      SM_EXPECT_OK(os_m::commit_xct());
    });
    return s;
  }
  sm_env env;
};

// Without key locks another transaction may change the entry a transaction
// changed before it rolls back. Undo that finds the tree as it wanted is
// done; one the tree refuses is in the error log; neither stops the process.
TEST_F(SmIndexInterleave, NoKeyLocksRollbackAfterAnotherTransactionChangedTheEntry) {
  struct Case {
    const char* name;
    os_m::ndx_t kind;
    bool first_inserts;        // else the first removes a committed entry
    const char* other_el;      // the second's element for the key; null: it removes
    std::vector<string> left;  // the key's elements at the end
    bool refused;              // the first's undo is refused and logged
  } cases[] = {
      {"insert, other removes", os_m::t_btree, true, nullptr, {}, false},
      {"unique insert, other removes", os_m::t_uni_btree, true, nullptr, {}, false},
      {"remove, other puts it back", os_m::t_btree, false, "e1", {"e1"}, false},
      {"unique remove, other puts it back", os_m::t_uni_btree, false, "e1", {"e1"}, false},
      {"unique remove, other takes the key", os_m::t_uni_btree, false, "e2", {"e2"}, true},
      {"remove, other adds a pair", os_m::t_btree, false, "e2", {"e1", "e2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stid_t index = make_index(c.kind, S::t_cc_none);
    const size_t log_before = env.errlog_text().size();
    env.run([&] {
      if (!c.first_inserts) {
        SM_EXPECT_OK(os_m::begin_xct());
        SM_EXPECT_OK(os_m::create_assoc(index, bytes("k"), bytes("e1")));
        SM_EXPECT_OK(os_m::commit_xct());
      }
      SM_EXPECT_OK(os_m::begin_xct());
      if (c.first_inserts) {
        SM_EXPECT_OK(os_m::create_assoc(index, bytes("k"), bytes("e1")));
      } else {
        SM_EXPECT_OK(os_m::destroy_assoc(index, bytes("k"), bytes("e1")));
      }
      xct_t* first = xct_t::me();
      xct_t::detach_from_me(first);
      SM_EXPECT_OK(os_m::begin_xct());
      if (c.other_el) {
        SM_EXPECT_OK(os_m::create_assoc(index, bytes("k"), bytes(c.other_el)));
      } else {
        SM_EXPECT_OK(os_m::destroy_assoc(index, bytes("k"), bytes("e1")));
      }
      SM_EXPECT_OK(os_m::commit_xct());
      xct_t::attach_to_me(first);
      SM_EXPECT_OK(os_m::abort_xct());
      SM_EXPECT_OK(os_m::begin_xct());
      EXPECT_EQ(elements(index, "k"), c.left);
      SM_EXPECT_OK(os_m::commit_xct());
    });
    const string log = env.errlog_text().substr(log_before);
    EXPECT_EQ(log.find("could not be undone") != string::npos, c.refused) << log;
  }
}

// An R-tree takes no entry locks either: the same two interleavings.
TEST_F(SmIndexInterleave, RtreeRollbackAfterAnotherTransactionChangedTheEntry) {
  const int32_t c[4] = {1, 2, 3, 4};
  const nbox_t box(reinterpret_cast<const char*>(c), sizeof c);
  for (const bool first_inserts : {true, false}) {
    SCOPED_TRACE(first_inserts ? "insert, other removes" : "remove, other puts it back");
    env.run([&] {
      stid_t index;
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_md_index(env.vid, os_m::t_rtree, smlevel_3::t_regular, index, 2));
      if (!first_inserts) SM_EXPECT_OK(os_m::create_md_assoc(index, box, bytes("e")));
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::begin_xct());
      if (first_inserts) {
        SM_EXPECT_OK(os_m::create_md_assoc(index, box, bytes("e")));
      } else {
        SM_EXPECT_OK(os_m::destroy_md_assoc(index, box, bytes("e")));
      }
      xct_t* first = xct_t::me();
      xct_t::detach_from_me(first);
      SM_EXPECT_OK(os_m::begin_xct());
      if (first_inserts) {
        SM_EXPECT_OK(os_m::destroy_md_assoc(index, box, bytes("e")));
      } else {
        SM_EXPECT_OK(os_m::create_md_assoc(index, box, bytes("e")));
      }
      SM_EXPECT_OK(os_m::commit_xct());
      xct_t::attach_to_me(first);
      SM_EXPECT_OK(os_m::abort_xct());
      SM_EXPECT_OK(os_m::begin_xct());
      char buf[8];
      uint32_t len = sizeof buf;
      bool found = false;
      SM_EXPECT_OK(os_m::find_md_assoc(index, box, buf, len, found));
      EXPECT_EQ(found, !first_inserts);
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
}

// Restart undoes a transaction a crash cut off after another committed a
// change of the same entry: it comes up, every time, with the committed
// state.
TEST_F(SmIndexInterleave, NoKeyLocksRestartUndoesACutOffTransactionOverAChangedEntry) {
  const stid_t index = make_index(os_m::t_uni_btree, S::t_cc_none);
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::create_assoc(index, bytes("gone"), bytes("e1")));
    SM_EXPECT_OK(os_m::commit_xct());
    // Cut off: inserts "k" and removes "gone" ...
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::create_assoc(index, bytes("k"), bytes("e1")));
    SM_EXPECT_OK(os_m::destroy_assoc(index, bytes("gone"), bytes("e1")));
    xct_t* cut = xct_t::me();
    xct_t::detach_from_me(cut);
    // ... while another removes "k" and puts "gone" back, and commits.
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::destroy_assoc(index, bytes("k"), bytes("e1")));
    SM_EXPECT_OK(os_m::create_assoc(index, bytes("gone"), bytes("e1")));
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::sync_log());
  });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    env.crash_and_remount();
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      EXPECT_TRUE(elements(index, "k").empty());
      EXPECT_EQ(elements(index, "gone"), std::vector<string>{"e1"});
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
}

// A scan without key locks steps across changes made between two steps,
// on a temporary index (its LSNs never move) as on a logged one: each entry
// once, in order, none left out; the entry after a removed current one
// included.
TEST_F(SmIndexInterleave, ScanWithoutKeyLocksStepsAcrossChanges) {
  struct Case {
    const char* name;
    int at;  // the step after which the change is made
    std::vector<string> (*added)();
    std::vector<string> removed;
  } cases[] = {
      {"insert behind", 50, [] { return std::vector<string>{key(48) + "a"}; }, {}},
      {"remove behind", 50, [] { return std::vector<string>{}; }, {key(48)}},
      {"remove the current", 50, [] { return std::vector<string>{}; }, {key(50)}},
      {"splits",
       100,
       [] {
         std::vector<string> v;
         for (int i = 0; i < 200; ++i) v.push_back(key(i) + "b");
         return v;
       },
       {}},
  };
  for (const bool temporary : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(string(c.name) + (temporary ? ", temporary" : ", logged"));
      const stid_t index = temporary ? make_temporary(os_m::t_btree, S::t_cc_none)
                                     : make_index(os_m::t_btree, S::t_cc_none);
      const string el(100, 'e');
      env.run([&] {
        SM_EXPECT_OK(os_m::begin_xct());
        std::vector<string> all;
        for (int i = 0; i < 200; ++i) {
          all.push_back(key(i));
          SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(el)));
        }
        const std::vector<string> added = c.added();
        const std::vector<string> got = scan_keys(index, S::t_cc_none, [&](int step) {
          if (step != c.at) return;
          for (const string& k : added)
            SM_EXPECT_OK(os_m::create_assoc(index, bytes(k), bytes(el)));
          for (const string& k : c.removed) {
            SM_EXPECT_OK(os_m::destroy_assoc(index, bytes(k), bytes(el)));
          }
        });
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "an entry twice";
        // Every entry that was there from start to end is delivered; of the
        // others, only those the change made.
        for (const string& k : all) {
          EXPECT_TRUE(std::binary_search(got.begin(), got.end(), k)) << k << " left out";
        }
        for (const string& k : got) {
          const bool known = std::binary_search(all.begin(), all.end(), k) ||
                             std::find(added.begin(), added.end(), k) != added.end();
          EXPECT_TRUE(known) << k;
        }
        SM_EXPECT_OK(os_m::commit_xct());
      });
    }
}

// A scan without key locks reads ahead from its copy of the leaf while no
// page changes: it descends the tree once, not again at every entry.
TEST_F(SmIndexInterleave, ScanOfAnUnchangedIndexDescendsOnce) {
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary" : "logged");
    const stid_t index = temporary ? make_temporary(os_m::t_btree, S::t_cc_none)
                                   : make_index(os_m::t_btree, S::t_cc_none);
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      std::vector<string> all;
      for (int i = 0; i < 300; ++i) {
        all.push_back(key(i));
        SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(string(100, 'e'))));
      }
      const smthread_stats_t& st = smthread_t::running_stats();
      const uint32_t before = st.bt_traverse_cnt;
      EXPECT_EQ(scan_keys(index, S::t_cc_none, [](int) {}), all);
      EXPECT_LE(st.bt_traverse_cnt - before, 2u);
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
}

// A lookup that waits for the key lock of its entry finds the entry again
// when the holder moved it meanwhile by splitting its leaf, though the
// temporary index's LSNs did not move.
TEST_F(SmIndexInterleave, TemporaryIndexLookupWaitingForALockFindsItsEntryAfterASplit) {
  const stid_t index = make_temporary(os_m::t_uni_btree, S::t_cc_kvl);
  const string wanted = key(30) + "x";
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i < 40; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes("el-" + key(i))));
    }
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::create_assoc(index, bytes(wanted), bytes("el-" + wanted)));
    string read;
    fn_smthread reader([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      char buf[200];
      uint32_t len = sizeof buf;
      bool found = false;
      SM_EXPECT_OK(os_m::find_assoc(index, bytes(wanted), buf, len, found));
      read = found ? string(buf, len) : "<none>";
      SM_EXPECT_OK(os_m::commit_xct());
    });
    W_COERCE(reader.fork());
    while (!reader.is_waiting()) sthread_t::yield();
    // Entries before it, long enough to split its leaf more than once.
    for (int i = 0; i < 30; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i) + "a"), bytes(string(300, 'a'))));
    }
    SM_EXPECT_OK(os_m::commit_xct());
    W_COERCE(reader.wait());
    EXPECT_EQ(read, "el-" + wanted);
  });
}

// An insert that meets a leaf in the middle of a split waits for the tree
// latch; the split moved the upper entries to a new right sibling
// meanwhile, though on a temporary index no LSN moved. The insert must not
// put its key, which now belongs to the sibling, into the leaf it waited
// at: found again, the key is where a lookup looks for it.
TEST_F(SmIndexInterleave, TemporaryIndexInsertWaitingOutASplitPutsItsKeyWhereItBelongs) {
  const stid_t index = make_temporary(os_m::t_btree, S::t_cc_none);
  // Keys that differ only after 90 bytes make long dividers, which fill
  // interior pages quickly: three levels.
  auto long_key = [](int i) { return string(90, 'k') + key(i); };
  const string el(1000, 'e');
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i < 600; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(index, bytes(long_key(i)), bytes(el)));
    }
    sdesc_t* sd = nullptr;
    SM_EXPECT_OK(smlevel_3::dir->access(stpgid_t(index), sd, IS));
    const lpid_t root = sd->root();
    // The middle leaf under the middle child of the root, and its keys.
    auto middle_child = [&](const btree_p& p) {
      return lpid_t(root.stid(), p.nrecs() == 0 ? p.pid0() : p.child(p.nrecs() / 2));
    };
    btree_p p;
    SM_EXPECT_OK(p.fix(root, LATCH_SH));
    ASSERT_GE(p.level(), 3);
    while (p.level() > 2) SM_EXPECT_OK(p.fix(middle_child(p), LATCH_SH));
    const lpid_t leaf_pid = middle_child(p);
    SM_EXPECT_OK(p.fix(leaf_pid, LATCH_SH));
    ASSERT_TRUE(p.is_leaf());
    ASSERT_GE(p.nrecs(), 2);
    const string first = str_of(btrec_t(p, 0).key());
    const string last = str_of(btrec_t(p, p.nrecs() - 1).key());
    // Fills the leaf further, so that the big entry below splits it.
    for (int n = 0; p.usable_space() > 1500; ++n) {
      p.unfix();
      SM_EXPECT_OK(os_m::create_assoc(index, bytes(first + "f" + std::to_string(n)), bytes(el)));
      SM_EXPECT_OK(p.fix(leaf_pid, LATCH_SH));
      ASSERT_EQ(str_of(btrec_t(p, p.nrecs() - 1).key()), last) << "the leaf split";
    }
    SM_EXPECT_OK(os_m::commit_xct());

    // Held here, the leaf stops the splitting insert and then the late
    // one in their descents, in that order, each holding the parent.
    const string splitting = first + "a";
    const string late = last + "z";
    auto insert = [&](const string& k, const string& e) {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_assoc(index, bytes(k), bytes(e)));
      SM_EXPECT_OK(os_m::commit_xct());
    };
    fn_smthread a([&] { insert(splitting, string(2000, 's')); });
    fn_smthread b([&] { insert(late, "late"); });
    const bfcb_t* frame = bf_m::get_cb(p._pp_ptr());
    ASSERT_NE(frame, nullptr);
    // Threads switch only where they wait or yield: each insert runs until
    // it waits for the leaf, or for a transfer on the way there.
    auto yield_for = [](std::chrono::milliseconds ms, auto done) {
      const auto end = std::chrono::steady_clock::now() + ms;
      while (!done() && std::chrono::steady_clock::now() < end) sthread_t::yield(true);
    };
    W_COERCE(a.fork());
    yield_for(std::chrono::seconds(20), [&] { return frame->latch.is_hot(); });
    ASSERT_TRUE(frame->latch.is_hot()) << "the splitting insert never reached the leaf";
    W_COERCE(b.fork());
    yield_for(std::chrono::milliseconds(300), [] { return false; });
    p.unfix();
    W_COERCE(a.wait());
    W_COERCE(b.wait());

    SM_EXPECT_OK(os_m::begin_xct());
    char buf[100];
    uint32_t len = sizeof buf;
    bool found = false;
    SM_EXPECT_OK(os_m::find_assoc(index, bytes(late), buf, len, found));
    EXPECT_TRUE(found) << "the late key is not where a lookup looks";
    if (found) {
      EXPECT_EQ(string(buf, len), "late");
    }
    const std::vector<string> keys = scan_keys(index, S::t_cc_none, [](int) {});
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(std::find(keys.begin(), keys.end(), late), keys.end());
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// An unlink that fails is rolled back and leaves its emptied leaf in the
// chain; the removal that emptied it stands and succeeds. Scans pass over
// the leaf; an insert before it locks the key after it (not the end of the
// index), so a range read there keeps its phantom out; a key-locked remove
// of the entry before it ends.
TEST_F(SmIndexInterleave, EmptiedLeafAFailedUnlinkLeftIsPassedOver) {
  const stid_t index = make_index(os_m::t_uni_btree, S::t_cc_kvl);
  const string el(500, 'e');
  std::vector<string> left;  // the keys after the removals
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i < 100; ++i) SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(el)));
    SM_EXPECT_OK(os_m::commit_xct());
    // Some leaf lies wholly in 30..69: the first to empty keeps its place.
    SM_EXPECT_OK(os_m::begin_xct());
    static bool unlink_failed;
    unlink_failed = false;
    fail_point::on_error = [](const char* name) {
      // The first unlink fails as if the disk were full.
      if (std::string_view(name) != "btree_unlink") return w_rc_t();
      fail_point::on_error = nullptr;
      unlink_failed = true;
      return RC(eOUTOFSPACE);
    };
    for (int i = 30; i < 70; ++i)
      SM_EXPECT_OK(os_m::destroy_assoc(index, bytes(key(i)), bytes(el)));
    fail_point::on_error = nullptr;
    EXPECT_TRUE(unlink_failed);
    SM_EXPECT_OK(os_m::commit_xct());
    for (int i = 0; i < 100; ++i) {
      if (i < 30 || i >= 70) left.push_back(key(i));
    }

    // Scans, forward at both levels.
    for (S::concurrency_t cc : {S::t_cc_none, S::t_cc_kvl}) {
      SM_EXPECT_OK(os_m::begin_xct());
      EXPECT_EQ(scan_keys(index, cc, [](int) {}), left) << cc;
      SM_EXPECT_OK(os_m::commit_xct());
    }

    // A reader holds key(70), the first key after the emptied leaf; an
    // insert just before that leaf must lock key(70) and is refused.
    SM_EXPECT_OK(os_m::begin_xct());
    {
      char buf[600];
      uint32_t len = sizeof buf;
      bool found = false;
      SM_EXPECT_OK(os_m::find_assoc(index, bytes(key(70)), buf, len, found));
      EXPECT_TRUE(found);
    }
    xct_t* reader = xct_t::me();
    xct_t::detach_from_me(reader);
    SM_EXPECT_OK(os_m::begin_xct(WAIT_IMMEDIATE));
    const w_rc_t phantom = os_m::create_assoc(index, bytes(key(29) + "a"), bytes("p"));
    EXPECT_TRUE(phantom.is_error()) << "a phantom past the reader's key";
    SM_EXPECT_OK(os_m::abort_xct());
    xct_t::attach_to_me(reader);
    SM_EXPECT_OK(os_m::commit_xct());

    // The entry before the emptied leaf is removed under key locks.
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::destroy_assoc(index, bytes(key(29)), bytes(el)));
    SM_EXPECT_OK(os_m::commit_xct());
    left.erase(std::find(left.begin(), left.end(), key(29)));
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(scan_keys(index, S::t_cc_kvl, [](int) {}), left);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// Several threads change one index at once, each its own keys, in
// transactions committed or aborted at random, reading their own keys back
// as they go; at the end the index holds exactly the committed entries.
// Temporary indexes and indexes without key locks as well as logged,
// key-locked ones.
TEST_F(SmIndexInterleave, RandomTransactionsOfSeveralThreadsMatchTheirModels) {
  struct Kind {
    const char* name;
    bool temporary;
    S::concurrency_t cc;
  } kinds[] = {{"logged, key locks", false, S::t_cc_kvl},
               {"temporary, key locks", true, S::t_cc_kvl},
               {"logged, no key locks", false, S::t_cc_none},
               {"temporary, no key locks", true, S::t_cc_none}};
  constexpr int kThreads = 4;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const stid_t index = kind.temporary ? make_temporary(os_m::t_btree, kind.cc)
                                        : make_index(os_m::t_btree, kind.cc);
    // Each thread's committed entries: key to element.
    std::map<string, string> committed[kThreads];
    auto body = [&](int t) {
      std::mt19937 rng(101 + t);
      auto mine = [&](int i) { return key(i) + "-" + std::to_string(t); };
      for (int x = 0; x < 25; ++x) {
        std::map<string, string> work = committed[t];
        SM_EXPECT_OK(os_m::begin_xct(timeout_in_ms(5000)));
        bool doomed = false;  // a deadlock victim: its work is rolled back
        for (int op = 0; op < 20 && !doomed; ++op) {
          const string k = mine(static_cast<int>(rng() % 150));
          w_rc_t rc;
          auto it = work.find(k);
          if (it != work.end() && rng() % 2 == 0) {
            rc = os_m::destroy_assoc(index, bytes(k), bytes(it->second));
            if (!rc.is_error()) work.erase(it);
          } else if (it == work.end()) {
            const string e = string(1 + rng() % 200, static_cast<char>('a' + rng() % 26));
            rc = os_m::create_assoc(index, bytes(k), bytes(e));
            if (!rc.is_error()) work[k] = e;
          } else {
            char buf[300];
            uint32_t len = sizeof buf;
            bool found = false;
            rc = os_m::find_assoc(index, bytes(k), buf, len, found);
            if (!rc.is_error()) {
              EXPECT_TRUE(found) << k;
              if (found) {
                EXPECT_EQ(string(buf, len), it->second) << k;
              }
            }
          }
          if (rc.is_error()) {
            EXPECT_TRUE(rc.err_num() == eDEADLOCK || rc.err_num() == eLOCKTIMEOUT) << rc;
            doomed = true;
          }
          sthread_t::yield();
        }
        if (doomed || rng() % 3 == 0) {
          SM_EXPECT_OK(os_m::abort_xct());
          // Nothing of a temporary index is logged: its changes stay.
          if (kind.temporary) committed[t] = work;
        } else {
          SM_EXPECT_OK(os_m::commit_xct());
          committed[t] = work;
        }
      }
    };
    env.run([&] {
      std::vector<std::unique_ptr<fn_smthread>> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<fn_smthread>([&body, t] { body(t); }));
      }
      for (auto& th : threads) W_COERCE(th->fork());
      for (auto& th : threads) W_COERCE(th->wait());
      std::vector<string> want;
      for (const auto& m : committed) {
        for (const auto& [k, e] : m) want.push_back(k);
      }
      std::sort(want.begin(), want.end());
      SM_EXPECT_OK(os_m::begin_xct());
      EXPECT_EQ(scan_keys(index, kind.cc, [](int) {}), want);
      for (const auto& m : committed) {
        for (const auto& [k, e] : m) EXPECT_EQ(elements(index, k), std::vector<string>{e}) << k;
      }
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
}

}  // namespace smindex_interleave_tests
}  // namespace
