// Tests of the volume's stored forms: layout arithmetic, the exact header
// block text and its tolerant reading, and the byte layouts of extent
// entries, store entries and store operations.
#include "volume/vol_fmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "w_testing.h"

using w_testing::printed;

namespace {

// The cases sit on both sides of the rounding steps. For 32768 extents, 32767 / 405 + 1 = 81 link
// pages and 32767 / 676 + 1 = 49 node pages; the first node page is then 82, and 130 / 8 + 1 gives
// 17 header extents.
TEST(VolLayout, ExtentAndStorePagesAndHeaderExtents) {
  struct Case {
    uint32_t num_exts, E, S, spid, hdr_exts;
  } cases[] = {
      {1, 1, 1, 2, 1},          // 8 to 15 pages: only the header extent
      {1600, 4, 3, 5, 1},       // 102400 KB
      {32768, 81, 49, 82, 17},  // 2097152 KB
      {405, 1, 1, 2, 1},        // last extent on the first link page
      {406, 2, 1, 3, 1},        // first extent of the second link page
      {677, 2, 2, 3, 1},        // first store of the second node page
      {2430, 6, 4, 7, 2},       // E + S = 10 pages: pages 0..10 need two extents
  };
  for (const Case& c : cases) {
    const vol_layout_t l = vol_layout_t::of(c.num_exts);
    EXPECT_EQ(l.ext_pages, c.E) << c.num_exts;
    EXPECT_EQ(l.store_pages, c.S) << c.num_exts;
    EXPECT_EQ(l.epid, 1u) << c.num_exts;
    EXPECT_EQ(l.spid, c.spid) << c.num_exts;
    EXPECT_EQ(l.hdr_exts, c.hdr_exts) << c.num_exts;
    // Header pages 0 .. E + S fit in the header extents.
    EXPECT_LT(c.E + c.S, l.hdr_exts * 8) << c.num_exts;
  }
  // Extent 1 holds pages 8 to 15, so 15 is the last page that still maps to it.
  EXPECT_EQ(vol_layout_t::pid2ext(15), 1u);
  EXPECT_EQ(vol_layout_t::ext2pid(3), 24u);
}

// Builds a header that has_volume_layout accepts: the header extents and first store-node page
// come from vol_layout_t::of, as the check expects. No log is set, so format_block writes nine
// lines. num_exts must be at least 1.
volhdr_t volume_header(uint64_t quota, uint32_t num_exts) {
  const vol_layout_t l = vol_layout_t::of(num_exts);
  volhdr_t h;
  h.set_format_version(13);
  h.set_device_quota_KB(quota);
  h.set_lvid(lvid_t(0x80690207, 873));
  h.set_ext_size(8);
  h.set_num_exts(num_exts);
  h.set_hdr_exts(l.hdr_exts);
  h.set_epid(1);
  h.set_spid(l.spid);
  h.set_page_sz(8192);
  return h;
}

TEST(VolHeader, BlockTextIsExactAndNulPadded) {
  // Filled with 'x' so that the NULs found after the text must have been written by format_block.
  std::vector<char> block(volhdr_t::block_size, 'x');
  ASSERT_FALSE(volume_header(102400, 1600).format_block(block.data()).is_error());
  const std::string expected =
      "%% ORMEL VOLUME VERSION 13\n"
      "%% device quota(KB)  : 102400\n"
      "%% volume_id         : 128.105.2.7:873\n"
      "%% ext_size          : 8\n"
      "%% num_exts          : 1600\n"
      "%% hdr_exts          : 1\n"
      "%% epid              : 1\n"
      "%% spid              : 5\n"
      "%% page_sz           : 8192\n";
  EXPECT_EQ(std::string(block.data(), expected.size()), expected);
  // ASSERT stops at the first wrong byte instead of reporting thousands.
  for (size_t i = expected.size(); i < block.size(); i++) ASSERT_EQ(block[i], 0) << i;
}

TEST(VolHeader, ReadsBackWhatWasWrittenIncludingQuotaBeyond32Bits) {
  // The second quota is 5 * 2^32 + 8 = 21474836488; cut to 32 bits it would come back as 8.
  for (uint64_t quota : {uint64_t{102400}, uint64_t{5} << 32 | 8}) {
    std::vector<char> block(volhdr_t::block_size);
    // With 32768 extents the geometry fields are 8, 32768, 17, 1 and 82, all different, so two
    // fields swapped in writing or reading would show.
    const volhdr_t w = volume_header(quota, 32768);
    ASSERT_FALSE(w.format_block(block.data()).is_error());
    volhdr_t r;
    ASSERT_TRUE(r.parse_block(block.data()));
    EXPECT_TRUE(r.is_good());
    EXPECT_EQ(r.device_quota_KB(), quota);
    EXPECT_EQ(r.lvid(), w.lvid());
    EXPECT_EQ(r.num_exts(), 32768u);
    EXPECT_EQ(r.hdr_exts(), 17u);
    EXPECT_EQ(r.spid(), 82u);
    EXPECT_EQ(r.epid(), 1u);
    EXPECT_EQ(r.ext_size(), 8u);
  }
}

// The log a volume belongs to stands in two lines after the ninth; a header
// without them (written before volumes knew their log, or by a volume no
// log has used) reads as identity 0, and the nine lines stay as they were.
TEST(VolHeader, LogLinesAreWrittenOnceALogUsedTheVolumeAndReadBack) {
  std::vector<char> block(volhdr_t::block_size, 'x');
  volhdr_t w = volume_header(102400, 1600);
  // The identity starts with two zero digits, so the text comparison also covers the padding to 16
  // digits.
  w.set_log(0x00c0ffee12345678, lsn_t(7, 40960));
  ASSERT_FALSE(w.format_block(block.data()).is_error());
  const std::string tail =
      "%% page_sz           : 8192\n"
      "%% log_id            : 00c0ffee12345678\n"
      "%% log_seen          : 7.40960\n";
  // Building the string from the bare pointer relies on a NUL after the text, which format_block
  // guarantees by refusing a text that fills the block.
  const std::string text(block.data());
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  volhdr_t r;
  ASSERT_TRUE(r.parse_block(block.data()));
  EXPECT_TRUE(r.is_good());
  EXPECT_EQ(r.log_id(), 0x00c0ffee12345678u);
  EXPECT_EQ(r.log_seen(), lsn_t(7, 40960));

  std::vector<char> old(volhdr_t::block_size);
  ASSERT_FALSE(volume_header(102400, 1600).format_block(old.data()).is_error());
  // Gives r a log identity and position that the nine-line block does not contain; the zero and
  // null expected below show that parse_block resets both.
  r.set_log(5, lsn_t(1, 1));
  ASSERT_TRUE(r.parse_block(old.data()));
  EXPECT_EQ(r.log_id(), 0u);
  EXPECT_EQ(r.log_seen(), lsn_t::null);
}

TEST(VolHeader, DamagedLogLinesAreRefused) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"00c0ffee12345678", "00c0ffee1234567"},   // 15 digits
      {"00c0ffee12345678", "00C0FFEE12345678"},  // not as written
      {"00c0ffee12345678", "0000000000000000"},  // identity 0 is never written
      {"7.40960", "7"},
      {"7.40960", "7.99999999999"},
      {"%% log_seen          : 7.40960\n", ""},  // one line of the two
  };
  for (const auto& c : cases) {
    std::vector<char> block(volhdr_t::block_size);
    volhdr_t w = volume_header(102400, 1600);
    w.set_log(0x00c0ffee12345678, lsn_t(7, 40960));
    ASSERT_FALSE(w.format_block(block.data()).is_error());
    std::string text(block.data());
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::strlen(c.from), c.to);
    // Clearing the block first keeps the end of the old text from surviving behind a shorter new
    // one.
    std::fill(block.begin(), block.end(), 0);
    std::memcpy(block.data(), text.data(), text.size());
    volhdr_t r;
    EXPECT_FALSE(r.parse_block(block.data())) << c.to;
  }
}

// Replaces the first occurrence of from in the block's text.
void edit(std::vector<char>& block, const std::string& from, const std::string& to) {
  std::string text(block.data());
  const size_t at = text.find(from);
  // A fatal assertion returns from this helper alone, and needs it to return void. The calling
  // test is marked as failed but runs on with the block unedited.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  // The rest must be NUL again, or a shorter text would be followed by leftovers of the old one.
  std::fill(block.begin(), block.end(), 0);
  std::memcpy(block.data(), text.data(), text.size());
}

// The replacement labels have the same lengths as the originals, 23 and 24 characters, so the
// skips still end where the values begin. The first one also keeps its final space, which is left
// over for the number reader because the preceding newline uses up one skipped character.
TEST(VolHeader, LabelsAreSkippedByLengthNotCompared) {
  std::vector<char> block(volhdr_t::block_size);
  ASSERT_FALSE(volume_header(102400, 1600).format_block(block.data()).is_error());
  edit(block, "%% num_exts          : ", "## NUMBER OF EXTS ?? ! ");
  edit(block, "%% ORMEL VOLUME VERSION ", "xxxxxxxxxxxxxxxxxxxxxxxx");
  volhdr_t r;
  ASSERT_TRUE(r.parse_block(block.data()));
  EXPECT_TRUE(r.is_good());
  EXPECT_EQ(r.num_exts(), 1600u);
}

TEST(VolHeader, BadTextIsRefused) {
  // parses is the result of parse_block, good that of is_good after it. The first two cases show
  // the split: another version or page size is still readable text, and is_good is what turns it
  // down.
  struct Case {
    const char* from;
    const char* to;
    bool parses;
    bool good;
  } cases[] = {
      {"VERSION 13", "VERSION 12", true, false},  // old format
      {": 8192", ": 4096", true, false},          // other page size
      {": 1600", ": -1600", false, false},        // a sign is not a number
      {": 1600", ": 99999999999", false, false},  // beyond 32 bits
      {"128.105.2.7:873", "128.105.2.7", false, false},
  };
  for (const Case& c : cases) {
    std::vector<char> block(volhdr_t::block_size);
    ASSERT_FALSE(volume_header(102400, 1600).format_block(block.data()).is_error());
    edit(block, c.from, c.to);
    volhdr_t r;
    const bool parsed = r.parse_block(block.data());
    EXPECT_EQ(parsed, c.parses) << c.to;
    // is_good looks at the version and page size alone, and a failed parse keeps the fields it had
    // read, so its answer counts only after a successful parse.
    EXPECT_EQ(parsed && r.is_good(), c.good) << c.to;
  }
  // A shorter label makes the skip eat into the value: the text still
  // parses, but the geometry it gives is not a volume's.
  std::vector<char> block(volhdr_t::block_size);
  ASSERT_FALSE(volume_header(102400, 1600).format_block(block.data()).is_error());
  volhdr_t whole;
  ASSERT_TRUE(whole.parse_block(block.data()));
  EXPECT_TRUE(whole.has_volume_layout());
  // The label shrinks from 23 to 20 characters. The skip of 23 takes the preceding newline, the 20
  // characters and the "16" of the value, which leaves "00" to be read as 0.
  edit(block, "%% num_exts          : 1600", "%% num_exts       : 1600");
  volhdr_t cut;
  ASSERT_TRUE(cut.parse_block(block.data()));
  // Version and page size are intact, so is_good alone would accept this header; has_volume_layout
  // refuses it for its 0 extents.
  EXPECT_TRUE(cut.is_good());
  EXPECT_EQ(cut.num_exts(), 0u);
  EXPECT_FALSE(cut.has_volume_layout());
  volhdr_t other = volume_header(102400, 1600);
  // 1600 extents need 4 link pages, so the first store-node page has to be 5.
  other.set_spid(6);
  EXPECT_FALSE(other.has_volume_layout());
  other = volume_header(102400, 1600);
  other.set_ext_size(16);
  EXPECT_FALSE(other.has_volume_layout());

  // A block of text with no terminating NUL and no numbers ends cleanly.
  std::vector<char> junk(volhdr_t::block_size, '%');
  // Neither '%' nor NUL is a digit, so both blocks fail at the version number, right after the
  // first prefix is skipped.
  volhdr_t r;
  EXPECT_FALSE(r.parse_block(junk.data()));
  std::vector<char> zeros(volhdr_t::block_size, 0);
  EXPECT_FALSE(r.parse_block(zeros.data()));
}

TEST(ExtentEntry, StoredFormIsBigEndianWithZeroFillers) {
  extlink_t e;
  EXPECT_EQ(e.pspacemap, 0xFFFFFFFFu);
  EXPECT_EQ(e.bucket(7), 15);
  // 0x85 sets bits 0, 2 and 7, which gives the num_set of 3 printed below.
  e.pmap.bits = 0x85;
  e.next = 0x01020304;
  e.prev = 7;
  e.owner = 0x0A0B;
  // Each hex digit equals its own page index, so bucket(i) must return i: for page 3, a shift by
  // 12 bits leaves 3 in the low digit.
  e.pspacemap = 0x76543210;
  uint8_t b[extlink_t::size];
  // A nonzero fill shows that store itself writes the filler bytes 1 to 3 as zero.
  std::memset(b, 0xEE, sizeof b);
  e.store(b);
  const uint8_t expected[extlink_t::size] = {0x85, 0, 0, 0, 1,    2,    3,    4,    0,    0,
                                             0,    7, 0, 0, 0x0A, 0x0B, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(0, std::memcmp(b, expected, sizeof b));
  EXPECT_EQ(extlink_t::load(b), e);
  EXPECT_EQ(e.bucket(0), 0);
  EXPECT_EQ(e.bucket(3), 3);
  EXPECT_EQ(e.bucket(7), 7);
  // The printed numbers are decimal: 0x0A0B is 2571 and 0x01020304 is 16909060.
  EXPECT_EQ(printed(e), " num_set:3 owner:2571 prev:7 next:16909060");
}

TEST(StoreEntry, StoredFormIsBigEndianWithZeroFiller) {
  stnode_t s;
  s.head = 0x11223344;
  s.eff = 80;
  // The two flags lie in different bytes of the 16-bit field, so bytes 6 and 7 are both 1 in the
  // expected form.
  s.flags = smlevel_0::st_regular | smlevel_0::st_empty;
  s.deleting = smlevel_0::t_store_freeing_exts;
  uint8_t b[stnode_t::size];
  std::memset(b, 0xEE, sizeof b);
  s.store(b);
  const uint8_t expected[stnode_t::size] = {0x11, 0x22, 0x33, 0x44, 0, 80, 1, 1, 0, 2, 0, 0};
  EXPECT_EQ(0, std::memcmp(b, expected, sizeof b));
  EXPECT_EQ(stnode_t::load(b), s);
}

TEST(StoreOperationParam, BytesAccessorsAndPrintedForms) {
  store_operation_param flags(7, smlevel_0::t_set_store_flags, smlevel_0::st_regular,
                              smlevel_0::st_tmp);
  // Bytes 4-5 hold the op, 8-9 the new flags and 10-11 the old ones. Different values for new and
  // old reveal a swap of the two halves.
  const uint8_t expected[12] = {0, 0, 0, 7, 0, 3, 0, 0, 0, 1, 0, 2};
  EXPECT_EQ(0, std::memcmp(flags.bytes(), expected, 12));
  EXPECT_EQ(store_operation_param::size(), 12);
  EXPECT_EQ(printed(flags), "snum=7, op=set_store_flags, newFlags=|regular|, oldFlags=|tmp|");
  // The setter must replace bytes 10-11 and leave the new flags in bytes 8-9 alone, which the two
  // checks after it confirm.
  flags.set_old_store_flags(smlevel_0::st_insert_file);
  EXPECT_EQ(flags.old_store_flags(), smlevel_0::st_insert_file);
  EXPECT_EQ(flags.new_store_flags(), smlevel_0::st_regular);

  // The types of the trailing arguments select the constructor: flags with a uint16_t store a fill
  // factor, two deleting values store new and old, and a uint32_t takes all four operand bytes.
  // 0x12345 prints as 74565.
  struct Case {
    store_operation_param p;
    const char* text;
  } cases[] = {
      {store_operation_param(3, smlevel_0::t_delete_store), "snum=3, op=delete_store"},
      {store_operation_param(4, smlevel_0::t_create_store, smlevel_0::st_tmp, uint16_t{80}),
       "snum=4, op=create_store, flags=|tmp|, eff=80"},
      {store_operation_param(5, smlevel_0::t_set_deleting, smlevel_0::t_deleting_store,
                             smlevel_0::t_unknown_deleting),
       "snum=5, op=set_deleting, newValue=deleting_store, oldValue=unknown_deleting"},
      {store_operation_param(6, smlevel_0::t_set_first_ext, uint32_t{0x12345}),
       "snum=6, op=set_first_ext, ext=74565"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.p), c.text);

  store_operation_param del(9, smlevel_0::t_set_deleting, smlevel_0::t_deleting_store,
                            smlevel_0::t_unknown_deleting);
  del.set_old_deleting_value(smlevel_0::t_not_deleting_store);
  EXPECT_EQ(del.old_deleting_value(), smlevel_0::t_not_deleting_store);
  EXPECT_EQ(del.new_deleting_value(), smlevel_0::t_deleting_store);
  // Rebuilds the operation from its raw 12 bytes, the way it is taken from a log record's body,
  // and must reproduce them exactly.
  const store_operation_param copy(del.bytes());
  EXPECT_EQ(0, std::memcmp(copy.bytes(), del.bytes(), 12));
  // The fill factor shares bytes 10-11 with the old flags and old deleting value of other
  // operations, so eff() has meaning for t_create_store.
  EXPECT_EQ(
      store_operation_param(1, smlevel_0::t_create_store, smlevel_0::st_regular, uint16_t{100})
          .eff(),
      100);
  // A first extent fills all four operand bytes.
  EXPECT_EQ(store_operation_param(1, smlevel_0::t_set_first_ext, uint32_t{0xFFFFFFFF}).first_ext(),
            0xFFFFFFFFu);
  // The filler stays zero whatever the operands.
  EXPECT_EQ(del.bytes()[6], 0);
  EXPECT_EQ(del.bytes()[7], 0);
}

}  // namespace
