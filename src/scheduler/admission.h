// The coordinator's admission managers, made when every data server has
// registered: MemManager holds the 8 KB pages of query memory each data
// server may still grant, ThreadManager its operator threads. The plan
// scheduler takes from and gives back to them under their mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "sthread.h"

class PComm;

class MemManager {
 public:
  // One entry per data server of comm's cluster: comm.getLocalMem(node).
  explicit MemManager(const PComm& comm);

  int nodes() const { return static_cast<int>(_pages.size()); }
  // The node's pages; 0 for a node outside the table.
  uint32_t pages(int node) const;

  smutex_t mutex{"MemManager"};

 private:
  std::vector<uint32_t> _pages;
};

class ThreadManager {
 public:
  static constexpr int32_t threads_per_node = 100;

  explicit ThreadManager(int nodes);

  int nodes() const { return static_cast<int>(_threads.size()); }
  // The node's threads; 0 for a node outside the table.
  int32_t threads(int node) const;

  smutex_t mutex{"ThreadManager"};

 private:
  std::vector<int32_t> _threads;
};
