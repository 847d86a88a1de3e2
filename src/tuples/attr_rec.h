// The catalog's record of one attribute of a relation, as tuples and
// expressions read it: where its slot lies in the record, how wide it is,
// its number and whether it may be null. The catalog layer keeps these
// records and fills them; until it is built, this is the record its callers
// and the tests fill by hand.
#pragma once

#include <cstdint>

#include "adt_info.h"

struct AttrRec {
  static constexpr int kNameSize = 80;

  char name[kNameSize] = {};
  AdtInfo::AttrType type;
  // Stored size; -1 for a variable-length attribute.
  int32_t length = -1;
  // Byte offset of the attribute's slot in the record; -2 for the object-id
  // pseudo-attribute "__oid".
  int32_t offset = -1;
  // Attribute number from 0: the index of its null bit.
  int32_t attrId = 0;
  bool isNotNull = false;
};
