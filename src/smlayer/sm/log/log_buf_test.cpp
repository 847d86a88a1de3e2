// Tests of the log write buffer: room for the closing skip record, which
// blocks a write keeps, priming from disk and compensation in the buffer.
#include "log/log_buf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "log/log.h"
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

TEST_F(LogBuf, SmallForceWritesOnlyTheSectorsThatChanged) {
  const struct {
    uint32_t len;      // record inserted before the write (0: none)
    uint32_t from;     // first byte written, in the partition
    uint32_t written;  // bytes written
  } cases[] = {
      {100, 0, 8192},     // the file holds no block yet: the block is written whole
      {100, 0, 512},      // data and skip record end in the first sector
      {200, 0, 512},      // the skip record ends at 444: still the first sector
      {400, 0, 1024},     // it ends at 844: the first two sectors
      {7000, 512, 7680},  // from the sector of 800 to the block's end at 7844
      {400, 7680, 8704},  // ends past 8192: the next block is written whole
      {96, 8192, 512},    // the kept block is written again from its start
      {0, 8192, 512},     // a force with nothing new still writes the skip sector
  };
  _b->init(lsn_t(2, 0), lsn_t(2, 0), true, true);
  for (const auto& c : cases) {
    if (c.len > 0) _b->insert(*std::make_unique<rec_of_len>(c.len));
    const lsn_t end = _b->nextrec();
    // Marks the file so that the bytes a write covers can be seen.
    std::vector<char> mark(32768, '\x7e');
    ASSERT_EQ(::pwrite(_fd, mark.data(), mark.size(), 0), 32768);
    _b->insertskip();
    const log_stats_t before = log_m::stats;
    _b->write_to(_fd, _b->firstbyte().lo(), true);
    EXPECT_EQ(log_m::stats.bytes_written - before.bytes_written, c.written) << end;
    std::vector<char> disk(32768);
    ASSERT_EQ(::pread(_fd, disk.data(), disk.size(), 0), 32768);
    const auto first = std::find_if(disk.begin(), disk.end(), [](char v) { return v != 0x7e; });
    const auto last = std::find_if(disk.rbegin(), disk.rend(), [](char v) { return v != 0x7e; });
    EXPECT_EQ(first - disk.begin(), c.from) << end;
    EXPECT_EQ(disk.rend() - last, c.from + c.written) << end;
    EXPECT_EQ(disk[end.lo() + 2], logrec_t::t_skip) << end;
    EXPECT_EQ(logrec_t::load_lsn(reinterpret_cast<unsigned char*>(disk.data()) + end.lo() + 36),
              end);
  }
}

// Many forces of records of assorted lengths through a buffer of two
// blocks: after each, the file read from its start holds every record
// inserted so far, in order, then the closing skip record, whatever the
// file held before; and the file never ends inside a block.
TEST_F(LogBuf, FileReadBackAfterEachOfManySmallForces) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "over stale bytes" : "into an empty file");
    ASSERT_EQ(::ftruncate(_fd, 0), 0);
    if (stale) {
      std::vector<char> junk(131072);
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7 + 3);
      ASSERT_EQ(::pwrite(_fd, junk.data(), junk.size(), 0), 131072);
    }
    std::vector<char> mem(16384);
    log_buf b(mem.data(), 16384);
    b.init(lsn_t(6, 0), lsn_t(6, 0), true, true);
    std::vector<char> expect;  // every record inserted, in order
    uint32_t seed = 1;
    uint32_t bytes = 0;
    int forces = 0;
    while (expect.size() < 60000) {
      const int n = 1 + static_cast<int>(seed % 3);
      for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t len = 44 + 4 * ((seed >> 8) % 700);
        auto r = std::make_unique<rec_of_len>(len);
        std::memset(r->data(), static_cast<int>(seed >> 16), len - logrec_t::min_len);
        if (!b.fits(*r)) {
          b.insertskip();
          b.write_to(_fd, b.firstbyte().lo(), false);
        }
        b.insert(*r);
        const char* p = reinterpret_cast<const char*>(r.get());
        expect.insert(expect.end(), p, p + len);
      }
      b.insertskip();
      const uint32_t w = log_m::stats.bytes_written;
      b.write_to(_fd, b.firstbyte().lo(), true);
      bytes += log_m::stats.bytes_written - w;
      ++forces;

      std::vector<char> disk(expect.size() + log_buf::skip_sz);
      ASSERT_EQ(::pread(_fd, disk.data(), disk.size(), 0), static_cast<ssize_t>(disk.size()));
      ASSERT_EQ(std::memcmp(disk.data(), expect.data(), expect.size()), 0) << forces;
      const auto* tail = reinterpret_cast<const unsigned char*>(disk.data() + expect.size());
      ASSERT_EQ(tail[2], logrec_t::t_skip) << forces;
      ASSERT_EQ(logrec_t::load_lsn(tail + 36), lsn_t(6, expect.size())) << forces;
      ASSERT_EQ(file_size() % 8192, 0) << forces;
    }
    // Rewriting whole blocks would write at least 8 KB a force.
    EXPECT_LT(bytes, forces * 8192u) << forces;
  }
}

TEST_F(LogBuf, ForceAfterPrimingWritesFromTheSectorOfItsEnd) {
  std::vector<char> disk(16384, 0);
  auto r = std::make_unique<rec_of_len>(1200);
  std::memcpy(disk.data() + 8192, r.get(), 1200);
  ASSERT_EQ(::pwrite(_fd, disk.data(), disk.size(), 0), 16384);
  _b->prime(_fd, 0, lsn_t(5, 8192 + 1200));
  _b->insert(*std::make_unique<rec_of_len>(100));
  _b->insertskip();
  const log_stats_t before = log_m::stats;
  _b->write_to(_fd, 8192, true);
  // 9392 lies in the sector from 9216; the skip record ends at 9536.
  EXPECT_EQ(log_m::stats.bytes_written - before.bytes_written, 512u);
  std::vector<char> back(1200);
  ASSERT_EQ(::pread(_fd, back.data(), 1200, 8192), 1200);
  EXPECT_EQ(std::memcmp(back.data(), r.get(), 1200), 0);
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
