// The run manager of the second-generation file sort: turns input records
// into record headers with their keys located, sorts each run in memory,
// writes runs to tapes, merges them in polyphase fashion, and writes the
// sorted records or index entries into the output file. os_m::_sort_file
// (newsort_file.cpp) drives it.
#pragma once

#include <cstdint>
#include <vector>

#include "sort/newsort.h"
#include "sort/sort.h"
#include "xct/xct.h"

class run_mgr : public xct_dependent_t {
 public:
  // The tapes are taken over (ntapes 0: the input fits in one run).
  run_mgr(limited_space& space, const stid_t& fid, int pages_per_run, int nruns, int ntapes,
          tape_t* tapes, uint32_t min_rec_sz, sort_keys_t& keys, w_rc_t& rc);
  ~run_mgr() override;
  run_mgr(const run_mgr&) = delete;
  run_mgr& operator=(const run_mgr&) = delete;

  // A sort does not survive a change of its transaction's state.
  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

  void set_logical(const lvid_t& lvid, bool logical) {
    _lvid = lvid;
    _logical = logical;
  }
  int nkeys() const { return _keys->nkeys(); }
  CF _keycmp(int i) const { return _keys->keycmp(i); }

  void prologue() { _next = _headers; }
  void epilogue();
  w_rc_t put_rec(file_p& fp, lgdata_p& lp, int16_t slot);
  w_rc_t flush_run(bool to_tape);
  w_rc_t merge(const stid_t& sfid, bool& swapped);
  w_rc_t output_single_run(file_p* pages, const stid_t& sfid, bool& swapped);

  // Negative when a sorts first; marks the later of two duplicates.
  int _KeyCmp(meta_header_t* a, meta_header_t* b) const;
  void _QuickSort(meta_header_t** v, int n) const;
  // Duplicates are dropped for h (unique, or null_unique with all keys null).
  bool _drops_dups(const meta_header_t* h) const;

  int numslots() const { return _numslots; }
  int runs_out() const { return _runs_out; }
  const phase_mgr* phases() const { return _phases; }
  tape_t* tape(int i) const { return &_tapes[i]; }
  meta_header_t* const* sorted() const { return _sorted; }

 private:
  w_rc_t _prepare_key(int i, lgdata_p& lp, const record_t& rec, const file_p& fp,
                      const key_location_t& loc, bool& pieces, char*& key);
  w_rc_t _copy_key(char* dst, uint32_t len, bool in_hdr, const record_t& rec, const file_p& fp,
                   lgdata_p& lp, uint32_t pos);
  tape_t* _next_tape();
  w_rc_t _output_metarec(const meta_header_t* h, tape_t* t, rid_t& rid);
  w_rc_t _merge(std::vector<tape_t*>& heap, meta_header_t* last, bool final, tape_t* out,
                const stid_t& sfid, sdesc_t* out_sd, bool& swapped);
  record_t _rec_in_run(file_p* pages, file_p*& fp, const meta_header_t* h) const;
  w_rc_t _output_rec(const stid_t& sfid, const record_t& rec, const file_p& fp_in, file_p& fp_out,
                     sdesc_t* sd, bool& swapped) const;
  w_rc_t _output_index_rec(const stid_t& sfid, const rid_t& rid, const meta_header_t* h,
                           const record_t& rec, file_p& fp_out, sdesc_t* sd) const;
  // Reads len bytes of the input record's body from off into out.
  void _reread(const rid_t& rid, uint32_t off, uint32_t len, char* out) const;
  void _clear_meta_buffers();
  void _free_headers();

  limited_space& _space;
  stid_t _fid;
  lvid_t _lvid;
  int32_t _est_runs;
  int32_t _ntapes;
  int32_t _numslots = 0;
  int32_t _runs_out = 0;
  int32_t _pages_per_run;
  tape_t* _tapes;
  phase_mgr* _phases = nullptr;
  sort_keys_t* _keys;
  meta_header_t** _sorted = nullptr;
  meta_header_t* _headers = nullptr;
  int32_t _nheaders = 0;
  meta_header_t* _next = nullptr;
  meta_header_t* _last = nullptr;
  bool _logical = false;
  bool _cleared = false;
};
