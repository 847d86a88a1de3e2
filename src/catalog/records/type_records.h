// The record classes of the types, functions and aggregates, each generated
// from its column list (catalog_record.h) and checked against the relation
// table. Built-in rows: the 91 types (the base value types, one composite
// type per catalog relation and view, derived from the relation table, and
// the catalog's enumerations) and the 57 functions of the data types.
#pragma once

#include "records/catalog_record.h"
#include "records/catalog_records.h"

const char* const* typesImage();
const char* const* functionsImage();


#define TARV_TYPES_COLUMNS(X) \
  X(String, name)             \
  X(String, ownerId)          \
  X(Integer, typeId)          \
  X(Integer, length)          \
  X(Bool, isVariableLength)   \
  X(Integer, category)        \
  X(Integer, alignment)       \
  X(Integer, storage)         \
  X(Integer, parentId)        \
  X(Integer, baseType)        \
  X(String, paraVal)          \
  X(Integer, conType)         \
  X(Bool, hasDefault)         \
  X(Integer, defFunc)         \
  X(Integer, numAttr)         \
  X(Bool, isIndexable)        \
  X(Integer, extentId)
TARV_CATALOG_RECORD(CtypesInfo, "SYS_TYPES", TARV_TYPES_COLUMNS, typesImage())

#define TARV_FUNCTIONS_COLUMNS(X) \
  X(String, name)                 \
  X(Integer, funcId)              \
  X(String, ownerId)              \
  X(Integer, schemaId)            \
  X(Bool, isNotNull)              \
  X(Integer, numArgs)             \
  X(OneDArrayInt4, argTypes)      \
  X(Integer, retType)             \
  X(Bool, isVolatile)             \
  X(Bool, applyAtSource)          \
  X(Real, outputRatio)            \
  X(Real, bytesPct)               \
  X(Real, cpuPerByte)             \
  X(Real, cpuPerCall)             \
  X(Integer, selFunc)             \
  X(Bool, isAssoc)                \
  X(Integer, commFunc)            \
  X(Integer, lang)                \
  X(String, source)               \
  X(String, binary)               \
  X(Bool, isAggr)
TARV_CATALOG_RECORD(CfunctionsInfo, "SYS_FUNCTIONS", TARV_FUNCTIONS_COLUMNS, functionsImage())

#define TARV_AGGREGATES_COLUMNS(X) \
  X(String, name)                  \
  X(String, ownerId)               \
  X(Integer, schemaId)             \
  X(Integer, numArgs)              \
  X(OneDArrayInt4, argTypes)       \
  X(Integer, retType)              \
  X(Integer, initFunc)             \
  X(Integer, iterFunc)             \
  X(Integer, finalFunc)            \
  X(Bool, twoPhase)                \
  X(Integer, aggr1a)               \
  X(Integer, aggr1b)               \
  X(Integer, aggr2)
TARV_CATALOG_RECORD(CaggregatesInfo, "SYS_AGGREGATES", TARV_AGGREGATES_COLUMNS, kNoCatalogRows)
