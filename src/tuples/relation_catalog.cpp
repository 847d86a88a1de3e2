// The tuple layer's catalog lookups, the attribute walk and the seam of the
// operator being built.
#include "relation_catalog.h"

#include <cstring>

#include "bpthread.h"
#include "error.h"
#include "interface/sm.h"
#include "save_error.h"
#include "session/tarvthread.h"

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

// The session's abort on a session thread also aborts the distributed
// transaction on every node and drops the session's catalog caches.
void abandonTransaction(int e) {
  smthread_t* me = smthread_t::me();
  if (me == nullptr || me->xct() == nullptr) {
    traceError(e, __FILE__, __LINE__);
    return;
  }
  Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__) << "Aborting Transaction";
  bpthread_t* t = bpthread_t::me();
  bpthread_t* session = t != nullptr ? t->as_pthread() : nullptr;
  w_rc_t rc =
      session != nullptr ? static_cast<tarvthread_t*>(session)->abort_xct() : os_m::abort_xct();
  if (!rc.is_error()) return;
  SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
  FatalError(tarvSM_ERROR) << "Fatal Error " << static_cast<int>(tarvSM_ERROR) << " occurred "
                           << ELoc(__FILE_NAME__, __LINE__);
}

AttributeIterator::AttributeIterator(Catalog* c, const char* relation) : catalog(c) {
  const char* name = relation != nullptr ? relation : "";
  const size_t len = std::strlen(name);
  extName = new char[len + 1];
  std::memcpy(extName, name, len + 1);
  if (catalog == nullptr) {
    _error = noDatabase(__LINE__);
    return;
  }
  int e = catalog->readAttributes(extName, attrs);
  if (e == 0 && attrs == nullptr) {
    // A catalog without the one read: the relation's record gives the
    // count, and each step asks for its position.
    ExtentRec rel;
    e = catalog->getExtentRec(extName, rel);
    if (e == 0) attrCnt = rel.attrCnt > 0 ? rel.attrCnt : 0;
  } else if (e == 0) {
    attrCnt = attrs->count();
  }
  if (e != 0) {
    attrs.reset();
    attrCnt = 0;
    _error = e;
    abandonTransaction(e);
  }
}

AttributeIterator::~AttributeIterator() { delete[] extName; }

int AttributeIterator::GetAttrRec(int p, AttrRec& rec) {
  if (p < 0 || p >= attrCnt) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  const int e = attrs != nullptr ? attrs->record(p, rec) : catalog->getAttrRec(extName, p, rec);
  return traceError(e, __FILE__, __LINE__);
}

int AttributeIterator::step(AttrRec& rec) {
  if (_error != 0 || currIdx >= attrCnt) return 0;
  if (int e = GetAttrRec(currIdx, rec)) {
    _error = e;
    return 0;
  }
  return 1;
}

int AttributeIterator::Iter(AttrRec& rec) {
  const int r = step(rec);
  if (r != 0) ++currIdx;
  return r;
}

int AttributeIterator::First(AttrRec& rec) {
  currIdx = 0;
  return step(rec);
}

int AttributeIterator::Next(AttrRec& rec) {
  if (currIdx < attrCnt) ++currIdx;
  return step(rec);
}

void TsetBuildingOperator(OperatorStores* op) { building = op; }
OperatorStores* TbuildingOperator() { return building; }
