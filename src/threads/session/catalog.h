// The per-session catalog as the session thread uses it: flushing its caches
// at the end of a transaction and storing what a plan's operators learned
// about the relations and indexes they loaded or built. The catalog facade
// comes with its own layer; until then this is the seam the session's
// update_stats works through, with the few records it passes.
#pragma once

#include <cstdint>

#include "attr_rec.h"
#include "save_error.h"

class TarvRectangle;

// Tuples and bytes an operator added (negative for removals).
struct Statistics {
  int32_t _objCnt = 0;
  int32_t _bytesLoaded = 0;
};

// An index key bound: an int or a double, told apart by its kind.
struct MinMaxVal {
  enum Kind : int32_t { none = 0, int_val = 1, double_val = 2 };
  Kind kind = none;
  int32_t i = 0;
  double d = 0;
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // Empties the session's caches at a transaction's end (abort: true).
  virtual void FlushCache(bool abort) = 0;
  // Each of these returns 0 or an internal error number, recorded.
  virtual int addToUniverse(const TarvRectangle& r) = 0;
  virtual int updateExtStats(const char* relation, const Statistics& s) = 0;
  virtual int getAttrRec(const char* relation, int attrNumber, AttrRec& rec) = 0;
  // The attribute of a relation named by text; a catalog that cannot look
  // names up refuses with tarvATTR_INVALID (recorded).
  virtual int getAttrRec(const char*, const char*, AttrRec&) {
    return saveError(tarvATTR_INVALID, __FILE__, __LINE__);
  }
  virtual int updateIndexStats(const char* relation, const char* attr, MinMaxVal min, MinMaxVal max,
                               int unique) = 0;
  virtual int updateIndexStats(const char* relation, const char* attr, int unique) = 0;
  virtual int updateIndexStats(const char* relation, const char* attr,
                               const TarvRectangle& universe) = 0;
};
