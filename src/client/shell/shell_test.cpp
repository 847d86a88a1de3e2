// The tarvql program run as processes, as a user runs it, against a fake
// server on loopback: the login at start (right and wrong passwords, the
// password file, the scrubbed argument), no server, the port options and
// their messages, the help, the statement loop's commands and outcome
// reports, expected errors, history with its masked passwords, transaction
// words, the signal handler and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "run_program.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::pair<std::string, std::string>> kUsers = {{"alice", "pw"},
                                                                 {"_SYSTEM", "s3cret/x"}};

struct temp_dir {
  temp_dir() {
    char d[] = "/tmp/tarvql_test_XXXXXX";
    path = mkdtemp(d);
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    const std::string p = path + "/" + name;
    std::ofstream(p) << content;
    chmod(p.c_str(), mode);
    return p;
  }
  std::string path;
};

ProgramRun tarvql(std::vector<std::string> args, const std::string& input = "", Env env = {},
                  const std::string& cwd = "") {
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = std::move(args);
  spec.input = input;
  spec.env = std::move(env);
  spec.cwd = cwd;
  return RunProgram(spec);
}

std::string port_of(const FakeServer& s) { return std::to_string(s.Port()); }

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The SQL texts the server received, in order.
std::vector<std::string> statements(FakeServer& s) {
  std::vector<std::string> texts;
  for (const Frame& f : s.Frames(3)) texts.push_back(f.text());
  return texts;
}

TEST(Tarvql, ARightPasswordLogsInAndShutdownEndsTheRun) {
  FakeServer server(FakeServer::Standard(kUsers));
  // The password holds a slash: everything after the first one is its.
  const ProgramRun r = tarvql({"-p", port_of(server), "-U", "_SYSTEM/s3cret/x"}, "shutdown;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Ready> Evaluating the query: shutdown\n")) << r.out;
  EXPECT_TRUE(has(r.out, "RETURN CODE 0\n"));
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server.Frames(27).size(), 1u);
  EXPECT_EQ(server.Frames(27)[0].text(), "_SYSTEM\ns3cret/x");
  EXPECT_EQ(statements(server), std::vector<std::string>{"shutdown"});
}

TEST(Tarvql, AWrongPasswordEndsWithStatus19) {
  FakeServer server(FakeServer::Standard(kUsers));
  const ProgramRun r = tarvql({"-p", port_of(server), "-U", "alice/wrong"}, "select 1;\n");
  EXPECT_EQ(r.status, 19);
  EXPECT_TRUE(has(r.err, "*TARVQL ERROR:  User or password is invalid\n")) << r.err;
  EXPECT_TRUE(statements(server).empty());  // nothing ran after the refusal
}

TEST(Tarvql, WithoutAServerItTriesTwiceAndEndsWithStatus1) {
  int port = 0;
  {
    FakeServer gone([](FakeConn&, const Frame&) { return false; });
    port = gone.Port();
  }  // nothing listens there now
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun r = tarvql({"-p", std::to_string(port)});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  const std::string unable = "Unable to extablish a connection with the server localhost\n";
  const size_t first = r.err.find(unable);
  ASSERT_NE(first, std::string::npos) << r.err;
  const size_t retry = r.err.find("Retrying in 10 seconds ... \n", first);
  ASSERT_NE(retry, std::string::npos);
  const size_t second = r.err.find(unable, retry);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(r.err.find("Client unable to connect to server localhost. Exiting ...\n", second),
            std::string::npos);
  EXPECT_GE(waited, std::chrono::seconds(10));
}

TEST(Tarvql, ThePasswordFileIsReadOnlyWhenSetAndOnlyWhenPrivate) {
  FakeServer server(FakeServer::Standard(kUsers));
  temp_dir dir;
  const std::string good = dir.file("good", "pw\n");
  const std::string shared = dir.file("shared", "pw\n", 0644);
  const struct {
    const char* what;
    std::string file;
    int status;
    const char* err;
    size_t logins;
  } cases[] = {
      {"a private file", good, 0, "", 1},
      {"a file others may read", shared, 14, "may be read or changed by other users", 0},
      {"no file", dir.path + "/missing", 14, "cannot be opened", 0},
  };
  size_t logins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r =
        tarvql({"-p", port_of(server), "-U", "alice"}, "quit;\n", {{"TARVQL_PASSFILE", c.file}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    logins += c.logins;
    EXPECT_EQ(server.Frames(27).size(), logins);
  }
  // TARVQL_USER without a password takes it from the file as well.
  const ProgramRun r = tarvql({"-p", port_of(server)}, "quit;\n",
                              {{"TARVQL_PASSFILE", good}, {"TARVQL_USER", "alice"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.Frames(27).back().text(), "alice\npw");
}

// Runs tarvql logged in as alice, calling then(pid) once its login reached
// the server, while the shell waits for its input.
ProgramRun while_logged_in(FakeServer& server, const std::function<void(pid_t)>& then) {
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", port_of(server), "-U", "alice/pw"};
  spec.whileRunning = [&](pid_t pid) {
    for (int i = 0; i < 500 && server.Frames(27).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    then(pid);
  };
  return RunProgram(spec);
}

TEST(Tarvql, APasswordOnTheCommandLineIsScrubbedFromTheProcessList) {
  FakeServer server(FakeServer::Standard(kUsers));
  std::string cmdline;
  const ProgramRun r = while_logged_in(server, [&](pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    cmdline.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.Frames(27).size(), 1u);
  EXPECT_EQ(server.Frames(27)[0].text(), "alice\npw");
  EXPECT_TRUE(has(cmdline, std::string("alice/xx\0", 9))) << cmdline;
  EXPECT_FALSE(has(cmdline, "alice/pw"));
}

TEST(Tarvql, PortsComeFromTheOptionsOrAPortFile) {
  FakeServer server(FakeServer::Standard(kUsers));
  temp_dir dir;
  const std::string good = dir.file("port", "  " + port_of(server) + "\n");
  const std::string junk = dir.file("junk", "port nine thousand\n");
  dir.file(".tarvenal.port.number", port_of(server) + "\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"-p", "0"}, 1, "*TARVQL ERROR:  Invalid port number 0\n"},
      {{"-p", "-5"}, 1, "*TARVQL ERROR:  Invalid port number -5\n"},
      {{"-p", "65536"}, 1, "*TARVQL ERROR:  Invalid port number 65536\n"},
      {{"-p", "99999999999999999999"}, 1, "*TARVQL ERROR:  Invalid port number "},
      {{"-F", dir.path + "/none"}, 1, "*TARVQL ERROR:  Could not open port file "},
      {{"-F", junk}, 1, "*TARVQL ERROR:  Error reading port number from file "},
      // The file's port wins over -p.
      {{"-p", "1", "-F", good}, 0, ""},
      {{"-P"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const ProgramRun r = tarvql(c.args, "quit;\n", {}, dir.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The server takes each connection on its own thread, maybe after the
  // shell has ended: wait for both to be served and done.
  EXPECT_TRUE(server.WaitForEnded(2));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(Tarvql, OptionsShowInTheSettingsAndThePrompt) {
  FakeServer server(FakeServer::Standard(kUsers));
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-g", "0"}, "GRAN          1\n"},  // silently 1
      {{"-g", "-4"}, "GRAN          1\n"},
      {{"-g", "3"}, "GRAN          3\n"},
      {{"-a"}, "PAUSING       ON\n"},
      {{"-T", "t-%r", "-T", "later"}, "TAG           later\n"},
      {{"-S"}, "Ready>\nEDITOR        vi\n"},  // the server prompt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"-p", port_of(server)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = tarvql(args, "set;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
  }
}

// The helper's port and address as the port data of the run's cursors
// carried them (host order), or 0, 0.
std::pair<uint32_t, uint32_t> helper_of(FakeServer& server) {
  const std::vector<Frame> ports = server.Frames(28);
  if (ports.empty() || ports.back().body.size() != 8) return {0, 0};
  auto at = [&](size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(ports.back().body.data()) + i;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  };
  return {at(4), at(0)};
}

// One request to the helper at 127.0.0.1:port, as the server's reading
// side sends it: the reply's size and what followed it.
std::pair<int32_t, std::string> ask_helper(uint32_t port, const std::string& name) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + name;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char b[4096];
      for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (got.size() < 4) return {-2, got};
  const auto* b = reinterpret_cast<const unsigned char*>(got.data());
  const int32_t size = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 |
                                            uint32_t{b[2]} << 8 | b[3]);
  return {size, got.substr(4)};
}

// The rendezvous folders left in dir (the runs' TMPDIR).
std::vector<std::string> rendezvous_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("tarvenal-", 0) == 0) left.push_back(e.path().string());
  return left;
}

// With -r the helper starts beside tarvql, every cursor sends its port and
// address, it serves the files of TARVQL_FTPDIR while the run lasts (asked
// here from inside a statement, as the server would), and it is stopped and
// its rendezvous removed at the end.
TEST(Tarvql, TheHelperStartsWithDashRAndServesTheRunsDirectory) {
  temp_dir dir;
  dir.file("rows.txt", "1|\"a\"\n2|\"b\"\n");
  std::filesystem::create_directory(dir.path + "/served");
  dir.file("served/rows.txt", "1|\"a\"\n2|\"b\"\n");
  FakeServer* self = nullptr;
  std::pair<int32_t, std::string> inside, outside;
  FakeServer server(FakeServer::Standard(kUsers, [&](FakeConn& c, const std::string& text) {
    if (has(text, "load")) {
      const uint32_t port = helper_of(*self).first;
      inside = ask_helper(port, "rows.txt");
      outside = ask_helper(port, "../rows.txt");
    }
    c.SendSqlReply(0, 1);
    return true;
  }));
  self = &server;
  // A TMPDIR of the test's own: runs of other tests leave theirs elsewhere.
  const std::string tmp = dir.path + "/tmp";
  std::filesystem::create_directory(tmp);
  const ProgramRun r = tarvql({"-p", port_of(server), "-U", "alice/pw", "-r"}, "load;\n",
                              {{"TARVQL_FTPDIR", dir.path + "/served"}, {"TMPDIR", tmp}});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto [port, address] = helper_of(server);
  EXPECT_EQ(address, 0x7f000001u);
  EXPECT_GT(port, 0u);
  EXPECT_EQ(inside.first, 12);
  EXPECT_EQ(inside.second, "1|\"a\"\n2|\"b\"\n");
  EXPECT_EQ(outside.first, -1);
  EXPECT_TRUE(has(outside.second, "outside the directory served")) << outside.second;
  EXPECT_EQ(r.out.find("GET"), std::string::npos);  // the helper's trace is not the shell's
  EXPECT_EQ(rendezvous_left(tmp), std::vector<std::string>{});
  // Stopped: its port answers no more (it may take a moment to end).
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    stopped = ask_helper(port, "rows.txt").first == -2;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stopped);
  // A run that ends on a failed login leaves no rendezvous either.
  EXPECT_EQ(tarvql({"-p", port_of(server), "-U", "alice/wrong", "-r"}, "", {{"TMPDIR", tmp}}).status,
            19);
  EXPECT_EQ(rendezvous_left(tmp), std::vector<std::string>{});
  // Without -r: port data 0, 0.
  FakeServer plain(FakeServer::Standard(kUsers));
  EXPECT_EQ(tarvql({"-p", port_of(plain), "-U", "alice/pw"}, "select 1;\n").status, 0);
  EXPECT_EQ(helper_of(plain), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST(Tarvql, HelpAndRejectedOptionsPrintTheLongHelpAndEndWithStatus1) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-?"}, {"-z"}, {"-p"}}) {
    const ProgramRun r = tarvql(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("\nOption   Argument          Description\n"
                          "------   --------          -----------\n"
                          "-?                         Display this command-line help.\n"
                          "-a                         Set pausing mode to ON.  With pausing mode "
                          "ON, the\n" +
                              std::string(30, ' ') + "user will be prompted to hit enter between\n",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(
        has(r.out, "-U       user[/password]   Connects to the server as user, password.\n\n"));
  }
}

TEST(Tarvql, AMissingScriptPrintsItsMessageAndTheUsageLine) {
  FakeServer server(FakeServer::Standard(kUsers));
  const ProgramRun r = tarvql({"-p", port_of(server), "-f", "/nonexistent/script.sql"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "*TARVQL ERROR:  Could not open file /nonexistent/script.sql\n"
            "usage: " TARVQL_PATH
            " [-?aelqrtvPS] [-c client_id] [-f filename] [-g granularity] "
            "[-h hostname_or_ip] [-p port_number] [-D load_directory] [-F filename] "
            "[-T tag_string] [-U user[/password]] \n");
}

TEST(Tarvql, ALoadDirectoryNeedsAUserAndTravelsAsOneLiteral) {
  FakeServer server(FakeServer::Standard(kUsers));
  const ProgramRun alone = tarvql({"-p", port_of(server), "-D", "/data"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "*TARVQL ERROR:  Cannot specify -D option without -U\n");
  const ProgramRun r =
      tarvql({"-p", port_of(server), "-D", "/data/it's"}, "quit;\n", {{"TARVQL_USER", "alice/pw"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(statements(server), std::vector<std::string>{"set load directory '/data/it''s'"});
  EXPECT_FALSE(has(r.out, "RETURN CODE"));  // a successful one prints no outcome
}

// One run of the shell over a script on standard input.
struct session {
  explicit session(const std::string& input, std::vector<std::string> extra = {},
                   FakeServer::SqlAnswer sql = nullptr, Env env = {})
      : server(FakeServer::Standard(kUsers, std::move(sql))) {
    std::vector<std::string> args = {"-p", port_of(server), "-U", "alice/pw"};
    args.insert(args.end(), extra.begin(), extra.end());
    run = tarvql(args, input, std::move(env));
  }
  FakeServer server;
  ProgramRun run;
};

// The fake server's error for a statement that names "missing".
FakeServer::SqlAnswer failing_missing() {
  return [](FakeConn& c, const std::string& text) {
    if (has(text, "missing"))
      c.SendError("-1018: KEL Error \"Extent not found.\"", -1018, "QA", "018", " (missing)");
    else
      c.SendSqlReply(4, 0);
    return true;
  };
}

TEST(Tarvql, TheOutcomeReportAndExpectedErrors) {
  session s(
      "select * from missing;\n"
      "expect QA-018;\n"
      "echo between;\n"
      "select * from missing;\n"
      "expect QA-018;\n"
      "insert into t values (1);\n"
      "select * from missing;\n",
      {}, failing_missing());
  EXPECT_EQ(s.run.status, 0) << s.run.err;
  const std::string& out = s.run.out;
  const std::string& err = s.run.err;
  // An unexpected failure: its code, then the state, the place and the text.
  EXPECT_TRUE(has(out, "RETURN CODE -1018\n"));
  EXPECT_TRUE(has(err, "SQLSTATE QA-018\nError in query ending on line 1 in stdin\n")) << err;
  EXPECT_TRUE(has(err, "-5019: KEL Client Error \"Error in call to server.\""));
  // The detailed text begins with what the server said of the failure: a
  // server keeps its own internal text in its log.
  EXPECT_TRUE(has(err, "in stdin\n-1018: KEL Error \"Extent not found.\" (missing)\n")) << err;
  // The expectation survives the echo and is met.
  EXPECT_TRUE(has(out, "CMNT between"));
  EXPECT_TRUE(has(out, "EXPECTED ERROR OCCURRED\n"));
  // An expectation the statement does not meet.
  EXPECT_TRUE(has(err,
                  "*TARVQL ERROR:  EXPECTED ERROR DID NOT OCCUR in query ending on line 6 "
                  "in stdin\n"));
  EXPECT_TRUE(has(out, "Tuples affected: 4\n"));
  // The expectation was used up: the last failure is reported in full.
  EXPECT_TRUE(has(err, "Error in query ending on line 7 in stdin\n"));
  EXPECT_EQ(statements(s.server).size(), 4u);
}

TEST(Tarvql, SimpleErrorsWithExplanationUnderE) {
  session s("select * from missing;\n", {"-e"}, failing_missing());
  EXPECT_TRUE(has(s.run.err, "-1018: KEL Error \"Extent not found.\" (missing)")) << s.run.err;
  EXPECT_FALSE(has(s.run.err, "KEL Client Error"));
}

TEST(Tarvql, SettingsAndTheirMessages) {
  session s(
      "set;\n"
      "set gran 5;\n"
      "set gran :5;\n"
      "set pausing maybe;\n"
      "pausing mode on;\n"
      "pausing mode off;\n"
      "pausing what on;\n"
      "pausing mode sometimes;\n"
      "set tag row-%q;\n"
      "set querynumber 41;\n"
      "set editor ed;\n"
      "set nonsense 1;\n"
      "set lonely;\n"
      "set;\n");
  EXPECT_EQ(s.run.status, 0);
  const std::string& err = s.run.err;
  EXPECT_TRUE(has(s.run.out,
                  "EDITOR        vi\nGRAN          1\nPAUSING       OFF\nQUERYNUMBER   0\n"
                  "TAG           \n\n"))
      << s.run.out;
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Granularity must be > 0\n"));
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Invalid 'SET PAUSING' command: MAYBE\n"));
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Invalid 'PAUSING' command: WHAT\n"));
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Invalid 'PAUSING MODE' command: SOMETIMES\n"));
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Invalid 'SET' command: NONSENSE\n"));
  EXPECT_TRUE(has(err, "*TARVQL ERROR:  Invalid 'SET' command: lonely\n"));
  EXPECT_TRUE(has(s.run.out,
                  "EDITOR        ed\nGRAN          5\nPAUSING       OFF\nQUERYNUMBER   41\n"
                  "TAG           row-%q\n\n"));
  EXPECT_TRUE(statements(s.server).empty());  // shell commands send nothing
}

TEST(Tarvql, CommandsThatDoNotMatchTheirWordCountGoToTheServer) {
  session s(
      "help;\n"
      "help me;\n"
      "quit now;\n"
      "!;\n"
      "set load directory '/x';\n"
      "expect;\n"
      "begin work;\n"
      "BeGiN;\n"
      "commit;\n"
      "quit;\n"
      "select 'never';\n");
  EXPECT_EQ(s.run.status, 0);
  EXPECT_TRUE(has(s.run.out, "Command                Description\n"));
  EXPECT_TRUE(has(s.run.out, "quit                   Quit TARVQL\n\n"));
  EXPECT_EQ(statements(s.server),
            (std::vector<std::string>{"help me", "quit now", "!", "set load directory '/x'",
                                      "expect", "begin work"}));
  // A lone BEGIN and COMMIT are the client's transaction calls.
  EXPECT_EQ(s.server.Frames(14).size(), 1u);
  EXPECT_EQ(s.server.Frames(15).size(), 1u);
}

TEST(Tarvql, EchoWritesItsPrefixAtEveryLine) {
  // A lone "echo" (trailing blanks are no word) writes the prefix alone.
  session s("echo;\necho   a\nb;\necho    ;\n");
  EXPECT_TRUE(has(s.run.out, "Ready> CMNT \n\nReady> CMNT a\nCMNT b\n\nReady> CMNT \n\n"))
      << s.run.out;
}

TEST(Tarvql, HistoryListsReRunsAndMasksPasswords) {
  session s(
      "!!;\n"
      "create user bob identified by 'Sekrit';\n"
      "select 2;\n"
      "list;\n"
      "history;\n"
      "!0;\n"
      "!1x;\n"
      "!7;\n"
      "!!x;\n"
      "!q;\n"
      "!!;\n");
  const std::string& out = s.run.out;
  // The first word is matched upper-cased, and so it is named.
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: -1\n"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: 7\n"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: !X\n"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: Q\n"));
  EXPECT_TRUE(has(out, "create user bob identified by '********';\nselect 2;\n")) << out;
  EXPECT_TRUE(has(out, "0\tcreate user bob identified by '********'\n1\tselect 2\n"));
  EXPECT_TRUE(has(out, "Evaluating the query: create user bob identified by '********'\n"));
  EXPECT_FALSE(has(out, "Sekrit"));
  EXPECT_FALSE(has(s.run.err, "Sekrit"));
  // The server received the real text; re-runs are new entries.
  EXPECT_EQ(
      statements(s.server),
      (std::vector<std::string>{"create user bob identified by 'Sekrit'", "select 2",
                                "create user bob identified by 'Sekrit'", "select 2", "select 2"}));
}

// A copy of tarvql with the stand-in helper beside it, run in mode.
ProgramRun tarvql_with_fake_helper(const temp_dir& dir, FakeServer& server,
                                   const std::string& mode) {
  std::filesystem::copy_file(TARVQL_PATH, dir.path + "/tarvql",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(FAKE_TARVFTP_PATH, dir.path + "/tarvftp",
                             std::filesystem::copy_options::overwrite_existing);
  ProgramSpec spec;
  spec.path = dir.path + "/tarvql";
  spec.args = {"-p", port_of(server), "-U", "alice/pw", "-r"};
  spec.input = "select 1;\n";
  spec.env = {{"TARVFTP_FAKE", mode}};
  return RunProgram(spec);
}

// Only the helper the shell started may register: another process that
// reaches the rendezvous first is refused. A helper that ends without
// registering ends the run with status 1 at once, not after a wait.
TEST(Tarvql, OnlyItsOwnHelperRegistersAndOneThatEndsIsReported) {
  temp_dir dir;
  FakeServer server(FakeServer::Standard(kUsers));
  const ProgramRun foreign = tarvql_with_fake_helper(dir, server, "foreign");
  EXPECT_EQ(foreign.status, 0) << foreign.err;
  EXPECT_EQ(helper_of(server), (std::pair<uint32_t, uint32_t>{2222, 0x7f000001}));
  FakeServer other(FakeServer::Standard(kUsers));
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun ended = tarvql_with_fake_helper(dir, other, "exit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "Unable to accept a new connection tarvftp ended before it registered\n");
  EXPECT_EQ(other.Frames(28).size(), 0u);  // no cursor was made
}

TEST(Tarvql, EditingAnEntryGoesThroughTheEditorAndIsNotRun) {
  temp_dir dir;
  // An editor that changes the statement and notes the file's mode.
  const std::string editor = dir.file(
      "editor", "#!/bin/sh\nstat -c %a \"$1\" > " + dir.path + "/mode\nsed -i s/2/3/ \"$1\"\n",
      0700);
  session s("select 2;\nset editor " + editor + ";\ne!0;\ne!5;\ne!x;\nlist;\n!!;\n");
  EXPECT_TRUE(has(s.run.out, "Use !!; to run the query:\nselect 3\n")) << s.run.out << s.run.err;
  EXPECT_TRUE(has(s.run.out, "select 2;\nselect 3;\n"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: 5\n"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Event not found: X\n"));
  std::ifstream mode(dir.path + "/mode");
  std::string m;
  mode >> m;
  EXPECT_EQ(m, "600");  // the entry may hold a password
  EXPECT_EQ(statements(s.server), (std::vector<std::string>{"select 2", "select 3"}));
}

// The entry's file is private while the editor runs and removed afterwards,
// and the editor setting is one program started without a shell: a setting
// a shell would split at ";" (with ${IFS} for the blank) runs nothing else.
TEST(Tarvql, TheEditorRunsWithoutAShellOnAPrivateFileRemovedAfterwards) {
  temp_dir dir;
  const std::string tmp = dir.path + "/tmp";
  std::filesystem::create_directory(tmp);
  // Found through PATH, as "vi" is; it notes its arguments and the file's mode.
  dir.file("noting-editor",
           "#!/bin/sh\necho \"$#:$1\" > " + dir.path + "/args\nstat -c %a \"$1\" > " + dir.path +
               "/mode\n",
           0700);
  const std::string pwned = dir.path + "/pwned";
  const std::string injected = "true\\';touch${IFS}" + pwned + ";\\'";
  session s(
      "create user bob identified by 'Sekrit';\nset editor noting-editor;\ne!0;\n"
      "set editor " +
          injected + ";\ne!0;\nset editor no-such-editor;\ne!0;\n",
      {}, nullptr, {{"TMPDIR", tmp}, {"PATH", dir.path + ":" + std::string(std::getenv("PATH"))}});
  std::string args, mode;
  std::getline(std::ifstream(dir.path + "/args"), args);
  std::getline(std::ifstream(dir.path + "/mode"), mode);
  ASSERT_EQ(args.rfind("1:" + tmp + "/", 0), 0u) << args << s.run.err;
  EXPECT_EQ(mode, "600");
  EXPECT_FALSE(std::filesystem::exists(args.substr(2)));
  EXPECT_TRUE(has(s.run.out, "Use !!; to run the query:\ncreate user bob identified by"));
  EXPECT_FALSE(std::filesystem::exists(pwned)) << "a shell ran the editor setting";
  // Both failed starts report the error number of the start: no such file.
  EXPECT_EQ(s.run.err,
            "*TARVQL ERROR:  Error from running command: 2\n"
            "*TARVQL ERROR:  Error from running command: 2\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_EQ(s.run.status, 0);
}

TEST(Tarvql, ASourcedScriptRunsNestedAndTheTagComesBack) {
  temp_dir dir;
  const std::string script = dir.file("inner.sql", "set tag inner;\nselect 'in';\n-- no end");
  session s("set tag outer;\nsource " + script + ";\nset;\nsource " + dir.path +
            "/none.sql;\nselect 'out';\n");
  EXPECT_EQ(s.run.status, 0);
  EXPECT_TRUE(has(s.run.out, "TAG           outer\n")) << s.run.out;
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Could not open file " + dir.path + "/none.sql\n"));
  EXPECT_FALSE(has(s.run.err, "usage:"));
  EXPECT_TRUE(has(s.run.out, "RETURN CODE 0\n"));
  EXPECT_EQ(statements(s.server), (std::vector<std::string>{"select 'in'", "select 'out'"}));
}

TEST(Tarvql, AScriptFileWithPausingWaitsForEnterAfterEveryStatement) {
  FakeServer server(FakeServer::Standard(kUsers));
  temp_dir dir;
  const std::string script = dir.file("s.sql", "echo one;\nselect 1;\n");
  const ProgramRun r =
      tarvql({"-p", port_of(server), "-U", "alice/pw", "-a", "-f", script, "-v", "-c", "C7", "-t"},
             "\n\n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  size_t pauses = 0;
  for (size_t at = 0; (at = r.out.find("---------- Press Enter To Continue -------------\n", at)) !=
                      std::string::npos;
       ++at)
    ++pauses;
  EXPECT_EQ(pauses, 3u);  // after each statement and after the end
  EXPECT_TRUE(has(r.out, "Client C7 processing the query: select 1\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Client C7 query execution time: "));
  EXPECT_TRUE(has(r.out, "Client C7 finished processing " + script + "\n"));
}

TEST(Tarvql, QuickModeExecutesAndTimes) {
  session s("select 1;\n", {"-q"});
  EXPECT_TRUE(has(s.run.out, "Query execution time: ")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, " secs\n"));
  EXPECT_EQ(statements(s.server), std::vector<std::string>{"select 1"});
}

TEST(Tarvql, ConnectAndDisconnectReportTheirOutcome) {
  session s("connect alice/wrong;\nconnect alice/pw;\ndisconnect;\n");
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  User or password is invalid\n"));
  EXPECT_TRUE(has(s.run.err, "SQLSTATE QA-000\n"));
  // The fake refuses the empty user of a logout.
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  Disconnect failed\n"));
  EXPECT_EQ(s.server.Frames(27).size(), 4u);
  EXPECT_EQ(s.server.Frames(27)[3].text(), "\n");
}

TEST(Tarvql, ASignalEndsTheRunWithStatus1) {
  FakeServer server(FakeServer::Standard(kUsers));
  const ProgramRun r = while_logged_in(server, [](pid_t pid) { kill(pid, SIGTERM); });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
}

// A server that ends the connection mid-run: the statement it dropped
// fails (-2, no reply), the run stops there with a line saying why, and the
// shell ends with a failure; no later statement is sent or reads as a
// success.
TEST(Tarvql, AServerThatGoesAwayEndsTheRunAsAFailure) {
  session s("select 1;\nselect 2;\nquit;\n", {}, [](FakeConn&, const std::string&) {
    return false;  // closes the connection without a reply
  });
  EXPECT_EQ(s.run.status, 1) << s.run.out << s.run.err;
  EXPECT_TRUE(has(s.run.out, "Evaluating the query: select 1\nRETURN CODE -2\n")) << s.run.out;
  EXPECT_TRUE(has(s.run.err, "the connection to the server ended before its reply"));
  EXPECT_TRUE(has(s.run.err, "*TARVQL ERROR:  The connection to the server was lost\n"))
      << s.run.err;
  EXPECT_FALSE(has(s.run.out, "select 2")) << s.run.out;
}

TEST(Tarvql, TlsToAVerifiedServerAndNoneToAnUnverifiedOne) {
  TestCertificate cert;
  ASSERT_NE(cert.Context(), nullptr);
  FakeServer server(FakeServer::Standard(kUsers), cert.Context());
  const ProgramRun good = tarvql({"-h", "127.0.0.1", "-p", port_of(server), "-U", "alice/pw"},
                                 "select 1;\n", {{"TARVQL_SSLROOTCERT", cert.CaFile()}});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(has(good.out, "RETURN CODE 0\n"));
  const ProgramRun bad = tarvql({"-p", port_of(server), "-U", "alice/pw"}, "select 1;\n",
                                {{"TARVQL_SSLFINGERPRINT", std::string(32, 'A')}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "TLS connection to localhost refused: ")) << bad.err;
  EXPECT_TRUE(has(bad.err, "Client unable to connect to server localhost. Exiting ...\n"));
  EXPECT_EQ(server.Frames(27).size(), 1u);  // only the verified run's login
}

// A non-loopback address of this machine, or empty.
std::string other_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(Tarvql, NoPasswordGoesInTheClearToAnotherAddress) {
  const std::string address = other_address();
  if (address.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  FakeServer server(FakeServer::Standard(kUsers), nullptr, true);
  const ProgramRun r =
      tarvql({"-h", address, "-p", port_of(server), "-U", "alice/pw"}, "select 1;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "over plain TCP")) << r.err;
  EXPECT_TRUE(has(r.err, "TARVQL_SSLROOTCERT"));
  EXPECT_TRUE(server.Frames().empty());  // not even the port data
}

}  // namespace
