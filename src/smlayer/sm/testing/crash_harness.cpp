// The crash harness: runs a transaction workload in a child process, kills
// it at a named fail point or at a random moment, then restarts in another
// child (itself killed now and then inside a restart pass) and checks the
// data: every commit that returned is present byte for byte, nothing of an
// aborted or unfinished transaction is visible, prepared transactions keep
// their locks, and a second restart changes nothing. Every fifth run is a
// bulk run through the whole storage manager: bulk statements beside
// committed work on a table (see "bulk runs" below).
//
//   crash_harness [--runs N] [--seed S] [--first R]
//       runs R (default 0) to N - 1 (CI uses a few dozen); "--first R"
//       repeats run R of a longer series of the same seed
//   crash_harness --help
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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
#include <optional>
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
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "page/page.h"
#include "recovery/chkpt.h"
#include "recovery/restart.h"
#include "testing/bulk_table.h"
#include "testing/sm_process.h"
#include "vec_t.h"
#include "volume/io.h"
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

// ---------------------------------------------------------------- bulk runs

// A share of the runs works through the whole storage manager on a volume of
// its own (the device "dev1" in the run's folder): a table (a file of rows
// and a B+-tree index, bulk_table.h) whose committed inserts, updates and
// deletes run between the steps of bulk statements (a load of a new insert
// file, an index built from a sorted temporary file of keys) that take the
// same volume's extents, until it or the log is full or shorter, and are
// rolled back, or cut off by the end of the workload or the kill. The check
// reads every committed row by a scan and through the index, and finds
// nothing of the statements.
const lvid_t kBulkLvid(0x7f000001, 1);

std::map<std::string, std::string> bulk_options(const std::string& dir, bool background_flush) {
  return {
      {"sm_bufpoolsize", "256"},  // 32 frames: pages are written and read back
      {"sm_logdir", dir + "/log"},  {"sm_logsize", "16384"},
      {"sm_logbufsize", "128"},     {"sm_errlog", dir + "/errlog"},
      {"sm_locktablesize", "1024"}, {"sm_backgroundflush", background_flush ? "yes" : "no"},
      {"sm_vexlor", VEXLOR_PATH},
  };
}
constexpr int64_t kBulkDeviceKB = 2048;

void must(const char* what, const w_rc_t& rc) {
  if (!rc.is_error()) return;
  std::ostringstream o;
  o << what << " failed: " << rc;
  fail(o.str());
}

vid_t mount(const sm_testing::sm_process_t& sm) {
  uint32_t count = 0;
  devid_t id;
  must("os_m::mount_dev", os_m::mount_dev(sm.device().c_str(), count, id));
  const vid_t vid = io_m::get_vid(kBulkLvid);
  if (vid == vid_t::null) fail("the volume is not mounted after mount_dev");
  return vid;
}

// The device, the volume and the table; the journal's first line names the
// table's stores: "V file index".
void bulk_setup(const std::string& dir) {
  run_in_thread([&] {
    sm_testing::sm_process_t sm(dir, bulk_options(dir, false));
    must("os_m::format_dev", os_m::format_dev(sm.device().c_str(), kBulkDeviceKB, true));
    uint32_t count = 0;
    devid_t id;
    must("os_m::mount_dev", os_m::mount_dev(sm.device().c_str(), count, id));
    must("os_m::create_vol", os_m::create_vol(sm.device().c_str(), kBulkLvid, kBulkDeviceKB));
    bulk_testing::table_t t;
    must("os_m::begin_xct", os_m::begin_xct());
    must("the table", bulk_testing::create_table(io_m::get_vid(kBulkLvid), t));
    must("os_m::commit_xct", os_m::commit_xct());
    sm.stop(true);
    journal_t(dir + "/journal")
        .line("V " + std::to_string(t.file.store) + " " + std::to_string(t.index.store));
  });
  std::_Exit(0);
}

// The journal of a bulk run: "V file index", then of the table's
// transactions "T n" (begun), "I n k v", "U n k v", "D n k" (an insert,
// update or delete of the row of key k returned), "C n" or "A n" (the commit
// or the abort returned). The statements' transactions are never written:
// none commits.
void bulk_workload(const std::string& dir, uint32_t seed) {
  journal_t j(dir + "/journal");
  std::mt19937 rng(seed);
  const auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
  run_in_thread([&] {
    std::ifstream in(dir + "/journal");
    std::string v;
    bulk_testing::table_t t;
    in >> v >> t.file.store >> t.index.store;
    if (v != "V") fail("a bulk run's journal without its table");
    sm_testing::sm_process_t sm(dir, bulk_options(dir, r(2) == 0));
    const vid_t vid = mount(sm);
    t.file.vol = t.index.vol = vid;
    std::map<uint32_t, std::pair<uint32_t, rid_t>> rows;  // key: value and record id
    uint32_t next_key = 1, n = 0;
    // One transaction of the table: ops inserts, updates and deletes,
    // committed; aborted when the log or the volume is full.
    const auto dml = [&](int ops) {
      const std::string x = std::to_string(++n);
      must("os_m::begin_xct", os_m::begin_xct());
      j.line("T " + x);
      auto now = rows;
      const auto refused = [&](const w_rc_t& rc) {
        if (!rc.is_error()) return false;
        if (!bulk_testing::is_refusal(rc)) must("a change of the table", rc);
        must("os_m::abort_xct", os_m::abort_xct());
        j.line("A " + x);
        return true;
      };
      for (int i = 0; i < ops; ++i) {
        const uint32_t what = r(10);
        if (what < 5 || now.empty()) {
          const uint32_t k = next_key++, val = uint32_t(rng());
          rid_t rid;
          if (refused(bulk_testing::insert_row(t, k, val, 40 + r(200), rid))) return;
          now[k] = {val, rid};
          j.line("I " + x + " " + std::to_string(k) + " " + std::to_string(val));
          continue;
        }
        auto it = now.begin();
        std::advance(it, r(uint32_t(now.size())));
        const uint32_t k = it->first;
        if (what < 8) {
          const uint32_t val = uint32_t(rng());
          if (refused(bulk_testing::update_row(it->second.second, val))) return;
          it->second.first = val;
          j.line("U " + x + " " + std::to_string(k) + " " + std::to_string(val));
        } else {
          if (refused(bulk_testing::delete_row(t, k, it->second.second))) return;
          now.erase(it);
          j.line("D " + x + " " + std::to_string(k));
        }
      }
      const w_rc_t rc = os_m::commit_xct();
      if (rc.is_error() && bulk_testing::is_refusal(rc)) {
        j.line("A " + x);  // a commit that cannot log its end aborts
        return;
      }
      must("os_m::commit_xct", rc);
      rows = std::move(now);
      j.line("C " + x);
    };
    for (int i = 0; i < 3; ++i) dml(20);
    const int steps = 3 + int(r(4));
    for (int i = 0; i < steps; ++i) {
      if (i == 0 || r(2) == 0) {
        // Before the last step, left running for the end or the kill to
        // cut off, now and then.
        const bool left_running = i + 1 == steps && r(2) == 0;
        // Other work after one record of the load in 400 (a load that fills
        // the volume has tens of thousands).
        must("a bulk statement", bulk_testing::bulk_statement(vid, rng, left_running, 400,
                                                              [&] { dml(5 + int(r(20))); }));
      }
      dml(5 + int(r(30)));
      if (r(6) == 0) must("os_m::checkpoint", os_m::checkpoint());
    }
  });
  std::_Exit(0);  // no shutdown: the end of the workload is a crash too
}

// What the journal of a bulk run says: the table, the committed rows
// (key to value), and the rows with the one transaction whose end is not
// known (begun, cut off by the kill, perhaps in its commit) if there is one.
struct bulk_view_t {
  bulk_testing::table_t table;
  std::map<uint32_t, uint32_t> committed;
  std::optional<std::map<uint32_t, uint32_t>> with_doubt;
};

bulk_view_t read_bulk_journal(const std::string& dir) {
  bulk_view_t b;
  std::ifstream in(dir + "/journal");
  std::string line;
  std::map<uint32_t, std::vector<std::string>> ops;
  std::map<uint32_t, char> end;
  std::vector<uint32_t> order;
  bool table = false;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line without its newline was cut by the kill
    std::istringstream s(line);
    char kind;
    uint32_t n;
    s >> kind >> n;
    if (kind == 'V') {
      b.table.file.store = n;
      s >> b.table.index.store;
      table = true;
    } else if (kind == 'T') {
      order.push_back(n);
    } else if (kind == 'C' || kind == 'A') {
      end[n] = kind;
    } else {
      ops[n].push_back(line);
    }
  }
  if (!table) fail("a bulk run's journal without its table");
  const auto apply = [&](std::map<uint32_t, uint32_t>& rows, uint32_t n) {
    for (const std::string& o : ops[n]) {
      std::istringstream s(o);
      char kind;
      uint32_t x, k, v = 0;
      s >> kind >> x >> k >> v;
      // Keys are new at their insert; an update or a delete names a row
      // that is there.
      if ((kind == 'I') == (rows.count(k) != 0)) fail("the journal is inconsistent at: " + o);
      if (kind == 'D') {
        rows.erase(k);
      } else {
        rows[k] = v;
      }
    }
  };
  for (const uint32_t n : order) {
    if (end.count(n) == 0) {
      // Transactions run one at a time: only the last may be cut off.
      if (n != order.back()) fail("transaction " + std::to_string(n) + " never ended");
      b.with_doubt = b.committed;
      apply(*b.with_doubt, n);
    } else if (end[n] == 'C') {
      apply(b.committed, n);
    }
  }
  return b;
}

// Restart (in the storage manager's start), then the check: every committed
// row both ways, nothing of the statements (one file, one B+-tree, the whole
// volume's disk usage audited), no transaction left; a second restart right
// after changes nothing.
void bulk_verify(const std::string& dir) {
  bulk_view_t b = read_bulk_journal(dir);
  run_in_thread([&] {
    for (int pass = 0; pass < 2; ++pass) {
      auto sm = std::make_unique<sm_testing::sm_process_t>(dir, bulk_options(dir, false));
      const vid_t vid = mount(*sm);
      b.table.file.vol = b.table.index.vol = vid;
      if (xct_t::num_active_xcts() != 0) fail("transactions left after restart");
      must("os_m::begin_xct", os_m::begin_xct());
      std::string why = bulk_testing::table_differs(b.table, b.committed);
      if (!why.empty() && b.with_doubt) {
        const std::string other = bulk_testing::table_differs(b.table, *b.with_doubt);
        if (other.empty()) {
          b.committed = *b.with_doubt;  // its commit made it: the second pass expects it
          why.clear();
        } else {
          why += "; with the transaction cut off committed: " + other;
        }
      }
      b.with_doubt.reset();
      if (!why.empty()) fail((pass ? "after a second restart: " : "") + why);
      sm_du_stats_t du;
      must("the volume's disk-usage audit", os_m::get_du_statistics(vid, du, true));
      if (du.file_cnt != 1 || du.btree_cnt != 1) {
        fail("the volume has " + std::to_string(du.file_cnt) + " files and " +
             std::to_string(du.btree_cnt) + " B+-trees, the table 1 and 1");
      }
      must("os_m::commit_xct", os_m::commit_xct());
      sm->stop(false);
    }
  });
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
  // The disk helpers of a bulk run's child end with it; reap them, so that
  // no write of a killed child lands after the next one has started.
  for (int s = 0; ::waitpid(-1, &s, 0) >= 0;) {
  }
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
  // For bulk runs: points their workload passes, "random" a kill after up to
  // a second, "none" the workload's own end.
  const point_t bulk_points[] = {
      {"log_append", 6000},  {"commit_forced", 40}, {"rollback", 20}, {"chkpt", 3},
      {"sort_run_write", 3}, {"random", 0},         {"random", 0},    {"none", 0}};
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::mt19937 rng(seed);
  std::string templ = (std::filesystem::temp_directory_path() / "tarv_crash.XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) fail("cannot make a folder for the runs");
  const std::filesystem::path base = templ;
  int failures = 0;
  int kills = 0;          // workloads stopped by their fail point or the timer
  int bulk_runs = 0;      // runs with bulk statements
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
    // Every fifth run is a bulk run, its kill drawn from its workload's
    // seed (the other runs draw what they drew before bulk runs came).
    const bool bulk = r % 5 == 4;
    std::string mode = "--workload", verify = "--verify";
    if (bulk) {
      ++bulk_runs;
      mode = "--bulk-workload";
      verify = "--bulk-verify";
      std::mt19937 b(workload_seed);
      const point_t& q = bulk_points[b() % std::size(bulk_points)];
      point.clear();
      kill_after = 0;
      if (q.max_count > 0) {
        point = std::string(q.name) + ":" + std::to_string(1 + b() % q.max_count);
      } else if (std::string(q.name) == "random") {
        kill_after = 1 + int(b() % 1000000);
      }
      if (!ok(spawn({"--bulk-setup", dir}, "", 0))) {
        std::cerr << "run " << r << ": the bulk run's setup failed; kept in " << dir << std::endl;
        ++failures;
        continue;
      }
    }
    const int w = spawn({mode, dir, std::to_string(workload_seed)}, point, kill_after);
    kills += killed(w);
    if (!killed(w) && !ok(w)) {
      std::cerr << "run " << r << " (" << (bulk ? "bulk, " : "") << point
                << "): the workload failed; kept in " << dir << std::endl;
      ++failures;
      continue;
    }
    // Every third run, restart is itself killed once inside one of its
    // passes before the restart that is checked.
    std::string rpoint;
    if (r % 3 == 2) {
      const point_t& q = restart_points[(r / 3) % std::size(restart_points)];
      rpoint = std::string(q.name) + ":" + std::to_string(1 + rng() % q.max_count);
      const int k = spawn({verify, dir}, rpoint, 0);
      restart_kills += killed(k);
      if (!killed(k) && !ok(k)) {
        std::cerr << "run " << r << " (" << (bulk ? "bulk, " : "") << point << ", " << rpoint
                  << "): restart failed; kept in " << dir << std::endl;
        ++failures;
        continue;
      }
    }
    const int v = spawn({verify, dir}, "", 0);
    if (!ok(v)) {
      std::cerr << "run " << r << " (" << (bulk ? "bulk, " : "")
                << (point.empty() ? (kill_after > 0 ? "random" : "none") : point) << " " << rpoint
                << "): check failed; kept in " << dir << std::endl;
      ++failures;
      continue;
    }
    std::filesystem::remove_all(dir);
  }
  std::error_code ec;
  if (failures == 0) std::filesystem::remove_all(base, ec);
  std::cout << runs - first << " runs (" << bulk_runs << " with bulk statements; " << kills
            << " workloads and " << restart_kills << " restarts killed), " << failures << " failed"
            << std::endl;
  return failures == 0 ? 0 : 1;
}

void usage(std::ostream& o) {
  o << "usage: crash_harness [--runs N] [--seed S] [--first R]\n"
       "  N runs (default 30) from seed S (default 1): a workload killed at a fail point\n"
       "  or at random, a restart (every third run killed inside a restart pass first)\n"
       "  and a check of the data; every fifth run puts bulk statements beside committed\n"
       "  work on a table with an index; --first R starts at run R, which repeats run R\n"
       "  of the whole series.\n";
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
  if (a.size() == 2 && a[0] == "--bulk-setup") bulk_setup(a[1]);
  if (a.size() == 3 && a[0] == "--bulk-workload") {
    bulk_workload(a[1], uint32_t(number("the workload's seed", a[2], 0, UINT32_MAX)));
  }
  if (a.size() == 2 && a[0] == "--bulk-verify") bulk_verify(a[1]);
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
