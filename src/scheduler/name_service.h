// The name service through which the roles of a cluster find each other at
// start-up. A registration is a 4-byte big-endian node number with the
// endpoint to answer on in slot 0. The coordinator registers with -1 and is
// answered 0; from then on its endpoint travels in slot 1 of every answer,
// its own included. A data server registering with k is answered k once the
// coordinator has registered; until then its registration is held. The
// service runs on a thread of its own: in the coordinator's process when no
// name-service address is configured, or in the program tarvns.
//
// Invariants: the coordinator is taken once per run (a later -1 is dropped);
// a registration counts only when its slot-0 endpoint lives in the process
// that sent it; anything else that arrives is dropped with a line on the
// standard error stream. The service holds its own reference on its port
// while its thread runs, so stopping it (which destroys the port) never
// leaves the thread on freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "endpoint.h"
#include "sthread.h"

class CommSystem;

class name_service_t {
 public:
  static constexpr int32_t coordinator_node = -1;
  // The answer to a coordinator while another one lives: it is refused (its
  // slot 1 names the living one), never left waiting.
  static constexpr int32_t coordinator_refused = -2;
  // Registrations held until the coordinator comes, at most; a peer cannot
  // make the service keep more.
  static constexpr size_t max_held = 256;

  struct Stats {
    uint32_t answered = 0;
    uint32_t held = 0;     // registrations that had to wait for the coordinator
    uint32_t dropped = 0;  // messages refused, a second coordinator's included
  };

  name_service_t() = default;
  // Stops the service.
  ~name_service_t();
  name_service_t(const name_service_t&) = delete;
  name_service_t& operator=(const name_service_t&) = delete;

  // Makes the service's port in cs and starts its thread; cs must outlive
  // stop().
  w_rc_t start(CommSystem& cs);
  // Destroys the port, waits for the thread to end and releases what the
  // service held. Stopping a service that does not run does nothing.
  void stop();

  // The service's port; empty unless it runs.
  const Endpoint& endpoint() const { return _port; }
  bool coordinator_known() const { return _coordinator.isValid(); }
  size_t waiting() const { return _held.size(); }
  const Stats& stats() const { return _stats; }

 private:
  class thread_t;
  struct held_t {
    int32_t node;
    Endpoint reply_to;  // holds the reference its registration carried
  };

  void serve();
  void take(Buffer& msg, EndpointBox& box, const Origin& from);
  void answer(const Endpoint& to, int32_t node);
  void drop(EndpointBox& box, const char* why, const Origin& from);

  Endpoint _port;
  Endpoint _coordinator;  // with a reference of the service's own
  std::vector<held_t> _held;
  Stats _stats;
  thread_t* _thread = nullptr;
};
