// The plan reader's hot paths beside their yardsticks in this program.
// BM_KeywordLookup: the 48 plan keywords looked up in the compile-time table,
// one per iteration in turn; BM_UnorderedMapKeyword: the same words in a
// std::unordered_map<std::string, int>. BM_ReplaceDefines: a plan body of
// about 64 KB holding references to 49 definitions (and quoted tokens the
// replacement copies as written) through replaceDefines; BM_MemcpyPlan: the
// same text copied.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascii_plan.h"
#include "plan_keywords.h"

namespace {

std::vector<std::string> keywords() {
  std::vector<std::string> w;
  for (const plan_keywords::vop_word_t& r : plan_keywords::kTable.words) w.emplace_back(r.keyword);
  return w;
}

void BM_KeywordLookup(benchmark::State& state) {
  const std::vector<std::string> words = keywords();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_keywords::lookup(words[i].c_str()));
    if (++i == words.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeywordLookup);

void BM_UnorderedMapKeyword(benchmark::State& state) {
  const std::vector<std::string> words = keywords();
  std::unordered_map<std::string, int> map;
  for (const plan_keywords::vop_word_t& r : plan_keywords::kTable.words) map[r.keyword] = r.code;
  size_t i = 0;
  for (auto _ : state) {
    // The lookup takes a word as the reader holds it: a NUL-terminated buffer.
    benchmark::DoNotOptimize(map.find(words[i].c_str())->second);
    if (++i == words.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapKeyword);

// 49 definitions and a body of lines that use them, as the plan writer's
// temporary relation names are used.
struct DefinedPlan {
  AsciiPlan::define_array_t defs;
  std::string body;
  DefinedPlan() {
    for (int i = 0; i < 49; ++i) {
      const std::string n = "$$__tmpfile" + std::to_string(i);
      (void)defs.add(char_array_t(n.c_str(), nullptr),
                     char_array_t(("__QTMPF_" + std::to_string(1000 + i)).c_str(), nullptr));
    }
    for (int i = 0; body.size() < 64 * 1024; ++i) {
      const std::string a = std::to_string(i % 49), b = std::to_string((i + 7) % 49);
      body += "filescan $$__tmpfile" + a + " TEMPORARY YES $$__tmpfile" + b +
              "\n1\nX $NULL attribute A relation $1\nEMPTY INT 0\n"
              "\"=\" 0 0 BOOL 2attribute A relation \"$1\" literal STRING 'v'\n"
              "OPTIONAL PARTITIONING HASH A\nOPTIONAL ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n";
    }
    body += "END_OF_PLAN\n";
  }
};

void BM_ReplaceDefines(benchmark::State& state) {
  const DefinedPlan plan;
  std::ostringstream out;
  for (auto _ : state) {
    std::istringstream in(plan.body);
    out.str(std::string());
    if (AsciiPlan::replaceDefines(in, out, plan.defs) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plan.body.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceDefines);

void BM_MemcpyPlan(benchmark::State& state) {
  const DefinedPlan plan;
  std::string copy(plan.body.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), plan.body.data(), plan.body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plan.body.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPlan);

}  // namespace

BENCHMARK_MAIN();
