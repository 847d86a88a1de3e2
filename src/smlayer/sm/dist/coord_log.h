// The coordinator's view of one global transaction: the server and
// coordinator states, and the decision tables that say, for one server in
// one coordinator state, what to send it, whether it is still awaited, and
// which coordinator state follows its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sm_s.h"
#include "dist/participant.h"
#include "interface/sm.h"
#include "w_rc.h"

enum server_state : int32_t {
  ss_bad = 0,        // never valid
  ss_prepared = 1,   // voted to commit
  ss_aborted = 2,    // voted to abort, or acknowledged an abort
  ss_committed = 3,  // acknowledged a commit
  ss_active = 4,     // taking part, no vote yet
  ss_readonly = 5,   // voted read-only; finished
  ss_died = 6,       // its node died while the transaction was unfinished
  ss_numstates = 7,
};

enum coord_state : int32_t {
  cs_done = 0,
  cs_voting = 1,
  cs_aborting = 2,
  cs_committing = 3,
  cs_awaiting = 4,  // every server prepared; the caller decides
  cs_numstates = 5,
  cs_fatal = 6,    // table value only: impossible transition
  cs_retrans = 7,  // table value only: the reply repeats an earlier one
};

enum coord_action : int32_t {
  ca_ignore = 0,
  ca_prepare = 1,
  ca_abort = 2,
  ca_commit = 3,
  ca_fatal = 4,
};

// Evaluation classes of one server.
enum eval_class : int32_t {
  ev_pending = 0,
  ev_impossible = 1,  // a protocol error
  ev_settled = 2,
  ev_mixed = 3,  // settled, and the outcome is mixed
  ev_pending_unless_stop = 4,
};

// True for the stored values a log record may legally hold.
inline bool valid_server_state(int32_t s) { return s > ss_bad && s < ss_numstates; }
inline bool valid_coord_state(int32_t c) { return c >= cs_done && c < cs_numstates; }

// Table lookups. Each requires server state <= 6 and coordinator state <= 4
// (a consistency check: both come from the coordinator's own records, which
// are validated when read from the log).
coord_action action_lookup(commit_protocol proto, server_state s, coord_state c);
eval_class eval_lookup(commit_protocol proto, server_state s, coord_state c);
coord_state state_lookup(server_state s, coord_state c);

// Makes the log durable up to the current end unless a force since then
// (another worker's) already has. Before forcing it lets the other ready
// threads run, so that the writes of workers deciding at the same moment
// share one force.
w_rc_t coord_force_log();

// Runs step in a short transaction of its own on the calling thread (a
// storage-manager thread with none attached) and commits it durably, or
// with `lazy` without forcing the log (the next force carries it); a
// failing step aborts it. A failed commit is returned, never taken for
// success: a decision that did not reach the log was not made.
template <class Step>
w_rc_t coord_in_own_xct(Step&& step, bool lazy = false) {
  W_DO(os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD));
  w_rc_t rc = step();
  if (rc.is_error()) {
    w_rc_t a = os_m::abort_xct();
    (void)a.is_error();  // the failure that made it abort is the one reported
    return rc;
  }
  W_DO(os_m::commit_xct(true));
  return lazy ? w_rc_t() : coord_force_log();
}

// Removes whatever lies under key in store; finding nothing is no failure.
w_rc_t coord_destroy_all(const stid_t& store, const cvec_t& key);

// Records in the coordinator's log store (a unique B+-tree, key type
// "b*1024"); every integer 32-bit big-endian. For a global id of L bytes
// (1..256) every key of its records is
//
//   offset size content
//   0      4    L
//   4      L    the id's bytes
//   4+L    4    server number: 0 for the head record, i for server i
//
// Head record value, 8 bytes: number of servers, coordinator state.
// Server record value, 8 + N bytes: server state, N, the name (N <= 100).
// The keys of one transaction sort together, head first; the counter
// record's key begins with four zero bytes and sorts before all of them.
namespace coord_record {
constexpr size_t max_key = 4 + gtid_t::capacity + 4;
constexpr size_t head_size = 8;
constexpr size_t max_server_size = 8 + server_handle_t::capacity;
// Bounds the server array read back from the log, so that a damaged head
// cannot make the coordinator allocate without limit.
constexpr int32_t max_servers = 4096;

// Writes the key of `server` of `id` into out (max_key bytes); returns its
// length. Requires a non-empty id.
size_t make_key(const gtid_t& id, int32_t server, uint8_t* out);
void store_head(uint8_t* out, int32_t numthreads, coord_state cs);
// False for a value of the wrong size, a count outside 1..max_servers or an
// unknown state.
bool load_head(const uint8_t* in, size_t len, int32_t& numthreads, coord_state& cs);
size_t store_server(uint8_t* out, server_state s, const server_handle_t& name);
// False for a wrong size, a name length that does not match it, or an
// unknown state.
bool load_server(const uint8_t* in, size_t len, server_state& s, server_handle_t& name);
}  // namespace coord_record

// What record_server_vote made of a vote.
enum class vote_outcome {
  recorded,  // the server's state changed
  repeated,  // a repetition of the recorded vote; dropped and counted
  refused,   // contradicts the recorded vote or cannot be a vote; dropped
};

// The coordinator's view of one global transaction: its id, state and
// servers, in memory and as records in the log store. Each read or write is
// a short storage-manager transaction of its own, committed durably before
// the call returns; the caller runs on a storage-manager thread with no
// transaction attached. Once _error is set, reads and writes return it.
class log_entry {
 public:
  struct valuetype2 {
    server_state state = ss_bad;
    server_handle_t addr;
  };

  // A new transaction of `count` servers with empty names: cs_voting, not
  // persistent, the head marked changed.
  log_entry(const stid_t& store, const gtid_t& id, int count, commit_protocol proto);
  // An existing transaction read from the log; error() is the result
  // (fcNOTFOUND when the log holds no entry for id).
  log_entry(const stid_t& store, const gtid_t& id, commit_protocol proto);

  w_rc_t get();
  w_rc_t put();
  // With `lazy` the write is not forced: for records whose loss costs only
  // a request sent again after a crash (acknowledgements, removal).
  w_rc_t put_partial(int i, bool lazy = false);
  w_rc_t put_state();
  w_rc_t remove(bool lazy = false);

  // i becomes the number (from 1) of the first server named `name`.
  w_rc_t locate(const server_handle_t& name, int& i) const;
  void get_server(int i, server_handle_t& name) const { name = _info[i - 1].addr; }
  void add_server(int i, const server_handle_t& name);
  // Records an acknowledgement (smsg_abort or smsg_commit) and writes the
  // server's record if the entry is persistent. The write's failure is
  // returned: the caller decides what a lost record means.
  w_rc_t set_server_acked(int i, message_type_t acked);
  vote_outcome record_server_vote(int i, uint32_t vote);
  void record_server_recovered(int i, server_state s);
  void record_server_died(int i);

  // Number of servers still pending in cs; sets mixed() on evaluation
  // class 3; 0 when stop is set and a class-4 server is met, or when the
  // entry carries an error. Class 1 is logged as a protocol error.
  int evaluate(coord_state cs, bool stop);
  bool is_only(server_state s) const;
  bool is_either(server_state a, server_state b) const;
  int is_state(server_state s) const;

  bool persistent() const { return _persistent; }
  int numthreads() const { return _numthreads; }
  coord_state state() const { return _coord_state; }
  server_state state(int i) const { return _info[i - 1].state; }
  const server_handle_t& addr(int i) const { return _info[i - 1].addr; }
  const gtid_t& tid() const { return _tid; }
  const stid_t& store() const { return _store; }
  const w_rc_t& error() const { return _error; }
  bool mixed() const { return _mixed; }
  commit_protocol proto() const { return _proto; }
  // Marks the head changed when the state differs.
  void set_state(coord_state cs);

  void dump(std::ostream& o) const;

 private:
  // The steps inside the caller's transaction.
  w_rc_t _put_state();
  w_rc_t _put_server(int i);
  w_rc_t _get();
  w_rc_t _remove();

  w_rc_t _error;
  stid_t _store;
  int _numthreads = 0;
  coord_state _coord_state = cs_done;
  gtid_t _tid;
  bool _persistent = false;
  bool _state_dirty = false;
  bool _rest_dirty = false;
  bool _mixed = false;
  std::vector<valuetype2> _info;
  commit_protocol _proto;
};
