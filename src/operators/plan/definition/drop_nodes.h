// The nodes that change one relation's catalog entries, none with inputs:
// DROPRELATION ("name") builds the one RemoveFile that destroys the
// relation's stores, indexes and sort base and then its catalog rows;
// PARTITIONRELATION ("name attr PARTITION_POLICY yes hash|identity | no")
// records its partitioning strategy and attribute at once, for an empty
// relation only; ASSOCIATESTOREWITHATTR ("store attr name") records that an
// attribute keeps its large values in the named store.
#pragma once

#include "extent_rec.h"
#include "schedule/virtual_operator.h"

class VirtualDropRelation : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};

class VirtualPartitionRelation : public VirtualOperator {
 public:
  // A policy word other than "hash" or "identity" (exact case) is 23 with
  // "Invalid partitioning policy.".
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // Only the strategy and attribute change; the partition count, map and
  // virtual device stay. A relation holding tuples is refused (30): a new
  // strategy over stored tuples would leave them where the old one put
  // them, so groups would split and inserts go elsewhere.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t attrName;
  tarv_op_t::part_flag_t strategy = tarv_op_t::HASH;
};

class VirtualAssociateStoreWithAttr : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t attrName;
  char_array_t storeName;
};
