// The consistency check of the expression trees and the allocations it
// guards: a node, a node copy or an argument array that cannot be had stops
// the process with the system's check message. Only this folder's sources
// include it.
#pragma once

#include <new>
#include <utility>

#include "aptree.h"
#include "kel_check.h"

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
