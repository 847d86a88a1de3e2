// The log record writers: whether a change is logged, and the round trip of
// a record through the calling thread's transaction's log buffer. Also the
// page layer's view of transactions and writers (page_env).
#include <memory>
#include <new>
#include <utility>

#include "base/sm_base.h"
#include "log/log.h"
#include "log/srv_log.h"
#include "page/page_env.h"
#include "recovery/chkpt_serial.h"
#include "recovery/restart.h"
#include "volume/vol_env.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// Turns changes into log records, or decides that a change needs none. The free log_ functions
// each pass through one of three gates, write_a, write_b or write_c, which differ in how they
// treat a missing transaction, switched-off logging and temporary pages. A gate that lets the
// record through calls write, which builds it in the transaction's own buffer. The adapter classes
// further down carry calls from the page and volume layers to these functions and to the calling
// thread's transaction. The two install functions at the end publish the adapters through page_env
// and vol_env.
bool log_exists() { return smlevel_0::log != nullptr && smlevel_0::logging_enabled; }

// Builds Rec in the transaction's buffer and hands it back with page.
template <typename Rec, typename... A>
w_rc_t write(xct_t* x, const page_p* page, A&&... args) {
  logrec_t* r = nullptr;
  // An error from get_logbuf returns here, before anything is built, so give_logbuf sees only a
  // buffer that was really obtained. Rec is then constructed in place over that buffer: it has to
  // fit there and must not need its destructor, since none is run.
  W_DO(x->get_logbuf(r));
  ::new (static_cast<void*>(r)) Rec(std::forward<A>(args)...);
  x->give_logbuf(r, page);
  return RCOK;
}

// A page change that is not logged still has to reach the disk.
void mark_dirty(const page_p& page) {
  // The pool pointer is tested first because none may be installed. A page outside the pool, such
  // as a work page, has no frame to mark and is passed over.
  if (page_env::bf && page_env::bf->is_bf_page(page._pp_ptr(), true)) {
    page_env::bf->set_dirty(page._pp_ptr());
  }
}

// Records without a page.
template <typename Rec, typename... A>
w_rc_t write_a(A&&... args) {
  xct_t* x = xct();
  // Each of these three conditions alone makes the call succeed without a record, so RCOK does not
  // tell the caller that something was logged.
  if (!log_exists() || x == nullptr || !xct_t::is_log_on()) return RCOK;
  return write<Rec>(x, nullptr, std::forward<A>(args)...);
}

// Extent and store records: logged even where the thread switched logging
// off, since restart needs every change of the volume's space maps.
template <typename Rec, typename... A>
w_rc_t write_b(const page_p& page, A&&... args) {
  // The log is tested before the transaction: without a log the change needs no transaction and
  // only dirties its page. With a log, a missing transaction is an error and not a silent skip,
  // because the record may not be lost.
  if (!log_exists()) {
    mark_dirty(page);
    return RCOK;
  }
  xct_t* x = xct();
  if (x == nullptr) return RC(fcINTERNAL);
  // The page is passed twice, once as the address that goes to give_logbuf and once as the first
  // constructor argument of the record.
  return write<Rec>(x, &page, page, std::forward<A>(args)...);
}

// Page and index records.
template <typename Rec, typename... A>
w_rc_t write_c(const page_p& page, A&&... args) {
  xct_t* x = xct();
  // One of the four conditions is enough to skip the record. A page with st_tmp set takes this way
  // even when the log is open and the transaction has logging on, which is why tmp_images_t has to
  // keep before-images of such pages.
  if (!log_exists() || (page.store_flags() & smlevel_0::st_tmp) || x == nullptr ||
      !xct_t::is_log_on()) {
    mark_dirty(page);
    return RCOK;
  }
  // A page a running load wrote unlogged and the pool read back takes no
  // logged change before its image (page_p::_log_read_back); one whose
  // image was refused for log space refuses the change the same way.
  if (is_read_back_mark(page.store_flags()) && !x->rolling_back() && x->state() == xct_active)
    return RC(eOUTOFLOGSPACE);
  // A transaction that is rolling back, or is no longer active, gets here even with a page that
  // carries the read-back mark; the refusal above is for forward work only.
  return write<Rec>(x, &page, page, std::forward<A>(args)...);
}

}  // namespace

w_rc_t log_comment(const char* text) { return write_a<comment_log>(text); }
w_rc_t log_compensate(const lsn_t& undo_nxt) { return write_a<compensate_log>(undo_nxt); }
w_rc_t log_xct_freeing_space() { return write_a<xct_freeing_space_log>(); }
w_rc_t log_xct_end() { return write_a<xct_end_log>(); }
w_rc_t log_xct_prepare_st(const gtid_t* gtid, const server_handle_t& coordinator) {
  return write_a<xct_prepare_st_log>(gtid, coordinator);
}
w_rc_t log_xct_prepare_lk(int count, lock_mode_t mode, const lockid_t* locks) {
  return write_a<xct_prepare_lk_log>(count, mode, locks);
}
w_rc_t log_xct_prepare_alk(int count, const lockid_t* locks, const lock_mode_t* modes) {
  return write_a<xct_prepare_alk_log>(count, locks, modes);
}
w_rc_t log_xct_prepare_stores(int count, const stid_t* stores) {
  return write_a<xct_prepare_stores_log>(count, stores);
}
// The counts are exclusive, IX and SIX locks and then extents, the same four and in the same order
// that xct_t::check_lock_totals compares with the locks actually held.
w_rc_t log_xct_prepare_fi(int ex_count, int ix_count, int six_count, int extent_count,
                          const lsn_t& first_lsn) {
  return write_a<xct_prepare_fi_log>(ex_count, ix_count, six_count, extent_count, first_lsn);
}

// The extent and store writers from here to log_store_operation use write_b, so an
// xct_log_switch_t around the caller does not suppress them, and they fail with fcINTERNAL on a
// thread without a transaction.
w_rc_t log_alloc_pages_in_ext(const page_p& page, uint32_t ext, const Pmap& pmap) {
  return write_b<alloc_pages_in_ext_log>(page, ext, pmap);
}
w_rc_t log_free_pages_in_ext(const page_p& page, uint32_t ext, const Pmap& pmap) {
  return write_b<free_pages_in_ext_log>(page, ext, pmap);
}
w_rc_t log_create_ext_list(const page_p& page, const stid_t& stid, uint32_t prev, uint32_t next,
                           uint32_t count, const uint32_t* list) {
  return write_b<create_ext_list_log>(page, stid, prev, next, count, list);
}
w_rc_t log_free_ext_list(const page_p& page, const stid_t& stid, uint32_t head, uint32_t count) {
  return write_b<free_ext_list_log>(page, stid, head, count);
}
w_rc_t log_set_ext_next(const page_p& page, uint32_t ext, uint32_t new_next) {
  return write_b<set_ext_next_log>(page, ext, new_next);
}
w_rc_t log_store_operation(const page_p& page, const store_operation_param& operation) {
  return write_b<store_operation_log>(page, operation);
}

// From here on the page and index writers use write_c. Besides an error from get_logbuf they can
// return eOUTOFLOGSPACE for a page still waiting for its image, so callers have to check the
// result.
w_rc_t log_page_init(const page_p& page) { return write_c<page_init_log>(page); }
w_rc_t log_page_link(const page_p& page, uint32_t new_prev, uint32_t new_next) {
  return write_c<page_link_log>(page, new_prev, new_next);
}
w_rc_t log_page_insert(const page_p& page, int idx, int cnt, const cvec_t* vecs) {
  return write_c<page_insert_log>(page, idx, cnt, vecs);
}
w_rc_t log_page_remove(const page_p& page, int idx, int cnt) {
  return write_c<page_remove_log>(page, idx, cnt);
}
// By its gate this is a page record like its neighbours, but the adapter that offers it is
// writers_for_volumes and not writers_for_pages.
w_rc_t log_page_format(const page_p& page, int idx, int cnt, const cvec_t* vecs) {
  return write_c<page_format_log>(page, idx, cnt, vecs);
}
w_rc_t log_page_mark(const page_p& page, int idx) { return write_c<page_mark_log>(page, idx); }
w_rc_t log_page_reclaim(const page_p& page, int idx, const cvec_t& vec) {
  return write_c<page_reclaim_log>(page, idx, vec);
}
w_rc_t log_page_splice(const page_p& page, int idx, int start, int old_len, const cvec_t& vec) {
  return write_c<page_splice_log>(page, idx, start, old_len, vec);
}
w_rc_t log_page_shift(const page_p& page, int from_slot, uint16_t from_offset, uint16_t length,
                      int to_slot, uint16_t to_offset) {
  return write_c<page_shift_log>(page, from_slot, from_offset, length, to_slot, to_offset);
}
w_rc_t log_page_splicez(const page_p& page, int idx, int start, int old_len, int old_saved,
                        int new_saved, const cvec_t& vec) {
  return write_c<page_splicez_log>(page, idx, start, old_len, old_saved, new_saved, vec);
}
w_rc_t log_page_set_byte(const page_p& page, int idx, uint8_t old, uint8_t operand,
                         logical_operation op) {
  return write_c<page_set_byte_log>(page, idx, old, operand, op);
}
w_rc_t log_page_set_bit(const page_p& page, int idx, int bit) {
  return write_c<page_set_bit_log>(page, idx, bit);
}
w_rc_t log_page_clr_bit(const page_p& page, int idx, int bit) {
  return write_c<page_clr_bit_log>(page, idx, bit);
}
w_rc_t log_page_image(const page_p& page) { return write_c<page_image_log>(page); }
w_rc_t log_btree_purge(const page_p& root) { return write_c<btree_purge_log>(root); }
w_rc_t log_btree_insert(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                        bool unique, bool key_locked) {
  return write_c<btree_insert_log>(page, idx, key, el, unique, key_locked);
}
w_rc_t log_btree_remove(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                        bool unique, bool key_locked) {
  return write_c<btree_remove_log>(page, idx, key, el, unique, key_locked);
}
w_rc_t log_rtree_insert(const page_p& page, int idx, const nbox_t& key, const cvec_t& el) {
  return write_c<rtree_insert_log>(page, idx, key, el);
}
w_rc_t log_rtree_remove(const page_p& page, int idx, const nbox_t& key, const cvec_t& el) {
  return write_c<rtree_remove_log>(page, idx, key, el);
}

// ------------------------------------------------------------- page_env

namespace {

// Keeps no state of its own: each method asks for the calling thread's transaction or the shared
// table at the time of the call, so the one static instance can serve many threads.
class xct_for_pages : public page_xct_i {
 public:
  // On false, out has not been touched, so its fields may be read only after a true result.
  bool current(page_xct_t& out) override {
    xct_t* x = xct();
    if (x == nullptr) return false;
    out.tid = x->tid();
    // A rollback to a save point or an anchor takes back what it freed as an
    // abort does.
    out.aborting = x->state() == xct_aborting || x->rolling_back();
    out.last_lsn = x->last_lsn();
    return true;
  }
  tid_t oldest_tid() override { return xct_t::oldest_tid(); }
  // Active here means still in the table. look_up compares ids and not states, so a prepared or
  // ended transaction counts until its xct_t is destroyed.
  bool active(const tid_t& tid) override { return xct_t::look_up(tid) != nullptr; }
  // The transaction whose record restart's redo pass is applying; null
  // while none is.
  const tid_t* redo_tid() override {
    const tid_t* t = restart_m::redo_tid();
    // restart_m marks "none" with a null id behind a valid pointer, while the page layer expects a
    // null pointer, so the one is turned into the other here.
    return *t == tid_t::null ? nullptr : t;
  }
  void tmp_page_changing(const page_p& page, bool fresh) override {
    // Without a transaction there is no set of before-images the page could belong to, so the
    // change is simply let pass.
    if (xct_t* x = xct()) x->tmp_page_changing(page, fresh);
  }
};

class writers_for_pages : public page_log_i {
 public:
  w_rc_t page_init(page_p& p) override { return log_page_init(p); }
  w_rc_t page_link(page_p& p, uint32_t prev, uint32_t next) override {
    return log_page_link(p, prev, next);
  }
  w_rc_t page_insert(page_p& p, int idx, int cnt, const cvec_t* vec) override {
    return log_page_insert(p, idx, cnt, vec);
  }
  w_rc_t page_remove(page_p& p, int idx, int cnt) override { return log_page_remove(p, idx, cnt); }
  w_rc_t page_mark(page_p& p, int idx) override { return log_page_mark(p, idx); }
  w_rc_t page_reclaim(page_p& p, int idx, const cvec_t& vec) override {
    return log_page_reclaim(p, idx, vec);
  }
  w_rc_t page_splice(page_p& p, int idx, int start, int len, const cvec_t& vec) override {
    return log_page_splice(p, idx, start, len, vec);
  }
  w_rc_t page_splicez(page_p& p, int idx, int start, int len, int osave, int nsave,
                      const cvec_t& vec) override {
    return log_page_splicez(p, idx, start, len, osave, nsave, vec);
  }
  w_rc_t page_shift(page_p& p, int idx1, int off1, int len, int idx2, int off2) override {
    // Offsets and length arrive as int but are recorded in 16 bits, so they must lie between 0 and
    // 65535. A value of 70000 would be recorded as 4464.
    return log_page_shift(p, idx1, static_cast<uint16_t>(off1), static_cast<uint16_t>(len), idx2,
                          static_cast<uint16_t>(off2));
  }
  w_rc_t page_set_byte(page_p& p, int idx, uint8_t old, uint8_t bits, int op) override {
    // The cast checks nothing, so op has to be the integer value of a logical_operation.
    return log_page_set_byte(p, idx, old, bits, static_cast<logical_operation>(op));
  }
  w_rc_t page_set_bit(page_p& p, int idx, int bit) override {
    return log_page_set_bit(p, idx, bit);
  }
  w_rc_t page_clr_bit(page_p& p, int idx, int bit) override {
    return log_page_clr_bit(p, idx, bit);
  }
  w_rc_t page_read_back(page_p& p) override {
    // A rollback logs no image (its reserve holds none): the pages it
    // changes of a load's are given back with the load.
    xct_t* x = xct();
    // Leaving here keeps the page's flags as they are. The result is RCOK although no image was
    // logged, and write_c lets the later changes of such a transaction through by the same tests
    // of its state.
    if (x == nullptr || x->rolling_back() || x->state() != xct_active) return RCOK;
    page_s& pp = p.persistent_part();
    const uint32_t flags = pp.store_flags();
    // Only the st_insert_file bit is cleared; the other flags stay. This has to come before
    // log_page_image, which goes through write_c: that gate reads these same flags, and the record
    // is built from the page as it stands at that moment.
    pp.set_store_flags(
        static_cast<smlevel_0::store_flag_t>(flags & ~uint32_t{smlevel_0::st_insert_file}));
    const w_rc_t rc = log_page_image(p);
    // If the image could not be logged, the complete old flags go back. The page then still shows
    // that its image is missing, so write_c keeps refusing logged changes to it and a later call
    // can try again.
    if (rc.is_error()) pp.set_store_flags(static_cast<smlevel_0::store_flag_t>(flags));
    return rc;
  }
};

// The volume layer's view of the calling thread's transaction.
class xct_for_volumes : public vol_xct_i {
 public:
  // Callers need a true answer from this before they use the methods that forward to the
  // transaction, since those use xct() without testing it. Only in_restart and thread_stats do
  // without a transaction.
  bool attached() override { return xct() != nullptr; }
  lsn_t anchor(bool grab) override { return xct()->anchor(grab); }
  void release_anchor(bool compensate) override { xct()->release_anchor(compensate); }
  void compensate(const lsn_t& anchor, bool undoable) override {
    xct()->compensate(anchor, undoable);
  }
  w_rc_t rollback(const lsn_t& to) override { return xct()->rollback(to); }
  void keep_tmp_images() override { xct()->keep_tmp_images(); }
  void release_tmp_images(bool restore) override { xct()->release_tmp_images(restore); }
  void flush_logbuf() override { xct()->flush_logbuf(); }
  // The result is the setting before the call, true for on, and is what restore_log_state expects
  // as previous. The saved argument is only passed along; xct_t does not use it.
  bool set_log_state(bool on, bool& saved) override {
    return xct()->set_log_state(on ? xct_t::ON : xct_t::OFF, saved) == xct_t::ON;
  }
  void restore_log_state(bool previous, bool saved) override {
    xct()->restore_log_state(previous ? xct_t::ON : xct_t::OFF, saved);
  }
  void set_alloced() override { xct()->set_alloced(); }
  void set_freed() override { xct()->set_freed(); }
  void add_load_store(const stid_t& stid) override { xct()->AddLoadStore(stid); }
  void add_store_to_free(const stid_t& stid) override { xct()->AddStoreToFree(stid); }
  bool in_restart() override {
    // The mode is copied once so that the three comparisons judge the same value.
    const auto m = smlevel_0::operating_mode;
    return m == smlevel_0::t_in_analysis || m == smlevel_0::t_in_redo || m == smlevel_0::t_in_undo;
  }
  bool rolling_back() override { return xct()->rolling_back(); }
  // The volume layer's counters have a record of their own shape; they are
  // kept for the whole process.
  vol_thread_stats_t& thread_stats() override { return _stats; }

 private:
  vol_thread_stats_t _stats;
};

// The volume layer's records, written through the transaction's writers;
// mount and dismount records go into the log directly, outside any
// transaction.
class writers_for_volumes : public vol_log_i {
 public:
  bool logging_enabled() override { return smlevel_0::logging_enabled; }
  w_rc_t page_format(page_p& page, int idx, int cnt, const cvec_t* vec) override {
    return log_page_format(page, idx, cnt, vec);
  }
  w_rc_t alloc_pages_in_ext(page_p& page, uint32_t ext, const Pmap& pages) override {
    return log_alloc_pages_in_ext(page, ext, pages);
  }
  w_rc_t free_pages_in_ext(page_p& page, uint32_t ext, const Pmap& pages) override {
    return log_free_pages_in_ext(page, ext, pages);
  }
  w_rc_t create_ext_list(page_p& page, const stid_t& stid, uint32_t prev, uint32_t next, int count,
                         const uint32_t* exts) override {
    return log_create_ext_list(page, stid, prev, next, static_cast<uint32_t>(count), exts);
  }
  w_rc_t free_ext_list(page_p& page, const stid_t& stid, uint32_t first, int count) override {
    return log_free_ext_list(page, stid, first, static_cast<uint32_t>(count));
  }
  w_rc_t set_ext_next(page_p& page, uint32_t ext, uint32_t next) override {
    return log_set_ext_next(page, ext, next);
  }
  w_rc_t store_operation(page_p& page, const store_operation_param& op) override {
    return log_store_operation(page, op);
  }
  w_rc_t mount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) override {
    return insert_direct<mount_vol_log>(dev, vol, prev, lsn);
  }
  w_rc_t dismount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) override {
    return insert_direct<dismount_vol_log>(dev, vol, prev, lsn);
  }
  void chkpt_mutex_acquire() override { chkpt_serial_m::chkpt_mutex_acquire(); }
  void chkpt_mutex_release() override { chkpt_serial_m::chkpt_mutex_release(); }
  identity_t identity() override {
    identity_t i;
    const log_base::identity_t& own = log_base::identity();
    // An identity counts as kept only while a log is open. Without one, durable and master also
    // keep the values identity_t starts with, while id, made_now and dir are filled in regardless.
    i.kept = own.kept && smlevel_0::log != nullptr;
    i.id = own.id;
    i.made_now = own.made_now;
    if (smlevel_0::log != nullptr) {
      i.durable = smlevel_0::log->durable_lsn();
      i.master = smlevel_0::log->master_lsn();
    }
    i.dir = srv_log::_logdir;
    return i;
  }
  w_rc_t take_identity(uint64_t& id) override { return log_base::take_identity(id); }
  lsn_t recorded_position(const lvid_t& vol) override {
    // The two halves of the volume id form one 64-bit key, so high 1 with low 2 gives 4294967298.
    // The widening has to come before the shift by 32, and record_position must build its key the
    // same way or the position would not be found again.
    return log_base::recorded_position((uint64_t{vol.high} << 32) | vol.low);
  }
  w_rc_t record_position(const lvid_t& vol, const lsn_t& at) override {
    return log_base::record_position((uint64_t{vol.high} << 32) | vol.low, at);
  }
  w_rc_t refuse(const std::string& line, uint32_t err) override {
    return log_base::refuse(line, err);
  }

 private:
  // The record carries no transaction; its prev chains the mount history.
  template <typename Rec>
  static w_rc_t insert_direct(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) {
    // Cleared before the test below, so that a caller who gets RCOK without a log sees a null
    // position and not a leftover one.
    lsn = lsn_t::null;
    if (smlevel_0::log == nullptr || !smlevel_0::logging_enabled) return RCOK;
    // buf owns the memory throughout. Rec is built over the logrec_t in it and r is only a typed
    // view, so r must not be used once buf is gone.
    std::unique_ptr<logrec_t> buf(new logrec_t);
    auto* r = ::new (static_cast<void*>(buf.get())) Rec(dev, vol);
    r->fill_xct_attr(tid_t::null, prev);
    return smlevel_0::log->insert(*r, &lsn);
  }
};

}  // namespace

// The adapters are made on the first call and live as long as the process, so the published
// pointers stay valid. Whether vol_env::log is null is settled by the state of smlevel_0::log at
// this moment, so the call belongs after the log has been opened and has to be repeated if that
// changes.
void xct_install_vol_env() {
  static xct_for_volumes xcts;
  static writers_for_volumes writers;
  vol_env::xct = &xcts;
  vol_env::log = smlevel_0::log ? &writers : nullptr;
}

// Unlike vol_env::log, page_env::log is set even when there is no log, because the page writers
// are then still needed to mark changed pages dirty.
void xct_install_page_env() {
  static xct_for_pages xcts;
  static writers_for_pages writers;
  page_env::xct = &xcts;
  page_env::log = &writers;
}
