// Tests of the R-tree bulk load from record files under a real log and
// transaction: the loaded tree is walked whole (every inner entry's box is
// exactly its child's bound, every entry is found), the counts describe it,
// and the work-page steps (cut heuristic, merge, write-out and the
// redistribution of pages with entries of very different sizes) are
// checked on their own.

#include "rtree/rtree_bl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rtree/rtree.h"
#include "testing/logged_volume_env.h"
#include "w_testing.h"

namespace {
namespace rtree_bl_tests {

using logged_volume::record_t;
using logged_volume::store_pages;
using std::string;

using logged_volume::box2;
using logged_volume::key;

// n boxes of 5 x 5 on a grid of 200 columns, row by row.
std::vector<record_t> grid(int n, size_t elem_size = 8) {
  std::vector<record_t> v;
  for (int i = 0; i < n; ++i) {
    const int x = (i % 200) * 10, y = (i / 200) * 10;
    string e = w_testing::numbered("e", i);
    e.resize(std::max(elem_size, e.size()), '.');
    v.emplace_back(key(box2(x, y, x + 5, y + 5)), e);
  }
  return v;
}

struct walked_t {
  int pages = 0;
  int leaves = 0;
  uint32_t fill_sum = 0;
  std::vector<record_t> entries;
};

class RtreeBulk : public logged_volume::logged_volume_test {
 protected:
  void make(const std::vector<record_t>& records, int16_t dim = 2) {
    tree = new_store();
    ASSERT_FALSE(rtree_m::create(tree, root, dim).is_error());
    src = make_file(records);
  }

  w_rc_t load(const rtld_desc_t& desc = rtld_desc_t()) {
    stats.entry_cnt = 99;  // the load clears what it is given
    return rtree_m::bulk_load(root, src, desc, stats);
  }

  // Every page names the root and dimension 2, levels fall by one towards
  // the leaves, and every inner entry's box is exactly its child's bound.
  void walk(uint32_t pg, int level, const nbox_t* parent_box, walked_t& w) {
    rtree_p p;
    W_COERCE(p.fix(lpid_t(tree, pg), LATCH_SH));
    EXPECT_EQ(p.root(), root.page);
    EXPECT_EQ(p.dim(), 2);
    EXPECT_EQ(p.level(), level);
    if (parent_box) {
      nbox_t bound(2);
      p.calc_bound(bound);
      EXPECT_TRUE(bound == *parent_box) << "page " << pg;
    }
    ++w.pages;
    if (p.is_leaf()) {
      ++w.leaves;
      w.fill_sum += static_cast<uint32_t>(index_fill_percent(p.usable_space()));
    }
    for (int i = 0; i < p.nrecs(); ++i) {
      const rtrec_t r = p.rec(i);
      nbox_t b(0);
      r.box(b);
      if (p.is_leaf()) {
        w.entries.emplace_back(key(b), string(reinterpret_cast<const char*>(r.elem()), r.elen()));
      } else {
        EXPECT_EQ(r.elen(), 0);
        walk(r.child(), level - 1, &b, w);
      }
    }
  }

  // Walks the loaded tree, checks it against the input and the counts,
  // and finds every entry by its box (boxes in the input are distinct).
  walked_t verify(const std::vector<record_t>& input, bool distinct_boxes = true) {
    walked_t w;
    rtree_p r;
    W_COERCE(r.fix(root, LATCH_SH));
    const int height = r.level();
    r.unfix();
    walk(root.page, height, nullptr, w);
    std::vector<record_t> want = input, got = w.entries;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(stats.level_cnt, static_cast<uint64_t>(height));
    EXPECT_EQ(stats.leaf_pg_cnt + stats.int_pg_cnt, static_cast<uint64_t>(w.pages));
    EXPECT_EQ(stats.leaf_pg_cnt, static_cast<uint64_t>(w.leaves));
    EXPECT_EQ(stats.fill_percent, w.fill_sum / w.leaves);
    EXPECT_EQ(stats.entry_cnt, input.size());
    EXPECT_EQ(stats.unalloc_pg_cnt, 0u);
    EXPECT_EQ(store_pages(tree).size(), static_cast<size_t>(w.pages));
    EXPECT_EQ(world.pool.pinned(), 0);
    for (const record_t& e : input) {
      if (!distinct_boxes) break;
      char el[8192];
      uint32_t len = sizeof el;
      bool found = false;
      W_COERCE(rtree_m::lookup(root, nbox_t(e.first.data(), static_cast<int>(e.first.size())), el,
                               len, found));
      EXPECT_TRUE(found && string(el, len) == e.second);
    }
    return w;
  }

  void expect_empty() {
    EXPECT_EQ(world.pool.pinned(), 0);
    EXPECT_TRUE(rtree_m::is_empty(root));
    EXPECT_EQ(store_pages(tree), std::vector<uint32_t>{root.page});
    rtree_p r;
    W_COERCE(r.fix(root, LATCH_SH));
    EXPECT_EQ(r.level(), 1);
  }

  stid_t tree, src;
  lpid_t root;
  rtree_stats_t stats;
};

// Loads of one page and of many, with the heuristic on and off and with
// and without a universe (which brings in redistribution), give whole
// trees holding exactly the input.
TEST_F(RtreeBulk, LoadsAFileIntoAWholeTree) {
  const nbox_t universe = box2(0, 0, 2000, 2000);
  struct Case {
    const char* name;
    int n;
    size_t elem;
    rtld_desc_t desc;
    int min_height;
  } cases[] = {
      {"one page", 100, 8, rtld_desc_t(), 1},
      {"default", 20000, 8, rtld_desc_t(), 2},
      {"heuristic off", 20000, 8, rtld_desc_t(nullptr, 100, 150), 2},
      {"universe", 20000, 8, rtld_desc_t(&universe, 65, 120), 2},
      {"universe, heuristic off", 20000, 8, rtld_desc_t(&universe, 100, 150), 2},
      {"three levels", 40000, 100, rtld_desc_t(nullptr, 100, 150), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<record_t> input = grid(c.n, c.elem);
    in_xct([&](xct_t*) {
      make(input);
      w_rc_t rc = load(c.desc);
      ASSERT_FALSE(rc.is_error()) << rc;
      const walked_t w = verify(input);
      EXPECT_GE(stats.level_cnt, static_cast<uint64_t>(c.min_height));
      if (c.min_height == 1) {
        EXPECT_EQ(stats.level_cnt, 1u);
        EXPECT_EQ(w.pages, 1);
      }
      EXPECT_EQ(stats.unique_cnt, static_cast<uint64_t>(c.n));
      // The statistics walk finds what the load counted.
      rtree_stats_t walked;
      ASSERT_FALSE(rtree_m::stats(root, walked, 0, nullptr, true).is_error());
      for (uint64_t rtree_stats_t::*f :
           {&rtree_stats_t::entry_cnt, &rtree_stats_t::leaf_pg_cnt, &rtree_stats_t::int_pg_cnt,
            &rtree_stats_t::fill_percent, &rtree_stats_t::level_cnt}) {
        EXPECT_EQ(walked.*f, stats.*f);
      }
    });
  }
}

// Without the heuristic a page is cut only when full, so the leaves are
// fuller than with it on data whose next box lies far from the page.
TEST_F(RtreeBulk, HeuristicCutsPagesEarly) {
  const std::vector<record_t> input = grid(20000);
  uint32_t fill[2] = {};
  for (bool heuristic : {false, true}) {
    in_xct([&](xct_t*) {
      make(input);
      ASSERT_FALSE(load(rtld_desc_t(nullptr, heuristic ? 65 : 100, 120)).is_error());
      verify(input);
      fill[heuristic] = static_cast<uint32_t>(stats.fill_percent);
    });
  }
  EXPECT_GE(fill[0], 90u);
  EXPECT_LT(fill[1], fill[0]);
}

// Entries of very different sizes on the two oldest work pages of a level:
// one tiny entry against pages of one big entry each puts the split
// sweep's smallest group far outside the entries there are; and a group
// chosen by the sweep may not fit one page. Both loads still keep every
// entry.
TEST_F(RtreeBulk, RedistributesPagesOfVeryDifferentEntrySizes) {
  const nbox_t universe = box2(0, 0, 1000, 1000);
  const nbox_t same = box2(10, 10, 20, 20);
  struct Case {
    const char* name;
    std::vector<record_t> input;
  } cases[] = {
      {"tiny and huge",
       {{key(same), "a"},
        {key(same), string(8050, 'b')},
        {key(same), string(8050, 'c')},
        {key(same), string(8050, 'd')},
        {key(same), string(8050, 'e')}}},
      {"groups that fit no page",
       {{key(box2(0, 0, 10, 10)), string(4100, 'x')},
        {key(box2(5, 0, 15, 10)), string(4000, 'y')},
        {key(box2(100, 0, 110, 10)), string(4000, 'z')},
        {key(box2(200, 0, 210, 10)), string(4100, 'w')},
        {key(box2(300, 0, 310, 10)), string(4100, 'v')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_xct([&](xct_t*) {
      make(c.input);
      w_rc_t rc = load(rtld_desc_t(&universe, 100, 150));
      ASSERT_FALSE(rc.is_error()) << rc;
      verify(c.input, false);
      EXPECT_GE(stats.leaf_pg_cnt, 3u);
    });
  }
}

// Entries are not logged one by one: every page of the tree, the root
// included, is logged once, as a whole image.
TEST_F(RtreeBulk, EachPageIsLoggedOnceAsAnImage) {
  const std::vector<record_t> input = grid(20000);
  in_xct([&](xct_t* x) {
    make(input);
    ASSERT_FALSE(load().is_error());
    std::map<uint32_t, int> images;
    for (const auto& [kind, pid] : logged_volume::records_of(x)) {
      if (pid.stid() != tree) continue;
      EXPECT_NE(kind, logrec_t::t_page_insert) << pid.page;
      if (kind == logrec_t::t_page_image) ++images[pid.page];
    }
    const std::vector<uint32_t> pages = store_pages(tree);
    EXPECT_EQ(images.size(), pages.size());
    for (uint32_t page : pages) EXPECT_EQ(images[page], 1) << page;
  });
}

// Null boxes: two in a row with different elements are one distinct key;
// with equal elements the load fails and leaves the tree empty.
TEST_F(RtreeBulk, NullBoxes) {
  in_xct([&](xct_t*) {
    const std::vector<record_t> input = {
        {"", "n1"}, {"", "n2"}, {key(box2(0, 0, 1, 1)), "a"}, {key(box2(0, 0, 1, 1)), "b"}};
    make(input);
    ASSERT_FALSE(load().is_error());
    verify(input, false);
    EXPECT_EQ(stats.unique_cnt, 2u);
  });
  in_xct([&](xct_t*) {
    make({{key(box2(0, 0, 1, 1)), "a"}, {"", "n1"}, {"", "n1"}});
    EXPECT_EQ(load().err_num(), eDUPLICATE);
    expect_empty();
  });
}

// Input the load refuses: the tree is left empty, nothing leaked; the same
// tree then takes a good load.
TEST_F(RtreeBulk, RefusedInputLeavesTheTreeEmpty) {
  std::vector<record_t> many = grid(100);
  many.push_back(many[50]);  // the same entry again, on the same page
  struct Case {
    const char* name;
    std::vector<record_t> input;
    uint32_t err;
  } cases[] = {
      {"same entry twice", many, eDUPLICATE},
      {"header of another length", {{key(box2(0, 0, 1, 1)), "a"}, {"abc", "b"}}, eBADKEY},
      // A body too large for a file page is a large record: its descriptor
      // is no element.
      {"large record", {{key(box2(0, 0, 1, 1)), string(9000, 'e')}}, eBADARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_xct([&](xct_t*) {
      make(c.input);
      EXPECT_EQ(load().err_num(), c.err);
      expect_empty();
      src = make_file(grid(500));
      ASSERT_FALSE(load().is_error());
      verify(grid(500));
    });
  }
}

TEST_F(RtreeBulk, EmptyFileSecondLoadAndOtherDimensions) {
  in_xct([&](xct_t*) {
    make({});
    ASSERT_FALSE(load().is_error());
    EXPECT_EQ(stats.entry_cnt, 0u);
    EXPECT_EQ(stats.level_cnt, 0u);
    EXPECT_EQ(stats.int_pg_cnt, 0u);
    EXPECT_EQ(stats.leaf_pg_cnt, 0u);
    EXPECT_EQ(stats.fill_percent, 0u);
    expect_empty();

    src = make_file(grid(1000));
    ASSERT_FALSE(load().is_error());
    verify(grid(1000));
    const std::vector<uint32_t> pages = store_pages(tree);
    EXPECT_EQ(load().err_num(), eNDXNOTEMPTY);
    EXPECT_EQ(stats.entry_cnt, 0u);
    EXPECT_EQ(store_pages(tree), pages);
    EXPECT_FALSE(rtree_m::is_empty(root));
  });
  in_xct([&](xct_t*) {
    make(grid(10), 3);
    EXPECT_EQ(load().err_num(), eBADARGUMENT);
    make(grid(10));
    const nbox_t line(1, std::vector<int>{0, 10}.data());
    EXPECT_EQ(load(rtld_desc_t(&line, 65, 120)).err_num(), eBADARGUMENT);
  });
}

TEST(RtreeBulkDesc, HeuristicIsOnForPercentagesAroundAFullPage) {
  struct Case {
    int16_t lower, upper;
    bool on;
  } cases[] = {{65, 120, true},   {50, 120, true},  {99, 101, true},
               {100, 150, false}, {99, 100, false}, {120, 65, false}};
  const nbox_t u = box2(0, 0, 1, 1);
  for (const Case& c : cases) {
    const rtld_desc_t d(&u, c.lower, c.upper);
    EXPECT_EQ(d.use_heuristic, c.on) << c.lower << " " << c.upper;
    EXPECT_EQ(d.universe, &u);
  }
  const rtld_desc_t d;
  EXPECT_TRUE(d.use_heuristic);
  EXPECT_EQ(d.lower_pct, 65);
  EXPECT_EQ(d.upper_pct, 120);
  EXPECT_EQ(d.universe, nullptr);
}

// The work-page steps, on pages in memory only.
class RtreeWork : public ::testing::Test {
 protected:
  // Fills w with boxes of 1 x 1 along y = 0 (bound 0,0 .. n,1) and
  // elements of 40 bytes c until it is at least pct % full.
  static void fill(rtwork_p& w, int pct, char c = 'e') {
    for (int i = w.page().nrecs(); index_fill_percent(w.page().usable_space()) < pct; ++i) {
      const nbox_t b = box2(i, 0, i + 1, 1);
      const string e(40, c);
      ASSERT_FALSE(w.page().insert(b, cvec_t(e.data(), e.size()), 0).is_error());
      w.bound() += b;
    }
  }
};

// Under a quarter full nothing is cut; above, the bound may grow by the
// table's factor for the fill step and no more.
TEST_F(RtreeWork, CutHeuristicFollowsTheGrowthTable) {
  rtwork_p w;
  w.init(1);
  fill(w, 20);
  EXPECT_FALSE(heuristic_cut(&w, box2(1000000, 1000000, 1000001, 1000001)));
  fill(w, 30);
  const int f = (8124 - w.page().usable_space()) * 20 / 8116;
  ASSERT_EQ(f, 6);  // 356 %
  const int width = w.bound().bound(2);
  // The bound is width x 1; a box up to y = 2 triples it, y = 3 quadruples.
  EXPECT_FALSE(heuristic_cut(&w, box2(0, 2, 1, 3)));
  EXPECT_TRUE(heuristic_cut(&w, box2(0, 3, 1, 4)));
  EXPECT_FALSE(heuristic_cut(&w, box2(0, 0, width, 1)));
  EXPECT_FALSE(heuristic_cut(&w, nbox_t(0)));
}

// Two pages that fit one merge; pages that do not are written out oldest
// first without a universe, the others moving down.
TEST_F(RtreeWork, ForceMergesOrWritesTheOldestPage) {
  rtld_cache_t cache;
  cache.init_buf(1);
  fill(cache.work[0], 30, 'a');
  fill(cache.work[1], 30, 'b');
  cache.cur = 1;
  const int n = cache.work[0].page().nrecs() + cache.work[1].page().nrecs();
  rtwork_p out;
  bool written = true;
  ASSERT_FALSE(cache.force(out, written, nullptr).is_error());
  EXPECT_FALSE(written);
  EXPECT_EQ(cache.cur, 0);
  EXPECT_EQ(cache.work[0].page().nrecs(), n);
  EXPECT_EQ(cache.work[1].page().nrecs(), 0);

  fill(cache.work[0], 80, 'a');
  fill(cache.work[1], 80, 'b');
  fill(cache.work[2], 10, 'c');
  cache.cur = 2;
  const int n0 = cache.work[0].page().nrecs(), n1 = cache.work[1].page().nrecs();
  const int n2 = cache.work[2].page().nrecs();
  const nbox_t b0 = cache.work[0].bound();
  ASSERT_FALSE(cache.force(out, written, nullptr).is_error());
  EXPECT_TRUE(written);
  EXPECT_EQ(cache.cur, 1);
  EXPECT_EQ(out.page().nrecs(), n0);
  EXPECT_TRUE(out.bound() == b0);
  EXPECT_EQ(cache.work[0].page().nrecs(), n1);
  EXPECT_EQ(cache.work[1].page().nrecs(), n2);
  EXPECT_EQ(cache.work[2].page().nrecs(), 0);
  ASSERT_TRUE(cache.last_bound != nullptr);
  EXPECT_TRUE(*cache.last_bound == b0);
}

// An entry for a level more than one above the highest in use is a broken
// caller: a consistency failure.
TEST(RtreeBulkDeathTest, EntryForALevelNotStartedIsFatal) {
  EXPECT_DEATH(
      {
        rtwork_p root;  // the check comes before any page is touched
        root.init(1);
        rtld_stk_t stk(root.page(), rtld_desc_t());
        (void)stk.add_to_stk(box2(0, 0, 1, 1), cvec_t(), 0, 1).is_error();
      },
      "assertion failed");
}

}  // namespace rtree_bl_tests
}  // namespace
