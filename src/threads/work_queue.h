// work_queue_t: the first-in first-out queues between the server's threads:
// a data server's operator and system queues of server messages, the
// accepted clients waiting for a session thread, the monitor events of one
// monitor connection. A mutex and a condition guard the list; an enqueue
// wakes one waiting consumer. The queue holds pointers and owns nothing.
#pragma once

#include <cstddef>
#include <deque>

#include "sthread.h"
#include "w_rc.h"

template <class T>
class work_queue_t {
 public:
  // The mutex is named "m:<name>", the condition "c:<name>".
  explicit work_queue_t(const char* name = "WorkQ") {
    _mutex.rename("m:", name);
    _cond.rename("c:", name);
  }
  // Items still queued are the producers' to free; the queue only forgets
  // them.
  ~work_queue_t() = default;
  work_queue_t(const work_queue_t&) = delete;
  work_queue_t& operator=(const work_queue_t&) = delete;

  // Appends item and wakes one waiting consumer.
  w_rc_t EnqItem(T* item) {
    W_DO(_mutex.acquire());
    _items.push_back(item);
    _cond.signal();
    _mutex.release();
    return RCOK;
  }

  // Takes the first item into item, waiting while the queue is empty.
  w_rc_t DeqItem(T*& item) {
    item = nullptr;
    W_DO(_mutex.acquire());
    while (_items.empty()) {
      w_rc_t rc = _cond.wait(_mutex, WAIT_FOREVER);
      if (rc.is_error()) {
        if (_mutex.is_mine()) _mutex.release();
        return rc.add_trace_info(__FILE__, __LINE__);
      }
    }
    item = _items.front();
    _items.pop_front();
    _mutex.release();
    return RCOK;
  }

  // Items queued now. Threads are cooperative: the answer holds until the
  // caller blocks.
  size_t size() const { return _items.size(); }
  const char* mutex_name() const { return _mutex.name(); }
  const char* cond_name() const { return _cond.name(); }

 private:
  smutex_t _mutex;
  scond_t _cond;
  std::deque<T*> _items;
};
