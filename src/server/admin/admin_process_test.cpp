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
  // Room on the catalog device for a database.
  void SetUp() override { startAndLogIn(s.standardArgs(true, "60000")); }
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
  // transaction begun for the command ends with it.
  EXPECT_EQ(command("printindex $DIRECTORY"), -1021);
  EXPECT_TRUE(s.waitForOutput("Index file not found $DIRECTORY\n")) << s.out();
  EXPECT_FALSE(commitSucceeds()) << "the command's transaction was left open";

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

// A failed command ends the transaction begun for it: the statements after
// it run in transactions of their own and are committed, as they answer.
TEST_F(AdminProcess, AFailedCommandLeavesNoTransactionBehind) {
  ASSERT_EQ(command("create db d"), 0);
  ASSERT_EQ(command("open db d"), 0);
  EXPECT_EQ(command("printindex nosuch"), -1021);
  EXPECT_EQ(command("create table leak1 (a int)"), 0);
  EXPECT_EQ(command("insert into leak1 values (7)"), 0);
  // The session ends (what it left open is aborted); the next one finds
  // the table and its row.
  client->drop();
  TestClient other(s.port());
  ASSERT_TRUE(other.connected());
  auto r = other.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  ASSERT_EQ(replyErrorCode(other.sql("open db d").get()), 0);
  auto d = other.sql("delete from leak1 where a = 7");
  ASSERT_EQ(replyErrorCode(d.get()), 0) << replyErrorText(d.get());
  ASSERT_EQ(d->GetPktType(), QV_SqlReply_t::kPktType);
  EXPECT_EQ(static_cast<QV_SqlReply_t*>(d.get())->ResultCnt(), 1u) << "the row was committed";
}

// "op" sends data server 0 a whole no-operation message, which it drops
// without a word; a bare operation code would be a malformed message.
TEST_F(AdminProcess, OpSendsAWholeNoOperationMessage) {
  EXPECT_EQ(command("op 0"), 0);
  EXPECT_TRUE(s.waitForOutput("debugging: sending NO_OP msg to data server 0\n")) << s.out();
  EXPECT_EQ(command("op 1"), 0);
  EXPECT_TRUE(
      s.waitForOutput("debugging: sending NO_OP msg to data server 1\n"
                      "debugging: op[local id], id too big\n"))
      << s.out();
  // Data server 0 receives in order: once the fail point's message has
  // come, the no-operation message came before it.
  EXPECT_EQ(command("setpoint 0 after_op"), 0);
  ASSERT_TRUE(s.waitForOutput("Got Failpoint command [2][1]0[8]after_op\n")) << s.out();
  EXPECT_EQ(s.err().find("malformed message"), std::string::npos) << s.err();
}

}  // namespace
