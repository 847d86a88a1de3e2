// Object fetches (6) and large-record functions (26, ids 2 to 4) against the
// server program over loopback, and tuples deleted and updated by object id
// through the client library's cursor: what a fetch sends, the session's
// right to the record's relation checked first, a refusal from the data
// server, and the transaction a failure leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_args.h"
#include "client_adt.h"
#include "client_cursor.h"
#include "client_typed_adts.h"
#include "logged_in_server.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "server_process.h"
#include "tarv_connect.h"
#include "tv_oid.h"

namespace {

constexpr const char* kCatQuota = "60000";
constexpr int32_t kA = 1234567, kB = 7654321;

// What the session sent for one fetch: the data pieces joined, the types
// of every reply up to and including the last (8 or 7), and the error.
struct Fetched {
  std::string bytes;
  std::vector<int> types;
  int error = 0;
  std::string said;
};

Fetched fetch(TestClient& c, const TV_Oid& id) {
  Fetched f;
  auto* m = new oidMsg;
  m->set(&id);
  QV_ObjFetchData_t request(m);
  if (c.send(request) != 1) return f;
  for (;;) {
    auto r = c.receive();
    if (r == nullptr) break;
    f.types.push_back(r->GetPktType());
    if (r->GetPktType() == QV_ObjectDataReply_t::kPktType) {
      auto* piece = static_cast<QV_ObjectDataReply_t*>(r.get());
      f.bytes.append(piece->data, piece->dataLen);
      continue;
    }
    if (r->GetPktType() != QV_SuccessMsg_t::kPktType) {
      f.error = replyErrorCode(r.get());
      f.said = replyErrorText(r.get());
    }
    break;
  }
  return f;
}

// A function call's reply: the error code (0 for another reply), the
// object id of an object-id message, the texts.
struct Called {
  int type = -1;
  int error = 0;
  TV_Oid oid;
  std::string said;
};

Called call(TestClient& c, int function, const std::vector<std::string>& args) {
  Called out;
  QV_FuncCallReq_t request(function, callArgs(args));
  auto r = c.request(request);
  if (r == nullptr) return out;
  out.type = r->GetPktType();
  out.error = replyErrorCode(r.get());
  out.said = replyErrorText(r.get());
  if (out.type == QV_ObjFetchData_t::kPktType) {
    auto* reply = static_cast<QV_ObjFetchData_t*>(r.get());
    oidMsg* m = reply->GetOid();
    m->exportToBinary(&out.oid);
    QV_ObjFetchData_t::Free(m);
  }
  return out;
}

class ObjectRequests : public LoggedInServer {
 protected:
  void SetUp() override {
    // The client's values of every type, as tarvql has them.
    ClientAdtInfo::initTypes();
    startAndLogIn(s.standardArgs(true, kCatQuota));
    if (HasFatalFailure()) return;
    ASSERT_EQ(sql("create db d1"), 0);
    ASSERT_EQ(sql("open db d1"), 0);
    ASSERT_EQ(sql("create table t (a int, b int)"), 0);
    std::string said;
    const std::string insert =
        "insert into t values (" + std::to_string(kA) + ", " + std::to_string(kB) + ")";
    ASSERT_EQ(sql(insert.c_str(), &said), 0) << said;
    ASSERT_EQ(sql("create user bob identified by secret1", &said), 0) << said;
  }

  // A client library connection as user, d1 open on it.
  struct Cursor {
    Cursor(int port, const char* user, const char* password) : conn("127.0.0.1", port) {
      status.UseAsDefault(true);
      ok = conn.authenticate(user, password) == 0 && cursor.declare("open db d1", false) == 0 &&
           cursor.exec() == 0;
    }
    TarvErrorStatus status{TarvErrorStatus::kExtended};
    TarvConnect conn;
    TarvCursor cursor{conn, TarvErrorStatus::kExtended};
    bool ok = false;
  };

  // The object ids of the tuples of relation, read through a cursor
  // declared for update, in the order it fetched them.
  std::vector<TV_Oid> tupleIds(const char* relation, const char* column = "a") {
    std::vector<TV_Oid> ids;
    Cursor c(s.port(), "_SYSTEM", ServerProcess::kPassword);
    EXPECT_TRUE(c.ok);
    const std::string text = std::string("select ") + column + " from " + relation;
    EXPECT_EQ(c.cursor.declare(text.c_str(), true), 0);
    EXPECT_EQ(c.cursor.open(), 0) << c.cursor.ErrorStatus().GetExtendedErrorString()
                                  << c.cursor.ErrorStatus().GetErrorExplanationString();
    while (c.cursor.fetch() == 0) {
      TV_Oid id;
      if (c.cursor.Cursor()->getCurrOid(id) != 0) break;
      ids.push_back(id);
    }
    (void)c.cursor.close();
    return ids;
  }

  std::unique_ptr<TestClient> loggedIn(const char* user, const char* password) {
    auto c = std::make_unique<TestClient>(s.port());
    auto r = c->login(user, password);
    EXPECT_TRUE(r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType);
    auto o = c->sql("open db d1");
    EXPECT_TRUE(o != nullptr && replyErrorCode(o.get()) == 0) << replyErrorText(o.get());
    return c;
  }
};

TEST_F(ObjectRequests, AFetchSendsTheTuplesBytesThenOneSuccessAndNothingMore) {
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  const Fetched f = fetch(*client, ids[0]);
  ASSERT_GE(f.types.size(), 2u) << f.said;
  EXPECT_EQ(f.types.back(), QV_SuccessMsg_t::kPktType) << f.said;
  for (size_t i = 0; i + 1 < f.types.size(); ++i)
    EXPECT_EQ(f.types[i], QV_ObjectDataReply_t::kPktType);
  EXPECT_NE(f.bytes.find(be32Bytes(kA)), std::string::npos);
  EXPECT_NE(f.bytes.find(be32Bytes(kB)), std::string::npos);
  // Nothing more is sent for it: the next reply is the next request's, and
  // no transaction was left behind.
  QV_CommitXct_t commit;
  auto r = client->request(commit);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(replyErrorText(r.get()).find("Transaction Not Found"), std::string::npos);
}

TEST_F(ObjectRequests, BobIsRefusedAnothersRelationUntilGrantedAndEveryIdOfTheCatalogVolume) {
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  auto bob = loggedIn("bob", "secret1");
  Fetched f = fetch(*bob, ids[0]);
  EXPECT_EQ(f.error, -1070) << f.said;
  EXPECT_EQ(f.types, std::vector<int>{QV_ErrorMsg_t::kPktType}) << "no byte before the refusal";
  EXPECT_EQ(f.said.find("D1.T"), std::string::npos) << "no store name told: " << f.said;
  ASSERT_EQ(sql("grant select on t to bob"), 0);
  f = fetch(*bob, ids[0]);
  EXPECT_EQ(f.error, 0) << f.said;
  EXPECT_NE(f.bytes.find(be32Bytes(kA)), std::string::npos);

  // The catalog's rows, on whatever volume they lie: no one, the
  // administrator neither, reads them by id.
  const std::vector<TV_Oid> catalog = tupleIds("sys_relations", "relid");
  ASSERT_FALSE(catalog.empty());
  for (TestClient* c : {client.get(), bob.get()}) {
    for (const TV_Oid& id : {catalog.front(), catalog.back()}) {
      f = fetch(*c, id);
      EXPECT_EQ(f.error, -1070) << id << ": " << f.said;
      EXPECT_EQ(f.types.size(), 1u);
    }
  }
  // Nor an id of a volume, node or disk the cluster does not have.
  for (int k = 0; k < 3; ++k) {
    TV_Oid far = ids[0];
    if (k == 0) far.file.vol = static_cast<uint16_t>(far.file.vol + 40);
    if (k == 1) far.file.disk.node = 7;
    if (k == 2) far.file.disk.disk = 9;
    f = fetch(*client, far);
    EXPECT_EQ(f.error, -1070) << far << ": " << f.said;
  }
}

TEST_F(ObjectRequests, AFetchErrorInATransactionAbortsItSoTheCommitFindsNone) {
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  QV_BeginXct_t begin;
  auto r = client->request(begin);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  TV_Oid missing = ids[0];
  missing.page += 5000;
  const Fetched f = fetch(*client, missing);
  EXPECT_NE(f.error, 0);
  EXPECT_EQ(f.types.back(), QV_ErrorMsg_t::kPktType);
  QV_CommitXct_t commit;
  r = client->request(commit);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(replyErrorText(r.get()).find("Transaction Not Found"), std::string::npos)
      << replyErrorText(r.get());
  // The session goes on.
  EXPECT_EQ(fetch(*client, ids[0]).error, 0);
}

// The record functions write large values only: no tuple of a relation,
// no catalog row, whoever asks. (Their work on a large-value store:
// ObjectSession in scan_session_test.cpp.)
TEST_F(ObjectRequests, RecordFunctionsChangeNoTupleAndNoCatalogRow) {
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  const std::vector<TV_Oid> catalog = tupleIds("sys_relations", "relid");
  ASSERT_FALSE(catalog.empty());
  ASSERT_EQ(sql("grant insert, update on t to bob"), 0);
  auto bob = loggedIn("bob", "secret1");
  for (TestClient* c : {client.get(), bob.get()}) {
    for (const TV_Oid& id : {ids[0], catalog[0]}) {
      Called r = call(*c, 2, {idBytes(id.file), be32Bytes(5), "bytes"});
      EXPECT_EQ(r.error, -1070) << id << ": " << r.said;
      r = call(*c, 3, {idBytes(id), "bytes"});
      EXPECT_EQ(r.error, -1070) << id << ": " << r.said;
      r = call(*c, 4, {idBytes(id), "bytes"});
      EXPECT_EQ(r.error, -1070) << id << ": " << r.said;
    }
  }
  const Fetched f = fetch(*client, ids[0]);
  EXPECT_NE(f.bytes.find(be32Bytes(kA)), std::string::npos) << "t's tuple unchanged";
}

TEST_F(ObjectRequests, RecordArgumentsNotWhatTheFunctionTakesAreRefused) {
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = idBytes(ids[0]);
  const std::string file = idBytes(ids[0].file);
  struct Case {
    const char* what;
    int function;
    std::vector<std::string> args;
  } cases[] = {
      {"create without arguments", 2, {}},
      {"create without data", 2, {file, be32Bytes(5)}},
      {"a short file id", 2, {file.substr(0, 11), be32Bytes(5), "x"}},
      {"a full length of 2 bytes", 2, {file, std::string(2, '\0'), "x"}},
      {"a negative full length", 2, {file, be32Bytes(-1), "x"}},
      {"append without data", 3, {id}},
      {"a long object id", 3, {id + "x", "x"}},
      {"update without arguments", 4, {}},
  };
  for (const Case& c : cases) {
    const Called r = call(*client, c.function, c.args);
    EXPECT_EQ(r.error, -1045) << c.what << ": " << r.said;
  }
}

// The cursor's delete and update of its current tuple: function calls 0 and
// 1 by the tuple's object id, end to end.
TEST_F(ObjectRequests, TheCursorDeletesAndUpdatesItsCurrentTuple) {
  std::string said;
  ASSERT_EQ(sql("insert into t values (5, 6)", &said), 0) << said;
  {
    Cursor c(s.port(), "_SYSTEM", ServerProcess::kPassword);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.cursor.declare("select a, b from t", true), 0);
    ASSERT_EQ(c.cursor.open(), 0);
    int removed = 0, updated = 0;
    while (c.cursor.fetch() == 0) {
      ClientBaseAdt** values = nullptr;
      ASSERT_EQ(c.cursor.getTuple(values), 0);
      auto* a = dynamic_cast<ClientInt4Adt*>(values[0]);
      auto* b = dynamic_cast<ClientInt4Adt*>(values[1]);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      if (a->getIntVal() == 5) {
        EXPECT_EQ(c.cursor.remove(), 0) << c.status.GetExtendedErrorString();
        ++removed;
      } else {
        b->setIntVal(99);
        int positions[] = {1};
        EXPECT_EQ(c.cursor.update(values, 1, positions), 0) << c.status.GetExtendedErrorString();
        ++updated;
      }
    }
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(updated, 1);
  }
  // Left: the one tuple, its b now 99.
  const std::vector<TV_Oid> ids = tupleIds("t");
  ASSERT_EQ(ids.size(), 1u);
  const Fetched f = fetch(*client, ids[0]);
  EXPECT_NE(f.bytes.find(be32Bytes(kA)), std::string::npos);
  EXPECT_NE(f.bytes.find(be32Bytes(99)), std::string::npos);
  EXPECT_EQ(f.bytes.find(be32Bytes(kB)), std::string::npos);
  // SET of "__oid" itself stays refused.
  EXPECT_EQ(sql("update t set \"__oid\" = '0.0.2.12.7.3'", &said), -1048) << said;
}

// Two or more attributes at once: by a position list and by the whole
// tuple (no list), each changing every value it names.
TEST_F(ObjectRequests, TheCursorUpdatesSeveralAttributesOfItsCurrentTuple) {
  struct Case {
    const char* name;
    bool list;
    int32_t a, b;
  };
  for (const Case& k : {Case{"positions 0 and 1", true, 11, 22}, Case{"no list", false, 33, 44}}) {
    SCOPED_TRACE(k.name);
    {
      Cursor c(s.port(), "_SYSTEM", ServerProcess::kPassword);
      ASSERT_TRUE(c.ok);
      ASSERT_EQ(c.cursor.declare("select a, b from t", true), 0);
      ASSERT_EQ(c.cursor.open(), 0);
      ASSERT_EQ(c.cursor.fetch(), 0);
      ClientBaseAdt** values = nullptr;
      ASSERT_EQ(c.cursor.getTuple(values), 0);
      auto* a = dynamic_cast<ClientInt4Adt*>(values[0]);
      auto* b = dynamic_cast<ClientInt4Adt*>(values[1]);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      a->setIntVal(k.a);
      b->setIntVal(k.b);
      int positions[] = {0, 1};
      EXPECT_EQ(c.cursor.update(values, k.list ? 2 : 0, k.list ? positions : nullptr), 0)
          << c.status.GetExtendedErrorString();
    }
    const std::vector<TV_Oid> ids = tupleIds("t");
    ASSERT_EQ(ids.size(), 1u);
    const Fetched f = fetch(*client, ids[0]);
    EXPECT_NE(f.bytes.find(be32Bytes(k.a) + be32Bytes(k.b)), std::string::npos);
  }
}

}  // namespace
