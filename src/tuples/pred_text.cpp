// The predicate notation on the execution side: the readers of predicate
// trees, expressions and function entries from plan text and their writers.
// Readers descend with a depth that the cap bounds, so no text can take more
// than a bounded part of the thread's stack; argument lists grow as their
// expressions arrive, so a count the text does not back allocates nothing.
#include "pred_text.h"

#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "block_memory.h"
#include "bool_adt.h"
#include "bpthread.h"
#include "expr_catalog.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "plan_token.h"
#include "plan_values.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "quoted_string.h"
#include "real_adt.h"
#include "session/attr_rec.h"
#include "string_adt.h"
#include "tuple_check.h"

namespace {

thread_local Catalog* scopedCatalog = nullptr;

int corrupt_plan_text(int line) { return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line); }
#define CORRUPT() corrupt_plan_text(__LINE__)

// In line: the words compared are short names ("$1", a type, an attribute).
bool isWord(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

// Whether a token buffer (kPlanTokenSize bytes, every one of them set)
// holds the keyword w: the keyword and its zero byte compared at once,
// without a call.
template <std::size_t N>
bool isTok(const char* tok, const char (&w)[N]) {
  static_assert(N <= kPlanTokenSize);
  return std::memcmp(tok, w, N) == 0;
}

// A function name that the reader takes back as one token: not empty, no
// white space, not beginning with a quote.
bool bareName(const char* s) {
  if (*s == '\0' || *s == '"' || *s == '\'') return false;
  for (; *s != '\0'; ++s)
    if (*s == ' ' || (*s >= '\t' && *s <= '\r')) return false;
  return true;
}

// The type of a literal's type text: the name (matched exactly) directly
// followed by its bracketed type arguments; the whole token is the type.
int parseType(const char* text, AdtInfo::AttrType& type) {
  if (std::strchr(text, '[') == nullptr) {
    AdtInfo::_AttrType t;
    if (const int rc = AdtInfo::AttrType::AdtNameToAttrType(text, t)) return ADT_TRACE(rc);
    type = AdtInfo::AttrType(t);
    return 0;
  }
  std::istringstream in(text);
  if (const int rc = type.Unpack(in)) return ADT_TRACE(rc);
  if (in.peek() != std::char_traits<char>::eof()) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "text after a literal's type: " << text;
    return adtINPUT_DATA_CORRUPT;
  }
  return 0;
}

// The value classes whose plainest texts are read straight from the plan's
// buffer (their readPlainText); a class derived from one of them reads its
// own, so a value's class must be exactly one of these.
enum class Plain : uint8_t { none, tinyint, smallint, integer, bigint, real, string, boolean };

Plain plainOf(const std::type_info& t) {
  if (t == typeid(Int4Adt)) return Plain::integer;
  if (t == typeid(StringAdt)) return Plain::string;
  if (t == typeid(RealAdt)) return Plain::real;
  if (t == typeid(Int2Adt)) return Plain::smallint;
  if (t == typeid(Int8Adt)) return Plain::bigint;
  if (t == typeid(Int1Adt)) return Plain::tinyint;
  if (t == typeid(BoolAdt)) return Plain::boolean;
  return Plain::none;
}

// v is exactly of the class kind names.
bool readPlain(Plain kind, baseAdt& v, const char* text, std::size_t n) {
  switch (kind) {
    case Plain::integer:
      return static_cast<Int4Adt&>(v).readPlainText(text, n);
    case Plain::string:
      return static_cast<StringAdt&>(v).readPlainText(text, n);
    case Plain::real:
      return static_cast<RealAdt&>(v).readPlainText(text, n);
    case Plain::smallint:
      return static_cast<Int2Adt&>(v).readPlainText(text, n);
    case Plain::bigint:
      return static_cast<Int8Adt&>(v).readPlainText(text, n);
    case Plain::tinyint:
      return static_cast<Int1Adt&>(v).readPlainText(text, n);
    case Plain::boolean:
      return static_cast<BoolAdt&>(v).readPlainText(text, n);
    case Plain::none:
      break;
  }
  return false;
}

}  // namespace

Catalog* predCatalog() {
  // A session's own catalog always wins: the cooperative threads of a
  // process share one OS thread, and so its scoped catalog.
  bpthread_t* t = bpthread_t::me();
  if (t != nullptr && t->GetCd() != nullptr && t->GetCd()->catObj != nullptr)
    return t->GetCd()->catObj;
  return scopedCatalog;
}

PredCatalogScope::PredCatalogScope(Catalog* c) : previous(scopedCatalog) { scopedCatalog = c; }
PredCatalogScope::~PredCatalogScope() { scopedCatalog = previous; }

// One reading pass over a text: the stream, the two relations, the catalog
// (asked for once, at the first attribute) and the token buffer, shared by
// every level so that a level's frame holds no buffer of its own.
class PredTextReader {
 public:
  // A reader of a whole tree (tree) lays its objects out in an arena; one
  // of a single expression or entry, which may be kept long on its own,
  // takes them from the free lists.
  PredTextReader(std::istream& in, ExtentRec& l, ExtentRec& r, bool tree = false)
      : useArena(tree), in(in), left(l), right(r) {}

  int predicate(PredTreeNode& n, int depth);
  int operands(PredTreeNode& n, PredTreeNode::NodeType t, int depth);
  int relop(PredTreeNode& n, AdtInfo::Operators op, int depth);
  int between(PredTreeNode& n, int depth);
  int nullTest(PredTreeNode& n, bool isNull, int depth);
  int expr(PredExpr& e, int depth);
  int literal(PredExpr& e);
  int attribute(PredExpr& e);
  int application(PredExpr& e, PredFuncEntry::FuncType kind, int depth);
  int entry(PredFuncEntry& f, PredFuncEntry::FuncType kind, int depth);
  static int assemble(PredExpr& e, PredFuncEntry* f);

 private:
  int token(bool upper) { return getWholePlanToken(in, tok, upper); }
  // The stream's buffered bytes [b, e), when the writer's own words may be
  // taken from them in place: a good stream with no tied one.
  bool buffered(const char*& b, const char*& e) {
    if (in.rdstate() != std::ios_base::goodbit || in.tie() != nullptr) return false;
    planBuffered(in, b, e);
    return true;
  }
  // Takes the items after a comparison's operator when they are the
  // writer's own, " 0 0 BOOL 2" and a byte that ends the count, buffered in
  // a good stream with no tied one: reading them item by item would take
  // them alike, change no state and use none of them.
  bool writersItems() {
    static constexpr char kItems[] = " 0 0 BOOL 2";
    constexpr std::size_t n = sizeof kItems - 1;
    const char* b;
    const char* e;
    if (!buffered(b, e) || static_cast<std::size_t>(e - b) <= n || std::memcmp(b, kItems, n) != 0 ||
        (b[n] >= '0' && b[n] <= '9'))
      return false;
    takePlanBytes(in, n);
    return true;
  }
  // Takes the next token when it is the word w in the writer's own form:
  // w as given, at most one blank before it and a blank after it, buffered
  // in a good stream with no tied one. Reading it would take those bytes
  // alike (the blank after stays) and change no state; tok then holds it
  // as that read leaves it, upper-cased when upper is set. n is w's length;
  // w is never quoted.
  bool writersWord(const char* w, std::size_t n, bool upper) {
    const char* b;
    const char* e;
    if (!buffered(b, e)) return false;
    const std::size_t lead = b != e && blank(*b) ? 1 : 0;
    if (static_cast<std::size_t>(e - b) <= lead + n || std::memcmp(b + lead, w, n) != 0 ||
        !blank(b[lead + n]))
      return false;
    for (std::size_t i = 0; i < n; ++i)
      tok[i] = upper && w[i] >= 'a' && w[i] <= 'z' ? static_cast<char>(w[i] - ('a' - 'A')) : w[i];
    tok[n] = '\0';
    takePlanBytes(in, lead + n);
    return true;
  }
  template <std::size_t N>
  bool writersWord(const char (&w)[N]) {
    return writersWord(w, N - 1, true);
  }
  // Takes the next token when it is a short double-quoted text in the
  // writer's own form (an operator word): at most one blank before it, at
  // most kShortQuoted bytes between the quotes and neither a quote nor a
  // backslash among them, and a byte after it that is no quote, buffered
  // in a good stream with no tied one. Reading it would take those bytes
  // alike (a quoted token is never upper-cased) and change no state; tok
  // then holds the text between the quotes.
  bool writersQuoted() {
    constexpr std::size_t kShortQuoted = 8;
    const char* b;
    const char* e;
    if (!buffered(b, e)) return false;
    const std::size_t have = static_cast<std::size_t>(e - b);
    const std::size_t lead = have != 0 && blank(*b) ? 1 : 0;
    // The quotes, the text and the byte after them lie in the area.
    if (have < lead + kShortQuoted + 3 || b[lead] != '"') return false;
    const char* t = b + lead + 1;
    std::size_t n = 0;
    while (n < kShortQuoted && t[n] != '"' && t[n] != '\\') ++n;
    if (t[n] != '"' || t[n + 1] == '"') return false;
    std::memcpy(tok, t, n);
    tok[n] = '\0';
    takePlanBytes(in, lead + n + 2);
    return true;
  }
  // White space as the tokenizer has it.
  static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  // Takes an attribute's relation when it is in the writer's own form,
  // ' relation "\044d"' (the quoted "$d", its '$' written as plan tokens
  // write it) with one digit d and no second quote after it (which
  // would make the quotes one), buffered in a good stream with no tied
  // one: reading its two tokens would take those bytes alike and change no
  // state. tok then holds the relation's name as that read
  // leaves it, and whether it names either relation is the caller's to
  // judge, as after a read.
  bool writersRelation() {
    static constexpr char kRelation[] = " relation \"\\044";
    constexpr std::size_t n = sizeof kRelation - 1;
    const char* b;
    const char* e;
    if (!buffered(b, e) || static_cast<std::size_t>(e - b) < n + 3 ||
        std::memcmp(b, kRelation, n) != 0 || b[n] < '0' || b[n] > '9' || b[n + 1] != '"' ||
        b[n + 2] == '"')
      return false;
    tok[0] = '$';
    tok[1] = b[n];
    tok[2] = '\0';
    takePlanBytes(in, n + 2);
    return true;
  }
  int catalog(Catalog*& c);
  int resolveStores(LargeStoresAdt& stores);
  static void moveInto(PredExpr& to, PredExpr& from);
  // A new object laid out in the pass's arena, owned by the caller.
  template <class T>
  std::unique_ptr<T> make() {
    if constexpr (std::is_same_v<T, PredTreeNode>) ++nodes;
    return std::unique_ptr<T>(useArena ? new (arena) T : new T);
  }
  // A new value of type from the registry, laid out in the arena too.
  int newValue(const AdtInfo::AttrType& type, baseAdt*& v) {
    ValueArenaScope values(useArena ? &arena : nullptr);
    return tarvAdtInfo.getInstance(type, v);
  }

 public:
  // The tree nodes made, the node read into included, and the and/or
  // nodes among them: the root's plan is sized by them.
  size_t nodes = 1, joins = 0;

 private:
  // The objects of the tree read, one after another in reading order.
  PredArena arena;
  const bool useArena;
  std::istream& in;
  ExtentRec& left;
  ExtentRec& right;
  Catalog* cat = nullptr;
  std::string text;  // a literal's value text
  // Filled from the start: keywords are compared with its bytes up to
  // their length.
  char tok[kPlanTokenSize] = {};
  // The type texts of the last literals read and their types: a plan's
  // literals have few types. Replaced oldest first.
  static constexpr int kKnownTypes = 4;
  struct KnownType {
    char text[kPlanTokenSize];
    std::size_t size = 0;  // of text
    // Whether text as a bare word is read as this token.
    bool bare = false;
    AdtInfo::AttrType type;
    // The class of the last value the registry made for the type, and
    // whether its plainest texts are read in place.
    const std::type_info* cls = nullptr;
    Plain plain = Plain::none;
  };
  KnownType known[kKnownTypes];
  int knownCount = 0, knownNext = 0;
  // The last attributes looked up and what their references are made of:
  // a plan names few attributes many times, and the catalog answers the
  // same for all of them within one read. Replaced oldest first.
  static constexpr int kKnownAttrs = 4;
  struct KnownAttr {
    char name[kPlanTokenSize];
    std::size_t size;  // of name
    bool isLeft;
    AdtInfo::AttrType type;
    int32_t offset, length;
    uint32_t attrId;
  };
  KnownAttr attrs[kKnownAttrs];
  int attrCount = 0, attrNext = 0;
  int knownAttr(const char* name, bool isLeft, const KnownAttr*& a);
};

int PredTextReader::catalog(Catalog*& c) {
  if (cat == nullptr) cat = predCatalog();
  c = cat;
  if (c == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  return 0;
}

// The keywords a predicate begins with; anything else is an operator word.
enum class Head { none, and_, or_, empty, between, not_between, isnull, notnull };

// w is a token buffer (isTok).
Head headOf(const char* w) {
  switch (w[0]) {
    case 'A':
      return isTok(w, "AND") ? Head::and_ : Head::none;
    case 'O':
      return isTok(w, "OR") ? Head::or_ : Head::none;
    case 'E':
      return isTok(w, "EMPTY") ? Head::empty : Head::none;
    case 'B':
      return isTok(w, "BETWEEN") ? Head::between : Head::none;
    case 'I':
      return isTok(w, "ISNULL") ? Head::isnull : Head::none;
    case 'N':
      if (isTok(w, "NOTNULL")) return Head::notnull;
      return isTok(w, "NOT_BETWEEN") ? Head::not_between : Head::none;
    default:
      return Head::none;
  }
}

int PredTextReader::predicate(PredTreeNode& n, int depth) {
  if (depth > kMaxPredDepth) return CORRUPT();
  if (!writersWord("and") && !writersQuoted() && !writersWord("NOTNULL"))
    if (const int rc = token(true)) return TUPLE_CALLED(rc);
  int rc;
  switch (headOf(tok)) {
    case Head::and_:
      rc = operands(n, PredTreeNode::_and, depth);
      break;
    case Head::or_:
      rc = operands(n, PredTreeNode::_or, depth);
      break;
    case Head::empty: {
      // A word and a count the optimizer writes; neither is used. A count
      // that is missing leaves the stream failed for the next read.
      if ((rc = token(false)) != 0) return TUPLE_CALLED(rc);
      long count;
      readPlanNumber(in, count);
      n.purge();
      return 0;
    }
    case Head::between:
      rc = between(n, depth);
      break;
    case Head::not_between:
      return CORRUPT();
    case Head::isnull:
      rc = nullTest(n, true, depth);
      break;
    case Head::notnull:
      rc = nullTest(n, false, depth);
      break;
    default: {
      const AdtInfo::Operators op = AdtInfo::stringToRelOp(tok);
      if (op == AdtInfo::_noop) return CORRUPT();
      rc = relop(n, op, depth);
    }
  }
  return rc != 0 ? TUPLE_CALLED(rc) : 0;
}

int PredTextReader::operands(PredTreeNode& n, PredTreeNode::NodeType t, int depth) {
  auto l = make<PredTreeNode>();
  if (const int rc = predicate(*l, depth + 1)) return TUPLE_CALLED(rc);
  auto r = make<PredTreeNode>();
  if (const int rc = predicate(*r, depth + 1)) return TUPLE_CALLED(rc);
  // Shaped without a plan: only the root the reader returns is planned.
  ++joins;
  return n.shapeBoolean(t, std::move(l), std::move(r));
}

int PredTextReader::relop(PredTreeNode& n, AdtInfo::Operators op, int depth) {
  // The operator's registration number, function id, result type and
  // argument count, as the optimizer writes them; not used (a comparison
  // has two operands).
  if (!writersItems()) {
    long unused;
    if (!readPlanNumber(in, unused) || !readPlanNumber(in, unused)) return CORRUPT();
    if (const int rc = token(true)) return TUPLE_CALLED(rc);
    if (!readPlanNumber(in, unused)) return CORRUPT();
  }
  auto l = make<PredExpr>();
  if (const int rc = expr(*l, depth + 1)) return TUPLE_CALLED(rc);
  auto r = make<PredExpr>();
  if (const int rc = expr(*r, depth + 1)) return TUPLE_CALLED(rc);
  return n.shapeLeaf(PredTreeNode::_predicate, op, std::move(l), std::move(r));
}

int PredTextReader::between(PredTreeNode& n, int depth) {
  // x >= lo and x' <= hi, x' a copy of x: both bounds inclusive. The
  // comparisons lie one level below the node, their operands two.
  auto x = make<PredExpr>();
  if (const int rc = expr(*x, depth + 2)) return TUPLE_CALLED(rc);
  std::unique_ptr<PredExpr> copy(new PredExpr);
  if (const int rc = copy->copy(*x)) return TUPLE_CALLED(rc);
  auto lo = make<PredExpr>();
  if (const int rc = expr(*lo, depth + 2)) return TUPLE_CALLED(rc);
  auto hi = make<PredExpr>();
  if (const int rc = expr(*hi, depth + 2)) return TUPLE_CALLED(rc);
  auto ge = make<PredTreeNode>();
  if (const int rc =
          ge->shapeLeaf(PredTreeNode::_predicate, AdtInfo::_ge, std::move(x), std::move(lo)))
    return rc;
  auto le = make<PredTreeNode>();
  if (const int rc =
          le->shapeLeaf(PredTreeNode::_predicate, AdtInfo::_le, std::move(copy), std::move(hi)))
    return rc;
  ++joins;
  return n.shapeBoolean(PredTreeNode::_and, std::move(ge), std::move(le));
}

int PredTextReader::nullTest(PredTreeNode& n, bool isNull, int depth) {
  auto e = make<PredExpr>();
  if (const int rc = expr(*e, depth + 1)) return TUPLE_CALLED(rc);
  return n.shapeLeaf(PredTreeNode::_nullpredicate, isNull ? AdtInfo::_isnull : AdtInfo::_isnotnull,
                     std::move(e), nullptr);
}

int PredTextReader::expr(PredExpr& e, int depth) {
  if (depth > kMaxPredDepth) return CORRUPT();
  if (!writersWord("attribute") && !writersWord("literal"))
    if (const int rc = token(true)) return TUPLE_CALLED(rc);
  // The optimizer's "not", "attref", "oidref" and "empty" are no
  // expressions here.
  switch (tok[0]) {
    case 'L':
      if (isTok(tok, "LITERAL")) return literal(e);
      break;
    case 'A':
      if (isTok(tok, "ATTRIBUTE")) return attribute(e);
      if (isTok(tok, "AGGREGATE")) return application(e, PredFuncEntry::_aggregate, depth);
      break;
    case 'F':
      if (isTok(tok, "FUNC_APPLY")) return application(e, PredFuncEntry::_function, depth);
      break;
    case 'M':
      if (isTok(tok, "METHOD_INVOKE")) return application(e, PredFuncEntry::_method, depth);
      break;
    default:
      break;
  }
  return CORRUPT();
}

int PredTextReader::literal(PredExpr& e) {
  // A plan's literals have few types: the last ones' texts are kept, and
  // one of them as the next word is taken as it lies.
  KnownType* known_type = nullptr;
  for (int i = 0; i < knownCount && known_type == nullptr; ++i)
    if (known[i].bare && writersWord(known[i].text, known[i].size, false)) known_type = &known[i];
  if (known_type == nullptr)
    if (const int rc = token(false)) return TUPLE_CALLED(rc);
  for (int i = 0; i < knownCount && known_type == nullptr; ++i)
    if (isWord(tok, known[i].text)) known_type = &known[i];
  if (known_type == nullptr) {
    AdtInfo::AttrType t;
    if (const int rc = parseType(tok, t)) return TUPLE_CALLED(rc);
    KnownType& k = known[knownNext];
    knownNext = (knownNext + 1) % kKnownTypes;
    if (knownCount < kKnownTypes) ++knownCount;
    std::memcpy(k.text, tok, sizeof k.text);
    k.size = std::strlen(k.text);
    // A text beginning with a quote would be read as a quoted token.
    k.bare = k.size != 0 && k.text[0] != '"' && k.text[0] != '\'';
    k.type = t;
    k.cls = nullptr;
    k.plain = Plain::none;
    known_type = &k;
  }
  const AdtInfo::AttrType& type = known_type->type;
  // A text with nothing to decode is read where it lies; any other, and a
  // text that is not in its type's plainest form, through the text reader,
  // which decides every text alike.
  const char* plain = nullptr;
  std::size_t plainSize = 0;
  const bool inPlace = takePlainLiteral(in, plain, plainSize);
  if (!inPlace)
    if (const int rc = readLiteralText(in, text)) return TUPLE_CALLED(rc);
  baseAdt* v = nullptr;
  if (const int rc = newValue(type, v)) {
    delete v;
    return TUPLE_ADT_FAILED(rc);
  }
  std::unique_ptr<baseAdt> value(v);
  const baseAdt& made = *value;
  const std::type_info& cls = typeid(made);
  if (known_type->cls != &cls) {
    known_type->cls = &cls;
    // A type's parameters are the general reader's to honour.
    known_type->plain = type.isParameterized() ? Plain::none : plainOf(cls);
  }
  if (!inPlace || !readPlain(known_type->plain, *value, plain, plainSize)) {
    if (inPlace) text.assign(plain, plainSize);
    if (const int rc = readValueText(text, *value)) return TUPLE_CALLED(rc);
  }
  if (type.baseType() == AdtInfo::_LargeStoresAdt) {
    auto* stores = dynamic_cast<LargeStoresAdt*>(value.get());
    if (stores != nullptr)
      if (const int rc = resolveStores(*stores)) return TUPLE_CALLED(rc);
  }
  e.cleanup();
  e.type = PredExpr::_constant;
  e.setValue(value.release(), true);
  return 0;
}

// A store list whose store 1 names a store of a relation ("prefix.REL")
// other than store 0's: on a relation of one partition, the store's file on
// the first node and volume that hold it. Otherwise, and when no node of
// the partition map has a volume, the list stays as read.
int PredTextReader::resolveStores(LargeStoresAdt& stores) {
  if (stores.isNull() || stores.storeCount() < 2) return 0;
  const char* name = stores.name(1);
  if (isWord(name, NullStoreName) || isWord(name, stores.name(0))) return 0;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return 0;
  Catalog* c;
  if (const int rc = catalog(c)) return rc;
  PartRec parts;
  if (const int rc = c->getPartitionInfo(dot + 1, parts)) return TUPLE_CALLED(rc);
  if (parts.numParts != 1) return 0;
  constexpr int kNodes = 64;
  for (int node = 0; node < kNodes && node < parts.partMap.node_count(); ++node) {
    const int volume = parts.partMap[node].findIndexOfNthSetBit(0);
    if (volume < 0) continue;
    auto* access = dynamic_cast<AdtAccessServer*>(stores.getAccessPtr());
    if (access == nullptr) {
      ADTError e(adtSM_ERROR);
      e << ELoc(__FILE_NAME__, __LINE__) << "no data server to find the store " << name;
      return adtSM_ERROR;
    }
    TV_Fid fid;
    if (const int rc = access->getRemoteFid(name, node, volume, fid)) return TUPLE_CALLED(rc);
    stores.set(fid, 1);
    return 0;
  }
  return 0;
}

int PredTextReader::attribute(PredExpr& e) {
  char name[kPlanTokenSize];
  if (const int rc = getWholePlanToken(in, name, false)) return TUPLE_CALLED(rc);
  if (!writersRelation()) {
    if (const int rc = token(true)) return TUPLE_CALLED(rc);
    if (!isTok(tok, "RELATION")) return CORRUPT();
    if (const int rc = token(false)) return TUPLE_CALLED(rc);
  }
  const bool isLeft = isWord(tok, ParserLeftExtentName);
  if (!isLeft && !isWord(tok, ParserRightExtentName)) return CORRUPT();
  const KnownAttr* a;
  if (const int rc = knownAttr(name, isLeft, a)) return rc;
  e.cleanup();
  e.setName(name, useArena ? &arena : nullptr);
  // put fills a locator the expression holds; the expression owns it and
  // releases it, filled or not.
  e.attrPtr = useArena ? new (arena) AttrPredExpr : new AttrPredExpr;
  int rc;
  {
    // The reference's value lies with the tree's other objects.
    ValueArenaScope values(useArena ? &arena : nullptr);
    rc = e.put(a->type, a->offset, a->length, a->attrId, a->length == -1, isLeft, true);
  }
  if (rc != 0) return TUPLE_CALLED(rc);
  return 0;
}

int PredTextReader::knownAttr(const char* name, bool isLeft, const KnownAttr*& a) {
  const std::size_t size = std::strlen(name);
  for (int i = 0; i < attrCount; ++i)
    if (attrs[i].size == size && attrs[i].isLeft == isLeft &&
        std::memcmp(attrs[i].name, name, size) == 0) {
      a = &attrs[i];
      return 0;
    }
  Catalog* c;
  if (const int rc = catalog(c)) return rc;
  AttrRec rec;
  if (const int rc = c->getAttrRec((isLeft ? left : right).name, name, rec))
    return TUPLE_CALLED(rc);
  KnownAttr& k = attrs[attrNext];
  attrNext = (attrNext + 1) % kKnownAttrs;
  if (attrCount < kKnownAttrs) ++attrCount;
  // A whole token: at most kPlanNameMax characters.
  std::memcpy(k.name, name, size + 1);
  k.size = size;
  k.isLeft = isLeft;
  k.type = rec.type;
  k.offset = rec.offset;
  k.length = rec.length;
  k.attrId = static_cast<uint32_t>(rec.attrId);
  a = &k;
  return 0;
}

int PredTextReader::application(PredExpr& e, PredFuncEntry::FuncType kind, int depth) {
  auto f = make<PredFuncEntry>();
  if (const int rc = entry(*f, kind, depth)) return TUPLE_CALLED(rc);
  return assemble(e, f.release());
}

int PredTextReader::assemble(PredExpr& e, PredFuncEntry* f) {
  if (f == nullptr) return CORRUPT();
  e.cleanup();
  e.setName(nullptr);
  // An entry without arguments is refused (39) unless it is a row count:
  // no call can be made of it.
  if (const int rc = e.put(f)) return TUPLE_CALLED(rc);
  return 0;
}

// Expressions cannot be copied or moved as values; the reader hands one's
// parts over to another, leaving the first empty.
void PredTextReader::moveInto(PredExpr& to, PredExpr& from) {
  std::swap(to._name, from._name);
  to.type = from.type;
  to.exprValue = from.exprValue;
  to.delExpVal = from.delExpVal;
  to.attrPtr = from.attrPtr;
  to.funcPtr = from.funcPtr;
  ++to.changes;
  from.exprValue = nullptr;
  from.delExpVal = false;
  from.attrPtr = nullptr;
  from.funcPtr = nullptr;
  ++from.changes;
}

int PredTextReader::entry(PredFuncEntry& f, PredFuncEntry::FuncType kind, int depth) {
  f.release();
  f.funcType = kind;
  if (const int rc = getWholePlanToken(in, f.funcName, false)) return TUPLE_CALLED(rc);
  // Only a name the writer gives back: a quoted one may be empty or hold
  // white space, and a word that begins with a zero byte reads as empty.
  if (!bareName(f.funcName)) return CORRUPT();
  long reg;
  if (!readPlanNumber(in, reg) || reg < INT32_MIN || reg > INT32_MAX) return CORRUPT();
  f.funcReg = static_cast<int32_t>(reg);
  if (const int rc = token(false)) return TUPLE_CALLED(rc);
  f.funcId = AdtInfo::stringToFuncId(tok);
  if (const int rc = token(false)) return TUPLE_CALLED(rc);
  f.retType = str_to_attr_type(tok);
  long count;
  if (!readPlanNumber(in, count) || count < 0 || count > INT32_MAX) return CORRUPT();
  if (count == 0) return 0;
  // Read into expressions of their own first: the array is made only for
  // arguments the text has given.
  std::vector<std::unique_ptr<PredExpr>> args;
  for (long i = 0; i < count; ++i) {
    args.push_back(make<PredExpr>());
    if (const int rc = expr(*args.back(), depth + 1)) return TUPLE_CALLED(rc);
  }
  f.args = new PredExpr[args.size()];
  f.numArgs = static_cast<int32_t>(args.size());
  for (size_t i = 0; i < args.size(); ++i) moveInto(f.args[i], *args[i]);
  return 0;
}

// One writing pass: the two relations, the catalog (asked for at the first
// attribute) and the depth, bounded as the reader's.
class PredTextWriter {
 public:
  PredTextWriter(std::ostream& out, ExtentRec& l, ExtentRec& r) : out(out), left(l), right(r) {}

  int tree(const PredTreeNode& n, int depth);
  int expr(const PredExpr& e, int depth);
  int entry(const PredFuncEntry& f, int depth);

 private:
  // Kept out of expr: its catalog record would otherwise sit in every
  // frame of a nested application, and a tree at the cap would not fit a
  // server thread's stack.
  [[gnu::noinline]] int attribute(const AttrPredExpr& loc);

  std::ostream& out;
  ExtentRec& left;
  ExtentRec& right;
  Catalog* cat = nullptr;
};

int PredTextWriter::tree(const PredTreeNode& n, int depth) {
  if (depth > kMaxPredDepth) return CORRUPT();
  switch (n.nodeType()) {
    case PredTreeNode::_and:
    case PredTreeNode::_or: {
      // The builders give these nodes both subtrees, a comparison both
      // operands and a null test one.
      if (n.leftTree() == nullptr || n.rightTree() == nullptr) return CORRUPT();
      out << (n.nodeType() == PredTreeNode::_and ? "and " : "or ");
      if (const int rc = tree(*n.leftTree(), depth + 1)) return TUPLE_CALLED(rc);
      out << ' ';
      if (const int rc = tree(*n.rightTree(), depth + 1)) return TUPLE_CALLED(rc);
      return 0;
    }
    case PredTreeNode::_predicate: {
      if (n.leftExpr() == nullptr || n.rightExpr() == nullptr) return CORRUPT();
      const char* word = AdtInfo::relOpToString(n.getOp());
      // A comparison without an operator word would not read back.
      if (n.getOp() == AdtInfo::_noop || AdtInfo::stringToRelOp(word) != n.getOp())
        return CORRUPT();
      writeQuotedString(out, word, false, '"');
      out << " 0 0 BOOL 2";
      if (const int rc = expr(*n.leftExpr(), depth + 1)) return TUPLE_CALLED(rc);
      out << ' ';
      if (const int rc = expr(*n.rightExpr(), depth + 1)) return TUPLE_CALLED(rc);
      return 0;
    }
    case PredTreeNode::_nullpredicate: {
      out << (n.getOp() == AdtInfo::_isnull ? "ISNULL " : "NOTNULL ");
      const PredExpr* e = n.leftExpr() != nullptr ? n.leftExpr() : n.rightExpr();
      if (e == nullptr) return CORRUPT();
      if (const int rc = expr(*e, depth + 1)) return TUPLE_CALLED(rc);
      return 0;
    }
    default:
      // Empty and projection nodes have no text.
      return CORRUPT();
  }
}

int PredTextWriter::expr(const PredExpr& e, int depth) {
  if (depth > kMaxPredDepth) return CORRUPT();
  switch (e.kind()) {
    case PredExpr::_attribute:
      if (e.attr() == nullptr) return CORRUPT();
      return attribute(*e.attr());
    case PredExpr::_constant: {
      baseAdt* v = e.getValue();
      if (v == nullptr) return CORRUPT();
      out << "literal ";
      if (const int rc = writePlanType(out, v->myType())) return TUPLE_CALLED(rc);
      out << ' ';
      if (const int rc = writeValueText(out, *v)) return TUPLE_CALLED(rc);
      return 0;
    }
    case PredExpr::_function:
      if (e.getFuncPtr() == nullptr) return CORRUPT();
      if (const int rc = entry(*e.getFuncPtr(), depth)) return TUPLE_CALLED(rc);
      return 0;
    default:
      return CORRUPT();
  }
}

int PredTextWriter::attribute(const AttrPredExpr& loc) {
  if (cat == nullptr) cat = predCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  AttrRec rec;
  if (const int rc = cat->getAttrByOffset(loc.leftFlag() ? left : right, loc.offset(), rec))
    return TUPLE_CALLED(rc);
  out << "attribute ";
  rec.name[AttrRec::name_size - 1] = '\0';
  if (const int rc = writePlanToken(out, rec.name, false, '"')) return TUPLE_CALLED(rc);
  // "$1" or "$2", its '$' as every plan token writes it.
  out << (loc.leftFlag() ? " relation \"\\0441\"" : " relation \"\\0442\"");
  return 0;
}

int PredTextWriter::entry(const PredFuncEntry& f, int depth) {
  // The reader takes the name back as one bare token, and refuses the
  // unknown kind.
  if (f.kind() == PredFuncEntry::_unknown || !bareName(f.name())) return CORRUPT();
  writeQuotedString(out, PredFuncEntry::funcTypeToStr(f.kind()), false, '"');
  out << ' ' << f.name() << ' ';
  writePlanNumber(out, f.reg());
  out << ' ';
  writePlanNumber(out, f.getFuncId());
  out << ' ';
  if (const int rc = writePlanType(out, f.funcRetType())) return TUPLE_CALLED(rc);
  out << ' ';
  writePlanNumber(out, f.getNumArgs());
  out << ' ';
  for (int32_t i = 0; i < f.getNumArgs(); ++i) {
    if (const int rc = expr(f.getArgs()[i], depth + 1)) return TUPLE_CALLED(rc);
    out << '\n';
  }
  return 0;
}

// --- PredFuncEntry ---

int PredFuncEntry::read(std::istream& in, ExtentRec& left, ExtentRec& right, FuncType kind) {
  PredTextReader r(in, left, right);
  if (const int rc = r.entry(*this, kind, 1)) return TUPLE_CALLED(rc);
  return 0;
}

int PredFuncEntry::write(std::ostream& out, ExtentRec& left, ExtentRec& right) const {
  PredTextWriter w(out, left, right);
  if (const int rc = w.entry(*this, 1)) return TUPLE_CALLED(rc);
  return 0;
}

PredFuncEntry* PredFuncEntry::createPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right,
                                             FuncType kind) {
  auto f = std::make_unique<PredFuncEntry>();
  return f->read(in, left, right, kind) == 0 ? f.release() : nullptr;
}

PredFuncEntry::FuncType PredFuncEntry::strToFuncType(const char* w) {
  if (isWord(w, "FUNC_APPLY")) return _function;
  if (isWord(w, "METHOD_INVOKE")) return _method;
  if (isWord(w, "AGGREGATE")) return _aggregate;
  return _unknown;
}

const char* PredFuncEntry::funcTypeToStr(FuncType kind) {
  switch (kind) {
    case _function:
      return "func_apply";
    case _method:
      return "method_invoke";
    case _aggregate:
      return "aggregate";
    default:
      return "unknown";
  }
}

// --- PredExpr ---

int PredExpr::read(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right);
  return r.expr(*this, 1);
}

int PredExpr::readLiteral(std::istream& in) {
  ExtentRec none;
  PredTextReader r(in, none, none);
  return r.literal(*this);
}

int PredExpr::readAttribute(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right);
  return r.attribute(*this);
}

int PredExpr::readPredFunc(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right);
  return r.application(*this, PredFuncEntry::_function, 1);
}

int PredExpr::readPredMethod(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right);
  return r.application(*this, PredFuncEntry::_method, 1);
}

int PredExpr::readPredAggr(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right);
  return r.application(*this, PredFuncEntry::_aggregate, 1);
}

int PredExpr::readPredFunc(std::istream&, ExtentRec&, ExtentRec&, PredFuncEntry* entry) {
  return PredTextReader::assemble(*this, entry);
}

int PredExpr::write(std::ostream& out, ExtentRec& left, ExtentRec& right) const {
  PredTextWriter w(out, left, right);
  return w.expr(*this, 1);
}

namespace {

// A new expression filled by read, or null when that failed.
template <typename Read>
PredExpr* created(Read read) {
  auto e = std::make_unique<PredExpr>();
  return read(*e) == 0 ? e.release() : nullptr;
}

}  // namespace

PredExpr* PredExpr::createPredExpr(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return created([&](PredExpr& e) { return e.read(in, l, r); });
}
PredExpr* PredExpr::createLiteral(std::istream& in) {
  return created([&](PredExpr& e) { return e.readLiteral(in); });
}
PredExpr* PredExpr::createAttribute(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return created([&](PredExpr& e) { return e.readAttribute(in, l, r); });
}
PredExpr* PredExpr::createPredFunc(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return created([&](PredExpr& e) { return e.readPredFunc(in, l, r); });
}
PredExpr* PredExpr::createPredFunc(std::istream& in, ExtentRec& l, ExtentRec& r,
                                   PredFuncEntry* entry) {
  return created([&](PredExpr& e) { return e.readPredFunc(in, l, r, entry); });
}
PredExpr* PredExpr::createPredMethod(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return created([&](PredExpr& e) { return e.readPredMethod(in, l, r); });
}
PredExpr* PredExpr::createPredAggr(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return created([&](PredExpr& e) { return e.readPredAggr(in, l, r); });
}

PredExpr::PredExprType PredExpr::strToExprType(const char* w) {
  if (isWord(w, "ATTRIBUTE")) return _attribute;
  if (isWord(w, "LITERAL")) return _constant;
  if (isWord(w, "FUNC_APPLY") || isWord(w, "METHOD_INVOKE") || isWord(w, "AGGREGATE"))
    return _function;
  return _unknown;
}

const char* PredExpr::exprTypeToStr(PredExprType kind) {
  switch (kind) {
    case _constant:
      return "literal";
    case _attribute:
      return "attribute";
    case _function:
      return "func_apply";
    default:
      return "unknown";
  }
}

// --- PredTreeNode ---

int PredTreeNode::read(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right, true);
  const int rc = r.predicate(*this, 1);
  return planned(rc, r.nodes, r.joins);
}

int PredTreeNode::read(std::istream& in, const char* leftName, const char* rightName) {
  ExtentRec rel[2];
  const char* names[2] = {leftName, rightName};
  for (int i = 0; i < 2; ++i) {
    if (names[i] == nullptr || names[i][0] == '\0') continue;
    Catalog* c = predCatalog();
    if (c == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    if (const int rc = c->getExtentRec(names[i], rel[i])) return TUPLE_CALLED(rc);
  }
  if (const int rc = read(in, rel[0], rel[1])) return TUPLE_CALLED(rc);
  return 0;
}

int PredTreeNode::readBooleanNode(std::istream& in, ExtentRec& left, ExtentRec& right, NodeType t) {
  if (t != _and && t != _or) return CORRUPT();
  PredTextReader r(in, left, right, true);
  const int rc = r.operands(*this, t, 1);
  return planned(rc, r.nodes, r.joins);
}

int PredTreeNode::readRelopNode(std::istream& in, ExtentRec& left, ExtentRec& right,
                                AdtInfo::Operators op) {
  PredTextReader r(in, left, right, true);
  const int rc = r.relop(*this, op, 1);
  return planned(rc, r.nodes, r.joins);
}

int PredTreeNode::readBetweenNode(std::istream& in, ExtentRec& left, ExtentRec& right) {
  PredTextReader r(in, left, right, true);
  const int rc = r.between(*this, 1);
  return planned(rc, r.nodes, r.joins);
}

int PredTreeNode::readNullPredicateNode(std::istream& in, ExtentRec& left, ExtentRec& right,
                                        bool isNull) {
  PredTextReader r(in, left, right, true);
  const int rc = r.nullTest(*this, isNull, 1);
  return planned(rc, r.nodes, r.joins);
}

int PredTreeNode::readBooleanNode(PredTreeNode* l, PredTreeNode* r, NodeType t) {
  std::unique_ptr<PredTreeNode> lp(l), rp(r);
  if (lp == nullptr || rp == nullptr || (t != _and && t != _or)) return CORRUPT();
  return t == _and ? setAnd(std::move(lp), std::move(rp)) : setOr(std::move(lp), std::move(rp));
}

int PredTreeNode::readRelopNode(PredExpr* l, PredExpr* r, AdtInfo::Operators op) {
  std::unique_ptr<PredExpr> lp(l), rp(r);
  if (lp == nullptr || rp == nullptr) return CORRUPT();
  return setPredicate(op, std::move(lp), std::move(rp));
}

int PredTreeNode::write(std::ostream& out, ExtentRec& left, ExtentRec& right) const {
  PredTextWriter w(out, left, right);
  return w.tree(*this, 1);
}

namespace {

template <typename Read>
PredTreeNode* createdNode(Read read) {
  auto n = std::make_unique<PredTreeNode>();
  return read(*n) == 0 ? n.release() : nullptr;
}

}  // namespace

PredTreeNode* PredTreeNode::createPredTree(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return createdNode([&](PredTreeNode& n) { return n.read(in, l, r); });
}
PredTreeNode* PredTreeNode::createBooleanNode(std::istream& in, ExtentRec& l, ExtentRec& r,
                                              NodeType t) {
  return createdNode([&](PredTreeNode& n) { return n.readBooleanNode(in, l, r, t); });
}
PredTreeNode* PredTreeNode::createBooleanNode(PredTreeNode* l, PredTreeNode* r, NodeType t) {
  return createdNode([&](PredTreeNode& n) { return n.readBooleanNode(l, r, t); });
}
PredTreeNode* PredTreeNode::createRelopNode(std::istream& in, ExtentRec& l, ExtentRec& r,
                                            AdtInfo::Operators op) {
  return createdNode([&](PredTreeNode& n) { return n.readRelopNode(in, l, r, op); });
}
PredTreeNode* PredTreeNode::createRelopNode(PredExpr* l, PredExpr* r, AdtInfo::Operators op) {
  return createdNode([&](PredTreeNode& n) { return n.readRelopNode(l, r, op); });
}
PredTreeNode* PredTreeNode::createBetweenNode(std::istream& in, ExtentRec& l, ExtentRec& r) {
  return createdNode([&](PredTreeNode& n) { return n.readBetweenNode(in, l, r); });
}
PredTreeNode* PredTreeNode::createNullPredicateNode(std::istream& in, ExtentRec& l, ExtentRec& r,
                                                    bool isNull) {
  return createdNode([&](PredTreeNode& n) { return n.readNullPredicateNode(in, l, r, isNull); });
}
