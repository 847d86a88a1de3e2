// Tests of the framing and the message manager over a transport in memory:
// the header's bytes and printed form, fragments and their flags, both byte
// orders, a peer that stops inside a header or a body, and what a receiver
// refuses: hostile lengths (before allocating), unknown and wrong-direction
// types, requests before login (and the checks that stay when they are read
// past), a plain-TCP login from another machine, malformed bodies, the
// address of a port message, and the error reply of a refusal.
#include "qv_comm.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "error_manager.h"
#include "error_table.h"
#include "qv_fetch.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_test_util.h"
#include "qv_text.h"

namespace {

std::string header(uint16_t type, uint16_t flags, uint32_t len, uint32_t pid = 1234) {
  QV_MsgHeader_t h;
  h.pktType = type;
  h.flags = flags;
  h.bodyLen = len;
  h.pid = pid;
  char b[16];
  h.Encode(b);
  return std::string(b, 16);
}

std::string printed(const QV_MsgHeader_t& h) {
  std::ostringstream o;
  o << h;
  return o.str();
}

sockaddr_in address(const char* dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

// A server's manager for a connection from the given address.
QV_Manager_t server_from(const char* dotted, bool encrypted, bool logged_in) {
  QV_Manager_t m(QV_Side::kServer);
  const sockaddr_in a = address(dotted);
  m.SetConnection(encrypted, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (logged_in) m.LoginAccepted();
  return m;
}

TEST(QV_MsgHeader, BytesAreBigEndianAndPrintAsSpecified) {
  QV_MsgHeader_t h;
  h.pktType = 3;
  h.flags = QV_MsgHeader_t::kMoreData;
  h.bodyLen = 27;
  h.pid = 1234;
  char b[16];
  h.Encode(b);
  EXPECT_EQ(std::string(b, 16), bytes({0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 27, 0, 0, 4, 0xd2}));
  EXPECT_EQ(printed(h), "(QV_QUERYEXEC_REQ,QV_BIG_ENDIAN,QV_MORE_DATA,QV_NO_ERROR,0,27,1234)");
  QV_MsgHeader_t back;
  back.Decode(b);
  EXPECT_EQ(printed(back), printed(h));

  const std::pair<uint16_t, const char*> names[] = {
      {0, "QV_NULL"}, {6, "QV_OBJ_FETCH_REQ"}, {7, "Junk"}, {40, "Junk"}};
  for (auto [type, name] : names) {
    QV_MsgHeader_t t;
    t.pktType = type;
    t.flags = QV_MsgHeader_t::kLittleEndian | QV_MsgHeader_t::kError;
    t.bodyLen = 0xffffffff;
    EXPECT_EQ(printed(t),
              std::string("(") + name + ",QV_LITTLE_ENDIAN,QV_NO_DATA,QV_ERROR,0,4294967295,0)");
  }
}

// A writer that takes at most `most` bytes a call, as a full socket does,
// gets every byte once and in order, with more pieces than one call takes;
// a peer that goes or an error ends the write.
TEST(QV_WritePieces, ShortWritesResumeWhereTheyStopped) {
  std::vector<std::string> texts;
  for (int i = 0; i < 11; ++i) texts.push_back(std::string(static_cast<size_t>(i * 3), 'a' + i));
  for (const int count : {2, 11}) {
    std::vector<iovec> pieces;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      pieces.push_back({texts[i].data(), texts[i].size()});
      expected += texts[i];
    }
    for (const size_t most : {size_t{1}, size_t{5}, size_t{1000}}) {
      SCOPED_TRACE(std::to_string(count) + " pieces, " + std::to_string(most) + " a call");
      std::string got;
      const long n = QV_WritePieces(pieces.data(), count, [&](const iovec* v, int k) -> long {
        EXPECT_LE(k, kQvWritePieces);
        size_t left = most;
        for (int i = 0; i < k && left > 0; ++i) {
          const size_t take = std::min(left, v[i].iov_len);
          got.append(static_cast<const char*>(v[i].iov_base), take);
          left -= take;
        }
        return static_cast<long>(most - left);
      });
      EXPECT_EQ(n, static_cast<long>(expected.size()));
      EXPECT_EQ(got, expected);
    }
  }
  std::string a(10, 'a'), b(10, 'b');
  const iovec two[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  for (const long failure : {0L, -1L}) {
    int calls = 0;
    const long n = QV_WritePieces(
        two, 2, [&](const iovec*, int) -> long { return ++calls == 1 ? 7 : failure; });
    EXPECT_EQ(n, failure == 0 ? 7 : -1);
  }
}

TEST(QV_Comm, AFetchReplyOfThreeFragmentsCarriesMoreDataOnTheFirstTwo) {
  auto* r = new fetchReply;
  r->totalLen = 10;
  dataBlock* b2 = new dataBlock{4, new char[4]{'g', 'h', 'i', 'j'}, nullptr};
  r->blocks = new dataBlock{6, new char[6]{'a', 'b', 'c', 'd', 'e', 'f'}, b2};
  QV_FetchObjectReply_t reply(r);
  mem_comm wire;
  QV_Manager_t m;
  ASSERT_EQ(wire.SendData(m, reply), 1);
  EXPECT_EQ(wire.writes, 3);  // header and body leave together
  const std::string& s = wire.sent;
  ASSERT_EQ(s.size(), 16u * 3 + 4 + 6 + 4);
  QV_MsgHeader_t h[3];
  h[0].Decode(s.data());
  h[1].Decode(s.data() + 20);
  h[2].Decode(s.data() + 42);
  EXPECT_EQ(h[0].flags, 2);
  EXPECT_EQ(h[1].flags, 2);
  EXPECT_EQ(h[2].flags, 0);
  EXPECT_EQ(h[0].bodyLen, 4u);
  EXPECT_EQ(h[1].bodyLen, 6u);
  EXPECT_EQ(h[2].bodyLen, 4u);
  for (const QV_MsgHeader_t& x : h) {
    EXPECT_EQ(x.pktType, 21);
    EXPECT_EQ(x.pid, static_cast<uint32_t>(getpid()));
  }
  // Received whole by a side that accepts every type with a class.
  mem_comm in(s);
  QV_Data_t* got = nullptr;
  ASSERT_EQ(in.RecvData(m, got), 1);
  std::unique_ptr<QV_Data_t> own(got);
  const fetchReply* g = static_cast<QV_FetchObjectReply_t*>(got)->GetRecord();
  EXPECT_EQ(g->totalLen, 10u);
  EXPECT_EQ(std::string(g->blocks->data, 6), "abcdef");
  EXPECT_EQ(std::string(g->blocks->next->data, 4), "ghij");
}

// Two messages of one fragment each leave in one write with the bytes that
// sending each in turn gives; a message of more fragments is refused before
// anything is written.
TEST(QV_Comm, TwoMessagesSentTogetherAreTheBytesOfEachInTurnInOneWrite) {
  std::string page(64, 'p');
  QV_ScanDataReply_t first(page.data(), static_cast<uint32_t>(page.size()), 1);
  QV_SqlReply_t second("T1", 3, 0);
  mem_comm apart;
  QV_Manager_t m;
  ASSERT_EQ(apart.SendData(m, first), 1);
  ASSERT_EQ(apart.SendData(m, second), 1);
  QV_ScanDataReply_t first2(page.data(), static_cast<uint32_t>(page.size()), 1);
  QV_SqlReply_t second2("T1", 3, 0);
  mem_comm together;
  ASSERT_EQ(together.SendTwo(m, first2, second2), 1);
  EXPECT_EQ(together.writes, 1);
  EXPECT_EQ(together.sent, apart.sent);

  auto* r = new fetchReply;
  r->totalLen = 4;
  r->blocks = new dataBlock{2, new char[2]{'a', 'b'},
                            new dataBlock{2, new char[2]{'c', 'd'}, nullptr}};
  QV_FetchObjectReply_t many(r);
  QV_SqlReply_t after("T2", 1, 0);
  mem_comm refused;
  EXPECT_EQ(refused.SendTwo(m, many, after), -1);
  EXPECT_EQ(refused.writes, 0);
  EXPECT_TRUE(refused.sent.empty());
}

TEST(QV_Comm, ABareRequestIsOneHeaderAndDecodesNothing) {
  QV_CommitXct_t commit;
  mem_comm wire;
  QV_Manager_t client(QV_Side::kClient);
  ASSERT_EQ(wire.SendData(client, commit), 1);
  EXPECT_EQ(wire.sent, header(15, 0, 0, static_cast<uint32_t>(getpid())));
  QV_Manager_t server = server_from("127.0.0.1", false, true);
  server.endianType = QV_LITTLE_ENDIAN;
  mem_comm in(wire.sent);
  QV_Data_t* got = nullptr;
  ASSERT_EQ(in.RecvData(server, got), 1);
  std::unique_ptr<QV_Data_t> own(got);
  EXPECT_EQ(got->GetPktType(), 15);
  EXPECT_EQ(got->data, nullptr);
  EXPECT_EQ(server.endianType, QV_LITTLE_ENDIAN);  // an empty fragment leaves it
}

TEST(QV_Comm, DecodesBothByteOrdersAndRecordsTheLast) {
  // A statement reply from a little-endian sender and from a big-endian one.
  const std::string little = header(10, 1, 8) + bytes({3, 0, 0, 0, 0, 0, 'T', '1'});
  const std::string big = header(10, 0, 8) + bytes({0, 0, 0, 3, 0, 0, 'T', '1'});
  QV_Manager_t m(QV_Side::kClient);
  for (const auto& [wire, order] : {std::pair{little, 1}, std::pair{big, 0}}) {
    mem_comm in(wire);
    QV_Data_t* got = nullptr;
    ASSERT_EQ(in.RecvData(m, got), 1);
    std::unique_ptr<QV_Data_t> own(got);
    const auto* reply = static_cast<QV_SqlReply_t*>(got);
    EXPECT_EQ(reply->ResultCnt(), 3u);
    EXPECT_STREQ(reply->GetResExtentName(), "T1");
    EXPECT_EQ(m.endianType, order);
  }
}

TEST(QV_Comm, APeerClosingInsideAHeaderOrABodyGivesZero) {
  const std::string full = header(3, 0, 8) + "select;";
  QV_Manager_t m = server_from("127.0.0.1", false, true);
  struct {
    size_t keep;
    bool object;
  } cases[] = {{0, false}, {10, false}, {16 + 3, true}, {16 + 7, true}};
  for (const auto& c : cases) {
    mem_comm in(full.substr(0, c.keep));
    QV_Data_t* got = nullptr;
    EXPECT_EQ(in.RecvData(m, got), 0) << c.keep;
    EXPECT_EQ(got != nullptr, c.object) << c.keep;
    if (got) {
      EXPECT_EQ(got->data, nullptr);  // the partial body was freed
    }
    delete got;
  }
  mem_comm failing(full);
  failing.fail_reads = true;
  QV_Data_t* got = nullptr;
  EXPECT_EQ(failing.RecvData(m, got), -1);
  EXPECT_EQ(got, nullptr);
}

// Every refusal: -1, a reason, nothing read past the header that gave it
// away, and on a server an error reply that says why.
struct refusal {
  const char* what;
  std::string wire;
  QV_Side side;
  bool logged_in;
  const char* reason;  // a part of the reason
  size_t read;         // bytes read before refusing
};

TEST(QV_Comm, RefusesWhatTheSideNeverReceives) {
  const refusal cases[] = {
      {"a body of 4 GiB", header(3, 0, 0xffffffff), QV_Side::kServer, true, "4294967295", 16},
      {"a page over 8 KB", header(23, 0, 8193), QV_Side::kClient, true, "8193", 16},
      {"a body over 4 MiB", header(19, 0, (4u << 20) + 1), QV_Side::kClient, true, "at most", 16},
      {"an unknown type", header(40, 0, 0), QV_Side::kServer, true, "unknown packet type 40", 16},
      {"a monitor message", header(36, 0, 0), QV_Side::kClient, true, "unknown packet type 36", 16},
      {"a reply sent to a server", header(10, 0, 6), QV_Side::kServer, true, "not a request", 16},
      {"a request sent to a client", header(3, 0, 2), QV_Side::kClient, true, "not a reply", 16},
      {"a type no program sends", header(17, 0, 0), QV_Side::kClient, true, "not a reply", 16},
      {"a request before login", header(15, 0, 0), QV_Side::kServer, false, "before login", 16},
      {"a second fragment of a single-fragment type",
       header(3, 2, 2) + bytes({'a', 0}) + header(3, 0, 2) + bytes({'b', 0}), QV_Side::kServer,
       true, "single fragment", 18},
      {"a fragment of another type", header(21, 2, 4) + bytes({0, 0, 0, 1}) + header(3, 0, 0),
       QV_Side::kAny, true, "in the middle", 36},
      {"a text without its NUL", header(3, 0, 3) + "abc", QV_Side::kServer, true, "malformed", 19},
      {"a type without a class", header(1, 0, 0), QV_Side::kAny, true, "no object", 16},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    QV_Manager_t m = c.side == QV_Side::kServer ? server_from("127.0.0.1", false, c.logged_in)
                                                : QV_Manager_t(c.side);
    mem_comm in(c.wire);
    QV_Data_t* got = nullptr;
    // A body of 4 GiB that were allocated would end in 2 (no memory) or 0
    // (the stream ends): -1 shows it was refused first.
    EXPECT_EQ(in.RecvData(m, got), -1);
    delete got;
    EXPECT_NE(m.Refusal().find(c.reason), std::string::npos) << m.Refusal();
    EXPECT_EQ(in.read_bytes, c.read);
    if (c.side == QV_Side::kServer) {
      // The client is told why, in the form its error manager reads.
      mem_comm back(in.sent);
      QV_Manager_t client(QV_Side::kClient);
      QV_Data_t* reply = nullptr;
      ASSERT_EQ(back.RecvData(client, reply), 1);
      ClientErrorManager em;
      em.SetServerResponse(reply);
      delete reply;
      EXPECT_LT(em.GetServerErrorCode(), 0);
      EXPECT_STREQ(em.GetSqlClass(), "QA");
      EXPECT_NE(std::string(em.GetExplanation()).find(c.reason), std::string::npos);
    } else {
      EXPECT_TRUE(in.sent.empty());
    }
  }
}

// An object id travels both ways: a client's fetch request, and a server's
// answer to a record call naming the record after the change.
TEST(QV_Manager, AnObjectIdIsAdmittedOnBothSides) {
  QV_MsgHeader_t h;
  h.Decode(header(6, 0, 16).data());
  QV_Manager_t server = server_from("127.0.0.1", false, true);
  EXPECT_TRUE(server.Admit(h, true, 0, 0, 0)) << server.Refusal();
  QV_Manager_t client(QV_Side::kClient);
  EXPECT_TRUE(client.Admit(h, true, 0, 0, 0)) << client.Refusal();
  // Its neighbours keep their one direction.
  QV_MsgHeader_t request, reply;
  request.Decode(header(5, 0, 0).data());
  reply.Decode(header(7, 0, 0).data());
  EXPECT_FALSE(client.Admit(request, true, 0, 0, 0));
  EXPECT_FALSE(server.Admit(reply, true, 0, 0, 0));
}

// A reader that reads requests past before login makes every check but the
// one of the login; what needs a login is told by the type.
TEST(QV_Manager, AdmitToSkipMakesEveryCheckButTheLogin) {
  struct Case {
    const char* what;
    std::string wire;  // the header
    const char* from;
    bool admitted;  // by Admit
    bool skipped;   // by AdmitToSkip
  } cases[] = {
      {"a statement", header(3, 0, 10), "127.0.0.1", false, true},
      {"a request without a body", header(14, 0, 0), "127.0.0.1", false, true},
      {"the login", header(27, 0, 10), "127.0.0.1", true, true},
      {"a body over 4 MiB", header(3, 0, (4u << 20) + 1), "127.0.0.1", false, false},
      {"a reply", header(10, 0, 6), "127.0.0.1", false, false},
      {"an unknown type", header(29, 0, 0), "127.0.0.1", false, false},
      {"a plain login from afar", header(27, 0, 10), "10.1.2.3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_MsgHeader_t h;
    h.Decode(c.wire.data());
    QV_Manager_t m = server_from(c.from, false, false);
    EXPECT_EQ(m.Admit(h, true, 0, 0, 0), c.admitted) << m.Refusal();
    EXPECT_EQ(m.AdmitToSkip(h, true, 0, 0, 0), c.skipped) << m.Refusal();
  }
  QV_Manager_t m = server_from("127.0.0.1", false, false);
  QV_MsgHeader_t next;
  next.Decode(header(4, 0, 0).data());
  EXPECT_FALSE(m.AdmitToSkip(next, false, 3, 1, 10)) << "a fragment of another type";
  EXPECT_TRUE(m.NeedsLogin(3));
  EXPECT_FALSE(m.NeedsLogin(27));
  EXPECT_FALSE(m.NeedsLogin(28));
  EXPECT_FALSE(m.NeedsLogin(9)) << "a client may leave before its login";
  m.LoginAccepted();
  EXPECT_FALSE(m.NeedsLogin(3));
  m.LoginEnded();
  EXPECT_TRUE(m.NeedsLogin(3)) << "a logout needs a login again";
  EXPECT_FALSE(QV_Manager_t(QV_Side::kClient).NeedsLogin(10));
}

// A message's bytes written through the transport over memory are read
// back whole by another, and an error reply carries its table row.
TEST(QV_Comm_Buffer, CarriesAMessageAndAnErrorReply) {
  QV_Manager_t client(QV_Side::kClient);
  QV_Comm_Buffer_t out;
  QV_AuthenticateData_t login("U", "pw");
  ASSERT_EQ(out.SendData(client, login), 1);
  QV_Comm_Buffer_t in(out.out);
  QV_Manager_t server = server_from("127.0.0.1", false, false);
  QV_Data_t* got = nullptr;
  ASSERT_EQ(in.RecvData(server, got), 1);
  std::unique_ptr<QV_Data_t> owned(got);
  ASSERT_EQ(got->GetPktType(), QV_AuthenticateData_t::kPktType);
  EXPECT_STREQ(static_cast<QV_AuthenticateData_t*>(got)->GetText(), "U\npw");
  QV_Data_t* none = nullptr;
  EXPECT_EQ(in.RecvData(server, none), 0) << "then the end";
  delete none;

  std::unique_ptr<QV_Data_t> reply = QV_ErrorReply(tarvNO_USER, "packet type 3 before login");
  ClientErrorManager em;
  em.SetServerResponse(reply.get());
  EXPECT_EQ(em.GetServerErrorCode(), -1067);
  EXPECT_STREQ(em.GetSqlClass(), "QA");
  EXPECT_STREQ(em.GetSqlSubclass(), "000");
  EXPECT_NE(std::string(em.GetUserErrorString()).find("User authentication is required."),
            std::string::npos);
  EXPECT_STREQ(em.GetExplanation(), "packet type 3 before login");
}

TEST(QV_Comm, TooManyEmptyFragmentsAreRefused) {
  std::string wire;
  for (uint32_t i = 0; i <= kQvMaxFragments; ++i) wire += header(21, 2, 0);
  mem_comm in(wire);
  QV_Manager_t m;
  QV_Data_t* got = nullptr;
  EXPECT_EQ(in.RecvData(m, got), -1);
  delete got;
  EXPECT_EQ(in.read_bytes, 16u * (kQvMaxFragments + 1));
}

// An object fetch reply of 20 pieces of the largest size, 80 MiB in all,
// made as it is read rather than held.
class big_fetch_reply : public QV_Comm_t {
 public:
  int WriteWrap(char*, int length) override { return length; }
  int ReadWrap(char* buffer, int length) override {
    for (int done = 0; done < length;) {
      if (left == 0) {
        // The next fragment: the total length first, then 4 MiB pieces.
        // Twenty pieces end the message, so a missing bound fails the test
        // rather than reading on.
        const uint16_t more = ++made < 21 ? 2 : 0;
        next =
            header(21, more, first ? 4 : kQvMaxFragmentBody) + (first ? bytes({0, 0, 0, 1}) : "");
        at = 0;
        left = next.size() + (first ? 0 : kQvMaxFragmentBody);
        first = false;
      }
      const size_t n = std::min(static_cast<size_t>(length - done), left);
      const size_t head = at < next.size() ? std::min(n, next.size() - at) : 0;
      std::memcpy(buffer + done, next.data() + at, head);
      std::memset(buffer + done + head, 0, n - head);
      at += n;
      done += static_cast<int>(n);
      left -= n;
      read_bytes += n;
    }
    return length;
  }
  std::string next;
  size_t at = 0, left = 0;
  bool first = true;
  int made = 0;
  uint64_t read_bytes = 0;
};

TEST(QV_Comm, AMessageBeyondItsTotalIsRefusedAtTheHeaderThatWouldPassIt) {
  big_fetch_reply in;
  QV_Manager_t m;  // admits every known type
  QV_Data_t* got = nullptr;
  EXPECT_EQ(in.RecvData(m, got), -1);
  delete got;
  EXPECT_NE(m.Refusal().find(std::to_string(kQvMaxMessageBytes) + " bytes"), std::string::npos)
      << m.Refusal();
  // The total's 4 bytes and 15 whole pieces fit; the 16th piece's header
  // is the last thing read.
  const uint64_t pieces = kQvMaxMessageBytes / kQvMaxFragmentBody - 1;
  EXPECT_EQ(in.read_bytes, 16 + 4 + pieces * (16 + kQvMaxFragmentBody) + 16);
}

TEST(QV_Comm, APlainTcpLoginIsAcceptedOnlyFromThisMachine) {
  QV_AuthenticateData_t login("u", "secret");
  mem_comm wire;
  QV_Manager_t client(QV_Side::kClient);
  ASSERT_EQ(wire.SendData(client, login), 1);
  const struct {
    const char* peer;
    bool encrypted;
    int result;
  } cases[] = {{"127.0.0.1", false, 1},
               {"127.5.6.7", false, 1},
               {"10.1.2.3", true, 1},
               {"10.1.2.3", false, -1},
               {"192.168.1.10", false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    QV_Manager_t m = server_from(c.peer, c.encrypted, false);
    mem_comm in(wire.sent);
    QV_Data_t* got = nullptr;
    EXPECT_EQ(in.RecvData(m, got), c.result);
    if (c.result == 1) {
      EXPECT_EQ(static_cast<QV_AuthenticateData_t*>(got)->Password(), "secret");
    } else {
      EXPECT_EQ(in.read_bytes, 16u);  // the password was not even read
      EXPECT_NE(m.Refusal().find("login refused"), std::string::npos);
      EXPECT_EQ(in.sent.substr(0, 2), bytes({0, 7}));  // an error reply went back
    }
    delete got;
  }
  // Without a known peer address the peer counts as remote.
  QV_Manager_t unknown(QV_Side::kServer);
  mem_comm in(wire.sent);
  QV_Data_t* got = nullptr;
  EXPECT_EQ(in.RecvData(unknown, got), -1);
  delete got;
}

TEST(QV_Comm, APortMessageKeepsOnlyItsPort) {
  QV_PortData_t port(0x0a000001, 4711);  // the client says: connect to 10.0.0.1
  mem_comm wire;
  QV_Manager_t client(QV_Side::kClient);
  ASSERT_EQ(wire.SendData(client, port), 1);
  QV_Manager_t m = server_from("127.0.0.9", false, false);  // accepted before login
  mem_comm in(wire.sent);
  QV_Data_t* got = nullptr;
  ASSERT_EQ(in.RecvData(m, got), 1);
  std::unique_ptr<QV_Data_t> own(got);
  const auto* p = static_cast<QV_PortData_t*>(got);
  EXPECT_EQ(p->GetPort(), 4711);
  EXPECT_EQ(p->GetIpAddr(), 0x7f000009u);  // the connection's own peer

  QV_Manager_t no_peer(QV_Side::kServer);
  mem_comm again(wire.sent);
  QV_Data_t* refused = nullptr;
  EXPECT_EQ(again.RecvData(no_peer, refused), -1);
  delete refused;
}

TEST(QV_Comm, SendsNoBodyItDoesNotHaveNorOneAPeerRefuses) {
  mem_comm wire;
  QV_Manager_t m;
  QV_ScanDataReply_t missing(nullptr, 8192, 1);
  EXPECT_EQ(wire.SendData(m, missing), -1);
  std::string big(8193, 'x');
  QV_ScanDataReply_t too_big(big.data(), 8193, 1);
  EXPECT_EQ(wire.SendData(m, too_big), -1);
  EXPECT_TRUE(wire.sent.empty());
}

TEST(QV_Comm, TheScanExchangeJoinsPagesAndDescriptor) {
  QV_Manager_t server(QV_Side::kServer), client(QV_Side::kClient);
  mem_comm wire;
  std::string pages[3] = {std::string(8192, '1'), std::string(8192, '2'), std::string(100, '3')};
  for (std::string& p : pages) {
    QV_ScanDataReply_t page(p.data(), static_cast<uint32_t>(p.size()), 1);
    ASSERT_EQ(wire.SendData(server, page), 1);
  }
  auto* r = new scanReply;
  r->relName = new char[2]{'R', 0};
  r->oidBuf = new char[1];
  r->numValues = 3;
  qv_scan::AddAttr(r, "a", 4, 0, nullptr);
  QV_ScanMetaReply_t meta(r);
  ASSERT_EQ(wire.SendData(server, meta), 1);

  mem_comm in(wire.sent);
  std::unique_ptr<QV_Data_t> got(RecvScanReply(in, client));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetPktType(), 17);
  scanReply* g = static_cast<QV_ScanReply_t*>(got.get())->GetAllObjs();
  int n = 0;
  for (const dataBlock* b = g->blocks; b; b = b->next, ++n) {
    EXPECT_EQ(std::string(b->data, b->len), pages[n]);
  }
  EXPECT_EQ(n, 3);
  QV_ScanReply_t::Free(g);

  // An error reply after two pages ends the exchange with that reply.
  mem_comm failing;
  for (int i = 0; i < 2; ++i) {
    QV_ScanDataReply_t page(pages[i].data(), 8192, 1);
    failing.SendData(server, page);
  }
  char text[] = "Transaction Not Found";
  QV_ErrorMsg_t error(text, sizeof text, 1);
  failing.SendData(server, error);
  mem_comm in2(failing.sent);
  std::unique_ptr<QV_Data_t> err(RecvScanReply(in2, client));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->GetPktType(), 7);
  // A stream that ends gives nothing.
  mem_comm cut(failing.sent.substr(0, 100));
  EXPECT_EQ(RecvScanReply(cut, client), nullptr);
  // Pages beyond the caller's bound end the exchange before the descriptor:
  // the three pages above hold 16484 bytes.
  for (const uint64_t bound : {16483u, 16484u}) {
    mem_comm again(wire.sent);
    std::unique_ptr<QV_Data_t> r(RecvScanReply(again, client, bound));
    EXPECT_EQ(r == nullptr, bound == 16483u);
    if (r) QV_ScanReply_t::Free(static_cast<QV_ScanReply_t*>(r.get())->GetAllObjs());
  }
}

TEST(QV_Comm, TheObjectFetchExchangeSumsItsPieces) {
  QV_Manager_t server(QV_Side::kServer), client(QV_Side::kClient);
  mem_comm wire;
  std::string a(8192, 'a'), b(100, 'b');
  for (std::string* p : {&a, &b}) {
    QV_ObjectDataReply_t piece(p->data(), static_cast<uint32_t>(p->size()), 1);
    ASSERT_EQ(wire.SendData(server, piece), 1);
  }
  QV_SuccessMsg_t ok;
  ASSERT_EQ(wire.SendData(server, ok), 1);
  mem_comm in(wire.sent);
  std::unique_ptr<QV_Data_t> got(RecvObjectFetchReply(in, client));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetPktType(), 21);
  const fetchReply* r = static_cast<QV_FetchObjectReply_t*>(got.get())->GetRecord();
  EXPECT_EQ(r->totalLen, 8292u);
  EXPECT_EQ(r->blocks->len, 8192u);
  EXPECT_EQ(r->blocks->next->len, 100u);
  EXPECT_EQ(r->blocks->next->next, nullptr);
  // An object larger than the caller's bound is not assembled.
  for (const uint64_t bound : {8291u, 8292u}) {
    mem_comm again(wire.sent);
    std::unique_ptr<QV_Data_t> g(RecvObjectFetchReply(again, client, bound));
    EXPECT_EQ(g == nullptr, bound == 8291u);
  }
}

}  // namespace
