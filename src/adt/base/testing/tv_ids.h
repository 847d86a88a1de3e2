// Identifier records made field by field, for the tests of the records and
// of their value types.
#pragma once

#include <cstdint>

#include "tv_oid.h"

inline TV_Oid oid(uint16_t node, uint16_t disk, uint16_t vol, uint32_t store, uint32_t page,
                  int16_t slot) {
  TV_Oid o;
  o.file.disk.node = node;
  o.file.disk.disk = disk;
  o.file.vol = vol;
  o.file.store = store;
  o.page = page;
  o.slot = slot;
  return o;
}

inline TV_Fid fid(uint16_t node, uint16_t disk, uint16_t vol, uint32_t store) {
  return oid(node, disk, vol, store, 0, 0).file;
}
