// For tests: the cluster's number of data servers, which registration sets,
// set directly for code that only reads it.
#pragma once

#include "pcomm.h"

class PCommTestAccess {
 public:
  static void setNodeCount(int32_t n) { PComm::num_locals = n; }
};
