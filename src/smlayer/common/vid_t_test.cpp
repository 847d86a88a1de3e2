// Tests of volume numbers and store ids: number ranges, text forms both
// ways, and the bucket hash.
#include "vid_t.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(VidT, AliasBitAndWrapping) {
  vid_t v;
  EXPECT_EQ(v, vid_t::null);
  v.init_local();
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(v.is_alias());
  v = vid_t(0x7FFF);
  // Adding 1 to 0x7FFF would give 0x8000, an alias number, so the count returns to 1 and skips 0.
  v.incr_local();
  EXPECT_EQ(v, 1);
  v.init_alias();
  EXPECT_EQ(v, 0x8000);
  EXPECT_TRUE(v.is_alias());
  EXPECT_TRUE(v.is_remote());
  v = vid_t(0xFFFF);
  // In 16 bits 0xFFFF + 1 would be 0, the null number.
  v.incr_alias();
  EXPECT_EQ(v, 0x8000);
  v = vid_t(5);
  v.incr_local();
  EXPECT_EQ(static_cast<uint16_t>(v), 6);
  EXPECT_NE(vid_t(6), vid_t(7));
}

TEST(VidT, TextForm) {
  std::ostringstream os;
  os << vid_t(3) << ' ' << vid_t(65535);
  EXPECT_EQ(os.str(), "3 65535");

  vid_t v;
  std::istringstream in("  42");
  in >> v;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(v, 42);
}

TEST(VidT, ReaderRefusesOutOfRangeAndSigns) {
  for (const char* text : {"65536", "-1", "x", ""}) {
    // Starting from 9 shows that a failed read leaves the variable as it was; 65536 is one past
    // the 16-bit range.
    vid_t v(9);
    std::istringstream in(text);
    in >> v;
    EXPECT_TRUE(in.fail()) << text;
    EXPECT_EQ(v, 9) << text;
  }
}

TEST(StidT, PrintsAndReadsBack) {
  std::ostringstream os;
  os << stid_t(3, 12);
  EXPECT_EQ(os.str(), "s(3.12)");

  stid_t s;
  std::istringstream in("s(3.12)");
  in >> s;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(s, stid_t(3, 12));
  EXPECT_EQ(s.vol, 3);
  EXPECT_EQ(s.store, 12u);

  // White space is skipped before each item, and 4294967295 is the largest 32-bit store number.
  std::istringstream spaced(" s ( 7 . 4294967295 ) ");
  spaced >> s;
  EXPECT_FALSE(spaced.fail());
  EXPECT_EQ(s, stid_t(7, 0xFFFFFFFFu));
}

TEST(StidT, MalformedTextFails) {
  for (const char* text :
       {"t(3.12)", "s[3.12)", "s(3,12)", "s(3.12]", "s(3.12", "s(70000.1)", "s(3.-1)", "s(.12)"}) {
    // The reader assigns its target only after all parts have been checked, so even text that
    // fails at the last bracket leaves s(1.1) in place.
    stid_t s(1, 1);
    std::istringstream in(text);
    in >> s;
    EXPECT_TRUE(in.fail()) << text;
    EXPECT_EQ(s, stid_t(1, 1)) << text;
  }
}

TEST(StidT, ComparesVolumeAndStoreAndIsNullByDefault) {
  EXPECT_EQ(stid_t(), stid_t::null);
  EXPECT_EQ(stid_t::null.vol, 0);
  EXPECT_EQ(stid_t::null.store, 0u);
  EXPECT_NE(stid_t(1, 2), stid_t(2, 2));
  EXPECT_NE(stid_t(1, 2), stid_t(1, 3));
  EXPECT_EQ(stid_t(1, 2).filler, 0);
}

TEST(StidT, HashXorsStoreWithShiftedVolume) {
  EXPECT_EQ(hash(stid_t(3, 12)), (3u << 16) ^ 12u);
  // The volume moves to 0xFFFF0000, so it changes the upper half of the store number and leaves
  // 0x5678 as it is.
  EXPECT_EQ(hash(stid_t(0xFFFF, 0x12345678)), 0x12345678u ^ 0xFFFF0000u);
}

}  // namespace
