// Optimizer expression trees: the tree node Aptree_t and the function nodes it
// holds (Afunc_t and one class per family of node kinds), their copies and
// deletion, and their text form in the predicate notation of plans. The
// optimizer keeps predicates and expressions in these trees, the plan writer
// writes them, and the tuple layer turns its predicates into them and back
// through the text; this library rests on the type framework alone.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "adt_info.h"

class Afunc_t;
class baseAdt;

// The names a reading passes to every level: the extents of the first and
// the second input and the qualifiers of their attributes (null is empty).
struct Aread_names_t {
  const char* first;
  const char* second;
  const char* firstSuffix;
  const char* secondSuffix;
};

// The deepest tree the reader takes and the writer writes (the root is at
// depth 1); a deeper text is refused with internal error 23. Reading,
// writing, copying and deleting walk trees with stacks of their own, so none
// of them depends on the thread's stack. The walks of the layers above
// recurse (the checks, the conversion into the query graph, the plan
// writer's rewrites; on a data server the predicate reader and the
// evaluation): each level of a tree takes at most kStackPerTreeLevel bytes
// of stack in any of them, and a walk over a tree of d levels starts only
// with Astack_need(d) bytes left, so that a deep statement is refused, never
// run into the guard page. Threads that run statements and plans get a
// stack that holds a tree of the cap (kStatementStackBytes of the thread
// package).
inline constexpr int kMaxTreeDepth = 2048;
#ifdef TARV_ASAN
inline constexpr size_t kStackPerTreeLevel = 4096;
#else
inline constexpr size_t kStackPerTreeLevel = 1024;
#endif
inline constexpr size_t kStackMargin = 24 * 1024;
inline constexpr size_t Astack_need(int depth) {
  return static_cast<size_t>(depth) * kStackPerTreeLevel + kStackMargin;
}

// One node of a tree: a function node and its argument subtrees. A plain
// value: a copy copies the three fields and so shares the function node and
// the argument array. Nothing frees them but delete_tree (or, for the array
// alone, shallow_delete_tree); a default node is the empty tree.
struct Aptree_t {
  Afunc_t* func = nullptr;   // owned by the tree; null in the empty tree
  int32_t nargs = 0;         // 0 or less: no arguments
  Aptree_t* args = nullptr;  // array new; owned; null when there are none

  // func := f, nargs := n, and when n > 0 a new array of field copies of
  // a[0] to a[n-1], which it takes over without copying them. With n <= 0 the
  // argument array is left as it was: callers pass an empty node.
  void init(Afunc_t* f, int n, const Aptree_t* a);
  // Appends a field copy of a to the arguments (a new array; the old one is
  // freed, not its subtrees).
  void add_arg(const Aptree_t& a);
  // Frees the argument array, not the subtrees; nargs := 0. func stays.
  void shallow_delete_tree();
  // Deletes the function nodes and argument arrays of the whole tree; all
  // three fields become zero.
  void delete_tree();

  // Replaces the tree with one read from the predicate notation: what it held
  // is released first. An attribute of relation "$1" is typed from the
  // relation named `first` and keeps `firstSuffix` as its qualifier; any
  // other from `second` and `secondSuffix` (null names are empty). Answers 0;
  // 23 when a node cannot be read (no keyword, a token that does not fit, a
  // number missing, a tree deeper than kMaxTreeDepth); or the error of a
  // type word or a literal. A tree partly read stays in place for
  // delete_tree.
  int read(std::istream& in, const char* first, const char* second, const char* firstSuffix,
           const char* secondSuffix);
  // Writes the tree in the predicate notation; the names are not used. An
  // empty tree is "empty 0". Answers 0; 23 for a tree that has no text (one
  // deeper than kMaxTreeDepth, a node whose arguments its notation cannot
  // carry); 22 for a type whose text does not fit a token; or the error of a
  // literal's value. The text may then hold a part of the tree.
  int write(std::ostream& out, const char* = nullptr, const char* = nullptr, const char* = nullptr,
            const char* = nullptr) const;
};

// The base of every function node: its kind and its result type. A node is
// released through its virtual destructor; plain Afunc_t nodes stand for the
// empty predicate and for kinds under construction.
//
// A node's argument part in the notation is a head (the node's own fields)
// followed by its subtrees. Each class reads and writes its head
// (read_head, write_head); read_args and write_args add the subtrees, walked
// with a stack of their own.
class Afunc_t {
 public:
  // The node kinds, numbered as plans carry them.
  enum type_t : int32_t {
    EMPTY = 0,
    AND,
    OR,
    NOT,
    LT,
    GT,
    LE,
    GE,
    EQ,
    NE,
    BETWEEN,  // 10
    NOT_BETWEEN,
    OVERLAPS,
    NOT_OVERLAPS,
    LITERAL,
    OIDREF,
    ATTRIBUTE,
    ATTREF,
    ISNULL,
    NOTNULL,
    FUNC_APPLY,  // 20
    UNKNOWN,
  };

  // Kind t, result type BOOL.
  explicit Afunc_t(type_t t);
  virtual ~Afunc_t();
  Afunc_t& operator=(const Afunc_t&) = delete;

  // A new node of the same class with the same fields (a literal with a copy
  // of its value); the caller owns it.
  virtual Afunc_t* duplicate() const;
  // Reads the node's argument part into the tree's nargs and args (the tree
  // holds this node and nothing else); the names and the node's depth as
  // Aptree_t::read takes them.
  virtual int read_args(std::istream& in, int& nargs, Aptree_t*& args, const Aread_names_t& names,
                        int depth);
  // The result type of the node in tree (every class gives the stored one).
  virtual AdtInfo::AttrType return_type(const Aptree_t& tree) const;
  virtual bool is_attref() const { return false; }
  // True for the comparisons (Arelop_t and its classes).
  virtual bool is_relop() const { return false; }
  // True for an attribute whose name begins with "__oid".
  virtual bool is_oidref() const { return false; }
  // Writes the node's argument part, tree being the node's tree.
  virtual int write_args(std::ostream& out, const Aptree_t& tree) const;

  type_t type() const { return _type; }
  bool is_relattr() const { return _type == ATTRIBUTE; }
  bool is_literal() const { return _type == LITERAL; }
  void set_return_type(const AdtInfo::AttrType& t) { _rettype = t; }

  // A deep copy of tree, whose node this is (or any node: the copy is made of
  // the tree's own nodes): nothing is shared with it.
  Aptree_t copy_tree(const Aptree_t& tree) const;

 protected:
  // How a node's subtrees follow its head.
  enum class arg_layout {
    blank_after,    // each subtree followed by a blank (the base form)
    blank_between,  // one blank between subtrees
  };
  // Reads the head; `count` is how many subtrees follow (0 or more). A node
  // whose count is below 1 leaves nargs as its text gives it.
  virtual int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count);
  // Writes the head; `count` is how many of the tree's subtrees follow.
  virtual int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                         arg_layout& layout) const;

  Afunc_t(const Afunc_t&) = default;
  // The base form: a type word (the result type), the argument count, then
  // that many subtrees (none for a count below 1). With `countOptional` (the
  // "empty" node) a missing count counts 0 and leaves the stream failed, so
  // that whatever is read after the node fails.
  static int read_base_form(std::istream& in, int& nargs, AdtInfo::AttrType& type, long& count,
                            bool countOptional);
  // The result type, the count, and each subtree followed by a blank.
  int write_base_form(std::ostream& out, const Aptree_t& tree, int& count,
                      arg_layout& layout) const;
  // Exactly n subtrees with a blank between them: a tree with another count
  // has no text (23), since leaving arguments out or reading past the array
  // would change the predicate.
  static int write_fixed(const Aptree_t& tree, int n, int& count, arg_layout& layout);

  type_t _type;
  AdtInfo::AttrType _rettype;
};

// Writes the node's keyword ("empty", "and", "<", "func_apply", ...;
// "unknown" for a kind outside the table).
std::ostream& operator<<(std::ostream& out, const Afunc_t* node);
// Reads a keyword (any case; a quoted one as written) and makes the empty node
// of its kind, or null when the word is no keyword.
std::istream& operator>>(std::istream& in, Afunc_t*& node);

// The maker of the empty node of the keyword "OID" (an object-id test, which
// points into the optimizer's query graph). The optimizer installs it; until
// then, and after a null is installed, the word is no keyword.
using Aoid_node_maker_t = Afunc_t* (*)();
void Aset_oid_node_maker(Aoid_node_maker_t make);

// A node that applies a data-type function: its identifier, registration
// number, kind of application and name (at most 79 characters; a longer one
// is cut). Nodes are made of its classes only: its copy is a plain Afunc_t.
class Afunc_id_t : public Afunc_t {
 public:
  static constexpr int kNameSize = 80;

  const char* name() const { return _name; }
  AdtInfo::FuncId funcid() const { return _funcid; }
  void setFuncid(AdtInfo::FuncId id) { _funcid = id; }
  long getFuncReg() const { return _reg; }
  AdtInfo::FuncKind func_kind() const { return _kind; }
  bool is_function() const { return _kind == AdtInfo::funcFunction; }
  bool is_method() const { return _kind == AdtInfo::funcMethod; }
  bool is_aggregate() const { return _kind == AdtInfo::funcAggregate; }
  void set_is_function() { _kind = AdtInfo::funcFunction; }
  void set_is_method() { _kind = AdtInfo::funcMethod; }
  void set_is_aggregate() { _kind = AdtInfo::funcAggregate; }
  void set_name(const char* name);

 protected:
  explicit Afunc_id_t(type_t t);
  Afunc_id_t(type_t t, long reg, AdtInfo::FuncId id, const AdtInfo::FuncKind& kind,
             const AdtInfo::AttrType& rtype, const char* name);

  // The registration number, the function identifier in decimal, then the
  // base form.
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
  // The same items: number, identifier, result type, count.
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;

  AdtInfo::FuncId _funcid;
  long _reg = 0;
  AdtInfo::FuncKind _kind = AdtInfo::funcFunction;
  char _name[kNameSize] = {};
};

// A comparison: < > <= >= = != overlaps not_overlaps. Its name is its
// keyword once read.
class Arelop_t : public Afunc_id_t {
 public:
  explicit Arelop_t(type_t t) : Afunc_id_t(t) {}
  Arelop_t(type_t t, long reg, AdtInfo::FuncId id, const AdtInfo::FuncKind& kind,
           const AdtInfo::AttrType& rtype, const char* name)
      : Afunc_id_t(t, reg, id, kind, rtype, name) {}
  Afunc_t* duplicate() const override;
  bool is_relop() const override { return true; }

 protected:
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
};

// The order comparisons (< > <= >=; the reader also makes the overlap
// tests of this class).
class Aopen_relop_t : public Arelop_t {
 public:
  using Arelop_t::Arelop_t;
  Afunc_t* duplicate() const override;
};

// Equality and inequality.
class Aclose_relop_t : public Arelop_t {
 public:
  using Arelop_t::Arelop_t;
  Afunc_t* duplicate() const override;
};

// The overlap tests of spatial values.
class Aovlp_t : public Arelop_t {
 public:
  using Arelop_t::Arelop_t;
  Afunc_t* duplicate() const override;
};

// A function application, method invocation or aggregate (kind FUNC_APPLY),
// written under the keyword of its application kind.
class Af_apply_t : public Afunc_id_t {
 public:
  Af_apply_t() : Afunc_id_t(FUNC_APPLY) {}
  Af_apply_t(long reg, AdtInfo::FuncId id, const AdtInfo::FuncKind& kind,
             const AdtInfo::AttrType& rtype, const char* name)
      : Afunc_id_t(FUNC_APPLY, reg, id, kind, rtype, name) {}
  Afunc_t* duplicate() const override;

 protected:
  // The function name, then the Afunc_id_t form.
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;
};

// The base of the classes whose notation has a fixed number of arguments,
// N, written with a blank between them (a tree with another count has no
// text). Adds no field.
template <int N>
class Afixed_args_t : public Afunc_t {
 public:
  using Afunc_t::Afunc_t;

 protected:
  int read_head(std::istream&, int&, const Aread_names_t&, long& count) override {
    count = N;
    return 0;
  }
  int write_head(std::ostream&, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override {
    return write_fixed(tree, N, count, layout);
  }
};

// AND and OR: two arguments in the notation.
class Aboolfunc_t : public Afixed_args_t<2> {
 public:
  explicit Aboolfunc_t(type_t t) : Afixed_args_t(t) {}
  Afunc_t* duplicate() const override;
};

// NOT, of one argument. The plan readers refuse it: the plan writer negates
// what it applies to instead.
class Anot_t : public Afixed_args_t<1> {
 public:
  Anot_t() : Afixed_args_t(NOT) {}
  Afunc_t* duplicate() const override;
};

// ISNULL and NOTNULL, of one argument.
class Aisnull_t : public Afixed_args_t<1> {
 public:
  explicit Aisnull_t(type_t t) : Afixed_args_t(t) {}
  Afunc_t* duplicate() const override;
};

// BETWEEN and NOT_BETWEEN: the value, the low bound, the high bound.
class Arange_t : public Afixed_args_t<3> {
 public:
  explicit Arange_t(type_t t) : Afixed_args_t(t) {}
  Afunc_t* duplicate() const override;
};

// A literal: its type and its value, which the node owns.
class Aliteral_t : public Afunc_t {
 public:
  // Result type and literal type t; takes over value (null: none yet).
  Aliteral_t(const AdtInfo::AttrType& t, baseAdt* value);
  ~Aliteral_t() override;
  // Never shares the value: the copy holds a new value of the value's own
  // type that copied this one.
  Afunc_t* duplicate() const override;
  // The value: white space, then a single-quoted text read into a new value
  // of the literal type. Answers 0; 5 for a text not in single quotes (or
  // holding a zero byte, or more than the value); 23 for one the end cuts
  // off; 22 when the type has no values; or the value reader's error.
  int read_value(std::istream& in);

  baseAdt* adt() const { return _value; }
  AdtInfo::AttrType adt_type() const { return _littype; }

 protected:
  // A type word (the literal type and the result type), then read_value.
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
  // The result type, then the value's text in the string scheme, in single
  // quotes with escapes. No value, or a text holding a zero byte, has no
  // text (23).
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;

 private:
  Aliteral_t(const Aliteral_t& o);

  AdtInfo::AttrType _littype;
  baseAdt* _value;
};

// An attribute named by relation and attribute name, as the conversion of a
// statement and the plan reader make them. Its result type is the catalog's
// type of the attribute in the extent (the catalog relation whose attribute
// it is).
class Arelattr_t : public Afunc_t {
 public:
  static constexpr int kNameSize = 80;

  // Four empty names.
  Arelattr_t();
  // rel, attr and suffix must be shorter than 80 characters (a longer one is
  // a consistency failure); a null extent is rel.
  Arelattr_t(const char* rel, const char* attr, const char* suffix, const char* extent);
  Arelattr_t(const Arelattr_t& o) = default;
  // Copies the kind, the result type and the four names.
  Arelattr_t& operator=(const Arelattr_t& o);

  Afunc_t* duplicate() const override;
  bool is_oidref() const override;

  const char* relname() const { return _relname; }
  const char* attrname() const { return _attrname; }
  const char* suffix() const { return _suffix; }
  // The relation name, as relname(): the extent name serves the type only.
  const char* extentname() const { return _relname; }
  // The result type from the catalog again.
  void set_attr_type();

 protected:
  // The attribute name, a word skipped unchecked ("relation"), the relation
  // name; then the extent and the qualifier by the relation name, and the
  // type from the catalog. A name that does not fit its field is refused
  // (23).
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
  // The attribute name, " relation ", the relation name.
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;

 private:
  char _relname[kNameSize] = {};
  char _suffix[kNameSize] = {};
  char _attrname[kNameSize] = {};
  char _extentname[kNameSize] = {};
};
