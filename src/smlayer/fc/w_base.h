// Root classes of the foundation layer: the assertion report every consistency
// check goes through, alignment and byte-order tests, the millisecond interval
// and the zeroed filler types that make padding explicit in stored structures.
#pragma once

#include <cstdint>
#include <iosfwd>

class w_base_t {
 public:
  w_base_t() = default;
  w_base_t(const w_base_t&) {}
  w_base_t& operator=(const w_base_t&) { return *this; }

  // Prints "w (fatal): assertion failed in "file:line"" and aborts.
  [[noreturn]] static void assert_failed(const char* file, unsigned long line);

  static bool is_aligned(unsigned long v) { return (v & 3) == 0; }
  static bool is_aligned(const void* p) {
    return is_aligned(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  }
  static bool is_big_endian();
  static bool is_little_endian() { return !is_big_endian(); }
};

// Root of foundation classes with virtual operations.
class w_vbase_t : public w_base_t {
 public:
  w_vbase_t() = default;
  w_vbase_t(const w_vbase_t&) = default;
  w_vbase_t& operator=(const w_vbase_t&) { return *this; }
  virtual ~w_vbase_t() = default;
};

// Must not be used: aborts with a report.
std::ostream& operator<<(std::ostream&, const w_base_t&);

// A count of milliseconds; all ones means "forever".
class w_msec_t {
 public:
  static constexpr uint32_t forever = 0xFFFFFFFFu;
  w_msec_t(uint32_t ms = 0) : _value(ms) {}
  uint32_t value() const { return _value; }
  bool is_forever() const { return _value == forever; }

 private:
  uint32_t _value;
};

// Explicit padding: always zero when made, copied as a value.
template <typename T>
struct w_fill_t {
  T u = 0;
  w_fill_t() = default;
  bool operator==(const w_fill_t&) const = default;
  bool operator==(T v) const { return u == v; }
};
using fill1 = w_fill_t<uint8_t>;
using fill2 = w_fill_t<uint16_t>;
using fill4 = w_fill_t<uint32_t>;

// Consistency check of the foundation and storage layers.
#define w_assert(cond) ((cond) ? (void)0 : w_base_t::assert_failed(__FILE__, __LINE__))
#define w_assert_at(cond, file, line) ((cond) ? (void)0 : w_base_t::assert_failed(file, line))
