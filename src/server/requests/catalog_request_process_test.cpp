// The database-name and metadata requests against the server program over
// loopback: what a session learns before and after it opens a database,
// the metadata of the open or of a named database, and what a failed
// request does to the client's explicit transaction.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "logged_in_server.h"
#include "server_process.h"

namespace {

constexpr const char* kCatQuota = "60000";

class CatalogRequests : public LoggedInServer {
 protected:
  void SetUp() override {
    startAndLogIn(s.standardArgs(true, kCatQuota));
  }
  int sql(const char* statement) {
    auto r = client->sql(statement);
    if (r == nullptr) return 1;
    EXPECT_EQ(replyErrorCode(r.get()), 0) << statement << ": " << replyErrorText(r.get());
    return replyErrorCode(r.get());
  }
  // The names of a names reply in list order; empty with the error code in
  // code for any other reply.
  std::vector<std::string> names(QV_Data_t& request, int& code) {
    auto r = client->request(request);
    std::vector<std::string> out;
    code = replyErrorCode(r.get());
    if (r == nullptr || r->GetPktType() != QV_DbNamesRepl_t::kPktType) return out;
    dbNameReply* list = static_cast<QV_DbNamesRepl_t*>(r.get())->GetAllDbList();
    for (dbNameElem* e = list->names; e != nullptr; e = e->next) out.push_back(e->name);
    QV_DbNamesRepl_t::Free(list);
    return out;
  }
  std::vector<std::string> dbName(int& code) {
    QV_ADbNameReq_t request;
    return names(request, code);
  }
  // relation.attribute of each entry, sorted, and the database's name.
  std::vector<std::string> metadata(QV_Data_t& request, int& code, std::string* db = nullptr) {
    auto r = client->request(request);
    std::vector<std::string> out;
    code = replyErrorCode(r.get());
    if (r == nullptr || r->GetPktType() != QV_MetaDataRepl_t::kPktType) {
      if (code == 0) code = -2;
      return out;
    }
    metaDataReply* record = static_cast<QV_MetaDataRepl_t*>(r.get())->GetMetaList();
    if (db != nullptr) *db = record->dbName != nullptr ? record->dbName : "";
    for (metaDataElem* e = record->entries; e != nullptr; e = e->next)
      out.push_back(std::string(e->relName) + "." + e->attrName);
    QV_MetaDataRepl_t::Free(record);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> javaMetadata(const char* name, int& code) {
    std::string text = name;
    QV_Java_MetaDataReq_t request(text.data(), static_cast<uint32_t>(text.size() + 1), 1);
    return metadata(request, code);
  }

};

TEST_F(CatalogRequests, TheNameOfTheOpenDatabaseAndNoneBeforeAnOpen) {
  int code = 0;
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013) << "no database is open yet";
  ASSERT_EQ(sql("create db d1"), 0);
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013) << "made, not opened";
  ASSERT_EQ(sql("open db d1"), 0);
  EXPECT_EQ(dbName(code), std::vector<std::string>{"D1"});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(sql("close db d1"), 0);
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013) << "closed again";
  // The server went on through the refusals and serves the session still.
  EXPECT_EQ(sql("open db d1"), 0);
}

TEST_F(CatalogRequests, AllNamesWithOrWithoutAnOpenDatabaseLeaveTheSessionAsItWas) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("create db d2"), 0);
  int code = 0;
  QV_AllDbNamesReq_t all;
  std::vector<std::string> found = names(all, code);
  ASSERT_EQ(code, 0);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"D1", "D2", "GLOBAL"}));
  // The request's own catalog is gone: still no database open.
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013);
  ASSERT_EQ(sql("open db d2"), 0);
  found = names(all, code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(dbName(code), std::vector<std::string>{"D2"}) << "d2 stays open";
  ASSERT_EQ(sql("create table t (a int)"), 0) << "and usable";
}

TEST_F(CatalogRequests, MetadataListsEveryAttributeOfEveryRelationOfTheOpenDatabase) {
  QV_MetaDataReq_t request;
  int code = 0;
  EXPECT_TRUE(metadata(request, code).empty());
  EXPECT_EQ(code, -1013);
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  std::string db;
  EXPECT_TRUE(metadata(request, code, &db).empty());
  EXPECT_EQ(code, 0) << "a database without relations";
  EXPECT_EQ(db, "D1");
  ASSERT_EQ(sql("create table t (a int, b int)"), 0);
  ASSERT_EQ(sql("create table u (c int)"), 0);
  EXPECT_EQ(metadata(request, code, &db), (std::vector<std::string>{"T.A", "T.B", "U.C"}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dbName(code), std::vector<std::string>{"D1"}) << "the database stays open";
}

TEST_F(CatalogRequests, TheNamedDatabasesMetadataLeavesNoDatabaseOpen) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int, b int)"), 0);
  ASSERT_EQ(sql("close db d1"), 0);
  ASSERT_EQ(sql("create db d2"), 0);
  int code = 0;
  EXPECT_EQ(javaMetadata("d1", code), (std::vector<std::string>{"T.A", "T.B"}));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013) << "d1 is closed after the request";
  EXPECT_EQ(s.out().find("Database is : "), std::string::npos) << "the server runs quiet";
  // Another database open before, or the same: closed as well.
  ASSERT_EQ(sql("open db d2"), 0);
  EXPECT_EQ(javaMetadata("d1", code).size(), 2u);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013);
  ASSERT_EQ(sql("open db d1"), 0);
  EXPECT_EQ(javaMetadata("d1", code).size(), 2u);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dbName(code).empty());
  EXPECT_EQ(code, -1013);
}

TEST_F(CatalogRequests, ANamedDatabaseThatCannotBeOpenedOrIsNoPlainNameIsRefused) {
  ASSERT_EQ(sql("create db d1"), 0);
  int code = 0;
  EXPECT_TRUE(javaMetadata("nosuch", code).empty());
  EXPECT_EQ(code, -1013) << "the open fails, the metadata finds no database";
  ASSERT_EQ(sql("open db d1"), 0);
  // Names that would be more than one word of a statement: nothing runs,
  // so d1 stays open (an open of another name would have closed it).
  for (const char* bad : {"d1 x", "d1;", "", "d1\tx", "1d", "_d1", "\"d1\""}) {
    EXPECT_TRUE(javaMetadata(bad, code).empty()) << bad;
    EXPECT_EQ(code, -1007) << bad;
    EXPECT_EQ(dbName(code), std::vector<std::string>{"D1"}) << bad;
  }
  const std::string longest(79, 'a'), tooLong(80, 'a');
  EXPECT_TRUE(javaMetadata(tooLong.c_str(), code).empty());
  EXPECT_EQ(code, -1007);
  EXPECT_TRUE(javaMetadata(longest.c_str(), code).empty());
  EXPECT_EQ(code, -1013) << "a name of 79 characters is tried";
}

TEST_F(CatalogRequests, AFailedNameRequestAbortsTheClientsTransaction) {
  QV_BeginXct_t begin;
  auto r = client->request(begin);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  int code = 0;
  dbName(code);
  EXPECT_EQ(code, -1013);
  QV_CommitXct_t commit;
  r = client->request(commit);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(replyErrorText(r.get()).find("Transaction Not Found"), std::string::npos);
  // A successful one inside a transaction leaves it open.
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  r = client->request(begin);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  EXPECT_EQ(dbName(code), std::vector<std::string>{"D1"});
  r = client->request(commit);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
}

}  // namespace
