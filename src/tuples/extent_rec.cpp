// The relation record's packed form (the record is the session layer's;
// its packed form travels with the tuple processors of this layer).
#include "session/extent_rec.h"

#include <cstring>

#include "save_error.h"
#include "valise.h"

const ExtentRec nullExtRec{};

bool ExtentRec::setName(const char* n) {
  if (n == nullptr) return false;
  const std::size_t len = std::strlen(n);
  if (len >= sizeof name) return false;
  std::memcpy(name, n, len + 1);
  return true;
}

void ExtentRec::pack(Valise& v) const {
  v.packAString(name);
  v.packAnInt(objCnt);
  v.packAnInt(objLen);
  v.packAnInt(fixedObjLen);
  v.packAnInt(avgObjLen);
  v.packAnInt(attrPtr);
  v.packAnInt(attrCnt);
  v.packAnInt(indexCnt);
  v.packAnInt(extentId);
  v.packARid(rid);
  v.packAChar(status);
  v.packATid(tid);
  v.packAnInt(isView);
}

int ExtentRec::unpack(Valise& v) {
  const char* text = nullptr;
  v.unpackAString(text);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  // A relation name always fits the field; a longer one is no record this
  // system wrote, and it is refused rather than cut into another name.
  if (text == nullptr)
    name[0] = '\0';
  else if (!setName(text))
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  v.unpackAnInt(objCnt);
  v.unpackAnInt(objLen);
  v.unpackAnInt(fixedObjLen);
  v.unpackAnInt(avgObjLen);
  v.unpackAnInt(attrPtr);
  v.unpackAnInt(attrCnt);
  v.unpackAnInt(indexCnt);
  v.unpackAnInt(extentId);
  v.unpackARid(rid);
  v.unpackAChar(status);
  v.unpackATid(tid);
  v.unpackAnInt(isView);
  if (v.error() != 0) return traceError(v.error(), __FILE_NAME__, __LINE__);
  return 0;
}
