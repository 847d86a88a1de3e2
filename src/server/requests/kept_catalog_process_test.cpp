// A session's catalog rows kept across its transactions against the server
// program over loopback: after one session has read a relation in several
// statements, another session's drop, re-creation, index and aborted drop
// of it are what the first session's next statements see, never the rows
// it read before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_adt.h"
#include "client_session.h"
#include "logged_in_server.h"
#include "server_process.h"

namespace {
namespace kept_catalog_tests {

using Session = ClientSession;

using KeptCatalog = SessionsServer;

// What the reader's statement gives after the other session's change: the
// rows, or a failure naming what is missing.
struct Change {
  const char* what;
  std::vector<const char*> statements;  // the other session's
  const char* query;                    // the reader's, after them
  std::vector<std::string> rows;        // empty: the query fails
  const char* failure;                  // a piece of its error text
  const char* write = nullptr;          // the reader's, before its query
  const char* count = nullptr;          // t's stored NUMTUPLES then, if set
};

TEST_F(KeptCatalog, AnotherSessionsChangesReachTheNextStatementsOfAReader) {
  const std::vector<Change> cases = {
      {"dropped", {"drop table t"}, "select a, b from t where a = 2", {}, "T"},
      {"made again with other attributes",
       {"drop table t", "create table t (a int, c string)", "insert into t values (2, 'two')"},
       "select a, c from t where a = 2",
       {"2|two"},
       nullptr},
      {"an attribute the reader read is gone",
       {"drop table t", "create table t (a int, c string)"},
       "select b from t",
       {},
       "B"},
      {"an index made on it, then a row added",
       {"create index ta on t (a)", "insert into t values (3, 30)"},
       "select a, b from t where a = 3",
       {"3|30"},
       nullptr},
      {"an aborted drop",
       {"BEGIN", "drop table t", "ABORT"},
       "select a, b from t where a = 1",
       {"1|10"},
       nullptr},
      {"made again with its attributes turned, then the reader inserts",
       {"drop table t", "create table t (c string, a int)"},
       "select c, a from t",
       {"x|5"},
       nullptr,
       "insert into t values ('x', 5)",
       "1"},
  };
  // The reader's statements before the change: reads, or inserts, each of
  // which also rewrites t's counts in the catalog.
  for (const char* before : {"select a, b from t where a = 2", "insert into t values (7, 70)"}) {
    for (const Change& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " after " + before);
      makeTable();
      if (HasFatalFailure()) return;
      Session reader(s.port());
      ASSERT_TRUE(reader.ok) << reader.said;
      // Several statements, each its own transaction, read t's rows.
      std::vector<std::string> got;
      const bool reads = std::string(before).rfind("select", 0) == 0;
      for (int i = 0; i < 3; ++i) {
        if (!reads) {
          ASSERT_TRUE(reader.run(before)) << reader.said;
          continue;
        }
        ASSERT_TRUE(reader.rows(before, got)) << reader.said;
        EXPECT_EQ(got, std::vector<std::string>{"2|20"});
      }
      {
        Session other(s.port());
        ASSERT_TRUE(other.ok) << other.said;
        for (const char* statement : c.statements) ASSERT_TRUE(other.run(statement)) << other.said;
      }
      if (c.write != nullptr) {
        ASSERT_TRUE(reader.run(c.write)) << reader.said;
      }
      const bool answered = reader.rows(c.query, got);
      if (c.failure == nullptr) {
        EXPECT_TRUE(answered) << reader.said;
        EXPECT_EQ(got, c.rows);
      } else {
        EXPECT_FALSE(answered) << "rows: " << got.size();
        EXPECT_NE(reader.said.find(c.failure), std::string::npos) << reader.said;
      }
      if (c.count != nullptr) {
        ASSERT_TRUE(reader.rows("select numtuples from sys_relations where name = 'T'", got))
            << reader.said;
        EXPECT_EQ(got, std::vector<std::string>{c.count});
      }
    }
  }
}

// Each INSERT adds its row to the relation's stored count, whichever session
// made it and however the sessions take turns; an aborted one adds nothing,
// neither to the stored row nor to what its session reads next.
TEST_F(KeptCatalog, InsertsOfTwoSessionsAllReachTheStoredCount) {
  Session one(s.port()), two(s.port());
  ASSERT_TRUE(one.ok) << one.said;
  ASSERT_TRUE(two.ok) << two.said;
  struct Step {
    Session* by;
    const char* statement;
  };
  const std::vector<Step> steps = {
      {&one, "insert into t values (3, 30)"}, {&one, "insert into t values (4, 40)"},
      {&two, "insert into t values (5, 50)"}, {&one, "insert into t values (6, 60)"},
      {&one, "BEGIN"},                        {&one, "insert into t values (7, 70)"},
      {&one, "insert into t values (8, 80)"}, {&one, "ABORT"},
      {&one, "insert into t values (9, 90)"}, {&two, "insert into t values (10, 100)"},
      {&two, "insert into t values (11, 110)"}, {&one, "insert into t values (12, 120)"},
      {&one, "BEGIN"},                        {&one, "insert into t values (13, 130)"},
      {&one, "insert into t values (14, 140)"}, {&one, "COMMIT"},
      {&two, "insert into t values (15, 150)"},
  };
  for (const Step& k : steps) ASSERT_TRUE(k.by->run(k.statement)) << k.by->said;
  // Two rows from the set-up and eleven inserted; two taken back.
  const std::vector<std::string> want = {"13"};
  std::vector<std::string> got;
  for (Session* reader : {&one, &two}) {
    ASSERT_TRUE(reader->rows("select count(*) from t", got)) << reader->said;
    EXPECT_EQ(got, want);
    ASSERT_TRUE(reader->rows("select numtuples from sys_relations where name = 'T'", got))
        << reader->said;
    EXPECT_EQ(got, want);
  }
}

// The session's own change between its statements: what it reads next is
// the changed relation.
TEST_F(KeptCatalog, ASessionsOwnChangesReachItsNextStatements) {
  Session one(s.port());
  ASSERT_TRUE(one.ok) << one.said;
  std::vector<std::string> got;
  ASSERT_TRUE(one.rows("select a, b from t where a = 1", got)) << one.said;
  ASSERT_TRUE(one.rows("select a, b from t where a = 1", got)) << one.said;
  ASSERT_TRUE(one.run("drop table t")) << one.said;
  ASSERT_TRUE(one.run("create table t (b string, a int)")) << one.said;
  ASSERT_TRUE(one.run("insert into t values ('one', 1)")) << one.said;
  ASSERT_TRUE(one.rows("select b, a from t where a = 1", got)) << one.said;
  EXPECT_EQ(got, std::vector<std::string>{"one|1"});
}

}  // namespace kept_catalog_tests
}  // namespace
