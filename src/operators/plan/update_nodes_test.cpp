// The update nodes read from plan text on a scratch catalog: the in-place
// form for a round-robin relation and for assignments that leave the
// partitioning attribute alone, the delayed form (a FinalResult over the
// moving operator, a temporary copy of the target on its disks named once
// for removal) otherwise, the object-id forms, IDX_UPDATE's two reasons,
// and the input that no form uses deleted once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error_table.h"
#include "fake_plan.h"
#include "framework/plan_placeholders.h"
#include "modify/update_delayed.h"
#include "modify/update_in_place.h"
#include "modify/update_index.h"
#include "plan_session.h"
#include "save_error.h"

namespace {

using catalog_testing::internalText;
using operators_testing::FakeOperator;
using operators_testing::journal;

// Fixture for the update tests. The two relations it works with give both answers to whether a
// tuple can move: R is hashed on B, so setting B may move a tuple, while RR is round robin, so no
// assignment does. The text builders below write plan bodies field by field in the order in which
// the nodes' initialize methods read them.
class UpdateNodes : public operators_testing::PlanSession {
 protected:
  // RR: A and B, round robin over the four disks of the two nodes.
  void roundRobin(SessionCatalog& f) {
    relation(f, "RR", {{"A", AdtInfo::_Int4Adt}, {"B", AdtInfo::_Int4Adt}});
    // One mask per node, naming disks 0 and 1. Two nodes with two disks each give the four
    // partitions set in numParts below, so the mask list and that count have to change together.
    const int both = static_cast<int>(vol_map_t::bit(0) | vol_map_t::bit(1));
    device(f, "RR_DEV", kRRDevice, {both, both});
    PartRec rec = PartRec::null;
    ASSERT_TRUE(rec.init(tarv_op_t::RR, ""));
    rec.numParts = 4;
    rec.vdId = kRRDevice;
    ASSERT_EQ(f.setPartitionInfo("RR", rec), 0) << internalText();
  }
  // The count comes first, then one line per assignment. For A=1 and B=2 the text is "2", then "A
  // $NULL literal INT '1'", then "B $NULL literal INT '2'". The names go in as given, so a test
  // can pass one in another case.
  static std::string assign(const std::vector<std::pair<std::string, int>>& values) {
    std::string t = std::to_string(values.size()) + "\n";
    for (const auto& [name, v] : values)
      t += name + " $NULL literal INT '" + std::to_string(v) + "'\n";
    return t;
  }
  static constexpr const char* kEmpty = "EMPTY INT 0\n";
  // An equality on __oid, the form that isOidLookup accepts. The last two fields of the literal
  // are the page and the slot, 77 and 3, which the object-id test reads back from the built
  // operator.
  static constexpr const char* kOid =
      "= 0 0 BOOL 2 attribute __oid relation $1 literal STRING '1.0.2.1024.77.3'\n";
  // Has the same shape as kOid but compares a stored attribute, so it tells an object-id lookup
  // apart from an ordinary equality.
  static std::string aIs3() { return "= 0 0 BOOL 2 attribute A relation $1 literal INT '3'\n"; }
  // The heapfile node supplies the one input that the update node takes. The update then deletes
  // it, so a single pending operator is left after scheduling.
  static std::string seqUpdate(const std::string& rel, const std::string& set,
                               const std::string& pred = kEmpty) {
    return "EMPTY_HEADER heapfile " + rel + "\nseq_update " + rel + "\n" + set + pred +
           "END_OF_PLAN\n";
  }
  // The index predicate is fixed as A = 3 and the residual is the empty predicate, in the order
  // VirtualIndexUpdate::initialize reads them. A caller should therefore pass A as attr, so that
  // the predicate is on the scanned attribute.
  static std::string idxUpdate(const std::string& rel, const std::string& attr,
                               const std::string& set) {
    return "EMPTY_HEADER heapfile " + rel + "\nidx_update " + rel + " " + attr + "\n" + set +
           aIs3() + "\n" + kEmpty + "END_OF_PLAN\n";
  }
  // Used both to create the device and as the relation's vdId; the two must agree for RR to lie on
  // that device.
  static constexpr int kRRDevice = 10200;
};

// setsPartitioning returns for round robin before it looks at the assignments, so the in-place
// branch is taken for A, for B and for both together.
TEST_F(UpdateNodes, ARoundRobinRelationIsUpdatedInPlaceWhateverTheAssignmentsSet) {
  onSession([&](SessionCatalog& f) {
    roundRobin(f);
    for (const auto& set : {assign({{"A", 1}}), assign({{"B", 2}}), assign({{"A", 1}, {"B", 2}})}) {
      SCOPED_TRACE(set);
      NewScheduler s;
      ASSERT_EQ(schedule(s, seqUpdate("RR", set)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<Update*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      // The in-place form hands back one operator as both first and last, so the pending operator
      // and prevOp are the same object.
      EXPECT_EQ(s.prevOp, op);
      EXPECT_STREQ(op->outputName, "RR");
      EXPECT_EQ(op->input(0), nullptr);
      EXPECT_TRUE(names(s.tmpNames).empty());
    }
  });
}

// R is hashed on B, so assigning B=9 makes setsPartitioning report a move and replaceOperator
// takes the delayed branch.
TEST_F(UpdateNodes, SettingThePartitioningAttributeMovesTuplesThroughATemporaryCopy) {
  onSession([&](SessionCatalog& f) {
    NewScheduler s;
    ASSERT_EQ(schedule(s, seqUpdate("R", assign({{"B", 9}}))), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* top = dynamic_cast<FinalResult*>(s.pending.FirstElement());
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->outputName, "R");
    // These two flags are the true and false that underFinalResult passes to
    // FinalResult::initialize: the input is a temporary relation, and no result relation is
    // reported to the caller.
    EXPECT_TRUE(top->tempOutput);
    EXPECT_FALSE(top->producesOutput);
    char_array_t reported;
    EXPECT_FALSE(top->producedOutput(reported));
    auto* moving = dynamic_cast<DelayedUpdate*>(top->input(0));
    ASSERT_NE(moving, nullptr);
    // The last operator is the one that writes the temporary relation, not the FinalResult above
    // it. A later node that attaches to the previous operator therefore reaches the writer.
    EXPECT_EQ(s.prevOp, moving);
    EXPECT_EQ(moving->input(0), nullptr);
    const std::string tmp = moving->outputName.data;
    EXPECT_TRUE(tmp.starts_with("__QTMPF_")) << tmp;
    EXPECT_STREQ(moving->targetRelation, "R");
    EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{tmp});

    // The copy has R's attributes and lies on R's nodes and disks.
    AttrRec a;
    EXPECT_EQ(f.getAttrRec(tmp.c_str(), "A", a), 0) << internalText();
    EXPECT_EQ(f.getAttrRec(tmp.c_str(), "B", a), 0) << internalText();
    PartRec rp, tp;
    ASSERT_EQ(f.getPartitionInfo("R", rp), 0);
    ASSERT_EQ(f.getPartitionInfo(tmp.c_str(), tp), 0) << internalText();
    // SEQ_UPDATE calls makeMovedTuplesRelation with whole false, so strategy and attribute are
    // those createExtent gave the copy. Only the part count, the map and the device are then taken
    // over from R.
    EXPECT_EQ(tp.partStrategy, tarv_op_t::HASH);
    EXPECT_STREQ(tp.partAttrName, "B");
    EXPECT_EQ(tp.numParts, rp.numParts);
    EXPECT_EQ(tp.vdId, rp.vdId);
    EXPECT_TRUE(tp.partMap == rp.partMap);
  });
}

TEST_F(UpdateNodes, OtherAttributesOrANameOfAnotherCaseUpdateInPlaceAndLeaveNoError) {
  onSession([&](SessionCatalog&) {
    for (const auto& set : {assign({{"A", 1}}), assign({{"b", 1}})}) {
      SCOPED_TRACE(set);
      // A record from before the node goes with the lookup's own.
      (void)saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
      // Makes sure a record is really there beforehand; otherwise the empty text expected at the
      // end would prove nothing about the clearing.
      ASSERT_FALSE(internalText().empty());
      NewScheduler s;
      ASSERT_EQ(schedule(s, seqUpdate("R", set)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      EXPECT_NE(dynamic_cast<Update*>(s.pending.FirstElement()), nullptr);
      EXPECT_TRUE(names(s.tmpNames).empty());
      // Neither A nor b matches B exactly, so the lookup ends in tarvATTR_NOT_FOUND. assigns
      // treats that as an answer and calls clearError, so a successful node leaves no error text
      // behind.
      EXPECT_EQ(internalText(), "");
    }
  });
}

// The object-id choice and the move choice are made independently. With the same predicate,
// setting A gives an UpdateRid on its own, and setting B gives a DelayedUpdateRid under a
// FinalResult.
TEST_F(UpdateNodes, AnOidPredicateYieldsTheObjectIdFormOfEitherKind) {
  onSession([&](SessionCatalog&) {
    {
      NewScheduler s;
      ASSERT_EQ(schedule(s, seqUpdate("R", assign({{"A", 1}}), kOid)), 0) << internalText();
      auto* op = dynamic_cast<UpdateRid*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->oid.slot, 3);
      EXPECT_EQ(op->oid.page, 77);
    }
    {
      NewScheduler s;
      ASSERT_EQ(schedule(s, seqUpdate("R", assign({{"B", 1}}), kOid)), 0) << internalText();
      auto* top = dynamic_cast<FinalResult*>(s.pending.FirstElement());
      ASSERT_NE(top, nullptr);
      auto* op = dynamic_cast<DelayedUpdateRid*>(top->input(0));
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->oid.slot, 3);
      EXPECT_EQ(op->oid.page, 77);
      EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{op->outputName.data});
    }
    // Any other predicate, a comparison on A among them, is no lookup.
    NewScheduler s;
    ASSERT_EQ(schedule(s, seqUpdate("R", assign({{"A", 1}}), aIs3())), 0) << internalText();
    EXPECT_NE(dynamic_cast<Update*>(s.pending.FirstElement()), nullptr);
  });
}

TEST_F(UpdateNodes, AnIndexUpdateIsDelayedForEachReasonApart) {
  onSession([&](SessionCatalog& f) {
    roundRobin(f);
    // byIndex holds when the set names the scanned attribute A, byPartition when it names R's
    // partitioning attribute B. Setting B thus delays the update on R but not on RR, setting both
    // gives both reasons, and b matches neither name.
    const struct {
      const char* rel;
      const char* attr;
      std::string set;
      bool byIndex;
      bool byPartition;
    } cases[] = {
        {"RR", "A", assign({{"A", 1}}), true, false},
        {"RR", "A", assign({{"B", 1}}), false, false},
        {"R", "A", assign({{"B", 1}}), false, true},
        {"R", "A", assign({{"A", 1}, {"B", 1}}), true, true},
        {"R", "A", assign({{"b", 1}}), false, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.rel) + " " + c.set);
      NewScheduler s;
      ASSERT_EQ(schedule(s, idxUpdate(c.rel, c.attr, c.set)), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      RealOperator* top = s.pending.FirstElement();
      // Either reason puts the IdxUpdate under a FinalResult; with neither it is itself the
      // pending operator.
      auto* op = dynamic_cast<IdxUpdate*>(c.byIndex || c.byPartition ? top->input(0) : top);
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_EQ(op->firstDelay, c.byIndex);
      EXPECT_EQ(op->secondDelay, c.byPartition);
      EXPECT_STREQ(op->indexAttr, "A");
      EXPECT_STREQ(op->targetRelation, c.rel);
      EXPECT_EQ(internalText(), "");
      if (!c.byIndex && !c.byPartition) {
        EXPECT_STREQ(op->outputName, c.rel);
        EXPECT_TRUE(names(s.tmpNames).empty());
        EXPECT_TRUE(names(op->storeNames).empty());
        continue;
      }
      EXPECT_EQ(top->myOpCode(), tarv_op_t::FINAL_RESULT);
      EXPECT_STREQ(top->outputName, c.rel);
      const std::string tmp = op->outputName.data;
      EXPECT_TRUE(tmp.starts_with("__QTMPF_")) << tmp;
      // The temporary's name is expected in two places: the scheduler's list of relations to
      // remove, and the store list of the operator that writes it.
      EXPECT_EQ(names(s.tmpNames), std::vector<std::string>{tmp});
      EXPECT_EQ(names(op->storeNames), std::vector<std::string>{tmp});
      // Whole tuples of the target are written there.
      AttrRec a;
      EXPECT_EQ(f.getAttrRec(tmp.c_str(), "A", a), 0) << internalText();
      EXPECT_EQ(f.getAttrRec(tmp.c_str(), "B", a), 0) << internalText();
      PartRec want, got;
      ASSERT_EQ(f.getPartitionInfo(c.rel, want), 0);
      ASSERT_EQ(f.getPartitionInfo(tmp.c_str(), got), 0) << internalText();
      // IDX_UPDATE passes whole as true, so the strategy is copied as well. It is compared with
      // the target's own because the delayed rows cover both round robin and hash.
      EXPECT_EQ(got.partStrategy, want.partStrategy);
      EXPECT_EQ(got.numParts, want.numParts);
      EXPECT_EQ(got.vdId, want.vdId);
      EXPECT_TRUE(got.partMap == want.partMap);
    }
  });
}

// Every update and delete form: the operator built in place of the node's
// input, which is deleted once and is part of no tree.
TEST_F(UpdateNodes, EveryUpdateAndDeleteFormDeletesItsInputOnce) {
  onSession([&](SessionCatalog& f) {
    roundRobin(f);
    const std::string set = assign({{"B", 1}});
    // Each update row sets B, so the RR rows expect the in-place operator itself on top and the R
    // rows a FinalResult. The delete rows have no assignments and expect their operator directly.
    const struct {
      std::string body;
      tarv_op_t::OpCode top;
    } cases[] = {
        {"seq_update RR\n" + set + kEmpty, tarv_op_t::UPDATE},
        {"seq_update RR\n" + set + kOid, tarv_op_t::UPDATERID},
        {"seq_update R\n" + set + kEmpty, tarv_op_t::FINAL_RESULT},
        {"seq_update R\n" + set + kOid, tarv_op_t::FINAL_RESULT},
        {"idx_update RR A\n" + set + aIs3() + kEmpty, tarv_op_t::IDXUPDATE},
        {"idx_update R A\n" + set + aIs3() + kEmpty, tarv_op_t::FINAL_RESULT},
        {std::string("seq_delete R\n") + kEmpty, tarv_op_t::REMOVE},
        {std::string("seq_delete R\n") + kOid, tarv_op_t::DELETERID},
        {"idx_delete R A\n" + aIs3() + kEmpty, tarv_op_t::IDXDELETE},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      // The journal is shared by all fake operators, so it is emptied for each row; otherwise
      // deletions from earlier rows would be counted again.
      journal() = {};
      NewScheduler s;
      // Two levels, so that the test sees the whole tree go and not just its root. This tree
      // stands in for the heapfile node, which the plan text here leaves out.
      auto* scan = new FakeOperator("R", tarv_op_t::SELECT, 1);
      auto* below = new FakeOperator("below", tarv_op_t::HEAP_FILE, 0);
      ASSERT_EQ(scan->init(below, nullptr), 0);
      ASSERT_EQ(s.addAnOperator(scan, scan), 0);
      ASSERT_EQ(schedule(s, "EMPTY_HEADER " + c.body + "END_OF_PLAN\n"), 0) << internalText();
      // deleteTree notes a node's inputs, unhooks them and deletes the node before going on, so R
      // comes before below and each appears once.
      EXPECT_EQ(journal().deleted, (std::vector<std::string>{"R", "below"}));
      ASSERT_EQ(s.pending.Length(), 1);
      RealOperator* top = s.pending.FirstElement();
      EXPECT_EQ(top->myOpCode(), c.top);
      EXPECT_NE(s.prevOp, scan);
      // Following input(0) alone visits the whole tree, because each step also checks that there
      // is no second input.
      for (RealOperator* op = top; op != nullptr; op = op->input(0)) {
        EXPECT_NE(op, scan);
        EXPECT_EQ(op->input(1), nullptr);
      }
    }
  });
}

TEST_F(UpdateNodes, AFailedNodeBuildsNothingAndItsInputIsDeletedOnce) {
  onSession([&](SessionCatalog&) {
    // The first two texts stop while initialize is still reading: before the predicate, and after
    // the index predicate but before the residual. replaceOperator is then not reached, and the
    // input still belongs to the scheduler.
    const struct {
      std::string body;
      int rc;
    } cases[] = {
        // The text ends before the predicate.
        {"seq_update R\n" + assign({{"A", 1}}), tarvCORRUPT_ASCII_PLAN},
        {"idx_update R A\n" + assign({{"A", 1}}) + aIs3(), tarvCORRUPT_ASCII_PLAN},
        {"seq_update NOSUCH\n" + assign({{"A", 1}}) + kEmpty + "END_OF_PLAN\n",
         tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      journal() = {};
      NewScheduler s;
      ASSERT_EQ(s.addAnOperator(new FakeOperator("R", tarv_op_t::SELECT, 0), nullptr), 0);
      const int rc = schedule(s, "EMPTY_HEADER " + c.body);
      EXPECT_NE(rc, 0);
      // The exact code is compared only for the texts that end early; for the unknown relation any
      // failure is accepted.
      if (c.body.find("NOSUCH") == std::string::npos) {
        EXPECT_EQ(rc, c.rc);
      }
      // Checked while s still exists, so the deletion happened during the failed schedule and not
      // when the scheduler was destroyed.
      EXPECT_EQ(journal().deleted, std::vector<std::string>{"R"});
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_TRUE(names(s.tmpNames).empty());
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
