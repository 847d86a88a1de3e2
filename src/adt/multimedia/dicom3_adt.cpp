// Dicom3Adt: GETMEMBER over the object's first bytes (dicom3_adt.h).
#include "dicom3_adt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

int Dicom3Adt::getMetaDataMember(const baseAdt* const* args, short nargs, StringAdt& result) {
  const Int4Adt* group =
      nargs == 2 && args != nullptr && args[0] != nullptr && isA<Int4Adt>(*args[0])
          ? static_cast<const Int4Adt*>(args[0])
          : nullptr;
  const Int4Adt* element = group != nullptr && args[1] != nullptr && isA<Int4Adt>(*args[1])
                               ? static_cast<const Int4Adt*>(args[1])
                               : nullptr;
  if (element == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_dicom3_get_member);

  const int64_t n = std::min<int64_t>(dim(), dicom::kSearchLimit);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[n > 0 ? n : 1]);
  w_assert_at(bytes != nullptr, "dicom3Adt", __LINE__);
  if (n > 0)
    if (int rc = readSubArray(0, static_cast<unsigned int>(n), bytes.get(), 1))
      return ADT_TRACE(rc);

  char out[dicom::kResultSize];
  std::memset(out, 0, sizeof out);
  std::strcpy(out, "Unrecognized");
  int64_t valueLength = 0, pos = 0;
  int itemEnd = 0, found = 0;
  const int rc = ParseElement(group->getIntVal(), element->getIntVal(), valueLength, out,
                              sizeof out, itemEnd, n, pos, bytes.get(), found);
  result.setStrVal(out);
  return rc;
}
