// A data-definition script run by tarvql -f against the server program: the
// statements that succeed, and the refusals the script expects (a second
// database of one name, a table the catalog already holds, a table with no
// database open, a dropped database opened) met, each reported as such.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_process.h"

namespace {

// Room on the catalog device for the databases the tests make.
constexpr const char* kCatQuota = "60000";

TEST(DdlScript, ADatabaseAndATableMadeAndDroppedWithTheRefusalsExpected) {
  ServerProcess s;
  s.start(s.standardArgs(true, kCatQuota));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  const std::string script = s.file("ddl.sql");
  std::ofstream(script) << "create db d1;\n"
                           "expect QA-000;\n"
                           "create db d1;\n"
                           "open db d1;\n"
                           "create table t (a int, b int);\n"
                           "expect QA-000;\n"
                           "create table t (a int);\n"
                           "drop table t;\n"
                           "close db d1;\n"
                           "expect QA-000;\n"
                           "create table u (a int);\n"
                           "drop db d1;\n"
                           "expect 3D-000;\n"
                           "open db d1;\n";
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(s.port()),
               "-U", std::string("_SYSTEM/") + ServerProcess::kPassword,
               "-f", script};
  const ProgramRun r = RunProgram(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  auto count = [&](const std::string& piece) {
    int n = 0;
    for (size_t at = r.out.find(piece); at != std::string::npos; at = r.out.find(piece, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("RETURN CODE 0\n"), 6) << r.out;
  EXPECT_EQ(count("EXPECTED ERROR OCCURRED\n"), 4) << r.out;
  EXPECT_EQ(r.err.find("EXPECTED ERROR DID NOT OCCUR"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err;
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
}

}  // namespace
