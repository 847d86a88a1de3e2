// Inspection data of the thread package: the process-wide counters every
// thread layer counts into (SthreadStats), and each thread's resource trace,
// from which the entry naming what a blocked thread waits for is taken.
#pragma once

#include <cstdint>
#include <iosfwd>

// The package's counters, in their printed and summed order. All are plain
// increments from cooperative threads of one operating-system thread.
struct sthread_stats {
  int32_t not_a_stat = 0;  // leading word; never counted or summed

  float idle_time = 0;  // seconds the process waited for events or local I/O
  float io_time = 0;    // seconds threads waited for disk I/O
  uint32_t ctxsw = 0;
  uint32_t spins = 0;          // nothing counts it
  uint32_t fastpath = 0;       // nothing counts it
  uint32_t slow_fastpath = 0;  // nothing counts it
  uint32_t local_io = 0;
  uint32_t diskrw_io = 0;
  uint32_t diskrw_wait = 0;
  uint32_t io = 0;
  uint32_t ccio = 0;
  uint32_t ccio2 = 0;
  uint32_t ccio3 = 0;
  uint32_t ccio4 = 0;
  uint32_t read = 0;
  uint32_t write = 0;
  uint32_t sync = 0;
  uint32_t trunc = 0;
  uint32_t selects = 0;
  uint32_t selfound = 0;
  uint32_t eintrs = 0;
  uint32_t idle = 0;  // select() timed out
  uint32_t idle_yield_return = 0;
  uint32_t latch_wait = 0;
  uint32_t latch_time = 0;
  uint32_t mutex_wait = 0;
  uint32_t scond_wait = 0;
  uint32_t sevsem_wait = 0;
  uint32_t io_selects0 = 0;  // helper I/O done before the next select()
  uint32_t io_selects1 = 0;
  uint32_t io_selects2 = 0;
  uint32_t io_selects3 = 0;
  uint32_t io_selects4 = 0;  // after 4 or more
  uint32_t io_select_wrap = 0;
  uint32_t ev_wait0 = 0;  // event waits for 0 .. 4 and >4 descriptors
  uint32_t ev_wait1 = 0;
  uint32_t ev_wait2 = 0;
  uint32_t ev_wait3 = 0;
  uint32_t ev_wait4 = 0;
  uint32_t ev_wait_more = 0;
  uint32_t ev_found1 = 0;  // event waits finding 1 .. 4 and any other count
  uint32_t ev_found2 = 0;
  uint32_t ev_found3 = 0;
  uint32_t ev_found4 = 0;
  uint32_t ev_found_more = 0;

  static constexpr int stat_count = 45;
  // Descriptions in counter order, then "dummy stat code".
  static const char* const stat_names[stat_count + 1];
};

sthread_stats& operator+=(sthread_stats& s, const sthread_stats& t);
std::ostream& operator<<(std::ostream& o, const sthread_stats& s);

// The package's counters; zero from static initialisation on.
extern sthread_stats SthreadStats;

// One entry of a resource trace: something held (or waited for) by a thread.
struct _strace_t {
  const char* name = nullptr;  // not copied
  const void* id = nullptr;
  _strace_t* next = nullptr;
  int32_t event = 0;
  bool is_latch = false;
};
std::ostream& operator<<(std::ostream& o, const _strace_t& e);

// A thread's resource trace. Entries come from blocks of _alloc_hint entries
// owned by the trace, so recording a resource allocates only when every entry
// of every block is in use.
class strace_t {
 public:
  explicit strace_t(int hint);
  ~strace_t();
  strace_t(const strace_t&) = delete;
  strace_t& operator=(const strace_t&) = delete;

  // A filled entry that stays off the held stack; null when out of memory.
  _strace_t* get(const char* name, const void* id, bool is_latch) {
    if (_free == nullptr && !_grow()) return nullptr;
    _strace_t* e = _free;
    _free = e->next;
    e->next = nullptr;
    e->name = name;
    e->id = id;
    e->is_latch = is_latch;
    e->event = id_generator++;
    return e;
  }
  void release(_strace_t* e) {
    e->next = _free;
    _free = e;
  }

  // Records a held resource on top of the stack (out of memory is fatal), and
  // ends one, which may lie below the top.
  void push(const char* name, const void* id, bool is_latch);
  void pop(const void* id);

  void print(std::ostream& o) const;
  const _strace_t* top() const { return _held; }

  // Event number of the next entry handed out, process-wide.
  static int32_t id_generator;

 private:
  bool _grow();

  int32_t _alloc_hint;
  _strace_t* _heads = nullptr;  // blocks, chained through their first entry
  _strace_t* _free = nullptr;
  _strace_t* _held = nullptr;  // last pushed first
};
std::ostream& operator<<(std::ostream& o, const strace_t& t);
