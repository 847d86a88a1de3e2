// Device and volume calls of os_m on a running storage manager: format with
// its size limit, mount, list and dismount devices, quotas, the refusals of
// bad names and sizes, and the calls that need no transaction to be active.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "base/sm_stats_info.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log_base.h"
#include "recovery/chkpt.h"
#include "sthread.h"
#include "testing/sm_test_env.h"
#include "volume/device.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "volume/vol_fmt.h"
#include "xct/xct.h"

namespace {
namespace sm_vol_tests {

using sm_testing::sm_env;

uint64_t checkpoints() { return smlevel_0::stats->sm.log_chkpt_cnt; }

// Runs body while another transaction, not attached to the calling thread,
// is active.
void with_other_xct(const std::function<void()>& body) {
  SM_EXPECT_OK(os_m::begin_xct());
  xct_t* x = xct_t::me();
  xct_t::detach_from_me(x);
  body();
  xct_t::attach_to_me(x);
  SM_EXPECT_OK(os_m::commit_xct());
}

class SmDevice : public ::testing::Test {
 protected:
  void SetUp() override { env.start(); }

  // Formats and mounts a device without a volume.
  void mount_empty(const std::string& dev, int64_t kb = 1024) {
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kb, true));
    uint32_t count = 9;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(id, devid_t(dev.c_str()));
  }

  sm_env env;
};

TEST_F(SmDevice, FormatSizeLimitIsCheckedBeforeTheFrame) {
  const int64_t saved = sthread_init_t::max_os_file_size;
  sthread_init_t::max_os_file_size = int64_t{1} << 30;
  const int64_t limit_kb = (int64_t{1} << 30) / 1024;
  env.run([&] {
    const std::string dev = env.path("big");
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), limit_kb, true));
    EXPECT_EQ(os_m::format_dev(dev.c_str(), limit_kb + 1, true).err_num(), eDEVTOOLARGE);
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(os_m::format_dev(dev.c_str(), limit_kb + 1, true).err_num(), eDEVTOOLARGE);
    EXPECT_EQ(os_m::format_dev(dev.c_str(), 64, true).err_num(), eINTRANS);
    SM_EXPECT_OK(os_m::commit_xct());
  });
  sthread_init_t::max_os_file_size = saved;
}

TEST_F(SmDevice, NamesAndSizesFromCallersAreBounded) {
  env.run([&] {
    const std::string longest = env.path(std::string(255 - env.path("").size(), 'd'));
    ASSERT_EQ(longest.size(), 255u);
    const std::string too_long = longest + "x";
    const struct {
      const char* name;
      int64_t kb;
      uint32_t err;
    } cases[] = {
        {nullptr, 64, eBADARGUMENT},
        {"", 64, eBADARGUMENT},
        {too_long.c_str(), 64, eBADARGUMENT},
        {longest.c_str(), -8, eBADARGUMENT},
        // The page count must fit 32 bits.
        {longest.c_str(), (int64_t{UINT32_MAX} + 1) * 8, eBADARGUMENT},
        {longest.c_str(), 64, 0},
    };
    const int64_t saved = sthread_init_t::max_os_file_size;
    sthread_init_t::max_os_file_size = INT64_MAX;
    for (const auto& c : cases) {
      const w_rc_t rc = os_m::format_dev(c.name, c.kb, true);
      EXPECT_EQ(rc.err_num(), c.err) << (c.name ? c.name : "(null)") << " " << c.kb;
    }
    sthread_init_t::max_os_file_size = saved;

    uint32_t count = 0;
    devid_t id;
    EXPECT_EQ(os_m::mount_dev(too_long.c_str(), count, id).err_num(), eBADARGUMENT);
    SM_EXPECT_OK(os_m::mount_dev(longest.c_str(), count, id));
    const char** names = nullptr;
    devid_t* ids = nullptr;
    SM_EXPECT_OK(os_m::list_devices(names, ids, count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(names[0]), longest);
    delete[] names;
    delete[] ids;
    EXPECT_EQ(os_m::dismount_dev(too_long.c_str()).err_num(), eBADARGUMENT);
    SM_EXPECT_OK(os_m::dismount_dev(longest.c_str()));
  });
}

TEST_F(SmDevice, MountListQuotaAndDismountOfADeviceWithoutVolume) {
  env.run([&] {
    const char** names = reinterpret_cast<const char**>(1);
    devid_t* ids = reinterpret_cast<devid_t*>(1);
    uint32_t count = 7;
    SM_EXPECT_OK(os_m::list_devices(names, ids, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names, nullptr);

    const std::string a = env.path("a"), b = env.path("b");
    const uint64_t before = checkpoints();
    mount_empty(a, 1024);
    // A device without a volume is not worth a checkpoint.
    EXPECT_EQ(checkpoints(), before);
    mount_empty(b, 2048);
    EXPECT_EQ(os_m::format_dev(a.c_str(), 64, true).err_num(), eALREADYMOUNTED);

    SM_EXPECT_OK(os_m::list_devices(names, ids, count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(names[0]), a);
    EXPECT_EQ(std::string(names[1]), b);
    EXPECT_EQ(ids[1], devid_t(b.c_str()));
    delete[] names;
    delete[] ids;

    lvid_t* lvids = reinterpret_cast<lvid_t*>(1);
    SM_EXPECT_OK(os_m::list_volumes(a.c_str(), lvids, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lvids, nullptr);

    int64_t quota = 0, used = 1;
    SM_EXPECT_OK(os_m::get_device_quota(b.c_str(), quota, used));
    EXPECT_EQ(quota, 2048);
    EXPECT_EQ(used, 0);

    SM_EXPECT_OK(os_m::dismount_dev(a.c_str()));
    EXPECT_FALSE(io_m::is_mounted(a.c_str()));
    EXPECT_EQ(os_m::get_device_quota(a.c_str(), quota, used).err_num(), eDEVNOTMOUNTED);
    EXPECT_EQ(os_m::dismount_dev(a.c_str()).err_num(), eDEVNOTMOUNTED);
    SM_EXPECT_OK(os_m::dismount_all());
    EXPECT_FALSE(io_m::is_mounted(b.c_str()));
  });
}

TEST_F(SmDevice, MountOfAFileThatIsNoDeviceFails) {
  env.run([&] {
    uint32_t count = 0;
    devid_t id;
    EXPECT_TRUE(os_m::mount_dev(env.path("missing").c_str(), count, id).is_error());
    {
      std::ofstream junk(env.path("junk"));
      junk << std::string(16384, 'j');
    }
    EXPECT_EQ(os_m::mount_dev(env.path("junk").c_str(), count, id).err_num(), eBADFORMAT);
    const char** names = nullptr;
    devid_t* ids = nullptr;
    SM_EXPECT_OK(os_m::list_devices(names, ids, count));
    EXPECT_EQ(count, 0u);
  });
}

TEST_F(SmDevice, DismountsWaitForNoActiveTransaction) {
  env.run([&] {
    const std::string a = env.path("a");
    mount_empty(a);
    with_other_xct([&] {
      EXPECT_EQ(os_m::dismount_dev(a.c_str()).err_num(), eVOLBUSY);
      EXPECT_EQ(os_m::dismount_all().err_num(), eVOLBUSY);
      EXPECT_TRUE(io_m::is_mounted(a.c_str()));
    });
    SM_EXPECT_OK(os_m::begin_xct());
    // The calling thread's own transaction is refused by the frame.
    EXPECT_EQ(os_m::dismount_dev(a.c_str()).err_num(), eINTRANS);
    uint32_t count = 0;
    lvid_t* lvids = nullptr;
    // Listing may run inside a transaction.
    SM_EXPECT_OK(os_m::list_volumes(a.c_str(), lvids, count));
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::dismount_dev(a.c_str()));
  });
}

TEST_F(SmDevice, LidCacheSwitchStartsOnAndFollowsTheSetter) {
  bool on = false;
  SM_EXPECT_OK(os_m::lid_cache_enabled(on));
  EXPECT_TRUE(on);
  SM_EXPECT_OK(os_m::set_lid_cache_enable(false));
  SM_EXPECT_OK(os_m::lid_cache_enabled(on));
  EXPECT_FALSE(on);
  SM_EXPECT_OK(os_m::set_lid_cache_enable(true));
  SM_EXPECT_OK(os_m::lid_cache_enabled(on));
  EXPECT_TRUE(on);
}

TEST_F(SmDevice, NewLogicalVolumeIdsDiffer) {
  env.run([&] {
    lvid_t a, b;
    SM_EXPECT_OK(os_m::generate_new_lvid(a));
    SM_EXPECT_OK(os_m::generate_new_lvid(b));
    EXPECT_NE(a, lvid_t::null);
    EXPECT_NE(a, b);
  });
}

class SmVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  sm_env env;
};

// The directory's record of a store, read in a transaction of its own.
sinfo_s store_record(vid_t vid, uint32_t store) {
  sinfo_s si;
  SM_EXPECT_OK(os_m::begin_xct());
  sdesc_t* sd = nullptr;
  SM_EXPECT_OK(smlevel_3::dir->access(stid_t(vid, store), sd, NL));
  if (sd != nullptr) si = sd->sinfo();
  SM_EXPECT_OK(os_m::commit_xct());
  return si;
}

TEST_F(SmVolume, NewVolumeHasItsFixedStoresAndNoLogicalIds) {
  env.run([&] {
    EXPECT_NE(smlevel_3::dir->vol_dir().root(env.vid), lpid_t::null);
    const sinfo_s root = store_record(env.vid, os_m::root_index_store);
    EXPECT_EQ(root.stype, sinfo_s::t_index);
    EXPECT_EQ(root.ntype, sinfo_s::t_uni_btree);
    EXPECT_EQ(root.cc, smlevel_0::t_cc_kvl);
    EXPECT_EQ(root.nkc, 1u);
    const sinfo_s small = store_record(env.vid, os_m::small_store_store);
    EXPECT_EQ(small.stype, sinfo_s::t_1page);
    EXPECT_EQ(small.eff, 100);
    EXPECT_EQ(small.ntype, 0);
    EXPECT_EQ(small.cc, smlevel_0::t_cc_none);
    EXPECT_EQ(small.root, 0u);
    EXPECT_EQ(small.large_store, 0u);
    uint32_t highest = 0;
    SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, highest));
    EXPECT_EQ(highest, os_m::small_store_store);

    stid_t r;
    SM_EXPECT_OK(os_m::vol_root_index(env.lvid, r));
    EXPECT_EQ(r, stid_t(env.vid, 2));
    SM_EXPECT_OK(os_m::vol_root_index(vid_t(77), r));
    EXPECT_EQ(r, stid_t(vid_t(77), 2));
    EXPECT_EQ(os_m::vol_root_index(lvid_t(1, 2), r).err_num(), eBADVOL);

    bool has = true;
    SM_EXPECT_OK(os_m::has_logical_id_index(env.lvid, has));
    EXPECT_FALSE(has);
    EXPECT_FALSE(smlevel_4::lid->is_mounted(env.lvid));
    serial_t serial;
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(os_m::vol_root_index(env.lvid, serial).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(SmVolume, CreateRefusesBeforeWritingAnything) {
  env.run([&] {
    const std::string other = env.path("other");
    SM_EXPECT_OK(os_m::format_dev(other.c_str(), 1024, true));
    // Formatted but not mounted.
    EXPECT_EQ(os_m::create_vol(other.c_str(), lvid_t(5, 5), 1024).err_num(), eDEVNOTMOUNTED);
    volhdr_t hdr;
    SM_EXPECT_OK(vol_t::read_vhdr(other.c_str(), hdr));
    EXPECT_EQ(hdr.lvid(), lvid_t::null);

    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(other.c_str(), count, id));
    EXPECT_EQ(os_m::create_vol(other.c_str(), env.lvid, 1024).err_num(), eVOLEXISTS);
    EXPECT_EQ(os_m::create_vol(other.c_str(), lvid_t(5, 5), -8).err_num(), eBADARGUMENT);
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(os_m::create_vol(other.c_str(), lvid_t(5, 5), 1024).err_num(), eINTRANS);
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(vol_t::read_vhdr(other.c_str(), hdr));
    EXPECT_EQ(hdr.lvid(), lvid_t::null);

    // Given a local id, the volume is mounted under it.
    SM_EXPECT_OK(os_m::create_vol(other.c_str(), lvid_t(5, 5), 1024, false, vid_t(9)));
    EXPECT_EQ(io_m::get_vid(lvid_t(5, 5)), vid_t(9));
  });
}

TEST_F(SmVolume, ListQuotaAndMountAgain) {
  env.run([&] {
    const char* dev = env.device.c_str();
    uint32_t count = 0;
    lvid_t* lvids = nullptr;
    SM_EXPECT_OK(os_m::list_volumes(dev, lvids, count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(lvids[0], env.lvid);
    delete[] lvids;

    int64_t quota = 0, used = 0;
    SM_EXPECT_OK(os_m::get_volume_quota(env.lvid, quota, used));
    EXPECT_EQ(quota, sm_env::kDeviceKB);
    EXPECT_GT(used, 0);
    EXPECT_LT(used, quota);
    EXPECT_EQ(os_m::get_volume_quota(lvid_t(1, 2), quota, used).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::get_device_quota(dev, quota, used));
    EXPECT_EQ(quota, sm_env::kDeviceKB);
    EXPECT_EQ(used, sm_env::kDeviceKB);

    // Mounting what is mounted changes nothing, not even a checkpoint.
    const uint64_t before = checkpoints();
    devid_t id;
    count = 0;
    SM_EXPECT_OK(os_m::mount_dev(dev, count, id));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(io_m::get_vid(env.lvid), env.vid);
    EXPECT_EQ(io_m::num_vols(), 1);
    EXPECT_EQ(checkpoints(), before);

    // A second volume, under local id 12.
    const std::string other = env.path("other");
    SM_EXPECT_OK(os_m::format_dev(other.c_str(), 1024, true));
    SM_EXPECT_OK(os_m::mount_dev(other.c_str(), count, id));
    SM_EXPECT_OK(os_m::create_vol(other.c_str(), lvid_t(5, 5), 1024, false, vid_t(12)));

    SM_EXPECT_OK(os_m::dismount_dev(dev));
    EXPECT_EQ(io_m::get_vid(env.lvid), vid_t::null);
    EXPECT_FALSE(io_m::is_mounted(dev));
    // A local id that is an alias, or in use, is refused.
    EXPECT_EQ(os_m::mount_dev(dev, count, id, vid_t(vid_t::alias_bit | 3)).err_num(), eBADVOL);
    EXPECT_EQ(os_m::mount_dev(dev, count, id, vid_t(12)).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::dismount_dev(dev));
    // The mount of a volume is recorded by a checkpoint.
    const uint64_t before_mount = checkpoints();
    SM_EXPECT_OK(os_m::mount_dev(dev, count, id, vid_t(30)));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(io_m::get_vid(env.lvid), vid_t(30));
    EXPECT_GT(checkpoints(), before_mount);
    SM_EXPECT_OK(os_m::dismount_dev(dev));
    // Without a local id: the lowest free one.
    SM_EXPECT_OK(os_m::mount_dev(dev, count, id));
    EXPECT_EQ(io_m::get_vid(env.lvid), vid_t(1));
  });
}

TEST_F(SmVolume, DestroyLeavesTheDeviceEmptyAndMounted) {
  env.run([&] {
    const char* dev = env.device.c_str();
    with_other_xct([&] { EXPECT_EQ(os_m::destroy_vol(env.lvid).err_num(), eVOLBUSY); });
    EXPECT_EQ(io_m::get_vid(env.lvid), env.vid);
    EXPECT_EQ(os_m::destroy_vol(lvid_t(1, 2)).err_num(), eBADVOL);

    SM_EXPECT_OK(os_m::destroy_vol(env.lvid));
    EXPECT_EQ(io_m::get_vid(env.lvid), vid_t::null);
    EXPECT_TRUE(io_m::is_mounted(dev));
    uint32_t count = 1;
    lvid_t* lvids = nullptr;
    SM_EXPECT_OK(os_m::list_volumes(dev, lvids, count));
    EXPECT_EQ(count, 0u);
    int64_t quota = 0, used = 1;
    SM_EXPECT_OK(os_m::get_device_quota(dev, quota, used));
    EXPECT_EQ(quota, sm_env::kDeviceKB);
    EXPECT_EQ(used, 0);
    // The device takes a new volume, the same logical id included.
    SM_EXPECT_OK(os_m::create_vol(dev, env.lvid, sm_env::kDeviceKB));
    EXPECT_NE(io_m::get_vid(env.lvid), vid_t::null);
  });
}

TEST_F(SmVolume, LogicalIdIndexesAreAddedOnceAndRegisteredAtEveryMount) {
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 100, 50));
    bool has = false;
    SM_EXPECT_OK(os_m::has_logical_id_index(env.lvid, has));
    EXPECT_TRUE(has);
    EXPECT_TRUE(smlevel_4::lid->is_mounted(env.lvid));

    serial_t root;
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::vol_root_index(env.lvid, root));
    SM_EXPECT_OK(os_m::commit_xct());
    EXPECT_EQ(root.data().high(), 203u);  // local(101)

    // A second call changes nothing, whatever it reserves.
    uint32_t highest = 0;
    SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, highest));
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 7, 7));
    uint32_t highest_again = 0;
    SM_EXPECT_OK(io_m::max_store_id_in_use(env.vid, highest_again));
    EXPECT_EQ(highest_again, highest);
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::vol_root_index(env.lvid, root));
    SM_EXPECT_OK(os_m::commit_xct());
    EXPECT_EQ(root.data().high(), 203u);

    // The root index's logical id names store 2; the markers are there.
    SM_EXPECT_OK(os_m::begin_xct());
    lid_t lid(env.lvid, root);
    lid_m::lid_entry_t entry;
    vid_t vid;
    SM_EXPECT_OK(smlevel_4::lid->lookup(lid, entry, vid));
    EXPECT_EQ(entry.type(), lid_m::t_snum);
    EXPECT_EQ(entry.snum(), os_m::root_index_store);
    lid_t marker(env.lvid, serial_t(100, false));
    SM_EXPECT_OK(smlevel_4::lid->lookup(marker, entry, vid));
    EXPECT_EQ(entry.type(), lid_m::t_max);
    lid_t remote_marker(env.lvid, serial_t(50, true));
    SM_EXPECT_OK(smlevel_4::lid->lookup(remote_marker, entry, vid));
    EXPECT_EQ(entry.type(), lid_m::t_max);
    // New serials start above the reserved ones.
    serial_t first;
    SM_EXPECT_OK(smlevel_4::lid->generate_new_serials(env.lvid, vid, 1, first, lid_m::t_local_ref));
    EXPECT_GT(first.data().high(), 203u);
    SM_EXPECT_OK(
        smlevel_4::lid->generate_new_serials(env.lvid, vid, 1, first, lid_m::t_remote_ref));
    EXPECT_GT(first.data().high(), serial_t(50, true).data().high());
    SM_EXPECT_OK(os_m::commit_xct());

    // Dismounting unregisters the volume; mounting registers it again.
    SM_EXPECT_OK(os_m::dismount_dev(env.device.c_str()));
    EXPECT_FALSE(smlevel_4::lid->is_mounted(env.lvid));
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
    EXPECT_TRUE(smlevel_4::lid->is_mounted(env.lvid));
    SM_EXPECT_OK(os_m::has_logical_id_index(env.lvid, has));
    EXPECT_TRUE(has);
  });
}

TEST_F(SmVolume, LogicalIdCallsNeedAMountedVolumeAndNoTransaction) {
  env.run([&] {
    bool has = false;
    EXPECT_EQ(os_m::add_logical_id_index(lvid_t(1, 2), 1, 1).err_num(), eBADVOL);
    EXPECT_EQ(os_m::has_logical_id_index(lvid_t(1, 2), has).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(os_m::add_logical_id_index(env.lvid, 1, 1).err_num(), eINTRANS);
    EXPECT_EQ(os_m::has_logical_id_index(env.lvid, has).err_num(), eINTRANS);
    SM_EXPECT_OK(os_m::commit_xct());
    serial_t serial;
    // The root index's id is read inside a transaction.
    EXPECT_EQ(os_m::vol_root_index(env.lvid, serial).err_num(), eNOTRANS);
    SM_EXPECT_OK(os_m::has_logical_id_index(env.lvid, has));
    EXPECT_FALSE(has);
    // Nothing was left running.
    EXPECT_EQ(xct_t::num_active_xcts(), 0u);
  });
}

// A volume that a transaction holds IX stays mounted, its device in the
// table and its logical ids registered, when the lock is consulted.
TEST_F(SmVolume, DismountKeepsAVolumeATransactionMayWrite) {
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(smlevel_0::lm->lock(lockid_t(env.vid), IX, t_long, WAIT_IMMEDIATE));
    xct_t* x = xct_t::me();
    xct_t::detach_from_me(x);
    SM_EXPECT_OK(os_m::_dismount_dev(env.device.c_str(), false));
    EXPECT_TRUE(io_m::is_mounted(env.device.c_str()));
    EXPECT_TRUE(smlevel_4::lid->is_mounted(env.lvid));
    EXPECT_EQ(io_m::get_vid(env.lvid), env.vid);
    xct_t::attach_to_me(x);
    SM_EXPECT_OK(os_m::commit_xct());
    // Without the lock it goes.
    SM_EXPECT_OK(os_m::_dismount_dev(env.device.c_str(), false));
    EXPECT_FALSE(io_m::is_mounted(env.device.c_str()));
    EXPECT_FALSE(smlevel_4::lid->is_mounted(env.lvid));
  });
}

// A device mounted under one path (restart's, the log's name for it, which
// a volume a prepared transaction may write keeps mounted) is mounted by
// another path to the same file as the device it is: its volume, and no
// second entry in the device table.
TEST_F(SmVolume, AnotherPathToAMountedDeviceMountsThatDevice) {
  env.run([&] {
    const std::string link = env.path("link");
    ASSERT_EQ(::symlink(env.device.c_str(), link.c_str()), 0);
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(smlevel_0::lm->lock(lockid_t(env.vid), IX, t_long, WAIT_IMMEDIATE));
    xct_t* x = xct_t::me();
    xct_t::detach_from_me(x);
    SM_EXPECT_OK(os_m::_dismount_dev(env.device.c_str(), false));
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(link.c_str(), count, id, env.vid));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(id, devid_t(env.device.c_str()));
    EXPECT_EQ(io_m::get_vid(env.lvid), env.vid);
    EXPECT_EQ(io_m::num_vols(), 1);
    const char** names = nullptr;
    devid_t* ids = nullptr;
    SM_EXPECT_OK(os_m::list_devices(names, ids, count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(names[0]), env.device);
    delete[] names;
    delete[] ids;
    xct_t::attach_to_me(x);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// ---------------------------------------------------------------- damage

// Bytes of a device file, read and written outside the storage manager as
// damage would change them.
std::string file_bytes(const std::string& path, int64_t at, size_t n) {
  std::string b(n, '\0');
  std::ifstream f(path, std::ios::binary);
  f.seekg(at);
  f.read(b.data(), static_cast<std::streamsize>(n));
  return b;
}
void put_file_bytes(const std::string& path, int64_t at, const std::string& b) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// The header block with num_exts changed, written over both copies.
void set_header_extents(const std::string& dev, uint32_t num_exts) {
  std::string block = file_bytes(dev, volhdr_t::block_offset, volhdr_t::block_size);
  volhdr_t hdr;
  ASSERT_TRUE(hdr.parse_block(block.data()));
  hdr.set_num_exts(num_exts);
  ASSERT_FALSE(hdr.format_block(block.data()).is_error());
  put_file_bytes(dev, 0, block);
  put_file_bytes(dev, volhdr_t::block_offset, block);
}

// Formats, mounts and makes a volume on dev (lvid), and commits a record
// "kept!" in a new file on it (on_dev) and one on env's volume (on_env).
void volume_with_records(sm_env& env, const std::string& dev, const lvid_t& lvid, rid_t& on_dev,
                         rid_t& on_env) {
  env.run([&] {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), sm_env::kDeviceKB, true));
    SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
    SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lvid, sm_env::kDeviceKB));
    SM_EXPECT_OK(os_m::begin_xct());
    for (auto [vid, rid] : {std::pair{io_m::get_vid(lvid), &on_dev}, std::pair{env.vid, &on_env}}) {
      stid_t fid;
      SM_EXPECT_OK(os_m::create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0));
      SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), 5, vec_t("kept!", 5), *rid, serial_t::null));
    }
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// The record's body, or the error that pinning it met.
std::string body_of(const rid_t& rid) {
  pin_i p;
  w_rc_t rc = p.pin(rid, 0);
  return rc.is_error() ? std::string("error ") + std::to_string(rc.err_num())
                       : std::string(p.body(), p.length());
}

// A volume whose extent map, store map or header is damaged is refused when
// it is mounted, with eBADFORMAT and a line in the error log naming the
// volume and the page; the process and the other volume go on, and the
// same volume mounts again once the damage is undone.
TEST_F(SmVolume, DamagedMapOrHeaderRefusesTheVolumeAndTheOtherGoesOn) {
  constexpr int64_t page = 8192;
  const struct {
    const char* what;
    int64_t offset;   // of the byte changed, or -1: the header
    uint8_t bits;     // xor-ed into it
    bool zero_check;  // the page's check is zeroed too
    const char* logged;
  } cases[] = {
      {"extent map, one bit of an entry", 1 * page + 60 + 20 * 7 + 5, 0x10, false,
       "extent-map page 1 is damaged"},
      {"store map, one bit of an entry", 2 * page + 60 + 12 * 3 + 1, 0x01, false,
       "store-map page 2 is damaged"},
      {"store map, one bit and the check zeroed", 2 * page + 60 + 12 * 3 + 3, 0x80, true,
       "store-map page 2 is damaged"},
      {"extent map, its kind", 1 * page + 51, 0x04, false, "extent-map page 1 is damaged"},
      {"header with fewer extents than the stores use", -1, 0, false,
       "its header gives 2 extents, its file holds "},
  };
  const std::string dev2 = env.path("dev2");
  const lvid_t lvid2(0x7f000001, 99);
  rid_t kept, other;
  volume_with_records(env, dev2, lvid2, kept, other);
  env.run([&] { SM_EXPECT_OK(os_m::dismount_dev(dev2.c_str())); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = file_bytes(dev2, 0, 3 * page);
    if (c.offset < 0) {
      set_header_extents(dev2, 2);
    } else {
      std::string b = file_bytes(dev2, c.offset, 1);
      b[0] = static_cast<char>(b[0] ^ c.bits);
      put_file_bytes(dev2, c.offset, b);
      if (c.zero_check) put_file_bytes(dev2, c.offset / page * page + 10, std::string(2, '\0'));
    }
    env.run([&] {
      uint32_t count = 0;
      devid_t id;
      EXPECT_EQ(os_m::mount_dev(dev2.c_str(), count, id).err_num(), eBADFORMAT);
      EXPECT_EQ(io_m::get_vid(lvid2), vid_t::null);
      // The other volume is served as before.
      SM_EXPECT_OK(os_m::begin_xct());
      EXPECT_EQ(body_of(other), "kept!");
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::dismount_dev(dev2.c_str()));
    });
    EXPECT_NE(env.errlog_text().find("volume " + dev2 + " refused: " + c.logged), std::string::npos)
        << env.errlog_text();

    put_file_bytes(dev2, 0, before);
    env.run([&] {
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev2.c_str(), count, id));
      SM_EXPECT_OK(os_m::begin_xct());
      // Mounted under the volume number free now.
      const rid_t at(lpid_t(io_m::get_vid(lvid2), kept.pid.store(), kept.pid.page), kept.slot);
      EXPECT_EQ(body_of(at), "kept!");
      SM_EXPECT_OK(os_m::commit_xct());
      SM_EXPECT_OK(os_m::dismount_dev(dev2.c_str()));
    });
  }
}

// Restart mounts the volumes its log names without the map check (its redo
// may yet rebuild a torn map page). A map page damaged while the server was
// down, which the log does not rebuild, refuses the volume at restart's
// remount and at a mount for use; the process and the other volume go on.
TEST_F(SmVolume, MapDamagedWhileDownIsRefusedAfterRestartAndTheOtherGoesOn) {
  constexpr int64_t page = 8192;
  const std::string dev2 = env.path("dev2");
  const lvid_t lvid2(0x7f000001, 98);
  rid_t kept, other;
  volume_with_records(env, dev2, lvid2, kept, other);
  env.run([&] {
    // Every page on disk and a checkpoint after: restart's redo has nothing
    // to rebuild on the maps.
    SM_EXPECT_OK(os_m::force_buffers());
    smlevel_1::chkpt->take();
  });
  env.stop(false);
  std::string b = file_bytes(dev2, 1 * page + 60 + 20 * 7 + 5, 1);
  b[0] = static_cast<char>(b[0] ^ 0x10);
  put_file_bytes(dev2, 1 * page + 60 + 20 * 7 + 5, b);
  env.start();
  env.run([&] {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
    const w_rc_t rc = os_m::mount_dev(dev2.c_str(), count, id);
    EXPECT_EQ(rc.err_num(), eBADFORMAT) << rc;
    EXPECT_EQ(io_m::get_vid(lvid2), vid_t::null);
    SM_EXPECT_OK(os_m::begin_xct());
    // The other volume is served, and takes new pages.
    EXPECT_EQ(body_of(other), "kept!");
    stid_t fid;
    rid_t r;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), 5, vec_t("new", 3), r, serial_t::null));
    SM_EXPECT_OK(os_m::commit_xct());
  });
  EXPECT_NE(env.errlog_text().find("volume " + dev2 + " refused: extent-map page 1 is damaged"),
            std::string::npos)
      << env.errlog_text();
}

// ------------------------------------------------- copies of a device

namespace fs = std::filesystem;

// Mounts dev; the error of the mount.
w_rc_t mount(const std::string& dev) {
  uint32_t count = 0;
  devid_t id;
  return os_m::mount_dev(dev.c_str(), count, id);
}

// The body of the record at rid's place on the volume lvid as mounted now,
// in a transaction of its own.
std::string body_on(const lvid_t& lvid, const rid_t& rid) {
  SM_EXPECT_OK(os_m::begin_xct());
  const std::string b =
      body_of(rid_t(lpid_t(io_m::get_vid(lvid), rid.pid.store(), rid.pid.page), rid.slot));
  SM_EXPECT_OK(os_m::commit_xct());
  return b;
}

// After a clean shutdown no checkpoint names a device, and the log's
// identity file records where each volume's header stood at its last mount
// or dismount: an older copy of a device put back (work committed on it
// since) is refused at its mount with the start's one line and nothing
// written, while a device dismounted earlier and moved, used nowhere else,
// mounts; and so does the newer device once put back.
TEST_F(SmVolume, AnOlderCopyOfADevicePutBackAfterACleanShutdownIsRefused) {
  const std::string dev2 = env.path("dev2"), dev3 = env.path("dev3");
  const lvid_t lvid2(0x7f000001, 97), lvid3(0x7f000001, 96);
  rid_t kept2, kept3, other;
  volume_with_records(env, dev2, lvid2, kept2, other);
  volume_with_records(env, dev3, lvid3, kept3, other);
  // dev3 stays dismounted while the log goes on.
  env.run([&] { SM_EXPECT_OK(os_m::dismount_dev(dev3.c_str())); });
  env.stop(true);
  fs::copy_file(dev2, env.path("dev2.old"));

  rid_t later;
  env.start();
  env.run([&] {
    SM_EXPECT_OK(mount(env.device));
    SM_EXPECT_OK(mount(dev2));
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t file(io_m::get_vid(lvid2), kept2.stid().store);
    SM_EXPECT_OK(os_m::create_rec(file, vec_t(), 5, vec_t("later", 5), later, serial_t::null));
    SM_EXPECT_OK(os_m::commit_xct());
  });
  env.stop(true);
  fs::copy_file(dev2, env.path("dev2.new"));
  fs::copy_file(env.path("dev2.old"), dev2, fs::copy_options::overwrite_existing);
  fs::rename(dev3, env.path("moved3"));

  env.start();
  env.run([&] {
    SM_EXPECT_OK(mount(env.device));
    const w_rc_t rc = mount(dev2);
    EXPECT_EQ(rc.err_num(), eLOGMISMATCH) << rc;
    EXPECT_EQ(io_m::get_vid(lvid2), vid_t::null);
    const std::string& line = os_m::start_refusal();
    EXPECT_TRUE(std::regex_match(
        line, std::regex("the device " + dev2 +
                         " was last written at partition [0-9]+ offset [0-9]+, before partition "
                         "[0-9]+ offset [0-9]+ that the log in " +
                         env.path("log") +
                         " recorded for it: the device is older than the log; put back the "
                         "device that was used with the log last")))
        << line;
    SM_EXPECT_OK(mount(env.path("moved3")));
    EXPECT_EQ(body_on(lvid3, kept3), "kept!");
  });
  volhdr_t refused, old;
  ASSERT_FALSE(vol_t::read_vhdr(dev2.c_str(), refused).is_error());
  ASSERT_FALSE(vol_t::read_vhdr(env.path("dev2.old").c_str(), old).is_error());
  EXPECT_EQ(refused.log_seen(), old.log_seen()) << "a refused mount writes nothing";

  fs::copy_file(env.path("dev2.new"), dev2, fs::copy_options::overwrite_existing);
  env.run([&] {
    SM_EXPECT_OK(mount(dev2));
    EXPECT_EQ(body_on(lvid2, kept2), "kept!");
    EXPECT_EQ(body_on(lvid2, later), "later");
  });
  log_base::forget_refusal();
}

// An identity file as older builds wrote it, the identity alone, is read
// as recording no position; the next mount and dismount record theirs.
TEST_F(SmVolume, AnIdentityFileWithoutPositionsIsReadAndTakesThem) {
  env.stop(true);
  const std::string path = env.path("log") + "/identity";
  std::string text;
  std::getline(std::ifstream(path), text);
  ASSERT_EQ(text.size(), 16u);
  std::ofstream(path, std::ios::trunc) << text << "\n";
  env.start();
  env.run([&] { SM_EXPECT_OK(mount(env.device)); });
  env.stop(true);
  std::ifstream in(path);
  std::string first, second, rest;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, rest);
  EXPECT_EQ(first, text);
  EXPECT_TRUE(std::regex_match(second, std::regex("7f000001\\.00000001 [0-9]+\\.[0-9]+")))
      << second;
  EXPECT_TRUE(rest.empty()) << rest;
}

}  // namespace sm_vol_tests
}  // namespace
