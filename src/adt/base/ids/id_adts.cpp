// TVOID and FID values (id_adts.h). The two share every form but their
// record; the helpers below are written once over the record type.
#include "id_adts.h"

#include <cstring>
#include <iostream>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "udf_input.h"
#include "w_base.h"
#include "w_endian.h"

namespace {

// A text of up to 50 characters and its NUL: longer than any identifier's.
constexpr int kChunkSize = 51;

template <typename Id>
struct IdFacts;
template <>
struct IdFacts<TV_Oid> {
  static constexpr const char* suffix = "OidAdt";
  static constexpr const char* what = "object identifier";
  static constexpr const char* name = "TVOID";
};
template <>
struct IdFacts<TV_Fid> {
  static constexpr const char* suffix = "FidAdt";
  static constexpr const char* what = "file identifier";
  static constexpr const char* name = "FID";
};

// One delimited chunk of the scheme's string delimiter, read whole as an
// identifier. A chunk that cannot be read leaves id as it was; one that is
// no identifier leaves the null identifier, so no field is half set.
template <typename Id>
int readIdText(AsciiReader& r, Id& id) {
  AsciiConversion conversion(r, IdFacts<Id>::suffix);
  char text[kChunkSize];
  if (int rc = r.read_delimited_chunk(text, sizeof text, r.string_delimiter(), true))
    return ADT_TRACE(rc);
  if (!parseIdText(text, std::strlen(text), id)) {
    id.reset();
    r.set_error(adtINPUT_DATA_CORRUPT) << "Bad " << IdFacts<Id>::what << " \"" << text << '"';
    return ADT_TRACE(adtINPUT_DATA_CORRUPT);
  }
  return 0;
}

template <typename Id>
int writeIdText(AsciiWriter& w, const Id& id) {
  AsciiConversion conversion(w, IdFacts<Id>::suffix);
  char text[TV_Oid::kTextSize];
  id.formatText(text);
  if (int rc = w.write_delimited_chunk(text, w.string_delimiter())) return ADT_TRACE(rc);
  return 0;
}

// SYSNODE's and DISK's answer into an INT result through its stored form,
// which every INT value reads, so this layer needs no INT class.
int setIntResult(baseAdt& result, uint16_t v, const char* what) {
  if (result.myType().baseType() != AdtInfo::_Int4Adt) {
    ADTError e(adtFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << what << " into a value that is not an INT";
    return adtFAILURE;
  }
  char bytes[4];
  w_be::store32(bytes, v);
  int len = 4;
  if (int rc = result.dbToMem(bytes, len, false)) return ADT_TRACE(rc);
  return 0;
}

}  // namespace

// --- what both share

template <typename Id, AdtInfo::_AttrType kType>
IdAdt<Id, kType>& IdAdt<Id, kType>::operator=(const IdAdt& o) {
  if (&o == this) return *this;
  _id = o._id;
  _access = o._access;
  copyBufferOf(o);
  return *this;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::adtAsciiToMem(AsciiReader& reader) {
  return readIdText(reader, _id);
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::adtMemToAscii(AsciiWriter& writer, const char*) {
  return writeIdText(writer, _id);
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::memToDb() {
  allocate(kStoredLen);
  _id.toBytes(_data);
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::refuseStored() {
  return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) {
  if (swapByteOrder == 0) {
    if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
    return 0;
  }
  // A little-endian sender's bytes: the same length, each field reversed.
  if (bytes == nullptr || len != kStoredLen) return refuseStored();
  _id.fromSwappedBytes(bytes);
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " : " << _id << std::endl;
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::estSize(const char*, int, int& size) {
  size = kStoredLen;
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::estDbSize(int& size) {
  size = kStoredLen;
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::memToPGStr(char* buf, int32_t len, bool) {
  char text[TV_Oid::kTextSize];
  const int n = _id.formatText(text);
  // Nothing is written when the text and its NUL do not fit.
  if (len <= 0 || n > len - 1) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  std::memcpy(buf, text, static_cast<size_t>(n) + 1);
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
int IdAdt<Id, kType>::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::equal(const baseAdt& o) const {
  const IdAdt* other = sameType(o);
  return other != nullptr && _id == other->_id;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::lessThan(const baseAdt& o) const {
  const IdAdt* other = sameType(o);
  return other != nullptr && _id < other->_id;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::lessOrEqual(const baseAdt& o) const {
  const IdAdt* other = sameType(o);
  return other != nullptr && _id <= other->_id;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::greaterThan(const baseAdt& o) const {
  const IdAdt* other = sameType(o);
  return other != nullptr && _id > other->_id;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::greaterOrEqual(const baseAdt& o) const {
  const IdAdt* other = sameType(o);
  return other != nullptr && _id >= other->_id;
}

template <typename Id, AdtInfo::_AttrType kType>
bool IdAdt<Id, kType>::overlap(const baseAdt&) const {
  ADTError e(adtINVALID_OP);
  e << ELoc(__FILE_NAME__, __LINE__) << "OVERLAPS is not defined for " << IdFacts<Id>::name;
  return false;
}

template class IdAdt<TV_Oid, AdtInfo::_OidAdt>;
template class IdAdt<TV_Fid, AdtInfo::_FidAdt>;

// instanceSize counts the shared part: the two classes add no members.
static_assert(sizeof(OidAdt) == sizeof(IdAdt<TV_Oid, AdtInfo::_OidAdt>));
static_assert(sizeof(FidAdt) == sizeof(IdAdt<TV_Fid, AdtInfo::_FidAdt>));

// --- TVOID

baseAdt* OidAdt::dupBaseType() {
  baseAdt* v = new (std::nothrow) OidAdt;
  // Out of memory for a value: the process cannot go on.
  w_assert_at(v != nullptr, "OidAdt", __LINE__);
  return v;
}

int OidAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  if (f != AdtInfo::_node_oid && f != AdtInfo::_disk_oid)
    return baseAdt::invoke(in, result, services);
  if (result == nullptr) {
    ADTError e(adtFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << "SYSNODE or DISK without a result value";
    return adtFAILURE;
  }
  const int rc = f == AdtInfo::_node_oid ? node(*result) : disk(*result);
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int OidAdt::hashKey(AdtKey& key) {
  const uint32_t k = static_cast<uint32_t>(_id.getNode()) * 1000u + _id.getDisk();
  char bytes[4];
  w_be::store32(bytes, k);
  key.copy(AdtKey::_IntKey, 4, bytes);
  return 0;
}

int OidAdt::compare(baseAdt& o, int& result) {
  const OidAdt* other = dynamic_cast<const OidAdt*>(&o);
  if (other == nullptr) {
    ADTError e(adtFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << "TVOID compared with a value of another type";
    return adtFAILURE;
  }
  const TV_Oid& theirs = other->_id;
  result = _id < theirs ? -1 : (_id == theirs ? 0 : 1);
  return 0;
}

int OidAdt::node(baseAdt& result) const { return setIntResult(result, _id.getNode(), "SYSNODE"); }

int OidAdt::disk(baseAdt& result) const { return setIntResult(result, _id.getDisk(), "DISK"); }

// --- FID

baseAdt* FidAdt::dupBaseType() {
  baseAdt* v = new (std::nothrow) FidAdt;
  // Out of memory for a value: the process cannot go on.
  w_assert_at(v != nullptr, "FidAdt", __LINE__);
  return v;
}
