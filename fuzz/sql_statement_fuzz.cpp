// Fuzz target: SQL queries made from the input's bytes by the grammar's own
// shapes (select lists, from lists of the checker's fixture relations,
// conditions and values nested to a depth the input picks, long OR, AND and
// sum lists, NOT, BETWEEN and NOT BETWEEN, conditions without a column,
// products without a condition, FOR UPDATE), each parsed, checked, made into
// its query graph, optimized and its plan written on a session thread, as
// the query driver does. Whatever the statement, the parse accepts it or
// refuses it with its message, the check passes or refuses it as a failed
// check, and the plan of a checked statement is written or refused with an
// error: nothing stops the process, overruns or leaks (the sanitizers see
// it), and no plan holds a connective the plan readers refuse.
#include <cstring>
#include <string>

#include "sql/check/testing/check_fixture.h"
#include "check_world.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "fuzz_util.h"
#include "sql/optimize/aconvert.h"
#include "sql/plan/aplan_writer.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bop.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/aopalgo.h"
#include "sql/optimize/search/asearch.h"
#include "spatial_types.h"
#include "standard_types.h"

namespace {

// The statement's text, drawn from the input.
class Maker {
 public:
  Maker(const uint8_t* data, size_t size) : _in(data, size) {}

  std::string statement() {
    // Deep nesting and long lists are what the input chooses most of all.
    _depth = 1 + (_in.byte() * 16 + _in.byte() % 16);
    _from = pick(4);
    std::string from = _from == 0   ? " from t"
                       : _from == 1 ? " from t, r"
                       : _from == 2 ? " from t x, t y"
                                    : " from r, s";
    std::string q = "select ";
    switch (pick(6)) {
      case 0:
        q += "*";
        break;
      case 1:
        q += "count(*)";
        break;
      case 2:
        q += value(0) + ", " + column();
        break;
      case 3:
        q += list(1 + _in.byte() * 8, " + ", [&] { return column(); });
        break;
      default:
        q += column();
    }
    q += from;
    if (pick(5) != 0) q += " where " + condition(0);
    if (_from == 0 && pick(6) == 0) q += " for update of t";
    return q;
  }

 private:
  size_t pick(size_t n) { return _in.byte() % n; }
  bool deeper(int depth) const { return depth < _depth && _in.left() > 0; }

  std::string column() {
    static const char* const kColumns[][3] = {
        {"a", "b", "a"}, {"t.a", "r.r1", "r2"}, {"x.a", "y.b", "x.b"}, {"r1", "s1", "r3"}};
    return kColumns[_from][pick(3)];
  }
  // A scalar sub-query now and then: the fixture runs no nested statement,
  // so its check fails, as a sub-query's that fails to run does.
  std::string literal() {
    switch (pick(10)) {
      case 0:
        return "NULL";
      case 1:
        return "(select count(*) from s)";
      case 2:
      case 3:
      case 4:
        return std::to_string(static_cast<int>(_in.byte()) - 128);
      default:
        return std::to_string(_in.byte());
    }
  }
  template <typename F>
  std::string list(size_t n, const char* sep, F&& term) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i > 0 ? sep : "") + term();
    return s;
  }

  std::string value(int depth) {
    if (!deeper(depth)) return pick(2) == 0 ? column() : literal();
    switch (pick(7)) {
      case 0:
        return "(" + value(depth + 1) + ")";
      case 1:
        return value(depth + 1) + " + " + value(depth + 1);
      case 2:
        return value(depth + 1) + " * " + column();
      case 3:
        return "-" + value(depth + 1);
      case 4:
        return "int(" + value(depth + 1) + ")";
      case 5:
        return literal();
      default:
        return column();
    }
  }

  std::string comparison(int depth) {
    static const char* const kOps[] = {"<", "<=", "=", "<>", ">", ">="};
    return value(depth) + " " + kOps[pick(6)] + " " + value(depth);
  }

  std::string condition(int depth) {
    if (!deeper(depth)) return comparison(depth);
    switch (pick(11)) {
      case 0:
        return condition(depth + 1) + " and " + condition(depth + 1);
      case 1:
        return condition(depth + 1) + " or " + condition(depth + 1);
      case 2:
        return "not " + condition(depth + 1);
      case 3:
        return "(" + condition(depth + 1) + ")";
      case 4:
        return value(depth + 1) + (pick(2) == 0 ? " not between " : " between ") +
               value(depth + 1) + " and " + value(depth + 1);
      case 5:
        return value(depth + 1) + (pick(2) == 0 ? " is null" : " is not null");
      case 6: {
        // A long list of one connective.
        const size_t n = 2 + _in.byte() * 12;
        return list(n, pick(2) == 0 ? " or " : " and ", [&] { return comparison(depth + 1); });
      }
      case 7:
        return literal() + " = " + literal();
      default:
        return comparison(depth + 1);
    }
  }

  fuzz_input _in;
  int _depth = 1;
  size_t _from = 0;
};

// The search's records of one statement, installed in the session's query
// globals as the driver installs them.
struct Search {
  explicit Search(Aglob_vars_t* globals) : g(globals), memo(67) {
    g->oopt = &options;
    g->hashtable = &memo;
    g->search = &search;
    g->planfrag = nullptr;
    g->opalgo = &table;
  }
  ~Search() {
    search.CleanUp();
    g->oopt = g->hashtable = g->search = g->planfrag = g->opalgo = nullptr;
  }
  Aglob_vars_t* g;
  Aoptimizeroptions_t options;
  Ahashtable_t memo;
  Asearch_t search;
  Aopalgo_t table;
};

void run(CheckWorld& world, const std::string& sql) {
  session_testing::run_session(world.desc, [&](tarvthread_t&) {
    Bparser_state_t state;
    const int parsed = state.ParseStatement(sql.c_str());
    FUZZ_CHECK(parsed == 0 || parsed == 1);
    if (parsed != 0) {
      FUZZ_CHECK(std::strncmp(state.errstream.text(), "Error: line ", 12) == 0);
      return;
    }
    const int rc = Btypecheck_statement(state);
    FUZZ_CHECK(rc == 0 || rc == tarvQ_TYPECHK_ERROR);
    if (rc != 0) {
      FUZZ_CHECK(std::strncmp(state.errstream.text(), "Error: line ", 12) == 0);
      return;
    }
    FUZZ_CHECK(Btree_depth(state.root) <= kMaxTreeDepth);
    Aglob_vars_t* g = world.desc.qprocGlobVars;
    void* before = g->parser_state;
    g->parser_state = &state;
    {
      Aquery_t q;
      Aquery_scope scope(&q);
      Aconvert_statement(state.root.args[0], state, q);
      q.init();
      // Made once the graph is whole, whose sizes its operators' sets take;
      // its nodes go before the graph.
      Search s(g);
      if (Aphynode_t* root = s.search.Optimize()) {
        Bplan_text_t plan;
        if (Bwrite_plan(root, plan) == 0) {
          const std::string text = plan.text();
          FUZZ_CHECK(text.find("not_between") == std::string::npos);
          FUZZ_CHECK(text.find("\nNOT ") == std::string::npos);
        }
      }
    }
    g->parser_state = before;
  });
  world.em.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static CheckWorld* world = new CheckWorld;
  Bifdef_pairs::undef_all();
  Maker maker(data, size);
  run(*world, maker.statement());
  return 0;
}
