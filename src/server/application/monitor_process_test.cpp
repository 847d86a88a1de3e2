// The monitor port of the server program (-M): its port, found below the
// client port; the administrator's login before anything is served; the
// limit of concurrent monitor connections; and the sessions one after
// another, each ended with Exit or a close.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adt_info.h"
#include "logged_in_server.h"
#include "monitor_events.h"
#include "qv_comm.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"
#include "w_endian.h"

namespace {

constexpr int kErrorReply = 7;

class MonitorPort : public LoggedInServer {
 protected:
  void SetUp() override { startWith({}); }
  // The server with -M and extra, its monitor port read.
  void startWith(const std::vector<std::string>& extra) {
    // Room on the catalog device for the database the event tests make.
    std::vector<std::string> args = s.standardArgs(true, "60000");
    args.push_back("-M");
    args.insert(args.end(), extra.begin(), extra.end());
    startAndLogIn(args);
    const std::string out = s.out();
    const std::string line = "Monitor port number ";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    monitorPort = std::stoi(out.substr(at + line.size()));
  }
  // A monitor client logged in as the administrator; null when refused.
  std::unique_ptr<TestClient> monitor(const char* source = "127.0.0.1") {
    auto m = std::make_unique<TestClient>(monitorPort, source, 20000);
    if (!m->connected()) return nullptr;
    auto r = m->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    return m;
  }
  // Whether the server closed c's connection (an end read, not a message).
  static bool closedByServer(TestClient& c) { return c.receive() == nullptr; }
  // Whether bytes arrive on c within ms.
  static bool bytesWithin(const TestClient& c, int ms) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  // Whether the end of c's connection (nothing else) arrives within ms.
  static bool endWithin(const TestClient& c, int ms) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char b = 0;
    return ::recv(c.fd(), &b, 1, MSG_DONTWAIT) == 0;
  }
  // n connections from source that do not log in, each accepted and kept.
  std::vector<std::unique_ptr<TestClient>> idle(const char* source, int n) {
    std::vector<std::unique_ptr<TestClient>> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(std::make_unique<TestClient>(monitorPort, source, 20000));
      EXPECT_TRUE(v.back()->connected()) << source << " " << i;
      // Each taken by the listener before the next comes.
      EXPECT_FALSE(endWithin(*v.back(), 100)) << source << " " << i;
    }
    return v;
  }

  int monitorPort = -1;
};

TEST_F(MonitorPort, ListensBelowTheClientPort) {
  // Both ports are the first free from 9000 down: the client's first, so
  // the monitor's lies below it (8999 when the client holds 9000).
  EXPECT_GT(monitorPort, 5000);
  EXPECT_LT(monitorPort, s.port());
  EXPECT_NE(s.out().find("Monitor port number " + std::to_string(monitorPort) + "\n"),
            std::string::npos);
  ASSERT_NE(monitor(), nullptr);
  // The client port goes on serving.
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, NothingIsServedBeforeTheAdministratorsLogin) {
  {
    // Connected, not logged in: the server sends nothing unasked, and a
    // request other than the login is refused.
    TestClient m(monitorPort, "127.0.0.1", 20000);
    ASSERT_TRUE(m.connected());
    EXPECT_EQ(sql("define in_transaction 0"), 0);
    EXPECT_FALSE(bytesWithin(m, 300));
    auto r = m.sql("select * from t");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), kErrorReply);
  }
  struct Case {
    const char* what;
    const char* user;
    const char* password;
  };
  const Case refused[] = {
      {"a wrong password", "_SYSTEM", "wrong"},
      {"no password", "_SYSTEM", ""},
      {"another user", "SOMEONE", ServerProcess::kPassword},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    TestClient m(monitorPort, "127.0.0.1", 20000);
    ASSERT_TRUE(m.connected());
    auto r = m.login(c.user, c.password);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), kErrorReply);
    EXPECT_TRUE(closedByServer(m)) << "a refused login ends the connection";
  }
  // The refusals left the port serving.
  EXPECT_NE(monitor(), nullptr);
}

TEST_F(MonitorPort, RequestsAreAnsweredOnceAndExitEndsTheSession) {
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  auto r = m->sql("select a from t where a = 1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), kErrorReply);
  EXPECT_FALSE(bytesWithin(*m, 200)) << "one answer only";
  QV_Exit_t exit;
  ASSERT_EQ(m->send(exit), 1);
  EXPECT_TRUE(closedByServer(*m));
}

TEST_F(MonitorPort, TenAtOnceAndTheEleventhRefused) {
  std::vector<std::unique_ptr<TestClient>> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(monitor());
    ASSERT_NE(ten.back(), nullptr) << "monitor " << i;
  }
  TestClient eleventh(monitorPort, "127.0.0.1", 20000);
  ASSERT_TRUE(eleventh.connected());  // the accept, then the close
  EXPECT_TRUE(closedByServer(eleventh));
  // One leaves without Exit: its place is free again.
  ten.front()->drop();
  ten.erase(ten.begin());
  std::unique_ptr<TestClient> next;
  for (int tries = 0; tries < 100 && next == nullptr; ++tries) {
    next = monitor();
    if (next == nullptr) ::poll(nullptr, 0, 20);
  }
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, SessionsOneAfterAnother) {
  // Eleven, more than may run at once: each ended session gives its place
  // back, half of them with Exit, half by a close.
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    auto m = monitor();
    ASSERT_NE(m, nullptr);
    if (i % 2 == 0) {
      QV_Exit_t exit;
      ASSERT_EQ(m->send(exit), 1);
      EXPECT_TRUE(closedByServer(*m));
    } else {
      m->drop();
    }
  }
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, TheServerStopsWithMonitorsConnected) {
  auto idle = std::make_unique<TestClient>(monitorPort, "127.0.0.1", 20000);
  auto in = monitor();
  ASSERT_TRUE(idle->connected());
  ASSERT_NE(in, nullptr);
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  EXPECT_TRUE(closedByServer(*in));
  EXPECT_TRUE(closedByServer(*idle));
}

// Idle connections of one address take at most unauthenticated_per_address
// (8) of the ten places: another address's monitor logs in beside ten of
// them, and the ninth and tenth of the one address are closed at once.
TEST_F(MonitorPort, IdleConnectionsOfOneAddressLeaveRoomForOthers) {
  auto held = idle("127.0.0.1", 8);
  std::vector<std::unique_ptr<TestClient>> beyond;
  for (int i = 0; i < 2; ++i) {
    beyond.push_back(std::make_unique<TestClient>(monitorPort, "127.0.0.1", 20000));
    ASSERT_TRUE(beyond.back()->connected());
    EXPECT_TRUE(endWithin(*beyond.back(), 5000)) << "connection " << 9 + i << " of one address";
  }
  auto other = monitor("127.0.0.2");
  ASSERT_NE(other, nullptr) << "the eight idle connections took every place";
  for (auto& c : held) EXPECT_FALSE(endWithin(*c, 0)) << "an idle connection within its time";
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

// With login_timeout 2 and unauthenticated_per_address 3.
class MonitorPortLimits : public MonitorPort {
 protected:
  void SetUp() override { startWith({"-login_timeout", "2", "-unauthenticated_per_address", "3"}); }
};

// A connection that has not logged in within the login time is closed,
// also one whose request was answered meanwhile; one that logged in stays.
// Each address keeps its own count, and the places the idle connections
// held serve monitors of the same address again once they are closed.
TEST_F(MonitorPortLimits, ConnectionsThatDoNotLogInInTimeAreClosed) {
  using steady = std::chrono::steady_clock;
  const auto start = steady::now();
  auto in = monitor();
  ASSERT_NE(in, nullptr);
  auto held = idle("127.0.0.1", 3);
  // A request before the login is answered.
  auto r = held[0]->sql("select * from t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), kErrorReply);
  TestClient fourth(monitorPort, "127.0.0.1", 20000);
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(endWithin(fourth, 5000)) << "a fourth idle connection of one address";
  EXPECT_NE(monitor("127.0.0.2"), nullptr);
  for (auto& c : held) {
    EXPECT_TRUE(endWithin(*c, 6000)) << "an idle connection outlived its login time";
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
  EXPECT_GE(took.count(), 1500) << "closed before the login time";
  // The monitor that logged in is served on.
  EXPECT_FALSE(endWithin(*in, 500));
  r = in->sql("select a from t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), kErrorReply);
  // The freed places serve monitors again, from the same address.
  std::vector<std::unique_ptr<TestClient>> again;
  for (int i = 0; i < 3; ++i) {
    again.push_back(monitor());
    EXPECT_NE(again.back(), nullptr) << i;
  }
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

class MonitorEvents : public MonitorPort {
 protected:
  // A second session, logged in, database d1 open, that runs statements
  // and leaves; the monitors watch it from its login.
  void runSession(const std::vector<const char*>& statements) {
    TestClient c(s.port());
    ASSERT_NO_FATAL_FAILURE(openSession(c, "d1"));
    for (const char* st : statements) (void)c.sql(st);
    leave(c);
  }
  // The fixture's session runs each statement, each succeeding.
  void prepare(std::initializer_list<const char*> statements) {
    for (const char* st : statements) ASSERT_EQ(sql(st), 0) << st;
  }
  // Logs c in as the administrator and opens database db.
  static void openSession(TestClient& c, const char* db) {
    ASSERT_TRUE(c.connected());
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
    ASSERT_EQ(replyErrorCode(c.sql(("open db " + std::string(db)).c_str()).get()), 0);
  }
  // Exit, and the server's close after it.
  static void leave(TestClient& c) {
    QV_Exit_t exit;
    ASSERT_EQ(c.send(exit), 1);
    EXPECT_TRUE(closedByServer(c));
  }
  // The query event of statement among got, read back; ok false when none.
  static QueryBody queryOf(const std::vector<Event>& got, const std::string& statement) {
    for (const Event& e : got) {
      if (e.type != 35) continue;
      QueryBody q = readQuery(e);
      if (q.statement == statement) return q;
    }
    return QueryBody();
  }
  using Attrs = std::vector<std::pair<std::string, int32_t>>;
  // The events on m up to the end of a session (a negative client event).
  static std::vector<Event> untilSessionEnd(TestClient& m) {
    std::vector<Event> got;
    for (;;) {
      Event e = nextEvent(m);
      if (e.type == 0) break;
      got.push_back(e);
      if (e.type == 38 && e.word(0) < 0) break;
    }
    return got;
  }
};

TEST_F(MonitorEvents, OneSessionOneQuery) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int)"), 0);
  ASSERT_EQ(sql("insert into t values (1)"), 0);
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  runSession({"select a from t where a = 1"});
  const std::vector<Event> got = untilSessionEnd(*m);
  ASSERT_GE(got.size(), 2u);
  // 38 with the session's number first, its negation last.
  ASSERT_EQ(got.front().type, 38);
  const int32_t client = got.front().word(0);
  EXPECT_GT(client, 0);
  ASSERT_EQ(got.back().type, 38);
  EXPECT_EQ(got.back().word(0), -client);
  // The select: its query event, the operator tree, then groups 1..k.
  size_t at = 0;
  while (at < got.size() &&
         !(got[at].type == 35 && got[at].statement() == "select a from t where a = 1"))
    ++at;
  ASSERT_LT(at, got.size()) << "no query event for the select";
  const int32_t query = got[at].word(1);
  EXPECT_EQ(got[at].word(0), client);
  ASSERT_LT(at + 1, got.size());
  ASSERT_EQ(got[at + 1].type, 36);
  EXPECT_EQ(got[at + 1].word(0), client);
  EXPECT_EQ(got[at + 1].word(1), query);
  const int32_t rows = got[at + 1].word(2);
  EXPECT_GE(rows, 1);
  int32_t groups = 0;
  for (size_t i = at + 2; i < got.size() && got[i].type == 37; ++i) {
    EXPECT_EQ(got[i].word(0), client);
    EXPECT_EQ(got[i].word(1), query);
    EXPECT_EQ(got[i].word(2), ++groups);
  }
  // A last segment that only removes temporary files has no row.
  EXPECT_TRUE(groups == rows || groups == rows + 1) << groups << " groups, " << rows << " rows";
}

// Under DONT_EXECUTE a query's plan is written and not run: the monitors
// get its query event and no operator tree. "SETENV DONT_EXECUTE 0" turns
// the switch off again: the next query runs.
TEST_F(MonitorEvents, APlanNotRunStillGivesItsQueryEvent) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int)"), 0);
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  runSession({"setenv DONT_EXECUTE 1", "select a from t where a = 1", "setenv DONT_EXECUTE 0",
              "select a from t where a = 2"});
  const std::vector<Event> got = untilSessionEnd(*m);
  // The event types that followed each select's query event, up to the
  // next query event or the session's end.
  auto after = [&](const std::string& statement) {
    std::vector<int> types;
    bool seen = false;
    for (const Event& e : got) {
      if (e.type == 35 && seen) break;
      if (seen) types.push_back(e.type);
      if (e.type == 35 && e.statement() == statement) seen = true;
    }
    return seen ? types : std::vector<int>{-1};
  };
  EXPECT_EQ(after("select a from t where a = 1"), std::vector<int>{})
      << "a query event, and no operator tree, before the next query's";
  const std::vector<int> ran = after("select a from t where a = 2");
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.front(), 36) << "the second query ran";
}

TEST_F(MonitorEvents, DropTableAtTheStartTakesNoQueryNumber) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int)"), 0);
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  runSession({"select * from t", "drop table x", " drop table y", "select a from t"});
  std::vector<int32_t> numbers;
  for (const Event& e : untilSessionEnd(*m)) {
    if (e.type != 35) continue;
    if (e.statement() == "select * from t" || e.statement() == "select a from t")
      numbers.push_back(e.word(1));
  }
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[1], numbers[0] + 2) << "only \" drop table y\" took a number between";
}

TEST_F(MonitorEvents, TwoMonitorsGetEveryEventInOrder) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int)"), 0);
  auto a = monitor();
  auto b = monitor();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  runSession(
      {"insert into t values (1)", "select a from t where a = 1", "select a from t where a > 0"});
  const std::vector<Event> fromA = untilSessionEnd(*a);
  const std::vector<Event> fromB = untilSessionEnd(*b);
  ASSERT_GE(fromA.size(), 5u);
  ASSERT_EQ(fromA.size(), fromB.size());
  for (size_t i = 0; i < fromA.size(); ++i) {
    EXPECT_EQ(fromA[i].type, fromB[i].type) << i;
    EXPECT_EQ(fromA[i].body, fromB[i].body) << i;
  }
}

TEST_F(MonitorEvents, AMonitorThatReadsNothingHoldsUpNoOne) {
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  ASSERT_EQ(sql("create table t (a int)"), 0);
  // A monitor with a small window that never reads: its socket fills, then
  // its queue, and the rest of its events are dropped.
  TestClient stuck(monitorPort, "127.0.0.1", 20000, 4096);
  ASSERT_TRUE(stuck.connected());
  auto in = stuck.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->GetPktType(), QV_SuccessMsg_t::kPktType);
  auto reader = monitor();
  ASSERT_NE(reader, nullptr);
  // Far more events than a consumer queues (three or more per statement).
  constexpr int kStatements = 600;
  std::thread watch([&] {
    int queries = 0;
    for (;;) {
      Event e = nextEvent(*reader);
      if (e.type == 0) break;
      if (e.type == 35 && e.statement() == "select a from t where a = 1") ++queries;
      if (e.type == 38 && e.word(0) < 0) break;
    }
    EXPECT_EQ(queries, kStatements) << "the monitor that reads got every event";
  });
  std::vector<const char*> statements(kStatements, "select a from t where a = 1");
  runSession(statements);
  watch.join();
  // The stuck monitor is still served: its Exit ends its session.
  QV_Exit_t exit;
  EXPECT_EQ(stuck.send(exit), 1);
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

constexpr int32_t kInt = AdtInfo::_Int4Adt;
constexpr int32_t kReal = AdtInfo::_RealAdt;
constexpr int32_t kString = AdtInfo::_StringAdt;

TEST_F(MonitorEvents, AJoinCarriesEachRelationsAttributesInOrder) {
  ASSERT_NO_FATAL_FAILURE(
      prepare({"create db d1", "open db d1", "create table t (a int, b real, c string)",
               "create table u (x string, y int)"}));
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  const char* join = "select t.a, u.x from t, u where t.a = u.y";
  runSession({join});
  const QueryBody q = queryOf(untilSessionEnd(*m), join);
  ASSERT_TRUE(q.ok) << "no query event for the join, or one cut short";
  EXPECT_EQ(q.db, "D1");
  ASSERT_EQ(q.relations.size(), 2u);
  const QueryBody::Relation* t = q.relation("T");
  const QueryBody::Relation* u = q.relation("U");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(t->attrs, (Attrs{{"A", kInt}, {"B", kReal}, {"C", kString}}));
  EXPECT_EQ(u->attrs, (Attrs{{"X", kString}, {"Y", kInt}}));
}

// The event cuts a relation's name at 19 characters: the cut name is no
// relation of the database. That relation gets no attributes, the other
// its own, the message is still sent, and the lookup's failure touches
// neither the session nor the consumer.
TEST_F(MonitorEvents, ARelationTheDatabaseLacksHasNoAttributes) {
  ASSERT_NO_FATAL_FAILURE(prepare({"create db d1", "open db d1", "create table t (a int)",
                                   "create table a_relation_named_at_length (k int)"}));
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  const char* join = "select t.a from t, a_relation_named_at_length r where t.a = r.k";
  const char* after = "select t.a from t, t v where t.a = v.a";
  runSession({join, after});
  const std::vector<Event> got = untilSessionEnd(*m);
  const QueryBody q = queryOf(got, join);
  ASSERT_TRUE(q.ok) << "the message is sent";
  ASSERT_EQ(q.relations.size(), 2u);
  const QueryBody::Relation* cut = q.relation("A_RELATION_NAMED_AT");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->attrs, Attrs{});
  ASSERT_NE(q.relation("T"), nullptr);
  EXPECT_EQ(q.relation("T")->attrs, (Attrs{{"A", kInt}}));
  // The next query's lookups are whole again.
  const QueryBody next = queryOf(got, after);
  ASSERT_TRUE(next.ok);
  ASSERT_EQ(next.relations.size(), 2u);
  for (const auto& r : next.relations) EXPECT_EQ(r.attrs, (Attrs{{"A", kInt}})) << r.name;
  EXPECT_EQ(sql("select a from t"), 0);
}

// A session's transaction that changes the catalog and stays open while a
// monitor watches: the monitor's lookups never wait for its locks, so the
// session's later statements and its commit go through at their pace, and
// what it made is there afterwards.
TEST_F(MonitorEvents, AnOpenCatalogChangeIsNeitherHeldUpNorLost) {
  ASSERT_NO_FATAL_FAILURE(prepare(
      {"create db d1", "open db d1", "create table t (a int)", "insert into t values (1)"}));
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  const char* join = "select t.a, n.k from t, n where t.a = n.k";
  {
    TestClient c(s.port(), "127.0.0.1", 20000);
    ASSERT_NO_FATAL_FAILURE(openSession(c, "d1"));
    QV_BeginXct_t begin;
    ASSERT_EQ(replyErrorCode(c.request(begin).get()), 0);
    ASSERT_EQ(replyErrorCode(c.sql("create table n (k int)").get()), 0);
    ASSERT_EQ(replyErrorCode(c.sql("insert into n values (1)").get()), 0);
    // Each a query event whose lookups meet the open change.
    for (int i = 0; i < 3; ++i) {
      auto j = c.sql(join);
      ASSERT_NE(j, nullptr) << "a reply within the client's patience";
      ASSERT_EQ(replyErrorCode(j.get()), 0) << replyErrorText(j.get());
    }
    ASSERT_EQ(replyErrorCode(c.sql("insert into n values (2)").get()), 0);
    QV_CommitXct_t commit;
    auto done = c.request(commit);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(done.get());
    leave(c);
  }
  const std::vector<Event> got = untilSessionEnd(*m);
  int joins = 0;
  for (const Event& e : got) {
    const QueryBody q = readQuery(e);
    if (!q.ok || q.statement != join) continue;
    ++joins;
    ASSERT_NE(q.relation("N"), nullptr);
    // The uncommitted relation's rows are the session's, locked: its
    // lookup gave up at once rather than wait, and found nothing.
    EXPECT_EQ(q.relation("N")->attrs, Attrs{});
  }
  EXPECT_EQ(joins, 3);
  // The commit kept both rows, and the relation is now the monitor's too.
  auto m2 = monitor();
  ASSERT_NE(m2, nullptr);
  runSession({join});
  const QueryBody q = queryOf(untilSessionEnd(*m2), join);
  ASSERT_TRUE(q.ok);
  ASSERT_NE(q.relation("N"), nullptr);
  EXPECT_EQ(q.relation("N")->attrs, (Attrs{{"K", kInt}}));
  EXPECT_EQ(sql("select k from n where k = 2"), 0);
}

// The lookup opens the event's database for itself: here the session that
// ran the join has closed it and left before the monitor's consumer gets
// to the join's event. A monitor that does not read holds its consumer on
// a send until more bytes were queued for it than the socket buffers of
// both sides hold, so the join's event waits behind them.
TEST_F(MonitorEvents, TheLookupOpensADatabaseNoSessionHasOpen) {
  ASSERT_NO_FATAL_FAILURE(
      prepare({"create db d2", "open db d2", "create table t (a int, c string)", "close db d2"}));
  constexpr int kWindow = 4096;
  TestClient m(monitorPort, "127.0.0.1", 60000, kWindow);
  ASSERT_TRUE(m.connected());
  auto in = m.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->GetPktType(), QV_SuccessMsg_t::kPktType);
  // The most the server's socket may buffer.
  size_t sendMax = 0;
  {
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    size_t low = 0, initial = 0;
    wmem >> low >> initial >> sendMax;
    ASSERT_GT(sendMax, 0u);
  }
  const std::string filler = "select a from t where c = '" + std::string(32000, 'f') + "'";
  const size_t fillers = (sendMax + 4 * kWindow) / filler.size() + 2;
  // Each filler queues a few events; all of them and the join's must fit
  // the consumer's queue.
  ASSERT_LT(fillers * 6, 1000u);
  const char* join = "select t.a from t, t v where t.a = v.a";
  {
    TestClient c(s.port());
    ASSERT_NO_FATAL_FAILURE(openSession(c, "d2"));
    for (size_t i = 0; i < fillers; ++i) ASSERT_EQ(replyErrorCode(c.sql(filler.c_str()).get()), 0);
    ASSERT_EQ(replyErrorCode(c.sql(join).get()), 0);
    ASSERT_EQ(replyErrorCode(c.sql("close db d2").get()), 0);
    leave(c);
  }
  const QueryBody q = queryOf(untilSessionEnd(m), join);
  ASSERT_TRUE(q.ok) << "no query event for the join";
  EXPECT_EQ(q.db, "D2");
  ASSERT_EQ(q.relations.size(), 2u);
  for (const auto& r : q.relations) EXPECT_EQ(r.attrs, (Attrs{{"A", kInt}, {"C", kString}}));
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

}  // namespace
