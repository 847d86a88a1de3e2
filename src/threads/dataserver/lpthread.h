// lpthread_t: a data server's receiver thread, the only reader of the node's
// own endpoint once it has registered. It wraps every message that comes as
// a server message and queues it for the workers: on the system queue when
// its priority is above 99, otherwise on the operator queue; an operator
// message for several disks of the node is cloned once per disk its volume
// map names, the clones sharing the buffer through a safe counter; a
// shutdown is fanned out to every worker, and the receiver ends once all of
// them have taken theirs.
#pragma once

#include <iosfwd>

#include "bpthread.h"
#include "endpoint.h"

class Buffer;
class EndpointBox;
class server_msg_t;

class lpthread_t : public bpthread_t {
 public:
  // Thread 1000 with its own descriptor.
  lpthread_t();
  ~lpthread_t() override = default;

  // What the loop does with one received buffer and its endpoint set (both
  // the messages' from here on): true after a shutdown, when the loop ends.
  // A buffer too short for what the receiver reads of it, or malformed, is
  // dropped with a line on the standard error stream.
  bool dispatch(Buffer* buf, EndpointBox* box, const Origin& from);
  // Queues msg (over buf and box) to every worker and waits until each has
  // taken its share.
  void shutdown(Buffer* buf, EndpointBox* box, server_msg_t* msg);

  // "(L: <node> T: <number>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_listener; }
  PComm* myPComm() const override;

 protected:
  void run() override;
};
