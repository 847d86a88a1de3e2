// Printing and summing of the thread package's counters, and the resource
// traces of threads.
#include "sthread_stats.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "w_rc.h"

sthread_stats SthreadStats;

// Position is the only link between a text and its counter: index 0 is idle_time, 1 is io_time, 2
// is ctxsw, and 44 is ev_found_more. not_a_stat has no entry. A new counter needs its text at the
// same place and a larger stat_count; a missing text would leave a null pointer at the end without
// a compile error.
const char* const sthread_stats::stat_names[stat_count + 1] = {
    "total time the sm process remains idle",
    "total time threads wait for io.",
    "Thread context switches",
    "Busy waits on spin lock",
    "Times vexlor was bypassed",
    "Slow Fastpath writes",
    "Local I/O",
    "Disk R/W I/O",
    "Times waited on vexlor process",
    "Number of I/Os",
    "Concurrent I/O calls",
    "Two concurrent I/Os",
    "Three concurrent I/Os",
    "Four concurrent I/Os",
    "Number of reads",
    "Number of writes",
    "Number of syncs",
    "Number of truncates",
    "Total # select() calls",
    "select() calls that returned before timeout",
    "Times select() was interrupted by EINTR",
    "Times select() timed out",
    "Times idle thread returned from yield()",
    "Times a thread awaited a latch",
    "Time waiting for latches",
    "Times a thread awaited a mutex",
    "Times a thread awaited a condition",
    "Times a thread awaited an event semaphore ",
    "Times I/O done before next select()",
    "Times I/O done after one select()",
    "Times I/O finished after 2 select()s",
    "Times I/O finished after 3 select()s",
    "Times I/O finished after 4 or more select()s",
    "Times select counter wrapped ",
    "Number of event waits for 0 events",
    "Number of event waits for 1 events",
    "Number of event waits for 2 events",
    "Number of event waits for 3 events",
    "Number of event waits for 4 events",
    "Number of event waits for >4 events",
    "Number of event waits finding 1 event",
    "Number of event waits finding 2 events",
    "Number of event waits finding 3 events",
    "Number of event waits finding 4 events",
    "Number of event waits finding >4 events",
    "dummy stat code",
};

namespace {

// The integer counters lie back to back from ctxsw to ev_found_more.
constexpr int int_count = sthread_stats::stat_count - 2;
// Lets the integer counters be reached by index: 0 is ctxsw, 7 is io and 42 is ev_found_more. The
// two float times come before ctxsw and are not covered.
uint32_t* int_counters(sthread_stats& s) { return &s.ctxsw; }
const uint32_t* int_counters(const sthread_stats& s) { return &s.ctxsw; }
// Ties the layout to stat_count: 43 counters put the last one 42 * 4 = 168 bytes after the first.
// Adding a counter between them without raising stat_count stops the build here, but swapping two
// counters goes unnoticed.
static_assert(offsetof(sthread_stats, ev_found_more) - offsetof(sthread_stats, ctxsw) ==
              (int_count - 1) * sizeof(uint32_t));

}  // namespace

// Adds t into s. The float times are added by name and the 43 integers by index; an integer sum
// that exceeds 32 bits wraps round. not_a_stat keeps the value it has in s.
sthread_stats& operator+=(sthread_stats& s, const sthread_stats& t) {
  s.idle_time += t.idle_time;
  s.io_time += t.io_time;
  uint32_t* to = int_counters(s);
  const uint32_t* from = int_counters(t);
  for (int i = 0; i < int_count; ++i) to[i] += from[i];
  return s;
}

std::ostream& operator<<(std::ostream& o, const sthread_stats& s) {
  o << "STHREAD STATS:" << std::endl;
  o << "\t"
    << "CTX switches: " << s.ctxsw << std::endl;
  o << "\t"
    << "Idle thread:: " << s.idle_yield_return << " yields, " << std::endl;
  o << "\t"
    << "Spins: " << s.spins << std::endl;
  o << "Latches, mutexes, semaphores: " << std::endl;
  o << "\tlatch waits:        " << s.latch_wait << std::endl;
  o << "\tlatch wait time:    " << s.latch_time << std::endl;
  o << "\tmutex waits:        " << s.mutex_wait << std::endl;
  o << "\tcondition waits:    " << s.scond_wait << std::endl;
  o << "\tevent sem waits:    " << s.sevsem_wait << std::endl;
  o << "Events:" << std::endl;
  o << "\tevent waits:        " << s.selects << std::endl;
  o << "\ttimed out:          " << s.idle << std::endl;
  o << "\tinterrupted:        " << s.eintrs << std::endl;
  o << "\tfound something:    " << s.selfound << std::endl;
  o << "\tidle time in select:" << static_cast<double>(s.idle_time) << std::endl;
  // The breakdown is left out when no event wait took place, and zero counts are skipped within
  // it. names and counts are matched by index, so they must be changed together.
  if (s.selects != 0) {
    static const char* const names[] = {
        " zero: ", " one: ", " two: ", " three: ", " four: ", " >4: "};
    const uint32_t counts[] = {s.ev_wait0, s.ev_wait1, s.ev_wait2,
                               s.ev_wait3, s.ev_wait4, s.ev_wait_more};
    o << "\t#waited:           ";
    for (int i = 0; i < 6; ++i)
      if (counts[i] != 0) o << names[i] << counts[i];
    o << std::endl;
  }
  if (s.selfound != 0) {
    static const char* const names[] = {" one: ", " two: ", " three: ", " four: ", " >4: "};
    const uint32_t counts[] = {s.ev_found1, s.ev_found2, s.ev_found3, s.ev_found4, s.ev_found_more};
    o << "\t#found:            ";
    for (int i = 0; i < 5; ++i)
      if (counts[i] != 0) o << names[i] << counts[i];
    o << std::endl;
  }
  o << std::endl;
  o << "I/O:" << std::endl;
  // The average is seconds per I/O call, for example 0.5 s over 4 calls gives 0.125. The test for
  // zero keeps a run without I/O from dividing by 0.
  o << "\tio_time: " << static_cast<double>(s.io_time) << "  count: " << s.io
    << "  average: " << (s.io == 0 ? 0.0 : static_cast<double>(s.io_time) / s.io) << std::endl;
  o << "\tread: " << s.read << "  write: " << s.write << "  sync: " << s.sync
    << "  trunc: " << s.trunc << std::endl;
  o << "\tconcurrent: " << s.ccio;
  if (s.ccio2 != 0) o << "  two: " << s.ccio2;
  if (s.ccio3 != 0) o << "  three: " << s.ccio3;
  if (s.ccio4 != 0) o << "  four: " << s.ccio4;
  // ccio counts each call that started while another was under way, and ccio2 to ccio4 those that
  // brought the number to exactly 2, 3 or 4, so the rest started as the fifth or later. Five calls
  // that start in turn and overlap give ccio 4 and one in each of the three, leaving 1. The
  // remainder is printed even when it is 0.
  if (s.ccio != 0) o << "  >four: " << (s.ccio - s.ccio2 - s.ccio3 - s.ccio4);
  o << std::endl;
  o << "\tlocal: " << s.local_io << std::endl;
  o << "\tvexlor: " << s.diskrw_io << "   iowaits: " << s.diskrw_wait << std::endl;
  o << "\tfastpath I/O: " << s.fastpath << "   slow writes: " << s.slow_fastpath << std::endl;
  o << "\tI/Os waiting the given #waits:\n\t";
  if (s.io_selects0 > 0) o << " zero: " << s.io_selects0;
  if (s.io_selects1 > 0) o << " one: " << s.io_selects1;
  if (s.io_selects2 > 0) o << " two: " << s.io_selects2;
  if (s.io_selects3 > 0) o << " three: " << s.io_selects3;
  if (s.io_selects4 > 0) o << " >3: " << s.io_selects4;
  if (s.io_select_wrap > 0) o << " wrapped: " << s.io_select_wrap;
  o << std::endl;
  return o;
}

// Shared by all traces, so event numbers show the order in which entries were handed out across
// threads. The first entry gets 0.
int32_t strace_t::id_generator = 0;

// One entry is added because the first of each block only chains the blocks together. A hint of 10
// allocates 11 entries and makes 10 usable; a hint of 0 or less allocates 65 and makes 64 usable.
strace_t::strace_t(int hint) : _alloc_hint((hint >= 1 ? hint : 64) + 1) {
  if (!_grow()) W_FATAL(fcOUTOFMEMORY);
}

// Entries live inside the blocks, so held ones and those obtained from get() end with the trace,
// and no pointer to them may be used afterwards. The link to the next block sits in the block
// itself and has to be read before the delete.
strace_t::~strace_t() {
  while (_heads != nullptr) {
    _strace_t* block = _heads;
    _heads = block->next;
    delete[] block;
  }
}

bool strace_t::_grow() {
  // The non-throwing new lets a failure come back as false with the trace unchanged, so that get()
  // can return null and push() can treat it as fatal.
  _strace_t* block = new (std::nothrow) _strace_t[_alloc_hint];
  if (block == nullptr) return false;
  block[0].next = _heads;
  _heads = block;
  // Starts at 1 to keep entry 0 off the free list, where get() would overwrite the link between
  // blocks. release() adds at the front, so the highest index is handed out first.
  for (int32_t i = 1; i < _alloc_hint; ++i) release(&block[i]);
  return true;
}

void strace_t::push(const char* name, const void* id, bool is_latch) {
  _strace_t* e = get(name, id, is_latch);
  if (e == nullptr) W_FATAL(fcOUTOFMEMORY);
  // get() has already taken the entry off the free list, so next is free to link the held stack.
  // An entry is on one list at a time.
  e->next = _held;
  _held = e;
}

// Ends the most recent entry with this id, so a resource pushed twice needs two pops. An unknown
// id is reported on stderr and the trace stays as it is. Entries from get() are not on the held
// stack and go back through release() instead.
void strace_t::pop(const void* id) {
  char buf[100];
  if (_held == nullptr) {
    std::snprintf(buf, sizeof buf, "XXX resource pop @%#lx invalid, continue\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id)));
    std::cerr << buf;
    return;
  }
  // Resources may be released out of order: take the first entry with this id.
  _strace_t** link = &_held;
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  if (*link == nullptr) {
    std::snprintf(buf, sizeof buf, "XXX resource pop @%#lx not found!!\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id)));
    std::cerr << buf;
    return;
  }
  // link is the address of the pointer that leads to the entry, either _held or the next field of
  // the entry above, so the top needs no special case. With C, B, A held and B popped, link is C's
  // next and is set to A. release() must come after that, because it overwrites the entry's own
  // next.
  _strace_t* e = *link;
  *link = e->next;
  release(e);
}

void strace_t::print(std::ostream& o) const {
  if (_held == nullptr) {
    o << "--no resources held-- " << std::endl;
    return;
  }
  o << "resources held: (last .. first)" << std::endl;
  for (const _strace_t* e = _held; e != nullptr; e = e->next) o << *e;
}

std::ostream& operator<<(std::ostream& o, const strace_t& t) {
  t.print(o);
  return o;
}

std::ostream& operator<<(std::ostream& o, const _strace_t& e) {
  char buf[300];
  // snprintf cuts the line to the 299 characters that fit in buf, so a very long name can push out
  // the id and event. A null name prints as nothing.
  std::snprintf(buf, sizeof buf, "%s @ %#lx  event=%ld%s\n", e.name ? e.name : "",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.id)),
                static_cast<long>(e.event), e.is_latch ? " (latch)" : "");
  return o << buf;
}
