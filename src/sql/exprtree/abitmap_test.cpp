// Abitmap_t: word counts, the masking of the last word by Not at every kind
// of bit count, the set operations word by word, counting, the first set
// bit and the wrapping hash.
#include "abitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace {

// A bitmap of n bits that lets a test set bits and read the first word.
class Bits : public Abitmap_t {
 public:
  explicit Bits(int n, std::initializer_list<int> on = {}) : Abitmap_t(n), n(n) {
    for (int i : on) SetBit(i);
  }
  Bits(const Bits& other, int n) : Abitmap_t(other, n), n(n) {}
  using Abitmap_t::ClearBit;
  using Abitmap_t::SetBit;
  using Abitmap_t::TestBit;
  // The bits below n, lowest first, as 0 and 1.
  std::string str() const {
    std::string s;
    for (int i = 0; i < n; ++i) s += TestBit(i) ? '1' : '0';
    return s;
  }
  // The bits of the whole last word, above n too.
  std::string last_word() const {
    std::string s;
    const int base = (words(n) - 1) * 32;
    for (int i = 0; i < 32; ++i) s += TestBit(base + i) ? '1' : '0';
    return s;
  }
  const int n;
};

TEST(Abitmap, WordCounts) {
  const struct {
    int n, words;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {31, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  for (const auto& c : cases) EXPECT_EQ(Abitmap_t::words(c.n), c.words) << c.n;
}

TEST(Abitmap, NotMasksTheLastWordToTheBitsBelowN) {
  const struct {
    int n;
    int set_in_last_word;  // after Not of a cleared bitmap
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {31, 31}, {32, 32}, {40, 8}, {64, 32}, {70, 6}};
  for (const auto& c : cases) {
    Bits b(c.n);
    b.Not(c.n);
    const std::string last = b.last_word();
    EXPECT_EQ(std::count(last.begin(), last.end(), '1'), c.set_in_last_word) << c.n;
    EXPECT_EQ(last.find('0') == std::string::npos ? 32 : static_cast<int>(last.find('0')),
              c.set_in_last_word)
        << "the low bits survive, n " << c.n;
    EXPECT_EQ(b.NumberOfBitsOn(c.n), c.n);
    EXPECT_TRUE(b.AreAllBitsOn(c.n)) << c.n;
    b.Not(c.n);
    EXPECT_TRUE(b.IsEmpty(c.n)) << c.n;
  }
}

TEST(Abitmap, ZeroBitsStillHaveOneWord) {
  Bits b(0);
  EXPECT_TRUE(b.IsEmpty(0));
  EXPECT_TRUE(b.AreAllBitsOn(0)) << "no bits, so all of them are on";
  b.Not(0);
  EXPECT_EQ(b.last_word(), std::string(32, '0'));
  EXPECT_EQ(b.FirstBit(0), -1);
  EXPECT_EQ(b.Hash(0), 0);
}

TEST(Abitmap, SetOperationsInPlace) {
  const int n = 40;
  Bits a(n, {0, 3, 33, 39}), b(n, {3, 4, 39});
  {
    Bits x(n, {0, 3, 33, 39});
    x.And(b, n);
    EXPECT_EQ(x.str(), Bits(n, {3, 39}).str());
  }
  {
    Bits x(n, {0, 3, 33, 39});
    x.Or(b, n);
    EXPECT_EQ(x.str(), Bits(n, {0, 3, 4, 33, 39}).str());
  }
  {
    Bits x(n, {0, 3, 33, 39});
    x.Minus(b, n);
    EXPECT_EQ(x.str(), Bits(n, {0, 33}).str());
  }
  Bits copy(a, n);
  EXPECT_TRUE(copy.IsEqualTo(a, n));
  copy.ClearBit(33);
  EXPECT_FALSE(copy.IsEqualTo(a, n));
  EXPECT_TRUE(copy.IsSubsetOf(a, n));
  EXPECT_FALSE(a.IsSubsetOf(copy, n));
  EXPECT_FALSE(b.IsSubsetOf(a, n)) << "bit 4 is not in a";
  copy.Copy(b, n);
  EXPECT_TRUE(copy.IsEqualTo(b, n));
  copy.Clear(n);
  EXPECT_TRUE(copy.IsEmpty(n));
}

TEST(Abitmap, CountsFirstAndNextBits) {
  const int n = 70;
  Bits b(n, {5, 31, 32, 64, 69});
  EXPECT_EQ(b.NumberOfBitsOn(n), 5);
  EXPECT_EQ(b.FirstBit(n), 5);
  EXPECT_EQ(b.NextBit(6, n), 31);
  EXPECT_EQ(b.NextBit(32, n), 32);
  EXPECT_EQ(b.NextBit(33, n), 64);
  EXPECT_EQ(b.NextBit(70, n), n);
  EXPECT_EQ(Bits(n).FirstBit(n), -1);
  EXPECT_EQ(Bits(n).NextBit(0, n), n);
  EXPECT_FALSE(b.AreAllBitsOn(n));
}

TEST(Abitmap, FirstCommonBitOfTwoBitmaps) {
  const struct {
    int n;
    std::initializer_list<int> a, b;
    int common;
  } cases[] = {
      {40, {}, {}, -1},
      {40, {3, 7}, {4, 8}, -1},
      {40, {3, 7, 39}, {39, 7}, 7},
      {200, {1, 150, 199}, {2, 199}, 199},
      {200, {31, 32, 190}, {32, 190}, 32},
      {129, {128}, {128}, 128},
  };
  for (const auto& c : cases) {
    const Bits a(c.n, c.a);
    const Bits b(c.n, c.b);
    EXPECT_EQ(a.FirstCommonBit(b, c.n), c.common) << c.n;
    EXPECT_EQ(b.FirstCommonBit(a, c.n), c.common) << c.n;
  }
}

// Up to 128 bits the words live in the bitmap, wider ones apart: the same
// operations give the same bits on both sides of the line, copies included.
TEST(Abitmap, WideAndNarrowBitmapsBehaveAlike) {
  for (int n : {96, 127, 128, 129, 160, 300}) {
    Bits a(n, {0, n / 2, n - 1});
    Bits b(a, n);
    EXPECT_TRUE(b.IsEqualTo(a, n)) << n;
    b.ClearBit(n / 2);
    EXPECT_FALSE(b.IsEqualTo(a, n)) << n;
    EXPECT_TRUE(b.IsSubsetOf(a, n)) << n;
    Bits c(n);
    c.Copy(a, n);
    c.Not(n);
    EXPECT_EQ(c.NumberOfBitsOn(n), n - 3) << n;
    c.Or(a, n);
    EXPECT_TRUE(c.AreAllBitsOn(n)) << n;
    c.Minus(b, n);
    EXPECT_EQ(c.NumberOfBitsOn(n), n - 2) << n;
    EXPECT_EQ(c.FirstBit(n), 1) << n;
    c.And(a, n);
    EXPECT_EQ(c.str(), Bits(n, {n / 2}).str()) << n;
    EXPECT_EQ(c.FirstBit(n), n / 2) << n;
    EXPECT_EQ(a.NextBit(n / 2 + 1, n), n - 1) << n;
  }
}

TEST(Abitmap, HashSumsTheWordsWithWrapAround) {
  // 40 bits all on: a full word and 255, which add up to 254.
  Bits b(40);
  b.Not(40);
  EXPECT_EQ(b.Hash(40), 254);
  EXPECT_EQ(Bits(40, {0, 32}).Hash(40), 2);
}

}  // namespace
