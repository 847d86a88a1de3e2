// The statistics run's own work beside its yardsticks in this program.
// BM_RelevantAttrs: 1000 attributes of a relation, in shuffled order and of
// mixed types (INT, REAL, STRING, DATE, a large type), each with its
// statistics record, paired by createInfoStatIndex; BM_StdSortPairs: the
// same 1000 (sequence, position) pairs copied and sorted with std::sort.
// BM_DecodeStatsTuple: the gathering plan's result tuple of 100 INT
// attributes (501 values: distinct counts, averages, extremes and
// histograms) decoded into their statistics records.
// BM_Runstats: RUNSTATS R through the server program, R (A INT, B INT,
// C REAL, D STRING) of 1,000,000 rows loaded (untimed) from a file of its
// data root onto its one data server; BM_AggPlan: one SELECT of COUNT(*)
// and each attribute's MIN, MAX and AVG (MIN and MAX alone for D) over the
// same R, its one-row result dropped untimed. The server prints every full
// plan it reads (PRINT_PLAN), so the plans a statement reads are counted in
// its output (the counter plans_read): SQL RUNSTATS sends its one node
// without a plan of its own, so its count is the sub-plans it ran, which
// must be 2 (the pages, the gathering); the SELECT reads 1. A smoke run
// (TARV_BENCH_SMOKE) uses 10,000 rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ascii_reader.h"
#include "count_approx.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "runstats_node.h"
#include "sized_server.h"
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

// ---- RUNSTATS and its yardstick through the server program

const int64_t kRows = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 10000 : 1000000;

// The load text of R: one value a line, a blank line after each row.
void writeRows(const std::string& path) {
  std::string text;
  text.reserve(static_cast<size_t>(kRows) * 40);
  std::mt19937 rng(129);
  for (int64_t i = 0; i < kRows; ++i) {
    text += std::to_string(static_cast<int32_t>(rng()) / 2) + '\n';
    text += std::to_string(i % 1000) + '\n';
    text += std::to_string(static_cast<double>(rng() % 1000000) / 8.0) + '\n';
    text += "\"name " + std::to_string(i % 5000) + "\"\n\n";
  }
  std::ofstream(path) << text;
}

// One server with database RS holding R, and a logged-in session with RS
// open.
struct StatsServer : SizedServer {
  StatsServer() {
    std::filesystem::create_directories(s.file("files"));
    writeRows(s.file("files/r.load"));
    // The load is one transaction: the log holds all of its records (a
    // kilobyte a row is room enough for both).
    const int64_t kb = kRows + 65536;
    ok = start(65536, kb, kb, {"PRINT_PLAN=1"}) && sql("create db rs") && sql("open db rs") &&
         sql("create table r (a int, b int, c real, d string)") &&
         sql("load table r from 'r.load'");
  }
  // The plans the server has printed so far.
  int64_t plansRead() const {
    const std::string out = s.out();
    int64_t n = 0;
    for (size_t at = out.find("The plan is:"); at != std::string::npos;
         at = out.find("The plan is:", at + 1))
      ++n;
    return n;
  }

  bool ok = false;
};

StatsServer& statsServer() {
  static StatsServer d;
  return d;
}

using Clock = std::chrono::steady_clock;

// Runs text each iteration, timed by hand; a result relation it leaves is
// dropped untimed. Each run must read exactly plansRead full plans.
void statementRuns(benchmark::State& state, const char* text, int64_t plansRead) {
  StatsServer& d = statsServer();
  if (!d.ok) {
    state.SkipWithError(d.failed.c_str());
    return;
  }
  int64_t plans = 0;
  for (auto _ : state) {
    const int64_t before = d.plansRead();
    const auto t0 = Clock::now();
    auto r = d.c->sql(text);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (r == nullptr || replyErrorCode(r.get()) != 0) {
      const std::string why = r == nullptr ? "no reply" : replyErrorText(r.get());
      state.SkipWithError(("the statement failed: " + why).c_str());
      return;
    }
    const char* result = r->GetPktType() == QV_SqlReply_t::kPktType
                             ? static_cast<const QV_SqlReply_t*>(r.get())->GetResExtentName()
                             : nullptr;
    if (result != nullptr && result[0] != '\0' &&
        !d.sql(("drop table \"" + std::string(result) + "\"").c_str())) {
      state.SkipWithError("the result relation could not be dropped");
      return;
    }
    plans = d.plansRead() - before;
    if (plans != plansRead) {
      state.SkipWithError(("plans read: " + std::to_string(plans)).c_str());
      return;
    }
  }
  state.counters["plans_read"] = static_cast<double>(plans);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Runstats(benchmark::State& state) { statementRuns(state, "runstats r", 2); }
BENCHMARK(BM_Runstats)->Name("BM_Runstats/1M")->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_AggPlan(benchmark::State& state) {
  statementRuns(state,
                "select count(*), min(a), max(a), avg(a), min(b), max(b), avg(b), min(c), "
                "max(c), avg(c), min(d), max(d) from r",
                1);
}
BENCHMARK(BM_AggPlan)->Name("BM_AggPlan/1M")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
