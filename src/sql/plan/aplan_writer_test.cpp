// The plan writer over the search's relations: the plan text of each
// statement shape against its golden text (temporary numbers renumbered
// from 0 in order of appearance), the target names, the predicate
// rewrites, and every written predicate read back by both readers.
#include "sql/plan/aplan_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "ascii_reader.h"
#include "base_adt.h"
#include "sql/optimize/testing/change_fixture.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aexpr.h"
#include "sql/optimize/search/aops.h"
#include "sql/optimize/search/testing/search_fixture.h"
#include "string_adt.h"
#include "sql/plan/testing/written_plans.h"

namespace {

// "$$__tmpfile<N>" renumbered 0, 1, ... in order of first appearance.
std::string normalized(const std::string& text) {
  static const std::regex tmp(R"(\$\$__tmpfile(\d+))");
  std::map<std::string, int> seen;
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), tmp);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last);
    auto [pos, fresh] = seen.emplace((*it)[1].str(), static_cast<int>(seen.size()));
    out += "$$__tmpfile" + std::to_string(pos->second);
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

// The predicate line of a one-relation select.
std::string predicate_line(const std::string& plan) {
  const size_t scan = plan.find("\nfilescan ");
  if (scan == std::string::npos) return "";
  size_t line = plan.find('\n', scan + 1);  // the head
  line = plan.find('\n', line + 1);         // the count
  const size_t n = std::stoul(plan.substr(plan.find('\n', scan + 1) + 1));
  for (size_t i = 0; i < n; ++i) line = plan.find('\n', line + 1);
  return plan.substr(line + 1, plan.find('\n', line + 1) - line - 1);
}

struct Written {
  std::string text;
  int rc = -1;
  std::string search_error;
};

class PlanWriter : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(cat);
    check_testing::add_relations(cat);
    // PICS (ID INT4, PHOTO BLOB) and DOCS (ID INT4, BODY TEXT), whose
    // large values lie in a store of their own.
    large_relation("PICS", 60, "PHOTO", AdtInfo::_BlobAdt);
    large_relation("DOCS", 61, "BODY", AdtInfo::_TextAdt);
  }
  void large_relation(const char* rel, int id, const char* large, AdtInfo::_AttrType type) {
    auto& r = cat.relation(rel, 10);
    r.rec.extentId = id;
    r.add("ID", AdtInfo::AttrType(AdtInfo::_Int4Adt)).extentId = id;
    r.add(large, AdtInfo::AttrType(type)).extentId = id;
    r.stores[std::string(large) + ".0"] = std::string(large) + "%" + rel + ".0";
    cat.granted.insert(std::string("has SELECT ") + rel);
  }
  Written write(const std::string& sql) {
    Written w;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t&) {
      search_testing::Statement st({}, nullptr);
      Aphynode_t* plan = st.search.Optimize();
      w.search_error = st.search.error;
      if (plan == nullptr) return;
      Bplan_text_t text;
      w.rc = Bwrite_plan(plan, text);
      w.text = text.text();
    });
    EXPECT_EQ(c.error, "") << sql;
    return w;
  }
  ClientDesc desc{-1};
};

// An update writes into its relation (no header entry, no estimates),
// its columns named as the SET list assigns them; a delete has no
// projection; both read through the index when the search chose one.
TEST_F(PlanWriter, UpdatesAndDeletesWriteTheirGoldenPlans) {
  for (const written_plans::Plan& p : written_plans::kChangePlans) {
    SCOPED_TRACE(p.name);
    std::string text;
    int rc = -1;
    auto b = change_testing::with_change_graph(desc, p.sql, [&](Aquery_t&) {
      search_testing::Statement st({}, nullptr);
      Aphynode_t* plan = st.search.Optimize();
      ASSERT_NE(plan, nullptr);
      Bplan_text_t t;
      rc = Bwrite_plan(plan, t);
      text = normalized(t.text());
    });
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(rc, 0) << internal();
    EXPECT_EQ(text, p.text) << p.sql;
  }
}

// A large column read from a base relation keeps the base relation's
// store: the projection names it, and the output is associated with it
// (which the store nodes record as a reference, never as the result's own
// store) and with it as the column's first store.
TEST_F(PlanWriter, ALargeColumnNamesItsBaseRelationsStore) {
  for (const written_plans::Plan& p : written_plans::kLargePlans) {
    SCOPED_TRACE(p.name);
    Written w = write(p.sql);
    EXPECT_EQ(w.rc, 0) << internal();
    EXPECT_EQ(normalized(w.text), p.text) << p.sql;
  }
}

// A join that applies two equalities of one class (a.x = b.x and a.y =
// b.x) compares two different pairs of columns: rebinding both to the
// lowest attribute of the class would apply a.x = b.x twice and lose
// a.y = b.x.
TEST_F(PlanWriter, TwoEqualitiesOfOneClassCompareDifferentColumns) {
  Written w = write("select a.y from a, b where a.x = b.x and a.y = b.x");
  ASSERT_EQ(w.rc, 0) << internal();
  const size_t join = w.text.find("join ");
  ASSERT_NE(join, std::string::npos) << w.text;
  const std::string node = w.text.substr(join, w.text.find("optional", join) - join);
  for (const char* cmp : {R"(attribute X relation "\0441" attribute X relation "\0442")",
                          R"(attribute Y relation "\0441" attribute X relation "\0442")"})
    EXPECT_NE(node.find(cmp), std::string::npos) << cmp << "\n" << w.text;
}

// A string literal of the statement reaches the plan as the user wrote
// it: its quote, backslash and dollars, decoded once by the scanner, are
// neither decoded again nor taken for plan definitions, and the plan's
// predicate reads back to the same value.
TEST_F(PlanWriter, AStatementsStringLiteralReachesThePlanAsWritten) {
  Written w = write(R"(select a from t where c = 'it''s a\\b $x $$__tmpfile0')");
  ASSERT_EQ(w.rc, 0) << internal();
  const std::string line = predicate_line(w.text);
  // Its dollars go out as "\044": the plan reader, which replaces the
  // header's definitions inside quotes too, never takes them for one.
  EXPECT_EQ(line.find('$'), std::string::npos) << line;
  EXPECT_NE(line.find(R"(\044x \044\044__tmpfile0')"), std::string::npos) << line;
  Aptree_t back;
  std::istringstream in(line);
  ASSERT_EQ(back.read(in, "T", "", "", ""), 0) << line;
  ASSERT_EQ(back.nargs, 2) << line;
  auto* lit = static_cast<Aliteral_t*>(back.args[1].func);
  ASSERT_TRUE(lit->is_literal()) << line;
  EXPECT_STREQ(static_cast<StringAdt*>(lit->adt())->str(), R"(it's a\b $x $$__tmpfile0)") << line;
  back.delete_tree();
}

// A REAL literal is written with every digit its value needs: the plan
// compares what the statement says, not a rounded neighbour.
TEST_F(PlanWriter, RealLiteralsKeepEveryDigit) {
  for (const char* value : {"0.1", "1.0000000000000002", "1e+300", "-2.2250738585072014e-308"}) {
    SCOPED_TRACE(value);
    Written w = write(std::string("select a from t where d = ") + value);
    ASSERT_EQ(w.rc, 0) << internal();
    const std::string line = predicate_line(w.text);
    Aptree_t back;
    std::istringstream in(line);
    ASSERT_EQ(back.read(in, "T", "", "", ""), 0) << line;
    ASSERT_EQ(back.nargs, 2) << line;
    auto* lit = static_cast<Aliteral_t*>(back.args[1].func);
    ASSERT_TRUE(lit->is_literal()) << line;
    EXPECT_EQ(Acat_t::get_numeric_val(*lit->adt()), std::strtod(value, nullptr)) << line;
    back.delete_tree();
  }
}

// Estimates beyond what 32 bits hold are written as the largest they hold,
// never wrapped or negative: a cross product of three EMPs is 10^12 tuples.
TEST_F(PlanWriter, EstimatesAreClampedToThirtyTwoBits) {
  Written w = write("select e1.sal from emp e1, emp e2, emp e3");
  ASSERT_EQ(w.rc, 0) << internal();
  static const std::regex ests(R"(optional estimates ((?:\S+ ?)+)\n)");
  bool clamped = false;
  int lines = 0;
  for (auto it = std::sregex_iterator(w.text.begin(), w.text.end(), ests);
       it != std::sregex_iterator(); ++it) {
    ++lines;
    std::istringstream in((*it)[1].str());
    std::string n;
    while (in >> n) {
      EXPECT_EQ(n.find('-'), std::string::npos) << (*it)[0];
      EXPECT_LE(std::stoull(n), 4294967295ull) << (*it)[0];
      clamped = clamped || n == "4294967295";
    }
  }
  EXPECT_EQ(lines, 2) << w.text;
  EXPECT_TRUE(clamped) << w.text;
}

// The plan of each statement shape: a scan with its predicate, hash joins
// partitioning their inputs or not, aggregation with and without grouping,
// negations rewritten, distinct, a chain of joins, an object-id test and a
// sort, each with its header of temporary relations.
TEST_F(PlanWriter, EachShapeWritesItsGoldenPlan) {
  for (const written_plans::Plan& p : written_plans::kPlans) {
    SCOPED_TRACE(p.name);
    Written w = write(p.sql);
    EXPECT_EQ(w.rc, 0) << internal();
    EXPECT_EQ(normalized(w.text), p.text) << p.sql;
  }
}

// A sort the search adds without keys (an order that needs none) writes
// the key count 0 and goes on with its flags on the same line; it passes
// its input's columns through under their names.
TEST_F(PlanWriter, ASortWithoutKeysWritesItsFlagsOnItsFirstLine) {
  std::string text;
  int rc = -1;
  auto c = graph_testing::with_graph(desc, "select sal from emp", [&](Aquery_t&) {
    search_testing::Statement st({}, nullptr);
    Aphynode_t* plan = st.search.Optimize();
    ASSERT_NE(plan, nullptr);
    Aphynode_t* scan = plan->inputs[0];
    Aphynode_t* node = new Aphynode_t(scan->lognode, new Asort_t(), scan);
    Bplan_text_t t;
    rc = Bwrite_plan(node, t);
    text = normalized(t.text());
    --scan->refcount;
    delete node;
  });
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(rc, 0) << internal();
  EXPECT_NE(text.find("sort $$__tmpfile1 temporary yes $$__tmpfile0 0 eliminate_duplicates no "
                      "in_place_flag no\n1\nSAL$EMP $NULL attribute \"SAL\\044EMP\" "
                      "relation \"\\0441\"\n\noptional partitioning SELF NONE\n"),
            std::string::npos)
      << text;
}

// The names of the target expressions by what they are and where they
// stand.
TEST_F(PlanWriter, TargetNamesFollowTheExpressionAndItsPlace) {
  auto c = graph_testing::with_graph(desc, "select a.x from a", [&](Aquery_t& q) {
    Aattr_t* x = q.attr("A", "X");
    ASSERT_NE(x, nullptr);
    const AdtInfo::AttrType i4(AdtInfo::_Int4Adt);
    auto apply = [&](AdtInfo::FuncKind k, const char* name, bool on_attr) {
      Aptree_t t;
      t.func = new Af_apply_t(0, AdtInfo::_bogus, k, i4, name);
      if (on_attr) {
        Aptree_t arg;
        arg.func = new Aattref_t(x);
        t.add_arg(arg);
      }
      return t;
    };
    Aptree_t attr;
    attr.func = new Aattref_t(x);
    Aptree_t lit;
    lit.func = new Aliteral_t(i4, nullptr);
    struct Case {
      Aptree_t tree;
      int pos;
      const char* name;
    } cases[] = {
        {attr, 0, "X$A"},
        {apply(AdtInfo::funcFunction, "f", true), 1, "f%1^FUNC"},
        {apply(AdtInfo::funcAggregate, "count", false), 2, "count%2^AGGR"},
        {apply(AdtInfo::funcMethod, "m", true), 3, "X.m^FUNC$A%3"},
        {apply(AdtInfo::funcMethod, "m", false), 4, "EXPR.m%4^FUNC"},
        {lit, 5, "ANONYMOUS%5"},
    };
    for (Case& k : cases) {
      EXPECT_EQ(Bgenerate_name(k.tree, k.pos), k.name);
      k.tree.delete_tree();
    }
  });
  ASSERT_EQ(c.error, "");
}

// A range variable's name goes into the plan as the attributes' suffix:
// one too long for a plan token ends the plan with 22, never a cut name.
TEST_F(PlanWriter, ANameTooLongForAPlanTokenEndsThePlan) {
  const std::string alias(76, 'E');
  Written w = write("select " + alias + ".sal from emp " + alias + " where " + alias + ".dno > 5");
  EXPECT_EQ(w.search_error, "");
  EXPECT_EQ(w.rc, tarvINTERNAL_OVERFLOW) << internal();
  EXPECT_EQ(w.text.find(alias.substr(0, 70) + "\""), std::string::npos);
  Written ok = write("select " + alias.substr(0, 75) + ".sal from emp " + alias.substr(0, 75));
  EXPECT_EQ(ok.rc, 0) << internal();
}

// Two plans never share a temporary number: the counter is the process's.
TEST_F(PlanWriter, TemporaryNumbersAreNeverReused) {
  static const std::regex tmp(R"(\$\$__tmpfile(\d+))");
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round)
    for (const char* sql : {"select emp.sal from emp, dept where emp.dno = dept.dno",
                            "select sal from emp order by sal"}) {
      Written w = write(sql);
      ASSERT_EQ(w.rc, 0);
      std::set<std::string> mine;
      for (auto it = std::sregex_iterator(w.text.begin(), w.text.end(), tmp);
           it != std::sregex_iterator(); ++it)
        mine.insert((*it)[1].str());
      EXPECT_FALSE(mine.empty());
      for (const std::string& n : mine) EXPECT_TRUE(seen.insert(n).second) << n;
    }
}

// What the plan nodes cannot read is written as what it means: NOT pushed
// to the comparisons (De Morgan, each comparison its negation, BETWEEN and
// the null tests their opposites), "<>" as "!=", conditions in pairs. Each
// line reads back through the tree reader to the same text.
TEST_F(PlanWriter, NegationsAndInequalitiesAreWrittenAsWhatTheyMean) {
  const struct {
    const char* where;
    const char* pred;
  } cases[] = {
      {"a <> 3", R"(!= 0 0 BOOL 2 attribute A relation "\0441" literal INT '3' )"},
      {"not a = 3", R"(!= 0 0 BOOL 2 attribute A relation "\0441" literal INT '3' )"},
      {"not not a < 3", R"(< 0 0 BOOL 2 attribute A relation "\0441" literal INT '3' )"},
      {"not (a < 3 or b >= 4)",
       R"(and >= 0 0 BOOL 2 attribute A relation "\0441" literal INT '3'  < 0 0 BOOL 2 attribute B relation "\0441" literal INT '4' )"},
      {"not (a > 3 and b <= 4)",
       R"(or <= 0 0 BOOL 2 attribute A relation "\0441" literal INT '3'  > 0 0 BOOL 2 attribute B relation "\0441" literal INT '4' )"},
      // The readers read no not_between: a < 1 or a > 5.
      {"not a between 1 and 5",
       R"(or < 0 0 BOOL 2 attribute A relation "\0441" literal INT '1'  > 0 0 BOOL 2 attribute A relation "\0441" literal INT '5' )"},
      {"a not between 1 and 5",
       R"(or < 0 0 BOOL 2 attribute A relation "\0441" literal INT '1'  > 0 0 BOOL 2 attribute A relation "\0441" literal INT '5' )"},
      {"not c is null", R"(notnull attribute C relation "\0441")"},
      {"a = 1 or b = 2 or a = 3",
       R"(or or = 0 0 BOOL 2 attribute A relation "\0441" literal INT '1'  = 0 0 BOOL 2 attribute B relation "\0441" literal INT '2'  = 0 0 BOOL 2 attribute A relation "\0441" literal INT '3' )"},
  };
  // Registration numbers and function ids are the registry's: compared
  // as zeros.
  static const std::regex ids(R"(([<>=!]=?) \d+ \d+ BOOL)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Written w = write(std::string("select a from t where ") + c.where);
    ASSERT_EQ(w.rc, 0) << internal();
    const std::string line = predicate_line(w.text);
    EXPECT_EQ(std::regex_replace(line, ids, "$1 0 0 BOOL"), c.pred);
    Aptree_t back;
    std::istringstream in(line);
    ASSERT_EQ(back.read(in, "T", "", "", ""), 0) << line;
    EXPECT_EQ(graph_testing::tree_text(back) + "", line);
    back.delete_tree();
  }
}

// A literal's quote, backslash and dollar signs come back as they were
// after the predicate notation's escapes.
TEST_F(PlanWriter, LiteralsWithQuotesBackslashesAndDollarsReadBackAsWritten) {
  // Values in the text form of STRING, whose own escapes hold a backslash
  // as two.
  for (const char* value : {"it's", "a\\\\b", "$x", "$$__tmpfile3", "\\\\'$1'"}) {
    SCOPED_TRACE(value);
    const AdtInfo::AttrType str(AdtInfo::_StringAdt);
    baseAdt* v = Acat_t::adt_instance(str);
    ASSERT_NE(v, nullptr);
    AsciiReader r(value);
    ASSERT_EQ(v->asciiToMem(r), 0);
    Aptree_t t;
    Aptree_t args[2];
    args[0].func = new Arelattr_t("$1", "C", "", "T");
    args[1].func = new Aliteral_t(str, v);
    t.init(new Aclose_relop_t(Afunc_t::EQ), 2, args);
    ASSERT_EQ(Bnormalize_predicate(t), 0);
    const std::string text = graph_testing::tree_text(t);
    Aptree_t back;
    std::istringstream in(text);
    ASSERT_EQ(back.read(in, "T", "", "", ""), 0) << text;
    ASSERT_EQ(back.nargs, 2);
    auto* lit = static_cast<Aliteral_t*>(back.args[1].func);
    ASSERT_NE(lit->adt(), nullptr);
    EXPECT_STREQ(static_cast<StringAdt*>(lit->adt())->str(), static_cast<StringAdt*>(v)->str())
        << text;
    EXPECT_EQ(graph_testing::tree_text(back), text);
    t.delete_tree();
    back.delete_tree();
  }
}

// A function whose result is large writes it where the plan says: at the
// root of a projection item of a temporary output into a store made for
// the plan (its "createTmpStore" entry and the three association lines of
// the node, the item naming the store), below an item's root or in a
// predicate into the operator's own store; each call is told by a last
// argument, a store list literal whose temporary name the plan reader
// replaces inside its quotes.
TEST_F(PlanWriter, ALargeFunctionResultGoesIntoTheStoreThePlanNames) {
  for (const written_plans::Plan& p : written_plans::kLargeResultPlans) {
    SCOPED_TRACE(p.name);
    Written w = write(p.sql);
    EXPECT_EQ(w.rc, 0) << internal();
    EXPECT_EQ(normalized(w.text), p.text) << p.sql;
  }
}

}  // namespace

namespace {

// A sort or distinct straight over a stored relation projects the columns
// itself (the relation projects none): select * lists every column of the
// relation, never an empty projection.
TEST_F(PlanWriter, ASortOrDistinctOverAStoredRelationProjectsEveryColumnOfTheStar) {
  for (const char* sql : {"select * from dept order by budget", "select distinct * from dept"}) {
    SCOPED_TRACE(sql);
    Written w = write(sql);
    ASSERT_EQ(w.rc, 0) << internal();
    const std::string text = normalized(w.text);
    const bool sort = std::string(sql).find("order by") != std::string::npos;
    const std::string head = sort ? "sort $$__tmpfile0 temporary yes DEPT 1 BUDGET"
                                  : "distinctalgo $$__tmpfile0 temporary yes DEPT\n";
    EXPECT_NE(text.find(head), std::string::npos) << text;
    EXPECT_NE(text.find("3\nDNO$DEPT $NULL attribute DNO relation \"\\0441\"\n"
                        "BUDGET$DEPT $NULL attribute BUDGET relation \"\\0441\"\n"
                        "DNO2$DEPT $NULL attribute DNO2 relation \"\\0441\"\n"),
              std::string::npos)
        << text;
  }
}

// The depth of a tree read back from a plan's predicate line.
int depth_of(const Aptree_t& t) {
  int deepest = 0;
  for (int i = 0; i < t.nargs; ++i) deepest = std::max(deepest, depth_of(t.args[i]));
  return deepest + 1;
}

// What the plan readers read for conditions the statement writes otherwise:
// NOT BETWEEN (and a negated BETWEEN) as a < lo OR a > hi (the writer wrote
// not_between, which they refuse); a long OR list as a balanced tree, a few
// levels deep rather than one level per term; a condition that is false
// before any row is read as FALSE = TRUE on the relation's scan (it was
// dropped, and every row came back); one that is true, or an OR term that
// is false, not at all.
TEST_F(PlanWriter, ConditionsAreWrittenAsThePlanReadersReadThem) {
  std::string ors = "select a from t where a = 0";
  for (int i = 1; i < 1000; ++i) ors += " or a = " + std::to_string(i);
  const struct {
    std::string sql;
    std::vector<std::string> has;  // in order
    int max_depth;
  } cases[] = {
      {"select a from t where a not between 1 and 2",
       {"or < ", "attribute A", "literal INT '1'", "> ", "attribute A", "literal INT '2'"},
       3},
      {"select a from t where not (a between 1 and 2)",
       {"or < ", "literal INT '1'", "> ", "literal INT '2'"},
       3},
      {ors, {"or or ", "literal INT '0'", "literal INT '999'"}, 13},
      {"select a from t where 1 = 2", {"= ", "BOOL 2 literal BOOL 'false' literal BOOL 'true'"}, 2},
      {"select a from t where a = 1 and 1 = 1", {"= ", "attribute A", "literal INT '1'"}, 2},
      {"select a from t where a = 1 or 1 = 2", {"= ", "attribute A", "literal INT '1'"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 80));
    Written w = write(c.sql);
    ASSERT_EQ(w.rc, 0) << internal() << w.search_error;
    const std::string line = predicate_line(w.text);
    size_t at = 0;
    for (const std::string& part : c.has) {
      at = line.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << w.text.substr(0, 2000);
    }
    EXPECT_EQ(line.find("not_between"), std::string::npos) << line;
    Aptree_t back;
    std::istringstream in(line);
    ASSERT_EQ(back.read(in, "T", "", "", ""), 0) << line.substr(0, 2000);
    EXPECT_LE(depth_of(back), c.max_depth);
    back.delete_tree();
  }
}

}  // namespace
