// The tuple processor's UPDATE target lists and aggregates: new tuples and
// new values of an UPDATE, the aggregate state moved between the processor
// and the groups of an aggregation, and the result tuple of that state.
#include <cstring>
#include <memory>
#include <typeinfo>

#include "base_adt.h"
#include "integer_adt.h"
#include "pred_epoch.h"
#include "session/attr_rec.h"
#include "tuple.h"
#include "tuple_check.h"
#include "tuple_processor.h"
#include "value_array.h"

namespace {

// The locator of attribute j of a record, at offset, for a value of size
// (-1: variable, chased).
AttrPredExpr slotOf(int32_t offset, int32_t size, uint32_t j) {
  return AttrPredExpr(offset, size, j, size == -1, true, false);
}

// The first expression named name, or null.
PredExpr* named(PredExpr* exprs, uint32_t n, const char* name) {
  for (uint32_t i = 0; i < n; ++i)
    if (std::strcmp(exprs[i].attrName(), name) == 0) return &exprs[i];
  return nullptr;
}

int qualify(const RefCountPtr<PredTreeNode>& pred, const Tuple& t, PredTreeNode::SQLBool& result) {
  result = PredTreeNode::SQLtrue;
  if (pred)
    if (int rc = pred->evalPred(result, t, Tuple::null)) return TUPLE_CALLED(rc);
  return 0;
}

}  // namespace

// --- PredFuncEntry's aggregate state ---

namespace {
int counterIndex(int32_t numArgs) { return numArgs == 2 ? 0 : 1; }
}  // namespace

baseAdt* PredFuncEntry::getAggCounter() const {
  return numArgs < 2 ? nullptr : args[counterIndex(numArgs)].getValue();
}
baseAdt* PredFuncEntry::getAggResult() const {
  return numArgs < 2 ? nullptr : args[counterIndex(numArgs) + 1].getValue();
}
// A state set from outside a processor may be one a processor's run of
// folds holds: the epoch tells it to look again.
void PredFuncEntry::setAggCounter(baseAdt* v) {
  if (numArgs < 2) return;
  args[counterIndex(numArgs)].holdValue(v, true);
  pred_epoch::changed();
}
void PredFuncEntry::setAggResult(baseAdt* v) {
  if (numArgs < 2) return;
  args[counterIndex(numArgs) + 1].holdValue(v, true);
  pred_epoch::changed();
}
void PredFuncEntry::resetAggCounter() {
  baseAdt* c = getAggCounter();
  if (c == nullptr) return;
  const bool wasNull = c->isNull();
  // The counter is an INT; a state of another type is left alone.
  if (auto* i = dynamic_cast<Int4Adt*>(c)) {
    i->setIntVal(0);
    i->setNullFlag(wasNull);
  }
}

// --- UPDATE ---

uint32_t TupleProcessor::numAggregates() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < _numProj; ++i) n += _projExprs[i].isAggregate() ? 1 : 0;
  return n;
}

void TupleProcessor::clearComputedNulls() {
  // A constant keeps its flag: a NULL literal assigned stays NULL, and a
  // substituted group key is the caller's value, not to be changed. So
  // does an aggregate: while a state is loaded its value is the state's
  // result, whose flag the aggregation sets (NULL when no value was
  // folded).
  for (uint32_t i = 0; i < _numProj; ++i) {
    PredExpr& e = _projExprs[i];
    if (e.kind() != PredExpr::_constant && !e.isAggregate() && e.getValue() != nullptr)
      e.getValue()->setNullFlag(false);
  }
}

int TupleProcessor::update(int n, const AttrRec* attrs, int length, Tuple& newTuple,
                           const Tuple& oldTuple, PredTreeNode::SQLBool& result) {
  settle();
  if (int rc = qualify(_predicate, oldTuple, result)) return rc;
  if (result != PredTreeNode::SQLtrue) return 0;
  if (n < 0 || length < 0) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  clearComputedNulls();
  const auto len = static_cast<uint32_t>(length);
  newTuple.setTupLen(len);
  newTuple.allocate(len);
  newTuple.initBitmap(n);
  newTuple.setTupLen(len);
  for (int j = 0; j < n; ++j) {
    const AttrRec& a = attrs[j];
    PredExpr* e = named(_projExprs, _numProj, a.name);
    baseAdt* v = nullptr;
    std::unique_ptr<baseAdt> made;
    if (e != nullptr) {
      if (int rc = e->evaluate(oldTuple, Tuple::null)) return TUPLE_CALLED(rc);
      v = e->getValue();
      if (v == nullptr) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
      if (int rc = v->coerce(a.type)) return TUPLE_ADT_FAILED(rc);
    } else {
      baseAdt* fresh = nullptr;
      const int rc = tarvAdtInfo.getInstance(a.type, fresh);
      made.reset(fresh);
      if (rc != 0 || fresh == nullptr) return TUPLE_ADT_FAILED(rc != 0 ? rc : adtFAILURE);
      v = fresh;
    }
    const int32_t size = v->myType().getSize();
    const AttrPredExpr loc = slotOf(a.offset, size, static_cast<uint32_t>(j));
    if (made != nullptr)
      if (int rc = oldTuple.getAttribute(v, loc, true)) return TUPLE_CALLED(rc);
    if (int rc = newTuple.setAttribute(loc, v)) return TUPLE_CALLED(rc);
  }
  return 0;
}

int TupleProcessor::update(int n, const AttrRec* attrs, baseAdt** newValues, int* positions,
                           int count, const Tuple& tuple, PredTreeNode::SQLBool& result) {
  settle();
  if (int rc = qualify(_predicate, tuple, result)) return rc;
  if (result != PredTreeNode::SQLtrue) return 0;
  if (count < 0 || static_cast<uint32_t>(count) != _numProj)
    return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  int k = 0;
  for (int j = 0; j < n && k < count; ++j) {
    PredExpr* e = named(_projExprs, _numProj, attrs[j].name);
    if (e == nullptr) continue;
    if (int rc = e->evaluate(tuple, Tuple::null)) return TUPLE_CALLED(rc);
    baseAdt* v = e->getValue();
    if (v == nullptr) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    newValues[k] = v;
    if (int rc = v->coerce(attrs[j].type)) return TUPLE_ADT_FAILED(rc);
    positions[k] = j;
    ++k;
  }
  // A target that names no attribute of the relation (or two targets of
  // one name) is a corrupt target list from the plan, not a stop.
  if (k != count) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  return 0;
}

// --- Aggregates ---

bool TupleProcessor::containsCountAggr() const {
  if (_wholeLeftTuple) return false;
  for (uint32_t i = 0; i + 1 < _numProj; i += 2)
    if (_projExprs[i].isCountAggregate() && _projExprs[i + 1].isCountAggregate()) return true;
  return false;
}

int TupleProcessor::resetAggregateCounter() {
  settle();
  for (uint32_t i = 0; i < _numProj; ++i)
    if (_projExprs[i].isAggregate()) _projExprs[i].getFuncPtr()->resetAggCounter();
  return 0;
}

namespace {

// A state array's entries through its own accessors; an array of exactly
// the base class is reached by the same functions called directly, without
// the virtual calls (they run for every tuple of a grouped aggregation).
class StateSlots {
 public:
  explicit StateSlots(const AdtPtrArray& a)
      : _a(const_cast<AdtPtrArray&>(a)), _plain(typeid(a) == typeid(AdtPtrArray)) {}
  bool plain() const { return _plain; }
  int size() const { return _plain ? _a.AdtPtrArray::size() : _a.size(); }
  baseAdt* get(unsigned i) const { return _plain ? _a.AdtPtrArray::operator[](i) : _a[i]; }
  void set(unsigned i, baseAdt* v) {
    if (_plain)
      _a.AdtPtrArray::setElement(i, v);
    else
      _a.setElement(i, v);
  }

 private:
  AdtPtrArray& _a;
  const bool _plain;
};

// The counter's argument of an aggregate entry; the result's follows it.
// Null below two arguments, as getAggCounter answers.
PredExpr* stateArgs(const PredFuncEntry& f) {
  return f.getNumArgs() < 2 ? nullptr : f.getArgs() + counterIndex(f.getNumArgs());
}

}  // namespace

// Whether a state array of size entries holds the list's aggregates: one
// of two per element does without counting them.
bool TupleProcessor::stateFits(int size) const {
  const auto n = static_cast<uint64_t>(size < 0 ? 0 : size);
  return n >= 2ull * _numProj || n >= 2ull * numAggregates();
}

int TupleProcessor::getAggAdts(AdtPtrArray& state, bool allocate) {
  if (_deferred == &state && !allocate) {
    // The array holds the state already, the arguments none.
    if (!stateFits(state.AdtPtrArray::size()))
      return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    _deferred = nullptr;
    dropRun();
    return 0;
  }
  settle();
  dropRun();
  if (allocate) state.allocate(static_cast<int>(2 * numAggregates()));
  StateSlots slots(state);
  if (!stateFits(slots.size())) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  unsigned k = 0;
  bool folds = true;
  for (uint32_t i = 0; i < _numProj; ++i) {
    PredExpr& e = _projExprs[i];
    if (!e.isAggregate()) continue;
    PredExpr* a = stateArgs(*e.getFuncPtr());
    const bool current = planCurrent(i);
    folds = folds && current && a != nullptr && _copies[i].fold != Fold::none &&
            defersState(_copies[i].fold);
    baseAdt* result = a != nullptr ? a[1].getValue() : nullptr;
    slots.set(2 * k, a != nullptr ? a[0].getValue() : nullptr);
    slots.set(2 * k + 1, result);
    // The expression's own value is the result while state is loaded; the
    // one it was built with is its own and goes.
    if (e.getValue() != result)
      e.setValue(nullptr, true);
    else
      e.holdValue(nullptr, true);
    if (a != nullptr) {
      a[0].holdValue(nullptr, true);
      a[1].holdValue(nullptr, true);
    }
    if (current) restamp(i);
    ++k;
  }
  _parked = folds;
  _stateLent = false;
  return 0;
}

template <class Slots>
void TupleProcessor::loadState(const Slots& slots) const {
  dropRun();
  unsigned k = 0;
  for (uint32_t i = 0; i < _numProj; ++i) {
    PredExpr& e = _projExprs[i];
    if (!e.isAggregate()) continue;
    PredExpr* a = stateArgs(*e.getFuncPtr());
    const bool current = planCurrent(i);
    baseAdt* result = slots.get(2 * k + 1);
    // The value held is released only when it is not the state moved out
    // before (getAggAdts leaves none).
    if (e.getValue() != nullptr && e.getValue() != (a != nullptr ? a[1].getValue() : nullptr))
      e.setValue(result, true);
    else
      e.holdValue(result, true);
    if (a != nullptr) {
      // The state the processor was built with is its own and goes; one a
      // load lent before is that array's.
      if (!_stateLent) {
        if (a[0].getValue() != nullptr) a[0].setValue(nullptr, true);
        if (a[1].getValue() != nullptr) a[1].setValue(nullptr, true);
      }
      a[0].holdValue(slots.get(2 * k), true);
      a[1].holdValue(result, true);
    }
    if (current) _copies[i].revision = e.revision();
    ++k;
  }
  _stateLent = true;
}

void TupleProcessor::settleDeferred() const {
  const AdtPtrArray* s = _deferred;
  _deferred = nullptr;
  _parked = false;
  loadState(StateSlots(*s));
}

int TupleProcessor::setAggAdts(const AdtPtrArray& state) {
  const StateSlots slots(state);
  if (!stateFits(slots.size())) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  // A load replaces one deferred before it: loading over a loaded state
  // leaves what loading over none leaves.
  _deferred = nullptr;
  if (_parked && slots.plain()) {
    _deferred = &state;
    return 0;
  }
  _parked = false;
  loadState(slots);
  return 0;
}

int TupleProcessor::foldGroup(PredTreeNode::SQLBool& result, AdtPtrArray& state, const Tuple& left,
                              Tuple& scratch) {
  // The deferred load setAggAdts makes, the fold evaluate reaches for it
  // (no predicate, no pass-through), and getAggAdts's move out of it.
  if (_parked && !_predicate && !_wholeLeftTuple && typeid(state) == typeid(AdtPtrArray))
      [[likely]] {
    if (!stateFits(state.AdtPtrArray::size()))
      return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    _deferred = &state;
    result = PredTreeNode::SQLtrue;
    const int rc = evaluateDeferred(left, Tuple::null);
    if (_deferred == &state) {
      _deferred = nullptr;
      dropRun();
      return rc;
    }
    // A fold the steps could not take moved the state in.
    const int back = getAggAdts(state, false);
    return rc != 0 ? rc : back;
  }
  if (int rc = setAggAdts(state)) return rc;
  const int rc = evaluate(result, scratch, left, Tuple::null, true, false);
  const int back = getAggAdts(state, false);
  return rc != 0 ? rc : back;
}

int TupleProcessor::getAggregateRes(Tuple& out, const Tuple& in) {
  settle();
  clearComputedNulls();
  uint32_t p = beginRecord(out);
  for (uint32_t i = 0; i < _numProj; ++i) {
    PredExpr& e = _projExprs[i];
    baseAdt* v = nullptr;
    std::unique_ptr<baseAdt> made;
    switch (e.kind()) {
      case PredExpr::_function:
      case PredExpr::_constant:
        v = e.isAggregate() ? e.getFuncPtr()->getAggResult() : e.getValue();
        break;
      case PredExpr::_attribute: {
        baseAdt* fresh = nullptr;
        const int rc = tarvAdtInfo.getInstance(e.myType(), fresh);
        made.reset(fresh);
        if (rc != 0 || fresh == nullptr) return TUPLE_ADT_FAILED(rc != 0 ? rc : adtFAILURE);
        // The expression's own locator: the attribute of in.
        if (int r = in.getAttribute(fresh, *e.attr(), true)) return TUPLE_CALLED(r);
        v = fresh;
        break;
      }
      default:
        // An aggregation's list holds no object ids: layout admits them
        // for a projection only.
        return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    }
    // An aggregate whose state was moved out has no result to write.
    if (v == nullptr) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
    // The slot laid out for the expression: a result of another width (a
    // received form may carry one) is refused by setAttribute, so the
    // slots always add up to the output length.
    const int32_t size = _slots[i];
    if (int rc = out.setAttribute(slotOf(static_cast<int32_t>(p), size, i), v))
      return TUPLE_CALLED(rc);
    p += size == -1 ? 4 : static_cast<uint32_t>(size);
  }
  return 0;
}
