// Reading a view stream in tests: every row to its end, copied, and a row
// molded back into its view's record.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "in_func_stream.h"
#include "tuple.h"

namespace view_testing {

// Every row of an opened stream up to its end, copied; a failing read ends
// the list and fails the test.
inline std::vector<Tuple> readAll(InputStream& s) {
  std::vector<Tuple> rows;
  for (;;) {
    Tuple t;
    bool eof = false;
    const int rc = s.getNextTuple(t, eof);
    EXPECT_EQ(rc, 0);
    if (rc != 0 || eof) break;
    rows.push_back(t);
  }
  return rows;
}

template <class R>
R as(const Tuple& t) {
  R r;
  EXPECT_EQ(r.load(t), 0);
  return r;
}

}  // namespace view_testing
