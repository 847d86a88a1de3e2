// The server command node read from plan text: each command word gives one
// CmdExec of its command, matched exactly in upper case; the fail point of
// SETFAILPOINT reaches the operator as the list it parses, as written; and
// only the administrator runs a command at all.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "access/cat_users.h"
#include "client_desc.h"
#include "error_table.h"
#include "framework/cmd_exec.h"
#include "plan_session.h"
#include "string_array.h"

namespace {

using catalog_testing::internalText;

// Runs one-node CMDEXEC plans on a session thread. The node checks the user while the plan is
// being scheduled, so each test sets the client's user before it schedules anything.
class CommandNode : public operators_testing::PlanSession {
 protected:
  // Valid only inside onSession, where the calling thread carries a client descriptor.
  static ClientDesc* client() { return dynamic_cast<ClientDesc*>(bpthread_t::me()->cd); }
  // Packs node and name as VirtualCmdExec::initialize does, to give the text the operator should
  // hold.
  static std::string packed(const std::string& node, const std::string& name) {
    StringArray a;
    a << node.c_str() << name.c_str();
    return a.Pack();
  }
  // As the administrator, the one-node plan "cmdexec <body>".
  int command(NewScheduler& s, const std::string& body) {
    // Does not set the user itself: the caller must have made the client the administrator, or the
    // plan is refused.
    return schedule(s, "EMPTY_HEADER cmdexec " + body + " END_OF_PLAN");
  }
};

TEST_F(CommandNode, EachWordGivesOneCmdExecOfItsCommand) {
  onSession([&](SessionCatalog&) {
    ASSERT_TRUE(client()->SetAuthId(CatUsers::kAdministrator));
    // SETFAILPOINT is absent because it needs a name after it and has its own test. The quoted
    // 'FORCEBUF' matches because the command word is read as a plan name, which drops the quotes
    // before the comparison.
    const struct {
      const char* word;
      int command;
    } cases[] = {
        {"DISKSTATS", 0},   {"FORCEBUF", 1},  {"DEBUGCOMM", 4}, {"PRINTSTATS", 5},
        {"DUMPTHREADS", 6}, {"DUMPLOCKS", 7}, {"DUMPXCTS", 8},  {"'FORCEBUF'", 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.word);
      NewScheduler s;
      ASSERT_EQ(command(s, c.word), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<CmdExec*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      // The only operator of the plan is also the last one the scheduler took.
      EXPECT_EQ(s.prevOp, op);
      EXPECT_EQ(static_cast<int>(op->cmd), c.command);
      EXPECT_STREQ(op->textArg, "");
      EXPECT_TRUE(names(s.tmpNames).empty());
    }
  });
}

TEST_F(CommandNode, WordsOutsideTheTableInAnyOtherCaseAreCorrupt) {
  onSession([&](SessionCatalog&) {
    ASSERT_TRUE(client()->SetAuthId(CatUsers::kAdministrator));
    // The first two and the last differ from a table word in case, and FORCEBUFS has one letter
    // too many: the comparison is exact over the whole word.
    for (const char* word : {"forcebuf", "ForceBuf", "UPDATEEP", "FORCEBUFS", "setfailpoint x"}) {
      SCOPED_TRACE(word);
      NewScheduler s;
      EXPECT_EQ(command(s, word), tarvCORRUPT_ASCII_PLAN);
      EXPECT_NE(internalText().find("-1023"), std::string::npos) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      // Cleared for each word, so that the -1023 found next comes from that word and not from the
      // one before.
      catalog_testing::resetErrors();
    }
    NewScheduler s;
    // The text ends where the command word should stand.
    EXPECT_EQ(schedule(s, "EMPTY_HEADER cmdexec"), tarvCORRUPT_ASCII_PLAN);
    EXPECT_EQ(s.pending.Length(), 0);
  });
}

TEST_F(CommandNode, TheFailPointReachesCmdExecAsTheListItParsesAsWritten) {
  onSession([&](SessionCatalog&) {
    ASSERT_TRUE(client()->SetAuthId(CatUsers::kAdministrator));
    // "[2][1]*[68]" and the name fill the argument's 79 characters.
    const std::string longest(68, 'p');
    // The name is read as a raw word, unlike the command word, so quotes stay part of it and an
    // open one does not swallow the text behind it.
    const struct {
      const char* what;
      std::string name;
    } cases[] = {
        {"case kept", "Cmd_Twin"},          {"single quotes kept", "'q'"},
        {"an open quote kept", "'q"},       {"double quotes kept", "\"dq\""},
        {"the longest that fits", longest},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      ASSERT_EQ(command(s, "SETFAILPOINT " + c.name), 0) << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<CmdExec*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->cmd, tarv_op_t::SETFAILPOINT);
      EXPECT_STREQ(op->textArg, packed("*", c.name).c_str());
      // Unpacking shows that the list still splits into node and name, whatever quotes the name
      // holds.
      StringArray items;
      items.Unpack(op->textArg.data);
      ASSERT_EQ(items.GetCount(), 2);
      EXPECT_STREQ(items[0].String(), "*");
      EXPECT_STREQ(items[1].String(), c.name.c_str());
      // The data server's parser arms nothing of that name here, but reads
      // the list whole.
      std::ostringstream out;
      (void)CmdExec::armFailPoint(op->textArg, 0, out);
      EXPECT_NE(out.str().find("Name " + c.name), std::string::npos) << out.str();
    }
    // With 69 letters the name itself can be read, but the packed list is 11 + 69 = 80 characters,
    // one too many for the argument. With 80 letters the name is too long by itself, and the last
    // text has no name at all.
    for (const std::string& text :
         {"EMPTY_HEADER cmdexec SETFAILPOINT " + std::string(69, 'p') + " END_OF_PLAN",
          "EMPTY_HEADER cmdexec SETFAILPOINT " + std::string(80, 'p') + " END_OF_PLAN",
          std::string("EMPTY_HEADER cmdexec SETFAILPOINT ")}) {
      SCOPED_TRACE(text.size());
      NewScheduler s;
      EXPECT_EQ(schedule(s, text), tarvCORRUPT_ASCII_PLAN);
      EXPECT_EQ(s.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(CommandNode, OnlyTheAdministratorRunsACommand) {
  onSession([&](SessionCatalog&) {
    // The user is compared with case, so "_system" is not the administrator, and owning the test's
    // relations gives no right to commands either.
    for (const char* user : {"BOB", "_system", catalog_testing::kRelationOwner}) {
      SCOPED_TRACE(user);
      ASSERT_TRUE(client()->SetAuthId(user));
      // Both bodies are well formed. The text is parsed before the user is checked, so a bad body
      // would end in the corrupt plan error instead of the refusal expected here.
      for (const char* body : {"FORCEBUF", "SETFAILPOINT p"}) {
        NewScheduler s;
        EXPECT_EQ(command(s, body), tarvNOT_AUTHORIZED_FOR_COMMAND);
        EXPECT_NE(internalText().find("User is not authorized for command."), std::string::npos)
            << internalText();
        EXPECT_EQ(s.pending.Length(), 0);
        catalog_testing::resetErrors();
      }
    }
    // The same session succeeds once its user is the administrator, so the refusals above came
    // from the user and not from the plan.
    ASSERT_TRUE(client()->SetAuthId(CatUsers::kAdministrator));
    NewScheduler s;
    EXPECT_EQ(command(s, "FORCEBUF"), 0) << internalText();
    EXPECT_EQ(s.pending.Length(), 1);
  });
}

}  // namespace
