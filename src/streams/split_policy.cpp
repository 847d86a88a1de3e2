// Split policies: copies, the packed form, and the policies of stored
// relations and of routing within one node.
#include "split_policy.h"

#include "bpthread.h"
#include "session/catalog.h"
#include "stream_errors.h"
#include "valise.h"

namespace {

// The packed form of the expressions a policy holds: empty, or a reference
// to an attribute or to the object id. The tuple layer's general expression
// packing writes these kinds alike.
void packExpr(Valise& v, const PredExpr& e) {
  v.packAString(e.attrName());
  v.packAnInt(e.kind());
  if (e.kind() != PredExpr::_attribute && e.kind() != PredExpr::_oidref) return;
  v.packAnAttrType(e.myType());
  const AttrPredExpr& a = *e.attr();
  v.packAnInt(a.offset());
  v.packAnInt(a.size());
  v.packAUInt(a.attrNum());
  v.packABool(a.chase());
  v.packABool(a.leftFlag());
  v.packABool(a.isNotNull());
}

int unpackExpr(Valise& v, PredExpr& e) {
  const char* name = nullptr;
  int32_t kind = 0;
  v.unpackAString(name);
  v.unpackAnInt(kind);
  if (v.error() != 0) return v.error();
  e.cleanup();
  e.setName(name == nullptr ? "" : name);
  if (kind == PredExpr::_unknown) {
    PredExpr empty;
    empty.setName(name == nullptr ? "" : name);
    e.copy(empty);
    return 0;
  }
  if (kind != PredExpr::_attribute && kind != PredExpr::_oidref)
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  AdtInfo::AttrType type;
  int32_t offset = 0, size = 0;
  uint32_t attrNum = 0;
  bool chase = false, left = false, notNull = false;
  v.unpackAnAttrType(type);
  v.unpackAnInt(offset);
  v.unpackAnInt(size);
  v.unpackAUInt(attrNum);
  v.unpackABool(chase);
  v.unpackABool(left);
  v.unpackABool(notNull);
  if (v.error() != 0) return v.error();
  if (int rc = e.put(type, offset, size, attrNum, chase, left, notNull)) return STREAM_CALLED(rc);
  return 0;
}

}  // namespace

SplitPolicy& SplitPolicy::operator=(const SplitPolicy& o) {
  if (this == &o) return *this;
  code = o.code;
  expr.copy(o.expr);
  hints = o.hints;
  return *this;
}

void SplitPolicy::pack(Valise& v) const {
  v.packAnInt(code);
  packExpr(v, expr);
  hints.pack(v);
}

int SplitPolicy::unpack(Valise& v) {
  int32_t c = 0;
  v.unpackAnInt(c);
  if (v.error() != 0) return v.error();
  code = static_cast<tarv_op_t::part_flag_t>(c);
  if (int rc = unpackExpr(v, expr)) return rc;
  return hints.unpack(v);
}

int SplitPolicy::init(const PartRec& rec, const char* relationName) {
  code = rec.partStrategy;
  if (rec.partAttrName[0] == '\0') return 0;
  bpthread_t* t = bpthread_t::me();
  Catalog* catalog = t != nullptr && t->GetCd() != nullptr ? t->GetCd()->catObj : nullptr;
  // A thread that serves no session has no catalog to look the name up in.
  if (catalog == nullptr) return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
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
    default:
      return false;
  }
}
