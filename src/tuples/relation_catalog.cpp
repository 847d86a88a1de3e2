// The tuple layer's catalog lookups and the seam of the operator being
// built.
#include "relation_catalog.h"

#include "save_error.h"

namespace {

// Operators are built by one thread at a time each: the pointer is the
// thread's own.
thread_local OperatorStores* building = nullptr;

int noDatabase(int line) { return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, line); }

}  // namespace

int TgetExtentRec(const char* relation, ExtentRec& rec) {
  Catalog* c = predCatalog();
  if (c == nullptr) return noDatabase(__LINE__);
  return c->getExtentRec(relation, rec);
}

int TgetAttrRec(const char* relation, const char* attribute, AttrRec& rec) {
  Catalog* c = predCatalog();
  if (c == nullptr) return noDatabase(__LINE__);
  return c->getAttrRec(relation, attribute, rec);
}

int TassociateStoreWithExtent(const char* store, const char* relation) {
  Catalog* c = predCatalog();
  if (c == nullptr) return noDatabase(__LINE__);
  return c->associateStoreWithExtent(store, relation);
}

AttributeIterator::AttributeIterator(Catalog* catalog, const char* relation) : _catalog(catalog) {
  if (catalog == nullptr) {
    _error = noDatabase(__LINE__);
    return;
  }
  _error = catalog->getExtentRec(relation, _rel);
}

int AttributeIterator::Iter(AttrRec& rec) {
  if (_error != 0 || _next >= _rel.attrCnt) return 0;
  _error = _catalog->getAttrRec(_rel.name, _next, rec);
  if (_error != 0) return 0;
  ++_next;
  return 1;
}

void TsetBuildingOperator(OperatorStores* op) { building = op; }
OperatorStores* TbuildingOperator() { return building; }
