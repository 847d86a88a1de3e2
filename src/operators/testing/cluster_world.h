// For the tests of query plans on several data-server processes: a
// ProcessCluster whose coordinator's messaging is this process's, reached
// through the process's own cluster port; a session of one global
// transaction over the test's catalog with the ports a plan replies to;
// relations filled on every disk of every node by LoadFile from data files
// beneath the nodes' data root, and a stored relation read back whole by a
// FetchRelation whose consumer is the session thread.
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
#include "load/load_file.h"
#include "net_stream.h"
#include "operator_harness.h"
#include "probe_operators.h"
#include "process_cluster.h"
#include "query_world.h"
#include "relation_world.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "tarvthread.h"
#include "tuple.h"

namespace operators_testing {

class ClusterWorld {
 public:
  // nodes data-server processes of two disks each (ok tells whether they
  // all started), and a session of the global transaction "cluster" whose
  // catalog is catalog.
  ClusterWorld(int nodes, Catalog& catalog) : cluster(nodes), session(-1), nodes(nodes) {
    session.xct_id = gtid_t("cluster");
    session.catObj = &catalog;
    if (!cluster.ok) return;
    cluster.run([&] {
      for (Endpoint* p : {&self, &control, &replies, &opControl, &data}) *p = cluster_test::port();
    });
  }
  ~ClusterWorld() {
    for (stats_entry_t* e : session.stats_queue) delete e;
    session.stats_queue.clear();
    if (!self.isValid()) return;
    if (!_stopped) abortTransaction();
    cluster.run([&] {
      for (Endpoint* p : {&self, &control, &replies, &opControl, &data}) (void)p->destroy();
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
    const Placement where = everyDisk();
    const auto files = static_cast<size_t>(where.count);
    std::vector<std::string> texts(files);
    for (size_t i = 0; i < rows.size(); ++i) texts[i % files] += rows[i] + "\n";
    std::vector<char_array_t> names;
    for (size_t k = 0; k < files; ++k) {
      const std::string name = std::string(relation) + "." + std::to_string(k) + ".load";
      std::ofstream(cluster.dir.file("files/" + name)) << texts[k];
      names.emplace_back(name.c_str(), "");
    }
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

  // Every tuple of the stored relation, read from every disk by one batch
  // of a FetchRelation delivered to the session thread. 0, or the failure
  // with its text in errors; a batch that does not end every partition (a
  // relation of more than about 800 KB) fails. The node each tuple came
  // from into nodesOf when given.
  int fetch(const char* relation, std::vector<RecordBytes>& rows, std::string& errors,
            std::vector<int>* nodesOf = nullptr) {
    rows.clear();
    if (nodesOf != nullptr) nodesOf->clear();
    int read = -1;
    int wait = -1;
    int markers = 0;
    unsigned instances = 0;
    inSession([&](tarvthread_t&) {
      std::unique_ptr<FetchRelation> op = fetchOf(relation, everyDisk(), {});
      exec_op_t record(op.get(), nullptr);
      if ((read = op->pack(record.body)) != 0) return;
      record.numConsumers = 1;
      if ((read = op_exec_comm_t::send(record, replies, opControl, &data)) != 0) return;
      instances = op->getNumInstances();
      NetInputStream in(data, static_cast<int>(instances), instances);
      read = in.openResult();
      for (bool eof = false; read == 0;) {
        Tuple t;
        TV_Oid oid;
        read = in.getNextTupleNoid(t, oid, eof);
        // An aborted producer ends the stream too, flagged.
        if (read == 0 && eof && in.aborted()) read = tarvINSTREAM_DIED;
        if (read != 0 || eof) break;
        if (oid == TV_Oid::null)
          ++markers;
        else
          rows.emplace_back(t.body(), t.body() + t.length());
        if (nodesOf != nullptr && !(oid == TV_Oid::null)) nodesOf->push_back(oid.getNode());
      }
      (void)in.close();
      wait = op_exec_comm_t::wait(record, replies, -1, false, 0, nullptr);
      if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
        errors = em->GetInternalErrorString();
    });
    if (read != 0) return read;
    if (wait != 0) return wait;
    if (markers != static_cast<int>(instances)) {
      errors = "the batch ended " + std::to_string(markers) + " of " + std::to_string(instances) +
               " partitions";
      return tarvFAILURE;
    }
    return 0;
  }

  ProcessCluster cluster;
  ClientDesc session;
  int nodes;
  Endpoint self;       // the session's: a plan's replies
  Endpoint control;    // and its control
  Endpoint replies;    // the replies of an operator the world ships itself
  Endpoint opControl;  // and its control
  Endpoint data;       // where a fetch delivers its tuples

 private:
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
