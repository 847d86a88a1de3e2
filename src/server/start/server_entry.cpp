// The server program's entry (see server_entry.h).
#include "server_entry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/password.h"
#include "adt_info.h"
#include "array_types.h"
#include "catalog_boot.h"
#include "cluster_key.h"
#include "config_info.h"
#include "data_source.h"
#include "interface/sm.h"
#include "lmain_thread.h"
#include "local.h"
#include "local/access_server.h"
#include "local/global.h"
#include "login_check.h"
#include "monitor_port.h"
#include "multimedia_types.h"
#include "option.h"
#include "pcomm.h"
#include "pmain.h"
#include "prelogin.h"
#include "process_roles.h"
#include "qv_socket.h"
#include "qv_tls.h"
#include "server_globals.h"
#include "server_stop.h"
#include "session.h"
#include "session_db.h"
#include "sfile.h"
#include "spatial_types.h"
#include "stack_room.h"
#include "standard_types.h"
#include "text_types.h"
#include "w_error.h"
#include "w_getopt.h"

namespace {

constexpr const char* kPortFile = ".tarvenal.port.number";
constexpr const char* kClusterKeyFile = ".tarvenal.cluster_key";
// Stands in the data directory while a first start (-f) makes the
// installation: from before its files are made until its catalog is
// committed, durable. A later start that finds it refuses: the files are
// half-made.
constexpr const char* kUnfinishedFile = ".tarvenal.unfinished";

// Held (flock) by the one server that works in the data directory, for as
// long as it runs; it holds the server's process number. The lock goes
// with the process, so a server that died leaves no lock behind, only the
// file.
constexpr const char* kLockFile = ".tarvenal.lock";

// Takes the data directory (the current one) for this process: false, with
// the one line that says why, when another server holds it.
bool lock_data_directory() {
  char cwd[PATH_MAX];
  const std::string dir = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  // Never closed: the lock is held until the process ends.
  const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "The lock file " << dir << "/" << kLockFile
              << " cannot be opened: " << std::strerror(errno) << std::endl;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const long holder = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (err == EWOULDBLOCK) {
      std::cerr << "The data directory " << dir << " is in use by another server";
      if (holder > 0) std::cerr << " (process " << holder << ")";
      std::cerr << ", which holds " << kLockFile << ": stop it before starting another"
                << std::endl;
    } else {
      std::cerr << "The lock file " << dir << "/" << kLockFile
                << " cannot be locked: " << std::strerror(err) << std::endl;
    }
    ::close(fd);
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The number only helps the message of a refused start; the lock holds.
  }
  return true;
}

// Makes a new or removed name in the current directory durable; false when
// the directory cannot be synced.
bool sync_current_dir() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// What a first start cut short may have left half-made, before the next
// first start makes it anew: one file of the TLS pair it was making, or a
// cluster key that does not load.
void remove_half_made() {
  const bool cert = ::access(kTlsCertFile, F_OK) == 0, key = ::access(kTlsKeyFile, F_OK) == 0;
  if (cert != key) ::unlink(cert ? kTlsCertFile : kTlsKeyFile);
  const char* k = std::getenv("OCOMM_KEY_FILE");
  if ((k == nullptr || *k == '\0') && ::access(kClusterKeyFile, F_OK) == 0) {
    ClusterKey cluster;
    if (cluster.load(kClusterKeyFile).is_error()) ::unlink(kClusterKeyFile);
  }
}

// The marker of an unfinished installation, made durable before anything of
// the installation is made.
bool mark_unfinished() {
  const int fd = ::open(kUnfinishedFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok && sync_current_dir();
}

const w_error_info_t kServerErrors[] = {
    {50001, "operating system error"},
    {50002, "general tarvenal server failure"},
    {50003, "problem with command line"},
};

int term_pipe[2] = {-1, -1};

const char* program_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr || slash[1] == '\0' ? path : slash + 1;
}

// The real directory of the running program, with its '/': where its
// helpers are, whatever PATH or the working directory say.
std::string program_dir(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool fits(char (&to)[256], const std::string& text) {
  if (text.size() >= sizeof to) return false;
  std::memcpy(to, text.c_str(), text.size() + 1);
  return true;
}

// An optional "+" then digits, not 0, at most 65535.
bool valid_port(const char* text, int& port) {
  const char* p = text;
  if (*p == '+') ++p;
  if (*p == '\0') return false;
  long v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 65535) return false;
  }
  if (v == 0) return false;
  port = static_cast<int>(v);
  return true;
}

// The port as decimal text and a line end, written whole or not at all.
bool write_port_file(const std::string& path, int port) {
  // The file goes in through rename and out through unlink at the stop, so
  // whatever the path names is replaced: only a regular file, or nothing.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return false;
  const std::string text = std::to_string(port) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

termination_watch_t::termination_watch_t(void (*action)())
    : smthread_t(t_regular, false, false, "sigterm_watch", WAIT_FOREVER), _action(action) {}

void termination_watch_t::stop() {
  // Before the watch has begun to wait there is nothing to cancel: it sees
  // the flag instead.
  _stopped = true;
  (void)_file.cancel();
}

// The thread package watches a duplicate of the pipe's read end, closed
// when the watch ends; the handler's pipe itself stays open to the end.
void termination_watch_t::run() {
  if (_stopped) return;
  const int fd = ::fcntl(term_pipe[0], F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  if (_file.fdopen(fd, O_RDONLY).is_error()) {
    ::close(fd);
    return;
  }
  for (;;) {
    if (_file.wait_read(WAIT_FOREVER).is_error()) break;
    char b;
    if (::read(fd, &b, 1) == 1) {
      _action();
      break;
    }
  }
  (void)_file.close();
}

namespace {

[[noreturn]] void must(w_rc_t rc, const char* what) { fatal_rc(rc, what); }

// Processes that exchange function numbers must hold the same function
// table: each says at its start which one it holds.
void print_digest(const char* role) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(tarvAdtInfo.funcTableDigest()));
  std::cout << role << "Function table digest " << hex << std::endl;
}

}  // namespace

// The type registry with every type library the server links; the types
// whose libraries are not built yet are listed, and using one answers "not
// implemented".
bool init_types() {
  useStandardTypes();
  useSpatialTypes();
  useArrayTypes();
  useTextTypes();
  useMultimediaTypes();
  initTypeSystem();
  // Building the registry starts it without a record access: point every
  // prototype at this server's again, or no large value could reach its
  // stores (its chunks, its word index pages).
  installRecordAccess();
  std::ostringstream log;
  const int r = tarvAdtInfo.verifyComplete(log);
  std::cerr << log.str();
  if (r != 0) return false;
  tarvAdtInfo.freeze();
  return true;
}

std::ostream& print_usage(std::ostream& out, const char* program, bool long_form,
                          option_group_t& options) {
  if (!long_form) {
    out << "usage: " << program << " [-h] [-f] [-v] [-c] " << std::endl;
    options.print_usage(false, out);
    return out;
  }
  out << "usage: " << program << std::endl
      << "switches:\n"
      << "\t-h: print help message and exit\n"
      << "\t-v: verbose printing of all option values\n"
      << "\t-V: verbose printing of test results\n"
      << "\t-p: <portnum> port number on which to listen for clients\n"
      << "\t-P: Bind to any free port and write port number to .tarvenal.port.number\n"
      << "\t-F: <filename> Same as -P, but write to <filename>\n"
      << "options:" << std::endl;
  options.print_usage(true, out);
  return out;
}

int print_args(int argc, char** argv) {
  std::cout << " server execution: ";
  for (int i = 0; i < argc; ++i) std::cout << " " << argv[i];
  std::cout << std::endl;
  return argc;
}

namespace server_tables {

int hash(const char* text) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = (h << 4) + *p;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
  }
  return static_cast<int>(h);
}

}  // namespace server_tables

void TarvSignalHandler_t::CaughtSignal(int sig) {
  // Raised here, not only by the shutdown the watch runs: a load that never
  // blocks would keep the watch from running until its end.
  // SIGINT (Ctrl-C at the terminal) stops the server as SIGTERM does.
  if (sig != SIGTERM && sig != SIGINT) return;
  request_server_stop();
  if (term_pipe[1] >= 0) {
    const char b = 1;
    (void)!::write(term_pipe[1], &b, 1);
  }
}

int TarvSignalHandler_t::termination_fd() { return term_pipe[0]; }

void TarvSignalHandler_t::install_handlers() {
  if (term_pipe[0] < 0 && ::pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "pipe(): " << std::strerror(errno) << std::endl;
  }
  struct sigaction act {};
  act.sa_handler = CaughtSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;
  for (int sig : {SIGINT, SIGPIPE, SIGTERM}) {
    if (::sigaction(sig, &act, nullptr) != 0) {
      std::cerr << "sigaction(" << sig << "):" << std::endl
                << "Operating system error " << std::strerror(errno) << std::endl;
    }
  }
}

int server_main(int argc, char** argv) {
  // Whoever reads the console (a test, a supervisor) sees each line as it
  // is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Sessions and data-server workers walk a statement's trees by recursion.
  sthread_set_min_stack(kStatementStackBytes);
  if (const char* v = std::getenv("VERBOSE_LEVEL"); v != nullptr && *v != '\0') {
    VERBOSE_LEVEL = std::atoi(v);
  }
  if (argc > 1 && std::strcmp(argv[1], "-l") == 0) local_only = 1;
  if (const char* n = std::getenv("SERVER_TARV_THREADS"); n != nullptr && *n != '\0') {
    long long count = 0;
    if (!w_getopt::parse_number(n, 1, local_t::max_pool_threads, count)) {
      std::cerr << "SERVER_TARV_THREADS is \"" << n
                << "\", not a number of session threads from 1 to " << local_t::max_pool_threads
                << std::endl;
      return 1;
    }
    tarvthread_t::max_threads = static_cast<int>(count);
  }
  if (local_only != 0) {
    // A data server works in the directory it starts in.
    if (!lock_data_directory()) return 1;
    Global::install();
    if (!init_types()) return 1;
    print_digest("(DS) ");
    // A data server's load and dump files lie beneath "files" of its working
    // directory, as the coordinator's do by default.
    ::mkdir("files", 0700);
    if (int e = DataFiles::setRoot("files"); e != 0) {
      std::cerr << "Cannot open the data root files: " << std::strerror(e) << std::endl;
      return 1;
    }
    auto t = std::make_unique<lmain_thread_t>(argc, const_cast<const char**>(argv));
    w_rc_t rc = t->fork();
    if (rc.is_error()) must(rc, "the data-server main thread");
    rc = t->wait();
    if (rc.is_error()) must(rc, "the data-server main thread");
    const int r = t->result();
    t.reset();
    delete LocalPComm;
    LocalPComm = nullptr;
    return r;
  }

  // Every server thread's errors go to its descriptor's manager, and the
  // types find the session's files through it.
  Global::install();
  if (!init_types()) return 1;
  print_digest("(QC) ");
  installFacadePlanReader();
  option_group_t options(3);
  std::cout << "\n(QC) KEL server -- Built on " << build_date << ".\n" << std::endl;
  std::cout << "(QC) Initializing the server. Please wait ... " << std::endl;
  if (!w_error_t::insert("tvs main", kServerErrors, 3)) {
    std::cerr << "error handler failure" << std::endl;
    return 1;
  }
  const char* program = program_name(argv[0]);
  for (const char* level : {"ormelserver", "tvs", program}) {
    w_rc_t rc = options.add_class_level(level);
    if (rc.is_error()) must(rc, "a class level");
  }
  if (w_rc_t rc = os_m::setup_options(&options); rc.is_error()) must(rc, "the storage options");
  const std::string here = program_dir(argv[0]);
  if (!fits(vexlor_path, here + "vexlor")) {
    std::cerr << "The program's directory " << here << " is too long" << std::endl;
    return 1;
  }
  for (auto [name, value] : {std::pair<const char*, const char*>{"sm_vexlor", vexlor_path},
                             {"sm_errlog", "./err_log.master"},
                             {"sm_errlog_level", "error"}}) {
    w_rc_t rc = options.set_value(name, true, value, true, &std::cerr);
    if (rc.is_error()) must(rc, name);
  }
  option_t* data_dir = nullptr;
  option_t* data_root = nullptr;
  option_t* password_file = nullptr;
  option_t* password_cost = nullptr;
  option_t* login_timeout = nullptr;
  option_t* per_address = nullptr;
  option_t* gz_limit = nullptr;
  struct opt_t {
    const char* name;
    const char* values;
    const char* def;
    const char* text;
    bool required;
    option_t::set_func_t set;
    option_t** handle;
  };
  const opt_t table[] = {
      {"cat_device", "catalog dev name", nullptr, "catalog storage device path", true,
       option_t::set_value_charstr, &master_parms.cat_device},
      {"cat_devid", ">#0", nullptr, "catalog storage device id", true, option_t::set_value_long,
       &master_parms.cat_devid},
      {"cat_quota", ">#1000", "10000", "maximum size for catalog device", false,
       option_t::set_value_long, &master_parms.cat_quota},
      {"ns_addr", "endpoint text spec", nullptr, "name server address", true,
       option_t::set_value_charstr, &master_parms.ns_addr},
      {"num_locals", ">#0", "1", "num of local schedulers", true, option_t::set_value_long,
       &master_parms.num_locals},
      {"data_dir", "directory", nullptr, "directory the server works in", false,
       option_t::set_value_charstr, &data_dir},
      {"data_root", "directory", nullptr, "directory of load and dump files (data_dir/files)",
       false, option_t::set_value_charstr, &data_root},
      {"system_password_file", "file name", nullptr,
       "private file whose first line is _SYSTEM's initial password (with -f)", false,
       option_t::set_value_charstr, &password_file},
      {"password_cost", "#>=0", "0", "cost of the password hash (0: the default)", false,
       option_t::set_value_long, &password_cost},
      {"login_timeout", "#>=1", "30", "seconds from a client's connect to its login", false,
       option_t::set_value_long, &login_timeout},
      {"unauthenticated_per_address", "#>=1", "8",
       "connections of one address not logged in; the oldest beyond it is dropped", false,
       option_t::set_value_long, &per_address},
      {"gz_limit", "bytes", "17179869184",
       "bytes a compressed load file may expand to; a file that would pass it is refused", false,
       option_t::set_value_charstr, &gz_limit},
  };
  for (const opt_t& o : table) {
    w_rc_t rc = options.add_option(o.name, o.values, o.def, o.text, o.required, o.set, *o.handle,
                                   &std::cerr);
    if (rc.is_error()) must(rc, o.name);
  }
  // Required, but with its default it is never missing.
  if (w_rc_t rc = options.set_value("num_locals", true, "1", false, &std::cerr); rc.is_error()) {
    must(rc, "num_locals");
  }

  bool error = false;
  std::ostringstream why;
  const char** args = const_cast<const char**>(argv);
  int nargs = argc;
  if (w_rc_t rc = options.parse_command_line(args, nargs, 2, &why); rc.is_error()) {
    std::cerr << "Error on command line " << std::endl
              << "\t" << w_error_t::error_string(rc.err_num()) << std::endl
              << "\t" << why.str() << std::endl;
    print_usage(std::cerr, program, false, options);
    error = true;
  }
  w_getopt::optind = 0;
  w_getopt::opterr = 0;
  int port = 9000;
  const char* port_text = nullptr;
  std::string port_file;
  bool verbose = false;
  int c;
  while ((c = w_getopt::getopt(nargs, const_cast<char**>(args), "lmfhvV:c:p:PF:Mu")) != -1) {
    switch (c) {
      case 'l':
        break;
      case 'f':
        master_parms.format = 1;
        break;
      case 'h':
        print_usage(std::cerr, program, true, options);
        return 0;
      case 'v':
        verbose = true;
        break;
      case 'V':
        VERBOSE_LEVEL = std::atoi(w_getopt::optarg);
        break;
      case 'c':
        break;
      case 'p':
        port_text = w_getopt::optarg;
        break;
      case 'P':
        port_file = kPortFile;
        port = -1;
        break;
      case 'F':
        port_file = w_getopt::optarg;
        port = -1;
        break;
      case 'M':
        monitor_on = 1;
        break;
      case 'u':
        smu = 1;
        std::cerr << "Storage Maintenance Utility (SMU) - 2" << std::endl;
        break;
      default:  // -m is taken by the letters but does nothing either
        std::cerr << "unknown flag: " << (c == '?' ? w_getopt::optopt : c) << std::endl;
        error = true;
        break;
    }
  }
  if (port_text != nullptr && !valid_port(port_text, port)) {
    std::cerr << "Port Number should be a valid positive integer" << std::endl
              << "Exiting..." << std::endl;
    return 1;
  }
  if (master_parms.format != 0) {
    w_rc_t rc = options.set_value("sm_reformat_log", true, "yes", true, &std::cerr);
    if (rc.is_error()) must(rc, "sm_reformat_log");
  }
  if (verbose) options.print_values(false, std::cerr);
  if (!error) {
    std::ostringstream missing;
    if (options.check_required(&missing).is_error()) {
      std::cerr << "These required options are not set:" << std::endl << missing.str() << std::endl;
      print_usage(std::cerr, program, false, options);
      error = true;
    }
  }
  const long num_locals = std::atol(master_parms.num_locals->value());
  const long login_seconds = std::atol(login_timeout->value());
  const long unauthenticated = std::atol(per_address->value());
  if (!error && (login_seconds < 1 || login_seconds > 86400)) {
    std::cerr << "login_timeout " << login_timeout->value() << ": 1 to 86400 seconds" << std::endl;
    error = true;
  }
  if (!error && (unauthenticated < 1 || unauthenticated > 65536)) {
    std::cerr << "unauthenticated_per_address " << per_address->value() << ": 1 to 65536"
              << std::endl;
    error = true;
  }
  if (!error && (num_locals < 1 || num_locals > config_info_t::max_nodes)) {
    std::cerr << "num_locals " << master_parms.num_locals->value() << ": a cluster has 1 to "
              << config_info_t::max_nodes << " data servers" << std::endl;
    error = true;
  }
  if (error) return 1;

  // Everything relative is taken in the data directory from here on.
  if (data_dir->value() != nullptr && ::chdir(data_dir->value()) != 0) {
    std::cerr << "Cannot change into the data directory " << data_dir->value() << ": "
              << std::strerror(errno) << std::endl;
    return 1;
  }
  // Before anything in the directory is read or made: a second server on
  // it would write the same log and devices.
  if (!lock_data_directory()) return 1;
  if (master_parms.format != 0) {
    if (::access(kUnfinishedFile, F_OK) == 0) remove_half_made();
    if (!mark_unfinished()) {
      std::cerr << "Cannot mark the installation unfinished (" << kUnfinishedFile
                << "): " << std::strerror(errno) << std::endl;
      return 1;
    }
  } else if (::access(kUnfinishedFile, F_OK) == 0) {
    char cwd[PATH_MAX];
    std::cerr << "The installation in " << (::getcwd(cwd, sizeof cwd) ? cwd : ".")
              << " is unfinished: its first start (-f) ended before its catalog was committed. "
                 "Start it again with -f, which makes it anew (scripts/start.sh does so)."
              << std::endl;
    return 1;
  }
  const std::string cluster_dir = data_dir->value() != nullptr ? std::string("./") : here;
  if (!fits(node_file, cluster_dir + ".nodes") || !fits(device_file, cluster_dir + ".devices")) {
    std::cerr << "The directory " << cluster_dir << " is too long" << std::endl;
    return 1;
  }
  const std::string root = data_root->value() != nullptr ? data_root->value() : "files";
  ::mkdir(root.c_str(), 0700);
  if (int e = DataFiles::setRoot(root.c_str()); e != 0) {
    std::cerr << "Cannot open the data root " << root << ": " << std::strerror(e) << std::endl;
    return 1;
  }
  {
    // Wider than the options' own numbers, which stop at 32 bits.
    const char* text = gz_limit->value();
    char* end = nullptr;
    errno = 0;
    const long long bytes = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || bytes < 0) {
      std::cerr << "gz_limit " << text << ": a number of bytes from 0 to 2^63 - 1" << std::endl;
      return 1;
    }
    DataFiles::setGzLimit(bytes);
  }

  // The cluster's key: the one named by OCOMM_KEY_FILE, else this
  // installation's own, made once in the data directory.
  if (const char* k = std::getenv("OCOMM_KEY_FILE"); k == nullptr || *k == '\0') {
    struct stat st {};
    if (::stat(kClusterKeyFile, &st) != 0) {
      if (w_rc_t rc = ClusterKey::create_file(kClusterKeyFile); rc.is_error()) {
        std::cerr << "Cannot make the cluster key " << kClusterKeyFile << ": " << rc << std::endl;
        return 1;
      }
    }
    ::setenv("OCOMM_KEY_FILE", kClusterKeyFile, 1);
  }

  // A relative password file is the data directory's, like every path.
  if (master_parms.format != 0) {
    std::string problem;
    if (!checkPasswordFile(password_file->value(), problem)) {
      std::cerr << problem << std::endl;
      return 1;
    }
  }
  // The cost of the password encodings this process makes.
  setPasswordCost(static_cast<int>(std::atol(password_cost->value())));
  CatalogLoginCheck login;
  setLoginCheck(&login);

  std::string tls_error;
  std::unique_ptr<QV_TlsServer> tls = QV_TlsServer::Open(".", nullptr, nullptr, nullptr, tls_error);
  if (tls == nullptr) {
    std::cerr << "TLS for the client port: " << tls_error << std::endl;
    return 1;
  }
  prelogin_stage_t::set_tls(tls->ctx());
  prelogin_stage_t::login_timeout = int64_t{login_seconds} * 1000;
  prelogin_stage_t::per_address = static_cast<int>(unauthenticated);

  TarvSignalHandler_t::install_handlers();
  QV_server_sock = CreateServerSocket(port);
  if (QV_server_sock < 0) {
    std::cerr << "Error creating socket for client communications" << std::endl;
    return 1;
  }
  if (!port_file.empty() &&
      (!fits(port_file_path, port_file) || !write_port_file(port_file, port))) {
    std::cerr << "Could not open port file " << port_file << std::endl;
    port_file_path[0] = '\0';
    ::close(QV_server_sock);
    return 1;
  }
  if (monitor_on != 0) {
    // The first free port below the client port's search; loopback only,
    // since the monitor port carries no TLS and its login is the
    // administrator's.
    int monitor_port = -1;
    monitor_sock = CreateServerSocket(monitor_port, INADDR_LOOPBACK);
    std::cout << "Monitor port number " << monitor_port << std::endl;
    if (monitor_sock < 0) {
      std::cerr << "Error creating socket for client communications" << std::endl;
      ::close(QV_server_sock);
      if (port_file_path[0] != '\0') ::unlink(port_file_path);
      return 1;
    }
    install_monitor_handlers();
  }

  work_queue_t<BaseClientDesc> queue("WorkQ");
  tarvthread_t::work_q = &queue;
  work_queue_t<BaseClientDesc> reserved("AdminQ");
  session_thread_t::reserved_q = &reserved;
  CoreCatalogBoot boot;
  coordinator_config_t config;
  config.num_locals = static_cast<int>(num_locals);
  config.cat_device = master_parms.cat_device->value();
  config.cat_devid = static_cast<int>(std::atol(master_parms.cat_devid->value()));
  config.cat_quota = static_cast<int>(std::atol(master_parms.cat_quota->value()));
  config.ns_addr = master_parms.ns_addr->value();
  config.format = master_parms.format != 0;
  if (config.format) config.unfinished_marker = kUnfinishedFile;
  config.boot = &boot;
  config.nodes = &boot.nodes();
  if (password_file->value() != nullptr) config.password_file = password_file->value();
  auto coordinator = std::make_unique<pmain_thread_t>(config);
  if (w_rc_t rc = coordinator->fork(); rc.is_error()) must(rc, "the coordinator main thread");

  std::vector<const char*> largv = {"local"};
  if (master_parms.format != 0) largv.push_back("-f");
  largv.push_back("-ns_addr");
  largv.push_back(master_parms.ns_addr->value());
  if (smu != 0) largv.push_back("-u");
  largv.push_back(nullptr);
  auto data_server =
      std::make_unique<lmain_thread_t>(static_cast<int>(largv.size() - 1), largv.data());
  if (w_rc_t rc = data_server->fork(); rc.is_error()) must(rc, "the data-server main thread");
  auto watch = std::make_unique<termination_watch_t>(shutdown_server);
  if (w_rc_t rc = watch->fork(); rc.is_error()) must(rc, "the termination watch");

  if (w_rc_t rc = data_server->wait(); rc.is_error()) must(rc, "the data-server main thread");
  data_server.reset();
  if (w_rc_t rc = coordinator->wait(); rc.is_error()) must(rc, "the coordinator main thread");
  const int result = coordinator->result();
  coordinator.reset();
  session_thread_t::reserved_q = nullptr;  // the queue goes with this scope
  watch->stop();
  (void)watch->wait();
  watch.reset();
  ::close(QV_server_sock);
  if (monitor_sock >= 0) ::close(monitor_sock);
  monitor_sock = -1;
  delete LocalPComm;
  LocalPComm = nullptr;
  if (port_file_path[0] != '\0') ::unlink(port_file_path);
  std::cout << std::flush;
  return result;
}
