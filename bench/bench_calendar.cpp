// The calendar types and histograms: DATE text read beside three
// std::from_chars over the same text, TIMESTAMP text read, DATE comparison
// and text output, the HISTOGRAM step over 10 million values (with the
// random draws it makes per value) and an estimate over 200 ranges.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "date_adt.h"
#include "hist_adt.h"
#include "number_texts.h"
#include "standard_registry.h"
#include "timestamp_adt.h"
#include "w_random.h"

namespace {

constexpr int kTexts = 4096;

std::string repeated(const char* text) {
  std::string s;
  for (int i = 0; i < kTexts; ++i) (s += text) += ' ';
  return s;
}

// DATE's text input, value after value, through the virtual operation.
void BM_DateParse(benchmark::State& state) {
  types();
  const std::string t = repeated("1998-3-7");
  DateAdt d;
  baseAdt* v = &d;
  for (auto _ : state) {
    AsciiReader r(t.c_str());
    for (int i = 0; i < kTexts; ++i) v->adtAsciiToMem(r);
    benchmark::DoNotOptimize(d.getNumericValue());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_DateParse);

// The yardstick: three std::from_chars over the same text, stepping over
// the separators.
void BM_FromChars3Ints(benchmark::State& state) {
  const std::string t = repeated("1998-3-7");
  for (auto _ : state) {
    const char* p = t.data();
    const char* end = p + t.size();
    int sum = 0;
    for (int i = 0; i < kTexts; ++i) {
      int y = 0, m = 0, d = 0;
      p = std::from_chars(p, end, y).ptr + 1;
      p = std::from_chars(p, end, m).ptr + 1;
      p = std::from_chars(p, end, d).ptr + 1;
      sum += y + m + d;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_FromChars3Ints);

void BM_TimestampParse(benchmark::State& state) {
  types();
  const std::string t = repeated("1998-3-7;13:05:07.25");
  TimestampAdt ts;
  baseAdt* v = &ts;
  for (auto _ : state) {
    AsciiReader r(t.c_str());
    for (int i = 0; i < kTexts; ++i) v->adtAsciiToMem(r);
    benchmark::DoNotOptimize(ts.getNumericValue());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_TimestampParse);

struct Dates {
  Dates() : values(kTexts), pointers(kTexts) {
    for (int i = 0; i < kTexts; ++i) {
      values[i].setNumericValue(1 + static_cast<int32_t>(number_texts::nextRandom() % 3652059));
      pointers[i] = &values[i];
    }
  }
  std::vector<DateAdt> values;
  std::vector<baseAdt*> pointers;
};
Dates& dates() {
  static Dates d;
  return d;
}

// lessThan of neighbouring values through the virtual operation.
void BM_DateCompare(benchmark::State& state) {
  types();
  const std::vector<baseAdt*>& p = dates().pointers;
  for (auto _ : state) {
    int n = 0;
    for (int i = 1; i < kTexts; ++i) n += p[i - 1]->lessThan(*p[i]);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * (kTexts - 1));
}
BENCHMARK(BM_DateCompare);

void BM_DateToText(benchmark::State& state) {
  types();
  std::vector<DateAdt>& values = dates().values;
  std::vector<char> out(kTexts * 16);
  for (auto _ : state) {
    AsciiWriter w(out.data(), static_cast<int>(out.size()));
    for (DateAdt& v : values) {
      v.adtMemToAscii(w);
      w.put_char(' ');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_DateToText);

uint64_t drawsMade = 0;
int32_t countedDraw() {
  ++drawsMade;
  return random_generator::generator.lrand();
}

// 10 million INT values offered to one HIST value through its reservoir
// step; draws_per_value counts the random draws.
void BM_HistGather(benchmark::State& state) {
  types();
  constexpr int kValues = 10000000;
  std::vector<int> values(kValues);
  for (int& v : values) v = static_cast<int>(number_texts::nextRandom() % 100000);
  hist_random::setSource(countedDraw);
  drawsMade = 0;
  for (auto _ : state) {
    HistAdt h;
    for (const int& v : values) h.addSample(&v);
    benchmark::DoNotOptimize(h.nrSamples());
  }
  hist_random::setSource(nullptr);
  state.counters["draws_per_value"] =
      static_cast<double>(drawsMade) / (static_cast<double>(state.iterations()) * kValues);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_HistGather)->Unit(benchmark::kMillisecond);

// The interval estimate over a summarised histogram of 200 ranges and 2000
// sampled values (the expanded list rebuilt each time).
void BM_HistEstimate(benchmark::State& state) {
  types();
  HistAdt part, final;
  for (int i = 0; i < 1000000; ++i) {
    const int v = static_cast<int>(number_texts::nextRandom() % 1000000);
    part.addSample(&v);
  }
  part.addHist(final);
  int size = 0;
  final.estDbSize(size);
  if (final.nrValidRanges() != 200) state.SkipWithError("not 200 ranges");
  uint32_t sum = 0;
  for (auto _ : state) {
    uint32_t count = 0;
    final.estimatedRange(700000, 200000, count);
    sum += count;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistEstimate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
