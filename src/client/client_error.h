// The client library's errors: the table of client error numbers, the two
// client error classes with clSaveError, the process-wide stack that decides
// which error manager is current, and TarvErrorStatus, the error state every
// cursor owns and through which programs read what failed.
//
// Result convention of the whole library: an operation returns 0, or a
// client error number. 11 ("No more tuples.") is a normal end and is passed
// on unraised; any other number is raised again with clSaveError by each
// layer it passes, so the internal text holds one line per layer.
#pragma once

#include <ostream>

#include "error.h"
#include "error_manager.h"
#include "error_table.h"

enum eClientErrors {
  clNO_ERROR = 0,
  clCLIENT_ERRORS,          // "Tarvenal client errors"
  clGENERAL_FAILURE,        // 2
  clQUERY_FAILED,           // 3
  clSCAN_NOT_STARTED,       // 4
  clNOT_BOUND,              // 5
  clBAD_RESULT_NAME,        // 6
  clTUPLE_MANAGER,          // 7
  clNOT_PG_STYLE,           // 8
  clBAD_TUPLE_INDEX,        // 9
  clBAD_ATTR_INDEX,         // 10
  clNO_MORE_TUPLES,         // 11
  clDROP_FAILED,            // 12
  clNO_SUCH_ATTR,           // 13
  clCANNOT_OPEN_FILE,       // 14
  clREAD_ONLY,              // 15
  clNOT_ORIGINAL_TUPLE,     // 16
  clUPDATE_FAILED,          // 17
  clCURSOR_NOT_OPEN,        // 18
  clSERVER_ERROR,           // 19
  clXACT_ABORTED,           // 20
  clBAD_XACT_OPERATION,     // 21
  clOTHER_CONNECTION,       // 22
  clALREADY_EXECUTED,       // 23
  clNOT_REGISTERED,         // 24
  clNO_RESOURCES,           // 25
  clNOT_CONNECTED,          // 26
  clNOT_OID_SELECT,         // 27
  clMAX_CLIENT_ERROR = 28,  // the sentinel row
};

template <>
const ErrDesc ErrorMap<eClientErrors, clMAX_CLIENT_ERROR>::table[clMAX_CLIENT_ERROR + 1];

// Rows 0 to 27 (codes 0 and -5001 to -5027, "QJ" "000") and the sentinel 28
// ("Not an Error Code", "XX" "XXX"). Holds no state.
using ClientErrorMap = ErrorMap<eClientErrors, clMAX_CLIENT_ERROR>;

// A numbered client error: raised into the manager current when it was made
// as it ends (internal code and text only; SQL state and user text stay).
class ClientError : public Error {
 public:
  explicit ClientError(int n) : Error(n) {}
  static const ClientErrorMap ce;
};

// Client error 19 ("Error in call to server."); its text is only the place
// that raised it. The server's own texts went in with SetServerResponse.
class ServerError : public Error {
 public:
  ServerError() : Error(clSERVER_ERROR) {}
};

// Raises client error index at file:line ("<code>: KEL Client Error
// "<text>" occurred at file:line") and returns index; 0 raises nothing.
int clSaveError(int index, const char* file, int line);
#define CL_SAVE_ERROR(n) clSaveError((n), __FILE_NAME__, __LINE__)

// One entry of the process-wide stack of current error managers. Making an
// entry pushes it as the newest; its manager is then the one every error
// raised in the client reaches (BaseErrorManager::MyErrorManager). Ending an
// entry unlinks it wherever it stands. The bottom entry, for
// GlobalErrorManager, stays for the whole run. One thread of control.
class CurrentErrorManager {
 public:
  explicit CurrentErrorManager(BaseErrorManager* manager);
  ~CurrentErrorManager();
  CurrentErrorManager(const CurrentErrorManager&) = delete;
  CurrentErrorManager& operator=(const CurrentErrorManager&) = delete;

  BaseErrorManager* Manager() const { return manager; }
  // The newest entry.
  static CurrentErrorManager* current;

 private:
  CurrentErrorManager* next = nullptr;  // older
  CurrentErrorManager* prev = nullptr;  // newer
  BaseErrorManager* manager;
};

// Where errors raised outside any cursor operation go.
extern ClientErrorManager GlobalErrorManager;

// The error state of one cursor, and how its texts are composed.
class TarvErrorStatus {
 public:
  // Any other value composes an empty text (the type holds every int).
  enum ErrorMode : int {
    kSimple = 0,                 // the user error text
    kSimpleWithExplanation = 1,  // the user text, then the explanation
    kExtended = 2,               // the internal error text
  };

  explicit TarvErrorStatus(ErrorMode mode);
  ~TarvErrorStatus();
  TarvErrorStatus(const TarvErrorStatus&) = delete;
  TarvErrorStatus& operator=(const TarvErrorStatus&) = delete;

  // Sets the mode; returns the previous one.
  ErrorMode SetDetailedMode(ErrorMode mode);
  bool IsError() const { return manager->GetInternalErrorCode() != 0; }
  // Empties the texts and codes; SQL state "00" "000".
  void Clear() { manager->Reset(); }
  const char* GetSqlClass() const { return manager->GetSqlClass(); }
  const char* GetSqlSubclass() const { return manager->GetSqlSubclass(); }
  // The number of the server's last error reply: -1 when it carried none,
  // -2 when no reply came; 0 after construction and Clear.
  int GetServerErrorCode() const { return manager->GetServerErrorCode(); }
  const char* GetSimpleErrorString() const { return manager->GetUserErrorString(); }
  const char* GetExtendedErrorString() const { return manager->GetInternalErrorString(); }
  const char* GetErrorExplanationString() const { return manager->GetExplanation(); }
  // The text the mode chooses, composed in the status's own buffer, valid
  // until the next call or the status's end.
  const char* GetDefaultErrorString();
  void GetSimpleErrorString(std::ostream& o) const { o << GetSimpleErrorString(); }
  void GetExtendedErrorString(std::ostream& o) const { o << GetExtendedErrorString(); }
  void GetErrorExplanationString(std::ostream& o) const { o << GetErrorExplanationString(); }
  void GetDefaultErrorString(std::ostream& o) const;

  // on: makes this status's manager the current one (once); off: undoes it.
  void UseAsDefault(bool on);

  ClientErrorManager* Manager() const { return manager; }
  int Capacity() const { return capacity; }

 private:
  char* text;    // owned; the composed default text
  int capacity;  // bytes of text
  ClientErrorManager* manager;
  ErrorMode mode;
  CurrentErrorManager* defaultEntry = nullptr;
};
