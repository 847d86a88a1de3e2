// The tarvql shell: reading statements from a script (quotes, comments of
// both kinds, statements over several lines) with the shell's reader. The
// session benchmark (start tarvql, log in, one command, quit, beside a bare
// spawn) needs the server program and comes with it.
#include <benchmark/benchmark.h>

#include <istream>
#include <streambuf>
#include <string>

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

}  // namespace
