// The SQL benchmarks' shared engine parts: our server and its session, the
// scratch folder, psql's timings and the node runner (sql_engines.h).
#include "sql_engines.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "run_program.h"
#include "server_process.h"

namespace sqlbench {

// Sorts its own by-value copy, so the caller's order stays. No values give -1, which the
// benchmarks read as not measured. {3, 1, 2} gives 2, and {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Walks the affinity mask down from the highest possible core, so a mask of cores 0, 2 and 5 gives
// 5.
int last_allowed_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int c = CPU_SETSIZE - 1; c >= 0; --c)
    if (CPU_ISSET(c, &set)) return c;
  return 0;
}

// Adds the enclosing quotes too: it's becomes 'it''s'. Other characters, backslashes included,
// pass unchanged.
std::string sql_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

text_out::text_out(const std::string& path) : _f(std::fopen(path.c_str(), "w")) {
  // The 1 MiB buffer has to be set before the first write to the stream.
  if (_f != nullptr) std::setvbuf(_f, nullptr, _IOFBF, 1 << 20);
}

bool text_out::close() {
  if (_f == nullptr) return false;
  // fclose flushes what is still buffered, so a full disk may show up first here; its result
  // therefore counts with the earlier writes.
  _failed |= std::fclose(_f) != 0;
  // Cleared so that the destructor's close() does not close the stream twice. A second call
  // returns false even when the first succeeded.
  _f = nullptr;
  return !_failed;
}

run_folder::run_folder(const std::string& dir, const char* prefix,
                       const std::vector<std::string>& subs) {
  std::string templ = (std::filesystem::path(dir) / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X characters, which is why it gets the string's
  // own mutable data.
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return;
  }
  // Set after mkdtemp has succeeded: on failure the root stays empty, ok() is false and the
  // destructor removes nothing.
  _root = std::filesystem::absolute(templ).string();
  for (const std::string& sub : subs) std::filesystem::create_directory(path(sub));
  // With an error_code a missing "csv" folder does not throw, so subs may leave it out.
  std::error_code ec;
  std::filesystem::permissions(path("csv"), std::filesystem::perms(0755), ec);
}

run_folder::~run_folder() {
  if (_root.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(_root, ec);
}

void run_folder::share(const std::string& file) {
  std::error_code ec;
  std::filesystem::permissions(file, std::filesystem::perms(0644), ec);
}

std::string duckdb_folder(bool wanted, std::string& note) {
  if (!wanted) {
    note = "not run (--no-duckdb)";
    return "";
  }
  const char* env = std::getenv("TARV_DUCKDB_DIR");
  // A variable set to an empty text counts as unset.
  if (env == nullptr || *env == '\0') {
    note = "not run (TARV_DUCKDB_DIR unset)";
    std::fprintf(stderr,
                 "DuckDB skipped: TARV_DUCKDB_DIR names no folder holding @duckdb/node-api\n");
    return "";
  }
  if (!std::filesystem::exists(std::filesystem::path(env) / "node_modules/@duckdb/node-api")) {
    note = std::string("no @duckdb/node-api in ") + env;
    std::fprintf(stderr, "DuckDB skipped: %s\n", note.c_str());
    return "";
  }
  return env;
}

bool run_node(const std::string& script, const std::string& dir,
              const std::vector<std::string>& args, std::string& out, std::string& error) {
  // The .cjs ending makes node take the script as CommonJS, so its require calls work.
  const std::string path = dir + "/run.cjs";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before node starts.
  std::ofstream(path) << script;
  ProgramSpec spec;
  spec.path = "/usr/bin/node";
  // The script's path comes first, so args begin at process.argv[2].
  spec.args = {path};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeoutSeconds = 3600;
  const ProgramRun r = RunProgram(spec);
  if (r.status != 0) {
    error = "node: " + r.err;
    return false;
  }
  out = r.out;
  return true;
}

// ------------------------------------------------------------------ ours

namespace {

// Runs f with this thread bound to core: a program it starts runs there.
template <typename F>
void on_core(int core, F f) {
  // A child process inherits the affinity of the thread that starts it. The thread is therefore
  // narrowed to one core for the time of f and then gets its old mask back, if that could be read.
  cpu_set_t saved, one;
  const bool have = ::sched_getaffinity(0, sizeof saved, &saved) == 0;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  (void)::sched_setaffinity(0, sizeof one, &one);
  f();
  if (have) (void)::sched_setaffinity(0, sizeof saved, &saved);
}

// Overwrites the value after the first match of name, or appends the pair when there is none. The
// loop stops one short of the end because a name needs a value behind it.
void replace_arg(std::vector<std::string>& args, const char* name, const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      args[i + 1] = value;
      return;
    }
  }
  args.insert(args.end(), {name, value});
}

}  // namespace

// Defined here because the header only declares ServerProcess, and unique_ptr needs the complete
// type to destroy it.
our_server::our_server() = default;

our_server::~our_server() {
  // Without a server start() has not changed TMPDIR, so there is nothing to put back.
  if (_s == nullptr) return;
  _s.reset();  // kills a server still running, removes its directory
  if (_had_tmpdir)
    ::setenv("TMPDIR", _saved_tmpdir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

bool our_server::start(const std::string& dir, int core, int64_t pool_kb, int64_t catalog_kb,
                       int64_t log_kb, std::string& error, int64_t logbuf_kb) {
  // ServerProcess makes its data directory under TMPDIR.
  if (const char* t = std::getenv("TMPDIR")) _saved_tmpdir = t, _had_tmpdir = true;
  ::setenv("TMPDIR", dir.c_str(), 1);
  _s = std::make_unique<ServerProcess>();
  // Query memory is granted from the pool the node's description gives.
  _s->describeNode(pool_kb, log_kb);
  std::vector<std::string> args = _s->standardArgs(true, std::to_string(catalog_kb).c_str());
  replace_arg(args, "-sm_bufpoolsize", std::to_string(pool_kb));
  replace_arg(args, "-sm_logsize", std::to_string(log_kb));
  if (logbuf_kb > 0) replace_arg(args, "-sm_logbufsize", std::to_string(logbuf_kb));
  // Only the server stays on the core; the client's thread returns to its former cores when the
  // start call is over.
  on_core(core, [&] { _s->start(args); });
  if (!_s->waitForOutput("(QC) KEL Ready", 120000)) {
    error = "the server did not start: " + _s->err();
    return false;
  }
  ::mkdir(_s->file("files").c_str(), 0700);
  ClientAdtInfo::initTypes();
  return true;
}

// Needs start() first, which makes the "files" folder. A LOAD statement names the same file
// without the folder: 'f.load' for files/f.load.
std::string our_server::load_file(const std::string& name) const {
  return _s->file(("files/" + name).c_str());
}

int our_server::port() const { return _s->port(); }

pid_t our_server::pid() const { return _s->pid(); }

bool our_server::stop(std::string& error) {
  _s->signal(SIGTERM);
  // An exit status other than 0 counts as a failure, even though the process has ended.
  if (_s->wait(600000) == 0) return true;
  error = "the server did not stop cleanly: " + _s->err();
  return false;
}

our_session::our_session(int port) : _conn("127.0.0.1", port) { _status.UseAsDefault(true); }

bool our_session::login(std::string& error) {
  if (_conn.authenticate("_SYSTEM", ServerProcess::kPassword) == 0) return true;
  error = "login refused";
  return false;
}

bool our_session::exec(const std::string& text, std::string& error) {
  if (_cursor.declare(text.c_str(), false) == 0 && _cursor.exec() == 0) return true;
  error = text + ": " + _cursor.ErrorStatus().GetExtendedErrorString();
  return false;
}

bool our_session::query(const std::string& text,
                        const std::function<bool(std::vector<std::string>&)>& row,
                        clock_type::time_point& answered, std::string& error) {
  if (_cursor.declare(text.c_str(), false) != 0) return failed(text, error);
  int r = _cursor.open();
  // An empty result may already be reported by open; it is no error, and the fetch loop below is
  // then skipped.
  if (r != 0 && r != clNO_MORE_TUPLES) return failed(text, error);
  std::vector<std::string> cells;
  char buffer[256];
  // With an empty row function nothing is fetched, so answered then marks the end of open.
  while (row && r == 0 && (r = _cursor.fetch()) == 0) {
    ClientBaseAdt** tuple = nullptr;
    int n = 0;
    if (_cursor.getTuple(tuple) != 0 || _cursor.numAttrs(n) != 0) return failed(text, error);
    // The same vector serves all rows, so a row function must copy what it wants to keep.
    cells.resize(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      if (tuple[c] == nullptr || tuple[c]->isNull()) {
        cells[static_cast<size_t>(c)] = "NULL";
      } else {
        tuple[c]->memToPGStr(buffer, sizeof buffer, false);
        cells[static_cast<size_t>(c)] = buffer;
      }
    }
    if (!row(cells)) {
      error = text + ": a row out of shape or out of order";
      (void)_cursor.close();
      return false;
    }
  }
  // Fetching ends well with clNO_MORE_TUPLES alone; any other code that stops the loop is an
  // error.
  if (row && r != clNO_MORE_TUPLES) return failed(text, error);
  answered = clock_type::now();
  (void)_cursor.close();
  return true;
}

bool our_session::failed(const std::string& text, std::string& error) {
  // The error text is read before the close, which may run a statement of its own and replace the
  // status.
  error = text + ": " + _cursor.ErrorStatus().GetExtendedErrorString();
  (void)_cursor.close();
  return false;
}

// ------------------------------------------------------------ PostgreSQL

double timing_ms(const std::vector<PgPeer::Row>& rows) {
  // Finds the first line such as "Time: 12.345 ms"; the number starts after the 6 characters of
  // the prefix and strtod stops at the blank, giving 12.345.
  for (const PgPeer::Row& r : rows)
    if (!r.empty() && r[0] && r[0]->rfind("Time: ", 0) == 0)
      return std::strtod(r[0]->c_str() + 6, nullptr);
  return -1;
}

std::vector<std::string> cells_of(const PgPeer::Row& r) {
  std::vector<std::string> c;
  for (const auto& cell : r) c.push_back(cell ? *cell : "NULL");
  return c;
}

}  // namespace sqlbench
