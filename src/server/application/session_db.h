// The session's database: opening one for the calling session thread
// (setupOpenDb), closing it with its temporary relations dropped
// (setupCloseDb), and what the session thread does with a database still
// open when its client has died or left. One database at a time per
// session; its catalog facade is the descriptor's catObj, made by
// setupOpenDb and deleted by setupCloseDb.
//
// Invariants:
//   1. catObj is installed before the database is opened, so everything
//      the opening calls sees the session's new catalog; a failed opening
//      leaves no catalog installed.
//   2. A close always closes: a temporary relation whose drop fails does
//      not keep the database open, and every later one is still dropped.
//   3. After a close neither the session's descriptor nor its client
//      table entry points at the deleted catalog.
#pragma once

// The plan reader's runner of one-node plans, as the session database
// uses it to drop temporary relations ("dropRelation <name>\n").
class SimplePlanRunner {
 public:
  virtual ~SimplePlanRunner() = default;
  // Reads and runs the first node of text; 0 or the internal error number
  // it recorded.
  virtual int runSimpleAsciiPlan(const char* text) = 0;
};

// The runner setupCloseDb uses (not owned); null restores the server's
// own, the plan reader (AsciiPlan::runSimpleAsciiPlan) on the calling
// session thread's scheduler.
void setSimplePlanRunner(SimplePlanRunner* runner);
SimplePlanRunner& simplePlanRunner();
// Points the SQL layer's catalog facade at the plan reader, on the calling
// session thread's scheduler, for the plans it writes.
void installFacadePlanReader();

// Opens database name for the calling session: 0, or the internal error
// number recorded with a trace. The open database of that name stays as
// it is (a line on the standard error stream says so); another open one
// is closed first, with its own line. On a failure no database is open.
int setupOpenDb(const char* name);
// Drops the session's temporary relations, in the order the catalog lists
// them, and closes its database: 0 (also with none open), or the first
// failing drop's code, recorded with a trace; the database is closed
// either way.
int setupCloseDb();

// The session thread's end, for a client that died with a database open:
// the line "Client <fd> died. Closing the db <name>! ...", then the close.
// A failing clean-up or close with a transaction attached aborts that
// transaction ("Aborting Transaction" in the error manager); an abort
// that fails is reported on the standard error stream and the session
// ends as it would anyway. Nothing without a database open.
void closeDeadClientDb();
// The session thread's end, for a client that left (its exit request)
// with a database open: the catalog is closed and freed, so that it and
// its registration with the database do not outlive the session; the
// temporary relations are not dropped and nothing is written. Nothing
// without a database open.
void releaseSessionDb();
