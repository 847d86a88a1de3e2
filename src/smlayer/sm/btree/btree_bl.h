// B+-tree bulk loading: the sink that builds a tree bottom-up from entries
// that arrive in (key, element) order, filling each level's current page
// until the next entry does not fit, and the reader of the sorted record
// files the loads take their entries from (btree_bl.cpp, rtree_bl.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "base/sm_s.h"
#include "btree/btree_p.h"
#include "file/file.h"
#include "vec_t.h"
#include "w_rc.h"
#include "xct/xct.h"

// Pages of one store for a bulk load, allocated a run at a time near the
// last run and handed out in order: allocating a page locks its extent, and
// one request per run rather than per page keeps that cost down. Pages
// never handed out are freed by release().
class bulk_pages_t {
 public:
  bulk_pages_t(const stid_t& stid, const lpid_t& near) : _stid(stid), _near(near) {}
  w_rc_t next(lpid_t& pid);
  w_rc_t release();

 private:
  static constexpr int run = 32;
  stid_t _stid;
  lpid_t _near;
  lpid_t _pids[run];
  int _count = 0;
  int _next = 0;
};

// The state of one bulk load into an emptied tree. Entries come in stored
// key form. Each level i (0 = leaves, tree level i + 1) has one current
// page being filled; a full page is linked to its successor, logged once
// as a page image and let go. Interior entries are the whole first key and
// element of the child they point to. The sink keeps the calling
// transaction's logging off while it lives, switching it on only where it
// logs (page allocation and format, page images).
class btsink_t {
 public:
  static constexpr int max_levels = 20;

  // Starts the first leaf. Failures come back in rc.
  btsink_t(const lpid_t& root, w_rc_t& rc);
  ~btsink_t();
  btsink_t(const btsink_t&) = delete;
  btsink_t& operator=(const btsink_t&) = delete;

  // Appends one entry. Entries must come in strictly ascending (key,
  // element) order: a smaller pair is refused with eNOTSORTED and a repeated
  // one with eDUPLICATE, so that the tree never holds them out of order.
  w_rc_t put(const cvec_t& key, const cvec_t& el);
  // Finishes the tree: logs the last page of each level and moves the top
  // page's entries into the root. Requires an attached transaction.
  w_rc_t map_to_root();
  // Ends a load that put nothing: frees the leaf the sink started, so the
  // tree is the empty root alone.
  w_rc_t discard();
  // Frees the pages allocated ahead and not used; a finished load calls it
  // after map_to_root or discard.
  w_rc_t release_pages() { return _pages.release(); }

  uint16_t height() const { return _height; }
  uint32_t num_pages() const { return _num_pages; }
  uint32_t leaf_pages() const { return _leaf_pages; }
  uint32_t entries() const { return _entries; }

 private:
  // Starts a new current page at level index i with leftmost child pid0.
  w_rc_t _add_page(int i, uint32_t pid0);
  // The order check and the copy of the last pair it compares against.
  w_rc_t _check_order(const cvec_t& key, const cvec_t& el);

  xct_log_switch_t _log_off{xct_t::OFF};
  bool _compressed = false;
  uint16_t _height = 0;
  uint32_t _num_pages = 0;
  uint32_t _leaf_pages = 0;
  uint32_t _entries = 0;
  lpid_t _root;
  bulk_pages_t _pages;
  btree_p _page[max_levels];
  int16_t _slot[max_levels] = {};
  uint32_t _left_most[max_levels] = {};
  uint16_t _top = 0;
  // The last pair put: key bytes then element bytes.
  std::vector<char> _last;
  size_t _last_klen = 0;
};

// A run of entries with equal keys, copied out of the source file: the
// stored key, and the elements back to back (element i is bytes
// [start[i], start[i + 1])).
struct bl_dup_run_t {
  std::vector<char> key;
  std::vector<char> bytes;
  std::vector<uint32_t> start{0};

  size_t size() const { return start.size() - 1; }
  bool empty() const { return size() == 0; }
  bool same_key(const cvec_t& k) const { return k.cmp(key.data(), key.size()) == 0; }
  // Begins a run with the entry (k, el).
  void begin(const cvec_t& k, const cvec_t& el);
  void add(const cvec_t& el);
  void clear();
};

// Reads the records of a file in file order, with two pages fixed LATCH_SH
// in turn: the record read before the current one stays readable, so a
// loader can look one record ahead without copying. Pages without records
// are passed over.
class bulk_file_reader_t {
 public:
  explicit bulk_file_reader_t(const stid_t& fid) : _fid(fid) {}

  // Moves to the next record; eof true (and no record) at the end.
  w_rc_t next(bool& eof);
  // Valid until the next call.
  const record_t& rec() const { return _rec; }
  // The record before rec(); valid until the next call.
  const record_t& prev() const { return _prev; }

 private:
  stid_t _fid;
  lpid_t _pid;
  file_p _page[2];
  int _scan = 0;  // the handle the scan is on
  int _slot = 0;
  bool _started = false;
  bool _done = false;
  record_t _rec;
  record_t _prev;
};

// The order of the elements of a run of equal keys: unsigned bytes over the
// shorter length, then the shorter first.
int elm_cmp(const void* a, size_t alen, const void* b, size_t blen);
