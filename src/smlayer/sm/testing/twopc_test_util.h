// For the two-phase-commit tests: one process's messaging with two ports
// standing for a coordinator node (1) and a data-server node (2), their
// name map, and the wire forms of the messages a test injects and takes
// back from the coordinator's port; and an in-process network of ports
// named by node, in which a node can be marked dead and messages are
// dropped, duplicated or held back on their way, with a data server played
// by script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "dist/participant.h"
#include "dist/subord.h"
#include "dist/twopc_map.h"
#include "testing/twopc_node_util.h"

namespace twopc_testing {

constexpr uint32_t coord_node = 1;
constexpr uint32_t sub_node = 2;

inline server_handle_t node(uint32_t n) { return node_ep_map::name_of(n); }

// A message as a coordinator sends it to node 2 (or as `from` sends it).
inline message_t request(message_type_t type, const gtid_t& g, uint32_t sequence = 0,
                         uint32_t from = coord_node) {
  message_t m;
  m.clear();
  m.setType(type);
  m.sequence = sequence;
  m.put_tid(g);
  m.put_sender(node(from));
  return m;
}

// The bytes of an opaque id (a global id, a node name) as text.
template <class Opaque>
std::string bytes_text(const Opaque& id) {
  return std::string(reinterpret_cast<const char*>(id.data_at_offset(0)), id.length());
}

// The 388 wire bytes of m in a buffer of their own.
inline std::unique_ptr<Buffer> wire(const message_t& m) {
  auto b = std::make_unique<Buffer>(static_cast<int32_t>(message_t::wire_size));
  m.to_wire(b->start());
  return b;
}

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class twopc_world {
 public:
  twopc_world() {
    W_COERCE(comm_test::start_comm(cs));
    W_COERCE(cs->make_endpoint(coord));
    W_COERCE(cs->make_endpoint(sub));
    names = std::make_unique<node_ep_map>();
    W_COERCE(names->add(coord_node, coord));
    W_COERCE(names->add(sub_node, sub));
  }
  ~twopc_world() {
    names.reset();
    W_COERCE(cs->shutdown());
  }
  twopc_world(const twopc_world&) = delete;
  twopc_world& operator=(const twopc_world&) = delete;

  // Messages waiting at the coordinator's port.
  int pending() const { return CommSystemPeer::local(coord).queued(); }

  // The next message at the coordinator's port, read as the coordinator
  // reads it; `slot0` gets the first endpoint that came with it. Only when
  // pending() says one is there: a receive would wait for ever.
  message_t take(Endpoint* slot0 = nullptr) {
    message_t m;
    m.clear();
    EXPECT_GT(pending(), 0);
    if (pending() == 0) return m;
    Buffer b(static_cast<int32_t>(message_t::wire_size));
    EndpointBox box(1);
    W_COERCE(coord.receive(b, box));
    EXPECT_FALSE(m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error());
    if (slot0 != nullptr && box.count() > 0) W_COERCE(box.get(0, *slot0));
    W_COERCE(box.release());
    return m;
  }
  // Drops every waiting message; their number.
  int drain() {
    int n = 0;
    while (pending() > 0) {
      take();
      ++n;
    }
    return n;
  }

  CommSystem* cs = nullptr;
  Endpoint coord;
  Endpoint sub;
  std::unique_ptr<node_ep_map> names;
};

using twopc_node_util::fate;

// Ports of the nodes, with the name map the participants are given. The
// map's endpoint for a dead node is refused with ocommDEAD.
class net : public name_ep_map {
 public:
  // One message that arrived at a node, checked by the node itself.
  using handler = std::function<void(Buffer& buf, EndpointBox& box)>;
  // Decides the fate of a message (its wire bytes) on its way to `to`.
  using fault = std::function<fate(const std::string& to, const message_t& m)>;

  net() { W_COERCE(comm_test::start_comm(_cs)); }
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
      n.listener = std::make_unique<twopc_node_util::port_listener>(
          n.ep, [this, np, who](Buffer& b, EndpointBox&, const Origin&) { arrived(who, *np, b); },
          "twopc_net");
      n.listener->start();
    }
  }
  // Ends every receiving thread.
  void stop() {
    for (auto& [name, n] : _nodes) n.listener.reset();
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
    Buffer b(std::max<int32_t>(1, static_cast<int32_t>(bytes.size())));
    std::memcpy(b.start(), bytes.data(), bytes.size());
    b.set(static_cast<int32_t>(bytes.size()));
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
    auto it = _nodes.find(bytes_text(name));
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
    std::unique_ptr<twopc_node_util::port_listener> listener;
    std::deque<std::string> held;
    int delivered = 0;
  };

  // One message that arrived at node `who`, on its receiving thread.
  void arrived(const std::string& who, node& n, Buffer& b) {
    const std::string bytes = comm_test::text_of(b);
    fate f = fate::deliver;
    message_t m;
    // Only well-formed messages meet a fault; the rest go through to be
    // refused by the node.
    if (_fault && !m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error()) {
      f = _fault(who, m);
    }
    if (n.dead || f == fate::drop) return;
    if (f == fate::hold) {
      n.held.push_back(bytes);
      return;
    }
    deliver(n, bytes);
    if (f == fate::duplicate) deliver(n, bytes);
  }

  void deliver(node& n, const std::string& bytes) {
    Buffer b(std::max<int32_t>(1, static_cast<int32_t>(bytes.size())));
    std::memcpy(b.start(), bytes.data(), bytes.size());
    b.set(static_cast<int32_t>(bytes.size()));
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
    auto it = _state.find(bytes_text(id));
    return it == _state.end() ? none : it->second;
  }
  // Sends a status request for id, as a node that restarted with it
  // prepared does.
  void ask_status(const gtid_t& id) { _net.send_raw(_coord, net::wire(status_request(id), _name)); }
  void set_outcome(const gtid_t& id, outcome_t o) { _state[bytes_text(id)] = o; }

 private:
  void arrived(Buffer& b) {
    message_t m;
    if (m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error()) return;
    ++requests;
    outcome_t& st = _state[bytes_text(m.tid())];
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
