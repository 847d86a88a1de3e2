// The world of the predicate-notation benchmarks and fuzz target: the
// registry with the scalar types, an error manager for the calling thread,
// and a fake session catalog with the store-statistics view STORES and the
// relation EMP, made once.
#pragma once

#include "error_manager.h"
#include "pred_catalog_fake.h"
#include "standard_types.h"

struct pred_world {
  static pred_world& get() {
    static pred_world w;
    return w;
  }
  ServerErrorManager em;
  FakePredCatalog cat;
  ExtentRec stores, emp;

  static AttrRec attr(const char* name, AdtInfo::_AttrType t, int32_t length, int32_t offset,
                      int32_t id) {
    AttrRec r;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.type = AdtInfo::AttrType(t);
    r.length = length;
    r.offset = offset;
    r.attrId = id;
    return r;
  }

 private:
  pred_world() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    using T = AdtInfo;
    stores = cat.add("STORES", {attr("STORE_NAME", T::_StringAdt, -1, 8, 0),
                                attr("TOTAL_ALLOCATED_PAGES", T::_Int4Adt, 4, 12, 1),
                                attr("__oid", T::_OidAdt, 20, -2, 2)})
                 .rec;
    emp =
        cat.add("EMP", {attr("SALARY", T::_RealAdt, 8, 8, 0),
                        attr("NAME", T::_StringAdt, -1, 16, 1), attr("ID", T::_Int4Adt, 4, 20, 2)})
            .rec;
  }
};
