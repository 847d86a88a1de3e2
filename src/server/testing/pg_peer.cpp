// The PostgreSQL peer: initdb without locale (byte order for strings, as
// ours), pg_ctl on a port of its own, psql in unaligned form with "|"
// between cells and a marker line after each statement's rows.
#include "pg_peer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"

namespace {

// Starts a private PostgreSQL cluster, sends it scripts through psql and cuts the printed output
// back into rows of cells. start must succeed before run or query, since it sets the program
// folder, the port and the user that they build their command lines from. run echoes this marker
// after each statement and closes one result wherever a line equals it.
constexpr const char* kEnd = "@@end-of-result@@";

}  // namespace

PgPeer::PgPeer(const std::string& dir) : _dir(dir + "/pg") {}

PgPeer::~PgPeer() {
  // Set only once pg_ctl has reported the server up, so a failed start goes straight to the
  // removal. The stop waits (-w), so that the folder is not removed under a running server.
  if (_started) {
    ProgramSpec stop;
    std::vector<std::string> a = as();
    for (const std::string& s :
         {_bin + "/pg_ctl", std::string("-D"), _dir + "/data", std::string("-m"),
          std::string("immediate"), std::string("-w"), std::string("stop")})
      a.push_back(s);
    stop.path = a[0];
    stop.args.assign(a.begin() + 1, a.end());
    (void)RunProgram(stop);
  }
  std::error_code ec;
  std::filesystem::remove_all(_dir, ec);
}

std::string PgPeer::binFolder() {
  std::string best;
  std::error_code ec;
  // With the error code given, a missing folder yields no entries instead of an exception, and the
  // result stays empty.
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = e.path().string() + "/bin";
    if (::access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
        ::access((bin + "/psql").c_str(), X_OK) == 0 && bin > best)
      best = bin;
  }
  return best;
}

// A prefix for each command line: when it is empty, a[0] is the program itself, otherwise runuser,
// with the program among its arguments.
std::vector<std::string> PgPeer::as() const {
  if (!_asPostgres) return {};
  return {"/usr/sbin/runuser", "-u", "postgres", "--"};
}

bool PgPeer::start(std::string& note) {
  _bin = binFolder();
  if (_bin.empty()) {
    note = "PostgreSQL is not installed";
    return false;
  }
  // Fails if the folder already exists, so a cluster is never made over an older one.
  if (::mkdir(_dir.c_str(), 0700) != 0) {
    note = "cannot make " + _dir;
    return false;
  }
  // PostgreSQL refuses to run as root: the cluster is then the postgres
  // user's, who must reach the folder.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      note = "running as root without a postgres user";
      return false;
    }
    // The postgres user needs search permission on each folder above the cluster; one of mode 0700
    // becomes 0711, below the root only.
    for (std::filesystem::path p = std::filesystem::path(_dir).parent_path();
         !p.empty() && p != p.root_path(); p = p.parent_path()) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
        (void)::chmod(p.c_str(), (st.st_mode & 07777) | 0711);
    }
    _asPostgres = true;
  }
  // Between 20000 and 39999 by process id: 54321 gives 20000 + 14321 = 34321.
  _port = std::to_string(20000 + ::getpid() % 20000);
  auto step = [&](const std::vector<std::string>& words) {
    std::vector<std::string> a = as();
    a.insert(a.end(), words.begin(), words.end());
    ProgramSpec spec;
    spec.path = a[0];
    spec.args.assign(a.begin() + 1, a.end());
    spec.timeoutSeconds = 120;
    const ProgramRun r = RunProgram(spec);
    if (r.status != 0) note = "failed: " + words[0] + ": " + r.out + r.err;
    return r.status == 0;
  };
  if (!step({_bin + "/initdb", "-D", _dir + "/data", "-A", "trust", "-U", "tarv", "--no-sync",
             "--no-locale", "-E", "UTF8"}))
    return false;
  // The -w makes pg_ctl return only when the server is up, so run can connect at once.
  if (!step({_bin + "/pg_ctl", "-D", _dir + "/data", "-l", _dir + "/server.log", "-w", "-o",
             "-p " + _port + " -k " + _dir + " -c listen_addresses=127.0.0.1 -c fsync=" +
                 (_fsync ? "on" : "off") + " -c max_parallel_workers_per_gather=0",
             "start"}))
    return false;
  _started = true;
  return true;
}

bool PgPeer::run(const std::string& script, std::vector<std::vector<Row>>& results,
                 std::string& error) {
  // Every statement is followed by the marker, so that the rows of each
  // are known; a statement without rows prints nothing before it.
  std::string text = "\\set ON_ERROR_STOP on\n";
  std::istringstream in(script);
  size_t statements = 0;
  for (std::string line; std::getline(in, line, ';');) {
    // Blank pieces, such as the newline after the last semicolon, get no marker and are not
    // counted: "a; b;\n" is two statements.
    if (line.find_first_not_of(" \n\t") == std::string::npos) continue;
    text += line + ";\n\\echo " + kEnd + "\n";
    ++statements;
  }
  const std::string path = file("script.sql");
  // The temporary stream closes at the end of this line, so the script is fully written before
  // psql opens it.
  std::ofstream(path) << text;
  (void)::chmod(path.c_str(), 0644);
  std::vector<std::string> a = as();
  for (const std::string& s :
       {_bin + "/psql", std::string("-X"), std::string("-q"), std::string("-A"), std::string("-t"),
        std::string("-F"), std::string("|"), std::string("-P"), std::string("null=NULL"),
        std::string("-h"), std::string("127.0.0.1"), std::string("-p"), _port, std::string("-U"),
        std::string("tarv"), std::string("-d"), std::string("postgres"), std::string("-f"), path})
    a.push_back(s);
  ProgramSpec spec;
  spec.path = a[0];
  spec.args.assign(a.begin() + 1, a.end());
  spec.timeoutSeconds = 600;
  const ProgramRun r = RunProgram(spec);
  if (r.status != 0) {
    error = r.out + r.err;
    return false;
  }
  results.clear();
  std::vector<Row> rows;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (line == kEnd) {
      // A statement without rows adds an empty result here, so results[i] belongs to statement i.
      results.push_back(std::move(rows));
      rows.clear();
      continue;
    }
    Row row;
    size_t at = 0;
    for (;;) {
      // "1||NULL" gives "1", an empty string and a null; without a further bar the rest of the
      // line is the last cell.
      const size_t bar = line.find('|', at);
      const std::string cell = line.substr(at, bar == std::string::npos ? bar : bar - at);
      row.push_back(cell == "NULL" ? std::nullopt : std::optional<std::string>(cell));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    rows.push_back(std::move(row));
  }
  if (results.size() != statements) {
    error = "psql answered " + std::to_string(results.size()) + " of " +
            std::to_string(statements) + " statements\n" + r.out + r.err;
    return false;
  }
  return true;
}

bool PgPeer::query(const std::string& sql, std::vector<Row>& rows, std::string& error) {
  std::vector<std::vector<Row>> results;
  // The added semicolon does no harm after one already there: "select 1;;" still counts as one
  // statement.
  if (!run(sql + ";", results, error)) return false;
  rows = results.empty() ? std::vector<Row>{} : results[0];
  return true;
}
