// XactMgr: the client's transaction manager of one connection. Every cursor
// on the connection registers with it; it sends the begin, commit and abort
// requests, keeps the client's view of whether a transaction is open,
// starts an implicit transaction for updatable cursors and commits it when
// the last of them is closed, and aborts every registered cursor when a
// transaction fails or is aborted. One thread of control; no locks.
#pragma once

#include <cstdint>

class ClientCursor;
class InternalTarvConnect;

class XactMgr {
 public:
  XactMgr() = default;
  ~XactMgr() { delete[] cursors; }
  XactMgr(const XactMgr&) = delete;
  XactMgr& operator=(const XactMgr&) = delete;

  // Appends the cursor; 22 (raised) when its connection is not the one of
  // the first cursor, the cursor staying registered.
  int XMRegister(ClientCursor* cursor);
  // Removes the cursor keeping the others' order; 24 (raised) when it is not
  // registered.
  int XMUnRegister(const ClientCursor* cursor);
  // Aborts every registered cursor and forgets the transaction; 0.
  int abort();
  int beginTransaction();
  int commitTransaction();
  int abortTransaction();
  // One more open updatable cursor; begins an implicit transaction when none
  // is open.
  int beginUpdate();
  // One fewer; commits the implicit transaction after the last one.
  int endUpdate();

  int Count() const { return count; }
  int Capacity() const { return capacity; }
  ClientCursor* Slot(int i) const { return cursors[i]; }
  int Updates() const { return updates; }
  bool Implicit() const { return implicit != 0; }
  bool InTransaction() const { return inTransaction != 0; }

 private:
  // Aborts every cursor and clears the transaction state.
  void abortAll();

  static constexpr int kGrowBy = 5;

  ClientCursor** cursors = nullptr;  // slots 0..count-1 in use, the rest null
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t updates = 0;
  int32_t implicit = 0;
  int32_t inTransaction = 0;
  InternalTarvConnect* connection = nullptr;  // the first cursor's
};
