// The plans LOAD TABLE and INSERT ... VALUES write for relation L (ID INT4,
// X REAL, DAY DATE) of 10 000 tuples of 100 bytes on one data disk, X
// carrying a clustered index: the driver's tests compare what the facade
// writes with them and the plan nodes' tests read them.
#pragma once

namespace change_plans {

// LOAD TABLE l FROM f1, 'dir/f2.txt': the load.
inline constexpr const char kLoad[] =
    "EMPTY_HEADER\n\n"
    "loadfile L 2\n"
    "F1\n"
    "dir/f2.txt\n"
    "\n"
    "outputalgo L temporary no\n\n"
    "END_OF_PLAN\n";

// Then the sort in place on the clustered index's attribute, with P =
// ceil(10000 * 100 / 8192) = 123 pages.
inline constexpr const char kClusteringSort[] =
    "EMPTY_HEADER\n\n"
    "heapfile L\n\n"
    "sort L temporary no L 1 X X ascending yes eliminate_duplicates no\n"
    "in_place_flag yes\n"
    "0\n"
    "\n"
    "optional partitioning SELF NONE\n"
    "optional estimates 10000 123 100 10000 123 100 0 0 0 0 0\n\n"
    "END_OF_PLAN\n\n";

// Then the build of the indexes, P2 = ceil(10000 * 32 / 8192) = 40 pages.
inline constexpr const char kIndexBuild[] = "buildIndex L\n10000 40 32 10000 40 32 0 0 0 0 0\n";

// INSERT INTO l VALUES (7, 2, '2024-01-31'): the integer 2 made a REAL and
// the text a DATE.
inline constexpr const char kInsertValues[] =
    "insertvalues L\n3\n"
    "ID $NULL literal INT '7'\n"
    "X $NULL literal REAL '2'\n"
    "DAY $NULL literal DATE '2024-1-31'\n\n";

}  // namespace change_plans
