// The operator factory of a data server: one row per operation code with the
// class that answers to the code, whether a data server builds that class
// from a message, and how to make one. registerOperators installs the
// factory in the workers (LocalThread::setFactory); a code whose row has no
// maker yet is a code without a class there (internal error 56).
#pragma once

#include <iosfwd>

#include "placement.h"

class RealOperator;

// A new, empty operator of one class.
using OperatorMaker = RealOperator* (*)();

struct OperatorClass {
  tarv_op_t::OpCode code;
  // The class that answers to the code, or null for none.
  const char* className;
  // A data server builds the class from a message; the plan placeholders
  // (HeapFile, Index, FinalResult) answer to codes that are never shipped.
  bool shipped;
  // Null while the class is not built.
  OperatorMaker make;
  // The class reads stored relations and changes no store but the ones its
  // outputs name, each told to LocalOps::noteStoreChange as it is made,
  // opened, renamed or removed.
  bool changesOnlyItsOutputs = false;
};

// The row of code; null for a code outside 100 to 149.
const OperatorClass* operatorClass(uint32_t code);

// Makes the operator the data server's factory builds for code: the maker
// a test installed for it, else the row's; null for a code without a class.
RealOperator* makeOperator(tarv_op_t::OpCode code);

// Installs makeOperator as the process's operator factory.
void registerOperators();

// Checks the table: every shipped class has a maker, and the operator it
// makes answers to its code (myOpCode). Writes one line naming the codes
// not built yet, and one per code whose maker makes another code's class,
// to log. The number of codes found wanting; 0 when none.
int verifyComplete(std::ostream& log);

// The test seam: for code, maker instead of the row's (null: the row's
// again). The one installed before is returned.
OperatorMaker setOperatorMaker(tarv_op_t::OpCode code, OperatorMaker maker);
