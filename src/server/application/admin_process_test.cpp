// The administrator's commands against the server program: printindex on
// the catalog volume with the transaction it runs in, the buffer pool's
// counts, a fail point for data server 0 and the lock table it dumps, each
// written on the server's own output.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "logged_in_server.h"
#include "server_process.h"

namespace {

class AdminProcess : public LoggedInServer {
 protected:
  void SetUp() override {
    startAndLogIn(s.standardArgs(true));
  }
  // The command's reply code; its lines are waited for by the caller.
  int command(const char* text) { return replyErrorCode(client->sql(text).get()); }
  // Whether a transaction is open for the session: a commit then succeeds
  // (and ends it).
  bool commitSucceeds() {
    QV_CommitXct_t m;
    auto r = client->request(m);
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  }
  // The output after the text where `from` last occurs.
  std::string after(const std::string& from) {
    const std::string out = s.out();
    const size_t at = out.rfind(from);
    return at == std::string::npos ? "" : out.substr(at + from.size());
  }

};

TEST_F(AdminProcess, PrintindexPrintsCatalogIndexesInItsTransaction) {
  // Letter case counts: $DIRECTORY is a file name, and no file has it. The
  // transaction begun for the command stays open for the client.
  EXPECT_EQ(command("printindex $DIRECTORY"), -1021);
  EXPECT_TRUE(s.waitForOutput("Index file not found $DIRECTORY\n")) << s.out();
  EXPECT_TRUE(commitSucceeds()) << "the command's transaction was left open";

  ASSERT_EQ(command("printindex $directory"), 0);
  ASSERT_TRUE(s.waitForOutput("Print index $directory\n")) << s.out();
  EXPECT_FALSE(commitSucceeds()) << "the command's transaction was committed";
  // The directory maps the catalog's file names to their stores.
  ASSERT_TRUE(s.waitForOutput("\"GLOBAL.SYS_RELATIONS_NAME\" }}, elen=8 bytes")) << s.out();
  EXPECT_NE(after("Print index $directory\n").find("\"GLOBAL.SYS_DATABASES\" }}"),
            std::string::npos);
  // An index by its name: its own entries, keyed on relation names.
  ASSERT_EQ(command("printindex GLOBAL.SYS_RELATIONS_NAME"), 0);
  ASSERT_TRUE(s.waitForOutput("Print index GLOBAL.SYS_RELATIONS_NAME\n")) << s.out();
  ASSERT_TRUE(s.waitForOutput("SYS_NODES")) << s.out();
  EXPECT_EQ(after("Print index GLOBAL.SYS_RELATIONS_NAME\n").find("GLOBAL.SYS_"), std::string::npos)
      << "the relation index holds relation names, not file names";

  // Without a name, or with two: the usage line, inside a transaction begun
  // and committed.
  for (const char* text : {"printindex", "printindex a b"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(command(text), 0);
    EXPECT_FALSE(commitSucceeds());
  }
  EXPECT_TRUE(
      s.waitForOutput("Error, expecting index name or '$directory'\nError, expecting index name or "
                      "'$directory'\n"))
      << s.out();

  // In the client's own transaction, which the command leaves open.
  QV_BeginXct_t begin;
  auto r = client->request(begin);
  ASSERT_EQ(replyErrorCode(r.get()), 0);
  EXPECT_EQ(command("printindex $directory"), 0);
  EXPECT_TRUE(commitSucceeds());
}

TEST_F(AdminProcess, BufferCountsAFailPointForDataServerZeroAndTheLockTable) {
  // Words that differ in letter case do nothing; "stats" counts the pool.
  EXPECT_EQ(command("buffer STATS"), 0);
  EXPECT_EQ(command("buffer Force"), 0);
  EXPECT_EQ(command("buffer"), 0);
  EXPECT_EQ(command("setpoint 1"), 0);
  EXPECT_EQ(command("buffer stats"), 0);
  ASSERT_TRUE(s.waitForOutput("AvailBufPool ")) << s.out();
  const std::string since = after("Error, expecting node failpoint_name\n");
  EXPECT_EQ(since.rfind("nfree ", 0), 0u) << "nothing between the usage line and the counts:\n"
                                          << since;

  EXPECT_EQ(command("setpoint 0 fp1"), 0);
  EXPECT_TRUE(s.waitForOutput("Got Failpoint command [2][1]0[3]fp1\nNode 0\nName fp1\n"))
      << s.out();

  // A transaction of the client holds catalog locks (a failed lookup left
  // them): the lock table of data server 0, in this process, shows them.
  QV_BeginXct_t begin;
  ASSERT_EQ(replyErrorCode(client->request(begin).get()), 0);
  EXPECT_EQ(command("printindex no_such_file"), -1021);
  EXPECT_EQ(command("dumplocks"), 0);
  EXPECT_EQ(command("setpoint * end"), 0);
  ASSERT_TRUE(s.waitForOutput("Got Failpoint command [2][1]*[3]end\n")) << s.out();
  const std::string out = s.out();
  const size_t from = out.rfind("Index file not found no_such_file\n");
  const size_t to = out.rfind("Got Failpoint command [2][1]*[3]end\n");
  ASSERT_LT(from, to);
  const std::string locks = out.substr(from, to - from);
  EXPECT_NE(locks.find(" mode:"), std::string::npos) << locks;
  EXPECT_TRUE(commitSucceeds());
}

}  // namespace
