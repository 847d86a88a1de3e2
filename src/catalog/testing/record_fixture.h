// The fixture of the record tests that need no storage: the catalog's types
// and the calling thread's own error manager.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adt_test_fixture.h"
#include "catalog_fixture.h"
#include "catalog_record.h"

class RecordTest : public AdtTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    useSpatialTypes();
    useArrayTypes();
    AdtTest::SetUp();
  }
  template <class R>
  static std::string written(const R& r) {
    std::ostringstream o;
    r.write(o);
    return o.str();
  }
  static std::string text(baseAdt* v) {
    std::ostringstream o;
    catalog_record::writeValue(o, static_cast<const Int4OneDArray*>(v));
    return o.str();
  }
};
