// The test value types.
#include "test_adts.h"

#include <cstdlib>
#include <cstring>

#include "type_table.h"
#include "w_endian.h"

// Converts test values to and from fixed big-endian bytes, and answers the type, parameter, hash
// and capability questions asked of them. An integer takes 4 bytes and a decimal 8, and each
// dbToMem accepts exactly the length its memToDb produces. The comparisons cast their argument
// unchecked, so both sides must be of the same class.
int TestIntAdt::memToDb() {
  allocate(4);
  w_be::store32(_data, static_cast<uint32_t>(value));
  return 0;
}

// len is only set here, not read as a capacity: buf must already have room for 4 bytes.
int TestIntAdt::memToDb(char* buf, int& len) {
  w_be::store32(buf, static_cast<uint32_t>(value));
  len = 4;
  return 0;
}

int TestIntAdt::dbToMem(const char* bytes, int& len, bool) {
  if (len != 4 || bytes == nullptr) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  value = static_cast<int32_t>(w_be::load32(bytes));
  return 0;
}

bool TestIntAdt::equal(const baseAdt& o) const {
  return value == static_cast<const TestIntAdt&>(o).value;
}

bool TestIntAdt::lessThan(const baseAdt& o) const {
  return value < static_cast<const TestIntAdt&>(o).value;
}

int TestIntAdt::getIndexType(char* buf, int32_t len) const {
  if (len < 5) return ADT_SAVE_ERROR(adtFAILURE);
  std::strcpy(buf, "i4");
  return 0;
}

// Hashes the stored big-endian form, so the bytes hashed do not depend on the host's byte order.
int TestIntAdt::getHashValue(int& h) {
  char b[4];
  w_be::store32(b, static_cast<uint32_t>(value));
  return getBufferHashValue(b, 4, h);
}

AdtInfo::AttrType TestDecAdt::myType() const {
  StringArray p;
  // A default value, with precision 37, fails getParams and so reports its type without
  // parameters.
  if (getParams(p) == 0) return AdtInfo::AttrType(AdtInfo::_DecAdt, p);
  return AdtInfo::AttrType(AdtInfo::_DecAdt);
}

int TestDecAdt::getParams(StringArray& p) const {
  if (precision > 36) return adtNOT_IMPLEMENTED;
  p.SetSize(0);
  p << precision << scale;
  return 0;
}

int TestDecAdt::setParams(const StringArray& p) {
  // An empty list succeeds and keeps the current precision and scale.
  if (p.GetCount() == 0) return 0;
  if (p.GetCount() != 2 || p[0].String() == nullptr || p[1].String() == nullptr)
    return ADT_SAVE_ERROR(adtBAD_PARAMS);
  const int prec = std::atoi(p[0].String());
  const int sc = std::atoi(p[1].String());
  // Both numbers are checked before either is assigned, so a refused list changes nothing.
  if (prec < 1 || prec > 36 || sc < 0 || sc > prec) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  precision = prec;
  scale = sc;
  return 0;
}

int TestDecAdt::getInternalSize(float& size) {
  // Integer division rounds up: precision 5 gives 1 + 3 = 4, precision 36 gives 19.
  size = static_cast<float>(1 + (precision + 1) / 2);
  return 0;
}

int TestDecAdt::memToDb() {
  allocate(8);
  w_be::store32(_data, static_cast<uint32_t>(precision));
  w_be::store32(_data + 4, static_cast<uint32_t>(scale));
  return 0;
}

int TestDecAdt::memToDb(char* buf, int& len) {
  w_be::store32(buf, static_cast<uint32_t>(precision));
  w_be::store32(buf + 4, static_cast<uint32_t>(scale));
  len = 8;
  return 0;
}

int TestDecAdt::dbToMem(const char* bytes, int& len, bool) {
  if (len != 8 || bytes == nullptr) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // No range check, so the default precision 37 survives a round trip.
  precision = static_cast<int32_t>(w_be::load32(bytes));
  scale = static_cast<int32_t>(w_be::load32(bytes + 4));
  return 0;
}

bool TestDecAdt::equal(const baseAdt& o) const {
  const auto& d = static_cast<const TestDecAdt&>(o);
  return precision == d.precision && scale == d.scale;
}

// The identifier is used directly as the table index, so it must lie within kAdtTypes.
bool TestTableAdt::isBTreeIndexable() const { return kAdtTypes[_id].btree; }
bool TestTableAdt::isHashable() const { return kAdtTypes[_id].hash; }
bool TestTableAdt::isSortable() const { return kAdtTypes[_id].sort; }
bool TestTableAdt::isSpatial() const { return kAdtTypes[_id].spatial; }
