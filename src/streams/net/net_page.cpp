// The network page's operations, all in place on the page's bytes.
#include "net_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "save_error.h"

void NetPage::clear() {
  clear_payload();
  put16(kType, 0);
  put16(kUnused1, 0);
  setStamp1(0);
  put16(kStamp2, -1);
  put16(kUnused2, 0);
}

void NetPage::clear_payload() {
  put16(kEnd, 0);
  put16(kCount, 0);
  put16(kReadPos, 0);
}

int NetPage::write(void*& addr, unsigned len, unsigned stamp1, unsigned stamp2) {
  int start = 0;
  const int free = data_region(start);
  if (free < 0 || len > static_cast<unsigned>(free))
    return saveError(tarvTUPLE_TOO_LONG, "netpage.cpp", __LINE__);
  addr = writeAt(start, len, stamp1, stamp2);
  return 0;
}

int NetPage::read(void*& addr, unsigned& len, unsigned& stamp1, unsigned& stamp2) {
  const int at = readPos();
  if (at >= count()) return saveError(tarvNET_READ_ERROR, __FILE__, __LINE__);
  addr = _p + slotOffset(at);
  len = static_cast<uint16_t>(slotLength(at));
  stamp1 = this->stamp1();
  stamp2 = static_cast<unsigned>(this->stamp2());
  put16(kReadPos, static_cast<int16_t>(at + 1));
  return 0;
}

void NetPage::zeroFree() {
  const int n = count();
  const int lowestSlot = n == 0 ? kDataSize : kSlot0 + 4 - 4 * n;
  if (end() < lowestSlot) std::memset(_p + end(), 0, static_cast<size_t>(lowestSlot - end()));
}

bool NetPage::wellFormed() const {
  const int a = alignment();
  if (a < 1 || (a & (a - 1)) != 0) return false;
  const int t = type();
  if (t < kData || t > kOpening) return false;
  const int n = count();
  const int e = end();
  if (n < 0 || 4 * n > kDataSize || e < 0) return false;
  // Record i was written below slot i, so the last record ends at or below
  // the lowest slot but one.
  if (e > kDataSize - 4 * (n > 0 ? n - 1 : 0)) return false;
  // Every slot i < n lies at or above kDataSize - 4 * (n - 1), which is at
  // least e: a record ending by e ends below its own slot. Offset and
  // length read unsigned, a negative one is above 32767 and its record ends
  // past e; so one pass without branches finds the highest end.
  uint32_t highest = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t slot = w_be::load32(_p + kSlot0 - 4 * i);
    highest = std::max(highest, (slot >> 16) + (slot & 0xFFFF));
  }
  return highest <= static_cast<uint32_t>(e);
}

void NetPage::print(std::ostream& o) const {
  char line[128];
  std::snprintf(line, sizeof line, "[NetPage %d bytes, %d records, align=%d, type=%#x\n", kSize,
                count(), alignment(), static_cast<unsigned>(type()));
  o << line;
  const int a = alignment();
  for (int i = 0; i < count(); ++i) {
    const int off = slotOffset(i);
    std::snprintf(line, sizeof line, "\trid %d @ %d, data @ %d, %s length %d\n", i, off, off,
                  a > 0 && off % a != 0 ? "NOT ALIGNED, " : "", slotLength(i));
    o << line;
  }
  o << "]" << std::endl;
}
