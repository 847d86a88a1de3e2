// The SQL side-by-side benchmark's shared parts: the generated tables
// f(id, k, dk, v) and d(dk, cat) with the exact answers of the three timed
// queries, what each engine measured and answered, and the runners of our
// server and of the peers (bench_sql_sidebyside.cpp prints them as one table).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sqlsbs {

// The three timed queries, as every engine runs them (Q3 in PostgreSQL and
// DuckDB with "offset" rows-1, so that one row comes back).
constexpr int kQueries = 3;
extern const char* const kQueryName[kQueries];
extern const char* const kQueryText[kQueries];

// One aggregate group: its count and sum.
struct group {
  int64_t count = 0;
  double sum = 0;
};

// One sorted row of Q3.
struct sorted_row {
  int64_t id = -1;
  double v = 0;
};

// What an engine answered: Q1's groups by k, Q2's by cat, Q3's row count
// and first and last rows (a negative count: not read).
struct answers {
  std::map<int64_t, group> q1, q2;
  int64_t q3_rows = -1;
  sorted_row q3_first, q3_last;
};

// Row i of f: id i+1, k in 0..999, dk in 0..dim-1, v a multiple of 0.25 in
// 0..999.75 (exact in REAL); row j of d: dk j, cat in 0..99. Deterministic.
struct tables {
  tables(int64_t rows, int64_t dim);
  int64_t rows, dim;
  int32_t k(int64_t i) const;
  int32_t dk(int64_t i) const;
  int32_t quarters(int64_t i) const;  // v * 4
  double v(int64_t i) const { return quarters(i) / 4.0; }
  int32_t cat(int64_t j) const;
  // Our load format (one value a line, a blank line after each tuple) and
  // CSV, for f and d.
  bool write_load(const std::string& f_path, const std::string& d_path) const;
  bool write_csv(const std::string& f_path, const std::string& d_path) const;
  // The exact answers, added up in integers.
  answers exact() const;

 private:
  // f's rows in f_form (id, k, dk, v's text), d's in d_form (dk, cat).
  bool write(const std::string& f_path, const std::string& d_path, const char* f_form,
             const char* d_form) const;
};

// Median of the timed runs and load figures, in seconds; negative when not
// measured.
struct figures {
  double query_s[kQueries] = {-1, -1, -1};
  double load_s = -1;   // both tables' loads
  double stats_s = -1;  // statistics after the load (RUNSTATS, ANALYZE)
  answers got;
  std::string note;   // why the engine was skipped
  std::string error;  // what went wrong; the figures stop there
};

// Each runner loads the tables (load files or CSV written under dir) and
// runs each query runs times after one warm-up run. Our server runs on
// core with a buffer pool of pool_kb.
figures run_ours(const tables& t, const std::string& dir, int runs, int core, int64_t pool_kb);
figures run_postgres(const tables& t, const std::string& csv_dir, const std::string& dir, int runs);
// duckdb_dir holds node_modules/@duckdb/node-api.
figures run_duckdb(const std::string& duckdb_dir, const std::string& csv_dir,
                   const std::string& dir, int64_t rows, int runs);

}  // namespace sqlsbs
