// Tests of the cursor's scan against a fake server that answers scans as
// the server's fetch does: batches of result pages, each ended by the
// metadata reply with the resume list, one id per partition. Every row
// comes once over any number of batches and partitions; a failed scan, a
// hostile resume list and an empty result; fields, objects and the object
// ids of updatable cursors; the drop of the result after it was read.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base_adt.h"
#include "client_call.h"
#include "client_connect.h"
#include "client_cursor.h"
#include "fake_server.h"
#include "id_adts.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "tarv_connect.h"
#include "w_endian.h"

namespace {

constexpr int32_t kInt4 = 0, kOid = 27;
constexpr const char* kResult = "__QTMPF_21";

class CursorScan : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
  }
  void SetUp() override { status.UseAsDefault(true); }
  TarvErrorStatus status{TarvErrorStatus::kExtended};
};

TV_Oid rowId(int partition, int row) {
  TV_Oid id;
  id.file.disk.node = 0;
  id.file.disk.disk = static_cast<uint16_t>(partition);
  id.file.vol = 1;
  id.file.store = 9;
  id.page = static_cast<uint32_t>(row);
  id.slot = 0;
  return id;
}

// A scan request as the server reads it: the name, then the resume list.
struct ScanRequest {
  std::string name;
  std::string resume;
};

ScanRequest parse(const Frame& f) {
  ScanRequest r;
  r.name = f.body.c_str();
  const size_t at = r.name.size() + 1;
  const uint32_t n = w_be::load32(f.body.data() + at);
  r.resume = f.body.substr(at + 4, n);
  return r;
}

// A relation of partitions x rows INT4 values (partition * 100000 + row),
// fetched at most batchRows rows per partition per request; the resume list
// names each partition's last row sent, null once it ended, and the one
// null id when every partition ended.
class Relation {
 public:
  Relation(int partitions, int rows, int batchRows)
      : partitions(partitions), rows(rows), batchRows(batchRows) {}

  bool Answer(FakeConn& c, const Frame& f) {
    const ScanRequest req = parse(f);
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(req);
    }
    // No list, or the one null id, reads every partition from its start.
    std::vector<int> next(static_cast<size_t>(partitions), 0);
    if (req.resume != ResumeList({TV_Oid::null}) &&
        req.resume.size() == static_cast<size_t>(partitions) * TV_Oid::kStoredLen) {
      // The list comes back as this server sent it, in its own order.
      std::string list = req.resume;
      if (little) list = SwapOids(list);
      for (int p = 0; p < partitions; ++p) {
        TV_Oid id;
        id.fromBytes(list.data() + p * TV_Oid::kStoredLen);
        next[p] = id == TV_Oid::null ? rows : static_cast<int>(id.page) + 1;
      }
    }
    FakeBatch batch(little);
    std::vector<TV_Oid> resume;
    bool ended = true;
    for (int p = 0; p < partitions; ++p) {
      const int end = std::min(rows, next[p] + batchRows);
      for (int r = next[p]; r < end; ++r)
        batch.AddTuple({Word(static_cast<uint32_t>(p * 100000 + r), little)}, rowId(p, r));
      resume.push_back(end == rows ? TV_Oid::null : rowId(p, end - 1));
      ended = ended && end == rows;
    }
    if (ended) resume = {TV_Oid::null};
    std::string list = ResumeList(resume);
    if (little) list = SwapOids(list);
    c.SendBatch(batch, f.body.c_str(), list, {{"v", 4, kInt4}, {"oid", 20, kOid}});
    return true;
  }

  std::vector<ScanRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }

  bool little = false;

 private:
  int partitions, rows, batchRows;
  std::mutex mutex;
  std::vector<ScanRequest> requests;
};

// A server with one result relation answered by answer; SQL names it, and a
// drop succeeds.
FakeServer::Script serving(std::function<bool(FakeConn&, const Frame&)> answer) {
  auto standard = FakeServer::Standard({}, [](FakeConn& c, const std::string& text) {
    if (text.rfind("drop table", 0) == 0)
      c.SendSqlReply(0, 1);
    else
      c.SendSqlReply(0, 0, kResult);
    return true;
  });
  return [standard, answer](FakeConn& c, const Frame& f) {
    if (f.type() == 26) {
      c.SendSuccess();
      return true;
    }
    return f.type() == 4 ? answer(c, f) : standard(c, f);
  };
}

// Every value the cursor fetches, in order, at most limit of them (a scan
// that repeats rows ends there); the fetch loop's last result.
std::vector<int32_t> readAll(TarvCursor& cursor, int& last, size_t limit = 100000) {
  std::vector<int32_t> values;
  ClientCursor& cc = *cursor.Cursor();
  while (values.size() < limit && (last = cc.fetch()) == 0) {
    baseAdt* v = nullptr;
    BaseAdtInfo::BaseAttrType t;
    if (cc.getObj(v, t, 0) != 0) break;
    char text[32];
    v->memToPGStr(text, sizeof text, false);
    values.push_back(std::stoi(text));
  }
  return values;
}

// Rows over one or three partitions, in one batch or many, from a server of
// either byte order: each comes exactly once, and each request carries the
// resume list the reply before it gave (the first one the null id).
TEST_F(CursorScan, EveryRowComesOnceOverBatchesAndPartitions) {
  const struct {
    int partitions, rows, batchRows;
    bool little;
    size_t requests;
  } cases[] = {
      {1, 3, 100, false, 1},  {1, 2000, 300, false, 7}, {3, 500, 120, false, 5},
      {3, 500, 120, true, 5}, {3, 0, 10, false, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.partitions << "x" << k.rows << " by " << k.batchRows
                                    << (k.little ? " little" : ""));
    Relation rel(k.partitions, k.rows, k.batchRows);
    rel.little = k.little;
    FakeServer server(serving([&rel](FakeConn& c, const Frame& f) { return rel.Answer(c, f); }));
    TarvConnect conn("127.0.0.1", server.Port());
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    ASSERT_EQ(cursor.declare("select v from r", false), 0);
    const int opened = cursor.Cursor()->open(false);
    ASSERT_EQ(opened, k.rows == 0 ? clNO_MORE_TUPLES : 0)
        << cursor.ErrorStatus().GetExtendedErrorString();
    int last = 0;
    const std::vector<int32_t> values = readAll(cursor, last);
    EXPECT_EQ(last, clNO_MORE_TUPLES) << cursor.ErrorStatus().GetExtendedErrorString();
    const std::set<int32_t> distinct(values.begin(), values.end());
    EXPECT_EQ(values.size(), static_cast<size_t>(k.partitions * k.rows));
    EXPECT_EQ(distinct.size(), values.size());
    for (int p = 0; p < k.partitions; ++p)
      for (int r = 0; r < k.rows; r += 97) EXPECT_EQ(distinct.count(p * 100000 + r), 1u);
    // Fetching past the end asks for nothing more.
    EXPECT_EQ(cursor.Cursor()->fetch(), clNO_MORE_TUPLES);
    const std::vector<ScanRequest> reqs = rel.Requests();
    ASSERT_EQ(reqs.size(), k.requests);
    EXPECT_EQ(reqs[0].resume, ResumeList({TV_Oid::null}));
    for (const ScanRequest& r : reqs) EXPECT_EQ(r.name, kResult);
    for (size_t i = 1; i < reqs.size(); ++i)
      EXPECT_EQ(reqs[i].resume.size(), k.partitions * TV_Oid::kStoredLen);
    EXPECT_EQ(cursor.close(), 0);
    EXPECT_EQ(server.Frames(3).size(), 2u);  // the statement, then the drop
    EXPECT_EQ(server.Frames(3).back().text(), std::string("drop table \"") + kResult + "\"");
  }
}

// Pages then an error reply: the error comes back as the server's, the
// pages received are freed (the sanitizer build sees a leak otherwise) and
// the connection's cursors are aborted.
TEST_F(CursorScan, AnErrorAfterPagesComesBackAndFreesThem) {
  FakeServer server(serving([](FakeConn& c, const Frame&) {
    FakeBatch batch;
    for (int i = 0; i < 1500; ++i) batch.AddTuple({Word(static_cast<uint32_t>(i))}, rowId(0, i));
    const std::vector<std::string> pages = batch.TakePages();
    EXPECT_GE(pages.size(), 2u);
    c.SendPage(pages.at(0));
    c.SendPage(pages.at(1));
    c.SendError("-1062: KEL Error \"Error writing to the client socket\"", -1062);
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select v from r", false), 0);
  EXPECT_EQ(cursor.Cursor()->open(false), clSERVER_ERROR);
  EXPECT_EQ(cursor.ErrorStatus().GetServerErrorCode(), -1062);
  EXPECT_NE(std::string(cursor.ErrorStatus().GetSimpleErrorString()).find("client socket"),
            std::string::npos);
  EXPECT_TRUE(cursor.Cursor()->Aborted());
  EXPECT_EQ(cursor.Cursor()->fetch(), clXACT_ABORTED);
}

TEST_F(CursorScan, ALoneMetadataReplyIsAnEmptyResult) {
  FakeServer server(serving([](FakeConn& c, const Frame&) {
    c.SendScanMeta(kResult, ResumeList({TV_Oid::null}), 0, {{"v", 4, kInt4}, {"oid", 20, kOid}});
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select v from r", false), 0);
  EXPECT_EQ(cursor.Cursor()->open(false), clNO_MORE_TUPLES);
  EXPECT_FALSE(cursor.ErrorStatus().IsError());
  int n = -1;
  cursor.Cursor()->numTuples(n);
  EXPECT_EQ(n, 0);
  cursor.Cursor()->numAttrs(n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(cursor.Cursor()->fetch(), clNO_MORE_TUPLES);
  EXPECT_EQ(server.Frames(4).size(), 1u);
}

// A resume list that is no whole number of ids, or a result without room
// for its object id, is refused (7) rather than sent back or read.
TEST_F(CursorScan, AHostileDescriptorIsRefused) {
  const struct {
    std::string resume;
    std::vector<FakeAttr> attrs;
  } cases[] = {
      {std::string(30, '\0'), {{"v", 4, kInt4}, {"oid", 20, kOid}}},
      {ResumeList({TV_Oid::null}), {}},
  };
  for (const auto& k : cases) {
    FakeServer server(serving([&k](FakeConn& c, const Frame&) {
      c.SendScanMeta(kResult, k.resume, 0, k.attrs);
      return true;
    }));
    TarvConnect conn("127.0.0.1", server.Port());
    TarvCursor cursor(conn, TarvErrorStatus::kExtended);
    ASSERT_EQ(cursor.declare("select v from r", false), 0);
    EXPECT_EQ(cursor.Cursor()->open(false), clTUPLE_MANAGER);
    EXPECT_EQ(cursor.Cursor()->fetch(), clCURSOR_NOT_OPEN);
  }
}

TEST_F(CursorScan, OpeningTwiceRunsTheStatementAgainAndIsRefused) {
  Relation rel(1, 3, 10);
  FakeServer server(serving([&rel](FakeConn& c, const Frame& f) { return rel.Answer(c, f); }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select v from r", false), 0);
  ASSERT_EQ(cursor.Cursor()->open(false), 0);
  EXPECT_EQ(cursor.Cursor()->open(false), clALREADY_EXECUTED);
  EXPECT_EQ(server.Frames(3).size(), 2u);
  // reopen reads the result again from its first batch, without the SQL.
  ASSERT_EQ(cursor.Cursor()->reopen(false), 0);
  int last = 0;
  EXPECT_EQ(readAll(cursor, last), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(server.Frames(3).size(), 2u);
  EXPECT_EQ(rel.Requests().size(), 2u);
}

// Fields and objects by position and by name, the object id at the visible
// count, and on an updatable cursor the base tuple's id read on fetch and
// sent with a delete.
TEST_F(CursorScan, FieldsObjectsAndTheIdsOfUpdatableCursors) {
  FakeServer server(serving([](FakeConn& c, const Frame&) {
    FakeBatch batch;
    TV_Oid base = rowId(2, 40), result = rowId(0, 7);
    char b[20];
    base.toBytes(b);
    batch.AddTuple({Word(41), std::string(b, 20)}, result);
    c.SendBatch(batch, kResult, ResumeList({TV_Oid::null}),
                {{"Count", 4, kInt4}, {"base_oid", 20, kOid}, {"oid", 20, kOid}});
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ClientCursor& cc = *cursor.Cursor();
  ASSERT_EQ(cursor.declare("select count from r", true), 0);
  ASSERT_EQ(cc.open(false), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  baseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType t;
  EXPECT_EQ(cc.getObj(v, t, 0), clBAD_TUPLE_INDEX);  // before the first fetch
  ASSERT_EQ(cc.fetch(), 0);
  int n = 0;
  cc.numAttrs(n);
  EXPECT_EQ(n, 1);
  TV_Oid id;
  ASSERT_EQ(cc.getCurrOid(id), 0);
  EXPECT_TRUE(id == rowId(2, 40));
  EXPECT_EQ(cc.getOrigOid(id), clNOT_OID_SELECT);
  ASSERT_EQ(cc.getObj(v, t, "COU"), 0);  // a beginning, in any case
  char text[16];
  v->memToPGStr(text, sizeof text, false);
  EXPECT_STREQ(text, "41");
  int position = 0;
  cc.attrIdx("COU", position);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(cc.getObj(v, t, "zzz"), clNO_SUCH_ATTR);
  // The visible count stands for the result tuple's own id.
  ASSERT_EQ(cc.getObj(v, t, 1), 0);
  EXPECT_EQ(t.baseType(), kOid);
  EXPECT_TRUE(static_cast<OidAdt*>(v)->oid() == rowId(0, 7));
  EXPECT_EQ(cc.getObj(v, t, 2), clBAD_ATTR_INDEX);
  char* bytes = nullptr;
  int len = 0;
  ASSERT_EQ(cc.getField(bytes, len, t, 0, false), 0);
  EXPECT_EQ(std::string(bytes, len), Word(41));
  ASSERT_EQ(cc.remove(), 0);
  const std::vector<Frame> calls = server.Frames(26);
  ASSERT_EQ(calls.size(), 1u);
  char expected[20];
  rowId(2, 40).toBytes(expected);
  EXPECT_NE(calls[0].body.find("r" + std::string(1, '\0')), std::string::npos);
  EXPECT_NE(calls[0].body.find(std::string(expected, 20)), std::string::npos);
}

// update sends the base relation, the base tuple's id, the count, the
// positions (one argument, 4 bytes each) and each value's tuple form; a
// read-only cursor, another array than getTuple's, or a bad count or
// position is refused before a request.
TEST_F(CursorScan, AnUpdateSendsThePositionsAndTheValuesTupleForms) {
  FakeServer server(serving([](FakeConn& c, const Frame&) {
    FakeBatch batch;
    const std::string base = ResumeList({rowId(1, 9)});
    batch.AddTuple({Word(5), Word(6), base}, rowId(0, 1));
    c.SendBatch(batch, kResult, ResumeList({TV_Oid::null}),
                {{"a", 4, kInt4}, {"b", 4, kInt4}, {"base", 20, kOid}, {"oid", 20, kOid}});
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ClientCursor& cc = *cursor.Cursor();
  ASSERT_EQ(cursor.declare("select a, b from emp where a > 1", true), 0);
  const char* base = nullptr;
  cc.getBaseName(base);
  EXPECT_STREQ(base, "emp");
  ASSERT_EQ(cc.open(false), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  ASSERT_EQ(cc.fetch(), 0);
  baseAdt** tuple = nullptr;
  ASSERT_EQ(cc.getTuple(tuple), 0);
  baseAdt* other[2] = {tuple[0], tuple[1]};
  EXPECT_EQ(cc.update(other, 0, nullptr), clNOT_ORIGINAL_TUPLE);
  int bad[] = {2};
  EXPECT_EQ(cc.update(tuple, 1, bad), clUPDATE_FAILED);
  EXPECT_EQ(cc.update(tuple, 3, nullptr), clUPDATE_FAILED);
  EXPECT_EQ(server.Frames(26).size(), 0u);
  ASSERT_EQ(cc.update(tuple, 0, nullptr), 0);
  int second[] = {1};
  ASSERT_EQ(cc.update(tuple, 1, second), 0);
  const std::vector<Frame> calls = server.Frames(26);
  ASSERT_EQ(calls.size(), 2u);
  // The body: the function id, then each argument's length and its bytes
  // (padded to 4).
  const auto args = [](const std::vector<std::string>& a) {
    std::string b = Word(1);
    for (const std::string& x : a) {
      b += Word(static_cast<uint32_t>(x.size())) + x;
      b.resize((b.size() + 3) & ~size_t{3}, '\0');
    }
    return b;
  };
  const std::string name("emp", 4), id = ResumeList({rowId(1, 9)});
  // All visible attributes: count 2, the positions 0 and 1 as one argument
  // of 8 bytes, both values.
  EXPECT_EQ(calls[0].body, args({name, id, Word(2), Word(0) + Word(1), Word(5), Word(6)}));
  EXPECT_EQ(calls[1].body, args({name, id, Word(1), Word(1), Word(6)}));
}

TEST_F(CursorScan, AReadOnlyCursorNeitherUpdatesNorDeletes) {
  Relation rel(1, 3, 10);
  FakeServer server(serving([&rel](FakeConn& c, const Frame& f) { return rel.Answer(c, f); }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ClientCursor& cc = *cursor.Cursor();
  ASSERT_EQ(cursor.declare("select v from r", false), 0);
  EXPECT_EQ(cc.remove(), clSCAN_NOT_STARTED);
  ASSERT_EQ(cc.open(false), 0);
  ASSERT_EQ(cc.fetch(), 0);
  baseAdt** tuple = nullptr;
  ASSERT_EQ(cc.getTuple(tuple), 0);
  EXPECT_EQ(cc.update(tuple, 0, nullptr), clREAD_ONLY);
  EXPECT_EQ(cc.remove(), clREAD_ONLY);
  TV_Oid id;
  EXPECT_EQ(cc.getCurrOid(id), clNOT_OID_SELECT);
  EXPECT_EQ(server.Frames(26).size(), 0u);
}

// A type other than the object id's where the base tuple's id should be
// is refused on fetch.
TEST_F(CursorScan, ABaseIdOfAnotherTypeIsRefused) {
  FakeServer server(serving([](FakeConn& c, const Frame&) {
    FakeBatch batch;
    batch.AddTuple({Word(1), Word(2)}, rowId(0, 1));
    c.SendBatch(batch, kResult, ResumeList({TV_Oid::null}),
                {{"a", 4, kInt4}, {"b", 4, kInt4}, {"oid", 20, kOid}});
    return true;
  }));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select a from r", true), 0);
  ASSERT_EQ(cursor.Cursor()->open(false), 0);
  EXPECT_EQ(cursor.Cursor()->fetch(), clTUPLE_MANAGER);
}

}  // namespace
