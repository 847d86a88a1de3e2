// Tests of the device table: entering, refusing a second name for one file,
// quotas in pages, listing and dismounting.
#include "volume/device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "volume/vol_fmt.h"
#include "w_error.h"
#include "w_testing.h"

namespace {

// Drives a device_m directly with headers built in memory, so the table's rules are checked
// without a formatted volume. The fixture gives each test a temporary directory and a fresh table,
// and its tear-down dismounts whatever the test left behind. The files hold one byte, because a
// path only has to exist to have a device id. Arrays that list_devices fills belong to the caller,
// so the tests delete them.
device_hdr_s header(uint64_t quota_KB, lvid_t lvid = lvid_t(1, 2)) {
  device_hdr_s h;
  h.format_version = 1;
  h.quota_KB = quota_KB;
  h.lvid = lvid;
  return h;
}

class DeviceTable : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the table is empty by then. The death test at the
  // end shows that destroying a table with an entry stops the process.
  void TearDown() override { EXPECT_TRUE(table.dismount_all().is_error() == false); }

  // A file that exists, so that it has a device id.
  std::string device(const std::string& name) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "x";
    return path;
  }

  // Declared before table and so destroyed after it: the files outlive the entries that name them.
  w_testing::temp_dir dir{"tarv_device"};
  device_m table;
};

TEST_F(DeviceTable, MountTwiceUnderOneNameKeepsOneEntry) {
  const std::string a = device("a");
  // Starts at neither expected count, so the check proves that mount wrote it.
  unsigned cnt = 7;
  ASSERT_FALSE(table.mount(a.c_str(), header(64), cnt).is_error());
  EXPECT_EQ(cnt, 1u);
  cnt = 7;
  // A repeated mount still reports the header's volume count, even when that
  // header has changed; the entry keeps its first quota.
  ASSERT_FALSE(table.mount(a.c_str(), header(800, lvid_t::null), cnt).is_error());
  EXPECT_EQ(cnt, 0u);
  const char** names = nullptr;
  devid_t* ids = nullptr;
  unsigned n = 0;
  ASSERT_FALSE(table.list_devices(names, ids, n).is_error());
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(names[0], a.c_str());
  EXPECT_EQ(ids[0], devid_t(a.c_str()));
  delete[] names;
  delete[] ids;
  int64_t q = 0;
  ASSERT_FALSE(table.quota(a.c_str(), q).is_error());
  EXPECT_EQ(q, 64);
}

TEST_F(DeviceTable, SecondPathToMountedFileIsRefused) {
  const std::string a = device("a");
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  unsigned cnt = 0;
  ASSERT_FALSE(table.mount(a.c_str(), header(64), cnt).is_error());
  EXPECT_EQ(table.mount(link.c_str(), header(64), cnt).err_num(), eALREADYMOUNTED);
  EXPECT_TRUE(table.is_mounted(link.c_str()));
  // The two lookups differ: is_mounted recognises the file behind the link, while _find goes by
  // the name and has no entry for it.
  EXPECT_EQ(table._find(link.c_str()), nullptr);  // the table is unchanged
  EXPECT_FALSE(table.is_mounted(device("b").c_str()));
}

TEST_F(DeviceTable, QuotaIsKeptInWholePages) {
  // Quotas are rounded down to whole pages of 8 KB: 1003 / 8 gives 125 pages, reported as 1000 KB,
  // and 7 KB gives no page.
  struct {
    uint64_t header_KB;
    int64_t reported_KB;
  } const cases[] = {{1003, 1000}, {1000, 1000}, {7, 0}, {8, 8}, {0, 0}};
  for (const auto& c : cases) {
    // Each pass uses the same file, so the dismount at its end is needed: a repeated mount would
    // keep the quota of the pass before.
    const std::string a = device("q");
    unsigned cnt = 0;
    ASSERT_FALSE(table.mount(a.c_str(), header(c.header_KB), cnt).is_error());
    EXPECT_EQ(table._find(a.c_str())->quota_pages, c.header_KB / 8);
    int64_t q = -1;
    ASSERT_FALSE(table.quota(a.c_str(), q).is_error());
    EXPECT_EQ(q, c.reported_KB) << c.header_KB;
    ASSERT_FALSE(table.dismount(a.c_str()).is_error());
  }
}

TEST_F(DeviceTable, VolumeCountFollowsLogicalId) {
  unsigned cnt = 9;
  ASSERT_FALSE(table.mount(device("a").c_str(), header(8, lvid_t::null), cnt).is_error());
  EXPECT_EQ(cnt, 0u);
  // An id with one zero part is not the null id, so it still counts as a volume.
  ASSERT_FALSE(table.mount(device("b").c_str(), header(8, lvid_t(0, 1)), cnt).is_error());
  EXPECT_EQ(cnt, 1u);
}

TEST_F(DeviceTable, UnknownNameIsNotMounted) {
  int64_t q = 0;
  EXPECT_EQ(table.quota("nowhere", q).err_num(), eDEVNOTMOUNTED);
  EXPECT_EQ(table.dismount("nowhere").err_num(), eDEVNOTMOUNTED);
  unsigned cnt = 0;
  const std::string a = device("a");
  ASSERT_FALSE(table.mount(a.c_str(), header(8), cnt).is_error());
  ASSERT_FALSE(table.dismount(a.c_str()).is_error());
  EXPECT_EQ(table.dismount(a.c_str()).err_num(), eDEVNOTMOUNTED);
  EXPECT_FALSE(table.is_mounted(a.c_str()));
}

TEST_F(DeviceTable, ListOnEmptyTableLeavesIdsAlone) {
  // A non-null value that is never followed, so the null checked below must come from
  // list_devices.
  const char** names = reinterpret_cast<const char**>(this);
  devid_t marker;
  // With nothing to list, ids keeps its old value; a caller that deletes both arrays must
  // therefore set it to null first.
  devid_t* ids = &marker;
  unsigned n = 5;
  ASSERT_FALSE(table.list_devices(names, ids, n).is_error());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(ids, &marker);
}

TEST_F(DeviceTable, ListInMountOrder) {
  // Mounted out of alphabetical order and with the middle one dismounted later, so neither sorting
  // nor a gap could pass for mount order.
  const std::string paths[] = {device("c"), device("a"), device("b")};
  unsigned cnt = 0;
  for (const std::string& p : paths)
    ASSERT_FALSE(table.mount(p.c_str(), header(8), cnt).is_error());
  ASSERT_FALSE(table.dismount(paths[1].c_str()).is_error());
  const char** names = nullptr;
  devid_t* ids = nullptr;
  unsigned n = 0;
  ASSERT_FALSE(table.list_devices(names, ids, n).is_error());
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(names[0], paths[0].c_str());
  EXPECT_STREQ(names[1], paths[2].c_str());
  EXPECT_EQ(ids[1], devid_t(paths[2].c_str()));
  delete[] names;
  delete[] ids;
}

TEST_F(DeviceTable, LongNameIsCut) {
  // A name of 300 characters that names no file: its device id is null.
  const std::string name(300, 'n');
  unsigned cnt = 0;
  ASSERT_FALSE(table.mount(name.c_str(), header(8), cnt).is_error());
  const char** names = nullptr;
  devid_t* ids = nullptr;
  unsigned n = 0;
  ASSERT_FALSE(table.list_devices(names, ids, n).is_error());
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(std::string(names[0]), name.substr(0, 255));
  EXPECT_EQ(ids[0], devid_t::null);
  delete[] names;
  delete[] ids;
  // A second unreadable name has the same null id and is refused.
  EXPECT_EQ(table.mount(std::string(10, 'm').c_str(), header(8), cnt).err_num(), eALREADYMOUNTED);
}

TEST_F(DeviceTable, DumpListsEveryEntry) {
  const std::string a = device("a");
  unsigned cnt = 0;
  ASSERT_FALSE(table.mount(a.c_str(), header(1003), cnt).is_error());
  testing::internal::CaptureStdout();
  table.dump();
  const std::string out = testing::internal::GetCapturedStdout();
  // The dump prints the quota in pages, not in KB: 1003 / 8 is 125.
  EXPECT_EQ(out, "DEVICE TABLE: \n" + a + "  id:" + w_testing::printed(devid_t(a.c_str())) +
                     "  quota = 125\n");
}

TEST(DeviceTableDeathTest, DeletingNonEmptyTableStops) {
  w_testing::temp_dir dir{"tarv_device"};
  const std::string a = dir.file("a");
  std::ofstream(a) << "x";
  // The statement runs in a child process, so the stop does not end the test program.
  EXPECT_DEATH(
      {
        device_m* t = new device_m;
        unsigned cnt = 0;
        (void)t->mount(a.c_str(), header(8), cnt);
        delete t;
      },
      "assertion failed in");
}

}  // namespace
