// Operators started on a data server of this process through the real
// factory (registerOperators): codes without a class answered (56, 0), a
// start that fails deleted without its end and its temporary store
// destroyed, the next message starting clean, and each message served with
// the name index and volume of its own disk.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ds_world.h"
#include "error_table.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "operator_harness.h"
#include "opthread.h"
#include "save_error.h"
#include "tuple_fixture.h"

namespace {
namespace operator_start_tests {

using ds_testing::op_msg;

std::string row_text(int n) { return InternalErrorMap::table[n].message; }

// What the operators below saw. Threads are cooperative: plain fields do.
struct seen_t {
  int starts = 0;
  int ends = 0;
  int deletes = 0;
  bool dropItself = false;  // the failing start destroys its store itself
  stid_t store;             // the temporary store the failing start made
  bool cleanStart = false;  // the next start: no temporary store, itself current
  bool storeGone = false;   // the next start: the failing start's store destroyed
  struct Served {
    uint16_t disk;
    vid_t volume;
    stid_t rootIndex;        // LocalOps::mine()
    stid_t threadRootIndex;  // the worker's LocalThread
  };
  std::vector<Served> served;
};

seen_t& seen() {
  static seen_t s;
  return s;
}

class TestOp : public RealOperator {
 public:
  explicit TestOp(tarv_op_t::OpCode c) : _code(c) {}
  ~TestOp() override { ++seen().deletes; }
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return _code; }
  int pack(Valise& v) override {
    v.packAnInt(_code);
    return 0;
  }
  int end(Valise& reply) override {
    ++seen().ends;
    return RealOperator::end(reply);
  }

 private:
  tarv_op_t::OpCode _code;
};

// SORT: takes the worker's temporary store, then fails as a failing
// storage-manager call does.
class FailingOp : public TestOp {
 public:
  FailingOp() : TestOp(tarv_op_t::SORT) {}
  int start(Valise&) override {
    ++seen().starts;
    seen().store = opthread_t::me()->tmpStore();
    if (seen().dropItself) W_COERCE(os_m::destroy_file(seen().store));
    return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
};

// SCAN: what a start finds of the worker and its disk.
class LookingOp : public TestOp {
 public:
  LookingOp() : TestOp(tarv_op_t::SCAN) {}
  int start(Valise&) override {
    seen_t& s = seen();
    ++s.starts;
    opthread_t* w = opthread_t::me();
    s.cleanStart = w->tmpStid == stid_t::null && w->local->current() == this;
    if (s.store != stid_t::null) {
      sm_store_info_t info(0);
      s.storeGone = os_m::get_store_info(stpgid_t(s.store), info).is_error();
    }
    const LocalOps here = LocalOps::mine();
    s.served.push_back({here.disk(), here.volume(), here.rootIndex(), w->local->rootIndex()});
    return 0;
  }
};

RealOperator* makeFailing() { return new FailingOp; }
RealOperator* makeLooking() { return new LookingOp; }

class OperatorStart : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    seen() = {};
    before[0] = setOperatorMaker(tarv_op_t::SORT, &makeFailing);
    before[1] = setOperatorMaker(tarv_op_t::SCAN, &makeLooking);
  }
  void TearDown() override {
    (void)setOperatorMaker(tarv_op_t::SORT, before[0]);
    (void)setOperatorMaker(tarv_op_t::SCAN, before[1]);
    TupleTest::TearDown();
  }
  // Sends m to the data server of h and waits for the final replies of its
  // `instances` instances.
  static std::vector<cluster_test::received> runAll(operators_testing::OperatorHarness& h,
                                                    const op_msg& m, int instances) {
    const Endpoint control = h.world.port();
    const Endpoint data = h.world.port();
    h.world.run([&](bpthread_t& t) { h.world.send_op(t, m, control, data); });
    std::vector<cluster_test::received> replies;
    h.world.run([&](bpthread_t&) {
      for (int i = 0; i < instances; ++i) replies.push_back(cluster_test::take(data));
    });
    return replies;
  }
  static cluster_test::received run(operators_testing::OperatorHarness& h, const op_msg& m) {
    return runAll(h, m, 1)[0];
  }
  static op_msg message(tarv_op_t::OpCode code, uint32_t vols = vol_map_t::bit(0)) {
    op_msg m;
    m.code = code;
    m.xct = gtid_t("start");
    m.vols = vols;
    return m;
  }

  OperatorMaker before[2] = {nullptr, nullptr};
};

TEST_F(OperatorStart, CodesWithoutAClassAreAnsweredFiftySixAndTheServerGoesOn) {
  operators_testing::OperatorHarness h(1, 1);
  for (tarv_op_t::OpCode code :
       {tarv_op_t::COMMIT, tarv_op_t::HEAP_FILE, tarv_op_t::FINAL_RESULT}) {
    SCOPED_TRACE(tarv_op_t::name(code));
    const cluster_test::received r = run(h, message(code));
    EXPECT_EQ(r.err1(), tarvINVALID_OPCODE);
    EXPECT_EQ(r.err2(), 0);
    EXPECT_NE(r.text().find(row_text(tarvINVALID_OPCODE)), std::string::npos) << r.text();
  }
  EXPECT_EQ(seen().deletes, 0) << "nothing was built";
  const cluster_test::received ok = run(h, message(tarv_op_t::SCAN));
  EXPECT_EQ(ok.err1(), 0) << ok.text();
  EXPECT_EQ(ok.text(), "");
}

TEST_F(OperatorStart, AFailedStartIsDeletedWithoutItsEndAndItsTemporaryStoreGoes) {
  operators_testing::OperatorHarness h(1, 1);
  const cluster_test::received failed = run(h, message(tarv_op_t::SORT));
  EXPECT_EQ(failed.err1(), tarvSM_ERROR);
  EXPECT_EQ(failed.err2(), 0);
  EXPECT_NE(failed.text().find(row_text(tarvSM_ERROR)), std::string::npos) << failed.text();
  EXPECT_NE(failed.text().find("called"), std::string::npos) << "the start's trace";
  EXPECT_EQ(seen().starts, 1);
  EXPECT_EQ(seen().ends, 0);
  EXPECT_EQ(seen().deletes, 1);
  ASSERT_NE(seen().store, stid_t::null);
  // The next message of the same transaction, on the same worker.
  const cluster_test::received next = run(h, message(tarv_op_t::SCAN));
  EXPECT_EQ(next.err1(), 0) << next.text();
  EXPECT_EQ(next.text(), "") << "nothing of the failure";
  EXPECT_TRUE(seen().cleanStart);
  EXPECT_TRUE(seen().storeGone) << "the failed start's temporary store " << seen().store;
  EXPECT_EQ(seen().ends, 1);
  EXPECT_EQ(seen().deletes, 2);
  for (opthread_t* w : h.world.rt.op_workers) EXPECT_EQ(w->tmpStid, stid_t::null);
}

TEST_F(OperatorStart, AStoreThatCannotBeDroppedAfterAFailedStartOnlyAddsItsError) {
  operators_testing::OperatorHarness h(1, 1);
  // The worker's record names a store that no longer exists.
  seen().dropItself = true;
  const cluster_test::received failed = run(h, message(tarv_op_t::SORT));
  EXPECT_EQ(failed.err1(), tarvSM_ERROR);
  EXPECT_EQ(failed.err2(), 0);
  EXPECT_NE(failed.text().find("Storage Manager Error"), std::string::npos) << failed.text();
  // The worker forgot it and serves on.
  const cluster_test::received next = run(h, message(tarv_op_t::SCAN));
  EXPECT_EQ(next.err1(), 0) << next.text();
  EXPECT_TRUE(seen().cleanStart);
}

TEST_F(OperatorStart, EachMessageIsServedWithItsOwnDisksNameIndexAndVolume) {
  // Two disks, one worker: the two clones of a message run on it in turn.
  operators_testing::OperatorHarness h(2, 1);
  local_t& rt = h.world.rt;
  rt.vols[1] = vid_t(static_cast<uint16_t>(rt.vols[0] + 1));
  rt.root_index[0] = stid_t(rt.vols[0], 100);
  rt.root_index[1] = stid_t(rt.vols[1], 101);
  for (const cluster_test::received& r :
       runAll(h, message(tarv_op_t::SCAN, vol_map_t::bit(0) | vol_map_t::bit(1)), 2))
    EXPECT_EQ(r.err1(), 0) << r.text();
  ASSERT_EQ(seen().served.size(), 2u);
  bool disks[2] = {false, false};
  for (const seen_t::Served& s : seen().served) {
    SCOPED_TRACE(s.disk);
    ASSERT_LT(s.disk, 2);
    disks[s.disk] = true;
    EXPECT_EQ(s.volume, rt.vols[s.disk]);
    EXPECT_EQ(s.rootIndex, rt.root_index[s.disk]);
    EXPECT_EQ(s.threadRootIndex, rt.root_index[s.disk]);
  }
  EXPECT_TRUE(disks[0] && disks[1]) << "one instance per disk";
}

}  // namespace operator_start_tests
}  // namespace
