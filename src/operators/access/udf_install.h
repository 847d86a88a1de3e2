// The installation of a user-defined function on every physical node:
// StoreUDF (code 147) reads the function's tuple from its one input and
// writes the contents of its first array-based value to the function's file
// on its node; RemoveUDF (code 148) carries the function's name to every
// physical node and changes nothing there.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   StoreUDF                         RemoveUDF
//   database name    string          function name  string
//   input name       string
//   function name    string
//   tuple processor  TupleProcessor
//
// then the common part (real_operator.h). Neither reports statistics.
//
// A function's name is 1 to 79 of [A-Za-z0-9_]; its file is
// "functions/<name>" beneath the server's data-files root, never a path the
// name could steer.
#pragma once

#include <string>

#include "framework/real_operator.h"

class TupleProcessor;
class baseAdt;

// The folder of the function files beneath the data-files root.
inline constexpr const char* kFunctionFolder = "functions";

// True for a name of 1 to 79 characters of [A-Za-z0-9_].
bool validFunctionName(const char* name);
// "functions/<name>" for a valid name.
std::string functionFile(const char* name);

class StoreUDF : public RealOperator {
 public:
  // input (owned) as the one input, name as the function. 0; 71 for a name
  // that is not a function's; a failure of init, with a trace.
  int initialize(const RealOperator* input, const char_array_t& name);

  int collectStats(Valise&, bool) override { return 0; }
  // One instance on every physical node.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  // Every instance must see the function's tuple: the input is replicated
  // to all of them.
  bool inputRequiresSplit(int input, SplitPolicy& p) const override;
  // Every attribute of input 0's relation, no predicate; the projection's
  // memory need into projMemNeed. 0 or the first failure, with a trace.
  int createTpProc(TupleProcessor& proc);
  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::STORE_UDF; }

  // Reads the input's first tuple and writes the first array-based value
  // of its projection to the function's file; the rest of the input is read
  // and dropped. An empty input writes nothing. 0 or the first failure.
  int execute(InputStream& in, TupleProcessor& proc);
  // The first of the n values whose type is array based, dumped to the
  // function's file (its folder made when missing); written tells whether
  // one was. 0 or the failure, with a trace.
  static int dumpFirstArray(baseAdt* const* values, int n, const char* function, bool& written);

  char_array_t function;
};

class RemoveUDF : public RealOperator {
 public:
  // The input is ignored. 0, or 71 for a name that is not a function's.
  int initialize(const RealOperator* input, const char_array_t& name);

  int collectStats(Valise&, bool) override { return 0; }
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // Reads the name (45 when it is not a function's); nothing else.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVE_UDF; }

  char_array_t function;
};
