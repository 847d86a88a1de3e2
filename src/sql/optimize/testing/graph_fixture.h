// For the optimizer's tests and benchmark: a statement checked on a session
// thread and converted into a query graph, handed to a function while the
// graph is the session's current one; and the graph written as text
// (relations, attributes, predicates with their classes, sets and
// selectivities, equivalence classes) for golden comparisons. The text is
// the tests' own: the server never shows it.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/check/testing/check_fixture.h"
#include "sql/optimize/aconvert.h"
#include "sql/optimize/aexpr.h"
#include "sql/optimize/aquery.h"
#include "sql/optimize/aselect.h"

namespace graph_testing {

// Checks sql, converts it, runs init unless told not to, and calls fn with
// the graph; error receives the check's error text.
inline check_testing::checked with_graph(ClientDesc& desc, const std::string& sql,
                                         const std::function<void(Aquery_t&)>& fn,
                                         bool init = true) {
  return check_testing::check(desc, sql, [&](Bparser_state_t& state) {
    if (state.errstream.error != 0) return;
    Aquery_t q;
    Aquery_scope scope(&q);
    // The root holds the statement as its first argument.
    Aconvert_statement(state.root.args[0], state, q);
    if (init) q.init();
    fn(q);
  });
}

inline std::string tree_text(const Aptree_t& t) {
  std::ostringstream out;
  if (t.write(out) != 0) return "(unwritable)";
  return out.str();
}

template <typename T>
std::string set_text(const Aset_t<T>* s) {
  if (s == nullptr) return " -";
  std::ostringstream out;
  Bprintset(out, *s);
  return out.str();
}

inline const char* kind_name(Apred_t::kind_t k) {
  static const char* const kNames[] = {"ATTR_SELECT", "REL_SELECT", "EQUIJOIN",    "SPATIAL_JOIN",
                                       "OID_SELECT",  "OTHER_PRED", "UNCLASSIFIED"};
  return k >= 0 && k <= Apred_t::UNCLASSIFIED ? kNames[k] : "?";
}

// One line per relation, attribute and predicate:
//   rel 0 T attrs 0 1 selects 1 conn 0
//   attr 0 T.A eq 0 2 index_selects -
//   pred 0 ATTR_SELECT rels 0 attrs 0 eq 0 2 sel 0.1 : = ...
inline std::string dump(Aquery_t& q) {
  std::ostringstream out;
  for (int i = 0; i < q.num_rels; ++i) {
    const Arel_t& r = q.rels[i];
    out << "rel " << r.id << ' ' << r.name << " attrs" << set_text(r.attrs) << " selects"
        << set_text(r.selects) << " conn" << set_text(r.conn_rels) << '\n';
  }
  for (int i = 0; i < q.num_attrs; ++i) {
    const Aattr_t& a = q.attrs[i];
    out << "attr " << a.id << ' ' << (a.rel != nullptr ? a.rel->name : "?") << '.' << a.rec.name
        << " eq" << set_text(a.eq_attrs) << " index_selects" << set_text(a.index_selects) << '\n';
  }
  for (int i = 0; i < q.num_preds; ++i) {
    const Apred_t& p = q.preds[i];
    out << "pred " << p.id << ' ' << kind_name(p.kind) << " rels" << set_text(p.rels) << " attrs"
        << set_text(p.attrs) << " eq" << set_text(p.eq_attrs) << " sel "
        << Aseldesc(p.tree, nullptr).sel << " : " << tree_text(p.tree) << '\n';
  }
  return out.str();
}

// The fixture of the optimizer's tests: the checker's relations, all of
// them readable, and statements made into graphs on a session thread.
class GraphTest : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(cat);
    cat.granted.insert("has SELECT U");
  }
  // fn with the graph of sql, which must pass its check.
  void with(const std::string& sql, const std::function<void(Aquery_t&)>& fn) {
    auto c = with_graph(desc, sql, fn);
    ASSERT_EQ(c.error, "") << sql;
  }
  ClientDesc desc{-1};
};

}  // namespace graph_testing
