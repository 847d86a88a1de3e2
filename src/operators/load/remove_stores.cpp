// RemoveFile and RemoveIndex: what the coordinator learns from the catalog
// and packs, the removal of the named stores on each disk, and RemoveFile's
// removal of the catalog rows after the plan.
#include "load/remove_stores.h"

#include <memory>

#include "client_desc.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "load/create_stores.h"
#include "local/local_ops.h"
#include "records/sort_rec.h"
#include "save_error.h"
#include "valise.h"

namespace {

SessionCatalog* facadeOrRefuse(int line, int& e) {
  SessionCatalog* cat = sessionCatalog();
  e = cat != nullptr ? 0 : saveError(tarvDB_NOT_OPEN, __FILE_NAME__, line);
  return cat;
}

// A count read from a message: at most the items the bytes left can hold
// (each at least one 4-byte word), else 45.
int unpackCount(Valise& v, uint32_t& n) {
  int32_t c = 0;
  v.unpackAnInt(c);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (c < 0 || static_cast<uint32_t>(c) > v.remaining() / 4) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a removal of " << c << " names in a message of " << v.remaining() << " bytes left "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  n = static_cast<uint32_t>(c);
  return 0;
}

// One store a message names, as this disk's full name.
struct Doomed {
  StoreName full;
  bool isIndex = false;
  bool rtree = false;
};

// Reads n names of database db (for indexes each with its R-tree flag) into
// doomed. 0 or 45: what was read is not to be acted on then.
int unpackNames(Valise& v, const char_array_t& db, bool isIndex, std::vector<Doomed>& doomed) {
  uint32_t n = 0;
  if (int e = unpackCount(v, n)) return called(e, __LINE__);
  for (uint32_t i = 0; i < n; ++i) {
    char_array_t name;
    if (int e = RealOperator::unpackName(v, name)) return called(e, __LINE__);
    Doomed d;
    d.isIndex = isIndex;
    if (isIndex) {
      v.unpackABool(d.rtree);
      if (v.error() != 0) return called(v.error(), __LINE__);
    }
    if (int e = storeName(db, name, d.full)) return called(e, __LINE__);
    doomed.push_back(d);
  }
  return 0;
}

// Removes the stores in order from this disk; a name the disk does not hold
// is no failure. The first failure ends it, the names after it left.
int removeAll(const std::vector<Doomed>& doomed) {
  const LocalOps here = LocalOps::mine();
  for (const Doomed& d : doomed)
    if (int e = here.removeFile(d.full.text, d.isIndex, d.rtree)) return called(e, __LINE__);
  return 0;
}

// Appends the n names of a catalog array (which it deletes) to to.
void appendNames(std::vector<char_array_t>& to, char_array_t* names, int n) {
  std::unique_ptr<char_array_t[]> owned(names);
  for (int i = 0; i < n && names != nullptr; ++i) to.push_back(names[i]);
}

}  // namespace

// ---------------------------------------------------------------- RemoveFile

int RemoveFile::initialize(const char_array_t* relations, unsigned count, const char_array_t& db) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  // A database is dropped only with the session's database closed after
  // it, which is the server's to do; until the session gives the operators
  // a way to, a removal that ends with a database drop is refused before
  // anything is removed.
  if (db.length() != 0) {
    IntError(tarvNOT_IMPLEMENTED) << "dropping database " << db.data << " with its relations "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_IMPLEMENTED;
  }
  int e = 0;
  SessionCatalog* cat = facadeOrRefuse(__LINE__, e);
  if (cat == nullptr) return called(e, __LINE__);
  relationNames.clear();
  storeNames.clear();
  indexNames.clear();
  spatial.clear();
  database = db;
  std::vector<char_array_t> bases;
  for (unsigned i = 0; i < count; ++i) {
    const char_array_t& rel = relations[i];
    relationNames.push_back(rel);
    SortRec sort;
    if ((e = cat->getSortInfo(rel, sort))) return called(e, __LINE__);
    // A sorted relation's data lies in its base relation: its stores go,
    // and the base relation with it.
    const char* owner = rel;
    if (sort.isSorted()) {
      bases.emplace_back(sort.GetBaseRelName(), "");
      owner = bases.back();
    }
    int n = 0;
    char_array_t* names = nullptr;
    if ((e = cat->getExtentStoreNames(owner, n, names))) return called(e, __LINE__);
    appendNames(storeNames, names, n);
  }
  relationNames.insert(relationNames.end(), bases.begin(), bases.end());
  for (const char_array_t& rel : relationNames) {
    int n = 0;
    char_array_t* names = nullptr;
    bool* flags = nullptr;
    if ((e = cat->getIdxNames(rel, n, names, flags))) return called(e, __LINE__);
    std::unique_ptr<bool[]> ownedFlags(flags);
    appendNames(indexNames, names, n);
    for (int i = 0; i < n; ++i) spatial.push_back(flags != nullptr && flags[i]);
  }
  if ((e = determineOutputSplit())) return called(e, __LINE__);
  return 0;
}

int RemoveFile::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  for (const char_array_t& rel : relationNames) {
    Placement one;
    if (int e = setPlacementUsingRelation(one, rel)) return called(e, __LINE__);
    p |= one;
  }
  return 0;
}

int RemoveFile::pack(Valise& v) {
  if (int e = packStoreOpHead(*this, v)) return called(e, __LINE__);
  v.packAnInt(static_cast<int32_t>(numRelations()));
  for (const char_array_t& n : relationNames) v.packAString(n);
  v.packAnInt(numStores());
  for (const char_array_t& n : storeNames) v.packAString(n);
  v.packAnInt(numIndexes());
  for (size_t i = 0; i < indexNames.size(); ++i) {
    v.packAString(indexNames[i]);
    v.packABool(spatial[i]);
  }
  return 0;
}

int RemoveFile::start(Valise& v) {
  // The whole message is read before anything is removed: one that does not
  // hold together removes nothing.
  char_array_t db;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  std::vector<Doomed> doomed;
  for (bool isIndex : {false, false, true})
    if (int e = unpackNames(v, db, isIndex, doomed)) return called(e, __LINE__);
  if (int e = removeAll(doomed)) return called(e, __LINE__);
  return 0;
}

int RemoveFile::doFinalProcessing() {
  int e = 0;
  SessionCatalog* cat = facadeOrRefuse(__LINE__, e);
  if (cat == nullptr) return called(e, __LINE__);
  for (const char_array_t& index : indexNames) {
    bool flag = false;
    if ((e = cat->dropIndex(index, flag))) return called(e, __LINE__);
  }
  for (const char_array_t& rel : relationNames) {
    if ((e = cat->dropExtentStore(rel, nullptr))) return called(e, __LINE__);
    if ((e = cat->dropExtent(rel, false))) return called(e, __LINE__);
  }
  return 0;
}

// ---------------------------------------------------------------- RemoveIndex

int RemoveIndex::initialize(const char_array_t& relation, const char_array_t& index,
                            const char_array_t* stores, unsigned count, const bool* rtree) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  relationName = relation;
  outputName = index;
  storeNames.assign(stores, stores + count);
  spatial.assign(rtree, rtree + count);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int RemoveIndex::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = setPlacementUsingRelation(p, relationName)) return called(e, __LINE__);
  return 0;
}

int RemoveIndex::pack(Valise& v) {
  if (int e = packStoreOpHead(*this, v)) return called(e, __LINE__);
  v.packAnInt(static_cast<int32_t>(numStores()));
  for (size_t i = 0; i < storeNames.size(); ++i) {
    v.packAString(storeNames[i]);
    v.packABool(spatial[i]);
  }
  return 0;
}

int RemoveIndex::start(Valise& v) {
  char_array_t db;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  std::vector<Doomed> doomed;
  if (int e = unpackNames(v, db, true, doomed)) return called(e, __LINE__);
  if (int e = removeAll(doomed)) return called(e, __LINE__);
  return 0;
}
