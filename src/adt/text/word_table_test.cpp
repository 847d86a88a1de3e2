// The word table: counting, the sorted run, node pages reused across uses
// and the run kept up to 100000 elements.
#include "word_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// prepareSorted leaves nrEntries unchanged, so it can size the vector afterwards. The elements are
// copied out, and the caller still has to call done.
std::vector<Element> drain(THashTable& t) {
  EXPECT_EQ(t.prepareSorted(), 0);
  std::vector<Element> run(t.nrEntries());
  for (Element& e : run) EXPECT_EQ(t.getNextSorted(e), 0);
  return run;
}

TEST(WordTable, CountsAndSortsAcrossABucket) {
  THashTable t;
  // 5, 1005 and 2005 fall into the same bucket of 1000, so they must be told apart along one
  // chain.
  for (uint32_t v : {2005u, 5u, 1005u, 7u, 5u, 5u, 2005u}) t.enterValue(v);
  EXPECT_EQ(t.nrEntries(), 4u);
  const std::vector<Element> run = drain(t);
  ASSERT_EQ(run.size(), 4u);
  const uint32_t values[] = {5, 7, 1005, 2005}, counts[] = {3, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run[i].value, values[i]);
    EXPECT_EQ(run[i].count, counts[i]);
  }
  t.done();
  EXPECT_EQ(t.nrEntries(), 0u);
  // Emptied: a new use starts from nothing.
  t.enterValue(5);
  const std::vector<Element> again = drain(t);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].count, 1u);
  t.done();
}

TEST(WordTable, UnsignedOrderAndAnEmptyUse) {
  THashTable t;
  // With no entries no run is allocated, and sorting the empty range must still work.
  EXPECT_TRUE(drain(t).empty());
  t.done();
  // Compared as signed numbers, 0x80000000 and 0xFFFFFFFF would be negative and sort before 1.
  for (uint32_t v : {0x80000000u, 1u, 0xFFFFFFFFu}) t.enterValue(v);
  const std::vector<Element> run = drain(t);
  ASSERT_EQ(run.size(), 3u);
  EXPECT_EQ(run[0].value, 1u);
  EXPECT_EQ(run[1].value, 0x80000000u);
  EXPECT_EQ(run[2].value, 0xFFFFFFFFu);
  t.done();
}

TEST(WordTable, NodePagesAreReused) {
  THashTable t;
  EXPECT_EQ(t.pageCount(), 1u);
  // 201 distinct values are one more than a page's 200 nodes, which forces a second page.
  for (uint32_t v = 0; v < 201; ++v) t.enterValue(v * 7);
  EXPECT_EQ(t.pageCount(), 2u);
  drain(t);
  t.done();
  // Different values in the second use would expose nodes or counts left from the first.
  for (uint32_t v = 0; v < 201; ++v) t.enterValue(v * 11 + 3);
  EXPECT_EQ(t.pageCount(), 2u);
  const std::vector<Element> run = drain(t);
  ASSERT_EQ(run.size(), 201u);
  for (uint32_t i = 0; i < 201; ++i) EXPECT_EQ(run[i].value, i * 11 + 3);
  t.done();
}

TEST(WordTable, RunKeptUpTo100000Elements) {
  for (uint32_t n : {100000u, 100001u}) {
    // A fresh table for each size makes the capacity exactly n, not that of an earlier, larger
    // run.
    THashTable t;
    for (uint32_t v = 0; v < n; ++v) t.enterValue(v);
    drain(t);
    EXPECT_EQ(t.runCapacity(), n);
    t.done();
    EXPECT_EQ(t.runCapacity(), n == 100000u ? n : 0u);
  }
}

}  // namespace
