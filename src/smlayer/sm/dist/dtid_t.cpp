// Distributed transaction identifiers: advance, date stamp and conversion
// to a global transaction id. Layouts are in dtid_t.h.
#include "dist/dtid_t.h"

#include <cstdio>
#include <cstring>

#include "w_endian.h"

DTID_T::DTID_T() : location(unique()), relative(0x41414140u) {
  std::memset(date, 0, sizeof date);
  nulls[0] = nulls[1] = 0;
  update();
}

void DTID_T::update() {
  // Ids are drawn far more often than once a second: the text of the last
  // second is written again instead of formatted anew.
  static thread_local time_t stamped = -1;
  static thread_local char text[date_size];
  const time_t now = time(nullptr);
  if (now != stamped) {
    update_at(now);
    std::memcpy(text, date, date_size);
    stamped = now;
    return;
  }
  ++relative;
  std::memcpy(date, text, date_size);
}

void DTID_T::update_at(time_t when) {
  ++relative;
  struct tm t;
  localtime_r(&when, &t);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The asctime form, written by hand: the C library's asctime is not
  // reentrant and overflows past year 9999. A year that does not fit in
  // four digits is cut to fit the 24 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[t.tm_wday % 7],
                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
  std::memset(date, 0, sizeof date);
  std::memcpy(date, buf, 24);
  date[24] = '\n';
  date[25] = '\0';
}

void DTID_T::convert_to_gtid(gtid_t& id) const {
  id.zero();
  uint8_t b[gtid_size];
  w_be::store32(b, location);
  w_be::store32(b + 4, relative);
  std::memcpy(b + 8, date, date_size);
  id.append(b, gtid_size);
}

bool DTID_T::convert_from_gtid(const gtid_t& id) {
  if (id.length() != gtid_size) return false;
  const uint8_t* b = id.data_at_offset(0);
  if (w_be::load32(b) != unique()) return false;
  location = unique();
  relative = w_be::load32(b + 4);
  std::memcpy(date, b + 8, date_size);
  nulls[0] = nulls[1] = 0;
  return true;
}

void DTID_T::store(uint8_t* out) const {
  w_be::store32(out, location);
  w_be::store32(out + 4, relative);
  std::memcpy(out + 8, date, date_size);
  std::memcpy(out + 34, nulls, 2);
}

bool DTID_T::load(const uint8_t* in) {
  if (w_be::load32(in) != unique() || in[8 + date_size - 1] != 0) return false;
  location = unique();
  relative = w_be::load32(in + 4);
  std::memcpy(date, in + 8, date_size);
  nulls[0] = nulls[1] = 0;
  return true;
}
