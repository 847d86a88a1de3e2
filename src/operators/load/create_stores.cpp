// CreateExtent and CreateIndex: set-up and message on the coordinator, the
// store made on each disk of the relation's partitioning.
#include "load/create_stores.h"

#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "local/local_ops.h"
#include "save_error.h"
#include "valise.h"

namespace {

// The database and object names a message opens with, as the full store
// name of this disk.
int unpackStoreName(Valise& v, StoreName& full) {
  char_array_t db, object;
  // The opcode is already consumed when this runs, so the first item left is the database name
  // that packStoreOpHead wrote. A name of 80 characters ends here with 45.
  if (int e = RealOperator::unpackName(v, db)) return called(e, __LINE__);
  if (int e = RealOperator::unpackName(v, object)) return called(e, __LINE__);
  // For example, "db" and "T" give "db.T".
  if (int e = storeName(db, object, full)) return called(e, __LINE__);
  return 0;
}

}  // namespace

int packStoreOpHead(RealOperator& op, Valise& v) {
  const char* db = nullptr;
  // Looked up before anything is packed, so a failure leaves both the message and the statistics
  // entry untouched.
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  // An operator may have no statistics entry.
  if (stats_entry_t* s = op.statsEntry()) s->opcode = op.myOpCode();
  v.packAnInt(op.myOpCode());
  v.packAString(db);
  return 0;
}

// ---------------------------------------------------------------- CreateExtent

int CreateExtent::initialize(const char_array_t& relation, bool temporary) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  tempOutput = temporary;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int CreateExtent::placementRequirement(bool& fixed, Placement& p) const {
  // Set before the lookup, so it holds even when the lookup fails.
  fixed = true;
  if (int e = setPlacementUsingRelation(p, outputName)) return called(e, __LINE__);
  return 0;
}

int CreateExtent::pack(Valise& v) {
  if (int e = packStoreOpHead(*this, v)) return called(e, __LINE__);
  v.packAString(outputName);
  v.packABool(tempOutput);
  return 0;
}

int CreateExtent::start(Valise& v) {
  StoreName full;
  if (int e = unpackStoreName(v, full)) return called(e, __LINE__);
  bool temporary = false;
  v.unpackABool(temporary);
  // unpackABool's outcome is read from the Valise. A missing flag or a flag byte of 2 must stop
  // here, before a store is made.
  if (v.error() != 0) return called(v.error(), __LINE__);
  stid_t store;
  // The store id is dropped; the store is found again by its full name.
  if (int e = LocalOps::mine().createFile(full.text, store, false, false))
    return called(e, __LINE__);
  return 0;
}

// ---------------------------------------------------------------- CreateIndex

int CreateIndex::initialize(const char_array_t& index, const char_array_t& relation,
                            const AdtInfo::AttrType& type) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  indexName = index;
  // The caller may pass this operator's own attrType, which needs no copy.
  if (&type != &attrType) attrType = type;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int CreateIndex::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  // Placed by the relation, not the index name, so the index gets a store on the disks of the
  // relation's partitioning.
  if (int e = setPlacementUsingRelation(p, outputName)) return called(e, __LINE__);
  return 0;
}

int CreateIndex::pack(Valise& v) {
  if (int e = packStoreOpHead(*this, v)) return called(e, __LINE__);
  // The relation's name is not sent: it only decides the placement, and the worker builds the
  // store name from the index name.
  v.packAString(indexName);
  // Packs two items: the type id, then the argument text, such as "[2][2]10[1]2" for a decimal, or
  // a zero length word when there are none.
  v.packAnAttrType(attrType);
  return 0;
}

int CreateIndex::start(Valise& v) {
  StoreName full;
  if (int e = unpackStoreName(v, full)) return called(e, __LINE__);
  // A placeholder that the unpacking overwrites.
  AdtInfo::AttrType type(AdtInfo::_dummyAdt);
  v.unpackAnAttrType(type);
  // Argument text "[2][2]10" announces two arguments but holds one, so it fails here with 45 and
  // createIndex is not reached.
  if (v.error() != 0) return called(v.error(), __LINE__);
  stid_t store;
  if (int e = LocalOps::mine().createIndex(full.text, type, store)) return called(e, __LINE__);
  return 0;
}
