// User accounts on a scratch system catalog: logins in every letter case,
// wrong passwords, unknown users and unusable stored texts (each costing one
// derivation), users created, given new passwords and dropped with their
// rights in every database, the names refused, the lock that serialises
// account changes, and the administrator's password from its file.
#include "access/cat_users.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "access/password.h"
#include "access/password_hasher.h"
#include "catalog_fixture.h"
#include "interface/sm.h"
#include "scratch_catalog.h"
#include "string_adt.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;

// Tests reach the accounts through the base's ops, so they can also place rows that Create would
// not write, such as two password rows for one name. The helpers for that take names in capitals,
// as stored.
class Users : public catalog_testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // 1 is the lowest cost setPasswordCost takes as an override, which keeps the many derivations
    // of these tests short.
    setPasswordCost(1);
  }
  void TearDown() override {
    // 0 clears the override, and passwordCost goes back to the environment setting or the default.
    // The override is a static of the process, so without this it would carry over into tests run
    // later.
    setPasswordCost(0);
    CatalogTest::TearDown();
  }

  // Runs body in a transaction over a freshly booted system catalog.
  void withCatalog(const std::function<void()>& body) {
    inXct([&] {
      // A failed ASSERT returns from this lambda alone: body is then skipped, but the test
      // function goes on after withCatalog.
      ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText();
      body();
    });
  }

  bool login(const char* user, const char* password, std::string* authId = nullptr) {
    // Starts as true, so a refusal counts only if Authenticate clears it. The return code is 0 for
    // refused logins too, so it cannot stand in for ok.
    bool ok = true;
    EXPECT_EQ(CatUsers::Authenticate(ops, user, password, ok, authId), 0) << internalText();
    return ok;
  }

  // The derivations one login runs.
  uint64_t derivationsOf(const char* user, const char* password) {
    // The counter runs on for the whole process, so only the difference means anything. The login
    // must be a refused one, or the expectation below fails.
    const uint64_t before = PasswordHasher::derivations();
    EXPECT_FALSE(login(user, password));
    return PasswordHasher::derivations() - before;
  }

  // The lookup folds the name, so "alice" and "ALICE" count the same rows.
  int authRows(const char* user) {
    CatalogArray<CauthenticateInfo> rows;
    EXPECT_EQ(CatUsers::FindAuthenticateInfo(ops, user, rows), 0) << internalText();
    return rows.GetNumberElements();
  }
  int userRows(const char* user) {
    CatalogArray<CusersInfo> rows;
    EXPECT_EQ(CatUsers::Find(ops, user, rows), 0) << internalText();
    return rows.GetNumberElements();
  }

  // A SYS_AUTHENTICATE row written as given, past the encoding.
  void addAuthRow(const char* user, const char* stored) {
    CauthenticateInfo a;
    // The name is not folded here: a row added as "alice" would not be found by a lookup, which
    // searches for "ALICE".
    a.set_authId(user);
    a.set_password(stored);
    ASSERT_EQ(a.set_modDate("2026-01-01"), 0);
    ASSERT_EQ(ops.insert(a, GlobalCatName), 0) << internalText();
  }

  // Writes the privilege row directly, with no check that the grantee or table exists. The grantee
  // must be in capitals to match the folded name that Drop works with.
  void grant(const char* db, const char* grantee, const char* table) {
    CprivilegesInfo p;
    p.set_grantee(grantee);
    p.set_grantor("_SYSTEM");
    p.set_table_name(table);
    p.set_privilege_type("SELECT");
    p.set_grantOption(false);
    ASSERT_EQ(ops.insert(p, db), 0) << internalText();
  }
  // "GRANTEE/TABLE" of every privilege row of db, in file order.
  // The rights granted in db, the built-in read rights of PUBLIC left
  // aside (publicGrants counts those).
  std::vector<std::string> grants(const char* db) {
    CatalogArray<CprivilegesInfo> rows;
    CprivilegesInfo type;
    EXPECT_EQ(ops.fillCache(rows, type, db, 0, AdtInfo::_noop, nullptr), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i)
      if (std::strcmp(rows[i].get_grantee(), "PUBLIC") != 0)
        out.push_back(std::string(rows[i].get_grantee()) + "/" + rows[i].get_table_name());
    return out;
  }
  // The counterpart of grants: it counts just the rows that grants leaves out, so a drop that
  // removed too much shows up here.
  int publicGrants(const char* db) {
    CatalogArray<CprivilegesInfo> rows;
    CprivilegesInfo type;
    EXPECT_EQ(ops.fillCache(rows, type, db, 0, AdtInfo::_noop, nullptr), 0) << internalText();
    int n = 0;
    for (int i = 0; i < rows.GetNumberElements(); ++i)
      n += std::strcmp(rows[i].get_grantee(), "PUBLIC") == 0 ? 1 : 0;
    return n;
  }
};

TEST(CatUsersNames, IsDBAIsTheAdministratorInAnyCase) {
  // The comparison is on the whole name: a trailing blank or a missing underscore makes it another
  // user, and null is answered with false.
  struct {
    const char* name;
    bool dba;
  } cases[] = {{"_SYSTEM", true},   {"_system", true}, {"_SyStEm", true}, {"SYSTEM", false},
               {"_SYSTEM ", false}, {"", false},       {nullptr, false},  {"ALICE", false}};
  for (const auto& c : cases)
    EXPECT_EQ(CatUsers::IsDBA(c.name), c.dba) << (c.name ? c.name : "null");
}

TEST_F(Users, LoginsAcceptTheRightPasswordInAnyLetterCaseOnly) {
  withCatalog([&] {
    // With the X the password has 31 characters. A check that stopped at 30 would also accept the
    // Y and the bare thirty below; the lower-case x passes because both sides are folded to X.
    const std::string thirty(30, 'p');
    ASSERT_EQ(CatUsers::Create(ops, "Alice", "S3cret"), 0) << internalText();
    ASSERT_EQ(CatUsers::Create(ops, "bob", (thirty + "X").c_str()), 0) << internalText();
    struct {
      const char* user;
      std::string password;
      bool ok;
    } cases[] = {
        {"Alice", "S3cret", true},    {"ALICE", "s3cret", true},   {"alice", "S3CRET", true},
        {"alice", "S3cre", false},    {"alice", "S3crets", false}, {"alice", "", false},
        {"alicia", "S3cret", false},  {"", "S3cret", false},       {"BOB", thirty + "x", true},
        {"bob", thirty + "Y", false},  // the 31st character counts
        {"bob", thirty, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.user) + " / " + c.password);
      // A value no login can produce, so the check below also shows that a refused login leaves
      // authId alone.
      std::string id = "unset";
      EXPECT_EQ(login(c.user, c.password.c_str(), &id), c.ok);
      // The session takes the stored name, not the name as typed.
      EXPECT_EQ(id, c.ok ? foldUserName(c.user) : std::string("unset"));
    }
    // Stored in capitals, the password never in the clear.
    CatalogArray<CauthenticateInfo> rows;
    ASSERT_EQ(CatUsers::FindAuthenticateInfo(ops, "aLiCe", rows), 0);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_STREQ(rows[0].get_authId(), "ALICE");
    // rfind from position 0 tests for a prefix. The row was made without caseKept, so the method
    // comes first, with no "=" before it.
    EXPECT_EQ(std::string(rows[0].get_password()).rfind("$y$", 0), 0u);
    // The search is for the capitals because the password is folded before it is hashed; that is
    // the form that could leak into the text.
    EXPECT_EQ(std::string(rows[0].get_password()).find("S3CRET"), std::string::npos);
  });
}

TEST_F(Users, EveryRefusedLoginCostsOneDerivationLikeAWrongPassword) {
  withCatalog([&] {
    ASSERT_EQ(CatUsers::Create(ops, "alice", "secret"), 0) << internalText();
    // Two rows for one name make the account unusable whatever they hold. "*0" and the OLDFORM
    // text do not start with the method, so usablePasswordText refuses them before any hashing.
    addAuthRow("TWICE", "*0");
    addAuthRow("TWICE", "*0");
    addAuthRow("OLDFORM", "ff0a1b2c3d4e5f60718293");
    addAuthRow("STAR", "*0");
    // The yardstick: a known user with a usable text and a wrong password costs one derivation.
    EXPECT_EQ(derivationsOf("alice", "wrong"), 1u);
    for (const char* user : {"nobody", "twice", "oldform", "star", "_SYSTEM"}) {
      SCOPED_TRACE(user);
      // _SYSTEM holds the image's empty text until its password is installed.
      EXPECT_EQ(derivationsOf(user, "secret"), 1u);
      EXPECT_EQ(derivationsOf(user, ""), 0u) << "a refused password costs nothing anywhere";
    }
    // VerifyPassword turns an empty password away before it derives, so a known user gives the
    // same 0 as the unknown ones above.
    EXPECT_EQ(derivationsOf("alice", ""), 0u);
  });
}

TEST_F(Users, ALoginWithTwoRowsIsRefusedEvenWithTheRightPassword) {
  withCatalog([&] {
    ASSERT_EQ(CatUsers::Create(ops, "alice", "secret"), 0) << internalText();
    std::string stored;
    // A second valid text of the same password under its own salt. Either row alone would accept
    // the login, so the refusal can come only from there being two.
    ASSERT_EQ(EncodePassword(stored, "secret"), 0);
    addAuthRow("ALICE", stored.c_str());
    EXPECT_FALSE(login("alice", "secret"));
  });
}

TEST_F(Users, CreateRefusesTakenReservedAndBadNamesAndBadPasswords) {
  withCatalog([&] {
    ASSERT_EQ(CatUsers::Create(ops, "alice", "secret"), 0) << internalText();
    // The limit is inclusive: 79 bytes are accepted at the end of this test, 80 are refused in the
    // cases.
    const std::string longest(CatUsers::kMaxUserNameBytes, 'n');
    const std::string over(CatUsers::kMaxUserNameBytes + 1, 'o');
    const std::string overPw(kMaxPasswordBytes + 1, 'p');
    struct {
      std::string user, password;
      int expected;
    } cases[] = {
        {"ALICE", "other", tarvUSER_ALREADY_EXISTS},
        {"_system", "x", tarvUSER_ALREADY_EXISTS},
        {"public", "x", tarvUSER_ALREADY_EXISTS},
        {"PUBLIC", "x", tarvUSER_ALREADY_EXISTS},
        {"", "x", tarvFAILURE},
        {over, "x", tarvFAILURE},
        {"carol", "", tarvFAILURE},
        {"carol", overPw, tarvFAILURE},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.user.substr(0, 12) + " / " + c.password.substr(0, 12));
      EXPECT_EQ(CatUsers::Create(ops, c.user.c_str(), c.password.c_str()), c.expected);
      // Clears the messages of the expected failure, so that they do not run into the next case.
      resetErrors();
    }
    // Nothing changed: alice keeps her one row and password, no carol.
    EXPECT_EQ(userRows("alice"), 1);
    EXPECT_EQ(authRows("alice"), 1);
    EXPECT_TRUE(login("alice", "secret"));
    EXPECT_EQ(userRows("carol"), 0);
    EXPECT_EQ(authRows("carol"), 0);
    // PUBLIC has no user row, so its refusal above rests on the name itself and not on a row
    // found.
    EXPECT_EQ(userRows("public"), 0);
    ASSERT_EQ(CatUsers::Create(ops, longest.c_str(), "x"), 0) << internalText();
    EXPECT_TRUE(login(longest.c_str(), "X"));
  });
}

TEST_F(Users, CreateHoldsSysUsersExclusivelyToTheEnd) {
  // The catalog committed first: its loading left locks of its own.
  inXct([&] { ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText(); }, true);
  inXct([&] {
    stid_t users;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_USERS", users), 0);
    lock_mode_t before = NL;
    SM_EXPECT_OK(os_m::query_lock(lockid_t(users), before, false));
    // If the lock were already exclusive here, finding it so after Create would prove nothing.
    EXPECT_NE(before, EX);
    ASSERT_EQ(CatUsers::Create(ops, "alice", "secret"), 0) << internalText();
    lock_mode_t after = NL;
    // Asked after Create has returned but inside the same transaction, so a lock released at the
    // end of the call would show as a weaker mode.
    SM_EXPECT_OK(os_m::query_lock(lockid_t(users), after, false));
    EXPECT_EQ(after, EX);
  });
}

TEST_F(Users, ChangePasswordGivesANewSaltAndDateAndOnlyTheNewPasswordWorks) {
  withCatalog([&] {
    ASSERT_EQ(CatUsers::Create(ops, "alice", "old"), 0) << internalText();
    addAuthRow("SPARE", "*0");  // another user's row stays untouched
    CatalogArray<CauthenticateInfo> before;
    ASSERT_EQ(CatUsers::FindAuthenticateInfo(ops, "alice", before), 0);
    // The text is copied out before the row is replaced, to be compared with the new one.
    const std::string oldText = before[0].get_password();
    // The password stays the same on purpose: with equal input and cost, only a new salt can make
    // the stored text differ.
    ASSERT_EQ(CatUsers::ChangePassword(ops, "ALICE", "old"), 0) << internalText();
    CatalogArray<CauthenticateInfo> same;
    ASSERT_EQ(CatUsers::FindAuthenticateInfo(ops, "alice", same), 0);
    ASSERT_EQ(same.GetNumberElements(), 1);
    EXPECT_NE(oldText, same[0].get_password()) << "the same password keeps its salt";

    ASSERT_EQ(CatUsers::ChangePassword(ops, "alice", "new"), 0) << internalText();
    EXPECT_EQ(authRows("alice"), 1);
    EXPECT_FALSE(login("alice", "old"));
    EXPECT_TRUE(login("alice", "NEW"));
    EXPECT_EQ(authRows("spare"), 1);

    // Dated today (UTC), one day either way for a run across midnight.
    CatalogArray<CauthenticateInfo> now;
    ASSERT_EQ(CatUsers::FindAuthenticateInfo(ops, "alice", now), 0);
    CauthenticateInfo probe;
    const std::time_t t = std::time(nullptr);
    // A marker outside -1 to 1, which stays if none of the three days matches.
    int nearest = 1 << 30;
    for (int d : {-1, 0, 1}) {
      const std::time_t at = t + d * 86400;
      std::tm tm{};
      gmtime_r(&at, &tm);
      // Ten characters for a date such as 2026-01-01, and the closing null.
      char buf[11];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
      // The date goes through the same setter as a stored one, so both sides are compared as the
      // numbers the record type makes of them.
      ASSERT_EQ(probe.set_modDate(buf), 0);
      if (probe.get_modDate()->getNumericValue() == now[0].get_modDate()->getNumericValue())
        nearest = d;
    }
    EXPECT_NE(nearest, 1 << 30) << "MODDATE is not today's date";

    // A refused password changes nothing.
    EXPECT_EQ(CatUsers::ChangePassword(ops, "alice", ""), tarvFAILURE);
    resetErrors();
    EXPECT_TRUE(login("alice", "new"));
  });
}

TEST_F(Users, ChangePasswordAndDropOfAnUnknownUserNameItAsTyped) {
  withCatalog([&] {
    // SYS_USERS alone decides whether a user exists, so ghost is as unknown as Nobody despite this
    // row.
    addAuthRow("GHOST", "*0");  // a password row without its user row
    for (int drop : {0, 1}) {
      for (const char* user : {"Nobody", "ghost"}) {
        SCOPED_TRACE(std::string(user) + (drop ? " drop" : " change"));
        const int rc = drop ? CatUsers::Drop(ops, user) : CatUsers::ChangePassword(ops, user, "pw");
        EXPECT_EQ(rc, tarvUSER_DOES_NOT_EXIST);
        // The message must carry the name as typed: "User Nobody", not the folded "User NOBODY".
        EXPECT_NE(internalText().find(std::string("User ") + user), std::string::npos)
            << internalText();
        // Without this the text of an earlier round could satisfy the search in the next one.
        resetErrors();
      }
    }
    // The refused change and the refused drop both left the stray row in place.
    EXPECT_EQ(authRows("ghost"), 1);
    // Made a user, the name gets its own password row in place of the stray.
    ASSERT_EQ(CatUsers::Create(ops, "ghost", "pw"), 0) << internalText();
    EXPECT_EQ(authRows("ghost"), 1);
    EXPECT_TRUE(login("ghost", "pw"));
  });
}

TEST_F(Users, DropRemovesTheAccountAndItsRightsInEveryDatabase) {
  withCatalog([&] {
    ASSERT_EQ(createDbFiles(ops, *session, "DB"), 0) << internalText();
    CdatabasesInfo db;
    db.InitNullFields();
    db.set_dbName("DB");
    db.set_owner("_SYSTEM");
    ASSERT_EQ(ops.insert(db, GlobalCatName), 0) << internalText();
    // The first drop runs with the session on the system catalog; the one of bob further down runs
    // from DB, and both must reach the rights in DB.
    session->setName(GlobalCatName);

    ASSERT_EQ(CatUsers::Create(ops, "alice", "secret"), 0) << internalText();
    ASSERT_EQ(CatUsers::Create(ops, "bob", "secret"), 0) << internalText();
    grant("GLOBAL", "ALICE", "SYS_USERS");
    // Alice's two rows in DB stand on either side of bob's, so a removal that stops at the first
    // match leaves ALICE/T2, and one that goes by table takes BOB/T1.
    grant("DB", "ALICE", "T1");
    grant("DB", "BOB", "T1");
    grant("DB", "ALICE", "T2");

    ASSERT_EQ(CatUsers::Drop(ops, "Alice"), 0) << internalText();
    EXPECT_EQ(userRows("alice"), 0);
    EXPECT_EQ(authRows("alice"), 0);
    EXPECT_FALSE(login("alice", "secret"));
    EXPECT_EQ(grants("GLOBAL"), std::vector<std::string>{});
    EXPECT_EQ(grants("DB"), std::vector<std::string>{"BOB/T1"});
    EXPECT_TRUE(login("bob", "secret"));

    // Made again under the name, the user starts with no right anywhere.
    ASSERT_EQ(CatUsers::Create(ops, "ALICE", "again"), 0) << internalText();
    EXPECT_TRUE(login("alice", "again"));
    // Rights are stored by name, so any row left by the drop would pass to the new user of that
    // name.
    EXPECT_EQ(grants("GLOBAL"), std::vector<std::string>{});
    EXPECT_EQ(grants("DB"), std::vector<std::string>{"BOB/T1"});

    // Seen from the other database the accounts are the same.
    session->setName("DB");
    EXPECT_TRUE(login("alice", "again"));
    ASSERT_EQ(CatUsers::Drop(ops, "bob"), 0) << internalText();
    EXPECT_EQ(grants("DB"), std::vector<std::string>{});
    session->setName(GlobalCatName);
    // No drop touched the built-in read rights.
    EXPECT_EQ(publicGrants("GLOBAL"), 29);
    EXPECT_EQ(publicGrants("DB"), 29);
    EXPECT_EQ(userRows("bob"), 0);
  });
}

TEST_F(Users, TheAdministratorIsNeverDropped) {
  withCatalog([&] {
    // Both spellings, so that the refusal is shown to hold for the name in any letter case.
    for (const char* name : {"_SYSTEM", "_system"}) {
      EXPECT_EQ(CatUsers::Drop(ops, name), tarvNOT_AUTHORIZED_FOR_COMMAND) << name;
      resetErrors();
    }
    EXPECT_EQ(userRows("_SYSTEM"), 1);
    EXPECT_EQ(authRows("_SYSTEM"), 1);
    EXPECT_EQ(CatUsers::Update(CusersInfo()), tarvFAILURE);
  });
}

TEST_F(Users, TheAdministratorsPasswordComesFromItsFile) {
  const std::string file = env.path("admin.pw");
  withCatalog([&] {
    EXPECT_FALSE(login("_SYSTEM", "")) << "the image's empty text admits nobody";
    // The setting missing, a file that cannot be read, an empty password:
    // refused, and the row as it was.
    EXPECT_EQ(installAdministratorPassword(ops, nullptr), tarvFAILURE);
    EXPECT_EQ(installAdministratorPassword(ops, ""), tarvFAILURE);
    // The file has not been written yet, so this is the unreadable case.
    EXPECT_EQ(installAdministratorPassword(ops, file.c_str()), tarvCANT_OPEN_INPUT_FILE);
    for (const std::string& bad :
         {std::string("\n"), std::string(""), std::string(kMaxPasswordBytes + 1, 'p') + "\n",
          std::string(100000, 'p')}) {
      { std::ofstream(file) << bad; }
      // The stream above is a temporary that closes at the end of its statement, so the contents
      // are on disk before they are read here.
      EXPECT_EQ(installAdministratorPassword(ops, file.c_str()), tarvFAILURE) << bad.size();
      resetErrors();
    }
    EXPECT_EQ(authRows("_SYSTEM"), 1);
    // An overlong password must be refused, not cut: had its first kMaxPasswordBytes bytes been
    // stored, this login would pass.
    EXPECT_FALSE(login("_SYSTEM", std::string(kMaxPasswordBytes, 'p').c_str()));
    // The longest password is taken whole.
    { std::ofstream(file) << std::string(kMaxPasswordBytes, 'q') << "\r\n"; }
    // Both bytes of the line end must go before the length is checked; with them the password
    // would be over the limit and refused.
    ASSERT_EQ(installAdministratorPassword(ops, file.c_str()), 0) << internalText();
    EXPECT_TRUE(login("_SYSTEM", std::string(kMaxPasswordBytes, 'Q').c_str()));

    { std::ofstream(file) << "Initial Pw\r\nsecond line\n"; }
    ASSERT_EQ(installAdministratorPassword(ops, file.c_str()), 0) << internalText();
    // The second installation replaced the text of the first, and the account still has the single
    // row that logins need.
    EXPECT_EQ(authRows("_SYSTEM"), 1);
    std::string id;
    EXPECT_TRUE(login("_system", "INITIAL PW", &id));
    EXPECT_EQ(id, "_SYSTEM");
    // The carriage return belongs to the line end, not to the password; the blank inside the line
    // is kept.
    EXPECT_FALSE(login("_SYSTEM", "Initial Pw\r"));
    EXPECT_FALSE(login("_SYSTEM", "second line"));
  });
  // Outside the lambda, so the file is removed even when an ASSERT in the body ends it early.
  std::remove(file.c_str());
}

}  // namespace
