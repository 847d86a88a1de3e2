// What is fixed about each registered type before its library is linked: its
// name, stored size, B-tree key text and capabilities. The registry fills its
// tables from it, and a placeholder answers from it until the type's own
// prototype is installed; an installed prototype must answer the same.
#pragma once

#include <cstdint>

struct AdtTypeTraits {
  const char* name;
  int32_t size;       // bytes; -1 variable; -2 given by the parameters (DECIMAL)
  const char* key;    // B-tree key text written by getIndexType; null when none or
                      // when it depends on the value (DECIMAL)
  int32_t keyMinBuf;  // the smallest buffer getIndexType accepts; 0 without a key
  bool btree;         // isBTreeIndexable
  bool hash;          // isHashable
  bool sort;          // isSortable
  bool spatial;       // isSpatial
};

// Rows 0 to 39, by type identifier.
extern const AdtTypeTraits kAdtTypes[40];
