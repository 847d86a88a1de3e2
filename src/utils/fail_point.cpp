// The list of the server's fail points.
#include "fail_point.h"

#include <cstring>

constinit std::atomic<FailPoint*> FailPoint::first{nullptr};

void FailPoint::Register() {
  if (_registered) return;
  _registered = true;
  _next = first.load(std::memory_order_relaxed);
  // The link is set before this release store, so a reader that gets the record through GetFirst's
  // acquire load also sees its `_next`.
  first.store(this, std::memory_order_release);
}

FailPoint* FailPoint::Find(const char* name) {
  for (FailPoint* p = GetFirst(); p != nullptr; p = p->_next)
    if (std::strcmp(p->_name, name) == 0) return p;
  return nullptr;
}
