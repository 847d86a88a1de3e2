// What slotted pages use of the layers above them: the buffer manager's fix
// and latch operations, the calling thread's transaction, the page log-record
// writers and the I/O manager's extent histograms. Those layers install their
// implementations here when they start; until then a page lives outside any
// buffer pool, with no transaction and no log (as during page building).
#pragma once

#include <cstdint>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "latch.h"
#include "tid_t.h"
#include "w_rc.h"

class cvec_t;
class page_s;
class page_p;

// The calling thread's transaction as the space accounting of a page sees it.
struct page_xct_t {
  tid_t tid;
  bool aborting = false;  // rolling back (an abort, or to a save point): may take back what it freed
  lsn_t last_lsn;         // LSN of its last log record
};

// The buffer manager's services of fixing pages (bf_m).
class page_bf_i {
 public:
  virtual ~page_bf_i() = default;
  // timeout: 0 = do not wait, negative = no limit. On success page points at
  // the frame's image; new_store_flags are the flags of a page created here.
  virtual w_rc_t fix(int32_t timeout, page_s*& page, const lpid_t& pid, uint16_t tag,
                     latch_mode_t mode, bool no_read, smlevel_0::store_flag_t& store_flags,
                     bool ignore_store_id, smlevel_0::store_flag_t new_store_flags) = 0;
  virtual w_rc_t refix(const page_s* page, latch_mode_t mode) = 0;
  virtual void unfix(const page_s* page, bool dirty, int ref_bit) = 0;
  virtual void discard_pinned_page(const page_s* page) = 0;
  // May unfix and fix again, so the image may move.
  virtual void upgrade_latch(page_s*& page, latch_mode_t mode) = 0;
  virtual void upgrade_latch_if_not_block(const page_s* page, bool& would_block) = 0;
  virtual latch_mode_t latch_mode(const page_s* page) = 0;
  virtual bool fixed_by_me(const page_s* page) = 0;
  virtual bool is_bf_page(const page_s* page, bool in_table) = 0;
  virtual void set_dirty(const page_s* page) = 0;
  virtual bool is_dirty(const page_s* page) = 0;
  // A number that stays the same only while no page can have changed: a
  // copy of a page taken under a shared latch matches the page for as long
  // as this number does. A pool that keeps no such count answers a new
  // number at every call, so that no copy is ever trusted.
  virtual uint64_t change_count() { return ++_uncounted; }
  // The mark of the page's contents in its frame: it moves with every change
  // of the page, logged or not (each ends in set_dirty or in an unfix that
  // says the page changed, under the page's exclusive latch), and whenever
  // the frame takes another page. So a page fixed again with the mark read
  // at an earlier fix is unchanged since, whatever its store kind: pages of
  // temporary stores, whose LSN never moves, included. An image outside the
  // pool has 0 (only its holder changes it). A pool that keeps no marks
  // answers a new value at every call, so that no page is ever taken for
  // unchanged.
  virtual uint64_t version(const page_s*) { return ++_uncounted; }
  // Whether the frame image page still holds pid at the mark version read
  // at an earlier fix, and nobody holds it exclusively now (a change under
  // way gets its new mark only at its end): what was read from it then is
  // what a fix would read now. A pool that keeps no marks answers false.
  virtual bool unchanged_since(const page_s*, const lpid_t&, uint64_t) { return false; }

 private:
  uint64_t _uncounted = 0;
};

// The transaction layer's services.
class page_xct_i {
 public:
  virtual ~page_xct_i() = default;
  // The calling thread's transaction; false when it has none.
  virtual bool current(page_xct_t& xct) = 0;
  // The oldest active transaction, or the next id to be given out.
  virtual tid_t oldest_tid() = 0;
  // The transaction whose record restart is redoing; null outside redo.
  virtual const tid_t* redo_tid() = 0;
  // Whether the transaction is still in the transaction table (running,
  // prepared or being rolled back; in restart, a loser).
  virtual bool active(const tid_t& tid) = 0;
  // A page of a temporary store in the pool is about to change, unlogged
  // (fresh: a format is making it), so that an operation that may fail can
  // keep its image first.
  virtual void tmp_page_changing(const page_p& page, bool fresh) = 0;
};

// The page log-record writers. Each writes its record (and puts its LSN into
// both LSN copies of the page) or, when the page is not to be logged, only
// marks the page dirty; an error when no log buffer can be had.
class page_log_i {
 public:
  virtual ~page_log_i() = default;
  virtual w_rc_t page_init(page_p& page) = 0;
  virtual w_rc_t page_link(page_p& page, uint32_t prev, uint32_t next) = 0;
  virtual w_rc_t page_insert(page_p& page, int idx, int cnt, const cvec_t* vec) = 0;
  virtual w_rc_t page_remove(page_p& page, int idx, int cnt) = 0;
  virtual w_rc_t page_mark(page_p& page, int idx) = 0;
  virtual w_rc_t page_reclaim(page_p& page, int idx, const cvec_t& vec) = 0;
  virtual w_rc_t page_splice(page_p& page, int idx, int start, int len, const cvec_t& vec) = 0;
  virtual w_rc_t page_splicez(page_p& page, int idx, int start, int len, int osave, int nsave,
                              const cvec_t& vec) = 0;
  virtual w_rc_t page_shift(page_p& page, int idx1, int off1, int len, int idx2, int off2) = 0;
  virtual w_rc_t page_set_byte(page_p& page, int idx, uint8_t old, uint8_t bits, int op) = 0;
  virtual w_rc_t page_set_bit(page_p& page, int idx, int bit) = 0;
  virtual w_rc_t page_clr_bit(page_p& page, int idx, int bit) = 0;
  // The image of a page a running load wrote unlogged and the pool read
  // back (marked by the pool), before anything changes it; the mark goes.
  virtual w_rc_t page_read_back(page_p& page) = 0;
};

// The I/O manager's per-extent free-space histograms.
class page_histo_i {
 public:
  virtual ~page_histo_i() = default;
  // Moves the page to bucket b of its extent's histogram.
  virtual w_rc_t update_ext_histo(const lpid_t& pid, int bucket) = 0;
};

// Process-wide; set once at start-up by the owning layers, before any page is
// fixed. A null member means the layer is absent.
struct page_env {
  static page_bf_i* bf;
  static page_xct_i* xct;
  static page_log_i* log;
  static page_histo_i* histo;
};
