// A reader's statement against the server program never sees another
// session's uncommitted change: whatever way its plan reads the relation
// (a scan, the storage manager's sort of a NOT NULL key, the multi-key
// sort, an aggregate), it waits for the writer and then gives the rows as
// the writer's commit or rollback left them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_adt.h"
#include "client_session.h"
#include "logged_in_server.h"
#include "server_process.h"

namespace {
namespace isolation_tests {

using Isolation = SessionsServer;

TEST_F(Isolation, AReaderWaitsForAnotherSessionsUncommittedUpdate) {
  struct Read {
    const char* query;
    std::vector<std::string> rolledBack, committed;
  };
  const std::vector<Read> reads = {
      {"select a, b from t", {"1|10", "2|20"}, {"1|10", "2|999"}},
      {"select a, b from t order by a", {"1|10", "2|20"}, {"1|10", "2|999"}},
      {"select * from t order by a", {"1|10", "2|20"}, {"1|10", "2|999"}},
      {"select a, b from t order by b", {"1|10", "2|20"}, {"1|10", "2|999"}},
      {"select count(*) from t where b = 999", {"0"}, {"1"}},
      {"select sum(b) from t", {"30"}, {"1009"}},
  };
  std::string said;
  ASSERT_EQ(sql("create index ta on t (a)", &said), 0) << said;
  for (const bool commit : {false, true}) {
    for (const Read& r : reads) {
      SCOPED_TRACE(std::string(r.query) + (commit ? ", the writer commits" : ", the writer rolls back"));
      ClientSession writer(s.port()), reader(s.port());
      ASSERT_TRUE(writer.ok) << writer.said;
      ASSERT_TRUE(reader.ok) << reader.said;
      ASSERT_TRUE(writer.run("update t set b = 20 where a = 2")) << writer.said;
      ASSERT_TRUE(writer.run("BEGIN")) << writer.said;
      ASSERT_TRUE(writer.run("update t set b = 999 where a = 2")) << writer.said;
      std::atomic<bool> ended{false}, answeredBeforeTheEnd{false};
      std::vector<std::string> got;
      bool answered = false;
      std::thread reading([&] {
        answered = reader.rows(r.query, got);
        answeredBeforeTheEnd = !ended;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ended = true;
      ASSERT_TRUE(writer.run(commit ? "COMMIT" : "ABORT")) << writer.said;
      reading.join();
      ASSERT_TRUE(answered) << reader.said;
      EXPECT_FALSE(answeredBeforeTheEnd);
      EXPECT_EQ(got, commit ? r.committed : r.rolledBack);
    }
  }
}

}  // namespace isolation_tests
}  // namespace
