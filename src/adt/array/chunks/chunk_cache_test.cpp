// Tests of the chunk cache: first-in first-out eviction with one and three
// slots, the slot count's limits, cache-all mode, chunks without a record,
// write-back and its FlushInfo records, the order of a flush's list, and a
// chunk whose read or write-back fails.
#include "chunk_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"
#include "mem_access.h"

namespace {

class Cache : public AdtTest {
 protected:
  void TearDown() override {
    for (FlushInfo* f : lists) freeFlushList(f);
    AdtTest::TearDown();
  }
  // A chunk of 16 ints along one dimension, numbered n.
  static chunkSpec spec(uint32_t n) { return chunkSpec{1, {16}, {16 * n}}; }

  // The chunk numbered n, with a record id when given; 0 or the error.
  int get(uint32_t n, NChunk<int>*& c, const TV_Oid& oid = TV_Oid::null, bool compressed = false) {
    FlushInfo* f = nullptr;
    const int rc = cache.getChunk(n, c, oid, compressed, spec(n), f);
    last = f;
    if (f != nullptr) lists.push_back(f);
    return rc;
  }
  NChunk<int>* get(uint32_t n) {
    NChunk<int>* c = nullptr;
    EXPECT_EQ(get(n, c), 0) << n;
    return c;
  }
  // Which slot holds n, or -1.
  int slotOf(uint32_t n) const {
    uint32_t s;
    return cache.chunkCached(n, s) ? static_cast<int>(s) : -1;
  }
  static void change(NChunk<int>* c, int v) {
    const uint32_t p[] = {0};
    c->setVal(p, v);
  }
  // A record holding chunk n's elements, all v.
  TV_Oid recordOf(int v) {
    NChunk<int> c;
    EXPECT_EQ(c.init(spec(0)), 0);
    c.fill(v);
    TV_Oid oid;
    bool compressed;
    char* buf = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(c.create(oid, MemAccess::file(9), &access, compressed, buf, len), 0);
    delete[] buf;
    EXPECT_TRUE(compressed);
    return oid;
  }

  MemAccess access;
  ChunkCache<int> cache{&access};
  FlushInfo* last = nullptr;
  std::vector<FlushInfo*> lists;
};

TEST_F(Cache, OneSlotReplacesTheHeldChunkOnEveryMiss) {
  EXPECT_EQ(cache.cacheSize(), 1u);
  cache.setFid(MemAccess::file(3));
  NChunk<int>* a = get(1);
  change(a, 11);
  NChunk<int>* b = get(2);  // writes 1 back first
  EXPECT_EQ(b, a);          // the same object, now chunk 2
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->chunkNum, 1u);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(last->oid.file, MemAccess::file(3));
  EXPECT_EQ(b->upperLeftPt()[0], 32u);
  EXPECT_EQ(b->locData()[0], 0);  // chunk 2 has no record: zeros
  EXPECT_EQ(slotOf(1), -1);
  get(1);  // 2 was not changed: nothing written
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(access.count(MemAccess::kCreate), 1);
}

TEST_F(Cache, SlotCountOnlyGrowsUpTo200) {
  EXPECT_EQ(cache.setCacheSize(5), 0);
  EXPECT_EQ(cache.setCacheSize(3), 0);
  EXPECT_EQ(cache.cacheSize(), 5u);
  EXPECT_EQ(cache.setCacheSize(0), 0);
  EXPECT_EQ(cache.cacheSize(), 5u);
  EXPECT_EQ(cache.setCacheSize(201), adtINVALID_CACHE_SZ);
  EXPECT_EQ(cache.cacheSize(), 5u);
  EXPECT_NE(internal().find("Cache size specified is larger than allowed."), std::string::npos);
  EXPECT_EQ(cache.setCacheSize(200), 0);
  EXPECT_EQ(cache.cacheSize(), 200u);
  cache.reset();
  EXPECT_EQ(cache.cacheSize(), 1u);
}

TEST_F(Cache, ThreeSlotsFillInOrderAndEvictFirstInFirstOut) {
  ASSERT_EQ(cache.setCacheSize(3), 0);
  for (uint32_t n : {7, 8, 9}) get(n);
  EXPECT_EQ(slotOf(7), 0);
  EXPECT_EQ(slotOf(8), 1);
  EXPECT_EQ(slotOf(9), 2);
  get(7);  // a hit moves nothing
  get(10);
  EXPECT_EQ(slotOf(10), 0);
  EXPECT_EQ(slotOf(7), -1);
  get(11);
  EXPECT_EQ(slotOf(11), 1);
  EXPECT_EQ(slotOf(8), -1);
  EXPECT_EQ(slotOf(9), 2);
  // Growing keeps the hand where it is; the free slot wins.
  ASSERT_EQ(cache.setCacheSize(4), 0);
  get(12);
  EXPECT_EQ(slotOf(12), 3);
  get(13);
  EXPECT_EQ(slotOf(13), 2);
  EXPECT_EQ(slotOf(9), -1);
}

TEST_F(Cache, AHitReturnsTheSameChunkAndLeavesTheListAlone) {
  NChunk<int>* a = get(4);
  FlushInfo marker{};
  FlushInfo* f = &marker;
  NChunk<int>* c = nullptr;
  ASSERT_EQ(cache.getChunk(4, c, TV_Oid::null, false, spec(4), f), 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(f, &marker);
}

TEST_F(Cache, AChunkWithoutARecordIsZerosAndFlushingItCreatesOne) {
  const TV_Oid filled = recordOf(5);
  access.clearLog();
  NChunk<int>* c = nullptr;
  ASSERT_EQ(get(1, c, filled, true), 0);
  EXPECT_EQ(c->locData()[15], 5);
  EXPECT_EQ(c->dirty(), 0);
  // The slot's object held chunk 1's fives; chunk 2 has no record.
  NChunk<int>* z = get(2);
  ASSERT_EQ(z, c);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z->locData()[i], 0) << i;
  EXPECT_EQ(access.count(MemAccess::kGet), 1);  // only chunk 1 was read
  cache.setFid(MemAccess::file(4));
  change(z, 2);
  FlushInfo* f = nullptr;
  ASSERT_EQ(cache.flushCache(f), 0);
  lists.push_back(f);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->chunkNum, 2u);
  EXPECT_EQ(f->oid.file, MemAccess::file(4));
  ASSERT_NE(access.find(f->oid), nullptr);
  EXPECT_EQ(f->oid.filler.u, 0);
  EXPECT_EQ(z->dirty(), 0);
  EXPECT_EQ(slotOf(2), 0);  // still held, now clean
}

TEST_F(Cache, EvictingWritesOnlyChangedChunks) {
  cache.setFid(MemAccess::file(3));
  ASSERT_EQ(cache.setCacheSize(2), 0);
  get(1);
  change(get(2), 1);
  get(3);  // evicts 1, clean
  EXPECT_EQ(last, nullptr);
  get(4);  // evicts 2, changed
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->chunkNum, 2u);
  EXPECT_EQ(access.count(MemAccess::kCreate), 1);
}

TEST_F(Cache, CacheAllHolds200AndRefusesThe201st) {
  cache.setCacheAll();
  EXPECT_TRUE(cache.cacheAll());
  std::vector<NChunk<int>*> held;
  for (uint32_t n = 0; n < 200; ++n) held.push_back(get(n));
  NChunk<int>* c = nullptr;
  EXPECT_EQ(get(200, c), adtCACHE_OVERFLOW);
  EXPECT_EQ(last, nullptr);
  for (uint32_t n = 0; n < 200; ++n) {
    EXPECT_EQ(slotOf(n), static_cast<int>(n));
    EXPECT_EQ(get(n), held[n]);
  }
  EXPECT_NE(internal().find("Cache not large enough to handle function."), std::string::npos);
}

TEST_F(Cache, FlushListRunsFromTheHighestSlotDown) {
  cache.setFid(MemAccess::file(3));
  ASSERT_EQ(cache.setCacheSize(3), 0);
  change(get(5), 1);
  get(6);
  change(get(7), 1);
  FlushInfo* f = nullptr;
  ASSERT_EQ(cache.flushCache(f), 0);
  lists.push_back(f);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->chunkNum, 7u);
  ASSERT_NE(f->next, nullptr);
  EXPECT_EQ(f->next->chunkNum, 5u);
  EXPECT_EQ(f->next->next, nullptr);
  FlushInfo* again = f;  // set to null first
  ASSERT_EQ(cache.flushCache(again), 0);
  EXPECT_EQ(again, nullptr);
}

TEST_F(Cache, AChunkThatCannotBeReadIsNotKept) {
  const TV_Oid good = recordOf(3);
  TV_Oid gone = recordOf(4);
  access.records.erase(gone);
  ASSERT_EQ(cache.setCacheSize(2), 0);
  NChunk<int>* c = nullptr;
  EXPECT_EQ(get(1, c, gone, true), adtSM_ERROR);
  EXPECT_EQ(slotOf(1), -1);
  // Asked again it is read again, and not served from the slot.
  access.clearLog();
  EXPECT_EQ(get(1, c, gone, true), adtSM_ERROR);
  EXPECT_EQ(access.count(MemAccess::kGet), 1);
  // The slot is free: the next chunk takes it, and nothing is written back.
  ASSERT_EQ(get(2, c, good, true), 0);
  EXPECT_EQ(slotOf(2), 0);
  FlushInfo* f = nullptr;
  ASSERT_EQ(cache.flushCache(f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(access.count(MemAccess::kUpdate) + access.count(MemAccess::kCreate), 0);
}

TEST_F(Cache, AVictimThatCannotBeWrittenStaysHeldAndChanged) {
  cache.setFid(MemAccess::file(3));
  change(get(1), 9);
  access.failAt(MemAccess::kCreate);
  NChunk<int>* c = nullptr;
  EXPECT_EQ(get(2, c), adtSM_ERROR);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(slotOf(1), 0);
  NChunk<int>* again = get(1);
  EXPECT_EQ(again->dirty(), 1);
  EXPECT_EQ(again->locData()[0], 9);
  get(2);  // the write succeeds now
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->chunkNum, 1u);
}

TEST_F(Cache, AnEvictedChunkIsStoredBigEndianAndReadBackWhole) {
  // An eviction leaves the slot's buffer in stored order for the next
  // chunk; the record, and the chunk read back from it, must not see that.
  struct Case {
    const char* what;
    bool hasRecord;
    bool failFirst;
  };
  const Case cases[] = {
      {"created", false, false},
      {"updated", true, false},
      {"an update that fails first", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MemAccess a;
    a.compressWrites = false;
    ChunkCache<int> one(&a);
    one.setFid(MemAccess::file(3));
    TV_Oid oid = TV_Oid::null;
    if (k.hasRecord) {
      NChunk<int> c;
      ASSERT_EQ(c.init(spec(1)), 0);
      char* buf = nullptr;
      unsigned int len = 0;
      bool compressed = false;
      ASSERT_EQ(c.create(oid, MemAccess::file(3), &a, compressed, buf, len), 0);
      delete[] buf;
    }
    FlushInfo* f = nullptr;
    NChunk<int>* c = nullptr;
    ASSERT_EQ(one.getChunk(1, c, oid, false, spec(1), f), 0);
    for (uint32_t i = 0; i < 16; ++i) c->locData()[i] = static_cast<int>(0x01020300 + i);
    c->markDirty();
    if (k.failFirst) {
      a.failAt(MemAccess::kUpdate);
      ASSERT_EQ(one.getChunk(2, c, TV_Oid::null, false, spec(2), f), adtSM_ERROR);
      ASSERT_EQ(f, nullptr);
      ASSERT_EQ(one.getChunk(1, c, oid, false, spec(1), f), 0);  // still held
      EXPECT_EQ(c->locData()[15], 0x0102030F);
    }
    ASSERT_EQ(one.getChunk(2, c, TV_Oid::null, false, spec(2), f), 0);
    ASSERT_NE(f, nullptr);
    const TV_Oid written = f->oid;
    freeFlushList(f);
    const MemAccess::Record* rec = a.find(written);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->bytes.size(), 64u);
    const std::vector<char> first(rec->bytes.begin(), rec->bytes.begin() + 8);
    EXPECT_EQ(first, (std::vector<char>{1, 2, 3, 0, 1, 2, 3, 1}));
    // Chunk 2 had no record: zeros, not the evicted chunk's bytes.
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(c->locData()[i], 0) << i;
    ASSERT_EQ(one.getChunk(1, c, written, false, spec(1), f), 0);
    freeFlushList(f);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(c->locData()[i], static_cast<int>(0x01020300 + i));
  }
}

TEST_F(Cache, InstanceSizeCountsChunkObjectsAndTheWorkBuffer) {
  const uint32_t empty = cache.instanceSize();
  EXPECT_EQ(empty, sizeof(ChunkCache<int>));
  cache.setFid(MemAccess::file(3));
  change(get(1), 1);
  get(2);  // writes 1: the work buffer now exists
  EXPECT_EQ(cache.instanceSize(),
            empty + sizeof(NChunk<int>) + 16 * sizeof(int) + 16 * 4 * 12 / 10);
}

}  // namespace
