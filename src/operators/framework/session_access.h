// Where the operator framework finds the session it works for: the calling
// thread's client descriptor, its catalog (as the plan-facing interface and
// as the facade with the device maps and partitionings) and the session's
// descriptor that receives the statistics of a plan.
#pragma once

class Catalog;
class ClientDesc;
class SessionCatalog;

// The calling thread's descriptor's catalog, or null.
Catalog* threadCatalog();
// The same when it is the session's catalog facade, else null.
SessionCatalog* sessionCatalog();
// The name of the database the calling thread's catalog has open: 0 with
// name set, or 13 (tarvDB_NOT_OPEN, recorded) without a catalog or with none
// open (an empty name), so no store is ever named ".<object>".
int openDatabaseName(const char*& name);
// The calling thread's descriptor when it is a client session's, else null.
ClientDesc* sessionDescriptor();
