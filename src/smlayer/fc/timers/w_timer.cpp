// Timers, their ring links, and the queue's ordered insertion and firing.
#include "w_timer.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "w_base.h"

namespace {

// Writes an address as C's "%#lx" does ("0" for null, else 0x and hex digits).
void put_address(std::ostream& o, const void* p) {
  // At most 18 characters are written for a 64-bit value ("0x" and 16 digits), so the text fits
  // and n is its exact length.
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%#lx",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  o.write(buf, n);
}

}  // namespace

w_timer_t::w_timer_t(const stime_t& when)
    : _next(this), _prev(this), _queue(nullptr), _when(when), _fired(false) {}

w_timer_t::~w_timer_t() {
  // A self link means unqueued. The queue's own anchor passes this test too, because
  // ~w_timerqueue_t has emptied the ring before the anchor is destroyed.
  if (_next != this) {
    std::cerr << "w_timer_t(";
    put_address(std::cerr, this);
    std::cerr << "): destructed in eventQ(";
    put_address(std::cerr, _queue);
    std::cerr << ") !!!" << std::endl;
    detach();
  }
}

void w_timer_t::reset(const stime_t& when) {
  w_assert(_queue == nullptr);
  // _fired is left alone, so a timer that has fired still reads as fired after a reset.
  _when = when;
}

void w_timer_t::attach(w_timerqueue_t& q, w_timer_t& before) {
  _queue = &q;
  _next = &before;
  // before._prev must be read here, ahead of its overwriting below; otherwise the old predecessor
  // would be lost. Between 5 and 10, the new timer first takes both as neighbours, then each is
  // pointed at it.
  _prev = before._prev;
  _prev->_next = this;
  before._prev = this;
}

void w_timer_t::detach() {
  _prev->_next = _next;
  _next->_prev = _prev;
  _next = _prev = this;
  _queue = nullptr;
}

void w_timer_t::print(std::ostream& o) const {
  o << "w_timer_t(";
  put_address(o, this);
  o << ") fire" << (_fired ? "d" : "s") << " at " << _when;
}

std::ostream& operator<<(std::ostream& o, const w_timer_t& t) {
  t.print(o);
  return o;
}

w_timerqueue_t::w_timerqueue_t() { _anchor._queue = this; }

w_timerqueue_t::~w_timerqueue_t() {
  if (isEmpty()) return;
  std::cerr << "timerqueue_t(";
  put_address(std::cerr, this);
  std::cerr << "): destroy untriggered events ..." << std::endl;
  while (!isEmpty()) {
    w_timer_t* t = _anchor._next;
    // Unlinking comes first and destroy() last, since destroy() may free the timer; the loop then
    // starts again from the anchor.
    t->detach();
    t->print(std::cerr);
    std::cerr << std::endl;
    t->destroy();
  }
}

void w_timerqueue_t::schedule(w_timer_t& t) {
  w_assert(t._queue == nullptr && t._next == &t);
  // Search from the latest timer back: most timers are scheduled after the
  // ones already waiting, so the search usually stops at once.
  w_timer_t* p = _anchor._prev;
  while (p != &_anchor && t._when < p->_when) p = p->_prev;
  // p is now the last timer due at or before t, or the anchor if there is none. With 5, 10, 20
  // waiting, a new 10 passes 20 and stops at the old 10, which the strict < does not pass.
  t.attach(*this, *p->_next);
}

void w_timerqueue_t::cancel(w_timer_t& t) {
  w_assert(t._queue == this);
  t.detach();
}

void w_timerqueue_t::run(const stime_t& now) {
  while (!isEmpty() && _anchor._next->_when <= now) {
    w_timer_t* t = _anchor._next;
    // Unlinked and marked before trigger(), so a trigger may schedule this same timer again.
    // Nothing touches t afterwards, and the head is read afresh because the trigger may have
    // changed the ring.
    t->detach();
    t->_fired = true;
    t->trigger();
  }
}

bool w_timerqueue_t::nextEvent(stime_t& t) const {
  if (isEmpty()) return false;
  t = _anchor._next->_when;
  return true;
}

// A timer due at 0 gives the same answer as an empty queue; nextEvent tells the two apart.
stime_t w_timerqueue_t::nextTime() const { return isEmpty() ? stime_t() : _anchor._next->_when; }

void w_timerqueue_t::print(std::ostream& o) const {
  o << "w_timerqueue_t(";
  put_address(o, this);
  o << "):";
  if (isEmpty()) {
    o << " empty";
    return;
  }
  o << std::endl;
  for (const w_timer_t* t = _anchor._next; t != &_anchor; t = t->_next) {
    o << '\t';
    t->print(o);
    o << std::endl;
  }
}

std::ostream& operator<<(std::ostream& o, const w_timerqueue_t& q) {
  q.print(o);
  return o;
}
