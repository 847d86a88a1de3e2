// The record file manager on a real volume: placing, reading, overwriting
// and destroying records; growing records across the small, page-run and
// index forms and shrinking them back; freeing emptied pages; a full volume;
// and the disk-usage counts of a file. The layers above the volume are the
// volume tests' stand-ins (no record locks).
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/histo.h"
#include "file/lgrec.h"
#include "testing/file_test_util.h"
#include "testing/logged_volume_env.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "xct/xct.h"

using vol_testing::vol_world;

namespace {
namespace file_m_tests {

using file_testing::pattern;

const vid_t kVol(1);

class FileMgr : public ::testing::Test {
 protected:
  void SetUp() override { open_volume(6000); }
  void open_volume(uint32_t pages) {
    world.make_volume("v", pages, kVol, lvid_t(1, 1));
    make_file(smlevel_0::st_regular, fid, lgid, first, sd);
  }
  // A file's store and large-record store with the given flags, its first
  // page and a descriptor of it.
  static void make_file(smlevel_0::store_flag_t flags, stid_t& file, stid_t& large,
                        lpid_t& first_page, sdesc_t& d) {
    W_COERCE(io_m::create_store(kVol, 100, flags, file));
    W_COERCE(io_m::create_store(kVol, 100, flags, large));
    W_COERCE(file_m::create(file, first_page));
    sinfo_s s(file.store, sinfo_s::t_file, 100, 0, 2, first_page.page, serial_t::null);
    s.set_large_store(large.store);
    d.init(stpgid_t(file), s);
  }
  rid_t create(const std::string& hdr, const std::string& body, uint32_t hint = 0,
               serial_t serial = serial_t::null) {
    rid_t rid;
    const w_rc_t rc = file_m::create_rec(fid, lpid_t::null, hint, cvec_t(hdr.data(), hdr.size()),
                                         cvec_t(body.data(), body.size()), serial, sd, rid);
    EXPECT_FALSE(rc.is_error()) << rc;
    return rid;
  }
  w_rc_t append(const rid_t& rid, const std::string& s) {
    return file_m::append_rec(rid, cvec_t(s.data(), s.size()), sd, false, serial_t::null);
  }
  rectag_t tag(const rid_t& rid) {
    file_p page;
    W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
    record_t r;
    W_COERCE(page.get_rec(rid.slot, r));
    return r.tag();
  }
  std::string body(const rid_t& rid) { return file_testing::record_body(rid); }
  lg_tag_chunks_s runs(const rid_t& rid) {
    file_p page;
    W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
    record_t r;
    W_COERCE(page.get_rec(rid.slot, r));
    lg_tag_chunks_s d;
    W_COERCE(lg_tag_chunks_s::load(r.body(), d));
    return d;
  }
  uint32_t large_pages() {
    SmStoreMetaStats m;
    W_COERCE(io_m::get_store_meta_stats(lgid, m));
    return static_cast<uint32_t>(m.numAllocatedPages);
  }
  uint32_t file_pages() {
    SmStoreMetaStats m;
    W_COERCE(io_m::get_store_meta_stats(fid, m));
    return static_cast<uint32_t>(m.numAllocatedPages);
  }
  file_stats_t du(bool audit = true) {
    file_stats_t st;
    const w_rc_t rc = file_m::get_du_statistics(fid, lgid, st, audit);
    EXPECT_FALSE(rc.is_error()) << rc;
    return st;
  }
  // Grows a and b by turns, one page each, until a has used up its four
  // runs and lists its pages in an index page.
  void make_index(const rid_t& a, const rid_t& b) {
    for (int i = 0; i < 40 && tag(a).flags == t_large_0; i++) {
      ASSERT_FALSE(append(a, std::string(8116, 'a')).is_error());
      if (tag(a).flags == t_large_0) {
        ASSERT_FALSE(append(b, std::string(8116, 'b')).is_error());
      }
    }
    ASSERT_EQ(tag(a).flags, t_large_1);
  }

  vol_world world;
  file_m fm;
  stid_t fid, lgid;
  lpid_t first;
  sdesc_t sd;
};

TEST_F(FileMgr, SmallRecordIsCreatedReadOverwrittenAndChecked) {
  const rid_t rid = create("HDR", "hello world", 0, serial_t(9, false));
  EXPECT_EQ(rid.pid, first);
  EXPECT_EQ(rid.slot, 1);
  char buf[64];
  int len = sizeof buf;
  ASSERT_FALSE(file_m::read_hdr(rid, len, buf).is_error());
  EXPECT_EQ(std::string(buf, len), "HDR");
  len = 2;
  EXPECT_EQ(file_m::read_hdr(rid, len, buf).err_num(), eBADLENGTH);
  len = 5;
  ASSERT_FALSE(file_m::read_rec(rid, 6, len, buf).is_error());
  EXPECT_EQ(std::string(buf, len), "world");
  len = 64;
  ASSERT_FALSE(file_m::read_rec(rid, 8, len, buf).is_error());
  EXPECT_EQ(len, 3);  // shortened to what lies behind start

  ASSERT_FALSE(file_m::update_rec(rid, 6, cvec_t("WORLD", 5), serial_t::null).is_error());
  EXPECT_EQ(body(rid), "hello WORLD");
  EXPECT_EQ(file_m::update_rec(rid, 11, cvec_t(), serial_t::null).err_num(), eBADSTART);
  EXPECT_EQ(file_m::update_rec(rid, 6, cvec_t("123456", 6), serial_t::null).err_num(),
            eRECUPDATESIZE);
  // A serial other than the record's changes nothing.
  EXPECT_EQ(file_m::update_rec(rid, 0, cvec_t("J", 1), serial_t(8, false)).err_num(),
            eBADLOGICALID);
  ASSERT_FALSE(file_m::update_rec(rid, 0, cvec_t("J", 1), serial_t(9, false)).is_error());
  EXPECT_EQ(body(rid), "Jello WORLD");

  ASSERT_FALSE(file_m::splice_hdr(rid, 1, 1, cvec_t("x", 1), serial_t::null).is_error());
  len = sizeof buf;
  ASSERT_FALSE(file_m::read_hdr(rid, len, buf).is_error());
  EXPECT_EQ(std::string(buf, len), "HxR");
  EXPECT_EQ(file_m::splice_hdr(rid, 2, 2, cvec_t("yy", 2), serial_t::null).err_num(), eBADLENGTH);

  EXPECT_EQ(file_m::read_rec(rid_t(first, 9), len, buf).err_num(), eBADSLOTNUMBER);
  EXPECT_EQ(file_m::read_rec(rid_t(first, -1), len, buf).err_num(), eBADSLOTNUMBER);
}

TEST_F(FileMgr, HeaderLimitsAndTheHeaderThatCanHoldNoLargeDescriptor) {
  const std::string h8096(8096, 'h');
  const rid_t rid = create(h8096, "");
  EXPECT_EQ(tag(rid).flags, t_small);
  EXPECT_EQ(rid.pid, first);  // 8108 bytes and the slot entry fit an empty page
  const uint32_t pages = file_pages();
  rid_t r2;
  const std::string h8097(8097, 'h');
  EXPECT_EQ(file_m::create_rec(fid, lpid_t::null, 0, cvec_t(h8097.data(), h8097.size()), cvec_t(),
                               serial_t::null, sd, r2)
                .err_num(),
            eRECWONTFIT);
  // 8061 header bytes and a large body: refused without adding pages.
  const std::string h8061(8061, 'h');
  const std::string big(9000, 'b');
  EXPECT_EQ(file_m::create_rec(fid, lpid_t::null, 0, cvec_t(h8061.data(), h8061.size()),
                               cvec_t(big.data(), big.size()), serial_t::null, sd, r2)
                .err_num(),
            eRECWONTFIT);
  EXPECT_EQ(file_pages(), pages);
  EXPECT_EQ(large_pages(), 0u);
  // 8060 header bytes still fit with the descriptor.
  const std::string h8060(8060, 'h');
  rid_t r3;
  ASSERT_FALSE(file_m::create_rec(fid, lpid_t::null, 0, cvec_t(h8060.data(), h8060.size()),
                                  cvec_t(big.data(), big.size()), serial_t::null, sd, r3)
                   .is_error());
  EXPECT_EQ(tag(r3).flags, t_large_0);
  EXPECT_EQ(body(r3), big);
}

TEST_F(FileMgr, OneByteMoreThanTheSmallLimitMovesTheBodyToOneDataPage) {
  const std::string b = pattern(8096);
  const rid_t rid = create("", b);
  EXPECT_EQ(tag(rid).flags, t_small);
  ASSERT_FALSE(append(rid, "!").is_error());
  const rectag_t t = tag(rid);
  EXPECT_EQ(t.flags, t_large_0);
  EXPECT_EQ(t.body_len, 8097u);
  const lg_tag_chunks_s d = runs(rid);
  EXPECT_EQ(d.chunk_cnt, 1);
  EXPECT_EQ(d.chunks[0].npages, 1u);
  EXPECT_EQ(d.store, lgid.store);
  EXPECT_EQ(body(rid), b + "!");
  EXPECT_EQ(large_pages(), 1u);
}

TEST_F(FileMgr, AppendsFillTheLastDataPageFirstAndAllocateInBatches) {
  const std::string a = pattern(8117, 1);
  const rid_t rid = create("", a);
  ASSERT_EQ(tag(rid).flags, t_large_0);
  EXPECT_EQ(large_pages(), 2u);
  // 8115 bytes fill the second page exactly.
  const std::string b = pattern(8115, 2);
  ASSERT_FALSE(append(rid, b).is_error());
  EXPECT_EQ(large_pages(), 2u);
  // A body of whole pages starts a new page.
  ASSERT_FALSE(append(rid, "z").is_error());
  EXPECT_EQ(large_pages(), 3u);
  EXPECT_EQ(body(rid), a + b + "z");

  // 64 * 8116 + 1 bytes onto an empty large record: 64 pages, then one.
  rid_t empty;
  ASSERT_FALSE(
      file_m::create_rec(fid, lpid_t::null, 9000, cvec_t(), cvec_t(), serial_t::null, sd, empty)
          .is_error());
  ASSERT_EQ(tag(empty).flags, t_large_0);
  EXPECT_EQ(tag(empty).body_len, 0u);
  const std::string big = pattern(64 * 8116 + 1, 3);
  ASSERT_FALSE(append(empty, big).is_error());
  EXPECT_EQ(large_pages(), 3u + 65u);
  EXPECT_EQ(tag(empty).body_len, big.size());
  EXPECT_EQ(body(empty), big);
}

TEST_F(FileMgr, PageRunsThatCannotTakeTheNewPagesBecomeAnIndex) {
  // Two records growing by turns never get consecutive pages.
  const rid_t a = create("", pattern(9000, 1));
  const rid_t b = create("", pattern(9000, 2));
  std::string body_a = pattern(9000, 1);
  // Each append adds one page to each record until a runs out of runs.
  int i = 0;
  for (; i < 40 && tag(a).flags == t_large_0; i++) {
    const std::string more = pattern(8116, 10 + i);
    const uint16_t runs_before = runs(a).chunk_cnt;
    const uint32_t before = large_pages();
    ASSERT_FALSE(append(a, more).is_error());
    body_a += more;
    if (tag(a).flags != t_large_0) {
      EXPECT_EQ(runs_before, 4);
      // One data page and one index page; no page was allocated twice.
      EXPECT_EQ(large_pages(), before + 2);
    }
    ASSERT_FALSE(append(b, more).is_error());
  }
  ASSERT_LT(i, 40);
  EXPECT_EQ(tag(a).flags, t_large_1);
  EXPECT_EQ(body(a), body_a);
  const file_stats_t st = du();
  EXPECT_EQ(st.lgindex_pg_cnt, tag(b).flags == t_large_0 ? 1u : 2u);
  EXPECT_FALSE(st.audit().is_error());
}

TEST_F(FileMgr, TruncationFreesPagesAndReturnsToSmallFormWhenItFits) {
  const std::string b = pattern(8117);
  const rid_t rid = create("", b);
  bool fwd = true;
  // 8116 bytes are still above the small limit: one page, still large.
  ASSERT_FALSE(file_m::truncate_rec(rid, 1, fwd, serial_t::null).is_error());
  EXPECT_FALSE(fwd);
  EXPECT_EQ(tag(rid).flags, t_large_0);
  EXPECT_EQ(large_pages(), 1u);
  EXPECT_EQ(body(rid), b.substr(0, 8116));
  // Now small: the remaining bytes move back into the slot.
  ASSERT_FALSE(file_m::truncate_rec(rid, 4, fwd, serial_t::null).is_error());
  EXPECT_EQ(tag(rid).flags, t_large_0);  // 8112 bytes: still above the limit
  ASSERT_FALSE(file_m::truncate_rec(rid, 16, fwd, serial_t::null).is_error());
  EXPECT_FALSE(fwd);
  EXPECT_EQ(tag(rid).flags, t_small);
  EXPECT_EQ(large_pages(), 0u);
  EXPECT_EQ(body(rid), b.substr(0, 8096));
  EXPECT_EQ(file_m::truncate_rec(rid, 8097, fwd, serial_t::null).err_num(), eRECUPDATESIZE);

  // A large record cut by exactly its last page's bytes loses that page.
  const rid_t r2 = create("", pattern(3 * 8116 + 10, 4));
  EXPECT_EQ(large_pages(), 4u);
  ASSERT_FALSE(file_m::truncate_rec(r2, 10, fwd, serial_t::null).is_error());
  EXPECT_EQ(large_pages(), 3u);
  EXPECT_EQ(body(r2), pattern(3 * 8116 + 10, 4).substr(0, 3 * 8116));
  // To nothing: every page goes and the record is small and empty.
  ASSERT_FALSE(file_m::truncate_rec(r2, 3 * 8116, fwd, serial_t::null).is_error());
  EXPECT_EQ(large_pages(), 0u);
  EXPECT_EQ(tag(r2).flags, t_small);
  EXPECT_EQ(tag(r2).body_len, 0u);
}

TEST_F(FileMgr, EmptiedPagesAreFreedExceptTheFirst) {
  const std::string b(5000, 'x');
  const rid_t a = create("", b);
  const rid_t c = create("", b);  // does not fit beside a
  ASSERT_EQ(a.pid, first);
  ASSERT_NE(c.pid, first);
  const uint32_t pages = file_pages();
  ASSERT_FALSE(file_m::destroy_rec(c, serial_t::null).is_error());
  EXPECT_EQ(file_pages(), pages - 1);
  ASSERT_FALSE(file_m::destroy_rec(a, serial_t::null).is_error());
  EXPECT_EQ(file_pages(), pages - 1);  // the first page stays
  char buf[8];
  int len = sizeof buf;
  EXPECT_EQ(file_m::read_rec(a, len, buf).err_num(), eBADSLOTNUMBER);
  // The freed page, once another store's, is no record's page any more.
  stid_t other;
  W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, other));
  lpid_t got[8];
  bool found = false;
  for (int i = 0; i < 8 && !found; i++) {
    W_COERCE(io_m::alloc_pages(other, lpid_t::null, 1, &got[i], false, IX, true));
    found = got[i].page == c.pid.page;
  }
  if (found) {
    file_p p;
    ASSERT_FALSE(p.fix(got[0], LATCH_EX, page_p::t_virgin, smlevel_0::st_regular).is_error());
    p.unfix();
    EXPECT_NE(file_m::read_rec(c, len, buf).err_num(), 0u);
  }
  // A large record's pages go with it.
  const rid_t l = create("", pattern(20000));
  EXPECT_EQ(large_pages(), 3u);
  ASSERT_FALSE(file_m::destroy_rec(l, serial_t::null).is_error());
  EXPECT_EQ(large_pages(), 0u);
}

TEST_F(FileMgr, LastPageHintNamingAFreedPageIsNotUsed) {
  const std::string b(5000, 'x');
  create("", b);
  const rid_t c = create("", b);
  ASSERT_EQ(sd.hog_last_pid(), c.pid.page);
  ASSERT_FALSE(file_m::destroy_rec(c, serial_t::null).is_error());
  smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t cached = st.fm_lastpid_cached;
  const rid_t d = create("", b);
  EXPECT_EQ(st.fm_lastpid_cached, cached);
  EXPECT_NE(d.pid, first);
  EXPECT_EQ(body(d), b);
}

TEST_F(FileMgr, DiskUsageOfAnEmptyFileAndOfALargeRecord) {
  file_stats_t st = du();
  EXPECT_EQ(st.file_pg_cnt, 1u);
  EXPECT_EQ(st.file_pg.hdr_bs, 76u);
  EXPECT_EQ(st.file_pg.free_bs, 8116u);
  EXPECT_EQ(st.file_pg.small_rec_cnt + st.file_pg.lg_rec_cnt, 0u);
  EXPECT_EQ(st.unalloc_file_pg_cnt, 7u);  // the rest of the first extent

  create("", pattern(8117));
  st = du();
  EXPECT_EQ(st.lgdata_pg_cnt, 2u);
  EXPECT_EQ(st.lgdata_pg.hdr_bs, 152u);
  EXPECT_EQ(st.lgdata_pg.data_bs, 8117u);
  EXPECT_EQ(st.lgdata_pg.unused_bs, 16384u - 8117 - 152);
  EXPECT_EQ(st.file_pg.rec_lg_chunk_bs, 40u);
  EXPECT_EQ(st.unalloc_large_pg_cnt, 6u);
  EXPECT_FALSE(st.audit().is_error());
}

TEST_F(FileMgr, IndexRecordGrowsToTwoLevelsAndShrinksBack) {
  const rid_t a = create("", pattern(9000, 1));
  const rid_t b = create("", pattern(9000, 2));
  make_index(a, b);
  // Up to 2030 pages: two levels.
  const uint32_t have = lg_page_count(tag(a).body_len);
  const zvec_t z((2030 - have) * size_t{8116});
  ASSERT_FALSE(file_m::append_rec(a, z, sd, false, serial_t::null).is_error());
  EXPECT_EQ(lg_page_count(tag(a).body_len), 2030u);
  EXPECT_EQ(tag(a).flags, t_large_2);
  file_stats_t st = du();
  EXPECT_EQ(st.lgindex_pg_cnt, 3u);
  EXPECT_FALSE(st.audit().is_error());
  // Back below 2030 pages.
  bool fwd = false;
  ASSERT_FALSE(file_m::truncate_rec(a, 8116, fwd, serial_t::null).is_error());
  EXPECT_EQ(tag(a).flags, t_large_1);
  EXPECT_EQ(body(a).substr(0, 9000), pattern(9000, 1));
  ASSERT_FALSE(file_m::destroy_rec(a, serial_t::null).is_error());
  ASSERT_FALSE(file_m::destroy_rec(b, serial_t::null).is_error());
  EXPECT_EQ(large_pages(), 0u);
}

TEST_F(FileMgr, AFreeSlotLockedByAnotherTransactionIsPassedForANewSlot) {
  const rid_t a = create("", "one");
  const rid_t b = create("", "two");
  const rid_t c = create("", "three");
  ASSERT_EQ(b.slot, 2);
  world.locks.release_all(1);  // the creating transaction ended
  // Another transaction destroyed b and holds its record lock.
  ASSERT_FALSE(file_m::destroy_rec(b, serial_t::null).is_error());
  world.locks.current = 2;
  ASSERT_FALSE(world.locks.lock(lockid_t(b), EX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, nullptr)
                   .is_error());
  world.locks.current = 1;
  const rid_t d = create("", "four");
  EXPECT_EQ(d.pid, a.pid);
  EXPECT_EQ(d.slot, 4);
  EXPECT_EQ(world.locks.held(1, lockid_t(d)), EX);
  // Once free, the slot is taken again.
  world.locks.release_all(2);
  const rid_t e = create("", "five");
  EXPECT_EQ(e.slot, 2);
  EXPECT_EQ(body(c), "three");
}

TEST_F(FileMgr, DestroyingTheLastRecordOfTheFirstPageKeepsThePageOutOfTheHeap) {
  sd.add_store_utilization(histoid_t::acquire(fid));
  const rid_t a = create("", "x");
  histoid_t* h = sd.store_utilization();
  auto in_heap = [&](uint32_t page) {
    for (int i = 0; i < h->heap_size(); i++) {
      if (h->heap_entry(i).page == page) return true;
    }
    return false;
  };
  ASSERT_TRUE(in_heap(first.page));
  ASSERT_FALSE(file_m::destroy_rec(a, serial_t::null).is_error());
  EXPECT_FALSE(in_heap(first.page));
  EXPECT_EQ(file_pages(), 1u);
  // A record appended again puts it back with its new free space.
  const rid_t b = create("", "y");
  ASSERT_EQ(b.pid, first);
  ASSERT_FALSE(append(b, "z").is_error());
  EXPECT_TRUE(in_heap(first.page));
}

TEST_F(FileMgr, TemporaryFileCountsOnlyItsReservedPagesAndReadsNone) {
  stid_t tmp, tmp_large;
  lpid_t tfirst;
  sdesc_t tsd;
  make_file(smlevel_0::st_tmp, tmp, tmp_large, tfirst, tsd);
  const size_t fixes = world.xct.records.size();
  file_stats_t st;
  ASSERT_FALSE(file_m::get_du_statistics(tmp, tmp_large, st, true).is_error());
  EXPECT_EQ(st.unalloc_file_pg_cnt, 16u);  // one extent each
  EXPECT_EQ(st.file_pg_cnt, 0u);
  EXPECT_EQ(st.file_pg.hdr_bs, 0u);
  EXPECT_EQ(world.xct.records.size(), fixes);
}

TEST_F(FileMgr, NearPageAndTheAppendPathChooseTheirPages) {
  const std::string b(5000, 'x');
  create("", b);
  const rid_t second = create("", b);
  ASSERT_NE(second.pid, first);
  // near names the first page, which still has room for a small record.
  rid_t r;
  ASSERT_FALSE(file_m::create_rec(fid, first, 0, cvec_t(), cvec_t("n", 1), serial_t::null, sd, r)
                   .is_error());
  EXPECT_EQ(r.pid, first);
  // The append path keeps to the page it is given while it has room, then
  // adds a page at the end of the file.
  file_p page;
  ASSERT_FALSE(page.fix(second.pid, LATCH_EX).is_error());
  ASSERT_FALSE(
      file_m::create_rec_at_end(fid, page, 0, cvec_t(), cvec_t("a", 1), serial_t::null, sd, r)
          .is_error());
  EXPECT_EQ(r.pid, second.pid);
  const uint32_t pages = file_pages();
  ASSERT_FALSE(page.fix(second.pid, LATCH_EX).is_error());
  ASSERT_FALSE(file_m::create_rec_at_end(fid, page, 0, cvec_t(), cvec_t(b.data(), b.size()),
                                         serial_t::null, sd, r)
                   .is_error());
  EXPECT_EQ(file_pages(), pages + 1);
  EXPECT_GT(r.pid.page, second.pid.page);
  EXPECT_EQ(body(r), b);
  // Page walks: the file's pages in order, then the end.
  lpid_t pid;
  bool eof = false;
  ASSERT_FALSE(file_m::first_page(fid, pid).is_error());
  EXPECT_EQ(pid, first);
  int n = 1;
  for (;;) {
    ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
    if (eof) break;
    n++;
  }
  EXPECT_EQ(n, 3);
  ASSERT_FALSE(file_m::last_page(fid, pid).is_error());
  EXPECT_EQ(pid, r.pid);
}

TEST_F(FileMgr, PagesForAppendsByAnotherThreadFollowInFileOrder) {
  // A temporary file: the first page taken is the one appends start on,
  // each later one the empty page after the one before, new pages an
  // extent at a time. Records laid into the images by hand are the file's.
  stid_t tmp, tmp_large;
  lpid_t tfirst;
  sdesc_t tsd;
  make_file(smlevel_0::st_tmp, tmp, tmp_large, tfirst, tsd);
  std::vector<file_p> pages(20);
  ASSERT_FALSE(file_m::own_page_for_append(tmp, tsd, file_p(), pages[0]).is_error());
  EXPECT_EQ(pages[0].pid(), tfirst);
  for (size_t i = 1; i < pages.size(); ++i) {
    ASSERT_FALSE(file_m::own_page_for_append(tmp, tsd, pages[i - 1], pages[i]).is_error());
    EXPECT_EQ(pages[i].latch_mode(), LATCH_EX);
    EXPECT_EQ(pages[i].nslots(), 1);  // the page's header slot alone
    lpid_t next = pages[i - 1].pid();
    bool eof = false;
    ASSERT_FALSE(file_m::next_page(next, eof).is_error());
    EXPECT_EQ(next, pages[i].pid()) << i;
  }
  const std::string b = pattern(3000, 4);
  rectag_t t;
  t.hdr_len = 2;
  t.flags = t_small;
  t.body_len = static_cast<uint32_t>(b.size());
  std::vector<rid_t> rids;
  for (file_p& p : pages) {
    int slot = 0;
    while (file_p::append_small_unlogged(p.persistent_part(), t, cvec_t("hh", 2),
                                         cvec_t(b.data(), b.size()), slot)) {
      rids.emplace_back(p.pid(), static_cast<int16_t>(slot));
    }
    p.unfix();
  }
  ASSERT_EQ(rids.size(), 2 * pages.size());  // two to a page
  for (const rid_t& rid : rids) EXPECT_EQ(file_testing::record_body(rid), b) << rid;
  SmStoreMetaStats m;
  W_COERCE(io_m::get_store_meta_stats(tmp, m));
  // The first page came with the file; the others a batch at a time.
  EXPECT_EQ((m.numAllocatedPages - 1) % smlevel_0::ext_sz, 0u);
  EXPECT_GE(m.numAllocatedPages, pages.size());
  EXPECT_LT(m.numAllocatedPages, pages.size() + smlevel_0::ext_sz);

  // A regular file's pages take logged records alone.
  file_p p;
  EXPECT_EQ(file_m::own_page_for_append(fid, sd, file_p(), p).err_num(), eBADARGUMENT);
  EXPECT_FALSE(p.is_fixed());
}

TEST_F(FileMgr, ABusyCandidatePageIsSkippedNotWaitedFor) {
  const std::string b(3000, 'x');
  const rid_t a = create("", b);
  ASSERT_EQ(a.pid, first);
  file_testing::busy_page_pool busy;
  busy.pool = page_env::bf;
  busy.busy = first.page;
  page_env::bf = &busy;
  smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t tried = st.fm_search_pages;
  const rid_t c = create("", b);  // the first page has room, but is busy
  page_env::bf = busy.pool;
  EXPECT_GE(busy.refused, 1);
  EXPECT_NE(c.pid, first);
  EXPECT_GE(st.fm_search_pages, tried + 2);
  EXPECT_EQ(body(c), b);
  // Free again, the first page takes the next record.
  const rid_t d = create("", b);
  EXPECT_EQ(d.pid, first);
}

class FullVolume : public FileMgr {
 protected:
  void SetUp() override { open_volume(96); }
};

TEST_F(FullVolume, NoRoomForALargeBodyIsAnErrorAndLeavesEveryRecordAsItWas) {
  const std::string b = pattern(5000, 9);
  const rid_t small = create("", b);
  const std::string lb = pattern(10000, 8);
  const rid_t large = create("", lb);
  ASSERT_EQ(tag(large).flags, t_large_0);
  const uint32_t pages = large_pages();

  // Pages freed by the failed attempts stay with the transaction, so each
  // attempt finds the volume full again.
  const std::string big = pattern(200 * 8116);
  rid_t rid;
  EXPECT_EQ(file_m::create_rec(fid, lpid_t::null, 0, cvec_t(), cvec_t(big.data(), big.size()),
                               serial_t::null, sd, rid)
                .err_num(),
            eOUTOFSPACE);
  file_stats_t st = du();
  EXPECT_EQ(st.file_pg.small_rec_cnt + st.file_pg.lg_rec_cnt, 2u);

  // A small record that cannot become large keeps its body.
  EXPECT_EQ(append(small, big).err_num(), eOUTOFSPACE);
  EXPECT_EQ(tag(small).flags, t_small);
  EXPECT_EQ(body(small), b);
  // A large one keeps its pages and bytes, its last page's room included.
  EXPECT_EQ(append(large, big).err_num(), eOUTOFSPACE);
  EXPECT_EQ(tag(large).body_len, lb.size());
  EXPECT_EQ(body(large), lb);
  EXPECT_EQ(large_pages(), pages);
  EXPECT_FALSE(du().audit().is_error());
}

// A temporary file that appends fill until the volume runs out: the pages
// its extents still have are taken before the appends fail, and every page
// the file holds is one of its formatted pages, none allocated and left
// unwritten.
TEST_F(FullVolume, AppendsToATemporaryFileUseTheLastPagesAndFailCleanly) {
  stid_t tmp, tmp_large;
  lpid_t tfirst;
  sdesc_t tsd;
  make_file(smlevel_0::st_tmp, tmp, tmp_large, tfirst, tsd);
  const std::string b(2000, 't');  // four to a page
  file_p page;
  uint32_t made = 0;
  w_rc_t rc;
  for (int i = 0; i < 1000 && !rc.is_error(); ++i) {
    rid_t rid;
    rc = file_m::append_rec_to_own_file(tmp, page, 0, cvec_t(), cvec_t(b.data(), b.size()),
                                        serial_t::null, tsd, rid);
    made += !rc.is_error();
  }
  page.unfix();
  EXPECT_EQ(rc.err_num(), eOUTOFSPACE);
  uint32_t pages = 0, recs = 0;
  lpid_t pid = tfirst;
  for (bool eof = false; !eof;) {
    file_p p;
    ASSERT_FALSE(p.fix(pid, LATCH_SH).is_error()) << pid;
    EXPECT_EQ(p.tag(), page_p::t_file_p) << pid;
    ++pages;
    for (int slot = p.next_slot(0); slot; slot = p.next_slot(slot)) ++recs;
    ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
  }
  EXPECT_EQ(recs, made);
  // Only the last page of the file may have room left.
  EXPECT_GE(made, 4 * (pages - 1));
  SmStoreMetaStats m;
  W_COERCE(io_m::get_store_meta_stats(tmp, m));
  EXPECT_EQ(m.numAllocatedPages, pages);
}

// Under real transactions, with a log small enough to fill.
class FileLogFull : public logged_volume::logged_volume_test {
 protected:
  FileLogFull() { log_partition = 64 << 10; }
  // The body of the small record at rid.
  static std::string small_body(const rid_t& rid) {
    file_p page;
    W_COERCE(page.fix(rid.pid, LATCH_SH));
    record_t r;
    W_COERCE(page.get_rec(rid.slot, r));
    EXPECT_TRUE(r.is_small());
    return std::string(reinterpret_cast<const char*>(r.body()), r.body_size());
  }
  // The extent map of the fixture's volume as (owner, prev, next) of each
  // extent from 1 on, read from the map's dump.
  static std::vector<std::array<uint32_t, 3>> extent_map() {
    std::ostringstream dump;
    EXPECT_FALSE(io_m::dump_exts(dump, vid_t(kVol), 0, 0).is_error());
    std::vector<std::array<uint32_t, 3>> out;
    const std::string text = dump.str();
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      // "owner<prev next>": the owner is the number before the bracket.
      size_t from = at;
      while (from > 0 && text[from - 1] == ' ') from--;
      while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) from--;
      std::array<uint32_t, 3> e{};
      std::istringstream in(text.substr(from, at - from) + " " + text.substr(at + 1));
      in >> e[0] >> e[1] >> e[2];
      out.push_back(e);
    }
    return out;
  }

  // The extents of store snum in chain order, from its head (an extent no
  // extent of the store links to).
  static std::vector<uint32_t> chain_of(const std::vector<std::array<uint32_t, 3>>& map,
                                        uint32_t snum) {
    std::vector<uint32_t> out;
    for (uint32_t x = 0; x < map.size(); ++x) {
      if (map[x][0] == snum && (map[x][1] == 0 || map[map[x][1] - 1][0] != snum)) {
        for (uint32_t y = x + 1; y != 0 && out.size() <= map.size(); y = map[y - 1][2]) {
          out.push_back(y);
        }
        break;
      }
    }
    return out;
  }
};

// A record change the log refuses (eOUTOFLOGSPACE) is an error that leaves
// the file as it was, also where the refusal comes before the change's own
// clean-up: making a large record, and turning a small one large. The
// process goes on (their log records had stopped it).
TEST_F(FileLogFull, ChangesTheLogRefusesLeaveTheFileAsItWas) {
  stid_t fid, large;
  sdesc_t sd;
  rid_t rid;
  in_xct([&](xct_t*) {
    fid = new_store();
    large = new_store();
    lpid_t first;
    ASSERT_FALSE(file_m::create(fid, first).is_error());
    sinfo_s info(fid.store, sinfo_s::t_file, 100, 0, 2, first.page, serial_t::null);
    info.set_large_store(large.store);
    sd.init(stpgid_t(fid), info);
    ASSERT_FALSE(file_m::create_rec(fid, lpid_t::null, 0, cvec_t("h", 1), cvec_t("small", 5),
                                    serial_t::null, sd, rid)
                     .is_error());
  });
  const std::string big = pattern(20000);
  in_xct([&](xct_t* x) {
    const std::string text(3000, 'f');
    testing::internal::CaptureStderr();
    while (!log_comment(text.c_str()).is_error()) {
    }
    rid_t other;
    EXPECT_EQ(file_m::create_rec(fid, lpid_t::null, 0, cvec_t("h", 1),
                                 cvec_t(big.data(), big.size()), serial_t::null, sd, other)
                  .err_num(),
              eOUTOFLOGSPACE);
    EXPECT_EQ(file_m::append_rec(rid, cvec_t(big.data(), big.size()), sd, false, serial_t::null)
                  .err_num(),
              eOUTOFLOGSPACE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(small_body(rid), "small");
    ASSERT_FALSE(x->abort().is_error());
  });
  in_xct([&](xct_t*) {
    EXPECT_EQ(small_body(rid), "small");
    EXPECT_EQ(logged_volume::store_pages(large).size(), 0u);
  });
}

// The extent-list changes write their entries unlogged and then one logical
// record: one the log refuses leaves the map as it was. A refused new
// extent for a store stayed owned and linked with no record of it; the
// store's later free (logged, following those links) was then redone on a
// map without them, and restart stopped on "volume has bad format" at every
// try.
TEST_F(FileLogFull, ExtentListChangesTheLogRefusesLeaveTheExtentMapAsItWas) {
  stid_t fid, other;
  lpid_t first;
  in_xct([&](xct_t*) {
    fid = new_store();
    other = new_store();
    ASSERT_FALSE(file_m::create(fid, first).is_error());
    // The store's one extent full: the next page needs a new extent.
    lpid_t rest[7];
    ASSERT_FALSE(io_m::alloc_pages(fid, first, 7, rest, false, NL).is_error());
  });
  const auto before = extent_map();
  const std::vector<uint32_t> fid_exts = chain_of(before, fid.store);
  const std::vector<uint32_t> other_exts = chain_of(before, other.store);
  ASSERT_EQ(fid_exts.size(), 1u);
  ASSERT_EQ(other_exts.size(), 1u);
  in_xct([&](xct_t* x) {
    const std::string text(3000, 'f');
    testing::internal::CaptureStderr();
    while (!log_comment(text.c_str()).is_error()) {
    }
    struct change_t {
      const char* what;
      std::function<w_rc_t()> run;
    };
    const change_t changes[] = {
        {"a page past the store's extents (a new extent linked behind the last)",
         [&] {
           lpid_t pid;
           return io_m::alloc_pages(fid, first, 1, &pid, false, NL);
         }},
        {"a new store with extents",
         [&] {
           stid_t made;
           return io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, made, 0, 2);
         }},
        {"a link between extents",
         [&] { return io_m::set_ext_next(vid_t(kVol), fid_exts[0], other_exts[0]); }},
        {"extents given back",
         [&] { return io_m::free_exts_on_same_page(other, other_exts[0], 1); }},
    };
    for (const change_t& c : changes) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.run().err_num(), eOUTOFLOGSPACE);
      EXPECT_EQ(extent_map(), before);
    }
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(x->abort().is_error());
  });
  EXPECT_EQ(extent_map(), before);
  // The map is whole: the store grows by a new extent.
  in_xct([&](xct_t*) {
    lpid_t pid;
    ASSERT_FALSE(io_m::alloc_pages(fid, first, 1, &pid, false, NL).is_error());
    EXPECT_EQ(chain_of(extent_map(), fid.store).size(), 2u);
  });
}

// Redo of a free names the run by its head and length: it frees that many
// extents along the links and stops, whatever the last links on to (a log
// written before refused changes were put back holds a free of one extent
// whose entry, as redo rebuilt it, still links to a neighbour freed
// earlier); a run shorter than its count is a damaged map, refused with the
// map left as it was.
TEST_F(FileLogFull, FreeOfARunFreesItsCountAlongTheLinksAndRefusesAShorterRun) {
  stid_t fid;
  in_xct([&](xct_t*) {
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, fid, 0, 3));
  });
  const auto before = extent_map();
  const std::vector<uint32_t> exts = chain_of(before, fid.store);
  ASSERT_EQ(exts.size(), 3u);
  in_xct([&](xct_t*) {
    EXPECT_EQ(io_m::free_exts_on_same_page(fid, exts[1], 3).err_num(), eBADFORMAT);
    EXPECT_EQ(extent_map(), before);
    ASSERT_FALSE(io_m::free_exts_on_same_page(fid, exts[0], 2).is_error());
    const auto after = extent_map();
    for (int i : {0, 1}) {
      EXPECT_EQ(after[exts[i] - 1][0], 0u) << i;
      EXPECT_EQ(after[exts[i] - 1][1], 0u) << i;
    }
    // The third is the store's still, as it was.
    EXPECT_EQ(after[exts[2] - 1], before[exts[2] - 1]);
  });
}

// A page allocation or free, or a store-entry change, whose record the log
// refuses leaves the volume's maps as they were: the transaction gets the
// error, and its rollback has no record to take the change back by. An
// allocation left behind outlived the aborted transaction as a page of
// zeros in the store, which a scan then refused ("invalid page id"); a
// destroy left behind had restart free the store.
TEST_F(FileLogFull, VolumeMapChangesTheLogRefusesLeaveTheMapsAsTheyWere) {
  stid_t fid;
  lpid_t first;
  in_xct([&](xct_t*) {
    fid = new_store();
    ASSERT_FALSE(file_m::create(fid, first).is_error());
  });
  lpid_t kept[2];
  in_xct(
      [&](xct_t*) { ASSERT_FALSE(io_m::alloc_pages(fid, first, 2, kept, false, NL).is_error()); });
  const std::vector<uint32_t> before = logged_volume::store_pages(fid);
  ASSERT_EQ(before.size(), 3u);
  in_xct([&](xct_t* x) {
    const std::string text(3000, 'f');
    testing::internal::CaptureStderr();
    while (!log_comment(text.c_str()).is_error()) {
    }
    // Within the store's extent, and past it (a new extent first).
    for (int n : {1, 3, 12}) {
      SCOPED_TRACE(n);
      std::vector<lpid_t> pids(static_cast<size_t>(n));
      EXPECT_EQ(io_m::alloc_pages(fid, first, n, pids.data(), false, NL).err_num(), eOUTOFLOGSPACE);
      EXPECT_EQ(logged_volume::store_pages(fid), before);
      // Callers count the pages they got by the ids filled in, and give
      // those back in their clean-up.
      for (const lpid_t& p : pids) EXPECT_EQ(p.page, 0u);
    }
    EXPECT_EQ(io_m::free_page(kept[1]).err_num(), eOUTOFLOGSPACE);
    // The store's entry too: a refused change of its flags, a refused
    // destroy (which marks it for deletion).
    EXPECT_EQ(io_m::set_store_flags(fid, smlevel_0::st_insert_file).err_num(), eOUTOFLOGSPACE);
    EXPECT_EQ(io_m::destroy_store(fid).err_num(), eOUTOFLOGSPACE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged_volume::store_pages(fid), before);
    ASSERT_FALSE(x->abort().is_error());
  });
  // What restart does with stores left marked for deletion.
  in_xct([&](xct_t*) {
    ASSERT_FALSE(io_m::free_stores_during_recovery(smlevel_0::t_deleting_store).is_error());
  });
  in_xct([&](xct_t*) {
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    ASSERT_FALSE(io_m::get_store_flags(fid, flags).is_error());
    EXPECT_EQ(flags, smlevel_0::st_regular);
    EXPECT_EQ(logged_volume::store_pages(fid), before);
    // The map is whole: what is free is allocated and freed again.
    lpid_t more[3];
    ASSERT_FALSE(io_m::alloc_pages(fid, first, 3, more, false, NL).is_error());
    EXPECT_EQ(logged_volume::store_pages(fid).size(), 6u);
    ASSERT_FALSE(io_m::free_page(kept[1]).is_error());
    EXPECT_EQ(logged_volume::store_pages(fid).size(), 5u);
  });
}

}  // namespace file_m_tests
}  // namespace
