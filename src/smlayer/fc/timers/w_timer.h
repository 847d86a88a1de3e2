// Timers and the queue that fires them in due order. The thread package keeps
// one queue: a thread blocked with a time limit schedules a timer that wakes
// it, and the idle thread asks when the next one falls due and runs the queue.
// Due times there are taken from the monotonic clock (stime_t::monotonic).
#pragma once

#include <iosfwd>

#include "stime.h"

class w_timerqueue_t;

// An event due at a time. A timer is either unqueued (linked to itself,
// _queue null) or in exactly one queue's ring. Timers have no locks: a queue
// is used by the cooperative threads of one process only.
class w_timer_t {
 public:
  explicit w_timer_t(const stime_t& when);
  w_timer_t(const w_timer_t&) = delete;
  w_timer_t& operator=(const w_timer_t&) = delete;

  // What firing does; runs on the thread that calls w_timerqueue_t::run.
  virtual void trigger() = 0;
  // Called when a queue is destroyed with this timer still in it.
  virtual void destroy() {}
  // A timer still queued is reported and unlinked, so the queue is not left
  // pointing at it; owners cancel their timers first.
  virtual ~w_timer_t();
  virtual void print(std::ostream& o) const;

  const stime_t& when() const { return _when; }
  bool fired() const { return _fired; }
  // The timer must not be queued.
  void reset(const stime_t& when);

  // Links this timer into q's ring just before `before`.
  void attach(w_timerqueue_t& q, w_timer_t& before);
  // Unlinks this timer and leaves it unqueued.
  void detach();

 private:
  friend class w_timerqueue_t;

  w_timer_t* _next;
  w_timer_t* _prev;
  w_timerqueue_t* _queue;
  stime_t _when;
  bool _fired;
};

std::ostream& operator<<(std::ostream& o, const w_timer_t& t);

// Due at time 0; firing and destroying do nothing. Anchors a queue's ring.
class w_null_timer_t : public w_timer_t {
 public:
  w_null_timer_t() : w_timer_t(stime_t()) {}
  void trigger() override {}
  void destroy() override {}
};

// A ring of timers sorted by due time, headed by an anchor of its own; the
// first timer after the anchor is the earliest. Timers due at the same time
// stay in the order they were scheduled. The ring points into the queue, so a
// queue is neither copied nor moved.
class w_timerqueue_t {
 public:
  w_timerqueue_t();
  w_timerqueue_t(const w_timerqueue_t&) = delete;
  w_timerqueue_t& operator=(const w_timerqueue_t&) = delete;
  // Timers still queued are reported, unlinked and given destroy(); they are
  // not fired.
  ~w_timerqueue_t();

  // t must not be queued. It goes after every timer due at or before its time.
  void schedule(w_timer_t& t);
  // t must be in this queue. Its fired mark is left as it is.
  void cancel(w_timer_t& t);
  // Fires, in due order, every timer due at or before now, including those
  // that a trigger schedules at or before now.
  void run(const stime_t& now);

  bool isEmpty() const { return _anchor._next == &_anchor; }
  // False when empty; otherwise t is the earliest due time.
  bool nextEvent(stime_t& t) const;
  // The earliest due time, or 0 when empty.
  stime_t nextTime() const;

  void print(std::ostream& o) const;

 private:
  w_null_timer_t _anchor;
};

std::ostream& operator<<(std::ostream& o, const w_timerqueue_t& q);
