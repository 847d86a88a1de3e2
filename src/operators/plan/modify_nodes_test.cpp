// The insert and delete nodes read from plan text on a scratch catalog:
// the partition, node and disk an inserted tuple goes to (round robin from
// the process's counter, else the hash of its key, 0 for a null), the
// refusals of a key missing, of no partitions and of a partition the map
// has no disk for; the delete forms by predicate, object id and index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_table.h"
#include "modify/delete.h"
#include "modify/idx_delete.h"
#include "modify/insert.h"
#include "plan_session.h"
#include "schedule/virtual_operator.h"

namespace {

using catalog_testing::internalText;

class ModifyNodes : public operators_testing::PlanSession {
 protected:
  // name: A and B over the four disks of the two nodes, strategy on B (or
  // round robin) in parts partitions.
  void overFourDisks(SessionCatalog& f, const char* name, tarv_op_t::part_flag_t strategy,
                     int parts) {
    relation(f, name, {{"A", AdtInfo::_Int4Adt}, {"B", AdtInfo::_Int4Adt}});
    if (!deviceMade) {
      const int both = static_cast<int>(vol_map_t::bit(0) | vol_map_t::bit(1));
      device(f, "FOUR_DEV", kFourDevice, {both, both});
    }
    deviceMade = true;
    PartRec rec = PartRec::null;
    ASSERT_TRUE(rec.init(strategy, strategy == tarv_op_t::RR ? "" : "B"));
    rec.numParts = parts;
    rec.vdId = kFourDevice;
    ASSERT_EQ(f.setPartitionInfo(name, rec), 0) << internalText();
  }
  static std::string insert(const std::string& rel, const std::string& values) {
    return "insertvalues " + rel + "\n" + values;
  }
  static std::string row(const std::string& a, const std::string& b) {
    return "2\nA $NULL literal INT " + a + "\nB $NULL literal INT " + b + "\n";
  }
  // The Inserts of a schedule, first node first.
  static std::vector<Insert*> inserts(NewScheduler& s) {
    std::vector<Insert*> out;
    for (bool done = s.pending.StartTraversal(); !done; done = s.pending.Advance())
      out.insert(out.begin(), dynamic_cast<Insert*>(s.pending.Element()));
    return out;
  }
  static constexpr int kFourDevice = 10300;
  bool deviceMade = false;
};

TEST_F(ModifyNodes, RoundRobinInsertsTakePartitionsInTurnFromTheProcessCounter) {
  onSession([&](SessionCatalog& f) {
    overFourDisks(f, "RR", tarv_op_t::RR, 4);
    // As in a process that has made no round-robin insert yet.
    VirtualOperator::resetRandomNum();
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER " + insert("RR", row("'1'", "'1'")) +
                              insert("RR", row("'2'", "'2'")) + insert("RR", row("'3'", "'3'")) +
                              "END_OF_PLAN\n"),
              0)
        << internalText();
    const std::vector<Insert*> ops = inserts(s);
    ASSERT_EQ(ops.size(), 3u);
    // Partitions 0, 1 and 2: disks 0 and 1 of node 0, then disk 0 of node 1.
    const unsigned want[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(ops[i], nullptr);
      EXPECT_STREQ(ops[i]->outputName, "RR");
      EXPECT_EQ(ops[i]->node, want[i][0]);
      EXPECT_EQ(ops[i]->disk, want[i][1]);
      EXPECT_EQ(ops[i]->input(0), nullptr);
    }
    EXPECT_EQ(s.prevOp, ops[2]);
    EXPECT_TRUE(names(s.tmpNames).empty());
    EXPECT_EQ(VirtualOperator::takeRandomNum(), 3u);
    VirtualOperator::resetRandomNum();
  });
}

TEST_F(ModifyNodes, AHashInsertGoesToThePartitionOfItsKeyAndANullToTheFirst) {
  onSession([&](SessionCatalog& f) {
    overFourDisks(f, "H", tarv_op_t::HASH, 4);
    // 1 hashes to 21071 (partition 3), 1000 to 27109 (partition 1).
    const struct {
      const char* key;
      unsigned node, disk;
    } cases[] = {{"'__NULL__'", 0, 0}, {"'1'", 1, 1}, {"'1000'", 0, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      NewScheduler s;
      ASSERT_EQ(schedule(s, "EMPTY_HEADER " + insert("H", row("'5'", c.key)) + "END_OF_PLAN\n"), 0)
          << internalText();
      const std::vector<Insert*> ops = inserts(s);
      ASSERT_EQ(ops.size(), 1u);
      ASSERT_NE(ops[0], nullptr);
      EXPECT_EQ(ops[0]->node, c.node);
      EXPECT_EQ(ops[0]->disk, c.disk);
    }
  });
}

TEST_F(ModifyNodes, AnInsertWithNowhereToGoIsRefusedAndBuildsNothing) {
  onSession([&](SessionCatalog& f) {
    overFourDisks(f, "H", tarv_op_t::HASH, 4);
    overFourDisks(f, "NONE", tarv_op_t::RR, 0);
    // Eight partitions over four disks: 1 hashes to partition 7.
    overFourDisks(f, "H8", tarv_op_t::HASH, 8);
    const struct {
      std::string body;
      int rc;
    } cases[] = {
        {insert("H", "1\nA $NULL literal INT '5'\n"), tarvATTR_NOT_FOUND},
        {insert("NONE", row("'1'", "'1'")), tarvBAD_PARAMS},
        {insert("H8", row("'1'", "'1'")), tarvBAD_PARAMS},
        {insert("NOSUCH", row("'1'", "'1'")), tarvEXT_NOT_FOUND},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      NewScheduler s;
      EXPECT_EQ(schedule(s, "EMPTY_HEADER " + c.body + "END_OF_PLAN\n"), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_EQ(s.prevOp, nullptr);
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(ModifyNodes, DeletesByPredicateByObjectIdAndByIndex) {
  onSession([&](SessionCatalog&) {
    const std::string oid =
        "= 0 0 BOOL 2 attribute __oid relation $1 literal STRING '1.0.2.1024.77.3'\n";
    const std::string aIs3 = "= 0 0 BOOL 2 attribute A relation $1 literal INT '3'\n";
    {
      NewScheduler s;
      ASSERT_EQ(schedule(s, "EMPTY_HEADER heapfile R seq_delete R\n" + oid + "END_OF_PLAN\n"), 0)
          << internalText();
      auto* op = dynamic_cast<DeleteRid*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_STREQ(op->outputName, "R");
      EXPECT_EQ(op->oid.page, 77u);
      EXPECT_EQ(op->oid.slot, 3);
      EXPECT_TRUE(names(s.tmpNames).empty());
    }
    for (const std::string& pred : {std::string("EMPTY INT 0\n"), aIs3}) {
      SCOPED_TRACE(pred);
      NewScheduler s;
      ASSERT_EQ(schedule(s, "EMPTY_HEADER heapfile R seq_delete R\n" + pred + "END_OF_PLAN\n"), 0)
          << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<Delete*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_STREQ(op->outputName, "R");
      EXPECT_EQ(op->predicate.isEmpty(), pred == "EMPTY INT 0\n");
    }
    // The index form has no object-id form: an id comparison is one more
    // residual condition.
    for (const std::string& residual : {std::string("EMPTY INT 0\n"), oid}) {
      SCOPED_TRACE(residual);
      NewScheduler s;
      ASSERT_EQ(schedule(s, "EMPTY_HEADER heapfile R\nidx_delete R A\n" + aIs3 + "\n" + residual +
                                "END_OF_PLAN\n"),
                0)
          << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<IdxDelete*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_STREQ(op->relationName, "R");
      EXPECT_STREQ(op->indexAttr, "A");
      EXPECT_FALSE(op->indexPred.isEmpty());
      EXPECT_EQ(op->residualPred.isEmpty(), residual != oid);
      EXPECT_TRUE(names(s.tmpNames).empty());
    }
  });
}

}  // namespace
