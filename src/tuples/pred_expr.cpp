// Expressions and function entries: construction, evaluation on a pair of
// tuples, deep copies, release and structural equality.
#include "pred_expr.h"

#include <cstring>
#include <iostream>
#include <memory>

#include "aggregate_step.h"
#include "base_adt.h"
#include "base_array_adt.h"
#include "pred_epoch.h"
#include "session/attr_rec.h"
#include "tuple.h"
#include "tuple_check.h"
#include "udf_input.h"

namespace {

void copyName(char* field, const char* name, int size) {
  const size_t n = name != nullptr ? strnlen(name, static_cast<size_t>(size - 1)) : 0;
  if (n != 0) std::memcpy(field, name, n);
  field[n] = '\0';
}

// A new empty value of type t; one the registry made before and cannot
// make again is a broken invariant of the process.
baseAdt* sameTypeValue(const AdtInfo::AttrType& t) {
  baseAdt* v = nullptr;
  const int rc = tarvAdtInfo.getInstance(t, v);
  TUPLE_CHECK(rc == 0 && v != nullptr);
  return v;
}

}  // namespace

// --- PredFuncEntry ---

PredFuncEntry::~PredFuncEntry() { release(); }

void PredFuncEntry::release() {
  delete[] args;
  args = nullptr;
  numArgs = 0;
}

int PredFuncEntry::init(const char* name, int32_t reg, AdtInfo::FuncId id, int32_t n, FuncType kind,
                        const AdtInfo::AttrType& ret) {
  if (n < 1) return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  release();
  copyName(funcName, name, kNameSize);
  funcReg = reg;
  funcId = id;
  args = new PredExpr[static_cast<size_t>(n)];
  numArgs = n;
  funcType = kind;
  retType = ret;
  return 0;
}

int PredFuncEntry::applyFunc(baseAdt* result, const Tuple& left, const Tuple& right) {
  // init never makes an entry without arguments.
  if (numArgs < 1) return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  // The argument values of one call: on the stack for the calls of up to
  // eight arguments, so a call allocates nothing.
  constexpr int kInline = 8;
  baseAdt* inlineValues[kInline];
  std::unique_ptr<baseAdt*[]> many;
  baseAdt** values = inlineValues;
  if (numArgs > kInline) {
    many.reset(new baseAdt*[static_cast<size_t>(numArgs)]);
    values = many.get();
  }
  for (int32_t i = 0; i < numArgs; ++i) {
    if (int rc = args[i].evaluate(left, right)) return TUPLE_CALLED(rc);
    values[i] = args[i].getValue();
    if (values[i] == nullptr) return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  }
  // A built-in aggregate of one operand (or a row count) with a step of
  // its own is called straight, as the registry would call it.
  if (funcType == _aggregate && (numArgs == 2 || numArgs == 3))
    if (agg_step::Fn step = agg_step::find(funcId)) {
      baseAdt* self = numArgs == 3 ? values[0] : nullptr;
      baseAdt* counter = values[numArgs - 2];
      baseAdt* state = values[numArgs - 1];
      // The registry's order and rule: the result's flag cleared first (it
      // may be the state itself), then a null operand or state makes the
      // call's result null, the step not run.
      result->setNullFlag(false);
      if ((self != nullptr && self->isNull()) || counter->isNull() || state->isNull()) {
        result->setNullFlag(true);
        return 0;
      }
      bool served = false;
      const int rc = step(funcId, self, counter, state, served);
      if (served) return rc != 0 ? TUPLE_ADT_FAILED(rc) : 0;
    }
  UdfInput frame;
  switch (funcType) {
    case _aggregate:
      // An aggregate of no operand (a row count) has only its state, the
      // counter and the result: they are the call's arguments, with no
      // value to apply it to.
      if (numArgs == 2) {
        frame.init(nullptr, numArgs, values, funcId);
        break;
      }
      [[fallthrough]];
    case _method:
      frame.init(values[0], numArgs - 1, values + 1, funcId);
      break;
    case _function:
      frame.init(nullptr, numArgs, values, funcId);
      break;
    default:
      std::cerr << "unknown type in applyFunc" << std::endl;
      return 0;
  }
  UdfServices services;
  result->setNullFlag(false);
  if (int rc = tarvAdtInfo.dispatch(frame, result, services)) return TUPLE_ADT_FAILED(rc);
  // A global phase's call: the partial, the counter, the result and the
  // partial's rows.
  if (funcType == _aggregate && numArgs >= 3)
    agg_step::countMerged(funcId, values[0], values[1], numArgs > 3 ? values[3] : nullptr);
  return 0;
}

int PredFuncEntry::copyInto(PredFuncEntry& c) const {
  std::memcpy(c.funcName, funcName, sizeof funcName);
  c.funcReg = funcReg;
  c.funcId = funcId;
  c.funcType = funcType;
  c.retType = retType;
  if (numArgs > 0) {
    c.args = new PredExpr[static_cast<size_t>(numArgs)];
    c.numArgs = numArgs;
    for (int32_t i = 0; i < numArgs; ++i)
      if (int rc = c.args[i].copy(args[i])) return rc;
  }
  return 0;
}

PredFuncEntry* PredFuncEntry::clone() const {
  auto* c = new PredFuncEntry;
  if (copyInto(*c) != 0) {
    delete c;
    return nullptr;
  }
  return c;
}

bool PredFuncEntry::equals(const PredFuncEntry& o) const {
  if (funcId != o.funcId || numArgs != o.numArgs || funcType != o.funcType ||
      retType.baseType() != o.retType.baseType() || funcReg != o.funcReg)
    return false;
  for (int32_t i = 0; i < numArgs; ++i)
    if (!args[i].equals(o.args[i])) return false;
  return true;
}

// --- PredExpr ---

namespace {

// Out of line: the walks that release trees recurse through dropValue, and
// on a server thread's stack its frame must stay small.
[[gnu::noinline]] void dropLargeData(baseAdt* value) {
  // A failure to destroy is on the error stack; the value goes regardless.
  if (auto* a = dynamic_cast<baseArrayAdt*>(value)) (void)a->dropLargeData();
}

}  // namespace

void PredExpr::dropValue() {
  ++changes;
  pred_epoch::changed();
  if (delExpVal && dropsLarge) dropLargeData(exprValue);
  if (delExpVal) delete exprValue;
  exprValue = nullptr;
  delExpVal = false;
  dropsLarge = false;
}

void PredExpr::setValue(baseAdt* value, bool own) {
  ++changes;
  pred_epoch::changed();
  if (value != exprValue) dropValue();
  exprValue = value;
  delExpVal = own;
}

void PredExpr::dropName() {
  if (_name == nullptr) return;
  tagged_alloc::releaseTagged(_name, std::strlen(_name) + 1);
  _name = nullptr;
}

void PredExpr::setName(const char* name, BlockArena* arena) {
  const size_t n = name != nullptr ? strnlen(name, static_cast<size_t>(kNameSize - 1)) : 0;
  // Copied before the old name goes: name may be this expression's own.
  char* to = nullptr;
  if (n != 0) {
    if (arena != nullptr) {
      to = static_cast<char*>(arena->take(n + 1));
    } else {
      char* base = static_cast<char*>(::operator new(tagged_alloc::kHead + n + 1));
      *reinterpret_cast<std::uintptr_t*>(base) = tagged_alloc::kGeneral;
      to = base + tagged_alloc::kHead;
    }
    std::memcpy(to, name, n);
    to[n] = '\0';
  }
  dropName();
  _name = to;
}

AdtInfo::AttrType PredExpr::myType() const {
  return exprValue != nullptr ? exprValue->myType() : AdtInfo::AttrType();
}

int PredExpr::put(const AdtInfo::AttrType& t, int32_t offset, int32_t size, uint32_t attrNum,
                  bool chase, bool leftFlag, bool isNotNull) {
  const AttrPredExpr loc(offset, size, attrNum, chase, leftFlag, isNotNull);
  if (!loc.wellFormed()) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  type = _attribute;
  delete funcPtr;
  funcPtr = nullptr;
  if (attrPtr == nullptr)
    attrPtr = new AttrPredExpr(loc);
  else
    *attrPtr = loc;
  dropValue();
  baseAdt* v = nullptr;
  if (int rc = tarvAdtInfo.getInstance(t, v)) {
    delete v;
    return TUPLE_ADT_FAILED(rc);
  }
  exprValue = v;
  delExpVal = true;
  return 0;
}

int PredExpr::put(baseAdt* value) {
  // The copy is made before anything is released: value may be this
  // expression's own. A failed copy leaves the new value in place.
  baseAdt* v = nullptr;
  const int made = tarvAdtInfo.getInstance(value->myType(), v);
  if (made != 0) {
    delete v;
    v = nullptr;
  }
  const int rc = made != 0 ? made : v->copy(*value);
  // Some types' copies keep the target's null flag; a constant is the
  // value given, null or not.
  if (v != nullptr) v->setNullFlag(value->isNull());
  type = _constant;
  dropValue();
  delete attrPtr;
  attrPtr = nullptr;
  delete funcPtr;
  funcPtr = nullptr;
  exprValue = v;
  delExpVal = v != nullptr;
  return TUPLE_ADT_FAILED(rc);
}

int PredExpr::put(PredFuncEntry* entry) {
  // A row count (count(*)) is an aggregate of no operand: the aggregation
  // gives it its state before it is applied. Any other entry needs one.
  if (entry == nullptr ||
      (entry->getNumArgs() < 1 && !entry->isAggregate())) {
    delete entry;
    return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  }
  type = _function;
  dropValue();
  delete attrPtr;
  attrPtr = nullptr;
  if (funcPtr != entry) delete funcPtr;
  funcPtr = entry;
  baseAdt* v = nullptr;
  if (int rc = tarvAdtInfo.getInstance(entry->funcRetType(), v)) {
    delete v;
    return TUPLE_ADT_FAILED(rc);
  }
  exprValue = v;
  delExpVal = true;
  return 0;
}

int PredExpr::initAttrExpr(const AttrRec& rec) {
  if (int rc = put(rec.type, rec.offset, rec.length, static_cast<uint32_t>(rec.attrId),
                   rec.length == -1, true, true))
    return TUPLE_CALLED(rc);
  return 0;
}

int PredExpr::evaluateOther(const Tuple& left, const Tuple& right) {
  switch (type) {
    case _attribute: {
      // put leaves an attribute without a value when the registry fails.
      if (exprValue == nullptr) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      if (attrPtr->leftFlag()) return left.getAttribute(exprValue, *attrPtr, true);
      if (&right == &Tuple::null) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      return right.getAttribute(exprValue, *attrPtr, true);
    }
    case _function:
      if (exprValue == nullptr) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      if (int rc = funcPtr->applyFunc(exprValue, left, right)) return TUPLE_CALLED(rc);
      return 0;
    case _constant:
      return 0;
    default:
      // Unknown and object-id expressions compute nothing; the tuple
      // processor resolves object ids. One holding a value was made by no
      // builder of this layer.
      if (exprValue != nullptr) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      return 0;
  }
}

int PredExpr::copyInto(PredExpr& to) const {
  to.setName(_name);
  to.type = type;
  if (attrPtr != nullptr) to.attrPtr = new AttrPredExpr(*attrPtr);
  if (funcPtr != nullptr) {
    to.funcPtr = new PredFuncEntry;
    if (int rc = funcPtr->copyInto(*to.funcPtr)) return rc;
  }
  if (exprValue == nullptr) return 0;
  if (dropsLarge) {
    // A clone would name this expression's records, which go when it does.
    baseAdt* own = nullptr;
    if (int rc = copyIntoOperatorStore(*exprValue, own)) return TUPLE_CALLED(rc);
    to.exprValue = own;
    to.delExpVal = true;
    to.dropsLarge = true;
    return 0;
  }
  to.exprValue = type == _constant ? exprValue->clone() : sameTypeValue(exprValue->myType());
  TUPLE_CHECK(to.exprValue != nullptr);
  to.delExpVal = true;
  return 0;
}

PredExpr* PredExpr::clone() const {
  auto* c = new PredExpr;
  if (copyInto(*c) != 0) {
    delete c;
    return nullptr;
  }
  return c;
}

int PredExpr::copy(const PredExpr& o) {
  if (&o == this) return 0;
  cleanup();
  return o.copyInto(*this);
}

void PredExpr::cleanup() {
  // A substitution is undone before its expression is released.
  TUPLE_CHECK(sExprValue == nullptr);
  dropValue();
  delete funcPtr;
  funcPtr = nullptr;
  delete attrPtr;
  attrPtr = nullptr;
}

bool PredExpr::equals(const PredExpr& o) const {
  if (type != o.type) return false;
  // Only expressions of the three built kinds are ever compared.
  TUPLE_CHECK(type != _unknown && type != _oidref);
  if ((exprValue == nullptr) != (o.exprValue == nullptr)) return false;
  if (exprValue != nullptr && exprValue->myType().baseType() != o.exprValue->myType().baseType())
    return false;
  switch (type) {
    case _constant:
      return exprValue != nullptr && !exprValue->notEqual(*o.exprValue);
    case _attribute:
      return attrPtr != nullptr && o.attrPtr != nullptr && attrPtr->equals(*o.attrPtr);
    default:
      return funcPtr != nullptr && o.funcPtr != nullptr && funcPtr->equals(*o.funcPtr);
  }
}

AdtInfo::Operators flipOp(AdtInfo::Operators op) {
  switch (op) {
    case AdtInfo::_eq:
    case AdtInfo::_neq:
    case AdtInfo::_overlap:
    case AdtInfo::_notoverlap:
      return op;
    case AdtInfo::_lt:
      return AdtInfo::_gt;
    case AdtInfo::_le:
      return AdtInfo::_ge;
    case AdtInfo::_gt:
      return AdtInfo::_lt;
    case AdtInfo::_ge:
      return AdtInfo::_le;
    default:
      return AdtInfo::_noop;
  }
}
