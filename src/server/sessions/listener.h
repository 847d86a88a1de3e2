// The coordinator's client side: the client table cltab (every connected
// client's descriptor, by socket descriptor), the client listener
// listener_t, which accepts each connection, records it and hands its
// descriptor to the session pool through tarvthread_t::work_q, and the pool
// of session threads it creates and, when it goes, waits for.
#pragma once

#include <memory>
#include <unordered_map>

#include "base/smthread.h"
#include "client_desc.h"
#include "sthread.h"

class ClientLookup;
class QV_Comm_t;
class prelogin_stage_t;
class sfile_t;
class session_thread_t;

// One connected client: its socket descriptor, the generation the table
// gave it (a descriptor that another client reuses gets a new one, so a
// handle of slot and generation never reaches the wrong client), its
// descriptor, owned by the table, and the transport its session serves it
// through while it does (null otherwise).
struct clbuf_t {
  clbuf_t(int sock, uint32_t gen) : fd(sock), generation(gen), desc(sock) {}
  int fd;
  uint32_t generation;
  ClientDesc desc;
  QV_Comm_t* transport = nullptr;
};

// Callers hold `mutex` around each of _create, _find and _destroy and
// release it right after; nothing else is held with it.
class cltab_t {
 public:
  static constexpr int buckets = 64;

  cltab_t() : mutex("cltab_t::mutex") { _table.reserve(buckets); }

  // A fresh entry for sock, of the next generation (never 0); one left
  // under the same descriptor is replaced (a descriptor is reused only
  // after its client's entry went).
  clbuf_t* _create(int sock);
  clbuf_t* _find(int sock);
  // Nothing for a descriptor not in the table.
  void _destroy(int sock);
  // Cancels the socket of every connected client but except's, under the
  // mutex, so that each session waiting for its client's next request wakes
  // and ends.
  void notifyShutdown(int except = -1);
  size_t size() const { return _table.size(); }

  smutex_t mutex;

 private:
  std::unordered_map<int, std::unique_ptr<clbuf_t>> _table;
  uint32_t _generations = 0;
};

extern cltab_t cltab;

// Acquires the client table's mutex; a failure stops the process.
void lock_cltab();

// The session's transport of the client entered at sock while the session
// serves it (null: it stopped), under the table's mutex.
void set_client_transport(int sock, QV_Comm_t* transport);

// The lookup the listener installs for the operators: a client's transport
// by slot (its socket descriptor) and generation, from cltab.
ClientLookup& cltab_lookup();

// An accepted connection as the server's file, with the client port's
// socket options; null (the descriptor closed, the reason logged) when it
// cannot be made.
sfile_t* open_accepted(int fd);

class listener_t : public smthread_t {
 public:
  // Builds the pool of tarvthread_t::max_threads session threads, the
  // administrator's thread (when session_thread_t::reserved_q is set) and
  // the pre-login stage and forks them (with_pool false: none, for a
  // listener of another port).
  explicit listener_t(int sock, bool with_pool = true);
  // Waits for every pool thread to end and deletes them, then the stage.
  ~listener_t() override;

  // Cancels the listening socket, so that run returns; errors are ignored.
  void shutdown();
  // Connections registered so far; the next one's session number.
  uint32_t sessions() const { return _session_counter; }

 protected:
  void run() override;

 private:
  int _sock;
  std::unique_ptr<sfile_t> _listen;
  uint32_t _session_counter = 0;
  bool _with_pool;
  ClientLookup* _lookupBefore = nullptr;  // restored when the listener goes
  bool _stopping = false;
  std::unique_ptr<prelogin_stage_t> _stage;  // with the pool
  session_thread_t* _reserved = nullptr;     // the administrator's, with the pool
};
