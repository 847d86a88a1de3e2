// Predicate trees: the checked builders; the plan, which evaluates a tree as
// one flat sequence of steps and decides the comparisons of built-in types
// from the record's bytes; the full way of a leaf; deep copies and release.
#include "pred_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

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
  // span is INT32_MAX - attrs.
  bool holds(const Tuple& t, uint32_t attrs, uint32_t span, uint32_t need) {
    data = t.body();
    len = t.length();
    // need is at least 4 (a sole group's is): the count word lies within.
    if (data == nullptr || len < need) return false;
    const uint32_t n = w_be::load32(data);
    count = n;
    first = Tuple::firstSlot(n);
    // attrs <= n <= INT32_MAX (a count is never negative) in one test, since
    // attrs is at most INT32_MAX; the bitmap's size wraps only for counts
    // that test refuses.
    return (n - attrs <= span) & (Tuple::bitmapBytes(n) + 4 <= len);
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
// so that a text probe calls nothing.
[[gnu::cold, gnu::noinline]] static int textFailed(bool unterminated) {
  const int rc = unterminated ? ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA) : adtCORRUPT_ADT_DATA;
  return TUPLE_CALLED(TUPLE_ADT_FAILED(rc));
}

namespace {

// How a probe read its record: decided (its value set), handed on (a
// record or slot the full way must serve; nothing was changed), or its text
// reader's failure, which readFailed reports as the full way does.
enum class Read : uint8_t { served, handedOn, unended, failPoint };
int readFailed(Read why) { return textFailed(why == Read::unended); }

// A group's leaves go as the and/or nodes would, whatever their shape:
// left to right, the first deciding leaf ends the walk (what follows it is
// not evaluated, nothing it would raise reported), an unknown one makes the
// node unknown unless a later one decides. identityOf is the value before
// any leaf: true for an and (decides false), false for an or. Once no leaf
// decided, a leaf leaves the value or makes it unknown: the smaller of the
// two, since unknown is -1.
constexpr PredTreeNode::SQLBool identityOf(PredTreeNode::SQLBool decides) {
  static_assert(PredTreeNode::SQLtrue - PredTreeNode::SQLfalse == 1);
  static_assert(PredTreeNode::SQLunknown < PredTreeNode::SQLfalse);
  return static_cast<PredTreeNode::SQLBool>(PredTreeNode::SQLtrue - decides);
}

// The first nk < 8 bytes of constant k (nk its length) continued with
// blanks. A STRING's text is followed by its zero byte, so nk + 1 bytes are
// read: two loads that may overlap, whatever nk is; a buffer the value owns
// (GetReserved() bytes from the text's start) has room for one word.
inline uint64_t constantWord(const StringAdt& k, uint32_t nk) {
  const char* p = k.str();
  uint64_t w = 0;
  if (k.GetReserved() >= 8) {
    std::memcpy(&w, p, 8);
  } else if (const uint32_t m = nk + 1; m >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + m - 4, 4);
    w = lo | uint64_t{hi} << (8 * (m - 4));
  } else if (m >= 2) {
    uint16_t lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + m - 2, 2);
    w = lo | uint64_t{hi} << (8 * (m - 2));
  }
  return blankPadded(w, nk);
}

}  // namespace

// One step of a plan: a leaf (or nothing) sets the current truth value,
// then what follows it is done: the next step, or an and/or node's branch
// after its left subtree, or its join after the right one.
struct PredTreeNode::Step {
  enum Kind : uint8_t {
    // A comparison of a left-tuple attribute with a constant of its own
    // class: probes[begin].
    typed,
    // An and (or an or) whose subtrees are all such comparisons and
    // and (or) nodes: its leaves' probes chained from probes[begin] to the
    // end probe at probes[end], the bounds every one of them needs checked
    // once per record.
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
  // group: the value that decides its node (false for an and).
  int8_t groupDecides = SQLfalse;
  SQLBool decides = SQLfalse;  // branch, join
  SQLBool kept = SQLunknown;   // branch: the left subtree's value
  uint32_t target = 0;         // branch: the step after its join; join: its branch
  // typed, group: its probes, the end probe at end (while planned: its
  // leaves, [begin, end))
  uint32_t begin = 0, end = 0;
  // The attribute count and the record length a typed step (every leaf of
  // a group) reads within: attrNum + 1, and its slot's end (a slot is a
  // locator's offset, below 2^31).
  uint32_t attrs = 0, need = 0;
  uint32_t depth = 0;            // leaves: and/or nodes above, one trace entry each
  PredTreeNode* node = nullptr;  // leaves

  struct Outcome {
    int rc;
    int8_t value;
  };
  // Every leaf the probes do not decide (the empty tree, the full way), out
  // of line and answering in registers: the full way's calls would
  // otherwise make every value of the plan's loop live across a call.
  Outcome other(const Tuple& l, const Tuple& r) const;
};

// A typed leaf compiled: where its attribute lies, its value and constant,
// the answer for each outcome, and the functions, chosen for its class when
// the plan is made, that decide it from the record's bytes as the full way
// would (value refreshed, nulls included).
struct PredTreeNode::Probe {
  // This probe and the ones after it in its chain (a group's leaves in a
  // row, the last answering itself; the end probe after it closes the row
  // for the walks that check every bound) over l's record, which holds every one of
  // them (attribute and slot checked once for all; its slots start at
  // first), acc what the leaves before made: 0 and result their value, a
  // failure, or at a pause kMore (result what the leaves before it made).
  // A probe that does not serve the record in line goes the full way from
  // there on; a probe's leaf, an attribute of the left tuple against a
  // constant, reads no right tuple. Everything a chain needs is in
  // registers, so that a probe ends in a jump to the next.
  using Chain = int (*)(const Probe* p, const Tuple& l, uint32_t first, int32_t acc,
                        SQLBool& result);
  // No failure is negative.
  static constexpr int kMore = INT32_MIN;
  // This probe alone over any record, every bound checked.
  using One = Read (*)(const Probe& p, const Record& rec, int32_t& cur);
  // stringEq: a text's equality or inequality, string its order.
  enum Class : uint8_t { int1, int2, int4, int8, real, string, stringEq };
  static constexpr size_t kClasses = stringEq + 1;
  // A chain runs leaves; a pause returns to its caller after every kChunk
  // of them (so that a long chain never nests deeper than that where calls
  // in tail position are not made jumps), the next leaf right after it; an
  // end, reached by no jump of a leaf, answers what the leaves made.
  enum Role : uint8_t { leaf, pause, end };
  static constexpr uint32_t kChunk = 16;

  // What the chain reads first.
  Chain run = nullptr;
  uint32_t slot = 0, nullAt = 0;  // nullAt: from the record's start
  uint8_t nullBit = 0;            // in the bitmap byte at nullAt
  Role role = leaf;
  Class cls = int4;
  // The answer for each outcome of the attribute against the constant:
  // REAL by the set of outcomes that hold (bit 0 less, bit 1 equal, bit 2
  // greater), the others by 0 less, 1 equal, 2 greater.
  int8_t answer[8] = {};
  // In a chain, bit i set when outcome i decides its group (never the
  // null's).
  uint8_t stops = 0;
  baseAdt* value = nullptr;           // the attribute expression's value
  const baseAdt* constant = nullptr;  // the constant's value, read where it lies
  FailPoint* failPoint = nullptr;     // string: its reader's fail point
  One one = nullptr;
  // As the step's: attrNum + 1 and the slot's end.
  uint32_t attrs = 0, need = 0;
  uint32_t depth = 0;
  PredTreeNode* node = nullptr;

  // What a served leaf found: an index into answer, or kNull when either
  // side is null.
  static constexpr unsigned kNull = 8;
  SQLBool valueOf(unsigned outcome) const {
    return outcome == kNull ? SQLunknown : static_cast<SQLBool>(answer[outcome]);
  }
  // The leaf over the record of len bytes at d, whose slots start at first
  // and whose header holds count attributes. kFits: the record holds the
  // attribute and its slot (attrs and need checked; count unused).
  template <class C, bool kFits>
  Read read(const unsigned char* d, uint32_t len, uint32_t first, uint32_t count,
            unsigned& outcome) const;
  // A text probe's common case, a constant shorter than eight bytes and a
  // value that owns no buffer: the text's first word, and its end found
  // in line, against the constant's word. handedOn stands for every other
  // case too, before anything is changed, so that the general read serves
  // it. kEq: the answer for equal texts or unequal ones is all it needs.
  template <bool kEq>
  Read readWord(const unsigned char* d, uint32_t len, uint32_t first, unsigned& outcome) const;
  // The class's value type.
  template <Class K>
  using AdtOf = std::conditional_t<
      K == int1, Int1Adt,
      std::conditional_t<
          K == int2, Int2Adt,
          std::conditional_t<
              K == int4, Int4Adt,
              std::conditional_t<K == int8, Int8Adt,
                                 std::conditional_t<K == real, RealAdt, StringAdt>>>>>;
  // A leaf of class K of a chain deciding as kDecides, kLast its group's
  // last; for a text, the word's case alone, the others going on in
  // general, the general read. step is its body, chained its function.
  template <Class K, int kDecides, bool kLast>
  static int step(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);
  template <Class K, int kDecides, bool kLast>
  static int chained(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);
  template <int kDecides, bool kLast>
  static int general(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);
  // What follows a leaf's outcome in a chain.
  template <int kDecides, bool kLast>
  static int then(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result,
                  unsigned outcome);
  // A sole group's (or lone typed leaf's) evaluation with its first leaf,
  // of class K, in line: the record's header read and checked against
  // every leaf's bounds, then the leaves; a record that does not hold them
  // all goes the plan's way.
  template <Class K, int kDecides, bool kLast>
  static int entry(PredTreeNode& n, SQLBool& result, const Tuple& l, const Tuple& r);
  // The same for an integer class, whose first leaf decides its group on
  // the outcomes in kStops (bit 0 less, bit 1 equal, bit 2 greater): one
  // comparison of the numbers decides it, where the general entry finds
  // the outcome first and then looks it up.
  template <Class K, int kDecides, bool kLast, unsigned kStops>
  static int entryOn(PredTreeNode& n, SQLBool& result, const Tuple& l, const Tuple& r);
  template <class C>
  static Read alone(const Probe& p, const Record& rec, int32_t& cur) {
    unsigned outcome = kNull;
    const Read got = p.read<C, false>(rec.data, rec.len, rec.first, rec.count, outcome);
    cur = p.valueOf(outcome);
    return got;
  }
  static int ended(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);
  static int paused(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);
  // A chain's rest from leaf p, which handed the record on: the full way
  // from there.
  template <int kDecides>
  [[gnu::cold, gnu::noinline]] static int handedOn(const Probe* p, const Tuple& l, uint32_t first,
                                                   int32_t acc, SQLBool& result);
  // Leaf p's text reader failed (why).
  [[gnu::cold, gnu::noinline]] static int textRefused(const Probe* p, Read why);
  // The functions for a class: a chain's leaf, a sole group's entry, the
  // lone probe.
  static Chain chainOf(Class c, SQLBool decides, bool last);
  static Sole entryOf(Class c, SQLBool decides, bool last, uint8_t stops);
  static One oneOf(Class c);
  // Runs the chain from p to its end over l's record, which holds it, past
  // every pause.
  static int runChain(const Probe* p, const Tuple& l, uint32_t first, int32_t acc, SQLBool& result);

  // The leaf the full way, out of line and answering in registers.
  Step::Outcome fullWay(const Tuple& l, const Tuple& r) const;
  // The leaves from p to its chain's end, every bound checked and what is
  // not served in line the full way, acc what the leaves before p made.
  static int runChecked(const Probe* p, SQLBool decides, int32_t acc, const Record& rec,
                        SQLBool& cur, const Tuple& l, const Tuple& r);
};

struct PredTreeNode::Watch {
  const PredTreeNode* node;
  uint32_t changes, leftChanges, rightChanges;
};

// A root's plan. Its room is kept while the root is: one remade after a
// change allocates nothing unless the tree grew.
struct PredTreeNode::Plan {
  std::vector<Step> steps;     // empty when there is none
  std::vector<Probe> probes;   // its typed leaves, compiled
  std::vector<Watch> watched;  // what it was made of
  // The shape epoch (pred_epoch.h) at which the plan was last found to
  // hold.
  uint64_t checkedAt = 0;
  bool soleGroup = false;
  // The attribute count and record length a sole group's probes read
  // within (soleSpan is INT32_MAX - soleAttrs).
  uint32_t soleAttrs = 0, soleSpan = 0, soleNeed = 0;
};

template <class C, bool kFits>
[[gnu::always_inline]] inline Read PredTreeNode::Probe::read(const unsigned char* d, uint32_t len,
                                                             uint32_t first, uint32_t count,
                                                             unsigned& outcome) const {
  if constexpr (!kFits)
    if (attrs > count) return Read::handedOn;
  auto* v = static_cast<C*>(value);
  // Within the bitmap: the header was read with count attributes.
  if ((d[nullAt] & nullBit) != 0) {
    v->setNullFlag(true);
    outcome = kNull;
    return Read::served;
  }
  const auto* k = static_cast<const C*>(constant);
  unsigned shown;
  if constexpr (std::is_same_v<C, StringAdt>) {
    // The chased offset lies after the header, within the record, and the
    // text must end within what remains of the record: as the reader.
    if constexpr (!kFits)
      if (uint64_t{slot} + 4 > len) return Read::handedOn;
    const uint32_t at = w_be::load32(d + slot);
    if (at < first || at > len) return Read::handedOn;
    const char* text = reinterpret_cast<const char*>(d + at);
    v->setNullFlag(false);
    const char* end = textEnd(text, len - at);
    // The reader's order: its fail point first, reported without its own
    // entry, then the unended text.
    if (failPoint->Check()) [[unlikely]]
      return Read::failPoint;
    if (end == nullptr) [[unlikely]]
      return Read::unended;
    v->shareText(text, static_cast<uint32_t>(end - text));
    if (k->isNull()) {
      outcome = kNull;
      return Read::served;
    }
    const uint32_t na = v->GetLength(), nk = k->GetLength();
    int order;
    if (std::endian::native == std::endian::little && na >= 8 && nk < 8) {
      // A long text against a short constant: its first word against the
      // constant's decides unless they are equal, when the rest against
      // blanks does.
      uint64_t w;
      std::memcpy(&w, text, 8);
      order = wordOrder(w, constantWord(*k, nk));
      if (order == 0) order = collation::restAgainstBlanks(text + 8, na - 8);
    } else {
      order = collation::collate(text, na, k->str(), nk);
    }
    shown = unsigned{order >= 0} + unsigned{order > 0};
  } else {
    // The type's stored form, exactly its width, read in line as its
    // reader reads it (every number of these classes is one they hold).
    using V = decltype(k->raw());
    if constexpr (!kFits)
      if (uint64_t{slot} + sizeof(V) > len) return Read::handedOn;
    const V x = scalar_bytes::loadBig<V>(reinterpret_cast<const char*>(d + slot));
    if constexpr (std::is_same_v<C, RealAdt>)
      v->setRealVal(x);
    else
      (void)v->setIntVal(x);
    v->setNullFlag(false);
    if (k->isNull()) {
      outcome = kNull;
      return Read::served;
    }
    const V y = k->raw();
    if constexpr (std::is_same_v<C, RealAdt>)
      shown = unsigned{x < y} | unsigned{realEqual(x, y)} << 1 | unsigned{x > y} << 2;
    else
      shown = unsigned{x >= y} + unsigned{x > y};
  }
  outcome = shown;
  return Read::served;
}

template <bool kEq>
[[gnu::always_inline]] inline Read PredTreeNode::Probe::readWord(const unsigned char* d,
                                                                 uint32_t len, uint32_t first,
                                                                 unsigned& outcome) const {
  auto* v = static_cast<StringAdt*>(value);
  if ((d[nullAt] & nullBit) != 0) {
    v->setNullFlag(true);
    outcome = kNull;
    return Read::served;
  }
  const auto* k = static_cast<const StringAdt*>(constant);
  if constexpr (std::endian::native == std::endian::little) {
    const uint32_t nk = k->GetLength();
    const uint32_t at = w_be::load32(d + slot);
    uint64_t w;
    const char* text = reinterpret_cast<const char*>(d + at);
    if ((nk < 8) & (v->GetReserved() == 0) && at >= first && at <= len &&
        firstWord(d, len, text, len - at, w)) {
      uint32_t na = zeroIn(w);
      // A text of a word or more ends further on; without a zero byte
      // within the record it is the general read's to refuse.
      const char* end = nullptr;
      if (na == 8 && len - at > 8 && (end = textEnd(text + 8, len - at - 8)) != nullptr)
        na = static_cast<uint32_t>(end - text);
      if (na < 8 || end != nullptr) {
        v->setNullFlag(false);
        if (failPoint->Check()) [[unlikely]]
          return Read::failPoint;
        v->lendText(text, na);
        if (k->isNull()) {
          outcome = kNull;
          return Read::served;
        }
        const uint64_t kw = constantWord(*k, nk), tw = na < 8 ? blankPadded(w, na) : w;
        // A longer text equal to the constant in its first word goes on
        // against blanks.
        if constexpr (kEq) {
          // Less and greater have the same answer.
          bool equal = tw == kw;
          if (na >= 8 && equal) [[unlikely]]
            equal = collation::restAgainstBlanks(text + 8, na - 8) == 0;
          outcome = unsigned{equal};
        } else {
          int order = wordOrder(tw, kw);
          if (na >= 8 && order == 0) [[unlikely]]
            order = collation::restAgainstBlanks(text + 8, na - 8);
          outcome = unsigned{order >= 0} + unsigned{order > 0};
        }
        return Read::served;
      }
    }
  }
  return Read::handedOn;
}

template <int kDecides, bool kLast>
[[gnu::always_inline]] inline int PredTreeNode::Probe::then(const Probe* p, const Tuple& l,
                                                            uint32_t first, int32_t acc,
                                                            SQLBool& result, unsigned outcome) {
  if ((p->stops >> outcome & 1) != 0) {
    result = static_cast<SQLBool>(kDecides);
    return 0;
  }
  // Any other value than the group's start is unknown.
  if (outcome == kNull) acc = SQLunknown;
  if constexpr (kLast) {
    result = static_cast<SQLBool>(acc);
    return 0;
  } else {
    ++p;
    // In tail position: a jump to the next probe's function.
    return p->run(p, l, first, acc, result);
  }
}

template <PredTreeNode::Probe::Class K, int kDecides, bool kLast>
[[gnu::always_inline]] inline int PredTreeNode::Probe::step(const Probe* p, const Tuple& l,
                                                            uint32_t first, int32_t acc,
                                                            SQLBool& result) {
  using C = AdtOf<K>;
  unsigned outcome = kNull;
  if constexpr (std::is_same_v<C, StringAdt>) {
    const Read got = p->readWord<K == stringEq>(l.body(), l.length(), first, outcome);
    if (got == Read::handedOn) [[unlikely]]
      return general<kDecides, kLast>(p, l, first, acc, result);
    if (got != Read::served) [[unlikely]]
      return textRefused(p, got);
  } else {
    // A fixed slot within the record is always served.
    (void)p->read<C, true>(l.body(), 0, first, 0, outcome);
  }
  return then<kDecides, kLast>(p, l, first, acc, result, outcome);
}

template <PredTreeNode::Probe::Class K, int kDecides, bool kLast>
int PredTreeNode::Probe::chained(const Probe* p, const Tuple& l, uint32_t first, int32_t acc,
                                 SQLBool& result) {
  return step<K, kDecides, kLast>(p, l, first, acc, result);
}

template <PredTreeNode::Probe::Class K, int kDecides, bool kLast>
int PredTreeNode::Probe::entry(PredTreeNode& n, SQLBool& result, const Tuple& l, const Tuple& r) {
  // A record whose count word is the one last held, and of the length that
  // needs, holds the group: one test of each (every record of a relation
  // has the same count).
  const unsigned char* d = l.body();
  if (d == nullptr || l.length() < n.soleHeld.need || w_be::load32(d) != n.soleHeld.count)
      [[unlikely]]
    return n.enterAnew(result, l, r);
  return step<K, kDecides, kLast>(n.soleFirst, l, n.soleHeld.first,
                                  identityOf(static_cast<SQLBool>(kDecides)), result);
}

template <PredTreeNode::Probe::Class K, int kDecides, bool kLast, unsigned kStops>
int PredTreeNode::Probe::entryOn(PredTreeNode& n, SQLBool& result, const Tuple& l, const Tuple& r) {
  const unsigned char* d = l.body();
  if (d == nullptr || l.length() < n.soleHeld.need || w_be::load32(d) != n.soleHeld.count)
      [[unlikely]]
    return n.enterAnew(result, l, r);
  const Probe* p = n.soleFirst;
  const uint32_t first = n.soleHeld.first;
  constexpr int32_t kStart = identityOf(static_cast<SQLBool>(kDecides));
  using C = AdtOf<K>;
  using V = decltype(std::declval<const C&>().raw());
  auto* v = static_cast<C*>(p->value);
  const auto* k = static_cast<const C*>(p->constant);
  // As read's: the value refreshed, nulls on either side unknown.
  if ((d[p->nullAt] & p->nullBit) != 0) {
    v->setNullFlag(true);
    return then<kDecides, kLast>(p, l, first, kStart, result, kNull);
  }
  const V x = scalar_bytes::loadBig<V>(reinterpret_cast<const char*>(d + p->slot));
  (void)v->setIntVal(x);
  v->setNullFlag(false);
  if (k->isNull()) return then<kDecides, kLast>(p, l, first, kStart, result, kNull);
  const V y = k->raw();
  bool stops;
  if constexpr (kStops == 0)
    stops = false;
  else if constexpr (kStops == kLess)
    stops = x < y;
  else if constexpr (kStops == kEqual)
    stops = x == y;
  else if constexpr (kStops == (kLess | kEqual))
    stops = x <= y;
  else if constexpr (kStops == kGreater)
    stops = x > y;
  else if constexpr (kStops == (kLess | kGreater))
    stops = x != y;
  else if constexpr (kStops == (kEqual | kGreater))
    stops = x >= y;
  else
    stops = true;
  if (stops) {
    result = static_cast<SQLBool>(kDecides);
    return 0;
  }
  if constexpr (kLast) {
    result = static_cast<SQLBool>(kStart);
    return 0;
  } else {
    ++p;
    return p->run(p, l, first, kStart, result);
  }
}

template <int kDecides, bool kLast>
[[gnu::noinline]] int PredTreeNode::Probe::general(const Probe* p, const Tuple& l, uint32_t first,
                                                   int32_t acc, SQLBool& result) {
  unsigned outcome = kNull;
  const Read got = p->read<StringAdt, true>(l.body(), l.length(), first, 0, outcome);
  if (got == Read::handedOn) [[unlikely]]
    return handedOn<kDecides>(p, l, first, acc, result);
  if (got != Read::served) [[unlikely]]
    return textRefused(p, got);
  return then<kDecides, kLast>(p, l, first, acc, result, outcome);
}

int PredTreeNode::Probe::ended(const Probe*, const Tuple&, uint32_t, int32_t acc, SQLBool& result) {
  result = static_cast<SQLBool>(acc);
  return 0;
}

int PredTreeNode::Probe::paused(const Probe*, const Tuple&, uint32_t, int32_t acc,
                                SQLBool& result) {
  result = static_cast<SQLBool>(acc);
  return kMore;
}

template <int kDecides>
int PredTreeNode::Probe::handedOn(const Probe* p, const Tuple& l, uint32_t, int32_t acc,
                                  SQLBool& result) {
  // A probe hands a record on before it changes anything: read again, it
  // goes the full way. A probe's leaf reads the left tuple alone.
  const Record rec(l);
  return runChecked(p, static_cast<SQLBool>(kDecides), acc, rec, result, l, Tuple::null);
}

int PredTreeNode::Probe::textRefused(const Probe* p, Read why) {
  return failed(p->depth, readFailed(why));
}

namespace {

template <size_t N>
using Count = std::integral_constant<size_t, N>;
template <bool B>
using Flag = std::integral_constant<bool, B>;

// make(k) for each class k of a probe, given as Count<k>.
template <class Fn, size_t... I, class Make>
constexpr std::array<Fn, sizeof...(I)> tableOf(std::index_sequence<I...>, Make make) {
  return {make(Count<I>{})...};
}
template <class Fn, size_t N, class Make>
constexpr std::array<Fn, N> tableOf(Make make) {
  return tableOf<Fn>(std::make_index_sequence<N>{}, make);
}

// make(k, decides, last) for and (decides false) and or, then not last and
// last, then each class.
template <class Fn, size_t N, class Make>
constexpr std::array<std::array<std::array<Fn, N>, 2>, 2> tablesOf(Make make) {
  const auto row = [&](auto decides, auto last) {
    return tableOf<Fn, N>([&](auto k) { return make(k, decides, last); });
  };
  using F = Count<PredTreeNode::SQLfalse>;
  using T = Count<PredTreeNode::SQLtrue>;
  return {{{row(F{}, Flag<false>{}), row(F{}, Flag<true>{})},
           {row(T{}, Flag<false>{}), row(T{}, Flag<true>{})}}};
}

}  // namespace

PredTreeNode::Probe::Chain PredTreeNode::Probe::chainOf(Class c, SQLBool decides, bool last) {
  static constexpr auto kTables = tablesOf<Chain, kClasses>(
      [](auto k, auto d, auto l) { return &chained<Class(k()), int(d()), l()>; });
  return kTables[decides == SQLtrue][last][c];
}

PredTreeNode::Sole PredTreeNode::Probe::entryOf(Class c, SQLBool decides, bool last,
                                                uint8_t stops) {
  static_assert(int1 == 0 && int2 == 1 && int4 == 2 && int8 == 3);
  if (c <= int8) {
    // By class and deciding outcomes (less, equal, greater: 8 sets).
    static constexpr auto kOn = tablesOf<std::array<Sole, 8>, int8 + 1>([](auto k, auto d, auto l) {
      return tableOf<Sole, 8>([](auto o) {
        return &entryOn<Class(decltype(k)::value), int(decltype(d)::value), decltype(l)::value,
                        unsigned(o())>;
      });
    });
    return kOn[decides == SQLtrue][last][c][stops & 7u];
  }
  static constexpr auto kTables = tablesOf<Sole, kClasses>(
      [](auto k, auto d, auto l) { return &entry<Class(k()), int(d()), l()>; });
  return kTables[decides == SQLtrue][last][c];
}

PredTreeNode::Probe::One PredTreeNode::Probe::oneOf(Class c) {
  static constexpr auto kOne =
      tableOf<One, kClasses>([](auto k) { return &alone<AdtOf<Class(k())>>; });
  return kOne[c];
}

int PredTreeNode::Probe::runChain(const Probe* p, const Tuple& l, uint32_t first, int32_t acc,
                                  SQLBool& result) {
  int rc;
  // A pause follows every kChunk leaves.
  while ((rc = p->run(p, l, first, acc, result)) == kMore) {
    p += kChunk + 1;
    acc = result;
  }
  return rc;
}

[[gnu::noinline]] PredTreeNode::Step::Outcome PredTreeNode::Probe::fullWay(const Tuple& l,
                                                                           const Tuple& r) const {
  SQLBool cur = SQLfalse;
  const int rc = node->evalCompare(cur, l, r);
  return {rc, static_cast<int8_t>(cur)};
}

int PredTreeNode::Probe::runChecked(const Probe* p, SQLBool decides, int32_t acc, const Record& rec,
                                    SQLBool& cur, const Tuple& l, const Tuple& r) {
  for (; p->role != end; ++p) {
    if (p->role == pause) continue;
    int32_t v = SQLfalse;
    int rc = 0;
    const Read got = p->one(*p, rec, v);
    if (got == Read::handedOn) {
      const Step::Outcome o = p->fullWay(l, r);
      v = o.value;
      rc = o.rc;
    } else if (got != Read::served) {
      rc = readFailed(got);
    }
    if (rc != 0) return failed(p->depth, rc);
    if (v == decides) {
      cur = decides;
      return 0;
    }
    acc = v < acc ? v : acc;
  }
  cur = static_cast<SQLBool>(acc);
  return 0;
}

// A node of the tree as the plan was made of it, in the order of a walk
// from the root, parents before children.
PredTreeNode::PredTreeNode() = default;
PredTreeNode::~PredTreeNode() {
  purge();
  delete plan;
}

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
  delete plan;
  plan = nullptr;
  soleRun = nullptr;
  soleFirst = nullptr;
  soleAt = 0;
}

void PredTreeNode::replan() {
  size_t nodes = 0, joins = 0;
  countNodes(this, nodes, joins);
  replan(nodes, joins);
}

void PredTreeNode::replan(size_t nodes, size_t joins) {
  const uint64_t epoch = pred_epoch::note();
  // The room is kept: a plan remade for a changed expression allocates
  // nothing unless the tree grew.
  if (plan == nullptr) plan = new Plan;
  Plan& P = *plan;
  auto& steps = P.steps;
  auto& probes = P.probes;
  auto& watched = P.watched;
  steps.clear();
  probes.clear();
  watched.clear();
  // Sized once: a leaf is one step and an and/or node at most two (a pass
  // for its branch and one for its join), nodes + joins in all.
  watched.reserve(nodes);
  steps.reserve(nodes + joins);
  // A leaf is one probe, each typed step or group adds an end and every
  // kChunk leaves a pause: at most twice the nodes and a little more.
  probes.reserve(2 * nodes + nodes / Probe::kChunk);
  emit(this, 0);
  compileProbes();
  const Step& s = steps.front();
  // A group with a pause is left to runPlan, which goes on after it.
  const bool soleGroup = steps.size() == 1 && (s.kind == Step::group || s.kind == Step::typed) &&
              s.end - s.begin <= Probe::kChunk;
  P.soleGroup = soleGroup;
  soleFirst = soleGroup ? probes.data() + s.begin : nullptr;
  // A lone typed leaf is a group of one under an and: its value passes.
  soleRun = soleGroup ? Probe::entryOf(
                            soleFirst->cls,
                            s.kind == Step::group ? static_cast<SQLBool>(s.groupDecides) : SQLfalse,
                            s.kind == Step::typed, soleFirst->stops)
                      : nullptr;
  P.soleAttrs = s.attrs;
  P.soleSpan = 0x7fffffffu - s.attrs;
  // At least the count word, which the entry reads once need is met.
  P.soleNeed = std::max(s.need, uint32_t{4});
  // A count that holds the group, until a record shows another.
  soleHeld = {s.attrs, Tuple::firstSlot(s.attrs),
              std::max(P.soleNeed, Tuple::bitmapBytes(s.attrs) + 4)};
  P.checkedAt = epoch;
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
  auto& steps = plan->steps;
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
  auto& steps = plan->steps;
  auto& probes = plan->probes;
  auto& watched = plan->watched;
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
    case _predicate: {
      s.kind = Step::compare;
      Probe p;
      if (n->lExpr != nullptr && n->rExpr != nullptr && planTyped(n, p)) {
        p.node = n;
        p.depth = depth;
        s.kind = Step::typed;
        s.begin = static_cast<uint32_t>(probes.size());
        s.end = s.begin + 1;
        s.attrs = p.attrs;
        s.need = p.need;
        probes.push_back(p);
      }
      break;
    }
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
  const Step& s = plan->steps[at];
  if (s.then != Step::next) return false;
  if (s.kind == Step::group) return s.groupDecides == decides;
  return s.kind == Step::typed;
}

void PredTreeNode::merge(SQLBool decides) {
  auto& steps = plan->steps;
  const Step& a = steps[steps.size() - 2];
  const Step& b = steps.back();
  Step g;
  g.kind = Step::group;
  g.groupDecides = static_cast<int8_t>(decides);
  // Each of the two laid out only typed leaves, a's just before b's: its
  // leaves follow a's within probes.
  g.begin = a.begin;
  g.end = b.end;
  g.attrs = std::max(a.attrs, b.attrs);
  g.need = std::max(a.need, b.need);
  steps.pop_back();
  steps.back() = g;
}

void PredTreeNode::compileProbes() {
  auto& steps = plan->steps;
  auto& probes = plan->probes;
  // The leaves lie in probes in the steps' order, each typed step's and
  // group's in a row; they move up, in place, to make room for the pauses
  // and ends, the last step's first, so that no leaf is written over
  // before it moved: a step's leaves move up by the room the steps before
  // it add.
  const auto room = [](const Step& s) { return (s.end - s.begin - 1) / Probe::kChunk + 1; };
  uint32_t added = 0;
  for (const Step& s : steps)
    if (s.kind == Step::typed || s.kind == Step::group) added += room(s);
  // The room was reserved with the plan: the probes' places hold.
  probes.resize(probes.size() + added);
  for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
    if (s->kind != Step::typed && s->kind != Step::group) continue;
    const SQLBool decides =
        s->kind == Step::group ? static_cast<SQLBool>(s->groupDecides) : SQLfalse;
    added -= room(*s);
    const uint32_t n = s->end - s->begin, to = s->begin + added;
    for (uint32_t i = n; i-- > 0;) {
      Probe& p = probes[to + i + i / Probe::kChunk];
      p = probes[s->begin + i];
      p.run = Probe::chainOf(p.cls, decides, i + 1 == n);
      p.stops = 0;
      for (unsigned o = 0; o < 8; ++o)
        if (p.answer[o] == decides) p.stops |= static_cast<uint8_t>(1u << o);
      p.one = Probe::oneOf(p.cls);
      if (i != 0 && i % Probe::kChunk == 0) {
        // The pause before leaf i lies above every leaf before it.
        Probe& pause = probes[to + i + i / Probe::kChunk - 1];
        pause = Probe();
        pause.role = Probe::pause;
        pause.run = Probe::paused;
      }
    }
    s->begin = to;
    s->end = to + n + (n - 1) / Probe::kChunk;
    Probe& e = probes[s->end];
    e = Probe();
    e.role = Probe::end;
    e.run = Probe::ended;
  }
}

bool PredTreeNode::planTyped(const PredTreeNode* n, Probe& p) {
  const uint8_t outcomes = outcomesOf(n->op);
  if (outcomes == 0) return false;
  const bool attrLeft = n->lExpr->isAttribute();
  const PredExpr* a = attrLeft ? n->lExpr : n->rExpr;
  const PredExpr* c = attrLeft ? n->rExpr : n->lExpr;
  if (!a->isAttribute() || !c->isConstant()) return false;
  baseAdt* av = a->getValue();
  const baseAdt* cv = c->getValue();
  const AttrPredExpr* loc = a->attr();
  // An attribute number no count reaches (counts are below 2^31) is left
  // to the full way, so attrNum + 1 never wraps.
  if (av == nullptr || cv == nullptr || loc == nullptr || !loc->leftFlag() || loc->isOid() ||
      !loc->wellFormed() || loc->attrNum() >= 0x7fffffffu || !sameClass(*av, *cv))
    return false;
  // A fixed slot of another width than the type's is refused by its reader:
  // the full way reports it.
  const auto fixed = [&](auto width) { return !loc->chase() && loc->size() == width; };
  Probe::Class k;
  uint32_t width;
  if (isA<Int4Adt>(*av) && fixed(Int4Adt::kWidth))
    k = Probe::int4, width = 4;
  else if (isA<StringAdt>(*av) && loc->chase())
    k = Probe::string, width = 4;
  else if (isA<Int2Adt>(*av) && fixed(Int2Adt::kWidth))
    k = Probe::int2, width = 2;
  else if (isA<RealAdt>(*av) && fixed(RealAdt::kWidth))
    k = Probe::real, width = 8;
  else if (isA<Int8Adt>(*av) && fixed(Int8Adt::kWidth))
    k = Probe::int8, width = 8;
  else if (isA<Int1Adt>(*av) && fixed(Int1Adt::kWidth))
    k = Probe::int1, width = 1;
  else
    return false;
  p.cls = k;
  const uint8_t held = attrLeft ? outcomes : exchangedOutcomes(outcomes);
  for (unsigned i = 0; i < 8; ++i) {
    const bool holds = k == Probe::real ? holdsOn(held, i & kLess, i & kEqual, i & kGreater)
                                        : i < 3 && holdsOn(held, i == 0, i == 1, i == 2);
    p.answer[i] = holds ? SQLtrue : SQLfalse;
  }
  if (k == Probe::string) {
    p.failPoint = &StringAdt::corruptStringFailPoint();
    if (n->op == AdtInfo::_eq || n->op == AdtInfo::_neq) p.cls = Probe::stringEq;
  }
  const uint32_t attrNum = loc->attrNum();
  p.slot = static_cast<uint32_t>(loc->offset());
  p.nullAt = 4 + attrNum / 8;
  p.nullBit = static_cast<uint8_t>(1u << (attrNum & 7));
  p.attrs = attrNum + 1;
  p.need = p.slot + width;
  p.value = av;
  p.constant = cv;
  return true;
}

bool PredTreeNode::planHolds(const PredTreeNode* n, size_t& at) const {
  const auto& watched = plan->watched;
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
  const uint64_t epoch = pred_epoch::note();
  size_t at = 0;
  if (plan == nullptr || plan->steps.empty() || !planHolds(this, at) ||
      at != plan->watched.size()) {
    replan();
    return;
  }
  plan->checkedAt = epoch;
  soleAt = plan->soleGroup ? epoch : 0;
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
  Step* const first = plan->steps.data();
  Step* const end = first + plan->steps.size();
  const Probe* const probed = plan->probes.data();
  for (Step* s = first; s != end; ++s) {
    const Step::Kind k = s->kind;
    int rc = 0;
    if (k == Step::group) {
      // Its leaves' failures come with their traces: the group has depth 0.
      const Probe* b = probed + s->begin;
      const auto decides = static_cast<SQLBool>(s->groupDecides);
      if (rec.count < s->attrs || rec.len < s->need) {
        rc = Probe::runChecked(b, decides, identityOf(decides), rec, cur, l, r);
      } else {
        rc = Probe::runChain(b, l, rec.first, identityOf(decides), cur);
      }
    } else if (k == Step::typed) {
      const Probe& p = probed[s->begin];
      int32_t v = SQLfalse;
      const Read got = p.one(p, rec, v);
      if (got == Read::handedOn) {
        const Step::Outcome o = p.fullWay(l, r);
        v = o.value;
        rc = o.rc;
      } else if (got != Read::served) [[unlikely]] {
        rc = readFailed(got);
      }
      cur = static_cast<SQLBool>(v);
    } else if (k != Step::pass) {
      const Step::Outcome o = s->other(l, r);
      cur = static_cast<SQLBool>(o.value);
      rc = o.rc;
    }
    if (rc != 0) [[unlikely]]
      return failed(s->depth, rc);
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
  if (kind == empty) return {0, SQLtrue};
  SQLBool cur = SQLfalse;
  const int rc = fullWay(*this, cur, l, r);
  return {rc, static_cast<int8_t>(cur)};
}

int PredTreeNode::failed(uint32_t depth, int rc) {
  // As a walk node by node would pass it up: one entry for each and/or
  // node above the leaf.
  for (uint32_t d = 0; d < depth; ++d) rc = TUPLE_CALLED(rc);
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

[[gnu::noinline]] int PredTreeNode::enterAnew(SQLBool& result, const Tuple& l, const Tuple& r) {
  Record rec;
  Plan& p = *plan;
  if (!rec.holds(l, p.soleAttrs, p.soleSpan, p.soleNeed)) return evalPlan(result, l, r);
  soleHeld = {rec.count, rec.first, std::max(p.soleNeed, Tuple::bitmapBytes(rec.count) + 4)};
  // The entry finds the record held now.
  return soleRun(*this, result, l, r);
}

[[gnu::noinline]] int PredTreeNode::evalPlan(SQLBool& result, const Tuple& l, const Tuple& r) {
  if (plan == nullptr || plan->checkedAt != pred_epoch::now()) checkPlan();
  return runPlan(result, l, r);
}

int PredTreeNode::evalPred(SQLBool& result, const Tuple& l, const Tuple& r) {
  result = SQLfalse;
  // A tree that is one group of typed leaves (or one typed leaf), over a
  // record that holds them all, is decided by its probes' chain from here;
  // everything else, and every record or leaf not served in line, goes on
  // in calls that end this one.
  if (soleAt != pred_epoch::now()) [[unlikely]]
    return evalPlan(result, l, r);
  return soleRun(*this, result, l, r);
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

int PredTreeNode::copyInto(PredTreeNode& to) const {
  to.op = op;
  to.type = type;
  auto expr = [](const PredExpr* from, PredExpr*& into) {
    if (from == nullptr) return 0;
    into = new PredExpr;
    return into->copy(*from);
  };
  auto node = [](const PredTreeNode* from, PredTreeNode*& into) {
    if (from == nullptr) return 0;
    into = new PredTreeNode;
    return from->copyInto(*into);
  };
  if (int rc = expr(lExpr, to.lExpr)) return rc;
  if (int rc = expr(rExpr, to.rExpr)) return rc;
  if (int rc = node(right, to.right)) return rc;
  if (int rc = node(left, to.left)) return rc;
  return 0;
}

PredTreeNode* PredTreeNode::clone() const {
  auto* c = new PredTreeNode;
  if (copyInto(*c) != 0) {
    delete c;
    return nullptr;
  }
  c->replan();
  return c;
}

int PredTreeNode::copy(const PredTreeNode& o) {
  if (&o == this) return 0;
  purge();
  if (int rc = o.copyInto(*this)) {
    purge();
    return rc;
  }
  replan();
  return 0;
}
