// Page image benchmarks: the check every page read from a volume passes
// (page_s::check_read), its two costly parts alone (the slot table's
// consistency through page_p::check, and the hash of the page's bytes set on
// every write and verified on every read), over a record-file page of 70
// records of 100 bytes as a file of such records fills it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "page/page.h"
#include "vec_t.h"

namespace {

constexpr int kRecords = 70;
constexpr int kRecLen = 100;

// A sealed record-file page of kRecords records; with `reversed` slot i
// holds the record stored last - i, so the slots run against the offsets,
// as on a page whose records were freed and placed again.
std::unique_ptr<page_s> file_page(bool reversed) {
  auto img = std::make_unique<page_s>();
  page_p p(img.get(), smlevel_0::st_regular);
  if (p.format(lpid_t(vid_t(1), 5, 77), page_p::t_file_p, 0, false).is_error()) std::abort();
  char rec[kRecLen];
  for (int i = 0; i < kRecords; ++i) {
    for (int k = 0; k < kRecLen; ++k) rec[k] = static_cast<char>(i * 7 + k);
    if (p.reclaim(i, cvec_t(rec, kRecLen), false).is_error()) std::abort();
  }
  if (reversed) {
    for (int i = 0; i < kRecords / 2; ++i) {
      const int j = kRecords - 1 - i;
      const int oi = img->slot_offset(i), oj = img->slot_offset(j);
      img->set_slot(i, oj, kRecLen);
      img->set_slot(j, oi, kRecLen);
    }
  }
  img->seal();
  if (img->check_read(77).is_error()) std::abort();
  return img;
}

void BM_PageCheckRead(benchmark::State& state) {
  const auto img = file_page(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(img->bytes());
    w_rc_t rc = img->check_read(77);
    if (rc.is_error()) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * page_s::page_sz);
}
BENCHMARK(BM_PageCheckRead)->ArgName("reversed")->Arg(0)->Arg(1);

void BM_PageSlotCheck(benchmark::State& state) {
  const auto img = file_page(state.range(0) != 0);
  page_p p(img.get(), smlevel_0::st_regular);
  for (auto _ : state) {
    benchmark::DoNotOptimize(img->bytes());
    if (!p.check()) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageSlotCheck)->ArgName("reversed")->Arg(0)->Arg(1);

void BM_PageComputeCheck(benchmark::State& state) {
  const auto img = file_page(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(img->bytes());
    benchmark::DoNotOptimize(img->compute_check());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * page_s::page_sz);
}
BENCHMARK(BM_PageComputeCheck);

}  // namespace
