// For the tests of query plans on several data-server processes: a
// ProcessCluster whose coordinator's messaging is this process's, reached
// through the process's own cluster port; a session of one global
// transaction over the test's catalog with the ports a plan replies to;
// relations filled on every disk of every node by LoadFile from data files
// beneath the nodes' data root, and a stored relation read back whole by
// batches of a FetchRelation whose consumer is the session thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client_desc.h"
#include "endpoint.h"
#include "error.h"
#include "fetch_batch.h"
#include "framework/session_access.h"
#include "load/build_index.h"
#include "load/load_file.h"
#include "local/operator_factory.h"
#include "net_stream.h"
#include "operator_harness.h"
#include "probe_operators.h"
#include "process_cluster.h"
#include "query_world.h"
#include "relation_world.h"
#include "save_error.h"
#include "schedule/inserted_operators.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "tarvthread.h"
#include "tuple.h"

namespace operators_testing {

// The remover of a plan's temporary relations for a catalog without the
// facade RemoveFile asks: it ships RemoveFile's own message, the files of
// the relations it was given on every disk of `nodes` nodes and nothing
// else, and leaves the catalog as it is. Lent to the coordinator's factory
// while a RemoveScope lives; the data servers run the real RemoveFile.
class RelationRemover : public RealOperator, public InsertedRemoveFile {
 public:
  static inline int nodes = 1;
  int initialize(const char_array_t* names, unsigned count, const char_array_t&) override {
    for (unsigned i = 0; i < count; ++i) _names.emplace_back(names[i].data);
    return 0;
  }
  int placementRequirement(bool& fixed, Placement& p) const override {
    fixed = true;
    p = placementOf(std::vector<std::vector<int>>(static_cast<size_t>(nodes), {0, 1}));
    return 0;
  }
  int numOfInputs() const override { return 0; }
  int collectStats(Valise&, bool) override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVEFILE; }
  int pack(Valise& v) override {
    const char* db = nullptr;
    if (int e = openDatabaseName(db)) return e;
    v.packAnInt(myOpCode());
    v.packAString(db);
    v.packAnInt(static_cast<int32_t>(_names.size()));
    for (const std::string& n : _names) v.packAString(n.c_str());
    v.packAnInt(0);  // no further stores
    v.packAnInt(0);  // no indexes
    return 0;
  }
  // Only ever shipped: a data server runs the real RemoveFile.
  int start(Valise&) override { return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__); }

 private:
  std::vector<std::string> _names;
};

class RemoveScope {
 public:
  explicit RemoveScope(int nodes) {
    RelationRemover::nodes = nodes;
    _before = setOperatorMaker(tarv_op_t::REMOVEFILE,
                               [] { return static_cast<RealOperator*>(new RelationRemover); });
  }
  ~RemoveScope() { (void)setOperatorMaker(tarv_op_t::REMOVEFILE, _before); }
  RemoveScope(const RemoveScope&) = delete;
  RemoveScope& operator=(const RemoveScope&) = delete;

 private:
  OperatorMaker _before = nullptr;
};

class ClusterWorld {
 public:
  // nodes data-server processes of two disks each (ok tells whether they
  // all started; devices, logs and pools sized as ProcessCluster takes them), and
  // a session of the global transaction "cluster" whose catalog is catalog.
  ClusterWorld(int nodes, Catalog& catalog, int32_t deviceKb = 8192, int32_t logKb = 8192,
               int32_t bufKb = 1024)
      : cluster(nodes, deviceKb, logKb, bufKb), session(-1), nodes(nodes) {
    session.xct_id = gtid_t("cluster");
    session.catObj = &catalog;
    if (!cluster.ok) return;
    cluster.run([&] {
      for (Endpoint* p : {&self, &control, &replies, &opControl}) *p = cluster_test::port();
    });
  }
  ~ClusterWorld() {
    for (stats_entry_t* e : session.stats_queue) delete e;
    session.stats_queue.clear();
    if (!self.isValid()) return;
    if (!_stopped) abortTransaction();
    cluster.run([&] {
      for (Endpoint* p : {&self, &control, &replies, &opControl}) (void)p->destroy();
    });
  }
  ClusterWorld(const ClusterWorld&) = delete;
  ClusterWorld& operator=(const ClusterWorld&) = delete;

  // The session's transaction aborted on every node, then every node
  // stopped in order (a data server with an active transaction refuses
  // to); true when each one ended with status 0.
  bool stop() {
    _stopped = true;
    abortTransaction();
    return cluster.shutdown();
  }

  // Both disks of every node, as the catalog's relations lie.
  Placement everyDisk() const {
    return placementOf(std::vector<std::vector<int>>(static_cast<size_t>(nodes), {0, 1}));
  }

  // body on a session thread serving the session, on the coordinator, with
  // the session's own ports (a plan's replies and its control).
  void inSession(const std::function<void(tarvthread_t&)>& body) {
    cluster.run([&] {
      session_testing::run_session(session, [&](tarvthread_t& t) {
        useSessionPorts(t, self, control);
        body(t);
      });
    });
  }

  // relation loaded on every disk from rows, each the load text of one
  // tuple (its values one to a line), dealt round robin over one data file
  // per disk beneath the nodes' data root; instance k of the load reads
  // file k and stores into the relation's file on its disk.
  run_result_t load(const char* relation, const std::vector<std::string>& rows) {
    return loadFiles(relation, writeLoadFiles(relation, rows));
  }
  // The data files load reads, written beneath the nodes' data root: their
  // names, one per disk.
  std::vector<char_array_t> writeLoadFiles(const char* relation,
                                           const std::vector<std::string>& rows) {
    const auto files = static_cast<size_t>(everyDisk().count);
    std::vector<std::string> texts(files);
    for (size_t i = 0; i < rows.size(); ++i) texts[i % files] += rows[i] + "\n";
    std::vector<char_array_t> names;
    for (size_t k = 0; k < files; ++k) {
      const std::string name = std::string(relation) + "." + std::to_string(k) + ".load";
      std::ofstream(cluster.dir.file("files/" + name)) << texts[k];
      names.emplace_back(name.c_str(), "");
    }
    return names;
  }
  // relation loaded on every disk from the data files names, file k by
  // instance k.
  run_result_t loadFiles(const char* relation, std::vector<char_array_t> names) {
    const Placement where = everyDisk();
    run_result_t r;
    inSession([&](tarvthread_t&) {
      LoadFile op;
      if ((r.send = op.initialize(char_array_t(relation, ""), static_cast<int>(names.size()),
                                  names.data())) != 0)
        return;
      op.setPlacement(where);
      op.setOutputInfo(SplitPolicy(), where, true);
      r = shipAndWait(op, replies, opControl);
    });
    return r;
  }

  // Every index the catalog gives relation built on every disk from its
  // stored tuples (BuildIndex).
  run_result_t buildIndexes(const char* relation) {
    run_result_t r;
    inSession([&](tarvthread_t&) {
      auto* heap = new HeapFile;
      heap->outputName = relation;
      heap->setPlacement(everyDisk());
      heap->setOutputInfo(SplitPolicy(), everyDisk(), true);
      BuildIndex op;
      OptimizerEstimates e;
      e.input0Pages = 16;
      if ((r.send = op.initialize(heap, -1, e)) != 0) return;
      op.setPlacement(everyDisk());
      unsigned offer = 100;
      op.useMem(offer);
      r = shipAndWait(op, replies, opControl);
    });
    return r;
  }

  // Every tuple of the stored relation, read from every disk by batches of
  // a FetchRelation delivered to the session thread, each resumed after
  // the last tuple of every partition that spent its budget, until every
  // partition ended. 0, or the failure with its text in errors. The node
  // and the disk each tuple came from into nodesOf and disksOf when given.
  int fetch(const char* relation, std::vector<RecordBytes>& rows, std::string& errors,
            std::vector<int>* nodesOf = nullptr, std::vector<int>* disksOf = nullptr) {
    rows.clear();
    if (nodesOf != nullptr) nodesOf->clear();
    if (disksOf != nullptr) disksOf->clear();
    // Partition i is the instance of logical id i: the placement's disks in
    // order, node by node.
    std::vector<std::pair<int, int>> parts;
    for (int n = 0; n < nodes; ++n)
      for (int d : {0, 1}) parts.emplace_back(n, d);
    const uint64_t budget = FetchRelation::kBatchBytes / parts.size();
    std::vector<TV_Oid> resume;
    // Each batch takes at least one tuple of a partition that did not end.
    for (int batch = 0; batch < 100000; ++batch) {
      std::vector<TV_Oid> last(parts.size(), TV_Oid::null);
      std::vector<uint64_t> bytes(parts.size(), 0);
      if (int e = fetchBatch(relation, resume, rows, nodesOf, disksOf, last, bytes, errors))
        return e;
      // A partition that sent less than its budget ended (with its marker).
      resume.assign(parts.size(), TV_Oid::null);
      bool more = false;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (bytes[i] < budget) continue;
        resume[i] = last[i];
        more = true;
      }
      if (!more) return 0;
    }
    errors = "a fetch that does not end";
    return tarvFAILURE;
  }

  ProcessCluster cluster;
  ClientDesc session;
  int nodes;
  Endpoint self;       // the session's: a plan's replies
  Endpoint control;    // and its control
  Endpoint replies;    // the replies of an operator the world ships itself
  Endpoint opControl;  // and its control

 private:
  // One batch of relation from resume (from the start when empty), its
  // tuples appended to rows (their nodes and disks to nodesOf and disksOf), each partition's last
  // tuple and bytes sent (tuple lengths plus 20) into last and bytes.
  int fetchBatch(const char* relation, const std::vector<TV_Oid>& resume,
                 std::vector<RecordBytes>& rows, std::vector<int>* nodesOf,
                 std::vector<int>* disksOf, std::vector<TV_Oid>& last, std::vector<uint64_t>& bytes,
                 std::string& errors) {
    int read = -1;
    int wait = -1;
    inSession([&](tarvthread_t&) {
      // A port of its own: what a failed batch left queued stays out of the
      // next one.
      Endpoint data = cluster_test::port();
      [&] {
        std::unique_ptr<FetchRelation> op = fetchOf(relation, everyDisk(), resume);
        exec_op_t record(op.get(), nullptr);
        if ((read = op->pack(record.body)) != 0) return;
        record.numConsumers = 1;
        if ((read = op_exec_comm_t::send(record, replies, opControl, &data)) != 0) return;
        const unsigned instances = op->getNumInstances();
        NetInputStream in(data, static_cast<int>(instances), instances);
        read = in.openResult();
        for (bool eof = false; read == 0;) {
          Tuple t;
          TV_Oid oid;
          read = in.getNextTupleNoid(t, oid, eof);
          // An aborted producer ends the stream too, flagged.
          if (read == 0 && eof && in.aborted()) read = tarvINSTREAM_DIED;
          if (read != 0 || eof) break;
          if (oid == TV_Oid::null) continue;  // a partition's end
          if (oid.getNode() >= nodes || oid.getDisk() > 1) {
            read = tarvCORRUPT_ARG_DATA;
            break;
          }
          const size_t part = static_cast<size_t>(oid.getNode()) * 2 + oid.getDisk();
          last[part] = oid;
          bytes[part] += 20 + t.length();
          rows.emplace_back(t.body(), t.body() + t.length());
          if (nodesOf != nullptr) nodesOf->push_back(oid.getNode());
          if (disksOf != nullptr) disksOf->push_back(oid.getDisk());
        }
        (void)in.close();
        wait = op_exec_comm_t::wait(record, replies, -1, false, 0, nullptr);
      }();
      (void)data.destroy();
      if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
        errors = em->GetInternalErrorString();
    });
    // A failed instance aborts the stream: its own error comes with the
    // replies.
    if (wait > 0) return wait;
    return read;
  }

  // An ABORT of the session's transaction to every node, as a session's
  // abort sends it; it has no reply. A node's worker takes it before the
  // SHUTDOWN that follows it on the same connection.
  void abortTransaction() {
    inSession([&](tarvthread_t&) {
      server_msg_t msg;
      msg.xct_prepare(session.header, tarv_op_t::ABORT, 0);
      partition_map_t map(nodes);
      for (int n = 0; n < nodes; ++n) map[n].set(0);
      w_vector_t<int> threads(static_cast<uint32_t>(nodes));
      (void)ClusterPort::current().startOp(msg, map, threads);
      msg.destroy();
    });
  }

  bool _stopped = false;
};

}  // namespace operators_testing
