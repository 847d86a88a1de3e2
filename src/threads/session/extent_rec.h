// The catalog's record of one relation and of its partitioning, as the
// readers and writers of plan text and the operators take them from the
// session catalog. The catalog keeps and fills these records; until the
// catalog layer is built, its callers and the tests fill them by hand.
#pragma once

#include <cstdint>

#include "placement.h"

struct ExtentRec {
  static constexpr int name_size = 80;

  // The empty name: no relation (an operator's missing second input).
  char name[name_size] = {};
  int32_t objCnt = 0;
  int32_t objLen = 0;
  int32_t fixedObjLen = 0;
  int32_t avgObjLen = 0;
  int32_t attrCnt = 0;
  int32_t indexCnt = 0;
  int32_t extentId = 0;

  bool empty() const { return name[0] == '\0'; }
};

// How a relation is spread over the cluster: its number of partitions and,
// per node, the volumes that hold them.
struct PartRec {
  int32_t numParts = 0;
  partition_map_t partMap;
};
