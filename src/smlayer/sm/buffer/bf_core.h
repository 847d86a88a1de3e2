// Buffer-pool core: the bookkeeping of the buffer pool's frames. Which page
// each frame holds (the page hash table), which frames are free, which are in
// transit (being read in, their old page perhaps still being written out),
// who pins them, and which frame the clock gives up for a new page. It does no
// I/O and writes no log: the buffer manager bf_m is its one caller.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sm_s.h"
#include "latch.h"
#include "sthread.h"
#include "vtable_info.h"
#include "w_hash.h"
#include "w_list.h"

class page_s;

// One frame that holds a page, as the buffer-pool view lists it: binary (20
// bytes), so that the rows of a large pool take little memory; the view
// makes the texts when a row is read.
struct bf_frame_row_t {
  uint32_t store = 0;
  uint32_t page = 0;
  int32_t pin_cnt = 0;
  uint16_t vol = 0;
  uint8_t latch_mode = 0;  // a latch_mode_t
  bool dirty = false;
  bool hot = false;  // threads wait for the frame's latch

  const char* latch_text() const { return latch_t::latch_mode_str[latch_mode]; }
};

// The page id of a frame: equal when volume and page number are; the store
// is not compared (a page number is unique within its volume).
struct bfpid_t : public lpid_t {
  constexpr bfpid_t() = default;
  constexpr bfpid_t(const lpid_t& p) : lpid_t(p) {}
  constexpr bool operator==(const bfpid_t& o) const { return vol() == o.vol() && page == o.page; }
  static const bfpid_t null;
};

inline uint32_t hash(const bfpid_t& p) {
  return static_cast<uint32_t>(static_cast<uint16_t>(p.vol())) ^ (p.page + 113);
}

// The control block of one frame. A free frame has null page ids, no dirt,
// null rec_lsn, no pin, refbit and hot 0 and a free latch; it may still have
// latch waiters, who find it free when they run.
struct bfcb_t {
  w_link_t link;               // in a bucket of the page table, the free list or transit
  bfpid_t pid;                 // page held, or being read in while in transit
  bfpid_t old_pid;             // in transit: the page the frame held before
  bool old_pid_valid = false;  // old_pid's image may still have to be written out
  page_s* frame = nullptr;     // pool + index * 8192, fixed for the core's life
  bool dirty = false;          // kept by bf_m
  lsn_t rec_lsn;               // kept by bf_m
  lsn_t image_lsn;             // kept by bf_m: the page's latest full image in the log
  // Kept by bf_m: where the image this frame logged itself lies in the log,
  // null when image_lsn names a record the log already held. Until it is
  // durable, a write of the page that leans on the image forces up to it.
  lsn_t image_at;
  // Kept by bf_m: the begin LSN of the checkpoint that last listed the frame
  // dirty with its rec_lsn; null once the frame is clean.
  lsn_t listed_at;
  // Kept by bf_m for transactions: the id (high and low word) of the last
  // one whose rollback reserve counted an image of the page the frame holds
  // (xct_impl::reserve_share), 0 for none.
  uint64_t counted_by = 0;
  int32_t pin_cnt = 0;
  // Threads between giving up the core mutex to wait for the latch and
  // their return from that wait (woken by a release, they may not have run
  // yet). A frame with waiters is neither taken for another page nor handed
  // out from the free list: a waiter would then wait for the new page's
  // latch, while it may hold what that page's fixer waits for.
  int32_t waiters = 0;
  latch_t latch;
  scond_t exit_transit;  // broadcast when the frame leaves transit or its old page is out
  int32_t refbit = 0;    // clock: raised by uses, lowered by the sweep
  int32_t hot = 0;       // set by bf_m's cleaner; spares the frame two sweeps
  // The mark of the contents (page_bf_i::version): a value of the pool's
  // sequence, new at every change of the page and when the frame takes a
  // page, never given to two frames.
  uint64_t version = 0;

  bfcb_t() : latch(nullptr), exit_transit(nullptr) {}
  // Cells: pid, pin count, latch mode, dirty, latch waited for.
  void vtable_collect(vtable_info_t& t) const;
  void _clear();
};

// One per process: every member is class-wide. Lock order: _mutex, then a
// frame latch, and a latch is only tried without waiting while _mutex is
// held; any waiting acquisition follows the mutex's release, counts in the
// frame's waiters until it returns, and is followed by a check that the
// frame still holds the page.
class bf_core_m {
 public:
  // bp: n * 8192 bytes, 4-byte aligned. A name names the latches and
  // conditions (bf_m gives none).
  bf_core_m(uint32_t n, char* bp, int strategy, const char* name = nullptr);
  ~bf_core_m();
  bf_core_m(const bf_core_m&) = delete;
  bf_core_m& operator=(const bf_core_m&) = delete;

  // ret: pid's frame, pinned and latched in mode. When the page was not
  // cached (found false) the frame is in transit for the caller to fill and
  // publish; is_new tells it came from the free list rather than replacement.
  static w_rc_t grab(bfcb_t*& ret, const bfpid_t& pid, bool& found, bool& is_new, latch_mode_t mode,
                     int32_t timeout);
  // ret: the cached frame of pid, pinned and latched; fcNOTFOUND when pid is
  // not cached. A page in transit is waited for, except with WAIT_IMMEDIATE:
  // then it fails with stTIMEOUT, as a latch held in a conflicting mode does.
  static w_rc_t find(bfcb_t*& ret, const bfpid_t& pid, latch_mode_t mode, int32_t timeout,
                     int32_t ref_bit = 0);
  // Ends a frame's transit: into the page table, or back to the free list
  // when the read failed.
  static void publish(bfcb_t* p, bool error_occurred);
  // The frame's old page is on disk; those waiting for it may read it again.
  static void publish_partial(bfcb_t* p);
  static w_rc_t pin(bfcb_t* p, latch_mode_t mode);
  static void unpin(bfcb_t*& p, int ref_bit = 0, bool = false);
  static void upgrade_latch_if_not_block(bfcb_t* p, bool& would_block);
  // Called with _mutex held; p pinned once by the caller.
  static w_rc_t _remove(bfcb_t*& p);
  static w_rc_t remove(bfcb_t*& p);
  // Called with _mutex held.
  static bool has_frame(const bfpid_t& pid, bfcb_t*& ret);

  static bool _in_htab(const bfcb_t* p) {
    const w_list_base_t* l = p->link.member_of();
    return l != _unused && l != _transit;
  }
  static bool _in_transit(const bfcb_t* p) { return p->link.member_of() == _transit; }
  static bool latched_by_me(const bfcb_t* p) { return p->latch.held_by(sthread_t::me()) > 0; }
  static bool is_mine(const bfcb_t* p) { return p->latch.is_mine(); }
  static latch_mode_t latch_mode(const bfcb_t* p) { return p->latch.mode(); }
  static int pin_cnt(const bfcb_t* p) { return p->pin_cnt; }

  static void snapshot(uint32_t& npinned, uint32_t& nfree);
  static void snapshot_me(uint32_t& nsh, uint32_t& nex, uint32_t& nframes);
  static void dump(std::ostream& o, bool = false);
  static int audit() { return 0; }
  // One row per frame that holds a page or is in transit; 0, or -1 when the
  // table cannot be made.
  static int collect(vtable_info_array_t& v);
  // The same frames in ascending frame order, as binary rows; one pass that
  // never blocks, so the rows describe one moment.
  static void collect(std::vector<bf_frame_row_t>& rows);

  static bfcb_t* frame(int i) { return &_buftab[i]; }
  static int num_bufs() { return _num_bufs; }

  static smutex_t* _mutex;
  static uint32_t ref_cnt;     // lookups by grab and find, retries included
  static uint32_t hit_cnt;     // lookups that found the page cached
  static uint32_t _total_fix;  // kept by bf_m
  // Raised whenever a frame's exclusive latch is given up or a frame loses
  // its page: a page read under a shared latch is unchanged for as long as
  // this stays the same (every change is made under LATCH_EX).
  static uint64_t ex_releases() { return _ex_releases; }
  // A frame's contents changed, or it takes a page: its mark moves on.
  static void new_version(bfcb_t* p) { p->version = ++_versions; }

 private:
  static bfcb_t* _replacement();
  // The first frame of the free list that nobody waits for, taken off it.
  static bfcb_t* _take_unused();
  // Waits for p's latch in mode outside _mutex (released here), counted in
  // p's waiters; stTIMEOUT when the wait ran out.
  static w_rc_t _wait_latch(bfcb_t* p, latch_mode_t mode, int32_t timeout);
  // The frame in transit for pid, as new or as old page.
  static bfcb_t* _in_transit_for(const bfpid_t& pid);
  // The frame holding pid in the page table, or null; _mutex held. Tries
  // the frame the page was last found in before the page table.
  static bfcb_t* _cached(const bfpid_t& pid);
  static void _release_latch(bfcb_t* p) {
    if (latched_by_me(p)) {
      if (p->latch.mode() == LATCH_EX) ++_ex_releases;
      p->latch.release();
    }
  }

  static uint64_t _ex_releases;
  static uint64_t _versions;
  static int32_t _num_bufs;
  static char* _bufpool;
  static bfcb_t* _buftab;
  static w_hash_t<bfcb_t, bfpid_t>* _htab;
  // By hash of a page id (and _hint_mask): the index of the frame that
  // last held a page of that hash, or -1. Only a hint: a frame is taken
  // from it only when it is in the page table and holds the page, so an
  // entry need not follow frames that lose their page. One 4-byte entry
  // costs one probe of a small array, where the page table's bucket and
  // the frame's link cost two dependent reads.
  static int32_t* _hint;
  static uint32_t _hint_mask;
  static w_list_t<bfcb_t>* _unused;
  static w_list_t<bfcb_t>* _transit;
  static int32_t _hand;
  static int32_t _strategy;
};

std::ostream& operator<<(std::ostream&, const bf_core_m&);
