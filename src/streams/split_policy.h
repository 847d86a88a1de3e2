// SplitPolicy: how the tuples one operator produces are divided among the
// instances of its consumer. A policy code, the partitioning expression
// (empty, or a reference to the partitioning attribute) and the tile grid
// of spatial partitioning. Policies are decided on the coordinator, travel
// in every operator message and are rebuilt on the data servers, where the
// producer's split stream routes by them.
//
// Valise form (4-byte big-endian items): the code; the expression (its name
// as a text block, its kind, and for an attribute or object-id reference the
// value's type and the 24-byte locator: offset, size, attribute number and
// the chase, left and not-null flags); the grid (HashHints' form).
#pragma once

#include <cstdint>

#include "placement.h"
#include "pred_expr.h"
#include "split_hash.h"

class Valise;

// A relation's stored partitioning, as the catalog keeps it. The catalog
// facade will own this record; until it is built the streams declare the
// fields they and their callers use.
struct PartRec {
  tarv_op_t::part_flag_t partStrategy = tarv_op_t::DONT_CARE_PARTITIONING;
  char partAttrName[80] = {};
  int32_t numParts = 0;
  partition_map_t partMap;
  int32_t vdId = 0;
};

class SplitPolicy {
 public:
  // DONT_CARE_PARTITIONING, an empty expression, HashHints::null's grid.
  SplitPolicy() = default;
  SplitPolicy(const SplitPolicy& o) { *this = o; }
  SplitPolicy& operator=(const SplitPolicy& o);

  void pack(Valise& v) const;
  // 0, or tarvCORRUPT_ARG_DATA (recorded) for a form the Valise refused or
  // an expression a policy cannot hold; the policy is then unusable.
  int unpack(Valise& v);

  // The record's strategy; with a partitioning attribute, a reference to it
  // looked up by name in the current thread's session catalog. 0, or the
  // lookup's error (the expression then stays as it was).
  int init(const PartRec& rec, const char* relationName);
  // HASH becomes SELF_HASH with other's expression, RR becomes SELF_RR;
  // other codes leave this policy as it is.
  void intraNodeInit(const SplitPolicy& other);
  // Whether output split by other already satisfies this policy.
  bool match(const SplitPolicy& other) const;

  tarv_op_t::part_flag_t code = tarv_op_t::DONT_CARE_PARTITIONING;
  PredExpr expr;
  HashHints hints;
};
