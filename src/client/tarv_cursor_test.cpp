// Tests of the public cursor's typed view of a result against the fake
// server: one wrapper per visible attribute, re-pointed at every tuple's
// cached values (a type without a wrapper gives a null entry), getObj by
// position and by name with the cursor's own guards, update only through
// the untouched wrapper array, statements without result, and the release
// of every wrapper made, after an abort too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base_adt.h"
#include "client_typed_adts.h"
#include "fake_server.h"
#include "integer_adt.h"
#include "tarv_connect.h"
#include "tv_oid.h"

namespace {
namespace tarv_cursor_tests {

constexpr int32_t kInt4 = 0, kString = 3, kOid = 27, kFid = 29;
constexpr const char* kResult = "__QTMPF_7";

class PublicCursor : public testing::Test {
 protected:
  static void SetUpTestSuite() { ClientAdtInfo::initTypes(); }
  void SetUp() override { status.UseAsDefault(true); }
  TarvErrorStatus status{TarvErrorStatus::kExtended};
};

// A server whose SQL names one result relation (or none for "create"),
// whose scans get the batch rows makes, and whose function calls succeed.
FakeServer::Script serving(std::function<void(FakeBatch&)> rows, std::vector<FakeAttr> attrs) {
  auto standard = FakeServer::Standard({}, [](FakeConn& c, const std::string& text) {
    if (text.rfind("drop table", 0) == 0 || text.rfind("create", 0) == 0)
      c.SendSqlReply(1, 1);
    else
      c.SendSqlReply(0, 0, kResult);
    return true;
  });
  return [standard, rows, attrs](FakeConn& c, const Frame& f) {
    if (f.type() == 26) {
      c.SendSuccess();
      return true;
    }
    if (f.type() != 4) return standard(c, f);
    FakeBatch batch;
    rows(batch);
    c.SendBatch(batch, kResult, ResumeList({TV_Oid::null}), attrs);
    return true;
  };
}

// Three rows of (n INT, s STRING, f FID): row 1's s is null.
void threeRows(FakeBatch& b) {
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> s;
    if (i != 1) s = std::string("s") + std::to_string(i) + '\0';
    b.AddTuple({Word(static_cast<uint32_t>(10 + i)), s, StoredFid()}, ResultRowId(i));
  }
}
const std::vector<FakeAttr> kThree = {
    {"n", 4, kInt4}, {"s", 0, kString}, {"f", 12, kFid}, {"oid", 20, kOid}};

// Declares and opens the three rows; the factory's two lines for FID are
// what the standard output receives.
std::string openThree(TarvCursor& cursor, int& opened) {
  EXPECT_EQ(cursor.declare("select n, s, f from r", false), 0);
  testing::internal::CaptureStdout();
  opened = cursor.open();
  return testing::internal::GetCapturedStdout();
}

TEST_F(PublicCursor, TheWrappersFollowEveryFetchedTuple) {
  FakeServer server(serving(threeRows, kThree));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  int opened = -1;
  EXPECT_NE(openThree(cursor, opened).find("Type number is 29"), std::string::npos);
  ASSERT_EQ(opened, 0) << cursor.ErrorStatus().GetExtendedErrorString();
  std::vector<std::string> seen;
  ClientBaseAdt** first = nullptr;
  while (cursor.fetch() == 0) {
    ClientBaseAdt** tuple = nullptr;
    ASSERT_EQ(cursor.getTuple(tuple), 0);
    if (first == nullptr) first = tuple;
    EXPECT_EQ(tuple, first);  // re-pointed, not re-made
    ASSERT_NE(tuple[0], nullptr);
    ASSERT_NE(tuple[1], nullptr);
    EXPECT_EQ(tuple[2], nullptr);  // FID has no wrapper
    EXPECT_EQ(tuple[0]->Mode(), ClientBaseAdt::kBorrowed);
    const int n = static_cast<ClientInt4Adt*>(tuple[0])->getIntVal();
    seen.push_back(std::to_string(n) + ":" +
                   (tuple[1]->isNull()
                        ? std::string("NULL")
                        : std::string(static_cast<ClientStringAdt*>(tuple[1])->getStrVal())));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"10:s0", "11:NULL", "12:s2"}));
  EXPECT_EQ(cursor.close(), 0);
}

TEST_F(PublicCursor, GetObjGuardsItsPositionsAndNames) {
  FakeServer server(serving(threeRows, kThree));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  int opened = -1;
  openThree(cursor, opened);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(cursor.fetch(), 0);
  ASSERT_EQ(cursor.fetch(), 0);
  ClientBaseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType t;
  ASSERT_EQ(cursor.getObj(v, t, 0), 0);
  EXPECT_EQ(t.baseType(), kInt4);
  EXPECT_EQ(static_cast<ClientInt4Adt*>(v)->getIntVal(), 11);
  // The cursor's own getObj serves the object id at the visible count;
  // the public one has no wrapper there.
  EXPECT_EQ(cursor.getObj(v, t, 3), clBAD_ATTR_INDEX);
  EXPECT_EQ(cursor.getObj(v, t, -1), clBAD_ATTR_INDEX);
  ASSERT_EQ(cursor.getObj(v, t, 2), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(t.baseType(), kFid);
  ASSERT_EQ(cursor.getObj(v, t, "s"), 0);
  EXPECT_TRUE(v->isNull());
  // A beginning finds the value, but the wrapper needs the whole name.
  EXPECT_EQ(cursor.getObj(v, t, "N"), clNO_SUCH_ATTR);
  EXPECT_EQ(cursor.getObj(v, t, "zz"), clNO_SUCH_ATTR);
  char* bytes = nullptr;
  int len = 0;
  ASSERT_EQ(cursor.getField(bytes, len, t, 0, false), 0);
  EXPECT_EQ(std::string(bytes, len), Word(11));
  ASSERT_EQ(cursor.getField(bytes, len, t, "n"), 0);
  EXPECT_EQ(t.baseType(), kInt4);
  int count = 0;
  ASSERT_EQ(cursor.numAttrs(count), 0);
  EXPECT_EQ(count, 3);
  const char* name = nullptr;
  ASSERT_EQ(cursor.attrName(1, name), 0);
  EXPECT_STREQ(name, "s");
  ASSERT_EQ(cursor.attrType(1, t), 0);
  EXPECT_EQ(t.baseType(), kString);
  EXPECT_EQ(cursor.attrType(9, t), clBAD_ATTR_INDEX);
}

TEST_F(PublicCursor, AnUpdateGoesOnlyThroughTheUntouchedWrapperArray) {
  const std::vector<FakeAttr> attrs = {
      {"a", 4, kInt4}, {"b", 4, kInt4}, {"base", 20, kOid}, {"oid", 20, kOid}};
  FakeServer server(serving(
      [](FakeBatch& b) {
        b.AddTuple({Word(5), Word(6), ResumeList({ResultRowId(9)})}, ResultRowId(1));
      },
      attrs));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select a, b from emp where a > 1", true), 0);
  ASSERT_EQ(cursor.open(), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  ASSERT_EQ(cursor.fetch(), 0);
  ClientBaseAdt** tuple = nullptr;
  // Before getTuple there is no tuple to update.
  ClientBaseAdt* none[2] = {nullptr, nullptr};
  EXPECT_EQ(cursor.update(none, 0, nullptr), clNOT_ORIGINAL_TUPLE);
  ASSERT_EQ(cursor.getTuple(tuple), 0);
  ClientBaseAdt* copy[2] = {tuple[0], tuple[1]};
  EXPECT_EQ(cursor.update(copy, 0, nullptr), clNOT_ORIGINAL_TUPLE);
  // A wrapper pointed elsewhere by the program.
  Int4Adt mine(99);
  baseAdt* cached = tuple[1]->adtPtr();
  tuple[1]->setAdtPtr(&mine);
  EXPECT_EQ(cursor.update(tuple, 0, nullptr), clNOT_ORIGINAL_TUPLE);
  EXPECT_EQ(server.Frames(26).size(), 0u);
  tuple[1]->setAdtPtr(cached);
  // Changed through the wrapper, sent from the cache.
  static_cast<ClientInt4Adt*>(tuple[0])->setIntVal(77);
  ASSERT_EQ(cursor.update(tuple, 0, nullptr), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  const std::vector<Frame> calls = server.Frames(26);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].body.find(Word(77)), std::string::npos);
  EXPECT_NE(calls[0].body.find(Word(6)), std::string::npos);
  // After close the array is gone: an update of it reads nothing.
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_EQ(cursor.update(tuple, 0, nullptr), clNOT_ORIGINAL_TUPLE);
}

TEST_F(PublicCursor, AStatementWithoutResultMakesNoWrappers) {
  FakeServer server(serving(threeRows, kThree));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("create table t (a int)", false), 0);
  EXPECT_EQ(cursor.open(), clNO_MORE_TUPLES);
  EXPECT_EQ(cursor.fetch(), clCURSOR_NOT_OPEN);
  ClientBaseAdt** tuple = nullptr;
  EXPECT_EQ(cursor.getTuple(tuple), clSCAN_NOT_STARTED);
  EXPECT_EQ(tuple, nullptr);
  EXPECT_EQ(server.Frames(4).size(), 0u);
}

TEST_F(PublicCursor, EveryWrapperMadeGoesWithTheCursorAfterAnAbort) {
  FakeServer server(serving(threeRows, kThree));
  TarvConnect conn("127.0.0.1", server.Port());
  {
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    int opened = -1;
    openThree(cursor, opened);
    ASSERT_EQ(opened, 0);
    ASSERT_EQ(cursor.fetch(), 0);
    ClientBaseAdt** tuple = nullptr;
    ASSERT_EQ(cursor.getTuple(tuple), 0);
    // The abort resets the cursor: its visible count is 0 from now on. The
    // leak check of the sanitizer build sees a wrapper left behind.
    cursor.Cursor()->abort();
    int count = -1;
    cursor.numAttrs(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cursor.getTuple(tuple), clXACT_ABORTED);
  }
  // A closed connection: 26 from every operation, nothing sent.
  TarvCursor later(conn, TarvErrorStatus::kExtended);
  conn.close();
  // Port data goes unanswered and may reach the fake later: count the
  // requests that have replies.
  const auto requests = [&server] { return server.Frames(3).size() + server.Frames(4).size(); };
  const size_t frames = requests();
  EXPECT_EQ(later.declare("select n from r", false), clNOT_CONNECTED);
  EXPECT_EQ(later.fetch(), clNOT_CONNECTED);
  ClientBaseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType t;
  EXPECT_EQ(later.getObj(v, t, 0), clNOT_CONNECTED);
  EXPECT_EQ(requests(), frames);
}

}  // namespace tarv_cursor_tests
}  // namespace
