// A connection to a peer process, as nodes and the communication system use
// it. The TCP transport is the one kind.
#pragma once

#include <iosfwd>

#include "buffer.h"
#include "mepid.h"

class Node;
class MepidBox;

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  virtual w_rc_t send(Mepid* destination, Buffer& body, MepidBox* box) = 0;
  // The id under which the peer knows the port `spec` names; by default the
  // out id is left as it is.
  virtual w_rc_t connect_id(Mepid& spec, Mepid*& out);
  virtual void print(std::ostream&) const;

  void setNode(Node* n) { _node = n; }
  Node* node() const { return _node; }
  // Tells the node, if any, that the connection was lost.
  void tell_node();

 protected:
  ~Transport() = default;

 private:
  Node* _node = nullptr;
};

std::ostream& operator<<(std::ostream&, const Transport&);
