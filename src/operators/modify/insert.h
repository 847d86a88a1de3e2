// Insert, the operator of an INSERT of literal values: one instance on the
// node and disk chosen for the new tuple stores it in the relation's file
// there, with its entries in every index of the relation and its large
// values made again in the relation's own stores.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian; a
// value in the typed-value form of Valise::packAnAdt):
//
//   database name          string
//   relation name          string
//   fixed-part length      int      the relation's
//   attribute count n      int      the relation's, the number of values
//   n attribute groups, in the relation's order:
//     attribute record     AttrRec (attr_rec.h)
//     index name           string   only for an indexed attribute
//     value                value    the literal
//     large stores         value    only for a large attribute: a
//                                   LargeStoresAdt naming the relation's
//                                   stores "<attribute>.0" and ".1"
//   file-transfer address  u32      the session's (session_access.h)
//   file-transfer port     int
//   load directory         string   "" for none
//
// then the common part (real_operator.h), which start does not read. Names
// are at most 79 characters. Its statistics: 1, and the tuple's length.
#pragma once

#include <cstdint>

#include "modify/base_update.h"

struct PartRec;

class Insert : public BaseUpdate {
 public:
  // values, copied, as the tuple (one constant per attribute of the
  // relation, in its order), to be stored on node and disk.
  int initialize(const ProjList& values, const char_array_t& relation, unsigned node,
                 unsigned disk);

  // One instance on node and disk.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  // The message above from the session's catalog: 13 without one, 35
  // (tarvPROJ_LIST_CORRUPT) when the values are not one per attribute, the
  // catalog's error for a large attribute without its stores; nothing is
  // written then.
  int pack(Valise& v) override;
  // Finds the relation's file and every index on this disk (21 when one is
  // not there, nothing stored), stores the tuple and makes the file a
  // regular store. The session's file-transfer helper and load directory
  // become the worker's first: a large value's data file is read through
  // them.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::INSERT; }

  // The stores of a large attribute of the relation into stores, a
  // LargeStoresAdt (as the store projection names them).
  int prepareLargeStores(AttrRec& attribute, PartRec& partitioning, baseAdt* stores);

  // The tuple of the n values stored in file with its entries in indexes
  // (stid_t::null for an unindexed attribute); each non-null array value
  // whose largeStores entry is given is first made again there with
  // records of its own (values[i] replaced, the literal deleted). The
  // statistics become 1 and the tuple's length. 0 or the first error.
  int execute(stid_t file, int n, const AttrRec* attrs, const stid_t* indexes, baseAdt** values,
              int fixedLength, const baseAdt* const* largeStores);

  uint32_t node = 0;
  uint32_t disk = 0;
};
