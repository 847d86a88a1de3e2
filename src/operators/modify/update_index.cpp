// IdxUpdate: set-up and message on the coordinator, and on each disk the
// index scan whose tuples are changed in place, or moved out after the
// scan has ended.
#include "modify/update_index.h"

#include <cstring>
#include <memory>
#include <vector>

#include "access/idx_select.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "indexed_file_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "modify/update_messages.h"
#include "out_stream.h"
#include "relation_catalog.h"
#include "rid_element.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"
#include "vec_t.h"

namespace {

// Whether the processor assigns the attribute whose index is named index.
bool assignsIndexed(const TupleProcessor& p, const AttrBlock& block, const char* index) {
  // The index name leads to its attribute, and that attribute's name is then looked for among the
  // processor's projections. An attribute without an index is passed over before its index name is
  // compared, so the name is read only where an index exists. An index name that matches no
  // attribute gives false.
  for (const AttrRec& a : block.attrs) {
    if (a.idx.type == IndexRec::NoIndex || std::strcmp(a.idx.name, index) != 0) continue;
    for (uint32_t i = 0; i < p.numProj(); ++i)
      if (std::strcmp(p.projExprs()[i].attrName(), a.name) == 0) return true;
  }
  return false;
}

}  // namespace

// Both predicates are copied into the operator, and the index part stays apart from the residual
// because pack derives the scan range from the index part alone. The two delay flags are stored
// before determineOutputSplit runs, since that asks delayed().
int IdxUpdate::initialize(const char_array_t& attribute, const PredTreeNode& index,
                          const PredTreeNode& residual, const ProjList& assignments, bool first,
                          bool second, const char_array_t& relation, const char_array_t& output) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  targetRelation = relation;
  outputName = output;
  if (int e = indexPred.copy(index)) return called(e, __LINE__);
  if (int e = residualPred.copy(residual)) return called(e, __LINE__);
  setProjection(assignments);
  indexAttr = attribute;
  firstDelay = first;
  secondDelay = second;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

// Only the delayed form produces tuples for a store to take in, so only then is the split set. An
// in-place update leaves naturalSplit as it was.
int IdxUpdate::determineOutputSplit() {
  if (delayed()) naturalSplit.code = tarv_op_t::OUT_OF_FILE;
  return 0;
}

// Writes the message that start reads, so the two must keep the same order: database, index and
// output names, then the processor, the fixed length, the attribute block, the index range and the
// two delay flags. The operator code in front is not read by start and has to be consumed before
// it is called.
int IdxUpdate::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  AttrRec attr;
  if (int e = cat->getAttrRec(targetRelation, indexAttr, attr)) return called(e, __LINE__);
  // The disks open the index by the name in this record, so an attribute without one is refused
  // here, before anything is sent.
  if (attr.idx.type == IndexRec::NoIndex) {
    IntError(tarvATTR_NOT_INDEXED) << "the index update's attribute " << indexAttr.data << " of "
                                   << targetRelation.data << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_INDEXED;
  }
  ExtentRec rel;
  if (int e = cat->getExtentRec(targetRelation, rel)) return called(e, __LINE__);
  // The whole predicate is evaluated on every tuple the index names: an
  // R-tree and a key of a prefix only approximate the comparison.
  if (int e = conjunctPredicates(indexPred, residualPred)) return called(e, __LINE__);
  // In place a large value gets records of its own in the relation's
  // stores; delayed, the store that brings the tuples in gives them.
  ProjList stored;
  if (!delayed())
    if (int e = update_msg::storedAssignments(projection, targetRelation, stored))
      return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.init(predicate, delayed() ? projection : stored, rel, nullExtRec))
    return called(e, __LINE__);
  // The parts whose packing can fail are collected in a valise of their own. The caller's valise
  // is first written once they have all succeeded, so an error return from here leaves no
  // half-written message in it.
  Valise rest;
  if (int e = proc.pack(rest)) return called(e, __LINE__);
  rest.packAnInt(rel.fixedObjLen);
  if (int e = packAttrBlock(rest, targetRelation, rel)) return called(e, __LINE__);
  // The range limits which index entries are visited, while the processor packed above tests the
  // whole predicate. With an index predicate a < 10 and a residual b = 3, the scan covers a < 10
  // and the processor drops the tuples where b is not 3.
  if (int e = packIndexRange(rest, attr, indexPred)) return called(e, __LINE__);
  rest.packABool(firstDelay);
  rest.packABool(secondDelay);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(targetRelation);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(cat->name());
  v.packAString(attr.idx.name);
  v.packAString(outputName);
  v.packBlock(rest.data(), rest.size());
  return 0;
}

int IdxUpdate::start(Valise& v) {
  char_array_t db, index, output;
  for (char_array_t* name : {&db, &index, &output})
    if (int e = unpackName(v, *name)) return called(e, __LINE__);
  // The names arrive without their database and are joined with it before the stores are looked
  // up. The bare index name is still needed below, for comparison with the attribute records.
  StoreName indexFull, outFull;
  if (int e = storeName(db, index, indexFull)) return called(e, __LINE__);
  if (int e = storeName(db, output, outFull)) return called(e, __LINE__);
  stid_t indexStore;
  if (int e = LocalOps::mine().fnameToFid(indexFull.text, indexStore)) return called(e, __LINE__);
  TupleProcessor proc;
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  int32_t fixed = 0;
  if (int e = update_msg::unpackFixedLength(v, fixed)) return called(e, __LINE__);
  AttrBlock block;
  if (int e = unpackAttrBlock(v, db, block)) return called(e, __LINE__);
  // The relation's file is known from the first row the index gives.
  if (int e = lockForChange(stid_t::null, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  IndexedFileStream scan;
  if (int e = openIndexRange(v, indexStore, scan)) return called(e, __LINE__);
  // The flags decide which branch runs, so the valise's error state is checked after both are read
  // and before delayed() is asked.
  v.unpackABool(firstDelay);
  v.unpackABool(secondDelay);
  if (v.error() != 0) return called(v.error(), __LINE__);
  const int n = block.count();
  Statistics changed;
  if (!delayed()) {
    // Changing the key of the index being scanned would move entries under the scan. With a range
    // of a > 5 and an assignment a = a + 1, a tuple moved from 6 to 7 could be met again and
    // raised once more. Such an update has to come in the delayed form.
    if (assignsIndexed(proc, block, index)) {
      IntError(tarvCORRUPT_ARG_DATA) << "an in-place update that assigns the attribute of "
                                     << indexFull.text << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    if (int e =
            indexUpdate(scan, n, block.attrs.data(), block.indexes.data(), fixed, proc, changed))
      return called(e, __LINE__);
    outputStats = changed;
    return 0;
  }
  std::unique_ptr<OutputStream> out;
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  bool temporary = false;
  if (int e = update_msg::openStoredOutput(*this, v, outFull.text, out, type, temporary))
    return called(e, __LINE__);
  if (int e = delayedIdxUpdate(scan, *out, n, block.attrs.data(), block.indexes.data(), fixed, proc,
                               changed))
    return called(e, __LINE__);
  // The output is finished only after the old tuples have been deleted without error; a failure
  // before that returns without reaching this step.
  if (int e = finishOutput(*out, type, temporary)) return called(e, __LINE__);
  outputStats = changed;
  return 0;
}

// Changes each qualifying tuple while the scan is still running. The processor computes the new
// values and their attribute positions, and updateTuple applies them to the record and its
// indexes. Work that updateTuple puts off is gathered in delayed and carried out after the loop.
int IdxUpdate::indexUpdate(IndexedFileStream& scan, int n, const AttrRec* attrs,
                           const stid_t* indexes, int fixedObjLen, TupleProcessor& processor,
                           Statistics& stats) {
  const int k = static_cast<int>(processor.numProj());
  if (k < 1) {
    IntError(tarvCORRUPT_PROJ_TREE)
        << "an update that assigns nothing " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_PROJ_TREE;
  }
  std::vector<baseAdt*> values(static_cast<size_t>(k), nullptr);
  std::vector<int> positions(static_cast<size_t>(k), -1);
  std::unique_ptr<bool[]> own(new bool[static_cast<size_t>(k)]);
  // The positions are filled in by processor.update, so ownRecords can't be asked before the first
  // tuple has been through it. Its answer is then reused for the remaining tuples.
  bool ownKnown = false;
  delayed_store_t delayed;
  int32_t count = 0;
  int64_t grown = 0;
  stid_t file = stid_t::null;
  for (;;) {
    rid_t rid;
    bool eof = false;
    if (int e = scan.getNextRid(&rid, eof)) return called(e, __LINE__);
    if (eof) break;
    // The index names tuples by record id, and the file is taken from that id. The lock is asked
    // for when the file differs from the previous row's, not once per tuple. No indexes are
    // passed, because start has already locked them.
    if (!(rid.stid() == file)) {
      file = rid.stid();
      if (int e = lockForChange(file, 0, nullptr)) return called(e, __LINE__);
    }
    Tuple t;
    if (int e = update_msg::readTuple(rid, t)) return called(e, __LINE__);
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = processor.update(n, attrs, values.data(), positions.data(), k, t, holds))
      return called(e, __LINE__);
    // A comparison with a null is neither true nor false in SQL, so the test is for SQLtrue and
    // not against SQLfalse. A tuple with an unknown result stays unchanged.
    if (holds != PredTreeNode::SQLtrue) continue;
    if (!ownKnown) update_msg::ownRecords(processor, k, positions.data(), attrs, own.get());
    ownKnown = true;
    int growth = 0;
    if (int e = updateTuple(n, attrs, fixedObjLen, indexes, k, positions.data(), values.data(), t,
                            rid, growth, delayed, own.get()))
      return called(e, __LINE__);
    ++count;
    grown += growth;
  }
  // A null ridFile means nothing was put off. Otherwise at least one tuple was updated, so file
  // has been set by the loop.
  if (delayed.ridFile != stid_t::null)
    if (int e = processDelayedRecs(file, n, attrs, indexes, delayed)) return called(e, __LINE__);
  // The count is of changed tuples and the second figure is their net growth: two tuples that grow
  // by 8 and by -3 bytes give 2 and 5.
  stats = Statistics{count, static_cast<int32_t>(grown)};
  return 0;
}

// Works in two passes. The first writes the new tuples to out and notes the old record ids,
// leaving the relation and its indexes untouched so that the scan can't meet its own changes. The
// second reads the notes back and deletes the old tuples.
int IdxUpdate::delayedIdxUpdate(IndexedFileStream& scan, OutputStream& out, int n,
                                const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
                                TupleProcessor& processor, Statistics& stats) {
  // The candidates: one record per qualifying tuple, its record id as the
  // header, in a temporary file of the relation's volume rather than in
  // memory; made at the first one.
  stid_t candidates = stid_t::null;
  stid_t file = stid_t::null;
  w_rc_t rc;
  int32_t count = 0;
  int64_t bytes = 0;
  for (;;) {
    rid_t rid;
    bool eof = false;
    if (int e = scan.getNextRid(&rid, eof)) return called(e, __LINE__);
    if (eof) break;
    if (!(rid.stid() == file)) {
      file = rid.stid();
      if (int e = lockForChange(file, 0, nullptr)) return called(e, __LINE__);
    }
    Tuple old, fresh;
    if (int e = update_msg::readTuple(rid, old)) return called(e, __LINE__);
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    // This form of update builds a complete new tuple in fresh, where the in-place form yields
    // only the assigned values and their positions.
    if (int e = processor.update(n, attrs, fixedObjLen, fresh, old, holds))
      return called(e, __LINE__);
    if (holds != PredTreeNode::SQLtrue) continue;
    if (int e = out.putTuple(fresh)) return called(e, __LINE__);
    if (candidates == stid_t::null) {
      rc = os_m::create_file(rid.stid().vol, candidates, smlevel_3::t_temporary, serial_t::null, 0);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
    unsigned char element[kRidElementBytes];
    storeRidElement(rid, element);
    rid_t noted;
    rc = os_m::create_rec(candidates, vec_t(element, sizeof element), 0, vec_t(), noted,
                          serial_t::null);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    ++count;
    bytes += old.length();
  }
  // The scan has ended: the old tuples go now.
  if (candidates == stid_t::null) {
    stats = Statistics{0, 0};
    return 0;
  }
  FileInputStream noted;
  if (int e = noted.open(candidates)) return called(e, __LINE__);
  for (;;) {
    const char* header = nullptr;
    Tuple unused;
    bool eof = false;
    if (int e = noted.getNextTupleAndHeader(header, unused, eof)) return called(e, __LINE__);
    if (eof) break;
    const rid_t rid = loadRidElement(reinterpret_cast<const unsigned char*>(header));
    // Only the record id was noted, so the old tuple is read again here: deleteTuple takes its
    // contents along with the attributes and indexes.
    Tuple old;
    if (int e = update_msg::readTuple(rid, old)) return called(e, __LINE__);
    if (int e = deleteTuple(n, attrs, indexes, old, rid, false)) return called(e, __LINE__);
  }
  if (int e = noted.destroy()) return called(e, __LINE__);
  // The figures are negative because tuples leave the relation here: three old tuples of 40 bytes
  // each give -3 and -120. The new tuples written to out are not counted in them.
  stats = Statistics{-count, static_cast<int32_t>(-bytes)};
  return 0;
}
