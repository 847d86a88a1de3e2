// What the tuple layer's conversions, projection lists and tuple processors
// ask of the session's catalog (predCatalog, pred_text.h): relation records
// by name, attribute records by relation and name, a relation's attributes
// in their order, and the rows that tie a new store to its relation; and the
// operator being built, which learns of its stores. The operator framework
// sits above this layer and reaches it through the seam below.
#pragma once

#include "pred_text.h"
#include "session/attr_rec.h"
#include "session/catalog.h"
#include "session/extent_rec.h"

// The lookups through the calling thread's catalog; each returns 0 or the
// internal error recorded (13, "Database not open.", without a catalog).
int TgetExtentRec(const char* relation, ExtentRec& rec);
int TgetAttrRec(const char* relation, const char* attribute, AttrRec& rec);
int TassociateStoreWithExtent(const char* store, const char* relation);

// A relation's attributes in their stored order (by attribute number), one
// Iter at a time.
class AttributeIterator {
 public:
  // A failed lookup is in error(); the walk is then empty.
  AttributeIterator(Catalog* catalog, const char* relation);
  // The next attribute into rec: 1, or 0 after the last (or after a
  // lookup that failed, whose error is then in error()).
  int Iter(AttrRec& rec);
  int error() const { return _error; }

 private:
  Catalog* _catalog;
  ExtentRec _rel;
  int32_t _next = 0;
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
