// The optimizer on a session thread over the facade's fixture catalog: a
// checked join of 2, 6 or 12 relations made into a query graph (conversion
// and init), the selectivity of its predicates, the cost of a hash join over
// two of its relations, the whole search over chains, stars and cliques of
// relations with and without indexes, and a probe of the memo, each beside
// copy_tree of the same trees, the least any work on them costs; and the
// plan text written for the winning plans of chains, beside its copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adt_info.h"
#include "sql/check/testing/check_fixture.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "sql/optimize/aconvert.h"
#include "sql/optimize/acost.h"
#include "sql/plan/aplan_writer.h"
#include "sql/optimize/aprop.h"
#include "sql/optimize/aquery.h"
#include "sql/optimize/aselect.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/aopalgo.h"
#include "sql/optimize/search/asearch.h"
#include "sql/optimize/search/testing/fixed_props.h"
#include "session_fakes.h"
#include "standard_types.h"

namespace {

// Relations R0 .. R11 of 10000 tuples, each with an indexed key K (1000
// keys over [0, 1000]) and a value V; N0 .. N11 the same without indexes.
// The hubs of the stars, R0 and N0, also have F1 .. F11, one attribute per
// spoke.
void add_relations(acat_testing::FixtureCatalog& cat) {
  for (int i = 0; i < 24; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%c%d", i < 12 ? 'R' : 'N', i % 12);
    auto& r = cat.relation(name, 10000);
    r.rec.extentId = 100 + i;
    r.rec.objLen = 64;
    AttrRec& k = r.add("K", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    if (i < 12) k.idx.type = IndexRec::BtreeIndex;
    k.idx.numUniqKeys = 1000;
    k.idx.minValue = 0;
    k.idx.maxValue = 1000;
    r.add("V", AdtInfo::AttrType(AdtInfo::_Int4Adt));
    for (int f = 1; f < 12 && i % 12 == 0; ++f) {
      char attr[16];
      std::snprintf(attr, sizeof attr, "F%d", f);
      r.add(attr, AdtInfo::AttrType(AdtInfo::_Int4Adt));
    }
    std::string right("has SELECT ");
    right.append(name);
    cat.granted.insert(right);
  }
}

// A chain of n relations over R (indexed) or N, each joined to the next by
// p(i-1).v = p(i).k, with a range selection on each. Every link is an
// equivalence class of its own: joined on one attribute throughout, the
// chain would imply an equality between every pair and be searched as a
// clique. Built with snprintf: GCC 12 at -O3 reports a false overlap in the
// concatenation of short strings.
std::string chain(int n, char prefix = 'r') {
  std::string from, where;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%c%d", i > 0 ? ", " : "", prefix, i);
    from.append(buf);
    if (i > 0) {
      std::snprintf(buf, sizeof buf, " AND %c%d.v = %c%d.k", prefix, i - 1, prefix, i);
      where.append(buf);
    }
    std::snprintf(buf, sizeof buf, "%s%c%d.k < %d", i > 0 ? " AND " : "", prefix, i, 100 + 50 * i);
    where.append(buf);
  }
  std::snprintf(buf, sizeof buf, "SELECT %c0.v FROM ", prefix);
  std::string sql(buf);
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
    Alognode_t node(new search_testing::Afixed_props_t(props), nullptr);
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
    Alognode_t node(new search_testing::Afixed_props_t(out), nullptr);
    const Acluster_t cluster = Acluster_t::current();
    double c = 0;
    for (auto _ : state) c += Acost_t::hash_join({1, &l}, {2, &r}, out, *p, join, &node, cluster);
    benchmark::DoNotOptimize(c);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CostPhysNode);

// A star of n relations around the first (p0.fi = pi.k, each spoke on a hub
// attribute of its own, so no two spokes share a class) or a clique (pj.k =
// pi.v for every pair j < i), over R (indexed) or N, with a selection on the
// first.
std::string star_or_clique(int n, bool clique, char prefix) {
  std::string from, where;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%c%d", i > 0 ? ", " : "", prefix, i);
    from.append(buf);
    if (!clique && i > 0) {
      std::snprintf(buf, sizeof buf, " AND %c0.f%d = %c%d.k", prefix, i, prefix, i);
      where.append(buf);
    }
    for (int j = 0; clique && j < i; ++j) {
      std::snprintf(buf, sizeof buf, " AND %c%d.k = %c%d.v", prefix, j, prefix, i);
      where.append(buf);
    }
  }
  std::snprintf(buf, sizeof buf, "SELECT %c0.v FROM ", prefix);
  std::string sql(buf);
  std::snprintf(buf, sizeof buf, " WHERE %c0.k < 100", prefix);
  sql.append(from).append(buf).append(where);
  return sql;
}

std::string shaped(const std::string& shape, int n, bool indexed) {
  const char prefix = indexed ? 'r' : 'n';
  if (shape == "chain") return chain(n, prefix);
  return star_or_clique(n, shape == "clique", prefix);
}

// The statement's search state in the session's query globals.
struct SearchState {
  explicit SearchState(Aglob_vars_t* globals) : g(globals), memo(67) {
    g->oopt = &options;
    g->hashtable = &memo;
    g->search = &search;
    g->planfrag = nullptr;
  }
  ~SearchState() { g->oopt = g->hashtable = g->search = g->opalgo = nullptr; }
  Aglob_vars_t* g;
  Aoptimizeroptions_t options;
  Ahashtable_t memo;
  Asearch_t search;
};

int memo_entries(Ahashtable_t& memo) {
  int n = 0;
  for (int i = 0; i < memo.num_buckets; ++i) n += memo.buckets[i].Length();
  return n;
}

// The whole search of one statement: the table, Optimize and the clean-up.
// The winning plan's cost is reported beside the node counts, so that a
// change to the search shows whether it changed the plan as well.
void BM_Optimize(benchmark::State& state, std::string shape, int n, bool indexed) {
  Anodecounter_t log, phy;
  int entries = 0;
  bool budget = false;
  double cost = 0;
  onChecked(shaped(shape, n, indexed), [&](Bparser_state_t& ps) {
    Aquery_t q;
    Aquery_scope scope(&q);
    Aconvert_statement(ps.root.args[0], ps, q);
    q.init();
    SearchState st(Bsession_desc()->qprocGlobVars);
    for (auto _ : state) {
      Aopalgo_t table;
      st.g->opalgo = &table;
      Aphynode_t* plan = st.search.Optimize();
      if (plan == nullptr) {
        std::fprintf(stderr, "bench_opt: no plan: %s\n", st.search.error.c_str());
        std::abort();
      }
      log = st.search.lognodes;
      phy = st.search.phynodes;
      budget = st.search.budget_hit;
      cost = plan->cost();
      entries = memo_entries(st.memo);
      st.search.CleanUp();
      st.g->opalgo = nullptr;
    }
  });
  state.counters["TotLog"] = log.made;
  state.counters["MaxLog"] = log.maximum;
  state.counters["TotPhy"] = phy.made;
  state.counters["MaxPhy"] = phy.maximum;
  state.counters["bucket_load"] = entries / 67.0;
  state.counters["budget_hit"] = budget;
  state.counters["plan_cost"] = cost;
  state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const bool kOptimizeRegistered = [] {
  for (const char* shape : {"chain", "star", "clique"})
    for (int n : {2, 4, 8, 12})
      for (bool indexed : {true, false}) {
        std::string name = std::string("BM_Optimize/") + shape + "/" + std::to_string(n);
        if (!indexed) name += "/noindex";
        benchmark::RegisterBenchmark(name.c_str(), BM_Optimize, shape, n, indexed)
            ->Unit(benchmark::kMillisecond);
      }
  return true;
}();

// An exact-match probe of the memo left by a clique of 12 unindexed
// relations (about 10 000 physical nodes made), one item per probe, over
// every node the memo holds.
void BM_MemoProbe(benchmark::State& state) {
  int64_t items = 0;
  int entries = 0;
  int32_t made = 0;
  onChecked(shaped("clique", 12, false), [&](Bparser_state_t& ps) {
    Aquery_t q;
    Aquery_scope scope(&q);
    Aconvert_statement(ps.root.args[0], ps, q);
    q.init();
    SearchState st(Bsession_desc()->qprocGlobVars);
    Aopalgo_t table;
    st.g->opalgo = &table;
    st.search.node_budget = 10000;
    if (st.search.Optimize() == nullptr) std::abort();
    made = st.search.phynodes.made;
    std::vector<Aphynode_t*> held;
    for (int i = 0; i < st.memo.num_buckets; ++i) {
      Alist_t<Ahashnode_t>& b = st.memo.buckets[i];
      for (bool done = b.StartTraversal(); !done; done = b.Advance())
        if (b.Element()->node != nullptr) held.push_back(b.Element()->node);
    }
    entries = memo_entries(st.memo);
    for (auto _ : state) {
      for (Aphynode_t* p : held) {
        Ahashid_t id(p);
        benchmark::DoNotOptimize(id.GetExactMatch());
      }
      items += static_cast<int64_t>(held.size());
    }
    st.search.CleanUp();
  });
  state.counters["memo_entries"] = entries;
  state.counters["TotPhy"] = made;
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_MemoProbe);

// The plan writer over the winning plan of a chain of 1, 3 or 5 indexed
// relations (searched once): the plan text written, header and body, one
// item per plan; BM_MemcpyPlan: the same text copied, the least any
// writer of it costs.
std::string written_plan_of(Bparser_state_t& ps, int n, benchmark::State* state) {
  std::string text;
  Aquery_t q;
  Aquery_scope scope(&q);
  Aconvert_statement(ps.root.args[0], ps, q);
  q.init();
  SearchState st(Bsession_desc()->qprocGlobVars);
  Aopalgo_t table;
  st.g->opalgo = &table;
  Aphynode_t* plan = st.search.Optimize();
  if (plan == nullptr) std::abort();
  auto write = [&] {
    Bplan_text_t t;
    if (Bwrite_plan(plan, t) != 0) {
      std::fprintf(stderr, "bench_opt: the plan of %d relations was not written\n", n);
      std::abort();
    }
    text = t.text();
  };
  write();
  if (state != nullptr)
    for (auto _ : *state) write();
  st.search.CleanUp();
  return text;
}

void BM_WritePlan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  onChecked(chain(n), [&](Bparser_state_t& ps) { text = written_plan_of(ps, n, &state); });
  state.counters["plan_bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePlan)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPlan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  onChecked(chain(n), [&](Bparser_state_t& ps) { text = written_plan_of(ps, n, nullptr); });
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.counters["plan_bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPlan)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
