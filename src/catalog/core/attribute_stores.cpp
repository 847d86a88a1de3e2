// The catalog object's attribute-store rows (SYS_ATTRIBUTE_STORES): which
// store of a relation keeps the values of one of its attributes, keyed
// "<relation>%<attribute>" (escaped when a name holds "%"). A temporary
// relation's rows live in its one dirty attribute-stores cache entry (under
// its name and RELID) alone; no stored row is ever cached.
#include <cstring>
#include <string>
#include <string_view>

#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "save_error.h"
#include "string_adt.h"

namespace {

// "<relation>%<attribute>", as stored all along, unless a name holds "%":
// "A%B" with "C" and "A" with "B%C" would share a key. Such names have each
// "%" doubled and "%/" between them, so the key holds at least three "%"
// where a plain one holds one, and every "%" in it begins a pair that
// tells a name's "%" from the separator.
std::string relAttrKey(const char* relation, const char* attribute) {
  const std::string_view r(relation != nullptr ? relation : "");
  const std::string_view a(attribute != nullptr ? attribute : "");
  std::string key;
  if (r.find('%') == std::string_view::npos && a.find('%') == std::string_view::npos) {
    key.reserve(r.size() + 1 + a.size());
    key.append(r).append(1, '%').append(a);
    return key;
  }
  auto doubled = [&key](std::string_view name) {
    for (char ch : name) {
      key += ch;
      if (ch == '%') key += '%';
    }
  };
  doubled(r);
  key += "%/";
  doubled(a);
  return key;
}

bool keyIs(Cattribute_storesInfo& row, const std::string& key) {
  const char* k = row.get_relAttr();
  return k != nullptr && key == k;
}

}  // namespace

int NewCatalog::AssociateStoreWithAttribute(const char* relation, const char* attribute,
                                            const char* store) {
  CstoresInfo storeRow;
  if (int e = GetStoreByStoreName(store, storeRow)) return traceError(e, __FILE__, __LINE__);
  const std::string key = relAttrKey(relation, attribute);
  Cattribute_storesInfo row;
  row.set_relAttr(key.c_str());
  row.set_storeId(storeRow.get_storeId());

  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() != 1) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const int relId = rel[0].get_relId();
  row.set_relId(relId);
  row.set_attribute_name(attribute != nullptr ? attribute : "");
  row.InitNullFields();

  bool temporary = false;
  IsTempExtent(relation, temporary);
  CatalogArray<Cattribute_storesInfo> rows;
  const bool found = attribute_storesCache.Find(CacheKey(relation), rows);
  bool dirty = false;
  attribute_storesCache.Flush(CacheKey(relation), dirty);
  if (temporary && (!found || dirty)) {
    // Never stored: the entry is the rows' one home. The append copies a
    // block the removed entry shared, so no other holder sees the new row.
    if (int e = rows.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    attribute_storesCache.Add(CacheKey(relation, relId), rows, true);
    return 0;
  }
  if (int e = catops.insert(row, dbName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetAttributeStore(const char* relation, const char* attribute,
                                  Cattribute_storesInfo& out) {
  const std::string key = relAttrKey(relation, attribute);
  CatalogArray<Cattribute_storesInfo> rows;
  if (attribute_storesCache.Find(CacheKey(relation != nullptr ? relation : ""), rows)) {
    // A cached relation's rows are all in its entry; the catalog holds none.
    for (int i = 0; i < rows.GetNumberElements(); ++i) {
      if (!keyIs(rows[i], key)) continue;
      if (int e = out.copy(rows[i])) return traceError(e, __FILE__, __LINE__);
      return 0;
    }
    return saveError(tarvSTORE_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  StringAdt value(key.c_str());
  if (int e = IndexSelect(rows, Cattribute_storesInfo::e_relAttr, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  // The index keeps 40 leading bytes of a key: every row is checked against
  // the whole key, so a longer one sharing the prefix is never taken.
  int match = -1;
  int matches = 0;
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    if (!keyIs(rows[i], key)) continue;
    if (matches++ == 0) match = i;
  }
  if (matches != 1) {
    IntError(tarvSTORE_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "table "
                                  << (relation != nullptr ? relation : "") << " attribute "
                                  << (attribute != nullptr ? attribute : "") << " Key " << key;
    return tarvSTORE_NOT_FOUND;
  }
  if (int e = out.copy(rows[match])) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetStoreForAttribute(const char* relation, const char* attribute,
                                     CstoresInfo& out) {
  Cattribute_storesInfo row;
  if (int e = GetAttributeStore(relation, attribute, row)) return traceError(e, __FILE__, __LINE__);
  if (int e = GetStoreByStoreId(row.get_storeId(), out)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__) << "Extent name ";
    return e;
  }
  return 0;
}

int NewCatalog::DropAttributeStores(int relId, bool temporary) {
  bool dirty = false;
  const bool cached = attribute_storesCache.Flush(CacheKey(relId), dirty);
  // A temporary relation's dirty entry held its only rows; they went with
  // it. Every other relation's rows are stored.
  if (cached && temporary && dirty) return 0;
  CatalogArray<Cattribute_storesInfo> removed;
  Int4Adt key(relId);
  if (int e = IndexRemove(removed, Cattribute_storesInfo::e_relId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
