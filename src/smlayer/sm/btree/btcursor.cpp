// The B+-tree range-scan cursor: bounds set-up and checks, bound tests and
// the copy of an entry.

#include "btree/btcursor.h"

#include <cstring>
#include <new>
#include <utility>

#include "btree/btree.h"
#include "btree/btree_util.h"
#include "btree/lexify.h"
#include "page/page_env.h"
#include "w_error.h"

w_fastnew_t bt_cursor_t::_factory(sizeof(bt_cursor_t), 32, "bt_cursor_t", __LINE__, __FILE__);

bt_cursor_t::bt_cursor_t(bool include_nulls) : _include_nulls(include_nulls) {}

bt_cursor_t::~bt_cursor_t() {
  delete _leaf;
  if (!_is_room(_buf)) delete[] _buf;
  if (!_is_room(_copy1)) delete[] _copy1;
  if (!_is_room(_copy2)) delete[] _copy2;
}

void bt_cursor_t::_drop_copy(char*& copy) {
  if (!_is_room(copy)) delete[] copy;
  copy = nullptr;
}

void bt_cursor_t::_drop_buf() {
  if (!_is_room(_buf)) delete[] _buf;
  _buf = nullptr;
  _buf_cap = 0;
}

w_rc_t bt_cursor_t::_set_bound(char*& copy, const char* other, cvec_t& vec, const cvec_t*& bound,
                               const cvec_t& b) {
  _drop_copy(copy);
  vec.reset();
  if (b.is_pos_inf() || b.is_neg_inf()) {
    bound = &b;
    return RCOK;
  }
  const size_t n = b.size();
  if (n > 0) {
    if (n <= static_cast<size_t>(kRoom)) {
      copy = other == _bound_room[0] ? _bound_room[1] : _bound_room[0];
    } else {
      copy = new (std::nothrow) char[n];
      if (!copy) return RC(fcOUTOFMEMORY);
    }
    b.copy_to(copy, n);
    vec.put(copy, n);
  }
  bound = &vec;
  return RCOK;
}

w_rc_t bt_cursor_t::set_up(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                           concurrency_t cc, cmp_t cond2, const cvec_t& bound2) {
  return set_up(root, nkc, kc, unique, cc, cond2, bound2, key_stored_as_is(nkc, kc));
}

w_rc_t bt_cursor_t::set_up(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                           concurrency_t cc, cmp_t cond2, const cvec_t& bound2, bool keys_as_is) {
  if (!btree_util::cc_ok(cc)) [[unlikely]]
    return RC(eBADCCLEVEL);
  _root = root;
  _nkc = nkc;
  _kc = kc;
  _unique = unique;
  _keys_as_is = keys_as_is;
  _cc = cc;
  _cond2 = cond2;
  _one_key = false;
  _key_hash_known = false;
  _next_slot = -1;
  _next_past_range = false;
  W_DO(_set_bound(_copy2, _copy1, _vec2, _bound2, bound2));
  return RCOK;
}

w_rc_t bt_cursor_t::set_up_part_2(cmp_t cond1, const cvec_t& bound1) {
  _cond1 = cond1;
  if (cond1 == smlevel_0::eq && _cond2 == smlevel_0::eq && _bound2 == &_vec2 &&
      !bound1.is_pos_inf() && !bound1.is_neg_inf() && bound1 == _vec2) {
    // One key: the copy of the second bound serves as the first as well.
    _drop_copy(_copy1);
    _vec1.reset();
    _bound1 = _bound2;
  } else {
    W_DO(_set_bound(_copy1, _copy2, _vec1, _bound1, bound1));
  }
  W_DO(check_bounds());
  return RCOK;
}

w_rc_t bt_cursor_t::set_up_one_key(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                                   concurrency_t cc, const cvec_t& key, bool keys_as_is) {
  w_assert(!key.is_pos_inf() && !key.is_neg_inf());
  W_DO(set_up(root, nkc, kc, unique, cc, smlevel_0::eq, key, keys_as_is));
  // What set_up_part_2 and check_bounds find for a first bound equal to the
  // second, without comparing the two.
  _cond1 = smlevel_0::eq;
  _drop_copy(_copy1);
  _vec1.reset();
  _bound1 = _bound2;
  _one_key = true;
  return RCOK;
}

w_rc_t bt_cursor_t::check_bounds() {
  using S = smlevel_0;
  _one_key = false;
  if (_cond1 == S::eq && _cond2 == S::eq) {
    // Equal bounds are the upward range of one key: the order test below
    // would compare them again to find them equal.
    if (_bound1 != _bound2 && *_bound1 != *_bound2) return RC(eBADCMPOP);
    _one_key = true;
    return RCOK;
  }
  auto lower = [](cmp_t c) { return c == S::eq || c == S::gt || c == S::ge; };
  auto upper = [](cmp_t c) { return c == S::eq || c == S::lt || c == S::le; };
  if (lower(_cond1) && upper(_cond2)) {
    if (_bound1->cmp(*_bound2) > 0) return RC(eBADCMPOP);
  } else if ((_cond1 == S::lt || _cond1 == S::le) && (_cond2 == S::gt || _cond2 == S::ge)) {
    if (_bound1->cmp(*_bound2) < 0) return RC(eBADCMPOP);
    _backward = true;
    std::swap(_cond1, _cond2);
    std::swap(_copy1, _copy2);
    // The vectors cannot be copied: describe the swapped copies afresh.
    const bool b1_own = _bound1 == &_vec1, b2_own = _bound2 == &_vec2;
    const cvec_t* inf1 = b1_own ? nullptr : _bound1;
    const cvec_t* inf2 = b2_own ? nullptr : _bound2;
    const size_t n1 = _vec1.size(), n2 = _vec2.size();
    _vec1.reset();
    _vec2.reset();
    if (_copy1) _vec1.put(_copy1, n2);
    if (_copy2) _vec2.put(_copy2, n1);
    _bound1 = inf2 ? inf2 : &_vec1;
    _bound2 = inf1 ? inf1 : &_vec2;
  } else {
    return RC(eBADCMPOP);
  }
  return RCOK;
}

bool bt_cursor_t::inbound(const cvec_t& key, cmp_t cond, const cvec_t& bound, bool& more) const {
  // The comparison below would find the same.
  if (!key.is_neg_inf() && !key.is_pos_inf() && _holds_every_key(cond, bound)) return true;
  switch (cond) {
    case smlevel_0::eq: {
      if (&bound == &key) return true;
      const int d = key.cmp(bound);
      if (d == 0) return true;
      more = _backward ? d > 0 : d < 0;
      return false;
    }
    case smlevel_0::gt:
      if (_include_nulls && key.size() == 0 && bound.is_neg_inf()) return true;
      return key.cmp(bound) > 0;
    case smlevel_0::ge:
      return key.cmp(bound) >= 0;
    case smlevel_0::lt:
      if (_include_nulls && key.size() == 0 && bound.is_pos_inf()) return true;
      return key.cmp(bound) < 0;
    case smlevel_0::le:
      return key.cmp(bound) <= 0;
    default:
      return false;
  }
}

bool bt_cursor_t::inbounds(const cvec_t& key, bool both, bool& more) const {
  const bool first = inbound(key, _cond1, *_bound1, more);
  if (!both) return first;
  more = false;
  if (!first) return false;
  // The key matched the first bound, which the second equals.
  if (_one_key) return true;
  return inbound(key, _cond2, *_bound2, more);
}

w_rc_t bt_cursor_t::_reserve(int need) {
  if (_buf != nullptr && _buf_cap >= need) return RCOK;
  _drop_buf();
  if (need <= kRoom) {
    _buf = _buf_room;
    _buf_cap = kRoom;
    return RCOK;
  }
  _buf = new (std::nothrow) char[need];
  if (!_buf) {
    _klen = _buf_cap = 0;
    return RC(fcOUTOFMEMORY);
  }
  _buf_cap = need;
  return RCOK;
}

bool bt_cursor_t::_inbounds_flat(const char* k, bool& more) const {
  if (_one_key) {
    // The one key is the cursor's own copy, in one piece: compared in place.
    // As in inbounds, a key outside a range of both bounds asks for no
    // further step.
    const char* b = _one_key_copy();
    if (b != nullptr) {
      more = false;
      return btree_util::order_bytes(reinterpret_cast<const uint8_t*>(k),
                                     static_cast<size_t>(_klen),
                                     reinterpret_cast<const uint8_t*>(b), _bound1->size()) == 0;
    }
  }
  return inbounds(cvec_t(k, static_cast<size_t>(_klen)), true, more);
}

w_rc_t bt_cursor_t::_take_flat(const char* k, const char* e, bool key_is_bound1) {
  bool more = false;
  W_DO(_reserve(_klen + _elen));
  // A scan over the whole tree (both bounds infinities) compares nothing,
  // nor does a one-key range given an entry the search found the key of.
  if ((key_is_bound1 && _one_key) ||
      (_holds_every_key(_cond1, *_bound1) && _holds_every_key(_cond2, *_bound2)) ||
      _inbounds_flat(k, more)) {
    _keep_going = false;
    if (_keys_as_is) {
      // On a page stored whole, and in the copy of the next entry, the
      // element follows the key: both go in one copy.
      if (e == k + _klen) {
        std::memcpy(_buf, k, static_cast<size_t>(_klen + _elen));
        return RCOK;
      }
      std::memcpy(_buf, k, _klen);
    } else if (_klen >= 1) {
      const cvec_t* key = nullptr;
      W_DO(btree_m::_unscramble_key(key, cvec_t(k, static_cast<size_t>(_klen)), _nkc, _kc));
      key->copy_to(_buf, _klen);
    }
    std::memcpy(_buf + _klen, e, _elen);
  } else {
    _keep_going = more;
    if (!more) free_rec();
  }
  return RCOK;
}

w_rc_t bt_cursor_t::make_rec(const btree_p& page, int slot, bool key_is_bound1) {
  _pid = page.pid();
  // The leaf copy lies outside the pool and has no mark of its own: it
  // stands for the page at the mark it was taken at.
  _version = _leaf != nullptr && &page == &_leaf->page ? _leaf_version : page.version();
  _slot = slot;
  if (_keys_as_is && !page.is_compressed()) {
    // Every step of a scan comes here: the entry is judged and copied where
    // it lies, with no vectors gathered over it and no key conversion.
    const char *k, *e;
    page.entry_in_place(slot, k, _klen, e, _elen);
    return _take_flat(k, e, key_is_bound1);
  }
  bool more = false;
  btrec_t r(page, slot);
  _klen = r.klen();
  _elen = r.elen();
  W_DO(_reserve(_klen + _elen));
  if ((key_is_bound1 && _one_key) || inbounds(r, true, more)) {
    _keep_going = false;
    if (_klen >= 1) {
      const cvec_t* k = nullptr;
      W_DO(btree_m::_unscramble_key(k, r.key(), _nkc, _kc));
      k->copy_to(_buf, _klen);
    }
    r.elem().copy_to(_buf + _klen, _elen);
  } else {
    _keep_going = more;
    if (!more) free_rec();
  }
  return RCOK;
}

void bt_cursor_t::keep_next(const btree_p& page, int slot) {
  _next_slot = -1;
  _next_past_range = false;
  if (_cc == smlevel_0::t_cc_none || _backward || !page_env::bf) return;
  if (_slot != slot || _slot < 0 || _keep_going || _eof || !(_pid == page.pid())) return;
  const int next = slot + 1;
  if (next < page.nrecs()) {
    int klen, elen;
    if (!page.is_compressed()) {
      const char *k, *e;
      page.entry_in_place(next, k, klen, e, elen);
      if (klen + elen > kNextRoom) return;
      // The element follows the key on the page.
      std::memcpy(_next_room, k, static_cast<size_t>(klen + elen));
    } else {
      btrec_t r(page, next);
      klen = r.klen();
      elen = r.elen();
      if (klen + elen > kNextRoom) return;
      r.key().copy_to(_next_room, klen);
      r.elem().copy_to(_next_room + klen, elen);
    }
    _next_klen = klen;
    _next_elen = elen;
    _next_at_end = false;
    // Judged here, where the step would judge it: the step after the one
    // entry of a unique key leaves the range, and then finds it so with no
    // copy into the entry buffer.
    if (const char* b = _one_key_copy()) {
      _next_past_range =
          btree_util::order_bytes(reinterpret_cast<const uint8_t*>(_next_room),
                                  static_cast<size_t>(klen), reinterpret_cast<const uint8_t*>(b),
                                  _bound1->size()) != 0;
    }
  } else if (page.next() == 0) {
    // The last entry of the last leaf: the step after it meets the end.
    _next_klen = _next_elen = 0;
    _next_at_end = true;
  } else {
    return;  // the step goes on to the next leaf
  }
  _next_slot = next;
  _next_pid = _pid;
  _next_version = _version;
  _next_changes = page_env::bf->change_count();
}

w_rc_t bt_cursor_t::_make_rec_from_next() {
  w_assert(_next_slot >= 0 && !_next_at_end);
  _pid = _next_pid;
  _version = _next_version;
  _slot = _next_slot;
  _next_slot = -1;  // taken: the copy is of no further step
  _klen = _next_klen;
  _elen = _next_elen;
  return _take_flat(_next_room, _next_room + _next_klen, false);
}

const btree_p* bt_cursor_t::leaf_copy() const {
  if (!_leaf_taken || _slot < 0 || !page_env::bf || _leaf_changes != page_env::bf->change_count())
    return nullptr;
  if (_leaf_pid != _pid || _leaf_version != _version) return nullptr;
  return &_leaf->page;
}

w_rc_t bt_cursor_t::keep_leaf(const btree_p& page) {
  if (!page_env::bf) return RCOK;  // no pool: nothing to copy from
  const uint64_t changes = page_env::bf->change_count();
  // The version moves with every change, logged or not (the LSN does not
  // for pages of temporary stores): an equal one confirms the copy.
  if (_leaf_taken && _leaf_pid == _pid && _leaf_version == _version) {
    _leaf_changes = changes;
    return RCOK;
  }
  if (!_leaf) {
    _leaf = new (std::nothrow) leaf_copy_s;
    if (!_leaf) return RC(fcOUTOFMEMORY);
    _leaf->page = btree_p(&_leaf->image, page.store_flags());
  }
  // The store flags come with the header.
  std::memcpy(_leaf->image.bytes(), page._pp_ptr()->bytes(), page_s::page_sz);
  _leaf_taken = true;
  _leaf_pid = _pid;
  _leaf_version = _version;
  _leaf_changes = changes;
  return RCOK;
}

void bt_cursor_t::delegate(char*& buffer, int& klen, int& elen) {
  klen = _klen;
  elen = _elen;
  if (_buf == _buf_room) {
    buffer = new char[kRoom];
    std::memcpy(buffer, _buf_room, static_cast<size_t>(_klen + _elen));
    _buf = nullptr;
    _buf_cap = 0;
    return;
  }
  buffer = _buf;
  _buf = nullptr;
  _buf_cap = 0;
}
