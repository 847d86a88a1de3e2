// The B+-tree manager: argument checks, key conversion in the thread's key
// area, tree creation, purge, associations, statistics and print, and range
// scans.

#include "btree/btree.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/smthread.h"
#include "btree/btree_impl.h"
#include "btree/btree_util.h"
#include "buffer/bf.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "volume/vol_fmt.h"
#include "w_base.h"
#include "xct/logstub.h"
#include "xct/xct.h"

using btree_util::cc_ok;
using btree_util::compensated_t;
using btree_util::page_of;
using btree_util::stats;

namespace {

struct key_area_ref {
  char* buf;
  int size;
  cvec_t* vec;
};

// A storage-manager thread converts keys in its control block, so a key
// stays valid while the thread waits; other threads (a tool's main thread)
// share one area.
key_area_ref thread_key_area() {
  sthread_t* t = sthread_t::me();
  sthread_t* s = t ? t->dynamic_cast_to_smthread() : nullptr;
  if (s) {
    smthread_t* m = static_cast<smthread_t*>(s);
    return {m->kc_buf(), static_cast<int>(sizeof(tcb_t::kc_buf)), &m->kc_vec()};
  }
  alignas(8) static char buf[8192];
  static cvec_t vec;
  return {buf, static_cast<int>(sizeof buf), &vec};
}

const key_type_s bytes_kc[] = {{'b', 1, 8192}};

// Frees every allocated page of the root's store except the root. The next
// page is found before the current one is freed: the walk needs the current
// page still allocated.
w_rc_t free_all_but_root(const lpid_t& root) {
  lpid_t pid;
  W_DO(io_m::first_page(root.stid(), pid, nullptr, NL));
  for (;;) {
    const lpid_t current = pid;
    w_rc_t next = io_m::next_page(pid, nullptr, NL);
    if (current != root) W_DO(io_m::free_page(current));
    if (next.is_error()) {
      return next.err_num() == eEOF ? RCOK : next.add_trace_info(__FILE__, __LINE__);
    }
  }
}

// Drops the root's entries and makes it a leaf that keeps only its
// compression choice.
w_rc_t empty_root(btree_p& page) {
  if (page.nrecs() > 0) W_DO(page.remove_compress(1, page.nrecs()));
  return page.set_hdr(page.pid().page, 1, 0, page.flags() & btree_p::t_compressed);
}

}  // namespace

w_rc_t btree_m::_scramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                              const key_type_s* kc) {
  const key_area_ref a = thread_key_area();
  W_DO(scramble_key(out, key, nkc, kc, a.buf, a.size, *a.vec));
  return RCOK;
}

w_rc_t btree_m::_unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                                const key_type_s* kc) {
  const key_area_ref a = thread_key_area();
  W_DO(unscramble_key(out, key, nkc, kc, a.buf, a.size, *a.vec));
  return RCOK;
}

bool btree_logrec_installed();

int btree_m::max_entry_size() {
  // The redo and undo of the tree's log records come with the manager.
  static const bool actions = btree_logrec_installed();
  (void)actions;
  return btree_p::max_entry_size;
}

w_rc_t btree_m::create(const stpgid_t& stpgid, lpid_t& root, bool compressed) {
  compensated_t unit;
  w_rc_t rc;
  lpid_t pid = stpgid.lpid();
  if (stpgid.is_stid()) rc = io_m::alloc_pages(stpgid.stid, lpid_t::eof, 1, &pid, false, NL);
  if (!rc.is_error()) {
    btree_p page;
    rc = page.fix(pid, LATCH_EX, page_p::t_virgin, smlevel_0::st_regular);
    if (!rc.is_error()) {
      rc = page.set_hdr(pid.page, 1, 0, compressed ? btree_p::t_compressed : 0);
    }
  }
  W_DO(unit.end(rc));
  bool empty = false;
  W_DO(is_empty(pid, empty));
  if (!empty) return RC(eNDXNOTEMPTY);
  root = pid;
  return RCOK;
}

w_rc_t btree_m::is_empty(const lpid_t& root, bool& empty) {
  bt_cursor_t cur(true);
  W_DO(fetch_init(cur, root, 1, bytes_kc, false, smlevel_0::t_cc_none, cvec_t::neg_inf,
                  cvec_t::neg_inf, smlevel_0::ge, smlevel_0::le, cvec_t::pos_inf));
  W_DO(fetch(cur));
  empty = cur.key() == nullptr;
  return RCOK;
}

w_rc_t btree_m::insert(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, const cvec_t& elem, int split_factor) {
  w_assert(kc && nkc > 0);
  if (!cc_ok(cc)) return RC(eBADCCLEVEL);
  if (key.size() + elem.size() > static_cast<size_t>(max_entry_size())) return RC(eRECWONTFIT);
  const cvec_t* k;
  W_DO(_scramble_key(k, key, nkc, kc));
  W_DO(btree_impl::_insert(root, unique, cc, *k, elem, split_factor));
  return RCOK;
}

w_rc_t btree_m::remove(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, const cvec_t& elem) {
  w_assert(kc && nkc > 0);
  if (!cc_ok(cc)) return RC(eBADCCLEVEL);
  const cvec_t* k;
  W_DO(_scramble_key(k, key, nkc, kc));
  W_DO(btree_impl::_remove(root, unique, cc, *k, elem));
  return RCOK;
}

namespace {

// An entry as three big-endian words of its key and element: the words
// compare as numbers in the tree's order (keys byte by byte, then
// elements) when every key has the same length.
struct entry_image_t {
  uint64_t w[3];
  int i;
};

// The entries' images sorted into the tree's order, when every key has the
// same length and a key with its element fits 24 bytes; false, images
// untouched, for any other entries.
bool sort_as_words(const std::string& stored, const std::vector<size_t>& start,
                   const unsigned char* elems, uint32_t elen,
                   std::vector<entry_image_t>& images) {
  const size_t n = start.size() - 1;
  if (n == 0) return true;
  const size_t klen = start[1] - start[0];
  if (klen + elen > sizeof(entry_image_t::w)) return false;
  for (size_t i = 1; i < n; ++i)
    if (start[i + 1] - start[i] != klen) return false;
  images.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b[sizeof(entry_image_t::w)] = {};
    std::memcpy(b, stored.data() + start[i], klen);
    std::memcpy(b + klen, elems + i * elen, elen);
    entry_image_t& m = images[i];
    for (int w = 0; w < 3; ++w) m.w[w] = w_be::load64(b + 8 * w);
    m.i = static_cast<int>(i);
  }
  const auto before = [](const entry_image_t& a, const entry_image_t& b) {
    if (a.w[0] != b.w[0]) return a.w[0] < b.w[0];
    if (a.w[1] != b.w[1]) return a.w[1] < b.w[1];
    return a.w[2] < b.w[2];
  };
  // Entries often come in order already (a relation scanned in the order
  // its index keys were loaded).
  if (!std::is_sorted(images.begin(), images.end(), before))
    std::sort(images.begin(), images.end(), before);
  return true;
}

}  // namespace

w_rc_t btree_m::remove_many(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                            concurrency_t cc, int n, const std::string* keys,
                            const unsigned char* elems, uint32_t elen) {
  w_assert(kc && nkc > 0);
  if (!cc_ok(cc)) return RC(eBADCCLEVEL);
  // The stored forms of the keys, one after another in one buffer.
  std::string stored;
  std::vector<size_t> start(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    const cvec_t given(keys[i].data(), keys[i].size());
    const cvec_t* k;
    W_DO(_scramble_key(k, given, nkc, kc));
    const size_t at = stored.size();
    stored.resize(at + k->size());
    k->copy_to(stored.data() + at, k->size());
    start[static_cast<size_t>(i) + 1] = stored.size();
  }
  const auto key_at = [&](int i) {
    const size_t b = start[static_cast<size_t>(i)], e = start[static_cast<size_t>(i) + 1];
    return std::string_view(stored.data() + b, e - b);
  };
  const auto elem_at = [&](int i) {
    return std::string_view(reinterpret_cast<const char*>(elems) + static_cast<size_t>(i) * elen,
                            elen);
  };
  // Each leaf stays fixed for the run of entries inside it. A leaf's first
  // entry waits until the end, so that the entries after it are removed
  // inside the leaf, not each from a descent of its own. Once the
  // removals step from a leaf to the one its link names, they walk the
  // leaves in order: the leaves after are read ahead, one request for a
  // run of the tree's pages instead of one for each.
  btree_p leaf;
  std::vector<int> firsts;
  uint32_t at = 0, linked = 0;
  int hint = -1;
  // The transaction's lock on the tree's store, once EX, implies every key
  // lock of the removals, which then ask for none. A change of a relation
  // holds its indexes UD, which the first key lock's intent turns EX; key
  // locks may also escalate to it. Asked before the first two removals and
  // every sixteenth after, until it is EX.
  bool implied = false;
  int asked = 0;
  const auto ask_implied = [&] {
    if (implied || cc == smlevel_0::t_cc_none || (asked++ > 1 && asked % 16 != 0)) return;
    xct_t* x = xct_t::me();
    lock_mode_t m = NL;
    if (x != nullptr && !smlevel_0::lm->query(lockid_t(root.stid()), m, x->tid()).is_error())
      implied = m == EX;
  };
  const auto remove_next = [&](std::string_view k, std::string_view e, int i) -> w_rc_t {
    bool first = false;
    ask_implied();
    W_DO(btree_impl::_remove(root, unique, cc, cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()),
                             &leaf, &first, &hint, implied));
    if (first) firsts.push_back(i);
    if (!leaf.is_fixed() || leaf.pid().page == at) return RCOK;
    at = leaf.pid().page;
    if (at == linked && leaf.next() != 0)
      (void)bf_m::read_ahead_in_store(page_of(root, leaf.next()), vol_layout_t::ext_sz);
    linked = leaf.next();
    return RCOK;
  };
  // The tree's order. Sorted as words, the entries are taken from their
  // images, in order, rather than from the buffers, where consecutive
  // entries lie anywhere.
  std::vector<entry_image_t> images;
  if (sort_as_words(stored, start, elems, elen, images)) {
    const size_t klen = n > 0 ? start[1] - start[0] : 0;
    for (const entry_image_t& m : images) {
      char b[sizeof m.w];
      for (int w = 0; w < 3; ++w) w_be::store64(b + 8 * w, m.w[w]);
      W_DO(remove_next(std::string_view(b, klen), std::string_view(b + klen, elen), m.i));
    }
  } else {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const int c = key_at(a).compare(key_at(b));
      return c != 0 ? c < 0 : elem_at(a) < elem_at(b);
    });
    for (int i : order) W_DO(remove_next(key_at(i), elem_at(i), i));
  }
  for (int i : firsts) {
    const std::string_view k = key_at(i), e = elem_at(i);
    ask_implied();
    W_DO(btree_impl::_remove(root, unique, cc, cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()),
                             &leaf, nullptr, nullptr, implied));
  }
  return RCOK;
}

w_rc_t btree_m::remove_key(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                           concurrency_t cc, const cvec_t& key, int& num_removed) {
  w_assert(kc && nkc > 0);
  if (!cc_ok(cc)) return RC(eBADCCLEVEL);
  num_removed = 0;
  for (;;) {
    // A fresh cursor each pass: the removal may change the page under it.
    bt_cursor_t cur(true);
    W_DO(fetch_init(cur, root, nkc, kc, unique, cc, key, cvec_t::neg_inf, smlevel_0::ge,
                    smlevel_0::le, key));
    W_DO(fetch(cur));
    if (!cur.key()) break;
    cvec_t el(cur.elem(), cur.elen());
    W_DO(remove(root, nkc, kc, unique, cc, key, el));
    ++num_removed;
    if (unique) break;
  }
  return num_removed == 0 ? RC(fcNOTFOUND) : RCOK;
}

w_rc_t btree_m::lookup(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, void* el, uint32_t& elen, bool& found) {
  w_assert(kc && nkc > 0);
  if (!cc_ok(cc)) return RC(eBADCCLEVEL);
  const cvec_t* k;
  W_DO(_scramble_key(k, key, nkc, kc));
  cvec_t null;
  W_DO(btree_impl::_lookup(root, unique, cc, *k, null, found, nullptr, el, elen));
  return RCOK;
}

w_rc_t btree_m::lookup_prev(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                            concurrency_t cc, const cvec_t& key, bool& found, void* key_prev,
                            uint32_t& key_prev_len) {
  w_assert(kc && nkc > 0);
  std::unique_ptr<bt_cursor_t> cur(new bt_cursor_t(true));
  if (!cur) W_FATAL(fcOUTOFMEMORY);
  W_DO(fetch_init(*cur, root, nkc, kc, unique, cc, key, cvec_t::pos_inf, smlevel_0::le,
                  smlevel_0::ge, cvec_t::neg_inf));
  W_DO(fetch(*cur));
  found = cur->key() != nullptr;
  const uint32_t room = key_prev_len;
  key_prev_len = static_cast<uint32_t>(cur->klen());
  if (found) {
    std::memcpy(key_prev, cur->key(), std::min(room, key_prev_len));
  }
  return RCOK;
}

w_rc_t btree_m::get_du_statistics(const lpid_t& root, btree_stats_t& st, bool audit) {
  uint64_t leaves = 0, interiors = 0, levels = 0;
  btree_p p[2];
  int c = 0;
  uint32_t next_level = root.page;
  uint32_t pg = root.page;
  while (pg) {
    W_DO(p[c].fix(page_of(root, pg), LATCH_SH));
    btree_p& page = p[c];
    if (page.level() < 2) {
      ++leaves;
      btree_lf_stats_t s;
      page.leaf_stats(s);
      if (audit) W_DO(s.audit());
      st.leaf_pg.add(s);
    } else {
      ++interiors;
      btree_int_stats_t s;
      page.int_stats(s);
      if (audit) W_DO(s.audit());
      st.int_pg.add(s);
    }
    ++stats().bt_links;
    if (page.prev() == 0) {
      next_level = page.pid0();
      ++levels;
    }
    pg = page.next() ? page.next() : next_level;
    if (!page.next()) next_level = 0;
    c = 1 - c;
  }
  p[0].unfix();
  p[1].unfix();

  uint64_t alloc = 0, unalloc = 0;
  lpid_t pid;
  bool allocated = false;
  w_rc_t rc = io_m::first_page(root.stid(), pid, &allocated, NL);
  while (!rc.is_error()) {
    ++(allocated ? alloc : unalloc);
    rc = io_m::next_page(pid, &allocated, NL);
  }
  if (rc.err_num() != eEOF) return rc.add_trace_info(__FILE__, __LINE__);
  const uint64_t unlinked = alloc - leaves - interiors;
  if (audit && ((alloc + unalloc) % 8 != 0 || (leaves + interiors + unlinked + unalloc) % 8 != 0)) {
    return RC(fcINTERNAL);
  }
  st.unalloc_pg_cnt += unalloc;
  st.unlink_pg_cnt += unlinked;
  st.leaf_pg_cnt += leaves;
  st.int_pg_cnt += interiors;
  if (levels > st.level_cnt) st.level_cnt = levels;
  return RCOK;
}

w_rc_t btree_m::copy_1_page_tree(const lpid_t& old_root, const lpid_t& new_root) {
  btree_p old_page, new_page;
  W_DO(old_page.fix(old_root, LATCH_EX));
  W_DO(new_page.fix(new_root, LATCH_EX));
  if (old_page.nrecs() == 0) return RCOK;
  compensated_t unit;
  W_DO(unit.end(old_page.copy_to_new_page(new_page)));
  return RCOK;
}

w_rc_t btree_m::purge(const lpid_t& root, bool check_empty, bool forward) {
  if (check_empty) {
    bool empty = false;
    W_DO(is_empty(root, empty));
    if (!empty) return RC(eNDXNOTEMPTY);
  }
  if (!vol_env::has_xct()) return RC(eNOTRANS);
  // Any failure up to the record rolls back to the anchor: freed pages come
  // back and the root keeps its entries, so the tree is never left pointing
  // at freed pages.
  compensated_t unit;
  btree_p page;
  w_rc_t rc = free_all_but_root(root);
  if (!rc.is_error()) rc = page.fix(root, LATCH_EX);
  if (!rc.is_error()) rc = empty_root(page);
  W_DO(unit.end(rc));
  // The abort of a bulk load relies on this record's undo to free the pages
  // the load builds after it. A refused record (eOUTOFLOGSPACE) fails the
  // purge of an empty tree before any load; a load's clean-up is never
  // refused (purge_if_failed).
  const w_rc_t logged = log_btree_purge(page);
  page.unfix();
  W_DO(logged);
  if (forward) W_DO(io_m::set_store_flags(root.stid(), bulk_loaded_store_type));
  return RCOK;
}

w_rc_t btree_m::print(const lpid_t& root, sortorder::keytype kt, bool print_elem) {
  uint32_t pg = root.page;
  uint32_t next_level = 0;
  while (pg) {
    btree_p page;
    W_DO(page.fix(page_of(root, pg), LATCH_SH));
    std::cout << std::string(page.level() < 5 ? 5 - page.level() : 0, '\t')
              << (page.is_smo() ? "*" : " ") << (page.is_delete() ? "D" : " ") << " "
              << "LEVEL " << page.level() << ", page " << pg << ", prev " << page.prev()
              << ", next " << page.next() << ", nrec " << page.nrecs() << "\n";
    page.print(kt, print_elem);
    std::cout.flush();
    if (page.prev() == 0) next_level = page.pid0();
    pg = page.next();
    if (!pg) {
      pg = next_level;
      next_level = 0;
    }
  }
  return RCOK;
}

w_rc_t btree_m::_insert(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem, int split_factor) {
  return btree_impl::_insert(root, unique, cc, key, elem, split_factor);
}

w_rc_t btree_m::_remove(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem) {
  return btree_impl::_remove(root, unique, cc, key, elem);
}
