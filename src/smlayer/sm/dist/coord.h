// The two-phase-commit coordinator of the query coordinator node
// (coordinator: ids, commits, routing of the subordinates' replies to the
// worker of their transaction, death notices, status over the log) and its
// persistent side (coordinator_store: the log store on the catalog volume,
// found through the volume's root index, the saved transaction-id counter,
// the admission of a commit, the transactions start-up must finish).
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "base/sm_s.h"
#include "dist/coord_log.h"
#include "dist/coord_thread.h"
#include "dist/dtid_t.h"
#include "lid_t.h"
#include "w_rc.h"

class coordinator_store {
 public:
  // The root-index key of the log store (no NUL) and the counter's key
  // text; the counter record's key is a zero length word, these 15
  // characters and a NUL, 20 bytes, sorting before every entry key.
  static constexpr const char* log_key = "SM_RESERVED_2PC_LOG";
  static constexpr const char* dkeystring = "_last_tid_used_";
  static constexpr size_t dkey_size = 20;

  coordinator_store(commit_protocol proto, const lvid_t& log_volume)
      : _proto(proto), _log_volume(log_volume) {}

  // Opens the log store, creating it (and a fresh counter) on first start,
  // and loads the counter. Runs its own transaction; on a storage-manager
  // thread with none attached. Its failure is kept and returned by every
  // later call.
  w_rc_t init();

  // Ids are reserved in blocks: the saved counter is the last id of the
  // block being handed out, saved and forced before the block's first id
  // is, so that an id costs no log force but one in ids_per_block, and a
  // restart continues past the block, skipping what it had left.
  static constexpr uint32_t ids_per_block = 1000;

  // A new id: above every id handed out before, in this process or before
  // a restart.
  w_rc_t new_tid(gtid_t& id);

  // Admits a commit of id: refused with eDUPLICATE while a commit of the same id runs or the log
  // holds an entry for it, so a retried commit can never run twice side by side nor restart a
  // decided transaction from scratch. end_commit releases it.
  w_rc_t begin_commit(const gtid_t& id);
  void end_commit(const gtid_t& id);

  // The ids of every transaction the log holds, in key order; a damaged key
  // is logged and skipped.
  w_rc_t unfinished(std::vector<gtid_t>& ids);

  const stid_t& log_store() const { return _log_store; }
  const DTID_T& last_used_tid() const { return _last_used_tid; }
  commit_protocol proto() const { return _proto; }

 private:
  static void counter_key(uint8_t* out);
  w_rc_t _init();
  // Saves and forces the counter at the end of the next block.
  w_rc_t _reserve_block();

  commit_protocol _proto;
  lvid_t _log_volume;
  stid_t _log_store;
  DTID_T _last_used_tid;
  uint32_t _reserved_end = 0;  // the counter of the block's last id
  w_rc_t _error;
  bool _ready = false;
  std::set<std::string> _running;  // ids (bytes) of commits in progress
};

// The coordinator of every global transaction of the cluster. Its worker
// threads (coord_thread_t) run the protocol; it routes replies to them on
// the receiving thread that calls received(). Construction opens the log
// and starts a resolver for every transaction the log holds (committing
// ones commit, the rest abort) and the reaper. All calls run on
// storage-manager threads with no transaction attached.
class coordinator : public participant {
 public:
  struct server_info {
    server_state state = ss_bad;
    server_handle_t name;
  };

  // `me` stays the creator's; its name comes from the map (fatal when it
  // has none). `timeout` in milliseconds bounds each commit (see
  // coord_thread_t); `resend` is the pause before a worker sends its
  // requests again without progress. A failure to open the log is kept in
  // error() and returned by every later new_tid, commit and end_transaction.
  coordinator(commit_protocol proto, name_ep_map* map, const Endpoint& me, const lvid_t& log_volume,
              int timeout, timeout_in_ms resend = twopc_thread_t::default_sleeptime);
  ~coordinator() override;

  const w_rc_t& error() const { return _error; }

  w_rc_t new_tid(gtid_t& id);
  // Commits id over the `count` named servers: success only when every
  // server committed (or voted read-only); eVOTEABORT when it aborted;
  // stTIMEOUT when the acknowledgements did not come in time (the decision
  // is logged and is carried out later); eDUPLICATE while another commit of
  // id runs or the log holds it. With stop_when_prepared it returns success
  // once every server is prepared, leaving the entry awaiting
  // end_transaction.
  w_rc_t commit(const gtid_t& id, int count, const server_handle_t* servers,
                bool stop_when_prepared);
  // Finishes a transaction left awaiting: fcNOTFOUND when the log holds none.
  w_rc_t end_transaction(bool commit, const gtid_t& id);

  // Status over the log, each in a transaction of its own.
  w_rc_t status(int& count);
  // The first `max` logged transactions in key order: their ids, and the
  // state of the worker that serves each, or cs_retrans when none does.
  w_rc_t status(int max, gtid_t* ids, coord_state* states);
  w_rc_t status(const gtid_t& id, int& count);
  // fcFULL when max is below the entry's number of servers.
  w_rc_t status(const gtid_t& id, int max, server_info* servers);

  void dump(std::ostream& o) const override;
  w_rc_t received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                  const Origin& from) override;
  w_rc_t died(server_handle_t& node) override;
  w_rc_t recovered(server_handle_t& node) override;

  // The worker that takes replies for id (one that is not done), or null.
  coord_thread_t* gtid2thread(const gtid_t& id);
  timeout_in_ms resend_interval() const { return _resend_interval; }
  const coordinator_store& store() const { return _store; }

 protected:
  w_rc_t handle_message(coord_thread_kind kind, message_t& m, Endpoint& from,
                        server_handle_t& sender, EndpointBox& reply) override;

 private:
  friend class coord_thread_t;

  w_rc_t _init();
  w_rc_t _retry(const gtid_t& id, bool abort);
  // Starts a resolver of a logged transaction; null when the log holds no
  // entry for id (or it could not be read: `rc` says which).
  coord_thread_t* fork_resolver(const gtid_t& id, coord_thread_kind purpose, bool on_the_fly,
                                bool abort, bool leave_awaiting, w_rc_t& rc);
  // Whether w is still in the registry (compares pointers only).
  bool registered(const coord_thread_t* w);
  void gtid2thread_insert(coord_thread_t* t) { _thread_insert(t); }
  void wake_reaper();
  // What the workers need of the base class.
  w_rc_t send(coord_thread_kind kind, message_t& m, const Endpoint& to,
              const server_handle_t& to_name) {
    return send_message(kind, m, to, to_name, _meBox);
  }
  int reap_finished_workers() { return reap_finished(false); }

  coordinator_store _store;
  int _commit_timeout;
  timeout_in_ms _resend_interval;
  coord_thread_t* _reaper = nullptr;
};
