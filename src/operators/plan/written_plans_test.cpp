// The plan texts the plan writer gives for the optimizer tests' statements,
// read by the plan nodes on a scratch catalog holding relations of the same
// names and types: each plan's every node is built, its predicates read by
// the tuple layer's reader, and the plan ends in the final result over the
// writer's last relation.
#include "sql/plan/testing/written_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error_table.h"
#include "framework/real_operator.h"
#include "plan_session.h"
#include "tarvthread.h"
#include "text_types.h"

namespace {

using catalog_testing::internalText;

class WrittenPlans : public operators_testing::PlanSession {
 protected:
  void SetUp() override {
    // The large types of the writer's tests: BLOB, TEXT and their
    // functions, installed with the fixture's own types.
    useTextTypes();
    PlanSession::SetUp();
  }
  // The relations of the writer's tests, each placed as R is.
  void relations(SessionCatalog& f) {
    using T = AdtInfo::_AttrType;
    const T i4 = AdtInfo::_Int4Adt, real = AdtInfo::_RealAdt, str = AdtInfo::_StringAdt,
            blob = AdtInfo::_BlobAdt, text = AdtInfo::_TextAdt;
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, T>>>> rels = {
        {"EMP", {{"ENO", i4}, {"DNO", i4}, {"SAL", real}}},
        {"DEPT", {{"DNO", i4}, {"BUDGET", real}, {"DNO2", i4}}},
        {"A", {{"X", i4}, {"Y", i4}}},
        {"B", {{"X", i4}, {"Y", i4}}},
        {"C", {{"X", i4}, {"Y", i4}}},
        {"T", {{"A", i4}, {"B", i4}, {"C", str}, {"D", real}}},
        {"PICS", {{"ID", i4}, {"PHOTO", blob}}},
        {"DOCS", {{"ID", i4}, {"BODY", text}}},
    };
    for (const auto& [name, attrs] : rels) {
      std::vector<AttrDesc> d;
      for (const auto& [n, t] : attrs)
        d.push_back(catalog_testing::attrDesc(n, t,
                                              t == real ? 8
                                              : t == i4 ? 4
                                                        : AdtInfo::AttrType(t).getSize(),
                                              false));
      ASSERT_EQ(f.createExtent(name, static_cast<int>(d.size()), d.data(), false), 0)
          << internalText();
      PartRec rec = PartRec::null;
      ASSERT_TRUE(rec.init(tarv_op_t::HASH, attrs[0].first));
      rec.numParts = 1;
      rec.partMap[1].set(1);
      rec.vdId = kDevice;
      ASSERT_EQ(f.setPartitionInfo(name, rec), 0) << internalText();
    }
    // The stores of the large columns, as the writer's tests name them.
    ASSERT_EQ(f.associateStoreWithExtent("PHOTO%PICS.0", "PICS"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("BODY%DOCS.0", "DOCS"), 0) << internalText();
  }

  // The plan scheduled on s, which stands in for the session's scheduler
  // as a run's reader does (a store's partitioning follows the operator
  // the session's scheduler recorded last): its final result, or null
  // with the failure reported.
  RealOperator* finalResult(NewScheduler& s, const written_plans::Plan& p) {
    bpthread_t* me = bpthread_t::me();
    auto* session = me != nullptr ? static_cast<tarvthread_t*>(me->as_pthread()) : nullptr;
    EXPECT_NE(session, nullptr);
    if (session == nullptr) return nullptr;
    NewScheduler* saved = session->new_scheduler;
    session->new_scheduler = &s;
    const int rc = schedule(s, p.text);
    session->new_scheduler = saved;
    EXPECT_EQ(rc, 0) << internalText() << "\n" << p.text;
    catalog_testing::resetErrors();
    if (rc != 0) return nullptr;
    EXPECT_EQ(s.pending.Length(), 1);
    RealOperator* top = s.pending.Length() == 1 ? s.pending.FirstElement() : nullptr;
    EXPECT_TRUE(top != nullptr && top->myOpCode() == tarv_op_t::FINAL_RESULT);
    return top;
  }
};

TEST_F(WrittenPlans, EveryWrittenPlanIsReadNodeByNode) {
  onSession([&](SessionCatalog& f) {
    relations(f);
    for (const written_plans::Plan& p : written_plans::kPlans) {
      SCOPED_TRACE(p.name);
      NewScheduler s;
      RealOperator* top = finalResult(s, p);
      if (top == nullptr) continue;
      // The operators under the result, from the top down the first input.
      std::vector<tarv_op_t::OpCode> ops;
      for (RealOperator* o = top->input(0); o != nullptr; o = o->input(0))
        ops.push_back(o->myOpCode());
      const std::string name = p.name;
      if (name == "kOidAlone") {
        // An object-id equality alone reads the one tuple by its id...
        EXPECT_EQ(ops,
                  (std::vector<tarv_op_t::OpCode>{tarv_op_t::SELECTRID, tarv_op_t::HEAP_FILE}));
      } else if (name == "kOidAndComparison") {
        // ...and with another condition it stays a select that tests it.
        EXPECT_EQ(ops, (std::vector<tarv_op_t::OpCode>{tarv_op_t::SELECT, tarv_op_t::HEAP_FILE}));
      } else if (name == "kHashJoin" || name == "kHashJoinPartitioned") {
        EXPECT_EQ(ops.front(), tarv_op_t::HASHJOIN);
      } else if (name == "kIndexScan") {
        EXPECT_EQ(ops.front(), tarv_op_t::IDXSELECT);
      } else if (name == "kOrderBy") {
        EXPECT_EQ(ops.front(), tarv_op_t::SORT);
      }
      EXPECT_EQ(s.reset(), 0);
    }
  });
}

// The writer's UPDATE and DELETE plans build the change each names, over
// its relation read whole or through its index, in place (none assigns
// the partitioning column).
TEST_F(WrittenPlans, EveryWrittenChangePlanBuildsItsChange) {
  onSession([&](SessionCatalog& f) {
    relations(f);
    const std::vector<std::pair<std::string, std::vector<tarv_op_t::OpCode>>> want = {
        {"kSeqUpdate", {tarv_op_t::UPDATE}},
        {"kSeqDelete", {tarv_op_t::REMOVE}},
        {"kIdxUpdate", {tarv_op_t::IDXUPDATE}},
        {"kIdxDelete", {tarv_op_t::IDXDELETE}},
    };
    ASSERT_EQ(std::size(written_plans::kChangePlans), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const written_plans::Plan& p = written_plans::kChangePlans[i];
      SCOPED_TRACE(p.name);
      ASSERT_EQ(want[i].first, p.name);
      NewScheduler s;
      const int rc = schedule(s, p.text);
      EXPECT_EQ(rc, 0) << internalText() << "\n" << p.text;
      catalog_testing::resetErrors();
      if (rc != 0) continue;
      ASSERT_EQ(s.pending.Length(), 1);
      std::vector<tarv_op_t::OpCode> ops;
      for (RealOperator* o = s.pending.FirstElement(); o != nullptr; o = o->input(0))
        ops.push_back(o->myOpCode());
      EXPECT_EQ(ops, want[i].second);
      EXPECT_EQ(s.reset(), 0);
    }
  });
}

// The plans of large values: a base relation's large column, whose store
// the output refers to and never owns, and a function's large result,
// whose temporary store (declared in the header and named inside the
// store list literal's quotes) the output owns and its scan fills: each is
// read node by node, every association line built.
TEST_F(WrittenPlans, EveryWrittenLargeValuePlanIsReadNodeByNode) {
  onSession([&](SessionCatalog& f) {
    relations(f);
    std::vector<written_plans::Plan> plans(std::begin(written_plans::kLargePlans),
                                           std::end(written_plans::kLargePlans));
    plans.insert(plans.end(), std::begin(written_plans::kLargeResultPlans),
                 std::end(written_plans::kLargeResultPlans));
    for (const written_plans::Plan& p : plans) {
      SCOPED_TRACE(p.name);
      NewScheduler s;
      RealOperator* top = finalResult(s, p);
      if (top == nullptr) continue;
      RealOperator* scan = top->input(0);
      ASSERT_NE(scan, nullptr);
      // The output's own stores: the function's temporary store, filled by
      // the scan; never the base relation's store a column refers to.
      int count = 0;
      char_array_t* held = nullptr;
      ASSERT_EQ(f.getExtentStoreNames(scan->outputName, count, held), 0) << internalText();
      std::vector<std::string> own;
      for (int i = 0; i < count; ++i) own.emplace_back(held[i].data);
      delete[] held;
      std::vector<std::string> filled;
      for (bool done = scan->storeNames.StartTraversal(); !done; done = scan->storeNames.Advance())
        filled.emplace_back(scan->storeNames.Element()->data);
      if (std::string(p.name).rfind("kLargeColumn", 0) == 0) {
        EXPECT_TRUE(own.empty()) << own.front();
      } else if (std::string(p.name) != "kLargeFunctionInAPredicate") {
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].rfind("__QTMPF", 0), 0u) << own[0];
        EXPECT_NE(std::find(filled.begin(), filled.end(), own[0]), filled.end()) << own[0];
      }
      EXPECT_EQ(s.reset(), 0);
    }
  });
}

}  // namespace
