// The tarvql shell: reading statements from a script (quotes, comments of
// both kinds, statements over several lines) with the shell's reader; and a
// whole session (start tarvql, log in to a server at the lightest password
// cost, one command, quit) beside a bare spawn of a program that exits at
// once; and the printing of a million result rows in row form into a
// discarded stream beside reading the same rows through the wrappers (a
// smoke run, TARV_BENCH_SMOKE, uses 20 000 rows).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "client_typed_adts.h"
#include "fake_server.h"
#include "run_program.h"
#include "server_process.h"
#include "shell_reader.h"
#include "shell_settings.h"
#include "tarv_connect.h"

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

const uint32_t kRows = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 20000u : 1000000u;
const uint32_t kBatchRows = kRows / 10;
constexpr int kColumns = 4;

// The pages of each batch of a million rows of four INT, made once, and a
// fake server that answers each scan with the next batch.
struct RowServer {
  RowServer() {
    for (int c = 0; c < kColumns; ++c) {
      char name[16];
      std::snprintf(name, sizeof name, "c%d", c);
      attrs.push_back({name, 4, 0});
    }
    attrs.push_back({"oid", 20, 27});
    std::vector<std::optional<std::string>> values(kColumns);
    for (uint32_t first = 0; first < kRows; first += kBatchRows) {
      FakeBatch batch;
      for (uint32_t r = first; r < first + kBatchRows; ++r) {
        for (int c = 0; c < kColumns; ++c)
          values[static_cast<size_t>(c)] = Word(r * 10 + static_cast<uint32_t>(c));
        batch.AddTuple(values, ResultRowId(r));
      }
      objects.push_back(batch.Objects());
      pages.push_back(batch.TakePages());
    }
    server = std::make_unique<FakeServer>([this](FakeConn& c, const Frame& f) {
      switch (f.type()) {
        case 3:
          if (f.text().rfind("drop table", 0) == 0)
            c.SendSqlReply(0, 1);
          else
            c.SendSqlReply(0, 0, "__QTMPF_1");
          return true;
        case 4: {
          const size_t b = next++ % pages.size();
          for (const std::string& p : pages[b]) c.SendPage(p);
          const bool last = b + 1 == pages.size();
          c.SendScanMeta("__QTMPF_1",
                         ResumeList({last ? TV_Oid::null : ResultRowId((b + 1) * kBatchRows - 1)}),
                         objects[b], attrs);
          return true;
        }
        case 28:
          return true;
      }
      return false;
    });
  }
  std::vector<FakeAttr> attrs;
  std::vector<uint32_t> objects;
  std::vector<std::vector<std::string>> pages;
  std::atomic<size_t> next{0};
  std::unique_ptr<FakeServer> server;
};

RowServer& row_server() {
  static std::unique_ptr<RowServer> s = [] {
    ClientAdtInfo::initTypes();
    return std::make_unique<RowServer>();
  }();
  return *s;
}

// Takes every byte and keeps none.
class discard_buf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The shell's evaluation of the statement: its rows printed in row form to
// a standard output that discards them.
void BM_PrintRows(benchmark::State& state) {
  RowServer& s = row_server();
  TarvConnect conn("127.0.0.1", s.server->Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  discard_buf discard;
  std::streambuf* saved = std::cout.rdbuf(&discard);
  for (auto _ : state) {
    s.next = 0;
    if (tarvql::sql_eval("select c0, c1, c2, c3 from r", cursor) != 0) {
      std::cout.rdbuf(saved);
      state.SkipWithError(cursor.ErrorStatus().GetExtendedErrorString());
      return;
    }
  }
  std::cout.rdbuf(saved);
  state.SetItemsProcessed(state.iterations() * int64_t{kRows});
}
BENCHMARK(BM_PrintRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the same statement and rows, each tuple read through the
// wrappers and nothing printed.
void BM_ReadRows(benchmark::State& state) {
  RowServer& s = row_server();
  TarvConnect conn("127.0.0.1", s.server->Port());
  TarvCursor cursor(conn, TarvErrorStatus::kExtended);
  int64_t sum = 0;
  for (auto _ : state) {
    s.next = 0;
    if (cursor.declare("select c0, c1, c2, c3 from r", false) != 0 || cursor.open() != 0) {
      state.SkipWithError(cursor.ErrorStatus().GetExtendedErrorString());
      return;
    }
    uint32_t rows = 0;
    int r = 0;
    while ((r = cursor.fetch()) == 0) {
      ClientBaseAdt** tuple = nullptr;
      if (cursor.getTuple(tuple) != 0) break;
      for (int c = 0; c < kColumns; ++c) sum += static_cast<ClientInt4Adt*>(tuple[c])->getIntVal();
      ++rows;
    }
    cursor.close();
    if (r != clNO_MORE_TUPLES || rows != kRows) {
      state.SkipWithError("the scan did not read every row");
      return;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * int64_t{kRows});
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
