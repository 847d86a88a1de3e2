// Thread cores: the stack and saved context of one cooperative thread, the
// switch from one core to another (Boost.Context fcontext underneath), and the
// test-and-set byte lock that guards queues shared with the disk helpers.
// The thread package (sthread.h) is the only user of the core functions.
#pragma once

#include <cstddef>
#include <iosfwd>

class sthread_t;

struct sthread_core_t {
  // Where the core's stack pointer was when it last switched away; for a
  // virgin core, the initial stack pointer. With Boost.Context the saved
  // context handle is itself the stack pointer after the registers were pushed.
  void* save_sp = nullptr;
  // The Boost.Context handle to resume; for a virgin core, made by init.
  void* ctx = nullptr;
  int is_virgin = 0;
  void (*start_proc)(void*) = nullptr;
  void* start_arg = nullptr;
  int use_float = 1;
  unsigned stack_size = 0;  // 0: the core runs on the process's own stack
  char* stack = nullptr;    // lowest usable byte; a guard page lies below it
  void* sp0 = nullptr;      // initial stack pointer, kept for printing and checks
  sthread_t* thread = nullptr;

  // The C++ runtime's record of caught and uncaught exceptions belongs to
  // the flow of control, so each core keeps its own across switches.
  void* eh_state[2] = {};

  // The mapping that holds the guard page and the stack.
  void* map_base = nullptr;
  size_t map_len = 0;
#ifdef TARV_ASAN
  // Bounds of the stack as AddressSanitizer knows them (the process stack's
  // are learnt at the first switch back into it) and its fake-stack handle.
  const void* asan_bottom = nullptr;
  size_t asan_size = 0;
  void* asan_fake_stack = nullptr;
#endif
};

// Stacks grow towards lower addresses on every processor we build for.
inline constexpr int stack_grows_up = 0;

// Bytes left free at the top of a fresh stack.
inline constexpr unsigned sthread_core_top_reserve = 32;

// 0, or -1 for a stack size from 1 to 1023 or when no memory is left for the
// stack. Size 0 makes a core for the flow of control already running on the
// process stack.
int sthread_core_init(sthread_core_t* core, void (*start)(void*), void* arg, unsigned stack_size);
void sthread_core_exit(sthread_core_t* core);
void sthread_core_set_use_float(sthread_core_t* core, int flag);

// Saves the running core `from` and resumes `to`, or starts it at its start
// routine when it is virgin. Returns when some core switches back to `from`.
void sthread_core_switch(sthread_core_t* from, sthread_core_t* to);

// As sthread_core_switch, for a `from` that will never run again: its stack
// may be unmapped by its owner as soon as another thread runs.
[[noreturn]] void sthread_core_switch_final(sthread_core_t* from, sthread_core_t* to);

// 1 when the stack pointer (the current one when is_running, else the saved
// one) lies above the lowest eighth of the stack.
int sthread_core_stack_ok(const sthread_core_t* core, int is_running);
bool address_in_stack(sthread_core_t& core, void* address);
[[noreturn]] void sthread_core_fatal();

std::ostream& operator<<(std::ostream& o, const sthread_core_t& core);

// The cores of the last switch, for a debugger.
extern sthread_core_t* sthread_core_last_from;
extern sthread_core_t* sthread_core_last_to;

// Every stack is mapped with at least this many bytes (0 by default; larger
// under AddressSanitizer, whose frames are bigger). A process whose threads
// make calls that need deep stacks (name lookup, regular expressions) raises
// it before making those threads; the size a core reports stays the requested.
void sthread_core_set_min_stack(unsigned bytes);
unsigned sthread_core_min_stack();

// Test-and-set byte lock, atomic across processes that share the byte. A
// caller spins on tsl until it returns 0 and never yields while it spins.
// Taking the lock is a full barrier; releasing it is a release store, so what
// the holder wrote is visible to the next holder.
inline int tsl(unsigned char* lock) { return __atomic_exchange_n(lock, 0xFF, __ATOMIC_SEQ_CST); }
inline void tsl_release(unsigned char* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }
inline void tsl_init(unsigned char* lock) { __atomic_store_n(lock, 0, __ATOMIC_SEQ_CST); }
inline int tsl_examine(unsigned char* lock) { return __atomic_load_n(lock, __ATOMIC_SEQ_CST); }
