// The catalog's record of one attribute of a relation: its name, where its
// slot lies in the record, how wide it is, its number and whether it may be
// null, and the index kept on it. The catalog keeps these records and fills
// them; the session thread reads the name, tuples and expressions the rest.
// Until the catalog layer is built, its callers and the tests fill them by
// hand.
#pragma once

#include <cstdint>

#include "adt_info.h"

// The index an attribute carries: its name, whether its keys are unique and
// its kind (NoIndex: none).
struct IndexRec {
  // The kind of index kept on an attribute.
  enum eIndexKind : int32_t { NoIndex = 0, BTree = 1, RTree = 2, BTreeModKvl = 3 };
  static constexpr int name_size = 80;
  char name[name_size] = {};
  bool isUnique = false;
  bool isClustered = false;
  eIndexKind type = NoIndex;
};

struct AttrRec {
  static constexpr int name_size = 80;

  char name[name_size] = {};
  AdtInfo::AttrType type;
  // Stored size; -1 for a variable-length attribute.
  int32_t length = -1;
  // Byte offset of the attribute's slot in the record; -2 for the object-id
  // pseudo-attribute "__oid".
  int32_t offset = -1;
  // Attribute number from 0: the index of its null bit.
  int32_t attrId = 0;
  bool isNotNull = false;
  IndexRec idx;
};
