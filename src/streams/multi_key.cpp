// Multi-attribute sort keys.
#include "multi_key.h"

#include <cmath>
#include <cstring>

#include "attr_pred_expr.h"
#include "stream_errors.h"
#include "w_endian.h"

namespace {

// REAL's own comparison calls values within 1e-5 of each other equal and a
// NaN unequal to everything, which is no order a sort or a merge can keep:
// keys compare REAL values exactly instead, every NaN equal to every other
// and after every number, -0.0 equal to 0.0.
int compareReals(baseAdt& a, baseAdt& b, int& result) {
  char bytes[2][8];
  int len[2] = {8, 8};
  if (int rc = a.memToDb(bytes[0], len[0])) return rc;
  if (int rc = b.memToDb(bytes[1], len[1])) return rc;
  if (len[0] != 8 || len[1] != 8) return adtCORRUPT_ADT_DATA;
  double x, y;
  const uint64_t bx = w_be::load64(bytes[0]), by = w_be::load64(bytes[1]);
  std::memcpy(&x, &bx, sizeof x);
  std::memcpy(&y, &by, sizeof y);
  const bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) {
    result = nx == ny ? 0 : nx ? 1 : -1;
  } else {
    result = x < y ? -1 : y < x ? 1 : 0;
  }
  return 0;
}

AttrPredExpr locator(const AttrRec& a) {
  const bool variable = a.length == -1;
  return AttrPredExpr(a.offset, a.length, static_cast<uint32_t>(a.attrId), variable, true,
                      a.isNotNull);
}

}  // namespace

void MultiKey::prepare(int n, const AttrRec* attrs) {
  keyValues.allocate(n, attrs);
  _exactReal.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  for (int i = 0; i < n; ++i)
    _exactReal[static_cast<size_t>(i)] = attrs[i].type == AdtInfo::_RealAdt;
}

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

int MultiKey::compare(MultiKey* other, const bool* ascending, int& result, int first) const {
  result = 0;
  for (int i = first < 0 ? 0 : first; i < keyValues.size() && result == 0; ++i) {
    baseAdt* a = keyValues[static_cast<unsigned>(i)];
    baseAdt* b = other->keyValues[static_cast<unsigned>(i)];
    if (a == nullptr || b == nullptr) return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
    if (a->isNull() || b->isNull()) {
      result = a->isNull() == b->isNull() ? 0 : a->isNull() ? -1 : 1;
    } else if (int rc =
                   static_cast<size_t>(i) < _exactReal.size() && _exactReal[static_cast<size_t>(i)]
                       ? compareReals(*a, *b, result)
                       : a->compare(*b, result)) {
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
