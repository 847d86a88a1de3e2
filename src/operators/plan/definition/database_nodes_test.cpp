// The database nodes read from plan text on a scratch catalog holding
// database SALES (owned by the administrator): a database created with none
// open and refused with one open, the session's open database as OPENDB and
// CLOSEDB leave it (the reopening and forgotten-database lines), and the
// right DROPDB asks and the one RemoveFile it builds; then on a scripted
// cluster the drops run to their end: a closed session's temporaries, a
// dropped database with its relations and temporaries, an empty one, and
// one in use refused whole.
#include "database_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/cat_users.h"
#include "admission.h"
#include "ascii_plan.h"
#include "client_desc.h"
#include "error_table.h"
#include "load/remove_stores.h"
#include "pcomm.h"
#include "plan_session.h"
#include "scripted_port.h"

namespace {

using catalog_testing::internalText;

class DatabaseNodes : public operators_testing::PlanSession {
 protected:
  static ClientDesc& client() { return *dynamic_cast<ClientDesc*>(bpthread_t::me()->cd); }
  // body with no database open in the session, as user; whatever it left
  // open is closed after it.
  void withNoneOpen(const char* user, const std::function<void()>& body) {
    onSession([&](SessionCatalog&) {
      ClientDesc& c = client();
      const std::string before = c.GetAuthId();
      ASSERT_TRUE(c.SetAuthId(user));
      c.catObj = nullptr;
      body();
      releaseSessionCatalog();
      ASSERT_TRUE(c.SetAuthId(before.c_str()));
    });
  }
  int run(const std::string& text) {
    NewScheduler s;
    const int rc = schedule(s, "EMPTY_HEADER " + text + " END_OF_PLAN");
    last = s.pending.Length();
    return rc;
  }
  static const char* openName() {
    return client().catObj != nullptr ? client().catObj->name() : nullptr;
  }
  int last = 0;  // operators the last run left pending
};

TEST_F(DatabaseNodes, ADatabaseIsCreatedOnlyWithNoneOpenAndLeftClosed) {
  withNoneOpen(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    EXPECT_EQ(last, 0);
    EXPECT_EQ(client().catObj, nullptr) << "the new database is not open";
    ASSERT_EQ(run("openDb D1"), 0) << internalText();
    EXPECT_STREQ(openName(), "D1");
    // With D1 open: 9 (-1009 for the user) and nothing made.
    EXPECT_EQ(run("createdb D2"), tarvDB_ALREADY_OPEN);
    EXPECT_EQ(client().GetErrMan()->GetUserErrorCode(), -1009) << internalText();
    EXPECT_STREQ(openName(), "D1") << "the open database stays open";
    catalog_testing::resetErrors();
    ASSERT_EQ(run("closeDb whatever"), 0) << internalText();
    EXPECT_EQ(run("openDb D2"), tarvDB_NOT_FOUND);
    EXPECT_EQ(client().catObj, nullptr);
    catalog_testing::resetErrors();
    // A second database of one name is refused.
    EXPECT_NE(run("createDb D1"), 0);
    EXPECT_EQ(client().catObj, nullptr);
  });
}

TEST_F(DatabaseNodes, OpeningReopeningAndClosingTheSessionsDatabase) {
  withNoneOpen(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    // The fixture's own catalog has SALES open beside the session's.
    const int others = users("SALES");
    testing::internal::CaptureStderr();
    ASSERT_EQ(run("openDb SALES"), 0) << internalText();
    Catalog* first = client().catObj;
    EXPECT_EQ(run("OPENDB SALES"), 0) << internalText();
    EXPECT_EQ(client().catObj, first) << "the same catalog, not reopened";
    EXPECT_EQ(users("SALES"), others + 1);
    ASSERT_EQ(run("opendb D1"), 0) << internalText();
    const std::string sock = std::to_string(client().sock);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Client " + sock + " is reopening the Catalog SALES!!!\nClient " + sock +
                  " forgot to close the last db <SALES>! Doing it ...\n");
    EXPECT_STREQ(openName(), "D1");
    EXPECT_EQ(users("SALES"), others) << "SALES was closed";
    // CLOSEDB closes whatever name it is given; with none open it is 13.
    EXPECT_EQ(run("closedb SALES"), 0) << internalText();
    EXPECT_EQ(client().catObj, nullptr);
    EXPECT_EQ(users("D1"), 0);
    EXPECT_EQ(run("closedb SALES"), tarvDB_NOT_OPEN);
    EXPECT_EQ(client().GetErrMan()->GetUserErrorCode(), -1013) << internalText();
    catalog_testing::resetErrors();
    // The session's end is content with nothing open.
    EXPECT_EQ(setupCloseDb(), 0);
  });
}

TEST_F(DatabaseNodes, BodiesThatDoNotReadAreRefused) {
  withNoneOpen(CatUsers::kAdministrator, [&] {
    for (const char* text : {"createdb", "opendb", "closedb", "dropdb", "createdb 'unended"}) {
      SCOPED_TRACE(text);
      NewScheduler s;
      EXPECT_EQ(schedule(s, std::string("EMPTY_HEADER ") + text), tarvCORRUPT_ASCII_PLAN)
          << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_EQ(client().catObj, nullptr);
      catalog_testing::resetErrors();
    }
    const std::string tooLong = "createdb " + std::string(80, 'D');
    EXPECT_EQ(run(tooLong), tarvCORRUPT_ASCII_PLAN);
  });
}

TEST_F(DatabaseNodes, ADatabaseIsDroppedByItsOwnerOrTheAdministratorWithAllItsRelations) {
  // BOB makes his own database with two relations.
  withNoneOpen("BOB", [&] {
    ASSERT_EQ(run("createDb BOBS"), 0) << internalText();
    ASSERT_EQ(run("openDb BOBS"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    relation(cat, "T1", {{"A", AdtInfo::_Int4Adt}});
    relation(cat, "T2", {{"A", AdtInfo::_Int4Adt}});
    cat.FlushCache(false);
    ASSERT_EQ(run("closeDb BOBS"), 0) << internalText();

    // Another owner's database is refused before anything is opened.
    const int others = users("SALES");
    EXPECT_EQ(run("dropDb SALES"), tarvNOT_AUTHORIZED_FOR_COMMAND);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(client().catObj, nullptr);
    EXPECT_EQ(users("SALES"), others);
    catalog_testing::resetErrors();

    // His own: one RemoveFile of both relations and the database's name,
    // the database open until the plan's end drops it.
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER dropdb BOBS END_OF_PLAN"), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<RemoveFile*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(s.prevOp, op);
    std::vector<std::string> rels(op->relationNames.begin(), op->relationNames.end());
    std::sort(rels.begin(), rels.end());
    EXPECT_EQ(rels, (std::vector<std::string>{"T1", "T2"}));
    EXPECT_STREQ(op->database, "BOBS");
    EXPECT_STREQ(openName(), "BOBS");
    EXPECT_TRUE(names(s.tmpNames).empty());
    releaseSessionCatalog();

    // The administrator drops another's; one that another session has open
    // (the fixture's SALES) is refused before anything is built; an
    // unknown one opens nothing.
    ASSERT_TRUE(client().SetAuthId(CatUsers::kAdministrator));
    NewScheduler t;
    ASSERT_EQ(schedule(t, "EMPTY_HEADER dropdb BOBS END_OF_PLAN"), 0) << internalText();
    EXPECT_EQ(t.pending.Length(), 1);
    EXPECT_STREQ(openName(), "BOBS");
    releaseSessionCatalog();
    EXPECT_EQ(run("dropdb SALES"), tarvDATABASE_IN_USE);
    EXPECT_EQ(last, 0);
    releaseSessionCatalog();
    catalog_testing::resetErrors();
    EXPECT_NE(run("dropdb NOWHERE"), 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(client().catObj, nullptr);
  });
}

// The same session on a scripted cluster of two nodes, whose data servers
// answer every RemoveFile with success, so that the plans of the drops run
// to their end and their final processing changes the catalog.
class DatabaseRuns : public DatabaseNodes {
 protected:
  void SetUp() override {
    DatabaseNodes::SetUp();
    memManager = &memory;
    threadManager = &threads;
    world.port->scripts[tarv_op_t::REMOVEFILE].first = operators_testing::answer_t{};
  }
  void TearDown() override {
    memManager = nullptr;
    threadManager = nullptr;
    DatabaseNodes::TearDown();
  }
  // withNoneOpen with the session's ports the scripted cluster's.
  void running(const char* user, const std::function<void()>& body) {
    withNoneOpen(user, [&] {
      auto& t = *static_cast<tarvthread_t*>(bpthread_t::me());
      W_COERCE(world.self.acquire());
      W_COERCE(world.control.acquire());
      t.epSelf = world.self;
      t.epControl = world.control;
      NewScheduler s;
      t.new_scheduler = &s;
      body();
      t.new_scheduler = nullptr;
    });
  }
  bool exists(const char* name) {
    bool found = false;
    ExtentRec rec;
    EXPECT_EQ(dynamic_cast<SessionCatalog*>(client().catObj)->extentExists(name, found, rec), 0)
        << internalText();
    return found;
  }
  // How many RemoveFile messages went to the data servers naming each of
  // names (as a whole name: its length word before it).
  std::vector<int> removals(const std::vector<std::string>& names) const {
    std::vector<int> counts;
    for (const std::string& n : names) {
      std::string word(4, '\0');
      w_be::store32(word.data(), static_cast<uint32_t>(n.size() + 1));
      word += n;
      int count = 0;
      for (const auto& m : world.port->sends) {
        const std::string bytes(m.bytes.begin(), m.bytes.end());
        if (w_be::load32(m.bytes.data()) == tarv_op_t::REMOVEFILE &&
            bytes.find(word) != std::string::npos)
          ++count;
      }
      counts.push_back(count);
    }
    return counts;
  }

  static constexpr const char* kMark = "__QTMPF_";
  operators_testing::ScriptedWorld world{2, 2};
  MemManager memory{{100, 100}};
  ThreadManager threads{2};
};

TEST_F(DatabaseRuns, ClosingDropsTheTemporariesByTheirWholeNames) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(setupOpenDb("SALES"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    const AttrDesc a = catalog_testing::attrDesc("X", AdtInfo::_Int4Adt, 4, false);
    ASSERT_EQ(cat.createExtent("a", 1, &a, false), 0) << internalText();
    // Temporary names carry the catalog's mark.
    const std::string ab = std::string(kMark) + "a b", c = std::string(kMark) + "c";
    ASSERT_EQ(cat.createExtent(ab.c_str(), 1, &a, true), 0) << internalText();
    ASSERT_EQ(cat.createExtent(c.c_str(), 1, &a, true), 0) << internalText();
    const std::string a1 = std::string(kMark) + "a";
    ASSERT_EQ(cat.createExtent(a1.c_str(), 1, &a, true), 0) << internalText();
    ASSERT_EQ(setupCloseDb(), 0) << internalText();
    EXPECT_EQ(client().catObj, nullptr);
    // "a b" is one name: its drop removes no relation "a".
    EXPECT_EQ(removals({ab, c, a1, "a"}), (std::vector<int>{2, 2, 2, 0}))
        << "each temporary once on each node, nothing else";
    ASSERT_EQ(setupOpenDb("SALES"), 0) << internalText();
    EXPECT_TRUE(exists("a")) << "the database's own relation is kept";
    ASSERT_EQ(setupCloseDb(), 0) << internalText();

    // OPENDB of another database closes the open one with its temporaries.
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    ASSERT_EQ(run("openDb SALES"), 0) << internalText();
    const std::string d = std::string(kMark) + "d";
    ASSERT_EQ(dynamic_cast<SessionCatalog*>(client().catObj)->createExtent(d.c_str(), 1, &a, true),
              0)
        << internalText();
    testing::internal::CaptureStderr();
    ASSERT_EQ(run("openDb D1"), 0) << internalText();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(removals({d}), (std::vector<int>{2}));
    EXPECT_STREQ(openName(), "D1");
  });
}

TEST_F(DatabaseRuns, ADroppedDatabaseGoesWithItsRelationsAndOneInUseStaysWhole) {
  running("BOB", [&] {
    ASSERT_EQ(run("createDb BOBS"), 0) << internalText();
    ASSERT_EQ(setupOpenDb("BOBS"), 0) << internalText();
    relation(*dynamic_cast<SessionCatalog*>(client().catObj), "T1", {{"A", AdtInfo::_Int4Adt}});
    dynamic_cast<SessionCatalog*>(client().catObj)->FlushCache(false);
    ASSERT_EQ(setupCloseDb(), 0) << internalText();

    // Another session has BOBS open: refused before anything is removed,
    // the session left with BOBS open and every row in place.
    {
      SessionCatalog other;
      ASSERT_EQ(other.openDb("BOBS"), 0) << internalText();
      AsciiPlan reader;
      EXPECT_EQ(reader.runSimpleAsciiPlan("dropDb BOBS\n"), tarvDATABASE_IN_USE);
      EXPECT_NE(internalText().find("Can't drop database"), std::string::npos) << internalText();
      EXPECT_EQ(removals({"T1"}), (std::vector<int>{0}));
      EXPECT_STREQ(openName(), "BOBS");
      EXPECT_TRUE(exists("T1"));
      catalog_testing::resetErrors();
    }
    ASSERT_EQ(setupCloseDb(), 0) << internalText();

    // His own, alone: its relation's stores go on both nodes, then the
    // database, and the session has none open.
    AsciiPlan reader;
    ASSERT_EQ(reader.runSimpleAsciiPlan("dropDb BOBS\n"), 0) << internalText();
    EXPECT_EQ(removals({"T1"}), (std::vector<int>{2}));
    EXPECT_EQ(client().catObj, nullptr);
    EXPECT_EQ(run("openDb BOBS"), tarvDB_NOT_FOUND);
    catalog_testing::resetErrors();
    EXPECT_EQ(run("createDb BOBS"), 0) << internalText() << "the name is free again";

    // One without relations: the removal runs on the coordinator's node
    // alone and still drops the database.
    const size_t sent = world.port->sends.size();
    ASSERT_EQ(reader.runSimpleAsciiPlan("dropDb BOBS\n"), 0) << internalText();
    EXPECT_EQ(world.port->sends.size(), sent + 1);
    EXPECT_EQ(client().catObj, nullptr);
    EXPECT_EQ(run("openDb BOBS"), tarvDB_NOT_FOUND);
    catalog_testing::resetErrors();
  });
}

// The temporary relations of the session in the database it drops go with
// it, by plans of their own that run while the drop's plan is finishing and
// leave that plan alone.
TEST_F(DatabaseRuns, ADatabaseDroppedWithTemporariesOpenTakesThemToo) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    ASSERT_EQ(setupOpenDb("D1"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    relation(cat, "T1", {{"A", AdtInfo::_Int4Adt}});
    const AttrDesc a = catalog_testing::attrDesc("X", AdtInfo::_Int4Adt, 4, false);
    const std::string tmp = std::string(kMark) + "9";
    ASSERT_EQ(cat.createExtent(tmp.c_str(), 1, &a, true), 0) << internalText();
    AsciiPlan reader;
    ASSERT_EQ(reader.runSimpleAsciiPlan("dropDb D1\n"), 0) << internalText();
    EXPECT_EQ(removals({"T1", tmp}), (std::vector<int>{2, 2}));
    EXPECT_EQ(client().catObj, nullptr);
    EXPECT_EQ(run("openDb D1"), tarvDB_NOT_FOUND);
    catalog_testing::resetErrors();
  });
}

// A session that opens the database after the drop's plan was read is
// counted again at its end: the catalog refuses the drop, and the
// database's row is there after the statement.
TEST_F(DatabaseRuns, ADatabaseOpenedWhileItsDropRunsKeepsItsRow) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER dropDb D1 END_OF_PLAN"), 0) << internalText();
    ASSERT_EQ(s.completeOperatorTree(true), 0) << internalText();
    SessionCatalog other;
    ASSERT_EQ(other.openDb("D1"), 0) << internalText();
    EXPECT_EQ(s.executePlan(), tarvDATABASE_IN_USE);
    EXPECT_NE(internalText().find("Can't drop database"), std::string::npos) << internalText();
    catalog_testing::resetErrors();
    releaseSessionCatalog();
    EXPECT_EQ(run("openDb D1"), 0) << internalText() << "the row is there";
  });
}

// The session's transactions end as the session thread ends them for its
// catalog (a commit, an abort): a temporary a committed statement made
// outlives a later abort and is dropped when the database is closed; one
// whose own transaction aborted is gone, and nothing is sent for it.
TEST_F(DatabaseRuns, AfterAnAbortClosingDropsTheCommittedTemporariesAlone) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(setupOpenDb("SALES"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    const AttrDesc a = catalog_testing::attrDesc("X", AdtInfo::_Int4Adt, 4, false);
    const std::string kept = std::string(kMark) + "kept", undone = std::string(kMark) + "undone";
    ASSERT_EQ(cat.createExtent(kept.c_str(), 1, &a, true), 0) << internalText();
    cat.FlushCache(false);
    ASSERT_EQ(cat.createExtent(undone.c_str(), 1, &a, true), 0) << internalText();
    testing::internal::CaptureStdout();
    cat.FlushCache(true);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exists(kept.c_str()));
    EXPECT_FALSE(exists(undone.c_str()));
    ASSERT_EQ(setupCloseDb(), 0) << internalText();
    EXPECT_EQ(removals({kept, undone}), (std::vector<int>{2, 0}));
  });
}

// A drop of the database that fails after its plan dropped the session's
// temporaries is aborted: the abort gives them back to the session, whose
// close then drops them again (their first drop was undone with it).
TEST_F(DatabaseRuns, AFailedDropOfTheDatabaseLeavesTheTemporariesToTheClose) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(run("createDb D1"), 0) << internalText();
    ASSERT_EQ(setupOpenDb("D1"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    const AttrDesc a = catalog_testing::attrDesc("X", AdtInfo::_Int4Adt, 4, false);
    const std::string tmp = std::string(kMark) + "5";
    ASSERT_EQ(cat.createExtent(tmp.c_str(), 1, &a, true), 0) << internalText();
    cat.FlushCache(false);
    NewScheduler s;
    ASSERT_EQ(schedule(s, "EMPTY_HEADER dropDb D1 END_OF_PLAN"), 0) << internalText();
    ASSERT_EQ(s.completeOperatorTree(true), 0) << internalText();
    {
      SessionCatalog other;
      ASSERT_EQ(other.openDb("D1"), 0) << internalText();
      EXPECT_EQ(s.executePlan(), tarvDATABASE_IN_USE);
    }
    catalog_testing::resetErrors();
    EXPECT_EQ(removals({tmp}), (std::vector<int>{2}));
    ASSERT_EQ(client().catObj, &cat);
    testing::internal::CaptureStdout();
    cat.FlushCache(true);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exists(tmp.c_str()));
    ASSERT_EQ(setupCloseDb(), 0) << internalText();
    EXPECT_EQ(removals({tmp}), (std::vector<int>{4}));
    EXPECT_EQ(run("openDb D1"), 0) << internalText() << "the database is there";
  });
}

// A close whose drops fail, and an open of a database that is not there,
// leave the open database as it was: the statement is aborted, which gives
// its drops' relations back, and the catalog that names them is still the
// session's. Released, their stores came back with nothing naming them;
// an open that failed after closing had dropped them already.
TEST_F(DatabaseRuns, AFailedCloseOrOpenKeepsTheOpenDatabaseAndItsTemporaries) {
  running(CatUsers::kAdministrator, [&] {
    ASSERT_EQ(setupOpenDb("SALES"), 0) << internalText();
    auto& cat = *dynamic_cast<SessionCatalog*>(client().catObj);
    const AttrDesc a = catalog_testing::attrDesc("X", AdtInfo::_Int4Adt, 4, false);
    const std::string one = std::string(kMark) + "one", two = std::string(kMark) + "two";
    ASSERT_EQ(cat.createExtent(one.c_str(), 1, &a, true), 0) << internalText();
    ASSERT_EQ(cat.createExtent(two.c_str(), 1, &a, true), 0) << internalText();
    cat.FlushCache(false);

    testing::internal::CaptureStderr();
    EXPECT_EQ(setupOpenDb("NOWHERE"), tarvDB_NOT_FOUND);
    (void)testing::internal::GetCapturedStderr();
    catalog_testing::resetErrors();
    EXPECT_EQ(client().catObj, &cat);
    EXPECT_EQ(removals({one, two}), (std::vector<int>{0, 0})) << "nothing dropped";

    world.port->scripts[tarv_op_t::REMOVEFILE].first =
        operators_testing::answer_t{tarvEXT_NOT_FOUND, 0, "no\n"};
    EXPECT_NE(setupCloseDb(), 0);
    catalog_testing::resetErrors();
    ASSERT_EQ(client().catObj, &cat) << "the catalog stays for the abort";
    testing::internal::CaptureStdout();
    cat.FlushCache(true);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exists(one.c_str()));
    EXPECT_TRUE(exists(two.c_str()));

    // Once the data servers drop them, the close takes them and the catalog.
    world.port->scripts[tarv_op_t::REMOVEFILE].first = operators_testing::answer_t{};
    const std::vector<int> before = removals({one, two});
    ASSERT_EQ(setupCloseDb(), 0) << internalText();
    EXPECT_EQ(client().catObj, nullptr);
    const std::vector<int> after = removals({one, two});
    EXPECT_EQ(after[0] - before[0], 2);
    EXPECT_EQ(after[1] - before[1], 2);
  });
}

}  // namespace
