// Tests of key-type descriptor text: texts accepted and refused, the
// capacity limit, what a refusal leaves, and printing back.
#include "base/key_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sm_errors.h"

namespace {

struct part {
  char type;
  char variable;
  uint16_t length;
  char compressed;
};

uint32_t err(const w_rc_t& rc) { return rc.is_error() ? rc.err_num() : 0; }

TEST(KeyTypeParse, AcceptedTexts) {
  const struct {
    const char* text;
    std::vector<part> parts;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"u4", {{'u', 0, 4, 0}}},
      {"u4u4u4", {{'u', 0, 4, 0}, {'u', 0, 4, 0}, {'u', 0, 4, 0}}},
      {"  u  4", {{'u', 0, 4, 0}}},
      {"u4 ", {{'u', 0, 4, 0}}},
      {"b*1000", {{'b', '*', 1000, 0}}},
      {"i4b*10", {{'i', 0, 4, 0}, {'b', '*', 10, 0}}},
      {"b2000", {{'b', 0, 2000, 0}}},
      {"b0", {{'b', 0, 0, 0}}},
      {"b*0", {{'b', '*', 0, 0}}},
      {"I4", {{'I', 0, 4, 1}}},
      {"U8F4B*7", {{'U', 0, 8, 1}, {'F', 0, 4, 1}, {'B', '*', 7, 1}}},
      {"i1i2i4i8", {{'i', 0, 1, 0}, {'i', 0, 2, 0}, {'i', 0, 4, 0}, {'i', 0, 8, 0}}},
      {"u1u2f4f8", {{'u', 0, 1, 0}, {'u', 0, 2, 0}, {'f', 0, 4, 0}, {'f', 0, 8, 0}}},
      {"b*1000", {{'b', '*', 1000, 0}}},
      {"u004", {{'u', 0, 4, 0}}},
  };
  for (const auto& c : cases) {
    key_type_s kc[20] = {};
    uint32_t n = 20;
    ASSERT_EQ(err(key_type_s::parse_key_type(c.text, n, kc)), 0u) << c.text;
    ASSERT_EQ(n, c.parts.size()) << c.text;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(kc[i].type, c.parts[i].type) << c.text << " part " << i;
      EXPECT_EQ(kc[i].variable, c.parts[i].variable) << c.text << " part " << i;
      EXPECT_EQ(kc[i].length, c.parts[i].length) << c.text << " part " << i;
      EXPECT_EQ(kc[i].compressed, c.parts[i].compressed) << c.text << " part " << i;
      EXPECT_EQ(kc[i].reserved, 0) << c.text;
    }
  }
}

TEST(KeyTypeParse, RefusedTextsLeaveTheCountAlone) {
  const char* bad[] = {
      "b *1000",                       // blank before "*"
      "b*",                            // no number
      "b*10i4",                        // a variable component before the last
      "b2001",                         // too long
      "i3",      "f2",  "u16",  "F1",  // lengths of their kinds
      "i*4",     "f*8", "U*2",         // variable numbers
      "x4",      "*4",  "44",   "-4",  // letters
      "u",       "u-4", "u 4x", "b70000",
  };
  for (const char* text : bad) {
    key_type_s kc[20] = {};
    uint32_t n = 20;
    EXPECT_EQ(err(key_type_s::parse_key_type(text, n, kc)), eBADKEYTYPESTR) << text;
    EXPECT_EQ(n, 20u) << text;
  }
}

TEST(KeyTypeParse, CapacityBoundsWhatIsRead) {
  key_type_s kc[1] = {};
  uint32_t n = 1;
  // The rest is never read, even when it would be refused.
  ASSERT_EQ(err(key_type_s::parse_key_type("u4u4", n, kc)), 0u);
  EXPECT_EQ(n, 1u);
  n = 1;
  ASSERT_EQ(err(key_type_s::parse_key_type("u4 junk", n, kc)), 0u);
  EXPECT_EQ(n, 1u);
  n = 0;
  ASSERT_EQ(err(key_type_s::parse_key_type("u4", n, kc)), 0u);
  EXPECT_EQ(n, 0u);
}

TEST(KeyTypePrint, PrintsWhatParsesBack) {
  key_type_s kc[2] = {{'u', 0, 4}, {'b', '*', 1000}};
  char buf[32];
  ASSERT_EQ(err(key_type_s::get_key_type(buf, sizeof buf, 2, kc)), 0u);
  EXPECT_STREQ(buf, "u4b*1000");
  const char* texts[] = {"I4", "u4u4u4", "i1u2f8B*2000", "b0", ""};
  for (const char* t : texts) {
    key_type_s parts[20] = {};
    uint32_t n = 20;
    ASSERT_EQ(err(key_type_s::parse_key_type(t, n, parts)), 0u);
    ASSERT_EQ(err(key_type_s::get_key_type(buf, sizeof buf, n, parts)), 0u);
    EXPECT_STREQ(buf, t);
  }
}

TEST(KeyTypePrint, RefusesSmallBuffersAndUnknownLetters) {
  key_type_s kc[2] = {{'u', 0, 4}, {'b', '*', 1000}};
  char buf[16];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(err(key_type_s::get_key_type(buf, 4, 2, kc)), eRECWONTFIT);
  EXPECT_EQ(std::strlen(buf), 3u);  // cut short, still terminated within the buffer
  EXPECT_EQ(buf[4], 'z');
  // Exactly the room of the text and its NUL.
  EXPECT_EQ(err(key_type_s::get_key_type(buf, 9, 2, kc)), 0u);
  EXPECT_EQ(err(key_type_s::get_key_type(buf, 8, 2, kc)), eRECWONTFIT);
  EXPECT_EQ(err(key_type_s::get_key_type(buf, 0, 2, kc)), eRECWONTFIT);
  key_type_s odd[1] = {{'x', 0, 4}};
  EXPECT_EQ(err(key_type_s::get_key_type(buf, sizeof buf, 1, odd)), eBADKEYTYPESTR);
}

}  // namespace
