// For tests that need the whole storage manager: an os_m started from its
// options in a temporary directory (log, error log, devices), with one
// device formatted and a volume created and mounted on it. Tests run their
// bodies on storage-manager threads through run().
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interface/sm.h"
#include "option.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_testing.h"

// Expects expr, a w_rc_t, to hold no error; prints the chain when it does.
#define SM_EXPECT_OK(expr)                                             \
  do {                                                                 \
    const w_rc_t sm_rc_ = (expr);                                      \
    EXPECT_FALSE(sm_rc_.is_error()) << #expr << " failed: " << sm_rc_; \
  } while (0)

namespace sm_testing {

// The failures the running test has reported so far: a loop of many cases
// stops at its first.
inline int failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The options a test storage manager starts with; a test changes entries
// before start(). Values are the texts a command line would give.
inline std::map<std::string, std::string> default_options(const std::string& dir) {
  return {
      {"sm_bufpoolsize", "1024"},  // 128 frames
      {"sm_logdir", dir + "/log"},    {"sm_logsize", "8192"},       {"sm_logbufsize", "128"},
      {"sm_errlog", dir + "/errlog"}, {"sm_locktablesize", "1024"}, {"sm_backgroundflush", "no"},
#ifdef VEXLOR_PATH
      {"sm_vexlor", VEXLOR_PATH},
#endif
  };
}

// Fills the page of rid with small records (200 bytes, no header) until
// the next would not fit; the records made are returned. Runs in the
// caller's transaction.
inline std::vector<rid_t> fill_page_of(const rid_t& rid) {
  std::vector<rid_t> out;
  for (;;) {
    rid_t r;
    const std::string b(200, 'f');
    W_COERCE(os_m::create_rec(rid.stid(), vec_t("", 0), 0, vec_t(b.data(), b.size()), r,
                              serial_t::null));
    if (!(r.pid == rid.pid)) {
      W_COERCE(os_m::destroy_rec(r));
      break;
    }
    out.push_back(r);
  }
  return out;
}

// One storage manager and its files. The destructor shuts a running one
// down cleanly and removes the directory it made.
class sm_env {
 private:
  // First: the options name files in them. _own is null for a crash
  // child's storage manager, which works in its parent's directory.
  std::unique_ptr<w_testing::temp_dir> _own;
  std::filesystem::path _root;

 public:
  static constexpr int64_t kDeviceKB = 8192;  // 1024 pages

  sm_env() : _own(std::make_unique<w_testing::temp_dir>("tarv_sm")), _root(_own->path()) {
    ::mkdir((_root / "log").c_str(), 0700);
  }
  // The storage manager of a crash test's child (crash_child.h): the
  // parent's, in the parent's directory, on its device "dev1" with the
  // volume make_volume made first. The child makes no directory of its
  // own: it is killed or ends with _Exit, and the parent removes its own.
  explicit sm_env(const std::string& parent_dir)
      : _root(parent_dir), device((_root / "dev1").string()), lvid(0x7f000001, 1) {}
  ~sm_env() {
    if (running()) stop(true);
    os_m::_options = nullptr;
  }
  sm_env(const sm_env&) = delete;
  sm_env& operator=(const sm_env&) = delete;

  // Builds os_m from options on a storage-manager thread.
  void start() {
    _group = std::make_unique<option_group_t>(1);
    W_COERCE(os_m::setup_options(_group.get()));
    for (const auto& [name, value] : options) {
      option_t* opt = nullptr;
      W_COERCE(_group->lookup(name.c_str(), true, opt));
      std::ostringstream err;
      const w_rc_t rc = opt->set_value(value.c_str(), true, &err);
      if (rc.is_error()) ADD_FAILURE() << name << "=" << value << ": " << err.str() << rc;
    }
    run_in_smthread([this] { _osm = std::make_unique<os_m>(); });
  }
  // Shuts down cleanly, or quickly as a crash would leave things for
  // restart (only what was forced to the log survives).
  void stop(bool clean) {
    run_in_smthread([this, clean] {
      os_m::set_shutdown_flag(clean);
      _osm.reset();
      os_m::set_shutdown_flag(true);
    });
  }
  bool running() const { return _osm != nullptr; }
  // A crash (nothing of the pool reaches the disk: restart has only what
  // was forced to the log), the restart, and the device mounted again.
  void crash_and_remount() {
    stop(false);
    start();
    run([this] { mount_device(); });
  }
  // Mounts the device again after a start; on a storage-manager thread.
  void mount_device() {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(device.c_str(), count, id));
  }

  // Formats the device (kDeviceKB), mounts it and creates a volume with a
  // new logical id on it; vid and lvid name the mounted volume.
  void make_volume(const char* name = "dev1") {
    run([&] {
      device = path(name);
      SM_EXPECT_OK(os_m::format_dev(device.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(device.c_str(), count, id));
      lvid = lvid_t(0x7f000001, ++_lvid_serial);
      SM_EXPECT_OK(os_m::create_vol(device.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
      EXPECT_NE(vid, vid_t::null);
    });
  }

  // Runs body on a storage-manager thread and waits for it.
  void run(std::function<void()> body) { run_in_smthread(std::move(body)); }

  std::string path(const std::string& name) const { return (_root / name).string(); }
  // What the storage manager wrote to its error log so far.
  std::string errlog_text() const {
    std::ifstream in(path("errlog"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::map<std::string, std::string> options = default_options(_root.string());
  std::string device;
  lvid_t lvid;
  vid_t vid;

 private:
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
  uint32_t _lvid_serial = 0;
};

}  // namespace sm_testing
