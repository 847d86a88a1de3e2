// Projection lists: elements, whole-relation projections, object-id test
// and store associations.
#include "proj_list.h"

#include <cstring>

#include "aptree.h"
#include "expr_catalog.h"
#include "large_stores.h"
#include "pred_expr.h"
#include "relation_catalog.h"
#include "tuple_check.h"

// Keeps projection elements in an owned array whose first _count slots are filled, and searches
// only those. Each put goes through putElem, which checks room and name lengths and writes both
// names into the next slot; put then attaches the tree or expression and advances the count. A
// filled list must be purged before initialize, which frees only the array and leaves the count.
ProjList ProjList::null;

namespace {

bool fits(const char* s) { return s == nullptr || std::strlen(s) < ProjList::kNameSize; }

// The caller must have checked s with fits: 79 characters and the terminator fill the 80-byte
// field exactly. Null is stored as an empty string.
void copyName(char* field, const char* s) {
  if (s == nullptr) s = "";
  std::memcpy(field, s, std::strlen(s) + 1);
}

void deleteTree(Aptree_t* t) {
  if (t == nullptr) return;
  t->delete_tree();
  delete t;
}

}  // namespace

void ProjList::initialize(int n) {
  delete[] _elems;
  _elems = nullptr;
  _room = 0;
  if (n < 1) return;
  _elems = new ProjListElem[static_cast<size_t>(n)];
  _capacity = _room = n;
}

void ProjList::purge() {
  if (_elems != nullptr)
    for (int i = _count - 1; i >= 0; --i) {
      // ProjListElem has no destructor, so the delete[] below would leak what the elements own.
      deleteTree(_elems[i].ptree);
      delete _elems[i].expr;
    }
  delete[] _elems;
  _elems = nullptr;
  _room = 0;
  _count = 0;
  _capacity = -1;
}

int ProjList::putElem(const char* name, const char* storeName) {
  // The array may hold fewer elements than the capacity while it grows, so testing _capacity alone
  // could let a write run past its end.
  if (_elems == nullptr || _count >= _capacity || _count >= _room || !fits(name) ||
      !fits(storeName))
    return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
  ProjListElem& e = _elems[_count];
  copyName(e.name, name);
  copyName(e.storeName, storeName);
  return 0;
}

int ProjList::put(const char* name, Aptree_t* tree, const char* storeName) {
  if (int rc = putElem(name, storeName)) {
    deleteTree(tree);
    return rc;
  }
  _elems[_count++].ptree = tree;
  return 0;
}

int ProjList::put(const char* name, PredExpr* expr, const char* storeName) {
  if (int rc = putElem(name, storeName)) {
    delete expr;
    return rc;
  }
  _elems[_count++].expr = expr;
  return 0;
}

int ProjList::get(const char* name, const Aptree_t*& tree) const {
  const int i = getElemNumByName(name);
  if (i < 0) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  tree = _elems[i].ptree;
  return 0;
}

int ProjList::getElemNumByName(const char* name) const {
  for (int i = 0; i < _count; ++i)
    if (std::strcmp(_elems[i].name, name) == 0) return i;
  return -1;
}

bool ProjList::hasOidRef() const {
  const std::size_t n = std::strlen(ParserOidAttributeName);
  for (int i = 0; i < _count; ++i) {
    const ProjListElem& e = _elems[i];
    // A tree, when present, decides alone; the name counts only for elements without one.
    if (e.ptree != nullptr) {
      if (e.ptree->func != nullptr && e.ptree->func->is_oidref()) return true;
    } else if (std::strncmp(e.name, ParserOidAttributeName, n) == 0) {
      return true;
    }
  }
  return false;
}

int ProjList::makeStoreNameAssociations(const char* relation) {
  for (int i = 0; i < _count; ++i) {
    const char* store = _elems[i].storeName;
    if (std::strcmp(store, NullStoreName) == 0) continue;
    if (int rc = TassociateStoreWithExtent(store, relation)) return TUPLE_CALLED(rc);
    // With no operator being built, only the catalog association is made.
    if (OperatorStores* op = TbuildingOperator()) op->associateStore(store);
  }
  return 0;
}
