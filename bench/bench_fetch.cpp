// The result fetch, each beside its yardstick in this program.
// BM_FetchRelation: R (1,000,000 tuples of 100 bytes, one partition, warm
// pool) fetched whole, batch after batch as the client's scan requests would
// ask, by FetchRelation shipped to a data server of this process and the
// delivery of MultiplexFetchRelation on the coordinator's thread, to a
// socket-pair client that reads the pages with RecvScanReply; its counter
// batch_us is the time of one batch, from the request to the metadata reply.
// BM_RawPagesOverSocket: the same number of 8 KB pages sent as scan data
// replies over the same kind of socket pair. BM_TupleObjects: R's tuples laid
// out as result page objects alone; BM_MemcpyTuples: the same tuples copied
// into 8 KB pages. A smoke run (TARV_BENCH_SMOKE) uses 10,000 tuples.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/multiplex_fetch.h"
#include "bpthread.h"
#include "fetch_batch.h"
#include "integer_adt.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "merge_stream.h"
#include "one_disk_world.h"
#include "operator_harness.h"
#include "page_list.h"
#include "pcomm.h"
#include "qv_comm_client.h"
#include "qv_comm_server.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_scan.h"
#include "relation_r.h"
#include "session_fakes.h"
#include "sfile.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "value_array.h"
#include "xct/xct.h"

namespace {

const int kTuples = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 10000 : 1000000;

void must(int e, const char* what) {
  if (e == 0) return;
  std::fprintf(stderr, "bench_fetch: %s failed (%d)\n", what, e);
  std::abort();
}

// R's tuple number j.
void buildRow(Tuple& t, int j) {
  Int4Adt a(j % 100), b(j);
  StringAdt c(std::string(79, 'c').c_str());
  baseAdt* values[3] = {&a, &b, &c};
  must(t.buildTupleData(3, attrsOfR().data(), values, kFixed, true), "a tuple");
}

// R of kTuples rows on one disk.
struct World : OneDiskWorld {
  World() : OneDiskWorld("bench_fetch_dev", 78, kTuples, buildRow) {}
};

World& world() { return worldOf<World>(); }

// A socket pair: the server's end served through the thread package, the
// client's a blocking descriptor read on an operating-system thread.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    client = fds[1];
    W_COERCE(server._open(fds[0], sfile_common_t::rd | sfile_common_t::wr));
  }
  ~SocketPair() {
    (void)server.close();
    if (client >= 0) ::close(client);
  }
  sfile_t server;
  int client = -1;
};

// What the client took in: the pages' bytes, the replies and whether the
// last metadata reply said the relation was delivered.
struct ClientSide {
  uint64_t pageBytes = 0;
  int batches = 0;
  bool done = false;
  bool failed = false;
};

// Reads scan replies until one says the relation was delivered.
void readBatches(int fd, ClientSide& seen) {
  // The transport closes its own copy of the descriptor.
  QV_Comm_Client_t comm(::dup(fd));
  QV_Manager_t manager(QV_Side::kClient);
  while (!seen.done) {
    std::unique_ptr<QV_Data_t> m(RecvScanReply(comm, manager));
    if (m == nullptr || m->GetPktType() != QV_ScanReply_t::kPktType) {
      seen.failed = true;
      break;
    }
    scanReply* r = static_cast<QV_ScanReply_t*>(m.get())->GetAllObjs();
    for (dataBlock* b = r->blocks; b != nullptr; b = b->next) seen.pageBytes += b->len;
    ++seen.batches;
    // Delivered when the resume list is the one null id.
    TV_Oid first = TV_Oid::null;
    if (r->oidBufLen >= TV_Oid::kStoredLen) first.fromBytes(r->oidBuf);
    seen.done = r->oidBufLen == TV_Oid::kStoredLen && first == TV_Oid::null;
    QV_ScanReply_t::Free(r);
  }
}

// One batch of R from resume to client, the delivery on the session
// thread: the next resume list into resume (empty once R was delivered).
int fetchBatch(World& w, std::vector<TV_Oid>& resume, QV_Comm_t& client) {
  auto fetch = operators_testing::fetchOf("R", 1, resume);
  int delivered = -1;
  const auto r = operators_testing::runFetch(
      *w.harness, w.session, *fetch, [&](const Endpoint& data, unsigned n) {
        MergeStream in;
        if (int e = in.open(data, n, n)) return e;
        in.setSortingInfo(0, nullptr, nullptr);
        TupleProcessor none;
        MultiplexFetchRelation mux;
        delivered = mux.execute("R", in, client, 3, attrsOfR().data(), 1, false, none);
        if (delivered == 0) {
          const TV_Oid last = in.getLastOids()[0];
          resume.assign(1, last);
          if (last == TV_Oid::null) resume.clear();
        }
        (void)in.close();
        return delivered;
      });
  return r.wait != 0 ? r.wait : r.consume;
}

// R whole, batch after batch as the client's requests ask, each resumed
// from the list the one before gave; the batches' time and count added up.
int fetchAll(World& w, QV_Comm_t& client, double& seconds, int64_t& batches) {
  std::vector<TV_Oid> resume;
  int failed = 0;
  do {
    const auto began = std::chrono::steady_clock::now();
    failed = fetchBatch(w, resume, client);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ++batches;
  } while (failed == 0 && !resume.empty());
  return failed;
}

void BM_FetchRelation(benchmark::State& state) {
  World& w = world();
  double batchSeconds = 0;
  int64_t batches = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    SocketPair pair;
    ClientSide seen;
    std::thread reader(readBatches, pair.client, std::ref(seen));
    QV_Comm_Server_t client(pair.server);
    const int failed = fetchAll(w, client, batchSeconds, batches);
    if (failed != 0) (void)::shutdown(pair.client, SHUT_RDWR);
    reader.join();
    if (failed != 0 || seen.failed || !seen.done) {
      state.SkipWithError("the fetch failed");
      break;
    }
    bytes += seen.pageBytes;
  }
  state.counters["batch_us"] = batches > 0 ? 1e6 * batchSeconds / static_cast<double>(batches) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_FetchRelation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: as many 8 KB pages as the fetch sends, as scan data
// replies over the same kind of socket pair.
void BM_RawPagesOverSocket(benchmark::State& state) {
  World& w = world();
  // 100-byte tuples with their 24 bytes of objects besides the value
  // bytes: the pages BM_FetchRelation sends, counted once.
  static int pages = -1;
  if (pages < 0) {
    SocketPair pair;
    ClientSide seen;
    std::thread reader(readBatches, pair.client, std::ref(seen));
    QV_Comm_Server_t client(pair.server);
    double seconds = 0;
    int64_t batches = 0;
    if (fetchAll(w, client, seconds, batches) != 0) (void)::shutdown(pair.client, SHUT_RDWR);
    reader.join();
    pages = static_cast<int>(seen.pageBytes / tp_page_t::kSize);
  }
  std::vector<char> page(tp_page_t::kSize, 'p');
  uint64_t bytes = 0;
  for (auto _ : state) {
    SocketPair pair;
    uint64_t got = 0;
    std::thread reader([&] {
      QV_Comm_Client_t comm(::dup(pair.client));
      QV_Manager_t manager(QV_Side::kClient);
      for (int i = 0; i < pages; ++i) {
        QV_Data_t* m = nullptr;
        if (comm.RecvData(manager, m) != 1) {
          delete m;
          break;
        }
        got += m->dataLen;
        delete m;
      }
    });
    w.harness->world.run([&](bpthread_t&) {
      QV_Comm_Server_t client(pair.server);
      QV_Manager_t manager(QV_Side::kServer);
      for (int i = 0; i < pages; ++i) {
        QV_ScanDataReply_t m(page.data(), tp_page_t::kSize, 1);
        if (client.SendData(manager, m) != 1) break;
      }
    });
    reader.join();
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_RawPagesOverSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// R's tuples in memory, 100,000 of them.
const std::vector<std::vector<unsigned char>>& someRows() {
  static const std::vector<std::vector<unsigned char>> rows = [] {
    std::vector<std::vector<unsigned char>> out;
    Tuple t;
    for (int j = 0; j < 100000; ++j) {
      buildRow(t, j);
      out.emplace_back(t.body(), t.body() + t.length());
    }
    return out;
  }();
  return rows;
}

// A transport that takes every byte and keeps none.
class Sink : public QV_Comm_t {
 public:
  int WriteWrap(char*, int n) override { return n; }
  int ReadWrap(char*, int) override { return -1; }
  long WriteWrapV(const iovec* v, int count) override {
    long n = 0;
    for (int i = 0; i < count; ++i) n += static_cast<long>(v[i].iov_len);
    return n;
  }
};

void BM_TupleObjects(benchmark::State& state) {
  useStandardTypes();
  initTypeSystem();
  const auto& rows = someRows();
  const std::vector<AttrRec>& attrs = attrsOfR();
  Sink sink;
  QV_Manager_t manager(QV_Side::kServer);
  AdtPtrArray values;
  values.allocate(3, attrs.data());
  Tuple t;
  for (auto _ : state) {
    tp_page_lst pages;
    scanReply reply;
    for (const auto& r : rows) {
      t.setData(const_cast<unsigned char*>(r.data()), static_cast<uint32_t>(r.size()));
      if (MultiplexFetchRelation::packAndSendTuple(sink, manager, 3, attrs.data(), t, values,
                                                   TV_Oid::null, reply, pages) != 0) {
        state.SkipWithError("a tuple was refused");
        return;
      }
    }
    while (tp_page_t* p = pages.pget_page()) delete p;
    benchmark::DoNotOptimize(reply.numValues);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_TupleObjects)->Unit(benchmark::kMillisecond);

// The yardstick: each tuple and an object id copied into 8 KB pages.
void BM_MemcpyTuples(benchmark::State& state) {
  useStandardTypes();
  initTypeSystem();
  const auto& rows = someRows();
  std::vector<char> page(tp_page_t::kSize);
  char id[TV_Oid::kStoredLen] = {};
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& r : rows) {
      if (at + r.size() + sizeof id > page.size()) {
        benchmark::DoNotOptimize(page.data());
        at = 0;
      }
      std::memcpy(page.data() + at, r.data(), r.size());
      std::memcpy(page.data() + at + r.size(), id, sizeof id);
      at += r.size() + sizeof id;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_MemcpyTuples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksEndingWorld<World>(argc, argv); }
