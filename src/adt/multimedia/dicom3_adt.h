// DICOM3 (Dicom3Adt): a BLOB whose bytes are one DICOM object, loaded,
// stored and written exactly as a BLOB; it adds GETMEMBER, the value of one
// data element named by its group and element numbers, as a STRING
// (dicom_parse.h walks the elements).
#pragma once

#include "blob_adt.h"

class StringAdt;

class Dicom3Adt : public BlobAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_Dicom3Adt;

  Dicom3Adt() = default;
  ~Dicom3Adt() override = default;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  // GETMEMBER (_dicom3_get_member); every other call is the BLOB's.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // GETMEMBER: args are two INT values, group and element. The element is
  // searched in the first 1 MiB of the object; result is its value cut at
  // 255 bytes and at its first zero byte, or "Unrecognized" when it is not
  // found or the parser failed (whose error is then returned). A failure to
  // read the bytes leaves result unchanged.
  int getMetaDataMember(const baseAdt* const* args, short nargs, StringAdt& result);
};
