// The facade's user, privilege and transaction statements on a real catalog
// through the server's backend: accounts made, changed and dropped (PUBLIC
// refused, passwords in no error text), grants stored as the catalog keeps
// them, a case table of revokes run by the plans the facade writes (plain,
// quoted and folded names, other grantors' rows kept), a temporary
// relation's revoke in the session's caches, a dropped user's rights, and a
// revoke and a grant that bind another session's next check inside its open
// transaction.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "access/cat_access.h"
#include "access/cat_users.h"
#include "access/password.h"
#include "access/privileges.h"
#include "sql/catalog/testing/catalog_plan_runner.h"
#include "grant_rows.h"
#include "sql/catalog/acat.h"
#include "pcomm_access.h"
#include "relation_fixture.h"
#include "rows_fixture.h"
#include "session_fakes.h"
#include "session_user.h"
#include "string_array.h"
#include "twopc_maps.h"

namespace {
namespace acat_privileges_tests {

using acat_testing::CatalogPlanRunner;
using catalog_testing::addOwnedTable;
using catalog_testing::grantRows;
using catalog_testing::internalText;
using catalog_testing::resetErrors;
using catalog_testing::SessionUser;
using Rows = std::vector<std::string>;

constexpr const char* kDb = "SHOP";

StringArray list(std::initializer_list<const char*> entries) {
  StringArray a;
  for (const char* e : entries) a << e;
  return a;
}

class AcatPrivileges : public catalog_testing::CatalogRowsTest {
 protected:
  void SetUp() override {
    CatalogRowsTest::SetUp();
    setPasswordCost(1);
  }
  void TearDown() override {
    setPasswordCost(0);
    CatalogRowsTest::TearDown();
  }

  // body with a facade open on db as the session's catalog, logged in as
  // _SYSTEM, in a transaction aborted at the end unless commit.
  void inDb(const char* db, const std::function<void(NewCatalog&, SessionUser&)>& body,
            bool commit = false) {
    bootstrap();
    inXct(
        [&] {
          FakePredCatalog plan;
          catalog_testing::knowCatalogRelations(plan, *session);
          SessionCatalog f(session.get());
          ASSERT_EQ(f.openDb(db), 0) << internalText();
          SessionUser s("_SYSTEM", &f);
          body(*f.GetNewCatalog(), s);
          f.FlushCache(!commit);
        },
        commit);
  }
  // Users bob, carol and dave; Orders and O'Hara owned by BOB, with the
  // grants the cases revoke: bob's of SELECT on Orders to CAROL, DAVE and
  // PUBLIC and of _DELETE to CAROL, and of SELECT on O'Hara to CAROL; and
  // the administrator's of SELECT on Orders to CAROL.
  static void grantsOfTheCases(NewCatalog& c, SessionUser& s) {
    for (const char* u : {"bob", "carol", "dave"})
      ASSERT_EQ(CatUsers::Create(u, "pw"), 0) << internalText();
    addOwnedTable(c, "Orders", 1001, "BOB");
    addOwnedTable(c, "O'Hara", 1002, "BOB");
    ASSERT_EQ(Acat_t::grant_privilege("carol", "Orders", "SELECT", false), 0) << internalText();
    s.as("bob");
    for (const char* u : {"carol", "DAVE", "public"})
      ASSERT_EQ(Acat_t::grant_privilege(u, "Orders", "SELECT", false), 0) << internalText();
    ASSERT_EQ(Acat_t::grant_privilege("carol", "Orders", "_DELETE", true), 0) << internalText();
    ASSERT_EQ(Acat_t::grant_privilege("carol", "O'Hara", "SELECT", false), 0) << internalText();
  }
  static bool allowed(SessionUser& s, const char* user, const char* table, ePrivilegeType p) {
    s.as(user);
    bool answer = false;
    EXPECT_EQ(Acat_t::current_user_has_privilege(table, p, answer), 0) << internalText();
    return answer;
  }
};

TEST_F(AcatPrivileges, AccountsAreMadeChangedAndDroppedButNeverCalledPublic) {
  inDb(GlobalCatName, [&](NewCatalog&, SessionUser&) {
    ASSERT_EQ(Acat_t::create_user("carol", "first-pw"), 0) << internalText();
    bool ok = false;
    ASSERT_EQ(CatUsers::Authenticate("CAROL", "first-pw", ok), 0);
    EXPECT_TRUE(ok);
    ASSERT_EQ(Acat_t::alter_user("Carol", "second-pw"), 0) << internalText();
    ASSERT_EQ(CatUsers::Authenticate("carol", "first-pw", ok), 0);
    EXPECT_FALSE(ok);
    ASSERT_EQ(CatUsers::Authenticate("carol", "second-pw", ok), 0);
    EXPECT_TRUE(ok);

    // PUBLIC stands for every user and is none: in any case it is refused.
    resetErrors();
    EXPECT_EQ(Acat_t::create_user("public", "pw"), tarvUSER_ALREADY_EXISTS);
    EXPECT_EQ(Acat_t::alter_user("PUBLIC", "pw"), tarvUSER_DOES_NOT_EXIST);
    EXPECT_EQ(Acat_t::drop_user("Public"), tarvUSER_DOES_NOT_EXIST);

    // A refused password, or a refused account with a password, leaves the
    // password in no error text.
    struct Refused {
      const char* user;
      std::string password;
      int code;
    };
    const Refused refused[] = {
        {"CAROL", "third-pw-kept-secret", tarvUSER_ALREADY_EXISTS},
        {"erin", std::string(257, 'q'), tarvFAILURE},
        {"erin", "", tarvFAILURE},
    };
    for (const Refused& k : refused) {
      SCOPED_TRACE(k.user);
      resetErrors();
      EXPECT_EQ(Acat_t::create_user(k.user, k.password.c_str()), k.code);
      BaseErrorManager* em = BaseErrorManager::MyErrorManager();
      if (!k.password.empty()) {
        EXPECT_EQ(std::string(em->GetInternalErrorString()).find(k.password), std::string::npos);
        EXPECT_EQ(std::string(em->GetExplanation()).find(k.password), std::string::npos);
        EXPECT_EQ(std::string(em->GetUserErrorString()).find(k.password), std::string::npos);
      }
    }
    CatalogArray<CusersInfo> rows;
    ASSERT_EQ(CatUsers::Find(CatAccess().ops(), "erin", rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0);

    ASSERT_EQ(Acat_t::drop_user("carol"), 0) << internalText();
    ASSERT_EQ(CatUsers::Find(CatAccess().ops(), "carol", rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0);
    resetErrors();
    EXPECT_EQ(Acat_t::drop_user("_system"), tarvNOT_AUTHORIZED_FOR_COMMAND);
  });
}

TEST_F(AcatPrivileges, GrantsAreStoredFoldedUnderTheRelationsExactName) {
  makeDatabase(kDb);
  inDb(kDb, [&](NewCatalog& c, SessionUser& s) {
    grantsOfTheCases(c, s);
    EXPECT_EQ(grantRows(c), (Rows{"CAROL _SYSTEM Orders SELECT 0", "CAROL BOB Orders SELECT 0",
                                  "DAVE BOB Orders SELECT 0", "PUBLIC BOB Orders SELECT 0",
                                  "CAROL BOB Orders _DELETE 1", "CAROL BOB O'Hara SELECT 0"}));
    resetErrors();
    s.as("carol");
    EXPECT_EQ(Acat_t::grant_privilege("dave", "Orders", "UPDATE", false), tarvFAILURE)
        << "only the owner and the administrator grant";
    bool may = true;
    EXPECT_EQ(Acat_t::current_user_can_grant_privilege("Orders", ePrivilegeType::UPDATE, may), 0);
    EXPECT_FALSE(may);
    s.as("bob");
    EXPECT_EQ(Acat_t::current_user_can_grant_privilege("Orders", ePrivilegeType::UPDATE, may), 0);
    EXPECT_TRUE(may);
  });
}

// Each case starts from the grants above in a transaction of its own. The
// check of carol's SELECT on Orders runs before the revoke too, so the
// session's cached rows are what a stale answer would come from.
TEST_F(AcatPrivileges, RevokesDeleteTheRevokersGrantsOfTheNamesAsTheyAreStored) {
  makeDatabase(kDb);
  const Rows all = {"CAROL _SYSTEM Orders SELECT 0", "CAROL BOB Orders SELECT 0",
                    "DAVE BOB Orders SELECT 0",      "PUBLIC BOB Orders SELECT 0",
                    "CAROL BOB Orders _DELETE 1",    "CAROL BOB O'Hara SELECT 0"};
  struct Case {
    const char* what;
    const char* revoker;
    std::vector<const char*> grantees;
    const char* table;
    std::vector<const char*> privileges;
    Rows gone;
    bool daveSelects;  // dave's SELECT on Orders afterwards
    int code = 0;      // the revoke's answer
  };
  const Case cases[] = {
      {"a plain name, upper-cased by the scanner",
       "BOB",
       {"CAROL"},
       "Orders",
       {"SELECT"},
       {"CAROL BOB Orders SELECT 0"},
       true},
      {"a quoted name in lower case",
       "BOB",
       {"carol"},
       "Orders",
       {"SELECT"},
       {"CAROL BOB Orders SELECT 0"},
       true},
      {"a quoted name in mixed case",
       "BOB",
       {"Carol"},
       "Orders",
       {"SELECT"},
       {"CAROL BOB Orders SELECT 0"},
       true},
      {"a login in lower case",
       "bob",
       {"carol"},
       "Orders",
       {"SELECT"},
       {"CAROL BOB Orders SELECT 0"},
       true},
      {"two privileges from two grantees",
       "BOB",
       {"carol", "dave"},
       "Orders",
       {"SELECT", "_DELETE"},
       {"CAROL BOB Orders SELECT 0", "DAVE BOB Orders SELECT 0", "CAROL BOB Orders _DELETE 1"},
       true},
      {"from PUBLIC and dave",
       "BOB",
       {"public", "dave"},
       "Orders",
       {"SELECT"},
       {"DAVE BOB Orders SELECT 0", "PUBLIC BOB Orders SELECT 0"},
       false},
      {"a name with a quote",
       "BOB",
       {"carol"},
       "O'Hara",
       {"SELECT"},
       {"CAROL BOB O'Hara SELECT 0"},
       true},
      {"the administrator's own grant",
       "_SYSTEM",
       {"carol"},
       "Orders",
       {"SELECT"},
       {"CAROL _SYSTEM Orders SELECT 0"},
       true},
      // Only the owner and the administrator may revoke: anyone else is
      // refused, and of a relation there is not nobody is the owner.
      {"relation names are exact", "BOB", {"carol"}, "orders", {"SELECT"}, {}, true, tarvFAILURE},
      {"a revoker who may not grant",
       "carol",
       {"dave"},
       "Orders",
       {"SELECT"},
       {},
       true,
       tarvFAILURE},
      {"a user without an account", "BOB", {"zed"}, "Orders", {"SELECT"}, {}, true},
      {"a privilege not granted", "BOB", {"dave"}, "Orders", {"UPDATE"}, {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    inDb(kDb, [&](NewCatalog& c, SessionUser& s) {
      grantsOfTheCases(c, s);
      ASSERT_TRUE(allowed(s, "dave", "Orders", ePrivilegeType::SELECT));
      CatalogPlanRunner runner;
      s.as(k.revoker);
      StringArray grantees, privileges;
      for (const char* g : k.grantees) grantees << g;
      for (const char* p : k.privileges) privileges << p;
      ASSERT_EQ(Acat_t::revoke_privilege(grantees, k.table, privileges), k.code) << internalText();
      EXPECT_EQ(runner.plans.size(), k.code == 0 ? 1u : 0u);
      Rows left;
      for (const std::string& r : all) {
        bool gone = false;
        for (const std::string& g : k.gone) gone = gone || g == r;
        if (!gone) left.push_back(r);
      }
      EXPECT_EQ(grantRows(c), left);
      EXPECT_EQ(allowed(s, "dave", "Orders", ePrivilegeType::SELECT), k.daveSelects);
    });
  }
}

// Without the plan reader of the server the delete is refused as not
// supported, and nothing is deleted.
TEST_F(AcatPrivileges, TheServersOwnRunnerRefusesTheRevokesPlanForNow) {
  makeDatabase(kDb);
  inDb(kDb, [&](NewCatalog& c, SessionUser& s) {
    grantsOfTheCases(c, s);
    const Rows before = grantRows(c);
    resetErrors();
    EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), "Orders", list({"SELECT"})),
              tarvNOT_IMPLEMENTED);
    EXPECT_EQ(grantRows(c), before);
  });
}

// A user made again under a dropped user's name starts without its rights,
// also in the session that checked them before the drop.
TEST_F(AcatPrivileges, ADroppedUsersRightsLeaveTheSessionsCaches) {
  makeDatabase(kDb);
  inDb(kDb, [&](NewCatalog& c, SessionUser& s) {
    grantsOfTheCases(c, s);
    ASSERT_TRUE(allowed(s, "carol", "O'Hara", ePrivilegeType::SELECT));
    s.as("_SYSTEM");
    ASSERT_EQ(Acat_t::drop_user("carol"), 0) << internalText();
    ASSERT_EQ(Acat_t::create_user("carol", "pw"), 0) << internalText();
    EXPECT_FALSE(allowed(s, "carol", "O'Hara", ePrivilegeType::SELECT));
    EXPECT_EQ(grantRows(c), (Rows{"DAVE BOB Orders SELECT 0", "PUBLIC BOB Orders SELECT 0"}));
  });
}

// Carol's transaction reads her right, bob revokes it and commits, and
// carol's next check, still in her first transaction, is refused; bob
// grants it again and commits, and her next check is allowed again.
TEST_F(AcatPrivileges, ARevokeAndAGrantBindAnotherSessionAtItsNextCheckInsideItsTransaction) {
  makeDatabase(kDb);
  inDb(
      kDb,
      [&](NewCatalog& c, SessionUser& s) {
        ASSERT_EQ(CatUsers::Create("bob", "pw"), 0) << internalText();
        ASSERT_EQ(CatUsers::Create("carol", "pw"), 0) << internalText();
        addOwnedTable(c, "Orders", 1001, "BOB");
        s.as("bob");
        ASSERT_EQ(Acat_t::grant_privilege("carol", "Orders", "SELECT", false), 0) << internalText();
      },
      true);

  tid_map tids;
  shared_xct_table = &tids;
  session_testing::fake_commit_service coord;
  PCommTestAccess::setNodeCount(1);
  FakePredCatalog plan;
  catalog_testing::knowCatalogRelations(plan, *session);
  CatalogPlanRunner runner;
  sevsem_t checked, revoked, checkedAgain, granted;
  constexpr timeout_in_ms kWait = 30000;
  bool before = false, after = true, regranted = false, stillOpen = false;

  ClientDesc carol(-1), bob(-1);
  ASSERT_TRUE(carol.SetAuthId("CAROL"));
  ASSERT_TRUE(bob.SetAuthId("bob"));
  session_testing::fn_tarvthread carolThread(11, &carol, [&](tarvthread_t& t) {
    ASSERT_EQ(Acat_t::begin_trans(), 0) << internalText();
    SessionCatalog f(session.get());
    carol.catObj = &f;
    EXPECT_EQ(f.openDb(kDb), 0) << internalText();
    EXPECT_EQ(Acat_t::current_user_has_privilege("Orders", ePrivilegeType::SELECT, before), 0)
        << internalText();
    xct_t* first = t.xct();
    W_COERCE(checked.post());
    EXPECT_FALSE(revoked.wait(kWait).is_error()) << "bob's revoke never came";
    stillOpen = first != nullptr && t.xct() == first;
    EXPECT_EQ(Acat_t::current_user_has_privilege("Orders", ePrivilegeType::SELECT, after), 0)
        << internalText();
    W_COERCE(checkedAgain.post());
    EXPECT_FALSE(granted.wait(kWait).is_error()) << "bob's grant never came";
    stillOpen = stillOpen && t.xct() == first;
    EXPECT_EQ(Acat_t::current_user_has_privilege("Orders", ePrivilegeType::SELECT, regranted), 0)
        << internalText();
    EXPECT_EQ(Acat_t::abort_trans(), 0) << internalText();
    carol.catObj = nullptr;
  });
  session_testing::fn_tarvthread bobThread(12, &bob, [&](tarvthread_t&) {
    EXPECT_FALSE(checked.wait(kWait).is_error()) << "carol's check never came";
    ASSERT_EQ(Acat_t::begin_trans(), 0) << internalText();
    SessionCatalog f(session.get());
    bob.catObj = &f;
    EXPECT_EQ(f.openDb(kDb), 0) << internalText();
    EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), "Orders", list({"SELECT"})), 0)
        << internalText();
    EXPECT_EQ(Acat_t::end_trans(), 0) << internalText();
    // Nothing is open any more: both ends succeed and do nothing.
    EXPECT_EQ(Acat_t::end_trans(), 0) << internalText();
    EXPECT_EQ(Acat_t::abort_trans(), 0) << internalText();
    W_COERCE(revoked.post());
    EXPECT_FALSE(checkedAgain.wait(kWait).is_error()) << "carol's second check never came";
    ASSERT_EQ(Acat_t::begin_trans(), 0) << internalText();
    EXPECT_EQ(Acat_t::grant_privilege("carol", "Orders", "SELECT", false), 0) << internalText();
    EXPECT_EQ(Acat_t::end_trans(), 0) << internalText();
    bob.catObj = nullptr;
    W_COERCE(granted.post());
  });
  W_COERCE(carolThread.fork());
  W_COERCE(bobThread.fork());
  W_COERCE(carolThread.wait());
  W_COERCE(bobThread.wait());
  PCommTestAccess::setNodeCount(0);
  shared_xct_table = nullptr;

  EXPECT_TRUE(before) << "carol held the right when her transaction began";
  EXPECT_TRUE(stillOpen) << "her later checks ran in the same transaction";
  EXPECT_FALSE(after) << "bob's committed revoke binds her next check";
  EXPECT_TRUE(regranted) << "and so does his committed grant";
  EXPECT_EQ(runner.plans.size(), 1u);
}

// Temporary relations are made on a session thread of a cluster.
class AcatTemporaryGrants : public catalog_testing::RelationDefinitionTest {
 protected:
  void SetUp() override {
    RelationDefinitionTest::SetUp();
    setPasswordCost(1);
  }
  void TearDown() override {
    setPasswordCost(0);
    RelationDefinitionTest::TearDown();
  }
};

TEST_F(AcatTemporaryGrants, ATemporaryRelationsGrantIsRevokedWhereItLives) {
  onFacade([&](SessionCatalog& f, NewCatalog& c) {
    ClientDesc* me = CatAccess::session();
    ASSERT_NE(me, nullptr);
    me->catObj = &f;
    auto allowedTo = [&](const char* user, const char* table, ePrivilegeType p) {
      EXPECT_TRUE(me->SetAuthId(user));
      bool answer = false;
      EXPECT_EQ(Acat_t::current_user_has_privilege(table, p, answer), 0) << internalText();
      EXPECT_TRUE(me->SetAuthId(catalog_testing::kRelationOwner));
      return answer;
    };
    ASSERT_EQ(CatUsers::Create("carol", "pw"), 0) << internalText();
    char temp[80];
    ASSERT_EQ(f.getTmpFileName(temp, sizeof temp), 0) << internalText();
    const AttrDesc attrs[] = {catalog_testing::attrDesc("A", AdtInfo::_Int4Adt, 4, true)};
    ASSERT_EQ(f.createExtent(temp, 1, attrs, true), 0) << internalText();
    ASSERT_TRUE(c.isCacheOnly(CacheKey(temp)));
    ASSERT_EQ(Acat_t::grant_privilege("carol", temp, "SELECT", false), 0) << internalText();
    ASSERT_EQ(Acat_t::grant_privilege("carol", temp, "INSERT", false), 0) << internalText();
    ASSERT_TRUE(allowedTo("carol", temp, ePrivilegeType::SELECT));

    CatalogPlanRunner runner;
    ASSERT_EQ(Acat_t::revoke_privilege(list({"CAROL"}), temp, list({"SELECT"})), 0)
        << internalText();
    EXPECT_TRUE(runner.plans.empty()) << "nothing of it is stored";
    EXPECT_FALSE(allowedTo("carol", temp, ePrivilegeType::SELECT));
    EXPECT_TRUE(allowedTo("carol", temp, ePrivilegeType::INSERT));
    EXPECT_EQ(grantRows(c), Rows{});
    me->catObj = nullptr;
  });
}

}  // namespace acat_privileges_tests
}  // namespace
