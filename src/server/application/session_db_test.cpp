// The session's database on a session thread over a scratch system catalog
// with databases A and B, without data servers: opening, reopening, opening
// one while another is open, failed openings, closing with the drops of the
// temporary relations through the plan reader (each one tried in the
// list's order, the first failure kept, the database closed anyway), and
// the session's end with a database open. The drops that succeed are
// shown with the plan nodes, on a scripted cluster.
#include "session_db.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "cluster_test_util.h"
#include "error.h"
#include "listener.h"
#include "login_check.h"
#include "qv_comm_client.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_text.h"
#include "rows_fixture.h"
#include "schedule/new_scheduler.h"
#include "session.h"
#include "session_fakes.h"
#include "sfile.h"
#include "string_array.h"

namespace {

using catalog_testing::internalText;
using session_testing::run_session;

constexpr int kSock = 12;

// A connected pair of loopback TCP sockets (the server's end first): a
// plain connection from this machine, as the session thread serves one.
bool loopbackPair(int fds[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&at), len) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) == 0;
  fds[1] = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
  ok = ok && fds[1] >= 0 && ::connect(fds[1], reinterpret_cast<sockaddr*>(&at), len) == 0;
  fds[0] = ok ? ::accept(listener, nullptr, nullptr) : -1;
  if (listener >= 0) ::close(listener);
  return fds[0] >= 0;
}

// Every login succeeds, reading no catalog.
class AnyLogin : public LoginCheck {
 public:
  int Authenticate(const char* name, const char*, bool& ok, std::string& authId) override {
    ok = true;
    authId = name;
    return 0;
  }
  bool needsTransaction() const override { return false; }
};

class SessionDb : public catalog_testing::CatalogRowsTest {
 protected:
  void SetUp() override {
    CatalogRowsTest::SetUp();
    makeDatabase("A");
    makeDatabase("B");
  }

  // body on a session thread serving the client, in a transaction of the
  // thread (aborted at the end when still attached). A database left open
  // is closed after the body.
  void onSession(const std::function<void(tarvthread_t&)>& body) {
    run_session(client, [&](tarvthread_t& t) {
      resetErrors();
      SM_EXPECT_OK(os_m::begin_xct());
      {
        FakePredCatalog plan;
        catalog_testing::knowCatalogRelations(plan, *session);
        body(t);
        if (client.catObj != nullptr) releaseSessionDb();
      }
      if (t.xct() != nullptr) SM_EXPECT_OK(os_m::abort_xct());
    });
    CatalogOps::GetRootIndex() = root;
  }

  NewCatalog& open() { return *static_cast<SessionCatalog*>(client.catObj)->GetNewCatalog(); }
  // Temporary relations of the open database, as creating them leaves
  // them: dirty relations-cache entries, which no partitioning places on a
  // data server, so their drops fail (12) naming them. One permanent
  // relation's entry beside them is never dropped.
  std::vector<std::string> addTemporaries(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      names.push_back(catalog_testing::numbered("__QTMPF_", i) + "_7");
      cacheOnlyRelation(open(), names.back().c_str(), -i);
    }
    cacheOnlyRelation(open(), "EMP", 1200);
    return names;
  }
  // The open database's temporary relations in the order its catalog
  // lists them.
  std::vector<std::string> listed() {
    StringArray names;
    EXPECT_EQ(open().GetAllTempFileNames(names), 0);
    std::vector<std::string> out;
    for (int i = 0; i < names.GetCount(); ++i) out.push_back(names[i].String());
    return out;
  }
  // Where in the recorded errors each name's failed drop is reported (npos:
  // nowhere).
  static std::vector<size_t> reported(const std::vector<std::string>& names) {
    const std::string text = internalText();
    std::vector<size_t> at;
    for (const std::string& n : names) at.push_back(text.find("of " + n + " has no partitioning"));
    return at;
  }
  void resetErrors() { client.GetErrMan()->Reset(); }

  ClientDesc client{kSock};
};

TEST_F(SessionDb, OpensAndClosesTheSessionsDatabase) {
  onSession([&](tarvthread_t&) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
    ASSERT_NE(client.catObj, nullptr);
    EXPECT_NE(dynamic_cast<SessionCatalog*>(client.catObj), nullptr);
    EXPECT_STREQ(client.catObj->name(), "A");
    EXPECT_TRUE(open().opened());
    EXPECT_EQ(users("A"), 1);
    EXPECT_EQ(setupCloseDb(), 0) << internalText();
    EXPECT_EQ(client.catObj, nullptr);
    EXPECT_EQ(users("A"), 0) << "the catalog and its registration went";
    // Nothing open: nothing to do.
    EXPECT_EQ(setupCloseDb(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode(), 0) << internalText();
  });
}

TEST_F(SessionDb, ReopeningTheOpenDatabaseChangesNothing) {
  onSession([&](tarvthread_t&) {
    ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
    Catalog* first = client.catObj;
    const std::vector<std::string> temps = addTemporaries(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setupOpenDb("A"), 0) << internalText();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Client 12 is reopening the Catalog A!!!\n");
    EXPECT_EQ(client.catObj, first) << "the same catalog, not reopened";
    EXPECT_EQ(users("A"), 1);
    EXPECT_EQ(listed(), temps) << "nothing dropped";
    EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode(), 0) << internalText();
  });
}

TEST_F(SessionDb, OpeningAnotherDatabaseClosesTheFirst) {
  // The names compare exactly: "a" is not "A".
  struct Case {
    const char* next;
    int result;
    const char* opened;  // null: none
  } cases[] = {{"B", 0, "B"}, {"a", tarvDB_NOT_FOUND, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.next);
    onSession([&](tarvthread_t&) {
      ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
      testing::internal::CaptureStderr();
      EXPECT_EQ(setupOpenDb(k.next), k.result);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Client 12 forgot to close the last db <A>! Doing it ...\n");
      if (k.opened != nullptr) {
        EXPECT_EQ(users("A"), 0);
        ASSERT_NE(client.catObj, nullptr);
        EXPECT_STREQ(client.catObj->name(), k.opened);
        EXPECT_EQ(users(k.opened), 1);
      } else {
        // The new one is opened before the open one is closed: one that
        // does not open leaves A open as it was.
        EXPECT_EQ(users("A"), 1);
        ASSERT_NE(client.catObj, nullptr);
        EXPECT_STREQ(client.catObj->name(), "A");
        EXPECT_NE(internalText().find("called "), std::string::npos) << internalText();
      }
    });
  }
}

TEST_F(SessionDb, AFailedOpeningLeavesNoCatalogInstalled) {
  const std::string tooLong(80, 'A');
  for (const char* name : {"NOWHERE", tooLong.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    onSession([&](tarvthread_t&) {
      EXPECT_EQ(setupOpenDb(name), tarvDB_NOT_FOUND);
      EXPECT_EQ(client.catObj, nullptr);
      EXPECT_EQ(client.GetErrMan()->GetUserErrorCode(), -1008) << internalText();
      EXPECT_NE(internalText().find("called "), std::string::npos) << internalText();
      if (name != nullptr) {
        EXPECT_EQ(users(name), 0);
      }
      resetErrors();
      // The session can open a database afterwards.
      EXPECT_EQ(setupOpenDb("B"), 0) << internalText();
      EXPECT_EQ(users("B"), 1);
    });
  }
}

TEST_F(SessionDb, ClosingTriesEveryTemporaryInOrderAndKeepsTheFirstFailure) {
  onSession([&](tarvthread_t& t) {
    NewScheduler scheduler;
    t.new_scheduler = &scheduler;
    ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
    addTemporaries(3);
    const std::vector<std::string> order = listed();
    ASSERT_EQ(order.size(), 3u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setupCloseDb(), tarvPART_CAT_CORRUPT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<size_t> at = reported(order);
    for (size_t i = 0; i < at.size(); ++i) {
      ASSERT_NE(at[i], std::string::npos) << order[i] << " was not tried: " << internalText();
      if (i > 0) {
        EXPECT_LT(at[i - 1], at[i]) << "in the list's order";
      }
    }
    // In the statement's transaction, whose abort gives the drops back, the
    // catalog that names them stays.
    EXPECT_NE(client.catObj, nullptr) << "kept for the abort";
    EXPECT_EQ(users("A"), 1);
    EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode(), tarvPART_CAT_CORRUPT);
    t.new_scheduler = nullptr;
  });
}

TEST_F(SessionDb, AForgottenDatabaseThatFailsToCloseOpensNothing) {
  onSession([&](tarvthread_t& t) {
    NewScheduler scheduler;
    t.new_scheduler = &scheduler;
    ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
    addTemporaries(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setupOpenDb("B"), tarvPART_CAT_CORRUPT);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_NE(client.catObj, nullptr);
    EXPECT_STREQ(client.catObj->name(), "A");
    EXPECT_EQ(users("A"), 1) << "A stays open, for the abort to give its temporary back";
    EXPECT_EQ(users("B"), 0) << "B is not left open";
    t.new_scheduler = nullptr;
  });
}

TEST_F(SessionDb, ADeadClientsDatabaseIsClosedAndAFailureAbortsItsTransaction) {
  struct Case {
    const char* what;
    bool transaction;
    bool dropFails;  // a temporary relation is left to drop, which fails
    bool aborted;    // the transaction is gone
  } cases[] = {
      {"dropped in the transaction", true, false, false},
      {"a failed drop aborts the transaction", true, true, true},
      {"a failed drop without a transaction", false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    onSession([&](tarvthread_t& t) {
      NewScheduler scheduler;
      t.new_scheduler = &scheduler;
      ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
      if (!k.transaction) SM_EXPECT_OK(t.abort_xct());
      const std::vector<std::string> temps = addTemporaries(k.dropFails ? 2 : 0);
      testing::internal::CaptureStderr();
      closeDeadClientDb();
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Client 12 died. Closing the db <A>! ...\n");
      // Without a transaction each drop needs one of its own, which this
      // process, without a transaction map, cannot begin: the drops fail
      // before they reach a relation.
      if (k.transaction) {
        for (size_t at : reported(temps)) EXPECT_NE(at, std::string::npos) << internalText();
      } else {
        EXPECT_NE(internalText().find("no transaction map"), std::string::npos) << internalText();
      }
      EXPECT_EQ(client.catObj, nullptr);
      EXPECT_EQ(users("A"), 0);
      EXPECT_EQ(t.xct() == nullptr, !k.transaction || k.aborted);
      const std::string text = internalText();
      EXPECT_EQ(text.find("Aborting Transaction") != std::string::npos, k.aborted) << text;
      EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode() != 0, k.dropFails) << text;
      t.new_scheduler = nullptr;
    });
  }
  // Without a database nothing is written.
  onSession([&](tarvthread_t& t) {
    testing::internal::CaptureStderr();
    closeDeadClientDb();
    releaseSessionDb();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(t.xct(), nullptr);
  });
}

TEST_F(SessionDb, AClientThatLeftWithADatabaseOpenLeavesNoCatalogBehind) {
  onSession([&](tarvthread_t&) {
    ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
    addTemporaries(2);
    testing::internal::CaptureStderr();
    releaseSessionDb();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode(), 0) << "nothing was dropped";
    EXPECT_EQ(client.catObj, nullptr);
    EXPECT_EQ(users("A"), 0);
  });
}

// The pool's session thread itself: a client that dies with its database
// open (here before its first request) has it closed; one that sends its
// exit request, logged in or not, has the database freed, without the dead
// client's line. Either way the catalog is gone before the thread
// takes its next entry.
TEST_F(SessionDb, TheSessionThreadEndsAClientWithItsDatabaseOpen) {
  config_info_t config;
  cluster_test::make_config(1, config);
  cluster_test::coordinator coord(1, config);  // the sessions' endpoints
  ASSERT_EQ(coord.start_result, 0);
  ASSERT_EQ(coord.init_result, 0);
  AnyLogin accounts;
  setLoginCheck(&accounts);

  enum End { kDied, kExit, kExitBeforeLogin };
  for (const End end : {kDied, kExit, kExitBeforeLogin}) {
    const bool died = end == kDied;
    SCOPED_TRACE(end);
    // What the client's requests left: database A open.
    Catalog* cat = nullptr;
    onSession([&](tarvthread_t&) {
      ASSERT_EQ(setupOpenDb("A"), 0) << internalText();
      cat = client.catObj;
      client.catObj = nullptr;  // the served client's, below
    });
    ASSERT_NE(cat, nullptr);

    int fds[2];
    ASSERT_TRUE(loopbackPair(fds));
    lock_cltab();
    clbuf_t* entry = cltab._create(fds[0]);
    entry->desc.shdl = new sfile_t(fds[0]);
    entry->desc.catObj = cat;
    cltab.mutex.release();
    // A client that left logged in and sent its exit request, both waiting
    // to be read; its end stays open until the session is over. One that
    // died closed its end.
    auto peer = std::make_unique<QV_Comm_Client_t>(fds[1]);
    if (!died) {
      QV_Manager_t manager(QV_Side::kClient);
      QV_AuthenticateData_t login("U", "pw");
      QV_Exit_t bye;
      if (end == kExit) {
        ASSERT_EQ(peer->SendData(manager, login), 1);
      }
      ASSERT_EQ(peer->SendData(manager, bye), 1);
    } else {
      peer.reset();
    }

    work_queue_t<BaseClientDesc> queue("WorkQ");
    work_queue_t<BaseClientDesc>* saved = tarvthread_t::work_q;
    tarvthread_t::work_q = &queue;
    {
      session_thread_t pool(0);
      run_in_bpthread([&](bpthread_t&) {
        (void)queue.EnqItem(&entry->desc);
        (void)queue.EnqItem(nullptr);  // then the thread ends
      });
      testing::internal::CaptureStderr();
      W_COERCE(pool.fork());
      W_COERCE(pool.wait());
      EXPECT_EQ(
          testing::internal::GetCapturedStderr(),
          died ? "Client " + std::to_string(fds[0]) + " died. Closing the db <A>! ...\n" : "");
    }
    tarvthread_t::work_q = saved;
    peer.reset();
    run_in_bpthread([&](bpthread_t&) {
      EXPECT_EQ(users("A"), 0) << "the catalog went";
      lock_cltab();
      EXPECT_EQ(cltab._find(fds[0]), nullptr) << "the client's entry went";
      cltab.mutex.release();
    });
  }
  setLoginCheck(nullptr);
}

}  // namespace
