// Tests of key-value lock names: hashes from keys, comparison without the
// store, the boundary keys and the text forms.
#include "kvl_t.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(KvlT, NamesFromKeyAndElement) {
  // In the expected hash the three bytes stand most significant first, 0x41 0x42 0x43, and the low
  // byte is zero.
  const char key[] = "ABC";
  const char elem[] = "\x01\x01\x01\x01\x01";
  kvl_t k(stid_t(3, 12), cvec_t(key, 3));
  EXPECT_EQ(k.stid, stid_t(3, 12));
  EXPECT_EQ(k.h, 0x41424300u);
  EXPECT_EQ(k.g, 0u);

  kvl_t ke(stid_t(3, 12), cvec_t(key, 3), cvec_t(elem, 5));
  EXPECT_EQ(ke.h, 0x41424300u);
  EXPECT_EQ(ke.g, 0x11111u);

  kvl_t d;
  EXPECT_EQ(d.stid, stid_t::null);
  EXPECT_EQ(d.h, 0u);
  EXPECT_EQ(d.g, 0u);
  d.set(stid_t(1, 1), cvec_t(key, 3), cvec_t(elem, 5));
  EXPECT_EQ(d.g, 0x11111u);
  // Reusing a name without an element has to clear g; otherwise it would still name the element
  // lock 0x11111 set just before.
  d.set(stid_t(1, 1), cvec_t(key, 3));
  EXPECT_EQ(d.g, 0u);
}

TEST(KvlT, EqualityIgnoresStore) {
  const char key[] = "k";
  kvl_t a(stid_t(1, 5), cvec_t(key, 1));
  kvl_t b(stid_t(2, 9), cvec_t(key, 1));
  EXPECT_EQ(a, b);
  // The key hash equals that of a, so the element hash alone makes the two names differ.
  kvl_t c(stid_t(1, 5), cvec_t(key, 1), cvec_t(key, 1));
  EXPECT_NE(a, c);
}

TEST(KvlT, BoundaryKeysHashToTheirOwnBytes) {
  EXPECT_EQ(kvl_t::bof.size(), 4u);
  EXPECT_EQ(kvl_t::eof.size(), 4u);
  // Compared with an explicit length because the first byte of bof is zero, which would end a C
  // string at once.
  const unsigned char bof[4] = {0x00, 0x42, 0x4F, 0x46};
  const unsigned char eof[4] = {0x15, 0x35, 0x45, 0x4F};
  EXPECT_EQ(kvl_t::bof.cmp(bof, 4), 0);
  EXPECT_EQ(kvl_t::eof.cmp(eof, 4), 0);
  kvl_t end(stid_t(3, 12), kvl_t::eof, kvl_t::eof);
  EXPECT_EQ(end.h, 0x1535454Fu);
  EXPECT_EQ(end.g, 0x1535454Fu);
  kvl_t start(stid_t(3, 12), kvl_t::bof);
  EXPECT_EQ(start.h, 0x00424F46u);
}

TEST(KvlT, TextForm) {
  kvl_t k;
  k.stid = stid_t(3, 12);
  k.h = 77;
  std::ostringstream os;
  os << k;
  EXPECT_EQ(os.str(), "k(s(3.12).77.0)");

  kvl_t back;
  // The last number is the largest 32-bit value, so the full range of g must survive reading.
  std::istringstream in("k(s(3.12).77.4294967295)");
  in >> back;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(back.stid, stid_t(3, 12));
  EXPECT_EQ(back.h, 77u);
  EXPECT_EQ(back.g, 0xFFFFFFFFu);
}

TEST(KvlT, MalformedTextFails) {
  for (const char* t : {"j(s(3.12).77.0)", "k[s(3.12).77.0)", "k(t(3.12).77.0)", "k(s(3.12):77.0)",
                        "k(s(3.12).77:0)", "k(s(3.12).77.0]", "k(s(3.12).77.0", "k(s(3.12).x.0)"}) {
    kvl_t k;
    // A nonzero mark shows that a failed read leaves its target alone, even where the bad
    // character comes last and both hashes have been read already.
    k.h = 5;
    std::istringstream in(t);
    in >> k;
    EXPECT_TRUE(in.fail()) << t;
    EXPECT_EQ(k.h, 5u) << t;
  }
}

}  // namespace
