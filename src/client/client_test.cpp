// Tests of the client connection, the request calls, the transaction
// manager and the cursor against a fake server on loopback: the login
// exchange, the bytes the client sends, failed, dropped and hostile
// replies, the scan and object series and their bounds, the server-error
// path, implicit and explicit transactions, statement analysis, the
// temporary result's drop, and TLS towards a verified server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_call.h"
#include "client_connect.h"
#include "client_cursor.h"
#include "fake_server.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_test_util.h"
#include "qv_text.h"
#include "standard_types.h"
#include "tarv_connect.h"
#include "xact_mgr.h"

namespace {
namespace client_tests {

const std::vector<std::pair<std::string, std::string>> kUsers = {{"alice", "pw"}};

// No setting of the developer's environment reaches these tests.
class Client : public testing::Test {
 protected:
  // The result cache makes a value per attribute of a scanned result.
  static void SetUpTestSuite() {
    useStandardTypes();
    initTypeSystem();
  }
  void SetUp() override {
    for (const char* v : {"TVHOST", "TARVQL_SSLROOTCERT", "TARVQL_SSLFINGERPRINT"}) unsetenv(v);
    status.UseAsDefault(true);
  }
  // Errors raised outside a cursor's operations land here.
  TarvErrorStatus status{TarvErrorStatus::kExtended};
};

std::unique_ptr<InternalTarvConnect> connect_to(const FakeServer& s) {
  auto c = std::make_unique<InternalTarvConnect>("127.0.0.1", s.Port());
  c->open();
  return c;
}

std::string be32(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

TEST_F(Client, OpeningAndClosingKeepTheirStates) {
  FakeServer server(FakeServer::Standard(kUsers));
  InternalTarvConnect never("127.0.0.1", server.Port());
  EXPECT_EQ(never.close(), 1);
  EXPECT_EQ(never.Socket(), -1);
  EXPECT_EQ(never.close(), 1);
  auto c = connect_to(server);
  const int fd = c->Socket();
  ASSERT_GE(fd, 0);
  QV_Comm_Client_t* t = c->Transport();
  EXPECT_EQ(c->open(), 0);  // already open: the same socket and transport
  EXPECT_EQ(c->Socket(), fd);
  EXPECT_EQ(c->Transport(), t);
  EXPECT_EQ(c->close(), 1);
  EXPECT_EQ(c->Socket(), -1);
  EXPECT_EQ(c->Transport(), nullptr);
  EXPECT_EQ(c->open(), 1);  // a closed connection opens again
  EXPECT_EQ(c->authenticate("alice", "pw"), 0);
  EXPECT_EQ(server.Connections(), 2);
}

// A socket that gets descriptor 0 (a program started with its standard
// input closed) is an open connection like any other.
TEST_F(Client, DescriptorZeroCountsAsOpen) {
  FakeServer server(FakeServer::Standard(kUsers));
  // A first connection lets the resolver open whatever it keeps open (a
  // reverse lookup may leave a DNS socket), so the freed 0 is the client's.
  // The server takes its side of that connection on its own thread, maybe
  // only after the client closed: wait until it is done, or its accept could
  // take the 0 freed below (a connection dropped before its accept is never
  // counted, and then nothing is left to wait for).
  connect_to(server)->close();
  (void)server.WaitForEnded(1);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  auto c = connect_to(server);
  const int fd = c->Socket();
  char held[256] = {};
  if (fd != 0) (void)!readlink("/proc/self/fd/0", held, sizeof held - 1);
  EXPECT_EQ(c->open(), 0);
  EXPECT_EQ(c->Socket(), fd);
  const int login = c->authenticate("alice", "pw");
  c->close();
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(fd, 0) << "descriptor 0 was taken by " << held;
  EXPECT_EQ(login, 0);
  EXPECT_EQ(server.Frames(27).size(), 1u);
}

// Writing to a server that went away is a failed send that ends the
// connection, never SIGPIPE (the shell would end on it).
TEST_F(Client, AServerGoneIsAFailedSendNeverASignal) {
  sigpipe_counter sigpipes;
  FakeServer server([](FakeConn&, const Frame&) { return false; });
  auto c = connect_to(server);
  ClientCall::QVcl_sendPort_Call(*c, 0, 0);
  ASSERT_TRUE(server.WaitForEnded(1));
  // The first write after the close draws the peer's reset; a later one fails.
  for (int i = 0; i < 10 && c->Socket() >= 0; ++i) ClientCall::QVcl_sendPort_Call(*c, 0, 0);
  EXPECT_EQ(c->Socket(), -1);
  EXPECT_EQ(sigpipes.seen(), 0);
}

TEST_F(Client, AHostIsAcceptedUpTo254Characters) {
  const struct {
    size_t length;
    bool accepted;
  } cases[] = {{254, true}, {255, false}, {0, false}};
  for (const auto& c : cases) {
    InternalTarvConnect conn(std::string(c.length, 'h').c_str(), 4000);
    EXPECT_EQ(conn.Port(), c.accepted ? 4000 : -1) << c.length;
    EXPECT_EQ(conn.Xact() != nullptr, c.accepted);
    EXPECT_EQ(std::strlen(conn.Host()), c.accepted ? c.length : 0);
  }
  setenv("TVHOST", "db.example", 1);
  InternalTarvConnect fromEnv;
  EXPECT_STREQ(fromEnv.Host(), "db.example");
  EXPECT_EQ(fromEnv.Port(), 9000);
  InternalTarvConnect withPort(4711);
  EXPECT_EQ(withPort.Port(), 4711);
  unsetenv("TVHOST");
  InternalTarvConnect none;
  EXPECT_EQ(none.Port(), -1);
  EXPECT_EQ(none.Xact(), nullptr);
}

TEST_F(Client, TheLoginTravelsBigEndianWithTheFlagClear) {
  FakeServer server(FakeServer::Standard(kUsers));
  InternalTarvConnect before("127.0.0.1", server.Port());
  EXPECT_EQ(before.authenticate("alice", "pw"), 2);  // nothing sent without a connection
  auto c = connect_to(server);
  EXPECT_EQ(c->authenticate("alice", "pw"), 0);
  EXPECT_EQ(c->unAuthenticate(), clSERVER_ERROR);  // the fake refuses the empty user
  std::vector<Frame> logins = server.Frames(27);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].rawHeader.substr(0, 8), std::string("\0\x1b\0\0\0\0\0\0", 8));
  EXPECT_EQ(logins[0].rawHeader.substr(8, 4), be32(9));
  EXPECT_EQ(logins[0].body, std::string("alice\npw\0", 9));
  EXPECT_EQ(logins[1].body, std::string("\n\0", 2));
  // The server's error is in the current manager.
  EXPECT_EQ(status.GetServerErrorCode(), -1065);
  EXPECT_STREQ(status.GetSqlClass(), "QA");
  EXPECT_NE(std::string(status.GetSimpleErrorString()).find("-1065: KEL Error"), std::string::npos);
  EXPECT_EQ(status.Manager()->GetInternalErrorCode(), clSERVER_ERROR);
}

TEST_F(Client, ADroppedReplyIsAClientErrorAndEndsTheConnection) {
  FakeServer server([](FakeConn&, const Frame& f) { return f.type() == 28; });
  auto c = connect_to(server);
  EXPECT_EQ(c->authenticate("alice", "pw"), clSERVER_ERROR);
  EXPECT_EQ(status.GetServerErrorCode(), -2);
  EXPECT_STREQ(status.GetSimpleErrorString(), "No Error Message Avaliable");
  EXPECT_NE(std::string(status.GetErrorExplanationString()).find("ended before its reply"),
            std::string::npos);
  EXPECT_EQ(c->Socket(), -1);
  // Later requests find no connection instead of blocking.
  EXPECT_EQ(ClientCall::QVcl_smBeginXct_Call(*c), nullptr);
}

// Replies no server sends: each is refused before its body is kept, the
// login fails with 19, the connection ends, and the process goes on.
TEST_F(Client, HostileRepliesAreRefusedWithoutHarm) {
  const struct {
    const char* what;
    std::string bytes;
    const char* explanation;
  } cases[] = {
      {"a body of 4 GiB announced", RawHeader(8, 0, 0xffffffffu), "announces 4294967295"},
      {"a page over 8 KB", RawHeader(23, 0, 8193) + std::string(8193, 'p'), "at most 8192"},
      {"a request type as reply", RawHeader(3, 0, 2) + std::string("x\0", 2),
       "not a reply a server sends"},
      {"an unknown type", RawHeader(99, 0, 0), "unknown packet type 99"},
      {"an SQL reply cut inside its fields", RawHeader(10, 0, 3) + "abc", "refused"},
      {"an error reply without its NUL", RawHeader(7, 0, 3) + "abc", "refused"},
      {"a second fragment of a one-fragment type",
       RawHeader(8, QV_MsgHeader_t::kMoreData, 0) + RawHeader(8, 0, 0), "refused"},
      {"a header cut short", std::string("\0\x08\0\0", 4), "ended before its reply"},
      {"a body cut short", RawHeader(7, 0, 100) + "ten bytes.", "ended before its reply"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    status.Clear();
    FakeServer server([&](FakeConn& c, const Frame& f) {
      if (f.type() == 28) return true;
      c.SendRaw(k.bytes);
      return false;  // and close
    });
    auto c = connect_to(server);
    EXPECT_EQ(c->authenticate("alice", "pw"), clSERVER_ERROR);
    EXPECT_EQ(c->Socket(), -1);
    EXPECT_EQ(status.GetServerErrorCode(), -2);
    EXPECT_NE(std::string(status.GetErrorExplanationString()).find(k.explanation),
              std::string::npos)
        << status.GetErrorExplanationString();
  }
}

TEST_F(Client, ALittleEndianSenderIsUnderstoodAndItsFlagRemembered) {
  // An SQL reply of a little-endian sender: count 5, no-result flag 0.
  const std::string body = std::string("\x05\0\0\0\0\0", 6) + "__QTMPF_1";
  FakeServer server([&](FakeConn& c, const Frame& f) {
    if (f.type() == 3 && f.text() == "select 1")
      c.SendRaw(RawHeader(10, QV_MsgHeader_t::kLittleEndian, static_cast<uint32_t>(body.size())) +
                body);
    else if (f.type() == 3 || f.type() == 14)
      c.SendSuccess();
    return true;
  });
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  InternalTarvConnect& ic = *conn.Internal();
  EXPECT_EQ(ClientCall::QVgetEndianOfLastMsgRecv(ic), 0);
  ASSERT_EQ(cursor.declare("select 1", false), 0);
  ASSERT_EQ(cursor.exec(), 0);
  int n = 0;
  bool has = false;
  cursor.numTupleAffected(n);
  cursor.HasResult(has);
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(has);
  EXPECT_STREQ(cursor.Cursor()->ResultName(), "__QTMPF_1");
  EXPECT_EQ(ClientCall::QVgetEndianOfLastMsgRecv(ic), 1);
  // A reply without a body leaves the flag of the last one with a body.
  EXPECT_EQ(cursor.beginTransaction(), 0);
  EXPECT_EQ(ClientCall::QVgetEndianOfLastMsgRecv(ic), 1);
}

// The port data goes out big-endian and reads no reply, so the next call
// sees the reply to its own request.
TEST_F(Client, PortDataIsEightBytesAndReadsNothing) {
  FakeServer server(FakeServer::Standard(kUsers, [](FakeConn& c, const std::string&) {
    c.SendSqlReply(3, 1);
    return true;
  }));
  auto c = connect_to(server);
  EXPECT_EQ(ClientCall::QVcl_sendPort_Call(*c, 0x7f000001, 4000), 0);
  std::unique_ptr<QV_Data_t> reply(ClientCall::QVcl_evalSql_Call(*c, "select 1"));
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->GetPktType(), 10);
  EXPECT_EQ(static_cast<QV_SqlReply_t*>(reply.get())->ResultCnt(), 3u);
  std::vector<Frame> ports = server.Frames(28);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].header.flags, 0);
  EXPECT_EQ(ports[0].body, be32(0x7f000001) + be32(4000));
  EXPECT_EQ(server.Frames(3)[0].body, std::string("select 1\0", 9));
}

TEST_F(Client, NullPayloadsGoOutAsEmptyBodiesAndTooLargeRequestsNotAtAll) {
  FakeServer server(FakeServer::Standard(kUsers, [](FakeConn& c, const std::string&) {
    c.SendSqlReply(0, 1);
    return true;
  }));
  auto c = connect_to(server);
  std::unique_ptr<QV_Data_t> big(
      ClientCall::QVcl_evalSql_Call(*c, std::string(5 << 20, 'x').c_str()));
  EXPECT_EQ(big, nullptr);
  EXPECT_NE(std::string(status.GetErrorExplanationString()).find("nothing was sent"),
            std::string::npos);
  EXPECT_GE(c->Socket(), 0);  // the stream is still in step
  std::unique_ptr<QV_Data_t> after(ClientCall::QVcl_evalSql_Call(*c, "x"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->GetPktType(), 10);
  // The fake closes on the function call it does not know: no reply.
  std::unique_ptr<QV_Data_t> none(ClientCall::QVcl_funcCall(*c, 5, nullptr));
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(server.Frames(26).size(), 1u);
  EXPECT_EQ(server.Frames(26)[0].header.bodyLen, 0u);
  EXPECT_EQ(server.Frames(3).size(), 1u);  // the 5 MB text never left
}

// A series of scan pages: its descriptor joins them; an error reply, or
// pages beyond the bound, end it.
TEST_F(Client, TheScanSeriesIsAssembledAndBounded) {
  enum { error_first, pages_then_error, no_pages, too_many_pages };
  for (const int kind : {error_first, pages_then_error, no_pages, too_many_pages}) {
    SCOPED_TRACE(kind);
    FakeServer server([&](FakeConn& c, const Frame& f) {
      if (f.type() != 4) return true;
      std::string page(8192, 'p');
      const int pages = kind == pages_then_error ? 2
                        : kind == too_many_pages ? static_cast<int>(kMaxScanBatchBytes / 8192) + 1
                                                 : 0;
      for (int i = 0; i < pages; ++i) {
        QV_ScanDataReply_t reply(page.data(), 8192, 1);
        c.Send(reply);
      }
      if (kind == error_first || kind == pages_then_error) {
        c.SendError("no such relation", -1021);
      } else {
        auto* r = new scanReply;
        r->relName = QV_CopyText("R");
        qv_scan::AddAttr(r, "a", 4, 0, nullptr);
        r->numAttrs = 1;
        QV_ScanMetaReply_t meta(r);
        c.Send(meta);
      }
      return true;
    });
    auto c = connect_to(server);
    scanMsg scan;
    scan.relName = QV_CopyText("R");
    std::unique_ptr<QV_Data_t> reply(ClientCall::QVcl_scanResult_Call(*c, &scan));
    delete[] scan.relName;  // the caller's payload stays the caller's
    if (kind == too_many_pages) {
      EXPECT_EQ(reply, nullptr);
      EXPECT_EQ(c->Socket(), -1);
      continue;
    }
    ASSERT_NE(reply, nullptr);
    if (kind == no_pages) {
      ASSERT_EQ(reply->GetPktType(), 17);
      scanReply* r = static_cast<QV_ScanReply_t*>(reply.get())->GetAllObjs();
      EXPECT_EQ(r->blocks, nullptr);
      QV_ScanReply_t::Free(r);
    } else {
      EXPECT_EQ(reply->GetPktType(), 7);
    }
  }
}

TEST_F(Client, AnObjectAnsweredAtOnceIsEmpty) {
  FakeServer server([](FakeConn& c, const Frame& f) {
    if (f.type() == 6) c.SendSuccess();
    return true;
  });
  auto c = connect_to(server);
  oidMsg oid;
  oid.page = 7;
  std::unique_ptr<QV_Data_t> reply(ClientCall::QVcl_fetchObj_Call(*c, &oid));
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->GetPktType(), 21);
  const fetchReply* r = static_cast<QV_FetchObjectReply_t*>(reply.get())->GetRecord();
  EXPECT_EQ(r->totalLen, 0u);
  EXPECT_EQ(r->blocks, nullptr);
  EXPECT_EQ(server.Frames(6)[0].body.size(), 16u);
}

// --- the transaction manager ---

struct counting_server {
  explicit counting_server(bool failXact = false)
      : server([failXact](FakeConn& c, const Frame& f) {
          if (f.type() == 28) return true;
          if (f.type() == 3) {
            c.SendSqlReply(0, 1);
          } else if (failXact && (f.type() == 15 || f.type() == 16)) {
            c.SendError("Transaction Not Found", -1);
          } else {
            c.SendSuccess();
          }
          return true;
        }) {}
  size_t count(uint16_t type) { return server.Frames(type).size(); }
  FakeServer server;
};

TEST_F(Client, RegistrationGrowsByFiveAndKeepsTheOrder) {
  counting_server s;
  TarvConnect conn("127.0.0.1", s.server.Port());
  std::vector<std::unique_ptr<ClientCursor>> cursors;
  for (int i = 0; i < 6; ++i)
    cursors.push_back(std::make_unique<ClientCursor>(*conn.Internal(), TarvErrorStatus::kExtended));
  XactMgr& x = *conn.Internal()->Xact();
  EXPECT_EQ(x.Count(), 6);
  EXPECT_EQ(x.Capacity(), 10);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x.Slot(i), cursors[i].get());
  for (int i = 6; i < 10; ++i) EXPECT_EQ(x.Slot(i), nullptr);
  cursors.erase(cursors.begin() + 1);  // unregisters the second
  EXPECT_EQ(x.Count(), 5);
  EXPECT_EQ(x.Slot(0), cursors[0].get());
  EXPECT_EQ(x.Slot(1), cursors[1].get());
  EXPECT_EQ(x.Slot(5), nullptr);
  EXPECT_EQ(x.XMUnRegister(reinterpret_cast<ClientCursor*>(&x)), clNOT_REGISTERED);
  EXPECT_EQ(x.Count(), 5);
  // Every cursor told the server where a file-transfer helper listens (the
  // port data has no reply: a request with one orders the frames).
  delete ClientCall::QVcl_smBeginXct_Call(*conn.Internal());
  EXPECT_EQ(s.count(28), 6u);
}

TEST_F(Client, ACursorOfAnotherConnectionIsRegisteredWithAnError) {
  counting_server s;
  TarvConnect a("127.0.0.1", s.server.Port()), b("127.0.0.1", s.server.Port());
  ClientCursor first(*a.Internal(), TarvErrorStatus::kExtended);
  ClientCursor stranger(*b.Internal(), TarvErrorStatus::kExtended);
  XactMgr& x = *a.Internal()->Xact();
  EXPECT_EQ(x.XMRegister(&stranger), clOTHER_CONNECTION);
  EXPECT_EQ(x.Count(), 2);
  EXPECT_EQ(x.XMUnRegister(&stranger), 0);
}

TEST_F(Client, UpdatableCursorsShareOneImplicitTransaction) {
  counting_server s;
  TarvConnect conn("127.0.0.1", s.server.Port());
  XactMgr& x = *conn.Internal()->Xact();
  ClientCursor a(*conn.Internal(), TarvErrorStatus::kExtended);
  ClientCursor b(*conn.Internal(), TarvErrorStatus::kExtended);
  ASSERT_EQ(a.declare("select * from R", true), 0);
  EXPECT_EQ(s.count(14), 1u);
  ASSERT_EQ(b.declare("select * from S", true), 0);
  EXPECT_EQ(s.count(14), 1u);  // the second joins the open one
  EXPECT_TRUE(x.Implicit());
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(s.count(15), 0u);
  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(s.count(15), 1u);  // the last one commits
  EXPECT_FALSE(x.InTransaction());
}

TEST_F(Client, AnExplicitTransactionIsNotCommittedUnderAnOpenUpdate) {
  counting_server s;
  TarvConnect conn("127.0.0.1", s.server.Port());
  XactMgr& x = *conn.Internal()->Xact();
  ClientCursor a(*conn.Internal(), TarvErrorStatus::kExtended);
  EXPECT_EQ(a.beginTransaction(), 0);
  EXPECT_EQ(a.beginTransaction(), clBAD_XACT_OPERATION);  // nothing sent
  EXPECT_EQ(s.count(14), 1u);
  ASSERT_EQ(a.declare("select * from R", true), 0);
  EXPECT_EQ(s.count(14), 1u);
  EXPECT_FALSE(x.Implicit());
  EXPECT_EQ(a.commitTransaction(), clBAD_XACT_OPERATION);
  EXPECT_TRUE(x.InTransaction());
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(s.count(15), 0u);  // the explicit transaction stays open
  EXPECT_EQ(a.commitTransaction(), 0);
  EXPECT_EQ(s.count(15), 1u);
  EXPECT_EQ(a.commitTransaction(), clBAD_XACT_OPERATION);
  EXPECT_EQ(a.abortTransaction(), clBAD_XACT_OPERATION);
}

TEST_F(Client, AFailedCommitOrAbortEndsTheTransactionAndAbortsEveryCursor) {
  counting_server s(true);
  TarvConnect conn("127.0.0.1", s.server.Port());
  XactMgr& x = *conn.Internal()->Xact();
  ClientCursor a(*conn.Internal(), TarvErrorStatus::kExtended);
  ClientCursor b(*conn.Internal(), TarvErrorStatus::kExtended);
  ASSERT_EQ(b.declare("select 1", false), 0);
  EXPECT_EQ(a.beginTransaction(), 0);
  EXPECT_EQ(a.abortTransaction(), clSERVER_ERROR);
  EXPECT_STREQ(a.ErrorStatus().GetSimpleErrorString(), "Transaction Not Found");
  a.ErrorStatus().Clear();
  EXPECT_FALSE(x.InTransaction());
  EXPECT_EQ(b.checkStatus(), clXACT_ABORTED);
  EXPECT_EQ(b.exec(), clXACT_ABORTED);
  EXPECT_EQ(a.checkStatus(), clXACT_ABORTED);  // aborted even without a statement
  EXPECT_EQ(a.beginTransaction(), 0);          // clears the cursor's abort
  EXPECT_EQ(a.commitTransaction(), clSERVER_ERROR);
  EXPECT_FALSE(x.InTransaction());
  EXPECT_EQ(a.commitTransaction(), clBAD_XACT_OPERATION);
}

TEST_F(Client, AnEndOfUpdateWithoutItsBeginIsReportedAndAbortsAll) {
  counting_server s;
  TarvConnect conn("127.0.0.1", s.server.Port());
  ClientCursor a(*conn.Internal(), TarvErrorStatus::kExtended);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(conn.Internal()->Xact()->endUpdate(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KEL Bug: Invalid endUpdate call. Generating core dump\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("KEL checking failed in \"", 0), 0u);
  EXPECT_TRUE(a.Aborted());
}

// --- the cursor ---

TEST_F(Client, StatementAnalysisFindsStarOidAndBaseRelation) {
  counting_server s;
  TarvConnect conn("127.0.0.1", s.server.Port());
  const struct {
    const char* text;
    bool forUpdate;
    bool star, oid;
    const char* base;
  } cases[] = {
      {"select * from R where a = 1", true, false, false, "R"},
      {"select * from R", true, true, false, ""},  // set from the result name at open
      {"select * from R where __oid = x", true, false, true, "R"},
      {"select a from R,S where b = 1", true, false, false, "R,S"},
      {"SELECT * FROM R WHERE __oid = x", true, false, false, ""},  // capitals match nothing
      {"selectx * from R", true, false, false, "R"},                // not the word
      {"select\t* from R", true, true, false, ""},                  // a tab before the star
      {"select * from R where a", false, false, false, ""},
      {"select * from R", false, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClientCursor cur(*conn.Internal(), TarvErrorStatus::kExtended);
    ASSERT_EQ(cur.declare(c.text, c.forUpdate), 0);
    EXPECT_EQ(cur.SelectStar(), c.star);
    EXPECT_EQ(cur.OidSelect(), c.oid);
    const char* base = nullptr;
    cur.getBaseName(base);
    EXPECT_STREQ(base, c.base);
    EXPECT_EQ(std::string(cur.StatementText()),
              std::string(c.text) + (c.forUpdate ? " for update" : ""));
  }
  // A base relation name too long to keep is not cut to another's.
  ClientCursor cur(*conn.Internal(), TarvErrorStatus::kExtended);
  ASSERT_EQ(cur.declare(("select a from " + std::string(80, 'r') + " where b").c_str(), true), 0);
  const char* base = nullptr;
  cur.getBaseName(base);
  EXPECT_STREQ(base, "");
}

// A script answering SQL with a result relation name, and drop statements
// with success.
// SQL names the result; a scan of it finds it empty.
FakeServer::Script results(const char* name, uint32_t count) {
  auto standard = FakeServer::Standard(kUsers, [=](FakeConn& c, const std::string& text) {
    if (text.rfind("drop table", 0) == 0)
      c.SendSqlReply(0, 1);
    else
      c.SendSqlReply(count, 0, name);
    return true;
  });
  return [standard, name](FakeConn& c, const Frame& f) {
    if (f.type() != 4) return standard(c, f);
    c.SendScanMeta(name, ResumeList({TV_Oid::null}), 0, {{"a", 4, 0}, {"oid", 20, 27}});
    return true;
  };
}

TEST_F(Client, ExecKeepsTheCountsAndASecondExecIsRefused) {
  FakeServer server(results("__QTMPF_12", 7));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  EXPECT_EQ(cursor.exec(), clNOT_BOUND);
  ASSERT_EQ(cursor.declare("select a from R", false), 0);
  ASSERT_EQ(cursor.exec(), 0);
  int n = 0;
  bool has = false;
  cursor.numTupleAffected(n);
  cursor.HasResult(has);
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(has);
  EXPECT_EQ(cursor.exec(), clALREADY_EXECUTED);  // sent and run again all the same
  EXPECT_EQ(server.Frames(3).size(), 2u);
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_EQ(server.Frames(3).back().text(), "drop table \"__QTMPF_12\"");
}

TEST_F(Client, AStatementWithoutResultOpensToElevenAndRaisesNothing) {
  FakeServer server(FakeServer::Standard(kUsers));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("create table t (a int4)", false), 0);
  EXPECT_EQ(cursor.open(), clNO_MORE_TUPLES);
  EXPECT_FALSE(cursor.ErrorStatus().IsError());
  bool has = true;
  cursor.HasResult(has);
  EXPECT_FALSE(has);
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_EQ(server.Frames(3).size(), 1u);  // nothing to drop
}

TEST_F(Client, AReadResultIsDroppedUnlessItsNameWasTaken) {
  const struct {
    const char* name;
    bool keep;
    bool dropped;
  } cases[] = {{"__QTMPF_3", false, true}, {"R", false, false}, {"__QTMPF_4", true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer server(results(k.name, 2));
    TarvConnect conn("127.0.0.1", server.Port());
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    ASSERT_EQ(cursor.declare("select a from R", false), 0);
    EXPECT_EQ(cursor.open(), clNO_MORE_TUPLES);
    EXPECT_FALSE(cursor.ErrorStatus().IsError());
    if (k.keep) {
      char* name = nullptr;
      cursor.getResultName(name);
      EXPECT_STREQ(name, k.name);
      free(name);
    }
    EXPECT_EQ(cursor.close(), 0);
    EXPECT_EQ(server.Frames(3).size(), k.dropped ? 2u : 1u);
  }
}

TEST_F(Client, AServerErrorAbortsEveryCursorOfTheConnection) {
  FakeServer server(FakeServer::Standard(kUsers, [](FakeConn& c, const std::string& text) {
    if (text == "bad")
      c.SendError("-1067: KEL Error \"User authentication is required.\"", -1067);
    else
      c.SendSqlReply(0, 1);
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor a(conn, TarvErrorStatus::kExtended), b(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(b.declare("good", false), 0);
  ASSERT_EQ(a.declare("bad", false), 0);
  EXPECT_EQ(a.exec(), clSERVER_ERROR);
  TarvErrorStatus& e = a.ErrorStatus();
  EXPECT_EQ(e.GetServerErrorCode(), -1067);
  EXPECT_STREQ(e.GetSqlClass(), "QA");
  EXPECT_EQ(b.exec(), clXACT_ABORTED);
  EXPECT_EQ(server.Frames(3).size(), 1u);
  ASSERT_EQ(b.declare("good", false), 0);  // a new statement clears the abort
  EXPECT_EQ(b.exec(), 0);
}

TEST_F(Client, AReplyOfTheWrongKindOrWithAnOverlongNameIsRefused) {
  const struct {
    const char* what;
    std::function<void(FakeConn&)> answer;
    const char* explanation;
  } cases[] = {
      {"a success reply", [](FakeConn& c) { c.SendSuccess(); }, "packet type 8"},
      {"a result name of 200 characters",
       [](FakeConn& c) { c.SendSqlReply(1, 0, std::string(200, 'n').c_str()); },
       "of 200 characters"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FakeServer server(FakeServer::Standard(kUsers, [&](FakeConn& c, const std::string&) {
      k.answer(c);
      return true;
    }));
    TarvConnect conn("127.0.0.1", server.Port());
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    ASSERT_EQ(cursor.declare("select 1", false), 0);
    EXPECT_EQ(cursor.exec(), clSERVER_ERROR);
    EXPECT_NE(std::string(cursor.ErrorStatus().GetExtendedErrorString()).find(k.explanation),
              std::string::npos);
    EXPECT_STREQ(cursor.Cursor()->ResultName(), "");
  }
}

TEST_F(Client, AFailedDropIsAServerError) {
  FakeServer server(FakeServer::Standard(kUsers, [](FakeConn& c, const std::string& text) {
    if (text.rfind("drop table", 0) == 0)
      c.SendError("-1021: KEL Error \"File (extent or index) not found.\"", -1021);
    else
      c.SendSqlReply(1, 0, "__QTMPF_9");
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select a from R", false), 0);
  ASSERT_EQ(cursor.exec(), 0);
  EXPECT_EQ(cursor.close(), clSERVER_ERROR);
  EXPECT_EQ(cursor.ErrorStatus().GetServerErrorCode(), -1021);
  EXPECT_STREQ(cursor.Cursor()->ResultName(), "");
}

TEST_F(Client, AClosedConnectionAnswers26WithoutARequest) {
  FakeServer server(FakeServer::Standard(kUsers));
  TarvConnect conn("127.0.0.1", server.Port());
  EXPECT_EQ(conn.is_open(), 0);
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);  // opens it
  EXPECT_EQ(conn.is_open(), 1);
  EXPECT_EQ(conn.close(), 1);
  EXPECT_EQ(conn.is_open(), 0);
  // Whatever the opening sent is counted once the server has seen the end.
  ASSERT_TRUE(server.WaitForEnded(1));
  const size_t before = server.Frames().size();
  EXPECT_EQ(cursor.declare("select 1", false), clNOT_CONNECTED);
  EXPECT_EQ(cursor.authenticate("alice", "pw"), clNOT_CONNECTED);
  EXPECT_EQ(cursor.beginTransaction(), clNOT_CONNECTED);
  const char* base = "unchanged";
  EXPECT_EQ(cursor.getBaseName(base), clNOT_CONNECTED);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(server.Frames().size(), before);
  EXPECT_FALSE(cursor.ErrorStatus().IsError());  // 26 is not raised
}

// --- TLS ---

TEST_F(Client, TheLoginGoesOverTlsToAServerVerifiedByFingerprintOrCaFile) {
  TestCertificate cert;
  ASSERT_NE(cert.Context(), nullptr);
  FakeServer server(FakeServer::Standard(kUsers), cert.Context());
  // The fingerprint as a user may write it: lower case, without colons.
  std::string loose;
  for (const char c : cert.Fingerprint())
    if (c != ':') loose += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* variable;
    std::string value;
  } cases[] = {{"TARVQL_SSLFINGERPRINT", cert.Fingerprint()},
               {"TARVQL_SSLFINGERPRINT", loose},
               {"TARVQL_SSLROOTCERT", cert.CaFile()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv(c.variable, c.value.c_str(), 1);
    auto conn = connect_to(server);
    unsetenv(c.variable);
    EXPECT_TRUE(conn->Transport()->Encrypted());
    EXPECT_EQ(conn->authenticate("alice", "pw"), 0);
  }
  EXPECT_EQ(server.Frames(27).size(), 3u);
}

}  // namespace client_tests
}  // namespace
