// Predicate trees: the checked builders, three-valued evaluation with its
// short cuts, deep copies and release.
#include "pred_tree.h"

#include <type_traits>

#include "base_adt.h"
#include "collation.h"
#include "integer_adt.h"
#include "numeric_compare.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_check.h"

namespace {

int corruptTree(const char* file, int line) { return saveError(tarvPRED_TREE_CORRUPT, file, line); }
#define CORRUPT_TREE() corruptTree(__FILE_NAME__, __LINE__)

// An expression a predicate can read a value from after evaluating it.
bool usable(const std::unique_ptr<PredExpr>& e) { return e != nullptr && e->getValue() != nullptr; }

// A comparison as the outcomes it holds on: bit 0 less, bit 1 equal, bit 2
// greater; bit 3 turns the answer over ("not equal"); 0 for the operators
// that are none of the six. A pair of values shows each outcome that
// applies (with REAL's tolerance less and equal can both hold, with a NaN
// none), so the answer takes no jump on the operator.
constexpr uint8_t kLess = 1, kEqual = 2, kGreater = 4, kInverted = 8;
uint8_t outcomesOf(AdtInfo::Operators op) {
  switch (op) {
    case AdtInfo::_eq:
      return kEqual;
    case AdtInfo::_neq:
      return kEqual | kInverted;
    case AdtInfo::_lt:
      return kLess;
    case AdtInfo::_le:
      return kLess | kEqual;
    case AdtInfo::_gt:
      return kGreater;
    case AdtInfo::_ge:
      return kGreater | kEqual;
    default:
      return 0;
  }
}
inline bool holdsOn(uint8_t outcomes, bool less, bool equal, bool greater) {
  const unsigned shown = unsigned{less} | unsigned{equal} << 1 | unsigned{greater} << 2;
  return ((shown & outcomes) != 0) != ((outcomes & kInverted) != 0);
}

}  // namespace

int PredTreeNode::setBoolean(NodeType kind, std::unique_ptr<PredTreeNode> l,
                             std::unique_ptr<PredTreeNode> r) {
  if (l == nullptr || r == nullptr || l.get() == this || r.get() == this) return CORRUPT_TREE();
  purge();
  type = kind;
  left = l.release();
  right = r.release();
  return 0;
}

int PredTreeNode::setAnd(std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r) {
  return setBoolean(_and, std::move(l), std::move(r));
}

int PredTreeNode::setOr(std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r) {
  return setBoolean(_or, std::move(l), std::move(r));
}

int PredTreeNode::setPredicate(AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                               std::unique_ptr<PredExpr> r) {
  if (!usable(l) || !usable(r)) return CORRUPT_TREE();
  purge();
  type = _predicate;
  op = o;
  lExpr = l.release();
  rExpr = r.release();
  planShortcut();
  return 0;
}

int PredTreeNode::setNullPredicate(AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                                   std::unique_ptr<PredExpr> r) {
  if ((l == nullptr) == (r == nullptr) || !usable(l != nullptr ? l : r)) return CORRUPT_TREE();
  purge();
  type = _nullpredicate;
  op = o;
  lExpr = l.release();
  rExpr = r.release();
  return 0;
}

// In line in evalPred: a leaf costs no call of its own.
void PredTreeNode::planShortcut() {
  plan = Plan{};
  if (type != _predicate || lExpr == nullptr || rExpr == nullptr) return;
  plan.leftRevision = lExpr->revision();
  plan.rightRevision = rExpr->revision();
  const uint8_t outcomes = outcomesOf(op);
  if (outcomes == 0) return;
  const bool attrLeft = lExpr->isAttribute();
  const PredExpr* a = attrLeft ? lExpr : rExpr;
  const PredExpr* c = attrLeft ? rExpr : lExpr;
  if (!a->isAttribute() || !c->isConstant()) return;
  const baseAdt* av = a->getValue();
  const baseAdt* cv = c->getValue();
  const AttrPredExpr* loc = a->attr();
  if (av == nullptr || cv == nullptr || loc == nullptr || !loc->leftFlag() || loc->isOid() ||
      !loc->wellFormed() || !sameClass(*av, *cv))
    return;
  // A fixed slot of another width than the type's is refused by its reader:
  // the full way reports it.
  const auto fixed = [&](auto width) { return !loc->chase() && loc->size() == width; };
  Shortcut k = Shortcut::none;
  if (isA<Int4Adt>(*av) && fixed(Int4Adt::kWidth))
    k = Shortcut::int4;
  else if (isA<Int2Adt>(*av) && fixed(Int2Adt::kWidth))
    k = Shortcut::int2;
  else if (isA<Int1Adt>(*av) && fixed(Int1Adt::kWidth))
    k = Shortcut::int1;
  else if (isA<Int8Adt>(*av) && fixed(Int8Adt::kWidth))
    k = Shortcut::int8;
  else if (isA<RealAdt>(*av) && fixed(RealAdt::kWidth))
    k = Shortcut::real;
  else if (isA<StringAdt>(*av) && loc->chase())
    k = Shortcut::string;
  plan.kind = k;
  plan.attrLeft = attrLeft;
  plan.outcomes = outcomes;
}

template <class C>
inline bool PredTreeNode::typedShortcut(SQLBool& result, const Tuple& l, int& rc) {
  PredExpr* a = plan.attrLeft ? lExpr : rExpr;
  const PredExpr* c = plan.attrLeft ? rExpr : lExpr;
  auto* v = static_cast<C*>(a->getValue());
  const unsigned char* at;
  int len;
  switch (l.locate(*a->attr(), at, len)) {
    case Tuple::Stored::other:
      return false;
    case Tuple::Stored::null:
      v->setNullFlag(true);
      result = SQLunknown;
      rc = 0;
      return true;
    case Tuple::Stored::found:
      break;
  }
  // The value is refreshed as the full way refreshes it, by its own reader
  // called directly.
  v->setNullFlag(false);
  if (int e = v->C::dbToMem(reinterpret_cast<const char*>(at), len, true)) {
    rc = TUPLE_CALLED(TUPLE_ADT_FAILED(e));
    return true;
  }
  rc = 0;
  const auto* k = static_cast<const C*>(c->getValue());
  if (k->isNull()) {
    result = SQLunknown;
    return true;
  }
  // The left operand is the receiver, as in the full way.
  const C& x = plan.attrLeft ? *v : *k;
  const C& y = plan.attrLeft ? *k : *v;
  bool holds;
  if constexpr (std::is_same_v<C, StringAdt>) {
    const int order = collation::collate(x.str(), x.GetLength(), y.str(), y.GetLength());
    holds = holdsOn(plan.outcomes, order<0, order == 0, order> 0);
  } else if constexpr (std::is_same_v<C, RealAdt>) {
    holds =
        holdsOn(plan.outcomes, x.raw() < y.raw(), realEqual(x.raw(), y.raw()), x.raw() > y.raw());
  } else {
    holds = holdsOn(plan.outcomes, x.raw() < y.raw(), x.raw() == y.raw(), x.raw() > y.raw());
  }
  result = holds ? SQLtrue : SQLfalse;
  return true;
}

// Tests, not a jump table: a tree's leaves of different types take turns,
// which an indirect jump predicts badly.
inline bool PredTreeNode::shortcut(SQLBool& result, const Tuple& l, int& rc) {
  const Shortcut k = plan.kind;
  if (k == Shortcut::none) return false;
  if (k == Shortcut::int4) return typedShortcut<Int4Adt>(result, l, rc);
  if (k == Shortcut::string) return typedShortcut<StringAdt>(result, l, rc);
  if (k == Shortcut::int2) return typedShortcut<Int2Adt>(result, l, rc);
  if (k == Shortcut::real) return typedShortcut<RealAdt>(result, l, rc);
  if (k == Shortcut::int8) return typedShortcut<Int8Adt>(result, l, rc);
  return typedShortcut<Int1Adt>(result, l, rc);
}

inline int PredTreeNode::evalCompare(SQLBool& result, const Tuple& l, const Tuple& r) {
  if (lExpr == nullptr || rExpr == nullptr) return CORRUPT_TREE();
  if (lExpr->revision() != plan.leftRevision || rExpr->revision() != plan.rightRevision)
    planShortcut();
  if (int rc; shortcut(result, l, rc)) return rc;
  if (int rc = lExpr->evaluate(l, r)) return TUPLE_CALLED(rc);
  if (int rc = rExpr->evaluate(l, r)) return TUPLE_CALLED(rc);
  const baseAdt* a = lExpr->getValue();
  const baseAdt* b = rExpr->getValue();
  if (a == nullptr || b == nullptr) return CORRUPT_TREE();
  if (a->isNull() || b->isNull()) {
    result = SQLunknown;
    return 0;
  }
  bool holds;
  // The left operand is the receiver; operands are never swapped.
  switch (op) {
    case AdtInfo::_eq:
      holds = a->equal(*b);
      break;
    case AdtInfo::_neq:
      holds = a->notEqual(*b);
      break;
    case AdtInfo::_lt:
      holds = a->lessThan(*b);
      break;
    case AdtInfo::_le:
      holds = a->lessOrEqual(*b);
      break;
    case AdtInfo::_gt:
      holds = a->greaterThan(*b);
      break;
    case AdtInfo::_ge:
      holds = a->greaterOrEqual(*b);
      break;
    case AdtInfo::_overlap:
      holds = a->overlap(*b);
      break;
    case AdtInfo::_notoverlap:
      holds = a->notoverlap(*b);
      break;
    default:
      return saveError(tarvBAD_CMP_OPERATOR, __FILE_NAME__, __LINE__);
  }
  result = holds ? SQLtrue : SQLfalse;
  return 0;
}

inline int PredTreeNode::evalNullTest(SQLBool& result, const Tuple& l, const Tuple& r) {
  PredExpr* e = lExpr != nullptr ? lExpr : rExpr;
  if (e == nullptr || (lExpr != nullptr && rExpr != nullptr)) return CORRUPT_TREE();
  if (int rc = e->evaluate(l, r)) return TUPLE_CALLED(rc);
  if (op != AdtInfo::_isnull && op != AdtInfo::_isnotnull)
    return saveError(tarvINVALID_OPCODE, __FILE_NAME__, __LINE__);
  const baseAdt* v = e->getValue();
  if (v == nullptr) return CORRUPT_TREE();
  result = v->isNull() == (op == AdtInfo::_isnull) ? SQLtrue : SQLfalse;
  return 0;
}

int PredTreeNode::evalPred(SQLBool& result, const Tuple& l, const Tuple& r) {
  result = SQLfalse;
  // Tests, not a jump table, as in shortcut: the kinds of a tree's nodes
  // take turns.
  if (type == _predicate) return evalCompare(result, l, r);
  if (type == _and || type == _or) {
    // The builders give these nodes both subtrees.
    if (left == nullptr || right == nullptr) return CORRUPT_TREE();
    // False decides an and, true an or; the right subtree is then not
    // evaluated, so nothing it would raise is reported.
    const SQLBool decides = type == _and ? SQLfalse : SQLtrue;
    // A comparison below is evaluated here, without a call of its own.
    const auto sub = [&](PredTreeNode* n, SQLBool& out) {
      if (n->type != _predicate) return n->evalPred(out, l, r);
      out = SQLfalse;
      return n->evalCompare(out, l, r);
    };
    if (int rc = sub(left, result)) return TUPLE_CALLED(rc);
    if (result == decides) return 0;
    SQLBool second;
    if (int rc = sub(right, second)) return TUPLE_CALLED(rc);
    if (second != decides)
      result = result == second ? second : SQLunknown;
    else
      result = decides;
    return 0;
  }
  if (type == _nullpredicate) return evalNullTest(result, l, r);
  if (type == _empty) {
    result = SQLtrue;
    return 0;
  }
  // No builder makes a projection node or any other kind.
  return CORRUPT_TREE();
}

void PredTreeNode::reset() {
  plan = Plan{};
  type = _empty;
  op = AdtInfo::_noop;
  lExpr = rExpr = nullptr;
  left = right = nullptr;
}

void PredTreeNode::purge() {
  delete left;
  delete right;
  delete lExpr;
  delete rExpr;
  reset();
}

void PredTreeNode::copyInto(PredTreeNode& to) const {
  if (lExpr != nullptr) to.lExpr = lExpr->clone();
  if (rExpr != nullptr) to.rExpr = rExpr->clone();
  if (right != nullptr) to.right = right->clone();
  if (left != nullptr) to.left = left->clone();
  to.op = op;
  to.type = type;
  to.planShortcut();
}

PredTreeNode* PredTreeNode::clone() const {
  auto* c = new PredTreeNode;
  copyInto(*c);
  return c;
}

void PredTreeNode::copy(const PredTreeNode& o) {
  if (&o == this) return;
  purge();
  o.copyInto(*this);
}
