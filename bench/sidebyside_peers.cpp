// The peers of the side-by-side benchmark: LMDB and SQLite through their C
// interfaces, given the same data set and workloads as our storage manager,
// and PostgreSQL's many-client commits through pgbench on a throw-away
// cluster. Each engine runs with durable commits (its sync on commit).
#include <lmdb.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sidebyside.h"

namespace sidebyside {

namespace {

// ------------------------------------------------------------------ LMDB

bool lmdb_failed(int rc, figures& f, const char* what) {
  // Returns true on failure, so calls can be chained with || and stop at the first bad one. Only
  // the first message is kept: a later error is often a consequence of it.
  if (rc == MDB_SUCCESS) return false;
  if (f.error.empty()) f.error = std::string(what) + ": " + mdb_strerror(rc);
  return true;
}

// Owns one environment for a whole run. Each phase works on what the earlier ones left in the same
// database, so the order in run() matters.
class lmdb_bench {
 public:
  lmdb_bench(const data_set& d, const std::string& dir) : _d(d), _dir(dir) {}
  ~lmdb_bench() {
    if (_env != nullptr) mdb_env_close(_env);
  }

  figures run() {
    // The first phase to fail ends the chain, and the figures of the phases after it keep their
    // initial values. Lookups and scan come before the commit phases, which add further keys to
    // the same table.
    if (open() && insert_all() && lookups() && scan() && commits_one()) commits_many();
    return _f;
  }

 private:
  bool open() {
    // The map size is a hard limit for LMDB: a put beyond it fails with MDB_MAP_FULL. So it counts
    // the keys of all phases, at four times their raw size, plus 64 MB. With 1,100,000 keys and,
    // say, 116 bytes per entry that is 510,400,000 + 67,108,864 bytes. The int64_t{} keeps clients
    // * commits_each from overflowing an int.
    const size_t map =
        static_cast<size_t>(_d.n + _d.commits_one + int64_t{_d.clients} * _d.commits_each) *
            (kKeyLen + kValueLen) * 4 +
        (size_t{64} << 20);
    // The reader limit can only be set between create and open. Flags of 0 leave LMDB's sync at
    // each commit switched on. If a step after create fails, _env is already set and the
    // destructor closes it.
    if (lmdb_failed(mdb_env_create(&_env), _f, "mdb_env_create") ||
        lmdb_failed(mdb_env_set_mapsize(_env, map), _f, "mdb_env_set_mapsize") ||
        lmdb_failed(mdb_env_set_maxreaders(_env, 256), _f, "mdb_env_set_maxreaders") ||
        lmdb_failed(mdb_env_open(_env, _dir.c_str(), 0, 0600), _f, "mdb_env_open")) {
      return false;
    }
    MDB_txn* txn = nullptr;
    // The null name selects the unnamed main database, so no limit on named databases has to be
    // set. The commit makes _dbi usable by later transactions, including those of other threads.
    return !lmdb_failed(mdb_txn_begin(_env, nullptr, 0, &txn), _f, "mdb_txn_begin") &&
           !lmdb_failed(mdb_dbi_open(txn, nullptr, 0, &_dbi), _f, "mdb_dbi_open") &&
           !lmdb_failed(mdb_txn_commit(txn), _f, "mdb_txn_commit");
  }

  // Returns an error code rather than recording it: clients call it too.
  int put(MDB_txn* txn, int64_t i) {
    char k[kKeyLen], v[kValueLen];
    data_set::key(i, k);
    data_set::value(i, v);
    MDB_val key{kKeyLen, k}, val{kValueLen, v};
    // With flags of 0 a key that already exists is overwritten without an error, unlike the plain
    // INSERT used for SQLite.
    return mdb_put(txn, _dbi, &key, &val, 0);
  }

  int commit_key(int64_t i) {
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(_env, nullptr, 0, &txn);
    if (rc != MDB_SUCCESS) return rc;
    rc = put(txn, i);
    // A failed put leaves the transaction open, and it would keep the single writer lock, so it is
    // aborted here. mdb_txn_commit frees the transaction even when it fails, so nothing is aborted
    // after it.
    if (rc != MDB_SUCCESS) {
      mdb_txn_abort(txn);
      return rc;
    }
    return mdb_txn_commit(txn);
  }

  bool insert_all() {
    const auto t0 = std::chrono::steady_clock::now();
    MDB_txn* txn = nullptr;
    if (lmdb_failed(mdb_txn_begin(_env, nullptr, 0, &txn), _f, "mdb_txn_begin")) return false;
    // The whole load is one write transaction, and the rate includes its closing commit and sync.
    for (int64_t i = 0; i < _d.n; ++i) {
      if (lmdb_failed(put(txn, i), _f, "mdb_put")) {
        mdb_txn_abort(txn);
        return false;
      }
    }
    if (lmdb_failed(mdb_txn_commit(txn), _f, "mdb_txn_commit")) return false;
    _f.inserts_per_s = _d.n / seconds_since(t0);
    return true;
  }

  bool lookups() {
    const auto t0 = std::chrono::steady_clock::now();
    char k[kKeyLen], v[kValueLen];
    for (int64_t at = 0; at < _d.n; at += kLookupsPerXct) {
      MDB_txn* txn = nullptr;
      if (lmdb_failed(mdb_txn_begin(_env, nullptr, MDB_RDONLY, &txn), _f, "mdb_txn_begin")) {
        return false;
      }
      // The last batch may be short: with 250 keys and batches of 100, at takes 0, 100 and 200,
      // and the last end is 250.
      const int64_t end = std::min<int64_t>(_d.n, at + kLookupsPerXct);
      for (int64_t j = at; j < end; ++j) {
        const int64_t i = _d.lookup_order[j];
        data_set::key(i, k);
        MDB_val key{kKeyLen, k}, val{};
        // val points into the memory map and is valid only while the transaction lives, so the
        // value must be copied out before the abort below.
        if (lmdb_failed(mdb_get(txn, _dbi, &key, &val), _f, "mdb_get")) {
          mdb_txn_abort(txn);
          return false;
        }
        // Copied out, as the other engines hand values over.
        std::memcpy(v, val.mv_data, std::min<size_t>(val.mv_size, sizeof v));
        // Passes the stored length, not the clipped number of bytes copied, so that a value of the
        // wrong size is not hidden by the copy.
        if (!lookup_found(i, v, val.mv_size, _f.error)) {
          mdb_txn_abort(txn);
          return false;
        }
      }
      // A read-only transaction has nothing to commit; aborting it just releases its snapshot.
      mdb_txn_abort(txn);
    }
    _f.lookups_per_s = _d.n / seconds_since(t0);
    return true;
  }

  bool scan() {
    double best = 0;
    for (int pass = 0; pass < kScanPasses; ++pass) {
      MDB_txn* txn = nullptr;
      MDB_cursor* cur = nullptr;
      if (lmdb_failed(mdb_txn_begin(_env, nullptr, MDB_RDONLY, &txn), _f, "mdb_txn_begin")) {
        return false;
      }
      if (lmdb_failed(mdb_cursor_open(txn, _dbi, &cur), _f, "mdb_cursor_open")) {
        mdb_txn_abort(txn);
        return false;
      }
      const auto t0 = std::chrono::steady_clock::now();
      scan_tally t;
      MDB_val key, val;
      // Walks the entries in key order until a call returns something other than MDB_SUCCESS,
      // normally MDB_NOTFOUND after the last entry.
      for (int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == MDB_SUCCESS;
           rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
        std::memcpy(t.key(), key.mv_data, std::min<size_t>(key.mv_size, kKeyLen));
        std::memcpy(t.value(), val.mv_data, std::min<size_t>(val.mv_size, kValueLen));
        t.count(key.mv_size, val.mv_size);
      }
      // The time is taken before cursor and transaction are closed, so that it covers the walk
      // alone.
      const double s = seconds_since(t0);
      mdb_cursor_close(cur);
      mdb_txn_abort(txn);
      if (!t.check(_d, s, best, _f.error)) return false;
    }
    _f.scan_mb_per_s = best;
    return true;
  }

  bool commits_one() {
    const auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < _d.commits_one; ++j) {
      if (lmdb_failed(commit_key(_d.one_key(j)), _f, "commit")) return false;
    }
    _f.commits_one_per_s = _d.commits_one / seconds_since(t0);
    return true;
  }

  // One writer at a time: LMDB serialises write transactions.
  void commits_many() {
    // One slot per client: the threads never write to _f, which has no lock, and each touches only
    // its own element. The slots are read after the joins.
    std::vector<int> errors(_d.clients, MDB_SUCCESS);
    std::vector<std::thread> clients;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < _d.clients; ++c) {
      clients.emplace_back([this, c, &errors] {
        for (int j = 0; j < _d.commits_each && errors[c] == MDB_SUCCESS; ++j) {
          errors[c] = commit_key(_d.many_key(c, j));
        }
      });
    }
    for (auto& t : clients) t.join();
    const double s = seconds_since(t0);
    // A single failed client leaves the rate unset, since the total below assumes that all commits
    // were made.
    for (int e : errors) {
      if (lmdb_failed(e, _f, "client commit")) return;
    }
    _f.commits_many_per_s = double(_d.clients) * _d.commits_each / s;
  }

  const data_set& _d;
  const std::string _dir;
  figures _f;
  MDB_env* _env = nullptr;
  // Set once in open() and then only read, which lets the client threads share it.
  MDB_dbi _dbi = 0;
};

// ---------------------------------------------------------------- SQLite

// A connection in WAL mode whose commits sync (synchronous FULL), with a
// page cache larger than the data.
class sqlite_conn {
 public:
  sqlite_conn(const std::string& path, int64_t cache_kb) {
    if (sqlite3_open(path.c_str(), &_db) != SQLITE_OK) {
      _error = "open: " + std::string(sqlite3_errmsg(_db));
      return;
    }
    // In milliseconds, so ten minutes. Without it a writer that meets another's lock would get
    // SQLITE_BUSY at once instead of waiting.
    sqlite3_busy_timeout(_db, 600000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // A negative cache_size is in KB; a positive one would count pages.
    exec("PRAGMA cache_size=-" + std::to_string(cache_kb));
  }
  ~sqlite_conn() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt* s : _stmts) sqlite3_finalize(s);
    sqlite3_close(_db);
  }
  sqlite_conn(const sqlite_conn&) = delete;
  sqlite_conn& operator=(const sqlite_conn&) = delete;

  bool ok() const { return _error.empty(); }
  const std::string& error() const { return _error; }

  bool exec(const std::string& sql) {
    if (!ok()) return false;
    char* msg = nullptr;
    if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      _error = sql + ": " + (msg ? msg : "?");
      sqlite3_free(msg);
      return false;
    }
    return true;
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (!ok()) return nullptr;
    if (sqlite3_prepare_v2(_db, sql, -1, &s, nullptr) != SQLITE_OK) {
      _error = std::string(sql) + ": " + sqlite3_errmsg(_db);
      return nullptr;
    }
    // The connection keeps ownership; callers must not finalize the statement or use it after the
    // connection is gone.
    _stmts.push_back(s);
    return s;
  }
  // Steps s to want (SQLITE_DONE or SQLITE_ROW); any other result is the
  // connection's error.
  bool step(sqlite3_stmt* s, int want) {
    const int rc = sqlite3_step(s);
    if (rc == want) return true;
    _error = std::string("step: ") + sqlite3_errmsg(_db);
    return false;
  }

 private:
  sqlite3* _db = nullptr;
  std::string _error;
  std::vector<sqlite3_stmt*> _stmts;
};

class sqlite_bench {
 public:
  sqlite_bench(const data_set& d, const std::string& dir) : _d(d), _path(dir + "/db") {}

  figures run() {
    // Stays open, with no transaction of its own, while the clients of commits_many use their
    // connections to the same file.
    sqlite_conn c(_path, cache_kb());
    // WITHOUT ROWID stores the rows in the primary key's own tree, so a lookup needs one descent
    // rather than an index search followed by a row search.
    if (c.exec("CREATE TABLE kv (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID") &&
        insert_all(c) && lookups(c) && scan(c) && commits_one(c)) {
      commits_many();
    }
    if (_f.error.empty() && !c.ok()) _f.error = c.error();
    return _f;
  }

 private:
  int64_t cache_kb() const {
    // In KB, at four times the raw data but at least 64 MB. With, say, 116 bytes per entry,
    // 1,000,000 keys give 464,000,000 / 1024 = 453,125 KB.
    return std::max<int64_t>(65536, _d.n * 4 * (kKeyLen + kValueLen) / 1024);
  }

  static bool insert(sqlite_conn& c, sqlite3_stmt* ins, int64_t i) {
    char k[kKeyLen], v[kValueLen];
    data_set::key(i, k);
    data_set::value(i, v);
    // SQLITE_STATIC makes SQLite keep the pointer instead of a copy. That holds because the step
    // runs while k and v are in scope, and each call binds both again.
    sqlite3_bind_blob(ins, 1, k, kKeyLen, SQLITE_STATIC);
    sqlite3_bind_blob(ins, 2, v, kValueLen, SQLITE_STATIC);
    const bool ok = c.step(ins, SQLITE_DONE);
    // Needed before the statement can be bound again, and done after a failed step too; step() has
    // already saved the message.
    sqlite3_reset(ins);
    return ok;
  }

  bool insert_all(sqlite_conn& c) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt* ins = c.prepare("INSERT INTO kv VALUES (?, ?)");
    if (ins == nullptr || !c.exec("BEGIN")) return false;
    for (int64_t i = 0; i < _d.n; ++i) {
      if (!insert(c, ins, i)) return false;
    }
    if (!c.exec("COMMIT")) return false;
    _f.inserts_per_s = _d.n / seconds_since(t0);
    return true;
  }

  bool lookups(sqlite_conn& c) {
    sqlite3_stmt* get = c.prepare("SELECT v FROM kv WHERE k = ?");
    if (get == nullptr) return false;
    const auto t0 = std::chrono::steady_clock::now();
    char k[kKeyLen], v[kValueLen];
    for (int64_t at = 0; at < _d.n; at += kLookupsPerXct) {
      if (!c.exec("BEGIN")) return false;
      const int64_t end = std::min<int64_t>(_d.n, at + kLookupsPerXct);
      for (int64_t j = at; j < end; ++j) {
        const int64_t i = _d.lookup_order[j];
        data_set::key(i, k);
        sqlite3_bind_blob(get, 1, k, kKeyLen, SQLITE_STATIC);
        // A missing key yields SQLITE_DONE instead of a row, which step() records as an error,
        // ending the run.
        if (!c.step(get, SQLITE_ROW)) return false;
        const int len = sqlite3_column_bytes(get, 0);
        std::memcpy(v, sqlite3_column_blob(get, 0), std::min<size_t>(len, sizeof v));
        // Ends the read only after the value is copied, since the column's memory is not valid
        // beyond the reset.
        sqlite3_reset(get);
        if (!lookup_found(i, v, len, _f.error)) return false;
      }
      if (!c.exec("COMMIT")) return false;
    }
    _f.lookups_per_s = _d.n / seconds_since(t0);
    return true;
  }

  bool scan(sqlite_conn& c) {
    sqlite3_stmt* all = c.prepare("SELECT k, v FROM kv ORDER BY k");
    if (all == nullptr) return false;
    double best = 0;
    for (int pass = 0; pass < kScanPasses; ++pass) {
      if (!c.exec("BEGIN")) return false;
      const auto t0 = std::chrono::steady_clock::now();
      scan_tally t;
      for (;;) {
        const int rc = sqlite3_step(all);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          _f.error = "scan step failed";
          return false;
        }
        const int klen = sqlite3_column_bytes(all, 0);
        std::memcpy(t.key(), sqlite3_column_blob(all, 0), std::min<size_t>(klen, kKeyLen));
        const int vlen = sqlite3_column_bytes(all, 1);
        std::memcpy(t.value(), sqlite3_column_blob(all, 1), std::min<size_t>(vlen, kValueLen));
        t.count(klen, vlen);
      }
      // Rewinds the statement so that the next pass starts again at the first key.
      sqlite3_reset(all);
      const double s = seconds_since(t0);
      if (!c.exec("COMMIT") || !t.check(_d, s, best, _f.error)) return false;
    }
    _f.scan_mb_per_s = best;
    return true;
  }

  // Each insert its own (autocommit) transaction.
  bool commits_one(sqlite_conn& c) {
    sqlite3_stmt* ins = c.prepare("INSERT INTO kv VALUES (?, ?)");
    if (ins == nullptr) return false;
    const auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < _d.commits_one; ++j) {
      if (!insert(c, ins, _d.one_key(j))) return false;
    }
    _f.commits_one_per_s = _d.commits_one / seconds_since(t0);
    return true;
  }

  // A connection per client thread; writers wait for the database lock.
  void commits_many() {
    std::vector<std::string> errors(_d.clients);
    std::vector<std::thread> clients;
    // The clock also covers opening each client's connection and preparing its statement, as both
    // happen in the thread.
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < _d.clients; ++c) {
      clients.emplace_back([this, c, &errors] {
        sqlite_conn conn(_path, 2048);
        sqlite3_stmt* ins = conn.prepare("INSERT INTO kv VALUES (?, ?)");
        for (int j = 0; ins != nullptr && j < _d.commits_each; ++j) {
          if (!insert(conn, ins, _d.many_key(c, j))) break;
        }
        errors[c] = conn.error();
      });
    }
    for (auto& t : clients) t.join();
    const double s = seconds_since(t0);
    for (const std::string& e : errors) {
      if (!e.empty()) {
        _f.error = "client: " + e;
        return;
      }
    }
    _f.commits_many_per_s = double(_d.clients) * _d.commits_each / s;
  }

  const data_set& _d;
  const std::string _path;
  figures _f;
};

// ------------------------------------------------------------ PostgreSQL

// The newest installed PostgreSQL's program folder, or empty.
std::string postgres_bin() {
  std::string best;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty loop instead of an exception, and
  // the result is then the empty string.
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = e.path().string() + "/bin";
    if (::access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
        ::access((bin + "/pgbench").c_str(), X_OK) == 0 && bin > best) {
      best = bin;
    }
  }
  return best;
}

std::string quoted(const std::string& s) {
  // Wraps s for the shell. A single quote inside closes the string, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

figures run_lmdb(const data_set& d, const std::string& dir) { return lmdb_bench(d, dir).run(); }

figures run_sqlite(const data_set& d, const std::string& dir) { return sqlite_bench(d, dir).run(); }

// Returns the transactions per second, or -1 with the reason in note.
double run_pgbench(int clients, int commits_each, const std::string& dir, std::string& note) {
  const std::string bin = postgres_bin();
  if (bin.empty()) {
    note = "not installed; column skipped";
    return -1;
  }
  // PostgreSQL refuses to run as root: then the cluster belongs to the
  // postgres user, who must reach the folder.
  std::string as;
  // The folder changes owner so that initdb can create the cluster in it, and mode 0711 on the
  // parent lets the postgres user pass through without listing it.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        ::chmod(std::filesystem::path(dir).parent_path().c_str(), 0711) != 0) {
      note = "running as root without a postgres user; column skipped";
      return -1;
    }
    as = "runuser -u postgres -- ";
  }
  const std::string data = dir + "/data", log = dir + "/server.log", out = dir + "/pgbench.out";
  // Between 20000 and 39999, taken from the process id so that concurrent runs seldom collide:
  // process 45123 gets 25123.
  const std::string port = std::to_string(20000 + ::getpid() % 20000);
  const std::string conn = " -h 127.0.0.1 -p " + port + " -U bench ";
  {
    // The block closes the stream, so the script is fully written before pgbench reads it.
    std::ofstream script(dir + "/insert.sql");
    // A 16-byte key (an md5) and a 100-byte value, one row per transaction.
    script << "INSERT INTO kv VALUES (decode(md5(random()::text || clock_timestamp()::text), "
              "'hex'), decode(repeat('ab', 100), 'hex'));\n";
  }
  // Each step needs the one before: create the cluster, start the server, create the table, run
  // the clients. The -w makes pg_ctl wait until the server is ready for psql. The --no-sync
  // concerns only initdb's own files; the server runs with fsync on. The -n skips vacuuming
  // pgbench's standard tables, which do not exist here, and -t counts per client.
  const std::string steps[] = {
      as + bin + "/initdb -D " + quoted(data) + " -A trust -U bench --no-sync > " +
          quoted(dir + "/initdb.out") + " 2>&1",
      as + bin + "/pg_ctl -D " + quoted(data) + " -l " + quoted(log) + " -w -o " +
          quoted("-p " + port + " -k " + dir +
                 " -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on"
                 " -c max_connections=" +
                 std::to_string(clients + 10) + " -c shared_buffers=256MB") +
          " start > /dev/null",
      as + bin + "/psql -q" + conn + "-d postgres -c " +
          quoted("CREATE TABLE kv (k bytea PRIMARY KEY, v bytea NOT NULL)") + " > /dev/null",
      as + bin + "/pgbench -n" + conn + "-c " + std::to_string(clients) + " -j " +
          std::to_string(std::min(clients, 8)) + " -t " + std::to_string(commits_each) + " -f " +
          quoted(dir + "/insert.sql") + " postgres > " + quoted(out) + " 2>&1",
  };
  double tps = -1;
  int done = 0;
  for (const std::string& s : steps) {
    if (std::system(s.c_str()) != 0) {
      note = "failed: " + s;
      break;
    }
    ++done;
  }
  // All four steps succeeded, so the output file is complete.
  if (done == 4) {
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      // The 6 is the length of "tps = "; strtod stops at the first character after the number. If
      // several lines match, the last one counts.
      if (line.rfind("tps = ", 0) == 0) tps = std::strtod(line.c_str() + 6, nullptr);
    }
    if (tps < 0) note = "no tps line in pgbench's output";
  }
  // Two finished steps mean the server is up, so it is stopped even when creating the table or
  // running pgbench failed. An immediate stop skips the final checkpoint, which a throw-away
  // cluster does not need.
  if (done >= 2) {
    const std::string stop =
        as + bin + "/pg_ctl -D " + quoted(data) + " -m immediate -w stop > /dev/null 2>&1";
    (void)std::system(stop.c_str());
  }
  return tps;
}

}  // namespace sidebyside
