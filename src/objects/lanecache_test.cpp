// The thread allocation factory: its statistics row and the bytes in use
// through the base class's entry points.
#include "lanecache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads one cell of a freshly collected statistics row as text, so the test can compare the row
// after each allocation and release. Every call collects anew, which is how the changes in cell 15
// become visible.
std::string cell(const w_threadnew_t& f, int i) {
  vtable_info_array_t t;
  EXPECT_EQ(t.init(1, w_factory_t::stats_cells), 0);
  f.vtable_collect(t[0]);
  return t[0][i];
}

TEST(ThreadAllocFactory, CountsTheBytesInUseInItsRow) {
  w_threadnew_t f(8, "lane", __LINE__, __FILE__);
  EXPECT_EQ(cell(f, 0), "lane");
  EXPECT_EQ(cell(f, 10), "thread");
  EXPECT_EQ(cell(f, 11), std::to_string(sizeof(w_threadnew_t)));
  EXPECT_EQ(cell(f, 15), "0");

  void* one = f.alloc(100);
  void* three = f.array_alloc(3 * 8, 8);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  // 100 bytes for the single block plus 3 * 8 = 24 for the array.
  EXPECT_EQ(cell(f, 15), "124");
  EXPECT_EQ(cell(f, 3), "4") << "one element and three of the array in use";
  f._check();
  f.dealloc(one, 100);
  // 124 - 100 leaves the array's 24 bytes.
  EXPECT_EQ(cell(f, 15), "24");
  f.array_dealloc(three, 3 * 8, 8);
  EXPECT_EQ(cell(f, 15), "0");
  EXPECT_EQ(cell(f, 3), "0");
  EXPECT_EQ(f.global_elem_in_use(), 0u) << "every block went back to the heap";
}

}  // namespace
