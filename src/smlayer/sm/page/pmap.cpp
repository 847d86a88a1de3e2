// Printed form of the extent page map.
#include "page/pmap.h"

#include <cstdio>
#include <ostream>

void Pmap::print(std::ostream& o) const {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", bits);
  o.write(text, 2);
}

std::ostream& operator<<(std::ostream& o, const Pmap& m) {
  m.print(o);
  return o;
}
