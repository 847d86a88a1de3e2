// The process's own view context: the storage manager's collectors and
// counters, the data-server runtime's node number, the clock and the host.
#include "view_context.h"

#include <unistd.h>

#include <cstring>

#include "bpthread.h"
#include "fail_point.h"
#include "interface/sm.h"
#include "local.h"
#include "log/log.h"
#include "net_stream.h"
#include "timestamp_adt.h"

namespace {
// The default context is a static object of this process, so current() has something to return
// even when nothing was ever installed.
ProcessViewContext processContext;
// Not owned: an installed context must stay alive until another one or null replaces it.
ViewContext* installed = nullptr;
}  // namespace

// The choice is made at each call; a reference obtained earlier still names the context that was
// current then.
ViewContext& ViewContext::current() { return installed ? *installed : processContext; }

void ViewContext::install(ViewContext* context) { installed = context; }

int32_t ProcessViewContext::nodeId() { return Local ? Local->node_id : 0; }

w_rc_t ProcessViewContext::threads(vtable_info_array_t& t) { return os_m::thread_collect(t); }

w_rc_t ProcessViewContext::transactions(vtable_info_array_t& t) { return os_m::xct_collect(t); }

w_rc_t ProcessViewContext::volumes(vtable_info_array_t& t) { return os_m::io_collect(t); }

w_rc_t ProcessViewContext::locks(std::vector<lock_row_t>& rows) { return os_m::lock_collect(rows); }

w_rc_t ProcessViewContext::frames(std::vector<bf_frame_row_t>& rows) {
  return os_m::bp_collect(rows);
}

// Returned by value, so the caller holds a snapshot that later log traffic does not change.
log_stats_t ProcessViewContext::logCounters() { return log_m::stats; }

int ProcessViewContext::now(TimestampAdt& ts) { return ts.setNow(); }

bool ProcessViewContext::hostName(char* buf, size_t n) {
  // With n at 0, n - 1 below would wrap to the largest size_t and the terminator would land far
  // outside buf.
  if (n == 0) return false;
  // gethostname need not terminate a name it cuts, and may have written
  // part of one before it refuses.
  const bool ok = gethostname(buf, n) == 0;
  buf[n - 1] = '\0';
  if (!ok) buf[0] = '\0';
  return ok;
}

int ProcessViewContext::processTimes(struct rusage& usage) {
  // RUSAGE_SELF covers all threads of the process, not just the calling one.
  return getrusage(RUSAGE_SELF, &usage);
}

void ProcessViewContext::cacheCounters(uint32_t& lookups, uint32_t& hits) {
  lookups = bf_core_m::ref_cnt;
  hits = bf_core_m::hit_cnt;
}

NetCounters ProcessViewContext::netCounters(NetKind kind) {
  // Starts as four zeros, which is also the answer for a kind that matches no case.
  NetCounters c;
  switch (kind) {
    case kTupleStreams:
      // The values are matched by position, so they must keep the field order of NetCounters: read
      // count, read size, write count, write size.
      c = {NetInputStream::snet_read_cnt, NetInputStream::snet_read_size,
           NetOutputStream::snet_write_cnt, NetOutputStream::snet_write_size};
      break;
    case kControl:
      c = {bpthread_t::cnet_read_cnt, bpthread_t::cnet_read_size, bpthread_t::cnet_write_cnt,
           bpthread_t::cnet_write_size};
      break;
    case kClients:
      c = {bpthread_t::unet_read_cnt, bpthread_t::unet_read_size, bpthread_t::unet_write_cnt,
           bpthread_t::unet_write_size};
      break;
  }
  return c;
}

FailPoint* ProcessViewContext::firstFailPoint() { return FailPoint::GetFirst(); }
