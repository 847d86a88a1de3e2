// The operator framework: an operator message of the shape of a selection
// and of a hash join packed with its common part, rebuilt by the factory and
// unpacked as a data server reads it, beside the same items packed and
// unpacked through a bare Valise; 64 instances' statistics replies summed;
// the optimizer estimates written and read back as plan text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "framework/real_operator.h"
#include "large_stores.h"
#include "local/operator_factory.h"
#include "operator_world.h"
#include "probe_operators.h"
#include "schedule/optimizer_estimates.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;

using operator_world::kNodes;
using operator_world::makeJoin;
using operator_world::makeSelect;
using operator_world::shaped;
using operator_world::World;
using operator_world::world;

// Pack, common part, rebuild by the factory, unpack.
void BM_OperatorMsg(benchmark::State& state, bool isJoin) {
  World& w = world();
  (void)setOperatorMaker(tarv_op_t::SELECT, &makeSelect);
  (void)setOperatorMaker(tarv_op_t::HASHJOIN, &makeJoin);
  const std::unique_ptr<RealOperator> op = shaped(isJoin);
  int64_t bytes = 0;
  for (auto _ : state) {
    Valise v;
    if (op->pack(v) != 0 || op->packAdditionalInfo(v) != 0) {
      state.SkipWithError("pack failed");
      return;
    }
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    std::unique_ptr<RealOperator> rebuilt(makeOperator(static_cast<tarv_op_t::OpCode>(code)));
    if (rebuilt == nullptr || rebuilt->start(in) != 0 || in.remaining() != 0) {
      state.SkipWithError("the data server's side failed");
      return;
    }
    benchmark::DoNotOptimize(rebuilt.get());
    bytes += v.size();
  }
  (void)w;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_OperatorMsg, Select, false)->Name("BM_OperatorMsg/Select");
BENCHMARK_CAPTURE(BM_OperatorMsg, HybridJoin, true)->Name("BM_OperatorMsg/HybridJoin");

// The same items as the operators' messages through a bare Valise: the
// fields, the processor and expressions, and the common part's words and
// blocks, written and read back without any operator.
void packCounts(Valise& v, uint32_t value) {
  uint8_t b[4 * kNodes];
  for (int i = 0; i < kNodes; ++i) w_be::store32(b + 4 * i, value);
  v.packAPointer(b, sizeof b);
}
void packRawCommon(Valise& v, int inputs) {
  for (int i = 0; i < inputs; ++i) {
    v.packAnInt(tarv_op_t::NET_FILE);
    packCounts(v, 8);
    v.packAnInt(8);
  }
  v.packABool(false);
  v.packAnInt(tarv_op_t::DISK_FILE);
  v.packAnInt(tarv_op_t::DONT_CARE_PARTITIONING);  // the split: code, empty expression, grid
  v.packAString("");
  v.packAnInt(0);
  for (int i = 0; i < 4; ++i) v.packAnInt(0);
  v.packATarvRectangle(TarvRectangle());
  packCounts(v, 3);
  uint8_t g[8] = {};
  for (int i = 0; i < 3; ++i) v.packAPointer(g, sizeof g);
}
bool unpackRawCommon(Valise& v, int inputs) {
  int32_t n = 0;
  bool flag = false;
  const void* p = nullptr;
  uint32_t len = 0;
  const char* s = nullptr;
  for (int i = 0; i < inputs; ++i) {
    v.unpackAnInt(n);
    v.unpackAPointer(p, len);
    v.unpackAnInt(n);
  }
  v.unpackABool(flag);
  v.unpackAnInt(n);
  v.unpackAnInt(n);
  v.unpackAString(s);
  v.unpackAnInt(n);
  for (int i = 0; i < 4; ++i) v.unpackAnInt(n);
  TarvRectangle box;
  v.unpackATarvRectangle(box);
  v.unpackAPointer(p, len);
  for (int i = 0; i < 3; ++i) v.unpackAPointer(p, len);
  return v.error() == 0;
}

void BM_RawValise(benchmark::State& state, bool isJoin) {
  World& w = world();
  int64_t bytes = 0;
  for (auto _ : state) {
    Valise v;
    v.packAnInt(isJoin ? tarv_op_t::HASHJOIN : tarv_op_t::SELECT);
    v.packAString("BENCHDB");
    v.packAString("R");
    if (isJoin) v.packAString("S");
    v.packAString("RESULT");
    if (isJoin && (w.joinExprs[0]->pack(v) != 0 || w.joinExprs[1]->pack(v) != 0)) std::abort();
    if ((isJoin ? w.join : w.select).pack(v) != 0) std::abort();
    if (isJoin) v.packAFloat(819200.0f);
    packRawCommon(v, isJoin ? 2 : 1);

    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    const char* s = nullptr;
    for (int i = 0; i < (isJoin ? 4 : 3); ++i) in.unpackAString(s);
    PredExpr exprs[2];
    if (isJoin && (exprs[0].unpack(in) != 0 || exprs[1].unpack(in) != 0)) std::abort();
    TupleProcessor p;
    if (p.unpack(in) != 0) std::abort();
    float size = 0;
    if (isJoin) in.unpackAFloat(size);
    if (!unpackRawCommon(in, isJoin ? 2 : 1) || in.remaining() != 0) {
      state.SkipWithError("the raw items did not read back");
      return;
    }
    benchmark::DoNotOptimize(&p);
    bytes += v.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_RawValise, Select, false)->Name("BM_RawValise/Select");
BENCHMARK_CAPTURE(BM_RawValise, HybridJoin, true)->Name("BM_RawValise/HybridJoin");

// The replies of n instances summed into the operator's statistics entry.
void BM_CollectStats(benchmark::State& state) {
  world();
  const auto n = static_cast<int>(state.range(0));
  operators_testing::ProbeOperator op;
  std::vector<std::vector<int>> disks(static_cast<size_t>(n / 32 + 1));
  for (int i = 0; i < n; ++i) disks[static_cast<size_t>(i / 32)].push_back(i % 32);
  op.placement = placementOf(disks);
  std::vector<std::vector<uint8_t>> replies;
  for (int i = 0; i < n; ++i) {
    operators_testing::ProbeOperator instance;
    instance.outputStats._objCnt = i;
    instance.outputStats._bytesLoaded = 10 * i;
    Valise v;
    (void)instance.end(v);
    replies.emplace_back(v.data(), v.data() + v.size());
  }
  for (auto _ : state) {
    op.repliesReceived = 0;
    for (const auto& r : replies) {
      Valise in(r.data(), static_cast<uint32_t>(r.size()), Valise::Source::received);
      if (op.collectStats(in, true) != 0) {
        state.SkipWithError("a reply was refused");
        return;
      }
    }
    benchmark::DoNotOptimize(op.statsEntry());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CollectStats)->Arg(64);

// A stream buffer over a fixed array, written and then read in place.
class ArrayBuf : public std::streambuf {
 public:
  void forWriting() { setp(buf, buf + sizeof buf); }
  void forReading() { setg(buf, buf, pptr()); }

 private:
  char buf[256];
};

// One record written as plan text and read back.
void BM_EstimatesText(benchmark::State& state) {
  OptimizerEstimates e;
  e.set(123456, 1500, 84, 9876543, 120000, 96, 4000000000u, 0, 0, 0.5, 1);
  OptimizerEstimates back;
  ArrayBuf sb;
  std::ostream out(&sb);
  std::istream in(&sb);
  for (auto _ : state) {
    sb.forWriting();
    (void)e.write(out);
    sb.forReading();
    in.clear();
    if (back.read(in) != 0) {
      state.SkipWithError("the text did not read back");
      return;
    }
    benchmark::DoNotOptimize(back.outputTuples);
  }
  if (!(back == e)) state.SkipWithError("the record read back differs");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EstimatesText);

}  // namespace
