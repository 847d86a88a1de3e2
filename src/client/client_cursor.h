// ClientCursor: one SQL statement at a time over one connection. It binds
// the statement, has the server run it, keeps the counts and the name of
// the relation the server stored the result in, drops that temporary
// relation when it is reset, and carries out its transaction operations
// through the connection's transaction manager (xact_mgr.h). While one of
// its operations runs, the cursor's error status is the current error
// manager, so errors raised on the way land in this cursor.
//
// Reading the rows of a result waits for the result cache: a statement
// whose reply names a result relation is executed, and opening it then
// fails with a clear error; the relation is still dropped when the cursor
// is reset.
#pragma once

#include "client_error.h"

class InternalTarvConnect;
class XactMgr;

class ClientCursor {
 public:
  static constexpr int kMaxName = 79;  // result and base relation names

  // Opens the connection when it is not open, registers with its
  // transaction manager and sends the file-transfer helper's port data.
  ClientCursor(InternalTarvConnect& connection, TarvErrorStatus::ErrorMode mode);
  virtual ~ClientCursor();
  ClientCursor(const ClientCursor&) = delete;
  ClientCursor& operator=(const ClientCursor&) = delete;

  // Binds text and analyses it (updatable cursors find their base
  // relation); 0, 11, or a raised number.
  virtual int declare(const char* text, bool forUpdate);
  // exec, then starts reading the result: 11 when the statement has no
  // result relation.
  virtual int open(bool pgStyle);
  // Sends the bound statement and keeps the reply's counts and result name.
  virtual int exec();
  // Ends the statement (reset); its own errors go to the current manager.
  virtual int close();
  virtual int authenticate(const char* user, const char* password);
  virtual int unAuthenticate();
  virtual int getBaseName(const char*& name);
  virtual int Updateable(bool& flag);
  virtual int HasResult(bool& flag);
  virtual int numTupleAffected(int& count);
  // A copy (strdup, the caller frees it) of the result name; the result
  // relation then outlives the cursor.
  virtual int getResultName(char*& name);
  virtual int beginTransaction();
  virtual int commitTransaction();
  virtual int abortTransaction();

  void setdropResult() { dropResult = 1; }
  // Marks the cursor aborted and resets it; called by the transaction
  // manager for every registered cursor. 0.
  int abort();
  // 20 when aborted, else 5 without a statement, else 0. Not raised.
  int checkStatus() const;
  // 26 while the connection is closed, else 0. Not raised.
  int is_conn_open() const;
  InternalTarvConnect* connection() const { return conn; }
  TarvErrorStatus& ErrorStatus() { return status; }
  bool Aborted() const { return aborted != 0; }
  const char* ResultName() const { return resultName; }
  const char* StatementText() const { return statement; }
  bool SelectStar() const { return selectStar != 0; }
  bool OidSelect() const { return oidSelect != 0; }

  // The file-transfer helper of the process (started with -r). Until the
  // helper exists no start is made: the flag is kept, the port data sent by
  // every cursor stays address 0, port 0, and closing has nothing to stop.
  static void TarvAppInit(bool start);
  static void TarvAppClose();
  static int tarvftp;
  static unsigned long ip_addr;
  static int port;
  static int sock;
  static int pid;

 private:
  int bind(const char* text);
  void init();
  int reset();
  int startFetch(bool pgStyle);

  TarvErrorStatus status;
  InternalTarvConnect* conn;
  char resultName[kMaxName + 1] = {};
  char* statement = nullptr;  // owned; room for " for update"
  int32_t dropResult = 1;
  int32_t hasResult = 0;
  int32_t tuplesAffected = 0;
  int32_t currentTuple = -1;
  int32_t scanStarted = 0;
  bool updatable = false;
  char baseName[kMaxName + 1] = {};
  int32_t selectStar = 0;
  int32_t oidSelect = 0;
  int32_t aborted = 0;
  XactMgr* xact = nullptr;
};
