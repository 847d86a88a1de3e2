// VirtualOperator: a plan node as the session's scheduler drives it. The
// scheduler hands a node the operators earlier nodes produced, lets it read
// its own fields from the plan text and then expand itself into operators
// (or do catalog work and produce none). The plan nodes derive from it; the
// operators they build belong to the scheduler from then on.
#pragma once

#include <istream>

#include "alist.h"
#include "plan_token.h"

class RealOperator;

class VirtualOperator {
 public:
  virtual ~VirtualOperator() = default;
  virtual void reset() = 0;
  // Reads the node's own fields from plan and takes its inputCount input
  // operators. 0 or an internal error number.
  virtual int initialize(std::istream& plan, int inputCount, RealOperator** inputs) = 0;
  // Builds the node's operators: top, the operator that stands for the node
  // in the tree (null when it builds none), prev, the operator to remember
  // as the previous one (or null); the names of temporary relations to
  // remove after the plan are added to tmpNames, which owns them. 0 or an
  // internal error number.
  virtual int replaceOperator(RealOperator*& top, RealOperator*& prev,
                              Alist_t<char_array_t>& tmpNames) = 0;
  // How many operators the node takes as its inputs.
  virtual int numInputs() = 0;
};
