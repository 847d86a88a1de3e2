// The predicate notation of optimizer trees: keywords, the head of each node
// class, and the reading and writing of whole trees, which walk the subtrees
// with stacks of their own (a deep tree costs heap, never thread stack).
// Argument arrays grow as their trees arrive: a count the text does not back
// never sizes an allocation.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aptree.h"
#include "aptree_alloc.h"
#include "base_adt.h"
#include "expr_catalog.h"
#include "plan_token.h"
#include "plan_values.h"
#include "save_error.h"

namespace {

using traits = std::char_traits<char>;

int corrupt(int line) { return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line); }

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

// Set once by the optimizer, which owns the object-id node's class.
Aoid_node_maker_t oid_node_maker = nullptr;

// The empty node of a keyword read (upper-cased), or null. "OID" names an
// object-id test, which needs the optimizer's query graph: without the
// optimizer's maker the word is no keyword.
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
      if (std::strcmp(w, "OID") == 0 && oid_node_maker != nullptr) return oid_node_maker();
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

void Aset_oid_node_maker(Aoid_node_maker_t make) { oid_node_maker = make; }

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
  if (!readPlanNumber(in, n)) {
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
  if (const int rc = writePlanType(out, return_type(tree))) return rc;
  out << ' ';
  writePlanNumber(out, tree.nargs);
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
  if (!readPlanNumber(in, _reg)) return corrupt(__LINE__);
  if (const int rc = read_funcid(in, _funcid)) return rc;
  return read_base_form(in, nargs, _rettype, count, false);
}

int Afunc_id_t::write_head(std::ostream& out, const Aptree_t& tree, int& count,
                           arg_layout& layout) const {
  writePlanNumber(out, _reg);
  out << ' ';
  writePlanNumber(out, _funcid);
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
  std::string text;
  if (const int rc = readLiteralText(in, text)) return rc;
  baseAdt* value = nullptr;
  if (tarvAdtInfo.getInstance(_littype, value) != 0) {
    // The registry has said why; the literal answers that its type has no
    // values.
    delete value;
    return ADT_TRACE(adtUNKNOWN_TYPE);
  }
  if (const int rc = readValueText(text, *value)) {
    delete value;
    return rc;
  }
  delete _value;
  _value = value;
  return 0;
}

int Aliteral_t::write_head(std::ostream& out, const Aptree_t& tree, int& count, arg_layout&) const {
  count = 0;
  if (_value == nullptr) return corrupt(__LINE__);
  if (const int rc = writePlanType(out, return_type(tree))) return rc;
  out << ' ';
  return writeValueText(out, *_value);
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
