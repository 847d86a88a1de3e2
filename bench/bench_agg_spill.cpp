// Grouped aggregation spilled: BM_HashAggSpill, a million groups (each
// twice) under a 64-page grant, its overflow files on a volume of a storage
// manager, beside the same run granted enough to keep every group in
// memory; passes and files reported. A program of its own beside bench_agg:
// the storage manager's world does not go with that program's counting
// allocator. A smoke run (TARV_BENCH_SMOKE) spills 20 000 groups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agg_world.h"
#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "memory_streams.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "session/attr_rec.h"
#include "sortagg/hash_agg.h"
#include "standard_types.h"
#include "string_adt.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "volume/io.h"
#include "w_endian.h"

namespace {

using namespace agg_bench;

// Every group of 0 .. groups - 1 twice, in a scattered order: the world's
// first record with its v and g rewritten.
class GroupsInput : public InputStream {
 public:
  GroupsInput(const World& w, uint32_t groups) : _groups(groups) {
    std::memcpy(_record, w.record(0), kFixed);
    isOpen = 1;
  }
  int getNextTuple(Tuple& t, bool& eof) override {
    eof = _next == uint64_t{2} * _groups;
    if (eof) return 0;
    // 40 503 is prime to every count of groups that is a power of ten.
    const auto g = static_cast<uint32_t>((_next * 40503u) % _groups);
    w_be::store32(_record + 8, static_cast<uint32_t>(_next % 100));
    w_be::store32(_record + 12, g);
    ++_next;
    t.setData(_record, kFixed);
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }

 private:
  uint32_t _groups;
  uint64_t _next = 0;
  unsigned char _record[kFixed] = {};
};

// A storage manager with one large volume for the overflow files, which
// keep their room until the transaction ends.
struct SpillWorld {
  SpillWorld() {
    env.options["sm_bufpoolsize"] = "131072";  // 128 MB
    env.options["sm_logsize"] = "262144";
    env.start();
    env.run([&] {
      // A smoke run's 20,000 groups spill a few megabytes; the disk space is
      // claimed whole when the volume is made, so it stays small there.
      const int64_t kb = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 256 * 1024 : 3 * 1024 * 1024;
      env.device = env.path("spill");
      W_COERCE(os_m::format_dev(env.device.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(env.device.c_str(), count, id));
      env.lvid = lvid_t(0x7f000001, 11);
      W_COERCE(os_m::create_vol(env.device.c_str(), env.lvid, kb));
      env.vid = io_m::get_vid(env.lvid);
    });
  }
  sm_testing::sm_env env;
};

void BM_HashAggSpill(benchmark::State& state) {
  World& w = world();
  // A world per run, removed with its volume at the end.
  SpillWorld spill;
  const uint32_t groups = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 20000u : 1000000u;
  const auto pages = static_cast<unsigned>(state.range(0));
  AggRunCounts counts;
  uint64_t results = 0;
  run_in_bpthread(
      [&](bpthread_t&) {
        for (auto _ : state) {
          state.PauseTiming();
          W_COERCE(os_m::begin_xct());
          TupleProcessor p;
          w.groupSumCount(p);
          PredExpr group;
          if (group.initAttrExpr(w.attrs[1]) != 0) std::abort();
          GroupsInput in(w, groups);
          operators_testing::MemoryOutput out;
          out.keep = false;
          HashAggregation h;
          h.overflowVolume = spill.env.vid;
          state.ResumeTiming();
          if (h.execute(&in, &out, p, 1, &group, false, groups, pages, true) != 0) std::abort();
          state.PauseTiming();
          counts = h.counts;
          results = out.tupleCount;
          if (results != groups) std::abort();
          W_COERCE(os_m::commit_xct());
          state.ResumeTiming();
        }
      },
      0);
  state.SetItemsProcessed(state.iterations() * int64_t{2} * groups);
  state.counters["groups"] = static_cast<double>(results);
  state.counters["passes"] = counts.passes;
  state.counters["files"] = counts.overflowFiles;
}
// 64 pages, then a grant that keeps every group in memory.
BENCHMARK(BM_HashAggSpill)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
