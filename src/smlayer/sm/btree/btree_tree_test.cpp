// Tests of B+-tree insertion and removal on a mounted volume with the
// stand-in pool, transaction and log of vol_test_env: duplicates, leaf
// splits with their dividers, growing the root, the delete mark, unlinking
// emptied leaves, shrinking the root, a leaf left empty by a failed unlink,
// and randomized runs checked against std::multimap through every entry and
// a walk of the leaf chain.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/smthread.h"
#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"

namespace {
namespace btree_tree_tests {

using std::string;
using S = smlevel_0;

string str(const cvec_t& v) {
  string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

class BtreeInsert : public ::testing::Test {
 public:
  void SetUp() override {
    world.make_volume("v", 256 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1));
    W_COERCE(io_m::alloc_pages(stid, lpid_t(), 1, &root));
    btree_p p;
    W_COERCE(p.fix(root, LATCH_EX, page_p::t_virgin, S::st_regular));
    W_COERCE(p.set_hdr(root.page, 1, 0, compressed ? btree_p::t_compressed : 0));
  }
  w_rc_t ins(const string& k, const string& e, bool unique = false, int split = 50) {
    cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
    return btree_impl::_insert(root, unique, S::t_cc_none, kv, ev, split);
  }
  w_rc_t rm(const string& k, const string& e, bool unique = false) {
    cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
    return btree_impl::_remove(root, unique, S::t_cc_none, kv, ev);
  }
  btree_p fixed(uint32_t page) {
    btree_p p;
    W_COERCE(p.fix(lpid_t(root.stid(), page), LATCH_SH));
    return p;
  }
  // Every (key, element) along the leaf chain, from the leftmost leaf.
  std::vector<std::pair<string, string>> leaf_walk() {
    std::vector<std::pair<string, string>> out;
    btree_p p;
    W_COERCE(p.fix(root, LATCH_SH));
    while (p.is_node()) {
      const lpid_t c(root.stid(), p.pid0());
      W_COERCE(p.fix(c, LATCH_SH));
    }
    for (;;) {
      EXPECT_FALSE(p.is_smo());
      for (int i = 0; i < p.nrecs(); ++i) {
        btrec_t r(p, i);
        out.emplace_back(str(r.key()), str(r.elem()));
      }
      if (!p.next()) break;
      const lpid_t n(root.stid(), p.next());
      const uint32_t me = p.pid().page;
      W_COERCE(p.fix(n, LATCH_SH));
      EXPECT_EQ(p.prev(), me);
    }
    return out;
  }
  bool lookup(const string& k, const string& e) {
    bt_cursor_t cur;
    static const key_type_s kc[] = {{'b', 1, 4000}};
    cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
    W_COERCE(cur.set_up(root, 1, kc, false, S::t_cc_none, S::le, cvec_t::pos_inf));
    W_COERCE(cur.set_up_part_2(S::ge, kv));
    bool found = false;
    uint32_t len = 0;
    W_COERCE(btree_impl::_lookup(root, false, S::t_cc_none, kv, ev, found, &cur, nullptr, len));
    return found && !cur.eof() && string(cur.key(), cur.klen()) == k &&
           string(cur.elem(), cur.elen()) == e;
  }

  static constexpr uint16_t kVol = 8;
  bool compressed = false;
  vol_testing::vol_world world;
  stid_t stid;
  lpid_t root;
};

TEST_F(BtreeInsert, Duplicates) {
  ASSERT_FALSE(ins("k", "1", true).is_error());
  EXPECT_EQ(ins("k", "2", true).err_num(), eDUPLICATE);
  ASSERT_FALSE(ins("n", "1").is_error());
  ASSERT_FALSE(ins("n", "2").is_error());
  EXPECT_EQ(ins("n", "2").err_num(), eDUPLICATE);
  EXPECT_EQ(leaf_walk().size(), 3u);
  EXPECT_EQ(world.pool.pinned(), 0);
}

TEST_F(BtreeInsert, FirstSplitGrowsTheRootWithAShortDivider) {
  smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t grows = st.bt_grows, splits = st.bt_splits;
  const string big(3000, 'e');
  ASSERT_FALSE(ins("apple", big).is_error());
  ASSERT_FALSE(ins("apricot", big).is_error());
  ASSERT_FALSE(ins("banana", big).is_error());
  EXPECT_EQ(st.bt_grows, grows + 1);
  EXPECT_EQ(st.bt_splits, splits + 1);
  btree_p r;
  ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
  EXPECT_EQ(r.level(), 2);
  ASSERT_EQ(r.nrecs(), 1);
  btrec_t d(r, 0);
  EXPECT_EQ(str(d.key()), "apr");
  EXPECT_EQ(d.elen(), 0);
  btree_p left;
  ASSERT_FALSE(left.fix(lpid_t(root.stid(), r.pid0()), LATCH_SH).is_error());
  EXPECT_EQ(str(btrec_t(left, 0).key()), "apple");
  EXPECT_EQ(left.root_shpid(), root.page);
  r.unfix();
  left.unfix();
  const auto all = leaf_walk();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].first, "banana");
  for (const auto& [k, e] : all) EXPECT_TRUE(lookup(k, e)) << k;
}

TEST_F(BtreeInsert, EqualKeysDivideByTheElement) {
  const string big(3000, 'x');
  ASSERT_FALSE(ins("same", "a" + big).is_error());
  ASSERT_FALSE(ins("same", "b" + big).is_error());
  ASSERT_FALSE(ins("same", "c" + big).is_error());
  btree_p r;
  ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
  ASSERT_EQ(r.level(), 2);
  btrec_t d(r, 0);
  EXPECT_EQ(str(d.key()), "same");
  EXPECT_EQ(d.elen(), 1);  // the right element's first distinguishing byte
}

TEST_F(BtreeInsert, OversizeEntryInAOneEntryLeaf) {
  ASSERT_FALSE(ins("a", string(4000, 'a')).is_error());
  EXPECT_EQ(ins("b", string(5000, 'b')).err_num(), e1PAGESTORELIMIT);
}

// Random keys of several lengths (sharing prefixes) in random order, non
// unique: the tree must hold exactly the multimap's pairs, in order.
void random_run(BtreeInsert& t, unsigned seed, int n, int min_level, bool removes = false) {
  std::mt19937 rng(seed);
  std::multimap<string, string> model;
  for (int i = 0; i < n; ++i) {
    if (removes && !model.empty() && rng() % 3 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      w_rc_t rrc = t.rm(it->first, it->second);
      ASSERT_FALSE(rrc.is_error()) << it->first << " " << rrc;
      EXPECT_EQ(t.rm(it->first, it->second).err_num(), fcNOTFOUND);
      model.erase(it);
      continue;
    }
    // Long shared prefixes make long dividers, so interior pages split too.
    string k = string(rng() % 2 ? 600 : 3, 'k') + std::to_string(rng() % 400);
    k += string(rng() % 30, 'p');
    string e = w_testing::numbered("e", rng() % 7) + string(rng() % 120, 'v');
    bool dup = false;
    auto range = model.equal_range(k);
    for (auto it = range.first; it != range.second; ++it) dup |= it->second == e;
    w_rc_t rc = t.ins(k, e);
    if (dup) {
      ASSERT_EQ(rc.err_num(), eDUPLICATE);
    } else {
      ASSERT_FALSE(rc.is_error()) << rc;
      model.emplace(k, e);
    }
  }
  std::vector<std::pair<string, string>> want(model.begin(), model.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(t.leaf_walk(), want);
  btree_p r;
  W_COERCE(r.fix(t.root, LATCH_SH));
  EXPECT_GE(r.level(), min_level);  // leaf (and interior) splits happened
  r.unfix();
  for (size_t i = 0; i < want.size(); i += 37) {
    EXPECT_TRUE(t.lookup(want[i].first, want[i].second)) << want[i].first;
  }
  EXPECT_EQ(t.world.pool.pinned(), 0);
}

TEST_F(BtreeInsert, RandomInsertsMatchAMultimap) { random_run(*this, 7, 3000, 3); }

class BtreeInsertCompressed : public BtreeInsert {
 public:
  BtreeInsertCompressed() { compressed = true; }
};

TEST_F(BtreeInsert, RandomInsertsAndRemovesMatchAMultimap) { random_run(*this, 5, 4000, 2, true); }

// Compressed interior pages hold the long dividers in far fewer bytes.
TEST_F(BtreeInsertCompressed, RandomInsertsMatchAMultimap) { random_run(*this, 11, 3000, 2); }

TEST_F(BtreeInsertCompressed, RandomInsertsAndRemovesMatchAMultimap) {
  random_run(*this, 13, 4000, 2, true);
}

TEST_F(BtreeInsert, RemovalsAndTheDeleteMark) {
  EXPECT_EQ(rm("none", "").err_num(), fcNOTFOUND);
  for (const char* k : {"a", "b", "c"}) ASSERT_FALSE(ins(k, "e").is_error());
  // An inner entry goes without the tree latch; the delete mark it would
  // leave needs an active transaction, which these stand-ins do not have.
  ASSERT_FALSE(rm("b", "e").is_error());
  EXPECT_FALSE(fixed(root.page).is_delete());
  ASSERT_FALSE(ins("b", "e").is_error());
  ASSERT_FALSE(rm("a", "e").is_error());  // first entry: under the tree latch
  EXPECT_FALSE(fixed(root.page).is_delete());
  ASSERT_FALSE(rm("c", "e").is_error());
  ASSERT_FALSE(rm("b", "e").is_error());  // the only entry of the root leaf
  btree_p r = fixed(root.page);
  EXPECT_TRUE(r.is_leaf());
  EXPECT_EQ(r.nrecs(), 0);
}

TEST_F(BtreeInsert, EmptiedLeavesAreUnlinkedAndTheRootShrinks) {
  smthread_stats_t& st = smthread_t::running_stats();
  const string big(3000, 'e');
  ASSERT_FALSE(ins("apple", big).is_error());
  ASSERT_FALSE(ins("apricot", big).is_error());
  ASSERT_FALSE(ins("banana", big).is_error());
  const uint32_t cuts = st.bt_cuts, shrinks = st.bt_shrinks;
  uint32_t left_page, right_page;
  {
    btree_p r = fixed(root.page);
    ASSERT_EQ(r.level(), 2);
    left_page = r.pid0();
    right_page = r.child(0);
  }
  ASSERT_FALSE(rm("apple", big).is_error());  // the left leaf empties
  EXPECT_EQ(st.bt_cuts, cuts + 1);
  {
    btree_p r = fixed(root.page);
    EXPECT_EQ(r.level(), 2);
    EXPECT_EQ(r.nrecs(), 0);
    EXPECT_EQ(r.pid0(), right_page);
    EXPECT_EQ(fixed(right_page).prev(), 0u);
  }
  EXPECT_EQ(world.xct.starting("free_pages_in_ext").size(), 1u);
  (void)left_page;
  ASSERT_FALSE(rm("apricot", big).is_error());
  ASSERT_FALSE(rm("banana", big).is_error());
  EXPECT_EQ(st.bt_shrinks, shrinks + 1);
  btree_p r = fixed(root.page);
  EXPECT_TRUE(r.is_leaf());
  EXPECT_EQ(r.pid0(), 0u);
  EXPECT_EQ(r.nrecs(), 0);
  r.unfix();
  EXPECT_TRUE(leaf_walk().empty());
  EXPECT_EQ(world.pool.pinned(), 0);
}

// An unlink that fails is rolled back to its anchor, leaving the emptied
// leaf in the chain and in its parent without a modification flag. Later
// operations pass over it.
TEST_F(BtreeInsert, ALeafLeftEmptyByAFailedUnlinkIsPassedOver) {
  const string big(2000, 'e');
  for (const char* k : {"a1", "a2", "a3", "b1", "b2", "b3", "c1", "c2", "c3"}) {
    ASSERT_FALSE(ins(k, big).is_error());
  }
  // Empty the second leaf directly, as the rollback would leave it.
  uint32_t victim = 0;
  std::vector<string> gone;
  {
    btree_p r = fixed(root.page);
    ASSERT_EQ(r.level(), 2);
    ASSERT_GE(r.nrecs(), 2);
    victim = r.child(0);
    r.unfix();
    btree_p v;
    ASSERT_FALSE(v.fix(lpid_t(root.stid(), victim), LATCH_EX).is_error());
    while (v.nrecs() > 0) {
      gone.push_back(str(btrec_t(v, 0).key()));
      ASSERT_FALSE(v.zkeyed_p::remove(0, false).is_error());
    }
    ASSERT_FALSE(v.is_smo());
  }
  ASSERT_FALSE(gone.empty());
  // A lookup landing on it finds the next leaf's first entry.
  EXPECT_FALSE(lookup(gone[0], big));
  bt_cursor_t cur;
  static const key_type_s kc[] = {{'b', 1, 4000}};
  cvec_t kv(gone[0].data(), gone[0].size());
  ASSERT_FALSE(cur.set_up(root, 1, kc, false, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, kv).is_error());
  bool found;
  uint32_t len = 0;
  ASSERT_FALSE(
      btree_impl::_lookup(root, false, S::t_cc_none, kv, cvec_t::neg_inf, found, &cur, nullptr, len)
          .is_error());
  ASSERT_FALSE(cur.eof());
  EXPECT_GT(string(cur.key(), cur.klen()), gone.back());
  // Removing what is not there, and inserting into it, work as usual.
  EXPECT_EQ(rm(gone[0], big).err_num(), fcNOTFOUND);
  ASSERT_FALSE(ins(gone[0], big).is_error());
  EXPECT_TRUE(lookup(gone[0], big));
  ASSERT_FALSE(rm(gone[0], big).is_error());  // empties it again: now unlinked
  for (const auto& [k, e] : leaf_walk()) EXPECT_TRUE(lookup(k, e)) << k;
  EXPECT_EQ(world.pool.pinned(), 0);
}

// The logical records: redo repeats the change on the page, undo reverses
// it through the tree.
TEST_F(BtreeInsert, LogRecordsRedoAndUndo) {
  for (const char* k : {"a", "c"}) ASSERT_FALSE(ins(k, "e").is_error());
  btree_p leaf;
  ASSERT_FALSE(leaf.fix(root, LATCH_EX).is_error());
  auto before = std::make_unique<page_s>(leaf.persistent_part());
  cvec_t k("b", 1), e("x", 1);
  ASSERT_FALSE(leaf.insert(k, e, 1).is_error());
  btree_insert_log ins_rec(leaf, 1, k, e, false, false);
  leaf.unfix();
  {
    // Redo on the page as it was gives the page as it became.
    btree_p img(before.get(), S::st_regular);
    ins_rec.redo(&img);
    btrec_t r(img, 1);
    EXPECT_EQ(str(r.key()), "b");
    EXPECT_EQ(img.nrecs(), 3);
  }
  // Undo removes the entry through the tree, wherever it is now.
  EXPECT_FALSE(ins_rec.undo(nullptr).is_error());
  EXPECT_EQ(leaf_walk(), (std::vector<std::pair<string, string>>{{"a", "e"}, {"c", "e"}}));
  ASSERT_FALSE(leaf.fix(root, LATCH_EX).is_error());
  cvec_t ck("c", 1), ce("e", 1);
  btree_remove_log rm_rec(leaf, 1, ck, ce, false, false);
  leaf.unfix();
  ASSERT_FALSE(rm("c", "e").is_error());
  EXPECT_EQ(leaf_walk().size(), 1u);
  EXPECT_FALSE(rm_rec.undo(nullptr).is_error());  // the removed entry comes back
  EXPECT_EQ(leaf_walk(), (std::vector<std::pair<string, string>>{{"a", "e"}, {"c", "e"}}));
}

}  // namespace btree_tree_tests
}  // namespace
