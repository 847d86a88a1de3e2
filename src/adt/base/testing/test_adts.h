// Value types for the tests and benchmarks of the type framework, standing in
// for the real types until their libraries exist: a 4-byte integer, a
// decimal-like type with precision and scale, and a type that answers the
// fixed capabilities of any registered type. Never linked by the framework.
#pragma once

#include <cstdint>

#include "base_adt.h"

// The required operations that the test types do not need answer
// adtNOT_IMPLEMENTED, recorded.
class TestAdtBase : public baseAdt {
 public:
  uint32_t instanceSize() const override { return baseInstanceSize(); }
  int adtAsciiToMem(AsciiReader&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int adtMemToAscii(AsciiWriter&, const char*) override {
    return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  }
  int deLinearize(uint16_t, const char*, int&, bool) override {
    return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  }
  int print(const char*) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int estSize(const char*, int, int&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int estDbSize(int&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int memToPGStr(char*, int32_t, bool) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int memToTVStr(char*, int32_t, coord_cl*, bool) override {
    return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  }
};

// INT-like: a signed 32-bit value, stored as 4 big-endian bytes. Defines only
// equal and lessThan of the comparisons.
class TestIntAdt : public TestAdtBase {
 public:
  explicit TestIntAdt(int32_t v = 0) : value(v) {}

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_Int4Adt); }
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // Exactly 4 bytes, else adtCORRUPT_ADT_DATA.
  int dbToMem(const char* bytes, int& len, bool share) override;
  baseAdt* dupBaseType() override { return new TestIntAdt; }
  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool isBTreeIndexable() const override { return true; }
  bool isHashable() const override { return true; }
  bool isSortable() const override { return true; }
  int getIndexType(char* buf, int32_t len) const override;
  int getHashValue(int& h) override;
  // Counts its calls, so tests can see that a copy went through a reset.
  void reset() override { ++resets; }

  int32_t value;
  int resets = 0;
};

// DECIMAL-like: precision and scale as its parameters. The default has
// precision 37 (none given) and reports no parameters. setParams takes two
// entries, 1 <= precision <= 36 and 0 <= scale <= precision; its stored length
// is 1 + (precision + 1) / 2 bytes.
class TestDecAdt : public TestAdtBase {
 public:
  AdtInfo::AttrType myType() const override;
  int getParams(StringArray& p) const override;
  int setParams(const StringArray& p) override;
  int getInternalSize(float& size) override;
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  int dbToMem(const char* bytes, int& len, bool share) override;
  baseAdt* dupBaseType() override { return new TestDecAdt; }
  bool equal(const baseAdt& o) const override;

  int32_t precision = 37;
  int32_t scale = 0;
};

// Any registered type: answers its identifier and the capabilities the type
// table gives it, so a registry can be filled without the real classes.
class TestTableAdt : public TestAdtBase {
 public:
  explicit TestTableAdt(AdtInfo::_AttrType id) : _id(id) {}
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(_id); }
  int memToDb() override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int memToDb(char*, int&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int dbToMem(const char*, int&, bool) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  baseAdt* dupBaseType() override { return new TestTableAdt(_id); }
  bool equal(const baseAdt&) const override { return false; }
  bool isBTreeIndexable() const override;
  bool isHashable() const override;
  bool isSortable() const override;
  bool isSpatial() const override;

 private:
  AdtInfo::_AttrType _id;
};

// A record access object that only exists to be pointed at.
class TestAccess : public AdtAccess {
 public:
  int destroyRecord(const TV_Oid&) override { return 0; }
  int createRec(const TV_Fid&, const char*, unsigned long, TV_Oid&, bool, bool& compressed, char*,
                unsigned long) override {
    compressed = false;
    return 0;
  }
  int updateRec(TV_Oid&, const char*, unsigned long, bool, bool& compressed, char*,
                unsigned long) override {
    compressed = false;
    return 0;
  }
  int appendRec(TV_Oid&, const char*, unsigned long) override { return 0; }
  int getRecord(const TV_Oid&, char*, unsigned long, unsigned long& length, bool, char*,
                unsigned long) override {
    length = 0;
    return 0;
  }
  int storeNameToFid(LargeStoresAdt*, int) override { return 0; }
};
