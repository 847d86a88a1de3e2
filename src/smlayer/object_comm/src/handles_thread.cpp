// Event threads: one time-critical thread per handled loop, named after it.
#include "handles_thread.h"

#include <cstdio>
#include <new>

// arm() creates and forks the thread, and safety() flags, joins and deletes it; a null _thread
// means none is running, so a second safety() returns at once.
EventThread::EventThread(HandlesThread& handled)
    : sthread_t(t_time_critical, false, false, nullptr, stack_bytes), _handled(handled) {
  char name[64];
  std::snprintf(name, sizeof name, "%s(%#lx)", handled.ht_name(),
                reinterpret_cast<unsigned long>(&handled));
  rename(name);
}

void HandlesThread::arm() {
  if (_thread != nullptr) return;
  _thread = new (std::nothrow) EventThread(*this);
  if (_thread == nullptr) {
    std::fprintf(stderr, "TcpControl::arm(): can't create thread!\n");
    return;
  }
  W_COERCE(_thread->fork());
}

void HandlesThread::safety() {
  if (_thread == nullptr) return;
  // The flag does not stop the loop: without its input cancelled beforehand, this wait may not
  // return.
  _thread->shutdown();
  W_COERCE(_thread->wait());
  delete _thread;
  _thread = nullptr;
}
