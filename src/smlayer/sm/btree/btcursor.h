// The B+-tree range-scan cursor: the tree, its key description, two bounds
// with their conditions, the scan direction and a copy of the entry it is
// positioned on. The scan operations move it; it holds no latch or page
// between calls. A forward cursor that takes no entry locks may keep a copy
// of its leaf to step through while no page has changed (see leaf_copy);
// one that takes entry locks keeps the entry after the one it was placed on
// for its next step (see keep_next).
#pragma once

#include <cstdint>

#include "base/key_type.h"
#include "base/sm_base.h"
#include "base/sm_errors.h"
#include "btree/btree_p.h"
#include "page/page_env.h"
#include "vec_t.h"
#include "w_factory.h"
#include "w_rc.h"

class bt_cursor_t {
 public:
  using cmp_t = smlevel_0::cmp_t;
  using concurrency_t = smlevel_0::concurrency_t;

  explicit bt_cursor_t(bool include_nulls = false);
  ~bt_cursor_t();
  bt_cursor_t(const bt_cursor_t&) = delete;
  bt_cursor_t& operator=(const bt_cursor_t&) = delete;

  // Records the tree and the second condition; bound2 is copied unless it
  // is an infinity.
  w_rc_t set_up(const lpid_t& root, int nkc, const key_type_s* kc, bool unique, concurrency_t cc,
                cmp_t cond2, const cvec_t& bound2);
  // The same for a caller that knows already whether the keys are stored as
  // given (key_stored_as_is of nkc, kc).
  w_rc_t set_up(const lpid_t& root, int nkc, const key_type_s* kc, bool unique, concurrency_t cc,
                cmp_t cond2, const cvec_t& bound2, bool keys_as_is);
  // Records the first condition, then checks and orders the two bounds.
  w_rc_t set_up_part_2(cmp_t cond1, const cvec_t& bound1);
  // set_up and set_up_part_2 of a range of one key, both bounds equal to
  // key (not an infinity): the cursor's one copy of key serves as both.
  w_rc_t set_up_one_key(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                        concurrency_t cc, const cvec_t& key, bool keys_as_is);
  w_rc_t check_bounds();

  bool inbound(const cvec_t& key, cmp_t cond, const cvec_t& bound, bool& more) const;
  bool inbounds(const cvec_t& key, bool both, bool& more) const;
  bool inbounds(const btrec_t& r, bool both, bool& more) const {
    return inbounds(r.key(), both, more);
  }

  // Copies the entry at slot of a leaf into the cursor and judges it against
  // the bounds. key_is_bound1: the caller's search found that entry's key
  // equal to the first bound, so a one-key range needs no comparison.
  w_rc_t make_rec(const btree_p& page, int slot, bool key_is_bound1 = false);
  // The page the cursor is on, fixed again: its version (page_p::version)
  // is the one a later step compares.
  void update_version(const btree_p& page) {
    if (page.pid() == _pid) _version = page.version();
  }
  void free_rec() {
    _eof = true;
    _klen = _elen = 0;
    _slot = -1;
    _pid = lpid_t::null;
    _version = 0;
  }

  // Lets a forward cursor that takes no entry locks step through a private
  // copy of its leaf instead of fixing the leaf for every entry.
  void set_read_ahead(bool on) { _read_ahead = on; }
  bool reads_ahead() const { return _read_ahead && !_backward && _cc == smlevel_0::t_cc_none; }
  // The copy of the leaf the cursor is on, or null when there is none or it
  // may no longer match the page: the copy stands for the page only while
  // no frame's exclusive latch was given up since it was taken or confirmed
  // (page_bf_i::change_count), and only for the page and version the cursor
  // holds.
  const btree_p* leaf_copy() const;
  // Whether the cursor ever took a leaf copy: without one, leaf_copy is
  // null whatever the pool did.
  bool has_leaf_copy() const { return _leaf_taken; }
  // page, fixed by the caller and just given to make_rec, becomes the
  // cursor's leaf copy. A copy of the same page at the same version is only
  // confirmed, not taken again.
  w_rc_t keep_leaf(const btree_p& page);
  // page, fixed by the caller, holds the entry make_rec just took from slot:
  // a forward cursor that takes entry locks keeps a copy of the entry after
  // it (or the note that the index ends there), so that its next step needs
  // no fix of the leaf while no page changed (the rule of leaf_copy).
  void keep_next(const btree_p& page, int slot);
  // Whether the copy keep_next took is the step after the cursor's entry
  // and may still stand for the leaf; at_end: the index ends after it.
  bool next_copy(bool& at_end) const {
    if (_next_slot < 0 || _slot < 0 || _eof || _slot + 1 != _next_slot) return false;
    if (!(_pid == _next_pid) || _version != _next_version) return false;
    if (!page_env::bf || page_env::bf->change_count() != _next_changes) return false;
    at_end = _next_at_end;
    return true;
  }
  // The copied entry after the cursor's, in its stored form.
  cvec_t next_key() const { return cvec_t(_next_room, static_cast<size_t>(_next_klen)); }
  cvec_t next_elem() const {
    return cvec_t(_next_room + _next_klen, static_cast<size_t>(_next_elen));
  }
  // make_rec of the copied entry after the cursor's, where next_copy holds.
  // An entry keep_next already found outside a one-key range ends the
  // range here, as make_rec would find, without being copied or compared.
  w_rc_t make_rec_from_next() {
    if (_next_past_range) {
      _next_slot = -1;  // taken: the copy is of no further step
      _next_past_range = false;
      _keep_going = false;
      free_rec();
      return RCOK;
    }
    return _make_rec_from_next();
  }
  // The caller takes the entry buffer (a copy, when it was the cursor's own
  // room) and frees it with delete[].
  void delegate(char*& buffer, int& klen, int& elen);

  const lpid_t& root() const { return _root; }
  const lpid_t& pid() const { return _pid; }
  uint64_t version() const { return _version; }
  int slot() const { return _slot; }
  bool unique() const { return _unique; }
  concurrency_t cc() const { return _cc; }
  int nkc() const { return _nkc; }
  const key_type_s* kc() const { return _kc; }
  cmp_t cond1() const { return _cond1; }
  const cvec_t& bound1() const { return *_bound1; }
  cmp_t cond2() const { return _cond2; }
  const cvec_t& bound2() const { return *_bound2; }
  bool is_valid() const { return _slot >= 0; }
  bool is_backward() const { return _backward; }
  bool eof() const { return _eof; }
  int klen() const { return _klen; }
  int elen() const { return _elen; }
  const char* key() const { return _eof ? nullptr : _buf; }
  const char* elem() const { return _eof ? nullptr : _buf + _klen; }
  // The lock hash of the key of a one-key range, computed by the open that
  // locks the key's value; set_up forgets it.
  void set_key_hash(uint32_t h) {
    _key_hash = h;
    _key_hash_known = true;
  }
  // Whether the entry make_rec took last lies in a one-key range whose key
  // hash is known (h): then its key is the range's key, byte for byte.
  bool key_hash_of_entry(uint32_t& h) const {
    if (!_key_hash_known || !_one_key || _eof || _slot < 0 || _keep_going) return false;
    h = _key_hash;
    return true;
  }
  bool first_time() const { return _first_time; }
  void set_first_time(bool f) { _first_time = f; }
  bool keep_going() const { return _keep_going; }
  void set_keep_going(bool k) { _keep_going = k; }

  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(bt_cursor_t, _factory)

 private:
  // Room for an entry of need bytes in the entry buffer.
  w_rc_t _reserve(int need);
  w_rc_t _make_rec_from_next();
  // The cursor's own copy of the key of a one-key range, in one piece; null
  // when the key is empty or the cursor is not of one key.
  const char* _one_key_copy() const {
    if (!_one_key) return nullptr;
    return _bound1 == &_vec1 ? _copy1 : (_bound1 == &_vec2 ? _copy2 : nullptr);
  }
  // inbounds for a stored key of _klen bytes in one piece.
  bool _inbounds_flat(const char* k, bool& more) const;
  // make_rec of an entry of a leaf whose stored key and element are flat.
  w_rc_t _take_flat(const char* k, const char* e, bool key_is_bound1);
  // An infinity on the open side of the condition: every key that is not an
  // infinity itself passes it.
  static bool _holds_every_key(cmp_t cond, const cvec_t& bound) {
    return ((cond == smlevel_0::gt || cond == smlevel_0::ge) && bound.is_neg_inf()) ||
           ((cond == smlevel_0::lt || cond == smlevel_0::le) && bound.is_pos_inf());
  }
  // Points bound at an infinity, or at vec over a private copy of b (in
  // room of the cursor's own that other does not use, when it fits).
  w_rc_t _set_bound(char*& copy, const char* other, cvec_t& vec, const cvec_t*& bound,
                    const cvec_t& b);
  // Gives back a bound copy or entry buffer that is not the cursor's own room.
  void _drop_copy(char*& copy);
  void _drop_buf();
  bool _is_room(const char* p) const {
    return p == _bound_room[0] || p == _bound_room[1] || p == _buf_room;
  }

  bool _first_time = false;
  bool _keep_going = true;
  lpid_t _root;
  bool _unique = false;
  concurrency_t _cc = smlevel_0::t_cc_none;
  int _nkc = 0;
  const key_type_s* _kc = nullptr;
  bool _keys_as_is = false;  // stored keys are the caller's bytes
  int _slot = -1;
  char* _buf = nullptr;
  int _buf_cap = 0;
  int _klen = 0;
  int _elen = 0;
  uint64_t _version = 0;  // of the page _pid when the entry was copied
  lpid_t _pid;
  cmp_t _cond1 = smlevel_0::bad_cmp_t;
  char* _copy1 = nullptr;
  const cvec_t* _bound1 = &_vec1;
  cvec_t _vec1;
  cmp_t _cond2 = smlevel_0::bad_cmp_t;
  char* _copy2 = nullptr;
  const cvec_t* _bound2 = &_vec2;
  cvec_t _vec2;
  bool _backward = false;
  // Both bounds are equalities (so equal bounds): one key is in range.
  bool _one_key = false;
  bool _eof = false;
  bool _key_hash_known = false;
  uint32_t _key_hash = 0;
  bool _include_nulls;
  bool _read_ahead = false;
  // Room for short bounds and entries, most of them: no allocation for
  // those. A bound copy is in the room the other bound's copy does not use
  // (the copies trade places when the bounds are swapped). Aligned as
  // _next_room is: a key here is encoded again where it lies when the scan
  // finds its entry anew (btree_m::fetch_reinit), and encoding reads a
  // numeric component only at a multiple of its size.
  static constexpr int kRoom = 64;
  alignas(8) char _bound_room[2][kRoom];
  alignas(8) char _buf_room[kRoom];
  // The leaf copy: an image outside the buffer pool and its handle, made on
  // the first copy (a cursor that takes entry locks never takes one), and
  // the buffer pool's change count when it was last known to match.
  struct leaf_copy_s {
    page_s image;
    btree_p page;
    // The handle is not of a pool frame: nothing is unfixed.
    ~leaf_copy_s() { page.clear_page_p(); }
  };
  leaf_copy_s* _leaf = nullptr;
  bool _leaf_taken = false;
  lpid_t _leaf_pid;  // the page and version copied
  uint64_t _leaf_version = 0;
  uint64_t _leaf_changes = 0;
  // The copy keep_next takes: the entry at _next_slot of _next_pid at mark
  // _next_version (none when _next_slot < 0), or the end of the index
  // (_next_at_end), while the pool's change count stays _next_changes.
  static constexpr int kNextRoom = 128;
  int _next_slot = -1;
  bool _next_at_end = false;
  lpid_t _next_pid;
  uint64_t _next_version = 0;
  uint64_t _next_changes = 0;
  int _next_klen = 0;
  int _next_elen = 0;
  // The copied entry's key is not the key of the cursor's one-key range:
  // the step to it ends the range.
  bool _next_past_range = false;
  // A copied key is decoded where it lies, and decoding reads numeric
  // components only at multiples of 4 from the key's start (lexify.h).
  alignas(8) char _next_room[kNextRoom];
};
