// Substitution of a value for an attribute throughout expressions, trees
// and tuple processors, and its undo: a hash aggregation emits each group
// with the grouping attributes replaced by the group's key values.
#include "base_adt.h"
#include "pred_epoch.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "tuple_check.h"
#include "tuple_processor.h"

namespace {
// The caller's invariants of a substitution, checked once per walk.
void checkPattern(const PredExpr& pattern, const baseAdt* value) {
  TUPLE_CHECK(pattern.isAttribute() && pattern.getValue() != nullptr && value != nullptr);
  TUPLE_CHECK(value->myType().baseType() == pattern.getValue()->myType().baseType());
}
}  // namespace

int PredExpr::substitute(const PredExpr& pattern, baseAdt* value) {
  checkPattern(pattern, value);
  return substituteChecked(pattern, value);
}

int PredExpr::substituteChecked(const PredExpr& pattern, baseAdt* value) {
  switch (type) {
    case _attribute:
      // equals, with the cheap locator compared before the value types.
      if (attrPtr == nullptr || !attrPtr->equals(*pattern.attrPtr) || exprValue == nullptr ||
          exprValue->myType().baseType() != pattern.exprValue->myType().baseType())
        return 0;
      if (sExprValue != nullptr) return saveError(tarvPRED_TREE_CORRUPT, __FILE_NAME__, __LINE__);
      // A plan of the tree read the attribute: the epoch tells it to look.
      ++changes;
      pred_epoch::changed();
      type = _constant;
      sExprValue = exprValue;
      exprValue = value;
      return 0;
    case _function:
      if (int rc = funcPtr->substituteChecked(pattern, value)) return TUPLE_CALLED(rc);
      return 0;
    default:
      return 0;
  }
}

int PredExpr::substitute(baseAdt* value) {
  if (type == _function) {
    if (int rc = funcPtr->substitute(value)) return TUPLE_CALLED(rc);
    return 0;
  }
  if (type != _constant || exprValue != value || value == nullptr) return 0;
  TUPLE_CHECK(sExprValue != nullptr &&
              exprValue->myType().baseType() == sExprValue->myType().baseType());
  TUPLE_CHECK(attrPtr != nullptr);
  ++changes;
  pred_epoch::changed();
  exprValue = sExprValue;
  sExprValue = nullptr;
  type = _attribute;
  return 0;
}

int PredFuncEntry::substitute(const PredExpr& pattern, baseAdt* value) {
  if (numArgs == 0) return 0;
  // Checked by the first argument's substitute, then for the others alike.
  if (int rc = args[0].substitute(pattern, value)) return TUPLE_CALLED(rc);
  for (int32_t i = 1; i < numArgs; ++i)
    if (int rc = args[i].substituteChecked(pattern, value)) return TUPLE_CALLED(rc);
  return 0;
}

int PredFuncEntry::substituteChecked(const PredExpr& pattern, baseAdt* value) {
  for (int32_t i = 0; i < numArgs; ++i)
    if (int rc = args[i].substituteChecked(pattern, value)) return TUPLE_CALLED(rc);
  return 0;
}

int PredFuncEntry::substitute(baseAdt* value) {
  for (int32_t i = 0; i < numArgs; ++i)
    if (int rc = args[i].substitute(value)) return TUPLE_CALLED(rc);
  return 0;
}

namespace {

// Both directions walk a tree alike: and/or left then right, a comparison
// its two expressions, a null test its one.
template <class F>
int walkTree(PredTreeNode& n, F&& f) {
  switch (n.nodeType()) {
    case PredTreeNode::_and:
    case PredTreeNode::_or:
      TUPLE_CHECK(n.leftTree() != nullptr && n.rightTree() != nullptr);
      if (int rc = f(*n.leftTree())) return TUPLE_CALLED(rc);
      if (int rc = f(*n.rightTree())) return TUPLE_CALLED(rc);
      return 0;
    case PredTreeNode::_predicate:
      if (int rc = f(*n.leftExpr())) return TUPLE_CALLED(rc);
      if (int rc = f(*n.rightExpr())) return TUPLE_CALLED(rc);
      return 0;
    case PredTreeNode::_nullpredicate: {
      PredExpr* e = n.leftExpr() != nullptr ? n.leftExpr() : n.rightExpr();
      if (e != nullptr)
        if (int rc = f(*e)) return TUPLE_CALLED(rc);
      return 0;
    }
    case PredTreeNode::_empty:
      return 0;
    default:
      // The builders make no projection node, nor any other type.
      TUPLE_CHECK(false);
  }
}

}  // namespace

int PredTreeNode::substitute(const PredExpr& pattern, baseAdt* value) {
  // An empty tree makes no check.
  if (type == _empty) return 0;
  checkPattern(pattern, value);
  return substituteChecked(pattern, value);
}

int PredTreeNode::substituteChecked(const PredExpr& pattern, baseAdt* value) {
  struct Step {
    const PredExpr& pattern;
    baseAdt* value;
    int operator()(PredTreeNode& t) const { return t.substituteChecked(pattern, value); }
    int operator()(PredExpr& e) const { return e.substituteChecked(pattern, value); }
  };
  return walkTree(*this, Step{pattern, value});
}

int PredTreeNode::substitute(baseAdt* value) {
  struct Step {
    baseAdt* value;
    int operator()(PredTreeNode& t) const { return t.substitute(value); }
    int operator()(PredExpr& e) const { return e.substitute(value); }
  };
  return walkTree(*this, Step{value});
}

int TupleProcessor::substitute(const PredExpr& pattern, baseAdt* value) {
  const bool tree = _predicate && !_predicate->isEmpty();
  if (!tree && _numProj == 0) return 0;
  checkPattern(pattern, value);
  if (tree)
    if (int rc = _predicate->substituteChecked(pattern, value)) return TUPLE_CALLED(rc);
  for (uint32_t i = 0; i < _numProj; ++i)
    if (int rc = _projExprs[i].substituteChecked(pattern, value)) return TUPLE_CALLED(rc);
  return 0;
}

int TupleProcessor::substitute(baseAdt* value) {
  if (_predicate)
    if (int rc = _predicate->substitute(value)) return TUPLE_CALLED(rc);
  for (uint32_t i = 0; i < _numProj; ++i)
    if (int rc = _projExprs[i].substitute(value)) return TUPLE_CALLED(rc);
  return 0;
}
