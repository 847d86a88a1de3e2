// For fuzz targets whose inputs are expected to fail: a thread error record
// that keeps nothing, so refusals are recorded nowhere.
#pragma once

#include "save_error.h"

class quiet_errors final : public ThreadErrors {
 public:
  void Save(int, const char*, int) override {}
  const char* InternalText() override { return nullptr; }
  void Clear() override {}
  void Trace(int, const char*, int) override {}
};
