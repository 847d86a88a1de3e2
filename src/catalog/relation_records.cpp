// The built-in rows of the relations list and the catalog's access records.
#include "relation_records.h"

#include <cstring>

#include "catalog_tables.h"
#include "load_image.h"

namespace {

// The date every built-in row carries.
constexpr const char* kBuiltInDate = "1999-2-9";

// Finds the entry by a linear scan, which is enough for a table of 41 entries read once to build
// the image. It returns a reference into the table, so nothing is copied.
const CatalogRelation& relationById(int32_t id) {
  for (const CatalogRelation& r : catalogRelations())
    if (r.relId == id) return r;
  // storeOrder() lists only ids of the table, which its test checks.
  return catalogRelations().front();
}

// The description of a stored catalog relation; a view has none.
const char* remarksOf(int32_t relId) {
  struct Remark {
    int32_t relId;
    const char* text;
  };
  // Found by id, so the order of the entries doesn't matter. The relations test requires a text
  // for every stored relation and none for a view, so a new stored relation needs an entry here.
  static const Remark kRemarks[] = {
      {970, "Object reference counts"},
      {971, "List of configured nodes"},
      {972, "List of configured physical devices"},
      {973, "List of all error messages"},
      {974, "List of trigger rules"},
      {975, "SQL schema information"},
      {976, "List of privileges held by roles and users"},
      {977, "Authentication information"},
      {978, "List of authorized users"},
      {969, "Virtual device table"},
      {987, "List of aggregate functions"},
      {988, "List of stores for relation data"},
      {989, "List of stores for attribute data"},
      {990, "List of queries"},
      {991, "List of all functions"},
      {992, "Statistics for attributes of a relation"},
      {993, "List of all datbases in the system"},
      {994, "List of all indices in a database"},
      {995, "Ordering information for relations"},
      {996, "Declustering information for relations"},
      {997, "List of all of the attributes in a database"},
      {998, "List of all of the types in a database"},
      {999, "Statistics for relations in a database"},
      {1000, "List of all relations in a database"},
  };
  for (const Remark& r : kRemarks)
    if (r.relId == relId) return r.text;
  // A view reaches this point and gets an empty remark rather than null, so its row still has all
  // its columns.
  return "";
}

// Writes one row per id in store order. The calls must follow TARV_RELATIONS_COLUMNS exactly,
// because the image holds values without column names.
std::string relationsText() {
  LoadImageText t;
  const int count = static_cast<int>(catalogRelations().size());
  for (int32_t id : storeOrder()) {
    const CatalogRelation& r = relationById(id);
    t.str(r.name).num(r.relId).num(r.typeId()).str("_SYSTEM").boolean(true).real(0.0);
    // Only the row describing SYS_RELATIONS itself has a tuple count, the 41 rows of this image;
    // the others start at 0.
    t.num(std::strcmp(r.name, CrelationsInfo::relName) == 0 ? count : 0);
    t.num(eRelationCategory::Relation).str("").str("").str("").num(-1).array({});
    t.date(kBuiltInDate).date(kBuiltInDate).num(0).array({}).boolean(r.isGlobal);
    t.str(remarksOf(r.relId)).endRow();
  }
  return t.text();
}

}  // namespace

const char* const* relationsImage() {
  // Built on the first call and kept until the program ends, so callers don't release the result.
  static const ImagePieces img(relationsText(), 4);
  return img.pieces();
}
