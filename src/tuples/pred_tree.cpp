// Predicate trees: the checked builders; the plan, which evaluates a tree as
// one flat sequence of steps and decides the comparisons of built-in types
// from the record's bytes; the full way of a leaf; deep copies and release.
#include "pred_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "base_adt.h"
#include "collation.h"
#include "fail_point.h"
#include "fixed_width_adt.h"
#include "integer_adt.h"
#include "numeric_compare.h"
#include "pred_epoch.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_check.h"
#include "w_bitmap.h"
#include "w_endian.h"

namespace {

int corruptTree(const char* file, int line) { return saveError(tarvPRED_TREE_CORRUPT, file, line); }
#define CORRUPT_TREE() corruptTree(__FILE_NAME__, __LINE__)

// An expression a predicate can read a value from after evaluating it.
bool usable(const std::unique_ptr<PredExpr>& e) { return e != nullptr && e->getValue() != nullptr; }

// A comparison as the outcomes it holds on: bit 0 less, bit 1 equal, bit 2
// greater; bit 3 turns the answer over ("not equal"); 0 for the operators
// that are none of the six. A pair of values shows each outcome that
// applies (with REAL's tolerance less and equal can both hold, with a NaN
// none); a plan tabulates the answer for each.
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
// The outcomes of the same comparison with its operands exchanged: the
// orders of the built-in types are antisymmetric and their equality
// symmetric, so less and greater change places.
uint8_t exchangedOutcomes(uint8_t o) {
  return static_cast<uint8_t>((o & (kEqual | kInverted)) | (o & kLess) << 2 | (o & kGreater) >> 2);
}
bool holdsOn(uint8_t outcomes, bool less, bool equal, bool greater) {
  const unsigned shown = unsigned{less} | unsigned{equal} << 1 | unsigned{greater} << 2;
  return ((shown & outcomes) != 0) != ((outcomes & kInverted) != 0);
}

// The left tuple's record as every step of one evaluation sees it: its
// header is read once. A record without a whole header has no attributes
// here, so every typed step hands it to the full way, which refuses it.
struct Record {
  const unsigned char* data = nullptr;
  uint32_t len = 0;
  uint32_t count = 0, first = 0;
  explicit Record(const Tuple& t) : data(t.body()), len(t.length()) {
    if (!t.header(count, first)) count = 0;
  }
  Record() = default;
  // Reads t's header as the constructor does when t's record holds at
  // least attrs attributes and need bytes, its bitmap within them; false
  // otherwise. One branch for all of it: each more would be one more the
  // branch predictor must learn per record.
  bool holds(const Tuple& t, uint32_t attrs, uint32_t need) {
    data = t.body();
    len = t.length();
    // need is at least 4 (a group's is): the count word lies within.
    if (data == nullptr || len < need) return false;
    const uint32_t n = w_be::load32(data);
    count = n;
    first = Tuple::firstSlot(n);
    // A negative count is above every attrs as unsigned, but its bitmap
    // is then past the end.
    return (n >= attrs) & (n <= 0x7fffffffu) & (4 + uint64_t{Tuple::bitmapBytes(n)} <= len);
  }
};

// The zero byte that ends a stored text among the n bytes at p, or null.
inline const char* textEnd(const char* p, uint32_t n) {
  uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the lowest flagged byte is the first zero one
    // (a borrow only flags bytes above a zero byte).
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (const uint64_t z = (w - kOnes) & ~w & kHighs)
        return p + i + static_cast<uint32_t>(__builtin_ctzll(z)) / 8;
    }
  }
  for (; i < n; ++i)
    if (p[i] == '\0') return p + i;
  return nullptr;
}

// Texts of fewer than eight bytes, the common case, are found and ordered
// in one word each, without a branch on their bytes: a branch per byte
// would follow the data and be missed as often as taken.
constexpr uint64_t kBlanks = 0x2020202020202020u;

// The first eight bytes of the n that end a record of len bytes at p, in
// memory order (byte i of the text in bits 8i to 8i+7); bytes past the
// record's end read as 0xff, never as a zero byte. False when the record is
// too short to read a word within it.
inline bool firstWord(const unsigned char* rec, uint32_t len, const char* p, uint32_t n,
                      uint64_t& w) {
  if (n >= 8) {
    std::memcpy(&w, p, 8);
    return true;
  }
  if (n == 0 || len < 8) return false;
  // The record's last word, its bytes before p shifted out.
  std::memcpy(&w, rec + len - 8, 8);
  w = w >> (8 * (8 - n)) | ~uint64_t{0} << (8 * n);
  return true;
}

// The index of the first zero byte of w, or 8.
inline uint32_t zeroIn(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  const uint64_t z = (w - kOnes) & ~w & kHighs;
  return z == 0 ? 8 : static_cast<uint32_t>(__builtin_ctzll(z)) / 8;
}

// The n < 8 bytes of w continued with blanks.
inline uint64_t blankPadded(uint64_t w, uint32_t n) {
  const uint64_t keep = (uint64_t{1} << (8 * n)) - 1;
  return (w & keep) | (kBlanks & ~keep);
}

// The n < 8 bytes at p continued with blanks, one byte at a time: the
// constant's side, whose length does not change from record to record.
inline uint64_t blankPadded(const char* p, uint32_t n) {
  uint64_t w = kBlanks;
  for (uint32_t i = 0; i < n; ++i)
    w = (w & ~(uint64_t{0xff} << (8 * i))) | uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

// The collation's order of two blank-padded words: signed bytes, first byte
// first, as the unsigned order of the bytes with their sign bits turned
// over, most significant first.
inline int wordOrder(uint64_t a, uint64_t b) {
  constexpr uint64_t kSigns = 0x8080808080808080u;
  const uint64_t x = __builtin_bswap64(a ^ kSigns), y = __builtin_bswap64(b ^ kSigns);
  return int{x > y} - int{x < y};
}

}  // namespace

// The text reader's own failure, through the full way's report; out of line
// so that the text step, which runs in the plan's loop, calls nothing.
[[gnu::cold, gnu::noinline]] static int textFailed(bool unterminated) {
  const int rc = unterminated ? ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA) : adtCORRUPT_ADT_DATA;
  return TUPLE_CALLED(TUPLE_ADT_FAILED(rc));
}

// One step of a plan: a leaf (or nothing) sets the current truth value,
// then what follows it is done: the next step, or an and/or node's branch
// after its left subtree, or its join after the right one.
struct PredTreeNode::Step {
  enum Kind : uint8_t {
    // A comparison of a left-tuple attribute with a constant of its own
    // class, decided from the record by typed<C>.
    int1,
    int2,
    int4,
    int8,
    real,
    string,
    // An and (or an or) whose subtrees are all such comparisons and
    // and (or) nodes: its leaves in a row, left to right, the bounds every
    // one of them needs checked once per record.
    group,
    compare,   // any other comparison: the full way
    nullTest,  // the full way
    empty,     // every tuple satisfies it
    corrupt,   // a node of a kind no builder makes
    pass,      // no leaf: the value stays, for a branch or join of its own
  };
  enum Then : uint8_t {
    next,
    // When the current value decides the and/or node (false an and, true
    // an or), it is the node's and the right subtree is jumped over, so
    // nothing it would raise is reported; otherwise it is kept.
    branch,
    // The current value, the right subtree's, joined with the one its
    // branch kept.
    join,
  };
  Kind kind = corrupt;
  Then then = next;
  // typed<C>: the bit of its null flag in the bitmap byte at nullAt.
  uint8_t nullBit = 0;
  // group: the value that decides its node (false for an and).
  int8_t groupDecides = SQLfalse;
  // typed<C>: the answer for each outcome of the attribute against the
  // constant: REAL by the set of outcomes that hold (bit 0 less, bit 1
  // equal, bit 2 greater), the others by 0 less, 1 equal, 2 greater.
  int8_t answer[8] = {};
  SQLBool decides = SQLfalse;      // branch, join
  SQLBool kept = SQLunknown;       // branch: the left subtree's value
  uint32_t target = 0;             // branch: the step after its join; join: its branch
  uint32_t attrNum = 0, slot = 0;  // typed<C>: where the attribute lies
  uint32_t nullAt = 0;             // typed<C>: from the record's start
  uint32_t begin = 0, end = 0;     // group: its leaves
  // The attribute count and the record length a typed step (every leaf of
  // a group) reads within: attrNum + 1, and its slot's end (a slot is a
  // locator's offset, below 2^31).
  uint32_t attrs = 0, need = 0;
  uint32_t depth = 0;                 // leaves: and/or nodes above, one trace entry each
  PredTreeNode* node = nullptr;       // leaves
  baseAdt* value = nullptr;           // typed<C>: the attribute expression's value
  const baseAdt* constant = nullptr;  // typed<C>: the constant's value
  FailPoint* failPoint = nullptr;     // string: its reader's fail point

  // How a typed step read its record: decided (cur set), handed on (a
  // record or slot the full way must serve; nothing was changed), or its
  // text reader's failure, which readFailed reports as the full way does.
  enum class Read : uint8_t { served, handedOn, unended, failPoint };
  static int readFailed(Read why) { return textFailed(why == Read::unended); }
  // Decides a typed step from the record as the full way would, value
  // refreshed and nulls included. It calls nothing. kFits: the record
  // holds the attribute and its slot (attrs and need checked).
  template <class C, bool kFits>
  Read typed(const Record& rec, SQLBool& cur) const;
  // typed for this step's class; handedOn for any other step.
  template <bool kFits>
  Read decide(const Record& rec, SQLBool& cur) const;

  struct Outcome {
    int rc;
    int8_t value;
    bool served;
  };
  // Group g's leaves over the record: cur becomes the node's value; a
  // leaf's failure is returned with its trace.
  static int runGroup(const Step& g, const Step* leaves, const Record& rec, SQLBool& cur,
                      const Tuple& l, const Tuple& r);
  // The leaves b to e in a record that holds every one of them (no bound
  // but a text's checked, nothing called): true when they decided, out
  // the node's value; otherwise leaf stop was not served (why), out what
  // the leaves before it made.
  static bool runFitted(const Step* b, const Step* e, SQLBool decides, const Record& rec,
                        SQLBool& out, const Step*& stop, Read& why);
  // What follows runFitted's stop: the full way from leaf stop on, or its
  // failure.
  static int resume(const Step* stop, const Step* e, SQLBool decides, SQLBool acc, Read why,
                    const Record& rec, SQLBool& cur, const Tuple& l, const Tuple& r);
  // The leaves s to e, every bound checked and what is not served in line
  // the full way, acc what the leaves before s made.
  [[gnu::noinline]] static int runChecked(const Step* s, const Step* e, SQLBool decides,
                                          SQLBool acc, const Record& rec, SQLBool& cur,
                                          const Tuple& l, const Tuple& r);
  // Every leaf the typed steps do not decide in line (the empty tree, the
  // full way, a record a typed step hands on), out of line and answering in
  // registers: the full way's calls would otherwise make every value of the
  // plan's loop live across a call. The text step stays in the loop: its
  // search and collation are in line and call nothing on the served path.
  Outcome other(const Tuple& l, const Tuple& r) const;
};

template <class C, bool kFits>
inline PredTreeNode::Step::Read PredTreeNode::Step::typed(const Record& rec, SQLBool& cur) const {
  if constexpr (!kFits)
    if (attrNum >= rec.count) return Read::handedOn;
  auto* v = static_cast<C*>(value);
  // Within the bitmap: the header was read with count attributes.
  if ((rec.data[nullAt] & nullBit) != 0) {
    v->setNullFlag(true);
    cur = SQLunknown;
    return Read::served;
  }
  const auto* k = static_cast<const C*>(constant);
  unsigned shown;
  if constexpr (std::is_same_v<C, StringAdt>) {
    // The chased offset lies after the header, within the record, and the
    // text must end within what remains of the record: as the reader.
    if constexpr (!kFits)
      if (uint64_t{slot} + 4 > rec.len) return Read::handedOn;
    const uint32_t at = w_be::load32(rec.data + slot);
    if (at < rec.first || at > rec.len) return Read::handedOn;
    const char* text = reinterpret_cast<const char*>(rec.data + at);
    v->setNullFlag(false);
    const uint32_t n = rec.len - at;
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t w;
      uint32_t na;
      if (firstWord(rec.data, rec.len, text, n, w) && (na = zeroIn(w)) < 8) {
        if (failPoint->Check()) [[unlikely]]
          return Read::failPoint;
        v->shareText(text, na);
        if (k->isNull()) {
          cur = SQLunknown;
          return Read::served;
        }
        const uint32_t nk = k->GetLength();
        const int order = nk < 8 ? wordOrder(blankPadded(w, na), blankPadded(k->str(), nk))
                                 : collation::collate(text, na, k->str(), nk);
        cur = static_cast<SQLBool>(answer[unsigned{order >= 0} + unsigned{order > 0}]);
        return Read::served;
      }
    }
    const char* end = textEnd(text, n);
    // The reader's order: its fail point first, reported without its own
    // entry, then the unended text.
    if (failPoint->Check()) [[unlikely]]
      return Read::failPoint;
    if (end == nullptr) [[unlikely]]
      return Read::unended;
    v->shareText(text, static_cast<uint32_t>(end - text));
    if (k->isNull()) {
      cur = SQLunknown;
      return Read::served;
    }
    const int order = collation::collate(v->str(), v->GetLength(), k->str(), k->GetLength());
    shown = unsigned{order >= 0} + unsigned{order > 0};
  } else {
    // The type's stored form, exactly its width, read in line as its
    // reader reads it (every number of these classes is one they hold).
    using V = decltype(k->raw());
    if constexpr (!kFits)
      if (uint64_t{slot} + sizeof(V) > rec.len) return Read::handedOn;
    const V x = scalar_bytes::loadBig<V>(reinterpret_cast<const char*>(rec.data + slot));
    if constexpr (std::is_same_v<C, RealAdt>)
      v->setRealVal(x);
    else
      (void)v->setIntVal(x);
    v->setNullFlag(false);
    if (k->isNull()) {
      cur = SQLunknown;
      return Read::served;
    }
    const V y = k->raw();
    if constexpr (std::is_same_v<C, RealAdt>)
      shown = unsigned{x < y} | unsigned{realEqual(x, y)} << 1 | unsigned{x > y} << 2;
    else
      shown = unsigned{x >= y} + unsigned{x > y};
  }
  cur = static_cast<SQLBool>(answer[shown]);
  return Read::served;
}

template <bool kFits>
inline PredTreeNode::Step::Read PredTreeNode::Step::decide(const Record& rec, SQLBool& cur) const {
  // The two commonest classes tested first: a test each, where a jump
  // through a table costs several.
  if (kind == int4) return typed<Int4Adt, kFits>(rec, cur);
  if (kind == string) return typed<StringAdt, kFits>(rec, cur);
  switch (kind) {
    case int2:
      return typed<Int2Adt, kFits>(rec, cur);
    case real:
      return typed<RealAdt, kFits>(rec, cur);
    case int8:
      return typed<Int8Adt, kFits>(rec, cur);
    case int1:
      return typed<Int1Adt, kFits>(rec, cur);
    default:
      return Read::handedOn;
  }
}

// A group's leaves go as the and/or nodes would, whatever their shape:
// left to right, the first deciding leaf ends the walk (what follows it is
// not evaluated, nothing it would raise reported), an unknown one makes the
// node unknown unless a later one decides. identityOf is the value before
// any leaf: true for an and (decides false), false for an or.
constexpr PredTreeNode::SQLBool identityOf(PredTreeNode::SQLBool decides) {
  static_assert(PredTreeNode::SQLtrue - PredTreeNode::SQLfalse == 1);
  return static_cast<PredTreeNode::SQLBool>(PredTreeNode::SQLtrue - decides);
}

[[gnu::always_inline]] inline bool PredTreeNode::Step::runFitted(const Step* b, const Step* e,
                                                                 SQLBool decides, const Record& rec,
                                                                 SQLBool& out, const Step*& stop,
                                                                 Read& why) {
  SQLBool acc = identityOf(decides);
  for (const Step* s = b; s != e; ++s) {
    SQLBool v = SQLfalse;
    const Read got = s->decide<true>(rec, v);
    if (got != Read::served) [[unlikely]] {
      out = acc;
      stop = s;
      why = got;
      return false;
    }
    if (v == decides) {
      out = decides;
      return true;
    }
    if (v != acc) acc = SQLunknown;
  }
  out = acc;
  return true;
}

int PredTreeNode::Step::runChecked(const Step* s, const Step* e, SQLBool decides, SQLBool acc,
                                   const Record& rec, SQLBool& cur, const Tuple& l,
                                   const Tuple& r) {
  for (; s != e; ++s) {
    SQLBool v = SQLfalse;
    int rc = 0;
    const Read got = s->decide<false>(rec, v);
    if (got == Read::handedOn) {
      const Outcome o = s->other(l, r);
      v = static_cast<SQLBool>(o.value);
      rc = o.rc;
    } else if (got != Read::served) {
      rc = readFailed(got);
    }
    if (rc != 0) return failed(*s, rc);
    if (v == decides) {
      cur = decides;
      return 0;
    }
    if (v != acc) acc = SQLunknown;
  }
  cur = acc;
  return 0;
}

int PredTreeNode::Step::resume(const Step* stop, const Step* e, SQLBool decides, SQLBool acc,
                               Read why, const Record& rec, SQLBool& cur, const Tuple& l,
                               const Tuple& r) {
  if (why != Read::handedOn) return failed(*stop, readFailed(why));
  // A leaf hands a record on before it changes anything: read again, it
  // goes the full way.
  return runChecked(stop, e, decides, acc, rec, cur, l, r);
}

inline int PredTreeNode::Step::runGroup(const Step& g, const Step* leaves, const Record& rec,
                                        SQLBool& cur, const Tuple& l, const Tuple& r) {
  const Step* b = leaves + g.begin;
  const Step* e = leaves + g.end;
  const auto decides = static_cast<SQLBool>(g.groupDecides);
  if (rec.count < g.attrs || rec.len < g.need)
    return runChecked(b, e, decides, identityOf(decides), rec, cur, l, r);
  SQLBool out;
  const Step* stop;
  Read why;
  if (runFitted(b, e, decides, rec, out, stop, why)) [[likely]] {
    cur = out;
    return 0;
  }
  return resume(stop, e, decides, out, why, rec, cur, l, r);
}

// A node of the tree as the plan was made of it, in the order of a walk
// from the root, parents before children.
struct PredTreeNode::Watch {
  const PredTreeNode* node;
  uint32_t changes, leftChanges, rightChanges;
};

PredTreeNode::PredTreeNode() = default;
PredTreeNode::~PredTreeNode() { purge(); }

int PredTreeNode::shapeBoolean(NodeType kind, std::unique_ptr<PredTreeNode> l,
                               std::unique_ptr<PredTreeNode> r) {
  if (l == nullptr || r == nullptr || l.get() == this || r.get() == this) return CORRUPT_TREE();
  purge();
  type = kind;
  left = l.release();
  right = r.release();
  // Only a tree's root keeps a plan.
  left->dropPlan();
  right->dropPlan();
  return 0;
}

int PredTreeNode::setBoolean(NodeType kind, std::unique_ptr<PredTreeNode> l,
                             std::unique_ptr<PredTreeNode> r) {
  if (int rc = shapeBoolean(kind, std::move(l), std::move(r))) return rc;
  replan();
  return 0;
}

int PredTreeNode::setAnd(std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r) {
  return setBoolean(_and, std::move(l), std::move(r));
}

int PredTreeNode::setOr(std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r) {
  return setBoolean(_or, std::move(l), std::move(r));
}

int PredTreeNode::shapeLeaf(NodeType kind, AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                            std::unique_ptr<PredExpr> r) {
  if (kind == _predicate ? !usable(l) || !usable(r)
                         : (l == nullptr) == (r == nullptr) || !usable(l != nullptr ? l : r))
    return CORRUPT_TREE();
  purge();
  type = kind;
  op = o;
  lExpr = l.release();
  rExpr = r.release();
  return 0;
}

int PredTreeNode::setPredicate(AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                               std::unique_ptr<PredExpr> r) {
  if (int rc = shapeLeaf(_predicate, o, std::move(l), std::move(r))) return rc;
  replan();
  return 0;
}

int PredTreeNode::setNullPredicate(AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                                   std::unique_ptr<PredExpr> r) {
  if (int rc = shapeLeaf(_nullpredicate, o, std::move(l), std::move(r))) return rc;
  replan();
  return 0;
}

// --- The plan ---

void PredTreeNode::dropPlan() {
  std::vector<Step>().swap(steps);
  std::vector<Step>().swap(leaves);
  std::vector<Watch>().swap(watched);
  soleGroup = false;
  soleFirst = soleEnd = nullptr;
  checkedAt = 0;
  soleAt = 0;
}

void PredTreeNode::replan() {
  size_t nodes = 0, joins = 0;
  countNodes(this, nodes, joins);
  replan(nodes, joins);
}

void PredTreeNode::replan(size_t nodes, size_t joins) {
  const uint64_t epoch = pred_epoch::now();
  // The room is kept: a plan remade for a changed expression allocates
  // nothing unless the tree grew.
  steps.clear();
  leaves.clear();
  watched.clear();
  // Sized once: a leaf is one step and an and/or node at most two (a pass
  // for its branch and one for its join), nodes + joins in all.
  watched.reserve(nodes);
  steps.reserve(nodes + joins);
  // Leaves move into groups without a reallocation: merge keeps no
  // reference across one, but the room is kept for the next plan.
  leaves.reserve(nodes);
  emit(this, 0);
  soleGroup = steps.size() == 1 && steps.front().kind == Step::group;
  soleFirst = soleGroup ? leaves.data() + steps.front().begin : nullptr;
  soleEnd = soleGroup ? leaves.data() + steps.front().end : nullptr;
  checkedAt = epoch;
  soleAt = soleGroup ? epoch : 0;
}

void PredTreeNode::countNodes(const PredTreeNode* n, size_t& nodes, size_t& joins) {
  ++nodes;
  if ((n->type != _and && n->type != _or) || n->left == nullptr || n->right == nullptr) return;
  ++joins;
  countNodes(n->left, nodes, joins);
  countNodes(n->right, nodes, joins);
}

void PredTreeNode::follow(uint8_t then, SQLBool decides, uint32_t target) {
  // The last step ends the subtree just laid out: what follows is fused
  // into it unless something already follows it there.
  if (steps.back().then != Step::next) {
    Step pass;
    pass.kind = Step::pass;
    steps.push_back(pass);
  }
  Step& s = steps.back();
  s.then = static_cast<Step::Then>(then);
  s.decides = decides;
  s.target = target;
}

void PredTreeNode::emit(PredTreeNode* n, uint32_t depth) {
  watched.push_back({n, n->changes, n->lExpr != nullptr ? n->lExpr->revision() : 0,
                     n->rExpr != nullptr ? n->rExpr->revision() : 0});
  Step s;
  s.node = n;
  s.depth = depth;
  switch (n->type) {
    case _and:
    case _or: {
      // The builders give these nodes both subtrees.
      if (n->left == nullptr || n->right == nullptr) break;
      const SQLBool decides = n->type == _and ? SQLfalse : SQLtrue;
      const size_t before = steps.size();
      emit(n->left, depth + 1);
      // A left subtree of one groupable step waits for the right one: if
      // that is one too, the two become one group.
      const bool leftJoins = steps.size() == before + 1 && groupable(before, decides);
      if (!leftJoins) follow(Step::branch, decides, 0);
      const size_t branchAt = steps.size() - 1;
      emit(n->right, depth + 1);
      if (leftJoins && steps.size() == before + 2 && groupable(before + 1, decides)) {
        merge(decides);
        return;
      }
      if (leftJoins) {
        // The branch follow would have fused into the left step.
        steps[branchAt].then = Step::branch;
        steps[branchAt].decides = decides;
      }
      follow(Step::join, decides, static_cast<uint32_t>(branchAt));
      steps[branchAt].target = static_cast<uint32_t>(steps.size());
      return;
    }
    case _predicate:
      s.kind = Step::compare;
      if (n->lExpr != nullptr && n->rExpr != nullptr) planTyped(n, s);
      break;
    case _nullpredicate:
      s.kind = Step::nullTest;
      break;
    case _empty:
      s.kind = Step::empty;
      break;
    default:
      // No builder makes a projection node or any other kind.
      break;
  }
  steps.push_back(s);
}

bool PredTreeNode::groupable(size_t at, SQLBool decides) const {
  const Step& s = steps[at];
  if (s.then != Step::next) return false;
  if (s.kind == Step::group) return s.groupDecides == decides;
  return s.kind <= Step::string;
}

void PredTreeNode::merge(SQLBool decides) {
  Step& a = steps[steps.size() - 2];
  const Step& b = steps.back();
  Step g;
  g.kind = Step::group;
  g.groupDecides = static_cast<int8_t>(decides);
  // A group's leaves are the last ones added when it is the last step, and
  // the left step's come before the right one's.
  if (b.kind == Step::group) {
    g.end = b.end;
    if (a.kind == Step::group) {
      g.begin = a.begin;
    } else {
      g.begin = b.begin;
      leaves.insert(leaves.begin() + b.begin, a);
      ++g.end;
    }
  } else {
    if (a.kind == Step::group) {
      g.begin = a.begin;
    } else {
      g.begin = static_cast<uint32_t>(leaves.size());
      leaves.push_back(a);
    }
    leaves.push_back(b);
    g.end = static_cast<uint32_t>(leaves.size());
  }
  g.attrs = std::max(a.attrs, b.attrs);
  // At least the count word, which Record::holds reads once need is met.
  g.need = std::max({a.need, b.need, uint32_t{4}});
  steps.pop_back();
  steps.back() = g;
}

void PredTreeNode::planTyped(const PredTreeNode* n, Step& s) {
  const uint8_t outcomes = outcomesOf(n->op);
  if (outcomes == 0) return;
  const bool attrLeft = n->lExpr->isAttribute();
  const PredExpr* a = attrLeft ? n->lExpr : n->rExpr;
  const PredExpr* c = attrLeft ? n->rExpr : n->lExpr;
  if (!a->isAttribute() || !c->isConstant()) return;
  baseAdt* av = a->getValue();
  const baseAdt* cv = c->getValue();
  const AttrPredExpr* loc = a->attr();
  // An attribute number no count reaches (counts are below 2^31) is left
  // to the full way, so attrNum + 1 never wraps.
  if (av == nullptr || cv == nullptr || loc == nullptr || !loc->leftFlag() || loc->isOid() ||
      !loc->wellFormed() || loc->attrNum() >= 0x7fffffffu || !sameClass(*av, *cv))
    return;
  // A fixed slot of another width than the type's is refused by its reader:
  // the full way reports it.
  const auto fixed = [&](auto width) { return !loc->chase() && loc->size() == width; };
  Step::Kind k;
  if (isA<Int4Adt>(*av) && fixed(Int4Adt::kWidth))
    k = Step::int4;
  else if (isA<StringAdt>(*av) && loc->chase())
    k = Step::string;
  else if (isA<Int2Adt>(*av) && fixed(Int2Adt::kWidth))
    k = Step::int2;
  else if (isA<RealAdt>(*av) && fixed(RealAdt::kWidth))
    k = Step::real;
  else if (isA<Int8Adt>(*av) && fixed(Int8Adt::kWidth))
    k = Step::int8;
  else if (isA<Int1Adt>(*av) && fixed(Int1Adt::kWidth))
    k = Step::int1;
  else
    return;
  s.kind = k;
  const uint8_t held = attrLeft ? outcomes : exchangedOutcomes(outcomes);
  for (unsigned i = 0; i < 8; ++i) {
    const bool holds = k == Step::real ? holdsOn(held, i & kLess, i & kEqual, i & kGreater)
                                       : i < 3 && holdsOn(held, i == 0, i == 1, i == 2);
    s.answer[i] = holds ? SQLtrue : SQLfalse;
  }
  if (k == Step::string) s.failPoint = &StringAdt::corruptStringFailPoint();
  s.attrNum = loc->attrNum();
  s.slot = static_cast<uint32_t>(loc->offset());
  s.nullAt = 4 + s.attrNum / 8;
  s.nullBit = static_cast<uint8_t>(1u << (s.attrNum & 7));
  s.attrs = s.attrNum + 1;
  const uint32_t width = k == Step::string ? 4
                         : k == Step::int1 ? 1
                         : k == Step::int2 ? 2
                         : k == Step::int4 ? 4
                                           : 8;
  s.need = s.slot + width;
  s.value = av;
  s.constant = cv;
}

bool PredTreeNode::planHolds(const PredTreeNode* n, size_t& at) const {
  if (at >= watched.size()) return false;
  const Watch& w = watched[at++];
  if (w.node != n || w.changes != n->changes ||
      (n->lExpr != nullptr && n->lExpr->revision() != w.leftChanges) ||
      (n->rExpr != nullptr && n->rExpr->revision() != w.rightChanges))
    return false;
  if ((n->type != _and && n->type != _or) || n->left == nullptr || n->right == nullptr) return true;
  return planHolds(n->left, at) && planHolds(n->right, at);
}

[[gnu::noinline]] void PredTreeNode::checkPlan() {
  const uint64_t epoch = pred_epoch::now();
  size_t at = 0;
  if (steps.empty() || !planHolds(this, at) || at != watched.size()) {
    replan();
    return;
  }
  checkedAt = epoch;
  soleAt = soleGroup ? epoch : 0;
}

[[gnu::noinline]] int PredTreeNode::fullWay(const Step& s, SQLBool& out, const Tuple& l,
                                            const Tuple& r) {
  out = SQLfalse;
  switch (s.kind) {
    case Step::nullTest:
      return s.node->evalNullTest(out, l, r);
    case Step::corrupt:
      return CORRUPT_TREE();
    default:
      return s.node->evalCompare(out, l, r);
  }
}

inline int PredTreeNode::runPlan(SQLBool& result, const Tuple& l, const Tuple& r) {
  const Record rec(l);
  SQLBool cur = SQLtrue;
  Step* const first = steps.data();
  Step* const end = first + steps.size();
  for (Step* s = first; s != end; ++s) {
    const Step::Kind k = s->kind;
    int rc = 0;
    if (k == Step::group) {
      // Its leaves' failures come with their traces: the group has depth 0.
      rc = Step::runGroup(*s, leaves.data(), rec, cur, l, r);
    } else if (k <= Step::string) {
      const Step::Read got = s->decide<false>(rec, cur);
      if (got == Step::Read::handedOn) {
        const Step::Outcome o = s->other(l, r);
        cur = static_cast<SQLBool>(o.value);
        rc = o.rc;
      } else if (got != Step::Read::served) [[unlikely]] {
        rc = Step::readFailed(got);
      }
    } else if (k != Step::pass) {
      const Step::Outcome o = s->other(l, r);
      cur = static_cast<SQLBool>(o.value);
      rc = o.rc;
    }
    if (rc != 0) [[unlikely]]
      return failed(*s, rc);
    if (s->then == Step::next) continue;
    if (s->then == Step::branch) {
      if (cur == s->decides)
        s = first + s->target - 1;
      else
        s->kept = cur;
    } else if (cur != s->decides) {
      cur = first[s->target].kept == cur ? cur : SQLunknown;
    }
  }
  result = cur;
  return 0;
}

[[gnu::noinline]] PredTreeNode::Step::Outcome PredTreeNode::Step::other(const Tuple& l,
                                                                        const Tuple& r) const {
  SQLBool cur = SQLfalse;
  int rc = 0;
  bool served = false;
  switch (kind) {
    case empty:
      cur = SQLtrue;
      served = true;
      break;
    default:
      break;
  }
  if (!served) rc = fullWay(*this, cur, l, r);
  return {rc, static_cast<int8_t>(cur), true};
}

int PredTreeNode::failed(const Step& s, int rc) {
  // As a walk node by node would pass it up: one entry for each and/or
  // node above the leaf.
  for (uint32_t d = 0; d < s.depth; ++d) rc = TUPLE_CALLED(rc);
  return rc;
}

// --- The full way of a leaf ---

int PredTreeNode::evalCompare(SQLBool& result, const Tuple& l, const Tuple& r) {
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

int PredTreeNode::evalNullTest(SQLBool& result, const Tuple& l, const Tuple& r) {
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

[[gnu::noinline]] int PredTreeNode::evalPlan(SQLBool& result, const Tuple& l, const Tuple& r) {
  if (checkedAt != pred_epoch::now()) checkPlan();
  return runPlan(result, l, r);
}

[[gnu::noinline]] int PredTreeNode::resumeSole(SQLBool& result, const Tuple& l, const Tuple& r,
                                               const Step* stop, uint32_t state) {
  const Record rec(l);
  const Step& g = steps.front();
  SQLBool cur = SQLfalse;
  const int rc = Step::resume(stop, soleEnd, static_cast<SQLBool>(g.groupDecides),
                              static_cast<SQLBool>(state >> 8),
                              static_cast<Step::Read>(state & 0xff), rec, cur, l, r);
  if (rc == 0) result = cur;
  return rc;
}

int PredTreeNode::evalPred(SQLBool& result, const Tuple& l, const Tuple& r) {
  result = SQLfalse;
  // A tree that is one group of typed leaves, over a record that holds
  // them all, is decided here; everything else, and every record or leaf
  // not served in line, goes on in calls that end this one.
  if (soleAt != pred_epoch::now()) [[unlikely]]
    return evalPlan(result, l, r);
  const Step& g = *steps.data();
  Record rec;
  if (!rec.holds(l, g.attrs, g.need)) [[unlikely]]
    return evalPlan(result, l, r);
  SQLBool out;
  const Step* stop;
  Step::Read why;
  if (!Step::runFitted(soleFirst, soleEnd, static_cast<SQLBool>(g.groupDecides), rec, out, stop,
                       why)) [[unlikely]]
    return resumeSole(result, l, r, stop,
                      static_cast<uint32_t>(out) << 8 | static_cast<uint32_t>(why));
  result = out;
  return 0;
}

// --- Copies and release ---

void PredTreeNode::reset() {
  ++changes;
  pred_epoch::changed();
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
  if (right != nullptr) to.right = right->cloneShape();
  if (left != nullptr) to.left = left->cloneShape();
  to.op = op;
  to.type = type;
}

PredTreeNode* PredTreeNode::cloneShape() const {
  auto* c = new PredTreeNode;
  copyInto(*c);
  return c;
}

PredTreeNode* PredTreeNode::clone() const {
  PredTreeNode* c = cloneShape();
  c->replan();
  return c;
}

void PredTreeNode::copy(const PredTreeNode& o) {
  if (&o == this) return;
  purge();
  o.copyInto(*this);
  replan();
}
