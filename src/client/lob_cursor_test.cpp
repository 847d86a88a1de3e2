// Large objects through the cursor against the fake server: a CLOB and a
// BLOB whose chunks are records on the server are read through the
// cursor's record access (object fetches), written through their wrappers
// (record calls), and what the server then holds is read back whole by a
// fresh value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adt_access_client.h"
#include "blob_adt.h"
#include "client_array_adts.h"
#include "clob_adt.h"
#include "fake_server.h"
#include "media_fixture.h"
#include "record_server.h"
#include "tarv_connect.h"
#include "tv_oid.h"

namespace {

constexpr int32_t kBlob = 21, kClob = 25, kOid = 27;
constexpr const char* kResult = "__QTMPF_3";
constexpr size_t kLength = 60000;  // several chunks

class LobCursor : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    status.UseAsDefault(true);
    for (size_t i = 0; i < kLength; ++i)
      bytes.push_back(static_cast<char>(i % 97 < 60 ? 'a' + i % 26 : '0' + i % 10));
  }
  // v loaded here, its chunk records moved to the server.
  // (Building the stored form may write the chunk directory.)
  std::string storedOnServer(baseAdt& v) {
    EXPECT_EQ(v.memToDb(), 0);
    for (const auto& [id, record] : access.records)
      records.Put(id, std::string(record.bytes.begin(), record.bytes.end()));
    return std::string(v.data(), v.size());
  }
  int loadBlob(BlobAdt& v) {
    put("b.bin", bytes);
    v.setAccessPtr(&access);
    if (int rc = readText(v, "\"x\", \"y\", \"z\"; " + std::to_string(kLength) + "; \"b.bin\""))
      return rc;
    return v.intAdtAsciiToMemII(stores);
  }
  // A server whose statements name one result, whose scan gets the row of
  // the two stored forms, and whose records are the store's.
  FakeServer::Script script(const std::string& clob, const std::string& blob) {
    auto standard = FakeServer::Standard({}, [](FakeConn& c, const std::string& text) {
      if (text.rfind("drop table", 0) == 0)
        c.SendSqlReply(1, 1);
      else
        c.SendSqlReply(0, 0, kResult);
      return true;
    });
    return records.Script([standard, clob, blob](FakeConn& c, const Frame& f) {
      if (f.type() != 4) return standard(c, f);
      FakeBatch batch;
      batch.AddTuple({clob, blob}, ResultRowId(0));
      c.SendBatch(batch, kResult, ResumeList({TV_Oid::null}),
                  {{"c", 0, kClob}, {"b", 0, kBlob}, {"oid", 20, kOid}});
      return true;
    });
  }

  TarvErrorStatus status{TarvErrorStatus::kExtended};
  RecordServer records;
  std::string bytes;
};

TEST_F(LobCursor, AClobAndABlobAreReadAndWrittenThroughTheCursor) {
  ClobAdt clob;
  ASSERT_EQ(loadFile(clob, "c.txt", bytes), 0);
  BlobAdt blob;
  ASSERT_EQ(loadBlob(blob), 0);
  ASSERT_GT(access.recordCount(), 2u);
  const std::string clobForm = storedOnServer(clob);
  const std::string blobForm = storedOnServer(blob);
  ASSERT_LT(clobForm.size(), 1000u);  // the data lies in the records

  FakeServer server(script(clobForm, blobForm));
  TarvConnect conn("127.0.0.1", server.Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  ASSERT_EQ(cursor.declare("select c, b from r", false), 0);
  ASSERT_EQ(cursor.open(), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  ASSERT_EQ(cursor.fetch(), 0);
  ClientBaseAdt** tuple = nullptr;
  ASSERT_EQ(cursor.getTuple(tuple), 0);
  auto* c = dynamic_cast<ClientClobAdt*>(tuple[0]);
  auto* b = dynamic_cast<ClientBlobAdt*>(tuple[1]);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->getDescVal(1), "y");

  const std::string fresh(500, 'Z');
  std::vector<std::string> forms;
  for (ClientOneDArrayAdt<char>* w :
       {static_cast<ClientOneDArrayAdt<char>*>(c), static_cast<ClientOneDArrayAdt<char>*>(b)}) {
    SCOPED_TRACE(w == c ? "CLOB" : "BLOB");
    EXPECT_EQ(w->dim(), kLength);
    const int fetchesBefore = records.Fetches();
    std::string part(3000, '\0');
    ASSERT_EQ(w->readSubArray(25000, 3000, part.data(), 1), 0) << status.GetExtendedErrorString();
    EXPECT_EQ(part, bytes.substr(25000, 3000));
    EXPECT_GT(records.Fetches(), fetchesBefore);  // from the server's records
    // A write across a chunk boundary, then every byte through the wrapper.
    ASSERT_EQ(w->writeSubArray(40000, 500, const_cast<char*>(fresh.data()), 1), 0)
        << status.GetExtendedErrorString();
    std::string whole(kLength, '\0');
    ASSERT_EQ(w->readSubArray(0, kLength, whole.data(), 1), 0);
    std::string expected = bytes;
    expected.replace(40000, 500, fresh);
    EXPECT_EQ(whole, expected);
    ASSERT_EQ(w->adtPtr()->memToDb(), 0);
    forms.emplace_back(w->adtPtr()->data(), w->adtPtr()->size());
  }
  // The written chunks went to the server as record calls.
  bool changed = false;
  for (const RecordServer::Call& call : records.Calls())
    changed |= call.funcId == 2 || call.funcId == 4;
  EXPECT_TRUE(changed);

  // A fresh value of each new stored form reads what the server holds.
  AdtAccessClient reader(*conn.Internal());
  ClobAdt clobBack;
  BlobAdt blobBack;
  for (int i = 0; i < 2; ++i) {
    baseArrayAdt& v = i == 0 ? static_cast<baseArrayAdt&>(clobBack) : blobBack;
    int len = static_cast<int>(forms[i].size());
    v.setAccessPtr(&reader);  // before the chunk manager is made
    ASSERT_EQ(v.dbToMem(forms[i].data(), len, false), 0);
    std::string whole(kLength, '\0');
    ASSERT_EQ(static_cast<OneDArrayAdt<char>&>(v).readSubArray(0, kLength, whole.data(), 1), 0)
        << status.GetExtendedErrorString();
    EXPECT_EQ(whole.substr(40000, 500), fresh);
    EXPECT_EQ(whole.substr(0, 40000), bytes.substr(0, 40000));
  }
  EXPECT_EQ(cursor.close(), 0);
}

}  // namespace
