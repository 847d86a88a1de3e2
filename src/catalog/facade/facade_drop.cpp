// The facade's drops of relations and indexes and its index creation. The
// catalog object removes and writes the rows; the facade keeps the
// catalog's own relations and indexes from the drops, makes the open tests
// and finds the position of a new index's key attribute.
#include <cstring>
#include <string>

#include "error.h"
#include "facade/session_catalog.h"
#include "plan_token.h"
#include "save_error.h"

namespace {

// Names are stored in 80-byte buffers: a longer one names nothing.
constexpr std::size_t kNameMax = sizeof(char_array_t) - 1;
constexpr const char* kSystemNamePrefix = "SYS_";
// Ids 0 to 1000 are the catalog's own relations; temporary ones are
// negative.
constexpr int kLastCatalogId = 1000;

int refuseDrop(int code, int line, const std::string& why) {
  IntError(code) << why << ' ' << ELoc(__FILE_NAME__, line);
  return code;
}

}  // namespace

int SessionCatalog::dropExtent(const char* name, bool flag) {
  // Without a database nothing tells a system relation apart: every name
  // is refused before it is looked up.
  if (newCatalog == nullptr || !newCatalog->opened()) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  if (name == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  bool isSystem = false;
  if (int e = IsCatalogRelation(name, isSystem)) return traceError(e, __FILE__, __LINE__);
  if (isSystem) {
    // The request counts as done; the catalog stays whole.
    ExplainError() << "the system relation " << name << " is never dropped; nothing changed";
    return 0;
  }
  if (int e = newCatalog->dropExtent(name, flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::dropIndex(const char* indexName, bool&) {
  if (indexName == nullptr) return 0;
  CatalogArray<CindicesInfo> rows;
  if (int e = newCatalog->getIndicesInfoByIndexName(indexName, rows))
    return traceError(e, __FILE__, __LINE__);
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    if (rows[i].get_relId() < 0 || rows[i].get_relId() > kLastCatalogId) continue;
    ExplainError() << "the index " << indexName
                   << " belongs to a catalog relation and is never dropped; nothing changed";
    return 0;
  }
  if (int e = newCatalog->dropIndex(indexName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::createIndex(const char* relName, const char* attrName, const char* indexName,
                                bool clustered, int& attrPos, AdtInfo::AttrType& type) {
  if (int e = notOpen(__LINE__)) return e;
  if (indexName == nullptr || indexName[0] == '\0' || std::strlen(indexName) > kNameMax)
    return refuseDrop(tarvBAD_PARAMS, __LINE__,
                      "an index needs a name of 1 to " + std::to_string(kNameMax) + " bytes");
  // The catalog's indexes carry such names; one of a user beside them
  // would share their rows and their files.
  if (std::strncmp(indexName, kSystemNamePrefix, std::strlen(kSystemNamePrefix)) == 0)
    return refuseDrop(tarvBAD_PARAMS, __LINE__,
                      std::string("the index name ") + indexName +
                          " begins with SYS_, which names only the catalog's own indexes");
  if (relName == nullptr || attrName == nullptr)
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int e = newCatalog->createIndex(relName, attrName, indexName, clustered, type))
    return traceError(e, __FILE__, __LINE__);
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(relName, attrs))
    return traceError(e, __FILE__, __LINE__);
  for (int i = attrs.GetNumberElements() - 1; i >= 0; --i) {
    const char* n = attrs[i].get_name();
    if (n != nullptr && std::strcmp(n, attrName) == 0) {
      attrPos = i;
      return 0;
    }
  }
  attrPos = -1;
  return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
}
