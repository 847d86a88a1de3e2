// The predicate notation of optimizer trees: keywords, the head of each node
// class, and the reading and writing of whole trees, which walk the subtrees
// with stacks of their own (a deep tree costs heap, never thread stack).
// Argument arrays grow as their trees arrive: a count the text does not back
// never sizes an allocation.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aptree.h"
#include "aptree_alloc.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "base_adt.h"
#include "data_source.h"
#include "expr_catalog.h"
#include "plan_token.h"
#include "quoted_string.h"
#include "save_error.h"

namespace {

using traits = std::char_traits<char>;

int corrupt(int line) { return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line); }

// White space as the plan tokenizer takes it.
bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// --- keywords ---

// The keyword each kind is written under; FUNC_APPLY goes by its
// application kind.
constexpr const char* kKindWords[] = {
    "empty",    "and",          "or",         "not",     "<",         ">",
    "<=",       ">=",           "=",          "!=",      "between",   "not_between",
    "overlaps", "not_overlaps", "literal",    "oidref",  "attribute", "attref",
    "isnull",   "notnull",      "func_apply", "unknown",
};
static_assert(sizeof kKindWords / sizeof *kKindWords == Afunc_t::UNKNOWN + 1);
constexpr const char* kApplyWords[] = {"func_apply", "method_invoke", "aggregate"};

const char* keyword(const Afunc_t* node) {
  if (node == nullptr) return kKindWords[Afunc_t::EMPTY];
  const int t = node->type();
  if (t == Afunc_t::FUNC_APPLY) {
    const auto* f = dynamic_cast<const Afunc_id_t*>(node);
    const int k = f != nullptr ? f->func_kind() : -1;
    return k >= 0 && k <= 2 ? kApplyWords[k] : kKindWords[Afunc_t::UNKNOWN];
  }
  return t >= 0 && t <= Afunc_t::UNKNOWN ? kKindWords[t] : kKindWords[Afunc_t::UNKNOWN];
}

// The empty node of a keyword read (upper-cased), or null. "OID" would name
// an object-id test, which needs the optimizer's query graph; until that
// exists the word is no keyword.
Afunc_t* make_node(const char* w) {
  using F = Afunc_t;
  switch (w[0]) {
    case 'A':
      if (std::strcmp(w, "AND") == 0) return Anew<Aboolfunc_t>(F::AND);
      if (std::strcmp(w, "ATTRIBUTE") == 0) return Anew<Arelattr_t>();
      if (std::strcmp(w, "AGGREGATE") == 0) {
        auto* f = Anew<Af_apply_t>();
        f->set_is_aggregate();
        return f;
      }
      return nullptr;
    case 'O':
      if (std::strcmp(w, "OR") == 0) return Anew<Aboolfunc_t>(F::OR);
      if (std::strcmp(w, "OVERLAPS") == 0) return Anew<Aopen_relop_t>(F::OVERLAPS);
      return nullptr;
    case '=':
      return w[1] == '\0' ? Anew<Aclose_relop_t>(F::EQ) : nullptr;
    case '!':
      return std::strcmp(w, "!=") == 0 ? Anew<Aclose_relop_t>(F::NE) : nullptr;
    case '<':
      if (w[1] == '\0') return Anew<Aopen_relop_t>(F::LT);
      if (std::strcmp(w, "<=") == 0) return Anew<Aopen_relop_t>(F::LE);
      if (std::strcmp(w, "<>") == 0) return Anew<Aclose_relop_t>(F::NE);
      return nullptr;
    case '>':
      if (w[1] == '\0') return Anew<Aopen_relop_t>(F::GT);
      if (std::strcmp(w, ">=") == 0) return Anew<Aopen_relop_t>(F::GE);
      return nullptr;
    case 'B':
      return std::strcmp(w, "BETWEEN") == 0 ? Anew<Arange_t>(F::BETWEEN) : nullptr;
    case 'N':
      if (std::strcmp(w, "NOTNULL") == 0) return Anew<Aisnull_t>(F::NOTNULL);
      if (std::strcmp(w, "NOT_BETWEEN") == 0) return Anew<Arange_t>(F::NOT_BETWEEN);
      if (std::strcmp(w, "NOT_OVERLAPS") == 0) return Anew<Aopen_relop_t>(F::NOT_OVERLAPS);
      return nullptr;
    case 'I':
      return std::strcmp(w, "ISNULL") == 0 ? Anew<Aisnull_t>(F::ISNULL) : nullptr;
    case 'L':
      return std::strcmp(w, "LITERAL") == 0 ? Anew<Aliteral_t>(AdtInfo::AttrType(), nullptr)
                                            : nullptr;
    case 'F':
      return std::strcmp(w, "FUNC_APPLY") == 0 ? Anew<Af_apply_t>() : nullptr;
    case 'M':
      if (std::strcmp(w, "METHOD_INVOKE") != 0) return nullptr;
      {
        auto* f = Anew<Af_apply_t>();
        f->set_is_method();
        return f;
      }
    case 'E':
      return std::strcmp(w, "EMPTY") == 0 ? Anew<Afunc_t>(F::EMPTY) : nullptr;
    default:
      return nullptr;
  }
}

// Reads a keyword and makes its node.
int read_keyword(std::istream& in, Afunc_t*& node) {
  node = nullptr;
  char word[kPlanTokenSize];
  if (const int rc = getWholePlanToken(in, word, true)) return rc;
  node = make_node(word);
  return node != nullptr ? 0 : corrupt(__LINE__);
}

// --- numbers, names and types ---

// Reads a decimal number as the stream's integer extraction does (white
// space, an optional sign, digits up to the first character that is not one,
// which stays), in the C locale whatever the stream's. No digit, or a number
// outside long: false, with the stream failed.
bool read_number(std::istream& in, long& value) {
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  std::streambuf* b = in.rdbuf();
  int c = b->sgetc();
  while (c != traits::eof() && space(c)) c = b->snextc();
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = b->snextc();
  if (c < '0' || c > '9') {
    in.setstate(c == traits::eof() ? std::ios_base::eofbit | std::ios_base::failbit
                                   : std::ios_base::failbit);
    return false;
  }
  // The magnitude, kept within what a long of either sign can take.
  const unsigned long limit = negative ? 1ul + static_cast<unsigned long>(LONG_MAX) : LONG_MAX;
  unsigned long m = 0;
  bool fits = true;
  do {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (m > (limit - d) / 10) fits = false;
    if (fits) m = m * 10 + d;
    c = b->snextc();
  } while (c >= '0' && c <= '9');
  if (c == traits::eof()) in.setstate(std::ios_base::eofbit);
  if (!fits) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  value = negative ? static_cast<long>(0ul - m) : static_cast<long>(m);
  return true;
}

// A number in decimal, in the C locale whatever the stream's, as
// read_number reads it.
void write_number(std::ostream& out, long value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.write(digits, r.ptr - digits);
}

// A name into its 80-byte field, as written (the token reader never takes
// more than 79 characters, and refuses a name that would not fit).
int read_name(std::istream& in, char* field) {
  if (const int rc = getWholePlanToken(in, field, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  return 0;
}

int read_type(std::istream& in, AdtInfo::AttrType& type) {
  char word[kPlanTokenSize];
  if (const int rc = getWholePlanToken(in, word, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  type = str_to_attr_type(word);
  return 0;
}

int read_funcid(std::istream& in, AdtInfo::FuncId& id) {
  char word[kPlanTokenSize];
  if (const int rc = getWholePlanToken(in, word, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  id = AdtInfo::stringToFuncId(word);
  return 0;
}

// A type in text form as one token: bare when the tokenizer takes it back
// whole as it stands, else as plan tokens are quoted (a text too long for a
// token is refused with 22).
int write_type(std::ostream& out, const AdtInfo::AttrType& type) {
  if (!type.isParameterized()) {
    // Registered names and "dummyAdt", "aggrFunc", "invalidAdt" are words.
    out << type.AttrTypeToAdtName();
    return 0;
  }
  std::ostringstream text;
  type.Pack(text);
  const std::string s = text.str();
  bool bare = !s.empty() && s.size() <= static_cast<std::size_t>(kPlanNameMax) && s[0] != '"' &&
              s[0] != '\'';
  for (const char c : s) bare = bare && !space(static_cast<unsigned char>(c));
  if (bare) {
    out << s;
    return 0;
  }
  return writePlanToken(out, s.c_str(), false, '"');
}

// --- walking the subtrees ---

// Makes room for argument i of a tree whose count is `count`: the array grows
// as its trees arrive, so a count the text does not back allocates little.
void room_for(Aptree_t*& args, long i, long count, long& room) {
  if (i < room) return;
  room = room == 0 ? (count < 4 ? count : 4) : (count - room < room ? count : 2 * room);
  Aptree_t* grown = Anew_args(static_cast<int>(room));
  for (long j = 0; j < i; ++j) grown[j] = args[j];
  delete[] args;
  args = grown;
}

// Text readers and writers of values are dear to make (a stream, an error
// record and several allocations each), so each OS thread keeps one of each
// and lends it to one literal at a time. A borrower that finds it lent (a
// cooperative thread that blocked inside a value's reader or writer still
// holds it) makes one of its own. After a failure the borrower discards it:
// it reports what it holds, as a reader or writer does at its end, and the
// next borrower starts with a new one.
template <typename Parts>
class borrowed {
 public:
  borrowed() {
    if (lent) {
      own = std::make_unique<Parts>();
      p = own.get();
      return;
    }
    lent = mine = true;
    if (!kept) kept = std::make_unique<Parts>();
    p = kept.get();
  }
  ~borrowed() {
    if (mine) lent = false;
  }
  borrowed(const borrowed&) = delete;
  borrowed& operator=(const borrowed&) = delete;

  Parts* operator->() const { return p; }
  void discard() {
    if (mine)
      kept.reset();
    else
      own.reset();
    p = nullptr;
  }

 private:
  static thread_local std::unique_ptr<Parts> kept;
  static thread_local bool lent;
  bool mine = false;
  std::unique_ptr<Parts> own;
  Parts* p;
};
template <typename Parts>
thread_local std::unique_ptr<Parts> borrowed<Parts>::kept;
template <typename Parts>
thread_local bool borrowed<Parts>::lent = false;

// A value reader moved to each literal's text.
struct value_reader {
  struct text_window : WindowBuf {
    void show(const std::string& t) {
      char* b = const_cast<char*>(t.data());  // only ever read
      setg(b, b, b + t.size());
    }
  };
  // A reader over text, which must stay as it is while the reader is used.
  AsciiReader& over(const std::string& text) {
    window.show(text);
    stream.clear();
    source.open_istream(stream);
    reader.init(&source, 0, &AsciiStream::tarv_string, nullptr);
    // Nothing of an earlier literal's stays pending.
    reader.clear_error().str(std::string());
    return reader;
  }
  // In this order: the reader goes first, while its source is there.
  text_window window;
  std::istream stream{&window};
  tarv_uniform_data_input_t source;
  AsciiReader reader;
};

// A value writer into a text emptied for each literal.
struct value_writer {
  std::ostringstream text;
  AsciiWriter writer{text};
};

}  // namespace

// --- whole trees ---

int Aptree_t::read(std::istream& in, const char* first, const char* second, const char* firstSuffix,
                   const char* secondSuffix) {
  delete_tree();
  if (const int rc = read_keyword(in, func)) return rc;
  return func->read_args(in, nargs, args, {first, second, firstSuffix, secondSuffix}, 1);
}

int Afunc_t::read_args(std::istream& in, int& nargs, Aptree_t*& args, const Aread_names_t& names,
                       int depth) {
  // A level: a tree whose subtrees are being read. nargs counts the entries
  // taken, the one being read included, so that on a failure everything read
  // is in the tree for delete_tree.
  struct level {
    int* nargs;
    Aptree_t** args;
    long count;
    long next;
    long room;
  };
  long count = 0;
  if (const int rc = read_head(in, nargs, names, count)) return rc;
  if (count <= 0) return 0;
  std::vector<level> levels{{&nargs, &args, count, 0, 0}};
  while (!levels.empty()) {
    level& top = levels.back();
    if (top.next == top.count) {
      levels.pop_back();
      continue;
    }
    room_for(*top.args, top.next, top.count, top.room);
    *top.nargs = static_cast<int>(top.next + 1);
    Aptree_t& child = (*top.args)[top.next++];
    // The child's depth: this node's, and one for each level above it.
    if (depth + static_cast<int>(levels.size()) > kMaxTreeDepth) return corrupt(__LINE__);
    if (const int rc = read_keyword(in, child.func)) return rc;
    long n = 0;
    if (const int rc = child.func->read_head(in, child.nargs, names, n)) return rc;
    if (n > 0) levels.push_back({&child.nargs, &child.args, n, 0, 0});
  }
  return 0;
}

int Aptree_t::write(std::ostream& out, const char*, const char*, const char*, const char*) const {
  if (func == nullptr) {
    out << "empty 0";
    return 0;
  }
  out << keyword(func) << ' ';
  return func->write_args(out, *this);
}

int Afunc_t::write_args(std::ostream& out, const Aptree_t& tree) const {
  // A level: a tree whose subtrees are being written.
  struct level {
    const Aptree_t* tree;
    int count;
    int next;
    arg_layout layout;
  };
  int count = 0;
  arg_layout layout = arg_layout::blank_after;
  if (const int rc = write_head(out, tree, count, layout)) return rc;
  if (count <= 0) return 0;
  std::vector<level> levels{{&tree, count, 0, layout}};
  while (!levels.empty()) {
    level& top = levels.back();
    if (top.next == top.count) {
      levels.pop_back();
      if (!levels.empty() && levels.back().layout == arg_layout::blank_after) out << ' ';
      continue;
    }
    if (top.next > 0 && top.layout == arg_layout::blank_between) out << ' ';
    const Aptree_t& child = top.tree->args[top.next++];
    const arg_layout parent = top.layout;
    // What the reader would refuse is not written.
    if (static_cast<int>(levels.size()) >= kMaxTreeDepth) return corrupt(__LINE__);
    int n = 0;
    if (child.func == nullptr) {
      out << "empty 0";
    } else {
      out << keyword(child.func) << ' ';
      if (const int rc = child.func->write_head(out, child, n, layout)) return rc;
    }
    if (n > 0)
      levels.push_back({&child, n, 0, layout});
    else if (parent == arg_layout::blank_after)
      out << ' ';
  }
  return 0;
}

std::ostream& operator<<(std::ostream& out, const Afunc_t* node) { return out << keyword(node); }

std::istream& operator>>(std::istream& in, Afunc_t*& node) {
  read_keyword(in, node);
  return in;
}

// --- the base form ---

int Afunc_t::read_head(std::istream& in, int& nargs, const Aread_names_t&, long& count) {
  if (const int rc = read_base_form(in, nargs, _rettype, count, true)) return rc;
  return 0;
}

int Afunc_t::read_base_form(std::istream& in, int& nargs, AdtInfo::AttrType& type, long& count,
                            bool countOptional) {
  count = 0;
  if (const int rc = read_type(in, type)) return rc;
  long n;
  if (!read_number(in, n)) {
    // An "empty" node's count is read without a check, as the execution
    // side's reader does: the stream stays failed for whatever follows.
    if (countOptional) return 0;
    return corrupt(__LINE__);
  }
  if (n > INT32_MAX || n < INT32_MIN) return corrupt(__LINE__);
  if (n < 1)
    nargs = static_cast<int>(n);
  else
    count = n;
  return 0;
}

int Afunc_t::write_head(std::ostream& out, const Aptree_t& tree, int& count,
                        arg_layout& layout) const {
  return write_base_form(out, tree, count, layout);
}

int Afunc_t::write_base_form(std::ostream& out, const Aptree_t& tree, int& count,
                             arg_layout& layout) const {
  if (const int rc = write_type(out, return_type(tree))) return rc;
  out << ' ';
  write_number(out, tree.nargs);
  out << ' ';
  count = tree.nargs;
  layout = arg_layout::blank_after;
  return 0;
}

int Afunc_t::write_fixed(const Aptree_t& tree, int n, int& count, arg_layout& layout) {
  if (tree.nargs != n) return corrupt(__LINE__);
  count = n;
  layout = arg_layout::blank_between;
  return 0;
}

// --- function identifiers, comparisons, applications ---

int Afunc_id_t::read_head(std::istream& in, int& nargs, const Aread_names_t&, long& count) {
  if (!read_number(in, _reg)) return corrupt(__LINE__);
  if (const int rc = read_funcid(in, _funcid)) return rc;
  return read_base_form(in, nargs, _rettype, count, false);
}

int Afunc_id_t::write_head(std::ostream& out, const Aptree_t& tree, int& count,
                           arg_layout& layout) const {
  write_number(out, _reg);
  out << ' ';
  write_number(out, _funcid);
  out << ' ';
  return write_base_form(out, tree, count, layout);
}

int Arelop_t::read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) {
  set_name(keyword(this));
  return Afunc_id_t::read_head(in, nargs, names, count);
}

int Af_apply_t::read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) {
  if (const int rc = read_name(in, _name)) return rc;
  return Afunc_id_t::read_head(in, nargs, names, count);
}

int Af_apply_t::write_head(std::ostream& out, const Aptree_t& tree, int& count,
                           arg_layout& layout) const {
  if (const int rc = writePlanToken(out, _name, false, '"')) return rc;
  out << ' ';
  return Afunc_id_t::write_head(out, tree, count, layout);
}

// --- literals ---

int Aliteral_t::read_head(std::istream& in, int&, const Aread_names_t&, long& count) {
  count = 0;
  if (const int rc = read_type(in, _littype)) return rc;
  _rettype = _littype;
  return read_value(in);
}

int Aliteral_t::read_value(std::istream& in) {
  in >> std::ws;
  std::string text;
  if (const int rc = readQuotedString(in, text, '\'')) return ADT_TRACE(rc);
  // A text the end cuts off is no value, whatever it held.
  if (in.fail()) return corrupt(__LINE__);
  if (text.find('\0') != std::string::npos) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "a literal's text holds a zero byte";
    return adtINPUT_DATA_CORRUPT;
  }
  baseAdt* value = nullptr;
  if (tarvAdtInfo.getInstance(_littype, value) != 0) {
    // The registry has said why; the literal answers that its type has no
    // values.
    delete value;
    return ADT_TRACE(adtUNKNOWN_TYPE);
  }
  borrowed<value_reader> r;
  AsciiReader& reader = r->over(text);
  int rc = value->asciiToMem(reader);
  // The quotes hold one value: a rest would be taken for nothing.
  if (rc == 0 && (rc = reader.skip_spaces()) == 0 && reader.peek_char() >= 0) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "a literal's text holds more than its value";
    rc = adtINPUT_DATA_CORRUPT;
  }
  if (rc != 0) {
    r.discard();
    delete value;
    return ADT_TRACE(rc);
  }
  delete _value;
  _value = value;
  return 0;
}

int Aliteral_t::write_head(std::ostream& out, const Aptree_t& tree, int& count, arg_layout&) const {
  count = 0;
  if (_value == nullptr) return corrupt(__LINE__);
  if (const int rc = write_type(out, return_type(tree))) return rc;
  borrowed<value_writer> w;
  w->text.str(std::string());
  w->writer.clear_error().str(std::string());
  if (const int rc = _value->memToAscii(w->writer)) {
    w.discard();
    return ADT_TRACE(rc);
  }
  const std::string s = w->text.str();
  // The quoted form ends at a zero byte: such a value would come back cut.
  if (s.find('\0') != std::string::npos) return corrupt(__LINE__);
  out << ' ';
  return writeQuotedString(out, s.c_str(), true, '\'');
}

// --- attributes ---

int Arelattr_t::read_head(std::istream& in, int&, const Aread_names_t& names, long& count) {
  count = 0;
  if (const int rc = read_name(in, _attrname)) return rc;
  // The writer's "relation", read into the relation's field and not checked.
  if (const int rc = read_name(in, _relname)) return rc;
  if (const int rc = read_name(in, _relname)) return rc;
  const bool left = std::strcmp(_relname, ParserLeftExtentName) == 0;
  char_array_t extent(left ? names.first : names.second, nullptr);
  char_array_t suffix(left ? names.firstSuffix : names.secondSuffix, nullptr);
  std::memcpy(_extentname, extent.data, sizeof _extentname);
  std::memcpy(_suffix, suffix.data, sizeof _suffix);
  set_attr_type();
  return 0;
}

int Arelattr_t::write_head(std::ostream& out, const Aptree_t&, int& count, arg_layout&) const {
  count = 0;
  if (const int rc = writePlanToken(out, _attrname, false, '"')) return rc;
  out << " relation ";
  return writePlanToken(out, _relname, false, '"');
}
