// The engines of the SQL side-by-side benchmark: our server program (one
// process pinned to one core, driven through the client library), a
// throw-away PostgreSQL cluster through psql, and DuckDB in a node script.
// Each loads the same generated tables, runs each query once to warm up and
// keep its answers, then times it runs times.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "sql_engines.h"
#include "sql_sidebyside.h"

namespace sqlsbs {

using namespace sqlbench;

namespace {

// Q3 as the peers time it: the sorted rows, of which only the last comes
// back.
std::string q3_last_row(int64_t rows) {
  // For 1000 rows this appends "offset 999", which skips all rows but the last. It needs at least
  // one row, since 0 would give a negative offset.
  return std::string(kQueryText[2]) + " offset " + std::to_string(rows - 1);
}

// A result row's cells into an aggregate group (key, count, sum).
bool put_group(std::map<int64_t, group>& groups, const std::vector<std::string>& cells) {
  // A row of another width is refused, and our server's and PostgreSQL's runners turn that into an
  // error.
  if (cells.size() != 3) return false;
  // Assigns instead of adding, so a key that comes twice keeps its later count and sum.
  group& g = groups[std::strtoll(cells[0].c_str(), nullptr, 10)];
  g.count = std::strtoll(cells[1].c_str(), nullptr, 10);
  g.sum = std::strtod(cells[2].c_str(), nullptr);
  return true;
}

// ------------------------------------------------------------------ ours

bool run_our_queries(our_session& db, int runs, figures& f) {
  for (int q = 0; q < kQueries; ++q) {
    std::vector<double> times;
    // Round 0 is the warm-up, so runs = 5 executes the query 6 times and keeps 5 times.
    for (int r = 0; r <= runs; ++r) {
      const bool warm_up = r == 0;
      // Stays empty for the timed rounds of Q3: query() then fetches no rows, and the time covers
      // the statement up to its stored result.
      std::function<bool(std::vector<std::string>&)> row;
      if (q < 2) {
        // Q1 and Q2 fetch their groups inside the timing, as a client would.
        std::map<int64_t, group>& groups = q == 0 ? f.got.q1 : f.got.q2;
        // In timed rounds the rows are still fetched and turned into text by query(), but not
        // parsed into groups, so the benchmark's own map work stays out of the time.
        row = [&groups, warm_up](std::vector<std::string>& cells) {
          return !warm_up || put_group(groups, cells);
        };
      } else if (warm_up) {
        // Q3's rows are read in the warm-up only, checked in order there.
        f.got.q3_rows = 0;
        row = [&f](std::vector<std::string>& cells) {
          if (cells.size() != 2) return false;
          const sorted_row s{std::strtoll(cells[0].c_str(), nullptr, 10),
                             std::strtod(cells[1].c_str(), nullptr)};
          // Rows must rise strictly by v and then by id. After v 0.25 with id 7, id 9 at the same
          // v passes, while id 7 again or a v of 0 is refused and ends the query with an error.
          if (f.got.q3_rows > 0 &&
              (s.v < f.got.q3_last.v || (s.v == f.got.q3_last.v && s.id <= f.got.q3_last.id)))
            return false;
          // The count is tested before it is raised, so the first row alone sets q3_first, while
          // q3_last moves on with each row.
          if (f.got.q3_rows++ == 0) f.got.q3_first = s;
          f.got.q3_last = s;
          return true;
        };
      }
      const auto t0 = clock_type::now();
      clock_type::time_point answered;
      if (!db.query(kQueryText[q], row, answered, f.error)) return false;
      // Uses the moment query() noted, not the time now, so closing the cursor is left out of the
      // figure.
      if (!warm_up) times.push_back(std::chrono::duration<double>(answered - t0).count());
    }
    f.query_s[q] = median(times);
    std::fprintf(stderr, "ours %s: %.3f s\n", kQueryName[q], f.query_s[q]);
  }
  return true;
}

}  // namespace

// Starts the server, loads, gathers statistics and queries, in that order. A failing step returns
// at once with f.error set; the figures reached so far stay and the rest keep their -1.
figures run_ours(const tables& t, const std::string& dir, int runs, int core, int64_t pool_kb) {
  figures f;
  // For 1,000,000 rows the start below gets a catalog quota of 560000 KB and a log of 500000 KB;
  // for 10,000 rows the quota is 65000 KB and the log stays at its floor of 20000 KB.
  our_server s;
  // Room for the tables, the stored results and a sort's runs.
  if (!s.start(dir, core, pool_kb, 60000 + t.rows / 2, std::max<int64_t>(20000, t.rows / 2),
               f.error))
    return f;
  // Has to follow start(), which makes the folder these files go into. Writing them is not part of
  // the load time.
  if (!t.write_load(s.load_file("f.load"), s.load_file("d.load"))) {
    f.error = "cannot write the load files";
    return f;
  }
  {
    // The session lives in a block of its own, so that it is gone before the server is told to
    // stop.
    our_session db(s.port());
    if (!db.login(f.error)) return f;
    for (const char* setup :
         {"create db sbs", "open db sbs", "create table f (id bigint, k int, dk int, v real)",
          "create table d (dk int, cat int)"})
      if (!db.exec(setup, f.error)) return f;
    // The load time spans both tables; creating the database and the tables comes before it and is
    // not counted.
    auto t0 = clock_type::now();
    if (!db.exec("load table f from 'f.load'", f.error) ||
        !db.exec("load table d from 'd.load'", f.error))
      return f;
    f.load_s = seconds_since(t0);
    std::fprintf(stderr, "ours: loaded in %.1f s\n", f.load_s);
    t0 = clock_type::now();
    if (!db.exec("runstats f", f.error) || !db.exec("runstats d", f.error)) return f;
    f.stats_s = seconds_since(t0);
    std::fprintf(stderr, "ours: statistics in %.1f s\n", f.stats_s);
    if (!run_our_queries(db, runs, f)) return f;
  }
  (void)s.stop(f.error);
  // A failed stop leaves its text in f.error beside figures that are already complete.
  return f;
}

// ------------------------------------------------------------ PostgreSQL

figures run_postgres(const tables& t, const std::string& csv_dir, const std::string& dir,
                     int runs) {
  figures f;
  PgPeer pg(dir);
  // A cluster that does not start is a skipped engine, so the reason goes into note; error is kept
  // for failures after the start.
  if (!pg.start(f.note)) {
    f.note = "PostgreSQL: " + f.note + "; its column skipped";
    return f;
  }
  std::vector<std::vector<PgPeer::Row>> results;
  const std::string load =
      "create table f (id bigint, k int, dk int, v real);\n"
      "create table d (dk int, cat int);\n"
      "\\timing on\n"
      "copy f from " +
      sql_quoted(csv_dir + "/f.csv") +
      " with (format csv);\n"
      "copy d from " +
      sql_quoted(csv_dir + "/d.csv") +
      " with (format csv);\n"
      "analyze f;\n"
      "analyze d;\n";
  if (!pg.run(load, results, f.error)) return f;
  // One result for each SQL statement, none for \timing: 0 and 1 are the creates, 2 and 3 the
  // copies, 4 and 5 the analyzes. The indexes below rest on this count.
  if (results.size() != 6) {
    f.error = "PostgreSQL's load answered " + std::to_string(results.size()) + " statements";
    return f;
  }
  // psql prints milliseconds: copies of 1500 and 20 give 1.52 s.
  f.load_s = (timing_ms(results[2]) + timing_ms(results[3])) / 1e3;
  f.stats_s = (timing_ms(results[4]) + timing_ms(results[5])) / 1e3;
  std::fprintf(stderr, "postgres: loaded in %.1f s\n", f.load_s);
  // The answers, untimed.
  std::vector<PgPeer::Row> rows;
  for (int q = 0; q < 2; ++q) {
    if (!pg.query(kQueryText[q], rows, f.error)) return f;
    for (const PgPeer::Row& r : rows)
      if (!put_group(q == 0 ? f.got.q1 : f.got.q2, cells_of(r))) {
        f.error = std::string(kQueryName[q]) + ": a row of an unexpected shape";
        return f;
      }
  }
  const std::string q3 = kQueryText[2];
  // Three statements fetch the count, the first row and the last row, so the whole sorted result
  // need not pass through psql.
  if (!pg.run("select count(*) from (" + q3 + ") s;\n" + q3 + " limit 1;\n" + q3_last_row(t.rows) +
                  ";\n",
              results, f.error))
    return f;
  // The number of results and rows is tested before the cells are, so no index goes past its
  // vector.
  if (results.size() != 3 || results[0].size() != 1 || results[1].size() != 1 ||
      results[2].size() != 1 || results[1][0].size() != 2 || results[2][0].size() != 2) {
    f.error = "Q3's check answered rows of an unexpected shape";
    return f;
  }
  const auto sorted = [](const PgPeer::Row& r) {
    return sorted_row{std::strtoll(r[0]->c_str(), nullptr, 10),
                      std::strtod(r[1]->c_str(), nullptr)};
  };
  f.got.q3_rows = std::strtoll(results[0][0][0]->c_str(), nullptr, 10);
  f.got.q3_first = sorted(results[1][0]);
  f.got.q3_last = sorted(results[2][0]);
  // Timed: each query runs + 1 times, its rows into /dev/null.
  for (int q = 0; q < kQueries; ++q) {
    // \o sends the rows away, but psql still prints its "Time:" lines to standard output, where
    // timing_ms() looks for them.
    std::string script = "\\timing on\n\\o /dev/null\n";
    const std::string text = q == 2 ? q3_last_row(t.rows) : kQueryText[q];
    for (int r = 0; r <= runs; ++r) script += text + ";\n";
    if (!pg.run(script, results, f.error)) return f;
    std::vector<double> times;
    // Starts at 1 because result 0 is the warm-up.
    for (size_t r = 1; r < results.size(); ++r) times.push_back(timing_ms(results[r]) / 1e3);
    // A missing timing arrives as -1 / 1e3 = -0.001, still negative, and is caught here before it
    // can enter the median.
    if (times.size() != static_cast<size_t>(runs) ||
        std::any_of(times.begin(), times.end(), [](double s) { return s < 0; })) {
      f.error = std::string(kQueryName[q]) + ": psql printed no timing";
      return f;
    }
    f.query_s[q] = median(times);
    std::fprintf(stderr, "postgres %s: %.3f s\n", kQueryName[q], f.query_s[q]);
  }
  return f;
}

// ---------------------------------------------------------------- DuckDB

namespace {

// Loads the CSV files, prints "load MS", then for each query its warm-up
// run's rows ("row Q cells") and each timed run ("time Q MS"), then Q3's
// check ("check count|first id|first v|last id|last v").
constexpr const char* kDuckdbScript = R"(
const path = require('path');
const [dir, csvDir, rows, runs] = process.argv.slice(2);
const { DuckDBInstance } = require(path.join(dir, 'node_modules', '@duckdb', 'node-api'));
const lit = (s) => "'" + s.replace(/'/g, "''") + "'";
const now = () => Number(process.hrtime.bigint()) / 1e6;
(async () => {
  const db = await DuckDBInstance.create(':memory:', { threads: '1' });
  const c = await db.connect();
  await c.run('create table f (id bigint, k integer, dk integer, v real)');
  await c.run('create table d (dk integer, cat integer)');
  let t0 = now();
  await c.run('copy f from ' + lit(csvDir + '/f.csv') + ' (format csv, header false)');
  await c.run('copy d from ' + lit(csvDir + '/d.csv') + ' (format csv, header false)');
  console.log('load ' + (now() - t0));
  const q3 = 'select id, v from f order by v, id';
  const queries = [
    'select k, count(*), sum(v) from f where v < 300 group by k',
    'select d.cat, count(*), sum(f.v) from f, d where f.dk = d.dk group by d.cat',
    q3 + ' offset ' + (BigInt(rows) - 1n),
  ];
  for (let q = 0; q < queries.length; ++q) {
    for (let r = 0; r <= Number(runs); ++r) {
      t0 = now();
      const res = await c.runAndReadAll(queries[q]);
      const ms = now() - t0;
      if (r === 0) {
        for (const row of res.getRowsJson()) console.log('row ' + q + ' ' + row.join('|'));
      } else {
        console.log('time ' + q + ' ' + ms);
      }
    }
  }
  const count = (await c.runAndReadAll('select count(*) from (' + q3 + ') s')).getRowsJson()[0][0];
  const first = (await c.runAndReadAll(q3 + ' limit 1')).getRowsJson()[0];
  const last = (await c.runAndReadAll(queries[2])).getRowsJson()[0];
  console.log('check ' + [count, first[0], first[1], last[0], last[1]].join('|'));
})().catch((e) => { console.error(String(e)); process.exit(1); });
)";

// "7|3|1.5" gives three cells and an empty text none; a bar at the very end adds no empty cell.
std::vector<std::string> split_bars(const std::string& s) {
  std::vector<std::string> cells;
  std::istringstream in(s);
  for (std::string c; std::getline(in, c, '|');) cells.push_back(c);
  return cells;
}

}  // namespace

// Runs the script once and reads its printed lines back. The script gathers no statistics, so
// stats_s keeps its -1.
figures run_duckdb(const std::string& duckdb_dir, const std::string& csv_dir,
                   const std::string& dir, int64_t rows, int runs) {
  figures f;
  std::string out;
  // The order of the arguments must match the list the script unpacks from process.argv: dir,
  // csvDir, rows, runs.
  if (!run_node(kDuckdbScript, dir,
                {duckdb_dir, csv_dir, std::to_string(rows), std::to_string(runs)}, out, f.error))
    return f;
  std::vector<double> times[kQueries];
  std::istringstream lines(out);
  // The first word of a line tells its kind; lines of other kinds are passed over.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, rest;
    int q = -1;
    words >> what;
    if (what == "load") {
      words >> f.load_s;
      f.load_s /= 1e3;
      continue;
    }
    if (what == "check") {
      // One extraction takes all the cells, because they are joined by bars without blanks.
      words >> rest;
      const std::vector<std::string> c = split_bars(rest);
      // A check line of another shape is dropped, which leaves q3_rows at -1, not read.
      if (c.size() != 5) continue;
      f.got.q3_rows = std::strtoll(c[0].c_str(), nullptr, 10);
      f.got.q3_first = {std::strtoll(c[1].c_str(), nullptr, 10),
                        std::strtod(c[2].c_str(), nullptr)};
      f.got.q3_last = {std::strtoll(c[3].c_str(), nullptr, 10), std::strtod(c[4].c_str(), nullptr)};
      continue;
    }
    // "time 1 250.5" gives q = 1 and rest = "250.5", stored as 0.2505 s.
    words >> q >> rest;
    // Keeps q within the times array before it is used as an index.
    if (q < 0 || q >= kQueries) continue;
    if (what == "time") times[q].push_back(std::strtod(rest.c_str(), nullptr) / 1e3);
    // The warm-up row of Q3 is printed under query 2 and left out here; the check line brings Q3's
    // answers.
    if (what == "row" && q < 2) (void)put_group(q == 0 ? f.got.q1 : f.got.q2, split_bars(rest));
  }
  for (int q = 0; q < kQueries; ++q) {
    // The number of timings must match runs exactly, so a script that printed too few gives an
    // error and no median for that query.
    if (times[q].size() != static_cast<size_t>(runs)) {
      f.error = "node printed " + std::to_string(times[q].size()) + " timings of " + kQueryName[q];
      return f;
    }
    f.query_s[q] = median(times[q]);
  }
  return f;
}

}  // namespace sqlsbs
