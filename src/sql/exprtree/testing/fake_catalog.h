// A fake catalog for the tests and benchmarks of expression trees: relations
// held by name, each with its attributes and their types, answering the
// trees' attribute lookups as the SQL layer's facade would, and installed for
// the scope that holds it; and the relations the tests and benchmarks use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "expr_catalog.h"

class FakeCatalog : public AexprCatalog {
 public:
  FakeCatalog() : _previous(Aexpr_catalog()) { Aset_expr_catalog(this); }
  ~FakeCatalog() override { Aset_expr_catalog(_previous); }
  FakeCatalog(const FakeCatalog&) = delete;
  FakeCatalog& operator=(const FakeCatalog&) = delete;

  // Gives relation rel the attribute attr of type t.
  FakeCatalog& add(const std::string& rel, const std::string& attr, const AdtInfo::AttrType& t) {
    for (entry& e : _attrs)
      if (e.rel == rel && e.attr == attr) {
        e.type = t;
        return *this;
      }
    _attrs.push_back({rel, attr, t});
    return *this;
  }

  AdtInfo::AttrType attr_type(const char* rel, const char* attr) override {
    ++lookups;
    last = {rel, attr};
    for (const entry& e : _attrs)
      if (e.rel == rel && e.attr == attr) return e.type;
    return AdtInfo::AttrType();
  }

  int lookups = 0;
  std::pair<std::string, std::string> last;  // relation and attribute last asked

 private:
  struct entry {
    std::string rel, attr;
    AdtInfo::AttrType type;
  };
  AexprCatalog* _previous;
  std::vector<entry> _attrs;
};

// The relations the fake catalog knows. STORES is the store-statistics
// view; EMP and DEPT share an attribute name with different types, so a test
// sees which one typed an attribute.
inline void addTestRelations(FakeCatalog& cat) {
  using T = AdtInfo::AttrType;
  cat.add("STORES", "STORE_NAME", T(AdtInfo::_StringAdt))
      .add("STORES", "TOTAL_ALLOCATED_PAGES", T(AdtInfo::_Int4Adt))
      .add("STORES", "__oid", T(AdtInfo::_OidAdt))
      .add("EMP", "SALARY", T(AdtInfo::_Int4Adt))
      .add("EMP", "NAME", T(AdtInfo::_StringAdt))
      .add("EMP", "RATE", T(AdtInfo::_RealAdt))
      .add("DEPT", "SALARY", T(AdtInfo::_RealAdt))
      .add("DEPT", "ID", T(AdtInfo::_Int4Adt));
}
