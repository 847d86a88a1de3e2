// TVOID (OidAdt) and FID (FidAdt): the value types of object and file
// identifiers (tv_oid.h). TVOID is the type of every tuple's "__oid" and of
// any attribute, literal or result holding a record's identifier, with the
// methods SYSNODE and DISK; FID names a storage-manager file on a disk.
//
// Stored form: the identifier record's own bytes, fillers included (20 bytes
// for TVOID, 12 for FID, big-endian; layouts in tv_oid.h). Text form: the
// dotted numbers ("2.0.1.12.7.3", "2.0.1.12") as one delimited chunk of the
// scheme's string delimiter, so bare in the string scheme and between double
// quotes in load files and inside another value's text.
#pragma once

#include <cstdint>

#include "base_adt.h"
#include "tv_oid.h"

// What TVOID and FID share: every form of their record Id, which is the
// whole value. Both are instantiated in id_adts.cpp.
template <typename Id, AdtInfo::_AttrType kType>
class IdAdt : public baseAdt {
 public:
  static constexpr int kStoredLen = static_cast<int>(Id::kStoredLen);

  // Holds the null identifier with zero fillers.
  IdAdt() = default;
  IdAdt(const IdAdt& o) : baseAdt() { *this = o; }
  // The identifier's fields (not the fillers) and the access object; a copy
  // of the other's buffer when it has one (this value's own otherwise
  // stays). The null flag stays.
  IdAdt& operator=(const IdAdt& o);

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kType); }
  uint32_t instanceSize() const override { return sizeof(*this) + _maxSize; }
  // A malformed identifier text (not the record's numbers with one
  // separator between each two, or more than blanks after them) is
  // adtINPUT_DATA_CORRUPT and leaves the null identifier; nothing is half
  // set. A chunk the reader cannot take leaves the identifier as it was.
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* text = nullptr) override;
  int memToDb() override;
  // buf holds kStoredLen bytes. Inline, as is dbToMem, since a scan writes
  // and reads one per tuple.
  int memToDb(char* buf, int& len) override {
    len = kStoredLen;
    _id.toBytes(buf);
    return 0;
  }
  // Exactly kStoredLen bytes, fillers taken too; any other length is
  // adtCORRUPT_ADT_DATA with the identifier unchanged.
  int dbToMem(const char* bytes, int& len, bool) override {
    if (bytes == nullptr || len != kStoredLen) return refuseStored();
    _id.fromBytes(bytes);
    return 0;
  }
  // A non-zero flag: a little-endian sender's bytes, each field reversed;
  // the fillers stay.
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  int print(const char* label) override;
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;

  // With a value of the same type only; one of another type is in no
  // relation but "not equal".
  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  // Not defined for identifiers: records adtINVALID_OP and answers false.
  bool overlap(const baseAdt& o) const override;

 protected:
  // Records adtCORRUPT_ADT_DATA for a stored form of the wrong length.
  static int refuseStored();
  // The other value as one of this type, or null.
  const IdAdt* sameType(const baseAdt& o) const { return dynamic_cast<const IdAdt*>(&o); }

  Id _id;
};

class OidAdt : public IdAdt<TV_Oid, AdtInfo::_OidAdt> {
 public:
  const TV_Oid& oid() const { return _id; }
  // The six fields, not the fillers.
  void set(const TV_Oid& o) { _id = o; }
  bool operator==(const OidAdt& o) const { return _id == o._id; }
  bool operator<(const OidAdt& o) const { return _id < o._id; }

  baseAdt* dupBaseType() override;
  // The null identifier (fillers stay); the null flag and buffer stay.
  void reset() override { _id.reset(); }

  // SYSNODE and DISK (self is this value, the result an INT); every other
  // function goes to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;
  bool isHashable() const override { return true; }
  // node * 1000 + disk as a 4-byte integer key, big-endian, owned: every
  // identifier of one disk hashes alike.
  int hashKey(AdtKey& key) override;
  bool isSortable() const override { return true; }
  // -1, 0 or 1 in identifier order; another type is refused with
  // adtFAILURE, never read as an identifier.
  int compare(baseAdt& o, int& result) override;

  // The node or disk number into result, an INT value (its stored form);
  // adtFAILURE for a result of another type. The null flag stays.
  virtual int node(baseAdt& result) const;
  virtual int disk(baseAdt& result) const;
};

class FidAdt : public IdAdt<TV_Fid, AdtInfo::_FidAdt> {
 public:
  const TV_Fid& fid() const { return _id; }
  // The four fields, not the filler.
  void set(const TV_Fid& f) { _id = f; }

  baseAdt* dupBaseType() override;
  // reset is the base's: the file identifier stays.
};
