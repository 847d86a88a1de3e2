// The second-generation file sort calls of os_m: argument checks, sizing of
// runs, tapes and key space, run formation over the input pages, direct
// output of a single run or the polyphase merge, and disposal of the input
// file. The run manager (newsort_run.h) does the work.
#include <memory>

#include "base/sm_du_stats.h"
#include "base/smthread.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "lock/lock.h"
#include "sort/newsort_run.h"
#include "sort/sort.h"
#include "volume/io.h"

namespace {

// The byte length a typed comparison needs; 0 for any length.
uint32_t typed_length(CF f) {
  using S = sort_keys_t;
  if (f == S::int8_cmp || f == S::uint8_cmp || f == S::f8_cmp) return 8;
  if (f == S::int4_cmp || f == S::uint4_cmp || f == S::f4_cmp) return 4;
  if (f == S::int2_cmp || f == S::uint2_cmp) return 2;
  if (f == S::int1_cmp || f == S::uint1_cmp) return 1;
  // Zero switches off the length check in check_args; string_cmp and comparisons that a caller
  // supplies itself end up here.
  return 0;
}

// Runs before _sort_file takes its lock or allocates anything, so a refused description leaves
// both files as they were.
w_rc_t check_args(const stid_t& fid, const lvid_t& lvid, const stid_t& sfid, int nvids,
                  const sort_keys_t& kl, bool keep_logical_id) {
  using S = sort_keys_t;
  const w_rc_t bad = RC(eBADARGUMENT);
  if (kl.is_for_index()) {
    // An index entry holds one key and the id of an input record, so the input has to outlive the
    // sort and its ids have to stay put.
    if (kl.nkeys() > 1 || keep_logical_id || kl.deep_copy() || !kl.keep_orig()) return bad;
    // With originalLKF the key is taken again from the input record, which needs a locator unless
    // the key is fixed. Testing nkeys() == 1 first keeps key 0 of an empty description from being
    // read; that description is refused further down.
    if (kl.lexify() == S::originalLKF && kl.nkeys() == 1 && !kl.is_fixed(0) &&
        (kl.keyinfo(0) == nullptr || kl.keyinfo(0) == S::noGKIF)) {
      return bad;
    }
  }
  if (keep_logical_id && lvid == lvid_t::null) return bad;
  // Logical ids name records of their own volume: records whose ids move
  // with them must stay on the input's volume.
  if (keep_logical_id && sfid.vol != fid.vol) return bad;
  if (sfid == fid) return bad;
  // A record header holds at most this many keys.
  if (kl.nkeys() < 1 || kl.nkeys() > meta_header_t::max_keys) return bad;
  for (int i = 0; i < kl.nkeys(); i++) {
    if ((kl.is_nullable(i) || !kl.is_fixed(i)) &&
        (kl.keyinfo(i) == nullptr || kl.keyinfo(i) == S::noGKIF)) {
      return bad;
    }
    if (kl.is_lexico(i) && !kl.is_aligned(i)) return bad;
    // Flag and function must agree both ways: hilbert on a key not marked derived is refused just
    // as a derived key with noDKF is.
    if (kl.is_derived(i)) {
      if (kl.derive(i) == nullptr || kl.derive(i) == S::noDKF) return bad;
    } else if (kl.derive(i) != nullptr && kl.derive(i) != S::noDKF) {
      return bad;
    }
    if (kl.keycmp(i) == nullptr) return bad;
    if (kl.keycmp(i) == S::string_cmp && !kl.is_lexico(i)) return bad;
    // For example, int4_cmp with length 2 is refused because need is 4. A key that is not fixed
    // has its length found per record, so it passes here.
    const uint32_t need = typed_length(kl.keycmp(i));
    if (kl.is_fixed(i) && need != 0 && kl.length(i) != need) return bad;
  }
  // _sort_file spreads its tapes with vid[j % nvids], which needs a positive count.
  if (nvids <= 0) return bad;
  return RCOK;
}

}  // namespace

w_rc_t os_m::sort_file(const stid_t& fid, const stid_t& sfid, int nvids, const vid_t* vid,
                       sort_keys_t& kl, uint32_t min_rec_sz, int run_size, int max_mem) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_sort_file(fid, lvid_t::null, sfid, nvids, vid, kl, min_rec_sz, run_size, max_mem, false));
  return RCOK;
}

w_rc_t os_m::sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                       const serial_t& s_lfid, int nvids, const lvid_t* lvids, sort_keys_t& kl,
                       uint32_t min_rec_sz, int run_size, int max_mem, bool keep_logical_id) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Without keep_orig the input file is destroyed at the end, so its records' logical ids must
  // move along or they would name nothing.
  if (!kl.keep_orig() && !keep_logical_id) return RC(eBADARGUMENT);
  const auto confirm = [](const stid_t& f, const serial_t&) {
    sdesc_t* sd = nullptr;
    return smlevel_3::dir->access(stpgid_t(f), sd, IS);
  };
  stid_t fid, sfid;
  lid_t used;
  W_DO(lid_retry<stid_t>(lid_t(lvid, lfid), confirm, fid, used));
  W_DO(lid_retry<stid_t>(lid_t(s_lvid, s_lfid), confirm, sfid, used));
  // check_args makes the same test, but too late for the array allocated on the next line.
  if (nvids <= 0) return RC(eBADARGUMENT);
  std::unique_ptr<vid_t[]> vids(new vid_t[nvids]);
  for (int i = 0; i < nvids; i++) W_DO(smlevel_4::lid->lookup(lvids[i], vids[i]));
  W_DO(_sort_file(fid, lvid, sfid, nvids, vids.get(), kl, min_rec_sz, run_size, max_mem,
                  keep_logical_id));
  return RCOK;
}

w_rc_t os_m::_sort_file(const stid_t& fid, const lvid_t& lvid, const stid_t& sfid, int nvids,
                        const vid_t* vid, sort_keys_t& kl, uint32_t min_rec_sz, int run_size,
                        int max_mem, bool keep_logical_id) {
  W_DO(check_args(fid, lvid, sfid, nvids, kl, keep_logical_id));
  // Records are read off the input's pages: its share lock keeps others'
  // uncommitted changes out (see os_m::_sort_file).
  W_DO(lm->lock(lockid_t(fid), SH, t_long, WAIT_SPECIFIED_BY_XCT));

  SmFileMetaStats meta;
  meta.smallSnum = fid.store;
  io_m::enter();
  const w_rc_t mrc = _get_file_meta_stats(fid.vol, 1, &meta, false, t_cc_none);
  io_m::leave();
  // The result is looked at only after leave(), so an error return cannot skip that call.
  W_DO(mrc);
  const uint64_t S = meta.smallStoreStats.numAllocatedPages;
  const uint64_t L = meta.largeStoreStats.numAllocatedPages;

  // One page is set aside, and a second one if the input has large-record pages: run_size 4 leaves
  // p = 3 without them and p = 2 with them.
  int p = run_size - 1 - (L > 0 ? 1 : 0);
  // The sign is tested before the cast: p = -1 would turn into 2^64 - 1 and pass as room for the
  // whole file.
  const bool one_run = p >= 0 && static_cast<uint64_t>(p) >= S;
  int pages_per_run;
  int ntapes = 0;
  if (one_run) {
    if (p < 1) return RC(eINSUFFICIENTMEM);
    pages_per_run = static_cast<int>(std::min<uint64_t>(S, p));
    if (pages_per_run < 1) pages_per_run = 1;  // an empty file still forms one (empty) run
  } else {
    // A merge reads at least two tapes and writes a third, so p = 2, which gives three tapes, is
    // the smallest usable value.
    if (p < 2) return RC(eINSUFFICIENTMEM);
    pages_per_run = p;
    ntapes = p + 1;
  }
  // Rounded up: 7 pages at 2 a run make 4 runs. The floor of 1 above also keeps this division
  // defined when S is 0.
  const int nruns = static_cast<int>((S + pages_per_run - 1) / pages_per_run);
  smthread_t::running_stats().run_size = pages_per_run;

  // Rounds up to a multiple of 8192: 1 gives 8192, 8193 gives 16384, and a negative size counts as
  // 0. The unsigned arithmetic leaves room for the addition even at INT_MAX.
  const uint32_t space_size = (static_cast<uint32_t>(max_mem < 0 ? 0 : max_mem) + 8191) & ~8191u;
  limited_space space(space_size);
  space._create_buf();

  tape_t* tapes = ntapes > 0 ? new tape_t[ntapes] : nullptr;
  // Tapes go round the volumes in turn: five tapes on two volumes use vid[0], vid[1], vid[0],
  // vid[1], vid[0].
  for (int j = 0; j < ntapes; j++) tapes[j].init_vid(vid[j % nvids]);
  w_rc_t rc;
  run_mgr mgr(space, fid, pages_per_run, nruns, ntapes, tapes, min_rec_sz, kl, rc);
  W_DO(rc);
  if (lvid != lvid_t::null) mgr.set_logical(lvid, keep_logical_id);

  std::unique_ptr<file_p[]> pages(new file_p[pages_per_run]);
  lgdata_p lp;
  lpid_t pid;
  W_DO(file_m::first_page(fid, pid));
  bool eof = false;
  bool first_batch = true;
  while (!eof) {
    if (one_run && !first_batch) W_FATAL(fcINTERNAL);  // the file was to fit in one run
    first_batch = false;
    mgr.prologue();
    // The pages of a run stay fixed until the run has been flushed, so this loop holds up to
    // pages_per_run latches at once.
    for (int j = 0; j < pages_per_run && !eof; j++) {
      W_DO(pages[j].fix(pid, LATCH_SH));
      smthread_t::running_stats().page_fixes++;
      for (int s = pages[j].next_slot(0); s != 0; s = pages[j].next_slot(s)) {
        W_DO(mgr.put_rec(pages[j], lp, static_cast<int16_t>(s)));
      }
      W_DO(file_m::next_page(pid, eof));
    }
    if (lp.is_fixed()) lp.unfix();
    W_DO(mgr.flush_run(!one_run));
    // A single run is not on tape yet: its pages stay fixed because output_single_run still reads
    // the records from them.
    if (!one_run) {
      mgr.epilogue();
      for (int j = 0; j < pages_per_run; j++) {
        // The last run may end before filling the array, which leaves its remaining entries
        // unfixed.
        if (pages[j].is_fixed()) pages[j].unfix();
      }
    }
  }

  bool swapped = false;
  if (one_run) {
    W_DO(mgr.output_single_run(pages.get(), sfid, swapped));
    for (int j = 0; j < pages_per_run; j++) {
      if (pages[j].is_fixed()) pages[j].unfix();
    }
  } else {
    W_DO(mgr.merge(sfid, swapped));
  }

  // Disposal waits until the output is complete, so an error above returns with the input still
  // there. If the output took over large-record data pages (swapped), a plain destroy would take
  // them away from it, hence the swapping form.
  if (!kl.keep_orig()) {
    if (kl.deep_copy() || !swapped) {
      W_DO(_destroy_file(fid));
    } else {
      W_DO(_destroy_n_swap_file(fid, sfid));
    }
  }
  return RCOK;
}

w_rc_t os_m::new_sort_file(const stid_t& fid, vid_t vid, stid_t& sfid,
                           smlevel_3::sm_store_property_t property, const key_info_t& ki,
                           int run_size, bool unique, bool destructive, const serial_t& serial) {
  W_DO(create_file(vid, sfid, property, serial, 0));
  W_DO(_new_sort_file(fid, lvid_t::null, serial_t::null, sfid, lvid_t::null, serial_t::null, ki,
                      run_size, false, unique, !destructive));
  return RCOK;
}

w_rc_t os_m::new_sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                           serial_t& s_lfid, smlevel_3::sm_store_property_t property,
                           const key_info_t& ki, int run_size, bool unique, bool destructive) {
  W_DO(create_file(s_lvid, s_lfid, property, 0));
  W_DO(_new_sort_file(stid_t::null, lvid, lfid, stid_t::null, s_lvid, s_lfid, ki, run_size, true,
                      unique, !destructive));
  return RCOK;
}

w_rc_t os_m::_new_sort_file(const stid_t& fid, const lvid_t& lvid, const serial_t& lfid,
                            const stid_t& sfid, const lvid_t& s_lvid, const serial_t& s_lfid,
                            const key_info_t& ki, int run_size, bool logical, bool unique,
                            bool keep) {
  using S = sort_keys_t;
  sort_keys_t kl(1);
  const bool hdr = ki.where == key_info_t::t_hdr;
  // A local copy whose address goes into the key description; it stays valid because the sort is
  // run from within this function.
  nbox_t universe(ki.universe);
  switch (ki.type) {
    case sortorder::kt_spatial:
      // The length is 4, as int4_cmp demands of the derived Hilbert value, and ki.length is not
      // used.
      kl.set_location_fixed(0, ki.offset, 4, true, false, false, hdr, S::noGKIF, S::int4_cmp, true,
                            S::hilbert, &universe);
      break;
    case sortorder::kt_b:
      kl.set_mask(0, false, true, true, false, hdr, S::stringGKIF,
                  sort_stream_i::get_cmp_func(sortorder::kt_b, true), false, S::noDKF,
                  reinterpret_cast<key_cookie_t>(static_cast<intptr_t>(hdr ? 1 : 0)));
      break;
    default:
      kl.set_location_fixed(0, ki.offset, ki.length, true, false, false, hdr, S::noGKIF,
                            sort_stream_i::get_cmp_func(ki.type, true), false, S::noDKF, nullptr);
      break;
  }
  kl.set_ascending(true);
  kl.set_unique(unique);
  // One flag drives both settings: a kept input keeps its large data, so the output needs copies,
  // while a destructive sort can hand the data over.
  kl.set_for_file(keep, keep);
  kl.set_null_unique(false);
  if (logical) {
    return sort_file(lvid, lfid, s_lvid, s_lfid, 1, &s_lvid, kl, ki.rec_len_estimate, run_size,
                     run_size * 8192, true);
  }
  // _sort_file opens no prologue of its own. The logical branch above gets one inside sort_file,
  // so it is opened here for the physical branch alone.
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const vid_t v = sfid.vol;
  W_DO(_sort_file(fid, lvid_t::null, sfid, 1, &v, kl, ki.rec_len_estimate, run_size,
                  run_size * 8192, false));
  return RCOK;
}
