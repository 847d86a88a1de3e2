// For the benchmarks of the operators and the scheduler: operators whose
// messages have the shape of a selection's and of a hash join's (names, a
// tuple processor over a predicate and a projection, join expressions, a
// build size) over relations R and S of a cluster of four nodes, with the
// factory makers that rebuild them on a data server.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "pred_catalog_fake.h"
#include "pred_tree.h"
#include "pred_world.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "real_adt.h"
#include "string_adt.h"
#include "tuple_processor.h"
#include "valise.h"

namespace operator_world {

using operators_testing::FixedPort;
using operators_testing::placementOf;

constexpr int kNodes = 4;

// A NOT NULL attribute.
inline AttrRec column(const char* name, AdtInfo::_AttrType t, int32_t length, int32_t offset,
                      int id) {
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

inline World& world() {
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

inline RealOperator* makeSelect() { return new SelectShaped; }
inline RealOperator* makeJoin() { return new JoinShaped; }

// An input of `instances` disks per node split towards its consumer.
inline RealOperator* inputOf(const char* name, tarv_op_t::part_flag_t split) {
  auto* in = new operators_testing::ProbeOperator(tarv_op_t::SCAN, 0);
  in->outputName = name;
  in->placement = placementOf({{0, 1}, {0, 1}, {0, 1}, {0, 1}});
  SplitPolicy p;
  p.code = split;
  in->setOutputInfo(p, placementOf({{0}, {0}, {0}, {0}}), false);
  return in;
}

inline std::unique_ptr<RealOperator> shaped(bool isJoin) {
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

}  // namespace operator_world
