// Tests of logical ids: the lvid_t text form and its reader, serial number
// bits and counter arithmetic, lid_t text and hashes.
#include "lid_t.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "w_testing.h"

namespace {
namespace lid_t_tests {

using w_testing::printed;

// Each octet is one byte of the high word: 0x80 is 128, 0x69 is 105, 0x02 is 2 and 0x07 is 7. The
// low word follows the colon in decimal.
TEST(LvidT, PrintsBytesMostSignificantFirst) {
  EXPECT_EQ(printed(lvid_t(0x80690207, 873)), "128.105.2.7:873");
  EXPECT_EQ(printed(lvid_t::null), "0.0.0.0:0");
}

TEST(LvidT, ReadsWhatItPrinted) {
  lvid_t id(0x80690207, 873);
  lvid_t back;
  std::istringstream in(printed(id));
  in >> back;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(back, id);
}

// A bare number is accepted as the low word alone, with the high word 0. Once dots appear, the
// text needs four octets, a colon and a number. The octet 257 (0x101) is accepted and keeps its
// low eight bits, giving 0x01 in the top byte.
TEST(LvidT, ReaderCases) {
  struct Case {
    const char* text;
    bool ok;
    lvid_t want;
  };
  const Case cases[] = {
      {"873", true, lvid_t(0, 873)},
      {"4294967295", true, lvid_t(0, 0xFFFFFFFF)},
      {"257.0.0.0:1", true, lvid_t(0x01000000, 1)},
      {" 1.2.3.4:5", true, lvid_t(0x01020304, 5)},
      {"1.2:3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3:4", false, {}},
      {"1.2.3.4:", false, {}},
      {"1.2.3.4:x", false, {}},
      {"", false, {}},
      {"a.b.c.d:1", false, {}},
      {"-1", false, {}},
  };
  for (const Case& c : cases) {
    // Starts from a non-null value that no case expects, so a reader that reports success without
    // storing anything is caught. After a failure only the stream state is checked, not what is
    // left in id.
    lvid_t id(7, 7);
    std::istringstream in(c.text);
    in >> id;
    EXPECT_EQ(!in.fail(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id, c.want) << c.text;
    }
  }
}

TEST(LvidT, ReaderKeepsEarlierError) {
  // A failed earlier item must not be turned into success by the next one.
  std::istringstream in("x 1.2.3.4:5");
  // Reading "x" as an integer sets the fail state of the stream, so the id reader is entered with
  // the error already present.
  int n;
  lvid_t id;
  in >> n >> id;
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(id, lvid_t::null);
}

TEST(LvidT, HashAndNullTest) {
  // The hash is the sum of both words modulo 2^32: 0xFFFFFFFF + 2 wraps to 1.
  EXPECT_EQ(hash(lvid_t(0xFFFFFFFF, 2)), 1u);
  EXPECT_EQ(hash(lvid_t(10, 20)), 30u);
  EXPECT_TRUE(lvid_t_is_null(&lvid_t::null));
  lvid_t id(0, 1);
  EXPECT_FALSE(lvid_t_is_null(&id));
}

// The word holds the on-disk flag in bit 0, the counter above it and the remote flag in bit 31.
// Counter 5 on disk gives 5 * 2 + 1 = 11, and the remote form adds 0x80000000. The constructor
// taking one bool sets the on-disk flag alone, so true gives the same word as null.
TEST(SerialT, ConstructionSetsFlagBits) {
  EXPECT_EQ(serial_t(5, false).data().high(), 11u);
  EXPECT_EQ(serial_t(5, true).data().high(), 0x8000000Bu);
  EXPECT_EQ(serial_t(true).data().high(), 1u);
  EXPECT_EQ(serial_t(false).data().high(), 0u);
  EXPECT_EQ(serial_t::null.data().high(), 1u);
  EXPECT_EQ(serial_t().data().high(), 1u);
  EXPECT_EQ(serial_t::max_local.data().high(), 0x7FFFFFFFu);
  EXPECT_EQ(serial_t::max_remote.data().high(), 0xFFFFFFFFu);
  EXPECT_STREQ(serial_t::key_descr, "u4");

  serial_t r(5, true);
  EXPECT_TRUE(r.is_remote());
  EXPECT_FALSE(r.is_local());
  EXPECT_TRUE(r.is_on_disk());
  EXPECT_FALSE(r.is_in_memory());
  EXPECT_TRUE(serial_t(false).is_in_memory());
}

// The null test and equiv() ignore bit 0, while == compares the whole word. Words 10 and 11 both
// carry counter 5, so they are equivalent but not equal; 12 carries counter 6.
TEST(SerialT, IsNullAndEquiv) {
  EXPECT_TRUE(serial_t(serial_t_data{0}).is_null());
  EXPECT_TRUE(serial_t(serial_t_data{1}).is_null());
  EXPECT_FALSE(serial_t(serial_t_data{3}).is_null());
  EXPECT_TRUE(serial_t(serial_t_data{10}).equiv(serial_t(serial_t_data{11})));
  EXPECT_FALSE(serial_t(serial_t_data{10}).equiv(serial_t(serial_t_data{12})));
  EXPECT_FALSE(serial_t(serial_t_data{10}) == serial_t(serial_t_data{11}));
}

TEST(SerialT, IncrementAndOverflow) {
  serial_t s(5, false);
  EXPECT_FALSE(s.increment(3));
  // Counter 5 + 3 = 8, stored as 8 * 2 + 1 = 17 with the on-disk flag kept.
  EXPECT_EQ(s.data().high(), 17u);

  for (bool remote : {false, true}) {
    // 0x3FFFFFFF is the largest counter that fits between the two flag bits. One more must report
    // overflow by returning true and leave the word untouched, or the carry would run into the
    // remote flag.
    serial_t top(0x3FFFFFFF, remote);
    const uint32_t before = top.data().high();
    EXPECT_TRUE(top.increment(1));
    EXPECT_EQ(top.data().high(), before);
  }
  serial_t mem(serial_t_data{0x7FFFFFFE});  // counter 0x3FFFFFFF, in memory
  EXPECT_TRUE(mem.increment(1));
  EXPECT_EQ(mem.data().high(), 0x7FFFFFFEu);

  serial_t r(1, true);
  EXPECT_FALSE(r.increment(1));
  // Counter 2 gives 4, plus the on-disk bit and the remote bit: both flags survive an increment.
  EXPECT_EQ(r.data().high(), 0x80000005u);
}

TEST(SerialT, StaticCounterAddition) {
  // The 99 makes it visible that the overflow word is written on success too, as 0.
  uint32_t u = 5, of = 99;
  EXPECT_FALSE(serial_t::_incr(&u, 7, &of));
  EXPECT_EQ(u, 12u);
  EXPECT_EQ(of, 0u);

  u = 0x3FFFFFFF;
  // Here the bare counter is added to, without flag bits. Unlike increment(), an overflow changes
  // the value: it becomes the sum less 0x3FFFFFFF, here 1, and the overflow word receives the
  // sum's bits from bit 30 up, here 1.
  EXPECT_TRUE(serial_t::_incr(&u, 1, &of));
  EXPECT_EQ(of, 1u);
  EXPECT_EQ(u, 0x40000000u - 0x3FFFFFFFu);

  u = 0xFFFFFFF0;
  EXPECT_TRUE(serial_t::_incr(&u, 1, &of));
  // The sum 0xFFFFFFF1 has bits 30 and 31 set, hence 3.
  EXPECT_EQ(of, 3u);
  EXPECT_EQ(u, 0xFFFFFFF1u - 0x3FFFFFFFu);
}

TEST(SerialT, ComparisonsWithDataBothWays) {
  // The second word has the remote bit and counter 0. As the remote bit is the top one, it
  // compares greater than a local word even though its counter is smaller.
  serial_t a(serial_t_data{3}), b(serial_t_data{0x80000001});
  serial_t_data d{3};
  EXPECT_TRUE(a < b);  // whole words, unsigned
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= b && b >= a);
  EXPECT_TRUE(a == d);
  EXPECT_TRUE(d == a);
  EXPECT_FALSE(b == d);
  EXPECT_TRUE(d != b);
  EXPECT_TRUE(d < b);
  EXPECT_TRUE(b >= d);
  EXPECT_EQ(hash(b), 0x80000001u);
}

// The text is the whole word in decimal, flags included, and not the counter: counter 4 on disk
// prints as 4 * 2 + 1 = 9.
TEST(SerialT, TextForm) {
  EXPECT_EQ(printed(serial_t(4, false)), "9");
  EXPECT_EQ(printed(serial_t_data{0x8000000B}), "2147483659");
  serial_t s;
  std::istringstream in("9");
  in >> s;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(s, serial_t(4, false));
  serial_t_data d{0};
  // This is 2^32, one more than a 32-bit word can hold, so the read has to fail.
  std::istringstream big("4294967296");
  big >> d;
  EXPECT_TRUE(big.fail());
}

TEST(LidT, ConstructorsNullAndHash) {
  lid_t l(0x80690207, 873, 4, false);
  EXPECT_EQ(l.lvid, lvid_t(0x80690207, 873));
  EXPECT_EQ(l.serial, serial_t(4, false));
  EXPECT_EQ(lid_t(), lid_t::null);
  EXPECT_EQ(lid_t::null.serial.data().high(), 1u);
  EXPECT_STREQ(lid_t::key_descr, "u4u4u4");
  EXPECT_NE(l, lid_t(0x80690207, 873, 5, false));
  EXPECT_NE(l, lid_t(0x80690207, 874, 4, false));

  EXPECT_TRUE(lrid_t_is_null(&lid_t::null));
  // Both volume words are 0 here, but a non-null serial is enough to make the id non-null.
  lrid_t r(0, 0, 1, false);
  EXPECT_FALSE(lrid_t_is_null(&r));
}

// The logical-id cache masks the hash to 2^k buckets: consecutive serials
// of one volume must fill them about as random keys would, whatever the
// volume id, including ids whose two words add up to a multiple of a large
// power of two.
TEST(LidT, HashSpreadsConsecutiveSerialsOverMaskedBuckets) {
  // The words of the second and third ids add up to 0 modulo 2^32, those of the fourth to
  // 0x00100000. All three sums are 0 in the 15 bits the mask keeps.
  const lvid_t volumes[] = {
      lvid_t(2, 3), lvid_t(0x80000000, 0x80000000), lvid_t(0x0A000001, 0xF5FFFFFF),
      lvid_t(0x7F000001, 0x00100000 - 0x7F000001), lvid_t(0xC0A80001, 0x65F3A000)};
  constexpr uint32_t buckets = 32768;  // the cache's table for 10000 entries
  for (const lvid_t& v : volumes) {
    for (bool remote : {false, true}) {
      std::vector<bool> used(buckets);
      uint32_t n_used = 0;
      for (uint32_t c = 0; c < 10000; ++c) {
        // Masking equals taking the remainder only because the bucket count is a power of two
        // (2^15).
        const uint32_t b = hash(lid_t(v, serial_t(100 + c, remote))) & (buckets - 1);
        if (!used[b]) ++n_used;
        used[b] = true;
      }
      // Random placement fills about 8700 buckets.
      EXPECT_GT(n_used, 8300u) << v << (remote ? " remote" : " local");
    }
  }
  EXPECT_EQ(hash(lid_t(2, 3, 4, false)), hash(lid_t(2, 3, 4, false)));
  // Exchanging the two volume words must change the hash, which it would not if they entered only
  // through their sum.
  EXPECT_NE(hash(lid_t(2, 3, 4, false)), hash(lid_t(3, 2, 4, false)));
}

TEST(LidT, TextForm) {
  lid_t l(0x80690207, 873, 4, false);
  EXPECT_EQ(printed(l), "128.105.2.7:873.9");
  lid_t back;
  std::istringstream in("128.105.2.7:873.9");
  in >> back;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(back, l);
}

TEST(LidT, MissingDotFailsAndLeavesSerialNull) {
  for (const char* t : {"128.105.2.7:873", "128.105.2.7:873:9", "128.105.2.7:873 x"}) {
    // Starts with a non-null serial, so the check below proves that a failed read resets it rather
    // than leaving it alone.
    lid_t l(1, 2, 3, false);
    std::istringstream in(t);
    in >> l;
    EXPECT_TRUE(in.fail()) << t;
    EXPECT_EQ(l.serial, serial_t::null) << t;
  }
}

}  // namespace lid_t_tests
}  // namespace
