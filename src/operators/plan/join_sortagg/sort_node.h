// The sort node: "SORT out TEMPORARY yes|no file n (attr second ASCENDING
// yes|no)^n ELIMINATE_DUPLICATES yes|no IN_PLACE_FLAG yes|no projection
// OPTIONAL PARTITIONING part OPTIONAL ESTIMATES est", one TarvSort over
// the input's relation. In place it writes under out itself and touches no
// catalog row; otherwise the sort's tuples go to a new temporary relation T
// made like the input, and a temporary out (attributes of the projection
// over T) is recorded as sorted on T's tuples, while a permanent out is
// filled from T by a Select of the projection and T goes after the plan.
#pragma once

#include <memory>
#include <vector>

#include "proj_list.h"
#include "schedule/virtual_operator.h"

class VirtualSort : public VirtualOperator {
 public:
  VirtualSort();
  ~VirtualSort() override;
  void reset() override;
  // n at most TarvSort::kMaxSortAttrs; an attribute name holding a blank is
  // refused (23): the catalog's ordering row joins the names with blanks.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  uint32_t numKeys = 0;
  std::vector<char_array_t> sortAttrNames;  // numKeys
  std::vector<char_array_t> secondNames;    // numKeys, read and kept
  std::unique_ptr<bool[]> ascending;        // numKeys
  bool eliminateDuplicates = false;
  bool inPlace = false;
  ProjList projection;
};
