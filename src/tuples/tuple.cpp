// Tuple: buffers, record building, attribute reads and writes bounded by the
// record, the load-file text load and the diagnostic listing; MNew's
// counted allocations; the layer's shared checks and reports.
#include "tuple.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "ascii_reader.h"
#include "base_adt.h"
#include "bpthread.h"
#include "error.h"
#include "integer_adt.h"
#include "pred_expr.h"
#include "real_adt.h"
#include "scalar_shape.h"
#include "session/attr_rec.h"
#include "string_adt.h"
#include "tarv_rectangle.h"
#include "tuple_check.h"
#include "w_endian.h"

// Keeps one record in a growable, zero-filled buffer and moves typed values in and out of it. A
// record is a big-endian attribute count, a null bitmap and fixed-width slots; the slot of a
// variable-length attribute holds the offset of its bytes, which are appended at the record's end.
// Building and text loading write the header first and then each value in turn. The current
// record, tupData, may also lie outside the buffer, and setting an attribute then copies it in
// first. The object id is kept beside the record, not in it.
void tupleCheckFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

// Reports a nonzero rc with its call site and hands it back unchanged; 0 passes through silently,
// so a result can be returned through this without testing it first.
int tupleAdtFailed(int rc, const char* file, int line) {
  if (rc != 0) ADTError(rc) << "In call  " << ELoc(file, line);
  return rc;
}

// --- MNew ---

namespace {

// Puts a header with n and the live marker in front of the block handed out, so that countedDelete
// can learn the size from the pointer alone. Only n is counted: a request of 100 bytes adds 100 to
// total, whatever the header takes.
void* countedNew(std::size_t n) {
  void* block = std::malloc(n + MNew::kHeaderSize);
  if (block == nullptr) throw std::bad_alloc();
  MNewStatistics& s = MNewStatistics::MyStats();
  s.total += static_cast<int32_t>(n);
  s.allocs += 1;
  const int64_t header[2] = {static_cast<int64_t>(n), MNew::kLiveMarker};
  std::memcpy(block, header, sizeof header);
  return static_cast<char*>(block) + MNew::kHeaderSize;
}

// Steps back over the header to reach the block malloc gave, so p must come from countedNew; null
// is ignored. The live marker is overwritten before the block is freed.
void countedDelete(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - MNew::kHeaderSize;
  int64_t header[2];
  std::memcpy(header, block, sizeof header);
  header[1] = -1;
  std::memcpy(block, header, sizeof header);
  MNewStatistics& s = MNewStatistics::MyStats();
  s.total -= static_cast<int32_t>(header[0]);
  s.deallocs += 1;
  std::free(block);
}

}  // namespace

void* MNew::operator new(std::size_t n) { return countedNew(n); }
void* MNew::operator new[](std::size_t n) { return countedNew(n); }
void MNew::operator delete(void* p) noexcept { countedDelete(p); }
void MNew::operator delete[](void* p) noexcept { countedDelete(p); }

// --- Tbitmap ---

const w_bitmap_t& Tbitmap::bits() const {
  // Without a bitmap, with fewer than 4 bytes available or with a negative count, the view has no
  // bits. The returned reference is to the one member bm, so the next call points it anew.
  int32_t n = _numBits != nullptr && _avail >= 4 ? static_cast<int32_t>(w_be::load32(_numBits)) : 0;
  if (n < 0) n = 0;
  bm.resetPtr(_numBits == nullptr ? nullptr : _numBits + 4, static_cast<uint32_t>(n));
  return bm;
}

// --- Tuple ---

const Tuple Tuple::null;

namespace {

unsigned char* zeroedBuffer(uint32_t n) {
  auto* p = new (std::nothrow) unsigned char[n]();
  // A buffer that cannot be had is a broken invariant of the process.
  TUPLE_CHECK(p != nullptr);
  return p;
}

uint32_t roundedUp(uint32_t n) {
  // The sum is taken in 64 bits because n near UINT32_MAX would wrap in 32 and round to a tiny
  // buffer. One byte over a chunk gives two chunks, and 0 stays 0.
  const uint64_t r = (static_cast<uint64_t>(n) + Tuple::_memAllocChunk - 1) /
                     Tuple::_memAllocChunk * Tuple::_memAllocChunk;
  TUPLE_CHECK(r <= UINT32_MAX);
  return static_cast<uint32_t>(r);
}

}  // namespace

Tuple::Tuple(uint32_t size) { allocate(size); }

// Copies the record's bytes into a buffer of its own, wherever the source keeps them; the source's
// object id is not taken over.
Tuple::Tuple(const Tuple& o) : MNew() {
  if (o.tupData != nullptr) load(o.tupData, o.tupLen);
}

Tuple& Tuple::operator=(const Tuple& o) {
  if (this == &o) return *this;
  if (o.tupData == nullptr) {
    // Only the view is dropped: the buffer stays allocated for the next record.
    tupData = nullptr;
    tupLen = 0;
    repoint();
  } else if (o.tupData == buffer) {
    // Our own buffer seen through another tuple: nothing to copy.
    tupData = buffer;
    tupLen = o.tupLen;
    repoint();
  } else {
    load(o.tupData, o.tupLen);
  }
  oid = TV_Oid::null;
  return *this;
}

Tuple::~Tuple() { delete[] buffer; }

// Starts a record of n attributes, none of them null. The bits are cleared explicitly because a
// reused buffer still holds those of the record before.
void Tuple::initBitmap(int32_t n) {
  TUPLE_CHECK(n >= 0);
  reallocate(firstSlot(static_cast<uint32_t>(n)));
  w_be::store32(tupData, static_cast<uint32_t>(n));
  repoint();
  std::memset(tupData + 4, 0, bitmapBytes(static_cast<uint32_t>(n)));
}

void Tuple::resetBitMap() { repoint(); }

void Tuple::load(const void* bytes, uint32_t length) {
  allocate(length);
  if (length != 0) std::memmove(buffer, bytes, length);
  tupLen = length;
  repoint();
}

// A first allocation takes exactly n bytes, without rounding, and n of 0 leaves the tuple with no
// buffer at all. With a buffer present the request goes to reallocate.
void Tuple::allocate(uint32_t n) {
  if (buffer != nullptr) {
    reallocate(n);
    return;
  }
  if (n != 0) {
    buffer = zeroedBuffer(n);
    bufLen = n;
  }
  tupData = buffer;
  repoint();
}

// The whole old buffer is copied, so n must not be less than bufLen. tupData is not moved here: it
// still points into the freed buffer until the caller sets it.
void Tuple::grow(uint32_t n) {
  const uint32_t size = roundedUp(n);
  unsigned char* grown = zeroedBuffer(size);
  if (bufLen != 0) std::memcpy(grown, buffer, bufLen);
  delete[] buffer;
  buffer = grown;
  bufLen = size;
}

void Tuple::ownRecord() {
  if (tupData == nullptr || tupData == buffer) return;
  const unsigned char* record = tupData;
  const uint32_t n = tupLen;
  // The copy is made before the old buffer is freed, since the record may lie inside it. An empty
  // record still gets one chunk, so that buffer is not null afterwards.
  unsigned char* copy = zeroedBuffer(roundedUp(n == 0 ? 1 : n));
  std::memcpy(copy, record, n);
  delete[] buffer;
  buffer = copy;
  bufLen = roundedUp(n == 0 ? 1 : n);
  tupData = buffer;
  repoint();
}

namespace {

// coerce's answer without building the value's type: a value of a built-in
// type's own class is of that type when it has no parameters.
bool plainlyOfType(const baseAdt& v, const AdtInfo::AttrType& t) {
  if (t.isParameterized()) return false;
  const AdtInfo::_AttrType id = t.baseType();
  return (id == AdtInfo::_Int4Adt && isA<Int4Adt>(v)) ||
         (id == AdtInfo::_StringAdt && isA<StringAdt>(v)) ||
         (id == AdtInfo::_Int2Adt && isA<Int2Adt>(v)) ||
         (id == AdtInfo::_RealAdt && isA<RealAdt>(v)) ||
         (id == AdtInfo::_Int8Adt && isA<Int8Adt>(v)) ||
         (id == AdtInfo::_Int1Adt && isA<Int1Adt>(v));
}

}  // namespace

int Tuple::buildTupleData(int32_t count, const AttrRec* attrs, baseAdt* const* values,
                          uint32_t fixedLength, bool check) {
  if (count < 0 || fixedLength < firstSlot(static_cast<uint32_t>(count)))
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  // The record starts out as long as its fixed part; variable-length values are appended from
  // here. In the worked relation that is 26, so the first such value lands at offset 26.
  tupLen = fixedLength;
  allocate(_memAllocChunk);
  reallocate(fixedLength);
  initBitmap(count);
  // The record is the own buffer and its header was just written: each
  // value is stored as setAttribute stores it, without reading it again.
  const uint32_t n = static_cast<uint32_t>(count), first = firstSlot(n);
  for (int32_t i = 0; i < count; ++i) {
    // The quick test only saves work: when it says no, coerce decides whether the value fits the
    // attribute's type.
    if (check && !plainlyOfType(*values[i], attrs[i].type)) {
      if (int rc = values[i]->coerce(attrs[i].type)) return TUPLE_ADT_FAILED(rc);
    }
    const AttrRec& a = attrs[i];
    const AttrPredExpr loc(a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1,
                           true, a.isNotNull);
    // setAttribute deals with the object id, which has no slot, and refuses a malformed location;
    // storeAttribute expects neither.
    const int rc = loc.isOid() || !loc.wellFormed() ? setAttribute(loc, values[i])
                                                    : storeAttribute(loc, values[i], n, first);
    if (rc != 0) return TUPLE_CALLED(rc);
  }
  return 0;
}

int Tuple::setAttribute(const AttrRec& attr, baseAdt* value) {
  const AttrPredExpr loc(attr.offset, attr.length, static_cast<uint32_t>(attr.attrId),
                         attr.length == -1, true, attr.isNotNull);
  if (int rc = setAttribute(loc, value)) return TUPLE_CALLED(rc);
  return 0;
}

int Tuple::setAttribute(const AttrPredExpr& attr, baseAdt* value) {
  if (!attr.wellFormed()) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  if (value->isNull() && attr.isNotNull())
    return saveError(tarvFAIL_NOTNULLCONST, __FILE_NAME__, __LINE__);
  if (attr.isOid()) {
    // The object id travels beside the record: the value's stored form,
    // the 20-byte object id, becomes the tuple's.
    if (value->isNull()) {
      oid.reset();
      return 0;
    }
    if (value->myType().baseType() != AdtInfo::_OidAdt) return ADT_SAVE_ERROR(adtCANT_COERCE);
    if (int rc = value->memToDb()) return TUPLE_ADT_FAILED(rc);
    if (value->size() != TV_Oid::kStoredLen) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    oid.fromBytes(value->data());
    return 0;
  }
  // Writes go to the tuple's own copy, so a record that belongs to someone else is never altered.
  if (tupData != buffer) ownRecord();
  // A length set past the buffer names bytes the tuple does not have.
  if (tupLen > bufLen) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  uint32_t count = 0, first = 0;
  if (!header(count, first)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  return storeAttribute(attr, value, count, first);
}

inline int Tuple::storeAttribute(const AttrPredExpr& attr, baseAdt* value, uint32_t count,
                                 uint32_t first) {
  // Tested here as well as in setAttribute because buildTupleData comes here directly.
  if (value->isNull() && attr.isNotNull())
    return saveError(tarvFAIL_NOTNULLCONST, __FILE_NAME__, __LINE__);
  // In 64 bits slot + width cannot wrap. A negative offset such as -2 becomes 4294967294 and fails
  // the bound against tupLen.
  const uint64_t slot = static_cast<uint32_t>(attr.offset());
  const uint32_t width = attr.chase() ? 4 : static_cast<uint32_t>(attr.size());
  if (attr.attrNum() >= count || slot < first || slot + width > tupLen)
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  if (value->isNull()) {
    w_bits::set(tupData + 4, attr.attrNum());
    // Offset 0 lies in the header, so it can never name a value. A null of fixed width only sets
    // its bit and leaves the slot's bytes as they were.
    if (attr.chase()) w_be::store32(tupData + slot, 0);
    return 0;
  }
  if (int rc = value->memToDb()) return TUPLE_ADT_FAILED(rc);
  const uint32_t n = value->size();
  if (!attr.chase()) {
    // A stored form of another width than the slot would spill into its
    // neighbours: it is a value of another type.
    if (n != width) return ADT_SAVE_ERROR(adtCANT_COERCE);
    copyStored(tupData + slot, value->data(), n);
    return 0;
  }
  const uint64_t grown = static_cast<uint64_t>(tupLen) + n;
  if (grown > INT32_MAX) return saveError(tarvTUPLE_TOO_LONG, __FILE_NAME__, __LINE__);
  // Room comes first, because the buffer may move and tupData with it; tupLen is still the old
  // end, where the value goes. With tupLen 26 and a stored form of 6 bytes, the slot gets 26 and
  // the record becomes 32 long. Setting the attribute again appends once more and leaves the
  // earlier bytes in place.
  reallocate(static_cast<uint32_t>(grown));
  w_be::store32(tupData + slot, tupLen);
  if (n != 0) std::memcpy(tupData + tupLen, value->data(), n);
  tupLen = static_cast<uint32_t>(grown);
  return 0;
}

namespace {

// The object id into a value of the object-id type, through its 20-byte
// stored form; a value of another type cannot hold one.
int oidIntoValue(const TV_Oid& oid, baseAdt& value) {
  if (value.myType().baseType() != AdtInfo::_OidAdt) return ADT_SAVE_ERROR(adtCANT_COERCE);
  unsigned char bytes[TV_Oid::kStoredLen];
  oid.toBytes(bytes);
  int len = TV_Oid::kStoredLen;
  // The value may be left null from an earlier read, so the flag is cleared before it is filled.
  value.setNullFlag(false);
  return value.dbToMem(reinterpret_cast<const char*>(bytes), len, false);
}

}  // namespace

int Tuple::valueFailed(int rc) { return TUPLE_ADT_FAILED(rc); }

int Tuple::getAttributeSlow(baseAdt* value, const AttrPredExpr& attr, bool share) const {
  // The object id is answered before the header is looked at, so it can be read even when the
  // tuple holds no record.
  if (attr.isOid()) {
    if (int rc = oidIntoValue(oid, *value)) return TUPLE_ADT_FAILED(rc);
    return 0;
  }
  if (!attr.wellFormed()) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  uint32_t count = 0, first = 0;
  if (!header(count, first) || attr.attrNum() >= count) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // The null bit is tested before the slot, whose content means nothing for a null value.
  if (w_bits::is_set(tupData + 4, attr.attrNum())) {
    value->setNullFlag(true);
    return 0;
  }
  const uint64_t slot = static_cast<uint32_t>(attr.offset());
  const char* at;
  int len;
  if (!attr.chase()) {
    if (slot + static_cast<uint32_t>(attr.size()) > tupLen)
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    at = reinterpret_cast<const char*>(tupData + slot);
    len = attr.size();
  } else {
    if (slot + 4 > tupLen) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    // A value lies after the header, within the record; its length is what
    // remains of the record, so no reader can run past it.
    const uint32_t at_off = w_be::load32(tupData + slot);
    if (at_off < first || at_off > tupLen) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    at = reinterpret_cast<const char*>(tupData + at_off);
    // This is an upper bound, not the value's own length: a value at 26 in a record of 40 bytes
    // gets 14, even if another value follows it. The type has to find its own end.
    len = static_cast<int>(tupLen - at_off);
  }
  value->setNullFlag(false);
  if (int rc = value->dbToMem(at, len, share)) return TUPLE_ADT_FAILED(rc);
  return 0;
}

// Reads one tuple of text into the expressions' values and stores each as it comes. Slots are
// counted up from the first one and null bits go by position, not by the expressions' own offsets
// and numbers, so exprs and types must be in attribute order. In the worked relation the slots
// fall at 8, 12, 16 and 18. A failure leaves the record partly filled.
int Tuple::load(int32_t count, PredExpr* exprs, const AdtInfo::AttrType* types,
                uint32_t fixedLength, AsciiReader& reader, TarvRectangle& box) {
  if (count < 0 || fixedLength < firstSlot(static_cast<uint32_t>(count)))
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  allocate(_memAllocChunk);
  reallocate(fixedLength);
  tupLen = fixedLength;
  initBitmap(count);
  uint32_t slot = firstSlot(static_cast<uint32_t>(count));
  uint32_t end = fixedLength;
  for (int32_t i = 0; i < count; ++i) {
    baseAdt* v = exprs[i].getValue();
    const AttrPredExpr* loc = exprs[i].attr();
    if (v == nullptr || loc == nullptr || loc->isOid() || !loc->wellFormed())
      return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
    v->setNullFlag(false);
    if (int rc = v->asciiToMem(reader)) {
      TUPLE_ADT_FAILED(rc);
      // The input must not end inside a tuple.
      if (reader.eof()) return saveError(tarvINPUT_FILE_CORRUPT, __FILE_NAME__, __LINE__);
      return rc;
    }
    if (!v->isNull()) {
      if (int rc = v->memToDb()) return TUPLE_ADT_FAILED(rc);
    }
    // Even a value read whole is refused when the input ends right after it, since the closing
    // delimiter is still due.
    if (reader.eof()) return saveError(tarvINPUT_FILE_CORRUPT, __FILE_NAME__, __LINE__);
    if (int rc = v->coerce(types[i])) return TUPLE_ADT_FAILED(rc);
    const uint32_t width = loc->chase() ? 4 : static_cast<uint32_t>(loc->size());
    if (static_cast<uint64_t>(slot) + width > fixedLength)
      return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
    if (v->isNull()) {
      if (loc->isNotNull()) return saveError(tarvFAIL_NOTNULLCONST, __FILE_NAME__, __LINE__);
      w_bits::set(tupData + 4, static_cast<uint32_t>(i));
      if (loc->chase()) w_be::store32(tupData + slot, 0);
      slot += width;
      continue;
    }
    const uint32_t n = v->size();
    if (loc->chase()) {
      const uint64_t grown = static_cast<uint64_t>(tupLen) + n;
      if (grown > INT32_MAX) return saveError(tarvTUPLE_TOO_LONG, __FILE_NAME__, __LINE__);
      reallocate(static_cast<uint32_t>(grown));
      // end and tupLen start equal and grow by the same n, so end is where the free space begins.
      w_be::store32(tupData + slot, end);
      if (n != 0) std::memcpy(tupData + end, v->data(), n);
      tupLen = static_cast<uint32_t>(grown);
      end += n;
    } else {
      // A value whose stored form is not its slot's width belongs to
      // another type than the relation's: the line is refused.
      if (n != width) {
        IntError(tarvINPUT_FILE_CORRUPT)
            << "line " << reader.line_number() << ": a value of " << n << " bytes for a slot of "
            << width << ' ' << ELoc(__FILE_NAME__, __LINE__);
        return tarvINPUT_FILE_CORRUPT;
      }
      if (n != 0) std::memcpy(tupData + slot, v->data(), n);
    }
    slot += width;
    // box is only widened, never reset, so a caller can gather the bounds of many tuples in it.
    // Nulls have already left through the continue above.
    if (tarvAdtInfo.isSpatialAttr(v->myType())) {
      TarvRectangle r;
      if (int rc = v->mbr(r)) return TUPLE_ADT_FAILED(rc);
      box += r;
    }
  }
  int rc = reader.close_tuple_delimiter().read_close(reader);
  // End of file here, or in the spaces after the delimiter, is the normal end of the input: the
  // tuple is complete, so the reader's error is cleared and the load succeeds.
  if (rc == adtEND_OF_FILE) {
    reader.clear_error();
    return 0;
  }
  if (rc != 0) return TUPLE_ADT_FAILED(rc);
  rc = reader.skip_spaces();
  if (rc == adtEND_OF_FILE) {
    reader.clear_error();
    return 0;
  }
  return TUPLE_ADT_FAILED(rc);
}

// Walks the slots from the first one, moving on by each item's width and not by its offset, so the
// items must be the record's leading attributes in order. Fewer items than attributes are allowed.
// Each item's own value is overwritten with what is read.
int Tuple::print(int32_t count, PredExpr* items) const {
  uint32_t n = 0, pos = 0;
  if (!header(n, pos) || count < 0 || static_cast<uint32_t>(count) > n)
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  for (int32_t i = 0; i < count; ++i) {
    baseAdt* v = items[i].getValue();
    const AttrPredExpr* loc = items[i].attr();
    if (v == nullptr || loc == nullptr || loc->isOid() || !loc->wellFormed())
      return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
    const uint32_t width = loc->chase() ? 4 : static_cast<uint32_t>(loc->size());
    if (static_cast<uint64_t>(pos) + width > tupLen) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    uint32_t at = pos;
    int len = static_cast<int>(width);
    if (loc->chase()) {
      at = w_be::load32(tupData + pos);
      if (at > tupLen) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
      len = static_cast<int>(tupLen - at);
    }
    if (int rc = v->dbToMem(reinterpret_cast<const char*>(tupData + at), len, false))
      return TUPLE_ADT_FAILED(rc);
    if (int rc = v->print(items[i].attrName())) return TUPLE_ADT_FAILED(rc);
    pos += width;
  }
  return 0;
}
