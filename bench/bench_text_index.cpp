// Text values: the word index built from a generated 10 MB English-like
// text held in chunks; the stemmer over a list of English words; one
// CONTAINS_WORD against that chunked text (one page record read per query);
// LIKE with an infix pattern over a 5000-character CLOB read in 2048-byte
// windows beside the same characters held as one STRING. Records go through
// the in-memory access object.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array_types.h"
#include "bool_adt.h"
#include "clob_adt.h"
#include "data_source.h"
#include "error_manager.h"
#include "large_stores.h"
#include "mem_access.h"
#include "standard_types.h"
#include "stemmer.h"
#include "string_adt.h"
#include "text_adt.h"
#include "text_types.h"

namespace {

// The words of the generated text: common English words with their
// inflections, drawn with a skewed (Zipf-like) frequency.
const char* const kWords[] = {
    "database",     "databases",    "index",       "indexing",
    "indexed",      "query",        "queries",     "relational",
    "connection",   "connected",    "connecting",  "the",
    "and",          "of",           "to",          "in",
    "is",           "that",         "for",         "with",
    "system",       "systems",      "table",       "tables",
    "value",        "values",       "record",      "records",
    "transaction",  "transactions", "storage",     "stored",
    "storing",      "page",         "pages",       "processing",
    "processed",    "parallel",     "cluster",     "clusters",
    "server",       "servers",      "network",     "networks",
    "memory",       "algorithm",    "algorithms",  "operation",
    "operations",   "structure",    "structures",  "retrieval",
    "retrieving",   "hopefulness",  "happiness",   "generalization",
    "organization", "national",     "conditional", "running",
    "walked",       "jumping",      "quickly",     "brown",
    "foxes",        "lazy",         "dogs",        "sleeping",
    "reading",      "writing",      "computation", "computing",
    "scientific",   "engineering",  "measurement", "experiments",
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

std::string englishLike(size_t bytes) {
  std::mt19937 rng(42);
  std::vector<double> weights(kWordCount);
  for (int i = 0; i < kWordCount; ++i) weights[i] = 1.0 / (i + 1);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> punct(0, 15);
  std::string s;
  s.reserve(bytes + 32);
  bool capital = true;
  while (s.size() < bytes) {
    std::string w = kWords[pick(rng)];
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    s += w;
    const int p = punct(rng);
    capital = p == 0;
    s += p == 0 ? ". " : p == 1 ? ", " : " ";
    // Now and then a number or a rare word of its own.
    if (p == 2) s += std::to_string(rng() % 10000) + " ";
    if (p == 3) s += "term" + std::to_string(rng() % 5000) + " ";
  }
  s.resize(bytes);
  return s;
}

// A registry, a data root and stores over the in-memory access object.
struct Fixture {
  Fixture() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useArrayTypes();
    useTextTypes();
    initTypeSystem();
    char tmpl[] = "/tmp/tarv_bench_text_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    if (DataFiles::setRoot(dir.c_str()) != 0) return;
    access.logCalls = false;
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
    ok = true;
  }
  ~Fixture() {
    DataFiles::setRoot(nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // v loaded from a file of these bytes.
  bool load(ClobAdt& v, const std::string& bytes) {
    {
      std::ofstream f(dir + "/data.txt", std::ios::binary);
      f << bytes;
    }
    v.setAccessPtr(&access);
    return v.constructFromFileName("data.txt") == 0 && v.intAdtAsciiToMemII(stores) == 0;
  }
  ServerErrorManager em;
  MemAccess access;
  LargeStoresAdt stores;
  std::string dir;
  bool ok = false;
};

void BM_BuildWordIndex(benchmark::State& state) {
  Fixture f;
  TextAdt text;
  const std::string s = englishLike(10u << 20);
  if (!f.ok || !f.load(text, s) || text.islocal()) {
    state.SkipWithError("could not load the text");
    return;
  }
  for (auto _ : state) {
    if (text.BuildInternalIndex() != 0) {
      state.SkipWithError("build failed");
      return;
    }
    // The page records of this build go; the next one writes its own.
    for (uint32_t k = 0; k < text.pageCount(); ++k)
      f.access.records.erase(text.directory()[k].page_oid);
  }
  state.counters["stems"] = text.elementCount();
  state.counters["pages"] = text.pageCount();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_BuildWordIndex)->Unit(benchmark::kMillisecond);

void BM_Stem(benchmark::State& state) {
  std::vector<std::string> words;
  for (int i = 0; i < kWordCount; ++i) words.emplace_back(kWords[i]);
  char buf[128];
  for (auto _ : state) {
    for (const std::string& w : words) {
      std::memcpy(buf, w.c_str(), w.size() + 1);
      char* end = nullptr;
      text_stem::stem(buf, end);
      benchmark::DoNotOptimize(end);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWordCount);
}
BENCHMARK(BM_Stem);

void BM_ContainsWord(benchmark::State& state) {
  Fixture f;
  TextAdt text;
  if (!f.ok || !f.load(text, englishLike(1u << 20)) || text.indexInMemory()) {
    state.SkipWithError("could not load the text");
    return;
  }
  const char* queries[] = {"database", "Indexed", "xyzzy", "connecting", "term42", "foxes"};
  std::vector<std::unique_ptr<StringAdt>> words;
  for (const char* q : queries) words.push_back(std::make_unique<StringAdt>(q));
  BoolAdt result;
  size_t i = 0, found = 0;
  // The record reads of one round of the queries, counted outside the
  // timed loop (the access object logs no calls while it runs).
  f.access.logCalls = true;
  f.access.clearLog();
  for (const auto& w : words) text.contains_word(*w, result);
  state.counters["pageReadsPerQuery"] =
      static_cast<double>(f.access.count(MemAccess::kGet)) / static_cast<double>(words.size());
  f.access.logCalls = false;
  for (auto _ : state) {
    if (text.contains_word(*words[i++ % words.size()], result) != 0) {
      state.SkipWithError("lookup failed");
      return;
    }
    found += result.getIntVal();
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainsWord);

std::string likeText() {
  std::string s = englishLike(5000);
  // The infix once, near the end, so that the search crosses every window.
  s.replace(4700, 6, "zyxwvu");
  return s;
}

void BM_ClobLikeInfix(benchmark::State& state) {
  Fixture f;
  ClobAdt clob;
  if (!f.ok || !f.load(clob, likeText()) || clob.islocal()) {
    state.SkipWithError("could not load the CLOB");
    return;
  }
  StringAdt pattern("%zyxwvu%");
  BoolAdt result;
  for (auto _ : state) {
    clob.EvalLike(pattern, result);
    benchmark::DoNotOptimize(result.getIntVal());
  }
  if (result.getIntVal() != 1) state.SkipWithError("no match");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5000);
}
BENCHMARK(BM_ClobLikeInfix);

void BM_StringLikeInfix(benchmark::State& state) {
  Fixture f;
  const std::string s = likeText();
  StringAdt text(s.c_str());
  StringAdt pattern("%zyxwvu%");
  BoolAdt result;
  for (auto _ : state) {
    text.EvalLike(pattern, result);
    benchmark::DoNotOptimize(result.getIntVal());
  }
  if (result.getIntVal() != 1) state.SkipWithError("no match");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5000);
}
BENCHMARK(BM_StringLikeInfix);

}  // namespace

BENCHMARK_MAIN();
