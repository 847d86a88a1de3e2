// Helpers of the fuzz targets of value types: the type registry they read
// values through, and a value's stored form.
#pragma once

#include <string>

#include "base_adt.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "standard_types.h"

// The registry with the standard types and those more() adds, built with
// the calling thread's error manager. Keep one in a function-local static.
struct fuzz_value_types {
  explicit fuzz_value_types(void (*more)() = nullptr) {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    if (more) more();
    initTypeSystem();
  }
  ServerErrorManager em;
};

// v's stored form; storing a value read or made is never refused.
inline std::string stored(baseAdt& v) {
  FUZZ_CHECK(v.memToDb() == 0);
  return std::string(v.data(), v.size());
}
