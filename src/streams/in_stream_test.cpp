// Tests of the stream base classes: the buffer slots of an input stream and
// their reset, the base record id, and the base write to one destination.
#include "in_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "error_manager.h"
#include "out_stream.h"

namespace {

// An input stream of n slots that fills slot i with a buffer on demand.
class SlotStream : public InputStream {
 public:
  explicit SlotStream(uint32_t n) : InputStream(n) {}
  int getNextTuple(Tuple&, bool& eof) override {
    eof = true;
    return 0;
  }
  int close() override {
    isOpen = 0;
    return 0;
  }
  int isAfileStream() override { return 0; }
  using InputStream::reserve;
  using InputStream::resetBuffers;
};

// Records every write, to see which one the base body calls.
class RecordingOut : public OutputStream {
 public:
  RecordingOut() : OutputStream(kSplitStream) {}
  using OutputStream::putTuple;
  int putTuple(const Tuple& t) override {
    plain.push_back(t.length());
    return 0;
  }
  int putTuple(const Tuple&, bool) override { return -1; }
  int putTupleNoid(const Tuple&, const TV_Oid&) override { return -1; }
  int close() override { return 0; }
  std::vector<uint32_t> plain;
};

class StreamBaseTest : public testing::Test {
 protected:
  void SetUp() override { BaseErrorManager::SetCurrent(&em); }
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }
  ServerErrorManager em;
};

TEST_F(StreamBaseTest, SlotsStartEmptyAndGrowOnlyWhenAsked) {
  SlotStream s(3);
  EXPECT_EQ(s.bufferCount, 3u);
  EXPECT_EQ(s.isOpen, 0);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.buffers[i], nullptr);
    EXPECT_EQ(s.capacity(i), 0u);
  }
  unsigned char* first = s.reserve(1, 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.capacity(1), 100u);
  EXPECT_EQ(s.reserve(1, 40), first) << "a shorter need keeps the buffer";
  EXPECT_EQ(s.capacity(1), 100u);
  s.reserve(1, 300);
  EXPECT_EQ(s.capacity(1), 300u);
  EXPECT_EQ(s.capacity(7), 0u) << "no such slot";
  EXPECT_EQ(s.getRid(), rid_t::null);
}

TEST_F(StreamBaseTest, ResetBuffersRenewsTheSlotsOfAClosedStreamOnly) {
  SlotStream s(1);
  s.reserve(0, 64);
  ASSERT_EQ(s.resetBuffers(4), 0);
  EXPECT_EQ(s.bufferCount, 4u);
  EXPECT_EQ(s.isOpen, 1);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.capacity(i), 0u);
  s.reserve(3, 10);
  // Open now: refused, and nothing changes.
  EXPECT_EQ(s.resetBuffers(2), tarvINSTREAM_OPEN);
  EXPECT_EQ(em.GetInternalErrorCode(), tarvINSTREAM_OPEN);
  EXPECT_EQ(s.bufferCount, 4u);
  EXPECT_EQ(s.capacity(3), 10u);
  s.close();
  EXPECT_EQ(s.resetBuffers(2), 0);
  EXPECT_EQ(s.bufferCount, 2u);
}

// One slot lives in the stream itself, more in tables of their own: every
// change between the two starts with empty slots and keeps no old buffer.
TEST_F(StreamBaseTest, ResetBuffersMovesBetweenOneSlotAndMany) {
  for (uint32_t first : {0u, 1u, 3u}) {
    SlotStream s(first);
    for (uint32_t i = 0; i < first; ++i) s.reserve(i, 16 + i);
    for (uint32_t n : {1u, 4u, 1u, 0u, 2u, 1u}) {
      s.close();
      ASSERT_EQ(s.resetBuffers(n), 0) << first << " then " << n;
      EXPECT_EQ(s.bufferCount, n);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(s.buffers[i], nullptr) << first << " then " << n << " slot " << i;
        EXPECT_EQ(s.capacity(i), 0u);
      }
      EXPECT_EQ(s.capacity(n), 0u) << "no such slot";
      for (uint32_t i = 0; i < n; ++i) {
        unsigned char* b = s.reserve(i, 32 + i);
        ASSERT_NE(b, nullptr);
        b[31 + i] = 1;  // the whole length is there
        EXPECT_EQ(s.capacity(i), 32 + i);
      }
    }
  }
}

TEST_F(StreamBaseTest, WriteToADestinationIsAPlainWriteByDefault) {
  RecordingOut out;
  unsigned char bytes[8] = {};
  Tuple t;
  t.setData(bytes, 8);
  EXPECT_EQ(out.putTuple(t, 7u), 0);
  EXPECT_EQ(out.plain, std::vector<uint32_t>{8u});
  EXPECT_EQ(out.kind, OutputStream::kSplitStream);
  EXPECT_EQ(out.tupleCount, 0u);
  EXPECT_EQ(out.isOpen, 0);
}

}  // namespace
