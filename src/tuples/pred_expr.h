// Expressions evaluated on a pair of tuples (the left one and the right one,
// Tuple::null when there is only one input): constants, references to an
// attribute of either tuple (AttrPredExpr, the locator) and applications of
// a function, a type method or an aggregate (PredFuncEntry) to argument
// expressions. Each expression owns a value of its result type, made when it
// is built and refreshed in place by every evaluation; a value read from a
// tuple may point into the tuple's record, so a caller that keeps it beyond
// the next evaluation copies it. One thread evaluates an expression at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "adt_info.h"
#include "attr_pred_expr.h"
#include "func_id.h"
#include "mem_use.h"
#include "tuple.h"

struct AttrRec;
struct Aptree_t;
struct ExtentRec;
class PredExpr;
class PredTextReader;
class Valise;

// One application of a function, method or aggregate to its arguments. An
// entry has at least one argument. An aggregate keeps its running state in
// its last two arguments (the aggregation code reads them).
class PredFuncEntry {
 public:
  enum FuncType : int32_t { _unknown = 0, _method = 1, _aggregate = 2, _function = 3 };
  static constexpr int kNameSize = 80;

  PRED_POOLED(PredFuncEntry)

  PredFuncEntry() = default;
  ~PredFuncEntry();
  PredFuncEntry(const PredFuncEntry&) = delete;
  PredFuncEntry& operator=(const PredFuncEntry&) = delete;

  // Makes the entry an application of numArgs new empty argument
  // expressions (filled by the caller through getArgs). The name is cut to
  // 79 characters. Fewer than one argument is internal error 39, the entry
  // unchanged.
  int init(const char* name, int32_t funcReg, AdtInfo::FuncId funcId, int32_t numArgs,
           FuncType kind, const AdtInfo::AttrType& retType);

  // Evaluates the arguments in order on the two tuples, then runs the call
  // through the registry into result, whose null flag it clears first (the
  // registry only ever sets it). Methods and aggregates are called on the
  // first argument's value.
  int applyFunc(baseAdt* result, const Tuple& left, const Tuple& right);
  // A deep copy; null when an argument cannot be copied (its error is
  // recorded).
  PredFuncEntry* clone() const;
  // The same into to, an entry as constructed: 0 or the first argument's
  // error, to then holding what was copied.
  int copyInto(PredFuncEntry& to) const;
  // Function id, argument count, kind, result type id, registration number
  // and every argument; not the name.
  bool equals(const PredFuncEntry& o) const;
  // Makes the entry the application a function node of an optimizer tree
  // gives, its arguments converted over the two relations; resultType
  // becomes the node's result type. Not a function node, or an unknown
  // application kind: internal error 39. A failing argument ends it with
  // that argument's error; what was converted stays in the entry.
  int transform(const Aptree_t& tree, AdtInfo::AttrType& resultType, const ExtentRec& first,
                const ExtentRec& second);
  // The packed form: int function id, int argument count, attribute type of
  // the result, int kind, then the arguments in the expression form, but
  // the result holder of an aggregate (index 2) as its type alone. The name
  // and the registration number do not travel.
  int pack(Valise& v) const;
  // Reads that form into a new entry (as constructed); depth is that of
  // the expression holding it. A count below 1 or beyond what the bytes can
  // hold, an unknown kind, or a form deeper than the reader's cap is
  // internal error 45.
  int unpack(Valise& v, int depth);
  bool isAggregate() const { return funcType == _aggregate; }
  bool isCountAggregate() const { return isAggregate() && funcId == AdtInfo::_count_agg; }

  // An aggregate's running state: the counter and the result arguments (0
  // and 1 of an entry of two arguments, else 1 and 2); null when the entry
  // has fewer than two arguments. set* make v the argument's value, owned
  // by it, without releasing the one it held (its owner is elsewhere).
  baseAdt* getAggCounter() const;
  baseAdt* getAggResult() const;
  void setAggCounter(baseAdt* v);
  void setAggResult(baseAdt* v);
  // The counter's integer becomes 0, its null flag untouched.
  void resetAggCounter();

  // Substitution in every argument, in index order (pred_substitute.cpp);
  // the first failure ends it.
  int substitute(const PredExpr& pattern, baseAdt* value);
  int substitute(baseAdt* value);
  // The same, the pattern and value already checked.
  int substituteChecked(const PredExpr& pattern, baseAdt* value);
  // Memory estimates and grants of functions on large values
  // (pred_mem_use.cpp): an entry with no argument of a large type asks
  // nothing and hands nothing down.
  int getMemUse(const MemUseHint& hint, MemUseInfo& info);
  int setMemUse(const MemUseHint& hint, const MemUseSpec& spec);

  const AdtInfo::AttrType& funcRetType() const { return retType; }
  AdtInfo::FuncId getFuncId() const { return funcId; }
  int32_t getNumArgs() const { return numArgs; }
  PredExpr* getArgs() const { return args; }
  FuncType kind() const { return funcType; }
  int32_t reg() const { return funcReg; }
  const char* name() const { return funcName; }

  // Text form (pred_text.h). Reads the fields after the kind word: name,
  // registration number, function id, result type, argument count and that
  // many expressions; the kind is stored first. A count of 0 leaves the
  // entry without arguments (an expression refuses such an entry).
  int read(std::istream& in, ExtentRec& left, ExtentRec& right, FuncType kind);
  // The kind word, the name as stored, the numbers, the result type, the
  // count, then each argument and a line end.
  int write(std::ostream& out, ExtentRec& left, ExtentRec& right) const;
  // A new entry read by read, or null when reading failed.
  static PredFuncEntry* createPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right,
                                       FuncType kind);
  // "FUNC_APPLY", "METHOD_INVOKE", "AGGREGATE" (exactly), else _unknown;
  // and the words written: "func_apply", "method_invoke", "aggregate",
  // "unknown".
  static FuncType strToFuncType(const char* word);
  static const char* funcTypeToStr(FuncType kind);

 private:
  friend class PredTextReader;
  void release();

  char funcName[kNameSize] = {};
  int32_t funcReg = 0;
  AdtInfo::FuncId funcId = AdtInfo::_bogus;
  int32_t numArgs = 0;
  PredExpr* args = nullptr;  // numArgs expressions, owned
  FuncType funcType = _unknown;
  AdtInfo::AttrType retType;
};

class PredExpr {
 public:
  enum PredExprType : int32_t {
    _unknown = 0,
    _constant = 1,
    _attribute = 2,
    _function = 3,
    _oidref = 4,
  };
  static constexpr int kNameSize = 80;

  PRED_POOLED(PredExpr)

  // Provided, so that a value-initialised expression (make_unique) gets
  // only its members' initialisers, not a zero fill of the whole object
  // first.
  PredExpr() {}
  ~PredExpr() {
    cleanup();
    dropName();
  }
  PredExpr(const PredExpr&) = delete;
  PredExpr& operator=(const PredExpr&) = delete;

  // An attribute reference with a new empty value of type. A locator the
  // record layout cannot serve (a negative offset other than -2, a chased
  // slot of a fixed size, an unchased one of none) is internal error 45
  // and the expression stays as it was. When the registry cannot make the
  // value, its error is returned: the expression keeps its kind and
  // locator and has no value.
  int put(const AdtInfo::AttrType& type, int32_t offset, int32_t size, uint32_t attrNum, bool chase,
          bool leftFlag, bool isNotNull);
  // A constant holding a copy of value (the caller keeps its own).
  int put(baseAdt* value);
  // An application of entry, which the expression owns from now on, with a
  // new empty value of its result type. An entry without arguments is
  // refused (internal error 39) and deleted.
  int put(PredFuncEntry* entry);
  // A left-tuple reference to the attribute of rec, whose not-null flag is
  // set whatever rec says.
  int initAttrExpr(const AttrRec& rec);

  // Makes the expression the one an optimizer tree gives, named name, over
  // the first and the second input relation: a literal a constant, an
  // attribute of "$1" or "$2" a reference to it (the catalog's record, the
  // not-null flag set; "__oid" the object id of that input), a function,
  // method or aggregate node an application. Any other kind is internal
  // error 37. What was built before a failure stays for cleanup.
  int transform(const char* name, const Aptree_t& tree, const ExtentRec& first,
                const ExtentRec& second);
  // Resolves an attribute node: "$1" against first (leftFlag true), "$2"
  // against second (leftFlag false). Not an attribute node, or another
  // relation name: internal error 37; a failed lookup its error.
  static int interpSuffixTree(const Aptree_t& tree, const ExtentRec& first, const ExtentRec& second,
                              AttrRec& rec, bool& leftFlag);
  // The result type: a constant's or attribute's value type, an
  // application's result type, the unset type for the other kinds.
  AdtInfo::AttrType getExprType() const;
  // The catalog's record of the attribute of relation named as this
  // expression; internal error 19 when it has none.
  int getAttrRec(const char* relationName, AttrRec& rec) const;

  // The packed form: text name, int kind, then by kind: a constant's typed
  // value; an attribute's or object id's value type and locator; an
  // application's result type and entry; nothing for _unknown. An
  // application without a value (an aggregate read from a Valise) packs its
  // entry's result type. A value whose stored form cannot be made is its
  // data-type error: the Valise then holds an incomplete form and is not
  // to be sent.
  int pack(Valise& v) const;
  // Reads that form into a new expression (as constructed). depth counts
  // the forms around this one; deeper than kMaxTreeDepth is refused. A
  // Valise that cannot give the form, an unknown kind, a locator the layout
  // cannot serve: internal error 45; a type that has no values its
  // data-type error. What was read stays for cleanup.
  int unpack(Valise& v, int depth = 0);

  // Refreshes the value from the two tuples. Constants and left-tuple
  // attributes take the path in line.
  int evaluate(const Tuple& left, const Tuple& right) {
    if (type == _constant) return 0;
    if (type == _attribute && exprValue != nullptr && attrPtr->leftFlag())
      return left.getAttribute(exprValue, *attrPtr, true);
    return evaluateOther(left, right);
  }

  // Deep copies. A constant's value is cloned; the other kinds get a new
  // empty value of the same type. A substituted value is never copied. A
  // large constant whose chunk records are this expression's (one unpacked
  // into the operator's store) is copied into new records there, which are
  // the copy's own. A copy that cannot be made returns its error (the
  // expression then holds what was copied, for cleanup); clone answers null.
  PredExpr* clone() const;
  int copy(const PredExpr& o);
  // Releases what the expression owns; the name and the kind stay.
  void cleanup();
  bool equals(const PredExpr& o) const;

  PredExprType kind() const { return type; }
  bool isConstant() const { return type == _constant; }
  bool isAttribute() const { return type == _attribute; }
  bool isFunction() const { return type == _function; }
  bool isOidRef() const {
    return type == _attribute && attrPtr != nullptr &&
           attrPtr->offset() == AttrPredExpr::kOidOffset;
  }
  bool isAggregate() const {
    return type == _function && funcPtr != nullptr && funcPtr->isAggregate();
  }
  bool isCountAggregate() const {
    return type == _function && funcPtr != nullptr && funcPtr->isCountAggregate();
  }

  const AttrPredExpr* attr() const { return attrPtr; }
  PredFuncEntry* getFuncPtr() const { return funcPtr; }
  baseAdt* getValue() const { return exprValue; }
  // Rises whenever the kind, the locator or the value object changes (not
  // when the value is refreshed in place): what a caller learned of the
  // expression holds while this stays the same.
  uint32_t revision() const { return changes; }
  // Replaces the value (the old one deleted when owned); own says whether
  // the expression deletes the new one.
  void setValue(baseAdt* value, bool own);
  // Makes v the value without releasing the one held, whose owner is
  // elsewhere (aggregate state moving between a processor and its groups).
  // The shape epoch is left alone, since the moves run per tuple: only a
  // processor's own state moves call this, and PredFuncEntry's state
  // setters, which raise the epoch themselves.
  void holdValue(baseAdt* v, bool own) {
    ++changes;
    exprValue = v;
    delExpVal = own;
  }
  // Substitution (pred_substitute.cpp). With a pattern: every attribute
  // reference equal to pattern becomes a constant of value, which stays the
  // caller's until the undo; an application substitutes in its arguments.
  // A reference already substituted is internal error 36. Without one: every
  // constant whose value is that very object becomes its reference again.
  int substitute(const PredExpr& pattern, baseAdt* value);
  int substitute(baseAdt* value);
  // The same, the pattern and value already checked (by the caller's walk).
  int substituteChecked(const PredExpr& pattern, baseAdt* value);
  bool isSubstituted() const { return sExprValue != nullptr; }
  // Memory of functions on large values: applications forward to their
  // entry, constants and references need nothing.
  int getMemUse(const MemUseHint& hint, MemUseInfo& info);
  int setMemUse(const MemUseHint& hint, const MemUseSpec& spec);
  // Cut to 79 characters; a null name is the empty name. The name's room
  // is taken from arena when one is given (a reader's, whose tree the
  // expression belongs to), else from the general allocator.
  void setName(const char* name, BlockArena* arena = nullptr);
  const char* attrName() const { return _name != nullptr ? _name : ""; }
  // The value's type; the unset type without a value.
  AdtInfo::AttrType myType() const;

  // Text form (pred_text.h). Each reader fills a new or cleaned-up
  // expression and returns 0 or an error number; on a failure the
  // expression may hold what was read and is not to be evaluated. read
  // takes the kind word first; the others the rest after it.
  int read(std::istream& in, ExtentRec& left, ExtentRec& right);
  int readLiteral(std::istream& in);
  int readAttribute(std::istream& in, ExtentRec& left, ExtentRec& right);
  int readPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right);
  int readPredMethod(std::istream& in, ExtentRec& left, ExtentRec& right);
  int readPredAggr(std::istream& in, ExtentRec& left, ExtentRec& right);
  // Makes the expression an application of entry, which it takes over (the
  // stream is not read); a null entry is internal error 23.
  int readPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right, PredFuncEntry* entry);
  // Appends the expression's text: attributes under their catalog names,
  // constants as their type and single-quoted value text, applications
  // through their entry. Other kinds are internal error 23.
  int write(std::ostream& out, ExtentRec& left, ExtentRec& right) const;

  // New expressions read by the reader of the same name, or null when
  // reading failed.
  static PredExpr* createPredExpr(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredExpr* createLiteral(std::istream& in);
  static PredExpr* createAttribute(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredExpr* createPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredExpr* createPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right,
                                  PredFuncEntry* entry);
  static PredExpr* createPredMethod(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredExpr* createPredAggr(std::istream& in, ExtentRec& left, ExtentRec& right);
  // "ATTRIBUTE", "LITERAL", "FUNC_APPLY", "METHOD_INVOKE", "AGGREGATE"
  // (exactly), else _unknown; and "literal", "attribute", "func_apply",
  // "unknown".
  static PredExprType strToExprType(const char* word);
  static const char* exprTypeToStr(PredExprType kind);

 private:
  friend class PredTextReader;
  int evaluateOther(const Tuple& left, const Tuple& right);
  void dropValue();
  int copyInto(PredExpr& to) const;
  // A value of v's type holding a copy of v's chunks in new records of the
  // operator's own store (pred_pack.cpp).
  static int copyIntoOperatorStore(baseAdt& v, baseAdt*& copy);
  void dropName();

  // The name at its length in tagged memory (block_memory.h), released with
  // the expression; null for the empty name, which most constants and every
  // application have.
  char* _name = nullptr;
  PredExprType type = _unknown;
  baseAdt* exprValue = nullptr;
  bool delExpVal = false;
  // The value is a large constant unpacked into the operator's own store:
  // its records are this expression's, destroyed when the value is.
  bool dropsLarge = false;
  // The expression's own value while another is substituted for it.
  baseAdt* sExprValue = nullptr;
  AttrPredExpr* attrPtr = nullptr;   // owned
  PredFuncEntry* funcPtr = nullptr;  // owned
  uint32_t changes = 0;
};

// The operator that holds when a comparison's operands change places; _noop
// for the null tests and anything else that is no comparison.
AdtInfo::Operators flipOp(AdtInfo::Operators op);
