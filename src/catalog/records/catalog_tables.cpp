// The catalog's own description: the relation table and the rows derived
// from it.
#include "records/catalog_tables.h"

#include <cstring>
#include <sstream>

// Derives facts about the catalog from one table of relations: value types, slot offsets and the
// text of the built-in rows. The table is built on first use and then kept, so pointers to its
// entries stay good and can serve as identities. A column's kind decides both its type and its
// slot width; columnOffset sums the widths behind the header, and attributesLoadImage prints the
// result. The stores and partitions texts both walk storeOrder, so their rows match by position.
AdtInfo::_AttrType columnType(ColumnKind k) {
  switch (k) {
    case ColumnKind::Int:
      return AdtInfo::_Int4Adt;
    case ColumnKind::Real:
      return AdtInfo::_RealAdt;
    case ColumnKind::Bool:
      return AdtInfo::_BoolAdt;
    case ColumnKind::String:
      return AdtInfo::_StringAdt;
    case ColumnKind::Rectangle:
      return AdtInfo::_RectangleAdt;
    case ColumnKind::Int4Array:
      return AdtInfo::_Int4OneDArray;
    case ColumnKind::Date:
      return AdtInfo::_DateAdt;
    case ColumnKind::Hist:
      return AdtInfo::_HistAdt;
    case ColumnKind::Timestamp:
      return AdtInfo::_TimestampAdt;
  }
  return AdtInfo::_dummyAdt;
}

int32_t columnLength(ColumnKind k) {
  switch (k) {
    case ColumnKind::Int:
    case ColumnKind::Bool:
    case ColumnKind::Date:
      return 4;
    case ColumnKind::Real:
    case ColumnKind::Timestamp:
      return 8;
    case ColumnKind::Rectangle:
      return 16;
    case ColumnKind::String:
    case ColumnKind::Int4Array:
    case ColumnKind::Hist:
      return -1;
  }
  return -1;
}

std::vector<AdtInfo::AttrType> columnTypes(const CatalogRelation& r) {
  std::vector<AdtInfo::AttrType> types;
  types.reserve(r.columns.size());
  for (const CatalogColumn& c : r.columns) types.emplace_back(columnType(c.kind));
  return types;
}

// A relation is recognised by its address, not its name, so a copy of a table entry takes the slow
// path. There the result sits in one vector per thread, and the next such call on that thread
// overwrites it.
const std::vector<AdtInfo::AttrType>& declaredTypes(const CatalogRelation& r) {
  static const std::vector<std::vector<AdtInfo::AttrType>> all = [] {
    std::vector<std::vector<AdtInfo::AttrType>> v;
    for (const CatalogRelation& c : catalogRelations()) v.push_back(columnTypes(c));
    return v;
  }();
  const auto& rels = catalogRelations();
  for (size_t i = 0; i < rels.size(); ++i)
    if (&rels[i] == &r) return all[i];
  thread_local std::vector<AdtInfo::AttrType> other;
  other = columnTypes(r);
  return other;
}

// The sixth character decides: SYS_VDEVICES shares "SYS_V" but has D where a view has an
// underscore.
bool CatalogRelation::isView() const { return std::strncmp(name, "SYS_V_", 6) == 0; }

namespace {

using K = ColumnKind;

std::vector<CatalogRelation> makeRelations() {
  return {
#include "records/catalog_relations.inc"
  };
}

// The order in which the stores image lists the relations.
const int32_t kStoreOrder[] = {970,  971, 972, 990, 973, 991, 974, 992, 975, 993, 976,
                               994,  977, 995, 978, 996, 979, 997, 998, 999, 960, 961,
                               1000, 980, 962, 981, 963, 982, 964, 983, 965, 984, 966,
                               985,  967, 986, 968, 987, 969, 988, 989};

}  // namespace

const std::vector<CatalogRelation>& catalogRelations() {
  static const std::vector<CatalogRelation> relations = makeRelations();
  return relations;
}

const CatalogRelation* findCatalogRelation(const char* name) {
  if (name == nullptr) return nullptr;
  for (const CatalogRelation& r : catalogRelations())
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

// For 12 columns the bitmap takes 2 bytes and the result is 9 & ~3 = 8; for 33 it takes 5 and the
// result is 12.
int32_t catalogHeaderSize(int32_t n) {
  // The bitmap's bytes plus the 4-byte count, rounded down to a word:
  // (bytes + 7) & ~3.
  const int32_t bytes = n <= 0 ? 0 : ((n - 1) >> 3) + 1;
  return (bytes + 7) & ~3;
}

// Passing the column count as i is allowed and gives the end of the last slot; a larger i would
// read past the columns.
int32_t columnOffset(const CatalogRelation& r, int32_t i) {
  int32_t off = catalogHeaderSize(static_cast<int32_t>(r.columns.size()));
  for (int32_t c = 0; c < i; ++c) {
    const int32_t len = columnLength(r.columns[c].kind);
    off += len == -1 ? 4 : len;
  }
  return off;
}

int32_t catalogFixedLength(const CatalogRelation& r) {
  return columnOffset(r, static_cast<int32_t>(r.columns.size()));
}

const std::vector<int32_t>& storeOrder() {
  static const std::vector<int32_t> order(std::begin(kStoreOrder), std::end(kStoreOrder));
  return order;
}

std::string attributesLoadImage() {
  std::ostringstream o;
  for (const CatalogRelation& r : catalogRelations()) {
    for (size_t i = 0; i < r.columns.size(); ++i) {
      const int32_t seq = static_cast<int32_t>(i);
      // For the first column of SYS_INDICES this writes "NAME", 987, the string type's code, 0, 8
      // and true.
      o << '"' << r.columns[i].name << "\"\n"
        << r.typeId() << '\n'
        << static_cast<int>(columnType(r.columns[i].kind)) << '\n'
        << seq << '\n'
        << columnOffset(r, seq) << "\ntrue\n\n";
    }
  }
  return o.str();
}

namespace {
const CatalogRelation* byId(int32_t id) {
  for (const CatalogRelation& r : catalogRelations())
    if (r.relId == id) return &r;
  return nullptr;
}
}  // namespace

std::string storesLoadImage() {
  std::ostringstream o;
  for (int32_t id : storeOrder()) {
    const CatalogRelation* r = byId(id);
    // Each id in the store order must belong to a relation of the table, because the lookup's
    // result is used directly. Skipping four characters relies on names starting with "SYS_".
    o << '"' << (r->name + 4) << "\"\n" << id << '\n' << id << "\n1\n\n";
  }
  return o.str();
}

std::string partitionsLoadImage() {
  std::ostringstream o;
  // Just the id varies; the empty array takes four of the row's ten lines.
  for (int32_t id : storeOrder()) o << id << "\n<\n0;\n<>\n>\n-1\n1\n0\n\"\"\n0\n\n";
  return o.str();
}
