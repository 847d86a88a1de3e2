// The buffer manager bf_m: the storage manager's only way to a page of a
// volume. It fixes pages in frames of the buffer-pool core (bf_core.h) in a
// latch mode, reads them on a miss, writes replacement victims and runs of
// dirty pages under the write-ahead rule, keeps each dirty frame's recovery
// LSN and the dirty counter that drives the background cleaners.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "base/smthread.h"
#include "buffer/bf_core.h"
#include "page/page.h"
#include "page/page_env.h"
#include "vtable_info.h"
#include "w_list.h"
#include "w_rc.h"

// What the buffer manager uses of the I/O manager (io_m): its page transfers
// and the store flags of its store maps. By default the I/O manager itself.
class bf_io_i {
 public:
  virtual ~bf_io_i() = default;
  // 0x80009 "invalid volume id" when the volume is not mounted; eBADPAGE
  // when the image read fails page_s::check_read (torn or damaged), which
  // no caller may take for a page.
  virtual w_rc_t read_page(const lpid_t& pid, page_s& page) = 0;
  // Pages first.page .. first.page + n - 1 into pages[0..n), 1 <= n <= 8,
  // each checked as read_page checks it; here one read_page each, where
  // the I/O manager makes one request of them all.
  virtual w_rc_t read_many_pages(const lpid_t& first, page_s** pages, int n);
  // pages[0..n) are consecutive pages of one volume, 1 <= n <= 8, starting
  // at pages[0]'s page number; a failure stops the process inside.
  virtual void write_many_pages(page_s** pages, int n) = 0;
  virtual w_rc_t get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags) = 0;
  // The extents the store owns (while it is destroyed, until the end of its
  // transaction gives them back); an error when they cannot be listed,
  // which is all this default does.
  virtual w_rc_t store_exts(const stid_t& stid, std::vector<uint32_t>& exts);
  // Whether pid is an allocated page of the store it names; by default no
  // page is known to be one, and read_ahead_in_store reads nothing.
  virtual bool is_page_of_store(const lpid_t& pid);
};

// What the buffer manager uses of the log manager (log_m); by default the
// storage manager's own log (smlevel_0::log).
class bf_log_i {
 public:
  virtual ~bf_log_i() = default;
  // False when the storage manager runs without a log.
  virtual bool is_on() const = 0;
  // The LSN the next record will receive.
  virtual lsn_t curr_lsn() const = 0;
  // Makes the log durable at least up to lsn.
  virtual w_rc_t flush(const lsn_t& lsn) = 0;
  // Appends a record holding the whole of page, outside any transaction; lsn
  // is where it went, or null when no record may be written now (restart's
  // analysis and redo write none).
  virtual w_rc_t log_page_image(const page_s& page, lsn_t& lsn) = 0;
};

// A background cleaner as the buffer manager sees it: it serves one volume
// and is kicked. The cleaner threads (bf_cleaner_thread_t) implement it.
class bf_cleaner_i {
 public:
  virtual ~bf_cleaner_i() = default;
  virtual vid_t vol() const = 0;
  // Counts a kick; wakes the cleaner when enough kicks have gathered and it
  // waits, or always with force.
  virtual void activate(bool force) = 0;
  // Stops the cleaner and waits until its loop has ended.
  virtual void retire() = 0;

  w_link_t _link;  // in bf_m::_cleaner_threads
};

// Frame filters of the write-back scans: is_good tells whether a frame's
// control block is selected. Clean and dirty frames alike; the scan decides
// what to do with each.
class bf_filter_t {
 public:
  virtual ~bf_filter_t() = default;
  virtual bool is_good(const bfcb_t& b) const = 0;
};

// Every frame that holds a page.
class bf_filter_none_t : public bf_filter_t {
 public:
  bool is_good(const bfcb_t& b) const override { return static_cast<bool>(b.pid); }
};

// The frames of a store's pages. The store a frame names is its last
// fixer's, who may have come to the page through a stale hint (a file's
// remembered last page, since taken by another store); the page's header
// names its owner. Writing selects either; dropping unwritten the owner
// alone, or a stale hint's store would take another store's change with it.
class bf_filter_store_t : public bf_filter_t {
 public:
  bf_filter_store_t(const stid_t& s, bool owner_only) : _stid(s), _owner_only(owner_only) {}
  bool is_good(const bfcb_t& b) const override {
    if (b.pid.page == 0 || !(b.pid.vol() == _stid.vol)) return false;
    return b.frame->pid().stid() == _stid || (!_owner_only && b.pid.stid() == _stid);
  }

 private:
  stid_t _stid;
  bool _owner_only;
};

class bf_filter_vol_t : public bf_filter_t {
 public:
  explicit bf_filter_vol_t(vid_t v) : _vol(v) {}
  bool is_good(const bfcb_t& b) const override { return b.pid.page != 0 && b.pid.vol() == _vol; }

 private:
  vid_t _vol;
};

// Frames whose recovery LSN is logged and at or before the given LSN.
class bf_filter_lsn_t : public bf_filter_t {
 public:
  explicit bf_filter_lsn_t(const lsn_t& l) : _lsn(l) {}
  bool is_good(const bfcb_t& b) const override { return b.rec_lsn.hi() != 0 && b.rec_lsn <= _lsn; }

 private:
  lsn_t _lsn;
};

// Volume first (difference of the two volume numbers), then page number as
// unsigned; the store is ignored.
int cmp_lpid(const lpid_t& a, const lpid_t& b);

// One buffer pool per process: every member is class-wide. The object exists
// so that the storage manager's start-up and shutdown construct and destroy
// the pool.
//
// Invariants: a frame with a dirty image that was changed under logging has a
// recovery LSN at or before its first change not on disk; no image is written
// before the log is durable up to its page LSN; a logged page is written only
// once the log holds a full image of it at or after its recovery LSN, so that
// restart can rebuild a write torn by a power loss; the core mutex is never
// held across disk I/O, a log force or a latch wait.
class bf_m {
 public:
  using store_flag_t = smlevel_0::store_flag_t;

  // n frames of 8192 bytes at area (not null, 8-byte aligned). Installs the
  // buffer manager's page services in page_env.
  bf_m(uint32_t n, char* area, uint32_t strategy);
  // Stops the cleaners, then writes every dirty page (clean shutdown) or
  // drops them all, and destroys the core.
  ~bf_m();
  bf_m(const bf_m&) = delete;
  bf_m& operator=(const bf_m&) = delete;

  static uint64_t shm_needed(int n) { return uint64_t(n) * page_s::page_sz; }
  static int npages() { return bf_core_m::num_bufs(); }
  // The log room transactions leave for the pool's page images: an image of
  // every frame (so that the pages holding the log's oldest partitions can
  // always be written back), an eighth of the log at most; 0 without a pool
  // or a log.
  static int64_t image_room();

  // ---- fixing and unfixing
  // On success buf points at the page image and return_store_flags holds the
  // store flags in its header. no_read: the caller formats the page, so its
  // disk image is not read. store_flags: the store's flags when the caller
  // knows them, else st_bad to have them looked up. tag and ignore_store_id
  // belong to the page layer.
  static w_rc_t fix(page_s*& buf, const lpid_t& pid, uint16_t tag, latch_mode_t mode, bool no_read,
                    store_flag_t& return_store_flags, bool ignore_store_id = false,
                    store_flag_t store_flags = smlevel_0::st_bad) {
    return _fix(WAIT_FOREVER, buf, pid, tag, mode, no_read, return_store_flags, ignore_store_id,
                store_flags);
  }
  // Fails with the latch's time-out instead of waiting for a latch held in a
  // conflicting mode (a page being read in is still waited for).
  static w_rc_t conditional_fix(page_s*& buf, const lpid_t& pid, uint16_t tag, latch_mode_t mode,
                                bool no_read, store_flag_t& return_store_flags,
                                bool ignore_store_id = false,
                                store_flag_t store_flags = smlevel_0::st_bad) {
    return _fix(WAIT_IMMEDIATE, buf, pid, tag, mode, no_read, return_store_flags, ignore_store_id,
                store_flags);
  }
  static w_rc_t _fix(int32_t timeout, page_s*& buf, const lpid_t& pid, uint16_t tag,
                     latch_mode_t mode, bool no_read, store_flag_t& return_store_flags,
                     bool ignore_store_id, store_flag_t store_flags);
  // Fixes the page only when it is cached (fcNOTFOUND otherwise); never reads.
  static w_rc_t fix_if_cached(page_s*& buf, const lpid_t& pid, latch_mode_t mode);
  // buf is fixed already; fixes it once more.
  static w_rc_t refix(const page_s* buf, latch_mode_t mode);
  static void unfix(const page_s*& buf, bool dirty = false, int refbit = 1);
  static void unfix_dirty(const page_s*& buf, int refbit = 1) { unfix(buf, true, refbit); }
  // Drops the page the caller holds the only fix of without writing it. The
  // caller must not use buf again.
  static void discard_pinned_page(const page_s*& buf);
  // Drops the page as discard_pinned_page does when the caller holds its only
  // fix and nobody waits for it (and, with only_clean, its image is on disk);
  // else only unfixes it, unchanged. The frame goes back to the free list, to
  // be reused first. For pages nobody reads again: a sort's merged run pages
  // (dirty or not), and clean pages a bulk read has passed (only_clean).
  static void unfix_or_discard(const page_s*& buf, bool only_clean = false);

  // Reads pages first.page .. first.page + n - 1 (1 <= n <= 8, allocated
  // pages of first's store) that the pool does not hold, one request for
  // each run of consecutive such pages, and leaves them in the pool
  // unfixed, for fixes to come to find. Only advice: a page the pool holds
  // or is reading, or whose frame cannot be had at once, is passed over,
  // and a failed read leaves its pages out, for the fix that wants one to
  // read it again and see the error. Returns the pages read.
  static int read_ahead(const lpid_t& first, int n);
  // read_ahead of first and the pages after it, at most n (1 <= n <= 8),
  // up to the first that is no allocated page of first's store; nothing
  // when the pool holds or is reading first. For a walk of a store's pages
  // in order (a file scan, the leaves of a B+-tree), one request instead
  // of one for each page. Returns the pages read.
  static int read_ahead_in_store(const lpid_t& first, int n);

  // Restart has rebuilt the page buf (fixed EX) from a full image or format
  // in the log that brings it to LSN stands: that record is the page's
  // image, as one the pool logged would be, so a later write of the page
  // logs none while the record would still rebuild it; the frame's
  // recovery LSN goes no later than stands.
  static void rebuilt_from(const page_s* buf, const lsn_t& stands);
  // Whether the frame of buf holds pid and the reserve of transaction owner
  // (its id as one number) counted it since the frame took the page; and
  // the note that it did. What a frame notes is lost with its page: a
  // transaction then looks the page up among its own.
  static bool counted_for(const page_s* buf, const lpid_t& pid, uint64_t owner);
  static void set_counted_for(const page_s* buf, const lpid_t& pid, uint64_t owner);
  static w_rc_t set_dirty(const page_s* buf);
  static bool is_dirty(const page_s* buf);
  static void set_clean(const lpid_t& pid);

  // May unfix and fix the page again, so buf may move and another thread may
  // change the page in between.
  static void upgrade_latch(page_s*& buf, latch_mode_t mode);
  static void upgrade_latch_if_not_block(const page_s* buf, bool& would_block);
  static latch_mode_t latch_mode(const page_s* buf);
  static bool fixed_by_me(const page_s* buf);

  // ---- inspection
  // p lies in the pool; with and_in_hash its frame also holds a page.
  static bool is_bf_page(const page_s* p, bool and_in_hash = true);
  // The control block of the frame image p, else null.
  static bfcb_t* get_cb(const page_s* p);
  static bool has_frame(const lpid_t& pid);
  static bool is_cached(const bfcb_t* b) { return bf_core_m::_in_htab(b); }
  static void snapshot(uint32_t& ndirty, uint32_t& nclean, uint32_t& nfree, uint32_t& nfixed);
  static void snapshot_me(uint32_t& nsh, uint32_t& nex, uint32_t& ndiff) {
    bf_core_m::snapshot_me(nsh, nex, ndiff);
  }
  static int collect(vtable_info_array_t& v) { return bf_core_m::collect(v); }
  static void dump(std::ostream& o);
  static uint32_t total_fix() { return bf_core_m::_total_fix; }
  // Changes each time any frame's exclusive latch is given up or a frame
  // loses its page: a copy of a page taken under a shared latch still
  // matches the page while this number stays the same.
  static uint64_t change_count() { return bf_core_m::ex_releases(); }
  // The mark of the contents of a pool page (page_bf_i::version); 0 for an
  // image outside the pool.
  static uint64_t version(const page_s* buf) {
    const bfcb_t* b = get_cb(buf);
    return b ? b->version : 0;
  }
  // Whether the frame image buf holds pid at mark version, in the page
  // table and not latched exclusively: marks are never given to two frames
  // and move whenever a frame takes a page, so the frame has held the page
  // unchanged since the mark was read (page_bf_i::unchanged_since).
  static bool unchanged_since(const page_s* buf, const lpid_t& pid, uint64_t version) {
    const bfcb_t* b = get_cb(buf);
    return b && b->version == version && b->pid == bfpid_t(pid) && bf_core_m::_in_htab(b) &&
           b->latch.mode() != LATCH_EX;
  }
  static void mutex_acquire();
  static void mutex_release();

  // ---- write-back
  // Write the selected dirty pages; with invalidate drop every selected frame
  // as well.
  static w_rc_t force_all(bool invalidate = false);
  static w_rc_t force_store(const stid_t& store, bool invalidate = false);
  static w_rc_t force_volume(vid_t vol, bool invalidate = false);
  static w_rc_t force_until_lsn(const lsn_t& lsn, bool invalidate = false);
  // Drop every selected frame without writing.
  static w_rc_t discard_all();
  // Drops the frames of a destroyed or temporary store's pages (those whose
  // headers name it) unwritten. While the store still owns its extents
  // (io's store_exts lists them) only the frames of their pages are looked
  // up, so the cost follows the store's size, not the pool's; otherwise, or
  // when they hold more pages than the pool has frames, every frame is
  // looked at.
  static w_rc_t discard_store(const stid_t& store);
  // Drops the frames of the pages of a store whose extents were given back
  // (the store their headers name), unwritten, passing over (without
  // waiting) one that is latched: nobody reads the pages again, and writing
  // them would cost a write and an image. exts: the extents the store held,
  // listed before the free, whose pages alone are looked up as
  // discard_store does; null to look at every frame.
  static w_rc_t discard_freed_store(const stid_t& store,
                                    const std::vector<uint32_t>* exts = nullptr);
  static w_rc_t discard_volume(vid_t vol);
  // Writes the page if cached and dirty; fcNOTFOUND when it is not cached.
  static w_rc_t force_page(const lpid_t& pid, bool invalidate = false);
  // Writes the dirty pages among first.page .. first.page + n - 1 (1 <= n
  // <= 8) that are cached and can be latched SH at once, one request for
  // each stretch of latched pages; a page not cached or latched EX by
  // another thread is passed over and stays as it is. For writes behind a
  // thread that fills pages one after the other and may hold the last EX.
  static w_rc_t write_run(const lpid_t& first, int n);
  // Dirty frames start .. start+count-1 that have a recovery LSN: their page
  // ids and recovery LSNs; ret is the number listed (at most count).
  static w_rc_t get_rec_lsn(int start, int count, lpid_t pid[], lsn_t rec_lsn[], int& ret);
  // Smallest recovery LSN of the dirty frames that hold a page; lsn_t::max
  // when there is none.
  static lsn_t min_rec_lsn();

  // ---- background cleaning
  // Kicks the cleaner of *vol, or every cleaner when vol is null. Before the
  // buffer manager exists it forces every dirty page instead.
  static void activate_background_flushing(const vid_t* vol = nullptr);
  // Starts the volume's cleaner unless background flushing is off or it has
  // one already.
  static w_rc_t enable_background_flushing(vid_t vol);
  // Retires and deletes every cleaner, or the one of vol; both succeed.
  static w_rc_t disable_background_flushing();
  static w_rc_t disable_background_flushing(vid_t vol);

  // ---- internal
  static w_rc_t _scan(const bf_filter_t& filter, bool write_dirty, bool discard);
  // Writes the dirty pages of pids (sorted in place) in runs of up to eight
  // consecutive pages, then singly those it could not latch at once. Up to
  // 64 runs (holding at most an eighth of the pool) share one log force:
  // their page images are logged and forced together before any of them is
  // written. The first argument has no effect;
  // retire, when set, stops the cleaning (runs already latched are written).
  static w_rc_t _clean_buf(int, int n, lpid_t pids[], int32_t timeout, const bool* retire);
  // b[0..n): a run of fixed frames of consecutive pages of one volume. Writes
  // from its first to its last dirty frame in one request.
  static void _write_out(bfcb_t** b, uint32_t n);

  // The services bf_m uses: the I/O manager and the storage manager's log
  // unless replaced.
  static bf_io_i* io;
  static bf_log_i* log;

  // The LSN of the record restart's redo pass is applying; null otherwise.
  // While it is set, an exclusive fix lowers a frame's recovery LSN to it:
  // redo runs with logging off, yet a page it changes must keep a recovery
  // LSN at or before that change, or a checkpoint taken after restart could
  // let a second crash skip the page's redo.
  static lsn_t redo_lsn;

  // The begin LSN of the latest checkpoint begun. A page dirtied again whose
  // last image in the log is not older takes that image's LSN as its
  // recovery LSN and needs no new image; an older image may precede where
  // restart starts the page's redo, so the next write logs a new one. Null
  // (every image serves) until the first checkpoint of the pool's life: the
  // checkpoint restart would use began before any image it logged.
  static lsn_t image_floor;
  // Set by a checkpoint after its begin record, before it reads the
  // recovery LSNs of the dirty frames.
  static void checkpoint_began(const lsn_t& begin);

  // Dirty accounting shared with the cleaners. _ndirty counts the dirty
  // frames: raised when a clean frame is dirtied, lowered when a dirty one is
  // written, made clean or dropped, whoever does it. A count that only the
  // cleaners lowered would stay high after other write-back (a force, a
  // replacement) and have every later dirtying kick them.
  static int32_t _ndirty;
  // n / 2: dirtying past it kicks the volume's cleaner, which sweeps once
  // the kicks pass half of it again (three quarters of the frames dirty),
  // when free and clean frames for replacement run low. While fewer frames
  // are dirty, pages stay in the pool (a page changed again costs no second
  // write) until the checkpoint thread or a force asks for them.
  static int32_t _dirty_threshhold;
  // n + 1 counters: how many sweeps selected each number of pages.
  static uint32_t* _histogram;

  static w_list_t<bf_cleaner_i>* _cleaner_threads;

  // The storage-manager option sm_backgroundflush (default on): whether
  // enable_background_flushing starts cleaners.
  static bool backgroundflush;

 private:
  static bool _logging() { return log != nullptr && log->is_on(); }
  // The control block of a frame image that must be one.
  static bfcb_t* _cb_of(const page_s* buf);
  static void _update_rec_lsn(bfcb_t* b, latch_mode_t mode);
  // Logs a full image of the dirty frame b (latched, about to be written)
  // unless the log holds one at or after its recovery LSN; returns the new
  // image's LSN, else null.
  static lsn_t _log_image_if_needed(bfcb_t* b);
  static w_rc_t _get_page(const lpid_t& pid, bfcb_t* b, bool no_read);
  // Drops the cached frames of the pages of exts whose headers name store,
  // latching each EX with timeout (one not latched in time is passed over);
  // false, having dropped nothing, when exts hold more pages than the pool
  // has frames and a scan of the frames costs less.
  static bool _discard_exts(const stid_t& store, const std::vector<uint32_t>& exts,
                            int32_t timeout);
  static void _replace_out(bfcb_t* b);
  // b: a frame that grab gave for a page it did not find (in transit,
  // fixed by the caller); writes out the page it held if dirty.
  static void _take_frame(bfcb_t* b, bool is_new, vid_t vol);
  static void _incr_page_write(uint32_t n, bool background);
  static void _remove_frame(bfcb_t*& b);
  static void _note_dirtied(bfcb_t* b, bool& kick);
  // b's image is on disk or no longer wanted: clean, no recovery LSN.
  static void _note_cleaned(bfcb_t* b);
  // The latest image of a page outlives its frame: when the frame is taken
  // for another page (its page written, or clean), the image's LSN is kept
  // under the page's id, and the next frame that reads the page takes it
  // back as its image (while it is not older than image_floor and the page
  // is still the same store's). A rollback that changes again a page it
  // had to write so logs one image of it, not one each time the page goes
  // out, which the log's reserve (one image per page changed) counts on.
  static void _keep_image(const bfcb_t* b);
  static void _recall_image(bfcb_t* b);
  // Drops the kept images of the pages of vol, of one store of it or all.
  static void _forget_images(vid_t vol, std::optional<uint32_t> store);

  static bf_core_m* _core;
  static uint32_t _strategy;
};

// A sweep of one cleaner: dirty frames of its volume. Unless k is 0 a frame
// used recently (hot) is passed over and counted, so a hot page is written
// only on every fourth sweep.
class bf_filter_sweep_t : public bf_filter_t {
 public:
  // sweep: the cleaner's sweep number s; k = (s + 1) mod 4.
  bf_filter_sweep_t(int sweep, vid_t v) : _vol(v), _k((sweep + 1) % 4) {}
  bool is_good(const bfcb_t& b) const override;

 private:
  vid_t _vol;
  int _k;
};

// The background cleaner of one mounted volume. It sleeps until kicked or
// for 30 seconds, then writes the dirty pages of its volume not used
// recently, after one force of the whole log, in runs of consecutive pages.
// A kick that comes while it sweeps is remembered: once _kick_threshold of
// them have gathered the next sweep starts without waiting.
class bf_cleaner_thread_t : public smthread_t, public bf_cleaner_i {
 public:
  explicit bf_cleaner_thread_t(vid_t vol);
  ~bf_cleaner_thread_t() override;

  vid_t vol() const override { return _vol; }
  void activate(bool force) override;
  // Stops the loop (after at most the run being written) and waits for it
  // to end.
  void retire() override;

  int32_t kick_cnt() const { return _kick_cnt; }
  int32_t kick_threshold() const { return _kick_threshold; }
  bool is_running() const { return _is_running; }
  // Waiting on its condition for the next kick.
  bool is_idle() const { return _activate.is_hot(); }

  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(bf_cleaner_thread_t, factory())

 protected:
  void run() override;

 private:
  // Counts a kick; signals when forced or when the kicks pass the threshold
  // while the cleaner waits.
  void _kick(bool force);
  void _signal();

  vid_t _vol;
  bool _is_running = true;
  bool _retire = false;
  smutex_t _mutex{"bf_cleaner"};  // held only around the wait on _activate
  int32_t _kick_cnt = 0;
  int32_t _kick_threshold;
  scond_t _activate{"bf_cleaner"};
};
