// For the tests that drive a query through the session's scheduler on the
// data server of RelationWorld (two disks of node 0): the catalog of
// database "db", whose relations are spread round-robin over both disks,
// the coordinator's admission managers lent to the test's, the session's
// ports and the plan that makes a result relation's stores.
#pragma once

#include <cstring>
#include <string>

#include "admission.h"
#include "endpoint.h"
#include "error_manager.h"
#include "load/create_stores.h"
#include "pcomm.h"
#include "probe_operators.h"
#include "schedule/new_scheduler.h"
#include "tarvthread.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace operators_testing {

// Every relation of "db" on disks 0 and 1 of each of the first `nodes`
// nodes, round robin; the names the rewriting makes ("__QTMPF_") are
// temporary; no large values.
class TwoDiskRelations : public FakeRelations {
 public:
  explicit TwoDiskRelations(FakeCatalog& types, int nodes = 1)
      : FakeRelations(types), nodes(nodes) {}
  const char* name() const override { return "db"; }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    rec.init(tarv_op_t::RR, "");
    const Placement all =
        placementOf(std::vector<std::vector<int>>(static_cast<size_t>(nodes), {0, 1}));
    rec.partMap = all.map;
    rec.numParts = static_cast<int>(all.count);
    return 0;
  }
  int isTempExtent(const char* relation, bool& answer) override {
    answer = std::strstr(relation, "__QTMPF_") != nullptr;
    return 0;
  }
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }

  int nodes;
};

// The coordinator's admission managers are the test's while it lives; the
// data server's messaging would delete what they point at.
struct AdmissionScope {
  AdmissionScope(MemManager& m, ThreadManager& t) {
    memManager = &m;
    threadManager = &t;
  }
  ~AdmissionScope() {
    memManager = nullptr;
    threadManager = nullptr;
  }
  AdmissionScope(const AdmissionScope&) = delete;
  AdmissionScope& operator=(const AdmissionScope&) = delete;
};

// The session's own endpoints, the plan's replies and its control, with a
// reference each for the session thread to give back (the world destroys
// its ports).
inline void useSessionPorts(tarvthread_t& t, Endpoint& self, Endpoint& control) {
  W_COERCE(self.acquire());
  W_COERCE(control.acquire());
  t.epSelf = self;
  t.epControl = control;
}

// A plan of sch that makes the stores of relation on every disk of its
// partitioning: its result, the session's error text into errors.
inline int createStores(NewScheduler& sch, const char* relation, std::string& errors) {
  auto* create = new CreateExtent;
  int e = create->initialize(char_array_t(relation, ""), false);
  if (e == 0)
    e = sch.addAnOperator(create, nullptr);
  else
    delete create;
  if (e == 0) e = sch.completeOperatorTree(false);
  if (e == 0) e = sch.executePlan();
  errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
  const int reset = sch.reset();
  return e != 0 ? e : reset;
}

}  // namespace operators_testing
