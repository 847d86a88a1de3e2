// The admission managers' tables.
#include "admission.h"

#include "pcomm.h"

MemManager::MemManager(const PComm& comm) {
  const int n = PComm::node_count() > 0 ? PComm::node_count() : 0;
  _pages.reserve(static_cast<size_t>(n));
  for (int node = 0; node < n; ++node) _pages.push_back(comm.getLocalMem(node));
}

uint32_t MemManager::pages(int node) const {
  return node >= 0 && node < nodes() ? _pages[static_cast<size_t>(node)] : 0;
}

ThreadManager::ThreadManager(int nodes)
    : _threads(static_cast<size_t>(nodes > 0 ? nodes : 0), threads_per_node) {}

int32_t ThreadManager::threads(int node) const {
  return node >= 0 && node < nodes() ? _threads[static_cast<size_t>(node)] : 0;
}
