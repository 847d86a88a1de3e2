// The updates that change stored tuples where they lie: Update, every
// tuple of a relation its predicate holds for, on each disk that holds a
// part of it; UpdateRid, the one tuple an object id names, on its disk.
// Each qualifying tuple gets the values of the assignment list (one
// expression per assigned attribute, named after it) through
// BaseUpdate::updateTuple.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   Update                              UpdateRid
//   database name     string            database name     string
//   relation name     string            relation name     string
//   tuple processor   TupleProcessor    fixed length      int
//   fixed length      int               attribute block   (base_update.h)
//   attribute block   (base_update.h)   value flag        bool slot: 0 a processor
//                                                         follows, 1 explicit values
//                                       processor         TupleProcessor (flag 0), or
//                                       values            int k, then k pairs of the
//                                                         attribute's position (int,
//                                                         ascending) and its stored
//                                                         form (block) (flag 1)
//                                       object id         block of 20 bytes (tv_oid.h)
//
// then the common part (real_operator.h), which neither reads. Names are at
// most 79 characters. Statistics: the tuples updated, and the bytes by
// which they grew (negative when they shrank).
#pragma once

#include "modify/base_update.h"
#include "tv_oid.h"

class FileInputStream;
class TupleProcessor;

class Update : public BaseUpdate {
 public:
  // pred (the condition) and assignments copied; relation is the one
  // changed.
  int initialize(const PredTreeNode& pred, const ProjList& assignments,
                 const char_array_t& relation);

  int numOfInputs() const override { return 0; }
  // The message above, the processor over the relation's record from the
  // session's catalog (13 without one).
  int pack(Valise& v) override;
  // Finds the relation's file and indexes on this disk (21 when one is not
  // there, nothing changed) and runs update.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::UPDATE; }

  // Every tuple of scan for which the processor's predicate is true (false
  // and unknown keep it) gets the assignments' values, in place; the tuples
  // that cannot grow on their page are made again after the scan. stats
  // gets the count and the growth. Closes the scan on success.
  static int update(FileInputStream& scan, int n, const AttrRec* attrs, const stid_t* indexes,
                    int fixedObjLen, TupleProcessor& processor, Statistics& stats);
};

class UpdateRid : public BaseUpdate {
 public:
  int initialize(const TV_Oid& id, const ProjList& assignments, const char_array_t& relation);

  // One instance on the object id's node and disk (placeOnObjectDisk):
  // 79, 83, or 21 for a disk without a part of the relation.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // Changes the record only when the object id names this node (below the
  // cluster's node count), this disk's volume and the relation's store (21
  // otherwise, nothing read). Explicit values must name distinct
  // attributes of the block in ascending order (45 otherwise).
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::UPDATERID; }

  // The tuple at rid with the values the processor computes (its predicate
  // is not asked); stats gets 1 and the growth. 3 or 33 when there is no
  // such record, nothing changed.
  static int update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                    int fixedObjLen, TupleProcessor& processor, Statistics& stats);
  // The same with values[i] for attribute assigned[i] (k of them,
  // ascending).
  static int update(const rid_t& rid, int n, const AttrRec* attrs, const stid_t* indexes,
                    int fixedObjLen, int k, const int* assigned, baseAdt** values,
                    Statistics& stats);

  TV_Oid oid;  // null until initialize
};
