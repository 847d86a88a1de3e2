// Tests of the Valise: the exact bytes of each item kind, growth, typed
// values, identifiers, rectangles, configuration records, the stop on bad
// own bytes and the checked mode over received bytes.
#include "valise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adt_test_fixture.h"
#include "base/sm_s.h"
#include "config_info.h"
#include "string_array.h"
#include "tarv_rectangle.h"
#include "test_adts.h"
#include "tid_t.h"
#include "tv_oid.h"

namespace {

// Takes size(), the bytes packed so far, and not the capacity, so spare room at the end of the
// buffer never enters a comparison.
std::vector<uint8_t> bytes(const Valise& v) { return {v.data(), v.data() + v.size()}; }

using B = std::vector<uint8_t>;

TEST(Valise, ScalarsAreBigEndianSlots) {
  Valise v;
  v.packAnInt(1);
  // -2 travels as its two's complement 0xFFFFFFFE. The char and the bool after it are shifted into
  // the top byte of their word, so big-endian order puts them first and three zero bytes follow.
  v.packAnInt(-2);
  v.packAChar('A');
  v.packABool(true);
  EXPECT_EQ(bytes(v), (B{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0x41, 0, 0, 0, 1, 0, 0, 0}));

  // The view takes v's pointer and size as they are now and owns nothing, so v has to outlive r,
  // and items packed into v later would not be seen.
  Valise r(v.data(), v.size());
  int32_t a = 0, b = 0;
  char c = 0;
  bool t = false;
  r.unpackAnInt(a);
  r.unpackAnInt(b);
  r.unpackAChar(c);
  r.unpackABool(t);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 'A');
  EXPECT_TRUE(t);
  EXPECT_EQ(r.offset(), 16u);
}

TEST(Valise, DoubleAfterAnIntTakesOffsetsFourToEleven) {
  Valise v;
  v.packAnInt(7);
  // The double lands at offset 4, so it may not be loaded as if aligned to 8. -1.5 has the sign
  // bit, exponent 0x3FF and a fraction starting with binary 1, which gives BF F8 and six zero
  // bytes.
  v.packADouble(-1.5);
  v.packAFloat(2.0f);
  v.packAUInt(0xDEADBEEF);
  EXPECT_EQ(bytes(v),
            (B{0, 0, 0, 7, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
  Valise r(v.data(), v.size());
  int32_t i = 0;
  double d = 0;
  float f = 0;
  uint32_t u = 0;
  r.unpackAnInt(i);
  r.unpackADouble(d);
  r.unpackAFloat(f);
  r.unpackAUInt(u);
  EXPECT_EQ(d, -1.5);
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(u, 0xDEADBEEFu);
}

// The length counts the NUL, which is what keeps an empty string (length 1) apart from a null one
// (length 0). "abc" fills its 4 bytes exactly, while "abcd" needs 5 and is padded to 8.
TEST(Valise, StringsAreBlocksWithTheirNul) {
  struct Case {
    const char* text;
    B want;
  };
  const Case cases[] = {
      {"abc", {0, 0, 0, 4, 'a', 'b', 'c', 0}},
      {"", {0, 0, 0, 1, 0, 0, 0, 0}},
      {nullptr, {0, 0, 0, 0}},
      {"abcd", {0, 0, 0, 5, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    Valise v;
    v.packAString(c.text);
    v.packAnInt(9);  // the next item starts on the next slot
    B want = c.want;
    want.insert(want.end(), {0, 0, 0, 9});
    EXPECT_EQ(bytes(v), want);
    Valise r(v.data(), v.size());
    // Starts non-null so that the null case shows unpackAString storing a null pointer and not
    // just leaving s alone.
    const char* s = "untouched";
    r.unpackAString(s);
    if (c.text == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.text);
      // The 4 skips the length word. As r is itself a view, s points into v's buffer and is valid
      // only as long as that buffer is.
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(s), v.data() + 4);  // not a copy
    }
    int32_t next = 0;
    r.unpackAnInt(next);
    EXPECT_EQ(next, 9);
  }
}

// The block costs 4 bytes of length plus pad4(5) = (5 + 3) & ~3 = 8, so the next item starts at
// offset 12. The length word still says 5, so the reader never counts the pad as data.
TEST(Valise, BlockOfFiveBytesTakesTwelve) {
  Valise v;
  const char five[] = {1, 2, 3, 4, 5};
  v.packAPointer(five, 5);
  v.packAPointer(nullptr, 0);
  EXPECT_EQ(bytes(v), (B{0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
  Valise r(v.data(), v.size());
  const void* p = nullptr;
  uint32_t n = 0;
  r.unpackAPointer(p, n);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(r.offset(), 12u);
  EXPECT_EQ(std::memcmp(p, five, 5), 0);
  // p and n still hold the first block here, so the checks below prove that an empty block
  // overwrites both.
  r.unpackAPointer(p, n);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0u);

  // packBlock writes no length, so a reader has to know the 5 from elsewhere to find the end of
  // the data.
  Valise raw;
  raw.packBlock(five, 5);
  EXPECT_EQ(bytes(raw), (B{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(Valise, GrowthStartsAtSixtyFourAndDoubles) {
  Valise v;
  EXPECT_EQ(v.capacity(), 0u);
  v.packAnInt(1);
  EXPECT_EQ(v.capacity(), 64u);
  std::vector<char> block(61, 'x');
  // 4 bytes are in use and the block needs 4 + pad4(61) = 68 more. The total of 72 exceeds 64,
  // which forces the second growth.
  v.packAPointer(block.data(), 61);
  EXPECT_EQ(v.capacity(), 128u);
  EXPECT_EQ(v.size(), 4u + 4 + 64);

  // Doubling, not one multiple of 64 at a time: packing grows in a
  // logarithmic number of steps.
  Valise many;
  uint32_t grows = 0, last = 0;
  for (int i = 0; i < 100000; ++i) {
    many.packAnInt(i);
    if (many.capacity() != last) ++grows, last = many.capacity();
  }
  // 100000 ints take 400000 bytes. Capacities run 64, 128 and so on; the thirteenth is 262144, too
  // small, and the fourteenth is 524288, so 14 growths are enough.
  EXPECT_LE(grows, 14u);
  EXPECT_GE(many.capacity(), many.size());
  Valise r(many.data(), many.size());
  int32_t x = -1;
  for (int i = 0; i < 100000; ++i) r.unpackAnInt(x);
  EXPECT_EQ(x, 99999);
}

TEST(Valise, PackingIntoAViewCopiesInsteadOfFreeing) {
  const uint8_t outside[4] = {0, 0, 0, 3};
  // A view starts with _used equal to its byte count, so packing appends after the existing bytes.
  // accommodate() tests _mine before it looks at room, so the first pack into a view always goes
  // through grow().
  Valise v(outside, 4);
  v.packAnInt(4);  // must not free or write into `outside`
  EXPECT_EQ(bytes(v), (B{0, 0, 0, 3, 0, 0, 0, 4}));
  EXPECT_EQ(outside[3], 3);
  EXPECT_TRUE(v.mine());
}

TEST(Valise, IdentifiersTravelFieldByField) {
  Valise v;
  TV_Fid f;
  f.disk.node = 1;
  f.disk.disk = 2;
  f.vol = 3;
  // The fillers get non-zero values so that a field skipped or cleared in packing shows up in the
  // byte comparisons below.
  f.filler.u = 0xABCD;
  f.store = 0x01020304;
  TV_Oid o;
  o.file = f;
  o.page = 77;
  o.slot = -3;
  o.filler.u = 0x1234;
  v.packATVOid(o);
  v.packATVFid(f);
  v.packATid(tid_t(5, 6));  // low 5, high 6
  const rid_t rid(lpid_t(vid_t(9), 10, 11), 12);
  v.packARid(rid);
  // Each of the four identifiers has its own length word: 24 + 16 + 12 + 20 = 72 bytes. The
  // pointers below step through these sizes, so a changed block size moves every later one.
  EXPECT_EQ(v.size(), 4u + 20 + 4 + 12 + 4 + 8 + 4 + 16);
  // Each identifier big-endian in its own block, fillers included.
  const uint8_t* oid_block = v.data() + 4;
  // Bytes 6 and 7 are zero: the 0xABCD set in f does not show up in the file part of the object
  // identifier, although the separate file identifier below carries it. The object's own filler
  // 0x1234 does travel, after the slot -3 as FF FD.
  EXPECT_EQ(B(oid_block, oid_block + 20), (B{0, 1, 0, 2, 0, 3, 0, 0, 1, 2, 3, 4, 0, 0, 0, 77,
                                             0xFF, 0xFD, 0x12, 0x34}));
  const uint8_t* fid_block = v.data() + 4 + 20 + 4;
  EXPECT_EQ(B(fid_block, fid_block + 12), (B{0, 1, 0, 2, 0, 3, 0xAB, 0xCD, 1, 2, 3, 4}));
  // The transaction id: high word first.
  const uint8_t* tid_block = v.data() + 4 + 20 + 4 + 12;
  // Unlike the two pointers above, this one stands on the length word, so the comparison covers 12
  // bytes: the length 8 and then the two halves.
  EXPECT_EQ(B(tid_block, tid_block + 12), (B{0, 0, 0, 8, 0, 0, 0, 6, 0, 0, 0, 5}));

  Valise r(v.data(), v.size());
  TV_Oid o2;
  TV_Fid f2;
  tid_t t2;
  rid_t r2;
  r.unpackATVOid(o2);
  r.unpackATVFid(f2);
  r.unpackATid(t2);
  r.unpackARid(r2);
  EXPECT_EQ(o2, o);
  EXPECT_EQ(o2.filler.u, 0x1234);
  EXPECT_EQ(f2, f);
  EXPECT_EQ(f2.filler.u, 0xABCD);
  EXPECT_EQ(t2, tid_t(5, 6));
  EXPECT_EQ(r2, rid);
}

TEST(Valise, RectangleIsItsDimensionAndItsCorners) {
  const TarvRectangle box(1, -2, 30, 40);
  Valise v;
  v.packATarvRectangle(box);
  // The dimension word 2 is followed by a block length of 8 * 2 = 16 and four 4-byte coordinates
  // in constructor order, -2 again in two's complement.
  EXPECT_EQ(bytes(v), (B{0,    0,    0,    2,    0, 0, 0, 16, 0, 0, 0, 1,
                         0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 30, 0, 0, 0, 40}));
  Valise r(v.data(), v.size());
  TarvRectangle back;
  r.unpackATarvRectangle(back);
  EXPECT_EQ(back.dimension(), 2);
  EXPECT_EQ(std::memcmp(back.kval(), box.kval(), 16), 0);

  // A received box of dimension 0: an empty block, no coordinates.
  const uint8_t empty[8] = {};
  Valise e(empty, 8, Valise::Source::received);
  // back still has dimension 2 from the read above, so reading 0 afterwards shows that a valid
  // empty box replaces the old one.
  e.unpackATarvRectangle(back);
  EXPECT_EQ(e.error(), 0);
  EXPECT_EQ(back.dimension(), 0);
}

TEST(Valise, NestedValiseIsAViewOfItsBytes) {
  Valise inner;
  inner.packAnInt(42);
  inner.packAString("in");
  Valise outer;
  outer.packAnInt(1);
  outer.packAValise(inner);
  outer.packAnInt(2);
  Valise r(outer.data(), outer.size());
  int32_t a = 0, b = 0;
  r.unpackAnInt(a);
  Valise w;
  // w starts as an empty owning Valise and turns into a view of bytes inside outer, so outer must
  // outlive it. Its own read position is still 0, which is why reading begins at the first nested
  // item.
  r.unpackAValise(w);
  // r has moved past the whole nested block, so this gets the 2 packed after it however much of w
  // is read.
  r.unpackAnInt(b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(w.size(), inner.size());
  EXPECT_FALSE(w.mine());
  int32_t x = 0;
  const char* s = nullptr;
  w.unpackAnInt(x);
  w.unpackAString(s);
  EXPECT_EQ(x, 42);
  EXPECT_STREQ(s, "in");
}

// ---------------------------------------------------------------- types

class ValiseAdt : public AdtTest {};

TEST_F(ValiseAdt, NullPointerAndNullValue) {
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt}), 0);
  Valise v;
  EXPECT_EQ(v.packAnAdt(nullptr), 0);
  // A null pointer is a single true flag, with no type or value after it.
  EXPECT_EQ(bytes(v), (B{1, 0, 0, 0}));

  Valise n;
  TestIntAdt nullInt;
  nullInt.setNullFlag(true);
  EXPECT_EQ(n.packAnAdt(&nullInt), 0);
  // The slots are: pointer not null, type number 0, parameter text of length 0, value null.
  // Nothing follows the null flag, so 16 bytes are the whole item.
  EXPECT_EQ(bytes(n), (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

  for (Valise* w : {&v, &n}) {
    Valise r(w->data(), w->size());
    baseAdt* out = nullptr;
    EXPECT_EQ(r.unpackAnAdt(out), 0);
    if (w == &v) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(out->isNull());
      // unpackAnAdt hands over a new value, so the caller deletes it. The null-pointer case has
      // nothing to delete.
      delete out;
    }
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST_F(ValiseAdt, ValuesRoundTripWithTheirParameters) {
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt, new TestDecAdt}), 0);
  TestIntAdt i(-7);
  TestDecAdt d;
  StringArray p;
  p << "10"
    << "2";
  ASSERT_EQ(d.setParams(p), 0);
  Valise v;
  ASSERT_EQ(v.packAnAdt(&i), 0);
  // Marks where the second value begins. Adding 8 skips its null-pointer flag and type number and
  // reaches the length of the parameter text.
  const uint32_t dec_at = v.size();
  ASSERT_EQ(v.packAnAdt(&d), 0);
  // The parameter text [2][2]10[1]2 is a block of 13 bytes and 3 of pad.
  const uint8_t* t = v.data() + dec_at + 8;
  // The text is the element count, then each element's length and characters: 3 + 3 + 2 + 3 + 1 =
  // 12 characters, and the NUL makes 13.
  EXPECT_EQ(w_be::load32(t), 13u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 4)), "[2][2]10[1]2");

  Valise r(v.data(), v.size());
  baseAdt* a = nullptr;
  baseAdt* b = nullptr;
  ASSERT_EQ(r.unpackAnAdt(a), 0);
  ASSERT_EQ(r.unpackAnAdt(b), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<TestIntAdt*>(a)->value, -7);
  EXPECT_EQ(static_cast<TestDecAdt*>(b)->precision, 10);
  EXPECT_EQ(static_cast<TestDecAdt*>(b)->scale, 2);
  EXPECT_EQ(r.remaining(), 0u);
  delete a;
  delete b;
}

TEST_F(ValiseAdt, TypeNotRegisteredIsReportedAndGivesNoValue) {
  // No prototype installed for INT: the registry refuses to make one.
  Valise v;
  TestIntAdt i(3);
  // Packing works from the value itself and succeeds without a prototype; the missing registration
  // shows only when the reader has to create a value.
  ASSERT_EQ(v.packAnAdt(&i), 0);
  Valise r(v.data(), v.size(), Valise::Source::received);
  // A non-null start value that is never dereferenced; it lets the check below prove that failure
  // stores null.
  baseAdt* out = reinterpret_cast<baseAdt*>(1);
  EXPECT_EQ(r.unpackAnAdt(out), adtNOT_IMPLEMENTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(internal().find("In call  "), std::string::npos) << internal();
}

// ---------------------------------------------------------------- configuration

config_node_t node(int id, int devs) {
  config_node_t n;
  config_copy_text(n.name, sizeof n.name, "host");
  n.node_id = id;
  config_copy_text(n.ipaddr, sizeof n.ipaddr, "10.0.0.1");
  n.buf_size = 1024;
  // The device count travels in the node record and tells the reader how many device records
  // follow. A caller has to pack exactly that many right after the node, or the reader takes the
  // next record for the wrong kind.
  n.dev_count = devs;
  n.log_size = 2048;
  n.processor_set = 5;  // never shipped
  config_copy_text(n.log_dir, sizeof n.log_dir, "/log");
  config_copy_text(n.bin_dir, sizeof n.bin_dir, "/bin");
  return n;
}

config_dev_t dev(int volid, int offset, bool cat) {
  config_dev_t d;
  d.volid = volid;
  config_copy_text(d.name, sizeof d.name, "/dev/x");
  d.size = 8192;
  d.node_id = 0;
  d.offset = offset;
  d.is_catalog = cat;
  return d;
}

TEST(ValiseConfig, NodeWithDevicesAndNodeWithoutRoundTrip) {
  Valise v;
  // The stream opens with the node count. Devices come directly after their own node and are not
  // gathered at the end.
  v.packAnInt(2);
  v.packNodeInfo(node(0, 2));
  v.packDevInfo(dev(1, 0, true));
  v.packDevInfo(dev(2, 1, false));
  v.packNodeInfo(node(1, 0));
  Valise r(v.data(), v.size(), Valise::Source::received);
  config_info_t c;
  r.unpackConfigInfo(c);
  ASSERT_EQ(r.error(), 0);
  ASSERT_EQ(c.num_nodes, 2);
  EXPECT_STREQ(c.node_info[0].name, "host");
  EXPECT_STREQ(c.node_info[0].ipaddr, "10.0.0.1");
  EXPECT_STREQ(c.node_info[1].bin_dir, "/bin");
  // node() set 5, but the field is not part of the packed record, so the receiver has 0.
  EXPECT_EQ(c.node_info[0].processor_set, 0);
  EXPECT_EQ(c.node_info[1].node_id, 1);
  ASSERT_NE(c.dev_info[0], nullptr);
  EXPECT_EQ(c.dev_info[0][0].volid, 1);
  EXPECT_TRUE(c.dev_info[0][0].is_catalog);
  EXPECT_EQ(c.dev_info[0][1].offset, 1);
  EXPECT_FALSE(c.dev_info[0][1].is_catalog);
  // A node without devices gets a null array, so code walking the devices must go by the count.
  EXPECT_EQ(c.dev_info[1], nullptr);
  EXPECT_EQ(r.remaining(), 0u);
  c.clear();
  EXPECT_EQ(c.num_nodes, 0);
}

TEST(ValiseConfig, TwentyFourNodesAreTheMost) {
  Valise v;
  v.packAnInt(24);
  for (int i = 0; i < 24; ++i) v.packNodeInfo(node(i, 0));
  Valise r(v.data(), v.size(), Valise::Source::received);
  config_info_t c;
  r.unpackConfigInfo(c);
  EXPECT_EQ(r.error(), 0);
  EXPECT_EQ(c.num_nodes, 24);
  EXPECT_EQ(c.node_info[23].node_id, 23);
}

// ---------------------------------------------------------------- bad bytes

TEST(ValiseDeathTest, OwnBadBytesStopTheProcess) {
  // In this style googletest runs the test program again for each death test instead of only
  // forking, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint8_t bool2[4] = {2, 0, 0, 0};
  const uint8_t three[3] = {0, 0, 1};
  EXPECT_DEATH(
      {
        Valise r(bool2, 4);
        bool b;
        r.unpackABool(b);
      },
      "KEL checking failed in \"valise.cpp [0-9]+\"");
  // The message names valise.h here because the short read is caught in get32(), which is inline
  // in the header and passes its own file and line; the bool check above reports valise.cpp.
  EXPECT_DEATH(
      {
        Valise r(three, 3);
        int32_t i;
        r.unpackAnInt(i);
      },
      "KEL checking failed in \"valise.h [0-9]+\"");
  // This stop comes from packing, so it does not depend on own or received bytes: a null pointer
  // is accepted only with length 0.
  EXPECT_DEATH(
      {
        Valise v;
        v.packAPointer(nullptr, 3);
      },
      "KEL checking failed in");
}

// Each case is a received buffer whose first item is bad; the Valise
// refuses it, keeps refusing, and never reads outside the bytes.
TEST(ValiseChecked, BadReceivedItemsAreRefusedAndTheErrorSticks) {
  struct Case {
    const char* what;
    B bytes;
    // A plain function pointer, so the lambdas in the table cannot capture; each one declares what
    // it reads into.
    void (*read)(Valise&);
  };
  const Case cases[] = {
      {"int from 3 bytes",
       {0, 0, 1},
       [](Valise& r) {
         int32_t i;
         r.unpackAnInt(i);
       }},
      {"bool 2",
       {2, 0, 0, 0, 0, 0, 0, 1},
       [](Valise& r) {
         // The second word is a well-formed int 1. The loop's later read must still give 0, so
         // this case separates a lasting refusal from simply running out of bytes.
         bool b;
         r.unpackABool(b);
       }},
      {"block past the end",
       {0, 0, 0, 9, 1, 2, 3, 4},
       [](Valise& r) {
         const void* p = reinterpret_cast<const void*>(1);
         uint32_t n = 7;
         r.unpackAPointer(p, n);
         EXPECT_EQ(p, nullptr);
         EXPECT_EQ(n, 0u);
       }},
      {"block length near 2^32",
       {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
       [](Valise& r) {
         // pad4(0xFFFFFFFF) wraps to 0 in 32 bits, so a bounds test on the padded length alone
         // would accept this block.
         const void* p;
         uint32_t n;
         r.unpackAPointer(p, n);
       }},
      {"string without its NUL",
       {0, 0, 0, 3, 'a', 'b', 'c', 0},
       [](Valise& r) {
         // The zero after "abc" is padding and lies outside the 3 counted bytes, so it does not
         // serve as the string's NUL.
         const char* s = "x";
         r.unpackAString(s);
         EXPECT_EQ(s, nullptr);
       }},
      {"double from 4 bytes",
       {0, 0, 0, 1},
       [](Valise& r) {
         double d;
         r.unpackADouble(d);
       }},
      {"index kind 3",
       {0, 0, 0, 3},
       [](Valise& r) {
         IdxType t;
         r.unpackAnIdxType(t);
       }},
      {"tid of 4 bytes",
       {0, 0, 0, 4, 1, 2, 3, 4},
       [](Valise& r) {
         // Preset so that the check can show a refused identifier leaves the caller's value as it
         // was.
         tid_t t(1, 2);
         r.unpackATid(t);
         EXPECT_EQ(t, tid_t(1, 2));
       }},
      {"rectangle of 5 dimensions",
       [] {
         // The block length agrees with the dimension, 8 * 5 = 40, and all 48 bytes are present.
         // Only the upper limit of 4 dimensions refuses this box.
         B b{0, 0, 0, 5, 0, 0, 0, 40};
         b.resize(48, 0);
         return b;
       }(),
       [](Valise& r) {
         TarvRectangle box;
         r.unpackATarvRectangle(box);
       }},
      {"rectangle whose dimension word is not its block's",
       [] {
         // Dimension 3 calls for 24 coordinate bytes but the block says 16. Those 16 are present,
         // so the disagreement is the only thing wrong.
         B b{0, 0, 0, 3, 0, 0, 0, 16};
         b.resize(24, 0);
         return b;
       }(),
       [](Valise& r) {
         TarvRectangle box(1, 2, 3, 4);
         r.unpackATarvRectangle(box);
         EXPECT_EQ(box.dimension(), 2);
         EXPECT_EQ(box.xhi(), 3);
       }},
      {"rectangle of dimension 2 without its corners",
       {0, 0, 0, 2, 0, 0, 0, 0},
       [](Valise& r) {
         TarvRectangle box(1, 2, 3, 4);
         r.unpackATarvRectangle(box);
         EXPECT_EQ(box.dimension(), 2);
       }},
      {"rectangle of a negative dimension",
       {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0},
       [](Valise& r) {
         TarvRectangle box;
         r.unpackATarvRectangle(box);
       }},
      {"type parameters that do not parse",
       [] {
         Valise v;
         v.packAnInt(AdtInfo::_DecAdt);
         // An attribute type is a type number and a text block, so these two calls can forge one.
         // The text claims 999999999 elements and holds one. The bytes are returned as a copy
         // because v ends with the lambda.
         v.packAString("[999999999][1]x");
         return B(v.data(), v.data() + v.size());
       }(),
       [](Valise& r) {
         AdtInfo::AttrType t;
         r.unpackAnAttrType(t);
         EXPECT_EQ(t.baseType(), AdtInfo::_dummyAdt);
         EXPECT_FALSE(t.isParameterized());
       }},
      {"type parameters that parse in part",
       [] {
         Valise v;
         v.packAnInt(AdtInfo::_DecAdt);
         // The count says 2 but only the element "10" follows; the part that parsed must not
         // survive as a parameter list.
         v.packAString("[2][2]10");
         return B(v.data(), v.data() + v.size());
       }(),
       [](Valise& r) {
         AdtInfo::AttrType t;
         r.unpackAnAttrType(t);
         EXPECT_FALSE(t.isParameterized());
       }},
      {"nested valise past the end",
       {0, 0, 0, 64, 0, 0, 0, 1},
       [](Valise& r) {
         Valise w;
         r.unpackAValise(w);
         EXPECT_EQ(w.size(), 0u);
         // The nested view carries the error as well, so a reader that was handed only w can still
         // find out.
         EXPECT_EQ(w.error(), tarvCORRUPT_ARG_DATA);
       }},
      {"a billion nodes",
       {0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0, 0},
       [](Valise& r) {
         // 0x3B9ACA00 is 1000000000. The count is refused and no node array is left behind.
         config_info_t c;
         r.unpackConfigInfo(c);
         EXPECT_EQ(c.num_nodes, 0);
         EXPECT_EQ(c.node_info, nullptr);
       }},
      {"twenty-five nodes",
       [] {
         Valise v;
         v.packAnInt(25);
         // All 25 records are complete, so the count alone causes the refusal.
         for (int i = 0; i < 25; ++i) v.packNodeInfo(node(i, 0));
         return B(v.data(), v.data() + v.size());
       }(),
       [](Valise& r) {
         config_info_t c;
         r.unpackConfigInfo(c);
         EXPECT_EQ(c.num_nodes, 0);
       }},
      {"more devices than bytes",
       [] {
         Valise v;
         v.packAnInt(1);
         v.packNodeInfo(node(0, 100000));
         return B(v.data(), v.data() + v.size());
       }(),
       [](Valise& r) {
         config_info_t c;
         r.unpackConfigInfo(c);
         // The node record itself was readable, but a failure in its devices empties the whole
         // configuration, so no half-filled one is left.
         EXPECT_EQ(c.num_nodes, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();  // saveError without a manager writes here
    // The view borrows the bytes of the case, which stay alive in the table for the whole loop.
    Valise r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), Valise::Source::received);
    c.read(r);
    EXPECT_EQ(r.error(), tarvCORRUPT_ARG_DATA);
    // Sticky: whatever bytes are left, nothing more is read.
    int32_t after = 123;
    // Starting from 123 shows that a refused read stores 0 and does not leave the old value.
    r.unpackAnInt(after);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(r.error(), tarvCORRUPT_ARG_DATA);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("-1045"), std::string::npos);
  }
}

TEST(ValiseChecked, ConfigurationTextLongerThanItsFieldIsRefused) {
  Valise v;
  v.packAnInt(1);
  // 256 characters need 257 bytes with the NUL, one more than the name field takes.
  const std::string longName(256, 'n');
  v.packAString(longName.c_str());
  Valise r(v.data(), v.size(), Valise::Source::received);
  config_info_t c;
  testing::internal::CaptureStderr();
  r.unpackConfigInfo(c);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error(), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(c.num_nodes, 0);

  // 255 characters fit.
  Valise ok;
  ok.packAnInt(1);
  config_node_t n = node(0, 0);
  ASSERT_TRUE(config_copy_text(n.name, sizeof n.name, std::string(255, 'm').c_str()));
  ok.packNodeInfo(n);
  Valise r2(ok.data(), ok.size(), Valise::Source::received);
  // c is used again after the refusal; unpackConfigInfo empties it first, so nothing from the
  // earlier attempt can mix in.
  r2.unpackConfigInfo(c);
  EXPECT_EQ(r2.error(), 0);
  ASSERT_EQ(c.num_nodes, 1);
  EXPECT_EQ(std::strlen(c.node_info[0].name), 255u);
}

}  // namespace
