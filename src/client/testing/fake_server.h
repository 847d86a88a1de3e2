// A fake server for the client's tests: a loopback listener in a thread of
// its own that reads each request as raw frames (so a test can check the
// bytes the client sent) and answers through a script, with well-formed
// replies or with bytes of any shape. Connections are served one after the
// other. Plain TCP, or TLS with a certificate made for the test. A scan is
// answered with result pages laid out as the server's fetch lays them out
// (FakeBatch), in either byte order.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_comm.h"
#include "qv_comm_client.h"
#include "qv_data.h"
#include "qv_manager.h"
#include "tv_oid.h"

class tp_page_lst;

// One attribute description of a scan metadata reply.
struct FakeAttr {
  std::string name;
  uint32_t length;
  int32_t type;
};

// The objects of a batch of result tuples and the pages holding them: per
// tuple a header (the count of stored attributes and the null bitmap), each
// attribute's tuple form or the null marker, and the object id. A little-
// endian batch writes the page integers and the header counts reversed;
// the attribute bytes are the caller's, in the order it wants.
class FakeBatch {
 public:
  explicit FakeBatch(bool littleEndian = false);
  ~FakeBatch();
  FakeBatch(const FakeBatch&) = delete;
  FakeBatch& operator=(const FakeBatch&) = delete;

  // A tuple: its stored attributes (nullopt: null), then its object id.
  void AddTuple(const std::vector<std::optional<std::string>>& attrs, const TV_Oid& oid);
  // One object as it is, for layouts of the test's own.
  void AddObject(const std::string& bytes);
  uint32_t Objects() const { return objects; }
  bool LittleEndian() const { return little; }
  // Every page, 8192 bytes each; the batch is empty afterwards.
  std::vector<std::string> TakePages();

 private:
  bool little;
  uint32_t objects = 0;
  std::unique_ptr<tp_page_lst> pages;
};

// A resume list: the stored form of each id, one after the other.
std::string ResumeList(const std::vector<TV_Oid>& ids);
// Each field of each stored id in ids reversed: as a little-endian writer
// stores them, and back.
std::string SwapOids(std::string ids);
// A 4-byte integer in big-endian, or little-endian, order.
std::string Word(uint32_t v, bool littleEndian = false);
// The object id of a result tuple: row row of store 9 on volume 1 of disk
// disk of node 0.
TV_Oid ResultRowId(uint32_t row, uint16_t disk = 1);
// The stored form of a file id (FID, a type without a client wrapper).
std::string StoredFid();

// One received fragment: its header as decoded and as sent, and its body.
struct Frame {
  QV_MsgHeader_t header;
  std::string rawHeader;
  std::string body;
  int connection = 0;  // 1 for the first connection served

  uint16_t type() const { return header.pktType; }
  // The body's text without its NUL (SQL, the login).
  std::string text() const;
};

class FakeConn {
 public:
  FakeConn(std::unique_ptr<QV_Comm_Client_t> transport, int number)
      : comm(std::move(transport)), number(number) {}

  // The next fragment; false at the end of the connection.
  bool Read(Frame& f);
  // Through the framing, in our order.
  void Send(QV_Data_t& message);
  void SendRaw(const std::string& bytes);
  // An error reply as a server's error manager makes it.
  void SendError(const std::string& user, int code, const char* sqlClass = "QA",
                 const char* sqlSubclass = "000", const std::string& explanation = "");
  void SendSuccess();
  void SendSqlReply(uint32_t count, uint16_t noResult, const char* name = nullptr);
  // A scan data reply (23) carrying page, flagged little-endian or not.
  void SendPage(const std::string& page, bool littleEndian = false);
  // A scan metadata reply (24) in either order.
  void SendScanMeta(const std::string& relation, const std::string& resume, uint32_t values,
                    const std::vector<FakeAttr>& attrs, bool littleEndian = false);
  // The batch's pages, then its metadata reply.
  void SendBatch(FakeBatch& batch, const std::string& relation, const std::string& resume,
                 const std::vector<FakeAttr>& attrs);
  int Number() const { return number; }

 private:
  std::unique_ptr<QV_Comm_Client_t> comm;
  QV_Manager_t manager{QV_Side::kAny};
  int number;
};

// The header bytes of a fragment, every field big-endian.
std::string RawHeader(uint16_t type, uint16_t flags, uint32_t bodyLen);

class FakeServer {
 public:
  // The script answers one received fragment; false closes the connection.
  using Script = std::function<bool(FakeConn&, const Frame&)>;

  // Listens on 127.0.0.1 (or on every address with anyAddress); with tls
  // the connections are TLS sessions on that context.
  explicit FakeServer(Script script, SSL_CTX* tls = nullptr, bool anyAddress = false);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t Port() const { return port; }
  // Everything received so far, in order.
  std::vector<Frame> Frames();
  // Frames of one packet type.
  std::vector<Frame> Frames(uint16_t type);
  int Connections() const { return served.load(); }
  // False: received frames are not kept (benchmarks that send much).
  void KeepFrames(bool keep) { keepFrames = keep; }
  // Waits until n connections have ended (at most about five seconds).
  bool WaitForEnded(int n);

  // A script for a well-behaved server: logins of the users (name, password)
  // succeed and others get the server's error reply (-1065); SQL gets the
  // answer of sql, by default an SQL reply with no result; transaction
  // requests succeed; port data gets no reply.
  using SqlAnswer = std::function<bool(FakeConn&, const std::string& text)>;
  static Script Standard(std::vector<std::pair<std::string, std::string>> users,
                         SqlAnswer sql = nullptr);

 private:
  void Run();

  Script script;
  SSL_CTX* tls;
  int listenFd = -1;
  uint16_t port = 0;
  std::atomic<int> served{0};
  std::atomic<int> ended{0};
  std::atomic<int> activeFd{-1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> keepFrames{true};
  std::mutex mutex;
  std::vector<Frame> frames;
  std::thread thread;
};

// A certificate made in a temporary folder for a TLS fake server, and its
// fingerprint and CA file for the client.
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  SSL_CTX* Context() const;
  const std::string& Fingerprint() const;
  std::string CaFile() const;

 private:
  std::string dir;
  struct Impl;
  std::unique_ptr<Impl> impl;
};
