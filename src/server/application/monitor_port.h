// The coordinator's monitor port (-M): its listener, which accepts monitor
// connections and serves each with a monitor worker, and the server's
// login check and request handler for those workers. The port listens on
// loopback and carries plain TCP only.
#pragma once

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

 protected:
  void run() override;

 private:
  // Waits for and deletes the workers whose session ended.
  void reap();

  int _sock;
  std::unique_ptr<sfile_t> _listen;
  std::vector<std::unique_ptr<monitor_worker_t>> _workers;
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
