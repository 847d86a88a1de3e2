// The facade's user, privilege and transaction statements on the fixture
// catalog: what reaches the account store (the password alone there), the
// grant calls in order, the REVOKE's plan text (terms, or-trees, quoting,
// batches of long lists, a temporary relation's revoke in the session's
// caches), the rights checks and the transaction calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "fn_table.h"
#include "sql/catalog/acat.h"
#include "plan_values.h"
#include "string_adt.h"
#include "string_array.h"

namespace {
namespace acat_security_tests {

using acat_testing::AcatTest;
using T = AdtInfo::AttrType;

StringArray list(std::initializer_list<const char*> entries) {
  StringArray a;
  for (const char* e : entries) a << e;
  return a;
}

class AcatSecurity : public AcatTest {
 protected:
  // One equality term as the plan carries it, with the registry's "=" over
  // two strings.
  std::string eq(const char* column, const char* quoted) {
    const T strings[2] = {T(AdtInfo::_StringAdt), T(AdtInfo::_StringAdt)};
    FnEntry e("=", T(), AdtInfo::funcFunction, false, T(), 2, strings, 0, nullptr);
    EXPECT_EQ(tarvAdtInfo.checkFunCall(e), 0);
    std::ostringstream o;
    o << " = " << e.funcNum() << ' ' << static_cast<int>(e.defn(0).funcId()) << " BOOL 2 attribute "
      << column << " relation $1 literal STRING " << quoted;
    return o.str();
  }
  std::string plan(const std::string& predicate) {
    return "EMPTY_HEADER\nheapfile SYS_PRIVILEGES\nseq_delete SYS_PRIVILEGES and and and" +
           predicate + "\nEND_OF_PLAN\n";
  }
};

TEST_F(AcatSecurity, UserStatementsReachTheAccountStoreWithTheirPasswordAlone) {
  EXPECT_EQ(Acat_t::create_user("carol", "pw-one"), 0);
  EXPECT_EQ(Acat_t::alter_user("carol", "pw-two"), 0);
  EXPECT_EQ(Acat_t::drop_user("carol"), 0);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"create_user carol", "change_password carol",
                                                 "drop_user carol"}));
  EXPECT_EQ(cat.passwords, (std::vector<std::string>{"pw-one", "pw-two"}));
  EXPECT_TRUE(cat.plans.empty());

  // The store's code comes back as it is, with nothing added.
  cat.fail_on = "create_user";
  cat.fail_code = tarvUSER_ALREADY_EXISTS;
  EXPECT_EQ(Acat_t::create_user("PUBLIC", "pw-three"), tarvUSER_ALREADY_EXISTS);
  EXPECT_EQ(internal().find("called "), std::string::npos) << internal();
  EXPECT_EQ(internal().find("pw-three"), std::string::npos);
}

TEST_F(AcatSecurity, GrantsReachTheCatalogOneCallEach) {
  for (const char* grantee : {"bob", "PUBLIC"})
    for (const char* p : {"SELECT", "_DELETE"})
      EXPECT_EQ(Acat_t::grant_privilege(grantee, "Orders", p, grantee[0] == 'b'), 0);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"grant bob Orders SELECT with grant option",
                                                 "grant bob Orders _DELETE with grant option",
                                                 "grant PUBLIC Orders SELECT",
                                                 "grant PUBLIC Orders _DELETE"}));
  cat.fail_on = "grant";
  cat.fail_code = tarvEXT_NOT_FOUND;
  EXPECT_EQ(Acat_t::grant_privilege("bob", "NOWHERE", "SELECT", false), tarvEXT_NOT_FOUND);
}

TEST_F(AcatSecurity, ARevokeIsAPlanThatDeletesTheSessionUsersGrants) {
  cat.user = "BOB";
  ASSERT_EQ(Acat_t::revoke_privilege(list({"U1", "u2"}), "T", list({"SELECT"})), 0) << internal();
  ASSERT_EQ(cat.plans.size(), 1u);
  // Grantees under the fold of user names, in an or-tree from the last.
  EXPECT_EQ(cat.plans[0], plan(eq("GRANTOR", "'BOB'") + eq("TABLE_NAME", "'T'") +
                               eq("PRIVILEGE_TYPE", "'SELECT'") + " or" + eq("GRANTEE", "'U2'") +
                               eq("GRANTEE", "'U1'")));
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"run_plan", "grants_changed T"}));

  // Two privileges from one grantee: one "or" among the privileges, none
  // among the grantees; three give the prefix or-tree of the three.
  cat.plans.clear();
  ASSERT_EQ(Acat_t::revoke_privilege(list({"public"}), "Orders", list({"SELECT", "_DELETE"})), 0);
  EXPECT_EQ(cat.plans.at(0), plan(eq("GRANTOR", "'BOB'") + eq("TABLE_NAME", "'Orders'") + " or" +
                                  eq("PRIVILEGE_TYPE", "'_DELETE'") +
                                  eq("PRIVILEGE_TYPE", "'SELECT'") + eq("GRANTEE", "'PUBLIC'")));
  cat.plans.clear();
  ASSERT_EQ(Acat_t::revoke_privilege(list({"A", "B", "C"}), "T", list({"UPDATE"})), 0);
  EXPECT_EQ(
      cat.plans.at(0),
      plan(eq("GRANTOR", "'BOB'") + eq("TABLE_NAME", "'T'") + eq("PRIVILEGE_TYPE", "'UPDATE'") +
           " or or" + eq("GRANTEE", "'C'") + eq("GRANTEE", "'B'") + eq("GRANTEE", "'A'")));
}

// A name can never end its literal: each reads back from the plan as the
// value it was, and the plan holds what the facade wrote around them.
TEST_F(AcatSecurity, NamesStayInsideTheirLiterals) {
  const char* table = "O'Brien\\ \n";
  const char* grantee = "x' or '1'='1";
  ASSERT_EQ(Acat_t::revoke_privilege(list({grantee}), table, list({"SELECT"})), 0);
  ASSERT_EQ(cat.plans.size(), 1u);
  const std::string& p = cat.plans[0];
  auto literalOf = [&](const char* col) {
    const std::string head = std::string("attribute ") + col + " relation $1 literal STRING";
    const size_t at = p.find(head);
    EXPECT_NE(at, std::string::npos) << col;
    std::istringstream in(p.substr(at + head.size()));
    std::string text;
    StringAdt value;
    EXPECT_EQ(readLiteralText(in, text), 0) << col;
    EXPECT_EQ(readValueText(text, value), 0) << col;
    std::string rest;
    std::getline(in, rest);
    return std::make_pair(std::string(value.str() != nullptr ? value.str() : ""), rest);
  };
  EXPECT_EQ(literalOf("TABLE_NAME").first, table);
  EXPECT_EQ(literalOf("GRANTEE").first, "X' OR '1'='1") << "folded, whole";
  EXPECT_EQ(literalOf("GRANTEE").second, "") << "the grantee's term ends the line";
  EXPECT_EQ(p.substr(p.size() - 13), "\nEND_OF_PLAN\n");
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 4) << p;
}

// "U<i>", between quote characters when quoted: appended piece by piece,
// since GCC 12 at -O3 takes "U" + std::string for an overlapping copy.
std::string userName(int i, bool quoted = false) {
  std::string name;
  if (quoted) name += '\'';
  name += 'U';
  name += std::to_string(i);
  if (quoted) name += '\'';
  return name;
}

TEST_F(AcatSecurity, LongListsAreRevokedInSeveralPlans) {
  StringArray grantees;
  for (int i = 0; i < 130; ++i) grantees << userName(i).c_str();
  ASSERT_EQ(Acat_t::revoke_privilege(grantees, "T", list({"SELECT", "INSERT"})), 0);
  ASSERT_EQ(cat.plans.size(), 3u);
  // Each plan holds its batch of grantees, each grantee in exactly one.
  for (int i = 0; i < 130; ++i) {
    const std::string term = eq("GRANTEE", userName(i, true).c_str());
    int in = 0;
    for (const std::string& p : cat.plans) in += p.find(term) != std::string::npos ? 1 : 0;
    EXPECT_EQ(in, 1) << i;
  }
  auto ors = [](const std::string& p) {
    int n = 0;
    for (size_t at = p.find(" or "); at != std::string::npos; at = p.find(" or ", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(ors(cat.plans[0]), 63 + 1);
  EXPECT_EQ(ors(cat.plans[2]), 1 + 1);
  EXPECT_NE(cat.plans[2].find(eq("GRANTEE", "'U129'")), std::string::npos);
}

TEST_F(AcatSecurity, ATemporaryRelationsGrantsAreRevokedInTheSessionsCaches) {
  cat.cache_only.insert("__QTMPF_1_2");
  ASSERT_EQ(Acat_t::revoke_privilege(list({"carol"}), "__QTMPF_1_2", list({"SELECT"})), 0);
  EXPECT_TRUE(cat.plans.empty());
  EXPECT_EQ(cat.calls, std::vector<std::string>{"revoke_cached __QTMPF_1_2 SELECT from carol"});
}

TEST_F(AcatSecurity, AFailedRevokeReturnsItsCodeWithTheFacadesPlace) {
  cat.fail_on = "run_plan";
  cat.fail_code = tarvCORRUPT_ASCII_PLAN;
  EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), "T", list({"SELECT"})),
            tarvCORRUPT_ASCII_PLAN);
  EXPECT_NE(internal().find("called "), std::string::npos);
  // What the plan deleted before it failed is not kept in the session.
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"run_plan", "grants_changed T"}));

  em.Reset();
  cat.calls.clear();
  cat.fail_on.clear();
  cat.user.clear();
  EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), "T", list({"SELECT"})), tarvNO_USER);
  EXPECT_TRUE(cat.calls.empty()) << "no plan without a grantor";
  // The grammar and the check give a grantee and a privilege always.
  EXPECT_EQ(Acat_t::revoke_privilege(StringArray(), "T", list({"SELECT"})), tarvBAD_PARAMS);
  EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), "T", StringArray()), tarvBAD_PARAMS);
  EXPECT_EQ(Acat_t::revoke_privilege(list({"carol"}), nullptr, list({"SELECT"})), tarvBAD_PARAMS);
  EXPECT_TRUE(cat.calls.empty());
}

TEST_F(AcatSecurity, RightsChecksAskTheirQuestionAndPassTheAnswer) {
  struct Case {
    std::string line;
    std::function<int(bool&)> check;
  };
  const std::vector<Case> cases = {
      {"has SELECT T",
       [](bool& a) { return Acat_t::current_user_has_privilege("T", ePrivilegeType::SELECT, a); }},
      {"has _DELETE T",
       [](bool& a) { return Acat_t::current_user_has_privilege("T", ePrivilegeType::_DELETE, a); }},
      {"can_grant UPDATE T",
       [](bool& a) {
         return Acat_t::current_user_can_grant_privilege("T", ePrivilegeType::UPDATE, a);
       }},
      {"create_db", [](bool& a) { return Acat_t::current_user_can_create_db(a); }},
      {"drop_db D", [](bool& a) { return Acat_t::current_user_can_drop_db("D", a); }},
      {"create_table", [](bool& a) { return Acat_t::current_user_can_create_table(a); }},
      {"drop_table T", [](bool& a) { return Acat_t::current_user_can_drop_table("T", a); }},
      {"create_index T", [](bool& a) { return Acat_t::current_user_can_create_index("T", a); }},
      {"drop_index I", [](bool& a) { return Acat_t::current_user_can_drop_index("I", a); }},
      {"create_user", [](bool& a) { return Acat_t::current_user_can_create_user(a); }},
      {"alter_user U", [](bool& a) { return Acat_t::current_user_can_alter_user("U", a); }},
      // Whoever is named: only the session user counts.
      {"drop_user", [](bool& a) { return Acat_t::current_user_can_drop_user("U", a); }},
      {"drop_user", [](bool& a) { return Acat_t::current_user_can_drop_user("V", a); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    for (bool allowed : {false, true}) {
      cat.granted.clear();
      if (allowed) cat.granted.insert(k.line);
      cat.calls.clear();
      bool answer = !allowed;
      EXPECT_EQ(k.check(answer), 0);
      EXPECT_EQ(answer, allowed);
      EXPECT_EQ(cat.calls, std::vector<std::string>{k.line});
    }
    // A failing check is its code with the facade's place, and no right.
    em.Reset();
    cat.fail_on = k.line;
    cat.fail_code = tarvDB_NOT_OPEN;
    bool answer = true;
    EXPECT_EQ(k.check(answer), tarvDB_NOT_OPEN);
    EXPECT_FALSE(answer);
    EXPECT_NE(internal().find("called "), std::string::npos);
    cat.fail_on.clear();
  }
}

TEST_F(AcatSecurity, TransactionStatementsReachTheSessionsCalls) {
  EXPECT_EQ(Acat_t::begin_trans(), 0);
  EXPECT_EQ(Acat_t::end_trans(), 0);
  EXPECT_EQ(Acat_t::abort_trans(), 0);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "commit", "abort"}));
  for (const char* call : {"begin", "commit", "abort"}) {
    SCOPED_TRACE(call);
    em.Reset();
    cat.fail_on = call;
    cat.fail_code = tarvSM_ERROR;
    const int rc = call[0] == 'b'   ? Acat_t::begin_trans()
                   : call[0] == 'c' ? Acat_t::end_trans()
                                    : Acat_t::abort_trans();
    EXPECT_EQ(rc, tarvSM_ERROR);
    EXPECT_NE(internal().find("called "), std::string::npos);
  }
}

}  // namespace acat_security_tests
}  // namespace
