// Slotted pages: space accounting, handle life and every slot operation with
// its log record. Record data lives in 4-byte aligned pieces from byte 60 up;
// removing a record leaves a hole, and holes are gathered only when an
// insertion or growth needs more contiguous space than lies after data_end.
#include "page/page.h"

#include <cstring>
#include <ostream>

#include "vec_t.h"
#include "volume/vol.h"
#include "w_check.h"

page_bf_i* page_env::bf = nullptr;
page_xct_i* page_env::xct = nullptr;
page_log_i* page_env::log = nullptr;
page_histo_i* page_env::histo = nullptr;

namespace {

// Scratch area of compaction. The storage manager's threads share one
// process thread and none of its users blocks, so one area per process
// thread needs no lock.
alignas(8) thread_local uint8_t scratch[page_s::data_sz];

constexpr int32_t wait_forever = -1;

// True when no two of the pieces the slots in use point to share a byte.
// Every slot in use is known to be 4-aligned and to end by data_end, so a
// piece is a run of whole 4-byte units: one bit per unit marks them, a
// 64-bit word (256 bytes of data) at a time.
bool pieces_disjoint(const page_s& p, int n, int end) {
  constexpr int unit_words = (page_s::data_sz / 4 + 63) / 64;
  uint64_t map[unit_words];
  std::memset(map, 0, sizeof(uint64_t) * ((end / 4 + 63) / 64));
  for (int i = 0; i < n; ++i) {
    const int off = p.slot_offset(i);
    const int len = page_s::align4(p.slot_length(i));
    if (off < 0 || len == 0) continue;
    const int first = off / 4, last = (off + len) / 4 - 1;  // units, both inside
    const int wf = first / 64, wl = last / 64;
    const uint64_t head = ~uint64_t{0} << (first % 64);
    const uint64_t tail = ~uint64_t{0} >> (63 - last % 64);
    if (wf == wl) {
      if (map[wf] & head & tail) return false;
      map[wf] |= head & tail;
      continue;
    }
    if (map[wf] & head) return false;
    map[wf] |= head;
    for (int w = wf + 1; w < wl; ++w) {
      if (map[w] != 0) return false;
      map[w] = ~uint64_t{0};
    }
    if (map[wl] & tail) return false;
    map[wl] |= tail;
  }
  return true;
}

// True when the slot table and the space count agree with the data area: every
// slot in use lies 4-aligned below data_end, no two overlap, a vacant slot is
// (-1, 0), and nfree is exactly what the slots leave.
bool slots_consistent(const page_s& p) {
  const int n = p.nslots();
  const int end = p.data_end();
  if (n < 0 || end > page_s::data_sz - page_s::slot_sz * n) return false;
  int used = 0;
  // While each piece starts at or past the end of every piece before it (the
  // order records are placed in), none can overlap; the unit map is needed
  // only once one starts lower.
  int top = 0;
  bool ascending = true;
  for (int i = 0; i < n; ++i) {
    const int off = p.slot_offset(i);
    const int len = page_s::align4(p.slot_length(i));
    used += len + page_s::slot_sz;
    if (off < 0) {
      if (off != -1 || len != 0) return false;
      continue;
    }
    if ((off & 3) != 0 || off + len > end) return false;
    if (len == 0) continue;  // an empty piece shares no byte
    if (off < top) {
      ascending = false;
    } else {
      top = off + len;
    }
  }
  const int nfree = static_cast<int16_t>(w_be::load16(p.bytes() + 36));
  if (nfree != page_s::data_sz - used) return false;
  return ascending || pieces_disjoint(p, n, end);
}

// Slot i in use: the kinds below keep their records in slots 0 .. nslots-1
// without holes.
bool in_use(const page_s& p, int i) { return i < p.nslots() && p.slot_offset(i) >= 0; }

const uint8_t* record(const page_s& p, int i) { return p.data() + p.slot_offset(i); }

int16_t load_s16(const uint8_t* b) { return static_cast<int16_t>(w_be::load16(b)); }

// Prefix-compressed entries (zkeyed.h) in slots 1 .. nslots-1: their fields
// fit their records, the first has no prefix and none has a prefix longer
// than the key before it, so every key can be rebuilt from the entries
// before it. On a B+-tree page (trailer_min 2 on a leaf, 6 above) each also
// ends in a trailer whose key length lies inside the key part.
bool zkeyed_entries_sound(const page_s& p, int trailer_min) {
  int prev_n = 0;
  for (int i = 1; i < p.nslots(); ++i) {
    if (!in_use(p, i)) return false;
    const uint8_t* r = record(p, i);
    const int rlen = p.slot_length(i);
    if (rlen < 4) return false;
    const int px = load_s16(r);
    const int n = load_s16(r + 2);
    if (px < 0 || px > n || 4 + n - px > rlen) return false;
    if (px > (i == 1 ? 0 : prev_n)) return false;
    if (trailer_min > 0) {
      const int tlen = rlen - 4 - (n - px);
      if (tlen < trailer_min || w_be::load16(r + 4 + n - px) > n) return false;
    }
    prev_n = n;
  }
  return true;
}

// B+-tree pages: a 12-byte header with a level of at least 1, and entries as
// above; or no slot at all, as the undo of the page's format leaves it (it
// takes the header away and keeps the tag; the pool writes such a page, and
// restart's redo reads it back for a later format).
bool btree_sound(const page_s& p) {
  if (p.nslots() == 0) return true;
  if (!in_use(p, 0) || p.slot_length(0) < 12) return false;
  const int level = load_s16(record(p, 0) + 8);
  if (level < 1) return false;
  return zkeyed_entries_sound(p, level == 1 ? 2 : 6);
}

// R-tree pages: a 16-byte control record with a dimension a box can have,
// and keyed entries (keyed.h) whose 8-byte header, key and element fit the
// record; or no slot at all, as the undo of the page's format leaves it.
bool rtree_sound(const page_s& p) {
  if (p.nslots() == 0) return true;
  if (!in_use(p, 0) || p.slot_length(0) < 16) return false;
  const int dim = load_s16(record(p, 0) + 14);
  if (dim < 0 || dim > 4) return false;
  for (int i = 1; i < p.nslots(); ++i) {
    if (!in_use(p, i)) return false;
    const uint8_t* r = record(p, i);
    const int rlen = p.slot_length(i);
    if (rlen < 8 || 8 + w_be::load16(r) + w_be::load16(r + 2) > rlen) return false;
  }
  return true;
}

// Zeros but for the volume number, which the reader sets to the volume the
// page was read from.
bool never_written(const page_s& p) {
  const uint8_t* b = p.bytes();
  constexpr int after_vol = 10;
  for (int i = 0; i < 8; ++i)
    if (b[i] != 0) return false;
  return b[after_vol] == 0 &&
         std::memcmp(b + after_vol, b + after_vol + 1, page_s::page_sz - after_vol - 1) == 0;
}

// What a page's kind needs beyond a sound slot table before its readers,
// which trust their records' fields, may see it.
bool kind_sound(const page_s& p) {
  // A plain keyed page is only a slotted page here: no kind stores one on its
  // own (tests use the tag for raw records), and its entry readers are
  // reached through the R-tree kinds.
  switch (p.tag()) {
    case page_p::t_btree_p:
      return btree_sound(p);
    case page_p::t_zkeyed_p:
      return p.nslots() == 0 || (in_use(p, 0) && zkeyed_entries_sound(p, 0));
    case page_p::t_rtree_base_p:
    case page_p::t_rtree_p:
    case page_p::t_rdtree_p:
      return rtree_sound(p);
    case page_p::t_extlink_p:
      return in_use(p, 0) && p.slot_length(0) >= extlink_p::record_size;
    case page_p::t_stnode_p:
      return in_use(p, 0) && p.slot_length(0) >= stnode_p::record_size;
    default:
      return true;
  }
}

}  // namespace

uint16_t page_s::compute_check() const {
  // Four multiplicative hashes over interleaved 8-byte words (independent,
  // so they run side by side); the lanes are combined into one hash, then
  // folded. Header fields that change in place while the page may be on its
  // way to disk under a shared latch count as 0, and so does the check:
  // the volume number (the volume it is mounted as, written in by a read),
  // the space reservation (a lapsed one is cleared by whoever looks) and
  // the store flags (taken from the store directory at each fix).
  // Each lane is a chain of multiplications, so the lanes are kept in
  // registers and the header's fields are masked out of its words as they
  // are loaded rather than copied out first.
  constexpr uint64_t prime = 1099511628211ull;
  constexpr uint64_t low4 = 0x00000000FFFFFFFFull;  // bytes 4-7 of a word
  constexpr uint64_t high4 = ~low4;                 // bytes 0-3 of a word
  // Words 0-7: bytes 8-11 (volume number, check), 28-43 (reservation: tid,
  // nfree, nrsvd, xct_rsvd, rflag) and 52-55 (store flags) count as 0.
  constexpr uint64_t head_mask[8] = {~0ull, low4, ~0ull, high4, 0, low4, high4, ~0ull};
  uint64_t h0 = 14695981039346656037ull, h1 = 0x9e3779b97f4a7c15ull, h2 = 0xc2b2ae3d27d4eb4full,
           h3 = 0x165667b19e3779f9ull;
  for (int i = 0; i < 64; i += 32) {
    h0 = (h0 ^ (w_be::load64(_b + i) & head_mask[i / 8])) * prime;
    h1 = (h1 ^ (w_be::load64(_b + i + 8) & head_mask[i / 8 + 1])) * prime;
    h2 = (h2 ^ (w_be::load64(_b + i + 16) & head_mask[i / 8 + 2])) * prime;
    h3 = (h3 ^ (w_be::load64(_b + i + 24) & head_mask[i / 8 + 3])) * prime;
  }
  for (int i = 64; i < page_sz; i += 32) {
    h0 = (h0 ^ w_be::load64(_b + i)) * prime;
    h1 = (h1 ^ w_be::load64(_b + i + 8)) * prime;
    h2 = (h2 ^ w_be::load64(_b + i + 16)) * prime;
    h3 = (h3 ^ w_be::load64(_b + i + 24)) * prime;
  }
  uint64_t x = h0;
  for (const uint64_t h : {h1, h2, h3}) {
    x ^= x >> 29;
    x = (x ^ h) * 0xff51afd7ed558ccdull;
  }
  return w_fold_check16(x);
}

w_rc_t page_s::check_read() const {
  if (is_torn()) return RC(eBADPAGE);
  // Every page the store writes carries a check, and a check is never 0
  // (w_fold_check16). A 0 there is a page of an allocated extent that was
  // never written and reads as zeros (it is formatted before use, or
  // rebuilt by restart), or damage, which must not pass unchecked.
  if (check() == 0) return never_written(*this) ? RCOK : RC(eBADPAGE);
  if (check() != compute_check()) return RC(eBADPAGE);
  // Pages come from disk: a kind this system does not write, or a slot table
  // that points outside the data area, is refused before any reader trusts
  // its offsets.
  if (tag() < page_p::t_extlink_p || tag() > page_p::t_store_p) return RC(eBADPAGE);
  if (!slots_consistent(*this) || !kind_sound(*this)) return RC(eBADPAGE);
  return RCOK;
}

w_rc_t page_s::check_read(uint32_t page) const {
  W_DO(check_read());
  // A page never written reads as zeros; any other names its own place.
  if (!never_written(*this) && pid().page != page) return RC(eBADPAGE);
  return RCOK;
}

// ---------------------------------------------------------------- space_t

void page_s::space_t::_set(int off, int v) {
  w_assert(v >= INT16_MIN && v <= INT16_MAX);
  w_be::store16(_p + off, static_cast<uint16_t>(v));
}

void page_s::space_t::init(int nfree, bool rflag) {
  _set_tid(tid_t::null);
  _set(8, nfree);
  _set(10, 0);
  _set(12, 0);
  _set(14, rflag ? 1 : 0);
}

void page_s::space_t::_check_reserve() {
  if (!page_env::xct) return;
  if (tid() < page_env::xct->oldest_tid()) {
    _set_tid(tid_t::null);
    _set(10, 0);
    _set(12, 0);
  }
}

int page_s::space_t::usable(const page_xct_t* xct) {
  if (!rflag()) return nfree() - nrsvd();
  _check_reserve();
  int avail = nfree() - nrsvd();
  if (xct) {
    if (xct->aborting) return nfree();
    return xct->tid == tid() ? avail + xct_rsvd() : avail;
  }
  // Restart redo runs without a transaction attached to the thread.
  const tid_t* redo = page_env::xct ? page_env::xct->redo_tid() : nullptr;
  return redo && *redo == tid() ? avail + xct_rsvd() : avail;
}

w_rc_t page_s::space_t::acquire(int amt, int slot_bytes, const page_xct_t* xct, bool do_it) {
  if (do_it && rflag() && xct && xct->aborting) {
    // Rolling back: it takes back space it freed; slot bytes were never
    // reserved.
    _set(8, nfree() - amt);
    _set(10, nrsvd() - amt);
    if (_is_holder(xct)) _set(12, xct_rsvd() - amt);
    w_assert(nfree() >= 0 && nrsvd() >= 0 && xct_rsvd() >= 0);
    return RCOK;
  }
  if (usable(xct) < amt + slot_bytes && rflag() && xct_rsvd() > 0 && !_is_holder(xct) &&
      page_env::xct && !page_env::xct->active(tid())) {
    // The holder has ended (committed, in restart too: a transaction older
    // than it may still run, so the oldest-transaction test keeps it): what
    // it kept for its own rollback is free. Redo refused a committed insert
    // for the space a committed delete had kept. The holder stays named:
    // older releasers' parts ride on it until it lapses.
    _set(10, nrsvd() - xct_rsvd());
    _set(12, 0);
  }
  if (usable(xct) < amt + slot_bytes) return RC(eRECWONTFIT);
  // The holder's reservation is what its rollback takes back, record bytes
  // alone: the entry of a slot it adds stays when that record is rolled
  // back, so the entry comes out of what nobody holds.
  if (rflag() && _is_holder(xct) &&
      nfree() - nrsvd() < slot_bytes + std::max(0, amt - xct_rsvd())) {
    return RC(eRECWONTFIT);
  }
  if (!do_it) return RCOK;
  // Restart's redo of the holder's record (no transaction attached: it
  // has ended) spends the reservation as the holder did.
  const tid_t* redo = !xct && page_env::xct ? page_env::xct->redo_tid() : nullptr;
  const bool holder = _is_holder(xct) || (redo && *redo == tid());
  const int unreserved = nfree() - nrsvd();
  _set(8, nfree() - amt - slot_bytes);
  if (rflag() && holder) {
    // The holder spends its own reservation first: the record bytes, and
    // in redo what the entry needs beyond the unreserved bytes (redo takes
    // what the holder took, whatever the counts say).
    const int own = xct_rsvd();
    const int spent = std::min(own, amt + std::max(0, slot_bytes - unreserved));
    _set(10, nrsvd() - spent);
    _set(12, own - spent);
  }
  return RCOK;
}

void page_s::space_t::release(int amt, const page_xct_t* xct) {
  if (rflag() && xct && xct->aborting) {
    undo_acquire(amt, xct);
    return;
  }
  if (rflag()) _check_reserve();
  _set(8, nfree() + amt);
  if (!rflag() || !xct) return;
  _set(10, nrsvd() + amt);
  if (_is_holder(xct)) {
    _set(12, xct_rsvd() + amt);
  } else if (tid() < xct->tid) {
    _set_tid(xct->tid);
    _set(12, amt);
  }
  // Otherwise the releaser is older than the holder: what it freed stays
  // reserved for everybody until the holder lapses.
}

void page_s::space_t::undo_acquire(int amt, const page_xct_t* xct) {
  _set(8, nfree() + amt);
  if (rflag() && xct && xct->tid <= tid()) {
    _set(10, nrsvd() + amt);
    if (_is_holder(xct)) _set(12, xct_rsvd() + amt);
  }
  w_assert(nfree() >= nrsvd() && nrsvd() >= xct_rsvd());
}

void page_s::space_t::undo_release(int amt, const page_xct_t* xct) {
  _set(8, nfree() - amt);
  if (rflag()) {
    _set(10, nrsvd() - amt);
    if (_is_holder(xct)) _set(12, xct_rsvd() - amt);
  }
  w_assert(nfree() >= 0 && nrsvd() >= 0 && xct_rsvd() >= 0);
}

// ---------------------------------------------------------------- handle

page_p::page_p(page_s* s, uint32_t store_flags, int ref_bit) : _pp(s), _refbit(ref_bit) {
  _pp->set_store_flags(store_flags);
}

page_p& page_p::operator=(const page_p& p) {
  if (this != &p) {
    destructor();
    _copy(p);
  }
  return *this;
}

const char* page_p::tag_name(tag_t t) {
  static const char* const names[] = {"t_bad_p",    "t_extlink_p", "t_stnode_p", "t_keyed_p",
                                      "t_zkeyed_p", "t_btree_p",   "t_file_p",   "t_rtree_base_p",
                                      "t_rtree_p",  "t_rdtree_p",  "t_lgdata_p", "t_lgindex_p",
                                      "t_store_p",  "t_any_p"};
  return t <= t_any_p ? names[t] : "t_unknown_p";
}

const page_xct_t* page_p::_xct(page_xct_t& buf) const {
  return page_env::xct && page_env::xct->current(buf) ? &buf : nullptr;
}

template <typename F>
w_rc_t page_p::_log(F write) {
  _changing();
  if (page_env::log) return write(*page_env::log);
  set_dirty();
  return RCOK;
}

void page_p::set_dirty() const {
  if (_in_pool()) page_env::bf->set_dirty(_pp);
}

bool page_p::is_dirty() const { return _in_pool() && page_env::bf->is_dirty(_pp); }

bool page_p::pinned_by_me() const { return _in_pool() && page_env::bf->fixed_by_me(_pp); }

lsn_t page_p::lsn() const {
  w_assert(!_pp->is_torn());
  return _pp->lsn1();
}

uint64_t page_p::version() const { return page_env::bf ? page_env::bf->version(_pp) : 0; }

w_rc_t page_p::_fix(bool conditional, const lpid_t& pid, tag_t tag, latch_mode_t mode,
                    uint32_t page_flags, smlevel_0::store_flag_t& store_flags, bool ignore_store_id,
                    int ref_bit) {
  smlevel_0::store_flag_t flags = store_flags;
  smlevel_0::store_flag_t new_flags = flags;
  // Pages of an insert file are created unlogged.
  if (flags & smlevel_0::st_insert_file) new_flags = new_flags | smlevel_0::st_tmp;
  w_assert(page_flags == 0 || page_flags == t_virgin);
  if (!page_env::bf) return RC(fcINTERNAL);  // fixing needs the buffer manager

  if (_pp && _pp->pid() == pid) {
    if (mode != _mode) {
      page_env::bf->upgrade_latch(_pp, mode);
      _mode = page_env::bf->latch_mode(_pp);
    }
  } else {
    if (_pp) {
      W_DO(update_bucket_info());
      page_env::bf->unfix(_pp, false, _refbit);
      _pp = nullptr;
      _mode = LATCH_NL;
    }
    page_s* p = nullptr;
    W_DO(page_env::bf->fix(conditional ? 0 : wait_forever, p, pid, tag, mode,
                           (page_flags & t_virgin) != 0, flags, ignore_store_id, new_flags));
    _pp = p;
    _mode = page_env::bf->latch_mode(_pp);
  }
  _refbit = ref_bit;
  init_bucket_info(tag, page_flags);
  // A page about to be formatted is not read back.
  if (!(page_flags & t_virgin)) W_DO(_log_read_back());
  store_flags = flags;
  return RCOK;
}

w_rc_t page_p::_log_read_back() {
  // Marked by the pool: a page a running load wrote unlogged, read back.
  // Its image is logged before it changes (its next changes are logged).
  if (_mode != LATCH_EX || page_env::log == nullptr || !is_read_back_mark(_pp->store_flags()))
    return RCOK;
  return page_env::log->page_read_back(*this);
}

void page_p::_unfix(bool dirty) {
  if (_pp && _in_pool()) {
    // The histogram is a hint for the free-space search; when it cannot be
    // told, the bucket is forgotten so the next fix starts afresh.
    if (update_bucket_info().is_error()) _bucket.old_bucket = bucket_unknown;
    page_env::bf->unfix(_pp, dirty, _refbit);
  }
  _pp = nullptr;
  _mode = LATCH_NL;
}

void page_p::destructor() { _unfix(false); }

void page_p::discard() {
  if (_pp && _in_pool()) page_env::bf->discard_pinned_page(_pp);
  _pp = nullptr;
  _mode = LATCH_NL;
}

void page_p::_copy(const page_p& p) {
  _pp = p._pp;
  _mode = p._mode;
  _refbit = p._refbit;
  _bucket = p._bucket;
  if (_pp && _in_pool()) W_COERCE(page_env::bf->refix(_pp, _mode));
}

void page_p::upgrade_latch(latch_mode_t mode) {
  page_env::bf->upgrade_latch(_pp, mode);
  _mode = page_env::bf->latch_mode(_pp);
  // A refused image leaves the mark: the change that follows is refused
  // (logstub_writers.cpp).
  (void)_log_read_back();
}

w_rc_t page_p::upgrade_latch_if_not_block(bool& would_block) {
  page_env::bf->upgrade_latch_if_not_block(_pp, would_block);
  if (!would_block) _mode = LATCH_EX;
  return _log_read_back();
}

// ---------------------------------------------------------------- page level

w_rc_t page_p::format(const lpid_t& pid, tag_t tag, uint32_t page_flags, bool log_it) {
  uint32_t flags = _pp->store_flags();
  std::memset(_pp->bytes(), 0x0F, page_s::page_sz);
  _pp->set_store_flags(flags);

  page_xct_t buf;
  const page_xct_t* x = _xct(buf);
  _pp->set_lsns(x ? x->last_lsn : lsn_t(0, 1));
  _pp->set_pid(pid);
  // The page is new: nothing of what it held before matters.
  _changing(true);
  _pp->set_next(0);
  _pp->set_prev(0);
  _pp->set_page_flags(page_flags);
  _pp->set_tag(tag);
  _pp->space().init(page_s::data_sz, tag == t_file_p);
  _pp->set_data_end(0);
  _pp->set_nslots(0);
  _pp->set_vacant_slots(0);

  if (log_it) W_DO(_log([&](page_log_i& l) { return l.page_init(*this); }));
  if (tag != t_file_p) _bucket.checked = true;
  return RCOK;
}

w_rc_t page_p::link_up(uint32_t prev, uint32_t next) {
  W_DO(_log([&](page_log_i& l) { return l.page_link(*this, prev, next); }));
  _pp->set_prev(prev);
  _pp->set_next(next);
  return RCOK;
}

// ---------------------------------------------------------------- slots

w_rc_t page_p::insert_expand(int idx, int cnt, const cvec_t vec[], bool log_it, bool do_it) {
  w_assert(tag() != t_file_p);
  const int n = _pp->nslots();
  w_assert(idx >= 0 && idx <= n && cnt >= 1);

  int total = 0;
  for (int j = 0; j < cnt; ++j)
    total += page_s::align4(static_cast<int>(vec[j].size())) + page_s::slot_sz;

  page_xct_t buf;
  const page_xct_t* x = _xct(buf);
  page_s::space_t space = _pp->space();
  if (do_it) _changing();
  W_DO(space.acquire(total, 0, x, do_it));
  if (!do_it) return RCOK;
  if (log_it) {
    w_rc_t rc = _log([&](page_log_i& l) { return l.page_insert(*this, idx, cnt, vec); });
    if (rc.is_error()) {
      space.undo_acquire(total, x);
      return rc;
    }
  }
  if (contig_space() < total) _compress();

  uint8_t* b = _pp->bytes();
  if (idx < n) {
    // Entries of slots idx..n-1 move cnt places up, that is down in memory.
    std::memmove(b + page_s::slot_pos(n - 1 + cnt), b + page_s::slot_pos(n - 1),
                 page_s::slot_sz * (n - idx));
  }
  int end = _pp->data_end();
  for (int j = 0; j < cnt; ++j) {
    int len = static_cast<int>(vec[j].copy_to(_pp->data() + end, vec[j].size()));
    _pp->set_slot(idx + j, end, len);
    end += page_s::align4(len);
  }
  _pp->set_data_end(end);
  _pp->set_nslots(n + cnt);
  return RCOK;
}

w_rc_t page_p::remove_compress(int idx, int cnt) {
  w_assert(tag() != t_file_p);
  const int n = _pp->nslots();
  w_assert(idx >= 0 && idx < n && cnt >= 1 && idx + cnt <= n);
  W_DO(_log([&](page_log_i& l) { return l.page_remove(*this, idx, cnt); }));

  int amt = 0;
  for (int i = idx; i < idx + cnt; ++i)
    amt += page_s::align4(_pp->slot_length(i)) + page_s::slot_sz;
  if (idx + cnt < n) {
    uint8_t* b = _pp->bytes();
    std::memmove(b + page_s::slot_pos(n - 1 - cnt), b + page_s::slot_pos(n - 1),
                 page_s::slot_sz * (n - idx - cnt));
  }
  _pp->set_nslots(n - cnt);
  page_xct_t buf;
  _pp->space().release(amt, _xct(buf));
  return RCOK;
}

w_rc_t page_p::reclaim(int idx, const cvec_t& vec, bool log_it) {
  w_assert(tag() == t_file_p);
  const int n = _pp->nslots();
  w_assert(idx >= 0 && idx <= n);
  w_assert(idx == n || _pp->slot_offset(idx) < 0);

  const int size = static_cast<int>(vec.size());
  const int need = page_s::align4(size);
  const int slot_bytes = idx == n ? page_s::slot_sz : 0;
  page_xct_t buf;
  const page_xct_t* x = _xct(buf);
  W_DO(_take_space(need, slot_bytes, x));
  if (log_it) {
    w_rc_t rc = _log([&](page_log_i& l) { return l.page_reclaim(*this, idx, vec); });
    if (rc.is_error()) {
      _give_back(need + slot_bytes, x);
      return rc;
    }
  }
  if (contig_space() < need + slot_bytes) {
    _compress();
    w_assert(contig_space() >= need + slot_bytes);
  }
  if (idx == n) {
    _pp->set_nslots(n + 1);
  } else {
    w_assert(_pp->slot_length(idx) == 0 && _pp->vacant_slots() >= 1);
    _pp->set_vacant_slots(_pp->vacant_slots() - 1);
  }
  int end = _pp->data_end();
  vec.copy_to(_pp->data() + end, size);
  _pp->set_slot(idx, end, size);
  _pp->set_data_end(end + need);
  return RCOK;
}

uint8_t* page_p::take_unlogged(int size, int& idx) {
  uint8_t* to = take_unlogged(*_pp, size, idx);
  if (to) set_dirty();
  return to;
}

uint8_t* page_p::take_unlogged(page_s& page, int size, int& idx) {
  w_assert(page.store_flags() & smlevel_0::st_tmp);
  page_s::space_t space = page.space();
  if (space.nrsvd() != 0) return nullptr;
  const int need = page_s::align4(size) + page_s::slot_sz;
  if (unlogged_room(page) < need) return nullptr;
  const int n = page.nslots();
  const int end = page.data_end();
  page.set_nslots(n + 1);
  page.set_slot(n, end, size);
  page.set_data_end(end + page_s::align4(size));
  space.take_unreserved(need);
  idx = n;
  return page.data() + end;
}

w_rc_t page_p::_take_space(int amt, int slot_bytes, const page_xct_t* x) {
  _changing();
  page_s::space_t space = _pp->space();
  W_DO(space.acquire(amt, slot_bytes, x, true));
  if (tag() == t_file_p && !_bucket.deferred) {
    w_rc_t rc = update_bucket_info();
    if (rc.is_error()) {
      space.undo_acquire(amt + slot_bytes, x);
      return rc;
    }
  }
  return RCOK;
}

void page_p::_give_back(int amt, const page_xct_t* x) {
  _pp->space().undo_acquire(amt, x);
  // The log's error is the one reported.
  if (tag() == t_file_p) (void)update_bucket_info().is_error();
}

w_rc_t page_p::mark_free(int idx) {
  w_assert(tag() == t_file_p);
  w_assert(idx >= 0 && idx < _pp->nslots() && _pp->slot_offset(idx) >= 0);
  W_DO(_log([&](page_log_i& l) { return l.page_mark(*this, idx); }));
  page_xct_t buf;
  // The 4-byte entry stays in use.
  _pp->space().release(page_s::align4(_pp->slot_length(idx)), _xct(buf));
  _pp->set_slot(idx, -1, 0);
  _pp->set_vacant_slots(_pp->vacant_slots() + 1);
  return RCOK;
}

w_rc_t page_p::find_slot(int space, int& idx, int start) {
  if (usable_space() < space) return RC(eRECWONTFIT);
  if (!_bucket.deferred) W_DO(update_bucket_info());
  const int n = _pp->nslots();
  idx = n;
  if (_pp->vacant_slots() > 0) {
    for (int i = start < 0 ? 0 : start; i < n; ++i) {
      if (_pp->slot_offset(i) < 0) {
        idx = i;
        break;
      }
    }
  }
  return idx == n ? _new_slot_fits(space) : RCOK;
}

w_rc_t page_p::_new_slot_fits(int space) {
  page_xct_t buf;
  return _pp->space().acquire(std::max(0, space - page_s::slot_sz), page_s::slot_sz, _xct(buf),
                              false);
}

w_rc_t page_p::next_slot(int space, int& idx) {
  if (usable_space() < space) return RC(eRECWONTFIT);
  const int n = _pp->nslots();
  idx = n;
  if (_pp->vacant_slots() > 0) {
    int i = n - 1;
    while (i >= 0 && _pp->slot_offset(i) < 0) --i;
    if (i >= 0) idx = i + 1;
  }
  return idx == n ? _new_slot_fits(space) : RCOK;
}

w_rc_t page_p::splice(int idx, int start, int len, const cvec_t& vec) {
  w_assert(idx >= 0 && idx < _pp->nslots() && _pp->slot_offset(idx) >= 0);
  const int old_len = _pp->slot_length(idx);
  w_assert(start >= 0 && len >= 0 && start + len <= old_len);
  const int n = static_cast<int>(vec.size());
  const int diff = n - len;
  const int need = page_s::align4(old_len + diff) - page_s::align4(old_len);

  page_xct_t buf;
  const page_xct_t* x = _xct(buf);
  if (need > 0) W_DO(_take_space(need, 0, x));

  // Zero bytes on either side are left out of the log record: new bytes
  // given as the zero vector, and old bytes when more than 4 are all zero.
  const bool new_zero = vec.is_zvec();
  bool old_zero = false;
  if (len > 4) {
    const uint8_t* p = tuple_addr(idx) + start;
    old_zero = p[0] == 0 && std::memcmp(p, p + 1, len - 1) == 0;
  }
  w_rc_t rc;
  if (new_zero || old_zero) {
    rc = _log([&](page_log_i& l) {
      return l.page_splicez(*this, idx, start, len, old_zero ? 0 : len, new_zero ? 0 : n, vec);
    });
  } else {
    rc = _log([&](page_log_i& l) { return l.page_splice(*this, idx, start, len, vec); });
  }
  if (rc.is_error()) {
    if (need > 0) _give_back(need, x);
    return rc;
  }

  if (need < 0) {
    _pp->space().release(-need, x);
  } else if (need > 0) {
    const int aligned = page_s::align4(old_len);
    if (contig_space() < need) {
      _compress(idx);
      w_assert(contig_space() >= need);
    } else if (_pp->slot_offset(idx) + aligned != _pp->data_end()) {
      // Not the last piece: move it to the end rather than compact when
      // there is room for its new size there.
      if (contig_space() > page_s::align4(old_len + diff)) {
        int end = _pp->data_end();
        std::memcpy(_pp->data() + end, tuple_addr(idx), old_len);
        _pp->set_slot(idx, end, old_len);
        _pp->set_data_end(end + aligned);
      } else {
        _compress(idx);
      }
    }
    _pp->set_data_end(_pp->data_end() + need);
  }

  uint8_t* p = tuple_addr(idx);
  const int tail = old_len - start - len;
  if (diff != 0 && tail > 0) std::memmove(p + start + n, p + start + len, tail);
  vec.copy_to(p + start, n);
  _pp->set_slot(idx, _pp->slot_offset(idx), old_len + diff);
  return RCOK;
}

w_rc_t page_p::splice(int idx, int last, const splice_info_t info[]) {
  for (int i = last; i >= 0; --i) W_DO(splice(idx, info[i].start, info[i].len, info[i].data));
  return RCOK;
}

w_rc_t page_p::paste(int idx, int start, const cvec_t& vec) { return splice(idx, start, 0, vec); }

w_rc_t page_p::cut(int idx, int start, int len) {
  cvec_t empty;
  return splice(idx, start, len, empty);
}

w_rc_t page_p::overwrite(int idx, int start, const cvec_t& vec) {
  return splice(idx, start, static_cast<int>(vec.size()), vec);
}

w_rc_t page_p::shift(int idx1, int off1, int len, int idx2, int off2) {
  const int n = _pp->nslots();
  w_assert(len > 0 && idx1 != idx2);
  w_assert(idx1 >= 0 && idx1 < n && idx2 >= 0 && idx2 < n);
  w_assert(_pp->slot_offset(idx1) >= 0 && _pp->slot_offset(idx2) >= 0);
  const int l1 = _pp->slot_length(idx1);
  const int l2 = _pp->slot_length(idx2);
  w_assert(off1 >= 0 && off1 + len <= l1 && off2 >= 0 && off2 <= l2);
  const int delta =
      page_s::align4(l1 - len) + page_s::align4(l2 + len) - page_s::align4(l1) - page_s::align4(l2);

  page_xct_t buf;
  const page_xct_t* x = _xct(buf);
  if (delta > 0) W_DO(_take_space(delta, 0, x));
  w_rc_t rc = _log([&](page_log_i& l) { return l.page_shift(*this, idx1, off1, len, idx2, off2); });
  if (rc.is_error()) {
    if (delta > 0) _give_back(delta, x);
    return rc;
  }
  if (delta <= 0) {
    // A release of nothing would still make the caller the reservation
    // holder; only real space is released.
    if (delta < 0) _pp->space().release(-delta, x);
    if (tag() == t_file_p) W_DO(update_bucket_info());
  }
  _shift_compress(idx1, off1, len, idx2, off2);
  return RCOK;
}

w_rc_t page_p::merge_slots(int idx, int off1, int off2) {
  w_assert(idx >= 0 && idx + 1 < _pp->nslots());
  W_DO(cut(idx, off1, _pp->slot_length(idx) - off1));
  W_DO(cut(idx + 1, 0, off2));
  const int rest = _pp->slot_length(idx + 1);
  if (rest > 0) W_DO(shift(idx + 1, 0, rest, idx, _pp->slot_length(idx)));
  W_DO(remove_compress(idx + 1, 1));
  return RCOK;
}

w_rc_t page_p::split_slot(int idx, int off, const cvec_t& vec1, const cvec_t& vec2) {
  if (usable_space() < page_s::align4(static_cast<int>(vec1.size())) +
                           page_s::align4(static_cast<int>(vec2.size())) + 4) {
    return RC(eRECWONTFIT);
  }
  W_DO(insert_expand(idx + 1, 1, &vec2, true));
  w_assert(idx >= 0 && idx + 1 < _pp->nslots());
  const int tail = _pp->slot_length(idx) - off;
  if (tail > 0) W_DO(shift(idx, off, tail, idx + 1, static_cast<int>(vec2.size())));
  W_DO(splice(idx, off, 0, vec1));
  return RCOK;
}

w_rc_t page_p::set_byte(int idx, uint8_t bits, logical_operation op) {
  uint8_t* p = tuple_addr(0) + idx;
  const uint8_t old = *p;
  W_DO(_log([&](page_log_i& l) { return l.page_set_byte(*this, idx, old, bits, op); }));
  switch (op) {
    case l_none:
      break;
    case l_set:
      *p = bits;
      break;
    case l_or:
      *p |= bits;
      break;
    case l_and:
      *p &= bits;
      break;
    case l_xor:
      *p ^= bits;
      break;
    case l_not:
      *p &= static_cast<uint8_t>(~bits);
      break;
  }
  return RCOK;
}

w_rc_t page_p::set_bit(int idx, int bit) {
  W_DO(_log([&](page_log_i& l) { return l.page_set_bit(*this, idx, bit); }));
  tuple_addr(idx)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return RCOK;
}

w_rc_t page_p::clr_bit(int idx, int bit) {
  W_DO(_log([&](page_log_i& l) { return l.page_clr_bit(*this, idx, bit); }));
  tuple_addr(idx)[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
  return RCOK;
}

// ---------------------------------------------------------------- space and buckets

int page_p::usable_space() {
  page_xct_t buf;
  return _pp->space().usable(_xct(buf));
}

void page_p::init_bucket_info(tag_t tag, uint32_t page_flags) {
  tag_t kind = tag == t_any_p ? this->tag() : tag;
  _bucket.deferred = false;
  if (kind == t_file_p) {
    _bucket.old_bucket = static_cast<uint8_t>((page_flags & t_virgin) ? num_buckets - 1 : bucket());
    _bucket.checked = false;
  } else {
    _bucket.checked = true;
  }
}

w_rc_t page_p::update_bucket_info() {
  if (tag() == t_file_p && _in_pool()) {
    const int b = bucket();
    if (b != _bucket.old_bucket && _bucket.old_bucket != bucket_unknown && pid().store() != 0 &&
        page_env::histo) {
      W_DO(page_env::histo->update_ext_histo(pid(), b));
    }
    _bucket.old_bucket = static_cast<uint8_t>(b);
  }
  _bucket.checked = true;
  return RCOK;
}

void page_p::page_usage(int& data, int& header, int& unused, int& alignment, tag_t& tag,
                        int& nslots) const {
  const int n = _pp->nslots();
  data = 0;
  alignment = 0;
  for (int i = 0; i < n; ++i) {
    if (_pp->slot_offset(i) < 0) continue;
    const int len = _pp->slot_length(i);
    data += len;
    alignment += page_s::align4(len) - len;
  }
  if (n == 0) {
    header = hdr_size() + 8;
    unused = page_s::page_sz - header;
  } else {
    header = hdr_size() + page_s::slot_sz * n;
    unused = page_s::page_sz - data - header - alignment;
  }
  tag = this->tag();
  nslots = n;
}

bool page_p::check() const { return slots_consistent(*_pp); }

void page_p::_compress(int keep_last) {
  const int n = _pp->nslots();
  uint8_t* data = _pp->data();
  std::memcpy(scratch, data, _pp->data_end());
  int pos = 0;
  auto place = [&](int i) {
    const int off = _pp->slot_offset(i);
    if (off < 0) return;
    const int len = _pp->slot_length(i);
    std::memcpy(data + pos, scratch + off, len);
    _pp->set_slot(i, pos, len);
    pos += page_s::align4(len);
  };
  for (int i = 0; i < n; ++i) {
    if (i != keep_last) place(i);
  }
  if (keep_last >= 0 && keep_last < n) place(keep_last);
  w_assert(pos <= page_s::data_sz - page_s::slot_sz * n);
  _pp->set_data_end(pos);
}

void page_p::_shift_compress(int idx1, int off1, int len, int idx2, int off2) {
  const int n = _pp->nslots();
  uint8_t* data = _pp->data();
  std::memcpy(scratch, data, _pp->data_end());
  int pos = 0;
  for (int i = 0; i < n; ++i) {
    const int off = _pp->slot_offset(i);
    if (i == idx1 || i == idx2 || off < 0) continue;
    const int l = _pp->slot_length(i);
    std::memcpy(data + pos, scratch + off, l);
    _pp->set_slot(i, pos, l);
    pos += page_s::align4(l);
  }
  const uint8_t* src1 = scratch + _pp->slot_offset(idx1);
  const int l1 = _pp->slot_length(idx1);
  std::memcpy(data + pos, src1, off1);
  std::memcpy(data + pos + off1, src1 + off1 + len, l1 - off1 - len);
  _pp->set_slot(idx1, pos, l1 - len);
  pos += page_s::align4(l1 - len);

  const uint8_t* src2 = scratch + _pp->slot_offset(idx2);
  const int l2 = _pp->slot_length(idx2);
  std::memcpy(data + pos, src2, off2);
  std::memcpy(data + pos + off2, src1 + off1, len);
  std::memcpy(data + pos + off2 + len, src2 + off2, l2 - off2);
  _pp->set_slot(idx2, pos, l2 + len);
  pos += page_s::align4(l2 + len);
  w_assert(pos <= page_s::data_sz - page_s::slot_sz * n);
  _pp->set_data_end(pos);
}
