// The type registry: its tables, the installation of prototypes by the type
// libraries, the start-up check, value creation and the capability answers.
#include "adt_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base_adt.h"
#include "count_approx.h"
#include "fn_table.h"
#include "id_adts.h"
#include "large_stores.h"
#include "placeholder_adt.h"
#include "save_error.h"
#include "type_table.h"
#include "w_autodel.h"
#include "w_base.h"

// Builds and answers for a table of forty slots, each holding a type's name, stored size and
// prototype value. Libraries queue their installers first; start-up then resets the registry,
// fills each slot with a placeholder and lets the installers replace those in turn. New values are
// duplicated from the prototype in a slot, and most capability questions are passed on to it, so
// both depend on init() having run. An installed flag beside each slot tells a real prototype from
// a placeholder, and a frozen flag closes the table to further installs.
AdtInfo tarvAdtInfo;

namespace {
// The type libraries of this program; a handful at most.
constexpr int kMaxTypeLibraries = 16;
TypeLibraryInstaller typeLibraries[kMaxTypeLibraries];
int typeLibraryCount = 0;
}  // namespace

// Duplicates are looked for before the capacity check, so adding a known installer again succeeds
// even when the table is full. A library added after initTypeSystem() has run takes effect only
// when that runs again.
void addTypeLibrary(TypeLibraryInstaller install) {
  for (int i = 0; i < typeLibraryCount; ++i)
    if (typeLibraries[i] == install) return;
  // More libraries than there are type families: a programming error.
  w_assert_at(install != nullptr && typeLibraryCount < kMaxTypeLibraries, "adt_info", __LINE__);
  typeLibraries[typeLibraryCount++] = install;
}

void initTypeSystem() {
  // Must come before the installers, because init() deletes every prototype and clears the frozen
  // flag. Since the installers run in order, a later library replaces an earlier one's prototype
  // for the same type.
  tarvAdtInfo.init();
  for (int i = 0; i < typeLibraryCount; ++i) {
    // An installer fails only on prototypes that break the registry's rules
    // (a null one, an identifier out of range, a frozen registry).
    if (typeLibraries[i](tarvAdtInfo) != 0) {
      std::cerr << "A type library could not install its prototypes" << std::endl;
      w_base_t::assert_failed("adt_info", __LINE__);
    }
  }
}

// The types whose libraries are still to come: none. Each type's library
// took its id off this list as it installed its prototype: INT, REAL, BOOL,
// STRING, SMALLINT, TINYINT, BIGINT, DECIMAL, DATE, TIME, TIMESTAMP and HIST
// are adt_standard's, POINT, RECTANGLE, CLOSEDPOLYGON, POLYLINE, CIRCLE and
// SWCHEESEPOLY adt_spatial's, the arrays adt_array's, CLOB, BLOB and TEXT
// adt_text's, the rasters, VIDEO, DICOM3, URL, AUDIO, GIF, VIDEO1 and VIDEO2
// adt_multimedia's.
namespace {
// Storage for the empty list: a valid pointer with nothing behind its count.
const int kNoTypes[1] = {BaseAdtInfo::_dummyAdt};
}  // namespace
const int* const kTypesNotBuiltYet = kNoTypes;
const int kTypesNotBuiltYetCount = 0;

namespace {

// Holds the answer from the environment, so that traceMemUse() needs no lookup; false until
// setTraceVariables() runs.
bool traceMemUseFlag = false;

// The position of a word is its Operators value, so both must stay in the same order: "<=" stands
// at index 5, which is _le. stringToRelOp() and relOpToString() rely on this.
const char* const kRelOpWords[] = {"IS NULL", "IS NOT NULL", "=",  "!=",       "<",
                                   "<=",      ">",           ">=", "OVERLAPS", "NOT_OVERLAPS"};
constexpr int kRelOps = sizeof(kRelOpWords) / sizeof(kRelOpWords[0]);

// The decimal value of a text as atoi reads it (0 without digits), without
// atoi's undefined result on overflow.
long long decimalValue(const char* s) {
  if (s == nullptr) return 0;
  errno = 0;
  // Out-of-range text is clamped by strtoll to the limits of long long, which lets the callers'
  // own range checks catch it.
  return std::strtoll(s, nullptr, 10);
}

}  // namespace

// Fills in names and sizes only. The prototype slots stay null and the type families unset until
// init().
AdtInfo::AdtInfo() {
  init_names();
  adtSize.init_sizes();
}

AdtInfo::~AdtInfo() { clearPrototypes(); }

void AdtInfo::init_names() {
  for (int i = 0; i < NUM_ADTS; ++i) adtName._names[i] = kAdtTypes[i].name;
}

void AdtInfo::AdtSizeArray::init_sizes() {
  for (int i = 0; i < NUM_ADTS; ++i) _sizes[i] = kAdtTypes[i].size;
}

void AdtInfo::init_types() {
  const _AttrType arr[] = {_UInt1ArrayAdt, _UInt2ArrayAdt, _Int4ArrayAdt};
  const _AttrType ras[] = {_Raster8bAdt, _Raster16bAdt, _Raster24bAdt};
  const _AttrType oneD[] = {_Int4OneDArray, _CharOneDArray};
  const _AttrType misc[] = {_GifAdt,    _TextAdt,   _AudioAdt,  _VideoAdt, _BlobAdt,
                            _Dicom3Adt, _Video1Adt, _Video2Adt, _ClobAdt};
  for (int i = 0; i < 3; ++i) arrType[i].init(arr[i], nullptr);
  for (int i = 0; i < 3; ++i) rasType[i].init(ras[i], nullptr);
  for (int i = 0; i < 2; ++i) oneDArrType[i].init(oneD[i], nullptr);
  for (int i = 0; i < 9; ++i) miscArrBased[i].init(misc[i], nullptr);
}

// Nulling each slot after the delete lets init() run repeatedly, and the destructor after it,
// without deleting a prototype twice.
void AdtInfo::clearPrototypes() {
  for (int i = 0; i < NUM_ADTS; ++i) {
    delete adtPtr._ptrs[i];
    adtPtr._ptrs[i] = nullptr;
    adtPtr._installed[i] = false;
  }
}

void AdtInfo::init() {
  clearPrototypes();
  init_names();
  adtSize.init_sizes();
  _access = nullptr;
  // Has to be cleared before the install below, which a registry still frozen from an earlier
  // round would refuse.
  _frozen = false;
  // Placeholders are stored directly instead of through installPrototypes(), so their installed
  // flags stay false. From here on no slot is null, which lets the capability methods call through
  // a slot unchecked.
  for (int i = 0; i < NUM_ADTS; ++i)
    adtPtr._ptrs[i] = new PlaceholderAdt(static_cast<_AttrType>(i));
  // The value types of this library.
  installPrototypes({new LargeStoresAdt, new CountApproxAdt, new OidAdt, new FidAdt});
  init_types();
  // Ends with setTraceVariables and, with PRINT_FUNC_TABLE set, the printed
  // table.
  init_funcs();
}

bool AdtInfo::isPlaceholder(int t) const { return inRange(t) && !adtPtr._installed[t]; }

int AdtInfo::installPrototypes(std::initializer_list<baseAdt*> protos) {
  return installPrototypes(protos.begin(), static_cast<int>(protos.size()));
}

// Works in two passes: the first checks every prototype and changes nothing, the second fills the
// slots. This is what makes a call all or nothing. If two prototypes in one call share a type, the
// later one stays and the earlier is deleted.
int AdtInfo::installPrototypes(baseAdt* const* protos, int n) {
  const char* why = nullptr;
  bool outOfRange = false;
  int code = 0;
  if (_frozen) why = "prototype installed after the type registry was frozen";
  for (int i = 0; i < n && why == nullptr; ++i) {
    if (protos[i] == nullptr) {
      why = "null prototype";
    } else if (!inRange(code = protos[i]->myType().baseType())) {
      why = "prototype of a type code outside 0 - 39: ";
      outOfRange = true;
    }
  }
  if (why != nullptr) {
    // The caller handed the prototypes over; none of them is kept.
    for (int i = 0; i < n; ++i) delete protos[i];
    IntError e(tarvFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << why;
    if (outOfRange) e << code;
    return tarvFAILURE;
  }
  for (int i = 0; i < n; ++i) {
    const int t = protos[i]->myType().baseType();
    // Installing the prototype that already sits in the slot must not delete it, as the same
    // pointer is stored again just below.
    if (adtPtr._ptrs[t] != protos[i]) delete adtPtr._ptrs[t];
    adtPtr._ptrs[t] = protos[i];
    adtPtr._installed[t] = true;
    protos[i]->setAccessPtr(_access);
  }
  return 0;
}

int AdtInfo::verifyComplete(std::ostream& log) const {
  return verifyComplete(log, kTypesNotBuiltYet, kTypesNotBuiltYetCount);
}

// Each type falls into one of four cases. Installed and unlisted is the normal one and is skipped;
// installed but listed is stale; listed but not installed is not built yet; neither is missing.
// Only missing types make the check fail. Out-of-range identifiers in the list are ignored.
int AdtInfo::verifyComplete(std::ostream& log, const int* notBuilt, int n) const {
  bool listed[NUM_ADTS] = {};
  for (int i = 0; i < n; ++i)
    if (inRange(notBuilt[i])) listed[notBuilt[i]] = true;
  std::string notYet, missing, stale;
  for (int t = 0; t < NUM_ADTS; ++t) {
    const bool installed = adtPtr._installed[t];
    if (installed && !listed[t]) continue;
    std::string& to = installed ? stale : (listed[t] ? notYet : missing);
    to += ' ';
    to += adtName[t];
  }
  if (!notYet.empty()) log << "type registry: not built yet:" << notYet << '\n';
  if (!stale.empty())
    log << "type registry: installed but still listed as not built:" << stale << '\n';
  if (missing.empty()) return 0;
  log << "type registry: no prototype for:" << missing << '\n';
  IntError e(tarvFAILURE);
  e << ELoc(__FILE_NAME__, __LINE__) << "type registry: no prototype for:" << missing.c_str();
  return tarvFAILURE;
}

void AdtInfo::setAccessPtr(AdtAccess* access) {
  _access = access;
  for (int i = 0; i < NUM_ADTS; ++i)
    if (adtPtr._ptrs[i] != nullptr) adtPtr._ptrs[i]->setAccessPtr(access);
}

// The result pointer is nulled first, so it is null after a failure that comes before the value is
// made. Placeholders are turned away by their installed flag and are never duplicated.
int AdtInfo::getInstance(const AttrType& type, baseAdt*& value) const {
  value = nullptr;
  const int t = type.baseType();
  if (!inRange(t)) {
    ADTError e(adtUNKNOWN_TYPE);
    e << ELoc(__FILE_NAME__, __LINE__) << "type code " << t << " is not a registered type";
    return adtUNKNOWN_TYPE;
  }
  if (!adtPtr._installed[t]) {
    ADTError e(adtNOT_IMPLEMENTED);
    e << ELoc(__FILE_NAME__, __LINE__) << "type " << adtName[t] << " is not built";
    return adtNOT_IMPLEMENTED;
  }
  baseAdt* proto = adtPtr._ptrs[t];
  value = proto->dupBaseType();
  if (value == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  value->copyAccessPtr(proto);
  // When setParams() refuses, the new value is not deleted here, so the caller has to free it on
  // that path too.
  if (type.isParameterized()) {
    if (int rc = value->setParams(*type.params())) return ADT_TRACE(rc);
  }
  return 0;
}

int AdtInfo::AdtSizeArray::operator[](const AttrType& type) const {
  const int t = type.baseType();
  if (!inRange(t)) {
    ADT_SAVE_ERROR(adtUNKNOWN_TYPE);
    return 0;
  }
  // The entry -2 marks a size that depends on the type's parameters; other entries, -1 for
  // variable size included, are returned as they are. The overload taking an int hands out -2
  // unresolved.
  if (_sizes[t] != -2) return _sizes[t];
  baseAdt* v = nullptr;
  _owner->getInstance(type, v);
  w_auto_delete_t<baseAdt> hold(v);
  if (v == nullptr) {
    // A size made up here would misplace every later field of a tuple.
    std::cerr << "The size of type " << _owner->adtName[t]
              << " follows from a value of it, and none can be made" << std::endl;
    w_base_t::assert_failed("baseAdt", __LINE__);
  }
  float size = 0;
  v->getInternalSize(size);
  // The cast drops any fraction of the size the value reports.
  return static_cast<int>(size);
}

int AdtInfo::constructType(const AttrType& base, TypeConstructor kind, const char* const* strings,
                           int32_t n, AttrType& result) const {
  // Read before the result is written, so the base and the result may be the same descriptor.
  const _AttrType t = base.baseType();
  switch (kind) {
    case TypeConstructor::base:
      if (n != 0) return ADT_SAVE_ERROR(adtBAD_PARAMS);
      result.init(t, nullptr);
      return 0;
    case TypeConstructor::params: {
      result._attrType = t;
      if (n <= 0) return 0;
      if (strings == nullptr) return ADT_SAVE_ERROR(adtBAD_PARAMS);
      StringArray& list = result.ownEmptyList();
      for (int32_t i = 0; i < n; ++i) list << strings[i];
      result._params = &list;
      return 0;
    }
    case TypeConstructor::array:
      if (int rc = constructArrayType(base, strings, n, result)) return ADT_TRACE(rc);
      return 0;
  }
  return ADT_SAVE_ERROR(adtBAD_PARAMS);
}

int AdtInfo::constructArrayType(const AttrType& base, const char* const* strings, int32_t n,
                                AttrType& result) const {
  if (base.isParameterized()) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  if (base.baseType() != _Int4Adt) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  if (n <= 0 || strings == nullptr) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  // One dimension selects the one-dimensional array type, two or more the general one. The result
  // is written before the dimensions are checked, so after a refusal it already holds the refused
  // type and list.
  result._attrType = n == 1 ? _Int4OneDArray : _Int4ArrayAdt;
  StringArray& list = result.ownEmptyList();
  for (int32_t i = 0; i < n; ++i) list << strings[i];
  result._params = &list;
  // The 4 is the byte size of an Int4 element, so the limit applies to bytes and not just to the
  // element count.
  if (int rc = checkArrayDimensions(list, 4)) return ADT_TRACE(rc);
  return 0;
}

int checkArrayDimensions(const StringArray& dims, uint32_t elemSize) {
  const int32_t n = dims.GetCount();
  if (n == 0) return 0;
  if (n > 5) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  // Element count and bytes are counted in 64 bits: a shape whose elements
  // or bytes reach 2^32 has no 32-bit size and is refused, never wrapped.
  uint64_t elements = elemSize == 0 ? 1 : elemSize;
  for (int32_t i = 0; i < n; ++i) {
    const char* s = dims[i].String();
    long long v;
    if (i == 0 && s != nullptr && std::strcmp(s, "UNLIMITED") == 0) {
      v = kUnlimitedInitialSize;
    } else {
      v = decimalValue(s);
      // Unreadable text also gives 0, so the text itself is compared: a lone "0" passes, while
      // "abc" or "00" is refused.
      const bool zeroOk = i == 0 && n == 1 && s != nullptr && std::strcmp(s, "0") == 0;
      if ((v == 0 && !zeroOk) || v < 0 || v > static_cast<long long>(UINT32_MAX))
        return ADT_SAVE_ERROR(adtBAD_PARAMS);
    }
    elements *= static_cast<uint64_t>(v);
    // Checking after every factor keeps the 64-bit product from overflowing, as both factors are
    // below 2^32. With 4-byte elements, "65536" and "16384" give 262144 and then 4294967296, which
    // is refused; "UNLIMITED" and "1000" give 12000 and then 12000000, which passes.
    if (elements > UINT32_MAX) return ADT_SAVE_ERROR(adtBAD_PARAMS);
  }
  return 0;
}

// Compares identifiers only, so an array descriptor matches its family whatever its dimensions
// are.
bool AdtInfo::inFamily(const AttrType* family, int n, const AttrType& t) {
  for (int i = 0; i < n; ++i)
    if (family[i] == t) return true;
  return false;
}

bool AdtInfo::isArrayType(const AttrType& t) const { return inFamily(arrType, 3, t); }
bool AdtInfo::isRasType(const AttrType& t) const { return inFamily(rasType, 3, t); }
bool AdtInfo::isOneDType(const AttrType& t) const { return inFamily(oneDArrType, 2, t); }
bool AdtInfo::isArrayBasedType(const AttrType& t) const {
  return isArrayType(t) || isRasType(t) || isOneDType(t) || inFamily(miscArrBased, 9, t);
}

// The range check must come first, because the identifier indexes the slots. For a type not
// installed, the placeholder gives the answer; the hash, sort and spatial queries below work the
// same way.
bool AdtInfo::isBTreeIndexable(const AttrType& t) const {
  return inRange(t.baseType()) && adtPtr._ptrs[t.baseType()]->isBTreeIndexable();
}
bool AdtInfo::isHashable(const AttrType& t) const {
  return inRange(t.baseType()) && adtPtr._ptrs[t.baseType()]->isHashable();
}
bool AdtInfo::isSortable(const AttrType& t) const {
  return inRange(t.baseType()) && adtPtr._ptrs[t.baseType()]->isSortable();
}
bool AdtInfo::isSpatialAttr(const AttrType& t) const {
  return inRange(t.baseType()) && adtPtr._ptrs[t.baseType()]->isSpatial();
}
bool AdtInfo::isIndexable(const AttrType& t) const {
  // _TextAdt counts as indexable whatever its prototype answers to the other two questions.
  return isBTreeIndexable(t) || isSpatialAttr(t) || t == _TextAdt;
}

int AdtInfo::getIndexType(const AttrType& t, char* buf, int32_t len) const {
  if (!inRange(t.baseType())) return ADT_SAVE_ERROR(adtUNKNOWN_TYPE);
  if (int rc = adtPtr._ptrs[t.baseType()]->getIndexType(buf, len)) return ADT_TRACE(rc);
  return 0;
}

// The match is exact in case and spacing; null or unknown text gives _noop, which lies outside the
// word table.
AdtInfo::Operators AdtInfo::stringToRelOp(const char* text) {
  if (text == nullptr) return _noop;
  for (int i = 0; i < kRelOps; ++i)
    if (std::strcmp(text, kRelOpWords[i]) == 0) return static_cast<Operators>(i);
  return _noop;
}

const char* AdtInfo::relOpToString(Operators op) {
  if (op < 0 || op >= kRelOps) return "unknown";
  return kRelOpWords[op];
}

AdtInfo::FuncId AdtInfo::stringToFuncId(const char* text) {
  long long v = decimalValue(text);
  // Clamping keeps a large number from wrapping into a valid-looking identifier: "4294967301"
  // would become 5 when cut to 32 bits, but gives 2147483647 here. Null text and text without
  // digits give 0.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<FuncId>(v);
}

// Prints the number, the form stringToFuncId() reads back.
std::ostream& operator<<(std::ostream& o, AdtInfo::FuncId f) { return o << static_cast<int>(f); }

// Only the variable's presence counts, so even an empty or "0" value turns the flag on.
void AdtInfo::setTraceVariables() { traceMemUseFlag = std::getenv("TRACE_MEMUSE") != nullptr; }
bool AdtInfo::traceMemUse() { return traceMemUseFlag; }
