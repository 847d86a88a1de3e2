// Where the operator framework finds the session it works for: the calling
// thread's client descriptor, its catalog (as the plan-facing interface and
// as the facade with the device maps and partitionings) and the session's
// descriptor that receives the statistics of a plan.
#pragma once

class Catalog;
class ClientDesc;
class SessionCatalog;
class Valise;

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

// The session's file-transfer helper and load directory as the operators
// that load large values ship them: the helper's IPv4 address (u32, the
// peer address of the client's own connection), its port (int) and the
// load directory (string, "" for none); zeros and "" off a session.
void packLoadSettings(Valise& v);
// The same read back on a data server into the calling worker's descriptor
// ("" leaves it with no load directory). 0 or the message's error.
int unpackLoadSettings(Valise& v);
