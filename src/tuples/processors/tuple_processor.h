// TupleProcessor: what every tuple-consuming operator evaluates per input
// tuple or pair of tuples: its predicate decides whether the input
// qualifies, its projection expressions build the output tuple in the
// record layout of tuple.h, or, when the projection is the whole left
// tuple, the left record is handed on without a copy. Set up on the
// coordinator, packed into the operator's message, unpacked on each data
// server, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "attr_pred_expr.h"
#include "mem_alloc.h"
#include "pred_tree.h"
#include "ref_count_ptr.h"
#include "session/extent_rec.h"

struct Aptree_t;
struct AttrRec;
class AdtPtrArray;
class Int4Adt;
class OidAdt;
class ProjList;
class Tuple;
class Valise;

class TupleProcessor {
 public:
  TupleProcessor();
  ~TupleProcessor();
  TupleProcessor(const TupleProcessor&) = delete;
  TupleProcessor& operator=(const TupleProcessor&) = delete;

  // Set-up over the two inputs from an executable predicate (deep-copied;
  // an empty one leaves no predicate) and a projection list, whose elements
  // are copied or converted from their trees. A conversion failure is
  // returned; the processor is then partly set up and is dropped. An
  // element with neither form, or with an expression that computes nothing,
  // is internal error 35.
  int init(const PredTreeNode& tree, const ProjList& proj, const ExtentRec& left,
           const ExtentRec& right);
  // The same from an optimizer predicate, converted node by node (an empty
  // tree: no predicate).
  int init(const Aptree_t& tree, const ProjList& proj, const ExtentRec& left,
           const ExtentRec& right);
  // Replaces the predicate alone: tree (null: none) is taken over.
  int init(PredTreeNode* tree);

  // A new processor with the same fields, owned by the caller. A deep clone
  // has a copy of the predicate of its own; otherwise the two share it.
  // Null when an expression cannot be copied (PredExpr::copy), its error
  // recorded.
  TupleProcessor* clone(bool deep) const;

  // Decides the predicate on (left, right) (with predicateHolds, true
  // without evaluation, and function values are taken as they stand) and,
  // when it holds, builds out: the left record itself for a pass-through
  // processor, else the projection (with noOutput only the function values
  // are computed). A failure of the predicate or of an expression is
  // returned with out as far as it got.
  int evaluate(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left, const Tuple& right,
               bool noOutput = false, bool predicateHolds = false);
  // evaluate with pred (null: none) deciding in place of the processor's
  // predicate: a caller that decided part of it on its own (the hash
  // join's key equality) evaluates the rest, a subtree of it.
  int evaluateUnder(PredTreeNode* pred, PredTreeNode::SQLBool& result, Tuple& out,
                    const Tuple& left, const Tuple& right);

  // The packed form: flag and the predicate's form, int output length, the
  // left and the right relation record, int count and the projection
  // expressions, flags pass-through and object id. unpack reads it into a
  // processor as constructed; one that does not hold together (an output
  // length other than its projection gives, counts beyond the bytes) is
  // internal error 45.
  // pack returns 0 or the error of an expression that cannot be packed,
  // after which the Valise is not to be sent.
  int pack(Valise& v) const;
  int unpack(Valise& v);

  // UPDATE (tuple_processor_agg.cpp): the projection is the target list,
  // expression i named as the attribute it assigns. When the predicate holds
  // on oldTuple, newTuple becomes the whole new tuple of the relation's n
  // attribute records (in attribute order, fixed length `length`):
  // assigned attributes from their expressions, the others as they were.
  // A failed predicate leaves newTuple untouched.
  int update(int n, const AttrRec* attrs, int length, Tuple& newTuple, const Tuple& oldTuple,
             PredTreeNode::SQLBool& result);
  // The same computing the new values only: newValues[k] (the expressions'
  // own values, valid until the next evaluation) for attribute positions[k],
  // in attribute order. A count other than the number of expressions, or an
  // expression that names no attribute, is internal error 38.
  int update(int n, const AttrRec* attrs, baseAdt** newValues, int* positions, int count,
             const Tuple& tuple, PredTreeNode::SQLBool& result);

  // Aggregates. True when expressions (0,1), (2,3), ... hold a pair of
  // count aggregates, the local phase of a COUNT; false for a pass-through.
  bool containsCountAggr() const;
  // Every aggregate's counter becomes 0.
  int resetAggregateCounter();
  // Moves every aggregate's counter and result into slots 2k and 2k+1 of
  // state (made of 2 x the aggregates' number empty slots first when
  // allocate): the array owns them then, the processor holds no state.
  // An array too small is internal error 38, nothing moved.
  int getAggAdts(AdtPtrArray& state, bool allocate);
  // Loads state's counters and results into the aggregates; they stay the
  // array's, and getAggAdts must follow before the array is reused or the
  // processor is destroyed, cloned or packed. A state the processor still
  // holds as its own (none moved out since it was set up) is released. Too
  // small: internal error 38.
  // When every aggregate is folded in line and the array is exactly an
  // AdtPtrArray, the load is deferred: the folds read the array's entries
  // themselves, and whatever else reads the aggregates (projExprs included)
  // moves them in first.
  int setAggAdts(const AdtPtrArray& state);
  // One row folded into a group's state: what setAggAdts(state), evaluate
  // (result, scratch, left, Tuple::null, true) and getAggAdts(state, false)
  // do, the state the array's again on return, failed or not. A deferred
  // load is folded without the empty record evaluate begins in scratch and
  // with the array checked once.
  int foldGroup(PredTreeNode::SQLBool& result, AdtPtrArray& state, const Tuple& left,
                Tuple& scratch);
  // The output tuple of the current state: an aggregate's result, a
  // constant's or function's value as it stands, an attribute read from in.
  int getAggregateRes(Tuple& out, const Tuple& in);

  // Substitution in the predicate, then in each projection expression
  // (pred_substitute.cpp).
  int substitute(const PredExpr& pattern, baseAdt* value);
  int substitute(baseAdt* value);
  // Memory (pred_mem_use.cpp): the predicate's estimate written into pred,
  // the projection's added onto proj; grants handed down, MAX as the
  // maximum, MIN and HYBRID as the minimum.
  int getMemUse(MemUseInfo& pred, MemUseInfo& proj);
  int setMemUse(const MemAlloc* pred, const MemAlloc* proj);

  const RefCountPtr<PredTreeNode>& predicate() const { return _predicate; }
  int32_t outputLength() const { return _outputLength; }
  const ExtentRec& leftRel() const { return _leftRel; }
  const ExtentRec& rightRel() const { return _rightRel; }
  uint32_t numProj() const { return _numProj; }
  // With a deferred state load carried out first.
  PredExpr* projExprs() const {
    settle();
    return _projExprs;
  }
  bool wholeLeftTuple() const { return _wholeLeftTuple; }
  bool projHasOid() const { return _projHasOid; }

 private:
  // Steps shared by the init forms: the relations and a new expression
  // array; then the expressions, the length and the two flags.
  void begin(const ProjList& proj, const ExtentRec& left, const ExtentRec& right);
  int finish(const ProjList& proj);
  // The slot width each expression takes (4 for a variable-length value)
  // into _slots, and their sum with the header: the output length. False
  // when an expression has no type to write.
  bool layout(int32_t& length);
  bool passesThrough(const ProjList& proj) const;
  // Clears the null flags of the values the expressions compute, not of
  // constants or aggregates.
  void clearComputedNulls();
  uint32_t numAggregates() const;
  bool stateFits(int size) const;
  // The state of slots moved into the aggregates' arguments (a state the
  // expressions held before not released), the plans kept current.
  template <class Slots>
  void loadState(const Slots& slots) const;
  // Carries out a deferred load: afterwards the arguments hold the state
  // as an immediate setAggAdts would have left them.
  void settle() const {
    if (_deferred != nullptr) [[unlikely]]
      settleDeferred();
  }
  [[gnu::noinline]] void settleDeferred() const;
  // Makes out a record of the output length with a clear bitmap; the first
  // slot's offset.
  uint32_t beginRecord(Tuple& out) const;
  void dropProjection();

  RefCountPtr<PredTreeNode> _predicate;
  int32_t _outputLength = 0;
  ExtentRec _leftRel;
  ExtentRec _rightRel;
  uint32_t _numProj = 0;
  PredExpr* _projExprs = nullptr;  // _numProj, owned
  bool _wholeLeftTuple = false;
  bool _projHasOid = false;
  // An output record is begun by stores alone: no pass-through, 1 to 32
  // elements (a bitmap of one word) and a length of at least 8. Noted by
  // noteShape once the projection is set up, cleared with it.
  bool _storesBegin = false;
  void noteShape() { _storesBegin = !_wholeLeftTuple && _numProj - 1 < 32 && _outputLength >= 8; }
  // Per expression: the stored size of its type, -1 for a variable size.
  std::unique_ptr<int32_t[]> _slots;
  // The object id an _oidref element writes, made with the layout.
  std::unique_ptr<OidAdt> _oid;
  // Per expression: whether an attribute's stored bytes are copied straight
  // from its record into the output (a fixed-size one into its slot, a
  // STRING's text and NUL appended), the expression's value then not
  // refreshed; planned for the expression's revision.
  enum class Direct : uint8_t { none, fixed, string };
  // Per aggregate of an INT attribute with the built-in SUM, COUNT, AVG,
  // MIN, MAX, COUNTAPPROX or HISTOGRAM: folded straight from the record's
  // bytes, as the type's own step folds it (tuple_processor_fold.cpp);
  // rows: COUNT of an INT constant, which reads no record; sumReal: SUM of
  // a REAL attribute. COUNTAPPROX and HISTOGRAM are never deferred (a
  // counter or a histogram as state).
  enum class Fold : uint8_t { none, sum, count, avg, min, max, countApprox, hist, rows, sumReal };
  // Whether a fold's state may be deferred.
  static bool defersState(Fold f) { return f != Fold::countApprox && f != Fold::hist; }
  // The width of a fold's operand slot: a REAL's 8 bytes, an INT's 4.
  static uint32_t operandWidth(Fold f) { return f == Fold::sumReal ? 8 : 4; }
  // What a fold checked of its aggregate's arguments, valid while their
  // revisions stay those seen (a value object replaced, a substitution or a
  // new locator raises them). The operand and the state are checked apart:
  // a state switch replaces the counter's and the result's value objects
  // only, so the next fold checks just their types.
  struct FoldSeen {
    bool valid = false;       // the operand, at revisions[0]
    bool stateValid = false;  // counter and acc, at revisions[1] and [2]
    uint32_t revisions[3] = {};
    AttrPredExpr operand;  // the operand's locator
    baseAdt* counter = nullptr;
    baseAdt* acc = nullptr;
  };
  struct Copy {
    Direct direct = Direct::none;
    Fold fold = Fold::none;
    uint32_t revision = 0;
    AttrPredExpr loc;  // the expression's, kept beside the plan
    FoldSeen seen;
  };
  std::unique_ptr<Copy[]> _copies;
  // A plain array whose load setAggAdts deferred: aggregate k's counter
  // and result are its entries 2k and 2k+1, the arguments hold none.
  mutable const AdtPtrArray* _deferred = nullptr;
  // Set by getAggAdts: every aggregate's state is moved out and each was
  // planned as a fold, so a load can be deferred. Cleared by whatever may
  // put values back (an immediate load, projExprs, a new projection).
  mutable bool _parked = false;
  // The aggregates' arguments hold state a load lent (setAggAdts), the
  // array's; false while they hold the processor's own or none (after
  // getAggAdts).
  mutable bool _stateLent = false;
  void planCopy(uint32_t j);
  static Fold planFold(const PredExpr& e);
  // The header of an input record, read once per evaluation.
  struct Input {
    const Tuple& tuple;
    uint32_t count = 0, first = 0;
    bool ok;
    explicit Input(const Tuple& t) : tuple(t), ok(t.header(count, first)) {}
  };
  // The operand the last fold of a record read (the folds of one list
  // mostly read the same attribute): its slot, its value or null.
  struct Operand {
    uint32_t attrNum = ~0u;
    int32_t offset = -1;
    uint32_t width = 0;
    int32_t value = 0;  // an INT's
    double real = 0;    // a REAL's
    bool null = false;
  };
  // True when the aggregate was folded in line from left, whose header
  // holds; false leaves it to the full way, nothing changed.
  [[gnu::always_inline]] inline bool foldInLine(Copy& c, PredExpr& e, const Input& left,
                                                Operand& last) const;
  // The same for a rows fold: a row counted while the constant is not NULL.
  [[gnu::noinline]] static bool foldRows(Copy& c, PredExpr& e);
  // Whether the aggregate's operand, and its state, are ones a fold
  // serves; each fills its part of seen.
  static bool checkOperand(Fold fold, const PredExpr* args, FoldSeen& seen);
  // Whether a rows fold's constant counts a row: an INT that is not NULL.
  static bool countsRows(const PredExpr& constant);
  // Both, each where its revisions moved; out of line.
  [[gnu::noinline]] static bool recheck(Fold fold, const PredExpr* args, FoldSeen& seen);
  [[gnu::always_inline]] static inline bool checkState(Fold fold, const PredExpr* args,
                                                       FoldSeen& seen);
  // The operand of a fold's record into last (once per record and slot);
  // false when the record is not one the fold serves.
  [[gnu::always_inline]] static inline bool readOperand(const AttrPredExpr& x, const Input& left,
                                                        Operand& last);
  // A slot of width 8 (a REAL) or 4 (an INT) at at into last.
  [[gnu::always_inline]] static inline void readSlot(const unsigned char* at, uint32_t width,
                                                     Operand& last);
  // Folds last into counter and acc (of the types checkState admits, not
  // null), result's null flag set as the call sets it; false when the
  // type's own step would refuse it, nothing changed.
  [[gnu::always_inline]] static inline bool foldValue(Fold fold, const Operand& last,
                                                      baseAdt& counter, baseAdt& acc,
                                                      baseAdt& result);
  // The fold of a deferred load: state from the array's entries.
  [[gnu::always_inline]] inline bool foldDeferred(Copy& c, const PredExpr& e, const Input& left,
                                                  Operand& last, baseAdt* counter,
                                                  baseAdt* acc) const;
  // evaluate for every input but an aggregation's row that folds with no
  // predicate.
  [[gnu::noinline]] int evaluateAny(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left,
                                    const Tuple& right, bool noOutput, bool predicateHolds);
  // evaluate's steps after the predicate: the predicate decided out of
  // line, then what a qualifying input makes (produce). Every call in
  // evaluate is its last and the run of folds is in line, so a row of an
  // aggregation makes one call.
  [[gnu::noinline]] int qualifyThen(PredTreeNode::SQLBool& result, Tuple& out, const Tuple& left,
                                    const Tuple& right, bool noOutput);
  [[gnu::always_inline]] inline int produce(Tuple& out, const Tuple& left, const Tuple& right,
                                            bool noOutput, bool predicateHolds);
  // produce's steps once out is begun; produceBegun begins it where that
  // takes a call (a buffer to grow, a bitmap of more than one word).
  [[gnu::always_inline]] inline int produceFrom(Tuple& out, const Tuple& left, const Tuple& right,
                                                bool noOutput, bool predicateHolds);
  [[gnu::noinline]] int produceBegun(Tuple& out, const Tuple& left, const Tuple& right,
                                     bool noOutput, bool predicateHolds);
  // evaluate's projection of a qualifying input into out, begun as a
  // record of the output length; out of line, so that the per-tuple calls
  // of an aggregation (noOutput) do not pay for its frame.
  [[gnu::noinline]] int project(Tuple& out, const Tuple& left, const Tuple& right, bool noOutput,
                                bool predicateHolds);
  // The list's folds as one run, chosen once their checks hold: each step
  // the operand's slot and fold, and the state's value objects, read
  // without the per-aggregate revision checks while the shape epoch stays
  // the one they were planned at. Every change of an expression's kind,
  // locator or value object raises the epoch but holdValue, which only the
  // state's moves in and out use, and they drop the state's part. Planned
  // only when every element is a fold or computes nothing with noOutput (a
  // constant, an attribute, an object id). A deferred load uses the steps
  // alone, its state read from the array (and its types checked) per row.
  struct FoldStep {
    Int4Adt* counter;
    baseAdt* acc;  // an Int4Adt, a RealAdt for AVG and a REAL's SUM
    baseAdt* result;
    // A rows step's constant, which reads no operand; null for the others.
    const PredExpr* constant;
    AttrPredExpr operand;
    uint32_t index;  // the list element
    // The operand's null bit: its byte in the bitmap and its mask there.
    uint32_t nullByte;
    uint8_t nullMask;
    Fold fold;
    // The operand is another slot than the one the steps before last read
    // (so the first step that reads one reads it).
    bool reread;
  };
  std::unique_ptr<FoldStep[]> _run;
  uint32_t _runSteps = 0;
  // What a record needs for every step's slot to lie in it: a count above
  // the largest attribute number and a length to the end of the last slot
  // (0 and the count word's 4 for no steps), so that a row checks its
  // bounds once.
  uint64_t _runCount = 0;
  uint64_t _runEnd = 4;
  // The epochs the steps (_stepsEpoch) and their state (_runEpoch) hold
  // at, 0 for none, and the ones each was last tried at, so that a list
  // no run serves is looked at once per epoch.
  uint64_t _stepsEpoch = 0;
  uint64_t _stepsTried = 0;
  mutable uint64_t _runEpoch = 0;
  mutable uint64_t _runTried = 0;
  // The state moved: the steps hold, their state is planned again.
  void dropRun() const {
    _runEpoch = 0;
    _runTried = 0;
  }
  void dropSteps();
  // The steps at the current epoch when the list admits them; true then.
  [[gnu::noinline]] bool planSteps();
  // The steps and their state at the current epoch when both admit it.
  [[gnu::noinline]] void planRun();
  // evaluate with noOutput without a deferred load: the run when it holds,
  // else (and from the step the run cannot fold on) evaluateFunctions.
  [[gnu::always_inline]] inline int evaluateFolds(const Tuple& left, const Tuple& right);
  [[gnu::noinline]] int evaluateFoldsFrom(const Tuple& left, const Tuple& right, uint32_t from);
  // The run over left's record; false with resume the element from which
  // the full way goes on (every step before it folded).
  [[gnu::always_inline]] inline bool runFolds(const Tuple& left, uint32_t& resume) const;
  // Whether left's record holds its header (as Tuple::header takes it) and
  // every step's slot (_runCount, _runEnd).
  [[gnu::always_inline]] inline bool holdsRun(const Tuple& left) const;
  // Step f's operand from a record that holdsRun, into last.
  [[gnu::always_inline]] static inline void readStep(const FoldStep& f, const unsigned char* body,
                                                     Operand& last);
  // The steps over left's record, each operand handed to fold(f, s, last);
  // false, with resume the element and stopped the step from which the
  // full way goes on, when the record does not hold every slot (0, 0) or a
  // fold refuses.
  template <class FoldFn>
  [[gnu::always_inline]] inline bool runSteps(const Tuple& left, uint32_t& resume,
                                              unsigned& stopped, FoldFn fold) const;
  // The steps over left's record with the state of a deferred load (step s
  // is aggregate s, its state at 2s and 2s + 1); false with the element
  // and the aggregate from which the full way goes on.
  [[gnu::always_inline]] inline bool runDeferred(const Tuple& left, baseAdt* const* state,
                                                 uint32_t& resume, unsigned& k) const;
  // evaluate with noOutput: the applications alone, in list order from
  // first (every other expression computes nothing then).
  int evaluateFunctions(const Tuple& left, const Tuple& right, uint32_t first);
  // The same for a deferred load, its folds reading the array's entries:
  // the steps when they hold, else the expressions from element first
  // (aggregate k); at the first expression that needs the arguments the
  // load is carried out and evaluateFunctions goes on from there.
  int evaluateDeferred(const Tuple& left, const Tuple& right);
  int evaluateDeferredFrom(const Tuple& left, const Tuple& right, uint32_t first, unsigned k);
  // Whether the state a deferred load gives an aggregate is one its fold
  // serves (the types checkState admits, neither null).
  [[gnu::always_inline]] static inline bool deferredState(Fold fold, const baseAdt* cv,
                                                          const baseAdt* av);
  // A projection expression other than a fold: an application evaluated,
  // the other kinds nothing.
  [[gnu::always_inline]] inline int evaluateOther(PredExpr& e, const Tuple& left,
                                                  const Tuple& right);
  // Whether aggregate i's plan is current; a state switch replaces only
  // the value objects, which neither plan reads, so a plan current before
  // it is marked current after it (restamp).
  bool planCurrent(uint32_t i) const {
    return _copies != nullptr && _copies[i].revision == _projExprs[i].revision();
  }
  void restamp(uint32_t i) { _copies[i].revision = _projExprs[i].revision(); }
  // Copies element j's stored bytes into out at slot p; false when the
  // record is not one it serves (the full way then reads it).
  // In line: it runs once per projected element of every output record.
  [[gnu::always_inline]] inline bool copyStraight(const Copy& c, uint32_t j, Tuple& out, uint32_t p,
                                                  const Input& left, const Input& right) const;
};
