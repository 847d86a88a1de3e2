// Text form of transaction ids: high, ".", low.
#include "tid_t.h"

#include <istream>
#include <ostream>

#include "text_in.h"

std::ostream& operator<<(std::ostream& os, const tid_t& t) { return os << t.high << '.' << t.low; }

// high, any one character, low.
std::istream& operator>>(std::istream& is, tid_t& t) {
  uint32_t high = 0, low = 0;
  char sep;
  w_text::read_u32(is, high);
  is >> sep;
  w_text::read_u32(is, low);
  if (!is.fail()) t = tid_t(low, high);
  return is;
}
