// The end of the calling thread's session, asked for by what it runs.
#include "session_end.h"

#include "bpthread.h"

void end_session_after_reply() {
  if (auto* s = dynamic_cast<session_control_t*>(bpthread_t::me()); s != nullptr) {
    s->end_after_this_reply();
  }
}
