// B+-tree pages: header and flags, search and insert within a page, the
// split-point choice, unlinking from the sibling chain, cutting a child,
// statistics and the debugging print.

#include "btree/btree_p.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/smthread.h"
#include "btree/btree_util.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// The bytes of a search key held in one piece of memory; null when it is
// an infinity, empty, a run of zero bytes or several pieces: those go
// through cvec_t::cmp.
struct flat_key : cvec_t {
  static const uint8_t* of(const cvec_t& v) {
    if (v.is_pos_inf() || v.is_neg_inf() || v.count() != 1) return nullptr;
    const vec_pair_t& p = _pieces(v)[0];
    return _is_zero_piece(p) ? nullptr : p.ptr;
  }
};

}  // namespace

btrec_t& btrec_t::set(const btree_p& page, int i) {
  _key.reset();
  _elem.reset();
  _child = 0;
  _prefix_len = 0;
  // The whole key part goes into _key first, then is split at the key
  // length; a small table on the stack avoids a copy of the pieces.
  cvec_t whole;
  int px, level, tlen;
  const char* t;
  page.rec(i, px, level, whole, t, tlen);
  const bool leaf = page.is_leaf();
  // A trailer too short or a key length beyond the key part is a damaged
  // page.
  w_assert(tlen >= btree_p::trailer_len(leaf));
  const int klen = w_be::load16(t);
  w_assert(klen <= static_cast<int>(whole.size()));
  whole.split(klen, _key, _elem);
  if (!leaf) _child = w_be::load32(t + 2);
  if (page.is_compressed()) _prefix_len = px;
  return *this;
}

w_rc_t btree_p::_fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
                     smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit) {
  W_DO(page_p::_fix(conditional, pid, t_btree_p, mode, page_flags, store_flags, ignore_store_id,
                    refbit));
  if (page_flags & t_virgin) W_DO(format(pid, t_btree_p, page_flags));
  if (page_flags & t_remote) ntoh();
  return RCOK;
}

void btree_p::ntoh() { w_assert(is_leaf()); }

w_rc_t btree_p::format(const lpid_t& pid, tag_t tag, uint32_t page_flags) {
  btctrl_t h;
  h.level = 1;
  uint8_t b[btctrl_t::size];
  h.store(b);
  cvec_t v(b, sizeof b);
  return zkeyed_p::format(pid, tag, page_flags, v);
}

w_rc_t btree_p::set_hdr(uint32_t root, int level, uint32_t pid0, uint16_t flags) {
  btctrl_t h;
  h.root = root;
  h.pid0 = pid0;
  h.level = static_cast<int16_t>(level);
  h.flags = flags;
  uint8_t b[btctrl_t::size];
  h.store(b);
  cvec_t v(b, sizeof b);
  return zkeyed_p::set_hdr(v);
}

w_rc_t btree_p::_change_flags(uint16_t flags, bool compensate) {
  const btctrl_t h = _h();
  if (!compensate) return set_hdr(h.root, h.level, h.pid0, flags);
  // A later abort skips the change: it belongs to the tree's structure.
  btree_util::compensated_t unit;
  W_DO(unit.end(set_hdr(h.root, h.level, h.pid0, flags)));
  return RCOK;
}

w_rc_t btree_p::_set_flag(flag_t f, bool compensate) {
  return _change_flags(flags() | f, compensate);
}

w_rc_t btree_p::_clr_flag(flag_t f, bool compensate) {
  return _change_flags(flags() & ~f, compensate);
}

namespace {

// The delete mark changes only under a transaction doing forward work; a
// rollback leaves the mark as the compensated change left it.
bool xct_is_active() {
  const xct_t* x = xct_t::me();
  return x && x->state() == xct_active;
}

}  // namespace

// The comment goes with the change only: a rollback meets a stale mark at
// every entry it puts back on the page, and a comment for each would take
// log room that its reserve never counted.
w_rc_t btree_p::set_delete() {
  if (!xct_is_active()) return RCOK;
  W_DO(log_comment("set_delete"));
  return _set_flag(t_delete, true);
}

w_rc_t btree_p::clr_delete() {
  if (!xct_is_active()) return RCOK;
  W_DO(log_comment("clr_delete"));
  return _clr_flag(t_delete, true);
}

void btree_p::search(const cvec_t& key, const cvec_t& el, bool& found_key, bool& total_match,
                     int& slot) const {
  found_key = total_match = false;
  int lo = 0, hi = nrecs() - 1;
  if (!is_compressed()) {
    // Every entry is stored whole: compare in place, without gathering the
    // entry into vectors.
    const bool leaf = is_leaf();
    // The slot entries the search may read are requested together: one
    // wait for memory instead of one per probe.
    if (lo <= hi) {
      const uint8_t* b = _pp_ptr()->bytes();
      const uint8_t* const end = b + page_s::slot_pos(lo + 1) + page_s::slot_sz;
      for (const uint8_t* s = b + page_s::slot_pos(hi + 1); s < end; s += 64) {
        __builtin_prefetch(s);
      }
    }
    // An entry's key length lies in its trailer, at the end of the entry
    // and often on another line than its start: both lines are requested
    // together rather than one after the other.
    const int tlen = trailer_len(leaf);
    // The key in one piece is compared here, without a call per probe.
    const uint8_t* const flat = flat_key::of(key);
    auto request = [&](int i) {
      const uint8_t* t = tuple_addr(i);
      __builtin_prefetch(t);
      __builtin_prefetch(t + tuple_size(i) - tlen);
    };
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      // Both records the next probe may read are fetched while this one is
      // compared: each probe of a page not in cache otherwise waits for
      // memory in turn.
      if (hi - lo > 2) {
        request((lo + mid - 1) / 2 + 1);
        request((mid + 1 + hi) / 2 + 1);
      }
      const uint8_t* r = tuple_addr(mid + 1);
      __builtin_prefetch(r + tuple_size(mid + 1) - tlen);
      const int n = static_cast<int16_t>(w_be::load16(r + 2));
      w_assert(n >= 0 && 4 + n + trailer_len(leaf) <= tuple_size(mid + 1));
      const int klen = w_be::load16(r + 4 + n);
      w_assert(klen <= n);
      int d = flat ? btree_util::order_bytes(r + 4, klen, flat, key.size()) : -key.cmp(r + 4, klen);
      if (d == 0) {
        found_key = true;
        d = -el.cmp(r + 4 + klen, n - klen);
      }
      if (d < 0) {
        lo = mid + 1;
      } else if (d > 0) {
        hi = mid - 1;
      } else {
        slot = mid;
        total_match = true;
        return;
      }
    }
    slot = lo;
    return;
  }
  btrec_t r;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    r.set(*this, mid);
    int d = r.key().cmp(key);
    if (d == 0) {
      found_key = true;
      d = r.elem().cmp(el);
    }
    if (d < 0) {
      lo = mid + 1;
    } else if (d > 0) {
      hi = mid - 1;
    } else {
      slot = mid;
      total_match = true;
      return;
    }
  }
  slot = lo;
}

w_rc_t btree_p::insert(const cvec_t& key, const cvec_t& el, int slot, uint32_t child, bool do_it) {
  cvec_t part(key, el);
  uint8_t t[6];
  w_be::store16(t, static_cast<uint16_t>(key.size()));
  w_be::store32(t + 2, child);
  cvec_t trailer(t, trailer_len(is_leaf()));
  // The test without do_it counts what the compressed insert takes.
  return zkeyed_p::insert(part, trailer, slot, do_it, is_compressed());
}

uint32_t btree_p::child(int i) const {
  cvec_t whole;
  int px, level, tlen;
  const char* t;
  rec(i, px, level, whole, t, tlen);
  w_assert(tlen >= 6);
  return w_be::load32(t + 2);
}

w_rc_t btree_p::copy_to_new_page(btree_p& new_page) {
  const int n = nrecs();
  constexpr int batch = 20;
  cvec_t v[batch];
  for (int j = 0; j < n;) {
    const int cnt = std::min(batch, n - j);
    for (int k = 0; k < cnt; ++k) v[k].set(tuple_addr(j + k + 1), tuple_size(j + k + 1));
    W_DO(new_page.insert_expand(j + 1, cnt, v, true, true));
    j += cnt;
  }
  return RCOK;
}

w_rc_t btree_p::distribute(btree_p& rsib, bool& left_heavy, int& slot, uint32_t addition,
                           int split_factor) {
  const int n = nrecs();
  w_assert(slot >= 0 && slot <= n);
  const int used = page_s::data_sz - usable_space();
  const int total = used + static_cast<int>(addition) + 4;
  const int target = split_factor * total / 100;
  int right = page_s::data_sz - rsib.usable_space();

  // Positions of the merged sequence (the new entry at index slot) are
  // walked from the last; the stopping position and all before it stay.
  int stop = -1;
  int suffix = 0;
  for (int p = n; p >= 0; --p) {
    const int size = p == slot ? static_cast<int>(addition) + 4
                               : page_s::align4(rec_size(p < slot ? p : p - 1)) + page_s::slot_sz;
    suffix += size;
    const int left = total - suffix;
    right += size;
    if ((left < target && left + size <= used) || right > used) {
      stop = p;
      break;
    }
  }
  const int staying = stop + 1 - (slot <= stop ? 1 : 0);
  if (staying < n) W_DO(shift(staying, rsib));
  left_heavy = slot <= stop;
  if (!left_heavy) slot -= staying;
  return RCOK;
}

w_rc_t btree_p::_unlink(btree_p& rsib) {
  W_DO(set_smo(false));
  const uint32_t prev_pg = prev();
  const uint32_t next_pg = next();
  const lpid_t me = pid();
  if (rsib.is_fixed()) {
    W_DO(rsib.link_up(prev_pg, rsib.next()));
    rsib.unfix();
  }
  unfix();
  if (prev_pg) {
    ++smthread_t::running_stats().bt_links;
    // Left to right only: the left sibling is latched after both pages on
    // its right were released.
    btree_p lsib;
    W_DO(lsib.fix(lpid_t(me.stid(), prev_pg), LATCH_EX));
    W_DO(lsib.link_up(lsib.prev(), next_pg));
  }
  return RCOK;
}

w_rc_t btree_p::cut_page(lpid_t&, int slot) {
  const uint32_t c = slot < 0 ? pid0() : child(slot);
  W_DO(io_m::free_page(lpid_t(pid().stid(), c)));
  if (slot < 0) {
    const uint32_t new_pid0 = nrecs() > 0 ? child(0) : 0;
    if (nrecs() > 0) W_DO(zkeyed_p::remove(0, is_compressed()));
    W_DO(set_pid0(new_pid0));
  } else {
    W_DO(zkeyed_p::remove(slot, is_compressed()));
  }
  return RCOK;
}

void btree_p::leaf_stats(btree_lf_stats_t& s) {
  s.hdr_bs += page_s::align4(tuple_size(0)) + 72;
  s.unused_bs += persistent_part().space().nfree();
  s.entry_cnt += nrecs();
  const bool comp = is_compressed();
  btrec_t prev, r;
  for (int i = 0; i < nrecs(); ++i) {
    r.set(*this, i);
    const bool differs = i == 0 ? r.klen() != 0 : r.key().cmp(prev.key()) != 0;
    if (differs) ++s.unique_cnt;
    const int stored_part = page_s::align4(rec_size(i)) + page_s::slot_sz;
    if (!comp) {
      s.key_bs += r.klen();
      s.data_bs += r.elen();
      s.entry_overhead_bs += stored_part - r.klen() - r.elen();
    } else {
      const int p = r.plen();
      if (r.klen() > p) {
        s.key_bs += r.klen() - p;
        s.data_bs += r.elen();
      } else {
        s.data_bs += r.elen() - (p - r.klen());
      }
      s.entry_overhead_bs += stored_part - (r.klen() + r.elen() - p);
    }
    prev.set(*this, i);
  }
}

void btree_p::int_stats(btree_int_stats_t& s) {
  const int nfree = persistent_part().space().nfree();
  s.used_bs += page_s::page_sz - nfree;
  s.unused_bs += nfree;
}

namespace {

// A decoded key component, in the machine's order, printed as a T.
template <typename T>
void print_as(std::ostream& o, const unsigned char* v) {
  T x;
  std::memcpy(&x, v, sizeof x);
  o << x;
}

void print_char(std::ostream& o, const unsigned char* v) { o << static_cast<char>(v[0]); }

// How a component of each numeric key type is stored and printed.
struct key_print_t {
  sortorder::keytype kt;
  char letter;
  int len;
  void (*print)(std::ostream&, const unsigned char*);
};

constexpr key_print_t key_prints[] = {
    {sortorder::kt_i1, 'i', 1, print_char},        {sortorder::kt_u1, 'u', 1, print_char},
    {sortorder::kt_i2, 'i', 2, print_as<int16_t>}, {sortorder::kt_u2, 'u', 2, print_as<uint16_t>},
    {sortorder::kt_i4, 'i', 4, print_as<int32_t>}, {sortorder::kt_u4, 'u', 4, print_as<uint32_t>},
    {sortorder::kt_i8, 'i', 8, print_as<int64_t>}, {sortorder::kt_u8, 'u', 8, print_as<uint64_t>},
    {sortorder::kt_f4, 'f', 4, print_as<float>},   {sortorder::kt_f8, 'f', 8, print_as<double>},
};

// One key printed as a single component of type kt.
void print_key(std::ostream& o, const cvec_t& key, sortorder::keytype kt) {
  if (key.size() == 0 || kt == sortorder::kt_b) {
    o << key;
    return;
  }
  const key_print_t* how = nullptr;
  for (const key_print_t& k : key_prints) {
    if (k.kt == kt) how = &k;
  }
  if (how == nullptr) W_FATAL(fcNOTIMPLEMENTED);
  const key_type_s kc(how->letter, 0, static_cast<uint16_t>(how->len));
  alignas(8) char buf[16];
  cvec_t vec;
  const cvec_t* out = nullptr;
  if (key.size() > sizeof buf ||
      unscramble_key(out, key, 1, &kc, buf, sizeof buf, vec).is_error() ||
      out->size() < size_t(how->len)) {
    o << key;
    return;
  }
  alignas(8) unsigned char v[8];
  out->copy_to(v, how->len);
  how->print(o, v);
}

}  // namespace

void btree_p::print(sortorder::keytype kt, bool print_elem) {
  std::ostream& o = std::cout;
  const std::string indent(level() < 3 ? 3 - level() : 0, '\t');
  o << indent << pid0() << "=" << pid0() << "\n";
  btrec_t r;
  for (int i = 0; i < nrecs(); ++i) {
    r.set(*this, i);
    o << indent << "<key = ";
    print_key(o, r.key(), kt);
    if (is_node()) {
      o << "pid = " << r.child();
    } else if (print_elem) {
      o << ", elen=" << r.elen() << " bytes: " << r.elem();
    }
    o << ">\n";
  }
  o << indent << "]\n";
}
