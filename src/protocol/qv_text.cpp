// The text bodies: carried unchanged, checked on receipt, the login cleared
// once used.
#include "qv_text.h"

#include <string.h>  // explicit_bzero

#include <cstring>

int QV_StringData_t::DeLinearize(unsigned short) {
  if (GetText() != nullptr) return 1;
  Drop();
  return 0;
}

void QV_StringData_t::Print(std::ostream& o) const {
  if (const char* t = GetText()) o << t;
}

QV_AuthenticateData_t::QV_AuthenticateData_t(const char* user, const char* password) {
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  const std::size_t u = std::strlen(user), p = std::strlen(password);
  data = new char[u + 1 + p + 1];
  std::memcpy(data, user, u);
  data[u] = '\n';
  std::memcpy(data + u + 1, password, p + 1);
  dataLen = static_cast<uint32_t>(u + 1 + p + 1);
}

QV_AuthenticateData_t::~QV_AuthenticateData_t() { ClearOwned(0); }

int QV_AuthenticateData_t::DeLinearize(unsigned short) {
  if (GetText() != nullptr) return 1;
  // Refused: cleared before it is freed (clearing ends it with a NUL, so
  // the check comes first).
  ClearOwned(0);
  Drop();
  return 0;
}

void QV_AuthenticateData_t::Print(std::ostream& o) const { o << UserName(); }

std::string_view QV_AuthenticateData_t::UserName() const {
  const char* t = GetText();
  if (t == nullptr) return {};
  std::string_view all(t);
  return all.substr(0, all.find('\n'));
}

std::string_view QV_AuthenticateData_t::Password() const {
  const char* t = GetText();
  if (t == nullptr) return {};
  std::string_view all(t);
  const std::size_t nl = all.find('\n');
  return nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
}

void QV_AuthenticateData_t::ForgetPassword() {
  const std::size_t keep = UserName().size() + 1;  // the name and its line end
  if (GetText() != nullptr && keep < dataLen) ClearOwned(static_cast<uint32_t>(keep));
}

void QV_AuthenticateData_t::ClearOwned(uint32_t from) {
  if (data != nullptr && !dontFree && from < dataLen) explicit_bzero(data + from, dataLen - from);
}
