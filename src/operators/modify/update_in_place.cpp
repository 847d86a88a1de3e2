// Update and UpdateRid: set-up and messages on the coordinator, and on each
// disk the scan (or the one record) whose qualifying tuples are changed in
// place through BaseUpdate::updateTuple.
#include "modify/update_in_place.h"

#include <memory>
#include <vector>

#include "adt_error.h"
#include "adt_info.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "local/local_ops.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

int called(int e, int line) {
  Error(e) << "called " << ELoc(__FILE_NAME__, line);
  return e;
}

// The database and relation names of an update's message, and the
// relation's store on this disk.
int relationHere(Valise& v, char_array_t& db, StoreName& full, stid_t& store) {
  char_array_t relation;
  if (int e = RealOperator::unpackName(v, db)) return called(e, __LINE__);
  if (int e = RealOperator::unpackName(v, relation)) return called(e, __LINE__);
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  if (int e = LocalOps::mine().fnameToFid(full.text, store)) return called(e, __LINE__);
  return 0;
}

// The relation's record and a processor of pred and the assignments over
// it; the attribute block tried on a scratch message, so that a relation
// whose attributes cannot be read leaves nothing half written. Then the
// opcode and both names, with op's statistics entry named.
int packHead(RealOperator& op, Valise& v, const PredTreeNode& pred, ExtentRec& rel,
             TupleProcessor& proc) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int e = cat->getExtentRec(op.outputName, rel)) return called(e, __LINE__);
  if (int e = proc.init(pred, op.projection, rel, nullExtRec)) return called(e, __LINE__);
  Valise block;
  if (int e = BaseUpdate::packAttrBlock(block, op.outputName, rel)) return called(e, __LINE__);
  if (stats_entry_t* s = op.statsEntry()) {
    s->opcode = op.myOpCode();
    (void)s->setName(op.outputName);  // names of operators fit
  }
  v.packAnInt(op.myOpCode());
  v.packAString(cat->name());
  v.packAString(op.outputName);
  return 0;
}

// The fixed length of the message; 45 for a negative one.
int unpackFixedLength(Valise& v, int32_t& fixed) {
  v.unpackAnInt(fixed);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (fixed < 0) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a fixed tuple length of " << fixed << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  return 0;
}

// The arrays of one driver: a value and a position per assignment.
struct Assignments {
  explicit Assignments(const TupleProcessor& p)
      : values(p.numProj(), nullptr), positions(p.numProj(), -1) {}
  int count() const { return static_cast<int>(values.size()); }
  std::vector<baseAdt*> values;  // the processor's, not owned
  std::vector<int> positions;
};

int noAssignment(int line) {
  IntError(tarvCORRUPT_PROJ_TREE) << "an update that assigns nothing " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_PROJ_TREE;
}

}  // namespace

// ---------------------------------------------------------------- Update

int Update::initialize(const PredTreeNode& pred, const ProjList& assignments,
                       const char_array_t& relation) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  if (int e = predicate.copy(pred)) return called(e, __LINE__);
  setProjection(assignments);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int Update::pack(Valise& v) {
  ExtentRec rel;
  TupleProcessor proc;
  if (int e = packHead(*this, v, predicate, rel, proc)) return called(e, __LINE__);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  v.packAnInt(rel.fixedObjLen);
  if (int e = packAttrBlock(v, outputName, rel)) return called(e, __LINE__);
  return 0;
}

int Update::start(Valise& v) {
  char_array_t db;
  StoreName full;
  stid_t store;
  if (int e = relationHere(v, db, full, store)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  int32_t fixed = 0;
  if (int e = unpackFixedLength(v, fixed)) return called(e, __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  FileInputStream scan;
  if (int e = scan.open(store)) return called(e, __LINE__);
  Statistics changed;
  const int e =
      update(scan, block.count(), block.attrs.data(), block.indexes.data(), fixed, proc, changed);
  if (e != 0) {
    scan.close();
    return called(e, __LINE__);
  }
  outputStats = changed;
  return 0;
}

int Update::update(FileInputStream& scan, int n, const AttrRec* attrs, const stid_t* indexes,
                   int fixedObjLen, TupleProcessor& processor, Statistics& stats) {
  Assignments set(processor);
  if (set.count() < 1) return noAssignment(__LINE__);
  delayed_store_t delayed;
  int32_t count = 0;
  int64_t grown = 0;
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = scan.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) break;
    const rid_t rid = scan.getRid();
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = processor.update(n, attrs, set.values.data(), set.positions.data(), set.count(), t,
                                 holds))
      return called(e, __LINE__);
    if (holds != PredTreeNode::SQLtrue) continue;
    int growth = 0;
    if (int e = updateTuple(n, attrs, fixedObjLen, indexes, set.count(), set.positions.data(),
                            set.values.data(), t, rid, growth, delayed))
      return called(e, __LINE__);
    ++count;
    grown += growth;
  }
  const stid_t file = scan.store();
  scan.close();
  if (delayed.ridFile != stid_t::null)
    if (int e = processDelayedRecs(file, n, attrs, indexes, delayed)) return called(e, __LINE__);
  stats = Statistics{count, static_cast<int32_t>(grown)};
  return 0;
}

// ---------------------------------------------------------------- UpdateRid

int UpdateRid::initialize(const TV_Oid& id, const ProjList& assignments,
                          const char_array_t& relation) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  targetRelation = relation;
  oid = id;
  setProjection(assignments);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int UpdateRid::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = p.initOneDisk(oid.getNode(), oid.getDisk())) return called(e, __LINE__);
  return 0;
}

int UpdateRid::pack(Valise& v) {
  ExtentRec rel;
  TupleProcessor proc;
  if (int e = packHead(*this, v, PredTreeNode(), rel, proc)) return called(e, __LINE__);
  v.packAnInt(rel.fixedObjLen);
  if (int e = packAttrBlock(v, outputName, rel)) return called(e, __LINE__);
  v.packABool(false);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  v.packATVOid(oid);
  return 0;
}

int UpdateRid::start(Valise& v) {
  char_array_t db;
  StoreName full;
  stid_t store;
  if (int e = relationHere(v, db, full, store)) return called(e, __LINE__);
  int32_t fixed = 0;
  if (int e = unpackFixedLength(v, fixed)) return called(e, __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  bool explicitValues = false;
  v.unpackABool(explicitValues);
  if (v.error() != 0) return called(v.error(), __LINE__);
  TupleProcessor proc;
  std::vector<std::unique_ptr<baseAdt>> owned;
  std::vector<baseAdt*> values;
  std::vector<int> positions;
  if (!explicitValues) {
    if (int e = proc.unpack(v)) return called(e, __LINE__);
  } else {
    int32_t k = 0;
    v.unpackAnInt(k);
    if (v.error() != 0) return called(v.error(), __LINE__);
    // Each pair takes two words of the message at least.
    if (k < 1 || static_cast<uint32_t>(k) > v.remaining() / 8) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "a value count of " << k << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    for (int32_t i = 0; i < k; ++i) {
      int32_t at = -1;
      v.unpackAnInt(at);
      const void* bytes = nullptr;
      uint32_t length = 0;
      v.unpackAPointer(bytes, length);
      if (v.error() != 0) return called(v.error(), __LINE__);
      if (at < 0 || at >= block.count() || (!positions.empty() && at <= positions.back())) {
        IntError(tarvCORRUPT_ARG_DATA)
            << "an explicit value for attribute " << at << " " << ELoc(__FILE_NAME__, __LINE__);
        return tarvCORRUPT_ARG_DATA;
      }
      baseAdt* made = nullptr;
      const int got = tarvAdtInfo.getInstance(block.attrs[static_cast<size_t>(at)].type, made);
      owned.emplace_back(made);
      if (got != 0) {
        ADTError(got) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
        return got;
      }
      int len = static_cast<int>(length);
      if (int e = made->dbToMem(static_cast<const char*>(bytes), len, false)) {
        ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
        return e;
      }
      values.push_back(made);
      positions.push_back(at);
    }
  }
  v.unpackATVOid(oid);
  if (v.error() != 0) return called(v.error(), __LINE__);
  const LocalOps here = LocalOps::mine();
  rid_t rid;
  here.oid2rid(oid, rid);
  // Only a record of the relation's own store on this node's disk is
  // changed: any other would be read with a foreign layout, or be another
  // node's record under this one's name.
  const int nodes = ClusterPort::current().numLocals();
  if (!(rid.stid() == store) || oid.getNode() >= nodes || !here.oidLocal(oid)) {
    IntError(tarvFILE_NOT_FOUND) << "object " << oid << " is no record of " << full.text
                                 << " on this disk " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  Statistics changed;
  const int e =
      explicitValues
          ? update(rid, block.count(), block.attrs.data(), block.indexes.data(), fixed,
                   static_cast<int>(values.size()), positions.data(), values.data(), changed)
          : update(rid, block.count(), block.attrs.data(), block.indexes.data(), fixed, proc,
                   changed);
  if (e != 0) return called(e, __LINE__);
  outputStats = changed;
  return 0;
}

namespace {

// The tuple at rid, copied out of the stream that read it.
int readTuple(const rid_t& rid, Tuple& t) {
  FileInputStream in;
  Tuple view;
  if (int e = in.getTuple(rid, view, 0)) return called(e, __LINE__);
  t.load(view.body(), view.length());
  in.oidUnpin();
  return 0;
}

}  // namespace

int UpdateRid::update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                      int fixedObjLen, TupleProcessor& processor, Statistics& stats) {
  Assignments set(processor);
  if (set.count() < 1) return noAssignment(__LINE__);
  Tuple t;
  if (int e = readTuple(rid, t)) return e;
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  if (int e = processor.update(n, attrs, set.values.data(), set.positions.data(), set.count(), t,
                               holds))
    return called(e, __LINE__);
  if (holds != PredTreeNode::SQLtrue) {
    stats = Statistics{0, 0};
    return 0;
  }
  if (int e = update(rid, n, attrs, indexes, fixedObjLen, set.count(), set.positions.data(),
                     set.values.data(), stats))
    return called(e, __LINE__);
  return 0;
}

int UpdateRid::update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                      int fixedObjLen, int k, const int* assigned, baseAdt** values,
                      Statistics& stats) {
  Tuple t;
  if (int e = readTuple(rid, t)) return e;
  delayed_store_t delayed;
  int growth = 0;
  if (int e =
          updateTuple(n, attrs, fixedObjLen, indexes, k, assigned, values, t, rid, growth, delayed))
    return called(e, __LINE__);
  if (delayed.ridFile != stid_t::null)
    if (int e = processDelayedRecs(rid.stid(), n, attrs, indexes, delayed))
      return called(e, __LINE__);
  stats = Statistics{1, growth};
  return 0;
}
