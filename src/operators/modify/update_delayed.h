// The updates that may move tuples to another partition (they assign the
// partitioning attribute): DelayedUpdate, every tuple its predicate holds
// for on each disk, and DelayedUpdateRid, the one tuple an object id names.
// Neither rewrites a tuple where it lies: each qualifying tuple's new form
// goes to the output, a temporary relation with the relation's
// partitioning that the plan brings into the relation afterwards, and the
// old tuple is deleted with its index entries (its large values' records
// stay: the new form names them).
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   DelayedUpdate                       DelayedUpdateRid
//   database name     string            database name     string
//   relation name     string            relation name     string
//   tuple processor   TupleProcessor    fixed length      int
//   fixed length      int               attribute block   (base_update.h)
//   attribute block   (base_update.h)   value flag, then the processor or
//   output name       string            the explicit values (update_in_place.h)
//                                       output name       string
//                                       object id         block of 20 bytes
//
// then the common part (real_operator.h), whose output description both
// read: the output must be a stored file (45 otherwise). Statistics: minus
// the tuples moved and minus the sum of their old lengths (by object id:
// 1 and minus the old length).
#pragma once

#include "modify/base_update.h"
#include "tv_oid.h"

class FileInputStream;
class OutputStream;
class TupleProcessor;

class DelayedUpdate : public BaseUpdate {
 public:
  // relation is the one changed, output the temporary relation the new
  // tuples go to (the operator's name, whose partitioning places it).
  int initialize(const PredTreeNode& pred, const ProjList& assignments,
                 const char_array_t& relation, const char_array_t& output);

  int numOfInputs() const override { return 0; }
  // Split OUT_OF_FILE, to a stored output.
  int determineOutputSplit() override;
  bool requiresOutputToDisk() const override { return true; }
  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::DELAYED_UPDATE; }

  // Every tuple of scan for which the processor's predicate is true: its
  // new form to out, the old one deleted. The scan moves on before a tuple
  // is deleted and never meets a new form. Closes the scan on success.
  static int delayedUpdate(FileInputStream& scan, OutputStream& out, int n, const AttrRec* attrs,
                           const stid_t* indexes, int fixedObjLen, TupleProcessor& processor,
                           Statistics& stats);
};

class DelayedUpdateRid : public BaseUpdate {
 public:
  int initialize(const TV_Oid& id, const ProjList& assignments, const char_array_t& relation,
                 const char_array_t& output);

  // One instance on the object id's node and disk (placeOnObjectDisk):
  // 79, 83, or 21 for a disk without a part of the relation.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  int determineOutputSplit() override;
  bool requiresOutputToDisk() const override { return true; }
  int pack(Valise& v) override;
  // Moves the record only when the object id names this node, this disk's
  // volume and the relation's store (21 otherwise, nothing read).
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::DELAYED_UPDATERID; }

  // The tuple at rid with the values the processor computes, moved to out.
  static int delayedUpdate(const rid_t& rid, OutputStream& out, int n, const AttrRec* attrs,
                           const stid_t* indexes, int fixedObjLen, TupleProcessor& processor,
                           Statistics& stats);
  // The same with values[i] for attribute assigned[i] (k, ascending), the
  // other attributes copied from the old tuple.
  static int delayedUpdate(const rid_t& rid, OutputStream& out, int n, const AttrRec* attrs,
                           const stid_t* indexes, int fixedObjLen, int k, const int* assigned,
                           baseAdt** values, Statistics& stats);

  TV_Oid oid;  // null until initialize
};
