// os_m's statistics calls: copying the process's and the transaction's
// statistics out, the rows of the system views, the debugger dumps, and the
// volume's meta statistics.
#include <cstring>
#include <iostream>

#include "bf.h"
#include "io.h"
#include "lock.h"
#include "log.h"
#include "prologue.h"
#include "sm.h"
#include "sm_du_stats.h"
#include "sm_stats_info.h"
#include "smthread.h"
#include "sthread_stats.h"
#include "vtable_info.h"
#include "w_factory.h"

// ------------------------------------------------------------ gathering

w_rc_t os_m::gather_xct_stats(sm_stats_info_t& stats, bool reset) {
  prologue_rc_t frame(prologue_rc_t::in_commitable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  sthread_t::yield();
  xct_t* x = xct();
  if (x->is_instrumented()) {
    // Detaching adds the thread's counters into the record and clears them.
    smthread_t* me = smthread_t::me();
    me->detach_xct(x);
    me->attach_xct(x);
    stats = x->const_stats_ref();
    if (reset) x->clear_stats();
  }
  sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::gather_stats(sm_stats_info_t& stats, bool reset) {
  smlevel_0::stats->compute();
  stats = *smlevel_0::stats;
  if (reset) {
    *smlevel_0::stats = sm_stats_info_t();
    if (log) log->reset_stats();
    SthreadStats = sthread_stats();
  }
  return RCOK;
}

// ----------------------------------------------------- system-view rows

namespace {
// The row routines answer 0, or non-zero when the table could not be
// allocated or grown.
w_rc_t collected(int result) {
  if (result != 0) return RC(fcOUTOFMEMORY);
  return RCOK;
}
}  // namespace

w_rc_t os_m::class_factory_collect(vtable_info_array_t& t) {
  return collected(w_factory_t::collect(t));
}

w_rc_t os_m::class_factory_collect_histogram(vtable_info_array_t& t) {
  return collected(w_factory_t::collect_histogram(t));
}

w_rc_t os_m::xct_collect(vtable_info_array_t& t) { return collected(xct_t::collect(t)); }

w_rc_t os_m::lock_collect(vtable_info_array_t& t) { return collected(lm->collect(t)); }

w_rc_t os_m::bp_collect(vtable_info_array_t& t) { return collected(bf_m::collect(t)); }

w_rc_t os_m::thread_collect(vtable_info_array_t& t) { return collected(sthread_t::collect(t)); }

w_rc_t os_m::io_collect(vtable_info_array_t& t) { return collected(io_m::collect(t)); }

w_rc_t os_m::stats_collect(vtable_info_array_t& t) {
  // 56 cells: room the view keeps beyond the 32 counters stays empty.
  if (t.init(1, 56) != 0) return RC(fcOUTOFMEMORY);
  vtable_info_t& row = t[0];
  const sm_stats_t& s = smlevel_0::stats->sm;
  int cell = 0;
#define CELL(name, desc) row.set_uint(cell++, s.name);
  SM_STATS_COUNTERS(CELL)
#undef CELL
  t.filled();
  return RCOK;
}

// ---------------------------------------------------- debugger entry points

void sm_dumplocks() {
  if (smlevel_0::lm) {
    smlevel_0::lm->dump(std::cout);
  } else {
    std::cout << "no smlevel_0::lm" << '\n';
  }
  std::cout << std::flush;
}

void sm_dumpxcts() {
  xct_t::dump(std::cout);
  std::cout << std::flush;
}

void sm_dumpbuffers() {
  bf_m::dump(std::cout);
  std::cout << std::flush;
}

// A negative volume or page number from the debugger wraps, as the callers
// of these entry points have always typed them; the dumps check their range.
void sm_dumpexts(int vid, int start, int end) {
  (void)os_m::dump_exts(std::cout, vid_t(static_cast<uint16_t>(vid)), static_cast<uint32_t>(start),
                        static_cast<uint32_t>(end));
  std::cout << std::flush;
}

void sm_dumpstores(int vid, int start, int end) {
  (void)os_m::dump_stores(std::cout, vid_t(static_cast<uint16_t>(vid)),
                          static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  std::cout << std::flush;
}

// ------------------------------------------------------- meta statistics

w_rc_t os_m::get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_volume_meta_stats(vid, stats, cc));
  return RCOK;
}

w_rc_t os_m::_get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc) {
  if (cc == t_cc_vol) {
    W_DO(lm->lock(lockid_t(vid), SH, t_long, WAIT_SPECIFIED_BY_XCT));
  } else if (cc != t_cc_none) {
    return RC(eBADCCLEVEL);
  }
  W_DO(io_m::get_volume_meta_stats(vid, stats));
  return RCOK;
}
