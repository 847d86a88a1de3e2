// The lock table: heads and their queues, granting, converting and waiting,
// release one by one and by duration, quarks, the local deadlock search,
// and the table's statistics rows and dump.
#include "lock/lock_core.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <new>
#include <ostream>
#include <streambuf>

#include "base/smthread.h"
#include "lock/deadlock_events.h"
#include "vtable_info.h"
#include "w_error.h"
#include "xct/xct.h"

namespace {

using lb = lock_base_t;

// The largest prime below 2^k, for k = 6 .. 23.
constexpr uint32_t primes[] = {61,     127,    251,     509,     1021,    2039,
                               4093,   8191,   16381,   32749,   65521,   131071,
                               262139, 524287, 1048573, 2097143, 4194301, 8388593};
constexpr int min_table_log = 6;
constexpr int max_table_log = 23;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr unsigned long head_queue_offset = offsetof(lock_head_t, queue);
constexpr unsigned long request_qlink_offset = offsetof(lock_request_t, _qlink);
constexpr unsigned long request_xlink_offset = offsetof(lock_request_t, _xlink);
#pragma GCC diagnostic pop

// A request stops the group mode when it waits for its first grant.
bool is_first_waiter(const lock_request_t* r) {
  return r->status == lb::t_waiting || (r->status == lb::t_aborted && r->convert_mode == NL);
}

const char* status_letters(uint32_t status) {
  switch (status) {
    case lb::t_granted:
      return "G";
    case lb::t_converting:
      return "U";
    case lb::t_waiting:
      return "W";
    case lb::t_aborted:
      return "A";
    case lb::t_aborted_convert:
      return "AU";
    default:
      return nullptr;
  }
}

void print_tid(std::ostream& o, const tid_t& t) { o << t.high << '.' << t.low; }

}  // namespace

// ---------------------------------------------------------------- requests

lock_request_t::~lock_request_t() {
  _qlink.detach();
  _xlink.detach();
}

lock_head_t* lock_request_t::get_lock_head() const {
  w_list_base_t* q = _qlink.member_of();
  if (q == nullptr) return nullptr;
  return reinterpret_cast<lock_head_t*>(reinterpret_cast<char*>(q) - head_queue_offset);
}

void lock_row_t::vtable_collect(vtable_info_t& row) const {
  char name_cell[vtable_info_t::cell_size];
  name_text(name_cell);
  row.set_string(0, name_cell);
  row.set_string(1, mode_text());
  row.set_string(2, duration_text());
  row.set_int(3, children);
  char buf[vtable_info_t::cell_size];
  std::snprintf(buf, sizeof buf, "%u.%u", tid.high, tid.low);
  row.set_string(4, buf);
  row.set_string(5, status_text());
}

std::ostream& operator<<(std::ostream& o, const lock_request_t& r) {
  o << "xct:";
  print_tid(o, r.xct->tid());
  o << " mode:" << lb::mode_str[r.mode] << " cnt:" << r.count << " numChildren:" << r.num_children
    << " dur:" << lb::duration_str[r.duration] << " stat:";
  switch (r.status) {
    case lb::t_granted:
      o << "G";
      break;
    case lb::t_converting:
      o << "U" << lb::mode_str[r.convert_mode];
      break;
    case lb::t_waiting:
      o << "W";
      break;
    case lb::t_aborted:
      o << "A";
      break;
    case lb::t_aborted_convert:
      o << "AU";
      break;
    default:
      o << "BAD STATE (" << r.status << ")";
  }
  return o;
}

// ------------------------------------------------------------------- heads

lock_head_t::lock_head_t(const lockid_t& n) : name(n), queue(request_qlink_offset) {
  smthread_t::running_stats().lock_head_t_cnt++;
}

// A head is deleted only out of the table.
lock_head_t::~lock_head_t() = default;

lock_mode_t lock_head_t::granted_mode_other(const lock_request_t* req) const {
  lock_mode_t m = NL;
  w_list_i<lock_request_t> i(queue);
  while (lock_request_t* r = i.next()) {
    if (is_first_waiter(r)) break;
    if (r != req) m = lb::supr[m][r->mode];
  }
  return m;
}

lock_request_t* lock_head_t::find_request(const xct_t* x) const {
  w_list_i<lock_request_t> i(queue);
  while (lock_request_t* r = i.next()) {
    if (r->xct == x) return r;
  }
  return nullptr;
}

std::ostream& operator<<(std::ostream& o, const lock_head_t& h) {
  o << h.name << ' ' << lb::mode_str[h.granted_mode];
  if (h.waiting) o << " W";
  return o;
}

// ------------------------------------------------ per-transaction lock info

xct_lock_info_t::xct_lock_info_t() {
  for (auto& l : list) l.set_offset(request_xlink_offset);
}

xct_lock_info_t::~xct_lock_info_t() {
  // The transaction released its locks before it ended; what is left here
  // are only links to forget.
  for (auto& l : list) {
    while (l.pop() != nullptr) {
    }
  }
}

void xct_lock_info_t::dump_locks(std::ostream& o) const {
  for (uint32_t d = 0; d < t_num_durations; ++d) {
    o << "***Duration " << d << std::endl;
    w_list_i<lock_request_t> i(list[d]);
    while (lock_request_t* r = i.next()) {
      if (r->is_quark_marker()) continue;
      o << "Lock: " << r->get_lock_head()->name << " Mode: " << int(r->mode)
        << " State: " << r->status << std::endl;
    }
  }
}

void xct_lock_info_t::get_lock_totals(int& ex, int& ix, int& six, int& extents) const {
  ex = ix = six = extents = 0;
  for (const auto& l : list) {
    w_list_i<lock_request_t> i(l);
    while (lock_request_t* r = i.next()) {
      if (r->is_quark_marker()) continue;
      if (r->mode == EX) ex++;
      if (r->mode == IX) ix++;
      if (r->mode == SIX) six++;
      if (r->get_lock_head()->name.lspace() == lockid_t::t_extent) extents++;
    }
  }
}

int xct_lock_info_t::get_locks(lock_mode_t mode, int count, lockid_t* names, lock_mode_t* modes,
                               bool extents_only) const {
  int n = 0;
  for (uint32_t d = t_short; d < t_num_durations && n < count; ++d) {
    w_list_i<lock_request_t> i(list[d]);
    while (lock_request_t* r = i.next()) {
      if (n == count) break;
      if (r->is_quark_marker()) continue;
      const lockid_t& name = r->get_lock_head()->name;
      if (extents_only) {
        if (name.lspace() != lockid_t::t_extent) continue;
        names[n] = name;
        if (modes) modes[n] = r->mode;
        n++;
      } else if (r->mode == mode) {
        names[n++] = name;
      }
    }
  }
  return n;
}

std::ostream& operator<<(std::ostream& o, const xct_lock_info_t& info) {
  if (info.cycle) {
    o << " cycle: ";
    print_tid(o, info.cycle->tid());
  }
  if (info.wait) o << " wait: " << *info.wait;
  return o;
}

// ------------------------------------------------------------- the table

uint32_t lock_core_m::table_size_for(int size) {
  if (size < 1) size = 1;
  int k = 0;
  while ((int64_t{1} << k) < size) k++;
  if (k < min_table_log) k = min_table_log;  // 2^6 is the smallest table
  if (k > max_table_log) return 0;
  return primes[k - min_table_log];
}

lock_core_m::lock_core_m(int size) {
  _table_size = table_size_for(size);
  // lock_m refuses such a size before it builds the table.
  w_assert(_table_size != 0);
  _bucket_magic = ~uint64_t{0} / _table_size + 1;
  _table = new lock_head_t*[_table_size]();
}

// ------------------------------------------------------------- the index

namespace {
constexpr uint32_t index_initial_slots = 1024;  // a power of two
}  // namespace

lock_head_index_t::lock_head_index_t()
    : _slots(new (std::nothrow) slot_t[index_initial_slots]()), _mask(index_initial_slots - 1) {
  if (_slots == nullptr) W_FATAL(fcOUTOFMEMORY);
}

lock_head_index_t::~lock_head_index_t() { delete[] _slots; }

void lock_head_index_t::_place(lock_head_t* h, uint32_t key) {
  uint32_t i = key & _mask;
  while (_slots[i].head != nullptr) i = (i + 1) & _mask;
  _slots[i] = {h, key};
}

void lock_head_index_t::insert(lock_head_t* h, uint32_t key) {
  if (2 * (_used + 1) > capacity()) _grow();
  h->index_key = key;
  _place(h, key);
  _used++;
}

void lock_head_index_t::erase(const lock_head_t* h) {
  // The key was kept at insertion: the flag byte, which may have changed
  // since, takes no part in it.
  uint32_t i = h->index_key & _mask;
  while (_slots[i].head != h) {
    // The caller names a head of the index; a free slot first means the
    // index lost it.
    if (_slots[i].head == nullptr) W_FATAL(fcINTERNAL);
    i = (i + 1) & _mask;
  }
  // Backward shift: every later slot of the run whose home lies at or
  // before the hole moves into it, so no probe ever stops short.
  for (uint32_t j = (i + 1) & _mask; _slots[j].head != nullptr; j = (j + 1) & _mask) {
    const uint32_t home = _slots[j].key & _mask;
    if (((j - home) & _mask) >= ((j - i) & _mask)) {
      _slots[i] = _slots[j];
      i = j;
    }
  }
  _slots[i] = {nullptr, 0};
  _used--;
}

void lock_head_index_t::_grow() {
  const uint32_t old_slots = capacity();
  // 2^31 slots would be 2^30 heads: memory runs out long before.
  if (old_slots >= (uint32_t{1} << 31)) W_FATAL(fcOUTOFMEMORY);
  slot_t* old = _slots;
  _slots = new (std::nothrow) slot_t[2 * size_t{old_slots}]();
  if (_slots == nullptr) W_FATAL(fcOUTOFMEMORY);
  _mask = 2 * old_slots - 1;
  for (uint32_t i = 0; i < old_slots; i++) {
    if (old[i].head != nullptr) _place(old[i].head, old[i].key);
  }
  delete[] old;
}

// ------------------------------------------------------------- the table

lock_core_m::~lock_core_m() {
  while (lock_request_t* r = _free_requests) {
    _free_requests = r->next_free;
    delete r;
  }
  while (lock_head_t* h = _pool_pop()) delete h;
  for (uint32_t i = 0; i < _table_size; i++) {
    for (lock_head_t* h = _table[i]; h != nullptr;) {
      lock_head_t* next = h->next;
      delete h;
      h = next;
    }
  }
  delete[] _table;
}

lock_head_t* lock_core_m::_new_head(const lockid_t& name) {
  lock_head_t* h = new lock_head_t(name);
  if (h == nullptr) W_FATAL(fcOUTOFMEMORY);
  return h;
}

[[gnu::always_inline]] inline lock_head_t* lock_core_m::_find_lock(const lockid_t& name,
                                                                 bool create) {
  const uint32_t key = lock_head_index_t::key_of(name);
  uint32_t slot;
  if (lock_head_t* h = _index.find(name, key, slot)) return h;
  if (!create) return nullptr;
  return _add_head(name, key, slot);
}

inline void lock_core_m::_unlink_head(lock_head_t* h) {
  _index.erase(h);
  *h->prev_next = h->next;
  if (h->next) h->next->prev_next = h->prev_next;
  h->prev_next = nullptr;
}

lock_head_t* lock_core_m::find_lock(const lockid_t& name, bool create) {
  W_COERCE(_mutex.acquire());
  lock_head_t* h = _find_lock(name, create);
  if (h) W_COERCE(h->mutex.acquire());
  _mutex.release();
  return h;
}

inline void lock_core_m::_delete_request(lock_request_t* req) {
  req->_qlink.detach();
  req->_xlink.detach();
  req->next_free = _free_requests;
  _free_requests = req;
  _requests--;
}

void lock_core_m::_grant(lock_head_t* head, lock_request_t* req, lock_mode_t mode) {
  req->status = lb::t_granted;
  req->mode = mode;
  req->convert_mode = NL;
  req->xct->lock_info()->wait = nullptr;
  head->granted_mode = lb::supr[mode][head->granted_mode];
  if (req->thread) W_COERCE(req->thread->unblock(RCOK));
}

lock_head_t* lock_core_m::wakeup_waiters(lock_head_t* head) {
  if (head->queue.is_empty()) {
    const lockid_t name = head->name;
    head->mutex.release();
    W_COERCE(_mutex.acquire());
    lock_head_t* h = _find_lock(name, false);
    if (h == nullptr) {
      _mutex.release();
      return nullptr;
    }
    if (h->queue.is_empty()) {
      // Nobody can be waiting for the mutex of a head with an empty queue:
      // every other taker holds the table mutex first, which we hold.
      if (!h->mutex.is_locked()) {
        _unlink_head(h);
        delete h;
      }
      _mutex.release();
      return nullptr;
    }
    W_COERCE(h->mutex.acquire());
    _mutex.release();
    head = h;
  }

  head->waiting = false;
  bool blocked_conversion = false;
  w_list_i<lock_request_t> i(head->queue);
  lock_request_t* r;
  while (!head->waiting && (r = i.next()) != nullptr) {
    switch (r->status) {
      case lb::t_granted:
      case lb::t_aborted:
      case lb::t_aborted_convert:
        break;
      case lb::t_converting:
        if (lb::compat[r->convert_mode][head->granted_mode_other(r)]) {
          _grant(head, r, r->convert_mode);
        } else {
          blocked_conversion = true;
        }
        break;
      case lb::t_waiting:
        if (blocked_conversion || !lb::compat[r->mode][head->granted_mode]) {
          head->waiting = true;
        } else {
          _grant(head, r, r->mode);
        }
        break;
      default:
        // Requests in a queue are always in one of the five states.
        W_FATAL(fcINTERNAL);
    }
  }
  if (blocked_conversion) head->waiting = true;
  return head;
}

w_rc_t lock_core_m::acquire(xct_t* xct, const lockid_t& name, lock_request_t** request_out,
                            lock_mode_t mode, lock_mode_t& prev_mode, lock_duration_t duration,
                            timeout_in_ms timeout, lock_mode_t& granted) {
  return acquire(xct, name, request_out, mode, prev_mode, duration, timeout, granted,
                 smthread_t::running_stats());
}

lock_request_t* lock_core_m::acquire_at_once(xct_t* xct, const lockid_t& name, lock_mode_t mode,
                                             lock_duration_t duration, lock_mode_t& prev_mode,
                                             smthread_stats_t& st) {
  W_COERCE(_mutex.acquire());
  lock_request_t* req = acquire_at_once_held(xct, name, mode, duration, prev_mode, st);
  _mutex.release();
  return req;
}

w_rc_t lock_core_m::acquire(xct_t* xct, const lockid_t& name, lock_request_t** request_out,
                            lock_mode_t mode, lock_mode_t& prev_mode, lock_duration_t duration,
                            timeout_in_ms timeout, lock_mode_t& granted, smthread_stats_t& st) {
  granted = NL;
  prev_mode = NL;
  lock_head_t* h;
  lock_request_t* req;
  W_COERCE(_mutex.acquire());
  const bool at_once = _grant_at_once(xct, name, mode, duration, h, req, prev_mode, st);
  _mutex.release();
  if (at_once) {
    granted = req->mode;
    if (request_out) *request_out = req;
    return RCOK;
  }
  return _acquire_slow(xct, name, h, req, request_out, mode, prev_mode, duration, timeout, granted,
                       st);
}

w_rc_t lock_core_m::_acquire_slow(xct_t* xct, const lockid_t& name, lock_head_t* h,
                                  lock_request_t* req, lock_request_t** request_out,
                                  lock_mode_t mode, lock_mode_t& prev_mode,
                                  lock_duration_t duration, timeout_in_ms timeout,
                                  lock_mode_t& granted, smthread_stats_t& st) {
  xct_lock_info_t* info = xct->lock_info();
  // Whether this call made the request wait (a new request, or one it set
  // converting); otherwise the request belongs to another thread's wait.
  bool own_wait = true;
  smthread_t* me = smthread_t::me();

  if (req == nullptr) {
    // acquire grants a new request that is compatible; this one waits.
    req = _new_request(xct, mode, duration, st);
    h->queue.append(req);
    req->status = lb::t_waiting;
    req->thread = me;
  } else {
    prev_mode = req->mode;
    if (req->status == lb::t_waiting) {
      own_wait = false;
    } else {
      // acquire grants a request whose mode already covers the one asked.
      const lock_mode_t want = lb::supr[mode][req->mode];
      st.lock_conversion_cnt++;
      if (lb::compat[want][h->granted_mode_other(req)]) {
        req->mode = want;
        h->granted_mode = lb::supr[want][h->granted_mode];
        _granted(xct, name, h, req, duration, st);
        granted = req->mode;
        if (request_out) *request_out = req;
        return RCOK;
      }
      if (req->status == lb::t_converting || (timeout != WAIT_IMMEDIATE && info->wait)) {
        own_wait = false;
      } else {
        req->status = lb::t_converting;
        req->convert_mode = want;
        req->thread = me;
      }
    }
  }

  // The request must wait.
  if (!own_wait || (timeout != WAIT_IMMEDIATE && info->wait)) {
    if (timeout == WAIT_IMMEDIATE) {
      // Another thread of this transaction waits on this very request: fail
      // without withdrawing or changing what it waits for.
      h->mutex.release();
      return RC(eLOCKTIMEOUT);
    }
    // Only one thread of a transaction waits in the table: wait for that
    // thread's wait to end and have the lock manager ask again.
    if (own_wait) {
      _delete_request(req);
      h = wakeup_waiters(h);
    }
    if (h) h->mutex.release();
    info->mutex.release();
    w_rc_t rc = xct->lockblock(timeout);
    W_COERCE(info->mutex.acquire());
    if (rc.is_error()) return rc;
    return RC(eRETRY);
  }

  {
    h->waiting = true;
    w_rc_t rc;
    if (timeout != WAIT_IMMEDIATE) {
      info->wait = req;
      rc = _check_deadlock(xct, nullptr);
      if (rc.is_error()) {
        req->thread = nullptr;
      } else {
        me->prepare_to_block();
        h->mutex.release();
        info->mutex.release();
        if (xct->is_extern2pc() && timeout == WAIT_FOREVER && smlevel_0::global_deadlock_client) {
          rc = smlevel_0::global_deadlock_client->GlobalXctLockWait(req, "gxct-lock");
        } else {
          rc = me->block(timeout, nullptr, "lock", nullptr);
        }
        if (xct->num_threads() > 1) xct->lockunblock();
        W_COERCE(info->mutex.acquire());
        W_COERCE(h->mutex.acquire());
        req->thread = nullptr;
      }
    }
    const uint32_t err = rc.is_error() ? rc.err_num() : 0;
    if (timeout == WAIT_IMMEDIATE || err == stTIMEOUT || err == eDEADLOCK) info->wait = nullptr;
    if (err == 0 || err == stTIMEOUT || err == eDEADLOCK) {
      switch (req->status) {
        case lb::t_granted:
          _granted(xct, name, h, req, duration, st);
          granted = req->mode;
          if (request_out) *request_out = req;
          return RCOK;
        case lb::t_converting:
        case lb::t_waiting:
          rc = RC(eLOCKTIMEOUT);
          break;
        case lb::t_aborted:
        case lb::t_aborted_convert:
          st.lock_deadlock_cnt++;
          rc = RC(eDEADLOCK);
          break;
        default:
          W_FATAL(fcINTERNAL);
      }
    }

    // Clean up after the failed wait.
    switch (req->status) {
      case lb::t_waiting:
        _delete_request(req);
        break;
      case lb::t_converting:
        req->status = lb::t_granted;
        req->convert_mode = NL;
        break;
      case lb::t_aborted:
      case lb::t_aborted_convert:
        if (req->convert_mode != NL) {
          // A converting victim keeps the mode it held.
          req->status = lb::t_granted;
          req->convert_mode = NL;
        } else {
          _delete_request(req);
        }
        break;
      default:
        // A granted request succeeded above; no other state exists.
        W_FATAL(fcINTERNAL);
    }
    h->recompute_granted_mode();
    h = wakeup_waiters(h);
    if (h) h->mutex.release();
    return rc;
  }
}

inline void lock_core_m::_drop(xct_t* xct, lock_head_t* head, lock_request_t* request) {
  // Only locks of t_long and longer enter the cache (their requests keep
  // that duration or a longer one): the release of a shorter one finds no
  // entry of its own there, only, at most, one already set to NL.
  if (request->duration >= t_long && head->name.lspace() <= lockid_t::t_page) {
    _update_cache(xct, head->name, NL);
  }
  _delete_request(request);
  if (head->queue.is_empty()) {
    head->mutex.release();
    _unlink_head(head);
    _pool_push(head);
  } else {
    _regrant(head);
  }
}

void lock_core_m::_regrant(lock_head_t* head) {
  head->recompute_granted_mode();
  if (head->waiting) head = wakeup_waiters(head);
  head->mutex.release();
}

w_rc_t lock_core_m::release(xct_t* xct, const lockid_t& name, lock_head_t* head,
                            lock_request_t* request, bool force) {
  if (head == nullptr) {
    W_COERCE(_mutex.acquire());
    head = _find_lock(name, false);
    if (head == nullptr) {
      _mutex.release();
      return RCOK;
    }
    W_COERCE(head->mutex.acquire());
  }
  if (request == nullptr) {
    request = head->find_request(xct);
    if (request == nullptr) {
      head->mutex.release();
      _mutex.release();
      return RCOK;
    }
  }

  if (force || (request->duration <= t_medium && request->count <= 1)) {
    _drop(xct, head, request);
  } else {
    if (request->count > 1) request->count--;
    head->mutex.release();
  }
  _mutex.release();
  return RCOK;
}

w_rc_t lock_core_m::release_granted(xct_t* xct, lock_request_t* request) {
  W_COERCE(_mutex.acquire());
  // A granted request stays in its head's queue until released, so the
  // head is still the one acquire found.
  lock_head_t* head = request->get_lock_head();
  if (head == nullptr) W_FATAL(fcINTERNAL);
  W_COERCE(head->mutex.acquire());
  return release(xct, head->name, head, request, false);
}

w_rc_t lock_core_m::release_duration(xct_t* xct, lock_duration_t duration, bool all_shorter,
                                     extid_t* extent_out) {
  // Durations come from the lock manager's callers as constants.
  if (duration >= t_num_durations) W_FATAL(fcINTERNAL);
  xct_lock_info_t* info = xct->lock_info();
  for (uint32_t d = all_shorter ? t_instant : duration; d <= duration; d++) {
    w_list_t<lock_request_t>& l = info->list[d];
    const bool find_extents = extent_out && (d == t_long || d == t_very_long);
    while (lock_request_t* r = l.top()) {
      if (r->is_quark_marker()) {
        // Releasing the quark's locks ends the quark too, so that a later
        // close does not use the deleted marker.
        if (info->quark == r) info->quark = nullptr;
        _delete_request(r);
        continue;
      }
      W_COERCE(_mutex.acquire());
      lock_head_t* h = r->get_lock_head();
      W_COERCE(h->mutex.acquire());
      if (find_extents && h->name.lspace() == lockid_t::t_extent && h->granted_mode != EX &&
          !h->name.ext_has_page_alloc() && h->queue.num_members() == 1) {
        h->granted_mode = EX;
        r->mode = EX;
        h->name.extract_extent(*extent_out);
        h->mutex.release();
        _mutex.release();
        return RC(eFOUNDEXTTOFREE);
      }
      r->_xlink.detach();
      W_COERCE(release(xct, h->name, h, r, true));
    }
  }
  return RCOK;
}

w_rc_t lock_core_m::open_quark(xct_t* xct, smthread_stats_t& st) {
  xct_lock_info_t* info = xct->lock_info();
  // The storage manager's interface refuses a second quark before calling.
  if (info->quark) [[unlikely]] {
    W_FATAL(fcINTERNAL);
  }
  lock_request_t* m = _take_request(xct, NL, t_short);
  if (m == nullptr) [[unlikely]] {
    return RC(fcOUTOFMEMORY);
  }
  st.lock_request_t_cnt++;
  _requests++;
  info->quark = m;
  return RCOK;
}

w_rc_t lock_core_m::close_quark(xct_t* xct, bool release_locks) {
  xct_lock_info_t* info = xct->lock_info();
  if (info->quark == nullptr) return RC(eNOQUARK);
  if (release_locks) {
    // Every lock taken since the quark opened, extents aside, was held for
    // t_short and sits in front of the marker. One pass under the table
    // mutex: each request leads to its head, none is searched for again.
    W_COERCE(_mutex.acquire());
    W_COERCE(info->mutex.acquire());
    const lock_request_t* const marker = info->quark;
    w_list_i<lock_request_t> i(info->list[t_short]);
    while (lock_request_t* r = i.next()) {
      if (r == marker) break;
      if (!((1u << r->mode) & (1u << IS | 1u << SH | 1u << UD))) continue;
      lock_head_t* h = r->get_lock_head();
      W_COERCE(h->mutex.acquire());
      // _drop, knowing that a t_short request never entered the lock
      // cache; a head others still hold goes the long way. Deleting the
      // request takes it out of its queue and this list.
      _delete_request(r);
      if (h->queue.is_empty()) [[likely]] {
        h->mutex.release();
        _unlink_head(h);
        _pool_push(h);
      } else {
        _regrant(h);
      }
    }
    info->mutex.release();
    _mutex.release();
  }
  _delete_request(info->quark);
  info->quark = nullptr;
  return RCOK;
}

void lock_core_m::_update_cache(xct_t* xct, const lockid_t& name, lock_mode_t mode) {
  // Entries are kept in step whether or not the cache is enabled now, so a
  // cache switched off and on again never answers with a lock since released.
  lock_cache_t<5>* c = xct->lock_info()->cache_of(name);
  if (c == nullptr) return;
  if (lock_cache_elem_t* e = c->search(name)) {
    e->mode = mode;
    if (mode == NL) e->req = nullptr;
  }
}

// ------------------------------------------------------- deadlock search

w_rc_t lock_core_m::_check_deadlock(xct_t* xct, bool* found) {
  if (found) *found = false;
  for (;;) {
    if (++deadlock_check_id == 0) {
      xct_t::clear_deadlock_check_ids();
      ++deadlock_check_id;
    }
    w_rc_t rc = _find_cycle(xct);
    if (!rc.is_error()) return RCOK;
    if (found) *found = true;
    if (smlevel_0::deadlockEventCallback) _report_cycle(xct);

    // The victim is the youngest transaction on the cycle.
    xct_t* victim = _last_waiter;
    for (xct_t* x = _last_waiter; x->lock_info()->cycle != nullptr;) {
      xct_t* next = x->lock_info()->cycle;
      x->lock_info()->cycle = nullptr;
      if (next->tid() > victim->tid()) victim = next;
      x = next;
    }
    // The part of xct's path that led into the cycle.
    for (xct_t* x = xct; x != nullptr && x->lock_info()->cycle != nullptr;) {
      xct_t* next = x->lock_info()->cycle;
      x->lock_info()->cycle = nullptr;
      x = next;
    }

    xct_lock_info_t* vi = victim->lock_info();
    lock_request_t* r = vi->wait;
    // Every transaction on a cycle waits on a request of its own.
    if (r == nullptr || !r->waiting_or_converting()) W_FATAL(fcINTERNAL);
    r->status = (r->status == lb::t_converting) ? lb::t_aborted_convert : lb::t_aborted;
    vi->wait = nullptr;
    if (victim == xct) return RC(eDEADLOCK);
    // Another transaction's waiting request always has its thread blocked.
    if (r->thread == nullptr) W_FATAL(fcINTERNAL);
    W_DO(r->thread->unblock(RCOK));
  }
}

w_rc_t lock_core_m::_find_cycle(xct_t* t) {
  xct_lock_info_t* ti = t->lock_info();
  lock_request_t* R = ti->wait;
  if (R == nullptr || ti->last_deadlock_check_id == deadlock_check_id) return RCOK;
  ti->last_deadlock_check_id = deadlock_check_id;

  const bool converting = R->status == lb::t_converting;
  const lock_mode_t wanted = converting ? R->convert_mode : R->mode;
  w_list_i<lock_request_t> i(R->get_lock_head()->queue);
  while (lock_request_t* q = i.next()) {
    bool blocker;
    if (converting) {
      if (q->xct == t || q->status == lb::t_aborted) continue;
      if (q->status == lb::t_waiting) break;
      blocker = !lb::compat[wanted][q->mode];
    } else {
      if (q->xct == t) break;
      if (q->status == lb::t_aborted) continue;
      blocker = q->status == lb::t_waiting || q->status == lb::t_converting ||
                !lb::compat[wanted][q->mode];
    }
    if (!blocker) continue;
    xct_t* b = q->xct;
    ti->cycle = b;
    if (b->lock_info()->cycle != nullptr) {
      _last_waiter = b;
      return RC(eDEADLOCK);
    }
    W_DO(_find_cycle(b));
  }
  ti->cycle = nullptr;
  return RCOK;
}

void lock_core_m::_report_cycle(xct_t* xct) {
  w_list_t<XctWaitsForLockElem> waits_for(XctWaitsForLockElem::link_offset());
  xct_t* victim = _last_waiter;
  xct_t* x = _last_waiter;
  do {
    XctWaitsForLockElem* e =
        new XctWaitsForLockElem(x, x->lock_info()->wait->get_lock_head()->name);
    if (e == nullptr) W_FATAL(fcOUTOFMEMORY);
    waits_for.append(e);
    if (x->tid() > victim->tid()) victim = x;
    x = x->lock_info()->cycle;
  } while (x != nullptr && x != _last_waiter);
  smlevel_0::deadlockEventCallback->LocalDeadlockDetected(waits_for, xct, victim);
  while (XctWaitsForLockElem* e = waits_for.pop()) delete e;
}

// --------------------------------------------------- rows, dump, walkers

int lock_core_m::collect(vtable_info_array_t& rows) {
  // The binary walk, then the cells: the same rows, no text made under a
  // mutex.
  std::vector<lock_row_t> found;
  try {
    collect_rows(found, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (rows.init(static_cast<int>(found.size()), 6) != 0) return -1;
  for (size_t i = 0; i < found.size(); ++i) {
    found[i].vtable_collect(rows[static_cast<int>(i)]);
    rows.filled();
  }
  return 0;
}

void lock_core_m::collect_rows(std::vector<lock_row_t>& rows, int yield_every) {
  rows.clear();
  rows.reserve(static_cast<size_t>(_requests) + 16);
  size_t since_yield = 0;
  for (uint32_t b = 0; b < _table_size; b++) {
    // Rows are only added within the capacity: nothing is allocated while a
    // mutex is held. A bucket that does not fit is dropped, the capacity
    // doubled outside the mutexes and the bucket walked again.
    for (;;) {
      const size_t start = rows.size();
      bool full = false;
      W_COERCE(_mutex.acquire());
      for (lock_head_t* h = _table[b]; !full && h != nullptr; h = h->next) {
        W_COERCE(h->mutex.acquire());
        w_list_i<lock_request_t> ri(h->queue);
        while (lock_request_t* r = ri.next()) {
          // Only requests in a queue are walked, and those have one of the
          // five states: any other value means the request was overwritten.
          if (status_letters(r->status) == nullptr) W_FATAL(fcINTERNAL);
          if (rows.size() == rows.capacity()) {
            full = true;
            break;
          }
          lock_row_t& row = rows.emplace_back();
          row.name = h->name;
          row.tid = r->xct->tid();
          row.children = r->num_children;
          row.mode = static_cast<uint8_t>(r->mode);
          row.duration = static_cast<uint8_t>(r->duration);
          row.status = static_cast<uint8_t>(r->status);
        }
        h->mutex.release();
      }
      _mutex.release();
      if (!full) {
        since_yield += rows.size() - start;
        break;
      }
      rows.resize(start);
      rows.reserve(rows.capacity() * 2);
    }
    if (yield_every > 0 && since_yield >= static_cast<size_t>(yield_every)) {
      since_yield = 0;
      sthread_t::yield();
    }
  }
}

namespace {

// A stream into one cell that drops what does not fit. It is made once per
// operating-system thread, since setting up a stream's locale costs more
// than writing a name; a write neither yields nor blocks, so the
// cooperative threads sharing it never interleave.
class cell_stream {
 public:
  cell_stream() : out(&buf) {}
  std::ostream& start(char* cell) {
    buf.start(cell);
    out.clear();
    return out;
  }
  void finish() { buf.finish(); }

 private:
  class cell_buf : public std::streambuf {
   public:
    void start(char* cell) { setp(cell, cell + vtable_info_t::cell_size - 1); }
    void finish() { *pptr() = '\0'; }

   protected:
    // The text past the cell's last character is dropped, not a failure.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  };
  cell_buf buf;
  std::ostream out;
};

}  // namespace

void lock_row_t::name_text(char* cell) const {
  thread_local cell_stream s;
  s.start(cell) << name;
  s.finish();
}

std::string lock_row_t::name_text() const {
  char cell[vtable_info_t::cell_size];
  name_text(cell);
  return cell;
}

const char* lock_row_t::status_text() const { return status_letters(status); }

void lock_core_m::dump(std::ostream& o) {
  for (uint32_t b = 0; b < _table_size; b++) {
    W_COERCE(_mutex.acquire());
    if (_table[b] != nullptr) {
      o << b << ": ";
      for (lock_head_t* h = _table[b]; h != nullptr; h = h->next) {
        W_COERCE(h->mutex.acquire());
        o << "\t " << *h << std::endl;
        w_list_i<lock_request_t> ri(h->queue);
        while (lock_request_t* r = ri.next()) o << "\t\t" << *r << std::endl;
        h->mutex.release();
      }
    }
    _mutex.release();
  }
}

void lock_core_m::_dump(std::ostream& o) {
  for (uint32_t b = 0; b < _table_size; b++) {
    if (_table[b] == nullptr) continue;
    o << b << ": ";
    for (lock_head_t* h = _table[b]; h != nullptr; h = h->next) {
      o << "\t " << *h << std::endl;
      w_list_i<lock_request_t> ri(h->queue);
      while (lock_request_t* r = ri.next()) o << "\t\t" << *r << std::endl;
    }
  }
}

void lock_core_m::ForEachLockGranteeXctWithoutMutexes(const lockid_t& name, LockCoreFunc& func) {
  lock_head_t* h = _find_lock(name, false);
  if (h == nullptr) return;
  w_list_i<lock_request_t> i(h->queue);
  while (lock_request_t* r = i.next()) {
    if (r->status == lb::t_granted || r->status == lb::t_converting) func(r->xct);
  }
}
