// Select, the filtering scan: each instance reads its one input (the part of
// a stored relation on its own disk, or the network stream of a producer),
// keeps the tuples its predicate holds for and writes what its projection
// builds of each to its output. SelectRid reads the one record an object id
// names, on the disk that holds it, and writes its projection.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   Select                          SelectRid
//   database name   string          database name   string
//   input name      string          input name      string
//   output name     string          output name     string
//   tuple processor TupleProcessor  temporary flag  bool slot
//                                   object id       block of 20 bytes (tv_oid.h)
//                                   tuple processor TupleProcessor
//
// then the common part (real_operator.h). Names are at most 79 characters;
// a data server forms the full names "<database>.<name>" of its disk.
#pragma once

#include "framework/real_operator.h"
#include "tv_oid.h"

class TupleProcessor;

class Select : public RealOperator {
 public:
  // input as the one input (owned), name and temporary for the output, and
  // copies of predicate, projection and estimates; the memory needs of the
  // predicate and the projection. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                 const PredTreeNode& pred, const ProjList& proj, const OptimizerEstimates& est);

  int numOfInputs() const override { return 1; }
  // The predicate's and the projection's pages and two for the streams
  // (minimum and maximum), within 32 bits.
  unsigned findMinMem() const override;
  unsigned findMaxMem() const override;
  // Both grants MAX when the offer covers findMaxMem(), else both MIN; the
  // pages they take and two come off the offer.
  void useMem(unsigned& offer) override;

  // The message above, with the tuple processor built over the input
  // relation's record from the session's catalog (13 without one).
  int pack(Valise& v) override;
  // Rebuilds the operator, opens its streams, runs execute and records
  // the output's counts; a stored output that is not temporary is made
  // regular once closed. 0 or the first failure, with a trace.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SELECT; }

  // Every tuple of in for which the processor's predicate holds, projected,
  // to out. When the projection refers to the object id, each input
  // tuple's id is node, disk and the volume, store, page and slot of its
  // record. The output is left open. 0 or the first failure, with a trace.
  static int execute(InputStream& in, OutputStream& out, TupleProcessor& proc, uint16_t node,
                     uint16_t disk);
};

class SelectRid : public RealOperator {
 public:
  SelectRid() = default;

  // As Select::initialize, with the object id the predicate looks up.
  int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                 const TV_Oid& id, const PredTreeNode& pred, const ProjList& proj,
                 const OptimizerEstimates& est);

  // One instance on the object id's node and disk: 79 for a node the
  // cluster lacks, 83 for a disk the node lacks, 21 for a disk on which the
  // stored input relation has no part.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  // The one record is read on the disk that holds it.
  bool readsInputInPlace(int i) const override { return i == 0; }
  int pack(Valise& v) override;
  // Rebuilds the operator and reads the one record: only a record of the
  // input relation's store on this disk of a node of the cluster (21
  // otherwise, nothing read); the grants are not read.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SELECTRID; }

  // The record rid, its object id set from node, disk and rid, projected to
  // out (the predicate is taken as holding). 3 or 33 when the record cannot
  // be read, nothing written.
  static int execute(const rid_t& rid, OutputStream& out, TupleProcessor& proc, uint16_t node,
                     uint16_t disk);

  TV_Oid oid;  // null with zero fillers until initialize
};
