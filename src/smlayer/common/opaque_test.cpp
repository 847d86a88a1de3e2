// Tests of opaque quantities: string assignment and appending, printing with
// escapes and truncation, the length word at unaligned addresses and in
// network order, and the content hash.
#include "opaque.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "tid_t.h"

namespace {
namespace opaque_tests {

std::string printed(const server_handle_t& q) {
  std::ostringstream os;
  q.print(os);
  return os.str();
}

TEST(OpaqueQuantity, SizesOfTheTwoInstances) {
  // The size is the 4-byte length word plus the capacity, without padding because the class is
  // packed: 4 + 256 here and 4 + 100 below.
  EXPECT_EQ(sizeof(gtid_t), 260u);
  EXPECT_EQ(sizeof(server_handle_t), 104u);
}

TEST(OpaqueQuantity, StringAssignmentAndAppend) {
  server_handle_t q;
  EXPECT_EQ(q.length(), 0u);
  q = "node1";
  EXPECT_EQ(q.length(), 5u);
  EXPECT_EQ(q.wholelength(), 9u);
  EXPECT_EQ(printed(q), "opaque[5]\"node1\"");

  // Unlike assignment, += counts the terminating zero byte: 5 + 2 + 1 = 8. Anything appended next
  // would land behind that zero byte.
  q += "ab";
  EXPECT_EQ(q.length(), 8u);
  EXPECT_EQ(std::memcmp(q.data_at_offset(0), "node1ab\0", 8), 0);
  EXPECT_EQ(printed(q), "opaque[8]\"node1ab\\x00\"");

  // Takes off "ab" and its zero byte, so that the next append continues directly after "node1".
  q -= 3;
  EXPECT_EQ(q.length(), 5u);
  q.append("xyz", 3);
  EXPECT_EQ(std::memcmp(q.data_at_offset(0), "node1xyz", 8), 0);
  q.clear();
  EXPECT_EQ(q.length(), 0u);

  server_handle_t c("abc");
  EXPECT_EQ(c.length(), 3u);
  // The terminating zero byte is stored but not counted in the length.
  EXPECT_EQ(c.data_at_offset(0)[3], 0);
}

TEST(OpaqueQuantity, PrintsEscapesInUpperCaseHex) {
  server_handle_t q;
  q.zero();
  // Covers both sides of the printable range: space (0x20) and '~' (0x7E) print as they are, 0x7F
  // just above is escaped.
  const unsigned char bytes[] = {0x07, 'a', 0xAB, 0x7F, ' ', '~'};
  q.append(bytes, sizeof bytes);
  EXPECT_EQ(printed(q), "opaque[6]\"\\x07a\\xAB\\x7F ~\"");
}

TEST(OpaqueQuantity, OverlongLengthPrintsTruncated) {
  opaque_quantity<4> q;
  q.append("wxyz", 4);
  // set_length() does not compare with the capacity, so it can produce the state of an overlong
  // received length. Printing and hashing must both stop at the 4 bytes that exist.
  q.set_length(9);
  std::ostringstream os;
  q.print(os);
  EXPECT_EQ(os.str(), "opaque[9][TRUNC TO LEN=4!!]\"wxyz\"");
  EXPECT_EQ(hash(q), static_cast<uint32_t>('w' ^ 'x' ^ 'y' ^ 'z'));
}

TEST(OpaqueQuantity, AssignmentCopiesLengthAndContent) {
  server_handle_t a("node7"), b;
  b = a;
  EXPECT_EQ(b.length(), 5u);
  EXPECT_EQ(std::memcmp(b.data_at_offset(0), "node7", 5), 0);

  // A received quantity whose length claims more than the capacity: the
  // copy keeps the length but never copies beyond the content.
  opaque_quantity<4> big, small;
  big.append("abcd", 4);
  big.set_length(1000);
  small = big;
  EXPECT_EQ(small.length(), 1000u);
  EXPECT_EQ(std::memcmp(small.data_at_offset(0), "abcd", 4), 0);

  gtid_t g("tx");
  gtid_t copy(g);
  EXPECT_EQ(copy.length(), 2u);
}

TEST(OpaqueQuantity, HashIsXorOfContent) {
  gtid_t g;
  EXPECT_EQ(hash(g), 0u);
  g = "AB";
  EXPECT_EQ(hash(g), static_cast<uint32_t>('A' ^ 'B'));
  // Appending an empty string still adds its zero byte, so the length grows from 2 to 3, while
  // exclusive-or with 0 leaves the hash as it was.
  g += "";
  EXPECT_EQ(g.length(), 3u);
  EXPECT_EQ(hash(g), static_cast<uint32_t>('A' ^ 'B'));
}

TEST(OpaqueQuantity, LengthAtUnalignedAddressAndInNetworkOrder) {
  // The 8 spare bytes leave room for the largest offset used, 4.
  alignas(8) unsigned char buf[sizeof(server_handle_t) + 8];
  for (size_t off : {size_t{0}, size_t{1}, size_t{3}, size_t{4}}) {
    auto* q = new (buf + off) server_handle_t;
    EXPECT_EQ(q->is_aligned(), off % 4 == 0) << off;
    *q = "abc";
    EXPECT_EQ(q->length(), 3u);
    // This length is far above the capacity, which is harmless here as nothing reads the content
    // afterwards. Its four distinct bytes reveal any wrong order.
    EXPECT_EQ(q->set_length(0x01020304), 0x01020304u);
    // Between hton() and ntoh() the word is in network order, so length() must not be relied on
    // until it is converted back.
    q->hton();
    const unsigned char want[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(buf + off, want, 4), 0) << off;
    q->ntoh();
    EXPECT_EQ(q->length(), 0x01020304u);
    q->~server_handle_t();
  }
}

// Each death statement runs in a child process, so q is unchanged by it in the parent. "abcd"
// needs 5 bytes with its zero byte; after "abc" one byte is free, too few for "xy" or for "x" with
// its zero byte; and 4 bytes cannot be removed from 3.
TEST(OpaqueQuantityDeathTest, OverflowingTheCapacityIsRefused) {
  opaque_quantity<4> q;
  EXPECT_DEATH(q = "abcd", "assertion failed in");
  q.append("abc", 3);
  EXPECT_DEATH(q.append("xy", 2), "assertion failed in");
  EXPECT_DEATH(q += "x", "assertion failed in");
  EXPECT_DEATH(q -= 4, "assertion failed in");
}

}  // namespace opaque_tests
}  // namespace
