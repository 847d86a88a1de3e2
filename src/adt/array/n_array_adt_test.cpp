// The array value model: installation, a new value, type parameters with
// UNLIMITED and their refusals, emptying, chunk access by form, shape
// comparison, memory footprint and cache policies on local and chunked
// values.
#include <gtest/gtest.h>

#include <memory>

#include "array_fixture.h"
#include "type_table.h"

namespace {

using T = AdtInfo;

StringArray list(std::initializer_list<const char*> entries) {
  StringArray p;
  for (const char* e : entries) p << e;
  return p;
}
std::vector<std::string> entries(const StringArray& p) {
  std::vector<std::string> out;
  for (int i = 0; i < p.GetCount(); ++i) out.push_back(p[i].String());
  return out;
}

TEST_F(ArrayTest, InstallsThreeTypesWithTheTableCapabilities) {
  for (T::_AttrType t : {T::_UInt1ArrayAdt, T::_UInt2ArrayAdt, T::_Int4ArrayAdt}) {
    SCOPED_TRACE(kAdtTypes[t].name);
    ASSERT_FALSE(tarvAdtInfo.isPlaceholder(t));
    const baseAdt* proto = tarvAdtInfo.adtPtr[t];
    EXPECT_EQ(proto->myType().baseType(), t);
    EXPECT_EQ(proto->isHashable(), kAdtTypes[t].hash);
    EXPECT_EQ(proto->isBTreeIndexable(), kAdtTypes[t].btree);
    EXPECT_EQ(proto->isSortable(), kAdtTypes[t].sort);
    EXPECT_FALSE(proto->isSpatial());
    EXPECT_TRUE(tarvAdtInfo.isLarge(AdtInfo::AttrType(t)));

    // A new value: rank 1, first size 0, local, empty, a bare type.
    baseAdt* made = nullptr;
    ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), made), 0);
    std::unique_ptr<baseAdt> v(made);
    auto* a = dynamic_cast<baseArrayAdt*>(v.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rank(), 1u);
    EXPECT_EQ(a->dimSz(0), 0u);
    EXPECT_TRUE(a->islocal());
    EXPECT_FALSE(a->unlimDim());
    EXPECT_EQ(a->locData(), nullptr);
    EXPECT_FALSE(v->myType().isParameterized());
    StringArray p = list({"junk"});
    EXPECT_EQ(v->getParams(p), 0);
    EXPECT_EQ(p.GetCount(), 0);
  }
  // The registry gives a value of a parameterised type its shape.
  baseAdt* made = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(T::_Int4ArrayAdt, list({"4", "5"})), made),
            0);
  std::unique_ptr<baseAdt> shaped(made);
  EXPECT_EQ(packed(shaped->myType()), "ARRAYINT4[2][1]4[1]5");
  std::unique_ptr<baseAdt> fresh(shaped->dupBaseType());
  EXPECT_EQ(typeid(*fresh), typeid(Int4ArrayAdt));
  EXPECT_EQ(static_cast<Int4ArrayAdt&>(*fresh).rank(), 1u);
  EXPECT_EQ(static_cast<Int4ArrayAdt&>(*fresh).dimSz(0), 0u);

  // The start-up check passes; the spatial, text and multimedia types'
  // libraries, which this program does not link, count as not built here.
  std::vector<int> notBuilt(kTypesNotBuiltYet, kTypesNotBuiltYet + kTypesNotBuiltYetCount);
  for (int t : {T::_PointAdt, T::_RectangleAdt, T::_ClosedPolygonAdt, T::_PolyLineAdt,
                T::_CircleAdt, T::_SCPolygonAdt, T::_TextAdt, T::_BlobAdt, T::_ClobAdt, T::_Raster8bAdt, T::_Raster16bAdt, T::_Raster24bAdt, T::_GifAdt, T::_VideoAdt, T::_AudioAdt, T::_Dicom3Adt, T::_Video1Adt, T::_Video2Adt, T::_UrlAdt})
    notBuilt.push_back(t);
  std::ostringstream log;
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt.data(), static_cast<int>(notBuilt.size())), 0)
      << log.str();
  for (const char* name :
       {" ARRAYUINT1", " ARRAYUINT2", " ARRAYINT4", " ONEDARRAYINT4", " ONEDARRAYCHAR"})
    EXPECT_EQ(log.str().find(name), std::string::npos) << log.str();
}

struct ParamCase {
  std::vector<const char*> in;
  int rc;
  // The shape afterwards: the value starts as 7 x 8.
  uint32_t rank;
  std::vector<uint32_t> sizes;
  bool unlimited;
  std::vector<std::string> back;  // getParams afterwards
};

template <typename E>
void runParamCases(const std::vector<ParamCase>& cases, ServerErrorManager& em) {
  for (const ParamCase& c : cases) {
    std::string name;
    for (const char* e : c.in) name += std::string(e ? e : "(null)") + " ";
    SCOPED_TRACE(name + "elements of " + std::to_string(sizeof(E)));
    NArrayAdt<E> v;
    ASSERT_EQ(v.setParams(list({"7", "8"})), 0);
    em.Reset();
    StringArray p;
    for (const char* e : c.in) p << e;
    EXPECT_EQ(v.setParams(p), c.rc);
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
    EXPECT_EQ(v.rank(), c.rank);
    for (uint32_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(v.dimSz(i), c.sizes[i]) << i;
    for (uint32_t i = static_cast<uint32_t>(c.sizes.size()); i < 5; ++i) EXPECT_EQ(v.dimSz(i), 0u);
    EXPECT_EQ(v.unlimDim(), c.unlimited);
    StringArray got;
    EXPECT_EQ(v.getParams(got), 0);
    EXPECT_EQ(entries(got), c.back);
  }
}

TEST_F(ArrayTest, SetParamsTakesSizesAndRefusesBadLists) {
  const std::vector<std::string> kept = {"7", "8"};
  runParamCases<int>(
      {
          {{"UNLIMITED", "10"}, 0, 2, {3000, 10}, true, {"UNLIMITED", "10"}},
          {{"0"}, 0, 1, {0}, false, {}},
          {{"3", "4", "5", "6", "7"}, 0, 5, {3, 4, 5, 6, 7}, false, {"3", "4", "5", "6", "7"}},
          {{}, 0, 2, {7, 8}, false, kept},
          // Refused lists leave the value as it was.
          {{"0", "5"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"many"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"5", "UNLIMITED"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"1", "2", "3", "4", "5", "6"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"10", "-1"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"-4"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"4294967296"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          // 2^30 int elements are 2^32 bytes.
          {{"65536", "16384"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          {{"65536", "16383"}, 0, 2, {65536, 16383}, false, {"65536", "16383"}},
      },
      em);
  runParamCases<unsigned char>(
      {
          {{"65536", "16384"}, 0, 2, {65536, 16384}, false, {"65536", "16384"}},
          // 2^32 elements, where a 32-bit product would be 0.
          {{"65536", "65536"}, adtBAD_PARAMS, 2, {7, 8}, false, kept},
          // The largest size reads back as itself, not as a negative number.
          {{"4294967295"}, 0, 1, {4294967295u}, false, {"4294967295"}},
      },
      em);
}

TEST_F(ArrayTest, ResetKeepsTheShapeAndDeepResetClearsIt) {
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  ASSERT_EQ(v.setParams(list({"UNLIMITED", "3"})), 0);
  const uint32_t footprint = v.instanceSize();
  v.reset();
  EXPECT_TRUE(v.unlimDim());
  EXPECT_TRUE(v.islocal());
  EXPECT_EQ(v.flagBits(), 3);
  EXPECT_EQ(v.rank(), 2u);
  EXPECT_EQ(v.dimSz(0), 3000u);
  EXPECT_EQ(v.dimSz(1), 3u);
  EXPECT_EQ(v.instanceSize(), footprint);  // the emptied chunk keeps its buffer
  v.deep_reset();
  EXPECT_FALSE(v.unlimDim());
  EXPECT_EQ(v.rank(), 1u);
  EXPECT_EQ(v.dimSz(0), 0u);
  EXPECT_EQ(v.dimSz(1), 0u);
  EXPECT_EQ(v.flagBits(), 1);
}

TEST_F(ArrayTest, ChunkAccessByForm) {
  Int4ArrayAdt local;
  const uint32_t bare = local.instanceSize();
  ASSERT_EQ(readText(local, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  EXPECT_GT(local.instanceSize(), bare + 24);
  NChunk<int>* c = nullptr;
  ASSERT_EQ(local.getChunk(0, c), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dataLen(), 6u);
  EXPECT_EQ(c->locData(), local.localData());
  EXPECT_EQ(local.localData()[5], 6);
  EXPECT_EQ(local.getChunk(1, c), adtBAD_CHUNK_REQ);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(local.numChunks(), 1u);
  EXPECT_EQ(local.chunksPerDim(0), 1u);
  EXPECT_EQ(local.chunksPerDim(1), 1u);

  // A shape from the type parameters alone holds no elements.
  Int4ArrayAdt shapeOnly;
  ASSERT_EQ(shapeOnly.setParams(list({"4"})), 0);
  EXPECT_EQ(shapeOnly.getChunk(0, c), adtINVALID_CALL);

  // An external array has no chunks before the second load phase.
  Int4ArrayAdt external;
  ASSERT_EQ(readText(external, "<300, 300>;<>"), 0);
  EXPECT_EQ(external.numChunks(), 0u);
  EXPECT_EQ(external.getChunk(0, c), adtLARGE_UNLOADED);

  // A chunked one asks its manager.
  Int4ArrayAdt chunked;
  chunked.setAccessPtr(&access);
  ASSERT_EQ(load(chunked, chunkedRecord<int>({1000, 1000})), 0);
  EXPECT_TRUE(chunked.isChunked());
  EXPECT_EQ(chunked.numChunks(), 49u);
  EXPECT_EQ(chunked.chunksPerDim(1), 7u);
  ASSERT_EQ(chunked.getChunk(48, c), 0);
  EXPECT_EQ(c->upperLeftPt()[0], 996u);
  EXPECT_EQ(chunked.getChunk(49, c), adtBAD_CHUNK_REQ);
  EXPECT_GT(chunked.instanceSize(), local.instanceSize());
}

TEST_F(ArrayTest, CompatibleComparesFormShapeAndChunking) {
  Int4ArrayAdt a, b;
  ASSERT_EQ(readText(a, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  ASSERT_EQ(readText(b, "<2, 3>;<>"), 0);
  EXPECT_TRUE(a.compatible(&b));
  ASSERT_EQ(b.setParams(list({"UNLIMITED", "3"})), 0);
  ASSERT_EQ(readText(b, "<2, 3>;<>"), 0);
  EXPECT_TRUE(b.unlimDim());
  EXPECT_TRUE(a.compatible(&b));  // the UNLIMITED mark plays no part
  EXPECT_FALSE(a.compatible(nullptr));

  Int4ArrayAdt c1, c2, c3, c4;
  for (auto* v : {&c1, &c2, &c3, &c4}) v->setAccessPtr(&access);
  ASSERT_EQ(load(c1, chunkedRecord<int>({1000, 1000})), 0);
  ASSERT_EQ(load(c2, chunkedRecord<int>({1000, 1000})), 0);
  // UNLIMITED leaves dimension 0 out of the shape rule: other extents.
  ASSERT_EQ(load(c3, chunkedRecord<int>({1000, 1000}, 2)), 0);
  ASSERT_EQ(load(c4, chunkedRecord<int>({1000, 999})), 0);
  EXPECT_TRUE(c1.compatible(&c2));
  EXPECT_NE(c1.chunkManager()->extents()[1], c3.chunkManager()->extents()[1]);
  EXPECT_FALSE(c1.compatible(&c3));
  EXPECT_FALSE(c1.compatible(&c4));

  // Local against chunked of the same sizes.
  Int4ArrayAdt small, smallChunked;
  smallChunked.setAccessPtr(&access);
  ASSERT_EQ(readText(small, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  ASSERT_EQ(load(smallChunked, chunkedRecord<int>({2, 3})), 0);
  EXPECT_FALSE(small.compatible(&smallChunked));
  EXPECT_FALSE(smallChunked.compatible(&small));
  // External arrays have no chunking to compare.
  Int4ArrayAdt e1, e2;
  ASSERT_EQ(readText(e1, "<300, 300>;<>"), 0);
  ASSERT_EQ(readText(e2, "<300, 300>;<>"), 0);
  EXPECT_FALSE(e1.compatible(&e2));
}

CachePolicy policy(uint32_t n, bool all) {
  CachePolicy p;
  p._numChunks = n;
  p._cacheAll = all;
  p._initialized = true;
  return p;
}

TEST_F(ArrayTest, CachePoliciesOnAChunkedValue) {
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  ASSERT_EQ(load(v, chunkedRecord<int>({1000, 1000})), 0);
  ChunkCache<int>& cache = v.chunkManager()->cache();
  EXPECT_EQ(cache.cacheSize(), 1u);
  EXPECT_EQ(v.setCachePolicy(policy(5, false)), 0);
  EXPECT_EQ(cache.cacheSize(), 5u);
  EXPECT_EQ(v.setCachePolicy(policy(3, false)), 0);
  EXPECT_EQ(cache.cacheSize(), 5u);  // the slots in use never shrink
  EXPECT_EQ(v.cachePolicy()._numChunks, 3u);
  EXPECT_EQ(v.setCachePolicy(policy(200, false)), 0);
  EXPECT_EQ(cache.cacheSize(), 200u);
  em.Reset();
  EXPECT_EQ(v.setCachePolicy(policy(201, false)), adtINVALID_CACHE_SZ);
  EXPECT_EQ(em.GetInternalErrorCode(), adtINVALID_CACHE_SZ);
  EXPECT_EQ(v.cachePolicy()._numChunks, 201u);  // kept, not applied
  EXPECT_EQ(cache.cacheSize(), 200u);

  Int4ArrayAdt all;
  all.setAccessPtr(&access);
  ASSERT_EQ(load(all, chunkedRecord<int>({1000, 1000})), 0);
  EXPECT_EQ(all.setCachePolicy(policy(0, true)), 0);
  EXPECT_TRUE(all.chunkManager()->cache().cacheAll());
  EXPECT_EQ(all.chunkManager()->cache().cacheSize(), 200u);
}

TEST_F(ArrayTest, APolicyWaitsUntilTheValueIsChunked) {
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  // Local: recorded only.
  ASSERT_EQ(readText(v, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  em.Reset();
  EXPECT_EQ(v.setCachePolicy(policy(201, false)), 0);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(v.chunkManager(), nullptr);
  EXPECT_EQ(v.setCachePolicy(policy(7, false)), 0);
  // Becoming chunked applies it, to a new manager and to a reused one.
  ASSERT_EQ(load(v, chunkedRecord<int>({1000, 1000})), 0);
  ASSERT_NE(v.chunkManager(), nullptr);
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 7u);
  ASSERT_EQ(readText(v, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
  // Emptied while local, the idle manager's cache is back to one slot.
  v.reset();
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 1u);
  ASSERT_EQ(load(v, chunkedRecord<int>({1000, 1000})), 0);
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 7u);
  // Emptying a chunked value keeps its policy applied.
  v.reset();
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 7u);
  // So does creating one, also after the value was emptied while local.
  ASSERT_EQ(readText(v, "<2>;<1, 2>"), 0);
  v.reset();
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 1u);
  const uint32_t big[2] = {1000, 1000};
  ASSERT_EQ(v.createArray(2, big, stores), 0);
  EXPECT_EQ(v.chunkManager()->cache().cacheSize(), 7u);
  // And growing into chunks.
  Int4ArrayAdt g;
  g.setAccessPtr(&access);
  ASSERT_EQ(g.setCachePolicy(policy(9, false)), 0);
  Bytes rec = header({266}, 3);
  rec.resize(rec.size() + 266 * 4, 0);
  ASSERT_EQ(load(g, rec), 0);
  const uint32_t at[1] = {266};
  ASSERT_EQ(g.setVal(at, 1, stores), 0);
  ASSERT_TRUE(g.isChunked());
  EXPECT_EQ(g.chunkManager()->cache().cacheSize(), 9u);

  // A policy the cache cannot hold fails the read of a chunked record.
  Int4ArrayAdt w;
  w.setAccessPtr(&access);
  ASSERT_EQ(w.setCachePolicy(policy(300, false)), 0);
  EXPECT_EQ(load(w, chunkedRecord<int>({1000, 1000})), adtINVALID_CACHE_SZ);
  EXPECT_TRUE(w.islocal());
  EXPECT_EQ(w.dimSz(0), 0u);
}

}  // namespace
