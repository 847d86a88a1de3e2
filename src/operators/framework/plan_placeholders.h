// The plan placeholders: HeapFile (a stored relation), Index (an index of a
// relation) and FinalResult (the relation a query or an update writes its
// result into) stand for the stored ends of an operator tree on the
// coordinator. The scheduler places the operators around them where the
// data lies and splits their streams as the relation is partitioned; the
// placeholders themselves are never scheduled, shipped or run (what
// PlanPlaceholder gives all three). Each answers from the session's catalog
// for the relation its output name holds.
#pragma once

#include "framework/real_operator.h"

// What the three share: never scheduled, nothing to ship, nothing to run;
// the stored end they stand for is always on disk.
class PlanPlaceholder : public RealOperator {
 public:
  bool isSchedulable() const override { return false; }
  bool requiresOutputToDisk() const override { return true; }
  int pack(Valise&) override { return 0; }
  int start(Valise&) override { return 0; }
};

// A stored relation, or an index of one, that the operators above it read:
// placed and split as the catalog partitions the relation.
class StoredRelation : public PlanPlaceholder {
 public:
  int numOfInputs() const override { return 0; }
  // Required: the relation's placement.
  int placementRequirement(bool& fixed, Placement& p) const override;
  // The relation's partitioning.
  int determineOutputSplit() override;
};

// A stored relation read by the operators above it.
class HeapFile : public StoredRelation {
 public:
  // No inputs, the relation's name as the output name, not temporary; the
  // session's reply row count becomes the relation's tuple count, and the
  // output split its partitioning. 0, or the catalog's error with a trace
  // (a relation the catalog does not hold leaves the row count as it was).
  int initialize(const char_array_t& relation);

  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::HEAP_FILE; }
};

// An index of a relation, read through the operators above it.
class Index : public StoredRelation {
 public:
  // No inputs, the indexed relation's name as the output name, temporary
  // set, the index's name kept; the output split as for HeapFile.
  int initialize(const char_array_t& relation, const char_array_t& index);

  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::INDEX; }

  char_array_t indexName;  // empty until initialize
};

// The relation that receives a result: permanent (the catalog does not
// call it temporary) it is placed and partitioned as stored; temporary it
// takes its input wherever and however it comes.
class FinalResult : public PlanPlaceholder {
 public:
  // input as the one input (owned), the relation's name as the output name
  // and temporary as its flag; produced decides whether the relation is
  // reported as the plan's output. 0, or determineOutputSplit's error
  // (producesOutput then stays false).
  int initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                 bool produced);

  // Required with the relation's placement when permanent, else free.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  // A permanent relation's input must be split as the relation is
  // partitioned (policy from its partitioning record; a record the catalog
  // cannot give is recorded and policy left); any split will do for a
  // temporary one.
  bool inputRequiresSplit(int input, SplitPolicy& policy) const override;
  // A permanent relation's partitioning; a temporary one's split stays.
  int determineOutputSplit() override;
  bool requiresInputOnDisk(int) const override { return true; }
  // The base's answer when the result is reported as produced, else false.
  bool producedOutput(char_array_t& name) const override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::FINAL_RESULT; }

  bool producesOutput = false;
};
