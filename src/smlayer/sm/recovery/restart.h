// Restart recovery: after a stop without a clean shutdown, an analysis pass
// reads the log forward from the master checkpoint and rebuilds the
// transaction table, the dirty-page table and the mounted volumes; a redo
// pass repeats history from the smallest recovery LSN; an undo pass rolls
// back every transaction active at the crash in one backward sweep.
// Prepared transactions survive with their locks.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/sm_s.h"
#include "buffer/bf_core.h"
#include "tid_t.h"
#include "w_rc.h"

// A page that may need redo and the LSN from which it may.
struct dp_entry_t {
  bfpid_t pid;
  lsn_t rec_lsn;
  dp_entry_t* next = nullptr;  // hash chain
};

// The dirty-page table of restart: a chained hash table sized from the
// buffer pool. Pages are equal when volume and page number are; the store
// is not compared. A found entry moves to the front of its chain.
class dirty_pages_tab_t {
 public:
  // Room for size entries: the smallest power of two not below it.
  explicit dirty_pages_tab_t(int size);
  ~dirty_pages_tab_t();
  dirty_pages_tab_t(const dirty_pages_tab_t&) = delete;
  dirty_pages_tab_t& operator=(const dirty_pages_tab_t&) = delete;

  // The page must not be present yet.
  void insert(const lpid_t& pid, const lsn_t& rec_lsn);
  // Whether the page is present; *rec_lsn, when asked, lets the caller
  // change the entry's recovery LSN (the cached minimum is left as it is).
  bool look_up(const lpid_t& pid, lsn_t** rec_lsn = nullptr);
  // The page must be present.
  void remove(const lpid_t& pid);
  // The smallest recovery LSN other than null; lsn_t::max when there is none.
  lsn_t min_rec_lsn();
  int size() const { return _count; }
  // Every page in the table.
  void pages(std::vector<lpid_t>& out) const;
  uint32_t buckets() const { return _mask + 1; }

  friend std::ostream& operator<<(std::ostream& o, const dirty_pages_tab_t& t);

 private:
  uint32_t _bucket(const lpid_t& pid) const {
    return (uint32_t{static_cast<uint16_t>(pid.vol())} ^ (pid.page + 113)) & _mask;
  }

  std::unique_ptr<dp_entry_t*[]> _tab;
  uint32_t _mask;
  int _count = 0;
  lsn_t _cached_min = lsn_t::null;
  bool _cache_valid = false;
};

// Turns logging off for a scope. Logging must be on when it begins.
class AutoTurnOffLogging {
 public:
  AutoTurnOffLogging();
  ~AutoTurnOffLogging();
  AutoTurnOffLogging(const AutoTurnOffLogging&) = delete;
  AutoTurnOffLogging& operator=(const AutoTurnOffLogging&) = delete;
};

// Runs once, in the thread that starts the storage manager, after the log
// is open and before any transaction begins. A log record restart cannot
// read or apply, or a device the log names that cannot be mounted, is
// returned as an error with the start's refusal line set
// (log_base::refusal): the storage manager then does not start. Any other
// failure of a called layer is fatal.
class restart_m {
 public:
  // Runs the three passes from the master checkpoint and prints progress on
  // the storage manager's error log.
  w_rc_t recover(const lsn_t& master);

  // The passes, for tests.
  w_rc_t analysis_pass(const lsn_t& master, dirty_pages_tab_t& dptab, lsn_t& redo_lsn,
                       bool& found_xct_freeing_space);
  w_rc_t redo_pass(const lsn_t& redo_lsn, const lsn_t& end, dirty_pages_tab_t& dptab);
  // Where redo may rebuild a page whole: the first full image at or after
  // its recovery LSN, or else the first format record there. An image
  // restart's redo logged stands at the LSN the page had then (stands), and
  // serves only when that is not before the recovery LSN.
  struct rebuild_t {
    lsn_t lsn;
    bool image;
    uint32_t store;  // the page's store when the record was written
    lsn_t stands;    // the LSN the rebuild brings the page to
  };
  // What the log from the redo point on tells of the owners of pages: the
  // LSN of the last record giving back each store's extents (keyed by
  // volume and store number), for each page of the dirty-page table the
  // records (formats and images) written under a store other than the one
  // before, each with that store, and for each extent (keyed by volume and
  // extent number) the records of the stores that took it, each with that
  // store.
  struct owners_t {
    std::map<std::pair<uint32_t, uint32_t>, lsn_t> freed_at;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<lsn_t, uint32_t>>> taken_at;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<lsn_t, uint32_t>>> ext_taken_at;
    // Whether what the record at lsn did to the page pid (under pid's
    // store) is history nobody reads again: that store gave its extents
    // back later, or another store took the page or its extent later.
    bool superseded(const lpid_t& pid, const lsn_t& lsn) const;
  };
  // Into at, for each page of dptab (keyed by volume and page number), its
  // rebuild point, if the log from redo_lsn on holds one; with owners, also
  // what the log tells of the pages' owners.
  static w_rc_t rebuild_points(const lsn_t& redo_lsn, dirty_pages_tab_t& dptab,
                               std::map<std::pair<uint32_t, uint32_t>, rebuild_t>& at,
                               owners_t* owners = nullptr);
  // Undoes the top action each transaction freeing space was caught in
  // (analysis left those in the table), then ends those transactions.
  w_rc_t finish_top_actions();
  w_rc_t undo_pass();
  // Gives each transaction rebuilt by analysis its share of the log space
  // kept for rollbacks: the bytes of the records its rollback would undo.
  static w_rc_t reserve_rollbacks();
  // Runs work (the giving back of space that committed transactions left
  // to free) in a transaction of its own that the thread attaches, and
  // commits it. Its records are never refused for log space: a store whose
  // log is nearly full must still restart.
  static void clean_up_in_xct(const std::function<void()>& work);

  // The transaction whose page record redo is applying; null otherwise.
  static const tid_t* redo_tid() { return &_redo_tid; }

 private:
  static tid_t _redo_tid;
  // Where analysis began reading the log (the master checkpoint); max when
  // it read nothing.
  lsn_t _analysed_from = lsn_t::max;
};
