// Seven query shapes on our server beside PostgreSQL (serial, fsync on) and
// DuckDB (one thread) over the same generated tables: indexed point lookups
// in one session, a three-table join with GROUP BY, COUNT(DISTINCT), ORDER BY
// a string, DELETE of a tenth of a table with two indexes, autocommit
// single-row INSERTs, and LOAD TABLE + RUNSTATS against COPY + ANALYZE.
// Every answer is checked against the exact one; one table of ours, PG, the
// ratio and its target.
//
//   bench_sql_shapes [--rows N | --sizes N,N,...] [--lookups N] [--inserts N]
//                    [--runs N] [--dir D] [--core C] [--pool KB] [--logbuf KB]
//                    [--no-pg] [--no-duckdb] [--perf SHAPE,...]
//
// t(id BIGINT, k INT, dk INT, u INT, s STRING) has rows rows, d(dk, cat) a
// tenth of them, c(cat, region) 100. --sizes runs the whole set at each size
// (a count may end in K or M) and checks that no shape's time grows faster
// than n log n. --perf records our server with `perf record --call-graph dwarf`
// during the named shapes' timed runs into perf-SHAPE.data in the working
// folder.
// DuckDB runs through @duckdb/node-api in the folder TARV_DUCKDB_DIR names;
// without it DuckDB is skipped with a message.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_root.h"
#include "sql_engines.h"
#include "table_text.h"

extern char** environ;

namespace shapes {

using namespace sqlbench;

enum shape {
  kPointLookup,
  kJoin3GroupBy,
  kCountDistinct,
  kOrderByString,
  kInsertAutocommit,
  kDelete10pct,
  kLoadRunstats,
  kShapes
};

const char* const kName[kShapes] = {"BM_PointLookup",   "BM_Join3GroupBy",     "BM_CountDistinct",
                                    "BM_OrderByString", "BM_InsertAutocommit", "BM_Delete10pct",
                                    "BM_LoadRunstats"};
// Our time over PostgreSQL's in the same run.
constexpr double kTarget[kShapes] = {2.0, 1.5, 1.5, 1.5, 1.5, 1.5, 2.0};

// The timed statements (a point lookup's key and an insert's values are
// appended per statement).
constexpr const char* kLookup = "select k, s from t where id = ";
constexpr const char* kJoin3 =
    "select c.region, count(*), sum(t.k) from t, d, c where t.dk = d.dk and d.cat = c.cat "
    "group by c.region";
constexpr const char* kDistinct = "select count(distinct u) from t";
constexpr const char* kSorted = "select id, s from t order by s";
constexpr const char* kInsert = "insert into w values ";
constexpr const char* kDelete = "delete from t where k < 100";
// Checks after INSERT and DELETE, untimed.
constexpr const char* kInsertedCheck = "select count(*), sum(k) from w";
constexpr const char* kDeletedCheck = "select count(*) from t";
constexpr const char* kDeletedLowCheck = "select count(*) from t where k < 100";

constexpr int64_t kRegions = 10, kCats = 100;
constexpr int kStringLen = 16;
constexpr uint64_t kFactSeed = 0x5eed0161, kStringSeed = 0x57a10161, kDimSeed = 0xd1e50161,
                   kRegionSeed = 0x4e610161, kLookupSeed = 0x100c0161;

// ------------------------------------------------------------- the data

struct group {
  int64_t count = 0, sum = 0;
  bool operator==(const group& o) const { return count == o.count && sum == o.sum; }
};

struct sorted_row {
  int64_t id = -1;
  std::string s;
  bool operator==(const sorted_row& o) const { return id == o.id && s == o.s; }
};

// What an engine answered; a negative count: not read.
struct answers {
  std::vector<std::string> lookups;  // "k|s" of each lookup, in order
  std::map<int64_t, group> join3;    // by region
  int64_t distinct = -1;
  int64_t sorted_rows = -1;
  sorted_row first, last;
  int64_t inserted = -1, inserted_k_sum = -1;
  int64_t left = -1, left_low = -1;  // after the DELETE
};

// Row i of t: id i+1, k in 0..999, dk in 0..dim-1, u in 0..rows/2-1, s
// sixteen lowercase letters, ten of a hash then six of i (so each is
// distinct and their order is the hash's). Row j of d: dk j, cat in 0..99;
// row c of c: cat c, region in 0..9. Insert j into w(id, k, s): j+1, k(j),
// s(j).
struct tables {
  tables(int64_t rows_, int lookups_, int inserts_)
      : rows(rows_),
        dim(std::max<int64_t>(1, rows_ / 10)),
        u_range(std::max<int64_t>(1, rows_ / 2)),
        lookups(lookups_),
        inserts(inserts_) {}
  int64_t rows, dim, u_range;
  int lookups, inserts;

  uint64_t h(int64_t i) const { return mix64(kFactSeed ^ static_cast<uint64_t>(i)); }
  int32_t k(int64_t i) const { return static_cast<int32_t>(h(i) % 1000); }
  int32_t dk(int64_t i) const {
    return static_cast<int32_t>((h(i) >> 10) % static_cast<uint64_t>(dim));
  }
  int32_t u(int64_t i) const {
    return static_cast<int32_t>((h(i) >> 34) % static_cast<uint64_t>(u_range));
  }
  std::string s(int64_t i) const {
    char b[kStringLen];
    uint64_t x = mix64(kStringSeed ^ static_cast<uint64_t>(i));
    for (int c = 0; c < 10; ++c, x /= 26) b[c] = static_cast<char>('a' + x % 26);
    uint64_t y = static_cast<uint64_t>(i);
    for (int c = kStringLen - 1; c >= 10; --c, y /= 26) b[c] = static_cast<char>('a' + y % 26);
    return std::string(b, kStringLen);
  }
  int32_t cat(int64_t j) const {
    return static_cast<int32_t>(mix64(kDimSeed ^ static_cast<uint64_t>(j)) % kCats);
  }
  int32_t region(int64_t c) const {
    return static_cast<int32_t>(mix64(kRegionSeed ^ static_cast<uint64_t>(c)) % kRegions);
  }
  int64_t lookup_id(int j) const {
    return 1 + static_cast<int64_t>(mix64(kLookupSeed ^ static_cast<uint64_t>(j)) %
                                    static_cast<uint64_t>(rows));
  }
  std::string insert_values(int j) const {
    return "(" + std::to_string(j + 1) + ", " + std::to_string(k(j)) + ", '" + s(j) + "')";
  }

  // Our load format (one value a line, strings in double quotes, a blank
  // line after each tuple) or CSV, for t, d and c.
  bool write(const std::string& t_path, const std::string& d_path, const std::string& c_path,
             bool csv) const {
    text_out t(t_path), d(d_path), c(c_path);
    char line[128];
    for (int64_t i = 0; i < rows && t.ok(); ++i) {
      std::snprintf(line, sizeof line,
                    csv ? "%" PRId64 ",%d,%d,%d,%s\n" : "%" PRId64 "\n%d\n%d\n%d\n\"%s\"\n\n",
                    i + 1, k(i), dk(i), u(i), s(i).c_str());
      t.put(line);
    }
    for (int64_t j = 0; j < dim && d.ok(); ++j) {
      std::snprintf(line, sizeof line, csv ? "%" PRId64 ",%d\n" : "%" PRId64 "\n%d\n\n", j, cat(j));
      d.put(line);
    }
    for (int64_t j = 0; j < kCats && c.ok(); ++j) {
      std::snprintf(line, sizeof line, csv ? "%" PRId64 ",%d\n" : "%" PRId64 "\n%d\n\n", j,
                    region(j));
      c.put(line);
    }
    return t.close() && d.close() && c.close();
  }

  // The exact answers, in integers.
  answers exact() const {
    answers a;
    for (int j = 0; j < lookups; ++j) {
      const int64_t i = lookup_id(j) - 1;
      a.lookups.push_back(std::to_string(k(i)) + "|" + s(i));
    }
    std::vector<int32_t> cats(static_cast<size_t>(dim));
    for (int64_t j = 0; j < dim; ++j) cats[static_cast<size_t>(j)] = cat(j);
    std::vector<bool> seen(static_cast<size_t>(u_range));
    a.distinct = 0;
    int64_t low = 0;
    for (int64_t i = 0; i < rows; ++i) {
      group& g = a.join3[region(cats[static_cast<size_t>(dk(i))])];
      ++g.count;
      g.sum += k(i);
      const size_t v = static_cast<size_t>(u(i));
      if (!seen[v]) seen[v] = true, ++a.distinct;
      const std::string si = s(i);
      if (a.first.id < 0 || si < a.first.s) a.first = {i + 1, si};
      if (a.last.id < 0 || si > a.last.s) a.last = {i + 1, si};
      low += k(i) < 100;
    }
    a.sorted_rows = rows;
    a.inserted = inserts;
    a.inserted_k_sum = 0;
    for (int j = 0; j < inserts; ++j) a.inserted_k_sum += k(j);
    a.left = rows - low;
    a.left_low = 0;
    return a;
  }
};

// ------------------------------------------------------------ figures

// Milliseconds of each shape (the median of the timed runs; a whole pass
// for the lookups and the inserts; one run for the DELETE and the load);
// negative when not measured.
struct figures {
  double ms[kShapes] = {-1, -1, -1, -1, -1, -1, -1};
  double load_s = -1, stats_s = -1;
  answers got;
  std::string note;   // why the engine was skipped
  std::string error;  // what went wrong; the figures stop there
};

int64_t to_int(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// `perf record` with DWARF call chains of a process while the object lives.
class perf_recording {
 public:
  perf_recording(pid_t target, const std::string& out) {
    const std::string pid = std::to_string(target);
    const char* argv[] = {"perf", "record", "--call-graph", "dwarf", "-F",        "250",
                          "-q",   "-p",     pid.c_str(),    "-o",    out.c_str(), nullptr};
    if (::posix_spawnp(&_pid, "perf", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::fprintf(stderr, "cannot start perf\n");
      _pid = -1;
      return;
    }
    ::usleep(500000);  // perf attaches
  }
  ~perf_recording() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGINT);
    (void)::waitpid(_pid, nullptr, 0);
  }
  perf_recording(const perf_recording&) = delete;
  perf_recording& operator=(const perf_recording&) = delete;

 private:
  pid_t _pid = -1;
};

// ------------------------------------------------------------------ ours

bool our_shapes(const tables& t, our_session& db, int runs, pid_t server,
                const std::set<std::string>& perf, figures& f) {
  std::unique_ptr<perf_recording> recording;
  const auto record = [&](shape sh) {
    if (perf.count(kName[sh]) != 0)
      recording =
          std::make_unique<perf_recording>(server, std::string("perf-") + kName[sh] + ".data");
  };
  clock_type::time_point answered;
  // Point lookups: each pass the whole loop, each result closed.
  {
    std::vector<double> passes;
    for (int r = 0; r <= runs; ++r) {
      if (r == 1) record(kPointLookup);
      const auto t0 = clock_type::now();
      for (int j = 0; j < t.lookups; ++j) {
        std::string found = "(no row)";
        int rows = 0;
        const auto keep = [&](std::vector<std::string>& cells) {
          if (cells.size() != 2) return false;
          found = ++rows == 1 ? cells[0] + "|" + cells[1] : std::to_string(rows) + " rows";
          return true;
        };
        if (!db.query(kLookup + std::to_string(t.lookup_id(j)), keep, answered, f.error))
          return false;
        if (r == 0) f.got.lookups.push_back(found);
      }
      if (r > 0) passes.push_back(seconds_since(t0));
    }
    recording.reset();
    f.ms[kPointLookup] = median(passes) * 1e3;
  }
  // The join, COUNT(DISTINCT) and the sort: a warm-up that keeps the
  // answers, then the timed runs (the join's and the count's rows fetched,
  // the sort timed to the statement's reply with its result stored).
  for (shape sh : {kJoin3GroupBy, kCountDistinct, kOrderByString}) {
    const char* text = sh == kJoin3GroupBy ? kJoin3 : sh == kCountDistinct ? kDistinct : kSorted;
    std::vector<double> times;
    for (int r = 0; r <= runs; ++r) {
      if (r == 1) record(sh);
      std::function<bool(std::vector<std::string>&)> row;
      if (sh == kJoin3GroupBy) {
        row = [&f, r](std::vector<std::string>& c) {
          if (c.size() != 3) return false;
          if (r == 0) f.got.join3[to_int(c[0])] = {to_int(c[1]), to_int(c[2])};
          return true;
        };
      } else if (sh == kCountDistinct) {
        row = [&f](std::vector<std::string>& c) {
          if (c.size() != 1) return false;
          f.got.distinct = to_int(c[0]);
          return true;
        };
      } else if (r == 0) {
        // Every sorted row read and checked in order in the warm-up.
        f.got.sorted_rows = 0;
        row = [&f](std::vector<std::string>& c) {
          if (c.size() != 2) return false;
          const sorted_row s{to_int(c[0]), c[1]};
          if (f.got.sorted_rows > 0 && !(f.got.last.s < s.s)) return false;
          if (f.got.sorted_rows++ == 0) f.got.first = s;
          f.got.last = s;
          return true;
        };
      }
      const auto t0 = clock_type::now();
      if (!db.query(text, row, answered, f.error)) return false;
      if (r > 0) times.push_back(std::chrono::duration<double>(answered - t0).count());
    }
    recording.reset();
    f.ms[sh] = median(times) * 1e3;
    std::fprintf(stderr, "ours %s: %.1f ms\n", kName[sh], f.ms[sh]);
  }
  // Autocommit INSERTs: one pass.
  {
    record(kInsertAutocommit);
    const auto t0 = clock_type::now();
    for (int j = 0; j < t.inserts; ++j)
      if (!db.exec(kInsert + t.insert_values(j), f.error)) return false;
    f.ms[kInsertAutocommit] = seconds_since(t0) * 1e3;
    recording.reset();
    if (!db.query(
            kInsertedCheck,
            [&f](std::vector<std::string>& c) {
              if (c.size() != 2) return false;
              f.got.inserted = to_int(c[0]);
              f.got.inserted_k_sum = to_int(c[1]);
              return true;
            },
            answered, f.error))
      return false;
  }
  // The DELETE: one run.
  {
    record(kDelete10pct);
    const auto t0 = clock_type::now();
    if (!db.exec(kDelete, f.error)) return false;
    f.ms[kDelete10pct] = seconds_since(t0) * 1e3;
    recording.reset();
    if (!db.query(
            kDeletedCheck,
            [&f](std::vector<std::string>& c) {
              if (c.size() != 1) return false;
              f.got.left = to_int(c[0]);
              return true;
            },
            answered, f.error) ||
        !db.query(
            kDeletedLowCheck,
            [&f](std::vector<std::string>& c) {
              if (c.size() != 1) return false;
              f.got.left_low = to_int(c[0]);
              return true;
            },
            answered, f.error))
      return false;
  }
  return true;
}

figures run_ours(const tables& t, const std::string& dir, int runs, int core, int64_t pool_kb,
                 int64_t logbuf_kb, const std::set<std::string>& perf) {
  figures f;
  our_server s;
  // Room for the tables, their indexes, the stored results and a sort's
  // runs.
  if (!s.start(dir, core, pool_kb, 60000 + t.rows, std::max<int64_t>(20000, t.rows / 2), f.error,
               logbuf_kb))
    return f;
  if (!t.write(s.load_file("t.load"), s.load_file("d.load"), s.load_file("c.load"), false)) {
    f.error = "cannot write the load files";
    return f;
  }
  {
    our_session db(s.port());
    if (!db.login(f.error)) return f;
    for (const char* setup :
         {"create db shapes", "open db shapes",
          "create table t (id bigint not null, k int not null, dk int, u int, s string)",
          "create table d (dk int, cat int)", "create table c (cat int, region int)",
          "create table w (id bigint, k int, s string)"})
      if (!db.exec(setup, f.error)) return f;
    std::unique_ptr<perf_recording> recording;
    if (perf.count(kName[kLoadRunstats]) != 0)
      recording = std::make_unique<perf_recording>(s.pid(), "perf-BM_LoadRunstats.data");
    auto t0 = clock_type::now();
    for (const char* load :
         {"load table t from 't.load'", "load table d from 'd.load'", "load table c from 'c.load'"})
      if (!db.exec(load, f.error)) return f;
    f.load_s = seconds_since(t0);
    // The indexes between the load and the statistics, untimed, as in the
    // peers.
    for (const char* index : {"create index t_id on t (id)", "create index t_k on t (k)"})
      if (!db.exec(index, f.error)) return f;
    t0 = clock_type::now();
    for (const char* stats : {"runstats t", "runstats d", "runstats c"})
      if (!db.exec(stats, f.error)) return f;
    f.stats_s = seconds_since(t0);
    recording.reset();
    f.ms[kLoadRunstats] = (f.load_s + f.stats_s) * 1e3;
    std::fprintf(stderr, "ours: loaded in %.1f s, statistics in %.1f s\n", f.load_s, f.stats_s);
    if (!our_shapes(t, db, runs, s.pid(), perf, f)) return f;
  }
  (void)s.stop(f.error);
  return f;
}

// ------------------------------------------------------------ PostgreSQL

// The rows of a statement without psql's timing line.
std::vector<PgPeer::Row> rows_of(const std::vector<PgPeer::Row>& result) {
  std::vector<PgPeer::Row> rows;
  for (const PgPeer::Row& r : result)
    if (r.empty() || !r[0] || r[0]->rfind("Time: ", 0) != 0) rows.push_back(r);
  return rows;
}

// A one-row result's cells; empty when it is not one row of n cells.
std::vector<std::string> one_row(const std::vector<PgPeer::Row>& result, size_t n) {
  const std::vector<PgPeer::Row> rows = rows_of(result);
  if (rows.size() != 1 || rows[0].size() != n) return {};
  return cells_of(rows[0]);
}

// Runs the script after "\timing on"; each statement's milliseconds into
// ms (in order), its results into results.
bool pg_timed(PgPeer& pg, const std::string& script, std::vector<std::vector<PgPeer::Row>>& results,
              std::vector<double>& ms, std::string& error) {
  if (!pg.run("\\timing on\n" + script, results, error)) return false;
  ms.clear();
  for (const auto& r : results) {
    ms.push_back(timing_ms(r));
    if (ms.back() < 0) {
      error = "psql printed no timing";
      return false;
    }
  }
  return true;
}

figures run_postgres(const tables& t, const std::string& csv_dir, const std::string& dir,
                     int runs) {
  figures f;
  PgPeer pg(dir);
  pg.durable();
  if (!pg.start(f.note)) {
    f.note = "PostgreSQL: " + f.note + "; its column skipped";
    return f;
  }
  std::vector<std::vector<PgPeer::Row>> results;
  std::vector<double> ms;
  const std::string load =
      "create table t (id bigint not null, k int not null, dk int, u int, s varchar(16));\n"
      "create table d (dk int, cat int);\n"
      "create table c (cat int, region int);\n"
      "create table w (id bigint, k int, s varchar(16));\n"
      "copy t from " +
      sql_quoted(csv_dir + "/t.csv") +
      " with (format csv);\n"
      "copy d from " +
      sql_quoted(csv_dir + "/d.csv") +
      " with (format csv);\n"
      "copy c from " +
      sql_quoted(csv_dir + "/c.csv") +
      " with (format csv);\n"
      "create index t_id on t (id);\n"
      "create index t_k on t (k);\n"
      "analyze t;\nanalyze d;\nanalyze c;\n";
  if (!pg_timed(pg, load, results, ms, f.error)) return f;
  if (ms.size() != 12) {
    f.error = "PostgreSQL's load answered " + std::to_string(ms.size()) + " statements";
    return f;
  }
  f.load_s = (ms[4] + ms[5] + ms[6]) / 1e3;
  f.stats_s = (ms[9] + ms[10] + ms[11]) / 1e3;
  f.ms[kLoadRunstats] = (f.load_s + f.stats_s) * 1e3;
  std::fprintf(stderr, "postgres: loaded in %.1f s, statistics in %.1f s\n", f.load_s, f.stats_s);

  // Point lookups: runs + 1 passes in one session, each pass the sum of its
  // statements' timings.
  {
    std::string script;
    for (int r = 0; r <= runs; ++r)
      for (int j = 0; j < t.lookups; ++j)
        script += kLookup + std::to_string(t.lookup_id(j)) + ";\n";
    if (!pg_timed(pg, script, results, ms, f.error)) return f;
    std::vector<double> passes;
    for (int r = 0; r <= runs; ++r) {
      double sum = 0;
      for (int j = 0; j < t.lookups; ++j) {
        const size_t at = static_cast<size_t>(r) * static_cast<size_t>(t.lookups) + j;
        sum += ms[at];
        if (r > 0) continue;
        const std::vector<std::string> c = one_row(results[at], 2);
        f.got.lookups.push_back(c.empty() ? "(no row)" : c[0] + "|" + c[1]);
      }
      if (r > 0) passes.push_back(sum);
    }
    f.ms[kPointLookup] = median(passes);
  }
  // The join, COUNT(DISTINCT), the sort (its last row alone comes back):
  // runs + 1 each, the first the warm-up with the answers.
  for (shape sh : {kJoin3GroupBy, kCountDistinct, kOrderByString}) {
    const std::string text = sh == kJoin3GroupBy ? kJoin3
                             : sh == kCountDistinct
                                 ? kDistinct
                                 : std::string(kSorted) + " offset " + std::to_string(t.rows - 1);
    std::string script;
    for (int r = 0; r <= runs; ++r) script += text + ";\n";
    if (!pg_timed(pg, script, results, ms, f.error)) return f;
    f.ms[sh] = median(std::vector<double>(ms.begin() + 1, ms.end()));
    const std::vector<PgPeer::Row> rows = rows_of(results[0]);
    if (sh == kJoin3GroupBy) {
      for (const PgPeer::Row& r : rows) {
        const std::vector<std::string> c = cells_of(r);
        if (c.size() == 3) f.got.join3[to_int(c[0])] = {to_int(c[1]), to_int(c[2])};
      }
    } else if (sh == kCountDistinct) {
      const std::vector<std::string> c = one_row(results[0], 1);
      if (!c.empty()) f.got.distinct = to_int(c[0]);
    } else {
      const std::vector<std::string> c = one_row(results[0], 2);
      if (!c.empty()) f.got.last = {to_int(c[0]), c[1]};
      if (!pg.run(
              "select count(*) from (" + std::string(kSorted) + ") s;\n" + kSorted + " limit 1;\n",
              results, f.error))
        return f;
      const std::vector<std::string> n = one_row(results[0], 1), first = one_row(results[1], 2);
      if (!n.empty()) f.got.sorted_rows = to_int(n[0]);
      if (!first.empty()) f.got.first = {to_int(first[0]), first[1]};
    }
    std::fprintf(stderr, "postgres %s: %.1f ms\n", kName[sh], f.ms[sh]);
  }
  // Autocommit INSERTs (psql commits each statement): one pass.
  {
    std::string script;
    for (int j = 0; j < t.inserts; ++j) script += kInsert + t.insert_values(j) + ";\n";
    if (!pg_timed(pg, script, results, ms, f.error)) return f;
    double sum = 0;
    for (double m : ms) sum += m;
    f.ms[kInsertAutocommit] = sum;
    std::vector<PgPeer::Row> rows;
    if (!pg.query(kInsertedCheck, rows, f.error)) return f;
    if (rows.size() == 1 && rows[0].size() == 2) {
      const std::vector<std::string> c = cells_of(rows[0]);
      f.got.inserted = to_int(c[0]);
      f.got.inserted_k_sum = to_int(c[1]);
    }
  }
  // The DELETE: one run.
  {
    if (!pg_timed(pg, std::string(kDelete) + ";\n", results, ms, f.error)) return f;
    f.ms[kDelete10pct] = ms[0];
    if (!pg.run(std::string(kDeletedCheck) + ";\n" + kDeletedLowCheck + ";\n", results, f.error))
      return f;
    const std::vector<std::string> c = one_row(results[0], 1), low = one_row(results[1], 1);
    if (!c.empty()) f.got.left = to_int(c[0]);
    if (!low.empty()) f.got.left_low = to_int(low[0]);
  }
  return f;
}

// ---------------------------------------------------------------- DuckDB

// The same sequence in one in-memory database with one thread. Prints
// "load MS", "stats MS", "time SHAPE MS" for each timed run (a pass for the
// lookups and inserts), and the answers: "lookup k|s" per lookup of the
// first pass, "join3 region|count|sum", "distinct N", "sorted
// count|first id|first s|last id|last s", "inserted count|sum",
// "deleted count|low".
constexpr const char* kDuckdbScript = R"(
const path = require('path');
const [dir, csvDir, rowsText, runsText, queriesFile] = process.argv.slice(2);
const { DuckDBInstance } = require(path.join(dir, 'node_modules', '@duckdb', 'node-api'));
const q = JSON.parse(require('fs').readFileSync(queriesFile, 'utf8'));
const runs = Number(runsText);
const lit = (s) => "'" + s.replace(/'/g, "''") + "'";
const now = () => Number(process.hrtime.bigint()) / 1e6;
const cells = (row) => row.map((v) => String(v)).join('|');
(async () => {
  const db = await DuckDBInstance.create(':memory:', { threads: '1' });
  const c = await db.connect();
  await c.run('create table t (id bigint not null, k integer not null, dk integer, u integer, s varchar)');
  await c.run('create table d (dk integer, cat integer)');
  await c.run('create table c (cat integer, region integer)');
  await c.run('create table w (id bigint, k integer, s varchar)');
  let t0 = now();
  for (const name of ['t', 'd', 'c'])
    await c.run('copy ' + name + ' from ' + lit(csvDir + '/' + name + '.csv') +
                ' (format csv, header false)');
  console.log('load ' + (now() - t0));
  await c.run('create index t_id on t (id)');
  await c.run('create index t_k on t (k)');
  t0 = now();
  await c.run('analyze');
  console.log('stats ' + (now() - t0));
  for (let r = 0; r <= runs; ++r) {
    t0 = now();
    const found = [];
    for (const id of q.lookupIds) found.push((await c.runAndReadAll(q.lookup + id)).getRowsJson());
    const ms = now() - t0;
    if (r === 0) for (const rows of found) console.log('lookup ' + (rows.length === 1 ? cells(rows[0]) : '(no row)'));
    else console.log('time BM_PointLookup ' + ms);
  }
  for (const [name, text] of [['BM_Join3GroupBy', q.join3], ['BM_CountDistinct', q.distinct],
                              ['BM_OrderByString', q.sorted + ' offset ' + (BigInt(rowsText) - 1n)]]) {
    for (let r = 0; r <= runs; ++r) {
      t0 = now();
      const rows = (await c.runAndReadAll(text)).getRowsJson();
      const ms = now() - t0;
      if (r > 0) { console.log('time ' + name + ' ' + ms); continue; }
      if (name === 'BM_Join3GroupBy') for (const row of rows) console.log('join3 ' + cells(row));
      if (name === 'BM_CountDistinct') console.log('distinct ' + cells(rows[0]));
      if (name === 'BM_OrderByString') {
        const n = (await c.runAndReadAll('select count(*) from (' + q.sorted + ') s')).getRowsJson()[0];
        const first = (await c.runAndReadAll(q.sorted + ' limit 1')).getRowsJson()[0];
        console.log('sorted ' + [cells(n), cells(first), cells(rows[0])].join('|'));
      }
    }
  }
  t0 = now();
  for (const values of q.inserts) await c.run(q.insert + values);
  console.log('time BM_InsertAutocommit ' + (now() - t0));
  console.log('inserted ' + cells((await c.runAndReadAll(q.insertedCheck)).getRowsJson()[0]));
  t0 = now();
  await c.run(q.del);
  console.log('time BM_Delete10pct ' + (now() - t0));
  const left = (await c.runAndReadAll(q.deletedCheck)).getRowsJson()[0];
  const low = (await c.runAndReadAll(q.deletedLowCheck)).getRowsJson()[0];
  console.log('deleted ' + cells(left) + '|' + cells(low));
})().catch((e) => { console.error(String(e)); process.exit(1); });
)";

std::string json_text(const std::string& s) {
  std::string j = "\"";
  for (char ch : s) j += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
  return j + "\"";
}

std::vector<std::string> split_bars(const std::string& s) {
  std::vector<std::string> c;
  std::istringstream in(s);
  for (std::string cell; std::getline(in, cell, '|');) c.push_back(cell);
  return c;
}

figures run_duckdb(const tables& t, const std::string& duckdb_dir, const std::string& csv_dir,
                   const std::string& dir, int runs) {
  figures f;
  std::string queries = "{\"lookup\":" + json_text(kLookup) + ",\"lookupIds\":[";
  for (int j = 0; j < t.lookups; ++j)
    queries += (j ? "," : "") + std::string("\"") + std::to_string(t.lookup_id(j)) + "\"";
  queries += "],\"join3\":" + json_text(kJoin3) + ",\"distinct\":" + json_text(kDistinct) +
             ",\"sorted\":" + json_text(kSorted) + ",\"insert\":" + json_text(kInsert) +
             ",\"inserts\":[";
  for (int j = 0; j < t.inserts; ++j) queries += (j ? "," : "") + json_text(t.insert_values(j));
  queries += "],\"insertedCheck\":" + json_text(kInsertedCheck) + ",\"del\":" + json_text(kDelete) +
             ",\"deletedCheck\":" + json_text(kDeletedCheck) +
             ",\"deletedLowCheck\":" + json_text(kDeletedLowCheck) + "}";
  // The statements and lists go through a file: a command line this long
  // may be refused.
  const std::string queries_file = dir + "/queries.json";
  {
    text_out q(queries_file);
    q.put(queries.c_str());
    if (!q.close()) {
      f.error = "cannot write " + queries_file;
      return f;
    }
  }
  std::string out;
  if (!run_node(kDuckdbScript, dir,
                {duckdb_dir, csv_dir, std::to_string(t.rows), std::to_string(runs), queries_file},
                out, f.error))
    return f;
  std::map<std::string, std::vector<double>> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string what = line.substr(0, sp), rest = line.substr(sp + 1);
    const std::vector<std::string> c = split_bars(rest);
    if (what == "load") {
      f.load_s = std::strtod(rest.c_str(), nullptr) / 1e3;
    } else if (what == "stats") {
      f.stats_s = std::strtod(rest.c_str(), nullptr) / 1e3;
    } else if (what == "time") {
      const size_t sp2 = rest.find(' ');
      if (sp2 != std::string::npos)
        times[rest.substr(0, sp2)].push_back(std::strtod(rest.c_str() + sp2 + 1, nullptr));
    } else if (what == "lookup") {
      f.got.lookups.push_back(rest);
    } else if (what == "join3" && c.size() == 3) {
      f.got.join3[to_int(c[0])] = {to_int(c[1]), to_int(c[2])};
    } else if (what == "distinct" && c.size() == 1) {
      f.got.distinct = to_int(c[0]);
    } else if (what == "sorted" && c.size() == 5) {
      f.got.sorted_rows = to_int(c[0]);
      f.got.first = {to_int(c[1]), c[2]};
      f.got.last = {to_int(c[3]), c[4]};
    } else if (what == "inserted" && c.size() == 2) {
      f.got.inserted = to_int(c[0]);
      f.got.inserted_k_sum = to_int(c[1]);
    } else if (what == "deleted" && c.size() == 2) {
      f.got.left = to_int(c[0]);
      f.got.left_low = to_int(c[1]);
    }
  }
  for (int sh = 0; sh < kLoadRunstats; ++sh) {
    const std::vector<double>& v = times[kName[sh]];
    const size_t want = sh == kInsertAutocommit || sh == kDelete10pct ? 1 : runs;
    if (v.size() != want) {
      f.error = "node printed " + std::to_string(v.size()) + " timings of " + kName[sh];
      return f;
    }
    f.ms[sh] = median(v);
  }
  if (f.load_s >= 0 && f.stats_s >= 0) f.ms[kLoadRunstats] = (f.load_s + f.stats_s) * 1e3;
  return f;
}

// ------------------------------------------------------------- checking

// The first of an engine's answers that differs from the exact ones, with
// the statement and both answers; empty when all agree. Every answer is
// exact: integers and strings.
std::string difference(const answers& want, const answers& got) {
  char b[512];
  const auto num = [&](const char* query, const char* what, int64_t w, int64_t g) {
    std::snprintf(b, sizeof b, "%s: %s %" PRId64 ", not %" PRId64, query, what, g, w);
    return std::string(b);
  };
  if (got.lookups.size() != want.lookups.size())
    return std::string(kLookup) + "...: " + std::to_string(got.lookups.size()) +
           " lookups answered, not " + std::to_string(want.lookups.size());
  for (size_t j = 0; j < want.lookups.size(); ++j)
    if (got.lookups[j] != want.lookups[j])
      return std::string(kLookup) + "(lookup " + std::to_string(j) + "): " + got.lookups[j] +
             ", not " + want.lookups[j];
  if (got.join3 != want.join3) {
    for (const auto& [region, g] : want.join3) {
      const auto it = got.join3.find(region);
      if (it == got.join3.end())
        return std::string(kJoin3) + ": no group " + std::to_string(region);
      if (!(it->second == g)) {
        std::snprintf(b, sizeof b,
                      "%s: group %" PRId64 " count %" PRId64 " sum %" PRId64 ", not %" PRId64
                      " and %" PRId64,
                      kJoin3, region, it->second.count, it->second.sum, g.count, g.sum);
        return b;
      }
    }
    return std::string(kJoin3) + ": " + std::to_string(got.join3.size()) + " groups, not " +
           std::to_string(want.join3.size());
  }
  if (got.distinct != want.distinct) return num(kDistinct, "count", want.distinct, got.distinct);
  if (got.sorted_rows != want.sorted_rows)
    return num(kSorted, "rows (or out of order)", want.sorted_rows, got.sorted_rows);
  if (!(got.first == want.first) || !(got.last == want.last))
    return std::string(kSorted) + ": from (" + std::to_string(got.first.id) + ", " + got.first.s +
           ") to (" + std::to_string(got.last.id) + ", " + got.last.s + "), not (" +
           std::to_string(want.first.id) + ", " + want.first.s + ") to (" +
           std::to_string(want.last.id) + ", " + want.last.s + ")";
  if (got.inserted != want.inserted)
    return num(kInsertedCheck, "count", want.inserted, got.inserted);
  if (got.inserted_k_sum != want.inserted_k_sum)
    return num(kInsertedCheck, "sum", want.inserted_k_sum, got.inserted_k_sum);
  if (got.left != want.left) return num(kDeletedCheck, "count", want.left, got.left);
  if (got.left_low != want.left_low)
    return num(kDeletedLowCheck, "count", want.left_low, got.left_low);
  return "";
}

// ------------------------------------------------------------- the run

struct options {
  std::vector<int64_t> sizes = {2000000};
  int lookups = 1000;
  int inserts = 10000;
  int runs = 3;
  std::string dir = scratch_root().string();
  int core = -1;         // the last core this program may run on by default
  int64_t pool_kb = -1;  // our buffer pool; rows / 8 by default
  // Our log buffer: 4 MB, PostgreSQL's WAL buffers at its default shared
  // buffers (a thirty-second of 128 MB). A full log buffer is written and
  // synced at once, so with the server's 128 KB a DELETE of a tenth of t
  // waited on some 1 600 syncs where PostgreSQL makes one at its commit.
  int64_t logbuf_kb = 4096;
  bool pg = true;
  bool duckdb = true;
  std::set<std::string> perf;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_sql_shapes [--rows N | --sizes N,N,...] [--lookups N] "
               "[--inserts N] [--runs N] [--dir D] [--core C] [--pool KB] [--logbuf KB] [--no-pg] "
               "[--no-duckdb] [--perf SHAPE,...]\n");
  std::exit(2);
}

// A count, with K or M for thousands or millions.
int64_t count_of(const std::string& s, int64_t lo, int64_t hi) {
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str()) usage();
  if (*end == 'K' || *end == 'k') v *= 1000, ++end;
  if (*end == 'M' || *end == 'm') v *= 1000000, ++end;
  if (*end != '\0' || v < lo || v > hi) usage();
  return v;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    const auto list = [](const std::string& s) {
      std::vector<std::string> items;
      std::istringstream in(s);
      for (std::string item; std::getline(in, item, ',');) items.push_back(item);
      return items;
    };
    if (a == "--rows") {
      o.sizes = {count_of(value(), 10, 100000000)};
    } else if (a == "--sizes") {
      o.sizes.clear();
      for (const std::string& n : list(value())) o.sizes.push_back(count_of(n, 10, 100000000));
      if (o.sizes.empty()) usage();
    } else if (a == "--lookups") {
      o.lookups = static_cast<int>(count_of(value(), 1, 1000000));
    } else if (a == "--inserts") {
      o.inserts = static_cast<int>(count_of(value(), 1, 10000000));
    } else if (a == "--runs") {
      o.runs = static_cast<int>(count_of(value(), 1, 100));
    } else if (a == "--core") {
      o.core = static_cast<int>(count_of(value(), 0, CPU_SETSIZE - 1));
    } else if (a == "--pool") {
      o.pool_kb = count_of(value(), 1024, int64_t{64} << 20);
    } else if (a == "--logbuf") {
      o.logbuf_kb = count_of(value(), 32, int64_t{1} << 20);
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--no-pg") {
      o.pg = false;
    } else if (a == "--no-duckdb") {
      o.duckdb = false;
    } else if (a == "--perf") {
      for (const std::string& n : list(value())) {
        if (std::find(std::begin(kName), std::end(kName), n) == std::end(kName)) usage();
        o.perf.insert(n);
      }
    } else {
      usage();
    }
  }
  return o;
}

struct size_run {
  int64_t rows;
  figures ours, pg, duck;
};

// One size: the engines in turn over the same tables, their answers checked;
// false when an engine failed or answered wrong.
bool run_size(const options& o, int64_t rows, int core, size_run& run) {
  run.rows = rows;
  const tables t(rows, o.lookups, o.inserts);
  const answers want = t.exact();
  const int64_t pool_kb = o.pool_kb > 0 ? o.pool_kb : std::max<int64_t>(4096, rows / 8);
  const run_folder root(o.dir, "sqlshapes", {"ours", "csv", "duckdb"});
  if (!root.ok()) return false;
  std::string duckdb_note;
  const std::string duckdb_dir = duckdb_folder(o.duckdb, duckdb_note);
  std::fprintf(stderr,
               "t %" PRId64 " rows, d %" PRId64 ", c %" PRId64
               "; %d lookups, %d inserts; %d runs each; our server on core %d\n",
               t.rows, t.dim, kCats, t.lookups, t.inserts, o.runs, core);
  if (o.pg || !duckdb_dir.empty()) {
    const std::string csv[3] = {root.path("csv/t.csv"), root.path("csv/d.csv"),
                                root.path("csv/c.csv")};
    if (!t.write(csv[0], csv[1], csv[2], true)) {
      std::fprintf(stderr, "cannot write the CSV files under %s\n", root.root().c_str());
      return false;
    }
    for (const std::string& p : csv) run_folder::share(p);
  }
  run.ours = run_ours(t, root.path("ours"), o.runs, core, pool_kb, o.logbuf_kb, o.perf);
  std::fprintf(stderr, "ours done%s%s\n", run.ours.error.empty() ? "" : ": ",
               run.ours.error.c_str());
  if (o.pg) {
    run.pg = run_postgres(t, root.path("csv"), root.root(), o.runs);
    std::fprintf(stderr, "postgres done%s%s%s\n", run.pg.error.empty() ? "" : ": ",
                 run.pg.error.c_str(), run.pg.note.c_str());
  } else {
    run.pg.note = "PostgreSQL not run (--no-pg)";
  }
  if (!duckdb_dir.empty()) {
    run.duck = run_duckdb(t, duckdb_dir, root.path("csv"), root.path("duckdb"), o.runs);
    std::fprintf(stderr, "duckdb done%s%s\n", run.duck.error.empty() ? "" : ": ",
                 run.duck.error.c_str());
  } else {
    run.duck.note = "DuckDB " + duckdb_note;
  }
  bool ok = true;
  for (auto [name, f] : {std::pair<const char*, figures*>{"ours", &run.ours},
                         {"PostgreSQL", &run.pg},
                         {"DuckDB", &run.duck}}) {
    if (!f->error.empty()) {
      ok = false;
      continue;
    }
    if (!f->note.empty()) continue;  // not run
    const std::string d = difference(want, f->got);
    if (!d.empty()) {
      std::fprintf(stderr, "WRONG ANSWER from %s: %s\n", name, d.c_str());
      f->error = "wrong answer: " + d;
      ok = false;
    } else {
      std::fprintf(stderr, "%s: every answer exact\n", name);
    }
  }
  return ok;
}

void print_size(const size_run& run, const options& o, int core) {
  const tables t(run.rows, o.lookups, o.inserts);
  const figures &ours = run.ours, &pg = run.pg, &duck = run.duck;
  std::printf("t %" PRId64 " rows (id BIGINT, k INT, dk INT, u INT, s STRING of %d), d %" PRId64
              " rows, c %" PRId64 "; medians of %d warm runs\n",
              t.rows, kStringLen, t.dim, kCats, o.runs);
  std::printf(
      "load (s): ours LOAD TABLE %s + RUNSTATS %s; PostgreSQL COPY %s + ANALYZE %s; "
      "DuckDB COPY %s + ANALYZE %s\n\n",
      bench_table::figure(ours.load_s, "%.1f").c_str(),
      bench_table::figure(ours.stats_s, "%.1f").c_str(),
      bench_table::figure(pg.load_s, "%.1f").c_str(),
      bench_table::figure(pg.stats_s, "%.1f").c_str(),
      bench_table::figure(duck.load_s, "%.1f").c_str(),
      bench_table::figure(duck.stats_s, "%.1f").c_str());
  std::printf("%-20s %10s %10s %7s %8s %-7s %10s %8s\n", "shape", "ours ms", "PG ms", "x PG",
              "target", "", "DuckDB ms", "x DuckDB");
  for (int sh = 0; sh < kShapes; ++sh) {
    const double a = ours.error.empty() ? ours.ms[sh] : -1;
    const double p = pg.error.empty() ? pg.ms[sh] : -1;
    const double d = duck.error.empty() ? duck.ms[sh] : -1;
    const bool measured = a > 0 && p > 0;
    std::printf("%-20s %10s %10s %7s %8s %-7s %10s %8s\n", kName[sh],
                bench_table::figure(a, a < 100 ? "%.1f" : "%.0f").c_str(),
                bench_table::figure(p, p < 100 ? "%.1f" : "%.0f").c_str(),
                measured ? bench_table::figure(a / p, "%.2f").c_str() : "-",
                bench_table::figure(kTarget[sh], "<= %.1f").c_str(),
                measured ? (a / p <= kTarget[sh] ? "met" : "MISSED") : "",
                bench_table::figure(d, d < 100 ? "%.1f" : "%.0f").c_str(),
                a > 0 && d > 0 ? bench_table::figure(a / d, "%.1f").c_str() : "-");
  }
  std::printf(
      "(ours: one server process on core %d, buffer pool %" PRId64 " KB, log buffer %" PRId64
      " KB; the lookups a pass of %d, each result\n"
      " fetched and closed; the join's and the count's rows fetched, the sort timed to the\n"
      " statement's reply with its result stored; %d autocommit INSERTs one pass; the DELETE\n"
      " and the load one run. PostgreSQL: fsync on, max_parallel_workers_per_gather 0,\n"
      " psql's \\timing summed over a pass, the sort with OFFSET rows-1. DuckDB: one thread,\n"
      " in memory (its commits do not reach a disk), through node.)\n",
      core, o.pool_kb > 0 ? o.pool_kb : std::max<int64_t>(4096, run.rows / 8), o.logbuf_kb,
      o.lookups, o.inserts);
  for (const figures* f : {&ours, &pg, &duck}) {
    if (!f->note.empty()) std::printf("note: %s\n", f->note.c_str());
    if (!f->error.empty()) std::printf("error: %s\n", f->error.c_str());
  }
}

// Each shape's time at each size over its time at the first, against
// n log n's growth over the same sizes.
void print_growth(const std::vector<size_run>& runs) {
  const size_run& base = runs.front();
  const auto nlogn = [](int64_t n) { return static_cast<double>(n) * std::log2(double(n)); };
  std::printf("\ngrowth over the first size (time / time at %" PRId64
              " rows; bound n log n; PG beside)\n",
              base.rows);
  std::printf("%-20s", "shape");
  for (size_t r = 1; r < runs.size(); ++r) {
    char head[32];
    std::snprintf(head, sizeof head, "%" PRId64 " rows", runs[r].rows);
    std::printf(" %13s %7s %7s %-6s", head, "bound", "PG", "");
  }
  std::printf("\n");
  for (int sh = 0; sh < kShapes; ++sh) {
    std::printf("%-20s", kName[sh]);
    for (size_t r = 1; r < runs.size(); ++r) {
      const double bound = nlogn(runs[r].rows) / nlogn(base.rows);
      const double a0 = base.ours.ms[sh], a = runs[r].ours.ms[sh];
      const double p0 = base.pg.ms[sh], p = runs[r].pg.ms[sh];
      const bool measured = a0 > 0 && a > 0;
      std::printf(" %13s %7.2f %7s %-6s",
                  measured ? bench_table::figure(a / a0, "%.2f").c_str() : "-", bound,
                  p0 > 0 && p > 0 ? bench_table::figure(p / p0, "%.2f").c_str() : "-",
                  measured ? (a / a0 <= bound ? "ok" : "FASTER") : "");
    }
    std::printf("\n");
  }
}

int main_(int argc, char** argv) {
  const options o = parse(argc, argv);
  const int core = o.core >= 0 ? o.core : last_allowed_core();
  std::vector<size_run> runs(o.sizes.size());
  bool ok = true;
  for (size_t i = 0; i < o.sizes.size(); ++i) ok &= run_size(o, o.sizes[i], core, runs[i]);
  std::printf("%s\n", bench_table::machine_line().c_str());
  for (const size_run& run : runs) {
    print_size(run, o, core);
    std::printf("\n");
  }
  if (runs.size() > 1) print_growth(runs);
  return ok ? 0 : 1;
}

}  // namespace shapes

int main(int argc, char** argv) { return shapes::main_(argc, argv); }
