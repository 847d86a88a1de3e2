// Tests of statistics rows and tables: cell texts and their limits, printing,
// growth by doubling, and the row filler.
#include "vtable_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "w_testing.h"

namespace {
namespace vtable_info_tests {

using w_testing::printed;

TEST(VtableInfo, CellsHoldNumbersAndTexts) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(2, 4), 0);
  vtable_info_t& r = t[0];
  EXPECT_EQ(r.n(), 4);
  struct Case {
    int cell;
    const char* want;
  };
  r.set_int(0, -5);
  r.set_uint(1, 4294967295u);
  // The lowest int is written as a subtraction because 2147483648 does not fit an int. Its 11
  // characters are the longest text set_int can produce.
  r.set_int(2, -2147483647 - 1);
  r.set_string(3, "fast");
  for (Case c : {Case{0, "-5"}, Case{1, "4294967295"}, Case{2, "-2147483648"}, Case{3, "fast"}}) {
    EXPECT_STREQ(r[c.cell], c.want) << c.cell;
  }
  // Writes '0' and a terminating zero over the ten digits; the digits behind the zero stay in the
  // cell but are no longer part of its text.
  r.set_uint(1, 0);
  EXPECT_STREQ(r[1], "0");  // a shorter text replaces a longer one whole
  // A row of 4 cells takes 4 + 4 * 64 = 260 bytes, and row 1 starts right there, so this also
  // shows that row 0 did not write past its end.
  for (int i = 0; i < 4; i++) EXPECT_STREQ(t[1][i], "") << i;
}

TEST(VtableInfo, StringOfSixtyThreeCharactersFits) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(1, 2), 0);
  // 63 characters and the terminating zero fill the 64-byte cell exactly. Setting the next cell
  // afterwards would show up in the first if the two overlapped.
  std::string longest(63, 'x');
  t[0].set_string(0, longest.c_str());
  t[0].set_string(1, "");
  EXPECT_EQ(std::string(t[0][0]), longest);
  EXPECT_STREQ(t[0][1], "");
}

TEST(VtableInfo, RowPrintsNonEmptyCellsThenBlankLine) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(1, 5), 0);
  EXPECT_EQ(printed(t[0]), "\n");
  t[0].set_string(1, "a");
  t[0].set_int(4, 12);
  // Cells 0, 2 and 3 are skipped, but the printed cells keep their own index rather than being
  // renumbered.
  EXPECT_EQ(printed(t[0]), "1: a\n4: 12\n\n");
}

TEST(VtableInfo, TablePrintsFilledRowsOnly) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(3, 2), 0);
  EXPECT_EQ(printed(t), "\n");
  t[0].set_string(0, "first");
  t.filled();
  t[1].set_string(1, "second");
  t.filled();
  t[2].set_string(0, "not filled");
  // Row 2 has text but was not counted by filled(). Three newlines end the output: one for the
  // last cell, one closing its row and one closing the table.
  EXPECT_EQ(printed(t), "0: first\n\n1: second\n\n\n");
  // Lowers the count and nothing else; the text of row 1 stays in storage but is not printed.
  t.back_out(1);
  EXPECT_EQ(printed(t), "0: first\n\n\n");
}

TEST(VtableInfo, EmptyTablePrintsOneLineAndGrows) {
  // Without init() there is no row storage at all; printing works because the filled count of 0
  // keeps it from indexing a row.
  vtable_info_array_t never;
  EXPECT_EQ(printed(never), "\n");
  EXPECT_EQ(never.size(), 0);

  vtable_info_array_t t;
  ASSERT_EQ(t.init(0, 3), 0);
  EXPECT_EQ(t.quant(), 0);
  EXPECT_EQ(printed(t), "\n");
  // Doubling nothing would leave no room for the row a walk is about to fill.
  ASSERT_EQ(t.realloc(), 0);
  EXPECT_EQ(t.size(), 1);
  // The cell count given to init() is kept even with no rows, and realloc() builds the new row
  // from it.
  EXPECT_EQ(t[0].n(), 3);
}

TEST(VtableInfo, ReallocKeepsFilledRowsAndAddsEmptyOnes) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(2, 3), 0);
  for (int r = 0; r < 2; r++) {
    t[r].set_int(0, r);
    t[r].set_string(2, r ? "one" : "zero");
    t.filled();
  }
  // Moves the rows to a new block and frees the old one, so a row reference taken earlier must not
  // be used after this.
  ASSERT_EQ(t.realloc(), 0);
  EXPECT_EQ(t.size(), 4);
  EXPECT_EQ(t.quant(), 4);
  EXPECT_STREQ(t[0][0], "0");
  EXPECT_STREQ(t[0][2], "zero");
  EXPECT_STREQ(t[1][0], "1");
  EXPECT_STREQ(t[1][2], "one");
  for (int r = 2; r < 4; r++) {
    EXPECT_EQ(t[r].n(), 3);
    for (int i = 0; i < 3; i++) EXPECT_STREQ(t[r][i], "");
  }
  EXPECT_EQ(printed(t), "0: 0\n2: zero\n\n0: 1\n2: one\n\n\n");
}

TEST(VtableInfo, InitAgainStartsAFreshTable) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(1, 1), 0);
  t[0].set_string(0, "old");
  t.filled();
  ASSERT_EQ(t.init(2, 5), 0);
  EXPECT_EQ(t.size(), 2);
  EXPECT_EQ(t[1].n(), 5);
  EXPECT_STREQ(t[0][0], "");
  EXPECT_EQ(printed(t), "\n");
  // Refused before any member is changed, which is why the size below is still 2.
  EXPECT_EQ(t.init(-1, 5), -1);
  EXPECT_EQ(t.size(), 2);  // a refused init leaves the table as it was
}

struct Counter {
  int id;
  void vtable_collect(vtable_info_t& r) const {
    r.set_string(0, "counter");
    r.set_int(1, id);
  }
};

// A plain function for call(), which fills a row that belongs to no object.
void global_row(vtable_info_t& r) { r.set_string(0, "global"); }

TEST(VtableFunc, FillsConsecutiveRowsAndBacksOut) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(2, 2), 0);
  vtable_func<Counter> f(t);
  f.call(global_row);
  f(Counter{7});
  // Both rows are taken and the next index is 2, which the table would refuse; doubling gives 4
  // rows. The filler indexes the table afresh for each row, so it can go on after the move.
  ASSERT_EQ(f.realloc(), 0);  // a walk that finds more than it counted
  f(Counter{8});
  EXPECT_EQ(printed(t), "0: global\n\n0: counter\n1: 7\n\n0: counter\n1: 8\n\n\n");
  // Takes both the filler's position and the table's filled count from 3 to 1, so Counter{9}
  // overwrites the row of Counter{7} and the old row of Counter{8} is no longer printed.
  f.back_out(2);
  f(Counter{9});
  EXPECT_EQ(printed(t), "0: global\n\n0: counter\n1: 9\n\n\n");
}

TEST(VtableInfoDeathTest, CellIndexAndLengthChecks) {
  vtable_info_array_t t;
  ASSERT_EQ(t.init(1, 2), 0);
  vtable_info_t& r = t[0];
  // One character more than fits: the length must be below 64 to leave room for the zero.
  std::string too_long(64, 'y');
  EXPECT_DEATH(r.set_string(0, too_long.c_str()), "assertion failed in \"vtable_info:54\"");
  EXPECT_DEATH(r.set_string(2, "x"), "assertion failed in \"vtable_info:53\"");
  // The setter's own check covers just the upper bound, so -1 passes it and is stopped in _get.
  // set_int has no check of its own, so both of its bounds are reported from _get.
  EXPECT_DEATH(r.set_string(-1, "x"), "assertion failed in \"vtable_info:95\"");
  EXPECT_DEATH(r.set_uint(2, 1), "assertion failed in \"vtable_info:35\"");
  EXPECT_DEATH(r.set_uint(-1, 1), "assertion failed in \"vtable_info:95\"");
  EXPECT_DEATH(r.set_int(2, 1), "assertion failed in \"vtable_info:94\"");
  EXPECT_DEATH(r.set_int(-1, 1), "assertion failed in \"vtable_info:95\"");
  EXPECT_DEATH((void)r[2], "assertion failed in \"vtable_info:94\"");
  EXPECT_DEATH((void)t[1], "assertion failed in");
  EXPECT_DEATH((void)t[-1], "assertion failed in");
}

}  // namespace vtable_info_tests
}  // namespace
