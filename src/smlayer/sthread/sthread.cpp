// The cooperative thread core: construction, fork, the switch and the ready
// queue, blocking with time-outs, ending, names, printing, start-up and
// shut-down of the package, and the thread error module.
#include "sthread.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "sfile_handler.h"

// Thrown by end() and caught by the thread's start routine, so that every frame
// between them is unwound with its destructors run.
namespace {
// A catch-all handler below run() that does not rethrow would swallow this, and the thread would
// carry on past end().
struct sthread_exit_t {};
}  // namespace

const w_error_info_t sthread_base_t::error_info[] = {
    {stTIMEOUT, "Timed out waiting for resource"},
    {stSEMBUSY, "Semaphore busy"},
    {stSEMPOSTED, "Semaphore already posted"},
    {stSEMALREADYRESET, "Semaphore was already reset"},
    {stNOACTIVETHREAD, "No active thread"},
    {stBADFD, "Bad file descriptor for I/O operation, seek, or close"},
    {stBADIOVCNT, "Bad count for io vector (too high)"},
    {stTOOMANYOPEN, "Too many open files "},
    {stBADADDR, "Bad offset in shared memory segment"},
    {stHANDLEDOWN, "Attempt to wait on file handle that is down"},
    {stBADIOARG, "Invalid argument to thread I/O operation"},
    {stINUSE, "Resource in use"},
    {stSHORTIO, "Short I/O"},
    {stSHORTSEEK, "Short Seek"},
    {stBADIO, "Invalid I/O operation"},
    {stEOF, "End of File"},
};
// Catches a code added without a text or the reverse. It compares the counts only, so the pairing
// of code and text must be checked by eye.
static_assert(sizeof(sthread_base_t::error_info) / sizeof(w_error_info_t) ==
              sthread_base_t::error_count);

// Indexed directly by _status in print() and vtable_collect(), so the order must follow the values
// of status_t.
const char* const sthread_t::status_strings[] = {"defunct", "virgin",  "ready",
                                                 "running", "blocked", "boot"};
// Indexed directly by _priority. The constructor and set_priority() clamp that value, which keeps
// the index within the table.
const char* const sthread_t::priority_strings[] = {"idle_time", "fixed_low", "regular",
                                                   "time_critical"};

// Package state. Everything here is constant-initialised, so that a source
// file whose sthread_init_t runs first finds it ready; what needs a
// constructor is made by startup().
sthread_t* sthread_t::_me = nullptr;
sthread_t* sthread_t::_main_thread = nullptr;
// Null until startup() has forked the idle thread. _ctxswitch() and yield() test for that before
// they touch its priority.
sthread_t* sthread_t::_idle_thread = nullptr;
// The main thread is the first one startup() makes and so takes id 0, which is how end()
// recognises it.
uint32_t sthread_t::_next_id = 0;
ready_q_t* sthread_t::_ready_q = nullptr;
w_list_t<sthread_t>* sthread_t::_class_list = nullptr;
w_timerqueue_t* sthread_t::_event_q = nullptr;
sfile_handler_t* sthread_t::_io_events = nullptr;
int sthread_t::_idle_priority_phase = 0;
int sthread_t::_idle_priority_push = 10;
int sthread_t::_idle_priority_max = sthread_t::t_time_critical;
int sthread_t::_idle_poll_gap_us = 50;
int sthread_t::_idle_spin_us = 200;
int sthread_t::_idle_spin_window_us = 1000;
// Set by yield() when its caller wants descriptors polled, as opposed to the idle thread merely
// getting its turn.
bool sthread_t::_idle_poll_asked = false;
bool sthread_t::_idle_contested = false;
int sthread_t::in_cs = 0;
sdisk_poller_t* sthread_t::sdisk_handler = nullptr;

// Number of live sthread_init_t objects: the first to be constructed starts the package, the last
// to be destroyed shuts it down.
int32_t sthread_init_t::count = 0;
int64_t sthread_init_t::max_os_file_size = 0;
w_fastnew_t* sthread_name_t::_factory = nullptr;

// The list templates take offsets of members of a class with virtual
// functions; GCC lays out such members at fixed offsets (no virtual bases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t sthread_t::link_offset() { return offsetof(sthread_t, _link); }
size_t sthread_t::class_link_offset() { return offsetof(sthread_t, _class_link); }
size_t sthread_t::priority_offset() { return offsetof(sthread_t, _priority); }
#pragma GCC diagnostic pop

void print_timeout(std::ostream& o, timeout_in_ms timeout) {
  // The negated time-out is the index, so the named constants must run down from 0 without gaps,
  // in this order: 0 prints WAIT_IMMEDIATE and -1 prints WAIT_FOREVER.
  static const char* const names[] = {
      "WAIT_IMMEDIATE",           "WAIT_FOREVER",         "WAIT_ANY", "WAIT_ALL",
      "WAIT_SPECIFIED_BY_THREAD", "WAIT_SPECIFIED_BY_XCT"};
  if (timeout > 0) {
    o << timeout;
  } else if (timeout >= WAIT_SPECIFIED_BY_XCT) {
    o << names[-timeout];
  } else {
    o << "UNKNOWN_VALUE(" << timeout << ")";
  }
}

// block() computes its deadlines from this clock. Being monotonic, it does not jump when the
// system's date is set, so a wait is neither cut short nor stretched by that.
stime_t sthread_t::clock_now() { return stime_t::monotonic(); }

// ---------------------------------------------------------------- names

void* sthread_name_t::operator new(size_t size) { return _factory->alloc(size); }
void sthread_name_t::operator delete(void* p, size_t size) { _factory->dealloc(p, size); }
void* sthread_name_t::operator new[](size_t size) {
  return _factory->array_alloc(size, sizeof(sthread_name_t));
}
void sthread_name_t::operator delete[](void* p, size_t size) {
  _factory->array_dealloc(p, size, sizeof(sthread_name_t));
}

sthread_named_base_t::sthread_named_base_t(const char* first, const char* second,
                                           const char* third) {
  // A null first part leaves the object unnamed and makes no use of the name factory.
  if (first != nullptr) rename(first, second, third);
}

sthread_named_base_t::~sthread_named_base_t() { unname(); }

// Joins up to three parts into one buffer, skipping null ones: ("lock", nullptr, "7") gives
// "lock7". An existing buffer is reused, and text beyond max_len - 1 characters is cut off
// silently.
void sthread_named_base_t::rename(const char* first, const char* second, const char* third) {
  if (first == nullptr) {
    unname();
    return;
  }
  if (_name == nullptr) {
    _name = new sthread_name_t;
    if (_name == nullptr) W_FATAL(fcOUTOFMEMORY);
  }
  // One pass over the parts: every transaction names a few mutexes.
  constexpr size_t room = sthread_name_t::max_len - 1;
  char* buf = _name->_name;
  size_t len = 0;
  for (const char* part : {first, second, third}) {
    if (part == nullptr) continue;
    while (len < room && *part != '\0') buf[len++] = *part++;
  }
  // len is at most max_len - 1, so at least one zero is written and the name is always terminated.
  // Clearing the whole rest also removes what a longer earlier name left behind.
  std::memset(buf + len, 0, sthread_name_t::max_len - len);
}

void sthread_named_base_t::unname() {
  delete _name;
  // rename() takes null as the sign to allocate a new buffer, and a second unname(), as from the
  // destructor, then deletes nothing.
  _name = nullptr;
}

// ---------------------------------------------------------------- ready queue

sthread_t* ready_q_t::get() {
  // Searches from the highest priority down and takes the head of the first list that is not
  // empty, so threads of equal priority run in the order they were queued.
  for (int p = nq - 1; p >= 0; --p) {
    sthread_t* t = _head[p];
    if (t != nullptr) {
      w_assert(_count > 0);
      --_count;
      _head[p] = t->_ready_next;
      // put() recognises an empty list by its tail, so a stale tail here would make it append
      // behind a thread that has already left.
      if (_head[p] == nullptr) _tail[p] = nullptr;
      // The destructor takes a link that is still set as a sign that the thread is on the queue.
      t->_ready_next = nullptr;
      return t;
    }
  }
  return nullptr;
}

// Appends to the list of the priority the thread has at this moment. The priority must not change
// afterwards while the thread is queued, except through change_priority(), which moves it as well.
void ready_q_t::put(sthread_t* t) {
  const int p = t->_priority;
  t->_ready_next = nullptr;
  ++_count;
  if (_tail[p] == nullptr) {
    _head[p] = _tail[p] = t;
  } else {
    _tail[p]->_ready_next = t;
    _tail[p] = t;
  }
}

// Searches all lists for t, unlinks it and queues it again at the tail of its new list. With A
// waiting at regular and the idle thread moved there, A still runs first. If t is not queued,
// nothing happens and its priority stays as it was.
void ready_q_t::change_priority(sthread_t* t, int p) {
  for (int q = nq - 1; q >= 0; --q) {
    sthread_t* prev = nullptr;
    for (sthread_t* c = _head[q]; c != nullptr; prev = c, c = c->_ready_next) {
      if (c != t) continue;
      if (prev == nullptr) {
        _head[q] = c->_ready_next;
      } else {
        prev->_ready_next = c->_ready_next;
      }
      // If c was alone on the list, prev is null and the tail becomes null together with the head.
      if (_tail[q] == c) _tail[q] = prev;
      c->_ready_next = nullptr;
      --_count;
      // set_priority refuses a ready thread; for the moment it is none.
      const sthread_t::status_t status = t->_status;
      t->_status = sthread_t::t_defunct;
      W_COERCE(t->set_priority(static_cast<sthread_t::priority_t>(p)));
      t->_status = status;
      put(t);
      return;
    }
  }
}

bool ready_q_t::contains_only(sthread_t* t) const {
  // No search is made: with one thread queued, a t that is ready is taken to be that one, because
  // ready threads sit on this queue. An empty queue gives true for any t, null included.
  return _count == 0 || (_count == 1 && t != nullptr && t->_status == sthread_t::t_ready);
}

// ---------------------------------------------------------------- threads

sthread_t::sthread_t(priority_t priority, bool block_immediate, bool auto_delete, const char* name,
                     unsigned stack_size)
    : sthread_named_base_t(name), _id(_next_id++), _trace(64), _priority(priority) {
  // Posted as the thread makes its last switch; wait() blocks on it.
  _terminate = new (std::nothrow) sevsem_t(0, "terminate");
  _core = new (std::nothrow) sthread_core_t;
  if (_terminate == nullptr || _core == nullptr) W_FATAL(fcOUTOFMEMORY);
  _core->thread = this;
  char buf[200];
  if (auto_delete) {
    std::snprintf(buf, sizeof buf, "sthread_t(%#lx): \"%s\": requesting auto-delete!\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
                  name ? name : "<noname>");
    std::cerr << buf;
  }
  if (block_immediate) {
    std::snprintf(buf, sizeof buf, "sthread_t(%#lx): \"%s\": requesting block-immediate!\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
                  name ? name : "<noname>");
    std::cerr << buf;
  }
  // The priority indexes the lists of the ready queue and priority_strings, so an out-of-range
  // request is brought to the nearest end rather than kept.
  if (_priority < t_idle_time) _priority = t_idle_time;
  if (_priority > t_time_critical) _priority = t_time_critical;
  // Prepares the core to enter _start() with this object as argument. Nothing runs yet: the thread
  // stays virgin until fork() queues it.
  if (sthread_core_init(_core, _start, this, stack_size) == -1) {
    std::cerr << "sthread_t: cannot initialize thread core" << std::endl;
    W_FATAL(fcINTERNAL);
  }
}

sthread_t::~sthread_t() {
  // A running or ready thread must not be destroyed: the processor or the ready queue would still
  // be using it.
  w_assert(_status == t_defunct || _status == t_virgin || _status == t_blocked);
  char buf[200];
  const unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this));
  if (_ready_next != nullptr) {
    std::snprintf(buf, sizeof buf,
                  "sthread_t(%#lx): \"%s\": destroying a thread on the ready queue!", addr, name());
    std::cerr << buf;
  }
  if (_link.member_of() != nullptr) {
    std::snprintf(buf, sizeof buf, "sthread_t(%#lx): \"%s\": destroying a thread on a list!", addr,
                  name());
    std::cerr << buf;
    // Without this, the list the thread was waiting on would keep a link into freed memory.
    _link.detach();
  }
  if (_status == t_blocked) {
    std::snprintf(buf, sizeof buf, "sthread_t(%#lx): \"%s\": destroying a blocked thread!", addr,
                  name());
    std::cerr << buf;
    if (_blocked != nullptr) {
      std::cerr << *_blocked;
      _trace.release(_blocked);
      _blocked = nullptr;
    }
    std::cerr << std::endl;
  }
  // _start() has already done this for a thread that ended; a blocked one is still on the class
  // list and has to leave it here.
  _class_link.detach();
  sthread_core_exit(_core);
  delete _core;
  delete _terminate;
}

w_rc_t sthread_t::fork() {
  // A thread can be forked once; a second call returns fcOS. Success only means that it is queued:
  // the caller keeps the processor until it blocks, yields or ends.
  if (_status != t_virgin) return RC(fcOS);
  _status = t_ready;
  _class_list->append(this);
  _ready_q->put(this);
  return RCOK;
}

void sthread_t::_start(void* arg) {
  sthread_t* t = static_cast<sthread_t*>(arg);
  // _ctxswitch() sets _me before it switches stacks, so a new thread finds itself named there at
  // its first instruction.
  w_assert(_me == t);
  try {
    t->run();
  } catch (const sthread_exit_t&) {
    // end() was called somewhere below run().
  }
  // The thread leaves its lists first and announces its end last, inside _ctxswitch(). A waiter
  // may destroy the object once it runs, and it cannot run before this thread has given up the
  // processor.
  t->_status = t_defunct;
  t->_link.detach();
  t->_class_link.detach();
  t->_ctxswitch(t_defunct);
  W_FATAL(fcINTERNAL);  // a defunct thread is never switched back to
}

void sthread_t::end() {
  // The main thread runs on the process's own flow, with no _start() beneath it to catch the
  // exception, so its end is the end of the process.
  if (_me->_id != 0) throw sthread_exit_t{};
  std::cout << "sthread_t::end(): process exit()ing via"
            << " main thread end()ing." << std::endl;
  std::exit(0);
}

void sthread_t::_age_idle() {
  sthread_t* idle = _idle_thread;
  if (idle->_priority < _idle_priority_max) {
    // One level per call, up to _idle_priority_max. This keeps a steady load of busier threads
    // from shutting the idle thread out for good.
    _ready_q->change_priority(idle, idle->_priority + 1);
  }
  _idle_priority_phase = 0;
}

void sthread_t::_ctxswitch(status_t mode) {
  // The successor is taken before the running thread is queued again. A yield therefore gives way
  // to any other ready thread, even one of lower priority.
  sthread_t* next = _ready_q->get();
  ++SthreadStats.ctxsw;
  // Ageing counts the switches among threads other than the idle thread.
  if (_idle_thread != nullptr && this != _idle_thread && next != _idle_thread &&
      _idle_priority_phase++ > _idle_priority_push) {
    // The counter is compared before it is incremented. With a push of 10, the values 0 to 10 pass
    // by and the twelfth counted switch, which sees 11, raises the idle thread.
    _age_idle();
  }
  // With nobody else ready, a yielding thread simply carries on; it returns below without a change
  // of stack.
  if (next == nullptr) next = this;
  // Read before this thread goes back on the queue: whether the idle thread
  // runs ahead of someone, or only because nobody else wants the processor.
  if (next == _idle_thread) _idle_contested = _ready_q->count() != 0;
  switch (mode) {
    case t_defunct:
      // The successor was chosen before the post below, so a waiter woken by that post does not
      // count. Some other thread has to be ready whenever one ends.
      w_assert(next != this);
      W_COERCE(_terminate->post());
      break;
    case t_ready:
      _status = t_ready;
      // A thread that keeps running must stay off the queue, or a later switch would find it there
      // while it runs.
      if (next != this) _ready_q->put(this);
      break;
    case t_blocked:
      _status = t_blocked;
      break;
    case t_boot:
      w_assert(next != nullptr && _me == nullptr && next->_status == t_ready);
      // Used by startup() alone: the flow already running is declared to be the main thread, so no
      // stack is changed.
      _me = next;
      next->_status = t_running;
      return;
    default:
      W_FATAL(fcINTERNAL);
  }
  _me = next;
  next->_status = t_running;
  if (next == this) return;
  if (mode == t_defunct) sthread_core_switch_final(_core, next->_core);
  // Returns only when a later switch picks this thread again, which is why block() can go on to
  // read its result after the call.
  sthread_core_switch(_core, next->_core);
}

// Puts the running thread to sleep until unblock() or the time-out, and returns the code left in
// _rce by whichever came first. Negative time-outs such as WAIT_FOREVER set no timer, so without a
// call from elsewhere the thread sleeps on.
w_rc_t sthread_t::block(timeout_in_ms timeout, w_list_t<sthread_t>* list, const char* caller,
                        const void* id) {
  w_assert(timeout != WAIT_IMMEDIATE);
  sthread_t* self = _me;
  self->_blocked = self->_trace.get(caller, id, false);
  if (list != nullptr) list->put_in_order(self);
  if (timeout > 0) {
    // Short waits are lengthened: a request for 3 ms waits up to 10.
    if (timeout < 10) timeout = 10;
    sthread_timer_t timer(clock_now() + stime_t::msec(timeout), *self);
    // Lets wakeup() reach the timer. It lives in this stack frame, so the pointer is cleared
    // before the function returns.
    self->_timer = &timer;
    _event_q->schedule(timer);
    self->_ctxswitch(t_blocked);
    // A thread woken before its deadline leaves its timer queued, and the event queue would then
    // point into a dead stack frame.
    if (!timer.fired()) _event_q->cancel(timer);
    self->_timer = nullptr;
  } else {
    self->_ctxswitch(t_blocked);
  }
  return w_rc_t(self->_rce.delegate());
}

// Called on a sleeping thread by whoever wakes it; a null rc reports success. The thread is only
// queued and runs at a later switch. The status is not checked here: calling this for a thread
// that is already ready would queue it twice.
w_rc_t sthread_t::unblock(const w_rc_t* rc) {
  _link.detach();
  _status = t_ready;
  if (_blocked != nullptr) {
    _trace.release(_blocked);
    _blocked = nullptr;
  }
  if (rc != nullptr) {
    _rce = *rc;
  } else {
    _rce = RCOK;
  }
  _ready_q->put(this);
  return RCOK;
}

void sthread_timer_t::trigger() {
  // A thread can be unblocked yet not have run, with its timer still queued. It is then ready, and
  // a deadline passing in that gap must neither replace its result with stTIMEOUT nor queue it
  // again.
  if (_thread._status == sthread_t::t_blocked) {
    const w_rc_t rc = RC(stTIMEOUT);
    W_COERCE(_thread.unblock(rc));
  }
}

void sthread_t::wakeup() {
  // Ends a timed wait early by the same path as the deadline, so the sleeper receives stTIMEOUT. A
  // thread without a timer, such as one waiting forever, is not affected.
  if (_timer != nullptr) _timer->trigger();
}

void sthread_t::yield(bool do_select) {
  sthread_t* self = _me;
  if (do_select && _idle_thread != nullptr) {
    // The idle thread joins the tail of the caller's own priority list, ahead of the caller, which
    // is queued only in the switch below. It thus gets its turn to poll before the caller resumes,
    // unless threads of higher priority keep arriving.
    _ready_q->change_priority(_idle_thread, self->_priority);
    _idle_poll_asked = true;
  }
  self->_ctxswitch(t_ready);
}

void sthread_t::sleep(timeout_in_ms timeout, const char* reason) {
  if (reason == nullptr || *reason == '\0') reason = "sleep";
  // No list is given, so only the timer, wakeup() or a direct unblock() ends the sleep.
  w_rc_t rc = block(timeout, nullptr, reason, this);
  rc.is_error();  // waking early or on time are both fine
}

w_rc_t sthread_t::set_priority(priority_t priority) {
  if (priority < t_idle_time) priority = t_idle_time;
  if (priority > t_time_critical) priority = t_time_critical;
  _priority = priority;
  // A queued thread sits in the list of its old priority, so changing the number alone would leave
  // it in the wrong one. This is fatal; ready_q_t::change_priority() is the way to move such a
  // thread.
  if (_status == t_ready) {
    std::cerr << "sthread_t::set_priority()  :- "
              << "cannot change priority of ready thread" << std::endl;
    W_FATAL(fcINTERNAL);
  }
  return RCOK;
}

w_rc_t sthread_t::wait(timeout_in_ms timeout) {
  // A thread never forked will not post its end, so waiting for it could last forever.
  if (_status == t_virgin) return RC(fcOS);
  return _terminate->wait(timeout);
}

w_rc_t sthread_t::set_use_float(int flag) {
  sthread_core_set_use_float(_core, flag);
  return RCOK;
}

unsigned sthread_t::stack_size() const {
  // A core size of 0 stands for the default, so a caller is given a usable figure instead of 0.
  return _core->stack_size == 0 ? default_stack : _core->stack_size;
}

// ---------------------------------------------------------------- printing

void sthread_t::print(std::ostream& o) const {
  o << "thread id = " << _id << ", name = " << name()
    << ", addr = " << static_cast<const void*>(this)
    << ", core = " << static_cast<const void*>(_core) << std::endl;
  o << "priority = " << priority_strings[_priority] << ", status = " << status_strings[_status]
    << std::endl;
  o << *_core << std::endl;
  if (_user != nullptr) o << "user = " << _user << std::endl;
  if (_status == t_blocked && _blocked != nullptr) o << "blocked on: " << *_blocked;
  o << _trace;
  // A defunct thread is left out. The check is also told whether this thread is the one now
  // running.
  if (_status != t_defunct && !sthread_core_stack_ok(_core, _me == this)) {
    std::cerr << "***  warning:  Thread stack overflow  ***" << std::endl;
  }
}

std::ostream& operator<<(std::ostream& o, const sthread_t& t) {
  t.print(o);
  return o;
}

void sthread_t::_dump(std::ostream& o) const {
  print(o);
  o << std::endl;
}

void sthread_t::dump(std::ostream& o) {
  // The class list holds threads from fork() until they end, so one that was never forked does not
  // appear.
  w_list_i<sthread_t> i(*_class_list);
  while (sthread_t* t = i.next()) {
    o << "******* ";
    if (t == _me) o << " --->ME<---- ";
    o << std::endl;
    t->_dump(o);
  }
}

void sthread_t::dump(const char* label, std::ostream& o) {
  if (label != nullptr) o << label << ": " << std::endl;
  dump(o);
}

void sthread_t::for_each_thread(ThreadFunc& f) {
  w_list_i<sthread_t> i(*_class_list);
  while (sthread_t* t = i.next()) f(*t);
}

void dumpthreads() {
  std::cerr << "dumpthreads()"
            << ": " << std::endl;
  sthread_t::dump(std::cerr);
  sthread_t::dump_event(std::cerr);
  sthread_t::dump_io(std::cerr);
}

void threadstats() { sthread_t::dump_stats(std::cerr); }

void sthread_t::dump_stats(std::ostream& o) {
  o << SthreadStats << std::endl;
  dump_stats_io(o);
}

void sthread_t::reset_stats() {
  SthreadStats = sthread_stats{};
  reset_stats_io();
}

void sthread_t::vtable_collect(vtable_info_t& row) {
  row.set_int(0, static_cast<int>(_id));
  row.set_string(1, name());
  row.set_string(2, status_strings[_status]);
  row.set_uint(3, _bytes_allocated);
  row.set_uint(4, _max_memory_used);
  row.set_uint(5, _calls_to_new);
  // Derived rather than counted: the allocator's fixed overhead per block times the number of
  // calls to new.
  row.set_uint(6, _calls_to_new * w_factory_t::preamble_overhead);
}

int sthread_t::collect(vtable_info_array_t& table) {
  // Room for the columns that derived thread classes add after these seven.
  constexpr int cells = 140;
  // The rows are sized from this count and then filled by a second walk over the list. The two
  // agree as long as nothing in between lets another thread fork or end.
  const int rows = static_cast<int>(_class_list->num_members());
  if (table.init(rows, cells) == -1) return -1;
  w_list_i<sthread_t> i(*_class_list);
  int row = 0;
  while (sthread_t* t = i.next()) {
    t->vtable_collect(table[row++]);
    table.filled();
  }
  return 0;
}

// ---------------------------------------------------------------- main thread

sthread_main_t::sthread_main_t() : sthread_t(t_regular, false, false, "main_thread", 0) {}
sthread_main_t::~sthread_main_t() = default;
void sthread_main_t::run() {}  // the process's own flow runs on this thread

// ---------------------------------------------------------------- start and stop

w_rc_t sthread_t::startup() {
  // These three come before any thread: fork() appends to the class list and the ready queue, and
  // a timed block() schedules on the event queue.
  _ready_q = new (std::nothrow) ready_q_t;
  _class_list = new (std::nothrow) w_list_t<sthread_t>(class_link_offset());
  _event_q = new (std::nothrow) w_timerqueue_t;
  if (_ready_q == nullptr || _class_list == nullptr || _event_q == nullptr) {
    W_FATAL(fcOUTOFMEMORY);
  }
  W_COERCE(startup_events());
  W_COERCE(startup_io());

  sthread_t* main = new (std::nothrow) sthread_main_t;
  if (main == nullptr) W_FATAL(fcOUTOFMEMORY);
  // Only queues the main thread. The boot switch that follows takes it off again and makes it the
  // running one.
  W_COERCE(main->fork());
  main->_ctxswitch(t_boot);
  if (_me != main) W_FATAL(fcINTERNAL);
  _main_thread = main;

  sthread_t* idle = new (std::nothrow) sthread_idle_t;
  if (idle == nullptr) W_FATAL(fcOUTOFMEMORY);
  W_COERCE(idle->fork());
  _idle_thread = idle;
  yield(false);  // the idle thread lowers itself and yields back
  return RCOK;
}

w_rc_t sthread_t::shutdown() {
  // Since the last sthread_init_t calls this, that object has to be destroyed on the main thread.
  if (_me != _main_thread) {
    std::cerr << "sthread_t::shutdown(): not main thread!" << std::endl;
    return RC(fcINTERNAL);
  }
  _me = nullptr;
  return RCOK;
}

sthread_init_t::sthread_init_t() {
  // Later objects only add to the count, so each source file may hold one without starting the
  // package again.
  if (count++ > 0) return;

  struct rlimit64 limit;
  if (getrlimit64(RLIMIT_FSIZE, &limit) == -1) {
    w_rc_t rc = RC(fcOS);
    std::cerr << "getrlimit(RLIMIT_FSIZE):" << std::endl << rc << std::endl;
    W_COERCE(rc);
  }
  if (limit.rlim_max > limit.rlim_cur) {
    // An unprivileged process may raise its soft limit as far as the hard one, which gives it the
    // largest files it is allowed.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit64(RLIMIT_FSIZE, &limit) == -1) {
      w_rc_t rc = RC(fcOS);
      std::cerr << "setrlimit(RLIMIT_FSIZE, " << limit.rlim_cur << "):" << std::endl
                << rc << std::endl
                << rc << std::endl;
      W_FATAL(fcINTERNAL);
    }
  }
  max_os_file_size = os_file_size(limit.rlim_cur);

  if (!w_error_t::insert("Threads Package", sthread_base_t::error_info,
                         sthread_base_t::error_count)) {
    std::cerr << "sthread_init_t::sthread_init_t: "
              << " cannot register error code" << std::endl;
    W_FATAL(fcINTERNAL);
  }

  struct sigaction sa;
  // The current action is read first so that only the handler changes. With the signal ignored,
  // writing to a peer that has gone fails with an error instead of killing the process.
  if (sigaction(SIGPIPE, nullptr, &sa) == -1 ||
      (sa.sa_handler = SIG_IGN, sigaction(SIGPIPE, &sa, nullptr) == -1)) {
    w_rc_t rc = RC(fcOS);
    std::cerr << "Warning: can't ignore SIGPIPE:" << std::endl << rc << std::endl;
  }

  // Has to exist before startup(), which constructs the main thread with a name and so allocates
  // from it.
  sthread_name_t::_factory = new (std::nothrow)
      w_fastnew_t(sizeof(sthread_name_t), 100, "sthread_name_t", __LINE__, __FILE__);
  if (sthread_name_t::_factory == nullptr) W_FATAL(fcOUTOFMEMORY);

  W_COERCE(sthread_t::startup());
}

int64_t sthread_init_t::os_file_size(uint64_t soft_limit) {
  // An unlimited size has all 64 bits set and turns negative here; halving it gives the largest
  // signed value, 2^63 - 1. A limit of 4096 stays 4096.
  const int64_t size = static_cast<int64_t>(soft_limit);
  return size < 0 ? static_cast<int64_t>(soft_limit >> 1) : size;
}

sthread_init_t::~sthread_init_t() {
  w_assert(count > 0);
  if (--count == 0) W_COERCE(sthread_t::shutdown());
}
