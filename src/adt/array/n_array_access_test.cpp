// Creation, growth and access: the local/chunked boundaries of creation,
// UNLIMITED growth (locally, into chunks, of a chunked array, from size 0),
// the refusals of regions outside the array, the strided example, argument
// refusals, copies between arrays in every pairing of forms, and random
// hyperslab reads and writes against a dense model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "array_fixture.h"

namespace {

template <typename E>
bool created(NArrayAdt<E>& v, std::vector<uint32_t> dims, const LargeStoresAdt& stores) {
  return v.createArray(static_cast<uint32_t>(dims.size()), dims.data(), stores) == 0;
}

TEST_F(ArrayTest, CreationIsLocalUpTo1064Bytes) {
  struct Case {
    int width;
    uint32_t n;
    bool local;
  } cases[] = {{4, 266, true},  {4, 267, false},  {2, 532, true}, {2, 533, false},
               {1, 1064, true}, {1, 1065, false}, {4, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.n));
    std::unique_ptr<baseArrayAdt> v;
    if (c.width == 4) v.reset(new Int4ArrayAdt);
    if (c.width == 2) v.reset(new UInt2ArrayAdt);
    if (c.width == 1) v.reset(new NArrayAdt<char>);
    v->setAccessPtr(&access);
    int rc = -1;
    if (auto* a = dynamic_cast<Int4ArrayAdt*>(v.get())) rc = a->createArray(1, &c.n, stores);
    if (auto* a = dynamic_cast<UInt2ArrayAdt*>(v.get())) rc = a->createArray(1, &c.n, stores);
    if (auto* a = dynamic_cast<NArrayAdt<char>*>(v.get())) rc = a->createArray(1, &c.n, stores);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v->islocal(), c.local);
    EXPECT_EQ(v->dimSz(0), c.n);
    EXPECT_FALSE(v->unlimDim());
  }
  UInt1ArrayAdt u;
  u.setAccessPtr(&access);
  ASSERT_TRUE(created(u, {1064}, stores));
  EXPECT_TRUE(u.islocal());
  ASSERT_TRUE(created(u, {1065}, stores));
  EXPECT_TRUE(u.isChunked());
  // The chunked one's directory record is in store 0, no chunk written yet.
  EXPECT_EQ(u.chunkManager()->master_fid(), MemAccess::file(10));
  EXPECT_EQ(u.chunkManager()->maxChunk(), ChunkMgr<unsigned char>::kNone);

  // Refused shapes change nothing.
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<2>;<1, 2>"), 0);
  const uint32_t six[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(v.createArray(6, six, stores), adtINVALID_DIMS);
  EXPECT_EQ(v.createArray(0, six, stores), adtINVALID_DIMS);
  const uint32_t big[2] = {65536, 16384};  // 2^32 bytes of ints
  EXPECT_EQ(v.createArray(2, big, stores), adtINVALID_DIMS);
  EXPECT_EQ(writeText(v), "<2>;<1, 2>");
}

TEST_F(ArrayTest, CreationForgetsWhatTheValueHeld) {
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  ASSERT_EQ(readText(v, "<4>;<7, 8, 9, 10>"), 0);
  ASSERT_TRUE(created(v, {2, 2}, stores));
  EXPECT_EQ(writeText(v), "<2, 2>;<0, 0, 0, 0>");
  // A type's UNLIMITED mark does not carry over: the created array is bounded.
  StringArray p;
  p << "UNLIMITED";
  ASSERT_EQ(v.setParams(p), 0);
  ASSERT_TRUE(created(v, {10}, stores));
  EXPECT_FALSE(v.unlimDim());
  const uint32_t at[1] = {10};
  EXPECT_EQ(v.setVal(at, 1, stores), adtOUT_OF_BOUNDS);
  // Chunked, unwritten elements read as zeros.
  ASSERT_TRUE(created(v, {300, 300}, stores));
  std::vector<int> buf(300 * 300, -1);
  const uint32_t corner[2] = {0, 0}, edges[2] = {300, 300};
  ASSERT_EQ(v.readHyperslab(corner, edges, buf.data(), nullptr), 0);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 300 * 300);
}

// An UNLIMITED one-dimensional int array holding 0, 1, ..., n - 1.
void unlimited(Int4ArrayAdt& v, uint32_t n, MemAccess& access) {
  v.setAccessPtr(&access);
  Bytes rec = ArrayTest::header({n}, 3);
  for (uint32_t i = 0; i < n; ++i) ArrayTest::append(rec, ArrayTest::be32({i}));
  ASSERT_EQ(ArrayTest::load(v, rec), 0);
  ASSERT_TRUE(v.unlimDim());
}

std::vector<int> all(Int4ArrayAdt& v) {
  std::vector<int> out(v.dimSz(0) * (v.rank() > 1 ? v.dimSz(1) : 1));
  const uint32_t corner[2] = {0, 0};
  const uint32_t edges[2] = {v.dimSz(0), v.dimSz(1)};
  EXPECT_EQ(v.readHyperslab(corner, edges, out.data(), nullptr), 0);
  return out;
}

TEST_F(ArrayTest, UnlimitedGrowth) {
  // At the end of a local array of 10: 11 elements, still local.
  Int4ArrayAdt v;
  unlimited(v, 10, access);
  uint32_t at[1] = {10};
  ASSERT_EQ(v.setVal(at, 42, stores), 0);
  EXPECT_EQ(v.dimSz(0), 11u);
  EXPECT_TRUE(v.islocal());
  std::vector<int> want(11);
  for (int i = 0; i < 10; ++i) want[i] = i;
  want[10] = 42;
  EXPECT_EQ(all(v), want);

  // Stride 3 from 10: size 16, positions 10 and 13 written, the others 0.
  Int4ArrayAdt s;
  unlimited(s, 10, access);
  const uint32_t corner[1] = {10}, edges[1] = {2}, strides[1] = {3};
  int two[2] = {-1, -2};
  ASSERT_EQ(s.readWriteHyperslab(corner, edges, two, true, strides, &stores), 0);
  EXPECT_EQ(s.dimSz(0), 16u);
  want.assign(16, 0);
  for (int i = 0; i < 10; ++i) want[i] = i;
  want[10] = -1;
  want[13] = -2;
  EXPECT_EQ(all(s), want);

  // At 266 of 266: chunked, 267 elements in the write's stores.
  Int4ArrayAdt g;
  unlimited(g, 266, access);
  at[0] = 266;
  ASSERT_EQ(g.setVal(at, 9, stores), 0);
  EXPECT_TRUE(g.isChunked());
  EXPECT_TRUE(g.unlimDim());
  EXPECT_EQ(g.dimSz(0), 267u);
  EXPECT_EQ(g.chunkManager()->master_fid(), MemAccess::file(10));
  want.resize(267);
  for (int i = 0; i < 266; ++i) want[i] = i;
  want[266] = 9;
  EXPECT_EQ(all(g), want);
  // It travels and reads back whole.
  Bytes rec = stored(g);
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, rec), 0);
  EXPECT_EQ(all(back), want);

  // A chunked array grows by chunks along dimension 0, numbers kept.
  Int4ArrayAdt c;
  c.setAccessPtr(&access);
  ASSERT_EQ(load(c, chunkedRecord<int>({300, 1000}, 2)), 0);
  ChunkMgr<int>& m = *c.chunkManager();
  const uint32_t ext0 = m.extents()[0], per0 = m.cksPDim(0), count = m.numChunks();
  // Just past the chunks along dimension 0: one more row of chunks.
  uint32_t p2[2] = {per0 * ext0, 5};
  ASSERT_EQ(c.setVal(p2, 77, stores), 0);
  EXPECT_EQ(c.dimSz(0), per0 * ext0 + 1);
  EXPECT_EQ(m.cksPDim(0), per0 + 1);
  EXPECT_EQ(m.numChunks(), count / per0 * (per0 + 1));
  int got = 0;
  ASSERT_EQ(c.getVal(p2, got), 0);
  EXPECT_EQ(got, 77);
}

TEST_F(ArrayTest, GrowthFromAnEmptyFirstDimension) {
  // Rank 2, sizes 0 and 5, UNLIMITED: the row is 5 elements whatever the
  // first extent, which is 0 here.
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  ASSERT_EQ(load(v, header({0, 5}, 3)), 0);
  const uint32_t at[2] = {1, 4};
  ASSERT_EQ(v.setVal(at, 8, stores), 0);
  EXPECT_EQ(v.dimSz(0), 2u);
  EXPECT_EQ(v.dimSz(1), 5u);
  EXPECT_EQ(all(v), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 8}));
  // A row of 300 ints: one more row is past the local limit.
  Int4ArrayAdt wide;
  wide.setAccessPtr(&access);
  ASSERT_EQ(load(wide, header({0, 300}, 3)), 0);
  const uint32_t first[2] = {0, 299};
  ASSERT_EQ(wide.setVal(first, 6, stores), 0);
  EXPECT_TRUE(wide.isChunked());
  int got = 0;
  ASSERT_EQ(wide.getVal(first, got), 0);
  EXPECT_EQ(got, 6);
  // One dimension, from <0>;<>.
  Int4ArrayAdt w;
  StringArray p;
  p << "UNLIMITED";
  ASSERT_EQ(w.setParams(p), 0);
  ASSERT_EQ(readText(w, "<0>;<>"), 0);
  const uint32_t zero[1] = {0};
  ASSERT_EQ(w.setVal(zero, 3, stores), 0);
  EXPECT_EQ(writeText(w), "<1>;<3>");
}

TEST_F(ArrayTest, RegionsOutsideTheArrayAreRefused) {
  struct Case {
    const char* what;
    bool unlimitedArray;
    bool write;
    std::vector<uint32_t> corner, edges, strides;
  } cases[] = {
      {"a read one past dimension 0", true, false, {4, 0}, {1, 1}, {1, 1}},
      {"a read one past dimension 1", false, false, {0, 6}, {1, 1}, {1, 1}},
      {"a write past a bounded dimension 0", false, true, {4, 0}, {1, 1}, {1, 1}},
      {"a write past dimension 1 of an UNLIMITED array", true, true, {0, 5}, {1, 2}, {1, 1}},
      {"the last of a strided edge past the end", false, false, {0, 0}, {3, 1}, {2, 1}},
      {"a last position past 2^32 - 1", true, true, {0xFFFFFFFE, 0}, {3, 1}, {1, 1}},
      {"a grown size past 2^32 - 1", true, true, {0xFFFFFFFF, 0}, {1, 1}, {1, 1}},
      {"a grown shape of 2^32 bytes", true, true, {0x3FFFFFFF, 0}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Int4ArrayAdt v;
    v.setAccessPtr(&access);
    Bytes rec = header({4, 6}, c.unlimitedArray ? 3 : 1);
    for (uint32_t i = 0; i < 24; ++i) append(rec, be32({i}));
    ASSERT_EQ(load(v, rec), 0);
    std::vector<int> buf(8, 0);
    em.Reset();
    EXPECT_EQ(v.readWriteHyperslab(c.corner.data(), c.edges.data(), buf.data(), c.write,
                                   c.strides.data(), &stores),
              adtOUT_OF_BOUNDS);
    EXPECT_EQ(em.GetInternalErrorCode(), adtOUT_OF_BOUNDS);
    EXPECT_EQ(v.dimSz(0), 4u);
    EXPECT_EQ(v.dimSz(1), 6u);
    std::vector<int> want(24);
    for (int i = 0; i < 24; ++i) want[i] = i;
    EXPECT_EQ(all(v), want);
  }
  // The last element at size - 1 is inside.
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<4, 6>;<" + std::string(47, ' ') +
                            "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                            "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 23>"),
            0);
  const uint32_t corner[2] = {1, 1}, edges[2] = {2, 3}, strides[2] = {2, 2};
  int buf[6];
  ASSERT_EQ(v.readHyperslab(corner, edges, buf, strides), 0);
  EXPECT_EQ(buf[5], 23);
  int got = -1;
  const uint32_t last[2] = {3, 5}, past[2] = {4, 5};
  ASSERT_EQ(v.getVal(last, got), 0);
  EXPECT_EQ(got, 23);
  EXPECT_EQ(v.getVal(past, got), adtOUT_OF_BOUNDS);
}

TEST_F(ArrayTest, TheStridedExampleOnFiveBySix) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "local");
    Int4ArrayAdt a;
    a.setAccessPtr(&access);
    if (chunked)
      ASSERT_EQ(load(a, chunkedRecord<int>({5, 6})), 0);
    else
      ASSERT_TRUE(created(a, {5, 6}, stores));
    EXPECT_EQ(a.isChunked(), chunked);
    for (uint32_t i = 0; i < 5; ++i)
      for (uint32_t j = 0; j < 6; ++j) {
        const uint32_t p[2] = {i, j};
        ASSERT_EQ(a.setVal(p, static_cast<int>(10 * i + j), stores), 0);
      }
    const uint32_t corner[2] = {1, 2}, edges[2] = {2, 3}, strides[2] = {2, 1};
    int buf[6];
    ASSERT_EQ(a.readHyperslab(corner, edges, buf, strides), 0);
    EXPECT_EQ(std::vector<int>(buf, buf + 6), (std::vector<int>{12, 13, 14, 32, 33, 34}));
    int ones[6];
    ASSERT_EQ(a.readHyperslab(corner, edges, ones, nullptr), 0);
    EXPECT_EQ(std::vector<int>(ones, ones + 6), (std::vector<int>{12, 13, 14, 22, 23, 24}));
    const uint32_t unit[2] = {1, 1};
    int one = 0;
    ASSERT_EQ(a.readHyperslab(corner, unit, &one, strides), 0);
    EXPECT_EQ(one, 12);
  }
}

TEST_F(ArrayTest, AccessRefusals) {
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  ASSERT_TRUE(created(v, {4, 4}, stores));
  const uint32_t corner[2] = {9, 9}, edges[2] = {1, 1}, zeroStride[2] = {1, 0};
  int buf[16];
  em.Reset();
  // A null buffer is refused first, out of bounds as the region is.
  EXPECT_EQ(v.readWriteHyperslab(corner, edges, nullptr, false, nullptr, nullptr), adtBAD_DATA_PTR);
  const uint32_t inside[2] = {0, 0};
  EXPECT_EQ(v.readWriteHyperslab(inside, edges, buf, false, zeroStride, nullptr), adtBAD_HS_ARGS);
  // An edge of 0 is an empty region: nothing moves, nothing fails.
  const uint32_t noEdge[2] = {0, 3};
  buf[0] = 5;
  EXPECT_EQ(v.readWriteHyperslab(corner, noEdge, buf, false, nullptr, nullptr), 0);
  EXPECT_EQ(buf[0], 5);
  // Elements that are not in the value are not reached.
  Int4ArrayAdt external;
  ASSERT_EQ(readText(external, "<300, 300>;<>"), 0);
  int got = 0;
  EXPECT_EQ(external.getVal(inside, got), adtLARGE_UNLOADED);
  EXPECT_EQ(external.setVal(inside, 1, stores), adtLARGE_UNLOADED);
  EXPECT_EQ(external.readHyperslab(inside, edges, buf, nullptr), adtLARGE_UNLOADED);
  Int4ArrayAdt shape;
  StringArray p;
  p << "4"
    << "4";
  ASSERT_EQ(shape.setParams(p), 0);
  EXPECT_EQ(shape.getVal(inside, got), adtINVALID_CALL);
  EXPECT_EQ(shape.writeHyperslab(inside, edges, buf, nullptr), adtINVALID_CALL);
  // A creation whose directory record could not be made leaves no chunks.
  Int4ArrayAdt failed;
  failed.setAccessPtr(&access);
  access.failAt(MemAccess::kCreate);
  const uint32_t big[2] = {300, 300};
  EXPECT_EQ(failed.createArray(2, big, stores), adtSM_ERROR);
  EXPECT_EQ(failed.getVal(inside, got), adtINVALID_CALL);
  EXPECT_EQ(failed.memToDb(), adtINVALID_CALL);
}

TEST_F(ArrayTest, AFailedConversionKeepsTheLocalArray) {
  Int4ArrayAdt g;
  unlimited(g, 266, access);
  access.failAt(MemAccess::kCreate);  // the directory record
  const uint32_t at[1] = {266};
  EXPECT_EQ(g.setVal(at, 9, stores), adtSM_ERROR);
  EXPECT_TRUE(g.islocal());
  EXPECT_TRUE(g.unlimDim());
  EXPECT_EQ(g.dimSz(0), 266u);
  std::vector<int> want(266);
  for (int i = 0; i < 266; ++i) want[i] = i;
  EXPECT_EQ(all(g), want);
  ASSERT_EQ(g.setVal(at, 9, stores), 0);  // and the next try converts it
  EXPECT_TRUE(g.isChunked());
}

TEST_F(ArrayTest, CopiesBetweenArraysInEveryPairing) {
  // Source shapes: local 10 x 10, chunked 1000 x 1000; results local or
  // chunked by the slab's size.
  struct Case {
    bool chunkedSource;
    std::vector<uint32_t> corner, edges, strides;
  } cases[] = {
      {false, {1, 2}, {3, 4}, {2, 1}},     {true, {5, 7}, {6, 9}, {3, 1}},  // local result
      {true, {10, 990}, {400, 5}, {2, 1}},                                  // chunked result
      {true, {3, 3}, {5, 5}, {199, 230}},  // strides past the extents
      {true, {0, 1}, {6, 60}, {170, 16}},  // the same, chunked result
      {true, {3, 4}, {500, 300}, {1, 3}},  // chunked, strided rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edges[0]) + " x " + std::to_string(c.edges[1]));
    Int4ArrayAdt src;
    src.setAccessPtr(&access);
    if (c.chunkedSource) {
      ASSERT_EQ(load(src, chunkedRecord<int>({1000, 1000})), 0);
      CachePolicy few;
      few._numChunks = 3;
      few._initialized = true;
      ASSERT_EQ(src.setCachePolicy(few), 0);
    } else {
      ASSERT_TRUE(created(src, {10, 10}, stores));
    }
    const uint32_t d0 = src.dimSz(0), d1 = src.dimSz(1);
    std::vector<int> model(static_cast<size_t>(d0) * d1);
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<int>(i * 7 + 1);
    const uint32_t origin[2] = {0, 0}, whole[2] = {d0, d1};
    ASSERT_EQ(src.writeHyperslab(origin, whole, model.data(), nullptr), 0);

    // Read: the result holds exactly the slab, whatever it held before.
    Int4ArrayAdt slab;
    slab.setAccessPtr(&access);
    ASSERT_EQ(readText(slab, "<3>;<1, 2, 3>"), 0);
    ASSERT_EQ(
        src.tarvRWHyperslab(c.corner.data(), c.edges.data(), slab, false, c.strides.data(), stores),
        0);
    EXPECT_EQ(slab.rank(), 2u);
    EXPECT_EQ(slab.dimSz(0), c.edges[0]);
    EXPECT_EQ(slab.dimSz(1), c.edges[1]);
    const size_t n = static_cast<size_t>(c.edges[0]) * c.edges[1];
    std::vector<int> got(n), want(n);
    for (uint32_t i = 0; i < c.edges[0]; ++i)
      for (uint32_t j = 0; j < c.edges[1]; ++j)
        want[i * c.edges[1] + j] =
            model[(c.corner[0] + i * c.strides[0]) * d1 + c.corner[1] + j * c.strides[1]];
    ASSERT_EQ(slab.readHyperslab(origin, c.edges.data(), got.data(), nullptr), 0);
    EXPECT_EQ(got, want);

    // Write back negated: the slab changes, nothing else does.
    for (int& x : got) x = -x;
    ASSERT_EQ(slab.writeHyperslab(origin, c.edges.data(), got.data(), nullptr), 0);
    ASSERT_EQ(
        src.tarvRWHyperslab(c.corner.data(), c.edges.data(), slab, true, c.strides.data(), stores),
        0);
    for (uint32_t i = 0; i < c.edges[0]; ++i)
      for (uint32_t j = 0; j < c.edges[1]; ++j) {
        int& m = model[(c.corner[0] + i * c.strides[0]) * d1 + c.corner[1] + j * c.strides[1]];
        m = -m;
      }
    std::vector<int> now(model.size());
    ASSERT_EQ(src.readHyperslab(origin, whole, now.data(), nullptr), 0);
    EXPECT_EQ(now, model);
  }
}

TEST_F(ArrayTest, CopiesRefuseTheSameArrayAndAWrongShape) {
  Int4ArrayAdt a, b;
  a.setAccessPtr(&access);
  ASSERT_TRUE(created(a, {10, 10}, stores));
  const uint32_t corner[2] = {0, 0}, edges[2] = {2, 3};
  EXPECT_EQ(a.tarvRWHyperslab(corner, edges, a, false, nullptr, stores), adtINVALID_CALL);
  EXPECT_EQ(a.dimSz(0), 10u);
  ASSERT_TRUE(created(b, {3, 2}, stores));
  EXPECT_EQ(a.tarvRWHyperslab(corner, edges, b, true, nullptr, stores), adtBAD_NUM_VALUES);
  const uint32_t flat[1] = {6};
  ASSERT_TRUE(created(b, {6}, stores));
  EXPECT_EQ(a.tarvRWHyperslab(corner, flat, b, true, nullptr, stores), adtBAD_NUM_VALUES);
}

// A chunked array of these sizes whose elements are never 0, and what
// reading the slab (corner, edges, strides) out of it gives, densely.
struct Slab {
  std::vector<uint32_t> dims, corner, edges, strides;
};
bool filledSource(UInt1ArrayAdt& src, const std::vector<uint32_t>& dims,
                  const LargeStoresAdt& stores, uint32_t slots) {
  if (!created(src, dims, stores) || !src.isChunked()) return false;
  CachePolicy p;
  p._numChunks = slots;
  p._initialized = true;
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  std::vector<unsigned char> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = static_cast<unsigned char>(1 + i * 7 % 251);
  const std::vector<uint32_t> origin(dims.size(), 0);
  return src.setCachePolicy(p) == 0 &&
         src.writeHyperslab(origin.data(), dims.data(), all.data(), nullptr) == 0 &&
         src.memToDb() == 0;
}
std::vector<unsigned char> expectedSlab(const Slab& c) {
  const size_t r = c.dims.size();
  size_t n = 1;
  for (uint32_t e : c.edges) n *= e;
  std::vector<unsigned char> want(n);
  for (size_t k = 0; k < n; ++k) {
    size_t rest = k, at = 0, unit = 1;
    for (size_t i = r; i-- > 0;) {
      at += (c.corner[i] + rest % c.edges[i] * c.strides[i]) * unit;
      rest /= c.edges[i];
      unit *= c.dims[i];
    }
    want[k] = static_cast<unsigned char>(1 + at * 7 % 251);
  }
  return want;
}

TEST_F(ArrayTest, AReadIntoAReusedValueStoresWhatAFreshArrayWould) {
  // Results whose last chunks reach far past the array (1 row or column of
  // 350 inside), in ranks 2 to 4, strided; result caches of every chunk and
  // of one, so chunks half written are evicted and read back.
  const Slab cases[] = {
      {{900, 900}, {5, 9}, {701, 703}, {1, 1}},
      {{900, 900}, {0, 1}, {600, 447}, {1, 2}},
      {{100, 100, 110}, {2, 1, 3}, {97, 99, 101}, {1, 1, 1}},
      {{31, 31, 60, 31}, {1, 2, 0, 1}, {29, 29, 29, 29}, {1, 1, 2, 1}},
  };
  access.compressWrites = false;
  for (const Slab& c : cases) {
    for (uint32_t slots : {200u, 1u}) {
      SCOPED_TRACE(std::to_string(c.edges[0]) + " x " + std::to_string(c.edges[1]) + ", " +
                   std::to_string(slots) + " slots");
      UInt1ArrayAdt src;
      src.setAccessPtr(&access);
      ASSERT_TRUE(filledSource(src, c.dims, stores, 3));
      CachePolicy p;
      p._numChunks = slots;
      p._initialized = true;
      UInt1ArrayAdt out;
      out.setAccessPtr(&access);
      ASSERT_EQ(out.setCachePolicy(p), 0);
      // A first result, then every buffer of its cache soiled: what a value
      // reused for the next row's result holds.
      ASSERT_EQ(src.tarvRWHyperslab(c.corner.data(), c.edges.data(), out, false, c.strides.data(),
                                    stores),
                0);
      ChunkMgr<unsigned char>& m = *out.chunkManager();
      ASSERT_GT(m.numChunks(), 1u);
      for (uint32_t i = 0; i < m.numChunks() && i < slots; ++i) {
        NChunk<unsigned char>* chunk = nullptr;
        ASSERT_EQ(m.getChunk(i, chunk), 0);
        std::fill_n(chunk->locData(), chunk->allocLen(), 0xEE);
      }
      const int creates = access.count(MemAccess::kCreate);
      ASSERT_EQ(src.tarvRWHyperslab(c.corner.data(), c.edges.data(), out, false, c.strides.data(),
                                    stores),
                0);
      if (slots == 1) {
        EXPECT_GT(access.count(MemAccess::kCreate), creates + 1);
      }
      const std::vector<unsigned char> want = expectedSlab(c);
      const std::vector<uint32_t> origin(c.dims.size(), 0);
      std::vector<unsigned char> got(want.size());
      ASSERT_EQ(out.readHyperslab(origin.data(), c.edges.data(), got.data(), nullptr), 0);
      EXPECT_TRUE(got == want);

      // Chunk for chunk the records of the same elements written into a
      // fresh array: the parts past the array are zeros in both.
      UInt1ArrayAdt ref;
      ref.setAccessPtr(&access);
      ASSERT_TRUE(created(ref, c.edges, stores));
      ASSERT_EQ(ref.writeHyperslab(origin.data(), c.edges.data(), got.data(), nullptr), 0);
      ASSERT_EQ(out.memToDb(), 0);
      ASSERT_EQ(ref.memToDb(), 0);
      ChunkMgr<unsigned char>& fresh = *ref.chunkManager();
      ASSERT_EQ(fresh.numChunks(), m.numChunks());
      for (uint32_t i = 0; i < m.numChunks(); ++i) {
        MemAccess::Record* a = access.find(m.entry(i).oid);
        MemAccess::Record* b = access.find(fresh.entry(i).oid);
        ASSERT_TRUE(a != nullptr && b != nullptr) << "chunk " << i;
        EXPECT_TRUE(a->bytes == b->bytes) << "chunk " << i;
      }
    }
  }
}

TEST_F(ArrayTest, AFailedReadLeavesNoRecordsAndNoElements) {
  access.compressWrites = false;
  UInt1ArrayAdt src;
  src.setAccessPtr(&access);
  ASSERT_TRUE(filledSource(src, {900, 900}, stores, 1));
  const uint32_t corner[2] = {5, 9}, edges[2] = {701, 703};
  CachePolicy one;
  one._numChunks = 1;
  one._initialized = true;
  // A run that succeeds counts its reads; the next fails half-way, once the
  // result has written chunks out.
  UInt1ArrayAdt done;
  done.setAccessPtr(&access);
  ASSERT_EQ(done.setCachePolicy(one), 0);
  const int reads = access.count(MemAccess::kGet);
  ASSERT_EQ(src.tarvRWHyperslab(corner, edges, done, false, nullptr, stores), 0);
  const int perCopy = access.count(MemAccess::kGet) - reads;
  ASSERT_GT(perCopy, 4);

  const size_t records = access.recordCount();
  const int creates = access.count(MemAccess::kCreate);
  UInt1ArrayAdt out;
  out.setAccessPtr(&access);
  ASSERT_EQ(out.setCachePolicy(one), 0);
  access.failAt(MemAccess::kGet, perCopy / 2);
  EXPECT_NE(src.tarvRWHyperslab(corner, edges, out, false, nullptr, stores), 0);
  EXPECT_GT(access.count(MemAccess::kCreate), creates + 1);
  EXPECT_EQ(access.recordCount(), records);
  std::vector<unsigned char> got(size_t{701} * 703);
  const uint32_t origin[2] = {0, 0};
  EXPECT_EQ(out.readHyperslab(origin, edges, got.data(), nullptr), adtINVALID_CALL);
}

// Random hyperslab reads and writes, element access and copies out, on a
// chunked array and its dense model; few cache slots, so chunks are evicted
// and read back all the time.
template <typename E>
void randomAgainstModel(ArrayTest& t, std::vector<uint32_t> dims, uint32_t slots, uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  NArrayAdt<E> a;
  a.setAccessPtr(&t.access);
  const uint32_t r = static_cast<uint32_t>(dims.size());
  ASSERT_EQ(a.createArray(r, dims.data(), t.stores), 0);
  ASSERT_TRUE(a.isChunked());
  CachePolicy p;
  p._numChunks = slots;
  p._initialized = true;
  ASSERT_EQ(a.setCachePolicy(p), 0);
  size_t total = 1;
  for (uint32_t d : dims) total *= d;
  std::vector<E> model(total, E());
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  auto index = [&](const std::vector<uint32_t>& pt) {
    size_t k = 0;
    for (uint32_t i = 0; i < r; ++i) k = k * dims[i] + pt[i];
    return k;
  };
  for (int op = 0; op < 60; ++op) {
    std::vector<uint32_t> corner(r), edges(r), strides(r);
    size_t n = 1;
    for (uint32_t i = 0; i < r; ++i) {
      // Strides up to twice a chunk's extent, so some skip whole chunks.
      strides[i] = pick(1, pick(0, 3) == 0 ? 2 * a.chunkManager()->extents()[i] : 3);
      corner[i] = pick(0, dims[i] - 1);
      const uint32_t room = (dims[i] - 1 - corner[i]) / strides[i] + 1;
      edges[i] = pick(1, std::min(room, 40u));
      n *= edges[i];
    }
    // Hyperslab index k to array point.
    auto point = [&](size_t k) {
      std::vector<uint32_t> pt(r);
      for (int i = static_cast<int>(r) - 1; i >= 0; --i) {
        pt[i] = corner[i] + static_cast<uint32_t>(k % edges[i]) * strides[i];
        k /= edges[i];
      }
      return pt;
    };
    const int kind = static_cast<int>(pick(0, 3));
    std::vector<E> buf(n);
    if (kind == 0) {
      for (auto& x : buf) x = static_cast<E>(pick(1, 250));
      ASSERT_EQ(a.readWriteHyperslab(corner.data(), edges.data(), buf.data(), true, strides.data(),
                                     &t.stores),
                0);
      for (size_t k = 0; k < n; ++k) model[index(point(k))] = buf[k];
    } else if (kind == 1) {
      ASSERT_EQ(a.readWriteHyperslab(corner.data(), edges.data(), buf.data(), false, strides.data(),
                                     nullptr),
                0);
      for (size_t k = 0; k < n; ++k) ASSERT_EQ(buf[k], model[index(point(k))]) << op << " " << k;
    } else if (kind == 2) {
      const std::vector<uint32_t> pt = point(pick(0, static_cast<uint32_t>(n - 1)));
      const E v = static_cast<E>(pick(1, 250));
      ASSERT_EQ(a.setVal(pt.data(), v, t.stores), 0);
      model[index(pt)] = v;
      E got{};
      ASSERT_EQ(a.getVal(pt.data(), got), 0);
      ASSERT_EQ(got, v);
    } else {
      NArrayAdt<E> out;
      out.setAccessPtr(&t.access);
      ASSERT_EQ(
          a.tarvRWHyperslab(corner.data(), edges.data(), out, false, strides.data(), t.stores), 0);
      std::vector<uint32_t> zero(r, 0);
      ASSERT_EQ(
          out.readWriteHyperslab(zero.data(), edges.data(), buf.data(), false, nullptr, nullptr),
          0);
      for (size_t k = 0; k < n; ++k) ASSERT_EQ(buf[k], model[index(point(k))]) << op << " " << k;
    }
  }
  // Through the record and the chunk records: the whole array as modelled.
  Bytes rec = ArrayTest::stored(a);
  ASSERT_FALSE(rec.empty());
  NArrayAdt<E> back;
  back.setAccessPtr(&t.access);
  ASSERT_EQ(ArrayTest::load(back, rec), 0);
  std::vector<uint32_t> zero(r, 0);
  std::vector<E> whole(total);
  ASSERT_EQ(
      back.readWriteHyperslab(zero.data(), dims.data(), whole.data(), false, nullptr, nullptr), 0);
  EXPECT_TRUE(whole == model);
}

TEST_F(ArrayTest, RandomHyperslabsAgainstADenseModel) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    randomAgainstModel<int>(*this, {1000, 1000}, 3, seed);
    randomAgainstModel<unsigned char>(*this, {90, 70, 80}, 2, 100 + seed);
  }
}

}  // namespace

namespace {

// A read over more chunks than the cache holds serves the held chunks
// first: repeating it reads only the chunks that did not fit, where a walk
// in chunk order would evict each chunk just before asking for it again.
// A failed read in the second part is reported and leaves nothing behind
// that a later read would serve.
TEST_F(ArrayTest, RepeatedReadsMissOnlyWhatTheCacheCannotHold) {
  Int4ArrayAdt a;
  a.setAccessPtr(&access);
  const uint32_t dims[2] = {1000, 1000};
  ASSERT_EQ(a.createArray(2, dims, stores), 0);
  ASSERT_TRUE(a.isChunked());
  CachePolicy p;
  p._numChunks = 10;
  p._initialized = true;
  ASSERT_EQ(a.setCachePolicy(p), 0);
  const uint32_t chunks = a.chunkManager()->numChunks();
  ASSERT_GT(chunks, 2 * p._numChunks);
  std::vector<int> data(1000 * 1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 7 + 1);
  const uint32_t origin[2] = {0, 0};
  ASSERT_EQ(a.writeHyperslab(origin, dims, data.data(), nullptr), 0);
  struct Case {
    uint32_t stride;
    bool failOnce;
  };
  for (const Case& c : {Case{1, false}, Case{3, false}, Case{1, true}, Case{3, false}}) {
    SCOPED_TRACE("stride " + std::to_string(c.stride) + (c.failOnce ? ", a failed read" : ""));
    const uint32_t st[2] = {c.stride, c.stride};
    const uint32_t edges[2] = {(1000 + c.stride - 1) / c.stride, (1000 + c.stride - 1) / c.stride};
    std::vector<int> out(static_cast<size_t>(edges[0]) * edges[1], -1);
    if (c.failOnce) {
      access.failAt(MemAccess::kGet, 3);
      EXPECT_NE(a.readHyperslab(origin, edges, out.data(), st), 0);
      std::fill(out.begin(), out.end(), -1);
    }
    access.clearLog();
    ASSERT_EQ(a.readHyperslab(origin, edges, out.data(), st), 0);
    // Every stride here selects a coordinate in every chunk; the chunk whose
    // read failed was dropped, so its slot holds nothing afterwards.
    const uint32_t held = p._numChunks - (c.failOnce ? 1 : 0);
    EXPECT_EQ(access.count(MemAccess::kGet), static_cast<int>(chunks - held));
    for (uint32_t i = 0; i < edges[0]; ++i)
      for (uint32_t j = 0; j < edges[1]; ++j)
        ASSERT_EQ(out[i * edges[1] + j], data[(i * c.stride) * 1000 + j * c.stride])
            << i << " " << j;
  }
}

// Writes take the held chunks first too: a write over more chunks than the
// cache holds, repeated, reads back only the chunks that did not fit, and
// every element lands where it belongs.
TEST_F(ArrayTest, RepeatedWritesMissOnlyWhatTheCacheCannotHold) {
  Int4ArrayAdt a;
  a.setAccessPtr(&access);
  CachePolicy p;
  p._numChunks = 10;
  p._initialized = true;
  ASSERT_EQ(a.setCachePolicy(p), 0);
  const uint32_t dims[2] = {1000, 1000};
  ASSERT_EQ(a.createArray(2, dims, stores), 0);
  const uint32_t chunks = a.chunkManager()->numChunks();
  ASSERT_GT(chunks, 2 * p._numChunks);
  const uint32_t origin[2] = {0, 0};
  std::vector<int> data(1000 * 1000);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 3 + round);
    access.clearLog();
    ASSERT_EQ(a.writeHyperslab(origin, dims, data.data(), nullptr), 0);
    // The first round finds no records; later ones read what was evicted.
    EXPECT_EQ(access.count(MemAccess::kGet), round == 0 ? 0 : static_cast<int>(chunks - 10));
  }
  ASSERT_EQ(a.memToDb(), 0);
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, Bytes(a.data(), a.data() + a.size())), 0);
  std::vector<int> out(data.size(), -1);
  ASSERT_EQ(back.readHyperslab(origin, dims, out.data(), nullptr), 0);
  EXPECT_EQ(out, data);
}

}  // namespace
