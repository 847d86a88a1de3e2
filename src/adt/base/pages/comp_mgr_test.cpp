// Tests of the compression wrapper: a round trip, buffers too small either
// way, bytes that are not a zlib stream or are cut short, and data written at
// any zlib level read back.
#include "comp_mgr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"

namespace {

using Compression = AdtTest;

// Drives the wrapper with generated text and zeros and checks three things together: the returned
// code, the length left in the in-out argument, and the error recorded in em. The text repeats
// enough to compress but carries changing numbers, so it does not shrink to almost nothing as
// zeros do. Lengths are set to the buffer's capacity before each call, because a successful call
// replaces them.
std::string text(size_t n) {
  std::string s;
  while (s.size() < n) s += "row " + std::to_string(s.size() % 977) + " of a large value; ";
  s.resize(n);
  return s;
}

TEST_F(Compression, TenThousandZerosRoundTrip) {
  comp_mgr_t c(3);
  const std::vector<char> zeros(10000, 0);
  // back starts as 'x', so the final comparison with zeros can pass only if decompression wrote
  // all 10000 bytes.
  std::vector<char> packed(10000), back(10000, 'x');
  unsigned long plen = packed.size();
  ASSERT_EQ(c.compr(zeros.data(), zeros.size(), packed.data(), plen), 0);
  EXPECT_LT(plen, 100u);
  unsigned long blen = back.size();
  ASSERT_EQ(c.uncompr(packed.data(), plen, back.data(), blen), 0);
  EXPECT_EQ(blen, 10000u);
  EXPECT_EQ(back, zeros);
  EXPECT_EQ(internal(), "");
}

TEST_F(Compression, ABufferTooSmallIsAnErrorAndKeepsTheCapacity) {
  comp_mgr_t c(3);
  const std::string s = text(5000);
  char small[64];
  unsigned long len = sizeof small;
  EXPECT_EQ(c.compr(s.data(), s.size(), small, len), adtCOMPR_BUF_OVERFLOW);
  EXPECT_EQ(len, sizeof small);
  EXPECT_EQ(em.GetInternalErrorCode(), adtCOMPR_BUF_OVERFLOW);

  std::vector<char> packed(compressBound(s.size()));
  unsigned long plen = packed.size();
  ASSERT_EQ(c.compr(s.data(), s.size(), packed.data(), plen), 0);
  // One byte less than the 5000 the stream expands to, the tightest case that must be refused.
  std::vector<char> out(4999);
  unsigned long olen = out.size();
  EXPECT_EQ(c.uncompr(packed.data(), plen, out.data(), olen), adtCOMPR_BUF_OVERFLOW);
  EXPECT_EQ(olen, 4999u);
}

TEST_F(Compression, BytesThatAreNoWholeStreamAreAnError) {
  comp_mgr_t c(3);
  const std::string s = text(3000);
  std::vector<char> packed(compressBound(s.size()));
  unsigned long plen = packed.size();
  ASSERT_EQ(c.compr(s.data(), s.size(), packed.data(), plen), 0);
  std::string flipped(packed.data(), plen);
  // The exclusive or with a non-zero value is certain to change the byte. Should the damaged data
  // still decode, the Adler-32 checksum that ends a zlib stream is there to expose it.
  flipped[plen / 2] = static_cast<char>(flipped[plen / 2] ^ 0x55);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "this is not a zlib stream at all"},
      {"empty", ""},
      {"cut short", std::string(packed.data(), plen / 2)},
      {"one byte flipped", flipped},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the error of the case before, so the recorded code compared below belongs to this
    // case.
    em.Reset();
    // 8000 bytes leave ample room for the 3000 of the source text, so the intact stream would have
    // fitted.
    std::vector<char> out(8000);
    unsigned long olen = out.size();
    const int rc = c.uncompr(k.bytes.data(), k.bytes.size(), out.data(), olen);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(em.GetInternalErrorCode(), rc);
    EXPECT_EQ(olen, 8000u);
  }
  em.Reset();
  std::vector<char> out(8000);
  unsigned long olen = out.size();
  EXPECT_EQ(c.uncompr("garbage!", 8, out.data(), olen), adtCORRUPT_ADT_DATA);
  EXPECT_NE(internal().find("decompressing a record: not a whole zlib stream"), std::string::npos)
      << internal();
}

TEST_F(Compression, DataOfAnyLevelReadsBack) {
  const std::string s = text(20000);
  for (int level : {-1, 0, 1, 3, 9}) {
    SCOPED_TRACE(level);
    comp_mgr_t c(level);
    std::vector<char> packed(compressBound(s.size()));
    unsigned long plen = packed.size();
    ASSERT_EQ(c.compr(s.data(), s.size(), packed.data(), plen), 0);
    if (level == 0) {
      EXPECT_GT(plen, s.size());  // stored, not squeezed: the level is applied
    }
    // The reader's level differs from all the writing levels: decompression takes no level, so a
    // reader need not know how the data was written.
    comp_mgr_t reader(7);
    std::string back(s.size(), '\0');
    unsigned long blen = back.size();
    ASSERT_EQ(reader.uncompr(packed.data(), plen, back.data(), blen), 0);
    EXPECT_EQ(blen, s.size());
    EXPECT_EQ(back, s);
  }
  // 12 lies outside zlib's -1 to 9, so compress2 reports a stream error, which refused maps
  // through its default branch.
  comp_mgr_t bad(12);
  std::vector<char> packed(compressBound(s.size()));
  unsigned long plen = packed.size();
  EXPECT_EQ(bad.compr(s.data(), s.size(), packed.data(), plen), adtINVALID_CALL);
  EXPECT_EQ(plen, packed.size());
}

}  // namespace
