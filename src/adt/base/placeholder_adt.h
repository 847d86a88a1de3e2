// The prototype of a registered type whose library has not installed its own:
// it answers its type identifier and the fixed capabilities of the type table,
// and "not implemented" to everything else.
#pragma once

#include "base_adt.h"

class PlaceholderAdt : public baseAdt {
 public:
  explicit PlaceholderAdt(AdtInfo::_AttrType id) : _id(id) {}

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(_id); }
  uint32_t instanceSize() const override { return sizeof(*this) + baseInstanceSize(); }
  int adtAsciiToMem(AsciiReader&) override { return notBuilt(); }
  int adtMemToAscii(AsciiWriter&, const char*) override { return notBuilt(); }
  int memToDb() override { return notBuilt(); }
  int memToDb(char*, int&) override { return notBuilt(); }
  int dbToMem(const char*, int&, bool) override { return notBuilt(); }
  int deLinearize(uint16_t, const char*, int&, bool) override { return notBuilt(); }
  int print(const char*) override { return notBuilt(); }
  int estSize(const char*, int, int&) override { return notBuilt(); }
  int estDbSize(int&) override { return notBuilt(); }
  int memToPGStr(char*, int32_t, bool) override { return notBuilt(); }
  int memToTVStr(char*, int32_t, coord_cl*, bool) override { return notBuilt(); }
  // No value of a type that is not built can be made.
  baseAdt* dupBaseType() override { return nullptr; }
  bool equal(const baseAdt&) const override { return false; }

  bool isBTreeIndexable() const override;
  bool isHashable() const override;
  bool isSpatial() const override;
  bool isSortable() const override;
  // The key text of the type table; DECIMAL's depends on the precision of a
  // value and is not implemented here.
  int getIndexType(char* buf, int32_t len) const override;

 private:
  // Records adtNOT_IMPLEMENTED naming the type.
  int notBuilt() const;

  AdtInfo::_AttrType _id;
};
