// Checkpoints and the checkpoint thread. A checkpoint reads the buffer pool
// and the transaction table batch by batch without holding them, so it is
// fuzzy: restart's analysis reconciles what it finds with the log records
// written meanwhile.
#include "recovery/chkpt.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/fail_point.h"
#include "base/sm_base.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "log/log.h"
#include "log/srv_log.h"
#include "recovery/chkpt_serial.h"
#include "volume/io.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"
#include "xct/xct_impl.h"

namespace {

// The arrays of one checkpoint, sized to the records that carry them.
struct chkpt_tables_t {
  char dev_names[io_m::max_vols][chkpt_dev_tab_log::name_sz];
  char* dev_ptrs[io_m::max_vols];
  vid_t vids[io_m::max_vols];
  lpid_t pids[chkpt_bf_tab_log::max];
  lsn_t rec_lsns[chkpt_bf_tab_log::max];
  tid_t tids[chkpt_xct_tab_log::max];
  xct_state_t states[chkpt_xct_tab_log::max];
  lsn_t last_lsns[chkpt_xct_tab_log::max];
  lsn_t undo_nxts[chkpt_xct_tab_log::max];
};

// Inserts the record built in buf; a checkpoint that cannot log stops the
// process.
lsn_t insert(logrec_t* buf) {
  lsn_t lsn;
  W_COERCE(smlevel_0::log->insert(*buf, &lsn));
  return lsn;
}

}  // namespace

std::atomic<int64_t> chkpt_m::_last_size{0};

chkpt_m::~chkpt_m() {
  if (_chkpt_thread) retire_chkpt_thread();
}

void chkpt_m::spawn_chkpt_thread() {
  w_assert(_chkpt_thread == nullptr);
  if (!smlevel_0::log) return;
  _chkpt_thread = new (std::nothrow) chkpt_thread_t(*this);
  if (!_chkpt_thread) W_FATAL(fcOUTOFMEMORY);
  W_COERCE(_chkpt_thread->fork());
}

void chkpt_m::retire_chkpt_thread() {
  if (!smlevel_0::log) return;
  w_assert(_chkpt_thread != nullptr);
  _chkpt_thread->retire();
  W_COERCE(_chkpt_thread->wait());
  delete _chkpt_thread;
  _chkpt_thread = nullptr;
}

void chkpt_m::wakeup_and_take() {
  if (smlevel_0::log && _chkpt_thread) _chkpt_thread->awaken();
}

bool chkpt_m::old_pages_due() {
  log_m* log = smlevel_0::log;
  if (!log) return false;
  log->compute_space();
  const int64_t capacity =
      (int64_t{log->limit()} - logrec_t::max_sz) * int64_t{srv_log::max_partitions};
  if (log->space_left() < capacity / 2) return true;
  const lsn_t oldest = bf_m::min_rec_lsn();
  if (oldest == lsn_t::max || oldest == lsn_t::null) return false;
  const lsn_t end = log->curr_lsn();
  const int64_t redo = (int64_t{end.hi()} - int64_t{oldest.hi()}) * int64_t{log->limit()} +
                       int64_t{end.lo()} - int64_t{oldest.lo()};
  return redo > capacity / 4;
}

int64_t chkpt_m::allowance() {
  // Without a checkpoint manager nothing takes checkpoints.
  if (!smlevel_0::log || !smlevel_1::chkpt) return 0;
  return 2 * std::max<int64_t>(_last_size.load(), logrec_t::max_sz);
}

bool chkpt_m::has_room(int64_t freed) {
  log_m* log = smlevel_0::log;
  log->compute_space();
  // While a rollback runs, room for the reserve twice: its images before
  // this checkpoint's begin may take up to all of its share, and once the
  // checkpoint has begun the pages it changes need images again.
  const int64_t reserve = static_cast<int64_t>(xct_impl::rollback_reserve()) *
                          (xct_impl::rollbacks_running() > 0 ? 2 : 1);
  return log->space_left() + freed >=
         logrec_t::max_sz + reserve + bf_m::image_room() + allowance() / 2;
}

void chkpt_m::take() {
  log_m* log = smlevel_0::log;
  if (!log) return;
  // Without room a checkpoint would take the log space kept for rollbacks
  // (a rollback refused stops the process), or stop the process itself.
  // Putting it off costs restart only a longer redo from the previous one,
  // as a crash before this checkpoint's end would; the mounts since are in
  // the log.
  // The partitions it lets the log free count as room: it is the only way
  // out of a full log. Room it does not have even so stays put off, though:
  // a checkpoint makes the pages a rollback under way has written need new
  // images when it changes them again (bf_m::image_floor), and the reserve
  // has room for those only while the log has room for all of it. Checked
  // under the serialisation, right before the begin record: a rollback
  // that runs while the checkpoint waits for it uses room.
  std::unique_ptr<logrec_t> buf(new logrec_t);
  std::unique_ptr<chkpt_tables_t> tab(new (std::nothrow) chkpt_tables_t);
  if (!buf || !tab) W_FATAL(fcOUTOFMEMORY);
  chkpt_serial_m::chkpt_mutex_acquire();
  if (!has_room() && !has_room(freed_room())) {
    chkpt_serial_m::chkpt_mutex_release();
    log_errlog() << info_prio << "checkpoint put off: the log has no room for it beyond "
                 << "what rollbacks and page images need (" << log->space_left() << " left)"
                 << flushl;
    return;
  }
  ++smlevel_0::stats->sm.log_chkpt_cnt;

  const lsn_t master = insert(::new (buf.get()) chkpt_begin_log(io_m::GetLastMountLSN()));
  // Before the dirty frames are read: a page dirtied from here on may lean
  // only on an image of it logged after this record.
  bf_m::checkpoint_began(master);

  // Mounted devices. The I/O manager's table has 20 slots, so this is one
  // batch.
  const int nvols = io_m::num_vols();
  for (int start = 0; start < nvols; start += io_m::max_vols) {
    for (int i = 0; i < io_m::max_vols; ++i) tab->dev_ptrs[i] = tab->dev_names[i];
    int n = 0;
    W_COERCE(io_m::get_vols(start, std::min(nvols - start, io_m::max_vols - start), tab->dev_ptrs,
                            tab->vids, n));
    if (n > 0) {
      insert(::new (buf.get())
                 chkpt_dev_tab_log(n, const_cast<const char**>(tab->dev_ptrs), tab->vids));
    }
  }

  // Dirty pages, in frame order.
  lsn_t min_rec_lsn = lsn_t::max;
  const int npages = bf_m::npages();
  for (int start = 0; start < npages; start += chkpt_bf_tab_log::max) {
    int n = 0;
    W_COERCE(bf_m::get_rec_lsn(start, chkpt_bf_tab_log::max, tab->pids, tab->rec_lsns, n));
    if (n == 0) continue;
    min_rec_lsn = std::min(min_rec_lsn, *std::min_element(tab->rec_lsns, tab->rec_lsns + n));
    insert(::new (buf.get()) chkpt_bf_tab_log(n, tab->pids, tab->rec_lsns));
  }

  // Transactions that have written something. A prepared one is listed as
  // active; its prepare records follow and restore its state at restart.
  lsn_t min_xct_lsn = lsn_t::max;
  const tid_t youngest = xct_t::youngest_tid();
  int n = 0;
  auto write_xct_tab = [&] {
    insert(::new (buf.get()) chkpt_xct_tab_log(youngest, n, tab->tids, tab->states, tab->last_lsns,
                                               tab->undo_nxts));
    n = 0;
  };
  {
    xct_i it;
    while (xct_t* x = it.next()) {
      if (x->state() == xct_ended || x->first_lsn() == lsn_t::null) continue;
      const xct_state_t s = x->state();
      tab->tids[n] = x->tid();
      // Committing or chaining: its commit record is not written yet (that
      // happens under the serialisation this checkpoint holds), so restart
      // must undo it unless the record follows.
      const bool as_active =
          s == xct_aborting || s == xct_prepared || s == xct_committing || s == xct_chaining;
      tab->states[n] = as_active ? xct_active : s;
      tab->last_lsns[n] = x->last_lsn();
      tab->undo_nxts[n] = x->undo_nxt();
      min_xct_lsn = std::min(min_xct_lsn, x->first_lsn());
      if (++n == chkpt_xct_tab_log::max) write_xct_tab();
    }
  }
  write_xct_tab();

  TARV_FAIL_POINT("chkpt");
  {
    xct_i it;
    while (xct_t* x = it.next()) {
      if (x->state() != xct_prepared) continue;
      w_assert(xct() == nullptr);
      xct_t::attach_to_me(x);
      W_COERCE(x->log_prepared(true));
      xct_t::detach_from_me(x);
    }
  }

  if (min_rec_lsn == lsn_t::max) min_rec_lsn = master;
  if (min_xct_lsn == lsn_t::max) min_xct_lsn = master;

  const lsn_t end = insert(::new (buf.get()) chkpt_end_log(master, min_rec_lsn));
  _last_size = (int64_t{end.hi()} - int64_t{master.hi()}) * int64_t{log->limit()} +
               int64_t{end.lo()} - int64_t{master.lo()} + logrec_t::max_sz;
  W_COERCE(log->flush(log->curr_lsn()));
  // A page missing from the dirty-page table was written before this point;
  // it must be on disk before the master lets restart skip its redo.
  W_COERCE(io_m::sync_all_disks());
  log->set_master(master, min_rec_lsn, min_xct_lsn);
  W_COERCE(log->scavenge(min_rec_lsn, min_xct_lsn));

  chkpt_serial_m::chkpt_mutex_release();
}

// ---------------------------------------------------------------- thread

chkpt_thread_t::chkpt_thread_t(chkpt_m& chkpt)
    : smthread_t(t_time_critical, false, false, "chkpt_thread", WAIT_FOREVER), _chkpt(chkpt) {}

chkpt_thread_t::~chkpt_thread_t() = default;

bool chkpt_thread_t::short_of_room() {
  log_m* log = smlevel_0::log;
  log->compute_space();
  return log->space_left() < logrec_t::max_sz + static_cast<int64_t>(xct_impl::rollback_reserve()) +
                                 bf_m::image_room() + 2 * chkpt_m::allowance();
}

int64_t chkpt_m::freed_room() {
  log_m* log = smlevel_0::log;
  // The oldest LSN a checkpoint taken now would still need.
  lsn_t low = bf_m::min_rec_lsn();
  {
    xct_i it;
    while (xct_t* x = it.next()) {
      if (x->state() != xct_ended && x->first_lsn() != lsn_t::null) {
        low = std::min(low, x->first_lsn());
      }
    }
  }
  if (low == lsn_t::max) low = log->curr_lsn();
  const lsn_t held = log->global_min_lsn();
  // Before the first checkpoint nothing tells which partitions are held:
  // the first one always goes ahead.
  if (held == lsn_t::null) return INT64_MAX / 2;
  if (!(held.hi() < low.hi())) return 0;
  return int64_t{low.hi() - held.hi()} * (int64_t{log->limit()} - logrec_t::max_sz);
}

bool chkpt_m::frees_partition() { return freed_room() > 0; }

void chkpt_thread_t::retire() {
  _retire = true;
  (void)_wakeup.post().is_error();  // posted already is as good
}

void chkpt_thread_t::awaken() { (void)_wakeup.post().is_error(); }

void chkpt_thread_t::run() {
  while (!_retire) {
    _idle = true;
    (void)smlevel_0::log
        ->wait(static_cast<uint32_t>(
                   std::min<uint64_t>(smlevel_0::chkpt_displacement / 2, UINT32_MAX)),
               _wakeup, WAIT_FOREVER)
        .is_error();
    (void)_wakeup.reset().is_error();
    _idle = false;
    if (_retire) break;

    // Dirty pages stay in the pool while the log has room and restart's
    // redo stays short: a page changed again costs no second write and no
    // second image. Past either bound the pages dirty since before the
    // master preceding the latest go out (a batch of images to one log
    // force), so that the next checkpoint's minimum frees partitions and
    // moves restart's starting point on, and odd turns kick the cleaners.
    const bool due = chkpt_m::old_pages_due();
    const lsn_t old_master = smlevel_0::log->old_master_lsn();
    if (due && old_master != lsn_t::null) {
      ++_write_backs;
      (void)bf_m::force_until_lsn(old_master, false).is_error();
    }
    ++_turns;
    if (_turns % 2 == 1) {
      if (due) bf_m::activate_background_flushing(nullptr);
    } else if (chkpt_m::frees_partition() || !short_of_room()) {
      _chkpt.take();
    }
  }
  // The log still names this thread's semaphore as its waiter, and the
  // semaphore goes with the thread. The log has no call to withdraw a
  // waiter; one waiting for 0 bytes is passed by on every insert.
  (void)smlevel_0::log->wait(0, _wakeup, 0).is_error();
}
