// The log manager: the one locked front through which the storage manager
// inserts, forces and reads back its write-ahead log, with the sync
// statistics that tell how well commits are grouped, the hook through which
// the checkpoint thread waits for log growth, and the forward iterator that
// restart uses. Everything else is done by the partitioned log (srv_log.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "log/log_base.h"
#include "sthread.h"

class srv_log;

class log_m : public log_base {
 public:
  // Shared memory needed for log buffers of n bytes: read and write buffers
  // and the master-name buffer.
  static int64_t shm_needed(int n) { return 2 * static_cast<int64_t>(n) + 512; }

  // Creates the manager over the log in logdir (a directory or raw device).
  // max_logsz: bytes of one partition, 0 to let a raw device decide.
  // Damage to the stored log that start-up may not repair is returned, with
  // its message in the error log.
  static w_rc_t new_log_m(log_m*& out, const char* logdir, uint64_t max_logsz, int rdbufsize,
                          int wrbufsize, char* shmbase, bool reformat);
  // Does not force the log.
  ~log_m() override;

  // Checks a log size option value in kilobytes: 0 (a raw device decides),
  // or at least 1024 with partitions (an eighth each) whose offsets fit and
  // within the process's file-size limit. optBADVALUE otherwise.
  static w_rc_t check_logsize(uint64_t kb);
  // Validates kb, then sets smlevel_0::max_logsz and chkpt_displacement;
  // no effect once the log exists.
  static w_rc_t set_logsize(uint64_t kb);

  w_rc_t insert(logrec_t& r, lsn_t* ret) override;
  w_rc_t compensate(const lsn_t& orig, const lsn_t& undo) override;
  // Returns holding the log's mutex, rec valid in the shared read buffer;
  // every fetch, failed or not, is followed by one release().
  w_rc_t fetch(lsn_t& lsn, logrec_t*& rec, lsn_t* next) override;
  void release() { _mutex.release(); }
  // Makes the record at lsn durable.
  w_rc_t flush(const lsn_t& lsn) override { return force(lsn, false); }
  // Makes every record inserted so far durable.
  w_rc_t flush_all() { return force(curr_lsn(), true); }
  w_rc_t scavenge(const lsn_t& min_rec, const lsn_t& min_xct) override;
  void set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) override;
  void check_wal(const lsn_t& lsn) override;
  void compute_space() override;

  // Waits on sem (at most timeout) until nbytes more log bytes have been
  // inserted. One waiter at a time (the checkpoint thread).
  w_rc_t wait(uint32_t nbytes, sevsem_t& sem, timeout_in_ms timeout);

  void reset_stats() { nrecs_at_last_sync = nbytes_at_last_sync = 0; }
  static void incr_log_sync_cnt(uint32_t nbytes, uint32_t nrecs);

  void acquire_mutex();
  void acquire_var_mutex();
  void release_var_mutex() { _var_mutex.release(); }

  // The partitioned log, for tests and diagnostics.
  srv_log* partitioned() const { return _log; }
  // Threads waiting for a sync in flight to make their records durable; the
  // broadcast that ends the sync uncounts the threads it wakes, so a count
  // read during a sync never includes a thread whose own sync is over. May
  // be read from any operating-system thread (tests, diagnostics).
  int sync_waiters() const { return _sync_waiters.load(std::memory_order_relaxed); }

  static log_stats_t stats;
  static uint32_t nrecs_at_last_sync;
  static uint32_t nbytes_at_last_sync;

  // Largest partition: offsets in a partition are 32-bit, and sizes and
  // positions must also fit the signed fields of the stored formats.
  static constexpr uint64_t max_partition_bytes = 0x7FFFE000;

 private:
  log_m();
  // Forces the log through lsn: the record there (to_end false), or
  // everything before it (to_end true, lsn the end of the log). lsn is a
  // copy: curr_lsn() refers to the end, which moves while this waits.
  w_rc_t force(lsn_t lsn, bool to_end);
  // Under _mutex: waits until no force's sync is in flight. Every write of
  // the log but a force's own waits so: a crash then tears at most one
  // write, which start-up tells from damage.
  void await_sync_in_flight();

  smutex_t _var_mutex;
  smutex_t _mutex{"log_m"};
  srv_log* _log = nullptr;
  // Under _mutex: a force's sync runs with the mutex free; _synced is
  // broadcast when it ends.
  bool _sync_in_flight = false;
  scond_t _synced{"log_synced"};
  std::atomic<int> _sync_waiters{0};
  uint32_t _wait_nbytes = 0;
  sevsem_t* _wait_sem = nullptr;
};

// Reads the log forward from a start LSN.
class log_i {
 public:
  log_i(log_m& log, const lsn_t& start) : _log(log), _cursor(start) {}
  // True with the next record and its LSN; false at the end of the log, or
  // at a record the log refuses (error() then says why).
  bool next(lsn_t& lsn, logrec_t*& rec);
  // Why the scan stopped short of the end; success while it has not.
  w_rc_t error() const { return _error; }

 private:
  log_m& _log;
  lsn_t _cursor;
  w_rc_t _error;
};
