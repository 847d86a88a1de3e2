// Restart recovery: analysis, redo and undo over the write-ahead log, with
// the dirty-page table they share. Logging is off during analysis and redo
// (redo repeats history without writing records) and on during undo, whose
// rollbacks write compensation records.
#include "recovery/restart.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/fail_point.h"
#include "base/sm_base.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "lock/lock.h"
#include "log/log.h"
#include "log/srv_log.h"
#include "page/page.h"
#include "volume/io.h"
#include "volume/vol_fmt.h"
#include "w_endian.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"
#include "xct/xct_impl.h"

tid_t restart_m::_redo_tid;

namespace {

// One line on the storage manager's error log, flushed at once.
std::ostream& info() { return log_errlog() << info_prio; }

void fatal_if_error(const w_rc_t& rc) {
  if (rc.is_error()) rc.fatal();
}

// Restart cannot go on: the start is refused with line (see
// log_base::refuse), and err returned up to the storage manager's start.
w_rc_t refuse(const std::string& line, uint32_t err = fcINTERNAL) {
  return log_base::refuse(line, err);
}

// What restart found damaged in the log at lsn.
w_rc_t log_damaged(const lsn_t& lsn, const std::string& what) {
  std::ostringstream o;
  o << "the log in " << srv_log::_logdir << " is damaged at partition " << lsn.hi() << " offset "
    << lsn.lo() << " (" << what
    << "); restore the log directory from a copy made while the storage manager was stopped, "
       "or reformat the log and give up the changes it holds";
  return refuse(o.str());
}

// A rollback's failure: one the log refused a record for (its message is
// the start's refusal) goes up; any other stops the process as before.
w_rc_t log_refused_or_fatal(const w_rc_t& rc) {
  if (rc.is_error() && log_base::refusal().empty()) rc.fatal();
  return rc;
}

// A device the log names that restart cannot mount.
// A page redo must read is damaged on its device, and the log holds nothing
// that rebuilds it whole from rec_lsn on.
w_rc_t damaged_page(const lpid_t& pid, const lsn_t& rec_lsn) {
  const char* dev = io_m::dev_name(pid.vol());
  std::ostringstream o;
  o << "page " << pid.page << " of ";
  if (dev != nullptr) o << "the device " << dev << " (volume " << pid.vol() << ")";
  if (dev == nullptr) o << "volume " << pid.vol();
  o << " is damaged or torn, and the log in " << srv_log::_logdir
    << " holds no image of it from partition " << rec_lsn.hi() << " offset " << rec_lsn.lo()
    << " on to rebuild it; restore the device and the log directory from a copy made while the "
       "storage manager was stopped";
  return refuse(o.str(), eBADPAGE);
}

w_rc_t unmountable(const char* dev, const lsn_t& named_at, const w_rc_t& why) {
  std::ostringstream o;
  o << "the device " << dev << " that the log names at partition " << named_at.hi() << " offset "
    << named_at.lo() << " cannot be mounted: " << w_error_t::error_string(why.err_num())
    << "; put the device back where the log names it (relative to the log's parent folder "
       "unless the name is absolute), or restore it from a copy made together with the log";
  return refuse(o.str(), why.err_num());
}

// A copy of a record read by a scan: analysis calls into layers that may
// read the log themselves.
class rec_copy_t {
 public:
  rec_copy_t() : _buf(new logrec_t) {
    if (!_buf) W_FATAL(fcOUTOFMEMORY);
  }
  logrec_t& set(const logrec_t& r) {
    std::memcpy(static_cast<void*>(_buf.get()), &r, r.length());
    return *_buf;
  }

 private:
  std::unique_ptr<logrec_t> _buf;
};

// A transaction's state as a checkpoint recorded it, as restart treats it:
// one caught committing or chaining had not yet written the record that
// makes its commit durable (that record follows, under the checkpoint
// serialisation, if it was ever written), so it is active until analysis
// meets that record.
xct_state_t restart_state(xct_state_t s) {
  return (s == xct_committing || s == xct_chaining) ? xct_active : s;
}

// The record at lsn into r, read with the log held (the caller releases
// it); a record the log refuses is returned as its error, the log released.
w_rc_t fetch_held(log_m& log, lsn_t lsn, logrec_t*& r) {
  r = nullptr;
  w_rc_t rc = log.fetch(lsn, r, nullptr);
  if (rc.is_error()) {
    log.release();
    if (rc.err_num() == eEOF) return log_damaged(lsn, "a record restart needs lies beyond its end");
    return rc;
  }
  return RCOK;
}

xct_t* find_or_create(const logrec_t& r, const lsn_t& lsn) {
  xct_t* x = xct_t::look_up(r.tid());
  if (!x) {
    x = new xct_t(r.tid(), xct_active, lsn, r.prev(), WAIT_SPECIFIED_BY_THREAD);
    if (!x) W_FATAL(fcOUTOFMEMORY);
    xct_t::update_youngest_tid(r.tid());
  }
  w_assert(x->tid() == r.tid());
  x->set_last_lsn(lsn);
  return x;
}

// A store its transaction marked for deletion (one it destroyed, or one it
// made whose creation its rollback undid) is given back when that
// transaction ends. The list of such stores lives in memory; a rollback cut
// short by a crash may have marked stores after the transaction prepared,
// and the prepare records do not name those, so the list is rebuilt here.
void note_store_to_free(const logrec_t& r, xct_t& x) {
  if (r.length() < logrec_t::min_len + store_operation_param::size()) return;
  const store_operation_param op(reinterpret_cast<const uint8_t*>(r.data()));
  if (op.op() == smlevel_0::t_set_deleting &&
      op.new_deleting_value() == smlevel_0::t_deleting_store) {
    x.AddStoreToFree(stid_t(r.pid().vol(), op.snum()));
  }
}

// Where undo goes on after compensation r of a transaction whose record
// before it is at before. A compensate record always points below that
// record; one pointing at it was logged, by earlier versions, for a
// compensation back to the transaction's start (its null undo-next was
// taken for unset and filled in): nothing is left to undo.
lsn_t undo_next(const logrec_t& r, const lsn_t& before) {
  if (r.type() == logrec_t::t_compensate && before != lsn_t::null && r.prev() == before) {
    return lsn_t::null;
  }
  return r.prev();
}

// A record whose redo rewrites the whole page, so that it rebuilds a page
// whose disk image was torn.
bool rebuilds_page(const logrec_t& r) {
  // An image too short to hold a whole page rebuilds nothing.
  if (r.type() == logrec_t::t_page_image) return r.length() >= logrec_t::min_len + page_s::page_sz;
  // A format by a transaction formats the page whole before its first
  // record, as an init does.
  return r.type() == logrec_t::t_page_init || r.type() == logrec_t::t_page_format;
}

// The store whose extents a free-extent-list record gives back.
bool frees_store(const logrec_t& r, stid_t& s) {
  if (r.type() != logrec_t::t_free_ext_list || r.length() < logrec_t::min_len + 8) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(r.data());
  s = stid_t(vid_t(w_be::load16(b)), w_be::load32(b + 4));
  return true;
}

// The store that takes a run of extents in a create-extent-list record,
// and the extents of the run.
bool takes_exts(const logrec_t& r, stid_t& s, std::vector<uint32_t>& exts) {
  if (r.type() != logrec_t::t_create_ext_list || r.length() < logrec_t::min_len + 20) {
    return false;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(r.data());
  s = stid_t(vid_t(w_be::load16(b)), w_be::load32(b + 4));
  const uint32_t count = w_be::load32(b + 16);
  if (count > static_cast<uint32_t>(r.length() - logrec_t::min_len - 20) / 4) return false;
  exts.clear();
  for (uint32_t i = 0; i < count; ++i) exts.push_back(w_be::load32(b + 20 + 4 * i));
  return true;
}

// A transaction freeing space logs undoable page updates only inside a top
// action (the unlinking of an extent it gives back), which its last record
// compensates back to the anchor. When the log ends inside one, the records
// of the action must be undone: its changes span several records, and the
// half that reached the log leaves the extent chains broken. Walking back
// from the transaction's last record, following compensations, finds the
// first record of the open action still to undo (*from) and the record
// before the action (*to). False when no action is open.
w_rc_t open_top_action(const xct_t& x, lsn_t& from, lsn_t& to, bool& open) {
  log_m& log = *smlevel_0::log;
  from = lsn_t::null;
  open = false;
  for (lsn_t at = x.last_lsn(); at != lsn_t::null;) {
    logrec_t* r = nullptr;
    W_DO(fetch_held(log, at, r));
    const bool cpsn = r->is_cpsn();
    const bool in_action = r->is_page_update() && r->is_undo() && !r->is_logical();
    const lsn_t prev = r->prev();
    log.release();
    if (cpsn) {
      at = prev;
      continue;
    }
    if (!in_action) {
      to = at;
      open = from != lsn_t::null;
      return RCOK;
    }
    if (from == lsn_t::null) from = at;
    at = prev;
  }
  to = lsn_t::null;
  open = from != lsn_t::null;
  return RCOK;
}

// The key of a page in a map: volume and page number (a page's store
// number may change while its frame keeps it).
std::pair<uint32_t, uint32_t> page_key(const lpid_t& pid) {
  return {static_cast<uint16_t>(pid.vol()), pid.page};
}

}  // namespace

// For each page of dptab, where restart may rebuild it whole from the log:
// one scan from redo_lsn. Once a store's extents are given back, its pages
// may go to a store whose changes are not logged (a load file, forced at
// commit): rebuilding such a page from the old store's image would undo
// committed work, so a store's rebuild points end with its extents.
w_rc_t restart_m::rebuild_points(const lsn_t& redo_lsn, dirty_pages_tab_t& dptab,
                                 std::map<std::pair<uint32_t, uint32_t>, rebuild_t>& at,
                                 owners_t* owners) {
  at.clear();
  log_i scan(*smlevel_0::log, redo_lsn);
  lsn_t l;
  logrec_t* r = nullptr;
  while (scan.next(l, r)) {
    stid_t freed;
    if (frees_store(*r, freed)) {
      const uint32_t vol = static_cast<uint16_t>(freed.vol);
      if (owners) owners->freed_at[{vol, freed.store}] = l;
      for (auto it = at.begin(); it != at.end();) {
        it = it->first.first == vol && it->second.store == freed.store ? at.erase(it) : ++it;
      }
      continue;
    }
    stid_t taker;
    std::vector<uint32_t> exts;
    if (owners && takes_exts(*r, taker, exts)) {
      for (const uint32_t ext : exts) {
        owners->ext_taken_at[{static_cast<uint16_t>(taker.vol), ext}].emplace_back(l, taker.store);
      }
      continue;
    }
    if (!rebuilds_page(*r)) continue;
    lsn_t* rec_lsn = nullptr;
    const lsn_t stands = page_image_log::stands_at(*r, l);
    if (!dptab.look_up(r->pid(), &rec_lsn) || *rec_lsn == lsn_t::null || stands < *rec_lsn) {
      continue;
    }
    const bool image = r->type() == logrec_t::t_page_image;
    const rebuild_t point{l, image, r->pid().store(), stands};
    if (owners) {
      auto& taken = owners->taken_at[page_key(r->pid())];
      if (taken.empty() || taken.back().second != point.store) taken.emplace_back(l, point.store);
    }
    auto [it, fresh] = at.emplace(page_key(r->pid()), point);
    // A format found first gives way to a later image. A record of another
    // store gives way to the page's new owner: the former owner's point
    // would rebuild a page it no longer has, and it ends at that store's
    // next free, which may come after the new owner's records. (The pool
    // writes a freed store's dirty frames, so an image of its page may
    // follow the free that gave the page back.)
    if (!fresh && (it->second.store != point.store || (image && !it->second.image))) {
      it->second = point;
    }
  }
  return scan.error();
}

bool restart_m::owners_t::superseded(const lpid_t& pid, const lsn_t& lsn) const {
  auto f = freed_at.find({static_cast<uint16_t>(pid.vol()), pid.store()});
  if (f != freed_at.end() && lsn < f->second) return true;
  auto later_by_another = [&](const std::vector<std::pair<lsn_t, uint32_t>>& takers) {
    return std::any_of(takers.begin(), takers.end(),
                       [&](const auto& by) { return lsn < by.first && by.second != pid.store(); });
  };
  auto t = taken_at.find(page_key(pid));
  if (t != taken_at.end() && later_by_another(t->second)) return true;
  // An extent is taken only while free: its former store gave it back
  // first (an emptied extent is unlinked by page records of the map, which
  // name no store). A store that logs nothing of its pages (a temporary
  // one) then writes the page with no format or image in the log.
  auto e = ext_taken_at.find({static_cast<uint16_t>(pid.vol()), pid.page / vol_layout_t::ext_sz});
  return e != ext_taken_at.end() && later_by_another(e->second);
}

// ---------------------------------------------------------------- dirty pages

dirty_pages_tab_t::dirty_pages_tab_t(int size) {
  uint32_t n = 1;
  while (n < static_cast<uint32_t>(std::max(size, 1))) n <<= 1;
  _tab.reset(new dp_entry_t*[n]());
  _mask = n - 1;
}

dirty_pages_tab_t::~dirty_pages_tab_t() {
  for (uint32_t i = 0; i <= _mask; ++i) {
    while (dp_entry_t* e = _tab[i]) {
      _tab[i] = e->next;
      delete e;
    }
  }
}

void dirty_pages_tab_t::insert(const lpid_t& pid, const lsn_t& rec_lsn) {
  w_assert(!look_up(pid));
  dp_entry_t* e = new dp_entry_t;
  e->pid = bfpid_t(pid);
  e->rec_lsn = rec_lsn;
  const uint32_t b = _bucket(pid);
  e->next = _tab[b];
  _tab[b] = e;
  ++_count;
  if (_cache_valid && rec_lsn != lsn_t::null && rec_lsn < _cached_min) _cached_min = rec_lsn;
}

bool dirty_pages_tab_t::look_up(const lpid_t& pid, lsn_t** rec_lsn) {
  const uint32_t b = _bucket(pid);
  dp_entry_t* prev = nullptr;
  for (dp_entry_t* e = _tab[b]; e; prev = e, e = e->next) {
    if (e->pid.vol() != pid.vol() || e->pid.page != pid.page) continue;
    if (prev) {
      prev->next = e->next;
      e->next = _tab[b];
      _tab[b] = e;
    }
    if (rec_lsn) *rec_lsn = &e->rec_lsn;
    return true;
  }
  return false;
}

void dirty_pages_tab_t::remove(const lpid_t& pid) {
  w_assert(look_up(pid));  // now at the front of its chain
  const uint32_t b = _bucket(pid);
  dp_entry_t* e = _tab[b];
  _tab[b] = e->next;
  delete e;
  --_count;
  _cache_valid = false;
}

void dirty_pages_tab_t::pages(std::vector<lpid_t>& out) const {
  for (uint32_t i = 0; i <= _mask; ++i) {
    for (const dp_entry_t* e = _tab[i]; e; e = e->next) out.push_back(e->pid);
  }
}

lsn_t dirty_pages_tab_t::min_rec_lsn() {
  if (_cache_valid) return _cached_min;
  lsn_t m = lsn_t::max;
  for (uint32_t i = 0; i <= _mask; ++i) {
    for (const dp_entry_t* e = _tab[i]; e; e = e->next) {
      if (e->rec_lsn != lsn_t::null && e->rec_lsn < m) m = e->rec_lsn;
    }
  }
  _cached_min = m;
  _cache_valid = true;
  return m;
}

std::ostream& operator<<(std::ostream& o, const dirty_pages_tab_t& t) {
  o << " Dirty page table: " << '\n';
  for (uint32_t i = 0; i <= t._mask; ++i) {
    for (const dp_entry_t* e = t._tab[i]; e; e = e->next) {
      o << " Page " << static_cast<const lpid_t&>(e->pid) << " lsn " << e->rec_lsn << '\n';
    }
  }
  return o;
}

// ---------------------------------------------------------------- logging

AutoTurnOffLogging::AutoTurnOffLogging() {
  w_assert(smlevel_0::logging_enabled);
  smlevel_0::logging_enabled = false;
}

AutoTurnOffLogging::~AutoTurnOffLogging() {
  w_assert(!smlevel_0::logging_enabled);
  smlevel_0::logging_enabled = true;
}

// ---------------------------------------------------------------- recover

w_rc_t restart_m::recover(const lsn_t& master) {
  dirty_pages_tab_t dptab(2 * bf_m::npages());
  lsn_t redo_lsn = lsn_t::null;
  bool found_xct_freeing_space = false;

  info() << "Restart recovery:" << flushl;
  info() << " analysis ..." << flushl;
  W_DO(analysis_pass(master, dptab, redo_lsn, found_xct_freeing_space));

  info() << " redo ..." << flushl;
  const lsn_t curr = smlevel_0::log->curr_lsn();
  // Redo writes no record; the pool logs the images of the pages it writes.
  W_DO(redo_pass(redo_lsn, curr, dptab));

  W_DO(reserve_rollbacks());

  auto in_xct = [](const std::function<void()>& work) { clean_up_in_xct(work); };
  // Before anything walks the extent chains an open top action may have
  // left broken.
  W_DO(finish_top_actions());
  if (found_xct_freeing_space) {
    in_xct(
        [] { fatal_if_error(io_m::free_stores_during_recovery(smlevel_0::t_store_freeing_exts)); });
  }

  info() << " undo ..."
         << " curr_lsn = " << curr << flushl;
  W_DO(undo_pass());

  // Stores still marked for deletion whose transaction is over are given
  // back even when no transaction was freeing space: a loser whose rollback
  // (in an earlier restart cut short) marked the stores it had created
  // ended with its list of stores to free in memory only. A prepared
  // transaction's stores keep their locks and stay.
  in_xct([found_xct_freeing_space] {
    fatal_if_error(io_m::free_stores_during_recovery(smlevel_0::t_deleting_store));
    if (found_xct_freeing_space) fatal_if_error(io_m::free_exts_during_recovery());
  });

  info() << "Oldest active transaction is " << xct_t::oldest_tid() << flushl;
  info() << "First new transaction will be greater than " << xct_t::youngest_tid() << flushl;
  info() << "Restart successful." << flushl;
  return RCOK;
}

w_rc_t restart_m::reserve_rollbacks() {
  // A transaction rebuilt here (a loser, or a prepared one waiting for its
  // coordinator) logged its records in an earlier run: new work must leave
  // room for their compensations, which are never refused. Its share is
  // what its rollback would undo, walked as rollback walks it, each record
  // counted as the transaction counted it (xct_impl::reserve_share).
  log_m& log = *smlevel_0::log;
  xct_i it;
  while (xct_t* x = it.next()) {
    if (x->state() != xct_active && x->state() != xct_prepared) continue;
    // The room it kept for undos that log more than its records (named
    // by comment records in its chain) is kept again, for its splits.
    uint64_t bytes = 0, kept = 0;
    xct_impl::pages_changed_t pages;
    for (lsn_t at = x->undo_nxt(); at != lsn_t::null;) {
      logrec_t* r = nullptr;
      W_DO(fetch_held(log, at, r));
      if (r->is_undo()) bytes += xct_impl::reserve_share(*r, pages);
      kept += xct_impl::kept_room_of(*r);
      const lsn_t prev = r->prev();
      log.release();
      if (!(prev < at)) break;
      at = prev;
    }
    kept = std::min<uint64_t>(kept, UINT32_MAX);
    x->impl().reserve_rollback(static_cast<uint32_t>(std::min<uint64_t>(bytes + kept, UINT32_MAX)),
                               static_cast<uint32_t>(kept));
  }
  return RCOK;
}

void restart_m::clean_up_in_xct(const std::function<void()>& work) {
  xct_t* x = new xct_t(nullptr, WAIT_SPECIFIED_BY_THREAD);
  if (!x) W_FATAL(fcOUTOFMEMORY);
  // It finishes what committed transactions began, as a rollback finishes
  // an aborted one: refused for the log space kept for rollbacks and page
  // images, it would stop every restart of the store for good.
  x->taking_back(true);
  work();
  x->taking_back(false);
  fatal_if_error(x->commit());
  delete x;
}

// ---------------------------------------------------------------- analysis

w_rc_t restart_m::analysis_pass(const lsn_t& master, dirty_pages_tab_t& dptab, lsn_t& redo_lsn,
                                bool& found_xct_freeing_space) {
  AutoTurnOffLogging off;
  redo_lsn = lsn_t::null;
  found_xct_freeing_space = false;
  if (master == lsn_t::null) return RCOK;
  _analysed_from = master;
  smlevel_0::operating_mode = smlevel_0::t_in_analysis;

  log_m& log = *smlevel_0::log;
  log_i scan(log, master);
  rec_copy_t copy;
  lsn_t lsn;
  logrec_t* in_log = nullptr;
  if (!scan.next(lsn, in_log)) {
    W_DO(scan.error());
    return log_damaged(master, "the master checkpoint lies beyond the end of the log");
  }
  if (in_log->type() != logrec_t::t_chkpt_begin) {
    return log_damaged(master, "the master names no checkpoint there");
  }
  const lsn_t last_mount = static_cast<const chkpt_begin_log*>(in_log)->last_mount_lsn();
  int num_chkpt_end = 0;
  // Transactions whose prepare records have been applied in full: a second
  // copy (re-logged by a later checkpoint that did not complete) changes
  // nothing.
  std::set<tid_t> prepared_in_full;

  while (scan.next(lsn, in_log)) {
    if (in_log->is_skip()) continue;
    TARV_FAIL_POINT("restart_analysis");
    logrec_t& r = copy.set(*in_log);
    const xct_t* known = r.tid() != tid_t::null ? xct_t::look_up(r.tid()) : nullptr;
    const lsn_t before = known ? known->last_lsn() : lsn_t::null;
    xct_t* x = r.tid() != tid_t::null ? find_or_create(r, lsn) : nullptr;

    switch (r.type()) {
      case logrec_t::t_chkpt_begin:
      case logrec_t::t_log_master:
        continue;
      case logrec_t::t_chkpt_bf_tab:
        if (num_chkpt_end == 0) {
          const auto& t = static_cast<const chkpt_bf_tab_log&>(r);
          const uint32_t n = std::min<uint32_t>(t.count(), chkpt_bf_tab_log::max);
          for (uint32_t i = 0; i < n; ++i) {
            lsn_t* rec = nullptr;
            if (dptab.look_up(t.pid(i), &rec)) {
              *rec = t.rec_lsn(i);
            } else {
              dptab.insert(t.pid(i), t.rec_lsn(i));
            }
          }
        }
        continue;
      case logrec_t::t_chkpt_xct_tab:
        if (num_chkpt_end == 0) {
          const auto& t = static_cast<const chkpt_xct_tab_log&>(r);
          xct_t::update_youngest_tid(t.youngest());
          const uint32_t n = std::min<uint32_t>(t.count(), chkpt_xct_tab_log::max);
          for (uint32_t i = 0; i < n; ++i) {
            if (xct_t* seen = xct_t::look_up(t.tid(i))) {
              // Made active from one of its records logged after this
              // checkpoint began, while the checkpoint waited. The table
              // saw it later: a transaction freeing space had committed
              // and must not be rolled back as a loser.
              if (t.state(i) == xct_freeing_space) seen->change_state(xct_freeing_space);
              continue;
            }
            if (t.state(i) == xct_ended) continue;
            xct_t* y = new xct_t(t.tid(i), restart_state(t.state(i)), t.last_lsn(i), t.undo_nxt(i),
                                 WAIT_SPECIFIED_BY_THREAD);
            if (!y) W_FATAL(fcOUTOFMEMORY);
          }
        }
        continue;
      case logrec_t::t_chkpt_dev_tab:
        if (num_chkpt_end == 0) {
          const auto& t = static_cast<const chkpt_dev_tab_log&>(r);
          const uint32_t n = std::min<uint32_t>(t.count(), chkpt_dev_tab_log::max);
          for (uint32_t i = 0; i < n; ++i) {
            if (!t.has_name(i)) {
              // Which device to recover cannot be known: restart cannot go on.
              return log_damaged(lsn, "a device of the checkpoint there has no name");
            }
            const std::string dev = t.dev_path(i);
            info() << "  device " << dev << " will be recovered as vid " << t.vid(i) << flushl;
            const w_rc_t mounted = io_m::mount(dev.c_str(), t.vid(i));
            if (mounted.is_error()) return unmountable(dev.c_str(), lsn, mounted);
          }
        }
        continue;
      case logrec_t::t_chkpt_end:
        ++num_chkpt_end;
        continue;
      case logrec_t::t_mount_vol:
      case logrec_t::t_dismount_vol:
        if (lsn < dptab.min_rec_lsn()) r.redo(nullptr);
        continue;
      case logrec_t::t_xct_freeing_space:
        x->change_state(xct_freeing_space);
        continue;
      case logrec_t::t_xct_end:
        if (x->state() == xct_prepared || x->state() == xct_freeing_space) {
          xct_t::attach_to_me(x);
          fatal_if_error(smlevel_0::lm->unlock_duration(t_long, true, true));
          xct_t::detach_from_me(x);
        }
        x->change_state(xct_ended);
        prepared_in_full.erase(x->tid());
        delete x;
        continue;
      case logrec_t::t_xct_prepare_st:
      case logrec_t::t_xct_prepare_lk:
      case logrec_t::t_xct_prepare_alk:
      case logrec_t::t_xct_prepare_stores:
      case logrec_t::t_xct_prepare_fi:
        // Applied wherever they lie: a transaction that prepared after the
        // checkpoint voted to commit and must not be rolled back.
        if (!prepared_in_full.count(r.tid())) {
          r.redo(nullptr);
          if (r.type() == logrec_t::t_xct_prepare_fi) prepared_in_full.insert(r.tid());
        }
        continue;
      case logrec_t::t_store_operation:
        if (x) note_store_to_free(r, *x);
        break;
      default:
        break;
    }

    if (r.is_page_update()) {
      if (r.is_undo() && x) x->set_undo_nxt(lsn);
    } else if (r.is_cpsn()) {
      if (x) x->set_undo_nxt(r.is_undo() ? lsn : undo_next(r, before));
    } else if (r.type() != logrec_t::t_comment) {
      // Passed the log's checks yet neither changes a page nor compensates:
      // only a damaged record whose check still matches reaches here, and
      // skipping it could lose what it changed.
      return log_damaged(lsn, std::string("a record of no kind restart can apply (") +
                                  (r.type() < logrec_t::t_max_logrec ? r.type_str() : "unknown") +
                                  ")");
    }
    if (r.is_redo() && r.pid() != lpid_t::null && !dptab.look_up(r.pid())) {
      dptab.insert(r.pid(), lsn);
    }
  }
  W_DO(scan.error());

  redo_lsn = dptab.min_rec_lsn();

  // Back to the volumes mounted at the redo point; redo replays the mounts
  // and dismounts from there on.
  lsn_t m = last_mount;
  while (m != lsn_t::null && m > redo_lsn) {
    logrec_t* held = nullptr;
    W_DO(fetch_held(log, m, held));
    logrec_t& mr = copy.set(*held);
    log.release();
    const auto& d = static_cast<const chkpt_dev_tab_log&>(mr);
    if (d.count() != 1) {
      // A damaged record names no device: there is nothing to undo.
    } else if (mr.type() == logrec_t::t_dismount_vol) {
      if (d.has_name(0)) (void)io_m::mount(d.dev_path(0).c_str(), d.vid(0)).is_error();
    } else {
      (void)io_m::dismount(d.vid(0), true).is_error();
    }
    m = mr.prev();
  }
  io_m::SetLastMountLSN(m);

  // Transactions that had committed and were freeing space are finished,
  // but for those caught inside a top action: that is undone after redo.
  std::set<tid_t> in_action;
  for (bool again = true; again;) {
    again = false;
    xct_i it;
    while (xct_t* y = it.next()) {
      if (y->state() != xct_freeing_space || in_action.count(y->tid())) continue;
      found_xct_freeing_space = true;
      lsn_t from, to;
      bool open = false;
      W_DO(open_top_action(*y, from, to, open));
      if (open) {
        in_action.insert(y->tid());
        continue;
      }
      xct_t::attach_to_me(y);
      fatal_if_error(y->dispose());
      delete y;
      again = true;
      break;
    }
  }
  return RCOK;
}

// ---------------------------------------------------------------- redo

w_rc_t restart_m::redo_pass(const lsn_t& redo_lsn, const lsn_t& end, dirty_pages_tab_t& dptab) {
  AutoTurnOffLogging off;
  smlevel_0::operating_mode = smlevel_0::t_in_redo;
  if (redo_lsn == lsn_t::null || redo_lsn == lsn_t::max) return RCOK;

  // A page written since its recovery LSN may have been torn by the crash,
  // and a tear inside the page leaves its two LSN copies equal: only the
  // page's image in the log tells. So a dirty page with a full image at or
  // after its recovery LSN is rebuilt from the first such image, whatever the
  // disk holds, and redo goes on from there (the records before it are
  // superseded). A torn page without one is rebuilt from a format record at
  // or after its recovery LSN. This happens before any record is redone: the
  // redo of one page (through the space maps and histograms) and the undo
  // after it (through B+-tree nodes) may read another before that page's own
  // records come. A page that cannot be fixed here (its store not yet known
  // before redo) is rebuilt when the scan below meets the record.
  owners_t owners;
  std::map<std::pair<uint32_t, uint32_t>, rebuild_t> rebuild_at;
  W_DO(rebuild_points(redo_lsn, dptab, rebuild_at, &owners));
  {
    rec_copy_t copy;
    for (auto it = rebuild_at.begin(); it != rebuild_at.end();) {
      const lsn_t from = it->second.lsn;
      if (!it->second.image) {
        // A format rebuilds only a page the crash tore.
        lsn_t* rec_lsn = nullptr;
        const lpid_t key(vid_t(static_cast<uint16_t>(it->first.first)), it->second.store,
                         it->first.second);
        if (!dptab.look_up(key, &rec_lsn)) W_FATAL(fcINTERNAL);  // rebuild_points found it there
        page_p page;
        smlevel_0::store_flag_t flags = smlevel_0::st_bad;
        bf_m::redo_lsn = *rec_lsn;
        const w_rc_t rc = page.fix(key, page_p::t_any_p, LATCH_EX, 0, flags, true, 1);
        bf_m::redo_lsn = lsn_t::null;
        if (!rc.is_error() || rc.err_num() != eBADPAGE) {
          // Whole (or refused otherwise, which the scan below reports): the
          // format is redone in its turn.
          it = rebuild_at.erase(it);
          continue;
        }
      }
      logrec_t* held = nullptr;
      W_DO(fetch_held(*smlevel_0::log, from, held));
      logrec_t& r = copy.set(*held);
      smlevel_0::log->release();
      const lpid_t pid = r.pid();
      page_p page;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      bf_m::redo_lsn = from;
      w_rc_t rc = page.fix(pid, page_p::t_any_p, LATCH_EX, page_p::t_virgin, flags, true, 1);
      if (rc.is_error()) {
        bf_m::redo_lsn = lsn_t::null;
        ++it;
        continue;
      }
      info() << "Restart: page " << pid << " is rebuilt from " << from << flushl;
      const lsn_t stands = it->second.stands;
      r.redo(&page);
      page.set_lsn(stands);
      // Rebuilt whatever the disk held, the page is dirty again; the record
      // rebuilds it as long as this restart's would, so its next write
      // needs no new image (a restart killed before the next checkpoint
      // would otherwise log its images anew each time).
      bf_m::rebuilt_from(&page.persistent_part(), stands);
      page.unfix();
      bf_m::redo_lsn = lsn_t::null;
      lsn_t* rec_lsn = nullptr;
      if (dptab.look_up(pid, &rec_lsn)) *rec_lsn = lsn_t(stands.hi(), stands.lo() + 1);
      it = rebuild_at.erase(it);
    }
  }

  // The pool may log images while redo writes pages; the records from end on
  // are those, and redo passes them by.
  log_i scan(*smlevel_0::log, redo_lsn);
  lsn_t lsn;
  logrec_t* in_log = nullptr;
  rec_copy_t copy, point_copy;
  // Volumes whose mount redo had to pass over (the device may be gone for
  // good since, which the log tells by not naming the volume again): the
  // device, where the log named it, and why it did not mount.
  struct passed_over_t {
    std::string dev;
    lsn_t at;
    w_rc_t why;
  };
  std::map<uint16_t, passed_over_t> passed_over;
  while (scan.next(lsn, in_log) && lsn < end) {
    // A copy: rebuilding a page may read another record of the log. The
    // log checked the record as it read it.
    logrec_t* const r = &copy.set(*in_log);
    if (!r->is_redo()) continue;
    TARV_FAIL_POINT("restart_redo");

    if (r->pid() == lpid_t::null) {
      if (r->tid() == tid_t::null) {
        r->redo(nullptr);
        io_m::SetLastMountLSN(lsn);
        const auto& m = static_cast<const chkpt_dev_tab_log&>(*r);
        if (r->type() == logrec_t::t_mount_vol && m.count() == 1 && m.has_name(0)) {
          const uint16_t vol = static_cast<uint16_t>(m.vid(0));
          if (io_m::is_mounted(m.vid(0))) {
            passed_over.erase(vol);
          } else {
            const std::string dev = m.dev_path(0);
            passed_over[vol] = {dev, lsn, io_m::mount(dev.c_str(), m.vid(0))};
          }
        }
        continue;
      }
      // The prepare records. Analysis applied those from its start on: a
      // cut-off prepare there (no final record) left its transaction
      // active, and a second application would enter it into the
      // two-phase commit twice and take its locks twice. One before that
      // start belongs to a transaction that prepared before the checkpoint
      // and was committing or rolling back when the checkpoint listed it
      // as active: applied here, they make it prepared again, its outcome
      // for the coordinator to give once more.
      if (lsn >= _analysed_from) continue;
      xct_t* x = xct_t::look_up(r->tid());
      // One freeing space (left by analysis to finish a top action) had
      // committed: its records need no redo here.
      if (!x || x->state() == xct_freeing_space) continue;
      if (x->state() == xct_active) {
        r->redo(nullptr);
      } else {
        w_assert(x->state() == xct_prepared);
      }
      continue;
    }

    // Stores marked for deletion before analysis's start (analysis noted
    // those after it): a transaction made prepared again above gives back
    // at its end the stores its rollback marked after it prepared, which
    // its prepare records do not name.
    if (lsn < _analysed_from && r->type() == logrec_t::t_store_operation &&
        r->tid() != tid_t::null) {
      if (xct_t* x = xct_t::look_up(r->tid())) note_store_to_free(*r, *x);
    }

    lsn_t* rec_lsn = nullptr;
    if (!dptab.look_up(r->pid(), &rec_lsn) || lsn < *rec_lsn) continue;
    const lpid_t pid = r->pid();
    w_assert(pid.page != 0);

    // A page fixed for redo gets this record's LSN as its recovery LSN:
    // logging is off, yet a checkpoint taken after restart must not let a
    // second crash skip the change.
    bf_m::redo_lsn = lsn;
    page_p page;
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    w_rc_t rc = page.fix(pid, page_p::t_any_p, LATCH_EX, 0, flags, true, 1);
    bool rebuilt = false;
    auto first = rebuild_at.find(page_key(pid));
    const bool torn = rc.is_error() && rc.err_num() == eBADPAGE;
    if (first != rebuild_at.end() && (torn || first->second.image)) {
      // The rebuild the step above could not do: from the image, or for a
      // torn page from its format; the records up to it are superseded (up
      // to the LSN it stands at, for an image restart's redo logged).
      if (!rc.is_error()) page.unfix();
      const rebuild_t point = first->second;
      if (point.lsn != lsn && !(point.stands < lsn)) {
        bf_m::redo_lsn = lsn_t::null;
        *rec_lsn =
            point.stands == point.lsn ? point.lsn : lsn_t(point.stands.hi(), point.stands.lo() + 1);
        continue;
      }
      info() << "Restart: page " << pid << " is rebuilt from " << point.lsn << flushl;
      flags = smlevel_0::st_bad;
      rc = page.fix(pid, page_p::t_any_p, LATCH_EX, page_p::t_virgin, flags, true, 1);
      rebuild_at.erase(first);
      if (point.lsn == lsn) {
        rebuilt = true;
      } else if (!rc.is_error()) {
        // An image further on that stands before this record: the page
        // takes it now, and this record applies to it.
        logrec_t* held = nullptr;
        W_DO(fetch_held(*smlevel_0::log, point.lsn, held));
        logrec_t& image = point_copy.set(*held);
        smlevel_0::log->release();
        image.redo(&page);
        page.set_lsn(point.stands);
        bf_m::rebuilt_from(&page.persistent_part(), point.stands);
      }
    } else if (torn) {
      // The record's store gave its extents back later in the log (a store
      // number is used again only after that), or another store took the
      // page later (its format or image follows) or the page's extent (a
      // temporary store writes its pages unlogged): what the store did to
      // the page is history nobody reads again. A later owner that logs the
      // page formats it, and that format rebuilds it; an unlogged one
      // forced its writes at its commit, or its pages go with it.
      if (owners.superseded(pid, lsn)) {
        bf_m::redo_lsn = lsn_t::null;
        continue;
      }
      bf_m::redo_lsn = lsn_t::null;
      return damaged_page(pid, *rec_lsn);
    }
    if (rc.is_error() && rc.err_num() == eBADVOL && r->type() == logrec_t::t_page_image) {
      // An image a restart's redo logged lies at the end the log had then,
      // which may follow its volume's dismount (a clean shutdown's last
      // record): the page stands there as of a point before the dismount,
      // whose redo wrote the volume out. The image was a rebuild point for
      // the step above, while the volume was mounted; here it holds nothing
      // redo still owes the volume.
      bf_m::redo_lsn = lsn_t::null;
      continue;
    }
    if (rc.is_error() && rc.err_num() == eBADVOL) {
      // A record of a volume the log mounted on a device that cannot be.
      auto gone = passed_over.find(static_cast<uint16_t>(pid.vol()));
      if (gone != passed_over.end() && gone->second.why.is_error()) {
        bf_m::redo_lsn = lsn_t::null;
        return unmountable(gone->second.dev.c_str(), gone->second.at, gone->second.why);
      }
    }
    if (rc.is_error() && rc.err_num() == eBADPAGE) {
      bf_m::redo_lsn = lsn_t::null;
      return damaged_page(pid, *rec_lsn);
    }
    if (rc.is_error() && rc.err_num() == eBADFORMAT) {
      // The I/O manager refuses a page beyond the volume's end (or its
      // header page): the device's header gives fewer extents than the
      // volume had when the log wrote the record.
      bf_m::redo_lsn = lsn_t::null;
      const char* dev = io_m::dev_name(pid.vol());
      std::ostringstream o;
      o << "the log in " << srv_log::_logdir << " changes page " << pid.page << " at partition "
        << lsn.hi() << " offset " << lsn.lo() << ", which lies outside the volume on the device "
        << (dev != nullptr ? dev : "?")
        << ": its header is damaged; restore the device from a copy made together with the log";
      return refuse(o.str(), eBADFORMAT);
    }
    fatal_if_error(rc);
    // The two LSN copies of a page read whole agree (a torn page is refused
    // by the read). An image restart's redo logged brings the page to the
    // LSN it stands at, not to its own.
    const lsn_t page_lsn = rebuilt ? lsn_t::null : page.lsn();
    const lsn_t stands = page_image_log::stands_at(*r, lsn);
    if (page_lsn >= stands) {
      *rec_lsn = lsn_t(page_lsn.hi(), page_lsn.lo() + 1);
    } else {
      xct_t* x = r->tid() != tid_t::null ? xct_t::look_up(r->tid()) : nullptr;
      // One freeing space (kept to finish a top action) had committed: its
      // records are redone without it, as those of every other committed
      // transaction are.
      if (x && x->state() == xct_freeing_space) x = nullptr;
      if (x) xct_t::attach_to_me(x);
      _redo_tid = r->tid();
      r->redo(&page);
      _redo_tid = tid_t::null;
      page.set_lsn(stands);
      // The page is now what the record holds, whole.
      if (rebuilt || r->type() == logrec_t::t_page_image) {
        bf_m::rebuilt_from(&page.persistent_part(), stands);
      }
      if (x) xct_t::detach_from_me(x);
    }
    page.unfix();
    bf_m::redo_lsn = lsn_t::null;
  }
  return scan.error();
}

// ---------------------------------------------------------------- undo

w_rc_t restart_m::finish_top_actions() {
  const auto mode = smlevel_0::operating_mode;
  for (bool again = true; again;) {
    again = false;
    xct_i it;
    while (xct_t* x = it.next()) {
      if (x->state() != xct_freeing_space) continue;
      lsn_t from, to;
      bool open = false;
      W_DO(open_top_action(*x, from, to, open));
      if (open) {
        info() << "Restart: transaction " << x->tid() << " undoes its top action from " << from
               << flushl;
        smlevel_0::operating_mode = smlevel_0::t_in_undo;
        xct_t::attach_to_me(x);
        x->set_undo_nxt(from);
        // An undo that could not be done is in the error log; restart goes on.
        w_rc_t passed;
        W_DO(log_refused_or_fatal(x->rollback(to, &passed)));
      } else {
        xct_t::attach_to_me(x);
      }
      fatal_if_error(x->dispose());
      delete x;
      again = true;
      break;
    }
  }
  smlevel_0::operating_mode = mode;
  return RCOK;
}

w_rc_t restart_m::undo_pass() {
  smlevel_0::operating_mode = smlevel_0::t_in_undo;
  // A max-heap on the undo-next LSN: the root has the greatest.
  std::vector<xct_t*> heap;
  {
    xct_i it;
    while (xct_t* x = it.next()) {
      if (x->state() == xct_active) heap.push_back(x);
    }
  }
  const auto less = [](const xct_t* a, const xct_t* b) { return a->undo_nxt() < b->undo_nxt(); };
  std::make_heap(heap.begin(), heap.end(), less);

  if (heap.size() > 1) {
    while (heap.front()->undo_nxt() != lsn_t::null) {
      xct_t* first = heap.front();
      const xct_t* second = heap.size() == 2 || !less(heap[1], heap[2]) ? heap[1] : heap[2];
      TARV_FAIL_POINT("restart_undo");
      xct_t::attach_to_me(first);
      w_rc_t passed;  // in the error log; restart goes on
      W_DO(log_refused_or_fatal(first->rollback(second->undo_nxt(), &passed)));
      xct_t::detach_from_me(first);
      std::pop_heap(heap.begin(), heap.end(), less);
      std::push_heap(heap.begin(), heap.end(), less);
    }
  }
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), less);
    xct_t* x = heap.back();
    heap.pop_back();
    TARV_FAIL_POINT("restart_undo");
    xct_t::attach_to_me(x);
    W_DO(log_refused_or_fatal(x->abort()));
    delete x;
  }
  return RCOK;
}
