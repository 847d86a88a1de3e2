// Transactions: ids, the table ordered by id, states and dependents, the
// attachment of threads with the caches lent to them, two-phase-commit
// identity, the printed forms and the system-view rows.
#include "xct/xct.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_base.h"
#include "base/smthread.h"
#include "file/dir.h"
#include "lock/lock_core.h"
#include "volume/io.h"
#include "vtable_info.h"
#include "w_error.h"
#include "xct/tmp_images.h"
#include "xct/xct_impl.h"

// Keeps the table of live transactions and carries out what is asked of each. A constructor gives
// a transaction its id and enters it in _xlist, ordered by id under _xlist_mutex; the destructor
// takes it out again. State, log positions, thread count and dependents live in the xct_impl
// behind _core, to which logging and rollback calls are forwarded. Attached threads borrow lock
// and log caches with steal and return them with stash. Small scope objects put back escalation
// thresholds, the log switch or the changes of a failed operation.
w_fastnew_t xct_t::_factory(sizeof(xct_t), 32, "xct_t", __LINE__, __FILE__);
// Holds the last id given out or seen, not the next free one: the constructor advances it first
// and then uses the result.
tid_t xct_t::_nxt_tid;
smutex_t xct_t::_xlist_mutex("_xctlist");
w_rc_t (*xct_t::give_back_empty_page)(const lpid_t& pid) = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t xct_t::link_offset() { return offsetof(xct_t, _xlink); }
size_t xct_t::tid_offset() { return offsetof(xct_t, _tid); }
size_t xct_dependent_t::link_offset() { return offsetof(xct_dependent_t, _link); }
#pragma GCC diagnostic pop

// The order is descending, so first() is the youngest transaction and last() the oldest.
// oldest_tid depends on this.
w_descend_list_t<xct_t, tid_t> xct_t::_xlist(xct_t::tid_offset(), xct_t::link_offset());

namespace {

// Indexed by the numeric value of xct_state_t, so the names must stay in the order of the
// enumeration with xct_ended last.
const char* const state_names[] = {"xct_stale",         "xct_active",   "xct_prepared",
                                   "xct_aborting",      "xct_chaining", "xct_committing",
                                   "xct_freeing_space", "xct_ended"};

// Null when the caller is not running on an sthread_t, or on one that is not an smthread_t, so the
// result has to be tested.
smthread_t* me_sm() {
  sthread_t* t = sthread_t::me();
  sthread_t* s = t ? t->dynamic_cast_to_smthread() : nullptr;
  return s ? static_cast<smthread_t*>(s) : nullptr;
}

std::string printed(const tid_t& x) {
  std::ostringstream o;
  o << x;
  return o.str();
}
template <uint32_t N>
std::string printed(const opaque_quantity<N>& x) {
  std::ostringstream o;
  x.print(o);
  return o.str();
}

}  // namespace

// The printed form of an opaque id fitted to a view cell: a text longer than
// a cell keeps everything up to its opening quote ("opaque[len]" and any
// truncation note), then whole bytes' forms (a "\xHH" never split) while
// they leave room for the closing quote.
std::string xct_t::fit_cell(const std::string& text) {
  constexpr size_t cap = vtable_info_t::cell_size - 1;
  if (text.size() <= cap) return text;
  const size_t open = text.find('"');
  // A quoted form needs room for both quotes. With a cap of 10 and the quote at index 9, 9 + 2
  // exceeds 10 and the text is simply cut to 10 characters; at index 8 the pair still fits.
  if (open == std::string::npos || open + 2 > cap) return text.substr(0, cap);
  std::string out = text.substr(0, open + 1);
  // The content ends before the closing quote.
  for (size_t i = open + 1; i + 1 < text.size();) {
    // A backslash opens a form of four characters, anything else stands alone. The extra 1 in the
    // next test is the closing quote: with a cap of 20 and 16 characters so far, an escaped byte
    // needs 21 and ends the loop, while a plain character needs 18 and is added.
    const size_t unit = text[i] == '\\' ? 4 : 1;
    if (out.size() + unit + 1 > cap) break;
    out.append(text, i, unit);
    i += unit;
  }
  out += '"';
  return out;
}

namespace {

// Takes m unless the calling thread holds it; counts a wait on another
// holder in the given counter.
void acquire_unless_mine(smutex_t& m, uint32_t& await) {
  // A repeated acquire by the holder returns at once and is not counted, so a single release gives
  // the mutex up. A method that acquires and releases must therefore not be called in the middle
  // of a section that still relies on the mutex.
  if (m.is_mine()) return;
  if (m.is_locked()) ++await;
  W_COERCE(m.acquire());
}

// Holds the table's mutex for a scope.
class xlist_lock {
 public:
  // Does not ask whether the thread holds the mutex already, so code inside such a scope must not
  // call functions that lock the table themselves, such as look_up or xct_i::next.
  explicit xlist_lock(smutex_t& m) : _m(m) { W_COERCE(_m.acquire()); }
  ~xlist_lock() { _m.release(); }

 private:
  smutex_t& _m;
};

}  // namespace

std::ostream& operator<<(std::ostream& o, const xct_state_t& s) {
  // The unsigned cast lets one comparison cover both ends: a value of -1 becomes 4294967295 and is
  // printed as a number instead of indexing the names.
  if (static_cast<uint32_t>(s) <= xct_ended) return o << state_names[s];
  return o << "xct_state(" << static_cast<uint32_t>(s) << ")";
}

// ------------------------------------------------------------- dependents

xct_dependent_t::xct_dependent_t(xct_t* xd) {
  // With a null transaction the dependent is on no list and hears of no state changes until it is
  // passed to add_dependent.
  if (xd) W_COERCE(xd->add_dependent(this));
}

// The link has to leave the transaction's list before the object goes, or change_state would call
// into a destroyed dependent.
xct_dependent_t::~xct_dependent_t() { _link.detach(); }

// ------------------------------------------------------------------- ids

tid_t xct_t::next_tid(const tid_t& tid) {
  tid_t n = tid;
  // When low wraps to 0 the carry goes into high, so ids keep growing: after high 3 with low at
  // its maximum comes high 4 with low 0.
  if (++n.low == 0) ++n.high;
  return n;
}

void xct_t::clear_deadlock_check_ids() {
  xlist_lock l(_xlist_mutex);
  w_list_i<xct_t> i(_xlist);
  while (xct_t* x = i.next()) x->_lock_info->clear_last_deadlock_check_id();
}

xct_t* xct_t::me() {
  smthread_t* t = me_sm();
  return t ? t->xct() : nullptr;
}

// ------------------------------------------------------ construction

xct_t::xct_t(sm_stats_info_t* stats, timeout_in_ms timeout)
    : _stats(stats), _tid(_nxt_tid = next_tid(_nxt_tid)), _timeout(timeout) {
  _lock_info = new xct_lock_info_t;
  if (_lock_info == nullptr) W_FATAL(fcOUTOFMEMORY);
  _core = new xct_impl(this, xct_active, lsn_t::null, lsn_t::null);
  _sdesc_cache = new sdesc_cache_t;
  // lock_level locks through _core and writes into _lock_info, so both must have been made by now.
  lock_level(default_lock_level);
  ++smthread_t::running_stats().begin_xct_cnt;
  // From here other threads can find the transaction. Walks of the table use its _core and
  // _lock_info without testing them, so neither may be created later than this.
  put_in_table();
  attach_to_me(this);
  // The thread's timeout is looked up once and stored, so a later change of the thread's setting
  // does not reach this transaction.
  if (_timeout == WAIT_SPECIFIED_BY_THREAD) {
    smthread_t* t = me_sm();
    _timeout = t ? t->lock_timeout() : WAIT_FOREVER;
  }
}

xct_t::xct_t(const tid_t& tid, xct_state_t state, const lsn_t& last_lsn, const lsn_t& undo_nxt,
             timeout_in_ms timeout)
    : _stats(nullptr), _tid(tid), _timeout(timeout) {
  // This constructor is for a transaction whose id, state and log positions are already known. It
  // attaches no thread and does not count a begin, and the calling thread must have no transaction
  // of its own.
  w_assert(xct_t::me() == nullptr);
  // Keeps later ids above the given one: with the last id at 40 and tid at 57, the next
  // transaction begun gets 58.
  if (_nxt_tid < tid) _nxt_tid = tid;
  _lock_info = new xct_lock_info_t;
  if (_lock_info == nullptr) W_FATAL(fcOUTOFMEMORY);
  _core = new xct_impl(this, state, last_lsn, undo_nxt);
  _sdesc_cache = new sdesc_cache_t;
  put_in_table();
}

xct_t::~xct_t() {
  // The interface layer detaches before it deletes; only a shutdown that is
  // not clean may drop a transaction from under its thread.
  w_assert(!smlevel_0::shutdown_clean || xct_t::me() == nullptr);
  {
    // Leaving the table comes first, so that no walk under the mutex meets a transaction whose
    // parts are already being freed. The scope ends before the lock manager is called.
    xlist_lock l(_xlist_mutex);
    _xlink.detach();
  }
  // Commit and abort release locks up to t_long; what is left (t_very_long
  // locks, or the locks of a transaction disposed of without a lock
  // manager's release) goes with the transaction, so that no request
  // outlives it.
  if (smlevel_0::lm)
    W_COERCE(smlevel_0::lm->core()->release_duration(this, t_very_long, true, nullptr));
  // The core and the lock information may go only now, since the release above still works on this
  // transaction.
  delete _core;
  _core = nullptr;
  delete _lock_info;
  _lock_info = nullptr;
  delete[] _lock_cache;
  delete _sdesc_cache;
  delete _xct_log;
  delete _tmp_images;
}

void xct_t::put_in_table() {
  xlist_lock l(_xlist_mutex);
  _xlist.put_in_order(this);
}

void xct_t::attach_to_me(xct_t* x) {
  smthread_t* t = me_sm();
  w_assert(t != nullptr);
  t->attach_xct(x);
}

void xct_t::detach_from_me(xct_t* x) {
  smthread_t* t = me_sm();
  w_assert(t != nullptr);
  t->detach_xct(x);
}

// ------------------------------------------------------------ the table

uint32_t xct_t::num_active_xcts() {
  xlist_lock l(_xlist_mutex);
  return _xlist.num_members();
}

// The table's mutex is not held on return, so the pointer is good only while the caller knows that
// the transaction is not deleted elsewhere.
xct_t* xct_t::look_up(const tid_t& tid) {
  xct_i it;
  while (xct_t* x = it.next()) {
    if (x->tid() == tid) return x;
  }
  return nullptr;
}

tid_t xct_t::oldest_tid() {
  xlist_lock l(_xlist_mutex);
  xct_t* x = _xlist.last();
  // With ids 12, 9 and 7 in the table the answer is 7. An empty table gives the last id handed
  // out, so the result is an id in either case and needs no test for null.
  return x ? x->tid() : _nxt_tid;
}

void xct_t::update_youngest_tid(const tid_t& tid) {
  // The mark only rises; an id at or below it changes nothing.
  if (_nxt_tid < tid) _nxt_tid = tid;
}

w_rc_t xct_t::query_prepared(int& n) {
  n = 0;
  w_list_i<xct_t> it(_xlist);
  while (xct_t* x = it.next()) {
    if (x->state() == xct_prepared) ++n;
  }
  return RCOK;
}

w_rc_t xct_t::query_prepared(int n, gtid_t list[]) {
  int i = 0;
  w_list_i<xct_t> it(_xlist);
  while (xct_t* x = it.next()) {
    // A prepared transaction without a global id is counted by the other overload but passed over
    // here, so fewer entries may be filled than that count announced.
    if (x->state() != xct_prepared || x->gtid() == nullptr) continue;
    // The error comes only when one more match is found after n entries: with n at 2 and three
    // matches, the list holds two ids and the call returns fcFULL.
    if (i >= n) return RC(fcFULL);
    list[i++] = *x->gtid();
  }
  return RCOK;
}

namespace {
template <uint32_t N>
bool same(const opaque_quantity<N>& a, const opaque_quantity<N>& b) {
  // Lengths are compared first so that memcmp looks at contents of equal size. The minimum with N
  // keeps the comparison within the bytes an opaque_quantity<N> can hold, whatever its length
  // says.
  return a.length() == b.length() &&
         std::memcmp(a.data_at_offset(0), b.data_at_offset(0), std::min(a.length(), N)) == 0;
}
}  // namespace

// x is null unless a prepared transaction with this global id is found. The unnamed flag has no
// effect, and the transaction found is not attached to the calling thread.
w_rc_t xct_t::recover2pc(const gtid_t& g, bool, xct_t*& x) {
  x = nullptr;
  w_list_i<xct_t> it(_xlist);
  while (xct_t* t = it.next()) {
    if (t->state() == xct_prepared && t->gtid() && same(*t->gtid(), g)) {
      x = t;
      return RCOK;
    }
  }
  return RC(eNOSUCHPTRANS);
}

xct_t* xct_t::find_coordinated_by(const server_handle_t& h) {
  xlist_lock l(_xlist_mutex);
  w_list_i<xct_t> it(_xlist);
  while (xct_t* t = it.next()) {
    // The first match of the walk is returned although a coordinator may have several prepared
    // transactions, so a caller that needs the others has to settle this one and ask again.
    if (t->state() == xct_prepared && t->_core->_coord_handle &&
        same(*t->_core->_coord_handle, h)) {
      return t;
    }
  }
  return nullptr;
}

void xct_t::dump(std::ostream& o) {
  xlist_lock l(_xlist_mutex);
  w_list_i<xct_t> it(_xlist);
  while (xct_t* x = it.next()) {
    o << "********************"
      << "\n"
      << *x->_core << "\n";
    PrintSmthreadsOfXct p(o, x);
    smthread_t::for_each_smthread(p);
    o << "\n";
  }
}

int xct_t::collect(vtable_info_array_t& rows) {
  xlist_lock l(_xlist_mutex);
  // Counting and filling happen under one hold of the mutex, so the number of rows cannot fall
  // short of the transactions walked below.
  const int n = static_cast<int>(_xlist.num_members());
  if (rows.init(n, 6)) return -1;
  int i = 0;
  w_list_i<xct_t> it(_xlist);
  while (xct_t* x = it.next()) {
    vtable_info_t& row = rows[i++];
    const xct_impl& c = *x->_core;
    row.set_int(0, c._threads_attached);
    // Cells 1 and 4 are written only when there is something to show: a global id for the first, a
    // prepared state with a coordinator for the other.
    if (c._global_tid) row.set_string(1, fit_cell(printed(*c._global_tid)).c_str());
    row.set_string(2, printed(x->tid()).c_str());
    row.set_string(3, state_names[c._state]);
    if (c._state == xct_prepared && c._coord_handle) {
      row.set_string(4, fit_cell(printed(*c._coord_handle)).c_str());
    }
    row.set_string(5, c._forced_readonly ? "true" : "false");
    rows.filled();
  }
  return 0;
}

// Returns 1 when it stops at a prepared or aborting transaction that is to be kept, and 0 when the
// table is empty or its head is in a state not handled here.
int xct_t::cleanup(bool dispose_prepared) {
  for (;;) {
    xct_t* x = nullptr;
    {
      xlist_lock l(_xlist_mutex);
      // The head is fetched anew on each pass because the previous one has been deleted. The mutex
      // is given up before the switch, since the destructor of a transaction takes it again.
      x = _xlist.first();
    }
    if (x == nullptr) return 0;
    switch (x->state()) {
      case xct_active:
        attach_to_me(x);
        // A clean shutdown aborts the transaction and so undoes its work; any other only disposes
        // of it.
        W_COERCE(smlevel_0::shutdown_clean ? x->abort(false) : x->dispose());
        delete x;
        break;
      case xct_prepared:
      case xct_aborting:
        // An aborting one in the table is a held abort (no try finished
        // it): like a prepared one, the shutdown's checkpoint must still
        // find it, for restart to finish.
        // Each pass takes the head of the table, so the walk stops at the
        // first prepared transaction it keeps.
        if (!dispose_prepared) return 1;
        attach_to_me(x);
        W_COERCE(x->dispose());
        delete x;
        break;
      case xct_freeing_space:
      case xct_ended:
        x->change_state(xct_freeing_space);
        delete x;
        break;
      default:
        return 0;
    }
  }
}

void xct_t::retry_held_aborts() {
  // The count gives a quick way out when nothing is held. The thread must have no transaction,
  // because each one due is attached to it for its try.
  if (xct_impl::_held_count == 0 || me() != nullptr) return;
  const uint64_t returns = io_m::space_returns();
  // The due ones are gathered under the mutex and tried after it is released, since deleting a
  // finished transaction takes the same mutex.
  std::vector<xct_t*> due;
  {
    xlist_lock l(_xlist_mutex);
    w_list_i<xct_t> it(_xlist);
    while (xct_t* x = it.next()) {
      xct_impl& c = *x->_core;
      // An abort is due only if the count of space returns differs from the one noted in _held_at:
      // with 5 noted, it is skipped while the count is still 5 and tried once it is 6.
      if (c._held && !c._resuming && c._held_at != returns) {
        // Claimed at once: another thread's call, while a try here waits,
        // neither tries nor deletes the ones still due.
        c._resuming = true;
        due.push_back(x);
      }
    }
  }
  // Each is tried once per call: a try that frees pages of its own before
  // it stops again is not tried on them at once.
  for (xct_t* x : due) {
    xct_impl& c = *x->_core;
    attach_to_me(x);
    const w_rc_t rc = c._finish_abort(true);
    if (rc.is_error()) {
      // Held again (detached by then), or stopped by another error of the
      // rollback, which leaves it attached: it stays for the next try or
      // restart either way.
      if (me() == x) detach_from_me(x);
      // The claim is dropped only after the thread has let go, so that another thread's call
      // cannot pick up a transaction still attached here.
      c._resuming = false;
      continue;
    }
    delete x;
  }
}

// The scope may end only with the transaction active, when it is aborted, or ended, when nothing
// is left to do. Any other state, a prepared one for example, is fatal.
xct_auto_abort_t::~xct_auto_abort_t() {
  switch (_xct->state()) {
    case xct_active:
      W_COERCE(_xct->abort(false));
      break;
    case xct_ended:
      break;
    default:
      W_FATAL(fcINTERNAL);
  }
}

xct_i::xct_i() {
  xlist_lock l(xct_t::_xlist_mutex);
  _it.reset(xct_t::_xlist);
}

// The mutex is held for one step and not for the whole walk. The loop's body may therefore take it
// itself, but transactions can come and go between two steps.
xct_t* xct_i::next() {
  xlist_lock l(xct_t::_xlist_mutex);
  return _curr = _it.next();
}

// ------------------------------------------------------------ accessors

xct_state_t xct_t::state() const { return _core->_state; }
bool xct_t::rolling_back() const { return _core->_rolling_back; }
bool xct_t::may_leave_undo() const { return _core->_may_leave_undo; }
void xct_t::leave_undo() { _core->_undo_left = true; }
const lsn_t& xct_t::undoing() const { return _core->_undoing; }
vote_t xct_t::vote() const { return _core->_vote; }
const gtid_t* xct_t::gtid() const { return _core->_global_tid; }
const server_handle_t& xct_t::get_coordinator() const {
  // A reference is returned, so the empty handle has to outlive the call, which the static storage
  // ensures.
  static const server_handle_t none;
  return _core->_coord_handle ? *_core->_coord_handle : none;
}
logrec_t* xct_t::last_log() const { return _core->_last_log; }
const lsn_t& xct_t::first_lsn() const { return _core->_first_lsn; }
void xct_t::set_first_lsn(const lsn_t& l) { _core->_first_lsn = l; }
const lsn_t& xct_t::last_lsn() const { return _core->_last_lsn; }
void xct_t::set_last_lsn(const lsn_t& l) { _core->_last_lsn = l; }
const lsn_t& xct_t::undo_nxt() const { return _core->_undo_nxt; }
void xct_t::set_undo_nxt(const lsn_t& l) { _core->_undo_nxt = l; }
int32_t* xct_t::GetEscalationThresholdsArray() { return _core->_escalation_thresholds; }

void xct_t::give_stats(sm_stats_info_t* s) {
  w_assert(_stats == nullptr);
  _stats = s;
}

// The record passes to the caller and the transaction forgets it. give_stats asserts that there is
// none, so an old record has to be taken out here before a new one is given.
sm_stats_info_t* xct_t::steal_stats() {
  sm_stats_info_t* s = _stats;
  _stats = nullptr;
  return s;
}

void xct_t::clear_stats() {
  if (_stats) *_stats = sm_stats_info_t();
}

bool operator>(const xct_t& a, const xct_t& b) { return a.tid() > b.tid(); }

// -------------------------------------------------- state and dependents

void xct_t::change_state(xct_state_t s) {
  const xct_state_t old = _core->_state;
  // The state is stored before the dependents are told, so one that calls state() from its
  // callback already sees the new value; the former one is handed to it as an argument.
  _core->_state = s;
  // Newest first: dependents are pushed at the front.
  w_list_i<xct_dependent_t> it(_core->_dependent_list);
  while (xct_dependent_t* d = it.next()) d->xct_state_changed(old, s);
}

w_rc_t xct_t::add_dependent(xct_dependent_t* d) {
  _core->acquire_1thread_xct_mutex();
  _core->_dependent_list.push(d);
  _core->release_1thread_xct_mutex();
  return RCOK;
}

// Only addresses are compared and d is never dereferenced, so the question may be asked about an
// object that no longer exists.
bool xct_t::find_dependent(xct_dependent_t* d) {
  _core->acquire_1thread_xct_mutex();
  bool found = false;
  w_list_i<xct_dependent_t> it(_core->_dependent_list);
  while (xct_dependent_t* e = it.next()) found |= e == d;
  _core->release_1thread_xct_mutex();
  return found;
}

// --------------------------------------------------------------- threads

int xct_t::attach_thread() {
  _core->acquire_1thread_xct_mutex();
  const int n = ++_core->_threads_attached;
  if (n > 1) {
    ++smthread_t::running_stats().mpl_attach_cnt;
    // A prepared transaction may have a second thread attached but not a third.
    w_assert(_core->_state != xct_prepared || n <= 2);
  }
  if (smthread_t* t = me_sm()) t->new_xct(this);
  _core->release_1thread_xct_mutex();
  return n;
}

// Returns how many threads remain attached, so 0 tells the caller that it was the last.
int xct_t::detach_thread() {
  _core->acquire_1thread_xct_mutex();
  const int n = --_core->_threads_attached;
  if (smthread_t* t = me_sm()) t->no_xct(this);
  _core->release_1thread_xct_mutex();
  return n;
}

int xct_t::num_threads() const { return _core->_threads_attached; }

// The caches kept by the transaction go to the first thread that asks, and their pointers are
// cleared so that no two threads share one. A second thread finds nothing kept and gets new ones.
// The descriptor cache argument is left untouched.
void xct_t::steal(lockid_t*& lock_hierarchy, sdesc_cache_t*&, xct_log_t*& xct_log) {
  acquire_1thread_xct_mutex();
  // A new hierarchy cache holds four null names.
  lock_hierarchy = _lock_cache ? _lock_cache : new lockid_t[4];
  if (lock_hierarchy == nullptr) W_FATAL(fcOUTOFMEMORY);
  _lock_cache = nullptr;
  xct_log = _xct_log ? _xct_log : new xct_log_t;
  _xct_log = nullptr;
  release_1thread_xct_mutex();
}

// The first caches to come back are kept for the next steal and later ones are deleted. The
// caller's pointers are cleared in both cases, since the caches are no longer the thread's to use.
void xct_t::stash(lockid_t*& lock_hierarchy, sdesc_cache_t*&, xct_log_t*& xct_log) {
  acquire_1thread_xct_mutex();
  if (_lock_cache == nullptr) {
    _lock_cache = lock_hierarchy;
  } else {
    delete[] lock_hierarchy;
  }
  lock_hierarchy = nullptr;
  if (_xct_log == nullptr) {
    _xct_log = xct_log;
  } else {
    delete xct_log;
  }
  xct_log = nullptr;
  release_1thread_xct_mutex();
}

void xct_t::acquire_1thread_xct_mutex() {
  acquire_unless_mine(_1thread_xct, smthread_t::running_stats().await_1thread_xct);
}

void xct_t::release_1thread_xct_mutex() { _1thread_xct.release(); }

w_rc_t xct_t::lockblock(timeout_in_ms timeout) {
  _core->acquire_1thread_xct_mutex();
  // The wait gives the mutex up while it sleeps, which lets lockunblock in, and has it again on
  // return. The result is held in rc and not returned at once, because the mutex has to be
  // released after a timeout too.
  w_rc_t rc = _core->_waiters.wait(_core->_1thread_xct, timeout);
  _core->release_1thread_xct_mutex();
  return rc;
}

void xct_t::lockunblock() {
  _core->acquire_1thread_xct_mutex();
  // Wakes every waiter, so each has to check for itself whether what it waited for has happened.
  _core->_waiters.broadcast();
  _core->release_1thread_xct_mutex();
}

bool xct_t::set_lock_cache_enable(bool enable) {
  W_COERCE(_lock_cache_enable_mutex.acquire());
  _lock_cache_enable = enable;
  _lock_cache_enable_mutex.release();
  // This is the new setting and not the former one, so it cannot serve to restore anything.
  return enable;
}

// ------------------------------------------------------------ lock level

smlevel_0::concurrency_t xct_t::default_lock_level = smlevel_0::t_cc_record;

smlevel_0::concurrency_t xct_t::get_lock_level() {
  _core->acquire_1thread_xct_mutex();
  const lockid_t::name_space_t ns = _lock_info->lock_level;
  _core->release_1thread_xct_mutex();
  switch (ns) {
    case lockid_t::t_record:
      return smlevel_0::t_cc_record;
    case lockid_t::t_page:
      return smlevel_0::t_cc_page;
    case lockid_t::t_store:
      return smlevel_0::t_cc_file;
    case lockid_t::t_vol:
      return smlevel_0::t_cc_vol;
    default:
      // lock_level stores only the four spaces above.
      W_FATAL(fcINTERNAL);
  }
}

void xct_t::lock_level(smlevel_0::concurrency_t level) {
  lockid_t::name_space_t ns = lockid_t::t_bad;
  switch (level) {
    case smlevel_0::t_cc_record:
      ns = lockid_t::t_record;
      break;
    case smlevel_0::t_cc_page:
      ns = lockid_t::t_page;
      break;
    case smlevel_0::t_cc_file:
      ns = lockid_t::t_store;
      break;
    case smlevel_0::t_cc_vol:
      ns = lockid_t::t_vol;
      break;
    default:
      // An unknown level leaves the present one in force. This keeps the stored value within the
      // four name spaces that get_lock_level can translate; it treats any other as fatal.
      return;
  }
  _core->acquire_1thread_xct_mutex();
  _lock_info->lock_level = ns;
  _core->release_1thread_xct_mutex();
}

// ------------------------------------------------------------ escalation

void xct_t::SetEscalationThresholds(int32_t page, int32_t store, int32_t volume) {
  int32_t* t = _core->_escalation_thresholds;  // volume, store, page
  // The array runs volume, store, page, the reverse of the parameters. A call with page 5, store
  // dontModifyThreshold and volume 100 sets t[2] to 5 and t[0] to 100 and leaves t[1] alone.
  if (volume != dontModifyThreshold) t[0] = volume;
  if (store != dontModifyThreshold) t[1] = store;
  if (page != dontModifyThreshold) t[2] = page;
}

void xct_t::GetEscalationThresholds(int32_t& page, int32_t& store, int32_t& volume) {
  const int32_t* t = _core->_escalation_thresholds;
  volume = t[0];
  store = t[1];
  page = t[2];
}

sm_escalation_t::sm_escalation_t(int32_t page, int32_t store, int32_t volume) {
  xct_t* x = xct();
  w_assert(x != nullptr);
  x->GetEscalationThresholds(_saved[0], _saved[1], _saved[2]);
  x->SetEscalationThresholds(page, store, volume);
}

sm_escalation_t::~sm_escalation_t() {
  // Goes to whatever transaction the thread has now, so the one saved from must still be attached
  // when the scope ends. The values are stored as page, store, volume, the order in which the
  // constructor read them.
  xct()->SetEscalationThresholds(_saved[0], _saved[1], _saved[2]);
}

// --------------------------------------------------------------- logging

bool xct_t::is_log_on() {
  smthread_t* t = me_sm();
  xct_log_t* l = t ? t->xct_log() : nullptr;
  // The switch belongs to the thread's xct_log_t and not to the transaction, so two threads of one
  // transaction can differ. A thread without such a record counts as having logging off.
  return l != nullptr && !l->xct_log_off();
}

// Returns the setting before the change. Nested callers work because each keeps its own former
// value and gives it to restore_log_state in reverse order.
xct_t::switch_t xct_t::set_log_state(switch_t s, bool&) {
  smthread_t* t = me_sm();
  xct_log_t* l = t ? t->xct_log() : nullptr;
  w_assert(l != nullptr);
  const switch_t old = l->xct_log_off() ? OFF : ON;
  l->xct_log_off() = s == OFF;
  return old;
}

void xct_t::restore_log_state(switch_t s, bool) {
  smthread_t* t = me_sm();
  xct_log_t* l = t ? t->xct_log() : nullptr;
  w_assert(l != nullptr);
  l->xct_log_off() = s == OFF;
}

xct_log_switch_t::xct_log_switch_t(xct_t::switch_t s) {
  if (smlevel_0::log == nullptr) return;
  ++smthread_t::running_stats().log_switches;
  if (xct_t* x = xct()) {
    _old = x->set_log_state(s, _nested);
    // From here the flag says that _old holds a setting to put back, and the destructor restores
    // only when it is set.
    _nested = true;
  }
}

xct_log_switch_t::~xct_log_switch_t() {
  if (smlevel_0::log == nullptr || !_nested) return;
  if (xct_t* x = xct()) x->restore_log_state(_old, false);
}

// -------------------------------------------------------------- the rest

w_rc_t xct_t::obtain_locks(lock_mode_t mode, int n, const lockid_t* ids) {
  sm_escalation_t no_escalation;
  for (int i = 0; i < n; ++i) W_DO(obtain_one_lock(mode, ids[i]));
  return RCOK;
}

w_rc_t xct_t::obtain_one_lock(lock_mode_t mode, const lockid_t& id) {
  sm_escalation_t no_escalation;
  w_assert(smlevel_0::lm != nullptr);
  // The lock must be free at once: with WAIT_IMMEDIATE a conflict is not waited out, and any error
  // ends in a dump of the lock table and a fatal stop.
  w_rc_t rc = smlevel_0::lm->lock(id, mode, t_long, WAIT_IMMEDIATE);
  if (rc.is_error()) {
    smlevel_0::lm->dump(std::cerr);
    std::cerr << "can't obtain lock " << rc << std::endl;
    W_FATAL(fcINTERNAL);
  }
  return RCOK;
}

void xct_t::check_lock_totals(int ex, int ix, int six, int extents) const {
  int a_ex = 0, a_ix = 0, a_six = 0, a_ext = 0;
  _lock_info->get_lock_totals(a_ex, a_ix, a_six, a_ext);
  // The arguments are the expected totals and the a_ values those held now. If all three lock
  // counts agree, the extents are not compared. With 3 exclusive and 5 IX expected but 3 and 2
  // held, the checks go on and pass as long as the extents match.
  if (ex == a_ex && ix == a_ix && six == a_six) return;
  // IX and SIX locks come back only with the locks that need them, so
  // their counts may differ; the exclusive ones may not be fewer.
  w_assert(ex <= a_ex);
  if (extents != a_ext) {
    std::cerr << "FATAL: " << std::endl
              << "nextents logged in xct_prepare_fi_log:" << extents << std::endl
              << "num_extents (extents locked) via xct_prepare_lk_log and xct_prepare_alk_logs : "
              << a_ext << std::endl;
    w_assert(extents == a_ext);
  }
}

void xct_t::force_readonly(bool on) {
  acquire_1thread_xct_mutex();
  _core->_forced_readonly = on;
  release_1thread_xct_mutex();
}

w_rc_t xct_t::enter2pc(const gtid_t& g) {
  // At most one thread may be attached. A second call for the same transaction fails with
  // eEXTERN2PCTHREAD and leaves the first global id in place.
  if (_core->_threads_attached >= 2) return RC(eTWOTRANS);
  w_assert(_core->_state == xct_active);
  if (_core->_global_tid) return RC(eEXTERN2PCTHREAD);
  _core->_global_tid = new gtid_t(g);
  return RCOK;
}

void xct_t::set_coordinator(const server_handle_t& h) {
  // The old handle is freed before h is copied, so h must not be the reference that
  // get_coordinator returned for this transaction.
  delete _core->_coord_handle;
  _core->_coord_handle = new server_handle_t(h);
}

void xct_t::set_alloced() {
  _core->acquire_1thread_xct_mutex();
  _core->_alloced_page = true;
  _core->release_1thread_xct_mutex();
}

void xct_t::note_file_page(const lpid_t& pid) {
  _core->acquire_1thread_xct_mutex();
  // Records go to a file's last page one after the other.
  std::vector<lpid_t>& pages = _core->_file_pages;
  // Only a repeat of the latest entry is dropped, so pages 4, 4, 5, 4 are kept as 4, 5, 4 and a
  // reader of the list has to expect duplicates.
  if (pages.empty() || !(pages.back() == pid)) pages.push_back(pid);
  _core->release_1thread_xct_mutex();
}

void xct_t::set_freed() {
  _core->acquire_1thread_xct_mutex();
  _core->_freed_page = true;
  _core->release_1thread_xct_mutex();
}

void xct_t::AddStoreToFree(const stid_t& stid) {
  _core->acquire_1thread_xct_mutex();
  _core->_storesToFree.push(new stid_list_elem_t(stid));
  _core->release_1thread_xct_mutex();
}

void xct_t::num_extents_marked_for_deletion(uint64_t& n) {
  n = 0;
  _core->acquire_1thread_xct_mutex();
  w_list_i<stid_list_elem_t> it(_core->_storesToFree);
  while (stid_list_elem_t* e = it.next()) {
    SmStoreMetaStats s;
    W_COERCE(io_m::get_store_meta_stats(e->stid, s));
    // The division is made for each store and drops the remainder: if ext_sz were 8, two stores
    // with 20 reserved pages each would add 2 and 2, not 5.
    n += s.numReservedPages / smlevel_0::ext_sz;
  }
  _core->release_1thread_xct_mutex();
}

void xct_t::AddLoadStore(const stid_t& stid) {
  _core->acquire_1thread_xct_mutex();
  _core->_loadStores.push(new stid_list_elem_t(stid));
  _core->release_1thread_xct_mutex();
}

// Log buffer operations forward to the implementation.
w_rc_t xct_t::get_logbuf(logrec_t*& r) { return _core->get_logbuf(r); }
void xct_t::give_logbuf(logrec_t* r, const page_p* page) { _core->give_logbuf(r, page); }
void xct_t::flush_logbuf() { _core->flush_logbuf(); }
lsn_t xct_t::anchor(bool grab_anchor) { return _core->anchor(grab_anchor); }
void xct_t::release_anchor(bool compensate) { _core->release_anchor(compensate); }
void xct_t::compensate(const lsn_t& lsn, bool undoable) { _core->compensate(lsn, undoable); }
void xct_t::compensate_undo(const lsn_t& lsn) { _core->compensate_undo(lsn); }
w_rc_t xct_t::rollback(lsn_t save_pt, w_rc_t* passed) { return _core->rollback(save_pt, passed); }
w_rc_t xct_t::save_point(lsn_t& lsn) { return _core->save_point(lsn); }
void xct_t::taking_back(bool on) { _core->taking_back(on); }
w_rc_t xct_t::keep_rollback_room(uint32_t bytes) { return _core->keep_rollback_room(bytes); }
w_rc_t xct_t::keep_rollback_room_once(const lpid_t& pid, uint32_t bytes) {
  return _core->keep_rollback_room_once(pid, bytes);
}
bool xct_t::rollback_room_kept_for(const lpid_t& pid) const {
  return _core->rollback_room_kept_for(pid);
}
bool xct_t::room_for_rollback_split(uint32_t bytes) {
  return _core->room_for_rollback_split(bytes);
}

void xct_t::keep_tmp_images() {
  // The set is made on first use and then stays until the transaction is destroyed. Each call
  // opens one more level, which needs its own release_tmp_images; that method relies on the set
  // having been made here.
  if (_tmp_images == nullptr) {
    _tmp_images = new (std::nothrow) tmp_images_t;
    if (_tmp_images == nullptr) W_FATAL(fcOUTOFMEMORY);
  }
  _tmp_images->open();
}

void xct_t::release_tmp_images(bool restore) { _tmp_images->close(restore); }

void xct_t::_keep_tmp_image(const page_p& page, bool fresh) {
  if (_tmp_images->depth() > 0) _tmp_images->changing(page, fresh);
}

// ---------------------------------------------------------- undo_scope_t

undo_scope_t::undo_scope_t() : _x(xct_t::me()) {
  if (_x == nullptr) return;
  W_COERCE(_x->save_point(_at));
  // The save point covers logged changes and the images cover temporary pages, whose changes are
  // not logged. A failure needs both to put everything back.
  _x->keep_tmp_images();
}

undo_scope_t::~undo_scope_t() {
  // On success the changes stay and the images pass to an enclosing level, if there is one. After
  // fail the pointer is null, so the level is not closed twice.
  if (_x != nullptr) _x->release_tmp_images(false);
}

w_rc_t undo_scope_t::fail(const w_rc_t& rc) {
  if (_x == nullptr) return rc;
  // Nothing logged since the start, nothing to roll back (and no
  // descriptors to drop).
  if (smlevel_0::log != nullptr && smlevel_0::logging_enabled && _at < _x->last_lsn()) {
    // An undo the index refused is in the error log; the rest is undone.
    w_rc_t passed;
    W_COERCE(_x->rollback(_at, &passed));
  }
  // The images go back after the rollback. A page made fresh within the scope has no image, and it
  // is the rollback of its allocation that takes it away.
  _x->release_tmp_images(true);
  // The scope is spent from here on: its destructor does nothing, and another call of fail only
  // returns the error it is given.
  _x = nullptr;
  return rc;
}

std::ostream& operator<<(std::ostream& o, const xct_t& x) {
  o << *x._core << "\n";
  PrintSmthreadsOfXct p(o, &x);
  smthread_t::for_each_smthread(p);
  return o;
}
