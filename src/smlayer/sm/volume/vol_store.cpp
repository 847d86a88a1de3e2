// The store table of a volume: store-node page access (stnode_i), the
// logged store operations through which every entry changes, and the
// vol_t operations that create, flag, destroy and free stores.
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "errlog.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol.h"

w_rc_t stnode_i::_fix(uint32_t snum, latch_mode_t mode) {
  lpid_t pid = _first;
  pid.page += snum / stnode_p::num_entries;
  if (_page.is_fixed() && _page.pid() == pid && _page.latch_mode() >= mode) return RCOK;
  return _page.fix(pid, mode);
}

stnode_t stnode_i::get(uint32_t snum) {
  W_COERCE(_fix(snum, LATCH_SH));
  return _page.get(static_cast<int>(snum % stnode_p::num_entries));
}

w_rc_t stnode_i::put(uint32_t snum, const stnode_t& e) {
  W_COERCE(_fix(snum, LATCH_EX));
  uint8_t bytes[stnode_t::size];
  e.store(bytes);
  const int off = static_cast<int>(snum % stnode_p::num_entries) * stnode_t::size;
  return _page.splice(0, off, stnode_t::size, cvec_t(bytes, stnode_t::size));
}

w_rc_t stnode_i::store_operation(const store_operation_param& op) {
  W_DO(_fix(op.snum(), LATCH_EX));
  const int idx = static_cast<int>(op.snum() % stnode_p::num_entries);
  const stnode_t before = _page.get(idx);
  stnode_t e = before;
  store_operation_param logged = op;
  switch (op.op()) {
    case smlevel_0::t_delete_store:
      e = stnode_t();
      break;
    case smlevel_0::t_create_store:
      w_assert(e.head == 0);
      e.head = 0;
      e.eff = op.eff();
      e.flags = static_cast<uint16_t>(op.new_store_flags());
      e.deleting = smlevel_0::t_not_deleting_store;
      break;
    case smlevel_0::t_set_deleting:
      logged.set_old_deleting_value(static_cast<smlevel_0::store_deleting_t>(e.deleting));
      e.deleting = static_cast<uint16_t>(op.new_deleting_value());
      break;
    case smlevel_0::t_set_store_flags:
      if (e.flags == static_cast<uint16_t>(op.new_store_flags())) return RCOK;
      logged.set_old_store_flags(static_cast<smlevel_0::store_flag_t>(e.flags));
      e.flags = static_cast<uint16_t>(op.new_store_flags());
      break;
    case smlevel_0::t_set_first_ext:
      e.head = op.first_ext();
      break;
    default:
      // Operations come from this layer or from its own log records.
      return RC(fcINTERNAL);
  }
  _page.set(idx, e);
  if (vol_env::log) {
    const w_rc_t rc = vol_env::log->store_operation(_page, logged);
    // Refused (the log is full): no record covers the change and no
    // rollback will take it back, so it goes now. Left, a refused destroy
    // kept its store marked for deletion, and the next restart freed a
    // store whose transaction had aborted.
    if (rc.is_error()) _page.set(idx, before);
    return rc;
  }
  _page.set_dirty();
  return RCOK;
}

w_rc_t vol_t::store_operation(const store_operation_param& op) {
  if (!is_valid_store(op.snum())) return RC(eBADSTID);
  // Every change of an entry, its undo and its redo pass here: one that
  // frees a number below the search's start moves the start down to it.
  if (op.snum() < _store_hint) _store_hint = op.snum();
  stnode_i it(_spid);
  return it.store_operation(op);
}

w_rc_t vol_t::find_free_store(uint32_t& snum) {
  snum = 0;
  if (vol_env::lock) {
    W_DO(io_lock_force(lockid_t(_vid), IX, t_long, WAIT_SPECIFIED_BY_XCT, nullptr, nullptr,
                       nullptr));
  }
  stnode_i it(_spid);
  // From the start kept, then (should an entry have changed past
  // store_operation) the numbers below it.
  const uint32_t start = _store_hint >= 1 && _store_hint < _num_exts ? _store_hint : 1;
  uint32_t locked = 0;  // the first free number another transaction holds
  for (uint32_t i = 0; i + 1 < _num_exts; i++) {
    const uint32_t s = start + i < _num_exts ? start + i : start + i - (_num_exts - 1);
    // An entry without extents that is being deleted still owns extents
    // its first allocation left unlinked: it is freed after its transaction.
    const stnode_t e = it.get(s);
    if (e.head != 0 || e.deleting != smlevel_0::t_not_deleting_store) continue;
    if (vol_env::lock) {
      // A number whose lock another transaction holds is being created.
      const w_rc_t rc = vol_env::lock->lock_force(lockid_t(stid_t(_vid, s)), EX, t_long,
                                                  WAIT_IMMEDIATE, nullptr, nullptr, nullptr);
      if (rc.is_error()) {
        if (locked == 0) locked = s;
        continue;
      }
    }
    // Every number below the start is in use, or is held by a creator that
    // either keeps it or, rolling back, frees it through store_operation.
    _store_hint = locked != 0 && locked < s ? locked : s;
    snum = s;
    return RCOK;
  }
  return RC(eOUTOFSPACE);
}

w_rc_t vol_t::alloc_store(uint32_t snum, int eff, smlevel_0::store_flag_t flags) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  if (eff < 20 || eff > 100) eff = 100;
  return store_operation(
      store_operation_param(snum, smlevel_0::t_create_store, flags, static_cast<uint16_t>(eff)));
}

w_rc_t vol_t::set_store_first_ext(uint32_t snum, uint32_t ext) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  return store_operation(store_operation_param(snum, smlevel_0::t_set_first_ext, ext));
}

w_rc_t vol_t::set_store_flags(uint32_t snum, smlevel_0::store_flag_t flags) {
  if (snum == 0 || !is_valid_store(snum)) return RC(eBADSTID);
  return store_operation(
      store_operation_param(snum, smlevel_0::t_set_store_flags, flags, smlevel_0::st_bad));
}

w_rc_t vol_t::force_regular_store(uint32_t snum, bool sync_volume) {
  w_assert(!_mutex.is_mine());
  if (vol_env::bf) W_DO(vol_env::bf->force_store(stid_t(_vid, snum), true));
  if (sync_volume) sync();
  return RCOK;
}

w_rc_t vol_t::get_store_flags(uint32_t snum, smlevel_0::store_flag_t& flags) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  if (snum == 0) {
    flags = smlevel_0::st_bad;
    return RCOK;
  }
  // The node page is fixed here rather than through stnode_i, whose reads
  // stop the process: restart's redo may meet it torn by the crash before
  // the record that rebuilds it, and the caller decides.
  lpid_t pid = _spid;
  pid.page += snum / stnode_p::num_entries;
  stnode_p page;
  W_DO(page.fix(pid, LATCH_SH));
  const stnode_t e = page.get(static_cast<int>(snum % stnode_p::num_entries));
  if (e.head == 0 && !(vol_env::xct && vol_env::xct->in_restart())) return RC(eBADSTID);
  flags = static_cast<smlevel_0::store_flag_t>(e.flags);
  return RCOK;
}

w_rc_t vol_t::free_store(uint32_t snum, bool acquire_lock) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  stnode_t e;
  {
    stnode_i it(_spid);
    e = it.get(snum);
  }
  if (e.head == 0) {
    // Created, yet without a first extent: the creation was cut off (a
    // crash or a refused log record) between the record that gave the
    // store its first extents and the one naming them in its entry. The
    // store still owns them, and deleting it must give them back.
    if (e.flags == smlevel_0::st_bad) return RCOK;
    std::vector<uint32_t> heads;
    W_DO(_unlinked_ext_heads(snum, heads));
    if (heads.empty()) return RCOK;
  }
  if (acquire_lock && vol_env::lock) {
    W_DO(vol_env::lock->lock_force(lockid_t(stid_t(_vid, snum)), EX, t_long, WAIT_IMMEDIATE,
                                   nullptr, nullptr, nullptr));
  }
  W_DO(store_operation(store_operation_param(snum, smlevel_0::t_set_deleting,
                                             smlevel_0::t_deleting_store,
                                             smlevel_0::t_unknown_deleting)));
  if (vol_env::has_xct()) vol_env::xct->add_store_to_free(stid_t(_vid, snum));
  return RCOK;
}

w_rc_t vol_t::free_store_after_xct(uint32_t snum) {
  if (!is_valid_store(snum)) return RC(eBADSTID);
  stnode_t e;
  {
    stnode_i it(_spid);
    e = it.get(snum);
  }
  if (e.deleting == smlevel_0::t_not_deleting_store) return RCOK;
  // Listed before they are given back: the pool drops the frames of these
  // pages alone, or scans every frame when the list cannot be read.
  std::vector<uint32_t> exts;
  const bool exts_known = !store_exts(snum, exts).is_error();
  W_DO(store_operation(store_operation_param(snum, smlevel_0::t_set_deleting,
                                             smlevel_0::t_store_freeing_exts,
                                             smlevel_0::t_unknown_deleting)));
  if (e.head != 0) {
    W_DO(_free_ext_list(e.head, snum));
  } else {
    std::vector<uint32_t> heads;
    W_DO(_unlinked_ext_heads(snum, heads));
    for (uint32_t x : heads) W_DO(_free_ext_list(x, snum));
  }
  W_DO(store_operation(store_operation_param(snum, smlevel_0::t_delete_store)));
  // The store's pages are given back: its frames, dirty or not, would only
  // be written (with an image, under a store that no longer owns them).
  if (vol_env::bf) {
    W_DO(vol_env::bf->discard_freed_store(stid_t(_vid, snum), exts_known ? &exts : nullptr));
  }
  return RCOK;
}

w_rc_t vol_t::store_exts(uint32_t snum, std::vector<uint32_t>& exts) {
  exts.clear();
  if (!is_valid_store(snum)) return RC(eBADSTID);
  stnode_t e;
  {
    stnode_i it(_spid);
    e = it.get(snum);
  }
  // No extents and no flags: no store (one whose extents were given back).
  if (e.head == 0 && e.flags == smlevel_0::st_bad) return RC(eBADSTID);
  std::vector<uint32_t> heads;
  if (e.head != 0) {
    heads.push_back(e.head);
  } else {
    W_DO(_unlinked_ext_heads(snum, heads));
  }
  extlink_i it(_epid);
  for (uint32_t head : heads) {
    W_DO(_walk_chain(it, head, [&](uint32_t x, const extlink_t&) {
      exts.push_back(x);
      return true;
    }));
  }
  return RCOK;
}

w_rc_t vol_t::free_stores_during_recovery(smlevel_0::store_deleting_t state) {
  for (uint32_t s = 1; s < _num_exts; s++) {
    {
      stnode_i it(_spid);
      if (it.get(s).deleting != state) continue;
    }
    if (vol_env::lock) {
      lock_mode_t held = NL;
      W_DO(vol_env::lock->query(lockid_t(stid_t(_vid, s)), held, tid_t::null, false));
      if (held != NL) continue;  // its transaction is still deciding
    }
    W_DO(free_store_after_xct(s));
  }
  return RCOK;
}

uint32_t vol_t::max_store_id_in_use() {
  stnode_i it(_spid);
  for (uint32_t s = _num_exts - 1; s >= 1; s--) {
    if (it.get(s).head != 0) return s;
  }
  return 0;
}

bool vol_t::is_alloc_store(uint32_t snum) {
  if (!is_valid_store(snum)) return false;
  stnode_i it(_spid);
  return it.get(snum).head != 0;
}

int vol_t::fill_factor(uint32_t snum) {
  w_assert(is_valid_store(snum));
  stnode_i it(_spid);
  return it.get(snum).eff;
}

w_rc_t vol_t::dump_stores(std::ostream& o, uint32_t start, uint32_t end) {
  _dump_range(start, end);
  stnode_i it(_spid);
  char buf[64];
  for (uint32_t s = start; s <= end; s++) {
    const stnode_t e = it.get(s);
    std::snprintf(buf, sizeof buf, "stnode_t(%5u) = {head=%-5u eff=%3u%%", s, e.head, e.eff);
    o << buf << " deleting=" << static_cast<smlevel_0::store_deleting_t>(e.deleting) << "="
      << e.deleting << " flags=" << static_cast<smlevel_0::store_flag_t>(e.flags) << "=" << e.flags
      << "}\n";
  }
  return RCOK;
}

w_rc_t vol_t::check_disk() {
  volhdr_t hdr;
  W_DO(read_vhdr(_devname, hdr));
  std::ostringstream o;
  o << "vol_t::check_disk()\n"
    << "\tvolid      : " << hdr.lvid() << "\n"
    << "\tnum_exts   : " << hdr.num_exts() << "\n"
    << "\text_size   : " << hdr.ext_size() << "\n";
  stnode_i st(_spid);
  extlink_i it(_epid);
  for (uint32_t s = 1; s < _num_exts; s++) {
    const uint32_t head = st.get(s).head;
    if (head == 0) continue;
    o << "\tstore " << s << " is active: ";
    W_DO(_walk_chain(it, head, [&](uint32_t x, const extlink_t&) {
      o << "[" << x << "] ";
      return true;
    }));
    o << ".\n";
  }
  if (vol_env::errlog) vol_env::errlog->log(log_info, "%s", o.str().c_str());
  return RCOK;
}
