// The shape epoch of predicate trees and expressions: one counter of the
// process, moved off every noted value by each change of an expression's
// kind, locator or value object and of a predicate node's shape. A tree's
// plan notes the epoch at
// which it last held, so an evaluation knows with one load that nothing
// anywhere changed since; only when the epoch moved are the tree's own
// nodes and expressions looked at.
#pragma once

#include <atomic>
#include <cstdint>

namespace pred_epoch {

// The counter's low bit says whether the epoch it holds was noted: a change
// raises it only then, so that the changes between two notes (a tree read
// or released node by node) write nothing that every thread shares, and
// take no locked instruction. A noted value is never the counter again
// after a change: the change reads that value or a later one (it follows
// the note on its thread, or the tree was handed over since), raises an odd
// one, and an even one is past every noted value already, since only a
// raise makes one.
//
// Relaxed: a tree changed by one thread reaches another through whatever
// hands the tree over, which orders the change before the evaluation.
inline std::atomic<uint64_t> counter{1};

// For comparison with a noted epoch only.
inline uint64_t now() { return counter.load(std::memory_order_relaxed); }
// The epoch to keep: every later change moves now() off it.
inline uint64_t note() { return counter.fetch_or(1, std::memory_order_relaxed) | 1; }
inline void changed() {
  if (counter.load(std::memory_order_relaxed) & 1) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace pred_epoch
