// saveError and its companions, over the installed ThreadErrors.
#include "save_error.h"

#include <atomic>
#include <cstring>
#include <iostream>

namespace {

// Sends error numbers to the installed handlers, or writes them to standard error when there are
// none. Two process-wide pointers, set independently, hold the handler for internal errors and the
// one for data-type errors. Both are borrowed: an installed ThreadErrors must outlive its use
// here.
std::atomic<ThreadErrors*> installed{nullptr};
std::atomic<TypeErrorRecorder> type_recorder{nullptr};

// Pairs with the release store in InstallThreadErrors, so a thread that sees the pointer also sees
// the object as it was set up before.
ThreadErrors* errors() { return installed.load(std::memory_order_acquire); }

const char* place(const char* file) { return file ? sourceFileName(file) : "<unknown>"; }

}  // namespace

const char* sourceFileName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void InstallThreadErrors(ThreadErrors* e) { installed.store(e, std::memory_order_release); }

int saveError(eInternalErrors n, const char* file, int line) {
  // The cast selects the int overload; without it this function would call itself.
  return saveError(static_cast<int>(n), file, line);
}

int saveError(int n, const char* file, int line) {
  if (n == 0) return 0;
  // The pointer is loaded once, so the null test and the call use the same object even if another
  // thread installs a new one in between.
  if (ThreadErrors* e = errors()) {
    e->Save(n, file, line);
    return n;
  }
  // No manager anywhere: the text an internal error without a manager writes.
  const ErrDesc& row = InternalErrorMap()[n];
  std::cerr << row.code << ": KEL Error \"" << row.message << "\" occurred at " << place(file)
            << ':' << line << "\t\n";
  return n;
}

void printError(const char* text) {
  if (text != nullptr) std::cerr << text << ": ";
  ThreadErrors* e = errors();
  // Null both without a layer and when the layer has no manager for this thread; either way the
  // fallback text is written.
  const char* internal = e ? e->InternalText() : nullptr;
  std::cerr << (internal ? internal : " No error manager present") << std::endl;
}

int traceError(int n, const char* file, int line) {
  if (n == 0) return 0;
  if (ThreadErrors* e = errors()) {
    e->Trace(n, file, line);
    return n;
  }
  std::cerr << "called at " << place(file) << ':' << line << "\t\n";
  return n;
}

void InstallTypeErrorRecorder(TypeErrorRecorder r) {
  type_recorder.store(r, std::memory_order_release);
}

int saveTypeError(int n, const char* file, int line) {
  if (n == 0) return 0;
  if (TypeErrorRecorder r = type_recorder.load(std::memory_order_acquire)) {
    r(n, file, line);
    return n;
  }
  // The minus binds to 8000 first, so n = 5 gives -8005.
  std::cerr << -8000 - n << ": ADT Error " << n << " occurred at " << place(file) << ':' << line
            << "\t\n";
  return n;
}

void clearError() {
  if (ThreadErrors* e = errors()) e->Clear();
}

void checkError(char* a, const char* b) {
  std::cout << "OBSOLETE CALL TO checkError: " << (a ? a : "") << (b ? b : "");
}
