// The shared helpers: the 32-bit fields of stored forms copied in bulk
// (every length around the 16-byte steps, unaligned), wrapping arithmetic
// and the saturating cut to 32 bits.
#include "spatial_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Writes bulk fields into a buffer with guard bytes on both sides, reads them back, and then
// checks the wrapping integer helpers and the cut from double to 32 bits against edge values.
TEST(SpatialShape, BulkFieldsAreBigEndianAtEveryLengthAndAddress) {
  for (size_t n = 0; n <= 19; ++n) {
    for (size_t offset : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << n << " fields at offset " << offset);
      std::vector<uint32_t> values(n);
      // The first value is 0x010203F4: its four bytes differ, so a wrong byte order cannot pass
      // unnoticed.
      for (size_t i = 0; i < n; ++i) values[i] = 0x01020304u * static_cast<uint32_t>(i + 1) + 0xF0u;
      std::vector<char> bytes(4 * n + offset + 4, '\x55');
      spatial::storeBigEndian32(bytes.data() + offset, values.data(), n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(w_be::load32(bytes.data() + offset + 4 * i), values[i]) << i;
      EXPECT_EQ(bytes[offset + 4 * n], '\x55') << "wrote past the fields";
      if (offset > 0) {
        EXPECT_EQ(bytes[offset - 1], '\x55');
      }
      // The spare element keeps the vector non-empty when n is 0; it is dropped before the
      // comparison.
      std::vector<uint32_t> back(n + 1, 7);
      spatial::loadBigEndian32(bytes.data() + offset, back.data(), n);
      back.pop_back();
      EXPECT_EQ(back, values);
    }
  }
}

TEST(SpatialShape, ArithmeticWrapsAndCutsSaturate) {
  EXPECT_EQ(spatial::add32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(spatial::sub32(INT32_MIN, 1), INT32_MAX);
  // The exact difference is -4294967295, which is 1 modulo 2^32.
  EXPECT_EQ(spatial::sub32(INT32_MIN, INT32_MAX), 1);
  EXPECT_EQ(spatial::abs32(INT32_MIN), INT32_MIN);
  EXPECT_EQ(spatial::abs32(-5), 5);
  // The same kind of extreme operands, but 64 bits keep the full 2^32 - 1.
  EXPECT_EQ(spatial::diff(INT32_MAX, INT32_MIN), 4294967295);
  struct Cut {
    double x;
    int32_t v;
  } cuts[] = {
      {-0.5, 0},
      {-1.5, -1},
      {2.9, 2},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {3e9, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483649.5, INT32_MIN},
      {-1e300, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Cut& c : cuts) EXPECT_EQ(spatial::truncate32(c.x), c.v) << c.x;
}

}  // namespace
