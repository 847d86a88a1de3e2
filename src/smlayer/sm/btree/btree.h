// The B+-tree manager: the storage manager's entry point to B+-tree indexes.
// It holds no state: every operation names a tree by its root page and
// carries the key description, uniqueness and concurrency level; it checks
// the arguments, converts keys to their stored form in the calling thread's
// key area and hands the work to btree_impl.
#pragma once

#include <string>

#include <cstdint>

#include "base/key_type.h"
#include "base/sm_base.h"
#include "base/sm_du_stats.h"
#include "base/sm_errors.h"
#include "base/sm_s.h"
#include "btree/btcursor.h"
#include "btree/lexify.h"
#include "lock/lock.h"
#include "vec_t.h"
#include "w_rc.h"

class sort_stream_i;

class btree_m {
 public:
  using concurrency_t = smlevel_0::concurrency_t;
  using cmp_t = smlevel_0::cmp_t;

  // The largest key length + element length; two such entries share a page
  // at every level of a tree.
  static int max_entry_size();

  static w_rc_t create(const stpgid_t& stpgid, lpid_t& root, bool compressed);
  static w_rc_t is_empty(const lpid_t& root, bool& empty);
  static w_rc_t insert(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, const cvec_t& elem,
                       int split_factor = 50);
  static w_rc_t remove(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, const cvec_t& elem);
  // Removes the n entries (keys[i], the elen bytes at elems + i * elen) one
  // after another in the tree's order, so that each descent finds the pages
  // of the one before: 0 or the first error, the entries before it in that
  // order removed.
  static w_rc_t remove_many(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                            concurrency_t cc, int n, const std::string* keys,
                            const unsigned char* elems, uint32_t elen);
  // Removes every entry with the key; fcNOTFOUND when there is none.
  static w_rc_t remove_key(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                           concurrency_t cc, const cvec_t& key, int& num_removed);
  // The element of the first entry with the key.
  static w_rc_t lookup(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                       concurrency_t cc, const cvec_t& key, void* el, uint32_t& elen, bool& found);
  // The key of the last entry at or before key.
  static w_rc_t lookup_prev(const lpid_t& root, int nkc, const key_type_s* kc, bool unique,
                            concurrency_t cc, const cvec_t& key, bool& found, void* key_prev,
                            uint32_t& key_prev_len);
  static w_rc_t get_du_statistics(const lpid_t& root, btree_stats_t& stats, bool audit);
  static w_rc_t copy_1_page_tree(const lpid_t& old_root, const lpid_t& new_root);

  // The store type of a tree being bulk loaded.
  static constexpr smlevel_0::store_flag_t bulk_loaded_store_type = smlevel_0::st_insert_file;
  // Frees every page of the tree's store but the root and makes the root an
  // empty leaf, then logs a btree_purge record. With check_empty a tree that
  // holds entries is refused (eNDXNOTEMPTY); forward (normal processing, not
  // the record's undo) marks the store bulk loaded. Requires an attached
  // transaction (eNOTRANS). A failure before the record is written is rolled
  // back, so the tree is either as it was or wholly purged. An abort does
  // not bring the entries back: the record's undo purges again.
  static w_rc_t purge(const lpid_t& root, bool check_empty, bool forward);
  // Loads the empty tree from a file whose records (header = key in the
  // caller's form, body = element) come in key order; lexify_keys converts
  // each key to its stored form first. Equal keys fail a unique load
  // (eDUPLICATE); sort_duplicates orders the elements of each run of equal
  // keys, otherwise they must already come in element order. Input out of
  // order is refused (eNOTSORTED). A refused load leaves the tree empty. The
  // concurrency level is not used; the caller keeps others off the index.
  static w_rc_t bulk_load(const lpid_t& root, const stid_t& src, int nkc, const key_type_s* kc,
                          bool unique, concurrency_t cc, btree_stats_t& stats, bool sort_duplicates,
                          bool lexify_keys);
  // The same from a sort stream's pairs (key in the caller's form, always
  // encoded). Only distinct keys load: a repeated key is refused with
  // eDUPLICATE in a unique tree and fcNOTIMPLEMENTED otherwise. The stream
  // is finished after a successful load.
  static w_rc_t bulk_load(const lpid_t& root, sort_stream_i& stream, int nkc, const key_type_s* kc,
                          bool unique, concurrency_t cc, btree_stats_t& stats);
  // Prints every page level by level; a page that cannot be fixed (torn or
  // unreadable) ends the print with its error.
  static w_rc_t print(const lpid_t& root, sortorder::keytype kt = sortorder::kt_b,
                      bool print_elem = false);

  // The logical undo of the index log records: stored keys, no checks.
  static w_rc_t _insert(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem, int split_factor = 50);
  static w_rc_t _remove(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem);

  // Range scans. bound1/cond1 is where the scan starts, bound2/cond2 where
  // it ends (upper bound first for a backward scan); elem goes with bound1
  // to find the first entry.
  static w_rc_t fetch_init(bt_cursor_t& cursor, const lpid_t& root, int nkc, const key_type_s* kc,
                           bool unique, concurrency_t cc, const cvec_t& bound1, const cvec_t& elem,
                           cmp_t cond1, cmp_t cond2, const cvec_t& bound2);
  static w_rc_t fetch(bt_cursor_t& cursor);
  // One step of fetch that touches no page, lock or log: to the next entry
  // of the leaf copy the cursor holds, when no page changed since it was
  // taken and the entry lies on it. stepped says whether it did; a step to
  // an entry the scan passes over (keep_going) leaves the rest to fetch.
  static w_rc_t fetch_in_copy(bt_cursor_t& cursor, bool& stepped) {
    stepped = false;
    // A cursor that never took a leaf copy (one taking entry locks takes
    // none) has nothing to step through.
    if (cursor.first_time() || !cursor.has_leaf_copy()) return RCOK;
    return _fetch_in_copy(cursor, stepped);
  }
  static w_rc_t fetch_reinit(bt_cursor_t& cursor);
  static w_rc_t _fetch_in_copy(bt_cursor_t& cursor, bool& stepped);
  // A step from the copy keep_next made whose lock must be waited for: the
  // lock's name, and the page and version the cursor was on before it.
  struct copied_step_t {
    lockid_t name;
    lpid_t pid;
    uint64_t version = 0;
  };
  // The step of fetch that the copy keep_next made serves, where the
  // cursor's next_copy(at_end) holds: to the entry after the cursor's, or
  // to the end of the index, with the lock of what it reached tried without
  // waiting. It fixes no page and logs nothing. again: the entry reached is
  // one the scan passes over, and fetch takes the rest of the step. wait:
  // the lock must be waited for; wait_for_copied_step(cursor, step) ends
  // the step (it may fix the leaf).
  static w_rc_t step_in_next_copy(bt_cursor_t& cursor, bool at_end, bool& again, bool& wait,
                                  copied_step_t& step);
  static w_rc_t wait_for_copied_step(bt_cursor_t& cursor, const copied_step_t& step);

  // out points at the stored form of key: key itself for an infinity, an
  // empty key or a key without numeric components, else the thread's key
  // vector, valid until the thread converts its next key.
  static w_rc_t _scramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc);
  // out points at the thread's key vector holding the caller's form.
  static w_rc_t _unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                                const key_type_s* kc);
};
