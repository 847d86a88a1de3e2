// The record file manager: placing records on the pages of a file, reading,
// overwriting, growing, shrinking and destroying them, moving large bodies
// between page runs and index pages, freeing emptied pages, and counting a
// file's disk usage.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/histo.h"
#include "file/lgrec.h"
#include "lock/lock.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "xct/xct.h"

namespace {

constexpr uint32_t kPageData = rec_sizes::lg_page_data;
constexpr uint32_t kPageBatch = 64;
// What an empty file page offers a record, slot entry included.
constexpr uint32_t kEmptyPageSpace = page_s::data_sz - 2 * page_s::slot_sz;
// The pages of a temporary, load or insert file hold records no log takes
// back: only the rollback of their allocation removes them, and only the
// transaction that fills such a file reaches it.
constexpr uint32_t kUnlogged =
    uint32_t{smlevel_0::st_tmp} | smlevel_0::st_load_file | smlevel_0::st_insert_file;

// The clean-up of an operation that failed takes back its own changes:
// its records are never refused for log space (the log may have refused the
// operation itself), as a rollback's are not.
class taking_back_t {
 public:
  taking_back_t() : _x(xct()) {
    if (_x) _x->taking_back(true);
  }
  ~taking_back_t() {
    if (_x) _x->taking_back(false);
  }
  taking_back_t(const taking_back_t&) = delete;
  taking_back_t& operator=(const taking_back_t&) = delete;

 private:
  xct_t* const _x;
};

// Locks a page for the calling transaction; no lock without a lock manager.
w_rc_t lock_page(const lpid_t& pid, lock_mode_t mode, bool force = false) {
  if (!vol_env::lock) return RCOK;
  const lockid_t name(pid);
  if (force) {
    return vol_env::lock->lock_force(name, mode, t_long, WAIT_SPECIFIED_BY_XCT, nullptr, nullptr,
                                     nullptr);
  }
  return vol_env::lock->lock(name, mode, t_long, WAIT_SPECIFIED_BY_XCT, nullptr, nullptr, nullptr);
}

bool lock_would_wait(const w_rc_t& rc) {
  return rc.err_num() == eMAYBLOCK || rc.err_num() == eLOCKTIMEOUT;
}

w_rc_t check_serial(const record_t& r, const serial_t& serial) {
  if (!serial.is_null() && !r.serial_no().equiv(serial)) return RC(eBADLOGICALID);
  return RCOK;
}

int desc_size(const record_t& r) {
  return r.large_impl() == 0 ? rec_sizes::lg_chunks_sz : rec_sizes::lg_indirect_sz;
}

w_rc_t write_chunks(file_p& page, int slot, const lg_tag_chunks_s& d) {
  uint8_t b[lg_tag_chunks_s::size];
  d.store_to(b);
  return page.splice_data(slot, 0, sizeof b, cvec_t(b, sizeof b));
}

w_rc_t write_indirect(file_p& page, int slot, const lg_tag_indirect_s& d) {
  uint8_t b[lg_tag_indirect_s::size];
  d.store_to(b);
  return page.splice_data(slot, 0, sizeof b, cvec_t(b, sizeof b));
}

// Allocates n pages of store near near, each locked in page_lock; unlisted
// counts the pages allocated, also when the allocation stopped part-way
// (the volume full), so that they can be given back or used.
w_rc_t alloc_batch(const stid_t& store, const lpid_t& near, uint32_t n, lpid_t* pids,
                   uint32_t& unlisted, lock_mode_t page_lock = IX) {
  for (uint32_t i = 0; i < n; ++i) pids[i] = lpid_t::null;
  const w_rc_t rc =
      io_m::alloc_pages(store, near, static_cast<int>(n), pids, false, page_lock, false);
  unlisted = 0;
  while (unlisted < n && pids[unlisted].page != 0) ++unlisted;
  if (!rc.is_error()) w_assert(unlisted == n);
  return rc;
}

w_rc_t load_chunks(const record_t& r, lg_tag_chunks_s& d) {
  return lg_tag_chunks_s::load(r.body(), d);
}

}  // namespace

file_m::file_m() {
  histoid_t::initialize_table();
  xct_t::give_back_empty_page = _give_back_empty_page;
}
file_m::~file_m() {
  xct_t::give_back_empty_page = nullptr;
  histoid_t::destroy_table();
}

// ---------------------------------------------------------------- pages

w_rc_t file_m::_alloc_page(const stid_t& fid, const lpid_t& near, lpid_t& pid, file_p& page,
                           bool search, bool own_file) {
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(fid, flags));
  if (flags & smlevel_0::st_insert_file) flags = flags | smlevel_0::st_tmp;
  // From the allocation on the page is the file's (its last, valid for it)
  // with its old image, which may still name the file; the fix may wait
  // (for a frame, all of them dirty) before it latches the page. Until the
  // format the page awaits it, and other transactions pass it over: a
  // record one of them put on the old image would be wiped by the format.
  W_DO(io_m::alloc_pages(fid, near, 1, &pid, false, own_file ? NL : IX, search, false, true));
  TARV_FAIL_POINT("file_page_format");
  const w_rc_t rc = page.fix(pid, LATCH_EX, page_p::t_virgin, flags);
  io_m::formatted(pid);
  W_DO(rc);
  page.persistent_part().set_store_flags(flags);
  return RCOK;
}

w_rc_t file_m::_alloc_shared_page(const stid_t& fid, const lpid_t& near, lpid_t& pid, file_p& page,
                                  bool search) {
  xct_t* x = xct();
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(fid, flags));
  if (x == nullptr || smlevel_0::log == nullptr || (flags & kUnlogged))
    return _alloc_page(fid, near, pid, page, search);
  const lsn_t anchor = x->anchor();
  x->keep_tmp_images();
  const w_rc_t rc = _alloc_page(fid, near, pid, page, search);
  if (rc.is_error()) {
    // A refused allocation or format is taken back whole.
    if (page.is_fixed()) page.unfix();
    if (anchor < x->last_lsn()) W_COERCE(x->rollback(anchor));
    x->release_tmp_images(true);
    x->release_anchor(false);
    return rc;
  }
  x->release_tmp_images(false);
  x->compensate(anchor, false);
  x->note_file_page(pid);
  return RCOK;
}

w_rc_t file_m::_give_back_empty_page(const lpid_t& pid) {
  if (!io_m::is_valid_page_of(pid, pid.store())) return RCOK;
  lpid_t first;
  W_DO(first_page(pid.stid(), first));
  if (first == pid) return RCOK;  // a file keeps its first page
  if (vol_env::lock) {
    const w_rc_t rc = vol_env::lock->lock_force(lockid_t(pid), EX, t_long, WAIT_IMMEDIATE,
                                                nullptr, nullptr, nullptr);
    if (lock_would_wait(rc)) return RCOK;  // another transaction holds it
    W_DO(rc);
  }
  file_p page;
  W_DO(page.fix(pid, LATCH_EX));
  if (!(page.pid() == pid) || (page.store_flags() & kUnlogged) || page.has_recs()) {
    return RCOK;
  }
  histoid_update_t hu(page);
  W_DO(io_m::free_page(pid));
  hu.remove();
  return RCOK;
}

w_rc_t file_m::_own_page_after(const stid_t& fid, const lpid_t& near, file_p& page) {
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(fid, flags));
  // A temporary store (not a load or insert file, which becomes regular at
  // commit and keeps its pages) gets its pages an extent's worth at a time,
  // with one allocation; the ones not yet filled wait empty after the page
  // being filled, and go with the store.
  if ((flags & smlevel_0::st_tmp) &&
      !(flags & (smlevel_0::st_load_file | smlevel_0::st_insert_file))) {
    lpid_t pid = near;
    bool eof = false;
    file_p spare;
    W_DO(next_page(pid, eof));
    if (!eof) {
      W_DO(page.fix(pid, LATCH_EX));
      if (page.nslots() <= 1) return RCOK;  // only the page's header slot
      page.unfix();
    }
    constexpr int batch = smlevel_0::ext_sz;
    lpid_t pids[batch];
    uint32_t got = 0;
    // A volume nearly full may give fewer: what was allocated is used.
    const w_rc_t rc = alloc_batch(fid, near, batch, pids, got, NL);
    if (got == 0) return rc;
    smthread_t::running_stats().fm_alloc_pg += got;
    for (int i = static_cast<int>(got) - 1; i >= 0; --i) {
      file_p& p = i == 0 ? page : spare;
      W_DO(p.fix(pids[i], LATCH_EX, page_p::t_virgin, flags));
      p.persistent_part().set_store_flags(flags);
      if (i > 0) p.unfix();
    }
    return RCOK;
  }
  lpid_t pid;
  W_DO(_alloc_page(fid, near, pid, page, false, true));
  smthread_t::running_stats().fm_alloc_pg++;
  return RCOK;
}

w_rc_t file_m::create(const stid_t& fid, lpid_t& first) {
  file_p page;
  W_DO(_alloc_page(fid, lpid_t::eof, first, page, true));
  histoid_update_t hu(page);
  hu.update();
  return RCOK;
}

w_rc_t file_m::first_page(const stid_t& fid, lpid_t& pid, bool* allocated) {
  return io_m::first_page(fid, pid, allocated, NL);
}

w_rc_t file_m::last_page(const stid_t& fid, lpid_t& pid, bool* allocated) {
  for (;;) {
    const w_rc_t rc = io_m::last_page(fid, pid, allocated, IX);
    if (!lock_would_wait(rc)) return rc;
    W_DO(lock_page(pid, IX));
  }
}

w_rc_t file_m::next_page(lpid_t& pid, bool& eof, bool* allocated) {
  eof = false;
  const w_rc_t rc = io_m::next_page(pid, allocated, NL);
  if (rc.err_num() == eEOF) {
    eof = true;
    return RCOK;
  }
  return rc;
}

w_rc_t file_m::next_page_with_space(lpid_t& pid, bool& eof, uint8_t space_bucket) {
  eof = false;
  const w_rc_t rc = io_m::next_page_with_space(pid, space_bucket, NL);
  if (rc.err_num() == eEOF) {
    eof = true;
    return RCOK;
  }
  return rc;
}

w_rc_t file_m::_not_the_page(file_p& page) {
  page.unfix();
  return RC(eBADPID);
}

w_rc_t file_m::_locate_rec(const rid_t& rid, const serial_t& serial, file_p& page, record_t& r) {
  W_DO(_locate_page(rid, page, LATCH_EX));
  W_DO(page.get_rec(rid.slot, r));
  return check_serial(r, serial);
}

w_rc_t file_m::_free_page(file_p& page) {
  if (page.has_recs()) return RCOK;
  const lpid_t pid = page.pid();
  lpid_t first;
  W_DO(first_page(pid.stid(), first));
  if (first == pid) return RCOK;  // a file keeps its first page
  const w_rc_t rc = io_m::free_page(pid);
  if (!lock_would_wait(rc)) return rc;
  page.unfix();
  W_DO(lock_page(pid, EX, true));
  W_DO(page.fix(pid, LATCH_EX));
  if (page.has_recs()) return RCOK;
  const w_rc_t again = io_m::free_page(pid);
  w_assert(!lock_would_wait(again));
  return again;
}

// ---------------------------------------------------------------- placing

w_rc_t file_m::_next_page_policy_1(const stid_t& fid, sdesc_t& sd, bool use_last, lpid_t& pid) {
  if (!use_last) return io_m::first_page(fid, pid, nullptr, IX);
  const uint32_t last = sd.hog_last_pid();
  sd.free_last_pid();
  if (last != 0 && io_m::is_valid_page(lpid_t(fid, last))) {
    smthread_t::running_stats().fm_lastpid_cached++;
    pid = lpid_t(fid, last);
    W_DO(lock_page(pid, IX));
    // The lock may have been waited for, behind a transaction that freed
    // the page: a freed page takes no record (a later allocation formats it).
    if (io_m::is_valid_page_of(pid, fid.store)) return RCOK;
    W_DO(_unlock_page(pid));
  }
  W_DO(last_page(fid, pid));
  sd.set_last_pid(pid.page);
  return RCOK;
}

// Only the page that receives the record keeps its lock.
w_rc_t file_m::_unlock_page(const lpid_t& pid) {
  if (!smlevel_0::lm || !vol_env::lock) return RCOK;
  return smlevel_0::lm->unlock(lockid_t(pid));
}

w_rc_t file_m::_next_page_policy_2(const stid_t& fid, sdesc_t& sd, file_p& page, bool& tried_last,
                                   bool search, lpid_t& pid) {
  lpid_t near;
  if (page.is_fixed()) {
    near = page.pid();
    page.unfix();
    W_COERCE(_unlock_page(near));
  }
  if (!tried_last) {
    tried_last = true;
    return _next_page_policy_1(fid, sd, true, pid);
  }
  W_DO(_alloc_shared_page(fid, near, pid, page, search));
  smthread_t::running_stats().fm_alloc_pg++;
  return RCOK;
}

w_rc_t file_m::create_rec(const stid_t& fid, const lpid_t& near, uint32_t len_hint,
                          const cvec_t& hdr, const cvec_t& data, const serial_t& serial,
                          sdesc_t& sd, rid_t& rid, bool forward_alloc) {
  if (hdr.size() > rec_sizes::max_hdr) return RC(eRECWONTFIT);
  lpid_t pid;
  if (near.page != 0) {
    W_DO(lock_page(near, IX));
    pid = near;
  } else {
    W_DO(_next_page_policy_1(fid, sd, forward_alloc, pid));
  }
  file_p page;
  return _create_rec_given_page(fid, page, pid, len_hint, hdr, data, serial, sd, rid, forward_alloc,
                                true);
}

w_rc_t file_m::create_rec_at_end(const stid_t& fid, file_p& page, uint32_t len_hint,
                                 const cvec_t& hdr, const cvec_t& data, const serial_t& serial,
                                 sdesc_t& sd, rid_t& rid) {
  if (hdr.size() > rec_sizes::max_hdr) return RC(eRECWONTFIT);
  lpid_t pid;
  if (page.is_fixed()) {
    pid = page.pid();
  } else {
    W_DO(_next_page_policy_1(fid, sd, true, pid));
  }
  return _create_rec_given_page(fid, page, pid, len_hint, hdr, data, serial, sd, rid, true, false);
}

w_rc_t file_m::create_rec_at_end_covered(const stid_t& fid, file_p& page, uint32_t len_hint,
                                         const cvec_t& hdr, const cvec_t& data,
                                         const serial_t& serial, sdesc_t& sd, rid_t& rid) {
  if (hdr.size() > rec_sizes::max_hdr) return RC(eRECWONTFIT);
  if (page.is_fixed() && (page.latch_mode() != LATCH_EX || !(page.pid().stid() == fid))) {
    return RC(eBADARGUMENT);
  }
  lpid_t pid;
  if (page.is_fixed()) {
    pid = page.pid();
  } else {
    W_DO(_next_page_policy_1(fid, sd, true, pid));
  }
  return _create_rec_given_page(fid, page, pid, len_hint, hdr, data, serial, sd, rid, true, false,
                                true);
}

w_rc_t file_m::append_rec_to_own_file(const stid_t& fid, file_p& page, uint32_t len_hint,
                                      const cvec_t& hdr, const cvec_t& data, const serial_t& serial,
                                      sdesc_t& sd, rid_t& rid) {
  if (hdr.size() > rec_sizes::max_hdr) return RC(eRECWONTFIT);
  uint32_t space = 0;
  const recflags_t form = file_p::choose_rec_implementation(
      static_cast<uint32_t>(hdr.size()),
      std::max<uint32_t>(len_hint, static_cast<uint32_t>(data.size())), space);
  if (space > kEmptyPageSpace) return RC(eRECWONTFIT);
  if (page.is_fixed() && (page.latch_mode() != LATCH_EX || !(page.pid().stid() == fid))) {
    return RC(eBADARGUMENT);
  }
  smthread_stats_t& st = smthread_t::running_stats();
  st.fm_search_pages++;
  if (!page.is_fixed()) {
    // The first append of a series starts on the file's last page.
    W_DO(_own_append_start(fid, sd, page));
    page.defer_bucket_updates();
  }
  int slot = 0;
  // A temporary store's page takes a small record in place, unlogged.
  if (form == t_small && (page.store_flags() & smlevel_0::st_tmp)) {
    rectag_t tag;
    tag.hdr_len = static_cast<uint16_t>(hdr.size());
    tag.flags = form;
    tag.serial_no = serial;
    tag.body_len = static_cast<uint32_t>(data.size());
    if (page.append_small_unlogged(tag, hdr, data, slot)) {
      rid = rid_t(page.pid(), static_cast<int16_t>(slot));
      sd.set_last_pid(page.pid().page);
      st.fm_search_hit++;
      return RCOK;
    }
  }
  if (page.find_next_slot_in_own_file(space, slot).is_error()) {
    const lpid_t near = page.pid();
    page.unfix();
    W_DO(_own_page_after(fid, near, page));
    page.defer_bucket_updates();
    // Cannot fail: an empty page holds any record whose space passed the
    // check against kEmptyPageSpace above.
    if (page.find_next_slot_in_own_file(space, slot).is_error()) return RC(fcINTERNAL);
  }
  sd.set_last_pid(page.pid().page);
  W_DO(_create_rec_in_slot(page, slot, form, serial, hdr, data, sd, true, rid));
  st.fm_search_hit++;
  return RCOK;
}

w_rc_t file_m::_own_append_start(const stid_t& fid, sdesc_t& sd, file_p& page) {
  lpid_t pid;
  W_DO(_next_page_policy_1(fid, sd, true, pid));
  W_DO(page.fix(pid, LATCH_EX));
  if (!(page.pid().stid() == fid)) {
    // The remembered last page went to another store: ask the file.
    page.unfix();
    W_DO(last_page(fid, pid));
    sd.set_last_pid(pid.page);
    W_DO(page.fix(pid, LATCH_EX));
    if (!(page.pid().stid() == fid)) return RC(fcINTERNAL);
  }
  return RCOK;
}

w_rc_t file_m::own_page_for_append(const stid_t& fid, sdesc_t& sd, const file_p& after,
                                   file_p& page) {
  page.unfix();
  if (after.is_fixed()) {
    if (!(after.pid().stid() == fid)) return RC(eBADARGUMENT);
    W_DO(_own_page_after(fid, after.pid(), page));
  } else {
    W_DO(_own_append_start(fid, sd, page));
  }
  if (!(page.store_flags() & smlevel_0::st_tmp)) {
    page.unfix();
    return RC(eBADARGUMENT);
  }
  page.defer_bucket_updates();
  // The other thread does not mark the page it fills.
  page.set_dirty();
  return RCOK;
}

w_rc_t file_m::_create_rec_given_page(const stid_t& fid, file_p& page, lpid_t pid,
                                      uint32_t len_hint, const cvec_t& hdr, const cvec_t& data,
                                      const serial_t& serial, sdesc_t& sd, rid_t& rid,
                                      bool tried_last, bool search, bool covered) {
  uint32_t space = 0;
  const recflags_t form = file_p::choose_rec_implementation(
      static_cast<uint32_t>(hdr.size()),
      std::max<uint32_t>(len_hint, static_cast<uint32_t>(data.size())), space);
  // No page can hold the descriptor of a large record whose header is this
  // long; looking for one would fill the volume with empty pages.
  if (space > kEmptyPageSpace) return RC(eRECWONTFIT);

  for (;;) {
    smthread_t::running_stats().fm_search_pages++;
    while (pid.page != 0 && !page.is_fixed()) {
      TARV_FAIL_POINT("file_page_fix");
      const w_rc_t rc = page.conditional_fix(pid, LATCH_EX);
      // A page another transaction is adding and has not formatted yet is
      // passed over as a latched one is.
      const bool busy =
          rc.err_num() == stTIMEOUT || (!rc.is_error() && io_m::awaits_format(pid));
      // The fix may have waited (for a frame) since the page was found the
      // file's: the rollback of a refused allocation may have freed it
      // meanwhile (it asks for no page lock), and a record put on it then
      // would be on no page of the file.
      const bool moved = !rc.is_error() && (!(page.pid().stid() == fid) ||
                                            !io_m::is_valid_page_of(pid, fid.store));
      if (!busy && !moved) {
        if (rc.is_error()) return rc;
        break;
      }
      if (page.is_fixed()) page.unfix();
      smthread_t::running_stats().fm_search_pages++;
      W_COERCE(_unlock_page(pid));
      const uint32_t old = pid.page;
      W_DO(_next_page_policy_1(fid, sd, tried_last, pid));
      if (pid.page == old) W_DO(_next_page_policy_2(fid, sd, page, tried_last, search, pid));
    }
    int slot = 0;
    // Without a candidate (a policy named no page) a new page is added. A
    // page kept fixed for the next record tells the free-space histogram
    // its bucket once, when it is unfixed.
    if (covered && page.is_fixed()) page.defer_bucket_updates();
    // Under the store's EX lock the slot takes no lock of its own: the
    // store's covers it, and no other transaction can hold one there.
    const bool found = page.is_fixed() && !(covered ? page.find_free_slot_covered(space, slot)
                                                    : page.find_and_lock_free_slot(space, slot))
                                               .is_error();
    if (!found) {
      W_DO(_next_page_policy_2(fid, sd, page, tried_last, search, pid));
      continue;
    }
    sd.set_last_pid(page.pid().page);
    W_DO(_create_rec_in_slot(page, slot, form, serial, hdr, data, sd, true, rid));
    smthread_t::running_stats().fm_search_hit++;
    // The record's undo leaves the page to the file: an abort looks at it.
    xct_t* x = xct();
    if (x != nullptr && smlevel_0::log != nullptr && !(page.store_flags() & kUnlogged)) {
      x->note_file_page(page.pid());
    }
    if (!covered) page.unfix();
    return RCOK;
  }
}

w_rc_t file_m::_create_rec_in_slot(file_p& page, int slot, recflags_t form, const serial_t& serial,
                                   const cvec_t& hdr, const cvec_t& data, const sdesc_t& sd,
                                   bool append_data, rid_t& rid) {
  rid = rid_t(page.pid(), static_cast<int16_t>(slot));
  rectag_t tag;
  tag.hdr_len = static_cast<uint16_t>(hdr.size());
  tag.flags = form;
  tag.serial_no = serial;
  // A refused log record (eOUTOFLOGSPACE) leaves the slot as it was.
  if (form == t_small) {
    tag.body_len = static_cast<uint32_t>(data.size());
    W_DO(page.fill_slot(slot, tag, hdr, data));
    return RCOK;
  }
  if (form != t_large_0) W_FATAL(fcINTERNAL);
  const lg_tag_chunks_s empty(sd.large_stid().store);
  uint8_t b[lg_tag_chunks_s::size];
  empty.store_to(b);
  // A full volume (or log) at any step is reported to the caller with no
  // record and no page of it left behind: the slot is given back, and the
  // undo scope rolls back whatever else was logged.
  undo_scope_t op;
  W_DO(page.fill_slot(slot, tag, hdr, cvec_t(b, sizeof b)));
  if (!append_data) return RCOK;
  const w_rc_t rc = _append_rec(page, slot, data, sd, false);
  if (!rc.is_error()) return RCOK;
  {
    const taking_back_t back;
    W_COERCE(page.destroy_rec(slot));
  }
  return op.fail(rc);
}

// ---------------------------------------------------------------- changing

w_rc_t file_m::destroy_rec(const rid_t& rid, const serial_t& serial) {
  file_p page;
  W_DO(_locate_page(rid, page, LATCH_EX));
  return _destroy_on_page(page, &rid, 1, serial);
}

w_rc_t file_m::destroy_recs_on_page(const rid_t* rids, int n) {
  if (n <= 0) return RCOK;
  for (int i = 1; i < n; ++i)
    if (!(rids[i].pid == rids[0].pid)) return RC(eBADARGUMENT);
  file_p page;
  W_DO(_locate_page(rids[0], page, LATCH_EX));
  return _destroy_on_page(page, rids, n, serial_t::null);
}

w_rc_t file_m::_destroy_on_page(file_p& page, const rid_t* rids, int n, const serial_t& serial) {
  histoid_update_t hu(page);
  undo_scope_t op;
  for (int i = 0; i < n; ++i) {
    record_t r;
    w_rc_t rc = page.get_rec(rids[i].slot, r);
    if (!rc.is_error()) rc = check_serial(r, serial);
    if (!rc.is_error() && !r.is_small()) rc = _truncate_large(page, rids[i].slot, r.body_size());
    if (!rc.is_error()) rc = page.destroy_rec(rids[i].slot);
    if (rc.is_error()) return op.fail(rc);
  }
  if (page.has_recs()) {
    hu.update();
    return RCOK;
  }
  const w_rc_t freed = _free_page(page);
  if (freed.is_error()) return op.fail(freed);
  hu.remove();
  return RCOK;
}

w_rc_t file_m::update_rec(const rid_t& rid, uint32_t start, const cvec_t& data,
                          const serial_t& serial) {
  file_p page;
  record_t r;
  W_DO(_locate_rec(rid, serial, page, r));
  const uint32_t len = r.body_size();
  if (start >= len) return RC(eBADSTART);
  if (data.size() > len - start) return RC(eRECUPDATESIZE);
  if (r.is_small()) {
    return page.splice_data(rid.slot, static_cast<int>(start), static_cast<int>(data.size()), data);
  }
  // Data page by data page: a refusal after the first takes the others back.
  undo_scope_t op;
  w_rc_t rc;
  if (r.large_impl() == 0) {
    lg_tag_chunks_s d;
    rc = load_chunks(r, d);
    if (!rc.is_error()) rc = lg_tag_chunks_h(page, d).update(start, data);
  } else {
    lg_tag_indirect_s d = lg_tag_indirect_s::load(r.body());
    rc = lg_tag_indirect_h(page, d, r.page_count()).update(start, data);
  }
  return rc.is_error() ? op.fail(rc) : RCOK;
}

w_rc_t file_m::splice_hdr(const rid_t& rid, int start, int len, const cvec_t& data,
                          const serial_t& serial) {
  file_p page;
  record_t r;
  W_DO(_locate_rec(rid, serial, page, r));
  // The header keeps its length: a splice reaching past it would corrupt
  // the record.
  if (start < 0 || len < 0 || start + len > r.hdr_size() ||
      data.size() != static_cast<size_t>(len)) {
    return RC(eBADLENGTH);
  }
  return page.splice_hdr(rid.slot, start, len, data);
}

w_rc_t file_m::update_rectag(const rid_t& rid, uint32_t len, uint16_t flags) {
  file_p page;
  W_DO(_locate_page(rid, page, LATCH_EX));
  undo_scope_t op;
  w_rc_t rc = page.set_rec_len(rid.slot, len);
  if (!rc.is_error()) rc = page.set_rec_flags(rid.slot, flags);
  return rc.is_error() ? op.fail(rc) : RCOK;
}

w_rc_t file_m::read_hdr(const rid_t& rid, int& len, void* buf) {
  file_p page;
  W_DO(_locate_page(rid, page, LATCH_SH));
  record_t r;
  W_DO(page.get_rec(rid.slot, r));
  w_assert(r.is_small());
  if (len < r.hdr_size()) return RC(eBADLENGTH);
  len = r.hdr_size();
  std::memcpy(buf, r.hdr(), len);
  return RCOK;
}

w_rc_t file_m::read_rec(const rid_t& rid, uint32_t start, int& len, void* buf) {
  file_p page;
  W_DO(_locate_page(rid, page, LATCH_SH));
  record_t r;
  W_DO(page.get_rec(rid.slot, r));
  w_assert(r.is_small());
  const uint32_t body = r.body_size();
  const uint32_t behind = start < body ? body - start : 0;
  if (len < 0) len = 0;
  len = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(len), behind));
  if (len > 0) std::memcpy(buf, r.body() + start, len);
  return RCOK;
}

// ---------------------------------------------------------------- growing

w_rc_t file_m::append_rec(const rid_t& rid, const cvec_t& data, const sdesc_t& sd,
                          bool allow_forward, const serial_t& serial) {
  file_p page;
  record_t r;
  W_DO(_locate_rec(rid, serial, page, r));
  histoid_update_t hu(page);
  // Each step logs: a refusal part-way takes back the ones before it.
  undo_scope_t op;
  const w_rc_t rc = _append_rec(page, rid.slot, data, sd, allow_forward);
  if (rc.is_error()) return op.fail(rc);
  hu.update();
  return RCOK;
}

w_rc_t file_m::_append_rec(file_p& page, int slot, const cvec_t& data, const sdesc_t& sd,
                           bool allow_forward) {
  record_t r;
  W_DO(page.get_rec(slot, r));
  const uint32_t old_len = r.body_size();
  const uint64_t size = data.size();
  if (old_len + size > 0xFFFFFFFFu) return RC(eBADAPPEND);
  const uint32_t new_len = static_cast<uint32_t>(old_len + size);
  uint32_t space = 0;
  if (r.is_small() && file_p::choose_rec_implementation(r.hdr_size(), new_len, space) == t_small) {
    if (static_cast<uint64_t>(page.usable_space()) < size) {
      return allow_forward ? RC(fcNOTIMPLEMENTED) : RC(eRECWONTFIT);
    }
    W_DO(page.append_rec(slot, data));
  } else if (r.is_small()) {
    // The old body goes to a data page; on any failure it comes back (and
    // the caller's undo scope rolls back what was logged as well).
    uint8_t old[kPageData];
    std::memcpy(old, r.body(), old_len);
    const lg_tag_chunks_s empty(sd.large_stid().store);
    uint8_t b[lg_tag_chunks_s::size];
    empty.store_to(b);
    W_DO(page.splice_data(slot, 0, static_cast<int>(old_len), cvec_t(b, sizeof b)));
    uint32_t listed = 0;  // pages holding the old body
    w_rc_t rc = page.set_rec_flags(slot, t_large_0);
    if (!rc.is_error()) rc = page.set_rec_len(slot, 0);
    if (!rc.is_error()) rc = _append_large(page, slot, cvec_t(old, old_len));
    if (!rc.is_error()) {
      listed = lg_page_count(old_len);
      rc = page.set_rec_len(slot, old_len);
    }
    if (!rc.is_error()) rc = _append_large(page, slot, data);
    if (rc.is_error()) {
      _restore_small(page, slot, old, old_len, listed);
      return rc;
    }
  } else {
    W_DO(_append_large(page, slot, data));
  }
  W_DO(page.set_rec_len(slot, new_len));
  W_DO(page.get_rec(slot, r));
  if (r.large_impl() > 0) W_DO(_set_indirect_type(page, slot, r.page_count()));
  return RCOK;
}

w_rc_t file_m::_set_indirect_type(file_p& page, int slot, uint32_t page_cnt) {
  record_t r;
  W_DO(page.get_rec(slot, r));
  const recflags_t want = lg_tag_indirect_h::indirect_type(page_cnt);
  if (r.flags() == want) return RCOK;
  return page.set_rec_flags(slot, want);
}

void file_m::_restore_small(file_p& page, int slot, const uint8_t* body, uint32_t len,
                            uint32_t listed) {
  const taking_back_t back;
  // What the failed append listed beyond the old body is already gone.
  W_COERCE(_drop_pages(page, slot, listed, listed));
  // Read raw: a refusal may have come between the descriptor's splice and
  // the flags naming it, when the tag does not describe the slot yet.
  const record_t r(page.tuple_addr(slot));
  const int d = r.is_small() ? static_cast<int>(lg_tag_chunks_s::size) : desc_size(r);
  W_COERCE(page.splice_data(slot, 0, d, cvec_t(body, len)));
  W_COERCE(page.set_rec_flags(slot, t_small));
  W_COERCE(page.set_rec_len(slot, len));
}

w_rc_t file_m::_drop_pages(file_p& page, int slot, uint32_t page_cnt, uint32_t n) {
  if (n == 0) return RCOK;
  record_t r;
  W_DO(page.get_rec(slot, r));
  if (r.large_impl() == 0) {
    lg_tag_chunks_s d;
    W_DO(load_chunks(r, d));
    W_DO(lg_tag_chunks_h(page, d).truncate(n));
    return write_chunks(page, slot, d);
  }
  const lg_tag_indirect_s before = lg_tag_indirect_s::load(r.body());
  lg_tag_indirect_s d = before;
  W_DO(lg_tag_indirect_h(page, d, page_cnt).truncate(n));
  if (!(d == before)) W_DO(write_indirect(page, slot, d));
  return RCOK;
}

w_rc_t file_m::_append_large(file_p& page, int slot, const cvec_t& data) {
  record_t r;
  W_COERCE(page.get_rec(slot, r));
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t k_pages = r.page_count();
  uint32_t left = size;
  uint32_t filled = 0;  // bytes put on the old last page
  const uint32_t room = _space_last_page(r.body_size());
  if (room > 0 && left > 0) {
    lgdata_p d;
    W_DO(d.fix(r.last_pid(page), LATCH_EX));
    filled = std::min(left, room);
    W_DO(d.append(data, 0, filled));
    left -= filled;
  }

  std::unique_ptr<lpid_t[]> pids(new (std::nothrow) lpid_t[kPageBatch]);
  if (!pids) W_FATAL(fcOUTOFMEMORY);
  uint32_t added = 0;     // pages listed in the descriptor by this call
  uint32_t unlisted = 0;  // pages of the current batch allocated, not listed
  w_rc_t rc;
  while (left > 0 && !rc.is_error()) {
    const uint32_t u = std::min<uint32_t>(kPageBatch, (left + kPageData - 1) / kPageData);
    const uint32_t bytes = std::min<uint64_t>(left, uint64_t{u} * kPageData);
    W_COERCE(page.get_rec(slot, r));
    bool have_pages = false;
    if (r.large_impl() == 0) {
      lg_tag_chunks_s d;
      rc = load_chunks(r, d);
      if (rc.is_error()) break;
      lg_tag_chunks_h h(page, d);
      rc = alloc_batch(h.stid(), h.last_pid(), u, pids.get(), unlisted);
      if (rc.is_error()) break;
      have_pages = true;
      rc = h.append(u, pids.get());
      if (!rc.is_error()) {
        rc = write_chunks(page, slot, d);
        if (rc.is_error()) break;
        unlisted = 0;
      } else if (rc.err_num() == eBADAPPEND) {
        rc = _convert_to_large_indirect(page, slot, h.page_count());
        if (rc.is_error()) break;
        W_COERCE(page.get_rec(slot, r));
      } else {
        break;
      }
    }
    if (r.large_impl() > 0) {
      const lg_tag_indirect_s before = lg_tag_indirect_s::load(r.body());
      lg_tag_indirect_s d = before;
      lg_tag_indirect_h h(page, d, k_pages + added);
      if (!have_pages) {
        rc = alloc_batch(h.stid(), h.last_pid(), u, pids.get(), unlisted);
        if (rc.is_error()) break;
      }
      rc = h.append(u, pids.get());
      if (!rc.is_error() && !(d == before)) rc = write_indirect(page, slot, d);
      if (rc.is_error()) {
        // Index pages the append made are not reachable from the slot.
        break;
      }
      unlisted = 0;
    }
    added += u;
    rc = _append_to_large_pages(static_cast<int>(u), pids.get(), data, left);
    left -= bytes;
  }
  if (!rc.is_error()) return RCOK;

  // Undo what this call did, so that the record is as it was.
  const taking_back_t back;
  for (uint32_t i = 0; i < unlisted; ++i) W_COERCE(io_m::free_page(pids[i]));
  W_COERCE(_drop_pages(page, slot, k_pages + added, added));
  if (filled > 0) {
    W_COERCE(page.get_rec(slot, r));
    lgdata_p d;
    W_COERCE(d.fix(r.last_pid(page), LATCH_EX));
    W_COERCE(d.truncate(filled));
  }
  return rc;
}

w_rc_t file_m::_append_to_large_pages(int n, const lpid_t* pids, const cvec_t& data,
                                      uint32_t left) {
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(pids[0].stid(), flags));
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < n; ++i) {
    const uint32_t k = std::min(left, kPageData);
    lgdata_p d;
    W_DO(d.fix(pids[i], LATCH_EX, page_p::t_virgin, flags));
    W_DO(d.append(data, size - left, k));
    left -= k;
  }
  return RCOK;
}

w_rc_t file_m::_convert_to_large_indirect(file_p& page, int slot, uint32_t page_cnt) {
  record_t r;
  W_COERCE(page.get_rec(slot, r));
  lg_tag_chunks_s cd;
  W_DO(load_chunks(r, cd));
  lg_tag_indirect_s nd(cd.store);
  lg_tag_indirect_h ih(page, nd, page_cnt);
  W_DO(ih.convert(lg_tag_chunks_h(page, cd)));
  // The 40-byte descriptor gives way to the 12-byte one.
  uint8_t b[lg_tag_indirect_s::size];
  nd.store_to(b);
  W_DO(page.splice_data(slot, 0, lg_tag_chunks_s::size, cvec_t(b, sizeof b)));
  return page.set_rec_flags(slot, lg_tag_indirect_h::indirect_type(page_cnt));
}

// ---------------------------------------------------------------- shrinking

w_rc_t file_m::truncate_rec(const rid_t& rid, uint32_t amount, bool& should_forward,
                            const serial_t& serial) {
  should_forward = false;
  file_p page;
  record_t r;
  W_DO(_locate_rec(rid, serial, page, r));
  histoid_update_t hu(page);
  if (amount > r.body_size()) return RC(eRECUPDATESIZE);
  // The bytes, the pages, the descriptor and the length change in steps
  // that each log: a refusal part-way takes back the ones before it, so the
  // length never parts from the bytes.
  undo_scope_t op;
  const w_rc_t rc = _truncate_rec(page, rid.slot, amount, should_forward);
  if (rc.is_error()) {
    should_forward = false;
    return op.fail(rc);
  }
  hu.update();
  return RCOK;
}

w_rc_t file_m::_truncate_rec(file_p& page, int slot, uint32_t amount, bool& should_forward) {
  record_t r;
  W_DO(page.get_rec(slot, r));
  const uint32_t len = r.body_size();
  const uint32_t n = len - amount;
  if (r.is_small()) {
    W_DO(page.truncate_rec(slot, amount));
  } else {
    W_DO(_truncate_large(page, slot, amount));
    W_COERCE(page.get_rec(slot, r));
    uint32_t space = 0;
    const int d = desc_size(r);
    if (file_p::choose_rec_implementation(r.hdr_size(), n, space) == t_small) {
      if (n == 0) {
        W_DO(page.splice_data(slot, 0, d, cvec_t()));
        W_DO(page.set_rec_flags(slot, t_small));
      } else {
        // The n bytes all lie on the one data page left.
        uint8_t body[kPageData];
        {
          lgdata_p last;
          W_DO(last.fix(r.last_pid(page), LATCH_SH));
          // A data page holding fewer bytes than its record says is damaged.
          if (static_cast<uint32_t>(last.data_size()) < n) return RC(fcINTERNAL);
          std::memcpy(body, last.data_addr(), n);
        }
        uint8_t saved[rec_sizes::lg_chunks_sz + rec_sizes::lg_indirect_sz];
        std::memcpy(saved, r.body(), d);
        const w_rc_t rc = page.splice_data(slot, 0, d, cvec_t(body, n));
        if (rc.err_num() == eRECWONTFIT) {
          should_forward = true;
        } else if (rc.is_error()) {
          return rc;
        } else {
          // The slot no longer holds the descriptor: free through the copy.
          if (d == rec_sizes::lg_chunks_sz) {
            lg_tag_chunks_s cd;
            W_DO(lg_tag_chunks_s::load(saved, cd));
            W_DO(lg_tag_chunks_h(page, cd).truncate(1));
          } else {
            lg_tag_indirect_s id = lg_tag_indirect_s::load(saved);
            W_DO(lg_tag_indirect_h(page, id, 1).truncate(1));
          }
          W_DO(page.set_rec_flags(slot, t_small));
        }
      }
    } else if (r.large_impl() > 0) {
      W_DO(_set_indirect_type(page, slot, lg_page_count(n)));
    }
  }
  W_DO(page.update_bucket_info());
  return page.set_rec_len(slot, n);
}

w_rc_t file_m::_truncate_large(file_p& page, int slot, uint32_t amount) {
  record_t r;
  W_COERCE(page.get_rec(slot, r));
  const uint32_t len = r.body_size();
  const uint32_t b = _bytes_last_page(len);
  const uint32_t f = amount < b ? 0 : (amount - b) / kPageData + 1;
  lpid_t last;
  if (r.large_impl() == 0) {
    lg_tag_chunks_s d;
    W_DO(load_chunks(r, d));
    lg_tag_chunks_h h(page, d);
    if (f > 0) {
      W_DO(h.truncate(f));
      W_DO(write_chunks(page, slot, d));
    }
    last = h.last_pid();
  } else {
    const lg_tag_indirect_s before = lg_tag_indirect_s::load(r.body());
    lg_tag_indirect_s d = before;
    const uint32_t p = r.page_count();
    if (f > 0) {
      W_DO(lg_tag_indirect_h(page, d, p).truncate(f));
      if (!(d == before)) W_DO(write_indirect(page, slot, d));
    }
    last = lg_tag_indirect_h(page, d, p - f).last_pid();
  }
  if (amount >= len) return RCOK;
  lgdata_p data;
  W_DO(data.fix(last, LATCH_EX));
  return data.truncate(f == 0 ? amount : amount - b - kPageData * (f - 1));
}

// ---------------------------------------------------------------- statistics

w_rc_t file_m::get_du_statistics(const stid_t& fid, const stid_t& large_fid, file_stats_t& st,
                                 bool audit) {
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(fid, flags));
  if (flags & smlevel_0::st_tmp) {
    for (const stid_t& s : {fid, large_fid}) {
      if (s.store == 0) continue;
      SmStoreMetaStats m;
      W_COERCE(io_m::get_store_meta_stats(s, m));
      st.unalloc_file_pg_cnt += m.numReservedPages;
    }
    return RCOK;
  }
  uint64_t file_pages = 0, data_pages = 0, index_pages = 0, unalloc_file = 0, unalloc_large = 0;
  lpid_t pid;
  bool allocated = false;
  bool eof = false;
  w_rc_t rc = first_page(fid, pid, &allocated);
  while (!rc.is_error() && !eof) {
    if (!allocated) {
      unalloc_file++;
    } else {
      file_pages++;
      file_pg_stats_t fs;
      lgdata_pg_stats_t ds;
      lgindex_pg_stats_t is;
      rc = lock_page(pid, SH, true);
      if (rc.is_error()) break;
      {
        file_p page;
        rc = page.fix(pid, LATCH_SH);
        if (rc.is_error()) break;
        page.hdr_stats(fs);
        page.slot_stats(0, fs, ds, is, data_pages, index_pages);
      }
      if (audit) {
        rc = fs.audit();
        if (!rc.is_error()) rc = ds.audit();
        if (!rc.is_error()) rc = is.audit();
        if (rc.is_error()) break;
      }
      st.file_pg.add(fs);
      st.lgdata_pg.add(ds);
      st.lgindex_pg.add(is);
    }
    rc = next_page(pid, eof, &allocated);
  }
  if (!rc.is_error() && large_fid.store != 0) {
    eof = false;
    rc = first_page(large_fid, pid, &allocated);
    while (!rc.is_error() && !eof) {
      if (!allocated) unalloc_large++;
      rc = next_page(pid, eof, &allocated);
    }
  }
  st.file_pg_cnt += file_pages;
  st.lgdata_pg_cnt += data_pages;
  st.lgindex_pg_cnt += index_pages;
  st.unalloc_file_pg_cnt += unalloc_file;
  st.unalloc_large_pg_cnt += unalloc_large;
  return rc;
}
