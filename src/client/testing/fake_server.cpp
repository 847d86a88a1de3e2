// The fake server: accept, read raw frames, answer through the script.
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "page_list.h"
#include "qv_reply.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "qv_tls.h"
#include "string_array.h"

std::string Frame::text() const {
  std::string t = body;
  if (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}

std::string RawHeader(uint16_t type, uint16_t flags, uint32_t bodyLen) {
  QV_MsgHeader_t h;
  h.pktType = type;
  h.flags = flags;
  h.bodyLen = bodyLen;
  h.pid = 4242;
  char b[QV_MsgHeader_t::kSize];
  h.Encode(b);
  return std::string(b, sizeof b);
}

bool FakeConn::Read(Frame& f) {
  char head[QV_MsgHeader_t::kSize];
  if (comm->ReadWrap(head, sizeof head) != static_cast<int>(sizeof head)) return false;
  f.rawHeader.assign(head, sizeof head);
  f.header.Decode(head);
  f.connection = number;
  // The client's requests are small; a header announcing more ends the
  // connection rather than allocating.
  if (f.header.bodyLen > (8u << 20)) return false;
  f.body.assign(f.header.bodyLen, '\0');
  return f.header.bodyLen == 0 ||
         comm->ReadWrap(f.body.data(), static_cast<int>(f.header.bodyLen)) ==
             static_cast<int>(f.header.bodyLen);
}

void FakeConn::Send(QV_Data_t& message) { comm->SendData(manager, message); }

void FakeConn::SendRaw(const std::string& bytes) {
  comm->WriteWrap(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void FakeConn::SendError(const std::string& user, int code, const char* sqlClass,
                         const char* sqlSubclass, const std::string& explanation) {
  StringArray items;
  items << user.c_str() << "" << explanation.c_str() << code << sqlClass << sqlSubclass;
  const char* packed = items.Pack();
  QV_ErrorMsg_t reply(const_cast<char*>(packed), static_cast<uint32_t>(std::strlen(packed) + 1), 1);
  Send(reply);
}

void FakeConn::SendSuccess() {
  QV_SuccessMsg_t ok;
  Send(ok);
}

void FakeConn::SendSqlReply(uint32_t count, uint16_t noResult, const char* name) {
  QV_SqlReply_t reply(name, count, noResult);
  Send(reply);
}

void FakeConn::SendPage(const std::string& page, bool littleEndian) {
  SendRaw(RawHeader(23, littleEndian ? QV_MsgHeader_t::kLittleEndian : 0,
                    static_cast<uint32_t>(page.size())) +
          page);
}

void FakeConn::SendScanMeta(const std::string& relation, const std::string& resume, uint32_t values,
                            const std::vector<FakeAttr>& attrs, bool littleEndian) {
  std::string body = relation + '\0';
  body += Word(static_cast<uint32_t>(resume.size()), littleEndian) + resume;
  body += Word(values, littleEndian);
  for (const FakeAttr& a : attrs) {
    body += a.name + '\0';
    body += Word(a.length, littleEndian) + Word(static_cast<uint32_t>(a.type), littleEndian);
    body += '\0';  // no parameters
  }
  SendRaw(RawHeader(24, littleEndian ? QV_MsgHeader_t::kLittleEndian : 0,
                    static_cast<uint32_t>(body.size())) +
          body);
}

void FakeConn::SendBatch(FakeBatch& batch, const std::string& relation, const std::string& resume,
                         const std::vector<FakeAttr>& attrs) {
  const uint32_t objects = batch.Objects();
  for (const std::string& page : batch.TakePages()) SendPage(page, batch.LittleEndian());
  SendScanMeta(relation, resume, objects, attrs, batch.LittleEndian());
}

std::string Word(uint32_t v, bool littleEndian) {
  char b[4];
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 24 - 8 * i;
    b[i] = static_cast<char>(v >> shift);
  }
  return std::string(b, 4);
}

TV_Oid ResultRowId(uint32_t row, uint16_t disk) {
  TV_Oid id;
  id.file.disk.node = 0;
  id.file.disk.disk = disk;
  id.file.vol = 1;
  id.file.store = 9;
  id.page = row;
  id.slot = 0;
  return id;
}

std::string StoredFid() {
  TV_Fid f;
  f.disk.node = 0;
  f.disk.disk = 2;
  f.vol = 1;
  f.store = 5;
  char b[TV_Fid::kStoredLen];
  f.toBytes(b);
  return std::string(b, sizeof b);
}

std::string ResumeList(const std::vector<TV_Oid>& ids) {
  std::string s;
  for (const TV_Oid& id : ids) {
    char b[TV_Oid::kStoredLen];
    id.toBytes(b);
    s.append(b, sizeof b);
  }
  return s;
}

FakeBatch::FakeBatch(bool littleEndian)
    : little(littleEndian), pages(std::make_unique<tp_page_lst>()) {}

FakeBatch::~FakeBatch() = default;

void FakeBatch::AddObject(const std::string& bytes) {
  pages->store_obj(bytes.data(), static_cast<int>(bytes.size()));
  ++objects;
}

void FakeBatch::AddTuple(const std::vector<std::optional<std::string>>& attrs, const TV_Oid& oid) {
  const uint32_t c = static_cast<uint32_t>(attrs.size());
  const size_t bitmap = c == 0 ? 0 : ((c - 1) >> 3) + 1;
  std::string header = Word(c, little) + std::string(bitmap, '\0');
  for (uint32_t i = 0; i < c; ++i)
    if (!attrs[i]) header[4 + i / 8] = static_cast<char>(header[4 + i / 8] | (1 << (i % 8)));
  header.resize((header.size() + 3) & ~size_t{3}, '\0');
  AddObject(header);
  for (const auto& a : attrs) AddObject(a ? *a : std::string("__NULL__", 9));
  const std::string id = ResumeList({oid});
  AddObject(little ? SwapOids(id) : id);
}

std::string SwapOids(std::string ids) {
  for (size_t at = 0; at + TV_Oid::kStoredLen <= ids.size(); at += TV_Oid::kStoredLen)
    for (const auto& [o, w] :
         {std::pair{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 2}, {18, 2}})
      std::reverse(ids.begin() + static_cast<long>(at + o),
                   ids.begin() + static_cast<long>(at + o + w));
  return ids;
}

std::vector<std::string> FakeBatch::TakePages() {
  std::vector<std::string> out;
  while (tp_page_t* page = pages->pget_page()) {
    std::string b(page->bytes(), tp_page_t::kSize);
    if (little) {
      // The integers of the header and of every slot, each reversed.
      const int n = page->slot_count();
      const auto flip = [&b](int at, int width) {
        std::reverse(b.begin() + at, b.begin() + at + width);
      };
      for (int at : {tp_page_t::kFillPos, tp_page_t::kSlotCount, tp_page_t::kFreeRoom,
                     tp_page_t::kFirstNumber})
        flip(at, 4);
      for (int i = 0; i < n; ++i) {
        flip(tp_page_t::kDataArea - tp_page_t::kSlotSize * i, 4);
        flip(tp_page_t::kDataArea - tp_page_t::kSlotSize * i + 4, 2);
      }
    }
    delete page;
    out.push_back(std::move(b));
  }
  pages = std::make_unique<tp_page_lst>();
  objects = 0;
  return out;
}

FakeServer::FakeServer(Script s, SSL_CTX* ctx, bool anyAddress) : script(std::move(s)), tls(ctx) {
  int p = 0;
  listenFd = CreateServerSocket(p, anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  thread = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
  stopping = true;
  ::shutdown(listenFd, SHUT_RDWR);
  if (const int fd = activeFd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread.join();
  ::close(listenFd);
}

void FakeServer::Run() {
  // A reply or a TLS goodbye written to a client that left raises SIGPIPE
  // in the writing thread: blocked here, it never reaches the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping) {
    // Accept only once a connection waits: a blocked accept holds the lowest
    // free descriptor from the moment it is called, which a test that frees
    // descriptor 0 for its client's socket would otherwise lose to it.
    pollfd waiting{listenFd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection the client dropped before it was taken fails the accept
      // with ECONNABORTED; the next one must still be served. Only a shut
      // down socket ends the loop.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return;
    }
    activeFd = fd;
    if (stopping) ::shutdown(fd, SHUT_RDWR);
    SSL* ssl = nullptr;
    if (tls != nullptr) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        activeFd = -1;
        ::close(fd);
        ++ended;
        continue;
      }
    }
    FakeConn conn(std::make_unique<QV_Comm_Client_t>(fd, ssl), ++served);
    Frame f;
    while (conn.Read(f)) {
      if (keepFrames) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(f);
      }
      if (!script(conn, f)) break;
    }
    activeFd = -1;
    ++ended;
  }
}

std::vector<Frame> FakeServer::Frames() {
  std::lock_guard<std::mutex> lock(mutex);
  return frames;
}

std::vector<Frame> FakeServer::Frames(uint16_t type) {
  std::vector<Frame> of;
  for (const Frame& f : Frames())
    if (f.type() == type) of.push_back(f);
  return of;
}

bool FakeServer::WaitForEnded(int n) {
  for (int i = 0; i < 500 && ended.load() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended.load() >= n;
}

FakeServer::Script FakeServer::Standard(std::vector<std::pair<std::string, std::string>> users,
                                        SqlAnswer sql) {
  return [users = std::move(users), sql = std::move(sql)](FakeConn& c, const Frame& f) {
    switch (f.type()) {
      case 27: {
        const std::string t = f.text();
        const size_t nl = t.find('\n');
        const std::string user = t.substr(0, nl);
        const std::string password = nl == std::string::npos ? "" : t.substr(nl + 1);
        for (const auto& [u, p] : users) {
          if (u == user && p == password) {
            c.SendSuccess();
            return true;
          }
        }
        c.SendError(
            "-1065: KEL Error \"The user specified either does not exist or the password "
            "specified does not match.\"",
            -1065);
        return true;
      }
      case 28:
        return true;
      case 3:
        if (sql) return sql(c, f.text());
        c.SendSqlReply(0, 1);
        return true;
      case 14:
      case 15:
      case 16:
        c.SendSuccess();
        return true;
    }
    return false;
  };
}

struct TestCertificate::Impl {
  std::unique_ptr<QV_TlsServer> server;
};

TestCertificate::TestCertificate() : impl(std::make_unique<Impl>()) {
  char d[] = "/tmp/client_tls_XXXXXX";
  dir = mkdtemp(d);
  std::string error;
  // The server's fingerprint line goes to standard error: not wanted here.
  std::streambuf* saved = std::cerr.rdbuf();
  std::ostringstream quiet;
  std::cerr.rdbuf(quiet.rdbuf());
  impl->server = QV_TlsServer::Open(dir, nullptr, nullptr, nullptr, error);
  std::cerr.rdbuf(saved);
  if (impl->server == nullptr) std::cerr << "test certificate: " << error << std::endl;
}

TestCertificate::~TestCertificate() {
  impl.reset();
  std::filesystem::remove_all(dir);
}

SSL_CTX* TestCertificate::Context() const { return impl->server ? impl->server->ctx() : nullptr; }

const std::string& TestCertificate::Fingerprint() const { return impl->server->Fingerprint(); }

std::string TestCertificate::CaFile() const { return dir + "/" + kTlsCertFile; }
