// Local receive ports: an endpoint of this process with a queue of messages
// nobody has received yet and a queue of receivers waiting for one. Senders in
// this process never wait for receivers; receivers wait without time limit
// until a message arrives or the port dies. A message from a connection
// arrives whole; when its receiver takes it (or it is dropped) its bytes go
// back to the sender as credit, which bounds what a peer can queue here.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "meta_endpoint.h"
#include "w_factory.h"

// One waiting receiver or one queued message.
class PortQueueItem {
 public:
  // A null `endpoints` means the item's own box (a queued message).
  PortQueueItem(Buffer* b, EndpointBox* endpoints)
      : box(16), buffer(b), endpoints(endpoints != nullptr ? endpoints : &box) {}
  W_FACTORY_OPERATORS(PortQueueItem, factory())

  // Names the item's condition for debugging output, at most 64 characters.
  void label(const char* what, LocalMetaEndpoint* mep);

  PortQueueItem* next = nullptr;
  EndpointBox box;
  // A waiting receive's own buffer; null for a waiting receive_buffer until a
  // sender fills it; a queued message's buffer, owned by the item.
  Buffer* buffer;
  EndpointBox* endpoints;
  int32_t err = 0;
  scond_t cond;
  // A queued message from a connection: the connection, which it holds, and
  // its credit.
  Transport* via = nullptr;
  int64_t cost = 0;
  // A waiting receive's place for the message's origin, or null.
  Origin* from = nullptr;

 private:
  static w_fastnew_t& factory();
};

// First in, first out. Destroying a queue frees its items, not their buffers.
class PortQueue {
 public:
  PortQueue() = default;
  ~PortQueue();
  PortQueue(const PortQueue&) = delete;
  PortQueue& operator=(const PortQueue&) = delete;

  void add(PortQueueItem* item);
  PortQueueItem* get();
  PortQueueItem* first() const { return _head; }
  int32_t count() const { return _count; }

 private:
  PortQueueItem* _head = nullptr;
  PortQueueItem* _tail = nullptr;
  int32_t _count = 0;
};

class LocalMetaEndpoint : public MetaEndpoint {
 public:
  struct Stats {
    int32_t messages = 0;   // sends accepted
    int32_t arrived = 0;    // of which messages from connections
    int32_t to_waiter = 0;  // messages handed to a waiting receiver
    int32_t no_copy = 0;    // buffers handed over instead of copied
  };

  LocalMetaEndpoint(CommSystem& system, Node& node, uint32_t id);
  ~LocalMetaEndpoint() override;
  static w_rc_t newLocalMetaEndpoint(LocalMetaEndpoint*& out, CommSystem& system, Node& node,
                                     uint32_t id);

  w_rc_t send(Message& msg, const EndpointBox& box) override;
  w_rc_t send_buffer(Buffer* buf, const EndpointBox& box) override;
  // A message from a connection; never waits. The port keeps `a.bytes`
  // (clearing `a.own`) or copies it.
  w_rc_t arrive(Arrival& a, const EndpointBox& box);
  w_rc_t receive(Buffer& buf, EndpointBox& box, Origin* from) override;
  w_rc_t receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from) override;
  uint32_t hash() const override {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  }
  LocalMetaEndpoint* isLocal() override { return this; }
  void print(std::ostream&) const override;

  LocalMepid& mepid() { return _mepid; }
  const Stats& stats() const { return _stats; }
  int32_t waiting() const { return waiters.count(); }
  int32_t queued() const { return queue.count(); }
  // Drops every queued message with the references it carried. The caller
  // holds a reference of its own: a message may carry the port's last.
  void drop_messages();

 protected:
  void _abort(int err) override;

 private:
  w_rc_t wait_for_message(Buffer* buf, EndpointBox& box, Buffer** handed, Origin* from);
  void hand_over(PortQueueItem* waiter, Buffer* buf, const EndpointBox& box);
  // A queued item's message was taken or dropped: its credit goes back.
  void taken(Transport* via, int64_t cost, bool at_once);
  // A queued message leaves the port: its credit goes back and its hold on
  // its connection ends.
  void taken(PortQueueItem& item, bool at_once);
  // Releases the references a refused message carried.
  static void give_back(const EndpointBox& box);
  w_rc_t refuse(const EndpointBox& box, w_rc_t rc);
  void drop_queue();

  PortQueue waiters;
  PortQueue queue;
  LocalMepid _mepid;
  Stats _stats;
};
