// Statistics of a volume computed from its extent map and store table:
// extent counts, disk usage, page and store counts of the volume, of a
// store and of files, and the volume's row of I/O counters.
#include "volume/vol.h"

w_rc_t vol_t::num_free_exts(uint32_t& n) {
  n = 0;
  extlink_i it(_epid);
  for (uint32_t x = _hdr_exts; x < _num_exts; x++) {
    if (it.get(x).owner == 0) n++;
  }
  return RCOK;
}

w_rc_t vol_t::num_used_exts(uint32_t& n) {
  uint32_t free_exts = 0;
  W_DO(num_free_exts(free_exts));
  n = _num_exts - free_exts;
  return RCOK;
}

w_rc_t vol_t::get_du_statistics(volume_hdr_stats_t& st, bool audit) {
  volume_hdr_stats_t mine;
  uint32_t free_exts = 0, used = 0;
  W_DO(num_free_exts(free_exts));
  W_DO(num_used_exts(used));
  mine.unalloc_ext_cnt = free_exts;
  mine.alloc_ext_cnt = used - _hdr_exts;
  mine.hdr_ext_cnt = _hdr_exts;
  mine.extent_size = vol_layout_t::ext_sz;
  if (audit) {
    // The two counts come from separate reads of the same map with the
    // volume's mutex held: they must agree.
    if (mine.unalloc_ext_cnt + mine.alloc_ext_cnt + mine.hdr_ext_cnt != _num_exts) {
      W_FATAL(fcINTERNAL);
    }
    W_DO(mine.audit());
  }
  st.add(mine);
  return RCOK;
}

w_rc_t vol_t::get_volume_meta_stats(SmVolumeMetaStats& s) {
  s.numStores = _num_exts;
  {
    stnode_i st(_spid);
    for (uint32_t snum = 1; snum < _num_exts; snum++) {
      if (st.get(snum).head != 0) s.numAllocatedStores++;
    }
  }
  s.numPages = uint64_t{_num_exts} * vol_layout_t::ext_sz;
  s.numSystemPages = uint64_t{_hdr_exts} * vol_layout_t::ext_sz;
  extlink_i it(_epid);
  for (uint32_t x = 1; x < _num_exts; x++) {
    const extlink_t e = it.get(x);
    if (e.owner != 0) s.IncrementPages(vol_layout_t::ext_sz, e.num_set());
  }
  return RCOK;
}

w_rc_t vol_t::get_store_meta_stats(uint32_t snum, SmStoreMetaStats& s) {
  bool other_owner = false;
  W_DO(_walk_store(snum, [&](uint32_t, const extlink_t& e) {
    if (e.owner != snum) {
      other_owner = true;  // the chain changed under the walk
      return false;
    }
    s.IncrementPages(vol_layout_t::ext_sz, e.num_set());
    return true;
  }));
  return other_owner ? RC(eRETRY) : RCOK;
}

w_rc_t vol_t::get_file_meta_stats(uint32_t count, SmFileMetaStats files[]) {
  for (uint32_t i = 0; i < count; i++) {
    W_DO(get_store_meta_stats(files[i].smallSnum, files[i].smallStoreStats));
    if (files[i].largeSnum != 0) {
      W_DO(get_store_meta_stats(files[i].largeSnum, files[i].largeStoreStats));
    }
  }
  return RCOK;
}

w_rc_t vol_t::get_file_meta_stats_batch(uint32_t max_store, SmStoreMetaStats* stats[]) {
  extlink_i it(_epid);
  for (uint32_t x = 1; x < _num_exts; x++) {
    const extlink_t e = it.get(x);
    if (e.owner != 0 && e.owner < max_store && stats[e.owner]) {
      stats[e.owner]->IncrementPages(vol_layout_t::ext_sz, e.num_set());
    }
  }
  return RCOK;
}

void vol_t::vtable_collect(vtable_info_t& row) {
  row.set_uint(0, _vid);
  row.set_uint(1, _stats.writes);
  row.set_uint(2, _stats.pages_written);
  row.set_uint(3, _stats.reads);
  row.set_uint(4, _stats.pages_read);
}
