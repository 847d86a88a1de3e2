// Bulk-load benchmarks: a B+-tree of 10 M entries with 4-byte integer keys
// and a two-dimensional R-tree of 1 M small boxes, each loaded from a record
// file made once beforehand, in one transaction per load. The pages stay in
// the memory pool of mem_pool.h, so the figures are those of the loaders on
// warm pages, with the log's page images written as in a real load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "btree/btree.h"
#include "file/dir.h"
#include "file/file.h"
#include "mem_pool.h"
#include "rtree/rtree.h"
#include "rtree/rtree_bl.h"

namespace {

using S = smlevel_0;

constexpr int kBtreeEntries = 10000000;
constexpr int kBoxes = 1000000;
constexpr int kSpace = 1000000;  // box coordinates 0 .. kSpace
const key_type_s int_kc[] = {{'i', 0, 4}};

mem_index_env& env() {
  static mem_index_env e(90000, "tarv_bench_bulk");
  return e;
}

// A record file of n records, record i from make(i, header, body), with
// headers of hdr_len bytes. Its making is not what is measured: logging
// is off while it is filled, and each 100 K records are committed so that
// their locks go.
template <typename Make>
stid_t make_file(int n, int hdr_len, Make make) {
  stid_t src;
  // Its free-space table lives only while records are made: the table's
  // objects must go before the program's static objects do.
  file_m fm;
  run_in_smthread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    src = env().new_store();
    const stid_t lg = env().new_store();
    lpid_t first;
    W_COERCE(file_m::create(src, first));
    sinfo_s info(src.store, sinfo_s::t_file, 100, 0, 2, first.page, serial_t::null);
    info.set_large_store(lg.store);
    sdesc_t sd;
    sd.init(stpgid_t(src), info);
    char hdr[16], body[4];
    for (int i = 0; i < n;) {
      {
        xct_log_switch_t off(xct_t::OFF);
        file_p page;
        for (const int end = std::min(n, i + 100000); i < end; ++i) {
          make(i, hdr, body);
          rid_t rid;
          W_COERCE(file_m::create_rec_at_end(src, page, 0, cvec_t(hdr, hdr_len),
                                             cvec_t(body, sizeof body), serial_t::null, sd, rid));
        }
      }
      W_COERCE(x->commit());
      delete x;
      x = new xct_t(nullptr, WAIT_FOREVER);
    }
    W_COERCE(x->commit());
    delete x;
  });
  return src;
}

// Keys 0, 1, 2, ... in the caller's form; the element is the key again.
const stid_t& btree_source() {
  static const stid_t src = make_file(kBtreeEntries, 4, [](int i, char* hdr, char* body) {
    const int32_t k = i;
    std::memcpy(hdr, &k, 4);
    std::memcpy(body, &k, 4);
  });
  return src;
}

// Random boxes of sides up to 100 in the order of their centres along the
// Hilbert curve, as a loader's caller would deliver them.
const stid_t& rtree_source() {
  static const stid_t src = [] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(0, kSpace - 100), side(1, 100);
    const nbox_t universe(2, std::vector<int>{0, 0, kSpace, kSpace}.data());
    std::vector<std::pair<int32_t, nbox_t>> boxes;
    boxes.reserve(kBoxes);
    for (int i = 0; i < kBoxes; ++i) {
      const int x = pos(rng), y = pos(rng);
      const int c[4] = {x, y, x + side(rng), y + side(rng)};
      const nbox_t b(2, c);
      boxes.emplace_back(b.hvalue(universe), b);
    }
    std::sort(boxes.begin(), boxes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return make_file(kBoxes, 16, [&](int i, char* hdr, char* body) {
      std::memcpy(hdr, boxes[i].second.kval(), 16);
      std::memcpy(body, &i, 4);
    });
  }();
  return src;
}

// Runs one load per iteration into a tree made by create in a store of its
// own; only load is timed. Each load is one transaction; load returns how
// many entries it put.
template <typename Create, typename Load>
void run_loads(benchmark::State& state, int64_t entries, Create create, Load load) {
  run_in_smthread([&] {
    for (auto _ : state) {
      state.PauseTiming();
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      lpid_t root;
      W_COERCE(create(env().new_store(), root));
      state.ResumeTiming();
      if (load(root) != static_cast<uint64_t>(entries)) state.SkipWithError("entries lost");
      state.PauseTiming();
      W_COERCE(x->commit());
      delete x;
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_BtreeBulkLoad(benchmark::State& state) {
  const stid_t src = btree_source();
  run_loads(
      state, kBtreeEntries,
      [](const stid_t& tree, lpid_t& root) { return btree_m::create(stpgid_t(tree), root, false); },
      [&](const lpid_t& root) {
        btree_stats_t stats;
        W_COERCE(btree_m::bulk_load(root, src, 1, int_kc, true, S::t_cc_none, stats, true, true));
        return stats.leaf_pg.entry_cnt;
      });
}
BENCHMARK(BM_BtreeBulkLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RtreeBulkLoad(benchmark::State& state) {
  const stid_t src = rtree_source();
  const nbox_t universe(2, std::vector<int>{0, 0, kSpace, kSpace}.data());
  run_loads(
      state, kBoxes,
      [](const stid_t& tree, lpid_t& root) { return rtree_m::create(tree, root, 2); },
      [&](const lpid_t& root) {
        rtree_stats_t stats;
        W_COERCE(rtree_m::bulk_load(root, src, rtld_desc_t(&universe, 65, 120), stats));
        return stats.entry_cnt;
      });
}
BENCHMARK(BM_RtreeBulkLoad)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
