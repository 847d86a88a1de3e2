// Tests of the R-tree page on page images in memory: control record and
// entry bytes, sorted insertion and duplicates, exact and spatial page
// searches under each operator and null-box rule, bounds, choose-subtree,
// reinsertion choice, overlap measure, the split sweep and both stacks.

#include "rtree/rtree_p.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace rtree_p_tests {

using std::string;

const lpid_t test_pid(vid_t(1), 5, 100);

nbox_t box2(int x0, int y0, int x1, int y1) {
  const int c[4] = {x0, y0, x1, y1};
  return nbox_t(2, c);
}

string raw(const page_p& p, int slot) {
  return string(reinterpret_cast<const char*>(p.tuple_addr(slot)), p.tuple_size(slot));
}

string elem_of(const rtree_p& p, int i) {
  const rtrec_t r = p.rec(i);
  return string(reinterpret_cast<const char*>(r.elem()), r.elen());
}

bool bit(const uint8_t* b, int i) { return (b[i >> 3] >> (i & 7)) & 1; }

std::vector<int> bits_of(const uint8_t* b, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i)
    if (bit(b, i)) v.push_back(i);
  return v;
}

class RtreePage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(p.format(test_pid, page_p::t_rtree_p, 0).is_error()); }
  void set_level_dim(int16_t level, int16_t dim) {
    rtctrl_t h = p.ctrl();
    h.level = level;
    h.dim = dim;
    ASSERT_FALSE(p.set_hdr(h).is_error());
  }
  w_rc_t add(const nbox_t& b, const string& e = "", uint32_t child = 0) {
    cvec_t ev(e.data(), e.size());
    return p.insert(b, ev, child);
  }
  std::unique_ptr<page_s> img = std::make_unique<page_s>();
  rtree_p p{img.get(), smlevel_0::st_regular};
};

TEST_F(RtreePage, FreshPageAndControlRecordBytes) {
  EXPECT_EQ(p.tag(), page_p::t_rtree_p);
  EXPECT_EQ(p.nslots(), 1);
  EXPECT_EQ(p.nrecs(), 0);
  EXPECT_EQ(p.level(), 1);
  EXPECT_EQ(p.dim(), 2);
  EXPECT_TRUE(p.is_leaf());
  lpid_t r;
  p.root(r);
  EXPECT_EQ(r, lpid_t());
  EXPECT_EQ(raw(p, 0), string("\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\2", 16));

  rtctrl_t h;
  h.root = lpid_t(vid_t(0x0102), 0x03040506, 0x0708090A);
  h.level = 3;
  h.dim = 4;
  ASSERT_FALSE(p.set_hdr(h).is_error());
  EXPECT_EQ(raw(p, 0), string("\1\2\0\0\3\4\5\6\7\x08\x09\x0A\0\3\0\4", 16));
  EXPECT_EQ(p.root(), 0x0708090Au);
  EXPECT_TRUE(p.is_node());
  ASSERT_FALSE(p.set_level(-2).is_error());
  ASSERT_FALSE(p.set_dim(1).is_error());
  EXPECT_EQ(raw(p, 0), string("\1\2\0\0\3\4\5\6\7\x08\x09\x0A\xFF\xFE\0\1", 16));
}

// An R-tree page read from disk whose control record or entries would send
// the entry readers past a record is refused by the read check.
TEST_F(RtreePage, DamagedControlOrEntriesAreRefusedOnRead) {
  const struct {
    const char* what;
    void (*damage)(rtree_p&);
  } cases[] = {
      {"dimension above 4", [](rtree_p& q) { w_be::store16(q.tuple_addr(0) + 14, 5); }},
      {"negative dimension", [](rtree_p& q) { w_be::store16(q.tuple_addr(0) + 14, 0xFFFF); }},
      {"key beyond the record", [](rtree_p& q) { w_be::store16(q.tuple_addr(1), 200); }},
      {"element beyond the record", [](rtree_p& q) { w_be::store16(q.tuple_addr(2) + 2, 9); }},
  };
  for (const auto& c : cases) {
    auto fresh = std::make_unique<page_s>();
    rtree_p q(fresh.get(), smlevel_0::st_regular);
    ASSERT_FALSE(q.format(test_pid, page_p::t_rtree_p, 0).is_error());
    const string e = "el";
    cvec_t ev(e.data(), e.size());
    ASSERT_FALSE(q.insert(box2(0, 0, 1, 1), ev, 0).is_error());
    ASSERT_FALSE(q.insert(box2(2, 2, 3, 3), ev, 0).is_error());
    fresh->seal();
    ASSERT_FALSE(fresh->check_read().is_error()) << c.what;
    c.damage(q);
    // Sealed after the damage: the kind's own check refuses it.
    fresh->seal();
    EXPECT_EQ(fresh->check_read().err_num(), eBADPAGE) << c.what;
  }
}

// The undo of an R-tree page's format takes its control record away and
// keeps the tag: the pool writes the page so, and restart's redo may read it
// back for a later format, so the read check takes a page with no slot at
// all. A control record cut short is still refused.
TEST_F(RtreePage, PageWhoseFormatWasUndonePassesTheReadCheck) {
  const struct {
    const char* what;
    int cut_to;  // the control record's length left; -1: the record removed
    bool passes;
  } cases[] = {
      {"control record removed", -1, true},
      {"control record of 8 bytes", 8, false},
  };
  for (const auto& c : cases) {
    auto fresh = std::make_unique<page_s>();
    rtree_p q(fresh.get(), smlevel_0::st_regular);
    ASSERT_FALSE(q.format(test_pid, page_p::t_rtree_p, 0).is_error());
    if (c.cut_to < 0) {
      ASSERT_FALSE(q.remove_compress(0, 1).is_error());
      ASSERT_EQ(q.nslots(), 0);
    } else {
      ASSERT_FALSE(q.splice(0, c.cut_to, 16 - c.cut_to, cvec_t()).is_error());
    }
    fresh->seal();
    EXPECT_EQ(fresh->check_read().err_num(), c.passes ? 0u : uint32_t{eBADPAGE}) << c.what;
  }
}

TEST_F(RtreePage, EntryRecordsAreBigEndian) {
  ASSERT_FALSE(add(box2(1, -1, 0x01020304, 5), "ab").is_error());
  ASSERT_FALSE(add(nbox_t::Null, "z").is_error());
  // The null box sorts first: an 8-byte header and the element only.
  EXPECT_EQ(raw(p, 1), string("\0\0\0\1\0\0\0\0z", 9));
  EXPECT_EQ(raw(p, 2), string("\0\x10\0\2\0\0\0\0"
                              "\0\0\0\1\xFF\xFF\xFF\xFF\1\2\3\4\0\0\0\5ab",
                              26));
  set_level_dim(2, 2);
  std::unique_ptr<page_s> img2 = std::make_unique<page_s>();
  rtree_p n(img2.get(), smlevel_0::st_regular);
  ASSERT_FALSE(n.format(test_pid, page_p::t_rtree_p, 0).is_error());
  rtctrl_t h = n.ctrl();
  h.level = 2;
  ASSERT_FALSE(n.set_hdr(h).is_error());
  const cvec_t none;
  ASSERT_FALSE(n.insert(box2(0, 0, 1, 1), none, 0xA0B0C0D0).is_error());
  EXPECT_EQ(raw(n, 1), string("\0\x10\0\0\xA0\xB0\xC0\xD0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\1", 24));
  nbox_t b(0);
  n.rec(0).box(b);
  EXPECT_EQ(b, box2(0, 0, 1, 1));
}

TEST_F(RtreePage, EntriesStaySortedAndDuplicatesAreRefused) {
  // Inserted out of order: same low corner with two high corners, equal
  // boxes with three elements, and null boxes.
  ASSERT_FALSE(add(box2(5, 5, 9, 9), "e3").is_error());
  ASSERT_FALSE(add(box2(1, 1, 8, 8)).is_error());
  ASSERT_FALSE(add(box2(5, 5, 9, 9), "e1").is_error());
  ASSERT_FALSE(add(box2(1, 1, 2, 2)).is_error());
  ASSERT_FALSE(add(nbox_t::Null, "n2").is_error());
  ASSERT_FALSE(add(box2(5, 5, 9, 9), "e2").is_error());
  ASSERT_FALSE(add(nbox_t::Null, "n1").is_error());
  ASSERT_FALSE(add(box2(-3, 7, 0, 7), "neg").is_error());
  const std::vector<string> order = {"n1", "n2", "neg", "", "", "e1", "e2", "e3"};
  ASSERT_EQ(p.nrecs(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(elem_of(p, i), order[i]) << i;
  nbox_t b(0);
  p.box_of(3, b);
  EXPECT_EQ(b, box2(1, 1, 2, 2));
  p.box_of(4, b);
  EXPECT_EQ(b, box2(1, 1, 8, 8));

  const string before(reinterpret_cast<const char*>(img->bytes()), page_s::page_sz);
  for (const auto& [box, e] : std::vector<std::pair<nbox_t, string>>{
           {box2(5, 5, 9, 9), "e2"}, {nbox_t::Null, "n1"}, {box2(1, 1, 2, 2), ""}}) {
    w_rc_t rc = add(box, e);
    ASSERT_TRUE(rc.is_error());
    EXPECT_EQ(rc.err_num(), eDUPLICATE);
  }
  EXPECT_EQ(string(reinterpret_cast<const char*>(img->bytes()), page_s::page_sz), before);

  // An empty element is a value of its own: it is neither a duplicate of
  // the entries with the box nor placed anywhere but first among them.
  ASSERT_FALSE(add(box2(5, 5, 9, 9), "").is_error());
  EXPECT_EQ(elem_of(p, 5), "");
  EXPECT_EQ(elem_of(p, 6), "e1");
  ASSERT_FALSE(add(nbox_t::Null, "").is_error());
  EXPECT_EQ(elem_of(p, 0), "");
}

TEST_F(RtreePage, ExactMatchMarksByElementOrAllWithTheBox) {
  uint8_t bits[rtree_bitmap_bytes];
  const cvec_t none;
  EXPECT_FALSE(p.exact_match(box2(1, 1, 2, 2), bits, none, 0, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{0});

  for (const char* e : {"e3", "e1", "e2"}) ASSERT_FALSE(add(box2(5, 5, 9, 9), e).is_error());
  ASSERT_FALSE(add(box2(5, 5, 9, 10), "x").is_error());
  ASSERT_FALSE(add(box2(0, 0, 1, 1), "a").is_error());
  ASSERT_FALSE(add(nbox_t::Null, "n").is_error());
  // 0 null, 1 (0,0,1,1), 2..4 e1..e3, 5 (5,5,9,10)
  cvec_t e2("e2", 2);
  EXPECT_TRUE(p.exact_match(box2(5, 5, 9, 9), bits, e2, 0, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{3});
  EXPECT_TRUE(p.exact_match(box2(5, 5, 9, 9), bits, none, 0, false));
  EXPECT_EQ(bits_of(bits, 8), (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(p.exact_match(box2(5, 5, 9, 10), bits, none, 0, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{5});
  cvec_t e0("e0", 2), e9("e9", 2);
  EXPECT_FALSE(p.exact_match(box2(5, 5, 9, 9), bits, e0, 0, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{2});
  EXPECT_FALSE(p.exact_match(box2(5, 5, 9, 9), bits, e9, 0, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{5});
  // Null boxes: never without nulls, found with them.
  EXPECT_FALSE(p.exact_match(nbox_t::Null, bits, none, 0, false));
  EXPECT_TRUE(bits_of(bits, 8).empty());
  EXPECT_TRUE(p.exact_match(nbox_t::Null, bits, none, 0, true));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{0});
  // The exact form does not take an empty element for a wildcard.
  EXPECT_FALSE(p._exact_match(box2(5, 5, 9, 9), bits, none, 0, false, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{2});
}

TEST_F(RtreePage, ExactMatchOnInnerPageComparesChildren) {
  set_level_dim(2, 2);
  const cvec_t none;
  for (uint32_t c : {30u, 10u, 20u}) ASSERT_FALSE(p.insert(box2(0, 0, 4, 4), none, c).is_error());
  EXPECT_EQ(p.rec(0).child(), 10u);
  EXPECT_EQ(p.rec(2).child(), 30u);
  uint8_t bits[rtree_bitmap_bytes];
  EXPECT_TRUE(p.exact_match(box2(0, 0, 4, 4), bits, none, 20, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{1});
  EXPECT_FALSE(p.exact_match(box2(0, 0, 4, 4), bits, none, 25, false));
  EXPECT_EQ(bits_of(bits, 8), std::vector<int>{2});
  EXPECT_EQ(p.insert(box2(0, 0, 4, 4), none, 10).err_num(), eDUPLICATE);
}

// The operator tables, on a page with one null and one non-null entry.
TEST_F(RtreePage, NullBoxRulesOfEveryOperator) {
  ASSERT_FALSE(add(nbox_t::Null, "null").is_error());
  ASSERT_FALSE(add(box2(0, 0, 10, 10), "box").is_error());
  const nbox_t q = box2(2, 2, 3, 3);  // inside the entry
  struct Case {
    nbox_t::sob_cmp_t op;
    bool nulls;
    bool null_query;
    std::vector<int> expect;  // 0 null entry, 1 box entry
  };
  const Case cases[] = {
      {nbox_t::t_overlap, false, false, {1}},   {nbox_t::t_overlap, false, true, {}},
      {nbox_t::t_overlap, true, false, {0, 1}}, {nbox_t::t_overlap, true, true, {0, 1}},
      {nbox_t::t_cover, false, false, {}},      {nbox_t::t_cover, false, true, {}},
      {nbox_t::t_cover, true, false, {0}},      {nbox_t::t_cover, true, true, {0}},
      {nbox_t::t_inside, false, false, {1}},    {nbox_t::t_inside, false, true, {1}},
      {nbox_t::t_inside, true, false, {1}},     {nbox_t::t_inside, true, true, {0, 1}},
      {nbox_t::t_exact, false, true, {}},       {nbox_t::t_exact, true, true, {0}},
      {nbox_t::t_bad, true, true, {}},
  };
  for (const Case& c : cases) {
    uint8_t bits[rtree_bitmap_bytes];
    std::memset(bits, 0, sizeof bits);
    int16_t count = 0;
    const bool hit =
        p.search(c.null_query ? nbox_t::Null : q, c.op, bits, count, c.nulls, nullptr, 0);
    SCOPED_TRACE(testing::Message()
                 << "op " << c.op << " nulls " << c.nulls << " null query " << c.null_query);
    EXPECT_EQ(hit, !c.expect.empty());
    if (hit) {
      EXPECT_EQ(bits_of(bits, 2), c.expect);
    }
  }
  // The query box covering the entry.
  uint8_t bits[rtree_bitmap_bytes];
  int16_t count = 0;
  EXPECT_TRUE(p.spatial_srch(box2(0, 0, 10, 10), nbox_t::t_cover, bits, count, false));
  EXPECT_EQ(count, 1);
}

TEST_F(RtreePage, OverlapIsClosedAndEmptyQueriesMatchOnlyInside) {
  ASSERT_FALSE(add(box2(0, 0, 10, 10), "a").is_error());
  ASSERT_FALSE(add(box2(20, 20, 30, 30), "b").is_error());
  struct Case {
    nbox_t query;
    nbox_t::sob_cmp_t op;
    std::vector<int> expect;
  };
  nbox_t empty(2);  // low corner at the largest integer, high at the smallest
  const Case cases[] = {
      {box2(10, 10, 20, 20), nbox_t::t_overlap, {0, 1}},  // corners touch both
      {box2(10, 3, 15, 4), nbox_t::t_overlap, {0}},       // shares an edge
      {box2(11, 11, 19, 19), nbox_t::t_overlap, {}},
      {empty, nbox_t::t_overlap, {}},
      {empty, nbox_t::t_cover, {}},
      {empty, nbox_t::t_inside, {0, 1}},
      {box2(5, 5, 1, 1), nbox_t::t_overlap, {}},   // inverted: low above high
      {box2(5, 0, 1, 10), nbox_t::t_overlap, {}},  // inverted on one axis
      {box2(5, 0, 1, 10), nbox_t::t_cover, {}},
      {box2(5, 5, 1, 1), nbox_t::t_inside, {0}},
      {box2(0, 0, 30, 30), nbox_t::t_cover, {0, 1}},
      {box2(0, 0, 10, 10), nbox_t::t_inside, {0}},
      {box2(0, 0, 10, 10), nbox_t::t_cover, {0}},
  };
  for (const Case& c : cases) {
    uint8_t bits[rtree_bitmap_bytes];
    int16_t count = 0;
    const bool hit = p.spatial_srch(c.query, c.op, bits, count, false);
    EXPECT_EQ(hit, !c.expect.empty()) << static_cast<char*>(c.query) << " op " << c.op;
    EXPECT_EQ(count, static_cast<int16_t>(c.expect.size()));
    EXPECT_EQ(bits_of(bits, 2), c.expect) << static_cast<char*>(c.query) << " op " << c.op;
  }
  // First match only.
  uint8_t bits[rtree_bitmap_bytes];
  int16_t count = -1;
  EXPECT_TRUE(p.spatial_srch(empty, nbox_t::t_inside, bits, count, false));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bits_of(bits, 2), std::vector<int>{0});
}

TEST_F(RtreePage, BoundOfEntriesSkipsNullBoxes) {
  nbox_t bound(2);
  p.calc_bound(bound);
  EXPECT_EQ(bound, nbox_t(2));
  ASSERT_FALSE(add(nbox_t::Null, "n").is_error());
  p.calc_bound(bound);
  EXPECT_EQ(bound, nbox_t(2));
  ASSERT_FALSE(add(box2(3, -4, 5, 6)).is_error());
  ASSERT_FALSE(add(box2(-1, 0, 2, 9)).is_error());
  p.calc_bound(bound);
  EXPECT_EQ(bound, box2(-1, -4, 5, 9));
}

TEST_F(RtreePage, FullPageRefusesAndStaysUnchanged) {
  const string big(1000, 'x');
  w_rc_t rc;
  int i = 0;
  for (; i < 20; ++i) {
    rc = add(box2(i, i, i + 1, i + 1), big);
    if (rc.is_error()) break;
  }
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), eRECWONTFIT);
  EXPECT_EQ(p.nrecs(), i);
}

class PickOptimum : public RtreePage {
 protected:
  void inner(int16_t level, const std::vector<nbox_t>& boxes) {
    set_level_dim(level, static_cast<int16_t>(boxes[0].dimension()));
    const cvec_t none;
    uint32_t child = 1;
    for (const nbox_t& b : boxes) ASSERT_FALSE(p.insert(b, none, child++).is_error());
  }
  int16_t pick(const nbox_t& b) {
    int16_t index = -1;
    p.pick_optimum(b, index);
    return index;
  }
};

TEST_F(PickOptimum, LeafParentPrefersTheSmallestContainingEntry) {
  inner(2, {box2(0, 0, 100, 100), box2(10, 10, 30, 30), box2(40, 40, 60, 60)});
  EXPECT_EQ(pick(box2(15, 15, 20, 20)), 1);
  EXPECT_EQ(pick(box2(45, 45, 50, 50)), 2);
  EXPECT_EQ(pick(box2(0, 0, 100, 100)), 0);
  // Equal areas: the first.
  p.format(test_pid, page_p::t_rtree_p, 0);
  inner(2, {box2(0, 0, 10, 10), box2(5, 5, 15, 15)});
  EXPECT_EQ(pick(box2(6, 6, 9, 9)), 0);
  // A null box goes to the entry of least area.
  p.format(test_pid, page_p::t_rtree_p, 0);
  inner(2, {box2(0, 0, 10, 10), box2(0, 0, 3, 3), box2(50, 50, 53, 53)});
  // Entries sort as (0,0,3,3), (0,0,10,10), (50,50,53,53).
  EXPECT_EQ(pick(nbox_t::Null), 0);
}

TEST_F(PickOptimum, LeafParentWeighsOverlapAmongTheLeastEnlargements) {
  // Growing A or B overlaps the other by 10; growing far overlaps both.
  // Among equal overlaps the candidate of the larger enlargement is kept
  // (candidates are weighed from the largest enlargement down): B.
  const nbox_t a = box2(0, 0, 10, 10), b = box2(0, 11, 100, 21), far = box2(50, 0, 60, 8);
  inner(2, {a, b, far});
  nbox_t chosen(0);
  p.box_of(pick(box2(4, 9, 6, 12)), chosen);
  EXPECT_EQ(chosen, b);
  // Right of A: growing A or far overlaps nothing, growing B overlaps A;
  // of the two without overlap, far has the larger enlargement.
  p.box_of(pick(box2(11, 2, 12, 3)), chosen);
  EXPECT_EQ(chosen, far);
}

TEST_F(PickOptimum, OnlyTheThirtyTwoLeastEnlargementsAreCandidates) {
  // 39 small squares far from the new box, and one long box that would take
  // it with a large enlargement but no overlap at all.
  std::vector<nbox_t> boxes;
  for (int i = 0; i < 39; ++i) boxes.push_back(box2(i * 10, 0, i * 10 + 8, 8));
  boxes.push_back(box2(0, 1000, 2000, 1001));
  inner(2, boxes);
  ASSERT_EQ(p.nrecs(), 40);
  // The new box lies between squares 20 and 21 and overlaps neither.
  const int16_t i = pick(box2(205, 2, 206, 3));
  nbox_t chosen(0);
  p.box_of(i, chosen);
  EXPECT_EQ(chosen.side(0), 8) << "a square, not the long box";
}

TEST_F(PickOptimum, HigherLevelsTakeLeastEnlargementThenAreaThenIndex) {
  inner(3, {box2(0, 0, 10, 10), box2(0, 0, 4, 4), box2(20, 0, 24, 4)});
  // The first two need no enlargement for (1,1,2,2): the smaller area wins
  // (entries sort as (0,0,4,4), (0,0,10,10), (20,0,24,4)).
  EXPECT_EQ(pick(box2(1, 1, 2, 2)), 0);
  EXPECT_EQ(pick(box2(5, 5, 6, 6)), 1);
  p.format(test_pid, page_p::t_rtree_p, 0);
  inner(3, {box2(0, 0, 4, 4), box2(10, 0, 14, 4)});
  // Same enlargement and area on both sides: the lower index.
  EXPECT_EQ(pick(box2(6, 0, 8, 4)), 0);
}

TEST_F(PickOptimum, HugeFourDimensionalBoxesStillGetACandidate) {
  const int big[8] = {-2000000000, -2000000000, -2000000000, -2000000000,
                      2000000000,  2000000000,  2000000000,  2000000000};
  const int other[8] = {0, 0, 0, 0, 2000000000, 2000000000, 2000000000, 2000000000};
  const int query[8] = {-2100000000, 1, 1, 1, -2050000000, 2, 2, 2};
  for (int16_t level : {2, 3}) {
    p.format(test_pid, page_p::t_rtree_p, 0);
    inner(level, {nbox_t(4, big), nbox_t(4, other)});
    const int16_t i = pick(nbox_t(4, query));
    EXPECT_GE(i, 0) << "level " << level;
    EXPECT_LT(i, 2) << "level " << level;
    EXPECT_EQ(pick(nbox_t(4, other)), 1) << "contained: the smaller box";
  }
}

TEST_F(RtreePage, ReinsertionTakesTheFarthestThirty) {
  struct Case {
    int n;
    bool new_box_far;
    int removed;
  };
  for (const Case& c : {Case{9, false, 3}, Case{9, true, 2}, Case{34, false, 11}}) {
    p.format(test_pid, page_p::t_rtree_p, 0);
    // Entries at distance i from the centre of the bound.
    for (int i = 0; i < c.n; ++i) ASSERT_FALSE(add(box2(i, 0, i, 0), std::to_string(i)).is_error());
    const nbox_t bound = box2(0, 0, 0, 0);
    const nbox_t new_box = c.new_box_far ? box2(1000, 0, 1000, 0) : box2(0, 1, 0, 1);
    std::unique_ptr<page_s> t_img = std::make_unique<page_s>();
    rtree_p tmp(t_img.get(), smlevel_0::st_tmp);
    ASSERT_FALSE(tmp.format(test_pid, page_p::t_rtree_p, 0).is_error());
    ASSERT_FALSE(p.ov_remove(&tmp, new_box, bound).is_error());
    EXPECT_EQ(tmp.nrecs(), c.removed) << c.n;
    EXPECT_EQ(p.nrecs(), c.n - c.removed);
    // The farthest ones moved.
    for (int i = 0; i < tmp.nrecs(); ++i) {
      nbox_t b(0);
      tmp.box_of(i, b);
      EXPECT_GE(b.bound(0), c.n - c.removed) << c.n;
    }
  }
}

TEST_F(RtreePage, OverlapPercentage) {
  EXPECT_EQ(p.ovp(), 0);
  ASSERT_FALSE(add(box2(0, 0, 10, 10), "a").is_error());
  ASSERT_FALSE(add(box2(20, 20, 30, 30), "b").is_error());
  EXPECT_EQ(p.ovp(), 0);
  ASSERT_FALSE(add(box2(20, 20, 30, 30), "c").is_error());
  // Total 300; the identical pair overlaps 100 both ways: 200 * 50 / 300.
  EXPECT_EQ(p.ovp(), 33);
  p.format(test_pid, page_p::t_rtree_p, 0);
  ASSERT_FALSE(add(box2(0, 0, 10, 10), "a").is_error());
  ASSERT_FALSE(add(box2(0, 0, 10, 10), "b").is_error());
  EXPECT_EQ(p.ovp(), 50);
}

TEST(RtreeSplit, FortyEntriesTryTenDistributionsPerAxis) {
  std::vector<wrk_branch_t> work(41);
  for (int i = 0; i < 41; ++i) {
    // Two clusters along x: 0..19 and 100..120; y all alike.
    const int x = i < 20 ? i : 100 + i;
    work[i].box = box2(x, 0, x + 1, 1);
    work[i].idx = static_cast<int16_t>(40 - i);
  }
  uint8_t bits[rtree_bitmap_bytes];
  int64_t margin_sum = 0;
  sweep_n_split(0, work.data(), bits, margin_sum, 41, 16, nullptr);
  // The margins of every distribution k = 16 .. 25, computed by hand.
  int64_t expect = 0;
  auto xs = [](int i) { return i < 20 ? i : 100 + i; };
  for (int k = 16; k <= 25; ++k) {
    expect += (xs(k - 1) + 1 - xs(0)) + 1;
    expect += (xs(40) + 1 - xs(k)) + 1;
  }
  EXPECT_EQ(margin_sum, expect);
  // Least overlap: the clusters apart (k = 20), and the smallest such k.
  int in_first = 0;
  for (int i = 0; i < 41; ++i) in_first += bit(bits, i);
  EXPECT_EQ(in_first, 20);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(bit(bits, 40 - i)) << i;
  // The minimum group size is computed when none is given: 41 * 0.4 + 0.5.
  int64_t again = 0;
  sweep_n_split(0, work.data(), bits, again, 41, 0, nullptr);
  EXPECT_EQ(again, expect);
}

TEST(RtreeStacks, FetchStackChunks) {
  ftstk_t s;
  for (uint32_t i = 0; i < 50; ++i) s.push(i);
  EXPECT_EQ(s.chunks(), 0);
  s.push(50);
  EXPECT_EQ(s.chunks(), 1);
  EXPECT_EQ(s.pop(), 50u);
  EXPECT_EQ(s.chunks(), 0);
  for (uint32_t i = 50; i < ftstk_t::capacity; ++i) s.push(i);
  EXPECT_TRUE(s.is_full());
  EXPECT_EQ(s.chunks(), 50);
  ftstk_t copy(s);
  for (int i = ftstk_t::capacity - 1; i >= 0; --i) ASSERT_EQ(s.pop(), static_cast<uint32_t>(i));
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.chunks(), 0);
  EXPECT_EQ(copy.size(), ftstk_t::capacity);
  EXPECT_EQ(copy.pop(), static_cast<uint32_t>(ftstk_t::capacity - 1));
  copy.empty_all();
  EXPECT_EQ(copy.chunks(), 0);
}

TEST(RtreeStacks, PathStackKeepsOrder) {
  rtstk_t s;
  rtree_p none;
  for (int16_t i = 0; i < rtstk_t::max_depth; ++i) s.push(none, i);
  EXPECT_TRUE(s.is_full());
  EXPECT_EQ(s.top().idx, 9);
  EXPECT_EQ(s.second().idx, 8);
  EXPECT_EQ(s.bottom().idx, 0);
  s.update_top(42);
  EXPECT_EQ(s.pop().idx, 42);
  s.drop_all_but_last();
  EXPECT_EQ(s.size(), 1);
}

using RtreeStacksDeathTest = ::testing::Test;

TEST_F(RtreeStacksDeathTest, OverflowsAreConsistencyFailures) {
  EXPECT_DEATH(
      {
        rtstk_t s;
        rtree_p none;
        for (int i = 0; i <= rtstk_t::max_depth; ++i) s.push(none, 0);
      },
      "");
  EXPECT_DEATH(
      {
        rtstk_t s;
        s.pop();
      },
      "");
  EXPECT_DEATH(
      {
        ftstk_t s;
        for (int i = 0; i <= ftstk_t::capacity; ++i) s.push(1);
      },
      "");
  EXPECT_DEATH(
      {
        ftstk_t s;
        s.pop();
      },
      "");
  EXPECT_DEATH(sob_cmp(nbox_t::Null, nbox_t::Null, nbox_t::t_exact), "");
}

using RtreePageDeathTest = RtreePage;

TEST_F(RtreePageDeathTest, RemoteFixIsFatal) { EXPECT_DEATH(p.ntoh(), ""); }

}  // namespace rtree_p_tests
}  // namespace
