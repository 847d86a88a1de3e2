// BLOB (BlobAdt): a binary large object, a one-dimensional byte array with
// three STRING descriptions beside it. Where the bytes live, the second load
// phase, equality (the bytes only) and hashing are the array family's; the
// forms are the BLOB's own, since they carry the descriptions.
//
// Tuple form (also the client form), big-endian:
//   offset   size    field
//   0        L0      description 0, its NUL, pad to a multiple of 4
//   L0       L1      description 1, likewise
//   L0+L1    L2      description 2, likewise
//   L        rest    the array record (n_array_adt.h), padded to 4
// Li = strlen(di) + 1 rounded up to a multiple of 4; pads are zeros when
// written and never read. Three empty descriptions and no bytes: 24 bytes.
//
// Text form: the list delimiter's opening part, the three descriptions as
// STRING values separated by the list separator, ";", the byte count, ";",
// the array's values part, the closing part. In a load file:
//   <"a", "b", "c"; 2; <1, 2>>
#pragma once

#include <cstdint>

#include "one_d_array_adt.h"
#include "string_adt.h"

class BlobAdt : public OneDArrayAdt<char> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_BlobAdt;
  static constexpr int kDescriptions = 3;

  BlobAdt() = default;
  ~BlobAdt() override = default;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  uint32_t instanceSize() const override;

  // The size of the tuple form.
  uint32_t calculateSize() const;
  int estDbSize(int& size) override;
  int memToDb() override;
  int memToDb(char* buf, int& size) override;
  // Every description must end (its NUL) inside the len bytes given and the
  // array record must be sound within them; otherwise adtCORRUPT_ADT_DATA,
  // the array part left empty.
  int dbToMem(const char* data, int& len, bool borrow) override;
  // A little-endian sender's form is refused (adtNOT_IMPLEMENTED).
  int deLinearize(uint16_t order, const char* data, int& len, bool borrow) override;
  int estSize(const char* data, int len, int& size) override;

  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* dataFileName = nullptr) override;
  int print(const char* label) override;
  // The descriptions, each followed by ", ", then the array's display
  // string; adtPGSTR_BUF_OVERFLOW when they do not fit.
  int memToPGStr(char* dst, int32_t len, bool flag) override;
  int memToTVStr(char* dst, int32_t len, coord_cl* coords, bool flag) override;

  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The characters of description i (0 to 2); any other index answers null
  // with adtBAD_INDEX recorded.
  const char* getDescVal(int i) const;
  StringAdt& desc(int i) { return desc_[i]; }

 private:
  StringAdt desc_[kDescriptions];
};
