// What the two roles of one server process share: whether the process is a
// data server only, the process's storage manager, and the meeting point at
// which the coordinator main thread releases the data server of its own
// process once the coordinator's side of cluster communication is up.
#pragma once

#include "sthread.h"

class os_m;

// 1 when the process was started with -l: a data server without a
// coordinator. Set by the program's entry before any thread is forked.
extern int local_only;

// The process's storage manager: made by the coordinator main thread, or in
// a data-server-only process by the data-server start-up.
extern os_m* sm;

// The release of the in-process data server: master_is_up is set under
// masterup_mutex before master_up is signalled, and the waiter waits only
// while it is clear.
extern smutex_t masterup_mutex;
extern scond_t master_up;

// The coordinator main thread calls mark_master_up once its communication
// master is initialised; wait_master_up returns once that has happened, also
// when it happened before the wait (the event is kept in a flag under the
// mutex "server_up", so a release given first is never lost).
void mark_master_up();
void wait_master_up();
// Whether mark_master_up has run; for tests.
bool master_is_up();
// Forgets the release, so that a test can run a second process life.
void reset_master_up();
