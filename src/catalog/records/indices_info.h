// CindicesInfo: the record of SYS_INDICES, one row per index of a database
// (its name, identifiers, key columns, kind, key statistics and the box of a
// spatial index's keys). Its load image holds the system catalog's own 21
// indexes, each a B+-tree over one column.
#pragma once

#include "records/catalog_record.h"

extern const char* const* const CindicesInfo_loadImage;

#define TARV_INDICES_COLUMNS(X) \
  X(String, name)               \
  X(Integer, indexId)           \
  X(Integer, relId)             \
  X(OneDArrayInt4, attrs)       \
  X(Integer, funcId)            \
  X(Bool, isClustered)          \
  X(Bool, isUnique)             \
  X(Integer, indexKind)         \
  X(String, minValue)           \
  X(String, maxValue)           \
  X(Integer, uniqKeys)          \
  X(Rectangle, universe)

TARV_CATALOG_RECORD(CindicesInfo, "SYS_INDICES", TARV_INDICES_COLUMNS, CindicesInfo_loadImage)
