// The coordinator's decision tables and their lookups; see coord_log.h.
#include "dist/coord_log.h"

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "base/smthread.h"
#include "errlog.h"
#include "interface/sm.h"
#include "log/log.h"
#include "vec_t.h"
#include "w_base.h"
#include "w_endian.h"

namespace {

// Each table below has one row per server state, and its numbers are cast straight to
// coord_action, eval_class or coord_state. Renumbering one of those enums would silently change
// what the cells mean.
constexpr int kRows = 7;  // server states 0..6
constexpr int kCols = 5;  // coordinator states 0..4

// Columns: done, voting, aborting, committing, awaiting.
constexpr int32_t action_table[kRows * kCols] = {
    4, 4, 4, 4, 4,  // ss_bad
    0, 0, 2, 3, 4,  // ss_prepared
    0, 0, 0, 4, 4,  // ss_aborted
    0, 0, 0, 0, 4,  // ss_committed
    0, 1, 2, 4, 4,  // ss_active
    0, 0, 0, 0, 4,  // ss_readonly
    0, 1, 0, 0, 4,  // ss_died
};

// Under presumed nothing a dead server is sent the decision again.
constexpr int32_t PNaction_table[kRows * kCols] = {
    4, 4, 4, 4, 4,  // ss_bad
    0, 0, 2, 3, 4,  // ss_prepared
    0, 0, 0, 4, 4,  // ss_aborted
    0, 0, 0, 0, 4,  // ss_committed
    0, 1, 2, 4, 4,  // ss_active
    0, 0, 0, 0, 4,  // ss_readonly
    0, 1, 2, 3, 4,  // ss_died
};

// While aborting, a dead server is sent no abort and none is awaited from
// it either (settled, not pending): it learns the outcome when it is back
// and asks, and an abort over it ends without waiting out the time-out.
constexpr int32_t eval_table[kRows * kCols] = {
    1, 1, 1, 1, 1,  // ss_bad
    1, 2, 0, 0, 2,  // ss_prepared
    2, 2, 2, 1, 2,  // ss_aborted
    2, 2, 3, 2, 2,  // ss_committed
    1, 0, 0, 1, 1,  // ss_active
    2, 2, 2, 2, 2,  // ss_readonly
    2, 4, 2, 0, 2,  // ss_died
};

// Differs from eval_table in three cells: an active server while awaiting is settled (2, not 1),
// and a dead server while aborting or committing is pending unless stopped (4, not 2 and 0). This
// fits PNaction_table, which sends the dead server the decision again.
constexpr int32_t PNeval_table[kRows * kCols] = {
    1, 1, 1, 1, 1,  // ss_bad
    1, 2, 0, 0, 2,  // ss_prepared
    2, 2, 2, 1, 2,  // ss_aborted
    2, 2, 3, 2, 2,  // ss_committed
    1, 0, 0, 1, 2,  // ss_active
    2, 2, 2, 2, 2,  // ss_readonly
    2, 4, 4, 4, 2,  // ss_died
};

// Both protocols.
constexpr int32_t state_table[kRows * kCols] = {
    6, 6, 6, 6, 6,  // ss_bad
    6, 1, 2, 3, 7,  // ss_prepared
    7, 2, 2, 6, 7,  // ss_aborted
    7, 1, 6, 3, 7,  // ss_committed
    6, 1, 2, 6, 6,  // ss_active
    7, 1, 2, 7, 7,  // ss_readonly
    7, 1, 2, 3, 4,  // ss_died
};

// Prepared (1) and committing (3) give 1 * 5 + 3 = 8, which is ca_commit in action_table. The
// column is checked by itself because a column of 5 in rows 0 to 5 would still land inside the
// array, on the next row's done cell.
int cell(server_state s, coord_state c) {
  w_assert(s >= 0 && s < kRows);
  w_assert(c >= 0 && c < kCols);
  return s * kCols + c;
}

}  // namespace

coord_action action_lookup(commit_protocol proto, server_state s, coord_state c) {
  const int32_t* t = proto == presumed_abort ? action_table : PNaction_table;
  return static_cast<coord_action>(t[cell(s, c)]);
}

eval_class eval_lookup(commit_protocol proto, server_state s, coord_state c) {
  const int32_t* t = proto == presumed_abort ? eval_table : PNeval_table;
  return static_cast<eval_class>(t[cell(s, c)]);
}

// The result may be cs_fatal (6) or cs_retrans (7). The caller must test for these before using
// the result as a state, as cell accepts no column above 4.
coord_state state_lookup(server_state s, coord_state c) {
  return static_cast<coord_state>(state_table[cell(s, c)]);
}

// ---- Records ----

size_t coord_record::make_key(const gtid_t& id, int32_t server, uint8_t* out) {
  const uint32_t len = id.length();
  w_assert(len > 0 && len <= gtid_t::capacity);
  // Big-endian words make byte order follow numeric order, so the head (0) sorts before server 1,
  // and server 255 before server 256.
  w_be::store32(out, len);
  std::memcpy(out + 4, id.data_at_offset(0), len);
  w_be::store32(out + 4 + len, static_cast<uint32_t>(server));
  return 8 + len;
}

void coord_record::store_head(uint8_t* out, int32_t numthreads, coord_state cs) {
  w_be::store32(out, static_cast<uint32_t>(numthreads));
  w_be::store32(out + 4, static_cast<uint32_t>(cs));
}

bool coord_record::load_head(const uint8_t* in, size_t len, int32_t& numthreads, coord_state& cs) {
  if (len != head_size) return false;
  const int32_t n = static_cast<int32_t>(w_be::load32(in));
  const int32_t c = static_cast<int32_t>(w_be::load32(in + 4));
  // The outputs are assigned only after this check, so a refused value leaves the caller's
  // variables as they were. The bounded count also lets _get size its vector from it.
  if (n < 1 || n > max_servers || !valid_coord_state(c)) return false;
  numthreads = n;
  cs = static_cast<coord_state>(c);
  return true;
}

size_t coord_record::store_server(uint8_t* out, server_state s, const server_handle_t& name) {
  const uint32_t n = name.length();
  w_be::store32(out, static_cast<uint32_t>(s));
  w_be::store32(out + 4, n);
  std::memcpy(out + 8, name.data_at_offset(0), n);
  return 8 + n;
}

bool coord_record::load_server(const uint8_t* in, size_t len, server_state& s,
                               server_handle_t& name) {
  // The lower bound comes first so that both words can be read and len - 8 below cannot wrap. The
  // upper bound keeps n within the capacity of name.
  if (len < 8 || len > max_server_size) return false;
  const int32_t st = static_cast<int32_t>(w_be::load32(in));
  const uint32_t n = w_be::load32(in + 4);
  if (!valid_server_state(st) || n != len - 8) return false;
  s = static_cast<server_state>(st);
  name.set_length(0);
  name.append(in + 8, n);
  return true;
}

// ---- log_entry ----

w_rc_t coord_force_log() {
  if (smlevel_0::log == nullptr) return w_rc_t();
  // Read before yielding, so that it covers the commit coord_in_own_xct has just made but not what
  // others add meanwhile. If it is 500 and the durable LSN has reached 620 when this thread
  // resumes, no second force is made.
  const lsn_t end = smlevel_0::log->curr_lsn();
  sthread_t::yield();
  if (end < smlevel_0::log->durable_lsn() || end == smlevel_0::log->durable_lsn()) {
    return w_rc_t();  // covered by a force made meanwhile
  }
  return smlevel_0::log->flush_all();
}

w_rc_t coord_destroy_all(const stid_t& store, const cvec_t& key) {
  int removed = 0;
  w_rc_t rc = os_m::_destroy_all_assoc(store, key, removed);
  // Turning not-found into success lets the writers below replace a record by destroying and
  // creating it, whether or not one was there, and lets a removal be repeated.
  if (rc.is_error() && rc.err_num() == fcNOTFOUND) return w_rc_t();
  return rc;
}

namespace {

struct record_key {
  uint8_t bytes[coord_record::max_key];
  size_t len;
  record_key(const gtid_t& id, int32_t server) : len(coord_record::make_key(id, server, bytes)) {}
  cvec_t vec() const { return cvec_t(bytes, len); }
};

w_rc_t damaged(const gtid_t& id, const char* what) {
  std::ostringstream o;
  o << "coordinator log: damaged " << what << " of gtid ";
  id.print(o);
  twopc_log_error(o.str());
  return RC(fcINTERNAL);
}

}  // namespace

// The servers start as ss_bad, which both evaluation tables class as impossible in each column, so
// add_server has to fill each slot before evaluate is used. Nothing reaches the store until put.
log_entry::log_entry(const stid_t& store, const gtid_t& id, int count, commit_protocol proto)
    : _store(store),
      _numthreads(count),
      _coord_state(cs_voting),
      _tid(id),
      _state_dirty(true),
      _info(static_cast<size_t>(count)),
      _proto(proto) {
  w_assert(count >= 1 && id.length() > 0);
}

log_entry::log_entry(const stid_t& store, const gtid_t& id, commit_protocol proto)
    : _store(store), _coord_state(cs_done), _tid(id), _proto(proto) {
  w_assert(id.length() > 0);
  // The one place where _error is set. After a failed read the entry has no servers, and later
  // reads and writes return this error without touching the store.
  _error = get();
}

// Reads the head first, as its count says how many server records to look up, and collects
// everything in locals. The members change only once the last record has been accepted, so a
// failed reread leaves the entry as it was.
w_rc_t log_entry::_get() {
  const record_key head(_tid, 0);
  uint8_t buf[coord_record::max_server_size];
  uint32_t len = coord_record::head_size;
  bool found = false;
  W_DO(os_m::_find_assoc(_store, head.vec(), buf, len, found));
  if (!found) return RC(fcNOTFOUND);
  int32_t n;
  coord_state cs;
  if (!coord_record::load_head(buf, len, n, cs)) return damaged(_tid, "head record");
  std::vector<valuetype2> info(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    const record_key key(_tid, i);
    // len carries the buffer size in and the record size out, so it is reset for each server.
    // Otherwise a 12-byte record for "beta" would leave too little room for the 13 bytes of
    // "gamma".
    len = sizeof buf;
    W_DO(os_m::_find_assoc(_store, key.vec(), buf, len, found));
    // Every server record is written with its head; one missing or
    // unreadable means the entry cannot be trusted to drive a decision.
    if (!found || !coord_record::load_server(buf, len, info[i - 1].state, info[i - 1].addr)) {
      return damaged(_tid, "server record");
    }
  }
  _info.swap(info);
  _numthreads = n;
  _coord_state = cs;
  _persistent = true;
  _state_dirty = false;
  _rest_dirty = false;
  return w_rc_t();
}

w_rc_t log_entry::get() {
  if (_error.is_error()) return _error;
  return coord_in_own_xct([this] { return _get(); });
}

w_rc_t log_entry::_put_state() {
  if (!_state_dirty) return w_rc_t();
  const record_key key(_tid, 0);
  uint8_t val[coord_record::head_size];
  coord_record::store_head(val, _numthreads, _coord_state);
  // The index is unique, so the old head is destroyed before the new one is created. If the create
  // fails, the abort of the surrounding transaction brings the old record back.
  W_DO(coord_destroy_all(_store, key.vec()));
  W_DO(os_m::_create_assoc(_store, key.vec(), cvec_t(val, sizeof val)));
  _state_dirty = false;
  return w_rc_t();
}

w_rc_t log_entry::_put_server(int i) {
  const record_key key(_tid, i);
  uint8_t val[coord_record::max_server_size];
  const size_t n = coord_record::store_server(val, _info[i - 1].state, _info[i - 1].addr);
  W_DO(coord_destroy_all(_store, key.vec()));
  return os_m::_create_assoc(_store, key.vec(), cvec_t(val, n));
}

w_rc_t log_entry::put() {
  if (_error.is_error()) return _error;
  _state_dirty = true;  // the whole entry: the head always goes with it
  w_rc_t rc = coord_in_own_xct([this] {
    W_DO(_put_state());
    for (int i = 1; i <= _numthreads; ++i) W_DO(_put_server(i));
    return w_rc_t();
  });
  if (rc.is_error()) {
    // _put_state cleared the flag inside a transaction that may not have reached the log, so it is
    // raised again for the next write to include the head.
    _state_dirty = true;
    return rc;
  }
  _persistent = true;
  _rest_dirty = false;
  return w_rc_t();
}

w_rc_t log_entry::put_partial(int i, bool lazy) {
  if (_error.is_error()) return _error;
  if (!_persistent) return w_rc_t();
  // An i of 0 picks no server, which is how put_state writes the head alone. When both records are
  // due they share one transaction, so a crash cannot keep one without the other.
  const bool server = i >= 1 && i <= _numthreads && _rest_dirty;
  if (!server && !_state_dirty) return w_rc_t();  // nothing changed
  W_DO(coord_in_own_xct(
      [&] {
        if (server) W_DO(_put_server(i));
        return _put_state();
      },
      lazy));
  if (server) _rest_dirty = false;
  return w_rc_t();
}

w_rc_t log_entry::put_state() { return put_partial(0); }

w_rc_t log_entry::_remove() {
  for (int i = 0; i <= _numthreads; ++i) {
    const record_key key(_tid, i);
    W_DO(coord_destroy_all(_store, key.vec()));
  }
  return w_rc_t();
}

w_rc_t log_entry::remove(bool lazy) {
  if (_error.is_error()) return _error;
  W_DO(coord_in_own_xct([this] { return _remove(); }, lazy));
  // Cleared only after success. From then on put_partial writes nothing, so a late acknowledgement
  // cannot leave a server record behind with no head.
  _persistent = false;
  return w_rc_t();
}

w_rc_t log_entry::locate(const server_handle_t& name, int& i) const {
  for (int k = 0; k < _numthreads; ++k) {
    const server_handle_t& a = _info[k].addr;
    // Comparing lengths first keeps memcmp within both names and stops "b" from matching "bb". i
    // is left alone when no name matches.
    if (a.length() == name.length() &&
        std::memcmp(a.data_at_offset(0), name.data_at_offset(0), a.length()) == 0) {
      i = k + 1;
      return w_rc_t();
    }
  }
  return RC(fcNOTFOUND);
}

void log_entry::add_server(int i, const server_handle_t& name) {
  w_assert(i >= 1 && i <= _numthreads);
  _info[i - 1].addr = name;
  _info[i - 1].state = ss_active;
  _rest_dirty = true;
}

w_rc_t log_entry::set_server_acked(int i, message_type_t acked) {
  w_assert(acked == smsg_abort || acked == smsg_commit);
  _info[i - 1].state = acked == smsg_abort ? ss_aborted : ss_committed;
  _rest_dirty = true;
  // Lost in a crash, the server is sent the decision again and acknowledges
  // it as unknown: no force needed.
  return put_partial(i, true);
}

// Changes memory only; the caller writes the result with put_partial. Numbers above vote_commit
// are refused before the dead-server step, so a value that is no vote cannot revive a server.
vote_outcome log_entry::record_server_vote(int i, uint32_t vote) {
  valuetype2& s = _info[i - 1];
  if (vote > vote_commit) return vote_outcome::refused;
  // A vote from a server held dead proves its node is back: it is taken
  // as from a server still taking part.
  if (s.state == ss_died) s.state = ss_active;
  switch (s.state) {
    case ss_active:
      s.state = vote == vote_commit     ? ss_prepared
                : vote == vote_readonly ? ss_readonly
                                        : ss_aborted;
      _rest_dirty = true;
      return vote_outcome::recorded;
    case ss_prepared:
    case ss_committed:
      if (vote == vote_commit) break;
      return vote_outcome::refused;
    case ss_aborted:
      // Under presumed abort servers are marked aborted as soon as the
      // abort goes out, so their commit vote may still arrive.
      if (vote == vote_abort || vote == vote_bad ||
          (vote == vote_commit && _proto == presumed_abort && _coord_state == cs_aborting)) {
        break;
      }
      return vote_outcome::refused;
    case ss_readonly:
      if (vote == vote_readonly) break;
      return vote_outcome::refused;
    default:
      return vote_outcome::refused;
  }
  smthread_t::running_stats().c_replies_dropped++;
  return vote_outcome::repeated;
}

void log_entry::record_server_recovered(int i, server_state s) {
  _info[i - 1].state = s;
  _rest_dirty = true;
}

// The earlier state is overwritten. A prepared server in cs_voting was settled (2); marked dead it
// becomes pending unless stopped (4), and so is awaited again.
void log_entry::record_server_died(int i) {
  _info[i - 1].state = ss_died;
  _rest_dirty = true;
}

void log_entry::set_state(coord_state cs) {
  if (cs != _coord_state) {
    _coord_state = cs;
    _state_dirty = true;
  }
}

// Takes the state to judge as an argument, so a caller can weigh a state before storing it with
// set_state. An entry in error also gives 0, so error() has to be checked before a 0 is read as
// nobody awaited. Impossible servers are logged but not counted.
int log_entry::evaluate(coord_state cs, bool stop) {
  if (_error.is_error()) return 0;
  int pending = 0;
  for (int k = 0; k < _numthreads; ++k) {
    switch (eval_lookup(_proto, _info[k].state, cs)) {
      case ev_pending:
        ++pending;
        break;
      case ev_impossible:
        twopc_log_error("Two-phase commit protocol error: server " + std::to_string(k + 1) +
                        " state " + std::to_string(_info[k].state) + " in coord state " +
                        std::to_string(cs));
        break;
      case ev_settled:
        break;
      case ev_mixed:
        _mixed = true;
        break;
      case ev_pending_unless_stop:
        if (stop) return 0;
        ++pending;
        break;
    }
  }
  return pending;
}

// An entry with no servers answers true for any state, since 0 equals 0, so after a failed read
// error() has to be looked at first.
bool log_entry::is_only(server_state s) const { return is_state(s) == _numthreads; }

bool log_entry::is_either(server_state a, server_state b) const {
  // Without the a == b case a state would be counted twice: with 2 of 4 servers prepared,
  // is_either(ss_prepared, ss_prepared) would reach 4 and answer true.
  return is_state(a) + (a == b ? 0 : is_state(b)) == _numthreads;
}

int log_entry::is_state(server_state s) const {
  int n = 0;
  for (int k = 0; k < _numthreads; ++k) n += _info[k].state == s;
  return n;
}

void log_entry::dump(std::ostream& o) const {
  o << "tid: ";
  _tid.print(o);
  o << "\nnumthreads: " << _numthreads << "\nstate: " << _coord_state
    << "\npersistent: " << _persistent << "\nstate dirty: " << _state_dirty
    << "\nrest dirty: " << _rest_dirty << "\nmixed: " << _mixed << "\nerror: " << _error << "\n";
  for (int k = 0; k < _numthreads; ++k) o << "     " << k + 1 << ": " << _info[k].state << "\n";
}
