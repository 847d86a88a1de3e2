// The operators that make the empty stores of a new catalog object on every
// disk of its relation's partitioning: CreateExtent a relation's stored
// file, CreateIndex the empty index of one attribute. The catalog rows are
// entered before the operator is built; each instance makes one store on
// its worker's volume under "<database>.<name>" in that volume's name index.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   CreateExtent (113)                 CreateIndex (114)
//   database name   string             database name   string
//   relation name   string             index name      string
//   temporary flag  bool slot (0/1)    type id         int
//                                      type arguments  string: the packed
//                                                      list ("[n][len]text..."),
//                                                      an empty block for none
//
// then the common part (real_operator.h), which neither reads. Names are at
// most 79 characters. The reply is the base one, with zero counts.
#pragma once

#include "adt_info.h"
#include "framework/real_operator.h"

// The opcode and the session's open database that every message of this
// folder's operators opens with; the statistics entry learns the opcode. 13
// (nothing written) without an open database.
int packStoreOpHead(RealOperator& op, Valise& v);

class CreateExtent : public RealOperator {
 public:
  // No inputs; the relation and its temporary flag. 0 or the first failure,
  // with a trace.
  int initialize(const char_array_t& relation, bool temporary);

  // Every disk of the relation's partitioning.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return false; }
  // The message above; 13 (nothing written) when the session has no open
  // database.
  int pack(Valise& v) override;
  // Makes the relation's file store on this disk. The temporary flag is
  // read and checked, not used: the store is made as a permanent one's.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::CREATEFILE; }
};

class CreateIndex : public RealOperator {
 public:
  // No inputs; the index, its relation (outputName) and the indexed
  // attribute's type (copied). 0 or the first failure, with a trace.
  int initialize(const char_array_t& index, const char_array_t& relation,
                 const AdtInfo::AttrType& type);

  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return false; }
  int pack(Valise& v) override;
  // Makes the empty index store for the type on this disk: an R-tree for a
  // spatial type, else a B+-tree of its key.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::CREATEINDEX; }

  AdtInfo::AttrType attrType;
  char_array_t indexName;
};
