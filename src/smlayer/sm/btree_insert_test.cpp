// Tests of B+-tree insertion on a mounted volume with the stand-in pool,
// transaction and log of vol_test_env: duplicates, leaf splits with their
// dividers, growing the root, and a randomized run checked against
// std::multimap through every entry and a walk of the leaf chain.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "btree_impl.h"
#include "io.h"
#include "smthread.h"
#include "vol_test_env.h"

namespace {

using std::string;
using S = smlevel_0;

// Copies the vector's bytes into a string that is sized beforehand, so keys and elements with any
// byte values compare by length and content.
string str(const cvec_t& v) {
  string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

// Each test starts on a new volume with a root that is an empty leaf. Inserts go straight to
// btree_impl::_insert without concurrency control, so a refusal comes from the tree and not from a
// lock.
class BtreeInsert : public ::testing::Test {
 public:
  void SetUp() override {
    world.make_volume("v", 256 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1));
    W_COERCE(io_m::alloc_pages(stid, lpid_t(), 1, &root));
    btree_p p;
    W_COERCE(p.fix(root, LATCH_EX, page_p::t_virgin, S::st_regular));
    // The root starts at level 1, the leaf level, with no first child. A derived fixture must have
    // chosen compressed by now, since the flag goes into the page header here.
    W_COERCE(p.set_hdr(root.page, 1, 0, compressed ? btree_p::t_compressed : 0));
  }
  w_rc_t ins(const string& k, const string& e, bool unique = false, int split = 50) {
    cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
    return btree_impl::_insert(root, unique, S::t_cc_none, kv, ev, split);
  }
  // Every (key, element) along the leaf chain, from the leftmost leaf.
  std::vector<std::pair<string, string>> leaf_walk() {
    std::vector<std::pair<string, string>> out;
    btree_p p;
    W_COERCE(p.fix(root, LATCH_SH));
    // Following pid0 at each level leads to the leftmost leaf. The child's id is copied out before
    // p is fixed again and stops describing the parent.
    while (p.is_node()) {
      const lpid_t c(root.stid(), p.pid0());
      W_COERCE(p.fix(c, LATCH_SH));
    }
    for (;;) {
      // A leaf still marked for a structure change would mean that an insert returned before
      // finishing its split.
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
    // The found flag alone is not enough: the cursor must also stand on exactly this pair, which
    // matters when a key has several elements.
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
  // Refused inserts must release their pages too, so the count is taken after both eDUPLICATE
  // cases.
  EXPECT_EQ(world.pool.pinned(), 0);
}

// Two entries of about 3000 bytes fit an 8192-byte page and the third does not, so "banana" forces
// exactly one split, and with it the root grows.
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
  // "apple" and "apricot" share "ap" and differ at the third byte, so "apr" is the shortest prefix
  // of the right key that sorts after the left one. The keys already differ, so no element bytes
  // are needed.
  EXPECT_EQ(str(d.key()), "apr");
  EXPECT_EQ(d.elen(), 0);
  btree_p left;
  ASSERT_FALSE(left.fix(lpid_t(root.stid(), r.pid0()), LATCH_SH).is_error());
  EXPECT_EQ(str(btrec_t(left, 0).key()), "apple");
  // The root keeps its page id when it grows: the old entries move to children, which still name
  // the same root page.
  EXPECT_EQ(left.root_shpid(), root.page);
  r.unfix();
  left.unfix();
  const auto all = leaf_walk();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].first, "banana");
  for (const auto& [k, e] : all) EXPECT_TRUE(lookup(k, e)) << k;
}

// With equal keys the divider has to carry the whole key plus enough of the element to separate
// the halves. The elements differ in their first byte, so one byte is enough.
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
void random_run(BtreeInsert& t, unsigned seed, int n, int min_level) {
  std::mt19937 rng(seed);
  std::multimap<string, string> model;
  for (int i = 0; i < n; ++i) {
    // Long shared prefixes make long dividers, so interior pages split too.
    string k = string(rng() % 2 ? 600 : 3, 'k') + std::to_string(rng() % 400);
    k += string(rng() % 30, 'p');
    string e = "e" + std::to_string(rng() % 7) + string(rng() % 120, 'v');
    bool dup = false;
    auto range = model.equal_range(k);
    // The model is asked before the insert, because a multimap would accept the same pair twice
    // where the tree must refuse it.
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
  // The multimap keeps equal keys in insertion order, while the tree orders them by element as
  // well, so the pairs are sorted before the comparison.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(t.leaf_walk(), want);
  btree_p r;
  W_COERCE(r.fix(t.root, LATCH_SH));
  EXPECT_GE(r.level(), min_level);  // leaf (and interior) splits happened
  r.unfix();
  // Lookups sample entries 0, 37, 74 and so on. They descend through the dividers, which the leaf
  // walk does not use beyond pid0.
  for (size_t i = 0; i < want.size(); i += 37) {
    EXPECT_TRUE(t.lookup(want[i].first, want[i].second)) << want[i].first;
  }
  EXPECT_EQ(t.world.pool.pinned(), 0);
}

TEST_F(BtreeInsert, RandomInsertsMatchAMultimap) { random_run(*this, 7, 3000, 3); }

class BtreeInsertCompressed : public BtreeInsert {
 public:
  // Set in the constructor because gtest calls SetUp after construction, and SetUp writes the flag
  // into the root.
  BtreeInsertCompressed() { compressed = true; }
};

// Compressed interior pages hold the long dividers in far fewer bytes.
TEST_F(BtreeInsertCompressed, RandomInsertsMatchAMultimap) { random_run(*this, 11, 3000, 2); }

}  // namespace
