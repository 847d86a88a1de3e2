// Valise: growth, blocks, typed values, identifiers, rectangles and the
// configuration records (layout in valise.h).
#include "valise.h"

#include <bit>
#include <cstdlib>
#include <iostream>
#include <new>

#include "adt_error.h"
#include "base/sm_s.h"
#include "base_adt.h"
#include "config_info.h"
#include "error.h"
#include "save_error.h"
#include "string_array.h"
#include "tarv_rectangle.h"
#include "tid_t.h"
#include "tv_oid.h"

// Turns typed values into a byte stream of big-endian, 4-byte-padded items and reads them back in
// the order they were packed. Packing appends at _used and enlarges the buffer through grow;
// unpacking advances _offset. Variable-length items share one form, written by packAPointer and
// read by getBlock: a length word, the bytes, then zero padding. A read that fails goes to refuse,
// which ends the process here or, in a checked valise, records an error that stays set, so a
// caller can unpack a whole record and test the error once.
void valiseCheckFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

Valise::~Valise() {
  // A view's bytes belong to someone else, and an owner of size 0 has not allocated a buffer yet.
  if (_mine && _size != 0) std::free(_data);
}

void Valise::refuse(const char* file, int line) {
  if (!_checked) valiseCheckFailed(file, line);
  // Only the first error is saved, so the recorded place is where reading went wrong and not a
  // later consequence.
  if (_error == tarvNOERROR) _error = saveError(tarvCORRUPT_ARG_DATA, file, line);
  _offset = _used;  // sticky: nothing is left to read
}

// Doubling keeps packing many items linear; the first buffer and any growth
// past the double are whole multiples of 64 bytes. Bytes past _used are
// never read or shipped: every pack writes its whole item, pad bytes
// included, so the buffer need not be zeroed.
void Valise::grow(uint32_t n) {
  // The sum is taken in 64 bits so that it cannot wrap before the limit check below.
  const uint64_t need = uint64_t{_used} + n;
  // Rounds up to 64: with _used = 100 and n = 30, need is 130 and cap becomes 192. An owned buffer
  // of 128 bytes then takes its double, 256, instead.
  uint64_t cap = (need + 63) & ~uint64_t{63};
  if (_mine && uint64_t{_size} * 2 > cap) cap = uint64_t{_size} * 2;
  if (cap > UINT32_MAX) valiseCheckFailed(__FILE_NAME__, __LINE__);
  uint8_t* p = nullptr;
  if (_mine) {
    // Our own buffer: realloc may extend it in place instead of copying.
    p = static_cast<uint8_t*>(std::realloc(_size == 0 ? nullptr : _data, cap));
  } else {
    // A view's bytes are not ours: copy, never free.
    p = static_cast<uint8_t*>(std::malloc(cap));
    if (p != nullptr && _used != 0) std::memcpy(p, _data, _used);
  }
  if (p == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
  _data = p;
  _size = static_cast<uint32_t>(cap);
  // A view becomes an owner here, so from now on the destructor frees the buffer and later growth
  // may use realloc.
  _mine = true;
}

// The bit pattern is shipped, not a converted number: 1.0f travels as the word 0x3f800000, and
// negative zero keeps its sign.
void Valise::packAFloat(float f) { put32(std::bit_cast<uint32_t>(f)); }

void Valise::packADouble(double d) {
  accommodate(8);
  w_be::store64(_data + _used, std::bit_cast<uint64_t>(d));
  _used += 8;
}

// The length word holds n without padding, so the reader recovers the exact size: 5 bytes take 4 +
// 8 = 12 bytes in the stream.
void Valise::packAPointer(const void* p, uint32_t n) {
  if (p == nullptr && n != 0) valiseCheckFailed(__FILE_NAME__, __LINE__);
  const uint32_t padded = pad4(n);
  if (padded < n) valiseCheckFailed(__FILE_NAME__, __LINE__);
  accommodate(4 + padded);
  w_be::store32(_data + _used, n);
  _used += 4;
  // An empty item is its length word alone, and returning here keeps a null p away from memcpy.
  if (n == 0) return;
  std::memcpy(_data + _used, p, n);
  std::memset(_data + _used + n, 0, padded - n);
  _used += padded;
}

// Unlike packAPointer this writes no length word, so the reader must know n already; getBlock and
// getFixedBlock cannot read this form.
void Valise::packBlock(const void* p, uint32_t n) {
  if (p == nullptr && n != 0) valiseCheckFailed(__FILE_NAME__, __LINE__);
  const uint32_t padded = pad4(n);
  accommodate(padded);
  if (n != 0) std::memcpy(_data + _used, p, n);
  std::memset(_data + _used + n, 0, padded - n);
  _used += padded;
}

// The terminating NUL is counted, which keeps null and empty text apart: null packs as length 0,
// an empty string as length 1. "ab" has length 3 and takes 8 bytes with its length word and
// padding.
void Valise::packAString(const char* s) {
  if (s == nullptr) return packAPointer(nullptr, 0);
  packAPointer(s, static_cast<uint32_t>(std::strlen(s) + 1));
}

void Valise::packAnAttrType(const AdtInfo::AttrType& t) {
  packAnInt(t.baseType());
  // A type without parameters packs a null string, which unpackAnAttrType receives as a null text.
  packAString(t.isParameterized() ? t.params()->Pack() : nullptr);
}

void Valise::packAnAdtType(const baseAdt& v) { packAnAttrType(v.myType()); }

// The layout is an absent flag, the type, a null flag and the data block, ending early after the
// first flag for a null pointer and after the second for a null value. A non-zero return means the
// item is incomplete: its flags and type are packed but its data is not.
int Valise::packAnAdt(baseAdt* v) {
  if (v == nullptr) {
    packAChar(1);
    return 0;
  }
  packAChar(0);
  packAnAdtType(*v);
  packABool(v->isNull());
  if (v->isNull()) return 0;
  // The conversion comes before data() and size() are read, since those supply the bytes that
  // dbToMem takes on the other side.
  const int err = v->memToDb();
  if (err != 0) {
    ADTError(err) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return err;
  }
  packAPointer(v->data(), v->size());
  return 0;
}

// The dimension is sent although the block length implies it, so the reader can check one against
// the other. Two dimensions give a block of 16 bytes.
void Valise::packATarvRectangle(const TarvRectangle& r) {
  packAnInt(r.dimension());
  // The box's stored form is already the coordinates, big-endian, low
  // corner first.
  packAPointer(r.kval(), static_cast<uint32_t>(r.klen()));
}

namespace {

constexpr uint32_t tid_bytes_len = 8;
// Volume 2, zero 2, store 4, page 4, slot 2 and zero 2 bytes make 16; packARid and unpackARid must
// agree on these offsets.
constexpr uint32_t rid_bytes_len = 16;

}  // namespace

void Valise::packATVOid(const TV_Oid& o) {
  uint8_t b[TV_Oid::kStoredLen];
  o.toBytes(b);
  packAPointer(b, sizeof b);
}

void Valise::packATVFid(const TV_Fid& f) {
  uint8_t b[TV_Fid::kStoredLen];
  f.toBytes(b);
  packAPointer(b, sizeof b);
}

void Valise::packATid(const tid_t& t) {
  uint8_t b[tid_bytes_len];
  w_be::store32(b, t.high);
  w_be::store32(b + 4, t.low);
  packAPointer(b, sizeof b);
}

void Valise::packARid(const rid_t& r) {
  uint8_t b[rid_bytes_len];
  w_be::store16(b, static_cast<uint16_t>(r.pid.vol()));
  // Written explicitly because b is uninitialized and all 16 bytes are shipped; unpackARid skips
  // this pair and the one at offset 14.
  w_be::store16(b + 2, 0);
  w_be::store32(b + 4, r.pid.store());
  w_be::store32(b + 8, r.pid.page);
  // The slot is signed: -1 travels as 0xffff and the reader's cast to int16_t restores it.
  w_be::store16(b + 12, static_cast<uint16_t>(r.slot));
  w_be::store16(b + 14, 0);
  packAPointer(b, sizeof b);
}

// unpackNodeInfo reads these items in the same order, so a change here needs the same change
// there. An added or removed item also alters min_node_bytes in unpackConfigInfo.
void Valise::packNodeInfo(const config_node_t& n) {
  packAString(n.name);
  packAnInt(n.node_id);
  packAString(n.ipaddr);
  packAnInt(n.buf_size);
  packAnInt(n.dev_count);
  packAnInt(n.log_size);
  packAString(n.log_dir);
  packAString(n.bin_dir);
}

// The order is shared with unpackDevInfo, and the seven items are what min_dev_bytes counts.
void Valise::packDevInfo(const config_dev_t& d) {
  packAnInt(d.volid);
  packAString(d.name);
  packAnInt(d.size);
  packAnInt(d.type);
  packAnInt(d.node_id);
  packAnInt(d.offset);
  packABool(d.is_catalog);
}

// ---------------------------------------------------------------- unpacking

void Valise::unpackAFloat(float& f) { f = std::bit_cast<float>(get32()); }

void Valise::unpackADouble(double& d) {
  // The whole 8 bytes are checked before loading, so a stream cut after the first half gives 0 and
  // an error.
  if (remaining() < 8) {
    refuse(__FILE_NAME__, __LINE__);
    d = 0;
    return;
  }
  d = std::bit_cast<double>(w_be::load64(_data + _offset));
  _offset += 8;
}

void Valise::unpackABool(bool& b) {
  const uint32_t w = get32();
  // The flag is the slot's first byte, so true is the word 0x01000000. The other three bytes are
  // not examined, while a first byte of 2 or more is refused with b set to false.
  const uint32_t first = w >> 24;
  b = first == 1;
  if (first > 1) refuse(__FILE_NAME__, __LINE__);
}

void Valise::unpackAnIdxType(IdxType& t) {
  const uint32_t w = get32();
  t = NoIndex;
  // w is unsigned, so this one comparison also catches a negative number, and it runs before the
  // cast can produce a value outside the enumeration.
  if (w > RtreeIndex) return refuse(__FILE_NAME__, __LINE__);
  t = static_cast<IdxType>(w);
}

// Returns a pointer into this valise's own bytes, not a copy, so it is good only while that buffer
// stays in place. A null result stands for an empty block as well as a failure; callers tell them
// apart by _error.
const uint8_t* Valise::getBlock(uint32_t& n) {
  n = get32();
  if (n == 0 || _error != tarvNOERROR) {
    n = 0;
    return nullptr;
  }
  // The block and its pad must lie inside the bytes.
  const uint64_t step = (uint64_t{n} + 3) & ~uint64_t{3};
  // The rounding was done in 64 bits, so a length of 0xffffffff becomes 0x100000000 and fails here
  // instead of wrapping to 0.
  if (step > remaining()) {
    n = 0;
    refuse(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  const uint8_t* p = _data + _offset;
  _offset += static_cast<uint32_t>(step);
  return p;
}

// Reads what packAPointer wrote and accepts only the exact length, so callers can load at fixed
// offsets after a single null test.
const uint8_t* Valise::getFixedBlock(uint32_t want) {
  uint32_t n = 0;
  const uint8_t* p = getBlock(n);
  if (_error != tarvNOERROR) return nullptr;
  if (n != want) {
    refuse(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  return p;
}

void Valise::unpackAPointer(const void*& p, uint32_t& n) { p = getBlock(n); }

void Valise::unpackAString(const char*& s) {
  uint32_t n = 0;
  const uint8_t* p = getBlock(n);
  s = nullptr;
  // Covers both a failed read and a packed null string, and guarantees n is at least 1 for the
  // index n - 1 below.
  if (p == nullptr) return;
  // The text must end at its NUL inside the block, or a reader would run on.
  if (p[n - 1] != '\0' || std::memchr(p, '\0', n - 1) != nullptr)
    return refuse(__FILE_NAME__, __LINE__);
  // The text stays inside the valise's buffer; a caller that needs it longer has to copy it.
  s = reinterpret_cast<const char*>(p);
}

void Valise::unpackAnAttrType(AdtInfo::AttrType& t) {
  int32_t type = 0;
  unpackAnInt(type);
  const char* text = nullptr;
  unpackAString(text);
  // Tested once after both reads, because an error in either leaves type or text unusable; t then
  // gets the dummy type rather than keeping its old one.
  if (_error != tarvNOERROR) {
    t.init(AdtInfo::_dummyAdt, nullptr);
    return;
  }
  // A parameter text is one whole list: one that does not parse, or only in
  // part, would give a type without its parameters or with some of them.
  if (text != nullptr && *text != '\0' && !StringArray::IsPacked(text)) {
    t.init(AdtInfo::_dummyAdt, nullptr);
    return refuse(__FILE_NAME__, __LINE__);
  }
  t.initPacked(static_cast<AdtInfo::_AttrType>(type), text);
}

// On success the caller owns the new object. On failure v is null and the return is
// adtCORRUPT_ADT_DATA for bad bytes or getInstance's own code.
int Valise::unpackAnAdtType(baseAdt*& v) {
  v = nullptr;
  AdtInfo::AttrType t;
  unpackAnAttrType(t);
  if (_error != tarvNOERROR) return adtCORRUPT_ADT_DATA;
  const int err = tarvAdtInfo.getInstance(t, v);
  if (err != 0) {
    ADTError(err) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    // getInstance may have set v before failing, and deleting null does nothing, so both outcomes
    // are covered.
    delete v;
    v = nullptr;
    return err;
  }
  return 0;
}

int Valise::unpackAnAdt(baseAdt*& v) {
  v = nullptr;
  bool absent = false;
  unpackABool(absent);
  if (_error != tarvNOERROR) return adtCORRUPT_ADT_DATA;
  // A null v with return 0 is a valid result, the counterpart of packing a null pointer, so
  // callers must test v as well as the return value.
  if (absent) return 0;
  int err = unpackAnAdtType(v);
  if (err != 0) return err;
  bool isNull = false;
  unpackABool(isNull);
  v->setNullFlag(isNull);
  if (_error == tarvNOERROR && !isNull) {
    uint32_t n = 0;
    const uint8_t* p = getBlock(n);
    if (_error == tarvNOERROR) {
      int len = static_cast<int>(n);
      err = v->dbToMem(reinterpret_cast<const char*>(p), len, false);
      if (err != 0) ADTError(err) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    }
  }
  // Damaged bytes take precedence over a conversion error, and this also catches a bad null flag,
  // after which err is still 0.
  if (_error != tarvNOERROR) err = adtCORRUPT_ADT_DATA;
  if (err != 0) {
    // The half-built object is deleted here, so a non-zero return always comes with a null v.
    delete v;
    v = nullptr;
  }
  return err;
}

void Valise::unpackATarvRectangle(TarvRectangle& r) {
  int32_t dim = 0;
  unpackAnInt(dim);
  uint32_t n = 0;
  const uint8_t* p = getBlock(n);
  // r is written only by the last line, so a refused rectangle leaves the caller's value
  // unchanged.
  if (_error != tarvNOERROR) return;
  // The dimension and the block's length say the same, or the box is
  // neither of them.
  if (dim < 0 || dim > nbox_t::max_dim || n != 8 * static_cast<uint32_t>(dim))
    return refuse(__FILE_NAME__, __LINE__);
  // An empty block has no bytes to point at; the box still wants a pointer.
  static const char no_bytes = 0;
  r.bytes2box(n == 0 ? &no_bytes : reinterpret_cast<const char*>(p), static_cast<int>(n));
}

void Valise::unpackATVOid(TV_Oid& o) {
  const uint8_t* p = getFixedBlock(TV_Oid::kStoredLen);
  // A refused block leaves o as it was, so the caller has to look at the valise's error to know
  // whether it was set.
  if (p != nullptr) o.fromBytes(p);
}

void Valise::unpackATVFid(TV_Fid& f) {
  const uint8_t* p = getFixedBlock(TV_Fid::kStoredLen);
  if (p != nullptr) f.fromBytes(p);
}

void Valise::unpackATid(tid_t& t) {
  const uint8_t* p = getFixedBlock(tid_bytes_len);
  if (p == nullptr) return;
  t.high = w_be::load32(p);
  t.low = w_be::load32(p + 4);
}

void Valise::unpackARid(rid_t& r) {
  const uint8_t* p = getFixedBlock(rid_bytes_len);
  if (p == nullptr) return;
  r = rid_t(lpid_t(vid_t(w_be::load16(p)), w_be::load32(p + 4), w_be::load32(p + 8)),
            static_cast<int16_t>(w_be::load16(p + 12)));
}

// Makes w a view of the nested block without copying, so w must not outlive this valise's buffer.
void Valise::unpackAValise(Valise& w) {
  uint32_t n = 0;
  const uint8_t* p = getBlock(n);
  // w's own buffer has to go before _data and _mine are overwritten, as nothing would point to it
  // afterwards.
  if (w._mine && w._size != 0) std::free(w._data);
  w._data = const_cast<uint8_t*>(p);
  // With size equal to used there is no spare room, so packing more into w goes through grow,
  // which copies the bytes instead of writing into the outer valise.
  w._size = w._used = n;
  w._mine = false;
  w._checked = _checked;
  // An error met while reading the block is passed on, so reads from w fail as well instead of
  // taking it for an empty valise.
  w._error = _error;
}

void Valise::getText(char* field, uint32_t size) {
  const char* s = nullptr;
  unpackAString(s);
  // The field is emptied first, so a null string, which is no error, and a refused one both leave
  // valid text.
  field[0] = '\0';
  if (s == nullptr) return;
  if (!config_copy_text(field, size, s)) refuse(__FILE_NAME__, __LINE__);
}

void Valise::unpackNodeInfo(config_node_t& n) {
  // Reset comes first, so fields that a failed read does not reach hold reset values and not those
  // of an earlier record.
  n.reset();
  getText(n.name, sizeof n.name);
  unpackAnInt(n.node_id);
  getText(n.ipaddr, sizeof n.ipaddr);
  unpackAnInt(n.buf_size);
  unpackAnInt(n.dev_count);
  unpackAnInt(n.log_size);
  getText(n.log_dir, sizeof n.log_dir);
  getText(n.bin_dir, sizeof n.bin_dir);
}

void Valise::unpackDevInfo(config_dev_t& d) {
  d.reset();
  unpackAnInt(d.volid);
  getText(d.name, sizeof d.name);
  unpackAnInt(d.size);
  unpackAnInt(d.type);
  unpackAnInt(d.node_id);
  unpackAnInt(d.offset);
  unpackABool(d.is_catalog);
}

// The stream is a node count, then each node's record followed directly by its own devices. The
// result is all or nothing: on any error c ends up cleared.
void Valise::unpackConfigInfo(config_info_t& c) {
  // The fewest bytes a record can take: every item one slot.
  constexpr uint32_t min_node_bytes = 8 * 4;
  // With 100 bytes left, at most 100 / 28 = 3 devices can follow, so a larger dev_count is refused
  // before its array is allocated.
  constexpr uint32_t min_dev_bytes = 7 * 4;
  c.clear();
  int32_t n = 0;
  unpackAnInt(n);
  if (_error != tarvNOERROR) return;
  // Counts are checked against the bytes left before anything is allocated.
  if (n < 0 || n > config_info_t::max_nodes ||
      static_cast<uint32_t>(n) > remaining() / min_node_bytes) {
    return refuse(__FILE_NAME__, __LINE__);
  }
  c.node_info = new config_node_t[n];
  // The parentheses null every pointer, so a node without devices, or one not reached before an
  // error, has a null list.
  c.dev_info = new config_dev_t*[n]();
  c.num_nodes = n;
  for (int32_t i = 0; i < n && _error == tarvNOERROR; ++i) {
    unpackNodeInfo(c.node_info[i]);
    const int32_t k = c.node_info[i].dev_count;
    // A zero or negative count allocates nothing, and it leaves k positive for the unsigned
    // comparison below.
    if (_error != tarvNOERROR || k <= 0) continue;
    if (static_cast<uint32_t>(k) > remaining() / min_dev_bytes) {
      refuse(__FILE_NAME__, __LINE__);
      break;
    }
    c.dev_info[i] = new config_dev_t[k];
    for (int32_t j = 0; j < k && _error == tarvNOERROR; ++j) unpackDevInfo(c.dev_info[i][j]);
  }
  if (_error != tarvNOERROR) c.clear();
}
