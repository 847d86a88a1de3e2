// The per-session catalog as the session thread and the layers below the
// catalog use it: flushing its caches at the end of a transaction, storing
// what a plan's operators learned about the relations and indexes they loaded
// or built, and the lookups of relations, attributes and partitionings that
// plan text is read and written with. The catalog facade comes with its own
// layer; until then this is the seam they work through, with the few records
// it passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "attr_rec.h"
#include "extent_rec.h"
#include "save_error.h"

class TarvRectangle;
class Valise;

// Tuples and bytes an operator added (negative for removals).
struct Statistics {
  int32_t objCnt() const { return _objCnt; }
  int32_t bytesLoaded() const { return _bytesLoaded; }
  void setObjCnt(int32_t n) { _objCnt = n; }
  void setBytesLoaded(int32_t n) { _bytesLoaded = n; }
  // Each count plus the other's, held at the ends of the 32-bit range: the
  // counts are 32 bits wherever they travel or are stored (a statistics
  // reply, the Valise form, the relation's row), and a sum past the range
  // would wrap to a count of the other sign.
  Statistics& operator+=(const Statistics& o) {
    _objCnt = add(_objCnt, o._objCnt);
    _bytesLoaded = add(_bytesLoaded, o._bytesLoaded);
    return *this;
  }
  // a + b, saturated at the ends of the 32-bit range.
  static int32_t add(int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{a} + b, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }

  // The two counts as Valise ints. unpack returns 0, or the Valise's error
  // (recorded) when it cannot give them; the counts are then unchanged.
  void pack(Valise& v) const;
  int unpack(Valise& v);

  int32_t _objCnt = 0;
  int32_t _bytesLoaded = 0;
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // The session's caches at a transaction's end (abort: true, which takes
  // back what the transaction cached and keeps what earlier ones committed).
  virtual void FlushCache(bool abort) = 0;
  // Each of these returns 0 or an internal error number, recorded.
  virtual int addToUniverse(const TarvRectangle& r) = 0;
  virtual int updateExtStats(const char* relation, const Statistics& s) = 0;
  virtual int getAttrRec(const char* relation, int attrNumber, AttrRec& rec) = 0;
  virtual int updateIndexStats(const char* relation, const char* attr, MinMaxVal min, MinMaxVal max,
                               int unique) = 0;
  virtual int updateIndexStats(const char* relation, const char* attr, int unique) = 0;
  virtual int updateIndexStats(const char* relation, const char* attr,
                               const TarvRectangle& universe) = 0;

  // The lookups of plan text. Each fills the record and returns 0, or
  // returns the internal error it recorded: 13 when no database is open,
  // the lookup's error for an unknown relation or attribute (19 for an
  // attribute, by name or by offset). The attribute "__oid" is the
  // object-id pseudo-attribute (offset -2).
  virtual int getExtentRec(const char* relation, ExtentRec& rec) = 0;
  virtual int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) = 0;
  // The attribute of relation rel stored at the tuple offset.
  virtual int getAttrByOffset(ExtentRec& rel, int offset, AttrRec& rec) = 0;
  virtual int getPartitionInfo(const char* relation, PartRec& rec) = 0;
  // Enters the row that makes store a store of relation; 0 or the error
  // recorded.
  virtual int associateStoreWithExtent(const char* store, const char* relation) = 0;
  // A new temporary relation name into buffer (length bytes with the NUL);
  // 0 or the error recorded. A catalog that makes none says so (5).
  virtual int getTmpFileName(char* buffer, int length) {
    if (buffer != nullptr && length > 0) buffer[0] = '\0';
    return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
  }
  // The name of the open database; empty when none is open.
  virtual const char* name() const { return ""; }
  // The session's work before its transaction ends; 0 or the error
  // recorded, which keeps the transaction as it is.
  virtual int cleanUp(bool) { return 0; }

  // --- relation and attribute lookups of the facade. A catalog that does
  // not serve one refuses it with 5 (tarvNOT_IMPLEMENTED), recorded.
  // The attribute at position n (ATTRSEQ) of relation rel; n = -2 is the
  // object-id pseudo-attribute.
  virtual int getNthAttrOfExtent(ExtentRec& rel, int n, AttrRec& rec) {
    return getAttrRec(rel.name, n, rec);
  }
  // The attribute stored at the tuple offset of the named relation.
  virtual int getAttrByOffset(const char* relation, int offset, AttrRec& rec) {
    ExtentRec rel;
    if (int e = getExtentRec(relation, rel)) return traceError(e, __FILE_NAME__, __LINE__);
    if (int e = getAttrByOffset(rel, offset, rec)) return traceError(e, __FILE_NAME__, __LINE__);
    return 0;
  }
  // Whether the relation exists (rec filled when it does). 0 once a
  // database is open, leaving the thread's error state as it found it.
  virtual int extentExists(const char*, bool&, ExtentRec&) { return refused(__LINE__); }
  // Whether any attribute of the relation has a large (array-based) type.
  virtual int hasLargeAttr(const char*, bool&) { return refused(__LINE__); }
  // Whether the relation is temporary (its name holds the temporary mark).
  virtual int isTempExtent(const char*, bool&) { return refused(__LINE__); }
  // The open database's universe: the box of every spatial value loaded.
  virtual int universe(TarvRectangle&) { return refused(__LINE__); }
  // The name of the store the catalog assigns to key (a large attribute's
  // "<attribute>.<n>") of the relation, with its NUL, into store (size
  // bytes); a stored name that does not fit is damage (10), never cut.
  virtual int getAttributeStoreName(const char*, const char*, char*, int) {
    return refused(__LINE__);
  }
  // A new relation named name with the attributes and partitioning of the
  // relation like, temporary or not (the scheduler's intermediate results).
  virtual int createExtent(const char*, const char*, bool) { return refused(__LINE__); }
  // A new relation named name of n attributes described by attrs,
  // temporary or not (an operator's result relation).
  virtual int createExtent(const char*, int, const AttrDesc*, bool) { return refused(__LINE__); }
  // Whether values of the type are spatial; asks no catalog.
  bool isAttrSpatial(const AdtInfo::AttrType& t) const { return tarvAdtInfo.isSpatialAttr(t); }
  // Store names and relation names come from the one generator.
  int getTmpStoreName(char* buffer, int length) { return getTmpFileName(buffer, length); }

  // The attribute rows of one relation read once, for a walk
  // (AttributeIterator). Invariant: positions 0 to count() - 1 each name
  // exactly one attribute, the one whose ATTRSEQ is that position.
  class AttributeRows {
   public:
    virtual ~AttributeRows() = default;
    virtual int count() const = 0;
    // The attribute at position p (0 <= p < count()) with its index
    // description; 0 or the conversion's error (recorded).
    virtual int record(int p, AttrRec& rec) = 0;
  };
  // Reads relation's attribute rows for a walk: 0 and rows set, or the
  // error (recorded) and rows null. This default leaves rows null with 0:
  // the walk then asks getExtentRec for the count and getAttrRec for each
  // position.
  virtual int readAttributes(const char*, std::unique_ptr<AttributeRows>& rows) {
    rows.reset();
    return 0;
  }

 private:
  static int refused(int line) { return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, line); }
};
