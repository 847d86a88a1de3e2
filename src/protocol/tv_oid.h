// An object identifier as plain data: the 12-byte file identifier, the page
// and the slot. The protocol carries it in a 16-byte transfer form (oidMsg);
// its 20-byte stored form travels only as opaque bytes.
#pragma once

#include <cstdint>

struct TV_Oid {
  uint16_t node = 0;  // disk identifier: node and disk
  uint16_t disk = 0;
  uint16_t vol = 0;
  uint16_t filler1 = 0;
  uint32_t store = 0;
  uint32_t page = 0;
  int16_t slot = 0;
  uint16_t filler2 = 0;

  // The null object id.
  void reset() { *this = TV_Oid{}; }
};

// Bytes of the stored form of one object id.
inline constexpr uint32_t kStoredOidLen = 20;
