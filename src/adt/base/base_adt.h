// baseAdt, the base class of every value: its null flag, the buffer that holds
// its stored form, the record access object of its large data, and the
// virtual operations every data type implements, with their defaults. A value
// exists in memory (the concrete class's members), stored (the bytes inside a
// tuple, message or result page: memToDb / dbToMem) and as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "adt_error.h"
#include "adt_info.h"

class AdtKey;
class AsciiReader;
class AsciiWriter;
class CharBasedAdt;
class LargeStoresAdt;
class MemUseHint;
class MemUseInfo;
class MemUseSpec;
class RectangleAdt;
struct TV_Fid;
struct TV_Oid;
class TarvRectangle;
class UdfInput;
class UdfServices;
class coord_cl;

// The record access interface through which large values create, read,
// update and destroy the records of their large data. The server and the
// client each implement it; values only keep and hand on the pointer here.
// Every operation returns 0 or an error number, having recorded the error.
class AdtAccess {
 public:
  virtual ~AdtAccess() = default;
  virtual int destroyRecord(const TV_Oid& oid) = 0;
  // A new record in file holding length bytes of data; with data null an
  // empty record, length only a size hint. With compress set the data is
  // compressed into the work buffer first and stored so when that pays;
  // compressed says which form was stored.
  virtual int createRec(const TV_Fid& file, const char* data, unsigned long length, TV_Oid& oid,
                        bool compress, bool& compressed, char* workBuffer,
                        unsigned long workLength) = 0;
  // Replaces the record's content as createRec would store it; the record
  // may move, and oid then names the new one.
  virtual int updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                        bool& compressed, char* workBuffer, unsigned long workLength) = 0;
  virtual int appendRec(TV_Oid& oid, const char* data, unsigned long length) = 0;
  // The record's content into buffer (bufferLength bytes of room); with
  // compressed set the record is a zlib stream, read into the work buffer
  // and decompressed. length is the number of bytes placed in buffer.
  virtual int getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                        unsigned long& length, bool compressed, char* workBuffer,
                        unsigned long workLength) = 0;
  virtual int storeNameToFid(LargeStoresAdt* stores, int i) = 0;
};

// Every operation returning int returns 0 or an eAdtErrors index. "Records"
// below means the error is entered in the thread's error manager
// (adtSaveError); the bare adtNOT_IMPLEMENTED of getParams, getInternalSize
// and getHashValue leaves the manager alone.
class baseAdt {
 public:
  // Values are tagged memory (block_memory.h): made in the arena of the
  // calling thread's ValueArenaScope when there is one, else by the
  // general allocator, and released by delete wherever they lie.
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t, void* at) noexcept { return at; }
  static void operator delete(void* p, std::size_t n) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
  static void operator delete(void*, void*) noexcept {}

  baseAdt() = default;
  baseAdt(const baseAdt&) = delete;
  baseAdt& operator=(const baseAdt&) = delete;

  virtual const CharBasedAdt* CastAsConstCharBasedAdt() const { return nullptr; }
  virtual CharBasedAdt* CastAsCharBasedAdt() { return nullptr; }
  virtual ~baseAdt();

  // The type identifier, with the value's parameters when the type has some.
  virtual AdtInfo::AttrType myType() const = 0;
  virtual int getParams(StringArray& p) const;
  virtual int setParams(const StringArray& p);
  // Bytes of memory the value occupies (baseInstanceSize and its buffers).
  virtual uint32_t instanceSize() const = 0;
  virtual int getInternalSize(float& size);

  // Text form. Reading skips blanks before a value unless the type says
  // they are significant; adtAsciiToMem reads one non-null value.
  virtual bool asciiSpacesAreSignificant(AsciiReader& reader);
  virtual int adtAsciiToMem(AsciiReader& reader) = 0;
  virtual int adtMemToAscii(AsciiWriter& writer, const char* text = nullptr) = 0;

  // Stored form. memToDb() builds it in the value's own buffer (allocate
  // sets size() to its length); memToDb(buf, len) writes it to the caller's.
  virtual int memToDb() = 0;
  virtual int memToDb(char* buf, int& len) = 0;
  // Rebuilds the in-memory form from len bytes (a type may set len to what
  // it used); with share set the value may keep pointing at the bytes.
  virtual int dbToMem(const char* bytes, int& len, bool share) = 0;
  // As dbToMem for bytes from a peer: swapByteOrder is the raw "sender was
  // little-endian" flag of what was received, not a comparison with ours.
  virtual int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) = 0;

  virtual int print(const char* label) = 0;
  // The length of the stored form at bytes, of which len bytes are there
  // (none when len is 0 or less). Nothing at or beyond bytes + len is read:
  // a form whose length those bytes do not tell is adtCORRUPT_ADT_DATA. The
  // length may pass len (a form cut short); a type of one fixed size reads
  // nothing.
  virtual int estSize(const char* bytes, int len, int& size) = 0;
  virtual int estDbSize(int& size) = 0;
  // The value as terminated text in buf; adtPGSTR_BUF_OVERFLOW when it does
  // not fit with its terminator.
  virtual int memToPGStr(char* buf, int32_t len, bool flag) = 0;
  virtual int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) = 0;

  // A new default value of the same class (not a copy), owned by the caller.
  virtual baseAdt* dupBaseType() = 0;
  // A copy through the stored form, with this value's access pointer.
  virtual baseAdt* clone();
  virtual void reset() {}
  virtual int checkArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const;

  virtual bool equal(const baseAdt& o) const = 0;
  virtual bool lessThan(const baseAdt& o) const;
  virtual bool notEqual(const baseAdt& o) const;
  virtual bool lessOrEqual(const baseAdt& o) const;
  virtual bool greaterThan(const baseAdt& o) const;
  virtual bool greaterOrEqual(const baseAdt& o) const;
  virtual bool overlap(const baseAdt& o) const;
  virtual bool notoverlap(const baseAdt& o) const;

  // Copies src's value through its stored form; the access pointer stays.
  virtual int copy(baseAdt& src);
  virtual int getMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                        const MemUseHint& hint, MemUseInfo& info);
  virtual int setMemUse(AdtInfo::FuncId f, baseAdt** args, int32_t n, const MemUseHint& hint,
                        const MemUseSpec& spec, LargeStoresAdt* stores);
  // Runs a function of the call frame on this value (the frame's self). A
  // type serving functions of its own overrides it and ends here for the
  // others: the registry's built-in switch.
  virtual int invoke(UdfInput& in, baseAdt* result, UdfServices& services);

  virtual bool isBTreeIndexable() const { return false; }
  virtual int getIndexType(char* buf, int32_t len) const;
  virtual int indexKey(AdtKey& key) const;
  virtual bool isHashable() const { return false; }
  virtual int hashKey(AdtKey& key);
  virtual bool isSpatial() const { return false; }
  virtual int mbr(TarvRectangle& box) const;
  virtual int mbr(RectangleAdt& box) const;
  virtual bool isSortable() const { return false; }
  virtual int compare(baseAdt& o, int& result);
  virtual int getHashValue(int& hash);

  bool isNull() const { return _isNull; }
  bool setNullFlag(bool n) { return _isNull = n; }
  char* data() const { return _data; }
  uint32_t size() const { return _size; }
  // Room for a stored form of len bytes: size() becomes len; the buffer is
  // kept when large enough, else replaced by one of exactly len bytes that
  // keeps the old bytes and is zero beyond them. It never shrinks.
  void allocate(uint32_t len) {
    _size = len;
    if (len > _maxSize) growBuffer(len);
  }
  // Forgets the buffer without freeing it: the caller has taken it over.
  void resetDataPtr() {
    _data = nullptr;
    _size = 0;
    _maxSize = 0;
  }
  AdtAccess* getAccessPtr() const { return _access; }
  void setAccessPtr(AdtAccess* a) { _access = a; }
  void copyAccessPtr(const baseAdt* o) { _access = o->_access; }

  // The text form, null included: the null word of the scheme, else
  // adtAsciiToMem / adtMemToAscii. Reading skips blanks first unless the
  // type says they are significant, and leaves the null flag alone for a
  // value that is not the null word.
  int asciiToMem(AsciiReader& reader);
  int memToAscii(AsciiWriter& writer, const char* text = nullptr);

  // Copies this value into target, a value of the same type identifier;
  // target's null flag stays as it was.
  int cloneIntoInstance(baseAdt& target);
  // 0 when the value may be used as a value of type t: the same type, the
  // same identifier and t without parameters, or a value without parameters
  // that fits t's (fitsParams). Else adtCANT_COERCE, recorded.
  int coerce(const AdtInfo::AttrType& t);
  // 0 when this value, of a type without parameters, is a value of its type
  // with parameters p as it stands (a text within the length of a
  // VARCHAR(n)); the base refuses every one with adtCANT_COERCE, recorded.
  virtual int fitsParams(const StringArray& p) const;

  // The hash of n bytes: h = h * 131 + byte (signed), wrapping in 32 bits.
  static int getBufferHashValue(const char* buf, uint32_t n, int& h);

 protected:
  uint32_t baseInstanceSize() const { return sizeof(baseAdt) + _maxSize; }
  // allocate's new buffer of exactly len bytes, for a len above _maxSize.
  void growBuffer(uint32_t len);
  // When o has a buffer, this value's becomes a copy of it (its capacity,
  // size and every byte); otherwise this value's buffer stays.
  void copyBufferOf(const baseAdt& o);

  bool _isNull = false;
  char* _data = nullptr;  // owned; made only by allocate
  uint32_t _size = 0;
  uint32_t _maxSize = 0;
  AdtAccess* _access = nullptr;  // shared, not owned
};
