// Tests of the chunk manager: the shape rule's table, numbering, the stored
// form and its refusals, the directory protocol as the access object's call
// log shows it, failed flushes and their retry, drops, cache-all managers,
// growth, copies into new stores, and random hyperslab reads and writes
// against a dense model with 1, 3 and 200 cache slots.
#include "chunk_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"
#include "large_stores.h"
#include "mem_access.h"
#include "w_endian.h"

namespace {

// One row of the shape table: an array's dimension sizes and the unlimited flag, then the results
// expected. needed and perDim are what estCksPDim must return; ext, per and count are what
// initChunking must leave in the manager. ext and per need one value per dimension, because
// expectShape indexes them by the rank taken from dims.
template <typename T>
struct ShapeCase {
  std::vector<uint32_t> dims;
  char unlimited;
  uint32_t needed, perDim;
  std::vector<uint32_t> ext, per;
  uint32_t count;
};

// Checks one row in two stages, first the static estimate and then the shape built from it, so a
// failure shows whether the estimate or the cutting step went wrong.
template <typename T>
void expectShape(const ShapeCase<T>& k) {
  MemAccess access;
  ChunkMgr<T> m(&access);
  // A copy the test may hand out as non-const: the row is const, while initChunking takes a plain
  // pointer to the sizes.
  std::vector<uint32_t> dims = k.dims;
  const uint32_t r = static_cast<uint32_t>(dims.size());
  SCOPED_TRACE(testing::Message() << "rank " << r << " dims[0] " << dims[0] << " elements of "
                                  << sizeof(T));
  uint32_t needed = 0, perDim = 0;
  ChunkMgr<T>::estCksPDim(r, k.unlimited, dims.data(), needed, perDim);
  EXPECT_EQ(needed, k.needed);
  EXPECT_EQ(perDim, k.perDim);
  ASSERT_EQ(m.initChunking(r, dims.data(), k.unlimited), 0);
  // The product of the extents must equal chunkSize(), which holds for edge chunks too, since
  // every chunk has the full extents whatever part of it lies inside the array.
  uint32_t size = 1;
  for (uint32_t i = 0; i < r; ++i) {
    EXPECT_EQ(m.extents()[i], k.ext[i]) << i;
    EXPECT_EQ(m.cksPDim(i), k.per[i]) << i;
    size *= k.ext[i];
  }
  EXPECT_EQ(m.numChunks(), k.count);
  EXPECT_EQ(m.chunkSize(), size);
}

using ChunkShape = AdtTest;

TEST_F(ChunkShape, TheShapeRuleTable) {
  // Row two traced: 1000000 ints at 32000 per chunk are 31.25, so 32 chunks; the square root,
  // 5.66, rounds to 6 per dimension; 1000 / 6 gives extent 166; and 1000 / 166 rounds up to 7, so
  // 49 chunks. In {2, 100000} the division 2 / 3 gives 0 and the extent is raised to 1. With an
  // unlimited first dimension only the others are estimated: for {3000, 100, 100} a slice holds
  // 10000 elements, so 3 slices fit in a chunk of 32000.
  const ShapeCase<int> ints[] = {
      {{100, 200}, 0, 1, 1, {100, 200}, {1, 1}, 1},
      {{1000, 1000}, 0, 32, 6, {166, 166}, {7, 7}, 49},
      {{100, 200, 300}, 0, 188, 6, {16, 33, 50}, {7, 7, 6}, 294},
      {{20, 100000}, 0, 63, 8, {2, 12500}, {10, 8}, 80},
      {{2, 100000}, 0, 7, 3, {1, 33333}, {2, 4}, 8},
      {{3000, 100, 100}, 1, 1, 1, {3, 100, 100}, {1000, 1, 1}, 1000},
      {{3000, 500, 500}, 1, 8, 3, {1, 166, 166}, {3000, 4, 4}, 48000},
      {{3000}, 1, 1, 1, {3000}, {1}, 1},
  };
  for (const auto& k : ints) expectShape(k);
  // The target is counted in bytes, so the element size changes the cut: with 2-byte elements a
  // chunk aims at 64000, and the same 1000 x 1000 array needs 16 chunks of 250 x 250 instead of
  // 49.
  expectShape(ShapeCase<unsigned short>{{1000, 1000}, 0, 16, 4, {250, 250}, {4, 4}, 16});
  // 262144 bytes over 128000 is 2.05, so 3 chunks are needed; the square root 1.73 rounds to 2 per
  // dimension, which makes 4 chunks.
  expectShape(ShapeCase<char>{{512, 512}, 0, 3, 2, {256, 256}, {2, 2}, 4});
  // Exactly one target's worth of elements must stay a single chunk; the rounding up may not add a
  // second.
  expectShape(ShapeCase<unsigned char>{{128000}, 0, 1, 1, {128000}, {1}, 1});
}

TEST_F(ChunkShape, ArraysTheRuleCannotCutAreRefused) {
  MemAccess access;
  ChunkMgr<int> m(&access);
  std::vector<uint32_t> zero{10, 0}, six{1, 1, 1, 1, 1, 1}, big{65536, 65536};
  EXPECT_EQ(m.initChunking(2, zero.data(), 0), adtOUT_OF_BOUNDS);
  EXPECT_EQ(m.initChunking(6, six.data(), 0), adtOUT_OF_BOUNDS);
  EXPECT_EQ(m.initChunking(0, six.data(), 0), adtOUT_OF_BOUNDS);
  EXPECT_EQ(m.initChunking(2, big.data(), 0), adtOUT_OF_BOUNDS);  // 2^32 elements
  // A refused shape must leave the manager without one, so the count is still 0 after four
  // refusals in a row.
  EXPECT_EQ(m.numChunks(), 0u);
  // The bounded part fits, the unlimited dimension makes too many chunks.
  std::vector<uint32_t> tall{0xFFFFFFFFu, 2, 100000};  // 8 x (2^32 - 1) chunks
  EXPECT_EQ(m.initChunking(3, tall.data(), 1), adtOUT_OF_BOUNDS);
  std::vector<uint32_t> ok{0xFFFFFFFFu, 2, 4000};  // chunks of 4 x 2 x 4000
  // A slice has 8000 elements, so the first extent is 4, and (2^32 - 1) / 4 rounded up is 2^30
  // chunks. Rounding up as (n + 3) / 4 in 32 bits would wrap to 0, which is why the largest
  // possible size is used. The array has far more than 2^32 elements and is still accepted: with
  // an unlimited first dimension the chunk count is what limits it.
  EXPECT_EQ(m.initChunking(3, ok.data(), 1), 0);
  EXPECT_EQ(m.numChunks(), 1u << 30);
}

TEST_F(ChunkShape, NumbersAndCorners) {
  MemAccess access;
  ChunkMgr<int> m(&access);
  std::vector<uint32_t> dims{1000, 1000};
  ASSERT_EQ(m.initChunking(2, dims.data(), 0), 0);
  uint32_t corner[2];
  // With 7 chunks per row, 10 = 1 * 7 + 3, so the corner is (1 * 166, 3 * 166).
  m.cPtFromNum(10, corner);
  EXPECT_EQ(corner[0], 166u);
  EXPECT_EQ(corner[1], 498u);
  // Point 500 falls in chunk row 3, which starts at 498. Point 999 falls in chunk column 6, which
  // starts at 996 and has only 4 columns inside the array.
  const uint32_t p[] = {500, 999};
  uint32_t off[2];
  m.calcOffset(p, off);
  EXPECT_EQ(off[0], 500u - 498);
  EXPECT_EQ(off[1], 999u - 996);
}

// The setting for the manager tests: an in-memory access object that holds the records, logs each
// call and fails on request, with file 10 as the master store and file 11 as the data store. The
// managers under test are locals of each test that point to access and to dims, so both must
// outlive them, as fixture members do.
class Mgr : public AdtTest {
 protected:
  void SetUp() override {
    AdtTest::SetUp();
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
  }
  // An int 1000 x 1000 array: 7 x 7 chunks of 166 x 166.
  void makeNew(ChunkMgr<int>& m, uint32_t slots = 10) {
    // The order matters. initFile passes a size hint computed from the chunk count, so the shape
    // must exist by then, and the cache mode must be settled before it too, because a cache-all
    // manager gets no files.
    ASSERT_EQ(m.initChunking(2, dims.data(), 0), 0);
    ASSERT_EQ(m.setCacheSize(slots), 0);
    ASSERT_EQ(m.initFile(stores), 0);
  }
  // Element (0, 0) of chunk num becomes v.
  static void write(ChunkMgr<int>& m, uint32_t num, int v) {
    NChunk<int>* c = nullptr;
    ASSERT_EQ(m.getChunk(num, c), 0) << num;
    // Zeroed to the largest rank, so one helper serves arrays of every rank the tests use.
    const uint32_t p[kMaxChunkRank] = {};
    c->setVal(p, v);
  }
  // Uses EXPECT because a function that returns a value cannot contain ASSERT. A request that
  // hands out no chunk yields -1, which differs from the 0 of a chunk never written.
  static int read(ChunkMgr<int>& m, uint32_t num) {
    NChunk<int>* c = nullptr;
    EXPECT_EQ(m.getChunk(num, c), 0) << num;
    int v = -1;
    const uint32_t p[kMaxChunkRank] = {};
    if (c != nullptr) c->getVal(p, v);
    return v;
  }
  // back, of rank 1, read from the stored form of m.
  void readBack(ChunkMgr<int>& back, ChunkMgr<int>& m, std::vector<uint32_t>& d) {
    // stored() flushes m first, so back finds in the records everything m held. back keeps a
    // pointer to d, which must therefore live as long as back.
    const std::vector<char> form = stored(m);
    back.init(1, d.data());
    ASSERT_EQ(back.dbToMem(form.data(), static_cast<uint32_t>(form.size())), 0);
  }
  // Not a passive look at m: memToDb flushes, so chunk records and the directory may be written by
  // this call. Tests that count calls clear the log afterwards.
  std::vector<char> stored(ChunkMgr<int>& m) {
    std::vector<char> out(m._dbSize() + 4, 'x');
    char* p = out.data();
    EXPECT_EQ(m.memToDb(p), 0);
    EXPECT_EQ(p - out.data(), static_cast<long>(m._dbSize()));
    out.resize(m._dbSize());
    return out;
  }
  // The calls of op on the directory record (dir) or on chunk records.
  int calls(MemAccess::Op op, bool dir, const ChunkMgr<int>& m) const {
    // The directory record is told from chunk records by its id alone, so m must be the manager
    // whose directory is meant and must still have it.
    int n = 0;
    for (const auto& c : access.calls) n += c.op == op && (c.oid == m.masterOid()) == dir;
    return n;
  }
  // The directory record's entries.
  std::vector<MasterEntry> directory(const ChunkMgr<int>& m) {
    // Decodes the bytes held by the access object, not the manager's own entries, so a test can
    // compare what was stored with what is in memory. The directory record must exist. compressed
    // takes the whole flags word, so a value of exactly 1 also shows that no other bit is set.
    std::vector<MasterEntry> out;
    const std::vector<char>& b = access.find(m.masterOid())->bytes;
    EXPECT_EQ(b.size() % 24, 0u);
    for (size_t i = 0; i + 24 <= b.size(); i += 24) {
      MasterEntry e;
      e.oid.fromBytes(b.data() + i);
      e.compressed = w_be::load32(b.data() + i + 20);
      out.push_back(e);
    }
    return out;
  }

  MemAccess access;
  LargeStoresAdt stores;
  std::vector<uint32_t> dims{1000, 1000};
};

TEST_F(Mgr, ANewArrayHasAnEmptyDirectoryRecord) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  EXPECT_EQ(m.master_fid(), MemAccess::file(10));
  EXPECT_EQ(m.data_fid(), MemAccess::file(11));
  // The single call creates the directory; no chunk record is made before a chunk is written. The
  // hint covers the full directory, 49 * 24 = 1176 bytes, although the record starts empty.
  ASSERT_EQ(access.calls.size(), 1u);
  EXPECT_EQ(access.calls[0].op, MemAccess::kCreate);
  EXPECT_EQ(access.calls[0].length, 49u * 24);  // the size hint
  EXPECT_TRUE(access.find(m.masterOid())->bytes.empty());
  EXPECT_TRUE(m.masterLoaded());
  EXPECT_EQ(m.maxChunk(), ChunkMgr<int>::kNone);
  // A chunk never written is handed out without a read.
  EXPECT_EQ(read(m, 12), 0);
  EXPECT_EQ(access.count(MemAccess::kGet), 0);
}

TEST_F(Mgr, StoredFormOfRankTwoIs68BigEndianBytes) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  const std::vector<char> b = stored(m);
  // 8 * 2 + 52 = 68. The offsets below follow from rank 2: extents at 0, chunks per dimension at
  // 8, count at 16, the file ids at 20 and 32, the directory id at 44 and the highest chunk number
  // at 64.
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(w_be::load32(b.data()), 166u);
  EXPECT_EQ(w_be::load32(b.data() + 4), 166u);
  EXPECT_EQ(w_be::load32(b.data() + 8), 7u);
  EXPECT_EQ(w_be::load32(b.data() + 12), 7u);
  EXPECT_EQ(w_be::load32(b.data() + 16), 49u);
  TV_Fid f;
  f.fromBytes(b.data() + 20);
  EXPECT_EQ(f, MemAccess::file(10));
  f.fromBytes(b.data() + 32);
  EXPECT_EQ(f, MemAccess::file(11));
  TV_Oid o;
  o.fromBytes(b.data() + 44);
  EXPECT_EQ(o, m.masterOid());
  EXPECT_EQ(w_be::load32(b.data() + 64), 0xFFFFFFFFu);
  // Read back: the directory is cleared on first need, without a read.
  ChunkMgr<int> back(&access);
  back.init(2, dims.data());
  ASSERT_EQ(back.dbToMem(b.data(), 68), 0);
  // dbToMem takes over the stored form only. The directory waits until a chunk is asked for, and
  // here the all-ones highest number says that there is nothing to read.
  EXPECT_FALSE(back.masterLoaded());
  EXPECT_EQ(back.numChunks(), 49u);
  EXPECT_EQ(back.extents()[1], 166u);
  EXPECT_EQ(back.masterOid(), m.masterOid());
  access.clearLog();
  EXPECT_EQ(read(back, 48), 0);
  EXPECT_TRUE(back.masterLoaded());
  EXPECT_EQ(access.count(MemAccess::kGet), 0);
}

TEST_F(Mgr, DirectoryIsAppendedThenRewrittenOnlyWhenAStoredEntryChanges) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  write(m, 0, 1);
  write(m, 5, 2);
  access.clearLog();
  // Chunks 0 and 5 get their records first, because only then are the ids known that the directory
  // must hold. Its append is therefore the last call: entries 0 to 5, 144 bytes, with null entries
  // for chunks 1 to 4.
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_EQ(calls(MemAccess::kCreate, false, m), 2);
  EXPECT_EQ(calls(MemAccess::kAppend, true, m), 1);
  EXPECT_EQ(calls(MemAccess::kUpdate, true, m), 0);
  EXPECT_EQ(access.calls.back().length, 6u * 24);
  EXPECT_EQ(m.storedMaxChunk(), 5u);
  std::vector<MasterEntry> d = directory(m);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].oid, m.entry(0).oid);
  EXPECT_NE(access.find(d[5].oid), nullptr);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(d[i].oid.isEmpty()) << i;
    EXPECT_EQ(d[i].compressed, 0u);
  }
  EXPECT_EQ(d[0].compressed, 1u);  // almost all zeros

  // Chunk 3 lies inside the stored entries: the record is rewritten whole.
  write(m, 3, 3);
  access.clearLog();
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_EQ(calls(MemAccess::kAppend, true, m), 0);
  EXPECT_EQ(calls(MemAccess::kUpdate, true, m), 1);
  EXPECT_EQ(access.calls.back().length, 6u * 24);
  EXPECT_FALSE(m.masterDirty());
  EXPECT_EQ(directory(m)[3].oid, m.entry(3).oid);

  // Chunk 7 lies beyond: entries 6 and 7 are appended.
  write(m, 7, 4);
  access.clearLog();
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_EQ(calls(MemAccess::kAppend, true, m), 1);
  EXPECT_EQ(calls(MemAccess::kUpdate, true, m), 0);
  EXPECT_EQ(access.calls.back().length, 2u * 24);
  EXPECT_EQ(directory(m).size(), 8u);

  // Rewriting chunk 0 in place writes the chunk record only.
  access.move = MemAccess::Move::kNever;
  write(m, 0, 5);
  access.clearLog();
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_EQ(calls(MemAccess::kUpdate, false, m), 1);
  EXPECT_EQ(calls(MemAccess::kUpdate, true, m) + calls(MemAccess::kAppend, true, m), 0);

  // Nothing changed: no write at all.
  access.clearLog();
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_TRUE(access.calls.empty());
}

TEST_F(Mgr, AChunkWhoseRecordMovesMakesTheDirectoryDirty) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  write(m, 2, 1);
  ASSERT_EQ(m.flushCache(), 0);
  const TV_Oid first = m.entry(2).oid;
  // Random elements do not compress: the record grows and moves.
  NChunk<int>* c = nullptr;
  ASSERT_EQ(m.getChunk(2, c), 0);
  std::mt19937 rng(2);
  // Fills the cached chunk directly. The write after the loop asks for the same chunk, which is
  // still in its slot, and replaces only element 0.
  for (uint32_t i = 0; i < c->dataLen(); ++i) c->locData()[i] = static_cast<int>(rng());
  write(m, 2, 7);
  access.clearLog();
  ASSERT_EQ(m.flushCache(), 0);
  // Both parts of the entry change, the id because the record moved and the flag because the new
  // bytes are stored uncompressed. Entry 2 is already in the stored directory, so the directory is
  // updated in place and not appended to.
  EXPECT_FALSE(m.entry(2).oid == first);
  EXPECT_EQ(m.entry(2).compressed, 0u);
  EXPECT_EQ(calls(MemAccess::kUpdate, true, m), 1);
  EXPECT_EQ(directory(m)[2].oid, m.entry(2).oid);
  EXPECT_EQ(directory(m)[2].compressed, 0u);
}

TEST_F(Mgr, AChunkStoredAnewIsInTheDirectoryAndReadsBack) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  // Chunk 3 (166 x 166) as its stored form: element i big-endian, i % 7.
  const uint32_t n = 166 * 166;
  std::vector<char> form(n * 4);
  for (uint32_t i = 0; i < n; ++i) w_be::store32(form.data() + 4 * i, i % 7);
  // The record is written and the entry made at once, but the directory record is not touched
  // until the next flush.
  ASSERT_EQ(m.storeNew(3, form.data()), 0);
  ASSERT_FALSE(m.entry(3).oid.isEmpty());
  EXPECT_EQ(m.entry(3).compressed, 1u);  // the repeating form pays
  EXPECT_EQ(m.maxChunk(), 3u);
  EXPECT_EQ(access.count(MemAccess::kCreate), 2);  // directory, chunk
  NChunk<int>* c = nullptr;
  ASSERT_EQ(m.getChunk(3, c), 0);
  // The one read shows that storeNew put nothing in the cache: getChunk had to fetch the record,
  // expand it and convert it from big-endian.
  EXPECT_EQ(access.count(MemAccess::kGet), 1);
  for (uint32_t i : {0u, 1u, 6u, 7u, n - 1}) EXPECT_EQ(c->locData()[i], static_cast<int>(i % 7));
  // The next flush stores the directory with the entry.
  ASSERT_EQ(m.flushCache(), 0);
  const std::vector<MasterEntry> dir = directory(m);
  ASSERT_EQ(dir.size(), 4u);
  EXPECT_EQ(dir[3].oid, m.entry(3).oid);
  EXPECT_EQ(dir[3].compressed, 1u);

  // Refused, writing nothing: a chunk with a record, one in the cache (its
  // copy would go stale), a number beyond the count.
  ASSERT_EQ(m.getChunk(5, c), 0);
  const size_t records = access.recordCount();
  EXPECT_EQ(m.storeNew(3, form.data()), adtINVALID_CALL);
  EXPECT_EQ(m.storeNew(5, form.data()), adtINVALID_CALL);
  EXPECT_EQ(m.storeNew(49, form.data()), adtBAD_CHUNK_REQ);
  EXPECT_EQ(access.recordCount(), records);
  // A failed write enters nothing.
  access.failAt(MemAccess::kCreate);
  EXPECT_EQ(m.storeNew(7, form.data()), adtSM_ERROR);
  EXPECT_TRUE(m.entry(7).oid.isEmpty());
}

TEST_F(Mgr, AFailedFlushKeepsWhatWasWrittenAndTheNextOneCompletesIt) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  write(m, 1, 10);
  write(m, 4, 40);
  write(m, 9, 90);
  // The count starts here, after the directory's own create. Chunks are flushed in increasing
  // number, so 1 and 4 get records and 9 meets the failure.
  access.failAt(MemAccess::kCreate, 3);
  EXPECT_EQ(m.flushCache(), adtSM_ERROR);
  EXPECT_FALSE(m.entry(1).oid.isEmpty());
  EXPECT_FALSE(m.entry(4).oid.isEmpty());
  EXPECT_TRUE(m.entry(9).oid.isEmpty());
  EXPECT_TRUE(access.find(m.masterOid())->bytes.empty());  // no append yet
  std::vector<char> out(m._dbSize(), 'x');
  char* p = out.data();
  // Chunks 1 and 4 are no longer due, so the retry inside memToDb attempts a single create, for
  // chunk 9. Its failure must reach the caller before a byte is written or p is moved.
  access.failAt(MemAccess::kCreate);
  EXPECT_EQ(m.memToDb(p), adtSM_ERROR);
  EXPECT_EQ(p, out.data());  // nothing written
  // The append fails next; then it goes through.
  access.failAt(MemAccess::kAppend);
  // Chunk 9 gets its record and then the append fails. The entry stays in memory while
  // storedMaxChunk stays at none, which is how the next flush knows that all ten entries are still
  // to be appended.
  EXPECT_EQ(m.flushCache(), adtSM_ERROR);
  EXPECT_FALSE(m.entry(9).oid.isEmpty());
  EXPECT_EQ(m.storedMaxChunk(), ChunkMgr<int>::kNone);
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_EQ(directory(m).size(), 10u);
  // A rewrite that fails stays due.
  write(m, 4, 41);
  NChunk<int>* c = nullptr;
  ASSERT_EQ(m.getChunk(4, c), 0);
  std::mt19937 rng(4);
  // Starts at 1 so that element 0 keeps the 41 that is read back at the end.
  for (uint32_t i = 1; i < c->dataLen(); ++i) c->locData()[i] = static_cast<int>(rng());
  access.failAt(MemAccess::kUpdate, 2);  // the chunk's update moves it; the directory's fails
  EXPECT_EQ(m.flushCache(), adtSM_ERROR);
  EXPECT_TRUE(m.masterDirty());
  // The chunk already has its new record, so only the directory is left to write. Had the dirty
  // mark been lost, the stored entry would go on naming the chunk's old record.
  ASSERT_EQ(m.flushCache(), 0);
  EXPECT_FALSE(m.masterDirty());
  // Everything reads back through the stored form.
  const std::vector<char> b = stored(m);
  ChunkMgr<int> back(&access);
  back.init(2, dims.data());
  ASSERT_EQ(back.dbToMem(b.data(), static_cast<uint32_t>(b.size())), 0);
  EXPECT_EQ(read(back, 1), 10);
  EXPECT_EQ(read(back, 4), 41);
  EXPECT_EQ(read(back, 9), 90);
  EXPECT_EQ(read(back, 8), 0);
}

TEST_F(Mgr, ADropThatFailsLeavesTheLaterRecords) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  for (uint32_t n : {0, 2, 5, 30}) write(m, n, 1);
  ASSERT_EQ(m.flushCache(), 0);
  // The third destroy is chunk 5's, after those of 0 and 2. The drop stops there, so chunk 30 is
  // not reached.
  access.failAt(MemAccess::kDestroy, 3);
  EXPECT_EQ(m.dropLargeData(), adtSM_ERROR);
  EXPECT_EQ(access.find(m.entry(0).oid), nullptr);
  EXPECT_EQ(access.find(m.entry(2).oid), nullptr);
  EXPECT_NE(access.find(m.entry(5).oid), nullptr);
  EXPECT_NE(access.find(m.entry(30).oid), nullptr);
  // The directory record goes last. While chunk records remain after a failure, the stored ids
  // that lead to them must remain as well.
  EXPECT_NE(access.find(m.masterOid()), nullptr);
}

TEST_F(Mgr, DropSkipsChunksNeverWrittenAndDestroysTheDirectory) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  for (uint32_t n : {0, 2, 5, 30}) write(m, n, 1);
  ASSERT_EQ(m.flushCache(), 0);
  const uint32_t order[] = {0, 2, 5, 30};
  // Collected before the drop, because the entries in memory are null after it.
  std::vector<TV_Oid> oids;
  for (uint32_t n : order) oids.push_back(m.entry(n).oid);
  oids.push_back(m.masterOid());
  // A chunk changed since the flush is dropped, not written back.
  write(m, 2, 7);
  access.clearLog();
  ASSERT_EQ(m.dropLargeData(), 0);
  // Four chunk records and the directory, with no update among the calls, which shows that the
  // changed chunk 2 was discarded.
  ASSERT_EQ(access.calls.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(access.calls[i].op, MemAccess::kDestroy);
    EXPECT_EQ(access.calls[i].oid, oids[i]);
  }
  EXPECT_EQ(access.recordCount(), 0u);
  EXPECT_TRUE(m.masterOid().isEmpty());
  // Without a directory record a flush is refused only if chunks have changed. The drop emptied
  // the cache, so this one has nothing to do and succeeds.
  EXPECT_EQ(m.flushCache(), 0);
  EXPECT_EQ(access.recordCount(), 0u);
}

TEST_F(Mgr, WalksAndTheirRefusals) {
  ChunkMgr<int> m(&access);
  NChunk<int>* c = nullptr;
  // Set to true beforehand, to show that a refused fetch sets it to false and cannot be taken for
  // the end of a walk.
  bool done = true;
  EXPECT_EQ(m.fetchChunk(c, done), adtINVALID_CALL);
  EXPECT_FALSE(done);
  makeNew(m);
  ASSERT_EQ(m.beginAccessAll(), 0);
  std::vector<uint32_t> seen;
  for (;;) {
    ASSERT_EQ(m.fetchChunk(c, done), 0);
    if (done) break;
    // Turns the corner back into a chunk number: corner (166, 498) gives 1 * 7 + 3 = 10.
    seen.push_back(c->upperLeftPt()[0] / 166 * 7 + c->upperLeftPt()[1] / 166);
  }
  ASSERT_EQ(seen.size(), 49u);
  for (uint32_t i = 0; i < 49; ++i) EXPECT_EQ(seen[i], i);
  // Column 990 with 11 elements at stride 1 ends at 1000, one past the last column. After this
  // refusal no walk is in progress, so the next fetch is refused too.
  const uint32_t s[] = {0, 990}, e[] = {1, 11}, t[] = {1, 1};
  EXPECT_EQ(m.beginAccess(s, e, t), adtOUT_OF_BOUNDS);
  EXPECT_EQ(m.fetchChunk(c, done), adtINVALID_CALL);
  EXPECT_EQ(m.getChunk(49, c), adtBAD_CHUNK_REQ);
  EXPECT_NE(internal().find("Request for a non-existent chunk."), std::string::npos);
  // One more than the 200 slots other tests use. A refused size leaves the cache as it was, and a
  // size of 0 is accepted but also changes nothing.
  EXPECT_EQ(m.setCacheSize(201), adtINVALID_CACHE_SZ);
  EXPECT_EQ(m.cache().cacheSize(), 10u);
  EXPECT_EQ(m.setCacheSize(0), 0);
  EXPECT_EQ(m.cache().cacheSize(), 10u);
}

TEST_F(Mgr, CachePolicyIsAppliedWhenSet) {
  ChunkMgr<int> m(&access);
  CachePolicy p;
  p._numChunks = 50;
  EXPECT_EQ(m.applyCachePolicy(p), 0);
  EXPECT_EQ(m.cache().cacheSize(), 1u);  // not initialised: nothing
  p._initialized = true;
  EXPECT_EQ(m.applyCachePolicy(p), 0);
  EXPECT_EQ(m.cache().cacheSize(), 50u);
  p._numChunks = 300;
  EXPECT_EQ(m.applyCachePolicy(p), adtINVALID_CACHE_SZ);
  // The slot count is still the 300 just refused; cache-all takes precedence, so it is not looked
  // at.
  p._cacheAll = true;
  EXPECT_EQ(m.applyCachePolicy(p), 0);
  EXPECT_TRUE(m.cache().cacheAll());
  m.reset();
  EXPECT_FALSE(m.cache().cacheAll());
  EXPECT_EQ(m.cache().cacheSize(), 1u);
}

TEST_F(Mgr, ACacheAllManagerHasNoFilesAndIsNeverStored) {
  ChunkMgr<int> m(&access);
  ASSERT_EQ(m.initChunking(2, dims.data(), 0), 0);
  // Must come before initFile, which would otherwise create a directory record.
  m.setCacheAll();
  ASSERT_EQ(m.initFile(stores), 0);
  EXPECT_TRUE(access.calls.empty());
  EXPECT_TRUE(m.master_fid().isEmpty());
  EXPECT_TRUE(m.masterLoaded());
  EXPECT_EQ(m.flushCache(), 0);  // nothing changed: nothing to lose
  write(m, 3, 1);
  // A changed chunk in a manager with no record to put it in cannot be flushed. The error reports
  // that, and the chunk stays in the cache so its contents are not lost.
  EXPECT_EQ(m.flushCache(), adtINVALID_CALL);
  std::vector<char> out(m._dbSize());
  char* p = out.data();
  EXPECT_EQ(m.memToDb(p), adtINVALID_CALL);
  EXPECT_EQ(p, out.data());
  EXPECT_TRUE(access.calls.empty());
  EXPECT_EQ(read(m, 3), 1);  // still held
}

TEST_F(Mgr, GrowthOfTheFirstDimensionKeepsNumbersAndEntries) {
  ChunkMgr<int> m(&access);
  std::vector<uint32_t> d{3000, 100, 100};
  ASSERT_EQ(m.initChunking(3, d.data(), 1), 0);
  ASSERT_EQ(m.initFile(stores), 0);
  write(m, 999, 9);
  ASSERT_EQ(m.flushCache(), 0);
  const std::vector<char> b = stored(m);
  // Read back; grown before the directory is loaded.
  ChunkMgr<int> back(&access);
  back.init(3, d.data());
  ASSERT_EQ(back.dbToMem(b.data(), static_cast<uint32_t>(b.size())), 0);
  ASSERT_EQ(back.growFirstDim(), 0);  // the same size: nothing
  EXPECT_EQ(back.numChunks(), 1000u);
  // Chunks hold 3 rows here, so 3007 rows need 1003 chunks. The manager points to d, so
  // growFirstDim sees the new size without being given it. The directory loaded later must have
  // room for 1003 entries, although the stored record holds 1000.
  d[0] = 3007;
  ASSERT_EQ(back.growFirstDim(), 0);
  EXPECT_EQ(back.numChunks(), 1003u);
  EXPECT_EQ(back.cksPDim(0), 1003u);
  EXPECT_EQ(read(back, 999), 9);
  EXPECT_EQ(read(back, 1002), 0);
  write(back, 1002, 12);
  ASSERT_EQ(back.flushCache(), 0);
  EXPECT_EQ(back.storedMaxChunk(), 1002u);
  // Growth with the directory loaded.
  d[0] = 3010;
  // 3010 rows need 1004 chunks. The directory is in memory this time, so it has to be extended
  // with its entries 0 to 1002 kept and the new one null.
  ASSERT_EQ(back.growFirstDim(), 0);
  EXPECT_EQ(back.numChunks(), 1004u);
  EXPECT_EQ(read(back, 1002), 12);
  EXPECT_EQ(read(back, 1003), 0);
  EXPECT_EQ(read(back, 999), 9);
}

TEST_F(Mgr, CopyIntoNewStoresWritesEveryChunkAndLeavesTheSource) {
  ChunkMgr<int> src(&access);
  std::vector<uint32_t> d{64000};  // 2 chunks of 32000 ints
  ASSERT_EQ(src.initChunking(1, d.data(), 0), 0);
  ASSERT_EQ(src.setCacheSize(2), 0);
  ASSERT_EQ(src.initFile(stores), 0);
  ASSERT_EQ(src.numChunks(), 2u);
  write(src, 1, 21);
  const std::vector<char> b = stored(src);
  // Held only in src's cache. A copy made from the records alone would miss this 20, so the copy
  // has to go through src's cache.
  write(src, 0, 20);  // changed, not yet flushed
  ChunkMgr<int> dst(&access);
  dst.init(1, d.data());
  // Reading src's form gives dst the same shape, which the copy requires, and at first also src's
  // directory id. The copy must replace that with a directory of its own, or the two managers
  // would write to one record.
  ASSERT_EQ(dst.dbToMem(b.data(), static_cast<uint32_t>(b.size())), 0);
  LargeStoresAdt other;
  other.set(MemAccess::file(20), 0);
  other.set(MemAccess::file(21), 1);
  ASSERT_EQ(dst.copyChunksFrom(src, other), 0);
  EXPECT_EQ(dst.master_fid(), MemAccess::file(20));
  EXPECT_EQ(dst.entry(0).oid.file, MemAccess::file(21));
  EXPECT_EQ(dst.maxChunk(), 1u);
  ChunkMgr<int> back(&access);
  readBack(back, dst, d);  // appends the whole directory
  EXPECT_EQ(directory(dst).size(), 2u);
  EXPECT_EQ(read(back, 0), 20);
  EXPECT_EQ(read(back, 1), 21);
  // The source's changed chunk is still due for its own record.
  ASSERT_EQ(src.flushCache(), 0);
  EXPECT_EQ(src.entry(0).oid.file, MemAccess::file(11));
  // Another shape is refused.
  ChunkMgr<int> wrong(&access);
  ASSERT_EQ(wrong.initChunking(2, dims.data(), 0), 0);
  EXPECT_EQ(wrong.copyChunksFrom(src, other), adtINVALID_CALL);
}

// A copy on write borrows the source's records, so it is refused where the
// source holds elements in no record: a changed chunk in its cache, or a
// cache-all manager without files. Its writes, evictions included, make
// records of its own; the source's are only read.
TEST_F(Mgr, ASharedCopyBorrowsRecordsAndWritesOnlyItsOwn) {
  ChunkMgr<int> src(&access);
  std::vector<uint32_t> d{96000};  // 3 chunks of 32000 ints
  ASSERT_EQ(src.initChunking(1, d.data(), 0), 0);
  ASSERT_EQ(src.initFile(stores), 0);
  // src has one cache slot, so writing chunk 2 evicts chunk 0 and stores it, while chunk 2 is left
  // changed in the cache.
  for (uint32_t n : {0, 2}) write(src, n, 10 + static_cast<int>(n));
  LargeStoresAdt other;
  other.set(MemAccess::file(20), 0);
  other.set(MemAccess::file(21), 1);
  ChunkMgr<int> dst(&access);
  ASSERT_EQ(dst.initChunking(1, d.data(), 0), 0);
  EXPECT_EQ(dst.shareChunksFrom(src, other), adtINVALID_CALL) << "chunk 2 is changed, not stored";
  ASSERT_EQ(src.flushCache(), 0);
  ChunkMgr<int> cached(&access);
  ASSERT_EQ(cached.initChunking(1, d.data(), 0), 0);
  cached.setCacheAll();
  ASSERT_EQ(cached.initFile(stores), 0);
  write(cached, 1, 5);
  EXPECT_EQ(dst.shareChunksFrom(cached, other), adtINVALID_CALL) << "no records to borrow";

  // A full copy of the records as they are before sharing, to be compared byte by byte once dst
  // has written.
  const auto before = access.records;
  access.clearLog();
  ASSERT_EQ(dst.shareChunksFrom(src, other), 0);
  EXPECT_TRUE(dst.entry(0).borrowed && dst.entry(2).borrowed);
  EXPECT_EQ(dst.entry(2).oid, src.entry(2).oid);
  EXPECT_TRUE(dst.entry(1).oid.isEmpty());
  EXPECT_EQ(read(dst, 2), 12);
  write(dst, 2, 7);
  write(dst, 1, 8);  // one slot: chunk 2 is evicted, written anew
  ASSERT_EQ(dst.flushCache(), 0);
  EXPECT_FALSE(dst.entry(2).borrowed);
  EXPECT_EQ(dst.entry(2).oid.file, MemAccess::file(21));
  EXPECT_TRUE(dst.entry(0).borrowed);
  // No update may hit a record that existed before, and no create may land in file 11, src's data
  // file.
  for (const auto& c : access.calls) {
    EXPECT_TRUE(c.op != MemAccess::kUpdate || before.count(c.oid) == 0) << "a write to the source";
    EXPECT_TRUE(c.op != MemAccess::kCreate || !(c.oid.file == MemAccess::file(11)));
  }
  for (const auto& [oid, rec] : before) EXPECT_EQ(access.find(oid)->bytes, rec.bytes);
  // Stored and read back, the borrowed entries stay borrowed: a drop leaves
  // the source's records.
  ChunkMgr<int> back(&access);
  readBack(back, dst, d);
  ASSERT_EQ(directory(dst).size(), 3u);
  EXPECT_EQ(read(back, 0), 10);
  EXPECT_EQ(read(back, 2), 7);
  EXPECT_TRUE(back.entry(0).borrowed);
  // Destroys the records made for chunks 1 and 2 and dst's directory. Entry 0 kept its borrowed
  // bit through the stored form, so chunk 0's record is left for src.
  ASSERT_EQ(back.dropLargeData(), 0);
  for (const auto& [oid, rec] : before) EXPECT_NE(access.find(oid), nullptr);
  EXPECT_EQ(read(src, 0), 10);
}

// A stored form whose every field was checked refuses anything else
// without changing the manager; with random damage it either refuses or
// yields a manager that every access leaves sound.
TEST_F(Mgr, HostileStoredFormsAreRefused) {
  ChunkMgr<int> m(&access);
  std::vector<uint32_t> d{100, 200, 300};
  ASSERT_EQ(m.initChunking(3, d.data(), 0), 0);
  ASSERT_EQ(m.setCacheSize(3), 0);
  ASSERT_EQ(m.initFile(stores), 0);
  for (uint32_t n : {0, 5, 17}) write(m, n, static_cast<int>(n));
  const std::vector<char> good = stored(m);
  // 8 * 3 + 52 = 76. For rank 3 the extents are at 0, 4 and 8, chunks per dimension at 12, 16 and
  // 20, the count at 24 and the highest chunk number at 72.
  ASSERT_EQ(good.size(), 76u);
  const auto fields = [](const std::vector<char>& from,
                         std::initializer_list<std::pair<size_t, uint32_t>> words) {
    std::vector<char> b(from);
    for (const auto& [off, v] : words) {
      if (off + 4 > b.size()) {
        ADD_FAILURE() << "a field at " << off << " beyond the form";
        continue;
      }
      w_be::store32(b.data() + off, v);
    }
    return b;
  };
  const auto put = [&](const std::vector<char>& b, size_t off, uint32_t v) {
    return fields(b, {{off, v}});
  };
  struct Case {
    const char* what;
    std::vector<char> bytes;
    uint32_t len;
  };
  // Each case breaks one rule of a form that is otherwise right: extents 16, 33, 50, chunks 7, 7,
  // 6, count 294. In the last case the extents cover the array with a single chunk and the count
  // and highest number agree with that, so only the chunk's byte size can be the reason for
  // refusal.
  const Case cases[] = {
      {"cut short", good, 75},
      {"extent 0", put(good, 4, 0), 76},
      {"chunks per dimension off by one", put(good, 12 + 4, 8), 76},
      {"count other than the product", put(good, 24, 295), 76},
      {"highest chunk at the count", put(good, 72, 294), 76},
      {"chunks of more than 2^32 bytes",
       fields(good, {{0, 100},
                     {4, 200},
                     {8, 0xFFFFFF00u},
                     {12, 1},
                     {16, 1},
                     {20, 1},
                     {24, 1},
                     {72, 0xFFFFFFFFu}}),
       76},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChunkMgr<int> back(&access);
    back.init(3, d.data());
    EXPECT_EQ(back.dbToMem(k.bytes.data(), k.len), adtCORRUPT_ADT_DATA);
    // The form is checked before any of it is stored, so a refusal leaves the manager empty, not
    // half filled.
    EXPECT_EQ(back.numChunks(), 0u);
    EXPECT_TRUE(back.masterOid().isEmpty());
  }
  ChunkMgr<int> rank0(&access);
  rank0.init(0, d.data());
  EXPECT_EQ(rank0.dbToMem(good.data(), 76), adtCORRUPT_ADT_DATA);
  ChunkMgr<int> noDims(&access);
  EXPECT_EQ(noDims.dbToMem(good.data(), 76), adtINVALID_CALL);

  // A directory record of another length, or with an unknown flag, or a
  // chunk never written (entry 1) that borrows.
  std::vector<char>& dir = access.find(m.masterOid())->bytes;
  // The chunks written are 0, 5 and 17, so the good directory has 18 entries, 432 bytes. dir
  // refers to the record itself, so a change to it is what the next manager loads.
  const std::vector<char> dirGood = dir;
  struct DirCase {
    const char* what;
    size_t size;
    size_t flagAt;
    uint32_t flag;
    int rc;
  };
  const DirCase dirCases[] = {
      {"one entry short", dirGood.size() - 24, 0, 0, adtCORRUPT_ADT_DATA},
      {"longer than promised", dirGood.size() + 24, 0, 0, adtSM_ERROR},
      {"flag 4", dirGood.size(), 5 * 24 + 20, 4, adtCORRUPT_ADT_DATA},
      {"borrowing no record", dirGood.size(), 1 * 24 + 20, 2, adtCORRUPT_ADT_DATA},
  };
  for (const DirCase& k : dirCases) {
    SCOPED_TRACE(k.what);
    dir = dirGood;
    dir.resize(k.size);
    // Offset 0 is inside an id, never a flags word, so the table uses it to mean that no flag is
    // changed.
    if (k.flagAt != 0) w_be::store32(dir.data() + k.flagAt, k.flag);
    ChunkMgr<int> back(&access);
    back.init(3, d.data());
    ASSERT_EQ(back.dbToMem(good.data(), 76), 0);
    NChunk<int>* c = nullptr;
    EXPECT_EQ(back.getChunk(0, c), k.rc);
    EXPECT_FALSE(back.masterLoaded());
    // A drop needs the directory to know which records to destroy, so it meets the same error as
    // the chunk request.
    EXPECT_EQ(back.dropLargeData(), k.rc);
  }
  dir = dirGood;

  std::mt19937 rng(107);
  int taken = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<char> b = good;
    // One to three bit flips. Some results are still valid: an extent of 50 turned into 51 needs 6
    // chunks for 300 elements just as before. Others damage only an id, which the form cannot
    // check by itself.
    for (int flips = 1 + rng() % 3; flips > 0; --flips) b[rng() % b.size()] ^= 1 << (rng() % 8);
    ChunkMgr<int> back(&access);
    back.init(3, d.data());
    const int rc = back.dbToMem(b.data(), 76);
    ASSERT_TRUE(rc == 0 || rc == adtCORRUPT_ADT_DATA) << rc;
    if (rc != 0) continue;
    ++taken;  // ids and the highest number below the count may differ
    NChunk<int>* c = nullptr;
    // The results are ignored, since a damaged id may make any of these requests fail. The numbers
    // include the last chunk and the first one beyond the count.
    for (uint32_t n : {0u, 5u, back.numChunks() - 1, back.numChunks()}) back.getChunk(n, c);
    if (back.beginAccessAll() == 0) {
      bool done = false;
      for (int k = 0; k < 5 && !done && back.fetchChunk(c, done) == 0; ++k) {
      }
    }
    back.reset();
  }
  // Makes sure the rounds did not all end in a refusal, which would leave the accesses above
  // untried.
  EXPECT_GT(taken, 0);
}

// Random hyperslab reads and writes through the manager, against a dense
// copy of the array, then a round trip of the stored form.
void hyperslabsAgainstDenseModel(uint32_t slots, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << slots << " slots");
  MemAccess access;
  LargeStoresAdt stores;
  stores.set(MemAccess::file(10), 0);
  stores.set(MemAccess::file(11), 1);
  std::vector<uint32_t> dims{100, 100, 100};  // 4 x 4 x 4 chunks of 33^3
  ChunkMgr<int> m(&access);
  ASSERT_EQ(m.initChunking(3, dims.data(), 0), 0);
  ASSERT_EQ(m.numChunks(), 64u);
  ASSERT_EQ(m.setCacheSize(slots), 0);
  ASSERT_EQ(m.initFile(stores), 0);
  std::vector<int> dense(100 * 100 * 100, 0);
  std::mt19937 rng(seed);
  const auto index = [](const uint32_t* a) { return (a[0] * 100 + a[1]) * 100 + a[2]; };
  for (int op = 0; op < 40; ++op) {
    uint32_t s[3], e[3], t[3];
    size_t n = 1;
    for (int i = 0; i < 3; ++i) {
      s[i] = rng() % 100;
      t[i] = rng() % 6 == 0 ? 1 + rng() % 40 : 1 + rng() % 2;
      // Keeps the last index, s + (e - 1) * t, at 99 or below: s = 90 and t = 2 allow (9 / 2) + 1
      // = 5 elements, ending at 98. The limit of 30 keeps a buffer to 27000 elements.
      e[i] = 1 + rng() % std::min<uint32_t>((99 - s[i]) / t[i] + 1, 30);
      n *= e[i];
    }
    const bool writing = rng() % 2 == 0;
    std::vector<int> buf(n);
    // Every third operation writes random values, which hardly compress, and the others one
    // repeated value, which does. Chunk records therefore change between the two forms as they are
    // rewritten.
    if (writing)
      for (size_t k = 0; k < n; ++k) buf[k] = (op % 3 == 0) ? static_cast<int>(rng()) : op * 100;
    ASSERT_EQ(m.beginAccess(s, e, t), 0);
    for (;;) {
      NChunk<int>* c = nullptr;
      bool done = false;
      ASSERT_EQ(m.fetchChunk(c, done), 0);
      if (done) break;
      // Each chunk copies only its own part of the hyperslab, to or from buf. The walk has to
      // deliver every chunk touched, or a part of buf stays uncopied.
      ASSERT_EQ(c->clip(s, e, buf.data(), writing, t), 0);
    }
    // buf is ordered with the last dimension fastest, so k simply counts up as the three loops
    // run.
    size_t k = 0;
    uint32_t a[3];
    for (uint32_t i = 0; i < e[0]; ++i)
      for (uint32_t j = 0; j < e[1]; ++j)
        for (uint32_t l = 0; l < e[2]; ++l, ++k) {
          a[0] = s[0] + i * t[0];
          a[1] = s[1] + j * t[1];
          a[2] = s[2] + l * t[2];
          if (writing)
            dense[index(a)] = buf[k];
          else
            ASSERT_EQ(buf[k], dense[index(a)]) << "op " << op << " element " << k;
        }
  }
  std::vector<char> form(m._dbSize());
  char* p = form.data();
  ASSERT_EQ(m.memToDb(p), 0);
  ChunkMgr<int> back(&access);
  back.init(3, dims.data());
  ASSERT_EQ(back.dbToMem(form.data(), static_cast<uint32_t>(form.size())), 0);
  // Two slots for 64 chunks, so the walk has to read chunks from their records and evict as it
  // goes.
  ASSERT_EQ(back.setCacheSize(2), 0);
  const uint32_t zero[] = {0, 0, 0}, ones[] = {1, 1, 1};
  // Filled with -1 so that an element the walk failed to deliver differs from the 0 of elements
  // never written.
  std::vector<int> all(dense.size(), -1);
  ASSERT_EQ(back.beginAccessAll(), 0);
  for (;;) {
    NChunk<int>* c = nullptr;
    bool done = false;
    ASSERT_EQ(back.fetchChunk(c, done), 0);
    if (done) break;
    ASSERT_EQ(c->clip(zero, dims.data(), all.data(), false, ones), 0);
  }
  EXPECT_EQ(all, dense);
}

// Two entries naming one record would let a write to one chunk show in the
// other, and an entry naming the directory record would write elements over
// the directory: a directory record holding either is refused when it is
// loaded, and nothing is destroyed through it.
TEST_F(Mgr, ADirectoryNamingOneRecordTwiceIsRefused) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  for (uint32_t n : {0, 3, 5}) write(m, n, static_cast<int>(n) + 1);
  const std::vector<char> form = stored(m);
  std::vector<char>& dir = access.find(m.masterOid())->bytes;
  const std::vector<char> good = dir;
  ASSERT_EQ(good.size(), 6u * 24);
  char directoryId[TV_Oid::kStoredLen];
  m.masterOid().toBytes(directoryId);
  const struct {
    const char* what;
    size_t entry;
    const char* id;
  } cases[] = {
      {"chunk 5 names chunk 0's record", 5, good.data()},
      {"chunk 1, never written, names chunk 3's record", 1, good.data() + 3 * 24},
      {"chunk 0 names the directory record", 0, directoryId},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    dir = good;
    // Replaces the 20 id bytes and leaves the flags, so the entry remains well formed by itself
    // and only the comparison with the other ids can reveal it.
    std::memcpy(dir.data() + k.entry * 24, k.id, TV_Oid::kStoredLen);
    const size_t records = access.recordCount();
    ChunkMgr<int> back(&access);
    back.init(2, dims.data());
    ASSERT_EQ(back.dbToMem(form.data(), static_cast<uint32_t>(form.size())), 0);
    NChunk<int>* c = nullptr;
    // Chunk 3 is requested in each case, even where its own entry is intact: one bad entry makes
    // the whole directory unusable.
    EXPECT_EQ(back.getChunk(3, c), adtCORRUPT_ADT_DATA);
    EXPECT_FALSE(back.masterLoaded());
    EXPECT_EQ(back.dropLargeData(), adtCORRUPT_ADT_DATA);
    // The drop must be refused before its first destroy; with a repeated id it would otherwise
    // destroy another chunk's record or the directory itself.
    EXPECT_EQ(access.recordCount(), records);
  }
  dir = good;
  ChunkMgr<int> back(&access);
  back.init(2, dims.data());
  ASSERT_EQ(back.dbToMem(form.data(), static_cast<uint32_t>(form.size())), 0);
  EXPECT_EQ(read(back, 5), 6);
  EXPECT_EQ(read(back, 0), 1);
}

TEST_F(Mgr, HyperslabsMatchADenseModelWithOneThreeAnd200Slots) {
  // One slot evicts at almost every change of chunk, three slots mix hits with evictions, and 200
  // slots hold all 64 chunks, so records are written only by the final flush.
  hyperslabsAgainstDenseModel(1, 11);
  hyperslabsAgainstDenseModel(3, 12);
  hyperslabsAgainstDenseModel(200, 13);
}

TEST_F(Mgr, ResetKeepsTheDirectoryAllocationWithNullEntries) {
  ChunkMgr<int> m(&access);
  makeNew(m);
  write(m, 3, 1);
  ASSERT_EQ(m.flushCache(), 0);
  // Taken after the flush and compared after reset. Equal sizes show that the directory's memory
  // was kept, which is also why entry(3) may still be read although the manager has no chunks.
  const uint32_t size = m.instanceSize();
  m.reset();
  EXPECT_EQ(m.instanceSize(), size);
  EXPECT_TRUE(m.entry(3).oid.isEmpty());
  EXPECT_EQ(m.numChunks(), 0u);
  EXPECT_TRUE(m.masterOid().isEmpty());
}

}  // namespace
