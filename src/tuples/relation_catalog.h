// What the tuple layer asks of the session's catalog: relation records by
// name, attribute records by relation and name, a relation's attributes in
// their order, and the rows that tie a new store to its relation; and the
// operator being built, which learns of its stores. The catalog facade and
// the operator framework sit above this layer, so they reach it through the
// seams below, which they install (the tests install fakes).
#pragma once

#include <vector>

#include "extent_rec.h"
#include "session/attr_rec.h"

class RelationCatalog {
 public:
  virtual ~RelationCatalog() = default;
  // Each returns 0 or the number of the internal error it recorded
  // (13 with no database open, 18 for an unknown relation, 19 for an
  // unknown attribute).
  virtual int getExtentRec(const char* relation, ExtentRec& rec) = 0;
  // The attribute "__oid" is the object-id pseudo-attribute (offset -2).
  virtual int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) = 0;
  // The relation's attributes in their stored order.
  virtual int attributes(const char* relation, std::vector<AttrRec>& attrs) = 0;
  virtual int associateStoreWithExtent(const char* store, const char* relation) = 0;
};

// The catalog of the session the calling thread serves. Without one every
// lookup is internal error 13 ("Database not open.").
void TsetRelationCatalog(RelationCatalog* catalog);
RelationCatalog* TrelationCatalog();

// The lookups through the installed catalog, 13 without one.
int TgetExtentRec(const char* relation, ExtentRec& rec);
int TgetAttrRec(const char* relation, const char* attribute, AttrRec& rec);
int TassociateStoreWithExtent(const char* store, const char* relation);

// A relation's attributes in their stored order, one Iter at a time.
class AttributeIterator {
 public:
  // The lookup's error, when it failed, is in error(); the walk is then
  // empty.
  AttributeIterator(RelationCatalog* catalog, const char* relation);
  // The next attribute into rec: 1, or 0 after the last.
  int Iter(AttrRec& rec);
  int error() const { return _error; }

 private:
  std::vector<AttrRec> _attrs;
  std::size_t _next = 0;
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
