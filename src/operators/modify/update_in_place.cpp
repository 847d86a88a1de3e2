// Update and UpdateRid: set-up and messages on the coordinator, and on each
// disk the scan (or the one record) whose qualifying tuples are changed in
// place through BaseUpdate::updateTuple.
#include "modify/update_in_place.h"

#include <memory>
#include <vector>

#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "local/local_ops.h"
#include "modify/update_messages.h"
#include "save_error.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// The arrays of one driver: a value, a position and whether the value has
// records of its own, per assignment.
struct Assignments {
  // Positions start at -1 and values at null until TupleProcessor::update fills them. The flag
  // array has one entry more than there are assignments, so it is allocated even for an empty
  // list, which the callers refuse afterwards.
  explicit Assignments(const TupleProcessor& p)
      : values(p.numProj(), nullptr), positions(p.numProj(), -1), own(new bool[p.numProj() + 1]) {}
  int count() const { return static_cast<int>(values.size()); }
  // The flags, known once the processor has given the positions.
  const bool* ownRecords(const TupleProcessor& p, const AttrRec* attrs) {
    // Worked out once and kept for the rest of the scan. The positions passed here must already be
    // filled, so the first call has to follow a processor.update.
    if (!ownKnown) update_msg::ownRecords(p, count(), positions.data(), attrs, own.get());
    ownKnown = true;
    return own.get();
  }
  std::vector<baseAdt*> values;  // the processor's, not owned
  std::vector<int> positions;
  std::unique_ptr<bool[]> own;
  bool ownKnown = false;
};

// Takes the caller's line so the error names the place that found the empty list, and hands back
// the code for the caller to return as it is.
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
  if (int e = update_msg::packScanHead(*this, v, outputName, predicate, true))
    return called(e, __LINE__);
  return 0;
}

// The head gives the store, the attribute block and the processor. The file and its indexes are
// locked before the scan opens, and outputStats is assigned only once the whole update has
// succeeded, so a failed start leaves it as it was.
int Update::start(Valise& v) {
  update_msg::Head head;
  TupleProcessor proc;
  if (int e = update_msg::unpackScanHead(v, head, proc)) return called(e, __LINE__);
  const AttrBlock& block = head.block;
  if (int e = lockForChange(head.store, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  FileInputStream scan;
  if (int e = scan.open(head.store)) return called(e, __LINE__);
  Statistics changed;
  const int e = update(scan, block.count(), block.attrs.data(), block.indexes.data(), head.fixed,
                       proc, changed);
  if (e != 0) {
    // update closes the scan itself only after reading to the end. When a tuple fails in its loop
    // the scan is still open and has to be closed here.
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
  // One store for the whole scan gathers the tuples that have no room to grow. Its ridFile stays
  // null as long as nothing was put off.
  delayed_store_t delayed;
  int32_t count = 0;
  int64_t grown = 0;
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = scan.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) break;
    // The scan's id belongs to the tuple just read, so it is taken before the next getNextTuple.
    // updateTuple needs it to address the record.
    const rid_t rid = scan.getRid();
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    // One call both judges the predicate and computes the new values from the old tuple, so b = b
    // + 1 sees the stored b.
    if (int e = processor.update(n, attrs, set.values.data(), set.positions.data(), set.count(), t,
                                 holds))
      return called(e, __LINE__);
    // Unknown counts as not qualifying: with c null, c > 5 is neither true nor false and the tuple
    // is passed over.
    if (holds != PredTreeNode::SQLtrue) continue;
    int growth = 0;
    if (int e = updateTuple(n, attrs, fixedObjLen, indexes, set.count(), set.positions.data(),
                            set.values.data(), t, rid, growth, delayed,
                            set.ownRecords(processor, attrs)))
      return called(e, __LINE__);
    // A tuple that was put off is counted here too, with its growth, so the later pass adds
    // nothing to the totals. One row going from 2500 to 4000 characters gives 1 and 1500.
    ++count;
    grown += growth;
  }
  const stid_t file = scan.store();
  // The scan ends before the delayed tuples are made again in the same file. Were it still running
  // it could meet a new record and change it a second time, turning a + 100 into a + 200.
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
  // The object id alone decides the place: node 2, disk 3 gives one instance on that disk and none
  // elsewhere.
  if (int e = placeOnObjectDisk(oid, p)) return called(e, __LINE__);
  return 0;
}

int UpdateRid::pack(Valise& v) {
  if (int e = update_msg::packRidHead(*this, v, outputName, true)) return called(e, __LINE__);
  // The object id goes last, behind the processor, which is where start looks for it after either
  // form of the message.
  v.packATVOid(oid);
  return 0;
}

int UpdateRid::start(Valise& v) {
  update_msg::Head head;
  update_msg::Values given;
  if (int e = update_msg::unpackRidHead(v, head, given)) return called(e, __LINE__);
  const AttrBlock& block = head.block;
  const int32_t fixed = head.fixed;
  // Overwrites the member, because the operator on the data server was never given an id by
  // initialize. Unpacking leaves its error in the valise, so that is checked before the id is
  // used.
  v.unpackATVOid(oid);
  if (v.error() != 0) return called(v.error(), __LINE__);
  rid_t rid;
  // Turns the object id into a record id of the relation's own store, or fails. This comes before
  // the locks and before the record is read, so a foreign id touches nothing.
  if (int e = update_msg::localRecord(oid, head.store, head.full.text, rid))
    return called(e, __LINE__);
  if (int e = lockForChange(head.store, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  Statistics changed;
  // The value flag of the message picks the overload: explicit values go in with their positions
  // and count, otherwise the processor computes them from the record. The arrays belong to given,
  // which outlives the call.
  const int e = given.explicitValues
                    ? update(rid, block.count(), block.attrs.data(), block.indexes.data(), fixed,
                             static_cast<int>(given.values.size()), given.positions.data(),
                             given.values.data(), changed)
                    : update(rid, block.count(), block.attrs.data(), block.indexes.data(), fixed,
                             given.processor, changed);
  if (e != 0) return called(e, __LINE__);
  outputStats = changed;
  return 0;
}

namespace {

// The tuple t read at rid given the values, made again after the change
// when it could not grow on its page.
int changeOne(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
              int k, const int* assigned, baseAdt** values, const bool* own, Tuple& t,
              Statistics& stats) {
  // With no scan to wait for, a record that cannot grow on its page is made again at once, in the
  // store its rid names.
  delayed_store_t delayed;
  int growth = 0;
  if (int e = BaseUpdate::updateTuple(n, attrs, fixedObjLen, indexes, k, assigned, values, t, rid,
                                      growth, delayed, own))
    return called(e, __LINE__);
  if (delayed.ridFile != stid_t::null)
    if (int e = BaseUpdate::processDelayedRecs(rid.stid(), n, attrs, indexes, delayed))
      return called(e, __LINE__);
  stats = Statistics{1, growth};
  return 0;
}

}  // namespace

int UpdateRid::update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                      int fixedObjLen, TupleProcessor& processor, Statistics& stats) {
  Assignments set(processor);
  if (set.count() < 1) return noAssignment(__LINE__);
  Tuple t;
  if (int e = update_msg::readTuple(rid, t)) return called(e, __LINE__);
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  if (int e = processor.update(n, attrs, set.values.data(), set.positions.data(), set.count(), t,
                               holds))
    return called(e, __LINE__);
  // A record the predicate does not hold for is left as it is and reported as 0 tuples, without an
  // error.
  if (holds != PredTreeNode::SQLtrue) {
    stats = Statistics{0, 0};
    return 0;
  }
  // The own-record flags are asked for here, after processor.update has filled the positions they
  // are worked out from.
  if (int e = changeOne(rid, n, attrs, indexes, fixedObjLen, set.count(), set.positions.data(),
                        set.values.data(), set.ownRecords(processor, attrs), t, stats))
    return called(e, __LINE__);
  return 0;
}

int UpdateRid::update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                      int fixedObjLen, int k, const int* assigned, baseAdt** values,
                      Statistics& stats) {
  // Values from a message name whatever records their stored forms name:
  // the old value's records stay.
  Tuple t;
  if (int e = update_msg::readTuple(rid, t)) return called(e, __LINE__);
  if (int e =
          changeOne(rid, n, attrs, indexes, fixedObjLen, k, assigned, values, nullptr, t, stats))
    return called(e, __LINE__);
  return 0;
}
