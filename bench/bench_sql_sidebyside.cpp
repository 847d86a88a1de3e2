// Our SQL side by side with PostgreSQL (serial) and DuckDB (one thread): the
// same generated f and d loaded into each (LOAD TABLE, COPY), the filtered
// aggregation, the hash join and the sort timed warm, every answer checked
// against the exact ones, printed as one table with our targets.
//
//   bench_sql_sidebyside [--rows N] [--dim N] [--runs N] [--dir D] [--core C]
//                        [--pool KB] [--no-pg] [--no-duckdb]
//
// Our server's buffer pool holds f by default (rows / 8 KB).
// DuckDB runs through its npm package @duckdb/node-api, found in the folder
// TARV_DUCKDB_DIR names (there "npm install @duckdb/node-api"); without it
// DuckDB is skipped with a message and the figures recorded on the build
// machine stand as its yardstick. Files go to a fresh folder under D, removed at the
// end.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_root.h"
#include "sql_engines.h"
#include "sql_sidebyside.h"
#include "table_text.h"

namespace sqlsbs {

using namespace sqlbench;

const char* const kQueryName[kQueries] = {"BM_Q1FilterAgg", "BM_Q2HashJoin", "BM_Q3Sort"};
const char* const kQueryText[kQueries] = {
    "select k, count(*), sum(v) from f where v < 300 group by k",
    "select d.cat, count(*), sum(f.v) from f, d where f.dk = d.dk group by d.cat",
    "select id, v from f order by v, id",
};

namespace {

constexpr uint64_t kFactSeed = 0x5eed0140;
constexpr uint64_t kDimSeed = 0xd1e50140;

// Q1's filter, v < 300, in quarters.
constexpr int32_t kQ1Below = 1200;

// v's text: its quarters as a decimal with at most two places.
void v_text(int32_t quarters, char* out) {
  static const char* const kFrac[4] = {"", ".25", ".5", ".75"};
  std::sprintf(out, "%d%s", quarters / 4, kFrac[quarters % 4]);
}

}  // namespace

tables::tables(int64_t rows_, int64_t dim_) : rows(rows_), dim(dim_) {}

int32_t tables::k(int64_t i) const {
  return static_cast<int32_t>(mix64(kFactSeed ^ static_cast<uint64_t>(i)) % 1000);
}
int32_t tables::dk(int64_t i) const {
  return static_cast<int32_t>((mix64(kFactSeed ^ static_cast<uint64_t>(i)) >> 12) %
                              static_cast<uint64_t>(dim));
}
int32_t tables::quarters(int64_t i) const {
  return static_cast<int32_t>((mix64(kFactSeed ^ static_cast<uint64_t>(i)) >> 40) % 4000);
}
int32_t tables::cat(int64_t j) const {
  return static_cast<int32_t>(mix64(kDimSeed ^ static_cast<uint64_t>(j)) % 100);
}

bool tables::write(const std::string& f_path, const std::string& d_path, const char* f_form,
                   const char* d_form) const {
  text_out f(f_path), d(d_path);
  char line[96], v[24];
  for (int64_t i = 0; i < rows && f.ok(); ++i) {
    v_text(quarters(i), v);
    std::snprintf(line, sizeof line, f_form, i + 1, k(i), dk(i), v);
    f.put(line);
  }
  for (int64_t j = 0; j < dim && d.ok(); ++j) {
    std::snprintf(line, sizeof line, d_form, j, cat(j));
    d.put(line);
  }
  return f.close() && d.close();
}

bool tables::write_load(const std::string& f_path, const std::string& d_path) const {
  return write(f_path, d_path, "%" PRId64 "\n%d\n%d\n%s\n\n", "%" PRId64 "\n%d\n\n");
}

bool tables::write_csv(const std::string& f_path, const std::string& d_path) const {
  return write(f_path, d_path, "%" PRId64 ",%d,%d,%s\n", "%" PRId64 ",%d\n");
}

answers tables::exact() const {
  std::map<int64_t, int64_t> q1_quarters, q2_quarters;
  answers a;
  std::vector<int32_t> cats(static_cast<size_t>(dim));
  for (int64_t j = 0; j < dim; ++j) cats[static_cast<size_t>(j)] = cat(j);
  int32_t lo = 4000, hi = -1;
  for (int64_t i = 0; i < rows; ++i) {
    const int32_t q = quarters(i);
    if (q < kQ1Below) {
      ++a.q1[k(i)].count;
      q1_quarters[k(i)] += q;
    }
    const int32_t c = cats[static_cast<size_t>(dk(i))];
    ++a.q2[c].count;
    q2_quarters[c] += q;
    // Ties of v go by id, which rises with i: the first of the smallest
    // and the last of the largest.
    if (q < lo) {
      lo = q;
      a.q3_first = {i + 1, q / 4.0};
    }
    if (q >= hi) {
      hi = q;
      a.q3_last = {i + 1, q / 4.0};
    }
  }
  for (auto& [key, g] : a.q1) g.sum = static_cast<double>(q1_quarters[key]) / 4.0;
  for (auto& [key, g] : a.q2) g.sum = static_cast<double>(q2_quarters[key]) / 4.0;
  a.q3_rows = rows;
  return a;
}

namespace {

struct options {
  int64_t rows = 10000000;
  int64_t dim = -1;  // rows / 10 by default
  int runs = 5;
  std::string dir = scratch_root().string();
  int core = -1;         // the last core this program may run on by default
  int64_t pool_kb = -1;  // our buffer pool; rows / 8 by default
  bool pg = true;
  bool duckdb = true;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_sql_sidebyside [--rows N] [--dim N] [--runs N] [--dir D] "
               "[--core C] [--pool KB] [--no-pg] [--no-duckdb]\n");
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int64_t lo, int64_t hi) {
      if (i + 1 >= argc) usage();
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || v < lo || v > hi) usage();
      return static_cast<int64_t>(v);
    };
    if (a == "--rows") {
      o.rows = number(1, 100000000);
    } else if (a == "--dim") {
      o.dim = number(1, 10000000);
    } else if (a == "--runs") {
      o.runs = static_cast<int>(number(1, 100));
    } else if (a == "--core") {
      o.core = static_cast<int>(number(0, CPU_SETSIZE - 1));
    } else if (a == "--pool") {
      o.pool_kb = number(1024, 64 << 20);
    } else if (a == "--dir") {
      if (i + 1 >= argc) usage();
      o.dir = argv[++i];
    } else if (a == "--no-pg") {
      o.pg = false;
    } else if (a == "--no-duckdb") {
      o.duckdb = false;
    } else {
      usage();
    }
  }
  if (o.dim < 0) o.dim = std::max<int64_t>(1, o.rows / 10);
  if (o.pool_kb < 0) o.pool_kb = std::max<int64_t>(4096, o.rows / 8);
  return o;
}

// How far an engine's answers are from the exact ones: the largest
// relative error of a sum (counts and rows must be exact); false with
// the first difference in error.
bool check(const answers& want, const answers& got, double tolerance, double& worst,
           std::string& error) {
  worst = 0;
  const auto groups = [&](const char* q, const std::map<int64_t, group>& w,
                          const std::map<int64_t, group>& g) {
    if (w.size() != g.size()) {
      error = std::string(q) + ": " + std::to_string(g.size()) + " groups, not " +
              std::to_string(w.size());
      return false;
    }
    for (const auto& [key, wg] : w) {
      const auto it = g.find(key);
      if (it == g.end() || it->second.count != wg.count) {
        error = std::string(q) + ": group " + std::to_string(key) + " count " +
                (it == g.end() ? std::string("missing") : std::to_string(it->second.count)) +
                ", not " + std::to_string(wg.count);
        return false;
      }
      const double rel = std::fabs(it->second.sum - wg.sum) / std::max(1.0, std::fabs(wg.sum));
      worst = std::max(worst, rel);
      if (!(rel <= tolerance)) {
        char b[160];
        std::snprintf(b, sizeof b, "%s: group %" PRId64 " sum %.17g, not %.17g", q, key,
                      it->second.sum, wg.sum);
        error = b;
        return false;
      }
    }
    return true;
  };
  if (!groups("Q1", want.q1, got.q1) || !groups("Q2", want.q2, got.q2)) return false;
  const auto row = [](const sorted_row& r) {
    char b[64];
    std::snprintf(b, sizeof b, "(%" PRId64 ", %g)", r.id, r.v);
    return std::string(b);
  };
  if (got.q3_rows != want.q3_rows || got.q3_first.id != want.q3_first.id ||
      got.q3_first.v != want.q3_first.v || got.q3_last.id != want.q3_last.id ||
      got.q3_last.v != want.q3_last.v) {
    error = "Q3: " + std::to_string(got.q3_rows) + " rows from " + row(got.q3_first) + " to " +
            row(got.q3_last) + ", not " + std::to_string(want.q3_rows) + " from " +
            row(want.q3_first) + " to " + row(want.q3_last);
    return false;
  }
  return true;
}

// Recorded with one thread on the build machine at 10 M rows (ms).
constexpr double kDuckdbRecordedMs[kQueries] = {82, 178, 1320};
constexpr int64_t kRecordedRows = 10000000;
// Our times as ratios to PostgreSQL serial in the same run.
constexpr double kTarget[kQueries] = {0.8, 1.0, 1.0};

}  // namespace

int main_(int argc, char** argv) {
  const options o = parse(argc, argv);
  const run_folder root(o.dir, "sqlsbs", {"ours", "csv", "duckdb"});
  if (!root.ok()) return 1;
  const tables t(o.rows, o.dim);
  const answers want = t.exact();
  const int core = o.core >= 0 ? o.core : last_allowed_core();
  std::fprintf(stderr,
               "f %" PRId64 " rows, d %" PRId64 " rows; %d runs each; our server on core %d\n",
               t.rows, t.dim, o.runs, core);

  std::string duckdb_note;
  const std::string duckdb_dir = duckdb_folder(o.duckdb, duckdb_note);
  const bool have_duckdb = !duckdb_dir.empty();
  const bool need_csv = o.pg || have_duckdb;
  const std::string f_csv = root.path("csv/f.csv"), d_csv = root.path("csv/d.csv");
  if (need_csv && !t.write_csv(f_csv, d_csv)) {
    std::fprintf(stderr, "cannot write the CSV files under %s\n", root.root().c_str());
    return 1;
  }
  for (const std::string& p : {f_csv, d_csv})
    if (need_csv) run_folder::share(p);

  figures ours = run_ours(t, root.path("ours"), o.runs, core, o.pool_kb);
  std::fprintf(stderr, "ours done%s%s\n", ours.error.empty() ? "" : ": ", ours.error.c_str());
  figures pg;
  if (o.pg) {
    pg = run_postgres(t, root.path("csv"), root.root(), o.runs);
    std::fprintf(stderr, "postgres done%s%s%s\n", pg.error.empty() ? "" : ": ", pg.error.c_str(),
                 pg.note.c_str());
  } else {
    pg.note = "not run (--no-pg)";
  }
  figures duck;
  if (have_duckdb) {
    duck = run_duckdb(duckdb_dir, root.path("csv"), root.path("duckdb"), t.rows, o.runs);
    std::fprintf(stderr, "duckdb done%s%s\n", duck.error.empty() ? "" : ": ", duck.error.c_str());
  } else {
    duck.note = duckdb_note;
  }

  // Every engine's answers against the exact ones. PostgreSQL adds REAL
  // into a REAL (24-bit) sum, so its sums are held to 1e-3; the others add
  // in double.
  bool failed = false;
  struct engine {
    const char* name;
    figures* f;
    double tolerance;
  };
  for (const engine& e : {engine{"ours", &ours, 1e-9}, engine{"PostgreSQL", &pg, 1e-3},
                          engine{"DuckDB", &duck, 1e-9}}) {
    if (!e.f->error.empty()) {
      failed = true;
      continue;
    }
    if (e.f->got.q3_rows < 0) continue;  // not run
    double worst = 0;
    std::string error;
    if (!check(want, e.f->got, e.tolerance, worst, error)) {
      std::fprintf(stderr, "WRONG ANSWER from %s: %s\n", e.name, error.c_str());
      e.f->error = "wrong answer: " + error;
      failed = true;
    } else {
      std::fprintf(stderr, "%s: every answer exact (sums within %.1e relative)\n", e.name, worst);
    }
  }

  std::printf("%s\n", bench_table::machine_line().c_str());
  std::printf("f %" PRId64 " rows (id BIGINT, k INT, dk INT, v REAL), d %" PRId64
              " rows (dk INT, cat INT); medians of %d warm runs\n",
              t.rows, t.dim, o.runs);
  std::printf(
      "load (s): ours LOAD TABLE %s + RUNSTATS %s; PostgreSQL COPY %s + ANALYZE %s; "
      "DuckDB COPY %s\n\n",
      bench_table::figure(ours.load_s, "%.1f").c_str(),
      bench_table::figure(ours.stats_s, "%.1f").c_str(),
      bench_table::figure(pg.load_s, "%.1f").c_str(),
      bench_table::figure(pg.stats_s, "%.1f").c_str(),
      bench_table::figure(duck.load_s, "%.1f").c_str());
  const bool duck_measured = duck.error.empty() && duck.query_s[0] >= 0;
  std::printf("%-16s %10s %10s %8s %8s %-8s %10s %8s\n", "query", "ours ms", "PG ms", "x PG",
              "target", "", duck_measured ? "DuckDB ms" : "DuckDB*", "x DuckDB");
  for (int q = 0; q < kQueries; ++q) {
    const double a = ours.query_s[q] * 1e3;
    const double p = pg.error.empty() ? pg.query_s[q] * 1e3 : -1;
    const double dd = duck_measured ? duck.query_s[q] * 1e3 : kDuckdbRecordedMs[q];
    // The recorded figures are of 10 M rows: no ratio to another size.
    const bool dd_comparable = duck_measured || t.rows == kRecordedRows;
    const bool measured = a > 0 && p > 0;
    const std::string ratio = measured ? bench_table::figure(a / p, "%.2f") : "-";
    std::printf("%-16s %10s %10s %8s %8s %-8s %10s %8s\n", kQueryName[q],
                bench_table::figure(a, "%.0f").c_str(), bench_table::figure(p, "%.0f").c_str(),
                ratio.c_str(), measured ? bench_table::figure(kTarget[q], "<= %.2f").c_str() : "-",
                measured ? (a / p <= kTarget[q] ? "met" : "MISSED") : "",
                bench_table::figure(dd, "%.0f").c_str(),
                a > 0 && dd_comparable ? bench_table::figure(a / dd, "%.1f").c_str() : "-");
  }
  std::printf(
      "(ours: one server process on core %d, buffer pool %" PRId64
      " KB, its result stored and Q1/Q2's\n"
      " rows fetched through the cursor, Q3 timed to the statement's reply; PostgreSQL: psql's\n"
      " \\timing,"
      " max_parallel_workers_per_gather 0, defaults otherwise, Q3 with OFFSET rows-1; DuckDB:\n"
      " one thread, in memory, through node%s.)\n",
      core, o.pool_kb,
      duck_measured ? "" : "; * the figures recorded at 10 M rows, not measured here");
  for (const figures* f : {&pg, &duck})
    if (!f->note.empty()) std::printf("note: %s\n", f->note.c_str());
  return failed ? 1 : 0;
}

}  // namespace sqlsbs

int main(int argc, char** argv) { return sqlsbs::main_(argc, argv); }
