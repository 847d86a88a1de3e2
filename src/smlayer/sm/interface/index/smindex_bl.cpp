// Index calls of the interface object os_m that load, show and measure a
// whole index: bulk loads of an empty B+-tree or R-tree from a record file
// in key order, by physical and logical id, and the printing, drawing and
// statistics of an index. The trees themselves do the work (btree_m, rtree_m).
#include <iostream>

#include "base/sm_du_stats.h"
#include "btree/btree.h"
#include "btree/lexify.h"
#include "buffer/bf.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "nbox.h"
#include "rtree/rtree.h"
#include "rtree/rtree_bl.h"
#include "sort/sort.h"
#include "volume/io.h"

namespace {

using S = smlevel_0;
using ndx_t = sinfo_s::ndx_t;

// The object reached through a logical id must carry that id's serial;
// else the translation was stale (see lid_retry).
w_rc_t check_owner(const sinfo_s& si, const serial_t& owner) {
  if (!si.logical_id.equiv(owner)) return RC(eBADLOGICALID);
  return RCOK;
}

// The directory entry of an index or file reached through a logical id, in
// IS: a lid_retry step that only proves the translation current.
w_rc_t reach(const stpgid_t& id, const serial_t& owner) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(id, sd, IS, false));
  W_DO(check_owner(sd->sinfo(), owner));
  return RCOK;
}

template <class Id>
w_rc_t reach_lid(const lvid_t& lvid, const serial_t& serial, Id& used) {
  lid_t resolved;
  W_DO(lid_retry<Id>(
      lid_t(lvid, serial),
      [](const Id& id, const serial_t& owner) { return reach(stpgid_t(id), owner); }, used,
      resolved));
  return RCOK;
}

// The directory entry of an index store (page 0) or one-page index, locked
// in mode, refused unless its store type is an index's.
w_rc_t index_entry(const stpgid_t& id, lock_mode_t mode, sinfo_s& si) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(id, sd, mode, false));
  si = sd->sinfo();
  if (si.stype != sinfo_s::t_index) return RC(eBADSTORETYPE);
  return RCOK;
}

lpid_t root_of(const stpgid_t& id, const sinfo_s& si) { return lpid_t(id.stid, si.root); }

// The entry of the B+-tree a load fills, locked EX, and its key types
// (kc holds sinfo_s::max_keys).
w_rc_t btree_to_load(const stpgid_t& id, sinfo_s& si, key_type_s* kc) {
  W_DO(index_entry(id, EX, si));
  if (!sinfo_s::is_btree(si.ntype)) return RC(eBADNDXTYPE);
  W_DO(si.load_keys(kc));
  return RCOK;
}

// The entry of the R-tree a load fills, locked EX.
w_rc_t rtree_to_load(const stpgid_t& id, sinfo_s& si) {
  W_DO(index_entry(id, EX, si));
  if (si.ntype == sinfo_s::t_rdtree) return RC(fcNOTIMPLEMENTED);
  if (si.ntype != sinfo_s::t_rtree) return RC(eBADNDXTYPE);
  return RCOK;
}

// After a file load the index is an ordinary store with its pages on disk,
// whatever property it was made with: a temporary or load-file store wrote
// no log for the load, so its pages must not be lost with the buffer pool.
w_rc_t make_regular(const stid_t& stid) {
  S::store_flag_t flags = S::st_bad;
  W_DO(io_m::_get_store_flags(stid, flags));
  if ((flags & (S::st_tmp | S::st_load_file | S::st_insert_file)) == 0) return RCOK;
  // The load is in place (an R-tree's is compensated): the change that
  // ends it is never refused for log space, as taking back the load's own
  // store type is not.
  xct_t* x = xct_t::me();
  if (x) x->taking_back(true);
  io_m::enter();
  const w_rc_t rc = stid.store != 0 ? io_m::_set_store_flags(stid, S::st_regular, true) : RCOK;
  io_m::leave(false);
  if (x) x->taking_back(false);
  W_DO(rc);
  W_DO(bf_m::force_store(stid, true));
  return RCOK;
}

}  // namespace

// ---------------------------------------------------------------- loads

w_rc_t os_m::_bulkld_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                           bool sort_duplicates, bool lexify_keys) {
  const stpgid_t id(stid);
  sinfo_s si;
  key_type_s kc[sinfo_s::max_keys];
  W_DO(btree_to_load(id, si, kc));
  stats.btree.clear();
  W_DO(btree_m::bulk_load(root_of(id, si), source, static_cast<int>(si.nkc), kc,
                          si.ntype == sinfo_s::t_uni_btree, static_cast<concurrency_t>(si.cc),
                          stats.btree, sort_duplicates, lexify_keys));
  W_DO(make_regular(stid));
  return RCOK;
}

w_rc_t os_m::_bulkld_md_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                              int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe) {
  const stpgid_t id(stid);
  sinfo_s si;
  W_DO(rtree_to_load(id, si));
  const rtld_desc_t desc(universe, fill_pct, expansion_pct);
  stats.rtree.clear();
  W_DO(rtree_m::bulk_load(root_of(id, si), source, desc, stats.rtree));
  W_DO(make_regular(stid));
  return RCOK;
}

// The stream forms leave the store's flags to the caller: the loaded pages
// stay in the buffer pool under the property the index was made with.
w_rc_t os_m::_bulkld_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats) {
  const stpgid_t id(stid);
  sinfo_s si;
  key_type_s kc[sinfo_s::max_keys];
  W_DO(btree_to_load(id, si, kc));
  stats.btree.clear();
  W_DO(btree_m::bulk_load(root_of(id, si), stream, static_cast<int>(si.nkc), kc,
                          si.ntype == sinfo_s::t_uni_btree, static_cast<concurrency_t>(si.cc),
                          stats.btree));
  return RCOK;
}

w_rc_t os_m::_bulkld_md_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats,
                              int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe) {
  const stpgid_t id(stid);
  sinfo_s si;
  W_DO(rtree_to_load(id, si));
  const rtld_desc_t desc(universe, fill_pct, expansion_pct);
  stats.rtree.clear();
  W_DO(rtree_m::bulk_load(root_of(id, si), stream, desc, stats.rtree));
  return RCOK;
}

w_rc_t os_m::bulkld_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats) {
  return in_active_xct([&] { return _bulkld_index(stid, stream, stats); });
}

w_rc_t os_m::bulkld_md_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats,
                             int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe) {
  return in_active_xct(
      [&] { return _bulkld_md_index(stid, stream, stats, fill_pct, expansion_pct, universe); });
}

w_rc_t os_m::bulkld_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                          bool sort_duplicates, bool lexify_keys) {
  return in_active_xct(
      [&] { return _bulkld_index(stid, source, stats, sort_duplicates, lexify_keys); });
}

w_rc_t os_m::bulkld_md_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                             int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe) {
  return in_active_xct(
      [&] { return _bulkld_md_index(stid, source, stats, fill_pct, expansion_pct, universe); });
}

w_rc_t os_m::bulkld_index(const lvid_t& lvid, const serial_t& serial, const lvid_t& source_lvid,
                          const serial_t& source_serial, sm_du_stats_t& stats, bool sort_duplicates,
                          bool lexify_keys) {
  return in_active_xct([&]() -> w_rc_t {
    stpgid_t index;
    W_DO(reach_lid(lvid, serial, index));
    stid_t source;
    W_DO(reach_lid(source_lvid, source_serial, source));
    // A one-page index has no store of its own for the tree to grow in.
    stid_t target = index.stid;
    if (!index.is_stid()) W_DO(_convert_to_store(lid_t(lvid, serial), index, target));
    W_DO(_bulkld_index(target, source, stats, sort_duplicates, lexify_keys));
    return RCOK;
  });
}

w_rc_t os_m::bulkld_md_index(const lvid_t& lvid, const serial_t& serial, const lvid_t& source_lvid,
                             const serial_t& source_serial, sm_du_stats_t& stats, int16_t fill_pct,
                             int16_t expansion_pct, const nbox_t* universe) {
  return in_active_xct([&]() -> w_rc_t {
    stid_t index;
    W_DO(reach_lid(lvid, serial, index));
    stid_t source;
    W_DO(reach_lid(source_lvid, source_serial, source));
    W_DO(_bulkld_md_index(index, source, stats, fill_pct, expansion_pct, universe));
    return RCOK;
  });
}

// ------------------------------------------------- printing and statistics

w_rc_t os_m::_print_index(const stpgid_t& id) {
  sinfo_s si;
  W_DO(index_entry(id, IS, si));
  if (si.nkc >= 2) return RC(fcNOTIMPLEMENTED);
  if (si.ntype == sinfo_s::t_lhash) return RC(fcNOTIMPLEMENTED);
  if (!sinfo_s::is_btree(si.ntype)) return RC(eBADNDXTYPE);
  key_type_s kc[sinfo_s::max_keys];
  W_DO(si.load_keys(kc));
  return btree_m::print(root_of(id, si), sortorder::convert(&kc[0]), true);
}

w_rc_t os_m::_print_md_index(const stid_t& stid) {
  const stpgid_t id(stid);
  sinfo_s si;
  W_DO(index_entry(id, IS, si));
  if (si.ntype != sinfo_s::t_rtree) return RC(eBADNDXTYPE);
  W_DO(rtree_m::print(root_of(id, si)));
  std::cout.flush();
  return RCOK;
}

namespace {

// Drawing and statistics exist for R-trees alone. A kind no index is made
// with comes from a damaged directory entry and is refused, not fatal.
w_rc_t rtree_only(uint32_t ntype) {
  switch (ntype) {
    case sinfo_s::t_rtree:
      return RCOK;
    case sinfo_s::t_bad_ndx_t:
      return RC(eBADNDXTYPE);
    case sinfo_s::t_btree:
    case sinfo_s::t_uni_btree:
    case sinfo_s::t_rdtree:
    case sinfo_s::t_lhash:
      return RC(fcNOTIMPLEMENTED);
    default:
      return RC(fcINTERNAL);
  }
}

}  // namespace

w_rc_t os_m::_draw_rtree(const stid_t& stid, std::ostream& out) {
  const stpgid_t id(stid);
  sinfo_s si;
  W_DO(index_entry(id, IS, si));
  W_DO(rtree_only(si.ntype));
  W_DO(rtree_m::draw(root_of(id, si), out, false));
  return RCOK;
}

w_rc_t os_m::_rtree_stats(const stid_t& stid, rtree_stats_t& stats, uint16_t size,
                          uint16_t* overlap, bool audit) {
  const stpgid_t id(stid);
  sinfo_s si;
  W_DO(index_entry(id, IS, si));
  W_DO(rtree_only(si.ntype));
  W_DO(rtree_m::stats(root_of(id, si), stats, size, overlap, audit));
  return RCOK;
}

w_rc_t os_m::print_index(stid_t stid) {
  return in_active_xct([&] { return _print_index(stpgid_t(stid)); });
}

w_rc_t os_m::print_md_index(stid_t stid) {
  return in_active_xct([&] { return _print_md_index(stid); });
}

w_rc_t os_m::draw_rtree(const stid_t& stid, std::ostream& out) {
  return in_active_xct([&] { return _draw_rtree(stid, out); });
}

w_rc_t os_m::rtree_stats(const stid_t& stid, rtree_stats_t& stats, uint16_t size, uint16_t* overlap,
                         bool audit) {
  return in_active_xct([&] { return _rtree_stats(stid, stats, size, overlap, audit); });
}

w_rc_t os_m::print_index(const lvid_t& lvid, const serial_t& serial) {
  return in_active_xct([&] {
    return lid_retry<stpgid_t>(lid_t(lvid, serial), [](const stpgid_t& id, const serial_t& owner) {
      W_DO(reach(id, owner));
      return _print_index(id);
    });
  });
}

w_rc_t os_m::print_md_index(const lvid_t& lvid, const serial_t& serial) {
  return in_active_xct([&] {
    return lid_retry<stid_t>(lid_t(lvid, serial), [](const stid_t& id, const serial_t& owner) {
      W_DO(reach(stpgid_t(id), owner));
      return _print_md_index(id);
    });
  });
}

w_rc_t os_m::draw_rtree(const lvid_t& lvid, const serial_t& serial, std::ostream& out) {
  return in_active_xct([&] {
    return lid_retry<stid_t>(lid_t(lvid, serial), [&](const stid_t& id, const serial_t& owner) {
      W_DO(reach(stpgid_t(id), owner));
      return _draw_rtree(id, out);
    });
  });
}

w_rc_t os_m::rtree_stats(const lvid_t& lvid, const serial_t& serial, rtree_stats_t& stats,
                         uint16_t size, uint16_t* overlap, bool audit) {
  return in_active_xct([&] {
    return lid_retry<stid_t>(lid_t(lvid, serial), [&](const stid_t& id, const serial_t& owner) {
      W_DO(reach(stpgid_t(id), owner));
      return _rtree_stats(id, stats, size, overlap, audit);
    });
  });
}

w_rc_t os_m::print_lid_index(const lvid_t& lvid) { return smlevel_4::lid->print_index(lvid); }
