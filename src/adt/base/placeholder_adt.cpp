// Placeholders of the types whose libraries are not installed.
#include "placeholder_adt.h"

#include <cstring>

#include "type_table.h"

// The identifier doubles as the row number in kAdtTypes, so the table's order must follow the type
// identifiers.
bool PlaceholderAdt::isBTreeIndexable() const { return kAdtTypes[_id].btree; }
bool PlaceholderAdt::isHashable() const { return kAdtTypes[_id].hash; }
bool PlaceholderAdt::isSpatial() const { return kAdtTypes[_id].spatial; }
bool PlaceholderAdt::isSortable() const { return kAdtTypes[_id].sort; }

int PlaceholderAdt::getIndexType(char* buf, int32_t len) const {
  const AdtTypeTraits& t = kAdtTypes[_id];
  // Tested before the buffer, so a type without key text yields adtNOT_IMPLEMENTED even when buf
  // is null.
  if (t.key == nullptr) return notBuilt();
  // strcpy checks no length, so keyMinBuf must cover the key plus its terminator: 8 for seven
  // characters.
  if (buf == nullptr || len < t.keyMinBuf) return ADT_SAVE_ERROR(adtFAILURE);
  std::strcpy(buf, t.key);
  return 0;
}

int PlaceholderAdt::notBuilt() const {
  ADTError e(adtNOT_IMPLEMENTED);
  e << ELoc(__FILE_NAME__, __LINE__) << "type " << kAdtTypes[_id].name << " is not built";
  return adtNOT_IMPLEMENTED;
}
