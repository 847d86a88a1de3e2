// The cooperative thread package: every thread of a process runs on one
// operating-system thread and keeps the processor until it blocks, yields,
// sleeps or ends. Threads (sthread_t), the ready queue, the one blocking
// primitive (block/unblock) with time-outs, and the mutexes, conditions and
// event semaphores built on it. See README.md in this folder for the rules.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "sdisk.h"
#include "sthread_core.h"
#include "sthread_stats.h"
#include "stime.h"
#include "vtable_info.h"
#include "w_base.h"
#include "w_factory.h"
#include "w_list.h"
#include "w_rc.h"
#include "w_timer.h"

// <sys/wait.h> defines WAIT_ANY as a macro for waitpid (-1); the name is the
// package's own time-out here. The header is included first, so that its
// guard keeps a later inclusion from defining the macro again.
#undef WAIT_ANY

// Time-outs are signed milliseconds; 0 and the negative values are special,
// and the package treats every negative value as no limit.
using timeout_in_ms = int32_t;
enum : timeout_in_ms {
  WAIT_IMMEDIATE = 0,
  WAIT_FOREVER = -1,
  WAIT_ANY = -2,
  WAIT_ALL = -3,
  WAIT_SPECIFIED_BY_THREAD = -4,
  WAIT_SPECIFIED_BY_XCT = -5,
};
// Writes a time-out as its number or the name of its special value.
void print_timeout(std::ostream& o, timeout_in_ms timeout);

// Codes of the thread error module, "Threads Package".
enum : uint32_t {
  stTIMEOUT = 0x40000,
  stSEMBUSY,
  stSEMPOSTED,
  stSEMALREADYRESET,
  stNOACTIVETHREAD,
  stBADFD,
  stBADIOVCNT,
  stTOOMANYOPEN,
  stBADADDR,
  stHANDLEDOWN,
  stBADIOARG,
  stINUSE,
  stSHORTIO,
  stSHORTSEEK,
  stBADIO,
  stEOF,
  stERRMAX = stEOF,
};

class sthread_t;
class smutex_t;
class sevsem_t;
class sfile_hdl_base_t;
class sfile_handler_t;

// Empty base of the package's classes; owns the thread error module table.
class sthread_base_t : public w_base_t {
 public:
  static const w_error_info_t error_info[];
  static constexpr uint32_t error_count = stERRMAX - stTIMEOUT + 1;
};

// A name buffer of 63 characters and a NUL, from its own allocator.
class sthread_name_t {
 public:
  static constexpr int max_len = 64;
  char _name[max_len] = {};

  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  static void* operator new[](size_t size);
  static void operator delete[](void* p, size_t size);

  // Made by the first sthread_init_t.
  static w_fastnew_t* _factory;
};

// An object with an optional printable name.
class sthread_named_base_t : public sthread_base_t {
 public:
  explicit sthread_named_base_t(const char* first = nullptr, const char* second = nullptr,
                                const char* third = nullptr);
  ~sthread_named_base_t();
  sthread_named_base_t(const sthread_named_base_t&) = delete;
  sthread_named_base_t& operator=(const sthread_named_base_t&) = delete;

  // The parts joined, cut to 63 characters; a null first part removes the name.
  void rename(const char* first, const char* second = nullptr, const char* third = nullptr);
  void unname();
  const char* name() const { return _name ? _name->_name : ""; }

 private:
  sthread_name_t* _name = nullptr;
};

// Applied to every thread by sthread_t::for_each_thread.
class ThreadFunc {
 public:
  virtual void operator()(const sthread_t& thread) = 0;
  virtual ~ThreadFunc() = default;
};

// The time-out of one blocking: wakes its thread with stTIMEOUT.
class sthread_timer_t : public w_timer_t {
 public:
  sthread_timer_t(const stime_t& when, sthread_t& thread) : w_timer_t(when), _thread(thread) {}
  void trigger() override;

 private:
  sthread_t& _thread;
};

// Four first-in-first-out queues of ready threads, one per priority, linked
// through the threads' ready-next field.
class ready_q_t {
 public:
  ready_q_t() = default;
  // The most urgent ready thread, or null.
  sthread_t* get();
  void put(sthread_t* t);
  // Moves a queued thread to the tail of the queue of priority p; a thread
  // that is not queued keeps its priority.
  void change_priority(sthread_t* t, int p);
  bool contains_only(sthread_t* t) const;
  int32_t count() const { return _count; }

 private:
  static constexpr int nq = 4;
  int32_t _count = 0;
  sthread_t* _head[nq] = {};
  sthread_t* _tail[nq] = {};
};

// Description of the disk helper manager as the idle thread sees it: it
// drains the helpers' completions from the idle loop. The manager itself
// (sdisk_handler_t) belongs to the disk I/O layer.
class sdisk_poller_t {
 public:
  virtual bool pending() = 0;
  virtual void polldisk() = 0;
  virtual void polldisk_check() = 0;
  virtual void ensure_sleep() = 0;

 protected:
  ~sdisk_poller_t() = default;
};

class sthread_t : public sthread_named_base_t {
 public:
  enum status_t { t_defunct = 0, t_virgin, t_ready, t_running, t_blocked, t_boot };
  enum priority_t {
    t_idle_time = 0,
    t_fixed_low,
    t_regular,
    t_time_critical,
    min_priority = t_idle_time,
    max_priority = t_time_critical,
  };
  static const char* const status_strings[];
  static const char* const priority_strings[];

  // Stack bytes of a server thread.
  static constexpr unsigned default_stack = 65536;

  // Callers pass default_stack, and 0 only for the main thread, which runs on
  // the process's own stack. The two request flags are only reported.
  sthread_t(priority_t priority = t_regular, bool block_immediate = false, bool auto_delete = false,
            const char* name = nullptr, unsigned stack_size = default_stack);
  // Only for a thread that has ended, was never forked, or is blocked.
  virtual ~sthread_t();

  virtual void _dump(std::ostream& o) const;
  virtual void vtable_collect(vtable_info_t& row);
  virtual sthread_t* dynamic_cast_to_smthread() { return nullptr; }
  virtual const sthread_t* dynamic_cast_to_const_smthread() const { return nullptr; }

  // Makes a virgin thread ready; a thread is forked once.
  w_rc_t fork();
  // Waits until this thread has ended.
  w_rc_t wait(timeout_in_ms timeout = WAIT_FOREVER);

  // Blocks the running thread until another thread (or its time-out) unblocks
  // it; returns the code given to unblock, or stTIMEOUT. `list`, when given,
  // holds the thread while it waits. The timeout must not be WAIT_IMMEDIATE.
  static w_rc_t block(timeout_in_ms timeout = WAIT_FOREVER, w_list_t<sthread_t>* list = nullptr,
                      const char* caller = nullptr, const void* id = nullptr);
  // Readies this blocked thread with rc (null: success). Always succeeds.
  w_rc_t unblock(const w_rc_t* rc = nullptr);
  w_rc_t unblock(const w_rc_t& rc) { return unblock(&rc); }

  // Gives up the processor; with do_select the idle thread polls first.
  static void yield(bool do_select = false);
  // The running thread sleeps for the timeout (which must not be 0).
  void sleep(timeout_in_ms timeout, const char* reason = nullptr);
  // Ends a timed blocking early, with stTIMEOUT.
  void wakeup();
  // End the running thread; its destructors run as the stack unwinds. Code
  // that catches every exception (catch (...)) must rethrow what it cannot
  // name, or the thread does not end.
  [[noreturn]] static void end();
  [[noreturn]] static void exit() { end(); }

  static sthread_t* me() { return _me; }
  w_rc_t set_priority(priority_t priority);
  priority_t priority() const { return _priority; }
  status_t status() const { return _status; }
  uint32_t id() const { return _id; }
  void* user() const { return _user; }
  void set_user(void* user) { _user = user; }
  w_rc_t set_use_float(int flag);
  unsigned stack_size() const;
  // The entry naming what the thread waits for while blocked, else null.
  const _strace_t* blocked_on() const { return _blocked; }

  static w_rc_t startup();
  static w_rc_t shutdown();

  static void for_each_thread(ThreadFunc& f);
  void print(std::ostream& o) const;
  static void dump(std::ostream& o);
  static void dump(const char* label, std::ostream& o);

  void push_resource_alloc(const char* name, const void* id = nullptr, bool is_latch = false) {
    _trace.push(name, id, is_latch);
  }
  void pop_resource_alloc(const void* id = nullptr) { _trace.pop(id); }
  const strace_t& trace() const { return _trace; }
  static int collect(vtable_info_array_t& table);

  // Statistics (the counters are SthreadStats).
  static void dump_stats(std::ostream& o);
  static void reset_stats();

  // Event dispatch (the idle thread and the descriptor handler).
  static w_rc_t startup_events();
  // The handler STHREAD_EVENTS asks for: select for a text starting with 'S'
  // or 's', poll for one starting with 'P' or 'p', epoll otherwise (also
  // when unset; poll when the kernel gives no epoll instance). Null when out
  // of memory.
  static sfile_handler_t* make_event_handler(const char* setting);
  static w_rc_t io_start(sfile_hdl_base_t& h);
  static w_rc_t io_finish(sfile_hdl_base_t& h);
  static bool io_active(int fd);
  static void dump_event(std::ostream& o);
  // Sets orig to the calling thread's mask and block to the mask in force
  // while threads run: orig plus what the package blocks (nothing now).
  static w_rc_t setup_signals(sigset_t& orig, sigset_t& block);
  static sfile_handler_t* io_events() { return _io_events; }

  // Thread file I/O (sthread_io.cpp): handles fd_base .. fd_base + 19 name
  // open disks, served in process (io_local) or by vexlor helpers once
  // set_bufsize has made the shared I/O buffer.
  using enum sdisk_base_t::open_flags_t;
  static constexpr int open_max = 20;
  static constexpr int fd_base = 4000;
  static w_rc_t startup_io();
  static w_rc_t shutdown_io();
  // A size makes the helper manager and its buffer; 0 ends the helpers.
  static w_rc_t set_bufsize(uint32_t size, char*& buf);
  static char* set_bufsize(uint32_t size);
  // name must outlive its use: it is kept, not copied.
  static void set_vexlor_name(const char* name);
  static w_rc_t open(const char* path, int flags, int mode, int& fd);
  // Syncs and closes; the handle is released even when the sync fails (a
  // dead helper's handle syncs nothing), and that failure is returned.
  static w_rc_t close(int fd);
  // Transfers fail with stSHORTIO when fewer bytes moved than asked.
  static w_rc_t read(int fd, void* buf, int n);
  static w_rc_t write(int fd, const void* buf, int n);
  static w_rc_t readv(int fd, const sdisk_base_t::iovec_t* iov, unsigned cnt);
  static w_rc_t writev(int fd, const sdisk_base_t::iovec_t* iov, unsigned cnt);
  static w_rc_t pread(int fd, void* buf, int n, int64_t off);
  static w_rc_t pwrite(int fd, const void* buf, int n, int64_t off);
  static w_rc_t fsync(int fd);
  static w_rc_t ftruncate(int fd, int64_t len);
  static w_rc_t lseek(int fd, int64_t off, int whence, int64_t& pos);
  // stSHORTSEEK when an absolute seek lands elsewhere.
  static w_rc_t lseek(int fd, int64_t off, int whence);
  static w_rc_t fstat(int fd, sdisk_base_t::filestat_t& st);
  static w_rc_t fgetgeometry(int fd, sdisk_base_t::disk_geometry_t& g);
  static w_rc_t fisraw(int fd, bool& raw);
  static void dump_io(std::ostream& o);
  static void dump_stats_io(std::ostream& o);
  static void reset_stats_io();

  // 1 while threads run, 0 while the idle thread waits for events.
  static int in_cs;
  // The disk helper manager, null when no helper was started.
  static sdisk_poller_t* sdisk_handler;
  // The package's timer queue; timers fire from the idle thread only.
  static w_timerqueue_t& event_queue() { return *_event_q; }
  static sthread_t* idle_thread() { return _idle_thread; }
  static sthread_t* main_thread() { return _main_thread; }
  static ready_q_t& ready_queue() { return *_ready_q; }
  // Whether a thread besides the caller and the idle thread wants the
  // processor (a yield would run someone other than the idle thread).
  static bool others_ready() {
    return _ready_q->count() > 0 && !_ready_q->contains_only(_idle_thread);
  }
  // The clock of time-outs and of the timer queue: monotonic.
  static stime_t clock_now();

  // Idle-thread ageing: every this many + 2 switches among other threads the
  // idle thread gains one priority step, up to _idle_priority_max.
  static int _idle_priority_phase;
  static int _idle_priority_push;
  static int _idle_priority_max;
  // While the idle thread takes turns ahead of ready threads, descriptors it
  // has already looked at since they were enabled are polled at most once
  // per this many microseconds (a poll that finds nothing costs the ready
  // threads a system call). Fresh handles, a yield with do_select, a due
  // timer and an empty ready queue still get a look at once.
  static int _idle_poll_gap_us;
  // A wait that may sleep first looks without sleeping for this many
  // microseconds when a descriptor was found ready less than
  // _idle_spin_window_us ago: on a conversation over sockets the answer
  // usually comes within it, and sleeping and being woken costs more than
  // the answer takes. A quiet process sleeps at once.
  static int _idle_spin_us;
  static int _idle_spin_window_us;

 protected:
  // The thread's body, entered on its own stack at its first switch;
  // returning from it ends the thread.
  virtual void run() = 0;

 private:
  friend class ready_q_t;
  friend class sthread_main_t;
  friend class sthread_idle_t;
  friend class sthread_timer_t;
  friend class sthread_priority_list_t;

  static void _start(void* arg);
  void _ctxswitch(status_t mode);
  // Raises the idle thread one priority step (every 12th counted switch).
  static void _age_idle();
  // The list the thread waits in, through its link.
  static size_t link_offset();
  static size_t class_link_offset();
  static size_t priority_offset();

  void* _user = nullptr;
  uint32_t _id;
  strace_t _trace;
  _strace_t* _blocked = nullptr;
  sevsem_t* _terminate = nullptr;
  sthread_core_t* _core = nullptr;
  status_t _status = t_virgin;
  priority_t _priority;
  w_rc_t _rce;
  w_link_t _link;
  w_link_t _class_link;
  sthread_t* _ready_next = nullptr;
  sthread_timer_t* _timer = nullptr;
  uint32_t _bytes_allocated = 0;
  uint32_t _calls_to_new = 0;
  uint32_t _max_memory_used = 0;

  static sthread_t* _me;
  static sthread_t* _main_thread;
  static sthread_t* _idle_thread;
  // A yield with do_select asked the idle thread for a look at the
  // descriptors; cleared by the look.
  static bool _idle_poll_asked;
  // The idle thread's current turn was taken while another thread stood
  // ready (set at every switch to it).
  static bool _idle_contested;
  static uint32_t _next_id;
  static ready_q_t* _ready_q;
  static w_list_t<sthread_t>* _class_list;
  static w_timerqueue_t* _event_q;
  static sfile_handler_t* _io_events;
};

std::ostream& operator<<(std::ostream& o, const sthread_t& t);

// Prints every thread, the event handler and timer queue to stderr.
void dumpthreads();
// The package's counters to stderr.
void threadstats();

// The process's own initial flow of control, on the process stack.
class sthread_main_t : public sthread_t {
 public:
  sthread_main_t();
  ~sthread_main_t() override;

 protected:
  void run() override;
};

// Runs whenever no other thread is ready: the one place where the process
// waits for descriptors and timers.
class sthread_idle_t : public sthread_t {
 public:
  sthread_idle_t();
  ~sthread_idle_t() override;

  // The longest wait when nothing is scheduled, from STHREAD_IDLE_TIMEOUT:
  // a decimal count of seconds of 0 or more, else 60.
  static stime_t idle_timeout(const char* setting);
  // Microseconds a wait looks without sleeping, given how long ago a wait
  // last found a descriptor ready (negative: never) and the wait's limit.
  static int spin_budget(int64_t since_found_us, int64_t limit_us);

 protected:
  [[noreturn]] void run() override;
};

// Wait list of mutexes, conditions and event semaphores: highest priority
// first, first come first served among equals.
class sthread_priority_list_t : public w_descend_list_t<sthread_t, sthread_t::priority_t> {
 public:
  sthread_priority_list_t();
  ~sthread_priority_list_t() override = default;
};

// Mutual exclusion across blocking operations. Holding passes from the
// releaser straight to the first waiter.
class smutex_t : public sthread_named_base_t {
 public:
  explicit smutex_t(const char* name = nullptr);
  ~smutex_t();

  w_rc_t acquire(timeout_in_ms timeout) {
    if (_holder == nullptr) {
      _holder = sthread_t::me();
      return RCOK;
    }
    return _acquire_wait(timeout);
  }
  w_rc_t acquire() { return acquire(WAIT_FOREVER); }
  // Only the holder releases.
  void release() {
    if (_waiters.is_empty()) {
      _holder = nullptr;
      return;
    }
    _release_to_waiter();
  }
  bool is_mine() const { return _holder == sthread_t::me(); }
  bool is_locked() const { return _holder != nullptr; }
  sthread_t* holder() const { return _holder; }

 private:
  w_rc_t _acquire_wait(timeout_in_ms timeout);
  void _release_to_waiter();

  sthread_t* _holder = nullptr;
  sthread_priority_list_t _waiters;
};

// Condition variable used under an smutex_t. A signal with no waiter is lost.
class scond_t : public sthread_named_base_t {
 public:
  explicit scond_t(const char* name = nullptr);
  ~scond_t() = default;

  // Releases m, waits for a signal, takes m again; m is held on return.
  w_rc_t wait(smutex_t& m, timeout_in_ms timeout = WAIT_FOREVER);
  void signal();
  void broadcast();
  bool is_hot() const { return !_waiters.is_empty(); }

 private:
  sthread_priority_list_t _waiters;
};

// Event semaphore: stays posted until reset.
class sevsem_t {
 public:
  explicit sevsem_t(int is_post = 0, const char* name = nullptr);
  ~sevsem_t();
  sevsem_t(const sevsem_t&) = delete;
  sevsem_t& operator=(const sevsem_t&) = delete;

  // stSEMPOSTED when already posted (the count grows all the same).
  w_rc_t post();
  // stSEMALREADYRESET when not posted.
  w_rc_t reset(int* pcount = nullptr);
  w_rc_t wait(timeout_in_ms timeout = WAIT_FOREVER);
  void query(int& pcount) const { pcount = _count; }
  void setname(const char* first, const char* second = nullptr);
  const smutex_t& mutex() const { return _mutex; }
  const scond_t& cond() const { return _cond; }

 private:
  smutex_t _mutex;
  scond_t _cond;
  int32_t _count;
};

template <class T>
class auto_release_t;

// Releases a mutex the caller holds at the end of a scope.
template <>
class auto_release_t<smutex_t> {
 public:
  explicit auto_release_t(smutex_t& m) : _mutex(m) {}
  ~auto_release_t() { _mutex.release(); }
  auto_release_t(const auto_release_t&) = delete;
  auto_release_t& operator=(const auto_release_t&) = delete;

 private:
  smutex_t& _mutex;
};

// Starts the package before the first thread object is used and stops it
// after the last; every source file that uses the package holds one.
class sthread_init_t {
 public:
  sthread_init_t();
  ~sthread_init_t();

  static int32_t count;
  // The file-size limit as a positive size: an unlimited limit (top bit set)
  // is halved.
  static int64_t os_file_size(uint64_t soft_limit);
  // The largest file size the process may write.
  static int64_t max_os_file_size;
};

namespace {
sthread_init_t sthread_init;
}
