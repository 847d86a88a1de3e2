// Data definition from tarvql -f against the server program, beyond
// databases and tables: the check's refusals with their texts, indexes,
// devices and placements through their plan nodes (kept across a restart),
// users, grants and revokes, plans run by the administrator alone, and the
// load directory and plan files held inside data_root.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_process.h"

namespace {

using Strings = std::vector<std::string>;

// Room on the catalog device for the databases the tests make.
constexpr const char* kCatQuota = "60000";

class DdlObjectsScript : public testing::Test {
 protected:
  void SetUp() override { startServer(true); }
  void TearDown() override {
    if (s.running()) {
      s.signal(SIGTERM);
      EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
    }
  }
  // The server prints the full plans it reads (PRINT_PLAN): a revoke's
  // plan shows what it removes.
  void startServer(bool format) {
    s.start(s.standardArgs(format, kCatQuota), {"PRINT_PLAN=1"});
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  }
  void restartServer() {
    s.signal(SIGTERM);
    ASSERT_EQ(s.wait(), 0) << s.out() << s.err();
    startServer(false);
  }

  // tarvql -e (server texts on its standard error) running script as user
  // (name/password), with the extra options before -f.
  ProgramRun run(const std::string& script, const std::string& user, const Strings& extra = {}) {
    const std::string path = s.file(("script" + std::to_string(++scripts) + ".sql").c_str());
    std::ofstream(path) << script;
    ProgramSpec spec;
    spec.path = TARVQL_PATH;
    spec.args = {"-e", "-p", std::to_string(s.port()), "-U", user};
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.args.push_back("-f");
    spec.args.push_back(path);
    return RunProgram(spec);
  }
  ProgramRun runAsSystem(const std::string& script, const Strings& extra = {}) {
    return run(script, std::string("_SYSTEM/") + ServerProcess::kPassword, extra);
  }

  // What tarvql said of each statement, in order: "0" for a success, the
  // code for a failure, "expected" for a refusal the script expected.
  static Strings outcomes(const ProgramRun& r) {
    Strings out;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      if (line.rfind("RETURN CODE ", 0) == 0) out.push_back(line.substr(12));
      if (line == "EXPECTED ERROR OCCURRED") out.push_back("expected");
      at = end + 1;
    }
    return out;
  }
  static bool holds(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
  }

  ServerProcess s;
  int scripts = 0;
};

TEST_F(DdlObjectsScript, TheCheckRefusesBadStatementsWithTheirTexts) {
  const std::string long_name(80, 'T');
  const ProgramRun r = runAsSystem(
      "expect QA-000;\ncreate table t (a int);\n"
      "expect QA-000;\nbegin transaction;\n"
      "expect QA-000;\ncreate user \"PUBLIC\" identified by pw1;\n"
      "create db d1;\n"
      "expect QA-000;\ncreate db d1;\n"
      "open db d1;\n"
      "expect QA-000;\ncreate table t (a int, b int, a int);\n"
      "expect QA-000;\ncreate table " +
      long_name +
      " (a int);\n"
      "create table " +
      long_name.substr(1) +
      " (a int);\n"
      "expect QA-000;\ncreate table \"a%b\" (a int);\n"
      "expect QA-000;\ncreate physical device 5 as pd1 from 'd1.dev' on node 0 "
      "size 2147483648 type disk;\n"
      "close db d1;\n"
      // The system catalog holds no relation of a user.
      "open db \"GLOBAL\";\n"
      "expect QA-000;\ncreate table g (a int);\n"
      "close db \"GLOBAL\";\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r),
            (Strings{"expected", "expected", "expected", "0", "expected", "0", "expected",
                     "expected", "0", "expected", "expected", "0", "0", "expected", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
  // The server's texts, in its log of the errors it answered.
  const std::string log = s.err();
  for (const char* text : {
           "No catalog is open",
           "Yo! buddy, who gave you permission to use this statement?!",
           "Invalid user name: PUBLIC",
           "the database D1 already exists",
           "attribute name A is repeated in table T",
           "is longer than 79 characters",
           "The relation name 'a%b' may not hold '%'",
           "The device SIZE 2147483648 lies outside 0 to 2147483647",
           "GLOBAL holds no relation of a user: create it in a database",
       })
    EXPECT_TRUE(holds(log, text)) << text << "\n" << log;
  EXPECT_TRUE(holds(log, "-1071: KEL Error")) << "the catalog's refusal is 71\n" << log;
}

TEST_F(DdlObjectsScript, IndexesDevicesAndPlacementsRunAndOutliveARestart) {
  ProgramRun r = runAsSystem(
      "create db d1;\n"
      "open db d1;\n"
      "create table x (a int not null, b int);\n"
      "create clustered index xa on x (a);\n"
      // An index needs a key that cannot be null.
      "expect QA-000;\ncreate index xb on x (b);\n"
      "create index gone on x (a);\n"
      "drop index gone;\n"
      "expect QA-000;\ndrop index gone;\n"
      "create physical device 5 as pd1 from 'd1.dev' on node 0 size 4000 type disk;\n"
      "create physical device 6 as pd2 from 'd2.dev' on node 0 size 4000 type disk;\n"
      // A second device of a name, or on a volume in use, is refused.
      "expect QA-000;\ncreate physical device 7 as pd1 from 'd3.dev' on node 0 size 4000 "
      "type disk;\n"
      "expect QA-000;\ncreate physical device 5 as pd3 from 'd1.dev' on node 0 size 4000 "
      "type disk;\n"
      "create virtual device vd using devices (pd1, pd2) strategy roundrobin;\n"
      "put table x on device vd;\n"
      "create table y (a int) on device vd;\n"
      "expect QA-000;\ncreate table z (a int) on device nodev;\n"
      "expect QA-000;\nput table x on device nodev;\n"
      "close db d1;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r),
            (Strings{"0", "0", "0", "0", "expected", "0", "0", "expected", "0", "0", "expected",
                     "expected", "0", "0", "0", "expected", "expected", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
  std::string log = s.err();
  for (const char* text : {"an index can not be built on an attribute that can potentially be NULL",
                           "There is no index on the attribute.", "Virtual device already exists",
                           "volume id already in use", "Virtual device not found"})
    EXPECT_TRUE(holds(log, text)) << text << "\n" << log;

  // The catalog rows the nodes wrote are durable: the index, the devices
  // and the relation placed on one are all still there.
  ASSERT_NO_FATAL_FAILURE(restartServer());
  r = runAsSystem(
      "open db d1;\n"
      "expect QA-000;\ncreate table y (a int);\n"
      "expect QA-000;\ncreate virtual device vd using devices (pd1) strategy roundrobin;\n"
      "create table w (a int) on device vd;\n"
      "drop index xa;\n"
      "expect QA-000;\ndrop index xa;\n"
      "drop table y;\n"
      "drop table w;\n"
      "drop table x;\n"
      "close db d1;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r),
            (Strings{"0", "expected", "expected", "0", "0", "expected", "0", "0", "0", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
}

TEST_F(DdlObjectsScript, UsersGrantsAndRevokesReachThePrivilegeRows) {
  const char* privileges = "execute plan 'EMPTY_HEADER heapfile SYS_PRIVILEGES END_OF_PLAN';\n";
  const ProgramRun r = runAsSystem(std::string("create db d1;\n"
                                               "open db d1;\n"
                                               "create table t (a int);\n"
                                               "create user bob identified by secret1;\n"
                                               "create user carol identified by secret2;\n"
                                               "grant select, insert on t to bob, carol;\n") +
                                   privileges +
                                   "revoke delete on t from bob;\n"
                                   "revoke insert on t from carol;\n"
                                   // Dropped with a database open: its rights go in every
                                   // database.
                                   "drop user carol;\n" +
                                   privileges +
                                   "expect QA-000;\ndrop user carol;\n"
                                   "alter user bob identified by secret3;\n"
                                   "close db d1;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r),
            (Strings{"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "expected", "0", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
  // Two privileges to two users: four rows, grantee by grantee, privilege
  // by privilege.
  auto row = [](const char* grantee, const char* privilege) {
    std::string g = std::string("| ") + grantee;
    g.resize(14, ' ');
    std::string p = std::string("| ") + privilege;
    p.resize(14, ' ');
    return g + "| _SYSTEM     | T           " + p;
  };
  const std::string listing = "Evaluating the query: execute plan 'EMPTY_HEADER heapfile SYS_PRIV";
  const size_t first = r.out.find(listing);
  ASSERT_NE(first, std::string::npos) << r.out;
  size_t at = first;
  for (auto [grantee, privilege] : {std::pair{"BOB", "SELECT"}, std::pair{"BOB", "INSERT"},
                                    std::pair{"CAROL", "SELECT"}, std::pair{"CAROL", "INSERT"}}) {
    const size_t next = r.out.find(row(grantee, privilege), at);
    ASSERT_NE(next, std::string::npos) << grantee << " " << privilege << "\n" << r.out;
    at = next + 1;
  }
  // After the revokes and carol's drop bob keeps both, carol has none.
  const size_t second = r.out.find(listing, at);
  ASSERT_NE(second, std::string::npos) << r.out;
  const std::string after = r.out.substr(second);
  EXPECT_TRUE(holds(after, row("BOB", "SELECT"))) << after;
  EXPECT_TRUE(holds(after, row("BOB", "INSERT"))) << after;
  EXPECT_FALSE(holds(after, "| CAROL")) << after;
  // The revoke of DELETE removes the privilege stored as "_DELETE".
  EXPECT_TRUE(holds(s.out(), "attribute PRIVILEGE_TYPE relation $1 literal STRING '_DELETE'"))
      << s.out();

  // Bob logs in with the new password.
  const ProgramRun bob = run("open db d1;\nclose db d1;\n", "bob/secret3");
  EXPECT_EQ(bob.status, 0) << bob.err;
  EXPECT_EQ(outcomes(bob), (Strings{"0", "0"})) << bob.out << bob.err;
}

TEST_F(DdlObjectsScript, PlansDevicesAndTheLoadDirectoryAreTheAdministratorsOnly) {
  ProgramRun r = runAsSystem(
      "create user bob identified by secret1;\n"
      "create db d1;\n"
      "open db d1;\n"
      "execute plan 'EMPTY_HEADER heapfile SYS_USERS END_OF_PLAN';\n"
      "close db d1;\n");
  EXPECT_EQ(outcomes(r), (Strings{"0", "0", "0", "0", "0"})) << r.out << r.err;
  EXPECT_TRUE(holds(r.out, "| BOB")) << "the plan ran and its rows came back\n" << r.out;

  r =
      run("open db d1;\n"
          "expect QA-000;\nexecute plan 'EMPTY_HEADER heapfile SYS_USERS END_OF_PLAN';\n"
          "expect QA-000;\nexecute plan from 'plan.txt';\n"
          "expect QA-000;\nset load directory 'sub';\n"
          "expect QA-000;\ncreate physical device 5 as pd1 from 'd1.dev' on node 0 size 4000 "
          "type disk;\n"
          "close db d1;\n"
          "create db bobs;\n"
          "open db bobs;\n"
          "create table t (a int);\n"
          "expect QA-000;\nput table t on device pd1;\n"
          "close db bobs;\n",
          "bob/secret1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r), (Strings{"0", "expected", "expected", "expected", "expected", "0", "0",
                                  "0", "0", "expected", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.out, "| BOB")) << "bob's plan ran\n" << r.out;
  const std::string log = s.err();
  for (const char* what :
       {"execute a plan", "set the load directory", "create a device", "put a table on a device"})
    EXPECT_TRUE(
        holds(log, std::string("No permission to ") + what + ": it is the administrator's only"))
        << what << "\n"
        << log;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
}

TEST_F(DdlObjectsScript, PlanFilesAndTheLoadDirectoryStayInsideTheDataRoot) {
  // A plan file beside data_root (the password file) is read no better than
  // a missing one.
  const ProgramRun r = runAsSystem(
      "create db d1;\n"
      "open db d1;\n"
      "expect QA-000;\nexecute plan from '/etc/passwd';\n"
      "expect QA-000;\nexecute plan from '../pw';\n"
      "expect QA-000;\nexecute plan from 'nothere';\n"
      "expect QA-000;\nset load directory '/tmp';\n"
      "expect QA-000;\nset load directory 'sub/../../x';\n"
      "set load directory 'sub';\n"
      "close db d1;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outcomes(r), (Strings{"0", "0", "expected", "expected", "expected", "expected",
                                  "expected", "0", "0"}))
      << r.out << r.err;
  EXPECT_FALSE(holds(r.err, "EXPECTED ERROR DID NOT OCCUR")) << r.err;
  const std::string log = s.err();
  for (const char* text : {"Could not open plan file /etc/passwd", "Could not open plan file ../pw",
                           "Could not open plan file nothere",
                           "The load directory /tmp is an absolute name: it must be a folder "
                           "inside data_root",
                           "climbs out with '..': it must be a folder inside data_root"})
    EXPECT_TRUE(holds(log, text)) << text << "\n" << log;

  // tarvql -D sends SET LOAD DIRECTORY: a relative directory is taken, an
  // absolute one refused, the refusal naming data_root.
  const ProgramRun relative = runAsSystem("", {"-D", "sub"});
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_FALSE(holds(relative.err, "SQLSTATE")) << relative.err;
  EXPECT_FALSE(holds(relative.out, "RETURN CODE -")) << relative.out;
  const ProgramRun absolute = runAsSystem("", {"-D", "/tmp"});
  EXPECT_TRUE(holds(absolute.err, "is an absolute name: it must be a folder inside data_root"))
      << absolute.err;
  EXPECT_TRUE(holds(absolute.out, "RETURN CODE -1048")) << absolute.out;
}

}  // namespace
