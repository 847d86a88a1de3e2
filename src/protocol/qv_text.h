// The text bodies of the client/server protocol: SQL text (type 3), the
// error reply (7), the success reply (8, empty), the metadata request in
// text form (22) and the login (27). Each carries one text with its
// terminating NUL, unchanged in either byte order.
#pragma once

#include <string>
#include <string_view>

#include "qv_data.h"

// Owns data unless dontFree is set (a sender may point a body at text it
// keeps). A received text must end with its NUL inside the body; anything
// else is refused and the body then holds no text.
class QV_StringData_t : public QV_Data_t {
 public:
  // An empty body (the receiving side, or the success reply).
  QV_StringData_t() = default;
  // A body over text; len counts the terminating NUL (strlen + 1).
  QV_StringData_t(char* text, uint32_t len, uint32_t dont_free) {
    data = text;
    dataLen = len;
    dontFree = dont_free;
  }
  ~QV_StringData_t() override { Drop(); }

  int Linearize() override { return 1; }
  int NextLinearize() override { return 0; }
  int DeLinearize(unsigned short littleEndianSender) override;
  int NextDeLinearize() override { return 0; }
  int IsMoreData() const override { return 0; }
  // The text, if there is one.
  void Print(std::ostream& o) const override;

  // The body's text, or null when it holds none: empty, or refused.
  const char* GetText() const {
    return data != nullptr && dataLen > 0 && data[dataLen - 1] == '\0' ? data : nullptr;
  }
  // Whether the text holds a NUL before its terminating one: a reader of
  // GetText would take the part before it for the whole text.
  bool HoldsInnerNul() const {
    const char* t = GetText();
    return t != nullptr && std::char_traits<char>::length(t) + 1 != dataLen;
  }

 protected:
  // Frees data when owned and leaves the body empty.
  void Drop() {
    if (!dontFree) delete[] data;
    data = nullptr;
    dataLen = 0;
  }
};

// A text body by its packet type: 3 the SQL statement or server command, 7
// the error reply (the string-list form an error manager makes, or a plain
// message such as "Transaction Not Found"), 8 the success reply (empty), 22
// the name of the database whose metadata is asked for.
template <unsigned short Type>
class QV_TextBody_t : public QV_StringData_t {
 public:
  static constexpr unsigned short kPktType = Type;
  using QV_StringData_t::QV_StringData_t;
  unsigned short GetPktType() const override { return Type; }
};

using QV_QueryExecData_t = QV_TextBody_t<3>;
using QV_ErrorMsg_t = QV_TextBody_t<7>;
using QV_SuccessMsg_t = QV_TextBody_t<8>;
using QV_Java_MetaDataReq_t = QV_TextBody_t<22>;

// The login: the user name, a line end and the password, then the NUL. The
// password is never printed, and a buffer the body owns is cleared before it
// is freed, and earlier by ForgetPassword once the password has been used.
class QV_AuthenticateData_t : public QV_StringData_t {
 public:
  static constexpr unsigned short kPktType = 27;
  using QV_StringData_t::QV_StringData_t;
  // The client's login text, "user\npassword", in a buffer the body owns.
  QV_AuthenticateData_t(const char* user, const char* password);
  ~QV_AuthenticateData_t() override;

  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  // The user name only.
  void Print(std::ostream& o) const override;

  // The text before the line end (the whole text when there is none).
  std::string_view UserName() const;
  // The text after the line end; empty when there is none.
  std::string_view Password() const;
  // Clears the password's bytes of a buffer the body owns; the user name
  // stays. A text the sender keeps (dontFree) is the sender's to clear.
  void ForgetPassword();

 private:
  void ClearOwned(uint32_t from);
};
