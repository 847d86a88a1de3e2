// The tarvql shell: reading statements from a script (quotes, comments of
// both kinds, statements over several lines) with the shell's reader; and a
// whole session (start tarvql, log in to a server at the lightest password
// cost, one command, quit) beside a bare spawn of a program that exits at
// once.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "run_program.h"
#include "server_process.h"
#include "shell_reader.h"

namespace {

// A script of about 1 MB in the shapes a schema or load script takes.
const std::string& script() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) {
      const std::string n = std::to_string(i);
      s += "-- row " + n + " of the test data\n";
      s += "insert into customers (id, name, note, city)\n  values (" + n + ", 'Name " + n +
           "', 'it''s; /* not a comment */', 'Madison');\n";
      s += "/* a block comment /* nested */ before */ select c.name, o.total / 2\n"
           "  from customers c, orders o  // the join\n"
           "  where c.id = o.cid and o.total > " +
           n + ";\n";
    }
    return s;
  }();
  return text;
}

// A stream over bytes it does not copy.
class view_buf : public std::streambuf {
 public:
  view_buf(const std::string& s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

void BM_ReadQueryString(benchmark::State& state) {
  const std::string& text = script();
  int size = 1024;
  char* buffer = new char[size];
  int64_t statements = 0;
  for (auto _ : state) {
    view_buf buf(text);
    std::istream in(&buf);
    tarvql::SqlStream source(in, "bench");
    for (;;) {
      tarvql::read_query_string(source, buffer, size);
      if (source.Ended()) break;
      benchmark::DoNotOptimize(buffer[0]);
      ++statements;
    }
  }
  delete[] buffer;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(statements);
}
BENCHMARK(BM_ReadQueryString)->Unit(benchmark::kMillisecond);

// One server for the sessions, with the administrator's password in a
// private file for tarvql.
struct SessionServer {
  SessionServer() {
    server.start(server.standardArgs(true));
    ready = server.waitForOutput("(DS: 0) Data server READY");
    passFile = server.file("tarvql.pw");
    std::ofstream(passFile) << ServerProcess::kPassword << "\n";
    chmod(passFile.c_str(), 0600);
  }
  ServerProcess server;
  std::string passFile;
  bool ready = false;
};

SessionServer& session_server() {
  static std::unique_ptr<SessionServer> s = std::make_unique<SessionServer>();
  return *s;
}

void BM_ShellSession(benchmark::State& state) {
  SessionServer& s = session_server();
  if (!s.ready) {
    state.SkipWithError("the server did not start");
    return;
  }
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(s.server.port()), "-U", "_SYSTEM"};
  spec.env = {{"TARVQL_PASSFILE", s.passFile}};
  spec.input = "commands;\nquit;\n";
  for (auto _ : state) {
    const ProgramRun r = RunProgram(spec);
    if (r.status != 0) {
      state.SkipWithError("the session failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShellSession)->Unit(benchmark::kMillisecond);

void BM_RawSpawn(benchmark::State& state) {
  ProgramSpec spec;
  spec.path = "/bin/true";
  for (auto _ : state) {
    if (RunProgram(spec).status != 0) {
      state.SkipWithError("the spawn failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSpawn)->Unit(benchmark::kMillisecond);

}  // namespace
