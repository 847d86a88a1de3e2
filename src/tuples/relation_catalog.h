// What the tuple layer's conversions, projection lists and tuple processors
// ask of the session's catalog (predCatalog, pred_text.h): relation records
// by name, attribute records by relation and name, a relation's attributes
// in their order, and the rows that tie a new store to its relation; and the
// operator being built, which learns of its stores. The operator framework
// sits above this layer and reaches it through the seam below.
#pragma once

#include <cstdint>
#include <memory>

#include "pred_text.h"
#include "session/attr_rec.h"
#include "session/catalog.h"
#include "session/extent_rec.h"

// The lookups through the calling thread's catalog; each returns 0 or the
// internal error recorded (13, "Database not open.", without a catalog).
int TgetExtentRec(const char* relation, ExtentRec& rec);
int TgetAttrRec(const char* relation, const char* attribute, AttrRec& rec);
int TassociateStoreWithExtent(const char* store, const char* relation);

// After a catalog read of the calling thread failed with code e: inside a
// transaction the failure is traced "Aborting Transaction" and the
// transaction aborted (the session's abort on a session thread, the storage
// manager's otherwise; a failed abort stops the process); outside one it is
// only traced. What was read under that transaction cannot be trusted.
void abandonTransaction(int e);

// A relation's attributes in attribute order (ATTRSEQ 0, 1, ...), each with
// the description of the index it leads. The rows are read once, when the
// iterator is made (Catalog::readAttributes; a catalog without that read is
// asked for the count and then each position); each step converts one.
//
// A read that fails leaves the iterator empty with the error in error();
// when the calling thread has a transaction, it is aborted (the session's
// abort on a session thread, the storage manager's otherwise): the walk has
// no error result of its own, and what was read under that transaction
// cannot be trusted. A failed abort stops the process.
class AttributeIterator {
 public:
  // catalog (not owned) must outlive the iterator: the rows it read may
  // convert through it.
  AttributeIterator(Catalog* catalog, const char* relation);
  AttributeIterator(const AttributeIterator&) = delete;
  AttributeIterator& operator=(const AttributeIterator&) = delete;
  ~AttributeIterator();

  // The attribute at the current position into rec and the position
  // advanced: 1; 0 once all were handed out. A conversion that fails ends
  // the walk (0, its error in error()): a half-filled record is never
  // handed out as an attribute.
  int Iter(AttrRec& rec);
  // From position 0: the first attribute (1), or 0 when there is none.
  int First(AttrRec& rec);
  // The position advanced, then its attribute (1); 0 once past the last
  // (the position stays advanced).
  int Next(AttrRec& rec);
  void Reset() { currIdx = 0; }
  int GetCount() const { return attrCnt; }
  // The attribute at position p: 0, 19 (tarvATTR_NOT_FOUND) outside 0 to
  // GetCount() - 1, or the conversion's error; all recorded.
  int GetAttrRec(int p, AttrRec& rec);
  // The first failure of the read or of a step; 0 while there is none.
  int error() const { return _error; }

 private:
  // The step's attribute at currIdx; 1, or 0 at the end or on a failure.
  int step(AttrRec& rec);

  int32_t currIdx = 0;
  Catalog* catalog;
  char* extName;                                  // owned copy of the relation's name
  std::unique_ptr<Catalog::AttributeRows> attrs;  // null: asked per position
  int32_t attrCnt = 0;
  int _error = 0;
};

// The operator that the calling thread is building: a store an element of
// a projection list names is added to its own stores.
class OperatorStores {
 public:
  virtual ~OperatorStores() = default;
  virtual void associateStore(const char* store) = 0;
};

// The operator the calling thread builds, or null while it builds none (the
// associations are then the catalog's alone).
void TsetBuildingOperator(OperatorStores* op);
OperatorStores* TbuildingOperator();
