// The session thread's end with a database still open, for a client that
// died or left, and the SQL layer's plan reader. Opening and closing the
// session's database (setupOpenDb, setupCloseDb) belong to the plan nodes
// that do it (database_nodes.h); the session's end calls them too. One
// database at a time per session; its catalog facade is the descriptor's
// catObj, made by setupOpenDb and deleted by setupCloseDb.
#pragma once

#include "database_nodes.h"

// Points the SQL layer's catalog facade at the plan reader, on the calling
// session thread's scheduler, for the plans it writes.
void installFacadePlanReader();

// The session thread's end, for a client that died with a database open:
// the line "Client <fd> died. Closing the db <name>! ...", then the close.
// A failing clean-up or close with a transaction attached aborts that
// transaction ("Aborting Transaction" in the error manager); an abort
// that fails is reported on the standard error stream and the session
// ends as it would anyway. Nothing without a database open.
void closeDeadClientDb();
// The session thread's end, whatever ended it: a transaction the client
// left open aborted first (it is never committed, and its abort must not
// undo the drops after it), then for a client that died (died) its
// database closed, for one that sent its exit request (exited) its
// temporary relations dropped, each drop in a transaction of its own;
// whatever is still attached aborted, and the catalog freed. Failures are
// reported on the standard error stream naming the client (fd); the next
// client of the thread starts clean.
void endSessionDb(int fd, bool died, bool exited);
// The session thread's end, for a client that left (its exit request)
// with a database open, after dropSessionTemporaries: the catalog is
// closed and freed, so that it and its registration with the database do
// not outlive the session; nothing is written. Nothing without a database
// open.
void releaseSessionDb();
