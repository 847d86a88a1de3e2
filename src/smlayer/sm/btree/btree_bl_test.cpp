// Tests of the B+-tree bulk load from sorted record files, under a real
// log and transaction over the volume stand-ins of vol_test_env: the loaded
// tree is checked whole (levels linked, entries ordered, separators equal
// to their subtree's first entry, pages full, every entry found), and input
// the load must refuse leaves the tree empty with no page left behind.

#include "btree/btree_bl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "testing/logged_volume_env.h"

namespace {
namespace btree_bl_tests {

using std::string;
using S = smlevel_0;
using logged_volume::store_pages;
using entry_t = logged_volume::record_t;  // stored key, element

const key_type_s str_kc[] = {{'b', 1, 4000}};
const key_type_s int_kc[] = {{'i', 0, 4}};

string bytes(const cvec_t& v) {
  string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

string key_of(int i, size_t width = 8) {
  string s = std::to_string(i);
  return string(width - std::min(width, s.size()), '0') + s;
}

struct tree_shape_t {
  int levels = 0;
  uint64_t leaves = 0;
  uint64_t interiors = 0;
  std::vector<entry_t> entries;  // the leaf level, left to right
};

class BtreeBulk : public logged_volume::logged_volume_test {
 protected:
  // A new tree and a new source file holding records (header, body) in
  // the order given.
  void make(bool compressed, const std::vector<entry_t>& records) {
    tree = new_store();
    ASSERT_FALSE(btree_m::create(stpgid_t(tree), root, compressed).is_error());
    src = make_file(records);
  }

  w_rc_t load(bool unique, bool sort_duplicates = true, bool lexify = true,
              const key_type_s* kc = str_kc) {
    stats.leaf_pg_cnt = 99;  // the load clears what it is given
    return btree_m::bulk_load(root, src, 1, kc, unique, S::t_cc_none, stats, sort_duplicates,
                              lexify);
  }

  // Walks the tree level by level from the root and checks it whole: every
  // page names the root and its level, each level is a doubly linked chain
  // whose first page is the leftmost child of the level above, entries of
  // a level rise strictly, and every separator equals the first entry of
  // the child it points to. Leaves but the last are full: the next leaf's
  // first entry would not have fitted.
  tree_shape_t verify() {
    tree_shape_t shape;
    btree_p page;
    W_COERCE(page.fix(root, LATCH_SH));
    const int height = page.level();
    shape.levels = height;
    uint32_t first = root.page;
    for (int level = height; level >= 1; --level) {
      std::vector<entry_t> row;
      std::vector<uint32_t> children;  // the child of each entry of row
      uint32_t pg = first, prev = 0;
      first = 0;
      while (pg) {
        W_COERCE(page.fix(lpid_t(tree, pg), LATCH_SH));
        EXPECT_EQ(page.level(), level);
        EXPECT_EQ(page.root_shpid(), root.page);
        EXPECT_EQ(page.prev(), prev);
        EXPECT_FALSE(page.is_smo());
        if (level > 1 && first == 0) first = page.pid0();
        for (int i = 0; i < page.nrecs(); ++i) {
          btrec_t r(page, i);
          row.emplace_back(bytes(r.key()), bytes(r.elem()));
          if (level > 1) children.push_back(r.child());
        }
        (level > 1 ? shape.interiors : shape.leaves)++;
        prev = pg;
        pg = page.next();
        if (level == 1 && pg) {
          btree_p next;
          W_COERCE(next.fix(lpid_t(tree, pg), LATCH_SH));
          btrec_t r(next, 0);
          const string k = bytes(r.key()), e = bytes(r.elem());
          EXPECT_EQ(page.insert(cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()),
                                page.nrecs(), 0, false)
                        .err_num(),
                    eRECWONTFIT)
              << "leaf " << prev << " was cut early";
        }
      }
      EXPECT_TRUE(std::is_sorted(row.begin(), row.end()));
      EXPECT_EQ(std::adjacent_find(row.begin(), row.end()), row.end());
      if (level > 1) {
        for (size_t j = 0; j < row.size(); ++j) {
          btree_p child;
          W_COERCE(child.fix(lpid_t(tree, children[j]), LATCH_SH));
          EXPECT_EQ(child.level(), level - 1);
          while (child.is_node()) W_COERCE(child.fix(lpid_t(tree, child.pid0()), LATCH_SH));
          btrec_t c(child, 0);
          EXPECT_EQ(entry_t(bytes(c.key()), bytes(c.elem())), row[j]);
        }
      } else {
        shape.entries = row;
      }
    }
    // Every entry is found by a lookup through the tree.
    for (const entry_t& e : shape.entries) {
      bool found = false;
      char el[4096];
      uint32_t elen = sizeof el;
      W_COERCE(
          btree_impl::_lookup(root, false, S::t_cc_none, cvec_t(e.first.data(), e.first.size()),
                              cvec_t(e.second.data(), e.second.size()), found, nullptr, el, elen));
      EXPECT_TRUE(found && string(el, elen) == e.second) << e.first;
    }
    return shape;
  }

  void expect_empty() {
    bool empty = false;
    ASSERT_FALSE(btree_m::is_empty(root, empty).is_error());
    EXPECT_TRUE(empty);
    EXPECT_EQ(store_pages(tree), std::vector<uint32_t>{root.page});
    EXPECT_EQ(world.pool.pinned(), 0);
  }

  stid_t tree, src;
  lpid_t root;
  btree_stats_t stats;
};

std::vector<entry_t> sorted_entries(int n, size_t elem_size) {
  std::vector<entry_t> v;
  for (int i = 0; i < n; ++i) v.emplace_back(key_of(i), string(elem_size, 'a' + i % 26));
  return v;
}

// Loads of one leaf, two leaves and three levels, with and without prefix
// compression, give whole trees holding exactly the input, with counts
// that describe them.
TEST_F(BtreeBulk, LoadsASortedFileIntoAWholeTree) {
  struct Case {
    int n;
    size_t elem;
    bool compressed;
    int levels;
  } cases[] = {{1, 10, false, 1},     {100, 10, false, 1}, {400, 30, false, 2}, {400, 30, true, 2},
               {3000, 300, false, 3}, {20000, 4, true, 2}, {20000, 4, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.n << " entries of " << c.elem << " bytes, compressed " << c.compressed);
    const std::vector<entry_t> input = sorted_entries(c.n, c.elem);
    in_xct([&](xct_t*) {
      make(c.compressed, input);
      w_rc_t rc = load(true);
      ASSERT_FALSE(rc.is_error()) << rc;
      const tree_shape_t shape = verify();
      EXPECT_EQ(shape.entries, input);
      EXPECT_EQ(shape.levels, c.levels);
      EXPECT_EQ(stats.level_cnt, static_cast<uint64_t>(shape.levels));
      EXPECT_EQ(stats.leaf_pg_cnt, shape.leaves);
      EXPECT_EQ(stats.int_pg_cnt, shape.interiors);
      EXPECT_EQ(stats.leaf_pg.entry_cnt, static_cast<uint64_t>(c.n));
      EXPECT_EQ(stats.leaf_pg.unique_cnt, static_cast<uint64_t>(c.n));
      EXPECT_EQ(stats.unalloc_pg_cnt + stats.unlink_pg_cnt, 0u);
      // Every page of the store is part of the tree.
      EXPECT_EQ(store_pages(tree).size(), shape.leaves + shape.interiors);
      btree_p r;
      ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
      EXPECT_EQ(r.is_compressed(), c.compressed);
      EXPECT_EQ(r.is_leaf(), c.levels == 1);
      r.unfix();
      S::store_flag_t flags = S::st_bad;
      ASSERT_FALSE(io_m::get_store_flags(tree, flags).is_error());
      EXPECT_EQ(flags, btree_m::bulk_loaded_store_type);
      EXPECT_EQ(world.pool.pinned(), 0);
    });
  }
}

// Two leaves: the root's leftmost child is the first leaf and its one
// entry is the second leaf's first entry.
TEST_F(BtreeBulk, TwoLeavesHangFromARootOfLevelTwo) {
  in_xct([&](xct_t*) {
    std::vector<entry_t> input = sorted_entries(300, 30);
    make(false, input);
    ASSERT_FALSE(load(true).is_error());
    tree_shape_t shape = verify();
    ASSERT_EQ(shape.leaves, 2u);
    btree_p r, first, second;
    ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
    EXPECT_EQ(r.level(), 2);
    ASSERT_EQ(r.nrecs(), 1);
    ASSERT_FALSE(first.fix(lpid_t(tree, r.pid0()), LATCH_SH).is_error());
    ASSERT_FALSE(second.fix(lpid_t(tree, first.next()), LATCH_SH).is_error());
    EXPECT_EQ(bytes(btrec_t(r, 0).key()), bytes(btrec_t(second, 0).key()));
    EXPECT_EQ(btrec_t(r, 0).child(), second.pid().page);
    EXPECT_EQ(first.nrecs() + second.nrecs(), 300);
  });
}

// Runs of equal keys: sorted by element with the sort flag, one distinct
// key counted per run; a run may span file pages; a repeated element and
// any repeat in a unique load are refused.
TEST_F(BtreeBulk, DuplicateKeys) {
  const string big(2500, 'x');  // three records to a file page
  struct Case {
    const char* name;
    std::vector<entry_t> input;
    bool unique;
    bool sort;
    uint32_t err;
    std::vector<entry_t> loaded;
    uint64_t uniques;
  } cases[] = {
      {"sorted run",
       {{"k1", "e"}, {"k2", "b"}, {"k2", "a"}, {"k3", "e"}},
       false,
       true,
       0,
       {{"k1", "e"}, {"k2", "a"}, {"k2", "b"}, {"k3", "e"}},
       3},
      {"shorter element first",
       {{"k", "ab"}, {"k", "a"}, {"k", "b"}},
       false,
       true,
       0,
       {{"k", "a"}, {"k", "ab"}, {"k", "b"}},
       1},
      {"run over file pages",
       {{"a", big + "1"},
        {"a", big + "0"},
        {"k", big + "5"},
        {"k", big + "3"},
        {"k", big + "4"},
        {"k", big + "2"},
        {"z", big}},
       false,
       true,
       0,
       {{"a", big + "0"},
        {"a", big + "1"},
        {"k", big + "2"},
        {"k", big + "3"},
        {"k", big + "4"},
        {"k", big + "5"},
        {"z", big}},
       3},
      {"ordered run without sorting",
       {{"k1", "e"}, {"k2", "a"}, {"k2", "b"}},
       false,
       false,
       0,
       {{"k1", "e"}, {"k2", "a"}, {"k2", "b"}},
       3},
      {"unordered run without sorting",
       {{"k1", "e"}, {"k2", "b"}, {"k2", "a"}},
       false,
       false,
       eNOTSORTED,
       {},
       0},
      {"unique",
       {{"k1", "e"}, {"k2", "b"}, {"k2", "a"}, {"k3", "e"}},
       true,
       true,
       eDUPLICATE,
       {},
       0},
      {"repeated first element",
       {{"k", "a"}, {"k", "b"}, {"k", "a"}},
       false,
       true,
       eDUPLICATE,
       {},
       0},
      {"repeated later element",
       {{"k", "c"}, {"k", "b"}, {"k", "b"}},
       false,
       true,
       eDUPLICATE,
       {},
       0},
      {"repeated pair without sorting", {{"k", "a"}, {"k", "a"}}, false, false, eDUPLICATE, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_xct([&](xct_t*) {
      make(false, c.input);
      w_rc_t rc = load(c.unique, c.sort);
      ASSERT_EQ(rc.is_error() ? rc.err_num() : 0u, c.err) << rc;
      if (c.err) {
        expect_empty();
        return;
      }
      EXPECT_EQ(verify().entries, c.loaded);
      EXPECT_EQ(stats.leaf_pg.entry_cnt, c.loaded.size());
      EXPECT_EQ(stats.leaf_pg.unique_cnt, c.uniques);
    });
  }
}

// Input out of key order, and entries too large for the tree, are refused
// before they can break the tree; it is left empty with no page leaked, and
// a good load of the same tree then succeeds.
TEST_F(BtreeBulk, RefusedInputLeavesTheTreeEmpty) {
  const int max = btree_m::max_entry_size();
  struct Case {
    const char* name;
    std::vector<entry_t> input;
    uint32_t err;
  } cases[] = {
      {"keys fall", {{"b", "1"}, {"a", "1"}}, eNOTSORTED},
      {"keys fall late", sorted_entries(5000, 20), eNOTSORTED},
      {"entry too large", {{"a", "1"}, {"b", string(max, 'e')}}, eRECWONTFIT},
      {"entry at the limit", {{"a", "1"}, {"b", string(max - 1, 'e')}}, 0},
  };
  cases[1].input.emplace_back(key_of(100), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_xct([&](xct_t*) {
      make(false, c.input);
      w_rc_t rc = load(false);
      ASSERT_EQ(rc.is_error() ? rc.err_num() : 0u, c.err) << rc;
      if (c.err == 0) {
        EXPECT_EQ(verify().entries, c.input);
        return;
      }
      expect_empty();
      make(false, sorted_entries(10, 4));
      ASSERT_FALSE(load(false).is_error());
      EXPECT_EQ(verify().entries.size(), 10u);
    });
  }
}

// Keys in the caller's form of 4-byte integers: the file is in numeric
// order, so only their stored (order-preserving) form rises bytewise.
TEST_F(BtreeBulk, IntegerKeysAreLoadedInTheirStoredForm) {
  const int32_t keys[] = {-70000, -5, -1, 0, 1, 255, 256, 70000};
  std::vector<entry_t> input;
  for (int32_t k : keys) input.emplace_back(string(reinterpret_cast<const char*>(&k), 4), "e");
  in_xct([&](xct_t*) {
    make(false, input);
    ASSERT_FALSE(load(true, true, true, int_kc).is_error());
    EXPECT_EQ(verify().entries.size(), input.size());
    for (int32_t k : keys) {
      char el[8];
      uint32_t elen = sizeof el;
      bool found = false;
      ASSERT_FALSE(
          btree_m::lookup(root, 1, int_kc, true, S::t_cc_none, cvec_t(&k, 4), el, elen, found)
              .is_error());
      EXPECT_TRUE(found) << k;
    }
  });
  // The same bytes stored as they are fall between -1 and 0 and more.
  in_xct([&](xct_t*) {
    make(false, input);
    EXPECT_EQ(load(true, true, false, int_kc).err_num(), eNOTSORTED);
    expect_empty();
  });
}

// Entries are not logged one by one. The pages a load formats belong to a
// store marked as an insert file, which the volume layer writes unlogged
// and forces at commit; only the root's changes are logged record by
// record.
TEST_F(BtreeBulk, EntriesAreNotLoggedOneByOne) {
  in_xct([&](xct_t* x) {
    make(false, sorted_entries(3000, 300));
    ASSERT_FALSE(load(true).is_error());
    size_t on_pages = 0;
    for (const auto& [kind, pid] : logged_volume::records_of(x)) {
      if (pid.stid() != tree || pid.page == root.page) continue;
      EXPECT_NE(kind, logrec_t::t_page_insert) << pid.page;
      EXPECT_NE(kind, logrec_t::t_btree_insert) << pid.page;
      ++on_pages;
    }
    EXPECT_LT(on_pages, stats.leaf_pg_cnt + stats.int_pg_cnt);
    EXPECT_EQ(stats.leaf_pg.entry_cnt, 3000u);
  });
}

// An empty file: the tree stays an empty root; the leaf the load started
// is given back rather than left in the store.
TEST_F(BtreeBulk, ZeroRecordsLeaveTheEmptyRootAndLeakNothing) {
  for (bool compressed : {false, true}) {
    in_xct([&](xct_t*) {
      make(compressed, {});
      w_rc_t rc = load(false);
      ASSERT_FALSE(rc.is_error()) << rc;
      expect_empty();
      EXPECT_EQ(stats.leaf_pg_cnt, 1u);
      EXPECT_EQ(stats.int_pg_cnt, 0u);
      EXPECT_EQ(stats.level_cnt, 0u);
      EXPECT_EQ(stats.leaf_pg.entry_cnt, 0u);
      btree_p r;
      ASSERT_FALSE(r.fix(root, LATCH_SH).is_error());
      EXPECT_EQ(r.is_compressed(), compressed);
    });
  }
}

// A loaded tree is not empty: a second load is refused and leaves it.
TEST_F(BtreeBulk, SecondLoadIsRefused) {
  in_xct([&](xct_t*) {
    const std::vector<entry_t> input = sorted_entries(500, 40);
    make(false, input);
    ASSERT_FALSE(load(true).is_error());
    const std::vector<uint32_t> pages = store_pages(tree);
    EXPECT_EQ(load(true).err_num(), eNDXNOTEMPTY);
    EXPECT_EQ(stats.leaf_pg_cnt, 0u);
    EXPECT_EQ(store_pages(tree), pages);
    EXPECT_EQ(verify().entries, input);
  });
}

// The load is undone with its transaction: the purge record's undo empties
// the tree again and frees what the load built.
TEST_F(BtreeBulk, AbortEmptiesTheLoadedTree) {
  in_xct([&](xct_t*) { make(false, sorted_entries(2000, 40)); });
  in_xct([&](xct_t* x) {
    ASSERT_FALSE(load(true).is_error());
    ASSERT_GT(store_pages(tree).size(), 5u);
    w_rc_t rc = x->abort();
    ASSERT_FALSE(rc.is_error()) << rc;
    expect_empty();
  });
}

// The sink on its own: entries put in order build the tree; it refuses a
// pair that falls or repeats, and over-long entries.
TEST_F(BtreeBulk, SinkChecksWhatItIsGiven) {
  in_xct([&](xct_t*) {
    make(false, {});
    ASSERT_FALSE(btree_m::purge(root, true, true).is_error());
    w_rc_t rc;
    btsink_t sink(root, rc);
    ASSERT_FALSE(rc.is_error()) << rc;
    const auto put = [&](const string& k, const string& e) {
      return sink.put(cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size())).err_num();
    };
    EXPECT_EQ(put("b", "2"), 0u);
    EXPECT_EQ(put("b", "2"), eDUPLICATE);
    EXPECT_EQ(put("b", "1"), eNOTSORTED);
    EXPECT_EQ(put("a", "9"), eNOTSORTED);
    EXPECT_EQ(put("b", "3"), 0u);
    EXPECT_EQ(put("c", string(btree_m::max_entry_size(), 'e')), eRECWONTFIT);
    EXPECT_EQ(put("c", ""), 0u);
    ASSERT_FALSE(sink.map_to_root().is_error());
    EXPECT_EQ(sink.height(), 1);
    EXPECT_EQ(sink.entries(), 3u);
    const std::vector<entry_t> want = {{"b", "2"}, {"b", "3"}, {"c", ""}};
    EXPECT_EQ(verify().entries, want);
  });
}

TEST(BtreeBulkElements, ElmCmpOrdersBytesThenLength) {
  struct Case {
    string a, b;
    int sign;
  } cases[] = {{"a", "b", -1}, {"b", "a", 1},       {"ab", "a", 1},   {"a", "ab", -1},
               {"", "", 0},    {"\xff", "\x01", 1}, {"abc", "abc", 0}};
  for (const Case& c : cases) {
    const int d = elm_cmp(c.a.data(), c.a.size(), c.b.data(), c.b.size());
    EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace btree_bl_tests
}  // namespace
