// The whole storage manager under simulated power loss and I/O errors
// (sdisk_fault.h): a child process commits work on the fault layer until a
// rule crashes or stops it; the test then restarts on the same files and
// checks the data against what the child saw returned.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "page/page.h"
#include "sdisk_fault.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {
namespace sm_fault_tests {

using sm_testing::sm_env;
using std::string;

constexpr const char* kDirVariable = "TARV_FAULT_TEST_DIR";

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }
string key(int i) { return "key" + std::to_string(i); }
// Mounts the device again after a restart; on a storage-manager thread.
void mount(const string& device) {
  uint32_t count = 0;
  devid_t id;
  SM_EXPECT_OK(os_m::mount_dev(device.c_str(), count, id));
}

string value(int i) { return string(200, static_cast<char>('a' + i % 26)) + std::to_string(i); }

// The files of one scenario live in a directory the test makes; the child
// (the test program run again by the death test) finds it through the
// environment, so both sides work on the same files.
class SmFault : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child runs the program again, clean: a forked copy of a process
    // whose storage manager ran before would lack the log's helper thread.
    _style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kDirVariable)) {
      _dir = inherited;
    } else {
      _own = std::make_unique<w_testing::temp_dir>("tarv_fault");
      _dir = _own->path().string();
      ::setenv(kDirVariable, _dir.c_str(), 1);
      ::mkdir((_dir + "/log").c_str(), 0700);
    }
  }
  void TearDown() override {
    if (_own) ::unsetenv(kDirVariable);
    GTEST_FLAG_SET(death_test_style, _style);
  }

  // A storage manager whose log, error log and device are in the scenario's
  // directory.
  std::unique_ptr<sm_env> make_env() {
    auto env = std::make_unique<sm_env>();
    env->options["sm_logdir"] = _dir + "/log";
    env->options["sm_errlog"] = _dir + "/errlog";
    env->device = _dir + "/dev1";
    return env;
  }
  string progress_path() const { return _dir + "/progress"; }
  // Notes, outside the fault layer, a fact the child saw returned.
  void note(const string& line) {
    std::ofstream out(progress_path(), std::ios::app);
    out << line << '\n';
    out.flush();
  }
  std::vector<string> notes() const {
    std::ifstream in(progress_path());
    std::vector<string> lines;
    for (string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Child: formats the device, makes the volume, an index and a record
  // file, committed and synced before any rule is armed; notes their stores.
  void make_store(sm_env& env, stid_t& index) {
    env.run([&] {
      SM_EXPECT_OK(os_m::format_dev(env.device.c_str(), sm_env::kDeviceKB, true));
      mount(env.device);
      env.lvid = lvid_t(0x7f000001, 1);
      SM_EXPECT_OK(os_m::create_vol(env.device.c_str(), env.lvid, sm_env::kDeviceKB));
      env.vid = io_m::get_vid(env.lvid);
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*100",
                                      smlevel_0::t_cc_kvl, index));
      SM_EXPECT_OK(os_m::create_file(env.vid, _file, smlevel_3::t_regular, serial_t::null, 0));
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::sync_log());
    });
    std::ostringstream s;
    s << "store " << index.store;
    note(s.str());
    note("file " + std::to_string(_file.store));
  }

  // Child: the fault layer on the scenario's files, a running storage
  // manager with the store made, and keys 0 .. commits - 1 committed.
  std::unique_ptr<sm_env> start_child(stid_t& index, int commits) {
    sdisk_fault::install(_dir);
    auto env = make_env();
    env->start();
    make_store(*env, index);
    if (commits > 0) commit_until_stopped(*env, index, 0, commits);
    return env;
  }

  // Child: commits key(i) for i = first, first + 1, ... one transaction
  // each, noting each commit that returned, until the process ends, a
  // commit fails or limit is reached.
  // With flush_every, the buffer pool writes its pages out (unsynced) after
  // every flush_every-th commit. With records, value(i) goes into the record
  // file as a record of its own instead.
  void commit_until_stopped(sm_env& env, const stid_t& index, int first, int limit,
                            int flush_every = 0, bool records = false) {
    env.run([&] {
      for (int i = first; i < limit; i++) {
        if (flush_every > 0 && i % flush_every == flush_every - 1) {
          SM_EXPECT_OK(os_m::force_buffers());
        }
        SM_EXPECT_OK(os_m::begin_xct());
        if (records) {
          const string v = value(i);
          rid_t rid;
          SM_EXPECT_OK(os_m::create_rec(_file, vec_t(), static_cast<uint32_t>(v.size()),
                                        vec_t(v.data(), v.size()), rid, serial_t::null));
        } else {
          SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(value(i))));
        }
        const w_rc_t rc = os_m::commit_xct();
        if (rc.is_error()) {
          note("commit failed " + std::to_string(i));
          return;
        }
        note("committed " + std::to_string(i));
      }
    });
  }

  // Parent: restarts on the scenario's files and returns, for each key
  // 0 .. upto, whether it is present with its value (an entry with another
  // value fails the test). With records, whether the record file holds
  // value(i) (once; a record of another form fails the test).
  std::vector<bool> restart_and_read(int upto, bool records = false) {
    stid_t index;
    stid_t file;
    for (const string& l : notes()) {
      std::istringstream s(l);
      string word;
      s >> word;
      if (word == "store") s >> index.store;
      if (word == "file") s >> file.store;
    }
    std::vector<bool> present;
    auto env = make_env();
    env->start();
    env->run([&] {
      mount(env->device);
      index.vol = io_m::get_vid(lvid_t(0x7f000001, 1));
      file.vol = index.vol;
      SM_EXPECT_OK(os_m::begin_xct());
      if (records) {
        present.assign(upto + 1, false);
        scan_file_i scan(file);
        for (;;) {
          pin_i* p = nullptr;
          bool eof = false;
          SM_EXPECT_OK(scan.next(p, 0, eof));
          if (eof || p == nullptr) break;
          const string body(p->body(), p->length());
          const int i = body.size() > 200 ? std::atoi(body.c_str() + 200) : -1;
          ASSERT_TRUE(i >= 0 && body == value(i)) << "a record of another form: " << body;
          if (i > upto) continue;
          EXPECT_FALSE(present[i]) << "record " << i << " twice";
          present[i] = true;
        }
        SM_EXPECT_OK(os_m::commit_xct());
        return;
      }
      for (int i = 0; i <= upto; i++) {
        char buf[4000];
        uint32_t len = sizeof buf;
        bool found = false;
        SM_EXPECT_OK(os_m::find_assoc(index, bytes(key(i)), buf, len, found));
        // The full-disk scenario stores a long prefix before the value.
        if (found) {
          EXPECT_TRUE(string(buf, len).ends_with(value(i))) << "key " << i;
        }
        present.push_back(found);
      }
      SM_EXPECT_OK(os_m::commit_xct());
    });
    env->stop(true);
    return present;
  }

  string errlog() const {
    std::ifstream in(_dir + "/errlog");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The last commit the child saw return, or -1.
  int last_committed() const {
    int last = -1;
    for (const string& l : notes()) {
      if (l.rfind("committed ", 0) == 0) last = std::stoi(l.substr(10));
    }
    return last;
  }

  string _dir;
  stid_t _file;  // the child's record file
  std::unique_ptr<w_testing::temp_dir> _own;
  string _style;
};

struct power_loss_case {
  const char* name;
  sdisk_fault::loss_model_t model;
  int nth_sync;          // the sync at which the power fails, counted from the first commit
  int flush_every = 0;   // pages are written out after every so many commits
  bool records = false;  // records of a file instead of entries of a B+-tree
};

void PrintTo(const power_loss_case& c, std::ostream* os) { *os << c.name; }

class SmPowerLoss : public SmFault, public ::testing::WithParamInterface<power_loss_case> {};

// Every commit whose log force returned is there after restart, with its
// value; the one whose force was under way may or may not be; nothing later.
TEST_P(SmPowerLoss, RestartKeepsExactlyTheCommitsWhoseForceReturned) {
  const power_loss_case& c = GetParam();
  EXPECT_EXIT(
      {
        stid_t index;
        auto env = start_child(index, 0);
        sdisk_fault::crash_at(sdisk_fault::op_sync, c.nth_sync, c.model);
        commit_until_stopped(*env, index, 0, 200, c.flush_every, c.records);
        std::_Exit(3);  // the power never failed
      },
      ::testing::ExitedWithCode(sdisk_fault::crash_exit_code), "");
  const int last = last_committed();
  // A commit takes at most two syncs; a write-out of the pool takes one
  // more for the images of the pages it writes.
  const int syncs_per_commit = c.flush_every > 0 ? 3 : 2;
  ASSERT_GE(last, c.nth_sync / syncs_per_commit - 1) << "too few commits before the power failed";
  const std::vector<bool> present = restart_and_read(last + 5, c.records);
  ASSERT_EQ(present.size(), static_cast<size_t>(last + 6));
  for (int i = 0; i <= last; i++) EXPECT_TRUE(present[i]) << "committed key " << i << " lost";
  for (int i = last + 2; i <= last + 5; i++) EXPECT_FALSE(present[i]) << "key " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, SmPowerLoss,
    ::testing::Values(power_loss_case{"DropAll", {sdisk_fault::drop_all, 512, 1}, 4},
                      power_loss_case{"KeepPrefixSectors", {sdisk_fault::keep_prefix, 512, 2}, 5},
                      power_loss_case{"KeepPrefixPages", {sdisk_fault::keep_prefix, 4096, 3}, 7},
                      power_loss_case{"ReorderSectors", {sdisk_fault::reorder, 512, 4}, 6},
                      power_loss_case{"ReorderPages", {sdisk_fault::reorder, 4096, 5}, 9},
                      // Volume pages written out and lost with the log.
                      power_loss_case{"FlushedDropAll", {sdisk_fault::drop_all, 512, 6}, 9, 2}),
    [](const ::testing::TestParamInfo<power_loss_case>& i) { return string(i.param.name); });

// A page write torn by the power loss (a leading run of its sectors, or one
// of its 4 KB halves, reached the disk) is found, as its LSN copies differ,
// and rebuilt from the full image of it the buffer pool logged before the
// write; the records after the image bring it up to date. B+-tree pages and
// record-file pages, torn at sector and at 4 KB grain.
INSTANTIATE_TEST_SUITE_P(
    TornPages, SmPowerLoss,
    ::testing::Values(
        power_loss_case{"FlushedKeepPrefix", {sdisk_fault::keep_prefix, 512, 7}, 11, 3},
        power_loss_case{"FlushedReorderPages", {sdisk_fault::reorder, 4096, 8}, 10, 2},
        power_loss_case{"BtreeKeepPrefixSectors", {sdisk_fault::keep_prefix, 512, 11}, 9, 2, false},
        power_loss_case{"BtreeKeepPrefixPages", {sdisk_fault::keep_prefix, 4096, 12}, 9, 2, false},
        power_loss_case{"BtreeReorderSectors", {sdisk_fault::reorder, 512, 13}, 9, 2, false},
        power_loss_case{"BtreeReorderPages", {sdisk_fault::reorder, 4096, 14}, 9, 2, false},
        power_loss_case{"FileKeepPrefixSectors", {sdisk_fault::keep_prefix, 512, 15}, 9, 2, true},
        power_loss_case{"FileKeepPrefixPages", {sdisk_fault::keep_prefix, 4096, 16}, 9, 2, true},
        power_loss_case{"FileReorderSectors", {sdisk_fault::reorder, 512, 17}, 9, 2, true},
        power_loss_case{"FileReorderPages", {sdisk_fault::reorder, 4096, 18}, 9, 2, true}),
    [](const ::testing::TestParamInfo<power_loss_case>& i) { return string(i.param.name); });

using SmFaultDeathTest = SmFault;

// A failed log sync stops the process before the commit returns, and is
// never retried; the next start recovers from the log. The rule counts the
// syncs of the log's partitions alone: one of any file of the folder (the
// volume's or the log folder's, which a checkpoint or a new partition
// makes) would otherwise take it first whenever one came between, and
// stop the process with another message or not at all.
TEST_F(SmFaultDeathTest, FailedLogSyncStopsTheProcessAndRestartRecovers) {
  EXPECT_EXIT(
      {
        stid_t index;
        auto env = start_child(index, 3);
        sdisk_fault::fail_next(sdisk_fault::op_sync, 1, EIO, "/log/log.");
        env->run([&] {
          SM_EXPECT_OK(os_m::begin_xct());
          SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(3)), bytes(value(3))));
          const w_rc_t rc = os_m::commit_xct();
          note(rc.is_error() ? "commit failed 3" : "committed 3");
        });
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "fdatasync of the log failed");
  EXPECT_EQ(last_committed(), 2) << "the commit whose sync failed never returned";
  const std::vector<bool> present = restart_and_read(3);
  for (int i = 0; i <= 2; i++) EXPECT_TRUE(present[i]) << "committed key " << i;
}

class SmLogWriteFault : public SmFault, public ::testing::WithParamInterface<int> {};

// A full disk or a disk error on a log write is never taken as success: the
// commit does not return and the process stops; restart keeps every
// earlier commit and the commit under way is all there or not at all.
TEST_P(SmLogWriteFault, LogWriteErrorStopsTheProcessBeforeTheCommitReturns) {
  EXPECT_EXIT(
      {
        stid_t index;
        auto env = start_child(index, 2);
        sdisk_fault::fail_next(sdisk_fault::op_write, 1, GetParam());
        commit_until_stopped(*env, index, 2, 4);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "fatal error");
  EXPECT_NE(errlog().find("could not flush log buf"), string::npos) << errlog();
  EXPECT_EQ(last_committed(), 1);
  const std::vector<bool> present = restart_and_read(3);
  EXPECT_TRUE(present[0] && present[1]);
  EXPECT_FALSE(present[3]);
}

INSTANTIATE_TEST_SUITE_P(Errors, SmLogWriteFault, ::testing::Values(ENOSPC, EIO),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return string(i.param == ENOSPC ? "DiskFull" : "DiskError");
                         });

// A short log write is completed by writing the rest: the commit returns
// and is there after a crash.
TEST_F(SmFaultDeathTest, ShortLogWriteIsCompletedAndTheCommitSurvives) {
  EXPECT_EXIT(
      {
        stid_t index;
        auto env = start_child(index, 0);
        sdisk_fault::fail_next(sdisk_fault::op_write, 1, sdisk_fault::short_io);
        commit_until_stopped(*env, index, 0, 2);
        if (sdisk_fault::counts().failed != 1) std::_Exit(4);
        sdisk_fault::crash({sdisk_fault::drop_all, 512, 1});
      },
      ::testing::ExitedWithCode(sdisk_fault::crash_exit_code), "");
  EXPECT_EQ(last_committed(), 1);
  const std::vector<bool> present = restart_and_read(2);
  EXPECT_TRUE(present[0] && present[1]);
  EXPECT_FALSE(present[2]);
}

// A disk that fills up under the log: the transaction that would need the
// space is refused with eOUTOFLOGSPACE before it changes anything, rolls
// back, and once there is room again the store takes work as before; every
// commit survives a restart.
TEST_F(SmFault, FullDiskUnderTheLogAbortsTheTransactionAndTheStoreGoesOn) {
  sdisk_fault::install(_dir);
  int refused_at = -1;
  {
    auto env = make_env();
    env->start();
    stid_t index;
    make_store(*env, index);
    sdisk_fault::set_disk_full(true);
    env->run([&] {
      const string big(3000, 'z');
      // At most two partitions' worth of transactions of 10 entries.
      for (int t = 0; t < 200 && refused_at < 0; t++) {
        SM_EXPECT_OK(os_m::begin_xct());
        w_rc_t rc;
        for (int k = 0; k < 10 && !rc.is_error(); k++) {
          const int i = t * 10 + k;
          rc = os_m::create_assoc(index, bytes(key(i)), bytes(big + value(i)));
        }
        if (!rc.is_error()) rc = os_m::commit_xct();
        if (rc.is_error()) {
          EXPECT_EQ(rc.err_num(), eOUTOFLOGSPACE) << rc;
          SM_EXPECT_OK(os_m::abort_xct());
          refused_at = t;
        }
      }
      ASSERT_GT(refused_at, 0) << "the full disk refused no transaction";
      // Still no room: more work is refused again, and nothing of it stays.
      SM_EXPECT_OK(os_m::begin_xct());
      w_rc_t late;
      for (int n = 0; n < 300 && !late.is_error(); n++) {
        late = os_m::create_assoc(index, bytes("late" + std::to_string(n)), bytes(big));
      }
      EXPECT_EQ(late.err_num(), eOUTOFLOGSPACE);
      SM_EXPECT_OK(os_m::abort_xct());
    });
    sdisk_fault::set_disk_full(false);
    env->run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_assoc(index, bytes("after"), bytes("room again")));
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::begin_xct());
      char buf[4000];
      for (int i = 0; i < (refused_at + 1) * 10; i++) {
        uint32_t len = sizeof buf;
        bool found = false;
        SM_EXPECT_OK(os_m::find_assoc(index, bytes(key(i)), buf, len, found));
        EXPECT_EQ(found, i < refused_at * 10) << "key " << i;
      }
      uint32_t len = sizeof buf;
      bool found = true;
      SM_EXPECT_OK(os_m::find_assoc(index, bytes("late0"), buf, len, found));
      EXPECT_FALSE(found);
      SM_EXPECT_OK(os_m::commit_xct());
    });
    env->stop(false);
  }
  sdisk_fault::uninstall();
  const std::vector<bool> present = restart_and_read(refused_at * 10 + 9);
  for (int i = 0; i < refused_at * 10; i++) EXPECT_TRUE(present[i]) << "key " << i;
  for (int i = refused_at * 10; i < refused_at * 10 + 10; i++) EXPECT_FALSE(present[i]) << i;
}

// Damage to the pages of an index on disk, random bytes changed in the
// header, the slot table or the records, is found when the page is read:
// the lookup fails with eBADPAGE instead of reading through a bad slot or
// answering from the wrong page.
TEST(SmCorruptPage, DamagedIndexPagesAreReportedNotReadThrough) {
  struct {
    const char* what;
    int offset;  // in the page image
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"slot count", 46, {0x7f, 0xff}},
      {"data end", 44, {0xff, 0xf0}},
      {"first slot", 8180, {0x1f, 0x00, 0x10, 0x00}},
      {"page number", 16, {0x00, 0x00, 0x03, 0x00}},
      {"page kind", 50, {0x00, 0x63}},
      {"second LSN copy", 8188, {0xde, 0xad, 0xbe, 0xef}},
      // Bytes no structure check reads: the page's own check finds them.
      {"record bytes", 100, {0x5a}},
      {"free space", 4000, {0x01}},
  };
  for (const auto& c : cases) {
    sm_env env;
    env.start();
    env.make_volume();
    stid_t index;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*100",
                                      smlevel_0::t_cc_kvl, index));
      for (int i = 0; i < 5; i++) {
        SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(value(i))));
      }
      SM_EXPECT_OK(os_m::commit_xct());
    });
    env.stop(true);

    // Damage every page of the index in the volume file.
    int damaged = 0;
    {
      std::fstream f(env.device, std::ios::in | std::ios::out | std::ios::binary);
      std::vector<char> page(page_s::page_sz);
      for (int64_t at = 0; f.seekg(at) && f.read(page.data(), page.size()); at += page.size()) {
        const auto* image = reinterpret_cast<const uint8_t*>(page.data());
        if (w_be::load16(image + 50) != page_p::t_btree_p ||
            w_be::load32(image + 12) != index.store) {
          continue;
        }
        f.seekp(at + c.offset);
        f.write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        damaged++;
      }
    }
    ASSERT_GT(damaged, 0) << c.what;

    env.start();
    env.run([&] {
      mount(env.device);
      SM_EXPECT_OK(os_m::begin_xct());
      char buf[300];
      uint32_t len = sizeof buf;
      bool found = false;
      const w_rc_t rc = os_m::find_assoc(index, bytes(key(1)), buf, len, found);
      EXPECT_EQ(rc.err_num(), eBADPAGE) << c.what << ": " << rc;
      SM_EXPECT_OK(os_m::abort_xct());
    });
  }
}

// A log partition older than the newest may not be cut short: a crash
// leaves only the newest one unfinished. Garbage in the part of an older one
// that restart reads is damage: the start is refused (status 1), naming the
// partition and offset, instead of recovering from a log with a hole.
TEST_F(SmFaultDeathTest, DamagedOlderLogPartitionIsRefusedAtStart) {
  if (_own) {  // the test's own process; the death test's child skips this
    auto env = make_env();
    env->start();
    stid_t index;
    make_store(*env, index);
    env->run([&] {
      const string big(3000, 'z');
      SM_EXPECT_OK(os_m::begin_xct());
      for (int i = 0; i < 500; i++) {
        SM_EXPECT_OK(os_m::create_assoc(index, bytes(key(i)), bytes(big + value(i))));
        if (i % 50 == 49) {
          SM_EXPECT_OK(os_m::commit_xct());
          SM_EXPECT_OK(os_m::begin_xct());
        }
      }
      SM_EXPECT_OK(os_m::commit_xct());
    });
    env->stop(false);
    // Where the restart's redo begins (the master's second LSN, in the name
    // of its file): damage after it, in a partition below the newest one. A
    // stop between a checkpoint's new marker and the old one's removal
    // leaves two markers; restart takes the one of the later checkpoint.
    int from = 0, newest = 0;
    int64_t from_offset = 0;
    std::pair<int, int64_t> latest{-1, -1};
    string markers;
    const auto lsn_of = [](const string& s) {
      return std::pair<int, int64_t>{std::stoi(s.substr(0, s.find('.'))),
                                     std::stoll(s.substr(s.find('.') + 1))};
    };
    for (const auto& e : std::filesystem::directory_iterator(_dir + "/log")) {
      const string name = e.path().filename().string();
      if (name.rfind("log.", 0) == 0) newest = std::max(newest, std::stoi(name.substr(4)));
      if (name.rfind("chk.", 0) == 0) {
        markers += " " + name;
        const size_t first = name.find('_'), last = name.rfind('_');
        const auto master = lsn_of(name.substr(first + 1, last - first - 1));
        if (master < latest) continue;
        latest = master;
        std::tie(from, from_offset) = lsn_of(name.substr(last + 1));
      }
    }
    ASSERT_GE(latest.first, 0) << "no checkpoint marker in the log directory";
    ASSERT_LT(from, newest) << "the log filled the partition the redo starts in;" << markers;
    const string partition = _dir + "/log/log." + std::to_string(from);
    const int64_t at =
        (from_offset + static_cast<int64_t>(std::filesystem::file_size(partition))) / 2;
    // 12 KB of garbage holds at least one record boundary: the records of
    // this work are shorter (the longest are the 8 KB page images the
    // buffer pool logs before it writes a page; garbage inside one record's
    // body alone would go unseen).
    std::fstream f(partition, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    const string garbage(12288, '\x5a');
    f.write(garbage.data(), garbage.size());
  }
  EXPECT_EXIT(
      {
        auto env = make_env();
        env->start();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "The storage manager cannot start: the log in .* is damaged at "
      "partition [0-9]+ offset [0-9]+");
  EXPECT_NE(errlog().find("restore the log directory"), string::npos) << errlog();
}

class SmVolumeWriteFault : public SmFault, public ::testing::WithParamInterface<int> {};

// A page write to a volume that fails or moves fewer bytes than a page is
// never taken as written: the process stops before the page counts as clean
// (nothing is lost: its changes are in the log), and restart brings back
// every commit.
TEST_P(SmVolumeWriteFault, FailedOrShortPageWriteStopsTheProcess) {
  EXPECT_EXIT(
      {
        stid_t index;
        auto env = start_child(index, 3);
        sdisk_fault::fail_next(sdisk_fault::op_write, 1, GetParam(), "/dev1");
        env->run([] { (void)os_m::force_buffers(); });
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "vol\\.cpp");
  const std::vector<bool> present = restart_and_read(3);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(present[i]) << "key " << i;
  EXPECT_FALSE(present[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SmVolumeWriteFault, ::testing::Values(sdisk_fault::short_io, EIO, ENOSPC),
    [](const ::testing::TestParamInfo<int>& i) {
      return string(i.param == EIO ? "DiskError" : i.param == ENOSPC ? "DiskFull" : "ShortWrite");
    });

}  // namespace sm_fault_tests
}  // namespace
