// Tests of the chunk model: shape, element index, the element buffer's
// allocation and reuse, the big-endian stored form and the shape refusals.
#include "chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"

namespace {

using ChunkModel = AdtTest;

// Each element type gets its own run of the suite, so one-, two- and four-byte elements pass
// through the same checks.
template <typename T>
class ChunkStoredForm : public AdtTest {};
using ElementTypes = testing::Types<char, int, unsigned short, unsigned char>;
TYPED_TEST_SUITE(ChunkStoredForm, ElementTypes);

// With no dimensions the element count is the empty product, 1, so a new chunk reports 4 stored
// bytes while locData() is still null. A nonzero dataLen() therefore does not prove that there is
// a buffer.
TEST_F(ChunkModel, NewChunkHasRankZeroAndNoBuffer) {
  NChunk<int> c;
  EXPECT_EQ(c.rank(), 0u);
  EXPECT_EQ(c.dataLen(), 1u);
  EXPECT_EQ(c._dbSize(), 4u);
  EXPECT_EQ(c.locData(), nullptr);
  EXPECT_EQ(c.instanceSize(), sizeof(NChunk<int>));
  EXPECT_EQ(c.dirty(), 0);
}

TEST_F(ChunkModel, ShapeIndexAndStoredFormOfARankTwoIntChunk) {
  NChunk<int> c;
  const uint32_t corner[] = {10, 20}, dims[] = {3, 4};
  ASSERT_EQ(c.init(2, corner, dims), 0);
  EXPECT_EQ(c.dataLen(), 12u);
  EXPECT_EQ(c._dbSize(), 48u);
  EXPECT_EQ(c.upperLeftPt()[0], 10u);
  EXPECT_EQ(c.upperLeftPt()[1], 20u);
  EXPECT_EQ(c.dimenSz()[2], 0u);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(c.locData()[i], 0) << i;  // first buffer is zeros
  // Array element (11, 22) is chunk position (1, 2), element 1 * 4 + 2.
  const uint32_t p[] = {11 - 10, 22 - 20};
  // setVal() takes the position inside the chunk, not the array index, so the corner is subtracted
  // first.
  c.setVal(p, 0x01020304);
  EXPECT_EQ(c.locData()[6], 0x01020304);
  c.locData()[0] = -2;
  std::vector<char> out(48 + 8, 'x');
  char* o = out.data();
  EXPECT_EQ(c.memToDb(o), 0);
  // memToDb() moves the caller's pointer past the bytes it wrote: 12 elements of 4 bytes.
  EXPECT_EQ(o - out.data(), 48);
  const unsigned char minus2[] = {0xFF, 0xFF, 0xFF, 0xFE}, e6[] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(out.data(), minus2, 4), 0);
  EXPECT_EQ(std::memcmp(out.data() + 24, e6, 4), 0);
  EXPECT_EQ(out[48], 'x');  // nothing past the form
}

TEST_F(ChunkModel, UnsignedShortElementsAreStoredMostSignificantByteFirst) {
  NChunk<unsigned short> c;
  const uint32_t corner[] = {0}, dims[] = {2};
  ASSERT_EQ(c.init(1, corner, dims), 0);
  c.locData()[0] = 0xABCD;
  c.locData()[1] = 0x0102;
  char out[4];
  char* o = out;
  c.memToDb(o);
  const unsigned char want[] = {0xAB, 0xCD, 0x01, 0x02};
  EXPECT_EQ(std::memcmp(out, want, 4), 0);
}

TYPED_TEST(ChunkStoredForm, RoundTripsThroughTheStoredForm) {
  using T = TypeParam;
  NChunk<T> a, b;
  const uint32_t corner[] = {0, 5, 7}, dims[] = {2, 3, 5};
  ASSERT_EQ(a.init(3, corner, dims), 0);
  ASSERT_EQ(b.init(3, corner, dims), 0);
  // The factor is odd, so the 30 products stay distinct even when the cast cuts them to one byte,
  // and a misplaced element shows.
  for (uint32_t i = 0; i < a.dataLen(); ++i) a.locData()[i] = static_cast<T>(i * 2654435761u);
  std::vector<char> form(a._dbSize());
  char* o = form.data();
  a.memToDb(o);
  ASSERT_EQ(b.dbToMem(form.data()), 0);
  EXPECT_TRUE(a.equal(b));
  EXPECT_EQ(b.dirty(), 0);
}

TEST_F(ChunkModel, ElementTypeCodes) {
  EXPECT_EQ(NChunk<int>().myType(), 5);
  EXPECT_EQ(NChunk<char>().myType(), 1);
  EXPECT_EQ(NChunk<unsigned short>().myType(), 2);
  EXPECT_EQ(NChunk<unsigned char>().myType(), 0);
}

TEST_F(ChunkModel, BufferIsReusedForSmallerShapesAndReplacedZeroedForLarger) {
  NChunk<int> c;
  const uint32_t corner[] = {0, 0}, big[] = {4, 4}, small[] = {2, 3}, bigger[] = {5, 5};
  ASSERT_EQ(c.init(2, corner, big), 0);
  for (uint32_t i = 0; i < 16; ++i) c.locData()[i] = static_cast<int>(i + 1);
  const int* buf = c.locData();
  const uint32_t size = c.instanceSize();
  c.reset();
  EXPECT_EQ(c.instanceSize(), size);  // reset keeps the buffer
  // Six elements fit in the 16 allocated, so the buffer is neither replaced nor cleared; whoever
  // reuses a chunk must set the elements it relies on.
  ASSERT_EQ(c.init(2, corner, small), 0);
  EXPECT_EQ(c.locData(), buf);
  EXPECT_EQ(c.locData()[5], 6);  // the previous elements stay
  // 25 elements exceed the 16 allocated: a new zeroed buffer takes the old one's place and the
  // values 1 to 16 are not carried over.
  ASSERT_EQ(c.init(2, corner, bigger), 0);
  EXPECT_EQ(c.allocLen(), 25u);
  EXPECT_EQ(c.instanceSize(), sizeof(NChunk<int>) + 25 * sizeof(int));
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(c.locData()[i], 0) << i;
}

TEST_F(ChunkModel, ADimensionOfZeroHasNoElements) {
  NChunk<char> c;
  const uint32_t corner[] = {0, 0}, dims[] = {3, 0};
  ASSERT_EQ(c.init(2, corner, dims), 0);
  EXPECT_EQ(c.dataLen(), 0u);
  EXPECT_EQ(c._dbSize(), 0u);
  EXPECT_EQ(c.locData(), nullptr);
  char x = 'x';
  char* o = &x;
  // There is no buffer to read here, so memToDb() must write nothing and leave the pointer where
  // it was.
  c.memToDb(o);
  EXPECT_EQ(o, &x);
}

TEST_F(ChunkModel, ShapesBeyondFiveDimensionsOr32BitSizesAreRefused) {
  NChunk<int> c;
  const uint32_t corner[6] = {}, six[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(c.init(6, corner, six), adtOUT_OF_BOUNDS);
  EXPECT_EQ(c.rank(), 0u);
  // 2^30 ints are 2^32 bytes: one byte too many for the stored form's length.
  const uint32_t huge[] = {1u << 15, 1u << 15};
  EXPECT_EQ(c.init(2, corner, huge), adtOUT_OF_BOUNDS);
  EXPECT_EQ(c.locData(), nullptr);  // refused before allocating
  // 65536 * 65536 * 2 is 2^33, which wraps to 0 in 32 bits. Tested after such a wrap, this shape
  // would pass for an empty chunk, so the limit has to be checked before the product can wrap.
  chunkSpec s{3, {65536, 65536, 2}, {}};
  NChunk<char> b;
  EXPECT_EQ(b.init(s), adtOUT_OF_BOUNDS);
  EXPECT_NE(internal().find(AdtErrorMap::table[adtOUT_OF_BOUNDS].message), std::string::npos);
}

TEST_F(ChunkModel, LoadDataCopiesOrTakesOverTheBuffer) {
  NChunk<int> c;
  const uint32_t corner[] = {0}, dims[] = {3};
  ASSERT_EQ(c.init(1, corner, dims), 0);
  int src[] = {7, 8, 9};
  c.loadData(src, true);
  EXPECT_EQ(c.locData()[2], 9);
  EXPECT_NE(c.locData(), src);
  // With false the chunk keeps this very pointer, so the array comes from new[] and the test does
  // not delete it.
  int* owned = new int[3]{4, 5, 6};
  c.loadData(owned, false);
  EXPECT_EQ(c.locData(), owned);
  EXPECT_EQ(c.allocLen(), 3u);
  EXPECT_EQ(c.dirty(), 0);
}

}  // namespace
