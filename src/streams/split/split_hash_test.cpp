// Tests of the split hash, the tile grid and the spatial tile routing.
#include "split_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "error_table.h"
#include "valise.h"

namespace {

// Checks that the routing numbers stay fixed and that boxes which meet end up on a common tile.
// The hash tests compare genericHashFunc with known numbers and the folded remainder with a plain
// division. The grid tests pin the layout that set computes and its packed bytes. The box tests
// turn a bitmap back into tile numbers through tilesOf, which asks for 32767 partitions so that no
// two tiles share a bit.
const AdtInfo::AttrType kInt(AdtInfo::_Int4Adt);

// The numbers follow from the formula: an empty key leaves the word at 0, so 13849 remains, and
// the word 1 gives 39989 + 13849 = 53838, which less 32767 is 21071.
TEST(GenericHashFunc, KnownKeysAndTheirNumbers) {
  const struct {
    std::vector<uint8_t> key;
    int want;
  } cases[] = {
      {{}, 13849},
      {{0, 0, 0, 1}, 21071},
      {{'a', 'b', 'c'}, 28798},
      {{'a', 'b', 'c', 'd'}, 30124},
      {{'a', 'b', 'c', 'd', 'e'}, 29615},
      // Words XOR away: the same word twice hashes as the empty key.
      {{1, 2, 3, 4, 1, 2, 3, 4}, 13849},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(genericHashFunc(c.key.data(), static_cast<int>(c.key.size()), kInt, HashHints::null),
              c.want)
        << c.key.size();
  }
}

// The folded remainder against the division at every multiple of 32767 in
// 32 bits (where the folds and the last subtraction change), the ends of the
// range and a walk over the rest.
TEST(GenericHashFunc, FoldedRemainderIsTheRemainder) {
  // The counter is 64 bits wide, since a 32-bit one would wrap at UINT32_MAX and the loop would
  // not end.
  for (uint64_t m = 0; m <= UINT32_MAX; m += 32767) {
    for (const int64_t d : {-2, -1, 0, 1, 2}) {
      const int64_t x = static_cast<int64_t>(m) + d;
      if (x < 0 || x > UINT32_MAX) continue;
      ASSERT_EQ(mod32767(static_cast<uint32_t>(x)), static_cast<uint32_t>(x) % 32767u) << x;
    }
  }
  // 65534 folds to 32766 + 1 = 32767 and needs the last subtraction to reach 0, while 65535 folds
  // to 32768 and then to 1.
  for (const uint32_t x : {0u, 32766u, 32767u, 32768u, 65534u, 65535u, 0x7FFFFFFFu, UINT32_MAX}) {
    EXPECT_EQ(mod32767(x), x % 32767u) << x;
  }
  uint32_t x = 1;
  for (int i = 0; i < 1 << 20; ++i) {
    // Unsigned overflow wraps modulo 2^32, and this multiplier and increment give the full period,
    // so no value repeats within the walk.
    x = x * 1664525u + 1013904223u;
    ASSERT_EQ(mod32767(x), x % 32767u) << x;
  }
}

TEST(GenericHashFunc, OnlyTheBytesCount) {
  HashHints grid;
  grid.set(TarvRectangle(0, 0, 999, 499));
  const char key[] = "some key bytes";
  // Fourteen bytes leave out the terminating NUL and make three words and a tail of two, so both
  // parts of the hash are used.
  const int h = genericHashFunc(key, 14, kInt, HashHints::null);
  EXPECT_EQ(genericHashFunc(key, 14, AdtInfo::AttrType(AdtInfo::_StringAdt), grid), h);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t k = 0x9E3779B9u * static_cast<uint32_t>(i);
    const int v = genericHashFunc(&k, 4, kInt, HashHints::null);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 32767);
  }
}

TEST(HashHints, TilePartitionsAndTheDefaultGrid) {
  // Tile 0 gives 13849 mod 10 = 9, tile 1 gives 21071 mod 10 = 1 and tile 2 gives 28293 mod 10 =
  // 3.
  const unsigned want[] = {9, 1, 3, 8, 0, 2, 4, 6};
  for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(tilePartition(t, 10), want[t]) << t;
  HashHints g;
  g.set(TarvRectangle(0, 0, 999, 499));
  EXPECT_EQ(g._xlen, 10);
  EXPECT_EQ(g._ylen, 5);
  EXPECT_EQ(g._numRows, 100);
  EXPECT_EQ(g._numCols, 100);
  EXPECT_EQ(g._universe.xlo(), 0);
  // The low y and the high x move out by one, which makes the spans 500 and 1000, exactly 100
  // tiles of 5 and of 10.
  EXPECT_EQ(g._universe.ylo(), -1);
  EXPECT_EQ(g._universe.xhi(), 1000);
  EXPECT_EQ(g._universe.yhi(), 499);
  EXPECT_EQ(HashHints::null._universe.dimension(), 2);
  EXPECT_EQ(HashHints::null._numRows, 0);
}

TEST(HashHints, PackedFormIsFortyBytesAndReadsBack) {
  HashHints g;
  g.set(TarvRectangle(-50, 7, 999, 499), 33, 12);
  Valise v;
  g.pack(v);
  // Five items of 4 bytes, a block length of 4 and four coordinates of 4 make 40.
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(w_be::load32(v.data() + 16), 2u) << "dimension";
  EXPECT_EQ(w_be::load32(v.data() + 20), 16u) << "coordinate bytes";
  EXPECT_EQ(static_cast<int32_t>(w_be::load32(v.data() + 24)), -50);
  Valise in(v.data(), v.size(), Valise::Source::received);
  HashHints back;
  ASSERT_EQ(back.unpack(in), 0);
  EXPECT_TRUE(back == g);
  // A truncated form, and a universe of another dimension, are refused.
  Valise cut(v.data(), 36, Valise::Source::received);
  EXPECT_EQ(HashHints().unpack(cut), tarvCORRUPT_ARG_DATA);
  std::vector<uint8_t> three(v.data(), v.data() + 20);
  three.resize(20 + 4 + 24, 0);
  w_be::store32(three.data() + 20, 24);
  Valise odd(three.data(), static_cast<uint32_t>(three.size()), Valise::Source::received);
  EXPECT_EQ(HashHints().unpack(odd), tarvCORRUPT_ARG_DATA);
}

// With 32767 partitions every tile number below 32767 has its own bit.
std::set<unsigned> tilesOf(const TarvRectangle& box, const HashHints& g, std::string* out) {
  // All bits start set, so a partition that genericSpHashFunc failed to clear would show up as an
  // extra tile.
  std::vector<unsigned char> bits(32767 / 8 + 1, 0xFF);
  testing::internal::CaptureStdout();
  EXPECT_EQ(genericSpHashFunc(box, g, bits.data(), 32767), 0);
  if (out != nullptr)
    *out = testing::internal::GetCapturedStdout();
  else
    testing::internal::GetCapturedStdout();
  std::set<unsigned> tiles;
  for (uint32_t t = 0; t < 32767; ++t) {
    // For t below 32767 the product stays under 2^32, and 39989 shares no factor with 32767, so
    // distinct tiles give distinct partitions.
    const unsigned p = tilePartition(t, 32767);
    if (bits[p / 8] & (1u << (p % 8))) tiles.insert(t);
  }
  return tiles;
}

// Tiles are 10 wide and 5 high with row 0 at the top. The point (10, 494) lies in column 1 and row
// (499 - 494) / 5 = 1, which is tile 1 * 100 + 1 = 101.
TEST(GenericSpHashFunc, TheTilesABoxCovers) {
  HashHints g;
  g.set(TarvRectangle(0, 0, 999, 499));
  const struct {
    const char* what;
    TarvRectangle box;
    std::set<unsigned> tiles;
    bool diagnostic;
  } cases[] = {
      {"two by two", TarvRectangle(5, 490, 14, 499), {0, 1, 100, 101}, false},
      {"a point", TarvRectangle(10, 494, 10, 494), {101}, false},
      {"five units left", TarvRectangle(-5, 490, 3, 499), {0, 100}, false},
      {"fifteen units left, clamped", TarvRectangle(-15, 490, 3, 499), {0, 100}, true},
      {"wholly left, nearest tiles", TarvRectangle(-500, 490, -400, 499), {0, 100}, false},
      {"beyond the far corner", TarvRectangle(5000, -900, 6000, -800), {9999}, false},
  };
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(tilesOf(c.box, g, &printed), c.tiles) << c.what;
    EXPECT_EQ(!printed.empty(), c.diagnostic) << c.what << ": " << printed;
  }
  std::string printed;
  tilesOf(TarvRectangle(-15, 490, 3, 499), g, &printed);
  // The ranges are printed before clamping, hence column -1 although the marked tiles begin at
  // column 0.
  EXPECT_EQ(printed.substr(0, 19), "Row 0 1\nCol -1 0\nUn");
}

TEST(GenericSpHashFunc, TilesSharingAPartitionMarkItOnceAndOnlyNBitsAreTouched) {
  HashHints g;
  g.set(TarvRectangle(0, 0, 999, 499));
  unsigned char bits[2] = {0xFF, 0xFF};
  // Tiles 0 to 3 among 3 partitions: 9,1,3,8 of ten become 1, 2, 1, 1 of
  // three... computed, not assumed.
  ASSERT_EQ(genericSpHashFunc(TarvRectangle(0, 495, 39, 499), g, bits, 3), 0);
  unsigned want = 0;
  // The hashes 13849, 21071, 28293 and 2748 leave 1, 2, 0 and 0 modulo 3, so tiles 2 and 3 share
  // bit 0 and want is 7.
  for (uint32_t t = 0; t < 4; ++t) want |= 1u << tilePartition(t, 3);
  EXPECT_EQ(bits[0], want);
  EXPECT_EQ(bits[1], 0xFF) << "beyond the bitmap's bytes";
}

TEST(GenericSpHashFunc, AGridWithoutTilesIsAnError) {
  unsigned char bits[1] = {0};
  HashHints zero;
  // This grid has rows and columns but tile sizes of 0, so a tile count alone does not make it
  // usable.
  zero._universe = TarvRectangle(0, 0, 10, 10);
  zero._numRows = zero._numCols = 2;
  EXPECT_EQ(genericSpHashFunc(TarvRectangle(1, 1, 2, 2), zero, bits, 4), tarvCORRUPT_UNIVERSE);
  EXPECT_EQ(genericSpHashFunc(TarvRectangle(1, 1, 2, 2), HashHints::null, bits, 4),
            tarvCORRUPT_UNIVERSE);
  HashHints g;
  g.set(TarvRectangle(0, 0, 999, 499));
  EXPECT_EQ(genericSpHashFunc(TarvRectangle(1, 1, 2, 2), g, bits, 0), tarvCORRUPT_UNIVERSE);
}

// Boxes that meet, even along one line of points, share a tile, and the
// tile of the low corner of their intersection is one of both; a box only
// one unit wide past a tile edge still reaches a tile.
TEST(GenericSpHashFunc, BoxesThatMeetShareTheTileOfTheirCommonLowCorner) {
  HashHints g;
  g.set(TarvRectangle(0, 0, 999, 499));  // tiles 10 by 5
  const struct {
    TarvRectangle a, b;
  } fixed[] = {
      {TarvRectangle(5, 100, 11, 120), TarvRectangle(10, 100, 20, 120)},
      {TarvRectangle(5, 100, 10, 120), TarvRectangle(10, 100, 20, 120)},
      {TarvRectangle(0, 94, 30, 95), TarvRectangle(0, 95, 30, 99)},
      {TarvRectangle(10, 95, 11, 96), TarvRectangle(11, 96, 11, 96)},
  };
  for (const auto& c : fixed) {
    const std::set<unsigned> ta = tilesOf(c.a, g, nullptr), tb = tilesOf(c.b, g, nullptr);
    ASSERT_FALSE(ta.empty());
    ASSERT_FALSE(tb.empty());
    // Two boxes meet in a box whose low corner is the larger of their low x and of their low y.
    // For the first pair that is (10, 100), column 1 and row 399 / 5 = 79, tile 7901.
    const unsigned low =
        tileOfPoint(std::max(c.a.xlo(), c.b.xlo()), std::max(c.a.ylo(), c.b.ylo()), g);
    EXPECT_EQ(ta.count(low), 1u) << static_cast<char*>(c.a) << " " << static_cast<char*>(c.b);
    EXPECT_EQ(tb.count(low), 1u) << static_cast<char*>(c.a) << " " << static_cast<char*>(c.b);
  }
  // Small random boxes, some reaching outside the universe.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> at(-40, 1040), side(0, 25);
  for (int i = 0; i < 300; ++i) {
    auto box = [&] {
      // y is halved because the universe is half as high as it is wide; it runs from -20 to 520
      // against 0 to 499.
      const int x = at(rng), y = at(rng) / 2;
      return TarvRectangle(x, y, x + side(rng), y + side(rng));
    };
    const TarvRectangle a = box();
    TarvRectangle b = box();
    // The || asks whether the boxes meet. A pair that does not gets a new b starting at a's high
    // corner, so the two have just that point in common.
    if (!(a || b)) b = TarvRectangle(a.xhi(), a.yhi(), a.xhi() + side(rng), a.yhi() + 3);
    ASSERT_TRUE(a || b);
    const unsigned low = tileOfPoint(std::max(a.xlo(), b.xlo()), std::max(a.ylo(), b.ylo()), g);
    EXPECT_EQ(tilesOf(a, g, nullptr).count(low), 1u) << i;
    EXPECT_EQ(tilesOf(b, g, nullptr).count(low), 1u) << i;
  }
}

}  // namespace
