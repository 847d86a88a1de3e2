// File event handlers: a thread that waits for a descriptor to become
// readable or writable waits on a handle, and the process's one handler
// (epoll, poll or select, chosen at start-up) watches every handle's
// descriptor from the idle thread and readies the waiting threads.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>

#include <cstdint>
#include <iosfwd>

#include "sthread.h"

class sfile_handler_t;

// Empty common base of handles and handlers.
class sfile_common_t {
 public:
  enum { rd = 1, wr = 2, ex = 4 };  // mode bits of a handle
};

// A descriptor with a mode of interest. A started handle stands in its
// handler's list; an enabled one has its descriptor watched.
class sfile_hdl_base_t : public sfile_common_t {
 public:
  sfile_hdl_base_t(int fd, int mode);
  virtual ~sfile_hdl_base_t();
  sfile_hdl_base_t(const sfile_hdl_base_t&) = delete;
  sfile_hdl_base_t& operator=(const sfile_hdl_base_t&) = delete;

  virtual void read_ready() {}
  virtual void write_ready() {}
  virtual void exception_ready() {}
  // 1 when the mode contains write: such handles are served in the second
  // pass of a dispatch.
  virtual int priority() { return (_mode & wr) ? 1 : 0; }

  // stINUSE while started or enabled.
  w_rc_t change(int fd);
  void enable();
  void disable();
  bool running() const { return _link.member_of() != nullptr; }
  bool enabled() const { return _enabled != 0; }
  int fd() const { return _fd; }
  int mode() const { return _mode; }
  int hits() const { return _hits; }

  void dispatch(const stime_t& now, bool r, bool w, bool e);
  // Whether the descriptor is ready now (a zero-time select or poll).
  bool probe();
  static bool is_active(int fd);

  void print(std::ostream& o) const;

  static size_t link_offset();

 protected:
  int _fd;
  int _mode;

 private:
  friend class sfile_handler_t;
  w_link_t _link;
  int _enabled = 0;
  sfile_handler_t* _owner = nullptr;
  int _hits = 0;
  stime_t _last;
};
std::ostream& operator<<(std::ostream& o, const sfile_hdl_base_t& h);

// A handle on which threads wait. One readiness wakes every waiter once and
// ends the watch until the next wait; once shut down it stays down.
class sfile_safe_hdl_t : public sfile_hdl_base_t {
 public:
  sfile_safe_hdl_t(int fd, int mode);
  ~sfile_safe_hdl_t() override = default;

  // stHANDLEDOWN when down or not started, stTIMEOUT when the time ran out.
  w_rc_t wait(timeout_in_ms timeout);
  // Wakes every waiter with stHANDLEDOWN; later waits fail the same way.
  void shutdown();
  bool is_down() const { return _down != 0; }
  w_rc_t change(int fd);

  void read_ready() override { _ready(); }
  void write_ready() override { _ready(); }
  void exception_ready() override { _ready(); }

 private:
  void _ready();
  void _setname();

  int _down = 0;
  sevsem_t _sevsem;
};

// A safe handle started on the process's handler for its whole life.
class sfile_compat_hdl_t : public sfile_safe_hdl_t {
 public:
  sfile_compat_hdl_t(int fd, int mode);
  ~sfile_compat_hdl_t() override;
};

class sfile_read_hdl_t : public sfile_compat_hdl_t {
 public:
  explicit sfile_read_hdl_t(int fd) : sfile_compat_hdl_t(fd, rd) {}
};

class sfile_write_hdl_t : public sfile_compat_hdl_t {
 public:
  explicit sfile_write_hdl_t(int fd) : sfile_compat_hdl_t(fd, wr) {}
};

// The list of started handles and the operations a handler offers. The idle
// thread runs one cycle as prepare, wait, dispatch.
class sfile_handler_t : public sfile_common_t {
 public:
  sfile_handler_t();
  virtual ~sfile_handler_t() = default;
  sfile_handler_t(const sfile_handler_t&) = delete;
  sfile_handler_t& operator=(const sfile_handler_t&) = delete;

  // A wait limit of `timeout`, or none when forever.
  virtual w_rc_t prepare(const stime_t& timeout, bool forever) = 0;
  // Success when some descriptor is ready, stTIMEOUT when none became ready
  // in time, fcOS (with errno) when the system call failed or was interrupted.
  // A wait that may sleep first looks without sleeping for up to the spin
  // set since prepare: an answer that comes within it is taken without the
  // cost of being put to sleep and woken.
  virtual w_rc_t wait() = 0;
  virtual void dispatch(const stime_t& now) = 0;
  virtual bool probe(sfile_hdl_base_t& h) = 0;
  virtual bool is_active(int fd) = 0;
  virtual w_rc_t start(sfile_hdl_base_t& h) = 0;
  virtual void stop(sfile_hdl_base_t& h) = 0;
  virtual void enable(sfile_hdl_base_t& h) = 0;
  virtual void disable(sfile_hdl_base_t& h) = 0;
  virtual void print(std::ostream& o) = 0;

  // After prepare: the wait will return stTIMEOUT at once without a system
  // call (nothing to watch, no time to wait).
  bool at_once() const { return _at_once; }
  // Whether some handle is enabled, and whether one was enabled since the
  // last prepare: its descriptor has not been looked at yet.
  bool watching() const { return _nenabled != 0; }
  bool enabled_since_prepare() const { return _fresh; }
  // Microseconds the next wait looks without sleeping (0: none); reset by
  // prepare.
  void spin_before_sleep(int usecs) { _spin_us = usecs; }

  w_rc_t _start(sfile_hdl_base_t& h);
  w_rc_t _stop(sfile_hdl_base_t& h);
  static void stats_wait(unsigned n);
  static void stats_found(unsigned n);

 protected:
  // Calls f(handle, r, w, e) for the enabled handles in dispatch order: those
  // of priority 0 forwards and backwards in turn, then those of priority 1.
  template <class F>
  void _dispatch_passes(F&& f);
  static void _print_handles(std::ostream& o, const w_list_t<sfile_hdl_base_t>& list);

  w_list_t<sfile_hdl_base_t> _list;
  bool _backwards = false;
  bool _at_once = false;
  bool _fresh = false;  // cleared by prepare
  int _spin_us = 0;     // cleared by prepare

 private:
  friend class sfile_hdl_base_t;
  int _nenabled = 0;  // kept by the handles' enable and disable
};
std::ostream& operator<<(std::ostream& o, sfile_handler_t& h);

class sfile_handler_select_t : public sfile_handler_t {
 public:
  // Descriptors the sets hold; a handle on a larger one is refused by start.
  static constexpr int max_fd = 1024;

  sfile_handler_select_t();

  w_rc_t prepare(const stime_t& timeout, bool forever) override;
  w_rc_t wait() override;
  void dispatch(const stime_t& now) override;
  bool probe(sfile_hdl_base_t& h) override;
  bool is_active(int fd) override;
  w_rc_t start(sfile_hdl_base_t& h) override;
  void stop(sfile_hdl_base_t& h) override;
  void enable(sfile_hdl_base_t& h) override;
  void disable(sfile_hdl_base_t& h) override;
  void print(std::ostream& o) override;

 private:
  fd_set _masks[3];  // enabled: read, write, exception
  fd_set _ready[3];  // working copies handed to select
  fd_set* _any[3] = {};
  int _hits[3] = {};
  int _counts[3] = {};  // enabled handles wanting each kind
  // Enabled handles wanting each kind, per descriptor: a descriptor leaves
  // a set only when the last of them is disabled, so that one handle's
  // disable does not end another's watch of the same descriptor.
  int _wanting[3][max_fd] = {};
  int _maxfds = 0;
  struct timeval _tval = {};
  struct timeval* _tvp = nullptr;
  stime_t _lastevent;
};

class sfile_handler_poll_t : public sfile_handler_t {
 public:
  sfile_handler_poll_t();
  ~sfile_handler_poll_t() override;

  w_rc_t prepare(const stime_t& timeout, bool forever) override;
  w_rc_t wait() override;
  void dispatch(const stime_t& now) override;
  bool probe(sfile_hdl_base_t& h) override;
  bool is_active(int fd) override;
  w_rc_t start(sfile_hdl_base_t& h) override;
  void stop(sfile_hdl_base_t& h) override;
  void enable(sfile_hdl_base_t& h) override;
  void disable(sfile_hdl_base_t& h) override;
  void print(std::ostream& o) override;

  // The limit prepare computed, in milliseconds (-1: none).
  int timeout_ms() const { return _timeout; }
  int prepared() const { return _nprepared; }

 private:
  struct fd_record {
    int slot;        // in the poll array, -1 when not polled
    int handles;     // started handles on the descriptor
    int wanting[3];  // its enabled handles wanting read, write, exception
    // The union of the modes of its enabled handles.
    int modes() const;
  };

  fd_record* _table = nullptr;
  int _table_len = 0;
  struct pollfd* _polls = nullptr;
  int _polls_cap = 0;
  int _nfds = 0;  // descriptors with at least one started handle
  int _nprepared = 0;
  int _nfound = 0;
  int _hits[3] = {};
  int _counts[3] = {};
  int _timeout = -1;
  stime_t _lastevent;
};

// The kernel keeps the watched set: a look costs what the ready descriptors
// cost, not what every watched one does. A descriptor is registered
// level-triggered with the union of its enabled handles' modes when a handle
// is enabled and it is not armed for those modes, and it stays armed after a
// readiness is dispatched: a handle that waits again (a reader between two
// reads) costs no system call. Disabling a handle makes no system call
// either: a readiness nobody waits for is reported once, is not a find (the
// wait goes on for the rest of its limit), and disarms its kind, so it
// neither ends the wait nor makes the next one spin. A descriptor epoll
// refuses (a regular file) is always ready, as poll reports it.
class sfile_handler_epoll_t : public sfile_handler_t {
 public:
  // Events taken by one wait; more ready descriptors wait for the next look,
  // the kernel serving them in turn.
  static constexpr int max_events = 256;

  sfile_handler_epoll_t();
  ~sfile_handler_epoll_t() override;
  // False when the kernel gave no epoll instance.
  bool usable() const { return _epfd >= 0; }

  w_rc_t prepare(const stime_t& timeout, bool forever) override;
  w_rc_t wait() override;
  void dispatch(const stime_t& now) override;
  bool probe(sfile_hdl_base_t& h) override;
  bool is_active(int fd) override;
  w_rc_t start(sfile_hdl_base_t& h) override;
  void stop(sfile_hdl_base_t& h) override;
  void enable(sfile_hdl_base_t& h) override;
  void disable(sfile_hdl_base_t& h) override;
  void print(std::ostream& o) override;

  int timeout_ms() const { return _timeout; }
  // System calls that changed the kernel's set (add, modify, delete).
  uint64_t changes() const { return _changes; }

 private:
  struct fd_record {
    int handles = 0;          // started handles on the descriptor
    int wanting[3] = {};      // its enabled handles wanting read, write, exception
    int armed = 0;            // modes the kernel reports (0: disarmed)
    int unwanted = 0;         // kinds the last wait reported to nobody
    bool registered = false;  // known to the kernel
    bool always = false;      // refused by epoll: always ready
    uint32_t revents = 0;     // reported by the last wait
    int modes() const;
  };

  static int kinds_of(uint32_t events);
  // Registers or re-arms fd for `modes`; false when epoll refused it.
  bool arm(int fd, int modes);
  // Disarms the kinds the last wait reported for fd that still nobody wants.
  void disarm_unwanted(int fd);

  int _epfd = -1;
  fd_record* _table = nullptr;
  int _table_len = 0;
  int _always = 0;  // enabled handles on descriptors epoll refused
  struct epoll_event* _events = nullptr;
  int _nfound = 0;
  bool _found_always = false;
  int _hits[3] = {};
  int _timeout = -1;
  uint64_t _changes = 0;
  stime_t _lastevent;
};

// Names of a pollfd's events and returned events.
void print_poll_events(std::ostream& o, short events);
std::ostream& operator<<(std::ostream& o, const struct pollfd& p);
