// Dicom3Adt: GETMEMBER over the object's first bytes (dicom3_adt.h).
#include "dicom3_adt.h"

#include <algorithm>
#include <cstring>

#include "chunk.h"
#include "dicom_parse.h"
#include "integer_adt.h"
#include "scalar_shape.h"
#include "string_adt.h"

baseAdt* Dicom3Adt::dupBaseType() { return newValue<Dicom3Adt>(); }

int Dicom3Adt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  if (in.funcId() != AdtInfo::_dicom3_get_member) return BlobAdt::invoke(in, result, services);
  StringAdt* text = asA<StringAdt>(result);
  if (text == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  if (int rc = getMetaDataMember(in.argArray(), static_cast<short>(in.numArgs()), *text))
    return ADT_TRACE(rc);
  return 0;
}

namespace {

// The value's bytes where they lie: the local chunk, or one chunk at a time
// of a chunked value (a 1-dimensional array's chunk k holds the bytes from
// k times the chunk extent).
class ValueSource : public DicomSource {
 public:
  explicit ValueSource(Dicom3Adt& v) : v_(v) {}
  int segment(int64_t at, int64_t& start, const char*& bytes, int64_t& size) override {
    if (v_.islocal()) {
      start = 0;
      bytes = v_.localData();
      size = v_.dim();
      return 0;
    }
    NChunk<char>* c = nullptr;
    if (extent_ == 0) {
      if (int rc = v_.getChunk(0, c)) return failed(rc);
      extent_ = c->dimenSz()[0];
      if (extent_ == 0) return failed(ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA));
    }
    const uint32_t k = static_cast<uint32_t>(at / extent_);
    if (int rc = v_.getChunk(k, c)) return failed(rc);
    start = int64_t{k} * extent_;
    if (c->upperLeftPt()[0] != start || c->dimenSz()[0] != extent_)
      return failed(
          ADT_REPORT(adtCORRUPT_ADT_DATA, "chunk ", k, " is not where its number puts it"));
    bytes = c->locData();
    size = std::min<int64_t>(extent_, int64_t{v_.dim()} - start);
    return 0;
  }
  int failure() const { return failure_; }

 private:
  int failed(int rc) {
    failure_ = rc;
    return ADT_TRACE(rc);
  }

  Dicom3Adt& v_;
  uint32_t extent_ = 0;
  int failure_ = 0;
};

}  // namespace

int Dicom3Adt::getMetaDataMember(const baseAdt* const* args, short nargs, StringAdt& result) {
  const Int4Adt* group =
      nargs == 2 && args != nullptr && args[0] != nullptr && isA<Int4Adt>(*args[0])
          ? static_cast<const Int4Adt*>(args[0])
          : nullptr;
  const Int4Adt* element = group != nullptr && args[1] != nullptr && isA<Int4Adt>(*args[1])
                               ? static_cast<const Int4Adt*>(args[1])
                               : nullptr;
  if (element == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_dicom3_get_member);
  // An object in external form holds no bytes yet.
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);

  // The walk reads the bytes where they lie, within the first 1 MiB.
  const int64_t n = std::min<int64_t>(dim(), dicom::kSearchLimit);
  ValueSource source(*this);
  char out[dicom::kResultSize];
  std::memset(out, 0, sizeof out);
  std::strcpy(out, "Unrecognized");
  int64_t valueLength = 0, pos = 0;
  int itemEnd = 0, found = 0;
  const int rc = ParseElement(group->getIntVal(), element->getIntVal(), valueLength, out,
                              sizeof out, itemEnd, n, pos, source, found);
  // A failure to read the bytes leaves the result alone.
  if (source.failure() != 0) return ADT_TRACE(rc);
  result.setStrVal(out);
  return rc;
}
