// The client's reading of results: tuples of eight INT4 values cut and
// decoded by the result cache, received pages taken into the page list in
// either byte order, and a million rows of four INT4 values scanned by a
// cursor over loopback from a server that answers each scan with its batch
// of ready pages, beside the same bytes over a plain loopback socket. Large
// objects: 10 MB written as records with compression asked for and read
// back over loopback, beside zlib alone on the same bytes, and sub-arrays
// read through the one-dimensional array wrapper. Against the server
// program: a stored object of 1 KB and of 10 MB fetched by its id, and a
// tuple updated by its id beside an empty explicit transaction.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adt_access_client.h"
#include "base_adt.h"
#include "call_args.h"
#include "client_array_adts.h"
#include "client_connect.h"
#include "client_cursor.h"
#include "fake_server.h"
#include "integer_adt.h"
#include "one_d_array_adt.h"
#include "page_list.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_text.h"
#include "record_server.h"
#include "server_process.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "tarv_connect.h"
#include "tuple_mgr.h"
#include "w_endian.h"

namespace {

constexpr int32_t kInt4 = 0, kOid = 27;
constexpr int kPage = tp_page_t::kSize;

struct Types {
  Types() {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
    status.UseAsDefault(true);
  }
  TarvErrorStatus status{TarvErrorStatus::kExtended};
};

void types() { static Types once; }

TV_Oid rowId(uint32_t row) {
  TV_Oid id;
  id.file.disk.node = 0;
  id.file.disk.disk = 0;
  id.file.vol = 1;
  id.file.store = 9;
  id.page = row;
  id.slot = 0;
  return id;
}

// rows tuples of `columns` INT4 values (row * 10 + column) from `first`.
void addRows(FakeBatch& batch, uint32_t first, uint32_t rows, int columns, bool little = false) {
  std::vector<std::optional<std::string>> values(static_cast<size_t>(columns));
  for (uint32_t r = first; r < first + rows; ++r) {
    for (int c = 0; c < columns; ++c) values[static_cast<size_t>(c)] = Word(r * 10 + c, little);
    batch.AddTuple(values, rowId(r));
  }
}

std::vector<FakeAttr> intAttrs(int columns) {
  std::vector<FakeAttr> attrs;
  // Named through a buffer: GCC 12 at -O3 warns falsely on "c" + string.
  for (int c = 0; c < columns; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "c%d", c);
    attrs.push_back({name, 4, kInt4});
  }
  attrs.push_back({"oid", 20, kOid});
  return attrs;
}

// A scan reply over the batch's pages.
std::unique_ptr<scanReply, void (*)(scanReply*)> replyOf(FakeBatch& batch,
                                                         const std::vector<FakeAttr>& attrs) {
  std::unique_ptr<scanReply, void (*)(scanReply*)> r(new scanReply, QV_ScanReply_t::Free);
  r->relName = QV_CopyText("__QTMPF_1");
  for (const FakeAttr& a : attrs)
    qv_scan::AddAttr(r.get(), a.name.c_str(), a.length, a.type, nullptr);
  r->numValues = batch.Objects();
  dataBlock** tail = &r->blocks;
  for (const std::string& page : batch.TakePages()) {
    auto* b = new dataBlock;
    b->len = kPage;
    b->data = new char[kPage];
    std::memcpy(b->data, page.data(), kPage);
    *tail = b;
    tail = &b->next;
  }
  return r;
}

// 10 000 tuples of eight INT4 values, each cut and every value decoded in
// object mode, as a cursor's getTuple reads them.
void BM_TupleDecode(benchmark::State& state) {
  types();
  constexpr int kColumns = 8;
  constexpr uint32_t kRows = 10000;
  FakeBatch batch;
  addRows(batch, 0, kRows, kColumns);
  const std::vector<FakeAttr> attrs = intAttrs(kColumns);
  auto reply = replyOf(batch, attrs);
  tuple_mgr_t m(nullptr, false);
  if (m.init(0, reply->attrs, kColumns + 1) != 0 || m.load_result(*reply) != 0) {
    state.SkipWithError("the batch was refused");
    return;
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (int t = 0; t < m.numTuples(); ++t) {
      for (int a = 0; a < kColumns; ++a) {
        baseAdt* v = nullptr;
        tuple_mgr_t::AttrType type;
        if (m.get_obj(v, type, t, a) != 0) {
          state.SkipWithError("a value was refused");
          return;
        }
        sum += static_cast<Int4Adt*>(v)->getIntVal();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRows});
}
BENCHMARK(BM_TupleDecode)->Name("BM_TupleDecode/int4x8");

// 64 received pages of small tuples taken into the page list, each checked
// (and turned around for a little-endian writer).
void BM_AddPage(benchmark::State& state, bool little) {
  FakeBatch batch(little);
  addRows(batch, 0, 12000, 4, little);
  std::vector<std::string> pages = batch.TakePages();
  pages.resize(std::min<size_t>(pages.size(), 64));
  tp_page_lst list(little ? 1 : 0);
  for (auto _ : state) {
    list.reset();
    for (const std::string& p : pages) {
      if (list.add_page(p.data()) != 0) {
        state.SkipWithError("a page was refused");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pages.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pages.size()) * kPage);
}
BENCHMARK_CAPTURE(BM_AddPage, be, false);
BENCHMARK_CAPTURE(BM_AddPage, le, true);

constexpr uint32_t kScanRows = 1000000;
constexpr uint32_t kBatchRows = 100000;
constexpr int kScanColumns = 4;

// The pages of every batch of the million-row result, made once.
struct ScanBatches {
  ScanBatches() {
    for (uint32_t first = 0; first < kScanRows; first += kBatchRows) {
      FakeBatch batch;
      addRows(batch, first, kBatchRows, kScanColumns);
      objects.push_back(batch.Objects());
      pages.push_back(batch.TakePages());
      for (const std::string& p : pages.back()) bytes += p.size();
    }
  }
  std::vector<uint32_t> objects;
  std::vector<std::vector<std::string>> pages;
  size_t bytes = 0;
};

const ScanBatches& scanBatches() {
  static ScanBatches b;
  return b;
}

// A million rows of four INT4 values read by a cursor: every scan request is
// answered with the next batch's pages and its resume list, the last with
// the null id; the cursor decodes the four values of every row.
void BM_ScanRoundTrip(benchmark::State& state) {
  types();
  const ScanBatches& batches = scanBatches();
  const std::vector<FakeAttr> attrs = intAttrs(kScanColumns);
  std::atomic<size_t> next{0};
  FakeServer server([&](FakeConn& c, const Frame& f) {
    switch (f.type()) {
      case 3:
        if (f.text().rfind("drop table", 0) == 0)
          c.SendSqlReply(0, 1);
        else
          c.SendSqlReply(0, 0, "__QTMPF_1");
        return true;
      case 4: {
        const size_t b = next++ % batches.pages.size();
        for (const std::string& p : batches.pages[b]) c.SendPage(p);
        const bool last = b + 1 == batches.pages.size();
        c.SendScanMeta("__QTMPF_1",
                       ResumeList({last ? TV_Oid::null : rowId((b + 1) * kBatchRows - 1)}),
                       batches.objects[b], attrs);
        return true;
      }
      case 28:
        return true;
    }
    return false;
  });
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ClientCursor& cc = *cursor.Cursor();
  int64_t sum = 0;
  for (auto _ : state) {
    next = 0;
    if (cursor.declare("select c0, c1, c2, c3 from r", false) != 0 || cc.open(false) != 0) {
      state.SkipWithError(cursor.ErrorStatus().GetExtendedErrorString());
      return;
    }
    uint32_t rows = 0;
    int r = 0;
    while ((r = cc.fetch()) == 0) {
      for (int a = 0; a < kScanColumns; ++a) {
        baseAdt* v = nullptr;
        BaseAdtInfo::BaseAttrType t;
        if (cc.getObj(v, t, a) != 0) {
          state.SkipWithError("a value was refused");
          return;
        }
        sum += static_cast<Int4Adt*>(v)->getIntVal();
      }
      ++rows;
    }
    if (r != clNO_MORE_TUPLES || rows != kScanRows) {
      state.SkipWithError("the scan did not read every row");
      return;
    }
    cursor.close();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * int64_t{kScanRows});
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batches.bytes));
}
BENCHMARK(BM_ScanRoundTrip)
    ->Name("BM_ScanRoundTrip/1M")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick: the same pages' bytes written 8 KB at a time to a plain
// loopback socket and read 8 KB at a time. Items are the rows they carry.
void BM_RawTcpStream8K(benchmark::State& state) {
  const ScanBatches& batches = scanBatches();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    state.SkipWithError("no loopback listener");
    ::close(listener);
    return;
  }
  const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(writer, reinterpret_cast<sockaddr*>(&at), len) != 0) {
    state.SkipWithError("no loopback connection");
    ::close(listener);
    return;
  }
  const int reader = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  const size_t total = batches.bytes;
  for (auto _ : state) {
    std::thread send([&] {
      for (const auto& b : batches.pages)
        for (const std::string& p : b)
          if (::write(writer, p.data(), p.size()) != static_cast<ssize_t>(p.size())) return;
    });
    std::vector<char> page(kPage);
    size_t got = 0;
    while (got < total) {
      const ssize_t n = ::read(reader, page.data(), page.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    send.join();
    if (got != total) {
      state.SkipWithError("the stream ended early");
      break;
    }
  }
  ::close(writer);
  ::close(reader);
  state.SetItemsProcessed(state.iterations() * int64_t{kScanRows});
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
}
BENCHMARK(BM_RawTcpStream8K)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- large objects --------------------------------------------------------------

constexpr size_t kLobBytes = size_t{10} << 20;
constexpr size_t kLobRecord = size_t{1} << 20;  // the bytes of one record

// 10 MB of random bytes (no compression pays) or of text that compresses.
const std::string& lobBytes(bool compressible) {
  static const std::array<std::string, 2> bytes = [] {
    std::string random(kLobBytes, '\0'), text(kLobBytes, '\0');
    std::mt19937_64 gen(144);
    for (size_t i = 0; i < kLobBytes; i += 8) {
      const uint64_t v = gen();
      std::memcpy(random.data() + i, &v, 8);
    }
    const char* words[] = {"tarvenal ", "large ", "object ", "record ", "chunk ", "value "};
    for (size_t i = 0; i < kLobBytes;) {
      const char* w = words[gen() % 6];
      for (; *w && i < kLobBytes; ++w) text[i++] = *w;
    }
    return std::array<std::string, 2>{random, text};
  }();
  return bytes[compressible ? 1 : 0];
}

// The 10 MB as records of 1 MiB created with compression asked for, then
// each read back in the form it was stored. Bytes are the object's, once.
void BM_LobRoundTrip(benchmark::State& state, bool compressible) {
  types();
  const std::string& data = lobBytes(compressible);
  RecordServer records;
  records.KeepCalls(false);
  FakeServer server(records.Script());
  server.KeepFrames(false);
  InternalTarvConnect conn("127.0.0.1", server.Port());
  conn.open();
  AdtAccessClient access(conn);
  TarvErrorStatus status(TarvErrorStatus::kExtended);
  status.UseAsDefault(true);
  std::vector<char> work(compressBound(kLobRecord)), back(kLobRecord);
  const size_t n = kLobBytes / kLobRecord;
  std::vector<TV_Oid> ids(n);
  std::vector<char> packed(n);
  TV_Fid file;
  file.vol = 1;
  file.store = 9;
  size_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (size_t i = 0; i < n; ++i) {
      bool compressed = false;
      if (access.createRec(file, data.data() + i * kLobRecord, kLobRecord, ids[i], true, compressed,
                           work.data(), work.size()) != 0) {
        state.SkipWithError(status.GetExtendedErrorString());
        return;
      }
      packed[i] = compressed ? 1 : 0;
    }
    for (size_t i = 0; i < n; ++i) {
      unsigned long length = 0;
      if (access.getRecord(ids[i], back.data(), back.size(), length, packed[i] != 0, work.data(),
                           work.size()) != 0 ||
          length != kLobRecord ||
          std::memcmp(back.data(), data.data() + i * kLobRecord, kLobRecord) != 0) {
        state.SkipWithError("a record came back changed");
        return;
      }
      stored += packed[i] != 0 ? 1 : 0;
    }
  }
  state.counters["compressed_records"] = static_cast<double>(stored);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLobBytes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK_CAPTURE(BM_LobRoundTrip, random, false)
    ->Name("BM_LobRoundTrip/random/10MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LobRoundTrip, compressible, true)
    ->Name("BM_LobRoundTrip/compressible/10MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick: zlib alone compressing the same records at the same level.
void BM_RawZlibCompress(benchmark::State& state, bool compressible) {
  const std::string& data = lobBytes(compressible);
  std::vector<Bytef> work(compressBound(kLobRecord));
  for (auto _ : state) {
    for (size_t i = 0; i < kLobBytes / kLobRecord; ++i) {
      uLongf n = work.size();
      compress2(work.data(), &n, reinterpret_cast<const Bytef*>(data.data() + i * kLobRecord),
                kLobRecord, AdtAccessClient::kCompressionLevel);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLobBytes));
}
BENCHMARK_CAPTURE(BM_RawZlibCompress, random, false)
    ->Name("BM_RawZlibCompress/random/10MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RawZlibCompress, compressible, true)
    ->Name("BM_RawZlibCompress/compressible/10MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 10 000 elements from the middle of a one-dimensional INT4 array of a
// million, in chunks held in memory, read through the array wrapper.
void BM_ReadSubArray(benchmark::State& state) {
  types();
  constexpr unsigned kElements = 1000000, kRead = 10000;
  std::vector<int> values(kElements);
  for (unsigned i = 0; i < kElements; ++i) values[i] = static_cast<int>(i);
  OneDArrayAdt<int> value(kElements, values.data());
  ClientOneDArrayAdt<int> w;
  w.setAdtPtr(&value);
  std::vector<int> out(kRead);
  unsigned start = 0;
  for (auto _ : state) {
    start = (start + 77777) % (kElements - kRead);
    if (w.readSubArray(start, kRead, out.data(), 1) != 0 || out[0] != static_cast<int>(start)) {
      state.SkipWithError("the sub-array was refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRead});
}
BENCHMARK(BM_ReadSubArray);

// ---- object fetch and changes by object id, against the server program -------

// One server program for the requests below, stopped with the program: a
// database with T (A INT, S STRING) of one tuple of about 1 KB, and a
// record of 10 MB in a store entered as one of T's (the store of a result
// relation another session made, which this session's catalog knows only
// as T's store), made through the record functions.
struct ObjectServer {
  ObjectServer() {
    types();
    s.start(s.standardArgs(true, "60000"));
    if (!s.waitForOutput("(DS: 0) Data server READY")) return;
    admin = session();
    other = session();
    if (admin == nullptr || other == nullptr) return;
    const std::string text(1000, 'x');
    if (!sql(*admin, "create db b") || !sql(*admin, "open db b") || !sql(*other, "open db b") ||
        !sql(*admin, "create table t (a int, s string)") ||
        !sql(*admin, ("insert into t values (1, '" + text + "')").c_str()))
      return;
    tuple = firstTupleOf("t");
    if (tuple == TV_Oid::null) return;
    // The other session's result relation: its store made after T's.
    auto r = other->sql("select a from t");
    if (r == nullptr || r->GetPktType() != QV_SqlReply_t::kPktType) return;
    const char* name = static_cast<QV_SqlReply_t*>(r.get())->GetResExtentName();
    if (name == nullptr) return;
    const std::string result = name;
    if (!sql(*admin,
             ("execute plan 'EMPTY_HEADER createPermStore T " + result + " NULL END_OF_PLAN'")
                 .c_str()))
      return;
    TV_Fid store;
    bool found = false;
    for (uint32_t k = 1; k <= 64 && !found; ++k) {
      store = tuple.file;
      store.store = tuple.file.store + k;
      TV_Oid made;
      found = call(*admin, 2, {idBytes(store), be32Bytes(0), ""}, &made);
    }
    if (!found) return;
    std::string piece(size_t{1} << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 23);
    if (!call(*admin, 2, {idBytes(store), be32Bytes(10 << 20), piece}, &large)) return;
    for (int i = 1; i < 10; ++i)
      if (!call(*admin, 3, {idBytes(large), piece}, &large)) return;
    ready = true;
  }
  ~ObjectServer() {
    admin.reset();
    other.reset();
    if (s.running()) {
      s.signal(SIGTERM);
      (void)s.wait();
    }
  }
  std::unique_ptr<TestClient> session() {
    auto c = std::make_unique<TestClient>(s.port());
    auto r = c->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    return c;
  }
  static bool sql(TestClient& c, const char* text) {
    auto r = c.sql(text);
    return r != nullptr && replyErrorCode(r.get()) == 0;
  }
  // The base tuple id of the first row of relation, through a cursor.
  TV_Oid firstTupleOf(const char* relation) {
    TarvConnect conn("127.0.0.1", s.port());
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    TV_Oid id = TV_Oid::null;
    const std::string text = std::string("select a from ") + relation;
    if (conn.authenticate("_SYSTEM", ServerProcess::kPassword) != 0 ||
        cursor.declare("open db b", false) != 0 || cursor.exec() != 0 ||
        cursor.declare(text.c_str(), true) != 0 || cursor.open() != 0 || cursor.fetch() != 0 ||
        cursor.Cursor()->getCurrOid(id) != 0)
      return TV_Oid::null;
    (void)cursor.close();
    return id;
  }
  // A function call answered with anything but an error; an object id
  // answer into made.
  static bool call(TestClient& c, int function, const std::vector<std::string>& args,
                   TV_Oid* made = nullptr) {
    QV_FuncCallReq_t request(function, callArgs(args));
    auto r = c.request(request);
    if (r == nullptr || r->GetPktType() == QV_ErrorMsg_t::kPktType) return false;
    if (made != nullptr && r->GetPktType() == QV_ObjFetchData_t::kPktType) {
      oidMsg* m = static_cast<QV_ObjFetchData_t*>(r.get())->GetOid();
      m->exportToBinary(made);
      QV_ObjFetchData_t::Free(m);
    }
    return true;
  }
  // The bytes of one object fetch; -1 on a refusal or a broken answer.
  static int64_t fetch(TestClient& c, const TV_Oid& id) {
    auto* m = new oidMsg;
    m->set(&id);
    QV_ObjFetchData_t request(m);
    if (c.send(request) != 1) return -1;
    int64_t bytes = 0;
    for (;;) {
      auto r = c.receive();
      if (r == nullptr) return -1;
      if (r->GetPktType() == QV_SuccessMsg_t::kPktType) return bytes;
      if (r->GetPktType() != QV_ObjectDataReply_t::kPktType) return -1;
      bytes += r->dataLen;
    }
  }

  ServerProcess s;
  std::unique_ptr<TestClient> admin, other;
  TV_Oid tuple = TV_Oid::null, large = TV_Oid::null;
  bool ready = false;
};

ObjectServer& objectServer() {
  static ObjectServer server;
  return server;
}

// One stored object fetched by its id: the tuple of about 1 KB or the
// record of 10 MB, each as the server's data replies and its success.
void BM_FetchObject(benchmark::State& state, bool large) {
  ObjectServer& o = objectServer();
  if (!o.ready) {
    state.SkipWithError("no server with its objects");
    return;
  }
  const TV_Oid id = large ? o.large : o.tuple;
  int64_t total = 0;
  for (auto _ : state) {
    const int64_t got = ObjectServer::fetch(*o.admin, id);
    if (got <= 0) {
      state.SkipWithError("the fetch failed");
      break;
    }
    total += got;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(total);
}
BENCHMARK_CAPTURE(BM_FetchObject, 1KB, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FetchObject, 10MB, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tuple's A set by its object id (function call 1): one UPDATE
// statement by "__oid" in a transaction of its own.
void BM_UpdateByOid(benchmark::State& state) {
  ObjectServer& o = objectServer();
  if (!o.ready) {
    state.SkipWithError("no server with its objects");
    return;
  }
  char name[] = "t";
  int32_t value = 0;
  for (auto _ : state) {
    const std::string relation(name, sizeof name);
    if (!ObjectServer::call(
            *o.admin, 1,
            {relation, idBytes(o.tuple), be32Bytes(1), be32Bytes(0), be32Bytes(++value)})) {
      state.SkipWithError("the update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateByOid)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The yardstick: an empty explicit transaction, begun and committed.
void BM_TxnBeginCommit(benchmark::State& state) {
  ObjectServer& o = objectServer();
  if (!o.ready) {
    state.SkipWithError("no server with its objects");
    return;
  }
  for (auto _ : state) {
    QV_BeginXct_t begin;
    QV_CommitXct_t commit;
    auto b = o.admin->request(begin);
    auto e = o.admin->request(commit);
    if (b == nullptr || b->GetPktType() != QV_SuccessMsg_t::kPktType || e == nullptr ||
        e->GetPktType() != QV_SuccessMsg_t::kPktType) {
      state.SkipWithError("begin or commit refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TxnBeginCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
