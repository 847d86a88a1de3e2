// Key-value lock names: the two index-boundary keys and the text forms
// ("k(s(3.12).77.0)").
#include "kvl_t.h"

#include <istream>
#include <ostream>

#include "text_in.h"

namespace {

constexpr unsigned char bof_bytes[4] = {0x00, 0x42, 0x4F, 0x46};
constexpr unsigned char eof_bytes[4] = {0x15, 0x35, 0x45, 0x4F};

}  // namespace

// constinit has the compiler refuse any initializer that would need code at startup, so
// constructors of static objects in other translation units can use both keys whatever the
// initialization order.
constinit const cvec_t kvl_t::bof(cvec_t::constant_t{}, bof_bytes, 4);
constinit const cvec_t kvl_t::eof(cvec_t::constant_t{}, eof_bytes, 4);

std::ostream& operator<<(std::ostream& os, const kvl_t& k) {
  return os << "k(" << k.stid << '.' << k.h << '.' << k.g << ')';
}

std::istream& operator>>(std::istream& is, kvl_t& k) {
  char c[5] = {0, 0, 0, 0, 0};
  stid_t stid;
  uint32_t h = 0, g = 0;
  is >> c[0] >> c[1] >> stid >> c[2];
  w_text::read_u32(is, h);
  is >> c[3];
  w_text::read_u32(is, g);
  is >> c[4];
  // The parts were read into locals, so k keeps its old value on this path and on a wrong
  // delimiter below.
  if (is.fail()) return is;
  if (c[0] != 'k' || c[1] != '(' || c[2] != '.' || c[3] != '.' || c[4] != ')') {
    is.setstate(std::ios::failbit);
    return is;
  }
  k.stid = stid;
  k.h = h;
  k.g = g;
  return is;
}
