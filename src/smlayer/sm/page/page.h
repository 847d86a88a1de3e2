// Slotted pages: the 8192-byte page image every volume page has (page_s), its
// space accounting with reservations by transactions (page_s::space_t) and
// the handle through which a page fixed in the buffer pool is read and
// changed (page_p), base of every page kind of the storage manager.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>

#include "page/page_env.h"
#include "w_endian.h"

// Page image layout. Every integer is big-endian and read or written only
// through the accessors below.
//
//   Byte  Size  Field
//      0     8  lsn: hi, lo of the last change
//      8     2  pid volume
//     10     2  check of the page's bytes, set as it goes to disk (never 0)
//     12     4  pid store
//     16     4  pid page
//     20     4  next page of a chain (0 = none)
//     24     4  prev page of a chain (0 = none)
//     28     8  space tid: high, low of the reservation holder (0.0 = none)
//     36     2  space nfree    (signed) free bytes, reserved ones included
//     38     2  space nrsvd    (signed) bytes of nfree reserved
//     40     2  space xct_rsvd (signed) bytes of nrsvd freed by the holder
//     42     2  space rflag    (signed) 1 when reservations are tracked
//     44     2  data_end       offset from byte 60 past the highest data
//     46     2  nslots         (signed) slot entries, vacant ones included
//     48     2  vacant_slots   (signed)
//     50     2  tag            page kind
//     52     4  store_flags
//     56     4  page_flags
//     60  8116  data area; slot i's 4-byte entry (signed offset from byte 60,
//               -1 = vacant; unsigned length) lies at 8180 - 4 i, so the
//               slot table grows down into the data area
//   8184     8  second copy of lsn
class page_s {
 public:
  static constexpr int page_sz = 8192;
  static constexpr int hdr_sz = 60;
  static constexpr int data_sz = 8124;  // data and slot table: nfree of an empty page
  static constexpr int slot_sz = 4;
  // A piece on a page starts and ends 4-aligned.
  static constexpr int align4(int n) { return (n + 3) & ~3; }
  static constexpr int lsn2_off = 8184;

  class space_t;

  uint8_t* bytes() { return _b; }
  const uint8_t* bytes() const { return _b; }
  uint8_t* data() { return _b + hdr_sz; }
  const uint8_t* data() const { return _b + hdr_sz; }

  lsn_t lsn1() const { return {w_be::load32(_b), w_be::load32(_b + 4)}; }
  lsn_t lsn2() const { return {w_be::load32(_b + lsn2_off), w_be::load32(_b + lsn2_off + 4)}; }
  void set_lsns(const lsn_t& l) {
    w_be::store32(_b, l.hi());
    w_be::store32(_b + 4, l.lo());
    w_be::store32(_b + lsn2_off, l.hi());
    w_be::store32(_b + lsn2_off + 4, l.lo());
  }
  // A page whose LSN copies differ was torn by an interrupted write.
  bool is_torn() const { return lsn1() != lsn2(); }
  // The check in bytes 10-11: a hash of the page's bytes but the check and
  // the header fields rewritten in place (volume number, space reservation,
  // store flags; the slot table and free count are checked below), set
  // when the page is written to its volume, so that damage anywhere in it,
  // record bytes included, is found when it is read back. A check is
  // never 0: a page holding 0 there is accepted only when it was never
  // written (all zeros).
  uint16_t check() const { return w_be::load16(_b + 10); }
  uint16_t compute_check() const;
  void seal() { w_be::store16(_b + 10, compute_check()); }

  // Every page read from a volume is checked here before it is used:
  // eBADPAGE for a torn page, a check that disagrees with its bytes, a tag
  // of no page kind, a slot table or free count that disagrees with the
  // data area (page_p::check), or records its kind's readers could not read
  // (B+-tree, R-tree and map pages).
  w_rc_t check_read() const;
  // As check_read, and the page must name itself page number `page`,
  // unless it was never written (zeros).
  w_rc_t check_read(uint32_t page) const;

  lpid_t pid() const {
    return lpid_t(vid_t(w_be::load16(_b + 8)), w_be::load32(_b + 12), w_be::load32(_b + 16));
  }
  void set_pid(const lpid_t& p) {
    w_be::store16(_b + 8, p.vol());
    w_be::store16(_b + 10, 0);  // the check, set again when written
    w_be::store32(_b + 12, p.store());
    w_be::store32(_b + 16, p.page);
  }
  // Names the page by the volume it was read from.
  void ntoh(vid_t vol) { w_be::store16(_b + 8, vol); }

  uint32_t next() const { return w_be::load32(_b + 20); }
  uint32_t prev() const { return w_be::load32(_b + 24); }
  void set_next(uint32_t n) { w_be::store32(_b + 20, n); }
  void set_prev(uint32_t p) { w_be::store32(_b + 24, p); }

  uint16_t data_end() const { return w_be::load16(_b + 44); }
  void set_data_end(int v) { w_be::store16(_b + 44, static_cast<uint16_t>(v)); }
  int16_t nslots() const { return static_cast<int16_t>(w_be::load16(_b + 46)); }
  void set_nslots(int v) { w_be::store16(_b + 46, static_cast<uint16_t>(v)); }
  int16_t vacant_slots() const { return static_cast<int16_t>(w_be::load16(_b + 48)); }
  void set_vacant_slots(int v) { w_be::store16(_b + 48, static_cast<uint16_t>(v)); }
  uint16_t tag() const { return w_be::load16(_b + 50); }
  void set_tag(uint16_t t) { w_be::store16(_b + 50, t); }
  smlevel_0::store_flag_t store_flags() const {
    return static_cast<smlevel_0::store_flag_t>(w_be::load32(_b + 52));
  }
  void set_store_flags(uint32_t f) { w_be::store32(_b + 52, f); }
  uint32_t page_flags() const { return w_be::load32(_b + 56); }
  void set_page_flags(uint32_t f) { w_be::store32(_b + 56, f); }

  // Slot entries. Preconditions: 0 <= i, and the entry lies in the page.
  static int slot_pos(int i) { return 8180 - slot_sz * i; }
  int16_t slot_offset(int i) const { return static_cast<int16_t>(w_be::load16(_b + slot_pos(i))); }
  uint16_t slot_length(int i) const { return w_be::load16(_b + slot_pos(i) + 2); }
  void set_slot(int i, int offset, int length) {
    w_be::store16(_b + slot_pos(i), static_cast<uint16_t>(offset));
    w_be::store16(_b + slot_pos(i) + 2, static_cast<uint16_t>(length));
  }

  inline space_t space();

 private:
  alignas(8) uint8_t _b[page_sz];
};
static_assert(sizeof(page_s) == page_s::page_sz);

// The space accounting of a page: a view of bytes 28 to 43 of its image.
// Only record-file pages (rflag 1) track reservations: space freed by a
// transaction that may still roll back stays reserved for it. The page
// remembers one holder, the youngest transaction that freed space on it;
// xct_rsvd is what that holder freed and may reuse. The reservation lapses
// once the holder is older than the oldest active transaction.
// A null xct means the calling thread has no transaction.
class page_s::space_t {
 public:
  explicit space_t(uint8_t* page) : _p(page + 28) {}

  tid_t tid() const { return tid_t(w_be::load32(_p + 4), w_be::load32(_p)); }
  int nfree() const { return _get(8); }
  int nrsvd() const { return _get(10); }
  int xct_rsvd() const { return _get(12); }
  int rflag() const { return _get(14); }

  void init(int nfree, bool rflag);
  // Takes amt bytes where no transaction holds a reservation: only the free
  // count changes.
  void take_unreserved(int amt) { _set(8, nfree() - amt); }
  // Bytes the transaction may take.
  int usable(const page_xct_t* xct);
  // Takes amt data bytes and slot_bytes of slot entry; eRECWONTFIT when they
  // are not usable. Without do_it only tests whether they would fit.
  w_rc_t acquire(int amt, int slot_bytes, const page_xct_t* xct, bool do_it = true);
  void release(int amt, const page_xct_t* xct);
  void undo_acquire(int amt, const page_xct_t* xct);
  void undo_release(int amt, const page_xct_t* xct);
  // Drops the reservation when its holder is older than every active
  // transaction.
  void _check_reserve();

 private:
  int _get(int off) const { return static_cast<int16_t>(w_be::load16(_p + off)); }
  void _set(int off, int v);
  void _set_tid(const tid_t& t) {
    w_be::store32(_p, t.high);
    w_be::store32(_p + 4, t.low);
  }
  bool _is_holder(const page_xct_t* xct) const { return xct && xct->tid == tid(); }

  uint8_t* _p;
};

inline page_s::space_t page_s::space() { return space_t(_b); }

enum logical_operation { l_none = 0, l_set = 1, l_or = 2, l_and = 3, l_xor = 4, l_not = 5 };

// The flags the pool gives a page that a running load wrote unlogged and
// that it read back: regular and insert file at once, as no store is. The
// page's image is logged before its next change (page_p::_log_read_back).
inline bool is_read_back_mark(uint32_t flags) {
  const uint32_t mark = uint32_t{smlevel_0::st_regular} | smlevel_0::st_insert_file;
  return (flags & (mark | smlevel_0::st_tmp)) == mark;
}

// The handle of a page: the image it refers to, the latch mode held on it,
// the reference hint for the buffer pool's replacement and the page's
// last known free-space bucket.
class page_p {
 public:
  enum tag_t : uint16_t {
    t_bad_p = 0,
    t_extlink_p = 1,
    t_stnode_p = 2,
    t_keyed_p = 3,
    t_zkeyed_p = 4,
    t_btree_p = 5,
    t_file_p = 6,
    t_rtree_base_p = 7,
    t_rtree_p = 8,
    t_rdtree_p = 9,
    t_lgdata_p = 10,
    t_lgindex_p = 11,
    t_store_p = 12,
    t_any_p = 13,  // fix: whatever kind the page has; never stored
  };
  enum page_flag_t : uint32_t {
    t_virgin = 2,  // new: not to be read from its volume
    t_remote = 4,
    t_written = 8,  // read from its volume
    t_netorder = 16,
  };
  static constexpr uint8_t bucket_unknown = 255;
  static constexpr int num_buckets = 16;

  struct page_bucket_info_t {
    uint8_t old_bucket = bucket_unknown;
    bool checked = true;
    // The free-space histogram learns of this fix's changes when the page
    // is unfixed, not at each change.
    bool deferred = false;
  };

  page_p() = default;
  // Wraps an image outside the buffer pool (redo, page building) and writes
  // store_flags into it.
  page_p(page_s* s, uint32_t store_flags, int ref_bit = 1);
  page_p(const page_p& p) { _copy(p); }
  page_p& operator=(const page_p& p);
  virtual ~page_p() { destructor(); }

  static const char* tag_name(tag_t t);

  w_rc_t fix(const lpid_t& pid, tag_t tag, latch_mode_t mode, uint32_t page_flags,
             smlevel_0::store_flag_t& store_flags, bool ignore_store_id = false, int ref_bit = 1) {
    return _fix(false, pid, tag, mode, page_flags, store_flags, ignore_store_id, ref_bit);
  }
  w_rc_t conditional_fix(const lpid_t& pid, tag_t tag, latch_mode_t mode, uint32_t page_flags,
                         smlevel_0::store_flag_t& store_flags, bool ignore_store_id = false,
                         int ref_bit = 1) {
    return _fix(true, pid, tag, mode, page_flags, store_flags, ignore_store_id, ref_bit);
  }
  w_rc_t _fix(bool conditional, const lpid_t& pid, tag_t tag, latch_mode_t mode,
              uint32_t page_flags, smlevel_0::store_flag_t& store_flags, bool ignore_store_id,
              int ref_bit);
  void unfix() { _unfix(false); }
  void unfix_dirty() { _unfix(true); }
  void destructor();
  void discard();
  void _copy(const page_p& p);
  void upgrade_latch(latch_mode_t mode);
  w_rc_t upgrade_latch_if_not_block(bool& would_block);
  bool pinned_by_me() const;
  void set_ref_bit(int ref_bit) { _refbit = ref_bit; }
  // Forgets the page without unfixing it.
  void clear_page_p() {
    _pp = nullptr;
    _mode = LATCH_NL;
  }
  void set_dirty() const;
  bool is_dirty() const;

  // Page level.
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags, bool log_it = true);
  w_rc_t link_up(uint32_t prev, uint32_t next);
  lpid_t pid() const { return _pp->pid(); }
  void set_vid(vid_t vol) { _pp->ntoh(vol); }
  uint32_t next() const { return _pp->next(); }
  uint32_t prev() const { return _pp->prev(); }
  tag_t tag() const { return static_cast<tag_t>(_pp->tag()); }
  int nslots() const { return _pp->nslots(); }
  uint32_t page_flags() const { return _pp->page_flags(); }
  smlevel_0::store_flag_t store_flags() const { return _pp->store_flags(); }
  // Pages are checked for tearing when read (page_s::check_read), so the
  // copies of a page in memory always agree.
  // Logs the image of a page the pool marked as read back from a running
  // load's unlogged writes (see page_log_i::page_read_back).
  w_rc_t _log_read_back();
  lsn_t lsn() const;
  void set_lsn(const lsn_t& l) { _pp->set_lsns(l); }
  // The pool's mark of the page's contents (page_bf_i::version): equal at
  // two fixes only when the page did not change between them. Unlike the
  // LSN it moves with changes that are not logged. 0 for an image outside
  // any pool, which only its holder changes.
  uint64_t version() const;
  bool is_fixed() const { return _pp != nullptr; }
  latch_mode_t latch_mode() const { return _pp ? _mode : LATCH_NL; }
  page_s& persistent_part() { return *_pp; }
  const page_s& persistent_part() const { return *_pp; }
  page_s* _pp_ptr() const { return _pp; }
  bool rsvd_mode() const { return rsvd_mode(tag()); }
  static bool rsvd_mode(tag_t t) { return t == t_file_p; }
  void ntoh() {}
  static int hdr_size() { return page_s::hdr_sz + 8; }

  // Slot access; no checks beyond is_tuple_valid's.
  int tuple_size(int idx) const { return _pp->slot_length(idx); }
  uint8_t* tuple_addr(int idx) const { return _pp->data() + _pp->slot_offset(idx); }
  bool is_tuple_valid(int idx) const {
    return idx >= 0 && idx < _pp->nslots() && _pp->slot_offset(idx) >= 0;
  }

  // Slot operations; violated preconditions stop the process.
  w_rc_t insert_expand(int idx, int cnt, const cvec_t vec[], bool log_it = true, bool do_it = true);
  w_rc_t remove_compress(int idx, int cnt);
  w_rc_t reclaim(int idx, const cvec_t& vec, bool log_it = true);
  // A new last slot of size bytes without a log record, for a page of a
  // temporary store that only the fixing transaction can reach: the address
  // the caller writes the bytes at before anyone else sees the page. Null,
  // the page unchanged, when the page holds a space reservation or the bytes
  // and their slot entry do not fit the free or the contiguous free space.
  uint8_t* take_unlogged(int size, int& idx);
  // The same on the page's image alone, for a thread other than the one
  // that fixed the page; that one marks the page dirty.
  static uint8_t* take_unlogged(page_s& page, int size, int& idx);
  // The bytes take_unlogged can still give the page (a slot entry and the
  // tuple rounded up to 4 bytes), reservations aside.
  static int unlogged_room(page_s& page) {
    return std::min(contig_space(page), static_cast<int>(page.space().nfree()));
  }
  w_rc_t mark_free(int idx);
  w_rc_t find_slot(int space, int& idx, int start = 0);
  w_rc_t next_slot(int space, int& idx);
  w_rc_t splice(int idx, int start, int len, const cvec_t& vec);
  struct splice_info_t {
    uint16_t start;
    uint16_t len;
    const cvec_t& data;
  };
  // Applies the entries last, last - 1, ... 0, each as one splice; stops at
  // the first that fails.
  w_rc_t splice(int idx, int last, const splice_info_t info[]);
  w_rc_t paste(int idx, int start, const cvec_t& vec);
  w_rc_t cut(int idx, int start, int len);
  w_rc_t overwrite(int idx, int start, const cvec_t& vec);
  w_rc_t shift(int idx1, int off1, int len, int idx2, int off2);
  w_rc_t merge_slots(int idx, int off1, int off2);
  w_rc_t split_slot(int idx, int off, const cvec_t& vec1, const cvec_t& vec2);
  w_rc_t set_byte(int idx, uint8_t bits, logical_operation op);
  w_rc_t set_bit(int idx, int bit);
  w_rc_t clr_bit(int idx, int bit);

  // Space and buckets.
  int usable_space();
  int used_space() { return page_s::data_sz - usable_space(); }
  int contig_space() const { return contig_space(*_pp); }
  static int contig_space(const page_s& page) {
    return page_s::data_sz - page_s::slot_sz * page.nslots() - page.data_end();
  }
  int free_space4bucket() {
    page_s::space_t s = _pp->space();
    return s.nfree() - s.nrsvd() + s.xct_rsvd();
  }
  int bucket() { return free_space2bucket(free_space4bucket()); }
  void init_bucket_info() { init_bucket_info(t_any_p, 0); }
  void init_bucket_info(tag_t tag, uint32_t page_flags);
  w_rc_t update_bucket_info();
  // Until the page is unfixed, space taken on it is not reported to the
  // free-space histogram change by change: for a page of a file only the
  // fixing transaction can reach (its store locked EX), whose free space
  // nobody else searches meanwhile.
  void defer_bucket_updates() { _bucket.deferred = true; }
  const page_bucket_info_t& bucket_info() const { return _bucket; }
  static int free_space2bucket(int f) { return (f >> 9) & 0xF; }
  static int bucket2free_space(int b) { return b < num_buckets - 1 ? (b + 1) * 512 - 1 : 8108; }
  void page_usage(int& data, int& header, int& unused, int& alignment, tag_t& tag,
                  int& nslots) const;
  // True when the slots and the space counts agree with each other.
  bool check() const;

  // Rebuilds the data area without holes; slot keep_last, when in use,
  // goes last.
  void _compress(int keep_last = -1);

 protected:
  void _unfix(bool dirty);
  // The calling thread's transaction, or null.
  const page_xct_t* _xct(page_xct_t& buf) const;
  bool _in_pool() const { return page_env::bf && page_env::bf->is_bf_page(_pp, false); }
  // Before the first byte of a change (its space counts included): a page
  // of a temporary store is never logged, so the transaction is told.
  void _changing(bool fresh = false) const {
    if ((_pp->store_flags() & smlevel_0::st_tmp) && page_env::xct && _in_pool()) {
      page_env::xct->tmp_page_changing(*this, fresh);
    }
  }
  // A log write when a log is present, else only the dirty mark.
  template <typename F>
  w_rc_t _log(F write);
  void _shift_compress(int idx1, int off1, int len, int idx2, int off2);
  // Takes amt data and slot_bytes entry bytes for a change about to be made;
  // a record-file page tells the extent histogram of its new bucket first.
  // Nothing is taken on failure.
  w_rc_t _take_space(int amt, int slot_bytes, const page_xct_t* x);
  // Gives back what _take_space took when the change could not be logged.
  void _give_back(int amt, const page_xct_t* x);
  // Whether a record of `space` bytes, its slot entry included, fits in a
  // new slot: the entry comes out of unreserved space.
  w_rc_t _new_slot_fits(int space);

  page_s* _pp = nullptr;
  latch_mode_t _mode = LATCH_NL;
  int _refbit = 0;
  page_bucket_info_t _bucket;
};
