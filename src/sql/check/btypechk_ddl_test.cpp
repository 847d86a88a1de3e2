// The checks of the data-definition, database, device, load, user,
// privilege, transaction and plan statements, on statements over the
// fixture catalog on a session thread: their messages and lines, which
// right each asks and when, the column types a CREATE TABLE attaches, and
// the refusals of names a plan cannot carry, of administrators' statements
// by other users and of files and folders outside the data root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/check/testing/check_fixture.h"
#include "data_source.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"

namespace {

using Strings = std::vector<std::string>;
const std::string kError = "Error: line 1. ";

// Ties the fixture catalog to a session descriptor. GoogleTest builds a new fixture object for
// each test, so a user id set on desc in one test does not reach the next, but within a test it
// stays in force for every later statement.
class DdlCheck : public acat_testing::AcatTest {
 protected:
  // This override hides the base SetUp, so the base has to be called by name, and before the
  // relations are added to cat.
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(cat);
  }
  // Checks one statement and leaves in cat.calls only the rights that this statement asked. The
  // settings granted, fail_on and open are not touched, so they carry over from one run to the
  // next until the test changes them. look receives the parser state, for tests that inspect the
  // checked tree.
  check_testing::checked run(const std::string& sql,
                             const std::function<void(Bparser_state_t&)>& look = {}) {
    cat.calls.clear();
    return check_testing::check(desc, sql, look);
  }
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper: the
  // calling test would go on as an ordinary user.
  void as_administrator() { ASSERT_TRUE(desc.SetAuthId("_SYSTEM")); }
  ClientDesc desc{-1};
};

struct Case {
  const char* sql;
  std::set<std::string> granted;
  const char* error;  // "" when the check passes
  Strings calls;      // the rights asked, in order
};

// desc is protected in the fixture, so a free function cannot reach it through t; the test body,
// which is a member of a derived class, hands it over. The grants of the last row stay in cat
// afterwards, and a run that follows starts with them.
void run_cases(DdlCheck& t, acat_testing::FixtureCatalog& cat, ClientDesc& desc,
               const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The rows share the assertions below, so a failure's line number alone would not tell which
    // statement failed.
    SCOPED_TRACE(c.sql);
    // Assigned, not merged: a row holds exactly the rights it lists, whatever the row before it
    // had.
    cat.granted = c.granted;
    cat.calls.clear();
    const auto r = check_testing::check(desc, c.sql);
    // A statement that does not parse never reaches the check, so the remaining comparisons would
    // mean nothing. The return skips the remaining rows, but the calling test continues.
    ASSERT_EQ(r.parse_rc, 0) << r.error;
    EXPECT_EQ(r.error, c.error[0] != '\0' ? kError + c.error : "");
    EXPECT_EQ(r.rc, c.error[0] != '\0' ? tarvQ_TYPECHK_ERROR : 0);
    // Whole lists are compared, so an extra, missing or reordered request for a right fails the
    // row.
    EXPECT_EQ(cat.calls, c.calls);
  }
  (void)t;
}

// Plain names reach the messages in upper case, hence NOSUCH for nosuch. DROP VIEW t holds its
// right and still expects no calls, so being a view is decided before the right is asked. Likewise
// PARTITION looks up its attribute first. Both spellings of the statistics statement ask UPDATE,
// and DROP VIEW asks the same right as DROP TABLE.
TEST_F(DdlCheck, RelationStatementsLookUpBeforeTheyAskARight) {
  run_cases(
      *this, cat, desc,
      {
          {"LOAD TABLE nosuch FROM f", {}, "relation 'NOSUCH' not found", {}},
          {"PARTITION TABLE nosuch ON a", {}, "relation 'NOSUCH' not found", {}},
          {"RUNSTATS nosuch", {}, "relation 'NOSUCH' not found", {}},
          {"DROP TABLE nosuch", {}, "relation 'NOSUCH' not found", {}},
          {"CREATE INDEX i ON nosuch (a)", {}, "relation 'NOSUCH' not found", {}},
          {"GRANT SELECT ON nosuch TO u", {}, "relation 'NOSUCH' not found", {}},
          {"LOAD TABLE t FROM f", {"has INSERT T"}, "", {"has INSERT T"}},
          {"LOAD TABLE t FROM f",
           {},
           "No permission to INSERT into relation 'T'",
           {"has INSERT T"}},
          {"PARTITION TABLE t ON nosuch", {}, "attribute 'NOSUCH' not found in relation 'T'", {}},
          {"PARTITION TABLE t ON a WITH pol", {"has UPDATE T"}, "", {"has UPDATE T"}},
          {"PARTITION TABLE t ON a",
           {},
           "No permission to PARTITION relation 'T'",
           {"has UPDATE T"}},
          {"UPDATE STATISTICS t",
           {},
           "No permission to runstats on relation 'T'",
           {"has UPDATE T"}},
          {"RUNSTATS t", {"has UPDATE T"}, "", {"has UPDATE T"}},
          {"DROP TABLE t", {"drop_table T"}, "", {"drop_table T"}},
          {"DROP TABLE t", {}, "No permission to drop table T", {"drop_table T"}},
          // A view is dropped as a table; a table is not a view.
          {"DROP TABLE w", {"drop_table W"}, "", {"drop_table W"}},
          {"DROP VIEW w", {"drop_table W"}, "", {"drop_table W"}},
          {"DROP VIEW t", {"drop_table T"}, "'T' is not a view", {}},
          {"DROP VIEW nosuch", {}, "view 'NOSUCH' not found", {}},
          {"DROP VIEW w", {}, "No permission to drop view W", {"drop_table W"}},
      });
}

// A right that cannot be determined is told apart from one that is denied: the first gives
// "Security check failure", the second "No permission". fail_on names the kind of request that
// fails, so "has" covers the INSERT and UPDATE requests of the three statements below it and stays
// set until it is replaced.
TEST_F(DdlCheck, AFailingRightIsASecurityCheckFailure) {
  cat.fail_on = "has";
  EXPECT_EQ(run("RUNSTATS t").error,
            kError + "Security check failure for runstats on relation 'T'");
  EXPECT_EQ(run("LOAD TABLE t FROM f").error,
            kError + "Security check failure on INSERT into relation 'T'");
  EXPECT_EQ(run("PARTITION TABLE t ON a").error,
            kError + "Security check failure on PARTITIONING relation 'T'");
  cat.fail_on = "create_index";
  EXPECT_EQ(run("CREATE INDEX i ON t (a)").error,
            kError + "Security check failure on creating index on T(A)");
  cat.fail_on = "drop_table";
  EXPECT_EQ(run("DROP TABLE t").error, kError + "Security check failure on dropping table T");
  cat.fail_on = "create_table";
  EXPECT_EQ(run("CREATE TABLE n (a INT)").error,
            kError + "Security check failure on creating table N");
  cat.fail_on = "drop_db";
  EXPECT_EQ(run("DROP DB d").error, kError + "Security check failure on dropping database D");
  cat.fail_on = "create_user";
  EXPECT_EQ(run("CREATE USER u IDENTIFIED BY p").error,
            kError + "Security check failure on creating user U");
}

// Both a and b exist in t, as the passing rows show, so (a, b) is refused for its count alone, and
// before any right is asked.
TEST_F(DdlCheck, CreateIndexTakesOneIndexableAttribute) {
  run_cases(
      *this, cat, desc,
      {
          {"CREATE INDEX i ON t (a)", {"create_index T"}, "", {"create_index T"}},
          // CLUSTERED is checked alike, and DESC passes.
          {"CREATE CLUSTERED INDEX i ON t (b DESC)", {"create_index T"}, "", {"create_index T"}},
          {"CREATE INDEX i ON t (a, b)", {}, "index must be on (only) one attribute", {}},
          {"CREATE INDEX i ON t (nosuch)", {}, "attribute 'NOSUCH' not found", {}},
          {"CREATE INDEX i ON t (a)",
           {},
           "No permission to create index on T(A)",
           {"create_index T"}},
          {"DROP INDEX i", {"drop_index I"}, "", {"drop_index I"}},
          {"DROP INDEX i", {}, "No permission to drop index I", {"drop_index I"}},
      });
  // The last row left no grants, so a check that asked the right first would report a missing
  // permission here. The expected text shows that the open catalog is tested earlier.
  cat.open = false;
  EXPECT_EQ(run("CREATE INDEX i ON t (a)").error, kError + "No catalog is open");
  EXPECT_EQ(run("DROP INDEX i").error, kError + "No catalog is open");
}

TEST_F(DdlCheck, CreateTableFindsRepeatedNamesAndAttachesTypes) {
  // Granted even in rows that must fail, so that a missing right cannot be what refuses them.
  const std::set<std::string> may = {"create_table"};
  run_cases(
      *this, cat, desc,
      {
          {"CREATE TABLE n (a INT, b INT, a REAL)",
           may,
           "attribute name A is repeated in table N",
           {}},
          {"CREATE TABLE n (a INT, A INT)", may, "attribute name A is repeated in table N", {}},
          // Delimited names compare as written.
          {"CREATE TABLE n (\"a\" INT, \"A\" INT)", may, "", {"create_table"}},
          {"CREATE TABLE t (x INT)", may, "relation 'T' already exists", {}},
          {"CREATE TABLE n (a NOSUCHTYPE)",
           may,
           "Error in the type specification that starts with 'NOSUCHTYPE'",
           {}},
          {"CREATE TABLE n (a INT)", {}, "No permission to create table N", {"create_table"}},
          {"CREATE TABLE n (a INT) ON DEVICE d1 WITH ATTRIBUTE a ON DEVICE d2",
           may,
           "",
           {"create_table"}},
      });
  // The repeated name is reported at the first of the two columns.
  EXPECT_EQ(run("CREATE TABLE n (\n a INT,\n b INT, a REAL)").error,
            "Error: line 2. attribute name A is repeated in table N");
  cat.granted = may;
  std::vector<std::string> types;
  // The types are copied out as packed text while the callback has the parser state at hand; the
  // result in c is then only needed for its error.
  const auto c =
      run("CREATE TABLE n (a DECIMAL, b DECIMAL(10,2), c INT NOT NULL)", [&](Bparser_state_t& s) {
        // Follows the tree from the root's first child to its second argument, the column list. A
        // column's own second argument is the type node whose semantic record holds the attached
        // type.
        const Bastnode_t& cols = s.root.args[0].args[1];
        for (int i = 0; i < cols.nargs; ++i) {
          const Bsem_rec_t* sem = cols.args[i].args[1].sem;
          std::ostringstream t;
          // A column without a semantic record adds an empty string, so the comparison below
          // reports it instead of the test dereferencing null.
          if (sem != nullptr) sem->type.Pack(t);
          types.push_back(t.str());
        }
      });
  EXPECT_EQ(c.error, "");
  ASSERT_EQ(types.size(), 3u);
  // A bare DECIMAL has 15 digits, none after the point.
  std::ostringstream d15, d10, i4;
  // The parameters are passed as text. The temporary vector lives until the end of the full
  // expression, so the pointer from data() is still valid while Pack runs.
  Acat_t::construct_type(AdtInfo::_DecAdt, AdtInfo::params,
                         std::vector<const char*>{"15", "0"}.data(), 2)
      .Pack(d15);
  Acat_t::construct_type(AdtInfo::_DecAdt, AdtInfo::params,
                         std::vector<const char*>{"10", "2"}.data(), 2)
      .Pack(d10);
  // The third column is INT NOT NULL, yet a plain Int4 type is expected: NOT NULL leaves no mark
  // on the packed type.
  AdtInfo::AttrType(AdtInfo::_Int4Adt).Pack(i4);
  EXPECT_EQ(types, (Strings{d15.str(), d10.str(), i4.str()}));
  // Guards the comparison above: if Pack left out precision and scale, (15,0) and (10,2) would
  // look the same and a wrong type would go unnoticed.
  EXPECT_NE(d15.str(), d10.str());
}

TEST_F(DdlCheck, NamesAPlanCannotCarryAreRefusedAtCheck) {
  // These rights are held so that the name is the only reason left for a refusal.
  cat.granted = {"create_table", "create_db", "drop_table T", "create_index T"};
  // The two sides of the limit: 79 characters pass and 80 are refused, for a table as for a
  // column, database or index.
  const std::string n79(79, 'n');
  const std::string n80(80, 'n');
  EXPECT_EQ(run("CREATE TABLE " + n79 + " (a INT)").error, "");
  const auto c = run("CREATE TABLE " + n80 + " (a INT)");
  EXPECT_EQ(c.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_NE(c.error.find("is longer than 79 characters"), std::string::npos) << c.error;
  // The long name is refused before create_table is asked, although it is granted.
  EXPECT_TRUE(cat.calls.empty());
  EXPECT_NE(run("CREATE TABLE n (" + n80 + " INT)").error.find("longer than 79"),
            std::string::npos);
  EXPECT_NE(run("CREATE DB " + n80).error.find("longer than 79"), std::string::npos);
  EXPECT_NE(run("CREATE INDEX " + n80 + " ON t (a)").error.find("longer than 79"),
            std::string::npos);
  // A blank in a delimited name would end it in the plan.
  EXPECT_NE(run("CREATE TABLE \"a b\" (x INT)").error.find("holds white space"), std::string::npos);
  // "%" splits the keys of a relation's attribute stores.
  EXPECT_EQ(run("CREATE TABLE \"a%b\" (x INT)").error,
            kError + "The relation name 'a%b' may not hold '%'");
}

TEST_F(DdlCheck, ViewsNeedAColumnListOfTheRightLengthAndTheRightToCreate) {
  // Insert and erase change this one right and leave the other entries of the set alone, unlike an
  // assignment. The last two runs use the same statement, so only the right can explain their
  // different outcomes.
  cat.granted.insert("create_table");
  EXPECT_EQ(run("CREATE VIEW v AS SELECT a FROM t").error,
            kError + "CREATE VIEW without a column list not currently supported");
  EXPECT_EQ(run("CREATE VIEW v (x, y) AS SELECT a FROM t").error,
            kError + "Number of columns in view does not match number of columns in definition");
  EXPECT_EQ(run("CREATE VIEW v (x) AS SELECT a FROM t").error, "");
  cat.granted.erase("create_table");
  EXPECT_EQ(run("CREATE VIEW v (x) AS SELECT a FROM t").error,
            kError + "No permission to create view V");
}

// The transaction statements are refused without a right being asked. Whether OPEN DB and CLOSE DB
// pass depends on whether a database is open, so their outcomes swap in the second table.
TEST_F(DdlCheck, DatabasesAndTransactions) {
  run_cases(
      *this, cat, desc,
      {
          {"OPEN DB d", {}, "A database is already open", {}},
          {"CLOSE DB d", {}, "", {}},
          {"CREATE DB d", {}, "No permission to create database", {"create_db"}},
          {"DROP DB d", {}, "No permission to drop database D", {"drop_db D"}},
          {"BEGIN TRANSACTION",
           {},
           "Yo! buddy, who gave you permission to use this statement?!",
           {}},
          {"END TRANSACTION", {}, "Yo! buddy, who gave you permission to use this statement?!", {}},
          {"ABORT TRANSACTION",
           {},
           "Yo! buddy, who gave you permission to use this statement?!",
           {}},
      });
  cat.open = false;
  run_cases(*this, cat, desc,
            {
                // No database needed to make or drop one, nor to open one.
                {"CREATE DB d", {"create_db"}, "", {"create_db"}},
                {"DROP DB d", {"drop_db D"}, "", {"drop_db D"}},
                {"OPEN DB d", {}, "", {}},
                {"CLOSE DB d", {}, "No catalog is open", {}},
            });
}

// The rows for PUBLIC expect create_user among the calls, so the right is asked before the name is
// refused. Delimited names keep their case, and "Public" is refused as well as "PUBLIC". Of a list
// of privileges, a column list on one is enough to refuse the statement.
TEST_F(DdlCheck, UsersAndPrivileges) {
  run_cases(
      *this, cat, desc,
      {
          {"CREATE USER u IDENTIFIED BY p", {"create_user"}, "", {"create_user"}},
          {"CREATE USER \"PUBLIC\" IDENTIFIED BY p",
           {"create_user"},
           "Invalid user name: PUBLIC",
           {"create_user"}},
          {"CREATE USER \"Public\" IDENTIFIED BY p",
           {"create_user"},
           "Invalid user name: Public",
           {"create_user"}},
          {"CREATE USER u IDENTIFIED BY p", {}, "No permission to create user U", {"create_user"}},
          {"ALTER USER u IDENTIFIED BY p", {}, "No permission to alter user U", {"alter_user U"}},
          {"ALTER USER u IDENTIFIED BY p", {"alter_user U"}, "", {"alter_user U"}},
          {"DROP USER u", {}, "No permission to drop user U", {"drop_user"}},
          {"GRANT ALL PRIVILEGES ON t TO u", {}, "ALL PRIVILEGES clause not supported yet", {}},
          {"GRANT INSERT (a) ON t TO u", {}, "COLUMN LIST in privileges not supported yet", {}},
          {"REVOKE UPDATE (a, b) ON t FROM u",
           {},
           "COLUMN LIST in privileges not supported yet",
           {}},
          {"GRANT REFERENCES (a) ON t TO u", {}, "COLUMN LIST in privileges not supported yet", {}},
          {"GRANT USAGE ON t TO u", {}, "USAGE privilege not suspported yet", {}},
          {"GRANT SELECT, DELETE ON t TO PUBLIC", {}, "", {}},
          {"GRANT INSERT, UPDATE, REFERENCES ON t TO u, v WITH GRANT OPTION", {}, "", {}},
          {"REVOKE DELETE ON t FROM u", {}, "", {}},
      });
  cat.open = false;
  EXPECT_EQ(run("GRANT SELECT ON t TO u").error, kError + "No catalog is open");
  // Users need no database.
  cat.granted = {"create_user"};
  EXPECT_EQ(run("CREATE USER u IDENTIFIED BY p").error, "");
}

// The loop runs under the descriptor's initial user id. The statements word the middle of their
// messages differently, so only the two shared fragments are looked for.
TEST_F(DdlCheck, PlansDevicesAndTheLoadDirectoryAreTheAdministratorsOnly) {
  for (const char* sql :
       {"EXECUTE PLAN 'x'", "EXEC PLAN FROM f", "SET LOAD DIRECTORY 'd'",
        "CREATE PHYSICAL DEVICE 3 AS d3 FROM '/dev/x' ON NODE 1 SIZE 100 TYPE u",
        "CREATE VIRTUAL DEVICE v USING DEVICES (d1, d2) STRATEGY rr", "PUT TABLE t ON DEVICE d1"}) {
    const auto c = run(sql);
    EXPECT_EQ(c.rc, tarvQ_TYPECHK_ERROR) << sql;
    EXPECT_NE(c.error.find("No permission to "), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("administrator's only"), std::string::npos) << c.error;
  }
  as_administrator();
  EXPECT_EQ(run("EXECUTE PLAN 'x'").error, "");
  EXPECT_EQ(run("CREATE VIRTUAL DEVICE v USING DEVICES (d1, d2) STRATEGY rr").error, "");
  EXPECT_EQ(run("PUT TABLE t ON DEVICE d1").error, "");
  // A device's size is kept in 32 bits: never cut.
  EXPECT_EQ(
      run("CREATE PHYSICAL DEVICE 3 AS d3 FROM '/dev/x' ON NODE 1 SIZE 2147483647 TYPE u").error,
      "");
  // 2147483647 is 2^31 - 1, the largest signed 32-bit value, so this size is the first one
  // refused.
  EXPECT_EQ(
      run("CREATE PHYSICAL DEVICE 3 AS d3 FROM '/dev/x' ON NODE 1 SIZE 2147483648 TYPE u").error,
      kError + "The device SIZE 2147483648 lies outside 0 to 2147483647");
  // Twenty nines exceed even 64 bits (2^64 is about 1.8 * 10^19), so the number must be refused,
  // not wrapped into range. Only the return code is pinned here.
  EXPECT_EQ(
      run("CREATE PHYSICAL DEVICE 3 AS d3 FROM '/dev/x' ON NODE 1 SIZE 99999999999999999999 TYPE u")
          .rc,
      tarvQ_TYPECHK_ERROR);
  // Being the administrator does not replace the open catalog that EXECUTE PLAN needs.
  cat.open = false;
  EXPECT_EQ(run("EXECUTE PLAN 'x'").error, kError + "No catalog is open");
}

TEST_F(DdlCheck, TheLoadDirectoryIsAFolderInsideTheDataRoot) {
  as_administrator();
  // No database is needed.
  cat.open = false;
  // The test makes none of these folders, so the name alone is judged. In 'a..b' the dots are part
  // of a longer component and pass.
  for (const char* ok : {"SET LOAD DIRECTORY 'data'", "SET LOAD DIRECTORY 'a/b'",
                         "SET LOAD DIRECTORY 'a..b'", "SET LOAD DIRECTORY loads"})
    EXPECT_EQ(run(ok).error, "") << ok;
  EXPECT_EQ(run("SET LOAD DIRECTORY '/tmp'").error,
            kError +
                "The load directory /tmp is an absolute name: it must be a folder inside "
                "data_root");
  // A component that is exactly '..' is refused wherever it stands, even in 'a/..', which would
  // only lead back to the root itself.
  for (const char* up :
       {"SET LOAD DIRECTORY '..'", "SET LOAD DIRECTORY 'a/../../b'", "SET LOAD DIRECTORY 'a/..'"}) {
    const auto c = run(up);
    EXPECT_NE(c.error.find("climbs out with '..'"), std::string::npos) << up << ": " << c.error;
  }
}

TEST_F(DdlCheck, APlanFileIsOpenedBeneathTheDataRoot) {
  as_administrator();
  // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char root[] = "/tmp/tarv_planfileXXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string inside = std::string(root) + "/plan.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a check opens it.
  std::ofstream(inside) << "EMPTY_HEADER\nEND_OF_PLAN\n";
  const std::string locked = std::string(root) + "/locked.txt";
  std::ofstream(locked) << "x";
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(DataFiles::setRoot(root), 0);
  EXPECT_EQ(run("EXEC PLAN FROM 'plan.txt'").error, "");
  // Missing, outside the root, climbing out of it, or unreadable: one
  // message. (Unreadable only when the test does not run as root.)
  for (const std::string& name :
       {std::string("nosuch.txt"), inside, std::string("../x"), std::string("locked.txt")}) {
    // Root reads a file whatever its mode, so the mode of 0 would not stop the open.
    if (name == "locked.txt" && ::geteuid() == 0) continue;
    // inside names the very file that was accepted as 'plan.txt'; it fails here because it is
    // given as an absolute path.
    EXPECT_EQ(run("EXEC PLAN FROM '" + name + "'").error,
              kError + "Could not open plan file " + name);
  }
  // A plain identifier names its file in upper case.
  EXPECT_EQ(run("EXEC PLAN FROM myplan").error, kError + "Could not open plan file MYPLAN");
  // Clears the root that was set through a static call, so the temporary folder is not left in
  // place as the data root. The file still exists at this point, so the failure below comes from
  // the absent root.
  DataFiles::setRoot(nullptr);
  EXPECT_EQ(run("EXEC PLAN FROM 'plan.txt'").error, kError + "Could not open plan file plan.txt");
  ::unlink(inside.c_str());
  ::unlink(locked.c_str());
  ::rmdir(root);
}

}  // namespace
