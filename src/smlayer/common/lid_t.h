// Logical ids: logical volume ids (lvid_t), serial numbers of logical objects
// (serial_t) and the pair of the two (lid_t), with their fixed text forms
// ("128.105.2.7:873", "9", "128.105.2.7:873.9") and the bucket hashes that
// the hash tables use for them.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

// A logical volume id. high holds an IPv4 address as a number, its first
// byte most significant (so 128.105.2.7 is 0x80690207); low holds a time in
// seconds. The text form and the stored form take high's bytes most
// significant first, so both are the same on every machine.
struct lvid_t {
  uint32_t high;
  uint32_t low;

  constexpr lvid_t() : high(0), low(0) {}
  constexpr lvid_t(uint32_t h, uint32_t l) : high(h), low(l) {}

  constexpr bool operator==(const lvid_t&) const = default;

  static const lvid_t null;
};

inline constexpr lvid_t lvid_t::null{};

inline uint32_t hash(const lvid_t& l) { return l.high + l.low; }

extern "C" bool lvid_t_is_null(const lvid_t* l);

std::ostream& operator<<(std::ostream&, const lvid_t&);
std::istream& operator>>(std::istream&, lvid_t&);

// The word of a serial number: bit 31 marks a remote serial, bits 1..30 hold
// the counter, bit 0 marks the on-disk form (clear in memory).
struct serial_t_data {
  uint32_t _high;

  uint32_t high() const { return _high; }
};

std::ostream& operator<<(std::ostream&, const serial_t_data&);
std::istream& operator>>(std::istream&, serial_t_data&);

class serial_t {
 public:
  static constexpr uint32_t remote_bit = 0x80000000u;
  static constexpr uint32_t on_disk_bit = 0x1u;
  // Bits 30 and 31 of a counter sum: set when it needs more than 30 bits.
  static constexpr uint32_t overflow_bits = 0xC0000000u;

  // serial_t::null: counter 0, on disk.
  constexpr serial_t() : _data{on_disk_bit} {}
  // The null serial of that kind: word 1 on disk, 0 in memory.
  constexpr explicit serial_t(bool on_disk) : _data{on_disk ? on_disk_bit : 0u} {}
  // Counter start, on disk, remote when asked.
  constexpr serial_t(uint32_t start, bool remote)
      : _data{(start << 1) | on_disk_bit | (remote ? remote_bit : 0u)} {}
  constexpr serial_t(const serial_t_data& d) : _data(d) {}

  void set(const serial_t_data& d) { _data = d; }
  const serial_t_data& data() const { return _data; }

  bool is_remote() const { return (_data._high & remote_bit) != 0; }
  bool is_local() const { return !is_remote(); }
  bool is_on_disk() const { return (_data._high & on_disk_bit) != 0; }
  bool is_in_memory() const { return !is_on_disk(); }
  bool is_null() const { return (_data._high & ~on_disk_bit) == 0; }
  // Same serial whatever the on-disk mark says.
  bool equiv(const serial_t& o) const {
    return ((_data._high ^ o._data._high) & ~on_disk_bit) == 0;
  }

  // Adds n to the counter. Returns true, leaving the serial unchanged, when
  // the counter would need more than 30 bits.
  bool increment(uint32_t n);
  // Adds n to *u as a 30-bit counter. On overflow returns true, puts the two
  // carried bits in *overflow and keeps *u = sum - 0x3FFFFFFF.
  static bool _incr(uint32_t* u, uint32_t n, uint32_t* overflow);

  friend constexpr bool operator==(const serial_t& a, const serial_t& b) {
    return a._data._high == b._data._high;
  }
  friend constexpr auto operator<=>(const serial_t& a, const serial_t& b) {
    return a._data._high <=> b._data._high;
  }
  friend constexpr bool operator==(const serial_t& a, const serial_t_data& b) {
    return a._data._high == b._high;
  }
  friend constexpr auto operator<=>(const serial_t& a, const serial_t_data& b) {
    return a._data._high <=> b._high;
  }

  static const serial_t null;
  static const serial_t max_local;
  static const serial_t max_remote;
  // Key type of serial numbers used as index keys: one unsigned 4-byte field.
  static constexpr const char* key_descr = "u4";

 private:
  serial_t_data _data;
};

inline constexpr serial_t serial_t::null{true};
inline constexpr serial_t serial_t::max_local{serial_t_data{0x7FFFFFFFu}};
inline constexpr serial_t serial_t::max_remote{serial_t_data{0xFFFFFFFFu}};

inline uint32_t hash(const serial_t& s) { return s.data()._high; }

std::ostream& operator<<(std::ostream&, const serial_t&);
std::istream& operator>>(std::istream&, serial_t&);

// A logical id: the logical volume and the serial number within it.
struct lid_t {
  lvid_t lvid;
  serial_t serial;

  constexpr lid_t() : lvid(), serial() {}
  constexpr lid_t(const lvid_t& l, const serial_t& s) : lvid(l), serial(s) {}
  constexpr lid_t(uint32_t high, uint32_t low, uint32_t ser, bool remote)
      : lvid(high, low), serial(ser, remote) {}

  constexpr bool operator==(const lid_t& o) const { return lvid == o.lvid && serial == o.serial; }

  static const lid_t null;
  // Key type of logical ids: high, low and the serial word.
  static constexpr const char* key_descr = "u4u4u4";
};

inline constexpr lid_t lid_t::null{};

// All three words mixed so that every bit of each reaches the low bits the
// tables mask with. (A product of the serial and high + low would leave the
// low bits zero whenever high + low is a multiple of a power of two, crowding
// a volume's ids into a few buckets.)
inline uint32_t hash(const lid_t& l) {
  uint64_t x = ((uint64_t{l.lvid.high} << 32) | l.lvid.low) ^
               (uint64_t{l.serial.data()._high} * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// A logical record id is a logical id.
using lrid_t = lid_t;

extern "C" bool lrid_t_is_null(const lrid_t* l);

std::ostream& operator<<(std::ostream&, const lid_t&);
std::istream& operator>>(std::istream&, lid_t&);
