// Tests of the log manager over a directory log: inserting, forcing and
// reading back, partition switches, the log-full refusal, scavenging, the
// space estimate, start-up (empty directory, restart, torn tail, master
// files) and the refusals of lost history.
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "log/log_io.h"
#include "log/srv_log.h"
#include "log/unix_log.h"
#include "option.h"
#include "sdisk_io.h"
#include "sthread.h"
#include "w_endian.h"
#include "w_testing.h"

namespace fs = std::filesystem;

namespace {
namespace log_tests {

constexpr int kBuf = 65536;

// A record of the given total length, its body filled with a pattern of seed.
class test_rec : public logrec_t {
 public:
  explicit test_rec(uint32_t len, uint8_t seed = 1, kind_t kind = t_page_insert) {
    zero_header();
    for (uint32_t i = 0; i < len - min_len; ++i) data()[i] = static_cast<char>(seed + i);
    set_type(kind, type_category(kind));
    fill(nullptr, 0, len - min_len);
  }
};

std::unique_ptr<test_rec> rec(uint32_t len, uint8_t seed = 1,
                              logrec_t::kind_t kind = logrec_t::t_page_insert) {
  return std::make_unique<test_rec>(len, seed, kind);
}

bool same_body(const logrec_t& a, const logrec_t& b) {
  return a.length() == b.length() &&
         std::memcmp(a.data(), b.data(), a.length() - logrec_t::min_len) == 0;
}

// The folder of one test. A death test's child runs the fixture again and
// dies without cleaning up, so a child makes its folder inside its parent's
// (named in the environment), which the parent removes.
class test_dir {
 public:
  test_dir() {
    const char* parent = std::getenv(env);
    std::string templ = (parent ? fs::path(parent) : fs::temp_directory_path()) / "tarv_log.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = templ;
    if (parent == nullptr) {
      ::setenv(env, _path.c_str(), 1);
      _owns_env = true;
    }
  }
  ~test_dir() {
    if (_owns_env) ::unsetenv(env);
    std::error_code ec;
    fs::remove_all(_path, ec);
  }
  const fs::path& path() const { return _path; }
  std::string file(const std::string& name) const { return (_path / name).string(); }

 private:
  static constexpr const char* env = "TARV_LOG_TEST_DIR";
  fs::path _path;
  bool _owns_env = false;
};

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    log_base::forget_refusal();
    _saved_max = smlevel_0::max_logsz;
    _saved_disp = smlevel_0::chkpt_displacement;
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
  }
  void TearDown() override {
    close_log();
    smlevel_0::max_logsz = _saved_max;
    smlevel_0::chkpt_displacement = _saved_disp;
  }

  w_rc_t open_log(uint32_t partition = 65536, bool reformat = false) {
    _partition = partition;
    smlevel_0::max_logsz = partition;
    smlevel_0::chkpt_displacement = std::max<uint64_t>(65536, partition / 2);
    return log_m::new_log_m(_log, dir().c_str(), partition, kBuf, kBuf,
                            reinterpret_cast<char*>(_shm.data()), reformat);
  }
  void open_ok(uint32_t partition = 65536, bool reformat = false) {
    w_rc_t rc = open_log(partition, reformat);
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  void close_log() {
    delete _log;
    _log = nullptr;
  }
  std::string dir() const { return _dir.path().string(); }
  std::string path(const std::string& name) const { return _dir.file(name); }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }
  std::string bytes_of(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void write_into(const std::string& name, int64_t at, const std::string& bytes) const {
    std::fstream f(path(name), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Inserts n records of len, each forced alone (a write of its own), and
  // returns their LSNs.
  std::vector<lsn_t> forced_records(int n, uint32_t len) {
    std::vector<lsn_t> at;
    for (int i = 0; i < n; ++i) {
      at.push_back(insert(*rec(len, static_cast<uint8_t>(i))));
      EXPECT_FALSE(_log->flush_all().is_error());
    }
    return at;
  }
  // The start's error and what it wrote on the standard error stream.
  std::string refused_start() {
    testing::internal::CaptureStderr();
    w_rc_t rc = open_log(_partition);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rc.is_error()) << "started";
    EXPECT_EQ(_log, nullptr);
    return err;
  }
  std::vector<std::string> names(const std::string& prefix) const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(_dir.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) v.push_back(n);
    }
    return v;
  }
  lsn_t insert(const logrec_t& r) {
    lsn_t at;
    auto copy = std::make_unique<logrec_t>(r);
    w_rc_t rc = _log->insert(*copy, &at);
    EXPECT_FALSE(rc.is_error()) << rc;
    return at;
  }
  // Names a master checkpoint at the log's first LSN, as the marker of a
  // log that has taken its first checkpoint does: a log directory holding
  // records but no marker does not start.
  void name_master_at_start() {
    uint32_t first = 0;
    for (const std::string& n : names("log.")) {
      const uint32_t k = static_cast<uint32_t>(std::stoul(n.substr(4)));
      if (first == 0 || k < first) first = k;
    }
    if (first == 0) first = _log != nullptr ? _log->curr_lsn().hi() : 1;
    const std::string at = std::to_string(first) + ".0";
    std::ofstream(path("chk.v3.0_" + at + "_" + at)).close();
  }
  // Inserts records of len until the log reaches partition n.
  void fill_to_partition(uint32_t n, uint32_t len = 8000) {
    auto r = rec(len);
    while (_log->curr_lsn().hi() < n) insert(*r);
  }

  // A child process forces 300 records (in one force, or each alone), adds
  // 10 it does not force and dies; this process then finds exactly the
  // forced records and appends after them.
  void dies_and_successor_finds_forced(bool force_each);

  test_dir _dir;
  std::vector<uint64_t> _shm;
  log_m* _log = nullptr;
  uint32_t _partition = 65536;
  uint64_t _saved_max = 0, _saved_disp = 0;
};

TEST_F(Log, ShmNeeded) { EXPECT_EQ(log_m::shm_needed(131072), 262656); }

TEST_F(Log, EmptyDirectoryStartsAtOneZero) {
  open_ok();
  EXPECT_EQ(_log->curr_lsn(), lsn_t(1, 0));
  EXPECT_EQ(_log->durable_lsn(), lsn_t(1, 0));
  EXPECT_EQ(_log->master_lsn(), lsn_t::null);
  EXPECT_TRUE(names("chk.").empty());
  ASSERT_TRUE(exists("log.1"));
  // Filled with zeros ahead of the log, here to the partition's end.
  EXPECT_EQ(fs::file_size(path("log.1")), 65536u);
  EXPECT_EQ(fs::status(path("log.1")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream f(path("log.1"), std::ios::binary);
  unsigned char skip[44];
  f.read(reinterpret_cast<char*>(skip), 44);
  EXPECT_EQ(skip[2], logrec_t::t_skip);
  EXPECT_EQ(logrec_t::load_lsn(skip + 36), lsn_t(1, 0));
}

TEST_F(Log, InsertForceAndReadBack) {
  open_ok();
  std::vector<std::unique_ptr<test_rec>> recs;
  std::vector<lsn_t> at;
  for (int i = 0; i < 20; ++i) {
    recs.push_back(rec(44 + 4 * (i * 37 % 300), static_cast<uint8_t>(i)));
    at.push_back(insert(*recs.back()));
  }
  EXPECT_EQ(at[0], lsn_t(1, 0));
  EXPECT_EQ(at[1], lsn_t(1, recs[0]->length()));
  // Reading a record not yet durable forces the log first.
  EXPECT_LT(_log->durable_lsn(), at.back());
  for (size_t i = 0; i < at.size(); ++i) {
    lsn_t l = at[i], next;
    logrec_t* r = nullptr;
    w_rc_t rc = _log->fetch(l, r, &next);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(l, at[i]);
    EXPECT_TRUE(same_body(*r, *recs[i]));
    EXPECT_EQ(r->lsn_ck(), at[i]);
    EXPECT_EQ(next, lsn_t(at[i].hi(), at[i].lo() + r->length()));
    _log->release();
  }
  EXPECT_EQ(_log->durable_lsn(), _log->curr_lsn());

  lsn_t l = _log->curr_lsn();
  logrec_t* r = nullptr;
  EXPECT_EQ(_log->fetch(l, r, nullptr).err_num(), eEOF);
  _log->release();
}

TEST_F(Log, IteratorCrossesPartitionsInOrder) {
  open_ok();
  {
    lsn_t l;
    logrec_t* r;
    log_i none(*_log, lsn_t::null);
    EXPECT_FALSE(none.next(l, r));
  }
  std::vector<lsn_t> at;
  auto r = rec(6000);
  while (_log->curr_lsn().hi() < 3) at.push_back(insert(*r));
  log_i it(*_log, at.front());
  lsn_t l;
  logrec_t* got;
  size_t i = 0;
  while (it.next(l, got)) {
    ASSERT_LT(i, at.size());
    EXPECT_EQ(l, at[i]);
    EXPECT_TRUE(same_body(*got, *r));
    ++i;
  }
  EXPECT_EQ(i, at.size());
}

TEST_F(Log, RecordPlacedInPartitionOnlyUpToDataLimit) {
  open_ok(65536);
  EXPECT_EQ(_log->logDataLimit(), 65492u);
  // Fill to 65492 - 1000 with records, then a 1000-byte one fits exactly.
  auto big = rec(20000);
  insert(*big);
  insert(*big);
  insert(*big);  // 60000
  insert(*rec(65492 - 60000 - 1000));
  EXPECT_EQ(insert(*rec(1000)), lsn_t(1, 64492));
  EXPECT_EQ(_log->curr_lsn(), lsn_t(1, 65492));
  // One more byte (4, rounded) moves it to the next partition.
  EXPECT_EQ(insert(*rec(44)), lsn_t(2, 0));

  // The old partition ends with a skip record at its data's end; fetching
  // its LSN returns the next partition's first record.
  std::ifstream f(path("log.1"), std::ios::binary);
  f.seekg(65492);
  unsigned char skip[44];
  f.read(reinterpret_cast<char*>(skip), 44);
  EXPECT_EQ(skip[2], logrec_t::t_skip);
  EXPECT_EQ(logrec_t::load_lsn(skip + 36), lsn_t(1, 65492));
  lsn_t l(1, 65492);
  logrec_t* r = nullptr;
  w_rc_t rc = _log->fetch(l, r, nullptr);
  _log->release();
  ASSERT_FALSE(rc.is_error()) << rc;
  EXPECT_EQ(l, lsn_t(2, 0));
  EXPECT_EQ(r->length(), 44);
}

TEST_F(Log, FullLogRefusesTheInsertAndKeepsWorking) {
  open_ok(65536);
  fill_to_partition(8);
  auto r = rec(8000);
  lsn_t last;
  while (_log->curr_lsn().lo() + 8000 <= _log->logDataLimit()) last = insert(*r);
  testing::internal::CaptureStderr();
  auto c = std::make_unique<logrec_t>(*r);
  w_rc_t rc = _log->insert(*c, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE);
  EXPECT_NE(err.find("out of log space"), std::string::npos);
  EXPECT_EQ(_log->curr_lsn().hi(), 8u);
  // The log still reads and forces.
  EXPECT_FALSE(_log->flush_all().is_error());
  lsn_t l = last;
  logrec_t* got = nullptr;
  EXPECT_FALSE(_log->fetch(l, got, nullptr).is_error());
  _log->release();

  // Partition 9 may replace partition 1 once the checkpoint no longer
  // needs partition 1.
  _log->set_master(lsn_t(2, 0), lsn_t(2, 0), lsn_t(2, 0));
  EXPECT_EQ(insert(*r), lsn_t(9, 0));
  EXPECT_FALSE(exists("log.1"));
  EXPECT_TRUE(exists("log.9"));
}

TEST_F(Log, ScavengeFreesPartitionsBelowTheCheckpoint) {
  open_ok(65536);
  fill_to_partition(6);
  _log->set_master(lsn_t(4, 0), lsn_t(4, 0), lsn_t(4, 0));
  auto last = rec(100);
  const lsn_t at = insert(*last);
  ASSERT_FALSE(_log->scavenge(lsn_t(5, 0), lsn_t(5, 8)).is_error());
  // Every record inserted before it is durable once partitions are freed.
  EXPECT_LT(at, _log->durable_lsn());
  for (const char* gone : {"log.1", "log.2", "log.3"}) EXPECT_FALSE(exists(gone)) << gone;
  for (const char* kept : {"log.4", "log.5", "log.6"}) EXPECT_TRUE(exists(kept)) << kept;
}

TEST_F(Log, SpaceEstimate) {
  open_ok(1048576);
  // Partitions 1 and 2 full, partition 3 holding 1000 bytes.
  for (uint32_t n = 1; n <= 2; ++n) {
    auto big = rec(24576);
    while (_log->curr_lsn().lo() + 24576 <= _log->logDataLimit()) insert(*big);
    auto small = rec(1000);
    while (_log->curr_lsn().hi() == n) insert(*small);
  }
  ASSERT_EQ(_log->curr_lsn(), lsn_t(3, 1000));
  _log->set_master(lsn_t(2, 0), lsn_t(2, 0), lsn_t(2, 0));
  // Less the master record set_master logs.
  EXPECT_EQ(_log->space_left(), 7167000 - 68);
}

TEST_F(Log, SpaceEstimateIsSixtyFourBit) {
  // Eight partitions of 1 GB: the sum does not fit 32 bits.
  open_ok(1u << 30);
  _log->set_master(lsn_t(1, 0), lsn_t(1, 0), lsn_t(1, 0));
  EXPECT_EQ(_log->space_left(), (int64_t{1 << 30} - 24576) * 8 - 68);
}

TEST_F(Log, FlushOfDurableRecordsCostsNoSync) {
  open_ok();
  const lsn_t first = insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  ASSERT_LT(first, _log->durable_lsn());
  // Everything inserted is durable: forcing any of it, or "up to now",
  // writes and syncs nothing and counts as a duplicate.
  const struct {
    const char* what;
    lsn_t lsn;
    bool all;
  } durable[] = {{"the log's first LSN", lsn_t(1, 0), false},
                 {"the durable record", first, false},
                 {"the next record's LSN", _log->curr_lsn(), false},
                 {"everything", lsn_t(), true}};
  for (const auto& k : durable) {
    const sm_stats_t before = smlevel_0::stats->sm;
    const uint32_t writes = log_m::stats.writes;
    const uint64_t calls = log_io::sync_count();
    ASSERT_FALSE((k.all ? _log->flush_all() : _log->flush(k.lsn)).is_error()) << k.what;
    EXPECT_EQ(smlevel_0::stats->sm.log_sync_cnt, before.log_sync_cnt + 1) << k.what;
    EXPECT_EQ(smlevel_0::stats->sm.log_dup_sync_cnt, before.log_dup_sync_cnt + 1) << k.what;
    EXPECT_EQ(smlevel_0::stats->sm.log_fsync_cnt, before.log_fsync_cnt) << k.what;
    EXPECT_EQ(log_io::sync_count(), calls) << k.what;
    EXPECT_EQ(log_m::stats.writes, writes) << k.what;
  }
  // A new record is forced: one sync, and it is durable afterwards.
  const lsn_t next = insert(*rec(100));
  ASSERT_FALSE(next < _log->durable_lsn());
  const uint32_t syncs = smlevel_0::stats->sm.log_fsync_cnt;
  ASSERT_FALSE(_log->flush(_log->curr_lsn()).is_error());
  EXPECT_EQ(smlevel_0::stats->sm.log_fsync_cnt, syncs + 1);
  EXPECT_LT(next, _log->durable_lsn());
}

// A force by a thread that has written fewer records than the thread of the
// last force must not count the difference as a huge wrapped number.
TEST_F(Log, SyncMaximaStayPlausibleWhenTheCountsGoBack) {
  open_ok();
  insert(*rec(100));
  sm_stats_t& s = smlevel_0::stats->sm;
  const uint32_t recs = smthread_t::running_stats().log_records_generated;
  log_m::nrecs_at_last_sync = recs + 1000;
  log_m::nbytes_at_last_sync = 0xffffff00u;
  s.log_sync_nrec_max = 0;
  s.log_sync_nbytes_max = 0;
  ASSERT_FALSE(_log->flush_all().is_error());
  EXPECT_LE(s.log_sync_nrec_max, recs);
  EXPECT_LT(s.log_sync_nbytes_max, 0x10000000u);
}

TEST_F(Log, SyncCounting) {
  sm_stats_t& s = smlevel_0::stats->sm;
  const sm_stats_t before = s;
  log_m::incr_log_sync_cnt(500, 0);
  EXPECT_EQ(s.log_sync_cnt, before.log_sync_cnt + 1);
  EXPECT_EQ(s.log_dup_sync_cnt, before.log_dup_sync_cnt + 1);
  log_m::incr_log_sync_cnt(before.log_sync_nbytes_max + 10, before.log_sync_nrec_max + 3);
  EXPECT_EQ(s.log_sync_nrec_max, before.log_sync_nrec_max + 3);
  EXPECT_EQ(s.log_sync_nbytes_max, before.log_sync_nbytes_max + 10);
  log_m::incr_log_sync_cnt(1, 1);  // smaller: the maxima stay
  EXPECT_EQ(s.log_sync_nrec_max, before.log_sync_nrec_max + 3);
  EXPECT_EQ(s.log_dup_sync_cnt, before.log_dup_sync_cnt + 1);
}

TEST_F(Log, CompensateOnlyWhileInTheBuffer) {
  open_ok();
  const lsn_t a = insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t at_flushed = insert(*rec(100));
  const lsn_t b = insert(*rec(100));
  insert(*rec(100));
  EXPECT_EQ(_log->compensate(a, lsn_t::null).err_num(), fcNOTFOUND);
  EXPECT_EQ(_log->compensate(at_flushed, lsn_t::null).err_num(), fcNOTFOUND);
  ASSERT_FALSE(_log->compensate(b, a).is_error());
  lsn_t l = b;
  logrec_t* r = nullptr;
  ASSERT_FALSE(_log->fetch(l, r, nullptr).is_error());
  EXPECT_TRUE(r->is_cpsn());
  EXPECT_EQ(r->prev(), a);
  _log->release();
}

TEST_F(Log, WaiterIsPostedAfterItsBytes) {
  open_ok();
  sevsem_t sem(0, "chkpt");
  struct waiter_t : public sthread_t {
    waiter_t(log_m* l, sevsem_t& s)
        : sthread_t(t_regular, false, false, "waiter"), log(l), sem(s) {}
    void run() override { rc = log->wait(1000, sem, WAIT_FOREVER); }
    log_m* log;
    sevsem_t& sem;
    w_rc_t rc;
  } waiter(_log, sem);
  ASSERT_FALSE(waiter.fork().is_error());
  sthread_t::yield();  // the waiter registers and waits
  insert(*rec(600));
  int count = 0;
  sem.query(count);
  EXPECT_EQ(count, 0);
  insert(*rec(400));
  sem.query(count);
  EXPECT_EQ(count, 1);
  ASSERT_FALSE(waiter.wait().is_error());
  EXPECT_FALSE(waiter.rc.is_error());
}

TEST_F(Log, CheckWal) {
  // The child re-runs the test alone: the log's sync helper thread does not
  // survive a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  open_ok();
  const lsn_t a = insert(*rec(100));
  insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  insert(*rec(100));
  _log->check_wal(a);  // durable: passes
  EXPECT_DEATH(_log->check_wal(_log->durable_lsn()), "WAL violation");
  EXPECT_DEATH(_log->check_wal(_log->curr_lsn()), "WAL violation");
}

TEST_F(Log, SmallBuffersAndInsertsDuringAnalysisStopTheServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  smlevel_0::max_logsz = smlevel_0::chkpt_displacement = 65536;
  EXPECT_DEATH(log_m::new_log_m(_log, dir().c_str(), 65536, 65535, kBuf,
                                reinterpret_cast<char*>(_shm.data()), false),
               "Log buf size \\(sm_logbufsize\\) too small.");
  open_ok();
  auto r = rec(100);
  EXPECT_DEATH(
      {
        smlevel_0::operating_mode = smlevel_0::t_in_analysis;
        _log->insert(*r, nullptr);
      },
      "assertion failed in");
}

TEST_F(Log, RecordLengthLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  open_ok(1u << 20);
  auto r = rec(24576);
  insert(*r);
  w_be::store16(reinterpret_cast<unsigned char*>(r.get()), 24580);
  EXPECT_DEATH(_log->insert(*r, nullptr), "Internal error");
}

TEST_F(Log, CorruptionDamagesEveryInsertedRecord) {
  open_ok();
  insert(*rec(100));
  _log->start_log_corruption();
  testing::internal::CaptureStderr();
  const lsn_t at = insert(*rec(200));
  const std::string err = testing::internal::GetCapturedStderr();
  log_base::_shared_log_info._log_corruption = 0;
  EXPECT_NE(err.find("Generating corrupt log record at lsn: 1.100"), std::string::npos) << err;
  ASSERT_FALSE(_log->flush_all().is_error());
  std::vector<char> bytes(300);
  std::ifstream(path("log.1"), std::ios::binary).read(bytes.data(), 300);
  const auto* damaged = reinterpret_cast<const logrec_t*>(bytes.data() + at.lo());
  EXPECT_EQ(damaged->length(), 200);
  EXPECT_FALSE(damaged->valid_header(at));
  const auto* fine = reinterpret_cast<const logrec_t*>(bytes.data());
  EXPECT_TRUE(fine->valid_header(lsn_t(1, 0)));
}

TEST_F(Log, RestartFindsTheSameRecords) {
  open_ok(65536);
  std::vector<lsn_t> at;
  for (int i = 0; i < 40; ++i) at.push_back(insert(*rec(44 + 8 * i, static_cast<uint8_t>(i))));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();
  name_master_at_start();

  open_ok(65536);
  EXPECT_EQ(_log->curr_lsn(), end);
  EXPECT_EQ(_log->durable_lsn(), end);
  log_i it(*_log, at.front());
  lsn_t l;
  logrec_t* r;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(it.next(l, r)) << i;
    EXPECT_EQ(l, at[i]);
    EXPECT_TRUE(same_body(*r, *rec(44 + 8 * i, static_cast<uint8_t>(i))));
  }
  EXPECT_FALSE(it.next(l, r));
  // New records follow the old ones.
  EXPECT_EQ(insert(*rec(100)), end);
}

// Each small force writes the sectors its records changed, not the whole
// block they end in; a force whose records reach into a block the file has
// not held yet writes that block whole. A restart finds every record.
TEST_F(Log, SmallForcesWriteTheirSectorsAndRestartFindsThem) {
  open_ok(65536);
  std::vector<lsn_t> at;
  int crossings = 0;
  for (int i = 0; i < 300; ++i) {
    const uint32_t len = 44 + 4 * (i * 13 % 40);
    at.push_back(insert(*rec(len, static_cast<uint8_t>(i))));
    // Where the last force's skip record ended, and where this one's ends.
    const uint32_t before = at.back().lo() + logrec_t::min_len;
    const uint32_t w = log_m::stats.bytes_written;
    ASSERT_FALSE(_log->flush_all().is_error());
    const uint32_t bytes = log_m::stats.bytes_written - w;
    const uint32_t after = _log->curr_lsn().lo() + logrec_t::min_len;
    const bool crossed = (after - 1) / 8192 != (before - 1) / 8192;
    crossings += crossed;
    EXPECT_LE(bytes, crossed ? 8192u + 512u : 1024u) << i;
  }
  ASSERT_EQ(_log->curr_lsn().hi(), 1u);  // one partition: no switch writes
  EXPECT_GE(crossings, 3);
  const lsn_t end = _log->curr_lsn();
  close_log();
  name_master_at_start();

  open_ok(65536);
  EXPECT_EQ(_log->curr_lsn(), end);
  log_i it(*_log, at.front());
  lsn_t l;
  logrec_t* r;
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_TRUE(it.next(l, r)) << i;
    EXPECT_EQ(l, at[i]);
    EXPECT_TRUE(same_body(*r, *rec(44 + 4 * (i * 13 % 40), static_cast<uint8_t>(i)))) << i;
  }
  EXPECT_FALSE(it.next(l, r));
}

TEST_F(Log, RestartKeepsMasterAndPartitions) {
  open_ok(65536);
  fill_to_partition(3);
  const lsn_t m = insert(*rec(100));
  _log->set_master(m, lsn_t(2, 0), lsn_t(2, 100));
  ASSERT_EQ(names("chk.").size(), 1u);
  EXPECT_EQ(names("chk.")[0], "chk.v3.0_3." + std::to_string(m.lo()) + "_2.0");
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();

  open_ok(65536);
  EXPECT_EQ(_log->master_lsn(), m);
  EXPECT_EQ(_log->min_chkpt_rec_lsn(), lsn_t(2, 0));
  EXPECT_EQ(_log->curr_lsn(), end);
  EXPECT_FALSE(exists("log.1"));  // not needed by the checkpoint
  EXPECT_TRUE(exists("log.2"));
}

// A crash tore the last write: the log ends where its last whole record
// does. Nothing is cut at start-up: the torn bytes stay until the next
// force writes over them, once restart has read up to the end.
TEST_F(Log, TornTailEndsTheLogAndIsWrittenOverNotCut) {
  open_ok(65536);
  fill_to_partition(3);
  std::vector<lsn_t> at;
  for (int i = 0; i < 5; ++i) at.push_back(insert(*rec(500)));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t good_end = _log->curr_lsn();
  close_log();
  name_master_at_start();
  // A half-written record after the last good one: its length is right
  // but its trailing LSN never arrived.
  auto torn = rec(2000);
  torn->set_lsn_ck(lsn_t(7, 7));
  {
    std::fstream f(path("log.3"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(good_end.lo());
    f.write(reinterpret_cast<const char*>(torn.get()), 2000);
  }
  const auto file_bytes = [&] {
    std::ifstream f(path("log.3"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string before = file_bytes();
  testing::internal::CaptureStderr();
  open_ok(65536);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Found unexpected end of log -- probably due to a previous crash."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Recovery will continue"), std::string::npos);
  EXPECT_EQ(_log->curr_lsn(), good_end);
  EXPECT_EQ(file_bytes(), before) << "start-up wrote into the log";
  lsn_t l = at.back();
  logrec_t* r;
  ASSERT_FALSE(_log->fetch(l, r, nullptr).is_error());
  _log->release();
  EXPECT_EQ(insert(*rec(100)), good_end);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  open_ok(65536);
  EXPECT_EQ(_log->curr_lsn(), lsn_t(3, good_end.lo() + 100));
}

// A log that ends less than a skip record before a block end, or just past
// one: restart finds the skip record the last force wrote across the block
// boundary, and what is appended after it reads back after another restart.
TEST_F(Log, RestartAtAnEndNearABlockEndAppendsAfterIt) {
  const uint32_t partition = 1 << 20;
  open_ok(partition);
  name_master_at_start();
  for (const uint32_t gap : {4u, 24u, 40u, 44u, 48u}) {
    SCOPED_TRACE(gap);
    const uint32_t at = _log->curr_lsn().lo();
    uint32_t len = (2 * 8192 - gap - at % 8192) % 8192;
    if (len < logrec_t::min_len) len += 8192;
    insert(*rec(len));
    ASSERT_FALSE(_log->flush_all().is_error());
    const lsn_t end = _log->curr_lsn();
    ASSERT_EQ(end.lo() % 8192, 8192 - gap);
    close_log();

    open_ok(partition);
    EXPECT_EQ(_log->curr_lsn(), end);
    const std::string file = path("log." + std::to_string(end.hi()));
    std::unique_ptr<logrec_t> skip(new logrec_t);
    std::ifstream f(file, std::ios::binary);
    f.seekg(end.lo());
    f.read(reinterpret_cast<char*>(skip.get()), logrec_t::min_len);
    EXPECT_EQ(skip->type(), logrec_t::t_skip);
    EXPECT_TRUE(skip->valid_header(end));
    EXPECT_EQ(insert(*rec(200, static_cast<uint8_t>(gap))), end);
    ASSERT_FALSE(_log->flush_all().is_error());
    close_log();
    open_ok(partition);
    lsn_t l = end;
    logrec_t* r = nullptr;
    ASSERT_FALSE(_log->fetch(l, r, nullptr).is_error());
    EXPECT_TRUE(same_body(*r, *rec(200, static_cast<uint8_t>(gap))));
    _log->release();
  }
}

// A power loss tore the last record: its first and last sectors reached
// the disk and one between them kept what the file held before. Its header
// and trailing LSN are right; its check is not, and the log ends before it.
TEST_F(Log, RecordTornBetweenItsFirstAndLastSectorsIsCut) {
  open_ok(65536);
  fill_to_partition(3);
  for (int i = 0; i < 3; ++i) insert(*rec(500));
  const lsn_t torn_at = insert(*rec(6000, 0x5A));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();
  name_master_at_start();
  {
    std::fstream f(path("log.3"), std::ios::in | std::ios::out | std::ios::binary);
    const std::string stale(512, 'k');
    f.seekp((torn_at.lo() / 512 + 4) * 512);
    f.write(stale.data(), stale.size());
  }
  testing::internal::CaptureStderr();
  open_ok(65536);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Found unexpected end of log"), std::string::npos) << err;
  EXPECT_EQ(_log->curr_lsn(), torn_at) << "was " << end;
  EXPECT_EQ(insert(*rec(100)), torn_at);
}

TEST_F(Log, DamageInAnOlderPartitionRefusesToStart) {
  open_ok(65536);
  fill_to_partition(3);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  {
    std::fstream f(path("log.2"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8000 + 100);  // inside the second record
    const char junk[64] = {1, 2, 3};
    f.write(junk, sizeof junk);
    f.seekp(8000);  // the second record's header
    const char bad[4] = {0, 0, 0, 0};
    f.write(bad, sizeof bad);
  }
  testing::internal::CaptureStderr();
  w_rc_t rc = open_log(65536);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rc.is_error());
  EXPECT_NE(err.find("is damaged at partition 2 offset 8000"), std::string::npos) << err;
  EXPECT_NE(err.find("restore the log directory"), std::string::npos) << err;
  EXPECT_EQ(_log, nullptr);
}

TEST_F(Log, MissingMiddlePartitionRefusesToStart) {
  open_ok(65536);
  fill_to_partition(3);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  fs::remove(path("log.2"));
  testing::internal::CaptureStderr();
  w_rc_t rc = open_log(65536);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rc.is_error());
  EXPECT_NE(err.find("partition 2 is missing"), std::string::npos) << err;
}

TEST_F(Log, MissingCheckpointPartitionRefusesToStart) {
  open_ok(65536);
  fill_to_partition(3);
  _log->set_master(lsn_t(2, 0), lsn_t(2, 0), lsn_t(2, 0));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  fs::remove(path("log.1"));
  fs::remove(path("log.2"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(open_log(65536).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "partition 2 that the master checkpoint needs is missing"),
            std::string::npos);
}

// A bad record of the newest partition followed by valid records beyond
// what one write spans is damage, not a torn end: the start is refused and
// nothing of the partition is cut.
TEST_F(Log, DamageFollowedByValidRecordsBeyondOneWriteRefusesAndCutsNothing) {
  open_ok(1 << 20);
  name_master_at_start();
  const std::vector<lsn_t> at = forced_records(100, 2000);
  close_log();
  write_into("log.1", at[10].lo() + 300, "\x5a");
  const std::string before = bytes_of("log.1");
  const std::string err = refused_start();
  EXPECT_NE(err.find("is damaged at partition 1 offset " + std::to_string(at[10].lo()) +
                     " (valid records follow it beyond what one write spans)"),
            std::string::npos)
      << err;
  EXPECT_EQ(log_base::refusal().find("the log in " + dir() + " is damaged at partition 1"), 0u)
      << log_base::refusal();
  EXPECT_EQ(bytes_of("log.1"), before);
  log_base::forget_refusal();
}

// Near the end, within one write buffer of it: a bad record before the
// start of the last write (where its closing skip record says the log was
// durable) was durable, so it is damage too.
TEST_F(Log, DamageBeforeTheLastWriteRefusesEvenNearTheEnd) {
  open_ok(1 << 20);
  name_master_at_start();
  const std::vector<lsn_t> at = forced_records(5, 300);
  close_log();
  write_into("log.1", at[3].lo() + 100, "\x01");
  const std::string err = refused_start();
  EXPECT_NE(err.find("is damaged at partition 1 offset " + std::to_string(at[3].lo()) +
                     " (the log was durable past it before its last write began)"),
            std::string::npos)
      << err;
  log_base::forget_refusal();
}

// A power loss kept the sectors of the last write out of order: one in its
// middle holds what the file held before (zeros), whole records after it
// reached the disk. That is a torn end: the log ends at the torn record.
TEST_F(Log, LastWriteTornWithWholeRecordsAfterTheTearIsATornEnd) {
  open_ok(1 << 20);
  name_master_at_start();
  forced_records(5, 300);
  std::vector<lsn_t> last;
  for (int i = 0; i < 12; ++i) last.push_back(insert(*rec(500, static_cast<uint8_t>(40 + i))));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  // The sector holding the start of the fourth record of the last write.
  const uint32_t sector = last[3].lo() / 512 * 512;
  write_into("log.1", sector, std::string(512, '\0'));
  const lsn_t torn(1, sector < last[3].lo() ? last[2].lo() : last[3].lo());
  testing::internal::CaptureStderr();
  open_ok(1 << 20);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Found unexpected end of log"), std::string::npos) << err;
  EXPECT_EQ(_log->curr_lsn(), torn);
  EXPECT_EQ(insert(*rec(100)), torn);
}

// A partition file cut short (the log runs into its end) is damage: a file
// always holds its zeros ahead of the log, made durable before a write
// relies on them, so a crash never ends it inside the log.
TEST_F(Log, NewestPartitionCutShortRefuses) {
  const struct {
    const char* what;
    int record;     // cut inside or at the start of this record
    uint32_t into;  // bytes into it
    const char* says;
  } cases[] = {{"inside a record", 40, 100, "(its file ends there, inside the log)"},
               {"at a record's start", 40, 0, "(its file ends there, inside the log)"},
               // The master names the first record: the log may not end there.
               {"to nothing", 0, 0, "offset 0 (the log ends before its master checkpoint)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_ok(1 << 20, true);
    name_master_at_start();
    const std::vector<lsn_t> at = forced_records(80, 1000);
    close_log();
    const std::string newest = names("log.").front();
    fs::resize_file(path(newest), at[c.record].lo() + c.into);
    const std::string err = refused_start();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    log_base::forget_refusal();
  }
}

// The marker file lost: the master is found in the log's own copy, the
// one set_master logged after the checkpoint.
TEST_F(Log, LostMarkerIsFoundInTheLogsOwnCopy) {
  open_ok(65536);
  fill_to_partition(3);
  const lsn_t m = insert(*rec(100));
  _log->set_master(m, lsn_t(2, 0), lsn_t(2, 100));
  insert(*rec(300));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();
  ASSERT_EQ(names("chk.").size(), 1u);
  fs::remove(path(names("chk.").front()));
  open_ok(65536);
  EXPECT_EQ(_log->master_lsn(), m);
  EXPECT_EQ(_log->min_chkpt_rec_lsn(), lsn_t(2, 0));
  EXPECT_EQ(_log->curr_lsn(), end);
}

// Without the marker and without a copy in the log: a log holding work is
// refused; one holding only the records of a first checkpoint that never
// completed starts empty.
TEST_F(Log, LostMarkerWithoutACopyRefusesUnlessNoCheckpointEverCompleted) {
  const struct {
    const char* what;
    std::vector<logrec_t::kind_t> kinds;
    bool starts;
  } cases[] = {
      {"work", {logrec_t::t_page_insert, logrec_t::t_xct_end}, false},
      {"a cut first checkpoint", {logrec_t::t_chkpt_begin, logrec_t::t_chkpt_xct_tab}, true},
      {"a checkpoint, then work",
       {logrec_t::t_chkpt_begin, logrec_t::t_chkpt_end, logrec_t::t_page_insert},
       false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_ok(65536, true);
    for (logrec_t::kind_t k : c.kinds) insert(*rec(100, 1, k));
    ASSERT_FALSE(_log->flush_all().is_error());
    const lsn_t end = _log->curr_lsn();
    close_log();
    if (c.starts) {
      open_ok(65536);
      EXPECT_EQ(_log->master_lsn(), lsn_t::null);
      EXPECT_EQ(_log->curr_lsn(), end);
      close_log();
    } else {
      const std::string err = refused_start();
      EXPECT_NE(err.find("holds partitions but no master checkpoint marker"), std::string::npos)
          << err;
      log_base::forget_refusal();
    }
  }
}

// A partition switch closes the partition before for its successor, after
// making the successor: the closing skip record says so, and names where
// the log was durable.
TEST_F(Log, SwitchClosesThePartitionBeforeForItsSuccessor) {
  open_ok(65536);
  fill_to_partition(2);
  const lsn_t at = insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  name_master_at_start();
  const std::string one = bytes_of("log.1");
  uint32_t pos = 0;
  std::unique_ptr<logrec_t> r(new logrec_t);
  for (;;) {
    ASSERT_LT(pos + 44u, one.size());
    const uint16_t len = w_be::load16(reinterpret_cast<const uint8_t*>(one.data() + pos));
    std::memcpy(static_cast<void*>(r.get()), one.data() + pos, len);
    ASSERT_TRUE(r->valid_header(lsn_t(1, pos))) << pos;
    if (r->is_skip()) break;
    pos += len;
  }
  EXPECT_TRUE(skip_log::closes(*r));
  EXPECT_NE(skip_log::durable_below(*r), lsn_t::null);
  EXPECT_LE(skip_log::durable_below(*r), lsn_t(1, pos));
  // The newest partition's end is not closed.
  open_ok(65536);
  EXPECT_EQ(_log->curr_lsn(), lsn_t(2, at.lo() + 100));
}

// The newest partition removed: the one before it ends closed for it, so
// its records are lost history, not a log that ends there.
TEST_F(Log, RemovedNewestPartitionRefuses) {
  open_ok(65536);
  fill_to_partition(2);
  const lsn_t m = insert(*rec(100));
  _log->set_master(m, lsn_t(1, 0), lsn_t(1, 0));
  fill_to_partition(3);
  insert(*rec(500));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  fs::remove(path("log.3"));
  const std::string err = refused_start();
  EXPECT_NE(err.find("has lost history: partition 3 is missing (partition 2 was closed for it)"),
            std::string::npos)
      << err;
  log_base::forget_refusal();
}

// A crash while a switch made the next partition, before it closed the one
// before: the next holds no record, and the one before may end torn. The log
// goes on at the torn end of the one before; the empty one goes.
TEST_F(Log, SwitchCutShortGoesOnInThePartitionBefore) {
  for (const bool zeros : {false, true}) {
    SCOPED_TRACE(zeros ? "the new file holds zeros" : "the new file is empty");
    open_ok(65536, true);
    name_master_at_start();
    const std::vector<lsn_t> at = forced_records(6, 500);
    const uint32_t n = at[0].hi();
    close_log();
    // The last write, torn: its record's trailing LSN never arrived.
    auto torn = rec(2000);
    torn->set_lsn_ck(lsn_t(7, 7));
    const std::string part = "log." + std::to_string(n);
    write_into(part, at.back().lo() + 500,
               std::string(reinterpret_cast<const char*>(torn.get()), 2000));
    const std::string next = "log." + std::to_string(n + 1);
    std::ofstream(path(next)).close();
    if (zeros) fs::resize_file(path(next), 65536);
    testing::internal::CaptureStderr();
    open_ok(65536);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(_log->curr_lsn(), lsn_t(n, at.back().lo() + 500));
    EXPECT_FALSE(exists(next));
    close_log();
  }
}

// A master record of another format is refused, naming both formats.
TEST_F(Log, MasterRecordOfAnotherFormatIsRefused) {
  open_ok(65536);
  name_master_at_start();
  insert(*rec(100));
  std::unique_ptr<logrec_t> other(new log_master_log(9, lsn_t(1, 0), lsn_t(1, 0)));
  insert(*other);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  const std::string err = refused_start();
  EXPECT_NE(err.find("has format 9 (its master record at partition 1 offset 100); this system "
                     "reads format 3"),
            std::string::npos)
      << err;
  log_base::forget_refusal();
}

// A log of format 1: a marker of version 1.0 and records without a check. It
// is refused naming both numbers, never cut at its first record.
TEST_F(Log, LogOfFormatOneIsRefusedNamingBothNumbers) {
  open_ok(65536);
  const std::vector<lsn_t> at = forced_records(4, 200);
  close_log();
  for (const lsn_t& l : at) write_into("log.1", l.lo() + 6, std::string(2, '\0'));
  std::ofstream(path("chk.v1.0_1.0_1.0")).close();
  const std::string before = bytes_of("log.1");
  const std::string err = refused_start();
  EXPECT_NE(err.find("has format 1 (its records carry no check); this system reads format 3"),
            std::string::npos)
      << err;
  EXPECT_EQ(bytes_of("log.1"), before);
  log_base::forget_refusal();
}

// A log of format 2 (version 1.0, sealed records, no master records, skip
// records without their durable point) is read as it is; the next master
// it records is of version 3.0.
TEST_F(Log, LogOfFormatTwoIsRead) {
  open_ok(65536);
  const std::vector<lsn_t> at = forced_records(4, 200);
  const lsn_t end = _log->curr_lsn();
  close_log();
  // Its closing skip record without the durable point.
  std::unique_ptr<logrec_t> skip(new logrec_t);
  skip_log::write(skip.get(), end);
  write_into("log.1", end.lo(), std::string(reinterpret_cast<const char*>(skip.get()), 44));
  std::ofstream(path("chk.v1.0_1.0_1.0")).close();
  open_ok(65536);
  EXPECT_EQ(_log->master_lsn(), lsn_t(1, 0));
  EXPECT_EQ(_log->curr_lsn(), end);
  log_i it(*_log, at.front());
  lsn_t l;
  logrec_t* r;
  for (const lsn_t& want : at) {
    ASSERT_TRUE(it.next(l, r));
    EXPECT_EQ(l, want);
  }
  _log->set_master(end, lsn_t(1, 0), lsn_t(1, 0));
  EXPECT_EQ(names("chk."),
            std::vector<std::string>{"chk.v3.0_1." + std::to_string(end.lo()) + "_1.0"});
}

// A full buffer is written and synced at once: no write begins before every
// earlier one is durable, so a crash tears at most one write.
TEST_F(Log, FullBufferIsWrittenAndSyncedAtOnce) {
  open_ok(1 << 20);
  std::vector<lsn_t> at;
  while (_log->curr_lsn().lo() < 3 * kBuf) at.push_back(insert(*rec(4000)));
  // No force was asked for; the buffer's writes made everything durable
  // but what is in it now.
  EXPECT_GT(_log->durable_lsn(), lsn_t(1, 2 * kBuf));
  EXPECT_GE(_log->durable_lsn(), _log->partitioned()->writebuf()->firstbyte());
}

TEST_F(Log, DamageBeforeTheMasterInNewestPartitionRefuses) {
  open_ok(65536);
  insert(*rec(100));
  const lsn_t m = insert(*rec(100));
  insert(*rec(100));
  _log->set_master(m, m, m);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  {
    std::fstream f(path("log.1"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100 - 8);  // the first record's trailing LSN
    const char bad[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    f.write(bad, sizeof bad);
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(open_log(65536).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "is damaged at partition 1 offset 0 (the log ends before its master checkpoint)"),
            std::string::npos);
}

TEST_F(Log, NewerOfTwoMasterFilesWins) {
  open_ok(65536);
  fill_to_partition(3);
  insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  for (const char* n : {"chk.v1.0_2.100_2.100", "chk.v1.0_3.40_2.0", "chk.v1.0_1.8_1.0"}) {
    std::ofstream(path(n)).close();
  }
  open_ok(65536);
  EXPECT_EQ(_log->master_lsn(), lsn_t(3, 40));
  EXPECT_EQ(_log->min_chkpt_rec_lsn(), lsn_t(2, 0));
  EXPECT_EQ(names("chk."), std::vector<std::string>{"chk.v1.0_3.40_2.0"});
}

TEST_F(Log, OldStyleMasterFileIsConverted) {
  open_ok(65536);
  fill_to_partition(2);
  insert(*rec(100));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  std::ofstream(path("chk.2.40.1.0")).close();
  open_ok(65536);
  EXPECT_EQ(_log->master_lsn(), lsn_t(2, 40));
  EXPECT_EQ(names("chk."), std::vector<std::string>{"chk.v1.0_2.40_1.0"});
}

TEST_F(Log, BadMasterOrPartitionNamesRefuseToStart) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {{"chk.v9.0_1.0_1.0",
                "has format 9 (its marker chk.v9.0_1.0_1.0); this system reads format 3"},
               {"chk.v2.0_1.0_1.0", "has format 2 (its marker chk.v2.0_1.0_1.0)"},
               {"chk.nonsense", "has a master checkpoint marker chk.nonsense that does not parse"},
               {"log.x", "holds a file log.x that is no partition"}};
  for (const auto& c : cases) {
    std::ofstream(path(c.file)).close();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(open_log(65536).is_error()) << c.file;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.file;
    fs::remove(path(c.file));
  }
}

TEST_F(Log, OtherDirectoryEntries) {
  std::ofstream(path("ab")).close();
  std::ofstream(path("notes.txt")).close();
  testing::internal::CaptureStderr();
  open_ok(65536);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unix_log: cannot parse ab"), std::string::npos);
  EXPECT_EQ(err.find("notes.txt"), std::string::npos);
  EXPECT_EQ(err.find("parse ."), std::string::npos);
}

TEST_F(Log, MissingDirectoryRefusesToStart) {
  smlevel_0::max_logsz = smlevel_0::chkpt_displacement = 65536;
  testing::internal::CaptureStderr();
  w_rc_t rc = log_m::new_log_m(_log, path("none").c_str(), 65536, kBuf, kBuf,
                               reinterpret_cast<char*>(_shm.data()), false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_NE(err.find("cannot open the log file(s)"), std::string::npos) << err;
}

TEST_F(Log, LongLogDirectoryNameIsRefusedNotCut) {
  smlevel_0::max_logsz = smlevel_0::chkpt_displacement = 65536;
  const std::string name = dir() + "/" + std::string(100, 'd');
  testing::internal::CaptureStderr();
  w_rc_t rc = log_m::new_log_m(_log, name.c_str(), 65536, kBuf, kBuf,
                               reinterpret_cast<char*>(_shm.data()), false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("name too long"), std::string::npos);
  EXPECT_EQ(rc.err_num(), optBADVALUE);
  EXPECT_EQ(_log, nullptr);
}

TEST_F(Log, ReformatStartsAboveEveryOldLsn) {
  open_ok(65536);
  fill_to_partition(3);
  const lsn_t old_end = _log->curr_lsn();
  _log->set_master(lsn_t(3, 0), lsn_t(3, 0), lsn_t(3, 0));
  close_log();
  testing::internal::CaptureStderr();
  open_ok(65536, true);
  testing::internal::GetCapturedStderr();
  EXPECT_GT(_log->curr_lsn(), old_end);
  EXPECT_EQ(_log->curr_lsn(), lsn_t(4, 0));
  EXPECT_EQ(_log->master_lsn(), lsn_t::null);
  EXPECT_TRUE(names("chk.").empty());
  EXPECT_EQ(names("log."), std::vector<std::string>{"log.4"});
}

TEST_F(Log, LogSizeOption) {
  const struct {
    uint64_t kb;
    bool ok;
  } cases[] = {{0, true},
               {1023, false},
               {1024, true},
               {10000, true},
               {16777152, true},
               {16777216, false},
               {uint64_t{1} << 50, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(log_m::check_logsize(c.kb).is_error(), !c.ok) << c.kb;
  }
  ASSERT_FALSE(log_m::set_logsize(10000).is_error());
  EXPECT_EQ(smlevel_0::max_logsz, 1280000u);
  EXPECT_EQ(smlevel_0::chkpt_displacement, 640000u);
  ASSERT_FALSE(log_m::set_logsize(80000).is_error());
  EXPECT_EQ(smlevel_0::chkpt_displacement, 1048576u);
  EXPECT_EQ(log_m::set_logsize(100).err_num(), optBADVALUE);
}

// A process that forces part of its records and then dies, without a
// destructor or a force. With force_each every forced record is forced
// alone, each force writing only the sectors it changed.
void write_and_die(const std::string& dir, int forced, int unforced, bool force_each) {
  std::vector<uint64_t> shm(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1);
  smlevel_0::max_logsz = smlevel_0::chkpt_displacement = 65536;
  log_m* log = nullptr;
  W_COERCE(log_m::new_log_m(log, dir.c_str(), 65536, kBuf, kBuf,
                            reinterpret_cast<char*>(shm.data()), false));
  for (int i = 0; i < forced; ++i) {
    auto r = rec(400, static_cast<uint8_t>(i));
    W_COERCE(log->insert(*r, nullptr));
    if (force_each) W_COERCE(log->flush_all());
  }
  W_COERCE(log->flush_all());
  for (int i = 0; i < unforced; ++i) {
    auto r = rec(400, 0xEE);
    W_COERCE(log->insert(*r, nullptr));
  }
  std::_Exit(0);  // no destructor, no force: a crash
}

void Log::dies_and_successor_finds_forced(bool force_each) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child re-runs this test: it finds the folder in the environment.
  const char* inherited = std::getenv("TARV_LOG_CRASH_DIR");
  const std::string d = inherited ? inherited : dir();
  ::setenv("TARV_LOG_CRASH_DIR", d.c_str(), 1);
  // Past partition 1; the unforced records stay within partition 2 (a switch
  // would force them).
  constexpr int forced = 300;
  EXPECT_EXIT(write_and_die(d, forced, 10, force_each), testing::ExitedWithCode(0), "");
  ::unsetenv("TARV_LOG_CRASH_DIR");
  if (inherited) return;
  name_master_at_start();

  open_ok(65536);
  log_i it(*_log, lsn_t(1, 0));
  lsn_t l;
  logrec_t* r;
  int n = 0;
  while (it.next(l, r)) {
    ASSERT_LT(n, forced);
    EXPECT_TRUE(same_body(*r, *rec(400, static_cast<uint8_t>(n)))) << n;
    ++n;
  }
  EXPECT_EQ(n, forced);
  EXPECT_EQ(_log->curr_lsn().hi(), 2u);
  const lsn_t end = _log->curr_lsn();
  EXPECT_EQ(insert(*rec(100)), end);
}

TEST_F(Log, ProcessDiesAndItsSuccessorFindsTheForcedRecords) {
  dies_and_successor_finds_forced(false);
}

TEST_F(Log, ProcessForcingEachRecordDiesAndItsSuccessorFindsThem) {
  dies_and_successor_finds_forced(true);
}

// A file standing in for a raw device (SM_LOG_RAW makes the log treat it as one).
class RawLog : public Log {
 protected:
  void SetUp() override {
    Log::SetUp();
    ::setenv("SM_LOG_RAW", "1", 1);
    _dev = path("rawdev");
    std::ofstream(_dev).close();
    fs::resize_file(_dev, 8 * 1048576 + 512);
  }
  void TearDown() override {
    close_log();
    ::unsetenv("SM_LOG_RAW");
    Log::TearDown();
  }
  w_rc_t open_raw(bool reformat, uint32_t partition = 0) {
    smlevel_0::max_logsz = partition;
    smlevel_0::chkpt_displacement = 65536;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    w_rc_t rc = log_m::new_log_m(_log, _dev.c_str(), partition, kBuf, kBuf,
                                 reinterpret_cast<char*>(_shm.data()), reformat);
    _out = testing::internal::GetCapturedStdout();
    _err = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string _dev, _out, _err;
};

TEST_F(RawLog, GeometryOfAnUnconfiguredDevice) {
  w_rc_t rc = open_raw(true);
  ASSERT_FALSE(rc.is_error()) << rc << _err;
  EXPECT_EQ(_log->limit(), 1048576u);
  EXPECT_EQ(_log->logDataLimit(), 1048576u - 44);
  EXPECT_EQ(smlevel_0::chkpt_displacement, 524288u);
  EXPECT_EQ(_log->partitioned()->i_partition(0)->start(), 512);
  EXPECT_EQ(_log->partitioned()->i_partition(1)->start(), 1049088);
  EXPECT_EQ(_log->curr_lsn(), lsn_t(1, 0));
  EXPECT_NE(_out.find("raw device has 8389120 bytes (16385 blocks, 512 b/block)"),
            std::string::npos)
      << _out;
}

TEST_F(RawLog, UnformattedDeviceIsRefused) {
  EXPECT_EQ(open_raw(false).err_num(), eBADMASTERCHKPTFORMAT);
  EXPECT_NE(_err.find("you must reformat the log"), std::string::npos) << _err;
}

TEST_F(RawLog, RestartFindsRecordsAndMaster) {
  ASSERT_FALSE(open_raw(true, 131072).is_error()) << _err;
  EXPECT_EQ(fs::file_size(_dev), 8u * 131072);
  EXPECT_EQ(_log->limit(), 15u * 8192);
  std::vector<lsn_t> at;
  auto r = rec(7000);
  while (_log->curr_lsn().hi() < 4) at.push_back(insert(*r));
  _log->set_master(at[3], at[2], at[2]);
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();

  w_rc_t rc = open_raw(false, 131072);
  ASSERT_FALSE(rc.is_error()) << rc << _err;
  EXPECT_EQ(_log->master_lsn(), at[3]);
  EXPECT_EQ(_log->min_chkpt_rec_lsn(), at[2]);
  EXPECT_EQ(_log->curr_lsn(), end);
  log_i it(*_log, at[2]);
  lsn_t l;
  logrec_t* got;
  for (size_t i = 2; i < at.size(); ++i) {
    ASSERT_TRUE(it.next(l, got)) << i;
    EXPECT_EQ(l, at[i]);
    EXPECT_TRUE(same_body(*got, *r));
  }
  // The log's own copy of the master follows.
  ASSERT_TRUE(it.next(l, got));
  EXPECT_EQ(got->type(), logrec_t::t_log_master);
  EXPECT_EQ(log_master_log::master(*got), at[3]);
  EXPECT_EQ(log_master_log::min(*got), at[2]);
  EXPECT_FALSE(it.next(l, got));
  EXPECT_EQ(insert(*r), end);
}

TEST_F(RawLog, TornTailIsCut) {
  ASSERT_FALSE(open_raw(true, 131072).is_error()) << _err;
  for (int i = 0; i < 5; ++i) insert(*rec(500));
  ASSERT_FALSE(_log->flush_all().is_error());
  const lsn_t end = _log->curr_lsn();
  close_log();
  {
    auto torn = rec(2000);
    torn->set_lsn_ck(lsn_t(1, 9999));
    std::fstream f(_dev, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512 + end.lo());
    f.write(reinterpret_cast<const char*>(torn.get()), 2000);
  }
  ASSERT_FALSE(open_raw(false, 131072).is_error()) << _err;
  EXPECT_EQ(_log->curr_lsn(), end);
  EXPECT_EQ(insert(*rec(100)), end);
}

TEST_F(RawLog, RecordTornBetweenItsFirstAndLastSectorsIsCut) {
  ASSERT_FALSE(open_raw(true, 131072).is_error()) << _err;
  for (int i = 0; i < 3; ++i) insert(*rec(500));
  const lsn_t torn_at = insert(*rec(6000, 0x5A));
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  {
    std::fstream f(_dev, std::ios::in | std::ios::out | std::ios::binary);
    const std::string stale(512, 'k');
    f.seekp(512 + (torn_at.lo() / 512 + 4) * 512);
    f.write(stale.data(), stale.size());
  }
  ASSERT_FALSE(open_raw(false, 131072).is_error()) << _err;
  EXPECT_EQ(_log->curr_lsn(), torn_at);
  EXPECT_EQ(insert(*rec(100)), torn_at);
}

TEST_F(RawLog, ReformatMarksRegionsEmptyAndStartsAboveTheOldLog) {
  ASSERT_FALSE(open_raw(true, 131072).is_error()) << _err;
  fill_to_partition(3);
  ASSERT_FALSE(_log->flush_all().is_error());
  close_log();
  ASSERT_FALSE(open_raw(true, 131072).is_error()) << _err;
  EXPECT_EQ(_log->curr_lsn(), lsn_t(4, 0));
  EXPECT_EQ(_log->master_lsn(), lsn_t::null);
  for (int i = 0; i < 8; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(_log->partitioned()->i_partition(i)->num(), 0u) << i;
  }
  close_log();
  // Restarted with nothing written, it still starts there.
  ASSERT_FALSE(open_raw(false, 131072).is_error()) << _err;
  EXPECT_EQ(_log->curr_lsn(), lsn_t(4, 0));
}

// A thread that inserts one record and forces the log up to it. Right after
// its force it notes how many threads the log counts as waiting for a sync,
// then counts *live down (when given).
struct one_commit_t : public sthread_t {
  explicit one_commit_t(log_m* l, std::atomic<int>* forces_left = nullptr)
      : sthread_t(t_regular, false, false, "commit"), log(l), live(forces_left) {}
  void run() override {
    auto r = std::make_unique<test_rec>(100);
    rc = log->insert(*r, &at);
    if (!rc.is_error()) rc = log->flush(at);
    waiters_after = log->sync_waiters();
    if (live != nullptr) --*live;
  }
  log_m* log;
  std::atomic<int>* live;
  lsn_t at;
  int waiters_after = -1;
  w_rc_t rc;
};

TEST_F(Log, CommitsDuringASyncShareTheNext) {
  open_ok(1u << 20);
  constexpr int n = 16;
  std::vector<std::unique_ptr<one_commit_t>> threads;
  for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<one_commit_t>(_log));
  const uint64_t syncs = log_io::sync_count();
  for (auto& t : threads) ASSERT_FALSE(t->fork().is_error());
  for (auto& t : threads) ASSERT_FALSE(t->wait().is_error());
  for (auto& t : threads) {
    EXPECT_FALSE(t->rc.is_error());
    EXPECT_LT(t->at, _log->durable_lsn());
  }
  // The first force runs while the others insert; they share one more.
  EXPECT_LE(log_io::sync_count() - syncs, 3u);
}

// A thread with nothing of its own to log that forces "up to now".
struct flush_now_t : public sthread_t {
  explicit flush_now_t(log_m* l) : sthread_t(t_regular, false, false, "flush"), log(l) {}
  void run() override {
    // Runs once something was inserted after `after`.
    for (int i = 0; i < 100000 && !(after < log->curr_lsn()); ++i) sthread_t::yield();
    rc = log->flush(log->curr_lsn());
    durable = log->durable_lsn();
  }
  log_m* log;
  lsn_t after;
  lsn_t durable;
  w_rc_t rc;
};

TEST_F(Log, FlushWithNothingNewWaitsForTheSyncInFlight) {
  // The committer inserts and starts its sync; the flusher, run while that
  // sync is in flight, returns only once the commit record is durable.
  open_ok(1u << 20);
  one_commit_t commit(_log);
  flush_now_t now(_log);
  now.after = _log->curr_lsn();
  ASSERT_FALSE(now.fork().is_error());
  ASSERT_FALSE(commit.fork().is_error());
  ASSERT_FALSE(commit.wait().is_error());
  ASSERT_FALSE(now.wait().is_error());
  ASSERT_FALSE(commit.rc.is_error());
  ASSERT_FALSE(now.rc.is_error());
  EXPECT_LT(commit.at, now.durable);
}

// A committing thread: `rounds` times it inserts three records, letting the
// others run after each (as a transaction's work between its records
// would), inserts its commit record, forces the log up to it and inserts
// an end record that is not forced. Without `commit` it only inserts.
struct repeat_committer_t : public sthread_t {
  repeat_committer_t(log_m* l, int n, bool commit = true, bool all = false)
      : sthread_t(t_regular, false, false, "commit"),
        log(l),
        rounds(n),
        commits(commit),
        to_end(all) {}
  void run() override {
    auto r = std::make_unique<test_rec>(100);
    for (int i = 0; i < rounds; ++i) {
      lsn_t at;
      for (int k = 0; k < 3; ++k) {
        rc = log->insert(*r, &at);
        if (rc.is_error()) return;
        sthread_t::yield();
      }
      rc = log->insert(*r, &at);
      if (rc.is_error()) return;
      if (!commits) continue;
      if (waiters_seen < log->sync_waiters()) waiters_seen = log->sync_waiters();
      const uint32_t syncs_before = smlevel_0::stats->sm.log_fsync_cnt;
      rc = to_end ? log->flush_all() : log->flush(at);
      if (rc.is_error()) return;
      syncs_in_a_force =
          std::max(syncs_in_a_force, smlevel_0::stats->sm.log_fsync_cnt - syncs_before);
      if (!(at < log->durable_lsn())) ++not_durable;
      ++done;
      if (done == rounds && live != nullptr) --*live;
      // The end record, not forced.
      rc = log->insert(*r, &at);
      if (rc.is_error()) return;
      sthread_t::yield();
    }
  }
  log_m* log;
  int rounds;
  bool commits;
  bool to_end;  // forces with flush_all, as the coordinator does
  int done = 0;
  int not_durable = 0;
  int waiters_seen = 0;
  // The most syncs that ended during one of its forces.
  uint32_t syncs_in_a_force = 0;
  // Counted down once its last force has returned; null: not counted.
  std::atomic<int>* live = nullptr;
  w_rc_t rc;
};

// Syncs that do not care how fast the disk or the process is: a sync run on
// a helper thread waits there until every committer that has forces left,
// but the one whose force it is, waits for it, so the commits made during
// one sync always meet it in flight, on tmpfs as under the sanitizers. A
// sync run inline, on the committers' own operating-system thread, is not
// held: nobody could run meanwhile.
struct held_syncs {
  explicit held_syncs(log_m* log, int committers) {
    _log = log;
    live = committers;
    gave_up = false;
    _committers = std::this_thread::get_id();
    _saved = sdisk_fd_calls.fdatasync;
    sdisk_fd_calls.fdatasync = hold_then_sync;
  }
  ~held_syncs() { sdisk_fd_calls.fdatasync = _saved; }
  held_syncs(const held_syncs&) = delete;
  held_syncs& operator=(const held_syncs&) = delete;

  static int hold_then_sync(int fd) {
    if (std::this_thread::get_id() != _committers) {
      // Bounded, so that a fault fails the test instead of hanging it. The
      // verdict is that of the look that ended the wait, never a later one.
      bool all_wait = false;
      for (int i = 0; i < 200000 && !all_wait; ++i) {
        all_wait = _log->sync_waiters() >= live.load() - 1;
        if (!all_wait) ::usleep(100);
      }
      if (!all_wait) gave_up = true;
    }
    return _saved(fd);
  }

  static inline std::atomic<int> live{0};
  static inline std::atomic<bool> gave_up{false};

 private:
  static inline log_m* _log = nullptr;
  static inline std::thread::id _committers;
  static inline int (*_saved)(int) = nullptr;
};

// Syncs done, through the log manager's count and the platform layer's;
// those handed to a helper thread; the log's writes.
struct sync_counts {
  uint64_t forces = smlevel_0::stats->sm.log_fsync_cnt;
  uint64_t calls = log_io::sync_count();
  uint64_t handoffs = log_io::handoff_count();
  uint32_t writes = log_m::stats.writes;
};

TEST_F(Log, ConcurrentCommittersShareSyncs) {
  // Threads that commit side by side share syncs: while one sync runs, the
  // others append and wait, and the next sync serves them all. So no force
  // lasts longer than two syncs (the one it found in flight, and the next),
  // and with each sync held until every other committer waits for it
  // (held_syncs), a round of commits costs two syncs however many threads
  // commit.
  struct sharing_case {
    int threads;
    bool flush_all;
  };
  for (const sharing_case c : {sharing_case{4, false}, sharing_case{16, false},
                               sharing_case{64, false}, sharing_case{16, true}}) {
    SCOPED_TRACE(testing::Message() << c.threads << (c.flush_all ? " flush_all" : ""));
    const int n = c.threads;
    open_ok(1u << 20, true);
    constexpr int rounds = 10;
    held_syncs held(_log, n);
    std::vector<std::unique_ptr<repeat_committer_t>> threads;
    for (int i = 0; i < n; ++i) {
      threads.push_back(std::make_unique<repeat_committer_t>(_log, rounds, true, c.flush_all));
      threads.back()->live = &held_syncs::live;
    }
    const sync_counts before;
    for (auto& t : threads) ASSERT_FALSE(t->fork().is_error());
    for (auto& t : threads) ASSERT_FALSE(t->wait().is_error());
    const sync_counts after;
    EXPECT_FALSE(held_syncs::gave_up) << "a sync waited in vain for the other committers";
    for (auto& t : threads) {
      ASSERT_FALSE(t->rc.is_error()) << t->rc;
      EXPECT_EQ(t->done, rounds);
      EXPECT_EQ(t->not_durable, 0) << "a force returned before its record was durable";
      EXPECT_LE(t->syncs_in_a_force, 2u) << "a force outlasted the sync after the one in flight";
    }
    const uint64_t syncs = after.forces - before.forces;
    EXPECT_EQ(after.calls - before.calls, syncs) << "every sync is counted once";
    EXPECT_GE(syncs, uint64_t{rounds});
    EXPECT_LE(syncs, uint64_t{2 * rounds + 2});
    EXPECT_EQ(_log->sync_waiters(), 0);
    close_log();
  }
}

TEST_F(Log, SyncWaitersCountOnlyThreadsWhoseSyncIsInFlight) {
  // Threads that commit once each behind a first one: the first leads a
  // sync, held until all the others wait for it; the first of those woken
  // leads the next, which the rest wait for again. A force returns right
  // after the broadcast that ended its sync, before any thread that
  // broadcast woke has run, and no thread forces again: each finds no
  // thread counted as waiting. Counted until they ran, woken threads would
  // make a hold like held_syncs end before the others wait.
  open_ok(1u << 20, true);
  constexpr int n = 8;
  held_syncs held(_log, n);
  std::vector<std::unique_ptr<one_commit_t>> threads;
  for (int i = 0; i < n; ++i) {
    threads.push_back(std::make_unique<one_commit_t>(_log, &held_syncs::live));
  }
  const sync_counts before;
  for (auto& t : threads) ASSERT_FALSE(t->fork().is_error());
  for (auto& t : threads) ASSERT_FALSE(t->wait().is_error());
  const sync_counts after;
  EXPECT_FALSE(held_syncs::gave_up) << "a sync waited in vain for the other committers";
  EXPECT_GE(after.handoffs - before.handoffs, 1u) << "the first sync ran on a helper thread";
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(threads[i]->rc.is_error()) << threads[i]->rc;
    EXPECT_LT(threads[i]->at, _log->durable_lsn());
    EXPECT_EQ(threads[i]->waiters_after, 0) << "threads counted after their sync ended";
  }
  close_log();
}

TEST_F(Log, LoneCommitterPaysOneSyncPerCommit) {
  // Alone, or beside threads that insert without committing: either way the
  // committer neither waits on another sync nor syncs more than once, and
  // each force is one write of the log. Alone, nobody could use the
  // processor during its syncs: it makes them itself, none handed to a
  // helper thread.
  for (const int others : {0, 4}) {
    SCOPED_TRACE(others);
    open_ok(1u << 20, true);
    constexpr int rounds = 20;
    repeat_committer_t lone(_log, rounds);
    std::vector<std::unique_ptr<repeat_committer_t>> busy;
    for (int i = 0; i < others; ++i) {
      busy.push_back(std::make_unique<repeat_committer_t>(_log, rounds, false));
    }
    const sync_counts before;
    ASSERT_FALSE(lone.fork().is_error());
    for (auto& t : busy) ASSERT_FALSE(t->fork().is_error());
    ASSERT_FALSE(lone.wait().is_error());
    for (auto& t : busy) ASSERT_FALSE(t->wait().is_error());
    const sync_counts after;
    ASSERT_FALSE(lone.rc.is_error()) << lone.rc;
    EXPECT_EQ(lone.done, rounds);
    EXPECT_EQ(lone.not_durable, 0);
    EXPECT_EQ(lone.waiters_seen, 0);
    EXPECT_EQ(after.forces - before.forces, uint64_t{rounds});
    EXPECT_EQ(after.calls - before.calls, uint64_t{rounds});
    EXPECT_EQ(after.writes - before.writes, uint32_t{rounds});
    if (others == 0) {
      EXPECT_EQ(after.handoffs - before.handoffs, 0u);
    }
    close_log();
  }
}

// Set by the group-sync death test's child: the sync that fails waits until
// this many threads wait for it, so that the failure meets a whole group.
log_m* failing_sync_log = nullptr;
int failing_sync_waiters = 0;

int failing_fdatasync(int) {
  for (int i = 0; i < 10000 && failing_sync_log->sync_waiters() < failing_sync_waiters; ++i) {
    ::usleep(1000);
  }
  std::fprintf(stderr, "%d waiting\n", failing_sync_log->sync_waiters());
  errno = EIO;
  return -1;
}

// Child of the death test below: n threads commit at once over a sync that
// fails; a force that returns appends its LSN to the file `returned`.
void commit_group_over_failing_sync(log_m* log, const std::string& returned, int n) {
  failing_sync_log = log;
  failing_sync_waiters = n - 1;
  sdisk_fd_calls.fdatasync = failing_fdatasync;
  struct committer_t : public sthread_t {
    committer_t(log_m* l, const std::string& f)
        : sthread_t(t_regular, false, false, "commit"), log(l), file(f) {}
    void run() override {
      auto r = std::make_unique<test_rec>(100);
      lsn_t at;
      if (log->insert(*r, &at).is_error() || log->flush(at).is_error()) return;
      std::ofstream(file, std::ios::app) << at << "\n";
    }
    log_m* log;
    std::string file;
  };
  std::vector<std::unique_ptr<committer_t>> threads;
  for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<committer_t>(log, returned));
  for (auto& t : threads) (void)t->fork();
  for (auto& t : threads) (void)t->wait();
  std::_Exit(0);
}

TEST_F(Log, FailedGroupSyncStopsTheProcessBeforeAnyWaiterReturns) {
  // The helper threads of the log's I/O do not survive a fork: the child
  // runs the test afresh, its folder inside this one (see test_dir).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string returned = std::string(std::getenv("TARV_LOG_TEST_DIR")) + "/returned";
  open_ok(1u << 20, true);
  // The leader's sync fails while the seven others wait for it.
  EXPECT_EXIT(commit_group_over_failing_sync(_log, returned, 8), testing::KilledBySignal(SIGABRT),
              "7 waiting(.|\n)*fdatasync of the log failed");
  EXPECT_FALSE(fs::exists(returned)) << "a commit returned although its sync failed";
}

// A thread that, once a sync is held on a helper (`holding`), inserts one
// record; it lets the others run at every turn until told to stop.
struct one_insert_during_sync_t : public sthread_t {
  explicit one_insert_during_sync_t(log_m* l)
      : sthread_t(t_regular, false, false, "logger"), log(l) {}
  void run() override {
    auto r = std::make_unique<test_rec>(100);
    while (!stop.load()) {
      if (holding.load() && !inserted.load()) {
        rc = log->insert(*r, &at);
        inserted = true;
      }
      sthread_t::yield();
    }
  }
  log_m* log;
  std::atomic<bool> holding{false};
  std::atomic<bool> inserted{false};
  std::atomic<bool> stop{false};
  lsn_t at;
  w_rc_t rc;
};

// A sync on a helper thread that goes on only once the logger has inserted
// its record (bounded: a logger held up fails the test).
struct sync_after_an_insert {
  explicit sync_after_an_insert(one_insert_during_sync_t& l) {
    logger = &l;
    gave_up = false;
    held = 0;
    test_thread = std::this_thread::get_id();
    saved = sdisk_fd_calls.fdatasync;
    sdisk_fd_calls.fdatasync = hold_then_sync;
  }
  ~sync_after_an_insert() { sdisk_fd_calls.fdatasync = saved; }
  sync_after_an_insert(const sync_after_an_insert&) = delete;
  sync_after_an_insert& operator=(const sync_after_an_insert&) = delete;

  static int hold_then_sync(int fd) {
    if (std::this_thread::get_id() != test_thread && !logger->inserted.load()) {
      ++held;
      logger->holding = true;
      bool moved = false;
      for (int i = 0; i < 20000 && !moved; ++i) {
        moved = logger->inserted.load();
        if (!moved) ::usleep(100);
      }
      logger->holding = false;
      if (!moved) gave_up = true;
    }
    return saved(fd);
  }

  static inline one_insert_during_sync_t* logger = nullptr;
  static inline std::atomic<bool> gave_up{false};
  static inline std::atomic<int> held{0};
  static inline std::thread::id test_thread;
  static inline int (*saved)(int) = nullptr;
};

TEST_F(Log, OthersLogWhileTheScavengeSyncs) {
  // A checkpoint's scavenge makes what it wrote durable; a thread logging
  // meanwhile goes on during that sync rather than waiting for the mutex
  // the whole time. Nothing below the checkpoint to free here; the freeing
  // case is ScavengeFreesPartitionsBelowTheCheckpoint.
  open_ok(1u << 20);
  auto r = rec(100);
  for (int i = 0; i < 20; ++i) insert(*r);
  ASSERT_FALSE(_log->flush_all().is_error());
  _log->set_master(lsn_t(1, 0), lsn_t(1, 0), lsn_t(1, 0));
  const lsn_t last = insert(*r);
  one_insert_during_sync_t logger(_log);
  ASSERT_FALSE(logger.fork().is_error());
  sthread_t::yield();  // the logger runs and waits for the sync
  {
    const sync_after_an_insert hold(logger);
    ASSERT_FALSE(_log->scavenge(lsn_t(1, 0), lsn_t(1, 0)).is_error());
    EXPECT_EQ(sync_after_an_insert::held.load(), 1) << "no sync ran on a helper";
    EXPECT_FALSE(sync_after_an_insert::gave_up.load()) << "the logger waited out the sync";
  }
  logger.stop = true;
  ASSERT_FALSE(logger.wait().is_error());
  EXPECT_FALSE(logger.rc.is_error()) << logger.rc;
  EXPECT_TRUE(logger.inserted.load());
  EXPECT_LT(last, _log->durable_lsn());
  EXPECT_TRUE(exists("log.1"));
}
}  // namespace log_tests
}  // namespace
