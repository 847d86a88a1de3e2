// The monitor threads: each connection on the monitor port is served by a
// monitor worker, which answers the monitor client's requests, and an event
// consumer, which sends the client a monitor message for every monitor
// event the event router hands it. Both are session threads, so that they
// can run transactions and reach the catalog as a client session does. The
// router (mevent_router_t) keeps the consumers of the authenticated
// connections and gives each its own copy of every event.
//
// What the administration layer brings later comes through seams: the
// server's login check, and the handler of the monitor client's requests.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "monitor_event.h"
#include "sthread.h"
#include "tarvthread.h"
#include "work_queue.h"

class QV_Data_t;
class sfile_t;

class mevent_consumer_t : public tarvthread_t {
 public:
  // Events queued for one connection at most; more are dropped and counted,
  // so that a slow monitor client never holds up the query path.
  static constexpr size_t max_queued = 1024;

  // Thread 102 on the socket's descriptor. Sends under send_mutex, which
  // the worker of the connection shares; tls null: plain TCP.
  mevent_consumer_t(sfile_t* s, SSL* tls = nullptr, smutex_t* send_mutex = nullptr);
  // Deletes the socket object and the events still queued.
  ~mevent_consumer_t() override;

  // Queues e for sending, which the consumer then owns; false, e deleted
  // and counted, when the queue is full or the consumer is stopping.
  bool Offer(MonitorEvent* e);
  // Ends run once what was queued before is sent.
  void Stop();
  // Waits for the next queued event and makes its monitor message (null for
  // an event of no known kind); false at the end Stop queued.
  bool NextMessage(std::unique_ptr<QV_Data_t>& m);
  uint64_t dropped() const { return _dropped; }
  uint64_t sent() const { return _sent; }

  // The server's client table: while a consumer runs, its thread carries
  // the entry attach makes under the connection's socket number, which
  // detach removes at its end. Without them the descriptor is the
  // consumer's own, in no table. Installed before any consumer runs.
  using desc_attach_t = ClientDesc* (*)(int fd);
  using desc_detach_t = void (*)(int fd);
  static void SetDescriptorTable(desc_attach_t attach, desc_detach_t detach);

 protected:
  // Sends every queued event's message; once the client is gone the rest
  // are dropped without being made into messages (a query's would read the
  // catalog). At the end a transaction still attached is aborted.
  void run() override;

 private:
  // The next queued event; false at the end Stop queued.
  bool NextEvent(MonitorEvent*& e);

  work_queue_t<MonitorEvent> _queue{"WorkQ"};
  sfile_t* _socket;
  int32_t _reserved = 0;
  SSL* _tls;
  smutex_t* _send_mutex;
  bool _stopping = false;
  uint64_t _dropped = 0;
  uint64_t _sent = 0;
};

// The consumers of the authenticated monitor connections.
class mevent_router_t {
 public:
  // Monitor connections served at once.
  static constexpr int max_consumers = 10;

  // False when max_consumers are registered already.
  bool Register(mevent_consumer_t* c);
  void Unregister(mevent_consumer_t* c);
  // Gives every registered consumer its own copy of e; the caller keeps e.
  // Without consumers it touches nothing shared.
  void Route(const MonitorEvent& e);
  int consumers() const { return static_cast<int>(_consumers.size()); }

  // The process's router.
  static mevent_router_t& instance();

 private:
  smutex_t _mutex{"mevent_router"};
  std::vector<mevent_consumer_t*> _consumers;
};

class monitor_worker_t : public tarvthread_t {
 public:
  // The user a monitor client must log in as.
  static constexpr const char* monitor_user = "_SYSTEM";

  // The server's check of a user's password.
  using login_check_t = std::function<bool(std::string_view user, std::string_view password)>;
  // Answers one request of an authenticated monitor client: a reply the
  // worker sends and deletes, or null for none.
  using request_handler_t = std::function<QV_Data_t*(QV_Data_t& request, monitor_worker_t& w)>;
  // Without a login check every login is refused; without a handler every
  // request after the login is answered with an error.
  static void SetLoginCheck(login_check_t check);
  static void SetRequestHandler(request_handler_t handler);

  // Thread 103 on the socket's descriptor; tls null: plain TCP.
  explicit monitor_worker_t(sfile_t* s, SSL* tls = nullptr);
  // Deletes the socket object if it still holds it (no consumer took it).
  ~monitor_worker_t() override;

  mevent_consumer_t* consumer() const { return _consumer; }
  // Whether the client has logged in (its consumer runs).
  bool logged_in() const { return _logged_in; }

 protected:
  // Serves the connection until the client leaves: a login as the monitor
  // user starts and registers the consumer; at the end any open
  // transaction is aborted, the consumer is unregistered and stopped, and
  // the socket closed.
  void run() override;

 private:
  // The login answer; true when the connection is now served.
  bool login(QV_Data_t& request, QV_Data_t*& reply);
  void end();

  sfile_t* _socket;
  mevent_consumer_t* _consumer = nullptr;
  bool _logged_in = false;
  SSL* _tls;
  smutex_t _send_mutex{"monitor_send"};
};
