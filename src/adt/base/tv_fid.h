// A file of a node's disk as plain data (TV_Fid, 12 bytes shipped; the
// object id beside it is protocol/tv_oid.h). Memory-only here; whoever
// ships one writes it field by field, big-endian.
#pragma once

#include <cstdint>

struct TV_Fid {
  uint16_t node = 0;
  uint16_t disk = 0;
  uint16_t vol = 0;
  uint16_t filler = 0;
  uint32_t store = 0;

  void reset() { *this = TV_Fid(); }
  bool operator==(const TV_Fid&) const = default;
};
