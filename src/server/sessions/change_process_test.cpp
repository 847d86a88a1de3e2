// INSERT, UPDATE, DELETE, CREATE TABLE ... AS and LOAD TABLE sent by the
// client library to the server program, their rows read back by tarvql:
// the checks' refusals, values converted into their columns' types, the
// affected-row counts, a failed CREATE TABLE ... AS leaving no table, load
// names that would leave the data root, a data server's failure told to the
// client with its reason, ".gz" loads and their limit, and
// "tarvftp:" loads from a helper at the port the session reported, a
// load that a stop gives up, and eight sessions updating and deleting one
// row at once without deadlocking.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "error_manager.h"
#include "fake_ftp_helper.h"
#include "logged_in_server.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "row_form.h"
#include "tarvql_script.h"

namespace {

// Room on the catalog device for the databases the tests make.
constexpr const char* kCatQuota = "60000";

using Cells = std::vector<std::vector<std::optional<std::string>>>;

// n rows of (x INT, y STRING) in the load-file layout.
std::string loadRows(int n) {
  std::string rows;
  for (int i = 1; i <= n; ++i) rows += std::to_string(i) + "\n\"r" + std::to_string(i) + "\"\n\n";
  return rows;
}

void writeGzip(const std::string& path, const std::string& bytes) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

// The process whose command line names dir: the server of a test (its
// data directory is a fresh temporary one); -1 when none does.
int processNaming(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < args.size();) {
      const size_t end = std::min(args.find('\0', at), args.size());
      if (args.compare(at, end - at, dir) == 0 && std::stoi(name) != getpid())
        return std::stoi(name);
      at = end + 1;
    }
  }
  return -1;
}

// The files a process holds open beneath dir, removed ones included
// (their links end in " (deleted)").
std::vector<std::string> openFilesBeneath(int pid, const std::string& dir) {
  std::vector<std::string> open;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.rfind(dir + "/", 0) == 0) open.push_back(target);
  }
  return open;
}

class ChangeThroughSql : public LoggedInServer {
 protected:
  void SetUp() override { start({}); }
  void start(const std::vector<std::string>& extra) {
    std::vector<std::string> args = s.standardArgs(true, kCatQuota);
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(args));
    ASSERT_EQ(sql("create db d"), 0);
    ASSERT_EQ(sql("open db d"), 0);
  }
  // The statement's affected-row count; -1 when it failed or did not
  // answer with a statement reply.
  long count(const char* statement, std::string* text = nullptr) {
    auto r = client->sql(statement);
    if (r == nullptr) return -1;
    if (text != nullptr) *text = replyErrorText(r.get());
    if (r->GetPktType() != QV_SqlReply_t::kPktType) return -1;
    return static_cast<long>(static_cast<QV_SqlReply_t*>(r.get())->ResultCnt());
  }
  // The rows of one query, run by tarvql in a session of its own.
  Cells rows(const std::string& query) {
    const ProgramRun r = RunTarvqlScript(s, "open db d;\n" + query + ";\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    std::vector<RowFormResult> blocks;
    std::string error;
    EXPECT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
    return blocks.empty() ? Cells{} : blocks.back().rows;
  }
  std::string countOf(const char* table) {
    const Cells c = rows(std::string("select count(*) from ") + table);
    return c.size() == 1 && c[0].size() == 1 && c[0][0] ? *c[0][0] : "?";
  }
  // Where the rows that `delete from t where k < 30` removes lie: thirty
  // of every hundred ids (k = id % 100), or the first 30 % of the ids (k
  // grows with id), their entries emptying leaf after leaf of both
  // indexes.
  enum class Layout { kSpread, kFirstIds };
  void deleteKilledPartWay(int rowCount, std::initializer_list<int> kills, bool checkpointed,
                           bool fitsInLog = true, Layout layout = Layout::kSpread);
};

TEST_F(ChangeThroughSql, ChecksRefuseWhatTheyCannotRunAndChangeNothing) {
  ASSERT_EQ(sql("create table t (a int, b real, d date)"), 0);
  ASSERT_EQ(sql("insert into t values (1, 1.5, '2024-01-31')"), 0);
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"insert into t values (1, 2.5)", "not enough values in value list"},
      {"insert into t values (1, 2.5, '2024-01-31', 4)", "too many values in value list"},
      {"insert into t select * from t", "'T' appears in source as well as destination"},
      // A text that reads as no date fails its conversion at check time.
      {"insert into t values (1, 2.5, 'no date')", "Execution of arithmetic operation failed"},
      {"update t set nosuch = 1", "NOSUCH"},
      {"create table n (x) as select a, b from t", "Too few columns in column list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string text;
    EXPECT_NE(sql(c.sql, &text), 0);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  EXPECT_EQ(countOf("t"), "1");
}

// Queries and the drops of their results commit without forcing the log:
// killed after them, the server starts again with every change it
// acknowledged (the rows, and the tuple count each INSERT wrote into the
// table's catalog row), a query's result it had kept is gone with the
// session, and queries and drops run as before.
TEST_F(ChangeThroughSql, AcknowledgedChangesSurviveAKillAfterQueriesThatCommittedUnforced) {
  ASSERT_EQ(sql("create table t (a int not null, b int)"), 0);
  ASSERT_EQ(sql("create index ti on t (a)"), 0);
  int rows_in = 0;
  for (int i = 1; i <= 4; ++i) {
    const std::string insert =
        "insert into t values (" + std::to_string(i) + ", " + std::to_string(10 * i) + ")";
    ASSERT_EQ(sql(insert.c_str()), 0);
    ++rows_in;
    // Read (and dropped) by tarvql, and one result kept by this session.
    EXPECT_EQ(countOf("t"), std::to_string(rows_in));
    EXPECT_EQ(rows("select b from t where a = " + std::to_string(i)),
              (Cells{{std::to_string(10 * i)}}));
  }
  auto kept = client->sql("select b from t where a = 2");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(kept.get());
  const std::string result = static_cast<QV_SqlReply_t*>(kept.get())->GetResExtentName();
  ASSERT_FALSE(result.empty());

  s.signal(SIGKILL);
  EXPECT_EQ(s.wait(), 128 + SIGKILL);
  client.reset();
  ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(false, kCatQuota)));
  ASSERT_EQ(sql("open db d"), 0);
  EXPECT_EQ(countOf("t"), std::to_string(rows_in));
  EXPECT_EQ(rows("select a, b from t where a = 3"), (Cells{{"3", "30"}}));
  const std::string stored = "select numtuples from sys_relations where name = 'T'";
  EXPECT_EQ(rows(stored), (Cells{{std::to_string(rows_in)}}));
  std::string text;
  EXPECT_NE(sql(("select * from \"" + result + "\"").c_str(), &text), 0) << text;
  EXPECT_EQ(count("insert into t values (5, 50)"), 1);
  EXPECT_EQ(countOf("t"), std::to_string(rows_in + 1));
  EXPECT_EQ(rows(stored), (Cells{{std::to_string(rows_in + 1)}}));
}

// A DELETE of the rows with k < 30 out of t(id, k), rows rows with indexes
// on both columns, cut off part-way at each of the kills (the fail-point
// server kills itself at the n-th logged change after its start: among the
// index entries' removals, or among the records'), leaves nothing of itself
// after a restart: every row is there, each found through both indexes,
// and the DELETE then runs whole, its rows gone from the table and from
// both indexes; one that does not fit the log is refused first, rolled
// back by the server, which goes on, and leaves the table whole. With
// checkpointed, a checkpoint completes during a cut DELETE: the master
// marker in the log directory changes before one of the kills (the
// checkpoint thread's timing decides which).
void ChangeThroughSql::deleteKilledPartWay(int rowCount, std::initializer_list<int> kills,
                                           bool checkpointed, bool fitsInLog, Layout layout) {
  ASSERT_EQ(rowCount % 100, 0);
  const int goneRows = rowCount / 100 * 30;
  const auto kOf = [&](int id) {
    return layout == Layout::kSpread ? id % 100 : (id - 1) / (rowCount / 100);
  };
  ASSERT_EQ(sql("create table t (id int not null, k int not null)"), 0);
  std::string text;
  for (int i = 1; i <= rowCount; ++i)
    text += std::to_string(i) + "\n" + std::to_string(kOf(i)) + "\n\n";
  std::ofstream(s.file("files/t.load")) << text;
  ASSERT_EQ(count("load table t from 't.load'"), rowCount);
  ASSERT_EQ(sql("create index t_id on t (id)"), 0);
  ASSERT_EQ(sql("create index t_k on t (k)"), 0);
  // Three changes logged for each row that goes.
  const auto lookups = [&](bool deleted) {
    for (const int id :
         {1, 29, 30, 99, 100, goneRows, goneRows + 1, rowCount / 2 + 30, rowCount - 1, rowCount}) {
      SCOPED_TRACE(id);
      const bool goes = kOf(id) < 30;
      const Cells want = deleted && goes ? Cells{} : Cells{{std::to_string(kOf(id))}};
      EXPECT_EQ(rows("select k from t where id = " + std::to_string(id)), want);
    }
    EXPECT_EQ(rows("select count(*) from t where k < 30"),
              (Cells{{deleted ? "0" : std::to_string(goneRows)}}));
    EXPECT_EQ(rows("select count(*) from t where k = 30"),
              (Cells{{std::to_string(rowCount / 100)}}));
    EXPECT_EQ(countOf("t"), std::to_string(deleted ? rowCount - goneRows : rowCount));
  };
  // The names of the master checkpoint's markers in the log directory.
  const auto markers = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(s.file("log")))
      if (e.path().filename().string().rfind("chk.", 0) == 0)
        names.insert(e.path().filename().string());
    return names;
  };
  if (!fitsInLog) {
    // Whole, its records and the room kept for their rollback would exceed
    // the log: refused part-way, it is rolled back within that room, and
    // the server goes on (a session of its own reads the rows).
    std::string refusal;
    EXPECT_EQ(count("delete from t where k < 30", &refusal), -1);
    EXPECT_NE(refusal, "");
    lookups(false);
  }
  bool checkpointedDuringOne = false;
  for (const int n : kills) {
    SCOPED_TRACE(n);
    client.reset();
    s.signal(SIGTERM);
    ASSERT_EQ(s.wait(), 0) << s.err();
    s.useProgram(FAIL_POINT_SERVER_PATH, {"TARV_FAIL_POINT=change_logged:" + std::to_string(n)});
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(false, kCatQuota)));
    ASSERT_EQ(sql("open db d"), 0);
    const std::set<std::string> before = markers();
    EXPECT_NE(sql("delete from t where k < 30"), 0);
    EXPECT_EQ(s.wait(), 128 + SIGKILL) << "the DELETE was not cut off";
    if (markers() != before) checkpointedDuringOne = true;
    s.useProgram("");
    client.reset();
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(false, kCatQuota)));
    ASSERT_EQ(sql("open db d"), 0);
    lookups(false);
  }
  if (checkpointed) {
    EXPECT_TRUE(checkpointedDuringOne) << "no checkpoint during a cut DELETE";
  }
  if (!fitsInLog) return;
  EXPECT_EQ(count("delete from t where k < 30"), goneRows);
  lookups(true);
}

// Of the changes logged, about the first 900 remove t_id's entries, the
// next 900 t_k's (each index held EX by the DELETE from its first removal
// on, so that no key is locked on its own) and the last 900 destroy the
// records.
TEST_F(ChangeThroughSql, ADeleteKilledPartWayLeavesTheTableAndBothIndexesWhole) {
  deleteKilledPartWay(3000, {400, 1300, 2300}, false);
}

// Checkpoints taken while the DELETE runs sync the volume and write the
// master's marker beside its changes; a kill after them still leaves the
// table and both indexes whole.
TEST_F(ChangeThroughSql, ADeleteKilledAfterCheckpointsTakenDuringItLeavesTheTableWhole) {
  deleteKilledPartWay(20000, {9000, 17000}, true);
}

// A DELETE of 12 000 rows (36 000 logged changes) cut off twice, the second
// time with about half the log's room gone to it: each restart rolls it
// back within the room the log kept for that (a rollback meeting the index
// leaves' stale delete marks logs nothing for them), and the table is
// whole. Whole, the DELETE does not fit the test server's 10 MB log.
TEST_F(ChangeThroughSql, ALongDeleteKilledTwiceLeavesARestartThatCompletes) {
  deleteKilledPartWay(40000, {16000, 33000}, false, false);
}

// A DELETE of the first 18 000 of 60 000 rows empties leaf after leaf of
// both indexes, and each emptied leaf is unlinked; putting the entries
// back, the rollback splits the leaves beside the gap about twice for
// every leaf unlinked, records and new pages that the entries' own records
// never counted. Run whole, the DELETE is refused part-way and rolled back
// by the server, which goes on; then the first kill comes in the rollback
// of the refused DELETE, the second with the log nearly full of it, and
// each restart finishes the rollback within the room kept for it.
TEST_F(ChangeThroughSql, ADeleteEmptyingLeavesOfBothIndexesIsRolledBackWithinTheLog) {
  deleteKilledPartWay(60000, {37000, 21000}, false, false, Layout::kFirstIds);
}

TEST_F(ChangeThroughSql, InsertedValuesAreConvertedIntoTheirColumnsTypes) {
  ASSERT_EQ(sql("create table t (a int, b real, d date)"), 0);
  // An INT into the REAL, a string into the DATE, NULL into the INT.
  EXPECT_EQ(count("insert into t values (7, 2, '2024-01-31')"), 1);
  EXPECT_EQ(count("insert into t values (null, 3, '1999-12-01')"), 1);
  EXPECT_EQ(rows("select a, b, d from t where b > 2.5"),
            (Cells{{std::nullopt, "3.000000", "1999-12-1"}}));
  EXPECT_EQ(rows("select a, d from t where b = 2.0"), (Cells{{"7", "2024-1-31"}}));
}

TEST_F(ChangeThroughSql, UpdatesAndDeletesCountTheirRows) {
  ASSERT_EQ(sql("create table t (a int, b int)"), 0);
  for (int i = 1; i <= 5; ++i) {
    const std::string insert = "insert into t values (" + std::to_string(i) + ", 0)";
    ASSERT_EQ(count(insert.c_str()), 1);
  }
  EXPECT_EQ(count("update t set b = 10 where a > 2"), 3);
  EXPECT_EQ(count("update t set b = 1 where a > 100"), 0);
  EXPECT_EQ(count("update t set b = null where a = 1"), 1);
  EXPECT_EQ(rows("select a, b from t where a < 4 order by a"),
            (Cells{{"1", std::nullopt}, {"2", "0"}, {"3", "10"}}));
  EXPECT_EQ(count("delete from t where b = 10"), 3);
  EXPECT_EQ(count("delete from t where a = 42"), 0);
  EXPECT_EQ(count("delete from t"), 2);
  EXPECT_EQ(countOf("t"), "0");
}

TEST_F(ChangeThroughSql, ACreateTableAsWhoseQueryFailsLeavesNoTable) {
  ASSERT_EQ(sql("create table t (a int)"), 0);
  ASSERT_EQ(sql("insert into t values (4)"), 0);
  // Checked and planned, the query fails while it runs.
  std::string text;
  EXPECT_NE(sql("create table n (x) as select a / 0 from t", &text), 0);
  EXPECT_NE(s.err().find("Division by zero"), std::string::npos) << text << s.err();
  EXPECT_NE(sql("select * from n", &text), 0);
  EXPECT_NE(text.find("non existent relation 'N'"), std::string::npos) << text;
  // The name is free again, and a query that runs fills its table.
  EXPECT_EQ(count("create table n (x) as select a + 1 from t"), 1);
  EXPECT_EQ(rows("select x from n"), (Cells{{"5"}}));
}

TEST_F(ChangeThroughSql, LoadNamesOutOfTheDataRootAreRefused) {
  ASSERT_EQ(sql("create table t (x int, y string)"), 0);
  // A file beside the data root, and a link inside it that points there.
  const std::string outside = s.file("outside.load");
  std::ofstream(outside) << loadRows(3);
  std::filesystem::create_symlink(outside, s.file("files/link.load"));
  std::filesystem::create_directory(s.file("files/sub"));
  std::filesystem::create_symlink("../../outside.load", s.file("files/sub/rel.load"));
  const std::string absolute = "load table t from '" + outside + "'";
  for (const std::string& load : {absolute, std::string("load table t from '../outside.load'"),
                                  std::string("load table t from 'link.load'"),
                                  std::string("load table t from 'sub/rel.load'"),
                                  std::string("load table t from 'sub/../../outside.load'")}) {
    SCOPED_TRACE(load);
    std::string text;
    EXPECT_NE(sql(load.c_str(), &text), 0);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(countOf("t"), "0");
  // The same rows from inside the data root load.
  std::ofstream(s.file("files/sub/in.load")) << loadRows(3);
  EXPECT_EQ(count("load table t from 'sub/in.load'"), 3);
  EXPECT_EQ(countOf("t"), "3");
}

// A relation with a clustered index is sorted in place on its attribute
// after the load and its index built; a second load builds it again over
// the rows of both.
// A data server's failure reaches the logged-in client with its reason: the
// reply's internal text names the node and disk and holds the data server's
// own error. A refused login's reply tells nothing of its reasons.
TEST_F(ChangeThroughSql, ADataServersFailureReachesTheClientWithItsReason) {
  ASSERT_EQ(sql("create table t (x int, y string)"), 0);
  auto r = client->sql("load table t from 'nosuch.load'");
  ASSERT_NE(r, nullptr);
  ClientErrorManager em;
  em.SetServerResponse(r.get());
  EXPECT_EQ(em.GetServerErrorCode(), -1057);
  const std::string internal = em.GetInternalErrorString();
  for (const char* part : {"There are errs from local servers.", "The following occurred on node 0",
                           "Error opening data file", "nosuch.load"})
    EXPECT_NE(internal.find(part), std::string::npos) << part << " in " << internal;
  TestClient other(s.port());
  ASSERT_TRUE(other.connected());
  auto refused = other.login("_SYSTEM", "not the password");
  ASSERT_NE(refused, nullptr);
  ClientErrorManager login;
  login.SetServerResponse(refused.get());
  EXPECT_NE(login.GetServerErrorCode(), 0);
  EXPECT_STREQ(login.GetInternalErrorString(), "");
}

TEST_F(ChangeThroughSql, ALoadIntoAClusteredRelationSortsItAndBuildsItsIndex) {
  ASSERT_EQ(sql("create table c (x int not null, y string)"), 0);
  ASSERT_EQ(sql("create clustered index cx on c (x)"), 0);
  std::string text;
  for (int i = 6; i >= 1; --i)
    text += std::to_string(i * 7 % 11) + "\n\"r" + std::to_string(i) + "\"\n\n";
  std::ofstream(s.file("files/c.load")) << text;
  EXPECT_EQ(count("load table c from 'c.load'"), 6);
  // No ORDER BY: the rows come in the order they are stored.
  EXPECT_EQ(rows("select x from c"), (Cells{{"2"}, {"3"}, {"6"}, {"7"}, {"9"}, {"10"}}));
  EXPECT_EQ(count("load table c from 'c.load'"), 6);
  EXPECT_EQ(rows("select y from c where x = 9 order by y"), (Cells{{"r6"}, {"r6"}}));
  EXPECT_EQ(countOf("c"), "12");
}

// The private copy a ".gz" source expands into has no name; that it is
// gone shows as no descriptor of the server beneath its data root.
class GzipThroughSql : public ChangeThroughSql {
 protected:
  void SetUp() override { start({"-gz_limit", "4000"}); }
};

TEST_F(GzipThroughSql, ALoadReadsItsRowsAndOnePastTheLimitIsRefusedWithItsCopyGone) {
  ASSERT_EQ(sql("create table t (x int, y string)"), 0);
  const std::string small = loadRows(200), large = loadRows(400);
  ASSERT_LT(small.size(), 4000u);
  ASSERT_GT(large.size(), 4000u);
  ASSERT_NO_FATAL_FAILURE(writeGzip(s.file("files/small.load.gz"), small));
  ASSERT_NO_FATAL_FAILURE(writeGzip(s.file("files/large.load.gz"), large));
  EXPECT_EQ(count("load table t from 'small.load.gz'"), 200);
  EXPECT_EQ(rows("select x, y from t where x > 198 order by x"),
            (Cells{{"199", "r199"}, {"200", "r200"}}));

  // The client hears that a data server failed; the data server's console
  // says why.
  EXPECT_NE(sql("load table t from 'large.load.gz'"), 0);
  EXPECT_NE(s.err().find("uncompress failed for file"), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("it expands past the server's limit of 4000 bytes"), std::string::npos)
      << s.err();
  EXPECT_EQ(countOf("t"), "200");
  const int pid = processNaming(s.dir());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(openFilesBeneath(pid, s.file("files")), std::vector<std::string>{});
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.file("files")))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"small.load.gz", "large.load.gz"}));
}

// The server reaches the helper at the peer address of the session's own
// connection and the port the session reported, whatever address the
// report names; a session that reported none is refused.
TEST_F(ChangeThroughSql, AHelperLoadComesFromTheReportedPortOfTheSessionsOwnPeer) {
  ASSERT_EQ(sql("create table t (x int, y string)"), 0);
  const std::string file = loadRows(50);
  {
    FakeFtpHelper helper(FakeFtpHelper::size(static_cast<int>(file.size())) + file);
    EXPECT_NE(sql("load table t from 'tarvftp:rows.load'"), 0);
    EXPECT_NE(s.err().find("could not connect to tarvFtp server"), std::string::npos) << s.err();
    EXPECT_FALSE(helper.connected());
  }
  // The load opens its file twice: to see that it holds rows, then to read
  // them.
  FakeFtpHelper helper(FakeFtpHelper::size(static_cast<int>(file.size())) + file, false, 2);
  ASSERT_GT(helper.port(), 0);
  // An address other than the connection's own (127.0.0.1), where nothing
  // listens.
  QV_PortData_t port(ntohl(inet_addr("127.0.0.2")), helper.port());
  ASSERT_EQ(client->send(port), 1);
  EXPECT_EQ(count("load table t from 'tarvftp:rows.load'"), 50);
  EXPECT_NE(helper.request().find("rows.load"), std::string::npos);
  EXPECT_EQ(rows("select y from t where x = 50"), (Cells{{"r50"}}));
}

}  // namespace

namespace {

// A server whose log holds a load of some million rows: its node's log and
// device sizes (KB) written over the description before the first start.
class LongLoad : public ChangeThroughSql {
 protected:
  static constexpr int kRows = 2000000;
  static constexpr int kLogKB = 600000;
  void SetUp() override {
    std::ofstream(s.file(".nodes")) << "\"node0\"\n0\n\"127.0.0.1\"\n4096\n1\n"
                                    << kLogKB << "\n\"log\"\n\"/bin\"\n\n";
    std::ofstream(s.file(".devices")) << "1\n\"cat.dev\"\n" << kLogKB << "\n0\n0\n0\ntrue\n\n";
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(args(true)));
    ASSERT_EQ(sql("create db d"), 0);
    ASSERT_EQ(sql("open db d"), 0);
    std::filesystem::create_directories(s.file("files"));
    std::ofstream(s.file("files/long.load")) << loadRows(kRows);
    std::ofstream(s.file("files/three.load")) << loadRows(3);
    ASSERT_EQ(sql("create table t (x int, y string)"), 0);
  }
  std::vector<std::string> args(bool format) {
    std::vector<std::string> a = s.standardArgs(format, std::to_string(kLogKB).c_str());
    a.insert(a.end(), {"-sm_logsize", std::to_string(kLogKB)});
    return a;
  }
};

// SIGTERM during a load gives the load up: the server ends without waiting
// for the load's end, and started again it holds nothing of the load, its
// table still loadable.
TEST_F(LongLoad, ASigtermDuringALoadEndsTheServerWithNothingOfTheLoadKept) {
  const int pid = processNaming(s.dir());
  ASSERT_GT(pid, 0);
  const std::string file = s.file("files/long.load");
  const uintmax_t size = std::filesystem::file_size(file);
  int reply = 1;
  std::thread load([&] { reply = sql("load table t from 'long.load'"); });
  // Stopped once the load has read a tenth of its file.
  for (int i = 0; i < 6000 && readOffset(pid, file) < size / 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(readOffset(pid, file), size / 10) << "the load did not start reading";
  s.signal(SIGTERM);
  load.join();
  EXPECT_NE(reply, 0) << "the load ran to its end";
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  // The load's reader or the store it feeds, whichever sees the stop first,
  // gives the statement up.
  EXPECT_NE(s.err().find(" given up: the server is stopping"), std::string::npos) << s.err();
  client.reset();
  ASSERT_NO_FATAL_FAILURE(startAndLogIn(args(false)));
  ASSERT_EQ(sql("open db d"), 0);
  EXPECT_EQ(countOf("t"), "0");
  EXPECT_EQ(count("load table t from 'three.load'"), 3);
  EXPECT_EQ(countOf("t"), "3");
}

// A terminal's Ctrl-C (SIGINT to the foreground process group) and a
// service manager's SIGTERM to the group stop the server in order: its disk
// helpers are left to it, so nothing ends with a failed disk, and every row
// is there after the next start.
class GroupSignal : public ChangeThroughSql {
 protected:
  void SetUp() override {
    s.ownGroup();
    ChangeThroughSql::SetUp();
  }
};

TEST_F(GroupSignal, CtrlCOrSigtermToTheServersGroupStopsItInOrder) {
  ASSERT_EQ(sql("create table t (a int)"), 0);
  ASSERT_EQ(sql("insert into t values (1)"), 0);
  int rows = 1;
  for (const int sig : {SIGINT, SIGTERM}) {
    client.reset();
    s.signalGroup(sig);
    EXPECT_EQ(s.wait(20000), 0) << "signal " << sig << "\n" << s.out() << s.err();
    EXPECT_EQ(s.err().find("fatal error"), std::string::npos) << s.err();
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(false, kCatQuota)));
    ASSERT_EQ(sql("open db d"), 0);
    EXPECT_EQ(countOf("t"), std::to_string(rows)) << "after signal " << sig;
    ASSERT_EQ(sql("insert into t values (2)"), 0);
    ++rows;
  }
}


constexpr int kClients = 8;

// Sessions changing the same rows at once: an UPDATE or DELETE locks what
// it reads for a change in the mode of the change, so that clients doing
// the same single-row statement queue behind one another instead of
// deadlocking, and every change they were told of is there.
class ConcurrentChange : public ChangeThroughSql {
 protected:
  // A client of its own, logged in with database d open; null when not.
  std::unique_ptr<TestClient> session() {
    auto c = std::make_unique<TestClient>(s.port());
    if (!c->connected()) return nullptr;
    auto r = c->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    if (replyErrorCode(c->sql("open db d").get()) != 0) return nullptr;
    return c;
  }
  // The internal text of an error reply, where a data server's own error
  // reaches the client.
  static std::string internalText(QV_Data_t* reply) {
    if (reply == nullptr) return "";
    ClientErrorManager em;
    em.SetServerResponse(reply);
    return em.GetInternalErrorString();
  }
  // What kClients sessions saw running the statements in turn, `rounds`
  // times each.
  struct Outcome {
    int done = 0;                // successes
    int deadlocks = 0;           // failures that were a deadlock
    int others = 0;              // any other failure
    std::string other;           // the text of the first other failure
    std::vector<long> affected;  // rows each statement's successes affected
  };
  Outcome runTogether(const std::vector<std::string>& statements, int rounds) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(session());
      if (clients.back() == nullptr) {
        ADD_FAILURE() << "session " << i << " did not start";
        return {};
      }
    }
    std::atomic<int> done{0}, deadlocks{0}, others{0};
    std::vector<std::atomic<long>> affected(statements.size());
    std::string other;
    std::atomic<bool> otherTaken{false};
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      threads.emplace_back([&, cl = c.get()] {
        for (int i = 0; i < rounds; ++i) {
          for (size_t k = 0; k < statements.size(); ++k) {
            auto r = cl->sql(statements[k].c_str());
            if (r != nullptr && r->GetPktType() == QV_SqlReply_t::kPktType) {
              ++done;
              affected[k] += static_cast<long>(static_cast<QV_SqlReply_t*>(r.get())->ResultCnt());
            } else if (internalText(r.get()).find("deadlock detected") != std::string::npos) {
              ++deadlocks;
            } else {
              ++others;
              if (!otherTaken.exchange(true))
                other = std::to_string(replyErrorCode(r.get())) + " " + replyErrorText(r.get());
            }
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    Outcome o{done, deadlocks, others, other, {}};
    for (const auto& a : affected) o.affected.push_back(a);
    return o;
  }
};

// Eight clients adding one to one row, without an index and with one on
// the key: each update waits for the one before it, none deadlocks, and
// the counter holds every increment acknowledged.
TEST_F(ConcurrentChange, SingleRowUpdatesQueueInsteadOfDeadlocking) {
  const struct {
    const char* table;
    const char* index;  // null for none
  } cases[] = {
      {"ctr", nullptr},
      {"ictr", "create index ictr_id on ictr (id)"},
  };
  constexpr int kRounds = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string t = c.table;
    ASSERT_EQ(sql(("create table " + t + " (id int not null, n int)").c_str()), 0);
    ASSERT_EQ(sql(("insert into " + t + " values (1, 0)").c_str()), 0);
    ASSERT_EQ(sql(("insert into " + t + " values (2, 0)").c_str()), 0);
    if (c.index != nullptr) {
      std::string text;
      ASSERT_EQ(sql(c.index, &text), 0) << text;
    }
    const Outcome o = runTogether({"update " + t + " set n = n + 1 where id = 1"}, kRounds);
    EXPECT_EQ(o.others, 0) << o.other;
    EXPECT_EQ(o.deadlocks, 0) << o.done << " updates done";
    EXPECT_EQ(o.done + o.deadlocks + o.others, kClients * kRounds);
    ASSERT_EQ(o.affected.size(), 1u);
    EXPECT_EQ(o.affected[0], o.done) << "each update changed its one row";
    // Every acknowledged increment is there, and the other row untouched.
    EXPECT_EQ(rows("select id, n from " + t + " order by id"),
              (Cells{{"1", std::to_string(o.done)}, {"2", "0"}}));
  }
}

// Clients deleting one row and putting it back: no deadlock, and the rows
// left are what the deletes and inserts acknowledged make of them, as is
// the relation's tuple count in the catalog, which every one of them
// changed.
TEST_F(ConcurrentChange, DeletesOfOneRowQueueInsteadOfDeadlocking) {
  ASSERT_EQ(sql("create table dq (id int, n int)"), 0);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(sql(("insert into dq values (" + std::to_string(i) + ", 0)").c_str()), 0);
  constexpr int kRounds = 25;
  const Outcome o =
      runTogether({"delete from dq where id = 1", "insert into dq values (1, 0)"}, kRounds);
  EXPECT_EQ(o.others, 0) << o.other;
  EXPECT_EQ(o.deadlocks, 0) << o.done << " statements done";
  ASSERT_EQ(o.affected.size(), 2u);
  EXPECT_EQ(o.affected[1], kClients * kRounds) << "every insert stored its row";
  EXPECT_EQ(rows("select count(*) from dq where id = 1"),
            (Cells{{std::to_string(1 + o.affected[1] - o.affected[0])}}));
  EXPECT_EQ(countOf("dq"), std::to_string(10 + o.affected[1] - o.affected[0]));
  EXPECT_EQ(rows("select numtuples from sys_relations where name = 'DQ'"),
            (Cells{{std::to_string(10 + o.affected[1] - o.affected[0])}}));
}

// Two transactions, each holding one table's rows for a change, each
// reading the other's in a scalar sub-query: the cycle is found, and the
// statement chosen to break it fails as a deadlock, told to its client as
// such (not as a failed check), its transaction aborted so the other goes on.
TEST_F(ConcurrentChange, ADeadlockInsideAScalarSubqueryReachesTheClientAsADeadlock) {
  for (const char* t : {"a", "b"}) {
    ASSERT_EQ(sql(("create table " + std::string(t) + " (n int)").c_str()), 0);
    ASSERT_EQ(sql(("insert into " + std::string(t) + " values (1)").c_str()), 0);
  }
  auto first = session();
  auto second = session();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (TestClient* c : {first.get(), second.get()}) {
    QV_BeginXct_t begin;
    ASSERT_EQ(replyErrorCode(c->request(begin).get()), 0);
  }
  ASSERT_EQ(replyErrorCode(first->sql("update a set n = n + 1").get()), 0);
  ASSERT_EQ(replyErrorCode(second->sql("update b set n = n + 1").get()), 0);
  std::unique_ptr<QV_Data_t> one, two;
  std::thread reader([&] { one = first->sql("select n from a where n = (select n from b)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  two = second->sql("select n from b where n = (select n from a)");
  reader.join();
  const int codes[] = {replyErrorCode(one.get()), replyErrorCode(two.get())};
  ASSERT_TRUE((codes[0] == 0) != (codes[1] == 0)) << codes[0] << " " << codes[1];
  QV_Data_t* failed = codes[0] != 0 ? one.get() : two.get();
  const std::string text = replyErrorText(failed) + internalText(failed);
  EXPECT_NE(codes[0] + codes[1], -1048) << text;
  EXPECT_EQ(text.find("Typechecking"), std::string::npos) << text;
  EXPECT_NE(text.find("deadlock detected"), std::string::npos) << text;
  // The failed one's transaction is gone; the other commits its change.
  TestClient* loser = codes[0] != 0 ? first.get() : second.get();
  TestClient* winner = codes[0] != 0 ? second.get() : first.get();
  QV_CommitXct_t commit;
  auto lost = loser->request(commit);
  EXPECT_EQ(replyErrorText(lost.get()), "Transaction Not Found|");
  auto kept = winner->request(commit);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(kept.get());
}

}  // namespace
