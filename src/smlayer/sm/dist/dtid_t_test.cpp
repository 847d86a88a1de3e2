// Tests of the distributed transaction identifier: its global-id form, the
// counter's advance and wrap, and the stored form's checks.
#include "dist/dtid_t.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Dtid, FreshRecordGivesExpectedGlobalId) {
  DTID_T d;
  gtid_t g;
  d.convert_to_gtid(g);
  ASSERT_EQ(g.length(), 34u);
  const uint8_t* b = g.data_at_offset(0);
  const uint8_t head[8] = {0x42, 0x42, 0x42, 0x42, 0x41, 0x41, 0x41, 0x41};
  EXPECT_EQ(std::memcmp(b, head, 8), 0);
  EXPECT_EQ(b[8 + 24], 0x0A);
  EXPECT_EQ(b[8 + 25], 0x00);
  for (uint32_t i = 34; i < 256; ++i) ASSERT_EQ(*g.data_at_offset(i), 0) << i;
}

// Sets TZ to UTC for one test and puts the process's setting back.
class UtcZone {
 public:
  UtcZone() {
    const char* old = getenv("TZ");
    _had = old != nullptr;
    if (_had) _old = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (_had) {
      setenv("TZ", _old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool _had = false;
  std::string _old;
};

TEST(Dtid, DateIsAsctimeForm) {
  UtcZone utc;
  DTID_T d;
  d.update_at(0);
  EXPECT_EQ(std::string(d.date, 26), std::string("Thu Jan  1 00:00:00 1970\n", 26));
  d.update_at(1000000000);  // 2001-09-09 01:46:40 UTC
  EXPECT_EQ(std::string(d.date, 24), "Sun Sep  9 01:46:40 2001");
}

TEST(Dtid, UpdatesInOneSecondDifferOnlyInCounter) {
  DTID_T d;
  d.update_at(5000);
  gtid_t a, b;
  d.convert_to_gtid(a);
  d.update_at(5000);
  d.convert_to_gtid(b);
  for (uint32_t i = 0; i < 34; ++i) {
    if (i >= 4 && i < 8) continue;
    EXPECT_EQ(*a.data_at_offset(i), *b.data_at_offset(i)) << i;
  }
  EXPECT_NE(std::memcmp(a.data_at_offset(4), b.data_at_offset(4), 4), 0);
}

// The wall-clock stamp of each of several records in turn is that of its
// own second, whichever record stamped that second first.
TEST(Dtid, EachUpdateStampsTheCurrentSecond) {
  for (int i = 0; i < 3; ++i) {
    // From the start of a second: no stamp of this second was made before,
    // under another time zone of an earlier test.
    for (const time_t last = time(nullptr); time(nullptr) == last;) usleep(1000);
    DTID_T a, b, expected;
    const time_t before = time(nullptr);
    a.update();
    b.update();
    const uint32_t counted = b.relative;
    b.update();
    expected.update_at(before);
    if (time(nullptr) != before) continue;  // a second went by: try again
    EXPECT_EQ(std::string(a.date, 26), std::string(expected.date, 26));
    EXPECT_EQ(std::string(b.date, 26), std::string(expected.date, 26));
    EXPECT_EQ(b.relative, counted + 1);
    return;
  }
  ADD_FAILURE() << "no three updates fell within one second";
}

TEST(Dtid, CounterWraps) {
  DTID_T d;
  d.relative = 0xFFFFFFFFu;
  d.update_at(0);
  EXPECT_EQ(d.relative, 0u);
}

TEST(Dtid, StoredFormRoundTripsAndRefusesDamage) {
  DTID_T d;
  d.update_at(77);
  uint8_t b[DTID_T::stored_size];
  d.store(b);
  DTID_T e;
  ASSERT_TRUE(e.load(b));
  EXPECT_EQ(e.relative, d.relative);
  EXPECT_EQ(std::memcmp(e.date, d.date, 26), 0);
  uint8_t bad[DTID_T::stored_size];
  std::memcpy(bad, b, sizeof b);
  bad[0] = 0;
  EXPECT_FALSE(e.load(bad));
  std::memcpy(bad, b, sizeof b);
  bad[33] = 'x';
  EXPECT_FALSE(e.load(bad));

  gtid_t g;
  d.convert_to_gtid(g);
  DTID_T f;
  ASSERT_TRUE(f.convert_from_gtid(g));
  EXPECT_EQ(f.relative, d.relative);
  g.set_length(33);
  EXPECT_FALSE(f.convert_from_gtid(g));
}

}  // namespace
