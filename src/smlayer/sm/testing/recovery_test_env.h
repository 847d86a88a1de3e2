// A small storage manager for the tests of checkpoints and restart: a real
// log in a temporary directory, the lock manager, and a buffer pool over a
// stand-in disk (bf_test_env.h) that survives the pool, so a test can drop
// the pool as a crash would and look at what reached the disk.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "lock/lock.h"
#include "log/log.h"
#include "testing/bf_test_env.h"
#include "volume/io.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace recovery_test {

class fn_smthread : public smthread_t {
 public:
  explicit fn_smthread(std::function<void()> body)
      : smthread_t(t_regular, false, false, "recovery_test", WAIT_FOREVER),
        _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

// Runs body in a storage-manager thread and waits for it.
inline void run_in_thread(std::function<void()> body) {
  fn_smthread t(std::move(body));
  W_COERCE(t.fork());
  W_COERCE(t.wait());
}

// Lets other threads run until cond holds, for at most about limit_ms
// (a log force may wait for the disk); returns cond's last answer.
inline bool wait_until(const std::function<bool()>& cond, int limit_ms = 30000) {
  for (int i = 0; i < limit_ms; ++i) {
    sthread_t::yield();
    if (cond()) return true;
    (void)sthread_t::block(1).is_error();  // a time-out is the point
  }
  return cond();
}

// One record of the log: its LSN and a copy of it.
struct found_rec {
  lsn_t lsn;
  std::shared_ptr<logrec_t> rec;
  logrec_t::kind_t type() const { return rec->type(); }
};

class world {
 public:
  // partition: bytes of one log partition (the log holds eight).
  explicit world(int frames = 64, uint64_t partition = uint64_t{16} << 20)
      : _frames(frames), _partition(partition) {
    // A death test's child makes its folder inside its parent's, which the
    // parent removes: the child dies without cleaning up.
    const char* parent = std::getenv("TARV_RECOVERY_DIR");
    std::string templ = std::string(parent ? parent : "/tmp") + "/tarv_recovery.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _dir = templ;
    saved_stats = smlevel_0::stats;
    smlevel_0::stats = &stats;
    logstub_install_actions();
    saved_io = bf_m::io;
    bf_m::io = &disk;
    // A new log: no mount record of an earlier test's log is in it.
    io_m::SetLastMountLSN(lsn_t::null);
    open_log();
    smlevel_0::lm = new lock_m(64);
    open_pool();
    xct_install_page_env();
    xct_install_vol_env();
  }
  ~world() {
    drop_xcts();
    close_pool(false);
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    close_log();
    bf_m::io = saved_io;
    smlevel_0::stats = saved_stats;
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
    std::filesystem::remove_all(_dir + ".snapshot", ec);
  }
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  void open_log() {
    const int bufsize = 1 << 20;
    _shm.assign(static_cast<size_t>(log_m::shm_needed(bufsize)) / 8 + 1, 0);
    smlevel_0::max_logsz = _partition;
    smlevel_0::chkpt_displacement = std::min<uint64_t>(_partition / 2, 0x100000);
    log_m* log = nullptr;
    W_COERCE(log_m::new_log_m(log, _dir.c_str(), smlevel_0::max_logsz, bufsize, bufsize,
                              reinterpret_cast<char*>(_shm.data()), false));
    smlevel_0::log = log;
  }
  void close_log() {
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }
  void open_pool() {
    _area.reset(new page_s[_frames]);
    _pool = std::make_unique<bf_m>(_frames, reinterpret_cast<char*>(_area.get()), 0);
  }
  // The pool the next crash opens has this many frames.
  void set_frames(int frames) { _frames = frames; }
  // clean: write every dirty page first, as a clean shutdown does.
  void close_pool(bool clean) {
    smlevel_0::shutdown_clean = clean;
    _pool.reset();
    smlevel_0::shutdown_clean = false;
  }

  // Deletes every transaction, as the end of the process would.
  static void drop_xcts() {
    run_in_thread([] {
      for (;;) {
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        if (xct() == x) xct_t::detach_from_me(x);
        delete x;
      }
    });
  }
  // The process stops: transactions, locks, buffered pages and the part of
  // the log not yet forced are gone; the disk and the forced log stay.
  void crash() {
    drop_xcts();
    close_pool(false);
    delete smlevel_0::lm;
    close_log();
    open_log();
    smlevel_0::lm = new lock_m(64);
    open_pool();
  }

  // What a crash at this moment would leave: the log's files (as written,
  // synced or not) and the disk. Taking one makes no sthread switch.
  struct snapshot_t {
    std::string log_files;
    std::map<uint32_t, page_s> disk;
  };
  snapshot_t snapshot() const {
    snapshot_t s{_dir + ".snapshot", disk.disk};
    std::filesystem::remove_all(s.log_files);
    std::filesystem::copy(_dir, s.log_files, std::filesystem::copy_options::recursive);
    return s;
  }
  // The process stops, and its log and disk are found as they were at s.
  void crash_to(const snapshot_t& s) {
    drop_xcts();
    close_pool(false);
    delete smlevel_0::lm;
    close_log();
    std::filesystem::remove_all(_dir);
    std::filesystem::copy(s.log_files, _dir, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(s.log_files);
    disk.disk = s.disk;
    open_log();
    smlevel_0::lm = new lock_m(64);
    open_pool();
  }

  // Every record from lsn on.
  std::vector<found_rec> records(const lsn_t& from) const {
    std::vector<found_rec> out;
    log_i it(*smlevel_0::log, from);
    lsn_t lsn;
    logrec_t* r;
    while (it.next(lsn, r)) {
      if (r->is_skip()) continue;
      auto copy = std::make_shared<logrec_t>(*r);
      out.push_back({lsn, copy});
    }
    return out;
  }
  std::vector<logrec_t::kind_t> types(const lsn_t& from) const {
    std::vector<logrec_t::kind_t> t;
    for (const found_rec& r : records(from)) t.push_back(r.type());
    return t;
  }

  const std::string& dir() const { return _dir; }

  sm_stats_info_t stats;
  bf_test::test_io_t disk;

 private:
  int _frames;
  uint64_t _partition;
  std::string _dir;
  std::vector<uint64_t> _shm;
  std::unique_ptr<page_s[]> _area;
  std::unique_ptr<bf_m> _pool;
  bf_io_i* saved_io = nullptr;
  sm_stats_info_t* saved_stats = nullptr;
};

}  // namespace recovery_test
