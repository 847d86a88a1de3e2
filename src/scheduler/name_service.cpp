// The name service: its thread, the registrations it takes and holds, and
// its answers (the contract is in name_service.h).
#include "name_service.h"

#include <iostream>

#include "buffer.h"
#include "comm_errors.h"
#include "comm_system.h"
#include "w_endian.h"

class name_service_t::thread_t : public sthread_t {
 public:
  explicit thread_t(name_service_t& ns)
      : sthread_t(t_regular, false, false, "name_service"), _ns(ns) {}

 protected:
  void run() override { _ns.serve(); }

 private:
  name_service_t& _ns;
};

name_service_t::~name_service_t() { stop(); }

w_rc_t name_service_t::start(CommSystem& cs) {
  if (_thread != nullptr) return RCOK;
  W_DO(cs.make_endpoint(_port));
  // The thread's own reference: stop() destroys the port (dropping the
  // maker's) while the thread may still be inside its receive.
  W_COERCE(_port.acquire());
  _thread = new thread_t(*this);
  w_rc_t rc = _thread->fork();
  if (rc.is_error()) {
    delete _thread;
    _thread = nullptr;
    (void)_port.destroy();
    (void)_port.release();
    _port = Endpoint();
    return rc;
  }
  return RCOK;
}

void name_service_t::stop() {
  if (_thread == nullptr) return;
  (void)_port.destroy();
  W_COERCE(_thread->wait());
  delete _thread;
  _thread = nullptr;
  if (_port.release().is_error()) std::cerr << "name service: its port could not be released\n";
  _port = Endpoint();
  for (held_t& h : _held) (void)h.reply_to.release();
  _held.clear();
  if (_coordinator.isValid()) (void)_coordinator.release();
  _coordinator = Endpoint();
}

void name_service_t::serve() {
  for (;;) {
    Buffer* msg = nullptr;
    EndpointBox box(16);
    Origin from;
    w_rc_t rc = _port.receive_buffer(msg, box, &from);
    if (rc.is_error()) {
      // The port dies only when the service stops.
      if (rc.err_num() == ocommDEAD) return;
      std::cerr << "name service: receive failed: " << rc << std::endl;
      continue;
    }
    take(*msg, box, from);
    delete msg;
  }
}

void name_service_t::take(Buffer& msg, EndpointBox& box, const Origin& from) {
  if (msg.size() != 4) return drop(box, "a message that is not a node number", from);
  const int32_t node = static_cast<int32_t>(w_be::load32(msg.start()));
  Endpoint to;
  if (box.get(0, to).is_error() || !to.isValid()) {
    return drop(box, "a registration without an endpoint to answer on", from);
  }
  // A registration names its sender's own port: one naming a port of any
  // other process would have the service answer (or hand the coordinator's
  // place to) someone who never asked.
  if (!from.is_home_of(to)) return drop(box, "a registration naming another process's port", from);
  if (node < coordinator_node) return drop(box, "a registration with a negative node number", from);
  // A coordinator that started again finds its earlier self's place free
  // once that one's process has gone; while it lives, a second one is not
  // taken.
  if (node == coordinator_node && _coordinator.isValid() && _coordinator.isDead()) {
    (void)_coordinator.release();
    _coordinator = Endpoint();
  }
  if (node == coordinator_node && _coordinator.isValid()) {
    std::cerr << "name service: a second coordinator's registration from " << from
              << ", refused: a coordinator runs" << std::endl;
    answer(to, coordinator_refused);
    (void)box.release();
    ++_stats.dropped;
    return;
  }
  if (node != coordinator_node && !_coordinator.isValid() && _held.size() >= max_held) {
    return drop(box, "a registration beyond the number held", from);
  }
  if (node != coordinator_node && _coordinator.isValid()) {
    answer(to, node);
    // The reference of slot 0 goes back only now: it may be the last one.
    (void)box.release();
    return;
  }
  // Slot 0's reference stays with the service: the coordinator's, or a
  // registration held until the coordinator comes.
  (void)box.set(0, Endpoint());
  (void)box.release();
  if (node != coordinator_node) {
    _held.push_back({node, to});
    ++_stats.held;
    return;
  }
  _coordinator = to;
  answer(to, 0);
  for (held_t& h : _held) {
    answer(h.reply_to, h.node);
    (void)h.reply_to.release();
  }
  _held.clear();
}

void name_service_t::answer(const Endpoint& to, int32_t node) {
  Buffer msg(4);
  w_be::store32(msg.start(), static_cast<uint32_t>(node));
  EndpointBox box(16);
  (void)box.set(1, _coordinator);
  w_rc_t rc = to.send(msg, box);
  if (rc.is_error()) {
    std::cerr << "name service: the answer to node " << node << " could not be sent: " << rc
              << std::endl;
    return;
  }
  ++_stats.answered;
}

void name_service_t::drop(EndpointBox& box, const char* why, const Origin& from) {
  std::cerr << "name service: " << why << " from " << from << ", dropped" << std::endl;
  (void)box.release();
  ++_stats.dropped;
}
