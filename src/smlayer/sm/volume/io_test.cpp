// Tests of the I/O manager: the mount table and its limits, mount and
// dismount records, page reads, store requests, page walks with locks,
// page and store allocation with the extent-information cache, and a
// volume written, dismounted and mounted again.
#include "volume/io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "errlog.h"
#include "sthread_test_util.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "vtable_info.h"
#include "w_testing.h"

using vol_testing::vol_world;

namespace {

class IoMount : public ::testing::Test {
 protected:
  // A small volume (two extents) on its own device, not mounted.
  std::string device(const std::string& name, uint32_t npages = 16) {
    // The device must be formatted before a volume can be put on it. Long volume ids count up from
    // 1.1 within a test, so the first device made there holds lvid 1.1; several tests compare
    // against that value and so depend on the order of their device() calls.
    const std::string p = world.path(name.c_str());
    W_COERCE(vol_t::format_dev(p.c_str(), npages, true));
    W_COERCE(vol_t::format_vol(p.c_str(), lvid_t(1, ++_lvids), npages, false));
    return p;
  }
  // Numbers of the mounted volumes in slot order, not in order of number or of mounting. Each name
  // buffer has 256 bytes, room for the 255 characters get_vols may write and the terminator;
  // storage is never resized, so the pointers into it stay valid.
  std::vector<uint16_t> mounted() {
    std::vector<char> storage(20 * 256);
    std::vector<char*> names;
    for (int i = 0; i < 20; i++) names.push_back(storage.data() + i * 256);
    vid_t vids[20];
    int n = 0;
    EXPECT_FALSE(io_m::get_vols(0, 20, names.data(), vids, n).is_error());
    return std::vector<uint16_t>(vids, vids + n);
  }

  vol_world world;
  // Last long id given out; it is raised before use, so ids start at 1.
  uint32_t _lvids = 0;
};

// Fills every slot of the mount table, then checks that a 21st mount is refused with eNVOL and
// leaves the table as it was.
TEST_F(IoMount, TwentyVolumesAndNoMore) {
  std::vector<std::string> devs;
  for (int i = 1; i <= 21; i++) devs.push_back(device(w_testing::numbered("d", i)));
  // Each mounted volume keeps one of the 20 handles of the thread file
  // interface open; mounting reads the header before taking its own.
  for (uint16_t i = 1; i <= 20; i++) {
    const w_rc_t rc = io_m::mount(devs[i - 1].c_str(), vid_t(i));
    ASSERT_FALSE(rc.is_error()) << i << " " << rc;
  }
  EXPECT_EQ(io_m::num_vols(), 20);
  EXPECT_EQ(io_m::mount(devs[20].c_str(), vid_t(21)).err_num(), eNVOL);
  EXPECT_EQ(io_m::num_vols(), 20);
  EXPECT_FALSE(io_m::is_mounted(vid_t(21)));
  EXPECT_EQ(mounted().size(), 20u);
  // The checkpoint hold must be given back on every way out of mount, including the refused one,
  // or the count would stay above 0.
  EXPECT_EQ(world.xct.chkpt_held, 0);
}

// Three refusals in turn: the number is taken, the device is taken, the number is null. The danger
// is in the first one: cleaning up after the failed mount by volume number would throw out the
// pages of the volume that rightly holds number 1.
TEST_F(IoMount, NumberOrDeviceInUseIsRefusedAndFirstVolumeKeepsItsPages) {
  const std::string first = device("a");
  ASSERT_FALSE(io_m::mount(first.c_str(), vid_t(1)).is_error());
  // A dirty page of the first volume in the pool.
  extlink_p page;
  ASSERT_FALSE(page.fix(lpid_t(vid_t(1), 0, 1), LATCH_EX).is_error());
  page.unfix_dirty();
  ASSERT_EQ(world.pool.resident(vid_t(1)), 1);

  EXPECT_EQ(io_m::mount(device("b").c_str(), vid_t(1)).err_num(), eALREADYMOUNTED);
  EXPECT_EQ(io_m::mount(first.c_str(), vid_t(2)).err_num(), eALREADYMOUNTED);
  EXPECT_EQ(io_m::mount(device("c").c_str(), vid_t::null).err_num(), eBADVOL);
  // The dirty page must survive all three refusals; it has not been written yet, so dropping it
  // would lose the change.
  EXPECT_EQ(world.pool.resident(vid_t(1)), 1);
  EXPECT_EQ(io_m::num_vols(), 1);
  // Still the id of device "a"; device "b" was formatted with 1.2, so a slot overwritten by the
  // refused mount would show here.
  EXPECT_EQ(io_m::get_lvid(vid_t(1)), lvid_t(1, 1));
}

// Volumes formatted before map pages were sealed hold them with a check of
// 0 until their first change. Such a page is read as long as it holds
// exactly what formatting wrote; with one bit changed it is damage, and the
// volume is refused at mount.
TEST_F(IoMount, UnsealedMapPagesAsFormattedAreReadAndDamagedOnesRefused) {
  const std::string dev = device("old", 64 * 8);
  // Overwrites bytes of the device file in place. Opening for both input and output keeps the
  // existing contents, where output alone would truncate the file. It is called only while the
  // volume is not mounted, so no page in the pool can hide or overwrite the change.
  auto put = [&](int64_t at, const std::string& b) {
    std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  };
  const std::string no_check(2, '\0');
  // Pages are 8192 bytes and the two-byte check sits at offset 10, so for page 1 the zeros go to
  // bytes 8202 and 8203.
  for (const int64_t page : {1, 2}) put(page * 8192 + 10, no_check);

  ASSERT_FALSE(io_m::mount(dev.c_str(), vid_t(4)).is_error());
  page_s& buf = *vol_testing::scratch_page(0);
  for (const uint32_t page : {1u, 2u}) {
    SCOPED_TRACE(page);
    ASSERT_FALSE(io_m::read_page(lpid_t(vid_t(4), 0, page), buf).is_error());
    // Reading does not seal the page: the check comes back as the 0 found on disk.
    EXPECT_EQ(buf.check(), 0);
  }
  ASSERT_FALSE(io_m::dismount(vid_t(4), true).is_error());

  // One bit of a store entry, the check still 0.
  put(2 * 8192 + 60 + 12 * 5, std::string(1, '\x01'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(io_m::mount(dev.c_str(), vid_t(4)).err_num(), eBADFORMAT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("store-map page 2 is damaged"),
            std::string::npos);
  // The refusal comes after the device was opened, and must leave no half-mounted volume in the
  // table.
  EXPECT_FALSE(io_m::is_mounted(vid_t(4)));
}

// Slots are filled from the lowest free one. Volumes 1 and 2 take slots 0 and 1, the dismount
// empties slot 0, and volume 7 moves into it, so listings show 7 before 2.
TEST_F(IoMount, FreedSlotIsReusedAndRowsFollowSlots) {
  ASSERT_FALSE(io_m::mount(device("a").c_str(), vid_t(1)).is_error());
  ASSERT_FALSE(io_m::mount(device("b").c_str(), vid_t(2)).is_error());
  ASSERT_FALSE(io_m::dismount(vid_t(1)).is_error());
  ASSERT_FALSE(io_m::mount(device("c").c_str(), vid_t(7)).is_error());
  EXPECT_EQ(mounted(), (std::vector<uint16_t>{7, 2}));
  vtable_info_array_t rows;
  EXPECT_EQ(io_m::collect(rows), 0);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_STREQ(rows[0][0], "7");
  EXPECT_STREQ(rows[1][0], "2");
  EXPECT_STREQ(rows[0][3], "0");  // no reads yet
  // Number 1 is no longer mounted even though its old slot is in use again: lookup goes by volume
  // number, not by slot.
  EXPECT_EQ(io_m::dismount(vid_t(1)).err_num(), eBADVOL);
}

// With 1, 2 and 4 mounted the answer is the gap at 3, not the number after the highest.
TEST_F(IoMount, NewVolumeNumberIsTheLowestFree) {
  for (uint16_t i : {1, 2, 4}) {
    ASSERT_FALSE(io_m::mount(device(w_testing::numbered("d", i)).c_str(), vid_t(i)).is_error());
  }
  vid_t vid;
  ASSERT_FALSE(io_m::get_new_vid(vid).is_error());
  EXPECT_EQ(vid, vid_t(3));
}

// Each mount or dismount record carries the position of the one before it, giving a chain that can
// be followed backwards. The first has prev 0, the second points at record 1, the third at record
// 2, and the manager is left remembering the third.
TEST_F(IoMount, MountAndDismountRecordsChainThroughPreviousLsn) {
  const std::string a = device("a"), b = device("b");
  world.xct.records.clear();
  ASSERT_FALSE(io_m::mount(a.c_str(), vid_t(1)).is_error());
  ASSERT_FALSE(io_m::mount(b.c_str(), vid_t(2)).is_error());
  ASSERT_FALSE(io_m::dismount(vid_t(1)).is_error());
  EXPECT_EQ(world.xct.records, (std::vector<std::string>{"mount_vol " + a + " 1 prev 0",
                                                         "mount_vol " + b + " 2 prev 1",
                                                         "dismount_vol " + a + " 1 prev 2"}));
  EXPECT_EQ(io_m::GetLastMountLSN(), lsn_t(2, 3));
  // Every anchor taken on entering the monitor was released on leaving it.
  EXPECT_EQ(world.xct.anchors, 0);
}

TEST_F(IoMount, DismountAllWarnsForEachVolumeAndZeroesCounters) {
  const std::string logfile = world.path("errlog");
  auto log = std::make_unique<ErrLog>("io_test", log_to_unix_file, logfile.c_str(), log_info);
  // The log is installed before the mounts so that the warnings of dismount_all land in a file the
  // test can read.
  vol_env::errlog = log.get();
  ASSERT_FALSE(io_m::mount(device("a").c_str(), vid_t(1)).is_error());
  ASSERT_FALSE(io_m::mount(device("b").c_str(), vid_t(5)).is_error());
  extlink_p page;
  ASSERT_FALSE(page.fix(lpid_t(vid_t(5), 0, 1), LATCH_SH).is_error());
  page.unfix();
  EXPECT_GT(io_m::disk_reads(), 0u);
  ASSERT_FALSE(io_m::dismount_all().is_error());
  // The global pointer is cleared before the log is destroyed, so nothing can write through a
  // dangling pointer. Destroying the log before the file is opened below makes sure its text has
  // been written out.
  vol_env::errlog = nullptr;
  log.reset();
  EXPECT_EQ(io_m::num_vols(), 0);
  // The counts were above 0 just before, so dismount_all itself must have cleared them.
  EXPECT_EQ(io_m::disk_reads(), 0u);
  EXPECT_EQ(io_m::disk_writes(), 0u);
  std::ifstream f(logfile);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (const char* w : {"warning: volume 1 still mounted\n         automatic dismount",
                        "warning: volume 5 still mounted\n         automatic dismount"}) {
    EXPECT_NE(text.find(w), std::string::npos) << text;
  }
}

// The I/O manager's end dismounts what is still mounted and clears the
// read and write counts, also after a program took back the record it had
// lent (the process's own takes its place).
TEST_F(IoMount, EndAfterALentRecordWasTakenBackDismountsAndClearsTheProcesssCounts) {
  // Keeps hold of the process's own record, since the global pointer is about to be moved to the
  // lent one.
  sm_stats_info_t* const process = smlevel_0::stats;
  sm_stats_info_t lent;
  smlevel_0::stats = &lent;
  ASSERT_FALSE(io_m::mount(device("a").c_str(), vid_t(1)).is_error());
  // Planted directly in the process's record while the lent one is installed. A manager that
  // remembered the lent record from mount time would clear the wrong one and leave this 3
  // standing.
  process->sm.vol_reads = 3;
  smlevel_0::stats = nullptr;
  // Runs the manager's destructor with volume 1 still mounted and no record installed by the
  // program.
  world.io.reset();
  EXPECT_EQ(io_m::num_vols(), 0);
  EXPECT_EQ(process->sm.vol_reads, 0u);
}

TEST_F(IoMount, DevicesPassToTheDeviceTable) {
  const std::string a = device("a", 64);
  // Starts at a wrong value so that the 1 checked below must have been written by mount_dev.
  unsigned count = 9;
  ASSERT_FALSE(io_m::mount_dev(a.c_str(), count).is_error());
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(io_m::is_mounted(a.c_str()));
  lvid_t lvid;
  ASSERT_FALSE(io_m::get_lvid(a.c_str(), lvid).is_error());
  EXPECT_EQ(lvid, lvid_t::null);  // its volume is not mounted
  ASSERT_FALSE(io_m::mount(a.c_str(), vid_t(3)).is_error());
  ASSERT_FALSE(io_m::get_lvid(a.c_str(), lvid).is_error());
  EXPECT_EQ(lvid, lvid_t(1, 1));
  int64_t quota = 0, used = 0;
  ASSERT_FALSE(io_m::get_device_quota(a.c_str(), quota, used).is_error());
  // 64 pages of 8 KB are 512 KB. The volume was formatted with the same 64 pages, so it uses the
  // whole quota.
  EXPECT_EQ(quota, 512);
  EXPECT_EQ(used, 8 * 64);  // the mounted volume's quota
  EXPECT_EQ(io_m::get_lvid(world.path("none").c_str(), lvid).err_num(), eDEVNOTMOUNTED);
  ASSERT_FALSE(io_m::dismount_dev(a.c_str()).is_error());
  EXPECT_FALSE(io_m::is_mounted(a.c_str()));
}

// A mounted volume of 64 extents with the full set of stand-ins.
class IoVolume : public ::testing::Test {
 protected:
  // Builds and mounts volume 6 with 512 pages in 64 extents of 8. The first extent is taken by the
  // volume's own pages, so stores can use extents 1 to 63, and the first page a store can get is
  // page 8. The records of the setup are dropped so that tests see only their own.
  void SetUp() override {
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
    world.xct.records.clear();
  }
  // Valid only while volume 6 is mounted: _find gives null otherwise and the result is
  // dereferenced unchecked.
  vol_t& v() { return *io_m::_find(vid_t(kVol)); }
  // The extent count comes before the fill factor here, the reverse of create_store: new_store(2,
  // 5) means two extents and a fill factor of 5. In a fresh volume the first store gets extent 1.
  stid_t new_store(uint32_t exts = 1, int eff = 100,
                   smlevel_0::store_flag_t flags = smlevel_0::st_regular) {
    stid_t stid;
    W_COERCE(io_m::create_store(vid_t(kVol), eff, flags, stid, 0, exts));
    return stid;
  }
  // The cached extent and free-page estimate of a store, or {0, 0} when it has no entry. The two
  // cannot be confused, because extent 0 never belongs to one of these stores.
  std::pair<uint32_t, int32_t> cached(const stid_t& stid) {
    uint32_t ext = 0;
    int32_t nfree = 0;
    if (!io_m::_lookup_extent_info_cache(stid, ext, nfree)) return {0, 0};
    return {ext, nfree};
  }

  static constexpr uint16_t kVol = 6;
  vol_world world;
};

TEST_F(IoVolume, PageReadsCountAndUnmountedVolumesAreRefused) {
  page_s& buf = *vol_testing::scratch_page(0);
  const uint32_t reads = io_m::disk_reads();
  EXPECT_EQ(io_m::read_page(lpid_t(vid_t(9), 0, 1), buf).err_num(), eBADVOL);
  // A request refused for want of a volume is not counted as a read.
  EXPECT_EQ(io_m::disk_reads(), reads);
  ASSERT_FALSE(io_m::read_page(lpid_t(vid_t(kVol), 0, 1), buf).is_error());
  EXPECT_EQ(io_m::disk_reads(), reads + 1);
  EXPECT_EQ(buf.pid(), lpid_t(vid_t(kVol), 0, 1));
  // Page 512 is the first one past the end, as pages run from 0 to 511.
  EXPECT_FALSE(io_m::is_valid_page(lpid_t(vid_t(kVol), 1, 64 * 8)));
  EXPECT_FALSE(io_m::is_valid_page(lpid_t(vid_t(9), 1, 8)));
}

// Page numbers come from bytes on disk (extent links, store entries,
// record descriptors, tree entries): one that names the header page or lies
// past the volume's end is refused without a read, never asserted.
TEST_F(IoVolume, PagesOutsideTheVolumeAreRefusedUnread) {
  page_s& buf = *vol_testing::scratch_page(0);
  page_s* bufs[8];
  for (int i = 0; i < 8; ++i) bufs[i] = vol_testing::scratch_page(i);
  const uint32_t reads = io_m::disk_reads();
  // The header page, the first page past the end, one further inside the extent that would follow,
  // and the largest page number.
  for (const uint32_t page : {0u, 64u * 8, 64u * 8 + 7, 0xFFFFFFFFu}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(io_m::read_page(lpid_t(vid_t(kVol), 5, page), buf).err_num(), eBADFORMAT);
  }
  // Pages 508 to 515: the first four belong to the volume and the last four do not, so checking
  // only the first page would not be enough.
  EXPECT_EQ(io_m::read_many_pages(lpid_t(vid_t(kVol), 5, 64 * 8 - 4), bufs, 8).err_num(),
            eBADFORMAT);
  // The end of this range wraps in 32 bits: 0xFFFFFFFC + 8 is 4, which looks like a page inside
  // the volume. The bound check must not be done on the wrapped sum.
  EXPECT_EQ(io_m::read_many_pages(lpid_t(vid_t(kVol), 5, 0xFFFFFFFCu), bufs, 8).err_num(),
            eBADFORMAT);
  EXPECT_EQ(io_m::read_many_pages(lpid_t(vid_t(kVol), 5, 0), bufs, 2).err_num(), eBADFORMAT);
  EXPECT_EQ(io_m::disk_reads(), reads);
  // The last pages of the volume are its own.
  ASSERT_FALSE(io_m::read_many_pages(lpid_t(vid_t(kVol), 5, 64 * 8 - 8), bufs, 8).is_error());
  // Eight pages read in one request raise the count by one, not by eight.
  EXPECT_EQ(io_m::disk_reads(), reads + 1);
}

TEST_F(IoVolume, StoreFlagsThroughTheManager) {
  // Store 0 is answered without looking for the volume, so even an unmounted volume gives no
  // error; store 1 of the same volume is refused.
  EXPECT_FALSE(io_m::set_store_flags(stid_t(vid_t(9), 0), smlevel_0::st_tmp).is_error());
  EXPECT_EQ(io_m::set_store_flags(stid_t(vid_t(9), 1), smlevel_0::st_tmp).err_num(), eBADVOL);
  const stid_t stid = new_store();
  ASSERT_FALSE(io_m::set_store_flags(stid, smlevel_0::st_insert_file).is_error());
  smlevel_0::store_flag_t flags;
  ASSERT_FALSE(io_m::get_store_flags(stid, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_insert_file);
  // Setting the insert-file flag also enters the store in the transaction's list of load stores.
  ASSERT_EQ(world.xct.load_stores.size(), 1u);
  EXPECT_EQ(world.xct.load_stores[0], stid);
  EXPECT_TRUE(io_m::is_valid_store(stid));
  // A volume of 64 extents has store numbers below 64, so 64 itself is out of range and gives
  // false rather than an error.
  EXPECT_FALSE(io_m::is_valid_store(stid_t(vid_t(kVol), 64)));
  uint32_t max = 0;
  ASSERT_FALSE(io_m::max_store_id_in_use(vid_t(kVol), max).is_error());
  EXPECT_EQ(max, stid.store);
}

TEST_F(IoVolume, FirstPageWithALockFailsAtOnceWhenTheLockIsHeld) {
  const stid_t stid = new_store();
  lpid_t pids[1];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 1, pids).is_error());
  // Allocation left transaction 1 holding locks on the page; they must go before transaction 2 can
  // take it exclusively.
  world.locks.release_all(1);
  world.locks.current = 2;
  ASSERT_FALSE(
      world.locks.lock(lockid_t(pids[0]), EX, t_long, 0, nullptr, nullptr, nullptr).is_error());
  world.locks.current = 1;
  lpid_t pid;
  // The lock is asked for inside the monitor, where waiting would hold up others, so a conflict
  // comes back at once as eMAYBLOCK. The page id is still filled in, so the caller knows which
  // page to wait for.
  EXPECT_EQ(io_m::first_page(stid, pid, nullptr, SH).err_num(), eMAYBLOCK);
  EXPECT_EQ(pid, pids[0]);
  EXPECT_EQ(world.locks.waits, 0);
  // With mode NL no lock is requested, and the other transaction's lock does not matter.
  ASSERT_FALSE(io_m::first_page(stid, pid, nullptr, NL).is_error());
}

// The lock is on page 99 while the fixed page is page 1: the latch has to be let go whatever lock
// is waited for, since holding it through a long wait could block the very transaction that has
// the lock.
TEST_F(IoVolume, LockForceReleasesThePageBeforeWaiting) {
  const lockid_t name(lpid_t(vid_t(kVol), 1, 99));
  world.locks.current = 2;
  ASSERT_FALSE(world.locks.lock(name, EX, t_long, 0, nullptr, nullptr, nullptr).is_error());
  world.locks.current = 1;
  extlink_p page;
  ASSERT_FALSE(page.fix(lpid_t(vid_t(kVol), 0, 1), LATCH_SH).is_error());
  const int flushes = world.xct.flushes;
  EXPECT_EQ(io_m::lock_force(name, SH, t_long, 5000, &page).err_num(), eLOCKTIMEOUT);
  // The page stays released even though the wait timed out. A caller must fix it again and recheck
  // what it read before.
  EXPECT_FALSE(page.is_fixed());
  EXPECT_EQ(world.pool.pinned(), 0);
  EXPECT_EQ(world.xct.flushes, flushes + 1);
  EXPECT_EQ(world.locks.waits, 1);
  // Without a time-out nothing is released.
  ASSERT_FALSE(page.fix(lpid_t(vid_t(kVol), 0, 1), LATCH_SH).is_error());
  EXPECT_EQ(io_m::lock_force(name, SH, t_long, WAIT_IMMEDIATE, &page).err_num(), eMAYBLOCK);
  EXPECT_TRUE(page.is_fixed());
}

// Traces the cached estimate, which is a hint and not an exact count. Creation enters extent 1
// with 8 free; an allocation that hits the entry starts again from 1 and subtracts the pages
// taken, so 3 pages leave 1 - 3 = -2 although 5 pages are really free.
TEST_F(IoVolume, ThreePagesFromAFreshStoreLeaveTheEstimateAtMinusTwo) {
  const stid_t stid = new_store();
  EXPECT_EQ(cached(stid), std::make_pair(1u, 8));
  lpid_t pids[3];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 3, pids).is_error());
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(pids[i], lpid_t(vid_t(kVol), stid.store, 8 + i));
  EXPECT_EQ(cached(stid), std::make_pair(1u, -2));
  // The estimate is not 0: the next allocation tries the same extent.
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 1, pids).is_error());
  EXPECT_EQ(pids[0].page, 11u);
  // A hit counts as one free page: the estimate is now 0, a miss next time.
  EXPECT_EQ(cached(stid), std::make_pair(1u, 0));
  // Pages are counted, not calls: 3 + 1.
  EXPECT_EQ(world.xct.stats.page_alloc_cnt, 4u);
  EXPECT_GE(world.xct.stats.ext_lookup_hits, 2u);
}

// The first 8 pages fill extent 1, pages 8 to 15. The next 20 need 8 + 8 + 4, so extents 2, 3 and
// 4 are added and the pages run from 16 to 35.
TEST_F(IoVolume, TwentyPagesAtTheEndAddThreeExtents) {
  const stid_t stid = new_store();
  lpid_t pids[20];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 8, pids).is_error());
  world.xct.records.clear();
  // lpid_t::eof must be passed itself, not a copy, because it is recognized by its address.
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 20, pids).is_error());
  for (int i = 0; i < 20; i++) EXPECT_EQ(pids[i].page, 16u + i) << i;
  // Here the estimate is exact: the new last extent has 8 pages and 4 were taken.
  EXPECT_EQ(cached(stid), std::make_pair(4u, 4));
  uint32_t n = 0;
  ASSERT_FALSE(v().num_exts(stid.store, n).is_error());
  EXPECT_EQ(n, 4u);
  // All three extents are linked behind extent 1 by a single record, while the page allocations
  // are logged per extent; the bitmap 0f marks the first four pages of extent 4.
  EXPECT_EQ(world.xct.starting("create_ext_list"),
            (std::vector<std::string>{"create_ext_list 1 0 {2 3 4} @1"}));
  EXPECT_EQ(world.xct.starting("alloc_pages_in_ext"),
            (std::vector<std::string>{"alloc_pages_in_ext 2 ff @1", "alloc_pages_in_ext 3 ff @1",
                                      "alloc_pages_in_ext 4 0f @1"}));
  // Near a page of the store: its extent first.
  world.locks.release_all(1);
  ASSERT_FALSE(io_m::free_page(pids[3]).is_error());
  // Releasing the locks stands for the end of the transaction. Without it the freed page could not
  // be taken again, since reuse_own_freed is not set.
  world.locks.release_all(1);
  lpid_t one[1];
  ASSERT_FALSE(io_m::alloc_pages(stid, pids[0], 1, one, false, EX, true).is_error());
  EXPECT_EQ(one[0], pids[3]);
}

// Searching the file from a page of a full extent walks the store's chain
// to the first extent with room, passing the full ones without locking
// them; when every extent is full the walk wraps and a new extent is added.
TEST_F(IoVolume, SearchPassesFullExtentsAndWrapsToANewOne) {
  const stid_t stid = new_store();
  lpid_t pids[32];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 32, pids).is_error());
  EXPECT_EQ(pids[31].page, 39u);  // extents 1 to 4, full
  world.locks.release_all(1);
  // Page 8 + 18 = 26 lies in extent 26 / 8 = 3, which now has the only free page of the store.
  ASSERT_FALSE(io_m::free_page(pids[18]).is_error());  // page 26, extent 3
  world.locks.release_all(1);
  const uint32_t searched = world.xct.stats.extent_lsearch;
  const uint32_t visited = world.xct.stats.alloc_page_in_ext;
  world.xct.alloced = 0;
  lpid_t one[1];
  ASSERT_FALSE(io_m::alloc_pages(stid, pids[0], 1, one, false, EX, true).is_error());
  EXPECT_EQ(one[0].page, 26u);
  // Two steps along the chain: from extent 1 to 2 and from 2 to 3.
  EXPECT_EQ(world.xct.stats.extent_lsearch, searched + 2);
  // Extents 1 and 2 stepped over, extent 3 allocated from: each counted as
  // a visit, and the transaction marked as allocating.
  EXPECT_EQ(world.xct.stats.alloc_page_in_ext, visited + 3);
  EXPECT_GT(world.xct.alloced, 0);
  EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), 1})), NL);
  EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), 2})), NL);
  // Only the extent that gives the page is locked. Locking the full ones on the way would make
  // searchers collide with others for nothing.
  EXPECT_EQ(world.locks.held(1, lockid_t(extid_t{vid_t(kVol), 3})), IX);

  world.locks.release_all(1);
  world.xct.alloced = 0;
  const uint32_t visited2 = world.xct.stats.alloc_page_in_ext;
  // pids[8] is page 16, so this walk starts in extent 2; page 26 was just taken, so all four
  // extents are full again.
  ASSERT_FALSE(io_m::alloc_pages(stid, pids[8], 1, one, false, EX, true).is_error());
  EXPECT_EQ(one[0].page, 40u);  // extent 5, linked after 4
  EXPECT_EQ(world.xct.stats.extent_lsearch, searched + 2 + 3);
  // All four stepped over (the walk wraps to extent 2, where it began),
  // then the new extent's page.
  EXPECT_EQ(world.xct.stats.alloc_page_in_ext, visited2 + 5);
  EXPECT_GT(world.xct.alloced, 0);
  uint32_t n = 0;
  ASSERT_FALSE(v().num_exts(stid.store, n).is_error());
  EXPECT_EQ(n, 5u);
}

// By default allocation keeps pages in file order: page 8 is free, but a page there would come
// before pages 9 and 10, so the store gets page 11 instead.
TEST_F(IoVolume, WithoutSearchingTheFilePagesComeOnlyAfterTheLastOne) {
  const stid_t stid = new_store();
  lpid_t pids[3];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 3, pids).is_error());
  world.locks.release_all(1);
  ASSERT_FALSE(io_m::free_page(pids[0]).is_error());  // page 8 free again
  world.locks.release_all(1);
  lpid_t one[1];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 1, one).is_error());
  EXPECT_EQ(one[0].page, 11u);
  // one[0] is both the near page and the place for the result. near is a reference, so the call
  // must finish using it before it writes the new page id.
  ASSERT_FALSE(io_m::alloc_pages(stid, one[0], 1, one, false, EX, true).is_error());
  EXPECT_EQ(one[0].page, 8u);  // searching the file finds the hole
}

TEST_F(IoVolume, FillFactorsBelowAHundredAndTheMend) {
  // Creating a store with a fill factor of 50 succeeds; it is the first allocation from it that is
  // refused.
  const stid_t half = new_store(1, 50);
  lpid_t pids[1];
  EXPECT_EQ(io_m::alloc_pages(half, lpid_t(), 1, pids).err_num(), fcNOTIMPLEMENTED);
  // A fill factor too small to leave any page becomes 100, not 13: the
  // store can get pages.
  const stid_t tiny = new_store(2, 5);
  // 5 percent of an extent's 8 pages is 0.4, which is not one whole page.
  EXPECT_EQ(v().fill_factor(tiny.store), 100);
  EXPECT_FALSE(io_m::alloc_pages(tiny, lpid_t(), 1, pids).is_error());
}

// Asking for a load file at creation adds the temporary flag, so the flags read back differ from
// those passed in.
TEST_F(IoVolume, LoadFileStoresAreTemporaryAndRegistered) {
  const stid_t stid = new_store(1, 100, smlevel_0::st_load_file);
  smlevel_0::store_flag_t flags;
  ASSERT_FALSE(io_m::get_store_flags(stid, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_load_file | smlevel_0::st_tmp);
  ASSERT_EQ(world.xct.load_stores.size(), 1u);
  EXPECT_EQ(world.xct.load_stores[0], stid);
}

TEST_F(IoVolume, FreeingPages) {
  const stid_t stid = new_store();
  lpid_t pids[2];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 2, pids).is_error());
  world.xct.records.clear();
  // Page 12 lies in the store's own extent but was never allocated, and page 512 is past the
  // volume's end. Both are refused before anything is logged.
  EXPECT_EQ(io_m::free_page(lpid_t(vid_t(kVol), stid.store, 12)).err_num(), eBADPID);
  EXPECT_EQ(io_m::free_page(lpid_t(vid_t(kVol), stid.store, 64 * 8)).err_num(), eBADPID);
  EXPECT_TRUE(world.xct.records.empty());
  // 1 - 2 = -1 from the allocation; the refused frees left the estimate alone.
  EXPECT_EQ(cached(stid), std::make_pair(1u, -1));
  ASSERT_FALSE(io_m::free_page(pids[1]).is_error());
  EXPECT_FALSE(io_m::is_valid_page(pids[1]));
  EXPECT_TRUE(io_m::is_valid_page_of(pids[0], stid.store));
  EXPECT_EQ(cached(stid), std::make_pair(1u, 0));  // -1 + 1
  // Only the successful free is counted.
  EXPECT_EQ(world.xct.stats.page_dealloc_cnt, 1u);
}

// A page found allocated to a store is answered again from what the map
// said while the map page is unchanged: every change of the map, and every
// other question, gets a fresh answer.
TEST_F(IoVolume, PageOfAStoreIsAskedAgainAfterEveryChangeOfTheMap) {
  const stid_t stid = new_store();
  const stid_t other = new_store();
  lpid_t pids[2];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 2, pids).is_error());
  world.locks.release_all(1);
  // The page after the last allocated one: in the same extent of the same store, but free.
  lpid_t unallocated = pids[1];
  unallocated.page += 1;
  ASSERT_FALSE(io_m::is_valid_page(unallocated));

  // Asked twice so that the second answer can come from the remembered yes. The questions after it
  // differ in store, page or volume, and each must be checked against all three rather than
  // matched on the page number alone.
  EXPECT_TRUE(io_m::is_valid_page_of(pids[0], stid.store));
  EXPECT_TRUE(io_m::is_valid_page_of(pids[0], stid.store));
  EXPECT_FALSE(io_m::is_valid_page_of(pids[0], other.store));
  EXPECT_TRUE(io_m::is_valid_page_of(pids[0], stid.store));
  EXPECT_FALSE(io_m::is_valid_page_of(unallocated, stid.store));
  EXPECT_FALSE(
      io_m::is_valid_page_of(lpid_t(vid_t(kVol + 1), stid.store, pids[0].page), stid.store));

  ASSERT_FALSE(io_m::free_page(pids[0]).is_error());
  world.locks.release_all(1);
  EXPECT_FALSE(io_m::is_valid_page_of(pids[0], stid.store));

  EXPECT_TRUE(io_m::is_valid_page_of(pids[1], stid.store));
  // Destroying only marks the store; its extents go back in free_store_after_xct, and the
  // remembered yes for pids[1] must not outlive that.
  ASSERT_FALSE(io_m::destroy_store(stid).is_error());
  world.locks.release_all(1);
  ASSERT_FALSE(io_m::free_store_after_xct(stid).is_error());
  EXPECT_FALSE(io_m::is_valid_page_of(pids[1], stid.store));

  // The map page read from the volume again, unchanged: the same answers.
  lpid_t mine[1];
  ASSERT_FALSE(io_m::alloc_pages(other, lpid_t(), 1, mine).is_error());
  world.locks.release_all(1);
  EXPECT_TRUE(io_m::is_valid_page_of(mine[0], other.store));
  // Empties the pool of the volume's pages, so the next question has to bring the map page back in
  // rather than rely on the frame it was in before.
  ASSERT_FALSE(world.pool.force_volume(vid_t(kVol), true).is_error());
  EXPECT_TRUE(io_m::is_valid_page_of(mine[0], other.store));
  EXPECT_FALSE(io_m::is_valid_page_of(mine[0], stid.store));
}

TEST_F(IoVolume, DestroyedStoreLeavesTheCacheAndFreesAfterTheTransaction) {
  const stid_t stid = new_store(2);
  ASSERT_FALSE(io_m::destroy_store(stid).is_error());
  // The cache entry goes at once, though the extents are freed only after the transaction, so no
  // allocation is led to a store being destroyed.
  EXPECT_EQ(cached(stid), std::make_pair(0u, 0));
  world.locks.release_all(1);
  ASSERT_FALSE(io_m::free_store_after_xct(stid).is_error());
  EXPECT_FALSE(io_m::is_valid_store(stid));
  EXPECT_EQ(io_m::destroy_store(stid_t(vid_t(kVol), 64)).err_num(), eBADSTID);
  uint32_t free_exts = 0;
  ASSERT_FALSE(v().num_free_exts(free_exts).is_error());
  // All extents but extent 0 are free again, both of the store's included.
  EXPECT_EQ(free_exts, 63u);
}

// The store takes 60 of the 63 usable extents. A request that cannot be met in full must fail as a
// whole.
TEST_F(IoVolume, RunningOutOfExtentsIsReportedOnce) {
  const stid_t stid = new_store(60);
  lpid_t pids[40];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 1, pids).is_error());
  world.locks.release_all(1);
  testing::internal::CaptureStderr();
  // 3 free extents are left; 40 pages at the end need 5.
  EXPECT_EQ(io_m::alloc_pages(stid, lpid_t::eof, 40, pids).err_num(), eOUTOFSPACE);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, because a line number follows it.
  EXPECT_EQ(err.rfind("Ran out of space on disk at line ", 0), 0u) << err;
  uint32_t free_exts = 0;
  ASSERT_FALSE(v().num_free_exts(free_exts).is_error());
  // The failed allocation keeps none of the last 3 extents.
  EXPECT_EQ(free_exts, 3u);
}

TEST(IoRoundTrip, VolumeWrittenDismountedAndMountedAgainReadsBackTheSame) {
  vol_world world;
  world.make_volume("rt", 40 * 8, vid_t(1), lvid_t(8, 8));
  stid_t stid;
  ASSERT_FALSE(io_m::create_store(vid_t(1), 100, smlevel_0::st_regular, stid, 0, 2).is_error());
  lpid_t pids[10];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t::eof, 10, pids).is_error());
  // Each page gets its own text in slot 0, so that pages swapped or lost on the way to disk would
  // be noticed when read back.
  for (int i = 0; i < 10; i++) {
    page_p page;
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    ASSERT_FALSE(
        page.fix(pids[i], page_p::t_lgdata_p, LATCH_EX, page_p::t_virgin, flags).is_error());
    ASSERT_FALSE(page.format(pids[i], page_p::t_lgdata_p, page_p::t_virgin).is_error());
    const std::string text = "record " + std::to_string(i);
    const cvec_t rec(text.data(), text.size());
    ASSERT_FALSE(page.insert_expand(0, 1, &rec).is_error());
    page.unfix_dirty();
  }
  // The extent and store maps as text, taken while the volume is still mounted, to compare with
  // the same dump after the second mount.
  std::ostringstream before;
  ASSERT_FALSE(io_m::dump_exts(before, vid_t(1), 1, 5).is_error());
  ASSERT_FALSE(io_m::dump_stores(before, vid_t(1), 1, 2).is_error());
  ASSERT_FALSE(io_m::dismount(vid_t(1)).is_error());
  // Nothing may stay in the pool, or the checks after the second mount could be met from memory
  // instead of from the device.
  EXPECT_EQ(world.pool.resident(vid_t(1)), 0);

  ASSERT_FALSE(io_m::mount(world.path("rt").c_str(), vid_t(1)).is_error());
  std::ostringstream after;
  ASSERT_FALSE(io_m::dump_exts(after, vid_t(1), 1, 5).is_error());
  ASSERT_FALSE(io_m::dump_stores(after, vid_t(1), 1, 2).is_error());
  EXPECT_EQ(after.str(), before.str());
  lpid_t pid;
  // Walks the store with first_page and next_page, which follow the extent chain on disk, so the
  // order of the pages is checked as well as their contents.
  ASSERT_FALSE(io_m::first_page(stid, pid).is_error());
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(pid, pids[i]);
    page_p page;
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    ASSERT_FALSE(page.fix(pid, page_p::t_any_p, LATCH_SH, 0, flags).is_error());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.tuple_addr(0)), page.tuple_size(0)),
              "record " + std::to_string(i));
    EXPECT_EQ(page.tag(), page_p::t_lgdata_p);
    page.unfix();
    const w_rc_t rc = io_m::next_page(pid);
    // next_page succeeds nine times and reports eEOF after the tenth page.
    EXPECT_EQ(rc.err_num(), i == 9 ? eEOF : 0u) << i;
  }
  smlevel_0::store_flag_t flags;
  ASSERT_FALSE(io_m::get_store_flags(stid, flags).is_error());
  EXPECT_EQ(flags, smlevel_0::st_regular);
}

// Both stores start in extent 1 of their own volumes, so an entry must be dropped by volume and
// not by extent number.
TEST_F(IoVolume, DismountDropsOnlyThatVolumesCacheEntries) {
  world.make_volume("w", 16 * 8, vid_t(9), lvid_t(3, 5));
  const stid_t here = new_store();
  stid_t there;
  ASSERT_FALSE(io_m::create_store(vid_t(9), 100, smlevel_0::st_regular, there).is_error());
  // Guards the check below: without an entry here, finding none after the dismount would prove
  // nothing.
  ASSERT_NE(cached(there), std::make_pair(0u, 0));
  ASSERT_FALSE(io_m::dismount(vid_t(9)).is_error());
  EXPECT_EQ(cached(there), std::make_pair(0u, 0));
  EXPECT_EQ(cached(here), std::make_pair(1u, 8));
}

TEST_F(IoVolume, FreeingAnEmptiedExtentDropsTheCacheEntryNamingIt) {
  const stid_t stid = new_store(2);
  lpid_t pids[9];
  ASSERT_FALSE(io_m::alloc_pages(stid, lpid_t(), 9, pids).is_error());
  // Without a search of the file the 9th page goes to a new extent 3
  // behind the empty extent 2.
  ASSERT_EQ(cached(stid).first, 3u);
  EXPECT_EQ(pids[8].page, 24u);
  world.locks.release_all(1);
  // The extent has to be empty before it can be given back, so its only page is freed first.
  ASSERT_FALSE(io_m::free_page(pids[8]).is_error());
  ASSERT_FALSE(io_m::free_ext_after_xct(extid_t{vid_t(kVol), 3}).is_error());
  // An entry still naming extent 3 would send the next allocation to an extent the store no longer
  // owns.
  EXPECT_EQ(cached(stid), std::make_pair(0u, 0));
  EXPECT_FALSE(v().is_alloc_ext(3));
  // Extent 2 is just as empty, but only the extent asked for is freed.
  EXPECT_TRUE(v().is_alloc_ext_of(2, stid.store));
  EXPECT_EQ(io_m::free_ext_after_xct(extid_t{vid_t(11), 2}).err_num(), eBADVOL);
}

// The second thread captures locals by reference, so the test must wait for it before returning.
TEST_F(IoVolume, AThreadWaitingForAVolumeMutexIsCounted) {
  vol_t& vol = v();
  bool got = false;
  vol.acquire_mutex();
  auto* t = new fn_thread_t([&] {
    vol.acquire_mutex();
    got = true;
    vol.release_mutex();
  });
  ASSERT_FALSE(t->fork().is_error());
  // Lets the new thread run until it blocks on the mutex; only then can the counter and the flag
  // be checked.
  sthread_t::yield();
  EXPECT_FALSE(got);
  EXPECT_EQ(world.xct.stats.await_vol_monitor, 1u);
  // Must come before the wait for the thread, which cannot end until it gets the mutex.
  vol.release_mutex();
  ASSERT_FALSE(t->wait().is_error());
  delete t;
  EXPECT_TRUE(got);
}

// read_page reports an unmounted volume as eBADVOL, but write_many_pages returns nothing, so it
// can only stop the process.
TEST(IoDeathTest, WritingPagesOfAnUnmountedVolumeStops) {
  alignas(8) static page_s page;
  page.set_pid(lpid_t(vid_t(12), 1, 8));
  page_s* pages[1] = {&page};
  EXPECT_DEATH(io_m::write_many_pages(pages, 1), "assert");
}

// The volume mutex is not recursive: code already holding it must use forms that do not take it
// again.
TEST(VolDeathTest, AskingAgainForAVolumeMutexItHoldsStops) {
  vol_t v;
  v.acquire_mutex();
  EXPECT_DEATH(v.acquire_mutex(), "assert");
  // The death check runs its statement in a child process, so this process still holds the mutex
  // from the first call and has to release it.
  v.release_mutex();
}

}  // namespace
