// Recording internal errors by number. A failing function returns
// saveError(n, __FILE__, __LINE__), which records row n of the internal error
// table in the calling thread's error manager and returns n, so each caller
// up the chain passes the number on. The managers and the error classes live
// in the protocol layer above this one and reach these functions through
// ThreadErrors, which that layer installs; nothing here links upward.
#pragma once

#include "error_table.h"

// What the functions below need of the calling thread's error manager.
class ThreadErrors {
 public:
  // Records internal error n (never 0) found at file:line.
  virtual void Save(int n, const char* file, int line) = 0;
  // The thread's accumulated internal error text; null when the thread has no
  // manager.
  virtual const char* InternalText() = 0;
  // Resets the thread's manager, when it has one.
  virtual void Clear() = 0;
  // Adds the trace of a caller passing failure n (never 0) on: "called " and
  // the place file:line, under code n.
  virtual void Trace(int n, const char* file, int line) = 0;

 protected:
  ~ThreadErrors() = default;
};

// The file's own name in a place given by its path (__FILE__ names the
// build machine's folders): what every trace writes. Null for null.
const char* sourceFileName(const char* path);

// Installs the layer that keeps the error managers (null removes it). Until
// one is installed no thread has a manager: saveError then writes its text to
// the standard error stream, as an error without a manager does.
void InstallThreadErrors(ThreadErrors* errors);

// Records internal error n at file:line and returns n; n = 0 records nothing.
int saveError(eInternalErrors n, const char* file, int line);
int saveError(int n, const char* file, int line);
// Writes text and ": " (when text is not null), then the thread's internal
// error text or " No error manager present", and a line end, to standard error.
void printError(const char* text);
// Resets the thread's error manager, when it has one.
void clearError();
// Passes failure n on from file:line: adds "called " and the place to the
// thread's internal error text under code n and returns n; 0 adds nothing.
int traceError(int n, const char* file, int line);
// Obsolete: only says that it was called, on the standard output stream.
void checkError(char* a, const char* b);

// Data-type errors belong to the type layer above, which keeps their table.
// The functions here that take text a type reads (the quoted strings) record
// theirs through the recorder that layer installs: it records data-type error
// n (never 0) found at file:line. Until one is installed the error goes to the
// standard error stream with its code (-8000 - n) and place.
using TypeErrorRecorder = void (*)(int n, const char* file, int line);
void InstallTypeErrorRecorder(TypeErrorRecorder recorder);
// Records data-type error n at file:line and returns n; n = 0 records nothing.
int saveTypeError(int n, const char* file, int line);
