// The record classes of the relations list, the attribute stores, the
// ordering, privileges, reference counts, query log, errors and virtual
// devices, each generated from its column list (catalog_record.h) and
// checked against the relation table. Built-in rows: one SYS_RELATIONS row
// per catalog relation and view, the stores of the catalog's array columns
// and the PUBLIC read rights on the catalog.
#pragma once

#include <string>
#include <vector>

#include "records/catalog_record.h"
#include "records/catalog_records.h"

// The load images: null-terminated arrays of text pieces.
const char* const* relationsImage();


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

const char* const* attributeStoresImage();
const char* const* privilegesImage();

#define TARV_ATTRIBUTE_STORES_COLUMNS(X) \
  X(String, relAttr) X(Integer, storeId) X(Integer, relId) X(String, attribute_name)
TARV_CATALOG_RECORD(Cattribute_storesInfo, "SYS_ATTRIBUTE_STORES", TARV_ATTRIBUTE_STORES_COLUMNS,
                    attributeStoresImage())

#define TARV_ORDERING_COLUMNS(X) \
  X(Integer, relId)              \
  X(Integer, attrSeq)            \
  X(Integer, numSortAttr)        \
  X(String, attributeName) X(OneDArrayInt4, collation) X(Integer, baseRelId) X(String, baseRelName)
TARV_CATALOG_RECORD(CorderingInfo, "SYS_ORDERING", TARV_ORDERING_COLUMNS, kNoCatalogRows)

#define TARV_PRIVILEGES_COLUMNS(X) \
  X(String, grantee)               \
  X(String, grantor) X(String, table_name) X(String, privilege_type) X(Bool, grantOption)
TARV_CATALOG_RECORD(CprivilegesInfo, "SYS_PRIVILEGES", TARV_PRIVILEGES_COLUMNS, privilegesImage())

#define TARV_REFCOUNTS_COLUMNS(X) X(Integer, oid) X(Integer, count)
TARV_CATALOG_RECORD(CrefcountsInfo, "SYS_REFCOUNTS", TARV_REFCOUNTS_COLUMNS, kNoCatalogRows)

#define TARV_QUERY_LOG_COLUMNS(X) \
  X(String, transaction_id)       \
  X(Integer, socket)              \
  X(String, authId)               \
  X(String, query)                \
  X(Integer, result_code)         \
  X(String, sqlstate)             \
  X(Bool, committed) X(Real, run_time) X(Real, execution_time) X(Real, optimization_time)
TARV_CATALOG_RECORD(Cquery_logInfo, "SYS_QUERY_LOG", TARV_QUERY_LOG_COLUMNS, kNoCatalogRows)

#define TARV_ERRORS_COLUMNS(X) X(Integer, errorId)
TARV_CATALOG_RECORD(CerrorsInfo, "SYS_ERRORS", TARV_ERRORS_COLUMNS, kNoCatalogRows)

#define TARV_VDEVICES_COLUMNS(X) \
  X(String, name)                \
  X(Integer, vdId)               \
  X(Integer, subCount) X(String, strategy) X(OneDArrayInt4, parts) X(OneDArrayInt4, location)
TARV_CATALOG_RECORD(CvdevicesInfo, "SYS_VDEVICES", TARV_VDEVICES_COLUMNS, kNoCatalogRows)

// A relation's sort order as SYS_ORDERING keeps it: the sort attributes'
// names in order, one direction each (0 ascending, 1 descending).
struct SortOrder {
  std::vector<std::string> names;
  std::vector<int> directions;
  std::string baseRelName;
};
// Fills rec with relId's order: the names joined by one blank, their
// count, the directions, base relation id 0. A name that is empty or holds
// a blank would not read back as itself, and names and directions of
// different counts describe no order: both are refused
// (tarvCORRUPT_ARG_DATA, recorded) and rec is left unchanged.
int setSortOrder(CorderingInfo& rec, int relId, const struct SortOrder& order);
// The order a row records; false for a row whose names or directions do
// not number NUMSORTATTR (a damaged row, ignored by its readers).
bool sortOrderOf(const CorderingInfo& rec, struct SortOrder& out);
