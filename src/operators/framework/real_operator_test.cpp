// RealOperator on the coordinator: inputs and their ownership (a tree goes
// with its root, a copy owns nothing of its source), predicates combined,
// the file list, the diagnostic print, the placement requirement and the
// rescaled estimates, and the memory offers over nodes with and without
// instances.
#include "framework/real_operator.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "client_desc.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "large_stores.h"
#include "probe_operators.h"
#include "session_fakes.h"
#include "tuple_fixture.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using operators_testing::probeSeen;

// The fixture runs every test against one cluster port and one probe record. Tests build operators
// as probes, and the count in probeSeen() shows which of them a delete reached.
class RealOperatorTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // The record is shared by all tests, so it is emptied here; otherwise deletions from an
    // earlier test would add to the exact counts expected later.
    probeSeen() = {};
  }

  // A probe named name.
  static ProbeOperator* probe(const char* name, int inputs = 1) {
    // Heap-allocated because a probe given to another operator as input is deleted by that
    // operator. A probe that stays a root must be deleted by its test.
    auto* p = new ProbeOperator(tarv_op_t::SELECT, inputs);
    p->outputName = name;
    return p;
  }
  // A statistics reply of an instance as a data server writes it.
  static void reply(Valise& v, int32_t tuples, int32_t bytes) {
    // The operator code goes first, then one block of 8 bytes holding the tuple count and the byte
    // count, each big-endian. For 5 tuples and 100 bytes the block is 00 00 00 05 00 00 00 64.
    v.packAnInt(tarv_op_t::SELECT);
    uint8_t b[8];
    w_be::store32(b, static_cast<uint32_t>(tuples));
    w_be::store32(b + 4, static_cast<uint32_t>(bytes));
    v.packAPointer(b, 8);
  }
  // Packs one reply and hands it to the operator's collectStats through a second valise marked as
  // received. The packing valise stays in scope until the call returns.
  static int collect(RealOperator& op, int32_t tuples, int32_t bytes, bool last = true) {
    Valise v;
    reply(v, tuples, bytes);
    Valise in(v.data(), v.size(), Valise::Source::received);
    return op.collectStats(in, last);
  }

  // Declared before scope, which is built from it. Members are destroyed in reverse order, so
  // scope goes while port still exists.
  FixedPort port{3, 6};
  ClusterPortScope scope{port};
};

TEST_F(RealOperatorTest, SetInputTakesOnlyInputsZeroAndOne) {
  ProbeOperator root(tarv_op_t::SELECT, 2);
  // This probe lives on the stack, so a root that accepted it would later delete an object that
  // was never allocated with new. Both calls below must refuse it and leave the inputs null.
  ProbeOperator other;
  EXPECT_EQ(root.setInput(2, &other), tarvFAILURE);
  EXPECT_EQ(root.setInput(-1, &other), tarvFAILURE);
  EXPECT_EQ(root.input(0), nullptr);
  EXPECT_EQ(root.input(1), nullptr);
  auto* a = probe("A");
  // From here root owns a and deletes it at the end of the test.
  ASSERT_EQ(root.setInput(1, a), 0);
  EXPECT_EQ(root.input(1), a);
  EXPECT_EQ(root.input(7), a) << "any number but 0 names input 1";
  EXPECT_EQ(root.input(0), nullptr);
}

TEST_F(RealOperatorTest, DeletingTheRootDeletesTheTree) {
  auto* leaf = probe("L");
  auto* mid = probe("M");
  ASSERT_EQ(mid->init(leaf, nullptr), 0);
  auto* root = probe("R", 2);
  ASSERT_EQ(root->init(mid, probe("S")), 0);
  delete root;
  // R, its inputs M and S, and M's input L make four, each deleted once.
  EXPECT_EQ(probeSeen().deletes, 4);
}

TEST_F(RealOperatorTest, ACopyOwnsItsOwnPartsAndSharesItsSourcesInputs) {
  auto* source = probe("OUT");
  auto* in = probe("IN");
  ASSERT_EQ(source->init(in, nullptr), 0);
  source->placement = placementOf({{0, 1, 2}});
  // The two overloads fill different parts: the char_array_t goes into storeNames, the plain
  // string into fileList. The copy must duplicate both.
  source->associateStore(char_array_t("S1", ""));
  source->associateStore("file.1");
  ASSERT_TRUE(source->statsEntry()->setName("OUT"));
  source->statsEntry()->opcode = tarv_op_t::SELECT;
  // A count that differs from the replies below, so that a carried-over value can be told from a
  // summed one.
  source->statsEntry()->updateStats._objCnt = 4;
  {
    ProbeOperator copy(*source);
    // The input pointer is shared, not cloned, so the copy's destructor must leave it alone.
    EXPECT_EQ(copy.input(0), in);
    ASSERT_NE(copy.statsEntry(), nullptr);
    EXPECT_NE(copy.statsEntry(), source->statsEntry());
    EXPECT_STREQ(copy.statsEntry()->resultExtentName, "OUT");
    EXPECT_EQ(copy.statsEntry()->updateStats._objCnt, 4);
    // Summing replies into the copy leaves the source's entry alone.
    ASSERT_EQ(collect(copy, 5, 100, false), 0);
    ASSERT_EQ(collect(copy, 7, 10, false), 0);
    // 5 + 7 = 12, not 16: the 4 copied from the source is not part of the sum of the replies.
    EXPECT_EQ(copy.statsEntry()->updateStats._objCnt, 12);
    EXPECT_EQ(source->statsEntry()->updateStats._objCnt, 4);
    EXPECT_EQ(copy.storeNames.Length(), 1);
    ASSERT_NE(copy.fileList, nullptr);
    EXPECT_NE(copy.fileList, source->fileList);
  }
  // The copy freed its own parts only: the source and its input live on.
  EXPECT_EQ(probeSeen().deletes, 1);
  EXPECT_STREQ(source->storeNames.FirstElement()->data, "S1");
  EXPECT_STREQ(source->fileList->name.get(), "file.1");
  delete source;
  // The copy, the source and the source's input IN. A count of 4 would mean that IN was deleted
  // twice.
  EXPECT_EQ(probeSeen().deletes, 3);
}

TEST_F(RealOperatorTest, AssignmentReleasesWhatTheTargetOwned) {
  auto* target = probe("T");
  ASSERT_EQ(target->init(probe("TIN"), nullptr), 0);
  // It has no inputs, so after the assignment the target must have none either, and its old input
  // TIN is the one probe deleted.
  ProbeOperator source;
  source.outputName = "S";
  *static_cast<RealOperator*>(target) = source;
  EXPECT_EQ(probeSeen().deletes, 1) << "the target's own input went";
  EXPECT_STREQ(target->outputName.data, "S");
  EXPECT_EQ(target->input(0), nullptr);
  delete target;
}

TEST_F(RealOperatorTest, ConjunctPredicatesCopiesOneOrAndsTwo) {
  // Each call builds a fresh expression for a 4-byte integer at offset 8, because the tree that
  // receives the unique_ptr takes ownership of it.
  auto attr = []() {
    AttrRec r;
    std::snprintf(r.name, sizeof r.name, "a");
    r.type.init(AdtInfo::_Int4Adt, nullptr);
    r.offset = 8;
    r.length = 4;
    r.isNotNull = true;
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->initAttrExpr(r), 0);
    return e;
  };
  PredTreeNode isNull, notNull, empty;
  ASSERT_EQ(isNull.setNullPredicate(AdtInfo::_isnull, attr(), nullptr), 0);
  ASSERT_EQ(notNull.setNullPredicate(AdtInfo::_isnotnull, attr(), nullptr), 0);

  ProbeOperator op;
  // With one side empty the result is the other predicate itself, without an AND node above it.
  ASSERT_EQ(op.conjunctPredicates(isNull, empty), 0);
  EXPECT_EQ(op.predicate.nodeType(), PredTreeNode::_nullpredicate);
  EXPECT_EQ(op.predicate.getOp(), AdtInfo::_isnull);
  EXPECT_NE(op.predicate.leftExpr(), isNull.leftExpr()) << "a copy, not the caller's tree";

  // The operator still holds the result of the first call, which this one replaces. The AND has
  // the two arguments as its children, in the order given.
  ASSERT_EQ(op.conjunctPredicates(isNull, notNull), 0);
  ASSERT_EQ(op.predicate.nodeType(), PredTreeNode::_and);
  EXPECT_EQ(op.predicate.leftTree()->getOp(), AdtInfo::_isnull);
  EXPECT_EQ(op.predicate.rightTree()->getOp(), AdtInfo::_isnotnull);
}

TEST_F(RealOperatorTest, FileListIsNewestFirstAndRefusesLongNames) {
  ProbeOperator op;
  op.associateStore("first");
  op.associateStore("second");
  // The temporary string lives until the call ends, which is long enough here because the name is
  // refused and the list keeps "second" at its head.
  op.associateStore(std::string(80, 'x').c_str());
  ASSERT_NE(op.fileList, nullptr);
  EXPECT_STREQ(op.fileList->name.get(), "second");
  EXPECT_EQ(op.fileList->kind, 2);
  ASSERT_NE(op.fileList->next, nullptr);
  EXPECT_STREQ(op.fileList->next->name.get(), "first");
  EXPECT_EQ(op.fileList->next->next, nullptr) << "the long name was not entered, nor cut";
}

TEST_F(RealOperatorTest, TheOperatorBeingBuiltLearnsTheStoresOfItsProjection) {
  session_testing::fake_catalog cat;
  run_in_bpthread([&](bpthread_t& t) {
    t.cd->catObj = &cat;
    ProbeOperator op;
    // Registers op as the operator under construction, which is how makeStoreNameAssociations
    // finds it without being passed it.
    TsetBuildingOperator(&op);
    ProjList proj;
    proj.initialize(3);
    ASSERT_EQ(proj.put("a", static_cast<PredExpr*>(nullptr), "S1"), 0);
    // An element without a store of its own: it adds nothing to the file list and causes no call
    // to the catalog.
    ASSERT_EQ(proj.put("b", static_cast<PredExpr*>(nullptr), NullStoreName), 0);
    ASSERT_EQ(proj.put("c", static_cast<PredExpr*>(nullptr), "S2"), 0);
    EXPECT_EQ(proj.makeStoreNameAssociations("R"), 0);
    // Both pointers are cleared before the checks, so neither still refers to op or cat once those
    // are gone.
    TsetBuildingOperator(nullptr);
    t.cd->catObj = nullptr;
    ASSERT_NE(op.fileList, nullptr);
    EXPECT_STREQ(op.fileList->name.get(), "S2");
    ASSERT_NE(op.fileList->next, nullptr);
    EXPECT_STREQ(op.fileList->next->name.get(), "S1");
    EXPECT_EQ(op.fileList->next->next, nullptr);
    EXPECT_EQ(cat.calls, (std::vector<std::string>{"store S1 R", "store S2 R"}));
  });
}

TEST_F(RealOperatorTest, PrintsItsCodeInputsAndOutput) {
  ProbeOperator op(tarv_op_t::HASHJOIN, 2);
  op.outputName = "J";
  // Input 0 stays unset and prints as an empty name, which gives "( , B)" below.
  ASSERT_EQ(op.setInput(1, probe("B")), 0);
  std::ostringstream out;
  out << op;
  EXPECT_EQ(out.str(),
            "Operator HASHJOIN:\nRelations : ( , B) ==> J\n" + std::string(45, '=') + "\n");
}

TEST_F(RealOperatorTest, PlacementRequirementNamesTheOneDiskOnly) {
  ProbeOperator op;
  Placement p;
  // A count of 4 and a flag of true are values the call would not produce by itself, so the checks
  // can tell an untouched placement from a rewritten one, and a flag that was really written.
  p.count = 4;
  bool fixed = true;
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_FALSE(fixed);
  EXPECT_EQ(p.count, 4u) << "no requirement leaves the placement";

  // The requirement becomes a placement of one instance, with bit 7 set in the map of node 2. It
  // replaces the count of 4.
  op.oneDisk = true;
  op.diskNode = 2;
  op.diskIndex = 7;
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  EXPECT_TRUE(p.map[2].isSet(7));
}

TEST_F(RealOperatorTest, SetPlacementRescalesTheEstimatesByDevicesPerInstance) {
  ProbeOperator op;
  op.estimates.set(100, 10, 50, 3, 1, 50, 0, 0, 0, 0, 0);
  // The factor is 6 / 2 = 3: 100 tuples become 300, 10 pages become 30 and 3 input tuples become
  // 9. The tuple width of 50 bytes does not depend on the number of instances and stays.
  op.setPlacement(placementOf({{0, 1}, {}, {}}));  // 6 devices over 2 instances
  EXPECT_EQ(op.estimates.outputTuples, 300u);
  EXPECT_EQ(op.estimates.outputPages, 30u);
  EXPECT_EQ(op.estimates.input0Tuples, 9u);
  EXPECT_EQ(op.estimates.outputTupleBytes, 50u);
  EXPECT_EQ(op.getNumInstances(), 2u);

  // No instance to divide by: the estimates stay.
  op.setPlacement(Placement());
  EXPECT_EQ(op.estimates.outputTuples, 300u);
}

TEST_F(RealOperatorTest, SystemMemoryPerNodeFollowsTheInstances) {
  ProbeOperator op;
  op.minMem = 3;
  op.maxMem = 11;
  op.take = 10;
  // Two instances on node 0, none on node 1 and one on node 2. The minimum of 3 per instance gives
  // 6, 0, 3 and the maximum of 11 gives 22, 0, 11.
  op.placement = placementOf({{0, 1}, {}, {4}});
  MemVector v(3);
  op.findSystemMinMem(v);
  EXPECT_EQ((std::vector<unsigned>{v[0], v[1], v[2]}), (std::vector<unsigned>{6, 0, 3}));
  op.findSystemMaxMem(v);
  EXPECT_EQ((std::vector<unsigned>{v[0], v[1], v[2]}), (std::vector<unsigned>{22, 0, 11}));

  // Node 1 has no instance: its 5 free pages do not bound the offer of
  // min(100 / 2, 30 / 1) = 30, of which each instance takes 10.
  MemVector free(3);
  free[0] = 100;
  free[1] = 5;
  free[2] = 30;
  EXPECT_FALSE(op.memHasBeenAllocated());
  op.systemUseMem(free);
  EXPECT_TRUE(op.memHasBeenAllocated());
  // Each node pays for its own instances: 100 - 2 * 10 = 80 and 30 - 10 = 20, while node 1 keeps
  // its 5.
  EXPECT_EQ((std::vector<unsigned>{free[0], free[1], free[2]}), (std::vector<unsigned>{80, 5, 20}));
  EXPECT_EQ(op.getMemUsage(), 10u);
  EXPECT_EQ(op.opGrant.memAmount, 10u);
  op.getSystemMemUsage(v);
  EXPECT_EQ((std::vector<unsigned>{v[0], v[1], v[2]}), (std::vector<unsigned>{20, 0, 10}));
}

// Records the offer it is given and takes nothing.
class OfferProbe : public ProbeOperator {
 public:
  void useMem(unsigned& offer) override { offered = offer; }
  unsigned offered = 0;
};

TEST_F(RealOperatorTest, WithoutInstancesTheOfferIsTheLargestUnsigned) {
  OfferProbe op;
  MemVector free(3);
  free = 7;
  // The operator has no placement, so no node lowers the offer from its starting value, and no
  // node's free pages are charged. The memory still counts as allocated, although nothing was
  // taken.
  op.systemUseMem(free);
  EXPECT_EQ(op.offered, 4294967295u);
  EXPECT_EQ(free[0], 7u);
  EXPECT_TRUE(op.memHasBeenAllocated());
}

// Answers whether one relation is temporary.
class TempCatalog : public session_testing::fake_catalog {
 public:
  int isTempExtent(const char* rel, bool& answer) override {
    // The marker counts wherever it stands in the name, so "x__QTMPF_1" is temporary and "R" is
    // not.
    answer = std::string(rel).find("__QTMPF_") != std::string::npos;
    return 0;
  }
};

TEST_F(RealOperatorTest, OutputIsABaseRelationUnlessTheCatalogCallsItTemporary) {
  TempCatalog cat;
  run_in_bpthread([&](bpthread_t& t) {
    ProbeOperator op;
    op.outputName = "R";
    // Without a catalog to ask, the answer falls back to a base relation.
    EXPECT_TRUE(op.isOutputBaseRelation()) << "no catalog on the thread yet";
    t.cd->catObj = &cat;
    EXPECT_TRUE(op.isOutputBaseRelation());
    op.outputName = "x__QTMPF_1";
    EXPECT_FALSE(op.isOutputBaseRelation());
    t.cd->catObj = nullptr;
  });
}

}  // namespace
