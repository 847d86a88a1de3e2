// Counts reported in narrower fields: the largest value of the field when
// the count does not fit.
#pragma once

#include <cstdint>
#include <limits>

inline unsigned saturated(uint64_t s) {
  return s > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                  : static_cast<unsigned>(s);
}

inline int32_t countOf(uint32_t n) {
  return n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(n);
}
