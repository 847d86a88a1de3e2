// Delete and DeleteRid: set-up and messages on the coordinator, and on each
// disk the deletion through the catalog's own steps (dml_steps.h), which
// also drop the large values' records of every deleted tuple.
#include "modify/delete.h"

#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "local/local_ops.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// The record of the relation op deletes from, from the session's catalog.
int relationRecord(const RealOperator& op, ExtentRec& rel) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int e = cat->getExtentRec(op.outputName, rel)) return called(e, __LINE__);
  return 0;
}

// The opcode, the database and relation names, with op's statistics entry
// named. The attribute block is tried on a scratch message first: a
// relation whose attributes cannot be read leaves nothing half written.
int packChecked(BaseUpdate& op, Valise& v, const ExtentRec& rel) {
  Valise block;
  if (int e = BaseUpdate::packAttrBlock(block, op.outputName, rel)) return called(e, __LINE__);
  op.packHead(v);
  return 0;
}

}  // namespace

int Delete::initialize(const PredTreeNode& pred, const char_array_t& relation) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  if (int e = predicate.copy(pred)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int Delete::pack(Valise& v) {
  ExtentRec rel;
  if (int e = relationRecord(*this, rel)) return called(e, __LINE__);
  TupleProcessor proc;
  ProjList none;
  none.initialize(-1);
  if (int e = proc.init(predicate, none, rel, nullExtRec)) return called(e, __LINE__);
  if (int e = packChecked(*this, v, rel)) return called(e, __LINE__);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  if (int e = packAttrBlock(v, outputName, rel)) return called(e, __LINE__);
  return 0;
}

int Delete::start(Valise& v) {
  char_array_t db;
  StoreName full;
  stid_t store;
  if (int e = relationHere(v, db, full, store)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  if (int e = lockForChange(store, block.count(), block.indexes.data())) return called(e, __LINE__);
  FileInputStream stream;
  if (int e = stream.open(store)) return called(e, __LINE__);
  Statistics deleted;
  const int e =
      execute(stream, block.count(), block.attrs.data(), block.indexes.data(), proc, deleted);
  if (e != 0) {
    stream.close();
    return called(e, __LINE__);
  }
  outputStats = deleted;
  return 0;
}

int Delete::execute(FileInputStream& stream, int n, const AttrRec* attrs, const stid_t* indexes,
                    TupleProcessor& processor, Statistics& stats) {
  dml::Delete step;
  if (int e = step.execute(stream, n, attrs, indexes, processor, stats)) return called(e, __LINE__);
  return 0;
}

int DeleteRid::initialize(const TV_Oid& id, const char_array_t& relation) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  oid = id;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int DeleteRid::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = placeOnObjectDisk(oid, p)) return called(e, __LINE__);
  return 0;
}

int DeleteRid::pack(Valise& v) {
  ExtentRec rel;
  if (int e = relationRecord(*this, rel)) return called(e, __LINE__);
  if (int e = packChecked(*this, v, rel)) return called(e, __LINE__);
  if (int e = packAttrBlock(v, outputName, rel)) return called(e, __LINE__);
  v.packATVOid(oid);
  return 0;
}

int DeleteRid::start(Valise& v) {
  char_array_t db;
  StoreName full;
  stid_t store;
  if (int e = relationHere(v, db, full, store)) return called(e, __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  v.unpackATVOid(oid);
  if (v.error() != 0) return called(v.error(), __LINE__);
  const LocalOps here = LocalOps::mine();
  rid_t rid;
  here.oid2rid(oid, rid);
  // Only a record of the relation's own store on this disk of this node is
  // read: any other would be read with a foreign layout, or be another
  // node's or disk's record under this one's name.
  const int nodes = ClusterPort::current().numLocals();
  if (!(rid.stid() == store) || oid.getNode() >= nodes || !here.oidLocal(oid) ||
      oid.getDisk() != here.disk()) {
    IntError(tarvFILE_NOT_FOUND) << "object " << oid << " is no record of " << full.text
                                 << " on this disk " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  if (int e = lockForChange(store, block.count(), block.indexes.data())) return called(e, __LINE__);
  Statistics deleted;
  if (int e = execute(rid, block.count(), block.attrs.data(), block.indexes.data(), deleted))
    return called(e, __LINE__);
  outputStats = deleted;
  return 0;
}

int DeleteRid::execute(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                       Statistics& stats) {
  dml::DeleteRid step;
  rid_t target = rid;
  if (int e = step.execute(target, n, attrs, indexes, stats)) return called(e, __LINE__);
  return 0;
}
