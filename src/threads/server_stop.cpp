// The process's stop request, one lock-free flag.
#include "server_stop.h"

#include <atomic>

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

void request_server_stop() { stop_requested.store(true, std::memory_order_relaxed); }

bool server_stop_requested() { return stop_requested.load(std::memory_order_relaxed); }
