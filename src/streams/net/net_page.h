// NetPage: the 8192-byte unit of transfer of the network tuple streams. It
// is a view over the bytes of a message buffer, read and written in place:
// records packed upward from offset 0, a slot directory growing down from
// the trailer, and the trailer with the page type, the alignment and two
// stamps. The page knows nothing of tuples; the streams give type and stamps
// their meaning.
//
// Layout (every field big-endian):
//
//   offset            width  field
//   0                 ...    record data, packed upward in writing order
//   8168 - 4 * i      i16    slot i: offset of record i
//   8170 - 4 * i      i16    slot i: length of record i
//   8172              i16    end: first free data byte
//   8174              i16    record count
//   8176              i16    read position (the reader's; a sender leaves 0)
//   8178              i16    alignment of record starts (a power of two)
//   8180              i16    page type
//   8182              2      unused, kept zero
//   8184              u32    first stamp
//   8188              i16    second stamp (read back sign-extended)
//   8190              2      unused, kept zero
//
// Invariant of a page this process wrote: every record lies below the slots
// that follow it, so the free space 8168 - 4 * count - roundup(end) is the
// room of one more record with its slot. A page from a peer is trusted only
// after wellFormed().
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>

#include "w_endian.h"

class NetPage {
 public:
  static constexpr int32_t kSize = 8192;
  // The largest record a page carries: an empty page's free space.
  static constexpr int32_t kDataSize = 8168;

  enum Type : int16_t { kData = 0, kLast = 1, kDeath = 2, kAbort = 3, kOpening = 4 };

  // Trailer offsets.
  static constexpr int32_t kSlot0 = 8168;
  static constexpr int32_t kEnd = 8172;
  static constexpr int32_t kCount = 8174;
  static constexpr int32_t kReadPos = 8176;
  static constexpr int32_t kAlign = 8178;
  static constexpr int32_t kType = 8180;
  static constexpr int32_t kUnused1 = 8182;
  static constexpr int32_t kStamp1 = 8184;
  static constexpr int32_t kStamp2 = 8188;
  static constexpr int32_t kUnused2 = 8190;

  NetPage() = default;
  // A view over kSize bytes at p, which the caller keeps alive.
  explicit NetPage(void* p) : _p(static_cast<uint8_t*>(p)) {}

  uint8_t* bytes() const { return _p; }
  bool valid() const { return _p != nullptr; }

  // End, count, read position and type 0, first stamp 0, second stamp -1;
  // the alignment stays. The unused trailer bytes are zeroed.
  void clear();
  // End, count and read position 0; type, alignment and stamps stay.
  void clear_payload();
  // Read position 0: the records can be read again.
  void reset() { put16(kReadPos, 0); }
  // The read position, for a reader that takes the records itself.
  void setReadPos(int16_t at) { put16(kReadPos, at); }
  int records() const { return count() - readPos(); }
  uint8_t* record_address(int i) const { return _p + slotOffset(i); }
  // The free space (signed); when not negative, start gets the rounded end.
  int data_region(int& start) const {
    int e = end();
    const int a = alignment();
    // Pages this process builds have alignment 4; one from a peer is read
    // only after wellFormed() found a power of two.
    if (a > 1) e = (e + a - 1) & ~(a - 1);
    const int free = kDataSize - 4 * count() - e;
    if (free >= 0) start = e;
    return free;
  }
  bool canWrite(int n) const {
    int start;
    return data_region(start) >= n;
  }
  // Reserves len bytes for a record and hands back its address; the caller
  // copies the bytes. The alignment gap before it is zeroed. 59 (recorded)
  // when it does not fit, the page unchanged.
  int write(void*& addr, unsigned len, unsigned stamp1, unsigned stamp2);
  // write for a caller that has just found room for len bytes at start
  // (data_region); nothing is checked again.
  uint8_t* writeAt(int start, unsigned len, unsigned stamp1, unsigned stamp2) {
    return place(count(), end(), start, len, stamp1, stamp2);
  }
  // data_region and writeAt in one pass over the trailer, for a whole
  // record (first stamp 0): the record's address, or nullptr with the page
  // unchanged when len bytes do not fit.
  uint8_t* append(unsigned len, unsigned stamp2) {
    const uint8_t* const p = _p;
    const int n = static_cast<int16_t>(w_be::load16(p + kCount));
    const int e = static_cast<int16_t>(w_be::load16(p + kEnd));
    const int a = static_cast<int16_t>(w_be::load16(p + kAlign));
    const int start = a > 1 ? (e + a - 1) & ~(a - 1) : e;
    const int free = kDataSize - 4 * n - start;
    if (free < 0 || len > static_cast<unsigned>(free)) return nullptr;
    return place(n, e, start, len, 0, stamp2);
  }
  // append for a caller that keeps the page's count n and end e itself and
  // hands them to setFill before anything else reads the page, knows the
  // alignment is 4 and has written the stamps of a whole record (first 0,
  // second its own) with an earlier record: the record's address, its slot
  // written, or nullptr with the page unchanged when len bytes do not fit.
  uint8_t* appendKnown(int n, int e, unsigned len) {
    const int start = (e + 3) & ~3;
    if (static_cast<int64_t>(start) + len > kDataSize - 4 * n) return nullptr;
    uint8_t* const p = _p;
    // A gap of alignment 4 is at most 3 bytes: zeroGap's word store.
    if (start > e) w_be::store32(p + e, 0);
    storeSlot(p, n, start, len);
    return p + start;
  }
  // The record count and end an appendKnown caller kept, into the trailer.
  void setFill(int n, int e) {
    put16(kCount, static_cast<int16_t>(n));
    put16(kEnd, static_cast<int16_t>(e));
  }
  // The record at the read position with the page's stamps; 60 (recorded)
  // when every record has been read.
  int read(void*& addr, unsigned& len, unsigned& stamp1, unsigned& stamp2);
  void print(std::ostream& o) const;
  // Zeroes the bytes between the end of the records and the slots, so that
  // a page whose buffer was not cleared carries nothing but what was
  // written. A sender calls it before the page goes out.
  void zeroFree();

  // Whether a page from outside the process can be read without touching
  // memory outside it: count, end, alignment, type and every slot in range.
  bool wellFormed() const;

  int16_t end() const { return get16(kEnd); }
  int16_t count() const { return get16(kCount); }
  int16_t readPos() const { return get16(kReadPos); }
  int16_t alignment() const { return get16(kAlign); }
  int16_t type() const { return get16(kType); }
  uint32_t stamp1() const { return w_be::load32(_p + kStamp1); }
  int32_t stamp2() const { return get16(kStamp2); }
  int16_t slotOffset(int i) const { return get16(kSlot0 - 4 * i); }
  int16_t slotLength(int i) const { return get16(kSlot0 + 2 - 4 * i); }

  void setAlignment(int16_t a) { put16(kAlign, a); }
  void setType(int16_t t) { put16(kType, t); }
  void setStamp1(uint32_t s) { w_be::store32(_p + kStamp1, s); }
  void setStamp2(uint32_t s) { put16(kStamp2, static_cast<int16_t>(s & 0xFFFF)); }

 private:
  int16_t get16(int32_t at) const { return static_cast<int16_t>(w_be::load16(_p + at)); }
  void put16(int32_t at, int16_t v) { w_be::store16(_p + at, static_cast<uint16_t>(v)); }
  // The stores of writeAt for a page of n records ending at e. The page
  // pointer is held in a local: the byte stores could alias this object,
  // and reloading it after each one is measurable per record.
  uint8_t* place(int n, int e, int start, unsigned len, unsigned stamp1, unsigned stamp2) {
    uint8_t* const p = _p;
    zeroGap(p, e, start);
    writeSlot(p, n, start, len);
    w_be::store32(p + kStamp1, stamp1);
    w_be::store16(p + kStamp2, static_cast<uint16_t>(stamp2 & 0xFFFF));
    return p + start;
  }

  // The gap before a record at start on a page ending at e is zeroed; a gap
  // of at most 3 bytes (every gap of alignment 4) by one word, whose bytes
  // past the gap lie in the record the caller writes next, in free space or
  // in the record's slot, which writeSlot writes after it.
  static void zeroGap(uint8_t* p, int e, int start) {
    if (start - e > 3)
      std::memset(p + e, 0, static_cast<size_t>(start - e));
    else if (start > e)
      w_be::store32(p + e, 0);
  }
  // Slot n for len bytes at start.
  static void storeSlot(uint8_t* p, int n, int start, unsigned len) {
    w_be::store32(p + kSlot0 - 4 * n,
                  static_cast<uint32_t>(start) << 16 | static_cast<uint16_t>(len));
  }
  // Slot n for len bytes at start, then count and end.
  static void writeSlot(uint8_t* p, int n, int start, unsigned len) {
    storeSlot(p, n, start, len);
    w_be::store16(p + kCount, static_cast<uint16_t>(n + 1));
    w_be::store16(p + kEnd, static_cast<uint16_t>(start + static_cast<int>(len)));
  }

  uint8_t* _p = nullptr;
};
