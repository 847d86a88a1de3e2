// Tests of the R*-tree manager on a mounted volume with the stand-in pool,
// transaction and log of vol_test_env: creation, insertion with splits and
// forced reinsertion, exact lookup and removal, and the cursor, checked
// against a brute-force scan of the same boxes.

#include "rtree/rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "testing/logged_volume_env.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {
namespace rtree_tests {

using std::string;

nbox_t box2(int x0, int y0, int x1, int y1) {
  const int c[4] = {x0, y0, x1, y1};
  return nbox_t(2, c);
}

cvec_t vec(const string& s) { return cvec_t(s.data(), s.size()); }

struct Entry {
  nbox_t box;
  string elem;
};

class RtreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v", 256 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
    ASSERT_FALSE(rtree_m::create(stid, root, 2).is_error());
  }

  void insert(const nbox_t& b, const string& e) {
    cvec_t v(e.data(), e.size());
    w_rc_t rc = rtree_m::insert(root, b, v);
    ASSERT_FALSE(rc.is_error()) << rc;
  }

  // Inserts a row of boxes along x, with elements pad + number, until the
  // root splits; returns how many went in.
  int split_root(const string& pad) {
    int n = 0;
    while (fix(root.page).is_leaf()) {
      insert(box2(n * 10, 0, n * 10 + 5, 5), pad + std::to_string(n));
      ++n;
      EXPECT_LT(n, 1000);
      if (n >= 1000) break;
    }
    return n;
  }

  // Fills the leaf that box would go to with boxes near the origin until a
  // record of need bytes (slot included) no longer fits on it.
  void fill_leaf_of(const nbox_t& box, int need, const string& element) {
    for (int i = 0;; ++i) {
      rtstk_t stack;
      ASSERT_FALSE(rtree_m::_pick_branch(root, box, stack, 1, rtree_m::t_insert).is_error());
      if (stack.top().page.usable_space() < need) return;
      stack.top().page.unfix();
      insert(box2(i % 9, 1 + i / 9, i % 9 + 1, 2 + i / 9), element + std::to_string(1000 + i));
    }
  }

  rtree_p fix(uint32_t page) {
    rtree_p p;
    W_COERCE(p.fix(lpid_t(stid, page), LATCH_SH));
    return p;
  }

  // Walks the tree: every page names the root and the dimension, levels
  // fall by one towards the leaves, and every inner entry's box covers the
  // boxes below it. Returns the leaf entries.
  void walk(uint32_t page, int level, const nbox_t* parent_box, std::vector<Entry>& out,
            int& leaves) {
    rtree_p p = fix(page);
    EXPECT_EQ(p.root(), root.page);
    EXPECT_EQ(p.dim(), 2);
    if (level > 0) {
      EXPECT_EQ(p.level(), level);
    }
    if (p.is_leaf()) ++leaves;
    for (int i = 0; i < p.nrecs(); ++i) {
      nbox_t b(0);
      p.box_of(i, b);
      if (parent_box && !b.is_Null()) {
        EXPECT_TRUE(*parent_box / b) << page << " entry " << i;
      }
      if (p.is_leaf()) {
        const rtrec_t r = p.rec(i);
        out.push_back({b, string(reinterpret_cast<const char*>(r.elem()), r.elen())});
      } else {
        walk(p.rec(i).child(), p.level() - 1, &b, out, leaves);
      }
    }
  }
  std::vector<Entry> all(int* leaves = nullptr) {
    std::vector<Entry> out;
    int n = 0;
    walk(root.page, 0, nullptr, out, n);
    if (leaves) *leaves = n;
    return out;
  }

  std::vector<Entry> scan(const nbox_t& q, nbox_t::sob_cmp_t op, bool nulls = false) {
    rt_cursor_t c(nulls);
    c.cmp_op = op;
    c.query_box = q;
    std::vector<Entry> out;
    w_rc_t rc = rtree_m::fetch_init(root, c);
    EXPECT_FALSE(rc.is_error()) << rc;
    for (;;) {
      nbox_t key(0);
      char buf[256];
      uint32_t len = sizeof buf;
      bool eof = false;
      rc = rtree_m::fetch(c, key, buf, len, eof, true);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (eof || rc.is_error()) break;
      out.push_back({key, string(buf, len)});
    }
    return out;
  }

  static constexpr uint16_t kVol = 4;
  vol_testing::vol_world world;
  stid_t stid;
  lpid_t root;
};

std::multiset<std::pair<string, string>> as_set(const std::vector<Entry>& v) {
  std::multiset<std::pair<string, string>> s;
  for (const Entry& e : v) s.insert({string(e.box.kval(), e.box.klen()), e.elem});
  return s;
}

TEST_F(RtreeTest, CreateGivesAnEmptyLeafRoot) {
  rtree_p p = fix(root.page);
  EXPECT_EQ(p.tag(), page_p::t_rtree_p);
  EXPECT_TRUE(p.is_leaf());
  EXPECT_EQ(p.dim(), 2);
  lpid_t r;
  p.root(r);
  EXPECT_EQ(r, root);
  p.unfix();
  EXPECT_TRUE(rtree_m::is_empty(root));
  EXPECT_EQ(world.xct.anchors, 0);
  lpid_t other;
  for (int16_t dim : {0, 5, -1}) {
    EXPECT_EQ(rtree_m::create(stid, other, dim).err_num(), eBADARGUMENT) << dim;
  }
  ASSERT_FALSE(rtree_m::create(stid, other, 4).is_error());
  EXPECT_NE(other, root);
}

TEST_F(RtreeTest, InsertIntoEmptyTreeGoesToTheRootLeaf) {
  world.xct.records.clear();
  const uint32_t switches = world.xct.stats.log_switches;
  insert(box2(1, 2, 3, 4), "a");
  // The leaf insertion runs with logging switched off.
  EXPECT_TRUE(world.xct.starting("page_insert").empty());
  EXPECT_GT(world.xct.stats.log_switches, switches);
  EXPECT_TRUE(world.xct.logging_on);
  rtree_p p = fix(root.page);
  ASSERT_EQ(p.nrecs(), 1);
  EXPECT_TRUE(p.is_leaf());
  p.unfix();
  EXPECT_FALSE(rtree_m::is_empty(root));

  EXPECT_EQ(rtree_m::insert(root, box2(1, 2, 3, 4), vec("a")).err_num(), eDUPLICATE);
  insert(box2(1, 2, 3, 4), "b");
  insert(box2(1, 2, 3, 4), "");
  EXPECT_EQ(rtree_m::insert(root, box2(1, 2, 3, 4), vec("")).err_num(), eDUPLICATE);
  insert(nbox_t::Null, "n");
  EXPECT_EQ(rtree_m::insert(root, nbox_t::Null, vec("n")).err_num(), eDUPLICATE);
  const int c[2] = {0, 1};
  EXPECT_EQ(rtree_m::insert(root, nbox_t(1, c), vec("x")).err_num(), eBADARGUMENT);
  EXPECT_EQ(all().size(), 4u);
  EXPECT_EQ(world.xct.anchors, 0);
}

TEST_F(RtreeTest, FirstRootOverflowSplitsIntoTwoEntries) {
  const string pad(100, 'p');
  int n = 0;
  while (fix(root.page).is_leaf()) {
    insert(box2(n, n % 7, n + 2, n % 7 + 2), pad + std::to_string(n));
    ++n;
    ASSERT_LT(n, 200);
  }
  rtree_p p = fix(root.page);
  EXPECT_EQ(p.level(), 2);
  ASSERT_EQ(p.nrecs(), 2);
  // Each entry is exactly its leaf's bound.
  int total = 0;
  for (int i = 0; i < 2; ++i) {
    nbox_t b(0), bound(2);
    p.box_of(i, b);
    rtree_p leaf = fix(p.rec(i).child());
    leaf.calc_bound(bound);
    EXPECT_EQ(b, bound);
    EXPECT_EQ(leaf.level(), 1);
    total += leaf.nrecs();
  }
  EXPECT_EQ(total, n);
  p.unfix();
  EXPECT_EQ(all().size(), static_cast<size_t>(n));
  EXPECT_EQ(world.xct.anchors, 0);
}

TEST_F(RtreeTest, BoundsGrowOnlyWhereTheyDoNotCoverTheNewBox) {
  const string pad(100, 'p');
  const int n = split_root(pad);
  // The split ran as one compensated unit.
  EXPECT_GE(world.xct.compensated_from, 0);
  EXPECT_EQ(world.xct.anchors, 0);
  const string root_page = w_testing::numbered("@", root.page);
  auto root_changes = [&] {
    int c = 0;
    for (const string& r : world.xct.records)
      if (r.size() > root_page.size() &&
          r.compare(r.size() - root_page.size(), string::npos, root_page) == 0)
        ++c;
    return c;
  };
  // Inside a leaf's bound: nothing above the leaf is rewritten.
  world.xct.records.clear();
  insert(box2(11, 1, 12, 2), "inside");
  EXPECT_EQ(root_changes(), 0);
  // Outside every bound: the root's entry for the chosen leaf grows.
  world.xct.records.clear();
  insert(box2(-50, 100, -40, 110), "outside");
  EXPECT_GT(root_changes(), 0);
  rtree_p p = fix(root.page);
  bool covered = false;
  for (int i = 0; i < p.nrecs(); ++i) {
    nbox_t b(0);
    p.box_of(i, b);
    covered = covered || b / box2(-50, 100, -40, 110);
  }
  EXPECT_TRUE(covered);
  p.unfix();
  EXPECT_EQ(all().size(), static_cast<size_t>(n + 2));
}

// A full leaf below the root: the first overflow at a level reinserts, a
// second one at that level within the same insertion splits.
TEST_F(RtreeTest, OverflowReinsertsOnceThenSplits) {
  const string pad(100, 'p');
  split_root(pad);
  const nbox_t probe = box2(3, 1, 4, 2);
  // The probe's record: header, box and element, and its slot.
  const int need = 8 + 16 + static_cast<int>(pad.size()) + 4;
  // Fill the leaf that takes the probe until one more entry will not fit.
  fill_leaf_of(probe, need, pad + "f");
  int leaves_before = 0;
  const size_t entries = all(&leaves_before).size();

  bool flags[rtree_m::max_levels] = {};
  {
    rtstk_t stack;
    ASSERT_FALSE(rtree_m::_pick_branch(root, probe, stack, 1, rtree_m::t_insert).is_error());
    ASSERT_EQ(stack.size(), 2);
    const int full = stack.top().page.nrecs();
    const lpid_t leaf = stack.top().page.pid();
    rtree_p page;
    ASSERT_FALSE(rtree_m::_ov_treat(root, stack, probe, page, flags).is_error());
    EXPECT_TRUE(flags[1]);
    EXPECT_FALSE(flags[2]);
    // Entries left the page and came back into the tree.
    EXPECT_TRUE(page.is_fixed());
    rtree_p again = fix(leaf.page);
    EXPECT_LT(again.nrecs(), full);
  }
  int leaves_after = 0;
  EXPECT_EQ(all(&leaves_after).size(), entries);
  EXPECT_LE(leaves_after, leaves_before + 1);

  // With the leaf level's flag set, a full leaf splits.
  fill_leaf_of(probe, need, pad + "g");
  int leaves_full = 0;
  const size_t before_split = all(&leaves_full).size();
  {
    std::vector<uint8_t> rec(8 + 16 + pad.size());
    w_be::store16(rec.data(), 16);
    w_be::store16(rec.data() + 2, static_cast<uint16_t>(pad.size()));
    w_be::store32(rec.data() + 4, 0);
    std::memcpy(rec.data() + 8, probe.kval(), 16);
    std::memcpy(rec.data() + 24, pad.data(), pad.size());
    rtstk_t stack;
    ASSERT_FALSE(rtree_m::_reinsert(root, rtrec_t(rec.data()), stack, 1, flags).is_error());
  }
  int leaves_split = 0;
  EXPECT_EQ(all(&leaves_split).size(), before_split + 1);
  EXPECT_EQ(leaves_split, leaves_full + 1);
}

// Redo repeats a leaf change on its page; undo goes through the tree.
TEST_F(RtreeTest, LogicalRecordsRedoOnThePageAndUndoThroughTheTree) {
  insert(box2(5, 5, 6, 6), "b");
  insert(box2(1, 1, 2, 2), "a");
  std::unique_ptr<logrec_t> rec(new logrec_t);
  auto make = [&](auto* tag, const rtree_p& page, int idx, const nbox_t& box, const string& e) {
    using Rec = std::remove_pointer_t<decltype(tag)>;
    cvec_t v(e.data(), e.size());
    return ::new (static_cast<void*>(rec.get())) Rec(page, idx, box, v);
  };
  {
    // Undo of an insertion removes the entry wherever it is.
    rtree_p leaf;
    ASSERT_FALSE(leaf.fix(root, LATCH_EX).is_error());
    logrec_t* r = make(static_cast<rtree_insert_log*>(nullptr), leaf, 0, box2(1, 1, 2, 2), "a");
    leaf.unfix();
    EXPECT_FALSE(r->undo(nullptr).is_error());
  }
  auto left = all();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].elem, "b");
  {
    // Undo of a removal puts the entry back.
    rtree_p leaf;
    ASSERT_FALSE(leaf.fix(root, LATCH_EX).is_error());
    logrec_t* r = make(static_cast<rtree_remove_log*>(nullptr), leaf, 0, box2(1, 1, 2, 2), "a");
    leaf.unfix();
    EXPECT_FALSE(r->undo(nullptr).is_error());
  }
  EXPECT_EQ(all().size(), 2u);
  {
    // Redo of an insertion puts the entry at its sorted place on the page;
    // redo of a removal takes entry idx off it.
    rtree_p leaf;
    ASSERT_FALSE(leaf.fix(root, LATCH_EX).is_error());
    logrec_t* r = make(static_cast<rtree_insert_log*>(nullptr), leaf, 0, box2(3, 3, 4, 4), "c");
    r->redo(&leaf);
    ASSERT_EQ(leaf.nrecs(), 3);
    nbox_t b(0);
    leaf.box_of(1, b);
    EXPECT_EQ(b, box2(3, 3, 4, 4));
    r = make(static_cast<rtree_remove_log*>(nullptr), leaf, 0, box2(1, 1, 2, 2), "a");
    r->redo(&leaf);
    ASSERT_EQ(leaf.nrecs(), 2);
    leaf.box_of(0, b);
    EXPECT_EQ(b, box2(3, 3, 4, 4));
  }
}

TEST_F(RtreeTest, LookupAndExactRemoval) {
  insert(box2(0, 0, 5, 5), "e1");
  insert(box2(0, 0, 5, 5), "e2");
  insert(nbox_t::Null, "nul");
  char buf[16];
  uint32_t len = sizeof buf;
  bool found = false;
  ASSERT_FALSE(rtree_m::lookup(root, box2(0, 0, 5, 5), buf, len, found).is_error());
  ASSERT_TRUE(found);
  EXPECT_EQ(string(buf, len), "e1");
  len = 0;
  EXPECT_EQ(rtree_m::lookup(root, box2(0, 0, 5, 5), buf, len, found).err_num(), eRECWONTFIT);
  EXPECT_EQ(len, 0u);
  len = sizeof buf;
  ASSERT_FALSE(rtree_m::lookup(root, nbox_t::Null, buf, len, found).is_error());
  ASSERT_TRUE(found);
  EXPECT_EQ(string(buf, len), "nul");
  len = sizeof buf;
  ASSERT_FALSE(rtree_m::lookup(root, box2(0, 0, 5, 6), buf, len, found).is_error());
  EXPECT_FALSE(found);

  ASSERT_FALSE(rtree_m::remove(root, box2(0, 0, 5, 5), vec("e2")).is_error());
  EXPECT_EQ(rtree_m::remove(root, box2(0, 0, 5, 5), vec("e2")).err_num(), fcNOTFOUND);
  // An empty element names the entry with the empty element only.
  EXPECT_EQ(rtree_m::remove(root, box2(0, 0, 5, 5), vec("")).err_num(), fcNOTFOUND);
  auto left = all();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1].elem, "e1");
  ASSERT_FALSE(rtree_m::remove(root, box2(0, 0, 5, 5), vec("e1")).is_error());
  ASSERT_FALSE(rtree_m::remove(root, nbox_t::Null, vec("nul")).is_error());
  len = sizeof buf;
  ASSERT_FALSE(rtree_m::lookup(root, box2(0, 0, 5, 5), buf, len, found).is_error());
  EXPECT_FALSE(found);
  EXPECT_TRUE(rtree_m::is_empty(root));
}

TEST_F(RtreeTest, RemovingEverythingLeavesAnInnerRootNotEmpty) {
  std::vector<Entry> in;
  for (int i = 0; i < 600; ++i) in.push_back({box2(i, 0, i + 1, 1), "element" + std::to_string(i)});
  for (const Entry& e : in) insert(e.box, e.elem);
  ASSERT_GT(fix(root.page).level(), 1);
  for (const Entry& e : in) ASSERT_FALSE(rtree_m::remove(root, e.box, vec(e.elem)).is_error());
  EXPECT_TRUE(all().empty());
  EXPECT_FALSE(rtree_m::is_empty(root));
  EXPECT_TRUE(scan(box2(-10, -10, 1000, 1000), nbox_t::t_overlap).empty());
  // The emptied leaves take entries again.
  insert(box2(3, 0, 4, 1), "again");
  EXPECT_EQ(scan(box2(3, 0, 3, 0), nbox_t::t_overlap).size(), 1u);
}

TEST_F(RtreeTest, CursorDeliversWithoutAdvanceAndWithShortBuffers) {
  rt_cursor_t empty_scan(false);
  empty_scan.cmp_op = nbox_t::t_overlap;
  empty_scan.query_box = box2(0, 0, 100, 100);
  ASSERT_FALSE(rtree_m::fetch_init(root, empty_scan).is_error());
  nbox_t key(0);
  char buf[8];
  uint32_t len = sizeof buf;
  bool eof = false;
  ASSERT_FALSE(rtree_m::fetch(empty_scan, key, buf, len, eof, true).is_error());
  EXPECT_TRUE(eof);

  insert(box2(1, 1, 2, 2), "first");
  insert(box2(3, 3, 4, 4), "second");
  rt_cursor_t c(false);
  c.cmp_op = nbox_t::t_overlap;
  c.query_box = box2(0, 0, 100, 100);
  ASSERT_FALSE(rtree_m::fetch_init(root, c).is_error());
  for (int i = 0; i < 3; ++i) {
    len = sizeof buf;
    ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, false).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(string(buf, len), "first");
  }
  len = 0;
  ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, false).is_error());
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(key, box2(1, 1, 2, 2));
  len = 3;
  EXPECT_EQ(rtree_m::fetch(c, key, buf, len, eof, true).err_num(), eRECWONTFIT);
  len = sizeof buf;
  ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, true).is_error());
  EXPECT_EQ(string(buf, len), "first");
  len = sizeof buf;
  ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, true).is_error());
  EXPECT_FALSE(eof);
  EXPECT_EQ(string(buf, len), "second");
  ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, true).is_error());
  EXPECT_TRUE(eof);
  ASSERT_FALSE(rtree_m::fetch(c, key, buf, len, eof, true).is_error());
  EXPECT_TRUE(eof);
  EXPECT_FALSE(c.leaf_page.is_fixed());

  rt_cursor_t wrong(false);
  const int one[2] = {0, 1};
  wrong.query_box = nbox_t(1, one);
  EXPECT_EQ(rtree_m::fetch_init(root, wrong).err_num(), eBADARGUMENT);
}

TEST_F(RtreeTest, CursorVisitsTheHigherSlotFirst) {
  const string pad(100, 'p');
  const int n = split_root(pad);
  rtree_p p = fix(root.page);
  ASSERT_EQ(p.nrecs(), 2);
  nbox_t low(0), high(0);
  p.box_of(0, low);
  p.box_of(1, high);
  p.unfix();
  const auto got = scan(box2(-1, -1, 100000, 100000), nbox_t::t_overlap);
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  EXPECT_TRUE(high / got.front().box);
  EXPECT_TRUE(low / got.back().box);
  // Within a leaf, entries come in slot order.
  EXPECT_TRUE(got[0].box < got[1].box);
}

TEST_F(RtreeTest, CursorEdgeCases) {
  for (int i = 0; i < 5; ++i) insert(box2(i, i, i + 1, i + 1), w_testing::numbered("e", i));
  // An operator that is none of the four finds nothing.
  rt_cursor_t bad(false);
  bad.cmp_op = nbox_t::t_bad;
  bad.query_box = box2(0, 0, 10, 10);
  ASSERT_FALSE(rtree_m::fetch_init(root, bad).is_error());
  EXPECT_FALSE(bad.leaf_page.is_fixed());
  // Starting again on a cursor that holds a leaf lets the leaf go first.
  rt_cursor_t c(false);
  c.cmp_op = nbox_t::t_overlap;
  c.query_box = box2(0, 0, 10, 10);
  ASSERT_FALSE(rtree_m::fetch_init(root, c).is_error());
  ASSERT_TRUE(c.leaf_page.is_fixed());
  c.query_box = box2(3, 3, 3, 3);
  ASSERT_FALSE(rtree_m::fetch_init(root, c).is_error());
  // A copy holds its own fix of the leaf and its own position.
  rt_cursor_t copy(c);
  EXPECT_EQ(scan(box2(3, 3, 3, 3), nbox_t::t_overlap).size(), 2u);
  nbox_t key(0);
  char buf[8];
  bool eof = false;
  for (rt_cursor_t* cur : {&c, &copy}) {
    int n = 0;
    for (;; ++n) {
      uint32_t len = sizeof buf;
      ASSERT_FALSE(rtree_m::fetch(*cur, key, buf, len, eof, true).is_error());
      if (eof) break;
    }
    EXPECT_EQ(n, 2);
  }
  // The control record is rewritten only when a field changes.
  rtree_p p;
  ASSERT_FALSE(p.fix(root, LATCH_EX).is_error());
  world.xct.records.clear();
  ASSERT_FALSE(p.set_level(1).is_error());
  ASSERT_FALSE(p.set_dim(2).is_error());
  EXPECT_TRUE(world.xct.records.empty());
  ASSERT_FALSE(p.set_dim(3).is_error());
  EXPECT_EQ(world.xct.starting("page_splice").size(), 1u);
  ASSERT_FALSE(p.set_dim(2).is_error());
}

// Every operator against a brute-force scan of 10,000 random boxes.
TEST_F(RtreeTest, RandomBoxesAgreeWithBruteForce) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pos(-5000, 5000), size(0, 120);
  std::vector<Entry> in;
  std::set<std::pair<string, string>> seen;
  while (in.size() < 10000) {
    const int x = pos(rng), y = pos(rng);
    // Some boxes repeat with another element.
    Entry e{box2(x, y, x + size(rng), y + size(rng)), w_testing::numbered("e", in.size() % 977)};
    if (in.size() % 50 == 1) e.box = in[in.size() - 1].box;
    if (!seen.insert({string(e.box.kval(), e.box.klen()), e.elem}).second) continue;
    in.push_back(e);
    insert(e.box, e.elem + string(40, '.'));
    in.back().elem += string(40, '.');
  }
  int leaves = 0;
  const auto stored = all(&leaves);
  EXPECT_EQ(as_set(stored), as_set(in));
  EXPECT_GT(leaves, 50);  // a full scan's frontier needs chunks of the fetch stack
  EXPECT_EQ(world.xct.anchors, 0);

  std::vector<nbox_t> queries = {box2(-6000, -6000, 6000, 6000),
                                 box2(0, 0, 300, 300),
                                 box2(100, 100, 100, 100),
                                 box2(10, 10, -10, -10),
                                 nbox_t(2),
                                 in[17].box,
                                 in[51].box};
  for (int i = 0; i < 20; ++i) {
    const int x = pos(rng), y = pos(rng);
    queries.push_back(box2(x, y, x + 4 * size(rng), y + 4 * size(rng)));
  }
  for (const nbox_t& q : queries) {
    for (auto op : {nbox_t::t_exact, nbox_t::t_overlap, nbox_t::t_cover, nbox_t::t_inside}) {
      std::vector<Entry> expect;
      for (const Entry& e : in) {
        bool m = false;
        const bool q_empty = q.bound(0) > q.bound(2) || q.bound(1) > q.bound(3);
        switch (op) {
          case nbox_t::t_exact:
            m = e.box == q;
            break;
          case nbox_t::t_overlap:
            m = !q_empty && e.box.bound(0) <= q.bound(2) && q.bound(0) <= e.box.bound(2) &&
                e.box.bound(1) <= q.bound(3) && q.bound(1) <= e.box.bound(3);
            break;
          case nbox_t::t_cover:
            m = q / e.box;
            break;
          case nbox_t::t_inside:
            m = e.box / q;
            break;
          default:
            break;
        }
        if (m) expect.push_back(e);
      }
      const auto got = scan(q, op);
      EXPECT_EQ(as_set(got), as_set(expect)) << static_cast<char*>(q) << " op " << op;
      EXPECT_EQ(got.size(), expect.size());
    }
  }
  // Exact lookups of a sample, and removal of every third entry.
  for (size_t i = 0; i < in.size(); i += 3) {
    ASSERT_FALSE(rtree_m::remove(root, in[i].box, vec(in[i].elem)).is_error()) << i;
  }
  std::vector<Entry> kept;
  for (size_t i = 0; i < in.size(); ++i)
    if (i % 3 != 0) kept.push_back(in[i]);
  EXPECT_EQ(as_set(all()), as_set(kept));
  EXPECT_EQ(as_set(scan(box2(-6000, -6000, 6000, 6000), nbox_t::t_overlap)), as_set(kept));
}

// A tree of three levels and more: splits of leaves whose parents are not
// the root, after reinsertions and with the new box in either half, keep
// every inner entry covering every box below it, so that exact lookups
// find every entry.
TEST_F(RtreeTest, BoundsCoverEveryBoxBelowThemInADeepTree) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> pos(0, 20000), size(0, 300);
  std::vector<Entry> in;
  const string pad(400, '.');  // few entries to a leaf
  for (int i = 0; i < 6000; ++i) {
    const int x = pos(rng), y = pos(rng);
    in.push_back({box2(x, y, x + size(rng), y + size(rng)), std::to_string(i) + pad});
    insert(in.back().box, in.back().elem);
    if (HasFailure()) return;
  }
  EXPECT_GE(fix(root.page).level(), 3);
  EXPECT_EQ(as_set(all()), as_set(in));
  for (const Entry& e : in) {
    char buf[512];
    uint32_t len = sizeof buf;
    bool found = false;
    ASSERT_FALSE(rtree_m::lookup(root, e.box, buf, len, found).is_error());
    EXPECT_TRUE(found) << static_cast<char*>(e.box);
  }
}

// Null boxes live in leaves anywhere; a scan that lets them match finds
// them whatever the bounds above.
TEST_F(RtreeTest, NullBoxesAreFoundThroughEveryOperator) {
  std::vector<Entry> in;
  for (int i = 0; i < 800; ++i) {
    Entry e{i % 10 == 0 ? nbox_t::Null : box2(i * 3, 0, i * 3 + 2, 2), w_testing::numbered("x", i)};
    in.push_back(e);
    insert(e.box, e.elem);
  }
  ASSERT_GT(fix(root.page).level(), 1);
  const nbox_t q = box2(2000, 0, 2010, 5);
  struct Case {
    nbox_t query;
    nbox_t::sob_cmp_t op;
    bool nulls;
  };
  const Case cases[] = {
      {q, nbox_t::t_overlap, true},
      {q, nbox_t::t_overlap, false},
      {q, nbox_t::t_cover, true},
      {q, nbox_t::t_cover, false},
      {q, nbox_t::t_inside, true},
      {nbox_t::Null, nbox_t::t_overlap, true},
      {nbox_t::Null, nbox_t::t_cover, true},
      {nbox_t::Null, nbox_t::t_inside, false},
      {nbox_t::Null, nbox_t::t_inside, true},
      {nbox_t::Null, nbox_t::t_exact, true},
      {nbox_t::Null, nbox_t::t_exact, false},
  };
  for (const Case& c : cases) {
    std::vector<Entry> expect;
    for (const Entry& e : in) {
      if (c.nulls ? sob_cmp_nulls(c.query, e.box, c.op == nbox_t::t_exact ? nbox_t::t_inside : c.op)
                  : (c.op != nbox_t::t_exact && sob_cmp(c.query, e.box, c.op))) {
        if (c.op != nbox_t::t_exact || e.box.is_Null()) expect.push_back(e);
      }
    }
    EXPECT_EQ(as_set(scan(c.query, c.op, c.nulls)), as_set(expect))
        << "op " << c.op << " nulls " << c.nulls << " null query " << c.query.is_Null();
  }
}

// Under real transactions, with a log small enough to fill.
class RtreeXct : public logged_volume::logged_volume_test {
 protected:
  RtreeXct() { log_partition = 64 << 10; }
  static bool has(const lpid_t& root, const nbox_t& box, const string& element) {
    char buf[64];
    uint32_t len = sizeof buf;
    bool found = false;
    W_COERCE(rtree_m::lookup(root, box, buf, len, found));
    return found && string(buf, len) == element;
  }
};

// A leaf entry changes with logging off before its record is logged: when
// the log refuses the record (eOUTOFLOGSPACE), the change is taken back, as
// no rollback would take it back. A refused removal had left a committed
// entry gone until a restart, a refused insertion an entry of nobody's.
TEST_F(RtreeXct, ChangeWhoseRecordTheLogRefusesIsTakenBack) {
  lpid_t root;
  const nbox_t kept = box2(1, 1, 5, 5), refused = box2(7, 7, 9, 9);
  in_xct([&](xct_t*) {
    ASSERT_FALSE(rtree_m::create(new_store(), root, 2).is_error());
    ASSERT_FALSE(rtree_m::insert(root, kept, vec("kept")).is_error());
  });
  in_xct([&](xct_t* x) {
    const string text(3000, 'f');
    testing::internal::CaptureStderr();
    while (!log_comment(text.c_str()).is_error()) {
    }
    EXPECT_EQ(rtree_m::remove(root, kept, vec("kept")).err_num(), eOUTOFLOGSPACE);
    EXPECT_EQ(rtree_m::insert(root, refused, vec("refused")).err_num(), eOUTOFLOGSPACE);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(root, kept, "kept"));
    EXPECT_FALSE(has(root, refused, "refused"));
    ASSERT_FALSE(x->abort().is_error());
  });
  in_xct([&](xct_t*) {
    EXPECT_TRUE(has(root, kept, "kept"));
    EXPECT_FALSE(has(root, refused, "refused"));
  });
}

}  // namespace rtree_tests
}  // namespace
