// Tests of String: the empty text for null, replacing, copying and the
// helpers around the text.
#include "owned_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(String, NullGivesAValidEmptyText) {
  String s(nullptr);
  EXPECT_EQ(s.Length(), 0);
  const char* p = s;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "");
  s = "abc";
  s = nullptr;
  EXPECT_STREQ(static_cast<const char*>(s), "");
}

TEST(String, AssigningReplacesTheText) {
  // Run under the sanitizer build, the repeated sets also show that each
  // replaced text is freed.
  String s("first");
  for (int i = 0; i < 100; ++i) s = (i % 2) ? "odd" : "even one";
  EXPECT_STREQ(static_cast<const char*>(s), "odd");
  EXPECT_EQ(s.Length(), 3);
  s = static_cast<const char*>(s);  // its own text
  EXPECT_STREQ(static_cast<const char*>(s), "odd");
}

TEST(String, CopiesOwnTheirText) {
  String a("QA");
  String b(a);
  String c;
  c = a;
  a = "3D";
  EXPECT_STREQ(static_cast<const char*>(b), "QA");
  EXPECT_STREQ(static_cast<const char*>(c), "QA");
  EXPECT_NE(static_cast<const char*>(b), static_cast<const char*>(c));
}

TEST(String, AppendDupAndUpper) {
  String s("select");
  s << " *" << nullptr << ""
    << " from t";
  EXPECT_STREQ(static_cast<const char*>(s), "select * from t");
  char* d = s.Dup();
  EXPECT_STREQ(d, "select * from t");
  EXPECT_NE(d, static_cast<const char*>(s));
  delete[] d;
  s.ToUpper();
  EXPECT_STREQ(static_cast<const char*>(s), "SELECT * FROM T");
  String e;
  e << "x";
  EXPECT_STREQ(static_cast<const char*>(e), "x");
}

// Assignment goes through the virtual set, so a derived class sees it.
class Lowered : public String {
 public:
  using String::operator=;
  int sets = 0;

 protected:
  void set(const char* s) override {
    ++sets;
    String::set(s);
  }
};

TEST(String, AssignmentCallsTheVirtualSet) {
  Lowered l;
  l = "abc";
  l = "de";
  EXPECT_EQ(l.sets, 2);
  EXPECT_STREQ(static_cast<const char*>(l), "de");
}

}  // namespace
