// Tests of the text bodies, the requests without a body and the raw-data
// replies: what goes out, what is accepted or refused on receipt in either
// byte order, who frees what, and that a login's password stays hidden.
#include "qv_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "qv_raw.h"

namespace {
namespace qv_text_tests {

template <typename T>
std::string printed(const T& body) {
  std::ostringstream o;
  body.Print(o);
  return o.str();
}

// Hands a body a received buffer as the transport does: a fresh heap copy
// of exactly the received bytes, then DeLinearize with the header's bit.
int receive(QV_Data_t& body, const std::string& bytes, unsigned short order) {
  body.data = new char[bytes.size()];
  std::memcpy(body.data, bytes.data(), bytes.size());
  body.dataLen = static_cast<uint32_t>(bytes.size());
  return body.DeLinearize(order);
}

using TextMaker = std::function<std::unique_ptr<QV_StringData_t>()>;

struct TextKind {
  unsigned short type;
  TextMaker make;
};

const TextKind kTextKinds[] = {
    {3, [] { return std::make_unique<QV_QueryExecData_t>(); }},
    {7, [] { return std::make_unique<QV_ErrorMsg_t>(); }},
    {8, [] { return std::make_unique<QV_SuccessMsg_t>(); }},
    {22, [] { return std::make_unique<QV_Java_MetaDataReq_t>(); }},
    {27, [] { return std::make_unique<QV_AuthenticateData_t>(); }},
};

TEST(QV_StringData, SendsTheTextWithItsNul) {
  char sql[] = "abc";
  QV_QueryExecData_t q(sql, sizeof sql, 1);
  EXPECT_EQ(q.GetPktType(), 3);
  EXPECT_EQ(q.Linearize(), 1);
  EXPECT_EQ(q.data, sql);  // no copy
  EXPECT_EQ(q.dataLen, 4u);
  EXPECT_EQ(q.NextLinearize(), 0);
  EXPECT_EQ(q.IsMoreData(), 0);
  EXPECT_EQ(printed(q), "abc");
  // A sender's own text (dontFree) outlives the body.
  EXPECT_STREQ(sql, "abc");
  QV_SuccessMsg_t ok;
  EXPECT_EQ(ok.Linearize(), 1);
  EXPECT_EQ(ok.dataLen, 0u);
  EXPECT_EQ(printed(ok), "");
}

TEST(QV_StringData, ReceivesTheSameTextInEitherOrder) {
  const std::string text = "select * from t where a = 'x'\n";
  for (const TextKind& k : kTextKinds) {
    for (unsigned short order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
      SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(order));
      auto body = k.make();
      EXPECT_EQ(body->GetPktType(), k.type);
      EXPECT_EQ(body->data, nullptr);
      EXPECT_EQ(receive(*body, text + '\0', order), 1);
      EXPECT_EQ(body->dataLen, text.size() + 1);
      ASSERT_NE(body->GetText(), nullptr);
      EXPECT_EQ(std::string(body->GetText()), text);
      EXPECT_EQ(body->NextDeLinearize(), 0);
    }
  }
}

TEST(QV_StringData, RefusesATextWithoutItsNul) {
  const std::string hostile[] = {
      "abc",                     // the NUL cut off
      std::string(1, 'x'),       // one byte, no NUL
      std::string(4096, '['),    // a long run, no NUL anywhere
      std::string("ab\0cd", 5),  // a NUL inside, but not at the end
  };
  for (const TextKind& k : kTextKinds) {
    for (const std::string& bytes : hostile) {
      SCOPED_TRACE(std::to_string(k.type) + ": " + bytes.substr(0, 8));
      auto body = k.make();
      EXPECT_EQ(receive(*body, bytes, QV_BIG_ENDIAN), 0);
      EXPECT_EQ(body->data, nullptr);
      EXPECT_EQ(body->dataLen, 0u);
      EXPECT_EQ(body->GetText(), nullptr);
      EXPECT_EQ(printed(*body), "");
    }
  }
  // A NUL inside a text that also ends with one is read up to the first.
  QV_QueryExecData_t q;
  EXPECT_EQ(receive(q, std::string("ab\0cd\0", 6), QV_LITTLE_ENDIAN), 1);
  EXPECT_STREQ(q.GetText(), "ab");
}

TEST(QV_AuthenticateData, BuildsTheLoginText) {
  QV_AuthenticateData_t empty_password("u", "");
  EXPECT_EQ(empty_password.dataLen, 3u);
  EXPECT_EQ(std::string(empty_password.data, 3), std::string("u\n\0", 3));
  EXPECT_EQ(empty_password.GetPktType(), 27);
  QV_AuthenticateData_t login("alice", "s3cret");
  EXPECT_EQ(std::string(login.data, login.dataLen), std::string("alice\ns3cret\0", 13));
  EXPECT_EQ(login.UserName(), "alice");
  EXPECT_EQ(login.Password(), "s3cret");
}

TEST(QV_AuthenticateData, PrintsTheUserNeverThePassword) {
  QV_AuthenticateData_t login("alice", "s3cret");
  EXPECT_EQ(printed(login), "alice");
  QV_AuthenticateData_t in;
  ASSERT_EQ(receive(in, std::string("bob\nhunter2\0", 12), QV_LITTLE_ENDIAN), 1);
  EXPECT_EQ(printed(in), "bob");
  EXPECT_EQ(in.UserName(), "bob");
  EXPECT_EQ(in.Password(), "hunter2");
  QV_AuthenticateData_t no_line_end;
  ASSERT_EQ(receive(no_line_end, std::string("carol\0", 6), QV_BIG_ENDIAN), 1);
  EXPECT_EQ(no_line_end.UserName(), "carol");
  EXPECT_EQ(no_line_end.Password(), "");
}

TEST(QV_AuthenticateData, ForgetPasswordClearsItsBytes) {
  QV_AuthenticateData_t in;
  ASSERT_EQ(receive(in, std::string("bob\nhunter2\0", 12), QV_BIG_ENDIAN), 1);
  in.ForgetPassword();
  EXPECT_EQ(std::string(in.data, in.dataLen), std::string("bob\n\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(in.UserName(), "bob");
  EXPECT_EQ(in.Password(), "");
  // A text the sender keeps is the sender's to clear.
  char kept[] = "dave\npw";
  QV_AuthenticateData_t borrowed(kept, sizeof kept, 1);
  borrowed.ForgetPassword();
  EXPECT_STREQ(kept + 5, "pw");
}

struct EmptyKind {
  unsigned short type;
  const char* label;
  std::function<std::unique_ptr<QV_Data_t>()> make;
};

TEST(QV_EmptyRequest, BareHeadersWithTheirLabels) {
  const EmptyKind kinds[] = {
      {9, "(EXIT DATA)", [] { return std::make_unique<QV_Exit_t>(); }},
      {11, "QV ALL DB NAME REQ", [] { return std::make_unique<QV_AllDbNamesReq_t>(); }},
      {12, "QV A DB NAME REQ", [] { return std::make_unique<QV_ADbNameReq_t>(); }},
      {14, "QV BEGIN XCT", [] { return std::make_unique<QV_BeginXct_t>(); }},
      {15, "QV COMMIT XCT", [] { return std::make_unique<QV_CommitXct_t>(); }},
      {16, "QV ABORT XCT", [] { return std::make_unique<QV_AbortXct_t>(); }},
      {18, "QV META DATA REQ", [] { return std::make_unique<QV_MetaDataReq_t>(); }},
  };
  for (const EmptyKind& k : kinds) {
    SCOPED_TRACE(k.label);
    auto out = k.make();
    EXPECT_EQ(out->GetPktType(), k.type);
    EXPECT_EQ(out->Linearize(), 1);
    EXPECT_EQ(out->dataLen, 0u);
    EXPECT_EQ(out->IsMoreData(), 0);
    EXPECT_EQ(printed(*out), k.label);
    // A body sent anyway is kept unread, in either order, and freed with
    // the object.
    for (unsigned short order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
      auto in = k.make();
      EXPECT_EQ(receive(*in, "unexpected", order), 1);
      EXPECT_EQ(std::string(in->data, in->dataLen), "unexpected");
      EXPECT_EQ(in->NextDeLinearize(), 0);
    }
  }
}

TEST(QV_ScanDataReply, TheReceiverMayKeepThePage) {
  std::string page(8192, '\0');
  page[0] = 'p';
  page[8191] = 'z';
  char* kept;
  {
    QV_ScanDataReply_t in;
    ASSERT_EQ(receive(in, page, QV_LITTLE_ENDIAN), 1);
    EXPECT_EQ(in.dataLen, 8192u);
    kept = in.data;
    in.dontFree = 1;
  }
  EXPECT_EQ(std::string(kept, 8192), page);  // unchanged, still alive
  delete[] kept;
  // Without dontFree the page goes with the message (the sanitizer build
  // reports a leak otherwise).
  QV_ObjectDataReply_t piece;
  ASSERT_EQ(receive(piece, "piece", QV_BIG_ENDIAN), 1);
  EXPECT_EQ(piece.GetPktType(), 25);
  EXPECT_EQ(printed(piece), "(OBJECT DATA REPLY)");
  QV_ScanDataReply_t out(page.data(), 8192, 1);
  EXPECT_EQ(out.GetPktType(), 23);
  EXPECT_EQ(out.Linearize(), 1);
  EXPECT_EQ(out.data, page.data());
  EXPECT_EQ(printed(out), "(SCAN DATA REPLY)");
}

}  // namespace qv_text_tests
}  // namespace
