// Thread cores on Boost.Context: stacks mapped with a guard page below them,
// the switch, the stack check and the printed form of a core. With
// AddressSanitizer on (TARV_ASAN) every switch is announced to it, so that it
// knows which stack is in use and keeps its shadow of each stack apart.
#include "sthread_core.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "stack_room.h"
#include "w_rc.h"

#ifdef TARV_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace bctx = boost::context::detail;

sthread_core_t* sthread_core_last_from = nullptr;
sthread_core_t* sthread_core_last_to = nullptr;

namespace {

// The core whose flow of control runs now; null before the first switch
// (the process stack).
sthread_core_t* running_core = nullptr;

#ifdef TARV_ASAN
// Frames are several times larger with AddressSanitizer's red zones.
unsigned min_stack_bytes = 256 * 1024;
#else
unsigned min_stack_bytes = 0;
#endif

// The runtime's per-thread exception record: caught exceptions and the count
// of uncaught ones (two words in libstdc++). A thread that blocks inside a
// catch block or while unwinding must not see another thread's record.
// The package runs on one operating-system thread, so the record's address
// is fixed; it is taken when the first core is made.
void* eh_record = nullptr;
inline void* eh_globals() { return eh_record; }
inline void eh_save(sthread_core_t* core) {
  std::memcpy(core->eh_state, eh_globals(), sizeof core->eh_state);
}
inline void eh_restore(const sthread_core_t* core) {
  std::memcpy(eh_globals(), core->eh_state, sizeof core->eh_state);
}

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

inline void asan_start_switch(sthread_core_t* from, sthread_core_t* to, bool from_ends) {
#ifdef TARV_ASAN
  // A null fake-stack slot tells AddressSanitizer that `from` never comes back.
  __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->asan_fake_stack, to->asan_bottom,
                                 to->asan_size);
#else
  (void)from, (void)to, (void)from_ends;
#endif
}

// Runs on `self` right after a switch into it; `prev` is the core left.
inline void asan_finish_switch(sthread_core_t* self, sthread_core_t* prev) {
#ifdef TARV_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self->asan_fake_stack, &bottom, &size);
  // The process stack's bounds are only known once we have left it.
  if (prev->stack == nullptr) {
    prev->asan_bottom = bottom;
    prev->asan_size = size;
  }
#else
  (void)self, (void)prev;
#endif
}

// First code run on a fresh stack. `t.data` is the core that switched here.
void core_entry(bctx::transfer_t t) {
  auto* prev = static_cast<sthread_core_t*>(t.data);
  prev->ctx = t.fctx;
  prev->save_sp = t.fctx;
  sthread_core_t* self = sthread_core_last_to;
  asan_finish_switch(self, prev);
  eh_restore(self);  // a fresh core's record is empty
  self->start_proc(self->start_arg);
  sthread_core_fatal();  // a start routine never returns
}

}  // namespace

void sthread_core_set_min_stack(unsigned bytes) { min_stack_bytes = bytes; }
unsigned sthread_core_min_stack() { return min_stack_bytes; }

int sthread_core_init(sthread_core_t* core, void (*start)(void*), void* arg, unsigned stack_size) {
  if (eh_record == nullptr) eh_record = abi::__cxa_get_globals();
  if (stack_size > 0 && stack_size < 1024) return -1;
  core->is_virgin = 1;
  core->start_proc = start;
  core->start_arg = arg;
  core->use_float = 1;
  core->stack = nullptr;
  core->map_base = nullptr;
  core->map_len = 0;
  if (stack_size != 0) {
    const size_t page = page_size();
    size_t room = stack_size < min_stack_bytes ? min_stack_bytes : stack_size;
    room = (room + page - 1) / page * page;
    const size_t len = room + page;  // the lowest page is the guard
    void* base = mmap(nullptr, len, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      std::cerr << "sthread_core_init failed" << std::endl;
      return -1;
    }
    if (mprotect(base, page, PROT_NONE) != 0) {
      munmap(base, len);
      std::cerr << "sthread_core_init failed" << std::endl;
      return -1;
    }
    core->map_base = base;
    core->map_len = len;
    char* top = static_cast<char*>(base) + len;
    core->stack = top - stack_size;
  }
  core->stack_size = stack_size;
  if (core->stack != nullptr) {
    char* top = core->stack + stack_size;
    core->sp0 = top - sthread_core_top_reserve;
    core->save_sp = core->sp0;
    // The context proper sits below the reserved bytes; what the thread can
    // use reaches down to the guard page.
    const size_t usable = static_cast<size_t>(static_cast<char*>(core->sp0) -
                                              (static_cast<char*>(core->map_base) + page_size()));
    core->ctx = bctx::make_fcontext(core->sp0, usable, core_entry);
#ifdef TARV_ASAN
    core->asan_bottom = static_cast<char*>(core->map_base) + page_size();
    core->asan_size = core->map_len - page_size();
    core->asan_fake_stack = nullptr;
    // The leak check reads the operating system's stacks only: what a
    // thread still blocked at the process's end points at from its own
    // stack would pass for leaked. The whole stack is read, below the
    // thread's last stack pointer too, for as long as the thread lives.
    __lsan_register_root_region(core->asan_bottom, core->asan_size);
#endif
  } else {
    core->sp0 = nullptr;
    core->save_sp = nullptr;
    core->ctx = nullptr;
    core->is_virgin = 0;  // stands for the flow already running
  }
  return 0;
}

void sthread_core_exit(sthread_core_t* core) {
  if (core->map_base != nullptr) {
#ifdef TARV_ASAN
    __lsan_unregister_root_region(core->asan_bottom, core->asan_size);
#endif
    munmap(core->map_base, core->map_len);
    core->map_base = nullptr;
    core->map_len = 0;
    core->stack = nullptr;
  }
}

void sthread_core_set_use_float(sthread_core_t* core, int flag) { core->use_float = flag ? 1 : 0; }

void sthread_core_switch(sthread_core_t* from, sthread_core_t* to) {
  sthread_core_last_from = from;
  sthread_core_last_to = to;
  to->is_virgin = 0;
  eh_save(from);
  asan_start_switch(from, to, false);
  running_core = to;
  bctx::transfer_t t = bctx::jump_fcontext(to->ctx, from);
  // Running on `from` again; t names the core that switched back to us.
  running_core = from;
  auto* prev = static_cast<sthread_core_t*>(t.data);
  prev->ctx = t.fctx;
  prev->save_sp = t.fctx;
  asan_finish_switch(from, prev);
  eh_restore(from);
}

void sthread_core_switch_final(sthread_core_t* from, sthread_core_t* to) {
  sthread_core_last_from = from;
  sthread_core_last_to = to;
  to->is_virgin = 0;
  asan_start_switch(from, to, true);
  running_core = to;
  bctx::jump_fcontext(to->ctx, from);
  sthread_core_fatal();  // nobody resumes a core that has ended
}

int sthread_core_stack_ok(const sthread_core_t* core, int is_running) {
  if (core->stack == nullptr) return 1;
  const uintptr_t zone_start = reinterpret_cast<uintptr_t>(core->stack);
  const uintptr_t zone_end = zone_start + core->stack_size / 8;
  uintptr_t sp;
  if (is_running) {
    sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  } else {
    sp = reinterpret_cast<uintptr_t>(core->save_sp);
  }
  if (sp < zone_end) {
    std::cerr << "obvious overflow" << std::endl;
    char buf[100];
    std::snprintf(buf, sizeof buf, "core %#lx, zone %#lx, sp %#lx\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(core)),
                  static_cast<unsigned long>(zone_start), static_cast<unsigned long>(sp));
    std::cerr << buf;
    return 0;
  }
  return 1;
}

bool address_in_stack(sthread_core_t& core, void* address) {
  if (core.stack == nullptr) return false;
  const char* a = static_cast<const char*>(address);
  return a >= core.stack && a < core.stack + core.stack_size;
}

namespace {

// The lowest usable address of the process's own stack, learnt once.
uintptr_t process_stack_low() {
  static const uintptr_t low = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    // A page above the bound: the kernel keeps a gap below the stack.
    return rc == 0 ? reinterpret_cast<uintptr_t>(addr) + page_size() : uintptr_t{0};
  }();
  return low;
}

}  // namespace

void sthread_set_min_stack(size_t bytes) {
  if (bytes > min_stack_bytes) min_stack_bytes = static_cast<unsigned>(bytes);
}

size_t sthread_stack_left() {
  const sthread_core_t* core = running_core;
  const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low;
  if (core != nullptr && core->stack != nullptr)
    low = reinterpret_cast<uintptr_t>(core->map_base) + page_size();
  else
    low = process_stack_low();
  return sp > low ? sp - low : 0;
}

void sthread_core_fatal() {
  w_rc_t("sthread_core", 200, fcINTERNAL).fatal();
  std::abort();  // fatal() does not return
}

std::ostream& operator<<(std::ostream& o, const sthread_core_t& core) {
  char buf[200];
  o << "core: ";
  if (core.stack != nullptr) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(core.stack);
    const uintptr_t sp = reinterpret_cast<uintptr_t>(core.save_sp);
    std::snprintf(buf, sizeof buf, "[ %s=%#lx ... sp=%#lx ... %s=%#lx ] size=%d, used=%d", "max",
                  static_cast<unsigned long>(base), static_cast<unsigned long>(sp), "bottom",
                  static_cast<unsigned long>(base + core.stack_size - 1),
                  static_cast<int>(core.stack_size), static_cast<int>(base + core.stack_size - sp));
  } else {
    std::snprintf(buf, sizeof buf, "[ system stack, sp=%#lx ]",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(core.save_sp)));
  }
  o << buf;
  if (core.is_virgin) o << ", virgin-core";
  return o;
}
