// The buffer manager: fixing with reads on a miss and write-out of dirty
// victims, unfixing with dirty accounting, recovery LSNs, and the write-back
// of runs of consecutive pages by force, discard and list cleaning. All
// threads are cooperative, so flags, counters and recovery LSNs change
// without locks: no blocking call lies between a test and its change.
#include "buffer/bf.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf_io_service.h"
#include "log/log.h"
#include "page/page.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "xct/logstub.h"
#include "xct/xct_impl.h"

lsn_t bf_m::redo_lsn;
lsn_t bf_m::image_floor;
int32_t bf_m::_ndirty = 0;
int32_t bf_m::_dirty_threshhold = 0;
uint32_t* bf_m::_histogram = nullptr;
w_list_t<bf_cleaner_i>* bf_m::_cleaner_threads = nullptr;
bf_core_m* bf_m::_core = nullptr;
uint32_t bf_m::_strategy = 0;
bool bf_m::backgroundflush = true;

namespace {

// The latest image of each page whose frame has been taken for another
// (bf_m::_keep_image): its LSN and the store the page belonged to.
struct kept_image_t {
  lsn_t at;
  uint32_t store;
  lsn_t logged_at;  // bfcb_t::image_at
};
std::unordered_map<uint64_t, kept_image_t> kept_images;

uint64_t image_key(const lpid_t& pid) {
  return (uint64_t{static_cast<uint16_t>(pid.vol())} << 32) | pid.page;
}

namespace bf_stats {
sm_stats_t& sm() { return smlevel_0::stats->sm; }
smthread_stats_t& thread() { return smthread_t::running_stats(); }
}  // namespace bf_stats

// The log manager of the storage manager; logging is on while it exists.
class log_m_services_t : public bf_log_i {
 public:
  bool is_on() const override { return smlevel_0::log != nullptr; }
  lsn_t curr_lsn() const override { return smlevel_0::log->curr_lsn(); }
  w_rc_t flush(const lsn_t& lsn) override { return smlevel_0::log->flush(lsn); }
  w_rc_t log_page_image(const page_s& page, lsn_t& lsn) override {
    lsn = lsn_t::null;
    // A page goes out with its image, whatever the log's space: transactions
    // leave room for the images of the dirty frames (image_room), and
    // rollbacks for those of the pages they change (xct_impl::reserve_share).
    // Only a log with no room at all refuses it (eOUTOFLOGSPACE).
    std::unique_ptr<logrec_t> r(new logrec_t);
    if (smlevel_0::operating_mode == smlevel_0::t_in_analysis ||
        smlevel_0::operating_mode == smlevel_0::t_in_redo) {
      // Restart's redo writes pages it has not brought to the log's end:
      // the image stands at the page's own LSN, and a later restart redoes
      // the page's records after it.
      ::new (static_cast<void*>(r.get())) page_image_log(page, page.lsn1());
    } else {
      ::new (static_cast<void*>(r.get())) page_image_log(page);
    }
    return smlevel_0::log->insert(*r, &lsn);
  }
};

log_m_services_t log_m_services;

}  // namespace

w_rc_t bf_io_i::store_exts(const stid_t&, std::vector<uint32_t>& exts) {
  exts.clear();
  return RC(fcNOTIMPLEMENTED);
}

bool bf_io_i::is_page_of_store(const lpid_t&) { return false; }

w_rc_t bf_io_i::read_many_pages(const lpid_t& first, page_s** pages, int n) {
  for (int i = 0; i < n; ++i) {
    lpid_t pid = first;
    pid.page += static_cast<uint32_t>(i);
    W_DO(read_page(pid, *pages[i]));
  }
  return RCOK;
}

namespace {

// The I/O manager's page transfers and store flags.
class io_m_services_t : public bf_io_i {
 public:
  w_rc_t read_page(const lpid_t& pid, page_s& page) override { return io_m::read_page(pid, page); }
  w_rc_t read_many_pages(const lpid_t& first, page_s** pages, int n) override {
    return io_m::read_many_pages(first, pages, n);
  }
  void write_many_pages(page_s** pages, int n) override { io_m::write_many_pages(pages, n); }
  w_rc_t get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags) override {
    return io_m::get_store_flags(stid, flags);
  }
  w_rc_t store_exts(const stid_t& stid, std::vector<uint32_t>& exts) override {
    return io_m::get_store_exts(stid, exts);
  }
  bool is_page_of_store(const lpid_t& pid) override {
    return io_m::is_valid_page_of(pid, pid.store());
  }
};

io_m_services_t io_m_services;

// What the volumes ask of the buffer pool when stores and volumes change.
class bf_vol_services_t : public vol_bf_i {
 public:
  w_rc_t force_store(const stid_t& stid, bool flush) override {
    return bf_m::force_store(stid, flush);
  }
  w_rc_t force_volume(vid_t vol, bool flush) override { return bf_m::force_volume(vol, flush); }
  w_rc_t discard_volume(vid_t vol) override { return bf_m::discard_volume(vol); }
  w_rc_t discard_freed_store(const stid_t& stid, const std::vector<uint32_t>* exts) override {
    return bf_m::discard_freed_store(stid, exts);
  }
  w_rc_t enable_background_flushing(vid_t vol) override {
    return bf_m::enable_background_flushing(vol);
  }
  w_rc_t disable_background_flushing(vid_t vol) override {
    return bf_m::disable_background_flushing(vol);
  }
};

bf_vol_services_t vol_services;

using store_flag_t = smlevel_0::store_flag_t;

// Pages read from disk are logged from then on, also those of a store being
// loaded (an insert file): its pages from before the load must be, for the
// load's rollback. A page the running load formatted and wrote unlogged
// (its header still says insert file) is marked so: its image is logged
// when it is next fixed for a change (page_p::_log_read_back), since redo
// after a lost write of the page would find none of its unlogged records.
// In restart no page is marked.
store_flag_t flags_of_read_page(store_flag_t f, store_flag_t on_disk) {
  if (!(f & smlevel_0::st_insert_file)) return f;
  const auto regular = static_cast<store_flag_t>((f & ~uint32_t{smlevel_0::st_insert_file}) |
                                                 smlevel_0::st_regular);
  if (!smlevel_0::in_recovery() && (on_disk & smlevel_0::st_insert_file))
    return static_cast<store_flag_t>(regular | smlevel_0::st_insert_file);
  return regular;
}

// The page services of page_p, forwarded to bf_m.
class bf_page_services_t : public page_bf_i {
 public:
  w_rc_t fix(int32_t timeout, page_s*& page, const lpid_t& pid, uint16_t tag, latch_mode_t mode,
             bool no_read, smlevel_0::store_flag_t& store_flags, bool ignore_store_id,
             smlevel_0::store_flag_t new_store_flags) override {
    return bf_m::_fix(timeout, page, pid, tag, mode, no_read, store_flags, ignore_store_id,
                      new_store_flags);
  }
  w_rc_t refix(const page_s* page, latch_mode_t mode) override { return bf_m::refix(page, mode); }
  void unfix(const page_s* page, bool dirty, int ref_bit) override {
    bf_m::unfix(page, dirty, ref_bit);
  }
  void discard_pinned_page(const page_s* page) override { bf_m::discard_pinned_page(page); }
  void upgrade_latch(page_s*& page, latch_mode_t mode) override { bf_m::upgrade_latch(page, mode); }
  void upgrade_latch_if_not_block(const page_s* page, bool& would_block) override {
    bf_m::upgrade_latch_if_not_block(page, would_block);
  }
  latch_mode_t latch_mode(const page_s* page) override { return bf_m::latch_mode(page); }
  bool fixed_by_me(const page_s* page) override { return bf_m::fixed_by_me(page); }
  bool is_bf_page(const page_s* page, bool in_table) override {
    return bf_m::is_bf_page(page, in_table);
  }
  void set_dirty(const page_s* page) override { W_COERCE(bf_m::set_dirty(page)); }
  bool is_dirty(const page_s* page) override { return bf_m::is_dirty(page); }
  uint64_t change_count() override { return bf_m::change_count(); }
  uint64_t version(const page_s* page) override { return bf_m::version(page); }
  bool unchanged_since(const page_s* page, const lpid_t& pid, uint64_t version) override {
    return bf_m::unchanged_since(page, pid, version);
  }
};

bf_page_services_t page_services;

}  // namespace

bf_io_i* bf_m::io = &io_m_services;
bf_log_i* bf_m::log = &log_m_services;

int cmp_lpid(const lpid_t& a, const lpid_t& b) {
  const int dv = int{static_cast<uint16_t>(a.vol())} - int{static_cast<uint16_t>(b.vol())};
  if (dv != 0) return dv;
  return a.page < b.page ? -1 : a.page > b.page ? 1 : 0;
}

// ---------------------------------------------------------------- lifecycle

// A cleaner is not standard-layout (it has virtual functions) but has no
// virtual base, so offsetof is exact.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static constexpr size_t cleaner_link_offset = offsetof(bf_cleaner_i, _link);
#pragma GCC diagnostic pop

bf_m::bf_m(uint32_t n, char* area, uint32_t strategy) {
  _core = new (std::nothrow) bf_core_m(n, area, static_cast<int>(strategy));
  _cleaner_threads = new (std::nothrow) w_list_t<bf_cleaner_i>(cleaner_link_offset);
  _histogram = new (std::nothrow) uint32_t[n + 1]();
  if (!_core || !_cleaner_threads || !_histogram) W_FATAL(fcOUTOFMEMORY);
  _strategy = strategy;
  _ndirty = 0;
  image_floor = lsn_t::null;
  kept_images.clear();
  _dirty_threshhold = static_cast<int32_t>(n / 2);
  page_env::bf = &page_services;
  vol_env::bf = &vol_services;
}

bf_m::~bf_m() {
  bf_io_service_t::stop();
  W_COERCE(disable_background_flushing());
  delete _cleaner_threads;
  _cleaner_threads = nullptr;
  if (_core) {
    W_COERCE(smlevel_0::shutdown_clean ? force_all(true) : discard_all());
    delete _core;
    _core = nullptr;
  }
  delete[] _histogram;
  _histogram = nullptr;
  kept_images.clear();
  if (page_env::bf == &page_services) page_env::bf = nullptr;
  if (vol_env::bf == &vol_services) vol_env::bf = nullptr;
}

// ---------------------------------------------------------------- frames

bfcb_t* bf_m::get_cb(const page_s* p) {
  if (!_core || npages() == 0) return nullptr;
  const char* start = reinterpret_cast<const char*>(bf_core_m::frame(0)->frame);
  const char* q = reinterpret_cast<const char*>(p);
  if (q < start) return nullptr;
  const uint64_t i = uint64_t(q - start) / page_s::page_sz;
  if (i >= uint64_t(npages())) return nullptr;
  return bf_core_m::frame(static_cast<int>(i));
}

bfcb_t* bf_m::_cb_of(const page_s* buf) {
  bfcb_t* b = get_cb(buf);
  w_assert(b != nullptr && b->frame == buf);
  return b;
}

bool bf_m::is_bf_page(const page_s* p, bool and_in_hash) {
  const bfcb_t* b = get_cb(p);
  if (!b) return false;
  return !and_in_hash || bf_core_m::_in_htab(b);
}

bool bf_m::has_frame(const lpid_t& pid) {
  mutex_acquire();
  bfcb_t* b = nullptr;
  const bool found = bf_core_m::has_frame(pid, b);
  mutex_release();
  return found;
}

void bf_m::mutex_acquire() { W_COERCE(bf_core_m::_mutex->acquire()); }

void bf_m::mutex_release() { bf_core_m::_mutex->release(); }

void bf_m::_update_rec_lsn(bfcb_t* b, latch_mode_t mode) {
  if (mode != LATCH_EX) return;
  if (redo_lsn != lsn_t::null) {
    // The frame's image, if it has one, is a record this restart rebuilt
    // the page from or an image it logged (bf_m::rebuilt_from): it stands
    // no earlier than where this restart redoes the page from, and would
    // rebuild the page for a restart redoing it from where it stands, as
    // one begun from the same checkpoint would. Its page changed again,
    // the frame keeps it as its image and goes no later than it.
    lsn_t at = redo_lsn;
    if (b->image_lsn != lsn_t::null && b->image_lsn < at) at = b->image_lsn;
    if (b->rec_lsn == lsn_t::null || at < b->rec_lsn) b->rec_lsn = at;
    return;
  }
  if (b->rec_lsn == lsn_t::null && _logging()) {
    const bool image_serves = b->image_lsn != lsn_t::null && !(b->image_lsn < image_floor);
    b->rec_lsn = image_serves ? b->image_lsn : log->curr_lsn();
  }
}

lsn_t bf_m::_log_image_if_needed(bfcb_t* b) {
  if (!b->dirty || !_logging() || b->pid.vol().is_alias()) return lsn_t::null;
  const page_s& p = *b->frame;
  // Pages of temporary stores and pages formatted outside any transaction
  // are not recovered from the log.
  if (p.lsn1().hi() == 0 || (p.store_flags() & smlevel_0::st_tmp)) return lsn_t::null;
  // The last image serves only while restart would start from it: at or
  // after the page's recovery LSN, and either not older than the latest
  // checkpoint's begin or the frame listed dirty by that checkpoint (with
  // this recovery LSN: it has stayed dirty since). A page fixed before a
  // checkpoint began and dirtied after it is missing from that checkpoint's
  // table, and restart would start its redo past the old image. Thanks to
  // the listing, a checkpoint that begins while a batch is written out
  // does not make the batch's pages log their images twice.
  if (b->image_lsn != lsn_t::null && !(b->image_lsn < b->rec_lsn) &&
      (!(b->image_lsn < image_floor) ||
       (image_floor != lsn_t::null && b->listed_at == image_floor))) {
    // The image may be one another thread logged and has not forced yet
    // (it waits for the log's sync): this write forces it too.
    return b->image_at;
  }
  lsn_t at;
  const w_rc_t rc = log->log_page_image(p, at);
  if (rc.is_error()) {
    // The room for it was kept (image_room, the rollbacks' reserve): a log
    // that refuses it anyway has lost what it promised. Written without
    // it, a write torn by a power loss could never be rebuilt.
    std::cerr << "fatal: the log refused the image of page " << static_cast<const lpid_t&>(b->pid)
              << ", which goes to disk only with one" << std::endl;
    rc.fatal();
  }
  // An image restart's analysis or redo logs stands where redo had brought
  // the page, before where it lies in the log: the frame keeps the LSN it
  // stands at, which is what the frame's recovery LSN is checked against
  // (a page redo changes after it takes a later one, and logs a new image).
  // It serves only a restart that redoes the page from no later than it
  // stands.
  const bool in_restart = smlevel_0::operating_mode == smlevel_0::t_in_analysis ||
                          smlevel_0::operating_mode == smlevel_0::t_in_redo;
  if (at != lsn_t::null) {
    b->image_lsn = in_restart ? p.lsn1() : at;
    b->image_at = at;
  }
  return at;
}

void bf_m::_incr_page_write(uint32_t n, bool background) {
  sm_stats_t& s = bf_stats::sm();
  switch (n) {
    case 1:
      ++s.bf_one_page_write;
      break;
    case 2:
      ++s.bf_two_page_write;
      break;
    case 3:
      ++s.bf_three_page_write;
      break;
    case 4:
      ++s.bf_four_page_write;
      break;
    case 5:
      ++s.bf_five_page_write;
      break;
    case 6:
      ++s.bf_six_page_write;
      break;
    case 7:
      ++s.bf_seven_page_write;
      break;
    case 8:
      ++s.bf_eight_page_write;
      break;
    default:
      break;
  }
  (background ? s.bf_write_out : s.bf_replace_out) += n;
}

// ---------------------------------------------------------------- fixing

w_rc_t bf_m::_get_page(const lpid_t& pid, bfcb_t* b, bool no_read) {
  if (no_read) return RCOK;  // the caller formats whatever bytes the frame holds
  if (pid.vol().is_alias()) W_FATAL(fcINTERNAL);  // alias volumes are never read here
  page_s& p = *b->frame;
  // The read checks the image (torn, damaged): it is not checked twice.
  W_DO(io->read_page(pid, p));
  p.set_page_flags((p.page_flags() & ~uint32_t{page_p::t_virgin}) | page_p::t_written);
  return RCOK;
}

void bf_m::_replace_out(bfcb_t* b) {
  sm_stats_t& s = bf_stats::sm();
  ++s.bf_replaced_dirty;
  page_s* p = b->frame;
  if (_logging()) {
    const lsn_t l = std::max(p->lsn1(), _log_image_if_needed(b));
    if (l.hi() != 0) {
      if (b->old_pid.vol().is_alias()) W_FATAL(fcINTERNAL);
      ++s.bf_log_flush_lsn;
      W_COERCE(log->flush(l));
    } else {
      // Only pages of temporary stores go to disk without a log record.
      w_assert(p->store_flags() & smlevel_0::st_tmp);
    }
  }
  if (!b->old_pid.vol().is_alias()) {
    io->write_many_pages(&p, 1);
    _incr_page_write(1, false);
  }
  _note_cleaned(b);
}

void bf_m::_take_frame(bfcb_t* b, bool is_new, vid_t vol) {
  if (!is_new) {
    if (b->dirty) {
      ++bf_stats::sm().bf_kick_replacement;
      activate_background_flushing(&vol);
      _replace_out(b);
    } else {
      ++bf_stats::sm().bf_replaced_clean;
      // The victim's recovery LSN, if it kept one, is not the new page's.
      b->rec_lsn = lsn_t::null;
    }
    _keep_image(b);
    bf_core_m::publish_partial(b);
  }
  b->image_lsn = lsn_t::null;
  b->image_at = lsn_t::null;
  b->listed_at = lsn_t::null;
  b->counted_by = 0;
}

void bf_m::_keep_image(const bfcb_t* b) {
  // The frame still holds the old page's bytes, its store in the header.
  if (b->image_lsn == lsn_t::null || b->old_pid.page == 0 || b->old_pid.vol().is_alias()) return;
  if (b->image_lsn < image_floor) return;
  kept_images[image_key(b->old_pid)] =
      kept_image_t{b->image_lsn, b->frame->pid().store(), b->image_at};
}

void bf_m::_recall_image(bfcb_t* b) {
  if (kept_images.empty()) return;
  const auto it = kept_images.find(image_key(b->pid));
  if (it == kept_images.end()) return;
  const kept_image_t kept = it->second;
  kept_images.erase(it);
  // The page read is the one written after that image (each write since
  // either logged a newer one, kept instead, or leant on it): of the same
  // store, whose rebuild points a free would have ended.
  const page_s& p = *b->frame;
  if (kept.at < image_floor || kept.store != b->pid.store() || p.pid().store() != kept.store) {
    return;
  }
  b->image_lsn = kept.at;
  b->image_at = kept.logged_at;
}

void bf_m::_forget_images(vid_t vol, std::optional<uint32_t> store) {
  for (auto it = kept_images.begin(); it != kept_images.end();) {
    const bool match = static_cast<uint16_t>(it->first >> 32) == static_cast<uint16_t>(vol) &&
                       (!store || it->second.store == *store);
    it = match ? kept_images.erase(it) : std::next(it);
  }
}

void bf_m::checkpoint_began(const lsn_t& begin) {
  image_floor = begin;
  // Older images no longer serve (image_floor).
  for (auto it = kept_images.begin(); it != kept_images.end();) {
    it = it->second.at < begin ? kept_images.erase(it) : std::next(it);
  }
}

int bf_m::read_ahead(const lpid_t& first, int n) {
  if (n < 1 || n > static_cast<int>(vol_layout_t::ext_sz)) W_FATAL(fcINTERNAL);
  if (first.vol().is_alias()) return 0;  // alias volumes are never read here
  store_flag_t flags = smlevel_0::st_bad;
  bfcb_t* run[vol_layout_t::ext_sz];
  page_s* images[vol_layout_t::ext_sz];
  int k = 0;
  int done = 0;
  // Reads the frames gathered in run[0..k), pages start.. onwards, and
  // publishes them, or hands them back on failure; false on failure.
  auto read_run = [&](const lpid_t& start) {
    if (k == 0) return true;
    w_rc_t rc;
    if (flags == smlevel_0::st_bad) rc = io->get_store_flags(start.stid(), flags);
    if (!rc.is_error()) rc = io->read_many_pages(start, images, k);
    for (int i = 0; i < k; ++i) {
      bfcb_t* b = run[i];
      if (!rc.is_error()) {
        page_s& p = *b->frame;
        p.set_page_flags((p.page_flags() & ~uint32_t{page_p::t_virgin}) | page_p::t_written);
        p.set_store_flags(flags_of_read_page(flags, p.store_flags()));
        _recall_image(b);
        bf_core_m::publish(b, false);
        bf_core_m::unpin(b);
      } else {
        bf_core_m::publish(b, true);
      }
    }
    const bool ok = !rc.is_error();
    if (ok) done += k;
    k = 0;
    return ok;
  };
  lpid_t start = first;
  for (int i = 0; i < n; ++i) {
    lpid_t pid = first;
    pid.page += static_cast<uint32_t>(i);
    bfcb_t* b = nullptr;
    bool found = false, is_new = false;
    // A page cached, being read or latched by others is passed over; grab
    // waits only for a frame whose former page is being written out (pages
    // are taken in ascending order, so read-aheads never wait in a cycle).
    const bool had = has_frame(pid);
    w_rc_t rc;
    if (!had) rc = bf_core_m::grab(b, bfpid_t(pid), found, is_new, LATCH_EX, WAIT_IMMEDIATE);
    if (had || rc.is_error() || found) {
      if (b) bf_core_m::unpin(b);
      if (!read_run(start)) return done;
      // Every frame is fixed: nothing to read into.
      if (rc.is_error() && rc.err_num() == fcFULL) return done;
      continue;
    }
    // grab has given the frame the page's id, store and all.
    _take_frame(b, is_new, pid.vol());
    if (k == 0) start = pid;
    images[k] = b->frame;
    run[k++] = b;
  }
  read_run(start);
  return done;
}

int bf_m::read_ahead_in_store(const lpid_t& first, int n) {
  if (n < 1 || n > static_cast<int>(vol_layout_t::ext_sz)) W_FATAL(fcINTERNAL);
  if (first.vol().is_alias() || has_frame(first)) return 0;
  int k = 0;
  for (lpid_t pid = first; k < n && io->is_page_of_store(pid); ++pid.page) ++k;
  return k == 0 ? 0 : read_ahead(first, k);
}

w_rc_t bf_m::_fix(int32_t timeout, page_s*& buf, const lpid_t& pid, uint16_t, latch_mode_t mode,
                  bool no_read, store_flag_t& return_store_flags, bool, store_flag_t store_flags) {
  buf = nullptr;
  const bfpid_t key(pid);
  bfcb_t* b = nullptr;
  bool found = true;
  bool is_new = false;
  if (bf_core_m::find(b, key, mode, timeout, 0).is_error()) {
    // All frames (or more, the counter being an estimate) dirty: give the
    // cleaners a chance before a victim has to be written here.
    if (!_cleaner_threads->is_empty() && _ndirty >= npages()) {
      sm_stats_t& s = bf_stats::sm();
      ++s.bf_kick_full;
      activate_background_flushing(nullptr);
      if (_ndirty >= npages()) {
        ++s.bf_await_clean;
        sthread_t::me()->sleep(10, "bf_m::_fix");
      }
    }
    W_DO(bf_core_m::grab(b, key, found, is_new, mode, timeout));
    w_assert(b != nullptr);
  }

  if (found) {
    if (!(static_cast<const lpid_t&>(b->pid) == pid) || no_read) {
      // Cached under another store number, or about to be formatted: the
      // header takes the store's flags.
      store_flag_t flags = store_flags;
      if (flags == smlevel_0::st_bad) {
        w_rc_t rc = io->get_store_flags(pid.stid(), flags);
        if (rc.is_error()) {
          bf_core_m::unpin(b, 0);
          return rc.add_trace_info(__FILE__, __LINE__);
        }
      }
      b->frame->set_store_flags(flags_of_read_page(flags, smlevel_0::st_bad));
      // An image the log holds of the page under its former store rebuilds
      // nothing for the new one: restart ends it where the old store gave
      // the page's extent back.
      if (b->pid.store() != pid.store()) {
        b->image_lsn = lsn_t::null;
        b->image_at = lsn_t::null;
      }
      static_cast<lpid_t&>(b->pid) = pid;
    }
  } else {
    _take_frame(b, is_new, pid.vol());
    w_rc_t rc = _get_page(pid, b, no_read);
    store_flag_t flags = smlevel_0::st_bad;
    if (!rc.is_error()) {
      rc = io->get_store_flags(pid.stid(), flags);
      // Redo may meet the store's node page torn by the crash before the
      // record that rebuilds it: the page read keeps the flags it was
      // written with.
      if (rc.is_error() && rc.err_num() == eBADPAGE && redo_lsn != lsn_t::null && !no_read) {
        rc = RCOK;
        flags = b->frame->store_flags();
      }
    }
    if (rc.is_error()) {
      bf_core_m::publish(b, true);
      return rc.add_trace_info(__FILE__, __LINE__);
    }
    if (!no_read) flags = flags_of_read_page(flags, b->frame->store_flags());
    b->frame->set_store_flags(flags);
    static_cast<lpid_t&>(b->pid) = pid;
    if (!no_read) _recall_image(b);
    bf_core_m::publish(b, false);
  }

  _update_rec_lsn(b, mode);
  ++bf_core_m::_total_fix;
  ++bf_stats::thread().page_fix_cnt;
  buf = b->frame;
  return_store_flags = buf->store_flags();
  return RCOK;
}

w_rc_t bf_m::fix_if_cached(page_s*& buf, const lpid_t& pid, latch_mode_t mode) {
  buf = nullptr;
  bfcb_t* b = nullptr;
  W_DO(bf_core_m::find(b, bfpid_t(pid), mode, WAIT_FOREVER, 0));
  _update_rec_lsn(b, mode);
  ++bf_core_m::_total_fix;
  ++bf_stats::thread().page_fix_cnt;
  buf = b->frame;
  return RCOK;
}

w_rc_t bf_m::refix(const page_s* buf, latch_mode_t mode) {
  bfcb_t* b = _cb_of(buf);
  W_COERCE(bf_core_m::pin(b, mode));
  _update_rec_lsn(b, mode);
  ++bf_core_m::_total_fix;
  ++bf_stats::thread().page_refix_cnt;
  return RCOK;
}

void bf_m::_note_dirtied(bfcb_t* b, bool& kick) {
  b->dirty = true;
  if (++_ndirty > _dirty_threshhold) {
    ++bf_stats::sm().bf_kick_threshhold;
    kick = true;
  }
}

void bf_m::_note_cleaned(bfcb_t* b) {
  if (b->dirty && _ndirty > 0) --_ndirty;
  b->dirty = false;
  b->rec_lsn = lsn_t::null;
  b->listed_at = lsn_t::null;
}

void bf_m::unfix(const page_s*& buf, bool dirty, int refbit) {
  bfcb_t* b = _cb_of(buf);
  bool kick = false;
  if (dirty) {
    bf_core_m::new_version(b);
    if (!b->dirty) _note_dirtied(b, kick);
  } else {
    // Latched for writing but left unchanged: the recovery LSN it got when
    // latched goes with the last fix.
    if (!b->dirty && b->pin_cnt <= 1) b->rec_lsn = lsn_t::null;
    // Formatted outside any transaction and not changed under the log since:
    // nothing of it needs to reach the disk.
    if (b->dirty && _logging() && b->frame->lsn1() == lsn_t(0, 1) &&
        !(b->frame->store_flags() & smlevel_0::st_tmp)) {
      _note_cleaned(b);
    }
  }
  const vid_t vol = b->pid.vol();
  bf_core_m::unpin(b, refbit);
  --bf_core_m::_total_fix;
  ++bf_stats::thread().page_unfix_cnt;
  buf = nullptr;
  if (kick) activate_background_flushing(&vol);
}

void bf_m::discard_pinned_page(const page_s*& buf) {
  bfcb_t* b = _cb_of(buf);
  _remove_frame(b);
  // The caller's fix ends here, not in an unfix.
  --bf_core_m::_total_fix;
}

void bf_m::unfix_or_discard(const page_s*& buf, bool only_clean) {
  bfcb_t* b = _cb_of(buf);
  mutex_acquire();
  // Another fix (a cleaner writing the page) or a waiter keeps the frame.
  if (b->pin_cnt == 1 && b->waiters == 0 && !b->latch.is_hot() && !(only_clean && b->dirty)) {
    // Dropped unwritten: only pages of temporary stores, which nothing
    // recovers, may lose their changes.
    w_assert(!b->dirty || (b->frame->store_flags() & smlevel_0::st_tmp));
    _note_cleaned(b);
    W_COERCE(bf_core_m::remove(b));
    mutex_release();
    --bf_core_m::_total_fix;
    ++bf_stats::thread().page_unfix_cnt;
    buf = nullptr;
    return;
  }
  mutex_release();
  unfix(buf, false, 0);
}

void bf_m::_remove_frame(bfcb_t*& b) {
  _note_cleaned(b);
  mutex_acquire();
  W_COERCE(bf_core_m::remove(b));
  mutex_release();
}

w_rc_t bf_m::set_dirty(const page_s* buf) {
  bfcb_t* b = get_cb(buf);
  if (!b) return RCOK;
  w_assert(b->frame == buf);
  bf_core_m::new_version(b);
  if (!b->dirty) {
    bool kick = false;
    _note_dirtied(b, kick);
    if (kick) {
      const vid_t vol = b->pid.vol();
      activate_background_flushing(&vol);
      sthread_t::yield();
    }
  }
  return RCOK;
}

void bf_m::rebuilt_from(const page_s* buf, const lsn_t& stands) {
  bfcb_t* b = get_cb(buf);
  if (!b) return;
  if (b->rec_lsn == lsn_t::null || stands < b->rec_lsn) b->rec_lsn = stands;
  b->image_lsn = stands;
  b->image_at = lsn_t::null;  // a record read from the log
}

bool bf_m::counted_for(const page_s* buf, const lpid_t& pid, uint64_t owner) {
  const bfcb_t* b = get_cb(buf);
  return b != nullptr && b->counted_by == owner && b->pid.page == pid.page &&
         b->pid.vol() == pid.vol();
}

void bf_m::set_counted_for(const page_s* buf, const lpid_t& pid, uint64_t owner) {
  bfcb_t* b = get_cb(buf);
  if (b != nullptr && b->pid.page == pid.page && b->pid.vol() == pid.vol()) b->counted_by = owner;
}

bool bf_m::is_dirty(const page_s* buf) { return _cb_of(buf)->dirty; }

void bf_m::set_clean(const lpid_t& pid) {
  mutex_acquire();
  bfcb_t* b = nullptr;
  if (bf_core_m::has_frame(pid, b)) {
    w_assert(b->frame->pid() == pid);
    if (b->dirty && _ndirty > 0) --_ndirty;
    b->dirty = false;
    b->listed_at = lsn_t::null;
  }
  mutex_release();
}

void bf_m::upgrade_latch(page_s*& buf, latch_mode_t mode) {
  bfcb_t* b = _cb_of(buf);
  bool would_block = false;
  bf_core_m::upgrade_latch_if_not_block(b, would_block);
  if (would_block) {
    // The frame's page id, not the header's: a page fixed for formatting has
    // no header yet.
    const lpid_t pid = b->pid;
    const uint16_t tag = buf->tag();
    const page_s* old = buf;
    unfix(old, false, 1);
    store_flag_t flags = smlevel_0::st_bad;
    W_COERCE(_fix(WAIT_FOREVER, buf, pid, tag, mode, false, flags, false, smlevel_0::st_bad));
    b = _cb_of(buf);
  }
  _update_rec_lsn(b, mode);
}

void bf_m::upgrade_latch_if_not_block(const page_s* buf, bool& would_block) {
  bf_core_m::upgrade_latch_if_not_block(_cb_of(buf), would_block);
}

latch_mode_t bf_m::latch_mode(const page_s* buf) { return bf_core_m::latch_mode(_cb_of(buf)); }

bool bf_m::fixed_by_me(const page_s* buf) { return bf_core_m::latched_by_me(_cb_of(buf)); }

// ---------------------------------------------------------------- inspection

void bf_m::snapshot(uint32_t& ndirty, uint32_t& nclean, uint32_t& nfree, uint32_t& nfixed) {
  ndirty = nclean = 0;
  for (int i = 0; i < npages(); ++i) {
    const bfcb_t* b = bf_core_m::frame(i);
    if (b->pid.page == 0) continue;
    ++(b->dirty ? ndirty : nclean);
  }
  bf_core_m::snapshot(nfixed, nfree);
}

void bf_m::dump(std::ostream& o) {
  bf_core_m::dump(o);
  for (int i = 0; i <= npages(); ++i) {
    if (_histogram[i]) o << i << " pages: " << _histogram[i] << " sweeps" << '\n';
  }
}

// ---------------------------------------------------------------- cleaners

void bf_m::activate_background_flushing(const vid_t* vol) {
  if (!_cleaner_threads) {
    (void)force_all(false).is_error();
    return;
  }
  w_list_i<bf_cleaner_i> i(*_cleaner_threads);
  while (bf_cleaner_i* c = i.next()) {
    if (!vol) {
      c->activate(true);
    } else if (*vol == c->vol()) {
      c->activate(false);
    }
  }
}

w_rc_t bf_m::enable_background_flushing(vid_t vol) {
  if (!backgroundflush || !_cleaner_threads) return RCOK;
  w_list_i<bf_cleaner_i> i(*_cleaner_threads);
  while (bf_cleaner_i* c = i.next()) {
    if (c->vol() == vol) return RCOK;
  }
  bf_cleaner_thread_t* t = new bf_cleaner_thread_t(vol);
  if (!t) return RC(fcOUTOFMEMORY);
  _cleaner_threads->append(t);
  w_rc_t rc = t->fork();
  if (rc.is_error()) {
    t->bf_cleaner_i::_link.detach();
    delete t;
    return rc;
  }
  return RCOK;
}

w_rc_t bf_m::disable_background_flushing() {
  if (!_cleaner_threads) return RCOK;
  while (bf_cleaner_i* c = _cleaner_threads->top()) {
    c->retire();
    c->_link.detach();
    delete c;
  }
  return RCOK;
}

w_rc_t bf_m::disable_background_flushing(vid_t vol) {
  if (!_cleaner_threads) return RCOK;
  w_list_i<bf_cleaner_i> i(*_cleaner_threads);
  while (bf_cleaner_i* c = i.next()) {
    if (c->vol() != vol) continue;
    c->retire();
    c->_link.detach();
    delete c;
    break;
  }
  return RCOK;
}

// ---------------------------------------------------------------- write-back

void bf_m::_write_out(bfcb_t** b, uint32_t n) {
  uint32_t first = 0;
  while (first < n && !b[first]->dirty) ++first;
  if (first == n) return;
  uint32_t last = n - 1;
  while (!b[last]->dirty) --last;
  const uint32_t m = last - first + 1;
  w_assert(m >= 1 && m <= 8);

  sm_stats_t& s = bf_stats::sm();
  page_s* list[8];
  lsn_t high = lsn_t::null;
  // The images the run needs go first, so that one force covers them all.
  for (uint32_t i = 0; i < m; ++i) high = std::max(high, _log_image_if_needed(b[first + i]));
  for (uint32_t i = 0; i < m; ++i) {
    bfcb_t* f = b[first + i];
    if (f->dirty && _logging()) {
      const lsn_t l = f->frame->lsn1();
      if (l.hi() != 0) {
        if (f->pid.vol().is_alias()) W_FATAL(fcINTERNAL);
        high = std::max(high, l);
      }
      // Write-ahead: the log is durable up to every dirty image's LSN before
      // any image of the run is written.
      if (high > lsn_t::null) {
        ++s.bf_log_flush_lsn;
        W_COERCE(log->flush(high));
      }
    }
    // Clean frames between dirty ones go too, keeping the request in one piece.
    list[i] = f->frame;
    // A frame whose page id names another store than its header does is
    // expected, and only noted: a fix under another store number takes
    // over the frame's page id (the pool is keyed by volume and page alone).
    // Two callers do so with a page that is no longer theirs: a file's
    // insert through its remembered last page after that page went to
    // another store (the insert sees the header's store and moves on), and
    // redo of a record of the store that owned the page before (the page's
    // newer LSN skips it). The header, not the frame, names the owner.
    const lpid_t img = f->frame->pid();
    if (!(img == static_cast<const lpid_t&>(f->pid))) {
      std::cerr << "note: page " << static_cast<const lpid_t&>(f->pid)
                << " is written from a frame whose header names " << img << std::endl;
      w_assert(img.vol() == f->pid.vol() && img.page == f->pid.page);
    }
  }
  if (!b[first]->pid.vol().is_alias()) {
    io->write_many_pages(list, static_cast<int>(m));
    _incr_page_write(m, true);
  }
  for (uint32_t i = 0; i < m; ++i) _note_cleaned(b[first + i]);
}

w_rc_t bf_m::_clean_buf(int, int n, lpid_t pids[], int32_t timeout, const bool* retire) {
  std::sort(pids, pids + n, [](const lpid_t& a, const lpid_t& b) { return cmp_lpid(a, b) < 0; });

  // First pass: runs of consecutive dirty pages, never waiting for a latch.
  // A dirty page that does not follow the run ends it and begins the next;
  // a page not cached or latched by another thread stays in the array for
  // the second pass, and a clean one is done. The runs go out in batches:
  // the page images of a whole batch are logged first and one force makes
  // them durable, so that the batch's runs need no sync of their own (one
  // log sync per batch instead of one per run, which for pages scattered
  // over a volume would be one per page).
  constexpr int batch_runs = 64;
  std::vector<std::array<bfcb_t*, 8>> batch(batch_runs);
  int lens[batch_runs];
  int nruns = 0;
  // A batch holds its frames pinned until written: at most an eighth of the
  // pool (and at least one run), so that other threads still find frames.
  const int max_pinned = std::max(8, npages() / 8);
  int pinned = 0;
  const auto write_batch = [&] {
    // A lone run forces for itself in _write_out. The images logged here
    // serve the runs' own calls, which then log none and force nothing new.
    if (nruns > 1) {
      lsn_t high = lsn_t::null;
      for (int r = 0; r < nruns; ++r) {
        for (int i = 0; i < lens[r]; ++i) {
          bfcb_t* b = batch[r][i];
          high = std::max(high, _log_image_if_needed(b));
          // Pages that need no image are covered by the same force.
          const lsn_t l = b->frame->lsn1();
          if (b->dirty && _logging() && l.hi() != 0) high = std::max(high, l);
        }
      }
      if (high > lsn_t::null) {
        ++bf_stats::sm().bf_log_flush_lsn;
        W_COERCE(log->flush(high));
      }
    }
    for (int r = 0; r < nruns; ++r) {
      _write_out(batch[r].data(), static_cast<uint32_t>(lens[r]));
      for (int i = 0; i < lens[r]; ++i) bf_core_m::unpin(batch[r][i], 0);
    }
    nruns = 0;
    pinned = 0;
  };
  int missed = 0;
  int next = 0;
  // Latched: the dirty page that ended the last run, the first of the next.
  bfcb_t* carry = nullptr;
  while (next < n || carry) {
    if (retire && *retire) {
      if (carry) bf_core_m::unpin(carry, 0);
      write_batch();
      return RCOK;
    }
    bfcb_t** run = batch[nruns].data();
    int len = 0;
    if (carry) {
      run[len++] = carry;
      carry = nullptr;
    }
    while (len < 8 && next < n) {
      lpid_t& pid = pids[next++];
      bfcb_t* b = nullptr;
      if (bf_core_m::find(b, bfpid_t(pid), LATCH_SH, WAIT_IMMEDIATE, 0).is_error()) {
        ++missed;
        continue;
      }
      pid = lpid_t::null;
      if (!b->dirty) {
        bf_core_m::unpin(b, 0);
        continue;
      }
      if (len > 0 &&
          !(b->pid.vol() == run[len - 1]->pid.vol() && b->pid.page == run[len - 1]->pid.page + 1)) {
        carry = b;
        break;
      }
      run[len++] = b;
    }
    if (len > 0) {
      lens[nruns++] = len;
      pinned += len;
      if (nruns == batch_runs || pinned + 8 > max_pinned) write_batch();
    }
  }
  write_batch();

  // Second pass: the pages the first could not latch, one at a time.
  for (int i = 0; i < n && missed > 0; ++i) {
    if (pids[i].page == 0) continue;
    if (retire && *retire) return RCOK;
    --missed;
    bfcb_t* b = nullptr;
    if (bf_core_m::find(b, bfpid_t(pids[i]), LATCH_SH, timeout, 0).is_error()) continue;
    if (b->dirty) _write_out(&b, 1);
    bf_core_m::unpin(b, 0);
  }
  return RCOK;
}

w_rc_t bf_m::_scan(const bf_filter_t& filter, bool write_dirty, bool discard) {
  const int n = npages();
  if (write_dirty) {
    if (_logging()) {
      ++bf_stats::sm().bf_log_flush_all;
      (void)log->flush(log->curr_lsn()).is_error();
    }
    lpid_t* pids = new (std::nothrow) lpid_t[n];
    if (pids) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        const bfcb_t* b = bf_core_m::frame(i);
        if (b->dirty && filter.is_good(*b)) pids[count++] = b->pid;
      }
      W_COERCE(_clean_buf(1, count, pids, WAIT_FOREVER, nullptr));
      delete[] pids;
      if (!discard) return RCOK;
    }
    // Without the array the dirty pages are written one by one below.
  }

  const latch_mode_t mode = discard ? LATCH_EX : LATCH_SH;
  for (int i = 0; i < n; ++i) {
    bfcb_t* frame = bf_core_m::frame(i);
    if (!filter.is_good(*frame)) continue;
    bfcb_t* b = nullptr;
    if (bf_core_m::find(b, bfpid_t(frame->pid), mode, WAIT_FOREVER, 0).is_error()) {
      // The page left the pool meanwhile: look at what the frame holds now.
      if (bf_core_m::pin(frame, mode).is_error()) continue;
      b = frame;
    }
    // Read unlatched above: the page may have changed hands while waiting.
    if (!filter.is_good(*b)) {
      bf_core_m::unpin(b, 0);
      continue;
    }
    if (write_dirty && b->dirty) _write_out(&b, 1);
    if (discard) {
      _remove_frame(b);
    } else {
      bf_core_m::unpin(b, 0);
    }
  }
  return RCOK;
}

w_rc_t bf_m::force_all(bool invalidate) { return _scan(bf_filter_none_t(), true, invalidate); }

w_rc_t bf_m::force_store(const stid_t& store, bool invalidate) {
  return _scan(bf_filter_store_t(store, false), true, invalidate);
}

w_rc_t bf_m::force_volume(vid_t vol, bool invalidate) {
  return _scan(bf_filter_vol_t(vol), true, invalidate);
}

w_rc_t bf_m::force_until_lsn(const lsn_t& lsn, bool invalidate) {
  return _scan(bf_filter_lsn_t(lsn), true, invalidate);
}

w_rc_t bf_m::discard_all() {
  kept_images.clear();
  return _scan(bf_filter_none_t(), false, true);
}

namespace {

// The frame holds a page whose header names the store: the store a frame's
// page id names is its last fixer's, who may have come through a stale hint.
bool owned_by(const bfcb_t& b, const stid_t& store) {
  return b.pid.page != 0 && b.pid.vol() == store.vol && b.frame->pid().stid() == store;
}

}  // namespace

bool bf_m::_discard_exts(const stid_t& store, const std::vector<uint32_t>& exts, int32_t timeout) {
  constexpr uint32_t ext_sz = vol_layout_t::ext_sz;
  if (exts.size() > static_cast<size_t>(npages()) / ext_sz) return false;
  for (uint32_t x : exts) {
    for (uint32_t i = 0; i < ext_sz; ++i) {
      const bfpid_t pid(lpid_t(store.vol, store.store, x * ext_sz + i));
      // Looked up under the mutex first, so that the pages not cached do
      // not count as lookups of the pool's hit ratio.
      mutex_acquire();
      bfcb_t* f = nullptr;
      const bool cached = bf_core_m::has_frame(pid, f);
      mutex_release();
      if (!cached) continue;
      bfcb_t* b = nullptr;
      if (bf_core_m::find(b, pid, LATCH_EX, timeout, 0).is_error()) continue;
      if (owned_by(*b, store)) {
        _remove_frame(b);
      } else {
        bf_core_m::unpin(b, 0);
      }
    }
  }
  return true;
}

w_rc_t bf_m::discard_store(const stid_t& store) {
  _forget_images(store.vol, store.store);
  std::vector<uint32_t> exts;
  if (io && !io->store_exts(store, exts).is_error() && _discard_exts(store, exts, WAIT_FOREVER)) {
    return RCOK;
  }
  return _scan(bf_filter_store_t(store, true), false, true);
}

w_rc_t bf_m::discard_volume(vid_t vol) {
  _forget_images(vol, std::nullopt);
  return _scan(bf_filter_vol_t(vol), false, true);
}

int64_t bf_m::image_room() {
  if (!smlevel_0::log || npages() == 0) return 0;
  return int64_t{std::clamp<int32_t>(_ndirty, 0, npages())} * xct_impl::image_bytes;
}

w_rc_t bf_m::discard_freed_store(const stid_t& store, const std::vector<uint32_t>* exts) {
  // A store's rebuild points end where its extents are given back.
  _forget_images(store.vol, store.store);
  if (exts && _discard_exts(store, *exts, WAIT_IMMEDIATE)) return RCOK;
  for (int i = 0; i < npages(); ++i) {
    const bfcb_t* frame = bf_core_m::frame(i);
    if (!owned_by(*frame, store)) continue;  // read unlatched: checked again below
    bfcb_t* b = nullptr;
    if (bf_core_m::find(b, bfpid_t(frame->pid), LATCH_EX, WAIT_IMMEDIATE, 0).is_error()) continue;
    if (owned_by(*b, store)) {
      _remove_frame(b);
    } else {
      bf_core_m::unpin(b, 0);
    }
  }
  return RCOK;
}

w_rc_t bf_m::force_page(const lpid_t& pid, bool invalidate) {
  bfcb_t* b = nullptr;
  W_DO(bf_core_m::find(b, bfpid_t(pid), invalidate ? LATCH_EX : LATCH_SH, WAIT_FOREVER, 0));
  if (b->dirty) _write_out(&b, 1);
  if (invalidate) {
    _remove_frame(b);
  } else {
    bf_core_m::unpin(b, 0);
  }
  return RCOK;
}

w_rc_t bf_m::write_run(const lpid_t& first, int n) {
  if (n < 1 || n > static_cast<int>(vol_layout_t::ext_sz)) W_FATAL(fcINTERNAL);
  bfcb_t* run[vol_layout_t::ext_sz];
  int k = 0;
  const auto flush = [&] {
    if (k > 0) _write_out(run, static_cast<uint32_t>(k));
    for (int i = 0; i < k; ++i) bf_core_m::unpin(run[i], 0);
    k = 0;
  };
  for (int i = 0; i < n; ++i) {
    lpid_t pid = first;
    pid.page += static_cast<uint32_t>(i);
    bfcb_t* b = nullptr;
    if (bf_core_m::find(b, bfpid_t(pid), LATCH_SH, WAIT_IMMEDIATE, 0).is_error()) {
      flush();
      continue;
    }
    run[k++] = b;
  }
  flush();
  return RCOK;
}

w_rc_t bf_m::get_rec_lsn(int start, int count, lpid_t pid[], lsn_t rec_lsn[], int& ret) {
  ret = 0;
  const int end = std::min(npages(), start + count);
  for (int i = std::max(start, 0); i < end; ++i) {
    bfcb_t* b = bf_core_m::frame(i);
    // A dirty victim being written out is the frame's old page: its dirt
    // and recovery LSN are that page's, and the frame already names the page
    // it is to hold. Listed under its own id, so that a checkpoint taken
    // while its write is under way (and may yet be lost or torn) keeps it.
    const bfpid_t& held = b->old_pid_valid ? b->old_pid : b->pid;
    if (b->dirty && held.page != 0 && !held.vol().is_alias() && b->rec_lsn != lsn_t::null) {
      pid[ret] = held;
      rec_lsn[ret] = b->rec_lsn;
      ++ret;
      b->listed_at = image_floor;
    }
  }
  return RCOK;
}

lsn_t bf_m::min_rec_lsn() {
  lsn_t low = lsn_t::max;
  for (int i = 0; i < npages(); ++i) {
    const bfcb_t* b = bf_core_m::frame(i);
    if (b->dirty && b->pid.page != 0 && b->rec_lsn < low) low = b->rec_lsn;
  }
  return low;
}

// ---------------------------------------------------------------- cleaner

bool bf_filter_sweep_t::is_good(const bfcb_t& b) const {
  if (b.pid.page == 0 || b.pid.vol() != _vol) return false;
  if (_k != 0 && b.hot != 0) {
    ++bf_stats::sm().bf_sweep_page_hot;
    return false;
  }
  return b.dirty;
}

w_fastnew_t& bf_cleaner_thread_t::factory() {
  static w_fastnew_t* const f =
      new w_fastnew_t(sizeof(bf_cleaner_thread_t), 32, "bf_cleaner_thread_t", __LINE__, __FILE__);
  return *f;
}

bf_cleaner_thread_t::bf_cleaner_thread_t(vid_t vol)
    : smthread_t(t_time_critical, false, false, "bf_cleaner", WAIT_FOREVER),
      _vol(vol),
      _kick_threshold(std::max(bf_m::_dirty_threshhold / 2, 1)) {}

bf_cleaner_thread_t::~bf_cleaner_thread_t() = default;

void bf_cleaner_thread_t::_signal() {
  ++bf_stats::sm().bf_cleaner_signalled;
  _activate.signal();
  sthread_t::yield();
}

void bf_cleaner_thread_t::activate(bool force) {
  ++_kick_cnt;
  if (force || (_kick_cnt > _kick_threshold && _activate.is_hot())) _signal();
}

void bf_cleaner_thread_t::retire() {
  _retire = true;
  while (_is_running) {
    ++_kick_cnt;
    _signal();
    w_rc_t rc = wait(1000);
    if (!rc.is_error()) break;
    if (rc.err_num() != stTIMEOUT) W_COERCE(rc);
  }
}

void bf_cleaner_thread_t::run() {
  if (_retire) {
    _is_running = false;
    return;
  }
  const int n = bf_m::npages();
  lpid_t* pids = new (std::nothrow) lpid_t[n];
  if (!pids) {
    _is_running = false;
    return;
  }
  sm_stats_t& s = bf_stats::sm();
  int sweep = 0;
  for (;;) {
    ++s.bf_cleaner_sweeps;
    if (_retire) break;
    if (_kick_cnt < _kick_threshold) {
      W_COERCE(_mutex.acquire());
      (void)_activate.wait(_mutex, 30000).is_error();  // a time-out is a normal wake-up
      _mutex.release();
      if (_retire) break;
    }
    _kick_cnt = 0;

    // No call below blocks until _clean_buf, so the frames stay as read.
    const bf_filter_sweep_t filter(sweep, _vol);
    int j = 0;
    for (int i = 0; i < n; ++i) {
      bfcb_t* b = bf_core_m::frame(i);
      b->hot = b->refbit > 0 ? b->refbit - 1 : 0;
      if (filter.is_good(*b)) pids[j++] = b->pid;
    }
    if (_retire) break;
    ++bf_m::_histogram[j];
    if (j == 0) continue;
    if (bf_m::log != nullptr && bf_m::log->is_on()) {
      ++s.bf_log_flush_all;
      (void)bf_m::log->flush(bf_m::log->curr_lsn()).is_error();
    }
    W_COERCE(bf_m::_clean_buf(8, j, pids, WAIT_IMMEDIATE, &_retire));
    ++sweep;
  }
  _is_running = false;
  delete[] pids;
}
