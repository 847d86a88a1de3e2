// Adding and printing the storage manager's statistics groups, their
// description tables, and the process-wide snapshot.
#include "base/sm_stats_info.h"

#include <iomanip>
#include <ostream>

#include "base/sm_base.h"

namespace {
// Zero at program start, as every static record is.
sm_stats_info_t process_stats;

// One counter line: name and blank right-aligned in width, then the value
// with no fill.
void line(std::ostream& o, int width, const char* name_blank, uint32_t v) {
  o << std::setw(width) << name_blank << std::setw(0) << v << '\n';
}
}  // namespace

constinit smlevel_0::stats_record_t smlevel_0::stats{&process_stats};

// The snapshot is copied and cleared as one block of placeholders and
// 32-bit counters, with no padding between them.
static_assert(sizeof(sm_stats_t) == 4 * (1 + sm_stats_t::n_counters));
static_assert(sizeof(smthread_stats_t) == 4 * (1 + smthread_stats_t::n_counters));
static_assert(sizeof(sm2pc_stats_t) == 4 * (1 + sm2pc_stats_t::n_counters));
static_assert(sizeof(sm_stats_info_t) == 720);

#define NAME(name, desc) desc,
const char* const sm_stats_t::stat_names[] = {SM_STATS_COUNTERS(NAME) "dummy stat code"};
const char* const smthread_stats_t::stat_names[] = {
    SMTHREAD_STATS_COUNTERS(NAME) "dummy stat code"};
const char* const sm2pc_stats_t::stat_names[] = {SM2PC_STATS_COUNTERS(NAME) "dummy stat code"};
#undef NAME

#define ADD(name, desc) a.name += b.name;
sm_stats_t& operator+=(sm_stats_t& a, const sm_stats_t& b) {
  SM_STATS_COUNTERS(ADD)
  return a;
}

smthread_stats_t& operator+=(smthread_stats_t& a, const smthread_stats_t& b) {
  SMTHREAD_STATS_COUNTERS(ADD)
  return a;
}

sm2pc_stats_t& operator+=(sm2pc_stats_t& a, const sm2pc_stats_t& b) {
  SM2PC_STATS_COUNTERS(ADD)
  return a;
}
#undef ADD

std::ostream& operator<<(std::ostream& o, const sm_stats_t& s) {
#define PRINT(name, desc) line(o, 22, #name " ", s.name);
  SM_STATS_COUNTERS(PRINT)
#undef PRINT
  return o;
}

std::ostream& operator<<(std::ostream& o, const smthread_stats_t& s) {
#define PRINT(name, desc) line(o, 25, #name " ", s.name);
  SMTHREAD_STATS_COUNTERS(PRINT)
#undef PRINT
  return o;
}

std::ostream& operator<<(std::ostream& o, const sm2pc_stats_t& s) {
#define PRINT(name, desc) line(o, 25, #name " ", s.name);
  SM2PC_STATS_COUNTERS(PRINT)
#undef PRINT
  return o;
}

std::ostream& operator<<(std::ostream& o, const sm_stats_info_t& s) {
  return o << s.sm << s.summary_thread << s.summary_2pc;
}
