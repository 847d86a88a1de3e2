// The extent map of a volume: extent-link pages and their iterator, the
// per-store extent chains (append and free, with their logical log
// records), and the space management built on them: finding free extents,
// allocating and freeing pages under extent and page locks, freeing
// emptied extents after their transaction, and walking a store's pages.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>
#include <vector>

#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol.h"

namespace {

// The zero record that a freshly formatted extent-link or store-node page
// holds in slot 0.
const uint8_t kZeroRecord[stnode_p::record_size] = {};
static_assert(stnode_p::record_size >= extlink_p::record_size);

// The entries a logical extent-list change writes, unlogged, before its one
// record: when the log refuses the record they are put back as they were.
// Left, the change stood on the page with no record to redo it by, and a
// later record of the same extents (logged after it and redone without
// it) met other links at restart: a free following them stopped restart.
class ext_entries_kept {
 public:
  explicit ext_entries_kept(extlink_i& it) : _it(it) {}
  void keep(uint32_t ext) { _kept.emplace_back(ext, _it.get(ext)); }
  // Passes rc on; on an error the entries are first put back.
  w_rc_t put_back_if(const w_rc_t& rc) {
    if (!rc.is_error()) return rc;
    vol_log_off_t off;
    for (auto k = _kept.rbegin(); k != _kept.rend(); ++k) W_COERCE(_it.put(k->first, k->second));
    return rc;
  }

 private:
  extlink_i& _it;
  std::vector<std::pair<uint32_t, extlink_t>> _kept;
};

}  // namespace

w_rc_t format_map_page(page_p& page, const lpid_t& pid, page_p::tag_t tag, uint32_t page_flags,
                       int record_size, bool log_it) {
  W_DO(page.format(pid, tag, page_flags, false));
  const cvec_t rec(kZeroRecord, record_size);
  W_DO(page.insert_expand(0, 1, &rec, false));
  if (!log_it) return RCOK;
  if (vol_env::log) return vol_env::log->page_format(page, 0, 1, &rec);
  page.set_dirty();
  return RCOK;
}

// ---------------------------------------------------------------- extlink_i

void extlink_i::_fix_page(uint32_t page, latch_mode_t mode) {
  lpid_t pid = _first;
  pid.page = page;
  W_COERCE(_page.fix(pid, mode));
  _fixed_page = page;
  if (!_pinned_once) {
    _pinned_once = true;
    _was_dirty = _page.is_dirty();
  }
}

void extlink_i::unfix() {
  if (_page.is_fixed()) _page.unfix();
}

w_rc_t extlink_i::put(uint32_t ext, const extlink_t& e) {
  _fix(ext, LATCH_EX);
  uint8_t bytes[extlink_t::size];
  e.store(bytes);
  return _page.splice(0, _byte(ext), extlink_t::size, cvec_t(bytes, extlink_t::size));
}

w_rc_t extlink_i::_change_bits(uint32_t ext, const Pmap& pages, bool set) {
  _fix(ext, LATCH_EX);
  {
    vol_log_off_t off;
    W_COERCE(_page.set_byte(_byte(ext), pages.bits, set ? l_or : l_not));
  }
  if (!vol_env::log) return RCOK;
  const w_rc_t rc = set ? vol_env::log->alloc_pages_in_ext(_page, ext, pages)
                        : vol_env::log->free_pages_in_ext(_page, ext, pages);
  if (rc.is_error()) {
    // Refused (the log is full): no record covers the change and no
    // rollback will take it back, so it goes now. Left, an allocation
    // outlived the transaction that never formatted its pages, and a scan
    // of the store met a page of zeros.
    vol_log_off_t off;
    W_COERCE(_page.set_byte(_byte(ext), pages.bits, set ? l_not : l_or));
  }
  return rc;
}

w_rc_t extlink_i::set_bits(uint32_t ext, const Pmap& pages) {
  return _change_bits(ext, pages, true);
}
w_rc_t extlink_i::clr_bits(uint32_t ext, const Pmap& pages) {
  return _change_bits(ext, pages, false);
}
w_rc_t extlink_i::set_bit(uint32_t ext, int page_index) {
  Pmap m;
  m.set(page_index);
  return set_bits(ext, m);
}
w_rc_t extlink_i::clr_bit(uint32_t ext, int page_index) {
  Pmap m;
  m.set(page_index);
  return clr_bits(ext, m);
}

w_rc_t extlink_i::set_next(uint32_t ext, uint32_t next, bool log) {
  _fix(ext, LATCH_EX);
  const extlink_t before = get(ext);
  {
    vol_log_off_t off;
    extlink_t e = before;
    e.next = next;
    W_DO(put(ext, e));
  }
  if (!log || !vol_env::log) return RCOK;
  const w_rc_t rc = vol_env::log->set_ext_next(_page, ext, next);
  if (rc.is_error()) {
    // Refused: no record covers the link (see ext_entries_kept).
    vol_log_off_t off;
    W_COERCE(put(ext, before));
  }
  return rc;
}

void extlink_i::update_histo(uint32_t ext, int page_index, int bucket) {
  fix_EX(ext);
  const extlink_t e = get(ext);
  w_assert(e.owner != 0);
  if (e.bucket(page_index) == bucket) {
    vol_env::stats().fm_ext_touch_nop++;
    return;
  }
  const uint32_t shift = 4 * static_cast<uint32_t>(page_index);
  const uint32_t map = (e.pspacemap & ~(0xFu << shift)) | (static_cast<uint32_t>(bucket) << shift);
  update_pspacemap(ext, map, l_set);
  vol_env::stats().fm_ext_touch++;
}

void extlink_i::update_pmap(uint32_t ext, const Pmap& pages, logical_operation op) {
  _fix(ext, LATCH_EX);
  vol_log_off_t off;
  W_COERCE(_page.set_byte(_byte(ext), pages.bits, op));
}

void extlink_i::update_pspacemap(uint32_t ext, uint32_t value, logical_operation op) {
  _fix(ext, LATCH_EX);
  vol_log_off_t off;
  for (int i = 0; i < 4; i++) {
    const uint8_t b = static_cast<uint8_t>(value >> (24 - 8 * i));
    W_COERCE(_page.set_byte(_byte(ext) + extlink_t::pspacemap_off + i, b, op));
  }
}

// ------------------------------------------------------------ extent chains

w_rc_t vol_t::first_ext(uint32_t snum, uint32_t& ext) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  stnode_i st(_spid);
  ext = st.get(snum).head;
  return RCOK;
}

w_rc_t vol_t::next_ext(uint32_t ext, uint32_t& next) {
  w_assert(_is_valid_ext(ext));
  extlink_i it(_epid);
  const extlink_t e = it.get(ext);
  w_assert(e.owner != 0);
  next = e.next;
  return RCOK;
}

w_rc_t vol_t::_append_ext_list(uint32_t snum, uint32_t prev, int count, const uint32_t exts[]) {
  w_assert(count >= 1);
  // Runs of consecutive elements whose entries share an extent-link page.
  std::vector<int> starts{0};
  for (int i = 1; i < count; i++) {
    if (!extlink_i::on_same_page(exts[i - 1], exts[i])) starts.push_back(i);
  }
  uint32_t next_of_run = 0;
  for (int r = static_cast<int>(starts.size()) - 1; r >= 0; r--) {
    const int s = starts[r];
    const int len = (r + 1 < static_cast<int>(starts.size()) ? starts[r + 1] : count) - s;
    uint32_t prev_of_run = s == 0 ? prev : exts[s - 1];
    // Both pages stay fixed while the first run is written; the lower page
    // is fixed first.
    extlink_i at_prev(_epid), at_first(_epid);
    if (s == 0 && prev != 0) {
      for (uint32_t rounds = 0;; rounds++) {
        if (prev >= _num_exts || rounds > _num_exts) return RC(eBADFORMAT);
        if (prev / extlink_p::num_entries <= exts[0] / extlink_p::num_entries) {
          at_prev.fix_EX(prev);
          at_first.fix_EX(exts[0]);
        } else {
          at_first.fix_EX(exts[0]);
          at_prev.fix_EX(prev);
        }
        const extlink_t e = at_prev.get(prev);
        if (e.next == 0) break;
        // prev is no longer the chain's last extent: append behind the
        // real last one.
        at_first.unfix();
        uint32_t last = prev;
        W_DO(_walk_chain(at_prev, e.next, [&](uint32_t x, const extlink_t&) {
          last = x;
          return true;
        }));
        prev = last;
      }
      prev_of_run = prev;
    }
    W_DO(create_ext_list_on_same_page(snum, prev_of_run, next_of_run, len, exts + s));
    if (s == 0 && prev != 0 && !extlink_i::on_same_page(prev, exts[0])) {
      W_DO(at_prev.set_next(prev, exts[0], true));
    }
    next_of_run = exts[s];
  }
  return RCOK;
}

w_rc_t vol_t::create_ext_list_on_same_page(uint32_t snum, uint32_t prev, uint32_t next, int count,
                                           const uint32_t exts[]) {
  extlink_i it(_epid);
  ext_entries_kept kept(it);
  {
    vol_log_off_t off;
    for (int i = 0; i < count; i++) {
      w_assert(_is_valid_ext(exts[i]) && extlink_i::on_same_page(exts[0], exts[i]));
      kept.keep(exts[i]);
      extlink_t e = it.get(exts[i]);
      // A free extent given an owner (by redo too) leaves the known count.
      if (e.owner == 0 && _free_known > 0) --_free_known;
      e.owner = snum;
      e.prev = i == 0 ? prev : exts[i - 1];
      e.next = i == count - 1 ? next : exts[i + 1];
      e.pmap.clear_all();
      W_DO(it.put(exts[i], e));
    }
    if (prev != 0 && extlink_i::on_same_page(prev, exts[0])) {
      kept.keep(prev);
      W_DO(it.set_next(prev, exts[0], false));
    }
  }
  if (!vol_env::log) return RCOK;
  return kept.put_back_if(
      vol_env::log->create_ext_list(it.page(), stid_t(_vid, snum), prev, next, count, exts));
}

w_rc_t vol_t::_lock_ext(uint32_t ext, lockid_t** name) {
  *name = nullptr;
  if (!vol_env::lock) return RCOK;
  return vol_env::lock->lock(lockid_t(extid_t{_vid, ext}), IX, t_long, WAIT_IMMEDIATE, nullptr,
                             nullptr, name);
}

w_rc_t vol_t::_free_ext_list(uint32_t first, uint32_t snum) {
  w_assert(first != 0 && snum != 0);
  extlink_i it(_epid);
  uint32_t run_first = first;
  int run_len = 0;
  uint32_t steps = 0;
  for (uint32_t x = first; x != 0;) {
    if (x >= _num_exts || ++steps > _num_exts) return RC(eBADFORMAT);
    const extlink_t e = it.get(x);
    if (vol_env::lock) {
      W_DO(vol_env::lock->lock(lockid_t(extid_t{_vid, x}), EX, t_long, WAIT_IMMEDIATE, nullptr,
                               nullptr, nullptr));
    }
    _lower_hint(x);
    run_len++;
    if (e.next != 0 && extlink_i::on_same_page(e.next, x)) {
      x = e.next;
      continue;
    }
    it.unfix();
    W_DO(free_exts_on_same_page(run_first, snum, run_len));
    run_first = e.next;
    run_len = 0;
    x = e.next;
  }
  return RCOK;
}

w_rc_t vol_t::_unlinked_ext_heads(uint32_t snum, std::vector<uint32_t>& heads) {
  heads.clear();
  extlink_i it(_epid);
  for (uint32_t x = _hdr_exts; x < _num_exts; x++) {
    const extlink_t e = it.get(x);
    if (e.owner != snum) continue;
    // A run starts where no extent of the store links to it: its prev is
    // none, or not the store's, or links elsewhere (the earlier run was
    // never written).
    bool linked = false;
    if (e.prev != 0 && _is_valid_ext(e.prev)) {
      const extlink_t p = it.get(e.prev);
      linked = p.owner == snum && p.next == x;
    }
    if (!linked) heads.push_back(x);
  }
  return RCOK;
}

// The record names the run by its head and its length: redo frees count
// extents along the links and stops there, whatever the last one links to
// (a log written before refused changes were put back may hold a free
// whose run, as redo sees the page, links on to an extent freed earlier).
// A run that ends, or leaves the page, before count is a damaged page.
w_rc_t vol_t::free_exts_on_same_page(uint32_t first, uint32_t snum, int count) {
  if (count < 1) return RC(eBADFORMAT);
  extlink_i it(_epid);
  ext_entries_kept kept(it);
  {
    vol_log_off_t off;
    uint32_t x = first;
    for (int freed = 0; freed < count; freed++) {
      if (x >= _num_exts || (freed > 0 && (x == 0 || !extlink_i::on_same_page(first, x)))) {
        return kept.put_back_if(RC(eBADFORMAT));
      }
      kept.keep(x);
      extlink_t e = it.get(x);
      e.pmap.clear_all();
      e.prev = 0;
      e.owner = 0;  // next stays: redo follows it
      W_DO(it.put(x, e));
      _lower_hint(x);
      x = e.next;
    }
  }
  if (!vol_env::log) return RCOK;
  return kept.put_back_if(vol_env::log->free_ext_list(it.page(), stid_t(_vid, snum), first, count));
}

w_rc_t vol_t::set_ext_next(uint32_t ext, uint32_t next) {
  w_assert(_is_valid_ext(ext));
  extlink_i it(_epid);
  return it.set_next(ext, next, true);
}

void vol_t::_dump_range(uint32_t& start, uint32_t& end) const {
  if (start == 0) start = 1;
  if (start >= _num_exts) start = _num_exts - 1;
  if (end == 0 || end >= _num_exts) end = _num_exts - 1;
}

w_rc_t vol_t::dump_exts(std::ostream& o, uint32_t start, uint32_t end) {
  _dump_range(start, end);
  extlink_i it(_epid);
  char buf[32];
  for (uint32_t x = start - start % 5; x <= end; x++) {
    if (x % 5 == 0) {
      std::snprintf(buf, sizeof buf, "%5u:", x);
      o << buf;
    }
    if (x < start) {
      o << "                      ";  // 22 blanks
    } else {
      const extlink_t e = it.get(x);
      std::snprintf(buf, sizeof buf, "%5u<%5u %5u>", e.owner, e.prev, e.next);
      o << buf << e.pmap << "#";
    }
    if (x % 5 == 4) o << "\n";
  }
  if (end % 5 != 4) o << "\n";
  return RCOK;
}

// ------------------------------------------------------- space management

w_rc_t vol_t::find_free_exts(uint32_t count, uint32_t exts[], uint32_t& found, uint32_t start,
                             uint32_t keep) {
  found = 0;
  if (count == 0) return RCOK;
  if (_hdr_exts >= _num_exts) return RC(eOUTOFSPACE);  // no data extents at all
  if (start == 0) start = _hint;
  if (start < _hdr_exts || start >= _num_exts) start = _hdr_exts;
  // Without extents to keep, or with them covered by the count of an earlier
  // walk, the search stops at the extents it takes; otherwise it walks on
  // and counts, up to twice keep, the free extents beyond them.
  const bool covered = keep == 0 || (_free_known >= count && _free_known - count >= keep);
  const uint32_t want_beyond = covered ? 0 : keep > UINT32_MAX / 2 ? UINT32_MAX : 2 * keep;
  // The extents are chosen first and locked once enough are known free, so a
  // refusal takes none.
  uint32_t i = start, j = 0, beyond = 0;
  bool wrapped = false, passed = false;
  extlink_i it(_epid);
  for (;;) {
    const extlink_t e = it.get(i);
    if (i == _hint && j < count) passed = true;
    if (e.owner == 0) {
      lock_mode_t held = NL;
      const lockid_t name(extid_t{_vid, i});
      if (vol_env::lock) W_DO(vol_env::lock->query(name, held, tid_t::null, false));
      if (held == NL) {
        if (j < count) {
          exts[j++] = i;
        } else {
          ++beyond;
        }
        if (j == count && beyond >= want_beyond) break;
      }
    }
    if (++i == _num_exts) {
      i = _hdr_exts;
      wrapped = true;
    }
    if (wrapped && i >= start) {
      // The whole volume was walked: j and beyond are every free extent.
      _free_known = j + beyond;
      if (j == count && beyond >= keep) break;
      found = j;
      return RC(eOUTOFSPACE);
    }
  }
  _free_known = !covered ? beyond : _free_known >= j ? _free_known - j : 0;
  if (vol_env::lock) {
    for (uint32_t k = 0; k < j; ++k) {
      W_DO(vol_env::lock->lock(lockid_t(extid_t{_vid, exts[k]}), IX, t_long, WAIT_IMMEDIATE,
                               nullptr, nullptr, nullptr));
    }
  }
  found = j;
  if (passed) {
    _hint = exts[j - 1] + 1;
    if (_hint >= _num_exts) _hint = _hdr_exts;
  }
  return RCOK;
}

w_rc_t vol_t::alloc_exts(uint32_t snum, uint32_t last, int count, const uint32_t exts[]) {
  W_DO(_append_ext_list(snum, last, count, exts));
  if (last == 0) W_DO(set_store_first_ext(snum, exts[0]));
  return RCOK;
}

w_rc_t vol_t::alloc_page_in_ext(bool append_only, uint32_t ext, int eff, uint32_t snum, int count,
                                lpid_t pids[], int& allocated, int& remaining, bool& is_last,
                                bool may_realloc, lock_mode_t mode, bool reuse_own_freed) {
  w_assert(eff <= 100 && _is_valid_ext(ext) && count >= 1);
  vol_env::stats().alloc_page_in_ext++;
  allocated = 0;
  extlink_i it(_epid);
  extlink_t e = it.get(ext);
  w_assert(e.owner == snum);
  remaining = (vol_layout_t::ext_sz - e.num_set()) * eff / 100;
  is_last = e.next == 0;
  // An extent with no room gives nothing: it is passed over without its
  // lock. The allocation search walks a store's extents in turn, and taking
  // the lock of every full one made each search over a large store cost a
  // lock-table visit per extent. The map cannot change meanwhile: the
  // caller holds the volume's mutex.
  if (remaining <= 0) {
    if (vol_env::has_xct()) vol_env::xct->set_alloced();
    return RCOK;
  }
  lockid_t* ext_name = nullptr;
  W_DO(_lock_ext(ext, &ext_name));

  Pmap taken;
  if (remaining > 0) {
    const int want = std::min(count, remaining);
    // Appending starts after the extent's highest allocated page.
    int pos = append_only ? e.pmap.last_set(Pmap::kPages - 1) + 1 : 0;
    while (allocated < want) {
      const int p = e.pmap.first_clear(pos);
      if (p < 0) break;
      pos = p + 1;
      const lpid_t pid(_vid, snum, ext * vol_layout_t::ext_sz + static_cast<uint32_t>(p));
      if (vol_env::lock) {
        // A page locked by another transaction is passed over; so is one the
        // calling transaction locked before (it freed it and may roll back),
        // with may_realloc too: the page's old contents come back only by
        // undoing its own changes, and a new owner's format is not undone
        // into them (a one-page index's old root, reused by a new index of
        // the same transaction, came back empty and its inserts could not be
        // undone).
        lock_mode_t before = NL;
        w_rc_t rc;
        if (may_realloc) {
          rc = io_lock_force(lockid_t(pid), EX, t_instant, WAIT_IMMEDIATE, &before, nullptr,
                             nullptr);
        } else if (mode == NL) {
          // An NL lock grants nothing and waits for nobody: only what this
          // transaction holds on the page counts, and asking costs no entry
          // in the lock table.
          rc = vol_env::lock->held_by_me(lockid_t(pid), before);
        } else {
          rc =
              io_lock_force(lockid_t(pid), mode, t_long, WAIT_IMMEDIATE, &before, nullptr, nullptr);
        }
        if (rc.is_error()) continue;
        // Granted at once with a lock held before: this transaction's own
        // (it freed the page).
        if (before != NL && !(may_realloc && reuse_own_freed)) continue;
      }
      pids[allocated++] = pid;
      e.pmap.set(p);
      taken.set(p);
    }
  }
  if (allocated > 0) {
    // The log may refuse the record (eOUTOFLOGSPACE): nothing is allocated
    // then, and the caller's transaction rolls back what it did before.
    w_rc_t rc = it.set_bits(ext, taken);
    if (rc.is_error()) {
      // The caller counts what it got by the ids filled in.
      for (int i = 0; i < allocated; ++i) pids[i] = lpid_t::null;
      allocated = 0;
      return rc;
    }
    if (ext_name) ext_name->set_ext_has_page_alloc(true);
  }
  if (vol_env::has_xct()) vol_env::xct->set_alloced();
  remaining -= allocated;
  return RCOK;
}

w_rc_t vol_t::free_page(const lpid_t& pid) {
  w_assert(pid.store() != 0 && is_valid_page(pid));
  if (vol_env::lock) {
    W_DO(io_lock_force(lockid_t(pid), EX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, nullptr));
  }
  const uint32_t ext = pid2ext(pid.page);
  const int idx = static_cast<int>(pid.page % vol_layout_t::ext_sz);
  lockid_t* ext_name = nullptr;
  W_DO(_lock_ext(ext, &ext_name));
  extlink_i it(_epid);
  const extlink_t e = it.get(ext);
  w_assert(e.owner == pid.store() && e.pmap.is_set(idx));
  W_DO(it.clr_bit(ext, idx));
  if (e.num_set() == 1 && ext_name) ext_name->set_ext_has_page_alloc(false);
  if (vol_env::has_xct()) vol_env::xct->set_freed();
  return RCOK;
}

w_rc_t vol_t::recover_pages_in_ext(uint32_t ext, const Pmap& pages, bool set) {
  w_assert(_is_valid_ext(ext));
  lockid_t* ext_name = nullptr;
  W_DO(_lock_ext(ext, &ext_name));
  extlink_i it(_epid);
  if (set) {
    W_COERCE(it.set_bits(ext, pages));
    if (ext_name) ext_name->set_ext_has_page_alloc(true);
  } else {
    W_COERCE(it.clr_bits(ext, pages));
    if (ext_name && it.get(ext).pmap.is_empty()) ext_name->set_ext_has_page_alloc(false);
  }
  return RCOK;
}

w_rc_t vol_t::free_ext_after_xct(uint32_t ext, uint32_t& owner) {
  if (!_is_valid_ext(ext)) return RC(eBADFORMAT);
  extlink_t e;
  {
    extlink_i it(_epid);
    e = it.get(ext);
  }
  if (e.owner == 0 || !e.pmap.is_empty()) return RCOK;
  if (e.owner >= _num_exts) return RC(eBADFORMAT);
  if (e.prev == 0) {
    stnode_i st(_spid);
    if (st.get(e.owner).head == ext) return RCOK;  // a store keeps its first extent
  }
  owner = e.owner;
  _lower_hint(ext);

  // Latch the pages of ext and its neighbours in ascending page order, one
  // iterator per page, and check the neighbours again once latched.
  extlink_i its[3] = {extlink_i(_epid), extlink_i(_epid), extlink_i(_epid)};
  uint32_t on_page[3] = {};  // an extent on each latched page
  int npages = 0;
  auto iter_for = [&](uint32_t x) -> extlink_i& {
    for (int k = 0; k < npages; k++) {
      if (extlink_i::on_same_page(on_page[k], x)) return its[k];
    }
    return its[0];  // unreachable: every member's page was latched
  };
  uint32_t p = e.prev, n = e.next;
  for (uint32_t rounds = 0;; rounds++) {
    if (p >= _num_exts || n >= _num_exts || rounds > _num_exts) return RC(eBADFORMAT);
    for (int k = 0; k < npages; k++) its[k].unfix();
    uint32_t members[3] = {p, ext, n};
    std::sort(members, members + 3);
    npages = 0;
    for (uint32_t x : members) {
      if (x == 0) continue;
      if (npages > 0 && extlink_i::on_same_page(on_page[npages - 1], x)) continue;
      on_page[npages] = x;
      its[npages].fix_EX(x);
      npages++;
    }
    const extlink_t now = iter_for(ext).get(ext);
    if (now.prev == p && now.next == n) break;
    p = now.prev;
    n = now.next;
  }

  const bool with_xct = vol_env::log && vol_env::has_xct();
  bool log_was = false, saved = false;
  lsn_t anchor;
  if (with_xct) {
    vol_env::stats().log_switches++;
    log_was = vol_env::xct->set_log_state(true, saved);
    anchor = vol_env::xct->anchor(true);
  }
  auto unlink = [&]() -> w_rc_t {
    extlink_t cleared = iter_for(ext).get(ext);
    cleared.pmap.clear_all();
    cleared.owner = cleared.next = cleared.prev = 0;
    W_DO(iter_for(ext).put(ext, cleared));
    if (p != 0) {
      extlink_t ep = iter_for(p).get(p);
      w_assert(ep.next == ext);
      ep.next = n;
      W_DO(iter_for(p).put(p, ep));
    }
    if (n != 0) {
      extlink_t en = iter_for(n).get(n);
      w_assert(en.prev == ext);
      en.prev = p;
      W_DO(iter_for(n).put(n, en));
    }
    return RCOK;
  };
  w_rc_t rc = unlink();
  if (with_xct) {
    if (rc.is_error()) {
      W_COERCE(vol_env::xct->rollback(anchor));
      vol_env::xct->release_anchor(false);
    } else {
      // The unlinking stands even if the transaction later rolls back.
      vol_env::xct->compensate(anchor, false);
    }
    vol_env::xct->restore_log_state(log_was, saved);
  }
  return rc;
}

w_rc_t vol_t::free_exts_during_recovery() {
  for (uint32_t ext = 1; ext < _num_exts; ext++) {
    uint32_t owner = 0;
    W_DO(free_ext_after_xct(ext, owner));
  }
  return RCOK;
}

// ---------------------------------------------------------------- page walks

w_rc_t vol_t::_store_head(uint32_t snum, lpid_t& pid, uint32_t& head) {
  pid = lpid_t::null;
  if (!is_valid_store(snum)) return RC(eBADSTID);
  W_DO(first_ext(snum, head));
  if (head == 0) return RC(eBADSTID);
  pid = lpid_t(_vid, snum, 0);
  return RCOK;
}

w_rc_t vol_t::first_page(uint32_t snum, lpid_t& pid, bool* allocated) {
  uint32_t head = 0;
  W_DO(_store_head(snum, pid, head));
  extlink_i it(_epid);
  if (allocated) {
    if (head >= _num_exts) return RC(eBADFORMAT);
    pid.page = ext2pid(head);
    *allocated = it.get(head).pmap.is_set(0);
    return RCOK;
  }
  bool found = false;
  W_DO(_walk_chain(it, head, [&](uint32_t x, const extlink_t& e) {
    const int p = e.pmap.first_set(0);
    if (p < 0) return true;
    pid.page = ext2pid(x) + static_cast<uint32_t>(p);
    found = true;
    return false;
  }));
  return found ? RCOK : RC(eEOF);
}

w_rc_t vol_t::last_page(uint32_t snum, lpid_t& pid, bool* allocated) {
  uint32_t head = 0;
  W_DO(_store_head(snum, pid, head));
  extlink_i it(_epid);
  uint32_t last = 0, last_used = 0;
  Pmap last_map, used_map;
  W_DO(_walk_chain(it, head, [&](uint32_t x, const extlink_t& e) {
    last = x;
    last_map = e.pmap;
    if (!e.pmap.is_empty()) {
      last_used = x;
      used_map = e.pmap;
    }
    return true;
  }));
  if (allocated) {
    pid.page = ext2pid(last) + vol_layout_t::ext_sz - 1;
    *allocated = last_map.is_set(Pmap::kPages - 1);
    return RCOK;
  }
  if (last_used == 0) return RC(eEOF);
  pid.page = ext2pid(last_used) + static_cast<uint32_t>(used_map.last_set(Pmap::kPages - 1));
  return RCOK;
}

w_rc_t vol_t::next_page(lpid_t& pid, bool* allocated) {
  w_assert(is_valid_page(pid));
  uint32_t ext = pid2ext(pid.page);
  int idx = static_cast<int>(pid.page % vol_layout_t::ext_sz);
  extlink_i it(_epid);
  extlink_t e = it.get(ext);
  w_assert(e.owner == pid.store());
  w_assert(allocated || e.pmap.is_set(idx));
  for (uint32_t steps = 0;;) {
    if (++idx == Pmap::kPages) {
      ext = e.next;
      if (ext == 0) {
        pid = lpid_t::null;
        return RC(eEOF);
      }
      if (ext >= _num_exts || ++steps > _num_exts) return RC(eBADFORMAT);
      e = it.get(ext);
      idx = 0;
    }
    if (allocated || e.pmap.is_set(idx)) {
      pid.page = ext2pid(ext) + static_cast<uint32_t>(idx);
      if (allocated) *allocated = e.pmap.is_set(idx);
      return RCOK;
    }
  }
}

w_rc_t vol_t::next_page_with_space(lpid_t& pid, int bucket) {
  w_assert(is_valid_page(pid));
  uint32_t ext = pid2ext(pid.page);
  int idx = static_cast<int>(pid.page % vol_layout_t::ext_sz);
  extlink_i it(_epid);
  extlink_t e = it.get(ext);
  w_assert(e.owner == pid.store() && e.pmap.is_set(idx));
  uint32_t remembered = 0;  // a page with more space than asked; 0 = none
  for (uint32_t steps = 0;;) {
    if (++idx == Pmap::kPages) {
      const uint32_t nx = e.next;
      if (nx == 0) break;
      // Once a usable page is known, the walk stops at an extent-link
      // page boundary.
      if (remembered != 0 && !extlink_i::on_same_page(ext, nx)) break;
      if (nx >= _num_exts || ++steps > _num_exts) return RC(eBADFORMAT);
      ext = nx;
      e = it.get(ext);
      idx = 0;
    }
    if (!e.pmap.is_set(idx)) continue;
    const int b = e.bucket(idx);
    const uint32_t page = ext2pid(ext) + static_cast<uint32_t>(idx);
    if (b == bucket) {
      pid.page = page;
      return RCOK;
    }
    if (b > bucket && remembered == 0) remembered = page;
  }
  if (remembered == 0) {
    pid = lpid_t::null;
    return RC(eEOF);
  }
  pid.page = remembered;
  return RCOK;
}

w_rc_t vol_t::num_pages(uint32_t snum, uint32_t& n) {
  n = 0;
  return _walk_store(snum, [&](uint32_t, const extlink_t& e) {
    n += static_cast<uint32_t>(e.num_set());
    return true;
  });
}

w_rc_t vol_t::num_exts(uint32_t snum, uint32_t& n) {
  n = 0;
  return _walk_store(snum, [&](uint32_t, const extlink_t&) {
    n++;
    return true;
  });
}

w_rc_t vol_t::update_ext_histo(const lpid_t& pid, int bucket) {
  vol_log_off_t off;
  const uint32_t ext = pid2ext(pid.page);
  w_assert(_is_valid_ext(ext));
  extlink_i it(_epid);
  // Redo replays a page's records in log order, also after its extent was
  // freed later in the log (the extent map on disk already says so). The
  // histogram is an unlogged hint: an extent that is no longer the page's
  // store's is left alone.
  if (smlevel_0::in_recovery()) {
    it.fix_EX(ext);
    if (it.get(ext).owner != pid.store()) return RCOK;
  }
  it.update_histo(ext, static_cast<int>(pid.page % vol_layout_t::ext_sz), bucket);
  return RCOK;
}

w_rc_t vol_t::init_histo(store_histo_t* h, uint32_t snum, pginfo_t pages[], int& n) {
  w_assert(snum != 0);
  const int capacity = n;
  n = 0;
  uint32_t head = 0;
  W_DO(first_ext(snum, head));
  if (head == 0) return RCOK;
  extlink_i it(_epid);
  bool changed = false;
  W_DO(_walk_chain(it, head, [&](uint32_t x, const extlink_t& e) {
    if (e.owner != snum) {
      changed = true;
      return false;
    }
    for (int j = 0; j < Pmap::kPages; j++) {
      if (!e.pmap.is_set(j)) continue;
      const int b = e.bucket(j);
      h->bucket[b]++;
      if (n < capacity) {
        pages[n++] = {static_cast<uint32_t>(page_p::bucket2free_space(b)),
                      ext2pid(x) + static_cast<uint32_t>(j)};
      }
    }
    return true;
  }));
  return changed ? RC(ePAGECHANGED) : RCOK;
}

bool vol_t::is_alloc_ext(uint32_t ext) {
  if (!_is_valid_ext(ext)) return false;
  extlink_i it(_epid);
  return it.get(ext).owner != 0;
}

bool vol_t::is_alloc_ext_of(uint32_t ext, uint32_t snum) {
  if (!_is_valid_ext(ext)) return false;
  extlink_i it(_epid);
  return it.get(ext).owner == snum;
}

uint32_t vol_t::ext_owner(uint32_t ext) {
  if (!_is_valid_ext(ext)) return 0;
  extlink_i it(_epid);
  return it.get(ext).owner;
}

bool vol_t::is_alloc_page(const lpid_t& pid) {
  if (!is_valid_page(pid)) return false;
  extlink_i it(_epid);
  return it.get(pid2ext(pid.page)).pmap.is_set(static_cast<int>(pid.page % vol_layout_t::ext_sz));
}

bool vol_t::is_alloc_page_of(const lpid_t& pid, uint32_t snum) {
  if (!is_valid_page(pid)) return false;
  if (known_alloc_page_of(pid, snum)) return true;
  extlink_i it(_epid);
  const extlink_t e = it.get(pid2ext(pid.page));
  const bool yes =
      e.owner == snum && e.pmap.is_set(static_cast<int>(pid.page % vol_layout_t::ext_sz));
  if (yes) {
    const extlink_p& map = it.page();
    _alloc_seen = {pid.page, snum, map._pp_ptr(), map.pid(), map.version()};
  }
  return yes;
}
