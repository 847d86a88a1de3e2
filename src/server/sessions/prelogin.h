// The pre-login stage of the client port. An accepted connection stays here,
// on no session thread, until its user has logged in: the stage does the TLS
// handshake, reads each request without blocking, answers what needs no
// session (port data, the empty login of an anonymous session, -1067 to any
// other request), holds a login while its address or user backs off, and
// hands a login to the session pool. A refused login comes back to be
// answered when its delay is over; a session that logs out comes back too.
// Connections of an address beyond its limit wait, unread, for a place, and
// are told that the server is busy when none comes. A logged-in session
// whose client has gone quiet is parked here, on no thread, until its next
// request comes. One thread watches the stage's connections; the listener
// takes the first step of each itself, so a login that came with its
// connection reaches the pool without a hop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/smthread.h"
#include "qv_manager.h"

class ClientDesc;
class QV_Data_t;
class QV_AuthenticateData_t;
struct ssl_st;
struct ssl_ctx_st;
struct sockaddr_in;

// What a parked session keeps while no thread serves it; the session
// thread's own, handed back to it unchanged.
class idle_session_t {
 public:
  virtual ~idle_session_t() = default;
};

class prelogin_stage_t : public smthread_t {
 public:
  using clock = std::chrono::steady_clock;

  // From the accept (or the logout) to the login, in milliseconds.
  static int64_t login_timeout;
  // Unauthenticated connections of one source address; beyond it the
  // oldest is dropped.
  static int per_address;
  // Beyond per_address, this many times as many connections of an address
  // wait for a place; a further one is told that the server is busy.
  static constexpr int waiting_factor = 8;
  // A connection to be told that the server is busy is read for this long
  // at most (its request is answered with the refusal).
  static constexpr int64_t busy_answer_ms = 5000;
  // The largest login body read: a longer one can hold no account's name
  // and no password one may have.
  static constexpr uint32_t max_login_bytes = 4096;

  // The client port's TLS context, or null (then only plain connections
  // from this machine can log in).
  static void set_tls(ssl_ctx_st* ctx);

  // Unauthenticated connections of all addresses together are kept to half
  // the process's descriptors.
  prelogin_stage_t();
  ~prelogin_stage_t() override;

  // What the session thread a login is handed to gets: the TLS session (the
  // stage keeps it until loggedIn), the connection's manager and the login.
  struct handover_t {
    ssl_st* ssl = nullptr;
    QV_Manager_t manager{QV_Side::kServer};
    std::unique_ptr<QV_Data_t> login;
  };

  // The listener: a connection just accepted and entered in the client
  // table; the stage owns it (and may close it at once).
  void admit(ClientDesc& desc, const sockaddr_in& peer);
  // The session thread serving fd: the login handed to it. False for a
  // connection that did not come through the stage.
  bool take(int fd, handover_t& h);
  // The connection leaves the stage, its TLS session with it: its login was
  // accepted, or the session thread it was handed to ends it.
  void release(int fd);
  // The handed login was refused: reply is answered at `at`, then the stage
  // reads on. The connection is the stage's again.
  void refused(int fd, std::unique_ptr<QV_Data_t> reply, clock::time_point at);
  // An authenticated session logged out (its reply sent): the connection
  // comes back, its time limit counted from now.
  void loggedOut(ClientDesc& desc, ssl_st* ssl, const QV_Manager_t& manager);
  // A logged-in session without a request: the stage watches desc's
  // connection and queues it for a session thread when its client sends
  // again (or leaves). False, state kept by the caller, when the stage has
  // stopped or cannot watch the descriptor.
  bool park(ClientDesc& desc, std::unique_ptr<idle_session_t>& state);
  // The state park kept for the session at fd, now on a session thread;
  // null for a connection that was not parked.
  std::unique_ptr<idle_session_t> resume(int fd);
  // A login checked on a session thread outside the stage (a session
  // logged in already) has ended: held logins may be due.
  void checkEnded();
  // Closes the stage's connections but those on a session thread, refuses
  // new ones, and lets the thread end.
  void stop();

  size_t connections() const { return _conns.size(); }
  size_t parked() const { return _parked.size(); }

 protected:
  void run() override;

 private:
  struct conn_t;
  struct parked_t;
  class watch_t;

  conn_t* find(int fd);
  // Enters c in the tables: in its address's places, among those waiting
  // for one, or to be told busy; beyond the limit of all addresses the
  // oldest is dropped. False when c is not to be read now (it waits, or
  // had to go).
  bool enter(std::unique_ptr<conn_t> c);
  // c is read to be told that the server is busy; false when it had to go.
  bool makeBusy(conn_t& c);
  // The oldest waiting connection of source takes the place that freed.
  void promote(uint32_t source);
  // c's login is no longer checked: the others of its address and user
  // may be.
  void endCheck(conn_t& c);
  // Hands over every held login whose turn has come: those of addresses
  // with fewer refusals first, then the longest held, so that an account's
  // owner is not held behind every guess still waiting.
  void recheckHeld();
  void wakeParked(int fd);
  // A count of bytes read, 0 at the end (or an error), or kWaitRead or
  // kWaitWrite when the connection has to wait.
  int readSome(conn_t& c, char* p, size_t n);
  // The same, but 0 when c now waits for its descriptor or was closed.
  int pull(conn_t& c, char* p, size_t n);
  // Reads and acts on what c's client sent, without blocking; returns when
  // c waits (for bytes, its back-off, its answer, a session) or is closed.
  void advance(conn_t& c);
  // Each false when c is closed or waits in another phase than reading.
  bool onHeader(conn_t& c);
  bool onMessage(conn_t& c);
  bool onLogin(conn_t& c, std::unique_ptr<QV_Data_t> login);
  void handOver(conn_t& c);
  void due(conn_t& c, clock::time_point now);
  // Sends bytes in one go, false (c closed) when they did not all go out.
  bool sendNow(conn_t& c, const std::string& bytes);
  bool sendNow(conn_t& c, QV_Data_t& reply);
  // Sends the manager's refusal, then closes c.
  void refuseAndClose(conn_t& c);
  // Watches c's descriptor for its next bytes (or room for them); false
  // when it cannot be watched.
  bool watch(conn_t& c, bool forWrite);
  bool watch(watch_t& w);
  void setTimer(conn_t& c, clock::time_point at);
  // Takes c out of the stage's tables; forget leaves the connection open.
  void forget(conn_t& c);
  void close(conn_t& c);
  void readied(int fd);

  size_t _max_total;
  uint64_t _next_seq = 0;
  uint64_t _next_held = 0;
  bool _stopped = false;
  std::unordered_map<int, std::unique_ptr<conn_t>> _conns;
  std::unordered_map<uint32_t, std::vector<int>> _by_source;  // in their places, oldest first
  std::unordered_map<uint32_t, std::deque<int>> _waiting;     // for a place, oldest first
  std::unordered_map<uint32_t, std::vector<int>> _busy;       // to be told busy, oldest first
  std::map<uint64_t, int> _by_age;                            // admission order
  std::set<std::pair<clock::time_point, int>> _timers;
  std::vector<int> _ready;  // readied by the descriptor handler
  bool _recheck = false;    // a check ended: held logins may be due
  std::unordered_map<int, std::unique_ptr<parked_t>> _parked;
  std::unordered_map<int, std::unique_ptr<idle_session_t>> _resuming;  // queued for a thread
  sevsem_t _wake;
  // The end of the thread's wait; min while it does not wait.
  clock::time_point _sleeping_until = clock::time_point::min();
};

// The stage of the server's client port while it runs, else null.
extern prelogin_stage_t* prelogin_stage;
