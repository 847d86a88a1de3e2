// The public connection and cursor: guards, then the implementation's call.
#include "tarv_connect.h"

#include "client_connect.h"

TarvConnect::TarvConnect() : conn(new InternalTarvConnect()) {}
TarvConnect::TarvConnect(int port) : conn(new InternalTarvConnect(port)) {}
TarvConnect::TarvConnect(const char* host)
    : conn(new InternalTarvConnect(host, InternalTarvConnect::kDefaultPort)) {}
TarvConnect::TarvConnect(const char* host, int port) : conn(new InternalTarvConnect(host, port)) {}
TarvConnect::~TarvConnect() { delete conn; }

// Every call answers 26 when the connection object is missing.
int TarvConnect::open() { return conn ? conn->open() : int{clNOT_CONNECTED}; }
int TarvConnect::close() { return conn ? conn->close() : int{clNOT_CONNECTED}; }
int TarvConnect::is_open() { return conn ? int{conn->Socket() >= 0} : int{clNOT_CONNECTED}; }

int TarvConnect::authenticate(const char* user, const char* password) {
  return conn ? conn->authenticate(user, password) : int{clNOT_CONNECTED};
}

int TarvConnect::unAuthenticate() { return conn ? conn->unAuthenticate() : int{clNOT_CONNECTED}; }

TarvCursor::TarvCursor(TarvConnect& connection, TarvErrorStatus::ErrorMode mode)
    : cursor(new ClientCursor(*connection.Internal(), mode)) {}

TarvCursor::~TarvCursor() { delete cursor; }

int TarvCursor::usable() const {
  if (cursor == nullptr) return clNO_RESOURCES;
  return cursor->is_conn_open();
}

#define TARV_CURSOR_CALL(call)                \
  do {                                        \
    if (const int bad = usable()) return bad; \
    return cursor->call;                      \
  } while (0)

int TarvCursor::declare(const char* text, bool forUpdate) {
  TARV_CURSOR_CALL(declare(text, forUpdate));
}
// Until the result cache exists, open succeeds only for statements without
// a result relation (11); the value wrappers of a result come with it.
int TarvCursor::open() { TARV_CURSOR_CALL(open(false)); }
int TarvCursor::exec() { TARV_CURSOR_CALL(exec()); }
int TarvCursor::close() { TARV_CURSOR_CALL(close()); }
int TarvCursor::authenticate(const char* user, const char* password) {
  TARV_CURSOR_CALL(authenticate(user, password));
}
int TarvCursor::unAuthenticate() { TARV_CURSOR_CALL(unAuthenticate()); }
int TarvCursor::getBaseName(const char*& name) const {
  name = nullptr;
  TARV_CURSOR_CALL(getBaseName(name));
}
int TarvCursor::Updateable(bool& flag) { TARV_CURSOR_CALL(Updateable(flag)); }
int TarvCursor::HasResult(bool& flag) { TARV_CURSOR_CALL(HasResult(flag)); }
int TarvCursor::numTupleAffected(int& count) { TARV_CURSOR_CALL(numTupleAffected(count)); }
int TarvCursor::getResultName(char*& name) { TARV_CURSOR_CALL(getResultName(name)); }
int TarvCursor::beginTransaction() { TARV_CURSOR_CALL(beginTransaction()); }
int TarvCursor::commitTransaction() { TARV_CURSOR_CALL(commitTransaction()); }
int TarvCursor::abortTransaction() { TARV_CURSOR_CALL(abortTransaction()); }
