// For the tests and benchmarks of the result fetch: a FetchRelation over a
// stored relation of the world's disks, and one batch of it run with the
// session thread as its consumer, which reads the data endpoint as the
// result delivery or the first-tuple fetch would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/fetch_relation.h"
#include "framework/plan_placeholders.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "session_fakes.h"

namespace operators_testing {

// A FetchRelation over relation, stored where `where` says, with the
// resume list given and one consumer on node 0, disk 0.
inline std::unique_ptr<FetchRelation> fetchOf(const char* relation, const Placement& where,
                                              const std::vector<TV_Oid>& resume) {
  auto* heap = new HeapFile;
  heap->outputName = relation;
  heap->setPlacement(where);
  heap->setOutputInfo(SplitPolicy(), where, true);
  auto f = std::make_unique<FetchRelation>();
  EXPECT_EQ(f->initialize(heap, static_cast<unsigned>(resume.size()), resume.data()), 0);
  Placement p;
  bool required = false;
  EXPECT_EQ(f->placementRequirement(required, p), 0);
  EXPECT_TRUE(required);
  f->setPlacement(p);
  SplitPolicy rr;
  rr.code = tarv_op_t::RR;
  f->setOutputInfo(rr, placementOf({{0}}), false);
  return f;
}

// The same over disks 0 .. disks - 1 of node 0.
inline std::unique_ptr<FetchRelation> fetchOf(const char* relation, int disks,
                                              const std::vector<TV_Oid>& resume) {
  std::vector<int> all;
  for (int d = 0; d < disks; ++d) all.push_back(d);
  return fetchOf(relation, placementOf({all}), resume);
}

struct FetchRun {
  int send = -1;
  int consume = -1;
  int wait = -1;
  std::string errorText;  // the session's internal error text after the run
};

// op packed and sent on a session thread serving session, consume run
// there over the data endpoint and the instance count, then the instances'
// replies waited for. The statistics entries the run leaves are freed.
inline FetchRun runFetch(OperatorHarness& h, ClientDesc& session, RealOperator& op,
                         const std::function<int(const Endpoint&, unsigned)>& consume) {
  FetchRun r;
  Endpoint data = h.world.port();
  session_testing::run_session(session, [&](tarvthread_t&) {
    exec_op_t record(&op, nullptr);
    r.send = op.pack(record.body);
    if (r.send == 0) {
      record.numConsumers = 1;
      r.send = op_exec_comm_t::send(record, h.replies, h.control, &data);
    }
    if (r.send == 0) {
      r.consume = consume(data, op.getNumInstances());
      r.wait = op_exec_comm_t::wait(record, h.replies, -1, false, 0, nullptr);
    }
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
      r.errorText = em->GetInternalErrorString();
  });
  for (stats_entry_t* s : session.stats_queue) delete s;
  session.stats_queue.clear();
  return r;
}

inline FetchRun runFetch(RelationWorld& w, RealOperator& op,
                         const std::function<int(const Endpoint&, unsigned)>& consume) {
  return runFetch(w.harness, w.session, op, consume);
}

}  // namespace operators_testing
