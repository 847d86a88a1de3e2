// Two-phase commit messages: value names and the checked wire form of
// message_t (the layout table lives in participant.h); the participant base
// class's receiving, tracing and sending, and its worker-thread registry.
#include "dist/participant.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "comm_errors.h"
#include "errlog.h"
#include "w_endian.h"

// Converts two-phase-commit messages to and from their wire form, passes them between a
// participant and the messaging layer, and keeps the participant's worker threads. An incoming
// buffer is decoded and checked, its sender's name is looked up and compared with the connection's
// origin, and then the message is counted, traced and given to handle_message. send_message goes
// the other way: trace, sender name, count, encode, send. The thread kind tells which side is
// speaking, and so which messages are acceptable and which error counters move. The thread list is
// guarded by the participant's mutex, which is released before waiting for a thread to end. A kind
// outside the table is named "bad" here.
const char* coord_thread_kind_name(int32_t kind) {
  static const char* const names[] = {"bad",
                                      "coord msg reply handler",
                                      "coord commit 1 tx",
                                      "coord abort 1 tx",
                                      "coord recover",
                                      "coord reaper",
                                      "subord recover",
                                      "subord msg handler"};
  if (kind < 0 || kind > subord_message_handler) return names[0];
  return names[kind];
}

void message_t::clear() {
  _typ = smsg_bad;
  error_num = 0;
  sequence = 0;
  stamp = stamp_t{};
  _u = 0;
  _gtid.clear();
  _server_handle.clear();
}

// Drops the sender along with the old id, so a reused message needs put_sender again after this
// call.
void message_t::put_tid(const gtid_t& id) {
  _gtid = id;
  _server_handle.clear();
}

void message_t::put_sender(const server_handle_t& name) {
  w_assert(_gtid.length() > 0);
  _server_handle = name;
}

const server_handle_t& message_t::sender() const {
  w_assert(_gtid.length() > 0);
  return _server_handle;
}

// Requires the same two non-zero lengths that from_wire demands, so a message that passes here is
// not refused by its receiver for an empty id or sender.
void message_t::audit(bool check) const {
  if (check) w_assert(_gtid.length() > 0 && _server_handle.length() > 0);
}

namespace {

// Writes a length word and the whole capacity of an opaque quantity; bytes
// past the length go out as zeros so no stale memory leaves the process.
template <uint32_t N>
void store_opaque(uint8_t* out, const opaque_quantity<N>& q) {
  // The field takes 4 + N bytes whatever the length. With N = 256 and a 34-byte id that is the
  // length word, 34 bytes of id and 222 zeros.
  const uint32_t len = q.length();
  w_be::store32(out, len);
  std::memcpy(out + 4, q.data_at_offset(0), len);
  std::memset(out + 4 + len, 0, N - len);
}

// Trusts the length word: the caller must have checked that it is at most N, as from_wire does
// before calling.
template <uint32_t N>
void load_opaque(const uint8_t* in, opaque_quantity<N>& q) {
  const uint32_t len = w_be::load32(in);
  q.set_length(len);
  std::memcpy(q.data_at_offset(0), in + 4, len);
}

}  // namespace

// `out` must have room for wire_size bytes. Numbers go out big-endian, so both ends agree whatever
// their native byte order.
void message_t::to_wire(uint8_t* out) const {
  audit(true);
  w_be::store32(out + off_typ, _typ);
  w_be::store32(out + off_error, error_num);
  w_be::store32(out + off_sequence, sequence);
  w_be::store32(out + off_sec, stamp.sec);
  w_be::store32(out + off_usec, stamp.usec);
  w_be::store32(out + off_u, _u);
  store_opaque(out + off_gtid, _gtid);
  store_opaque(out + off_sender, _server_handle);
}

// Every check is done on local values before the first member is assigned, so a refused message
// leaves *this as it was. `why` may be null; otherwise it is set only on refusal, to a string
// literal the caller need not free.
w_rc_t message_t::from_wire(const uint8_t* in, size_t len, const char** why) {
  const char* unused;
  const char*& reason = why ? *why : unused;
  if (len != wire_size) {
    reason = "wrong size";
    return RC(ocommBADSIZE);
  }
  const uint32_t typ = w_be::load32(in + off_typ);
  const uint32_t err = w_be::load32(in + off_error);
  const uint32_t u = w_be::load32(in + off_u);
  const uint32_t gtid_len = w_be::load32(in + off_gtid);
  const uint32_t sender_len = w_be::load32(in + off_sender);
  // Takes sreply_status as the highest type: one added after it would be refused until this bound
  // is moved.
  if (typ == smsg_bad || typ > sreply_status) {
    reason = "unknown message type";
    return RC(ePROTOCOL);
  }
  // These length limits must hold before load_opaque runs, since it copies as many bytes as the
  // length word says.
  if (gtid_len == 0 || gtid_len > gtid_t::capacity) {
    reason = "bad global transaction id length";
    return RC(ePROTOCOL);
  }
  if (sender_len == 0 || sender_len > server_handle_t::capacity) {
    reason = "bad sender name length";
    return RC(ePROTOCOL);
  }
  // Only a message without an error has its _u checked. With error_num set, _u is taken over as it
  // came, so a handler has to look at the error first.
  if (err == 0) {
    if (typ == sreply_ack && u != smsg_abort && u != smsg_commit) {
      reason = "acknowledges neither commit nor abort";
      return RC(ePROTOCOL);
    }
    if ((typ == sreply_vote || typ == sreply_status) && u > vote_commit) {
      reason = "unknown vote";
      return RC(ePROTOCOL);
    }
  }
  _typ = typ;
  error_num = err;
  sequence = w_be::load32(in + off_sequence);
  stamp.sec = w_be::load32(in + off_sec);
  stamp.usec = w_be::load32(in + off_usec);
  _u = u;
  load_opaque(in + off_gtid, _gtid);
  load_opaque(in + off_sender, _server_handle);
  return w_rc_t();
}

std::ostream& operator<<(std::ostream& o, const message_t::stamp_t& s) {
  return o << s.sec << "." << s.usec;
}

// Without an error log the line is dropped. It is passed as an argument to "%s" because it may
// hold text from a message, in which a percent sign must not act as a format.
void twopc_log_error(const std::string& line) {
  if (smlevel_0::errlog != nullptr) smlevel_0::errlog->log(log_error, "%s", line.c_str());
}

w_rc_t twopc_decode(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    uint32_t* dropped) {
  const bool subord = is_subordinate_side(kind);
  // Decodes into a local copy; `m` is assigned only after all checks pass and keeps its old value
  // on refusal.
  message_t in;
  in.clear();
  const char* why = "";
  w_rc_t rc = in.from_wire(bytes, len, &why);
  if (!rc.is_error()) {
    // Relies on the request types lying together between smsg_prepare and smsg_commit; everything
    // else from_wire accepts counts as a reply.
    const bool request = in._typ >= smsg_prepare && in._typ <= smsg_commit;
    // Requests belong to subordinates and replies to the coordinator. A vote reaching a
    // subordinate gives request = false and subord = true, and is refused.
    if (request != subord) {
      why = subord ? "a reply sent to a subordinate" : "a request sent to the coordinator";
      rc = RC(ePROTOCOL);
    }
  }
  // Both kinds of refusal meet here, so each gives one log line and one step of the caller's
  // counter, if there is one.
  if (rc.is_error()) {
    std::ostringstream o;
    if (len != message_t::wire_size) {
      o << "Coord message wrong size " << len << ", expecting size " << message_t::wire_size;
    } else {
      o << "dropped two-phase-commit message: " << why;
    }
    twopc_log_error(o.str());
    if (dropped != nullptr) ++*dropped;
    return rc;
  }
  m = in;
  return w_rc_t();
}

w_rc_t twopc_accept(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    sm2pc_stats_t& summary, uint32_t* dropped) {
  // W_DO returns at once on a refusal, so a dropped message never reaches the summary.
  W_DO(twopc_decode(kind, bytes, len, m, dropped));
  twopc_count_received(kind, m, summary);
  return w_rc_t();
}

void twopc_count_received(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary) {
  // A message with an error is counted as an error only, whatever its type: a failed vote reaching
  // the coordinator adds to c_errors_recd and not to c_votes_recd.
  if (m.error_num != 0) {
    ++(is_subordinate_side(kind) ? summary.s_errors_recd : summary.c_errors_recd);
    return;
  }
  switch (m._typ) {
    case smsg_prepare:
      ++summary.s_prepare_recd;
      break;
    case smsg_abort:
      ++summary.s_abort_recd;
      break;
    case smsg_commit:
      ++summary.s_commit_recd;
      break;
    case sreply_ack:
      ++summary.c_acks_recd;
      break;
    case sreply_vote:
      ++summary.c_votes_recd;
      break;
    case sreply_status:
      ++summary.c_status_recd;
      break;
  }
}

// Mirror of twopc_count_received: requests are counted for the coordinator and replies for the
// subordinate, by type alone. `kind` matters only for errors.
void twopc_count_sent(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary) {
  if (m.error_num != 0) {
    ++(is_subordinate_side(kind) ? summary.s_errors_sent : summary.c_errors_sent);
    return;
  }
  switch (m._typ) {
    case smsg_prepare:
      ++summary.c_prepare_sent;
      break;
    case smsg_abort:
      ++summary.c_abort_sent;
      break;
    case smsg_commit:
      ++summary.c_commit_sent;
      break;
    case sreply_ack:
      ++summary.s_acks_sent;
      break;
    case sreply_vote:
      ++summary.s_votes_sent;
      break;
    case sreply_status:
      ++summary.s_status_sent;
      break;
  }
}

bool twopc_tracing() {
  return smlevel_0::errlog != nullptr && smlevel_0::errlog->getloglevel() >= log_info;
}

namespace {

// Uses errlog without a null check, so tracing code may run only after twopc_tracing() has
// returned true.
void log_info_line(const std::string& line) {
  smlevel_0::errlog->log(log_info, "%s", line.c_str());
}

uint32_t running_thread_id() {
  const sthread_t* t = sthread_t::me();
  // Zero stands for a caller that is not running on an sthread.
  return t != nullptr ? t->id() : 0;
}

// "<stamp> <thread>: <what> t:<type> [a:|v:<u>] s:<seq> e:<err>".
std::string trace_head(const message_t& m, const char* what) {
  std::ostringstream o;
  o << m.stamp << " " << running_thread_id() << ":" << what << m._typ;
  if (m._typ == sreply_ack) o << " a:" << m._u;
  if (m._typ == sreply_vote || m._typ == sreply_status) o << " v:" << m._u;
  o << " s:" << m.sequence << " e:" << m.error_num;
  return o.str();
}

// The four trace lines of one message: its head, the peer it came from or
// goes to with the peer's name, the endpoint in slot 0 of the box that
// travels with it (or `empty`), and its global id.
void trace_message(const message_t& m, const char* what, const char* peer_label,
                   const Endpoint& peer, const server_handle_t& peer_name, const char* box_label,
                   const EndpointBox& box, const char* empty) {
  log_info_line(trace_head(m, what));
  std::ostringstream o;
  o << "    " << peer_label << peer << "(";
  peer_name.print(o);
  o << ")";
  log_info_line(o.str());
  std::ostringstream b;
  b << "    " << box_label;
  Endpoint slot0;
  // The size is tested before slot 0 is read; a slot that cannot be read prints the same text as
  // an empty box.
  if (box.size() > 0 && !box.get(0, slot0).is_error()) {
    b << slot0;
  } else {
    b << empty;
  }
  log_info_line(b.str());
  std::ostringstream g;
  g << "    "
    << " gtid:";
  m.tid().print(g);
  log_info_line(g.str());
}

// A send failure the caller hears of: the messaging layer's own errors and
// those of the operating system. Anything else is a broken invariant here.
bool send_error_returned(uint32_t err) {
  return (err >= ocommGENERIC && err <= ocommERRMAX) || err == fcOS || err == fcWIN32;
}

}  // namespace

name_ep_map::~name_ep_map() = default;
tid_gtid_map::~tid_gtid_map() = default;

// ---- twopc_thread_t

twopc_thread_t::twopc_thread_t(participant* party, coord_thread_kind purpose, bool on_the_fly)
    : smthread_t(t_regular, false, false, "2PC____________________", WAIT_FOREVER),
      _on_the_fly(on_the_fly),
      _purpose(purpose),
      _proto(party != nullptr ? party->proto() : presumed_abort),
      _party(party),
      _mutex("2PC____________________"),
      _2pcstats(new sm2pc_stats_t()),
      _condition("2PC____________________") {}

twopc_thread_t::~twopc_thread_t() {
  // The thread's private counters are added to the global summary before they are freed, so its
  // counts outlive it.
  smlevel_0::stats->summary_2pc += *_2pcstats;
  delete _2pcstats;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The thread list needs the position of the link inside each element. The class is not
// standard-layout, hence the silenced offsetof warning.
size_t twopc_thread_t::link_offset() { return offsetof(twopc_thread_t, _list_link); }
#pragma GCC diagnostic pop

void twopc_thread_t::vtable_collect(vtable_info_t& row) {
  smthread_t::vtable_collect(row);
  row.set_string(129, coord_thread_kind_name(_purpose));
}

// Only sets the flag, under the mutex that retired() reads it with. A thread asleep on its
// condition does not notice until wake() is called.
void twopc_thread_t::retire() {
  W_COERCE(_mutex.acquire());
  _retire = true;
  _mutex.release();
}

bool twopc_thread_t::retired() {
  W_COERCE(_mutex.acquire());
  const bool r = _retire;
  _mutex.release();
  return r;
}

void twopc_thread_t::wake() { _condition.signal(); }

void twopc_thread_t::set_thread_error(int code) {
  _error = RC(static_cast<uint32_t>(code));
  _condition.signal();
}

void twopc_thread_t::rename_all(const char* name, const char* condition_name) {
  rename(name);
  _mutex.rename(name);
  _condition.rename(condition_name != nullptr ? condition_name : name);
}

// ---- participant

namespace {

// Retires t and waits for its end; a thread that was never started has
// nothing to wait for.
void stop_and_wait(twopc_thread_t* t) {
  // The flag is set before the signal, so that a thread woken by it finds itself retired and does
  // not go back to waiting.
  t->retire();
  t->wake();  // a thread waiting for work would otherwise never look
  if (t->status() != sthread_t::t_virgin) W_COERCE(t->wait());
}

}  // namespace

participant::participant(commit_protocol proto, name_ep_map* map)
    : _proto(proto),
      _mutex("participant"),
      _meBox(1),
      _threads(twopc_thread_t::link_offset()),
      _name_ep_map(map) {
  w_assert(proto == presumed_nothing || proto == presumed_abort);
  // receive() uses the map without testing it, so a null map is stopped here.
  w_assert(map != nullptr);
}

participant::~participant() {
  W_COERCE(_mutex.acquire());
  while (twopc_thread_t* t = _threads.pop()) {
    // The mutex is released while waiting: a worker that needs the registry on its way out could
    // otherwise never finish. The popped thread is already out of the list, so nobody else can
    // find it there.
    _mutex.release();
    stop_and_wait(t);
    delete t;
    W_COERCE(_mutex.acquire());
  }
  _mutex.release();
  _meBox.clear();  // the creator keeps _me's reference
}

void participant::_init_base() {
  // The caller must hold the mutex. Slot 0 of the box receives this participant's own endpoint,
  // and a failure to set it is treated as fatal.
  w_assert(_mutex.is_mine());
  _error = _meBox.set(0, _me);
  if (_error.is_error()) W_COERCE(_error);
}

w_rc_t participant::receive(coord_thread_kind kind, Buffer& buf, EndpointBox&, EndpointBox& reply,
                            const Origin& origin) {
  message_t m;
  m.clear();
  // A negative size becomes 0 before the cast; cast directly it would turn into a huge length.
  // Zero then fails the ordinary size check.
  W_DO(twopc_decode(kind, buf.start(), static_cast<size_t>(buf.size() < 0 ? 0 : buf.size()), m));
  server_handle_t sender = m.sender();
  Endpoint from;
  // A message from an unknown server is logged and reported as handled, without reaching
  // handle_message. The releases of `from` below belong to the paths where the lookup succeeded.
  if (_name_ep_map->name2endpoint(sender, from).is_error()) {
    std::ostringstream o;
    o << m.stamp << ":"
      << " STRAY message type " << m._typ << " sequence " << m.sequence << " from ";
    sender.print(o);
    o << " cannot convert from endpoint to name";
    twopc_log_error(o.str());
    return w_rc_t();
  }
  // The sender's name is what the message says; only the connection it came
  // on says who sent it. A vote, an acknowledgement or a decision counts
  // only from the server it names.
  if (!origin.is_home_of(from)) {
    std::ostringstream o;
    o << "dropped two-phase-commit message: type " << m._typ << " names server ";
    sender.print(o);
    o << " but came from " << origin;
    twopc_log_error(o.str());
    W_COERCE(from.release());
    return RC(ePROTOCOL);
  }
  // The result is kept so that the endpoint reference can be given back whether or not the handler
  // failed.
  const w_rc_t rc = __receive(kind, m, from, sender, reply);
  W_COERCE(from.release());
  return rc;
}

w_rc_t participant::__receive(coord_thread_kind kind, message_t& m, Endpoint& from,
                              server_handle_t& sender, EndpointBox& reply) {
  twopc_count_received(kind, m, smlevel_0::stats->summary_2pc);
  if (twopc_tracing()) {
    // A non-zero sequence marks a retransmission, so it is traced as a duplicate; sequence 0 is
    // the first sending.
    trace_message(m, m.sequence != 0 ? " RDUP: t:" : " RECV: t:", " from:", from, sender,
                  " to:", reply, "empty box ");
  }
  return handle_message(kind, m, from, sender, reply);
}

// The caller must have put the transaction id into `m`; the sender is overwritten with this
// participant's name. The stamp is renewed only while tracing, otherwise the message leaves with
// the one it already held.
w_rc_t participant::send_message(coord_thread_kind kind, message_t& m, const Endpoint& to,
                                 const server_handle_t& to_name, EndpointBox& box) {
  if (twopc_tracing()) {
    const timeval now = stime_t::now();
    m.stamp.sec = static_cast<uint32_t>(now.tv_sec);
    m.stamp.usec = static_cast<uint32_t>(now.tv_usec);
    trace_message(m, m.sequence != 0 ? " SDUP: t:" : " SEND: t:", " to:", to, to_name,
                  " from:", box, " empty box");
  }
  m.put_sender(_myname);
  m.audit(true);
  // Counted before the send is tried, so the sent counters include messages whose sending failed.
  twopc_count_sent(kind, m, smlevel_0::stats->summary_2pc);

  uint8_t bytes[message_t::wire_size];
  m.to_wire(bytes);
  Buffer wire(bytes, static_cast<int32_t>(sizeof bytes), false);
  const w_rc_t rc = to.send(wire, box);
  if (!rc.is_error()) return w_rc_t();
  std::ostringstream o;
  o << m.stamp << " Cannot send message: " << m._typ << " " << rc;
  twopc_log_error(o.str());
  // A dead peer is logged but reported as success, like a message lost on the way. The caller can
  // learn of it only from the missing reply.
  if (rc.err_num() == ocommDEAD) return w_rc_t();
  if (send_error_returned(rc.err_num())) return rc;
  // An error outside the expected ranges is fatal here and not passed on.
  W_COERCE(rc);
  return rc;
}

// A thread in the registry is deleted by the destructor or by reap_one, so it must come from new
// and must not be deleted elsewhere while listed.
void participant::_thread_insert(twopc_thread_t* t) {
  W_COERCE(_mutex.acquire());
  _threads.append(t);
  _mutex.release();
}

// Unlinks and retires the thread but neither waits for it nor deletes it. Afterwards the
// destructor and reap_finished no longer see it.
void participant::_thread_retire(twopc_thread_t* t) {
  W_COERCE(_mutex.acquire());
  t->_list_link.detach();
  _mutex.release();
  t->retire();
}

// True means the thread has been deleted and `t` must not be used again. False, possible only
// without `wait`, leaves it registered and untouched.
bool participant::reap_one(twopc_thread_t* t, bool wait) {
  if (t->status() != sthread_t::t_defunct) {
    if (!wait) return false;  // running, or not yet started by its role
    stop_and_wait(t);
  }
  W_COERCE(_mutex.acquire());
  // Unlinked before the delete, or the list would keep a pointer into freed memory.
  t->_list_link.detach();
  _mutex.release();
  t->retire();
  delete t;
  return true;
}

// Returns how many on-the-fly threads were left running; with `wait` this is 0, since reap_one
// then always succeeds. Without it, given A running, B ended and C running, A and C are noted, B
// is deleted and the result is 2.
int participant::reap_finished(bool wait) {
  // Each pass starts again from the front: while the mutex is left another
  // thread may take any element out of the registry, so no position in it
  // survives a reap. Threads found running are passed over.
  std::vector<twopc_thread_t*> running;
  // Each pass either reaps one thread or adds one to `running`, so the loop ends once no unvisited
  // on-the-fly thread is left.
  for (;;) {
    W_COERCE(_mutex.acquire());
    twopc_thread_t* next = nullptr;
    w_list_i<twopc_thread_t> it(_threads);
    while (twopc_thread_t* t = it.next()) {
      if (t->on_the_fly() && std::find(running.begin(), running.end(), t) == running.end()) {
        next = t;
        break;
      }
    }
    _mutex.release();
    if (next == nullptr) break;
    if (!reap_one(next, wait)) running.push_back(next);
  }
  return static_cast<int>(running.size());
}
