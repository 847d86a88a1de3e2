// In-process tests of the coordinator's pieces: the command words and their
// recognition, the administrator-only rule, the dispatcher's refusal before
// login and its routes, the login's normal forms and its escaping, the
// string hash, the administrator's password check and the client table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "access/multiplex_fetch.h"
#include "client_desc.h"
#include "config_info.h"
#include "dispatcher.h"
#include "error_manager.h"
#include "listener.h"
#include "login_check.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_test_util.h"
#include "qv_text.h"
#include "server_command.h"
#include "server_entry.h"
#include "server_globals.h"
#include "server_process.h"
#include "session_fakes.h"

namespace {

// Runs body on a session thread serving d, its errors in d's manager as
// the server finds them.
void in_session(ClientDesc& d, const std::function<void(tarvthread_t&)>& body) {
  BaseErrorManager::SetLookup(bpthread_t::callers_error_manager);
  session_testing::run_session(d, body);
  BaseErrorManager::SetLookup(nullptr);
}

TEST(ArgList, WordsAtRunsOfBlanksTabsAndNewlinesOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"shutdown", {"shutdown"}},
      {"  op\t 3 \n x ", {"op", "3", "x"}},
      {"commands\rx", {"commands\rx"}},  // a carriage return divides nothing
      {"", {}},
      {" \t\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ArgList a(c.text, " \t\n");
    ASSERT_EQ(a.GetArgc(), static_cast<int>(c.words.size()));
    for (int i = 0; i < a.GetArgc(); ++i) EXPECT_EQ(a[i], c.words[static_cast<size_t>(i)]);
    EXPECT_EQ(a[a.GetArgc()], "") << "a missing word reads as the empty text";
    EXPECT_EQ(a[-1], "");
  }
  std::string many;
  for (int i = 0; i < 25; ++i) {
    many += 'w';
    many += std::to_string(i);
    many += ' ';
  }
  ArgList a(many.c_str(), " \t\n");
  EXPECT_EQ(a.GetArgc(), 20);
  EXPECT_EQ(a[19], "w19");
}

TEST(ServerCommandProc, TheFirstWordAloneNamesTheCommandInAnyLetterCase) {
  struct Case {
    const char* text;
    const char* command;  // null: no command
  } cases[] = {
      {"shutdown", "shutdown"},
      {"SHUTDOWN", "shutdown"},
      {"Shutdown now", "shutdown"},
      {"shutdownx", nullptr},
      {"shut", nullptr},
      {"commands extra", "commands"},
      {"select * from t", nullptr},
      {"", nullptr},
      {"debugcomm", "debugcomm"},
      {"printindex $directory", "printindex"},
      {" \t shutdown", "shutdown"},
      {"printindex\t$directory", "printindex"},
      {"commands\n", "commands"},
      {"timer\nlist", "timer"},
      {"   ", nullptr},
      {"dumplock", nullptr},
      {"dumplocksx y", nullptr},
      {"drop table \"__QTMPF_1_2\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServerCommandProc p;
    const int r = p.GetCommand(c.text);
    if (c.command == nullptr) {
      EXPECT_EQ(r, tarvCOMMAND_NOT_FOUND);
      EXPECT_EQ(p.command(), nullptr);
    } else {
      ASSERT_EQ(r, 0);
      ASSERT_NE(p.command(), nullptr);
      EXPECT_STREQ(p.command()->GetName(), c.command);
    }
  }
}

TEST(ServerCommandProc, TheTableInItsOrderWithOnlyPrintindexInATransaction) {
  const char* words[] = {"diskstats", "dumpthreads", "dumplocks",  "dumptransactions", "timer",
                         "op",        "forcebuf",    "shutdown",   "buffer",           "printindex",
                         "setpoint",  "commands",    "printstats", "debugcomm"};
  const ServerCommand* const* list = ServerCommandProc::cmdList();
  for (int i = 0; i < ServerCommandProc::CommandCount; ++i) {
    EXPECT_STREQ(list[i]->GetName(), words[i]);
    EXPECT_EQ(list[i]->NeedsTransaction(), std::string(words[i]) == "printindex") << words[i];
  }
}

// Every command, public or not, is the administrator's: another user is
// refused with -1070 and the command does not run; a text that is no
// command records nothing.
TEST(ServerCommandProc, OnlyTheAdministratorRunsCommands) {
  for (const char* user : {"BOB", "_system", ""}) {
    SCOPED_TRACE(user);
    ClientDesc d(-1);
    ASSERT_TRUE(d.SetAuthId(user));
    in_session(d, [&](tarvthread_t&) {
      for (const char* text : {"shutdown", "commands", "timer list", "diskstats"}) {
        UserCommandProc p;
        d.GetErrMan()->Reset();
        EXPECT_EQ(p.RunCommand(text, std::cout), 0) << text;
        EXPECT_EQ(d.GetErrMan()->GetUserErrorCode(), -1070) << text;
      }
      UserCommandProc p;
      d.GetErrMan()->Reset();
      EXPECT_EQ(p.RunCommand("select 1", std::cout), tarvCOMMAND_NOT_FOUND);
      EXPECT_EQ(d.GetErrMan()->GetInternalErrorCode(), 0);
    });
  }
}

TEST(ServerCommandProc, TheAdministratorsCommandsAndTheirArgumentRules) {
  ClientDesc d(-1);
  ASSERT_TRUE(d.SetAuthId("_SYSTEM"));
  struct Case {
    const char* text;
    const char* prints;
    int error;  // the user error recorded
  } cases[] = {
      {"timer", "Error, expecting 1 argument\n", 0},
      {"timer list", "", 0},
      {"timer LIST", "option not recognized\n", 0},
      {"op", "", 0},
      {"op 1 2", "", 0},
      {"commands", "commands \n\tPrint out list of commands\n", 0},
      // No data servers here: the delivery fails after the announcing line.
      {"forcebuf", "flush out buffer pool\n", -1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    in_session(d, [&](tarvthread_t&) {
      d.GetErrMan()->Reset();
      d.header._priority = 0;
      testing::internal::CaptureStdout();
      UserCommandProc p;
      EXPECT_EQ(p.RunCommand(c.text, std::cout), 0);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(c.prints), std::string::npos) << out;
      if (*c.prints == '\0' && c.error == 0) {
        EXPECT_EQ(out, "");
      }
      EXPECT_EQ(d.GetErrMan()->GetUserErrorCode(), c.error);
      EXPECT_EQ(d.header._priority, 100u) << "a command's messages go to the system threads";
    });
  }
}

TEST(Dispatcher, RequestsBeforeLoginAreRefusedAndRoutesAnswer) {
  ClientDesc d(-1);
  in_session(d, [&](tarvthread_t&) {
    // Not logged in: everything but the login and port data is refused.
    for (unsigned short type : {3, 4, 5, 6, 11, 14, 18, 26, 1, 13}) {
      SCOPED_TRACE(type);
      std::unique_ptr<QV_Data_t> request;
      if (type == 3) {
        request = std::make_unique<QV_QueryExecData_t>(const_cast<char*>("shutdown"), 9, 1);
      } else {
        QV_MsgHeader_t h;
        h.pktType = type;
        request.reset(QV_Manager_t::genDataObject(h));
        if (request == nullptr) continue;
      }
      d.row_count = 7;
      std::unique_ptr<QV_Data_t> reply(dispatcher(request.get(), -1));
      EXPECT_EQ(replyErrorCode(reply.get()), -1067);
      EXPECT_EQ(d.row_count, 0u) << "every request starts with no rows";
    }
    // Logged in: the unbuilt route answers Not implemented., types without a
    // handler get no reply; a commit or abort without a transaction finds
    // none.
    ASSERT_TRUE(d.SetAuthId("_SYSTEM"));
    for (unsigned short type : {15, 16}) {
      SCOPED_TRACE(type);
      QV_MsgHeader_t h;
      h.pktType = type;
      std::unique_ptr<QV_Data_t> request(QV_Manager_t::genDataObject(h));
      ASSERT_NE(request, nullptr);
      std::unique_ptr<QV_Data_t> reply(dispatcher(request.get(), -1));
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->GetPktType(), QV_ErrorMsg_t::kPktType);
      EXPECT_EQ(replyErrorText(reply.get()), "Transaction Not Found|");
    }
    // The raster fetch is not built; an object fetch without its id is
    // refused before any transaction.
    for (auto [type, code] : {std::pair<unsigned short, int>{5, -1005}, {6, -1045}}) {
      SCOPED_TRACE(type);
      QV_MsgHeader_t h;
      h.pktType = type;
      std::unique_ptr<QV_Data_t> request(QV_Manager_t::genDataObject(h));
      if (request == nullptr) continue;
      std::unique_ptr<QV_Data_t> reply(dispatcher(request.get(), -1));
      EXPECT_EQ(replyErrorCode(reply.get()), code);
    }
    QV_Exit_t unrouted;
    EXPECT_EQ(dispatcher(&unrouted, -1), nullptr);

    // SQL text: a command only when shorter than 1024 characters; other
    // text goes to the query driver (whose parse refuses these), at the
    // priority of its statement.
    struct Sql {
      std::string text;
      int error;
      uint32_t priority;
    } sqls[] = {
        {"timer list", 0, 100},
        {std::string("timer list").append(1013, ' '), 0, 100},  // 1023 characters
        {std::string("timer list").append(1014, ' '), -1047, 0},
        {"selec * from sys_v_locks", -1047, 100},
        {"selec * from t", -1047, 0},
    };
    for (const Sql& q : sqls) {
      SCOPED_TRACE(q.text.size());
      QV_QueryExecData_t request(const_cast<char*>(q.text.c_str()),
                                 static_cast<uint32_t>(q.text.size() + 1), 1);
      d.header._priority = 7;
      std::unique_ptr<QV_Data_t> reply(dispatcher(&request, -1));
      EXPECT_EQ(replyErrorCode(reply.get()), q.error) << replyErrorText(reply.get());
      EXPECT_EQ(d.header._priority, q.priority);
      if (q.error == 0) {
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetPktType(), QV_SqlReply_t::kPktType);
      }
    }
  });
}

// With monitoring on, every statement (failed ones too) takes the next query
// id, but for a text that begins "drop table" exactly and for a server
// command; no event outlives its request.
TEST(Dispatcher, MonitoredStatementsTakeQueryIds) {
  ClientDesc d(-1);
  ASSERT_TRUE(d.SetAuthId("_SYSTEM"));
  const struct {
    const char* text;
    int ids;
  } cases[] = {
      {"selec a from t", 1}, {"drop table t", 0}, {"DROP TABLE t", 1},
      {" drop table t", 1},  {"commands", 0},     {"select a from t", 1},
  };
  monitor_on = 1;
  in_session(d, [&](tarvthread_t&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      const int before = CurrentQId;
      QV_QueryExecData_t request(const_cast<char*>(c.text),
                                 static_cast<uint32_t>(std::strlen(c.text) + 1), 1);
      testing::internal::CaptureStdout();
      std::unique_ptr<QV_Data_t> reply(dispatcher(&request, -1));
      (void)testing::internal::GetCapturedStdout();
      EXPECT_NE(reply, nullptr);
      EXPECT_EQ(CurrentQId - before, c.ids);
      EXPECT_EQ(d.qevent, nullptr);
    }
  });
  monitor_on = 0;
}

TEST(Login, NormalFormsAndPrintableNames) {
  struct Case {
    const char* raw;
    const char* normal;
  } cases[] = {
      {"_system", "_SYSTEM"}, {"Bob", "BOB"}, {"\"Bob\"", "Bob"}, {"\"a\\\"b\"", "a\"b"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(loginNormalForm(c.raw), c.normal) << c.raw;
  EXPECT_EQ(printable("ab"), "ab");
  EXPECT_EQ(printable("a\nb\r\x1b"), "a\\x0Ab\\x0D\\x1B");
  EXPECT_EQ(printable("a\\x0A"), "a\\x5Cx0A") << "a backslash cannot fake an escape";
}

TEST(Login, ServerHash) {
  EXPECT_EQ(server_tables::hash(""), 0);
  EXPECT_EQ(server_tables::hash("a"), 97);
  EXPECT_EQ(server_tables::hash("ab"), 97 * 16 + 98);
  // Past seven characters the top bits fold back in (and stay set).
  const char* text = "abcdefghij";
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    h = (h << 4) + static_cast<unsigned char>(*p);
    if (uint32_t g = h & 0xF0000000u) h ^= g >> 24;
  }
  EXPECT_EQ(static_cast<uint32_t>(server_tables::hash(text)), h);
}

// The server links the scheduler's text hash for the catalog's node table
// (it orders the nodes' devices at the system's start), not its own.
TEST(Login, TheNodeTablesHashIsTheSchedulers) {
  EXPECT_EQ(::hash(""), 13849);
  EXPECT_EQ(::hash("abc"), 28798);
  EXPECT_NE(::hash("abc"), server_tables::hash("abc"));
}

// The administrator's initial password file: private, its first line 1 to
// 256 bytes (a carriage return before the line end does not count).
TEST(Login, PasswordFileIsChecked) {
  std::string dir = testing::TempDir();
  dir.append("/tarv_login_").append(std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool ok;
  } cases[] = {
      {"one line", "Secret\nsecond line\n", 0600, true},
      {"no line end", "Secret", 0600, true},
      {"carriage return", "Secret\r\n", 0600, true},
      {"256 bytes", std::string(256, 'a') + "\n", 0600, true},
      {"257 bytes", std::string(257, 'a') + "\n", 0600, false},
      {"empty first line", "\nSecret\n", 0600, false},
      {"empty file", "", 0600, false},
      {"group readable", "Secret\n", 0640, false},
      {"others writable", "Secret\n", 0602, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/pw";
    std::filesystem::remove(path);
    std::ofstream(path) << c.content;
    ::chmod(path.c_str(), c.mode);
    std::string error;
    EXPECT_EQ(checkPasswordFile(path.c_str(), error), c.ok) << error;
    EXPECT_EQ(error.find("Secret"), std::string::npos);
  }
  std::string error;
  EXPECT_FALSE(checkPasswordFile((dir + "/missing").c_str(), error));
  EXPECT_FALSE(checkPasswordFile(nullptr, error));
  std::filesystem::remove_all(dir);
}

TEST(ClientTable, EntriesByDescriptor) {
  cltab_t t;
  lock_cltab();  // the process's table's mutex; this one is used unlocked
  cltab.mutex.release();
  EXPECT_EQ(t._find(5), nullptr);
  t._destroy(5);  // nothing for a descriptor never registered
  clbuf_t* a = t._create(5);
  ASSERT_TRUE(a->desc.SetAuthId("_SYSTEM"));
  EXPECT_EQ(t._find(5), a);
  t._destroy(5);
  EXPECT_EQ(t._find(5), nullptr);
  clbuf_t* b = t._create(5);
  EXPECT_STREQ(b->desc.GetAuthId(), "") << "a reused descriptor gets a fresh descriptor";
  EXPECT_EQ(t.size(), 1u);
}

// A handle of slot and generation reaches the client it was given for, and
// only while its session serves it: a descriptor another client reuses
// comes with a new generation, and the old handle finds nothing.
TEST(ClientTable, AReusedDescriptorHasANewGenerationThatTheLookupChecks) {
  ClientLookup& lookup = cltab_lookup();
  mem_comm first, second;
  lock_cltab();
  const uint32_t g1 = cltab._create(7)->generation;
  cltab.mutex.release();
  EXPECT_NE(g1, 0u);
  EXPECT_EQ(lookup.find(7, g1), nullptr) << "no session serves it yet";
  set_client_transport(7, &first);
  EXPECT_EQ(lookup.find(7, g1), &first);
  uint32_t g = 0;
  EXPECT_TRUE(lookup.generationOf(7, g));
  EXPECT_EQ(g, g1);
  EXPECT_EQ(lookup.find(8, g1), nullptr);
  lock_cltab();
  cltab._destroy(7);
  const uint32_t g2 = cltab._create(7)->generation;
  cltab.mutex.release();
  EXPECT_NE(g2, g1);
  set_client_transport(7, &second);
  EXPECT_EQ(lookup.find(7, g1), nullptr) << "the old client's handle";
  EXPECT_EQ(lookup.find(7, g2), &second);
  set_client_transport(7, nullptr);
  EXPECT_EQ(lookup.find(7, g2), nullptr) << "its session stopped serving it";
  lock_cltab();
  cltab._destroy(7);
  cltab.mutex.release();
  EXPECT_FALSE(lookup.generationOf(7, g));
}

}  // namespace
