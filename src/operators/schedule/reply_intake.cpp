// Taking one message from a reply endpoint through the cluster port.
#include "schedule/reply_intake.h"

#include <iostream>

#include "bpthread.h"
#include "error.h"
#include "framework/cluster_port.h"
#include "save_error.h"

Endpoint taken_reply_t::take(uint32_t slot) {
  Endpoint ep;
  // Looking first keeps an empty slot from costing an error record.
  if (slot >= box.size() || box.get(slot, ep).is_error()) return Endpoint();
  W_COERCE(box.set(slot, Endpoint()));  // the reference goes with ep
  return ep;
}

void taken_reply_t::clear() {
  // Most replies bring no endpoint: their box has no slot to walk.
  if (box.size() != 0) {
    W_COERCE(box.release());
    box.clear();
  }
  buf.reset();
  dead = -1;
  hasHeader = false;
}

int takeReply(ClusterPort& port, const Endpoint& ep, taken_reply_t& t) {
  t.clear();
  Buffer* b = nullptr;
  if (int e = port.receive(ep, b, t.box, t.dead)) {
    delete b;
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  t.buf.reset(b);
  t.hasHeader = t.dead < 0 && t.size() >= svr_msg_header_t::wire_size;
  if (t.hasHeader) t.header = svr_msg_header_t::from_wire(b->start());
  return 0;
}

void dropReply(const taken_reply_t& t, const char* what, int opId) {
  std::cerr << "coordinator: dropped " << what << " (" << t.size() << " bytes";
  if (t.hasHeader) std::cerr << ", kind " << t.header._type << " from node " << t.header._from_node;
  std::cerr << ") while operation " << opId << " runs" << std::endl;
}

int takeParticipants(const reply_msg_t& reply, int nodes) {
  const uint32_t named = reply.getParticipants();
  if (named == 0) return 0;
  bpthread_t* me = bpthread_t::me();
  const uint32_t cluster = nodes >= 32 ? ~0u : (1u << nodes) - 1;
  if (me == nullptr || me->cd == nullptr || (named & ~cluster) != 0 ||
      !me->cd->mark_2pc_nodes(named)) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a final reply from node " << reply.node() << " names participant nodes 0x" << std::hex
        << named << std::dec << " of a cluster of " << nodes << " "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  return 0;
}
