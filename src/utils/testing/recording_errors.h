// What the tests of this folder put in place of the error managers above it:
// a ThreadErrors that keeps every call, and a type-error recorder that keeps
// its errors, so that a test reads what a function recorded and where.
#pragma once

#include <string>
#include <vector>

#include "save_error.h"

class recording_errors : public ThreadErrors {
 public:
  struct call {
    int n;
    std::string file;
    int line;
  };
  std::vector<call> saved;   // Save
  std::vector<call> traced;  // Trace
  int clears = 0;
  const char* text = "internal text\n";

  // Installs this layer and the type-error recorder until the end of the
  // test's scope.
  recording_errors() {
    InstallThreadErrors(this);
    typed().clear();
    InstallTypeErrorRecorder(&record_type_error);
  }
  ~recording_errors() {
    InstallThreadErrors(nullptr);
    InstallTypeErrorRecorder(nullptr);
  }

  void Save(int n, const char* file, int line) override { saved.push_back({n, file, line}); }
  const char* InternalText() override { return text; }
  void Clear() override { ++clears; }
  void Trace(int n, const char* file, int line) override { traced.push_back({n, file, line}); }

  // The data-type errors recorded while one of these is installed.
  static std::vector<call>& typed() {
    static std::vector<call> calls;
    return calls;
  }

 private:
  static void record_type_error(int n, const char* file, int line) {
    typed().push_back({n, file, line});
  }
};
