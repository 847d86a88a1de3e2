// The operator table and the data server's factory: every code's row and
// the class answering to it, the codes a data server never builds, the
// check of the table naming the classes not built yet and makers of the
// wrong class, and the registered factory starting and ending an operator
// on a worker's LocalThread.
#include "local/operator_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "error_table.h"
#include "fn_bpthread.h"
#include "local_thread.h"
#include "probe_operators.h"
#include "tuple_fixture.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::makeProbe;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using operators_testing::probeSeen;

// The shipped classes of the table, and those built so far (Select,
// SelectRid, Scan, Store, CreateExtent, CreateIndex, RemoveFile,
// RemoveIndex, CmdExec, AddDevice, StoreUDF, RemoveUDF, IndexedStore, IdxSelect,
// FetchRelation, MultiplexFetchRelation, HybridJoin, Aggregate, TarvSort, LoadFile,
// BuildIndex, Delete, DeleteRid, NlJoin, NlIdxJoin, Insert, IdxDelete,
// SpatialJoin).
constexpr int kShipped = 38;
// Goes up by one for each shipped row that gains a maker; the check of the table below expects
// kShipped - kBuilt = 38 - 28 = 10 codes found wanting.
constexpr int kBuilt = 28;

TEST(OperatorTable, EveryCodeHasItsRowAndName) {
  for (uint32_t code = 100; code <= 149; ++code) {
    const OperatorClass* c = operatorClass(code);
    ASSERT_NE(c, nullptr) << code;
    EXPECT_EQ(static_cast<uint32_t>(c->code), code);
    EXPECT_STRNE(tarv_op_t::name(code), "UNKNOWN") << code;
    // A row may name a class that is not shipped, as HEAP_FILE does with HeapFile, but a shipped
    // row without a class name fails.
    EXPECT_TRUE(c->className != nullptr || !c->shipped) << code;
  }
  EXPECT_EQ(operatorClass(99), nullptr);
  EXPECT_EQ(operatorClass(150), nullptr);
}

TEST(OperatorTable, TheClassesThatAnswerToTheCodes) {
  struct Case {
    tarv_op_t::OpCode code;
    const char* name;
    const char* className;
    bool shipped;
  };
  const Case cases[] = {
      {tarv_op_t::REMOVE, "REMOVE", "Delete", true},
      {tarv_op_t::CREATEFILE, "CREATEFILE", "CreateExtent", true},
      {tarv_op_t::HASHJOIN, "HASHJOIN", "HybridJoin", true},
      {tarv_op_t::SORT, "SORT", "TarvSort", true},
      {tarv_op_t::FUNCEXEC, "FUNCEXEC", "FuncExec", true},
      {tarv_op_t::IDXSTORE, "IDXSTORE", "IndexedStore", true},
      {tarv_op_t::FETCH_OBJECT_MASTER, "FETCH_OBJECT_MASTER", "MasterFetchObject", true},
      {tarv_op_t::HEAP_FILE, "HEAP_FILE", "HeapFile", false},
      {tarv_op_t::FINAL_RESULT, "FINAL_RESULT", "FinalResult", false},
      {tarv_op_t::COMMIT, "COMMIT", nullptr, false},
      {tarv_op_t::PARTITION, "PARTITION", nullptr, false},
      {tarv_op_t::NO_OP, "NO_OP", nullptr, false},
  };
  // shipped is a bool and adds 0 or 1, so the sum is the number of shipped rows.
  int shipped = 0;
  for (uint32_t code = 100; code <= 149; ++code) shipped += operatorClass(code)->shipped;
  EXPECT_EQ(shipped, kShipped);
  for (const Case& c : cases) {
    const OperatorClass* row = operatorClass(c.code);
    EXPECT_STREQ(tarv_op_t::name(c.code), c.name);
    if (c.className == nullptr)
      EXPECT_EQ(row->className, nullptr) << c.name;
    else
      EXPECT_STREQ(row->className, c.className) << c.name;
    EXPECT_EQ(row->shipped, c.shipped) << c.name;
  }
}

// Gives each test fresh probe counters and takes back what it installed. Makers and the factory
// are set for the process, so one left behind would still answer in the tests that follow.
class OperatorFactory : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    probeSeen() = {};
  }
  void TearDown() override {
    // Just these codes are put back to their rows. A test that overrides another code must restore
    // it itself, as the FETCH_OBJECT case does.
    for (tarv_op_t::OpCode c : {tarv_op_t::SELECT, tarv_op_t::SCAN, tarv_op_t::COMMIT})
      (void)setOperatorMaker(c, nullptr);
    LocalThread::setFactory(nullptr);
    TupleTest::TearDown();
  }
  static std::string verify(int& wanting) {
    std::ostringstream log;
    wanting = verifyComplete(log);
    return log.str();
  }
};

TEST_F(OperatorFactory, VerifyCompleteNamesWhatIsNotBuiltOrMakesTheWrongClass) {
  int wanting = 0;
  std::string log = verify(wanting);
  EXPECT_EQ(wanting, kShipped - kBuilt);
  // rfind with position 0 can match at the very start only, so this is a prefix test; it also
  // fixes IDXUPDATE and UPDATE as the first two codes listed.
  EXPECT_EQ(log.rfind("operator codes not built yet: IDXUPDATE UPDATE", 0), 0u) << log;
  // The space in front keeps the tail of IDXUPDATE from counting as UPDATE.
  EXPECT_NE(log.find(" UPDATE "), std::string::npos);
  EXPECT_EQ(log.find("IDXDELETE"), std::string::npos) << log;
  EXPECT_EQ(log.find(" REMOVE "), std::string::npos) << log;
  EXPECT_EQ(log.find("DELETERID"), std::string::npos) << log;
  EXPECT_EQ(log.find(" INSERT"), std::string::npos) << log;
  EXPECT_EQ(log.find(" SELECT "), std::string::npos) << log;
  EXPECT_EQ(log.find("SELECTRID"), std::string::npos) << log;
  EXPECT_EQ(log.find("HEAP_FILE"), std::string::npos) << "placeholders are never shipped";
  EXPECT_EQ(log.find("COMMIT"), std::string::npos);

  // The probe answers to SELECT, so FETCH_OBJECT now has a maker, but one of the wrong class. The
  // null returned says that no test maker was installed before.
  ASSERT_EQ(setOperatorMaker(tarv_op_t::FETCH_OBJECT, &makeProbe), nullptr);
  // A maker whose operator answers to another code.
  log = verify(wanting);
  // The count stays at 10: FETCH_OBJECT leaves the list of codes not built and comes back as a
  // maker of the wrong class, which counts as wanting too.
  EXPECT_EQ(wanting, kShipped - kBuilt);
  // The search is cut to the first line, because the complaint about the wrong class also holds
  // FETCH_OBJECT between spaces and would match.
  const std::string notBuilt = log.substr(0, log.find('\n'));
  EXPECT_EQ(notBuilt.find(" FETCH_OBJECT "), std::string::npos) << log;
  EXPECT_NE(log.find("operator code FETCH_OBJECT makes SELECT instead of FetchObject\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(setOperatorMaker(tarv_op_t::FETCH_OBJECT, nullptr), &makeProbe);
}

TEST_F(OperatorFactory, TheBuiltClassesAreMadeForTheirCodes) {
  for (tarv_op_t::OpCode c :
       {tarv_op_t::SELECT, tarv_op_t::SELECTRID, tarv_op_t::HASHJOIN, tarv_op_t::AGGREGATE,
        tarv_op_t::REMOVE, tarv_op_t::DELETERID, tarv_op_t::NLJOIN, tarv_op_t::NLIDXJOIN,
        tarv_op_t::INSERT, tarv_op_t::REPLSPATIALJOIN}) {
    std::unique_ptr<RealOperator> made(makeOperator(c));
    ASSERT_NE(made, nullptr) << tarv_op_t::name(c);
    EXPECT_EQ(made->myOpCode(), c);
  }
}

TEST_F(OperatorFactory, CodesWithoutAClassOnADataServerMakeNothing) {
  (void)setOperatorMaker(tarv_op_t::SELECT, &makeProbe);
  (void)setOperatorMaker(tarv_op_t::COMMIT, &makeProbe);  // no class: a maker changes nothing
  std::unique_ptr<RealOperator> made(makeOperator(tarv_op_t::SELECT));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->myOpCode(), tarv_op_t::SELECT);
  // Three reasons for null meet here: COMMIT and NO_OP have no class, HEAP_FILE, INDEX and
  // FINAL_RESULT are plan placeholders, and UPDATE is shipped but has no maker. Once UPDATE gets
  // one, it must leave this list and the one of refused messages below.
  for (tarv_op_t::OpCode c : {tarv_op_t::COMMIT, tarv_op_t::HEAP_FILE, tarv_op_t::INDEX,
                              tarv_op_t::FINAL_RESULT, tarv_op_t::NO_OP, tarv_op_t::UPDATE})
    EXPECT_EQ(makeOperator(c), nullptr) << tarv_op_t::name(c);
  EXPECT_EQ(makeOperator(static_cast<tarv_op_t::OpCode>(99)), nullptr);
  EXPECT_EQ(makeOperator(static_cast<tarv_op_t::OpCode>(150)), nullptr);
}

TEST_F(OperatorFactory, TheRegisteredFactoryStartsAndEndsOnAWorkersLocalThread) {
  FixedPort port(1, 1);
  ClusterPortScope scope(port);
  (void)setOperatorMaker(tarv_op_t::SELECT, &makeProbe);
  registerOperators();
  run_in_bpthread([&](bpthread_t&) {
    ProbeOperator op;
    op.outputName = "OUT";
    op.reports = {{4, 40}};
    op.placement = placementOf({{0}});
    Valise body;
    // The two parts go into one body in this order, the operator and then its additional info; the
    // start has to read both, which the check that nothing remains proves.
    ASSERT_EQ(op.pack(body), 0);
    ASSERT_EQ(op.packAdditionalInfo(body), 0);

    LocalThread local;
    Valise in(body.data(), body.size(), Valise::Source::received);
    ASSERT_EQ(local.startOperator(in), 0);
    EXPECT_EQ(probeSeen().starts, 1);
    EXPECT_STREQ(probeSeen().name.data, "OUT");
    EXPECT_EQ(in.remaining(), 0u);
    Valise reply;
    EXPECT_EQ(local.endOperator(reply), 0);
    // endOperator deletes the operator that startOperator made; op is still alive at this point
    // and does not add to the count.
    EXPECT_EQ(probeSeen().deletes, 1);
    // Four big-endian words of 4 bytes make 16: the code stands at offset 0 and the probe's one
    // report {4, 40} at offsets 8 and 12.
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(w_be::load32(reply.data()), uint32_t{tarv_op_t::SELECT});
    EXPECT_EQ(w_be::load32(reply.data() + 8), 4u);
    EXPECT_EQ(w_be::load32(reply.data() + 12), 40u);

    // The body holds the code alone, so the refusal can rest on nothing else. A refused start must
    // leave no current operator on the thread.
    for (int32_t code : {tarv_op_t::COMMIT, tarv_op_t::HEAP_FILE, tarv_op_t::UPDATE}) {
      Valise v;
      v.packAnInt(code);
      Valise r(v.data(), v.size(), Valise::Source::received);
      EXPECT_EQ(local.startOperator(r), tarvINVALID_OPCODE) << code;
      EXPECT_EQ(local.current(), nullptr);
    }
  });
}

}  // namespace
