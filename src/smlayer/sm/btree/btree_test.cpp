// Tests of the B+-tree manager and its range scans on a mounted volume with
// the stand-in pool, transaction and log of vol_test_env: creation and
// emptiness, size limits, typed keys, lookups (lookup_prev across a
// suffix-truncated divider), remove_key, scans forward and backward with
// inclusive and exclusive ends, re-positioning after a change, statistics,
// and a randomized run against std::multimap.

#include "btree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_impl.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"

namespace {
namespace btree_tests {

using std::string;
using S = smlevel_0;

// A single byte-string component: such keys are stored as the caller gives them, so the tests can
// compare a cursor's key with the plain string that went in.
const key_type_s str_kc[] = {{'b', 1, 4000}};

cvec_t& cv(const string& s) {
  // The vectors are static and used in rotation, so one expression can hold several results at
  // once, as a scan with two bounds does. The seventeenth call takes the first vector again, so a
  // reference must not be kept across many calls.
  static cvec_t pool[16];
  static int next = 0;
  cvec_t& v = pool[next++ % 16];
  v.set(s.data(), s.size());
  return v;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own volume and an
// empty tree at root, and none depends on entries another one left.
class BtreeManager : public ::testing::Test {
 public:
  void SetUp() override {
    world.make_volume("v", 256 * 8, vid_t(kVol), lvid_t(3, 4));
    // The store must come first: it fills stid, from which the tree is created, and the create in
    // turn fills root.
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1));
    W_COERCE(btree_m::create(stpgid_t(stid), root, false));
  }
  // An entry is its key and element together, so with the default unique = false one key may be
  // entered several times with different elements.
  w_rc_t ins(const string& k, const string& e, bool unique = false) {
    return btree_m::insert(root, 1, str_kc, unique, S::t_cc_none, cv(k), cv(e));
  }
  // Keys a scan delivers, as "key/elem".
  std::vector<string> scan(const cvec_t& b1, const cvec_t& el, S::cmp_t c1, S::cmp_t c2,
                           const cvec_t& b2, S::concurrency_t cc = S::t_cc_none) {
    std::vector<string> out;
    bt_cursor_t cur;
    w_rc_t rc = btree_m::fetch_init(cur, root, 1, str_kc, false, cc, b1, el, c1, c2, b2);
    // A fatal ASSERT cannot stand here, since it returns no value and this function must return a
    // vector.
    EXPECT_FALSE(rc.is_error()) << rc;
    // The limit turns a scan that never reaches its end into a failed comparison instead of a
    // hanging test.
    for (int i = 0; i < 100000; ++i) {
      W_COERCE(btree_m::fetch(cur));
      // The end is checked before the key and element are read, as a cursor past its last entry
      // has neither.
      if (cur.eof() || !cur.key()) break;
      // Key and element are copied into a string of their own because the next fetch refills the
      // cursor.
      out.push_back(string(cur.key(), cur.klen()) + "/" + string(cur.elem(), cur.elen()));
    }
    return out;
  }

  static constexpr uint16_t kVol = 9;
  vol_testing::vol_world world;
  stid_t stid;
  lpid_t root;
};

TEST_F(BtreeManager, CreateIsEmptyAndStatistics) {
  bool empty = false;
  ASSERT_FALSE(btree_m::is_empty(root, empty).is_error());
  EXPECT_TRUE(empty);
  btree_stats_t st;
  ASSERT_FALSE(btree_m::get_du_statistics(root, st, true).is_error());
  // The root of a new tree is itself a leaf, so there is one leaf page, no interior page and one
  // level.
  EXPECT_EQ(st.leaf_pg_cnt, 1u);
  EXPECT_EQ(st.int_pg_cnt, 0u);
  EXPECT_EQ(st.level_cnt, 1u);
  EXPECT_EQ(st.leaf_pg.hdr_bs, 84u);
  ASSERT_FALSE(ins("k", "e").is_error());
  ASSERT_FALSE(btree_m::is_empty(root, empty).is_error());
  EXPECT_FALSE(empty);
  // This takes the last entry from the root. An emptied root is never unlinked, so the tree must
  // remain usable and report itself empty.
  ASSERT_FALSE(btree_m::remove(root, 1, str_kc, false, S::t_cc_none, cv("k"), cv("e")).is_error());
  ASSERT_FALSE(btree_m::is_empty(root, empty).is_error());
  EXPECT_TRUE(empty);
  // A tree of several levels: all pages counted, whole extents.
  for (int i = 0; i < 300; ++i)
    ASSERT_FALSE(ins("key" + std::to_string(i), string(100, 'e')).is_error());
  btree_stats_t big;
  ASSERT_FALSE(btree_m::get_du_statistics(root, big, true).is_error());
  // The elements alone take 300 * 100 = 30000 bytes, which spreads the entries over several
  // leaves, with the root as the one interior page above them.
  EXPECT_EQ(big.level_cnt, 2u);
  EXPECT_GT(big.leaf_pg_cnt, 3u);
  EXPECT_EQ(big.int_pg_cnt, 1u);
  EXPECT_EQ(big.leaf_pg.entry_cnt, 300u);
}

TEST_F(BtreeManager, SizeLimitsAndConcurrencyLevels) {
  EXPECT_EQ(btree_m::max_entry_size(), 4038);
  const string key(2000, 'k');
  // Key and element count together: 2000 + 2038 = 4038 is exactly the limit, and the next insert,
  // one key byte longer, is refused at 4039.
  EXPECT_FALSE(ins(key, string(2038, 'e')).is_error());
  EXPECT_EQ(ins(key + "x", string(2038, 'e')).err_num(), eRECWONTFIT);
  // Two maximal entries in one tree, then a third: splits succeed.
  EXPECT_FALSE(ins(string(2000, 'a'), string(2038, 'e')).is_error());
  EXPECT_FALSE(ins(string(2000, 'z'), string(2038, 'e')).is_error());
  // Three entries also show that the refused insert left nothing behind.
  EXPECT_EQ(scan(cvec_t::neg_inf, cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf).size(), 3u);
  for (S::concurrency_t cc :
       {S::t_cc_bad, S::t_cc_record, S::t_cc_page, S::t_cc_vol, S::t_cc_append}) {
    EXPECT_EQ(btree_m::insert(root, 1, str_kc, false, cc, cv("a"), cv("b")).err_num(), eBADCCLEVEL);
  }
}

TEST_F(BtreeManager, TypedKeysScanInNumericOrder) {
  // A key is the 4-byte integer followed by the 8-byte double, 12 bytes in all, ordered by the
  // integer first and by the double among equal integers.
  const key_type_s kc[] = {{'i', 0, 4}, {'f', 0, 8}};
  struct K {
    int32_t i;
    double f;
  };
  // The values are those a plain byte comparison would misplace: negative numbers in both
  // components, and two zeros that compare equal as doubles yet must be two different keys of a
  // unique tree.
  const K keys[] = {{1, -0.5}, {-1, 2.0}, {0, 0.0}, {-1, -3.0}, {0, -0.0}};
  for (const K& k : keys) {
    // The double starts at offset 4, which is not aligned for it, so the components are moved with
    // memcpy and not through a cast pointer.
    alignas(8) char b[12];
    std::memcpy(b, &k.i, 4);
    std::memcpy(b + 4, &k.f, 8);
    cvec_t key(b, 12);
    ASSERT_FALSE(btree_m::insert(root, 2, kc, true, S::t_cc_none, key, cv("e")).is_error());
  }
  bt_cursor_t cur;
  ASSERT_FALSE(btree_m::fetch_init(cur, root, 2, kc, true, S::t_cc_none, cvec_t::neg_inf,
                                   cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf)
                   .is_error());
  std::vector<std::pair<int32_t, double>> got;
  for (;;) {
    ASSERT_FALSE(btree_m::fetch(cur).is_error());
    if (!cur.key()) break;
    K k;
    // The cursor hands the key back in the caller's format, not in the converted one the tree
    // orders by, so the bytes can be read as numbers again.
    std::memcpy(&k.i, cur.key(), 4);
    std::memcpy(&k.f, cur.key() + 4, 8);
    got.emplace_back(k.i, k.f);
  }
  // This must be fatal: the checks below index five elements.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], std::make_pair(-1, -3.0));
  EXPECT_EQ(got[1], std::make_pair(-1, 2.0));
  // The sign bit is tested because -0.0 == 0.0 holds and a comparison of values could not tell the
  // two entries apart.
  EXPECT_TRUE(got[2].first == 0 && std::signbit(got[2].second));  // -0.0 below +0.0
  EXPECT_TRUE(got[3].first == 0 && !std::signbit(got[3].second));
  EXPECT_EQ(got[4], std::make_pair(1, -0.5));
  // One key as both bounds, given as one vector or as two: converted for
  // both, it finds its own entry and no other.
  for (const K& k : keys) {
    alignas(8) char b[12];
    std::memcpy(b, &k.i, 4);
    std::memcpy(b + 4, &k.f, 8);
    // Two vectors with equal bytes but different addresses. fetch_init compares the addresses of
    // its bounds: passing key twice takes the path that converts one value once, passing again
    // converts each bound by itself.
    const cvec_t key(b, 12), again(b, 12);
    for (const cvec_t* second : {&key, &again}) {
      bt_cursor_t one;
      ASSERT_FALSE(btree_m::fetch_init(one, root, 2, kc, true, S::t_cc_none, key, cvec_t::neg_inf,
                                       S::eq, S::eq, *second)
                       .is_error());
      int n = 0;
      for (;;) {
        ASSERT_FALSE(btree_m::fetch(one).is_error());
        if (!one.key()) break;
        ASSERT_EQ(one.klen(), 12);
        EXPECT_EQ(std::memcmp(one.key(), b, 12), 0) << k.i << " " << k.f;
        ++n;
      }
      EXPECT_EQ(n, 1) << k.i << " " << k.f << (second == &key ? " one vector" : " two");
    }
  }
  // A key shorter than its components is refused.
  int32_t x = 5;
  // Four bytes fill the integer and leave nothing for the double.
  cvec_t shortk(&x, 4);
  EXPECT_EQ(btree_m::insert(root, 2, kc, true, S::t_cc_none, shortk, cv("e")).err_num(), eBADKEY);
}

TEST_F(BtreeManager, ScanEnds) {
  for (const char* k : {"a", "b", "c", "d"}) ASSERT_FALSE(ins(k, "1").is_error());
  // A second entry under one key shows whether a bound takes in or leaves out all entries of that
  // key.
  ASSERT_FALSE(ins("a", "2").is_error());
  using V = std::vector<string>;
  EXPECT_EQ(scan(cv("a"), cvec_t::neg_inf, S::ge, S::le, cv("b")), (V{"a/1", "a/2", "b/1"}));
  // The element says where among the entries of the first bound's key the scan starts. With gt,
  // pos_inf starts behind a/2, so both entries of a are passed over; the ge scan above uses
  // neg_inf to start before a/1.
  EXPECT_EQ(scan(cv("a"), cvec_t::pos_inf, S::gt, S::lt, cv("c")), (V{"b/1"}));
  // A first condition of le or lt makes the scan run backward, from the upper bound down, and
  // equal keys then come with their elements in descending order too.
  EXPECT_EQ(scan(cv("c"), cvec_t::pos_inf, S::le, S::ge, cv("a")), (V{"c/1", "b/1", "a/2", "a/1"}));
  EXPECT_EQ(scan(cv("c"), cvec_t::neg_inf, S::lt, S::gt, cv("a")), (V{"b/1"}));
  EXPECT_EQ(scan(cv("b"), cvec_t::neg_inf, S::eq, S::eq, cv("b")), (V{"b/1"}));
  // Both bounds fall between the stored keys b and c, so the scan must end at once and not deliver
  // c.
  EXPECT_EQ(scan(cv("bb"), cvec_t::neg_inf, S::ge, S::le, cv("bz")), V{});
  EXPECT_EQ(scan(cvec_t::neg_inf, cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf).size(), 5u);
  bt_cursor_t bad;
  // This concurrency level locks the value of one key for the whole scan, so fetch_init accepts it
  // only when both conditions are eq; the le on the second bound is enough for the refusal.
  EXPECT_EQ(btree_m::fetch_init(bad, root, 1, str_kc, false, S::t_cc_modkvl, cv("5"),
                                cvec_t::neg_inf, S::eq, S::le, cv("9"))
                .err_num(),
            eBADSCAN);
}

TEST_F(BtreeManager, ScanOfAnEmptyTreeStaysAtItsEnd) {
  bt_cursor_t cur;
  ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, false, S::t_cc_none, cvec_t::neg_inf,
                                   cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf)
                   .is_error());
  // The first fetch returns early because the opening lookup found no key; the later ones go on to
  // try a step. Both ways must leave the cursor at its end without an error.
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(btree_m::fetch(cur).is_error());
    EXPECT_TRUE(cur.eof());
  }
}

TEST_F(BtreeManager, ScanRepositionsAfterAChange) {
  for (const char* k : {"a", "c", "e"}) ASSERT_FALSE(ins(k, "1").is_error());
  bt_cursor_t cur;
  ASSERT_FALSE(btree_m::fetch_init(cur, root, 1, str_kc, false, S::t_cc_none, cvec_t::neg_inf,
                                   cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf)
                   .is_error());
  ASSERT_FALSE(btree_m::fetch(cur).is_error());
  ASSERT_EQ(string(cur.key(), cur.klen()), "a");
  ASSERT_FALSE(ins("b", "1").is_error());  // the leaf changes under the cursor
  ASSERT_FALSE(btree_m::fetch(cur).is_error());
  // The insert gave the leaf a new version, so the step has to find a/1 again and go on from
  // there. An entry taken from a copy of the old leaf would be c, and b would be lost.
  EXPECT_EQ(string(cur.key(), cur.klen()), "b");
  ASSERT_FALSE(btree_m::fetch(cur).is_error());
  EXPECT_EQ(string(cur.key(), cur.klen()), "c");
}

TEST_F(BtreeManager, LookupAndRemoveKey) {
  for (const char* e : {"1", "2", "3"}) ASSERT_FALSE(ins("dup", e).is_error());
  ASSERT_FALSE(ins("one", "x").is_error());
  char buf[8];
  // The length goes in as the size of the buffer and comes out as the length of the element, so it
  // is set again before the next lookup.
  uint32_t len = sizeof buf;
  bool found = false;
  ASSERT_FALSE(
      btree_m::lookup(root, 1, str_kc, false, S::t_cc_none, cv("dup"), buf, len, found).is_error());
  EXPECT_TRUE(found);
  // Of several entries under the key, the lookup returns the one with the lowest element.
  EXPECT_EQ(string(buf, len), "1");
  len = sizeof buf;
  // A stored key that merely begins with the key asked for is no match.
  ASSERT_FALSE(
      btree_m::lookup(root, 1, str_kc, false, S::t_cc_none, cv("du"), buf, len, found).is_error());
  EXPECT_FALSE(found);
  int n = 0;
  ASSERT_FALSE(btree_m::remove_key(root, 1, str_kc, false, S::t_cc_none, cv("dup"), n).is_error());
  EXPECT_EQ(n, 3);
  EXPECT_EQ(btree_m::remove_key(root, 1, str_kc, false, S::t_cc_none, cv("dup"), n).err_num(),
            fcNOTFOUND);
  // The count is set to zero even when the call fails, so the 3 from the call before does not
  // remain.
  EXPECT_EQ(n, 0);
  // The unique flag belongs to the call: this entry went in through ins with unique false and is
  // removed with it true.
  ASSERT_FALSE(btree_m::remove_key(root, 1, str_kc, true, S::t_cc_none, cv("one"), n).is_error());
  EXPECT_EQ(n, 1);
}

// A lookup hands back the whole element of the entry found, from trees of
// several levels with and without prefix compression; a buffer one byte
// short is refused and an empty element comes back empty.
TEST_F(BtreeManager, LookupCopiesTheWholeElementOfPlainAndCompressedTrees) {
  auto key = [](int i) {
    char k[32];
    // Zero padding keeps the keys in numeric order, and the long common beginning gives prefix
    // compression something to shorten.
    std::snprintf(k, sizeof k, "customer-%05d", i);
    return string(k);
  };
  // Lengths vary from none to a few hundred bytes, contents by key.
  auto elem = [](int i) {
    // 37 and 301 have no common factor, so the 400 keys cover every length from 0 to 300: key 0
    // has an empty element, key 1 has 37 bytes, key 9 has 333 % 301 = 32.
    string e(static_cast<size_t>((i * 37) % 301), '\0');
    for (size_t j = 0; j < e.size(); ++j) e[j] = static_cast<char>('a' + (i + j) % 26);
    return e;
  };
  constexpr int kKeys = 400;
  for (bool compressed : {false, true}) {
    stid_t s;
    lpid_t r;
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, s, 0, 1));
    // Store 3 is kept for one-page trees, which do not split.
    if (s.store == 3) W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, s, 0, 1));
    W_COERCE(btree_m::create(stpgid_t(s), r, compressed));
    for (int i = 0; i < kKeys; ++i) {
      const w_rc_t rc = btree_m::insert(r, 1, str_kc, true, S::t_cc_none, cv(key(i)), cv(elem(i)));
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    btree_stats_t st;
    ASSERT_FALSE(btree_m::get_du_statistics(r, st, true).is_error());
    // Without a second level the lookups would read the root alone and never descend through
    // dividers.
    ASSERT_GE(st.level_cnt, 2u) << compressed;
    for (int i = 0; i < kKeys; ++i) {
      const string want = elem(i);
      // The buffer is larger than the longest element, 300 bytes, so the length that comes back
      // must be the element's and not the buffer's.
      string buf(400, '?');
      uint32_t len = static_cast<uint32_t>(buf.size());
      bool found = false;
      ASSERT_FALSE(
          btree_m::lookup(r, 1, str_kc, true, S::t_cc_none, cv(key(i)), buf.data(), len, found)
              .is_error());
      ASSERT_TRUE(found) << compressed << " " << i;
      ASSERT_EQ(string(buf.data(), len), want) << compressed << " " << i;
      // An empty element has no buffer one byte shorter: size() - 1 would wrap around to a huge
      // length.
      if (want.empty()) continue;
      len = static_cast<uint32_t>(want.size() - 1);
      EXPECT_EQ(
          btree_m::lookup(r, 1, str_kc, true, S::t_cc_none, cv(key(i)), buf.data(), len, found)
              .err_num(),
          eRECWONTFIT)
          << compressed << " " << i;
    }
  }
}

// A divider is the shortest prefix of its right leaf's first key; a bound
// between the divider and that key descends to the right leaf, yet the
// entry at or before it is the left leaf's last.
TEST_F(BtreeManager, LookupPrevAcrossASuffixTruncatedDivider) {
  // With elements this large the three entries do not fit on one page, which forces a split with
  // very few keys.
  const string big(3000, 'e');
  ASSERT_FALSE(ins("apple", big).is_error());
  ASSERT_FALSE(ins("apricot", big).is_error());
  ASSERT_FALSE(ins("banana", big).is_error());
  {
    // The block ends the page handle's life before the lookups below fix the root themselves.
    btree_p r;
    ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
    ASSERT_EQ(r.level(), 2);
    btrec_t d(r, 0);
    string dk(d.klen(), '\0');
    d.key().copy_to(dk.data(), dk.size());
    // "apple" and "apricot" share "ap" and differ in the third letter, so "apr" is the shortest
    // prefix that still sorts above "apple".
    ASSERT_EQ(dk, "apr");
  }
  // "aprb" sorts above the divider "apr" but below "apricot", so the descent reaches a leaf with
  // no entry at or before it and the answer, "apple", lies one leaf to the left. "b" is answered
  // within the right leaf, and "a" sorts before every entry.
  struct Case {
    string key;
    bool found;
    string prev;
  } cases[] = {{"aprb", true, "apple"}, {"apr", true, "apple"},  {"apricot", true, "apricot"},
               {"b", true, "apricot"},  {"zzz", true, "banana"}, {"a", false, ""},
               {"apple", true, "apple"}};
  for (const Case& c : cases) {
    char buf[16];
    uint32_t len = sizeof buf;
    // Preset to the opposite of what is expected, so a call that does not set it fails the check.
    bool found = !c.found;
    ASSERT_FALSE(
        btree_m::lookup_prev(root, 1, str_kc, false, S::t_cc_none, cv(c.key), found, buf, len)
            .is_error());
    EXPECT_EQ(found, c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(string(buf, len), c.prev) << c.key;
    }
  }
  // A backward scan opened in the same gap must also cross to the left leaf, where "apple" is the
  // one entry left to deliver.
  EXPECT_EQ(scan(cv("aprb"), cvec_t::pos_inf, S::le, S::ge, cvec_t::neg_inf).size(), 1u);
}

// Random inserts and removes through the manager, checked against a
// multimap with full scans both ways and random ranges.
TEST_F(BtreeManager, RandomChangesAndScansMatchAMultimap) {
  // The fixed seed repeats the same sequence of changes on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(3);
  std::multimap<string, string> model;
  auto key = [&] { return w_testing::numbered("k", rng() % 500) + string(rng() % 40, 'q'); };
  for (int step = 0; step < 4000; ++step) {
    // About one step in three removes an entry, so the tree keeps growing while leaves also lose
    // entries.
    if (!model.empty() && rng() % 3 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_FALSE(
          btree_m::remove(root, 1, str_kc, false, S::t_cc_none, cv(it->first), cv(it->second))
              .is_error());
      model.erase(it);
    } else {
      const string k = key(), e = w_testing::numbered("e", rng() % 5) + string(rng() % 200, 'v');
      bool dup = false;
      // The multimap would accept an equal pair, but the tree refuses one even when it is not
      // unique, so the model is searched first to know which result to expect.
      for (auto [a, b] = model.equal_range(k); a != b; ++a) dup |= a->second == e;
      w_rc_t rc = ins(k, e);
      ASSERT_EQ(rc.is_error() ? rc.err_num() : 0, dup ? eDUPLICATE : 0u);
      if (!dup) model.emplace(k, e);
    }
  }
  // The multimap keeps entries of equal keys in the order of their insertion, while the tree
  // orders them by element; sorting the pairs gives the tree's order.
  std::vector<std::pair<string, string>> sorted(model.begin(), model.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<string> all;
  for (auto& [k, e] : sorted) all.push_back(k + "/" + e);
  EXPECT_EQ(scan(cvec_t::neg_inf, cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf), all);
  std::vector<string> back(all.rbegin(), all.rend());
  EXPECT_EQ(scan(cvec_t::pos_inf, cvec_t::pos_inf, S::le, S::ge, cvec_t::neg_inf), back);
  for (int r = 0; r < 30; ++r) {
    string lo = key(), hi = key();
    if (hi < lo) std::swap(lo, hi);
    std::vector<string> want;
    for (auto& [k, e] : sorted) {
      // ge and lt take in the lower bound and leave out the upper, so equal bounds give an empty
      // range.
      if (k >= lo && k < hi) want.push_back(k + "/" + e);
    }
    EXPECT_EQ(scan(cv(lo), cvec_t::neg_inf, S::ge, S::lt, cv(hi)), want) << lo << ".." << hi;
    std::vector<string> want_back;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
      // The backward scan has its open end at the other side: entries of hi belong to the result,
      // which is why it starts at pos_inf among them, and entries of lo do not.
      if (it->first > lo && it->first <= hi) want_back.push_back(it->first + "/" + it->second);
    }
    EXPECT_EQ(scan(cv(hi), cvec_t::pos_inf, S::le, S::gt, cv(lo)), want_back) << hi << ".." << lo;
  }
  // After all changes and scans no page may still be fixed; a path that kept one would show here.
  EXPECT_EQ(world.pool.pinned(), 0);
}

TEST_F(BtreeManager, OnePageTreesCopyAndPrint) {
  // A tree rooted in a given page, formatted anew.
  lpid_t page;
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 1, &page).is_error());
  lpid_t small;
  // Given a page instead of a store, create makes that very page the root.
  ASSERT_FALSE(btree_m::create(stpgid_t(page), small, true).is_error());
  EXPECT_EQ(small, page);
  for (const char* k : {"x1", "x2"}) {
    ASSERT_FALSE(btree_m::insert(small, 1, str_kc, true, S::t_cc_none, cv(k), cv("v")).is_error());
  }
  // Its entries copied into an empty root of a store of its own.
  ASSERT_FALSE(btree_m::copy_1_page_tree(small, root).is_error());
  // The source tree was created compressed and the target was not, yet the copied entries must
  // read back with their full keys.
  EXPECT_EQ(scan(cvec_t::neg_inf, cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf),
            (std::vector<string>{"x1/v", "x2/v"}));
  testing::internal::CaptureStdout();
  ASSERT_FALSE(btree_m::print(root, sortorder::kt_b, false).is_error());
  const string out = testing::internal::GetCapturedStdout();
  // The copy stayed on one page: a leaf at level 1 with no neighbours and both entries.
  EXPECT_NE(out.find("\t\t\t\t   LEVEL 1, page " + std::to_string(root.page) +
                     ", prev 0, next 0, nrec 2\n"),
            string::npos)
      << out;
  EXPECT_NE(out.find("<key = "), string::npos);
}

}  // namespace btree_tests
}  // namespace
