// The client transaction manager: registration, the explicit and implicit
// transactions and the abort of every cursor after a failure.
#include "xact_mgr.h"

#include <iostream>

#include "client_call.h"
#include "client_cursor.h"
#include "client_error.h"
#include "qv_text.h"

// Keeps an ordered array of the cursors that share one connection and drives that connection's
// transaction by request and reply. The first cursor registered supplies the connection, so
// beginTransaction fails until one has been. beginUpdate counts an updatable cursor and opens a
// transaction if none is open; the matching endUpdate counts it off and, at zero, commits a
// transaction that was opened implicitly. abortAll resets the update count and both flags
// together.
int XactMgr::XMRegister(ClientCursor* cursor) {
  // Grows only when full: with capacity 5 and count 5, 5 < 6 allocates 10 zeroed slots, so those
  // past count start out null.
  if (capacity < count + 1) {
    const int32_t grown = capacity + kGrowBy;
    auto** slots = new ClientCursor*[grown]();
    for (int32_t i = 0; i < count; ++i) slots[i] = cursors[i];
    delete[] cursors;
    cursors = slots;
    capacity = grown;
  }
  cursors[count++] = cursor;
  if (connection == nullptr) {
    connection = cursor->connection();
  } else if (cursor->connection() != connection) {
    return CL_SAVE_ERROR(clOTHER_CONNECTION);
  }
  return 0;
}

int XactMgr::XMUnRegister(const ClientCursor* cursor) {
  for (int32_t i = 0; i < count; ++i) {
    if (cursors[i] != cursor) continue;
    for (int32_t j = i + 1; j < count; ++j) cursors[j - 1] = cursors[j];
    cursors[--count] = nullptr;
    return 0;
  }
  return CL_SAVE_ERROR(clNOT_REGISTERED);
}

void XactMgr::abortAll() {
  for (int32_t i = 0; i < count; ++i) cursors[i]->abort();
  updates = implicit = inTransaction = 0;
}

int XactMgr::abort() {
  abortAll();
  return 0;
}

int XactMgr::beginTransaction() {
  if (inTransaction) return CL_SAVE_ERROR(clBAD_XACT_OPERATION);
  if (connection == nullptr) return CL_SAVE_ERROR(clNOT_CONNECTED);
  QV_Data_t* reply = ClientCall::QVcl_smBeginXct_Call(*connection);
  if (reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType)
    return clServerError(*connection, reply, __FILE_NAME__, __LINE__);
  delete reply;
  inTransaction = 1;
  return 0;
}

int XactMgr::commitTransaction() {
  // An explicit commit is refused while an updatable cursor is still counted; endUpdate gets past
  // this check because it commits only once updates is 0.
  if (!inTransaction || updates != 0) return CL_SAVE_ERROR(clBAD_XACT_OPERATION);
  inTransaction = 0;
  QV_Data_t* reply = ClientCall::QVcl_smCommitXct_Call(*connection);
  if (reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType)
    return clServerError(*connection, reply, __FILE_NAME__, __LINE__);
  delete reply;
  return 0;
}

int XactMgr::abortTransaction() {
  if (!inTransaction) return CL_SAVE_ERROR(clBAD_XACT_OPERATION);
  inTransaction = implicit = 0;
  QV_Data_t* reply = ClientCall::QVcl_smAbortXct_Call(*connection);
  // Runs before the reply is examined, so the cursors are aborted and updates is zeroed even when
  // the server answers with an error.
  abortAll();
  if (reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType)
    return clServerError(*connection, reply, __FILE_NAME__, __LINE__);
  delete reply;
  return 0;
}

int XactMgr::beginUpdate() {
  ++updates;
  if (inTransaction) return 0;
  const int r = beginTransaction();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  // The implicit flag is what makes endUpdate commit; under an explicitly begun transaction the
  // early return above leaves it 0.
  inTransaction = implicit = 1;
  return 0;
}

int XactMgr::endUpdate() {
  if (updates > 0) {
    --updates;
  } else {
    std::cout << "KEL Bug: Invalid endUpdate call. Generating core dump" << std::endl;
    std::cerr << "KEL checking failed in \"" << __FILE_NAME__ << ' ' << __LINE__ << "\""
              << std::endl;
    abortAll();
  }
  // After an unmatched call abortAll has already cleared implicit, so no commit follows.
  if (updates == 0 && implicit) {
    const int r = commitTransaction();
    implicit = 0;
    if (r != 0) return CL_SAVE_ERROR(r);
  }
  return 0;
}
