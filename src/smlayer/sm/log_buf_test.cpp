// Tests of the log write buffer: room for the closing skip record, which
// blocks a write keeps, priming from disk and compensation in the buffer.
#include "log_buf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "log.h"
#include "w_testing.h"

namespace {

constexpr int kBuf = 65536;

class rec_of_len : public logrec_t {
 public:
  explicit rec_of_len(uint32_t len, logrec_t::kind_t t = t_page_insert) {
    zero_header();
    std::memset(data(), 0x5A, len - min_len);
    set_type(t, type_category(t));
    fill(nullptr, 0, len - min_len);
  }
};

class LogBuf : public ::testing::Test {
 protected:
  void SetUp() override {
    _mem.assign(kBuf, 0);
    _fd = ::open(_dir.file("part").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(_fd, 0);
    _b = std::make_unique<log_buf>(_mem.data(), kBuf);
  }
  void TearDown() override { ::close(_fd); }
  int64_t file_size() {
    struct stat st;
    ::fstat(_fd, &st);
    return st.st_size;
  }

  w_testing::temp_dir _dir;
  std::vector<char> _mem;
  int _fd = -1;
  std::unique_ptr<log_buf> _b;
};

TEST_F(LogBuf, FitsLeavesRoomForSkipRecord) {
  _b->init(lsn_t(1, 0), lsn_t(1, 0), true, true);
  auto r = std::make_unique<rec_of_len>(24576);
  _b->insert(*r);
  _b->insert(*r);
  EXPECT_EQ(_b->len(), 49152u);
  EXPECT_TRUE(_b->fits(*std::make_unique<rec_of_len>(65492 - 49152)));
  EXPECT_FALSE(_b->fits(*std::make_unique<rec_of_len>(65492 - 49152 + 4)));
}

TEST_F(LogBuf, InsertAdvancesAndClearsFlags) {
  _b->init(lsn_t(2, 8192), lsn_t(2, 8200), true, true);
  auto r = std::make_unique<rec_of_len>(100);
  _b->insert(*r);
  EXPECT_EQ(_b->lastrec(), lsn_t(2, 8200));
  EXPECT_EQ(_b->nextrec(), lsn_t(2, 8300));
  EXPECT_EQ(_b->len(), 108u);
  EXPECT_FALSE(_b->durable());
  EXPECT_FALSE(_b->written());
  EXPECT_EQ(std::memcmp(_mem.data() + 8, r.get(), 100), 0);
}

TEST_F(LogBuf, WriteKeepsTheBlockWhereDataEnds) {
  const struct {
    uint32_t len;          // bytes in the buffer before the write
    uint32_t written;      // bytes written
    uint32_t len_after;    // bytes kept
    uint32_t first_after;  // lo of firstbyte after
  } cases[] = {
      {8148, 8192, 8148, 0},   // data and skip fill one block exactly
      {8192, 16384, 0, 8192},  // data ends on a block boundary: buffer empties
      {8170, 16384, 8170, 0},  // skip record starts in the second-last block
      {20000, 24576, 3616, 16384},
  };
  for (const auto& c : cases) {
    _b->init(lsn_t(3, 0), lsn_t(3, c.len), false, false);
    _b->insertskip();
    const log_stats_t before = log_m::stats;
    _b->write_to(_fd, 0, false);
    EXPECT_EQ(log_m::stats.writes, before.writes + 1) << c.len;
    EXPECT_EQ(log_m::stats.bytes_written, before.bytes_written + c.written) << c.len;
    EXPECT_EQ(_b->len(), c.len_after) << c.len;
    EXPECT_EQ(_b->firstbyte(), lsn_t(3, c.first_after)) << c.len;
    EXPECT_EQ(_b->flushed(), lsn_t(3, c.len)) << c.len;
    EXPECT_EQ(_b->nextrec(), lsn_t(3, c.len)) << c.len;
    EXPECT_TRUE(_b->written());
    // The skip record stands at the data's end in the written file.
    unsigned char skip[44];
    ASSERT_EQ(::pread(_fd, skip, 44, c.len), 44);
    EXPECT_EQ(skip[2], logrec_t::t_skip);
    EXPECT_EQ(logrec_t::load_lsn(skip + 36), lsn_t(3, c.len));
  }
}

TEST_F(LogBuf, KeptBlockIsRewrittenWithMoreRecords) {
  _b->init(lsn_t(1, 0), lsn_t(1, 0), true, true);
  auto r = std::make_unique<rec_of_len>(1000);
  _b->insert(*r);
  _b->insertskip();
  _b->write_to(_fd, 0, true);
  EXPECT_EQ(file_size(), 8192);
  _b->insert(*r);
  _b->insertskip();
  _b->write_to(_fd, _b->firstbyte().lo(), true);
  unsigned char both[2000];
  ASSERT_EQ(::pread(_fd, both, 2000, 0), 2000);
  EXPECT_EQ(std::memcmp(both, r.get(), 1000), 0);
  EXPECT_EQ(std::memcmp(both + 1000, r.get(), 1000), 0);
}

TEST_F(LogBuf, PrimeReadsOnlyAnotherPartitionsOrEarlierBlock) {
  std::vector<char> disk(3 * 8192);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<char>(i / 8192 + 1);
  ASSERT_EQ(::pwrite(_fd, disk.data(), disk.size(), 0), static_cast<ssize_t>(disk.size()));

  _b->init(lsn_t(4, 8192), lsn_t(4, 8300), true, true);
  const uint32_t reads = log_m::stats.reads;
  _b->prime(_fd, 0, lsn_t(4, 8400));   // the block the buffer starts at
  _b->prime(_fd, 0, lsn_t(4, 16400));  // a later block of the same partition
  EXPECT_EQ(log_m::stats.reads, reads);
  EXPECT_EQ(_b->nextrec(), lsn_t(4, 8300));

  _b->prime(_fd, 0, lsn_t(5, 16400));  // another partition
  EXPECT_EQ(log_m::stats.reads, reads + 1);
  EXPECT_EQ(_b->firstbyte(), lsn_t(5, 16384));
  EXPECT_EQ(_b->nextrec(), lsn_t(5, 16400));
  EXPECT_EQ(_b->len(), 16u);
  EXPECT_EQ(_mem[0], 3);
  EXPECT_TRUE(_b->durable());
}

TEST_F(LogBuf, CompensateOnlyUnwrittenRecords) {
  _b->init(lsn_t(1, 0), lsn_t(1, 0), true, true);
  auto r = std::make_unique<rec_of_len>(100);
  _b->insert(*r);  // at (1,0)
  _b->insertskip();
  _b->write_to(_fd, 0, false);  // flushed = (1,100)
  _b->insert(*r);               // at (1,100)
  _b->insert(*r);               // at (1,200)
  _b->insert(*r);               // at (1,300): lastrec

  EXPECT_FALSE(_b->compensate(lsn_t(1, 0), lsn_t(1, 0)));      // written
  EXPECT_FALSE(_b->compensate(lsn_t(1, 100), lsn_t(1, 0)));    // starts at flushed
  EXPECT_FALSE(_b->compensate(lsn_t(1, 400), lsn_t(1, 0)));    // not inserted yet
  EXPECT_FALSE(_b->compensate(lsn_t(1, 200), lsn_t(1, 300)));  // undo not below lastrec
  ASSERT_TRUE(_b->compensate(lsn_t(1, 200), lsn_t(1, 100)));
  const auto* rec = reinterpret_cast<const logrec_t*>(_mem.data() + 200);
  EXPECT_TRUE(rec->is_cpsn());
  EXPECT_FALSE(rec->is_undo());
  EXPECT_EQ(rec->prev(), lsn_t(1, 100));
}

TEST_F(LogBuf, UsesWholeBlocksOfItsMemoryOnly) {
  // 65 KB: a write may cover only whole blocks of the buffer.
  std::vector<char> mem(66560);
  log_buf b(mem.data(), 66560);
  EXPECT_EQ(b.bufsize(), 65536);
}

TEST_F(LogBuf, PrintedForm) {
  _b->init(lsn_t(1, 8192), lsn_t(1, 8200), true, false);
  EXPECT_EQ(w_testing::printed(*_b),
            " firstbyte()=1.8192 flushed()=1.8200 nextrec()=1.8200 lastrec()=0.0 written()=1 "
            "durable()=0 len()=8");
}

}  // namespace
