// The grammar: the tree of every statement form, forms that mean the same,
// the precedences, the lines nodes carry, errors with their line and token,
// the plan hint, and the caps on tree depth and on the parser's stacks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "expr_fixture.h"
#include "sql/parse/testing/parse_fixture.h"
#include "sql/parse/testing/statement_forms.h"

namespace {

using parse_testing::parse;

TEST(Grammar, EveryStatementFormParsesIntoItsTree) {
  for (const auto& f : parse_testing::statement_forms) {
    const auto p = parse(f.sql);
    EXPECT_EQ(p.rc, 0) << f.sql << ": " << p.error;
    EXPECT_EQ(p.error, "") << f.sql;
    EXPECT_EQ(p.tree, f.tree) << f.sql;
  }
}

TEST(Grammar, AnEmptyTextIsTheEmptyCommand) {
  for (const char* sql : {"", "  \n\t", "-- a note\n", "/* a comment */"}) {
    Bparser_state_t state;
    ASSERT_EQ(state.ParseStatement(sql), 0) << sql;
    EXPECT_EQ(state.root.op, Bastnode_t::empty);
    EXPECT_EQ(state.root.type, Bastnode_t::k_command);
    EXPECT_EQ(state.root.line, 0);
    EXPECT_EQ(state.root.nargs, 0);
  }
}

TEST(Grammar, FormsThatMeanTheSameBuildTheSameTree) {
  const struct {
    const char *a, *b;
  } same[] = {
      {"SELECT COUNT(*) FROM t", "SELECT COUNT() FROM t"},
      {"SELECT COUNT(DISTINCT a) FROM t", "SELECT COUNT DISTINCT (a) FROM t"},
      {"SELECT f(DISTINCT a) FROM t", "SELECT f DISTINCT (a) FROM t"},
      {"SELECT a FROM t x", "SELECT a FROM t AS x"},
      {"SELECT a FROM t x", "SELECT a FROM x IN t"},
      {"SELECT a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a ASC"},
      {"SELECT a FROM t ORDER BY a DESC", "SELECT a FROM t ORDER BY a DSC"},
      {"INSERT INTO t VALUES 1, 'a', NULL", "INSERT INTO t VALUES (1, 'a', NULL)"},
      {"INSERT INTO t VALUES 1", "INSERT INTO t VALUES (1)"},
      {"SELECT a FROM t WHERE a <> 1", "SELECT a FROM t WHERE a != 1"},
      {"SELECT a FROM t WHERE a <> 1", "SELECT a FROM t WHERE a NE 1"},
      {"SELECT a FROM t WHERE a = 1 AND a < 2 AND a <= 3 AND a > 4 AND a >= 5",
       "SEL a FROM t WHERE a EQ 1 AND a LT 2 AND a LE 3 AND a GT 4 AND a GE 5"},
      {"SELECT a FROM t WHERE a NOT OVERLAPS b", "SELECT a FROM t WHERE a NOT_OVERLAPS b"},
      {"SELECT a FROM t WHERE (a = 1)", "SELECT a FROM t WHERE a = 1"},
      {"SELECT (a) FROM t", "SELECT a FROM t"},
      {"DELETE FROM t", "DEL FROM t"},
      {"INSERT INTO t VALUES 1", "INS INTO t VALUES 1"},
      {"UPDATE t SET a = 1", "UPD t SET a = 1"},
      {"EXECUTE PLAN 'p'", "EXEC PLAN 'p'"},
      {"CREATE DB shop", "CREATE DATABASE shop"},
      {"CREATE DB shop", "CREATE SCHEMA shop"},
      {"SELECT a FROM t FOR UPDATE t", "SELECT a FROM t FOR UPDATE OF t"},
      {"select a from t", "SELECT A FROM T"},
  };
  for (const auto& s : same) {
    const auto a = parse(s.a), b = parse(s.b);
    ASSERT_EQ(a.rc, 0) << s.a << ": " << a.error;
    ASSERT_EQ(b.rc, 0) << s.b << ": " << b.error;
    // Texts as written may differ in letter case; the internal ones may not.
    EXPECT_EQ(a.internal, b.internal) << s.a << " / " << s.b;
  }
}

// The predicate of "SELECT x FROM t WHERE <pred>" in short: operators by
// name, attributes and numbers by their text.
std::string shape(const Bastnode_t& n) {
  if (n.op == Bastnode_t::attr_or_rel_name || n.op == Bastnode_t::literal) return shape(n.args[0]);
  if (n.nargs == 0) return n.ext_text != nullptr ? n.ext_text : n.op->name;
  std::string s = n.op->name;
  s += '(';
  for (int i = 0; i < n.nargs; ++i) s += (i > 0 ? "," : "") + shape(n.args[i]);
  return s + ')';
}

std::string where_shape(const std::string& pred) {
  Bparser_state_t state;
  const std::string sql = "SELECT x FROM t WHERE " + pred;
  if (state.ParseStatement(sql.c_str()) != 0) return state.errstream.text();
  return shape(state.root.args[0].args[2].args[0]);
}

TEST(Grammar, Precedences) {
  const struct {
    const char *pred, *tree;
  } cases[] = {
      {"NOT p AND q", "and(not(bool_expr(p)),bool_expr(q))"},
      {"p OR q AND r", "or(bool_expr(p),and(bool_expr(q),bool_expr(r)))"},
      {"p AND q OR r", "or(and(bool_expr(p),bool_expr(q)),bool_expr(r))"},
      {"p OR q OR r", "or(or(bool_expr(p),bool_expr(q)),bool_expr(r))"},
      {"NOT NOT p", "not(not(bool_expr(p)))"},
      {"NOT a + b = c", "not(equal(plus(a,b),c))"},
      {"- a * b = c", "equal(times(unary_minus(a),b),c)"},
      {"- a . b = c", "equal(unary_minus(reference(a,b)),c)"},
      {"+ a . f() = c", "equal(unary_plus(invoke_method(a,f,arg_list)),c)"},
      {"a - b - c = d", "equal(minus(minus(a,b),c),d)"},
      {"a / b * c = d", "equal(times(div(a,b),c),d)"},
      {"a + b * c = d", "equal(plus(a,times(b,c)),d)"},
      {"a * (b + c) = d", "equal(times(a,plus(b,c)),d)"},
      {"a = 1 AND (b = 2 OR c = 3)", "and(equal(a,1),or(equal(b,2),equal(c,3)))"},
      {"NOT (p AND q)", "not(and(bool_expr(p),bool_expr(q)))"},
      {"a BETWEEN 1 AND 2 AND p", "and(between(a,const_expr(1),const_expr(2)),bool_expr(p))"},
      {"a NOT BETWEEN 1 AND 2", "not_between(a,const_expr(1),const_expr(2))"},
      {"NOT a IS NULL", "not(is_null_predicate(a))"},
      // A comparison is no expression.
      {"a = b = c", "Error: line 1. Parsing Error: at or near <=>: parse error"},
      {"(a = b) + c = d", "Error: line 1. Parsing Error: at or near <+>: parse error"},
  };
  for (const auto& c : cases) EXPECT_EQ(where_shape(c.pred), c.tree) << c.pred;
}

// The first node of the tree, in depth-first order, whose operator is op.
const Bastnode_t* find(const Bastnode_t& n, const Bop_t* op) {
  if (n.op == op) return &n;
  for (int i = 0; i < n.nargs; ++i)
    if (const Bastnode_t* f = find(n.args[i], op)) return f;
  return nullptr;
}

TEST(Grammar, NodesCarryTheLineOfTheirConstruct) {
  const struct {
    const char* sql;
    const Bop_t* op;  // the first node of this operator
    int line;
  } cases[] = {
      {"SELECT a\n  FROM t", Bastnode_t::query_stmt, 1},
      {"SELECT a\n  FROM t", Bastnode_t::from_list, 2},
      {"SELECT a\n  FROM\n\n t", Bastnode_t::from_list, 4},
      {"SELECT a\n +\n b FROM t", Bastnode_t::plus, 2},                  // the operator's line
      {"SELECT a FROM t\nWHERE a\n.\nb = 1", Bastnode_t::reference, 4},  // the name's
      {"SELECT a\n.\nf() FROM t", Bastnode_t::invoke_method, 3},
      {"EXECUTE PLAN\n'p'", Bastnode_t::exec_plan, 2},  // the plan text's
      {"EXECUTE PLAN\nFROM\nf", Bastnode_t::exec_plan_from_file, 3},
      // Absent optional parts.
      {"SELECT a FROM t", Bastnode_t::groupby_list, -1},
      {"SELECT a FROM t", Bastnode_t::all, -1},
      {"SELECT a FROM t", Bastnode_t::empty, -1},        // the missing WHERE
      {"GRANT SELECT ON t TO u", Bastnode_t::empty, 0},  // no WITH GRANT OPTION
      {"DEFINE x", Bastnode_t::empty, -1},
      {"", Bastnode_t::empty, 0},
      // A multi-line comment and line breaks of every kind count.
      {"/* a\n b */\r\n\r\n\rSELECT a FROM t", Bastnode_t::query_stmt, 5},
      {"\n\r\n\rSELECT a FROM t", Bastnode_t::query_stmt, 3},
  };
  for (const auto& c : cases) {
    Bparser_state_t state;
    ASSERT_EQ(state.ParseStatement(c.sql), 0) << c.sql << ": " << state.errstream.text();
    const Bastnode_t* n = find(state.root, c.op);
    ASSERT_NE(n, nullptr) << c.sql << ": no " << c.op->name;
    EXPECT_EQ(n->line, c.line) << c.sql << ": " << c.op->name;
  }
  // The device clause has the device's line, a placement the attribute's.
  Bparser_state_t state;
  ASSERT_EQ(state.ParseStatement("CREATE TABLE t (a\nint) ON DEVICE\nd WITH ATTRIBUTE\n\na ON "
                                 "DEVICE d, ATTRIBUTE b\nON DEVICE d"),
            0);
  const Bastnode_t& table = state.root.args[0];
  EXPECT_EQ(table.args[2].line, 3);
  EXPECT_EQ(table.args[3].args[2].line, 5) << "the second placement";
}

TEST(Grammar, ErrorsNameTheirLineAndTheTokenAtWhichTheyWereFound) {
  const struct {
    const char *sql, *error;
  } cases[] = {
      {"select a frm t", "Error: line 1. Parsing Error: at or near <frm>: parse error"},
      {"select a\nfrom t\njoin u", "Error: line 3. Parsing Error: at or near <join>: parse error"},
      {"select a from t where a = b = c",
       "Error: line 1. Parsing Error: at or near <=>: parse error"},
      {"select a\nfrom t where", "Error: line 2. Parsing Error: parse error"},  // at the end
      {"select a from t;", "Error: line 1. Parsing Error: Invalid token"},
      {"select a from t where a = 'x",
       "Error: line 1. Parsing Error: EOF inside of a character string"},
      // A lexical error is the first, and stays.
      {"select 12abc from t", "Error: line 1. Parsing Error: Invalid integer or identifier"},
      {"select a from t */", "Error: line 1. Parsing Error: Bracket comment terminator found"},
      // Only an SQL command may follow IFDEF.
      {"IFDEF X DEFINE Y", "Error: line 1. Parsing Error: at or near <DEFINE>: parse error"},
      {"select a from t where a in b",
       "Error: line 1. Parsing Error: at or near <in>: parse error"},
      {"select [a] from t", "Error: line 1. Parsing Error: at or near <[>: parse error"},
      {"select a || b from t", "Error: line 1. Parsing Error: at or near <||>: parse error"},
      {"select x'0f' from t", "Error: line 1. Parsing Error: at or near <0f>: parse error"},
      {"select a from t union select b from u",
       "Error: line 1. Parsing Error: at or near <union>: parse error"},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.sql);
    EXPECT_EQ(p.error, c.error) << c.sql;
    // A statement with an error is refused, but a lone "*/" only records one.
    if (std::string(c.sql).find("*/") == std::string::npos) {
      EXPECT_EQ(p.rc, 1) << c.sql;
    }
  }
}

// Messages reach logs: the token's text they quote stays on one line, with
// its control characters escaped, and short enough that the message still
// ends in its reason.
TEST(Grammar, MessagesQuoteATokensTextOnOneLine) {
  const std::string long_text(300, 'x');
  const struct {
    std::string sql, error;
  } cases[] = {
      {"DROP TABLE 'a\nb'", "Error: line 2. Parsing Error: at or near <a\\nb>: parse error"},
      {"DROP TABLE 'a\\nb'", "Error: line 1. Parsing Error: at or near <a\\nb>: parse error"},
      {"DROP TABLE 'a\r\nb\tc'",
       "Error: line 2. Parsing Error: at or near <a\\r\\nb\\tc>: parse error"},
      {"DROP TABLE 'a\\001b\x7f'",
       "Error: line 1. Parsing Error: at or near <a\\x01b\\x7f>: parse error"},
      {"DROP TABLE t \"a\nb\"", "Error: line 2. Parsing Error: at or near <a\\nb>: parse error"},
      {"DROP TABLE 'back\\\\slash'",
       "Error: line 1. Parsing Error: at or near <back\\\\slash>: parse error"},
      {"DROP TABLE 'caf\xc3\xa9'",
       "Error: line 1. Parsing Error: at or near <caf\xc3\xa9>: parse error"},
      {"DROP TABLE '" + long_text + "'", "Error: line 1. Parsing Error: at or near <" +
                                             long_text.substr(0, 100) + "...>: parse error"},
      // Cut before a character, never inside it.
      {"DROP TABLE '" + std::string(99, 'x') + "\xc3\xa9'",
       "Error: line 1. Parsing Error: at or near <" + std::string(99, 'x') + "...>: parse error"},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.sql);
    EXPECT_EQ(p.rc, 1) << c.sql;
    EXPECT_EQ(p.error, c.error) << c.sql;
  }
}

TEST(Grammar, APlanHintFollowsOnlyAQueryThatIsRun) {
  const struct {
    const char* sql;
    const char* hint;  // null: a syntax error
  } cases[] = {
      {"SELECT a FROM t HINT 'hash join'", "hash join"},
      {"INSERT INTO t SELECT a FROM u HINT 'x'", "x"},
      {"INSERT INTO t (a) SELECT a FROM u HINT 'x'", "x"},
      {"CREATE TABLE t2 AS SELECT a FROM u HINT 'y'", "y"},
      {"CREATE PROCEDURE p AS SELECT a FROM u HINT 'z'", "z"},
      {"SELECT a FROM t HINT 'two' 'parts'", "twoparts"},
      {"SELECT a FROM t", "(none)"},
      {"CREATE VIEW v AS SELECT a FROM t HINT 'x'", nullptr},
      {"DELETE FROM t HINT 'x'", nullptr},
      {"UPDATE t SET a = 1 HINT 'x'", nullptr},
      {"SELECT a FROM (SELECT b FROM u HINT 'x') AS v", nullptr},
      {"SELECT a FROM t HINT x", nullptr},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.sql);
    if (c.hint == nullptr) {
      EXPECT_EQ(p.rc, 1) << c.sql;
      EXPECT_NE(p.error.find("parse error"), std::string::npos) << c.sql << ": " << p.error;
    } else {
      EXPECT_EQ(p.rc, 0) << c.sql << ": " << p.error;
      EXPECT_EQ(p.hint, c.hint) << c.sql;
    }
  }
}

std::string repeated(const char* s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The root's tree is query, query_stmt, select_list, expr_list, then the
// signs, the attribute and its identifier: 6 levels and one per sign.
TEST(Grammar, TreesDeeperThanTheCapAreRefused) {
  const int signs_at_cap = kMaxTreeDepth - 6;
  const struct {
    std::string sql;
    bool accepted;
  } cases[] = {
      {"SELECT " + repeated("-", signs_at_cap) + "a FROM t", true},
      {"SELECT " + repeated("-", signs_at_cap + 1) + "a FROM t", false},
      {"SELECT a FROM t WHERE " + repeated("NOT ", kMaxTreeDepth + 10) + "p", false},
      {"SELECT a FROM t WHERE " + repeated("a + ", kMaxTreeDepth + 10) + "a = 1", false},
      {"SELECT a FROM t WHERE " + repeated("p AND ", kMaxTreeDepth + 10) + "p", false},
      // 1 000 terms of a sum, a conjunction and NOTs, and 200 parentheses,
      // are well within the cap.
      {"SELECT a FROM t WHERE " + repeated("NOT ", 1000) + "p", true},
      {"SELECT a FROM t WHERE " + repeated("a + ", 1000) + "a = 1", true},
      {"SELECT a FROM t WHERE " + repeated("p AND ", 1000) + "p", true},
      {"SELECT a FROM t WHERE " + repeated("(", 200) + "a" + repeated(")", 200) + " = 1", true},
      {"SELECT a FROM t WHERE a = " + repeated("(SELECT a FROM t WHERE a = ", 700) + "1" +
           repeated(")", 700),
       false},
      {"SELECT a FROM t WHERE a = " + repeated("(SELECT a FROM t WHERE a = ", 200) + "1" +
           repeated(")", 200),
       true},
      // Lists are as deep as their deepest element once flattened.
      {"INSERT INTO t VALUES " + repeated("1, ", 20000) + "1", true},
      {"SELECT " + repeated("a, ", 5000) + "a FROM " + repeated("t, ", 5000) + "t", true},
  };
  for (const auto& c : cases) {
    Bparser_state_t state;
    // Parsing needs no deep stack of calls: a server thread's stack does.
    on_stack_of(kThreadStack, [&] { state.ParseStatement(c.sql.c_str()); });
    const std::string error = state.errstream.text();
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.sql.substr(0, 60);
    } else {
      EXPECT_NE(error.find(": parser stack overflow"), std::string::npos)
          << c.sql.substr(0, 60) << ": " << error;
    }
  }
}

// The memory a parse takes is bounded: past ParClass::memory_limit the
// statement is refused with one message, what the parse built is freed, and
// the next statement starts its count afresh.
class MemoryBound : public testing::Test {
 protected:
  static constexpr int64_t kLimit = 8 << 20;
  void SetUp() override { ParClass::memory_limit = kLimit; }
  void TearDown() override { ParClass::memory_limit = ParClass::default_memory_limit; }
  static const std::string& refusal() {
    static const std::string text =
        "statement too large: its parse would take more than " + std::to_string(kLimit) + " bytes";
    return text;
  }
};

TEST_F(MemoryBound, AStatementWhoseParseWouldPassTheBoundIsRefused) {
  const std::string literal(5 << 20, 'x');
  const struct {
    std::string sql;
    bool accepted;
  } cases[] = {
      // Values of one digit take hundreds of bytes a byte: tree nodes.
      {"INSERT INTO t VALUES " + repeated("1,", 500000) + "1", false},
      {"INSERT INTO t VALUES " + repeated("1,", 5000) + "1", true},
      {"SELECT " + repeated("a,", 500000) + "a FROM t", false},
      // A literal takes its buffer while it is assembled, and its texts.
      {"SELECT '" + literal + "' FROM t", false},
      {"SELECT '" + literal.substr(0, 1 << 20) + "' FROM t", true},
      // A text longer than the bound is not even read.
      {std::string(kLimit + 1, ' ') + "SELECT a FROM t", false},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.sql);
    if (c.accepted) {
      EXPECT_EQ(p.rc, 0) << c.sql.substr(0, 40) << ": " << p.error;
    } else {
      EXPECT_EQ(p.rc, 1) << c.sql.substr(0, 40);
      EXPECT_TRUE(p.error.starts_with("Error: line 1. Parsing Error: ")) << p.error;
      EXPECT_TRUE(p.error.ends_with(refusal())) << c.sql.substr(0, 40) << ": " << p.error;
      EXPECT_EQ(p.tree, "bogus:0") << "no tree is left";
    }
  }
}

TEST_F(MemoryBound, TheCountIsPerStatement) {
  const std::string sql = "INSERT INTO t VALUES " + repeated("1,", 5000) + "1";
  Bparser_state_t state;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(state.ParseStatement(sql.c_str()), 0) << i;
}

// The default admits a large statement of any reasonable form.
TEST(Grammar, TheDefaultMemoryBoundAdmitsLargeStatements) {
  ASSERT_EQ(ParClass::memory_limit, ParClass::default_memory_limit);
  const struct {
    std::string sql;
  } cases[] = {
      {"INSERT INTO t VALUES ('" + std::string(16 << 20, 'x') + "', 1)"},
      {"INSERT INTO t VALUES " + repeated("12345, ", 100000) + "1"},
      {"CREATE TABLE t (" + repeated("column_name int, ", 10000) + "final_column int)"},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.sql);
    EXPECT_EQ(p.rc, 0) << c.sql.substr(0, 40) << ": " << p.error;
  }
}

TEST(Grammar, TheStacksGrowTo10000Entries) {
  // Each parenthesis holds a state of its own; the tree does not deepen.
  const auto nested = [](int n) {
    return "SELECT a FROM t WHERE " + repeated("(", n) + "a = 1" + repeated(")", n);
  };
  const auto flat = parse("SELECT a FROM t WHERE a = 1");
  for (int n : {150, 1000, 9900}) {
    const auto p = parse(nested(n));
    EXPECT_EQ(p.rc, 0) << n << ": " << p.error;
    EXPECT_EQ(p.tree, flat.tree) << n;
  }
  const auto p = parse(nested(10000));
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.error, "Error: line 1. Parsing Error: at or near <(>: parser stack overflow");
}

}  // namespace
