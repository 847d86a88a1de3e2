// File pages and records in place: the stored tag and record layout, the
// choice between small and large form at its boundaries, slot writing with
// zero bodies, the logged splices, slot queries and the per-page disk-usage
// counts. Pages here live outside the buffer pool; the log is the volume
// tests' recording stand-in.
#include "file/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "file/lgrec.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"

namespace {
namespace file_tests {

const lpid_t kPid(vid_t(2), 5, 77);

// Gives each test a freshly formatted page that no buffer pool knows of. The page member is built
// around img before SetUp runs, so it is fit for use only once SetUp has zeroed and formatted img.
class FilePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and transaction pointers must be set before format, because format already writes a
    // record. A test that counts log records finds that one first unless it clears xct.records.
    page_env::log = &xct;
    page_env::xct = &xct;
    vol_env::log = &xct;
    std::memset(&img, 0, sizeof img);
    ASSERT_FALSE(page.format(kPid, page_p::t_file_p, 0).is_error());
  }
  void TearDown() override {
    // These pointers are global and xct dies with the fixture, so leaving them set would let a
    // later test log into a destroyed object.
    page_env::log = nullptr;
    page_env::xct = nullptr;
    vol_env::log = nullptr;
  }
  // Writes a record into the next free slot and returns the slot.
  int put(const std::string& hdr, const std::string& body, uint16_t flags = t_small,
          uint32_t body_len = UINT32_MAX, serial_t serial = serial_t::null) {
    rectag_t tag;
    tag.hdr_len = static_cast<uint16_t>(hdr.size());
    tag.flags = flags;
    // UINT32_MAX means "take the length from body". Large records pass their length explicitly,
    // because what sits in the slot is a 12 or 40 byte descriptor while the tag holds the length
    // of the data it describes, such as 9000.
    tag.body_len = body_len == UINT32_MAX ? static_cast<uint32_t>(body.size()) : body_len;
    tag.serial_no = serial;
    int slot = -1;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. A failure here therefore does not stop the test, which goes on with whatever slot
    // holds.
    EXPECT_FALSE(page.find_slot(4, slot, 1).is_error());
    EXPECT_FALSE(
        page.fill_slot(slot, tag, cvec_t(hdr.data(), hdr.size()), cvec_t(body.data(), body.size()))
            .is_error());
    return slot;
  }
  // Copies the whole stored tuple, so tag, header, header padding and body all appear at their
  // stored offsets.
  std::string bytes(int slot) const {
    return std::string(reinterpret_cast<const char*>(page.tuple_addr(slot)), page.tuple_size(slot));
  }
  record_t rec(int slot) const {
    record_t r;
    EXPECT_FALSE(page.get_rec(slot, r).is_error());
    return r;
  }

  page_s img;
  file_p page{&img, smlevel_0::st_regular};
  vol_testing::test_xct_log xct;
};

// One byte per value, so multi-byte fields are spelled out in stored order. Values above 127 are
// meant to go through the cast to char.
std::string be(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST_F(FilePage, FormatLeavesZeroHeaderInSlotZeroAndWritesOnePageFormatRecord) {
  EXPECT_EQ(page.tag(), page_p::t_file_p);
  // Slot 0 holds the four-byte file header and counts as a slot but not as a record. That is why
  // nslots is 1 while rec_count is 0, and why next_slot can return 0 for "no further record".
  EXPECT_EQ(page.nslots(), 1);
  EXPECT_EQ(bytes(0), std::string(4, '\0'));
  EXPECT_EQ(xct.records.size(), 1u);
  EXPECT_EQ(xct.starting("page_format").size(), 1u);
  EXPECT_EQ(page.rec_count(), 0);
  EXPECT_EQ(page.next_slot(0), 0);
  record_t r;
  EXPECT_EQ(page.get_rec(0, r).err_num(), eBADSLOTNUMBER);
}

TEST_F(FilePage, RecordTagAndPaddingAreStoredBigEndianAtTheirOffsets) {
  const int slot = put("abcde", "XYZ", t_small, UINT32_MAX, serial_t(0x1234, false));
  ASSERT_EQ(slot, 1);
  // Twelve tag bytes: header length (2), flags (2), body length (4) and serial number (4). The
  // serial 0x1234 is stored as 0x2469, which is twice the number with the low bit set. The five
  // header bytes are padded with three zeros to a multiple of four, so the body starts at 12 + 8 =
  // 20; the body itself gets no padding inside the tuple.
  const std::string want =
      be({0, 5, 0, 4, 0, 0, 0, 3, 0, 0, 0x24, 0x69}) + "abcde" + std::string(3, '\0') + "XYZ";
  EXPECT_EQ(bytes(slot), want);
  const record_t r = rec(slot);
  EXPECT_EQ(r.body_offset(), 20);
  EXPECT_EQ(r.hdr_size(), 5);
  EXPECT_EQ(r.body_size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.body()), 3), "XYZ");
  EXPECT_TRUE(r.is_small());
  EXPECT_FALSE(r.is_large());
  EXPECT_EQ(r.large_impl(), -1);
  EXPECT_EQ(r.serial_no(), serial_t(0x1234, false));
  const rectag_t t = r.tag();
  EXPECT_EQ(t.hdr_len, 5);
  EXPECT_EQ(t.flags, t_small);
}

TEST(RecordForm, SmallAndLargeBoundariesAndTheSpaceEachNeeds) {
  // A record stays small while 12 + the header rounded up to 4 + the unrounded body is at most
  // 8108. The space asked for also rounds the body up and adds 4 for the slot entry. With header 5
  // and body 8089 the sum is 12 + 8 + 8089 = 8109, so the record is large and needs 12 + 8 + 40 +
  // 4 = 64. The last case would wrap to 11 if summed in 32 bits and pass for small.
  struct Case {
    uint32_t hdr, body;
    recflags_t form;
    uint32_t space;
  } cases[] = {
      {8096, 0, t_small, 8112},         // 12 + 8096 = 8108, the small limit
      {0, 8096, t_small, 8112},         //
      {0, 8097, t_large_0, 56},         // one byte past the limit
      {8097, 0, t_large_0, 8100 + 56},  // header rounds up past the limit
      {5, 3, t_small, 12 + 8 + 4 + 4}, {4, 8092, t_small, 8112},
      {5, 8089, t_large_0, 8 + 56},    // padding of the header counts
      {0, 0xFFFFFFFF, t_large_0, 56},  // no wrap-around of the sum
  };
  for (const Case& c : cases) {
    uint32_t space = 0;
    EXPECT_EQ(file_p::choose_rec_implementation(c.hdr, c.body, space), c.form)
        << c.hdr << " " << c.body;
    EXPECT_EQ(space, c.space) << c.hdr << " " << c.body;
  }
}

// Bodies appended to a temporary store's page together give the page the
// bytes that appending them one at a time gives: the same slots and
// records, and the same stop at the first that does not go in (no room
// left, or a body too long for a small record), nothing of it written.
TEST(FilePageBatch, BodiesAppendedTogetherLayThePageOutAsOneAtATime) {
  // An empty page has 8116 free bytes, and the record put there first takes 12 + 4 + 4 for tag,
  // header and body plus 4 for its slot entry, leaving 8092. A body of 8076 needs 12 + 8076 + 4 =
  // 8092 and fills that exactly, so even an empty body, which needs 16, finds no room. In the
  // 6000, 3000, 10 case the last body would fit, but nothing after the first refusal is tried.
  struct Case {
    const char* what;
    std::vector<uint32_t> lens;
    int placed;  // the bodies that go in, from the first
  } cases[] = {
      {"one", {16}, 1},
      {"empty bodies and odd lengths", {0, 1, 3, 0, 17, 5}, 6},
      // 44 bytes a record with its slot entry; 8092 left after the first.
      {"the page fills up", std::vector<uint32_t>(400, 28), 183},
      {"a body that leaves no byte, then an empty one", {8076, 0}, 1},
      {"a body too long for a small record stops the rest", {20, 8097, 20}, 1},
      {"no room for the second", {6000, 3000, 10}, 1},
      {"the first does not go in", {8200, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> bodies;
    std::vector<const unsigned char*> at;
    for (size_t i = 0; i < c.lens.size(); ++i) {
      bodies.emplace_back(c.lens[i], static_cast<char>('a' + i % 26));
      // The letters repeat after 26 bodies, so the first byte carries the index to tell the many
      // equal-length bodies of the full-page case apart. An empty body has no byte to mark.
      if (!bodies.back().empty()) bodies.back()[0] = static_cast<char>(i);
    }
    // The pointers are collected in a second loop because growing the vector can move its strings,
    // and short ones keep their characters inside the string object.
    for (const std::string& b : bodies)
      at.push_back(reinterpret_cast<const unsigned char*>(b.data()));
    page_s one, together;
    // Both images start from the same zeros, since the comparison below covers every byte of the
    // page, including those no append touches.
    std::memset(&one, 0, sizeof one);
    std::memset(&together, 0, sizeof together);
    file_p single{&one, smlevel_0::st_tmp};
    file_p batch{&together, smlevel_0::st_tmp};
    ASSERT_FALSE(single.format(kPid, page_p::t_file_p, 0).is_error());
    ASSERT_FALSE(batch.format(kPid, page_p::t_file_p, 0).is_error());
    // A record already on the page: the new ones follow it.
    for (file_p* p : {&single, &batch}) {
      rectag_t tag;
      tag.flags = t_small;
      tag.body_len = 3;
      int slot = 0;
      ASSERT_TRUE(p->append_small_unlogged(tag, cvec_t("hh", 2), cvec_t("old", 3), slot));
      ASSERT_EQ(slot, 1);
    }
    int expected = 0;
    for (const std::string& b : bodies) {
      rectag_t tag;
      tag.flags = t_small;
      tag.body_len = static_cast<uint32_t>(b.size());
      uint32_t space = 0;
      int slot = 0;
      // The form is checked first, so a body too long for a small record ends the loop before the
      // append is called. This loop is the reference that the batch call has to match.
      if (file_p::choose_rec_implementation(0, tag.body_len, space) != t_small ||
          !single.append_small_unlogged(tag, cvec_t(), cvec_t(b.data(), b.size()), slot))
        break;
      // Slot 0 is the file header and slot 1 the earlier record, so new records start at 2 and run
      // on without gaps.
      EXPECT_EQ(slot, 2 + expected);
      ++expected;
    }
    // Checks the reference against the worked count before the batch is tried, so that both going
    // wrong in the same way cannot pass.
    ASSERT_EQ(expected, c.placed);
    int first = -1;
    EXPECT_EQ(batch.append_small_bodies_unlogged(at.data(), c.lens.data(),
                                                 static_cast<int>(c.lens.size()), first),
              c.placed);
    // When nothing was placed there is no first slot, so the test leaves its value open.
    if (c.placed > 0) {
      EXPECT_EQ(first, 2);
    }
    // Compares the whole image, so page header, slot entries and padding must agree as well as the
    // records.
    EXPECT_EQ(std::memcmp(&one, &together, sizeof one), 0);
    ASSERT_EQ(batch.nslots(), 2 + c.placed);
    for (int i = 0; i < c.placed; ++i) {
      record_t r;
      ASSERT_FALSE(batch.get_rec(2 + i, r).is_error());
      EXPECT_TRUE(r.is_small());
      EXPECT_EQ(r.hdr_size(), 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.body()), r.body_size()), bodies[i]);
    }
  }
  // Nothing to append leaves the page alone.
  page_s img;
  std::memset(&img, 0, sizeof img);
  file_p p{&img, smlevel_0::st_tmp};
  ASSERT_FALSE(p.format(kPid, page_p::t_file_p, 0).is_error());
  int first = -1;
  // With a count of zero the null arrays are never read.
  EXPECT_EQ(p.append_small_bodies_unlogged(nullptr, nullptr, 0, first), 0);
  EXPECT_EQ(p.nslots(), 1);
}

TEST_F(FilePage, ZeroBodyOfSixtyBytesIsOneReclaimAndOfSixtyOneAReclaimAndOneSplice) {
  for (size_t n : {size_t{60}, size_t{61}}) {
    // Drops the format record, or the records of the round before, so the counts below belong to
    // one fill_slot alone.
    xct.records.clear();
    rectag_t tag;
    tag.hdr_len = 2;
    tag.flags = t_small;
    tag.body_len = static_cast<uint32_t>(n);
    int slot = -1;
    ASSERT_FALSE(page.find_slot(4, slot, 1).is_error());
    const zvec_t body(n);
    ASSERT_FALSE(page.fill_slot(slot, tag, cvec_t("hh", 2), body).is_error());
    // The two header bytes are padded to four, so the body begins at 12 + 4 = 16. That is the
    // offset looked for in the splice record below.
    ASSERT_EQ(page.tuple_size(slot), static_cast<int>(12 + 4 + n));
    EXPECT_EQ(bytes(slot).substr(16), std::string(n, '\0'));
    EXPECT_EQ(xct.starting("page_reclaim").size(), 1u) << n;
    // The zeros go into the log as a zero splice, not byte by byte.
    EXPECT_EQ(xct.starting("page_splicez 16 0").size(), n == 61 ? 1u : 0u) << n;
    // The total is checked too, so no other kind of record can slip in: one for 60 zeros, two for
    // 61.
    EXPECT_EQ(xct.records.size(), n == 61 ? 2u : 1u) << n;
  }
}

TEST_F(FilePage, SlotQueriesSkipSlotZeroAndVacantSlots) {
  const int a = put("", "a", t_small, UINT32_MAX, serial_t(7, false));
  const int b = put("", "b", t_small, UINT32_MAX, serial_t(8, false));
  const int c = put("", "c", t_small, UINT32_MAX, serial_t(9, false));
  ASSERT_EQ(c, 3);
  // Destroying the middle record leaves a hole: slot 3 keeps its number and the queries have to
  // step over slot 2.
  ASSERT_FALSE(page.destroy_rec(b).is_error());
  EXPECT_EQ(page.rec_count(), 2);
  EXPECT_EQ(page.next_slot(0), a);
  EXPECT_EQ(page.next_slot(a), c);
  EXPECT_EQ(page.next_slot(c), 0);  // the last used slot
  EXPECT_EQ(page.serial_slot(serial_t(9, false)), c);
  EXPECT_EQ(page.serial_slot(serial_t(8, false)), 0);  // destroyed
  // Zero means "not found", which is unambiguous because slot 0 never holds a record.
  EXPECT_EQ(page.serial_slot(serial_t(99, false)), 0);
  record_t r;
  // In order: negative, the file header, the vacant slot, one past the last slot, and far past it.
  for (int bad : {-1, 0, b, 4, 1000}) EXPECT_EQ(page.get_rec(bad, r).err_num(), eBADSLOTNUMBER);
}

TEST_F(FilePage, SplicesChangeOnlyTheNamedBytesAndKeepTheTag) {
  const int s = put("HDR", "0123456789");
  // Offsets count from the start of the body, or of the header for splice_hdr, and not from the
  // start of the tuple. Here three bytes from offset 2 give way to three new ones, so the tuple
  // keeps its size.
  ASSERT_FALSE(page.splice_data(s, 2, 3, cvec_t("abc", 3)).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec(s).body()), 10), "01abc56789");
  ASSERT_FALSE(page.splice_hdr(s, 1, 1, cvec_t("x", 1)).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec(s).hdr()), 3), "HxR");
  // The tag's length is the caller's business: neither splice changes it.
  EXPECT_EQ(rec(s).body_size(), 10u);

  // Appending and setting the length are two steps, and the length has to follow before the new
  // bytes count as body. Truncating works the same way: its argument is the number of bytes to cut
  // from the end, so 12 - 5 = 7 is then stored.
  ASSERT_FALSE(page.append_rec(s, cvec_t("++", 2)).is_error());
  ASSERT_FALSE(page.set_rec_len(s, 12).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec(s).body()), 12), "01abc56789++");
  ASSERT_FALSE(page.truncate_rec(s, 5).is_error());
  ASSERT_FALSE(page.set_rec_len(s, 7).is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec(s).body()), 7), "01abc56");
  EXPECT_EQ(page.tuple_size(s), 12 + 4 + 7);

  ASSERT_FALSE(page.set_rec_flags(s, t_forwardroot | t_small).is_error());
  EXPECT_EQ(rec(s).flags(), t_forwardroot | t_small);
  const int large = put("", std::string(40, '\0'), t_large_0, 9000);
  // A large record's slot holds a descriptor, not data, so bytes cannot simply be added at its
  // end.
  EXPECT_EQ(page.append_rec(large, cvec_t("x", 1)).err_num(), fcNOTIMPLEMENTED);
  EXPECT_EQ(page.splice_data(9, 0, 0, cvec_t()).err_num(), eBADSLOTNUMBER);

  ASSERT_FALSE(page.set_hdr(file_p_hdr_t{0x01020304}).is_error());
  EXPECT_EQ(bytes(0), be({1, 2, 3, 4}));
}

TEST_F(FilePage, ATagReachingPastItsSlotIsRefused) {
  const int s = put("hdr", "body");
  record_t r;
  // Each of these, as read from a damaged volume, would lead past the slot.
  ASSERT_FALSE(page.set_rec_len(s, 5).is_error());
  EXPECT_EQ(page.get_rec(s, r).err_num(), fcINTERNAL);
  ASSERT_FALSE(page.set_rec_len(s, 4).is_error());
  ASSERT_FALSE(page.get_rec(s, r).is_error());
  // Written straight into the page, as the header length is the first two bytes of the tag. It is
  // put back to 3 afterwards so that the next check fails for its own reason.
  w_be::store16(page.tuple_addr(s), 0xFFFF);  // hdr_len
  EXPECT_EQ(page.get_rec(s, r).err_num(), fcINTERNAL);
  w_be::store16(page.tuple_addr(s), 3);
  ASSERT_FALSE(page.set_rec_flags(s, t_large_0).is_error());  // no room for 40 bytes
  EXPECT_EQ(page.get_rec(s, r).err_num(), fcINTERNAL);
  // An intact large record gets fcNOTIMPLEMENTED from append_rec, so this error shows that the tag
  // is checked against the slot before the form is looked at.
  EXPECT_EQ(page.append_rec(s, cvec_t("x", 1)).err_num(), fcINTERNAL);
}

TEST_F(FilePage, PageCountOfLargeBodies) {
  // A page carries 8116 bytes of a large body, and the count rounds up. For the largest length,
  // 529197 full pages leave 4443 bytes for one more. Adding 8115 before dividing would wrap in 32
  // bits and give 0.
  for (auto [len, pages] : {std::pair<uint32_t, uint32_t>{0, 0},
                            {1, 1},
                            {8116, 1},
                            {8117, 2},
                            {8116 * 2029, 2029},
                            {0xFFFFFFFF, 529198}}) {
    EXPECT_EQ(lg_page_count(len), pages) << len;
  }
  const int s = put("", std::string(40, '\0'), t_large_0, 8117);
  // The count comes from the body length in the tag; the descriptor here is all zeros and names no
  // pages.
  EXPECT_EQ(rec(s).page_count(), 2u);
  EXPECT_EQ(rec(s).large_impl(), 0);
  EXPECT_TRUE(rec(s).is_large());
}

TEST_F(FilePage, EmptyPageCountsItsHeaderAndFreeBytesToOneWholePage) {
  file_pg_stats_t fs;
  page.hdr_stats(fs);
  EXPECT_EQ(fs.hdr_bs, 76u);
  EXPECT_EQ(fs.free_bs, 8116u);
  EXPECT_EQ(fs.total_bytes(), 8192u);
  EXPECT_FALSE(fs.audit().is_error());
  // The audit wants the parts to add up to whole pages, so a single missing byte must fail it.
  fs.free_bs--;
  EXPECT_EQ(fs.audit().err_num(), fcINTERNAL);
}

TEST_F(FilePage, SlotStatsCountSmallPageRunAndIndexRecords) {
  put("abcde", "xyz");                                       // small
  const int vac = put("", "gone");                           // vacant below
  put("", std::string(40, '\0'), t_large_0, 8117);           // P = 2
  put("h", std::string(12, '\0'), t_large_2, 2030u * 8116);  // P = 2030, I = 3
  put("", std::string(12, '\0'), t_large_1, 8116 * 3 + 1);   // P = 4, I = 1
  // Destroyed only after the other records are in, so that no later put can fill the hole.
  ASSERT_FALSE(page.destroy_rec(vac).is_error());

  file_pg_stats_t fs;
  lgdata_pg_stats_t ds;
  lgindex_pg_stats_t is;
  uint64_t data_pages = 0, index_pages = 0;
  // hdr_stats supplies the header and free bytes and slot_stats adds the slots' share to the same
  // counters. The audit of fs below needs both. Slot 0 as the first argument means all the slots.
  page.hdr_stats(fs);
  page.slot_stats(0, fs, ds, is, data_pages, index_pages);
  EXPECT_EQ(fs.slots_unused_bs, 4u);
  EXPECT_EQ(fs.slots_used_bs, 16u);
  EXPECT_EQ(fs.rec_tag_bs, 48u);
  EXPECT_EQ(fs.rec_hdr_bs, 6u);
  // Headers of 5 and 1 bytes each need 3 bytes of padding to reach a multiple of four.
  EXPECT_EQ(fs.rec_hdr_align_bs, 3u + 3u);
  EXPECT_EQ(fs.small_rec_cnt, 1u);
  EXPECT_EQ(fs.rec_body_bs, 3u);
  EXPECT_EQ(fs.rec_body_align_bs, 1u);
  EXPECT_EQ(fs.lg_rec_cnt, 3u);
  EXPECT_EQ(fs.rec_lg_chunk_bs, 40u);
  EXPECT_EQ(fs.rec_lg_indirect_bs, 24u);
  EXPECT_EQ(data_pages, 2u + 2030u + 4u);
  EXPECT_EQ(index_pages, 3u + 1u);
  EXPECT_EQ(ds.hdr_bs, 76u * (2 + 2030 + 4));
  EXPECT_EQ(ds.data_bs, 8117u + 2030u * 8116 + 8116 * 3 + 1);
  // Only the last page of a body can have room left: 16232 - 8117 = 8115 for the first, nothing
  // for the 2030 full pages, and 32464 - 24349 = 8115 for the third.
  EXPECT_EQ(ds.unused_bs, 8192u * 2036 - ds.data_bs - ds.hdr_bs);
  // Root with 2 leaf entries, leaves of 2029 and 1: 2032 entries on 3 pages;
  // one page of 4 entries.
  EXPECT_EQ(is.used_bs, 76u * 3 + 4u * 2032 + 76u + 16u);
  EXPECT_EQ(is.used_bs + is.unused_bs, 4u * 8192);
  EXPECT_FALSE(fs.audit().is_error());
  EXPECT_FALSE(ds.audit().is_error());
  EXPECT_FALSE(is.audit().is_error());

  // One slot alone adds only itself.
  file_pg_stats_t one;
  lgdata_pg_stats_t d1;
  lgindex_pg_stats_t i1;
  uint64_t dp = 0, ip = 0;
  page.slot_stats(vac, one, d1, i1, dp, ip);
  EXPECT_EQ(one.slots_unused_bs, 4u);
  EXPECT_EQ(one.slots_used_bs, 0u);
}

using FilePageDeathTest = FilePage;

// EXPECT_DEATH runs its statement in a child process, so this process and its page carry on to the
// next check. Page lookups on the small record are fatal, since it has no pages of its own.
TEST_F(FilePageDeathTest, WrongFormsStopTheProcess) {
  const int s = put("", "small");
  // Truncating a record that is not small.
  const int l = put("", std::string(40, '\0'), t_large_0, 9000);
  EXPECT_DEATH((void)page.truncate_rec(l, 1), "assertion failed");
  EXPECT_DEATH((void)rec(s).last_pid(page), "Internal error");
  uint32_t first = 0;
  EXPECT_DEATH((void)rec(s).pid_containing(0, first, page), "not implemented");
  // The flag is taken as it is when the slot is filled; only slot_stats, which has to pick a form,
  // stops on it.
  const int bad = put("", std::string(40, '\0'), t_badflag, 9000);
  file_pg_stats_t fs;
  lgdata_pg_stats_t ds;
  lgindex_pg_stats_t is;
  uint64_t dp = 0, ip = 0;
  EXPECT_DEATH(page.slot_stats(bad, fs, ds, is, dp, ip), "Internal error");
}

// ---------------------------------------------------------------- descriptors

TEST(LargeDescriptor, PageRunDescriptorIsFortyBigEndianBytes) {
  // Store number and run count take eight bytes, followed by four runs of eight bytes each, first
  // page and then length. The two unused runs are stored as zeros, which makes the 16 zero bytes
  // at the end.
  lg_tag_chunks_s d(0x0A0B0C0D);
  d.chunk_cnt = 2;
  d.chunks[0] = {0x11121314, 3};
  d.chunks[1] = {0x21, 0x01000000};
  uint8_t b[40];
  d.store_to(b);
  const std::string want = be({0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 2,    0x11, 0x12, 0x13, 0x14,
                               0,    0,    0,    3,    0, 0, 0, 0x21, 1,    0,    0,    0}) +
                           std::string(16, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 40), want);
  lg_tag_chunks_s back;
  ASSERT_FALSE(lg_tag_chunks_s::load(b, back).is_error());
  EXPECT_EQ(back.store, d.store);
  EXPECT_EQ(back.chunk_cnt, 2);
  EXPECT_EQ(back.chunks[1], d.chunks[1]);
  // A stored run count beyond four is refused, not followed.
  b[7] = 5;
  EXPECT_EQ(lg_tag_chunks_s::load(b, back).err_num(), fcINTERNAL);
}

TEST(LargeDescriptor, IndexDescriptorIsTwelveBigEndianBytesComparedByRootAndStore) {
  // Here the root page comes first and the store second, the reverse of the page-run descriptor.
  // The last four bytes are reserved, and equality ignores them.
  lg_tag_indirect_s d(7);
  d.indirect_root = 0x01020304;
  uint8_t b[12];
  d.store_to(b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 12), be({1, 2, 3, 4, 0, 0, 0, 7, 0, 0, 0, 0}));
  lg_tag_indirect_s back = lg_tag_indirect_s::load(b);
  EXPECT_EQ(back, d);
  back.reserved = 9;
  EXPECT_EQ(back, d);
  back.store = 8;
  EXPECT_FALSE(back == d);
}

class PageRuns : public FilePage {
 protected:
  // Volume 2 and store 9 match the descriptors below, which are built with store 9; the volume
  // comes from the page.
  std::vector<lpid_t> pids(std::initializer_list<uint32_t> nums) {
    std::vector<lpid_t> v;
    for (uint32_t n : nums) v.emplace_back(vid_t(2), 9, n);
    return v;
  }
  std::string runs(const lg_tag_chunks_s& d) {
    // The handle takes its descriptor by non-const reference, so a const one has to be copied
    // before it can be printed.
    lg_tag_chunks_s copy = d;
    std::ostringstream o;
    lg_tag_chunks_h(page, copy).print(o);
    return o.str();
  }
};

TEST_F(PageRuns, NewPagesJoinTheLastRunWhenTheyFollowItAndOtherwiseStartRuns) {
  lg_tag_chunks_s d(9);
  lg_tag_chunks_h h(page, d);
  auto first = pids({5, 6});
  ASSERT_FALSE(h.append(2, first.data()).is_error());
  // Page 7 follows 6, so 7 to 9 extend the first run, and 20 opens the second. The handle works on
  // d itself, so d shows the result.
  auto more = pids({7, 8, 9, 20, 21});
  ASSERT_FALSE(h.append(5, more.data()).is_error());
  EXPECT_EQ(d.chunk_cnt, 2);
  EXPECT_EQ(runs(d), "5 -> 9 (5)\n20 -> 21 (2)\n");
  EXPECT_EQ(h.page_count(), 7u);
  // The argument is a position within the body, counted across runs: 0 to 4 fall in the first run
  // and 5 is the first page of the second.
  EXPECT_EQ(h._pid(0), 5u);
  EXPECT_EQ(h._pid(4), 9u);
  EXPECT_EQ(h._pid(5), 20u);
  EXPECT_EQ(h.pid(6), lpid_t(vid_t(2), 9, 21));
  EXPECT_EQ(h.last_pid(), lpid_t(vid_t(2), 9, 21));
  EXPECT_EQ(h.stid(), stid_t(vid_t(2), 9));
}

TEST_F(PageRuns, AnAppendNeedingAFifthRunFailsAndChangesNothing) {
  lg_tag_chunks_s d(9);
  lg_tag_chunks_h h(page, d);
  EXPECT_EQ(h.last_pid(), lpid_t::null);
  // No two of these pages are neighbours, so they need five runs where a descriptor holds four.
  // The first four would fit, yet none is kept: an append goes in whole or not at all.
  auto five = pids({1, 3, 5, 7, 9});
  EXPECT_EQ(h.append(5, five.data()).err_num(), eBADAPPEND);
  EXPECT_EQ(d.chunk_cnt, 0);
  EXPECT_EQ(h.page_count(), 0u);

  // Four pages forming three runs, 10 to 11, 20 and 30, which leaves one run free.
  auto three = pids({10, 11, 20, 30});
  ASSERT_FALSE(h.append(4, three.data()).is_error());
  const lg_tag_chunks_s before = d;
  auto two = pids({40, 50});  // neither joins 30: runs 5 and 6
  EXPECT_EQ(h.append(2, two.data()).err_num(), eBADAPPEND);
  EXPECT_EQ(runs(d), runs(before));
  auto joins = pids({31, 40});  // 31 joins: four runs exactly
  ASSERT_FALSE(h.append(2, joins.data()).is_error());
  EXPECT_EQ(runs(d), "10 -> 11 (2)\n20 -> 20 (1)\n30 -> 31 (2)\n40 -> 40 (1)\n");
}

TEST_F(PageRuns, PageBeyondTheRunsIsFatal) {
  lg_tag_chunks_s d(9);
  lg_tag_chunks_h h(page, d);
  auto p = pids({4, 5});
  ASSERT_FALSE(h.append(2, p.data()).is_error());
  // Two pages have positions 0 and 1, so 2 is the first position past the end.
  EXPECT_DEATH((void)h._pid(2), "Internal error");
}

TEST(IndexShape, FormAndPagesOnTheLastIndexPage) {
  lg_tag_indirect_s d(3);
  page_s img;
  std::memset(&img, 0, sizeof img);
  file_p page(&img, smlevel_0::st_regular);
  // An index page holds 8116 / 4 = 2029 page numbers. One page more than that needs a root above
  // two leaves.
  EXPECT_EQ(lg_tag_indirect_h::indirect_type(2029), t_large_1);
  EXPECT_EQ(lg_tag_indirect_h::indirect_type(2030), t_large_2);
  // A full last page counts as 2029, not 0, so the value is (count - 1) % 2029 + 1, with zero
  // pages handled apart: 4058 gives 2029 and 4059 gives 1.
  for (auto [cnt, last] : {std::pair<uint32_t, uint32_t>{0, 0},
                           {1, 1},
                           {2029, 2029},
                           {2030, 1},
                           {4058, 2029},
                           {4059, 1}}) {
    EXPECT_EQ(lg_tag_indirect_h(page, d, cnt)._pages_on_last_indirect(), last) << cnt;
  }
}

}  // namespace file_tests
}  // namespace
