// The tuple processor: set-up from a predicate and a projection list,
// clones, and the selection and projection of one input tuple or pair.
#include "tuple_processor.h"

#include <cstring>
#include <typeinfo>

#include "aptree.h"
#include "count_approx.h"
#include "expr_catalog.h"
#include "hist_adt.h"
#include "id_adts.h"
#include "integer_adt.h"
#include "pred_epoch.h"
#include "proj_list.h"
#include "real_adt.h"
#include "relation_catalog.h"
#include "scalar_shape.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_check.h"
#include "tv_oid.h"
#include "value_array.h"
#include "w_bitmap.h"
#include "w_endian.h"

TupleProcessor::TupleProcessor() = default;
TupleProcessor::~TupleProcessor() { dropProjection(); }

void TupleProcessor::dropProjection() {
  delete[] _projExprs;
  _projExprs = nullptr;
  _slots.reset();
  _copies.reset();
  _numProj = 0;
  _deferred = nullptr;
  _parked = false;
  _stateLent = false;
  _storesBegin = false;
  dropSteps();
}

void TupleProcessor::begin(const ProjList& proj, const ExtentRec& left, const ExtentRec& right) {
  _leftRel = left;
  _rightRel = right;
  dropProjection();
  _numProj = static_cast<uint32_t>(proj.count());
  if (_numProj != 0) _projExprs = new PredExpr[_numProj];
  _outputLength = static_cast<int32_t>(Tuple::firstSlot(_numProj));
}

void TupleProcessor::planCopy(uint32_t j) {
  const PredExpr& e = _projExprs[j];
  const AttrPredExpr* loc = e.attr();
  Copy& c = _copies[j];
  c.revision = e.revision();
  c.direct = Direct::none;
  c.fold = planFold(e);
  c.seen.valid = false;
  c.seen.stateValid = false;
  if (loc != nullptr) c.loc = *loc;
  if (e.kind() != PredExpr::_attribute || e.getValue() == nullptr || loc == nullptr ||
      !loc->wellFormed() || loc->isOid())
    return;
  if (!loc->chase() && loc->size() > 0 && loc->size() == _slots[j]) c.direct = Direct::fixed;
  // A STRING's stored form is its text and a NUL, which its reader takes.
  else if (loc->chase() && _slots[j] == -1 && isA<StringAdt>(*e.getValue()))
    c.direct = Direct::string;
}

bool TupleProcessor::layout(int32_t& length) {
  _slots.reset(_numProj != 0 ? new int32_t[_numProj] : nullptr);
  _copies.reset(_numProj != 0 ? new Copy[_numProj] : nullptr);
  dropSteps();
  int64_t n = Tuple::firstSlot(_numProj);
  for (uint32_t j = 0; j < _numProj; ++j) {
    const PredExpr& e = _projExprs[j];
    // What evaluate writes: constants, attributes and applications by their
    // value's type, object ids by theirs.
    AdtInfo::AttrType t;
    switch (e.kind()) {
      case PredExpr::_constant:
      case PredExpr::_attribute:
      case PredExpr::_function:
        t = e.getExprType();
        break;
      case PredExpr::_oidref:
        t = AdtInfo::AttrType(AdtInfo::_OidAdt);
        if (_oid == nullptr) _oid = std::make_unique<OidAdt>();
        break;
      default:
        return false;
    }
    const int b = t.baseType();
    if (b < 0 || b >= AdtInfo::NUM_ADTS) return false;
    const int size = t.getSize();
    _slots[j] = size;
    n += size == -1 ? 4 : size;
    if (size < -1 || n > INT32_MAX) return false;
  }
  for (uint32_t j = 0; j < _numProj; ++j) planCopy(j);
  length = static_cast<int32_t>(n);
  return true;
}

bool TupleProcessor::passesThrough(const ProjList& proj) const {
  if (_rightRel.extentId != nullExtRec.extentId) return false;
  if (proj.count() != _leftRel.attrCnt) return false;
  // The catalog is asked only when the list can be the relation: a
  // processor set up where there is none (or of no relation) is no
  // pass-through, and records nothing for it.
  Catalog* catalog = predCatalog();
  if (catalog == nullptr || _leftRel.empty()) return false;
  AttributeIterator it(catalog, _leftRel.name);
  if (it.error() != 0) return false;
  AttrRec a;
  for (int i = 0; i < proj.count(); ++i) {
    if (it.Iter(a) == 0) return false;
    const Aptree_t* t = proj.elem(i).ptree;
    const auto* attr = t != nullptr ? dynamic_cast<const Arelattr_t*>(t->func) : nullptr;
    if (attr == nullptr || std::strcmp(attr->relname(), ParserLeftExtentName) != 0 ||
        std::strcmp(attr->attrname(), a.name) != 0 || !a.isNotNull)
      return false;
  }
  return true;
}

int TupleProcessor::finish(const ProjList& proj) {
  for (uint32_t i = 0; i < _numProj; ++i) {
    const ProjList::ProjListElem& e = proj.elem(static_cast<int>(i));
    if (e.expr != nullptr) {
      if (int rc = _projExprs[i].copy(*e.expr)) return TUPLE_CALLED(rc);
    } else if (e.ptree != nullptr) {
      if (int rc = _projExprs[i].transform(e.name, *e.ptree, _leftRel, _rightRel))
        return TUPLE_CALLED(rc);
    } else {
      return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
    }
  }
  if (!layout(_outputLength)) return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
  _wholeLeftTuple = passesThrough(proj);
  _projHasOid = proj.hasOidRef();
  noteShape();
  return 0;
}

int TupleProcessor::init(const PredTreeNode& tree, const ProjList& proj, const ExtentRec& left,
                         const ExtentRec& right) {
  begin(proj, left, right);
  _predicate.Unlink();
  if (!tree.isEmpty()) {
    auto* copy = new PredTreeNode;
    if (int rc = copy->copy(tree)) {
      delete copy;
      return TUPLE_CALLED(rc);
    }
    _predicate = copy;
  }
  return finish(proj);
}

int TupleProcessor::init(const Aptree_t& tree, const ProjList& proj, const ExtentRec& left,
                         const ExtentRec& right) {
  begin(proj, left, right);
  _predicate.Unlink();
  if (tree.func != nullptr) {
    _predicate = new PredTreeNode;
    if (int rc = _predicate->transform(tree, _leftRel, _rightRel)) return TUPLE_CALLED(rc);
  }
  return finish(proj);
}

int TupleProcessor::init(PredTreeNode* tree) {
  _predicate = tree;
  return 0;
}

TupleProcessor* TupleProcessor::clone(bool deep) const {
  settle();
  auto* c = new TupleProcessor;
  c->_outputLength = _outputLength;
  c->_leftRel = _leftRel;
  c->_rightRel = _rightRel;
  c->_numProj = _numProj;
  c->_wholeLeftTuple = _wholeLeftTuple;
  c->_projHasOid = _projHasOid;
  if (_oid != nullptr) c->_oid = std::make_unique<OidAdt>();
  if (deep && _predicate) {
    PredTreeNode* copy = _predicate->clone();
    if (copy == nullptr) {
      delete c;
      return nullptr;
    }
    c->_predicate = copy;
  } else {
    c->_predicate = _predicate;
  }
  if (_numProj != 0) {
    c->_projExprs = new PredExpr[_numProj];
    c->_slots.reset(new int32_t[_numProj]);
    c->_copies.reset(new Copy[_numProj]);
    for (uint32_t i = 0; i < _numProj; ++i) {
      if (c->_projExprs[i].copy(_projExprs[i]) != 0) {
        delete c;
        return nullptr;
      }
      c->_slots[i] = _slots[i];
      c->planCopy(i);
    }
  }
  c->noteShape();
  return c;
}

inline bool TupleProcessor::copyStraight(const Copy& c, uint32_t j, Tuple& out, uint32_t p,
                                         const Input& left, const Input& right) const {
  const AttrPredExpr& loc = c.loc;
  const Input& from = loc.leftFlag() ? left : right;
  if (!from.ok) return false;
  const unsigned char* at;
  int len;
  // Bounded as getAttribute bounds it; a record it refuses goes the full
  // way, which says so. planCopy gave a straight copy only to a well-formed
  // locator other than the object id.
  switch (from.tuple.locateIn(from.count, from.first, loc, at, len)) {
    case Tuple::Stored::other:
      return false;
    case Tuple::Stored::null:
      w_bits::set(out.body() + 4, j);
      // A variable slot of a null value holds 0.
      if (c.direct == Direct::string) w_be::store32(out.body() + p, 0);
      return true;
    case Tuple::Stored::found:
      break;
  }
  if (c.direct == Direct::fixed) {
    copyStored(out.body() + p, at, static_cast<uint32_t>(len));
    return true;
  }
  const void* nul = std::memchr(at, 0, static_cast<size_t>(len));
  if (nul == nullptr) return false;
  const uint32_t n = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - at) + 1;
  // The value's stored form, as the type writes it: the text, its NUL and
  // zeros up to a multiple of 4, which is what its measure reads back.
  const uint32_t stored = (n + 3) & ~3u;
  const uint32_t end = out.length();
  if (uint64_t{end} + stored > INT32_MAX) return false;
  out.reallocate(end + stored);
  std::memcpy(out.body() + end, at, n);
  std::memset(out.body() + end + n, 0, stored - n);
  w_be::store32(out.body() + p, end);
  out.setTupLen(end + stored);
  return true;
}

uint32_t TupleProcessor::beginRecord(Tuple& out) const {
  out.beginRecord(static_cast<uint32_t>(_outputLength), _numProj);
  return Tuple::firstSlot(_numProj);
}

namespace {

// The type of a fold's running result: the type's own step keeps it so.
template <class Fold>
const std::type_info& accType(Fold fold) {
  switch (fold) {
    case Fold::avg:
    case Fold::sumReal:
      return typeid(RealAdt);
    case Fold::countApprox:
      return typeid(CountApproxAdt);
    case Fold::hist:
      return typeid(HistAdt);
    default:
      return typeid(Int4Adt);
  }
}

}  // namespace

// In line: a state switch makes every fold after it check the new state.
inline bool TupleProcessor::checkState(Fold fold, const PredExpr* args, FoldSeen& seen) {
  seen.stateValid = false;
  baseAdt* cv = args[1].getValue();
  baseAdt* av = args[2].getValue();
  if (cv == nullptr || av == nullptr || typeid(*cv) != typeid(Int4Adt) ||
      typeid(*av) != accType(fold))
    return false;
  seen.revisions[1] = args[1].revision();
  seen.revisions[2] = args[2].revision();
  seen.counter = cv;
  seen.acc = av;
  seen.stateValid = true;
  return true;
}

bool TupleProcessor::countsRows(const PredExpr& constant) {
  // A substitution may have changed the constant since the plan; a NULL
  // one counts nothing, as the full way says.
  const baseAdt* x = constant.getValue();
  return constant.isConstant() && x != nullptr && !x->isNull() && typeid(*x) == typeid(Int4Adt);
}

bool TupleProcessor::recheck(Fold fold, const PredExpr* args, FoldSeen& seen) {
  if (fold == Fold::rows) {
    if (!countsRows(args[0])) return false;
  } else if (!seen.valid || seen.revisions[0] != args[0].revision()) {
    if (!checkOperand(fold, args, seen)) return false;
  }
  if (!seen.stateValid || seen.revisions[1] != args[1].revision() ||
      seen.revisions[2] != args[2].revision())
    if (!checkState(fold, args, seen)) return false;
  return true;
}

inline bool TupleProcessor::readOperand(const AttrPredExpr& x, const Input& left, Operand& last) {
  // checkOperand took only an unchased slot of 4 or 8 bytes: the bounds
  // of locateIn for it.
  const auto width = static_cast<uint32_t>(x.size());
  if (x.attrNum() == last.attrNum && x.offset() == last.offset && width == last.width) return true;
  const uint32_t len = left.tuple.length();
  if (x.attrNum() >= left.count) return false;
  const bool null = w_bits::is_set(left.tuple.body() + 4, x.attrNum());
  if (!null && uint64_t{static_cast<uint32_t>(x.offset())} + width > len) return false;
  last.attrNum = x.attrNum();
  last.offset = x.offset();
  last.width = width;
  last.null = null;
  if (!null) readSlot(left.tuple.body() + x.offset(), width, last);
  return true;
}

inline void TupleProcessor::readSlot(const unsigned char* at, uint32_t width, Operand& last) {
  if (width == 8)
    last.real = std::bit_cast<double>(w_be::load64(at));
  else
    last.value = static_cast<int32_t>(w_be::load32(at));
}

inline bool TupleProcessor::foldValue(Fold fold, const Operand& last, baseAdt& cv, baseAdt& av,
                                      baseAdt& result) {
  if (last.null) [[unlikely]] {
    // A null operand folds nothing; the call's result is null.
    result.setNullFlag(true);
    return true;
  }
  const int32_t v = last.value;
  auto& counter = static_cast<Int4Adt&>(cv);
  const int32_t n = counter.getIntVal();
  // Tested in the order a list mostly holds them, each a compare: a jump
  // table costs more per step than the two or three compares it saves.
  // Each fold tests the counter's limit itself (SUM and COUNT as the
  // counter's own overflow), so the common path runs straight on.
  int32_t next;
  if (fold == Fold::sum) {
    auto& acc = static_cast<Int4Adt&>(av);
    int32_t sum = v;
    if (__builtin_add_overflow(n, 1, &next)) [[unlikely]]
      return false;
    if (n != 0 && __builtin_add_overflow(acc.getIntVal(), v, &sum)) return false;
    acc.setIntVal(sum);
    counter.setIntVal(next);
  } else if (fold == Fold::count) {
    auto& acc = static_cast<Int4Adt&>(av);
    int32_t m = 1;
    if (__builtin_add_overflow(n, 1, &next)) [[unlikely]]
      return false;
    if (n != 0 && __builtin_add_overflow(acc.getIntVal(), 1, &m)) return false;
    counter.setIntVal(next);
    acc.setIntVal(m);
  } else if (fold == Fold::sumReal) {
    // The count stops at INT's maximum in the type's step: left to it.
    if (n == INT32_MAX) [[unlikely]]
      return false;
    auto& acc = static_cast<RealAdt&>(av);
    acc.setRealVal(n == 0 ? last.real : acc.getRealVal() + last.real);
    counter.setIntVal(n + 1);
  } else if (fold == Fold::avg) {
    if (n == INT32_MAX) [[unlikely]]
      return false;
    auto& acc = static_cast<RealAdt&>(av);
    const double d = static_cast<double>(v);
    acc.setRealVal(n == 0 ? d : (acc.getRealVal() * n + d) / (n + 1.0));
    counter.setIntVal(n + 1);
  } else if (fold == Fold::min || fold == Fold::max) {
    auto& acc = static_cast<Int4Adt&>(av);
    if (n == 0) {
      acc.setIntVal(v);
      counter.setIntVal(1);
    } else if (fold == Fold::min ? acc.getIntVal() > v : acc.getIntVal() < v) {
      acc.setIntVal(v);
    }
  } else if (fold == Fold::countApprox) {
    // The count of values folded stops at its limit, as the step's does.
    if (static_cast<CountApproxAdt&>(av).addValue(v) != 0) return false;
    if (n != INT32_MAX) counter.setIntVal(n + 1);
  } else if (fold == Fold::hist) {
    // A sample that cannot be taken changed nothing: the full way says why.
    if (static_cast<HistAdt&>(av).addSample(&v) != 0) return false;
    if (n != INT32_MAX) counter.setIntVal(n + 1);
  } else {
    return false;
  }
  result.setNullFlag(false);
  return true;
}

bool TupleProcessor::foldRows(Copy& c, PredExpr& e) {
  const PredExpr* args = e.getFuncPtr()->getArgs();
  if (!countsRows(args[0])) return false;
  FoldSeen& seen = c.seen;
  if (!seen.stateValid || seen.revisions[1] != args[1].revision() ||
      seen.revisions[2] != args[2].revision())
    if (!checkState(Fold::count, args, seen)) return false;
  baseAdt* result = e.getValue();
  if (result == nullptr || seen.counter->isNull() || seen.acc->isNull()) return false;
  Operand one;
  one.value = 1;
  return foldValue(Fold::count, one, *seen.counter, *seen.acc, *result);
}

// In line: it runs once per aggregate of every tuple folded.
inline bool TupleProcessor::foldInLine(Copy& c, PredExpr& e, const Input& left,
                                       Operand& last) const {
  const Fold fold = c.fold;
  if (fold == Fold::rows) [[unlikely]]
    return foldRows(c, e);
  const PredExpr* args = e.getFuncPtr()->getArgs();
  FoldSeen& seen = c.seen;
  // One test for both parts of what was checked; a part that no longer
  // holds is checked again (the operand out of line).
  const uint32_t moved = (seen.revisions[0] ^ args[0].revision()) |
                         (seen.revisions[1] ^ args[1].revision()) |
                         (seen.revisions[2] ^ args[2].revision());
  if (!(seen.valid & seen.stateValid) || moved != 0) [[unlikely]] {
    // After a state switch only the state moved: its types, in line.
    const bool state = seen.valid && seen.revisions[0] == args[0].revision();
    if (!(state ? checkState(fold, args, seen) : recheck(fold, args, seen))) return false;
  }
  baseAdt* cv = seen.counter;
  baseAdt* av = seen.acc;
  baseAdt* result = e.getValue();
  // The state's null flags are refreshed in place, so they are read each
  // time.
  if (result == nullptr || cv->isNull() || av->isNull()) return false;
  return readOperand(seen.operand, left, last) && foldValue(fold, last, *cv, *av, *result);
}

inline bool TupleProcessor::deferredState(Fold fold, const baseAdt* cv, const baseAdt* av) {
  return defersState(fold) && cv != nullptr && av != nullptr && typeid(*cv) == typeid(Int4Adt) &&
         typeid(*av) == accType(fold) && !cv->isNull() && !av->isNull();
}

inline bool TupleProcessor::foldDeferred(Copy& c, const PredExpr& e, const Input& left,
                                         Operand& last, baseAdt* cv, baseAdt* av) const {
  const Fold fold = c.fold;
  const PredExpr* args = e.getFuncPtr()->getArgs();
  // The types checkState admits, read for every record: each may come
  // with another group's state.
  if (!deferredState(fold, cv, av)) return false;
  // The expression's value while loaded is the state's result.
  if (fold == Fold::rows)
    return countsRows(args[0]) && foldValue(Fold::count, Operand(), *cv, *av, *av);
  FoldSeen& seen = c.seen;
  if (!seen.valid || seen.revisions[0] != args[0].revision()) [[unlikely]]
    if (!checkOperand(fold, args, seen)) return false;
  return readOperand(seen.operand, left, last) && foldValue(fold, last, *cv, *av, *av);
}

inline void TupleProcessor::readStep(const FoldStep& f, const unsigned char* body, Operand& last) {
  // The slot is read null or not: holdsRun put it inside the record.
  last.null = (body[4 + f.nullByte] & f.nullMask) != 0;
  readSlot(body + f.operand.offset(), static_cast<uint32_t>(f.operand.size()), last);
}

inline bool TupleProcessor::holdsRun(const Tuple& left) const {
  const unsigned char* const body = left.body();
  const uint32_t len = left.length();
  // _runEnd covers the count word.
  if (body == nullptr || len < _runEnd) return false;
  const uint32_t count = w_be::load32(body);
  if (count > INT32_MAX || count < _runCount) return false;
  return 4 + uint64_t{Tuple::bitmapBytes(count)} <= len;
}

template <class FoldFn>
inline bool TupleProcessor::runSteps(const Tuple& left, uint32_t& resume, unsigned& stopped,
                                     FoldFn fold) const {
  // A record that does not hold every slot goes the full way, which bounds
  // each read by itself.
  if (!holdsRun(left)) [[unlikely]] {
    resume = 0;
    stopped = 0;
    return false;
  }
  const unsigned char* const body = left.body();
  Operand last;
  // A rows step counts as COUNT counts a value that is not null.
  const Operand one;
  const FoldStep* const run = _run.get();
  const uint32_t n = _runSteps;
  for (uint32_t s = 0; s < n; ++s) {
    const FoldStep& f = run[s];
    if (f.reread) readStep(f, body, last);
    if (!fold(f, s, f.constant != nullptr ? one : last)) [[unlikely]] {
      resume = f.index;
      stopped = s;
      return false;
    }
  }
  return true;
}

inline bool TupleProcessor::runFolds(const Tuple& left, uint32_t& resume) const {
  unsigned stopped;
  return runSteps(left, resume, stopped, [](const FoldStep& f, uint32_t, const Operand& last) {
    // The state's null flags are refreshed in place, so they are read each
    // time; a step the type's own would refuse goes the full way from this
    // element on.
    return !f.counter->isNull() && !f.acc->isNull() &&
           (f.constant == nullptr || countsRows(*f.constant)) &&
           foldValue(f.constant != nullptr ? Fold::count : f.fold, last, *f.counter, *f.acc,
                     *f.result);
  });
}

inline int TupleProcessor::evaluateFolds(const Tuple& left, const Tuple& right) {
  uint32_t from = 0;
  if (_runEpoch == pred_epoch::now() && runFolds(left, from)) [[likely]]
    return 0;
  return evaluateFoldsFrom(left, right, from);
}

int TupleProcessor::evaluateFoldsFrom(const Tuple& left, const Tuple& right, uint32_t from) {
  const int rc = evaluateFunctions(left, right, from);
  // A list whose steps were tried at this epoch and not planned has no run
  // to plan: planRun would only note the epoch again (a shared write) on
  // every row after a state switch, which drops the run's state.
  const uint64_t now = pred_epoch::now();
  if (rc == 0 && _runTried != now && (_stepsEpoch == now || _stepsTried != now)) planRun();
  return rc;
}

int TupleProcessor::evaluate(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left,
                             const Tuple& right, bool noOutput, bool predicateHolds) {
  // A row of an aggregation without a predicate whose state the processor
  // holds: what produce does for it, with none of its other tests. The
  // rest keeps its own frame, so that this row's path sets up no more
  // than the folds need.
  if (noOutput && !predicateHolds && !_predicate && _deferred == nullptr && _storesBegin &&
      out.buf() != nullptr && out.bufferLen() >= static_cast<uint32_t>(_outputLength)) [[likely]] {
    result = PredTreeNode::SQLtrue;
    out.beginOneWordRecord(static_cast<uint32_t>(_outputLength), _numProj);
    return evaluateFolds(left, right);
  }
  return evaluateAny(result, out, left, right, noOutput, predicateHolds);
}

int TupleProcessor::evaluateAny(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left,
                                const Tuple& right, bool noOutput, bool predicateHolds) {
  // Values' null flags are not cleared beforehand: every read of an
  // attribute and every application sets its value's flag, a constant keeps
  // its own (a projected NULL literal stays null), and a function taken as
  // it stands keeps a null result null.
  if (!predicateHolds && _predicate) return qualifyThen(result, out, left, right, noOutput);
  result = PredTreeNode::SQLtrue;
  return produce(out, left, right, noOutput, predicateHolds);
}

int TupleProcessor::qualifyThen(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left,
                                const Tuple& right, bool noOutput) {
  if (int rc = _predicate->evalPred(result, left, right)) return TUPLE_CALLED(rc);
  if (result != PredTreeNode::SQLtrue) return 0;
  return produce(out, left, right, noOutput, false);
}

inline int TupleProcessor::produce(Tuple& out, const Tuple& left, const Tuple& right, bool noOutput,
                                   bool predicateHolds) {
  // A buffer that holds the record: begun with stores alone.
  const auto length = static_cast<uint32_t>(_outputLength);
  if (_storesBegin && out.buf() != nullptr && out.bufferLen() >= length) [[likely]] {
    out.beginOneWordRecord(length, _numProj);
    return produceFrom(out, left, right, noOutput, predicateHolds);
  }
  if (_wholeLeftTuple) {
    out.setData(left.body(), left.length());
    return 0;
  }
  return produceBegun(out, left, right, noOutput, predicateHolds);
}

inline int TupleProcessor::produceFrom(Tuple& out, const Tuple& left, const Tuple& right,
                                       bool noOutput, bool predicateHolds) {
  if (noOutput && !predicateHolds)
    return _deferred != nullptr ? evaluateDeferred(left, right) : evaluateFolds(left, right);
  return project(out, left, right, noOutput, predicateHolds);
}

int TupleProcessor::produceBegun(Tuple& out, const Tuple& left, const Tuple& right, bool noOutput,
                                 bool predicateHolds) {
  out.beginRecord(static_cast<uint32_t>(_outputLength), _numProj);
  return produceFrom(out, left, right, noOutput, predicateHolds);
}

int TupleProcessor::evaluateUnder(PredTreeNode* pred, PredTreeNode::SQLBool& result,
                                  Tuple& out, const Tuple& left, const Tuple& right) {
  if (pred != nullptr) {
    if (int rc = pred->evalPred(result, left, right)) return TUPLE_CALLED(rc);
    if (result != PredTreeNode::SQLtrue) return 0;
  }
  result = PredTreeNode::SQLtrue;
  return produce(out, left, right, false, false);
}

int TupleProcessor::project(Tuple& out, const Tuple& left, const Tuple& right, bool noOutput,
                            bool predicateHolds) {
  settle();
  uint32_t p = Tuple::firstSlot(_numProj);
  const Input l(left), r(right);
  Operand last;
  for (uint32_t j = 0; j < _numProj; ++j) {
    PredExpr& e = _projExprs[j];
    // The plan of a straight copy holds while the expression is unchanged.
    if (_copies[j].revision != e.revision()) planCopy(j);
    Copy& c = _copies[j];
    if (c.direct != Direct::none && !noOutput && copyStraight(c, j, out, p, l, r)) {
      p += _slots[j] == -1 ? 4 : static_cast<uint32_t>(_slots[j]);
      continue;
    }
    baseAdt* v;
    switch (e.kind()) {
      case PredExpr::_constant:
        if (noOutput) continue;
        v = e.getValue();
        break;
      case PredExpr::_function:
        if (!predicateHolds) {
          if (c.fold == Fold::none || !l.ok || !foldInLine(c, e, l, last))
            if (int rc = e.evaluate(left, right)) return TUPLE_CALLED(rc);
        }
        if (noOutput) continue;
        v = e.getValue();
        break;
      case PredExpr::_attribute:
        if (noOutput) continue;
        if (int rc = e.evaluate(left, right)) return TUPLE_CALLED(rc);
        v = e.getValue();
        break;
      case PredExpr::_oidref:
        if (noOutput) continue;
        _oid->set(*(e.attr() == nullptr || e.attr()->leftFlag() ? left.tpOid() : right.tpOid()));
        v = _oid.get();
        break;
      default:
        // layout admits no other kind, at set-up and when unpacked.
        return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
    }
    // An aggregate read from a Valise has its value in its arguments.
    if (v == nullptr) return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
    const int32_t size = _slots[j];
    const AttrPredExpr loc(static_cast<int32_t>(p), size, j, size == -1, true, false);
    if (int rc = out.setAttribute(loc, v)) return TUPLE_CALLED(rc);
    // setAttribute wrote a fixed value only into a slot of exactly its
    // width, so the slots add up to the output length set up with them.
    p += size == -1 ? 4 : static_cast<uint32_t>(size);
  }
  return 0;
}

inline int TupleProcessor::evaluateOther(PredExpr& e, const Tuple& left, const Tuple& right) {
  switch (e.kind()) {
    case PredExpr::_function:
      if (int rc = e.evaluate(left, right)) return TUPLE_CALLED(rc);
      return 0;
    case PredExpr::_constant:
    case PredExpr::_attribute:
    case PredExpr::_oidref:
      return 0;
    default:
      // layout admits no other kind, at set-up and when unpacked.
      return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
  }
}

int TupleProcessor::evaluateFunctions(const Tuple& left, const Tuple& right, uint32_t first) {
  const Input l(left);
  Operand last;
  // Nothing an evaluation does moves the arrays.
  PredExpr* const exprs = _projExprs;
  Copy* const copies = _copies.get();
  const uint32_t n = _numProj;
  for (uint32_t j = first; j < n; ++j) {
    PredExpr& e = exprs[j];
    Copy& c = copies[j];
    if (c.revision != e.revision()) [[unlikely]]
      planCopy(j);
    // A fold is planned for an aggregate only, and the plan is current.
    if (c.fold != Fold::none) {
      if (l.ok && foldInLine(c, e, l, last)) continue;
      if (int rc = e.evaluate(left, right)) return TUPLE_CALLED(rc);
      continue;
    }
    if (int rc = evaluateOther(e, left, right)) return rc;
  }
  return 0;
}

inline bool TupleProcessor::runDeferred(const Tuple& left, baseAdt* const* state, uint32_t& resume,
                                        unsigned& k) const {
  return runSteps(left, resume, k, [state](const FoldStep& f, uint32_t s, const Operand& last) {
    baseAdt* cv = state[2 * s];
    baseAdt* av = state[2 * s + 1];
    // The types are read for every record: each may come with another
    // group's state. The expression's value while loaded is the result.
    return deferredState(f.fold, cv, av) && (f.constant == nullptr || countsRows(*f.constant)) &&
           foldValue(f.constant != nullptr ? Fold::count : f.fold, last, *cv, *av, *av);
  });
}

int TupleProcessor::evaluateDeferred(const Tuple& left, const Tuple& right) {
  uint32_t from = 0;
  unsigned k = 0;
  if (_stepsEpoch == pred_epoch::now() && runDeferred(left, _deferred->array(), from, k)) [[likely]]
    return 0;
  const int rc = evaluateDeferredFrom(left, right, from, k);
  if (rc == 0 && _stepsTried != pred_epoch::now()) planSteps();
  return rc;
}

int TupleProcessor::evaluateDeferredFrom(const Tuple& left, const Tuple& right, uint32_t first,
                                         unsigned k) {
  const Input l(left);
  Operand last;
  baseAdt* const* state = _deferred->array();
  // Aggregate k's state is at 2k and 2k + 1; every aggregate before the
  // current one was folded from there.
  for (uint32_t j = first; j < _numProj; ++j) {
    PredExpr& e = _projExprs[j];
    Copy& c = _copies[j];
    const bool current = c.revision == e.revision();
    if (current && c.fold != Fold::none) {
      if (l.ok && foldDeferred(c, e, l, last, state[2 * k], state[2 * k + 1])) {
        ++k;
        continue;
      }
    } else if (current && !e.isAggregate()) {
      if (int rc = evaluateOther(e, left, right)) return rc;
      continue;
    }
    // What is left reads the arguments: the state moved in first.
    settle();
    return evaluateFunctions(left, right, j);
  }
  return 0;
}
