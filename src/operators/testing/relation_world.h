// For the operator tests and benchmarks over stored relations: the harness's
// data server with a name index on every disk, named files made and filled
// in committed transactions, a client session whose operators share one
// global transaction, and the network pages a consumer's port received.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client_desc.h"
#include "file_in_stream.h"
#include "cluster_test_util.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "net_page.h"
#include "operator_harness.h"
#include "tuple.h"
#include "vec_t.h"

namespace operators_testing {

using RecordBytes = std::vector<unsigned char>;

// n bytes that differ from their neighbours and with seed, for records
// whose contents a test compares.
inline RecordBytes patternedBytes(size_t n, unsigned seed) {
  RecordBytes r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<unsigned char>((i * 13 + seed) % 241);
  return r;
}

// Appends every record of file, in file order, to out (on a thread of the
// storage manager, in a transaction); 0, or the error that ended the read.
inline int storedRecords(const stid_t& file, std::vector<RecordBytes>& out) {
  FileInputStream in;
  if (int e = in.open(file)) return e;
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = in.getNextTuple(t, eof)) return e;
    if (eof) break;
    out.emplace_back(t.body(), t.body() + t.length());
  }
  in.close();
  return 0;
}

// The records as sorted texts, for comparing multisets of records: GCC 12 at
// -O3 takes a sort of byte vectors for an overlong compare and stops the
// Release build.
inline std::vector<std::string> sortedTexts(const std::vector<RecordBytes>& records) {
  std::vector<std::string> out;
  for (const RecordBytes& r : records) out.emplace_back(r.begin(), r.end());
  std::sort(out.begin(), out.end());
  return out;
}

class RelationWorld {
 public:
  // The harness of OperatorHarness(disks, workers, nodes), every disk's
  // name index made, and a session of the global transaction "world".
  explicit RelationWorld(int disks, int workers = 3, int nodes = 1)
      : harness(disks, workers, nodes), session(-1) {
    session.xct_id = gtid_t("world");
    local_t& rt = harness.world.rt;
    inXct([&](bpthread_t& t) {
      for (int d = 0; d < disks; ++d)
        must(t, create_root_entry(rt.vols[d], rt.root_index[d], d, true));
    });
  }

  // body on a server thread of the test, in a transaction it commits.
  void inXct(const std::function<void(bpthread_t&)>& body) {
    harness.world.run([&](bpthread_t& t) {
      W_COERCE(os_m::begin_xct());
      body(t);
      W_COERCE(os_m::commit_xct());
    });
  }

  // A file named name on disk d holding one record per element of
  // records, in order, committed; their record ids into rids when given.
  stid_t makeFile(int disk, const char* name, const std::vector<RecordBytes>& records,
                  std::vector<rid_t>* rids = nullptr, bool temporary = false) {
    stid_t store;
    inXct([&](bpthread_t& t) {
      const LocalOps ops(harness.world.rt, static_cast<uint16_t>(disk));
      must(t, ops.createFile(name, store, temporary, false));
      for (const RecordBytes& r : records) {
        rid_t rid;
        W_COERCE(os_m::create_rec(store, vec_t(), static_cast<uint32_t>(r.size()),
                                  vec_t(r.data(), r.size()), rid, serial_t::null));
        if (rids != nullptr) rids->push_back(rid);
      }
    });
    return store;
  }

  // op packed, sent, run and summed in the session's transaction.
  run_result_t run(RealOperator& op, const std::vector<Endpoint>& consumers = {},
                   int numConsumers = -1) {
    return harness.run(op, session, consumers, numConsumers);
  }

  // The next message at a port of the test's process.
  cluster_test::received next(const Endpoint& port) {
    cluster_test::received got;
    harness.world.run([&](bpthread_t&) { got = cluster_test::take(port); });
    return got;
  }
  // The messages waiting at a port.
  int queued(const Endpoint& port) {
    int n = 0;
    harness.world.run([&](bpthread_t&) { n = cluster_test::queued(port); });
    return n;
  }

  OperatorHarness harness;
  ClientDesc session;

 private:
  // The world cannot be built without these: a failure stops the test.
  static void must(bpthread_t& t, int e) {
    if (e == 0) return;
    std::fprintf(stderr, "%s\n", t.GetErrMan()->GetInternalErrorString());
    std::abort();
  }
};

// What a consumer reads of one network page: its type, its stream id and
// its records' bytes.
struct NetPageSeen {
  int type = -1;
  int stream = -1;
  std::vector<RecordBytes> records;
};

inline NetPageSeen pageOf(const cluster_test::received& got) {
  NetPageSeen p;
  if (got.bytes.size() != static_cast<size_t>(NetPage::kSize)) return p;
  std::vector<uint8_t> bytes = got.bytes;
  NetPage page(bytes.data());
  if (!page.wellFormed()) return p;
  p.type = page.type();
  p.stream = page.stamp2();
  for (int i = 0; i < page.count(); ++i) {
    const uint8_t* at = page.record_address(i);
    p.records.emplace_back(at, at + page.slotLength(i));
  }
  return p;
}

}  // namespace operators_testing
