// The lock manager's calls: hierarchical locking with intention modes on
// the ancestors of a name, truncation to the transaction's lock level, the
// per-transaction lock cache, implicit locks under a covering ancestor,
// escalation by thresholds, quarks, queries and release by duration.
#include <bit>
#include <cstdint>
#include <new>
#include <ostream>

#include "base/smthread.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_error.h"
#include "xct/xct.h"

namespace {

using lb = lock_base_t;

bool is_sh_ud_ex(lock_mode_t m) { return (1u << m) & (1u << SH | 1u << UD | 1u << EX); }

// Lock names as the two words of lockid_t::as_words, in the machine's order.
constexpr bool kLittle = std::endian::native == std::endian::little;
constexpr uint64_t kSpaceByte = kLittle ? uint64_t{0xFF} : uint64_t{0xFF} << 56;
constexpr uint64_t kVidBytes = kLittle ? uint64_t{0xFFFF} << 16 : uint64_t{0xFFFF} << 32;
// The page number (bytes 8-11) within the second word.
constexpr uint64_t kPageBytes = kLittle ? uint64_t{0xFFFFFFFF} : uint64_t{0xFFFFFFFF} << 32;

uint64_t with_space(uint64_t first, lockid_t::name_space_t s) {
  return (first & ~kSpaceByte) | (kLittle ? uint64_t{s} : uint64_t{s} << 56);
}

lockid_t::name_space_t space_of(uint64_t first) {
  return static_cast<lockid_t::name_space_t>(kLittle ? first & 0xFF : first >> 56);
}

// The words of a name's ancestors in the spaces of the storage manager's
// own locks, whose parents get_parent builds the same way, into entries 1
// and on, nearest first; entry 0 holds the name's words. Returns the number
// of levels, the name included: 1 for a name of another space.
inline int ancestor_words(lockid_t::name_space_t space, uint64_t* first, uint64_t* second) {
  int n = 1;
  switch (space) {
    case lockid_t::t_record:
      first[n] = with_space(first[n - 1], lockid_t::t_page);
      second[n] = second[n - 1] & kPageBytes;
      n++;
      [[fallthrough]];
    case lockid_t::t_page:
    case lockid_t::t_kvl:
      first[n] = with_space(first[n - 1], lockid_t::t_store);
      second[n] = 0;
      n++;
      [[fallthrough]];
    case lockid_t::t_store:
      first[n] = with_space(first[n - 1] & kVidBytes, lockid_t::t_vol);
      second[n] = 0;
      n++;
      break;
    default:
      break;
  }
  return n;
}

// A name and its ancestors, the name first; at most four levels. The
// ancestors of the spaces ancestor_words knows (nfixed levels) come from
// its words, written whole; the others from get_parent.
inline int build_hierarchy(const lockid_t& name, int nfixed, const uint64_t* first,
                           const uint64_t* second, lockid_t* levels) {
  levels[0] = name;
  if (nfixed > 1) {
    for (int i = 1; i < nfixed; i++) levels[i] = lockid_t::from_words(first[i], second[i]);
    return nfixed;
  }
  int n = 1;
  while (n < 4 && lock_m::get_parent(levels[n - 1], levels[n])) n++;
  return n;
}

inline int build_hierarchy(const lockid_t& name, lockid_t* levels) {
  uint64_t first[4], second[4];
  name.field_words(first[0], second[0]);
  return build_hierarchy(name, ancestor_words(name.lspace(), first, second), first, second, levels);
}

// The running thread when it is a storage-manager thread, else null (the
// process's main thread may ask questions of the lock table).
smthread_t* running_smthread() {
  sthread_t* t = sthread_t::me();
  return t ? static_cast<smthread_t*>(t->dynamic_cast_to_smthread()) : nullptr;
}

timeout_in_ms resolve_timeout(timeout_in_ms t, xct_t* x) {
  smthread_t* me = running_smthread();
  const timeout_in_ms thread_timeout = me ? me->lock_timeout() : WAIT_FOREVER;
  if (t == WAIT_SPECIFIED_BY_XCT) t = x ? x->timeout_c() : thread_timeout;
  if (t == WAIT_SPECIFIED_BY_THREAD) t = thread_timeout;
  return t;
}

// Holds a transaction's lock-information mutex for a scope.
class info_guard {
 public:
  explicit info_guard(xct_lock_info_t* i) : _i(i) { W_COERCE(_i->mutex.acquire()); }
  ~info_guard() {
    if (_held) _i->mutex.release();
  }
  void release() {
    _i->mutex.release();
    _held = false;
  }
  info_guard(const info_guard&) = delete;
  info_guard& operator=(const info_guard&) = delete;

 private:
  xct_lock_info_t* _i;
  bool _held = true;
};

// Asks the table, again as long as it answers that another thread of the
// transaction was waiting.
w_rc_t acquire_retrying(lock_core_m* core, xct_t* x, const lockid_t& name, lock_request_t** req,
                        lock_mode_t mode, lock_mode_t& prev, lock_duration_t d,
                        timeout_in_ms timeout, lock_mode_t& granted, smthread_stats_t& st) {
  for (;;) {
    w_rc_t rc = core->acquire(x, name, req, mode, prev, d, timeout, granted, st);
    if (!rc.is_error() || rc.err_num() != eRETRY) return rc;
  }
}

void count_escalation(lockid_t::name_space_t to) {
  switch (to) {
    case lockid_t::t_vol:
      smthread_t::running_stats().lock_esc_to_volume++;
      break;
    case lockid_t::t_store:
      smthread_t::running_stats().lock_esc_to_store++;
      break;
    case lockid_t::t_page:
      smthread_t::running_stats().lock_esc_to_page++;
      break;
    default:
      break;
  }
}

// Escalates to `up`, whose request `above` has reached its child
// threshold: asks for it in SH (for a share request) or EX without waiting.
// On success `granted` becomes the mode the escalation was granted in; a
// failed escalation leaves the child lock as it was granted.
[[gnu::cold]] [[gnu::noinline]] void escalate(lock_core_m* core, xct_t* x, const lockid_t& up,
                                              const lock_request_t* above, lock_mode_t m,
                                              lock_duration_t d, bool force, bool cache_on,
                                              lock_mode_t& granted, smthread_stats_t& st) {
  const lock_mode_t esc = (m == SH || m == IS) ? SH : EX;
  if (force && lb::covers(above->mode, esc)) return;
  lock_mode_t p2, g2;
  lock_request_t* r2 = nullptr;
  w_rc_t erc = acquire_retrying(core, x, up, &r2, esc, p2, d, WAIT_IMMEDIATE, g2, st);
  if (erc.is_error()) return;
  if (d >= t_long && cache_on) {
    xct_lock_info_t* info = x->lock_info();
    if (lock_cache_elem_t* e = info->cache_of(up)->search(up)) {
      e->mode = g2;
      e->req = r2;
    } else {
      info->cache_of(up)->put(up, g2, r2);
    }
  }
  count_escalation(up.lspace());
  granted = g2;
}

// The volume layer locks extents, pages and stores through this.
class vol_locks : public vol_lock_i {
 public:
  w_rc_t lock(const lockid_t& name, lock_mode_t mode, lock_duration_t duration, int32_t timeout,
              lock_mode_t* prev_mode, lock_mode_t* prev_pgmode, lockid_t** name_in_hdr) override {
    return smlevel_0::lm->lock(name, mode, duration, timeout, prev_mode, prev_pgmode, name_in_hdr);
  }
  w_rc_t lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                    int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                    lockid_t** name_in_hdr) override {
    return smlevel_0::lm->lock_force(name, mode, duration, timeout, prev_mode, prev_pgmode,
                                     name_in_hdr);
  }
  w_rc_t query(const lockid_t& name, lock_mode_t& mode, const tid_t& tid, bool implicit) override {
    return smlevel_0::lm->query(name, mode, tid, implicit);
  }
  w_rc_t held_by_me(const lockid_t& name, lock_mode_t& mode) override {
    mode = NL;
    xct_t* x = xct_t::me();
    return x ? smlevel_0::lm->query(name, mode, x->tid(), false) : RCOK;
  }
};

vol_locks vol_locks_instance;

}  // namespace

w_rc_t (*lock_m::free_ext_after_xct)(const extid_t&) = &io_m::free_ext_after_xct;

bool lock_m::table_size_ok(int size) { return lock_core_m::table_size_for(size) != 0; }

lock_m::lock_m(int size) {
  // A size whose power of two lies outside 2^6..2^23 is refused when the
  // option is read; the table is never built with another size.
  if (!table_size_ok(size)) W_FATAL(fcINTERNAL);
  _core = new lock_core_m(size);
  vol_env::lock = &vol_locks_instance;
}

lock_m::~lock_m() {
  if (vol_env::lock == &vol_locks_instance) vol_env::lock = nullptr;
  delete _core;
}

// Inlined into lock and lock_force, the one call of the interface that every
// locked name passes through.
[[gnu::always_inline]] inline w_rc_t lock_m::_lock(const lockid_t& n, lock_mode_t m,
                                                   lock_mode_t& prev_mode, lock_mode_t& prev_pgmode,
                                                   lock_duration_t d, timeout_in_ms timeout,
                                                   bool force, lockid_t** name_in_head) {
  prev_mode = prev_pgmode = NL;
  // xct_t::me(), keeping the thread: a transaction is attached only to a
  // storage-manager thread.
  smthread_t* me = running_smthread();
  xct_t* x = me ? me->xct() : nullptr;
  if (x == nullptr) [[unlikely]] {
    smthread_t::running_stats().lock_request_cnt++;
    return RCOK;
  }
  smthread_stats_t& st = me->thread_stats();
  st.lock_request_cnt++;
  if (timeout == WAIT_SPECIFIED_BY_XCT) timeout = x->timeout_c();
  if (timeout == WAIT_SPECIFIED_BY_THREAD) timeout = me->lock_timeout();
  xct_lock_info_t* info = x->lock_info();

  // A name is truncated only when it lies below the lock level: at the
  // level itself truncation leaves it as it is.
  const lockid_t::name_space_t given = n.lspace();
  lockid_t truncated;
  const lockid_t* np = &n;
  if (given > info->lock_level && given <= lockid_t::t_record && given != lockid_t::t_kvl)
      [[unlikely]] {
    truncated = n;
    truncated.truncate(info->lock_level);
    np = &truncated;
  }
  const lockid_t& name = *np;
  const lockid_t::name_space_t space = name.lspace();

  info_guard guard(info);
  const bool cache_on = x->lock_cache_enabled();

  // The name and its ancestors as words; a covered name is answered from
  // them and the caches without building the names of its levels.
  uint64_t first[4], second[4];
  name.field_words(first[0], second[0]);
  const int nfixed = ancestor_words(space, first, second);

  if (cache_on && space <= lockid_t::t_page) {
    lock_cache_elem_t* e = info->cache[space].search_words(first[0], second[0]);
    if (e && lb::covers(e->mode, m)) {
      prev_mode = e->mode;
      if (space == lockid_t::t_page) prev_pgmode = e->mode;
      st.lock_cache_hit_cnt++;
      if (name_in_head) *name_in_head = e->req ? &e->req->get_lock_head()->name : nullptr;
      return RCOK;
    }
  }

  const lock_mode_t pmode = parent_mode[m];

  // The highest level to acquire (-1 until an ancestor decides it), the
  // request of the level above it, and the cache entries met for each
  // level.
  int top = -1;
  lock_request_t* above = nullptr;
  lock_cache_elem_t* found[4] = {nullptr, nullptr, nullptr, nullptr};

  // User names have no cached ancestors; the others' ancestors are all
  // volume, store or page names (nfixed levels).
  if (cache_on && !name.IsUserLock()) {
    for (int i = 1; i < nfixed; i++) {
      const lockid_t::name_space_t up = space_of(first[i]);
      lock_cache_elem_t* e = info->cache[up].search_words(first[i], second[i]);
      found[i] = e;
      if (e == nullptr || !lb::covers(e->mode, pmode)) continue;
      const bool nearest = top < 0;
      const bool implicit = !force && (is_sh_ud_ex(e->mode) || (e->mode == SIX && m == SH));
      if (!nearest && !implicit) continue;
      st.lock_cache_hit_cnt++;
      if (up == lockid_t::t_page) prev_pgmode = e->mode;
      if (!force && is_sh_ud_ex(e->mode)) {
        // Implicitly locked under the ancestor.
        prev_mode = prev_pgmode = e->mode;
        if (name_in_head) *name_in_head = e->req ? &e->req->get_lock_head()->name : nullptr;
        return RCOK;
      }
      if (!force && e->mode == SIX && m == SH) [[unlikely]] {
        guard.release();
        return _lock_under_six(name, i, e->req, x, prev_mode, prev_pgmode, name_in_head);
      }
      // The nearest ancestor held in an intent mode decides what is
      // acquired, but one further up may still hold the name implicitly (a
      // file locked EX by its creator, whose pages are locked IX as they are
      // allocated): keep looking.
      top = i - 1;
      above = e->req;
    }
  }

  // The thread's scratch names, or names on the stack, made only then.
  alignas(lockid_t) unsigned char local[sizeof(lockid_t[4])];
  lockid_t* levels = me->lock_hierarchy();
  if (levels == nullptr) [[unlikely]] {
    levels = ::new (static_cast<void*>(local)) lockid_t[4];
  }
  const int nlev = build_hierarchy(name, nfixed, first, second, levels);
  if (top < 0) top = nlev - 1;

  if (info->quark && name.lspace() != lockid_t::t_extent && d > t_short) d = t_short;

  // The table mutex is held across the levels, given up only where a level
  // goes the long way (a wait, a conversion, an instant lock's release, an
  // escalation), which takes it itself.
  smutex_t& table = _core->_mutex;
  W_COERCE(table.acquire());
  lock_request_t* last = above;
  for (int i = top; i >= 0; i--) {
    const lockid_t& level = levels[i];
    const lock_mode_t want = (i == 0) ? m : pmode;
    lock_mode_t prev, granted;
    lock_request_t* req = _core->acquire_at_once_held(x, level, want, d, prev, st);
    if (req != nullptr) [[likely]] {
      granted = req->mode;
    } else {
      table.release();
      W_DO(acquire_retrying(_core, x, level, &req, want, prev, d, timeout, granted, st));
      W_COERCE(table.acquire());
    }
    if (level.lspace() == lockid_t::t_page) prev_pgmode = prev;
    if (i == 0) prev_mode = prev;
    last = req;

    if (d == t_instant) [[unlikely]] {
      // Granted, so released again at once; the request leads to its head
      // without a second search of the table.
      table.release();
      W_COERCE(_core->release_granted(x, req));
      W_COERCE(table.acquire());
      last = nullptr;
    } else {
      const bool cache_level =
          cache_on && !level.IsUserLock() && level.lspace() <= lockid_t::t_page;
      if (d >= t_long && cache_level) {
        if (found[i]) {
          found[i]->mode = granted;
          found[i]->req = req;
        } else {
          info->cache_of(level)->put(level, granted, req);
        }
      }

      if (prev != granted && above != nullptr) {
        int32_t& c = above->num_children;
        if (c < dontEscalate) {
          if (prev == NL) c++;
          const lockid_t& up = levels[i + 1];
          const int32_t threshold = up.lspace() <= lockid_t::t_page
                                        ? x->GetEscalationThresholdsArray()[up.lspace()]
                                        : int32_t{dontEscalate};
          if (threshold < dontEscalate && c >= threshold) [[unlikely]] {
            table.release();
            escalate(_core, x, up, above, m, d, force, cache_on, granted, st);
            W_COERCE(table.acquire());
          }
        }
        if (c == dontEscalate) req->num_children = dontEscalate;
      }
      above = req;

      if (level.lspace() <= lockid_t::t_page && (is_sh_ud_ex(granted) || granted == SIX))
          [[unlikely]] {
        for (int s = level.lspace() + 1; s <= lockid_t::t_page; s++) info->cache[s].reset();
        for (int j = 0; j < i; j++) found[j] = nullptr;
      }
    }

    if (!force && i > 0 && (is_sh_ud_ex(granted) || (granted == SIX && m == SH))) {
      // Finer levels are implied.
      prev_mode = prev;
      if (level.lspace() == lockid_t::t_vol || level.lspace() == lockid_t::t_store) {
        prev_pgmode = prev;
      }
      break;
    }
  }
  table.release();

  if (name_in_head) *name_in_head = last ? &last->get_lock_head()->name : nullptr;
  return RCOK;
}

w_rc_t lock_m::lock(const lockid_t& n, lock_mode_t m, lock_duration_t d, timeout_in_ms timeout,
                    lock_mode_t* prev_mode, lock_mode_t* prev_pgmode, lockid_t** name_in_head) {
  lock_mode_t pm, ppm;
  w_rc_t rc = _lock(n, m, pm, ppm, d, timeout, false, name_in_head);
  if (prev_mode) *prev_mode = pm;
  if (prev_pgmode) *prev_pgmode = ppm;
  return rc;
}

w_rc_t lock_m::lock_force(const lockid_t& n, lock_mode_t m, lock_duration_t d,
                          timeout_in_ms timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                          lockid_t** name_in_head) {
  lock_mode_t pm, ppm;
  w_rc_t rc = _lock(n, m, pm, ppm, d, timeout, true, name_in_head);
  if (prev_mode) *prev_mode = pm;
  if (prev_pgmode) *prev_pgmode = ppm;
  return rc;
}

w_rc_t lock_m::_lock_under_six(const lockid_t& name, int level, const lock_request_t* six_req,
                               xct_t* x, lock_mode_t& prev_mode, lock_mode_t& prev_pgmode,
                               lockid_t** name_in_head) {
  W_DO(_query_implicit(name, prev_mode, x->tid()));
  if (name.lspace() == lockid_t::t_record && level >= 2) {
    lockid_t page = name;
    page.truncate(lockid_t::t_page);
    W_DO(_query_implicit(page, prev_pgmode, x->tid()));
  } else {
    prev_pgmode = prev_mode;
  }
  if (name_in_head) *name_in_head = six_req ? &six_req->get_lock_head()->name : nullptr;
  return RCOK;
}

w_rc_t lock_m::_query_implicit(const lockid_t& n, lock_mode_t& m, const tid_t& tid) {
  // Asked only for a transaction: the null tid has no locks of its own.
  if (tid == tid_t::null) W_FATAL(fcINTERNAL);
  lockid_t levels[4];
  const int nlev = build_hierarchy(n, levels);
  xct_t* x = xct_t::me();

  if (x && x->tid() == tid && n.lspace() <= lockid_t::t_page && x->lock_cache_enabled()) {
    xct_lock_info_t* info = x->lock_info();
    info_guard guard(info);
    bool six = false;
    bool complete = true;
    for (int i = nlev - 1; i >= 0 && complete; i--) {
      lock_cache_elem_t* e = info->cache_of(levels[i])->search(levels[i]);
      if (e == nullptr) {
        complete = false;
      } else if (i > 0 && is_sh_ud_ex(e->mode)) {
        m = e->mode;
        return RCOK;
      } else if (i > 0 && e->mode == SIX) {
        six = true;
      } else if (i == 0) {
        m = six ? lb::supr[SH][e->mode] : e->mode;
        return RCOK;
      }
    }
  }

  m = NL;
  bool six = false;
  for (int i = nlev - 1; i >= 0; i--) {
    lock_head_t* h = _core->find_lock(levels[i], false);
    if (h == nullptr) continue;
    lock_request_t* r = nullptr;
    w_list_i<lock_request_t> it(h->queue);
    while (lock_request_t* q = it.next()) {
      if (q->xct->tid() == tid) {
        r = q;
        break;
      }
    }
    const lock_mode_t held = r ? r->mode : NL;
    h->mutex.release();
    if (r == nullptr) continue;
    if (i > 0) {
      if (is_sh_ud_ex(held)) {
        m = held;
        return RCOK;
      }
      if (held == SIX) {
        six = true;
        m = SH;
      }
    } else {
      m = six ? lb::supr[SH][held] : held;
    }
  }
  return RCOK;
}

w_rc_t lock_m::query(const lockid_t& n, lock_mode_t& m, const tid_t& tid, bool implicit) {
  smthread_t::running_stats().lock_query_cnt++;
  if (implicit) return _query_implicit(n, m, tid);
  m = NL;
  xct_t* x = xct_t::me();
  if (x && tid != tid_t::null && x->tid() == tid && n.lspace() <= lockid_t::t_page &&
      x->lock_cache_enabled()) {
    info_guard guard(x->lock_info());
    if (lock_cache_elem_t* e = x->lock_info()->cache_of(n)->search(n)) {
      m = e->mode;
      return RCOK;
    }
  }
  lock_head_t* h = _core->find_lock(n, false);
  if (h == nullptr) return RCOK;
  if (tid == tid_t::null) {
    m = h->granted_mode;
  } else {
    w_list_i<lock_request_t> it(h->queue);
    while (lock_request_t* q = it.next()) {
      if (q->xct->tid() == tid) {
        m = q->mode;
        break;
      }
    }
  }
  h->mutex.release();
  return RCOK;
}

w_rc_t lock_m::query_lockers(const lockid_t& n, int& count, locker_mode_t*& lockers) {
  count = 0;
  lockers = nullptr;
  lock_head_t* h = _core->find_lock(n, false);
  if (h == nullptr) return RCOK;
  if (!h->queue.is_empty()) {
    lockers = new locker_mode_t[h->queue.num_members()];
    w_list_i<lock_request_t> it(h->queue);
    while (lock_request_t* q = it.next()) {
      if (q->status == lb::t_waiting) break;
      lockers[count].tid = q->xct->tid();
      lockers[count].mode = q->mode;
      count++;
    }
  }
  h->mutex.release();
  return RCOK;
}

w_rc_t lock_m::unlock(const lockid_t& n) {
  smthread_t::running_stats().unlock_request_cnt++;
  xct_t* x = xct_t::me();
  if (x == nullptr) return RCOK;
  info_guard guard(x->lock_info());
  lockid_t levels[4];
  const int nlev = build_hierarchy(n, levels);
  for (int i = 0; i < nlev; i++) W_DO(_core->release(x, levels[i], nullptr, nullptr, false));
  return RCOK;
}

w_rc_t lock_m::unlock_duration(lock_duration_t d, bool all_shorter, bool keep_extents) {
  xct_t* x = xct_t::me();
  if (x == nullptr) return RCOK;
  xct_lock_info_t* info = x->lock_info();
  for (;;) {
    extid_t ext;
    w_rc_t rc;
    {
      info_guard guard(info);
      rc = _core->release_duration(x, d, all_shorter, keep_extents ? nullptr : &ext);
    }
    if (!rc.is_error() || rc.err_num() != eFOUNDEXTTOFREE) return rc;
    if (free_ext_after_xct) W_DO(free_ext_after_xct(ext));
    info_guard guard(info);
    W_DO(_core->release(x, lockid_t(ext), nullptr, nullptr, true));
  }
}

w_rc_t lock_m::dont_escalate(const lockid_t& n, bool pass_on) {
  xct_t* x = xct_t::me();
  if (x == nullptr) return RC(eNOTRANS);
  info_guard guard(x->lock_info());
  lock_mode_t prev, granted;
  lock_request_t* req = nullptr;
  W_DO(acquire_retrying(_core, x, n, &req, NL, prev, t_long,
                        resolve_timeout(WAIT_SPECIFIED_BY_XCT, x), granted,
                        smthread_t::running_stats()));
  req->num_children = pass_on ? dontEscalate : dontEscalateDontPassOn;
  return RCOK;
}

w_rc_t lock_m::open_quark() {
  smthread_t* me = running_smthread();
  xct_t* x = me ? me->xct() : nullptr;
  if (x == nullptr) [[unlikely]] {
    return RC(eNOTRANS);
  }
  info_guard guard(x->lock_info());
  return _core->open_quark(x, me->thread_stats());
}

w_rc_t lock_m::close_quark(bool release) {
  smthread_t* me = running_smthread();
  xct_t* x = me ? me->xct() : nullptr;
  if (x == nullptr) [[unlikely]] {
    return RC(eNOTRANS);
  }
  // The table takes the transaction's lock-information mutex itself, after
  // the table mutex.
  return _core->close_quark(x, release);
}

int lock_m::collect(vtable_info_array_t& rows) { return _core->collect(rows); }

void lock_m::collect(std::vector<lock_row_t>& rows) { _core->collect_rows(rows); }

void lock_m::dump(std::ostream& o) { _core->dump(o); }
