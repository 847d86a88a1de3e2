// The checking of value expressions and predicates: names resolved against
// the from list, operators, functions, aggregates and methods resolved
// through the registry's function table, object ids, and literals read and
// typed; a call on literals alone is computed here and becomes a literal.
//
// The checks recurse over the tree, which the parser keeps within its
// depth cap; what a resolution keeps on the stack (the registry's entries
// are kilobytes) lives in functions that run after the recursion into the
// arguments has returned, so a level of the walk costs a small frame.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "base_adt.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "fn_table.h"
#include "integer_adt.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "string_adt.h"

namespace {

using AttrType = AdtInfo::AttrType;

struct AdtDeleter {
  void operator()(baseAdt* v) const { delete v; }
};
using AdtPtr = std::unique_ptr<baseAdt, AdtDeleter>;

// The types of the checked nodes args[0..n-1].
std::vector<AttrType> types_of(const Bastnode_t* args, int n) {
  std::vector<AttrType> types;
  types.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    types.push_back(args[i].sem != nullptr ? args[i].sem->type : AttrType());
  return types;
}

// Moves the checked literal arg up into n, which becomes that literal.
void move_literal_up(Bastnode_t& n, Bastnode_t& arg) {
  baseAdt* v = arg.value;
  arg.value = nullptr;
  const AttrType t = arg.sem->type;
  n.rewrite_as_literal(v, t);
}

// Runs the type-argument function rtype over empty values of the result's
// and the arguments' types (self: an empty value of self_type when it is
// valid) and sets result to the type it computes: false when it fails.
bool parameterize(AdtInfo::FuncId rtype, const AttrType* self_type, AttrType& result,
                  const AttrType* arg_types, int argc) {
  AdtPtr out(Acat_t::adt_instance(result));
  if (!out) return false;
  std::vector<AdtPtr> owned;
  std::vector<baseAdt*> args;
  for (int i = 0; i < argc; ++i) {
    owned.emplace_back(Acat_t::adt_instance(arg_types[i]));
    if (!owned.back()) return false;
    args.push_back(owned.back().get());
  }
  AdtPtr self;
  if (self_type != nullptr) {
    self.reset(Acat_t::adt_instance(*self_type));
    if (!self) return false;
  }
  if (Bcheck_exec(rtype, self.get(), out.get(), argc, args.data()) != 0) return false;
  result = out->myType();
  return true;
}

// Runs id on the literal values of args (self: the literal self, or null)
// into a new value of type; null when it fails.
baseAdt* compute(AdtInfo::FuncId id, baseAdt* self, const AttrType& type, Bastnode_t* args,
                 int argc) {
  AdtPtr out(Acat_t::adt_instance(type));
  if (!out) return nullptr;
  std::vector<baseAdt*> values;
  for (int i = 0; i < argc; ++i) values.push_back(args[i].value);
  if (Bcheck_exec(id, self, out.get(), argc, values.data()) != 0) return nullptr;
  return out.release();
}

// An object id compared with a string literal compares object ids: the
// literal is read as one now, so the registry's (TVOID, STRING) entries,
// which never match, are never chosen.
bool oid_literals(Bastnode_t* args, int argc) {
  if (argc != 2) return true;
  for (int i = 0; i < 2; ++i) {
    Bastnode_t& oid = args[i];
    Bastnode_t& text = args[1 - i];
    if (oid.sem != nullptr && oid.sem->type == AdtInfo::_OidAdt && text.value != nullptr &&
        text.sem != nullptr && text.sem->type == AdtInfo::_StringAdt)
      return resolveTypes(AttrType(AdtInfo::_OidAdt), text) == 1;
  }
  return true;
}

// Resolves entry, a call on the checked args, and converts each argument
// to the type the registry declares for it: 0, 1 when the registry has no
// such call (for the caller to report), 2 after a conversion reported its
// error.
int resolve_and_convert(FnEntry& entry, Bastnode_t* args, int argc) {
  if (Acat_t::check_func_call(entry) != 0) return 1;
  for (int i = 0; i < argc; ++i)
    if (resolveTypes(entry.arg(i), args[i]) != 1) return 2;
  return 0;
}

// The resolved function of entry's first definition into sem.
void record_resolution(Bsem_rec_t& sem, const FnEntry& entry, PredFuncEntry::FuncType kind) {
  sem.func_id = entry.defn(0).funcId();
  sem.type = entry.defn(0).retType();
  sem.func_reg = entry.funcNum();
  sem.func_type = kind;
}

// The result type's arguments by entry's type-argument function, when it
// has one, over the (converted) argument types: false when it fails.
bool parameterize_result(const FnEntry& entry, const AttrType* self, AttrType& result,
                         const Bastnode_t* args, int argc) {
  if (entry.rtypeFunc() == AdtInfo::_bogus) return true;
  const std::vector<AttrType> declared = types_of(args, argc);
  return parameterize(entry.rtypeFunc(), self, result, declared.data(), argc);
}

// Arithmetic on literals alone is computed at least as INT, as a user of
// SQL expects of 60 * 60 or 100 + 100: the literals, typed by their size,
// would keep the narrowest type and overflow it. An operand beside a
// column keeps its type, and so does the column's arithmetic.
bool widen_literal_operands(Bastnode_t& n) {
  const Bop_t* op = n.op;
  if (n.nargs != 2 || !n.are_args_literal() ||
      (op != Bastnode_t::plus && op != Bastnode_t::minus && op != Bastnode_t::times &&
       op != Bastnode_t::div))
    return true;
  for (int i = 0; i < 2; ++i) {
    Bastnode_t& arg = n.args[i];
    const AttrType t = arg.sem != nullptr ? arg.sem->type : AttrType();
    if ((t == AdtInfo::_Int1Adt || t == AdtInfo::_Int2Adt) &&
        resolveTypes(AttrType(AdtInfo::_Int4Adt), arg) != 1)
      return false;
  }
  return true;
}

// Steps 3 to 7 of an operator's check, after its arguments were checked.
[[gnu::noinline]] void resolve_operator(Bastnode_t& n, const char* name) {
  if (!oid_literals(n.args, n.nargs) || !widen_literal_operands(n)) return;
  const std::vector<AttrType> types = types_of(n.args, n.nargs);
  FnEntry entry(name, AttrType(), AdtInfo::funcFunction, true, AttrType(),
                static_cast<short>(n.nargs), types.data(), 0, nullptr);
  if (const int rc = resolve_and_convert(entry, n.args, n.nargs)) {
    if (rc == 1) Breport(n.line, "Unable to resolve operator/function '", name, "'");
    return;
  }
  Bsem_rec_t& sem = *n.sem;
  record_resolution(sem, entry, PredFuncEntry::_unknown);
  if (!parameterize_result(entry, nullptr, sem.type, n.args, n.nargs)) {
    Breport(n.line, "Unable to determine conversion function return type parameterization");
    return;
  }
  if (!n.are_args_literal()) return;
  const AttrType type = sem.type;
  baseAdt* v = compute(sem.func_id, nullptr, type, n.args, n.nargs);
  if (v == nullptr) {
    Breport(n.line, "Execution of operator/function '", name, "'", Bvalue_failure());
    return;
  }
  n.rewrite_as_literal(v, type);
}

}  // namespace

void Bop_t::typechk_function(Bastnode_t& n, const char* fname, bool check_args) {
  Bfresh_sem(n);
  if (check_args) {
    const Bparser_state_t& s = Bchecked_state();
    for (int i = 0; i < n.nargs; ++i) {
      n.args[i].op->typechk(n.args[i]);
      if (Bcheck_failed(s)) return;
    }
  }
  resolve_operator(n, fname);
}

void Brelop_op_t::typechk(Bastnode_t& n) {
  typechk_function(n, AdtInfo::relOpToString(code), true);
}

void Bbetween_op_t::typechk(Bastnode_t& n) { typechk_function(n, "BETWEEN", true); }

void Barith_op_t::typechk(Bastnode_t& n) { typechk_function(n, symbol, true); }

void Bbool_expr_op_t::typechk(Bastnode_t& n) {
  Bsem_rec_t& sem = Bfresh_sem(n);
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  const Bastnode_t& arg = n.args[0];
  if (arg.sem == nullptr || arg.sem->type != AdtInfo::_BoolAdt) {
    Breport(n.line, "Predicate is not boolean");
    return;
  }
  sem.type = AttrType(AdtInfo::_BoolAdt);
}

void Bconst_expr_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  Bastnode_t& arg = n.args[0];
  if (arg.value == nullptr) {
    Breport(arg.line, "constant expression expected");
    return;
  }
  move_literal_up(n, arg);
}

namespace {

// Relations of at most this many attributes have them read once per
// statement; a name is looked up in a wider one by itself.
constexpr int kReadWhole = 64;

// The attribute name of the relation at from-list position k, as
// Acat_t::attrid answers it, or the empty record. A miss of a lookup by
// name records an error and takes it back; a query names most of its
// attributes once per relation of the from list, so the attributes of each
// relation are read in one pass and matched here.
AttrRec from_attr(Bparser_state_t& s, int k, const char* name) {
  const Bsem_rec_t& element = *s.from_list[k].sem;
  if (std::strncmp(name, ParserOidAttributeName, std::strlen(ParserOidAttributeName)) == 0 ||
      element.rel.attrCnt > kReadWhole)
    return Acat_t::attrid(element.rel, name);
  if (s.attrs_of != s.from_list) {
    s.from_attrs.assign(static_cast<size_t>(s.from_count), {});
    s.attrs_of = s.from_list;
  }
  Bparser_state_t::from_attributes& cached = s.from_attrs[static_cast<size_t>(k)];
  if (!cached.complete && cached.attrs.empty()) {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    BaseErrorManager::Saved saved;
    if (em != nullptr) saved = em->Save();
    ExtentRec rel = element.rel;
    cached.complete = true;
    if (rel.attrCnt > 0) cached.attrs.reserve(static_cast<size_t>(rel.attrCnt));
    for (int i = 0; i < rel.attrCnt && cached.complete; ++i) {
      AttrRec a;
      if (Acat_t::backend().nth_attribute(rel, i, a) != 0)
        cached.complete = false;
      else
        cached.attrs.push_back(a);
    }
    // The statement's first error stays the one recorded.
    if (em != nullptr) em->Restore(saved);
  }
  if (!cached.complete) return Acat_t::attrid(element.rel, name);
  for (const AttrRec& a : cached.attrs)
    if (std::strcmp(a.name, name) == 0) return a;
  return AttrRec();
}

// n becomes a checked attribute reference of attr in the relation and range
// variable of from, registered with the statement.
void make_attref(Bparser_state_t& s, Bastnode_t& n, const Bsem_rec_t& from, const AttrRec& attr,
                 Bastnode_t::type_t kind) {
  for (int i = 0; i < n.nargs; ++i) n.args[i].delete_tree();
  n.shallow_delete();
  Bsem_rec_t& sem = Bfresh_sem(n);
  sem.rel = from.rel;
  std::memcpy(sem.var_name, from.var_name, sizeof sem.var_name);
  sem.attr = attr;
  sem.type = attr.type;
  n.re_init(kind, Bastnode_t::attref, 0, nullptr, n.line);
  s.add_uniq_attr(&n);
}

// A bare name: a range variable (only where a qualifier stands, as_value
// false) or an attribute of exactly one from relation.
void resolve_name(Bparser_state_t& s, Bastnode_t& n, bool as_value) {
  const char* name = n.args[0].int_text;
  int vars = 0, attrs = 0;
  const Bsem_rec_t* var_match = nullptr;
  const Bsem_rec_t* attr_match = nullptr;
  AttrRec attr;
  for (int i = 0; i < s.from_count; ++i) {
    const Bsem_rec_t* e = s.from_list[i].sem;
    if (std::strcmp(e->var_name, name) == 0) {
      ++vars;
      var_match = e;
    }
    AttrRec a = from_attr(s, i, name);
    if (a.name[0] != '\0') {
      ++attrs;
      attr_match = e;
      attr = a;
    }
  }
  // A range variable where a value stands has no value: the name is
  // unknown there, as it would be in any other place a value is expected.
  if (attrs + vars == 0 || (as_value && attrs == 0)) {
    Breport(n.line, "Unknown relation/attribute name '", name, "'");
    return;
  }
  if (attrs + vars > 1) {
    Breport(n.line, "Ambiguous relation/attribute name '", name, "'",
            " use tuple-variable to disambiguate");
    return;
  }
  if (attrs == 1) {
    make_attref(s, n, *attr_match, attr, n.type);
    return;
  }
  for (int i = 0; i < n.nargs; ++i) n.args[i].delete_tree();
  n.shallow_delete();
  Bsem_rec_t& sem = Bfresh_sem(n);
  sem.rel = var_match->rel;
  std::memcpy(sem.var_name, var_match->var_name, sizeof sem.var_name);
  n.re_init(n.type, Bastnode_t::relref, 0, nullptr, n.line);
}

// A qualified name, qualifier dot attribute.
void resolve_qualified(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  Bastnode_t& q = n.args[0];
  if (q.op == Bastnode_t::attr_or_rel_name)
    resolve_name(s, q, false);
  else
    q.op->typechk(q);
  if (Bcheck_failed(s)) return;
  if (q.op != Bastnode_t::relref) {
    Breport(n.line, "no references allowed");
    return;
  }
  const char* name = n.args[1].int_text;
  // The qualifier is one range variable of the from list, which names
  // each of its relations once.
  int k = 0;
  while (k < s.from_count && std::strcmp(s.from_list[k].sem->var_name, q.sem->var_name) != 0) ++k;
  const AttrRec attr = k < s.from_count ? from_attr(s, k, name) : Acat_t::attrid(q.sem->rel, name);
  if (attr.name[0] == '\0') {
    Breport(n.args[1].line, "attribute '", name, "' not found");
    return;
  }
  const Bsem_rec_t from = *q.sem;
  make_attref(s, n, from, attr, Bastnode_t::k_expr);
}

}  // namespace

void Battr_or_rel_name_op_t::typechk(Bastnode_t& n) { resolve_name(Bchecked_state(), n, true); }

void Breference_op_t::typechk(Bastnode_t& n) { resolve_qualified(n); }

void Battref_op_t::typechk(Bastnode_t& n) {
  // A reference made by the check itself is complete.
  if (n.nargs == 0) return;
  resolve_qualified(n);
}

namespace {

// Steps 2 to 6 of a function call's check, after its arguments were
// checked.
[[gnu::noinline]] void resolve_call(Bastnode_t& n, bool builtin) {
  Bparser_state_t& s = Bchecked_state();
  const char* name = n.args[0].int_text;
  Bastnode_t& list = n.args[1];
  const std::vector<AttrType> types = types_of(list.args, list.nargs);
  // A call named after a type, DECIMAL(id), is that type's conversion and
  // takes the nearest one, as the conversions of values do: the farthest
  // would go through REAL, whose result has no precision.
  const bool conversion = list.nargs == 1 && Acat_t::str_to_attr_type(name).isValid();
  FnEntry entry(name, AttrType(), AdtInfo::funcFunction, builtin || conversion, AttrType(),
                static_cast<short>(list.nargs), types.data(), 0, nullptr);
  if (const int rc = resolve_and_convert(entry, list.args, list.nargs)) {
    if (rc == 1) Breport(n.line, "Function '", name, "' not found (argument type mismatch?)");
    return;
  }
  if (entry.kind() == AdtInfo::funcMethod) {
    // A method runs on an object; called as a function it has none.
    Breport(n.line, "Method '", name, "' must be invoked on an object");
    return;
  }
  Bsem_rec_t& sem = *n.sem;
  record_resolution(sem, entry, PredFuncEntry::_unknown);
  if (entry.kind() == AdtInfo::funcAggregate) {
    if (s.in_target_list == 0) {
      Breport(n.line, "Aggregate '", name, "' allowed only in target list");
      return;
    }
    // The registry keeps an aggregate's result as the entry's result type
    // (its self type is none).
    sem.type = entry.selfType().isValid() ? entry.selfType() : entry.retType();
    sem.func_type = PredFuncEntry::_aggregate;
    s.has_aggregates = 1;
    ++s.aggregate_count;
    for (int i = 1; i < list.nargs; ++i)
      if (list.args[i].value == nullptr) {
        Breport(n.args[0].line, "Aggregate arguments must be constants");
        return;
      }
  }
  if (!parameterize_result(entry, nullptr, sem.type, list.args, list.nargs)) {
    Breport(n.line, "Unable to determine function return type parameterization");
    return;
  }
  // Aggregates are computed over the rows, never here.
  if (sem.func_type == PredFuncEntry::_aggregate || !list.are_args_literal()) return;
  const AttrType type = sem.type;
  baseAdt* v = compute(sem.func_id, nullptr, type, list.args, list.nargs);
  if (v == nullptr) {
    Breport(n.line, "Execution of constant function '", name, "' failed", Bvalue_failure());
    return;
  }
  n.rewrite_as_literal(v, type);
}

// Steps 2 to 6 of a method call's check, after the object and the
// arguments were checked.
[[gnu::noinline]] void resolve_method(Bastnode_t& n) {
  Bastnode_t& object = n.args[0];
  const char* name = n.args[1].int_text;
  Bastnode_t& list = n.args[2];
  const AttrType self = object.sem != nullptr ? object.sem->type : AttrType();
  const std::vector<AttrType> types = types_of(list.args, list.nargs);
  FnEntry entry(name, self, AdtInfo::funcMethod, false, AttrType(), static_cast<short>(list.nargs),
                types.data(), 0, nullptr);
  if (const int rc = resolve_and_convert(entry, list.args, list.nargs)) {
    if (rc == 1) Breport(n.line, "Function '", name, "' not found");
    return;
  }
  Bsem_rec_t& sem = *n.sem;
  record_resolution(sem, entry, PredFuncEntry::_method);
  if (!parameterize_result(entry, &self, sem.type, list.args, list.nargs)) {
    Breport(n.line, "Unable to determine method return type parameterization");
    return;
  }
  if (object.value == nullptr || !list.are_args_literal()) return;
  const AttrType type = sem.type;
  baseAdt* v = compute(sem.func_id, object.value, type, list.args, list.nargs);
  if (v == nullptr) {
    Breport(n.line, "Execution of constant function '", name, "' failed", Bvalue_failure());
    return;
  }
  n.rewrite_as_literal(v, type);
}

}  // namespace

void Bfunc_call_op_t::check_call(Bastnode_t& n, bool builtin) {
  Bfresh_sem(n);
  Bastnode_t& list = n.args[1];
  for (int i = 0; i < list.nargs; ++i) {
    list.args[i].op->typechk(list.args[i]);
    if (Bcheck_failed()) return;
  }
  resolve_call(n, builtin);
}

void Bfunc_call_op_t::typechk(Bastnode_t& n) { check_call(n, isBuiltin()); }

void Bdistinct_aggregate_op_t::typechk(Bastnode_t& n) {
  Bchecked_state().has_distinct_aggregate = 1;
  // The node wraps the call; the wrapper carries the call's record too, so
  // that it reads as the aggregate it is.
  Bastnode_t& call = n.args[0];
  check_call(call, false);
  if (Bcheck_failed()) return;
  Bfresh_sem(n) = *call.sem;
}

void Binvoke_method_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  n.args[0].op->typechk(n.args[0]);
  if (Bcheck_failed()) return;
  Bastnode_t& list = n.args[2];
  for (int i = 0; i < list.nargs; ++i) {
    list.args[i].op->typechk(list.args[i]);
    if (Bcheck_failed()) return;
  }
  resolve_method(n);
}

void Boid_op_t::typechk(Bastnode_t& n) {
  Bsem_rec_t& sem = Bfresh_sem(n);
  const Bparser_state_t& s = Bchecked_state();
  if (s.from_count != 1) {
    Breport(n.line, "ambiguous oid reference");
    return;
  }
  sem.rel = s.from_list[0].sem->rel;
  std::memcpy(sem.var_name, s.from_list[0].sem->var_name, sizeof sem.var_name);
}

void Brel_oid_op_t::typechk(Bastnode_t& n) {
  Bsem_rec_t& sem = Bfresh_sem(n);
  const Bparser_state_t& s = Bchecked_state();
  const char* name = n.args[0].int_text;
  for (int i = 0; i < s.from_count; ++i)
    if (std::strcmp(s.from_list[i].sem->var_name, name) == 0) {
      sem.rel = s.from_list[i].sem->rel;
      std::memcpy(sem.var_name, s.from_list[i].sem->var_name, sizeof sem.var_name);
      return;
    }
  Breport(n.line, "unknown rel_var '", name, "' in oid reference");
}

void Boid_ref_op_t::typechk(Bastnode_t& n) {
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  // The text compared with the object id is read as one now: a text that
  // is no object id fails the statement here, not each row.
  if (n.nargs == 2) (void)resolveTypes(AttrType(AdtInfo::_OidAdt), n.args[1]);
}

void Bliteral_op_t::typechk(Bastnode_t& n) {
  if (n.nargs == 0) return;
  Bastnode_t& arg = n.args[0];
  arg.op->typechk(arg);
  if (Bcheck_failed()) return;
  move_literal_up(n, arg);
}

namespace {

// A new value of type t read from text, or null. A string is the text as
// the scanner decoded it: read again as the value's text form, its
// backslashes would be taken for escapes a second time and be lost.
baseAdt* read_value(const AttrType& t, const char* text) {
  AdtPtr v(Acat_t::adt_instance(t));
  if (!v) return nullptr;
  if (auto* s = dynamic_cast<StringAdt*>(v.get());
      s != nullptr && t.baseType() == AdtInfo::_StringAdt) {
    s->setStrVal(text);
    return v.release();
  }
  AsciiReader reader(text != nullptr ? text : "");
  if (v->asciiToMem(reader) != 0) return nullptr;
  return v.release();
}

void set_literal(Bastnode_t& n, baseAdt* v, const AttrType& t) {
  delete n.value;
  n.value = v;
  n.sem->type = t;
}

}  // namespace

void Blitval_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  baseAdt* v = read_value(type, n.int_text);
  if (v == nullptr) {
    Breport(n.line, "Improper literal value '", n.int_text, "'");
    return;
  }
  set_literal(n, v, type);
}

// The type of a decimal token (digits with a point, no sign): DECIMAL of
// as many digits as it has, from its first that is not a leading zero, and
// those after the point as its scale, so 7.0 / 2 is 3.5 and 2.0 prints so.
// A token beyond the type's 36 digits keeps the type without parameters.
AttrType decimal_literal_type(const char* text) {
  int whole = 0, fraction = 0;
  bool point = false, leading = true;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '.') {
      point = true;
    } else if (point) {
      ++fraction;
    } else if (!leading || *c != '0') {
      leading = false;
      ++whole;
    }
  }
  const int precision = std::max(whole + fraction, 1);
  if (precision > 36) return AttrType(AdtInfo::_DecAdt);
  const std::string p = std::to_string(precision), s = std::to_string(fraction);
  const char* const words[] = {p.c_str(), s.c_str()};
  const AttrType t = Acat_t::construct_type(AttrType(AdtInfo::_DecAdt), AdtInfo::params, words, 2);
  return t.isValid() ? t : AttrType(AdtInfo::_DecAdt);
}

void Bdeclit_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  baseAdt* v = read_value(decimal_literal_type(n.int_text), n.int_text);
  if (v == nullptr) {
    Breport(n.line, "Improper decimal value '", n.int_text, "'");
    return;
  }
  set_literal(n, v, v->myType());
}

void Btarv_literal_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  const char* type_name = n.args[0].int_text;
  const AttrType t = Acat_t::str_to_attr_type(type_name);
  if (t.baseType() == AdtInfo::_dummyAdt) {
    Breport(n.line, "Improper literal type name '", type_name, "'");
    return;
  }
  const char* text = n.args[1].int_text;
  baseAdt* v = read_value(t, text);
  if (v == nullptr) {
    Breport(n.line, "Improper literal value '", text, "'");
    return;
  }
  set_literal(n, v, t);
}

namespace {

// The value of an integer token, digits alone as the scanner gives them:
// false when it is none or lies beyond the 64-bit range.
bool read_digits(const char* text, int64_t& v) {
  if (*text == '\0') return false;
  uint64_t u = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    if (u > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    u = u * 10 + digit;
  }
  v = static_cast<int64_t>(u);
  return true;
}

// A new integer value of type t holding v, which fits it; null when no
// value of the type can be made.
template <class Int>
baseAdt* integer_value(AdtInfo::_AttrType t, int64_t v) {
  AdtPtr value(Acat_t::adt_instance(AttrType(t)));
  auto* i = dynamic_cast<Int*>(value.get());
  if (i == nullptr || i->setIntVal(v) != 0) return nullptr;
  return value.release();
}

}  // namespace

void Bintlint_op_t::typechk(Bastnode_t& n) {
  Bfresh_sem(n);
  const char* text = n.int_text != nullptr ? n.int_text : "";
  int64_t v = 0;
  baseAdt* value = nullptr;
  AdtInfo::_AttrType t = AdtInfo::_DecAdt;
  // Tokens carry no sign: v is never negative.
  if (read_digits(text, v)) {
    if (v <= 127) {
      t = AdtInfo::_Int1Adt;
      value = integer_value<Int1Adt>(t, v);
    } else if (v <= 32767) {
      t = AdtInfo::_Int2Adt;
      value = integer_value<Int2Adt>(t, v);
    } else if (v <= 2147483647LL) {
      t = AdtInfo::_Int4Adt;
      value = integer_value<Int4Adt>(t, v);
    } else {
      t = AdtInfo::_Int8Adt;
      value = integer_value<Int8Adt>(t, v);
    }
  } else {
    // The one integer beyond 64 bits a text may hold: the magnitude of the
    // smallest 64-bit integer, which a minus sign then makes that integer.
    const char* digits = text;
    while (digits[0] == '0' && digits[1] != '\0') ++digits;
    if (std::strcmp(digits, "9223372036854775808") == 0) value = read_value(AttrType(t), text);
  }
  if (value == nullptr) {
    Breport(n.line, "Improper integer value '", text, "'");
    return;
  }
  set_literal(n, value, AttrType(t));
}
