// IdxDelete, the delete through an index: each instance scans the index on
// one attribute of its part of a relation over the range a comparison on
// that attribute gives (a B+-tree range, or the R-tree entries whose boxes
// overlap a spatial value's), notes the tuples its predicate holds for in
// a temporary file, and once the scan is done deletes them, each with its
// entries in every index of the relation and its large values' records.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name      string
//   index name         string   the attribute's index
//   tuple processor    TupleProcessor form (tuple_processor.h)
//   fixed tuple length int      the relation's; not used
//   attribute block    (base_update.h)
//   index range        spatial flag, attribute type and bounds, as the
//                      index scan ships them (access/idx_select.h)
//
// then the common part (real_operator.h), which start does not read. Names
// are at most 79 characters. Its statistics: minus the tuples deleted, and
// the sum of their lengths.
#pragma once

#include "modify/base_update.h"

class IndexedFileStream;
class TupleProcessor;

class IdxDelete : public BaseUpdate {
 public:
  // The relation, the indexed attribute and copies of the comparison on it
  // (indexPred) and of the delete's other conditions (residualPred, the
  // empty predicate for none).
  int initialize(const char_array_t& relation, const char_array_t& attribute,
                 const PredTreeNode& indexPred, const PredTreeNode& residualPred);

  int numOfInputs() const override { return 0; }
  // The message above from the session's catalog: 13 without one, 32
  // (tarvATTR_NOT_INDEXED) for an attribute without an index, 37 for two
  // bounds on a spatial one; nothing written then. The processor evaluates
  // the residual predicate, and the index predicate too where the index
  // only approximates it (an R-tree's boxes, a STRING key's first 40
  // bytes), so that only tuples the whole condition holds for are deleted.
  int pack(Valise& v) override;
  // Finds the index and every index of the block on this disk (21 when one
  // is not there, nothing deleted), opens the scan and runs execute.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::IDXDELETE; }

  // Every tuple the scan finds and the processor's predicate holds for
  // (false and unknown keep it) deleted; stats gets the counts. The record
  // ids are collected in a temporary file of the scan's volume during the
  // scan, and the deletions made after it, all or none. The scan is closed
  // on success.
  static int execute(IndexedFileStream& scan, int n, const AttrRec* attrs, const stid_t* indexes,
                     TupleProcessor& processor, Statistics& stats);

  char_array_t relationName;
  char_array_t indexAttr;
  PredTreeNode indexPred;
  PredTreeNode residualPred;
};
