// The crash harness: runs a transaction workload in a child process, kills
// it at a named fail point or at a random moment, then restarts in another
// child (itself killed now and then inside a restart pass) and checks the
// data: every commit that returned is present byte for byte, nothing of an
// aborted or unfinished transaction is visible, prepared transactions keep
// their locks, and a second restart changes nothing.
//
//   crash_harness [--runs N] [--seed S] [--first R]
//       runs R (default 0) to N - 1 (CI uses a few dozen); "--first R"
//       repeats run R of a longer series of the same seed
//   crash_harness --help
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fail_point.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "lock/lock.h"
#include "log/log.h"
#include "page/page.h"
#include "recovery/chkpt.h"
#include "recovery/restart.h"
#include "vec_t.h"
#include "w_getopt.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

extern char** environ;

namespace {

constexpr vid_t kVol = 1;
constexpr uint32_t kFirstPage = 10;
constexpr uint32_t kPages = 12;
constexpr int kFrames = 8;  // small: pages are replaced and written often

lpid_t pg(uint32_t page) { return lpid_t(kVol, 5, page); }

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "crash_harness: " << why << std::endl;
  std::_Exit(1);
}

// The volume: page images in one file. A page write puts its first half,
// passes the "page_write" fail point, then puts its second half, so a kill
// there leaves a torn page.
class file_disk_t : public bf_io_i {
 public:
  explicit file_disk_t(const std::string& path) {
    _fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (_fd < 0) fail("cannot open " + path);
  }
  ~file_disk_t() override { ::close(_fd); }

  w_rc_t read_page(const lpid_t& pid, page_s& page) override {
    const ssize_t n =
        ::pread(_fd, page.bytes(), page_s::page_sz, off_t(pid.page) * page_s::page_sz);
    if (n < 0) fail("read failed");
    std::memset(page.bytes() + n, 0, page_s::page_sz - n);
    return page.check_read();
  }
  void write_many_pages(page_s** pages, int n) override {
    for (int i = 0; i < n; ++i) {
      const off_t at = off_t(pages[i]->pid().page) * page_s::page_sz;
      const size_t half = page_s::page_sz / 2;
      pages[i]->seal();
      if (::pwrite(_fd, pages[i]->bytes(), half, at) != ssize_t(half)) fail("write failed");
      TARV_FAIL_POINT("page_write");
      if (::pwrite(_fd, pages[i]->bytes() + half, half, at + half) != ssize_t(half)) {
        fail("write failed");
      }
    }
  }
  w_rc_t get_store_flags(const stid_t&, smlevel_0::store_flag_t& flags) override {
    flags = smlevel_0::st_regular;
    return RCOK;
  }

 private:
  int _fd;
};

class fn_smthread : public smthread_t {
 public:
  explicit fn_smthread(std::function<void()> body)
      : smthread_t(t_regular, false, false, "crash_harness", WAIT_FOREVER),
        _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

void run_in_thread(std::function<void()> body) {
  fn_smthread t(std::move(body));
  W_COERCE(t.fork());
  W_COERCE(t.wait());
}

// The storage manager of one process: the log, the lock manager and a pool
// over the file disk.
class engine {
 public:
  explicit engine(const std::string& dir) : _dir(dir), _disk(dir + "/disk") {
    smlevel_0::stats = &_stats;
    smlevel_0::errlog = &_errlog;
    bf_m::io = &_disk;
    open();
    xct_install_page_env();
    xct_install_vol_env();
  }
  void open() {
    const int bufsize = 1 << 20;
    _shm.assign(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1, 0);
    smlevel_0::max_logsz = uint64_t{8} << 20;
    smlevel_0::chkpt_displacement = 0x100000;
    log_m* log = nullptr;
    const std::string logdir = _dir + "/log";
    ::mkdir(logdir.c_str(), 0700);
    W_COERCE(log_m::new_log_m(log, logdir.c_str(), smlevel_0::max_logsz, bufsize, bufsize,
                              reinterpret_cast<char*>(_shm.data()), false));
    smlevel_0::log = log;
    smlevel_0::lm = new lock_m(64);
    _area.reset(new page_s[kFrames]);
    _pool = std::make_unique<bf_m>(kFrames, reinterpret_cast<char*>(_area.get()), 0);
  }
  // Everything in memory is lost, as in a crash; the file and the forced
  // log stay.
  void crash_and_reopen() {
    run_in_thread([] {
      for (;;) {
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        delete x;
      }
    });
    smlevel_0::shutdown_clean = false;
    _pool.reset();
    delete smlevel_0::lm;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    open();
  }
  void recover() {
    run_in_thread([] {
      const w_rc_t rc = restart_m().recover(smlevel_0::log->master_lsn());
      if (rc.is_error()) fail("restart refused: " + log_base::refusal());
    });
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
  }

 private:
  std::string _dir;
  sm_stats_info_t _stats;
  ErrLog _errlog{"crash_harness", log_to_ether};
  file_disk_t _disk;
  std::vector<uint64_t> _shm;
  std::unique_ptr<page_s[]> _area;
  std::unique_ptr<bf_m> _pool;
};

// ---------------------------------------------------------------- workload

// The outcome journal: one line per event, written after the event
// returned. A kill may cut the last line short; it is then ignored.
class journal_t {
 public:
  explicit journal_t(const std::string& path) : _f(std::fopen(path.c_str(), "a")) {
    if (!_f) fail("cannot open the journal");
  }
  void line(const std::string& s) {
    std::fputs((s + "\n").c_str(), _f);
    std::fflush(_f);  // into the kernel: a kill does not lose it
  }

 private:
  FILE* _f;
};

void workload(const std::string& dir, uint32_t seed) {
  engine e(dir);
  journal_t j(dir + "/journal");
  std::mt19937 rng(seed);
  run_in_thread([&] {
    // As the storage manager's start-up does: restart begins at a master.
    chkpt_m().take();
    std::set<uint32_t> formatted;
    int prepared = 0;
    for (int i = 0; i < 80; ++i) {
      const uint32_t page = kFirstPage + rng() % kPages;
      std::string text = w_testing::numbered("r", i) + "-";
      const int len = 8 + rng() % 120;
      for (int k = 0; k < len; ++k) text += char('a' + rng() % 26);
      const int kind = rng() % 20;  // 0-13 commit, 14-16 abort, 17 prepare, 18-19 open
      j.line("B " + std::to_string(i) + " " + std::to_string(page) + " " + text);

      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      int slot = 0;
      {
        page_p p;
        smlevel_0::store_flag_t flags = smlevel_0::st_regular;
        const bool fresh = formatted.insert(page).second;
        W_COERCE(p.fix(pg(page), page_p::t_keyed_p, LATCH_EX,
                       fresh ? uint32_t{page_p::t_virgin} : 0u, flags));
        if (fresh) {
          p.persistent_part().set_store_flags(smlevel_0::st_regular);
          W_COERCE(p.format(pg(page), page_p::t_keyed_p, 0, true));
        } else if (!p.is_dirty()) {
          // The first change since the page was last written logs its whole
          // image, so that a torn write of it can be rebuilt.
          W_COERCE(log_page_image(p));
        }
        slot = p.nslots();
        cvec_t v(text.data(), text.size());
        W_COERCE(p.insert_expand(slot, 1, &v));
        p.unfix_dirty();
      }
      if (kind <= 13) {
        W_COERCE(x->commit());
        delete x;
        j.line("C " + std::to_string(i));
      } else if (kind <= 16) {
        W_COERCE(x->abort());
        delete x;
        j.line("A " + std::to_string(i));
      } else if (kind == 17 && prepared < 3) {
        W_COERCE(x->enter2pc(gtid_t(w_testing::numbered("g", i).c_str())));
        x->set_coordinator(server_handle_t("coord"));
        W_COERCE(smlevel_0::lm->lock(lockid_t(rid_t(pg(page), int16_t(slot))), EX));
        W_COERCE(x->prepare());
        xct_t::detach_from_me(x);
        ++prepared;
        j.line("P " + std::to_string(i) + " " + std::to_string(slot));
      } else {
        xct_t::detach_from_me(x);  // left unfinished: a loser at restart
        j.line("O " + std::to_string(i));
      }
      if (i % 9 == 8) chkpt_m().take();
    }
  });
  std::_Exit(0);  // no shutdown: the end of the workload is a crash too
}

// ---------------------------------------------------------------- checks

struct txn_t {
  uint32_t page = 0;
  std::string text;
  char outcome = '?';  // C, A, P, O, or ? when the kill came first
  int slot = -1;
};

std::map<int, txn_t> read_journal(const std::string& dir) {
  std::map<int, txn_t> t;
  std::ifstream in(dir + "/journal");
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line without its newline was cut by the kill
    std::istringstream s(line);
    char kind;
    int i;
    s >> kind >> i;
    if (kind == 'B') {
      s >> t[i].page >> t[i].text;
    } else {
      t[i].outcome = kind;
      if (kind == 'P') s >> t[i].slot;
    }
  }
  return t;
}

// Texts of the workload's pages, read through the pool.
std::map<uint32_t, std::vector<std::string>> snapshot() {
  std::map<uint32_t, std::vector<std::string>> out;
  run_in_thread([&] {
    for (uint32_t page = kFirstPage; page < kFirstPage + kPages; ++page) {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      w_rc_t rc = p.fix(pg(page), page_p::t_any_p, LATCH_SH, 0, flags, true);
      if (rc.is_error()) {
        std::ostringstream o;
        o << "page " << page << " cannot be read after restart: " << rc;
        fail(o.str());
      }
      if (p.tag() != page_p::t_keyed_p) continue;  // never formatted
      for (int s = 0; s < p.nslots(); ++s) {
        if (p.is_tuple_valid(s)) {
          out[page].emplace_back(reinterpret_cast<const char*>(p.tuple_addr(s)), p.tuple_size(s));
        }
      }
    }
  });
  return out;
}

void verify(const std::string& dir) {
  engine e(dir);
  e.recover();
  const std::map<int, txn_t> journal = read_journal(dir);
  const auto pages = snapshot();
  std::map<std::string, int> seen;
  for (const auto& [page, texts] : pages) {
    for (const std::string& t : texts) ++seen[std::to_string(page) + " " + t];
  }
  int prepared = 0;
  for (const auto& [i, t] : journal) {
    const int n = seen[std::to_string(t.page) + " " + t.text];
    switch (t.outcome) {
      case 'C':
      case 'P':
        if (n != 1)
          fail("transaction " + std::to_string(i) + " (" + t.outcome + ") found " +
               std::to_string(n) + " times");
        break;
      case 'A':
      case 'O':
        if (n != 0) fail("transaction " + std::to_string(i) + " (" + t.outcome + ") is visible");
        break;
      default:  // caught by the kill: either way, but at most once
        if (n > 1) fail("transaction " + std::to_string(i) + " found twice");
    }
    if (t.outcome == 'P') {
      ++prepared;
      run_in_thread([&] {
        xct_t* other = new xct_t(nullptr, WAIT_FOREVER);
        const w_rc_t rc = smlevel_0::lm->lock(lockid_t(rid_t(pg(t.page), int16_t(t.slot))), SH,
                                              t_long, WAIT_IMMEDIATE);
        if (rc.err_num() != eLOCKTIMEOUT) {
          fail("the lock of prepared transaction " + std::to_string(i) + " is not held");
        }
        W_COERCE(other->commit());
        delete other;
      });
    }
  }
  for (const auto& [key, n] : seen) {
    bool known = false;
    for (const auto& [i, t] : journal) known |= std::to_string(t.page) + " " + t.text == key;
    if (!known) fail("unknown record on page: " + key);
  }
  int n_prepared = 0;
  W_COERCE(xct_t::query_prepared(n_prepared));
  if (n_prepared < prepared) fail("prepared transactions lost");
  if (xct_t::num_active_xcts() != uint32_t(n_prepared)) fail("transactions left after restart");

  // A second restart right after the first changes nothing.
  e.crash_and_reopen();
  e.recover();
  if (snapshot() != pages) fail("a second restart changed the pages");
  int again = 0;
  W_COERCE(xct_t::query_prepared(again));
  if (again != n_prepared) fail("a second restart changed the prepared transactions");
  std::_Exit(0);
}

// ---------------------------------------------------------------- parent

// Runs this program again with args and TARV_FAIL_POINT=point (or none);
// kill_after_us > 0 kills it after that long. Returns the wait status.
int spawn(const std::vector<std::string>& args, const std::string& point, int kill_after_us) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TARV_FAIL_POINT=", 16) != 0) env.emplace_back(*e);
  }
  if (!point.empty()) env.push_back("TARV_FAIL_POINT=" + point);
  std::vector<char*> argv, envp;
  static std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    fail("cannot start a child");
  }
  if (kill_after_us > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int harness(int first, int runs, uint32_t seed) {
  struct point_t {
    const char* name;
    int max_count;
  };
  // The last two kill the first start, inside its first checkpoint: the log
  // then holds no master anywhere and must start empty, never refuse.
  const point_t points[] = {{"log_append", 600}, {"commit_forced", 50}, {"page_write", 40},
                            {"chkpt", 8},        {"rollback", 15},      {"random", 0},
                            {"log_append", 3},   {"chkpt", 1}};
  const point_t restart_points[] = {
      {"restart_analysis", 60}, {"restart_redo", 60}, {"restart_undo", 4}};
  std::mt19937 rng(seed);
  std::string templ = (std::filesystem::temp_directory_path() / "tarv_crash.XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) fail("cannot make a folder for the runs");
  const std::filesystem::path base = templ;
  int failures = 0;
  int kills = 0;          // workloads stopped by their fail point or the timer
  int restart_kills = 0;  // restarts stopped inside a pass
  for (int r = 0; r < runs; ++r) {
    const point_t& p = points[r % std::size(points)];
    std::string point;
    int kill_after = 0;
    if (p.max_count > 0) {
      point = std::string(p.name) + ":" + std::to_string(1 + rng() % p.max_count);
    } else {
      kill_after = 1 + int(rng() % 40000);
    }
    const uint32_t workload_seed = rng();
    if (r < first) {
      // Draws what the run draws when it passes (a failed run draws no
      // restart point, so a run after one is repeated only by the series).
      if (r % 3 == 2) rng();
      continue;
    }
    const std::string dir = (base / std::to_string(r)).string();
    std::filesystem::create_directories(dir);
    const int w = spawn({"--workload", dir, std::to_string(workload_seed)}, point, kill_after);
    kills += killed(w);
    if (!killed(w) && !ok(w)) {
      std::cerr << "run " << r << " (" << point << "): the workload failed" << std::endl;
      ++failures;
      continue;
    }
    // Every third run, restart is itself killed once inside one of its
    // passes before the restart that is checked.
    std::string rpoint;
    if (r % 3 == 2) {
      const point_t& q = restart_points[(r / 3) % std::size(restart_points)];
      rpoint = std::string(q.name) + ":" + std::to_string(1 + rng() % q.max_count);
      const int k = spawn({"--verify", dir}, rpoint, 0);
      restart_kills += killed(k);
      if (!killed(k) && !ok(k)) {
        std::cerr << "run " << r << " (" << point << ", " << rpoint << "): restart failed"
                  << std::endl;
        ++failures;
        continue;
      }
    }
    const int v = spawn({"--verify", dir}, "", 0);
    if (!ok(v)) {
      std::cerr << "run " << r << " (" << (point.empty() ? "random" : point) << " " << rpoint
                << "): check failed; kept in " << dir << std::endl;
      ++failures;
      continue;
    }
    std::filesystem::remove_all(dir);
  }
  std::error_code ec;
  if (failures == 0) std::filesystem::remove_all(base, ec);
  std::cout << runs - first << " runs (" << kills << " workloads and " << restart_kills
            << " restarts killed), " << failures << " failed" << std::endl;
  return failures == 0 ? 0 : 1;
}

void usage(std::ostream& o) {
  o << "usage: crash_harness [--runs N] [--seed S] [--first R]\n"
       "  N runs (default 30) from seed S (default 1): a workload killed at a fail point\n"
       "  or at random, a restart (every third run killed inside a restart pass first)\n"
       "  and a check of the data; --first R starts at run R, which repeats run R of\n"
       "  the whole series.\n";
}

// The value of option `name`, or an error line and exit.
long long number(const std::string& name, const std::string& text, long long lo, long long hi) {
  long long v = 0;
  if (!w_getopt::parse_number(text.c_str(), lo, hi, v)) {
    fail("bad number for " + name + ": \"" + text + "\" (" + std::to_string(lo) + " to " +
         std::to_string(hi) + ")");
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    usage(std::cout);
    return 0;
  }
  if (a.size() == 3 && a[0] == "--workload") {
    workload(a[1], uint32_t(number("the workload's seed", a[2], 0, UINT32_MAX)));
  }
  if (a.size() == 2 && a[0] == "--verify") verify(a[1]);
  int first = 0, runs = 30;
  uint32_t seed = 1;
  for (size_t i = 0; i < a.size(); i += 2) {
    if (a[i] != "--runs" && a[i] != "--seed" && a[i] != "--first") {
      usage(std::cerr);
      fail("unknown option " + a[i]);
    }
    if (i + 1 == a.size()) fail(a[i] + " needs a value");
    if (a[i] == "--runs") runs = int(number(a[i], a[i + 1], 0, INT32_MAX));
    if (a[i] == "--seed") seed = uint32_t(number(a[i], a[i + 1], 0, UINT32_MAX));
    if (a[i] == "--first") first = int(number(a[i], a[i + 1], 0, INT32_MAX));
  }
  return harness(first, runs, seed);
}
