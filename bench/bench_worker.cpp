// Data-server worker benchmarks. For now the plan tokenizer: a plan text read
// token by token with getPlanToken into an 80-byte buffer, against the same
// text read word by word with the standard extractor into a std::string, in
// the same program over the same kind of stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

#include "plan_token.h"
#include "text_stream.h"

namespace {

// A plan text of about 256 KB: headers with definitions, node keywords,
// names plain and quoted, numbers, predicates with quoted literals.
const std::string& plan_text() {
  static const std::string text = [] {
    const char* plan =
        "createTmpFile $$__tmpfile1\n"
        "createTmpStore $$__tmpstore2\n"
        "DEFINE $$limit 'O''Brien street, 12 (north)'\n"
        "END_OF_HEADER\n"
        "HEAPFILE employees 4 0 1 2 3\n"
        "FILESCAN \"employees\" 1 0 ((employees.salary > 50000) AND "
        "(employees.name = 'Smith\\tJones')) 2 employees.name employees.salary\n"
        "OPTIONAL parallel 8 memory 4096\n"
        "HEAPFILE \"dept list\" 2 0 1\n"
        "HASHJOIN $$__tmpfile1 employees.dept_id \"dept list\".id 16 1048576 "
        "(employees.dept_id = \"dept list\".id) 3 employees.name \"dept list\".title "
        "employees.salary\n"
        "SORT $$__tmpfile1 1 employees.salary DESC 65536\n"
        "OUTPUTALGO $$__tmpfile1 3 'result of query 17'\n"
        "END_OF_PLAN\n";
    std::string t;
    while (t.size() < 256 * 1024) t += plan;
    return t;
  }();
  return text;
}

// The number of tokens of the text, counted without asking past its end.
int64_t token_count(const std::string& text) {
  text_stream in(text);
  char token[kPlanTokenSize];
  int64_t n = 0;
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return n;
    if (getPlanToken(in, token, true) != 0) return -1;
    ++n;
  }
}

void BM_PlanTokens(benchmark::State& state) {
  const std::string& text = plan_text();
  const int64_t tokens = token_count(text);
  if (tokens <= 0) {
    state.SkipWithError("the plan text does not read as tokens");
    return;
  }
  char token[kPlanTokenSize];
  for (auto _ : state) {
    text_stream in(text);
    for (int64_t i = 0; i < tokens; ++i) {
      if (getPlanToken(in, token, true) != 0) {
        state.SkipWithError("a token failed");
        return;
      }
      benchmark::DoNotOptimize(token);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_PlanTokens);

void BM_IstreamWords(benchmark::State& state) { istream_words(state, plan_text()); }
BENCHMARK(BM_IstreamWords);

}  // namespace
