// Event and handle threads: the TCP listener and each connection's reader are
// loops with a thread of their own. HandlesThread is the base of such an
// object (its loop and name); EventThread is the time-critical thread that
// runs the loop. A loop must end by itself once its input is cancelled.
#pragma once

#include "sthread.h"

class EventThread;

class HandlesThread {
 public:
  HandlesThread() = default;
  // Stops and collects the thread; a derived object calls safety() itself
  // before its own parts go away.
  virtual ~HandlesThread() { safety(); }
  HandlesThread(const HandlesThread&) = delete;
  HandlesThread& operator=(const HandlesThread&) = delete;

  // The loop; runs on the thread.
  virtual void run() = 0;
  // Lives as long as the object.
  virtual const char* ht_name() const = 0;

  // Starts the thread unless there is one.
  void arm();
  // Sets the shutdown flag, waits for the thread to end and deletes it. Never
  // called by the handled thread itself.
  void safety();
  // Tells a shutdown from a failure inside the loop.
  bool shutting_down() const { return _shutdown; }
  EventThread* thread() const { return _thread; }

 private:
  friend class EventThread;
  EventThread* _thread = nullptr;
  bool _shutdown = false;
};

class EventThread : public sthread_t {
 public:
  static constexpr unsigned stack_bytes = 65536;

  explicit EventThread(HandlesThread& handled);
  void shutdown() { _handled._shutdown = true; }

 protected:
  void run() override { _handled.run(); }

 private:
  HandlesThread& _handled;
};
