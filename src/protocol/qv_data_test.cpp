// Tests of the body base: integers written and read in both byte orders,
// reads that never pass the end of a body, and the one-record page body.
#include "qv_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(QV_BodyWriter, WritesInTheOrderAskedFor) {
  char buf[14];
  QV_BodyWriter be(buf, sizeof buf);  // our programs' order
  EXPECT_TRUE(be.Put<uint16_t>(0x0102));
  EXPECT_TRUE(be.Put<int32_t>(-2));
  EXPECT_TRUE(be.Put<uint64_t>(0x1122334455667788ull));
  EXPECT_EQ(std::string(buf, be.Written()),
            bytes({1, 2, 0xff, 0xff, 0xff, 0xfe, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  QV_BodyWriter le(buf, sizeof buf, QV_LITTLE_ENDIAN);
  EXPECT_TRUE(le.Put<uint16_t>(0x0102));
  EXPECT_TRUE(le.Put<int32_t>(1));
  EXPECT_TRUE(le.PutBytes("ab", 2));
  EXPECT_EQ(std::string(buf, le.Written()), bytes({2, 1, 1, 0, 0, 0, 'a', 'b'}));
}

TEST(QV_BodyWriter, NeverWritesPastItsBuffer) {
  char buf[8] = {};
  QV_BodyWriter w(buf, 5);
  EXPECT_TRUE(w.Put<uint32_t>(7));
  EXPECT_FALSE(w.Put<uint16_t>(9));  // one byte left
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.PutBytes("x", 1));  // stays failed
  EXPECT_EQ(w.Written(), 4u);
  EXPECT_EQ(buf[4], 0);
}

TEST(QV_BodyReader, HonoursTheSendersOrder) {
  // A 4-byte 1 from a little-endian sender: bytes 01 00 00 00, header bit set.
  const std::string le = bytes({1, 0, 0, 0});
  QV_BodyReader from_little(le.data(), 4, QV_LITTLE_ENDIAN);
  uint32_t v = 0;
  ASSERT_TRUE(from_little.Get(v));
  EXPECT_EQ(v, 1u);
  // The same bytes with the bit clear are a big-endian 0x01000000.
  QV_BodyReader from_big(le.data(), 4, QV_BIG_ENDIAN);
  ASSERT_TRUE(from_big.Get(v));
  EXPECT_EQ(v, 0x01000000u);

  // Each field written in each order reads back the same.
  for (uint16_t order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
    char buf[32];
    QV_BodyWriter w(buf, sizeof buf, order);
    w.Put<int16_t>(-300);
    w.Put<uint32_t>(0xdeadbeef);
    w.Put<int32_t>(-1013);
    w.Put<int64_t>(-5);
    w.PutBytes("sql\0", 4);
    QV_BodyReader r(buf, w.Written(), order);
    int16_t a;
    uint32_t b;
    int32_t c;
    int64_t d;
    const char* text;
    ASSERT_TRUE(r.Get(a) && r.Get(b) && r.Get(c) && r.Get(d) && r.GetText(text));
    EXPECT_EQ(a, -300);
    EXPECT_EQ(b, 0xdeadbeefu);
    EXPECT_EQ(c, -1013);
    EXPECT_EQ(d, -5);
    EXPECT_STREQ(text, "sql");
    EXPECT_EQ(r.Left(), 0u);
  }
}

TEST(QV_BodyReader, NeverReadsPastTheBody) {
  // Each body is a fresh heap copy of exactly its size, so a read past it
  // is seen by the sanitizer build.
  struct {
    const char* name;
    std::string body;
    bool (*read)(QV_BodyReader&);
  } cases[] = {
      {"4 bytes from 3", bytes({1, 2, 3}),
       [](QV_BodyReader& r) {
         uint32_t v;
         return r.Get(v);
       }},
      {"text without NUL", "abc",
       [](QV_BodyReader& r) {
         const char* s;
         return r.GetText(s);
       }},
      {"text from nothing", "",
       [](QV_BodyReader& r) {
         const char* s;
         return r.GetText(s);
       }},
      {"bytes beyond", "abcd",
       [](QV_BodyReader& r) {
         const char* p;
         return r.GetBytes(p, 5);
       }},
      {"length then more than it", bytes({0, 0, 0, 9, 'a'}),
       [](QV_BodyReader& r) {
         uint32_t n;
         const char* p;
         return r.Get(n) && r.GetBytes(p, n);
       }},
      {"huge length", bytes({0xff, 0xff, 0xff, 0xff, 'a'}),
       [](QV_BodyReader& r) {
         uint32_t n;
         const char* p;
         return r.Get(n) && r.GetBytes(p, n);
       }},
  };
  for (const auto& c : cases) {
    std::vector<char> heap(c.body.begin(), c.body.end());
    QV_BodyReader r(heap.data(), static_cast<uint32_t>(heap.size()), QV_BIG_ENDIAN);
    EXPECT_FALSE(c.read(r)) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
    uint16_t after;
    EXPECT_FALSE(r.Get(after)) << c.name;  // a failed reader stays failed
  }
  QV_BodyReader none(nullptr, 100, QV_BIG_ENDIAN);
  uint16_t v;
  EXPECT_FALSE(none.Get(v));
}

// QV_PageReply_t has no packet type of its own; a test gives it one.
class page_body : public QV_PageReply_t {
 public:
  using QV_PageReply_t::QV_PageReply_t;
  unsigned short GetPktType() const override { return 99; }
  resObj* held() const { return record; }
};

resObj* new_record(const std::string& s) {
  resObj* r = new resObj;
  r->len = static_cast<uint32_t>(s.size());
  r->data = new char[s.size()];
  std::memcpy(r->data, s.data(), s.size());
  return r;
}

TEST(QV_PageReply, SendsFromItsRecordWithoutACopy) {
  resObj* r = new_record("page bytes");
  page_body out(r);
  EXPECT_EQ(out.dataLen, 10u);
  ASSERT_EQ(out.Linearize(), 1);
  EXPECT_EQ(out.data, r->data);
  EXPECT_EQ(out.NextLinearize(), 0);
  EXPECT_EQ(out.IsMoreData(), 0);
  page_body none;
  EXPECT_EQ(none.Linearize(), 0);
  // The record and its bytes are freed once, with the body.
}

TEST(QV_PageReply, ReceivesIntoANewRecord) {
  for (unsigned short order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
    page_body in;
    EXPECT_EQ(in.DeLinearize(order), 0);  // nothing received
    char* buf = new char[4]{'a', 'b', 'c', 'd'};
    in.data = buf;
    in.dataLen = 4;
    ASSERT_EQ(in.DeLinearize(order), 1);
    EXPECT_EQ(in.data, nullptr);
    EXPECT_EQ(in.dataLen, 0u);
    ASSERT_NE(in.held(), nullptr);
    EXPECT_EQ(in.held()->data, buf);
    EXPECT_EQ(in.held()->len, 4u);
  }
  // With dontFree the record outlives the body.
  resObj* kept;
  {
    page_body in;
    in.data = new char[2]{'x', 'y'};
    in.dataLen = 2;
    in.DeLinearize(QV_BIG_ENDIAN);
    kept = in.held();
    in.dontFree = 1;
  }
  EXPECT_EQ(std::string(kept->data, kept->len), "xy");
  QV_PageReply_t::Free(kept);
}

}  // namespace
