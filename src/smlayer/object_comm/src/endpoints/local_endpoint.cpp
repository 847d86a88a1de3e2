// Local receive ports: sends queue a copy or hand it straight to the first
// waiter; messages from connections arrive whole, so the port's lock is never
// held while a peer's bytes are awaited, and give back their credit once
// taken.
#include "local_endpoint.h"

#include <cstdio>
#include <iostream>
#include <new>
#include <sstream>

#include "comm_errors.h"
#include "transport.h"

// Pairs the messages for one port with its receivers under the port's lock. A send or an arrival
// goes to the first waiter, or joins the queue when nobody waits; a receive takes the head of the
// queue, or waits when it is empty. So under the lock the queue and the waiters are not both
// filled. References acquired on sending pass to the receiver with the box, and a refused or
// dropped message releases them. A queued message from a connection also holds its transport until
// its credit has gone back.
w_fastnew_t& PortQueueItem::factory() {
  // Never deleted, so it stays valid while other static objects are destroyed at exit.
  static w_fastnew_t* const f =
      new w_fastnew_t(sizeof(PortQueueItem), 128, "PortQueueItem", __LINE__, __FILE__);
  return *f;
}

void PortQueueItem::label(const char* what, LocalMetaEndpoint* mep) {
  char text[64];
  if (what == nullptr || *what == '\0') {
    std::snprintf(text, sizeof text, "PQI(%#lx)", reinterpret_cast<unsigned long>(this));
  } else {
    std::ostringstream m;
    if (mep != nullptr) m << *mep;
    std::snprintf(text, sizeof text, "PQI(%#lx): %s(%s)", reinterpret_cast<unsigned long>(this),
                  what, m.str().c_str());
  }
  cond.rename(text);
}

PortQueue::~PortQueue() {
  while (PortQueueItem* item = get()) delete item;
}

void PortQueue::add(PortQueueItem* item) {
  item->next = nullptr;
  if (_tail != nullptr)
    _tail->next = item;
  else
    _head = item;
  _tail = item;
  ++_count;
}

PortQueueItem* PortQueue::get() {
  PortQueueItem* item = _head;
  if (item == nullptr) return nullptr;
  _head = item->next;
  // Without this, the next add would link its item behind one already taken, and the queue would
  // lose it.
  if (_head == nullptr) _tail = nullptr;
  item->next = nullptr;
  --_count;
  return item;
}

LocalMetaEndpoint::LocalMetaEndpoint(CommSystem& system, Node& node, uint32_t id)
    : MetaEndpoint(system, node), _mepid(this, id) {}

w_rc_t LocalMetaEndpoint::newLocalMetaEndpoint(LocalMetaEndpoint*& out, CommSystem& system,
                                               Node& node, uint32_t id) {
  out = new (std::nothrow) LocalMetaEndpoint(system, node, id);
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

LocalMetaEndpoint::~LocalMetaEndpoint() {
  // A receiver still waiting would wake to a lock that no longer exists, so this ends the process;
  // messages merely queued are dropped.
  if (waiters.count() != 0) {
    std::printf("%d queued receives at endpoint removal!\n", waiters.count());
    std::fflush(stdout);
    W_FATAL(fcINTERNAL);
  }
  W_COERCE(lock.acquire());
  drop_queue();
  lock.release();
}

void LocalMetaEndpoint::drop_messages() {
  W_COERCE(lock.acquire());
  drop_queue();
  lock.release();
}

void LocalMetaEndpoint::give_back(const EndpointBox& box) { W_COERCE(box.release()); }

// A send that takes nothing: the lock is released, then the references the
// message carried are given back.
w_rc_t LocalMetaEndpoint::refuse(const EndpointBox& box, w_rc_t rc) {
  lock.release();
  give_back(box);
  return rc;
}

// Drops every queued message with the references it carried; lock held, and
// released while each message's endpoints are released and its credit goes
// back.
void LocalMetaEndpoint::drop_queue() {
  // The head is read afresh under the lock on each round, so a message queued while the lock was
  // released is dropped too.
  while (PortQueueItem* item = queue.get()) {
    delete item->buffer;
    item->buffer = nullptr;
    lock.release();
    (void)item->endpoints->release();
    item->endpoints->clear();
    taken(*item, true);
    delete item;
    W_COERCE(lock.acquire());
  }
}

// A null `via` marks a message of this process, which has no credit to return. `at_once` is true
// where a message is refused or dropped, false where a receiver took it.
void LocalMetaEndpoint::taken(Transport* via, int64_t cost, bool at_once) {
  if (via != nullptr) via->consumed(_mepid, cost, at_once);
}

void LocalMetaEndpoint::taken(PortQueueItem& item, bool at_once) {
  if (item.via == nullptr) return;
  taken(item.via, item.cost, at_once);
  // Ends the hold that arrive took when it queued the item. It comes after consumed, which still
  // needs the transport; the null then makes a second call do nothing.
  item.via->let_go();
  item.via = nullptr;
}

// Needs the lock held, as drop_queue does. Waiters leave the list before the queue is dropped,
// because drop_queue releases the lock between messages and woken receivers may then run and
// delete their items.
void LocalMetaEndpoint::_abort(int err) {
  while (PortQueueItem* w = waiters.get()) {
    w->err = err;
    w->cond.signal();
  }
  drop_queue();
}

// Waits as the last of the waiters; lock held on entry and on return. For a
// receive, `buf` is the receiver's buffer; for a receive_buffer it is null and
// the buffer a sender put into the item is given through `handed`.
w_rc_t LocalMetaEndpoint::wait_for_message(Buffer* buf, EndpointBox& box, Buffer** handed,
                                           Origin* from) {
  PortQueueItem* item = new PortQueueItem(buf, &box);
  if (item == nullptr) return RC(fcOUTOFMEMORY);
  item->from = from;
  // From here a sender or _abort may take the item off the list, and does so before signalling;
  // that is why it can be deleted below without unlinking it.
  waiters.add(item);
  (void)item->cond.wait(lock);
  const int32_t err = item->err;
  if (handed != nullptr) *handed = item->buffer;
  delete item;
  return err != 0 ? RC(static_cast<uint32_t>(err)) : RCOK;
}

namespace {

Origin origin_of(const PortQueueItem& item) {
  return item.via != nullptr ? item.via->origin() : Origin();
}

// A message from a connection cut to a receiver's smaller buffer says so.
void copy_cut(Buffer& into, const Buffer& bytes, bool remote) {
  if (remote && bytes.size() > into.max())
    std::printf("TcpMessage::deliver: message %d truncated to buffer %d.\n", bytes.size(),
                into.max());
  into.get(bytes);
}

}  // namespace

w_rc_t LocalMetaEndpoint::receive(Buffer& buf, EndpointBox& box, Origin* from) {
  box.clear();
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    lock.release();
    return RC(ocommDEAD);
  }
  if (PortQueueItem* item = queue.get()) {
    copy_cut(buf, *item->buffer, item->via != nullptr);
    box = *item->endpoints;
    // Read before taken, which clears `via`: after that the message would look like one of this
    // process.
    if (from != nullptr) *from = origin_of(*item);
    // The item is off the queue, so no other thread can reach it and the rest needs no lock.
    lock.release();
    delete item->buffer;
    // Cleared, not released: the references acquired by the sender now belong to the receiver's
    // box.
    item->endpoints->clear();
    taken(*item, false);
    delete item;
    return RCOK;
  }
  w_rc_t rc = wait_for_message(&buf, box, nullptr, from);
  lock.release();
  return rc;
}

w_rc_t LocalMetaEndpoint::receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from) {
  buf = nullptr;
  box.clear();
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    lock.release();
    return RC(ocommDEAD);
  }
  if (PortQueueItem* item = queue.get()) {
    buf = item->buffer;
    // The caller owns the buffer now, so unlike receive nothing is copied or deleted here.
    item->buffer = nullptr;
    ++_stats.no_copy;
    box = *item->endpoints;
    if (from != nullptr) *from = origin_of(*item);
    lock.release();
    item->endpoints->clear();
    taken(*item, false);
    delete item;
    return RCOK;
  }
  // The null buffer tells a sender that this waiter wants the buffer itself. If the wait is
  // aborted, `buf` gets the item's null.
  w_rc_t rc = wait_for_message(nullptr, box, &buf, from);
  lock.release();
  return rc;
}

// Gives a waiting receiver its message: into its own buffer (and `buf` is
// freed), or `buf` itself for a receive_buffer; then wakes it. Lock held.
void LocalMetaEndpoint::hand_over(PortQueueItem* waiter, Buffer* buf, const EndpointBox& box) {
  // The two are equal when send has already delivered straight into the receiver's buffer; then
  // there is nothing to copy, and deleting `buf` would free the receiver's own memory.
  if (waiter->buffer != nullptr && waiter->buffer != buf) {
    waiter->buffer->get(*buf);
    delete buf;
  } else {
    waiter->buffer = buf;
  }
  *waiter->endpoints = box;
  // Local sends are what come through here, so the origin is this process; arrive fills in its
  // waiter itself.
  if (waiter->from != nullptr) *waiter->from = Origin();
  waiter->err = 0;
  waiter->cond.signal();
}

w_rc_t LocalMetaEndpoint::send(Message& msg, const EndpointBox& box) {
  // These references travel with the message to its receiver.
  W_COERCE(box.acquire());
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    return refuse(box, RC(ocommDEAD));
  }
  ++_stats.messages;
  if (PortQueueItem* waiter = waiters.get()) {
    ++_stats.to_waiter;
    Buffer* target = waiter->buffer;
    if (target == nullptr) {
      w_rc_t rc = Buffer::newBuffer(target, static_cast<uint32_t>(msg.mlength()));
      if (rc.is_error()) {
        // The receiver is still asleep and has no message, so it must go back on the list or no
        // later send would find it.
        waiters.add(waiter);
        return refuse(box, rc);
      }
    }
    w_rc_t rc = msg.deliver(*target);
    if (rc.is_error()) {
      // Frees just a buffer made above; the receiver's own buffer must survive a failed delivery.
      if (target != waiter->buffer) delete target;
      waiters.add(waiter);
      return refuse(box, rc);
    }
    hand_over(waiter, target, box);
    lock.release();
    return RCOK;
  }
  PortQueueItem* item = new PortQueueItem(nullptr, nullptr);
  if (item == nullptr) {
    return refuse(box, RC(fcOUTOFMEMORY));
  }
  w_rc_t rc = Buffer::newBuffer(item->buffer, static_cast<uint32_t>(msg.mlength()));
  if (!rc.is_error()) rc = msg.deliver(*item->buffer);
  if (rc.is_error()) {
    delete item->buffer;
    delete item;
    return refuse(box, rc);
  }
  *item->endpoints = box;
  queue.add(item);
  lock.release();
  return RCOK;
}

// `a.own` says whether the port may keep the bytes. It is cleared when the port takes them, so if
// it is still true on return the caller still has them.
w_rc_t LocalMetaEndpoint::arrive(Arrival& a, const EndpointBox& box) {
  W_COERCE(box.acquire());
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    w_rc_t rc = refuse(box, RC(ocommDEAD));
    // Nobody will take this message, so its credit goes back now, once refuse has released the
    // lock.
    taken(a.via, a.cost, true);
    return rc;
  }
  ++_stats.messages;
  ++_stats.arrived;
  const Origin from = a.via != nullptr ? a.via->origin() : Origin();
  if (PortQueueItem* waiter = waiters.get()) {
    ++_stats.to_waiter;
    if (waiter->buffer != nullptr) {
      copy_cut(*waiter->buffer, *a.bytes, a.via != nullptr);
    } else if (a.own) {
      ++_stats.no_copy;
      waiter->buffer = a.bytes;
      a.own = false;
    } else if (Buffer::newBuffer(waiter->buffer, *a.bytes).is_error()) {
      waiters.add(waiter);
      w_rc_t rc = refuse(box, RC(fcOUTOFMEMORY));
      taken(a.via, a.cost, true);
      return rc;
    }
    *waiter->endpoints = box;
    if (waiter->from != nullptr) *waiter->from = from;
    waiter->err = 0;
    waiter->cond.signal();
    lock.release();
    taken(a.via, a.cost, false);
    return RCOK;
  }
  PortQueueItem* item = new PortQueueItem(nullptr, nullptr);
  // Owned bytes are not taken until the item exists, so running out of memory leaves them with the
  // caller.
  if (item == nullptr || (!a.own && Buffer::newBuffer(item->buffer, *a.bytes).is_error())) {
    delete item;
    w_rc_t rc = refuse(box, RC(fcOUTOFMEMORY));
    taken(a.via, a.cost, true);
    return rc;
  }
  if (a.own) {
    item->buffer = a.bytes;
    a.own = false;
  }
  item->via = a.via;
  // Keeps the transport for as long as the message is queued, since its origin and credit are
  // needed when a receiver takes it or it is dropped.
  if (a.via != nullptr) a.via->hold();
  item->cost = a.cost;
  *item->endpoints = box;
  queue.add(item);
  lock.release();
  return RCOK;
}

w_rc_t LocalMetaEndpoint::send_buffer(Buffer* buf, const EndpointBox& box) {
  W_COERCE(box.acquire());
  W_COERCE(lock.acquire());
  if (_is_dead()) {
    // A refused buffer is left untouched and stays with the caller; on success the port has queued
    // it, handed it on or freed it.
    return refuse(box, RC(ocommDEAD));
  }
  ++_stats.messages;
  if (PortQueueItem* waiter = waiters.get()) {
    ++_stats.to_waiter;
    // A waiter with its own buffer gets a copy and is not counted. A queued buffer is counted
    // later, if receive_buffer takes it.
    if (waiter->buffer == nullptr) ++_stats.no_copy;
    hand_over(waiter, buf, box);
    lock.release();
    return RCOK;
  }
  PortQueueItem* item = new PortQueueItem(buf, nullptr);
  if (item == nullptr) {
    return refuse(box, RC(fcOUTOFMEMORY));
  }
  *item->endpoints = box;
  queue.add(item);
  lock.release();
  return RCOK;
}

void LocalMetaEndpoint::print(std::ostream& o) const {
  o << "LocalEndpoint(";
  _print(o);
  const Stats& s = _stats;
  const struct {
    int32_t value;
    const char* label;
  } counters[] = {{s.messages, " messages"},
                  {s.arrived, " arrived"},
                  {s.to_waiter, " to_waiter"},
                  {s.no_copy, " no_copy"}};
  // Zero counts are left out: 3 messages, one given to a waiter and two still queued, print as ",
  // 3 messages, 1 to_waiter, 2 queued".
  for (const auto& c : counters)
    if (c.value != 0) o << ", " << c.value << c.label;
  if (waiters.count() != 0) o << ", " << waiters.count() << " waiters";
  if (queue.count() != 0) o << ", " << queue.count() << " queued";
  o << ")";
}
