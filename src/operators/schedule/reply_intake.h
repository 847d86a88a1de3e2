// What the shipping layer and the executors take from a reply endpoint: one
// message with its endpoints, read as far as its size allows. Internal to
// the scheduler's side of the operators.
#pragma once

#include <cstdint>
#include <memory>

#include "buffer.h"
#include "endpoint.h"
#include "msg_header.h"
#include "server_msg.h"

class ClusterPort;

struct taken_reply_t {
  taken_reply_t() : box(server_msg_t::initial_slots) {}
  // The endpoints that came with the message hold references; whatever was
  // not taken out of the box (with a reference of its own) is released. A
  // failure to release stops the process: the references are this
  // process's.
  ~taken_reply_t() { W_COERCE(box.release()); }
  taken_reply_t(const taken_reply_t&) = delete;
  taken_reply_t& operator=(const taken_reply_t&) = delete;

  uint32_t size() const { return buf != nullptr ? static_cast<uint32_t>(buf->size()) : 0; }
  // The endpoint of a slot with the reference the message brought for it,
  // which the box then no longer holds; null when empty.
  Endpoint take(uint32_t slot);
  // Empty again, for the next message: what was not taken out of the box
  // given back, the buffer freed.
  void clear();

  std::unique_ptr<Buffer> buf;
  EndpointBox box;
  int dead = -1;  // the node a death notice of this process names, else -1
  bool hasHeader = false;
  svr_msg_header_t header;  // when hasHeader
};

// The next message at ep into t, whatever t held before given back (one t
// serves a whole wait). 0, or the receive's error with a trace.
int takeReply(ClusterPort& port, const Endpoint& ep, taken_reply_t& t);

// A line on the standard error stream for a message that is dropped.
void dropReply(const taken_reply_t& t, const char* what, int opId);

// Marks in the calling thread's participant map the nodes a final reply
// that check() accepted names: branches its instance's thread started by
// shipping operators of its own, which the transaction's commit must reach
// like any node of the plan. 0; tarvCORRUPT_ARG_DATA, recorded and nothing
// marked, for a node not below nodes (the cluster's count) or a thread
// without a descriptor.
int takeParticipants(const reply_msg_t& reply, int nodes);
