// The fixture of the facade's tests that need no storage: the registry with
// the scalar and spatial types, the calling thread's own error manager, and
// the fixture catalog installed as the facade's backend.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "adt_info.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "spatial_types.h"
#include "standard_types.h"

namespace acat_testing {

class AcatTest : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
  }
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }

  std::string internal() const { return em.GetInternalErrorString(); }
  int code() const { return em.GetInternalErrorCode(); }

  ServerErrorManager em;
  FixtureCatalog cat;
};

}  // namespace acat_testing
