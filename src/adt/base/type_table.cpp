// The fixed facts of the 40 registered types, by type identifier.
#include "type_table.h"

namespace {
// The values follow the field order of AdtTypeTraits: the four flags are btree, hash, sort,
// spatial. Reordering the struct's bool fields would still compile and silently change every row.
constexpr AdtTypeTraits kNone(const char* name, int32_t size) {
  return {name, size, nullptr, 0, false, false, false, false};
}
constexpr AdtTypeTraits kHashed(const char* name, int32_t size) {
  return {name, size, nullptr, 0, false, true, false, false};
}
// Spatial types are hashable as well, but have no order and no key.
constexpr AdtTypeTraits kSpatial(const char* name, int32_t size) {
  return {name, size, nullptr, 0, false, true, false, true};
}
// Sortable without being B-tree indexable, so there is no key text and the smallest buffer is 0.
constexpr AdtTypeTraits kSorted(const char* name, int32_t size) {
  return {name, size, nullptr, 0, false, true, true, false};
}
// Sets btree, hash and sort together. A type that has a key text but lacks one of these, or is
// indexable without a fixed text, needs its row written out, as BOOL, TEXT and DECIMAL do.
constexpr AdtTypeTraits kKeyed(const char* name, int32_t size, const char* key, int32_t min) {
  return {name, size, key, min, true, true, true, false};
}
}  // namespace

// A row's position is its identifier, so a row inserted in the middle shifts all later types. Too
// few rows would still compile and leave the last ones with a null name.
const AdtTypeTraits kAdtTypes[40] = {
    kKeyed("INT", 4, "i4", 5),
    kKeyed("REAL", 8, "f8", 6),
    // BOOL and TEXT write the INT key although neither is B-tree indexable.
    {"BOOL", 4, "i4", 5, false, true, true, false},
    kKeyed("STRING", -1, "b*1000", 7),
    kSpatial("POINT", 8),
    kSpatial("RECTANGLE", 16),
    kSpatial("CLOSEDPOLYGON", -1),
    kSpatial("POLYLINE", -1),
    kSpatial("CIRCLE", 12),
    kSpatial("RASTER8", -1),
    kSpatial("RASTER16", -1),  // 10
    kSpatial("RASTER24", -1),
    kHashed("ARRAYUINT1", -1),
    kHashed("ARRAYUINT2", -1),
    kHashed("ARRAYINT4", -1),
    kHashed("ONEDARRAYINT4", -1),
    kHashed("ONEDARRAYCHAR", -1),
    kHashed("GIF", -1),
    {"TEXT", -1, "i4", 5, false, true, false, false},
    kHashed("VIDEO", -1),
    kHashed("AUDIO", -1),  // 20
    kHashed("BLOB", -1),
    kHashed("DICOM3", -1),
    kHashed("VIDEO1", -1),
    kHashed("VIDEO2", -1),
    kHashed("CLOB", -1),
    kKeyed("URL", -1, "b*1000", 7),
    kSorted("TVOID", 20),
    kKeyed("DATE", 4, "i4", 5),
    kNone("FID", 12),
    kNone("LARGESTORES", -1),  // 30
    kSorted("TIME", 4),
    kNone("HIST", -1),
    kNone("COUNTAPPROX", -1),
    kSpatial("SWCHEESEPOLY", -1),
    kKeyed("SMALLINT", 2, "i2", 5),
    kKeyed("TINYINT", 1, "i1", 5),
    kKeyed("BIGINT", 8, "i8", 5),
    // "b" and the stored length, which follows from the precision.
    {"DECIMAL", -2, nullptr, 4, true, true, true, false},
    kKeyed("TIMESTAMP", 8, "f8", 6),
};
