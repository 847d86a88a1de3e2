// The fixture of the type framework's tests: the calling thread reports to a
// manager of its own, and the registry is built afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adt_info.h"
#include "error_manager.h"

class AdtTest : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetCurrent(&em);
    initTypeSystem();
  }
  void TearDown() override {
    initTypeSystem();
    BaseErrorManager::SetCurrent(nullptr);
  }

  std::string internal() const { return em.GetInternalErrorString(); }
  std::string user() const { return em.GetUserErrorString(); }

  ServerErrorManager em;
};

// The text form of a descriptor.
inline std::string packed(const AdtInfo::AttrType& t) {
  std::ostringstream o;
  t.Pack(o);
  return o.str();
}
