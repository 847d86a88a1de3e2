// Buffer-pool core: the transit protocol that keeps two threads from reading
// the same page into two frames, and the clock that picks a victim frame.
// All threads are cooperative, so state changes only at blocking points: the
// mutex and latch waits and the waits on a frame's exit_transit.
#include "buffer/bf_core.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "page/page.h"

const bfpid_t bfpid_t::null;

// The whole core is class-wide state: these pointers stay null until the constructor sets them,
// and the destructor sets most of them back to null.
smutex_t* bf_core_m::_mutex = nullptr;
uint32_t bf_core_m::ref_cnt = 0;
uint32_t bf_core_m::hit_cnt = 0;
uint32_t bf_core_m::_total_fix = 0;
uint64_t bf_core_m::_ex_releases = 0;
uint64_t bf_core_m::_versions = 0;
int32_t bf_core_m::_num_bufs = 0;
char* bf_core_m::_bufpool = nullptr;
bfcb_t* bf_core_m::_buftab = nullptr;
w_hash_t<bfcb_t, bfpid_t>* bf_core_m::_htab = nullptr;
// One frame index for each hash slot of a page id, -1 when none was noted. An entry is only
// advice: two ids may share a slot, and the frame may since have taken another page, so _cached
// checks the frame before it trusts one.
int32_t* bf_core_m::_hint = nullptr;
uint32_t bf_core_m::_hint_mask = 0;
w_list_t<bfcb_t>* bf_core_m::_unused = nullptr;
w_list_t<bfcb_t>* bf_core_m::_transit = nullptr;
// Index at which the next victim search starts, kept within 0 to _num_bufs - 1.
int32_t bf_core_m::_hand = 0;
int32_t bf_core_m::_strategy = 0;

// Leaves version, waiters and the latch alone. Threads may still be queued on the latch of a frame
// that is being freed, and _take_unused relies on waiters to see them.
void bfcb_t::_clear() {
  pid = bfpid_t::null;
  old_pid = bfpid_t::null;
  old_pid_valid = false;
  dirty = false;
  rec_lsn = lsn_t::null;
  image_lsn = lsn_t::null;
  image_at = lsn_t::null;
  listed_at = lsn_t::null;
  counted_by = 0;
  pin_cnt = 0;
  refbit = 0;
  hot = 0;
}

// Fills cells 0 to 4, the five columns that collect asks for; a new cell needs that number raised
// too. snprintf cuts an id that is too long for the cell.
void bfcb_t::vtable_collect(vtable_info_t& t) const {
  char buf[vtable_info_t::cell_size];
  std::snprintf(buf, sizeof buf, "p(%u.%u.%u)", static_cast<unsigned>(pid.vol()), pid.store(),
                pid.page);
  t.set_string(0, buf);
  t.set_int(1, pin_cnt);
  t.set_string(2, latch_t::latch_mode_str[latch.mode()]);
  t.set_string(3, dirty ? "true" : "false");
  t.set_string(4, latch.is_hot() ? "true" : "false");
}

// A control block is not standard-layout (its latch and condition have
// bases with members), but it has no virtual base, so offsetof is exact.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static constexpr size_t pid_offset = offsetof(bfcb_t, pid);
// The hash table, the free list and the transit list all link a frame through this one member, so
// a frame can be in only one of them at a time. Moving it means taking it out of the first before
// putting it into the next.
static constexpr size_t link_offset = offsetof(bfcb_t, link);
#pragma GCC diagnostic pop

bf_core_m::bf_core_m(uint32_t n, char* bp, int strategy, const char* name) {
  w_assert(bp != nullptr);
  w_assert(w_base_t::is_aligned(bp));
  _num_bufs = static_cast<int32_t>(n);
  _bufpool = bp;
  _strategy = strategy;
  _hand = 0;
  ref_cnt = hit_cnt = _total_fix = 0;

  _mutex = new (std::nothrow) smutex_t("bf_mutex");
  _htab = new (std::nothrow) w_hash_t<bfcb_t, bfpid_t>(2 * n, pid_offset, link_offset);
  _unused = new (std::nothrow) w_list_t<bfcb_t>(link_offset);
  _transit = new (std::nothrow) w_list_t<bfcb_t>(link_offset);
  _buftab = new (std::nothrow) bfcb_t[n];
  // The hint table has the smallest power of two that is at least 2 * n entries, so that a mask
  // can replace a division: n = 100 gives 256 entries and the mask 255.
  uint32_t hints = 1;
  while (hints < 2 * n) hints <<= 1;
  _hint = new (std::nothrow) int32_t[hints];
  _hint_mask = hints - 1;
  if (!_mutex || !_htab || !_unused || !_transit || !_buftab || !_hint) W_FATAL(fcOUTOFMEMORY);
  std::fill(_hint, _hint + hints, -1);

  for (uint32_t i = 0; i < n; ++i) {
    bfcb_t& b = _buftab[i];
    b.frame = reinterpret_cast<page_s*>(bp + size_t{i} * page_s::page_sz);
    if (name) {
      b.latch.setname(name);
      b.exit_transit.rename("c:", name);
    }
    // Frames are first handed out in index order.
    _unused->append(&b);
  }
}

bf_core_m::~bf_core_m() {
  // Taking the mutex lets a core operation in progress finish before the tables go away.
  W_COERCE(_mutex->acquire());
  // The frames are unlinked here because the control blocks that contain the links are deleted
  // further down, after the lists and the table. The page area itself came from the caller and is
  // not freed.
  while (_unused->pop()) {
  }
  delete _unused;
  delete _transit;
  delete _htab;  // must be empty: bf_m wrote out or discarded every page
  delete[] _buftab;
  delete[] _hint;
  _hint = nullptr;
  _unused = _transit = nullptr;
  _htab = nullptr;
  _buftab = nullptr;
  _mutex->release();
  delete _mutex;
  _mutex = nullptr;
  _num_bufs = 0;
}

// Needs the mutex, or a caller that does not block between the lookup and its use of the result. A
// hint that fails the check costs only the normal lookup, which then overwrites the slot with the
// frame it found.
bfcb_t* bf_core_m::_cached(const bfpid_t& pid) {
  int32_t& hint = _hint[hash(pid) & _hint_mask];
  if (hint >= 0 && hint < _num_bufs) {
    bfcb_t* f = &_buftab[hint];
    // The caller reads the page's header and slot table (its last line)
    // next: they are requested while the frame's control block is read.
    const char* frame = _bufpool + size_t(hint) * page_s::page_sz;
    __builtin_prefetch(frame);
    __builtin_prefetch(frame + page_s::page_sz - 64);
    if (_in_htab(f) && f->pid == pid) return f;
  }
  bfcb_t* f = _htab->lookup(pid);
  if (f) hint = static_cast<int32_t>(f - _buftab);
  return f;
}

// A frame in transit can answer for two pages: the one it is about to hold and, while
// old_pid_valid is set, the one it held before, whose image may still be on its way to disk. The
// caller holds the mutex.
bfcb_t* bf_core_m::_in_transit_for(const bfpid_t& pid) {
  // Alias volumes never reach the buffer pool.
  if (pid.vol().is_alias()) W_FATAL(fcINTERNAL);
  w_list_i<bfcb_t> i(*_transit);
  while (bfcb_t* f = i.next()) {
    if (f->pid == pid || (f->old_pid_valid && f->old_pid == pid)) return f;
  }
  return nullptr;
}

// On success the frame is pinned and latched in mode, and the mutex is released. With found false
// the frame is in transit: the caller has to fill it and then call publish, since other threads
// asking for the page sleep until that happens. With is_new false as well, the frame still holds
// the previous page's image, which must be written first if dirty. fcFULL means that no frame
// could be taken.
w_rc_t bf_core_m::grab(bfcb_t*& ret, const bfpid_t& pid, bool& found, bool& is_new,
                       latch_mode_t mode, int32_t timeout) {
  W_COERCE(_mutex->acquire());
  for (;;) {
    ret = nullptr;
    is_new = false;
    ++ref_cnt;
    bfcb_t* f = _htab->lookup(pid);
    found = f != nullptr;
    if (found) {
      ++hit_cnt;
    } else {
      if (bfcb_t* t = _in_transit_for(pid)) {
        // Being read in or written out: wait until it settles, then look again.
        W_COERCE(t->exit_transit.wait(*_mutex));
        // The page may now be cached, gone after a failed read, or in transit again, so nothing
        // learned before the wait is kept.
        continue;
      }
      f = _take_unused();
      if (f) {
        is_new = true;
      } else {
        f = _replacement();
        if (!f) {
          _mutex->release();
          return RC(fcFULL);
        }
      }
      w_assert(f->pin_cnt == 0);
      // _replacement leaves the victim's id in pid. Keeping it as old_pid makes a request for the
      // old page wait in _in_transit_for; without it that thread could read the page from disk
      // before its changes were written there.
      f->old_pid = f->pid;
      f->pid = pid;
      // A mark read while the frame held its former page must no longer match, even if the same
      // page later comes back to this frame.
      new_version(f);
      f->old_pid_valid = !is_new;
      _transit->push(f);
    }

    w_rc_t rc;
    bool latched = true;
    if (mode != LATCH_NL) {
      // Tried without waiting because the mutex is held; a real wait goes through _wait_latch,
      // which gives the mutex up first.
      rc = f->latch.acquire(mode, WAIT_IMMEDIATE);
      latched = !rc.is_error();
      w_assert(found || latched);  // nobody else can hold a frame just taken
    }
    if (f->refbit == 0) f->refbit = 1;

    if (!latched && timeout != WAIT_IMMEDIATE) {
      rc = _wait_latch(f, mode, timeout);
      latched = !rc.is_error();
    } else {
      _mutex->release();
    }
    if (!latched) return rc.add_trace_info(__FILE__, __LINE__);
    // While this thread waited the frame may have lost its page (dropped,
    // and back on the free list): pinning it then would hand out the wrong
    // page.
    if (found && !(_in_htab(f) && f->pid == pid)) {
      _release_latch(f);
      W_COERCE(_mutex->acquire());
      continue;
    }
    ++f->pin_cnt;
    ret = f;
    return RCOK;
  }
}

// Unlike grab it never takes a frame: a page neither cached nor in transit gives fcNOTFOUND. On
// success the frame is pinned and latched and the mutex released; on an error nothing stays held.
w_rc_t bf_core_m::find(bfcb_t*& ret, const bfpid_t& pid, latch_mode_t mode, int32_t timeout,
                       int32_t ref_bit) {
  W_COERCE(_mutex->acquire());
  for (;;) {
    ret = nullptr;
    ++ref_cnt;
    bfcb_t* f = _cached(pid);
    if (!f) {
      if (bfcb_t* t = _in_transit_for(pid)) {
        // Without waiting, a page in transit is refused as a latched one is:
        // a caller that holds other frames (a cleaner's batch) must not wait
        // for a reader, who may wait for one of them.
        if (timeout == WAIT_IMMEDIATE) {
          _mutex->release();
          return RC(stTIMEOUT);
        }
        W_COERCE(t->exit_transit.wait(*_mutex));
        continue;
      }
      _mutex->release();
      return RC(fcNOTFOUND);
    }
    ++hit_cnt;
    w_rc_t rc;
    bool latched = true;
    if (mode != LATCH_NL) {
      rc = f->latch.acquire(mode, WAIT_IMMEDIATE);
      latched = !rc.is_error();
    }
    // Only ever raised, so a weaker hint cannot undo a stronger one: ref_bit 1 leaves a refbit of
    // 3 as it is. This happens even when the latch is then refused.
    if (f->refbit < ref_bit) f->refbit = ref_bit;

    if (!latched && timeout != WAIT_IMMEDIATE) {
      rc = _wait_latch(f, mode, timeout);
      latched = !rc.is_error();
    } else {
      _mutex->release();
    }
    if (!latched) return rc.add_trace_info(__FILE__, __LINE__);
    if (_in_htab(f) && f->pid == pid) {
      ++f->pin_cnt;
      ret = f;
      return RCOK;
    }
    // The frame lost its page during the wait. The latch is given back before the search starts
    // again, since the page may now be in another frame.
    _release_latch(f);
    W_COERCE(_mutex->acquire());
  }
}

// Passes over a free frame that a thread is still waiting to latch. That thread could get the
// latch first, and grab requires its own immediate latch on a frame just taken to succeed.
bfcb_t* bf_core_m::_take_unused() {
  w_list_i<bfcb_t> i(*_unused);
  while (bfcb_t* f = i.next()) {
    if (f->waiters == 0) {
      f->link.detach();
      return f;
    }
  }
  return nullptr;
}

// Entered with the mutex held and left with it released, whether or not the latch was obtained.
// The waiter is counted before the mutex goes, so neither _replacement nor _take_unused can give
// the frame to another page meanwhile.
w_rc_t bf_core_m::_wait_latch(bfcb_t* p, latch_mode_t mode, int32_t timeout) {
  ++p->waiters;
  _mutex->release();
  w_rc_t rc = p->latch.acquire(mode, timeout);
  // Outside the mutex, as pin counts change: threads are cooperative.
  --p->waiters;
  return rc;
}

// Clock search in up to three rounds, each less choosy: first clean frames not recently used, then
// dirty ones too, then any idle frame. A clean idle frame with refbit 1 and hot 0 is passed over
// in round one, which lowers refbit to 0, and is taken in round two. When the hand comes round a
// fourth time every frame was busy, and the result is null.
bfcb_t* bf_core_m::_replacement() {
  int i = _hand;
  int sweeps = 0;
  for (;;) {
    if (i == _num_bufs) i = 0;
    // True on the very first step as well, which is what makes sweeps 1 for the first round.
    if (i == _hand && ++sweeps == 4) {
      std::cerr << "bf_core_m: cannot find free resource" << std::endl;
      dump(std::cerr);
      return nullptr;
    }
    bfcb_t* f = &_buftab[i++];
    if (!_in_htab(f)) continue;  // free or in transit
    const bool idle = f->pin_cnt == 0 && f->waiters == 0 && !f->latch.is_locked();
    bool take;
    switch (sweeps) {
      case 1:
        take = idle && !f->dirty && f->refbit == 0 && f->hot == 0;
        break;
      case 2:
        take = idle && f->refbit == 0 && f->hot == 0;
        break;
      default:
        take = idle;
        break;
    }
    if (take) {
      // The frame is now in no list. The caller must put it in transit before releasing the mutex,
      // or a request for its old page would find no trace of it.
      _htab->remove(f);
      _hand = i == _num_bufs ? 0 : i;
      return f;
    }
    if (f->refbit > 0) --f->refbit;
  }
}

// Ends a transit. On success the frame enters the hash table with the caller's pin and latch kept;
// on an error both are given up and the frame returns to the free list without a page. For a frame
// already cached, an error only undoes the caller's fix and the page stays.
void bf_core_m::publish(bfcb_t* p, bool error_occurred) {
  W_COERCE(_mutex->acquire());
  if (_in_transit(p)) {
    p->link.detach();
    if (error_occurred) {
      --p->pin_cnt;
      w_assert(p->pin_cnt == 0);
      _release_latch(p);
      p->_clear();
      _unused->push(p);
    } else {
      _htab->push(p);
    }
    // Wakes those waiting for either page of the frame; each looks its page up afresh.
    p->exit_transit.broadcast();
  } else if (error_occurred) {
    --p->pin_cnt;
    w_assert(p->pin_cnt >= 0);
    _release_latch(p);
  }
  _mutex->release();
}

// Called once the old page no longer needs the frame, while the new one is still being read.
// Threads wanting the old page can go on at once; those wanting the new page wake too, find it
// still in transit and wait again.
void bf_core_m::publish_partial(bfcb_t* p) {
  W_COERCE(_mutex->acquire());
  p->old_pid_valid = false;
  p->exit_transit.broadcast();
  _mutex->release();
}

w_rc_t bf_core_m::pin(bfcb_t* p, latch_mode_t mode) {
  W_COERCE(_mutex->acquire());
  if (!_in_htab(p)) {
    _mutex->release();
    return RC(fcNOTFOUND);
  }
  bool latched = true;
  if (mode != LATCH_NL) latched = !p->latch.acquire(mode, WAIT_IMMEDIATE).is_error();
  if (latched) {
    _mutex->release();
  } else if (_wait_latch(p, mode, WAIT_FOREVER).is_error()) {
    W_FATAL(fcINTERNAL);
  }
  // The page can be dropped during the latch wait, so membership is checked again before the pin
  // is counted.
  if (!_in_htab(p)) {
    _release_latch(p);
    return RC(fcNOTFOUND);
  }
  ++p->pin_cnt;
  return RCOK;
}

void bf_core_m::unpin(bfcb_t*& p, int ref_bit, bool) {
  W_COERCE(_mutex->acquire());
  if (p->refbit < ref_bit) p->refbit = ref_bit;
  --p->pin_cnt;
  w_assert(p->pin_cnt >= 0);
  _release_latch(p);
  _mutex->release();
  p = nullptr;
}

void bf_core_m::upgrade_latch_if_not_block(bfcb_t* p, bool& would_block) {
  // Wait for any core operation in progress first.
  W_COERCE(_mutex->acquire());
  _mutex->release();
  W_COERCE(p->latch.upgrade_if_not_block(would_block));
}

// The caller holds the mutex and the only pin, with nobody queued on the latch; anything else
// stops the process. The page's image is lost, so a dirty page must be written beforehand if it is
// wanted.
w_rc_t bf_core_m::_remove(bfcb_t*& p) {
  if (p->pin_cnt != 1 || p->latch.is_hot()) W_FATAL(fcINTERNAL);
  p->pin_cnt = 0;
  // Dropping a page counts as a change, so that a copy made under a shared latch is no longer
  // taken as current by those who compare this number.
  ++_ex_releases;
  _htab->remove(p);
  p->_clear();
  _release_latch(p);
  _unused->push(p);
  p = nullptr;
  return RCOK;
}

w_rc_t bf_core_m::remove(bfcb_t*& p) {
  // Works for callers that already own the mutex and for those that do not, and leaves it as it
  // was found.
  const bool mine = _mutex->is_mine();
  if (!mine) W_COERCE(_mutex->acquire());
  w_rc_t rc = _remove(p);
  if (!mine) _mutex->release();
  return rc;
}

// Also finds a page still being read in, but not one that is only the old page of a frame in
// transit. The frame is neither pinned nor latched, so the answer holds only until the caller
// blocks.
bool bf_core_m::has_frame(const bfpid_t& pid, bfcb_t*& ret) {
  ret = _htab->lookup(pid);
  if (!ret) {
    w_list_i<bfcb_t> i(*_transit);
    while (bfcb_t* f = i.next()) {
      if (f->pid == pid) {
        ret = f;
        break;
      }
    }
  }
  return ret != nullptr;
}

void bf_core_m::snapshot(uint32_t& npinned, uint32_t& nfree) {
  npinned = 0;
  for (int i = 0; i < _num_bufs; ++i) {
    const bfcb_t& b = _buftab[i];
    if (_in_htab(&b) && (b.latch.is_locked() || b.pin_cnt > 0)) ++npinned;
  }
  nfree = _unused->num_members();
}

void bf_core_m::snapshot_me(uint32_t& nsh, uint32_t& nex, uint32_t& nframes) {
  nsh = nex = nframes = 0;
  const sthread_t* me = sthread_t::me();
  for (int i = 0; i < _num_bufs; ++i) {
    const bfcb_t& b = _buftab[i];
    if (!_in_htab(&b)) continue;
    // The number of times this thread holds the latch. Two shared holds on one frame add 2 to nsh
    // but only 1 to nframes.
    const int held = b.latch.held_by(me);
    if (held == 0) continue;
    ++nframes;
    (b.latch.mode() == LATCH_SH ? nsh : nex) += held;
  }
}

void bf_core_m::dump(std::ostream& o, bool) {
  o << "pid"
    << "\t\t"
    << "dirty?\trec_lsn\tpin_cnt\tl_mode\tl_cnt\tl_hot\trefbit\tl_id" << '\n';
  int cached = 0, transit = 0;
  for (int i = 0; i < _num_bufs; ++i) {
    const bfcb_t& b = _buftab[i];
    if (!_in_htab(&b)) continue;
    ++cached;
    o << static_cast<const lpid_t&>(b.pid) << '\t' << (b.dirty ? "X" : " ") << '\t'
      << b.rec_lsn.hi() << '.' << b.rec_lsn.lo() << '\t' << b.pin_cnt << '\t'
      << latch_t::latch_mode_str[b.latch.mode()] << '\t' << b.latch.lock_cnt() << '\t'
      << (b.latch.is_hot() ? 1 : 0) << '\t' << b.refbit << '\t' << b.latch.id() << '\n';
  }
  w_list_i<bfcb_t> it(*_transit);
  while (const bfcb_t* b = it.next()) {
    ++transit;
    o << static_cast<const lpid_t&>(b->pid) << '\t' << " InTransit "
      << static_cast<const lpid_t&>(b->old_pid_valid ? b->old_pid : bfpid_t::null) << '\n';
  }
  o << "number of frames: " << _num_bufs << '\n'
    << "number of frames in the HASH TABLE: " << cached << '\n'
    << "number of frames in TRANSIT: " << transit << '\n'
    << "total_fix: " << _total_fix << '\n'
    << '\n';
}

std::ostream& operator<<(std::ostream& o, const bf_core_m&) {
  bf_core_m::dump(o);
  return o;
}

void bf_core_m::collect(std::vector<bf_frame_row_t>& rows) {
  rows.clear();
  size_t held = 0;
  // Counted first so that the rows are allocated once. Frames in transit are included, under the
  // id of the page they are taking.
  for (int i = 0; i < _num_bufs; ++i) held += static_cast<uint16_t>(_buftab[i].pid.vol()) != 0;
  rows.reserve(held);
  for (int i = 0; i < _num_bufs; ++i) {
    const bfcb_t& b = _buftab[i];
    if (static_cast<uint16_t>(b.pid.vol()) == 0) continue;
    bf_frame_row_t& r = rows.emplace_back();
    r.vol = static_cast<uint16_t>(b.pid.vol());
    r.store = b.pid.store();
    r.page = b.pid.page;
    r.pin_cnt = b.pin_cnt;
    r.latch_mode = static_cast<uint8_t>(b.latch.mode());
    r.dirty = b.dirty;
    r.hot = b.latch.is_hot();
  }
}

int bf_core_m::collect(vtable_info_array_t& v) {
  if (v.init(_num_bufs, 5) != 0) return -1;
  vtable_func<bfcb_t> f(v);
  for (int i = 0; i < _num_bufs; ++i) {
    if (static_cast<uint16_t>(_buftab[i].pid.vol()) != 0) f(_buftab[i]);
  }
  return 0;
}
