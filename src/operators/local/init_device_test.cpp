// initDevice over a real storage manager: a fresh device formatted with its
// volume, a volume mounted again under a new number with its logical id
// kept, a formatted device without a volume, the quota rounded down to
// pages, and each storage-manager refusal answered with 3 and its reason in
// the thread's error manager, the steps done before it left in place.
#include "local/init_device.h"

#include <gtest/gtest.h>

#include <string>

#include "bpthread.h"
#include "error_manager.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "volume/io.h"

namespace {

class InitDevice : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    dev = env.path("disk");
  }
  void TearDown() override { BaseErrorManager::SetLookup(nullptr); }

  // Runs body on a server thread with its own error manager.
  void run(const std::function<void(bpthread_t&)>& body) { run_in_bpthread(body); }
  static std::string recorded(bpthread_t& t) { return t.GetErrMan()->GetInternalErrorString(); }

  // The volumes on dev (0 or 1) and the first one's logical id.
  uint32_t volumes(lvid_t* first = nullptr) {
    lvid_t* ids = nullptr;
    uint32_t count = 0;
    SM_EXPECT_OK(os_m::list_volumes(dev.c_str(), ids, count));
    if (first != nullptr && count > 0) *first = ids[0];
    delete[] ids;
    return count;
  }
  // The number the volume of lvid is mounted under; null when it is not.
  static vid_t mounted_as(const lvid_t& lvid) { return io_m::get_vid(lvid); }

  sm_testing::sm_env env;
  std::string dev;
};

TEST_F(InitDevice, FormatLaysAVolumeOfTheQuotaUnderTheGivenNumber) {
  run([&](bpthread_t& t) {
    ASSERT_EQ(initDevice(true, dev.c_str(), 8192, vid_t(7)), 0) << recorded(t);
    lvid_t lvid;
    ASSERT_EQ(volumes(&lvid), 1u);
    EXPECT_EQ(mounted_as(lvid), vid_t(7));
    int64_t quota = 0, used = 0;
    SM_EXPECT_OK(os_m::get_device_quota(dev.c_str(), quota, used));
    EXPECT_EQ(quota, 8192);
    EXPECT_EQ(recorded(t), "");
  });
}

TEST_F(InitDevice, AQuotaThatIsNoMultipleOfEightIsRoundedDownToPages) {
  run([&](bpthread_t& t) {
    ASSERT_EQ(initDevice(true, dev.c_str(), 8199, vid_t(7)), 0) << recorded(t);
    int64_t quota = 0, used = 0;
    SM_EXPECT_OK(os_m::get_device_quota(dev.c_str(), quota, used));
    EXPECT_EQ(quota, 8192);
  });
}

TEST_F(InitDevice, MountingAgainKeepsTheVolumeAndItsLogicalId) {
  run([&](bpthread_t& t) {
    ASSERT_EQ(initDevice(true, dev.c_str(), 8192, vid_t(7)), 0) << recorded(t);
    lvid_t before;
    ASSERT_EQ(volumes(&before), 1u);
    SM_EXPECT_OK(os_m::dismount_dev(dev.c_str()));
    ASSERT_EQ(initDevice(false, dev.c_str(), 8192, vid_t(9)), 0) << recorded(t);
    lvid_t after;
    ASSERT_EQ(volumes(&after), 1u);
    EXPECT_EQ(after, before) << "no new logical id without formatting";
    EXPECT_EQ(mounted_as(after), vid_t(9));
  });
}

TEST_F(InitDevice, AFormattedDeviceWithoutAVolumeMountsEmpty) {
  run([&](bpthread_t& t) {
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), 8192, true));
    ASSERT_EQ(initDevice(false, dev.c_str(), 8192, vid_t(7)), 0) << recorded(t);
    EXPECT_EQ(volumes(), 0u);
    // Mounted all the same: formatting it again is refused.
    EXPECT_EQ(os_m::format_dev(dev.c_str(), 8192, true).err_num(), eALREADYMOUNTED);
  });
}

TEST_F(InitDevice, EachRefusalIsErrorThreeWithItsReason) {
  const int64_t saved_limit = sthread_init_t::max_os_file_size;
  struct refusal {
    const char* what;
    std::function<void()> before;  // on the server thread
    int32_t quota;
    vid_t vid;
    const char* reason;
    bool stays_mounted;  // dev mounted after the failure
    std::function<void()> after;
  };
  const std::string other = env.path("other");
  const refusal cases[] = {
      {"formatting a mounted device",
       [&] { ASSERT_EQ(initDevice(true, dev.c_str(), 8192, vid_t(7)), 0); }, 8192, vid_t(8),
       "device already mounted", true, [] {}},
      {"a quota past the largest file", [] { sthread_init_t::max_os_file_size = 1 << 20; }, 2048,
       vid_t(7), "device is too large for OS file interface", false,
       [&] { sthread_init_t::max_os_file_size = saved_limit; }},
      // The empty device mounts, the volume cannot take the number: the
      // device stays formatted and mounted, without a volume.
      {"a volume number another volume holds",
       [&] { ASSERT_EQ(initDevice(true, other.c_str(), 8192, vid_t(7)), 0); }, 8192, vid_t(7),
       "invalid volume id", true, [&] { EXPECT_EQ(volumes(), 0u); }},
      {"a transaction attached", [] { SM_EXPECT_OK(os_m::begin_xct()); }, 8192, vid_t(7),
       "in active transaction (not allowed)", false, [] { SM_EXPECT_OK(os_m::abort_xct()); }},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    run([&](bpthread_t& t) {
      c.before();
      t.GetErrMan()->Reset();
      EXPECT_EQ(initDevice(true, dev.c_str(), c.quota, c.vid), tarvSM_ERROR);
      const std::string text = recorded(t);
      EXPECT_NE(text.find("Storage Manager Error"), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_NE(text.find("initDevice"), std::string::npos) << "the place: " << text;
      EXPECT_EQ(t.GetErrMan()->GetInternalErrorCode(), tarvSM_ERROR);
      c.after();
      // Leaves the next case a clean device table.
      EXPECT_EQ(!os_m::dismount_dev(dev.c_str()).is_error(), c.stays_mounted);
      (void)os_m::dismount_dev(other.c_str());
    });
  }
}

}  // namespace
