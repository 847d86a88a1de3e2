// Number reading shared by the text readers of the identifier types. Text
// read by operator>> comes from outside the process, so a reader accepts only
// plain decimal digits within the field's width and reports anything else
// through the stream's fail state.
#pragma once

#include <cstdint>
#include <istream>

namespace w_text {

// Skips white space, then reads decimal digits into out. Sets the fail state
// (and returns false) when no digit follows, the stream was not good, or the
// value exceeds max. A sign is not a digit: "-1" is refused, not wrapped.
inline bool read_unsigned(std::istream& is, uint64_t max, uint64_t& out) {
  std::istream::sentry ok(is);
  if (!ok) return false;
  int c = is.peek();
  if (c < '0' || c > '9') {
    is.setstate(std::ios::failbit);
    return false;
  }
  uint64_t v = 0;
  do {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) {
      is.setstate(std::ios::failbit);
      return false;
    }
    is.get();
    c = is.peek();
  } while (c >= '0' && c <= '9');
  out = v;
  return true;
}

inline bool read_u16(std::istream& is, uint16_t& out) {
  uint64_t v;
  if (!read_unsigned(is, UINT16_MAX, v)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

inline bool read_u32(std::istream& is, uint32_t& out) {
  uint64_t v;
  if (!read_unsigned(is, UINT32_MAX, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Reads one character after white space; false (stream failed) at the end.
inline bool read_char(std::istream& is, char& c) { return static_cast<bool>(is >> c); }

}  // namespace w_text
