// Bodies of the session layer's catalog records: attributes, index key
// bounds, partitionings and load counts.
#include "attr_rec.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog.h"
#include "extent_rec.h"
#include "save_error.h"
#include "valise.h"

void MinMaxVal::Set(int v) {
  // Only the first four bytes of value are written, so the other four may still hold part of an
  // earlier double. Compare through the getters, not byte by byte.
  const int32_t i = v;
  std::memcpy(value, &i, sizeof i);
  kind = eInteger;
}

void MinMaxVal::Set(double v) {
  std::memcpy(value, &v, sizeof v);
  kind = eDouble;
}

// The number is read from the whole of text, not from the cut copy in buf. text must not point
// into buf, which is emptied first.
void MinMaxVal::Set(Kind k, const char* text) {
  buf[0] = '\0';
  if (text != nullptr) std::strncat(buf, text, buf_size - 1);
  if (k == eDouble) {
    Set(text == nullptr ? 0.0 : std::strtod(text, nullptr));
  } else {
    // Clamped before the narrowing cast: "99999999999" gives INT32_MAX.
    const long long v = text == nullptr ? 0 : std::strtoll(text, nullptr, 10);
    Set(static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v));
  }
}

// An integer must use up the whole text and fit 32 bits. "12x" and "3000000000" therefore become
// doubles, and so does null or empty text, as 0.
void MinMaxVal::Set(const char* text) {
  bool integer = false;
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    integer = *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
  }
  Set(integer ? eInteger : eDouble, text);
}

int MinMaxVal::GetInt() const {
  if (kind == eDouble) return static_cast<int>(GetDouble());
  int32_t i;
  std::memcpy(&i, value, sizeof i);
  return i;
}

double MinMaxVal::GetDouble() const {
  if (kind == eInteger) return GetInt();
  double d;
  std::memcpy(&d, value, sizeof d);
  return d;
}

// Overwrites any text kept by Set. Seventeen digits let a double be read back exactly.
const char* MinMaxVal::GetString() {
  if (kind == eInteger)
    std::snprintf(buf, sizeof buf, "%d", GetInt());
  else
    std::snprintf(buf, sizeof buf, "%.17g", GetDouble());
  return buf;
}

bool MinMaxVal::operator==(const MinMaxVal& o) const {
  return kind == o.kind &&
         (kind == eInteger ? GetInt() == o.GetInt() : GetDouble() == o.GetDouble());
}

// Fields are listed one by one so that status, tid and rid stay the target's; a new field must be
// added here to be copied.
void AttrRec::copyAttrRec(const AttrRec& src) {
  if (this == &src) return;
  std::memcpy(name, src.name, sizeof name);
  length = src.length;
  type = src.type;
  isNotNull = src.isNotNull;
  extentId = src.extentId;
  idx = src.idx;
  attrId = src.attrId;
  offset = src.offset;
}

bool PartRec::init(tarv_op_t::part_flag_t s, const char* attr) {
  partStrategy = s;
  return init(attr);
}

// The name is cleared first, so a refused one leaves it empty, while the strategy set by the other
// overload stays.
bool PartRec::init(const char* attr) {
  partAttrName[0] = '\0';
  if (attr == nullptr) return false;
  const size_t n = std::strlen(attr);
  if (n >= sizeof partAttrName) return false;
  std::memcpy(partAttrName, attr, n + 1);
  return true;
}

namespace {

PartRec makeNullPartRec() {
  PartRec r(tarv_op_t::SELF, "");
  r.partMap.init(64);
  return r;
}

}  // namespace

const PartRec PartRec::null = makeNullPartRec();

void Statistics::pack(Valise& v) const {
  v.packAnInt(_objCnt);
  v.packAnInt(_bytesLoaded);
}

// Reads into locals, so a failure at either int leaves both counts unchanged.
int Statistics::unpack(Valise& v) {
  int32_t n = 0, b = 0;
  v.unpackAnInt(n);
  v.unpackAnInt(b);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  _objCnt = n;
  _bytesLoaded = b;
  return 0;
}
