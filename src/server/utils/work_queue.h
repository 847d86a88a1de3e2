// work_queue_t: the first-in first-out hand-over between the server's
// threads: accepted clients waiting for a session thread, a data server's
// operator and system queues of server messages, the monitor events. A
// mutex and a condition guard the list; the queue holds pointers (a null
// one included) and never owns, copies or frees what they point to.
#pragma once

#include <cstddef>
#include <new>

#include "sthread.h"
#include "w_rc.h"

template <class T>
class work_queue_t {
 public:
  // One queued element; made by EnqItem, freed by DeqItem.
  struct queue_entry_t {
    queue_entry_t* link = nullptr;
    T* qelem = nullptr;
  };

  // The mutex is named "m:<name>", the condition "c:<name>".
  explicit work_queue_t(const char* name = "WorkQ") {
    _mutex.rename("m:", name);
    _cond.rename("c:", name);
  }
  // Frees the entries still queued; their elements are the producers' and
  // are not touched.
  ~work_queue_t() {
    while (_head != nullptr) {
      queue_entry_t* e = _head;
      _head = e->link;
      delete e;
    }
  }
  work_queue_t(const work_queue_t&) = delete;
  work_queue_t& operator=(const work_queue_t&) = delete;

  // Appends item at the tail and wakes one waiting consumer. Out of memory:
  // nothing is queued.
  w_rc_t EnqItem(T* item) {
    queue_entry_t* e = new (std::nothrow) queue_entry_t;
    if (e == nullptr) return RC(fcOUTOFMEMORY);
    e->qelem = item;
    w_rc_t rc = _mutex.acquire();
    if (rc.is_error()) {
      delete e;
      return rc.add_trace_info(__FILE__, __LINE__);
    }
    if (_tail == nullptr) {
      _head = e;
    } else {
      _tail->link = e;
    }
    _tail = e;
    ++_count;
    _cond.signal();
    _mutex.release();
    return RCOK;
  }

  // Takes the head into item, waiting without limit while the queue is
  // empty. Each taker passes one wake-up on, so a further waiting consumer
  // looks for the next element; one woken for nothing waits again.
  w_rc_t DeqItem(T*& item) {
    item = nullptr;
    w_rc_t rc = _mutex.acquire();
    if (rc.is_error()) return rc.add_trace_info(__FILE__, __LINE__);
    while (_head == nullptr) {
      rc = _cond.wait(_mutex, WAIT_FOREVER);
      if (rc.is_error()) {
        if (_mutex.is_mine()) _mutex.release();
        return rc.add_trace_info(__FILE__, __LINE__);
      }
    }
    queue_entry_t* e = _head;
    _head = e->link;
    if (_head == nullptr) _tail = nullptr;
    --_count;
    _cond.signal();
    _mutex.release();
    item = e->qelem;
    delete e;
    return RCOK;
  }

  // Elements queued now. Threads are cooperative: the answer holds until the
  // caller blocks.
  int num_members() const { return static_cast<int>(_count); }
  size_t size() const { return _count; }
  const char* mutex_name() const { return _mutex.name(); }
  const char* cond_name() const { return _cond.name(); }

 private:
  smutex_t _mutex;
  scond_t _cond;
  queue_entry_t* _head = nullptr;
  queue_entry_t* _tail = nullptr;
  size_t _count = 0;
};
