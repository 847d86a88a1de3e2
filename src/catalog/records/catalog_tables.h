// The one table the catalog's record classes and built-in rows come from:
// every catalog relation and system view with its identifier, whether it is
// shared by all databases, and its columns with their kinds. The record
// classes (catalog_record.h) lay their tuples out by the same rule, and the
// rows that describe the catalog to itself (its attributes, stores and
// partitionings) are derived from this table rather than written twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adt_info.h"

// The kind of a catalog column: the member type of its record class, the
// value type of its column and the width of its slot.
enum class ColumnKind : int32_t {
  Int,
  Real,
  Bool,
  String,
  Rectangle,
  Int4Array,
  Date,
  Hist,
  Timestamp,
};

// The value type of a column of that kind (its _AttrType code).
AdtInfo::_AttrType columnType(ColumnKind k);
struct CatalogRelation;
// The declared types of the relation's columns, in column order (made once
// for all relations of the table; any other relation gets them afresh).
std::vector<AdtInfo::AttrType> columnTypes(const CatalogRelation& r);
const std::vector<AdtInfo::AttrType>& declaredTypes(const CatalogRelation& r);
// The slot width of a column of that kind in a stored tuple, -1 for a
// value appended after the fixed part (its slot then holds a 4-byte
// offset).
int32_t columnLength(ColumnKind k);

struct CatalogColumn {
  const char* name;
  ColumnKind kind;
};

struct CatalogRelation {
  const char* name;  // "SYS_INDICES"
  int32_t relId;     // 960 to 1000; the tuple type id is relId - 7
  bool isGlobal;     // one store in the system catalog for every database
  std::vector<CatalogColumn> columns;

  int32_t typeId() const { return relId - 7; }
  bool isView() const;  // a name beginning "SYS_V_"
};

// The 41 catalog relations and views, ordered by relation identifier.
const std::vector<CatalogRelation>& catalogRelations();
// The relation of that name (compared exactly), or null.
const CatalogRelation* findCatalogRelation(const char* name);

// The layout rule of catalog tuples: the first slot of a tuple of n columns
// and the slot offset of column i.
int32_t catalogHeaderSize(int32_t n);
int32_t columnOffset(const CatalogRelation& r, int32_t i);
// The header plus every slot: the fixed part of the relation's tuples.
int32_t catalogFixedLength(const CatalogRelation& r);

// The built-in rows derived from the table, in the load-file layout of the
// text value format (one value a line, a blank line after each row).
// The attributes of every relation and view: one row per column (NAME,
// TUPLETYPEID, ATTRTYPEID, ATTRSEQ, OFFSET, ISNOTNULL), 319 rows.
std::string attributesLoadImage();
// One row per relation or view: the name without "SYS_", the relation id
// twice and a reference count of 1.
std::string storesLoadImage();
// One row per store of the stores image, in its order: the store id, the
// empty array, -1, strategy 1 ("RR"), 0, "" and 0.
std::string partitionsLoadImage();
// The relation identifiers in the order of the stores image.
const std::vector<int32_t>& storeOrder();
