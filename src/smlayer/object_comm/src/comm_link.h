// The intrusive circular links of the messaging layer: a node on the
// communication system's list, an endpoint on its node's list, a death notice
// on its endpoint, a transport on the TCP control's list. A link that is alone
// points at itself both ways; a list's head is a link that belongs to nothing.
#pragma once

#include "w_error.h"
#include "w_rc.h"

template <typename Self>
class comm_link_t {
 public:
  comm_link_t() : next(self()), prev(self()) {}
  // Destroying a link that is still on a list is an internal error.
  ~comm_link_t() {
    if (attached()) W_FATAL(fcINTERNAL);
  }
  comm_link_t(const comm_link_t&) = delete;
  comm_link_t& operator=(const comm_link_t&) = delete;

  bool attached() const { return next != self(); }
  // Inserts this link before `head`, that is at the end of head's list.
  void attach(Self& head) {
    next = &head;
    prev = head.prev;
    head.prev->next = self();
    head.prev = self();
  }
  void detach() {
    prev->next = next;
    next->prev = prev;
    next = prev = self();
  }

  Self* next;
  Self* prev;

 private:
  Self* self() { return static_cast<Self*>(this); }
  const Self* self() const { return static_cast<const Self*>(this); }
};
