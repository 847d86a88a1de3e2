// The message form of the attribute, index and key-bound records: item by
// item as Valise items (big-endian, every item on a multiple of 4), never a
// copy of the memory layout. The bytes come from another process, so
// unpacking refuses what this system never writes (a truncated message, a
// name without its NUL or too long for its field, a box of more than four
// dimensions, an unknown kind) with an error number instead of cutting or
// guessing.
#include <cstring>

#include "attr_rec.h"
#include "save_error.h"
#include "valise.h"

namespace {

// The text of a name block into an 80-byte field: an empty block empties
// the field; a text that does not fit is refused, never cut into another
// name.
int unpackName(Valise& v, char* field, std::size_t size) {
  const char* text = nullptr;
  v.unpackAString(text);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  if (text == nullptr) {
    field[0] = '\0';
    return 0;
  }
  const std::size_t len = std::strlen(text);
  if (len >= size) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  std::memcpy(field, text, len + 1);
  return 0;
}

}  // namespace

void MinMaxVal::pack(Valise& v) const {
  v.packAnInt(kind);
  if (kind == eInteger)
    v.packAnInt(GetInt());
  else
    v.packADouble(GetDouble());
}

int MinMaxVal::unpack(Valise& v) {
  int32_t k = 0;
  v.unpackAnInt(k);
  std::memset(buf, 0, sizeof buf);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  if (k == eInteger) {
    int32_t i = 0;
    v.unpackAnInt(i);
    Set(static_cast<int>(i));
  } else if (k == eDouble) {
    double d = 0;
    v.unpackADouble(d);
    Set(d);
  } else {
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  }
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  return 0;
}

void IndexRec::pack(Valise& v) const {
  v.packAString(name);
  v.packABool(clustered);
  v.packAnInt(type);
  v.packATarvRectangle(universe);
  minValue.pack(v);
  maxValue.pack(v);
  v.packAnInt(numUniqKeys);
}

int IndexRec::unpack(Valise& v) {
  if (int e = unpackName(v, name, sizeof name)) return traceError(e, __FILE_NAME__, __LINE__);
  v.unpackABool(clustered);
  ::IdxType t = ::NoIndex;
  v.unpackAnIdxType(t);
  type = static_cast<IdxType>(t);
  // The block's length gives the dimension; more than four is refused.
  v.unpackATarvRectangle(universe);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  if (int e = minValue.unpack(v)) return traceError(e, __FILE_NAME__, __LINE__);
  if (int e = maxValue.unpack(v)) return traceError(e, __FILE_NAME__, __LINE__);
  v.unpackAnInt(numUniqKeys);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  return 0;
}

void AttrRec::pack(Valise& v) const {
  v.packAString(name);
  v.packAnInt(length);
  // The type number and its parameter text; packing the text also keeps it
  // as the parameter list's packed form.
  v.packAnAttrType(type);
  v.packABool(isNotNull);
  v.packAnInt(offset);
  idx.pack(v);
  v.packAUChar(status);
  v.packATid(tid);
  v.packARid(rid);
  v.packAUInt(extentId);
  v.packAUInt(attrId);
}

int AttrRec::unpack(Valise& v) {
  if (int e = unpackName(v, name, sizeof name)) return traceError(e, __FILE_NAME__, __LINE__);
  v.unpackAnInt(length);
  v.unpackAnAttrType(type);
  v.unpackABool(isNotNull);
  v.unpackAnInt(offset);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  if (int e = idx.unpack(v)) return traceError(e, __FILE_NAME__, __LINE__);
  v.unpackAUChar(status);
  v.unpackATid(tid);
  v.unpackARid(rid);
  v.unpackAUInt(extentId);
  v.unpackAUInt(attrId);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  return 0;
}
