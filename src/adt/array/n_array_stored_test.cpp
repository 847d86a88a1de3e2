// The array record: the bytes of local, external and chunked records, the
// lengths the callers rely on, the reuse of chunk objects, the client's
// decoding, and hostile records refused without a stop or a half-read value.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "array_fixture.h"

namespace {

// The record memToDb(buf, len) writes, checked against memToDb() and
// estSize: the same bytes, padded with zeros to len.
template <typename E>
Bytes written(NArrayAdt<E>& v, int* attr) {
  // The longest form here is a local record: at most 4 + 5 * 4 + 1 header bytes and 1064 element
  // bytes, 1089 in all, or 1092 when padded.
  char buf[2048];
  // The filler makes padding that is not written show up: a stray 'x' differs from the zeros that
  // callers expect at the end.
  std::memset(buf, 'x', sizeof buf);
  // No record has this length, and -5 % 4 is -1, so a len that memToDb() leaves alone fails the
  // checks below.
  int len = -5;
  EXPECT_EQ(v.memToDb(buf, len), 0);
  *attr = len;
  EXPECT_EQ(len % 4, 0);
  // Compares the buffer form with the record stored() returns, then the lengths from size(),
  // estSize() and estDbSize(). All must agree on the padded length, not on the bytes in use.
  const Bytes padded(buf, buf + len);
  EXPECT_EQ(ArrayTest::stored(v), padded);
  EXPECT_EQ(v.size(), static_cast<uint32_t>(len));
  int est = 0;
  EXPECT_EQ(v.estSize(buf, len, est), 0);
  EXPECT_EQ(est, len);
  int dbSize = 0;
  EXPECT_EQ(v.estDbSize(dbSize), 0);
  EXPECT_EQ(dbSize, len);
  return padded;
}

TEST_F(ArrayTest, LocalRecordsOfTheExamples) {
  // An empty one-dimensional array: 9 bytes, 12 as an attribute.
  Int4ArrayAdt empty;
  int attr = 0;
  Bytes b = written(empty, &attr);
  EXPECT_EQ(attr, 12);
  Bytes want = be32({1, 0});
  want.push_back(1);
  want.resize(12, 0);
  EXPECT_EQ(b, want);
  Int4ArrayAdt back;
  // The length goes in as the 12 bytes of the attribute and comes back as the 9 the record uses:
  // rank, one size and the flags byte.
  int len = 12;
  ASSERT_EQ(load(back, b, len), 0);
  EXPECT_EQ(len, 9);
  EXPECT_TRUE(back.islocal());
  EXPECT_TRUE(back.isEmpty());
  EXPECT_EQ(back.rank(), 1u);

  // A local 2 x 3 int array: 37 bytes, 40 as an attribute.
  Int4ArrayAdt a;
  ASSERT_EQ(readText(a, "<2, 3>;<1, 2, 3, 4, 5, -6>"), 0);
  b = written(a, &attr);
  EXPECT_EQ(attr, 40);
  want = header({2, 3}, 1);
  // 0xFFFFFFFA is -6 in two's complement, so the sign has to survive both directions.
  append(want, be32({1, 2, 3, 4, 5, 0xFFFFFFFA}));
  want.resize(40, 0);
  EXPECT_EQ(b, want);
  // With -1 the caller gives no length, and the reader works it out from the header: 4 + 8 + 1 + 6
  // * 4 = 37.
  len = -1;
  ASSERT_EQ(load(back, b, len), 0);
  EXPECT_EQ(len, 37);
  EXPECT_EQ(writeText(back), "<2, 3>;<1, 2, 3, 4, 5, -6>");
}

TEST_F(ArrayTest, UnsignedShortRecordAndItsLengths) {
  // 3 x 2 unsigned short: 4 + 8 + 1 + 12 = 25 bytes.
  Bytes rec = header({3, 2}, 1);
  // Elements are big-endian. The last three have bytes or top bits that would come out wrong if
  // they were swapped or widened with a sign.
  append(rec, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFE, 0x12, 0x34, 0x80, 0x00});
  UInt2ArrayAdt v;
  int est = 0;
  ASSERT_EQ(v.estSize(reinterpret_cast<const char*>(rec.data()), static_cast<int>(rec.size()), est),
            0);
  EXPECT_EQ(est, 28);
  rec.resize(28, 0);
  int len = 28;
  ASSERT_EQ(load(v, rec, len), 0);
  EXPECT_EQ(len, 25);
  EXPECT_EQ(v.localData()[3], 0xFFFE);
  EXPECT_EQ(v.localData()[5], 0x8000);
  len = -1;
  ASSERT_EQ(load(v, rec, len), 0);
  EXPECT_EQ(len, 25);
  int attr = 0;
  EXPECT_EQ(written(v, &attr), rec);
  // One byte less than the 25 in use cuts the last element in half, which has to fail the whole
  // read.
  len = 24;
  // Clears what earlier calls may have recorded, so the code checked below comes from this load.
  em.Reset();
  EXPECT_EQ(load(v, rec, len), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(em.GetInternalErrorCode(), adtCORRUPT_ADT_DATA);
  EXPECT_TRUE(v.isEmpty());  // left empty, not half-read
}

TEST_F(ArrayTest, FlagsByteThreeIsLocalAndUnlimited) {
  // Flags are bits: 1 for local plus 2 for unlimited.
  Bytes rec = header({2}, 3);
  append(rec, be32({10, 20}));
  Int4ArrayAdt v;
  ASSERT_EQ(load(v, rec), 0);
  EXPECT_TRUE(v.islocal());
  EXPECT_TRUE(v.unlimDim());
  EXPECT_EQ(v.localData()[1], 20);
  StringArray p;
  ASSERT_EQ(v.getParams(p), 0);
  ASSERT_EQ(p.GetCount(), 1);
  // The word stands in place of the size 2, which the parameters do not show.
  EXPECT_STREQ(p[0].String(), "UNLIMITED");
  int attr = 0;
  Bytes b = written(v, &attr);
  // The record is 4 + 4 + 1 + 8 = 17 bytes and is written padded to 20, so the comparison stops at
  // 17. It includes the flags byte, so the unlimited bit must be written back.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(rec.size())), rec);
}

TEST_F(ArrayTest, ExternalRecordCarriesTheNameAndItsNul) {
  Int4ArrayAdt v;
  // 300 * 300 ints are 360000 bytes, far over the local limit, so the reader keeps the name
  // without opening the file. No a.dat has to exist.
  ASSERT_EQ(readText(v, "<300, 300>;\"a.dat\""), 0);
  ASSERT_TRUE(v.isExternal());
  int attr = 0;
  Bytes b = written(v, &attr);
  EXPECT_EQ(attr, 20);  // 4 + 8 + 1 + 6 = 19
  Bytes want = header({300, 300}, 4);
  append(want, {'a', '.', 'd', 'a', 't', 0});
  want.resize(20, 0);
  EXPECT_EQ(b, want);
  Int4ArrayAdt back;
  // The unpadded length is enough: the 19th byte is the NUL that ends the name.
  int len = 19;
  ASSERT_EQ(load(back, b, len), 0);
  EXPECT_TRUE(back.isExternal());
  EXPECT_STREQ(back.dataFileName(), "a.dat");
  EXPECT_EQ(writeText(back), "<300, 300>;\"a.dat\"");
}

TEST_F(ArrayTest, ChunkedRecordFlushesItsChunksFirst) {
  Int4ArrayAdt v;
  // The store must be set before chunks are used, as their records are created in it and read from
  // it.
  v.setAccessPtr(&access);
  const Bytes rec = chunkedRecord<int>({100, 80, 60});
  ASSERT_EQ(rec.size(), 93u);  // 4 + 12 + 1 + 76
  ASSERT_EQ(load(v, rec), 0);
  ASSERT_TRUE(v.isChunked());
  EXPECT_EQ(v.numChunks(), v.chunkManager()->numChunks());
  NChunk<int>* c = nullptr;
  ASSERT_EQ(v.getChunk(1, c), 0);
  const uint32_t p[5] = {1, 2, 3};
  c->setVal(p, 4242);
  EXPECT_TRUE(v.chunkManager()->cache().anyDirty());
  // Counted after the change but before the write, so the difference is what the flush creates.
  const size_t before = access.recordCount();

  int attr = 0;
  Bytes b = written(v, &attr);
  EXPECT_EQ(attr, 96);
  EXPECT_FALSE(v.chunkManager()->cache().anyDirty());
  // written() writes the value more than once, yet one record is added: the first flush leaves the
  // chunk clean and the next has nothing to store.
  EXPECT_EQ(access.recordCount(), before + 1);  // the chunk's record
  // Header and manager fields as read, the highest chunk written now 1.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 89), Bytes(rec.begin(), rec.begin() + 89));
  // The last 4 of the 93 bytes hold the highest chunk written, which the flush has to update
  // before the record is built.
  EXPECT_EQ(Bytes(b.begin() + 89, b.begin() + 93), be32({1}));

  // The element reads back through a new value and the chunk's record.
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, b), 0);
  ASSERT_EQ(back.getChunk(1, c), 0);
  int got = 0;
  c->getVal(p, got);
  EXPECT_EQ(got, 4242);

  // A failed flush writes nothing after the header and reports the store.
  ASSERT_EQ(back.getChunk(2, c), 0);
  c->setVal(p, 1);
  // Set after the chunk is fetched and changed, so that the failure strikes the flush inside
  // memToDb().
  access.failAt(MemAccess::kCreate);
  EXPECT_EQ(back.memToDb(), adtSM_ERROR);
}

TEST_F(ArrayTest, ReadingReusesTheChunkObjects) {
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  ASSERT_EQ(readText(v, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  const int* chunk = v.localData();
  // Three elements fit the buffer made for six, so the load has no need of a new one.
  Bytes rec = header({3}, 1);
  append(rec, be32({7, 8, 9}));
  ASSERT_EQ(load(v, rec), 0);
  EXPECT_EQ(v.localData(), chunk);  // the buffer, large enough, is kept
  EXPECT_EQ(v.localData()[2], 9);

  ASSERT_EQ(load(v, chunkedRecord<int>({1000, 1000})), 0);
  EXPECT_TRUE(v.isChunked());
  EXPECT_NE(v.chunkManager(), nullptr);
  EXPECT_EQ(v.localData(), chunk);  // idle, still there
  // The second chunked load has another shape, and the manager must take it on without being
  // replaced.
  ChunkMgr<int>* mgr = v.chunkManager();
  ASSERT_EQ(load(v, chunkedRecord<int>({500, 500})), 0);
  EXPECT_EQ(v.chunkManager(), mgr);
}

TEST_F(ArrayTest, DeLinearizeTakesOnlyOurOrder) {
  Bytes rec = header({2}, 1);
  append(rec, be32({1, 2}));
  Int4ArrayAdt a, b;
  // Each length is both input and output, so the two readers get one each and their results can be
  // compared.
  int la = static_cast<int>(rec.size()), lb = la;
  ASSERT_EQ(a.deLinearize(0, reinterpret_cast<const char*>(rec.data()), la, false), 0);
  ASSERT_EQ(load(b, rec, lb), 0);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(writeText(a), writeText(b));
  em.Reset();
  EXPECT_EQ(a.deLinearize(1, reinterpret_cast<const char*>(rec.data()), la, false),
            adtNOT_IMPLEMENTED);
  EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
}

TEST_F(ArrayTest, CloneCopiesThroughTheRecord) {
  Int4ArrayAdt a, copy;
  ASSERT_EQ(readText(a, "<2, 2>;<1, 2, 3, 4>"), 0);
  ASSERT_EQ(a.cloneIntoInstance(copy), 0);
  EXPECT_NE(copy.localData(), a.localData());
  // Changing the source after the copy shows that the two values share no elements.
  a.localData()[0] = 99;
  EXPECT_EQ(writeText(copy), "<2, 2>;<1, 2, 3, 4>");
  // An array of another element type is refused as a target.
  UInt1ArrayAdt other;
  EXPECT_EQ(a.cloneIntoInstance(other), adtFAILURE);
}

TEST_F(ArrayTest, AShapeWithoutElementsIsNotWritten) {
  Int4ArrayAdt v;
  StringArray p;
  // setParams() gives the value a shape of 3000 x 3000 but no elements, a state in which there is
  // nothing to write.
  p << "3000"
    << "3000";
  ASSERT_EQ(v.setParams(p), 0);
  em.Reset();
  EXPECT_EQ(v.memToDb(), adtINVALID_CALL);
  EXPECT_EQ(v.size(), 0u);  // nothing sized for 36 MB of elements
  char buf[64];
  int len = 0;
  EXPECT_EQ(v.memToDb(buf, len), adtINVALID_CALL);
}

// One damaged record and the code expected both as the return value and in the error manager.
struct Hostile {
  const char* what;
  Bytes bytes;
  // -1 could not serve as this mark, because the reader accepts it as "length not given".
  int len;  // -2: the bytes' own length
  int rc;
};

TEST_F(ArrayTest, HostileRecordsAreRefused) {
  // A sound record of 37 bytes. Cases use it with a false length or with one byte changed, so
  // nothing else can cause the refusal.
  Bytes ok2x3 = header({2, 3}, 1);
  append(ok2x3, be32({1, 2, 3, 4, 5, 6}));
  // 267 * 4 = 1068 bytes, one int over the limit of 1064. The body is complete, so the refusal is
  // due to its size and not to missing bytes.
  Bytes big = header({267}, 1);
  big.resize(big.size() + 267 * 4, 0);
  Bytes bigSizes = header({65536, 65536}, 1);
  // 2^64 elements, which a 64-bit product would take for 0.
  Bytes wrapLocal = header({65536, 65536, 65536, 65536}, 1);
  Bytes wrapExternal = header({65536, 65536, 65536, 65536}, 4);
  append(wrapExternal, {'a', 0});
  Bytes longName = header({300}, 4);
  longName.resize(longName.size() + 300, 'n');
  Bytes cutName = header({300}, 4);
  append(cutName, {'a', 'b', 'c'});
  Bytes cutMgr = chunkedRecord<int>({1000, 1000});
  cutMgr.pop_back();
  Bytes zeroExtent = chunkedRecord<int>({1000, 1000});
  // Offset 13 is the first byte after the header of a rank 2 record: 4 + 2 * 4 + 1.
  w_be::store32(zeroExtent.data() + 13, 0);
  Bytes wrongCount = chunkedRecord<int>({1000, 1000});
  w_be::store32(wrongCount.data() + 13 + 16, 1000000);
  Bytes badFlags = ok2x3;
  // Byte 12 holds the flags, after the rank and two sizes. 9 is the local bit 1 plus 8, a bit with
  // no meaning.
  badFlags[12] = 9;
  const Hostile cases[] = {
      {"no bytes", {}, -2, adtCORRUPT_ADT_DATA},
      {"rank 0", header({}, 1), -2, adtCORRUPT_ADT_DATA},
      {"rank 6", header({1, 1, 1, 1, 1, 1}, 1), -2, adtCORRUPT_ADT_DATA},
      {"rank all ones", be32({0xFFFFFFFF, 1, 1}), -2, adtCORRUPT_ADT_DATA},
      {"sizes cut", be32({2, 3}), -2, adtCORRUPT_ADT_DATA},
      {"elements cut", ok2x3, 36, adtCORRUPT_ADT_DATA},
      {"a local body over 1064 bytes", big, -2, adtCORRUPT_ADT_DATA},
      {"2^32 elements", bigSizes, -2, adtINVALID_DIMS},
      {"2^64 local elements", wrapLocal, -2, adtINVALID_DIMS},
      {"2^64 external elements", wrapExternal, -2, adtINVALID_DIMS},
      {"a name without its NUL in 256 bytes", longName, -2, adtCORRUPT_ADT_DATA},
      {"a name cut by the length", cutName, -2, adtCORRUPT_ADT_DATA},
      {"a manager record cut", cutMgr, -2, adtCORRUPT_ADT_DATA},
      {"an extent of 0", zeroExtent, -2, adtCORRUPT_ADT_DATA},
      {"a chunk count that is not the grid's", wrongCount, -2, adtCORRUPT_ADT_DATA},
      {"unknown flag bits", badFlags, -2, adtCORRUPT_ADT_DATA},
      {"a negative length", ok2x3, -7, adtCORRUPT_ADT_DATA},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    Int4ArrayAdt v;
    v.setAccessPtr(&access);
    // The value starts with elements of its own, so a refused load that kept the old shape or data
    // would fail the checks for an empty array.
    ASSERT_EQ(readText(v, "<2>;<5, 6>"), 0);
    em.Reset();
    int len = c.len == -2 ? static_cast<int>(c.bytes.size()) : c.len;
    // The bytes are copied to exactly their length, so a read past them is
    // seen by the sanitizers.
    std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
    if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(v.dbToMem(exact.get(), len, false), c.rc);
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
    // Left empty and sound: it writes as an empty array.
    EXPECT_TRUE(v.islocal());
    EXPECT_EQ(v.rank(), 1u);
    EXPECT_TRUE(v.isEmpty());
    int attr = 0;
    EXPECT_EQ(written(v, &attr).size(), 12u);
  }
}

TEST_F(ArrayTest, EstSizeRefusesWhatItCannotMeasure) {
  Int4ArrayAdt v;
  // An unlikely start value, checked after both refusals: a failed measure leaves the caller's
  // size as it was.
  int size = 77;
  const Bytes rank9 = be32({9, 1, 1});
  EXPECT_EQ(v.estSize(reinterpret_cast<const char*>(rank9.data()), 12, size), adtCORRUPT_ADT_DATA);
  Bytes longName = header({300}, 4);
  longName.resize(longName.size() + 300, 'n');
  EXPECT_EQ(v.estSize(reinterpret_cast<const char*>(longName.data()),
                      static_cast<int>(longName.size()), size),
            adtCORRUPT_ADT_DATA);
  EXPECT_EQ(size, 77);
  // The value's own shape is not touched by measuring another record.
  ASSERT_EQ(readText(v, "<2>;<5, 6>"), 0);
  const Bytes other = chunkedRecord<int>({100, 80, 60});
  EXPECT_EQ(
      v.estSize(reinterpret_cast<const char*>(other.data()), static_cast<int>(other.size()), size),
      0);
  EXPECT_EQ(size, 96);
  EXPECT_EQ(v.rank(), 1u);
  EXPECT_EQ(writeText(v), "<2>;<5, 6>");
}

// Damaged records in buffers of exactly their bytes: the measure reads none
// beyond them (the sanitizers watch) and refuses what it cannot measure.
TEST_F(ArrayTest, EstSizeReadsOnlyTheBytesGiven) {
  // 4 + 4 + 1 + 3 = 12 bytes, with no NUL. The added NUL below makes 13, which is measured as 16.
  Bytes cutName = header({300}, 4);
  append(cutName, {'a', '.', 'd'});
  Bytes named = cutName;
  named.push_back(0);
  // The size counts just where rc is 0. The header of 5 elements comes without its body and still
  // measures 9 + 20 = 29, padded to 32, because the result follows from the sizes and not from the
  // bytes present.
  const struct {
    const char* what;
    Bytes bytes;
    int rc, size;
  } cases[] = {
      {"no bytes", {}, adtCORRUPT_ADT_DATA, 0},
      {"a rank cut short", {0, 0, 0}, adtCORRUPT_ADT_DATA, 0},
      {"a rank without its sizes", be32({2}), adtCORRUPT_ADT_DATA, 0},
      {"sizes without the flags", be32({1, 5}), adtCORRUPT_ADT_DATA, 0},
      {"a data file name without its end", cutName, adtCORRUPT_ADT_DATA, 0},
      {"a data file name that ends", named, 0, 16},
      {"a local header of 5 elements", header({5}, 1), 0, 32},
      {"a local header of 2^64 elements", header({65536, 65536, 65536, 65536}, 1), adtINVALID_DIMS,
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Int4ArrayAdt v;
    int size = 0;
    EXPECT_EQ(measure(v, k.bytes, size), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(size, k.size);
    }
  }
}

}  // namespace
