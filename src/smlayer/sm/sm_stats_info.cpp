// Adding and printing the storage manager's statistics records.
#include "sm_stats_info.h"

#include <ostream>

#include "sm_base.h"

namespace {
sm_stats_info_t process_stats;
}  // namespace

// The record and this pointer have constant initializers, so both are ready before any run-time
// initialization.
sm_stats_info_t* smlevel_0::stats = &process_stats;

// The sizes are 4 * 122 = 488 bytes. Adding a name without raising n_counters stops the build
// here.
static_assert(sizeof(smthread_stats_t) == 4 * (1 + smthread_stats_t::n_counters));

smthread_stats_t& operator+=(smthread_stats_t& a, const smthread_stats_t& b) {
#define X(name) a.name += b.name;
  SMTHREAD_STATS_COUNTERS(X)
#undef X
  return a;
}

std::ostream& operator<<(std::ostream& o, const sm_stats_info_t& s) {
#define X(name) o << #name " " << s.sm.name << '\n';
  SM_STATS_COUNTERS(X)
#undef X
#define X(name) o << #name " " << s.summary_thread.name << '\n';
  SMTHREAD_STATS_COUNTERS(X)
#undef X
  return o;
}
