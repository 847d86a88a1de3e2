// Tests of the turns long work gives and the stops of statements: a loop of
// checks lets a waiting thread run, a stopped transaction's work gives up
// with the reason while another transaction's goes on, and a released stop
// lets the work go on again.
#include "statement_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "error_manager.h"
#include "error_table.h"
#include "fn_bpthread.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Checks until one answers non-zero or, failing that, for limit; the
// answer of the last check.
int checkFor(std::chrono::milliseconds limit, const bool* until = nullptr) {
  const auto end = clock_type::now() + limit;
  while (clock_type::now() < end) {
    if (int rc = statement_check()) return rc;
    if (until != nullptr && *until) return 0;
  }
  return 0;
}

TEST(StatementStop, ChecksGiveTheOtherThreadsTheirTurn) {
  bool ran = false;
  fn_bpthread other(8, new BaseClientDesc(0), [&] { ran = true; });
  run_in_bpthread([&](bpthread_t&) {
    W_COERCE(other.fork());  // ready, but this thread keeps the processor
    EXPECT_EQ(checkFor(std::chrono::seconds(10), &ran), 0);
  });
  EXPECT_TRUE(ran) << "a loop of checks never let the ready thread run";
  W_COERCE(other.wait());
}

TEST(StatementStop, AStoppedTransactionGivesUpAndAnotherGoesOn) {
  const gtid_t stopped("stopped.1"), going("going.2");
  stop_statement(stopped, "its client is gone");
  stop_statement(stopped, "a second reason");  // the first one stays
  EXPECT_TRUE(statement_stopped(stopped));
  EXPECT_FALSE(statement_stopped(going));
  const struct {
    const char* what;
    gtid_t xct;
    int answer;
  } cases[] = {
      {"the stopped transaction", stopped, tarvFAILURE},
      {"another transaction", going, 0},
      {"no transaction", gtid_t(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -1;
    testing::internal::CaptureStderr();
    run_in_bpthread([&](bpthread_t& t) {
      t.cd->xct_id = c.xct;
      rc = checkFor(std::chrono::milliseconds(200));
    });
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.answer);
    // The reason is the first stop's.
    EXPECT_EQ(text.find("the statement was given up: its client is gone") != std::string::npos,
              c.answer != 0)
        << text;
  }
  release_statement(stopped);
  EXPECT_FALSE(statement_stopped(stopped));
  int rc = -1;
  run_in_bpthread([&](bpthread_t& t) {
    t.cd->xct_id = stopped;
    rc = checkFor(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(rc, 0) << "a released stop still held";
}

// A commit begun is never stopped (its branches may be prepared), and a
// stopped transaction's commit does not begin; the release lifts both.
TEST(StatementStop, ACommitBegunIsNotStoppedAndAStoppedOneDoesNotBegin) {
  const gtid_t committing("committing.3"), stopped("stopped.4");
  EXPECT_TRUE(statement_commit_begins(committing));
  EXPECT_FALSE(stop_statement(committing, "its client is gone"));
  EXPECT_FALSE(statement_stopped(committing));
  EXPECT_TRUE(stop_statement(stopped, "the server is stopping"));
  EXPECT_FALSE(stop_statement(stopped, "again")) << "a second stop is no new one";
  EXPECT_FALSE(statement_commit_begins(stopped));
  EXPECT_TRUE(statement_stopped(stopped));
  release_statement(committing);
  release_statement(stopped);
  EXPECT_TRUE(stop_statement(committing, "its client is gone")) << "the commit's mark stayed";
  EXPECT_TRUE(statement_commit_begins(stopped)) << "the stop stayed";
  release_statement(committing);
  release_statement(stopped);
}

}  // namespace
