// Valise: the byte buffer into which one process packs typed items and from
// which another unpacks them in the same order. It carries operator bodies,
// replies and configuration records between the coordinator and the data
// servers. The stream holds no tags and no count: both sides agree on order.
//
// Wire form (every number big-endian, every item starts on a multiple of 4):
//
//   item                      bytes
//   int / uint / float        4
//   double                    8 (aligned to 4 only)
//   char / uchar / bool       4: the value in the first byte (bool 0 or 1)
//   index kind                4: NoIndex 0, BtreeIndex 1, RtreeIndex 2
//   block (pointer, string)   4-byte length n, n bytes, pad to a multiple of 4
//   string                    block of the text and its NUL; null: length 0
//   attribute type            type number (4), block of the parameter text
//   rectangle                 dimension d (4), block of 8*d coordinate bytes
//   TV_Oid / TV_Fid           block of 20 / 12 bytes, field by field
//   tid_t / rid_t             block of 8 / 16 bytes, field by field
//   nested Valise             block of its packed bytes
//
// Two ways of reading. Bytes this process built itself are trusted: reading
// past the end, a bool other than 0 or 1 or a malformed item is a broken
// invariant and stops the process with the consistency-check message. Bytes
// received from another process are read in checked mode: the first bad item
// records the corrupt-data error (tarvCORRUPT_ARG_DATA) once, every later
// unpack yields zeros and null pointers, and the caller tests error().
#pragma once

#include <cstdint>
#include <cstring>

#include "adt_info.h"
#include "error_table.h"
#include "w_endian.h"

class baseAdt;
class TarvRectangle;
struct TV_Oid;
struct TV_Fid;
struct tid_t;
struct rid_t;
struct config_node_t;
struct config_dev_t;
struct config_info_t;

enum IdxType : int32_t { NoIndex = 0, BtreeIndex = 1, RtreeIndex = 2 };

class Valise {
 public:
  // Tells the checked mode apart: bytes from another process.
  enum class Source { own, received };

  // Empty and owning; packing grows it.
  Valise() = default;
  // A read view over n bytes that stay the caller's. `received` bytes are
  // read in checked mode.
  Valise(const void* p, uint32_t n, Source source = Source::own)
      : _data(static_cast<uint8_t*>(const_cast<void*>(p))),
        _size(n),
        _used(n),
        _mine(false),
        _checked(source == Source::received) {}
  ~Valise();
  Valise(const Valise&) = delete;
  Valise& operator=(const Valise&) = delete;

  const uint8_t* data() const { return _data; }
  uint32_t offset() const { return _offset; }
  // Bytes packed (or, for a view, the bytes it holds).
  uint32_t size() const { return _used; }
  uint32_t capacity() const { return _mine ? _size : 0; }
  bool mine() const { return _mine; }
  void SetMineFalse() { _mine = false; }
  // Makes room for n more bytes at once.
  void reserve(uint32_t n) { accommodate(n); }

  bool checked() const { return _checked; }
  // 0, or tarvCORRUPT_ARG_DATA once a received item was refused.
  int error() const { return _error; }
  // Bytes left to read.
  uint32_t remaining() const { return _used - _offset; }

  // ---- packing
  void packAnInt(int32_t i) { put32(static_cast<uint32_t>(i)); }
  void packAUInt(uint32_t u) { put32(u); }
  void packAUlong(uint32_t u) { put32(u); }
  void packAFloat(float f);
  void packADouble(double d);
  void packAChar(char c) { put32(static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24); }
  void packAUChar(unsigned char c) { put32(static_cast<uint32_t>(c) << 24); }
  void packABool(bool b) { put32(b ? 0x01000000u : 0u); }
  void packAnIdxType(IdxType t) { put32(static_cast<uint32_t>(t)); }
  // A null p with n > 0 is a consistency failure.
  void packAPointer(const void* p, uint32_t n);
  void packAString(const char* s);
  void packAnAttrType(const AdtInfo::AttrType& t);
  // 0 or the type framework's error number (recorded); on failure the
  // Valise ends after the value's null flag.
  int packAnAdt(baseAdt* v);
  void packAnAdtType(const baseAdt& v);
  void packATarvRectangle(const TarvRectangle& r);
  void packATVOid(const TV_Oid& o);
  void packATVFid(const TV_Fid& f);
  void packATid(const tid_t& t);
  void packARid(const rid_t& r);
  void packAValise(const Valise& w) { packAPointer(w.data(), w.size()); }
  // n bytes padded to a multiple of 4, without a length.
  void packBlock(const void* p, uint32_t n);
  // The configuration records in the order unpackNodeInfo, unpackDevInfo
  // and unpackConfigInfo read them.
  void packNodeInfo(const config_node_t& n);
  void packDevInfo(const config_dev_t& d);

  // ---- unpacking
  void unpackAnInt(int32_t& i) { i = static_cast<int32_t>(get32()); }
  void unpackAUInt(uint32_t& u) { u = get32(); }
  void unpackAUlong(uint32_t& u) { u = get32(); }
  void unpackAFloat(float& f);
  void unpackADouble(double& d);
  void unpackAChar(char& c) { c = static_cast<char>(get32() >> 24); }
  void unpackAUChar(unsigned char& c) { c = static_cast<unsigned char>(get32() >> 24); }
  void unpackABool(bool& b);
  void unpackAnIdxType(IdxType& t);
  // p points into this Valise's bytes (null for an empty block).
  void unpackAPointer(const void*& p, uint32_t& n);
  // s points into this Valise's bytes; null for a null string. A block that
  // does not end in its NUL is refused.
  void unpackAString(const char*& s);
  // A parameter text that is not exactly one packed list is refused, the
  // type then the unset one.
  void unpackAnAttrType(AdtInfo::AttrType& t);
  // v is a new value owned by the caller, or null (a null pointer was packed,
  // or on failure). Returns 0 or the type framework's error number.
  int unpackAnAdt(baseAdt*& v);
  int unpackAnAdtType(baseAdt*& v);
  // The dimension (0 to 4) and a block of exactly its 8 * dimension bytes;
  // anything else is refused, the box unchanged.
  void unpackATarvRectangle(TarvRectangle& r);
  void unpackATVOid(TV_Oid& o);
  void unpackATVFid(TV_Fid& f);
  void unpackATid(tid_t& t);
  void unpackARid(rid_t& r);
  // w becomes a read view of the nested bytes (in this Valise's mode); its
  // read position stays as it was.
  void unpackAValise(Valise& w);
  // A text longer than a record field is refused, never cut.
  void unpackNodeInfo(config_node_t& n);
  void unpackDevInfo(config_dev_t& d);
  // Empties c first; on a refused record, or more nodes than
  // config_info_t::max_nodes, c is left empty.
  void unpackConfigInfo(config_info_t& c);

 private:
  static uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

  // Grows the buffer so that n more bytes fit after _used.
  void accommodate(uint32_t n) {
    if (!_mine || uint64_t{_used} + n > _size) grow(n);
  }
  void grow(uint32_t n);

  void put32(uint32_t v) {
    accommodate(4);
    w_be::store32(_data + _used, v);
    _used += 4;
  }
  uint32_t get32() {
    if (_used - _offset < 4) return refuse(__FILE_NAME__, __LINE__), 0;
    const uint32_t v = w_be::load32(_data + _offset);
    _offset += 4;
    return v;
  }
  // Reads a block's length and returns its bytes (null when empty or
  // refused); advances past the pad.
  const uint8_t* getBlock(uint32_t& n);
  // Reads a block that must hold exactly `want` bytes.
  const uint8_t* getFixedBlock(uint32_t want);
  void getText(char* field, uint32_t size);

  // A bad item: stops the process for own bytes; for received bytes records
  // the corrupt-data error once and makes every later read fail.
  void refuse(const char* file, int line);

  uint8_t* _data = nullptr;
  uint32_t _offset = 0;
  uint32_t _size = 0;  // capacity; for a view, the bytes it holds
  uint32_t _used = 0;
  bool _mine = true;
  bool _checked = false;
  int _error = tarvNOERROR;
};

// Prints the consistency-check message for file:line and the thread's
// current error, then stops the process.
[[noreturn]] void valiseCheckFailed(const char* file, int line);
