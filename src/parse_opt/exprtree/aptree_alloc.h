// The consistency check of the expression trees and the allocations it
// guards: a node, a node copy or an argument array that cannot be had stops
// the process with the system's check message. Only this folder's sources
// include it.
#pragma once

#include <new>
#include <utility>

#include "aptree.h"

// Writes "KEL checking failed in "file line"" and the thread's current error
// to the standard error stream, then aborts.
[[noreturn]] void Acheck_failed(const char* file, int line);

#define ACHECK(cond)                                     \
  do {                                                   \
    if (!(cond)) Acheck_failed(__FILE_NAME__, __LINE__); \
  } while (0)

// A new node; an allocation failure is a consistency failure.
template <typename T, typename... Args>
T* Anew(Args&&... args) {
  T* p = new (std::nothrow) T(std::forward<Args>(args)...);
  ACHECK(p != nullptr);
  return p;
}

// A new array of n empty trees (n > 0).
inline Aptree_t* Anew_args(int n) {
  Aptree_t* p = new (std::nothrow) Aptree_t[n];
  ACHECK(p != nullptr);
  return p;
}
