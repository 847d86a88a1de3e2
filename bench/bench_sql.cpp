// The SQL parser: statements parsed as the query driver parses them (a
// fresh parser state, the parse lock, the tree freed with the state), each
// beside BM_RawLex over the same text, the scanner alone (a fresh scanner,
// every token read and its value freed); and the scanner over a long
// literal. ExprChain/5000 is deeper than the tree cap: it measures how soon
// such a text is refused.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "sql/parse/bscanner.h"
#include "sql/parse/par_class.h"
#include "sql/parse/parser_state.h"

namespace {

// 60 bytes.
const std::string kSelect = "SELECT a, b + 1 FROM emp e WHERE e.sal > 1000 AND dept = 'x'";

std::string create_table(int columns) {
  std::string s = "CREATE TABLE t (";
  for (int i = 0; i < columns; ++i) s += (i > 0 ? ", c" : "c") + std::to_string(i) + " int";
  return s + ")";
}

std::string insert_values(int values) {
  std::string s = "INSERT INTO t VALUES (";
  for (int i = 0; i < values; ++i) s += (i > 0 ? ", " : "") + std::to_string(i);
  return s + ")";
}

std::string expr_chain(int terms) {
  std::string s = "SELECT a FROM t WHERE a = 1";
  for (int i = 1; i < terms; ++i) s += " + a" + std::to_string(i);
  return s;
}

void parse(benchmark::State& state, const std::string& text) {
  int rc = 0;
  for (auto _ : state) {
    Bparser_state_t ps;
    rc |= ps.ParseStatement(text.c_str());
    benchmark::DoNotOptimize(ps.root.nargs);
  }
  state.counters["refused"] = rc;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The scanner alone: the parser object it reports errors to is made once.
void raw_lex(benchmark::State& state, const std::string& text) {
  Bparser_state_t ps;
  int64_t tokens = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    Bscanner scanner(*ps.parser, &in);
    Bparse_value_t v;
    while (scanner.KELLex(v) != 0) {
      Bfree_value(v);
      ++tokens;
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseSelect(benchmark::State& state) { parse(state, kSelect); }
void BM_RawLexSelect(benchmark::State& state) { raw_lex(state, kSelect); }
void BM_ParseCreateTable(benchmark::State& state) {
  parse(state, create_table(static_cast<int>(state.range(0))));
}
void BM_RawLexCreateTable(benchmark::State& state) {
  raw_lex(state, create_table(static_cast<int>(state.range(0))));
}
void BM_ParseInsertValues(benchmark::State& state) {
  parse(state, insert_values(static_cast<int>(state.range(0))));
}
void BM_RawLexInsertValues(benchmark::State& state) {
  raw_lex(state, insert_values(static_cast<int>(state.range(0))));
}
void BM_ParseExprChain(benchmark::State& state) {
  parse(state, expr_chain(static_cast<int>(state.range(0))));
}
void BM_RawLexExprChain(benchmark::State& state) {
  raw_lex(state, expr_chain(static_cast<int>(state.range(0))));
}
// One string literal of range(0) bytes, in a statement.
void BM_LexLiteral(benchmark::State& state) {
  raw_lex(state, "SELECT '" + std::string(static_cast<size_t>(state.range(0)), 'x') + "' FROM t");
}

}  // namespace

// Each parse beside its raw lexing, alternated so the pair runs under the
// same load.
BENCHMARK(BM_ParseSelect);
BENCHMARK(BM_RawLexSelect);
BENCHMARK(BM_ParseCreateTable)->Arg(200);
BENCHMARK(BM_RawLexCreateTable)->Arg(200);
BENCHMARK(BM_ParseInsertValues)->Arg(1000);
BENCHMARK(BM_RawLexInsertValues)->Arg(1000);
BENCHMARK(BM_ParseExprChain)->Arg(200)->Arg(5000);
BENCHMARK(BM_RawLexExprChain)->Arg(200)->Arg(5000);
BENCHMARK(BM_LexLiteral)->Arg(1 << 20)->Name("BM_LexLiteral/1MB");
