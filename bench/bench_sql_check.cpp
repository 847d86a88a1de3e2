// The SQL checker: a SELECT of three relations and ten predicates checked on
// a session thread over the facade's fixture catalog (relations and
// attributes held in memory, as a warm session cache holds them), beside
// the parse of the same text; and a chain of sums checked, whose
// 5000-term text is refused by the parser before any check (the parse
// and the check timed together, as the driver takes a statement).
#include <benchmark/benchmark.h>

#include <string>

#include "adt_info.h"
#include "check_fixture.h"
#include "error_manager.h"
#include "fixture_catalog.h"
#include "opt/btypechk.h"
#include "opt/parser_state.h"
#include "session_fakes.h"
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
template <class Body>
void onSession(Body body) {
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

// Times the check of text alone, its parse outside the timing; with
// parse_too, the parse and the check, as the driver takes a statement.
void check(benchmark::State& state, const std::string& text, bool parse_too = false) {
  onSession([&] {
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
  });
  state.SetItemsProcessed(state.iterations());
}

// The yardstick: the parse alone, timed the same way (the state made and
// freed outside the timing).
void parse(benchmark::State& state, const std::string& text) {
  onSession([&] {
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

void BM_CheckSelect(benchmark::State& state) { check(state, kCheckSelect); }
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
BENCHMARK(BM_CheckSelect);
BENCHMARK(BM_ParseCheckedSelect);
BENCHMARK(BM_CheckExprChain)->Arg(200)->Arg(5000);
