// For the two-phase-commit tests: an in-process network of ports (local
// endpoints of one communication system) named by node, a name map over it
// in which a node can be marked dead, a receiving thread per port that hands
// each message to its node, and faults on the way: dropped, duplicated and
// held-back messages.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_system.h"
#include "participant.h"
#include "sm_test_thread.h"

namespace twopc_testing {

inline std::string name_text(const server_handle_t& n) {
  return std::string(reinterpret_cast<const char*>(n.data_at_offset(0)), n.length());
}

// What becomes of one message on its way to a node.
enum class fate { deliver, drop, duplicate, hold };

// Ports of the nodes, with the name map the participants are given. The
// map's endpoint for a dead node is refused with ocommDEAD.
class net : public name_ep_map {
 public:
  // One message that arrived at a node, checked by the node itself.
  using handler = std::function<void(Buffer& buf, EndpointBox& box)>;
  // Decides the fate of a message (its wire bytes) on its way to `to`.
  using fault = std::function<fate(const std::string& to, const message_t& m)>;

  net() {
    setenv("OCOMM_TCP", "127.0.0.1/any", 1);
    W_COERCE(CommSystem::newCommSystem(_cs));
  }
  ~net() override {
    stop();
    for (auto& [name, n] : _nodes) W_COERCE(n.ep.release());
    W_COERCE(_cs->shutdown());
  }

  // A port named `name`; its messages go to `h` on a receiving thread of
  // its own once start() runs.
  Endpoint add(const std::string& name, handler h) {
    node& n = _nodes[name];
    W_COERCE(_cs->make_endpoint(n.ep));
    n.h = std::move(h);
    return n.ep;
  }
  void start() {
    for (auto& [name, n] : _nodes) {
      node* np = &n;
      const std::string who = name;
      n.thread =
          std::make_unique<fn_smthread>([this, np, who] { receive_loop(who, *np); }, "twopc_net");
      W_COERCE(n.thread->fork());
    }
  }
  // Ends every receiving thread: an empty message is the signal.
  void stop() {
    for (auto& [name, n] : _nodes) {
      if (!n.thread) continue;
      Buffer none(1);
      none.set(0);
      EndpointBox box(1);
      W_COERCE(n.ep.send(none, box));
      W_COERCE(n.thread->wait());
      n.thread.reset();
    }
  }

  void set_fault(fault f) { _fault = std::move(f); }
  void set_dead(const std::string& name, bool dead) { _nodes[name].dead = dead; }
  // Delivers what was held back on its way to `to`, in arrival order.
  void release_held(const std::string& to) {
    node& n = _nodes[to];
    while (!n.held.empty()) {
      std::string bytes = n.held.front();
      n.held.pop_front();
      deliver(n, bytes);
    }
  }
  size_t held(const std::string& to) { return _nodes[to].held.size(); }
  int delivered(const std::string& to) { return _nodes[to].delivered; }

  // Sends raw bytes to a node's port with an empty box, as a peer would.
  void send_raw(const std::string& to, const std::string& bytes) {
    Buffer b(static_cast<int32_t>(bytes.size()));
    std::memcpy(b.start(), bytes.data(), bytes.size());
    EndpointBox box(1);
    W_COERCE(_nodes[to].ep.send(b, box));
  }
  // The wire form of m, from `from`.
  static std::string wire(message_t m, const std::string& from) {
    m.put_sender(server_handle_t(from.c_str()));
    uint8_t bytes[message_t::wire_size];
    m.to_wire(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
  }

  w_rc_t name2endpoint(const server_handle_t& name, Endpoint& ep) override {
    auto it = _nodes.find(name_text(name));
    if (it == _nodes.end()) return RC(fcNOTFOUND);
    if (it->second.dead) return RC(ocommDEAD);
    ep = it->second.ep;
    return ep.acquire();
  }
  w_rc_t endpoint2name(const Endpoint& ep, server_handle_t& name) override {
    for (auto& [text, n] : _nodes) {
      if (n.ep == ep) {
        name = server_handle_t(text.c_str());
        return w_rc_t();
      }
    }
    return RC(fcNOTFOUND);
  }

 private:
  struct node {
    Endpoint ep;
    handler h;
    bool dead = false;
    std::unique_ptr<fn_smthread> thread;
    std::deque<std::string> held;
    int delivered = 0;
  };

  void receive_loop(const std::string& who, node& n) {
    for (;;) {
      Buffer b(1024);
      EndpointBox box(4);
      W_COERCE(n.ep.receive(b, box));
      W_COERCE(box.release());
      if (b.size() == 0) return;
      const std::string bytes(reinterpret_cast<char*>(b.start()), static_cast<size_t>(b.size()));
      fate f = fate::deliver;
      message_t m;
      // Only well-formed messages meet a fault; the rest go through to be
      // refused by the node.
      if (_fault && !m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error()) {
        f = _fault(who, m);
      }
      if (n.dead || f == fate::drop) continue;
      if (f == fate::hold) {
        n.held.push_back(bytes);
        continue;
      }
      deliver(n, bytes);
      if (f == fate::duplicate) deliver(n, bytes);
    }
  }

  void deliver(node& n, const std::string& bytes) {
    Buffer b(static_cast<int32_t>(bytes.size()));
    std::memcpy(b.start(), bytes.data(), bytes.size());
    EndpointBox box(1);
    ++n.delivered;
    n.h(b, box);
  }

  CommSystem* _cs = nullptr;
  std::map<std::string, node> _nodes;
  fault _fault;
};

// A data server's side played by script: answers prepares with the vote
// its script gives (vote_bad: silent), commits and aborts with
// acknowledgements (none for an abort under presumed abort), and keeps the
// outcome of every transaction it took part in.
class scripted_subordinate {
 public:
  enum outcome_t { none, prepared, committed, aborted, readonly };

  scripted_subordinate(net& n, const std::string& name, const std::string& coord,
                       commit_protocol proto)
      : _net(n), _name(name), _coord(coord), _proto(proto) {
    _ep = n.add(name, [this](Buffer& b, EndpointBox&) { arrived(b); });
  }

  std::function<uint32_t(const gtid_t&)> vote = [](const gtid_t&) { return vote_commit; };
  // Requests that contradict what this node did (a commit after it voted
  // abort or read-only, an abort after it committed): must stay 0.
  int violations = 0;
  int requests = 0;

  outcome_t outcome(const gtid_t& id) {
    auto it = _state.find(key(id));
    return it == _state.end() ? none : it->second;
  }
  // Sends a status request for id, as a node that restarted with it
  // prepared does.
  void ask_status(const gtid_t& id) {
    message_t m;
    m.clear();
    m.put_tid(id);
    m.setType(sreply_status);
    m._u = vote_commit;
    _net.send_raw(_coord, net::wire(m, _name));
  }
  void set_outcome(const gtid_t& id, outcome_t o) { _state[key(id)] = o; }

 private:
  static std::string key(const gtid_t& id) {
    return std::string(reinterpret_cast<const char*>(id.data_at_offset(0)), id.length());
  }

  void arrived(Buffer& b) {
    message_t m;
    if (m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error()) return;
    ++requests;
    outcome_t& st = _state[key(m.tid())];
    message_t r = m;
    switch (m.type()) {
      case smsg_prepare: {
        if (st == committed || st == aborted) return;
        const uint32_t v = st == prepared ? vote_commit : vote(m.tid());
        if (v == vote_bad) return;
        if (v == vote_commit) st = prepared;
        if (v == vote_abort) st = aborted;
        if (v == vote_readonly) st = readonly;
        r.setType(sreply_vote);
        r._u = v;
        break;
      }
      case smsg_commit:
        if (st == aborted || st == readonly) ++violations;
        // Unknown here: prepared in this node's earlier life.
        if (st == prepared || st == none) st = committed;
        r.setType(sreply_ack);
        r._u = smsg_commit;
        break;
      case smsg_abort:
        if (st == committed || st == readonly) ++violations;
        if (st != committed && st != readonly) st = aborted;
        if (_proto == presumed_abort) return;
        r.setType(sreply_ack);
        r._u = smsg_abort;
        break;
      default:
        return;
    }
    _net.send_raw(_coord, net::wire(r, _name));
  }

  net& _net;
  std::string _name;
  std::string _coord;
  commit_protocol _proto;
  Endpoint _ep;
  std::map<std::string, outcome_t> _state;
};

}  // namespace twopc_testing
