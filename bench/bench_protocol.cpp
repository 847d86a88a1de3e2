// Protocol benchmarks: the error manager on a request's success path (which
// must build no error object and allocate nothing), recording an internal
// error and building its reply, linearizing a text body against copying its
// bytes; messages over loopback through the framing and the server
// transport (plain and TLS) against plain blocking TCP, result pages against
// a raw stream, decoding a metadata reply, and packing a monitor event. In
// the socket benchmarks the server side runs as this program's cooperative
// main thread and the client in an operating-system thread of its own.
// Allocations are counted by the global operator new below.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "errlog.h"
#include "error_manager.h"
#include "monitor.h"
#include "qv_comm_client.h"
#include "qv_comm_server.h"
#include "qv_manager.h"
#include "qv_monitor.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "qv_tls.h"
#include "save_error.h"

namespace {

std::atomic<uint64_t> allocations{0};

void* counted_alloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Makes m the thread's manager, with a log that keeps nothing, for one run.
struct quiet_manager {
  quiet_manager() {
    ServerErrorManager::SetLog(&log);
    BaseErrorManager::SetCurrent(&m);
  }
  ~quiet_manager() {
    BaseErrorManager::SetCurrent(nullptr);
    ServerErrorManager::SetLog(nullptr);
  }
  ErrLog log{"bench_protocol", log_to_ether};
  ServerErrorManager m;
};

// Reports the allocations made since it was made, per item of the run.
uint64_t report_allocations(benchmark::State& state, uint64_t before) {
  const uint64_t made = allocations.load() - before;
  state.counters["allocs_per_item"] =
      static_cast<double>(made) / static_cast<double>(state.iterations());
  return made;
}

void BM_ErrorManagerReset(benchmark::State& state) {
  ServerErrorManager m;
  BaseErrorManager& base = m;
  for (auto _ : state) {
    base.Reset();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorManagerReset);

// A request that succeeds: its layers return 0 through saveError, the
// handler answers with a success message and resets the manager.
void BM_NoErrorPath(benchmark::State& state) {
  quiet_manager q;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(saveError(tarvNOERROR, __FILE__, __LINE__));
    QV_SuccessMsg_t ok;
    ok.Linearize();
    benchmark::DoNotOptimize(ok.data);
    benchmark::DoNotOptimize(ok.dataLen);
    q.m.Reset();
  }
  if (report_allocations(state, before) != 0) state.SkipWithError("the success path allocated");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoErrorPath);

// A request that fails: one internal error, then its error reply.
void BM_SaveErrorAndReply(benchmark::State& state) {
  quiet_manager q;
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(saveError(tarvCANT_OPEN_INPUT_FILE, __FILE__, __LINE__));
    QV_Data_t* reply = q.m.CreateResponse();
    benchmark::DoNotOptimize(reply->data);
    delete reply;
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveErrorAndReply);

// The 64 bytes of a text body with its NUL.
struct text64 {
  text64() {
    std::memset(text, 'q', sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  char text[64];
  char out[64];
};

// A text body made over the caller's text, its one fragment produced through
// the base class and its bytes taken as the transport takes them (copied to
// the send buffer). The transport's stepping calls (NextLinearize,
// IsMoreData) belong to its send loop, not to linearizing. The text's length
// is known at run time only, as in BM_Memcpy64.
void BM_LinearizeTextBody64(benchmark::State& state) {
  text64 t;
  uint32_t len = sizeof t.text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(len);
    QV_QueryExecData_t made(t.text, len, 1);
    // The transport sees only the base class: its calls stay virtual.
    QV_Data_t* body = &made;
    benchmark::DoNotOptimize(body);
    body->Linearize();
    std::memcpy(t.out, body->data, body->dataLen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof t.text));
}
BENCHMARK(BM_LinearizeTextBody64);

// The yardstick: copying the same bytes, with the length known at run time
// as the transport knows it.
void BM_Memcpy64(benchmark::State& state) {
  text64 t;
  uint32_t len = sizeof t.text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(len);
    std::memcpy(t.out, t.text, len);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof t.text));
}
BENCHMARK(BM_Memcpy64);

// ---- over loopback -------------------------------------------------------------

// One connection on loopback: `client` runs in its own thread with the
// port; the server side is accepted into `conn` through the thread package.
struct loopback {
  explicit loopback(std::function<void(uint16_t)> client) {
    int p = 0;
    const int fd = CreateServerSocket(p, INADDR_LOOPBACK);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    W_COERCE(listen_sock._open(fd, sfile_common_t::rd | sfile_common_t::wr));
    peer = std::thread(std::move(client), ntohs(a.sin_port));
    int plen = sizeof a;
    W_COERCE(listen_sock.accept(reinterpret_cast<sockaddr*>(&a), &plen, conn));
    manager.SetConnection(false, reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(plen));
    manager.LoginAccepted();
  }
  // Closing ends the client, which then sees the end of the stream.
  ~loopback() {
    W_COERCE(conn.close());
    peer.join();
    W_COERCE(listen_sock.close());
  }
  sfile_t listen_sock;
  sfile_t conn;
  QV_Manager_t manager{QV_Side::kServer};
  std::thread peer;
};

// A blocking client socket to the port on loopback.
int raw_connect(uint16_t port) { return CreateClientSocket("127.0.0.1", port); }

// Reads exactly n bytes from a blocking socket; false at the end.
bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Plain blocking TCP ping-pong: 64 bytes out, a 24-byte reply back (the size
// of the framed statement reply).
void BM_RawTcpRoundTrip64(benchmark::State& state) {
  int server_fd = -1;
  {
    loopback l([](uint16_t port) {
      const int fd = raw_connect(port);
      char req[64] = {}, rep[24];
      while (::write(fd, req, sizeof req) == sizeof req && read_all(fd, rep, sizeof rep)) {
      }
      ::close(fd);
    });
    // The yardstick blocks in the kernel like the client does.
    server_fd = l.conn.fd();
    const int flags = fcntl(server_fd, F_GETFL);
    fcntl(server_fd, F_SETFL, flags & ~O_NONBLOCK);
    char req[64], rep[24] = {};
    for (auto _ : state) {
      if (!read_all(server_fd, req, sizeof req) || ::write(server_fd, rep, sizeof rep) != 24) {
        state.SkipWithError("the connection ended");
        break;
      }
    }
    fcntl(server_fd, F_SETFL, flags);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpRoundTrip64)->UseRealTime();

// The client's side of the round trips: a 64-byte SQL text (with its NUL)
// out, the reply in, until the server ends the connection.
void sql_client(uint16_t port, const QV_TlsClientConfig* tls) {
  std::string error;
  std::unique_ptr<QV_Comm_Client_t> c = QV_Connect("127.0.0.1", port, tls, error);
  if (c == nullptr) return;
  QV_Manager_t m(QV_Side::kClient);
  char text[64];
  std::memset(text, 's', sizeof text - 1);
  text[sizeof text - 1] = 0;
  for (;;) {
    QV_QueryExecData_t q(text, sizeof text, 1);
    if (c->SendData(m, q) != 1) return;
    QV_Data_t* reply = nullptr;
    const int r = c->RecvData(m, reply);
    delete reply;
    if (r != 1) return;
  }
}

void sql_server(benchmark::State& state, QV_Comm_t& comm, QV_Manager_t& m) {
  for (auto _ : state) {
    QV_Data_t* request = nullptr;
    if (comm.RecvData(m, request) != 1) {
      delete request;
      state.SkipWithError("the connection ended");
      break;
    }
    delete request;
    QV_SqlReply_t reply("T1", 3, 0);
    if (comm.SendData(m, reply) != 1) {
      state.SkipWithError("the reply was not sent");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqlRoundTrip64(benchmark::State& state) {
  loopback l([](uint16_t port) { sql_client(port, nullptr); });
  QV_Comm_Server_t comm(l.conn);
  sql_server(state, comm, l.manager);
}
BENCHMARK(BM_SqlRoundTrip64)->UseRealTime();

void BM_TlsRoundTrip64(benchmark::State& state) {
  char d[] = "/tmp/bench_tls_XXXXXX";
  const std::string dir = mkdtemp(d);
  ErrLog quiet("bench_protocol", log_to_ether);
  std::string error;
  auto tls = QV_TlsServer::Open(dir, nullptr, nullptr, &quiet, error);
  if (tls == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const QV_TlsClientConfig pin{"", tls->Fingerprint(), ""};
  {
    loopback l([&pin](uint16_t port) { sql_client(port, &pin); });
    SSL* ssl = QV_TlsAccept(tls->ctx(), l.conn);
    if (ssl != nullptr) {
      QV_Comm_Server_t comm(l.conn, ssl);
      sql_server(state, comm, l.manager);
    } else {
      state.SkipWithError("no TLS session");
    }
    QV_TlsEnd(ssl);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TlsRoundTrip64)->UseRealTime();

constexpr int kPage = 8192;

// A raw stream of 8 KB writes into a reader of 8 KB reads.
void BM_RawTcpStream8K(benchmark::State& state) {
  {
    loopback l([](uint16_t port) {
      const int fd = raw_connect(port);
      std::vector<char> page(kPage);
      while (read_all(fd, page.data(), kPage)) {
      }
      ::close(fd);
    });
    const int fd = l.conn.fd();
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::vector<char> page(kPage, 'p');
    for (auto _ : state) {
      if (::write(fd, page.data(), kPage) != kPage) {
        state.SkipWithError("the connection ended");
        break;
      }
    }
    fcntl(fd, F_SETFL, flags);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPage});
}
BENCHMARK(BM_RawTcpStream8K)->UseRealTime();

// Result pages as the server sends them, one message each, received by the
// client into the buffer each page is kept in.
void BM_ScanPages(benchmark::State& state) {
  {
    loopback l([](uint16_t port) {
      std::string error;
      std::unique_ptr<QV_Comm_Client_t> c = QV_Connect("127.0.0.1", port, nullptr, error);
      if (c == nullptr) return;
      QV_Manager_t m(QV_Side::kClient);
      for (;;) {
        QV_Data_t* page = nullptr;
        const int r = c->RecvData(m, page);
        delete page;
        if (r != 1) return;
      }
    });
    QV_Comm_Server_t comm(l.conn);
    std::vector<char> bytes(kPage, 'p');
    for (auto _ : state) {
      QV_ScanDataReply_t page(bytes.data(), kPage, 1);
      if (comm.SendData(l.manager, page) != 1) {
        state.SkipWithError("the connection ended");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPage});
}
BENCHMARK(BM_ScanPages)->UseRealTime();

// A metadata reply of 1000 entries (a tenth with a parameter list), decoded
// with its bound checks from a buffer as the transport hands it over.
void BM_DecodeMetadata1000(benchmark::State& state) {
  auto* r = new metaDataReply;
  r->dbName = new char[6]{'s', 'a', 'l', 'e', 's', 0};
  metaDataElem** tail = &r->entries;
  StringArray params;
  params << 10 << 2;
  for (int i = 0; i < 1000; ++i) {
    auto* e = new metaDataElem;
    const std::string rel = "relation_" + std::to_string(i / 10);
    const std::string attr = "attribute_" + std::to_string(i);
    e->relName = QV_CopyText(rel.c_str());
    e->attrName = QV_CopyText(attr.c_str());
    e->type.init(i % 10 == 0 ? 38 : 0,  // a decimal, else a 4-byte integer
                 i % 10 == 0 ? &params : nullptr);
    *tail = e;
    tail = &e->next;
    ++r->numEntries;
  }
  QV_MetaDataRepl_t sent(r);
  sent.Linearize();
  const uint32_t len = sent.dataLen;
  for (auto _ : state) {
    QV_MetaDataRepl_t got;
    got.data = new char[len];
    std::memcpy(got.data, sent.data, len);
    got.dataLen = len;
    if (got.DeLinearize(QV_BIG_ENDIAN) != 1) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(got.GetMetaList());
    QV_MetaDataRepl_t::Free(got.GetMetaList());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * int64_t{len});
}
BENCHMARK(BM_DecodeMetadata1000);

// ---- monitor events

// An operator-tree event of three rows of two operators.
MonitorEventOpTree op_tree_event() {
  MonitorEventOpTree event(12, 7);
  for (int r = 0; r < 3; ++r) {
    std::vector<MonitorOperator> row(2);
    for (MonitorOperator& op : row) {
      op.code = 100 + r;
      op.phase = r;
      op.input1 = "TEMP_OUT_" + std::to_string(r);
      op.input2 = "EMPLOYEE";
      op.numNodes = 4;
    }
    event.rows.push_back(std::move(row));
  }
  return event;
}

// The packing half of a monitor event on the query path: an operator-tree
// event of three rows of two operators cloned for one consumer (as the
// event router does per consumer) and packed into its message body. The
// queue to the consumer and the router come with the monitor threads.
void BM_MonitorEventPack(benchmark::State& state) {
  const MonitorEventOpTree event = op_tree_event();
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    QV_OperatorUpdate_t m(event.Clone());
    if (m.Linearize() != 1) {
      state.SkipWithError("not packed");
      break;
    }
    benchmark::DoNotOptimize(m.data);
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorEventPack);

// The same event on the query path through the event router to one
// registered consumer (its copy queued), and the consumer taking it and
// packing its message, as it does before each send; the send itself is the
// socket's.
void BM_MonitorEvent(benchmark::State& state) {
  const MonitorEventOpTree event = op_tree_event();
  mevent_router_t& router = mevent_router_t::instance();
  mevent_consumer_t consumer(nullptr);
  if (!router.Register(&consumer)) {
    state.SkipWithError("the router is full");
    return;
  }
  std::unique_ptr<QV_Data_t> m;
  for (auto _ : state) {
    router.Route(event);
    if (!consumer.NextMessage(m) || m == nullptr || m->Linearize() != 1) {
      state.SkipWithError("not queued and packed");
      break;
    }
    benchmark::DoNotOptimize(m->data);
  }
  router.Unregister(&consumer);
  if (consumer.dropped() != 0) state.SkipWithError("events were dropped");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorEvent);

// An event on the query path while no monitor client is connected.
void BM_MonitorEventNoConsumer(benchmark::State& state) {
  const MonitorEventOpGroup event(12, 7, 3);
  mevent_router_t& router = mevent_router_t::instance();
  for (auto _ : state) {
    router.Route(event);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorEventNoConsumer);

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
// The no-throw forms too: otherwise a sanitizer's own would allocate what
// the delete above frees, a mismatch (the bodies allocate with them).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
