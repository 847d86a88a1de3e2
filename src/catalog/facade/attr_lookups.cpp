// The facade's relation and attribute lookups: a relation's record, an
// attribute by name, position or tuple offset (the object-id
// pseudo-attribute included), and the small questions around them. Every
// row comes through the session's catalog object and its caches; nothing
// here writes to the catalog.
#include <cstring>

#include "error_manager.h"
#include "facade/session_catalog.h"
#include "save_error.h"

namespace {
// The position and the tuple offset that stand for the object id.
constexpr int kOidPosition = -2;
}  // namespace

int SessionCatalog::notOpen(int line) const {
  if (newCatalog != nullptr && newCatalog->opened()) return 0;
  return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, line);
}

int SessionCatalog::convertRow(const char* relName, CatalogArray<CattributesInfo>& attrs, int i,
                               AttrRec& rec) {
  if (int e = GetOldAttrRecByNumber(attrs, i, rec)) return traceError(e, __FILE__, __LINE__);
  if (int e = GetOldAttrIndexInfo(relName, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getExtentRec(const char* relation, ExtentRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = GetOldExtentRec(relation, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::extentExists(const char* relation, bool& exists, ExtentRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  // The answer "no" is not an error: what the lookup records goes, and
  // what the statement had recorded before stays.
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  const BaseErrorManager::Saved before = em != nullptr ? em->Save() : BaseErrorManager::Saved();
  // No row under the name (a query's new result relation, asked for each
  // time): "no" without the record's lookup and the failure it records.
  CatalogArray<CrelationsInfo> rows;
  if (newCatalog->getExtentInfo(relation, rows) == 0 && rows.GetNumberElements() == 0)
    exists = false;
  else
    exists = getExtentRec(relation, rec) == 0;
  if (em != nullptr) em->Restore(before);
  return 0;
}

int SessionCatalog::getAttrRec(const char* relation, const char* attribute, AttrRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = GetOldAttrRec(relation, attribute, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getAttrRec(const char* relation, int attrNumber, AttrRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(relation, attrs))
    return traceError(e, __FILE__, __LINE__);
  for (int i = 0; i < attrs.GetNumberElements(); ++i) {
    if (attrs[i].get_attrSeq() != attrNumber) continue;
    if (int e = convertRow(relation, attrs, i, rec)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
}

int SessionCatalog::getNthAttrOfExtent(ExtentRec& rel, int n, AttrRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  if (n == kOidPosition) {
    rec.copyAttrRec(oidAttrRec);
    return 0;
  }
  if (int e = getAttrRec(rel.name, n, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getAttrByOffset(ExtentRec& rel, int offset, AttrRec& rec) {
  if (int e = notOpen(__LINE__)) return e;
  if (offset == kOidPosition) {
    rec.copyAttrRec(oidAttrRec);
    return 0;
  }
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(rel.name, attrs))
    return traceError(e, __FILE__, __LINE__);
  // The slot's start only: an offset inside an attribute names none.
  for (int i = 0; i < attrs.GetNumberElements(); ++i) {
    if (attrs[i].get_offset() != offset) continue;
    if (int e = convertRow(rel.name, attrs, i, rec)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
}

int SessionCatalog::getAttrByOffset(const char* relation, int offset, AttrRec& rec) {
  ExtentRec rel;
  if (int e = getExtentRec(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (int e = getAttrByOffset(rel, offset, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::hasLargeAttr(const char* relation, bool& answer) {
  if (int e = notOpen(__LINE__)) return e;
  answer = false;
  ExtentRec rel;
  if (int e = GetOldExtentRec(relation, rel)) return traceError(e, __FILE__, __LINE__);
  for (int p = 0; p < rel.attrCnt && !answer; ++p) {
    AttrRec a;
    if (int e = getAttrRec(relation, p, a)) return traceError(e, __FILE__, __LINE__);
    answer = tarvAdtInfo.isLarge(a.type);
  }
  return 0;
}

int SessionCatalog::isTempExtent(const char* relation, bool& answer) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = NewCatalog::IsTempExtent(relation, answer)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getTmpFileName(char* buffer, int length) {
  if (int e = newCatalog->GetTempFileName(buffer, length)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
