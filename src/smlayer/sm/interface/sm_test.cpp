// The storage manager's start and stop as a whole: set-up from the options,
// clean and quick shutdown, restart after a quick one, the volume restart
// cannot mount again, and the set-up failures that stop the process.
#include "interface/sm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "file/dir.h"
#include "interface/pin.h"
#include "log/log.h"
#include "recovery/chkpt.h"
#include "testing/crash_child.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "xct/xct.h"

namespace {
namespace sm_tests {

using sm_testing::sm_env;

TEST(SmStart, StartsAndStopsCleanly) {
  sm_env env;
  env.start();
  EXPECT_EQ(smlevel_4::OSM != nullptr, true);
  EXPECT_NE(smlevel_0::log, nullptr);
  EXPECT_NE(smlevel_3::dir, nullptr);
  EXPECT_EQ(smlevel_0::operating_mode, smlevel_0::t_forward_processing);
  EXPECT_EQ(os_m::_instance_cnt, 1);
  env.stop(true);
  EXPECT_EQ(os_m::_instance_cnt, 0);
  EXPECT_EQ(smlevel_0::log, nullptr);
  EXPECT_EQ(smlevel_4::OSM, nullptr);
}

// Set-up refusals: each writes its message to the error log (here the
// standard error stream) and ends the process with status 1, as a bad
// command line does, never with a fatal stop.
TEST(SmSetupDeathTest, RefusedSettingsStopTheProcess) {
  const struct {
    const char* option;
    std::string value;
    const char* message;
  } cases[] = {
      {"sm_bufpoolsize", "72",
       "ERROR: buffer size \\(72-KB\\) is too small.*       at least 80-KB is needed"},
      {"sm_bufpoolsize", "-8", "ERROR: buffer size \\(-8-KB\\) is too small"},
      {"sm_logbufsize", "31",
       "Log buf size \\(sm_logbufsize = 31744 \\) is too small for pages of size 8192 bytes\\."},
      {"sm_logbufsize", "2097152",
       "Log buf size \\(sm_logbufsize = 2147483648 \\) is too big: individual log files can't be "
       "large files yet\\."},
      {"sm_logging", "no",
       "os_m:: Cannot run without a log: set sm_logging configuration option\\."},
      // The pool and the log buffers share one block whose size is 32 bits.
      {"sm_bufpoolsize", "4194304", "are too large together"},
      {"sm_locktablesize", "16777217",
       "Lock table size \\(sm_locktablesize = 16777217\\) is out of range"},
      {"sm_dcommit_timeout", "2147484",
       "Distributed commit time-out \\(sm_dcommit_timeout = 2147484\\) is out of range"},
      // Refused by the log, the error log and the disk helpers.
      {"sm_logdir", "/nonexistent/tarv/log", "The log in /nonexistent/tarv/log .*cannot be opened"},
      {"sm_logdir", "/tmp/" + std::string(100, 'l'), "log directory name too long \\(105 bytes, at most 99\\)"},
      {"sm_logsize", "20000000", "The log in .* \\(sm_logdir, sm_logsize\\) cannot be opened"},
      {"sm_errlog", "/nonexistent/tarv/errlog",
       "Error log \\(sm_errlog = /nonexistent/tarv/errlog\\) cannot be opened: No such file"},
      {"sm_vexlor", "/nonexistent/tarv/vexlor", "disk helpers \\(sm_vexlor\\) cannot be set up"},
      // A level the error log does not know, not read as "log nothing".
      {"sm_errlog_level", "loud",
       "Error log level \\(sm_errlog_level = loud\\) is not one of "
       "none\\|emerg\\|fatal\\|alert\\|internal\\|error\\|warning\\|info\\|debug"},
      {"sm_errlog_level", "Error", "Error log level \\(sm_errlog_level = Error\\) is not one of"},
      {"sm_errlog_level", "", "Error log level \\(sm_errlog_level = \\) is not one of"},
  };
  for (const auto& c : cases) {
    sm_env env;
    // A string, not the literal: GCC 12 at -O3 takes the assignment of a
    // one-character literal here for an overlapping copy (-Wrestrict, a known
    // false positive).
    env.options["sm_errlog"] = std::string("-");
    env.options[c.option] = c.value;
    EXPECT_EXIT(env.start(), ::testing::ExitedWithCode(1), c.message) << c.option << "=" << c.value;
  }
}

// Required options the command line left out: refused, not read.
TEST(SmSetupDeathTest, MissingRequiredOptionsStopTheProcess) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"sm_bufpoolsize", "ERROR: buffer size \\(-KB\\) is too small"},
      {"sm_logdir", "Log directory \\(sm_logdir\\) is not set"},
  };
  for (const auto& c : cases) {
    sm_env env;
    env.options["sm_errlog"] = "-";
    env.options.erase(c.option);
    EXPECT_EXIT(env.start(), ::testing::ExitedWithCode(1), c.message) << c.option;
  }
}

TEST(SmSetupDeathTest, SecondInstanceStopsTheProcess) {
  sm_env env;
  env.options["sm_errlog"] = "-";
  env.start();
  EXPECT_DEATH(run_in_smthread([] { os_m second; }), "os_m cannot be instantiated more than once");
}

// Without a log (maintenance mode) only the storage manager's own checks
// apply: the log manager asks more of its buffers than four pages.
TEST(SmSetup, SmallestSizesAreAccepted) {
  sm_env env;
  env.options["sm_bufpoolsize"] = "73";
  env.options["sm_logbufsize"] = "32";
  env.options["sm_logging"] = "no";
  smu = 1;
  env.start();
  smu = 0;
  sm_config_info_t info;
  SM_EXPECT_OK(os_m::config_info(info));
  EXPECT_EQ(info.buffer_pool_size, 80u);  // 10 pages
  EXPECT_EQ(bf_m::npages(), 10);
}

TEST(SmSetup, WithoutALogOnlyInMaintenanceMode) {
  sm_env env;
  env.options["sm_logging"] = "no";
  smu = 1;
  env.start();
  smu = 0;
  EXPECT_EQ(smlevel_0::log, nullptr);
  sm_config_info_t info;
  SM_EXPECT_OK(os_m::config_info(info));
  EXPECT_EQ(info.logging, 0u);
  const uint64_t before = smlevel_0::stats->sm.log_chkpt_cnt;
  SM_EXPECT_OK(os_m::checkpoint());
  EXPECT_EQ(smlevel_0::stats->sm.log_chkpt_cnt, before);
  env.stop(true);
}

TEST(SmSetup, OptionsReachTheirSettings) {
  const struct {
    const char* cc_alg;
    smlevel_0::concurrency_t want;
  } cases[] = {{"page", smlevel_0::t_cc_page},
               {"file", smlevel_0::t_cc_file},
               {"record", smlevel_0::t_cc_record},
               // Not a known word: the setting stays as it was.
               {"PAGE", smlevel_0::t_cc_record}};
  for (const auto& c : cases) {
    smlevel_0::cc_alg = smlevel_0::t_cc_record;
    sm_env env;
    env.options["sm_cc_alg"] = c.cc_alg;
    env.options["sm_dcommit_timeout"] = "45";
    env.options["sm_prefetch"] = "yes";
    env.options["sm_errlog_level"] = "warning";
    env.start();
    EXPECT_EQ(smlevel_0::cc_alg, c.want) << c.cc_alg;
    EXPECT_EQ(smlevel_0::dcommit_timeout, 45000);
    EXPECT_TRUE(smlevel_0::do_prefetch);
    EXPECT_EQ(smlevel_0::errlog->getloglevel(), log_warning);
    env.stop(true);
  }
  smlevel_0::cc_alg = smlevel_0::t_cc_record;
  smlevel_0::do_prefetch = false;
}

// Every level the option lists is taken, "none" as the threshold that
// drops everything, and the error log's other names for its thresholds too.
TEST(SmSetup, ErrorLogLevelsAreTaken) {
  const std::pair<const char*, LogPriority> cases[] = {
      {"none", log_none},   {"off", log_none},          {"emerg", log_emerg},
      {"alert", log_fatal}, {"internal", log_internal}, {"debug", log_debug},
  };
  for (const auto& [level, prio] : cases) {
    sm_env env;
    env.options["sm_errlog_level"] = level;
    env.start();
    EXPECT_EQ(smlevel_0::errlog->getloglevel(), prio) << level;
    env.stop(true);
  }
}

TEST(SmSetup, LogSizeCannotChangeUnderAnOpenLog) {
  sm_env env;
  env.start();
  const uint64_t size = smlevel_0::max_logsz;
  const uint64_t displacement = smlevel_0::chkpt_displacement;
  EXPECT_EQ(size, uint64_t{8192} * 1024 / 8);  // the option's 8192 KB
  std::ostringstream err;
  SM_EXPECT_OK(os_m::_set_option_logsize(os_m::_logsize, "2048", &err));
  EXPECT_EQ(smlevel_0::max_logsz, size);
  EXPECT_EQ(smlevel_0::chkpt_displacement, displacement);
  EXPECT_EQ(err.str(), "");
}

TEST(SmSetup, ProcessorSetIsReportedAsIgnored) {
  sm_env env;
  env.options["sm_processor_set"] = "3";
  env.start();
  EXPECT_NE(env.errlog_text().find(
                "Not configured for processor sets: Configuration sm_processor_set ignored."),
            std::string::npos)
      << env.errlog_text();
}

TEST(SmSetup, SecondDestructionOnlyWarns) {
  sm_env env;
  env.start();
  env.stop(true);
  // The instance is gone; destroying it again finds the count at 0.
  ASSERT_EQ(os_m::_instance_cnt, 0);
  testing::internal::CaptureStderr();
  run_in_smthread([] {
    alignas(os_m) unsigned char room[sizeof(os_m)];
    reinterpret_cast<os_m*>(room)->~os_m();
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(os_m::_instance_cnt, -1);
  os_m::_instance_cnt = 0;
  EXPECT_NE(
      said.find("os_m::~os_m() : \n\twarning --- destructor called more than once\n\tignored"),
      std::string::npos)
      << said;
  EXPECT_EQ(smlevel_0::log, nullptr);
}

// A volume that restart mounts again from the log but whose device cannot
// be mounted through the directory (here: its store directory was never
// made) is reported, and start-up goes on.
TEST(SmRestart, VolumeThatCannotBeMountedAgainIsReported) {
  sm_env env;
  env.start();
  const std::string dev = env.path("half");
  env.run([&] {
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), 1024, true));
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
    SM_EXPECT_OK(vol_t::format_vol(dev.c_str(), lvid_t(9, 9), 128, false));
    SM_EXPECT_OK(io_m::mount(dev.c_str(), vid_t(5)));
    SM_EXPECT_OK(os_m::sync_log());
  });
  env.stop(false);
  env.start();
  const std::string want = "Volume on device " + dev +
                           " cannot be mounted again after restart: Malformed or invalid store id";
  const std::string log = env.errlog_text();
  const size_t at = log.find(want);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(want, at + 1), std::string::npos) << log;
  EXPECT_FALSE(io_m::is_mounted(vid_t(5)));
  EXPECT_EQ(smlevel_0::operating_mode, smlevel_0::t_forward_processing);
}

// Entries of the volume's root index stand for data here: they are
// B+-tree entries on the volume, logged like any other.
void put(const sm_env& env, const std::string& key, const std::string& value) {
  SM_EXPECT_OK(os_m::create_assoc(stid_t(env.vid, os_m::root_index_store),
                                  cvec_t(key.data(), key.size()),
                                  cvec_t(value.data(), value.size())));
}

// The value under key, or "" when there is none.
std::string get(const sm_env& env, const std::string& key) {
  char buf[64];
  uint32_t len = sizeof buf;
  bool found = false;
  SM_EXPECT_OK(os_m::begin_xct());
  SM_EXPECT_OK(os_m::find_assoc(stid_t(env.vid, os_m::root_index_store),
                                cvec_t(key.data(), key.size()), buf, len, found));
  SM_EXPECT_OK(os_m::commit_xct());
  return found ? std::string(buf, len) : "";
}

// After a restart the device is mounted again; the volume keeps its
// logical id, maybe not its local one.
void mount_again(sm_env& env) {
  uint32_t count = 0;
  devid_t id;
  SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
  EXPECT_EQ(count, 1u);
  env.vid = io_m::get_vid(env.lvid);
  ASSERT_NE(env.vid, vid_t::null);
}

// Leaves the calling thread's transaction active and unattached, as a
// crash would find it.
void leave_running() { xct_t::detach_from_me(xct_t::me()); }

TEST(SmRestart, AfterAQuickShutdownCommittedWorkIsThereAndUnfinishedWorkIsNot) {
  for (const bool clean : {false, true}) {
    sm_env env;
    env.start();
    env.make_volume();
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      put(env, "committed", "yes");
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::begin_xct());
      put(env, "unfinished", "no");
      if (clean) {
        // A clean shutdown aborts what is still running.
        leave_running();
      } else {
        // Its records reach the log; restart must undo them.
        SM_EXPECT_OK(os_m::sync_log());
        leave_running();
      }
    });
    env.stop(clean);
    env.start();
    env.run([&] {
      EXPECT_EQ(xct_t::num_active_xcts(), 0u);
      mount_again(env);
      EXPECT_EQ(get(env, "committed"), "yes") << (clean ? "clean" : "quick");
      EXPECT_EQ(get(env, "unfinished"), "") << (clean ? "clean" : "quick");
    });
  }
}

TEST(SmRestart, PreparedTransactionOutlivesACleanShutdown) {
  sm_env env;
  env.start();
  env.make_volume();
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = 42;
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::enter_2pc(g));
    SM_EXPECT_OK(os_m::set_coordinator(server_handle_t("coord")));
    put(env, "prepared", "kept");
    vote_t vote = vote_bad;
    SM_EXPECT_OK(os_m::prepare_xct(vote));
    EXPECT_EQ(vote, vote_commit);
    leave_running();
  });
  env.stop(true);
  env.start();
  env.run([&] {
    int count = 0;
    SM_EXPECT_OK(os_m::query_prepared_xct(count));
    EXPECT_EQ(count, 1);
    mount_again(env);
    tid_t tid;
    SM_EXPECT_OK(os_m::recover_2pc(g, true, tid));
    SM_EXPECT_OK(os_m::commit_xct());
    EXPECT_EQ(get(env, "prepared"), "kept");
  });
}

// A prepared transaction that made a file and added an entry is aborted
// after a restart: the file's stores are given back, and after another
// crash the entry stays gone and the volume's disk usage still audits.
TEST(SmRestart, PreparedTransactionAbortedAfterARestartStaysAborted) {
  sm_env env;
  env.start();
  env.make_volume();
  gtid_t g("aborted later");
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::enter_2pc(g));
    SM_EXPECT_OK(os_m::set_coordinator(server_handle_t("coord")));
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    put(env, "prepared", "gone");
    vote_t vote = vote_bad;
    SM_EXPECT_OK(os_m::prepare_xct(vote));
    leave_running();
  });
  auto audit = [&] {
    SM_EXPECT_OK(os_m::begin_xct());
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, du, true));
    EXPECT_EQ(du.file_cnt, 0u);
    SM_EXPECT_OK(os_m::commit_xct());
  };
  env.stop(false);
  env.start();
  env.run([&] {
    mount_again(env);
    tid_t tid;
    SM_EXPECT_OK(os_m::recover_2pc(g, true, tid));
    SM_EXPECT_OK(os_m::abort_xct());
    EXPECT_EQ(get(env, "prepared"), "");
    audit();
  });
  env.stop(false);
  env.start();
  env.run([&] {
    mount_again(env);
    int count = 0;
    SM_EXPECT_OK(os_m::query_prepared_xct(count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(get(env, "prepared"), "");
    audit();
  });
}

// The crash tests' child: this program run again with only the named test,
// the storage manager's directory of the parent and a fail point. Returns
// the child's wait status.
int run_child(const std::string& test, const sm_env& env, const std::string& fail_point) {
  return crash_child::run(test, std::filesystem::path(env.path("dev1")).parent_path().string(),
                          fail_point);
}

// KB: a log buffer that fills, and is written, within one rollback.
constexpr const char* kSmallLogBuffer = "72";

// The parent's storage manager, for a crash test's child; null outside
// one.
std::unique_ptr<sm_env> crash_child_env() {
  const char* dir = crash_child::dir();
  if (dir == nullptr) return nullptr;
  auto env = std::make_unique<sm_env>(dir);
  env->options["sm_logbufsize"] = kSmallLogBuffer;
  return env;
}

const gtid_t kCutShort("cut short");

// After a restart: the one prepared transaction a cut-off abort left in
// doubt, aborted again.
void abort_the_one_in_doubt() {
  int count = 0;
  SM_EXPECT_OK(os_m::query_prepared_xct(count));
  ASSERT_EQ(count, 1) << "the cut-off abort leaves the transaction in doubt";
  tid_t tid;
  SM_EXPECT_OK(os_m::recover_2pc(kCutShort, true, tid));
  SM_EXPECT_OK(os_m::abort_xct());
}

// Runs body in a crash test's child, on the parent's storage manager after
// a restart, and ends the process with the result (3: a check failed);
// outside a child the test is skipped.
void in_crash_child(const std::function<void(sm_env&)>& body) {
  std::unique_ptr<sm_env> env = crash_child_env();
  if (!env) GTEST_SKIP() << "the child of a crash test";
  env->start();
  env->run([&] {
    mount_again(*env);
    body(*env);
  });
  std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
}

// The child of the test below: restart, then the abort of the prepared
// transaction, which the fail point may cut short.
TEST(SmRestartChild, AbortsThePreparedTransaction) {
  in_crash_child([](sm_env&) {
    tid_t tid;
    SM_EXPECT_OK(os_m::recover_2pc(kCutShort, true, tid));
    SM_EXPECT_OK(os_m::abort_xct());
  });
}

// A prepared transaction added records to a committed file, made a file
// with records and added an entry. After a crash its abort is itself cut
// short by a crash at steps of the rollback; by then the log holds the
// undo of the file's creation (the log buffer is small, and the undo of the
// older records follows it), which marks the file's stores for deletion.
// Restart finds the transaction in doubt again and it is aborted to the
// end. Then, and after one more crash, nothing of it is left: no entry, its
// file's stores given back, the committed file as it was, the volume's disk
// usage consistent.
TEST(SmRestart, PreparedAbortCutShortByACrashEndsAbortedWhenFinished) {
  bool finished = false;
  for (long step = 1; !finished && step < 1024; step *= 2) {
    SCOPED_TRACE("crash at rollback step " + std::to_string(step));
    sm_env env;
    env.options["sm_logbufsize"] = kSmallLogBuffer;
    env.start();
    env.make_volume();
    ASSERT_EQ(env.device, env.path("dev1"));
    ASSERT_EQ(env.lvid, lvid_t(0x7f000001, 1));
    stid_t kept, made;
    rid_t kept_rec;
    uint32_t stores_before = 0;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_file(env.vid, kept, smlevel_3::t_regular, serial_t::null, 0));
      const std::string body(100, 'k');
      SM_EXPECT_OK(os_m::create_rec(kept, vec_t(), 0, vec_t(body.data(), body.size()), kept_rec,
                                    serial_t::null));
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, stores_before));

      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::enter_2pc(kCutShort));
      SM_EXPECT_OK(os_m::set_coordinator(server_handle_t("coord")));
      auto add = [](const stid_t& fid, int n) {
        for (int i = 0; i < n; ++i) {
          const std::string b(1000, static_cast<char>('a' + i % 26));
          rid_t rid;
          SM_EXPECT_OK(
              os_m::create_rec(fid, vec_t(), 0, vec_t(b.data(), b.size()), rid, serial_t::null));
        }
      };
      add(kept, 120);
      SM_EXPECT_OK(os_m::create_file(env.vid, made, smlevel_3::t_regular, serial_t::null, 0));
      add(made, 10);
      put(env, "prepared", "gone");
      vote_t vote = vote_bad;
      SM_EXPECT_OK(os_m::prepare_xct(vote));
      EXPECT_EQ(vote, vote_commit);
      leave_running();
    });
    env.stop(false);

    const int status = run_child("SmRestartChild.AbortsThePreparedTransaction", env,
                                 "rollback:" + std::to_string(step));
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;

    auto nothing_left = [&] {
      int count = -1;
      SM_EXPECT_OK(os_m::query_prepared_xct(count));
      EXPECT_EQ(count, 0);
      EXPECT_EQ(get(env, "prepared"), "");
      SM_EXPECT_OK(os_m::begin_xct());
      smlevel_0::store_flag_t flags;
      EXPECT_TRUE(io_m::get_store_flags(made, flags).is_error()) << "its file's store is left";
      uint32_t stores = 0;
      SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, stores));
      EXPECT_EQ(stores, stores_before);
      pin_i pin;
      SM_EXPECT_OK(pin.pin(kept_rec, 0));
      EXPECT_EQ(pin.length(), 100u);
      sm_du_stats_t du;
      SM_EXPECT_OK(os_m::get_du_statistics(env.vid, du, true));
      EXPECT_EQ(du.file_cnt, 1u);
      SM_EXPECT_OK(os_m::commit_xct());
    };
    env.start();
    env.run([&] {
      mount_again(env);
      if (!finished) abort_the_one_in_doubt();
      nothing_left();
    });
    env.stop(false);
    env.start();
    env.run([&] {
      mount_again(env);
      nothing_left();
    });
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished) << "the rollback never ended";
}

// The child of the test below: a prepared transaction makes a file after a
// save point; its abort goes as far as the save point, a checkpoint lists
// it, and the crash comes (no shutdown). The file's store id is left in
// the crash directory.
TEST(SmRestartChild, PreparesRollsBackToTheSavePointAndCrashes) {
  in_crash_child([](sm_env& env) {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::enter_2pc(kCutShort));
    SM_EXPECT_OK(os_m::set_coordinator(server_handle_t("coord")));
    put(env, "prepared", "gone");
    sm_save_point_t sp;
    SM_EXPECT_OK(os_m::save_work(sp));
    stid_t made;
    SM_EXPECT_OK(os_m::create_file(env.vid, made, smlevel_3::t_regular, serial_t::null, 0));
    std::ofstream(std::string(crash_child::dir()) + "/made") << made.store;
    const std::string b(1000, 'm');
    rid_t rid;
    SM_EXPECT_OK(
        os_m::create_rec(made, vec_t(), 0, vec_t(b.data(), b.size()), rid, serial_t::null));
    vote_t vote = vote_bad;
    SM_EXPECT_OK(os_m::prepare_xct(vote));
    EXPECT_EQ(vote, vote_commit);
    // The abort, as far as the file's creation; the entry's insert, older,
    // is still to undo.
    xct_t* x = xct_t::me();
    x->change_state(xct_aborting);
    SM_EXPECT_OK(x->rollback(sp.lsn));
    SM_EXPECT_OK(os_m::sync_log());
    leave_running();
    smlevel_1::chkpt->take();
  });
}

// A prepared transaction's abort has undone the creation of a file it made
// (marking the file's stores for deletion) when a checkpoint lists it,
// rolling back, as active; then the crash comes. Restart finds it in doubt
// again from prepare records that lie before the checkpoint and do not
// name the file's stores, and the marks lie before the checkpoint too.
// Aborted to the end, it still gives the file's stores back.
TEST(SmRestart, PreparedAbortCaughtByACheckpointGivesBackTheStoresItsRollbackMarked) {
  sm_env env;
  env.options["sm_logbufsize"] = kSmallLogBuffer;
  env.start();
  env.make_volume();
  ASSERT_EQ(env.lvid, lvid_t(0x7f000001, 1));
  uint32_t stores_before = 0;
  env.run([&] { SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, stores_before)); });
  env.stop(true);
  const int status = run_child("SmRestartChild.PreparesRollsBackToTheSavePointAndCrashes", env, "");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  uint32_t made_store = 0;
  std::ifstream(env.path("made")) >> made_store;
  ASSERT_NE(made_store, 0u);
  env.start();
  env.run([&] {
    mount_again(env);
    abort_the_one_in_doubt();
    EXPECT_EQ(get(env, "prepared"), "");
    SM_EXPECT_OK(os_m::begin_xct());
    smlevel_0::store_flag_t flags;
    EXPECT_TRUE(io_m::get_store_flags(stid_t(env.vid, made_store), flags).is_error())
        << "its file's store is left";
    uint32_t stores = 0;
    SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, stores));
    EXPECT_EQ(stores, stores_before);
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, du, true));
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// The first LSN named by a "Generating corrupt log record at lsn: " line.
lsn_t first_corrupt_lsn(const std::string& log) {
  const std::string tag = "Generating corrupt log record at lsn: ";
  const size_t at = log.find(tag);
  lsn_t lsn = lsn_t::null;
  if (at == std::string::npos) return lsn;
  std::istringstream in(log.substr(at + tag.size()));
  in >> lsn;
  return lsn;
}

// Restart takes damaged records at the end of the log, nothing whole after
// them, for the torn tail of a crash: the log ends before them, so the work
// they describe is lost, and what was logged before the switch is
// recovered.
TEST(SmLogCorruption, RecordsAfterTheCallAreDamagedThoseBeforeAreNot) {
  sm_env env;
  env.start();
  env.make_volume();
  lsn_t last_intact;
  env.run([&] {
    EXPECT_EQ(os_m::start_log_corruption().err_num(), eNOTRANS);
    SM_EXPECT_OK(os_m::begin_xct());
    put(env, "kept", "yes");
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
    put(env, "before", "intact");
    EXPECT_EQ(first_corrupt_lsn(env.errlog_text()), lsn_t::null);
    SM_EXPECT_OK(os_m::start_log_corruption());
    // The entry's record was pushed to the log before the switch.
    last_intact = xct_t::me()->last_lsn();
    EXPECT_NE(last_intact, lsn_t::null);
    put(env, "after", "damaged");
    SM_EXPECT_OK(os_m::commit_xct());
  });
  const std::string log = env.errlog_text();
  EXPECT_NE(log.find("Starting Log Corruption"), std::string::npos) << log;
  EXPECT_GT(first_corrupt_lsn(log), last_intact) << log;

  env.stop(false);
  env.start();
  EXPECT_NE(env.errlog_text().find("Found unexpected end of log"), std::string::npos)
      << env.errlog_text();
  env.run([&] {
    mount_again(env);
    EXPECT_EQ(get(env, "kept"), "yes");
    // Its commit record was damaged: the transaction is undone.
    EXPECT_EQ(get(env, "before"), "");
    EXPECT_EQ(get(env, "after"), "");
  });
}

// With the buffer pool's cleaners on (the default), shutdown stops them
// before it writes and dismounts.
TEST(SmRestart, CleanersRunAndStopWithTheStorageManager) {
  sm_env env;
  env.options["sm_backgroundflush"] = "yes";
  env.start();
  env.make_volume();
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i < 200; ++i) put(env, "key" + std::to_string(i), std::string(40, 'v'));
    SM_EXPECT_OK(os_m::commit_xct());
  });
  env.stop(true);
  env.start();
  env.run([&] {
    mount_again(env);
    EXPECT_EQ(get(env, "key199"), std::string(40, 'v'));
  });
}

}  // namespace sm_tests
}  // namespace
