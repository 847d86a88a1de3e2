// The stand-in object-id value.
#include "stand_in_oid.h"

#include <cstring>

// Moves a TV_Oid to and from its stored bytes; the tuple layer calls memToDb first and then takes
// the result through data() and size().
int StandInOidAdt::memToDb() {
  allocate(TV_Oid::kStoredLen);
  oid.toBytes(_data);
  return 0;
}

int StandInOidAdt::memToDb(char* buf, int& len) {
  oid.toBytes(buf);
  len = TV_Oid::kStoredLen;
  return 0;
}

int StandInOidAdt::dbToMem(const char* bytes, int& len, bool) {
  if (len != static_cast<int>(TV_Oid::kStoredLen)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  oid.fromBytes(bytes);
  return 0;
}

bool StandInOidAdt::equal(const baseAdt& o) const {
  // A value of another class makes the cast null and so compares unequal.
  const auto* other = dynamic_cast<const StandInOidAdt*>(&o);
  return other != nullptr && other->oid == oid;
}

int installStandInOid(AdtInfo& registry) { return registry.installPrototypes({new StandInOidAdt}); }
