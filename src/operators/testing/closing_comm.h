// For the tests of result delivery: a client transport over memory whose
// writes fail from the n-th on, as a client's that closed its end.
#pragma once

#include "qv_test_util.h"

namespace operators_testing {

class ClosingComm : public mem_comm {
 public:
  explicit ClosingComm(int okWrites) : ok(okWrites) {}
  int WriteWrap(char* b, int n) override {
    return writes >= ok ? (++writes, -1) : mem_comm::WriteWrap(b, n);
  }
  long WriteWrapV(const iovec* v, int count) override {
    return writes >= ok ? (++writes, -1) : mem_comm::WriteWrapV(v, count);
  }
  int ok;
};

}  // namespace operators_testing
