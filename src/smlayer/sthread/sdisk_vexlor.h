// Disks served by vexlor helper processes. The helper manager (one per
// process) owns the shared segment of diskport.h, starts one helper per open
// disk, sends each request and blocks only the calling thread until the
// helper's completion arrives; the idle thread and the master channel's pipe
// handler drain the completions. sdisk_vexlor_t is the disk object over it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>

#include "diskport.h"
#include "sdisk_io.h"
#include "sdisk_unix.h"
#include "sthread.h"
#include "w_shmem.h"

class sfile_hdl_base_t;

class sdisk_handler_t final : public sdisk_poller_t {
 public:
  // Request codes of io(): the protocol's four, a request without transfer,
  // and the positional transfers (sent as read and write with their offset).
  enum : int {
    op_read = 1,
    op_write = 2,
    op_sync = 3,
    op_truncate = 4,
    op_nop = 5,
    op_pread = 6,
    op_pwrite = 7
  };

  sdisk_handler_t(const sdisk_handler_t&) = delete;
  sdisk_handler_t& operator=(const sdisk_handler_t&) = delete;
  ~sdisk_handler_t();

  // Makes a manager with an I/O buffer of bufsize bytes and starts the set-up
  // helper; on failure nothing is left behind. name must outlive the manager.
  static w_rc_t make(uint32_t bufsize, const char* name, sdisk_handler_t*& handler);

  w_rc_t init_shared(uint32_t bufsize);
  // Ends every helper, fails the requests still waiting, removes the segment.
  w_rc_t shutdown();

  char* ioBuffer() const { return _iobuf; }
  int segment_id() const { return _shmem.id(); }
  void set_vexlor_name(const char* name) { _name = name; }
  const char* vexlor_name() const { return _name; }

  // Takes the lowest free port and starts its helper on path.
  w_rc_t open(const char* path, int flags, int mode, int& port);
  w_rc_t close(int port);
  // Sends one request and blocks the calling thread until it completes.
  // moved receives the bytes the helper transferred; a failure of the
  // helper's system call comes back as fcOS with its errno.
  w_rc_t io(int port, int op, const sdisk_base_t::iovec_t* iov, int cnt, int64_t offset,
            int64_t& moved);
  w_rc_t seek(int port, int64_t off, int whence, int64_t& pos);
  // Turns the addresses of iov into segment offsets; every byte must lie in
  // the segment.
  w_rc_t map_iovec(const sdisk_base_t::iovec_t* iov, int cnt, vexlor::diskv_t* v,
                   int64_t& total) const;

  bool pending() override;
  void polldisk() override;
  void polldisk_check() override;
  void ensure_sleep() override;

  void print(std::ostream& o) const;
  int ports_in_use() const { return _diskport_cnt; }
  // The helper's process id on port, 0 when free, -1 after it died.
  pid_t helper_pid(int port) const;

 private:
  class pipe_handler;
  class lifeline_handler;
  struct waiter_t;
  // What only the server keeps of a port.
  struct port_state_t {
    waiter_t* waiters = nullptr;
    lifeline_handler* lifeline = nullptr;
  };

  explicit sdisk_handler_t(const char* name);

  void finish_shared();
  w_rc_t _send(int port, const vexlor::diskmsg_t& m);
  // While no other thread is ready, looks for the completion of w for a
  // short while instead of blocking; true when w is complete.
  bool spin_for_completion(int port, waiter_t& w);
  void deliver(int port, const vexlor::diskmsg_t& m);
  // Fails every request still waiting on port with err.
  void fail_waiters(int port, int err);
  void helper_died(int port);
  w_rc_t open_master_channel();
  void close_master_channel();
  void stop_lifeline(int port);
  void release_port(int port);

  // A helper usually answers within this time; waiting that long on the
  // processor is cheaper than a sleep in poll and a wake byte, unless the
  // helper shares the server's only processor (_spin false).
  static constexpr double spin_seconds = 30e-6;
  const bool _spin = !sdisk_one_processor();

  const char* _name;
  pid_t _setup_pid = 0;
  w_shmem_t _shmem;
  char* _iobuf = nullptr;
  vexlor::diskport_t* _ports = nullptr;
  int _diskport_cnt = 0;
  vexlor::svcport_t* _svc = nullptr;
  smutex_t _mutex;
  int _master[2] = {-1, -1};
  pipe_handler* _pipe_handler = nullptr;
  port_state_t _state[vexlor::max_ports];
};

std::ostream& operator<<(std::ostream& o, const sdisk_handler_t& h);

// A disk whose transfers a helper process carries out. The in-process
// descriptor of sdisk_unix_t stays open only with disk_keep, for stat and
// getGeometry.
class sdisk_vexlor_t : public sdisk_unix_t {
 public:
  explicit sdisk_vexlor_t(sdisk_handler_t& handler) : _handler(handler) {}
  ~sdisk_vexlor_t() override;

  static w_rc_t make(sdisk_handler_t& handler, const char* path, int flags, int mode,
                     sdisk_t*& disk);

  w_rc_t open(const char* path, int flags, int mode) override;
  w_rc_t close() override;
  w_rc_t read(void* buf, int count, int& done) override;
  w_rc_t write(const void* buf, int count, int& done) override;
  w_rc_t readv(const iovec_t* iov, int cnt, int& done) override;
  w_rc_t writev(const iovec_t* iov, int cnt, int& done) override;
  w_rc_t pread(void* buf, int count, int64_t off, int& done) override;
  w_rc_t pwrite(const void* buf, int count, int64_t off, int& done) override;
  w_rc_t seek(int64_t off, int whence, int64_t& pos) override;
  w_rc_t truncate(int64_t len) override;
  w_rc_t sync() override;

  int port() const { return _port; }

 private:
  w_rc_t transfer(int op, const iovec_t* iov, int cnt, int64_t off, int& done);

  sdisk_handler_t& _handler;
  int _port = -1;
};

// sthread_t::dump_io to the standard output, flushed; for use from a debugger.
void dump_vexlor();
