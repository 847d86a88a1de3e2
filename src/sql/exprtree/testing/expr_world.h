// The world of the expression-tree benchmarks and fuzz target: the registry
// with the scalar types and the stand-in STRING, the test relations behind a
// fake catalog, and an error manager for the calling thread, made once.
#pragma once

#include "error_manager.h"
#include "fake_catalog.h"
#include "stand_in_string.h"
#include "standard_types.h"

struct expr_world {
  static expr_world& get() {
    static expr_world w;
    return w;
  }
  ServerErrorManager em;
  FakeCatalog cat;

 private:
  expr_world() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    addTypeLibrary(installStandInString);
    initTypeSystem();
    addTestRelations(cat);
  }
};
