// A connection to a peer process, as nodes and the communication system use
// it. The TCP transport is the one kind.
#pragma once

#include <iosfwd>

#include "buffer.h"
#include "endpoint.h"
#include "mepid.h"

class Node;
class MepidBox;

class Transport {
 public:
  // Flow control of the messages to one port of a peer (tcp_transport.h): at
  // most `window` bytes out and not returned, or any one message while less
  // than `credit_step` is out; a message counts its body and one block.
  static constexpr int64_t window = 1 << 20;
  static constexpr int64_t credit_step = window / 4;
  static int64_t cost_of(int32_t body_length) { return int64_t{body_length} + 256; }

  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  virtual w_rc_t send(Mepid* destination, Buffer& body, MepidBox* box) = 0;
  // The id under which the peer knows the port `spec` names; by default the
  // out id is left as it is.
  virtual w_rc_t connect_id(Mepid& spec, Mepid*& out);
  // The process at the other end.
  virtual Origin origin() const = 0;
  // A message that came on this connection for `port` was taken by its
  // receiver or dropped: its `cost` goes back to the sender, with `at_once`
  // without waiting for more to gather.
  virtual void consumed(const LocalMepid& port, int64_t cost, bool at_once) = 0;
  virtual void print(std::ostream&) const;

  void setNode(Node* n) { _node = n; }
  Node* node() const { return _node; }
  // Tells the node, if any, that the connection was lost.
  void tell_node();

  // Holds on the connection by those that may still use it after it ended:
  // the node that sends through it, and each message it carried that waits
  // at a port (for its origin and its credit). An ended connection is freed
  // once none is left.
  void hold() { ++_holds; }
  void let_go() { --_holds; }
  uint32_t holds() const { return _holds; }

 protected:
  ~Transport() = default;

 private:
  Node* _node = nullptr;
  uint32_t _holds = 0;
};

std::ostream& operator<<(std::ostream&, const Transport&);
