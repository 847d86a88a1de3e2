// The SQL checker: a SELECT of three relations and ten predicates checked on
// a session thread over a real session catalog with warm caches, and over
// the facade's fixture catalog (relations and attributes held in memory),
// beside the parse of the same text; and a chain of sums checked, whose
// 5000-term text is refused by the parser before any check (the parse
// and the check timed together, as the driver takes a statement); and the
// SQL text written from the tree of BM_ParseSelect's statement.
#include <benchmark/benchmark.h>

#include <functional>
#include <sstream>
#include <string>

#include "adt_info.h"
#include "catalog_world.h"
#include "sql/check/testing/check_fixture.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "sql/parse/bop.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "records/relation_records.h"
#include "session_fakes.h"
#include "session_user.h"
#include "sql_cluster.h"
#include "standard_types.h"

namespace {

const std::string kCheckSelect =
    "SELECT x.a, y.s1, z.r2 FROM t x, s y, r z WHERE x.a = y.s1 AND y.s1 = z.r1 AND x.b > 10 AND "
    "x.d < 500.5 AND z.r3 = 7 AND x.c = 'abc' AND y.s2 != 'q' AND z.r2 <= 999 AND x.b BETWEEN 1 "
    "AND 100 AND z.r1 >= x.a";

std::string sum_chain(int terms) {
  std::string s = "SELECT a FROM t WHERE a = 1";
  for (int i = 1; i < terms; ++i) s += " + a";
  return s;
}

// body on a session thread whose statement checks see the fixture
// catalog with every relation readable.
void onFixture(const std::function<void()>& body) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  useStandardTypes();
  initTypeSystem();
  acat_testing::FixtureCatalog cat;
  check_testing::add_relations(cat);
  ClientDesc desc(-1);
  desc.qprocGlobVars->relax_security = 0;
  session_testing::run_session(desc, [&](tarvthread_t&) { body(); });
  BaseErrorManager::SetCurrent(nullptr);
}

// Parses and checks text: 0, 1 refused by the parser, 2 failed its check.
int parse_and_check(const std::string& text) {
  Bparser_state_t ps;
  if (ps.ParseStatement(text.c_str()) != 0) return 1;
  return Btypecheck_statement(ps) != 0 ? 2 : 0;
}

// The relations of kCheckSelect in the session catalog of a cluster of 4
// nodes with 2 data disks each, as the fixture catalog has them, and
// carol's SELECT on each; body runs on a session thread logged in as carol,
// in a transaction aborted afterwards, once a first check of kCheckSelect
// has warmed the caches.
constexpr int kFragments = sql_bench::Cluster::kNodes * sql_bench::Cluster::kDisks;

void onWarmCatalog(benchmark::State& state, const std::function<void()>& body) {
  using catalog_bench::BenchAttr;
  sql_bench::Cluster cluster;
  catalog_bench::CatalogWorld world;
  ClientDesc desc(-1);
  session_testing::run_session(desc, [&](tarvthread_t&) {
    FakeCatalogSession session;
    CatalogOps ops(&session);
    if (!catalog_bench::bootCommitted(state, ops, session)) return;
    W_COERCE(os_m::begin_xct());
    SessionCatalog f(&session);
    const struct {
      int id;
      const char* name;
      std::vector<BenchAttr> attrs;
    } rels[] = {
        {1101,
         "T",
         {{"A", AdtInfo::_Int4Adt},
          {"B", AdtInfo::_Int4Adt},
          {"C", AdtInfo::_StringAdt},
          {"D", AdtInfo::_RealAdt}}},
        {1102, "S", {{"S1", AdtInfo::_Int4Adt}, {"S2", AdtInfo::_StringAdt}}},
        {1103,
         "R",
         {{"R1", AdtInfo::_Int4Adt}, {"R2", AdtInfo::_Int4Adt}, {"R3", AdtInfo::_Int4Adt}}},
    };
    bool made = f.openDb(GlobalCatName) == 0;
    for (const auto& r : rels) {
      CprivilegesInfo grant;
      grant.set_grantee("CAROL");
      grant.set_grantor("_SYSTEM");
      grant.set_table_name(r.name);
      grant.set_privilege_type("SELECT");
      grant.set_grantOption(false);
      made = made &&
             catalog_bench::makeRelation(ops, r.id, r.name, 100, r.attrs, kFragments) == 0 &&
             ops.insert(grant, GlobalCatName) == 0;
    }
    if (!made) {
      state.SkipWithError("relations not entered");
    } else {
      catalog_testing::SessionUser carol("CAROL", &f);
      carol.desc.qprocGlobVars->relax_security = 0;
      if (parse_and_check(kCheckSelect) != 0)
        state.SkipWithError("the check fails on the session catalog");
      else
        body();
    }
    f.FlushCache(true);
    W_COERCE(os_m::abort_xct());
  });
}

// Times the check of text alone, its parse outside the timing; with
// parse_too, the parse and the check, as the driver takes a statement.
// on: where the session runs.
void check(benchmark::State& state, const std::string& text, bool parse_too = false,
           void (*on)(benchmark::State&, const std::function<void()>&) = nullptr) {
  const auto body = [&] {
    int failed = 0, refused = 0;
    for (auto _ : state) {
      state.PauseTiming();
      auto* ps = new Bparser_state_t;
      if (parse_too) state.ResumeTiming();
      const int rc = ps->ParseStatement(text.c_str());
      if (!parse_too) state.ResumeTiming();
      if (rc != 0)
        ++refused;
      else if (Btypecheck_statement(*ps) != 0)
        ++failed;
      state.PauseTiming();
      delete ps;
      state.ResumeTiming();
    }
    state.counters["failed"] = failed;
    state.counters["refused"] = refused;
  };
  if (on != nullptr)
    on(state, body);
  else
    onFixture(body);
  state.SetItemsProcessed(state.iterations());
}

// The yardstick: the parse alone, timed the same way (the state made and
// freed outside the timing).
void parse(benchmark::State& state, const std::string& text) {
  onFixture([&] {
    int refused = 0;
    for (auto _ : state) {
      state.PauseTiming();
      auto* ps = new Bparser_state_t;
      state.ResumeTiming();
      refused += ps->ParseStatement(text.c_str());
      state.PauseTiming();
      delete ps;
      state.ResumeTiming();
    }
    state.counters["refused"] = refused;
  });
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckSelect(benchmark::State& state) { check(state, kCheckSelect, false, onWarmCatalog); }
void BM_CheckSelectFixtureCatalog(benchmark::State& state) { check(state, kCheckSelect); }
void BM_ParseCheckedSelect(benchmark::State& state) { parse(state, kCheckSelect); }
// The parse and the check of a chain of sums, beside BM_ParseExprChain:
// 5000 terms are deeper than the parser's cap, which refuses the text
// before any check.
void BM_CheckExprChain(benchmark::State& state) {
  check(state, sum_chain(static_cast<int>(state.range(0))), true);
}

}  // namespace

// The check beside the parse of the same text, alternated so the pair runs
// under the same load.
// The SQL text of the 60-byte SELECT of BM_ParseSelect, written from its
// tree as a view's or a sub-query's text is (the tree as parsed, its
// literals checked by the first write).
void BM_Unparse(benchmark::State& state) {
  const std::string text = "SELECT a, b + 1 FROM emp e WHERE e.sal > 1000 AND dept = 'x'";
  onFixture([&] {
    Bparser_state_t ps;
    if (ps.ParseStatement(text.c_str()) != 0) {
      state.SkipWithError("the statement does not parse");
      return;
    }
    ClientDesc* d = Bsession_desc();
    void* before = d->qprocGlobVars->parser_state;
    d->qprocGlobVars->parser_state = &ps;
    int64_t bytes = 0;
    std::ostringstream out;
    for (auto _ : state) {
      out.str(std::string());
      ps.root.op->unparse(ps.root, out);
      bytes += static_cast<int64_t>(out.tellp());
    }
    d->qprocGlobVars->parser_state = before;
    if (ps.errstream.error != 0) state.SkipWithError(ps.errstream.text());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
  });
}

BENCHMARK(BM_Unparse);
BENCHMARK(BM_CheckSelect);
BENCHMARK(BM_ParseCheckedSelect);
BENCHMARK(BM_CheckSelectFixtureCatalog);
BENCHMARK(BM_CheckExprChain)->Arg(200)->Arg(5000);
