// Printed forms of the store flags, store operations and deletion states, and
// the statistics records' sums and audits.
#include "base/sm_base.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/sm_s.h"
#include "base/sm_stats.h"

namespace {

template <typename T>
std::string text(T v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

TEST(StoreFlags, PrintEachSetBitThenClosingBar) {
  using s = smlevel_0;
  struct {
    uint32_t flags;
    const char* text;
  } cases[] = {
      {s::st_bad, "|bad|"},
      {s::st_regular, "|regular|"},
      {s::st_tmp | s::st_insert_file, "|tmp|insert_file|"},
      {s::st_regular | s::st_tmp | s::st_load_file | s::st_insert_file | s::st_empty,
       "|regular|tmp|load_file|insert_file|empty|"},
      // Bits that name no flag are not printed.
      {0x10 | s::st_empty, "|empty|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(static_cast<s::store_flag_t>(c.flags)), c.text) << c.flags;
  }
}

TEST(StoreOperation, NamesAndUnknown) {
  const char* names[] = {"delete_store",  "create_store", "set_deleting", "set_store_flags",
                         "set_first_ext", "unknown",      "unknown"};
  uint32_t values[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFF};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(text(static_cast<smlevel_0::store_operation_t>(values[i])), names[i]);
  }
}

TEST(StoreDeleting, NamesAndUnknownValue) {
  const char* names[] = {"not_deleting_store", "deleting_store", "store_freeing_exts",
                         "unknown_deleting", "unknown_deleting_store_value"};
  for (uint32_t v = 0; v < 5; ++v) {
    EXPECT_EQ(text(static_cast<smlevel_0::store_deleting_t>(v)), names[v]);
  }
}

TEST(StoreHisto, PrintsSixteenCountsInBucketOrder) {
  store_histo_t h;
  for (int i = 0; i < store_histo_t::num_buckets; ++i) h.bucket[i] = i * 10;
  h.bucket[3] = -1;
  EXPECT_EQ(text(h), " 0/ 10/ 20/ -1/ 40/ 50/ 60/ 70/ 80/ 90/ 100/ 110/ 120/ 130/ 140/ 150/\n");
}

TEST(VolumeHdrStats, AddSumsCountsAndKeepsLargerExtentSize) {
  volume_hdr_stats_t a, b;
  a.hdr_ext_cnt = 1;
  a.alloc_ext_cnt = 2;
  a.unalloc_ext_cnt = 3;
  a.extent_size = 8;
  b.hdr_ext_cnt = 10;
  b.alloc_ext_cnt = 20;
  b.unalloc_ext_cnt = uint64_t{1} << 40;
  b.extent_size = 0;
  b.add(a);
  EXPECT_EQ(b.hdr_ext_cnt, 11u);
  EXPECT_EQ(b.alloc_ext_cnt, 22u);
  EXPECT_EQ(b.unalloc_ext_cnt, (uint64_t{1} << 40) + 3);
  EXPECT_EQ(b.extent_size, 8u);
  EXPECT_FALSE(b.audit().is_error());
  b.clear();
  EXPECT_EQ(b.hdr_ext_cnt + b.alloc_ext_cnt + b.unalloc_ext_cnt + b.extent_size, 0u);
}

TEST(VolumeHdrStats, AuditRefusesAnyExtentSizeButEight) {
  for (uint64_t size : {0u, 7u, 9u, 16u}) {
    volume_hdr_stats_t s;
    s.extent_size = size;
    w_rc_t rc = s.audit();
    ASSERT_TRUE(rc.is_error()) << size;
    EXPECT_EQ(rc.err_num(), fcINTERNAL);
  }
}

TEST(MetaStats, FileClearAndSumTouchOnlyStoreRecords) {
  SmFileMetaStats f;
  f.smallSnum = 5;
  f.largeSnum = 6;
  f.smallStoreStats.IncrementPages(8, 3);
  f.largeStoreStats.IncrementPages(16, 9);
  SmFileMetaStats g = f;
  g.smallSnum = 7;
  f += g;
  EXPECT_EQ(f.smallSnum, 5u);
  EXPECT_EQ(f.smallStoreStats.numReservedPages, 16u);
  EXPECT_EQ(f.smallStoreStats.numAllocatedPages, 6u);
  EXPECT_EQ(f.largeStoreStats.numReservedPages, 32u);
  EXPECT_EQ(f.largeStoreStats.numAllocatedPages, 18u);
  f.Clear();
  EXPECT_EQ(f.smallSnum, 5u);
  EXPECT_EQ(f.largeSnum, 6u);
  EXPECT_EQ(f.smallStoreStats.numAllocatedPages + f.largeStoreStats.numReservedPages, 0u);
}

TEST(MetaStats, VolumeSumAddsEveryCounter) {
  SmVolumeMetaStats a;
  a.numPages = 800;
  a.numSystemPages = 16;
  a.numStores = 100;
  a.numAllocatedStores = 4;
  a.IncrementPages(8, 5);
  SmVolumeMetaStats b = a;
  b += a;
  EXPECT_EQ(b.numPages, 1600u);
  EXPECT_EQ(b.numSystemPages, 32u);
  EXPECT_EQ(b.numReservedPages, 16u);
  EXPECT_EQ(b.numAllocatedPages, 10u);
  EXPECT_EQ(b.numStores, 200u);
  EXPECT_EQ(b.numAllocatedStores, 8u);
  b.Clear();
  EXPECT_EQ(b.numPages + b.numAllocatedStores, 0u);
}

}  // namespace

namespace {

TEST(Lpid, PrintsVolumeStoreAndPageAndIsSetByItsVolume) {
  EXPECT_EQ(text(lpid_t(vid_t(3), 12, 4096)), "p(3.12.4096)");
  EXPECT_EQ(text(lpid_t::null), "p(0.0.0)");
  EXPECT_FALSE(static_cast<bool>(lpid_t::null));
  EXPECT_FALSE(static_cast<bool>(lpid_t(vid_t(0), 5, 6)));
  EXPECT_TRUE(static_cast<bool>(lpid_t(vid_t(1), 0, 0)));
  EXPECT_EQ(lpid_t(stid_t(vid_t(2), 9), 7), lpid_t(vid_t(2), 9, 7));
  EXPECT_FALSE(lpid_t(vid_t(2), 9, 7) == lpid_t(vid_t(2), 8, 7));
  // Only their addresses are meaningful.
  EXPECT_NE(&lpid_t::eof, &lpid_t::bof);
}

TEST(Lsn, OrdersHighPartFirstAndPrintsBothHalves) {
  EXPECT_LT(lsn_t(1, 0xFFFFFFFF), lsn_t(2, 0));
  EXPECT_LT(lsn_t(2, 1), lsn_t(2, 2));
  EXPECT_LT(lsn_t::null, lsn_t(0, 1));
  EXPECT_LT(lsn_t(0x7FFFFFFF, 0x7FFFFFFE), lsn_t::max);
  EXPECT_EQ(text(lsn_t(4000000000u, 17)), "4000000000.17");
  EXPECT_EQ(text(lsn_t::null), "0.0");
}

}  // namespace
