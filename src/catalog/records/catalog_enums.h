// The catalog enumerations: one integer value of a catalog column with its
// text name. The classes are small values; GetName is virtual so that the
// text of a derived value is found through a reference to the base.
#pragma once

#include <cstdint>

class eCatalogEnumBase {
 public:
  eCatalogEnumBase() = default;
  eCatalogEnumBase(int v) : value(v) {}  // NOLINT: converts from a column value
  eCatalogEnumBase(const eCatalogEnumBase& o) = default;
  virtual ~eCatalogEnumBase() = default;
  eCatalogEnumBase& operator=(int v) {
    value = v;
    return *this;
  }
  eCatalogEnumBase& operator=(const eCatalogEnumBase& o) {
    value = o.value;
    return *this;
  }

  // "NOT A TYPE" here; each derived class names its own values and gives
  // "UNKNOWN" for a value outside its table.
  virtual const char* GetName() const;
  operator int() const { return value; }              // NOLINT
  operator const char*() const { return GetName(); }  // NOLINT

  int32_t value = 0;
};

// One derived class: its values as the nested enumeration `id`, built and
// assigned from an id, an int or another enumeration object.
#define TARV_CATALOG_ENUM(Class, ...)                         \
  class Class : public eCatalogEnumBase {                     \
   public:                                                    \
    enum id : int32_t { __VA_ARGS__ };                        \
    Class() = default;                                        \
    Class(id v) : eCatalogEnumBase(v) {}                      \
    Class(int v) : eCatalogEnumBase(v) {}                     \
    Class(const eCatalogEnumBase& o) : eCatalogEnumBase(o) {} \
    Class& operator=(id v) {                                  \
      value = v;                                              \
      return *this;                                           \
    }                                                         \
    Class& operator=(int v) {                                 \
      value = v;                                              \
      return *this;                                           \
    }                                                         \
    Class& operator=(const eCatalogEnumBase& o) {             \
      value = o.value;                                        \
      return *this;                                           \
    }                                                         \
    const char* GetName() const override;                     \
    static const char* GetName(int v);                        \
  };

// The STORAGE codes of SYS_TYPES.
TARV_CATALOG_ENUM(eTypeStorage, Inline = 0, External = 1, Calculated = 2)
// The built-in administrator.
TARV_CATALOG_ENUM(eDefaultUsers, _SYSTEM = 0)
// The INDEXKIND codes of SYS_INDICES.
TARV_CATALOG_ENUM(eIndexKind, NoIndex = 0, BTree = 1, RTree = 2, BTreeModKvl = 3)
// The EVENT codes of SYS_TRIGGERS.
TARV_CATALOG_ENUM(eTriggerEvent, INSERT = 0, _DELETE = 1, UPDATE = 2)
// The CATEGORY codes of SYS_RELATIONS.
TARV_CATALOG_ENUM(eRelationCategory, Relation = 0, View = 1, UpdateableView = 2,
                  StoredProcedure = 3)
// Names of partitioning strategies only: the catalog's partitioning rows hold
// the operators' strategy numbers, which differ.
TARV_CATALOG_ENUM(ePartStrategy, HASH = 0, RANDOM = 1, SELF = 2, REPLICATE = 3, REPL_ATTR = 4,
                  FRAGMENT = 5)
// The privileges of SYS_PRIVILEGES; 0 is none.
TARV_CATALOG_ENUM(ePrivilegeType, SELECT = 1, INSERT = 2, _DELETE = 3, UPDATE = 4, REFERENCES = 5)
// The CATEGORY codes of SYS_TYPES.
TARV_CATALOG_ENUM(eTypeCategory, Base = 0, Composite = 1, Enumeration = 2, Template = 3)

#undef TARV_CATALOG_ENUM
