// Transaction ids: two 32-bit words ordered as one 64-bit number ("2.7"),
// and the two length-prefixed names of two-phase commit built on
// opaque_quantity: the global transaction id and the node name.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "opaque.h"

struct tid_t {
  uint32_t high;
  uint32_t low;

  constexpr tid_t() : high(0), low(0) {}
  // Note the order: low first, then high.
  constexpr tid_t(uint32_t l, uint32_t h) : high(h), low(l) {}

  // low wraps from 0xFFFFFFFF to 0 without carrying into high.
  tid_t& incr() {
    ++low;
    return *this;
  }

  // True exactly for the null id.
  constexpr explicit operator bool() const { return high == 0 && low == 0; }

  constexpr bool operator==(const tid_t&) const = default;
  // Ordered by high, then low.
  constexpr auto operator<=>(const tid_t& o) const {
    return (uint64_t{high} << 32 | low) <=> (uint64_t{o.high} << 32 | o.low);
  }

  static const tid_t null;
  static const tid_t Max;
};

inline constexpr tid_t tid_t::null{};
inline constexpr tid_t tid_t::Max{0xFFFFFFFFu, 0xFFFFFFFFu};

std::ostream& operator<<(std::ostream&, const tid_t&);
std::istream& operator>>(std::istream&, tid_t&);

// Global transaction id of two-phase commit: 4 + 256 bytes.
using gtid_t = opaque_quantity<256>;
// Name of a node in commit and deadlock messages: 4 + 100 bytes.
using server_handle_t = opaque_quantity<100>;
