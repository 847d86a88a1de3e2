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

#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "local/operator_factory.h"
#include "pred_catalog_fake.h"
#include "pred_tree.h"
#include "pred_world.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "real_adt.h"
#include "schedule/optimizer_estimates.h"
#include "string_adt.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::placementOf;

constexpr int kNodes = 4;

// A NOT NULL attribute.
AttrRec column(const char* name, AdtInfo::_AttrType t, int32_t length, int32_t offset, int id) {
  AttrRec a = pred_world::attr(name, t, length, offset, id);
  a.isNotNull = true;
  return a;
}

// R (a INT, b STRING, c INT, d REAL) and S (x INT, y STRING), the
// processors of a selection over R and of a join of R and S, and the
// cluster of four nodes the messages are made for.
struct World {
  World() : port(kNodes, 8) {
    pred_world::get();  // the registry and this thread's error manager
    ClusterPort::install(&port);
    r = {column("a", AdtInfo::_Int4Adt, 4, 8, 0), column("b", AdtInfo::_StringAdt, -1, 12, 1),
         column("c", AdtInfo::_Int4Adt, 4, 16, 2), column("d", AdtInfo::_RealAdt, 8, 20, 3)};
    s = {column("x", AdtInfo::_Int4Adt, 4, 8, 0), column("y", AdtInfo::_StringAdt, -1, 12, 1)};
    rRec = cat.add("R", r).rec;
    sRec = cat.add("S", s).rec;

    // a > 5 AND b = 'x', projecting a, b and d.
    auto pred = std::make_unique<PredTreeNode>();
    if (pred->setAnd(compare(AdtInfo::_gt, attr(r[0], true), constant(Int4Adt(5))),
                     compare(AdtInfo::_eq, attr(r[1], true), constant(StringAdt("x")))) != 0)
      std::abort();
    ProjList proj;
    list(proj, {{r[0], true}, {r[1], true}, {r[3], true}});
    if (select.init(*pred, proj, rRec, nullExtRec) != 0) std::abort();

    // a = x, projecting a, b and y.
    auto on = compare(AdtInfo::_eq, attr(r[0], true), attr(s[0], false));
    ProjList joined;
    list(joined, {{r[0], true}, {r[1], true}, {s[1], false}});
    if (join.init(*on, joined, rRec, sRec) != 0) std::abort();
    joinExprs[0] = attr(r[0], true);
    joinExprs[1] = attr(s[0], false);
  }

  static std::unique_ptr<PredExpr> attr(const AttrRec& a, bool left) {
    auto e = std::make_unique<PredExpr>();
    if (e->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1, left,
               true) != 0)
      std::abort();
    return e;
  }
  static std::unique_ptr<PredExpr> constant(baseAdt&& v) {
    auto e = std::make_unique<PredExpr>();
    if (e->put(&v) != 0) std::abort();
    return e;
  }
  static std::unique_ptr<PredTreeNode> compare(AdtInfo::Operators op, std::unique_ptr<PredExpr> l,
                                               std::unique_ptr<PredExpr> r) {
    auto n = std::make_unique<PredTreeNode>();
    if (n->setPredicate(op, std::move(l), std::move(r)) != 0) std::abort();
    return n;
  }
  static void list(ProjList& l, std::initializer_list<std::pair<AttrRec, bool>> cols) {
    l.initialize(static_cast<int>(cols.size()));
    for (const auto& [a, left] : cols)
      if (l.put(a.name, attr(a, left).release(), NullStoreName) != 0) std::abort();
  }

  FixedPort port;
  FakePredCatalog cat;
  std::vector<AttrRec> r, s;
  ExtentRec rRec, sRec;
  TupleProcessor select, join;
  std::unique_ptr<PredExpr> joinExprs[2];
};

World& world() {
  static World w;
  return w;
}

// The items of a selection's own part: the database, input and output
// names and its processor; of a hash join's: the names of both inputs, two
// join expressions, the processor and the build size.
class SelectShaped : public RealOperator {
 public:
  int numOfInputs() const override { return 1; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SELECT; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packAString("BENCHDB");
    v.packAString(input(0)->outputName);
    v.packAString(outputName);
    return world().select.pack(v);
  }
  int start(Valise& v) override {
    char_array_t db, in;
    if (unpackName(v, db) || unpackName(v, in) || unpackName(v, outputName)) return 45;
    if (int e = processor.unpack(v)) return e;
    return unpackCommonPart(v, part);
  }
  TupleProcessor processor;
  CommonPart part;
};

class JoinShaped : public RealOperator {
 public:
  int numOfInputs() const override { return 2; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::HASHJOIN; }
  int pack(Valise& v) override {
    World& w = world();
    v.packAnInt(myOpCode());
    v.packAString("BENCHDB");
    v.packAString(input(0)->outputName);
    v.packAString(input(1)->outputName);
    v.packAString(outputName);
    if (int e = w.joinExprs[0]->pack(v)) return e;
    if (int e = w.joinExprs[1]->pack(v)) return e;
    if (int e = w.join.pack(v)) return e;
    v.packAFloat(static_cast<float>(estimates.input0Pages) * 8192.0f);
    return 0;
  }
  int start(Valise& v) override {
    char_array_t db, in0, in1;
    if (unpackName(v, db) || unpackName(v, in0) || unpackName(v, in1) || unpackName(v, outputName))
      return 45;
    if (int e = exprs[0].unpack(v)) return e;
    if (int e = exprs[1].unpack(v)) return e;
    if (int e = processor.unpack(v)) return e;
    v.unpackAFloat(buildSize);
    if (v.error() != 0) return v.error();
    return unpackCommonPart(v, part);
  }
  PredExpr exprs[2];
  TupleProcessor processor;
  float buildSize = 0;
  CommonPart part;
};

RealOperator* makeSelect() { return new SelectShaped; }
RealOperator* makeJoin() { return new JoinShaped; }

// An input of `instances` disks per node split towards its consumer.
RealOperator* inputOf(const char* name, tarv_op_t::part_flag_t split) {
  auto* in = new operators_testing::ProbeOperator(tarv_op_t::SCAN, 0);
  in->outputName = name;
  in->placement = placementOf({{0, 1}, {0, 1}, {0, 1}, {0, 1}});
  SplitPolicy p;
  p.code = split;
  in->setOutputInfo(p, placementOf({{0}, {0}, {0}, {0}}), false);
  return in;
}

std::unique_ptr<RealOperator> shaped(bool isJoin) {
  std::unique_ptr<RealOperator> op(isJoin ? makeJoin() : makeSelect());
  if (isJoin)
    (void)op->init(inputOf("R", tarv_op_t::HASH), inputOf("S", tarv_op_t::HASH));
  else
    (void)op->init(inputOf("R", tarv_op_t::SELF), nullptr);
  op->outputName = "RESULT";
  op->placement = placementOf({{0}, {0}, {0}, {0}});
  op->estimates.input0Pages = 100;
  op->setOutputInfo(SplitPolicy(), placementOf({{0, 1}, {0}, {}, {2}}), true);
  op->predGrant = {MemAlloc::MAX, 4};
  op->opGrant = {MemAlloc::HYBRID, 120};
  return op;
}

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
