// The public client interface: TarvConnect, a connection to the server, and
// TarvCursor, a cursor on it. Both are thin owners of the implementation
// classes (client_connect.h, client_cursor.h); errors are read through the
// cursor's error status.
//
// Typical use: construct a TarvConnect and a TarvCursor on it, authenticate,
// declare a statement and exec or open it, close, destroy the cursor and
// then the connection. Reading result rows through typed value wrappers
// comes with the result cache and the client's value types.
#pragma once

#include "client_cursor.h"

class InternalTarvConnect;

class TarvConnect {
 public:
  TarvConnect();                   // host from TVHOST, port 9000
  explicit TarvConnect(int port);  // host from TVHOST
  explicit TarvConnect(const char* host);
  TarvConnect(const char* host, int port);
  ~TarvConnect();
  TarvConnect(const TarvConnect&) = delete;
  TarvConnect& operator=(const TarvConnect&) = delete;

  // 0 when already open, 1 after opening (the process ends when it cannot).
  int open();
  int close();
  // 1 while the socket descriptor is 0 or more.
  int is_open();
  // 0, 2 (not connected) or 19.
  int authenticate(const char* user, const char* password);
  int unAuthenticate();

  InternalTarvConnect* Internal() const { return conn; }

 private:
  InternalTarvConnect* conn;  // owned
};

// Every operation returns 25 without a ClientCursor and 26 while the
// connection is closed, neither raised; otherwise the ClientCursor's result.
class TarvCursor {
 public:
  TarvCursor(TarvConnect& connection, TarvErrorStatus::ErrorMode mode);
  ~TarvCursor();
  TarvCursor(const TarvCursor&) = delete;
  TarvCursor& operator=(const TarvCursor&) = delete;

  static void TarvAppInit(bool start) { ClientCursor::TarvAppInit(start); }
  static void TarvAppClose() { ClientCursor::TarvAppClose(); }

  TarvErrorStatus& ErrorStatus() { return cursor->ErrorStatus(); }
  int declare(const char* text, bool forUpdate);
  int open();
  int exec();
  int close();
  int authenticate(const char* user, const char* password);
  int unAuthenticate();
  int getBaseName(const char*& name) const;
  int Updateable(bool& flag);
  int HasResult(bool& flag);
  int numTupleAffected(int& count);
  int getResultName(char*& name);
  int beginTransaction();
  int commitTransaction();
  int abortTransaction();

  ClientCursor* Cursor() const { return cursor; }

 private:
  // 25 or 26 when the cursor cannot work, else 0.
  int usable() const;

  ClientCursor* cursor;  // owned
};
