// The facade's listings of the open database: the names of its relations,
// a relation's index names with their kinds and their count, whether a
// relation is a view, and a view's stored texts. Rows come through the
// session's catalog object; nothing here writes to the catalog.
#include <cstring>
#include <memory>
#include <ostream>

#include "error.h"
#include "facade/session_catalog.h"
#include "plan_token.h"
#include "records/catalog_enums.h"
#include "save_error.h"

namespace {

// Copies the stored name into out. A name that does not fit the buffer was
// never entered by the catalog: it is damage, refused rather than cut, since
// a cut name may be another object's.
int copyName(const char* name, const char* what, char_array_t& out) {
  const char* text = name != nullptr ? name : "";
  if (std::strlen(text) > static_cast<size_t>(kPlanNameMax)) {
    IntError(tarvEXT_CAT_CORRUPT) << "the stored name of " << what << " has "
                                  << static_cast<int>(std::strlen(text)) << " bytes, more than "
                                  << kPlanNameMax << ' ' << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  out = text;
  return 0;
}

}  // namespace

int SessionCatalog::getExtNames(const char*, int& count, char_array_t*& names) {
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CrelationsInfo> rels;
  if (int e = newCatalog->GetAllExtentInfo(rels)) return traceError(e, __FILE__, __LINE__);
  const int n = rels.GetNumberElements();
  std::unique_ptr<char_array_t[]> out(new char_array_t[static_cast<size_t>(n)]);
  for (int i = 0; i < n; ++i) {
    if (int e = copyName(rels[i].get_name(), "a relation", out[static_cast<size_t>(i)]))
      return traceError(e, __FILE__, __LINE__);
  }
  count = n;
  names = out.release();
  return 0;
}

int SessionCatalog::getIdxNames(const char* relName, int& count, char_array_t*& names,
                                bool*& flags) {
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CindicesInfo> idx;
  if (int e = newCatalog->getIndicesInfo(relName, idx)) return traceError(e, __FILE__, __LINE__);
  const int n = idx.GetNumberElements();
  std::unique_ptr<char_array_t[]> outNames;
  std::unique_ptr<bool[]> outFlags;
  if (n > 0) {
    outNames.reset(new char_array_t[static_cast<size_t>(n)]);
    outFlags.reset(new bool[static_cast<size_t>(n)]);
    for (int i = 0; i < n; ++i) {
      if (int e = copyName(idx[i].get_name(), "an index", outNames[static_cast<size_t>(i)]))
        return traceError(e, __FILE__, __LINE__);
      // The file-removal step removes an index file by its kind: anything
      // but a B-tree is taken for an R-tree.
      outFlags[static_cast<size_t>(i)] = idx[i].get_indexKind() != eIndexKind::BTree;
    }
  }
  count = n;
  names = outNames.release();
  flags = outFlags.release();
  return 0;
}

int SessionCatalog::getNumIdx(const char* relName, int& count) {
  // Without an open database the catalog object may still name "GLOBAL"
  // (after a failed opening): its answer would be another database's.
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CindicesInfo> idx;
  if (int e = newCatalog->getIndicesInfo(relName, idx)) return traceError(e, __FILE__, __LINE__);
  count = idx.GetNumberElements();
  return 0;
}

int SessionCatalog::isView(const char* relName) {
  ExtentRec rec;
  if (int e = getExtentRec(relName, rec)) return traceError(e, __FILE__, __LINE__);
  return rec.isView;
}

namespace {

enum class ViewText { kSource, kPlan };

// One stored text of the relation's row, written as it stands.
int writeViewText(NewCatalog* c, const char* relName, ViewText which, std::ostream& out) {
  CatalogArray<CrelationsInfo> rels;
  if (int e = c->getExtentInfo(relName, rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  CrelationsInfo& row = rels[0];
  const char* text = which == ViewText::kSource ? row.get_viewSource() : row.get_viewPlan();
  if (text != nullptr) out << text;
  return 0;
}

}  // namespace

int SessionCatalog::getViewSource(const char* relName, std::ostream& out) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = writeViewText(newCatalog, relName, ViewText::kSource, out))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getViewPlan(const char* relName, std::ostream& out) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = writeViewText(newCatalog, relName, ViewText::kPlan, out))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
