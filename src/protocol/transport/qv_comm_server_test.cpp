// Tests of the server transport over thread-package sockets and of TLS: a
// client in an operating-system thread of its own talks to the server side
// running as cooperative threads. Covers a client closing inside a body, a
// socket shut down under a waiting reader, the stream buffer over the
// client's helper, the server's own certificate, a login over TLS with a
// pinned fingerprint or a CA file, an untrusted server refused, and a
// plain-TCP login refused from an address that is not this machine's.
#include "qv_comm_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error_manager.h"
#include "qv_comm_client.h"
#include "qv_manager.h"
#include "qv_socket.h"
#include "qv_test_util.h"
#include "qv_text.h"
#include "qv_tls.h"
#include "sthread_test_util.h"

namespace {

struct temp_dir {
  temp_dir() {
    char d[] = "/tmp/qv_tls_XXXXXX";
    path = mkdtemp(d);
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
  std::string path;
};

TEST(QV_Comm_Server, AClientClosingInsideABodyGivesTheShorterCount) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  sfile_t served(sv[0], 2);
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  close(sv[1]);
  QV_Comm_Server_t comm(served);
  char buf[8];
  testing::internal::CaptureStdout();
  EXPECT_EQ(comm.ReadWrap(buf, 8), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  W_COERCE(served.close());
}

TEST(QV_Comm_Server, AShutDownSocketEndsAWaitingReadQuietly) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  sfile_t served(sv[0], 2);
  QV_Comm_Server_t comm(served);
  int got = 1;
  testing::internal::CaptureStdout();
  auto* reader = new fn_thread_t([&] {
    char buf[4];
    got = comm.ReadWrap(buf, 4);
  });
  W_COERCE(reader->fork());
  while (reader->status() != sthread_t::t_blocked) sthread_t::yield();
  W_COERCE(served.cancel());  // as the server does to its clients at shutdown
  W_COERCE(reader->wait());
  delete reader;
  EXPECT_LT(got, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  W_COERCE(served.close());
  close(sv[1]);
}

TEST(server_sockbuf, ReadsTheHelpersFileAndEndsWithMinusOne) {
  int p = 0;
  const int helper = CreateServerSocket(p, INADDR_LOOPBACK);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(helper, reinterpret_cast<sockaddr*>(&a), &len);
  server_sockbuf buf;
  ASSERT_EQ(buf.open(htonl(INADDR_LOOPBACK), ntohs(a.sin_port)), 0);
  const int conn = accept(helper, nullptr, nullptr);  // already queued
  ASSERT_GE(conn, 0);
  const std::string file = "1|\"a\"\n2|\"b\"\n";
  ASSERT_EQ(write(conn, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(conn);
  std::istream in(&buf);
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  EXPECT_EQ(all, file);
  char c;
  EXPECT_EQ(buf.read(&c, 1), -1);  // the end is -1, not 0
  close(helper);
}

TEST(server_sockbuf, OpeningWhereNothingListensIsDataTypeError43) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  int p = 0;
  const int probe = CreateServerSocket(p, INADDR_LOOPBACK);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);  // nothing listens there now
  server_sockbuf buf;
  EXPECT_EQ(buf.open(htonl(INADDR_LOOPBACK), ntohs(a.sin_port)), 43);
  EXPECT_EQ(em.GetUserErrorCode(), -8043);
  EXPECT_STREQ(em.GetSqlClass(), "QT");
  EXPECT_STREQ(em.GetSqlSubclass(), "000");
  EXPECT_NE(std::string(em.GetInternalErrorString()).find("Socket connect failed"),
            std::string::npos);
  EXPECT_FALSE(buf.file().is_open());
  BaseErrorManager::SetCurrent(nullptr);
}

// The port of a listening socket.
uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(server_sockbuf, APortOutOfRangeIsRefusedNotCut) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  int p = 0;
  const int helper = CreateServerSocket(p, INADDR_LOOPBACK);
  const int port = portOf(helper);
  server_sockbuf buf;
  for (int bad : {0, -1, 65536 + port}) {
    EXPECT_EQ(buf.open(htonl(INADDR_LOOPBACK), bad), 43) << bad;
    EXPECT_FALSE(buf.file().is_open());
  }
  EXPECT_EQ(buf.open(htonl(INADDR_LOOPBACK), port), 0);
  close(helper);
  BaseErrorManager::SetCurrent(nullptr);
}

TEST(server_sockbuf, AHelperThatSaysNothingTimesOut) {
  int p = 0;
  const int helper = CreateServerSocket(p, INADDR_LOOPBACK);
  server_sockbuf buf;
  buf.set_timeouts(2000, 150);
  ASSERT_EQ(buf.open(htonl(INADDR_LOOPBACK), portOf(helper)), 0);
  const int conn = accept(helper, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  const stime_t start = sthread_t::clock_now();
  char c;
  testing::internal::CaptureStdout();
  EXPECT_EQ(buf.read(&c, 1), -1);
  testing::internal::GetCapturedStdout();
  const int64_t waited = elapsed_ms(start);
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 1500);
  close(conn);
  close(helper);
}

TEST(server_sockbuf, AConnectNobodyTakesTimesOut) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  // A listener that accepts nothing, its queue full: further connects are
  // left waiting for an answer that never comes.
  const int helper = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(helper, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(helper, 0), 0);
  a.sin_port = htons(portOf(helper));
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  usleep(50000);
  server_sockbuf buf;
  buf.set_timeouts(200, 2000);
  const stime_t start = sthread_t::clock_now();
  EXPECT_EQ(buf.open(htonl(INADDR_LOOPBACK), portOf(helper)), 43);
  const int64_t waited = elapsed_ms(start);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 1500);
  EXPECT_NE(std::string(em.GetInternalErrorString()).find("Socket connect failed"),
            std::string::npos);
  EXPECT_FALSE(buf.file().is_open());
  for (int fd : queued) close(fd);
  close(helper);
  BaseErrorManager::SetCurrent(nullptr);
}

TEST(QV_TlsServer, MakesItsCertificateOnceWithAPrivateKey) {
  temp_dir dir;
  std::string error;
  testing::internal::CaptureStderr();
  auto first = QV_TlsServer::Open(dir.path, nullptr, nullptr, nullptr, error);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(first->Fingerprint().size(), 32u * 3 - 1);
  EXPECT_NE(logged.find(first->Fingerprint()), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/" + kTlsKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next start uses the same certificate.
  testing::internal::CaptureStderr();
  auto second = QV_TlsServer::Open(dir.path, nullptr, nullptr, nullptr, error);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Fingerprint(), first->Fingerprint());
  // A key without its certificate is not replaced.
  std::filesystem::remove(dir.path + "/" + kTlsCertFile);
  EXPECT_EQ(QV_TlsServer::Open(dir.path, nullptr, nullptr, nullptr, error), nullptr);
  EXPECT_NE(error.find("only one of"), std::string::npos);
}

// One connection: the client thread runs `client`, the server side accepts
// (with TLS when tls is given) and receives one message.
struct exchange {
  int result = 0;
  std::string text;
  std::string refusal;
};

exchange serve_one(SSL_CTX* tls, const sockaddr_in* present_peer,
                   const std::function<void(uint16_t)>& client) {
  qv_loopback_listener l;
  std::thread t(client, l.port);
  sfile_t conn;
  QV_Manager_t m(QV_Side::kServer);
  l.accept(conn, m, tls != nullptr);
  if (present_peer != nullptr)
    m.SetConnection(tls != nullptr, reinterpret_cast<const sockaddr*>(present_peer),
                    sizeof *present_peer);
  exchange e;
  SSL* ssl = tls ? QV_TlsAccept(tls, conn) : nullptr;
  if (tls == nullptr || ssl != nullptr) {
    QV_Comm_Server_t comm(conn, ssl);
    QV_Data_t* got = nullptr;
    e.result = comm.RecvData(m, got);
    if (e.result == 1) {
      auto* login = static_cast<QV_AuthenticateData_t*>(got);
      e.text = std::string(login->UserName()) + "/" + std::string(login->Password());
      QV_SuccessMsg_t ok;
      comm.SendData(m, ok);
    }
    delete got;
    e.refusal = m.Refusal();
    QV_TlsEnd(ssl);
  } else {
    e.result = -2;
  }
  W_COERCE(conn.close());
  t.join();
  return e;
}

// The client's side: connect, log in, read the one reply (its type, or a
// negative result).
int login(uint16_t port, const QV_TlsClientConfig* tls, std::string& error,
          const std::string& password = "pw") {
  std::unique_ptr<QV_Comm_Client_t> c = QV_Connect("127.0.0.1", port, tls, error);
  if (c == nullptr) return -10;
  QV_Manager_t m(QV_Side::kClient);
  QV_AuthenticateData_t body("alice", password.c_str());
  if (c->SendData(m, body) != 1) return -11;
  QV_Data_t* reply = nullptr;
  const int r = c->RecvData(m, reply);
  const int type = r == 1 ? reply->GetPktType() : -r - 20;
  delete reply;
  // After an error reply the server closes the connection.
  if (type == 7 && c->RecvData(m, reply) != 0) return -12;
  return type;
}

// A server certificate made in a temporary folder; its log line is swallowed.
struct made_tls {
  made_tls() {
    testing::internal::CaptureStderr();
    server = QV_TlsServer::Open(dir.path, nullptr, nullptr, nullptr, error);
    testing::internal::GetCapturedStderr();
  }
  temp_dir dir;
  std::string error;
  std::unique_ptr<QV_TlsServer> server;
};

TEST(QV_Tls, ALoginTravelsOverTlsToAVerifiedServer) {
  made_tls made;
  const auto& [dir, error, server] = made;
  ASSERT_NE(server, nullptr) << error;
  const QV_TlsClientConfig pin{"", server->Fingerprint(), ""};
  const QV_TlsClientConfig ca{dir.path + "/" + kTlsCertFile, "", "localhost"};
  // A dotted host is matched against the certificate's IP addresses.
  const QV_TlsClientConfig ca_ip{dir.path + "/" + kTlsCertFile, "", "127.0.0.1"};
  // A message longer than a TLS record (the password here) spans records.
  std::string long_password(40000, 'p');
  long_password[16383] = long_password[16384] = 'x';
  const struct {
    const QV_TlsClientConfig* cfg;
    std::string password;
  } cases[] = {{&pin, "pw"}, {&ca, "pw"}, {&ca_ip, "pw"}, {&pin, long_password}};
  // A login over TLS is accepted from any address.
  const sockaddr_in remote{AF_INET, 0, {htonl(0x0a000005)}, {}};
  for (const auto& c : cases) {
    int got = 0;
    std::string cerr;
    exchange e = serve_one(server->ctx(), &remote,
                           [&](uint16_t port) { got = login(port, c.cfg, cerr, c.password); });
    EXPECT_EQ(e.result, 1) << e.refusal;
    EXPECT_EQ(e.text, "alice/" + c.password);
    EXPECT_EQ(got, 8) << cerr;  // the success reply
  }
}

// Pieces leave in records of up to 16 KB, each as full as it can be; a
// write the peer did not take ends the rest.
TEST(QV_Tls, PiecesAreGatheredIntoFullRecords) {
  std::string header(16, 'h'), small(24, 's'), page(8192, 'p'), big(40000, 'b');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto piece = [](std::string& s) { return iovec{s.data(), s.size()}; };
  const struct {
    const char* what;
    std::vector<iovec> pieces;
    std::vector<size_t> records;
  } cases[] = {
      {"a small message", {piece(header), piece(small)}, {40}},
      {"a page", {piece(header), piece(page)}, {8208}},
      {"a long body", {piece(header), piece(big)}, {16384, 16384, 7248}},
      {"two pages", {piece(header), piece(page), piece(header), piece(page)}, {16384, 32}},
      {"nothing", {}, {}},
  };
  std::vector<char> buf;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sent, expected;
    std::vector<size_t> records;
    for (const iovec& v : c.pieces) expected.append(static_cast<char*>(v.iov_base), v.iov_len);
    const long n = QV_TlsWritePieces(c.pieces.data(), static_cast<int>(c.pieces.size()), buf,
                                     [&](const char* p, size_t len) -> long {
                                       records.push_back(len);
                                       sent.append(p, len);
                                       return static_cast<long>(len);
                                     });
    EXPECT_EQ(n, static_cast<long>(expected.size()));
    EXPECT_EQ(records, c.records);
    EXPECT_TRUE(sent == expected);
  }
  const iovec long_body[] = {piece(header), piece(big)};
  for (const long failure : {0L, -1L}) {
    int calls = 0;
    const long n = QV_TlsWritePieces(long_body, 2, buf, [&](const char*, size_t len) -> long {
      return ++calls == 2 ? failure : static_cast<long>(len);
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(n, failure == 0 ? 16384 : -1);
  }
}

TEST(QV_Tls, AnUnverifiedServerIsRefusedBeforeTheLogin) {
  made_tls made;
  const auto& [dir, error, server] = made;
  ASSERT_NE(server, nullptr) << error;
  testing::internal::CaptureStderr();
  const QV_TlsClientConfig wrong_pin{"", std::string(95, 'A'), ""};
  const QV_TlsClientConfig wrong_host{dir.path + "/" + kTlsCertFile, "", "elsewhere.example"};
  const QV_TlsClientConfig wrong_ip{dir.path + "/" + kTlsCertFile, "", "127.0.0.2"};
  const QV_TlsClientConfig nothing{};
  for (const QV_TlsClientConfig* cfg : {&wrong_pin, &wrong_host, &wrong_ip, &nothing}) {
    int got = 0;
    std::string cerr;
    exchange e =
        serve_one(server->ctx(), nullptr, [&](uint16_t port) { got = login(port, cfg, cerr); });
    EXPECT_EQ(got, -10);  // no connection: the password never left
    EXPECT_NE(e.result, 1);
    EXPECT_FALSE(cerr.empty());
  }
  testing::internal::GetCapturedStderr();
}

TEST(QV_Tls, APasswordTravelsInTheClearOnlyToALoopbackAddress) {
  const struct {
    sockaddr_in peer;
    bool plain;
  } cases[] = {
      {{AF_INET, 0, {htonl(0x7f000001)}, {}}, true},    // 127.0.0.1
      {{AF_INET, 0, {htonl(0x7f0a0b0c)}, {}}, true},    // 127.10.11.12
      {{AF_INET, 0, {htonl(0xc0000202)}, {}}, false},   // 192.0.2.2
      {{AF_INET, 0, {htonl(0x80000001)}, {}}, false},   // 128.0.0.1
      {{AF_INET6, 0, {htonl(0x7f000001)}, {}}, false},  // not an IPv4 address
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QV_PlainAllowed(reinterpret_cast<const sockaddr*>(&c.peer), sizeof c.peer), c.plain)
        << std::hex << ntohl(c.peer.sin_addr.s_addr);
  }
  const sockaddr_in lo{AF_INET, 0, {htonl(0x7f000001)}, {}};
  EXPECT_FALSE(QV_PlainAllowed(reinterpret_cast<const sockaddr*>(&lo), sizeof lo - 1));
  EXPECT_FALSE(QV_PlainAllowed(nullptr, 0));
}

// A client whose server went away mid-session sees a failed write, never
// SIGPIPE: the TLS session writes with MSG_NOSIGNAL. (The thread package
// ignores SIGPIPE in this program; the test counts it instead.)
TEST(QV_Tls, AWriteToAServerThatLeftFailsWithoutSigpipe) {
  sigpipe_counter sigpipes;
  made_tls made;
  auto& [dir, error, server] = made;
  ASSERT_NE(server, nullptr) << error;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread peer([&] {
    SSL* s = SSL_new(server->ctx());
    SSL_set_fd(s, sv[1]);
    if (SSL_accept(s) == 1) {
      char b;
      SSL_read(s, &b, 1);
    }
    SSL_free(s);
    close(sv[1]);
  });
  const QV_TlsClientConfig pin{"", server->Fingerprint(), ""};
  SSL* ssl = QV_TlsConnect(sv[0], pin, error);
  ASSERT_NE(ssl, nullptr) << error;
  QV_Comm_Client_t c(sv[0], ssl);
  char one = 'x';
  ASSERT_EQ(c.WriteWrap(&one, 1), 1);
  peer.join();  // the peer read one byte and closed
  std::string block(65536, 'b');
  int last = 1;
  for (int i = 0; i < 20 && last > 0; ++i) last = c.WriteWrap(block.data(), 65536);
  EXPECT_LE(last, 0);
  EXPECT_EQ(sigpipes.seen(), 0);
}

TEST(QV_Tls, APlainLoginFromAnotherMachineIsRefusedAndTheConnectionClosed) {
  const sockaddr_in remote{AF_INET, 0, {htonl(0xc0a8010a)}, {}};  // 192.168.1.10
  int got = 0;
  std::string cerr;
  exchange e =
      serve_one(nullptr, &remote, [&](uint16_t port) { got = login(port, nullptr, cerr); });
  EXPECT_EQ(e.result, -1);
  EXPECT_NE(e.refusal.find("login refused"), std::string::npos);
  EXPECT_EQ(got, 7) << cerr;  // an error reply, then the end of the connection
  // From this machine the same login is accepted.
  exchange local =
      serve_one(nullptr, nullptr, [&](uint16_t port) { got = login(port, nullptr, cerr); });
  EXPECT_EQ(local.result, 1);
  EXPECT_EQ(got, 8);
}

}  // namespace
