// For the checker's tests, benchmark and fuzz target: a catalog of a few
// relations on the facade's fixture backend, and one statement parsed and
// checked on a session thread as the query driver runs it, with its checked
// tree written out with the types and values the check gave it.
//
// A checked tree is written as parse_fixture.h writes trees, each node that
// carries a type followed by "<type name>" and each literal by "=" and its
// value's text, and each attribute reference by its range variable and
// attribute in braces:
//   literal:17<TINYINT>=6, attref:17{T.A}<INT>
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "ascii_writer.h"
#include "base_adt.h"
#include "client_desc.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_state.h"
#include "session_fakes.h"

namespace check_testing {

// The text form of a value.
inline std::string value_text(baseAdt& v) {
  std::ostringstream out;
  {
    AsciiWriter w(out);
    if (v.memToAscii(w) != 0) return "(unwritable)";
  }
  return out.str();
}

inline void write_checked(std::ostream& out, const Bastnode_t& n) {
  out << (n.op != nullptr ? n.op->name : "(null)") << ':' << static_cast<int>(n.type);
  if (n.int_text != nullptr) out << '[' << n.int_text << ']';
  if (n.op == Bastnode_t::attref && n.sem != nullptr)
    out << '{' << n.sem->var_name << '.' << n.sem->attr.name << '}';
  if (n.sem != nullptr && n.sem->type.isValid())
    out << '<' << n.sem->type.AttrTypeToAdtName() << '>';
  if (n.value != nullptr) out << '=' << value_text(*n.value);
  if (n.nargs > 0) {
    out << '(';
    for (int k = 0; k < n.nargs; ++k) {
      if (k > 0) out << ", ";
      write_checked(out, n.args[k]);
    }
    out << ')';
  }
}

inline std::string checked_text(const Bastnode_t& n) {
  std::ostringstream out;
  write_checked(out, n);
  return out.str();
}

// Relations T (A INT4, B INT4, C STRING, D REAL), U (A INT4, E STRING),
// R (R1, R2, R3 INT4), S (S1 INT4, S2 STRING), P (PT POINT, N INT4), the
// view W (A INT4), and SELECT granted on each but U.
inline void add_relations(acat_testing::FixtureCatalog& cat) {
  using T = AdtInfo::AttrType;
  int id = 1;
  auto rel = [&](const char* name) -> acat_testing::FixtureCatalog::Relation& {
    auto& r = cat.relation(name, 100);
    r.rec.extentId = id++;
    return r;
  };
  auto add = [](acat_testing::FixtureCatalog::Relation& r, const char* name, AdtInfo::_AttrType t) {
    AttrRec& a = r.add(name, T(t));
    a.extentId = r.rec.extentId;
  };
  auto& t = rel("T");
  add(t, "A", AdtInfo::_Int4Adt);
  add(t, "B", AdtInfo::_Int4Adt);
  add(t, "C", AdtInfo::_StringAdt);
  add(t, "D", AdtInfo::_RealAdt);
  auto& u = rel("U");
  add(u, "A", AdtInfo::_Int4Adt);
  add(u, "E", AdtInfo::_StringAdt);
  auto& r = rel("R");
  for (const char* n : {"R1", "R2", "R3"}) add(r, n, AdtInfo::_Int4Adt);
  auto& s = rel("S");
  add(s, "S1", AdtInfo::_Int4Adt);
  add(s, "S2", AdtInfo::_StringAdt);
  auto& p = rel("P");
  add(p, "PT", AdtInfo::_PointAdt);
  add(p, "N", AdtInfo::_Int4Adt);
  auto& w = rel("W");
  add(w, "A", AdtInfo::_Int4Adt);
  w.rec.isView = 1;
  for (const char* n : {"T", "R", "S", "P", "W"})
    cat.granted.insert(std::string("has SELECT ") + n);
}

// Relation F (FLAG BOOL, N INT4) of 100 tuples, SELECT granted: a boolean
// column for conditions that are a column alone. Kept apart from the
// relations above, whose catalogs other tests print.
inline acat_testing::FixtureCatalog::Relation& add_flag_relation(
    acat_testing::FixtureCatalog& cat) {
  auto& f = cat.relation("F", 100);
  f.rec.extentId = 50;
  for (auto [name, t] : {std::pair{"FLAG", AdtInfo::_BoolAdt}, std::pair{"N", AdtInfo::_Int4Adt}})
    f.add(name, AdtInfo::AttrType(t)).extentId = f.rec.extentId;
  cat.granted.insert("has SELECT F");
  return f;
}

struct checked {
  int parse_rc = -1;
  int rc = -1;            // of Btypecheck_statement
  std::string error;      // the error stream's text
  std::string tree;       // the checked root
  int user_code = 0;      // the thread's user error after the check
  std::string explained;  // and its explanation
};

// Parses and checks sql on a session thread of desc; look, when given,
// sees the parser state after the check, on that thread.
inline checked check(ClientDesc& desc, const std::string& sql,
                     const std::function<void(Bparser_state_t&)>& look = {}) {
  checked c;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    Bparser_state_t state;
    c.parse_rc = state.ParseStatement(sql.c_str());
    if (c.parse_rc != 0) {
      c.error = state.errstream.text();
      return;
    }
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Reset();
    c.rc = Btypecheck_statement(state);
    c.error = state.errstream.text();
    c.tree = checked_text(state.root);
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) {
      c.user_code = em->GetUserErrorCode();
      c.explained = em->GetExplanation();
    }
    if (look) {
      // The accessors read the statement's state, as its conversion does.
      void* before = desc.qprocGlobVars->parser_state;
      desc.qprocGlobVars->parser_state = &state;
      look(state);
      desc.qprocGlobVars->parser_state = before;
    }
  });
  return c;
}

}  // namespace check_testing
