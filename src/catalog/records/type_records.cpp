// The built-in rows of the types and functions.
#include "records/type_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "records/catalog_tables.h"
#include "records/load_image.h"

namespace {

// The base value types by type id (there is no 40: it counts the types;
// 41 and 42 are the "any type" and "the argument's type" placeholders).
struct BaseType {
  // The number by which kFunctions refers to a type: an argument list of {3} is one STRING.
  int typeId;
  const char* name;
  int length;  // -1 variable, -2 for DECIMAL, 0 for the placeholders
  // Set in the rows whose length is -1. DECIMAL, with its own marker -2, does not count as
  // variable.
  bool variable;
  // An eTypeStorage value. Ids 9 to 24, from RASTER8 to VIDEO2, are External and the others
  // Inline, including variable ones such as STRING and CLOB.
  int storage;
};
// The order here doesn't reach the image: typesText looks rows up by name, in the order of
// kTypeOrder. A new type needs an entry in both tables, or it gets no row.
const BaseType kBaseTypes[] = {
    {0, "INTEGER", 4, false, eTypeStorage::Inline},
    {1, "REAL", 8, false, eTypeStorage::Inline},
    {2, "BOOL", 4, false, eTypeStorage::Inline},
    {3, "STRING", -1, true, eTypeStorage::Inline},
    {4, "POINT", 8, false, eTypeStorage::Inline},
    {5, "RECTANGLE", 16, false, eTypeStorage::Inline},
    {6, "CLOSEDPOLYGON", -1, true, eTypeStorage::Inline},
    {7, "POLYLINE", -1, true, eTypeStorage::Inline},
    {8, "CIRCLE", 12, false, eTypeStorage::Inline},
    {9, "RASTER8", -1, true, eTypeStorage::External},
    {10, "RASTER16", -1, true, eTypeStorage::External},
    {11, "RASTER24", -1, true, eTypeStorage::External},
    {12, "ARRAYUINT1", -1, true, eTypeStorage::External},
    {13, "ARRAYUINT2", -1, true, eTypeStorage::External},
    {14, "ARRAYINT4", -1, true, eTypeStorage::External},
    {15, "ONEDARRAYINT4", -1, true, eTypeStorage::External},
    {16, "ONEDARRAYCHAR", -1, true, eTypeStorage::External},
    {17, "GIF", -1, true, eTypeStorage::External},
    {18, "TEXT", -1, true, eTypeStorage::External},
    {19, "VIDEO", -1, true, eTypeStorage::External},
    {20, "AUDIO", -1, true, eTypeStorage::External},
    {21, "BLOB", -1, true, eTypeStorage::External},
    {22, "DICOM3", -1, true, eTypeStorage::External},
    {23, "VIDEO1", -1, true, eTypeStorage::External},
    {24, "VIDEO2", -1, true, eTypeStorage::External},
    {25, "CLOB", -1, true, eTypeStorage::Inline},
    {26, "URL", -1, true, eTypeStorage::Inline},
    {27, "OID", 20, false, eTypeStorage::Inline},
    {28, "DATE", 4, false, eTypeStorage::Inline},
    {29, "FID", 12, false, eTypeStorage::Inline},
    {30, "STORE", 4, false, eTypeStorage::Inline},
    {31, "TIME", 4, false, eTypeStorage::Inline},
    {32, "HIST", -1, true, eTypeStorage::Inline},
    {33, "COUNTAPPROX", -1, true, eTypeStorage::Inline},
    {34, "SWCHEESEPOLY", -1, true, eTypeStorage::Inline},
    {35, "SMALLINT", 2, false, eTypeStorage::Inline},
    {36, "TINYINT", 1, false, eTypeStorage::Inline},
    {37, "BIGINT", 8, false, eTypeStorage::Inline},
    {38, "DECIMAL", -2, false, eTypeStorage::Inline},
    {39, "TIMESTAMP", 8, false, eTypeStorage::Inline},
    {41, "ANYTYPE", 0, false, eTypeStorage::Inline},
    {42, "AGGREGATERETURNTYPE", 0, false, eTypeStorage::Inline},
};

// The catalog's enumerations.
struct Enumeration {
  // Written as the row's type id. The length and base type of an enumeration are both written as
  // 0, and it is marked as not indexable.
  int typeId;
  const char* name;
};
// These names are searched after the base types and before the relations, so a name shared with a
// base type would give the base type's row.
const Enumeration kEnumerations[] = {
    {952, "DEFAULTUSERS"}, {994, "PRIVILEGETYPE"},    {995, "TRIGGEREVENT"}, {996, "PARTSTRATEGY"},
    {997, "INDEXKIND"},    {998, "RELATIONCATEGORY"}, {999, "TYPECATEGORY"}, {1000, "TYPESTORAGE"},
};

// The order of the rows in the image, by name: base, composite (a
// relation's name without "SYS_") and enumeration rows interleaved.
const char* const kTypeOrder[] = {
    "DEFAULTUSERS",
    "V_ENTITY_USAGE",
    "RASTER16",
    "V_CACHE_USAGE",
    "ATTRIBUTES",
    "RASTER24",
    "V_NET_USAGE",
    "TYPES",
    "ARRAYUINT1",
    "V_DISK_USAGE",
    "RELATION_STATISTICS",
    "ARRAYUINT2",
    "V_CPU_USAGE",
    "RELATIONS",
    "ARRAYINT4",
    "V_DIRECTORIES",
    "PRIVILEGETYPE",
    "ONEDARRAYINT4",
    "V_EXTENTS",
    "TRIGGEREVENT",
    "ONEDARRAYCHAR",
    "PARTSTRATEGY",
    "GIF",
    "INDEXKIND",
    "TEXT",
    "RELATIONCATEGORY",
    "VIDEO",
    "TYPECATEGORY",
    "V_STORES",
    "V_VOLUMES",
    "VDEVICES",
    "TYPESTORAGE",
    "REFCOUNTS",
    "AUDIO",
    "NODES",
    "BLOB",
    "DEVICES",
    "DICOM3",
    "ERRORS",
    "VIDEO1",
    "TRIGGERS",
    "VIDEO2",
    "SQLSCHEMA",
    "CLOB",
    "PRIVILEGES",
    "URL",
    "OID",
    "DATE",
    "FID",
    "INTEGER",
    "REAL",
    "BOOL",
    "STRING",
    "POINT",
    "RECTANGLE",
    "CLOSEDPOLYGON",
    "POLYLINE",
    "CIRCLE",
    "RASTER8",
    "AUTHENTICATE",
    "USERS",
    "V_BP_STATISTICS",
    "STORE",
    "V_TRANSACTIONS",
    "TIME",
    "V_LOCKS",
    "HIST",
    "V_THREADS",
    "COUNTAPPROX",
    "V_STORE_STATS",
    "SWCHEESEPOLY",
    "V_DISK_STATS",
    "SMALLINT",
    "V_NODE_TIME",
    "TINYINT",
    "V_FAILPOINT",
    "BIGINT",
    "DECIMAL",
    "TIMESTAMP",
    "AGGREGATES",
    "STORES",
    "ATTRIBUTE_STORES",
    "QUERY_LOG",
    "ANYTYPE",
    "FUNCTIONS",
    "AGGREGATERETURNTYPE",
    "STATISTICS",
    "DATABASES",
    "INDICES",
    "ORDERING",
    "PARTITIONS",
};

// One SYS_TYPES row; the columns every built-in row shares are filled here.
void typeRow(LoadImageText& t, const char* name, int typeId, int length, bool variable,
             int category, int storage, int baseType, int numAttr, bool indexable) {
  // The values go out in sequence without column names, seventeen to a row, so the order of the
  // calls is the layout of the row. Adding or moving one shifts each value after it.
  t.str(name).str("_SYSTEM").num(typeId).num(length).boolean(variable).num(category).num(-1);
  t.num(storage).num(-1).num(baseType).str("[0]").num(-1).boolean(false).num(-1).num(numAttr);
  t.boolean(indexable).num(0).endRow();
}

// A relation's tuple type: its slots' total (the fixed part without the
// count and bitmap), and whether a column's value is appended after them.
void compositeRow(LoadImageText& t, const CatalogRelation& r) {
  // The column count is used twice: for the size of the header to subtract, and as the number of
  // attributes in the row.
  const int32_t n = static_cast<int32_t>(r.columns.size());
  bool variable = false;
  // One column of length -1 is enough to make the whole tuple type variable.
  for (const CatalogColumn& c : r.columns) variable = variable || columnLength(c.kind) == -1;
  // Adding 4 skips the "SYS_" prefix, so SYS_RELATIONS becomes RELATIONS. Its 19 columns have a
  // fixed part of 88 bytes with an 8-byte header, which gives a length of 80. The type names
  // itself as its base type.
  typeRow(t, r.name + 4, r.typeId(), catalogFixedLength(r) - catalogHeaderSize(n), variable,
          eTypeCategory::Composite, eTypeStorage::Inline, r.typeId(), n, false);
}

// Builds the rows by taking each name of kTypeOrder and searching three tables in turn: base
// types, enumerations, relations. DEFAULTUSERS, for example, passes the base types unmatched and
// is found among the enumerations as 952. A name found in none of them adds no row and raises no
// error here.
std::string typesText() {
  LoadImageText t;
  for (const char* name : kTypeOrder) {
    bool found = false;
    for (const BaseType& b : kBaseTypes) {
      if (std::strcmp(b.name, name) != 0) continue;
      typeRow(t, b.name, b.typeId, b.length, b.variable, eTypeCategory::Base, b.storage, b.typeId,
              0, true);
      found = true;
    }
    for (const Enumeration& e : kEnumerations) {
      // Once found is set, the rest of this loop and the relation loop pass over their entries, so
      // a name gives no second row from a later table.
      if (found || std::strcmp(e.name, name) != 0) continue;
      typeRow(t, e.name, e.typeId, 0, false, eTypeCategory::Enumeration, eTypeStorage::Inline, 0, 0,
              false);
      found = true;
    }
    for (const CatalogRelation& r : catalogRelations()) {
      // The relation's name is compared without its four-character prefix, the same form that
      // compositeRow writes.
      if (found || std::strcmp(r.name + 4, name) != 0) continue;
      compositeRow(t, r);
      found = true;
    }
    // The image's test checks that every name is found once.
  }
  return t.text();
}

// The functions of the data types, by name, id, argument and result types.
struct Function {
  const char* name;
  // Not unique: AVG.AGGR_ITER has id 17 for each of the argument types 9, 10 and 11, and the six
  // CLIP rows share id 1. Rows with the same name and id differ in their argument types.
  int funcId;
  // Type ids in argument order; a type may repeat, as in {0, 0} for two integers.
  std::vector<int> argTypes;
  // The type id of the result. The .AGGR_ITER rows have 42 here, the placeholder for the
  // argument's type.
  int retType;
};
// Read a row through kBaseTypes: MAKECIRCLE with {4, 0} and 8 takes a POINT and an INTEGER and
// gives a CIRCLE. The rows go into the image in the order of this table.
const Function kFunctions[] = {
    {"GETMEMBER", 73, {0, 0}, 3},
    {"MAKEBOX", 10, {4, 0}, 6},
    {"RASTER24", 45, {3}, 11},
    {"MAKECIRCLE", 11, {4, 0}, 8},
    {"ARRAYUINT1", 34, {3}, 12},
    {"AREA", 3, {6}, 1},
    {"MIN.AGGR_ITER", 28, {1}, 42},
    {"ARRAYUINT2", 35, {3}, 13},
    {"WIDTH", 4, {6}, 0},
    {"MAX.AGGR_ITER", 29, {1}, 42},
    {"ONEDARRAYINT4", 40, {3}, 15},
    {"HEIGHT", 5, {6}, 0},
    {"SUM.AGGR_ITER", 30, {1}, 42},
    {"ARRAYINT4", 37, {3}, 14},
    {"LENGTH", 6, {7}, 1},
    {"AVG.AGGR_ITER", 31, {1}, 42},
    {"MULT", 33, {0, 0}, 0},
    {"MBR", 8, {6}, 6},
    {"AVERAGE.AGGR_ITER", 55, {12}, 42},
    {"PLUS", 32, {1, 1}, 1},
    {"MBR", 9, {7}, 6},
    {"AVERAGE.AGGR_ITER", 56, {13}, 42},
    {"COUNT.AGGR_ITER", 23, {41}, 42},
    {"MBR", 7, {4}, 6},
    {"AVERAGE.AGGR_ITER", 58, {14}, 42},
    {"AVG.AGGR_ITER", 17, {9}, 42},
    {"AVG.AGGR_ITER", 17, {10}, 42},
    {"READHYPERSLAB", 46, {12, 14, 14, 14}, 12},
    {"READHYPERSLAB", 47, {13, 14, 14, 14}, 13},
    {"AVG.AGGR_ITER", 17, {11}, 42},
    {"READHYPERSLAB", 49, {13, 14, 14, 14}, 13},
    {"CLOSEST.AGGR_ITER", 18, {4, 4}, 42},
    {"CIRCLE", 12, {4, 0}, 8},
    {"CLOSEST.AGGR_ITER", 19, {6, 4}, 42},
    {"POINT", 14, {0, 0}, 4},
    {"MBR.AGGR_ITER", 20, {6}, 42},
    {"CLOSEDPOLYGON", 15, {3}, 6},
    {"MBR.AGGR_ITER", 21, {7}, 42},
    {"DATE", 13, {3}, 28},
    {"MBR.AGGR_ITER", 22, {4}, 42},
    {"POLYLINE", 16, {3}, 7},
    {"MIN.AGGR_ITER", 24, {0}, 42},
    {"RASTER8", 43, {3}, 9},
    {"MAX.AGGR_ITER", 25, {0}, 42},
    {"RASTER16", 44, {3}, 10},
    {"SUM.AGGR_ITER", 26, {0}, 42},
    {"AVG.AGGR_ITER", 27, {0}, 42},
    {"CLIP", 1, {10, 4}, 10},
    {"CLIP", 1, {10, 6}, 10},
    {"CLIP", 1, {11, 4}, 11},
    {"CLIP", 1, {11, 6}, 11},
    {"CLIP", 1, {9, 4}, 9},
    {"CLIP", 1, {9, 6}, 9},
    {"GETVAL", 69, {15, 0}, 0},
    {"SETVAL", 70, {15, 0, 0}, 15},
    {"READSUBARRAY", 71, {15, 0, 0}, 15},
    {"WRITESUBARRAY", 72, {15, 0, 0, 0}, 15},
};

std::string functionsText() {
  LoadImageText t;
  for (const Function& f : kFunctions) {
    t.str(f.name).num(f.funcId).str("_SYSTEM").num(0).boolean(false);
    // The count and the array come from the same vector, so the two columns can't disagree.
    t.num(static_cast<int>(f.argTypes.size())).array(f.argTypes).num(f.retType);
    // From here to the end of the row the values are the same for each function; what differs is
    // the name, the id, the arguments and the result type.
    t.boolean(true).boolean(false).real(0).real(0).real(0).real(0).num(-1).boolean(false);
    t.num(-1).num(-1).str("").str("").boolean(false).endRow();
  }
  return t.text();
}

}  // namespace

const char* const* typesImage() {
  // Being static, the image is built on the first call and lives until the program ends, so
  // callers may keep the returned pointer and must not free it.
  static const ImagePieces img(typesText(), 13);
  return img.pieces();
}

const char* const* functionsImage() {
  // Built once on first use like the image of the types; a later call returns the same pieces
  // without rendering the text again.
  static const ImagePieces img(functionsText(), 12);
  return img.pieces();
}
