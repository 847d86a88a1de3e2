// DelayedUpdate and DelayedUpdateRid: set-up and messages on the
// coordinator, and on each disk the tuples moved out: each new form written
// to the temporary output, each old tuple deleted with its index entries.
#include "modify/update_delayed.h"

#include <memory>
#include <vector>

#include "adt_error.h"
#include "adt_info.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "local/local_ops.h"
#include "modify/update_messages.h"
#include "out_stream.h"
#include "save_error.h"
#include "tuple_processor.h"
#include "valise.h"

// ---------------------------------------------------------------- DelayedUpdate

int DelayedUpdate::initialize(const PredTreeNode& pred, const ProjList& assignments,
                              const char_array_t& relation, const char_array_t& output) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  targetRelation = relation;
  outputName = output;
  if (int e = predicate.copy(pred)) return called(e, __LINE__);
  setProjection(assignments);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int DelayedUpdate::determineOutputSplit() {
  naturalSplit.code = tarv_op_t::OUT_OF_FILE;
  return 0;
}

// Writes the relation's items first and the output name last. start unpacks in the same order, so
// a change on one side needs the same change on the other.
int DelayedUpdate::pack(Valise& v) {
  if (int e = update_msg::packScanHead(*this, v, targetRelation, predicate, false))
    return called(e, __LINE__);
  v.packAString(outputName);
  return 0;
}

// Unpacks the whole message and opens the output before it locks or scans the relation, so an
// output that openStoredOutput refuses ends the run with no tuple read or deleted.
int DelayedUpdate::start(Valise& v) {
  update_msg::Head head;
  TupleProcessor proc;
  if (int e = update_msg::unpackScanHead(v, head, proc)) return called(e, __LINE__);
  // References into head, not copies: head has to outlive the scan below, which gets the block's
  // arrays as raw pointers.
  const AttrBlock& block = head.block;
  const char_array_t& db = head.db;
  const int32_t fixed = head.fixed;
  char_array_t output;
  StoreName outFull;
  if (int e = unpackName(v, output)) return called(e, __LINE__);
  if (int e = storeName(db, output, outFull)) return called(e, __LINE__);
  std::unique_ptr<OutputStream> out;
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  bool temporary = false;
  if (int e = update_msg::openStoredOutput(*this, v, outFull.text, out, type, temporary))
    return called(e, __LINE__);
  // The relation's file and its indexes are locked before the scan opens, because the same pass
  // that reads the tuples also deletes them and their index entries.
  if (int e = lockForChange(head.store, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  FileInputStream scan;
  if (int e = scan.open(head.store)) return called(e, __LINE__);
  Statistics moved;
  if (int e = delayedUpdate(scan, *out, block.count(), block.attrs.data(), block.indexes.data(),
                            fixed, proc, moved)) {
    // The helper leaves the scan open when it fails, so it is closed here; on success it has
    // already been closed.
    scan.close();
    return called(e, __LINE__);
  }
  if (int e = finishOutput(*out, type, temporary)) return called(e, __LINE__);
  // Set only once the output has been finished, so a run that fails earlier reports no moved
  // tuples from here.
  outputStats = moved;
  return 0;
}

// The first tuple is read before the loop. Each turn then computes the new form, steps the scan
// forward, moves the old tuple if it qualifies, and loads the next one into old.
int DelayedUpdate::delayedUpdate(FileInputStream& scan, OutputStream& out, int n,
                                 const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
                                 TupleProcessor& processor, Statistics& stats) {
  int32_t count = 0;
  int64_t bytes = 0;
  Tuple old;
  bool eof = false;
  if (int e = scan.getNextTuple(old, eof)) return called(e, __LINE__);
  while (!eof) {
    // Taken while the scan still stands on old; after pinNextTuple the scan has gone on to the
    // following tuple, and moveOut needs the place of this one.
    const rid_t rid = scan.getRid();
    Tuple fresh;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = processor.update(n, attrs, fixedObjLen, fresh, old, holds))
      return called(e, __LINE__);
    // The scan moves on before the tuple goes, so the deletion never
    // disturbs its place; old keeps the bytes it read.
    if (int e = scan.pinNextTuple(eof)) return called(e, __LINE__);
    // The predicate's result is an SQL truth value, so a comparison with a null, which is not
    // true, leaves the tuple where it is, just as false does.
    if (holds == PredTreeNode::SQLtrue) {
      if (int e = update_msg::moveOut(out, fresh, n, attrs, indexes, old, rid))
        return called(e, __LINE__);
      // The next tuple was pinned before moveOut changed the file, so the pin is renewed before
      // getTuple reads through it. At the end of the scan there is no next tuple to pin.
      if (!eof)
        if (int e = scan.repin()) return called(e, __LINE__);
      ++count;
      // Counts the old form's length, not the new one's, and has to come before getTuple
      // overwrites old.
      bytes += old.length();
    }
    // The loop ends here after the last tuple; the while condition itself stops only a scan that
    // was empty from the start.
    if (eof) break;
    if (int e = scan.getTuple(old)) return called(e, __LINE__);
  }
  scan.close();
  // Two moved tuples of 60 and 40 bytes give -2 and -100.
  stats = Statistics{-count, static_cast<int32_t>(-bytes)};
  return 0;
}

// ---------------------------------------------------------------- DelayedUpdateRid

int DelayedUpdateRid::initialize(const TV_Oid& id, const ProjList& assignments,
                                 const char_array_t& relation, const char_array_t& output) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  targetRelation = relation;
  outputName = output;
  oid = id;
  setProjection(assignments);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int DelayedUpdateRid::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = placeOnObjectDisk(oid, p)) return called(e, __LINE__);
  return 0;
}

int DelayedUpdateRid::determineOutputSplit() {
  naturalSplit.code = tarv_op_t::OUT_OF_FILE;
  return 0;
}

int DelayedUpdateRid::pack(Valise& v) {
  if (int e = update_msg::packRidHead(*this, v, targetRelation, false)) return called(e, __LINE__);
  v.packAString(outputName);
  v.packATVOid(oid);
  return 0;
}

// The object id is checked against this node and store before anything is locked or the output
// opened, so a wrong id fails with neither done.
int DelayedUpdateRid::start(Valise& v) {
  update_msg::Head head;
  update_msg::Values given;
  if (int e = update_msg::unpackRidHead(v, head, given)) return called(e, __LINE__);
  const AttrBlock& block = head.block;
  const char_array_t& db = head.db;
  const int32_t fixed = head.fixed;
  char_array_t output;
  StoreName outFull;
  if (int e = unpackName(v, output)) return called(e, __LINE__);
  if (int e = storeName(db, output, outFull)) return called(e, __LINE__);
  v.unpackATVOid(oid);
  // unpackATVOid returns no code, so a short or malformed message shows up only in the valise's
  // own error state.
  if (v.error() != 0) return called(v.error(), __LINE__);
  rid_t rid;
  if (int e = update_msg::localRecord(oid, head.store, head.full.text, rid))
    return called(e, __LINE__);
  if (int e = lockForChange(head.store, block.count(), block.indexes.data()))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out;
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  bool temporary = false;
  if (int e = update_msg::openStoredOutput(*this, v, outFull.text, out, type, temporary))
    return called(e, __LINE__);
  Statistics moved;
  const int n = block.count();
  // Explicit values go to the overload that merges them with the old tuple and tests no predicate;
  // otherwise the processor computes the new form and may decline it.
  const int e = given.explicitValues
                    ? delayedUpdate(rid, *out, n, block.attrs.data(), block.indexes.data(), fixed,
                                    static_cast<int>(given.values.size()), given.positions.data(),
                                    given.values.data(), moved)
                    : delayedUpdate(rid, *out, n, block.attrs.data(), block.indexes.data(), fixed,
                                    given.processor, moved);
  if (e != 0) return called(e, __LINE__);
  if (int f = finishOutput(*out, type, temporary)) return called(f, __LINE__);
  outputStats = moved;
  return 0;
}

int DelayedUpdateRid::delayedUpdate(const rid_t& rid, OutputStream& out, int n,
                                    const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
                                    TupleProcessor& processor, Statistics& stats) {
  Tuple old;
  if (int e = update_msg::readTuple(rid, old)) return called(e, __LINE__);
  Tuple fresh;
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  if (int e = processor.update(n, attrs, fixedObjLen, fresh, old, holds))
    return called(e, __LINE__);
  // Not an error: start still finishes the output, which simply receives no tuple from this run.
  if (holds != PredTreeNode::SQLtrue) {
    stats = Statistics{0, 0};
    return 0;
  }
  if (int e = update_msg::moveOut(out, fresh, n, attrs, indexes, old, rid))
    return called(e, __LINE__);
  stats = Statistics{1, -static_cast<int32_t>(old.length())};
  return 0;
}

int DelayedUpdateRid::delayedUpdate(const rid_t& rid, OutputStream& out, int n,
                                    const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
                                    int k, const int* assigned, baseAdt** values,
                                    Statistics& stats) {
  Tuple old;
  if (int e = update_msg::readTuple(rid, old)) return called(e, __LINE__);
  // Every attribute in its order: the given value, or the old one.
  std::vector<std::unique_ptr<baseAdt>> kept(static_cast<size_t>(n));
  // all borrows every pointer, while kept owns just the values copied from the old tuple; the
  // given values stay the caller's to free.
  std::vector<baseAdt*> all(static_cast<size_t>(n), nullptr);
  // One pass merges the two sources, which is why assigned must ascend. With n = 5 and assigned =
  // {0, 3}, attributes 0 and 3 take values[0] and values[1], and 1, 2 and 4 come from old. With
  // {3, 1}, j would wait at 3 while i passes 1, and values[1] would never be used.
  for (int i = 0, j = 0; i < n; ++i) {
    if (j < k && assigned[j] == i) {
      all[static_cast<size_t>(i)] = values[j++];
      continue;
    }
    baseAdt* v = nullptr;
    const int got = tarvAdtInfo.getInstance(attrs[i].type, v);
    // Ownership is taken before the result is tested, so an instance handed back along with an
    // error is still freed.
    kept[static_cast<size_t>(i)].reset(v);
    if (got != 0) {
      ADTError(got) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
      return got;
    }
    if (int e = extractAttr(&attrs[i], old, v)) return called(e, __LINE__);
    all[static_cast<size_t>(i)] = v;
  }
  Tuple fresh;
  // Each slot of all has been set by now, and kept must stay alive until this call has built the
  // tuple from them.
  if (int e = fresh.buildTupleData(n, attrs, all.data(), static_cast<uint32_t>(fixedObjLen), true))
    return called(e, __LINE__);
  if (int e = update_msg::moveOut(out, fresh, n, attrs, indexes, old, rid))
    return called(e, __LINE__);
  stats = Statistics{1, -static_cast<int32_t>(old.length())};
  return 0;
}
