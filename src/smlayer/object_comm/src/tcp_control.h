// The TCP control object: the communication system's transport kind for TCP.
// It owns the listening socket (bound to the address it is given), this
// process's TCP id and the cluster key, resolves host and service names,
// keeps the cluster description (the processes this one may connect to),
// finds or makes the one connection to each peer (settling simultaneous
// connects), hands each accepted connection to a thread of its own for the
// handshake within bounds per source address and in all, decides which to
// keep, logs refusals and failed accepts at a bounded rate, and shuts every
// connection down at the end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cluster_key.h"
#include "comm_system.h"
#include "handles_thread.h"
#include "sfile.h"
#include "tcp_transport.h"
#include "w_rate_limit.h"

class TcpControl : public MetaTransport, public HandlesThread {
 public:
  // A connection this process is making: the caller waits on `cond` when the
  // peer refused it because the peer's own connection is on its way.
  struct TcpConnect {
    explicit TcpConnect(TcpMepid* p) : peer(p), cond("TcpConnect") {}
    TcpMepid* peer;
    scond_t cond;
  };
  struct Stats {
    uint32_t connects = 0;
    uint32_t rejects = 0;
    uint32_t failures = 0;
    uint32_t connecting = 0;
    // Connections whose handshake failed: no proof of the key, a bad hello,
    // silence past the deadline, an id of another address, or dropped for a
    // newer connection.
    uint32_t unproven = 0;
    // Connects refused because the peer is not in the cluster description.
    uint32_t not_members = 0;
    void print(std::ostream&) const;
  };

  // Bounds of making a connection: each connect attempt, the attempts made
  // when the peer refuses at the socket level (it may still be starting), and
  // the wait for the peer's own connection after a handshake refusal.
  static constexpr int32_t connect_timeout_ms = 5000;
  static constexpr int connect_attempts = 5;
  static constexpr int32_t connect_retry_ms = 50;
  static constexpr int32_t refused_wait_ms = 10000;
  // Accepted connections in their handshake at one time (and at most
  // CommOptions::handshakes_per_source of one source address); one more
  // drops the oldest, a silent one first, so that a flood of silent
  // connections holds no slot for long.
  static constexpr uint32_t max_handshakes = 64;
  // Source addresses whose refusals are counted apart in the log; the others
  // share one line.
  static constexpr size_t refusal_log_sources = 256;
  // After a failed accept the listener waits before the next: the connection
  // that woke it is still waiting, so an accept tried again at once would
  // spin. While the failures are for want of descriptors or memory, which
  // last, the wait doubles up to the maximum; an accept resets it. Failed
  // accepts are logged at most once per kind of failure and
  // CommOptions::refusal_log_interval_ms, with the count held back.
  static constexpr int32_t accept_backoff_ms = 10;
  static constexpr int32_t accept_backoff_max_ms = 250;
  static constexpr size_t accept_failure_kinds = 8;
  // Connections the system completes while the listener has not accepted them
  // (the system's own limit applies too). Beyond it the system drops a
  // connect, which the peer retries only a second or more later: peers
  // starting at once would wait near their connect bound and could count
  // this process as dead.
  static constexpr int listen_backlog = SOMAXCONN;

  static w_rc_t newTcpControl(TcpControl*& out, CommSystem& system, const char* name);

  w_rc_t get_mepid(Mepid*& id) override;
  w_rc_t shutdown() override;
  w_rc_t resolve_name(const char* name, Mepid*& id) override;
  int32_t cost(Mepid& id) override;
  w_rc_t connect_node(Mepid& id, Transport*& t, bool dial) override;
  Mepid::MepidType type() const override { return Mepid::IP_TCP; }
  TcpControl* isTcp() override { return this; }
  void print(std::ostream&) const override;
  const char* ht_name() const override { return "TcpControl"; }

  // The cluster description: a process joins it when the options or the
  // configuration name it, or when it proved the key on a connection of its
  // own. Connections are made only to its members.
  void add_member(const TcpMepid& peer);
  bool is_member(const TcpMepid& peer);

  // An accepted connection whose peer proved the key: kept (listed, and true)
  // or refused. Called on the connection's own thread.
  bool admit(TcpTransport& t);
  // An accepted connection whose handshake failed; reaped by the listener.
  void unproven(TcpTransport& t);
  // Logs a refused handshake, at most one line per source address and
  // interval (CommOptions::refusal_log_interval_ms); the refusals held back
  // are counted and told with the next line or once the source falls quiet.
  void log_refusal(uint32_t source, const std::string& why);
  // A kept connection whose reader found it ended: no longer listed, so that
  // it neither stands for its peer's address nor refuses a new connection
  // from it (a new process may have bound that address). Kept while anything
  // holds it (Transport::hold: its node, messages it carried that wait at a
  // port, which give their credit back and tell their origin through it),
  // then freed. Called on the connection's own thread.
  void retire(TcpTransport& t);

  const TcpMepid& id() const { return _id; }
  CommSystem& system() const { return _system; }
  const ClusterKey& key() const { return _key; }
  const Stats& stats() const { return _stats; }
  // Listed connections: live ones, one per peer at most.
  uint32_t transport_count() const { return _transport_count; }
  uint32_t retired_count() const { return _retired_count; }
  uint32_t handshakes() const { return _handshaking; }
  // Bytes held for messages that have not come whole, on every connection.
  int64_t unfinished_bytes() const { return _unfinished; }
  // Takes `n` more of them for the connection of `peer`; false, with a line
  // in the log, when the process would pass
  // CommOptions::process_unfinished_bytes.
  bool take_unfinished(int64_t n, const TcpMepid& peer);
  void give_unfinished(int64_t n);
  // The address the listener is bound to.
  const sockaddr_in& listen_address() const { return _listen_addr; }

 private:
  explicit TcpControl(CommSystem& system);
  ~TcpControl() override;

  w_rc_t _startup(const char* name);
  void run() override;
  w_rc_t fire();
  w_rc_t inbound();
  // Deletes the accepted connections whose handshake has ended without them.
  void reap_inbound(bool all);
  // Deletes the ended connections that nothing holds and whose readers are
  // done. Called where connections come and go (an accept, a connect, a
  // retirement), so that what ended connections keep stays bounded.
  void reap_retired();
  // Makes room for an accepted connection from `source`: the oldest pending
  // handshake of that source when it has its share, else the oldest of all
  // when the table is full, a silent one first. Lock held.
  TcpTransport* handshake_to_drop(uint32_t source);
  // Tells the counts of refusals held back for sources that fell quiet, and
  // of failed accepts of kinds that did.
  void report_refusals(int64_t now_ms);
  // Logs a failed accept at the bounded rate and waits before the next.
  void accept_failed(const w_rc_t& rc);

  TcpTransport* find_transport(const TcpMepid* peer);
  // Takes a listed connection off the list and ends it for its peer: it is
  // retired, and freed once its reader is done and nothing holds it. Lock
  // held.
  void drop_listed(TcpTransport& t);
  void attach_transport(TcpTransport& t);
  void detach_transport(TcpTransport& t);
  TcpConnect* attach_connect(TcpMepid* peer);
  void detach_connect(TcpConnect* c);
  TcpConnect* find_connect(const TcpMepid* peer);

  CommSystem& _system;
  smutex_t lock;
  sfile_t _listener;
  sockaddr_in _listen_addr{};
  TcpMepid _id;
  ClusterKey _key;
  std::vector<TcpMepid> _members;
  uint32_t _transport_count = 0;
  TcpControlTransportInfo _transports;
  // Connections that ended, out of the list above.
  TcpControlTransportInfo _retired;
  uint32_t _retired_count = 0;
  // Accepted connections not (or not yet) listed: in their handshake, or
  // ended without one and waiting to be reaped.
  TcpControlTransportInfo _inbound;
  uint32_t _handshaking = 0;
  int64_t _unfinished = 0;
  w_rate_limit_t _refusals;
  // Keyed by the failure's text; touched by the listener thread alone, and
  // by shutdown once that thread has ended.
  w_rate_limit_t _accept_failures;
  int32_t _accept_wait_ms = accept_backoff_ms;
  uint32_t _num_connects = 0;
  uint32_t _max_connects = 0;
  TcpConnect** _connects = nullptr;
  Stats _stats;
};
