// Tests of the R-tree's walks on trees of known shape: the statistics with
// their overlap per depth and audit, the text dump of print and the gremlin
// picture of draw.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "rtree/rtree.h"
#include "rtree/rtree_bl.h"
#include "testing/logged_volume_env.h"
#include "volume/io.h"

namespace {
namespace rtree_stats_tests {

using logged_volume::record_t;
using std::string;

using logged_volume::box2;
using logged_volume::key;

size_t count(const string& s, const string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class RtreeShow : public logged_volume::logged_volume_test {
 protected:
  void make(const std::vector<record_t>& records) {
    tree = new_store();
    W_COERCE(rtree_m::create(tree, root, 2));
    rtree_stats_t loaded;
    W_COERCE(rtree_m::bulk_load(root, make_file(records), rtld_desc_t(nullptr, 100, 150), loaded));
  }
  // Leaves under one root: 600 boxes of 40-byte elements along x, the
  // first 100 wide enough to overlap, the others apart.
  void make_two_levels() {
    std::vector<record_t> v;
    for (int i = 0; i < 600; ++i) {
      v.emplace_back(key(box2(i * 2, 0, i * 2 + (i < 100 ? 50 : 1), 1)), string(40, 'e'));
    }
    make(v);
    rtree_p r;
    W_COERCE(r.fix(root, LATCH_SH));
    ASSERT_EQ(r.level(), 2);
    children = r.nrecs();
    ASSERT_GE(children, 2);
  }
  string drawn(bool leaves_only) {
    std::ostringstream out;
    w_rc_t rc = rtree_m::draw(root, out, leaves_only);
    EXPECT_FALSE(rc.is_error()) << rc;
    return out.str();
  }
  string printed(const lpid_t& page) {
    testing::internal::CaptureStdout();
    w_rc_t rc = rtree_m::print(page);
    EXPECT_FALSE(rc.is_error()) << rc;
    return testing::internal::GetCapturedStdout();
  }

  stid_t tree;
  lpid_t root;
  int children = 0;
};

TEST_F(RtreeShow, StatsOfASingleEmptyLeaf) {
  in_xct([&](xct_t*) {
    make({});
    rtree_stats_t st;
    st.entry_cnt = 5;  // cleared first
    uint16_t overlap[2] = {777, 777};
    ASSERT_FALSE(rtree_m::stats(root, st, 2, overlap, true).is_error());
    EXPECT_EQ(st.entry_cnt, 0u);
    EXPECT_EQ(st.unique_cnt, 0u);
    EXPECT_EQ(st.leaf_pg_cnt, 1u);
    EXPECT_EQ(st.int_pg_cnt, 0u);
    EXPECT_EQ(st.level_cnt, 1u);
    // An empty page holds only its 16-byte control record and its slot.
    EXPECT_EQ(st.fill_percent, static_cast<uint64_t>((8124 - (8124 - 20)) * 100 / 8116));
    EXPECT_EQ((st.leaf_pg_cnt + st.unalloc_pg_cnt) % 8, 0u);
    EXPECT_EQ(overlap[0], 0);
    EXPECT_EQ(overlap[1], 777);
  });
}

// Leaves under a root: counts match the tree as walked; the overlap array
// holds the root's value at depth 0 and the last leaf's at depth 1, and
// only as far as the caller's length reaches.
TEST_F(RtreeShow, StatsOfTwoLevels) {
  in_xct([&](xct_t*) {
    make_two_levels();
    rtree_p r;
    ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
    const uint16_t root_overlap = r.ovp();
    uint64_t fill = 0;
    uint16_t first_overlap = 0, last_overlap = 0;
    for (int i = 0; i < r.nrecs(); ++i) {
      rtree_p leaf;
      ASSERT_FALSE(leaf.fix(lpid_t(tree, r.rec(i).child()), LATCH_SH).is_error());
      fill += static_cast<uint64_t>(index_fill_percent(leaf.usable_space()));
      (i == 0 ? first_overlap : last_overlap) = leaf.ovp();
    }
    r.unfix();
    ASSERT_GT(first_overlap, 0);
    ASSERT_EQ(last_overlap, 0);

    rtree_stats_t st;
    uint16_t overlap[3] = {777, 777, 777};
    ASSERT_FALSE(rtree_m::stats(root, st, 3, overlap, true).is_error());
    EXPECT_EQ(st.entry_cnt, 600u);
    EXPECT_EQ(st.unique_cnt, 600u);
    EXPECT_EQ(st.leaf_pg_cnt, static_cast<uint64_t>(children));
    EXPECT_EQ(st.int_pg_cnt, 1u);
    EXPECT_EQ(st.level_cnt, 2u);
    EXPECT_EQ(st.fill_percent, fill / children);
    EXPECT_EQ((st.leaf_pg_cnt + st.int_pg_cnt + st.unalloc_pg_cnt) % 8, 0u);
    EXPECT_EQ(overlap[0], root_overlap);
    EXPECT_EQ(overlap[1], last_overlap);
    EXPECT_EQ(overlap[2], 777);

    uint16_t one[2] = {777, 777};
    ASSERT_FALSE(rtree_m::stats(root, st, 1, one, false).is_error());
    EXPECT_EQ(one[0], root_overlap);
    EXPECT_EQ(one[1], 777);
    ASSERT_FALSE(rtree_m::stats(root, st, 0, one, false).is_error());
    ASSERT_FALSE(rtree_m::stats(root, st, 2, nullptr, false).is_error());
    EXPECT_EQ(st.entry_cnt, 600u);
  });
}

// A page of the store outside the tree: the audit fails and keeps the
// counts it gathered.
TEST_F(RtreeShow, AuditFindsAPageOutsideTheTree) {
  in_xct([&](xct_t*) {
    make_two_levels();
    lpid_t extra;
    ASSERT_FALSE(io_m::alloc_pages(tree, lpid_t::eof, 1, &extra, true, NL, true).is_error());
    rtree_stats_t st;
    EXPECT_FALSE(rtree_m::stats(root, st, 0, nullptr, false).is_error());
    EXPECT_EQ(rtree_m::stats(root, st, 0, nullptr, true).err_num(), fcINTERNAL);
    EXPECT_EQ(st.entry_cnt, 600u);
    EXPECT_EQ(st.int_pg_cnt, 1u);
  });
}

// One leaf: the universe is the bound of its two boxes; the leaf boxes are
// drawn unshifted, scaled by 500 / 100, with brush 5.
TEST_F(RtreeShow, DrawOfALeafStartsWithTheHeaderAndEndsInMinusOne) {
  in_xct([&](xct_t*) {
    make({{key(box2(0, 0, 10, 10)), "a"}, {key(box2(50, 60, 100, 100)), "b"}});
    const string out = drawn(false);
    const string head = "sungremlinfile\n0 0.00 0.00\nVECTOR\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    const string leaves =
        "VECTOR\n32.00 -64.00\n82.00 -64.00\n82.00 -14.00\n32.00 -14.00\n32.00 -64.00\n*\n5 0\n0\n"
        "VECTOR\n282.00 236.00\n532.00 236.00\n532.00 436.00\n282.00 436.00\n282.00 236.00\n*\n"
        "5 0\n0\n-1";
    ASSERT_GE(out.size(), leaves.size());
    EXPECT_EQ(out.substr(out.size() - leaves.size()), leaves);
    // The universe, one level above the root, with brush 1.
    EXPECT_EQ(count(out, "VECTOR\n"), 3u);
    EXPECT_EQ(count(out, "*\n1 0\n0\n"), 1u);
    EXPECT_EQ(drawn(true), out);
  });
}

// Two levels: with leaves_only the root's entries are left out.
TEST_F(RtreeShow, DrawOfTwoLevelsWithAndWithoutInnerBoxes) {
  in_xct([&](xct_t*) {
    make_two_levels();
    const string all = drawn(false), leaves = drawn(true);
    EXPECT_EQ(count(all, "VECTOR\n"), 1u + children + 600);
    EXPECT_EQ(count(leaves, "VECTOR\n"), 1u + 600);
    EXPECT_EQ(count(all, "*\n1 0\n0\n"), static_cast<size_t>(children));  // level 2
    EXPECT_EQ(count(leaves, "*\n1 0\n0\n"), 0u);
    EXPECT_EQ(count(all, "*\n4 0\n0\n"), 1u);  // the universe, level 3
    for (const string* s : {&all, &leaves}) {
      EXPECT_EQ(s->substr(0, 27), "sungremlinfile\n0 0.00 0.00\n");
      EXPECT_EQ(s->substr(s->size() - 5), "\n0\n-1");
    }
  });
}

TEST_F(RtreeShow, DrawOfAnEmptyTreeHasOnlyItsFrame) {
  in_xct([&](xct_t*) {
    make({});
    EXPECT_EQ(drawn(false), "sungremlinfile\n0 0.00 0.00\n-1");
  });
}

TEST_F(RtreeShow, PrintOfALeafRoot) {
  in_xct([&](xct_t*) {
    make({{key(box2(0, 0, 10, 10)), "a"}, {key(box2(50, 60, 100, 100)), "b"}});
    EXPECT_EQ(printed(root),
              "Universe:\n---------- :\n0,0\n100,100\n"
              "\t\t\t\tLEVEL 1, page " +
                  std::to_string(root.page) +
                  ":\n"
                  "\t\t\t\t---------- :\n\t\t\t\t0,0\n\t\t\t\t10,10\n\t\t\t\telem=(a)\n"
                  "\t\t\t\t---------- :\n\t\t\t\t50,60\n\t\t\t\t100,100\n\t\t\t\telem=(b)\n\n");
  });
}

// The root's dump holds every page, each under its own header line; a
// child's dump has no universe and only its own header.
TEST_F(RtreeShow, PrintOfTwoLevels) {
  in_xct([&](xct_t*) {
    make_two_levels();
    const string all = printed(root);
    EXPECT_EQ(all.substr(0, 10), "Universe:\n");
    EXPECT_EQ(count(all, "Universe:"), 1u);
    EXPECT_EQ(count(all, "\t\t\tLEVEL 2, page " + std::to_string(root.page) + ":\n"), 1u);
    EXPECT_EQ(count(all, "\t\t\t\tLEVEL 1, page "), static_cast<size_t>(children));
    EXPECT_EQ(count(all, "elem=("), 600u);
    EXPECT_EQ(count(all, ":- pid = "), static_cast<size_t>(children));

    rtree_p r;
    W_COERCE(r.fix(root, LATCH_SH));
    const lpid_t child(tree, r.rec(0).child());
    r.unfix();
    const string one = printed(child);
    EXPECT_EQ(one.rfind("\t\t\t\tLEVEL 1, page " + std::to_string(child.page) + ":\n", 0), 0u);
    EXPECT_EQ(count(one, "Universe:"), 0u);
    EXPECT_EQ(count(one, "LEVEL"), 1u);
    EXPECT_LT(count(one, "elem=("), 600u);
  });
}

}  // namespace rtree_stats_tests
}  // namespace
