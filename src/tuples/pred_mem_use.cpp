// Memory estimates of functions on large values, collected over
// expressions, trees, projection lists and tuple processors, and the grants
// handed back down to those functions before a plan runs.
#include <memory>

#include "base_adt.h"
#include "large_stores.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "tuple_check.h"
#include "tuple_processor.h"

namespace {

// The arguments' values for the value asked: a constant's value, null for
// any other argument; and the first argument whose value holder is of a
// large type (-1: none).
struct LargeCall {
  explicit LargeCall(const PredExpr* args, int32_t n)
      : values(new baseAdt*[static_cast<size_t>(n)]) {
    for (int32_t i = 0; i < n; ++i) {
      values[i] = args[i].isConstant() ? args[i].getValue() : nullptr;
      if (large < 0 && args[i].getValue() != nullptr &&
          tarvAdtInfo.isLarge(args[i].getValue()->myType()))
        large = i;
    }
  }
  std::unique_ptr<baseAdt*[]> values;
  int large = -1;
};

// The value a function's estimate or grant is asked of: the large argument's
// own when it is a constant, else a new empty one of its type (owned by
// made).
int askedValue(const PredExpr& arg, std::unique_ptr<baseAdt>& made, baseAdt*& asked) {
  if (arg.isConstant()) {
    asked = arg.getValue();
    return 0;
  }
  baseAdt* v = nullptr;
  const int rc = tarvAdtInfo.getInstance(arg.getValue()->myType(), v);
  made.reset(v);
  if (rc != 0 || v == nullptr) return TUPLE_ADT_FAILED(rc != 0 ? rc : adtFAILURE);
  asked = v;
  return 0;
}

}  // namespace

int PredFuncEntry::getMemUse(const MemUseHint& hint, MemUseInfo& info) {
  if (numArgs < 1) return 0;
  LargeCall call(args, numArgs);
  if (call.large < 0) return 0;
  std::unique_ptr<baseAdt> made;
  baseAdt* asked = nullptr;
  if (int rc = askedValue(args[call.large], made, asked)) return rc;
  // A method's slot 0 is the value it is applied to.
  const bool method = funcType == _method;
  asked->getMemUse(funcId, call.values.get() + (method ? 1 : 0), numArgs - (method ? 1 : 0), hint,
                   info);
  // Nested functions add theirs after the outer value wrote its own.
  MemUseHint nested;
  nested.resultIsArgument = true;
  for (int32_t i = 0; i < numArgs; ++i) {
    if (!args[i].isFunction()) continue;
    MemUseInfo t;
    args[i].getFuncPtr()->getMemUse(nested, t);
    info += t;
  }
  return 0;
}

int PredFuncEntry::setMemUse(const MemUseHint& hint, const MemUseSpec& spec) {
  if (numArgs < 2) return 0;
  LargeCall call(args, numArgs);
  if (call.large < 0) return 0;
  if (funcType != _method || !tarvAdtInfo.isLarge(retType)) return 0;
  std::unique_ptr<baseAdt> made;
  baseAdt* asked = nullptr;
  if (int rc = askedValue(args[call.large], made, asked)) return rc;
  auto* stores = dynamic_cast<LargeStoresAdt*>(args[numArgs - 1].getValue());
  asked->setMemUse(funcId, call.values.get() + 1, numArgs - 1, hint, spec, stores);
  MemUseHint nested;
  nested.resultIsArgument = true;
  for (int32_t i = 0; i < numArgs; ++i)
    if (args[i].isFunction()) args[i].getFuncPtr()->setMemUse(nested, spec);
  return 0;
}

namespace {
// Constants and references need no memory; no builder makes an expression
// of another kind that is asked.
void checkNeedsNothing(PredExpr::PredExprType t) {
  TUPLE_CHECK(t == PredExpr::_constant || t == PredExpr::_attribute || t == PredExpr::_oidref);
}
}  // namespace

int PredExpr::getMemUse(const MemUseHint& hint, MemUseInfo& info) {
  if (type == _function) return funcPtr->getMemUse(hint, info);
  checkNeedsNothing(type);
  return 0;
}

int PredExpr::setMemUse(const MemUseHint& hint, const MemUseSpec& spec) {
  if (type == _function) return funcPtr->setMemUse(hint, spec);
  checkNeedsNothing(type);
  return 0;
}

int PredTreeNode::getMemUse(const MemUseHint& hint, MemUseInfo& info) {
  MemUseInfo a, b;
  switch (type) {
    case _and:
    case _or:
      TUPLE_CHECK(left != nullptr && right != nullptr);
      left->getMemUse(hint, a);
      right->getMemUse(hint, b);
      break;
    case _predicate:
      lExpr->getMemUse(hint, a);
      rExpr->getMemUse(hint, b);
      break;
    case _nullpredicate: {
      PredExpr* e = lExpr != nullptr ? lExpr : rExpr;
      if (e != nullptr && e->isFunction()) e->getMemUse(hint, info);
      return 0;
    }
    case _empty:
      return 0;
    default:
      TUPLE_CHECK(false);
  }
  a += b;
  info = a;
  return 0;
}

int PredTreeNode::setMemUse(const MemUseHint& hint, const MemUseSpec& spec) {
  switch (type) {
    case _and:
    case _or:
      TUPLE_CHECK(left != nullptr && right != nullptr);
      left->setMemUse(hint, spec);
      right->setMemUse(hint, spec);
      return 0;
    case _predicate:
      lExpr->setMemUse(hint, spec);
      rExpr->setMemUse(hint, spec);
      return 0;
    case _nullpredicate: {
      PredExpr* e = lExpr != nullptr ? lExpr : rExpr;
      if (e != nullptr) e->setMemUse(hint, spec);
      return 0;
    }
    case _empty:
      return 0;
    default:
      TUPLE_CHECK(false);
  }
}

int ProjList::getMemUse(const MemUseHint& hint, MemUseInfo& info) {
  for (int i = 0; i < _count; ++i) {
    if (_elems[i].expr == nullptr) continue;
    MemUseInfo t;
    _elems[i].expr->getMemUse(hint, t);
    info += t;
  }
  return 0;
}

int ProjList::setMemUse(const MemUseHint& hint, const MemUseSpec& spec) {
  for (int i = 0; i < _count; ++i)
    if (_elems[i].expr != nullptr) _elems[i].expr->setMemUse(hint, spec);
  return 0;
}

int TupleProcessor::getMemUse(MemUseInfo& pred, MemUseInfo& proj) {
  const MemUseHint top;
  if (_predicate)
    if (int rc = _predicate->getMemUse(top, pred)) return TUPLE_CALLED(rc);
  for (uint32_t i = 0; i < _numProj; ++i) {
    MemUseInfo t;
    if (int rc = _projExprs[i].getMemUse(top, t)) return TUPLE_CALLED(rc);
    proj += t;
  }
  return 0;
}

int TupleProcessor::setMemUse(const MemAlloc* pred, const MemAlloc* proj) {
  const MemUseHint top;
  MemUseSpec p, q;
  p.max = pred != nullptr && pred->allocation == MemAlloc::MAX;
  q.max = proj != nullptr && proj->allocation == MemAlloc::MAX;
  if (_predicate)
    if (int rc = _predicate->setMemUse(top, p)) return TUPLE_CALLED(rc);
  for (uint32_t i = 0; i < _numProj; ++i)
    if (int rc = _projExprs[i].setMemUse(top, q)) return TUPLE_CALLED(rc);
  return 0;
}
