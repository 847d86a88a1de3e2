// The operators that delete stored tuples: Delete removes every tuple of a
// relation its predicate holds for, on each disk that holds a part of it;
// DeleteRid the one tuple an object id names, on the disk that holds it.
// Each deleted tuple goes with its index entries and its large values'
// records.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   Delete                            DeleteRid
//   database name    string           database name    string
//   relation name    string           relation name    string
//   tuple processor  TupleProcessor   attribute block  (base_update.h)
//   attribute block  (base_update.h)  object id        block of 20 bytes (tv_oid.h)
//
// then the common part (real_operator.h), which neither reads. Names are at
// most 79 characters. Their statistics: minus the tuples deleted, and the
// sum of their lengths.
#pragma once

#include "modify/base_update.h"
#include "tv_oid.h"

class FileInputStream;
class TupleProcessor;

class Delete : public BaseUpdate {
 public:
  // pred, copied, as the condition on the relation's tuples.
  int initialize(const PredTreeNode& pred, const char_array_t& relation);

  int numOfInputs() const override { return 0; }
  // The message above, the processor over the relation's record from the
  // session's catalog (13 without one).
  int pack(Valise& v) override;
  // Finds the relation's file and indexes on this disk (21 when one is not
  // there, nothing deleted) and runs execute.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVE; }

  // Every tuple of stream for which the processor's predicate is true
  // (false and unknown keep it) deleted; stats gets the counts. The scan
  // ends before the first deletion, so no tuple is met twice or missed, and
  // a failure part-way deletes none. Closes the stream on success.
  static int execute(FileInputStream& stream, int n, const AttrRec* attrs, const stid_t* indexes,
                     TupleProcessor& processor, Statistics& stats);
};

class DeleteRid : public BaseUpdate {
 public:
  int initialize(const TV_Oid& id, const char_array_t& relation);

  // One instance on the object id's node and disk (placeOnObjectDisk):
  // 79, 83, or 21 for a disk without a part of the relation.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // Deletes the record only when the object id names this node (below the
  // cluster's node count), this disk's volume and the relation's store (21
  // otherwise, nothing read).
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::DELETERID; }

  // The record rid deleted with its entries and large values; stats gets
  // -1 and its length. 3 or 33 when there is no such record, nothing done.
  static int execute(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                     Statistics& stats);

  TV_Oid oid;  // null until initialize
};
