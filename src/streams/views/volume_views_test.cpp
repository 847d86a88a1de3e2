// Tests of the views of a volume's header, store table and extent map on
// scratch volumes: a fresh volume's header row, header patches compared
// byte for byte on the device, rows of other threads' volumes left alone,
// store and extent entries across map pages, the page-map text and its
// patch forms, out-of-range entries and unreadable rows that write
// nothing, and write-back refused outside the maintenance mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client_desc.h"
#include "records/view_records.h"
#include "session_fakes.h"
#include "tarvthread.h"
#include "volume_producers.h"
#include "volume_view_fixture.h"

namespace {

using view_testing::VolumeViewTest;

// Goes through the type's own stream operator, so the LVID column is held to the same text form
// the rest of the storage manager prints.
std::string lvidText(const lvid_t& l) {
  std::ostringstream o;
  o << l;
  return o.str();
}

// The header block the volume format writes for hdr.
std::string blockOf(const volhdr_t& hdr) {
  // The buffer starts as block_size zero bytes, which gives the byte comparisons fixed contents to
  // start from. EXPECT is used rather than ASSERT because a function that returns a value cannot
  // contain a fatal assertion.
  std::string b(volhdr_t::block_size, '\0');
  EXPECT_FALSE(hdr.format_block(b.data()).is_error());
  return b;
}

// The entries the storage manager's own accessors read.
stnode_t storeEntry(vid_t vid, uint32_t s) {
  // Reads past the view code, so a test can compare a row or a patch with what the map page holds.
  // The volume must be mounted, since the result of _find is dereferenced at once. The entry comes
  // back by value and outlives the iterator.
  stnode_i it(io_m::_find(vid)->first_stnode_page());
  return it.get(s);
}
// The extent-link counterpart of storeEntry, with the same need for a mounted volume.
extlink_t extentEntry(vid_t vid, uint32_t e) {
  extlink_i it(io_m::_find(vid)->first_extlink_page());
  return it.get(e);
}

// ---------------------------------------------------------------- volumes

TEST_F(VolumeViewTest, AFreshVolumeShowsItsHeaderInOneRow) {
  // The layout is worked out from the device size alone. An extent is 8 pages of 8192 bytes, which
  // is 64 KB, so the device's KB divided by 64 gives its extents.
  const vol_layout_t layout = vol_layout_t::of(sm_testing::sm_env::kDeviceKB / 64);
  onDisk([&] {
    FunctionInputStream s(repair);
    ASSERT_EQ(s.open("SYS_V_VOLUMES"), 0) << errors();
    Tuple t;
    bool eof = false;
    ASSERT_EQ(s.getNextTuple(t, eof), 0) << errors();
    ASSERT_FALSE(eof);
    auto r = as<Cv_volumesInfo>(t);
    EXPECT_EQ(r.get_node_id(), kNode);
    EXPECT_EQ(r.get_disk_id(), kDisk);
    // The view shows the volume id cut to 16 bits, so the expected value is cut the same way.
    EXPECT_EQ(r.get_vol_id(), static_cast<uint16_t>(env.vid));
    EXPECT_EQ(std::string(r.get_name()), env.device);
    EXPECT_EQ(r.get_format_version(), 13);
    EXPECT_EQ(r.get_device_quota_KB(), sm_testing::sm_env::kDeviceKB);
    EXPECT_EQ(std::string(r.get_lvid()), lvidText(env.lvid));
    EXPECT_EQ(r.get_ext_size(), 8);
    EXPECT_EQ(r.get_epid(), 1);
    EXPECT_EQ(r.get_spid(), static_cast<int>(layout.spid));
    EXPECT_EQ(r.get_num_extents(), static_cast<int>(layout.num_exts));
    EXPECT_EQ(r.get_hdr_extents(), static_cast<int>(layout.hdr_exts));
    EXPECT_EQ(r.get_page_size(), 8192);
    EXPECT_EQ(r.get_is_raw(), 0);
    // One row only: the second read ends without writing.
    Tuple after;
    // End of stream is reported with return code 0 and eof set, not as an error. A fresh tuple is
    // passed so that it can be seen to stay null.
    ASSERT_EQ(s.getNextTuple(after, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(after.isNull());
  });
}

TEST_F(VolumeViewTest, AThreadWhoseVolumeIsNotMountedGetsARowOfZeros) {
  // No volume 4321 is mounted, yet the open succeeds and yields one row. VOL_ID comes from the
  // thread, while the columns that would come from a header stay zero or empty.
  onDisk(vid_t(4321), [&] {
    const std::vector<Tuple> rows = view("SYS_V_VOLUMES");
    ASSERT_EQ(rows.size(), 1u);
    auto r = as<Cv_volumesInfo>(rows[0]);
    EXPECT_EQ(r.get_vol_id(), 4321);
    EXPECT_STREQ(r.get_name(), "");
    EXPECT_STREQ(r.get_lvid(), "0.0.0.0:0");
    EXPECT_EQ(r.get_format_version(), 0);
    EXPECT_EQ(r.get_num_extents(), 0);
    EXPECT_EQ(r.get_is_raw(), 0);
  });
}

// The header that a patch from the edited row must put on the device.
volhdr_t patchedHeader(const Cv_volumesInfo& r, const lvid_t& lvid) {
  // Takes the logical volume id as a separate argument because the row holds it only as text. The
  // casts go through uint32_t so that a negative column is not sign-extended when widened: a quota
  // column of -1 would become 4294967295, not a 64-bit value with all bits set.
  volhdr_t h;
  h.set_format_version(static_cast<uint32_t>(r.get_format_version()));
  h.set_device_quota_KB(static_cast<uint32_t>(r.get_device_quota_KB()));
  h.set_lvid(lvid);
  h.set_ext_size(static_cast<uint32_t>(r.get_ext_size()));
  h.set_epid(static_cast<uint32_t>(r.get_epid()));
  h.set_spid(static_cast<uint32_t>(r.get_spid()));
  h.set_num_exts(static_cast<uint32_t>(r.get_num_extents()));
  h.set_hdr_exts(static_cast<uint32_t>(r.get_hdr_extents()));
  h.set_page_sz(static_cast<uint32_t>(r.get_page_size()));
  return h;
}

TEST_F(VolumeViewTest, APatchWritesTheHeaderAtBytesZeroAndFiveTwelveOfAFile) {
  // The old row's IS_RAW does not choose the places: the device does, as
  // when it was formatted, so a file gets both copies either way.
  for (const int isRaw : {0, 1}) {
    SCOPED_TRACE(isRaw);
    onDisk([&] {
      Tuple old = view("SYS_V_VOLUMES").at(0);
      // Puts the loop's IS_RAW into the old row, the one that names what is patched, so both
      // values are seen to lead to the same two places on the device.
      old = edited<Cv_volumesInfo>(old, [&](Cv_volumesInfo& r) { r.set_is_raw(isRaw); });
      Cv_volumesInfo changed;
      Tuple neu = edited<Cv_volumesInfo>(old, [&](Cv_volumesInfo& r) {
        r.set_format_version(-1);
        // Adding isRaw gives the two passes different quotas, so bytes left by the first pass
        // cannot satisfy the second.
        r.set_device_quota_KB(r.get_device_quota_KB() + 100 + isRaw);
        r.set_lvid("10.20.30.40:77");
        r.set_num_extents(r.get_num_extents() - 1);
        r.set_page_size(4096);
        // Columns a patch never writes.
        r.set_name("/elsewhere");
        r.set_is_raw(1 - isRaw);
        r.set_disk_id(9);
        // Copied last, so it holds every edit above. patchedHeader later picks out only the header
        // columns, which leaves the name, IS_RAW and disk id edits out of the expected block.
        changed = r;
      });
      ASSERT_EQ(patch("SYS_V_VOLUMES", old, neu), 0) << errors();

      // The id is the binary form of the text set above: 10, 20, 30 and 40 are the bytes 0a, 14,
      // 1e and 28, and 77 follows the colon.
      const std::string block = blockOf(patchedHeader(changed, lvid_t(0x0a141e28, 77)));
      // Reads just far enough to cover the whole second copy, so the substring from byte 512 is
      // exactly one block long.
      const std::string dev = bytesOf(env.device, 512 + volhdr_t::block_size);
      ASSERT_EQ(dev.size(), 512 + volhdr_t::block_size);
      EXPECT_EQ(dev.substr(512), block);
      // The copy at byte 0 is overlapped by the one at 512: its first 512
      // bytes, which hold the whole text, stay.
      EXPECT_EQ(dev.substr(0, 512), block.substr(0, 512));

      // A new open shows the device's values, but the mounted volume's id.
      auto r = as<Cv_volumesInfo>(view("SYS_V_VOLUMES").at(0));
      EXPECT_EQ(r.get_format_version(), -1);
      EXPECT_EQ(r.get_device_quota_KB(), changed.get_device_quota_KB());
      EXPECT_EQ(r.get_num_extents(), changed.get_num_extents());
      EXPECT_EQ(r.get_page_size(), 4096);
      EXPECT_EQ(std::string(r.get_lvid()), lvidText(env.lvid));
      EXPECT_EQ(std::string(r.get_name()), env.device);
      EXPECT_EQ(r.get_is_raw(), 0);
      EXPECT_EQ(r.get_disk_id(), kDisk);
    });
  }
}

// The header keeps its device quota in 64 bits, the view's column in 32: a
// patch, which writes every column, would cut a quota of 4 TiB or more to
// its low 32 bits. It is refused with the header left as it is; a quota
// that fits is written as ever.
TEST_F(VolumeViewTest, APatchOfAHeaderWhoseQuotaDoesNotFitTheColumnWritesNothing) {
  const struct {
    uint64_t quotaKB;
    bool written;
  } cases[] = {
      {uint64_t{UINT32_MAX}, true},
      {uint64_t{UINT32_MAX} + 1, false},
      {(uint64_t{1} << 33) + 5, false},
  };
  // UINT32_MAX is the largest quota that 32 bits hold, one KB short of 4 TiB. One KB more would be
  // cut to 0, and 2^33 + 5 would be cut to 5, so both must be refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quotaKB);
    onDisk([&] {
      // Starts from the header already on the device and writes it back with the volume code
      // itself, because a quota this large cannot be set through the view's column.
      volhdr_t hdr;
      ASSERT_FALSE(vol_t::read_vhdr(env.device.c_str(), hdr).is_error());
      hdr.set_device_quota_KB(c.quotaKB);
      // A written case leaves epid 99 behind. Going back to 1 keeps the patch to 99 below a real
      // change in each case.
      hdr.set_epid(1);
      int fd = -1;
      ASSERT_FALSE(
          sthread_t::open(env.device.c_str(), sthread_t::io_local | sthread_t::io_rdwr, 0666, fd)
              .is_error());
      ASSERT_FALSE(vol_t::write_vhdr(fd, hdr, false).is_error());
      ASSERT_FALSE(sthread_t::close(fd).is_error());
      // Taken after the direct write, so it already holds the large quota and a refused patch must
      // leave exactly these bytes.
      const std::string before = bytesOf(env.device, 8192);

      Tuple old = view("SYS_V_VOLUMES").at(0);
      Tuple neu = edited<Cv_volumesInfo>(old, [](Cv_volumesInfo& r) { r.set_epid(99); });
      if (c.written) {
        EXPECT_EQ(patch("SYS_V_VOLUMES", old, neu), 0) << errors();
        volhdr_t after;
        ASSERT_FALSE(vol_t::read_vhdr(env.device.c_str(), after).is_error());
        EXPECT_EQ(after.epid(), 99u);
        // The quota was not edited, but the patch writes it back from the column, so all 32 bits
        // must survive the trip through the row.
        EXPECT_EQ(after.device_quota_KB(), c.quotaKB);
      } else {
        EXPECT_EQ(patch("SYS_V_VOLUMES", old, neu), tarvBAD_PARAMS);
        EXPECT_NE(errors().find("DEVICE_QUOTA_KB"), std::string::npos) << errors();
        // The message must carry the full 64-bit number, such as 8589934597 for 2^33 + 5, and not
        // the 5 that the column would show.
        EXPECT_NE(errors().find(std::to_string(c.quotaKB)), std::string::npos) << errors();
        clearErrors();
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two
        // 8192-byte binary strings.
        EXPECT_TRUE(bytesOf(env.device, 8192) == before) << "the header changed";
      }
    });
  }
}

TEST_F(VolumeViewTest, APatchOfAnotherThreadsRowLeavesTheDeviceAlone) {
  struct Case {
    const char* what;
    int32_t nodeDelta;
    int32_t volDelta;
    bool written;
  };
  // Adding 65536 changes only bits above the low 16, and the match on the volume looks at those 16
  // bits alone, so the third row still counts as the thread's own and is written.
  const Case cases[] = {
      {"another node", 1, 0, false},
      {"another volume", 0, 1, false},
      {"the same low 16 bits of the volume", 0, 65536, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    onDisk([&] {
      const std::string before = bytesOf(env.device, 8192);
      Tuple old = edited<Cv_volumesInfo>(view("SYS_V_VOLUMES").at(0), [&](Cv_volumesInfo& r) {
        r.set_node_id(r.get_node_id() + c.nodeDelta);
        r.set_vol_id(r.get_vol_id() + c.volDelta);
      });
      Tuple neu = edited<Cv_volumesInfo>(old, [](Cv_volumesInfo& r) { r.set_epid(99); });
      // A row of another node or volume is skipped with return code 0 and no error, so only the
      // device bytes tell whether anything was written.
      EXPECT_EQ(patch("SYS_V_VOLUMES", old, neu), 0) << errors();
      const std::string after = bytesOf(env.device, 8192);
      EXPECT_EQ(after != before, c.written);
      EXPECT_EQ(as<Cv_volumesInfo>(view("SYS_V_VOLUMES").at(0)).get_epid(), c.written ? 99 : 1);
    });
  }
}

TEST_F(VolumeViewTest, APatchFromARowThatCannotBeReadWholeWritesNothing) {
  struct Case {
    const char* what;
    const char* lvid;
  };
  // Each text fails to give a complete id: no number at all, characters left over after a valid
  // id, nothing to read, or an address that stops after two parts.
  const Case cases[] = {{"letters", "abc"},
                        {"text after the id", "1.2.3.4:5x"},
                        {"an empty id", ""},
                        {"a cut id", "1.2."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    onDisk([&] {
      const std::string before = bytesOf(env.device, 8192);
      Tuple old = view("SYS_V_VOLUMES").at(0);
      Tuple neu = edited<Cv_volumesInfo>(old, [&](Cv_volumesInfo& r) {
        r.set_lvid(c.lvid);
        // This column is valid by itself. It must still not reach the device, which means the
        // whole row has to be read before the header is written.
        r.set_epid(99);
      });
      EXPECT_EQ(patch("SYS_V_VOLUMES", old, neu), tarvBAD_PARAMS);
      EXPECT_NE(errors().find("LVID"), std::string::npos) << errors();
      clearErrors();
      EXPECT_EQ(bytesOf(env.device, 8192), before);
    });
  }
  // A row that is not a row of this view at all.
  onDisk([&] {
    const std::string before = bytesOf(env.device, 8192);
    Tuple old = view("SYS_V_VOLUMES").at(0);
    Tuple foreign = view("SYS_V_STORES").at(0);
    // The foreign row is tried first as the new row and then as the old one, since both have to be
    // recognised as rows of the patched view.
    EXPECT_NE(patch("SYS_V_VOLUMES", old, foreign), 0);
    clearErrors();
    EXPECT_NE(patch("SYS_V_VOLUMES", foreign, old), 0);
    clearErrors();
    EXPECT_EQ(bytesOf(env.device, 8192), before);
  });
}

TEST_F(VolumeViewTest, WriteBackIsRefusedOutsideTheMaintenanceMode) {
  // Withdraws the permission in the fixture's view context. Reading the views still works, and
  // only the patch is refused.
  repair.allowed = false;
  onDisk([&] {
    const std::string before = bytesOf(env.device, 8192 * 4);
    for (const char* name : {"SYS_V_VOLUMES", "SYS_V_STORES", "SYS_V_EXTENTS"}) {
      SCOPED_TRACE(name);
      // Picks row 1 where there is one. The volume view has a single row, and 1 % 1 is 0, so the
      // same expression serves all three views.
      Tuple row = view(name).at(1 % view(name).size());
      // Old and new are the same row: the refusal does not depend on whether the patch would
      // change anything.
      EXPECT_EQ(patch(name, row, row), tarvNOT_AUTHORIZED_FOR_COMMAND);
      EXPECT_NE(errors().find("maintenance"), std::string::npos) << errors();
      clearErrors();
    }
    EXPECT_EQ(bytesOf(env.device, 8192 * 4), before);
  });
}

TEST_F(VolumeViewTest, OnlyASessionOfTheAdministratorInTheMaintenanceModeMayWriteBack) {
  struct Case {
    const char* user;
    int maintenance;
    bool allowed;
  };
  // Both conditions are needed, and the user name is compared with its case, so the lower-case
  // spelling is refused even in maintenance mode.
  const Case cases[] = {
      {"_SYSTEM", 1, true}, {"_SYSTEM", 0, false}, {"BOB", 1, false}, {"_system", 1, false}};
  // smu is shared by the whole process, so its value is kept here and put back after the loop;
  // otherwise later tests would run in whatever mode the last case left.
  const int saved = smu;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.maintenance ? " in" : " outside") + " maintenance");
    ClientDesc d(-1);
    std::snprintf(d.authId, sizeof d.authId, "%s", c.user);
    session_testing::run_session(d, [&](tarvthread_t& me) {
      smu = c.maintenance;
      // The session thread needs the scratch volume's id, because the view and the patch both go
      // by the calling thread's volume.
      me.volId = env.vid;
      const std::string before = bytesOf(env.device, 8192);
      // The process's own context decides.
      FunctionInputStream s;
      ASSERT_EQ(s.open("SYS_V_VOLUMES"), 0);
      std::vector<Tuple> rows = view_testing::readAll(s);
      ASSERT_EQ(rows.size(), 1u);
      Tuple neu = edited<Cv_volumesInfo>(rows[0], [](Cv_volumesInfo& r) { r.set_epid(42); });
      EXPECT_EQ(s.patch(rows[0], neu), c.allowed ? 0 : tarvNOT_AUTHORIZED_FOR_COMMAND);
      EXPECT_EQ(bytesOf(env.device, 8192) != before, c.allowed);
    });
  }
  // A failed ASSERT in the session leaves only the lambda, so this line is still reached.
  smu = saved;
  // A server thread that serves no session has no user.
  onDisk([&] {
    // Maintenance mode is switched on so that the lack of a user is the only thing left that can
    // cause the refusal.
    smu = 1;
    EXPECT_FALSE(ProcessViewContext().mayRepairVolumes());
    smu = saved;
  });
}

// ----------------------------------------------------------------- stores

TEST_F(VolumeViewTest, StoreRowsWalkTheWholeTableInEntryOrder) {
  onDisk([&] {
    const stid_t fid = newFile();
    fill(fid, {stream_testing::record(100, 1)});
    const std::vector<Tuple> rows = view("SYS_V_STORES");
    // The store table has one entry for each extent of the volume, so the extent count is also the
    // expected number of rows, unused entries included.
    const uint32_t n = io_m::_find(env.vid)->num_exts();
    ASSERT_EQ(rows.size(), n);
    int inUse = 0;
    for (uint32_t i = 0; i < n; ++i) {
      auto r = as<Cv_storesInfo>(rows[i]);
      ASSERT_EQ(r.get_entry_num(), static_cast<int>(i));
      EXPECT_EQ(r.get_node_id(), kNode);
      EXPECT_EQ(r.get_vol_id(), static_cast<uint16_t>(env.vid));
      // Each row is compared with the entry read by the storage manager's accessor. The head
      // column is signed and the entry's head is not, hence the cast.
      const stnode_t e = storeEntry(env.vid, i);
      EXPECT_EQ(static_cast<uint32_t>(r.get_head()), e.head);
      EXPECT_EQ(r.get_eff(), e.eff);
      EXPECT_EQ(r.get_flags(), e.flags);
      EXPECT_EQ(r.get_deleting(), e.deleting);
      if (e.head != 0) ++inUse;
      // A head of 0 marks an unused entry. The OR of the other three columns is 0 only when each
      // of them is 0.
      if (i != fid.store && e.head == 0) {
        EXPECT_EQ(r.get_eff() | r.get_flags() | r.get_deleting(), 0) << i;
      }
    }
    auto file = as<Cv_storesInfo>(rows[fid.store]);
    EXPECT_NE(file.get_head(), 0);
    EXPECT_EQ(file.get_flags(), smlevel_0::st_regular);
    EXPECT_GE(inUse, 3);  // the directory, the root index and the file
  });
}

TEST_F(VolumeViewTest, StorePatchWritesTheEntryTheOldRowNames) {
  onDisk([&] {
    const std::vector<Tuple> rows = view("SYS_V_STORES");
    const uint32_t target = 60;
    // The new row below carries ENTRY_NUM 61. If that were taken as the key, entry 61 would
    // change, and this copy would show it.
    const stnode_t neighbour = storeEntry(env.vid, target + 1);
    Tuple old = rows.at(target);
    // ENTRY_NUM, NODE_ID and VOL_ID of the new row are not keys; FLAGS
    // keeps its low 16 bits.
    Tuple neu = edited<Cv_storesInfo>(old, [](Cv_storesInfo& r) {
      r.set_entry_num(r.get_entry_num() + 1);
      r.set_node_id(77);
      r.set_vol_id(77);
      r.set_head(-2);
      r.set_eff(70);
      r.set_flags(65537);
      r.set_deleting(3);
    });
    ASSERT_EQ(patch("SYS_V_STORES", old, neu), 0) << errors();
    const stnode_t e = storeEntry(env.vid, target);
    // The signed column's -2 is stored as the same 32 bits, 0xFFFFFFFE, and comes back as -2 in
    // the view. FLAGS 65537 is 0x10001, of which the low 16 bits are 1.
    EXPECT_EQ(e.head, 0xFFFFFFFEu);
    EXPECT_EQ(e.eff, 70);
    EXPECT_EQ(e.flags, 1);
    EXPECT_EQ(e.deleting, 3);
    EXPECT_EQ(storeEntry(env.vid, target + 1), neighbour);
    auto shown = as<Cv_storesInfo>(view("SYS_V_STORES").at(target));
    EXPECT_EQ(shown.get_head(), -2);
    EXPECT_EQ(shown.get_flags(), 1);
  });
}

// Every row of both map views, to show that a refused patch wrote nothing.
std::vector<std::vector<unsigned char>> mapRows(const std::vector<Tuple>& a,
                                                const std::vector<Tuple>& b) {
  // Holds copies of the rows' bytes, first all of a and then all of b, so the result stays valid
  // after the temporary row vectors passed by the callers are gone.
  std::vector<std::vector<unsigned char>> out;
  for (const auto* rows : {&a, &b}) {
    for (const Tuple& r : *rows) out.push_back(stream_testing::bytesOf(r));
  }
  return out;
}

TEST_F(VolumeViewTest, AnEntryOutsideTheMapIsRefusedAndNothingIsWritten) {
  onDisk([&] {
    const auto before = mapRows(view("SYS_V_STORES"), view("SYS_V_EXTENTS"));
    const int32_t n = static_cast<int32_t>(io_m::_find(env.vid)->num_exts());
    // n is the first entry number past the table, since entries run from 0 to n - 1; the others
    // lie far above and below the range.
    for (const int32_t entry : {n, n + 1000, -1}) {
      SCOPED_TRACE(entry);
      Tuple s = edited<Cv_storesInfo>(view("SYS_V_STORES").at(5),
                                      [&](Cv_storesInfo& r) { r.set_entry_num(entry); });
      // Derived from the row with the bad entry number, so the change to the head would be a real
      // write if the number were let through.
      Tuple sNew = edited<Cv_storesInfo>(s, [](Cv_storesInfo& r) { r.set_head(7); });
      EXPECT_EQ(patch("SYS_V_STORES", s, sNew), tarvBAD_PARAMS);
      Tuple x = edited<Cv_extentsInfo>(view("SYS_V_EXTENTS").at(5),
                                       [&](Cv_extentsInfo& r) { r.set_entry_num(entry); });
      Tuple xNew = edited<Cv_extentsInfo>(x, [](Cv_extentsInfo& r) { r.set_owner(7); });
      EXPECT_EQ(patch("SYS_V_EXTENTS", x, xNew), tarvBAD_PARAMS);
      EXPECT_NE(errors().find("is not below the volume's"), std::string::npos) << errors();
      clearErrors();
    }
    // A row of another view is no row of these.
    Tuple x = view("SYS_V_EXTENTS").at(100);
    Tuple foreign = view("SYS_V_VOLUMES").at(0);
    EXPECT_NE(patch("SYS_V_EXTENTS", x, foreign), 0);
    EXPECT_NE(patch("SYS_V_STORES", foreign, x), 0);
    clearErrors();
    EXPECT_EQ(mapRows(view("SYS_V_STORES"), view("SYS_V_EXTENTS")), before);
  });
}

TEST_F(VolumeViewTest, AVolumeThatIsNotMountedHasNoMapRowsAndAnError) {
  onDisk(vid_t(4321), [&] {
    for (const char* name : {"SYS_V_STORES", "SYS_V_EXTENTS"}) {
      SCOPED_TRACE(name);
      FunctionInputStream s(repair);
      // Unlike the volume view, which shows a row of zeros here, the map views need the mounted
      // volume to find their pages, so the open fails.
      EXPECT_EQ(s.open(name), tarvSM_ERROR);
      EXPECT_NE(errors().find("invalid volume id"), std::string::npos) << errors();
      clearErrors();
      Tuple t;
      bool eof = false;
      // Reading on after the failed open is allowed and ends at once, without a second error.
      EXPECT_EQ(s.getNextTuple(t, eof), 0);
      EXPECT_TRUE(eof);
    }
  });
}

// ---------------------------------------------------------------- extents

TEST_F(VolumeViewTest, ExtentRowsShowOwnersChainsAndPageMaps) {
  onDisk([&] {
    const stid_t fid = newFile();
    // Three records of 3000 bytes make 9000 bytes, more than one 8192-byte page can hold, so the
    // file takes more than one page.
    fill(fid, {stream_testing::record(3000, 1), stream_testing::record(3000, 2),
               stream_testing::record(3000, 3)});
    const std::vector<Tuple> rows = view("SYS_V_EXTENTS");
    const vol_t* v = io_m::_find(env.vid);
    ASSERT_EQ(rows.size(), v->num_exts());
    int owned = 0;
    for (uint32_t i = 0; i < rows.size(); ++i) {
      auto r = as<Cv_extentsInfo>(rows[i]);
      ASSERT_EQ(r.get_entry_num(), static_cast<int>(i));
      const extlink_t e = extentEntry(env.vid, i);
      char text[9];
      // Builds the expected text with page 0 as the leftmost character; the ninth byte is the
      // terminator.
      for (int p = 0; p < 8; ++p) text[p] = e.pmap.is_set(p) ? '1' : '0';
      text[8] = '\0';
      EXPECT_STREQ(r.get_Pmap(), text) << i;
      EXPECT_EQ(static_cast<uint32_t>(r.get_next()), e.next);
      EXPECT_EQ(static_cast<uint32_t>(r.get_prev()), e.prev);
      EXPECT_EQ(static_cast<uint32_t>(r.get_owner()), e.owner);
      if (r.get_owner() == static_cast<int>(fid.store)) ++owned;
    }
    // Extent 0 is a header extent: all its pages taken, owned by no store.
    auto first = as<Cv_extentsInfo>(rows[0]);
    EXPECT_STREQ(first.get_Pmap(), "11111111");
    EXPECT_EQ(first.get_owner(), 0);
    EXPECT_STREQ(as<Cv_extentsInfo>(rows.back()).get_Pmap(), "00000000");
    EXPECT_EQ(as<Cv_extentsInfo>(rows.back()).get_owner(), 0);
    EXPECT_GE(owned, 1);
  });
}

TEST_F(VolumeViewTest, ExtentPatchTakesThePageMapTextCharacterByCharacter) {
  struct Case {
    const char* text;
    uint8_t bits;
  };
  // Character i sets bit i when it is '1', and any other character leaves the bit clear. So "x1y1"
  // sets bits 1 and 3, 2 + 8 = 0x0A, and "1 1 1 1 " sets bits 0, 2, 4 and 6, 1 + 4 + 16 + 64 =
  // 0x55. Pages past the end of a short text are clear, and a ninth character has no effect.
  const Case cases[] = {
      {"1", 0x01},        {"x1y1", 0x0A},      {"", 0x00},         {"11111111", 0xFF},
      {"00000001", 0x80}, {"111111111", 0xFF}, {"1 1 1 1 ", 0x55},
  };
  onDisk([&] {
    const uint32_t target = 100;  // a free extent
    const extlink_t before = extentEntry(env.vid, target);
    ASSERT_EQ(before.owner, 0u);
    // The cases run on the same entry one after another, so the empty text also shows that bits
    // set by the case before it are cleared.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      Tuple old = view("SYS_V_EXTENTS").at(target);
      Tuple neu = edited<Cv_extentsInfo>(old, [&](Cv_extentsInfo& r) { r.set_Pmap(c.text); });
      ASSERT_EQ(patch("SYS_V_EXTENTS", old, neu), 0) << errors();
      const extlink_t e = extentEntry(env.vid, target);
      EXPECT_EQ(e.pmap.bits, c.bits);
      EXPECT_EQ(e.next, before.next);
      // The patch sets only the page map here, so the entry's other fields must come through the
      // write unchanged.
      EXPECT_EQ(e.pspacemap, before.pspacemap);
    }
  });
}

TEST_F(VolumeViewTest, ExtentPatchWritesTheEntryTheOldRowNamesAndNoOther) {
  onDisk([&] {
    const uint32_t target = 90;
    const extlink_t neighbour = extentEntry(env.vid, target + 1);
    Tuple old = view("SYS_V_EXTENTS").at(target);
    // A patch whose new row equals the old one leaves the entry's bytes.
    const extlink_t same = extentEntry(env.vid, target);
    ASSERT_EQ(patch("SYS_V_EXTENTS", old, old), 0) << errors();
    EXPECT_EQ(extentEntry(env.vid, target), same);
    // The entry number, node and volume are changed too, but the old row alone chooses the entry,
    // so entry 90 is written and 91 is not.
    Tuple neu = edited<Cv_extentsInfo>(old, [](Cv_extentsInfo& r) {
      r.set_entry_num(r.get_entry_num() + 1);
      r.set_node_id(77);
      r.set_vol_id(77);
      r.set_next(91);
      r.set_prev(-1);
      r.set_owner(12);
      r.set_Pmap("10000001");
    });
    ASSERT_EQ(patch("SYS_V_EXTENTS", old, neu), 0) << errors();
    const extlink_t e = extentEntry(env.vid, target);
    EXPECT_EQ(e.next, 91u);
    EXPECT_EQ(e.prev, 0xFFFFFFFFu);
    EXPECT_EQ(e.owner, 12u);
    // The first and last characters are '1', so bits 0 and 7 are set: 1 + 128 = 0x81.
    EXPECT_EQ(e.pmap.bits, 0x81);
    EXPECT_EQ(extentEntry(env.vid, target + 1), neighbour);
    // Another node's row is left alone.
    Tuple foreign = edited<Cv_extentsInfo>(old, [](Cv_extentsInfo& r) { r.set_node_id(6); });
    // The new row here holds the values from before the patch above. Had it been written, the
    // owner would no longer be 12.
    EXPECT_EQ(patch("SYS_V_EXTENTS", foreign, old), 0);
    EXPECT_EQ(extentEntry(env.vid, target).owner, 12u);
  });
}

TEST_F(VolumeViewTest, ARowIsPatchedThroughTheStreamThatIsReadingIt) {
  // As the maintenance mode does it: read up to the row, patch it on the
  // same stream, read on.
  for (const char* name : {"SYS_V_STORES", "SYS_V_EXTENTS"}) {
    SCOPED_TRACE(name);
    onDisk([&] {
      FunctionInputStream s(repair);
      ASSERT_EQ(s.open(name), 0);
      Tuple row;
      bool eof = false;
      // Reads 71 rows, entries 0 to 70, so row ends up holding entry 70.
      for (int i = 0; i <= 70; ++i) ASSERT_EQ(s.getNextTuple(row, eof), 0);
      const bool stores = std::string(name) == "SYS_V_STORES";
      Tuple neu = stores ? edited<Cv_storesInfo>(row, [](Cv_storesInfo& r) { r.set_eff(55); })
                         : edited<Cv_extentsInfo>(row, [](Cv_extentsInfo& r) { r.set_prev(55); });
      ASSERT_EQ(s.patch(row, neu), 0) << errors();
      EXPECT_EQ(stores ? storeEntry(env.vid, 70).eff : extentEntry(env.vid, 70).prev, 55u);
      size_t rest = 0;
      for (;;) {
        ASSERT_EQ(s.getNextTuple(row, eof), 0);
        if (eof) break;
        ++rest;
      }
      // The patch must not move the read position: after 71 rows, exactly the remaining ones
      // follow, with none repeated or skipped.
      EXPECT_EQ(rest, io_m::_find(env.vid)->num_exts() - 71);
    });
  }
}

TEST_F(VolumeViewTest, EntriesOnBothSidesOfAMapPageBoundaryComeFromTheirOwnPages) {
  // 700 extents: two extent-link pages (405 entries each) and two
  // store-node pages (676 each).
  const vid_t big = bigVolume("big", 700 * 64);
  ASSERT_NE(big, vid_t::null);
  onDisk(big, [&] {
    struct Case {
      const char* view;
      uint32_t last;  // the last entry of the first page
    };
    // Entries count from 0, so the first page's 676 store entries end at 675 and its 405 extent
    // entries end at 404.
    for (const Case c : {Case{"SYS_V_STORES", 675}, Case{"SYS_V_EXTENTS", 404}}) {
      SCOPED_TRACE(c.view);
      std::vector<Tuple> rows = view(c.view);
      ASSERT_EQ(rows.size(), 700u);
      // Each entry is given its own number as the new value, so a write that landed on the wrong
      // page or slot would show the wrong number there.
      for (const uint32_t i : {c.last, c.last + 1}) {
        Tuple neu =
            std::strcmp(c.view, "SYS_V_STORES") == 0
                ? edited<Cv_storesInfo>(rows[i], [&](Cv_storesInfo& r) { r.set_deleting(i); })
                : edited<Cv_extentsInfo>(rows[i], [&](Cv_extentsInfo& r) { r.set_next(i); });
        ASSERT_EQ(patch(c.view, rows[i], neu), 0) << errors();
      }
      rows = view(c.view);
      for (const uint32_t i : {c.last, c.last + 1}) {
        const int shown = std::strcmp(c.view, "SYS_V_STORES") == 0
                              ? as<Cv_storesInfo>(rows[i]).get_deleting()
                              : as<Cv_extentsInfo>(rows[i]).get_next();
        EXPECT_EQ(shown, static_cast<int>(i));
      }
    }
    // Read again with the storage manager's accessors, because a view that misplaced its reads and
    // writes in the same way would still agree with itself.
    EXPECT_EQ(storeEntry(big, 675).deleting, 675);
    EXPECT_EQ(storeEntry(big, 676).deleting, 676);
    EXPECT_EQ(extentEntry(big, 404).next, 404u);
    EXPECT_EQ(extentEntry(big, 405).next, 405u);
  });
}

TEST_F(VolumeViewTest, APatchForAVolumeThatIsNotMountedWritesNothingAndFails) {
  // The thread's volume has no device: the row is its own, but there is no
  // path to write to.
  const std::string before = bytesOf(env.device, 8192);
  onDisk(vid_t(4321), [&] {
    Tuple old = view("SYS_V_VOLUMES").at(0);
    Tuple neu = edited<Cv_volumesInfo>(old, [](Cv_volumesInfo& r) { r.set_epid(42); });
    // The volume id matches the thread's, so the row is not skipped with 0 like another volume's
    // row, and the missing mount shows up as an error.
    EXPECT_EQ(patch("SYS_V_VOLUMES", old, neu), tarvSM_ERROR);
    EXPECT_NE(errors().find("invalid volume id"), std::string::npos) << errors();
    clearErrors();
  });
  // A store or extent row of a volume that is gone.
  std::vector<Tuple> stores, extents;
  // The rows are collected while the volume is mounted for the thread, because a thread on volume
  // 4321 cannot open these two views.
  onDisk([&] {
    stores = view("SYS_V_STORES");
    extents = view("SYS_V_EXTENTS");
  });
  onDisk(vid_t(4321), [&] {
    for (Tuple* row : {&stores.at(9), &extents.at(9)}) {
      const char* name = row == &stores.at(9) ? "SYS_V_STORES" : "SYS_V_EXTENTS";
      SCOPED_TRACE(name);
      Tuple old = *row;
      Tuple neu = std::string(name) == "SYS_V_STORES"
                      ? edited<Cv_storesInfo>(old,
                                              [](Cv_storesInfo& r) {
                                                // Makes the row belong to the calling thread's
                                                // volume, so it cannot be passed over as a foreign
                                                // row before the volume is looked up.
                                                r.set_vol_id(4321);
                                                r.set_head(5);
                                              })
                      : edited<Cv_extentsInfo>(old, [](Cv_extentsInfo& r) {
                          r.set_vol_id(4321);
                          r.set_owner(5);
                        });
      // The open itself fails: the stream has nothing to patch through.
      FunctionInputStream s(repair);
      EXPECT_EQ(s.open(name), tarvSM_ERROR);
      // Clears the text left by the failed open, so the message found below must come from the
      // patch itself.
      clearErrors();
      EXPECT_EQ(s.patch(neu, neu), tarvSM_ERROR);
      EXPECT_NE(errors().find("invalid volume id"), std::string::npos) << errors();
      clearErrors();
    }
  });
  EXPECT_EQ(bytesOf(env.device, 8192), before);
  onDisk([&] {
    // Entry 9 is unused on the scratch volume, so it must still equal a default entry; a head of 5
    // would mean the patch had reached this volume.
    EXPECT_EQ(storeEntry(env.vid, 9), stnode_t());
    EXPECT_EQ(extentEntry(env.vid, 9).owner, 0u);
  });
}

TEST_F(VolumeViewTest, AMapPageThatCannotBeFixedIsAnErrorNotAStop) {
  onDisk([&] {
    // A first page past the volume's end: the pool refuses to read it.
    const uint32_t past = io_m::_find(env.vid)->num_exts() * 8 + 3;
    ExtentMapReader extents(lpid_t(env.vid, 0, past));
    extlink_t e;
    EXPECT_TRUE(extents.get(0, e).is_error());
    // A write needs the map page in the pool just as a read does, so it must fail the same way.
    EXPECT_TRUE(extents.put(0, e).is_error());
    StoreMapReader stores(lpid_t(env.vid, 0, past));
    stnode_t s;
    // Entry 700 is beyond the 676 entries of a store-node page, so this asks for a page after the
    // first and covers that path too.
    EXPECT_TRUE(stores.get(700, s).is_error());
  });
}

TEST(ExtentPmapText, ReadsAndWritesEightPagesPageZeroFirst) {
  Pmap m;
  // 5 is binary 101, so pages 0 and 2 are set and the text starts with "101", with page 0 on the
  // left.
  m.bits = 5;
  char text[9];
  SFOExtents::pmapText(m, text);
  EXPECT_STREQ(text, "10100000");
  EXPECT_EQ(SFOExtents::pmapOf(text).bits, 5);
  // A null text is accepted and gives an empty page map.
  EXPECT_EQ(SFOExtents::pmapOf(nullptr).bits, 0);
}

}  // namespace
