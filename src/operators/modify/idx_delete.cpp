// IdxDelete: set-up and message on the coordinator, and on each disk the
// index scan whose qualifying tuples are noted in a temporary file and then
// deleted through the catalog's own deletion steps (dml_steps.h).
#include "modify/idx_delete.h"

#include <cstring>
#include <vector>

#include "access/idx_select.h"
#include "client_desc.h"
#include "error.h"
#include "file_io_stream.h"
#include "framework/called.h"
#include "framework/no_tuple.h"
#include "framework/session_access.h"
#include "indexed_file_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "relation_catalog.h"
#include "rid_element.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tuple_processor.h"
#include "valise.h"
#include "vec_t.h"

namespace {

int smFailure(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

// The record ids of the tuples of scan the processor's predicate holds for,
// appended to candidates, each as the 16-byte header of an empty record.
int collect(IndexedFileStream& scan, TupleProcessor& processor, FileIOStream& candidates) {
  Tuple t, scratch;
  stid_t file = stid_t::null;
  for (;;) {
    rid_t rid;
    bool eof = false;
    if (int e = scan.getNextRid(&rid, eof)) return called(e, __LINE__);
    if (eof) return 0;
    if (!(rid.stid() == file)) {
      file = rid.stid();
      if (int e = BaseUpdate::lockForChange(file, 0, nullptr)) return called(e, __LINE__);
    }
    if (int e = scan.getTuple(rid, t, 0)) return called(e, __LINE__);
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    const int e = processor.evaluate(holds, scratch, t, noTuple(), false, false);
    scan.oidUnpin();
    if (e != 0) return called(e, __LINE__);
    if (holds != PredTreeNode::SQLtrue) continue;
    unsigned char header[kRidElementBytes];
    storeRidElement(rid, header);
    if (int e = candidates.putRecord(vec_t(header, sizeof header), vec_t(), 0))
      return called(e, __LINE__);
  }
}

// Every candidate's tuple deleted with its entries and large values.
int deleteCandidates(FileIOStream& candidates, int n, const AttrRec* attrs, const stid_t* indexes,
                     Statistics& stats) {
  dml::DeleteRid one;
  for (;;) {
    const char* header = nullptr;
    Tuple unused;
    bool eof = false;
    if (int e = candidates.getNextTupleAndHeader(header, unused, eof)) return called(e, __LINE__);
    if (eof) return 0;
    rid_t rid = loadRidElement(reinterpret_cast<const unsigned char*>(header));
    if (int e = one.execute(rid, n, attrs, indexes, stats)) return called(e, __LINE__);
  }
}

}  // namespace

int IdxDelete::initialize(const char_array_t& relation, const char_array_t& attribute,
                          const PredTreeNode& index, const PredTreeNode& residual) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  relationName = relation;
  indexAttr = attribute;
  if (int e = indexPred.copy(index)) return called(e, __LINE__);
  if (int e = residualPred.copy(residual)) return called(e, __LINE__);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int IdxDelete::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  AttrRec attr;
  if (int e = cat->getAttrRec(relationName, indexAttr, attr)) return called(e, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(relationName, rel)) return called(e, __LINE__);
  if (attr.idx.type == IndexRec::NoIndex) {
    IntError(tarvATTR_NOT_INDEXED) << "the index delete's attribute " << indexAttr.data << " of "
                                   << relationName.data << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_INDEXED;
  }
  if (indexApproximates(attr.type)) {
    if (int e = conjunctPredicates(indexPred, residualPred)) return called(e, __LINE__);
  } else if (int e = predicate.copy(residualPred)) {
    return called(e, __LINE__);
  }
  TupleProcessor proc;
  ProjList none;
  none.initialize(-1);
  if (int e = proc.init(predicate, none, rel, nullExtRec)) return called(e, __LINE__);
  // The items after the names go to a scratch message first: a block or a
  // range that cannot be had leaves nothing half written.
  Valise rest;
  if (int e = proc.pack(rest)) return called(e, __LINE__);
  rest.packAnInt(rel.fixedObjLen);
  if (int e = packAttrBlock(rest, relationName, rel)) return called(e, __LINE__);
  if (int e = packIndexRange(rest, attr, indexPred)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(relationName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(attr.idx.name);
  v.packBlock(rest.data(), rest.size());
  return 0;
}

int IdxDelete::start(Valise& v) {
  char_array_t db;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  stid_t indexStore;
  if (int e = unpackIndexStore(v, db, indexStore)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  int32_t fixedLength = 0;
  v.unpackAnInt(fixedLength);
  if (v.error() != 0) return called(v.error(), __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  // The relation's file is known from the first row the index gives.
  if (int e = lockForChange(stid_t::null, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  IndexedFileStream scan;
  if (int e = openIndexRange(v, indexStore, scan)) return called(e, __LINE__);
  Statistics deleted;
  const int e =
      execute(scan, block.count(), block.attrs.data(), block.indexes.data(), proc, deleted);
  if (e != 0) {
    scan.close();
    return called(e, __LINE__);
  }
  outputStats = deleted;
  return 0;
}

int IdxDelete::execute(IndexedFileStream& scan, int n, const AttrRec* attrs, const stid_t* indexes,
                       TupleProcessor& processor, Statistics& stats) {
  stid_t store;
  w_rc_t rc = os_m::create_file(LocalOps::mine().volume(), store, smlevel_3::t_temporary,
                                serial_t::null, 0);
  if (rc.is_error()) return smFailure(rc, __LINE__);
  FileIOStream candidates;
  if (int e = candidates.open(store)) return called(e, __LINE__);
  if (int e = collect(scan, processor, candidates)) return called(e, __LINE__);
  // The index is not changed while it is scanned: every deletion waits for
  // the scan's end.
  scan.close();
  Statistics counted;
  if (int e =
          dml::allOrNone([&] { return deleteCandidates(candidates, n, attrs, indexes, counted); }))
    return called(e, __LINE__);
  if (int e = candidates.destroy()) return called(e, __LINE__);
  stats = counted;
  return 0;
}
