// The operators that remove the stores of catalog objects on every disk that
// may hold them: RemoveFile whole relations (each one's stored file, the
// further stores the catalog lists as its own and its indexes' stores), and
// afterwards, on the coordinator, their catalog rows, possibly ending with
// the database; RemoveIndex the stores of one index, whose catalog row is
// gone before it is built. A name a disk does not hold is skipped there, so
// one message serves the union of the relations' disks.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   RemoveFile (115)                   RemoveIndex (116)
//   database name   string             database name   string
//   R               int                N               int
//   R relation names string each       N pairs: store name string,
//   S               int                         R-tree flag bool slot (0/1)
//   S store names   string each
//   I               int
//   I pairs: index name string, R-tree flag bool slot (0/1)
//
// then the common part (real_operator.h), which neither reads. Names are at
// most 79 characters; a data server removes "<database>.<name>" of its disk.
// The reply is the base one, with zero counts.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/real_operator.h"
#include "schedule/inserted_operators.h"

class RemoveFile : public RealOperator, public InsertedRemoveFile {
 public:
  // No inputs; the count relations given (a sorted one's base relation
  // appended after them), the stores each owns beside its file (a sorted
  // relation: its base relation's instead), the indexes of every relation
  // listed and database, to be dropped after them (empty: none). Needs the
  // session's catalog facade (13 without one). Only stores a relation owns
  // are listed: a store another relation owns and a temporary one merely
  // refers to is never removed with it. 0 or the first failure, traced.
  int initialize(const char_array_t* relations, unsigned count,
                 const char_array_t& database) override;

  // The union of the partitionings of every relation listed.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return true; }
  // 13 (nothing written) without an open database.
  int pack(Valise& v) override;
  // Reads the whole message (45, nothing removed, when it does not hold
  // together), then removes every store named from this disk in message
  // order; the first failure ends it with the names after it left.
  int start(Valise& v) override;
  // After a run in which every segment succeeded: the indexes' rows, then
  // per relation its stores' rows and the relation; then the database when
  // one is named (and the session's catalog closed). The first failure ends
  // it, traced.
  int doFinalProcessing() override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVEFILE; }

  uint32_t numRelations() const { return static_cast<uint32_t>(relationNames.size()); }
  int32_t numStores() const { return static_cast<int32_t>(storeNames.size()); }
  int32_t numIndexes() const { return static_cast<int32_t>(indexNames.size()); }

  std::vector<char_array_t> relationNames;
  std::vector<char_array_t> storeNames;
  std::vector<char_array_t> indexNames;
  std::vector<bool> spatial;  // per index: its kind is not a B-tree
  char_array_t database;
};

class RemoveIndex : public RealOperator {
 public:
  // No inputs; the relation that gives the placement, the index (outputName)
  // and count stores with their R-tree flags, copied. 0 or the failure.
  int initialize(const char_array_t& relation, const char_array_t& index,
                 const char_array_t* stores, unsigned count, const bool* rtree);

  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return false; }
  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVEINDEX; }

  uint32_t numStores() const { return static_cast<uint32_t>(storeNames.size()); }

  char_array_t relationName;
  std::vector<char_array_t> storeNames;
  std::vector<bool> spatial;  // per store: an R-tree
};
