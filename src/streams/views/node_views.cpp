// The views of the node read when each row is made: the clock and host
// name, the fail points, the cache probes, the processor time and the
// network traffic.
#include <cerrno>
#include <cstring>

#include "fail_point.h"
#include "records/view_records.h"
#include "stream_errors.h"
#include "timestamp_adt.h"
#include "view_producers.h"

// -------------------------------------------------------------- node time

int SFOSingleRow::Next(Tuple& t, bool& eof) {
  // The flag is written on both paths, so a stale true from the caller is cleared whenever a row
  // is still due.
  eof = delivered;
  if (delivered) return 0;
  if (int rc = MakeRow(t)) return rc;
  // Set only once MakeRow has succeeded: after an error the row stays due and the next call makes
  // it.
  delivered = true;
  return 0;
}

int SFONodeTime::MakeRow(Tuple& t) {
  Cv_node_timeInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  r.set_now(now);
  char host[100];
  // A refused name becomes an empty text, so set_notes never reads an unset buffer. The 100 bytes
  // hold 99 characters and the terminator.
  if (!ctx.hostName(host, sizeof host)) host[0] = '\0';
  r.set_node_id(ctx.nodeId());
  r.set_notes(host);
  return builtRow(r, t);
}

// ------------------------------------------------------------ fail points

int SFOFailPoint::Start() {
  current = ctx.firstFailPoint();
  return 0;
}

int SFOFailPoint::Next(Tuple& t, bool& eof) {
  // The flag is written only at the end. While rows come it keeps the value passed in, so the
  // caller has to pass false.
  if (current == nullptr) {
    eof = true;
    return 0;
  }
  Cv_failpointInfo r;
  r.InitNullFields();
  // The counts are read here, not at Start, so a point armed or tested between two rows shows its
  // new numbers.
  r.set_node_id(ctx.nodeId());
  r.set_name(current->name());
  r.set_countdown(current->countdown());
  r.set_file(current->file());
  r.set_line(current->line());
  r.set_error(current->error());
  r.set_error_name(current->errorName());
  r.set_test_count(current->testCount());
  r.set_fail_count(current->failCount());
  // A failed row is made again by the next call.
  if (int rc = builtRow(r, t)) return rc;
  current = current->GetNext();
  return 0;
}

// ------------------------------------------------------------ cache usage

int SFOCacheUsage::MakeRow(Tuple& t) {
  Cv_cache_usageInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  uint32_t lookups = 0, hits = 0;
  ctx.cacheCounters(lookups, hits);
  r.set_isNow(now);
  r.set_nodeId(ctx.nodeId());
  r.set_myType(1);
  // Unsigned 32-bit arithmetic: the counters wrap, and so does their
  // difference, without an overflow.
  r.set_probes(static_cast<int32_t>(lookups));
  r.set_misses(static_cast<int32_t>(lookups - hits));
  return builtRow(r, t);
}

// -------------------------------------------------------------- cpu usage

int32_t SFOCpuUsage::millis(const struct timeval& tv) {
  // The seconds are widened before they are multiplied, and the microseconds are truncated: 1 s
  // and 999900 us give 1000 + 999 = 1999.
  const int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  // The unsigned steps keep the low 32 bits, so 2147483648 ms becomes INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

int SFOCpuUsage::MakeRow(Tuple& t) {
  Cv_cpu_usageInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  r.set_isNow(now);
  r.set_nodeId(ctx.nodeId());
  struct rusage usage {};
  if (ctx.processTimes(usage) != 0) {
    // Saved first, since a later library call may change errno before the message is built.
    const int err = errno;
    return STREAM_REPORT(tarvFAILURE,
                         "the process's processor time cannot be read: ", std::strerror(err));
  }
  r.set_kernelTime(millis(usage.ru_stime));
  r.set_userTime(millis(usage.ru_utime));
  return builtRow(r, t);
}

// ------------------------------------------------------------ net usage

int SFONetUsage::Start() {
  // Counts the rows still due and is also the kind of the next row.
  left = 3;
  return 0;
}

int SFONetUsage::Next(Tuple& t, bool& eof) {
  eof = left < 1;
  if (eof) return 0;
  Cv_net_usageInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  // Rows 3, 2, 1: tuple streams, control messages, clients.
  const NetCounters c = ctx.netCounters(static_cast<ViewContext::NetKind>(left));
  r.set_isNow(now);
  r.set_nodeId(ctx.nodeId());
  r.set_myType(left);
  // Only the low 32 bits reach the column: a counter of 4294967295 reads as -1.
  r.set_readOps(static_cast<int32_t>(c.readOps));
  r.set_readSize(static_cast<int32_t>(c.readSize));
  r.set_writeOps(static_cast<int32_t>(c.writeOps));
  r.set_writeSize(static_cast<int32_t>(c.writeSize));
  if (int rc = builtRow(r, t)) return rc;
  // Stepped after the row is built, so a failed clock read or build leaves the same kind for the
  // next call.
  --left;
  return 0;
}
