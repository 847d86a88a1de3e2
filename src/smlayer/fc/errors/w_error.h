// Error entries and the registry of error modules. A chain of w_error_t entries
// is what a failed w_rc_t points at; the registry maps every error number to
// its module and message text and is used whenever a chain is printed.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"

// The foundation module's codes, present from the start.
enum : uint32_t {
  fcINTERNAL = 0x10000,
  fcOS,
  fcFULL,
  fcEMPTY,
  fcOUTOFMEMORY,
  fcNOTFOUND,
  fcNOTIMPLEMENTED,
  fcREADONLY,
  fcMIXED,
  fcFOUND,
  fcUNKNOWN,
  fcWIN32,
  fcERRMAX = fcWIN32
};

// One row of a module's message table. Tables list their codes densely and in
// ascending order from the module's first code.
struct w_error_info_t {
  uint32_t err_num;
  const char* error_string;
};

class w_error_t : public w_base_t {
 public:
  static constexpr int max_trace = 3;
  static constexpr int max_modules = 10;
  // Printing shows at most this many entries of a chain.
  static constexpr int max_print = 20;

  uint32_t err_num = 0;
  const char* file = nullptr;  // not copied: must outlive the entry
  uint32_t line = 0;
  int32_t sys_err_num = 0;

  // Making, tracing and freeing entries happen only on error paths: they are
  // marked cold so the compiler keeps those paths out of the callers' hot code.
  // Makes a new entry with count 0. `next`, when not null, hands over one
  // reference the caller holds to the older chain.
  [[gnu::cold]] static w_error_t* make(const char* file, uint32_t line, uint32_t err,
                                       w_error_t* next);
  [[gnu::cold]] static w_error_t* make(const char* file, uint32_t line, uint32_t err,
                                       int32_t sys_err, w_error_t* next);
  w_error_t(const char* file, uint32_t line, uint32_t err, w_error_t* next);
  w_error_t(const char* file, uint32_t line, uint32_t err, int32_t sys_err, w_error_t* next);

  // errno when err is the operating-system error, else 0.
  static int32_t classify(uint32_t err);

  // Adds a "called from" place; places after the third are dropped.
  [[gnu::cold, gnu::noinline]] void add_trace_info(const char* file, uint32_t line) {
    if (_trace_cnt < max_trace) {
      _trace_file[_trace_cnt] = file;
      _trace_line[_trace_cnt] = line;
      ++_trace_cnt;
    }
  }
  w_error_t* next() const { return _next; }
  uint32_t trace_count() const { return _trace_cnt; }
  uint32_t ref_count() const { return _refcount; }

  void _incr_ref() { ++_refcount; }
  void _decr_ref() {
    if (--_refcount == 0 && this != no_error) _dangle();
  }
  // Frees this entry and releases its hold on the entries behind it.
  [[gnu::cold]] void _dangle();

  // Registry.
  static bool insert(const char* name, const w_error_info_t* table, uint32_t count);
  static const char* error_string(uint32_t err);
  static const char* module_name(uint32_t err);
  static void print(std::ostream&);
  static void init_errorcodes();

  void print_error(std::ostream&) const;

  static void* operator new(size_t);
  static void operator delete(void*, size_t);
  static void* operator new[](size_t);
  static void operator delete[](void*, size_t);

  // The shared entry of every success code: all fields zero, never freed.
  static w_error_t* const no_error;
  static const w_error_info_t error_info[];

 private:
  struct no_error_tag {};
  constexpr explicit w_error_t(no_error_tag) {}
  static w_error_t _no_error_entry;

  uint32_t _refcount = 0;
  uint32_t _trace_cnt = 0;
  w_error_t* _next = nullptr;
  const char* _trace_file[max_trace] = {};
  uint32_t _trace_line[max_trace] = {};

  static const w_error_info_t* _range_start[max_modules];
  static uint32_t _range_cnt[max_modules];
  static const char* _range_name[max_modules];
  static uint32_t _nreg;
};

std::ostream& operator<<(std::ostream&, const w_error_t&);

// Operating-system errors.
int last_unix_error();
// Copies strerror(err) into buf; always terminated within len.
void format_unix_error(int err, char* buf, int len);
