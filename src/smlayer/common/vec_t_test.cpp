// Tests of scatter-gather vectors: the piece table and its growth, ranges
// and splits, comparisons (infinities included), copying, the key lock hash,
// and the text forms both ways.
#include "vec_t.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace vec_t_tests {

// The bytes a vector denotes.
std::string bytes_of(const cvec_t& v) {
  // The '?' fill shows up in the result wherever copy_to leaves a byte unwritten, so a short copy
  // is visible in the compared text as well as in the length check.
  std::string s(v.size(), '?');
  EXPECT_EQ(v.copy_to(s.data(), s.size()), v.size());
  return s;
}

// (offset into base, length) of each piece of v, as a vec_t sees them.
std::vector<std::pair<long, size_t>> pieces(const vec_t& v, const char* base) {
  std::vector<std::pair<long, size_t>> out;
  for (int i = 0; i < v.count(); ++i) {
    // Offsets let a test write its expectation as literals. They mean something only when the
    // pieces of v point into the array that starts at base, so pass vectors built from that one
    // array.
    out.emplace_back(reinterpret_cast<const char*>(v.ptr(i)) - base, v.len(i));
  }
  return out;
}

using Pieces = std::vector<std::pair<long, size_t>>;

// A piece of length zero makes no entry in the table, whether it comes through put or through the
// constructor.
TEST(VecT, ZeroLengthPieceIsNotCounted) {
  const char data[] = "abc";
  vec_t v(data, 3);
  v.put(data, 0);
  EXPECT_EQ(v.count(), 1);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_TRUE(v.check_size());
  vec_t e(data, 0);
  EXPECT_EQ(e.count(), 0);
  EXPECT_TRUE(e.is_null());
}

TEST(VecT, SetReplacesContent) {
  const char data[] = "abcdef";
  vec_t a(data, 2), b(data + 2, 3);
  vec_t v("zz", 2);
  // The old piece "zz" must be gone from the result: set starts over where put would append.
  v.set(a, b);
  EXPECT_EQ(bytes_of(v), "abcde");
  v.set(b);
  EXPECT_EQ(bytes_of(v), "cde");
  v.set(data, 6);
  EXPECT_EQ(bytes_of(v), "abcdef");
  vec_t whole(data, 6);
  // Start 1 and length 3 of "abcdef" select the bytes at offsets 1, 2 and 3.
  v.set(whole, 1, 3);
  EXPECT_EQ(bytes_of(v), "bcd");
  v.init();
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.recalc_size(), 0u);
  vec_t both(a, b);
  EXPECT_EQ(bytes_of(both), "abcde");
  EXPECT_EQ(both.recalc_size(), 5u);
}

// Constructing a vec_t from another carries over no pieces: the new one is empty and the source
// keeps its three bytes. Code that wants the same pieces has to put or set them explicitly.
TEST(VecT, CopyConstructionYieldsEmptyVector) {
  vec_t v("abc", 3);
  vec_t copy(v);
  EXPECT_EQ(copy.count(), 0);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(v.size(), 3u);
}

TEST(VecT, TableGrowsByDoublingAndResetKeepsIt) {
  const char data[32] = {};
  vec_t v;
  // Eight pieces still fit the table a vector starts with; the ninth moves it to 16 entries and
  // the seventeenth to 32.
  for (int i = 0; i < 8; ++i) v.put(data + i, 1);
  EXPECT_FALSE(v._is_large());
  EXPECT_EQ(v._max_cnt(), 8);
  v.put(data + 8, 1);
  EXPECT_TRUE(v._is_large());
  EXPECT_EQ(v._max_cnt(), 16);
  for (int i = 9; i < 16; ++i) v.put(data + i, 1);
  EXPECT_EQ(v._max_cnt(), 16);
  v.put(data + 16, 1);
  EXPECT_EQ(v._max_cnt(), 32);
  EXPECT_EQ(v.count(), 17);
  EXPECT_EQ(v.size(), 17u);
  // The first pieces survived the moves to the heap.
  EXPECT_EQ(v.ptr(0), reinterpret_cast<const unsigned char*>(data));
  EXPECT_EQ(v.ptr(16), reinterpret_cast<const unsigned char*>(data + 16));
  // The pieces go but the table of 32 entries stays, so a vector that is refilled after reset need
  // not grow again.
  v.reset();
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v._max_cnt(), 32);
  EXPECT_TRUE(v._is_large());

  // Appending a whole vector grows to the final count at once.
  vec_t w;
  // At this point v is empty, so this put adds nothing and must not disturb the exact growth
  // checked below.
  w.put(v);
  for (int i = 0; i < 20; ++i) v.put(data + i, 1);
  w.put(v);
  // Growing for the whole vector gives exactly 20 entries; putting the same pieces one at a time
  // would have doubled 8 to 16 to 32.
  EXPECT_EQ(w._max_cnt(), 20);
  EXPECT_EQ(w.count(), 20);
  // The indexes just outside 0..19 answer with a null pointer and a zero length.
  EXPECT_EQ(v.ptr(-1), nullptr);
  EXPECT_EQ(v.len(20), 0u);
}

TEST(VecT, PutRangePointsIntoPieces) {
  const char data[] = "ABCDEFGHI";
  vec_t v;
  // The pieces cover offsets 0..1, 2..3 and 4..8, so the ranges below can begin and end inside a
  // piece or on a boundary.
  v.put(data, 2).put(data + 2, 2).put(data + 4, 5);
  vec_t r;
  // Offset 3 is the second byte of the middle piece. The range takes that one byte (D) and the
  // first three of the last piece (EFG), as pointers into data and not as a copy.
  r.put(v, 3, 4);
  EXPECT_EQ(pieces(r, data), (Pieces{{3, 1}, {4, 3}}));
  EXPECT_EQ(r.size(), 4u);
  EXPECT_EQ(bytes_of(r), "DEFG");

  struct Case {
    size_t start, n;
    const char* want;
  };
  // The cases are the whole vector, its first byte, exactly one middle piece, a range that cuts
  // the first and last piece, and its last byte.
  for (Case c : {Case{0, 9, "ABCDEFGHI"}, Case{0, 1, "A"}, Case{2, 2, "CD"}, Case{1, 7, "BCDEFGH"},
                 Case{8, 1, "I"}}) {
    vec_t x(v, c.start, c.n);
    EXPECT_EQ(bytes_of(x), c.want) << c.start << "," << c.n;
    EXPECT_TRUE(x.check_size());
  }

  // Appending a range of itself.
  v.put(v, 7, 2);
  // Offsets 7 and 8 hold H and I. Source and destination are one object here, so put has to read
  // the old pieces correctly while it adds new ones.
  EXPECT_EQ(bytes_of(v), "ABCDEFGHIHI");
}

TEST(VecT, SplitCases) {
  const char data[] = "abcd";
  vec_t v;
  v.put(data, 2).put(data + 2, 2);

  vec_t head, tail;
  // Offset 3 lies inside the second piece, which is divided into one byte for head and one for
  // tail. Both halves still point into data.
  v.split(3, head, tail);
  EXPECT_EQ(pieces(head, data), (Pieces{{0, 2}, {2, 1}}));
  EXPECT_EQ(pieces(tail, data), (Pieces{{3, 1}}));

  vec_t h2, t2;
  // A cut on a piece boundary must not leave an empty piece on either side.
  v.split(2, h2, t2);
  EXPECT_EQ(pieces(h2, data), (Pieces{{0, 2}}));
  EXPECT_EQ(pieces(t2, data), (Pieces{{2, 2}}));

  vec_t h0, t0;
  v.split(0, h0, t0);
  EXPECT_EQ(h0.count(), 0);
  EXPECT_EQ(pieces(t0, data), (Pieces{{0, 2}, {2, 2}}));

  vec_t hall, tall;
  // An offset past the four bytes is no error: everything goes to the head and the tail gets
  // nothing.
  v.split(10, hall, tall);
  EXPECT_EQ(pieces(hall, data), (Pieces{{0, 2}, {2, 2}}));
  EXPECT_EQ(tall.count(), 0);

  // Appends, does not reset.
  vec_t h1(data, 1), t1;
  // h1 already holds "a", and the split adds the first byte of v behind it, which gives "aa".
  v.split(1, h1, t1);
  EXPECT_EQ(bytes_of(h1), "aa");
  EXPECT_EQ(bytes_of(t1), "bcd");
}

TEST(VecT, CompareAcrossPieceBoundaries) {
  vec_t split_ab;
  split_ab.put("a", 1).put("b", 1);
  vec_t ab("ab", 2), abc("abc", 3), abd("abd", 3), empty;
  // No comparison here can have 99 bytes in common, so a cmp that fails to set the output would be
  // noticed.
  size_t common = 99;
  EXPECT_EQ(split_ab.cmp(ab, &common), 0);
  EXPECT_EQ(common, 2u);
  EXPECT_TRUE(split_ab == ab);

  // When one vector is a prefix of the other, the longer one is greater. The common length counts
  // the equal leading bytes, here 2, and is reported for unequal vectors too.
  EXPECT_GT(abc.cmp(ab, &common), 0);
  EXPECT_EQ(common, 2u);
  EXPECT_LT(abc.cmp(abd, &common), 0);
  EXPECT_EQ(common, 2u);
  EXPECT_LT(ab.cmp(abc, &common), 0);
  EXPECT_EQ(common, 2u);
  EXPECT_LT(empty.cmp(ab, &common), 0);
  EXPECT_EQ(common, 0u);
  EXPECT_GT(ab.cmp(empty, &common), 0);
  EXPECT_EQ(common, 0u);
  EXPECT_EQ(cvec_t::cmp(abc, abc, &common), 0);
  EXPECT_EQ(common, 3u);

  EXPECT_TRUE(ab < abc && abc < abd && abd > abc && ab <= ab && abd >= abc);
  EXPECT_TRUE(ab != abc);

  // Bytes compare as unsigned.
  const unsigned char hi[] = {0x80}, lo[] = {0x7F};
  // As signed characters 0x80 would be -128 and sort below 0x7F.
  EXPECT_GT(vec_t(hi, 1).cmp(vec_t(lo, 1)), 0);
}

TEST(VecT, CompareWithFlatBuffer) {
  vec_t v;
  v.put("ab", 2).put("c", 1);
  EXPECT_EQ(v.cmp("abc", 3), 0);
  EXPECT_GT(v.cmp("ab", 2), 0);  // extends beyond the buffer
  EXPECT_LT(v.cmp("abcd", 4), 0);
  EXPECT_LT(v.cmp("abd", 3), 0);
  EXPECT_GT(v.cmp("abb", 3), 0);
  EXPECT_GT(v.cmp("", 0), 0);
  vec_t empty;
  EXPECT_LT(empty.cmp("a", 1), 0);
  EXPECT_EQ(empty.cmp("", 0), 0);
  // The infinities lie outside all byte strings: neg_inf is below even the empty buffer, to which
  // an ordinary empty vector is equal.
  EXPECT_GT(cvec_t::pos_inf.cmp("z", 1), 0);
  EXPECT_LT(cvec_t::neg_inf.cmp("", 0), 0);

  // Keys of an index: 16 bytes differing late, bytes above 0x7F, split
  // across pieces; the answer is exactly -1, 0 or 1 and orders unsigned.
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"key-000000000012", "key-000000000013", -1},
      {"key-000000000013", "key-000000000012", 1},
      {"key-000000000012", "key-000000000012", 0},
      {"key-00000000001\x80", "key-00000000001\x7f", 1},
      {"\xff-00000000000000", "\x01-00000000000000", 1},
  };
  for (const auto& c : cases) {
    // The lengths 5, 11 and 16 below are fixed numbers, so a mistyped literal has to stop the test
    // before bytes outside it are read.
    ASSERT_EQ(std::strlen(c.a), 16u);
    ASSERT_EQ(std::strlen(c.b), 16u);
    vec_t split;
    // The cut after five bytes makes the comparison cross a piece boundary before it reaches the
    // differing byte of the keys that end in 12 and 13.
    split.put(c.a, 5).put(c.a + 5, 11);
    EXPECT_EQ(split.cmp(c.b, 16), c.want) << c.a << " " << c.b;
    EXPECT_EQ(vec_t(c.a, 16).cmp(vec_t(c.b, 16)), c.want) << c.a << " " << c.b;
    size_t common = 99;
    vec_t(c.a, 16).cmp(vec_t(c.b, 16), &common);
    // A plain byte loop gives the expected common length. For the keys ending in 12 and 13 it
    // stops at 15.
    size_t same = 0;
    while (same < 16 && c.a[same] == c.b[same]) ++same;
    EXPECT_EQ(common, same) << c.a << " " << c.b;
  }
}

TEST(VecT, InfinitiesByIdentity) {
  vec_t empty, x("x", 1);
  // Both an empty and a non-empty vector must lie strictly between the infinities, with either one
  // as the left operand.
  for (const cvec_t* v : {static_cast<const cvec_t*>(&empty), static_cast<const cvec_t*>(&x)}) {
    EXPECT_EQ(cvec_t::pos_inf.cmp(*v), 1);
    EXPECT_EQ(v->cmp(cvec_t::pos_inf), -1);
    EXPECT_EQ(cvec_t::neg_inf.cmp(*v), -1);
    EXPECT_EQ(v->cmp(cvec_t::neg_inf), 1);
  }
  size_t common = 9;
  EXPECT_EQ(cvec_t::neg_inf.cmp(cvec_t::pos_inf, &common), -1);
  EXPECT_EQ(common, 0u);
  EXPECT_EQ(cvec_t::pos_inf.cmp(cvec_t::neg_inf), 1);
  EXPECT_EQ(cvec_t::pos_inf.cmp(cvec_t::pos_inf), 0);
  EXPECT_TRUE(cvec_t::pos_inf == cvec_t::pos_inf);
  EXPECT_TRUE(cvec_t::pos_inf.is_pos_inf());
  EXPECT_FALSE(empty.is_pos_inf());
  EXPECT_TRUE(cvec_t::neg_inf.is_neg_inf());
  // Both classes have to name the same two objects: where an infinity is known by its identity, a
  // second pair would not be recognised.
  EXPECT_EQ(&vec_t::pos_inf, &cvec_t::pos_inf);
  EXPECT_EQ(&vec_t::neg_inf, &cvec_t::neg_inf);
  EXPECT_EQ(cvec_t::zero_location, static_cast<const void*>(&cvec_t::neg_inf));
}

TEST(VecT, ZeroVectors) {
  zvec_t z(6);
  EXPECT_TRUE(z.is_zvec());
  EXPECT_EQ(z.count(), 1);
  EXPECT_EQ(z.size(), 6u);
  unsigned char buf[8] = {};
  std::memset(buf, 0xEE, sizeof buf);
  // The limit of 4 is below the vector's six bytes, and the 0xEE fill shows that nothing after the
  // fourth byte is written.
  EXPECT_EQ(z.copy_to(buf, 4), 4u);
  const unsigned char want[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);

  zvec_t none;
  EXPECT_TRUE(none.is_zvec());
  EXPECT_EQ(none.count(), 0);
  zvec_t zero_len(0);
  EXPECT_EQ(zero_len.count(), 0);
  // On a zvec_t, put replaces the length and does not append: 6 becomes 3, still in one piece. The
  // checks below rely on z having three bytes.
  z.put(3);
  EXPECT_EQ(z.size(), 3u);
  EXPECT_EQ(z.count(), 1);
  EXPECT_FALSE(vec_t("a", 1).is_zvec());
  // An empty vector counts as a zero vector too, so is_zvec alone does not tell that there are
  // zero bytes to read.
  EXPECT_TRUE(vec_t().is_zvec());

  // Zero pieces compare, hash and sum as zero bytes and stay zero pieces
  // when a range or split of them is taken.
  const char zeros[3] = {0, 0, 0};
  EXPECT_EQ(z.cmp(zeros, 3), 0);
  EXPECT_EQ(z.cmp(vec_t(zeros, 3)), 0);
  EXPECT_GT(vec_t("\x01", 1).cmp(z), 0);
  EXPECT_EQ(z.checksum(), 0);
  vec_t mid(z, 1, 2);
  EXPECT_TRUE(mid.is_zvec());
  EXPECT_EQ(bytes_of(mid), std::string(2, '\0'));
  vec_t h, t;
  z.split(1, h, t);
  EXPECT_TRUE(h.is_zvec());
  EXPECT_TRUE(t.is_zvec());
  EXPECT_EQ(t.size(), 2u);
}

TEST(VecT, CopyToStopsAtLimit) {
  vec_t v;
  v.put("abc", 3).put("de", 2);
  char buf[8] = {};
  // Four bytes take all of "abc" and the first byte of "de".
  EXPECT_EQ(v.copy_to(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // The result is the number of bytes copied, 5, and not the limit of 8.
  EXPECT_EQ(v.copy_to(buf, 8), 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
}

TEST(VecT, CopyFromFlatBufferWithOffset) {
  char a[3] = {'.', '.', '.'}, b[4] = {'.', '.', '.', '.'};
  vec_t v;
  v.put(a, 3).put(b, 4);
  // Offset 2 is the last byte of a, so X lands there and YZ goes on into b.
  v.copy_from("XYZ", 3, 2);
  EXPECT_EQ(std::string(a, 3), "..X");
  EXPECT_EQ(std::string(b, 4), "YZ..");
  // Offset 5 is b[2]. Two bytes remain from there, so "0" and "1" of the ten are written.
  v.copy_from("0123456789", 10, 5);  // stops at the vector's end
  EXPECT_EQ(std::string(b, 4), "YZ01");
  v.copy_from("q", 1, 100);  // offset beyond the end writes nothing
  EXPECT_EQ(bytes_of(v), "..XYZ01");
}

// From the start of the vector: within the first area, exactly filling it,
// and spilling into the next one.
TEST(VecT, CopyFromTheStartFillsAreasInOrder) {
  // The two strings show the areas after the copy; a dot is a byte that was not written.
  struct {
    size_t limit;
    const char* first;
    const char* second;
  } cases[] = {
      {0, "....", "..."}, {2, "01..", "..."}, {4, "0123", "..."},
      {5, "0123", "4.."}, {9, "0123", "456"},  // stops at the vector's end
  };
  for (const auto& c : cases) {
    char a[4], b[3];
    std::memset(a, '.', sizeof a);
    std::memset(b, '.', sizeof b);
    vec_t v;
    v.put(a, 4).put(b, 3);
    v.copy_from("0123456789", c.limit);
    EXPECT_EQ(std::string(a, 4), c.first) << c.limit;
    EXPECT_EQ(std::string(b, 3), c.second) << c.limit;
  }
}

TEST(VecT, CopyFromVectorSpansAreas) {
  char area[10];
  std::memset(area, '.', sizeof area);
  vec_t dst(area, 10);
  vec_t src;
  src.put("abc", 3).put("defg", 4);
  // Seven bytes go into an area of ten: a destination may be larger than its source, and its last
  // three bytes keep their dots.
  dst.copy_from(src);
  EXPECT_EQ(std::string(area, 10), "abcdefg...");

  char x[2] = {}, y[3] = {}, z[2] = {};
  vec_t d2;
  // The destination is cut at offsets 2 and 5 and the source at 5 alone, so the piece "12345" has
  // to be spread over x and y before the zero piece reaches z.
  d2.put(x, 2).put(y, 3).put(z, 2);
  vec_t s2;
  s2.put("12345", 5);
  zvec_t zero(2);
  s2.put(zero);
  d2.copy_from(s2);
  EXPECT_EQ(std::string(x, 2), "12");
  EXPECT_EQ(std::string(y, 3), "345");
  EXPECT_EQ(std::string(z, 2), std::string(2, '\0'));
}

TEST(VecT, ChecksumOfSignedBytes) {
  const unsigned char bytes[] = {0x01, 0xFF, 0x80, 0x7F};
  vec_t v;
  v.put(bytes, 2).put(bytes + 2, 2);
  // 0xFF counts as -1 and 0x80 as -128, so the sum is -1. Taken as unsigned, the four bytes would
  // add up to 511.
  EXPECT_EQ(v.checksum(), 1 - 1 - 128 + 127);
  EXPECT_EQ(vec_t().checksum(), 0);
}

TEST(VecT, LockHashOfKeys) {
  struct Case {
    std::vector<std::string> parts;
    uint32_t want;
  };
  // Keys of up to four bytes are packed from the top byte down and padded with zeros: "ABC" gives
  // 0x41, 0x42, 0x43, 0x00. A fifth byte changes the method to a shift by four bits before each
  // addition: 1, 0x11, 0x111, 0x1111, 0x11111. The division into pieces must not affect either.
  const Case cases[] = {
      {{}, 0},
      {{"ABC"}, 0x41424300u},
      {{"A", "BC"}, 0x41424300u},
      {{"ABCD"}, 0x41424344u},
      {{std::string(5, '\x01')}, 0x11111u},
      {{std::string(2, '\x01'), std::string(3, '\x01')}, 0x11111u},
  };
  for (const Case& c : cases) {
    vec_t v;
    for (const std::string& p : c.parts) v.put(p.data(), p.size());
    // Starting from 1 shows that calc_kvl sets the variable and does not build on its old value:
    // the empty key must give 0.
    uint32_t h = 1;
    v.calc_kvl(h);
    EXPECT_EQ(h, c.want);
  }

  // Longer keys fold under the mask 0x0F000000: seven 0xFF bytes fold
  // twice, after the fifth byte (bit 24) and the seventh (bits 24..27).
  // The usual 0xF0000000 mask would give 0xFF.
  const std::string ff(7, '\xFF');
  uint32_t h;
  vec_t(ff.data(), ff.size()).calc_kvl(h);
  // The fifth byte brings the hash to 0x010FFFEF, which folds to 0x000FFFEE. The sixth makes it
  // 0x00FFFFDF and the seventh 0x0FFFFEEF, whose top digit F is xored into the low bits and
  // cleared.
  EXPECT_EQ(h, 0x00FFFEE0u);

  // A zero piece contributes zero bytes.
  zvec_t z(2);
  vec_t k;
  k.put("A", 1).put(z);
  k.calc_kvl(h);
  EXPECT_EQ(h, 0x41000000u);
}

std::string printed(const cvec_t& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

TEST(VecT, PrintedForm) {
  // The number after the brace is the length of the piece. A byte equal to the one before it is
  // counted and not printed, so "aaab" becomes one a, two repeats and b.
  EXPECT_EQ(printed(vec_t("aaab", 4)), "{ {4 \"a<2 times>b\" }}");
  EXPECT_EQ(printed(vec_t()), "{ }");
  vec_t two;
  two.put("x", 1).put("yz", 2);
  EXPECT_EQ(printed(two), "{ {1 \"x\" }{2 \"yz\" }}");
  const char esc[] = {'"', '\\', 0x1B, 0x00, 'q', '\x80'};
  // A quote gets a backslash before it, while a backslash stands alone. Other unprintable bytes
  // appear as a backslash and an octal number with a leading zero: 0x1B is \033, the zero byte \0
  // and 0x80 \0200.
  EXPECT_EQ(printed(vec_t(esc, sizeof esc)), "{ {6 \"\\\"\\\\033\\0q\\0200\" }}");
  // Leading zero bytes are only counted; so is a zero vector.
  const char lead[] = {0, 0, 'a', 'a'};
  EXPECT_EQ(printed(vec_t(lead, 4)), "{ {4 \"<2 times>a<1 times>\" }}");
  EXPECT_EQ(printed(zvec_t(3)), "{ {3 \"<3 times>\" }}");
}

// Frees the arrays that reading a vector made.
void free_read(vec_t& v) {
  // Reading makes one array per piece and leaves it to the caller. Pass only vectors filled by the
  // reader, since the pieces of others point to memory that new[] did not supply. The vector keeps
  // its pointers, so its bytes must not be used afterwards.
  for (int i = 0; i < v.count(); ++i) delete[] v.ptr(i);
}

TEST(VecT, ReadsPrintedForm) {
  vec_t v;
  std::istringstream in("{ {3 \"abc\" }{2 \"de\" }}");
  in >> v;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(v.count(), 2);
  EXPECT_EQ(bytes_of(v), "abcde");
  free_read(v);

  // Printing and reading back round-trips when no byte needs an escape,
  // repeats the one before it or is white space.
  vec_t orig;
  orig.put("k1", 2).put("xyz", 3);
  vec_t back;
  std::istringstream again(printed(orig));
  again >> back;
  EXPECT_FALSE(again.fail());
  EXPECT_TRUE(back == orig);
  // The comparison reads these arrays, so they can be freed only after it.
  free_read(back);

  // White space inside the characters is skipped, not counted.
  vec_t ws;
  // The blanks between the braces and after the closing quote are left out as well, and the text
  // must still be accepted.
  std::istringstream spaced("{{2 \"a b\"}}");
  spaced >> ws;
  EXPECT_FALSE(spaced.fail());
  EXPECT_EQ(bytes_of(ws), "ab");
  free_read(ws);
}

TEST(VecT, MalformedTextFailsAndLeavesNothing) {
  // "{ }" is what an empty vector prints, yet it is refused, so empty vectors do not read back.
  // 4294967296 is one past the 32-bit range; 4000000000 is within it but has just three characters
  // behind it.
  for (const char* t :
       {"{ }", "", "{", "{ {3 \"ab\" }}", "{ {3 \"abc\" }", "{ {3 abc\" }}", "{ {3 \"abc }}",
        "{ {x \"abc\" }}", "{ {-1 \"\" }}", "{ {4294967296 \"a\" }}", "{ {4000000000 \"abc\" }}",
        "[ {1 \"a\" }}", "{ {1 \"a\" }{1 \"b\" ]"}) {
    // The vector starts with a piece, so a count of 0 after the failure shows that the old content
    // is dropped too.
    vec_t v("keep", 4);
    std::istringstream in(t);
    in >> v;
    EXPECT_TRUE(in.fail()) << t;
    EXPECT_EQ(v.count(), 0) << t;
  }
}

TEST(VecTDeathTest, InfinityVectorsAreGuarded) {
  char buf[4] = {};
  // EXPECT_EXIT runs its statement in a child process, so a failed assertion can end that process
  // with status 1 while the test goes on. The pattern is matched against what the child wrote to
  // stderr.
  EXPECT_EXIT(cvec_t::pos_inf.put("a", 1), ::testing::ExitedWithCode(1),
              "Assertion failed: file \".*vec_t.h\", line [0-9]+");
  EXPECT_EXIT(cvec_t::neg_inf.copy_to(buf, 4), ::testing::ExitedWithCode(1),
              "Assertion failed: file \".*vec_t.cpp\", line [0-9]+");
  uint32_t h;
  EXPECT_EXIT(cvec_t::pos_inf.calc_kvl(h), ::testing::ExitedWithCode(1), "Assertion failed");
  EXPECT_EXIT(cvec_t::neg_inf.checksum(), ::testing::ExitedWithCode(1), "Assertion failed");
  vec_t dst(buf, 4);
  EXPECT_EXIT(dst.copy_from(cvec_t::pos_inf), ::testing::ExitedWithCode(1), "Assertion failed");
}

TEST(VecTDeathTest, CopyIntoUnfitDestinationIsGuarded) {
  char small[2] = {};
  vec_t dst(small, 2);
  vec_t src("abc", 3);
  // Three bytes do not fit into two. A source vector has to fit as a whole, whereas copying from a
  // flat buffer stops at the end of the destination.
  EXPECT_EXIT(dst.copy_from(src), ::testing::ExitedWithCode(1), "Assertion failed");
  vec_t empty;
  EXPECT_EXIT(empty.copy_from("a", 1), ::testing::ExitedWithCode(1), "Assertion failed");
  zvec_t z(4);
  // A zero vector has a size but no memory of its own, so it cannot be written to.
  EXPECT_EXIT(z.copy_from("a", 1), ::testing::ExitedWithCode(1), "Assertion failed");
  // A zero piece later in the destination has no memory to write to either.
  vec_t mixed(small, 2);
  mixed.put(z);
  // The first two bytes fit into small; the third would fall into the zero piece.
  EXPECT_EXIT(mixed.copy_from("abcd", 4), ::testing::ExitedWithCode(1), "Assertion failed");
}

// Reaches the stored size to show that check_size catches a wrong one.
class SizeBreaker : public vec_t {
 public:
  SizeBreaker() : vec_t("abc", 3) {}
  // The one piece still has three bytes, so the stored size no longer equals the sum of the
  // lengths.
  void break_size() { _size = 4; }
};

TEST(VecTDeathTest, CheckSizeCatchesWrongSize) {
  SizeBreaker v;
  // The check passes before the size is changed, so the exit below is due to the change alone.
  EXPECT_TRUE(v.check_size());
  v.break_size();
  EXPECT_EXIT(v.check_size(), ::testing::ExitedWithCode(1),
              "Assertion failed: file \".*vec_t.cpp\", line [0-9]+");
}

TEST(VecTDeathTest, RangeBeyondTheVectorIsGuarded) {
  vec_t v("abc", 3);
  vec_t r;
  // One byte is left from offset 2 and two are asked for. A range is not shortened to fit, unlike
  // the offset given to split.
  EXPECT_EXIT(r.put(v, 2, 2), ::testing::ExitedWithCode(1), "Assertion failed");
}

}  // namespace vec_t_tests
}  // namespace
