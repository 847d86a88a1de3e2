// Large records on a real volume: data pages written and cut, body bytes
// overwritten across pages, index trees of one and two levels grown and
// truncated, and page runs converted into an index. The layers above the
// volume are the volume tests' stand-ins.
#include "file/lgrec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"

using vol_testing::vol_world;

namespace {
namespace lgrec_tests {

// The tests run large-record page handles against a real volume and check the result from outside.
// Each fixture test but the first puts an empty descriptor in memory, ties a handle to it and to
// the fixture's latched file page, and feeds it ids from alloc. They then read index pages back by
// number and ask the volume which pages the large store still owns. For index descriptors the
// caller keeps the page count: append and truncate are followed by set_page_count before the next
// step relies on it.
const vid_t kVol(1);

class LargePages : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v", 4800, kVol, lvid_t(1, 1));
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, file_store));
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, large_store));
    lpid_t fp;
    W_COERCE(io_m::alloc_pages(file_store, lpid_t::eof, 1, &fp, false, IX, false));
    // This latch is held for the whole test, since the descriptor handles are built on this page;
    // TearDown lets it go while the world still exists.
    W_COERCE(page.fix(fp, LATCH_EX, page_p::t_virgin, smlevel_0::st_regular));
  }
  void TearDown() override { page.unfix(); }

  // n new pages of the large-record store, in batches as the file manager
  // allocates them.
  std::vector<lpid_t> alloc(uint32_t n) {
    std::vector<lpid_t> v(n);
    for (uint32_t done = 0; done < n;) {
      // The last batch takes what is left: n = 70 gives 64 and then 6.
      const int k = static_cast<int>(std::min<uint32_t>(64, n - done));
      W_COERCE(io_m::alloc_pages(large_store, lpid_t::eof, k, v.data() + done, false, IX, false));
      done += k;
    }
    return v;
  }
  // Lists pages in an index descriptor 64 at a time, as appends do.
  void index(lg_tag_indirect_h& h, const std::vector<lpid_t>& pids) {
    // Counts from zero, so the descriptor must start out empty. A failed assertion leaves only
    // this helper, not the test that called it.
    for (size_t done = 0; done < pids.size();) {
      const uint32_t k = static_cast<uint32_t>(std::min<size_t>(64, pids.size() - done));
      ASSERT_FALSE(h.append(k, pids.data() + done).is_error());
      done += k;
      // Set after each batch, so that the next append continues behind the pages already listed.
      h.set_page_count(static_cast<uint32_t>(done));
    }
  }
  uint32_t entries(uint32_t index_page) {
    lgindex_p p;
    W_COERCE(p.fix(lpid_t(large_store, index_page), LATCH_SH));
    return p.pid_count();
  }
  uint32_t entry(uint32_t index_page, uint32_t i) {
    lgindex_p p;
    W_COERCE(p.fix(lpid_t(large_store, index_page), LATCH_SH));
    return p.pids(i);
  }
  // Asks whether the page is still allocated to the large store, which is how the tests tell a
  // freed page from a kept one.
  bool valid(uint32_t pg) {
    return io_m::is_valid_page_of(lpid_t(large_store, pg), large_store.store);
  }

  // Declared before the page handle, so it is destroyed after it.
  vol_world world;
  stid_t file_store, large_store;
  file_p page;
};

TEST_F(LargePages, DataPageAppendsUpdatesAndCutsItsOneSlot) {
  const lpid_t pid = alloc(1)[0];
  lgdata_p d;
  // Taken before the fix, so that the format shows up as exactly one more entry.
  const size_t formats = world.xct.starting("page_format").size();
  ASSERT_FALSE(d.fix(pid, LATCH_EX, page_p::t_virgin, smlevel_0::st_regular).is_error());
  EXPECT_EQ(d.tag(), page_p::t_lgdata_p);
  EXPECT_EQ(d.data_size(), 0);
  EXPECT_EQ(world.xct.starting("page_format").size(), formats + 1);

  const std::string s = "0123456789";
  // Takes 5 bytes from offset 2 of the source, "23456"; the three zeros appended next make 8
  // bytes.
  ASSERT_FALSE(d.append(cvec_t(s.data(), s.size()), 2, 5).is_error());
  const zvec_t z(3);
  ASSERT_FALSE(d.append(z, 0, 3).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data_addr()), 8),
            std::string("23456") + std::string(3, '\0'));
  // Source bytes 7 to 9, "789", replace page bytes 1 to 3, "345"; the length stays 8.
  ASSERT_FALSE(d.update(1, cvec_t(s.data(), s.size()), 7, 3).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data_addr()), 8),
            std::string("2789") + "6" + std::string(3, '\0'));
  ASSERT_FALSE(d.truncate(4).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data_addr()), d.data_size()), "2789");

  // A full page holds 8116 bytes.
  const zvec_t big(8116 - 4);
  // With the 4 bytes still there, this fills the page to its last byte.
  ASSERT_FALSE(d.append(big, 0, 8116 - 4).is_error());
  EXPECT_EQ(d.data_size(), 8116);
}

TEST_F(LargePages, UpdateOverwritesBodyBytesAcrossDataPages) {
  const auto pids = alloc(3);
  lg_tag_chunks_s desc(large_store.store);
  lg_tag_chunks_h h(page, desc);
  // Only lists the pages in the descriptor; the loop below formats and fills them.
  ASSERT_FALSE(h.append(3, pids.data()).is_error());
  for (int i = 0; i < 3; i++) {
    lgdata_p d;
    ASSERT_FALSE(d.fix(pids[i], LATCH_EX, page_p::t_virgin, smlevel_0::st_regular).is_error());
    const zvec_t z(8116);
    // The body is 8116 + 8116 + 100 = 16332 bytes long.
    ASSERT_FALSE(d.append(z, 0, i < 2 ? 8116 : 100).is_error());
  }
  std::string data(8200, 'u');
  // The range 8100 to 16300 touches all three pages: 16 bytes end the first, 8116 cover the second
  // and 68 begin the third, whose last 32 stay zero.
  ASSERT_FALSE(h.update(8100, cvec_t(data.data(), data.size())).is_error());
  auto bytes_of = [&](int i) {
    lgdata_p d;
    W_COERCE(d.fix(pids[i], LATCH_SH));
    return std::string(reinterpret_cast<const char*>(d.data_addr()), d.data_size());
  };
  EXPECT_EQ(bytes_of(0), std::string(8100, '\0') + std::string(16, 'u'));
  EXPECT_EQ(bytes_of(1), std::string(8116, 'u'));
  EXPECT_EQ(bytes_of(2), std::string(68, 'u') + std::string(32, '\0'));
}

TEST_F(LargePages, PageRunTruncateFreesTheLastPagesAndShortensRuns) {
  lg_tag_chunks_s desc(large_store.store);
  lg_tag_chunks_h h(page, desc);
  const auto a = alloc(6);
  ASSERT_FALSE(h.append(6, a.data()).is_error());
  ASSERT_EQ(desc.chunk_cnt, 1);
  // The argument is the number of pages to remove, not to keep: 6 - 4 leaves 2. The run is
  // shortened in place, and unlike an index descriptor it needs no set_page_count.
  ASSERT_FALSE(h.truncate(4).is_error());
  EXPECT_EQ(h.page_count(), 2u);
  EXPECT_EQ(desc.chunks[0].npages, 2u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(valid(a[i].page), i < 2) << i;
  ASSERT_FALSE(h.truncate(2).is_error());
  EXPECT_EQ(desc.chunk_cnt, 0);
  EXPECT_EQ(h.last_pid(), lpid_t::null);
}

TEST_F(LargePages, OneLevelIndexGrowsASecondLevelAtPage2030) {
  lg_tag_indirect_s desc(large_store.store);
  lg_tag_indirect_h h(page, desc, 0);
  const auto pids = alloc(2030);
  // 2029 entries fill one index page, so these pages still fit under a single root.
  std::vector<lpid_t> first(pids.begin(), pids.begin() + 2029);
  index(h, first);
  const uint32_t old_root = desc.indirect_root;
  ASSERT_NE(old_root, 0u);
  EXPECT_EQ(entries(old_root), 2029u);
  EXPECT_EQ(h._last_pid(), pids[2028].page);
  EXPECT_EQ(h._pid(1000), pids[1000].page);

  // The 2030th page finds the root full. A new root is put above it, the old one becomes leaf 0
  // without being copied, and a new leaf takes the one entry.
  ASSERT_FALSE(h.append(1, &pids[2029]).is_error());
  h.set_page_count(2030);
  EXPECT_NE(desc.indirect_root, old_root);
  EXPECT_EQ(entries(desc.indirect_root), 2u);
  EXPECT_EQ(entry(desc.indirect_root, 0), old_root);
  EXPECT_EQ(entries(entry(desc.indirect_root, 1)), 1u);
  // Entry 2029 is slot 0 of the second leaf, while entry 5 is still found through the old root.
  EXPECT_EQ(h._pid(2029), pids[2029].page);
  EXPECT_EQ(h._pid(5), pids[5].page);
  EXPECT_EQ(h.last_pid(), pids[2029]);
  uint32_t last = 0;
  ASSERT_FALSE(h._last_indirect(last).is_error());
  EXPECT_EQ(last, entry(desc.indirect_root, 1));
}

TEST_F(LargePages, TwoLevelTruncationsFreeLeavesAndDropToOneLevel) {
  lg_tag_indirect_s desc(large_store.store);
  lg_tag_indirect_h h(page, desc, 0);
  // 4063 = 2 * 2029 + 5, so the tree has two full leaves and a third with 5 entries.
  const auto pids = alloc(4063);
  index(h, pids);
  const uint32_t root = desc.indirect_root;
  ASSERT_EQ(entries(root), 3u);
  // Noted now, because the root and leaves are freed below and could not be read for these numbers
  // afterwards.
  const uint32_t leaf[3] = {entry(root, 0), entry(root, 1), entry(root, 2)};
  EXPECT_EQ(entries(leaf[2]), 5u);

  // 4063 -> 2033: the third leaf goes, the second keeps 4 entries.
  ASSERT_FALSE(h.truncate(2030).is_error());
  h.set_page_count(2033);
  EXPECT_EQ(desc.indirect_root, root);
  EXPECT_EQ(entries(root), 2u);
  EXPECT_FALSE(valid(leaf[2]));
  // 2033 - 2029 = 4, so index 2032 is the last page kept and 2033 the first one freed.
  EXPECT_EQ(entries(leaf[1]), 4u);
  EXPECT_TRUE(valid(pids[2032].page));
  EXPECT_FALSE(valid(pids[2033].page));
  EXPECT_FALSE(valid(pids[4062].page));

  // 2033 -> 2000: the remaining leaf becomes the root.
  ASSERT_FALSE(h.truncate(33).is_error());
  h.set_page_count(2000);
  // 2000 entries fit in one leaf, so the second level goes: the old root and the emptied second
  // leaf are both freed.
  EXPECT_EQ(desc.indirect_root, leaf[0]);
  EXPECT_FALSE(valid(root));
  EXPECT_FALSE(valid(leaf[1]));
  EXPECT_EQ(entries(leaf[0]), 2000u);
  EXPECT_EQ(h._pid(1999), pids[1999].page);

  // All of it: every page freed, no root.
  ASSERT_FALSE(h.truncate(2000).is_error());
  EXPECT_EQ(desc.indirect_root, 0u);
  EXPECT_FALSE(valid(leaf[0]));
  EXPECT_FALSE(valid(pids[0].page));
}

TEST_F(LargePages, ConvertListsThePageRunsInBodyOrder) {
  lg_tag_chunks_s runs(large_store.store);
  lg_tag_chunks_h ch(page, runs);
  // More than one batch of 64, so the indexes checked below include both sides of the batch
  // boundary, 63 and 64.
  const auto a = alloc(70);
  ASSERT_FALSE(ch.append(70, a.data()).is_error());
  lg_tag_indirect_s desc(runs.store);
  lg_tag_indirect_h h(page, desc, 0);
  ASSERT_FALSE(h.convert(ch).is_error());
  // convert sets the count itself; no set_page_count is needed here.
  EXPECT_EQ(h.page_count(), 70u);
  EXPECT_EQ(entries(desc.indirect_root), 70u);
  for (uint32_t i : {0u, 63u, 64u, 69u}) EXPECT_EQ(h._pid(i), a[i].page) << i;
  for (const lpid_t& p : a) EXPECT_TRUE(valid(p.page));  // data pages stay
}

TEST(LargePageDeathTest, ByteOrderConversionOfDataOrIndexPagesIsFatal) {
  page_s img;
  // The handles sit directly on an image in memory, with no volume or buffer pool behind them.
  lgdata_p d(&img, smlevel_0::st_regular);
  EXPECT_DEATH(d.ntoh(), "Internal error");
  lgindex_p x(&img, smlevel_0::st_regular);
  EXPECT_DEATH(x.ntoh(), "Internal error");
  // Reached because each death statement runs in a child process. Both handles let go of the local
  // image before they go out of scope.
  d.clear_page_p();
  x.clear_page_p();
}

}  // namespace lgrec_tests
}  // namespace
