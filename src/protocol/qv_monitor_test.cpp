// Tests of the monitor messages: the bytes of each body, its length rule,
// the bounds on counts and names, who owns the event, the framing of a sent
// message, and the join tree derived from a plan text.
#include "qv_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "qv_manager.h"
#include "qv_test_util.h"

namespace {
namespace qv_monitor_tests {

std::string body_of(QV_Data_t& m) {
  if (m.Linearize() != 1) return "<refused>";
  return std::string(m.data, m.dataLen);
}

std::string be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return bytes({static_cast<int>(u >> 24), static_cast<int>((u >> 16) & 0xff),
                static_cast<int>((u >> 8) & 0xff), static_cast<int>(u & 0xff)});
}

std::string text0(const std::string& s) { return s + std::string(1, '\0'); }

std::string label(const QV_Data_t& m) {
  std::ostringstream o;
  m.Print(o);
  return o.str();
}

// The two-join plan: EMPLOYEE and DEPT joined, their result with PROJECTS.
const char* const kTwoJoins =
    "hashjoin TEMP_OUT_1 x y EMPLOYEE DEPT p\n"
    "hashjoin TEMP_OUT_2 x y TEMP_OUT_1 PROJECTS p\n";

TEST(QV_Group, BodyIsTwelveBigEndianBytes) {
  QV_Group_t m(new MonitorEventOpGroup(7, 0x01020304, -2));
  EXPECT_EQ(m.dataLen, 12u);
  EXPECT_EQ(body_of(m), be32(7) + be32(0x01020304) + be32(-2));
  EXPECT_EQ(m.GetPktType(), 37);
  EXPECT_EQ(label(m), "QV GROUP UPDATE");
  EXPECT_EQ(m.NextLinearize(), 0);
  EXPECT_EQ(m.IsMoreData(), 0);
}

TEST(QV_Integer, BodyIsFourBytesInOurOrderAndLabelledAsAGroup) {
  QV_Integer_t m(-300);
  EXPECT_EQ(m.dataLen, 4u);
  EXPECT_EQ(body_of(m), be32(-300));
  EXPECT_EQ(m.GetPktType(), 38);
  EXPECT_EQ(label(m), "QV GROUP UPDATE");
  EXPECT_EQ(m.GetInteger(), -300);
  EXPECT_EQ(m.dontFree, 1u);
}

TEST(QV_Monitor, SentThroughTheFramingAsOneFragmentWithTheOrderBitClear) {
  const struct {
    std::unique_ptr<QV_Data_t> m;
    uint16_t type;
    uint32_t len;
  } cases[] = {
      {std::make_unique<QV_Integer_t>(5), 38, 4},
      {std::make_unique<QV_Group_t>(new MonitorEventOpGroup(5, 6, 7)), 37, 12},
  };
  for (const auto& c : cases) {
    mem_comm comm;
    QV_Manager_t manager(QV_Side::kServer);
    ASSERT_EQ(comm.SendData(manager, *c.m), 1);
    ASSERT_EQ(comm.sent.size(), QV_MsgHeader_t::kSize + c.len);
    QV_MsgHeader_t h;
    h.Decode(comm.sent.data());
    EXPECT_EQ(h.pktType, c.type);
    EXPECT_EQ(h.flags, 0);  // big-endian, no more fragments
    EXPECT_EQ(h.bodyLen, c.len);
    EXPECT_EQ(comm.sent.substr(QV_MsgHeader_t::kSize, 4), be32(5));
    // A client's manager makes no object for a monitor message.
    EXPECT_EQ(QV_Manager_t::genDataObject(h), nullptr);
  }
}

TEST(QV_Monitor, WrongEventOrNoEventSendsNothing) {
  QV_Group_t wrong(new MonitorEventClient(3));
  EXPECT_EQ(wrong.Linearize(), 0);
  EXPECT_EQ(wrong.data, nullptr);
  QV_OperatorUpdate_t op_wrong(new MonitorEventOpGroup(1, 2, 3));
  EXPECT_EQ(op_wrong.dataLen, 0u);
  EXPECT_EQ(op_wrong.Linearize(), 0);
  QV_Group_t none;
  EXPECT_EQ(none.Linearize(), 0);
  // A length set directly that the event does not fill is refused.
  QV_Group_t short_length(new MonitorEventOpGroup(1, 2, 3), 8);
  EXPECT_EQ(short_length.Linearize(), 0);
  EXPECT_EQ(short_length.data, nullptr);
  QV_Integer_t long_integer(1, 8);
  EXPECT_EQ(long_integer.Linearize(), 0);
}

TEST(QV_Monitor, MessageOwnsItsEventUntilHandedOut) {
  // The sanitizer build shows the first event freed with its message.
  { QV_Group_t kept(new MonitorEventOpGroup(1, 2, 3)); }
  MonitorEvent* out;
  {
    QV_Group_t given(new MonitorEventOpGroup(1, 2, 3));
    out = given.GetMonUpdate();
    EXPECT_EQ(given.dontFree, 1u);
  }
  EXPECT_EQ(out->GetType(), MonitorEvent::kOpGroup);
  delete out;
  // Received bytes belong to the message, which has no event.
  QV_Group_t received(new char[12](), 12);
  EXPECT_EQ(received.GetMonUpdate(), nullptr);
  EXPECT_EQ(received.DeLinearize(QV_LITTLE_ENDIAN), 1);
}

TEST(QV_OperatorUpdate, BodyHoldsRowsOperatorsNamesAndTheNodeField) {
  auto* e = new MonitorEventOpTree(4, 9);
  MonitorOperator scan;
  scan.code = 100;
  scan.phase = 1;
  scan.input1 = "EMP";
  scan.numNodes = 2;
  for (int i = 0; i < MonitorOperator::kNodeFieldSize; ++i)
    scan.nodes[i] = static_cast<char>(i + 1);
  MonitorOperator join;
  join.code = 120;
  join.phase = -1;
  join.input1 = "T1";
  join.input2 = "DEPT";
  join.numNodes = 1;
  e->rows = {{scan}, {}, {join, scan}};
  QV_OperatorUpdate_t m(e);

  // 12, 4 per row, per operator 46 and its two names.
  EXPECT_EQ(m.dataLen, 12u + 3 * 4 + (46 + 3) + (46 + 2 + 4) + (46 + 3));
  std::string node_field(scan.nodes, MonitorOperator::kNodeFieldSize);
  const std::string scan_bytes =
      be32(100) + be32(1) + text0("EMP") + text0("") + be32(2) + node_field;
  const std::string join_bytes =
      be32(120) + be32(-1) + text0("T1") + text0("DEPT") + be32(1) + std::string(32, '\0');
  EXPECT_EQ(body_of(m), be32(4) + be32(9) + be32(3) + be32(1) + scan_bytes + be32(0) + be32(2) +
                            join_bytes + scan_bytes);
  EXPECT_EQ(label(m), "QV OPERATOR UPDATE");
  EXPECT_EQ(m.GetPktType(), 36);
}

TEST(QV_OperatorUpdate, BodyTooLongForOneFragmentIsNotSent) {
  auto* e = new MonitorEventOpTree(1, 1);
  MonitorOperator op;
  op.input1.assign(kQvMaxFragmentBody, 'x');
  e->rows = {{op}};
  QV_OperatorUpdate_t m(e);
  EXPECT_GT(m.dataLen, kQvMaxFragmentBody);
  EXPECT_EQ(m.Linearize(), 0);
  EXPECT_EQ(m.data, nullptr);
}

// Fills the attributes of relation EMPLOYEE, as the catalog would.
int schema_calls = 0;
void fake_schema(MonitorEventQuery* q) {
  ++schema_calls;
  for (int32_t i = 0; i < q->numRels; ++i) {
    if (std::string(q->relNames[i]) != "EMPLOYEE") continue;
    q->numAttrs[i] = 2;
    MonitorEventQuery::SetName(q->attrs[i][0].name, "NAME");
    q->attrs[i][0].type = 3;
    MonitorEventQuery::SetName(q->attrs[i][1].name, "AGE");
    q->attrs[i][1].type = 0;
  }
}

struct SchemaAction {
  SchemaAction() {
    schema_calls = 0;
    SetMonitorSchemaAction(fake_schema);
  }
  ~SchemaAction() { SetMonitorSchemaAction(nullptr); }
};

TEST(QV_MonitorUpdate, BodyCarriesQueryJoinsRelationsAttributesPairsAndText) {
  SchemaAction schema;
  auto* e = new MonitorEventQuery(11, 22);
  MonitorEventQuery::SetName(e->dbName, "shop");
  e->queryText = "select * from EMPLOYEE";
  e->planText = kTwoJoins;
  QV_MonitorUpdate_t m(e);
  EXPECT_TRUE(e->parsed);
  EXPECT_EQ(schema_calls, 1);

  std::string expect = be32(11) + be32(22) + text0("shop");
  expect += be32(2) + text0("hashjoin") + text0("hashjoin");
  expect +=
      be32(3) + text0("EMPLOYEE") + be32(2) + text0("NAME") + be32(3) + text0("AGE") + be32(0);
  expect += text0("DEPT") + be32(0) + text0("PROJECTS") + be32(0);
  expect += be32(7);
  for (int v : {1, 2, 2, 1, 3, 3, 4, 1, 5, 2, 0, 0, 0, 0}) expect += be32(v);
  expect += text0("select * from EMPLOYEE");
  // 20, each text's length and one, 4 per relation and per attribute, 8
  // per pair.
  const uint32_t texts = 5 + 2 * 9 + 9 + 5 + 4 + 5 + 9 + 23;
  EXPECT_EQ(m.dataLen, 20 + texts + 4 * (3 + 2) + 8 * 7);
  EXPECT_EQ(body_of(m), expect);
  EXPECT_EQ(label(m), "QV MONITOR UPDATE");
  EXPECT_EQ(m.GetPktType(), 35);
}

TEST(QV_MonitorUpdate, QueryWithoutTextEndsWithOneNul) {
  auto* e = new MonitorEventQuery(1, 2);
  QV_MonitorUpdate_t m(e);
  EXPECT_EQ(m.dataLen, 20u + 1 + 1);
  EXPECT_EQ(body_of(m), be32(1) + be32(2) + text0("") + be32(0) + be32(0) + be32(0) + text0(""));
}

TEST(QV_MonitorUpdate, ParsedEventIsNotParsedAgain) {
  auto* e = new MonitorEventQuery(1, 2);
  e->planText = kTwoJoins;
  e->parsed = true;
  e->numJoins = 1;
  MonitorEventQuery::SetName(e->joinNames[0], "nljoin");
  QV_MonitorUpdate_t m(e);
  EXPECT_EQ(e->numJoins, 1);
  EXPECT_EQ(e->numRels, 0);
  EXPECT_STREQ(e->joinNames[0], "nljoin");
}

TEST(QV_MonitorUpdate, CountsAndNamesAreBoundedByTheirFields) {
  auto* e = new MonitorEventQuery(1, 2);
  e->parsed = true;
  e->numJoins = 500;  // beyond the 20 join slots
  e->numRels = -4;    // no relations
  e->numPairs = 51;   // beyond the 50 pairs
  // A name field filled to its end without a NUL.
  std::memset(e->dbName, 'd', sizeof e->dbName);
  MonitorEventQuery::SetName(e->joinNames[0], std::string(40, 'j').c_str());
  QV_MonitorUpdate_t m(e);
  const std::string body = body_of(m);
  ASSERT_EQ(body.size(), m.dataLen);
  EXPECT_EQ(body.substr(8, 20), text0(std::string(19, 'd')));
  EXPECT_EQ(body.substr(28, 4), be32(20));
  EXPECT_EQ(body.substr(32, 20), text0(std::string(19, 'j')));
  // 20 join names, of which 19 empty; then no relations and 50 pairs.
  const size_t after_joins = 32 + 20 + 19;
  EXPECT_EQ(body.substr(after_joins, 8), be32(0) + be32(50));
  EXPECT_EQ(body.size(), after_joins + 8 + 50 * 8 + 1);
  EXPECT_STREQ(e->joinNames[0], std::string(19, 'j').c_str());
}

// ---- the join tree

std::vector<std::pair<int, int>> pairs_of(const MonitorEventQuery& e) {
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < e.numPairs; ++i) v.emplace_back(e.treePairs[2 * i], e.treePairs[2 * i + 1]);
  return v;
}

std::vector<std::string> names_of(const char (*names)[MonitorEventQuery::kNameSize], int n) {
  return std::vector<std::string>(names, names + n);
}

TEST(PlanMsg, TwoJoinsGiveTheirRelationsJoinsAndSevenPairs) {
  MonitorEventQuery e(1, 1);
  e.planText = kTwoJoins;
  planmsg_t p(&e);
  EXPECT_EQ(names_of(e.joinNames, e.numJoins), (std::vector<std::string>{"hashjoin", "hashjoin"}));
  EXPECT_EQ(names_of(e.relNames, e.numRels),
            (std::vector<std::string>{"EMPLOYEE", "DEPT", "PROJECTS"}));
  EXPECT_EQ(pairs_of(e), (std::vector<std::pair<int, int>>{
                             {1, 2}, {2, 1}, {3, 3}, {4, 1}, {5, 2}, {0, 0}, {0, 0}}));
  EXPECT_STREQ(p.lastOutput, "TEMP_OUT_2");
  EXPECT_EQ(p.head->kind, 2);
  EXPECT_EQ(p.head->left->kind, 2);
  EXPECT_EQ(p.head->right->kind, 1);
  // The walk again gives the same tree.
  p.print();
  EXPECT_EQ(p.treeLen, 14);
}

TEST(PlanMsg, PlanWithoutJoinsGivesNothingAndNoPlanKeepsTheEvent) {
  MonitorEventQuery e(1, 1);
  e.numRels = 2;
  e.numJoins = 1;
  e.numPairs = 3;
  { planmsg_t none(&e); }
  EXPECT_EQ(e.numRels, 2);
  EXPECT_EQ(e.numJoins, 1);
  EXPECT_EQ(e.numPairs, 3);

  e.planText = "filescan EMPLOYEE\nsort x";
  planmsg_t p(&e);
  EXPECT_EQ(e.numRels, 0);
  EXPECT_EQ(e.numJoins, 0);
  EXPECT_EQ(e.numPairs, 0);
  EXPECT_EQ(p.head->kind, 0);
}

TEST(PlanMsg, JoinOfThePreviousOutputWithItselfIsFreedOnce) {
  MonitorEventQuery e(1, 1);
  e.planText =
      "hashjoin TEMP_OUT_1 x y EMPLOYEE DEPT p\n"
      "nljoin TEMP_OUT_2 x y TEMP_OUT_1 TEMP_OUT_1 p\n";
  planmsg_t p(&e);
  // Both children are the first join; the sanitizer build shows it freed once.
  EXPECT_EQ(p.head->left, p.head->right);
  EXPECT_EQ(names_of(e.relNames, e.numRels), (std::vector<std::string>{"EMPLOYEE", "DEPT"}));
  EXPECT_EQ(pairs_of(e), (std::vector<std::pair<int, int>>{
                             {1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {0, 0}, {0, 0}}));
}

TEST(PlanMsg, LongNamesAreCutAtTheirFieldAndStillLinkJoins) {
  const std::string out(30, 'O');
  const std::string rel(25, 'R');
  MonitorEventQuery e(1, 1);
  e.planText = "hashjoin" + std::string(20, 'k') + " " + out + " x y " + rel +
               " B p\nhashjoin T2 x y " + out + " CCCCCCCCCCCCCCCCCCCCCCCC p\n";
  planmsg_t p(&e);
  ASSERT_EQ(e.numJoins, 2);
  EXPECT_EQ(std::string(e.joinNames[0]), "hashjoin" + std::string(11, 'k'));
  EXPECT_EQ(std::string(e.relNames[0]), std::string(19, 'R'));
  EXPECT_EQ(std::string(p.lastOutput), "T2");
  // The second join's left input is the first join, not a relation.
  EXPECT_EQ(e.numRels, 3);
  EXPECT_EQ(p.head->left->kind, 2);
}

TEST(PlanMsg, SearchGoesOnThirtyCharactersAfterAJoinsFirstWord) {
  // A "join" within 30 characters of the previous join's first word is
  // part of that join's line and not taken.
  MonitorEventQuery e(1, 1);
  e.planText = "hashjoin T1 x y A B p\nnljoin T2 x y T1 C p\n";
  planmsg_t p(&e);
  EXPECT_EQ(e.numJoins, 1);
  EXPECT_EQ(names_of(e.relNames, e.numRels), (std::vector<std::string>{"A", "B"}));
}

TEST(PlanMsg, FirstWordLongerThanTheStepIsTakenOnce) {
  MonitorEventQuery e(1, 1);
  e.planText = std::string(40, 'a') + "join T1 x y A B p";
  planmsg_t p(&e);
  EXPECT_EQ(e.numJoins, 1);
  EXPECT_EQ(e.numRels, 2);
}

TEST(PlanMsg, PlanBeyondTheListsKeepsTheJoinsThatFit) {
  // Twelve joins each of two new relations: five fit the ten relation slots.
  std::string plan;
  const std::string pad = " parameters_of_the_join\n";
  for (int i = 0; i < 12; ++i)
    plan += "hashjoin O" + std::to_string(i) + " x y L" + std::to_string(i) + " R" +
            std::to_string(i) + pad;
  MonitorEventQuery e(1, 1);
  e.planText = plan;
  planmsg_t p(&e);
  EXPECT_EQ(e.numJoins, 5);
  EXPECT_EQ(e.numRels, 10);

  // A chain that adds one relation per join: nine joins fill the ten slots.
  plan = "hashjoin O0 x y A B" + pad;
  for (int i = 1; i < 12; ++i)
    plan += "hashjoin O" + std::to_string(i) + " x y O" + std::to_string(i - 1) + " C" +
            std::to_string(i) + pad;
  MonitorEventQuery grow(1, 1);
  grow.planText = plan;
  { planmsg_t q(&grow); }
  EXPECT_EQ(grow.numJoins, 9);
  EXPECT_EQ(grow.numRels, 10);
  EXPECT_EQ(grow.numPairs, 3 + 8 * 4);

  // Joins of the previous output with itself add no relation: ten fit the
  // join list, the longest chain the walk can meet.
  plan = "hashjoin O0 x y A B" + pad;
  for (int i = 1; i < 12; ++i) {
    const std::string prev = "O" + std::to_string(i - 1);
    plan += "hashjoin O" + std::to_string(i) + " x y " + prev + " " + prev + pad;
  }
  MonitorEventQuery chain(1, 1);
  chain.planText = plan;
  planmsg_t q(&chain);
  EXPECT_EQ(chain.numJoins, 10);
  EXPECT_EQ(chain.numRels, 2);
  EXPECT_LE(chain.numPairs, MonitorEventQuery::kMaxPairs);
  EXPECT_EQ(chain.numPairs, 3 + 9 * 4);
}

TEST(PlanMsg, PlanEndingInsideAJoinStopsThere) {
  for (const char* plan :
       {"hashjoin T1 x y A", "hashjoin T1 x y A B p\nmergejoin T2 x", "join", "   join  "}) {
    MonitorEventQuery e(1, 1);
    e.planText = plan;
    planmsg_t p(&e);
    EXPECT_LE(e.numJoins, 1) << plan;
    EXPECT_EQ(e.numRels, 2 * e.numJoins) << plan;
  }
}

}  // namespace qv_monitor_tests
}  // namespace
