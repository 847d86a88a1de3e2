// The index nodes, none with inputs: CREATEINDEX ("relation attribute
// CLUSTERED yes|no index kind estimates") enters an index and builds the
// BuildIndex that fills it from the relation's tuples, however many the
// catalog counts; DROPINDEX ("index") removes an index's row and builds
// the RemoveIndex of its stores; BUILDINDEX ("relation estimates") builds
// every index of a relation from its stored tuples.
#pragma once

#include "schedule/virtual_operator.h"

class VirtualCreateIndex : public VirtualOperator {
 public:
  // The kind number is read and left alone: the attribute's type decides
  // the kind of index.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 18 for an unknown relation and 30 for a clustered index over tuples,
  // nothing entered either time; 71 (tarvBAD_PARAMS) for a system relation.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t indexName;
  char_array_t attrName;
  bool clustered = false;
};

class VirtualDropIndex : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 13 without an open database; 15 unless exactly one row has the name;
  // 18 when its relation has no row; 71 for an index of a system relation.
  // Nothing is removed on any of these.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};

class VirtualBuildIndex : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};
