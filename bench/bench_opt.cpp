// The optimizer's first steps on a session thread over the facade's fixture
// catalog: a checked join of 2, 6 or 12 relations made into a query graph
// (conversion and init), the selectivity of its predicates and the cost of a
// hash join over two of its relations, each beside copy_tree of the same
// trees, the least any work on them costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "adt_info.h"
#include "check_fixture.h"
#include "error_manager.h"
#include "fixture_catalog.h"
#include "opt/aconvert.h"
#include "opt/acost.h"
#include "opt/aprop.h"
#include "opt/aquery.h"
#include "opt/aselect.h"
#include "opt/btypechk.h"
#include "opt/parser_state.h"
#include "session_fakes.h"
#include "standard_types.h"

namespace {

// Relations R0 .. R11 of 10000 tuples, each with an indexed key K (1000
// keys over [0, 1000]) and a value V.
void add_relations(acat_testing::FixtureCatalog& cat) {
  for (int i = 0; i < 12; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "R%d", i);
    auto& r = cat.relation(name, 10000);
    r.rec.extentId = 100 + i;
    r.rec.objLen = 64;
    AttrRec& k = r.add("K", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    k.idx.type = IndexRec::BtreeIndex;
    k.idx.numUniqKeys = 1000;
    k.idx.minValue = 0;
    k.idx.maxValue = 1000;
    r.add("V", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    std::string right("has SELECT ");
    right.append(name);
    cat.granted.insert(right);
  }
}

// A chain of n relations joined on K, with a range selection on each. Built
// with snprintf: GCC 12 at -O3 reports a false overlap in the concatenation
// of short strings.
std::string chain(int n) {
  std::string from, where;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%sr%d", i > 0 ? ", " : "", i);
    from.append(buf);
    if (i > 0) {
      std::snprintf(buf, sizeof buf, " AND r%d.k = r%d.k", i - 1, i);
      where.append(buf);
    }
    std::snprintf(buf, sizeof buf, "%sr%d.k < %d", i > 0 ? " AND " : "", i, 100 + 50 * i);
    where.append(buf);
  }
  std::string sql("SELECT r0.v FROM ");
  sql.append(from).append(" WHERE ").append(where);
  return sql;
}

// body(state) on a session thread, with sql parsed and checked.
template <class Body>
void onChecked(const std::string& sql, Body body) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  useStandardTypes();
  initTypeSystem();
  acat_testing::FixtureCatalog cat;
  add_relations(cat);
  ClientDesc desc(-1);
  session_testing::run_session(desc, [&](tarvthread_t&) {
    Bparser_state_t ps;
    if (ps.ParseStatement(sql.c_str()) != 0 || Btypecheck_statement(ps) != 0) {
      std::fprintf(stderr, "bench_opt: %s: %s\n", sql.c_str(), ps.errstream.text());
      std::abort();
    }
    void* before = desc.qprocGlobVars->parser_state;
    desc.qprocGlobVars->parser_state = &ps;
    body(ps);
    desc.qprocGlobVars->parser_state = before;
  });
  BaseErrorManager::SetCurrent(nullptr);
}

void BM_BuildGraph(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int preds = 0;
  onChecked(chain(n), [&](Bparser_state_t& ps) {
    for (auto _ : state) {
      Aquery_t q;
      Aquery_scope scope(&q);
      Aconvert_statement(ps.root.args[0], ps, q);
      q.init();
      preds = q.num_preds;
      benchmark::DoNotOptimize(q.rels[0].conn_rels);
    }
  });
  state.counters["relations"] = n;
  state.counters["predicates"] = preds;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildGraph)->Arg(2)->Arg(6)->Arg(12);

// The yardstick: copy_tree and delete_tree of the same graph's predicate
// and target trees, one item per predicate.
void BM_RawTreeCopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int64_t items = 0;
  onChecked(chain(n), [&](Bparser_state_t& ps) {
    Aquery_t q;
    Aquery_scope scope(&q);
    Aconvert_statement(ps.root.args[0], ps, q);
    q.init();
    for (auto _ : state) {
      for (int i = 0; i < q.num_preds; ++i) {
        Aptree_t t = q.preds[i].tree.func->copy_tree(q.preds[i].tree);
        benchmark::DoNotOptimize(t.func);
        t.delete_tree();
      }
      items += q.num_preds;
    }
  });
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_RawTreeCopy)->Arg(2)->Arg(6)->Arg(12);

// The combined selectivity of all predicates of the 6-relation graph on
// the join's logical node; one item per predicate.
void BM_Selectivity(benchmark::State& state) {
  int64_t items = 0;
  onChecked(chain(6), [&](Bparser_state_t& ps) {
    Aquery_t q;
    Aquery_scope scope(&q);
    Aconvert_statement(ps.root.args[0], ps, q);
    q.init();
    Alogprop_t props = Alogprop_t::for_relation(q.rels[0]);
    for (int i = 1; i < q.num_rels; ++i) props.attrs.Union(*q.rels[i].attrs);
    props.eq_attrs = Aget_eq_closure(props.attrs);
    Alognode_t node;
    node.logprop = &props;
    Aset_t<Apred_t> all;
    all.Complement();
    const int count = all.Cardinality();
    double s = 0;
    for (auto _ : state) {
      s += Aselectivity(all, &node);
      items += count;
    }
    benchmark::DoNotOptimize(s);
  });
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_Selectivity);

// The cost of a hash join of R0 and R1 on their join predicate.
void BM_CostPhysNode(benchmark::State& state) {
  onChecked(chain(2), [&](Bparser_state_t& ps) {
    Aquery_t q;
    Aquery_scope scope(&q);
    Aconvert_statement(ps.root.args[0], ps, q);
    q.init();
    const Alogprop_t l = Alogprop_t::for_relation(q.rels[0]);
    const Alogprop_t r = Alogprop_t::for_relation(q.rels[1]);
    Aset_t<Apred_t> join;
    const Apred_t* p = nullptr;
    for (int i = 0; i < q.num_preds; ++i)
      if (q.preds[i].kind == Apred_t::EQUIJOIN) {
        p = &q.preds[i];
        join.Insert(&q.preds[i]);
      }
    const Alogprop_t out = Alogprop_t::for_join(l, r, join, nullptr);
    Alognode_t node;
    node.logprop = const_cast<Alogprop_t*>(&out);
    const Acluster_t cluster = Acluster_t::current();
    double c = 0;
    for (auto _ : state) c += Acost_t::hash_join({1, &l}, {2, &r}, out, *p, join, &node, cluster);
    benchmark::DoNotOptimize(c);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CostPhysNode);

}  // namespace

BENCHMARK_MAIN();
