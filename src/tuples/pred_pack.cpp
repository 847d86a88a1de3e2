// Packed forms of locators, expressions, function entries, predicate trees
// and tuple processors, as operator messages carry them from the
// coordinator to the data servers. Writers and readers agree item by item;
// nothing lies between the forms and no form has a length prefix.
//
// Readers take bytes from other processes: every count is checked against
// the bytes that remain, every kind, operator and shape against what the
// builders make, and the depth of nested forms against kMaxPredDepth, the cap of the text readers,
// so a hostile buffer is refused (internal error 45) and never stops the process or allocates more
// than it holds. Each expression form takes at least 8 bytes (its name's length word and its kind),
// which bounds any count.
#include <cstring>
#include <memory>

#include "base_array_adt.h"
#include "large_stores.h"
#include "pred_expr.h"
#include "pred_text.h"
#include "pred_tree.h"
#include "tuple_check.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

constexpr uint32_t kMinExprBytes = 8;

int corruptForm(int line) { return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, line); }
#define CORRUPT_FORM() corruptForm(__LINE__)

// The Valise's refusal (it has recorded 45) as this reader's.
int refused(const Valise& v, int line) { return traceError(v.error(), __FILE_NAME__, line); }
#define REFUSED(v) refused((v), __LINE__)

// True when n forms of at least kMinExprBytes each can lie in what remains.
bool countFits(const Valise& v, uint64_t n) { return n * kMinExprBytes <= v.remaining(); }

bool isComparison(int32_t op) { return op >= AdtInfo::_eq && op <= AdtInfo::_notoverlap; }

}  // namespace

// --- AttrPredExpr ---

void AttrPredExpr::pack(Valise& v) const {
  v.packAnInt(_offset);
  v.packAnInt(_size);
  v.packAUInt(_attrNum);
  v.packABool(_chase);
  v.packABool(_leftFlag);
  v.packABool(_isNotNull);
}

int AttrPredExpr::unpack(Valise& v) {
  v.unpackAnInt(_offset);
  v.unpackAnInt(_size);
  v.unpackAUInt(_attrNum);
  v.unpackABool(_chase);
  v.unpackABool(_leftFlag);
  v.unpackABool(_isNotNull);
  if (v.error() != 0) return REFUSED(v);
  // Tuples refuse such a locator when they are read; it is no form a
  // builder of this layer made.
  if (!wellFormed()) return CORRUPT_FORM();
  return 0;
}

// --- PredExpr ---

int PredExpr::pack(Valise& v) const {
  v.packAString(attrName());
  v.packAnInt(type);
  switch (type) {
    case _constant:
      if (int rc = v.packAnAdt(exprValue)) return TUPLE_CALLED(rc);
      return 0;
    case _attribute:
    case _oidref:
      // Every builder gives a reference its locator.
      if (attrPtr == nullptr) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      v.packAnAttrType(myType());
      attrPtr->pack(v);
      return 0;
    case _function:
      if (funcPtr == nullptr) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      v.packAnAttrType(exprValue != nullptr ? exprValue->myType() : funcPtr->funcRetType());
      if (int rc = funcPtr->pack(v)) return TUPLE_CALLED(rc);
      return 0;
    default:
      return 0;
  }
}

namespace {

// True for a large value whose data already lie in chunk records (not
// local, not an unloaded data file): the second load phase refuses such a
// value. Every large type is an array (arrays, rasters, one-dimensional
// arrays and the character-based large objects).
bool isChunkedArray(const baseAdt& v) {
  const auto* a = dynamic_cast<const baseArrayAdt*>(&v);
  return a != nullptr && a->isChunked();
}

// The second load phase of a large constant read from a Valise: its data
// moves into the operator's own store, and the result replaces it. A large
// value already in chunks (an array, a raster or any other large type)
// still has them in the sender's stores, which the second phase cannot read
// from; they are copied by the type's COPY instead, so the operator never
// holds, nor later destroys, the records of the value it was sent.
int intoOperatorStore(baseAdt& read, baseAdt*& result) {
  result = nullptr;
  baseAdt* copy = nullptr;
  if (int rc = tarvAdtInfo.getInstance(read.myType(), copy)) {
    delete copy;
    return TUPLE_ADT_FAILED(rc);
  }
  std::unique_ptr<baseAdt> made(copy);
  baseAdt* s = nullptr;
  if (int rc = tarvAdtInfo.getInstance(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), s)) {
    delete s;
    return TUPLE_ADT_FAILED(rc);
  }
  std::unique_ptr<baseAdt> storesValue(s);
  auto* stores = dynamic_cast<LargeStoresAdt*>(s);
  auto* array = dynamic_cast<baseArrayAdt*>(&read);
  if (stores == nullptr || array == nullptr) return TUPLE_ADT_FAILED(ADT_SAVE_ERROR(adtFAILURE));
  if (stores->storeCount() < 1) stores->allocStores(1);
  stores->set(OperatorStoreName, "", 0);
  const baseAdt* args[1] = {stores};
  if (isChunkedArray(read)) {
    if (int rc = array->large_copy(args, 1, *made, false)) return TUPLE_ADT_FAILED(rc);
  } else if (int rc = array->adtAsciiToMemII(args, 1, *made, false)) {
    return TUPLE_ADT_FAILED(rc);
  }
  result = made.release();
  return 0;
}

}  // namespace

int PredExpr::copyIntoOperatorStore(baseAdt& v, baseAdt*& copy) {
  // v is chunked in the operator's store: the same COPY that brought it
  // there makes records of the copy's own beside it.
  if (int rc = intoOperatorStore(v, copy)) return TUPLE_CALLED(rc);
  return 0;
}

int PredExpr::unpack(Valise& v, int depth) {
  if (depth >= kMaxPredDepth) return CORRUPT_FORM();
  const char* name = nullptr;
  int32_t kind = 0;
  v.unpackAString(name);
  v.unpackAnInt(kind);
  if (v.error() != 0) return REFUSED(v);
  // No writer sends a name that does not fit the field.
  if (name != nullptr && std::strlen(name) >= static_cast<size_t>(kNameSize)) return CORRUPT_FORM();
  if (kind < _unknown || kind > _oidref) return CORRUPT_FORM();
  setName(name);
  dropValue();
  type = static_cast<PredExprType>(kind);
  // The value holder an attribute or an application carries.
  auto takeHolder = [&]() -> int {
    baseAdt* holder = nullptr;
    const int rc = v.unpackAnAdtType(holder);
    if (v.error() != 0) {
      delete holder;
      return REFUSED(v);
    }
    if (rc != 0) return TUPLE_CALLED(rc);
    setValue(holder, true);
    return 0;
  };
  switch (type) {
    case _constant: {
      baseAdt* value = nullptr;
      const int rc = v.unpackAnAdt(value);
      if (v.error() != 0) {
        delete value;
        return REFUSED(v);
      }
      if (rc != 0) return TUPLE_CALLED(rc);
      // A constant always has its value.
      if (value == nullptr) return CORRUPT_FORM();
      exprValue = value;
      delExpVal = true;
      if (!tarvAdtInfo.isLarge(value->myType())) return 0;
      baseAdt* moved = nullptr;
      if (int e = intoOperatorStore(*value, moved)) return TUPLE_CALLED(e);
      setValue(moved, true);
      // Data the phase put in chunks lie in the operator's store and are
      // this expression's to destroy; a local value has none.
      if (auto* a = dynamic_cast<baseArrayAdt*>(moved)) dropsLarge = !a->islocal();
      return 0;
    }
    case _attribute:
    case _oidref: {
      if (int e = takeHolder()) return e;
      delete attrPtr;
      attrPtr = new AttrPredExpr;
      if (int e = attrPtr->unpack(v)) return TUPLE_CALLED(e);
      ++changes;
      return 0;
    }
    case _function: {
      if (int e = takeHolder()) return e;
      delete funcPtr;
      funcPtr = new PredFuncEntry;
      // The entry is at its expression's level, its arguments one below, as
      // the text reader counts them.
      if (int e = funcPtr->unpack(v, depth)) return TUPLE_CALLED(e);
      // An aggregate's value lives in its result argument. Its packed form
      // carries the entry's return type instead, which must have values, as
      // put() demands of every function's, or that form would not read back.
      if (funcPtr->isAggregate()) {
        dropValue();
        baseAdt* ret = nullptr;
        const int made = tarvAdtInfo.getInstance(funcPtr->funcRetType(), ret);
        delete ret;
        if (made != 0) return TUPLE_ADT_FAILED(made);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// --- PredFuncEntry ---

int PredFuncEntry::pack(Valise& v) const {
  v.packAnInt(funcId);
  v.packAnInt(numArgs);
  v.packAnAttrType(retType);
  v.packAnInt(funcType);
  for (int32_t i = 0; i < numArgs; ++i) {
    if (funcType == _aggregate && i == 2) {
      // The result holder travels as its type: the receiver starts the
      // aggregate afresh.
      v.packAnAttrType(args[i].getValue() != nullptr ? args[i].getValue()->myType()
                                                     : args[i].getExprType());
      continue;
    }
    if (int rc = args[i].pack(v)) return TUPLE_CALLED(rc);
  }
  return 0;
}

int PredFuncEntry::unpack(Valise& v, int depth) {
  if (depth >= kMaxPredDepth) return CORRUPT_FORM();
  int32_t id = 0, n = 0, kind = 0;
  AdtInfo::AttrType ret;
  v.unpackAnInt(id);
  v.unpackAnInt(n);
  v.unpackAnAttrType(ret);
  v.unpackAnInt(kind);
  if (v.error() != 0) return REFUSED(v);
  if (n < 1 || !countFits(v, static_cast<uint64_t>(n))) return CORRUPT_FORM();
  if (kind != _method && kind != _aggregate && kind != _function) return CORRUPT_FORM();
  release();
  funcId = static_cast<AdtInfo::FuncId>(id);
  funcType = static_cast<FuncType>(kind);
  retType = ret;
  args = new PredExpr[static_cast<size_t>(n)];
  numArgs = n;
  for (int32_t i = 0; i < n; ++i) {
    if (funcType == _aggregate && i == 2) {
      baseAdt* t = nullptr;
      const int rc = v.unpackAnAdtType(t);
      std::unique_ptr<baseAdt> holder(t);
      if (v.error() != 0) return REFUSED(v);
      if (rc != 0) return TUPLE_CALLED(rc);
      if (int e = args[i].put(t)) return TUPLE_CALLED(e);
      continue;
    }
    if (int rc = args[i].unpack(v, depth + 1)) return TUPLE_CALLED(rc);
  }
  return 0;
}

// --- PredTreeNode ---

int PredTreeNode::pack(Valise& v) const {
  v.packAnInt(type);
  v.packAnInt(op);
  for (const PredExpr* e : {lExpr, rExpr}) {
    v.packABool(e != nullptr);
    if (e != nullptr)
      if (int rc = e->pack(v)) return TUPLE_CALLED(rc);
  }
  for (const PredTreeNode* n : {left, right}) {
    v.packABool(n != nullptr);
    if (n != nullptr)
      if (int rc = n->pack(v)) return TUPLE_CALLED(rc);
  }
  return 0;
}

int PredTreeNode::unpack(Valise& v, int depth) {
  if (depth >= kMaxPredDepth) return CORRUPT_FORM();
  int32_t t = 0, o = 0;
  v.unpackAnInt(t);
  v.unpackAnInt(o);
  if (v.error() != 0) return REFUSED(v);
  // No builder makes a projection node.
  if (t < _and || t > _empty || t == _projection) return CORRUPT_FORM();
  std::unique_ptr<PredExpr> exprs[2];
  std::unique_ptr<PredTreeNode> subtrees[2];
  for (auto& e : exprs) {
    bool present = false;
    v.unpackABool(present);
    if (v.error() != 0) return REFUSED(v);
    if (!present) continue;
    e = std::make_unique<PredExpr>();
    if (int rc = e->unpack(v, depth + 1)) return TUPLE_CALLED(rc);
  }
  for (auto& n : subtrees) {
    bool present = false;
    v.unpackABool(present);
    if (v.error() != 0) return REFUSED(v);
    if (!present) continue;
    n = std::make_unique<PredTreeNode>();
    if (int rc = n->unpack(v, depth + 1)) return TUPLE_CALLED(rc);
  }
  // The shape the builders give each kind, checked here so that they
  // refuse nothing: what they refuse is a corrupt form.
  const bool noExprs = exprs[0] == nullptr && exprs[1] == nullptr;
  const bool noTrees = subtrees[0] == nullptr && subtrees[1] == nullptr;
  const auto valued = [](const std::unique_ptr<PredExpr>& e) {
    return e != nullptr && e->getValue() != nullptr;
  };
  int rc;
  switch (t) {
    case _empty:
      if (o != AdtInfo::_noop || !noExprs || !noTrees) return CORRUPT_FORM();
      purge();
      return 0;
    case _and:
    case _or:
      if (o != AdtInfo::_noop || !noExprs || subtrees[0] == nullptr || subtrees[1] == nullptr)
        return CORRUPT_FORM();
      rc = shapeBoolean(static_cast<NodeType>(t), std::move(subtrees[0]), std::move(subtrees[1]));
      break;
    case _predicate:
      if (!isComparison(o) || !noTrees || !valued(exprs[0]) || !valued(exprs[1]))
        return CORRUPT_FORM();
      rc = shapeLeaf(_predicate, static_cast<AdtInfo::Operators>(o), std::move(exprs[0]),
                     std::move(exprs[1]));
      break;
    default:  // _nullpredicate
      if ((o != AdtInfo::_isnull && o != AdtInfo::_isnotnull) || !noTrees ||
          (exprs[0] == nullptr) == (exprs[1] == nullptr) ||
          !valued(exprs[0] != nullptr ? exprs[0] : exprs[1]))
        return CORRUPT_FORM();
      rc = shapeLeaf(_nullpredicate, static_cast<AdtInfo::Operators>(o), std::move(exprs[0]),
                     std::move(exprs[1]));
      break;
  }
  if (rc != 0) return TUPLE_CALLED(rc);
  // A subtree's plan would be dropped by the node adopting it.
  if (depth == 0) replan();
  return 0;
}

// --- TupleProcessor ---

int TupleProcessor::pack(Valise& v) const {
  v.packABool(static_cast<bool>(_predicate));
  if (_predicate)
    if (int rc = _predicate->pack(v)) return TUPLE_CALLED(rc);
  v.packAnInt(_outputLength);
  _leftRel.pack(v);
  _rightRel.pack(v);
  v.packAUInt(_numProj);
  for (uint32_t i = 0; i < _numProj; ++i)
    if (int rc = _projExprs[i].pack(v)) return TUPLE_CALLED(rc);
  v.packABool(_wholeLeftTuple);
  v.packABool(_projHasOid);
  return 0;
}

int TupleProcessor::unpack(Valise& v) {
  bool hasTree = false;
  v.unpackABool(hasTree);
  if (v.error() != 0) return REFUSED(v);
  if (hasTree) {
    // The previous tree is dropped; the new one starts with one reference.
    _predicate = new PredTreeNode;
    if (int rc = _predicate->unpack(v)) return TUPLE_CALLED(rc);
  }
  int32_t length = 0;
  v.unpackAnInt(length);
  if (v.error() != 0) return REFUSED(v);
  if (int rc = _leftRel.unpack(v)) return TUPLE_CALLED(rc);
  if (int rc = _rightRel.unpack(v)) return TUPLE_CALLED(rc);
  uint32_t n = 0;
  v.unpackAUInt(n);
  if (v.error() != 0) return REFUSED(v);
  if (!countFits(v, n)) return CORRUPT_FORM();
  dropProjection();
  if (n != 0) _projExprs = new PredExpr[n];
  _numProj = n;
  for (uint32_t i = 0; i < n; ++i)
    if (int rc = _projExprs[i].unpack(v)) return TUPLE_CALLED(rc);
  v.unpackABool(_wholeLeftTuple);
  v.unpackABool(_projHasOid);
  if (v.error() != 0) return REFUSED(v);
  // The output length is what the projection gives, or evaluation would
  // size records by a number the sender chose.
  int32_t computed = 0;
  if (!layout(computed) || computed != length) return CORRUPT_FORM();
  _outputLength = length;
  noteShape();
  return 0;
}
