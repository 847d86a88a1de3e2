// The plan nodes that change a stored relation's tuples: SEQ_UPDATE (an
// Update, or an UpdateRid for one object id) and IDX_UPDATE (an IdxUpdate
// through an index on one attribute). When a changed tuple may have to move
// (its partitioning attribute, or the scanned index's attribute, is set) the
// new tuples go to a temporary relation on the target's disks, under a
// FinalResult that names the target.
#pragma once

#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

// "SEQ_UPDATE target assignments predicate" (one input, not used).
class VirtualUpdate : public VirtualOperator {
 public:
  VirtualUpdate();
  ~VirtualUpdate() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // On success the input's tree is deleted: the update reads the target
  // itself. On a failure the input stays the scheduler's, which deletes it.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t target;
  ProjList assignments;
  PredTreeNode predicate;
};

// "IDX_UPDATE target attribute assignments indexPredicate residual" (one
// input, not used).
class VirtualIndexUpdate : public VirtualOperator {
 public:
  VirtualIndexUpdate();
  ~VirtualIndexUpdate() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // As VirtualUpdate's.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t target;
  char_array_t indexAttr;
  ProjList assignments;
  PredTreeNode indexPred;
  PredTreeNode residualPred;
};

namespace plan_build {

// Deletes the operator tree under op (an input a node does not use).
void deleteTree(RealOperator* op);

// Whether list assigns attribute (exact name): a lookup that finds none is
// no failure, and the record it left is cleared with the thread's others.
int assigns(const ProjList& list, const char* attribute, bool& sets);

}  // namespace plan_build
