// The plan nodes of the scan and relation keywords: HEAPFILE and INDEX
// (the stored relations a plan reads), FILESCAN (a filter and projection
// into a relation made for it when needed), OUTPUTALGO (the plan's result)
// and FRAGDECLUSTER (read, and standing for nothing); and the factory of a
// keyword's node.
#pragma once

#include "plan_keywords.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

// A new, empty node for code; null for a keyword whose node this server
// does not build (and for OPTIONAL and END_OF_PLAN, which have none).
VirtualOperator* makePlanNode(plan_keywords::VOpCode code);

// "HEAPFILE name": a HeapFile placeholder.
class VirtualHeapFile : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};

// "INDEX relation attribute": an Index placeholder.
class VirtualIndex : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t attrName;
};

// "OUTPUTALGO relation TEMPORARY yes|no": the FinalResult of the plan.
class VirtualFinalResult : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }
};

// "FRAGDECLUSTER out TEMPORARY yes|no file name": no operator exists for
// it, so the node is refused (23) when expanded (a plan with it has no
// result to give) rather than dropping its input silently.
class VirtualFragDecluster : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  char_array_t otherName;
};

// "FILESCAN out TEMPORARY yes|no file projection predicate OPTIONAL
// PARTITIONING part OPTIONAL ESTIMATES est": a Select, or a SelectRid when
// the predicate looks up one object id, into out, made when it does not
// exist (placed on the input relation's nodes and disks, named for
// removal after the plan).
class VirtualSelect : public VirtualOperator {
 public:
  VirtualSelect();
  ~VirtualSelect() override;
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  ProjList projection;
  PredTreeNode predicate;
};
