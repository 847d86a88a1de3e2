// SQL text from parse trees: each operator's unparse, in a fixed, fully
// parenthesised form that the parser reads back into the same tree. Views
// store this text and nested statements run it, so every name, literal and
// DISTINCT must survive the trip; a password is never written.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>

#include "ascii_writer.h"
#include "base_adt.h"
#include "bool_adt.h"
#include "integer_adt.h"
#include "sql/parse/bop.h"
#include "sql/parse/bscanner.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "sql/parse/sql_grammar.hh"
#include "real_adt.h"
#include "string_adt.h"

namespace {

bool is_upper_word(const char* s) {
  if (s[0] < 'A' || s[0] > 'Z') return false;
  for (const char* c = s + 1; *c != '\0'; ++c)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
  return true;
}

}  // namespace

void Bop_t::unparse_name(const char* name, std::ostream& out) {
  if (name == nullptr) return;
  if (is_upper_word(name) && Bscanner::findKeywd(name) == t_identifier) {
    out << name;
    return;
  }
  out << '"';
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '"') out << '"';
    if (*c == '\\') out << '\\';
    out << *c;
  }
  out << '"';
}

void Bop_t::unparse_string(const char* text, std::ostream& out) {
  out << '\'';
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '\'') out << '\'';
    if (*c == '\\') out << '\\';
    out << *c;
  }
  out << '\'';
}

namespace {

// A function's name: the keywords that name functions in the grammar are
// written bare (so that COUNT stays the built-in COUNT), any other name as
// a name.
void unparse_function_name(const Bastnode_t& name, bool builtin, std::ostream& out) {
  const char* text = name.int_text != nullptr ? name.int_text : "";
  const int token = is_upper_word(text) ? Bscanner::findKeywd(text) : t_identifier;
  const bool function_keyword = token == t_date || token == t_time || token == t_timestamp ||
                                token == t_like || token == t_position;
  if (builtin || function_keyword)
    out << text;
  else
    Bop_t::unparse_name(text, out);
}

void unparse_node(Bastnode_t& n, std::ostream& out) { n.op->unparse(n, out); }

// "(" text ")".
void parenthesised(Bastnode_t& n, std::ostream& out) {
  out << '(';
  unparse_node(n, out);
  out << ')';
}

// The elements of a list with ", " between them.
void comma_list(Bastnode_t& list, std::ostream& out) {
  for (int i = 0; i < list.nargs; ++i) {
    if (i > 0) out << ", ";
    unparse_node(list.args[i], out);
  }
}

// The names of a column list (each element's first argument) with ", ".
void name_list(const Bastnode_t& list, std::ostream& out) {
  for (int i = 0; i < list.nargs; ++i) {
    if (i > 0) out << ", ";
    const Bastnode_t& e = list.args[i];
    Bop_t::unparse_name(e.nargs > 0 ? e.args[0].int_text : e.int_text, out);
  }
}

// The integer type a bare literal of magnitude m reads back as.
AdtInfo::_AttrType smallest_integer_type(uint64_t m) {
  if (m <= 127) return AdtInfo::_Int1Adt;
  if (m <= 32767) return AdtInfo::_Int2Adt;
  if (m <= 2147483647ULL) return AdtInfo::_Int4Adt;
  return AdtInfo::_Int8Adt;
}

bool integer_of(baseAdt& v, AdtInfo::_AttrType t, int64_t& out) {
  switch (t) {
    case AdtInfo::_Int1Adt:
      if (auto* i = dynamic_cast<Int1Adt*>(&v)) return out = i->getIntVal(), true;
      return false;
    case AdtInfo::_Int2Adt:
      if (auto* i = dynamic_cast<Int2Adt*>(&v)) return out = i->getIntVal(), true;
      return false;
    case AdtInfo::_Int4Adt:
      if (auto* i = dynamic_cast<Int4Adt*>(&v)) return out = i->getIntVal(), true;
      return false;
    case AdtInfo::_Int8Adt:
      if (auto* i = dynamic_cast<Int8Adt*>(&v)) return out = i->getIntVal(), true;
      return false;
    default:
      return false;
  }
}

// The value written bare, when a bare text reads back as this very value
// and type: integers of the smallest type for their magnitude, REALs with
// an exponent (the shortest text that reads back the same double), the
// truth values and strings. False when the value needs the typed form.
bool unparse_bare(baseAdt& v, const AdtInfo::AttrType& type, std::ostream& out) {
  if (v.isNull()) return false;
  const AdtInfo::_AttrType t = type.baseType();
  int64_t i = 0;
  if (integer_of(v, t, i)) {
    if (i == INT64_MIN) return false;
    const uint64_t magnitude = static_cast<uint64_t>(i < 0 ? -i : i);
    if (smallest_integer_type(magnitude) != t) return false;
    out << i;
    return true;
  }
  if (t == AdtInfo::_RealAdt) {
    auto* r = dynamic_cast<RealAdt*>(&v);
    if (r == nullptr || !std::isfinite(r->getRealVal())) return false;
    char text[64];
    const auto res = std::to_chars(text, text + sizeof text - 1, r->getRealVal());
    *res.ptr = '\0';
    out << text;
    if (std::strpbrk(text, "eE") == nullptr) out << "e0";
    return true;
  }
  if (t == AdtInfo::_BoolAdt) {
    auto* b = dynamic_cast<BoolAdt*>(&v);
    if (b == nullptr) return false;
    out << (b->isTrue() ? "TRUE" : "FALSE");
    return true;
  }
  if (t == AdtInfo::_StringAdt) {
    auto* s = dynamic_cast<StringAdt*>(&v);
    if (s == nullptr) return false;
    Bop_t::unparse_string(s->getStringVal(), out);
    return true;
  }
  return false;
}

}  // namespace

void Bnot_implemented_op_t::unparse(Bastnode_t&, std::ostream&) {}
void Boid_ref_op_t::unparse(Bastnode_t&, std::ostream&) {}

// The user name alone: the password (the second argument) is never written.
void Bcreate_user_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs > 0) unparse_name(n.args[0].int_text, out);
  out << ' ';
}
void Balter_user_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs > 0) unparse_name(n.args[0].int_text, out);
  out << ' ';
}

void Bselect_star_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "select ";
  if (is_distinct(n)) out << "distinct ";
  out << "*\n";
}

void Bselect_list_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "select ";
  if (is_distinct(n)) out << "distinct ";
  comma_list(n.args[0], out);
  out << '\n';
}

void Bfrom_list_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "from ";
  comma_list(n, out);
  out << '\n';
}

void Brel_var_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_name(n.args[0].int_text, out);
  out << ' ';
  unparse_name(n.args[1].int_text, out);
}

void Brel_name_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_name(n.args[0].int_text, out);
  out << ' ';
  unparse_name(n.args[0].int_text, out);
}

void Btable_expression_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.type == Bastnode_t::k_from_element && n.nargs == 3) {
    out << " (";
    unparse_node(n.args[0], out);
    out << ") AS ";
    unparse_name(n.args[1].int_text, out);
    if (n.args[2].nargs > 0) {
      out << " (";
      name_list(n.args[2], out);
      out << ')';
    }
  } else if (n.type == Bastnode_t::k_expr && n.nargs == 1) {
    parenthesised(n.args[0], out);
  }
}

void Bwhere_clause_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "where ";
  unparse_node(n.args[0], out);
  out << '\n';
}

void Brelop_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  parenthesised(n.args[0], out);
  out << ' ' << AdtInfo::relOpToString(code) << ' ';
  parenthesised(n.args[1], out);
}

void Bis_null_predicate_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  parenthesised(n.args[0], out);
  out << " IS NULL";
}

void Bis_not_null_predicate_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  parenthesised(n.args[0], out);
  out << " IS NOT NULL";
}

// NOT BETWEEN as the grammar writes it, so that it reads back as NOT
// BETWEEN rather than as a NOT of a BETWEEN.
void Bbetween_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  parenthesised(n.args[0], out);
  out << (this == Bastnode_t::not_between ? " not between" : " between");
  parenthesised(n.args[1], out);
  out << " and ";
  parenthesised(n.args[2], out);
}

// The bounds of BETWEEN: the expression alone.
void Bconst_expr_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs > 0) unparse_node(n.args[0], out);
}

void Bnot_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "not ";
  parenthesised(n.args[0], out);
}

void Band_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  for (int i = 0; i < n.nargs; ++i) {
    if (i > 0) out << " and ";
    parenthesised(n.args[i], out);
  }
}

void Bor_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  for (int i = 0; i < n.nargs; ++i) {
    if (i > 0) out << " or ";
    parenthesised(n.args[i], out);
  }
}

void Barith_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs == 1) {
    out << symbol;
    parenthesised(n.args[0], out);
    return;
  }
  parenthesised(n.args[0], out);
  out << ' ' << symbol << ' ';
  parenthesised(n.args[1], out);
}

void Bliteral_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  // A literal not checked yet is checked first: its value is written.
  if (n.nargs > 0 && !Bcheck_failed()) typechk(n);
  if (Bcheck_failed() || n.value == nullptr || n.sem == nullptr) return;
  const AdtInfo::AttrType& type = n.sem->type;
  if (unparse_bare(*n.value, type, out)) return;
  std::ostringstream text;
  {
    AsciiWriter w(text);
    if (n.value->memToAscii(w) != 0) {
      Breport(n.line, "Improper literal value");
      return;
    }
  }
  std::ostringstream packed;
  type.Pack(packed);
  out << "tarv_literal (";
  unparse_name(packed.str().c_str(), out);
  out << ", ";
  unparse_string(text.str().c_str(), out);
  out << ')';
}

void Battr_or_rel_name_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_name(n.args[0].int_text, out);
}

void Breference_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_node(n.args[0], out);
  out << '.';
  unparse_name(n.args[1].int_text, out);
}

void Battref_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs == 2) {
    unparse_node(n.args[0], out);
    out << '.';
    unparse_node(n.args[1], out);
  } else if (n.nargs == 0 && n.sem != nullptr) {
    unparse_name(n.sem->var_name, out);
    out << '.';
    unparse_name(n.sem->attr.name, out);
  } else {
    Breport(n.line, "Could not unparse ATTREF");
  }
}

void Bidentifier_op_t::unparse(Bastnode_t& n, std::ostream& out) { unparse_name(n.int_text, out); }

void Binvoke_method_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_node(n.args[0], out);
  out << '.';
  unparse_function_name(n.args[1], false, out);
  out << " (";
  comma_list(n.args[2], out);
  out << ')';
}

void Bfunc_call_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  unparse_function_name(n.args[0], isBuiltin(), out);
  out << " (";
  comma_list(n.args[1], out);
  out << ')';
}

// DISTINCT inside the parentheses, as the grammar reads it back.
void Bdistinct_aggregate_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  Bastnode_t& call = n.args[0];
  const auto* op = dynamic_cast<const Bfunc_call_op_t*>(call.op);
  unparse_function_name(call.args[0], op != nullptr && op->isBuiltin(), out);
  out << " (distinct ";
  comma_list(call.args[1], out);
  out << ')';
}

void Bgroupby_list_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs == 0) return;
  out << "group by ";
  comma_list(n, out);
  out << '\n';
}

void Borderby_list_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  if (n.nargs == 0) return;
  out << "order by ";
  for (int i = 0; i < n.nargs; ++i) {
    if (i > 0) out << ", ";
    const Bastnode_t& e = n.args[i];
    unparse_name(e.args[0].int_text, out);
    out << ' ';
    if (e.op == Bastnode_t::dsc) out << " desc";
  }
  out << '\n';
}

void Brel_var_list_op_t::unparse(Bastnode_t& n, std::ostream& out) {
  out << "for update";
  if (n.nargs > 0) {
    out << " of ";
    for (int i = 0; i < n.nargs; ++i) {
      if (i > 0) out << ", ";
      unparse_name(n.args[i].int_text, out);
    }
  }
  out << '\n';
}
