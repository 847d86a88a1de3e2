// The record access of large values, each beside its yardstick in this
// program. BM_GetRecordLocal/1MB: a record of 1 MB read whole into the
// caller's buffer by the data server's record access, beside
// BM_RawReadLargeRecord/1MB, the same record pinned and copied piece by piece
// through the storage manager alone. BM_GetRecordRemote/1MB: the record read
// from the data server of another process on loopback through the
// FetchObject its reader ships, beside BM_RawTcpStream8K, 32 MB in 8 KB
// writes over a loopback connection. BM_CreateRemoteRec: a record of 100
// bytes created through a StoreObject shipped to the data server of this
// process and its reply read, beside BM_ShipRoundTrip, a lone no-op operator
// shipped the same way (as bench_scheduler ships it).
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "error_manager.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "local/access_server.h"
#include "lone_operator.h"
#include "probe_operators.h"
#include "process_cluster.h"
#include "raw_tcp.h"
#include "relation_world.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "vec_t.h"

namespace {

using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// One record of `size` bytes in db.LOBS on disk 0 of a world of one disk.
struct OneRecord {
  explicit OneRecord(size_t size) : data(size) {
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7);
    std::vector<rid_t> rids;
    w.makeFile(0, "db.LOBS", {data}, &rids);
    LocalOps(w.harness.world.rt, 0).rid2oid(rids[0], oid);
  }
  RelationWorld w{1, 1};
  RecordBytes data;
  TV_Oid oid;
};

void BM_GetRecordLocal(benchmark::State& state, size_t size) {
  OneRecord r(size);
  std::vector<char> buffer(size);
  r.w.inXct([&](bpthread_t&) {
    DsAccessServer access(LocalOps(r.w.harness.world.rt, 0));
    for (auto _ : state) {
      unsigned long length = 0;
      if (access.getRecord(r.oid, buffer.data(), buffer.size(), length, false, nullptr, 0) != 0 ||
          length != size) {
        state.SkipWithError("the record was not read");
        break;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_GetRecordLocal, 1MB, size_t{1} << 20);

void BM_RawReadLargeRecord(benchmark::State& state, size_t size) {
  OneRecord r(size);
  std::vector<char> buffer(size);
  r.w.inXct([&](bpthread_t&) {
    rid_t rid;
    LocalOps(r.w.harness.world.rt, 0).oid2rid(r.oid, rid);
    for (auto _ : state) {
      pin_i pin;
      if (pin.pin(rid, 0, SH).is_error()) {
        state.SkipWithError("no pin");
        break;
      }
      uint32_t done = 0;
      for (bool eof = false; !eof;) {
        std::memcpy(buffer.data() + done, pin.body(), pin.length());
        done += pin.length();
        if (pin.next_bytes(eof).is_error()) break;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_RawReadLargeRecord, 1MB, size_t{1} << 20);

// The record is made on node 1 and read from the coordinator's process.
void BM_GetRecordRemote(benchmark::State& state, size_t size) {
  lone_operator::NullBuf none;
  std::streambuf* out = std::cout.rdbuf(&none);
  auto cluster = std::make_unique<operators_testing::ProcessCluster>(2);
  std::cout.rdbuf(out);
  if (!cluster->ok) {
    state.SkipWithError("the cluster did not start");
    return;
  }
  std::vector<char> data(size, 'r'), buffer(size);
  cluster->run([&] {
    DsAccessServer access;
    TV_Fid fid;
    TV_Oid oid;
    if (access.getRemoteFid("db.LOBS", 1, 0, fid) != 0 ||
        access.createRemoteRec(fid, data.data(), data.size(), oid) != 0) {
      state.SkipWithError("no record on node 1");
      return;
    }
    for (auto _ : state) {
      unsigned long length = 0;
      if (access.remoteGetRecord(oid, buffer.data(), buffer.size(), length, false, nullptr, 0) !=
              0 ||
          length != size) {
        state.SkipWithError("the record was not read");
        break;
      }
    }
  });
  out = std::cout.rdbuf(&none);
  cluster.reset();
  std::cout.rdbuf(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_GetRecordRemote, 1MB, size_t{1} << 20)->UseRealTime();

// 32 MB in 8192-byte writes from a thread to a reader on a loopback TCP
// connection.
void BM_RawTcpStream8K(benchmark::State& state) { raw_tcp::stream8K(state); }
BENCHMARK(BM_RawTcpStream8K)->Unit(benchmark::kMillisecond)->UseRealTime();

// The branch of the calling session's transaction on the data server of
// this process aborted, and the session given a new transaction id.
void renewTransaction(tarvthread_t& t, int64_t n) {
  svr_msg_header_t h;
  server_msg_t abort;
  abort.xct_prepare(h, tarv_op_t::ABORT, 0);
  W_COERCE(LocalPComm->my_ep.send(*abort.bufMsg, *abort.pBox));
  abort.destroy();
  t.cd->xct_id = gtid_t(("lob" + std::to_string(n)).c_str());
}

void BM_CreateRemoteRec(benchmark::State& state) {
  RelationWorld w(1, 1);
  const stid_t store = w.makeFile(0, "db.LOBS", {});
  TV_Fid fid;
  LocalOps(w.harness.world.rt, 0).stid2fid(store, fid);
  const std::vector<char> data(100, 'c');
  lone_operator::NullBuf none;
  std::streambuf* out = std::cout.rdbuf(&none);
  session_testing::run_session(w.session, [&](tarvthread_t& t) {
    DsAccessServer access;
    int64_t n = 0;
    for (auto _ : state) {
      TV_Oid oid;
      if (access.createRemoteRec(fid, data.data(), data.size(), oid) != 0) {
        std::cerr << BaseErrorManager::MyErrorManager()->GetInternalErrorString() << '\n';
        state.SkipWithError("no record");
        break;
      }
      // The records of one transaction must not outgrow the log.
      if (++n % 1000 == 0) {
        state.PauseTiming();
        renewTransaction(t, n);
        state.ResumeTiming();
      }
    }
    renewTransaction(t, n);
  });
  std::cout.rdbuf(out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateRemoteRec);

// A lone no-op operator to the data server of this process, as
// bench_scheduler ships it.
void BM_ShipRoundTrip(benchmark::State& state) { lone_operator::noopRoundTrip(state); }
BENCHMARK(BM_ShipRoundTrip);

}  // namespace

BENCHMARK_MAIN();
