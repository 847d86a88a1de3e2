// The shape epoch of predicate trees and expressions: one counter of the
// process, raised by every change of an expression's kind, locator or value
// object and of a predicate node's shape. A tree's plan notes the epoch at
// which it last held, so an evaluation knows with one load that nothing
// anywhere changed since; only when the epoch moved are the tree's own
// nodes and expressions looked at.
#pragma once

#include <atomic>
#include <cstdint>

namespace pred_epoch {

// Relaxed: a tree changed by one thread reaches another through whatever
// hands the tree over, which orders the change before the evaluation.
inline std::atomic<uint64_t> counter{1};

inline uint64_t now() { return counter.load(std::memory_order_relaxed); }
inline void changed() { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace pred_epoch
