// The element pools of the deadlock event lists and the printing observer.
#include "lock/deadlock_events.h"

#include <cstddef>
#include <cstdio>
#include <ostream>

#include "xct/xct.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// A static member because _link is private and offsetof needs access to it. The class mixes public
// and private data, so it is not standard-layout, which is what the silenced warning is about.
unsigned long XctWaitsForLockElem::link_offset() { return offsetof(XctWaitsForLockElem, _link); }
unsigned long GtidElem::link_offset() { return offsetof(GtidElem, _link); }
#pragma GCC diagnostic pop

// A function-local static is built on first use, so the pool exists before the first element is
// allocated, whatever the order of static initialization.
w_fastnew_t& XctWaitsForLockElem::factory() {
  static w_fastnew_t f(sizeof(XctWaitsForLockElem), 16, "XctWaitsForLockElem", __LINE__, __FILE__);
  return f;
}

w_fastnew_t& GtidElem::factory() {
  static w_fastnew_t f(sizeof(GtidElem), 64, "GtidElem", __LINE__, __FILE__);
  return f;
}

namespace {

// "high.low".
void tid_text(const tid_t& t, char (&buf)[80]) {
  // Two 32-bit numbers need at most 21 characters and the terminator, well within the buffer.
  std::snprintf(buf, sizeof buf, "%u.%u", t.high, t.low);
}

std::ostream& operator<<(std::ostream& o, const gtid_t& g) { return g.print(o); }

}  // namespace

// Dereferences current, victim and the transaction of each element, so all must still exist. The
// first line has a blank label and later ones say "held by", so the lock ending one line is held
// by the transaction on the next.
void DeadlockEventPrinter::LocalDeadlockDetected(w_list_t<XctWaitsForLockElem>& waitsFor,
                                                 const xct_t* current, const xct_t* victim) {
  _out << "LOCAL DEADLOCK DETECTED:\n"
       << " CYCLE:\n";
  bool first = true;
  while (XctWaitsForLockElem* e = waitsFor.pop()) {
    char id[80];
    tid_text(e->xct->tid(), id);
    char line[128];
    std::snprintf(line, sizeof line, "  %7s%15s waits for ", first ? "" : "held by", id);
    _out << line << e->lockid << "\n";
    first = false;
    // The element is already off the list, so the loop can go on popping.
    delete e;
  }
  char id[80];
  tid_text(current->tid(), id);
  _out << " XCT WHICH CAUSED CYCLE:  " << id << "\n";
  tid_text(victim->tid(), id);
  _out << " SELECTED VICTIM:         " << id << "\n";
}

void DeadlockEventPrinter::KillingGlobalXct(const xct_t* xct, const lockid_t& lockid) {
  char id[80];
  tid_text(xct->tid(), id);
  _out << "GLOBAL DEADLOCK DETECTED:\n"
       << " KILLING local xct " << id << " (global id ";
  // A transaction without a global id is printed with a default-constructed one.
  if (xct->gtid()) {
    _out << *xct->gtid();
  } else {
    _out << gtid_t();
  }
  _out << " was holding lock " << lockid << "\n";
}

void DeadlockEventPrinter::GlobalDeadlockDetected(w_list_t<GtidElem>& participants) {
  _out << "GLOBAL DEADLOCK DETECTED:\n"
       << " PARTICIPANT LIST:\n";
  // Popping until null leaves the list empty, so the caller finds no elements left to free.
  while (GtidElem* e = participants.pop()) {
    _out << "  " << e->gtid << "\n";
    delete e;
  }
}

void DeadlockEventPrinter::GlobalDeadlockVictimSelected(const gtid_t& victim) {
  _out << "GLOBAL DEADLOCK DETECTED:\n"
       << " SELECTING VICTIM: " << victim << "\n";
}
