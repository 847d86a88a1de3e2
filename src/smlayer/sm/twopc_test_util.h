// For the two-phase-commit tests: one process's messaging with two ports
// standing for a coordinator node (1) and a data-server node (2), their
// name map, and the wire forms of the messages a test injects and takes
// back from the coordinator's port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm_system.h"
#include "comm_test_util.h"
#include "participant.h"
#include "twopc_map.h"

namespace twopc_testing {

constexpr uint32_t coord_node = 1;
constexpr uint32_t sub_node = 2;

inline server_handle_t node(uint32_t n) { return ep_map::name_of(n); }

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
    names = std::make_unique<ep_map>();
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
  std::unique_ptr<ep_map> names;
};

}  // namespace twopc_testing
