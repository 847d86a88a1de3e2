// Privileges on a scratch catalog: the built-in read rights of a new user,
// grants to PUBLIC and to users (missing ones refused), who may grant, the
// rights that go with a dropped relation or user, the checks of statements
// for the administrator, owners and others, and the catalog access guard
// that lends the session's catalog or opens the system catalog for a call.
#include "access/privileges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/cat_access.h"
#include "access/cat_users.h"
#include "access/password.h"
#include "grant_rows.h"
#include "interface/sm.h"
#include "rows_fixture.h"
#include "session_user.h"
#include "string_adt.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using catalog_testing::SessionUser;

// A catalog that is no facade: the guard cannot lend it.
class OtherCatalog : public Catalog {
 public:
  // The overrides do nothing and report 0, so when a check refuses this catalog the refusal comes
  // from its kind and not from a catalog call that failed.
  void FlushCache(bool) override {}
  int addToUniverse(const TarvRectangle&) override { return 0; }
  int updateExtStats(const char*, const Statistics&) override { return 0; }
  int getAttrRec(const char*, int, AttrRec&) override { return 0; }
  int updateIndexStats(const char*, const char*, MinMaxVal, MinMaxVal, int) override { return 0; }
  int updateIndexStats(const char*, const char*, int) override { return 0; }
  int updateIndexStats(const char*, const char*, const TarvRectangle&) override { return 0; }
  int getExtentRec(const char*, ExtentRec&) override { return 0; }
  int getAttrRec(const char*, const char*, AttrRec&) override { return 0; }
  int getAttrByOffset(ExtentRec&, int, AttrRec&) override { return 0; }
  int getPartitionInfo(const char*, PartRec&) override { return 0; }
  int associateStoreWithExtent(const char*, const char*) override { return 0; }
};

class Privileges : public catalog_testing::CatalogRowsTest {
 protected:
  // The base fixture is set up before the password cost is changed, and TearDown goes the other
  // way round, so the cost is reset while the base fixture still stands.
  void SetUp() override {
    CatalogRowsTest::SetUp();
    setPasswordCost(1);
  }
  void TearDown() override {
    setPasswordCost(0);
    CatalogRowsTest::TearDown();
  }

  // A committed database db owned by owner, with its catalog files.
  void makeDatabase(const char* db, const char* owner) {
    // A test that wants its own database calls makeDatabase and then inDb, and both call
    // bootstrap, so bootstrap has to tolerate a second call within one test.
    bootstrap();
    // The true at the end commits. inDb opens the database in a transaction of its own, so the
    // files and the row must outlive this one.
    inXct(
        [&] {
          ASSERT_EQ(createDbFiles(ops, *session, db), 0) << internalText();
          // The row that describes a database belongs to the system catalog, so the session is
          // given that name before the insert.
          session->setName(GlobalCatName);
          CdatabasesInfo d;
          // All fields start as null and just the name and the owner are set. The owner is what
          // UserIsDbOwner compares and what the checks on creating and dropping tables rest on.
          d.InitNullFields();
          d.set_dbName(db);
          d.set_owner(owner);
          ASSERT_EQ(ops.insert(d, GlobalCatName), 0) << internalText();
        },
        true);
  }

  // Runs body in a transaction (aborted at the end) with a facade open on
  // db as the session's catalog, logged in as _SYSTEM.
  void inDb(const char* db,
            const std::function<void(SessionCatalog&, NewCatalog&, SessionUser&)>& body) {
    bootstrap();
    // The locals are destroyed in reverse order, so the session user goes before the facade its
    // descriptor points to. A failed ASSERT leaves this lambda, so body does not run when the
    // database could not be opened.
    inXct([&] {
      FakePredCatalog plan;
      catalog_testing::knowCatalogRelations(plan, *session);
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(db), 0) << internalText();
      SessionUser s("_SYSTEM", &f);
      body(f, *f.GetNewCatalog(), s);
      // This transaction ends in an abort, hence true. Where a test stands for a commit it passes
      // false.
      f.FlushCache(true);
    });
  }

  // The owner is written as the caller spells it, so tests can store "Bob" or an empty owner and
  // see how the comparison treats it.
  static void addTable(NewCatalog& c, const char* name, int relId, const char* owner) {
    catalog_testing::addOwnedTable(c, name, relId, owner);
  }
  // A relation's rows gone, as its drop leaves the catalog.
  static void removeTable(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> rows;
    StringAdt v(name);
    // The rows are deleted by exact name through the index. Privilege rows are not touched here,
    // so a test that imitates a whole drop calls RemoveGrantsOn itself.
    ASSERT_EQ(CatAccess::indexRemove(c, rows, CrelationsInfo::e_name, AdtInfo::_eq, v), 0)
        << internalText();
    // The catalog object has to forget what it cached of the relation, or the next check could
    // still find it after its rows are gone.
    c.FlushCache(true);
  }
  // A privilege row written as given, past Grant.
  static void addGrantRow(NewCatalog& c, const char* grantee, const char* table, const char* type) {
    // Insert applies none of Grant's checks and folds nothing, so a row may carry an unknown
    // privilege name, a grantee without an account or a relation that does not exist.
    CprivilegesInfo p;
    p.set_grantee(grantee);
    p.set_grantor("_SYSTEM");
    p.set_table_name(table);
    p.set_privilege_type(type);
    p.set_grantOption(false);
    ASSERT_EQ(c.Insert(p), 0) << internalText();
  }
  // The rows a test added are listed, without the built-in ones: a new user can read SYS_USERS
  // through a stored row, yet the counts in these tests start at 0.
  static std::vector<std::string> grants(NewCatalog& c) { return catalog_testing::grantRows(c); }
  // An error is reported as a test failure here, so a false answer cannot hide a check that went
  // wrong where a refusal was expected.
  static bool allowed(const char* table, ePrivilegeType p) {
    bool flag = false;
    EXPECT_EQ(CatPrivileges::CurrentUserAllowed(table, p, flag), 0) << internalText();
    return flag;
  }
  // One question and its expected answer. The user is spelled as a login might type it, while the
  // table must match the stored name exactly.
  struct Right {
    const char* user;
    const char* table;
    ePrivilegeType privilege;
    bool allowed;
  };
  // Each case asked of Possesses and, logged in as its user, of
  // CurrentUserAllowed: both give its answer.
  static void expectRights(SessionUser& s, const std::vector<Right>& cases) {
    for (const Right& k : cases) {
      SCOPED_TRACE(std::string(k.user) + " " + k.table + " " + std::to_string(int(k.privilege)));
      // The flag starts as the opposite of the expected answer, so a call that returns 0 without
      // setting it fails the comparison.
      bool flag = !k.allowed;
      // Possesses is asked before the login changes, so the session still belongs to the previous
      // user and the answer has to come from the user argument.
      EXPECT_EQ(CatPrivileges::Possesses(k.user, k.table, k.privilege, flag), 0) << internalText();
      EXPECT_EQ(flag, k.allowed);
      // The session stays logged in as the user of the last case. A caller that goes on with
      // administrator work must log in again first.
      s.as(k.user);
      EXPECT_EQ(allowed(k.table, k.privilege), k.allowed);
    }
  }
  static void users(std::initializer_list<const char*> names) {
    // A failed ASSERT returns from this helper alone and the test goes on, so later failures in a
    // test may just follow from an account that was not created.
    for (const char* n : names) ASSERT_EQ(CatUsers::Create(n, "pw"), 0) << internalText();
  }
};

// No grant is made here, so each right CAROL holds comes from the built-in rows. An unknown
// relation or privilege value gives a refusal with return code 0, not an error.
TEST_F(Privileges, ANewUserReadsTheBuiltInPublicRelationsOnly) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog&, SessionUser& s) {
    users({"carol"});
    expectRights(
        s, {
               {"CAROL", "SYS_USERS", ePrivilegeType::SELECT, true},
               {"CAROL", "SYS_RELATIONS", ePrivilegeType::SELECT, true},
               {"CAROL", "SYS_V_LOCKS", ePrivilegeType::SELECT, false},
               {"CAROL", "SYS_AUTHENTICATE", ePrivilegeType::SELECT, false},
               {"CAROL", "SYS_USERS", ePrivilegeType::INSERT, false},
               {"CAROL", "SYS_USERS", ePrivilegeType::_DELETE, false},
               {"CAROL", "sys_users", ePrivilegeType::SELECT, false},  // relation names are exact
               {"CAROL", "NOWHERE", ePrivilegeType::SELECT, false},
               {"CAROL", "SYS_USERS", ePrivilegeType(0), false},
               // The administrator holds every right, also on no relation.
               {"_system", "SYS_V_LOCKS", ePrivilegeType::SELECT, true},
               {"_SYSTEM", "SYS_AUTHENTICATE", ePrivilegeType::UPDATE, true},
               {"_SYSTEM", "NOWHERE", ePrivilegeType::REFERENCES, true},
           });
  });
}

TEST_F(Privileges, GrantsToPublicAndToUsersAreStoredFoldedUnderTheRelationsExactName) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog& c, SessionUser& s) {
    users({"bob", "carol", "dave"});
    addTable(c, "Orders", 1001, "BOB");
    s.as("bob");
    EXPECT_TRUE(allowed("Orders", ePrivilegeType::UPDATE)) << "the owner holds every right";
    s.as("carol");
    // Carol is refused before the grants are made. The session has then read its privilege rows
    // once, and the later true answers show that Grant makes it look again.
    EXPECT_FALSE(allowed("Orders", ePrivilegeType::SELECT));

    s.as("BOB");
    ASSERT_EQ(CatPrivileges::Grant("public", "Orders", "SELECT", false), 0) << internalText();
    ASSERT_EQ(CatPrivileges::Grant("Carol", "Orders", "_DELETE", true), 0) << internalText();
    // A row reads grantee, grantor, table, privilege, option. "Carol" is stored as CAROL, the
    // grantor is the session user BOB, the table keeps its case and the option true shows as 1.
    EXPECT_EQ(grants(c), (std::vector<std::string>{"PUBLIC BOB Orders SELECT 0",
                                                   "CAROL BOB Orders _DELETE 1"}));
    // Dave has no row of his own, so his SELECT can come from the PUBLIC row alone, which names no
    // other privilege.
    for (const char* user : {"carol", "DAVE"}) {
      s.as(user);
      EXPECT_TRUE(allowed("Orders", ePrivilegeType::SELECT)) << user;
      EXPECT_FALSE(allowed("Orders", ePrivilegeType::INSERT)) << user;
    }
    s.as("carol");
    EXPECT_TRUE(allowed("Orders", ePrivilegeType::_DELETE));
    s.as("dave");
    // Carol's _DELETE row names one grantee, so it gives dave nothing, although both share the
    // PUBLIC row.
    EXPECT_FALSE(allowed("Orders", ePrivilegeType::_DELETE));

    // A missing grantee is refused by name as typed; PUBLIC needs no account.
    s.as("bob");
    EXPECT_EQ(CatPrivileges::Grant("Nobody", "Orders", "INSERT", false), tarvUSER_DOES_NOT_EXIST);
    // The message carries the spelling of the caller, "Nobody" and not the folded NOBODY, so the
    // user recognises what was typed.
    EXPECT_NE(internalText().find("User Nobody"), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(CatPrivileges::Grant("", "Orders", "INSERT", false), tarvUSER_DOES_NOT_EXIST);
    resetErrors();
    // A repeated grant adds a row; the first that matches grants.
    ASSERT_EQ(CatPrivileges::Grant("PuBlIc", "Orders", "SELECT", false), 0) << internalText();
    // Two rows stood before and the repeated grant makes three, so the two refused grants in
    // between wrote nothing.
    EXPECT_EQ(grants(c).size(), 3u);
    EXPECT_EQ(grants(c).back(), "PUBLIC BOB Orders SELECT 0");
  });
}

TEST_F(Privileges, GrantNeedsAnExistingRelationAKnownPrivilegeAndTheRightToGrant) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog& c, SessionUser& s) {
    users({"bob", "carol"});
    addTable(c, "T", 1001, "Bob");
    // The cases with a wrong table or privilege name run as the administrator, so a lacking right
    // to grant cannot be what refuses them. Each expects the error code of its own argument.
    struct {
      const char* as;
      const char* table;
      const char* privilege;
      bool option;
      int rc;
    } cases[] = {
        {"carol", "T", "SELECT", false, tarvFAILURE},  // not the owner
        {"carol", "T", "SELECT", true, tarvFAILURE},
        {"bob", "T", "SELECT", false, 0},  // the owner, stored in another case
        {"_SYSTEM", "T", "UPDATE", false, 0},
        {"_SYSTEM", "NOWHERE", "SELECT", false, tarvEXT_NOT_FOUND},
        {"_SYSTEM", "t", "SELECT", false, tarvEXT_NOT_FOUND},
        {"_SYSTEM", nullptr, "SELECT", false, tarvEXT_NOT_FOUND},
        {"_SYSTEM", "T", "DELETE", false, tarvCORRUPT_ARG_DATA},
        {"_SYSTEM", "T", "select", false, tarvCORRUPT_ARG_DATA},
        {"_SYSTEM", "T", "", false, tarvCORRUPT_ARG_DATA},
        {"_SYSTEM", "T", nullptr, false, tarvCORRUPT_ARG_DATA},
        {"bob", "T", "REFERENCES", false, 0},
    };
    // The expected count rises with each case whose code is 0. Bob's SELECT, the administrator's
    // UPDATE and bob's REFERENCES bring it to 3 by the end of the table.
    size_t expectedRows = 0;
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.as) + " " + (k.table ? k.table : "null") + " " +
                   (k.privilege ? k.privilege : "null"));
      s.as(k.as);
      EXPECT_EQ(CatPrivileges::Grant("carol", k.table, k.privilege, k.option), k.rc);
      if (k.rc == tarvFAILURE) {
        EXPECT_NE(internalText().find("User does not have rights to grant privilege"),
                  std::string::npos)
            << internalText();
      }
      // The recorded errors are cleared after each case, so the text left by one refusal cannot
      // satisfy the search made for the next.
      resetErrors();
      expectedRows += k.rc == 0 ? 1 : 0;
      EXPECT_EQ(grants(c).size(), expectedRows) << "a refused grant writes nothing";
    }
    // A right granted with the option still gives no right to grant.
    s.as("_SYSTEM");
    ASSERT_EQ(CatPrivileges::Grant("carol", "T", "INSERT", true), 0) << internalText();
    s.as("carol");
    // Carol's row has the option set, but UserCanGrantPrivilege asks for the administrator or the
    // owner, and she is neither.
    EXPECT_EQ(CatPrivileges::Grant("bob", "T", "INSERT", false), tarvFAILURE);
    resetErrors();
  });
}

// While the exclusive lock is held no other transaction can change SYS_USERS, so a grantee cannot
// be dropped between the account check and the end of the grant, which would leave a row for a
// user who is gone.
TEST_F(Privileges, GrantHoldsSysUsersExclusivelyToTheEnd) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog& c, SessionUser&) {
    addTable(c, "T", 1001, "_SYSTEM");
    stid_t users;
    ASSERT_EQ(A::ops(c).fnameToFid("GLOBAL.SYS_USERS", users), 0);
    lock_mode_t before = NL;
    SM_EXPECT_OK(os_m::query_lock(lockid_t(users), before, false));
    // Earlier steps of this transaction may already hold a weaker lock, so the test rules out EX
    // and does not demand that there is no lock.
    EXPECT_NE(before, EX);
    // PUBLIC has no account to look up, and the lock is taken all the same.
    ASSERT_EQ(CatPrivileges::Grant("PUBLIC", "T", "SELECT", false), 0) << internalText();
    lock_mode_t after = NL;
    SM_EXPECT_OK(os_m::query_lock(lockid_t(users), after, false));
    EXPECT_EQ(after, EX);
  });
}

// No accounts are created for carol or dave: the check reads ownership and privilege rows, and an
// unknown user is no error.
TEST_F(Privileges, RowsMatchOnlyTheStoredTypeNameAndTheFoldedGrantee) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog& c, SessionUser& s) {
    addTable(c, "T", 1001, "_SYSTEM");
    addGrantRow(c, "carol", "T", "DELETE");   // no type of the five
    // This row is what gives CAROL her _DELETE. The row above it, spelled "DELETE", matches no
    // privilege name.
    addGrantRow(c, "Carol", "T", "_DELETE");  // a grantee in another case
    // Everyone's rights need the grantee stored as PUBLIC exactly, so carol gets no UPDATE from
    // this row. A user called PUBLIC does, because the row's grantee folds to that name.
    addGrantRow(c, "public", "T", "UPDATE");  // not the PUBLIC grantee
    addGrantRow(c, "DAVE", "T", "REFERENCES");
    addGrantRow(c, "PUBLIC", "GHOST", "SELECT");  // no such relation
    expectRights(s, {
                        {"CAROL", "T", ePrivilegeType::_DELETE, true},
                        {"carol", "T", ePrivilegeType::UPDATE, false},
                        {"PUBLIC", "T", ePrivilegeType::UPDATE, true},  // the fold of "public"
                        {"DAVE", "T", ePrivilegeType::UPDATE, false},
                        {"dave", "T", ePrivilegeType::REFERENCES, true},
                        {"carol", "T", ePrivilegeType::REFERENCES, false},
                        {"carol", "GHOST", ePrivilegeType::SELECT, false},
                    });
  });
}

TEST_F(Privileges, OwnersAndUsersCompareUnderOneFold) {
  inDb(GlobalCatName, [&](SessionCatalog&, NewCatalog& c, SessionUser&) {
    addTable(c, "T", 1001, "Bob");
    // An empty owner must not match an empty user name, or a session without a name would own this
    // relation.
    addTable(c, "NOBODYS", 1002, "");
    struct {
      const char* user;
      const char* table;
      bool owner;
    } cases[] = {
        {"BOB", "T", true},      {"bob", "T", true},     {"Bob", "T", true},
        {"bobby", "T", false},   {"BO", "T", false},     {"", "T", false},
        {nullptr, "T", false},   {"", "NOBODYS", false}, {"BOB", "NOWHERE", false},
        {"BOB", nullptr, false},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.user ? k.user : "null") + " " + (k.table ? k.table : "null"));
      bool flag = !k.owner;
      // Null names and unknown relations are answered too: the call returns 0 and sets the flag to
      // false.
      EXPECT_EQ(CatPrivileges::UserIsTableOwner(k.user, k.table, flag), 0) << internalText();
      EXPECT_EQ(flag, k.owner);
      flag = !k.owner;
      // No grants are made in this test, so UPDATE can come from ownership alone and the answer
      // must equal the one above.
      EXPECT_EQ(CatPrivileges::Possesses(k.user, k.table, ePrivilegeType::UPDATE, flag), 0);
      EXPECT_EQ(flag, k.owner) << "the owner holds every right";
    }
  });
}

TEST_F(Privileges, ADroppedRelationOrUserTakesItsRightsAlong) {
  makeDatabase("DB", "_SYSTEM");
  inDb("DB", [&](SessionCatalog&, NewCatalog& c, SessionUser& s) {
    users({"carol"});
    addTable(c, "T", 1001, "_SYSTEM");
    addTable(c, "U", 1002, "_SYSTEM");
    // The name TT begins with T, so removing the grants on T by prefix instead of by whole name
    // would show in the counts and answers below.
    addTable(c, "TT", 1003, "_SYSTEM");
    for (const char* t : {"T", "U", "TT"}) {
      ASSERT_EQ(CatPrivileges::Grant("carol", t, "SELECT", false), 0) << internalText();
      ASSERT_EQ(CatPrivileges::Grant("PUBLIC", t, "INSERT", false), 0) << internalText();
    }
    s.as("carol");
    // These answers make the session read the rows of T, so the refusal after RemoveGrantsOn also
    // proves that the cached rows were dropped.
    EXPECT_TRUE(allowed("T", ePrivilegeType::SELECT));
    EXPECT_TRUE(allowed("T", ePrivilegeType::INSERT));

    // The drop of T: its grants and its row go; made again, it has none.
    ASSERT_EQ(CatPrivileges::RemoveGrantsOn("T"), 0) << internalText();
    EXPECT_FALSE(allowed("T", ePrivilegeType::SELECT)) << "the session's answer is forgotten";
    removeTable(c, "T");
    EXPECT_FALSE(allowed("T", ePrivilegeType::SELECT));
    // Grants are tied to the name and not to the relation id, so a row left behind would apply to
    // the new T even though its id is now 1005.
    addTable(c, "T", 1005, "_SYSTEM");
    EXPECT_FALSE(allowed("T", ePrivilegeType::SELECT));
    EXPECT_FALSE(allowed("T", ePrivilegeType::INSERT));
    // The other relations keep theirs, the built-in ones too.
    EXPECT_TRUE(allowed("U", ePrivilegeType::SELECT));
    EXPECT_TRUE(allowed("TT", ePrivilegeType::INSERT));
    EXPECT_TRUE(allowed("SYS_USERS", ePrivilegeType::SELECT));
    // Three relations with two grants each made six rows. The two on T are gone and four remain.
    EXPECT_EQ(grants(c).size(), 4u);
    EXPECT_EQ(CatPrivileges::RemoveGrantsOn(nullptr), tarvEXT_NOT_FOUND);
    resetErrors();

    // A user dropped and made again starts with none; PUBLIC's stay.
    s.as("_SYSTEM");
    ASSERT_EQ(CatUsers::Drop("Carol"), 0) << internalText();
    ASSERT_EQ(CatUsers::Create("carol", "again"), 0) << internalText();
    s.as("CAROL");
    EXPECT_FALSE(allowed("U", ePrivilegeType::SELECT));
    EXPECT_TRUE(allowed("U", ePrivilegeType::INSERT));
    // Of the four rows, the drop of carol removed her SELECT on U and on TT. The two INSERT rows
    // for PUBLIC remain.
    EXPECT_EQ(grants(c).size(), 2u);
  });
}

// A temporary relation the session's catalog made lives in its caches
// alone, and so do the grants on it: nothing is stored, and a dropped
// grantee loses them there too.
TEST_F(Privileges, GrantsOnATemporaryRelationLiveInTheSessionAndGoWithTheUser) {
  makeDatabase("DB", "_SYSTEM");
  inDb("DB", [&](SessionCatalog& f, NewCatalog& c, SessionUser& s) {
    users({"carol", "dave"});
    const char* t = "__QTMPF_1_1";
    cacheOnlyRelation(c, t, -1);
    // The stored rows are noted before any grant on the temporary relation, so the later
    // comparisons catch both a row written by Grant and one removed by the user's drop.
    const std::vector<std::string> stored = grants(c);
    for (const char* grantee : {"carol", "dave"})
      ASSERT_EQ(CatPrivileges::Grant(grantee, t, "SELECT", false), 0) << internalText();
    EXPECT_EQ(grants(c), stored);
    expectRights(s, {{"carol", t, ePrivilegeType::SELECT, true},
                     {"dave", t, ePrivilegeType::SELECT, true},
                     {"carol", t, ePrivilegeType::INSERT, false}});
    f.FlushCache(false);  // the session's commit keeps them with the relation
    expectRights(s, {{"carol", t, ePrivilegeType::SELECT, true}});

    // expectRights left carol logged in, and dropping a user takes the administrator.
    s.as("_SYSTEM");
    ASSERT_EQ(CatUsers::Drop("Carol"), 0) << internalText();
    ASSERT_EQ(CatUsers::Create("carol", "again"), 0) << internalText();
    // The drop was asked for as "Carol" and the grant made to "carol", so the cached entry is
    // searched under the fold. Dave's grant in the same entry must survive.
    expectRights(s, {{"carol", t, ePrivilegeType::SELECT, false},
                     {"dave", t, ePrivilegeType::SELECT, true}});
    EXPECT_EQ(grants(c), stored);
  });
}

TEST_F(Privileges, RowsWrittenByAnotherSessionCountFromTheTransactionsEnd) {
  inDb(GlobalCatName, [&](SessionCatalog& f, NewCatalog& c, SessionUser& s) {
    addTable(c, "T", 1001, "_SYSTEM");
    s.as("carol");
    // The session asks once before the row exists, so the true answer after the flush cannot come
    // from a first read.
    EXPECT_FALSE(allowed("T", ePrivilegeType::SELECT));
    // Written past this session's catalog, as another session's grant is.
    addGrantRow(c, "CAROL", "T", "SELECT");
    f.FlushCache(false);  // the session's commit
    EXPECT_TRUE(allowed("T", ePrivilegeType::SELECT));
  });
}

TEST_F(Privileges, StatementChecksFollowAdministratorAndOwnership) {
  makeDatabase("DB", "Bob");
  inDb("DB", [&](SessionCatalog&, NewCatalog& c, SessionUser& s) {
    // The table's owner and the database's owner are different users, which lets each check show
    // which of the two ownerships it accepts.
    addTable(c, "CAROLS", 1001, "CAROL");
    using Check = std::function<int(bool&)>;
    struct Row {
      const char* name;
      Check check;
      // The answers for _SYSTEM, bob (the database's owner), carol (the
      // table's owner) and dave; -1 is tarvDB_NOT_FOUND.
      int answers[4];
    };
    // Index checks accept the database's owner but not the table's: carol may drop CAROLS yet not
    // create an index on it. The administrator may drop a database that does not exist, because
    // his answer needs no owner, while the others get the lookup's error. In the last row the
    // grantor BOB owns the database but not the table, so the answer is 0 whoever is logged in.
    const std::vector<Row> rows = {
        {"create db", [](bool& f) { return CatPrivileges::UserCanCreateDb(f); }, {1, 1, 1, 1}},
        {"drop db", [](bool& f) { return CatPrivileges::UserCanDropDb("DB", f); }, {1, 1, 0, 0}},
        {"drop other db",
         [](bool& f) { return CatPrivileges::UserCanDropDb(GlobalCatName, f); },
         {1, 0, 0, 0}},
        {"drop no db",
         [](bool& f) { return CatPrivileges::UserCanDropDb("NOWHERE", f); },
         {1, -1, -1, -1}},
        {"create table",
         [](bool& f) { return CatPrivileges::UserCanCreateTable(f); },
         {1, 1, 0, 0}},
        {"drop table",
         [](bool& f) { return CatPrivileges::UserCanDropTable("CAROLS", f); },
         {1, 1, 1, 0}},
        {"drop no table",
         [](bool& f) { return CatPrivileges::UserCanDropTable("NOWHERE", f); },
         {1, 1, 0, 0}},
        {"create index",
         [](bool& f) { return CatPrivileges::UserCanCreateIndex("CAROLS", f); },
         {1, 1, 0, 0}},
        {"drop index",
         [](bool& f) { return CatPrivileges::UserCanDropIndex("I", f); },
         {1, 1, 0, 0}},
        {"create user", [](bool& f) { return CatPrivileges::UserCanCreateUser(f); }, {1, 0, 0, 0}},
        {"drop user", [](bool& f) { return CatPrivileges::UserCanDropUser(f); }, {1, 0, 0, 0}},
        {"alter carol",
         [](bool& f) { return CatPrivileges::UserCanAlterUser("Carol", f); },
         {1, 0, 1, 0}},
        {"grant on carols",
         [](bool& f) { return CatPrivileges::UserCanGrantPrivilege("carol", "CAROLS", "", f); },
         {1, 1, 1, 1}},
        {"grant by bob",
         [](bool& f) { return CatPrivileges::UserCanGrantPrivilege("BOB", "CAROLS", "", f); },
         {0, 0, 0, 0}},
    };
    // The order must match the four columns of answers. The spellings differ in case on purpose,
    // as logins are folded.
    const char* who[] = {"_system", "BOB", "carol", "Dave"};
    for (const Row& r : rows) {
      for (int u = 0; u < 4; ++u) {
        SCOPED_TRACE(std::string(r.name) + " as " + who[u]);
        s.as(who[u]);
        // For an answer of 1 the flag starts false, for 0 and -1 it starts true. A check that ends
        // in an error must therefore still clear it.
        bool flag = r.answers[u] != 1;
        const int rc = r.check(flag);
        if (r.answers[u] < 0) {
          EXPECT_EQ(rc, tarvDB_NOT_FOUND);
          resetErrors();
        } else {
          EXPECT_EQ(rc, 0) << internalText();
        }
        EXPECT_EQ(flag, r.answers[u] == 1);
      }
    }
  });
}

TEST_F(Privileges, ChecksNeedALoggedInSessionAndAnOpenDatabase) {
  inDb(GlobalCatName, [&](SessionCatalog& f, NewCatalog&, SessionUser& s) {
    bool flag = true;
    // An empty name stands for a session nobody has logged in to, and the checks report that
    // before they look at any right.
    s.as("");
    EXPECT_EQ(CatPrivileges::CurrentUserAllowed("SYS_USERS", ePrivilegeType::SELECT, flag),
              tarvNO_USER);
    EXPECT_FALSE(flag);
    EXPECT_EQ(CatPrivileges::UserCanCreateDb(flag), tarvNO_USER);
    EXPECT_EQ(CatPrivileges::Grant("PUBLIC", "SYS_USERS", "SELECT", false), tarvNO_USER);
    resetErrors();

    // No catalog, then one that is not open, then one of another kind.
    SessionCatalog closed(session.get());
    OtherCatalog other;
    for (Catalog* cat : {static_cast<Catalog*>(nullptr), static_cast<Catalog*>(&closed),
                         static_cast<Catalog*>(&other)}) {
      // The descriptor is changed directly, since the checks take the catalog from there at each
      // call.
      s.desc.catObj = cat;
      s.as("carol");
      flag = true;
      EXPECT_EQ(CatPrivileges::CurrentUserAllowed("SYS_USERS", ePrivilegeType::SELECT, flag),
                tarvDB_NOT_OPEN);
      EXPECT_FALSE(flag);
      EXPECT_EQ(CatPrivileges::UserCanCreateTable(flag), tarvDB_NOT_OPEN);
      EXPECT_EQ(CatPrivileges::UserCanDropTable("T", flag), tarvDB_NOT_OPEN);
      EXPECT_EQ(CatPrivileges::Grant("PUBLIC", "SYS_USERS", "SELECT", false), tarvDB_NOT_OPEN);
      EXPECT_EQ(CatPrivileges::RemoveGrantsOn("SYS_USERS"), tarvDB_NOT_OPEN);
      EXPECT_NE(internalText().find("Database not open."), std::string::npos) << internalText();
      resetErrors();
      // The administrator needs no catalog for a right.
      s.as("_SYSTEM");
      EXPECT_EQ(CatPrivileges::CurrentUserAllowed("SYS_USERS", ePrivilegeType::SELECT, flag), 0);
      EXPECT_TRUE(flag);
      // Neither a refusal nor an answer replaces the session's catalog, even when the check cannot
      // use it.
      EXPECT_EQ(s.desc.catObj, cat);
    }
    // Without a catalog the database's owner is read in the system catalog.
    s.desc.catObj = nullptr;
    flag = false;
    EXPECT_EQ(CatPrivileges::UserIsDbOwner("_system", GlobalCatName, flag), 0) << internalText();
    EXPECT_TRUE(flag);
    EXPECT_EQ(s.desc.catObj, nullptr);
    EXPECT_EQ(CatPrivileges::UserIsDbOwner("_SYSTEM", "NOWHERE", flag), tarvDB_NOT_FOUND);
    EXPECT_FALSE(flag);
    EXPECT_EQ(CatPrivileges::UserIsDbOwner("_SYSTEM", nullptr, flag), tarvDB_NOT_FOUND);
    resetErrors();
    s.desc.catObj = &f;
  });
}

TEST_F(Privileges, TheGuardLendsTheSessionsCatalogOrOpensTheSystemCatalogForTheCall) {
  inDb(GlobalCatName, [&](SessionCatalog& f, NewCatalog&, SessionUser& s) {
    {
      CatAccess access;
      ASSERT_EQ(access.status(), 0) << internalText();
      EXPECT_FALSE(access.temporary());
      EXPECT_EQ(&access.catalog(), &f);
      EXPECT_EQ(s.desc.catObj, &f);
    }
    EXPECT_EQ(s.desc.catObj, &f);
    s.desc.catObj = nullptr;
    {
      CatAccess access;
      ASSERT_EQ(access.status(), 0) << internalText();
      EXPECT_TRUE(access.temporary());
      EXPECT_EQ(s.desc.catObj, &access.catalog()) << "installed for the call";
      EXPECT_STREQ(access.catalog().name(), GlobalCatName);
      // The session's facade is open on the same system catalog, but with no catalog in the
      // descriptor the guard opens an object of its own.
      EXPECT_NE(&access.catalog(), &f);
    }
    EXPECT_EQ(s.desc.catObj, nullptr);
    // The account operations through it: the session keeps no catalog.
    ASSERT_EQ(CatUsers::Create("erin", "pw"), 0) << internalText();
    EXPECT_EQ(s.desc.catObj, nullptr);
    bool ok = false;
    std::string id;
    // The account was made with "erin" and "pw", so both the name and the password are accepted in
    // another letter case. The id comes back in its folded form.
    ASSERT_EQ(CatUsers::Authenticate("Erin", "PW", ok, &id), 0) << internalText();
    EXPECT_TRUE(ok);
    EXPECT_EQ(id, "ERIN");
    EXPECT_EQ(s.desc.catObj, nullptr);
    ASSERT_EQ(CatUsers::ChangePassword("erin", "new"), 0) << internalText();
    // A wrong password is an answer and no error: the call returns 0 and sets ok to false.
    ASSERT_EQ(CatUsers::Authenticate("erin", "pw", ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(CatUsers::Drop("erin"), 0) << internalText();
    EXPECT_EQ(CatUsers::Drop("erin"), tarvUSER_DOES_NOT_EXIST);
    resetErrors();
    EXPECT_EQ(s.desc.catObj, nullptr);
    // A catalog the guard cannot use is refused, and left in place.
    OtherCatalog other;
    s.desc.catObj = &other;
    {
      CatAccess access;
      // The guard opens the system catalog for a session that has none. A catalog of another kind
      // is refused instead of being replaced by a temporary one.
      EXPECT_EQ(access.status(), tarvDB_NOT_OPEN);
      resetErrors();
    }
    EXPECT_EQ(CatUsers::Authenticate("erin", "new", ok), tarvDB_NOT_OPEN);
    resetErrors();
    EXPECT_EQ(s.desc.catObj, &other);
    // other is destroyed when this body ends, so the descriptor must stop pointing to it first.
    s.desc.catObj = &f;
  });
}

TEST_F(Privileges, AGuardWhoseOpeningFailsLeavesTheSessionAsItWas) {
  // No system catalog is built: its opening fails.
  inXct([&] {
    SessionUser s("_SYSTEM", nullptr);
    {
      CatAccess access;
      EXPECT_NE(access.status(), 0);
      // A guard that failed to open has installed nothing, so the descriptor is already empty
      // while the guard still exists.
      EXPECT_EQ(s.desc.catObj, nullptr);
    }
    EXPECT_EQ(s.desc.catObj, nullptr);
    // ok starts true, which shows that Authenticate clears it even when the catalog cannot be
    // reached.
    bool ok = true;
    EXPECT_NE(CatUsers::Authenticate("_SYSTEM", "pw", ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_NE(internalText().find("called"), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(s.desc.catObj, nullptr);
  });
}

}  // namespace
