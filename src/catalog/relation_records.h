// The record classes of the relations list, the attribute stores, the
// ordering, privileges, reference counts, query log, errors and virtual
// devices, each generated from its column list (catalog_record.h) and
// checked against the relation table. Built-in rows: one SYS_RELATIONS row
// per catalog relation and view, the stores of the catalog's array columns
// and the PUBLIC read rights on the catalog.
#pragma once

#include "catalog_record.h"
#include "catalog_records.h"

// The load images: null-terminated arrays of text pieces.
const char* const* relationsImage();

// eRelationCategory: the codes of SYS_RELATIONS' CATEGORY.
struct eRelationCategory {
  enum Code : int { Relation = 0, View = 1, UpdateableView = 2, StoredProcedure = 3 };
};

#define TARV_RELATIONS_COLUMNS(X) \
  X(String, name)                 \
  X(Integer, relId)               \
  X(Integer, typeId)              \
  X(String, ownerId)              \
  X(Bool, isSystem)               \
  X(Real, numPages)               \
  X(Integer, numTuples)           \
  X(Integer, category)            \
  X(String, viewPlan)             \
  X(String, viewOp)               \
  X(String, viewSource)           \
  X(Integer, numArgs)             \
  X(OneDArrayInt4, argTypes)      \
  X(Date, crTime)                 \
  X(Date, stTime)                 \
  X(Integer, schemaId)            \
  X(OneDArrayInt4, keys)          \
  X(Bool, isGlobal)               \
  X(String, remarks)
TARV_CATALOG_RECORD(CrelationsInfo, "SYS_RELATIONS", TARV_RELATIONS_COLUMNS, relationsImage())
