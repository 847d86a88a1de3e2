// The producers of the system views this server builds: the views of the
// storage manager's state (threads, locks, transactions, buffer frames, disk
// and log traffic), read once when the view is opened, and the views of the
// node (clock and host, fail points, cache probes, processor time, network
// traffic, entities), read when each row is made. Each fills one record of
// its view per row and turns it into the caller's tuple.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "in_func_stream.h"
#include "records/view_records.h"

class FailPoint;

// The record of a row as the caller's tuple: 0, or CreateTuple's error with
// a trace.
int builtRow(BaseCatalogInfo& r, Tuple& t);

// The one record a table view fills for each of its rows: made at the first
// row, on the reading thread, and kept, so that later rows reuse its values
// and tuple layout instead of allocating them again. Every row sets every
// column the view fills; the others keep their empty values.
template <class R>
R& rowRecord(std::optional<R>& r) {
  if (!r) r.emplace().InitNullFields();
  return *r;
}

// A decimal cell as a view column: its low 32 bits as a signed integer
// (cells carry unsigned counters; a text that is no number gives 0).
int32_t cellInt(const char* cell);

// ---- views of the storage manager's state

// SYS_V_THREADS: the thread list at open, newest thread first; the list's
// first entry, the main thread, is never listed.
class SFOThreads : public SysFunctionObject {
 public:
  explicit SFOThreads(ViewContext& c) : ctx(c) {}
  int Start() override;
  int Next(Tuple& t, bool& eof) override;

 private:
  ViewContext& ctx;
  LargeViewSlot slot;
  std::optional<Cv_threadsInfo> record;
  vtable_info_array_t infoTable;
  int cursor = 0;
};

// SYS_V_LOCKS: one row per lock request, the reverse of the lock table's
// walk order. Rows are held in binary form until read.
class SFOLocks : public SFOCollected {
 public:
  explicit SFOLocks(ViewContext& c) : ctx(c) {}

 protected:
  int Gather(int& rows) override;
  int MakeRow(int i, Tuple& t) override;

 private:
  ViewContext& ctx;
  LargeViewSlot slot;
  std::optional<Cv_locksInfo> record;
  std::vector<lock_row_t> locks;
};

// SYS_V_TRANSACTIONS: one row per transaction, in ascending id order.
class SFOTransactions : public SFOSmInfo {
 public:
  explicit SFOTransactions(ViewContext& c) : ctx(c) {}
  int Collect(vtable_info_array_t& table) override;
  int MakeTuple(vtable_info_t& row, Tuple& t) override;

 private:
  ViewContext& ctx;
  LargeViewSlot slot;
  std::optional<Cv_transactionsInfo> record;
};

// SYS_V_BP_STATISTICS: one row per frame holding a page, highest frame
// first. Rows are held in binary form until read.
class SFOBpStatistics : public SFOCollected {
 public:
  explicit SFOBpStatistics(ViewContext& c) : ctx(c) {}

 protected:
  int Gather(int& rows) override;
  int MakeRow(int i, Tuple& t) override;

 private:
  ViewContext& ctx;
  LargeViewSlot slot;
  std::optional<Cv_bp_statisticsInfo> record;
  std::vector<bf_frame_row_t> frames;
};

// SYS_V_DISK_USAGE: one row per mounted volume (their I/O at open, the
// reverse of the storage manager's order), then the log's row.
class SFODiskUsage : public SFOSmInfo {
 public:
  explicit SFODiskUsage(ViewContext& c) : ctx(c) {}
  int Next(Tuple& t, bool& eof) override;
  int Collect(vtable_info_array_t& table) override;
  int MakeTuple(vtable_info_t& row, Tuple& t) override;

 private:
  int MakeLogRow(Tuple& t);
  ViewContext& ctx;
};

// ---- views of the node, read row by row

// A view of one row per open, made when it is first read: a failed row
// leaves it to come again; Start makes a fresh one due.
class SFOSingleRow : public SysFunctionObject {
 public:
  explicit SFOSingleRow(ViewContext& c) : ctx(c) {}
  int Start() override {
    delivered = false;
    return 0;
  }
  // Writes eof on every call: false with the row, true after it.
  int Next(Tuple& t, bool& eof) override;

 protected:
  virtual int MakeRow(Tuple& t) = 0;
  ViewContext& ctx;

 private:
  bool delivered = false;
};

// SYS_V_NODE_TIME: the node's clock and host name.
class SFONodeTime : public SFOSingleRow {
 public:
  using SFOSingleRow::SFOSingleRow;

 protected:
  int MakeRow(Tuple& t) override;
};

// SYS_V_CACHE_USAGE: the buffer pool's probes and misses.
class SFOCacheUsage : public SFOSingleRow {
 public:
  using SFOSingleRow::SFOSingleRow;

 protected:
  int MakeRow(Tuple& t) override;
};

// SYS_V_CPU_USAGE: the process's kernel and user time in ms.
class SFOCpuUsage : public SFOSingleRow {
 public:
  using SFOSingleRow::SFOSingleRow;

  // Whole milliseconds of a time, as a column: the low 32 bits of the
  // 64-bit count (it wraps after about 24.8 days).
  static int32_t millis(const struct timeval& tv);

 protected:
  int MakeRow(Tuple& t) override;
};

// SYS_V_FAILPOINT: the registered fail points, newest first, each read
// live when its row is made.
class SFOFailPoint : public SysFunctionObject {
 public:
  explicit SFOFailPoint(ViewContext& c) : ctx(c), current(c.firstFailPoint()) {}
  int Start() override;
  int Next(Tuple& t, bool& eof) override;

 private:
  ViewContext& ctx;
  FailPoint* current;  // not owned; null at the end
};

// SYS_V_NET_USAGE: three rows, the tuple-stream, control and client traffic.
class SFONetUsage : public SysFunctionObject {
 public:
  explicit SFONetUsage(ViewContext& c) : ctx(c) {}
  int Start() override;
  int Next(Tuple& t, bool& eof) override;

 private:
  ViewContext& ctx;
  int32_t left = 0;
};

// SYS_V_ENTITY_USAGE: always empty.
class SFOEntityUsage : public SysFunctionObject {
 public:
  int Start() override { return 0; }
  int Next(Tuple&, bool& eof) override {
    eof = true;
    return 0;
  }
};
