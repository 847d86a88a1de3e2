// LOAD TABLE and INSERT ... VALUES through the query driver over the
// fixture catalog: the plans a load writes (the load, the in-place sort of
// a clustered relation, the index build) with the figures the catalog
// reports after the load, which plan a failure leaves unrun, and the
// refusals of names a plan cannot carry; an insert's checks, its values
// bound by position and converted into the attributes' types, and the one
// INSERTVALUES node it runs; UPDATE and DELETE checked and run through the
// plan writer, INSERT ... SELECT into its target, and CREATE TABLE ... AS,
// whose relation goes with a query that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/plan/testing/change_plans.h"
#include "sql/check/testing/check_fixture.h"
#include "client_desc.h"
#include "error_manager.h"
#include "sql/driver/query.h"
#include "sql/optimize/search/testing/search_fixture.h"
#include "sql/driver/testing/statement_run.h"
#include "text_types.h"
#include "sql/plan/testing/written_plans.h"

namespace {

using Strings = std::vector<std::string>;

using statement_testing::normalized;
using statement_testing::outcome;

class Change : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    useTextTypes();
    AcatTest::SetUp();
    auto& l = cat.relation("L", 10000);
    l.rec.extentId = 70;
    l.rec.avgObjLen = 100;
    l.add("ID", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    l.add("X", AdtInfo::AttrType(AdtInfo::_RealAdt), 8);
    l.add("DAY", AdtInfo::AttrType(AdtInfo::_DateAdt));
    cat.granted = {"has INSERT L", "has INSERT E"};
    auto& e = cat.relation("E", 0);
    e.rec.extentId = 71;
    e.add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  }
  outcome run(const std::string& sql) {
    cat.calls.clear();
    cat.simple_plans.clear();
    cat.plans.clear();
    return statement_testing::run(desc, sql);
  }
  void index(const char* attr, bool clustered, IndexRec::IdxType kind = IndexRec::BtreeIndex) {
    for (AttrRec& a : cat.relations["L"].attrs)
      if (std::string(a.name) == attr) {
        a.idx.type = kind;
        a.idx.clustered = clustered;
      }
  }
  static std::string loadPlan(const std::string& rel, const Strings& files) {
    std::string p = "EMPTY_HEADER\n\nloadfile " + rel + " " + std::to_string(files.size()) + "\n";
    for (const std::string& f : files) p += f + "\n";
    return p + "\noutputalgo " + rel + " temporary no\n\nEND_OF_PLAN\n";
  }
  ClientDesc desc{-1};
};

TEST_F(Change, ALoadOfARelationWithoutIndexesRunsTheLoadPlanAlone) {
  const outcome o = run("LOAD TABLE l FROM f1, 'dir/f 2.txt'");
  // A quoted name with a blank cannot stand in a plan: the check says so.
  EXPECT_NE(o.rc, 0);
  EXPECT_NE(o.explanation.find("The file name 'dir/f 2.txt'"), std::string::npos) << o.explanation;
  EXPECT_TRUE(cat.plans.empty());

  const outcome ok = run("LOAD TABLE l FROM f1, 'dir/f2.txt'");
  ASSERT_EQ(ok.rc, 0) << ok.explanation << ok.internal;
  EXPECT_EQ(cat.plans, Strings{change_plans::kLoad});
  EXPECT_TRUE(cat.simple_plans.empty());
  EXPECT_EQ(cat.calls.back(), "commit");
}

TEST_F(Change, AClusteredIndexAddsTheSortThenTheBuildWithTheLoadedFigures) {
  // 10 000 tuples of 100 bytes on one data disk: P = ceil(10000 * 100 /
  // 8192) = 123 and P2 = ceil(10000 * 32 / 8192) = 40.
  index("X", true);
  const outcome o = run("LOAD TABLE l FROM f1, 'dir/f2.txt'");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  EXPECT_EQ(cat.plans, (Strings{change_plans::kLoad, change_plans::kClusteringSort}));
  EXPECT_EQ(cat.simple_plans, Strings{change_plans::kIndexBuild});
  // The plans run in order: load, sort, then the build.
  const Strings order = {"run_plan", "run_plan", "index_count L", "run_simple_plan buildIndex"};
  Strings seen;
  for (const std::string& c : cat.calls)
    if (c.rfind("run_", 0) == 0 || c.rfind("index_count", 0) == 0) seen.push_back(c);
  EXPECT_EQ(seen, order);
}

TEST_F(Change, TheFiguresComeFromTheCatalogPerDataDisk) {
  index("ID", false);
  const struct {
    const char* what;
    int objects;
    int avg;
    unsigned disks;
    std::string estimates;
  } cases[] = {
      {"nothing loaded", 0, 0, 1, "1 1 32 1 1 32 0 0 0 0 0\n"},
      {"three disks share the tuples", 30000, 100, 3, "10000 40 32 10000 40 32 0 0 0 0 0\n"},
      {"one tuple", 1, 4000, 1, "1 1 32 1 1 32 0 0 0 0 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cat.relations["L"].rec.objCnt = c.objects;
    cat.relations["L"].rec.avgObjLen = c.avg;
    cat.disks = c.disks;
    const outcome o = run("LOAD TABLE l FROM f1");
    ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
    // A B-tree that is not clustered: the load and the build, no sort.
    EXPECT_EQ(cat.plans, Strings{loadPlan("L", {"F1"})});
    EXPECT_EQ(cat.simple_plans, Strings{"buildIndex L\n" + c.estimates});
  }
  // With a clustered index and nothing loaded, the sort counts 1 page too.
  index("ID", true);
  cat.relations["L"].rec.objCnt = 0;
  cat.relations["L"].rec.avgObjLen = 0;
  cat.disks = 1;
  ASSERT_EQ(run("LOAD TABLE l FROM f1").rc, 0);
  ASSERT_EQ(cat.plans.size(), 2u);
  EXPECT_NE(cat.plans[1].find("optional estimates 1 1 0 1 1 0 0 0 0 0 0\n"), std::string::npos)
      << cat.plans[1];
}

TEST_F(Change, AFailingStepLeavesTheStepsAfterItUnrun) {
  index("X", true);
  const struct {
    const char* fail_on;
    size_t plans;         // whole plans handed to the runner
    size_t simple_plans;  // index builds
  } cases[] = {
      {"run_plan", 1, 0},
      {"index_count", 2, 0},
      {"run_simple_plan", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_on);
    cat.fail_on = c.fail_on;
    cat.fail_code = tarvFILE_NOT_FOUND;
    const outcome o = run("LOAD TABLE l FROM f1");
    EXPECT_EQ(o.rc, tarvFILE_NOT_FOUND);
    EXPECT_EQ(cat.plans.size(), c.plans);
    EXPECT_EQ(cat.simple_plans.size(), c.simple_plans);
    // The driver commits nothing after a failure: the creator aborts.
    EXPECT_NE(cat.calls.back(), "commit");
    EXPECT_NE(o.internal.find("called"), std::string::npos) << o.internal;
  }
}

TEST_F(Change, TheLoadPlansRefuseNamesAPlanCannotCarry) {
  const char* blank[] = {"f1", "f 2"};
  const char* quoted[] = {"'f1"};
  const char* good[] = {"f1"};
  const std::string longName(80, 'n');
  const struct {
    const char* what;
    const char* rel;
    int count;
    const char* const* files;
  } cases[] = {
      {"a file name with a blank", "L", 2, blank},
      {"a file name with a leading quote", "L", 1, quoted},
      {"a relation name of 80 characters", longName.c_str(), 1, good},
      {"an empty relation name", "", 1, good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cat.calls.clear();
    cat.plans.clear();
    int rc = -1;
    session_testing::run_session(desc, [&](tarvthread_t&) {
      rc = Acat_t::load_rel(c.rel, c.count, c.files);
      BaseErrorManager* em = BaseErrorManager::MyErrorManager();
      if (em != nullptr) em->Reset();
    });
    EXPECT_EQ(rc, tarvCORRUPT_ASCII_PLAN);
    EXPECT_TRUE(cat.plans.empty());
    EXPECT_TRUE(cat.calls.empty());
  }
}

TEST_F(Change, InsertChecksCountTheValuesAgainstTheAttributes) {
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO l VALUES (1, 2.5)", "Error: line 1. not enough values in value list"},
      {"INSERT INTO l VALUES (1, 2.5, '2024-01-31', 4)",
       "Error: line 1. too many values in value list"},
      {"INSERT INTO l (id) VALUES (1)", "Error: line 1. col list not allowed (yet)"},
      {"INSERT INTO nosuch VALUES (1)", "Error: line 1. relation 'NOSUCH' not found"},
      {"INSERT INTO e VALUES ('x')", nullptr},
      {"INSERT INTO l VALUES (1, 2.5, '2024-01-31')", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const outcome o = run(c.sql);
    if (c.message == nullptr) {
      if (std::string(c.sql).find("'x'") != std::string::npos) {
        // A text is no integer: the conversion refuses it.
        EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
        EXPECT_TRUE(cat.simple_plans.empty());
      } else {
        EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
      }
      continue;
    }
    EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
    EXPECT_EQ(o.explanation, std::string(c.message) + "\n");
    EXPECT_TRUE(cat.simple_plans.empty());
  }
  cat.granted.clear();
  const outcome o = run("INSERT INTO e VALUES (1)");
  EXPECT_EQ(o.explanation, "Error: line 1. No permission to INSERT into relation 'E'\n");
  EXPECT_TRUE(cat.simple_plans.empty());
}

TEST_F(Change, InsertValuesBindByPositionConvertedIntoTheAttributesTypes) {
  const outcome o = run("INSERT INTO l VALUES (7, 2, '2024-01-31')");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  ASSERT_EQ(cat.simple_plans.size(), 1u);
  // The integer 2 becomes a REAL and the text a DATE, folded at check
  // time; each value goes to the attribute at its position.
  EXPECT_EQ(cat.simple_plans[0], change_plans::kInsertValues);
  EXPECT_EQ(cat.calls.back(), "commit");
}

TEST_F(Change, ANullValueBecomesANullOfItsAttributesType) {
  const outcome o = run("INSERT INTO l VALUES (NULL, 1.5, NULL)");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  ASSERT_EQ(cat.simple_plans.size(), 1u);
  EXPECT_EQ(cat.simple_plans[0],
            "insertvalues L\n3\n"
            "ID $NULL literal INT '__NULL__'\n"
            "X $NULL literal REAL '1.5'\n"
            "DAY $NULL literal DATE '__NULL__'\n\n");
  // A text that is no date is refused by its conversion, nothing run.
  const outcome bad = run("INSERT INTO l VALUES (1, 1.5, 'not a date')");
  EXPECT_EQ(bad.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_TRUE(cat.simple_plans.empty());
}

// NULL stands only in a value list, where the insert's check makes it a
// null of its attribute's type, and as SET v = NULL, a null of the column's:
// no statement the grammar reads reaches NULL's own check. That check still
// refuses a NULL left anywhere else, at the NULL's line.
TEST_F(Change, ANullOutsideAValueListIsAnIllegalUseOfNull) {
  std::string error;
  const check_testing::checked c =
      check_testing::check(desc, "INSERT INTO l VALUES (NULL, 1.5, NULL)", [&](Bparser_state_t& s) {
        Bastnode_t stray;
        stray.op = Bastnode_t::null_expr;
        stray.line = 3;
        stray.op->typechk(stray);
        error = s.errstream.text();
      });
  EXPECT_EQ(c.rc, 0) << c.error;
  EXPECT_EQ(error, "Error: line 3. Illegal use of NULL expression");
}

TEST_F(Change, AFailingInsertPlanComesBackWithItsCode) {
  cat.fail_on = "run_simple_plan insertvalues";
  cat.fail_code = tarvFILE_NOT_FOUND;
  const outcome o = run("INSERT INTO e VALUES (1)");
  EXPECT_EQ(o.rc, tarvFILE_NOT_FOUND);
  EXPECT_EQ(cat.simple_plans.size(), 1u);
  EXPECT_NE(cat.calls.back(), "commit");
}

// The search's and the checker's relations; a relation a createrelation
// plan makes is entered with its attributes, as the catalog would.
class MakingCatalog : public acat_testing::FixtureCatalog {
 public:
  int run_simple_plan(const char* text) override {
    const int rc = FixtureCatalog::run_simple_plan(text);
    std::istringstream in(text);
    std::string word, name, line;
    std::getline(in, line);
    std::istringstream head(line);
    head >> word >> name;
    if (rc != 0 || word != "createrelation") return rc;
    int count = 0;
    in >> count >> std::ws;
    auto& r = relation(name.c_str(), 0);
    r.rec.extentId = 90;
    // A column's line: its name, its length, its type and "isNotNull" with
    // its flag.
    for (int i = 0; i < count && std::getline(in, line); ++i) {
      std::istringstream col(line.substr(0, line.rfind(" isNotNull")));
      std::string attr;
      int length = 0;
      col >> attr >> length >> std::ws;
      AdtInfo::AttrType t;
      t.Unpack(col);
      r.add(attr.c_str(), t, length).extentId = 90;
    }
    return rc;
  }
};

class Planned : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    search_testing::add_relations(made);
    check_testing::add_relations(made);
    made.granted.insert("create_table");
    // Integers alone: W4 of four columns, W2 of two, beside R's three.
    int id = 80;
    for (auto [name, n] : {std::pair{"W4", 4}, std::pair{"W2", 2}}) {
      auto& w = made.relation(name, 100);
      w.rec.extentId = id;
      static const char* const kColumns[] = {"V0", "V1", "V2", "V3"};
      for (int i = 0; i < n; ++i)
        w.add(kColumns[i], AdtInfo::AttrType(AdtInfo::_Int4Adt)).extentId = id;
      made.granted.insert(std::string("has SELECT ") + name);
      ++id;
    }
  }
  outcome run(const std::string& sql) {
    made.calls.clear();
    made.simple_plans.clear();
    made.plans.clear();
    return statement_testing::run(desc, sql);
  }
  // Installed after the base's catalog, so the facade answers through it.
  MakingCatalog made;
  ClientDesc desc{-1};
};

TEST_F(Planned, UpdatesAndDeletesRunTheirWrittenPlans) {
  for (const char* g : {"has UPDATE T", "has _DELETE T", "has UPDATE EMP", "has _DELETE EMP"})
    made.granted.insert(g);
  for (const written_plans::Plan& p : written_plans::kChangePlans) {
    SCOPED_TRACE(p.name);
    const outcome o = run(p.sql);
    ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
    ASSERT_EQ(made.plans.size(), 1u);
    EXPECT_EQ(normalized(made.plans[0]), p.text);
    EXPECT_EQ(made.calls.back(), "commit");
  }
}

TEST_F(Planned, UpdateAndDeleteChecksRefuseWhatTheyCannotRun) {
  made.granted.insert("has UPDATE T");
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"UPDATE t SET nosuch = 1", "attribute 'NOSUCH' not found in relation 'T'"},
      {"UPDATE nosuch SET a = 1", "relation 'NOSUCH' not found"},
      {"UPDATE t SET a = 1 WHERE zz = 2", "NOSUCH"},
      {"DELETE FROM t", "No permission to DELETE from relation 'T'"},
      {"DELETE FROM nosuch WHERE a = 1", "relation 'NOSUCH' not found"},
      {"UPDATE r SET r1 = 1", "No permission to UPDATE the relation 'R'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const outcome o = run(c.sql);
    EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
    if (std::string(c.message) != "NOSUCH")
      EXPECT_NE(o.explanation.find(c.message), std::string::npos) << o.explanation;
    else
      EXPECT_NE(o.explanation.find("'ZZ'"), std::string::npos) << o.explanation;
    EXPECT_TRUE(made.plans.empty());
  }
  // The WHERE clause of a DELETE resolves against its relation alone, and
  // an UPDATE's value is made into its column's type.
  made.granted.insert("has _DELETE T");
  EXPECT_EQ(run("DELETE FROM t WHERE b = 1").rc, 0);
  const outcome u = run("UPDATE t SET d = 2");
  ASSERT_EQ(u.rc, 0) << u.explanation << u.internal;
  ASSERT_EQ(made.plans.size(), 1u);
  EXPECT_NE(made.plans[0].find("D $NULL literal REAL '2'"), std::string::npos) << made.plans[0];
  // SET v = NULL assigns a null of the column's type: the update sets the
  // column's null bit.
  const outcome n = run("UPDATE t SET d = NULL, b = NULL WHERE a = 1");
  ASSERT_EQ(n.rc, 0) << n.explanation << n.internal;
  ASSERT_EQ(made.plans.size(), 1u);
  EXPECT_NE(made.plans[0].find("seq_update T 2\nD $NULL literal REAL '__NULL__'\n"
                               "B $NULL literal INT '__NULL__'\n"),
            std::string::npos)
      << made.plans[0];
}

TEST_F(Planned, InsertSelectChecksMatchTheColumnsOfItsTarget) {
  made.granted.insert("has INSERT T");
  made.granted.insert("has INSERT R");
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO t SELECT * FROM t", "'T' appears in source as well as destination"},
      {"INSERT INTO r SELECT * FROM w4", "not enough attrs in target relation"},
      {"INSERT INTO r SELECT * FROM w2", "too many attrs in target relation"},
      // A column of another type turns the star into its list, whose
      // columns are then converted: a text is no integer.
      {"INSERT INTO r SELECT * FROM t", "too many exprs in expr list"},
      {"INSERT INTO r SELECT a FROM t ORDER BY a",
       "Cannot have an orderby clause for an \"insert into\" query"},
      {"INSERT INTO r SELECT a, b FROM t", "not enough exprs in expr list"},
      {"INSERT INTO r SELECT a, b, a, b FROM t", "too many exprs in expr list"},
      {"INSERT INTO r SELECT c, a, b FROM t", "No conversion available from 'STRING' to 'INT'"},
      {"INSERT INTO nosuch SELECT a FROM t", "relation 'NOSUCH' not found"},
      {"INSERT INTO s SELECT a, c FROM t", "No permission to INSERT into relation 'S'"},
      {"INSERT INTO r (r1) SELECT a FROM t", "not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const outcome o = run(c.sql);
    EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
    EXPECT_NE(o.explanation.find(c.message), std::string::npos) << o.explanation;
    EXPECT_TRUE(made.plans.empty());
  }
}

TEST_F(Planned, AnInsertSelectWritesIntoItsTargetAndNamesNoResult) {
  made.granted.insert("has INSERT R");
  made.statement_result = "__QTMPF_3_1";
  const outcome o = run("INSERT INTO r SELECT a, b, a FROM t WHERE b > 1");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  EXPECT_EQ(o.result, "");
  ASSERT_EQ(made.plans.size(), 1u);
  const std::string& plan = made.plans[0];
  // The root writes the target's attributes, in its order, into R itself.
  EXPECT_NE(plan.find("\nfilescan R temporary no T\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("\noutputalgo R temporary no\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("R1 $NULL attribute A relation"), std::string::npos) << plan;
  EXPECT_NE(plan.find("R3 $NULL attribute A relation"), std::string::npos) << plan;
  EXPECT_EQ(made.calls.back(), "commit");
}

TEST_F(Planned, CreateTableAsChecksItsColumnsAndName) {
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"CREATE TABLE n AS SELECT a FROM t", "CREATE TABLE AS must have a column list"},
      {"CREATE TABLE n (x) AS SELECT a, b FROM t", "Too few columns in column list"},
      {"CREATE TABLE n (x, y, z) AS SELECT a, b FROM t", "Too many columns in column list"},
      {"CREATE TABLE t (x) AS SELECT a FROM r", "relation 'T' already exists"},
      {"CREATE TABLE n (x) AS SELECT nosuch FROM t", "NOSUCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const outcome o = run(c.sql);
    EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
    EXPECT_NE(o.explanation.find(c.message), std::string::npos) << o.explanation;
    EXPECT_TRUE(made.simple_plans.empty());
  }
  made.granted.erase("create_table");
  const outcome o = run("CREATE TABLE n (x) AS SELECT a FROM t");
  EXPECT_NE(o.explanation.find("No permission to create table N"), std::string::npos)
      << o.explanation;
}

TEST_F(Planned, CreateTableAsMakesTheRelationOfTheQuerysTypesThenFillsIt) {
  made.statement_result = "__QTMPF_3_2";
  const outcome o = run("CREATE TABLE n (x, y) AS SELECT a, d FROM t");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  EXPECT_EQ(o.result, "");
  ASSERT_EQ(made.simple_plans.size(), 1u);
  std::ostringstream expected;
  expected << "createrelation N temporary no\n2\nX 4 ";
  AdtInfo::AttrType(AdtInfo::_Int4Adt).Pack(expected);
  expected << " isNotNull no\nY 8 ";
  AdtInfo::AttrType(AdtInfo::_RealAdt).Pack(expected);
  expected << " isNotNull no\ndevice no \n";
  EXPECT_EQ(made.simple_plans[0], expected.str());
  ASSERT_EQ(made.plans.size(), 1u);
  EXPECT_NE(made.plans[0].find("\nfilescan N temporary no T\n"), std::string::npos)
      << made.plans[0];
  EXPECT_NE(made.plans[0].find("X $NULL attribute A relation"), std::string::npos);
  EXPECT_NE(made.plans[0].find("Y $NULL attribute D relation"), std::string::npos);
}

TEST_F(Planned, ACreateTableAsWhoseQueryFailsLeavesNoTable) {
  made.fail_on = "run_statement_plan";
  made.fail_code = tarvFILE_NOT_FOUND;
  const outcome o = run("CREATE TABLE n (x) AS SELECT a FROM t");
  EXPECT_EQ(o.rc, tarvFILE_NOT_FOUND);
  const std::vector<std::string> plans = made.simple_plans;
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].rfind("createrelation N ", 0), 0u);
  EXPECT_EQ(plans[1], "dropRelation N\n");
  EXPECT_NE(made.calls.back(), "commit");
}

}  // namespace
