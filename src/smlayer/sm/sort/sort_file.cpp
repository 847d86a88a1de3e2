// os_m::sort_file and its inner step _sort_file: the first-generation sort
// of a record file on one key. Input pages are read a group at a time into a
// file-mode sort stream; the merged stream is written as the result file,
// which takes over the large-record pages instead of copying them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/sm_du_stats.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/lgrec.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "lock/lock.h"
#include "sort/sort.h"
#include "volume/io.h"

w_rc_t os_m::sort_file(const stid_t& fid, vid_t vid, stid_t& sfid, sm_store_property_t property,
                       const key_info_t& key, int run_size, bool unique, bool destructive,
                       const serial_t& serial, bool last) {
  if (last) {
    return new_sort_file(fid, vid, sfid, property, key, run_size, unique, destructive, serial);
  }
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_sort_file(fid, vid, sfid, property, key, run_size, unique, destructive, serial,
                  lvid_t::null));
  return RCOK;
}

w_rc_t os_m::sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                       serial_t& s_lfid, sm_store_property_t property, const key_info_t& key,
                       int run_size, bool unique, bool destructive) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Opening the descriptor proves the translated store is there, so a stale
  // cache entry is retried before any output is made.
  stid_t fid;
  lid_t used;
  W_DO(lid_retry<stid_t>(
      lid_t(lvid, lfid),
      [](const stid_t& f, const serial_t&) {
        sdesc_t* sd = nullptr;
        return smlevel_3::dir->access(stpgid_t(f), sd, IS, false);
      },
      fid, used));
  // A destructive sort carries the records' logical ids, which name records
  // of their own volume only: the result must stay on the input's volume.
  if (destructive) {
    vid_t out_vid;
    W_DO(smlevel_4::lid->lookup(s_lvid, out_vid));
    if (out_vid != fid.vol) return RC(eBADARGUMENT);
  }
  vid_t vid;
  W_DO(smlevel_4::lid->_generate_new_serials(s_lvid, vid, 1, s_lfid, lid_m::t_local_ref));
  stid_t sfid;
  W_DO(_sort_file(fid, vid, sfid, property, key, run_size, unique, destructive, s_lfid, s_lvid));
  W_DO(smlevel_4::lid->_associate(s_lvid, s_lfid, lid_m::lid_entry_t(sfid.store), false));
  // A destructive sort has destroyed the input file.
  if (destructive) W_DO(smlevel_4::lid->remove(lvid, lfid));
  return RCOK;
}

w_rc_t os_m::_sort_file(const stid_t& fid, vid_t vid, stid_t& sfid, sm_store_property_t property,
                        const key_info_t& key, int run_size, bool unique, bool destructive,
                        const serial_t& serial, const lvid_t& lvid) {
  smthread_stats_t& st = smthread_t::running_stats();
  // The input's records are read off its pages, never pinned: the store's
  // share lock keeps another transaction's uncommitted change out of the
  // sort, and the input as sorted until this transaction ends.
  W_DO(lm->lock(lockid_t(fid), SH, t_long, WAIT_SPECIFIED_BY_XCT));
  // Pages allocated to the input's small-record store: the sort's size.
  SmFileMetaStats meta;
  meta.smallSnum = fid.store;
  io_m::enter();
  const w_rc_t mrc = io_m::get_file_meta_stats(fid.vol, 1, &meta);
  io_m::leave();
  W_DO(mrc);
  if (run_size == 0) {
    run_size =
        static_cast<int>(sort_stream_i::memory_run_size(meta.smallStoreStats.numAllocatedPages));
  }
  if (run_size < 3) run_size = 3;
  if (run_size > 0xFFFF) run_size = 0xFFFF;
  st.run_size = static_cast<uint32_t>(run_size);
  if (key.length == 0 && key.type != sortorder::kt_b) return RC(eBADARGUMENT);

  sort_parm_t parm;
  parm.run_size = static_cast<uint16_t>(run_size);
  parm.vol = vid;
  parm.logical_id = serial;
  parm.unique = unique;
  parm.ascending = true;
  parm.destructive = destructive;
  // Ids live on a logical volume: a physical call (null lvid) has none to
  // carry, and a record without a serial keeps none.
  parm.keep_logical_id = destructive && serial != serial_t::null && lvid != lvid_t::null;
  parm.lvid = lvid;
  parm.property = property;
  const uint32_t serial_len = parm.keep_logical_id ? 4 : 0;

  stid_t holder;
  sdesc_t holder_sd;
  if (!destructive) {
    W_DO(_create_file(vid, holder, property, serial, 0));
    ++st.files_created;
    // New files nobody else can reach: their store locks cover their records.
    W_DO(lm->lock(lockid_t(holder), EX, t_long, WAIT_SPECIFIED_BY_XCT));
    sdesc_t* sd = nullptr;
    W_COERCE(smlevel_3::dir->access(stpgid_t(holder), sd, IX, false));
    holder_sd = *sd;
  }

  key_info_t kcopy = key;
  const bool hilbert = key.type == sortorder::kt_spatial && !unique;
  if (hilbert) {
    kcopy.type = sortorder::kt_i4;
    kcopy.length = 4;
  }
  // Bytes of key the key area starts with.
  const uint32_t klen = key.type == sortorder::kt_b && key.length == 0 ? 0 : kcopy.length;

  lpid_t pid;
  W_DO(file_m::first_page(fid, pid));
  // The input's pages come in an extent's run of consecutive pages per
  // read, ahead of the fixes, in file order: a thirty-second of the pool (at most
  // page_walk_t::max_ahead runs of pages, none in a pool of fewer than 256
  // frames) is read on ahead in the background, also while the sort works
  // on the run before.
  page_walk_t walk;
  walk.init(pid, lpid_t::null, page_walk_t::max_depth,
            bf_m::npages() / 32 / page_walk_t::max_depth);
  const bool once = meta.smallStoreStats.numAllocatedPages <= static_cast<uint64_t>(run_size);
  if (once) {
    parm.run_size = static_cast<uint16_t>(meta.smallStoreStats.numAllocatedPages);
  }

  // An input larger than a quarter of the pool is read as a bulk read: its
  // clean pages leave the pool once their run is written, and the runs take
  // their frames instead of pushing out what else the pool holds.
  const bool bulk_read =
      meta.smallStoreStats.numAllocatedPages > static_cast<uint64_t>(bf_m::npages()) / 4;

  // A run's input pages stay fixed until the run is written: with runs
  // sorted in the background, until the next run is gathered. Declared
  // before the stream, so that they outlive a sort still running in it.
  std::vector<file_p> run_pages[2];
  int run_fixed[2] = {0, 0};
  int cur = 0;
  sort_stream_i stream(kcopy, parm, 0);
  if (once) {
    stream.set_file_sort_once(property, serial);
  } else {
    stream.set_file_sort();
    // Two runs' pages fixed at once: only while they take at most a
    // quarter of the pool.
    if (static_cast<int64_t>(run_size) * 4 <= bf_m::npages()) stream.set_background_sort();
  }

  bool saw_large = false;
  std::vector<uint8_t> area;
  std::vector<uint8_t> large_body;
  run_pages[0].resize(static_cast<size_t>(run_size));
  run_pages[1].resize(static_cast<size_t>(run_size));
  bool eof = false;
  W_DO(walk.next(pid, eof));  // the first page
  while (!eof) {
    std::vector<file_p>& pages = run_pages[cur];
    int& fixed = run_fixed[cur];
    for (fixed = 0; fixed < run_size && !eof; ++fixed) {
      file_p& page = pages[fixed];
      W_DO(page.fix(pid, LATCH_SH));
      ++st.page_fixes;
      for (int slot = page.next_slot(0); slot != 0; slot = page.next_slot(slot)) {
        record_t r;
        W_COERCE(page.get_rec(slot, r));
        const rectag_t tag = r.tag();
        const uint8_t* body = r.body();
        uint32_t body_len = r.body_size();
        rectag_t put_tag = tag;
        // Bytes of header the run record and the result keep.
        const uint32_t hdr_len = kcopy.derived ? 0 : r.hdr_size();
        // The key's bytes, read in place or copied out of a large body.
        const uint8_t* kbytes = nullptr;
        const uint32_t want = key.type == sortorder::kt_b && key.length == 0 ? 0 : key.length;
        const uint32_t limit = key.where == key_info_t::t_hdr ? r.hdr_size() : r.body_size();
        // A record shorter than its key cannot be sorted on it.
        if (static_cast<uint64_t>(key.offset) + want > limit) return RC(eBADARGUMENT);
        if (key.where == key_info_t::t_hdr) kbytes = r.hdr() + key.offset;
        if (r.is_small()) {
          if (key.where == key_info_t::t_body) kbytes = body + key.offset;
        } else {
          saw_large = true;
          if (key.where == key_info_t::t_body) {
            uint8_t* k = stream.alloc(want ? want : 1);
            W_DO(copy_out_large_obj(r, k, key.offset, want, page));
            kbytes = k;
          }
          if (!destructive) {
            large_body.resize(r.body_size());
            W_DO(copy_out_large_obj(r, large_body.data(), 0, r.body_size(), page));
            // A body short enough to stay small behind the key area (a
            // length hint made the record large) goes into the run as
            // bytes. Any other is copied into the holder, large whatever
            // its length: the result shares the holder's pages, as the
            // result's own large store goes when the holder's takes its
            // place. Judged by the run record, which holds the result's
            // header and more, so that the result is never made large
            // with pages of its own.
            uint32_t space = 0;
            const bool as_bytes = file_p::choose_rec_implementation(
                                      klen + serial_len + hdr_len, r.body_size(), space) == t_small;
            if (as_bytes) {
              body_len = r.body_size();
              uint8_t* d = stream.alloc(body_len ? body_len : 1);
              std::memcpy(d, large_body.data(), body_len);
              body = d;
              put_tag.flags = t_small;
              put_tag.body_len = body_len;
            } else {
              file_p hp;
              rid_t hrid;
              // A length hint past a small record's room makes it large.
              const uint32_t hint = std::max<uint32_t>(r.body_size(), rec_sizes::max_small);
              W_DO(file_m::create_rec_at_end(holder, hp, hint, cvec_t(),
                                             cvec_t(large_body.data(), large_body.size()),
                                             serial_t::null, holder_sd, hrid));
              ++st.recs_created;
              hp.unfix();
              W_COERCE(file_m::locate_page(hrid, hp, LATCH_SH));
              ++st.page_fixes;
              record_t hr;
              W_COERCE(hp.get_rec(hrid.slot, hr));
              if (hr.is_small()) return RC(fcINTERNAL);
              body_len = large_descriptor_len(hr.flags());
              uint8_t* d = stream.alloc(body_len);
              std::memcpy(d, hr.body(), body_len);
              body = d;
              put_tag.flags = hr.flags();
            }
          } else {
            body_len = large_descriptor_len(tag.flags);
          }
        }
        // Key area: key, serial, header.
        area.resize(klen + serial_len + hdr_len);
        if (hilbert) {
          const nbox_t box(reinterpret_cast<const char*>(kbytes), static_cast<int>(key.length));
          w_be::store32(area.data(), static_cast<uint32_t>(box.hvalue(key.universe, 0)));
        } else if (klen) {
          std::memcpy(area.data(), kbytes, klen);
        }
        if (serial_len) {
          if (tag.serial_no != serial_t::null) W_DO(smlevel_4::lid->remove(lvid, tag.serial_no));
          w_be::store32(area.data() + klen, tag.serial_no.data().high());
        }
        if (hdr_len) std::memcpy(area.data() + klen + serial_len, r.hdr(), hdr_len);
        W_DO(stream.file_put(cvec_t(area.data(), area.size()), body, body_len, hdr_len, &put_tag));
      }
      W_DO(walk.next(pid, eof));
    }
    // Writes this run, or (sorting in the background) the one before:
    // the pages of every run written go.
    W_DO(stream.flush_run());
    for (int r = 0; r < 2; ++r) {
      if (r == cur && stream.sorting_run()) continue;
      for (int i = 0; i < run_fixed[r]; ++i) release_run_page(run_pages[r][i], bulk_read, true);
      run_fixed[r] = 0;
    }
    cur ^= 1;
  }
  W_DO(stream.finish_run());
  for (int i = 0; i < run_fixed[cur ^ 1]; ++i) {
    release_run_page(run_pages[cur ^ 1][i], bulk_read, true);
  }
  run_fixed[cur ^ 1] = 0;

  if (once) {
    sfid = stream.give_up_result();
    if (sfid == stid_t::null) {
      W_DO(_create_file(vid, sfid, property, serial, 0));
      ++st.files_created;
    }
  } else {
    W_DO(_create_file(vid, sfid, property, serial, 0));
    ++st.files_created;
    W_DO(lm->lock(lockid_t(sfid), EX, t_long, WAIT_SPECIFIED_BY_XCT));
    if (!stream.is_empty()) {
      sdesc_t* sdp = nullptr;
      W_COERCE(smlevel_3::dir->access(stpgid_t(sfid), sdp, IX, false));
      sdesc_t sd;
      sd = *sdp;
      file_p out;
      sort_write_pacer pacer;
      // Records without serial numbers, none large: merged on a thread of
      // its own when the stream can.
      bool merged = false;
      if (serial_len == 0 && !saw_large) {
        W_DO(stream.merge_into_file(sfid, sd, kcopy.derived ? ~0u : klen, pacer, merged));
      }
      while (!merged) {
        vec_t hdr, body;
        uint32_t full_len = 0;
        bool end = false;
        W_DO(stream.file_get_next(hdr, body, full_len, end));
        if (end) break;
        // Points into the fixed run page: no copy of the key area.
        const uint8_t* a = static_cast<const uint8_t*>(hdr.ptr(0));
        const uint32_t alen = hdr.size();
        const uint32_t skip = kcopy.derived ? alen : klen + serial_len;
        serial_t rser;
        if (serial_len) rser = serial_t(serial_t_data{w_be::load32(a + klen)});
        // Small as the input record was (a large one comes as its
        // descriptor), the key being dropped again: a record made large
        // here would get pages of the result's own large store, which the
        // holder's replaces.
        uint32_t space = 0;
        if (file_p::choose_rec_implementation(alen - skip, static_cast<uint32_t>(body.size()),
                                              space) != t_small) {
          return RC(fcINTERNAL);
        }
        rid_t rid;
        W_DO(file_m::append_rec_to_own_file(sfid, out, body.size(), cvec_t(a + skip, alen - skip),
                                            cvec_t(body.ptr(0), body.size()), rser, sd, rid));
        W_DO(pacer.appended(sfid, rid, out));
        ++st.recs_created;
        if (rser != serial_t::null) {
          W_DO(smlevel_4::lid->_associate(lvid, rser, lid_m::lid_entry_t(shrid_t(rid)), false));
        }
        // The run record kept the form its descriptor was written for. A
        // large record's body may be shorter than its descriptor (its
        // length hint made it large): the flags tell, not the lengths.
        const uint16_t flags = stream.last_flags() & (t_large_0 | t_large_1 | t_large_2);
        if (flags != 0 || body.size() < full_len) {
          if (flags == 0 || body.size() != large_descriptor_len(flags)) W_FATAL(fcINTERNAL);
          out.unfix();
          W_DO(file_m::update_rectag(rid, full_len, flags));
        }
      }
      W_DO(pacer.finish());
    }
  }

  holder_sd.invalidate();
  if (destructive) {
    W_DO(saw_large ? _destroy_n_swap_file(fid, sfid) : _destroy_file(fid));
  } else {
    W_DO(saw_large ? _destroy_n_swap_file(holder, sfid) : _destroy_file(holder));
  }
  stream.finish();
  return RCOK;
}
