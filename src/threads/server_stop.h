// The process's stop request: raised once the orderly shutdown is asked for
// (the "shutdown" command, or SIGTERM straight from its handler), never
// lowered. Work that can run long (a bulk load) looks at it between rows and
// gives up, so that the stop waits for no statement without end.
#pragma once

// Async-signal-safe: a lock-free store, nothing else.
void request_server_stop();
bool server_stop_requested();
