// os_m's statistics calls: copying the process's and the transaction's
// statistics out, the rows of the system views, the debugger dumps, the
// meta statistics of volumes and files, and the disk-usage walks over a
// store or a whole volume.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "base/key_type.h"
#include "base/sm_du_stats.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "btree/btree.h"
#include "btree/btree_p.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "lock/lock.h"
#include "log/log.h"
#include "rtree/rtree.h"
#include "sthread_stats.h"
#include "volume/io.h"
#include "vtable_info.h"
#include "w_endian.h"
#include "w_factory.h"

// ------------------------------------------------------------ gathering

w_rc_t os_m::gather_xct_stats(sm_stats_info_t& stats, bool reset) {
  prologue_rc_t frame(prologue_rc_t::in_commitable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  sthread_t::yield();
  xct_t* x = xct();
  if (x->is_instrumented()) {
    // Detaching adds the thread's counters into the record and clears them.
    smthread_t* me = smthread_t::me();
    me->detach_xct(x);
    me->attach_xct(x);
    stats = x->const_stats_ref();
    if (reset) x->clear_stats();
  }
  sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::gather_stats(sm_stats_info_t& stats, bool reset) {
  smlevel_0::stats->compute();
  stats = *smlevel_0::stats;
  if (reset) {
    *smlevel_0::stats = sm_stats_info_t();
    if (log) log->reset_stats();
    SthreadStats = sthread_stats();
  }
  return RCOK;
}

// ----------------------------------------------------- system-view rows

namespace {
// The row routines answer 0, or non-zero when the table could not be
// allocated or grown.
w_rc_t collected(int result) {
  if (result != 0) return RC(fcOUTOFMEMORY);
  return RCOK;
}
}  // namespace

w_rc_t os_m::class_factory_collect(vtable_info_array_t& t) {
  return collected(w_factory_t::collect(t));
}

w_rc_t os_m::class_factory_collect_histogram(vtable_info_array_t& t) {
  return collected(w_factory_t::collect_histogram(t));
}

w_rc_t os_m::xct_collect(vtable_info_array_t& t) { return collected(xct_t::collect(t)); }

w_rc_t os_m::lock_collect(vtable_info_array_t& t) { return collected(lm->collect(t)); }

w_rc_t os_m::bp_collect(vtable_info_array_t& t) { return collected(bf_m::collect(t)); }

w_rc_t os_m::lock_collect(std::vector<lock_row_t>& rows) {
  try {
    lm->collect(rows);
  } catch (const std::bad_alloc&) {
    rows.clear();
    return RC(fcOUTOFMEMORY);
  }
  return RCOK;
}

w_rc_t os_m::bp_collect(std::vector<bf_frame_row_t>& rows) {
  try {
    bf_core_m::collect(rows);
  } catch (const std::bad_alloc&) {
    rows.clear();
    return RC(fcOUTOFMEMORY);
  }
  return RCOK;
}

w_rc_t os_m::thread_collect(vtable_info_array_t& t) { return collected(sthread_t::collect(t)); }

w_rc_t os_m::io_collect(vtable_info_array_t& t) { return collected(io_m::collect(t)); }

w_rc_t os_m::stats_collect(vtable_info_array_t& t) {
  // 56 cells: room the view keeps beyond the 32 counters stays empty.
  if (t.init(1, 56) != 0) return RC(fcOUTOFMEMORY);
  vtable_info_t& row = t[0];
  const sm_stats_t& s = smlevel_0::stats->sm;
  int cell = 0;
#define CELL(name, desc) row.set_uint(cell++, s.name);
  SM_STATS_COUNTERS(CELL)
#undef CELL
  t.filled();
  return RCOK;
}

// ---------------------------------------------------- debugger entry points

void sm_dumplocks() {
  if (smlevel_0::lm) {
    smlevel_0::lm->dump(std::cout);
  } else {
    std::cout << "no smlevel_0::lm" << '\n';
  }
  std::cout << std::flush;
}

void sm_dumpxcts() {
  xct_t::dump(std::cout);
  std::cout << std::flush;
}

void sm_dumpbuffers() {
  bf_m::dump(std::cout);
  std::cout << std::flush;
}

// A negative volume or page number from the debugger wraps, as the callers
// of these entry points have always typed them; the dumps check their range.
void sm_dumpexts(int vid, int start, int end) {
  (void)os_m::dump_exts(std::cout, vid_t(static_cast<uint16_t>(vid)), static_cast<uint32_t>(start),
                        static_cast<uint32_t>(end));
  std::cout << std::flush;
}

void sm_dumpstores(int vid, int start, int end) {
  (void)os_m::dump_stores(std::cout, vid_t(static_cast<uint16_t>(vid)),
                          static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  std::cout << std::flush;
}

// ------------------------------------------------------- meta statistics

w_rc_t os_m::get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_volume_meta_stats(vid, stats, cc));
  return RCOK;
}

w_rc_t os_m::_get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc) {
  if (cc == t_cc_vol) {
    W_DO(lm->lock(lockid_t(vid), SH, t_long, WAIT_SPECIFIED_BY_XCT));
  } else if (cc != t_cc_none) {
    return RC(eBADCCLEVEL);
  }
  W_DO(io_m::get_volume_meta_stats(vid, stats));
  return RCOK;
}

w_rc_t os_m::get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files, bool batch,
                                 concurrency_t cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_file_meta_stats(vid, count, files, batch, cc));
  return RCOK;
}

w_rc_t os_m::_get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files, bool batch,
                                  concurrency_t cc) {
  lock_mode_t mode = NL;
  if (cc == t_cc_file) {
    mode = SH;
  } else if (cc != t_cc_none) {
    return RC(eBADCCLEVEL);
  }
  uint32_t highest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sdesc_t* sd = nullptr;
    W_DO(smlevel_3::dir->access(stpgid_t(stid_t(vid, files[i].smallSnum)), sd, mode));
    files[i].largeSnum = sd->sinfo().large_store;
    highest = std::max({highest, files[i].smallSnum, files[i].largeSnum});
  }
  // Store by store, each chain is walked from its own entry, and a store
  // not in use fails alone (eBADSTID): no walk of the store table is needed.
  if (!batch) {
    W_DO(io_m::get_file_meta_stats(vid, count, files));
    return RCOK;
  }
  // The large-record store numbers come from the volume's directory: one
  // above the highest store in use would size the table below from damaged
  // data.
  uint32_t in_use = 0;
  W_DO(io_m::max_store_id_in_use(vid, in_use));
  if (highest > in_use) return RC(eBADSTID);
  // One slot per store number up to the highest named; the extent map is
  // read once and each store's counts land where its slot points.
  std::vector<SmStoreMetaStats*> table(size_t{highest} + 1, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    table[files[i].smallSnum] = &files[i].smallStoreStats;
    if (files[i].largeSnum != 0) table[files[i].largeSnum] = &files[i].largeStoreStats;
  }
  W_DO(io_m::get_file_meta_stats_batch(vid, highest + 1, table.data()));
  return RCOK;
}

// ------------------------------------------------------------ disk usage

namespace {

// Measures one B+-tree into st, audited when asked.
w_rc_t measure_btree(const lpid_t& root, btree_stats_t& st, bool audit) {
  W_DO(btree_m::get_du_statistics(root, st, audit));
  if (audit) W_DO(st.audit());
  return RCOK;
}

// One of the volume's own B+-trees, opened without a lock: the volume's
// lock covers it.
w_rc_t measure_map(const stid_t& stid, btree_stats_t& st, bool audit) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(stid), sd, NL));
  W_DO(measure_btree(sd->root(), st, audit));
  return RCOK;
}

// The one-page B+-trees of store 3: each allocated page is a whole tree.
// Their leaf page is read directly: measuring each as a tree would walk
// all of store 3 once per tree.
w_rc_t measure_small_stores(vid_t vid, small_store_stats_t& out, bool audit) {
  const stid_t stid(vid, os_m::small_store_store);
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(stid), sd, NL));
  small_store_stats_t st;
  lpid_t pid;
  bool allocated = false;
  w_rc_t rc = io_m::first_page(stid, pid, &allocated, NL);
  while (!rc.is_error()) {
    if (allocated) {
      btree_p page;
      W_DO(page.fix(pid, LATCH_SH));
      btree_lf_stats_t leaf;
      page.leaf_stats(leaf);
      if (audit) W_DO(leaf.audit());
      st.btree_pg.add(leaf);
      ++st.btree_cnt;
    } else {
      ++st.unalloc_pg_cnt;
    }
    rc = io_m::next_page(pid, &allocated, NL);
  }
  if (rc.err_num() != eEOF) return rc.add_trace_info(__FILE__, __LINE__);
  if (audit) W_DO(st.audit());
  out.add(st);
  return RCOK;
}

// The store number the volume's root index holds under key (4 bytes, as
// stored); found false when the key is absent.
w_rc_t reserved_store(vid_t vid, const char* key, uint32_t& store, bool& found) {
  uint8_t value[4];
  uint32_t len = sizeof value;
  W_DO(os_m::_find_assoc(stpgid_t(stid_t(vid, os_m::root_index_store)),
                         cvec_t(key, std::strlen(key)), value, len, found));
  // The value was read from the volume: one of another size under a
  // reserved key is a damaged volume, refused rather than trusted.
  if (found && len != sizeof value) return RC(fcINTERNAL);
  if (found) store = w_be::load32(value);
  return RCOK;
}

}  // namespace

w_rc_t os_m::get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_du_statistics(vid, du, audit));
  return RCOK;
}

w_rc_t os_m::get_du_statistics(const lvid_t& lvid, sm_du_stats_t& du, bool audit) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  vid_t vid;
  W_DO(smlevel_4::lid->lookup(lvid, vid));
  W_DO(_get_du_statistics(vid, du, audit));
  return RCOK;
}

w_rc_t os_m::get_du_statistics(const stid_t& stid, sm_du_stats_t& du, bool audit) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_du_statistics(stpgid_t(stid), du, audit));
  return RCOK;
}

w_rc_t os_m::get_du_statistics(const lvid_t& lvid, const serial_t& serial, sm_du_stats_t& du,
                               bool audit) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<stpgid_t>(lid_t(lvid, serial), [&](const stpgid_t& id, const serial_t&) {
    return _get_du_statistics(id, du, audit);
  }));
  return RCOK;
}

w_rc_t os_m::_get_du_statistics(const stpgid_t& id, sm_du_stats_t& du, bool audit) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(id, sd, audit ? SH : IS));
  const sinfo_s& si = sd->sinfo();
  switch (si.stype) {
    case sinfo_s::t_file: {
      file_stats_t st;
      W_DO(file_m::get_du_statistics(id.stid, sd->large_stid(), st, audit));
      if (audit) W_DO(st.audit());
      du.file.add(st);
      ++du.file_cnt;
      return RCOK;
    }
    case sinfo_s::t_index:
    case sinfo_s::t_1page:
      switch (si.ntype) {
        case sinfo_s::t_btree:
        case sinfo_s::t_uni_btree: {
          btree_stats_t st;
          W_DO(measure_btree(sd->root(), st, audit));
          du.btree.add(st);
          ++du.btree_cnt;
          return RCOK;
        }
        case sinfo_s::t_rtree:
        case sinfo_s::t_rdtree: {
          rtree_stats_t st;
          W_DO(rtree_m::stats(sd->root(), st, 0, nullptr, audit));
          if (audit) W_DO(st.audit());
          if (si.ntype == sinfo_s::t_rtree) {
            du.rtree.add(st);
            ++du.rtree_cnt;
          } else {
            du.rd_tree.add(st);
            ++du.rdtree_cnt;
          }
          return RCOK;
        }
        default:
          // Index creation makes only the kinds above; the entry was read
          // from the volume, so another kind is a damaged volume, refused
          // rather than stopping the process.
          return RC(fcINTERNAL);
      }
    default:
      // A directory entry names a file, an index or a one-page index (a
      // large-record store has no entry of its own); likewise refused.
      return RC(fcINTERNAL);
  }
}

w_rc_t os_m::_get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit) {
  // Restart may be rebuilding the very pages the walk would read.
  if (in_recovery()) return RCOK;
  W_DO(lm->lock(lockid_t(vid), audit ? SH : IS, t_long, WAIT_SPECIFIED_BY_XCT));

  sm_du_stats_t st;
  W_DO(measure_map(stid_t(vid, dir_store), st.volume_map.store_directory, audit));
  W_DO(measure_map(stid_t(vid, root_index_store), st.volume_map.root_index, audit));
  W_DO(measure_small_stores(vid, st.small_store, audit));

  uint32_t local = 0, remote = 0;
  bool has_lid = false;
  W_DO(reserved_store(vid, lid_m::local_index_key, local, has_lid));
  if (has_lid) {
    W_DO(measure_map(stid_t(vid, local), st.volume_map.lid_map, audit));
    bool has_remote = false;
    W_DO(reserved_store(vid, lid_m::remote_index_key, remote, has_remote));
    // The two indexes are made together in one transaction: a volume with
    // only one is damaged, and refused.
    if (!has_remote) return RC(fcINTERNAL);
    W_DO(measure_map(stid_t(vid, remote), st.volume_map.lid_remote_map, audit));
  }

  uint32_t highest = 0;
  W_DO(io_m::max_store_id_in_use(vid, highest));
  for (uint32_t s = small_store_store + 1; s <= highest; ++s) {
    if (has_lid && (s == local || s == remote)) continue;
    // eBADSTID: a store number not in use, or a store without a directory
    // entry (a file's large-record store, measured with its file).
    store_flag_t flags = st_bad;
    w_rc_t rc = io_m::get_store_flags(stid_t(vid, s), flags);
    if (!rc.is_error()) rc = _get_du_statistics(stpgid_t(stid_t(vid, s)), st, audit);
    if (rc.is_error() && rc.err_num() != eBADSTID) return rc.add_trace_info(__FILE__, __LINE__);
  }

  W_DO(io_m::get_du_statistics(vid, st.volume_hdr, audit));
  if (audit) W_DO(st.audit());
  du.add(st);
  return RCOK;
}

// ------------------------------------------------------ store information

w_rc_t os_m::get_store_info(const stpgid_t& id, sm_store_info_t& info) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_store_info(id, info));
  return RCOK;
}

w_rc_t os_m::get_store_info(const lvid_t& lvid, const serial_t& serial, sm_store_info_t& info) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<stpgid_t>(lid_t(lvid, serial), [&](const stpgid_t& id, const serial_t&) {
    return _get_store_info(id, info);
  }));
  return RCOK;
}

w_rc_t os_m::_get_store_info(const stpgid_t& id, sm_store_info_t& info) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(id, sd, NL));
  const sinfo_s& si = sd->sinfo();
  info.store = si.store;
  info.store_type = si.stype;
  info.index_type = si.ntype;
  info.cc_type = si.cc;
  info.eff = si.eff;
  info.large_store = si.large_store;
  info.root = si.root;
  info.nkc = si.nkc;
  if (!sinfo_s::is_btree(si.ntype)) return RCOK;
  // The entry was read from disk: a component count the directory cannot
  // hold is refused rather than read past the descriptors.
  if (si.nkc > sinfo_s::max_keys) return RC(eBADKEYTYPESTR);
  key_type_s kc[sinfo_s::max_keys];
  for (uint32_t i = 0; i < si.nkc; ++i) {
    const uint8_t* k = si.kc + sinfo_s::key_sz * i;
    kc[i] = key_type_s(static_cast<char>(k[0]), static_cast<char>(k[1]), w_be::load16(k + 2));
    kc[i].compressed = static_cast<char>(k[4]);
  }
  W_DO(key_type_s::get_key_type(info.key_descr, info.key_descr_len, si.nkc, kc));
  return RCOK;
}
