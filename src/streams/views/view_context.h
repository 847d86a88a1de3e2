// ViewContext: what the system views read of the running server — the node
// number, the storage manager's collectors (threads, locks, transactions,
// buffer frames, volumes and the log), the clock and host, the process's
// times, and the cache, network and fail-point counters. The producers reach
// all of it through this one interface, so tests run them against fakes as
// well as against the real storage manager.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffer/bf_core.h"
#include "lock/lock.h"
#include "log/log_base.h"
#include "w_rc.h"

class FailPoint;
class TimestampAdt;
class vtable_info_array_t;

// The four counters of one kind of network traffic.
struct NetCounters {
  uint32_t readOps = 0;
  uint32_t readSize = 0;
  uint32_t writeOps = 0;
  uint32_t writeSize = 0;
};

class ViewContext {
 public:
  // The kinds of network traffic, as the network-usage view numbers them.
  enum NetKind : int32_t { kClients = 1, kControl = 2, kTupleStreams = 3 };

  virtual ~ViewContext() = default;

  // This data server's node number.
  virtual int32_t nodeId() = 0;

  // The storage manager's tables and rows; an error is its return code.
  virtual w_rc_t threads(vtable_info_array_t& table) = 0;
  virtual w_rc_t transactions(vtable_info_array_t& table) = 0;
  virtual w_rc_t volumes(vtable_info_array_t& table) = 0;
  virtual w_rc_t locks(std::vector<lock_row_t>& rows) = 0;
  virtual w_rc_t frames(std::vector<bf_frame_row_t>& rows) = 0;
  // The process's log reads and writes.
  virtual log_stats_t logCounters() = 0;

  // The current UTC date and time: 0 or a data-type error, recorded.
  virtual int now(TimestampAdt& ts) = 0;
  // The host name, always terminated within n bytes; false (buf empty)
  // when it cannot be read.
  virtual bool hostName(char* buf, size_t n) = 0;
  // The process's resource usage: 0, or -1 with errno set.
  virtual int processTimes(struct rusage& usage) = 0;

  // The buffer pool's lookups and the ones that found their page.
  virtual void cacheCounters(uint32_t& lookups, uint32_t& hits) = 0;
  virtual NetCounters netCounters(NetKind kind) = 0;
  // The most recently registered fail point; the others follow.
  virtual FailPoint* firstFailPoint() = 0;

  // Whether the calling thread may write a volume's header, store table or
  // extent map back: in the storage maintenance mode, for a session of the
  // administrator "_SYSTEM" only.
  virtual bool mayRepairVolumes();

  // The context the views of this process read: the process's own unless a
  // test installed another. install(nullptr) restores the process's own.
  static ViewContext& current();
  static void install(ViewContext* context);
};

// The running server's state: the storage manager of this process (os_m),
// the data-server runtime's node number (0 without one) and the process's
// counters.
class ProcessViewContext : public ViewContext {
 public:
  int32_t nodeId() override;
  w_rc_t threads(vtable_info_array_t& table) override;
  w_rc_t transactions(vtable_info_array_t& table) override;
  w_rc_t volumes(vtable_info_array_t& table) override;
  w_rc_t locks(std::vector<lock_row_t>& rows) override;
  w_rc_t frames(std::vector<bf_frame_row_t>& rows) override;
  log_stats_t logCounters() override;
  int now(TimestampAdt& ts) override;
  bool hostName(char* buf, size_t n) override;
  int processTimes(struct rusage& usage) override;
  void cacheCounters(uint32_t& lookups, uint32_t& hits) override;
  NetCounters netCounters(NetKind kind) override;
  FailPoint* firstFailPoint() override;
};
