// Logical ids: the serial counter arithmetic and the text forms of lvid_t
// ("128.105.2.7:873"), serial_t ("9") and lid_t ("128.105.2.7:873.9").
#include "lid_t.h"

#include <istream>
#include <ostream>

#include "text_in.h"

bool lvid_t_is_null(const lvid_t* l) { return *l == lvid_t::null; }

std::ostream& operator<<(std::ostream& os, const lvid_t& l) {
  return os << ((l.high >> 24) & 0xFF) << '.' << ((l.high >> 16) & 0xFF) << '.'
            << ((l.high >> 8) & 0xFF) << '.' << (l.high & 0xFF) << ':' << l.low;
}

// Either "a.b.c.d:low" (each part keeps its low 8 bits) or a lone number,
// which is the low word of an id whose high word is 0. Unlike a bare stream
// read, an error already set on the stream is kept, so that a failed earlier
// item is not reported as success.
std::istream& operator>>(std::istream& is, lvid_t& l) {
  uint32_t parts[4] = {0, 0, 0, 0};
  int counted = 0;  // parts followed by a delimiter
  int numbers = 0;  // numbers read
  char delim = '.';
  while (delim != 0 && counted < 4) {
    if (!w_text::read_u32(is, parts[counted])) return is;
    ++numbers;
    // Peeking at the end would set the fail state; the end is no delimiter.
    int c = is.eof() ? std::char_traits<char>::eof() : is.peek();
    if (c == '.' || c == ':') {
      delim = static_cast<char>(is.get());
      ++counted;
    } else {
      delim = 0;
    }
  }
  if (numbers == 1 && counted == 0) {
    l = lvid_t(0, parts[0]);
    return is;
  }
  if (counted == 4 && delim == ':') {
    uint32_t low;
    if (!w_text::read_u32(is, low)) return is;
    l = lvid_t(((parts[0] & 0xFF) << 24) | ((parts[1] & 0xFF) << 16) | ((parts[2] & 0xFF) << 8) |
                   (parts[3] & 0xFF),
               low);
    return is;
  }
  is.setstate(std::ios::failbit);
  return is;
}

std::ostream& operator<<(std::ostream& os, const serial_t_data& d) { return os << d._high; }

std::istream& operator>>(std::istream& is, serial_t_data& d) {
  uint32_t w;
  if (w_text::read_u32(is, w)) d._high = w;
  return is;
}

std::ostream& operator<<(std::ostream& os, const serial_t& s) { return os << s.data(); }

std::istream& operator>>(std::istream& is, serial_t& s) {
  serial_t_data d{0};
  if (is >> d) s.set(d);
  return is;
}

bool serial_t::increment(uint32_t n) {
  const uint32_t w = _data._high;
  const uint32_t flags = w & (remote_bit | on_disk_bit);
  const uint32_t sum = ((w & ~remote_bit) >> 1) + n;
  if (sum & overflow_bits) return true;
  _data._high = (sum << 1) | flags;
  return false;
}

bool serial_t::_incr(uint32_t* u, uint32_t n, uint32_t* overflow) {
  const uint32_t sum = *u + n;
  if ((sum & overflow_bits) == 0) {
    *overflow = 0;
    *u = sum;
    return false;
  }
  *overflow = (sum & overflow_bits) >> 30;
  *u = sum - 0x3FFFFFFFu;
  return true;
}

bool lrid_t_is_null(const lrid_t* l) { return *l == lid_t::null; }

std::ostream& operator<<(std::ostream& os, const lid_t& l) {
  return os << l.lvid << '.' << l.serial;
}

std::istream& operator>>(std::istream& is, lid_t& l) {
  is >> l.lvid;
  char dot = 0;
  if (!is.fail()) is >> dot;
  if (is.fail() || dot != '.') {
    is.setstate(std::ios::failbit);
    l.serial = serial_t::null;
    return is;
  }
  is >> l.serial;
  return is;
}
