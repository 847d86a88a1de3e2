// SplitPolicy: how the tuples one operator produces are divided among the
// instances of its consumer. A policy code, the partitioning expression
// (empty, or a reference to the partitioning attribute) and the tile grid
// of spatial partitioning. Policies are decided on the coordinator, travel
// in every operator message and are rebuilt on the data servers, where the
// producer's split stream routes by them.
//
// Valise form (4-byte big-endian items): the code; the expression in its
// packed form (PredExpr::pack: its name as a text block, its kind, and for
// an attribute reference the value's type and the 24-byte locator); the grid
// (HashHints' form).
#pragma once

#include <cstdint>

#include "placement.h"
#include "pred_expr.h"
#include "session/extent_rec.h"
#include "split_hash.h"

class Valise;

class SplitPolicy {
 public:
  // DONT_CARE_PARTITIONING, an empty expression, HashHints::null's grid.
  SplitPolicy() = default;
  SplitPolicy(const SplitPolicy& o) { *this = o; }
  SplitPolicy& operator=(const SplitPolicy& o);

  // 0, or the expression's packing error (recorded; the Valise then holds
  // an incomplete form, not to be sent).
  int pack(Valise& v) const;
  // 0, or the error recorded for a form that cannot be read (a Valise that
  // refused an item, a code outside HASH .. DONT_CARE_PARTITIONING, 45, a
  // bad expression or grid); the policy is then unusable.
  int unpack(Valise& v);

  // The record's strategy; with a partitioning attribute, a reference to it
  // looked up by name in the calling thread's catalog (predCatalog). 0, or
  // the lookup's error (the expression then stays as it was); 13 without a
  // catalog.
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
