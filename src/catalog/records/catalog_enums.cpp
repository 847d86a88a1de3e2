// Text names of the catalog enumerations.
#include "records/catalog_enums.h"

#include <iterator>

namespace {

// One row of a name table. The name points to a string literal, so pointers handed out by lookup
// stay valid for the whole run.
struct Named {
  int value;
  const char* name;
};

template <size_t N>
const char* lookup(const Named (&table)[N], int v) {
  // A linear search by value, not by position, so a table may start above 0: ePrivilegeType begins
  // at 1, and its 0 falls through to the default.
  for (const Named& n : table)
    if (n.value == v) return n.name;
  return "UNKNOWN";
}

}  // namespace

const char* eCatalogEnumBase::GetName() const { return "NOT A TYPE"; }

// Defines both GetName forms of a class over one table. The virtual one passes its value to the
// static one, so the two cannot disagree.
#define TARV_ENUM_NAMES(Class, ...)                  \
  const char* Class::GetName(int v) {                \
    static constexpr Named kNames[] = {__VA_ARGS__}; \
    return lookup(kNames, v);                        \
  }                                                  \
  const char* Class::GetName() const { return GetName(static_cast<int>(value)); }

// These numbers repeat the ids in the header by hand; a new id without an entry here is named
// UNKNOWN.
TARV_ENUM_NAMES(eTypeStorage, {0, "Inline"}, {1, "External"}, {2, "Calculated"})
TARV_ENUM_NAMES(eDefaultUsers, {0, "_SYSTEM"})
TARV_ENUM_NAMES(eIndexKind, {0, "NoIndex"}, {1, "BTree"}, {2, "RTree"}, {3, "BTreeModKvl"})
TARV_ENUM_NAMES(eTriggerEvent, {0, "INSERT"}, {1, "_DELETE"}, {2, "UPDATE"})
TARV_ENUM_NAMES(eRelationCategory, {0, "Relation"}, {1, "View"}, {2, "UpdateableView"},
                {3, "StoredProcedure"})
TARV_ENUM_NAMES(ePartStrategy, {0, "HASH"}, {1, "RANDOM"}, {2, "SELF"}, {3, "REPLICATE"},
                {4, "REPL_ATTR"}, {5, "FRAGMENT"})
TARV_ENUM_NAMES(ePrivilegeType, {1, "SELECT"}, {2, "INSERT"}, {3, "_DELETE"}, {4, "UPDATE"},
                {5, "REFERENCES"})
TARV_ENUM_NAMES(eTypeCategory, {0, "Base"}, {1, "Composite"}, {2, "Enumeration"}, {3, "Template"})
