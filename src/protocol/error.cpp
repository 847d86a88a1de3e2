// The error classes: composing the texts and handing them to the manager.
#include "error.h"

#include <cstring>
#include <iostream>

#include "error_manager.h"
#include "save_error.h"

namespace {

// Returns a new[] array that the caller must release with delete[]. Null stays null, which is how
// a place without a file later prints as "<unknown>".
char* copy_of(const char* s) {
  if (s == nullptr) return nullptr;
  const std::size_t n = std::strlen(s) + 1;
  char* p = new char[n];
  std::memcpy(p, s, n);
  return p;
}

// Copies at most n characters of s into to and terminates it.
void copy_state(char* to, const char* s, std::size_t n) {
  // Needs room for n + 1 characters in to: the callers pass 2 for a 3-byte array and 3 for a
  // 4-byte one. A null s leaves an empty string.
  std::size_t i = 0;
  for (; s != nullptr && i < n && s[i] != '\0'; ++i) to[i] = s[i];
  to[i] = '\0';
}

}  // namespace

// A place given by its whole path (__FILE__) keeps the file's own name.
ELoc::ELoc(const char* f, int l) : line(l), file(copy_of(sourceFileName(f))) {}

ELoc::ELoc(const ELoc& o) : line(o.line), file(copy_of(o.file)) {}

ELoc& ELoc::operator=(const ELoc& o) {
  if (this != &o) {
    // Copied before the old name is freed, so that an allocation that throws leaves this place as
    // it was.
    char* f = copy_of(o.file);
    delete[] file;
    file = f;
    line = o.line;
  }
  return *this;
}

ELoc::~ELoc() { delete[] file; }

std::ostream& operator<<(std::ostream& o, const ELoc& where) {
  return o << "at " << (where.file ? where.file : "<unknown>") << ':' << where.line << '\t';
}

BaseError::BaseError(int c, BaseErrorManager* manager)
    : code(c), em(manager ? manager : BaseErrorManager::MyErrorManager()) {
  SetSqlState("00", "000");
}

BaseError::BaseError(int c, int, BaseErrorManager* manager) : BaseError(c, manager) {}

void BaseError::SetSqlState(const char* cls, const char* sub) {
  copy_state(SqlClass, cls, 2);
  copy_state(SqlSubclass, sub, 3);
}

void BaseError::WriteToStandardError() const {
  std::string text(Text());
  // A NUL may have been streamed in with the text; it is dropped as the manager's Append would
  // drop it.
  std::erase(text, '\0');
  std::cerr << text << std::flush;
}

bool BaseError::EndForManager() {
  *this << '\n';
  if (em != nullptr) return true;
  WriteToStandardError();
  return false;
}

Error::~Error() {
  // A code of 0 silences the error, so SetCode(0) withdraws one that was already handed over.
  if (code != 0 && EndForManager()) em->RaiseError(*this);
}

Error& Error::operator<<(w_rc_t& rc) {
  static_cast<std::ostream&>(*this) << rc;
  rc = w_rc_t();
  return *this;
}

IntError::IntError(int n) : Error(n) {
  const ErrDesc& row = ie[n];
  *this << row.code << ": KEL Error \"" << row.message << "\" occurred ";
  // Only the first internal error after a reset decides what the user sees.
  if (em != nullptr && em->GetInternalErrorCode() == 0) {
    // A local object, so it reports at the closing brace, ahead of this internal error. The
    // internal code is set only when the IntError itself ends, so a second IntError begun before
    // that also finds 0 here.
    TarvUserError user(row);
  }
}

LocalError::LocalError(int c) : IntError(tarvLOCAL_SERVER_ERR) {
  *this << " on local. Code(" << c << ") ";
}

SMError::SMError(const w_rc_t& rc) : IntError(tarvSM_ERROR) {
  *this << '\n' << "Storage Manager Error " << rc << "occurred ";
}

UserError::~UserError() {
  if (code != 0 && EndForManager()) em->SetUserError(*this);
}

TarvUserError::TarvUserError(const ErrDesc& row) : UserError(row.code) {
  *this << row.code << ": KEL Error \"" << row.message << '"';
  SetSqlState(row.SQLStateClass, row.SQLStateSubClass);
}

ExplainError::~ExplainError() {
  // No test of the code here: an explanation is built with code 0.
  if (EndForManager()) em->AddExplanation(*this);
}

FatalError::~FatalError() {
  std::string text(Text());
  // The text is passed on as a C string, which would end at the first NUL.
  std::erase(text, '\0');
  BaseErrorManager::FatalError(text.c_str());
}
