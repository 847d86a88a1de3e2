// The error classes of the server layers and the client. A failure is
// reported by composing an error object with << and letting it end: its
// destructor hands the text, code and SQL state to the calling thread's error
// manager (error_manager.h). ELoc is the source place streamed into an error.
//
//   IntError(tarvDB_NOT_OPEN) << "opening " << name << ELoc(__FILE__, __LINE__);
#pragma once

#include <cstdint>
#include <sstream>
#include <string_view>

#include "error_table.h"
#include "w_rc.h"

class BaseErrorManager;

// A source place: its own copy of the file name (or null) and the line.
class ELoc {
 public:
  ELoc(const char* file, int line);
  ELoc(const ELoc& o);
  ELoc& operator=(const ELoc& o);
  ~ELoc();

  int32_t line;
  char* file;
};

// Writes "at ", the file name (or "<unknown>"), ":", the line and a tab.
std::ostream& operator<<(std::ostream& o, const ELoc& where);

// The text of an error and its code and SQL state. Reports nothing itself.
class BaseError : public std::ostringstream {
 public:
  // Reports to em, or to the calling thread's manager when em is null; the
  // manager may be null too. SQL state "00" / "000".
  explicit BaseError(int code, BaseErrorManager* em = nullptr);
  // The same; the middle argument is not used (the type layer passes one).
  BaseError(int code, int, BaseErrorManager* em);

  int Code() const { return code; }
  operator int() const { return code; }
  void SetCode(int c) { code = c; }
  const char* GetSqlClass() const { return SqlClass; }
  const char* GetSqlSubclass() const { return SqlSubclass; }
  // Keeps at most 2 characters of cls and 3 of sub.
  void SetSqlState(const char* cls, const char* sub);
  BaseErrorManager* Manager() const { return em; }
  // The text streamed so far.
  std::string_view Text() const { return view(); }

  // Append like any output stream and return this error for chaining. They
  // are members, so that they apply to a temporary error too. A temporary
  // takes the plain overloads; the template, which serves other types, is
  // ambiguous with the standard library's insertion into a temporary stream,
  // so such a value goes into a named error or after a first insertion.
  BaseError& operator<<(char c) { return Put(c); }
  BaseError& operator<<(char* s) { return Put(s); }
  BaseError& operator<<(const char* s) { return Put(s); }
  BaseError& operator<<(int i) { return Put(i); }
  BaseError& operator<<(const ELoc& where) { return Put(where); }
  BaseError& operator<<(std::ostream& (*manip)(std::ostream&)) {
    manip(*this);
    return *this;
  }
  template <typename T>
  BaseError& operator<<(const T& v) {
    return Put(v);
  }

 protected:
  template <typename T>
  BaseError& Put(const T& v) {
    static_cast<std::ostream&>(*this) << v;
    return *this;
  }
  // Ends the text with a line end. True when there is a manager to hand the
  // error to; without one the text has gone to standard error.
  bool EndForManager();
  // The text to standard error, for an error without a manager.
  void WriteToStandardError() const;

  int32_t code;
  char SqlClass[3];
  char SqlSubclass[4];
  BaseErrorManager* em;
};

// An internal error: when it ends with a nonzero code its text, with a line
// end, goes to the manager's internal error text (RaiseError), or to standard
// error without a manager.
class Error : public BaseError {
 public:
  explicit Error(int code, BaseErrorManager* em = nullptr) : BaseError(code, em) {}
  Error(int code, int, BaseErrorManager* em) : BaseError(code, em) {}
  ~Error() override;

  Error& operator<<(char c) { return Put(c); }
  Error& operator<<(char* s) { return Put(s); }
  Error& operator<<(const char* s) { return Put(s); }
  Error& operator<<(int i) { return Put(i); }
  Error& operator<<(const ELoc& where) { return Put(where); }
  Error& operator<<(std::ostream& (*manip)(std::ostream&)) {
    manip(*this);
    return *this;
  }
  template <typename T>
  Error& operator<<(const T& v) {
    return Put(v);
  }
  // Appends the printed error chain of rc and releases the caller's
  // reference to it (rc becomes success).
  Error& operator<<(w_rc_t& rc);
  Error& operator<<(w_rc_t&& rc) { return *this << rc; }

 private:
  template <typename T>
  Error& Put(const T& v) {
    BaseError::Put(v);
    return *this;
  }
};

// Internal error n of the table: code n, text "<row code>: KEL Error "<message>"
// occurred ". The first internal error after a reset of the thread's manager
// also sets the user error and SQL state from the row.
class IntError : public Error {
 public:
  explicit IntError(int n);

 protected:
  InternalErrorMap ie;
};

// A data server reported code c: internal error 57, then " on local. Code(c) ".
class LocalError : public IntError {
 public:
  explicit LocalError(int c);
};

// The storage manager failed with rc: internal error 3, then a line end,
// "Storage Manager Error ", rc's error chain and "occurred ".
class SMError : public IntError {
 public:
  explicit SMError(const w_rc_t& rc);
};

// What the user sees: when it ends with a nonzero code its text, with a line
// end, goes to the manager's user error text with the code and SQL state.
class UserError : public BaseError {
 public:
  explicit UserError(int code) : BaseError(code) {}
  ~UserError() override;
};

// The user error of a table row: "<code>: KEL Error "<message>"", the row's
// code and SQL state.
class TarvUserError : public UserError {
 public:
  explicit TarvUserError(const ErrDesc& row);
};

// An explanation: always reaches the manager (explanation and internal text)
// when it ends, even empty; without a manager it goes to standard error.
class ExplainError : public BaseError {
 public:
  explicit ExplainError(BaseErrorManager* em = nullptr) : BaseError(0, em) {}
  ~ExplainError() override;
};

// Ends the process when it ends, through BaseErrorManager::FatalError.
class FatalError : public BaseError {
 public:
  explicit FatalError(int code) : BaseError(code) {}
  [[noreturn]] ~FatalError() override;
};
