// Distributed transaction identifier: the coordinator's counter record from
// which every global transaction id is made. Saved (36 bytes) in the
// coordinator's log store at the end of each block of ids before the
// block's first id is handed out, so no id repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tid_t.h"

// Stored form, 36 bytes (words big-endian):
//
//   offset size field
//   0      4    location  always 0x42424242
//   4      4    relative  counter, advanced once per new id
//   8      26   date      asctime text of the last advance, "\n", NUL
//   34     2    nulls     zero
//
// The global id made from it is the first 34 bytes (nulls excluded).
struct DTID_T {
  static constexpr size_t stored_size = 36;
  static constexpr size_t gtid_size = 34;
  static constexpr size_t date_size = 26;

  uint32_t location;
  uint32_t relative;
  char date[date_size];
  char nulls[2];

  // Location unique(), counter 0x41414140 advanced once: a new record holds
  // 0x41414141 and the current date.
  DTID_T();

  static uint32_t unique() { return 0x42424242u; }

  // Advances the counter (wrapping like any unsigned 32-bit number) and
  // stamps the current local time.
  void update();
  // The same with a given time; update() passes the wall clock.
  void update_at(time_t when);

  void convert_to_gtid(gtid_t& id) const;
  // The reverse; false (leaving *this) unless `id` is 34 bytes of location
  // unique().
  bool convert_from_gtid(const gtid_t& id);

  void store(uint8_t* out) const;
  // Reads a stored record; false (leaving *this) for one whose location is
  // not unique() or whose date is not NUL-terminated.
  bool load(const uint8_t* in);
};
