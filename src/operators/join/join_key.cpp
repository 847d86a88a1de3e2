// The hash join's typed key: the plan of its equality over the key
// attributes' stored bytes, their extraction from a record and their
// comparison.
#include "join/join_key.h"

#include <cstring>

#include "adt_error.h"
#include "attr_pred_expr.h"
#include "collation.h"
#include "error.h"
#include "fail_point.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "string_adt.h"
#include "tuple.h"

namespace {

// The stored width of a type whose equality is that of its stored bytes;
// 0 for any other.
uint32_t fixedWidth(AdtInfo::_AttrType t) {
  switch (t) {
    case AdtInfo::_Int1Adt:
      return 1;
    case AdtInfo::_Int2Adt:
      return 2;
    case AdtInfo::_Int4Adt:
      return 4;
    case AdtInfo::_Int8Adt:
      return 8;
    default:
      return 0;
  }
}

// Whether a and b locate the same slot, whichever tuple each reads.
bool sameSlot(const AttrPredExpr& a, const AttrPredExpr& b) {
  return a.offset() == b.offset() && a.size() == b.size() && a.attrNum() == b.attrNum() &&
         a.chase() == b.chase();
}

// Whether e is a reference to key's attribute in the tuple side gives
// (left: input 0's), of the type t.
bool refersTo(const PredExpr* e, const PredExpr& key, bool left, AdtInfo::_AttrType t) {
  return e != nullptr && e->isAttribute() && e->attr() != nullptr && e->getValue() != nullptr &&
         e->attr()->leftFlag() == left && sameSlot(*e->attr(), *key.attr()) &&
         e->myType().baseType() == t;
}

}  // namespace

JoinKey::JoinKey(const PredExpr& innerKey, const PredExpr& outerKey,
                 const PredTreeNode* predicate)
    : _keys{&innerKey, &outerKey} {
  if (predicate == nullptr || !innerKey.isAttribute() || !outerKey.isAttribute() ||
      innerKey.attr() == nullptr || outerKey.attr() == nullptr || innerKey.attr()->isOid() ||
      outerKey.attr()->isOid() || !innerKey.attr()->wellFormed() ||
      !outerKey.attr()->wellFormed())
    return;
  const AdtInfo::_AttrType t = innerKey.myType().baseType();
  if (outerKey.myType().baseType() != t) return;
  Kind kind = Kind::none;
  const uint32_t width = fixedWidth(t);
  if (width != 0) {
    auto fits = [width](const AttrPredExpr& a) {
      return !a.chase() && a.size() == static_cast<int32_t>(width);
    };
    if (fits(*innerKey.attr()) && fits(*outerKey.attr())) kind = Kind::fixed;
  } else if (t == AdtInfo::_StringAdt && innerKey.attr()->chase() && outerKey.attr()->chase()) {
    kind = Kind::string;
  }
  if (kind == Kind::none) return;
  const PredTreeNode* eq = predicate;
  PredTreeNode* rest = nullptr;
  if (predicate->nodeType() == PredTreeNode::_and) {
    eq = predicate->leftTree();
    rest = predicate->rightTree();
    if (eq == nullptr || rest == nullptr) return;
  }
  if (eq->nodeType() != PredTreeNode::_predicate || eq->getOp() != AdtInfo::_eq) return;
  const PredExpr* l = eq->leftExpr();
  const PredExpr* r = eq->rightExpr();
  const bool inOrder = refersTo(l, innerKey, true, t) && refersTo(r, outerKey, false, t);
  const bool swapped = refersTo(r, innerKey, true, t) && refersTo(l, outerKey, false, t);
  if (!inOrder && !swapped) return;
  _kind = kind;
  _width = width;
  _residual = rest;
}

int JoinKey::extract(int side, const Tuple& t, JoinKeyBytes& k, Got& got) const {
  const unsigned char* at = nullptr;
  int len = 0;
  switch (t.locate(*_keys[side]->attr(), at, len)) {
    case Tuple::Stored::null:
      got = Got::null;
      return 0;
    case Tuple::Stored::other:
      got = Got::other;
      return 0;
    case Tuple::Stored::found:
      break;
  }
  if (_kind == Kind::fixed) {
    k.at = at;
    k.len = _width;
    got = Got::value;
    return 0;
  }
  // A text ends at its zero byte within what remains of the record, as its
  // reader reads it; the reader's fail point is checked as it checks it.
  if (StringAdt::corruptStringFailPoint().Check()) {
    ADTError(adtCORRUPT_ADT_DATA) << "a join key's text " << ELoc(__FILE_NAME__, __LINE__);
    return adtCORRUPT_ADT_DATA;
  }
  const void* nul = len > 0 ? std::memchr(at, 0, static_cast<size_t>(len)) : nullptr;
  if (nul == nullptr) {
    got = Got::other;
    return 0;
  }
  k.at = at;
  k.len = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - at);
  got = Got::value;
  return 0;
}

bool JoinKey::equalTexts(const JoinKeyBytes& a, const JoinKeyBytes& b) const {
  return collation::collate(reinterpret_cast<const char*>(a.at), a.len,
                            reinterpret_cast<const char*>(b.at), b.len) == 0;
}
