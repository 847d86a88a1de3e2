// The two-phase split of an aggregate projection list: each data server
// aggregates its part into two partial attributes per aggregate (the local
// list), and a second aggregation combines them (the global list), by the
// three definitions the registry keeps for each aggregate.
#include <cstdio>
#include <cstring>
#include <memory>

#include "aptree.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "fn_table.h"
#include "large_stores.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "tuple_check.h"

namespace {

constexpr const char* kPhase1Suffix = "_PHASE11";
constexpr const char* kPhase2Suffix = "_PHASE12";

// A new attribute reference of "$1"; its type comes from the catalog of
// `extent` (null: the relation "$1" stands for).
Aptree_t attrRef(const char* attr, const char* extent) {
  // Names reaching here fit the 80-character fields of a list.
  TUPLE_CHECK(std::strlen(attr) < Arelattr_t::kNameSize);
  Aptree_t t;
  t.init(new Arelattr_t(ParserLeftExtentName, attr, "", extent), 0, nullptr);
  return t;
}

Aptree_t* heap(const Aptree_t& t) { return new Aptree_t(t); }

// The registry entry of an aggregate node: by its registration number when
// that entry's first definition is the node's function; otherwise (a
// number not carried by a packed form or a direct conversion, or one of
// another function) the entry whose first definition runs the node's
// function over its operands' types. None: data-type error 16 returned.
int aggregateEntry(const Aptree_t& tree, const Af_apply_t& node, FnEntry& entry) {
  const long reg = node.getFuncReg();
  if (reg >= 0 && reg <= INT16_MAX) {
    // A number that names no entry is answered by the fallback below, not
    // an error: what the lookup records goes, what was recorded before stays.
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    const BaseErrorManager::Saved before = em != nullptr ? em->Save() : BaseErrorManager::Saved();
    const bool found = tarvAdtInfo.getFunEntry(static_cast<short>(reg), entry) == 0;
    if (found && entry.numDefns() == 3 && entry.defn(0).funcId() == node.funcid()) return 0;
    if (!found && em != nullptr) em->Restore(before);
  }
  const int n = tree.nargs < 0 ? 0 : tree.nargs;
  if (n > FnEntry::kMaxArgs) return TUPLE_ADT_FAILED(adtFUNC_NOT_FOUND);
  AdtInfo::AttrType types[FnEntry::kMaxArgs];
  for (int i = 0; i < n; ++i)
    if (tree.args[i].func != nullptr) types[i] = tree.args[i].func->return_type(tree.args[i]);
  if (int rc = tarvAdtInfo.findFunEntry(node.funcid(), AdtInfo::funcAggregate,
                                        static_cast<short>(n), types, entry))
    return TUPLE_ADT_FAILED(rc);
  // Every aggregate that runs in two phases is registered with three.
  if (entry.numDefns() != 3) return TUPLE_ADT_FAILED(adtFUNC_NOT_FOUND);
  return 0;
}

// An aggregate application of definition d over copies of the first n
// operands of src (fewer when src has fewer).
Aptree_t application(const Aptree_t& src, const FnEntry& entry, AdtInfo::FuncId id,
                     const AdtInfo::AttrType& ret, int n) {
  if (n > src.nargs) n = src.nargs < 0 ? 0 : src.nargs;
  std::unique_ptr<Aptree_t[]> ops(n > 0 ? new Aptree_t[static_cast<size_t>(n)] : nullptr);
  for (int i = 0; i < n; ++i) ops[i] = src.func->copy_tree(src.args[i]);
  Aptree_t t;
  t.init(new Af_apply_t(entry.funcNum(), id, AdtInfo::funcAggregate, ret, entry.name()), n,
         ops.get());
  return t;
}

}  // namespace

int ProjList::splitSingleAggPtree(const char*, Aptree_t& agg, Aptree_t& phase1,
                                  const char* phase1Name, Aptree_t& phase2, const char* phase2Name,
                                  Aptree_t& combine, char* storeName) {
  const auto* node = dynamic_cast<const Af_apply_t*>(agg.func);
  // The caller splits aggregate applications only.
  TUPLE_CHECK(node != nullptr);
  FnEntry entry(nullptr, AdtInfo::AttrType(), AdtInfo::funcAggregate, false, AdtInfo::AttrType(), 0,
                nullptr, 0, nullptr);
  if (int rc = aggregateEntry(agg, *node, entry)) return rc;
  const AdtInfo::AttrType ret = node->return_type(agg);
  const FnEntry::FnDefn& d0 = entry.defn(0);
  const FnEntry::FnDefn& d1 = entry.defn(1);
  const FnEntry::FnDefn& d2 = entry.defn(2);
  phase1 = application(agg, entry, d0.funcId(), ret, d0.numArgs());
  phase2 = application(agg, entry, d1.funcId(), d1.retType(), d1.numArgs());

  const int ops = agg.nargs < 0 ? 0 : agg.nargs;
  const int m = ops == 0 ? 2 : ops + 1;
  std::unique_ptr<Aptree_t[]> args(new Aptree_t[static_cast<size_t>(m)]);
  args[0] = attrRef(phase1Name, nullptr);
  args[1] = attrRef(phase2Name, nullptr);
  for (int i = 2; i < m; ++i) args[i] = agg.func->copy_tree(agg.args[i - 1]);
  if (tarvAdtInfo.isLarge(d0.retType()) && m > 2) {
    // The last operand is the stores that take the large result.
    const auto* lit = dynamic_cast<const Aliteral_t*>(args[m - 1].func);
    const auto* src = lit != nullptr ? dynamic_cast<const LargeStoresAdt*>(lit->adt()) : nullptr;
    if (src == nullptr) {
      for (int i = 0; i < m; ++i) args[i].delete_tree();
      phase1.delete_tree();
      phase2.delete_tree();
      return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    }
    auto stores = std::make_unique<LargeStoresAdt>(2);
    const bool real = src->storeCount() > 0 && std::strcmp(src->name(0), NullStoreName) != 0 &&
                      std::strcmp(src->name(0), OperatorStoreName) != 0;
    if (real) {
      Catalog* catalog = predCatalog();
      if (catalog == nullptr || catalog->getTmpFileName(storeName, kNameSize) != 0) {
        for (int i = 0; i < m; ++i) args[i].delete_tree();
        phase1.delete_tree();
        phase2.delete_tree();
        std::snprintf(storeName, kNameSize, "%s", NullStoreName);
        return catalog == nullptr ? saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__)
                                  : TUPLE_CALLED(tarvNOT_IMPLEMENTED);
      }
      stores->set(storeName, catalog->name(), 0);
    } else {
      *stores = *src;
    }
    args[m - 1].delete_tree();
    args[m - 1].init(new Aliteral_t(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), stores.release()),
                     0, nullptr);
  }
  combine.init(
      new Af_apply_t(entry.funcNum(), d2.funcId(), AdtInfo::funcAggregate, ret, entry.name()), m,
      args.get());
  return 0;
}

int ProjList::splitAggProjlist(int nGroups, const char_array_t* groupNames, ProjList& local,
                               ProjList& global, ExtentRec& rel) const {
  if (nGroups < 0) nGroups = 0;
  std::unique_ptr<bool[]> seen(new bool[static_cast<size_t>(nGroups) + 1]());
  local.initialize(nGroups + 2 * _count);
  global.initialize(_count);
  // A refused put is a fault of this split, returned to the caller.
  auto put = [](ProjList& l, const char* name, const Aptree_t& t, const char* store) {
    if (int rc = l.put(name, heap(t), store)) return TUPLE_CALLED(rc);
    return 0;
  };
  for (int i = 0; i < _count; ++i) {
    const ProjListElem& e = _elems[i];
    if (e.ptree == nullptr || e.ptree->func == nullptr) continue;
    Aptree_t& tree = *e.ptree;
    const auto* apply = dynamic_cast<const Af_apply_t*>(tree.func);
    const auto* attr = dynamic_cast<const Arelattr_t*>(tree.func);
    if (apply != nullptr) {
      if (!apply->is_aggregate()) continue;
      char n1[kNameSize], n2[kNameSize];
      if (std::snprintf(n1, sizeof n1, "%s%s", e.name, kPhase1Suffix) >= kNameSize ||
          std::snprintf(n2, sizeof n2, "%s%s", e.name, kPhase2Suffix) >= kNameSize)
        return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
      Aptree_t p1, p2, c;
      char store[kNameSize];
      std::snprintf(store, sizeof store, "%s", NullStoreName);
      if (int rc = splitSingleAggPtree(e.name, tree, p1, n1, p2, n2, c, store))
        return TUPLE_CALLED(rc);
      const bool large2 = p2.func != nullptr && tarvAdtInfo.isLarge(p2.func->return_type(p2));
      int rc = put(local, n1, p1, e.storeName);
      if (rc == 0)
        rc = put(local, n2, p2, large2 ? e.storeName : NullStoreName);
      else
        p2.delete_tree();
      if (rc == 0)
        rc = put(global, e.name, c, store);
      else
        c.delete_tree();
      if (rc != 0) return rc;
    } else if (attr != nullptr && !attr->is_oidref()) {
      for (int g = 0; g < nGroups; ++g) {
        if (std::strcmp(groupNames[g], attr->attrname()) != 0) continue;
        seen[g] = true;
        if (int rc = put(local, groupNames[g], tree.func->copy_tree(tree), NullStoreName))
          return rc;
        if (int rc = put(global, e.name, tree.func->copy_tree(tree), NullStoreName)) return rc;
      }
    } else {
      if (int rc = put(local, e.name, tree.func->copy_tree(tree), NullStoreName)) return rc;
      if (int rc = put(global, e.name, attrRef(e.name, rel.name), NullStoreName)) return rc;
    }
  }
  for (int g = 0; g < nGroups; ++g)
    if (!seen[g])
      if (int rc = put(local, groupNames[g], attrRef(groupNames[g], nullptr), NullStoreName))
        return rc;
  return 0;
}
