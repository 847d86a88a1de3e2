// The facade's statistics after a statement: load counts folded into a
// relation's row, the open database's universe replaced, widened and read,
// and an index's key bounds, distinct keys and universe written into its
// SYS_INDICES row. The arithmetic is the catalog object's; these members
// translate records into rows. Also the open database's name and the print
// members, which print nothing.
#include <charconv>
#include <cstring>
#include <string>

#include "error.h"
#include "facade/session_catalog.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "tarv_rectangle.h"

namespace {

int closedFor(const char* what, int line) {
  IntError(tarvDB_NOT_OPEN) << "no database is open for " << what << ' '
                            << ELoc(__FILE_NAME__, line);
  return tarvDB_NOT_OPEN;
}

// The stored text of an index bound: an integer in decimal, any other kind
// as its double in fixed-point notation with six decimals, whole whatever
// its length (1e30 takes 31 digits before the point). Written without the
// locale, so the reader of the bounds always takes it back.
std::string boundText(const MinMaxVal& v) {
  char text[400];  // the widest double, 309 digits and a sign, fits
  std::to_chars_result r;
  if (v.kind == MinMaxVal::eInteger) {
    r = std::to_chars(text, text + sizeof text, v.GetInt());
  } else {
    r = std::to_chars(text, text + sizeof text, v.GetDouble(), std::chars_format::fixed, 6);
  }
  return std::string(text, r.ptr);
}

}  // namespace

int SessionCatalog::updateExtStats(const char* relation, const Statistics& s) {
  if (!newCatalog->opened()) return closedFor("load counts", __LINE__);
  if (int e = newCatalog->updateStatistics(relation, s)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::addToUniverse(const TarvRectangle& r) {
  if (!newCatalog->opened()) return closedFor("widening the universe", __LINE__);
  if (int e = newCatalog->AddToDatabaseUniverse(r)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::setUniverse(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi) {
  if (!newCatalog->opened()) return closedFor("setting the universe", __LINE__);
  if (int e = newCatalog->SetDatabaseUniverse(TarvRectangle(xlo, ylo, xhi, yhi)))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::universe(TarvRectangle& box) {
  if (!newCatalog->opened()) return closedFor("reading the universe", __LINE__);
  CatalogArray<CdatabasesInfo> rows;
  if (int e = newCatalog->getCurrentDatabaseInfo(rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 0) {
    // Opening needs the row; one gone since fails the statement, not the
    // server.
    IntError(tarvDB_NOT_FOUND) << "the database " << newCatalog->name()
                               << " has no row to read its universe from "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  box = rows[0].get_universe().box();
  return 0;
}

int SessionCatalog::updateIndexStats(const char* relation, const char* attr,
                                     const TarvRectangle& universe, int unique, MinMaxVal min,
                                     MinMaxVal max) {
  if (!newCatalog->opened()) return closedFor("index statistics", __LINE__);
  CatalogArray<CindicesInfo> rows;
  if (int e = newCatalog->GetIndexOnAttribute(relation, attr, rows))
    return traceError(e, __FILE__, __LINE__);
  // Advisory figures: an attribute that leads no index, or two, is left
  // alone and the caller goes on with the next one.
  if (rows.GetNumberElements() != 1) return 0;
  CindicesInfo& row = rows[0];
  row.set_minValue(boundText(min).c_str());
  row.set_maxValue(boundText(max).c_str());
  row.set_uniqKeys(unique);
  row.set_universe(RectangleAdt(universe));
  if (int e = newCatalog->updateIndexInfo(row)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::updateIndexStats(const char* relation, const char* attr,
                                     const TarvRectangle& universe) {
  if (!newCatalog->opened()) return closedFor("index statistics", __LINE__);
  AttrRec rec;
  if (int e = GetOldAttrRec(relation, attr, rec)) return traceError(e, __FILE__, __LINE__);
  if (!tarvAdtInfo.isSpatialAttr(rec.type))
    return saveError(tarvATTR_NOT_SPATIAL, __FILE_NAME__, __LINE__);
  const IndexRec& idx = rec.idx;
  if (int e =
          updateIndexStats(relation, attr, universe, idx.numUniqKeys, idx.minValue, idx.maxValue))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::updateIndexStats(const char* relation, const char* attr, MinMaxVal min,
                                     MinMaxVal max, int unique) {
  if (!newCatalog->opened()) return closedFor("index statistics", __LINE__);
  AttrRec rec;
  if (int e = GetOldAttrRec(relation, attr, rec)) return traceError(e, __FILE__, __LINE__);
  if (tarvAdtInfo.isSpatialAttr(rec.type))
    return saveError(tarvATTR_NOT_LINEAR, __FILE_NAME__, __LINE__);
  // -1: the operator counted no distinct keys; the stored count stays.
  const int count = unique == -1 ? rec.idx.numUniqKeys : unique;
  if (int e = updateIndexStats(relation, attr, rec.idx.universe, count, min, max))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::updateIndexStats(const char* relation, const char* attr, int unique) {
  if (!newCatalog->opened()) return closedFor("index statistics", __LINE__);
  AttrRec rec;
  if (int e = GetOldAttrRec(relation, attr, rec)) return traceError(e, __FILE__, __LINE__);
  const IndexRec& idx = rec.idx;
  if (int e = updateIndexStats(relation, attr, idx.universe, unique, idx.minValue, idx.maxValue))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getDbName(char* buffer) {
  if (!newCatalog->opened()) return closedFor("its name", __LINE__);
  std::strcpy(buffer, newCatalog->name());
  return 0;
}

int SessionCatalog::printDb() {
  if (!newCatalog->opened()) return closedFor("printing", __LINE__);
  return 0;
}
