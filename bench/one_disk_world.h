// For the operator benchmarks over one stored relation: a data server of one
// disk (a 512 MB volume) over a pool that holds R, "db.R" filled once with
// rows the benchmark builds (its building not logged), and the session of
// database "db" that ships the operators.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client_desc.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "operator_harness.h"
#include "relation_r.h"
#include "standard_types.h"
#include "tuple.h"
#include "xct/xct.h"

struct OneDiskWorld {
  // Row j of the relation into t.
  using RowMaker = std::function<void(Tuple& t, int j)>;
  // Told the record id of every row appended.
  using RowPlaced = std::function<void(int j, const rid_t& rid)>;

  // device names the volume's file; tuples rows from row, each told to
  // placed when given; options over the storage manager's below.
  OneDiskWorld(const char* device, uint32_t volume, int tuples, const RowMaker& row,
               const RowPlaced& placed = nullptr,
               const std::map<std::string, std::string>& options = {}) {
    useStandardTypes();
    initTypeSystem();
    std::map<std::string, std::string> sm{{"sm_bufpoolsize", "393216"},  // 384 MB
                                          {"sm_logsize", "524288"},
                                          {"sm_logbufsize", "4096"},
                                          {"sm_locktablesize", "65536"}};
    for (const auto& [name, value] : options) sm[name] = value;
    harness = std::make_unique<operators_testing::OperatorHarness>(1, 1, 1, sm);
    local_t& rt = harness->world.rt;
    harness->world.run([&](bpthread_t&) {
      constexpr int64_t kDeviceKB = 1 << 19;  // 512 MB
      const std::string dev = harness->world.env.path(device);
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, volume);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      rt.vols[0] = io_m::get_vid(lvid);
      W_COERCE(os_m::begin_xct());
      must(create_root_entry(rt.vols[0], rt.root_index[0], 0, true), "the name index");
      must(LocalOps(rt, 0).createFile("db.R", file, false, false), "db.R");
      W_COERCE(os_m::commit_xct());
      Tuple t;
      for (int i = 0; i < tuples; i += 10000) {
        W_COERCE(os_m::begin_xct());
        {
          xct_log_switch_t off(xct_t::OFF);
          append_file_i app(file);
          for (int j = i; j < tuples && j < i + 10000; ++j) {
            row(t, j);
            rid_t rid;
            W_COERCE(app.create_rec(cvec_t(), t.length(), cvec_t(t.body(), t.length()), rid));
            if (placed) placed(j, rid);
          }
        }
        W_COERCE(os_m::commit_xct());
      }
    });
    session.catObj = &catalog;
    session.xct_id = gtid_t("bench");
  }

  // What cannot be set up stops the program.
  static void must(int e, const char* what) {
    if (e == 0) return;
    std::fprintf(stderr, "benchmark world: %s failed (%d)\n", what, e);
    std::abort();
  }

  std::unique_ptr<operators_testing::OperatorHarness> harness;
  BenchCatalog catalog;
  ClientDesc session{-1};
  stid_t file;
};

// A program's world W, made on first use.
template <class W>
std::unique_ptr<W>& worldSlot() {
  static std::unique_ptr<W> w;
  return w;
}

template <class W>
W& worldOf() {
  std::unique_ptr<W>& w = worldSlot<W>();
  if (w == nullptr) w = std::make_unique<W>();
  return *w;
}

// The program's entry: runs the benchmarks, then destroys the world W before
// the program ends, so that its volume's files go with it.
template <class W>
int runBenchmarksEndingWorld(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  worldSlot<W>().reset();
  benchmark::Shutdown();
  return 0;
}
