// What the SQL benchmarks that set our server beside PostgreSQL and DuckDB
// share (bench_sql_sidebyside, bench_sql_shapes): our server program started
// on one core and a session of its client library, psql's timings, the node
// runner of DuckDB, the run's scratch folder, and small helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_adt.h"
#include "pg_peer.h"
#include "tarv_connect.h"

class ServerProcess;

namespace sqlbench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// A 64-bit mix (splitmix64's finalizer): the generators' hash.
inline uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

double median(std::vector<double> v);

// The last core this process may run on (0 when it cannot tell).
int last_allowed_core();

// A text with each single quote doubled, for a string literal of SQL.
std::string sql_quoted(const std::string& s);

// A large buffered writer of text lines.
class text_out {
 public:
  explicit text_out(const std::string& path);
  ~text_out() { (void)close(); }
  text_out(const text_out&) = delete;
  text_out& operator=(const text_out&) = delete;
  bool ok() const { return _f != nullptr && !_failed; }
  void put(const char* s) { _failed |= std::fputs(s, _f) < 0; }
  bool close();

 private:
  std::FILE* _f;
  bool _failed = false;
};

// A run's scratch folder: prefix.XXXXXX under dir, absolute (the peers read
// its files from folders of their own), with the sub-folders named and
// "csv" readable by PostgreSQL's user; removed with the object.
class run_folder {
 public:
  run_folder(const std::string& dir, const char* prefix, const std::vector<std::string>& subs);
  ~run_folder();
  run_folder(const run_folder&) = delete;
  run_folder& operator=(const run_folder&) = delete;
  bool ok() const { return !_root.empty(); }
  std::string path(const std::string& sub) const { return _root + "/" + sub; }
  const std::string& root() const { return _root; }
  // Lets PostgreSQL's user read a CSV file written under "csv".
  static void share(const std::string& file);

 private:
  std::string _root;
};

// The folder holding node_modules/@duckdb/node-api that TARV_DUCKDB_DIR
// names; empty with why in note when DuckDB is not wanted or not found.
std::string duckdb_folder(bool wanted, std::string& note);

// Runs a node script (written to dir/run.cjs) with args; its standard
// output in out, false with node's error in error.
bool run_node(const std::string& script, const std::string& dir,
              const std::vector<std::string>& args, std::string& out, std::string& error);

// ------------------------------------------------------------------ ours

// Our server program as one process on one core, its data directory under
// dir, with a buffer pool of pool_kb, a catalog quota, a log of log_kb and,
// when logbuf_kb > 0, a log buffer of logbuf_kb (else the server's own).
class our_server {
 public:
  our_server();
  ~our_server();
  bool start(const std::string& dir, int core, int64_t pool_kb, int64_t catalog_kb, int64_t log_kb,
             std::string& error, int64_t logbuf_kb = 0);
  // A file of the server's file root (LOAD TABLE reads there).
  std::string load_file(const std::string& name) const;
  int port() const;
  pid_t pid() const;
  // SIGTERM, and the clean end of the process.
  bool stop(std::string& error);

 private:
  std::string _saved_tmpdir;
  bool _had_tmpdir = false;
  std::unique_ptr<ServerProcess> _s;
};

// One session of our server: statements through the public cursor.
class our_session {
 public:
  explicit our_session(int port);

  bool login(std::string& error);
  bool exec(const std::string& text, std::string& error);
  // Runs the query into its stored result; each row's cells go to row
  // (none when row is empty); answered is when the reply and those rows
  // were in, before the result is closed (its drop is a statement of its
  // own). A cell of a null is "NULL"; a string's cell is its characters.
  bool query(const std::string& text, const std::function<bool(std::vector<std::string>&)>& row,
             clock_type::time_point& answered, std::string& error);

 private:
  bool failed(const std::string& text, std::string& error);

  TarvErrorStatus _status{TarvErrorStatus::kExtended};
  TarvConnect _conn;
  TarvCursor _cursor{_conn, TarvErrorStatus::kExtended};
};

// ------------------------------------------------------------ PostgreSQL

// The milliseconds psql's \timing printed among a statement's rows; -1
// when there is none.
double timing_ms(const std::vector<PgPeer::Row>& rows);
// A row's cells, "NULL" for a null.
std::vector<std::string> cells_of(const PgPeer::Row& r);

}  // namespace sqlbench
