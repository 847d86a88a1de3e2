// The fixture of the record tests that need no storage: the catalog's types
// and the calling thread's own error manager.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "adt_test_fixture.h"
#include "catalog_fixture.h"
#include "fake_catalog_session.h"
#include "records/catalog_record.h"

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

namespace catalog_testing {

// Each row of a load text molded into rec, then each called. 0 or the
// first error.
inline int eachRow(BaseCatalogInfo& rec, const std::string& text,
                   const std::function<void()>& each) {
  return forEachImageRow(
      rec, text, [](void* f) { (*static_cast<const std::function<void()>*>(f))(); },
      const_cast<std::function<void()>*>(&each));
}

// The lines of a load text, split into rows at the blank lines.
inline std::vector<std::vector<std::string>> imageRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty())
      rows.emplace_back();
    else
      rows.back().push_back(line);
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

}  // namespace catalog_testing
