// The views of the storage manager's state: threads, locks, transactions,
// buffer frames, and the disk and log traffic. Each reads its table once,
// at Start, through the view context.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "records/view_records.h"
#include "stream_errors.h"
#include "timestamp_adt.h"
#include "view_producers.h"

int32_t cellInt(const char* cell) {
  // strtoul takes the whole unsigned range (and a leading minus, which it
  // negates modulo 2^64); the column keeps the low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(cell, nullptr, 10)));
}

int builtRow(BaseCatalogInfo& r, Tuple& t) {
  if (int rc = r.CreateTuple(t)) return STREAM_CALLED(rc);
  return 0;
}

namespace {

// v in decimal at p; the end. The caller leaves room for ten digits.
char* putDecimal(char* p, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Sets a text column of a reused record only when its text changes, as
// most of the small texts repeat from row to row; a null text reads as
// the empty one, as the record's tuple has it.
template <class R>
void setText(R& r, int (R::*set)(const char*), const char* now, const char* text) {
  if (std::strcmp(now != nullptr ? now : "", text != nullptr ? text : "") != 0) (r.*set)(text);
}

}  // namespace

// ---------------------------------------------------------------- threads

int SFOThreads::Start() {
  if (int rc = slot.acquire("SYS_V_THREADS")) return rc;
  w_rc_t rc = ctx.threads(infoTable);
  if (rc.is_error()) {
    slot.release();  // nothing to hold
    return STREAM_SM_FAILED(rc);
  }
  cursor = infoTable.filled_count();
  return 0;
}

int SFOThreads::Next(Tuple& t, bool& eof) {
  // Index 0 is the main thread, which the view does not list.
  --cursor;
  if (cursor <= 0) {
    cursor = 0;
    eof = true;
    return 0;
  }
  const vtable_info_t& row = infoTable[cursor];
  Cv_threadsInfo& r = rowRecord(record);
  r.set_node_id(ctx.nodeId());
  r.set_thread_name(row[1]);
  r.set_thread_id(row[0]);
  r.set_max_memory_used(cellInt(row[3]));
  return builtRow(r, t);
}

// ------------------------------------------------------------------ locks

int SFOLocks::Gather(int& rows) {
  if (int rc = slot.acquire("SYS_V_LOCKS")) return rc;
  w_rc_t rc = ctx.locks(locks);
  if (rc.is_error()) {
    slot.release();  // nothing to hold
    return STREAM_SM_FAILED(rc);
  }
  rows = static_cast<int>(locks.size());
  return 0;
}

int SFOLocks::MakeRow(int i, Tuple& t) {
  const lock_row_t& l = locks[static_cast<size_t>(i)];
  char tid[24];  // "high.low"
  char* end = putDecimal(tid, l.tid.high);
  *end++ = '.';
  *putDecimal(end, l.tid.low) = '\0';
  char name[vtable_info_t::cell_size];
  l.name_text(name);
  Cv_locksInfo& r = rowRecord(record);
  r.set_node_id(ctx.nodeId());
  r.set_lock_name(name);
  setText(r, &Cv_locksInfo::set_lock_mode, r.get_lock_mode(), l.mode_text());
  setText(r, &Cv_locksInfo::set_lock_duration, r.get_lock_duration(), l.duration_text());
  // The request's status, child count and transaction: the columns the
  // view has for them.
  setText(r, &Cv_locksInfo::set_lock_status, r.get_lock_status(), l.status_text());
  r.set_lock_children(l.children);
  setText(r, &Cv_locksInfo::set_lock_tid, r.get_lock_tid(), tid);
  return builtRow(r, t);
}

// ----------------------------------------------------------- transactions

int SFOTransactions::Collect(vtable_info_array_t& table) {
  if (int rc = slot.acquire("SYS_V_TRANSACTIONS")) return rc;
  w_rc_t rc = ctx.transactions(table);
  if (rc.is_error()) {
    slot.release();  // nothing to hold
    return STREAM_SM_FAILED(rc);
  }
  return 0;
}

int SFOTransactions::MakeTuple(vtable_info_t& row, Tuple& t) {
  Cv_transactionsInfo& r = rowRecord(record);
  r.set_node_id(ctx.nodeId());
  r.set_xct_thread_count(cellInt(row[0]));
  r.set_xct_gtid(row[1]);
  r.set_xct_tid(row[2]);
  r.set_xct_state(row[3]);
  r.set_xct_coordinator(row[4]);
  r.set_xct_readonly(row[5]);
  return builtRow(r, t);
}

// ------------------------------------------------------------ buffer pool

int SFOBpStatistics::Gather(int& rows) {
  if (int rc = slot.acquire("SYS_V_BP_STATISTICS")) return rc;
  w_rc_t rc = ctx.frames(frames);
  if (rc.is_error()) {
    slot.release();  // nothing to hold
    return STREAM_SM_FAILED(rc);
  }
  rows = static_cast<int>(frames.size());
  return 0;
}

int SFOBpStatistics::MakeRow(int i, Tuple& t) {
  const bf_frame_row_t& f = frames[static_cast<size_t>(i)];
  char pid[48];  // "p(vol.store.page)"
  char* p = pid;
  *p++ = 'p';
  *p++ = '(';
  p = putDecimal(p, f.vol);
  *p++ = '.';
  p = putDecimal(p, f.store);
  *p++ = '.';
  p = putDecimal(p, f.page);
  *p++ = ')';
  *p = '\0';
  Cv_bp_statisticsInfo& r = rowRecord(record);
  r.set_node_id(ctx.nodeId());
  r.set_bp_pageid(pid);
  r.set_bp_pin_count(f.pin_cnt);
  setText(r, &Cv_bp_statisticsInfo::set_bp_mode, r.get_bp_mode(), f.latch_text());
  setText(r, &Cv_bp_statisticsInfo::set_bp_dirty, r.get_bp_dirty(), f.dirty ? "true" : "false");
  setText(r, &Cv_bp_statisticsInfo::set_bp_hot, r.get_bp_hot(), f.hot ? "true" : "false");
  return builtRow(r, t);
}

// ------------------------------------------------------------- disk usage

int SFODiskUsage::Collect(vtable_info_array_t& table) {
  w_rc_t rc = ctx.volumes(table);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int SFODiskUsage::MakeTuple(vtable_info_t& row, Tuple& t) {
  Cv_disk_usageInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  r.set_isNow(now);
  r.set_nodeId(ctx.nodeId());
  r.set_volId(cellInt(row[0]));
  r.set_volType(1);
  r.set_writeOps(cellInt(row[1]));
  r.set_writeSize(cellInt(row[2]));
  r.set_readOps(cellInt(row[3]));
  r.set_readSize(cellInt(row[4]));
  return builtRow(r, t);
}

int SFODiskUsage::MakeLogRow(Tuple& t) {
  Cv_disk_usageInfo r;
  r.InitNullFields();
  TimestampAdt now;
  if (int rc = ctx.now(now)) return STREAM_CALLED(rc);
  const log_stats_t log = ctx.logCounters();
  r.set_isNow(now);
  r.set_nodeId(ctx.nodeId());
  r.set_volId(0);
  r.set_volType(2);
  r.set_readOps(static_cast<int32_t>(log.reads));
  r.set_readSize(static_cast<int32_t>(log.bytes_read));
  r.set_writeOps(static_cast<int32_t>(log.writes));
  r.set_writeSize(static_cast<int32_t>(log.bytes_written));
  return builtRow(r, t);
}

int SFODiskUsage::Next(Tuple& t, bool& eof) {
  if (cursor > 0) return SFOSmInfo::Next(t, eof);
  if (cursor < 0) {
    eof = true;
    return 0;
  }
  // The log's row follows the volumes'; a failure leaves it to come again.
  if (int rc = MakeLogRow(t)) return STREAM_CALLED(rc);
  cursor = -1;
  return 0;
}
