// Our side of the side-by-side benchmark: a whole storage manager started
// from its options (log, buffer pool larger than the data, one volume on a
// device file), with the data set in one B+-tree reached through os_m.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interface/scan_index.h"
#include "interface/sm.h"
#include "log/log.h"
#include "log/log_io.h"
#include "option.h"
#include "sidebyside.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "volume/io.h"

namespace sidebyside {

namespace {

using S = smlevel_0;

// Processor time of the calling kernel thread, which runs every thread of
// the storage manager.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The calling thread's processor time outside the kernel.
double thread_user_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

// Records the first failure and prints it at once (a run whose load failed
// may stop at shutdown before its table is printed); true when rc is one.
bool failed(const w_rc_t& rc, figures& f, const char* what) {
  if (!rc.is_error()) return false;
  if (f.error.empty()) {
    std::ostringstream s;
    s << what << ": " << rc;
    f.error = s.str();
    std::fprintf(stderr, "%s\n", f.error.c_str());
  }
  return true;
}

// One B+-tree of the data set in a storage manager of its own.
class tarvenal_bench {
 public:
  tarvenal_bench(const data_set& d, const std::string& dir) : _d(d), _dir(dir) {}

  figures run() {
    if (!start()) return _f;
    run_in_smthread([&] {
      if (make_index() && insert_all() && lookups() && scan()) commits_one();
    });
    if (_f.error.empty()) commits_many();
    stop();
    return _f;
  }

 private:
  // Pages of the pool and of the device: room for the tree at half fill
  // and more, so that nothing is replaced while measuring.
  int64_t data_kb() const {
    return std::max<int64_t>(8192, _d.n * 8 * (kKeyLen + kValueLen) / 1024);
  }

  bool start() {
    ::mkdir((_dir + "/log").c_str(), 0700);
    const std::pair<const char*, std::string> settings[] = {
        {"sm_bufpoolsize", std::to_string(data_kb())},
        {"sm_logdir", _dir + "/log"},
        // Partitions of an eighth: one transaction's log of the whole load fits.
        {"sm_logsize", std::to_string(std::max<int64_t>(65536, _d.n * 2))},
        {"sm_errlog", _dir + "/errlog"},
        {"sm_logbufsize", "1024"},
        // The load holds a lock on every key until it commits: buckets for them.
        {"sm_locktablesize", std::to_string(std::max<int64_t>(64000, _d.n * 2))},
#ifdef VEXLOR_PATH
        {"sm_vexlor", VEXLOR_PATH},
#endif
    };
    _group = std::make_unique<option_group_t>(1);
    if (failed(os_m::setup_options(_group.get()), _f, "setup_options")) return false;
    for (const auto& [name, value] : settings) {
      option_t* opt = nullptr;
      std::ostringstream err;
      if (failed(_group->lookup(name, true, opt), _f, name) ||
          failed(opt->set_value(value.c_str(), true, &err), _f, name)) {
        // Through a named string: " " + err.str() inserts at the front of a
        // temporary, which GCC 12 at -O3 takes for an overlapping copy
        // (-Wrestrict, a known false positive).
        const std::string detail = err.str();
        _f.error += " " + detail;
        return false;
      }
    }
    run_in_smthread([&] {
      _osm = std::make_unique<os_m>();
      const std::string device = _dir + "/dev";
      uint32_t count = 0;
      devid_t devid;
      if (failed(os_m::format_dev(device.c_str(), 2 * data_kb(), true), _f, "format_dev") ||
          failed(os_m::mount_dev(device.c_str(), count, devid), _f, "mount_dev")) {
        return;
      }
      const lvid_t lvid(0x7f000001, 1);
      if (failed(os_m::create_vol(device.c_str(), lvid, 2 * data_kb()), _f, "create_vol")) return;
      _vid = io_m::get_vid(lvid);
    });
    return _f.error.empty();
  }

  void stop() {
    run_in_smthread([this] {
      os_m::set_shutdown_flag(true);
      _osm.reset();
    });
    os_m::_options = nullptr;
  }

  bool make_index() {
    return !failed(os_m::begin_xct(), _f, "begin_xct") &&
           !failed(os_m::create_index(_vid, os_m::t_uni_btree, smlevel_3::t_regular, "b16",
                                      S::t_cc_kvl, _index),
                   _f, "create_index") &&
           !failed(os_m::commit_xct(), _f, "commit_xct");
  }

  bool insert_one(int64_t i) {
    char k[kKeyLen], v[kValueLen];
    data_set::key(i, k);
    data_set::value(i, v);
    return !failed(os_m::create_assoc(_index, cvec_t(k, kKeyLen), cvec_t(v, kValueLen)), _f,
                   "create_assoc");
  }

  // Every key in one transaction with logging on; the durable commit is
  // part of it.
  bool insert_all() {
    const uint64_t syncs0 = log_io::sync_count();
    const io_counts before;
    const uint64_t sweeps0 = smlevel_0::stats->sm.bf_cleaner_sweeps;
    const uint64_t chkpts0 = smlevel_0::stats->sm.log_chkpt_cnt;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_seconds();
    if (failed(os_m::begin_xct(), _f, "begin_xct")) return false;
    for (int64_t i = 0; i < _d.n; ++i) {
      if (!insert_one(i)) return false;
    }
    if (failed(os_m::commit_xct(), _f, "commit_xct")) return false;
    _f.inserts_per_s = _d.n / seconds_since(t0);
    uint32_t ndirty = 0, nclean = 0, nfree = 0, nfixed = 0;
    W_COERCE(os_m::snapshot_buffers(ndirty, nclean, nfree, nfixed));
    // Log syncs made while loading: those of the pages the buffer pool's
    // cleaner and the checkpoints wrote out, and the commit's.
    std::fprintf(stderr,
                 "load: %.1f s (%.1f s on the processor), %llu log syncs; %u dirty, %u clean, %u "
                 "free frames\n",
                 seconds_since(t0), thread_cpu_seconds() - cpu0,
                 static_cast<unsigned long long>(log_io::sync_count() - syncs0), ndirty, nclean,
                 nfree);
    const io_counts after;
    std::fprintf(stderr,
                 "load: %.0f MB of log in %u writes, %llu pages written, %llu cleaner sweeps, "
                 "%llu checkpoints\n",
                 uint32_t(after.bytes - before.bytes) / 1048576.0,
                 uint32_t(after.writes - before.writes),
                 static_cast<unsigned long long>(after.pages - before.pages),
                 static_cast<unsigned long long>(smlevel_0::stats->sm.bf_cleaner_sweeps - sweeps0),
                 static_cast<unsigned long long>(smlevel_0::stats->sm.log_chkpt_cnt - chkpts0));
    return true;
  }

  bool lookups() {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_seconds();
    char k[kKeyLen], v[kValueLen];
    for (int64_t at = 0; at < _d.n; at += kLookupsPerXct) {
      if (failed(os_m::begin_xct(), _f, "begin_xct")) return false;
      const int64_t end = std::min<int64_t>(_d.n, at + kLookupsPerXct);
      for (int64_t j = at; j < end; ++j) {
        const int64_t i = _d.lookup_order[j];
        data_set::key(i, k);
        uint32_t len = sizeof v;
        bool found = false;
        if (failed(os_m::find_assoc(_index, cvec_t(k, kKeyLen), v, len, found), _f, "find_assoc")) {
          return false;
        }
        if (!found) len = 0;
        if (!lookup_found(i, v, len, _f.error)) return false;
      }
      if (failed(os_m::commit_xct(), _f, "commit_xct")) return false;
    }
    _f.lookups_per_s = _d.n / seconds_since(t0);
    // On a busy machine the processor time says more than the clock.
    std::fprintf(stderr, "lookups: %.2f s (%.2f s on the processor, %.0f K/s of it)\n",
                 seconds_since(t0), thread_cpu_seconds() - cpu0,
                 _d.n / (thread_cpu_seconds() - cpu0) / 1000);
    return true;
  }

  // Every entry in key order, key and value copied out, under a share lock
  // on the whole index.
  bool scan() {
    double best = 0;
    for (int pass = 0; pass < kScanPasses; ++pass) {
      if (failed(os_m::begin_xct(), _f, "begin_xct")) return false;
      const auto t0 = std::chrono::steady_clock::now();
      scan_tally t;
      {
        scan_index_i s(_index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_file);
        for (;;) {
          bool eof = false;
          if (failed(s.next(eof), _f, "scan next")) return false;
          if (eof) break;
          vec_t kv(t.key(), kKeyLen), vv(t.value(), kValueLen);
          uint32_t klen = 0, vlen = 0;
          if (failed(s.curr(&kv, klen, &vv, vlen), _f, "scan curr")) return false;
          t.count(klen, vlen);
        }
      }
      const double s = seconds_since(t0);
      if (failed(os_m::commit_xct(), _f, "commit_xct") || !t.check(_d, s, best, _f.error)) {
        return false;
      }
    }
    _f.scan_mb_per_s = best;
    return true;
  }

  bool commit_key(int64_t i) {
    return !failed(os_m::begin_xct(), _f, "begin_xct") && insert_one(i) &&
           !failed(os_m::commit_xct(), _f, "commit_xct");
  }

  // Where a lone client's commit goes besides its sync: the log's writes and
  // syncs, those handed to a helper thread, and the pages written meanwhile.
  struct io_counts {
    io_counts()
        : syncs(log_io::sync_count()),
          handoffs(log_io::handoff_count()),
          writes(log_m::stats.writes),
          bytes(log_m::stats.bytes_written),
          pages(smlevel_0::stats->sm.vol_blks_written) {}
    uint64_t syncs, handoffs;
    uint32_t writes, bytes;  // the log's counters wrap
    uint64_t pages;
  };

  bool commits_one() {
    // The peers wrote their pages during the load; ours are still dirty in
    // the pool. Write them back first so that the commits are measured on
    // their own, not beside the load's write-back.
    if (failed(os_m::force_buffers(), _f, "force_buffers")) return false;
    const io_counts before;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_seconds();
    const double user0 = thread_user_seconds();
    for (int j = 0; j < _d.commits_one; ++j) {
      if (!commit_key(_d.one_key(j))) return false;
    }
    _f.commits_one_per_s = _d.commits_one / seconds_since(t0);
    const double cpu = thread_cpu_seconds() - cpu0;
    const double user = thread_user_seconds() - user0;
    const io_counts after;
    const double n = _d.commits_one;
    // The processor time includes the kernel's part of the writes and
    // syncs; the time in the program itself is the rest.
    std::fprintf(stderr,
                 "1 client, per commit: %.2f log syncs, %.2f handed to a helper, %.2f log writes "
                 "(%.1f KB), %.2f pages written, %.0f us on the processor (%.0f us in the "
                 "program)\n",
                 (after.syncs - before.syncs) / n, (after.handoffs - before.handoffs) / n,
                 uint32_t(after.writes - before.writes) / n,
                 uint32_t(after.bytes - before.bytes) / n / 1024, (after.pages - before.pages) / n,
                 cpu / n * 1e6, user / n * 1e6);
    return true;
  }

  // Each client a thread of the storage manager; their commits share log
  // forces where they meet.
  void commits_many() {
    std::vector<std::unique_ptr<fn_smthread>> clients;
    for (int c = 0; c < _d.clients; ++c) {
      clients.push_back(std::make_unique<fn_smthread>([this, c] {
        for (int j = 0; j < _d.commits_each; ++j) {
          if (!commit_key(_d.many_key(c, j))) return;
        }
      }));
    }
    const uint64_t syncs0 = log_io::sync_count();
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_seconds();
    for (auto& t : clients) W_COERCE(t->fork());
    for (auto& t : clients) W_COERCE(t->wait());
    const double s = seconds_since(t0);
    const uint64_t syncs = log_io::sync_count() - syncs0;
    std::fprintf(stderr, "%d clients: %.1f s (%.1f s on the processor), %llu log syncs\n",
                 _d.clients, s, thread_cpu_seconds() - cpu0,
                 static_cast<unsigned long long>(syncs));
    if (!_f.error.empty()) return;
    const double commits = double(_d.clients) * _d.commits_each;
    _f.commits_many_per_s = commits / s;
    if (syncs > 0) _f.commits_per_sync = commits / double(syncs);
  }

  const data_set& _d;
  const std::string _dir;
  figures _f;
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
  vid_t _vid;
  stid_t _index;
};

}  // namespace

figures run_tarvenal(const data_set& d, const std::string& dir) {
  return tarvenal_bench(d, dir).run();
}

}  // namespace sidebyside
