// vexlor: the disk helper process of a server. Started by the server's helper
// manager (sdisk_vexlor.cpp) from the folder of the server program; it makes
// the disk system calls so that only the server thread that asked waits.
//
//   vexlor SEGMENT_ID                          set-up helper: checks the
//                                              segment, then waits for SIGUSR2
//   vexlor SEGMENT_ID SVC_OFF PORT_OFF OS_FLAGS MODE PATH
//                                              per-disk helper of one port
//
// Every transfer runs between the file and the server's I/O buffer inside the
// shared segment; its outcome (bytes moved, errno) goes back in the completion.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "diskport.h"
#include "sdisk_io.h"
#include "w_getopt.h"
#include "w_shmem.h"

namespace {

using namespace vexlor;

// A decimal number of the command line; anything else ends the helper.
long long parse_number(const char* text, const char* what) {
  long long v = 0;
  if (!w_getopt::parse_number(text, LLONG_MIN, LLONG_MAX, v)) {
    fprintf(stderr, "vexlor: bad %s \"%s\"\n", what, text);
    exit(2);
  }
  return v;
}

void end_now(int) { _exit(0); }

void on_signals(const int* sigs, int n, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < n; i++) sigaction(sigs[i], &sa, nullptr);
}

// Attaches the segment and checks that both sides agree on its layout and
// that the server which made it is still our parent. Call after the death
// signal is set.
char* attach_segment(const char* id_text, w_shmem_t& shm) {
  int id = static_cast<int>(parse_number(id_text, "segment id"));
  if (shm.attach(id).is_error()) {
    // A segment no longer there was removed by the server that made it: it
    // is ending (a start refused before its disks were used) and waits for
    // nothing from us; a line of ours would come after its last one.
    if (errno == EINVAL || errno == EIDRM) exit(0);
    fprintf(stderr, "vexlor: cannot attach shared segment %d: %s\n", id, strerror(errno));
    exit(3);
  }
  if (shm.size() < buffer_offset || svcport(shm.base())->magic != magic) {
    fprintf(stderr, "Configurations of vexlor and server do not match.\n");
    exit(3);
  }
  // The server made the segment and started us. When our parent is someone
  // else, the server died before the death signal was set up: end now.
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_cpid != getppid()) exit(0);
  return shm.base();
}

int setup_helper(const char* id_text) {
  // Ends with the server even when nobody sends SIGUSR2.
  prctl(PR_SET_PDEATHSIG, SIGUSR2);
  const int ends[] = {SIGUSR2, SIGTERM, SIGHUP};
  on_signals(ends, 3, end_now);
  w_shmem_t shm;
  attach_segment(id_text, shm);
  for (;;) pause();
}

class disk_helper {
 public:
  disk_helper(char* segment, uint32_t segment_size, svcport_t* svc, diskport_t* port, int fd,
              int open_errno)
      : _segment(segment),
        _segment_size(segment_size),
        _svc(svc),
        _port(port),
        _fd(fd),
        _open_errno(open_errno),
        _wake_fd(port->rw_chan[0]),
        _server_fd(port->sv_chan[1]) {}

  [[noreturn]] void run() {
    for (;;) {
      diskmsg_t m;
      while (_port->q[to_vexlor].take(m)) {
        // A sync of a file with much written to it can take a long time:
        // it goes to a thread of its own, so that the transfers sent after
        // it (reads the server waits for) are not held up behind it. The
        // transfers completed before it are in the file's cache, which the
        // sync writes, whichever handle or thread asks.
        if (m.op == op_sync && _open_errno == 0 && hand_to_syncer(m)) continue;
        serve(m);
        post(m);
      }
      wait_for_work();
    }
  }

 private:
  void serve(diskmsg_t& m) {
    m.error = 0;
    if (_open_errno != 0) return fail(m, _open_errno);
    if (!request_is_valid(m, _segment_size)) return fail(m, EINVAL);
    ssize_t n = 0;
    switch (m.op) {
      case op_read:
      case op_write: {
        struct iovec v[max_vector];
        for (int i = 0; i < m.count; i++) {
          v[i].iov_base = _segment + m.vector[i].offset;
          v[i].iov_len = m.vector[i].length;
        }
        n = sdisk_retry_eintr([&] {
          return m.op == op_read ? preadv(_fd, v, m.count, m.offset)
                                 : pwritev(_fd, v, m.count, m.offset);
        });
        break;
      }
      case op_sync:
        n = sdisk_retry_eintr([&] { return fsync(_fd); });
        break;
      case op_truncate:
        n = sdisk_retry_eintr([&] { return ftruncate(_fd, m.offset); });
        break;
    }
    if (n == -1) return fail(m, errno);
    m.offset = n;
  }

  // False when the sync thread cannot be started: the caller serves the
  // sync itself.
  bool hand_to_syncer(const diskmsg_t& m) {
    if (!_syncer.joinable()) {
      try {
        _syncer = std::thread([this] { serve_syncs(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> g(_sync_mutex);
      _syncs.push_back(m);
    }
    _sync_wanted.notify_one();
    return true;
  }

  [[noreturn]] void serve_syncs() {
    for (;;) {
      diskmsg_t m;
      {
        std::unique_lock<std::mutex> g(_sync_mutex);
        _sync_wanted.wait(g, [this] { return !_syncs.empty(); });
        m = _syncs.front();
        _syncs.pop_front();
      }
      serve(m);
      post(m);
    }
  }

  static void fail(diskmsg_t& m, int err) {
    m.offset = -1;
    m.error = err;
  }

  // Posts a completion and wakes the server when it asked for wake bytes.
  void post(const diskmsg_t& m) {
    // Counted before the completion can be seen: both the serving thread and
    // the sync thread post.
    __atomic_fetch_add(&_port->comp, 1, __ATOMIC_RELAXED);
    for (int tries = 0; !_port->q[from_vexlor].put(m); tries++) {
      // The server drains completions whenever it runs; let it.
      notify_server();
      if (tries < 100) {
        sched_yield();
      } else {
        struct timespec ts = {0, 50000};
        nanosleep(&ts, nullptr);
      }
    }
    notify_server();
  }

  void notify_server() {
    _svc->acquire();
    _svc->incoming++;
    uint32_t server_sleeps = _svc->sleep;
    _svc->release();
    if (server_sleeps && !write_wake_byte(_server_fd)) _exit(0);  // server gone
  }

  // Sleeps until the server sends a wake byte, unless a request arrived
  // after the queue was last found empty. A server thread that just got its
  // completion often sends the next request at once: look for it a little
  // while before paying for a sleep and a wake byte.
  void wait_for_work() {
    if (spin_for_work()) return;
    set_flag(_port->sleep, 1);
    diskq_t& q = _port->q[to_vexlor];
    q.acquire();
    bool empty = q.cnt == 0;
    q.release();
    if (empty) {
      char bytes[64];
      ssize_t n = read(_wake_fd, bytes, sizeof bytes);
      if (n == 0) _exit(0);  // every write end closed: the server has gone
      if (n == -1 && errno != EINTR) _exit(1);
    }
    set_flag(_port->sleep, 0);
  }

  bool spin_for_work() {
    if (!_spin) return false;
    const diskq_t& q = _port->q[to_vexlor];
    sdisk_io_clock start = sdisk_io_start();
    for (;;) {
      for (int i = 0; i < 64; i++) {
        if (q.held() != 0) return true;
        __builtin_ia32_pause();
      }
      if (sdisk_io_seconds(start) > spin_seconds) return false;
    }
  }

  static constexpr double spin_seconds = 50e-6;
  // Not on a processor shared with the server alone: the server could not
  // send while this spins.
  const bool _spin = !sdisk_one_processor();

  char* _segment;
  uint32_t _segment_size;
  svcport_t* _svc;
  diskport_t* _port;
  int _fd;
  int _open_errno;
  int _wake_fd;
  int _server_fd;
  std::mutex _sync_mutex;
  std::condition_variable _sync_wanted;
  std::deque<diskmsg_t> _syncs;
  std::thread _syncer;  // started at the first sync; ends with the process
};

int disk_helper_main(char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int ends[] = {SIGHUP, SIGTERM};
  on_signals(ends, 2, end_now);
  signal(SIGPIPE, SIG_IGN);

  w_shmem_t shm;
  char* segment = attach_segment(argv[1], shm);
  long long svc_off = parse_number(argv[2], "service port offset");
  long long port_off = parse_number(argv[3], "port offset");
  int flags = static_cast<int>(parse_number(argv[4], "open flags"));
  int mode = static_cast<int>(parse_number(argv[5], "mode"));
  if (svc_off != svcport_offset || port_off < port_offset(0) ||
      port_off > port_offset(max_ports - 1) || (port_off - port_offset(0)) % 2240 != 0) {
    fprintf(stderr, "vexlor: bad port offsets %lld %lld\n", svc_off, port_off);
    exit(2);
  }
  auto* port = reinterpret_cast<diskport_t*>(segment + port_off);
  if (port->magic != magic) {
    fprintf(stderr, "Configurations of vexlor and server do not match.\n");
    exit(3);
  }
  int fd = open(argv[6], (flags & ~O_CREAT) | O_CLOEXEC, mode);
  // A disk that cannot be opened answers every request with the reason.
  int open_errno = fd == -1 ? errno : 0;
  disk_helper helper(segment, shm.size(), svcport(segment), port, fd, open_errno);
  helper.run();
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: vexlor SEGMENT_ID\n"
      "       vexlor SEGMENT_ID SVC_OFFSET PORT_OFFSET OS_FLAGS MODE PATH\n";
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(usage, stdout);
    return 0;
  }
  if (argc == 2) return setup_helper(argv[1]);
  if (argc == 7) return disk_helper_main(argv);
  fputs(usage, stderr);
  return 2;
}
