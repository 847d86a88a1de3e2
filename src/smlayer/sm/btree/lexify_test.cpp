// Tests of the order-preserving key encoding: exact bytes of each numeric
// type, order preserved across values, the round trip back, and the stored
// form of multi-component B+-tree keys with its errors.

#include "btree/lexify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace lexify_tests {

using Bytes = std::vector<unsigned char>;

// The component length comes from sizeof(T), so the letter must suit T: 'i' with a signed type,
// 'u' with an unsigned one, 'f' with float or double. Each call also decodes its own result, so a
// test that only names expected bytes still covers unlexify.
template <typename T>
Bytes lex(char letter, T v) {
  key_type_s kt(letter, 0, sizeof(T));
  // The filler makes a byte that lexify failed to write show up as 0xEE instead of passing for a
  // valid zero.
  Bytes out(sizeof(T), 0xEE);
  EXPECT_TRUE(SortOrder.lexify(&kt, &v, out.data()));
  T back;
  EXPECT_TRUE(SortOrder.unlexify(&kt, out.data(), &back));
  // Bytes are compared because == would reject a NaN that came back intact and would accept 0.0 in
  // place of -0.0.
  EXPECT_EQ(0, std::memcmp(&back, &v, sizeof(T))) << "round trip";
  return out;
}

// Takes ints so that plain literals and characters can be mixed in one list; each value must lie
// in 0 to 255, since the conversion keeps only the low byte.
Bytes hex(std::initializer_list<int> l) { return Bytes(l.begin(), l.end()); }

TEST(SortOrder, TablesMatchThisMachine) {
  // Integer and float tables found by independent probes agree here.
  int probe[4];
  // The one-argument overload reads the ranks off a probe value, while the constructor filled
  // order_i4 through the two-argument one, which only chooses between identity and reversal.
  sortorder::Ibyteorder(probe);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(SortOrder.order_i4[i], probe[i]);
    EXPECT_EQ(SortOrder.order_f4[i], probe[i]);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SortOrder.order_f8[i], SortOrder.order_i8[i]);
  EXPECT_EQ(SortOrder.order_i1[0], 0);
  uint32_t v = 0x01020304;
  unsigned char b[4];
  // On a little-endian machine b is 04 03 02 01 and order_i4 is 3 2 1 0, so b[0] = 1 + 3; on a
  // big-endian one both ascend.
  std::memcpy(b, &v, 4);
  // Byte at machine position i has rank order[i]: 0x01 is rank 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 1 + SortOrder.order_i4[i]);
}

// Expected bytes are most significant first on any machine, and signed types have the top bit
// flipped: -2 as int16_t is FF FE and encodes as 7F FE, below zero's 80 00.
TEST(SortOrder, IntegerBytes) {
  EXPECT_EQ(lex<int8_t>('i', -128), hex({0x00}));
  EXPECT_EQ(lex<int8_t>('i', -1), hex({0x7F}));
  EXPECT_EQ(lex<int8_t>('i', 0), hex({0x80}));
  EXPECT_EQ(lex<int8_t>('i', 1), hex({0x81}));
  EXPECT_EQ(lex<int8_t>('i', 127), hex({0xFF}));
  EXPECT_EQ(lex<uint8_t>('u', 0), hex({0x00}));
  EXPECT_EQ(lex<uint8_t>('u', 200), hex({200}));
  EXPECT_EQ(lex<int16_t>('I', -2), hex({0x7F, 0xFE}));
  EXPECT_EQ(lex<uint16_t>('U', 0x1234), hex({0x12, 0x34}));
  EXPECT_EQ(lex<int32_t>('i', INT32_MIN), hex({0, 0, 0, 0}));
  EXPECT_EQ(lex<int32_t>('i', INT32_MAX), hex({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(lex<int32_t>('i', 0), hex({0x80, 0, 0, 0}));
  EXPECT_EQ(lex<uint32_t>('u', 0xA1B2C3D4u), hex({0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(lex<int64_t>('i', -1), hex({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(lex<uint64_t>('u', 0x0102030405060708ull), hex({1, 2, 3, 4, 5, 6, 7, 8}));
}

// Both branches of the sign rule: 1.0f is 3F 80 00 00 and only its sign bit flips, giving BF 80 00
// 00; -1.0f is BF 80 00 00 and every bit flips, giving 40 7F FF FF.
TEST(SortOrder, FloatBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(lex<float>('f', -1.0f), hex({0x40, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(lex<float>('f', 1.0f), hex({0xBF, 0x80, 0x00, 0x00}));
  EXPECT_EQ(lex<float>('f', -0.0f), hex({0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(lex<float>('f', 0.0f), hex({0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(lex<float>('F', inf), hex({0xFF, 0x80, 0x00, 0x00}));
  EXPECT_EQ(lex<float>('F', -inf), hex({0x00, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(lex<double>('f', 0.0), hex({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lex<double>('f', -0.0), hex({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(lex<double>('f', 1.0), hex({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

// The encoding looks only at bits, so a NaN sorts by its sign: 7FC00000 becomes FFC00000, above
// infinity's FF800000, and FFC00000 becomes 003FFFFF, below negative infinity's 007FFFFF.
TEST(SortOrder, NaNsOrderOutsideTheInfinities) {
  const uint32_t qnan = 0x7FC00000u, neg_qnan = 0xFFC00000u;
  float pn, nn;
  std::memcpy(&pn, &qnan, 4);
  std::memcpy(&nn, &neg_qnan, 4);
  const Bytes p = lex<float>('f', pn), n = lex<float>('f', nn);
  EXPECT_GT(p, lex<float>('f', std::numeric_limits<float>::infinity()));
  EXPECT_LT(n, lex<float>('f', -std::numeric_limits<float>::infinity()));
  const uint64_t dnan = 0x7FF8000000000001ull;
  double d;
  std::memcpy(&d, &dnan, 8);
  EXPECT_GT(lex<double>('f', d), lex<double>('f', std::numeric_limits<double>::infinity()));
}

// Byte-wise order of the encodings follows the values' order.
template <typename T>
void expect_ordered(char letter, const std::vector<T>& ascending) {
  // Comparing neighbours is enough because byte-wise order is transitive. The comparison is
  // strict, so the list may hold no duplicates; the unary plus makes 8-byte-wide-or-smaller
  // character types print as numbers.
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(lex<T>(letter, ascending[i - 1]), lex<T>(letter, ascending[i]))
        << "values " << +ascending[i - 1] << " and " << +ascending[i];
  }
}

TEST(SortOrder, EncodingsOrderLikeValues) {
  // The lists cross the points where a wrong byte order or a missed sign flip would show: the sign
  // change, carries into a higher byte such as 255 to 256, and the limits of each type.
  expect_ordered<int8_t>('i', {-128, -127, -2, -1, 0, 1, 2, 126, 127});
  expect_ordered<uint8_t>('u', {0, 1, 127, 128, 255});
  expect_ordered<int16_t>('i', {INT16_MIN, -256, -255, -1, 0, 255, 256, INT16_MAX});
  expect_ordered<uint16_t>('u', {0, 255, 256, 0x7FFF, 0x8000, 0xFFFF});
  expect_ordered<int32_t>('i', {INT32_MIN, -65536, -65535, -256, -1, 0, 1, 256, 65536, INT32_MAX});
  expect_ordered<uint32_t>('u', {0, 1, 256, 65536, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu});
  expect_ordered<int64_t>('i', {INT64_MIN, -(1ll << 32), -1, 0, 1, 1ll << 32, INT64_MAX});
  expect_ordered<uint64_t>('u', {0, 1, 1ull << 32, 1ull << 63, UINT64_MAX});
  const float fi = std::numeric_limits<float>::infinity();
  expect_ordered<float>('f',
                        {-fi, -1e30f, -2.5f, -1.0f, -1e-30f, -0.0f, 0.0f,
                         std::numeric_limits<float>::denorm_min(), 1e-30f, 1.0f, 2.5f, 1e30f, fi});
  const double di = std::numeric_limits<double>::infinity();
  expect_ordered<double>('f', {-di, -1e300, -1.5, -1e-300, -0.0, 0.0, 1e-300, 1.5, 1e300, di});
}

// A byte string maps to kt_b at any length, whereas a number needs a width that has an encoding;
// upper and lower case letters are equivalent.
TEST(SortOrder, ConvertTable) {
  struct Case {
    char letter;
    uint16_t len;
    sortorder::keytype kt;
  } cases[] = {
      {'b', 0, sortorder::kt_b},       {'B', 7, sortorder::kt_b},
      {'f', 4, sortorder::kt_f4},      {'F', 8, sortorder::kt_f8},
      {'f', 2, sortorder::kt_nosuch},  {'i', 1, sortorder::kt_i1},
      {'I', 2, sortorder::kt_i2},      {'i', 4, sortorder::kt_i4},
      {'i', 8, sortorder::kt_i8},      {'i', 3, sortorder::kt_nosuch},
      {'u', 1, sortorder::kt_u1},      {'U', 2, sortorder::kt_u2},
      {'u', 4, sortorder::kt_u4},      {'u', 8, sortorder::kt_u8},
      {'U', 16, sortorder::kt_nosuch},
  };
  for (const Case& c : cases) {
    key_type_s kt(c.letter, 0, c.len);
    EXPECT_EQ(sortorder::convert(&kt), c.kt) << c.letter << c.len;
  }
}

// A false result makes the key conversion stop and copy the rest unchanged, so a refused component
// must not have touched the destination.
TEST(SortOrder, ComponentsWithoutEncodingWriteNothing) {
  unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8];
  const key_type_s no_enc[] = {{'f', 0, 2}, {'i', 0, 3}, {'b', 1, 8}};
  for (const key_type_s& kt : no_enc) {
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_FALSE(SortOrder.lexify(&kt, src, dst)) << kt.type << kt.length;
    EXPECT_FALSE(SortOrder.unlexify(&kt, src, dst));
    EXPECT_EQ(dst[0], 0xEE);
  }
  // A fixed string of length zero succeeds without writing, unlike the refused components above,
  // so conversion carries on with the component after it.
  key_type_s empty('b', 0, 0);
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_TRUE(SortOrder.lexify(&empty, src, dst));
  EXPECT_EQ(dst[0], 0xEE);
  key_type_s fixed('b', 0, 3);
  EXPECT_TRUE(SortOrder.lexify(&fixed, src, dst));
  EXPECT_EQ(0, std::memcmp(dst, src, 3));
}

// The fatal call ends the process, so the check runs in a child process; the empty pattern accepts
// any message.
TEST(SortOrderDeathTest, UnknownTypeLetterIsFatal) {
  key_type_s kt('z', 0, 4);
  EXPECT_DEATH(sortorder::convert(&kt), "");
}

// Flattens a vector of any number of pieces, so results compare by content and not by how they are
// split.
Bytes bytes_of(const cvec_t& v) {
  Bytes b(v.size());
  v.copy_to(b.data(), b.size());
  return b;
}

// The vector ends up pointing into the buffer, so the two are kept together and a result lasts
// only as long as both are left alone.
struct Area {
  alignas(8) char buf[8192];
  cvec_t vec;
};

// Both helpers convert into the same area, so each call invalidates the bytes of the previous
// result; a test that needs them later must copy them first.
class ScrambleKey : public ::testing::Test {
 protected:
  w_rc_t scramble(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc) {
    return scramble_key(out, key, nkc, kc, area->buf, sizeof area->buf, area->vec);
  }
  w_rc_t unscramble(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc) {
    return unscramble_key(out, key, nkc, kc, area->buf, sizeof area->buf, area->vec);
  }
  std::unique_ptr<Area> area = std::make_unique<Area>();
};

TEST_F(ScrambleKey, MultiPartKeyRoundTrip) {
  // i4, f8, u2, then a variable byte string: the string's actual bytes are
  // kept, not its declared maximum.
  const key_type_s kc[] = {{'i', 0, 4}, {'f', 0, 8}, {'u', 0, 2}, {'b', 1, 40}};
  // With the array aligned to 8, the numbers start at offsets 0, 4 and 12, which satisfies the
  // decoder's rule that an 8-byte number need only start at a multiple of 4.
  alignas(8) unsigned char key[4 + 8 + 2 + 3];
  const int32_t a = -2;
  const double d = -0.0;
  const uint16_t u = 0x0102;
  std::memcpy(key, &a, 4);
  std::memcpy(key + 4, &d, 8);
  std::memcpy(key + 12, &u, 2);
  std::memcpy(key + 14, "xyz", 3);
  cvec_t in(key, sizeof key);
  const cvec_t* out = nullptr;
  ASSERT_FALSE(scramble(out, in, 4, kc).is_error());
  EXPECT_EQ(bytes_of(*out), hex({0x7F, 0xFF, 0xFF, 0xFE, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0x01, 0x02, 'x', 'y', 'z'}));
  // Decoding a copy of the stored form (the area is reused) gives the key.
  const Bytes stored = bytes_of(*out);
  // The input must not live in the area: unscramble resets its vector before reading the key and
  // then writes over its buffer.
  alignas(8) unsigned char sbuf[sizeof key];
  std::memcpy(sbuf, stored.data(), stored.size());
  cvec_t s(sbuf, sizeof sbuf);
  ASSERT_FALSE(unscramble(out, s, 4, kc).is_error());
  EXPECT_EQ(bytes_of(*out), Bytes(key, key + sizeof key));
}

TEST_F(ScrambleKey, SeveralPiecesAreJoined) {
  const key_type_s kc[] = {{'u', 0, 2}, {'u', 0, 2}};
  // Both components straddle pieces, 34|12 and 78|56, so neither could be converted without
  // joining them first.
  const unsigned char p1[] = {0x34}, p2[] = {0x12, 0x78}, p3[] = {0x56};
  cvec_t in;
  in.put(p1, 1).put(p2, 2).put(p3, 1);
  const cvec_t* out = nullptr;
  ASSERT_FALSE(scramble(out, in, 2, kc).is_error());
  // The pieces join to the machine bytes 34 12 78 56, two components.
  Bytes machine = {0x34, 0x12, 0x78, 0x56};
  // Expected bytes are computed, not written out, because the input is in machine order:
  // little-endian gives 12 34 56 78, big-endian 34 12 78 56.
  Bytes want(4);
  sortorder::int_lexify(machine.data(), false, 2, want.data(), SortOrder.order_i2);
  sortorder::int_lexify(machine.data() + 2, false, 2, want.data() + 2, SortOrder.order_i2);
  EXPECT_EQ(bytes_of(*out), want);
  // Decoding a stored key of several pieces converts it in the buffer too.
  const Bytes stored = bytes_of(*out);
  cvec_t s;
  // The split falls inside the second component, so the joined key is decoded with source and
  // destination at the same place.
  s.put(stored.data(), 3).put(stored.data() + 3, 1);
  ASSERT_FALSE(unscramble(out, s, 2, kc).is_error());
  EXPECT_EQ(bytes_of(*out), machine);
}

// Infinities and the empty key come back as the caller's own object, hence the pointer checks; the
// byte key is described by the area's vector, so only its bytes are compared.
TEST_F(ScrambleKey, InfinitiesEmptyAndByteKeysPassThrough) {
  const key_type_s num[] = {{'i', 0, 4}};
  const key_type_s str[] = {{'b', 1, 100}};
  const cvec_t* out = nullptr;
  ASSERT_FALSE(scramble(out, cvec_t::pos_inf, 1, num).is_error());
  EXPECT_EQ(out, &cvec_t::pos_inf);
  ASSERT_FALSE(scramble(out, cvec_t::neg_inf, 1, num).is_error());
  EXPECT_EQ(out, &cvec_t::neg_inf);
  cvec_t empty;
  ASSERT_FALSE(scramble(out, empty, 1, num).is_error());
  EXPECT_EQ(out, &empty);
  const char text[] = "hello";
  cvec_t in(text, 5);
  ASSERT_FALSE(scramble(out, in, 1, str).is_error());
  EXPECT_EQ(bytes_of(*out), Bytes(text, text + 5));
}

TEST_F(ScrambleKey, Errors) {
  const key_type_s kc[] = {{'i', 0, 4}, {'i', 0, 4}};
  alignas(8) unsigned char key[16] = {};
  const cvec_t* out = nullptr;
  // The first component fits, but the second would end at byte 8 of 6, so the error comes after a
  // conversion has already begun.
  cvec_t short_key(key, 6);
  EXPECT_EQ(scramble(out, short_key, 2, kc).err_num(), eBADKEY);
  // Starting 2 bytes past an aligned address breaks the multiple-of-4 rule for a 4-byte integer in
  // both directions.
  cvec_t misaligned(key + 2, 8);
  EXPECT_EQ(scramble(out, misaligned, 2, kc).err_num(), eALIGNPARM);
  EXPECT_EQ(unscramble(out, misaligned, 2, kc).err_num(), eALIGNPARM);
  // A stored key shorter than its fixed components is refused, not overrun.
  EXPECT_EQ(unscramble(out, short_key, 2, kc).err_num(), eBADKEY);
  // 9000 bytes exceed the 8192-byte buffer, and the size is checked before anything is copied or
  // converted.
  auto huge = std::make_unique<unsigned char[]>(9000);
  cvec_t too_long(huge.get(), 9000);
  EXPECT_EQ(scramble(out, too_long, 2, kc).err_num(), eBADKEY);
}

}  // namespace lexify_tests
}  // namespace
