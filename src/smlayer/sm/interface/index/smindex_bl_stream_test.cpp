// Index bulk loads from a sort stream through the interface object on a
// whole running storage manager (sm_test_env.h): the stream sorts unsorted
// puts, the trees load its pairs, and the store keeps its property.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/sm_du_stats.h"
#include "interface/sm.h"
#include "nbox.h"
#include "sort/sort.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {
namespace smindex_bl_stream_tests {

using sm_testing::sm_env;
using std::string;

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

uint32_t err(const w_rc_t& rc) { return rc.is_error() ? rc.err_num() : 0; }

string key_of(int i) {
  char k[8];
  std::snprintf(k, sizeof k, "k%04d", i);
  return k;
}

string find(const stid_t& stid, const string& k) {
  char buf[200];
  uint32_t len = sizeof buf;
  bool found = false;
  SM_EXPECT_OK(os_m::find_assoc(stid, bytes(k), buf, len, found));
  return found ? string(buf, len) : "<none>";
}

class SmIndexStreamBulk : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  void in_xct(const std::function<void()>& body) {
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      body();
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  // A stream of byte-string keys in ascending order.
  sort_parm_t parm() const {
    sort_parm_t p;
    p.run_size = 3;
    p.vol = env.vid;
    return p;
  }
  stid_t make_btree(sinfo_s::ndx_t kind,
                    smlevel_3::sm_store_property_t prop = smlevel_3::t_regular) {
    stid_t stid;
    SM_EXPECT_OK(os_m::create_index(env.vid, kind, prop, "b*100", smlevel_0::t_cc_kvl, stid));
    return stid;
  }
  sm_env env;
};

key_info_t bytes_key() {
  key_info_t k;
  k.type = sortorder::kt_b;
  k.length = 0;
  return k;
}

// Enough unsorted pairs for several runs and several leaves: the tree
// holds every one in order.
TEST_F(SmIndexStreamBulk, LoadsABtreeFromUnsortedPuts) {
  in_xct([&] {
    const stid_t ndx = make_btree(sinfo_s::t_uni_btree);
    sort_stream_i s(bytes_key(), parm(), 40);
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
      const int j = (i * 7919) % n;  // a permutation of 0..n-1
      const string k = key_of(j), e = "el" + std::to_string(j);
      SM_EXPECT_OK(s.put(bytes(k), bytes(e)));
    }
    sm_du_stats_t stats;
    SM_EXPECT_OK(os_m::bulkld_index(ndx, s, stats));
    EXPECT_EQ(stats.btree.leaf_pg.entry_cnt, static_cast<uint64_t>(n));
    EXPECT_EQ(stats.btree.leaf_pg.unique_cnt, static_cast<uint64_t>(n));
    EXPECT_GE(stats.btree.leaf_pg_cnt, 2u);
    EXPECT_GE(stats.btree.level_cnt, 2u);
    for (int i : {0, 1, 777, n - 1}) EXPECT_EQ(find(ndx, key_of(i)), "el" + std::to_string(i));
    EXPECT_EQ(find(ndx, "k9999"), "<none>");
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(ndx, du, true));
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, static_cast<uint64_t>(n));
  });
}

// A repeated key is refused: as a duplicate in a unique index, as not
// implemented in another; either way the index stays empty and loadable.
TEST_F(SmIndexStreamBulk, RepeatedKeyIsRefused) {
  const struct {
    sinfo_s::ndx_t kind;
    uint32_t error;
  } cases[] = {{sinfo_s::t_uni_btree, eDUPLICATE}, {sinfo_s::t_btree, fcNOTIMPLEMENTED}};
  for (const auto& c : cases) {
    in_xct([&] {
      const stid_t ndx = make_btree(c.kind);
      sort_stream_i s(bytes_key(), parm(), 0);
      for (const char* k : {"b", "a", "c", "b"})
        SM_EXPECT_OK(s.put(bytes(k), bytes(string("e") + k)));
      sm_du_stats_t stats;
      EXPECT_EQ(err(os_m::bulkld_index(ndx, s, stats)), c.error) << c.kind;
      EXPECT_EQ(find(ndx, "a"), "<none>");
      sort_stream_i again(bytes_key(), parm(), 0);
      SM_EXPECT_OK(again.put(bytes("z"), bytes("9")));
      SM_EXPECT_OK(os_m::bulkld_index(ndx, again, stats));
      EXPECT_EQ(find(ndx, "z"), "9");
    });
  }
}

// An empty stream leaves an empty index that takes a later load.
TEST_F(SmIndexStreamBulk, EmptyStream) {
  in_xct([&] {
    const stid_t ndx = make_btree(sinfo_s::t_btree);
    sort_stream_i s(bytes_key(), parm(), 0);
    sm_du_stats_t stats;
    SM_EXPECT_OK(os_m::bulkld_index(ndx, s, stats));
    EXPECT_EQ(stats.btree.leaf_pg.entry_cnt, 0u);
    EXPECT_EQ(stats.btree.level_cnt, 0u);
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(ndx, du, true));
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, 0u);
    sort_stream_i again(bytes_key(), parm(), 0);
    SM_EXPECT_OK(again.put(bytes("a"), bytes("1")));
    SM_EXPECT_OK(os_m::bulkld_index(ndx, again, stats));
    EXPECT_EQ(find(ndx, "a"), "1");
  });
}

// A stream sorted the other way delivers keys out of the tree's order:
// refused, and the index stays empty.
TEST_F(SmIndexStreamBulk, DescendingStreamIsRefused) {
  in_xct([&] {
    const stid_t ndx = make_btree(sinfo_s::t_btree);
    sort_parm_t p = parm();
    p.ascending = false;
    sort_stream_i s(bytes_key(), p, 0);
    for (const char* k : {"a", "c", "b"}) SM_EXPECT_OK(s.put(bytes(k), bytes("e")));
    sm_du_stats_t stats;
    EXPECT_EQ(err(os_m::bulkld_index(ndx, s, stats)), eNOTSORTED);
    EXPECT_EQ(find(ndx, "c"), "<none>");
  });
}

// The stored form of a box as the R-tree keeps it.
string box_key(int x0, int y0, int x1, int y1) {
  const int c[4] = {x0, y0, x1, y1};
  const nbox_t b(2, c);
  return string(b.kval(), b.klen());
}

TEST_F(SmIndexStreamBulk, LoadsAnRtree) {
  in_xct([&] {
    stid_t rt;
    SM_EXPECT_OK(os_m::create_md_index(env.vid, sinfo_s::t_rtree, smlevel_3::t_regular, rt, 2));
    sort_stream_i s(bytes_key(), parm(), 0);
    const int n = 500;
    for (int i = 0; i < n; ++i) {
      const int x = (i % 25) * 10, y = (i / 25) * 10;
      // Every box twice, with two elements: 500 entries, 250 distinct boxes.
      const string k = box_key(x, y, x + 5, y + 5);
      SM_EXPECT_OK(s.put(bytes(k), bytes("a")));
      SM_EXPECT_OK(s.put(bytes(k), bytes("b")));
    }
    const nbox_t universe = [] {
      const int c[4] = {0, 0, 1000, 1000};
      return nbox_t(2, c);
    }();
    sm_du_stats_t stats;
    SM_EXPECT_OK(os_m::bulkld_md_index(rt, s, stats, 50, 120, &universe));
    EXPECT_EQ(stats.rtree.entry_cnt, 2u * n);
    EXPECT_EQ(stats.rtree.unique_cnt, static_cast<uint64_t>(n));
    EXPECT_GE(stats.rtree.leaf_pg_cnt, 2u);
    rtree_stats_t rs;
    SM_EXPECT_OK(os_m::rtree_stats(rt, rs, 0, nullptr, true));
    EXPECT_EQ(rs.entry_cnt, 2u * n);
    EXPECT_EQ(rs.leaf_pg_cnt, stats.rtree.leaf_pg_cnt);

    stid_t other;
    SM_EXPECT_OK(os_m::create_md_index(env.vid, sinfo_s::t_rtree, smlevel_3::t_regular, other, 2));
    sort_stream_i odd(bytes_key(), parm(), 0);
    SM_EXPECT_OK(odd.put(bytes("short"), bytes("e")));
    sm_du_stats_t refused;
    EXPECT_EQ(err(os_m::bulkld_md_index(other, odd, refused, 50, 120, &universe)), eBADKEY);

    sort_stream_i more(bytes_key(), parm(), 0);
    sm_du_stats_t again;
    EXPECT_EQ(err(os_m::bulkld_md_index(rt, more, again, 50, 120, &universe)), eNDXNOTEMPTY);
  });
}

// Unlike a file load, a stream load does not make the store regular: the
// property is the caller's to set. The B+-tree's load itself marks its
// store insert-file when it starts (as for a file load); the R-tree's
// leaves the flags alone.
TEST_F(SmIndexStreamBulk, StreamLoadLeavesThePropertyToTheCaller) {
  const struct {
    smlevel_3::sm_store_property_t made, after;
  } btree_cases[] = {{smlevel_3::t_insert_file, smlevel_3::t_insert_file},
                     {smlevel_3::t_load_file, smlevel_3::t_insert_file}};
  for (const auto& c : btree_cases) {
    in_xct([&] {
      const stid_t ndx = make_btree(sinfo_s::t_btree, c.made);
      sort_stream_i s(bytes_key(), parm(), 0);
      SM_EXPECT_OK(s.put(bytes("b"), bytes("2")));
      SM_EXPECT_OK(s.put(bytes("a"), bytes("1")));
      sm_du_stats_t stats;
      SM_EXPECT_OK(os_m::bulkld_index(ndx, s, stats));
      smlevel_3::sm_store_property_t after = smlevel_3::t_regular;
      SM_EXPECT_OK(os_m::get_store_property(ndx, after));
      EXPECT_EQ(after, c.after) << c.made;
      EXPECT_EQ(find(ndx, "a"), "1");
    });
  }
  for (auto prop : {smlevel_3::t_load_file, smlevel_3::t_insert_file}) {
    in_xct([&] {
      stid_t rt;
      SM_EXPECT_OK(os_m::create_md_index(env.vid, sinfo_s::t_rtree, prop, rt, 2));
      smlevel_3::sm_store_property_t before = smlevel_3::t_regular;
      SM_EXPECT_OK(os_m::get_store_property(rt, before));
      sort_stream_i s(bytes_key(), parm(), 0);
      SM_EXPECT_OK(s.put(bytes(box_key(0, 0, 5, 5)), bytes("e")));
      sm_du_stats_t stats;
      SM_EXPECT_OK(os_m::bulkld_md_index(rt, s, stats, 50, 120, nullptr));
      EXPECT_EQ(stats.rtree.entry_cnt, 1u);
      smlevel_3::sm_store_property_t after = smlevel_3::t_regular;
      SM_EXPECT_OK(os_m::get_store_property(rt, after));
      EXPECT_EQ(after, before) << prop;
      EXPECT_NE(after, smlevel_3::t_regular);
    });
  }
}

}  // namespace smindex_bl_stream_tests
}  // namespace
