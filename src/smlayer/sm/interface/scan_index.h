// The interface's index iterators: scan_index_i returns the entries of a
// B+-tree whose keys lie between two bounds, in ascending key order;
// scan_rt_i returns the entries of an R-tree whose boxes stand in a spatial
// relation to a query box. Each owns one cursor of the index layer and
// follows the transaction that opened it, finishing itself when that
// transaction commits, chains or aborts.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "base/key_type.h"
#include "base/sm_base.h"
#include "base/sm_s.h"
#include "btree/btcursor.h"
#include "file/dir.h"
#include "lid_t.h"
#include "nbox.h"
#include "tid_t.h"
#include "vec_t.h"
#include "w_factory.h"
#include "w_rc.h"
#include "xct/xct.h"

class rt_cursor_t;

// A range scan of a B+-tree. Constructing never fails: an error met while
// opening is kept and returned by the first step (and by error_code). Bounds
// are given in the caller's key form; the first bound must be the lower one
// (eq, gt or ge) and the second the upper one (eq, lt or le): scans run in
// ascending key order only. Inconsistent bounds make an empty scan. A scan
// belongs to the transaction of the thread that opened it; once that
// transaction commits, chains or aborts the scan is at its end.
class scan_index_i : public xct_dependent_t {
 public:
  using cmp_t = smlevel_0::cmp_t;
  using concurrency_t = smlevel_0::concurrency_t;
  using ndx_t = sinfo_s::ndx_t;

  // include_nulls: entries with an empty key are returned too (and pass an
  // open infinite bound); otherwise they are skipped. cc is the caller's
  // level: t_cc_none, t_cc_file (a share lock on the whole index and no key
  // locks), t_cc_kvl, t_cc_im or t_cc_modkvl.
  scan_index_i(const stid_t& index, cmp_t c1, const cvec_t& bound1, cmp_t c2, const cvec_t& bound2,
               bool include_nulls, concurrency_t cc);
  // The same for the index with logical id (lvid, index). A translation
  // that leads to an index of another logical id is refused with
  // eBADLOGICALID and dropped from the logical-id cache.
  scan_index_i(const lvid_t& lvid, const serial_t& index, cmp_t c1, const cvec_t& bound1, cmp_t c2,
               const cvec_t& bound2, bool include_nulls, concurrency_t cc);
  ~scan_index_i() override;
  scan_index_i(const scan_index_i&) = delete;
  scan_index_i& operator=(const scan_index_i&) = delete;

  // Moves to the next entry (the first on the first call); eof tells that
  // there is none. A step after the end fails with eEOF.
  w_rc_t next(bool& eof);
  // Reports the current entry's key and element lengths and copies them into
  // the vectors given (either may be null). eRECWONTFIT, with the lengths
  // reported, when a vector is shorter than what it should take.
  w_rc_t curr(vec_t* key, uint32_t& klen, vec_t* el, uint32_t& elen);
  // With advance, moves first; then reports and copies as curr does for the
  // pointers that are given.
  w_rc_t _fetch(vec_t* key, uint32_t* klen, vec_t* el, uint32_t* elen, bool advance);
  // Ends the scan and frees its cursor; the locks it took stay with the
  // transaction.
  void finish();

  bool eof() const { return _eof; }
  w_rc_t error_code() const { return _error; }
  const tid_t& xid() const { return _tid; }
  ndx_t ndx() const { return _ndx; }

  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(scan_index_i, _factory)

 private:
  w_rc_t _init(cmp_t c1, const cvec_t& bound1, cmp_t c2, const cvec_t& bound2);

  stpgid_t _stpgid;
  tid_t _tid;
  ndx_t _ndx = sinfo_s::t_bad_ndx_t;
  // The logical id opened by; a null serial when opened by store id.
  serial_t _serial;
  lvid_t _lvid;
  bool _eof = false;
  w_rc_t _error;
  // The cursor lives in the scan, which one lookup opens and drops: no
  // allocation for it. _btcursor points at it while it is there.
  std::optional<bt_cursor_t> _cursor;
  bt_cursor_t* _btcursor = nullptr;
  bool _include_nulls;
  concurrency_t _cc;
  // The cursor points at this copy of the index's key description, which
  // lives as long as the scan. Only the index's own components are ever
  // written (by load_keys) and read: the room is left uninitialised, as a
  // scan is opened for every lookup.
  static_assert(std::is_trivially_copyable_v<key_type_s> &&
                std::is_trivially_destructible_v<key_type_s>);
  key_type_s* _kc() { return reinterpret_cast<key_type_s*>(_kc_room); }
  alignas(key_type_s) unsigned char _kc_room[sizeof(key_type_s) * sinfo_s::max_keys];
};

// A spatial scan of an R-tree: the entries whose boxes stand in relation op
// (exact, overlap, cover, inside) to the query box. Constructing never
// fails, as for scan_index_i. While positioned, the cursor keeps its current
// leaf latched in shared mode; ending the scan or its transaction releases
// it. A failure of a step is kept: every later step returns it.
class scan_rt_i : public xct_dependent_t {
 public:
  using concurrency_t = smlevel_0::concurrency_t;
  using ndx_t = sinfo_s::ndx_t;

  // include_nulls selects the comparisons that let null boxes match. cc is
  // t_cc_none or t_cc_page (an intention-share lock on the index) or
  // t_cc_file (a share lock).
  scan_rt_i(const stid_t& index, nbox_t::sob_cmp_t op, const nbox_t& query, bool include_nulls,
            concurrency_t cc);
  // By logical id, as for scan_index_i.
  scan_rt_i(const lvid_t& lvid, const serial_t& index, nbox_t::sob_cmp_t op, const nbox_t& query,
            bool include_nulls, concurrency_t cc);
  ~scan_rt_i() override;
  scan_rt_i(const scan_rt_i&) = delete;
  scan_rt_i& operator=(const scan_rt_i&) = delete;

  // Returns the next matching entry: its box, and its element copied into
  // el when elen (in: the buffer's size) can take it; elen 0 asks for the
  // box only. eRECWONTFIT when the buffer is too short. After finish or the
  // end of its transaction the scan has no cursor: eEOF.
  w_rc_t next(nbox_t& key, void* el, uint32_t& elen, bool& eof);
  void finish();

  bool eof() const { return _eof; }
  w_rc_t error_code() const { return _error; }
  const tid_t& xid() const { return _tid; }
  ndx_t ndx() const { return _ndx; }

  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

 private:
  w_rc_t _init(nbox_t::sob_cmp_t op, const nbox_t& query);
  w_rc_t _fetch(nbox_t& key, void* el, uint32_t& elen, bool& eof, bool advance);

  stid_t _stid;
  tid_t _tid;
  ndx_t _ndx = sinfo_s::t_bad_ndx_t;
  serial_t _serial;
  lvid_t _lvid;
  bool _eof = false;
  w_rc_t _error;
  rt_cursor_t* _cursor = nullptr;
  bool _include_nulls;
  concurrency_t _cc;
};
