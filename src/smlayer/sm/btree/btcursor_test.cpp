// Tests of the B+-tree cursor: bound checks and normalisation, bound tests,
// and the copy of entries with key decoding and buffer growth.

#include "btree/btcursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "btree/btree.h"

namespace {
namespace btcursor_tests {

using std::string;
using S = smlevel_0;

const lpid_t root(vid_t(1), 5, 10);
const key_type_s bytes_kc[] = {{'b', 1, 100}};

cvec_t& cv(const char* s) {
  static cvec_t pool[8];
  static int next = 0;
  cvec_t& v = pool[next++ % 8];
  v.set(s, strlen(s));
  return v;
}

TEST(BtCursor, BoundChecks) {
  struct Case {
    S::cmp_t c1;
    const char* b1;
    S::cmp_t c2;
    const char* b2;
    uint32_t err;
  } cases[] = {
      {S::eq, "x", S::eq, "y", eBADCMPOP},
      {S::ge, "b", S::le, "a", eBADCMPOP},
      {S::ge, "a", S::ge, "b", eBADCMPOP},
      {S::eq, "x", S::eq, "x", 0},
      {S::gt, "a", S::lt, "b", 0},
      {S::le, "c", S::ge, "a", 0},
      {S::lt, "a", S::gt, "c", eBADCMPOP},
      {S::bad_cmp_t, "a", S::le, "b", eBADCMPOP},
      {S::ge, "a", static_cast<S::cmp_t>(6), "b", eBADCMPOP},
  };
  for (const Case& c : cases) {
    bt_cursor_t cur;
    ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_kvl, c.c2, cv(c.b2)).is_error());
    w_rc_t rc = cur.set_up_part_2(c.c1, cv(c.b1));
    EXPECT_EQ(rc.is_error() ? rc.err_num() : 0, c.err) << c.c1 << c.b1 << c.c2 << c.b2;
  }
}

TEST(BtCursor, BackwardScanSwapsItsBounds) {
  bt_cursor_t cur;
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::ge, cv("a")).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::le, cv("c")).is_error());
  EXPECT_TRUE(cur.is_backward());
  EXPECT_EQ(cur.cond1(), S::ge);
  EXPECT_EQ(cur.cond2(), S::le);
  EXPECT_EQ(cur.bound1(), cv("a"));
  EXPECT_EQ(cur.bound2(), cv("c"));
  bt_cursor_t inf;
  ASSERT_FALSE(
      inf.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::gt, cvec_t::neg_inf).is_error());
  ASSERT_FALSE(inf.set_up_part_2(S::lt, cvec_t::pos_inf).is_error());
  EXPECT_EQ(&inf.bound1(), &cvec_t::neg_inf);
  EXPECT_EQ(&inf.bound2(), &cvec_t::pos_inf);
}

TEST(BtCursor, UnsupportedConcurrencyLevels) {
  for (S::concurrency_t cc :
       {S::t_cc_bad, S::t_cc_record, S::t_cc_page, S::t_cc_vol, S::t_cc_append}) {
    bt_cursor_t cur;
    EXPECT_EQ(cur.set_up(root, 1, bytes_kc, false, cc, S::le, cv("a")).err_num(), eBADCCLEVEL);
  }
}

TEST(BtCursor, BoundTests) {
  bt_cursor_t cur(true);
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::lt, cv("m")).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::gt, cvec_t::neg_inf).is_error());
  bool more = true;
  cvec_t empty;
  EXPECT_TRUE(cur.inbounds(empty, true, more));  // the null-key flag lets it pass
  EXPECT_TRUE(cur.inbounds(cv("a"), true, more));
  EXPECT_FALSE(cur.inbounds(cv("z"), true, more));
  EXPECT_TRUE(cur.inbounds(cv("z"), false, more));  // only the first bound
  bt_cursor_t eq;
  ASSERT_FALSE(eq.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::eq, cv("k")).is_error());
  ASSERT_FALSE(eq.set_up_part_2(S::eq, cv("k")).is_error());
  more = false;
  EXPECT_FALSE(eq.inbound(cv("a"), S::eq, eq.bound2(), more));
  EXPECT_TRUE(more);  // forward and below the bound: keep going
  more = false;
  EXPECT_FALSE(eq.inbound(cv("z"), S::eq, eq.bound2(), more));
  EXPECT_FALSE(more);
}

// An equality range of one key takes only that key; set up again as a
// range, the same cursor tests both of its bounds once more.
TEST(BtCursor, OneKeyRangeThenARangeOnTheSameCursor) {
  bt_cursor_t cur;
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::eq, cv("k")).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::eq, cv("k")).is_error());
  bool more = true;
  EXPECT_TRUE(cur.inbounds(cv("k"), true, more));
  EXPECT_FALSE(more);
  EXPECT_FALSE(cur.inbounds(cv("a"), true, more));
  EXPECT_FALSE(cur.inbounds(cv("kk"), true, more));
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cv("m")).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cv("a")).is_error());
  EXPECT_TRUE(cur.inbounds(cv("k"), true, more));
  EXPECT_FALSE(cur.inbounds(cv("z"), true, more));
  EXPECT_TRUE(cur.inbounds(cv("z"), false, more));
}

// The two equal bounds of one key are kept once, in the cursor's own copy:
// the caller's bytes may change, and a cursor set up again for another key,
// or for a range, keeps nothing of the key before.
TEST(BtCursor, OneKeyBoundsAreTheCursorsOwnAndGoWithTheNextSetUp) {
  bt_cursor_t cur;
  char first[] = "key";
  const cvec_t b2(first, 3), b1(first, 3);
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::eq, b2).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::eq, b1).is_error());
  first[0] = 'x';
  bool more = false;
  EXPECT_TRUE(cur.inbounds(cv("key"), true, more));
  EXPECT_FALSE(cur.inbounds(cv("xey"), true, more));
  EXPECT_EQ(cur.bound1(), cv("key"));
  EXPECT_EQ(cur.bound2(), cv("key"));

  // A downward range swaps the two bounds and their copies; bounds longer
  // than the cursor's own room are copied to the heap.
  string long_m(101, '-'), long_c(71, '-');
  long_m[0] = 'm';
  long_c[0] = 'c';
  const struct {
    S::cmp_t c2;
    string b2;
    S::cmp_t c1;
    string b1;
    string in, out;
    string first, second;  // the bounds as the cursor holds them
  } setups[] = {
      {S::eq, "b", S::eq, "b", "b", "key", "b", "b"},
      {S::le, "m", S::ge, "c", "key", "b", "c", "m"},
      {S::ge, "c", S::le, "m", "key", "b", "c", "m"},
      {S::eq, "", S::eq, "", "", "b", "", ""},
      {S::gt, "a", S::lt, "z", "key", "a", "a", "z"},
      {S::le, long_m, S::ge, long_c, "key", "b", long_c, long_m},
      {S::ge, long_c, S::le, "m", "key", "n", long_c, "m"},
      {S::le, "m", S::ge, long_c, "key", "c", long_c, "m"},
      {S::eq, "key", S::eq, "key", "key", "", "key", "key"},
  };
  for (const auto& s : setups) {
    ASSERT_FALSE(
        cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, s.c2, cv(s.b2.c_str())).is_error());
    ASSERT_FALSE(cur.set_up_part_2(s.c1, cv(s.b1.c_str())).is_error()) << s.b1;
    EXPECT_TRUE(cur.inbounds(cv(s.in.c_str()), true, more)) << s.b1 << " " << s.in;
    EXPECT_FALSE(cur.inbounds(cv(s.out.c_str()), true, more)) << s.b1 << " " << s.out;
    EXPECT_EQ(cur.bound1(), cv(s.first.c_str())) << s.b1;
    EXPECT_EQ(cur.bound2(), cv(s.second.c_str())) << s.b1;
  }
  // Two different equalities are no range.
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::eq, cv("a")).is_error());
  EXPECT_EQ(cur.set_up_part_2(S::eq, cv("b")).err_num(), eBADCMPOP);
}

// The one-key set-up leaves the cursor as the two-step set-up of two equal
// bounds does, whatever the cursor held before: one private copy of the key
// as both bounds, the key in range with no further step, its neighbours out.
TEST(BtCursor, OneKeySetUpMatchesTheTwoStepSetUp) {
  string long_key(101, 'k'), long_low(71, 'a');
  const struct {
    string before_low, before_high;  // a range set up first; empty: none
    string key, below, above;        // below and above: two keys out of range
  } cases[] = {
      {"", "", "k", "j", "kk"},
      {"", "", "", "b", "a"},  // nothing lies below the empty key
      {"a", "z", "key", "ke", "kez"},
      {long_low, "z", "m", "l", "ma"},
      {"a", "z", long_key, long_key.substr(0, 100), long_key + "a"},
      {long_low, long_key, long_key, "k", long_key + "k"},
  };
  for (const auto& c : cases) {
    bt_cursor_t one, two;
    for (bt_cursor_t* cur : {&one, &two}) {
      if (!c.before_high.empty()) {
        ASSERT_FALSE(
            cur->set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cv(c.before_high.c_str()))
                .is_error());
        ASSERT_FALSE(cur->set_up_part_2(S::ge, cv(c.before_low.c_str())).is_error());
      }
    }
    string bytes = c.key;
    const cvec_t key(bytes.data(), bytes.size());
    ASSERT_FALSE(one.set_up_one_key(root, 1, bytes_kc, true, S::t_cc_kvl, key, true).is_error());
    ASSERT_FALSE(two.set_up(root, 1, bytes_kc, true, S::t_cc_kvl, S::eq, key).is_error());
    ASSERT_FALSE(two.set_up_part_2(S::eq, two.bound2()).is_error());
    // The caller's bytes may change once the cursor is set up.
    for (char& ch : bytes) ch = 'x';
    for (bt_cursor_t* cur : {&one, &two}) {
      const char* what = cur == &one ? "one-key" : "two-step";
      EXPECT_EQ(cur->cond1(), S::eq) << what << " " << c.key;
      EXPECT_EQ(cur->cond2(), S::eq) << what << " " << c.key;
      EXPECT_EQ(&cur->bound1(), &cur->bound2()) << what << " " << c.key;
      EXPECT_EQ(cur->bound1(), cv(c.key.c_str())) << what << " " << c.key;
      EXPECT_FALSE(cur->is_backward()) << what;
      EXPECT_TRUE(cur->unique()) << what;
      EXPECT_EQ(cur->cc(), S::t_cc_kvl) << what;
      bool more = true;
      EXPECT_TRUE(cur->inbounds(cv(c.key.c_str()), true, more)) << what << " " << c.key;
      EXPECT_FALSE(more) << what << " " << c.key;
      EXPECT_FALSE(cur->inbounds(cv(c.below.c_str()), true, more)) << what << " " << c.key;
      EXPECT_FALSE(cur->inbounds(cv(c.above.c_str()), true, more)) << what << " " << c.key;
    }
    // The entry of the key, taken from a leaf: in a range of one key, so the
    // key hash the open computed names it.
    auto img = std::make_unique<page_s>();
    btree_p p(img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(p.format(root, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(p.insert(cv(c.key.c_str()), cv("e1"), 0).is_error());
    for (bt_cursor_t* cur : {&one, &two}) {
      const char* what = cur == &one ? "one-key" : "two-step";
      cur->set_key_hash(77);
      ASSERT_FALSE(cur->make_rec(p, 0).is_error()) << what;
      ASSERT_FALSE(cur->eof()) << what << " " << c.key;
      EXPECT_EQ(string(cur->key(), cur->klen()), c.key) << what;
      EXPECT_EQ(string(cur->elem(), cur->elen()), "e1") << what;
      uint32_t h = 0;
      EXPECT_TRUE(cur->key_hash_of_entry(h)) << what << " " << c.key;
      EXPECT_EQ(h, 77u) << what;
    }
  }
}

// An entry in the cursor's own room is handed out as a copy the caller
// owns; a larger entry afterwards gets a buffer of its own.
TEST(BtCursor, DelegatedSmallEntryIsACopyTheCallerOwns) {
  auto img = std::make_unique<page_s>();
  btree_p p(img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(p.format(root, page_p::t_btree_p, 0).is_error());
  ASSERT_FALSE(p.insert(cv("k"), cv("small"), 0).is_error());
  const string big(200, 'e');
  ASSERT_FALSE(p.insert(cv("l"), cv(big.c_str()), 1).is_error());
  bt_cursor_t cur;
  ASSERT_FALSE(
      cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cvec_t::neg_inf).is_error());
  ASSERT_FALSE(cur.make_rec(p, 0).is_error());
  char* buf = nullptr;
  int kl = 0, el = 0;
  cur.delegate(buf, kl, el);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(string(buf, kl + el), "ksmall");
  ASSERT_FALSE(cur.make_rec(p, 0).is_error());  // the cursor's room again
  EXPECT_NE(cur.key(), buf);
  EXPECT_EQ(string(buf, kl + el), "ksmall");
  delete[] buf;
  ASSERT_FALSE(cur.make_rec(p, 1).is_error());
  EXPECT_EQ(string(cur.elem(), cur.elen()), big);
  cur.delegate(buf, kl, el);
  EXPECT_EQ(string(buf, kl + el), "l" + big);
  delete[] buf;
}

// Every condition against either infinity, for keys that are bytes (an
// empty key too) and for keys that are the infinities themselves, which
// compare equal to themselves.
TEST(BtCursor, BoundTestsAtTheInfinities) {
  bt_cursor_t cur;
  ASSERT_FALSE(
      cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cvec_t::neg_inf).is_error());
  cvec_t empty;
  const struct {
    const char* name;
    const cvec_t* key;
  } keys[] = {
      {"a", &cv("a")}, {"empty", &empty}, {"-inf", &cvec_t::neg_inf}, {"+inf", &cvec_t::pos_inf}};
  const S::cmp_t conds[] = {S::eq, S::gt, S::ge, S::lt, S::le};
  // Per key, per bound (-inf, +inf): the result for eq, gt, ge, lt, le.
  const char* const expected[4][2] = {
      {"01100", "00011"},
      {"01100", "00011"},
      {"10101", "00011"},
      {"01100", "10101"},
  };
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < 2; ++b) {
      const cvec_t& bound = b == 0 ? cvec_t::neg_inf : cvec_t::pos_inf;
      std::string got;
      for (S::cmp_t c : conds) {
        bool more = false;
        got += cur.inbound(*keys[k].key, c, bound, more) ? '1' : '0';
      }
      EXPECT_EQ(got, expected[k][b])
          << keys[k].name << (b == 0 ? " against -inf" : " against +inf");
    }
  }
}

TEST(BtCursor, MakeRecDecodesAndGrowsItsBuffer) {
  auto img = std::make_unique<page_s>();
  btree_p p(img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(p.format(root, page_p::t_btree_p, 0).is_error());
  const key_type_s kc[] = {{'i', 0, 4}};
  for (int32_t v : {-7, 3, 9}) {
    alignas(4) int32_t x = v;
    cvec_t in(&x, 4);
    const cvec_t* k;
    ASSERT_FALSE(btree_m::_scramble_key(k, in, 1, kc).is_error());
    const string el = "element-" + std::to_string(v) + string(v > 0 ? v * 10 : 0, '+');
    cvec_t e(el.data(), el.size());
    bool fk, tm;
    int slot;
    p.search(*k, e, fk, tm, slot);
    ASSERT_FALSE(p.insert(*k, e, slot).is_error());
  }
  bt_cursor_t cur;
  ASSERT_FALSE(cur.set_up(root, 1, kc, false, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cvec_t::neg_inf).is_error());
  ASSERT_FALSE(cur.make_rec(p, 0).is_error());
  EXPECT_FALSE(cur.keep_going());
  int32_t got;
  ASSERT_EQ(cur.klen(), 4);
  std::memcpy(&got, cur.key(), 4);
  EXPECT_EQ(got, -7);
  EXPECT_EQ(string(cur.elem(), cur.elen()), "element--7");
  ASSERT_FALSE(cur.make_rec(p, 2).is_error());  // a larger entry: a new buffer
  std::memcpy(&got, cur.key(), 4);
  EXPECT_EQ(got, 9);
  EXPECT_EQ(string(cur.elem(), cur.elen()), "element-9" + string(90, '+'));
  EXPECT_EQ(cur.slot(), 2);
  EXPECT_EQ(cur.pid(), root);
  char* buf;
  int kl, el;
  cur.delegate(buf, kl, el);
  EXPECT_EQ(kl + el, 4 + 99);
  delete[] buf;
}

// A page stored whole is read in place, a compressed one through its
// prefixes: both must give the same entries and the same verdicts on the
// bounds, empty keys and elements included.
TEST(BtCursor, MakeRecReadsPlainAndCompressedPagesAlike) {
  const string big(300, 'x');
  const struct {
    string key, elem;
  } entries[] = {{"", "e0"}, {"ab", ""}, {"abc", "xyz"}, {"abcd", big}, {"abd", "q"}};
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    auto img = std::make_unique<page_s>();
    btree_p p(img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(p.format(root, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(p.set_hdr(root.page, 1, 0, compressed ? btree_p::t_compressed : 0).is_error());
    ASSERT_EQ(p.is_compressed(), compressed);
    for (const auto& e : entries) {
      cvec_t k(e.key.data(), e.key.size()), el(e.elem.data(), e.elem.size());
      bool fk, tm;
      int slot;
      p.search(k, el, fk, tm, slot);
      ASSERT_FALSE(p.insert(k, el, slot).is_error());
    }
    ASSERT_EQ(p.nrecs(), 5);
    // The empty key is below the lower bound and "abd" above the upper one;
    // an entry out of bounds ends the cursor, so each slot gets its own.
    for (int slot = 0; slot < 5; ++slot) {
      SCOPED_TRACE(slot);
      bt_cursor_t cur;
      ASSERT_FALSE(
          cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cv("abcd")).is_error());
      ASSERT_FALSE(cur.set_up_part_2(S::gt, cv("a")).is_error());
      ASSERT_FALSE(cur.make_rec(p, slot).is_error());
      EXPECT_FALSE(cur.keep_going());
      if (slot == 0 || slot == 4) {
        EXPECT_TRUE(cur.eof());
        EXPECT_EQ(cur.key(), nullptr);
        continue;
      }
      EXPECT_EQ(cur.slot(), slot);
      ASSERT_NE(cur.key(), nullptr);
      EXPECT_EQ(string(cur.key(), cur.klen()), entries[slot].key);
      EXPECT_EQ(string(cur.elem(), cur.elen()), entries[slot].elem);
    }
  }
}

TEST(BtCursor, MakeRecOutOfBoundsEndsTheScan) {
  auto img = std::make_unique<page_s>();
  btree_p p(img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(p.format(root, page_p::t_btree_p, 0).is_error());
  cvec_t e;
  ASSERT_FALSE(p.insert(cv("q"), e, 0).is_error());
  bt_cursor_t cur;
  ASSERT_FALSE(cur.set_up(root, 1, bytes_kc, false, S::t_cc_none, S::le, cv("m")).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cv("a")).is_error());
  ASSERT_FALSE(cur.make_rec(p, 0).is_error());
  EXPECT_TRUE(cur.eof());
  EXPECT_EQ(cur.key(), nullptr);
  EXPECT_EQ(cur.slot(), -1);
  EXPECT_FALSE(cur.keep_going());
}

}  // namespace btcursor_tests
}  // namespace
