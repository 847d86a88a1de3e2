// Volume numbers and store ids: the names the storage layers give to mounted
// volumes and to the stores on them. Plain values, compared field by field,
// with fixed text forms ("3", "s(3.12)").
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"

// A volume number. Local numbers lie in 1..0x7FFF; bit 15 marks an alias
// (remote) number, 0x8000..0xFFFF. 0 is never a mounted volume.
class vid_t {
 public:
  static constexpr uint16_t alias_bit = 0x8000;
  static constexpr uint16_t first_local = 1;
  static constexpr uint16_t max_local = 0x7FFF;
  static constexpr uint16_t first_alias = 0x8000;
  static constexpr uint16_t max_alias = 0xFFFF;

  constexpr vid_t() : _num(0) {}
  constexpr vid_t(uint16_t n) : _num(n) {}

  constexpr operator uint16_t() const { return _num; }

  bool is_alias() const { return (_num & alias_bit) != 0; }
  bool is_remote() const { return is_alias(); }

  void init_local() { _num = first_local; }
  void init_alias() { _num = first_alias; }
  // Both wrap within their own range, never into the other's.
  void incr_local() { _num = (_num == max_local) ? first_local : _num + 1; }
  void incr_alias() { _num = (_num == max_alias) ? first_alias : _num + 1; }

  // Comparisons with a plain number too, so that "v == 3" picks one
  // operator instead of being ambiguous with the conversion to a number.
  constexpr bool operator==(const vid_t& o) const { return _num == o._num; }
  constexpr bool operator==(uint16_t n) const { return _num == n; }

  static const vid_t null;

 private:
  uint16_t _num;
};

inline constexpr vid_t vid_t::null{};

std::ostream& operator<<(std::ostream&, const vid_t&);
std::istream& operator>>(std::istream&, vid_t&);

// A store on a volume. The 16-bit filler between the two is always zero, so
// the padding of every stored copy is zero as well.
struct stid_t {
  vid_t vol;
  fill2 filler;
  uint32_t store;

  constexpr stid_t() : vol(), filler(), store(0) {}
  constexpr stid_t(vid_t v, uint32_t s) : vol(v), filler(), store(s) {}

  constexpr bool operator==(const stid_t& o) const { return vol == o.vol && store == o.store; }

  static const stid_t null;
};

inline constexpr stid_t stid_t::null{};

// Bucket hash of the hash tables: store number xor (volume << 16).
inline uint32_t hash(const stid_t& s) {
  return s.store ^ (static_cast<uint32_t>(static_cast<uint16_t>(s.vol)) << 16);
}

std::ostream& operator<<(std::ostream&, const stid_t&);
std::istream& operator>>(std::istream&, stid_t&);
