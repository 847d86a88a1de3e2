// For the tests of rights: a relation's row entered with its owner, and the
// privilege rows of the open database listed as the tests compare them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core/new_catalog.h"
#include "new_catalog_access.h"

namespace catalog_testing {

// A relation's SYS_RELATIONS row, owned by owner.
inline void addOwnedTable(NewCatalog& c, const char* name, int relId, const char* owner) {
  CrelationsInfo r;
  r.set_name(name);
  r.set_relId(relId);
  r.set_typeId(relId);
  r.InitNullFields();
  r.set_ownerId(owner);
  ASSERT_EQ(c.Insert(r), 0) << internalText();
}

// "GRANTEE GRANTOR TABLE TYPE OPTION" of the stored privilege rows of the
// open database, the built-in read rights of PUBLIC left aside.
inline std::vector<std::string> grantRows(NewCatalog& c) {
  CatalogArray<CprivilegesInfo> rows;
  CprivilegesInfo type;
  EXPECT_EQ(
      NewCatalogTestAccess::ops(c).fillCache(rows, type, c.name(), 0, AdtInfo::_noop, nullptr), 0)
      << internalText();
  std::vector<std::string> out;
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const CprivilegesInfo& p = rows[i];
    if (std::string(p.get_grantor()) == "_SYSTEM" && std::string(p.get_grantee()) == "PUBLIC" &&
        std::string(p.get_table_name()).rfind("SYS_", 0) == 0)
      continue;
    out.push_back(std::string(p.get_grantee()) + " " + p.get_grantor() + " " + p.get_table_name() +
                  " " + p.get_privilege_type() + " " + (p.get_grantOption() ? "1" : "0"));
  }
  return out;
}

}  // namespace catalog_testing
