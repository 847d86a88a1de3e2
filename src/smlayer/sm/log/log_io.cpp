// Positioned I/O of the log and its asynchronous write-and-sync path: while
// other threads are ready, helper operating-system threads (one for writes,
// one for the group force's sync) take the blocking calls, and a pipe
// watched by the thread package's idle loop wakes the cooperative thread
// that waits; otherwise the caller makes the calls itself.
#include "log/log_io.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "sdisk_io.h"
#include "sfile_handler.h"
#include "sthread.h"

namespace log_io {
namespace {

std::atomic<uint64_t> syncs{0};
std::atomic<uint64_t> handoffs{0};

// A hint to the processor inside a spin loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Returns 0 or an errno value.
int pwrite_all(int fd, const void* buf, size_t n, int64_t off) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t w = sdisk_fd_calls.pwrite(fd, p, n, off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return 0;
}

int datasync(int fd) {
  syncs.fetch_add(1, std::memory_order_relaxed);
  return sdisk_fd_calls.fdatasync(fd) == 0 ? 0 : errno;
}

int dir_sync(int fd) { return sdisk_fd_calls.fsync(fd) == 0 ? 0 : errno; }

[[noreturn]] void sync_failed(int err, const char* what) {
  std::cerr << "fatal: " << what << " failed; the log may not be durable" << std::endl;
  RC2(fcOS, err).fatal();
}

// The processors the calling thread may run on (1 when they cannot be
// read).
int processors_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Only when the thread package's event handler runs can a waiting thread be
// woken by the descriptor.
bool helpers_usable() { return sthread_t::io_events() != nullptr && sthread_t::me() != nullptr; }

// One operating-system thread running one job at a time: the helper's own
// mutex makes a second caller wait its turn.
class sync_helper {
 public:
  sync_helper() {
    // A pipe rather than an eventfd: the thread package polls for
    // POLLRDNORM, which an eventfd does not report.
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) RC2(fcOS, errno).fatal();
    _efd = p[0];
    _wfd = p[1];
    _hdl = new sfile_read_hdl_t(_efd);
    _thread = std::thread([this] { loop(); });
  }
  ~sync_helper() {
    {
      std::lock_guard<std::mutex> g(_m);
      _stop = true;
      _stop_now.store(true);
    }
    _cv.notify_one();
    _thread.join();
    // The handle belongs to the thread package's handler, which may be gone
    // at process exit; it is left to the process's end.
  }

  // Runs on the calling cooperative thread; returns 0 or an errno value.
  // With whole the sync is an fsync (a directory's), else an fdatasync.
  int run(int fd, const void* buf, size_t n, int64_t off, bool sync, bool whole = false) {
    W_COERCE(_turn.acquire());
    handoffs.fetch_add(1, std::memory_order_relaxed);
    _done.store(false, std::memory_order_relaxed);
    _caller_waits.store(false);
    bool waited = false;
    _job = {fd, buf, n, off, sync, whole, 0};
    _has_job.store(true);
    // A helper that is still spinning after its last force takes the job
    // without a wake-up call.
    if (_sleeping.load()) {
      std::lock_guard<std::mutex> g(_m);
      _cv.notify_one();
    }
    while (!_done.load(std::memory_order_acquire)) {
      if (sthread_t::others_ready()) {
        // Another thread wants the processor: wait for the helper's word.
        // The helper writes it once it sees the flag; a force that ended
        // before the flag was set is caught by the check below.
        _caller_waits.store(true);
        waited = true;
        if (_done.load()) break;
        w_rc_t rc = _hdl->wait(WAIT_FOREVER);
        if (rc.is_error()) rc.fatal();
      } else {
        // Nobody else is ready: stay, but let the idle thread poll the
        // descriptors at every turn, so that a thread woken by one runs.
        sthread_t::yield(true);
      }
    }
    if (waited) {
      char v[16];
      while (::read(_efd, v, sizeof v) > 0 || errno == EINTR) {
      }
    }
    const int err = _job.err;
    _turn.release();
    return err;
  }

 private:
  struct job_t {
    int fd;
    const void* buf;
    size_t n;
    int64_t off;
    bool sync;
    bool whole;
    int err;
  };

  void loop() {
    // On a processor of its own only: sharing one with the server's
    // threads, the spin would take it from the thread that makes the next
    // force.
    const bool spins = processors_allowed() > 1;
    for (;;) {
      // Commits come in runs: wait a little for the next force before
      // sleeping, so that it does not pay for waking this thread.
      const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (spins && !_has_job.load() && !_stop_now.load() &&
             std::chrono::steady_clock::now() < spin_end) {
        cpu_relax();
      }
      if (!_has_job.load()) {
        std::unique_lock<std::mutex> g(_m);
        _sleeping.store(true);
        _cv.wait(g, [this] { return _has_job.load() || _stop; });
        _sleeping.store(false);
      }
      if (_stop_now.load()) return;
      if (!_has_job.load()) continue;
      _has_job.store(false);
      job_t& j = _job;
      j.err = j.n ? pwrite_all(j.fd, j.buf, j.n, j.off) : 0;
      if (j.err == 0 && j.sync) {
        const int e = j.whole ? dir_sync(j.fd) : datasync(j.fd);
        if (e != 0) sync_failed(e, j.whole ? "fsync of the log directory" : "fdatasync of the log");
      } else if (j.err == 0 && j.n > 0) {
        // A full buffer written without a sync: start its way to the disk
        // now, so that the force that follows has little left to wait for.
        // Only a hint; the force's fdatasync is what makes it durable.
        (void)::sync_file_range(j.fd, j.off, static_cast<off_t>(j.n), SYNC_FILE_RANGE_WRITE);
      }
      _done.store(true);
      if (_caller_waits.load()) {
        const char one = 1;
        while (::write(_wfd, &one, 1) < 0 && errno == EINTR) {
        }
      }
    }
  }

  int _efd = -1;  // read end, watched by the idle thread
  int _wfd = -1;  // written by the helper when a force is done
  sfile_read_hdl_t* _hdl = nullptr;
  smutex_t _turn{"log_sync"};
  std::mutex _m;
  std::condition_variable _cv;
  job_t _job{};
  std::atomic<bool> _has_job{false};
  std::atomic<bool> _sleeping{false};
  // The caller waits on the pipe (rather than watching _done itself).
  std::atomic<bool> _caller_waits{false};
  bool _stop = false;  // under _m
  std::atomic<bool> _stop_now{false};
  std::atomic<bool> _done{false};
  std::thread _thread;
};

// Writes, and the forces made under the log manager's mutex; null when the
// call runs inline. Made on first use.
sync_helper* writer() {
  if (runs_inline()) return nullptr;
  static sync_helper h;
  return &h;
}

// The group force's sync, run while the log manager's mutex is free; null
// when it runs inline. A helper of its own, so that a full buffer written
// meanwhile (under the mutex) does not queue behind the sync.
sync_helper* syncer() {
  if (runs_inline()) return nullptr;
  static sync_helper h;
  return &h;
}

// A write this small costs less inline than the hand-over to the helper
// (it only reaches the page cache); larger ones let the other threads run.
constexpr size_t inline_write_max = 64 * 1024;

}  // namespace

w_rc_t read_at(int fd, void* buf, size_t n, int64_t off) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return RC2(fcOS, errno);
    }
    if (r == 0) return RC(stEOF);
    p += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return RCOK;
}

w_rc_t write_at(int fd, const void* buf, size_t n, int64_t off) {
  const int e = pwrite_all(fd, buf, n, off);
  return e ? RC2(fcOS, e) : RCOK;
}

w_rc_t write_durable(int fd, const void* buf, size_t n, int64_t off, bool sync) {
  if (!sync && n <= inline_write_max) return write_at(fd, buf, n, off);
  if (sync_helper* h = writer()) {
    const int e = h->run(fd, buf, n, off, sync);
    return e ? RC2(fcOS, e) : RCOK;
  }
  W_DO(write_at(fd, buf, n, off));
  if (sync) {
    const int e = datasync(fd);
    if (e != 0) sync_failed(e, "fdatasync of the log");
  } else {
    // As on the helper: start the full buffer's way to the disk.
    (void)::sync_file_range(fd, off, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  return RCOK;
}

void sync(int fd) {
  if (sync_helper* h = syncer()) {
    (void)h->run(fd, nullptr, 0, 0, true);
    return;
  }
  const int e = datasync(fd);
  if (e != 0) sync_failed(e, "fdatasync of the log");
}

void sync_dir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) sync_failed(errno, "opening the log directory to sync it");
  // On the helper even with nobody else ready: a directory's sync may wait
  // for much of the disk's queue, and a thread whose read completes
  // meanwhile runs (the caller's wait polls the descriptors).
  if (helpers_usable()) {
    static sync_helper h;
    (void)h.run(fd, nullptr, 0, 0, true, true);
  } else {
    const int e = dir_sync(fd);
    if (e != 0) sync_failed(e, "fsync of the log directory");
  }
  ::close(fd);
}

bool runs_inline() { return !helpers_usable() || !sthread_t::others_ready(); }

void poll_events() {
  if (helpers_usable()) sthread_t::yield(true);
}

uint64_t sync_count() { return syncs.load(std::memory_order_relaxed); }

uint64_t handoff_count() { return handoffs.load(std::memory_order_relaxed); }

}  // namespace log_io
