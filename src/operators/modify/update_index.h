// IdxUpdate, the update driven by an index: on each disk of the relation
// it scans the index of one attribute over the range a comparison on it
// gives, reads each tuple an entry names and, when the whole predicate (the
// comparison and the residual conditions) holds, gives it the assignments'
// values. In place when neither delay flag is set; delayed otherwise (the
// assignments change the indexed attribute, or may move tuples to another
// partition): the scan only reads, writing each new form to the output and
// noting the record, and the old tuples are deleted after it, so the
// scanned index never changes under its scan and no tuple is met twice.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name      string
//   index name         string   the indexed attribute's index
//   output name        string   the relation in place, else the temporary one
//   tuple processor    TupleProcessor, over the whole predicate
//   fixed length       int
//   attribute block    (base_update.h)
//   index scan         spatial flag, attribute type, bounds (idx_select.h)
//   first delay flag   bool slot   the assignments change the attribute
//   second delay flag  bool slot   tuples may move to another partition
//
// then the common part (real_operator.h), whose output description is read
// when delayed (a stored file only: 45 otherwise). Statistics: in place the
// tuples updated and their growth, delayed minus the tuples moved and
// minus their old lengths.
#pragma once

#include "modify/base_update.h"

class IndexedFileStream;
class OutputStream;
class TupleProcessor;

class IdxUpdate : public BaseUpdate {
 public:
  // attribute's index drives the update of relation; output is relation
  // itself in place, the temporary relation when either flag is set.
  int initialize(const char_array_t& attribute, const PredTreeNode& indexPred,
                 const PredTreeNode& residual, const ProjList& assignments, bool firstDelay,
                 bool secondDelay, const char_array_t& relation, const char_array_t& output);

  int numOfInputs() const override { return 0; }
  // OUT_OF_FILE to a stored output when delayed; the split is left as it
  // is otherwise.
  int determineOutputSplit() override;
  bool requiresOutputToDisk() const override { return delayed(); }
  // The message above from the session's catalog: 32 (tarvATTR_NOT_INDEXED)
  // for an attribute without an index, 37 for two bounds on a spatial one,
  // 13 without a catalog.
  int pack(Valise& v) override;
  // An in-place message whose assignments change the scanned index's
  // attribute is refused (45): the scan would meet moved entries again.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::IDXUPDATE; }

  // In place: each tuple the scan names that the processor's predicate
  // holds for, changed through updateTuple; those that cannot grow on
  // their page made again after the scan.
  static int indexUpdate(IndexedFileStream& scan, int n, const AttrRec* attrs,
                         const stid_t* indexes, int fixedObjLen, TupleProcessor& processor,
                         Statistics& stats);
  // Delayed: the new forms to out and the records noted in a temporary
  // file of the relation's volume during the scan; the old tuples deleted
  // after it.
  static int delayedIdxUpdate(IndexedFileStream& scan, OutputStream& out, int n,
                              const AttrRec* attrs, const stid_t* indexes, int fixedObjLen,
                              TupleProcessor& processor, Statistics& stats);

  bool delayed() const { return firstDelay || secondDelay; }

  PredTreeNode indexPred;
  PredTreeNode residualPred;
  char_array_t indexAttr;
  bool firstDelay = false;
  bool secondDelay = false;
};
