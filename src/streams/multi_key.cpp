// Multi-attribute sort keys.
#include "multi_key.h"

#include "attr_pred_expr.h"
#include "stream_errors.h"

namespace {

AttrPredExpr locator(const AttrRec& a) {
  const bool variable = a.length == -1;
  return AttrPredExpr(a.offset, a.length, static_cast<uint32_t>(a.attrId), variable, true,
                      a.isNotNull);
}

}  // namespace

int MultiKey::set(const Tuple& tuple, const AttrRec* attrs, bool share) {
  for (int i = 0; i < keyValues.size(); ++i) {
    baseAdt* v = keyValues[static_cast<unsigned>(i)];
    // A value the registry could not make was recorded when the key was
    // prepared; the key cannot be set without it.
    if (v == nullptr) return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
    if (int rc = tuple.getAttribute(v, locator(attrs[i]), share)) return STREAM_CALLED(rc);
  }
  return 0;
}

int MultiKey::setKeyValues(const Tuple& tuple, const AttrRec* attrs, const rid_t& r) {
  if (int rc = set(tuple, attrs, false)) return rc;
  rid = r;
  return 0;
}

int MultiKey::setKeyValues(const Tuple& tuple, const AttrRec* attrs) {
  return set(tuple, attrs, true);
}

int MultiKey::compare(MultiKey* other, const bool* ascending, int& result) const {
  result = 0;
  for (int i = 0; i < keyValues.size() && result == 0; ++i) {
    baseAdt* a = keyValues[static_cast<unsigned>(i)];
    baseAdt* b = other->keyValues[static_cast<unsigned>(i)];
    if (a == nullptr || b == nullptr) return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
    if (a->isNull() || b->isNull()) {
      result = a->isNull() == b->isNull() ? 0 : a->isNull() ? -1 : 1;
    } else if (int rc = a->compare(*b, result)) {
      STREAM_ADT_FAILED(rc);
      STREAM_CALLED(rc);
      return STREAM_CALLED(rc);
    }
    if (!ascending[i]) result = -result;
  }
  return 0;
}

int MultiKey::printKeyValues(const Tuple&, const AttrRec* attrs) const {
  for (int i = 0; i < keyValues.size(); ++i) {
    baseAdt* v = keyValues[static_cast<unsigned>(i)];
    if (v == nullptr) continue;
    if (int rc = v->print(attrs[i].length == -1 ? "StringAdt" : "IntAdt"))
      return STREAM_ADT_FAILED(rc);
  }
  return 0;
}
