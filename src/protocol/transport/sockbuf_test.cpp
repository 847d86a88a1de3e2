// Tests of the socket stream buffer's own operations over a scripted
// connection: refills of one read each, flushes that send pending bytes
// once, a full put area sent by overflow, the end after the peer closed and
// a failed write that keeps its bytes.
#include "sockbuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A connection that hands out its input in the pieces the test gives and
// keeps every write; a write fails while `refuse` is set.
class scripted_sockbuf : public sockbuf {
 public:
  int open(unsigned long, int) override { return 0; }
  int read(void* buffer, unsigned size) override {
    reads.push_back(size);
    if (input.empty()) return 0;
    const size_t n = std::min<size_t>(size, input.size());
    input.copy(static_cast<char*>(buffer), n);
    input.erase(0, n);
    return static_cast<int>(n);
  }
  int write(const void* buffer, unsigned size) override {
    if (refuse) return -1;
    writes.emplace_back(static_cast<const char*>(buffer), size);
    return static_cast<int>(size);
  }
  void close() override {}

  using sockbuf::overflow;
  using sockbuf::sync;
  using sockbuf::underflow;

  std::string input;
  std::vector<unsigned> reads;
  std::vector<std::string> writes;
  bool refuse = false;
};

TEST(sockbuf, RefillsAreOneReadOfAtMostTheBuffer) {
  scripted_sockbuf b;
  b.input = std::string(2500, 'r');
  std::istream in(&b);
  std::string got(2500, '\0');
  in.read(got.data(), 2500);
  EXPECT_EQ(in.gcount(), 2500);
  EXPECT_EQ(got, std::string(2500, 'r'));
  EXPECT_EQ(b.reads, (std::vector<unsigned>{1024, 1024, 1024}));
  EXPECT_EQ(b.underflow(), std::char_traits<char>::eof());  // the peer closed
  EXPECT_EQ(b.underflow(), std::char_traits<char>::eof());
}

TEST(sockbuf, FlushesSendPendingBytesOnce) {
  scripted_sockbuf b;
  EXPECT_EQ(b.sync(), 0);  // nothing pending: nothing written
  EXPECT_TRUE(b.writes.empty());
  std::ostream out(&b);
  out << "GET name";
  out.flush();
  out.flush();
  EXPECT_EQ(b.writes, (std::vector<std::string>{"GET name"}));
}

TEST(sockbuf, OverflowOfEndOfFileSendsAFullAreaAndStoresNothing) {
  scripted_sockbuf b;
  std::ostream out(&b);
  out << std::string(sockbuf::kPutSize, 'w');  // exactly full, not yet sent
  EXPECT_TRUE(b.writes.empty());
  EXPECT_NE(b.overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
  ASSERT_EQ(b.writes.size(), 1u);
  EXPECT_EQ(b.writes[0], std::string(sockbuf::kPutSize, 'w'));
  EXPECT_EQ(b.sync(), 0);
  EXPECT_EQ(b.writes.size(), 1u);  // nothing was stored by the overflow
}

TEST(sockbuf, ARequestOfTheLongestNameGoesOutInOneWrite) {
  scripted_sockbuf b;
  std::ostream out(&b);
  out << "GET " << std::string(sockbuf::kPutSize - 4, 'n');
  out.flush();
  ASSERT_EQ(b.writes.size(), 1u);
  EXPECT_EQ(b.writes[0].size(), sockbuf::kPutSize);
}

TEST(sockbuf, AFailedWriteKeepsTheBytesPending) {
  scripted_sockbuf b;
  std::ostream out(&b);
  out << "req";
  b.refuse = true;
  EXPECT_EQ(b.sync(), -1);
  b.refuse = false;
  EXPECT_EQ(b.sync(), 0);
  EXPECT_EQ(b.writes, (std::vector<std::string>{"req"}));
}

TEST(sockbuf, WritingAfterReadingLeavesTheReadBytesAlone) {
  scripted_sockbuf b;
  b.input = "abcdef";
  std::iostream io(&b);
  EXPECT_EQ(io.get(), 'a');
  io << "xyz";
  io.flush();
  std::string rest(5, '\0');
  io.read(rest.data(), 5);
  EXPECT_EQ(rest, "bcdef");
  EXPECT_EQ(b.writes, (std::vector<std::string>{"xyz"}));
}

}  // namespace
