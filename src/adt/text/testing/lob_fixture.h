// The fixture of the large-object and text tests: the array tests' fixture
// (registry, data root, in-memory record access with two stores) with this
// library's types installed, and helpers to load a value from a data file.
#pragma once

#include <string>

#include "array_fixture.h"
#include "text_types.h"
#include "udf_input.h"

class LobTest : public ArrayTest {
 protected:
  void SetUp() override {
    useTextTypes();
    ArrayTest::SetUp();
  }

  // A file of the given bytes beneath the data root, and v made to refer to
  // it and loaded by the second phase into the fixture's stores.
  template <class V>
  int loadFile(V& v, const std::string& name, const std::string& bytes) {
    put(name, bytes);
    v.setAccessPtr(&access);
    if (int rc = v.constructFromFileName(name.c_str())) return rc;
    return v.intAdtAsciiToMemII(stores);
  }

  // One call through the value's invoke.
  static int call(baseAdt& self, AdtInfo::FuncId f, std::initializer_list<baseAdt*> args,
                  baseAdt* result) {
    UdfInput in;
    baseAdt* list[4] = {};
    int n = 0;
    for (baseAdt* a : args) list[n++] = a;
    in.init(&self, n, list, f);
    UdfServices s;
    return self.invoke(in, result, s);
  }
};
