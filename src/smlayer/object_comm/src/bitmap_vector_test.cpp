// Tests of growable bit vectors: exact growth, searches across word ends and
// the OR pass that collects changes in one flag.
#include "bitmap_vector.h"

#include <gtest/gtest.h>

namespace {

TEST(BitMapVector, GrowsToTheWordOfTheBitSet) {
  BitMapVector v(0);
  EXPECT_EQ(v.words(), 0u);
  v.SetBit(0);
  EXPECT_EQ(v.words(), 1u);
  EXPECT_TRUE(v.IsBitSet(0));
  // Bit 64 is the first bit of word 2, so the vector grows from 1 word to 3, and the skipped word
  // 1 must read as 0.
  v.SetBit(64);
  EXPECT_EQ(v.words(), 3u);
  EXPECT_TRUE(v.IsBitSet(64));
  EXPECT_FALSE(v.IsBitSet(63));
  EXPECT_EQ(BitMapVector(33).words(), 2u);
  EXPECT_EQ(BitMapVector(32).words(), 1u);
}

TEST(BitMapVector, ReadsAndClearsBeyondTheEndChangeNothing) {
  BitMapVector v(32);
  EXPECT_FALSE(v.IsBitSet(1000));
  // Clearing must not grow the vector: a bit beyond the end already counts as clear.
  v.ClearBit(1000);
  EXPECT_EQ(v.words(), 1u);
  v.SetBit(31);
  v.ClearBit(31);
  EXPECT_FALSE(v.IsBitSet(31));
}

TEST(BitMapVector, FirstSetOnOrAfter) {
  BitMapVector v(64);
  v.SetBit(3);
  // Bit 3 shares word 0 with the start, so this fails if the bits below 5 are not masked off.
  EXPECT_EQ(v.FirstSetOnOrAfter(5), 0xFFFFFFFFu);
  EXPECT_EQ(v.FirstSetOnOrAfter(3), 3u);
  EXPECT_EQ(v.FirstSetOnOrAfter(0), 3u);
  v.SetBit(40);
  // The search leaves word 0 empty-handed and finds bit 8 of word 1.
  EXPECT_EQ(v.FirstSetOnOrAfter(5), 40u);
  EXPECT_EQ(v.FirstSetOnOrAfter(41), 0xFFFFFFFFu);
  EXPECT_EQ(v.FirstSetOnOrAfter(5000), 0xFFFFFFFFu);
}

TEST(BitMapVector, FirstClearOnOrAfter) {
  BitMapVector v(32);
  for (uint32_t i = 0; i < 32; ++i) v.SetBit(i);
  // With all 32 bits set, the answer is the first bit past the end, which SetBit can then grow to.
  EXPECT_EQ(v.FirstClearOnOrAfter(0), 32u);
  EXPECT_EQ(v.FirstClearOnOrAfter(100), 100u);
  v.ClearBit(17);
  EXPECT_EQ(v.FirstClearOnOrAfter(0), 17u);
  // Bit 17 is clear but lies below the start, and bits 18 to 31 are set.
  EXPECT_EQ(v.FirstClearOnOrAfter(18), 32u);
  BitMapVector w(64);
  w.SetBit(0);
  EXPECT_EQ(w.FirstClearOnOrAfter(0), 1u);
}

TEST(BitMapVector, OrInCollectsChangesWithoutClearingTheFlag) {
  BitMapVector a(64), b(64);
  a.SetBit(5);
  b.SetBit(5);
  bool changed = false;
  a.OrInBitVector(b, changed);
  EXPECT_FALSE(changed) << "an equal vector adds nothing";
  b.SetBit(40);
  a.OrInBitVector(b, changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(a.IsBitSet(40));
  BitMapVector same(a);
  a.OrInBitVector(same, changed);
  EXPECT_TRUE(changed) << "the flag is never cleared by an OR";

  BitMapVector shorter(0), longer(100);
  longer.SetBit(99);
  bool grew = false;
  // 100 bits take 4 words, so the empty vector must grow to 4 before bit 99, in word 3, can be
  // merged.
  shorter.OrInBitVector(longer, grew);
  EXPECT_TRUE(grew);
  EXPECT_EQ(shorter.words(), longer.words());
  EXPECT_TRUE(shorter.IsBitSet(99));
}

TEST(BitMapVector, AssignmentKeepsTheLongerLengthAndZeroesTheRest) {
  BitMapVector three(96), one(32);
  // Bits 70 and 40 lie in words 2 and 1, which the one-word source lacks, so only the zeroing of
  // the tail can clear them.
  three.SetBit(70);
  three.SetBit(40);
  one.SetBit(1);
  three = one;
  EXPECT_EQ(three.words(), 3u);
  EXPECT_TRUE(three.IsBitSet(1));
  EXPECT_FALSE(three.IsBitSet(40));
  EXPECT_FALSE(three.IsBitSet(70));
  BitMapVector grown(0);
  // The opposite direction: the target has no words and must grow to 3 before the copy.
  grown = three;
  EXPECT_EQ(grown.words(), 3u);
  EXPECT_TRUE(grown == three);
}

TEST(BitMapVector, EqualityReadsThisVectorsWords) {
  BitMapVector a(64), b(64);
  a.SetBit(33);
  EXPECT_TRUE(a != b);
  b.SetBit(33);
  EXPECT_TRUE(a == b);
  BitMapVector empty(0);
  EXPECT_TRUE(empty == a) << "a vector of no words equals anything";
  BitMapVector shorter(32);
  // Word 1 of a holds bit 33 and is compared with 0, since the shorter vector has only word 0.
  EXPECT_FALSE(a == shorter) << "bit 33 is missing from the shorter one";
  // ClearAll zeroes the words but keeps both of them, so the next comparison still reads one word
  // that the shorter vector lacks.
  a.ClearAll();
  EXPECT_TRUE(a == shorter) << "missing words count as 0";
}

}  // namespace
