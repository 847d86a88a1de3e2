// The index scan node: "INDEXSCAN out TEMPORARY yes|no file attribute
// projection indexPred residualPred OPTIONAL PARTITIONING part OPTIONAL
// ESTIMATES est", one IdxSelect over the input's relation through the
// index on attribute, into out, made when it does not exist.
#pragma once

#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

class VirtualIndexSelect : public VirtualOperator {
 public:
  VirtualIndexSelect();
  ~VirtualIndexSelect() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t indexAttr;
  ProjList projection;
  PredTreeNode indexPred;
  PredTreeNode residualPred;
};
