// Split policies: copies, the packed form, and the policies of stored
// relations and of routing within one node.
#include "split_policy.h"

#include "pred_text.h"
#include "session/catalog.h"
#include "stream_errors.h"
#include "valise.h"

// Moves a policy's code, expression and grid between objects and through a Valise, and derives
// policies from a stored relation's record or from another policy. pack and unpack take the three
// parts in the same order, so a change to one needs the same change to the other.
SplitPolicy& SplitPolicy::operator=(const SplitPolicy& o) {
  if (this == &o) return *this;
  code = o.code;
  expr.copy(o.expr);
  hints = o.hints;
  return *this;
}

int SplitPolicy::pack(Valise& v) const {
  v.packAnInt(code);
  if (int rc = expr.pack(v)) return STREAM_CALLED(rc);
  hints.pack(v);
  return 0;
}

int SplitPolicy::unpack(Valise& v) {
  int32_t c = 0;
  v.unpackAnInt(c);
  if (v.error() != 0) return v.error();
  if (c < tarv_op_t::HASH || c > tarv_op_t::DONT_CARE_PARTITIONING)
    return STREAM_REPORT(tarvCORRUPT_ARG_DATA, "a split policy of the unknown code ", c);
  code = static_cast<tarv_op_t::part_flag_t>(c);
  // Unpacking into a local first keeps expr as it was when the expression is bad, although code is
  // already replaced by then.
  PredExpr e;
  if (int rc = e.unpack(v)) return STREAM_CALLED(rc);
  expr.copy(e);
  return hints.unpack(v);
}

int SplitPolicy::init(const PartRec& rec, const char* relationName) {
  // The code is set before the lookup and stays changed when that fails.
  code = rec.partStrategy;
  if (rec.partAttrName[0] == '\0') return 0;
  Catalog* catalog = predCatalog();
  // A thread that serves no session has no catalog to look the name up in.
  if (catalog == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  AttrRec attr;
  if (int rc = catalog->getAttrRec(relationName, rec.partAttrName, attr)) return STREAM_CALLED(rc);
  if (int rc = expr.initAttrExpr(attr)) return STREAM_CALLED(rc);
  return 0;
}

void SplitPolicy::intraNodeInit(const SplitPolicy& other) {
  if (other.code == tarv_op_t::HASH) {
    code = tarv_op_t::SELF_HASH;
    expr.copy(other.expr);
  } else if (other.code == tarv_op_t::RR) {
    // expr is not taken over here, unlike for HASH, so an earlier one stays.
    code = tarv_op_t::SELF_RR;
  }
}

bool SplitPolicy::match(const SplitPolicy& other) const {
  if (code != other.code) return false;
  switch (code) {
    case tarv_op_t::HASH:
      return expr.equals(other.expr);
    case tarv_op_t::RR:
    case tarv_op_t::IN_PLACE:
    case tarv_op_t::OUT_OF_FILE:
      return true;
    // REPLICATE and the SELF_ codes end here and do not match even an identical policy.
    default:
      return false;
  }
}
