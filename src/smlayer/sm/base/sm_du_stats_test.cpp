// The disk-usage records on their own: audits of whole pages and extents,
// the volume equations with extents marked for deletion, adding, byte
// totals and the text form with its tags.
#include "base/sm_du_stats.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "w_error.h"

namespace {
namespace sm_du_stats_tests {

constexpr uint64_t kPage = 8192;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <class T>
std::string text(const T& t, const char* prefix = "") {
  std::ostringstream o;
  t.print(o, prefix);
  return o.str();
}

// One B+-tree of one leaf page, all of whose 8192 bytes are accounted,
// in an extent with unalloc free pages.
btree_stats_t one_leaf_tree(uint64_t unalloc) {
  btree_stats_t t;
  t.leaf_pg.hdr_bs = 100;
  t.leaf_pg.key_bs = 200;
  t.leaf_pg.data_bs = 300;
  t.leaf_pg.entry_overhead_bs = 92;
  t.leaf_pg.unused_bs = kPage - 692;
  t.leaf_pg.entry_cnt = 10;
  t.leaf_pg.unique_cnt = 10;
  t.leaf_pg_cnt = 1;
  t.unalloc_pg_cnt = unalloc;
  t.level_cnt = 1;
  return t;
}

// A volume of one header extent and two store extents: a user B+-tree and
// the store directory, each one leaf page and seven free pages.
sm_du_stats_t small_volume() {
  sm_du_stats_t du;
  du.btree = one_leaf_tree(7);
  du.btree_cnt = 1;
  du.volume_map.store_directory = one_leaf_tree(7);
  du.volume_hdr.hdr_ext_cnt = 1;
  du.volume_hdr.alloc_ext_cnt = 2;
  du.volume_hdr.unalloc_ext_cnt = 5;
  du.volume_hdr.extent_size = 8;
  return du;
}

TEST(DuStatsAudit, ClearedRecordsPassExceptTheVolumeWithoutExtentSize) {
  EXPECT_EQ(sm_du_stats_t().audit(0).err_num(), fcINTERNAL);
  EXPECT_EQ(volume_hdr_stats_t().audit().err_num(), fcINTERNAL);
  EXPECT_FALSE(file_stats_t().audit().is_error());
  EXPECT_FALSE(btree_stats_t().audit().is_error());
  EXPECT_FALSE(rtree_stats_t().audit().is_error());
  EXPECT_FALSE(volume_map_stats_t().audit().is_error());
  EXPECT_FALSE(small_store_stats_t().audit().is_error());
}

TEST(DuStatsAudit, FilePageNeedsWholePagesAndLargeRecordDescriptors) {
  file_pg_stats_t p;
  p.hdr_bs = 64;
  p.slots_unused_bs = 4;
  p.free_bs = kPage - 68;
  EXPECT_FALSE(p.audit().is_error());
  // Item counts are not bytes: they do not enter the total.
  p.small_rec_cnt = 3;
  EXPECT_EQ(p.total_bytes(), kPage);
  p.lg_rec_cnt = 1;
  EXPECT_EQ(p.audit().err_num(), fcINTERNAL);
  p.rec_lg_indirect_bs = 12;
  p.free_bs -= 12;
  EXPECT_FALSE(p.audit().is_error());
  p.free_bs -= 1;
  EXPECT_EQ(p.audit().err_num(), fcINTERNAL);
}

TEST(DuStatsAudit, BtreeNeedsItsBytesOnItsPagesAndWholeExtents) {
  struct Case {
    uint64_t unalloc, unlink;
    bool ok;
  } cases[] = {{7, 0, true}, {6, 0, false}, {6, 1, true}, {15, 0, true}, {8, 0, false}};
  for (const Case& c : cases) {
    btree_stats_t t = one_leaf_tree(c.unalloc);
    t.unlink_pg_cnt = c.unlink;
    EXPECT_EQ(t.audit().is_error(), !c.ok) << c.unalloc << " " << c.unlink;
  }
  // A second counted page without its bytes fails.
  btree_stats_t t = one_leaf_tree(6);
  t.int_pg_cnt = 1;
  EXPECT_EQ(t.audit().err_num(), fcINTERNAL);
  t.int_pg.used_bs = 100;
  t.int_pg.unused_bs = kPage - 100;
  EXPECT_FALSE(t.audit().is_error());
  // A member's failure comes through.
  t.int_pg.unused_bs = 5;
  EXPECT_EQ(t.audit().err_num(), fcINTERNAL);
}

TEST(DuStatsAudit, FileSmallStoreRtreeAndMapsCountWholeExtents) {
  file_stats_t f;
  f.file_pg.hdr_bs = 64;
  f.file_pg.free_bs = kPage - 64;
  f.lgdata_pg.hdr_bs = 20;
  f.lgdata_pg.data_bs = kPage - 20;
  f.file_pg_cnt = 1;
  f.lgdata_pg_cnt = 1;
  f.unalloc_file_pg_cnt = 7;
  f.unalloc_large_pg_cnt = 7;
  EXPECT_FALSE(f.audit().is_error());
  EXPECT_EQ(f.alloc_pg_cnt(), 2u);
  f.unalloc_large_pg_cnt = 6;
  EXPECT_EQ(f.audit().err_num(), fcINTERNAL);
  f.unalloc_large_pg_cnt = 7;
  f.lgindex_pg_cnt = 1;  // a page with no bytes behind it
  EXPECT_EQ(f.audit().err_num(), fcINTERNAL);

  small_store_stats_t s;
  s.btree_pg = one_leaf_tree(0).leaf_pg;
  s.btree_cnt = 1;
  s.unalloc_pg_cnt = 7;
  EXPECT_FALSE(s.audit().is_error());
  s.btree_cnt = 2;
  s.unalloc_pg_cnt = 6;
  EXPECT_EQ(s.audit().err_num(), fcINTERNAL);

  rtree_stats_t r;
  r.leaf_pg_cnt = 3;
  r.int_pg_cnt = 1;
  r.unalloc_pg_cnt = 4;
  EXPECT_FALSE(r.audit().is_error());
  r.unalloc_pg_cnt = 3;
  EXPECT_EQ(r.audit().err_num(), fcINTERNAL);

  volume_map_stats_t m;
  m.store_directory = one_leaf_tree(7);
  m.root_index = one_leaf_tree(6);
  m.root_index.unlink_pg_cnt = 1;
  EXPECT_FALSE(m.audit().is_error());
  EXPECT_EQ(m.alloc_pg_cnt(), 2u);
  EXPECT_EQ(m.unalloc_pg_cnt(), 14u);
  m.lid_map.leaf_pg_cnt = 1;
  EXPECT_EQ(m.audit().err_num(), fcINTERNAL);
}

TEST(DuStatsAudit, VolumeEquationsHold) {
  const sm_du_stats_t du = small_volume();
  EXPECT_EQ(du.total_bytes(), 10 * kPage);
  EXPECT_FALSE(du.audit(0).is_error());

  // A page counted twice breaks the first equation.
  sm_du_stats_t extra = du;
  extra.small_store.unalloc_pg_cnt = 8;
  EXPECT_EQ(extra.audit(0).err_num(), fcINTERNAL);
  // An extent the header claims but no store accounts for, likewise.
  sm_du_stats_t claimed = du;
  claimed.volume_hdr.alloc_ext_cnt = 3;
  EXPECT_EQ(claimed.audit(0).err_num(), fcINTERNAL);
  // More extents marked than owned wraps and fails instead of passing.
  EXPECT_EQ(du.audit(3).err_num(), fcINTERNAL);
}

TEST(DuStatsAudit, ExtentsMarkedForDeletionComeOffTheOwnedOnes) {
  // A third store extent belongs to a store the transaction destroyed: the
  // header still counts it, the walk no longer finds it.
  sm_du_stats_t du = small_volume();
  du.volume_hdr.alloc_ext_cnt = 3;
  EXPECT_EQ(du.audit(0).err_num(), fcINTERNAL);
  EXPECT_FALSE(du.audit(1).is_error());
  // Outside a transaction nothing is marked.
  EXPECT_EQ(du.audit().err_num(), fcINTERNAL);
  EXPECT_FALSE(small_volume().audit().is_error());
}

TEST(DuStatsAdd, SumsCountersAndKeepsTheLargerOfMaximumFields) {
  btree_stats_t a = one_leaf_tree(7), b = one_leaf_tree(7);
  a.level_cnt = 3;
  b.level_cnt = 2;
  a.add(b);
  EXPECT_EQ(a.level_cnt, 3u);
  EXPECT_EQ(a.leaf_pg_cnt, 2u);
  EXPECT_EQ(a.unalloc_pg_cnt, 14u);
  EXPECT_EQ(a.leaf_pg.unused_bs, 2 * (kPage - 692));
  EXPECT_FALSE(a.audit().is_error());

  rtree_stats_t r1, r2;
  r1.fill_percent = 40;
  r1.level_cnt = 1;
  r2.fill_percent = 70;
  r2.level_cnt = 3;
  r2.entry_cnt = 5;
  r1.add(r2);
  EXPECT_EQ(r1.fill_percent, 70u);
  EXPECT_EQ(r1.level_cnt, 3u);
  EXPECT_EQ(r1.entry_cnt, 5u);

  // Two audited volumes add up to an audited sum.
  sm_du_stats_t v = small_volume();
  v.add(small_volume());
  EXPECT_EQ(v.btree_cnt, 2u);
  EXPECT_EQ(v.volume_hdr.alloc_ext_cnt, 4u);
  EXPECT_EQ(v.total_bytes(), 20 * kPage);
  EXPECT_FALSE(v.audit(0).is_error());
  v.clear();
  EXPECT_EQ(v.total_bytes(), 0u);
  EXPECT_EQ(v.volume_hdr.extent_size, 0u);
}

TEST(DuStatsTotals, EachRecordCountsItsBytes) {
  rtree_stats_t r;
  r.leaf_pg_cnt = 2;
  r.int_pg_cnt = 1;
  r.entry_cnt = 1000;
  EXPECT_EQ(r.total_bytes(), 3 * kPage);
  volume_hdr_stats_t h;
  h.hdr_ext_cnt = 2;
  h.alloc_ext_cnt = 9;
  EXPECT_EQ(h.total_bytes(), 2 * 65536u);
  file_stats_t f;
  f.file_pg.rec_body_bs = 1;
  f.lgdata_pg.unused_bs = 2;
  f.lgindex_pg.used_bs = 4;
  f.file_pg_cnt = 100;
  EXPECT_EQ(f.total_bytes(), 7u);
  sm_du_stats_t du;
  du.rtree = r;
  du.rd_tree = r;
  du.volume_hdr = h;
  du.file = f;
  du.small_store.btree_pg.key_bs = 8;
  du.volume_map.lid_remote_map.int_pg.unused_bs = 16;
  EXPECT_EQ(du.total_bytes(), 6 * kPage + 2 * 65536 + 7 + 8 + 16);
}

TEST(DuStatsPrint, LeafPageLinesInOrder) {
  btree_lf_stats_t s;
  s.hdr_bs = 1;
  s.unique_cnt = 7;
  const std::vector<std::string> l = lines(text(s));
  const std::vector<std::string> want = {
      "hdr_bs 1",    "key_bs 0",    "data_bs 0",   "entry_overhead_bs 0",
      "unused_bs 0", "entry_cnt 0", "unique_cnt 7"};
  EXPECT_EQ(l, want);
  std::ostringstream o;
  o << s;
  EXPECT_EQ(o.str(), text(s));
}

TEST(DuStatsPrint, VolumeRecordNestsTagsUnderThePrefix) {
  sm_du_stats_t du = small_volume();
  du.file.file_pg.hdr_bs = 64;
  du.rdtree_cnt = 4;
  du.small_store.btree_cnt = 2;
  const std::vector<std::string> l = lines(text(du, "P:"));
  // 13+3+2+5 file, 7+2+5 per B+-tree (five of them), 7 per R-tree kind,
  // 4 header, 7+2 small store, 4 counts.
  ASSERT_EQ(l.size(), 23u + 5 * 14 + 2 * 7 + 4 + 9 + 4);
  EXPECT_EQ(l[0], "P:file.fipg.hdr_bs 64");
  EXPECT_EQ(l[1], "P:file.fipg.slots_used_bs 0");
  EXPECT_EQ(l[12], "P:file.fipg.lg_rec_cnt 0");
  EXPECT_EQ(l[13], "P:file.lgpg.hdr_bs 0");
  EXPECT_EQ(l[16], "P:file.lgix.used_bs 0");
  EXPECT_EQ(l[18], "P:file.file_pg_cnt 0");
  EXPECT_EQ(l[22], "P:file.unalloc_large_pg_cnt 0");
  EXPECT_EQ(l[23], "P:btre.lfpg.hdr_bs 100");
  EXPECT_EQ(l[30], "P:btre.inpg.used_bs 0");
  EXPECT_EQ(l[36], "P:btre.level_cnt 1");
  EXPECT_EQ(l[37], "P:rtre.entry_cnt 0");
  EXPECT_EQ(l[44], "P:rdtr.entry_cnt 0");
  EXPECT_EQ(l[51], "P:volh.hdr_ext_cnt 1");
  EXPECT_EQ(l[54], "P:volh.extent_size 8");
  EXPECT_EQ(l[55], "P:volm.sdir.lfpg.hdr_bs 100");
  EXPECT_EQ(l[69], "P:volm.rind.lfpg.hdr_bs 0");
  EXPECT_EQ(l[83], "P:volm.lidm.lfpg.hdr_bs 0");
  EXPECT_EQ(l[97], "P:volm.remm.lfpg.hdr_bs 0");
  EXPECT_EQ(l[111], "P:smst.leaf.hdr_bs 0");
  EXPECT_EQ(l[118], "P:smst.btree_cnt 2");
  EXPECT_EQ(l[119], "P:smst.unalloc_pg_cnt 0");
  EXPECT_EQ(l[120], "P:file_cnt 0");
  EXPECT_EQ(l[123], "P:rdtree_cnt 4");
}

}  // namespace sm_du_stats_tests
}  // namespace
