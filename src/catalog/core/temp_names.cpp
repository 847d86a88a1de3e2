// The catalog object's temporary relation names, attribute bitmaps, row
// insertion and the per-attribute statistics rows of a relation (a
// cache-only temporary relation's in its dirty statistics entry alone).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "save_error.h"
#include "string_array.h"

// Names are built from the open database's counter and a masked time, remembered in drawnTemps for
// drawnTemp and takeDrawnTemp, and recognised elsewhere by the mark alone. The statistics methods
// ask isCacheOnly first and then work on either statisticsCache or the stored rows of a relation.
// Attribute bitmaps are built from the relation's attribute rows. Errors go up as return codes.
const char* const NewCatalog::kTempMark = "__QTMPF_";

int NewCatalog::GetTempFileName(char* buffer, int length) {
  return GetTempFileName(buffer, length, static_cast<long>(std::time(nullptr)));
}

int NewCatalog::GetTempFileName(char* buffer, int length, long now) {
  if (!database.isOpen()) {
    IntError(tarvDB_NOT_OPEN) << "temporary names are drawn from an open database "
                              << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  // Drawn only once the database is known to be open, so a call refused above uses up no number.
  const long number = database.GetTempFileNumber();
  char name[64];
  // Only the low 16 bits of the time are kept: 0xffff gives 65535 and 0x10000 gives 0. The mark,
  // two long values and an underscore fit in 64 bytes, so n is the full length.
  const int n = std::snprintf(name, sizeof(name), "%s%ld_%ld", kTempMark, number, now & 0xffff);
  // n leaves out the NUL: __QTMPF_0_9029 has 14 characters, so a length of 14 is refused and 15 is
  // enough.
  if (buffer == nullptr || length <= n) {
    {
      IntError(tarvFAILURE) << "the temporary name " << name << " needs " << n + 1
                            << " bytes, the buffer has " << length << ' '
                            << ELoc(__FILE_NAME__, __LINE__);
    }
    catalogArrayCheckFailed(__FILE_NAME__, __LINE__);
  }
  std::memcpy(buffer, name, static_cast<size_t>(n) + 1);
  // At most kDrawnTemps names are remembered; the oldest is forgotten first.
  if (drawnTemps.size() == kDrawnTemps) drawnTemps.erase(drawnTemps.begin());
  drawnTemps.emplace_back(name, static_cast<size_t>(n));
  return 0;
}

bool NewCatalog::drawnTemp(const char* name) const {
  if (name == nullptr) return false;
  for (const std::string& d : drawnTemps)
    if (d == name) return true;
  return false;
}

void NewCatalog::takeDrawnTemp(const char* name) {
  if (name == nullptr) return;
  for (auto it = drawnTemps.begin(); it != drawnTemps.end(); ++it) {
    if (*it == name) {
      drawnTemps.erase(it);
      return;
    }
  }
}

int NewCatalog::IsTempExtent(const char* name, bool& isTemp) {
  isTemp = name != nullptr && std::strstr(name, kTempMark) != nullptr;
  return 0;
}

// Appends to what names already holds, and judges an entry by its key, so one without rows is
// listed too.
int NewCatalog::GetAllTempFileNames(StringArray& names) {
  CatalogCacheIterator<CrelationsInfo> it(relationsCache);
  CacheKey key;
  CatalogArray<CrelationsInfo> rows;
  bool dirty = false;
  while (it.Iter(key, rows, dirty)) {
    if ((key.Flags() & CacheKey::kName) == 0) continue;
    bool isTemp = false;
    IsTempExtent(key.GetString(), isTemp);
    if (isTemp) names << key.GetString();
  }
  return 0;
}

// Gives one INT per attribute row, in the order getAttributesInfo returns them: for attributes A,
// B and C, "C  B" gives 0, 1, 1. Whole words are compared with their case, and unknown words are
// ignored. out is set only on success, and the caller deletes the array.
int NewCatalog::GetAttrSeqBitmap(const char* relation, const char* names, Int4OneDArray*& out) {
  CatalogArray<CattributesInfo> attrs;
  if (int e = getAttributesInfo(relation, attrs)) return traceError(e, __FILE__, __LINE__);
  const int n = attrs.GetNumberElements();
  std::vector<int> bits(static_cast<size_t>(n), 0);
  const std::string text = names != nullptr ? names : "";
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    const size_t end = text.find_first_of(" \t", at);
    const std::string word =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end;
    for (int i = 0; i < n; ++i)
      if (const char* a = attrs[i].get_name(); a != nullptr && word == a) bits[i] = 1;
  }
  Int4OneDArray* array = BaseCatalogInfo::InitInt4OneDArray(n, bits.data());
  if (array == nullptr) {
    IntError(tarvFAILURE) << "no INT array of " << n << " elements for the attributes of "
                          << relation << ' ' << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  out = array;
  return 0;
}

int NewCatalog::Insert(BaseCatalogInfo& record) {
  if (int e = catops.insert(record, dbName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetAttributeStatistics(const char* relation, CatalogArray<CstatisticsInfo>& out) {
  out.flush();
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  // getExtentInfo can succeed with no rows for an unknown relation, so the count is checked before
  // rel[0] is read.
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (isCacheOnly(CacheKey(relation))) {
    // Its entry holds them all; stored rows under its id are another's.
    statisticsCache.Find(CacheKey(rel[0].get_relId()), out);
    return 0;
  }
  Int4Adt relId(rel[0].get_relId());
  if (int e = IndexSelect(out, CstatisticsInfo::e_relId, AdtInfo::_eq, relId))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// Replaces the rows of the first row's relation only; rows of other relations are added to what
// those hold. Given rows for 1001, 1001 and 1002, the old rows of 1001 go and those of 1002 stay.
int NewCatalog::SetAttributeStatistics(CatalogArray<CstatisticsInfo>& rows) {
  // No row names no relation: nothing to replace.
  if (rows.GetNumberElements() == 0) return 0;
  const int first = rows[0].get_relId();
  const bool firstCacheOnly = isCacheOnly(CacheKey(first));
  bool dirty = false;
  if (firstCacheOnly) {
    statisticsCache.Flush(CacheKey(first), dirty);
  } else {
    CatalogArray<CstatisticsInfo> removed;
    Int4Adt relId(first);
    // Removal goes first, so if it fails, as it does with index use off, no new row has been
    // entered.
    if (int e = IndexRemove(removed, CstatisticsInfo::e_relId, AdtInfo::_eq, relId))
      return traceError(e, __FILE__, __LINE__);
  }
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const int id = rows[i].get_relId();
    if (!(id == first ? firstCacheOnly : isCacheOnly(CacheKey(id)))) {
      if (int e = Insert(rows[i])) return traceError(e, __FILE__, __LINE__);
      continue;
    }
    // Never stored: a cache-only temporary relation's entry is its
    // statistics' one home.
    CatalogArray<CstatisticsInfo> held;
    // The entry is read, taken out and put back one row longer, marked dirty because no stored
    // copy backs it.
    statisticsCache.Find(CacheKey(id), held);
    statisticsCache.Flush(CacheKey(id), dirty);
    if (int e = held.addNewRec().copy(rows[i])) return traceError(e, __FILE__, __LINE__);
    statisticsCache.Add(CacheKey(id), held, true);
  }
  return 0;
}
