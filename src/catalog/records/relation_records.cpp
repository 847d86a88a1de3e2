// The built-in rows of the relations list and the catalog's access records.
#include "records/relation_records.h"

#include <cstring>

#include "records/catalog_tables.h"
#include "records/load_image.h"
#include "save_error.h"

namespace {

// The date every built-in row carries.
constexpr const char* kBuiltInDate = "1999-2-9";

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
  return "";
}

std::string relationsText() {
  LoadImageText t;
  const int count = static_cast<int>(catalogRelations().size());
  for (int32_t id : storeOrder()) {
    const CatalogRelation& r = relationById(id);
    t.str(r.name).num(r.relId).num(r.typeId()).str("_SYSTEM").boolean(true).real(0.0);
    t.num(std::strcmp(r.name, CrelationsInfo::relName) == 0 ? count : 0);
    t.num(eRelationCategory::Relation).str("").str("").str("").num(-1).array({});
    t.date(kBuiltInDate).date(kBuiltInDate).num(0).array({}).boolean(r.isGlobal);
    t.str(remarksOf(r.relId)).endRow();
  }
  return t.text();
}

}  // namespace

const char* const* relationsImage() {
  static const ImagePieces img(relationsText(), 4);
  return img.pieces();
}

namespace {

// The relations whose array columns have their two large-value stores
// recorded, in the image's order; each store is the relation's own.
const int32_t kArrayStoreOrder[] = {991, 987, 974, 969, 1000, 996, 995, 994};

std::string attributeStoresText() {
  LoadImageText t;
  for (int32_t id : kArrayStoreOrder) {
    const CatalogRelation& r = relationById(id);
    for (const CatalogColumn& c : r.columns) {
      if (c.kind != ColumnKind::Int4Array) continue;
      for (const char* store : {".0", ".1"}) {
        const std::string key = std::string(r.name) + "%" + c.name + store;
        t.str(key.c_str()).num(r.relId).num(r.relId).str(c.name).endRow();
      }
    }
  }
  return t.text();
}

// Every user may read these: the catalog's description of itself and the
// views of the server's shared counters. The password rows are left out,
// and so are the query log and the views that show other sessions'
// locks, transactions, threads and statements or the server's volumes,
// stores, extents, name indexes, pages and fail points: only _SYSTEM
// reads those.
const char* const kPublicReadable[] = {
    "SYS_USERS",
    "SYS_TYPES",
    "SYS_NODES",
    "SYS_FUNCTIONS",
    "SYS_V_CACHE_USAGE",
    "SYS_REFCOUNTS",
    "SYS_INDICES",
    "SYS_VDEVICES",
    "SYS_AGGREGATES",
    "SYS_ORDERING",
    "SYS_SQLSCHEMA",
    "SYS_PRIVILEGES",
    "SYS_V_ENTITY_USAGE",
    "SYS_ERRORS",
    "SYS_TRIGGERS",
    "SYS_DATABASES",
    "SYS_RELATION_STATISTICS",
    "SYS_V_NET_USAGE",
    "SYS_RELATIONS",
    "SYS_ATTRIBUTE_STORES",
    "SYS_V_DISK_USAGE",
    "SYS_STORES",
    "SYS_DEVICES",
    "SYS_ATTRIBUTES",
    "SYS_V_NODE_TIME",
    "SYS_STATISTICS",
    "SYS_PARTITIONS",
    "SYS_V_DISK_STATS",
    "SYS_V_CPU_USAGE",
};

std::string privilegesText() {
  LoadImageText t;
  for (const char* table : kPublicReadable)
    t.str("PUBLIC").str("_SYSTEM").str(table).str("SELECT").boolean(false).endRow();
  return t.text();
}

}  // namespace

const char* const* attributeStoresImage() {
  static const ImagePieces img(attributeStoresText(), 2);
  return img.pieces();
}

const char* const* privilegesImage() {
  static const ImagePieces img(privilegesText(), 4);
  return img.pieces();
}

int setSortOrder(CorderingInfo& rec, int relId, const SortOrder& order) {
  if (order.names.size() != order.directions.size())
    return saveError(tarvCORRUPT_ARG_DATA, __FILE__, __LINE__);
  std::string joined;
  for (const std::string& n : order.names) {
    if (n.empty() || n.find(' ') != std::string::npos)
      return saveError(tarvCORRUPT_ARG_DATA, __FILE__, __LINE__);
    if (!joined.empty()) joined += ' ';
    joined += n;
  }
  Int4OneDArray* dirs = BaseCatalogInfo::InitInt4OneDArray(
      static_cast<int>(order.directions.size()), order.directions.data());
  if (dirs == nullptr) return saveError(tarvNO_MEMORY, __FILE__, __LINE__);
  rec.set_relId(relId);
  rec.set_numSortAttr(static_cast<int>(order.names.size()));
  rec.set_attributeName(joined.c_str());
  rec.set_collation(dirs);
  rec.set_baseRelId(0);
  rec.set_baseRelName(order.baseRelName.c_str());
  return 0;
}

bool sortOrderOf(const CorderingInfo& rec, SortOrder& out) {
  SortOrder o;
  const int n = rec.get_numSortAttr();
  const char* names = rec.get_attributeName();
  Int4OneDArray* dirs = rec.get_collation();
  if (n < 0 || names == nullptr || dirs == nullptr || dirs->dim() != static_cast<uint32_t>(n))
    return false;
  std::string name;
  for (const char* p = names;; ++p) {
    if (*p == ' ' || *p == '\0') {
      // Names are joined by exactly one blank: an empty name is damage.
      if (name.empty()) {
        if (*p == '\0' && o.names.empty() && n == 0) break;
        return false;
      }
      o.names.push_back(name);
      name.clear();
      if (*p == '\0') break;
    } else {
      name += *p;
    }
  }
  if (o.names.size() != static_cast<size_t>(n)) return false;
  for (int i = 0; i < n; ++i) {
    int d = 0;
    if (dirs->getVal(static_cast<unsigned>(i), d) != 0) return false;
    o.directions.push_back(d);
  }
  o.baseRelName = rec.get_baseRelName() == nullptr ? "" : rec.get_baseRelName();
  out = std::move(o);
  return true;
}
