// Tests of chunk record I/O through the in-memory access object: the
// big-endian record bytes, the compression threshold, the work buffer's
// sizes, refusals of records that are not the chunk's (too long, too short,
// a broken zlib stream), moved records and the dirty flag on failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "adt_test_fixture.h"
#include "chunk.h"
#include "mem_access.h"
#include "w_endian.h"

namespace {

class ChunkRecord : public AdtTest {
 protected:
  void TearDown() override {
    delete[] buf;
    AdtTest::TearDown();
  }
  template <typename T>
  static void shape(NChunk<T>& c, uint32_t n0, uint32_t n1 = 0) {
    const uint32_t corner[] = {0, 0}, dims[] = {n0, n1};
    ASSERT_EQ(c.init(n1 == 0 ? 1 : 2, corner, dims), 0);
  }
  static std::vector<char> inflate(const std::vector<char>& z, size_t n) {
    std::vector<char> out(n + 16);
    uLongf l = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &l,
                         reinterpret_cast<const Bytef*>(z.data()), z.size()),
              Z_OK);
    out.resize(l);
    return out;
  }

  MemAccess access;
  TV_Fid fid = MemAccess::file(7);
  char* buf = nullptr;
  unsigned int len = 0;
};

TEST_F(ChunkRecord, ZerosAreStoredCompressedAndReadBackClean) {
  NChunk<int> c;
  shape(c, 32000);
  c.setVal(std::vector<uint32_t>{0}.data(), 0);  // dirty
  TV_Oid oid;
  bool compressed = false;
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(c.dirty(), 0);
  EXPECT_EQ(len, 153600u);
  EXPECT_LT(access.find(oid)->bytes.size(), 128000u * 2 / 3);
  NChunk<int> d;
  shape(d, 32000);
  d.fill(-1);
  d.setVal(std::vector<uint32_t>{5}.data(), 9);
  ASSERT_EQ(d.fetch(oid, &access, true, buf, len), 0);
  EXPECT_EQ(d.dirty(), 0);
  for (uint32_t i = 0; i < 32000; ++i) ASSERT_EQ(d.locData()[i], 0) << i;
}

TEST_F(ChunkRecord, RecordsHoldBigEndianElementsRawOrCompressed) {
  NChunk<int> c;
  shape(c, 2, 3);
  for (int i = 0; i < 6; ++i) c.locData()[i] = 0x01020300 + i;
  c.locData()[5] = -2;
  TV_Oid oid;
  bool compressed = true;
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  EXPECT_FALSE(compressed);  // 24 bytes do not compress
  const std::vector<char>& b = access.find(oid)->bytes;
  ASSERT_EQ(b.size(), 24u);
  EXPECT_EQ(w_be::load32(b.data() + 4), 0x01020301u);
  EXPECT_EQ(w_be::load32(b.data() + 20), 0xFFFFFFFEu);
  EXPECT_EQ(c.locData()[1], 0x01020301);  // the buffer is the machine's again

  // A compressible chunk: the record is the zlib form of the same bytes.
  NChunk<unsigned short> u;
  shape(u, 1000);
  for (uint32_t i = 0; i < 1000; ++i) u.locData()[i] = static_cast<unsigned short>(0xAB00 + i % 4);
  ASSERT_EQ(u.create(oid, fid, &access, compressed, buf, len), 0);
  ASSERT_TRUE(compressed);
  const std::vector<char> raw = inflate(access.find(oid)->bytes, 2000);
  ASSERT_EQ(raw.size(), 2000u);
  EXPECT_EQ(w_be::load16(raw.data() + 2 * 7), 0xAB03);
}

// 128000 bytes whose zlib form is exactly target bytes long: a random
// prefix of k bytes, zeros, and a last byte t, searched near the k where the
// length reaches target.
std::vector<unsigned char> compressingTo(unsigned long target) {
  std::mt19937 g(53);
  std::vector<unsigned char> rnd(128000);
  for (auto& b : rnd) b = static_cast<unsigned char>(g());
  std::vector<unsigned char> d(128000), out(140000);
  auto length = [&](uint32_t k, unsigned char t) {
    std::fill(d.begin(), d.end(), 0);
    std::copy(rnd.begin(), rnd.begin() + k, d.begin());
    d.back() = t;
    uLongf l = out.size();
    compress2(out.data(), &l, d.data(), d.size(), Z_DEFAULT_COMPRESSION);
    return l;
  };
  uint32_t lo = 0, hi = 127999;
  while (lo < hi) {
    const uint32_t m = (lo + hi) / 2;
    if (length(m, 0) < target)
      lo = m + 1;
    else
      hi = m;
  }
  for (uint32_t k = lo - 4; k <= lo + 4; ++k)
    for (int t = 0; t < 8; ++t)
      if (length(k, static_cast<unsigned char>(t)) == target) return d;
  return {};
}

TEST_F(ChunkRecord, CompressedExactlyWhenTheZlibFormIsBelowTwoThirds) {
  // floor(1.5 * 85333) = 127999 < 128000: compressed; floor(1.5 * 85334) =
  // 128001: raw.
  for (const auto& [L, wantCompressed] : {std::pair{85333ul, true}, std::pair{85334ul, false}}) {
    const std::vector<unsigned char> bytes = compressingTo(L);
    ASSERT_EQ(bytes.size(), 128000u) << "no input compresses to " << L;
    NChunk<unsigned char> c;
    shape(c, 128000);
    std::memcpy(c.locData(), bytes.data(), bytes.size());
    TV_Oid oid;
    bool compressed = !wantCompressed;
    ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
    EXPECT_EQ(compressed, wantCompressed) << L;
    EXPECT_EQ(access.find(oid)->bytes.size(), wantCompressed ? L : 128000u);
    NChunk<unsigned char> d;
    shape(d, 128000);
    ASSERT_EQ(d.fetch(oid, &access, compressed, buf, len), 0);
    EXPECT_TRUE(c.equal(d));
  }
}

TEST_F(ChunkRecord, AStreamThatDoesNotFitTheWorkBufferIsNeverStored) {
  // 1000 zeros compress to a few bytes, but not into 4: the record is the
  // raw bytes, never the first 4 bytes of a stream.
  const std::vector<char> zeros(1000, 0);
  char work[4];
  TV_Oid oid;
  bool compressed = true;
  ASSERT_EQ(access.createRec(fid, zeros.data(), zeros.size(), oid, true, compressed, work, 4), 0);
  EXPECT_FALSE(compressed);
  EXPECT_EQ(access.find(oid)->bytes, zeros);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);  // not worth it is no failure
}

TEST_F(ChunkRecord, WorkBufferIsSizedToOnePointTwoTimesAndNeverShrinks) {
  NChunk<char> c64, c48, big;
  shape(c64, 64);
  shape(c48, 48);
  shape(big, 128000);
  c64.allocComprData(buf, len);
  EXPECT_EQ(len, 76u);
  const char* first = buf;
  c48.allocComprData(buf, len);
  EXPECT_EQ(len, 76u);
  EXPECT_EQ(buf, first);
  big.allocComprData(buf, len);
  EXPECT_EQ(len, 153600u);
}

TEST_F(ChunkRecord, ARawReadNeverTouchesTheWorkBuffer) {
  NChunk<int> c;
  shape(c, 5);
  for (int i = 0; i < 5; ++i) c.locData()[i] = static_cast<int>(i * 2654435761u);
  c.locData()[4] = 44;
  TV_Oid oid;
  bool compressed;
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  ASSERT_FALSE(compressed);
  delete[] buf;
  buf = nullptr;
  len = 0;
  NChunk<int> d;
  shape(d, 5);
  ASSERT_EQ(d.fetch(oid, &access, false, buf, len), 0);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(d.locData()[4], 44);
  EXPECT_FALSE(access.calls.back().compressed);
}

// A record that is not the chunk's stored form is refused whatever the
// buffer held before, and the chunk's dirty flag stays.
TEST_F(ChunkRecord, RecordsOfAnotherLengthOrFormAreRefused) {
  NChunk<int> c;
  shape(c, 100);
  for (int i = 0; i < 100; ++i) c.locData()[i] = static_cast<int>(i * 2654435761u);
  TV_Oid rawOid, zOid;
  bool compressed;
  ASSERT_EQ(c.create(rawOid, fid, &access, compressed, buf, len), 0);
  ASSERT_FALSE(compressed);
  NChunk<int> z;
  shape(z, 100);
  ASSERT_EQ(z.create(zOid, fid, &access, compressed, buf, len), 0);
  ASSERT_TRUE(compressed);

  struct Case {
    const char* what;
    uint32_t before;  // the element count the reading chunk held before
    uint32_t n;       // its element count now
    bool flag;        // the compressed flag it is given
    bool cut;         // the raw record loses its last byte first
    int rc;
  };
  const Case cases[] = {
      {"raw record longer than the buffer", 99, 99, false, false, adtSM_ERROR},
      {"raw record shorter than the chunk", 200, 101, false, false, adtCORRUPT_ADT_DATA},
      {"raw record cut by a byte", 200, 100, false, true, adtCORRUPT_ADT_DATA},
      {"raw bytes read as a zlib stream", 100, 100, true, false, adtSM_ERROR},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.cut) access.find(rawOid)->bytes.pop_back();
    NChunk<int> d;
    shape(d, k.before);
    d.fill(7);  // another chunk's elements
    shape(d, k.n);
    d.setVal(std::vector<uint32_t>{0}.data(), 7);
    EXPECT_EQ(d.fetch(rawOid, &access, k.flag, buf, len), k.rc);
    EXPECT_EQ(d.dirty(), 1);
  }
  // A zlib stream read as raw bytes is too short for the chunk.
  NChunk<int> d;
  shape(d, 100);
  EXPECT_EQ(d.fetch(zOid, &access, false, buf, len), adtCORRUPT_ADT_DATA);
  // A zlib stream that inflates to less than the chunk.
  NChunk<int> e;
  shape(e, 120);
  EXPECT_EQ(e.fetch(zOid, &access, true, buf, len), adtCORRUPT_ADT_DATA);
  // A damaged stream and a missing record.
  access.find(zOid)->bytes[5] ^= 0x55;
  EXPECT_EQ(d.fetch(zOid, &access, true, buf, len), adtSM_ERROR);
  access.records.erase(zOid);
  EXPECT_EQ(d.fetch(zOid, &access, true, buf, len), adtSM_ERROR);
  // The access object's own error comes first; the chunk's follows it.
  EXPECT_NE(user().find("The record is too big to fit in the allocated space."), std::string::npos);
  EXPECT_NE(internal().find("Error in call to storage manager interface."), std::string::npos);
}

TEST_F(ChunkRecord, FailedWritesLeaveTheChunkDirty) {
  NChunk<int> c;
  shape(c, 10);
  c.setVal(std::vector<uint32_t>{3}.data(), 3);
  TV_Oid oid;
  bool compressed;
  access.failAt(MemAccess::kCreate);
  EXPECT_EQ(c.create(oid, fid, &access, compressed, buf, len), adtSM_ERROR);
  EXPECT_EQ(c.dirty(), 1);
  EXPECT_EQ(c.locData()[3], 3);  // turned back to the machine's order
  EXPECT_EQ(access.recordCount(), 0u);
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  c.setVal(std::vector<uint32_t>{4}.data(), 4);
  access.failAt(MemAccess::kUpdate);
  EXPECT_EQ(c.update(oid, &access, compressed, buf, len), adtSM_ERROR);
  EXPECT_EQ(c.dirty(), 1);
  EXPECT_EQ(c.locData()[4], 4);
}

TEST_F(ChunkRecord, AnUpdateThatMovesTheRecordReturnsTheNewId) {
  NChunk<int> c;
  shape(c, 64);
  TV_Oid oid;
  bool compressed;
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  ASSERT_TRUE(compressed);  // zeros
  const TV_Oid first = oid;
  for (int i = 0; i < 64; ++i) c.locData()[i] = static_cast<int>(i * 2654435761u);
  c.setVal(std::vector<uint32_t>{0}.data(), 1);
  ASSERT_EQ(c.update(oid, &access, compressed, buf, len), 0);  // longer: moves
  EXPECT_FALSE(compressed);
  EXPECT_FALSE(oid == first);
  EXPECT_EQ(access.find(first), nullptr);
  ASSERT_NE(access.find(oid), nullptr);
  EXPECT_EQ(access.find(oid)->bytes.size(), 256u);
  NChunk<int> d;
  shape(d, 64);
  ASSERT_EQ(d.fetch(oid, &access, false, buf, len), 0);
  EXPECT_TRUE(c.equal(d));
}

TEST_F(ChunkRecord, AnEdgeChunkIsWrittenWhole) {
  // A 4 x 4 chunk of a 3 x 3 array corner: the elements beyond the array
  // are part of the record too (zeros, never undefined).
  NChunk<int> c;
  shape(c, 4, 4);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) {
      const uint32_t p[] = {i, j};
      c.setVal(p, static_cast<int>(10 * i + j + 1));
    }
  TV_Oid oid;
  bool compressed;
  ASSERT_EQ(c.create(oid, fid, &access, compressed, buf, len), 0);
  std::vector<char> b = access.find(oid)->bytes;
  if (compressed) b = inflate(b, 64);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(w_be::load32(b.data() + 4 * 3), 0u);   // (0, 3)
  EXPECT_EQ(w_be::load32(b.data() + 4 * 15), 0u);  // (3, 3)
  EXPECT_EQ(w_be::load32(b.data() + 4 * 5), 12u);  // (1, 1)
}

}  // namespace
