// STRING values and the string functions: the collation beside memcmp over the
// same bytes, the hash, the borrowed read of a stored form, and LIKE with a
// prefix pattern, an infix pattern beside std::string_view::find over the
// same rows, and the pattern a plain backtracking search takes exponential
// time on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_count.h"
#include "bool_adt.h"
#include "error_manager.h"
#include "standard_registry.h"
#include "standard_types.h"
#include "string_adt.h"
#include "udf_input.h"

namespace {

uint32_t nextRandom() {
  static uint32_t x = 2463534242u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// n printable characters, none of them 'x'.
std::string randomText(size_t n) {
  std::string s(n, ' ');
  for (char& c : s) {
    c = static_cast<char>('a' + nextRandom() % 23);  // a to w
  }
  return s;
}

// Two equal texts of n characters in separate buffers: a full comparison.
void BM_Memcmp(benchmark::State& state) {
  const std::string a = randomText(static_cast<size_t>(state.range(0))), b = a;
  const char* pa = a.data();
  const char* pb = b.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
    int r = std::memcmp(pa, pb, a.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcmp)->Arg(8)->Arg(40)->Arg(1000);

// The same through the value's virtual compare, as a sort calls it.
void BM_StringCompare(benchmark::State& state) {
  types();
  const std::string t = randomText(static_cast<size_t>(state.range(0)));
  StringAdt a(t.c_str()), b(t.c_str());
  baseAdt* pa = &a;
  baseAdt* pb = &b;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pa);
    int r = 0;
    pa->compare(*pb, r);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringCompare)->Arg(8)->Arg(40)->Arg(1000);

void BM_StringHash(benchmark::State& state) {
  types();
  const std::string t = randomText(static_cast<size_t>(state.range(0)));
  StringAdt v(t.c_str());
  baseAdt* p = &v;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    int h = 0;
    p->getHashValue(h);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringHash)->Arg(40);

// A tuple's STRING field read in place: borrowed, nothing copied.
void BM_StringDbToMem(benchmark::State& state) {
  types();
  StringAdt src(randomText(static_cast<size_t>(state.range(0))).c_str());
  src.memToDb();
  const std::vector<char> tuple(src.data(), src.data() + src.size());
  StringAdt v;
  baseAdt* p = &v;
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    int len = static_cast<int>(tuple.size());
    p->dbToMem(tuple.data(), len, true);
    benchmark::DoNotOptimize(v.str());
  }
  state.counters["allocations"] = static_cast<double>(alloc_count::allocations.load() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringDbToMem)->Arg(40);

// kRows values of n characters; half begin with "abc", half hold one 'x'.
constexpr int kRows = 1024;
struct Rows {
  explicit Rows(size_t n) {
    for (int i = 0; i < kRows; ++i) {
      std::string t = randomText(n);
      if (i % 2 == 0) t.replace(0, 3, "abc");
      if (i % 4 < 2) t[nextRandom() % n] = 'x';
      texts.push_back(t);
      values.push_back(std::make_unique<StringAdt>(t.c_str()));
    }
  }
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<StringAdt>> values;
};
const Rows& rows(size_t n = 100) {
  static const Rows r100(100), r4k(4096);
  return n == 100 ? r100 : r4k;
}

// LIKE over the rows through dispatch, as a selection runs it.
void likeRows(benchmark::State& state, const char* pattern, size_t n = 100) {
  types();
  const Rows& r = rows(n);
  StringAdt p(pattern);
  BoolAdt result;
  UdfServices services;
  int matches = 0;
  for (auto _ : state) {
    for (const auto& v : r.values) {
      baseAdt* args[1] = {&p};
      UdfInput in;
      in.init(v.get(), 1, args, AdtInfo::_string_like);
      tarvAdtInfo.dispatch(in, &result, services);
      matches += result.isTrue();
    }
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LikePrefix(benchmark::State& state) { likeRows(state, "abc%"); }
BENCHMARK(BM_LikePrefix);

void BM_LikeInfix(benchmark::State& state) { likeRows(state, "%x%"); }
BENCHMARK(BM_LikeInfix);

// The yardstick of the infix pattern: the same rows searched plainly.
void findRows(benchmark::State& state, size_t n) {
  const Rows& r = rows(n);
  int matches = 0;
  for (auto _ : state) {
    for (const std::string& t : r.texts) {
      std::string_view sv(t);
      benchmark::DoNotOptimize(sv);
      matches += sv.find('x') != std::string_view::npos;
    }
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_StringViewFind(benchmark::State& state) { findRows(state, 100); }
BENCHMARK(BM_StringViewFind);

// The same pair over rows of 4096 characters, where the search itself
// weighs more than the call around it.
void BM_LikeInfix4K(benchmark::State& state) { likeRows(state, "%x%", 4096); }
BENCHMARK(BM_LikeInfix4K);
void BM_StringViewFind4K(benchmark::State& state) { findRows(state, 4096); }
BENCHMARK(BM_StringViewFind4K);

// 1000 'a's LIKE 30 times "%a" then "b": no match, found without trying
// each way of placing the '%'s.
void BM_LikeWorstCase(benchmark::State& state) {
  types();
  StringAdt v(std::string(1000, 'a').c_str());
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "%a";
  pattern += "b";
  StringAdt p(pattern.c_str());
  BoolAdt result;
  for (auto _ : state) {
    v.EvalLike(p, result);
    benchmark::DoNotOptimize(result);
  }
  if (result.isTrue()) state.SkipWithError("matched");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LikeWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
