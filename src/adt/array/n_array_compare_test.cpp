// Array equality (local, chunked, across forms and types), the predicates
// arrays do not have, the hash key's bytes, the display string at exact
// buffer sizes for each element type, and the debugging print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adt_key.h"
#include "array_fixture.h"
#include "integer_adt.h"
#include "one_d_array_adt.h"

namespace {

class Compare : public ArrayTest {
 protected:
  // A chunked 600 x 500 int array holding f(i).
  void chunked(Int4ArrayAdt& v, int change = -1) {
    v.setAccessPtr(&access);
    const uint32_t dims[] = {600, 500}, corner[] = {0, 0};
    ASSERT_EQ(v.createArray(2, dims, stores), 0);
    std::vector<int> e(600 * 500);
    for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<int>(i * 31);
    if (change >= 0) e[change] += 1;
    ASSERT_EQ(v.writeHyperslab(corner, dims, e.data(), nullptr), 0);
  }
  static std::string display(baseAdt& v, int size, int* rc = nullptr) {
    std::vector<char> buf(size + 1, '#');
    const int r = v.memToPGStr(buf.data(), size, false);
    if (rc != nullptr) *rc = r;
    if (r != 0) return "";
    EXPECT_EQ(buf[size], '#') << "written past the buffer";
    return buf.data();
  }
};

TEST_F(Compare, EqualityOfLocalArrays) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"<3>;<1, 2, 3>", "<3>;<1, 2, 3>", true},
      {"<3>;<1, 2, 3>", "<3>;<1, 2, 4>", false},
      {"<3>;<1, 2, 3>", "<4>;<1, 2, 3, 0>", false},
      {"<3>;<1, 2, 3>", "<1, 3>;<1, 2, 3>", false},
      {"<2, 2>;<1, 2, 3, 4>", "<2, 2>;<1, 2, 3, 4>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    Int4ArrayAdt a, b;
    ASSERT_EQ(readText(a, c.a), 0);
    ASSERT_EQ(readText(b, c.b), 0);
    em.Reset();
    EXPECT_EQ(a.equal(b), c.equal);
    EXPECT_EQ(b.equal(a), c.equal);
    EXPECT_EQ(a.notEqual(b), !c.equal);
    EXPECT_EQ(em.GetInternalErrorCode(), 0);
  }
  // Two empty arrays of one shape; a value and itself.
  Int4OneDArray e1, e2;
  ASSERT_EQ(readText(e1, "0;<>"), 0);
  ASSERT_EQ(readText(e2, "0;<>"), 0);
  EXPECT_TRUE(e1.equal(e2));
  EXPECT_TRUE(e1.equal(e1));
  // Another type, or a value that is not an array, is unequal.
  Int4ArrayAdt threeInts;
  UInt1ArrayAdt threeBytes;
  ASSERT_EQ(readText(threeInts, "<3>;<1, 2, 3>"), 0);
  ASSERT_EQ(readText(threeBytes, "<3>;<a, b, c>"), 0);
  EXPECT_FALSE(threeInts.equal(threeBytes));
  Int4Adt one(1);
  EXPECT_FALSE(threeInts.equal(one));
  Int4OneDArray oneD;
  ASSERT_EQ(readText(oneD, "3;<1, 2, 3>"), 0);
  EXPECT_FALSE(threeInts.equal(oneD));
}

TEST_F(Compare, EqualityOfChunkedArrays) {
  Int4ArrayAdt a, b, c, d;
  chunked(a);
  chunked(b);
  chunked(c, 600 * 500 - 1);  // the last element, in the last chunk
  chunked(d, 0);
  ASSERT_GT(a.numChunks(), 4u);
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.equal(c));
  EXPECT_FALSE(c.equal(a));
  EXPECT_FALSE(a.equal(d));
  EXPECT_TRUE(a.equal(a));
  // Read back from their records, with caches of one chunk.
  ASSERT_EQ(a.memToDb(), 0);
  ASSERT_EQ(c.memToDb(), 0);
  Int4ArrayAdt a2, c2;
  a2.setAccessPtr(&access);
  c2.setAccessPtr(&access);
  ASSERT_EQ(load(a2, Bytes(a.data(), a.data() + a.size())), 0);
  ASSERT_EQ(load(c2, Bytes(c.data(), c.data() + c.size())), 0);
  EXPECT_TRUE(a2.equal(b));
  EXPECT_FALSE(c2.equal(a2));
  // A local and a chunked array of one shape are unequal: another form.
  Int4ArrayAdt local;
  ASSERT_EQ(readText(local, "<2, 2>;<1, 2, 3, 4>"), 0);
  Int4ArrayAdt big;
  big.setAccessPtr(&access);
  ASSERT_EQ(load(big, chunkedRecord<int>({2, 2})), 0);
  EXPECT_FALSE(local.equal(big));
  EXPECT_FALSE(big.equal(local));
  // A chunk that cannot be read answers unequal, its error recorded.
  Int4ArrayAdt broken;
  broken.setAccessPtr(&access);
  ASSERT_EQ(load(broken, Bytes(a.data(), a.data() + a.size())), 0);
  access.failAt(MemAccess::kGet);
  em.Reset();
  EXPECT_FALSE(broken.equal(a2));
  EXPECT_EQ(em.GetInternalErrorCode(), adtSM_ERROR);
}

TEST_F(Compare, ArraysHaveNoOrderAndNoOverlap) {
  Int4ArrayAdt a, b;
  ASSERT_EQ(readText(a, "<2>;<1, 2>"), 0);
  ASSERT_EQ(readText(b, "<2>;<1, 2>"), 0);
  for (const baseAdt* o : {static_cast<const baseAdt*>(&a), static_cast<const baseAdt*>(&b)}) {
    EXPECT_FALSE(a.lessThan(*o));
    EXPECT_FALSE(a.lessOrEqual(*o));
    EXPECT_FALSE(a.greaterThan(*o));
    EXPECT_FALSE(a.greaterOrEqual(*o));
    EXPECT_FALSE(a.overlap(*o));
    EXPECT_TRUE(a.notoverlap(*o));
  }
}

std::vector<unsigned char> bytesOf(const AdtKey& k) {
  const auto* b = reinterpret_cast<const unsigned char*>(k.getValue());
  return std::vector<unsigned char>(b, b + k.getLen());
}

TEST_F(Compare, TheHashKeyIsTheShapeAndAFixedDouble) {
  Int4ArrayAdt a, b, c;
  ASSERT_EQ(readText(a, "<3>;<1, 2, 3>"), 0);
  ASSERT_EQ(readText(b, "<3>;<1, 2, 3>"), 0);
  ASSERT_EQ(readText(c, "<1, 3>;<1, 2, 3>"), 0);
  AdtKey ka, kb, kc;
  ASSERT_EQ(a.hashKey(ka), 0);
  ASSERT_EQ(b.hashKey(kb), 0);
  ASSERT_EQ(c.hashKey(kc), 0);
  EXPECT_EQ(ka.getType(), AdtKey::_ArrayKey);
  ASSERT_EQ(ka.getLen(), 16);
  const unsigned char want[16] = {0, 0, 0, 1, 0, 0, 0, 3, 0x40, 0x49, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(ka), std::vector<unsigned char>(want, want + 16));
  ASSERT_EQ(kb.getLen(), 16);
  EXPECT_EQ(std::memcmp(ka.getValue(), kb.getValue(), 16), 0);
  ASSERT_EQ(kc.getLen(), 20);
  const unsigned char want2[20] = {0, 0, 0,    2,    0, 0, 0, 1, 0, 0,
                                   0, 3, 0x40, 0x49, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(kc), std::vector<unsigned char>(want2, want2 + 20));
  // A key used again frees what it held.
  ASSERT_EQ(c.hashKey(ka), 0);
  EXPECT_EQ(ka.getLen(), 20);
  EXPECT_TRUE(ka.ownsValue());
}

TEST_F(Compare, DisplayStringsOfEachType) {
  Int4ArrayAdt ints;
  ASSERT_EQ(readText(ints, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  EXPECT_EQ(display(ints, 200), "(Rank: 2, D1: 2, D2: 3  Values: 1, 2, 3, 4, 5, 6,)");
  char tv[200];
  ASSERT_EQ(ints.memToTVStr(tv, sizeof tv, nullptr, false), 0);
  EXPECT_STREQ(tv, "(Rank: 2, D1: 2, D2: 3  Values: 1, 2, 3, 4, 5, 6,)");
  Int4ArrayAdt chunked;
  chunked.setAccessPtr(&access);
  ASSERT_EQ(load(chunked, chunkedRecord<int>({2, 3})), 0);
  EXPECT_EQ(display(chunked, 200), "(Rank: 2, D1: 2, D2: 3  Values:)");
  UInt1ArrayAdt bytes;
  ASSERT_EQ(readText(bytes, std::string("<2>;<\xff, \x01>")), 0);
  EXPECT_EQ(display(bytes, 200), "(Rank: 1, D1: 2  Values: 255, 1,)");
  const char c[] = {0x41, static_cast<char>(0xFF)};
  CharOneDArray chars(2, c);
  EXPECT_EQ(display(chars, 200), "(Rank: 1, D1: 2  Values: 65, -1,)");
  UInt2ArrayAdt shorts;
  const uint32_t two = 2, zero = 0;
  ASSERT_EQ(shorts.createArray(1, &two, stores), 0);
  unsigned short s[] = {65535, 7};
  ASSERT_EQ(shorts.writeHyperslab(&zero, &two, s, nullptr), 0);
  EXPECT_EQ(display(shorts, 200), "(Rank: 1, D1: 2  Values: 65535, 7,)");
  // An array in external form shows no elements.
  Int4ArrayAdt ext;
  ASSERT_EQ(readText(ext, "<1000, 1000>;\"x.dat\""), 0);
  EXPECT_EQ(display(ext, 200), "(Rank: 2, D1: 1000, D2: 1000  Values:)");
}

TEST_F(Compare, DisplayStringsAtExactBufferSizes) {
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<5>;<10, 20, 30, 40, 50>"), 0);
  // The header "(Rank: 1, " (10 bytes) with ")" and the NUL needs 12; the
  // dimension piece "D1: 5  Values:" (14) 3 more than itself, and so do the
  // elements (" 10,": 4) and the first of them besides the dimension
  // piece's 17.
  struct {
    int size;
    int rc;
    std::string out;
  } cases[] = {
      {0, adtPGSTR_BUF_OVERFLOW, ""},
      {11, adtPGSTR_BUF_OVERFLOW, ""},
      {12, 0, "(Rank: 1, )"},
      {26, 0, "(Rank: 1, )"},
      {27, 0, "(Rank: 1, D1: 5  Values:)"},
      {40, 0, "(Rank: 1, D1: 5  Values:)"},
      {41, 0, "(Rank: 1, D1: 5  Values: 10, 20, 30,)"},
      {46, 0, "(Rank: 1, D1: 5  Values: 10, 20, 30, 40,)"},
      {47, 0, "(Rank: 1, D1: 5  Values: 10, 20, 30, 40, 50,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    int rc = -1;
    EXPECT_EQ(display(v, c.size, &rc), c.out);
    EXPECT_EQ(rc, c.rc);
  }
  em.Reset();
  char small[8];
  EXPECT_EQ(v.memToTVStr(small, sizeof small, nullptr, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_NE(internal().find("-8014"), std::string::npos);
  // A truncated dimension list is never followed by elements.
  Int4ArrayAdt two;
  ASSERT_EQ(readText(two, "<1, 2>;<7, 8>"), 0);
  EXPECT_EQ(display(two, 20), "(Rank: 2, D1: 1, )");
}

// Reaches the protected rank to make a value of rank 0.
class RankProbe : public Int4ArrayAdt {
 public:
  void setRank(uint32_t r) { arrRank = r; }
};

TEST_F(Compare, ARankZeroValueShowsItsHeader) {
  RankProbe p;
  p.setRank(0);
  EXPECT_EQ(display(p, 100), "(Rank: 0, )");
}

TEST_F(Compare, ThePrintOfEachForm) {
  Int4ArrayAdt chunked;
  chunked.setAccessPtr(&access);
  ASSERT_EQ(load(chunked, chunkedRecord<int>({2, 3})), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(chunked.print("A"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A\nRank:  2\nD0  2\nD1  3\nData is remote\n");
  Int4OneDArray empty;
  ASSERT_EQ(readText(empty, "0;<>"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(empty.print("E"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EEmpty Array\n");
  Int4ArrayAdt local;
  ASSERT_EQ(readText(local, "<2>;<5, 6>"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(local.print("L"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("PRINTING CHUNK: L"), std::string::npos) << out;
  EXPECT_NE(out.find("5"), std::string::npos) << out;
}

}  // namespace
