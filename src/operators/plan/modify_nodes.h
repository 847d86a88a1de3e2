// The plan nodes that add or remove single tuples: INSERTVALUES (one Insert
// of literal values, placed on the partition the tuple belongs to),
// SEQ_DELETE (a Delete, or a DeleteRid for one object id) and IDX_DELETE
// (an IdxDelete through an index on one attribute).
#pragma once

#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

// "INSERTVALUES target values" (no input).
class VirtualInsert : public VirtualOperator {
 public:
  VirtualInsert();
  ~VirtualInsert() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // The partition: round robin the process's counter modulo the partition
  // count, else the hash of the partitioning attribute's value (0 for a
  // null). A relation of no partitions, or whose map holds no disk for the
  // partition chosen, is refused: the tuple would have nowhere to go.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t target;
  ProjList values;
};

// "SEQ_DELETE target predicate" (one input, not used).
class VirtualDelete : public VirtualOperator {
 public:
  VirtualDelete();
  ~VirtualDelete() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // On success the input's tree is deleted; on a failure it stays the
  // scheduler's, which deletes it.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t target;
  PredTreeNode predicate;
};

// "IDX_DELETE target attribute indexPredicate residual" (one input, not
// used).
class VirtualIndexDelete : public VirtualOperator {
 public:
  VirtualIndexDelete();
  ~VirtualIndexDelete() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // As VirtualDelete's.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t target;
  char_array_t indexAttr;
  PredTreeNode indexPred;
  PredTreeNode residualPred;
};
