// The data-definition, device, user, privilege and plan statements run
// through the query driver over the fixture catalog: the one-node plans
// each hands to the simple-plan runner, the grants and accounts it asks
// of the catalog in order, and what a failing plan leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/check/testing/check_fixture.h"
#include "client_desc.h"
#include "data_source.h"
#include "error_manager.h"
#include "sql/driver/query.h"
#include "sql/driver/testing/statement_run.h"
#include "text_types.h"

namespace {

using Strings = std::vector<std::string>;

using statement_testing::outcome;

// Runs SQL text through the real query driver against a fixture catalog that records what it is
// asked. Each test calls run() and then compares the recorded calls, one-node plans or full plans
// with exact expected text. Rights come from the catalog's granted list, or from the session
// taking the _SYSTEM id. A test can make one recorded call fail by naming its text in fail_on, and
// that setting stays until the test changes it.
class Ddl : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    // The text types give the large CLOB.
    useTextTypes();
    AcatTest::SetUp();
    check_testing::add_relations(cat);
    // The index cases need a relation with a known key column: E has the single Int4 column A,
    // which they name as e (a).
    auto& e = cat.relation("E", 0);
    e.rec.extentId = 60;
    e.add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    // An entry is the right, then the object's name where there is one, in the upper case that
    // unquoted names are folded to. A test that touches another object has to insert its own
    // entry, as the temporary relation's drop does.
    cat.granted = {"create_table", "create_db",      "drop_db D1",     "drop_table T",
                   "drop_table W", "create_index E", "create_index T", "drop_index I",
                   "create_user",  "alter_user U",   "drop_user",      "has UPDATE T"};
  }
  // Clears the three records first, so that expectations see only the latest statement. The
  // passwords and their case flags are not cleared and add up over a test's statements.
  outcome run(const std::string& sql) {
    cat.calls.clear();
    cat.simple_plans.clear();
    cat.plans.clear();
    return statement_testing::run(desc, sql);
  }
  ClientDesc desc{-1};
};

TEST_F(Ddl, EachStatementRunsItsOneNodePlan) {
  ASSERT_TRUE(desc.SetAuthId("_SYSTEM"));
  // Unquoted names are expected in upper case, so d1 becomes D1, while the quoted policy
  // "Identity" comes out as identity. The virtual device's plan gives the count before the names:
  // (d1, d2, d3) yields 3, then D1, D2 and D3. The two index cases expect the same key line and
  // differ in clustered yes or no.
  const struct {
    const char* sql;
    Strings plans;
  } cases[] = {
      {"CREATE DB d1", {"createDb D1\n"}},
      {"DROP DB d1", {"dropDb D1\n"}},
      {"CLOSE DB d1", {"closeDb D1\n"}},
      {"DROP TABLE t", {"dropRelation T\n"}},
      {"DROP VIEW w", {"dropRelation W\n"}},
      {"DROP INDEX i", {"dropIndex I\n"}},
      {"RUNSTATS t", {"runStats T\n"}},
      {"PARTITION TABLE t ON a", {"partitionRelation T A\npartition_policy no\n"}},
      {"PARTITION TABLE t ON a WITH \"Identity\"",
       {"partitionRelation T A\npartition_policy yes identity\n"}},
      {"CREATE CLUSTERED INDEX i ON e (a)",
       {"createIndex E A clustered yes I 1\n1 1 32 1 1 32 0 0 0 0 0\n"}},
      {"CREATE INDEX i ON e (a DESC)",
       {"createIndex E A clustered no I 1\n1 1 32 1 1 32 0 0 0 0 0\n"}},
      {"SET LOAD DIRECTORY 'loads/x'", {"setLoadDir loads/x\n"}},
      {"PUT TABLE t ON DEVICE d1", {"putExtentOnDevice T D1\n"}},
      {"CREATE PHYSICAL DEVICE 3 AS d3 FROM '/dev/x' ON NODE 1 SIZE 2147483647 TYPE u",
       {"createPhysicalDevice 3 D3 /dev/x 1 2147483647 U\n"}},
      {"CREATE VIRTUAL DEVICE v USING DEVICES (d1, d2, d3) STRATEGY rr",
       {"createVirtualDevice V 3\nD1\nD2\nD3\nRR\n"}},
  };
  for (const auto& c : cases) {
    const outcome o = run(c.sql);
    EXPECT_EQ(o.rc, 0) << c.sql << ": " << o.explanation << o.internal;
    // The whole vector is compared, so a second, unexpected plan fails the case as much as a wrong
    // one.
    EXPECT_EQ(cat.simple_plans, c.plans) << c.sql;
    // The statement's implicit transaction is committed after it.
    EXPECT_EQ(cat.calls.back(), "commit") << c.sql;
  }
  // OPEN DB runs apart from the table because it needs the catalog's open flag cleared, which
  // would hold for every case after it.
  cat.open = false;
  EXPECT_EQ(run("OPEN DB d1").rc, 0);
  EXPECT_EQ(cat.simple_plans, Strings{"openDb D1\n"});
}

// The drop of a temporary relation (a query's result the client has read)
// need not outlive a crash, which removes temporary stores: its commit
// forces no log. Every other drop's commit does.
TEST_F(Ddl, OnlyTheDropOfATemporaryRelationCommitsUnforced) {
  cat.relation("__QTMPF_9_1", 70).add("A", AdtInfo::AttrType(AdtInfo::_Int4Adt));
  // SetUp grants drop_table for T and W only. DROP VIEW w uses the same kind of right as a table's
  // drop.
  cat.granted.insert("drop_table __QTMPF_9_1");
  const struct {
    const char* sql;
    const char* commit;
  } cases[] = {
      {"DROP TABLE \"__QTMPF_9_1\"", "commit unforced"},
      {"DROP TABLE t", "commit"},
      {"DROP VIEW w", "commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const outcome o = run(c.sql);
    EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
    // back() on an empty vector is undefined, so a statement that reached no catalog call must
    // stop the test here.
    ASSERT_FALSE(cat.calls.empty());
    EXPECT_EQ(cat.calls.back(), c.commit);
  }
}

TEST_F(Ddl, CreateTableWritesItsColumnsDeviceAndStores) {
  outcome o = run("CREATE TABLE t2 (a INT NOT NULL, b DECIMAL, doc CLOB)");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  // One plan creates the relation, and the one CLOB column takes two stores, each with a create
  // and an associate plan: 1 + 2 * 2 = 5.
  ASSERT_EQ(cat.simple_plans.size(), 5u);
  std::ostringstream expected;
  expected << "createrelation T2 temporary no\n3\n";
  const AdtInfo::AttrType i4(AdtInfo::_Int4Adt);
  // DECIMAL without a precision is expected to be the type built with precision 15 and scale 0.
  const char* const p15[] = {"15", "0"};
  const AdtInfo::AttrType dec = Acat_t::construct_type(AdtInfo::_DecAdt, AdtInfo::params, p15, 2);
  const AdtInfo::AttrType clob(AdtInfo::_ClobAdt);
  // Sizes and packed types are taken from the AttrType itself, so the expected text follows the
  // type's own encoding instead of repeating it.
  expected << "A " << i4.getSize() << ' ';
  i4.Pack(expected);
  expected << " isNotNull yes\nB " << dec.getSize() << ' ';
  dec.Pack(expected);
  expected << " isNotNull no\nDOC " << clob.getSize() << ' ';
  clob.Pack(expected);
  expected << " isNotNull no\ndevice no \n";
  EXPECT_EQ(cat.simple_plans[0], expected.str());
  EXPECT_EQ(cat.simple_plans[1], "createPermStore T2 DOC%T2.0 NULL\n");

  o =
      run("CREATE TABLE t2 (doc CLOB, n INT) ON DEVICE d1 WITH ATTRIBUTE doc ON DEVICE d2, "
          "ATTRIBUTE n ON DEVICE d3");
  ASSERT_EQ(o.rc, 0) << o.explanation << o.internal;
  ASSERT_EQ(cat.simple_plans.size(), 5u);
  // The reference points into simple_plans, which the next run() clears, so it must not be used
  // after one.
  const std::string& rel = cat.simple_plans[0];
  // The expected tail is 15 characters long: 13 for "device yes D1" and one for each newline.
  // Change the length together with the text.
  EXPECT_EQ(rel.substr(rel.size() - 15), "\ndevice yes D1\n") << rel;
  // The device given for doc reaches only its second store: DOC%T2.1 goes to D2 while DOC%T2.0
  // keeps NULL. D3, given for the INT column, appears in none of these plans.
  EXPECT_EQ(
      Strings(cat.simple_plans.begin() + 1, cat.simple_plans.end()),
      (Strings{"createPermStore T2 DOC%T2.0 NULL\n", "associateStoreWithAttr DOC%T2.0 DOC.0 T2\n",
               "createPermStore T2 DOC%T2.1 D2\n", "associateStoreWithAttr DOC%T2.1 DOC.1 T2\n"}));
}

TEST_F(Ddl, AFailingPlanComesBackAndLeavesTheTransactionToItsCreator) {
  cat.fail_on = "run_simple_plan createDb";
  cat.fail_code = tarvEXT_NOT_FOUND;
  const outcome o = run("CREATE DB d1");
  EXPECT_EQ(o.rc, tarvEXT_NOT_FOUND);
  EXPECT_NE(o.internal.find("called"), std::string::npos) << o.internal;
  // Neither a commit nor an abort follows the failed plan: Query::Do returns as soon as execute
  // fails, before it reaches end_trans.
  EXPECT_EQ(cat.calls, (Strings{"begin", "create_db", "run_simple_plan createDb"}));
}

TEST_F(Ddl, GrantsGoOnePerGranteeAndPrivilegeInOrder) {
  outcome o = run("GRANT SELECT, UPDATE ON t TO u, v");
  EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
  // Grantees are the outer loop and privileges the inner one, so two of each give four grants,
  // both of U's before V's.
  EXPECT_EQ(cat.calls, (Strings{"begin", "grant U T SELECT", "grant U T UPDATE", "grant V T SELECT",
                                "grant V T UPDATE", "commit"}));
  o = run("GRANT DELETE, REFERENCES ON t TO PUBLIC WITH GRANT OPTION");
  // DELETE reaches the catalog as _DELETE, and the grant option is repeated on each grant.
  EXPECT_EQ(cat.calls, (Strings{"begin", "grant PUBLIC T _DELETE with grant option",
                                "grant PUBLIC T REFERENCES with grant option", "commit"}));
  // The second grant fails: the first stays for the transaction's end.
  cat.fail_on = "grant U T UPDATE";
  o = run("GRANT SELECT, UPDATE, INSERT ON t TO u");
  EXPECT_EQ(o.rc, tarvFAILURE);
  // INSERT, third in the list, is never tried once UPDATE has failed.
  EXPECT_EQ(cat.calls, (Strings{"begin", "grant U T SELECT", "grant U T UPDATE"}));
}

TEST_F(Ddl, ARevokeOfDeleteDeletesTheUnderscoredName) {
  const outcome o = run("REVOKE DELETE, SELECT ON t FROM u");
  EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
  // Unlike a grant, a revoke reaches the catalog as a full plan, and one plan covers both
  // privileges.
  ASSERT_EQ(cat.plans.size(), 1u);
  EXPECT_NE(cat.plans[0].find("_DELETE"), std::string::npos) << cat.plans[0];
  EXPECT_NE(cat.plans[0].find("SELECT"), std::string::npos) << cat.plans[0];
}

TEST_F(Ddl, UsersReachTheAccountStoreWithTheirPasswordsAsWritten) {
  EXPECT_EQ(run("CREATE USER u IDENTIFIED BY secret").rc, 0);
  EXPECT_EQ(run("ALTER USER u IDENTIFIED BY \"NeW\"").rc, 0);
  EXPECT_EQ(run("DROP USER u").rc, 0);
  // Both statements' passwords are here because run() keeps them. The unquoted secret stays in
  // lower case, although an unquoted name would be folded.
  EXPECT_EQ(cat.passwords, (Strings{"secret", "NeW"}));
  // Between double quotes the case counts at the logins; a plain word's not.
  EXPECT_EQ(cat.cases_kept, (std::vector<bool>{false, true}));
  // The first drop_user is the question about the right, the second, with U, the drop itself.
  EXPECT_EQ(cat.calls, (Strings{"begin", "drop_user", "drop_user U", "commit"}));
  // The check refuses public as a user name even when it is quoted and in lower case; GRANT uses
  // PUBLIC as a grantee.
  EXPECT_EQ(run("CREATE USER \"public\" IDENTIFIED BY p").rc, tarvQ_TYPECHK_ERROR);
}

TEST_F(Ddl, PlansRunForTheAdministratorWithTheirResult) {
  cat.statement_result = "__QTMPF_1_2";
  outcome o = run("EXECUTE PLAN 'EMPTY_HEADER\nEND_OF_PLAN\n'");
  // Before the session takes the _SYSTEM id the check refuses the statement, so no plan reaches
  // the catalog.
  EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_TRUE(cat.plans.empty());
  ASSERT_TRUE(desc.SetAuthId("_SYSTEM"));
  o = run("EXECUTE PLAN 'EMPTY_HEADER heapfile T END_OF_PLAN'");
  EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
  EXPECT_EQ(cat.plans, Strings{"EMPTY_HEADER heapfile T END_OF_PLAN"});
  EXPECT_EQ(o.result, "__QTMPF_1_2");

  // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
  // pointer to a literal.
  char root[] = "/tmp/tarv_planrunXXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string file = std::string(root) + "/p.plan";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the plan is read.
  std::ofstream(file) << "EMPTY_HEADER\nheapfile T\nEND_OF_PLAN\n";
  // The relative name p.plan is looked up under this root.
  ASSERT_EQ(DataFiles::setRoot(root), 0);
  o = run("EXECUTE PLAN FROM 'p.plan'");
  EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
  EXPECT_EQ(cat.plans, Strings{"EMPTY_HEADER\nheapfile T\nEND_OF_PLAN\n"});
  // Gone between the check and the run: the same message.
  ::unlink(file.c_str());
  o = run("EXECUTE PLAN FROM 'p.plan'");
  EXPECT_EQ(o.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_NE(o.explanation.find("Could not open plan file p.plan"), std::string::npos);
  // The root is process-wide state, so it is reset before the directory goes and later tests do
  // not inherit it.
  DataFiles::setRoot(nullptr);
  ::rmdir(root);
}

}  // namespace
