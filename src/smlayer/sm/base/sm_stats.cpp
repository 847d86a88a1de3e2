// Printing of the volume layer's store histogram.
#include "base/sm_stats.h"

#include <ostream>

std::ostream& operator<<(std::ostream& o, const store_histo_t& h) {
  for (int32_t n : h.bucket) o << " " << n << "/";
  return o << std::endl;
}
