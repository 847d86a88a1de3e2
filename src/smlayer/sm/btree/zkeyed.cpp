// Prefix-compressed keyed pages: key rebuild along the chain of prefixes,
// compressing insert, repairing remove, rewrite of one entry's prefix, and
// moves of entries to a sibling.

#include "btree/zkeyed.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sm_base.h"
#include "base/smthread.h"
#include "w_base.h"

namespace {

void count_pcompress() { ++smthread_t::running_stats().bt_pcompress; }

// One earlier entry's share of a rebuilt key.
struct pxinfo_t {
  const uint8_t* ptr;
  int take;
};

}  // namespace

w_rc_t zkeyed_p::_fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
                      smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit) {
  W_DO(page_p::_fix(conditional, pid, t_zkeyed_p, mode, page_flags, store_flags, ignore_store_id,
                    refbit));
  if (page_flags & t_virgin) W_DO(format(pid, t_zkeyed_p, page_flags));
  return RCOK;
}

int zkeyed_p::common_prefix(const cvec_t& a, const cvec_t& b) {
  size_t common = 0;
  if (a.cmp(b, &common) == 0) return static_cast<int>(a.size());
  return static_cast<int>(common);
}

int zkeyed_p::_level(int i) const {
  int level = 0;
  while (prefix_len(i) > 0) {
    w_assert(i > 0);
    --i;
    ++level;
  }
  return level;
}

void zkeyed_p::rec(int i, int& prefix_len_out, int& prefix_level, cvec_t& key, const char*& el,
                   int& elen) const {
  w_assert(i >= 0 && i < nrecs());
  const uint8_t* r = tuple_addr(i + 1);
  const int rlen = tuple_size(i + 1);
  const int p = static_cast<int16_t>(w_be::load16(r));
  const int n = static_cast<int16_t>(w_be::load16(r + 2));
  // An entry whose fields do not fit its record, or entry 0 with a prefix,
  // is a damaged page: reading on would leave the record.
  w_assert(p >= 0 && p <= n && 4 + n - p <= rlen);
  w_assert(i > 0 || p == 0);

  prefix_len_out = 0;
  prefix_level = 0;
  if (p > 0) {
    // Scratch for one rebuild; rebuilding never yields the thread, so one
    // array per OS thread serves every cooperative thread on it.
    thread_local pxinfo_t px[max_num_entries() + 1];
    int gathered = n - p;
    int cnt = 0;
    int j = i;
    for (;;) {
      w_assert(j > 0);
      --j;
      const uint8_t* rj = tuple_addr(j + 1);
      const int pc = static_cast<int16_t>(w_be::load16(rj));
      const int nj = static_cast<int16_t>(w_be::load16(rj + 2));
      const int take = std::max(0, n - gathered - pc);
      w_assert(pc >= 0 && take <= nj - pc && 4 + nj - pc <= tuple_size(j + 1));
      px[cnt++] = {rj + 4, take};
      gathered += take;
      if (pc == 0) break;
    }
    prefix_level = cnt;
    for (int k = cnt - 1; k >= 0; --k) {
      if (px[k].take > 0) {
        key.put(px[k].ptr, px[k].take);
        prefix_len_out += px[k].take;
      }
    }
    w_assert(prefix_len_out == p);
    uint32_t& plmax = smthread_t::running_stats().bt_plmax;
    if (static_cast<uint32_t>(prefix_level) > plmax) plmax = prefix_level;
  }
  key.put(r + 4, n - p);
  el = reinterpret_cast<const char*>(r + 4 + n - p);
  elen = rlen - 4 - (n - p);
}

w_rc_t zkeyed_p::insert(const cvec_t& key, const cvec_t& el, int i, bool do_it, bool compress) {
  const int n = static_cast<int>(key.size());
  const int elen = static_cast<int>(el.size());
  uint8_t h[4];
  w_be::store16(h, 0);
  w_be::store16(h + 2, static_cast<uint16_t>(n));
  if (!compress) {
    cvec_t r(h, 4);
    r.put(key).put(el);
    return insert_expand(i + 1, 1, &r, do_it, do_it);
  }

  // Against the entry before: share its leading bytes.
  int u = 0;
  int u_level = 0;
  if (i > 0) {
    cvec_t pk;
    int pp, plevel, pelen;
    const char* pel;
    rec(i - 1, pp, plevel, pk, pel, pelen);
    const int c = common_prefix(key, pk);
    if (plevel < max_prefix_level && c > 2 && c > n / 8) {
      u = c;
      u_level = plevel + 1;
    }
  }

  // Against the entry after: it now follows the new entry, so its prefix
  // must be what it shares with the new key. This runs for every successor:
  // left alone, a successor's prefix would only stay right if the new key
  // lay between its neighbours byte-wise, which a B+-tree's (key, element)
  // order does not promise.
  enum { plain, rewrite_succ, build_in_place } act = plain;
  int hpx = 0, q = 0;
  const int s_len = i < nrecs() ? rec_size(i) : 0;
  if (i < nrecs()) {
    cvec_t sk;
    int slevel, selen;
    const char* sel;
    rec(i, hpx, slevel, sk, sel, selen);
    q = common_prefix(key, sk);
    if (u_level + 1 >= max_prefix_level) q = 0;
    if (q < static_cast<int>(sk.size()) / 8 || q <= 2) q = 0;
    if (q < hpx || (q > hpx && u >= q)) {
      act = rewrite_succ;
    } else if (q > hpx) {
      act = build_in_place;
    }
  }

  // The bytes the insert takes, the successor's re-stored prefix included,
  // so that a test without do_it answers what the insert will really need.
  int need;
  if (act == build_in_place) {
    // split_slot moves the successor's tail into the new slot; the two
    // records' alignment can take up to 4 bytes more than the pieces
    // themselves, which split_slot's own test does not count.
    need = page_s::align4(n - q + elen) + page_s::align4(4) + page_s::slot_sz + 4;
  } else {
    need = page_s::align4(4 + n - u + elen) + page_s::slot_sz;
    if (act == rewrite_succ) need += page_s::align4(s_len + hpx - q) - page_s::align4(s_len);
  }
  if (usable_space() < need) return RC(eRECWONTFIT);
  if (!do_it) return RCOK;

  if (u > 0) count_pcompress();
  if (act == rewrite_succ) {
    if (q > hpx) count_pcompress();
    W_DO(rewrite(i, q));
  } else if (act == build_in_place) {
    count_pcompress();
    // Build the new entry in the successor's place: it takes the
    // successor's old prefix and the key bytes up to q that both share; the
    // successor keeps only its bytes from q on.
    const int s_klen = static_cast<int16_t>(w_be::load16(tuple_addr(i + 1) + 2));
    cvec_t tail;
    tail.put(key, q, n - q).put(el);
    uint8_t stub[4];
    w_be::store16(stub, static_cast<uint16_t>(q));
    w_be::store16(stub + 2, static_cast<uint16_t>(s_klen));
    cvec_t sv(stub, 4);
    W_DO(split_slot(i + 1, q - hpx + 4, tail, sv));
    cvec_t nk(h + 2, 2);
    W_COERCE(overwrite(i + 1, 2, nk));
    return RCOK;
  }

  w_be::store16(h, static_cast<uint16_t>(u));
  cvec_t r(h, 4);
  r.put(key, u, n - u).put(el);
  return insert_expand(i + 1, 1, &r, true, true);
}

w_rc_t zkeyed_p::rewrite(int i, int p_new) {
  cvec_t k;
  int p_old, level, elen;
  const char* el;
  rec(i, p_old, level, k, el, elen);
  uint8_t pv[2];
  w_be::store16(pv, static_cast<uint16_t>(p_new));
  cvec_t pvec(pv, 2);
  if (p_new > p_old) {
    W_DO(cut(i + 1, 4, p_new - p_old));
    W_COERCE(overwrite(i + 1, 0, pvec));
  } else if (p_new < p_old) {
    const int amt = p_old - p_new;
    w_assert(amt <= 4095);
    // The bytes live on this page, which the splice moves.
    thread_local uint8_t buf[4096];
    cvec_t part(k, p_new, amt);
    part.copy_to(buf, amt);
    cvec_t add(buf, amt);
    W_DO(paste(i + 1, 4, add));
    W_COERCE(overwrite(i + 1, 0, pvec));
  }
  return RCOK;
}

w_rc_t zkeyed_p::remove(int i, bool compressed) {
  w_assert(i >= 0 && i < nrecs());
  if (compressed && max_prefix_level > 0 && i + 1 < nrecs()) {
    cvec_t sk;
    int s_px, s_level, selen;
    const char* sel;
    rec(i + 1, s_px, s_level, sk, sel, selen);
    if (s_px > 0) {
      int n_px = 0;
      if (i > 0) {
        cvec_t pk;
        int p_px, p_level, pelen;
        const char* pel;
        rec(i - 1, p_px, p_level, pk, pel, pelen);
        if (p_level + 1 < max_prefix_level) {
          n_px = common_prefix(pk, sk);
          if (n_px < static_cast<int>(sk.size()) / 8 || n_px <= 2) n_px = 0;
        }
      }
      if (n_px < s_px) {
        const int x_px = prefix_len(i);
        if (n_px >= x_px || s_px >= x_px) {
          // The successor takes the removed entry's place and its stored
          // bytes between x_px and s_px, keeping the removed entry's prefix.
          const int s_klen = static_cast<int>(sk.size());
          W_DO(merge_slots(i + 1, s_px - x_px + 4, 4));
          uint8_t kl[2];
          w_be::store16(kl, static_cast<uint16_t>(s_klen));
          cvec_t kv(kl, 2);
          W_COERCE(overwrite(i + 1, 2, kv));
          return RCOK;
        }
        W_DO(remove_compress(i + 1, 1));
        // The successor still shares s_px bytes with the entry now before
        // it; storing more of its key only shortens the chain of prefixes.
        // When the page has no room for them it keeps its prefix, so that a
        // removal never fails for room.
        if (usable_space() <
            page_s::align4(rec_size(i) + s_px - n_px) - page_s::align4(rec_size(i))) {
          return RCOK;
        }
        return rewrite(i, n_px);
      }
      if (n_px > s_px) {
        count_pcompress();
        W_DO(remove_compress(i + 1, 1));
        return rewrite(i, n_px);
      }
    }
  }
  return remove_compress(i + 1, 1);
}

w_rc_t zkeyed_p::shift(int i, zkeyed_p* rsib, bool compressed) {
  const int n = nrecs();
  w_assert(i >= 0 && i < n);
  cvec_t whole;
  const char* el = nullptr;
  int elen = 0, px = 0, level = 0;
  if (compressed && i > 0) rec(i, px, level, whole, el, elen);

  // Check the room first, so that a move that cannot be made leaves both
  // pages as they were.
  int needed = 0;
  for (int j = i; j < n; ++j) needed += page_s::align4(rec_size(j)) + page_s::slot_sz;
  needed += page_s::align4(rec_size(i) + px) - page_s::align4(rec_size(i));
  if (rsib->usable_space() < needed) return RC(eRECWONTFIT);

  int first = i;
  int at = 0;
  if (px > 0) {
    // Its prefix came from an entry that stays: stored whole over there.
    cvec_t e(el, elen);
    W_COERCE(rsib->insert(whole, e, 0, true, false));
    first = i + 1;
    at = 1;
  }
  constexpr int batch = 20;
  cvec_t v[batch];
  for (int j = first; j < n;) {
    const int cnt = std::min(batch, n - j);
    for (int k = 0; k < cnt; ++k) v[k].set(tuple_addr(j + k + 1), tuple_size(j + k + 1));
    W_DO(rsib->insert_expand(at + 1, cnt, v, true, true));
    at += cnt;
    j += cnt;
  }
  return remove_compress(i + 1, n - i);
}
