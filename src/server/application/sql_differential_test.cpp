// Our SQL beside PostgreSQL's on the same rows: queries generated from a
// seed over the dialect both speak (selections with constant conditions,
// BETWEEN and NOT BETWEEN and long OR lists, comma joins and products
// without a condition, GROUP BY, ORDER BY, DISTINCT, aggregates, arithmetic
// on literals and on columns, SELECT * of tables, views and derived
// tables), run by tarvql against the server program and by psql against a
// throw-away cluster, their rows compared as multisets, numbers within a
// relative tolerance. The rows are those of the catalog the session reads,
// copied into PostgreSQL, and a generated table of every shared type (CHAR
// and VARCHAR among them) with a view of it and a view over that, made
// alike on both; and a fixed list of views and sub-queries over a small
// table made alike on both. A mismatch keeps its query, seed and both
// outputs in a folder it names. TARV_DIFF_SEED and TARV_DIFF_QUERIES change
// the seed and the number of queries, TARV_DIFF_ROWS the generated table's
// rows (200) and TARV_DIFF_DATAKB each cluster node's data device (longer
// runs than CI's). Each suite runs on one server and on a cluster of three
// data servers, where the generated table is spread over every node and
// the catalog lies on node 0's catalog device alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pg_peer.h"
#include "row_form.h"
#include "run_program.h"
#include "server_cluster.h"
#include "server_process.h"
#include "tarvql_script.h"

namespace {

using Row = PgPeer::Row;

constexpr const char* kCatQuota = "60000";
constexpr double kRelativeTolerance = 1e-6;
// Ours prints a REAL with six decimals: half the last one, and a little.
constexpr double kPrinted = 5.000001e-7;

// Date values are written as DATE('yyyy-mm-dd'), which both read; ours
// has no MIN or MAX of a date.
enum class Kind { Int, Real, Decimal, String, Date };

struct Column {
  std::string name;
  Kind kind;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;  // as our server prints them
  // The columns are all the relation's on both sides, so SELECT * of it
  // answers alike.
  bool whole = false;
};

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// ---------------------------------------------------------------- queries

class QueryMaker {
 public:
  QueryMaker(const std::vector<Table>& tables, uint32_t seed) : _tables(tables), _rng(seed) {}

  std::string next() {
    const Table& t = pick(_tables);
    switch (below(t.whole ? 10 : 9)) {
      case 0:
        return "select " + columnList(t) + " from " + t.name + where(t);
      case 1: {
        const Column& g = pick(t.columns);
        const Column& n = number(t);
        return "select " + g.name + ", count(*), sum(" + n.name + "), min(" + n.name + "), max(" +
               ordered(t).name + ") from " + t.name + where(t) + " group by " + g.name;
      }
      case 2:
        return "select distinct " + pick(t.columns).name + " from " + t.name + where(t);
      case 3: {
        // Two columns, not one twice: ours refuses an ORDER BY column that
        // the list names twice as ambiguous.
        const size_t c = below(t.columns.size());
        const size_t d = (c + 1 + below(t.columns.size() - 1)) % t.columns.size();
        return "select " + t.columns[c].name + ", " + t.columns[d].name + " from " + t.name +
               where(t) + " order by " + t.columns[c].name;
      }
      case 4: {
        const Column& n = number(t);
        return "select count(*), count(" + pick(t.columns).name + "), sum(" + n.name + "), max(" +
               ordered(t).name + "), min(" + ordered(t).name + ") from " + t.name + where(t);
      }
      case 5: {
        // Ours gives AVG over DECIMAL at the column's scale, truncated
        // toward zero (the generated DECIMAL has 2 places); PostgreSQL's
        // is truncated to the same for the comparison.
        const Column& n = number(t);
        return "select avg(" + n.name + ") from " + t.name + where(t);
      }
      case 6:
        return arithmetic(t);
      case 7:
        return join();
      case 9:
        return star(t);
      default: {
        // A product without a condition, counted: a table of a few
        // hundred rows with itself, or two tables.
        const Table& a = pick(_tables);
        const Table& b = a.rows.size() * t.rows.size() <= 250 * 250 ? t : a;
        if (a.rows.size() * b.rows.size() > 250 * 250) return "select count(*) from " + a.name;
        const Column& n = number(a);
        return "select count(*), sum(x." + n.name + ") from " + a.name + " x, " + b.name + " y" +
               (below(3) == 0 ? " where " + constant() : std::string());
      }
    }
  }

 private:
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }
  Column number(const Table& t) {
    _some.clear();
    for (const Column& c : t.columns)
      if (c.kind == Kind::Int || c.kind == Kind::Real || c.kind == Kind::Decimal)
        _some.push_back(c);
    return pick(_some);
  }
  Column ordered(const Table& t) {
    _some.clear();
    for (const Column& c : t.columns)
      if (c.kind != Kind::Date) _some.push_back(c);
    return pick(_some);
  }
  std::string columnList(const Table& t) {
    std::string s;
    const size_t n = 1 + below(t.columns.size());
    for (size_t i = 0; i < n; ++i) s += (i > 0 ? ", " : "") + pick(t.columns).name;
    return s;
  }
  // A value of the column's from a row of the table (a null row gives an
  // out-of-range one), as a literal.
  std::string literal(const Table& t, size_t column) {
    const Row& r = pick(t.rows);
    const std::optional<std::string>& v = r[column];
    if (t.columns[column].kind == Kind::String) return "'" + (v ? *v : std::string("ZZZ")) + "'";
    if (t.columns[column].kind == Kind::Date)
      return "DATE('" + (v ? *v : std::string("2000-01-01")) + "')";
    if (!v) return "0";
    return *v;
  }
  std::string comparison(const Table& t, const std::string& qualifier = "") {
    static const char* const ops[] = {"<", "<=", "=", "<>", ">", ">="};
    const size_t c = below(t.columns.size());
    return qualifier + t.columns[c].name + " " + ops[below(6)] + " " + literal(t, c);
  }
  // A condition that names no column, true or false.
  std::string constant() {
    static const char* const kinds[] = {"1 = 2", "1 = 1", "2 < 1", "not (1 = 2)", "1 <> 1"};
    return kinds[below(5)];
  }
  std::string where(const Table& t) {
    switch (below(8)) {
      case 0:
        return "";
      case 1:
        return " where " + comparison(t);
      case 2:
        return " where " + comparison(t) + " and " + comparison(t);
      case 3:
        return " where " + comparison(t) + " or " + comparison(t);
      case 4:
        // Constant conjuncts and disjuncts beside a comparison, or alone.
        switch (below(4)) {
          case 0:
            return " where " + comparison(t) + " and " + constant();
          case 1:
            return " where " + constant() + " and " + comparison(t);
          case 2:
            return " where " + comparison(t) + " or " + constant();
          default:
            return " where " + constant();
        }
      case 5: {
        const size_t c = below(t.columns.size());
        return " where " + t.columns[c].name + (below(2) == 0 ? " not between " : " between ") +
               literal(t, c) + " and " + literal(t, c);
      }
      case 6: {
        // A long OR list of one column's values.
        const size_t c = below(t.columns.size());
        const size_t n = 20 + below(200);
        std::string s = " where ";
        for (size_t i = 0; i < n; ++i)
          s += (i > 0 ? " or " : "") + t.columns[c].name + " = " + literal(t, c);
        return s;
      }
      default:
        return " where not (" + comparison(t) + ")";
    }
  }
  // Arithmetic on literals alone (whose results leave the literals' own
  // narrow types) and on a number column with literals, in the select list
  // and in a condition; a DECIMAL column also with decimal literals. No
  // division: ours gives a quotient the larger scale of its operands, where
  // PostgreSQL gives more digits.
  std::string arithmetic(const Table& t) {
    const Column& n = number(t);
    const std::string a = std::to_string(50 + below(100)), b = std::to_string(50 + below(100));
    std::string list = a + " * " + b + ", " + n.name + " + " + a + " * " + b + ", " + a + " + " +
                       b + " - " + n.name;
    if (n.kind == Kind::Decimal) list += ", " + n.name + " * 1.5, " + n.name + " + 0.25";
    std::string q = "select " + list + " from " + t.name;
    if (below(2) == 0) q += " where " + n.name + " < " + a + " * " + b;
    return q;
  }
  // SELECT * of the relation (a table or a view) or of a derived table
  // over it, each with a condition or none.
  std::string star(const Table& t) {
    std::string cols;
    for (const Column& c : t.columns) cols += (cols.empty() ? "" : ", ") + c.name;
    if (below(2) == 0) return "select * from " + t.name + where(t);
    return "select * from (select " + cols + " from " + t.name + where(t) + ") as q (" + cols +
           ")" + where(t);
  }
  // Two tables (or one twice) joined on columns of one kind.
  std::string join() {
    for (;;) {
      const Table& a = pick(_tables);
      const Table& b = pick(_tables);
      const Column& x = pick(a.columns);
      std::vector<Column> same;
      for (const Column& c : b.columns)
        if (c.kind == x.kind) same.push_back(c);
      if (same.empty()) continue;
      const Column& y = pick(same);
      std::string q = "select x." + pick(a.columns).name + ", y." + pick(b.columns).name +
                      " from " + a.name + " x, " + b.name + " y where x." + x.name + " = y." +
                      y.name;
      if (below(2) == 0) q += " and " + comparison(a, "x.");
      return q;
    }
  }

  const std::vector<Table>& _tables;
  std::mt19937 _rng;
  std::vector<Column> _some;
};

// ---------------------------------------------------------------- compare

// The query as PostgreSQL is asked it: an AVG over a DECIMAL column is
// truncated to the column's 2 places, as ours answers it.
std::string askedOfPostgreSql(const std::string& q, const std::vector<Table>& tables) {
  for (const Table& t : tables)
    for (const Column& c : t.columns) {
      const std::string call = "avg(" + c.name + ")";
      const size_t at = q.find(call);
      if (c.kind == Kind::Decimal && at != std::string::npos)
        return q.substr(0, at) + "trunc(" + call + ", 2)" + q.substr(at + call.size());
    }
  return q;
}

bool number(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// A date as y-m-d with its month and day in two digits: ours prints
// 1993-3-21 where PostgreSQL prints 1993-03-21. A text without its trailing
// blanks: PostgreSQL pads a CHAR(n) value with them, ours keeps the text
// (both compare without them). Anything else as it is.
std::string canonical(const std::string& s) {
  if (!s.empty() && s.back() == ' ') return s.substr(0, s.find_last_not_of(' ') + 1);
  int y, m, d;
  char rest;
  if (std::sscanf(s.c_str(), "%d-%d-%d%c", &y, &m, &d, &rest) != 3 || s.size() < 8 ||
      s.find('-') != 4)
    return s;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

bool sameCell(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  if (canonical(*a) != *a || canonical(*b) != *b) return canonical(*a) == canonical(*b);
  double x, y;
  if (number(*a, x) && number(*b, y))
    return std::fabs(x - y) <=
           std::max(kRelativeTolerance * std::max(std::fabs(x), std::fabs(y)), kPrinted);
  return *a == *b;
}

// A row's sort key: numbers at a precision below the tolerance, so that
// rows equal within it sort alike.
std::string key(const Row& r) {
  std::string k;
  for (const auto& c : r) {
    double v;
    if (!c) {
      k += "\x01|";
    } else if (number(*c, v)) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.5e|", v);
      k += buf;
    } else {
      k += canonical(*c) + "|";
    }
  }
  return k;
}

bool sameMultiset(std::vector<Row> a, std::vector<Row> b) {
  if (a.size() != b.size()) return false;
  auto byKey = [](const Row& x, const Row& y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), byKey);
  std::sort(b.begin(), b.end(), byKey);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (!sameCell(a[i][j], b[i][j])) return false;
  }
  return true;
}

std::string shown(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) {
    for (size_t j = 0; j < r.size(); ++j) s += (j > 0 ? " | " : "") + r[j].value_or("NULL");
    s += "\n";
  }
  return s;
}

// ---------------------------------------------------------------- our side

// Each statement's printed output: tarvql's output cut at its "Evaluating
// the query: " lines, in order.
std::vector<std::string> perStatement(const std::string& out) {
  static const std::string mark = "Evaluating the query: ";
  std::vector<std::string> parts;
  size_t at = out.find(mark);
  while (at != std::string::npos) {
    const size_t next = out.find(mark, at + mark.size());
    parts.push_back(out.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return parts;
}

struct OurAnswer {
  bool ok = false;
  std::vector<Row> rows;
  std::string text;
};

class SqlDifferential : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarv_differential_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "mkdtemp failed";
    dir = pattern;
    peer = std::make_unique<PgPeer>(dir);
    std::string note;
    if (!peer->start(note)) {
      peer.reset();
      GTEST_SKIP() << "PostgreSQL side skipped: " << note;
    }
    if (nodes > 1) {
      ServerCluster::Options o;
      o.nodes = nodes;
      o.catQuota = kCatQuota;
      o.opThreads = 16;
      o.dataKb = envInt("TARV_DIFF_DATAKB", o.dataKb);
      cluster = std::make_unique<ServerCluster>(o);
      ASSERT_TRUE(cluster->startAll()) << cluster->consoles();
      return;
    }
    s.start(s.standardArgs(true, kCatQuota));
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  }
  void TearDown() override {
    if (cluster != nullptr && cluster->coordinator.running()) {
      EXPECT_TRUE(cluster->stop()) << cluster->consoles();
    } else if (s.running()) {
      s.signal(SIGTERM);
      EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
    }
    peer.reset();
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(dir, ec);
  }

  // Runs statements through tarvql, each its answer.
  std::vector<OurAnswer> ours(const std::string& setup, const std::vector<std::string>& sql) {
    std::string script = setup;
    for (const std::string& q : sql) script += q + ";\n";
    const ProgramRun r = RunTarvqlScript(server(), script, 300);
    std::vector<std::string> parts = perStatement(r.out);
    std::vector<OurAnswer> answers;
    const size_t skip = parts.size() >= sql.size() ? parts.size() - sql.size() : 0;
    for (size_t i = skip; i < parts.size(); ++i) {
      OurAnswer a;
      a.text = parts[i];
      a.ok = parts[i].find("RETURN CODE 0\n") != std::string::npos;
      std::vector<RowFormResult> blocks;
      std::string error;
      if (a.ok && ReadRowForm(parts[i], blocks, error)) {
        for (auto& b : blocks) a.rows.insert(a.rows.end(), b.rows.begin(), b.rows.end());
      } else if (a.ok) {
        a.ok = false;
        a.text += "\n(row form not read: " + error + ")";
      }
      answers.push_back(std::move(a));
    }
    answers.resize(sql.size());
    return answers;
  }

  // The queries from the seed over tables, on both sides; every mismatch
  // or refusal of ours is kept and reported.
  void compare(const std::string& setup, const std::vector<Table>& tables, uint32_t seed,
               int count) {
    QueryMaker maker(tables, seed);
    std::vector<std::string> queries;
    for (int i = 0; i < count; ++i) queries.push_back(maker.next());
    compareQueries(setup, queries, seed, tables);
  }

  // The queries on both sides; every mismatch or refusal of ours is kept
  // and reported. `tables` name the DECIMAL columns whose AVG PostgreSQL is
  // asked truncated.
  void compareQueries(const std::string& setup, const std::vector<std::string>& queries,
                      uint32_t seed, const std::vector<Table>& tables = {}) {
    std::string pgScript;
    for (const std::string& q : queries) pgScript += askedOfPostgreSql(q, tables) + ";\n";
    std::vector<std::vector<Row>> theirs;
    std::string error;
    ASSERT_TRUE(peer->run(pgScript, theirs, error)) << error;
    const std::vector<OurAnswer> answers = ours(setup, queries);
    int mismatches = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
      const OurAnswer& a = answers[i];
      if (a.ok && sameMultiset(a.rows, theirs[i])) continue;
      ++mismatches;
      keep = true;
      const std::string file = dir + "/mismatch_" + std::to_string(i) + ".txt";
      std::ofstream(file) << "seed " << seed << " query " << i << "\n"
                          << queries[i] << "\n--- ours\n"
                          << a.text << "\n--- PostgreSQL\n"
                          << shown(theirs[i]);
      ADD_FAILURE() << "seed " << seed << " query " << i << ": " << queries[i] << "\n--- ours\n"
                    << (a.ok ? shown(a.rows) : a.text) << "--- PostgreSQL\n"
                    << shown(theirs[i]) << "(kept in " << file << ")";
    }
    EXPECT_EQ(mismatches, 0) << "of " << queries.size() << " queries, seed " << seed;
  }

  // The server tarvql talks to: the coordinator of a cluster.
  ServerProcess& server() { return cluster != nullptr ? cluster->coordinator : s; }

  void catalogRows();
  void generatedTable(bool indexes = false);
  void viewsAndSubQueries();

  int nodes = 1;
  std::string dir;
  bool keep = false;
  std::unique_ptr<PgPeer> peer;
  ServerProcess s;
  std::unique_ptr<ServerCluster> cluster;
};

class SqlDifferentialOnThreeDataServers : public SqlDifferential {
 protected:
  SqlDifferentialOnThreeDataServers() { nodes = 3; }
};

// The catalog's rows as our server prints them, the same rows put into
// PostgreSQL under the same names.
void SqlDifferential::catalogRows() {
  std::vector<Table> tables = {
      {"sys_attributes",
       {{"name", Kind::String},
        {"tupletypeid", Kind::Int},
        {"attrtypeid", Kind::Int},
        {"attrseq", Kind::Int}},
       {}},
      {"sys_relations", {{"name", Kind::String}, {"relid", Kind::Int}, {"typeid", Kind::Int}}, {}},
  };
  const std::string setup = "create db d1;\nopen db d1;\n";
  std::vector<std::string> reads;
  for (const Table& t : tables) {
    std::string cols;
    for (const Column& c : t.columns) cols += (cols.empty() ? "" : ", ") + c.name;
    reads.push_back("select " + cols + " from " + t.name);
  }
  std::vector<OurAnswer> read = ours(setup, reads);
  std::string pgSetup;
  for (size_t i = 0; i < tables.size(); ++i) {
    ASSERT_TRUE(read[i].ok) << read[i].text;
    ASSERT_FALSE(read[i].rows.empty()) << read[i].text;
    tables[i].rows = read[i].rows;
    std::string cols;
    for (const Column& c : tables[i].columns)
      cols += (cols.empty() ? "" : ", ") + c.name + (c.kind == Kind::String ? " text" : " int");
    pgSetup += "create table " + tables[i].name + " (" + cols + ");\n";
    for (const Row& r : tables[i].rows) {
      std::string values;
      for (size_t j = 0; j < r.size(); ++j) {
        const std::string v = !r[j]                                       ? "NULL"
                              : tables[i].columns[j].kind == Kind::String ? "'" + *r[j] + "'"
                                                                          : *r[j];
        values += (j > 0 ? ", " : "") + v;
      }
      pgSetup += "insert into " + tables[i].name + " values (" + values + ");\n";
    }
  }
  std::vector<std::vector<Row>> none;
  std::string error;
  ASSERT_TRUE(peer->run(pgSetup, none, error)) << error;
  compare(setup, tables, static_cast<uint32_t>(envInt("TARV_DIFF_SEED", 140)),
          envInt("TARV_DIFF_QUERIES", 60));
  // Lookups through the catalog's indexes, sorted: the index scan's result
  // of a relation on one disk, then a sort and its fetch.
  const Row& rel = tables[1].rows[tables[1].rows.size() / 2];
  ASSERT_TRUE(rel[1] && rel[2]);
  compareQueries(
      setup,
      {"select name, relid from sys_relations where relid = " + *rel[1] + " order by name",
       "select attrseq, name from sys_attributes where tupletypeid = " + *rel[2] +
           " order by attrseq",
       "select attrseq, name from sys_attributes where tupletypeid = " + *rel[2] +
           " and attrtypeid < 0 order by attrseq"},
      0);
}

// A table of every shared type (CHAR(n) and VARCHAR(n) among them, whose
// literals ours once refused) inserted into both. With indexes, ours
// gets B+-trees on i, s and d once the rows are in, and their statistics,
// so that the optimiser reads selections, groups and joins through them.
void SqlDifferential::generatedTable(bool indexes) {
  const uint32_t seed = static_cast<uint32_t>(envInt("TARV_DIFF_SEED", 140));
  std::mt19937 rng(seed);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  Table g{"g",
          {{"i", Kind::Int},
           {"b", Kind::Int},
           {"r", Kind::Real},
           {"m", Kind::Decimal},
           {"s", Kind::String},
           {"d", Kind::Date},
           {"c", Kind::String},
           {"v", Kind::String}},
          {},
          true};
  // A view of it and a view over that view, made alike on both sides.
  Table gv{"gv",
           {{"i", Kind::Int},
            {"r", Kind::Real},
            {"m", Kind::Decimal},
            {"s", Kind::String},
            {"c", Kind::String},
            {"v", Kind::String}},
           {},
           true};
  Table gw{"gw", {{"i", Kind::Int}, {"s", Kind::String}, {"c", Kind::String}}, {}, true};
  const std::string views =
      "create view gv (i, r, m, s, c, v) as select i, r, m, s, c, v from g where i > -10;\n"
      "create view gw (i, s, c) as select i, s, c from gv where m > 20;\n";
  // An index is made only on a column that is not null.
  const std::string ourSetup =
      (indexes ? "create db d1;\nopen db d1;\n"
                 "create table g (i int not null, b bigint, r real, m decimal(10,2), "
                 "s string not null, d date not null, c char(8), v varchar(12));\n"
               : "create db d1;\nopen db d1;\n"
                 "create table g (i int, b bigint, r real, m decimal(10,2), s string, d date, "
                 "c char(8), v varchar(12));\n") +
      views;
  std::string pgSetup =
      "create table g (i int, b bigint, r double precision, m numeric(10,2), s text, d date, "
      "c char(8), v varchar(12));\n" +
      views;
  static const char* const words[] = {"ash", "birch", "cedar", "elm", "fir", "oak", "yew"};
  std::vector<std::string> inserts;
  for (int k = 0; k < envInt("TARV_DIFF_ROWS", 200); ++k) {
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1990 + below(30), 1 + below(12),
                  1 + below(28));
    // Values every side prints alike: REAL in quarters, DECIMAL in cents.
    char real[32], dec[32];
    std::snprintf(real, sizeof real, "%.2f", below(400) / 4.0);
    std::snprintf(dec, sizeof dec, "%.2f", below(10000) / 100.0);
    const std::vector<std::string> cells = {std::to_string(below(50) - 25),
                                            std::to_string(int64_t{5000000000} + below(20)),
                                            real,
                                            dec,
                                            std::string(words[below(7)]) + std::to_string(below(3)),
                                            date,
                                            std::string(words[below(7)]),
                                            std::string(words[below(7)]) + "-" + words[below(7)]};
    // Every column has a value: ours refuses NULL in a VALUES list and a
    // column list, so nulls come only from aggregates of no row here.
    Row row;
    std::string values;
    for (size_t j = 0; j < cells.size(); ++j) {
      row.push_back(cells[j]);
      const Kind kind = g.columns[j].kind;
      const std::string v = kind == Kind::String ? "'" + cells[j] + "'"
                            : kind == Kind::Date ? "DATE('" + cells[j] + "')"
                                                 : cells[j];
      values += (j > 0 ? ", " : "") + v;
    }
    if (std::stoi(cells[0]) > -10) {
      gv.rows.push_back({row[0], row[2], row[3], row[4], row[6], row[7]});
      if (std::stod(cells[3]) > 20) gw.rows.push_back({row[0], row[4], row[6]});
    }
    g.rows.push_back(std::move(row));
    inserts.push_back("insert into g values (" + values + ")");
  }
  for (const std::string& q : inserts) pgSetup += q + ";\n";
  std::vector<std::vector<Row>> none;
  std::string error;
  ASSERT_TRUE(peer->run(pgSetup, none, error)) << error;
  // Our rows go in by INSERT, the first alone so that a refusal shows.
  const std::vector<OurAnswer> first = ours(ourSetup, {inserts[0]});
  ASSERT_TRUE(first[0].ok) << first[0].text;
  std::string rest = "open db d1;\n";
  for (size_t k = 1; k < inserts.size(); ++k) rest += inserts[k] + ";\n";
  if (indexes) {
    rest +=
        "create index gi on g (i);\ncreate index gs on g (s);\ncreate index gd on g (d);\n"
        "runstats g;\n";
  }
  std::vector<Table> tables = {g};
  for (Table* v : {&gv, &gw})
    if (!v->rows.empty()) tables.push_back(std::move(*v));
  compare(rest, tables, seed, envInt("TARV_DIFF_QUERIES", 60));
}

// Views, views over views, derived tables and scalar sub-queries, each of
// which ours reads by a nested statement while the query is checked, over
// a small table made alike on both sides.
void SqlDifferential::viewsAndSubQueries() {
  const std::string rows =
      "insert into h values (1, 10, 'a');\n"
      "insert into h values (2, 20, 'b');\n"
      "insert into h values (3, 30, 'a');\n"
      "insert into h values (4, 40, 'c');\n"
      "insert into h values (5, 50, 'b');\n"
      "create view hv (k, v) as select k, v from h where v > 15;\n"
      "create view hw (k) as select k from hv where k < 5;\n"
      "create view hs (s, n) as select s, count(*) from h group by s;\n";
  std::vector<std::vector<Row>> none;
  std::string error;
  ASSERT_TRUE(peer->run("create table h (k int, v int, s text);\n" + rows, none, error)) << error;
  const std::vector<std::string> queries = {
      "select k, v from hv",
      "select k from hw",
      "select count(*), sum(v) from hv",
      "select hv.k, h.s from hv, h where hv.k = h.k",
      "select s, n from hs",
      "select k from hw where k > 2 order by k",
      "select q.a from (select k, v from h where v >= 30) as q (a, b)",
      "select a, b from (select k, s from h) as q (a, b) where b = 'a'",
      "select x from (select k from hv) as q (x)",
      "select k from h where v = (select max(v) from h)",
      "select k from h where v > (select min(v) from hv)",
      "select k, s from h where k < (select count(*) from hw)",
      // The whole of a view, a view over a view, an aggregating view and a
      // derived table, each a result of its own.
      "select * from hv",
      "select * from hw",
      "select * from hs",
      "select * from (select k, s from h where v > 20) as q (a, b)",
      "select * from h",
      "select count(*) from hv, hw",
  };
  compareQueries("create db d1;\nopen db d1;\ncreate table h (k int, v int, s string);\n" + rows,
                 queries, 0);
}

TEST_F(SqlDifferential, ViewsAndSubQueriesAnswerAsPostgreSql) { viewsAndSubQueries(); }
TEST_F(SqlDifferentialOnThreeDataServers, ViewsAndSubQueriesAnswerAsPostgreSql) {
  viewsAndSubQueries();
}

TEST_F(SqlDifferential, QueriesOverTheCatalogsRowsAnswerAsPostgreSql) { catalogRows(); }
TEST_F(SqlDifferential, QueriesOverAGeneratedTableOfEveryTypeAnswerAsPostgreSql) {
  generatedTable();
}
TEST_F(SqlDifferentialOnThreeDataServers, QueriesOverTheCatalogsRowsAnswerAsPostgreSql) {
  catalogRows();
}
TEST_F(SqlDifferentialOnThreeDataServers, QueriesOverAGeneratedTableOfEveryTypeAnswerAsPostgreSql) {
  generatedTable();
}
// The same through indexes made over rows already inserted (before their
// statistics counted them, such an index was made empty and every index
// scan answered no rows).
TEST_F(SqlDifferential, QueriesThroughIndexesOnAGeneratedTableAnswerAsPostgreSql) {
  generatedTable(true);
}
TEST_F(SqlDifferentialOnThreeDataServers,
       QueriesThroughIndexesOnAGeneratedTableAnswerAsPostgreSql) {
  generatedTable(true);
}

}  // namespace
