// The coordinator's monitor port (-M): its listener, which accepts monitor
// connections and serves each with a monitor worker, and the server's
// login check and request handler for those workers. The port listens on
// loopback and carries plain TCP only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/smthread.h"
#include "monitor_event.h"

struct exec_plan_t;
class monitor_worker_t;
class sfile_t;

class monitor_listener_t : public smthread_t {
 public:
  // Monitor connections served at once; one more is closed at its accept.
  // The client port's limits before login hold here too: a connection logs
  // in within prelogin_stage_t::login_timeout of its accept or is closed,
  // and one source address has at most prelogin_stage_t::per_address
  // connections not logged in (one more is closed at its accept), so that
  // idle connections of one address never take every place.
  static constexpr int max_connections = 10;

  // On an open listening socket, which it then owns.
  explicit monitor_listener_t(int sock);
  // Waits for every worker still serving and deletes them.
  ~monitor_listener_t() override;

  // Ends run and every monitor session (their sockets shut down); the
  // destructor then waits for them.
  void shutdown();
  // Workers serving a connection now.
  int serving() const;
  // Those of them not logged in yet whose client's address is source (an
  // IPv4 address in network order).
  int unauthenticated(uint32_t source) const;

 protected:
  void run() override;

 private:
  using clock = std::chrono::steady_clock;
  struct served_t {
    std::unique_ptr<monitor_worker_t> worker;
    uint32_t source = 0;
    clock::time_point deadline;  // of its login
    bool expired = false;        // its socket was shut down for it
  };

  // Waits for and deletes the workers whose session ended.
  void reap();
  // Shuts the connections down that have not logged in by their deadline;
  // returns how long the next one may still wait (WAIT_FOREVER for none).
  timeout_in_ms expire();

  int _sock;
  std::unique_ptr<sfile_t> _listen;
  std::vector<served_t> _workers;
  bool _stopping = false;
};

// The rows of a plan's operator tree for the monitor: one per segment, less
// a last segment whose first entry removes the plan's temporary files; a
// row's entries in the reverse of the segment's order, each with its
// inputs' result names (" " for none) and the nodes of its placement.
std::vector<std::vector<MonitorOperator>> monitor_rows(const exec_plan_t& plan);

// Installs the plan executor's monitor signal, the monitor workers' login
// check (the catalog's accounts through the server's login check) and
// their request handler, the consumers' entries in the client table, and
// the schema action that reads a query event's attributes from the
// catalog on the consumer's thread.
void install_monitor_handlers();
