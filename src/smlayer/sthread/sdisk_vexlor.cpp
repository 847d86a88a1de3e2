// The disk helper manager and the helper-served disk. A request travels in
// the port's request queue; the calling thread blocks at time-critical
// priority until the idle thread or the master channel's pipe handler drains
// the completion, finds the waiting thread by its id and readies it with the
// helper's outcome. See sdisk_vexlor.h and diskport.h.
#include "sdisk_vexlor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <string>

#include "sdisk_io.h"
#include "sfile_handler.h"
#include "w_error.h"

using namespace vexlor;

// The error a request gets when its helper is gone.
static constexpr int helper_gone_errno = EIO;

// One request in flight, on the waiting thread's stack.
struct sdisk_handler_t::waiter_t {
  sthread_t* thread;
  uint32_t id;
  int64_t asked;  // bytes of the transfer; 0 for sync and truncate
  int64_t moved = 0;
  int32_t error = 0;
  waiter_t* next = nullptr;
};

// Reads the wake bytes of the master channel and drains the completions.
class sdisk_handler_t::pipe_handler : public sfile_hdl_base_t {
 public:
  pipe_handler(int fd, sdisk_handler_t& owner) : sfile_hdl_base_t(fd, rd), _owner(owner) {}
  void read_ready() override {
    char bytes[256];
    bool any = false;
    ssize_t n;
    // A short read emptied the pipe: a byte written after it makes the
    // descriptor ready again, so no read is spent to learn it is empty.
    while ((n = ::read(_fd, bytes, sizeof bytes)) > 0 || (n == -1 && errno == EINTR)) {
      any = any || n > 0;
      if (n > 0 && n < static_cast<ssize_t>(sizeof bytes)) break;
    }
    if (any) _owner.polldisk();
  }

 private:
  sdisk_handler_t& _owner;
};

// Watches the read end of a pipe whose only write end the port's helper
// holds: it turns readable (end of file) when the helper ends for any reason.
class sdisk_handler_t::lifeline_handler : public sfile_hdl_base_t {
 public:
  lifeline_handler(int fd, sdisk_handler_t& owner, int port)
      : sfile_hdl_base_t(fd, rd), _owner(owner), _port(port) {}
  void read_ready() override {
    // End of file stays readable: stop watching before anything else.
    disable();
    _owner.helper_died(_port);
  }

 private:
  sdisk_handler_t& _owner;
  int _port;
};

namespace {

// "pipe() for ...:" and the error on the standard error stream.
w_rc_t report_os(const char* what, int err) {
  w_rc_t rc = RC2(fcOS, err);
  std::cerr << what << ":" << std::endl << rc << std::endl;
  return rc;
}

void close_fd(int& fd) {
  if (fd != -1) ::close(fd);
  fd = -1;
}

// Sends sig to a helper, and SIGCONT so that a stopped helper receives it
// too; false (errno set) when the helper cannot be signalled.
bool signal_helper(pid_t pid, int sig) {
  if (kill(pid, sig) == -1) return false;
  kill(pid, SIGCONT);
  return true;
}

// Waits for a helper we signalled; a failure is printed and otherwise ignored.
void reap(pid_t pid, const char* what) {
  int status = 0;
  if (sdisk_retry_eintr([&] { return waitpid(pid, &status, 0); }) == -1) {
    std::cerr << what << pid << std::endl << RC(fcOS) << std::endl;
  }
}

}  // namespace

sdisk_handler_t::sdisk_handler_t(const char* name) : _name(name), _mutex("vexlor") {}

sdisk_handler_t::~sdisk_handler_t() { finish_shared(); }

w_rc_t sdisk_handler_t::make(uint32_t bufsize, const char* name, sdisk_handler_t*& handler) {
  return sdisk_make(
      new (std::nothrow) sdisk_handler_t(name),
      [&](sdisk_handler_t& h) { return h.init_shared(bufsize); }, handler);
}

w_rc_t sdisk_handler_t::init_shared(uint32_t bufsize) {
  if (_shmem.base() != nullptr) return RC(fcFOUND);
  if (bufsize > UINT32_MAX - buffer_offset) return RC2(fcOS, EINVAL);
  w_rc_t rc = _shmem.create(buffer_offset + bufsize, 0600);
  if (rc.is_error()) {
    std::cerr << "Cannot create shared memory:" << std::endl << rc << std::endl;
    return rc;
  }
  char* base = _shmem.base();
  _svc = svcport(base);
  _svc->init();
  if (_svc->magic != magic) std::cerr << "Configurations of vexlor and server do not match.\n";
  _ports = port(base, 0);
  for (int i = 0; i < max_ports; i++) _ports[i].init(i);
  set_flag(_svc->sleep, 1);

  std::string program = program_path(_name);
  std::string id = std::to_string(_shmem.id());
  char* argv[] = {const_cast<char*>(_name), id.data(), nullptr};
  if (int err = spawn(program, argv, nullptr, 0, _setup_pid)) {
    w_rc_t failed = RC2(fcOS, err);
    std::cerr << "could not start disk I/O process " << program << ":" << std::endl
              << failed << std::endl;
    _setup_pid = 0;
    (void)_shmem.destroy();
    _svc = nullptr;
    _ports = nullptr;
    return failed;
  }
  _iobuf = base + buffer_offset;
  return RCOK;
}

w_rc_t sdisk_handler_t::shutdown() {
  finish_shared();
  return RCOK;
}

void sdisk_handler_t::finish_shared() {
  if (_shmem.base() == nullptr) return;
  if (_setup_pid > 0) {
    if (!signal_helper(_setup_pid, SIGUSR2)) {
      std::cerr << "warning: error killing dummy disk pid " << _setup_pid << std::endl
                << RC(fcOS) << std::endl;
    } else {
      reap(_setup_pid, "warning: error killing dummy disk pid ");
    }
    _setup_pid = 0;
  }
  for (int i = 0; i < max_ports; i++) {
    diskport_t& p = _ports[i];
    if (p.pid == 0) continue;
    stop_lifeline(i);
    if (p.pid > 0) {
      if (!signal_helper(p.pid, SIGTERM)) {
        std::cerr << "warning: error killing disk pid " << p.pid << std::endl
                  << RC(fcOS) << std::endl;
      } else {
        reap(p.pid, "warning: error killing disk pid ");
      }
    }
    // Threads still waiting would otherwise wait for ever.
    fail_waiters(i, helper_gone_errno);
    close_fd(p.rw_chan[1]);
    p.pid = 0;
  }
  _diskport_cnt = 0;
  close_master_channel();
  (void)_shmem.destroy();
  _ports = nullptr;
  _svc = nullptr;
  _iobuf = nullptr;
}

w_rc_t sdisk_handler_t::open_master_channel() {
  if (_master[0] != -1) return RCOK;
  // Both ends non-blocking: the server drains without waiting, and a helper
  // finding the pipe full knows wake bytes are already pending.
  if (pipe2(_master, O_CLOEXEC | O_NONBLOCK) == -1) {
    _master[0] = _master[1] = -1;
    return report_os("pipe() for master_chan", errno);
  }
  _pipe_handler = new (std::nothrow) pipe_handler(_master[0], *this);
  if (_pipe_handler == nullptr) {
    close_master_channel();
    return RC(fcOUTOFMEMORY);
  }
  w_rc_t rc = sthread_t::io_start(*_pipe_handler);
  if (rc.is_error()) {
    close_master_channel();
    return rc;
  }
  _pipe_handler->enable();
  return RCOK;
}

void sdisk_handler_t::close_master_channel() {
  if (_pipe_handler != nullptr) {
    if (_pipe_handler->running()) (void)sthread_t::io_finish(*_pipe_handler);
    delete _pipe_handler;
    _pipe_handler = nullptr;
  }
  close_fd(_master[0]);
  close_fd(_master[1]);
}

w_rc_t sdisk_handler_t::open(const char* path, int flags, int mode, int& port) {
  port = -1;
  if (_shmem.base() == nullptr) return RC(stBADFD);
  W_DO(_mutex.acquire());
  auto_release_t<smutex_t> hold(_mutex);
  if (_diskport_cnt >= max_ports) return RC(stTOOMANYOPEN);
  int i = 0;
  while (_ports[i].pid != 0) i++;
  diskport_t& p = _ports[i];
  p.init(i);

  W_DO(open_master_channel());
  int rw[2], life[2];
  // The wake pipe: the server's write end never blocks, the helper sleeps in
  // read on the other.
  if (pipe2(rw, O_CLOEXEC | O_NONBLOCK) == -1) {
    w_rc_t rc = report_os("pipe() for vexlor_chan", errno);
    if (_diskport_cnt == 0) close_master_channel();
    return rc;
  }
  fcntl(rw[0], F_SETFL, 0);
  if (pipe2(life, O_CLOEXEC) == -1) {
    w_rc_t rc = report_os("pipe() for vexlor lifeline", errno);
    ::close(rw[0]);
    ::close(rw[1]);
    if (_diskport_cnt == 0) close_master_channel();
    return rc;
  }
  p.rw_chan[0] = rw[0];
  p.rw_chan[1] = rw[1];
  p.sv_chan[0] = _master[0];
  p.sv_chan[1] = _master[1];

  std::string program = program_path(_name);
  std::string args[] = {
      std::to_string(_shmem.id()), std::to_string(svcport_offset), std::to_string(port_offset(i)),
      std::to_string(sdisk_unix_t::convert_flags(flags & ~sdisk_base_t::io_create)),
      std::to_string(mode)};
  char* argv[] = {const_cast<char*>(_name), args[0].data(), args[1].data(),          args[2].data(),
                  args[3].data(),           args[4].data(), const_cast<char*>(path), nullptr};
  int keep[] = {rw[0], _master[1], life[1]};
  pid_t pid = 0;
  int err = spawn(program, argv, keep, 3, pid);
  // The helper's ends. Their numbers stay in the port: the helper reads its
  // own from there.
  ::close(rw[0]);
  ::close(life[1]);
  if (err != 0) {
    w_rc_t rc = RC2(fcOS, err);
    std::cerr << "could not start disk I/O process, " << program << ":" << std::endl
              << rc << std::endl;
    ::close(rw[1]);
    ::close(life[0]);
    p.init(i);
    if (_diskport_cnt == 0) close_master_channel();
    return rc;
  }
  p.pid = pid;
  _diskport_cnt++;
  auto* life_hdl = new (std::nothrow) lifeline_handler(life[0], *this, i);
  w_rc_t rc = life_hdl == nullptr ? RC(fcOUTOFMEMORY) : sthread_t::io_start(*life_hdl);
  if (rc.is_error()) {
    delete life_hdl;
    ::close(life[0]);
    _state[i].lifeline = nullptr;
    // Without its lifeline a helper's death would go unnoticed: give it up.
    signal_helper(pid, SIGTERM);
    reap(pid, "cannot waitpid ");
    release_port(i);
    return rc;
  }
  life_hdl->enable();
  _state[i].lifeline = life_hdl;
  port = i;
  return RCOK;
}

void sdisk_handler_t::stop_lifeline(int port) {
  lifeline_handler* h = _state[port].lifeline;
  if (h == nullptr) return;
  if (h->running()) (void)sthread_t::io_finish(*h);
  int fd = h->fd();
  delete h;
  ::close(fd);
  _state[port].lifeline = nullptr;
}

// Frees a port whose helper has ended; takes no mutex (the caller holds it
// or runs where no other thread can be inside open or close).
void sdisk_handler_t::release_port(int port) {
  diskport_t& p = _ports[port];
  close_fd(p.rw_chan[1]);
  p.rw_chan[0] = -1;
  p.sv_chan[0] = p.sv_chan[1] = -1;
  p.pos = 0;
  p.pid = 0;
  p.sleep = 0;
  if (--_diskport_cnt == 0) close_master_channel();
}

w_rc_t sdisk_handler_t::close(int port) {
  if (port < 0 || port >= max_ports || _ports == nullptr || _ports[port].pid == 0) {
    return RC(stBADFD);
  }
  diskport_t& p = _ports[port];
  stop_lifeline(port);
  if (p.pid > 0) {
    if (!signal_helper(p.pid, SIGHUP)) {
      std::cerr << "cannot kill pid " << p.pid << std::endl << RC(fcOS) << std::endl;
    } else {
      reap(p.pid, "cannot waitpid ");
    }
  }
  // Completions posted before the helper ended still count.
  polldisk();
  fail_waiters(port, helper_gone_errno);
  W_COERCE(_mutex.acquire());
  release_port(port);
  _mutex.release();
  return RCOK;
}

w_rc_t sdisk_handler_t::seek(int port, int64_t off, int whence, int64_t& pos) {
  if (port < 0 || port >= max_ports || _ports == nullptr) return RC(stBADFD);
  diskport_t& p = _ports[port];
  switch (whence) {
    case SEEK_SET:
      p.pos = off;
      break;
    case SEEK_CUR:
      p.pos += off;
      break;
    case SEEK_END:
      std::cerr << "sdisk_vexlor_t::seek(): SEEK_AT_END not supported" << std::endl;
      return RC(stBADIOARG);
    default:
      return RC(stBADIOARG);
  }
  pos = p.pos;
  return RCOK;
}

w_rc_t sdisk_handler_t::map_iovec(const sdisk_base_t::iovec_t* iov, int cnt, diskv_t* v,
                                  int64_t& total) const {
  if (cnt < 0 || cnt > max_vector) return RC(stBADIOVCNT);
  // Only the I/O buffer: a transfer into the ports would let a helper
  // overwrite the queues both sides rely on.
  const char* base = _shmem.base();
  const uint64_t size = _shmem.size();
  total = 0;
  for (int i = 0; i < cnt; i++) {
    const char* start = static_cast<const char*>(iov[i].iov_base);
    if (start < _iobuf || static_cast<uint64_t>(start - base) + iov[i].iov_len > size) {
      return RC(stBADADDR);
    }
    v[i].offset = static_cast<uint32_t>(start - base);
    v[i].length = iov[i].iov_len;
    total += iov[i].iov_len;
  }
  return RCOK;
}

w_rc_t sdisk_handler_t::io(int port, int op, const sdisk_base_t::iovec_t* iov, int cnt,
                           int64_t offset, int64_t& moved) {
  moved = 0;
  if (port < 0 || port >= max_ports || _ports == nullptr || _ports[port].pid == 0) {
    return RC(stBADFD);
  }
  diskport_t& p = _ports[port];
  if (p.pid == -1) return RC2(fcOS, helper_gone_errno);

  diskmsg_t m = {};
  int64_t total = 0;
  bool transfer = false;
  bool advances = false;
  switch (op) {
    case op_read:
    case op_write:
      m.op = op;
      m.offset = p.pos;
      transfer = advances = true;
      break;
    case op_pread:
    case op_pwrite:
      m.op = op == op_pread ? vexlor::op_read : vexlor::op_write;
      m.offset = offset;
      transfer = true;
      break;
    case op_truncate:
      m.op = op;
      m.offset = offset;
      break;
    case op_sync:
    case op_nop:
      m.op = op;
      m.offset = p.pos;
      break;
    default:
      return RC(stBADADDR);
  }
  if (transfer) {
    W_DO(map_iovec(iov, cnt, m.vector, total));
    m.count = cnt;
  }

  SthreadStats.diskrw_io++;
  sdisk_io_clock start = sdisk_io_start();
  sthread_t* me = sthread_t::me();
  m.thread = me->id();
  W_DO(_send(port, m));

  waiter_t w{me, me->id(), total};
  w.next = _state[port].waiters;
  _state[port].waiters = &w;

  // The idle thread does not spin while the helper needs this processor.
  const bool shared = !_spin;
  if (shared) ++sdisk_waits_on_shared_processor;
  if (spin_for_completion(port, w)) {
    SthreadStats.io_selects0++;
  } else {
    sthread_t::priority_t was = me->priority();
    W_COERCE(me->set_priority(sthread_t::t_time_critical));
    SthreadStats.diskrw_wait++;
    uint32_t selects = SthreadStats.selects;
    W_COERCE(sthread_t::block(WAIT_FOREVER, nullptr, p.name, &p));
    uint32_t went_by = SthreadStats.selects - selects;
    if (static_cast<int32_t>(went_by) < 0) {
      SthreadStats.io_select_wrap++;
    } else {
      uint32_t* by_count[] = {&SthreadStats.io_selects0, &SthreadStats.io_selects1,
                              &SthreadStats.io_selects2, &SthreadStats.io_selects3,
                              &SthreadStats.io_selects4};
      (*by_count[went_by < 4 ? went_by : 4])++;
    }
    W_COERCE(me->set_priority(was));
  }
  if (shared) --sdisk_waits_on_shared_processor;
  SthreadStats.io_time += static_cast<float>(sdisk_io_seconds(start));

  // A shutdown while we waited has removed the segment and failed us.
  if (_ports == nullptr) return RC2(fcOS, w.error != 0 ? w.error : helper_gone_errno);
  p.wake++;
  if (w.error != 0) return RC2(fcOS, w.error);
  moved = w.moved;
  // The position moves by what was transferred, as a file's own would.
  if (advances) p.pos += w.moved;
  return RCOK;
}

w_rc_t sdisk_handler_t::_send(int port, const diskmsg_t& m) {
  diskport_t& p = _ports[port];
  // The helper's sleep flag is read under the queue's lock: a helper sets
  // its flag before it looks at the queue under this lock, so one of the two
  // always sees the other.
  uint32_t helper_sleeps = 0;
  while (!p.q[to_vexlor].put(m, &p.sleep, &helper_sleeps)) {
    sthread_t::yield();
    // While this thread yielded, a shutdown or the helper's death may have
    // taken the port away.
    if (_ports == nullptr || p.pid == -1) return RC2(fcOS, helper_gone_errno);
  }
  p.req++;
  if (helper_sleeps && !write_wake_byte(p.rw_chan[1])) {
    // The helper's end is closed: it is gone. Its lifeline reports the rest.
    return RC2(fcOS, helper_gone_errno);
  }
  return RCOK;
}

bool sdisk_handler_t::spin_for_completion(int port, waiter_t& w) {
  // Only while no other thread could use the processor: the idle thread
  // alone is ready.
  if (!_spin || !sthread_t::ready_queue().contains_only(sthread_t::idle_thread())) return false;
  const diskq_t& q = _ports[port].q[from_vexlor];
  sdisk_io_clock start = sdisk_io_start();
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (q.held() != 0) {
        polldisk();
        return w.thread == nullptr;
      }
      __builtin_ia32_pause();
    }
    if (sdisk_io_seconds(start) > spin_seconds) return false;
  }
}

void sdisk_handler_t::deliver(int port, const diskmsg_t& m) {
  for (waiter_t** at = &_state[port].waiters; *at != nullptr; at = &(*at)->next) {
    waiter_t* w = *at;
    if (w->id != m.thread) continue;
    *at = w->next;
    w->moved = m.offset;
    w->error = m.error;
    // A count the request cannot have produced is refused, not passed on.
    if (m.error == 0 && (m.offset < 0 || m.offset > w->asked)) w->error = helper_gone_errno;
    sthread_t* t = w->thread;
    // Done: the waiter may be gone as soon as its thread runs again.
    w->thread = nullptr;
    // The requester itself finds its completion while spinning, not blocked.
    if (t != sthread_t::me()) W_COERCE(t->unblock(RCOK));
    return;
  }
  // Nobody waits for it: the helper answered a request twice or made one up.
  std::cerr << "vexlor[" << port << "]: completion for no waiting thread (id " << m.thread << ")"
            << std::endl;
}

void sdisk_handler_t::fail_waiters(int port, int err) {
  while (waiter_t* w = _state[port].waiters) {
    _state[port].waiters = w->next;
    w->error = err;
    sthread_t* t = w->thread;
    w->thread = nullptr;
    W_COERCE(t->unblock(RCOK));
  }
}

void sdisk_handler_t::helper_died(int port) {
  polldisk();
  diskport_t& p = _ports[port];
  if (p.pid > 0) reap(p.pid, "cannot waitpid ");
  p.pid = -1;
  fail_waiters(port, helper_gone_errno);
}

pid_t sdisk_handler_t::helper_pid(int port) const {
  return _ports == nullptr || port < 0 || port >= max_ports ? 0 : _ports[port].pid;
}

bool sdisk_handler_t::pending() {
  return _svc != nullptr && __atomic_load_n(&_svc->incoming, __ATOMIC_ACQUIRE) != 0;
}

void sdisk_handler_t::polldisk() {
  if (_svc == nullptr) return;
  for (int i = 0; i < max_ports; i++) {
    diskport_t& p = _ports[i];
    if (p.pid == 0 || p.pid == -1) continue;
    diskq_t& q = p.q[from_vexlor];
    diskmsg_t m;
    while (q.held() != 0 && q.take(m)) deliver(i, m);
  }
  _svc->acquire();
  _svc->incoming = 0;
  _svc->release();
}

void sdisk_handler_t::polldisk_check() {
  if (_svc != nullptr && read_flag(_svc->sleep)) polldisk();
}

void sdisk_handler_t::ensure_sleep() {
  if (_svc != nullptr) set_flag(_svc->sleep, 1);
}

namespace {

void print_queue(std::ostream& o, const char* label, const diskq_t& q) {
  o << "\t" << label << ":"
    << " outs=" << q.outs << " head=" << q.head << " tail=" << q.tail << " cnt=" << q.cnt
    << std::endl;
}

}  // namespace

void sdisk_handler_t::print(std::ostream& o) const {
  o << "DUMP VEXLOR" << std::endl;
  o << "open_max=" << max_ports << ", diskport_cnt=" << _diskport_cnt << std::endl;
  if (_svc == nullptr) {
    o << "NO shared segment" << std::endl;
    return;
  }
  o << "svcport_t:" << (_svc->sleep ? " [sleep]" : "") << " incoming=" << _svc->incoming
    << " master_chan = {" << _master[0] << ", " << _master[1] << "}" << std::endl;
  for (int i = 0; i < max_ports; i++) {
    const diskport_t& p = _ports[i];
    if (p.pid == 0) continue;
    o << "vexlor[" << i << "]:" << (p.sleep ? " [sleep]" : "") << " pos=" << p.pos
      << " pid=" << p.pid << " rw_chan = { " << p.rw_chan[0] << ", " << p.rw_chan[1] << " }"
      << " sv_chan = { " << p.sv_chan[0] << ", " << p.sv_chan[1] << " }" << std::endl;
    o << "\treq=" << p.req << " comp=" << p.comp << " wake=" << p.wake << std::endl;
    print_queue(o, "q[toVEXLOR]", p.q[to_vexlor]);
    print_queue(o, "q[fromVEXLOR]", p.q[from_vexlor]);
  }
}

std::ostream& operator<<(std::ostream& o, const sdisk_handler_t& h) {
  h.print(o);
  return o;
}

// The disk object.

sdisk_vexlor_t::~sdisk_vexlor_t() {
  if (_port != -1) (void)close();
}

w_rc_t sdisk_vexlor_t::make(sdisk_handler_t& handler, const char* path, int flags, int mode,
                            sdisk_t*& disk) {
  return sdisk_make<sdisk_t>(
      new (std::nothrow) sdisk_vexlor_t(handler),
      [&](sdisk_t& d) { return d.open(path, flags, mode); }, disk);
}

w_rc_t sdisk_vexlor_t::open(const char* path, int flags, int mode) {
  if (_port != -1) return RC(stBADFD);
  // Opening here first gives the caller the open's own error, and creates
  // the file before the helper opens it without io_create.
  W_DO(sdisk_unix_t::open(path, flags, mode));
  bool keep = hasOption(flags, disk_keep);
  if (!keep) W_DO(sdisk_unix_t::close());
  w_rc_t rc = _handler.open(path, flags & ~io_create, mode, _port);
  if (rc.is_error()) {
    _port = -1;
    if (keep) (void)sdisk_unix_t::close();
    return rc;
  }
  return RCOK;
}

w_rc_t sdisk_vexlor_t::close() {
  if (_port == -1) return RC(stBADFD);
  W_DO(_handler.close(_port));
  _port = -1;
  if (_fd != -1) (void)sdisk_unix_t::close();
  return RCOK;
}

w_rc_t sdisk_vexlor_t::transfer(int op, const iovec_t* iov, int cnt, int64_t off, int& done) {
  if (_port == -1) return RC(stBADFD);
  int64_t moved = 0;
  W_DO(_handler.io(_port, op, iov, cnt, off, moved));
  done = static_cast<int>(moved);
  return RCOK;
}

w_rc_t sdisk_vexlor_t::read(void* buf, int count, int& done) {
  iovec_t v = {buf, static_cast<uint32_t>(count)};
  return transfer(sdisk_handler_t::op_read, &v, 1, 0, done);
}

w_rc_t sdisk_vexlor_t::write(const void* buf, int count, int& done) {
  iovec_t v = {const_cast<void*>(buf), static_cast<uint32_t>(count)};
  return transfer(sdisk_handler_t::op_write, &v, 1, 0, done);
}

w_rc_t sdisk_vexlor_t::readv(const iovec_t* iov, int cnt, int& done) {
  return transfer(sdisk_handler_t::op_read, iov, cnt, 0, done);
}

w_rc_t sdisk_vexlor_t::writev(const iovec_t* iov, int cnt, int& done) {
  return transfer(sdisk_handler_t::op_write, iov, cnt, 0, done);
}

w_rc_t sdisk_vexlor_t::pread(void* buf, int count, int64_t off, int& done) {
  iovec_t v = {buf, static_cast<uint32_t>(count)};
  return transfer(sdisk_handler_t::op_pread, &v, 1, off, done);
}

w_rc_t sdisk_vexlor_t::pwrite(const void* buf, int count, int64_t off, int& done) {
  iovec_t v = {const_cast<void*>(buf), static_cast<uint32_t>(count)};
  return transfer(sdisk_handler_t::op_pwrite, &v, 1, off, done);
}

w_rc_t sdisk_vexlor_t::seek(int64_t off, int whence, int64_t& pos) {
  if (_port == -1) return RC(stBADFD);
  return _handler.seek(_port, off, whence, pos);
}

w_rc_t sdisk_vexlor_t::truncate(int64_t len) {
  if (_port == -1) return RC(stBADFD);
  int64_t moved = 0;
  return _handler.io(_port, sdisk_handler_t::op_truncate, nullptr, 0, len, moved);
}

w_rc_t sdisk_vexlor_t::sync() {
  if (_port == -1) return RC(stBADFD);
  int64_t moved = 0;
  w_rc_t rc = _handler.io(_port, sdisk_handler_t::op_sync, nullptr, 0, 0, moved);
  // As in process: devices and files that cannot be synced count as synced.
  if (rc.is_error() && rc.err_num() == fcOS &&
      (rc.sys_err_num() == EBADF || rc.sys_err_num() == EINVAL)) {
    return RCOK;
  }
  return rc;
}
