// Return codes. Every call of the foundation, thread, messaging and storage
// layers returns a w_rc_t: one word pointing at the shared no-error entry on
// success, else at the head of a reference-counted chain of w_error_t entries.
// Success allocates nothing.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_error.h"

// Pointer whose lowest bit is a flag; entries are at least 2-byte aligned.
template <typename T>
class w_sptr_t {
 public:
  w_sptr_t() = default;
  explicit w_sptr_t(T* p) : _value(reinterpret_cast<uintptr_t>(p)) {}
  w_sptr_t(const w_sptr_t& o) : _value(o._value & ~uintptr_t{1}) {}
  w_sptr_t& operator=(const w_sptr_t& o) {
    _value = o._value & ~uintptr_t{1};
    return *this;
  }
  void set_flag() { _value |= 1; }
  void clr_flag() { _value &= ~uintptr_t{1}; }
  bool is_flag() const { return _value & 1; }
  void set_val(T* p) { _value = reinterpret_cast<uintptr_t>(p); }
  void set_val(const w_sptr_t& o) { _value = o._value & ~uintptr_t{1}; }
  T* ptr() const { return reinterpret_cast<T*>(_value & ~uintptr_t{1}); }
  T& operator*() const { return *ptr(); }
  T* operator->() const { return ptr(); }

 private:
  uintptr_t _value = 0;
};

class w_rc_t {
 public:
  // Success; checked.
  w_rc_t() {
    _ptr.set_val(w_error_t::no_error);
    _ptr.set_flag();
  }
  // Takes over a reference the caller already holds.
  explicit w_rc_t(w_error_t* e) { _ptr.set_val(e); }
  w_rc_t(const char* file, uint32_t line, uint32_t err) {
    w_error_t* e = w_error_t::make(file, line, err, nullptr);
    e->_incr_ref();
    _ptr.set_val(e);
  }
  w_rc_t(const char* file, uint32_t line, uint32_t err, int32_t sys_err) {
    w_error_t* e = w_error_t::make(file, line, err, sys_err, nullptr);
    e->_incr_ref();
    _ptr.set_val(e);
  }
  // Shares the chain; the copy carries the duty to look at it, so the source
  // becomes checked and the copy is unchecked.
  w_rc_t(const w_rc_t& o) : _ptr(o._ptr) {
    _share();
    o._ptr.set_flag();
  }
  w_rc_t(w_rc_t&& o) noexcept : _ptr(o._ptr) {
    o._ptr.set_val(w_error_t::no_error);
    o._ptr.set_flag();
  }
  w_rc_t& operator=(const w_rc_t& o) {
    if (this != &o) {
      w_sptr_t<w_error_t> old = _ptr;
      _ptr = o._ptr;
      _share();
      o._ptr.set_flag();
      _release(old.ptr());
    }
    return *this;
  }
  w_rc_t& operator=(w_rc_t&& o) noexcept {
    if (this != &o) {
      w_error_t* old = _ptr.ptr();
      _ptr = o._ptr;
      o._ptr.set_val(w_error_t::no_error);
      o._ptr.set_flag();
      _release(old);
    }
    return *this;
  }
  ~w_rc_t() { _release(_ptr.ptr()); }

  void reset() { _ptr.clr_flag(); }
  // Hands the chain's reference to the caller; this code becomes success.
  w_error_t* delegate() {
    w_error_t* e = _ptr.ptr();
    _ptr.set_val(w_error_t::no_error);
    _ptr.set_flag();
    return e;
  }

  bool is_error() const {
    _ptr.set_flag();
    return _ptr->err_num != 0;
  }
  explicit operator bool() const { return is_error(); }
  uint32_t err_num() const {
    _ptr.set_flag();
    return _ptr->err_num;
  }
  int32_t sys_err_num() const { return _ptr->sys_err_num; }
  w_error_t* operator->() const {
    _ptr.set_flag();
    return _ptr.ptr();
  }
  w_error_t& operator*() const {
    _ptr.set_flag();
    return *_ptr;
  }

  // Adds a "called from" place to the head entry (nothing on success).
  w_rc_t& add_trace_info(const char* file, uint32_t line) {
    w_error_t* e = _ptr.ptr();
    if (e != w_error_t::no_error) e->add_trace_info(file, line);
    return *this;
  }
  // Puts a new, more specific entry in front of the chain.
  [[gnu::cold]] w_rc_t& push(const char* file, uint32_t line, uint32_t err);

  [[noreturn]] void fatal() const;
  static void return_check(bool on) { do_check = on; }
  [[gnu::cold]] void error_not_checked() const;
  void verify() const {}

  static bool do_check;

 private:
  friend class w_rc_i;
  friend std::ostream& operator<<(std::ostream&, const w_rc_t&);

  void _share() {
    w_error_t* e = _ptr.ptr();
    if (e != w_error_t::no_error) e->_incr_ref();
  }
  static void _release(w_error_t* e) {
    if (e != w_error_t::no_error) e->_decr_ref();
  }

  mutable w_sptr_t<w_error_t> _ptr;
};

std::ostream& operator<<(std::ostream&, const w_rc_t&);

// Iterates the entries of a chain, head first.
class w_rc_i {
 public:
  explicit w_rc_i(w_rc_t& rc) : _rc(rc), _next(rc._ptr.ptr()) {}
  w_error_t* next() {
    w_error_t* e = _next;
    if (e) _next = e->next();
    return e;
  }
  uint32_t next_errnum() {
    w_error_t* e = next();
    return e ? e->err_num : 0;
  }

 private:
  w_rc_t& _rc;
  w_error_t* _next;
};

// Raise: an error code made here.
#define RC(err) w_rc_t(__FILE__, __LINE__, (err))
#define RC2(err, sys_err) w_rc_t(__FILE__, __LINE__, (err), (sys_err))
#define RCOK w_rc_t()
// Propagate: return an error to the caller with this place added.
#define W_DO(x)                                  \
  do {                                           \
    w_rc_t __w_rc = (x);                         \
    if (__w_rc.is_error()) [[unlikely]] {        \
      __w_rc.add_trace_info(__FILE__, __LINE__); \
      return __w_rc;                             \
    }                                            \
  } while (0)
// Wrap: return an error with a more specific number pushed in front.
#define W_DO_PUSH(x, err)                     \
  do {                                        \
    w_rc_t __w_rc = (x);                      \
    if (__w_rc.is_error()) [[unlikely]] {     \
      __w_rc.push(__FILE__, __LINE__, (err)); \
      return __w_rc;                          \
    }                                         \
  } while (0)
// Coerce: an error here ends the process.
#define W_COERCE(x)                              \
  do {                                           \
    w_rc_t __w_rc = (x);                         \
    if (__w_rc.is_error()) [[unlikely]] {        \
      __w_rc.add_trace_info(__FILE__, __LINE__); \
      __w_rc.fatal();                            \
    }                                            \
  } while (0)
#define W_FATAL(err) RC(err).fatal()
