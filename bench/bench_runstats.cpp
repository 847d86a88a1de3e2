// The statistics run's own work beside its yardsticks in this program.
// BM_RelevantAttrs: 1000 attributes of a relation, in shuffled order and of
// mixed types (INT, REAL, STRING, DATE, a large type), each with its
// statistics record, paired by createInfoStatIndex; BM_StdSortPairs: the
// same 1000 (sequence, position) pairs copied and sorted with std::sort.
// BM_DecodeStatsTuple: the gathering plan's result tuple of 100 INT
// attributes (501 values: distinct counts, averages, extremes and
// histograms) decoded into their statistics records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "ascii_reader.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "runstats_node.h"
#include "standard_registry.h"
#include "tuple.h"
#include "w_endian.h"

namespace {

using T = AdtInfo;

std::vector<int32_t> shuffledSeqs(int n) {
  std::vector<int32_t> seqs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) seqs[static_cast<size_t>(i)] = i;
  std::mt19937 rng(129);
  std::shuffle(seqs.begin(), seqs.end(), rng);
  return seqs;
}

void BM_RelevantAttrs(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  const T::_AttrType kinds[] = {T::_Int4Adt, T::_RealAdt, T::_StringAdt, T::_DateAdt, T::_BlobAdt};
  CatalogArray<CattributesInfo> attrs;
  CatalogArray<CstatisticsInfo> stats;
  const std::vector<int32_t> seqs = shuffledSeqs(n);
  const std::vector<int32_t> statSeqs = shuffledSeqs(n);
  const HistAdt empty;
  for (int i = 0; i < n; ++i) {
    const int32_t seq = seqs[static_cast<size_t>(i)];
    attrs.addNewRec().set("A", 1001, kinds[seq % 5], seq, 0, false);
    stats.addNewRec().set(1001, statSeqs[static_cast<size_t>(i)], 0, 0, "", "", "", empty, 0, 0);
  }
  std::vector<attrIndex> index;
  for (auto _ : state) {
    index.clear();
    benchmark::DoNotOptimize(VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001));
    benchmark::DoNotOptimize(index.data());
  }
  if (stats.GetNumberElements() != n) state.SkipWithError("records were added");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RelevantAttrs)->Arg(1000);

void BM_StdSortPairs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int32_t> seqs = shuffledSeqs(n);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int i = 0; i < n; ++i) pairs.emplace_back(seqs[static_cast<size_t>(i)], i);
  std::vector<std::pair<int32_t, int32_t>> sorted;
  for (auto _ : state) {
    sorted = pairs;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdSortPairs)->Arg(1000);

// A record of values in the stored layout: count word, bitmap, slots,
// then the variable values in order.
void appendRecord(std::vector<baseAdt*>& values, Tuple& t, std::vector<unsigned char>& bytes) {
  const uint32_t k = static_cast<uint32_t>(values.size());
  const uint32_t first = Tuple::firstSlot(k);
  uint32_t fixed = first;
  for (baseAdt* v : values) {
    const int size = tarvAdtInfo.adtSize[v->myType().baseType()];
    fixed += size > 0 ? static_cast<uint32_t>(size) : 4;
  }
  bytes.assign(fixed, 0);
  w_be::store32(bytes.data(), k);
  uint32_t slot = first;
  for (baseAdt* v : values) {
    const int size = tarvAdtInfo.adtSize[v->myType().baseType()];
    int len = 0;
    std::vector<char> form(20000);
    (void)v->memToDb(form.data(), len);
    if (size > 0) {
      std::copy(form.begin(), form.begin() + size, bytes.begin() + slot);
      slot += static_cast<uint32_t>(size);
      continue;
    }
    w_be::store32(bytes.data() + slot, static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), form.begin(), form.begin() + len);
    slot += 4;
  }
  t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void BM_DecodeStatsTuple(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  CatalogArray<CattributesInfo> attrs;
  CatalogArray<CstatisticsInfo> stats;
  const HistAdt empty;
  for (int i = 0; i < n; ++i) {
    attrs.addNewRec().set("A", 1001, T::_Int4Adt, i, 0, false);
    stats.addNewRec().set(1001, i, 0, 0, "", "", "", empty, 0, 0);
  }
  std::vector<attrIndex> index;
  (void)VirtualRunStats::createInfoStatIndex(attrs, stats, index, 1001);
  // Each attribute's figures over 50 values.
  Int4Adt count(50);
  CountApproxAdt distinct;
  distinct.setNullFlag(false);
  for (int v = 0; v < 50; ++v) (void)distinct.addValue(v * 3);
  RealAdt avg(73.5);
  Int4Adt lo(0), hi(147);
  HistAdt hist;
  AsciiReader r("2;50;<<1 3 40><20 5 60>>;0;<>;100");
  (void)hist.asciiToMem(r);
  hist.setNullFlag(false);
  std::vector<baseAdt*> values{&count};
  for (int i = 0; i < n; ++i)
    for (baseAdt* v : std::initializer_list<baseAdt*>{&distinct, &avg, &lo, &hi, &hist})
      values.push_back(v);
  Tuple t;
  std::vector<unsigned char> bytes;
  appendRecord(values, t, bytes);
  for (auto _ : state) {
    if (VirtualRunStats::decodeStatsTuple(t, attrs, stats, index) != 0) {
      state.SkipWithError("the tuple did not decode");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DecodeStatsTuple)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
