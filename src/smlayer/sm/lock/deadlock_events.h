// Deadlock events: the observer interface the storage manager tells about
// each local wait-for cycle it breaks and each global deadlock resolved
// between nodes, the element classes of the lists the events carry, and
// DeadlockEventPrinter, the observer that writes each event as text.
#pragma once

#include <iosfwd>

#include "lock/lock.h"
#include "tid_t.h"
#include "w_factory.h"
#include "w_list.h"

class xct_t;

// One step of a wait-for cycle: a transaction and the lock it waits for.
class XctWaitsForLockElem {
 public:
  XctWaitsForLockElem(const xct_t* x, const lockid_t& l) : xct(x), lockid(l) {}
  ~XctWaitsForLockElem() { _link.detach(); }
  XctWaitsForLockElem(const XctWaitsForLockElem&) = delete;
  XctWaitsForLockElem& operator=(const XctWaitsForLockElem&) = delete;

  static unsigned long link_offset();
  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(XctWaitsForLockElem, factory())

  const xct_t* xct;
  lockid_t lockid;

 private:
  w_link_t _link;
};

// One participant of a global cycle.
class GtidElem {
 public:
  explicit GtidElem(const gtid_t& g) : gtid(g) {}
  ~GtidElem() { _link.detach(); }
  GtidElem(const GtidElem&) = delete;
  GtidElem& operator=(const GtidElem&) = delete;

  static unsigned long link_offset();
  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(GtidElem, factory())

  gtid_t gtid;

 private:
  w_link_t _link;
};

// The observer of deadlocks (smlevel_0::deadlockEventCallback). Each source
// raises an event only when an observer is installed; after the list
// events the caller frees whatever elements are left in the list.
class DeadlockEventCallback {
 public:
  virtual void LocalDeadlockDetected(w_list_t<XctWaitsForLockElem>& waitsFor, const xct_t* current,
                                     const xct_t* victim) = 0;
  virtual void KillingGlobalXct(const xct_t* xct, const lockid_t& lockid) = 0;
  virtual void GlobalDeadlockDetected(w_list_t<GtidElem>& participants) = 0;
  virtual void GlobalDeadlockVictimSelected(const gtid_t& victim) = 0;
  virtual ~DeadlockEventCallback() = default;
};

// Writes each event to a stream; empties the lists it is given and frees
// their elements. Neither flushes the stream nor adds anything else.
class DeadlockEventPrinter : public DeadlockEventCallback {
 public:
  explicit DeadlockEventPrinter(std::ostream& out) : _out(out) {}

  void LocalDeadlockDetected(w_list_t<XctWaitsForLockElem>& waitsFor, const xct_t* current,
                             const xct_t* victim) override;
  void KillingGlobalXct(const xct_t* xct, const lockid_t& lockid) override;
  void GlobalDeadlockDetected(w_list_t<GtidElem>& participants) override;
  void GlobalDeadlockVictimSelected(const gtid_t& victim) override;

 private:
  std::ostream& _out;
};
