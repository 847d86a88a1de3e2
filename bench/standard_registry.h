// The registry of a benchmark program that measures values of the standard
// types: built once, on first use, with the calling thread's error manager.
#pragma once

#include "adt_info.h"
#include "error_manager.h"
#include "standard_types.h"

struct StandardRegistry {
  StandardRegistry() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};

inline StandardRegistry& types() {
  static StandardRegistry t;
  return t;
}
