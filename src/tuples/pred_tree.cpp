// Predicate trees: the checked builders, three-valued evaluation with its
// short cuts, deep copies and release.
#include "pred_tree.h"

#include "base_adt.h"
#include "tuple.h"
#include "tuple_check.h"

namespace {

int corruptTree(const char* file, int line) { return saveError(tarvPRED_TREE_CORRUPT, file, line); }
#define CORRUPT_TREE() corruptTree(__FILE_NAME__, __LINE__)

// An expression a predicate can read a value from after evaluating it.
bool usable(const std::unique_ptr<PredExpr>& e) { return e != nullptr && e->getValue() != nullptr; }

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
inline int PredTreeNode::evalCompare(SQLBool& result, const Tuple& l, const Tuple& r) {
  if (lExpr == nullptr || rExpr == nullptr) return CORRUPT_TREE();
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
  switch (type) {
    case _and:
    case _or: {
      // The builders give these nodes both subtrees.
      if (left == nullptr || right == nullptr) return CORRUPT_TREE();
      // False decides an and, true an or; the right subtree is then not
      // evaluated, so nothing it would raise is reported.
      const SQLBool decides = type == _and ? SQLfalse : SQLtrue;
      if (int rc = left->evalPred(result, l, r)) return TUPLE_CALLED(rc);
      if (result == decides) return 0;
      SQLBool second;
      if (int rc = right->evalPred(second, l, r)) return TUPLE_CALLED(rc);
      if (second != decides)
        result = result == second ? second : SQLunknown;
      else
        result = decides;
      return 0;
    }
    case _predicate:
      return evalCompare(result, l, r);
    case _nullpredicate:
      return evalNullTest(result, l, r);
    case _empty:
      result = SQLtrue;
      return 0;
    default:
      // No builder makes a projection node or any other kind.
      return CORRUPT_TREE();
  }
}

void PredTreeNode::reset() {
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
