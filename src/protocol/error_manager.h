// The per-thread error manager. While a request runs, the error objects of
// error.h report to the manager of the thread: the internal error (its code
// and accumulated text), the user error (code and text), explanations and the
// SQL state. The server turns the contents into the error reply (packet type
// 7) and resets the manager; the client reads a received reply back into the
// same fields. Both programs link this code; only the way a thread finds its
// manager differs (SetLookup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "owned_string.h"

class ClientErrorManager;
class ErrLog;
class QV_Data_t;
class ServerErrorManager;

class BaseErrorManager {
 public:
  BaseErrorManager();
  BaseErrorManager(const BaseErrorManager&) = delete;
  BaseErrorManager& operator=(const BaseErrorManager&) = delete;
  virtual ~BaseErrorManager();

  // Empties the texts, sets both codes to 0 and the SQL state to "00" / "000".
  virtual void Reset();
  // Loads a received reply (the client's side).
  virtual void SetServerResponse(QV_Data_t* reply) = 0;
  // A new error reply from the contents, which are reset (the server's side).
  virtual QV_Data_t* CreateResponse() = 0;
  virtual ClientErrorManager* AsClientErrorManager() { return nullptr; }
  virtual ServerErrorManager* AsServerErrorManager() { return nullptr; }

  // The calling thread's manager, or null when it has none.
  static BaseErrorManager* MyErrorManager();
  // How this program finds a thread's manager: the server installs the
  // lookup through the thread's client descriptor. Null restores the
  // default, which answers the manager set with SetCurrent on the calling
  // operating-system thread (the client library's current manager; tests).
  using Lookup = BaseErrorManager* (*)();
  static void SetLookup(Lookup lookup);
  static void SetCurrent(BaseErrorManager* m);

  // Appends the error's text to the internal text; its code becomes the
  // internal code.
  void RaiseError(Error& e);
  // Appends the error's text to the user text; its code and SQL state become
  // the user code and SQL state.
  void SetUserError(UserError& e);
  // Appends the text to the explanation and to the internal text.
  void AddExplanation(ExplainError& e);
  void HandleError() { Reset(); }

  // The texts, codes and SQL state as they stand, for a caller that asks a
  // question whose failure is its answer and must leave no error behind:
  // Restore puts back exactly what Save took.
  struct Saved {
    std::string internalError, userError, explanation;
    int32_t internalErrorCode = 0, userErrorCode = 0;
    std::string sqlClass = "00", sqlSubclass = "000";
  };
  Saved Save() const;
  void Restore(const Saved& s);

  int GetInternalErrorCode() const { return internalErrorCode; }
  int GetUserErrorCode() const { return userErrorCode; }
  const char* GetSqlClass() const { return SqlClass; }
  const char* GetSqlSubclass() const { return SqlSubclass; }
  // The accumulated texts; the manager keeps them.
  const char* GetInternalErrorString() const { return internalError.c_str(); }
  const char* GetUserErrorString() const { return userError.c_str(); }
  const char* GetExplanation() const { return explanation.c_str(); }

  // Writes message, the thread's internal error text and where the check
  // failed to standard error, then aborts.
  [[noreturn]] static void FatalError(const char* message);

 protected:
  // The texts never hold a NUL: each error's terminator is dropped as it is
  // appended, so every accumulated error stays readable.
  static void Append(std::string& to, std::string_view text);

  std::string internalError;
  int32_t internalErrorCode = 0;
  std::string userError;
  int32_t userErrorCode = 0;
  std::string explanation;
  String SqlClass{"00"};
  String SqlSubclass{"000"};
};

// The server's manager: builds error replies.
class ServerErrorManager : public BaseErrorManager {
 public:
  // Only complains: a server does not read error replies.
  void SetServerResponse(QV_Data_t* reply) override;
  // The error reply (QV_ErrorMsg_t) of six string-list items: user text,
  // internal text, explanation, user code in decimal, SQL class, subclass.
  // The internal text, which holds the reasons (a data server's among them),
  // source places and call traces, goes whole to the server's log; the
  // reply carries its reasons alone (WithoutPlaces, the first
  // kMaxReplyInternalText bytes) only while ReplyWithInternalText is on,
  // else its second item is empty. Resets the manager; the caller sends and
  // deletes the reply.
  QV_Data_t* CreateResponse() override;
  ServerErrorManager* AsServerErrorManager() override { return this; }

  // Whether replies carry the internal text: on for the requests of a
  // logged-in session only (a refused login's reasons stay in the server).
  // Off when made; a reset leaves it as it is.
  void ReplyWithInternalText(bool on) { replyWithInternal = on; }
  static constexpr std::size_t kMaxReplyInternalText = 64 * 1024;
  // text without its source places ("<file>.cpp:<line>" and the "at" or
  // "in" before it) and without its trace lines ("called ...", a storage
  // manager's "called from:" and numbered stack lines); the words of each
  // line kept are joined by single blanks.
  static std::string WithoutPlaces(std::string_view text);

  // The log that receives the internal error texts of replies; standard
  // error when none is set.
  static void SetLog(ErrLog* log);

 private:
  bool replyWithInternal = false;
};

// The client's manager: reads error replies.
class ClientErrorManager : public BaseErrorManager {
 public:
  void Reset() override;
  // A null reply, an error reply, or anything else (which changes nothing).
  void SetServerResponse(QV_Data_t* reply) override;
  // Complains and ends the process: a client does not build error replies.
  [[noreturn]] QV_Data_t* CreateResponse() override;
  ClientErrorManager* AsClientErrorManager() override { return this; }

  // The user error code of the last reply read: -1 when it carried none,
  // -2 when there was no reply; 0 after a reset.
  int GetServerErrorCode() const { return serverErrorCode; }

 private:
  int32_t serverErrorCode = 0;
};
