// The session's scheduler building operator trees from plan nodes: inputs
// taken off the stack in plan order, a node short of inputs refused with
// the stack emptied and its operators deleted, the result relation, what
// reset deletes and keeps, the walk and the deletion of trees.
#include "schedule/new_scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "error_manager.h"
#include "error_table.h"
#include "fake_plan.h"

namespace {

using operators_testing::FakeOperator;
using operators_testing::FakePlanNode;
using operators_testing::journal;

class SchedulerTrees : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetCurrent(&em);
    journal() = {};
  }
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }

  // Adds a node of `inputs` inputs that reads `word` from the plan.
  int add(NewScheduler& s, FakePlanNode& node, const std::string& word) {
    std::istringstream plan(word);
    return s.addAnOperator(&node, plan);
  }
  static std::vector<std::string> names(Alist_t<char_array_t>& l) {
    std::vector<std::string> out;
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) out.emplace_back(*l.Element());
    return out;
  }
  static std::string label(RealOperator* op) {
    return op != nullptr ? static_cast<FakeOperator*>(op)->label : "null";
  }

  ServerErrorManager em;
};

TEST_F(SchedulerTrees, ANodeTakesTheOperatorBuiltLastAsItsLastInput) {
  NewScheduler s;
  FakePlanNode a, b, join(2);
  ASSERT_EQ(add(s, a, "A"), 0);
  ASSERT_EQ(add(s, b, "B"), 0);
  ASSERT_EQ(add(s, join, "J"), 0);
  EXPECT_EQ(journal().words, (std::vector<std::string>{"A", "B", "J"}));
  ASSERT_EQ(join.received.size(), 2u);
  EXPECT_EQ(label(join.received[0]), "A");
  EXPECT_EQ(label(join.received[1]), "B");
  EXPECT_EQ(s.pending.Length(), 1);
  ASSERT_EQ(s.completeOperatorTree(true), 0);
  EXPECT_EQ(s.pending.Length(), 0);
  ASSERT_EQ(s.trees.Length(), 1);
  RealOperator* root = s.trees.FirstElement();
  EXPECT_EQ(label(root), "J");
  EXPECT_EQ(label(root->input(0)), "A");
  EXPECT_EQ(label(root->input(1)), "B");
  char_array_t result;
  ASSERT_EQ(s.getResultRelationName(result), 0);
  EXPECT_STREQ(result, "J");
  // A tree of one node without inputs is that node's operator.
  NewScheduler single;
  FakePlanNode x;
  ASSERT_EQ(add(single, x, "X"), 0);
  ASSERT_EQ(single.completeOperatorTree(true), 0);
  EXPECT_EQ(label(single.trees.FirstElement()), "X");
}

TEST_F(SchedulerTrees, ANodeShortOfInputsIsRefusedAndWhatItTookIsDeleted) {
  struct Case {
    int pushed;
    int inputs;
  };
  for (const Case c : {Case{1, 2}, Case{0, 1}, Case{0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.pushed << " pending for " << c.inputs << " inputs");
    journal() = {};
    em.Reset();
    NewScheduler s;
    std::vector<std::unique_ptr<FakePlanNode>> leaves;
    for (int i = 0; i < c.pushed; ++i) {
      leaves.push_back(std::make_unique<FakePlanNode>());
      ASSERT_EQ(add(s, *leaves.back(), "L" + std::to_string(i)), 0);
    }
    FakePlanNode hungry(c.inputs);
    EXPECT_EQ(add(s, hungry, "H"), tarvCORRUPT_ASCII_PLAN);
    EXPECT_EQ(s.pending.Length(), 0) << "the stack is emptied";
    EXPECT_EQ(journal().deleted.size(), static_cast<size_t>(c.pushed)) << "and its operators gone";
    EXPECT_TRUE(hungry.received.empty()) << "the node was never initialised";
    EXPECT_NE(std::string(em.GetInternalErrorString())
                  .find(InternalErrorMap::table[tarvCORRUPT_ASCII_PLAN].message),
              std::string::npos)
        << em.GetInternalErrorString();
    EXPECT_EQ(s.completeOperatorTree(true), 0);
    EXPECT_EQ(s.trees.Length(), 0) << "nothing left to run";
  }
}

TEST_F(SchedulerTrees, TheResultRelationIsWhatTheRootProduces) {
  // An update's root produces no relation: the name stays empty.
  {
    NewScheduler s;
    FakePlanNode update;
    update.produces = false;
    ASSERT_EQ(add(s, update, "UPD"), 0);
    s.resultName = "OLD";
    ASSERT_EQ(s.completeOperatorTree(true), 0);
    EXPECT_STREQ(s.resultName, "");
    EXPECT_EQ(s.trees.Length(), 1);
  }
  // Without recording, the name is left as it was.
  {
    NewScheduler s;
    FakePlanNode sel;
    ASSERT_EQ(add(s, sel, "SEL"), 0);
    s.resultName = "OLD";
    ASSERT_EQ(s.completeOperatorTree(false), 0);
    EXPECT_STREQ(s.resultName, "OLD");
    EXPECT_EQ(s.setResultRelation(nullptr), 0);
    EXPECT_STREQ(s.resultName, "");
  }
  // An empty stack adds no tree.
  {
    NewScheduler s;
    s.resultName = "OLD";
    EXPECT_EQ(s.completeOperatorTree(true), 0);
    EXPECT_EQ(s.trees.Length(), 0);
    EXPECT_STREQ(s.resultName, "OLD");
  }
}

TEST_F(SchedulerTrees, TheNameIsCopiedAsStrncpyCopiesIt) {
  NewScheduler s;
  s.resultName = "RESULT_OF_TWENTY_CHR";  // 20 characters
  char buffer[24];
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_EQ(s.getResultRelationName(buffer, 10), 0);
  EXPECT_EQ(std::string(buffer, 10), "RESULT_OF_");
  EXPECT_EQ(buffer[10], 'X') << "no terminating zero when the name does not fit";
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_EQ(s.getResultRelationName(buffer, 24), 0);
  EXPECT_STREQ(buffer, "RESULT_OF_TWENTY_CHR");
  EXPECT_EQ(buffer[23], '\0') << "the rest filled with zeros";
}

TEST_F(SchedulerTrees, TopAndPrevAreTakenOnlyWhenGiven) {
  NewScheduler s;
  FakePlanNode first;
  first.prevIsTop = true;
  ASSERT_EQ(add(s, first, "P"), 0);
  EXPECT_EQ(s.prevOp, first.built);
  // A node that only acts on the catalog builds nothing: the stack and the
  // previous operator stay.
  FakePlanNode catalogOnly;
  catalogOnly.makesTop = false;
  ASSERT_EQ(add(s, catalogOnly, "C"), 0);
  EXPECT_EQ(s.pending.Length(), 1);
  EXPECT_EQ(s.prevOp, first.built);
  // A node with a top but no prev keeps the previous operator too.
  FakePlanNode second(1);
  ASSERT_EQ(add(s, second, "Q"), 0);
  EXPECT_EQ(s.prevOp, first.built);
  EXPECT_EQ(label(s.pending.FirstElement()), "Q");
  ASSERT_EQ(s.completeOperatorTree(false), 0);
  EXPECT_EQ(s.prevOp, nullptr);
}

TEST_F(SchedulerTrees, ResetDeletesTreesAndPendingAndKeepsTemporaryNames) {
  NewScheduler s;
  FakePlanNode a, b, c(1);
  a.tmpNames = {"__QTMPF_1", "__QTMPF_2"};
  ASSERT_EQ(add(s, a, "A"), 0);
  ASSERT_EQ(add(s, b, "B"), 0);
  b.tmpNames = {};
  c.tmpNames = {"__QTMPF_3"};
  ASSERT_EQ(add(s, c, "C"), 0);
  // Each name goes to the front in turn: the most recently added first.
  EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{"__QTMPF_3", "__QTMPF_2", "__QTMPF_1"}));
  // C(B) becomes the tree; A stays pending and belongs to no tree.
  ASSERT_EQ(s.completeOperatorTree(true), 0);
  EXPECT_EQ(s.pending.Length(), 1);
  s.prevOp = s.trees.FirstElement();
  ASSERT_EQ(s.reset(), 0);
  EXPECT_EQ(journal().deleted, (std::vector<std::string>{"B", "C", "A"}))
      << "the tree children first, then what was pending";
  EXPECT_EQ(s.trees.Length(), 0);
  EXPECT_EQ(s.pending.Length(), 0);
  EXPECT_EQ(s.prevOp, nullptr);
  EXPECT_STREQ(s.resultName, "");
  EXPECT_EQ(s.tmpNames.Length(), 3) << "names survive for the next plan";
  // A second reset deletes nothing twice.
  ASSERT_EQ(s.reset(), 0);
  EXPECT_EQ(journal().deleted.size(), 3u);
}

TEST_F(SchedulerTrees, APendingOperatorThatATreeHoldsIsNotDeletedTwice) {
  NewScheduler s;
  auto* leaf = new FakeOperator("LEAF");
  auto* root = new FakeOperator("ROOT", tarv_op_t::SELECT, 1);
  (void)root->init(leaf, nullptr);
  auto* other = new FakeOperator("OTHER", tarv_op_t::SELECT, 1);
  (void)other->init(leaf, nullptr);  // a second holder of the same input
  ASSERT_EQ(s.addAnOperator(root, nullptr), 0);
  ASSERT_EQ(s.completeOperatorTree(false), 0);
  ASSERT_EQ(s.addAnOperator(other, nullptr), 0);
  ASSERT_EQ(s.addAnOperator(leaf, nullptr), 0);
  ASSERT_EQ(s.reset(), 0);
  EXPECT_EQ(journal().deleted, (std::vector<std::string>{"LEAF", "ROOT", "OTHER"}));
}

TEST_F(SchedulerTrees, FailuresOfANodeArePassedUpAndItsNamesKept) {
  struct Case {
    const char* what;
    int init;
    int replace;
  };
  for (const Case c :
       {Case{"initialize", tarvEXT_NOT_FOUND, 0}, Case{"replaceOperator", 0, tarvATTR_NOT_FOUND}}) {
    SCOPED_TRACE(c.what);
    em.Reset();
    NewScheduler s;
    FakePlanNode leaf, bad(1);
    ASSERT_EQ(add(s, leaf, "L"), 0);
    bad.initResult = c.init;
    bad.replaceResult = c.replace;
    bad.tmpNames = {"__QTMPF_9"};
    const int expected = c.init != 0 ? c.init : c.replace;
    EXPECT_EQ(add(s, bad, "BAD"), expected);
    EXPECT_NE(std::string(em.GetInternalErrorString()).find("called "), std::string::npos)
        << em.GetInternalErrorString();
    // The failed node's input belongs to nobody else: the scheduler deletes it.
    EXPECT_EQ(s.pending.Length(), 0);
    EXPECT_EQ(journal().deleted, std::vector<std::string>{"L"});
    journal() = {};
    // A node that got as far as naming its temporaries leaves them to the
    // scheduler, which removes them after the next plan that runs.
    EXPECT_EQ(s.tmpNames.Length(), c.init != 0 ? 0 : 1);
  }
}

// A scheduler whose walk records the labels it visits.
class RecordingScheduler : public NewScheduler {
 public:
  int before(RealOperator* op) {
    seen.push_back("pre " + static_cast<FakeOperator*>(op)->label);
    return static_cast<FakeOperator*>(op)->label == failOn ? tarvEXT_NOT_FOUND : 0;
  }
  int after(RealOperator* op) {
    seen.push_back("post " + static_cast<FakeOperator*>(op)->label);
    return 0;
  }
  std::vector<std::string> seen;
  std::string failOn;
};

TEST_F(SchedulerTrees, TheWalkVisitsPreThenInputsInOrderThenPost) {
  RecordingScheduler s;
  auto* x = new FakeOperator("X");
  auto* y = new FakeOperator("Y");
  auto* j = new FakeOperator("J", tarv_op_t::HASHJOIN, 2);
  (void)j->init(x, y);
  auto* w = new FakeOperator("W", tarv_op_t::STORE, 1);
  (void)w->init(j, nullptr);
  const auto pre = static_cast<NewScheduler::Visit>(&RecordingScheduler::before);
  const auto post = static_cast<NewScheduler::Visit>(&RecordingScheduler::after);
  ASSERT_EQ(s.treeTraversal(w, pre, post), 0);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"pre W", "pre J", "pre X", "post X", "pre Y",
                                              "post Y", "post J", "post W"}));
  s.seen.clear();
  ASSERT_EQ(s.treeTraversal(w, nullptr, post), 0);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"post X", "post Y", "post J", "post W"}));
  s.seen.clear();
  s.failOn = "X";
  EXPECT_EQ(s.treeTraversal(w, pre, post), tarvEXT_NOT_FOUND);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"pre W", "pre J", "pre X"}))
      << "the first failure stops the walk";
  EXPECT_EQ(s.treeTraversal(nullptr, pre, post), 0);
  ASSERT_EQ(s.recursiveDelete(w), 0);
  EXPECT_EQ(journal().deleted, (std::vector<std::string>{"X", "Y", "J", "W"}))
      << "children before their parent";
  EXPECT_EQ(s.recursiveDelete(nullptr), 0);
}

}  // namespace
