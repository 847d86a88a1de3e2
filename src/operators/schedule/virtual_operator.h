// VirtualOperator: a plan node as the session's scheduler drives it. The
// scheduler hands a node the operators earlier nodes produced, lets it read
// its own fields from the plan text and then expand itself into operators
// (or do catalog work and produce none). The plan nodes (plan/, library
// plannodes) derive from it and define the shared body readers declared
// here; the operators they build belong to the scheduler from then on.
#pragma once

#include <cstdint>
#include <istream>

#include "alist.h"
#include "extent_rec.h"
#include "plan_token.h"
#include "schedule/optimizer_estimates.h"

class ProjList;
class RealOperator;

class VirtualOperator {
 public:
  VirtualOperator() = default;
  // Frees the input array, never the input operators (the scheduler's).
  virtual ~VirtualOperator() { delete[] inputOps; }
  VirtualOperator(const VirtualOperator&) = delete;
  VirtualOperator& operator=(const VirtualOperator&) = delete;

  // Leaves the node without inputs; nodes with fields of their own empty
  // them too.
  virtual void reset() { resetOwn(); }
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

  const char_array_t& outRel() const { return outRelName; }
  bool outRelTempFlag() const { return outRelTemp; }
  // i in 0 .. numInputs() - 1, after initializeInputs.
  RealOperator* input(int i) const { return inputOps[i]; }

  // ---- the shared body readers and relation makers (plan/). Each answers
  // 0 or an internal error number, recorded where it is raised.

  // count must be numInputs() (23 otherwise, nothing kept); the pointers
  // are copied.
  int initializeInputs(int count, RealOperator** inputs);
  // The word name (unless null), then YES or NO into value; 23 for another
  // word, value unchanged.
  int read_flag(std::istream& plan, bool& value, const char* name);
  // The words OPTIONAL and name; 23 for others.
  int read_optional(std::istream& plan, const char* name);
  // A file name read and dropped (the relation is the input's own).
  int read_vestigial_left_filename(std::istream& plan) const;
  int read_vestigial_right_filename(std::istream& plan) const;

  // The relation name with one attribute per element of projection, typed
  // as the element over relation1 and relation2 (either may be empty).
  static int createExtent(const char_array_t& name, bool temporary, const ProjList& projection,
                          const char_array_t& relation1, const char_array_t& relation2);
  // createExtent unless name exists; then its attributes' type codes must
  // be the projection's, position by position, and their counts equal (20
  // otherwise). created tells whether the relation was made.
  static int createExtentIfNecessary(const char_array_t& name, bool temporary,
                                     const ProjList& projection, const char_array_t& relation1,
                                     const char_array_t& relation2, bool& created);
  // The partition, of partitions (at least 1, else 71), of a tuple to
  // insert whose values hold the literal of its partitioning attribute: 0
  // for a null value, else the value's hash key through genericHashFunc
  // modulo partitions. 19 when values lack the attribute; the type's error
  // when the value gives no hash key.
  static int findDiskForInsert(const char* attribute, const ProjList& values, int partitions,
                               unsigned& partition);
  // The round-robin counter of inserts, shared by every relation and
  // session of the process: its value, then one more (wrapping at 2^32).
  static uint32_t takeRandomNum() { return randomNum++; }
  // For tests: the counter back to 0.
  static void resetRandomNum() { randomNum = 0; }

 protected:
  // Threads are cooperative and nothing blocks between the read and the
  // increment, so no lock guards it.
  static inline uint32_t randomNum = 0;

  void resetOwn() {
    delete[] inputOps;
    inputOps = nullptr;
  }

  RealOperator** inputOps = nullptr;  // numInputs() entries after initializeInputs
  char_array_t outRelName;
  bool outRelTemp = false;
  PartRec partitioning{PartRec::null};
  OptimizerEstimates estimates;
};
