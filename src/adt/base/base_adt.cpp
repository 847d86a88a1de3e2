// The defaults of the value base class and its buffer of the stored form.
#include "base_adt.h"

#include <cstring>
#include <new>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "block_memory.h"
#include "w_base.h"

namespace {

// Room for a value of n bytes with its tag, or null when the general
// allocator has none (nothrow).
template <bool Throws>
void* makeValue(std::size_t n) {
  BlockArena* arena = ValueArenaScope::arena();
  if (arena != nullptr && n <= BlockArena::kLargest) return arena->take(n);
  void* base = Throws ? ::operator new(tagged_alloc::kHead + n)
                      : ::operator new(tagged_alloc::kHead + n, std::nothrow);
  if (base == nullptr) return nullptr;
  *static_cast<std::uintptr_t*>(base) = tagged_alloc::kGeneral;
  return static_cast<char*>(base) + tagged_alloc::kHead;
}

}  // namespace

void* baseAdt::operator new(std::size_t n) { return makeValue<true>(n); }
void* baseAdt::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return makeValue<false>(n);
}
void baseAdt::operator delete(void* p, std::size_t n) noexcept {
  if (p != nullptr) tagged_alloc::releaseTagged(p, n);
}
// Only when a constructor throws after a nothrow new: its size is not known,
// and the head alone is poisoned.
void baseAdt::operator delete(void* p, const std::nothrow_t&) noexcept {
  if (p != nullptr) tagged_alloc::releaseTagged(p, 0);
}

baseAdt::~baseAdt() {
  // The buffer is the value's whenever it is set, also after allocate(0)
  // emptied it; resetDataPtr clears it when the buffer has been taken over.
  delete[] _data;
}

int baseAdt::getParams(StringArray&) const { return adtNOT_IMPLEMENTED; }
int baseAdt::setParams(const StringArray&) { return 0; }
int baseAdt::getInternalSize(float&) { return adtNOT_IMPLEMENTED; }
bool baseAdt::asciiSpacesAreSignificant(AsciiReader&) { return false; }

baseAdt* baseAdt::clone() {
  baseAdt* c = dupBaseType();
  if (c == nullptr) return nullptr;
  memToDb();
  c->_access = _access;
  int len = static_cast<int>(_size);
  c->dbToMem(_data, len, false);
  c->_isNull = _isNull;
  return c;
}

int baseAdt::checkArgs(AdtInfo::FuncId, baseAdt**, int16_t) const { return 0; }

bool baseAdt::lessThan(const baseAdt&) const { return false; }
bool baseAdt::notEqual(const baseAdt& o) const { return !equal(o); }
bool baseAdt::lessOrEqual(const baseAdt& o) const { return equal(o) || lessThan(o); }
bool baseAdt::greaterThan(const baseAdt& o) const {
  if (lessThan(o)) return false;
  return !equal(o);
}
bool baseAdt::greaterOrEqual(const baseAdt& o) const { return !lessThan(o); }
bool baseAdt::overlap(const baseAdt&) const { return false; }
bool baseAdt::notoverlap(const baseAdt& o) const { return !overlap(o); }

int baseAdt::copy(baseAdt& src) {
  if (int rc = src.memToDb()) return ADT_TRACE(rc);
  int len = static_cast<int>(src._size);
  if (int rc = dbToMem(src._data, len, false)) return ADT_TRACE(rc);
  _isNull = src._isNull;
  return 0;
}

int baseAdt::getMemUse(AdtInfo::FuncId, const baseAdt* const*, int32_t, const MemUseHint&,
                       MemUseInfo&) {
  return 0;
}

int baseAdt::setMemUse(AdtInfo::FuncId, baseAdt**, int32_t, const MemUseHint&, const MemUseSpec&,
                       LargeStoresAdt*) {
  return 0;
}

int baseAdt::getIndexType(char*, int32_t) const { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::indexKey(AdtKey&) const { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::hashKey(AdtKey&) { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::mbr(TarvRectangle&) const { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::mbr(RectangleAdt&) const { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::compare(baseAdt&, int&) { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
int baseAdt::getHashValue(int&) { return adtNOT_IMPLEMENTED; }

void baseAdt::growBuffer(uint32_t len) {
  char* p = new (std::nothrow) char[len];
  // Out of memory for a stored form: the process cannot go on.
  w_assert_at(p != nullptr, "baseAdt", __LINE__);
  std::memset(p, 0, len);
  if (_data != nullptr) {
    std::memcpy(p, _data, _maxSize);
    delete[] _data;
  }
  _data = p;
  _maxSize = len;
}

void baseAdt::copyBufferOf(const baseAdt& o) {
  if (o._data == nullptr || &o == this) return;
  char* p = new (std::nothrow) char[o._maxSize > 0 ? o._maxSize : 1];
  // Out of memory for a stored form: the process cannot go on.
  w_assert_at(p != nullptr, "baseAdt", __LINE__);
  std::memcpy(p, o._data, o._maxSize);
  delete[] _data;
  _data = p;
  _size = o._size;
  _maxSize = o._maxSize;
}

int baseAdt::asciiToMem(AsciiReader& reader) {
  if (!asciiSpacesAreSignificant(reader))
    if (int rc = reader.skip_spaces()) return ADT_TRACE(rc);
  if (reader.had_NULL()) {
    _isNull = true;
    return 0;
  }
  if (int rc = adtAsciiToMem(reader)) return ADT_TRACE(rc);
  return 0;
}

int baseAdt::memToAscii(AsciiWriter& writer, const char* text) {
  const int rc = _isNull ? writer.write_NULL() : adtMemToAscii(writer, text);
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int baseAdt::cloneIntoInstance(baseAdt& target) {
  if (target.myType().baseType() != myType().baseType()) return ADT_SAVE_ERROR(adtFAILURE);
  // A failure is passed on rather than leaving the target with stale bytes
  // reported as a copy.
  if (int rc = memToDb()) return ADT_TRACE(rc);
  int len = static_cast<int>(_size);
  target.reset();
  target._access = _access;
  if (int rc = target.dbToMem(_data, len, false)) return ADT_TRACE(rc);
  return 0;
}

int baseAdt::coerce(const AdtInfo::AttrType& t) {
  const AdtInfo::AttrType mine = myType();
  if (mine.deep_eq(t)) return 0;
  if (mine == t && !t.isParameterized()) return 0;
  if (mine == t && !mine.isParameterized()) {
    if (int rc = fitsParams(*t.params())) return ADT_TRACE(rc);
    return 0;
  }
  return ADT_SAVE_ERROR(adtCANT_COERCE);
}

int baseAdt::fitsParams(const StringArray&) const { return ADT_SAVE_ERROR(adtCANT_COERCE); }

int baseAdt::getBufferHashValue(const char* buf, uint32_t n, int& h) {
  // Unsigned arithmetic wraps as the 32-bit signed hash is meant to. Eight
  // steps h = h * 131 + byte at once are h * 131^8 plus each byte times its
  // power, whose products do not wait on one another.
  auto byte = [buf](uint32_t i) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(buf[i])));
  };
  constexpr uint32_t p1 = 131u, p2 = p1 * p1, p3 = p2 * p1, p4 = p3 * p1, p5 = p4 * p1,
                     p6 = p5 * p1, p7 = p6 * p1, p8 = p7 * p1;
  uint32_t v = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8)
    v = v * p8 + (byte(i) * p7 + byte(i + 1) * p6 + byte(i + 2) * p5 + byte(i + 3) * p4) +
        (byte(i + 4) * p3 + byte(i + 5) * p2 + byte(i + 6) * p1 + byte(i + 7));
  for (; i < n; ++i) v = v * p1 + byte(i);
  h = static_cast<int>(v);
  return 0;
}
