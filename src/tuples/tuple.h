// Tuple: one tuple in the record form every relation stores and every
// operator, tuple stream and catalog record class hands around, in a buffer
// of its own that only grows, or over memory somebody else owns (a network
// page, a pinned record). It builds records from values, reads and writes
// single attributes through a locator (AttrPredExpr), loads a record from
// bytes or from load-file text and lists one for diagnosis.
//
// The record of a relation with n attributes, every integer big-endian:
//
//   offset   size          field
//   0        4             n, the attribute count (signed)
//   4        b             null bitmap, b = bytesForBits(n): attribute k's bit
//                          is bit k & 7 of byte k >> 3; set means null
//   4 + b    s - 4 - b     padding up to the first slot, never written
//   s        slot widths   one slot per attribute in attribute order, no gaps;
//                          s = (b + 7) & ~3 (4 for n = 0, 8 for 1 to 32, ...)
//   f        ...           the variable-length values in the order they were
//                          set; f, the fixed length, is s plus the slot widths
//
// A fixed-size attribute's slot holds its stored form (its size in bytes,
// unaligned); a variable-length attribute's slot is 4 bytes holding the
// record offset of its stored form, 0 when it is null. A null fixed-size
// slot keeps whatever the buffer held. The record length is f plus the
// appended values. The object id travels beside the record, never in it.
//
// Records come from disk pages and other processes: every read is bounded
// by the record's length (count word, bitmap, slot, chased offset), the
// value reader is handed the bytes that remain, and a record that breaks
// the layout is refused with adtCORRUPT_ADT_DATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adt_info.h"
#include "attr_pred_expr.h"
#include "base_adt.h"
#include "tv_oid.h"
#include "w_bitmap.h"
#include "w_endian.h"

class AsciiReader;
class PredExpr;
class TarvRectangle;
struct AttrRec;

// Counts tuple memory: the class-level new and delete of a class derived
// from it charge the calling thread's client descriptor's statistics (the
// process-wide ones for a thread without a descriptor). Each block carries
// a 16-byte header: its size, then the marker 123456 (-1 once freed).
class MNew {
 public:
  static void* operator new(std::size_t n);
  static void* operator new[](std::size_t n);
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;

  static constexpr int64_t kLiveMarker = 123456;
  static constexpr std::size_t kHeaderSize = 16;
};

// The view of a record's count word and null bitmap, re-pointed whenever
// the record moves. Its foundation bitmap is made when it is first asked
// for, so re-pointing costs two stores.
class Tbitmap {
 public:
  Tbitmap() : bm(nullptr, 0) {}

  // The foundation bitmap over the bitmap bytes, as many bits as the count
  // word says (none when the record is shorter than its count word).
  const w_bitmap_t& bits() const;
  unsigned char* bitData() const { return _numBits == nullptr ? nullptr : _numBits + 4; }
  unsigned char* numBits() const { return _numBits; }

 private:
  friend class Tuple;
  // Points at record (null: nothing); avail is how many bytes it holds.
  void point(unsigned char* record, uint32_t avail) {
    _numBits = record;
    _avail = avail;
  }

  mutable w_bitmap_t bm;
  unsigned char* _numBits = nullptr;
  uint32_t _avail = 0;
};

// Copies n stored bytes; the widths of the built-in fixed-size types as one
// move each, without a call.
inline void copyStored(unsigned char* to, const void* from, uint32_t n) {
  switch (n) {
    case 8:
      std::memcpy(to, from, 8);
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 2:
      std::memcpy(to, from, 2);
      return;
    default:
      if (n != 0) std::memcpy(to, from, n);
  }
}

class Tuple : public MNew {
 public:
  // The granule a growing buffer is rounded up to.
  static constexpr uint32_t _memAllocChunk = 1024;
  // The empty tuple passed as the second tuple where there is none.
  static const Tuple null;

  // The bitmap length and the first slot of a record of n attributes.
  static constexpr uint32_t bitmapBytes(uint32_t n) { return (n + 7) / 8; }
  static constexpr uint32_t firstSlot(uint32_t n) { return (bitmapBytes(n) + 7) & ~3u; }

  Tuple() = default;
  // An own zero-filled buffer of size bytes; no record yet.
  explicit Tuple(uint32_t size);
  // The other tuple's record copied into a buffer of its own; the copy's
  // object id is the null id.
  Tuple(const Tuple& o);
  // The same, into this tuple's buffer.
  Tuple& operator=(const Tuple& o);
  ~Tuple();

  unsigned char* body() const { return tupData; }
  uint32_t length() const { return tupLen; }
  unsigned char* buf() const { return buffer; }
  uint32_t bufferLen() const { return bufLen; }
  const TV_Oid* tpOid() const { return &oid; }
  TV_Oid* tpOid() { return &oid; }
  // True while the tuple holds no record.
  bool isNull() const { return tupData == nullptr; }
  bool tooLarge(uint32_t limit) const { return tupLen > limit; }

  // Points at memory the caller owns and keeps alive and unchanged while
  // the tuple refers to it; nothing is copied.
  void setData(unsigned char* data, uint32_t length) {
    tupData = data;
    tupLen = length;
    repoint();
  }
  void setTupLen(uint32_t length) { tupLen = length; }
  void setOid(const TV_Oid& o) { oid = o; }
  const Tbitmap& nullMap() const { return nullBitmap; }

  // Makes the own buffer the record (grown to hold a header of n
  // attributes), writes n into its count word and clears its n null bits.
  void initBitmap(int32_t n);
  // initBitmap(n) with the record length set to length (at least the
  // header's), in line: the projection's start of every output record.
  void beginRecord(uint32_t length, uint32_t n) {
    if (buffer == nullptr || bufLen < length) allocate(length);
    tupData = buffer;
    tupLen = length;
    w_be::store32(tupData, n);
    // Up to 32 attributes the bitmap and its padding are the one word
    // before the first slot at 8, cleared by a store instead of a call.
    const uint32_t b = bitmapBytes(n);
    if (b - 1 < 4 && length >= 8)
      w_be::store32(tupData + 4, 0);
    else
      std::memset(tupData + 4, 0, b);
    repoint();
  }
  // beginRecord where the buffer holds length (at least 8) and the bitmap
  // of n (1 to 32) attributes is the one word at 4: no test left to make.
  void beginOneWordRecord(uint32_t length, uint32_t n) {
    // Read before the stores into the record, which may alias them.
    unsigned char* const b = buffer;
    const uint32_t avail = bufLen;
    tupData = b;
    tupLen = length;
    w_be::store32(b, n);
    w_be::store32(b + 4, 0);
    nullBitmap.point(b, avail);
  }
  // Re-points the view at the record.
  void resetBitMap();

  // Copies length bytes into the own buffer as the record; the object id
  // stays.
  void load(const void* bytes, uint32_t length);
  // Buffer management: allocate gives a tuple without a buffer one of
  // exactly n zero bytes (n > 0) and otherwise reallocates; reallocate
  // grows the buffer to n rounded up to 1024, keeping its bytes, and never
  // shrinks it. Both make the own buffer the record.
  void allocate(uint32_t n);
  void reallocate(uint32_t n) {
    if (bufLen < n) grow(n);
    tupData = buffer;
    repoint();
  }

  // A new record of count attributes from values[i] set through attrs[i],
  // in a buffer of at least 1024 bytes; with check, each value must be of
  // its attribute's type (adtCANT_COERCE). Stops at the first failure.
  int buildTupleData(int32_t count, const AttrRec* attrs, baseAdt* const* values,
                     uint32_t fixedLength, bool check);
  // Sets one attribute. A non-null value does not clear the null bit: a
  // record is built in a fresh bitmap. A variable-length value is appended
  // again on each call. A record in memory the tuple does not own is first
  // copied into its own buffer, so nothing outside it is written.
  int setAttribute(const AttrRec& attr, baseAdt* value);
  int setAttribute(const AttrPredExpr& attr, baseAdt* value);
  // Reads one attribute into value (marked null for a null attribute);
  // with share a value may keep pointing into the record, valid while the
  // record is unchanged. The locator at offset -2 reads the object id.
  int getAttribute(baseAdt* value, const AttrPredExpr& attr, bool share) const {
    // The common case in line: a stored attribute of a well-formed record.
    uint32_t count, first;
    if (!attr.isOid() && attr.wellFormed() && header(count, first) && attr.attrNum() < count) {
      if (w_bits::is_set(tupData + 4, attr.attrNum())) {
        value->setNullFlag(true);
        return 0;
      }
      const uint64_t slot = static_cast<uint32_t>(attr.offset());
      if (!attr.chase()) {
        if (slot + static_cast<uint32_t>(attr.size()) <= tupLen) {
          int len = attr.size();
          value->setNullFlag(false);
          const int rc = value->dbToMem(reinterpret_cast<const char*>(tupData + slot), len, share);
          return rc == 0 ? 0 : valueFailed(rc);
        }
      } else if (slot + 4 <= tupLen) {
        // A value lies after the header, within the record, and its reader
        // is given what remains of the record.
        const uint32_t at = w_be::load32(tupData + slot);
        if (at >= first && at <= tupLen) {
          int len = static_cast<int>(tupLen - at);
          value->setNullFlag(false);
          const int rc = value->dbToMem(reinterpret_cast<const char*>(tupData + at), len, share);
          return rc == 0 ? 0 : valueFailed(rc);
        }
      }
    }
    return getAttributeSlow(value, attr, share);
  }

  // Where a stored attribute's value lies, bounded exactly as getAttribute
  // bounds it: null for a null attribute; found with its first byte and the
  // bytes its reader is given (a fixed slot's width, or what remains of the
  // record after a chased offset); other for all the rest (the object id, a
  // locator or a record that getAttribute refuses), which only getAttribute
  // serves. The two are kept alike: getAttribute keeps its own copy in
  // line, which measured faster than a call through this one.
  enum class Stored { null, found, other };
  Stored locate(const AttrPredExpr& attr, const unsigned char*& at, int& len) const {
    uint32_t count, first;
    if (attr.isOid() || !attr.wellFormed() || !header(count, first)) return Stored::other;
    return locateIn(count, first, attr, at, len);
  }
  // locate for a well-formed locator other than the object id in a record
  // whose header gave count and first: a caller reading many attributes of
  // one record reads its header once.
  Stored locateIn(uint32_t count, uint32_t first, const AttrPredExpr& attr,
                  const unsigned char*& at, int& len) const {
    if (attr.attrNum() >= count) return Stored::other;
    if (w_bits::is_set(tupData + 4, attr.attrNum())) return Stored::null;
    const uint64_t slot = static_cast<uint32_t>(attr.offset());
    if (!attr.chase()) {
      if (slot + static_cast<uint32_t>(attr.size()) > tupLen) return Stored::other;
      at = tupData + slot;
      len = attr.size();
      return Stored::found;
    }
    if (slot + 4 > tupLen) return Stored::other;
    // A value lies after the header, within the record.
    const uint32_t off = w_be::load32(tupData + slot);
    if (off < first || off > tupLen) return Stored::other;
    at = tupData + off;
    len = static_cast<int>(tupLen - off);
    return Stored::found;
  }

  // The attribute count of the record and its first slot, when the record
  // holds its count word and bitmap; false otherwise. Every attribute read
  // starts from it: a caller reading many attributes of one record reads it
  // once, then bounds each read as locate does.
  bool header(uint32_t& count, uint32_t& first) const {
    if (tupData == nullptr || tupLen < 4) return false;
    const int32_t n = static_cast<int32_t>(w_be::load32(tupData));
    if (n < 0) return false;
    count = static_cast<uint32_t>(n);
    if (4 + static_cast<uint64_t>(bitmapBytes(count)) > tupLen) return false;
    first = firstSlot(count);
    return true;
  }

  // Reads one tuple of count attributes from load-file text: exprs[i] is
  // attribute i's expression (value and locator), types[i] its type; each
  // spatial value read enlarges box. A value that reads as NULL is recorded
  // as null, refused for a not-null locator.
  int load(int32_t count, PredExpr* exprs, const AdtInfo::AttrType* types, uint32_t fixedLength,
           AsciiReader& reader, TarvRectangle& box);
  // Prints the first count attributes, in slot order, through items[i]'s
  // value under its name.
  int print(int32_t count, PredExpr* items) const;

 private:
  // Reports a value reader's failure with this layer's trace.
  static int valueFailed(int rc);
  // getAttribute's full path: the object id, and every refusal reported.
  int getAttributeSlow(baseAdt* value, const AttrPredExpr& attr, bool share) const;
  // setAttribute's store of a value through a well-formed locator other
  // than the object id into the own buffer, whose record is within it and
  // has count attributes and its first slot at first.
  int storeAttribute(const AttrPredExpr& attr, baseAdt* value, uint32_t count, uint32_t first);
  // Copies a record held in memory the tuple does not own into its buffer.
  void ownRecord();
  // Replaces the buffer by one of n rounded up to 1024, keeping its bytes.
  void grow(uint32_t n);
  void repoint() { nullBitmap.point(tupData, tupData == buffer ? bufLen : tupLen); }

  unsigned char* tupData = nullptr;  // buffer, or memory of somebody else
  uint32_t tupLen = 0;
  TV_Oid oid;
  unsigned char* buffer = nullptr;  // owned
  uint32_t bufLen = 0;
  Tbitmap nullBitmap;
};
