// The seams of the session's catalog and of the operator being built.
#include "relation_catalog.h"

#include "save_error.h"

namespace {

RelationCatalog* installed = nullptr;
// Operators are built by one thread at a time each: the pointer is the
// thread's own.
thread_local OperatorStores* building = nullptr;

int noDatabase(int line) { return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, line); }

}  // namespace

void TsetRelationCatalog(RelationCatalog* catalog) { installed = catalog; }
RelationCatalog* TrelationCatalog() { return installed; }

int TgetExtentRec(const char* relation, ExtentRec& rec) {
  if (installed == nullptr) return noDatabase(__LINE__);
  return installed->getExtentRec(relation, rec);
}

int TgetAttrRec(const char* relation, const char* attribute, AttrRec& rec) {
  if (installed == nullptr) return noDatabase(__LINE__);
  return installed->getAttrRec(relation, attribute, rec);
}

int TassociateStoreWithExtent(const char* store, const char* relation) {
  if (installed == nullptr) return noDatabase(__LINE__);
  return installed->associateStoreWithExtent(store, relation);
}

AttributeIterator::AttributeIterator(RelationCatalog* catalog, const char* relation) {
  if (catalog == nullptr) {
    _error = noDatabase(__LINE__);
    return;
  }
  _error = catalog->attributes(relation, _attrs);
  if (_error != 0) _attrs.clear();
}

int AttributeIterator::Iter(AttrRec& rec) {
  if (_next >= _attrs.size()) return 0;
  rec = _attrs[_next++];
  return 1;
}

void TsetBuildingOperator(OperatorStores* op) { building = op; }
OperatorStores* TbuildingOperator() { return building; }
