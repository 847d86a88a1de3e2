// Plan rewriting over a catalog the test describes: how an input's output
// is split toward its consumer (the split table), which store an inserted
// store is (the store-kind table), a whole plan with the scan and stores
// its placement needs and the deleter of its temporary relation, the
// deleter's names, and the operators no rule can place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error_manager.h"
#include "fn_bpthread.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "rewrite_fakes.h"
#include "schedule/new_scheduler.h"
#include "tuple_fixture.h"

namespace {

using operators_testing::disksOf;
using operators_testing::FakeRemoveFile;
using operators_testing::FakeScan;
using operators_testing::FakeStore;
using operators_testing::FixedPort;
using operators_testing::InsertedMakers;
using operators_testing::placementOf;
using operators_testing::plan_catalog_t;
using operators_testing::ShapedOperator;
using Disks = std::vector<std::vector<int>>;

// A policy of code over the constant k (no expression for 0).
SplitPolicy policy(tarv_op_t::part_flag_t code, int32_t k) {
  SplitPolicy p;
  p.code = code;
  if (k != 0) {
    Int4Adt v(k);
    EXPECT_EQ(p.expr.put(&v), 0);
  }
  return p;
}

// The types registered: the split expressions are values.
class PlanRewrite : public TupleTest {
 protected:
  // body on a thread whose session catalog is `catalog`.
  void run(const std::function<void(bpthread_t&)>& body) {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    run_in_bpthread([&](bpthread_t& t) {
      t.cd->catObj = &catalog;
      body(t);
      t.cd->catObj = nullptr;
    });
    BaseErrorManager::SetLookup(nullptr);
  }
  static std::string errors(bpthread_t& t) { return t.GetErrMan()->GetInternalErrorString(); }
  // An operator whose output is an intermediate (temporary) relation.
  ShapedOperator* shaped(const char* label, const Disks& disks, int inputs = 0) {
    catalog.add(label, placementOf(disks), true);
    auto* op = new ShapedOperator(label, tarv_op_t::SELECT, inputs);
    op->placement = placementOf(disks);
    return op;
  }
  static std::vector<std::string> names(Alist_t<char_array_t>& list) {
    std::vector<std::string> out;
    for (bool done = list.StartTraversal(); !done; done = list.Advance())
      out.emplace_back(*list.Element());
    return out;
  }

  FixedPort port{4, 8};
  ClusterPortScope scope{port};
  InsertedMakers makers;
  plan_catalog_t catalog;
};

TEST_F(PlanRewrite, TheSplitOfAnOutputFollowsThePlacementsAndWhatTheConsumerAsks) {
  struct row_t {
    const char* what;
    Disks producer;
    Disks consumer;
    bool asks;
    tarv_op_t::part_flag_t asked;
    int askedOn;  // the constant the split is over, 0 for none
    tarv_op_t::part_flag_t natural;
    int naturalOn;
    tarv_op_t::part_flag_t want;
  };
  const tarv_op_t::part_flag_t HASH = tarv_op_t::HASH, DC = tarv_op_t::DONT_CARE_PARTITIONING,
                               REPL = tarv_op_t::REPLICATE;
  const row_t rows[] = {
      {"same expression and placement",
       {{0, 1}, {0}},
       {{0, 1}, {0}},
       true,
       HASH,
       7,
       HASH,
       7,
       tarv_op_t::ONE2ONE},
      {"same expression, other placement", {{0, 1}, {0}}, {{0}, {0}}, true, HASH, 7, HASH, 7, HASH},
      {"other expression, same placement", {{0}}, {{0}}, true, HASH, 7, HASH, 8, HASH},
      {"no split asked, same disks",
       {{0}, {1}},
       {{0}, {1}},
       false,
       DC,
       0,
       HASH,
       7,
       tarv_op_t::ONE2ONE},
      {"no split asked, other disks",
       {{0}, {1}},
       {{1}, {0, 1}},
       false,
       DC,
       0,
       DC,
       0,
       tarv_op_t::SELF_RR},
      {"no split asked, other nodes",
       {{0}, {1}},
       {{0}, {}, {0}},
       false,
       DC,
       0,
       DC,
       0,
       tarv_op_t::RR},
      // A join's replicated input says nothing of how its results are split.
      {"a replicating natural split", {{0}}, {{0}}, true, REPL, 0, REPL, 0, REPL},
  };
  run([&](bpthread_t& me) {
    for (const row_t& r : rows) {
      SCOPED_TRACE(r.what);
      ShapedOperator* p = shaped("p", r.producer);
      p->naturalSplit = policy(r.natural, r.naturalOn);
      ShapedOperator* c = shaped("c", r.consumer, 1);
      (void)c->init(p, nullptr);
      c->required[0] = r.asks;
      c->split[0] = policy(r.asked, r.askedOn);
      NewScheduler s;
      s.trees.InsertAtEnd(c);
      ASSERT_EQ(s.setRedeclusterInfoForOp(c), 0) << errors(me);
      EXPECT_EQ(c->input(0), p) << "nothing inserted";
      EXPECT_EQ(p->consumerSplit.code, r.want);
      EXPECT_EQ(p->outFileType, tarv_op_t::NET_FILE);
      EXPECT_EQ(disksOf(p->consumerPlacement, 4), disksOf(c->placement, 4));
    }
  });
}

// A consumer that reads in place what lies on its own disks reads a stored
// output there when each of its disks holds a part of it; otherwise, and for
// any other consumer not placed exactly on the output's disks, a scan brings
// the output.
TEST_F(PlanRewrite, AStoredOutputIsReadInPlaceOnlyOnDisksThatHoldIt) {
  struct row_t {
    const char* what;
    Disks consumer;
    bool inPlace;
    bool scan;
  };
  const Disks stored = {{0, 1}, {2}};
  const row_t rows[] = {
      {"in place on one disk of the output", {{1}}, true, false},
      {"in place on two of its disks", {{0}, {2}}, true, false},
      {"in place on a disk without a part", {{2}}, true, true},
      {"in place on one of its disks and one beside", {{1}, {0}}, true, true},
      {"not in place, on one disk of the output", {{1}}, false, true},
  };
  run([&](bpthread_t& me) {
    for (const row_t& r : rows) {
      SCOPED_TRACE(r.what);
      ShapedOperator* p = shaped("p", stored);
      p->toDisk = true;
      ShapedOperator* c = shaped("c", r.consumer, 1);
      (void)c->init(p, nullptr);
      c->inPlace[0] = r.inPlace;
      NewScheduler s;
      s.trees.InsertAtEnd(c);
      ASSERT_EQ(s.setRedeclusterInfoForOp(c), 0) << errors(me);
      EXPECT_EQ(p->outFileType, tarv_op_t::DISK_FILE);
      EXPECT_EQ(disksOf(p->consumerPlacement, 4), disksOf(c->placement, 4));
      if (r.scan) {
        auto* scan = dynamic_cast<FakeScan*>(c->input(0));
        ASSERT_NE(scan, nullptr) << "a scan brings the output";
        EXPECT_EQ(scan->input(0), p);
        EXPECT_EQ(scan->outFileType, tarv_op_t::NET_FILE);
      } else {
        EXPECT_EQ(c->input(0), p) << "read where it lies";
      }
    }
  });
}

TEST_F(PlanRewrite, TheFirstPlacementRuleThatAppliesPlacesTheOperator) {
  catalog.add("perm", placementOf({{}, {}, {0, 1}}));
  struct row_t {
    const char* what;
    Disks input0, input1;
    bool storedInput1, fixed, perNode;
    const char* output;  // its relation; "" for an intermediate one
    Disks want;
  };
  const Disks A = {{0, 1}, {1}}, B = {{}, {0}, {0}};
  const row_t rows[] = {
      {"fixed by the operator", A, B, true, true, false, "perm", {{}, {}, {}, {1}}},
      {"where an input's stored output lies", A, B, true, false, false, "perm", B},
      {"the output relation's partitioning", A, B, false, false, false, "perm", {{}, {}, {0, 1}}},
      {"one per node of input 0's", A, B, false, false, true, "", {{0}, {1}}},
      {"input 0's", A, B, false, false, false, "", A},
  };
  run([&](bpthread_t& me) {
    for (const row_t& r : rows) {
      SCOPED_TRACE(r.what);
      ShapedOperator* in0 = shaped("in0", r.input0);
      ShapedOperator* in1 = shaped("in1", r.input1);
      in1->toDisk = r.storedInput1;
      auto* op = new ShapedOperator(*r.output != '\0' ? r.output : "mid", tarv_op_t::HASHJOIN, 2);
      if (*r.output == '\0') catalog.add("mid", Placement(), true);
      (void)op->init(in0, in1);
      op->fixed = r.fixed;
      op->fixedAt = placementOf({{}, {}, {}, {1}});
      op->perNode = r.perNode;
      op->estimates.outputTuples = 1000;
      NewScheduler s;
      s.trees.InsertAtEnd(op);
      ASSERT_EQ(s.doOperatorPlacementForOp(op), 0) << errors(me);
      Disks want = r.want;
      want.resize(4);
      EXPECT_EQ(disksOf(op->placement, 4), want);
      // The estimates describe the operator over all 8 data devices.
      EXPECT_EQ(op->estimates.outputTuples, 8000 / op->placement.count);
    }
  });
}

TEST_F(PlanRewrite, AnOperatorNoRuleCanPlaceFailsAndTheRewriteStops) {
  run([&](bpthread_t& me) {
    NewScheduler s;
    ShapedOperator* lone = shaped("lone", {});  // no input, not fixed, temporary output
    s.trees.InsertAtEnd(lone);
    s.tmpNames.InsertAtEnd(new char_array_t("t1", nullptr));
    EXPECT_EQ(s.modifyPlan(), 2);
    EXPECT_NE(errors(me).find("has no input, no placement of its own and a temporary output"),
              std::string::npos)
        << errors(me);
    EXPECT_EQ(s.trees.Length(), 1) << "no deleter";
    EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{"t1"}));

    // A fixed placement without a disk would never run.
    ShapedOperator* nowhere = shaped("nowhere", {});
    nowhere->fixed = true;
    EXPECT_EQ(s.doOperatorPlacementForOp(nowhere), 2);
    EXPECT_NE(errors(me).find("is placed on no disk"), std::string::npos) << errors(me);
    delete nowhere;
  });
}

TEST_F(PlanRewrite, AStoreMaintainsIndexesOnlyOfAPermanentIndexedRelation) {
  using I = IndexRec;
  struct row_t {
    const char* what;
    bool temporary;
    std::vector<I::IdxType> indexes;
    tarv_op_t::OpCode producer;
    bool catalogFails;
    tarv_op_t::OpCode want;
  };
  const tarv_op_t::OpCode SEL = tarv_op_t::SELECT;
  const row_t rows[] = {
      {"permanent, B-tree", false, {I::BtreeIndex}, SEL, false, tarv_op_t::IDXSTORE},
      {"permanent, R-tree on a later attribute",
       false,
       {I::NoIndex, I::RtreeIndex},
       SEL,
       false,
       tarv_op_t::IDXSTORE},
      {"permanent, unindexed", false, {I::NoIndex, I::NoIndex}, SEL, false, tarv_op_t::STORE},
      {"temporary, indexed", true, {I::BtreeIndex}, SEL, false, tarv_op_t::STORE},
      {"fed by a bulk load", false, {I::BtreeIndex}, tarv_op_t::LOADFILE, false, tarv_op_t::STORE},
      {"a catalog that cannot tell", false, {I::NoIndex}, SEL, true, tarv_op_t::IDXSTORE},
  };
  run([&](bpthread_t&) {
    for (const row_t& r : rows) {
      SCOPED_TRACE(r.what);
      catalog.add("target", placementOf({{0}, {1}}), r.temporary, r.indexes);
      catalog.failTempTest = r.catalogFails ? "target" : "";
      ShapedOperator* p = shaped("p", {{0}});
      p->code = r.producer;
      auto* f = new ShapedOperator("target", tarv_op_t::FINAL_RESULT, 1);
      f->tempOutput = r.temporary;
      f->placement = placementOf({{0}, {1}});
      (void)f->init(p, nullptr);
      NewScheduler s;
      s.trees.InsertAtEnd(f);
      char_array_t name("unchanged", nullptr);
      bool created = true;
      ASSERT_EQ(s.insertStoreAt(f, 0, name, created), 0);
      // Into the result's own relation: nothing made in the catalog.
      EXPECT_FALSE(created);
      EXPECT_STREQ(name, "unchanged");
      EXPECT_TRUE(catalog.created.empty());
      auto* store = dynamic_cast<FakeStore*>(f->input(0));
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->myOpCode(), r.want);
      EXPECT_STREQ(store->outputName, "target");
      EXPECT_EQ(store->tempOutput, r.temporary);
      EXPECT_EQ(store->producer, r.producer);
      EXPECT_EQ(store->input(0), p);
      EXPECT_EQ(store->outFileType, tarv_op_t::DISK_FILE);
      EXPECT_EQ(disksOf(store->placement, 4), disksOf(f->placement, 4));
    }
  });
}

// An insert into a relation the catalog keeps as temporary (a view's or a
// derived table's) writes a temporary store even when its final result is
// not marked so: no insert file, no force of the store at its end.
TEST_F(PlanRewrite, AStoreIntoACatalogTemporaryRelationIsTemporary) {
  const struct {
    const char* what;
    bool inCatalog;
    bool catalogFails;
    bool want;
  } rows[] = {
      {"temporary in the catalog", true, false, true},
      {"permanent in the catalog", false, false, false},
      {"a catalog that cannot tell", true, true, false},
  };
  run([&](bpthread_t&) {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.what);
      catalog.add("target", placementOf({{0}}), r.inCatalog);
      catalog.failTempTest = r.catalogFails ? "target" : "";
      ShapedOperator* p = shaped("p", {{0}});
      auto* f = new ShapedOperator("target", tarv_op_t::FINAL_RESULT, 1);
      f->tempOutput = false;
      f->placement = placementOf({{0}});
      (void)f->init(p, nullptr);
      NewScheduler s;
      s.trees.InsertAtEnd(f);
      char_array_t name("unchanged", nullptr);
      bool created = true;
      ASSERT_EQ(s.insertStoreAt(f, 0, name, created), 0);
      auto* store = dynamic_cast<FakeStore*>(f->input(0));
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->tempOutput, r.want);
    }
  });
}

// F(J(H1, H2)): J, fixed where H2 lies, asks its first input replicated and
// on disk; H1 lies elsewhere; F's result relation is temporary.
TEST_F(PlanRewrite, AJoinGetsAScanAndAStoreAndTheDeleterRemovesItsRelation) {
  catalog.add("r1", placementOf({{0, 1}}));
  catalog.add("r2", placementOf({{}, {0}, {0}}));
  catalog.add("res", Placement(), true);
  run([&](bpthread_t& me) {
    auto* h1 = new HeapFile;
    ASSERT_EQ(h1->initialize(char_array_t("r1", nullptr)), 0) << errors(me);
    auto* h2 = new HeapFile;
    ASSERT_EQ(h2->initialize(char_array_t("r2", nullptr)), 0) << errors(me);
    catalog.add("j", Placement(), true);
    auto* j = new ShapedOperator("j", tarv_op_t::NLJOIN, 2);
    (void)j->init(h1, h2);
    j->fixed = true;
    j->fixedAt = placementOf({{}, {0}, {0}});
    j->required[0] = true;
    j->split[0].code = tarv_op_t::REPLICATE;
    j->fromDisk[0] = true;
    auto* f = new FinalResult;
    ASSERT_EQ(f->initialize(j, char_array_t("res", nullptr), true, true), 0) << errors(me);
    NewScheduler s;
    ASSERT_EQ(s.addAnOperator(f, nullptr), 0);
    ASSERT_EQ(s.completeOperatorTree(true), 0);
    // A plan node registered the result too: it is never removed.
    s.tmpNames.InsertAtEnd(new char_array_t("res", nullptr));

    ASSERT_EQ(s.modifyPlan(), 0) << errors(me);
    const Disks at_r1 = {{0, 1}, {}, {}, {}}, at_r2 = {{}, {0}, {0}, {}};
    EXPECT_EQ(disksOf(h1->placement, 4), at_r1);
    EXPECT_EQ(disksOf(j->placement, 4), at_r2);
    EXPECT_EQ(disksOf(f->placement, 4), at_r2) << "a temporary result runs where its input does";

    // Input 0: a scan where H1 lies, replicating to J, then a store into a
    // new temporary relation where J runs.
    auto* store = dynamic_cast<FakeStore*>(j->input(0));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->myOpCode(), tarv_op_t::STORE);
    EXPECT_STREQ(store->outputName, "__QTMPF_1");
    EXPECT_TRUE(store->tempOutput);
    EXPECT_EQ(disksOf(store->placement, 4), at_r2);
    auto* scan = dynamic_cast<FakeScan*>(store->input(0));
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->input(0), h1);
    EXPECT_STREQ(scan->outputName, "r1");
    EXPECT_EQ(disksOf(scan->placement, 4), at_r1);
    EXPECT_EQ(scan->consumerSplit.code, tarv_op_t::REPLICATE);
    EXPECT_EQ(scan->outFileType, tarv_op_t::NET_FILE);
    EXPECT_EQ(h1->outFileType, tarv_op_t::DISK_FILE);
    EXPECT_EQ(catalog.created, (std::vector<std::string>{"__QTMPF_1 like r1"}));
    // Input 1 lies where J runs: read there, no scan.
    EXPECT_EQ(j->input(1), h2);
    EXPECT_EQ(h2->outFileType, tarv_op_t::DISK_FILE);
    // J streams one to one into a store of F's own relation.
    EXPECT_EQ(j->consumerSplit.code, tarv_op_t::ONE2ONE);
    EXPECT_EQ(j->outFileType, tarv_op_t::NET_FILE);
    auto* result = dynamic_cast<FakeStore*>(f->input(0));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->outputName, "res");
    EXPECT_EQ(result->input(0), j);

    // The deleter: the last tree, removing the join's relation only.
    ASSERT_EQ(s.trees.Length(), 2);
    (void)s.trees.StartTraversal();
    (void)s.trees.Advance();
    auto* deleter = dynamic_cast<FakeRemoveFile*>(s.trees.Element());
    ASSERT_NE(deleter, nullptr);
    ASSERT_EQ(deleter->names.size(), 1u);
    EXPECT_STREQ(deleter->names[0], "__QTMPF_1");
    EXPECT_EQ(disksOf(deleter->placement, 4), at_r1) << "where its relation is partitioned";
    EXPECT_TRUE(s.tmpNames.IsEmpty());
    EXPECT_STREQ(s.resultName, "res");
  });
}

TEST_F(PlanRewrite, ARelationMadeForAStoreIsQueuedEvenWhenTheStoreFails) {
  run([&](bpthread_t&) {
    ShapedOperator* p = shaped("p", {{0}});
    ShapedOperator* c = shaped("c", {{1}}, 1);
    (void)c->init(p, nullptr);
    c->fromDisk[0] = true;
    NewScheduler s;
    s.trees.InsertAtEnd(c);
    // A maker whose operator is no store stands for a program without one.
    const OperatorMaker mine = setOperatorMaker(tarv_op_t::STORE, [] {
      return static_cast<RealOperator*>(new operators_testing::ProbeOperator(tarv_op_t::STORE));
    });
    EXPECT_EQ(s.setRedeclusterInfoForOp(c), tarvINVALID_OPCODE);
    (void)setOperatorMaker(tarv_op_t::STORE, mine);
    EXPECT_EQ(catalog.created, (std::vector<std::string>{"__QTMPF_1 like p"}));
    EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{"__QTMPF_1"}));
    EXPECT_EQ(c->input(0), p) << "no store was put in";
  });
}

TEST_F(PlanRewrite, TheDeleterRemovesEachNameOnceAndNeverTheResult) {
  catalog.add("t1", placementOf({{0}}), true);
  catalog.add("t2", placementOf({{}, {1}}), true);
  run([&](bpthread_t& me) {
    NewScheduler s;
    s.resultName = "res";
    // Only the result registered: no deleter at all.
    s.tmpNames.InsertAtEnd(new char_array_t("res", nullptr));
    ASSERT_EQ(s.insertTmpRelationDeleter(), 0);
    EXPECT_EQ(s.trees.Length(), 0);
    EXPECT_TRUE(s.tmpNames.IsEmpty());

    for (const char* n : {"t1", "res", "t1", "t2", "t1"})
      s.tmpNames.InsertAtEnd(new char_array_t(n, nullptr));
    ASSERT_EQ(s.insertTmpRelationDeleter(), 0) << errors(me);
    ASSERT_EQ(s.trees.Length(), 1);
    (void)s.trees.StartTraversal();
    auto* deleter = dynamic_cast<FakeRemoveFile*>(s.trees.Element());
    ASSERT_NE(deleter, nullptr);
    std::vector<std::string> removed(deleter->names.begin(), deleter->names.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(disksOf(deleter->placement, 4), (Disks{{0}, {1}, {}, {}}));
    EXPECT_STREQ(s.resultName, "res") << "the deleter's tree records no result";

    // Without a class to remove them, the names wait for the next plan.
    s.tmpNames.InsertAtEnd(new char_array_t("t2", nullptr));
    s.tmpNames.InsertAtEnd(new char_array_t("t1", nullptr));
    // A maker whose operator is no removal stands for a program without one.
    const OperatorMaker mine = setOperatorMaker(tarv_op_t::REMOVEFILE, [] {
      return static_cast<RealOperator*>(
          new operators_testing::ProbeOperator(tarv_op_t::REMOVEFILE, 0));
    });
    EXPECT_EQ(s.insertTmpRelationDeleter(), tarvINVALID_OPCODE);
    (void)setOperatorMaker(tarv_op_t::REMOVEFILE, mine);
    EXPECT_EQ(s.trees.Length(), 1);
    EXPECT_EQ(names(s.tmpNames), (std::vector<std::string>{"t2", "t1"}));
  });
}

// A relation of a plan that failed went with its transaction: the next
// plan's deleter removes the names the catalog still holds and forgets the
// others, and the plan after it has none left to remove.
TEST_F(PlanRewrite, TheDeleterForgetsARelationTheCatalogNoLongerHolds) {
  catalog.add("t1", placementOf({{0}}), true);
  run([&](bpthread_t& me) {
    NewScheduler s;
    for (const char* n : {"gone", "t1"}) s.tmpNames.InsertAtEnd(new char_array_t(n, nullptr));
    ASSERT_EQ(s.insertTmpRelationDeleter(), 0) << errors(me);
    ASSERT_EQ(s.trees.Length(), 1);
    (void)s.trees.StartTraversal();
    auto* deleter = dynamic_cast<FakeRemoveFile*>(s.trees.Element());
    ASSERT_NE(deleter, nullptr);
    std::vector<std::string> removed(deleter->names.begin(), deleter->names.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"t1"}));
    EXPECT_TRUE(s.tmpNames.IsEmpty());

    // Only names the catalog lacks: no deleter.
    ASSERT_EQ(s.reset(), 0);
    s.tmpNames.InsertAtEnd(new char_array_t("gone", nullptr));
    ASSERT_EQ(s.insertTmpRelationDeleter(), 0) << errors(me);
    EXPECT_EQ(s.trees.Length(), 0);
    EXPECT_TRUE(s.tmpNames.IsEmpty());
  });
}

}  // namespace
