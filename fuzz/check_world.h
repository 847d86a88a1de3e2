// The world of the SQL fuzz targets: the registry, an error manager, the
// checker's fixture catalog and a session descriptor whose threads run the
// statements, made once per process.
#pragma once

#include "sql/check/testing/check_fixture.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "spatial_types.h"
#include "standard_types.h"

struct CheckWorld {
  CheckWorld() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
    check_testing::add_relations(cat);
  }
  ServerErrorManager em;
  acat_testing::FixtureCatalog cat;
  ClientDesc desc{-1};
};
