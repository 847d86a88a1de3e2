// IdxSelect, the index scan: each instance reads the tuples of its part of
// a stored relation through the index on one attribute, restricted to the
// key range a comparison on that attribute allows (a B+-tree range, or for
// a spatial attribute the R-tree entries whose boxes overlap the value's),
// keeps those its residual predicate holds for and writes their projection.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian; a
// value in the typed-value form of Valise::packAnAdt):
//
//   database name    string
//   index name       string   the attribute's index
//   output name      string
//   tuple processor  TupleProcessor form (tuple_processor.h)
//   spatial          bool slot  1: an R-tree scan, 0: a B+-tree scan
//   attribute type   int, then its parameter text (string, null for none)
//   bounds, spatial: operator int, value
//   bounds, other:   two bounds (bool slot), first operator int, second
//                    operator int (two bounds only), first value, second
//                    value (two bounds only)
//
// then the common part (real_operator.h), whose input is the stored
// relation (45 for any other file type).
#pragma once

#include "access/select.h"

class IndexedFileStream;

class IdxSelect : public Select {
 public:
  // input as the one input (owned), name and temporary for the output,
  // copies of both predicates, the projection and the estimates, and the
  // indexed attribute's name; the memory needs of the residual predicate
  // and the projection. 0 or the first failure, with a trace.
  int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                 const PredTreeNode& indexPred, const PredTreeNode& residualPred,
                 const ProjList& projection, const char_array_t& indexAttr,
                 const OptimizerEstimates& estimates);

  // Exactly its input's placement: the disks that hold the relation's parts.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  bool requiresInputOnDisk(int) const override { return true; }
  // The message above, with the attribute's index and the bounds from the
  // session's catalog and indexPred: 32 (tarvATTR_NOT_INDEXED) for an
  // attribute without an index, 37 for a spatial attribute whose index
  // predicate gives two bounds, 13 without a catalog. The tuple processor
  // evaluates the residual predicate; for a spatial attribute, and for a
  // key that keeps only a prefix of the value (a STRING), the index
  // predicate too, so that candidates the index only approximates are
  // checked whole.
  int pack(Valise& v) override;
  // Opens the index scan on this disk (21 when the index is not there),
  // runs the selection over it and records the output's counts; a stored
  // output that is not temporary is made regular once closed.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::IDXSELECT; }

  // The bound a B+-tree scan over keys of type takes for op: op itself for
  // whole keys; for keys of a prefix a strict bound made inclusive, since a
  // value beyond the bound may share its key.
  static AdtInfo::Operators keyBound(const AdtInfo::AttrType& type, int32_t op);

  PredTreeNode residualPred;
  PredTreeNode indexPred;
  char_array_t indexAttr;
};

// Whether an index over attributes of type only approximates a comparison
// on them (an R-tree's overlapping boxes, a STRING key's first 40 bytes):
// every candidate it finds is then checked against the comparison whole.
bool indexApproximates(const AdtInfo::AttrType& type);
// The index range of the comparison indexPred on the indexed attribute attr,
// as the index scans ship it: the spatial flag, the attribute type and the
// bounds (the layout above). 37 (nothing written) for two bounds on a
// spatial attribute.
int packIndexRange(Valise& v, const AttrRec& attr, PredTreeNode& indexPred);
// The same read on a data server and scan opened with it over index; a
// strict bound on a key of a prefix is scanned inclusive. 0 or the failure
// (45 for a bound without a value).
int openIndexRange(Valise& v, const stid_t& index, IndexedFileStream& scan);
