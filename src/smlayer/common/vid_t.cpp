// Text forms of volume numbers ("3") and store ids ("s(3.12)").
#include "vid_t.h"

#include <istream>
#include <ostream>

#include "text_in.h"

std::ostream& operator<<(std::ostream& os, const vid_t& v) {
  return os << static_cast<uint16_t>(v);
}

std::istream& operator>>(std::istream& is, vid_t& v) {
  uint16_t n;
  if (w_text::read_u16(is, n)) v = vid_t(n);
  return is;
}

std::ostream& operator<<(std::ostream& os, const stid_t& s) {
  return os << "s(" << s.vol << '.' << s.store << ')';
}

std::istream& operator>>(std::istream& is, stid_t& s) {
  char c[4] = {0, 0, 0, 0};
  vid_t vol;
  uint32_t store = 0;
  // Each item is read only while the stream is still good.
  is >> c[0] >> c[1] >> vol >> c[2];
  w_text::read_u32(is, store);
  is >> c[3];
  if (is.fail()) return is;
  if (c[0] != 's' || c[1] != '(' || c[2] != '.' || c[3] != ')') {
    is.setstate(std::ios::failbit);
    return is;
  }
  s = stid_t(vol, store);
  return is;
}
