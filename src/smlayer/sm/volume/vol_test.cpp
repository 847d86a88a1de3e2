// Tests of volumes on disk: device and volume formatting with the exact
// header and page layout, header reading in and out of maintenance mode,
// mounting, page I/O and a volume written, dismounted and mounted again.
#include "volume/vol.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/vol_test_env.h"
#include "volume/io.h"

using vol_testing::vol_world;

namespace {

// Returns at most n bytes from offset off. The string is cut to what the stream delivered, so a
// read past the end of the file, or of a file that does not open, shows up as a shorter or empty
// string and not as trailing NULs.
std::string file_bytes(const std::string& path, size_t off, size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(off));
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// A page image read straight from the file.
struct raw_page {
  // page() views these bytes in place as a page_s, which is why the array is aligned to 8. The
  // reference it returns is valid only as long as this object lives.
  alignas(8) uint8_t b[8192];
  const page_s& page() const { return *reinterpret_cast<const page_s*>(b); }
};

// Goes past the volume code and its read checks, so a test sees the image exactly as it lies in
// the file. The page number is widened to size_t before the multiplication, so the byte offset is
// not computed in 32 bits.
raw_page read_raw(const std::string& path, uint32_t page) {
  raw_page p;
  const std::string s = file_bytes(path, size_t{page} * 8192, 8192);
  EXPECT_EQ(s.size(), 8192u);
  std::memcpy(p.b, s.data(), s.size());
  return p;
}

// Starts with no device at all: each test formats the file at dev itself, in the size it needs.
class VolFormat : public ::testing::Test {
 protected:
  // Must stay declared before dev, whose initializer calls world.path(); members are constructed
  // in declaration order.
  vol_world world{false};
  std::string dev = world.path("dev");
};

TEST_F(VolFormat, VolumeOf102400KBHasExactHeaderAndLayout) {
  // Sizes are passed in pages of 8 KB: a quota of 102400 KB is 12800 pages, and with 8 pages to an
  // extent that gives the 1600 extents expected below.
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 102400 / 8, false).is_error());
  struct stat st;
  ASSERT_EQ(::stat(dev.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(0x01020304, 99), 12800, false).is_error());

  const std::string text =
      "%% ORMEL VOLUME VERSION 13\n"
      "%% device quota(KB)  : 102400\n"
      "%% volume_id         : 1.2.3.4:99\n"
      "%% ext_size          : 8\n"
      "%% num_exts          : 1600\n"
      "%% hdr_exts          : 1\n"
      "%% epid              : 1\n"
      "%% spid              : 5\n"
      "%% page_sz           : 8192\n";
  // A file volume carries the block at byte 0 and at byte 512.
  // (The copy at 0 is NUL-padded up to 512, where the second one starts.)
  for (size_t at : {size_t{0}, size_t{512}}) {
    // The first read stops at 512 bytes because the second copy begins there; a longer one would
    // run into that copy's text and fail the padding check.
    const std::string block = file_bytes(dev, at, at == 0 ? 512 : 4096);
    EXPECT_EQ(block.substr(0, text.size()), text) << at;
    EXPECT_EQ(block.find_first_not_of('\0', text.size()), std::string::npos) << at;
  }
  // The whole volume is on disk: 1600 extents of 64 KB, reserved.
  ASSERT_EQ(::stat(dev.c_str(), &st), 0);
  // st_size alone would also be right for a sparse file. st_blocks counts units of 512 bytes that
  // are really allocated, so the second check proves that the space was reserved: 1600 * 65536 =
  // 104857600 bytes, the 102400 KB of the quota.
  EXPECT_EQ(st.st_size, 1600 * 65536);
  EXPECT_GE(int64_t{st.st_blocks} * 512, int64_t{1600} * 65536);

  // The header extent is exactly full: page 0 holds the header, pages 1 to 4 the extent links and
  // pages 5 to 7 the store nodes. An extent link takes 20 bytes, so a slot of 8100 bytes holds 405
  // of them, and 1600 extents need four pages.
  for (uint32_t p = 1; p <= 7; p++) {
    const raw_page r = read_raw(dev, p);
    const page_s& pg = r.page();
    EXPECT_EQ(pg.tag(), p <= 4 ? page_p::t_extlink_p : page_p::t_stnode_p) << p;
    // Formatting knows no mount id, so the pages carry the default volume id and store 0. The
    // volume id they are read under is decided later, at mount.
    EXPECT_EQ(pg.pid(), lpid_t(vid_t(), 0, p));
    EXPECT_EQ(pg.page_flags(), uint32_t{page_p::t_virgin});
    EXPECT_EQ(pg.store_flags(), smlevel_0::st_regular);
    EXPECT_FALSE(pg.is_torn());
    EXPECT_EQ(pg.nslots(), 1);
    EXPECT_EQ(pg.slot_length(0), p <= 4 ? 8100 : 8112);
  }
  // Extent 0 is the header extent: all pages taken, not owned, no next.
  const raw_page first = read_raw(dev, 1);
  // The whole table part of a page is a single record in slot 0. Entry n starts 20 * n bytes into
  // it, so entries + 20 is the link of extent 1.
  const uint8_t* entries = first.page().data() + first.page().slot_offset(0);
  const extlink_t e0 = extlink_t::load(entries);
  // One bit per page of the extent: 0xFF marks all eight as taken. The owner stays 0 even so,
  // which means that owner == 0 alone does not tell a header extent from a free one; num_free_exts
  // starts its scan at _hdr_exts for that reason.
  EXPECT_EQ(e0.pmap.bits, 0xFF);
  EXPECT_EQ(e0.next, 0u);
  EXPECT_EQ(e0.owner, 0u);
  EXPECT_EQ(e0.pspacemap, 0xFFFFFFFFu);
  const extlink_t e1 = extlink_t::load(entries + 20);
  EXPECT_EQ(e1, extlink_t());
  // The store table is all zero.
  const raw_page sn = read_raw(dev, 5);
  const uint8_t* stores = sn.page().data() + sn.page().slot_offset(0);
  EXPECT_TRUE(std::all_of(stores, stores + 8112, [](uint8_t b) { return b == 0; }));
}

TEST_F(VolFormat, HeaderExtentsChainAndLastPageOfLargerVolume) {
  // 2430 extents: 6 extent-link and 4 store-node pages need two header
  // extents, chained 0 -> 1.
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 2430 * 8, true).is_error());
  ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(1, 2), 2430 * 8, false).is_error());
  volhdr_t h;
  ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  // One header page, six link pages (2430 / 405 is exactly 6) and four store-node pages make 11
  // pages, more than the 8 of one extent. The link pages take 1 to 6, so the store table starts at
  // page 7 and ends at page 10.
  EXPECT_EQ(h.hdr_exts(), 2u);
  EXPECT_EQ(h.spid(), 7u);
  const raw_page first = read_raw(dev, 1);
  const uint8_t* entries = first.page().data() + first.page().slot_offset(0);
  EXPECT_EQ(extlink_t::load(entries).next, 1u);
  // A next of 0 ends the chain. Extent 2, checked two lines down, is the first one behind the
  // header and has no page taken.
  EXPECT_EQ(extlink_t::load(entries + 20).next, 0u);
  EXPECT_EQ(extlink_t::load(entries + 20).pmap.bits, 0xFF);
  EXPECT_EQ(extlink_t::load(entries + 40).pmap.bits, 0);
  EXPECT_EQ(read_raw(dev, 10).page().tag(), page_p::t_stnode_p);
}

TEST_F(VolFormat, SmallestVolumeIsOnlyItsHeaderExtent) {
  // 15 pages hold one whole extent; the 7 pages left over are not counted. Header, one link page
  // and one store-node page fit in that extent, which puts the store table at page 2.
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 15, true).is_error());
  ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(1, 2), 15, false).is_error());
  volhdr_t h;
  ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  EXPECT_EQ(h.num_exts(), 1u);
  EXPECT_EQ(h.hdr_exts(), 1u);
  EXPECT_EQ(h.spid(), 2u);
  ASSERT_FALSE(io_m::mount(dev.c_str(), vid_t(1)).is_error());
  vol_t* v = io_m::_find(vid_t(1));
  // found starts at 7 so that the check for 0 proves that the failing search wrote it.
  uint32_t exts[1], found = 7;
  EXPECT_EQ(v->find_free_exts(1, exts, found, 0).err_num(), eOUTOFSPACE);
  EXPECT_EQ(found, 0u);
  stid_t stid;
  // Store numbers run from 1 to num_exts - 1, since 0 is the volume's own. With a single extent,
  // find_free_store has no number to try.
  EXPECT_EQ(io_m::create_store(vid_t(1), 100, smlevel_0::st_regular, stid).err_num(), eOUTOFSPACE);
}

TEST_F(VolFormat, SizesWithoutLayoutAreRefused) {
  // Three limits: a device of no pages, a volume of 7 pages that does not fill one extent of 8,
  // and a volume of 101 pages on a device formatted for 100.
  EXPECT_EQ(vol_t::format_dev(dev.c_str(), 0, true).err_num(), eBADFORMAT);
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 100, true).is_error());
  EXPECT_EQ(vol_t::format_vol(dev.c_str(), lvid_t(1, 2), 7, false).err_num(), eBADFORMAT);
  EXPECT_EQ(vol_t::format_vol(dev.c_str(), lvid_t(1, 2), 101, false).err_num(), eVOLTOOLARGE);
}

TEST_F(VolFormat, OneVolumePerDeviceUntilWiped) {
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, false).is_error());
  // Without force the device must not exist yet.
  EXPECT_TRUE(vol_t::format_dev(dev.c_str(), 64, false).is_error());
  ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(7, 7), 64, false).is_error());
  // The two refusals differ by the id asked for: the id already on the device reports that the
  // volume exists, any other that the device has no room for a second volume.
  EXPECT_EQ(vol_t::format_vol(dev.c_str(), lvid_t(7, 7), 64, false).err_num(), eVOLEXISTS);
  EXPECT_EQ(vol_t::format_vol(dev.c_str(), lvid_t(7, 8), 64, false).err_num(), eDEVICEVOLFULL);
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, true).is_error());
  volhdr_t h;
  ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  // A device without a volume is recognised by its null volume id and extent size 0. The extent
  // count and quota are set all the same: 64 pages are 8 extents, or 512 KB.
  EXPECT_EQ(h.lvid(), lvid_t::null);
  EXPECT_EQ(h.ext_size(), 0u);
  EXPECT_EQ(h.num_exts(), 8u);
  EXPECT_EQ(h.device_quota_KB(), 512u);
  EXPECT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(7, 8), 64, false).is_error());
}

TEST_F(VolFormat, BadVersionRefusedOutsideMaintenanceMode) {
  ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, true).is_error());
  {
    std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
    // The text before the version is 24 characters long, so its two digits are bytes 24 and 25 of
    // the block, and 13 becomes 12.
    f.seekp(512 + 25);  // the version's last digit
    f.put('2');
  }
  volhdr_t h;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vol_t::read_vhdr(dev.c_str(), h).err_num(), eBADFORMAT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Volume format bad - terminating\n"
            "The volume has format 12; this system reads format 13.\n");
  // A nonzero smu turns the refusal into a message and lets the header be read with the version it
  // names. It is global, so it goes back to 0 before the checks and before any other test reads a
  // header.
  smu = 1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  smu = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Volume format bad - continuing for the sake of SMU\n");
  EXPECT_EQ(h.format_version(), 12u);
}

// A header of another format or page size is refused at mount, naming both
// numbers; the volume is never read as one of this format.
TEST_F(VolFormat, OtherFormatOrPageSizeIsRefusedNamingBothNumbers) {
  const struct {
    uint32_t version, page_sz;
    const char* says;
  } cases[] = {{12, 8192, "The volume has format 12; this system reads format 13.\n"},
               {14, 8192, "The volume has format 14; this system reads format 13.\n"},
               {13, 4096,
                "The volume has pages of 4096 bytes; this system reads pages of 8192 "
                "bytes.\n"}};
  for (const auto& c : cases) {
    // Formatting with force in each round wipes the header the round before left altered; without
    // force the existing device would be refused.
    ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, true).is_error());
    ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(7, 8), 64, false).is_error());
    volhdr_t h;
    ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
    // Each case departs from format 13 and 8192 bytes in one value only, so the message printed
    // can be traced to that value.
    h.set_format_version(c.version);
    h.set_page_sz(c.page_sz);
    std::string block(volhdr_t::block_size, '\0');
    ASSERT_FALSE(h.format_block(block.data()).is_error());
    {
      std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(volhdr_t::block_offset);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    testing::internal::CaptureStdout();
    // A vol_t used directly, not through io_m, so that the object itself can be asked afterwards:
    // a refused mount must leave it unmounted.
    vol_t v;
    EXPECT_EQ(v.mount(dev.c_str(), vid_t(3)).err_num(), eBADFORMAT) << c.version;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Volume format bad - terminating\n") + c.says);
    EXPECT_FALSE(v.is_mounted());
  }
}

// A volume in a file holds its header twice: a copy edited to another
// format (at byte 0 or at byte 512) is refused like the one restart reads,
// and a copy that no longer parses (a rewrite cut short) leaves the other.
TEST_F(VolFormat, EitherCopyOfTheHeaderNamingAnotherFormatIsRefused) {
  for (const size_t at : {size_t{0}, size_t{512}}) {
    ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, true).is_error());
    ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(7, 8), 64, false).is_error());
    ASSERT_EQ(file_bytes(dev, at + 24, 2), "13");
    {
      std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(at + 24));
      // Only the first digit changes, so 13 becomes 93 in this copy while the other copy still
      // says 13. One copy that names another format is enough to refuse the mount.
      f.put('9');
    }
    testing::internal::CaptureStdout();
    vol_t v;
    EXPECT_EQ(v.mount(dev.c_str(), vid_t(3)).err_num(), eBADFORMAT) << at;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Volume format bad - terminating\n"
              "The volume has format 93; this system reads format 13.\n")
        << at;
    EXPECT_FALSE(v.is_mounted());
  }
  for (const size_t at : {size_t{0}, size_t{512}}) {
    ASSERT_FALSE(vol_t::format_dev(dev.c_str(), 64, true).is_error());
    ASSERT_FALSE(vol_t::format_vol(dev.c_str(), lvid_t(7, 8), 64, false).is_error());
    {
      std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
      // The version line takes 27 bytes, so byte 40 falls in the label of the line after it. The
      // version still reads 13 and the newlines break up the label: the copy counts as unreadable,
      // not as one of another format, and the volume id must come from the copy left whole.
      f.seekp(static_cast<std::streamoff>(at + 40));  // inside the quota line
      f.write("\n\n\n", 3);
    }
    volhdr_t h;
    ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error()) << at;
    EXPECT_EQ(h.lvid(), lvid_t(7, 8));
  }
}

TEST_F(VolFormat, RawHeaderLeavesTheFirst512BytesAlone) {
  {
    // The file is filled with a known byte first, so that any write below byte 512 would show.
    std::ofstream f(dev, std::ios::binary);
    const std::string label(8192, 'L');
    f.write(label.data(), static_cast<std::streamsize>(label.size()));
  }
  int fd = -1;
  ASSERT_FALSE(
      sthread_t::open(dev.c_str(), sthread_t::io_rdwr | sthread_t::io_local, 0, fd).is_error());
  volhdr_t h;
  h.set_format_version(13);
  h.set_page_sz(8192);
  // The last argument asks for the raw layout, with a single block at byte 512. Reading it back
  // must therefore succeed although the bytes at 0 are no header.
  ASSERT_FALSE(vol_t::write_vhdr(fd, h, true).is_error());
  volhdr_t back;
  ASSERT_FALSE(vol_t::read_vhdr(fd, back).is_error());
  ASSERT_FALSE(sthread_t::close(fd).is_error());
  EXPECT_EQ(file_bytes(dev, 0, 512), std::string(512, 'L'));
  EXPECT_EQ(file_bytes(dev, 512, 24), "%% ORMEL VOLUME VERSION ");
  EXPECT_EQ(back.format_version(), 13u);
}

// The value counts by its leading number: "7x" is taken as 7, while "abc" has none and behaves
// like 0 or an unset variable.
TEST(VolMountFlags, SmVolRawAddsRawOnlyForANumberOfOneOrMore) {
  struct Case {
    const char* value;
    bool raw;
  } cases[] = {{nullptr, false}, {"0", false}, {"abc", false}, {"1", true}, {"7x", true}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("SM_VOL_RAW", c.value, 1);
    } else {
      ::unsetenv("SM_VOL_RAW");
    }
    const int flags = vol_t::mount_open_flags();
    EXPECT_EQ((flags & sthread_t::io_raw) != 0, c.raw) << (c.value ? c.value : "unset");
    // The two lowest bits hold the access mode, which must stay read-write whether or not the raw
    // flag is added.
    EXPECT_EQ(flags & 3, int{sthread_t::io_rdwr});
    EXPECT_EQ(flags & sthread_t::io_local, 0);
  }
  ::unsetenv("SM_VOL_RAW");
}

// Each test starts with a volume of 1600 extents in the file v1, mounted under id 3 and carrying
// the long-term id 5.6. A test that dismounts it finds it again through the file name.
class VolMounted : public ::testing::Test {
 protected:
  void SetUp() override { world.make_volume("v1", 1600 * 8, vid_t(3), lvid_t(5, 6)); }
  // Looks the volume up on each call, so it follows a remount under id 3; call it only while
  // something is mounted there.
  vol_t& v() { return *io_m::_find(vid_t(3)); }

  vol_world world{false};
};

TEST_F(VolMounted, MountSetsUpIdentityAndGeometry) {
  EXPECT_TRUE(v().is_mounted());
  EXPECT_EQ(v().lvid(), lvid_t(5, 6));
  EXPECT_EQ(v().num_exts(), 1600u);
  EXPECT_EQ(v().hdr_exts(), 1u);
  // Extent 0 belongs to the header, so the search for free extents begins at 1.
  EXPECT_EQ(v().free_ext_hint(), 1u);
  EXPECT_EQ(v().first_extlink_page(), lpid_t(vid_t(3), 0, 1));
  EXPECT_EQ(v().first_stnode_page(), lpid_t(vid_t(3), 0, 5));
  EXPECT_FALSE(v().is_raw());
  // A second mount on an object already in use is refused, and the lookups after it still find the
  // first one.
  EXPECT_EQ(v().mount(world.path("v1").c_str(), vid_t(3)).err_num(), eALREADYMOUNTED);
  EXPECT_EQ(io_m::dev_name(vid_t(3)), world.path("v1"));
  EXPECT_EQ(io_m::get_vid(lvid_t(5, 6)), vid_t(3));
}

TEST_F(VolMounted, PagesWrittenReadBackAfterRemount) {
  // Pages 16..23 (extent 2), written as one gather write.
  std::vector<page_s*> frames;
  for (int i = 0; i < 8; i++) {
    page_s* p = vol_testing::scratch_page(i);
    // The fill comes before the setters, which then overwrite just the fields they own. Each page
    // has its own pattern, 0x40 to 0x47, so that swapped pages would be noticed on reading back.
    std::memset(p->bytes(), static_cast<int>(0x40 + i), sizeof(page_s));
    // An empty slotted page (what the read check accepts), its unused data
    // area keeping the pattern.
    p->set_tag(page_p::t_lgdata_p);
    p->set_nslots(0);
    p->set_data_end(0);
    p->space().init(page_s::data_sz, false);
    p->set_lsns(lsn_t(9, i));
    p->set_pid(lpid_t(vid_t(3), 4, 16 + i));
    // A read refuses an image whose slot table is not a page's.
    p->set_nslots(0);
    p->set_data_end(0);
    p->set_tag(page_p::t_file_p);
    frames.push_back(p);
  }
  // The io_m counters are not this volume's alone, so they are compared with a value taken just
  // before. The volume's own counters are exact: eight adjoining pages in one call count as one
  // write and eight pages.
  const uint32_t writes = io_m::disk_writes();
  io_m::write_many_pages(frames.data(), 8);
  EXPECT_EQ(io_m::disk_writes(), writes + 1);
  EXPECT_EQ(v().stats().writes, 1u);
  EXPECT_EQ(v().stats().pages_written, 8u);
  page_s* one[1] = {frames[3]};
  // Page 19 is written again with a new LSN; the loop below expects offset 33 for it, which shows
  // that the later image is the one on disk.
  frames[3]->set_lsns(lsn_t(9, 33));
  io_m::write_many_pages(one, 1);
  EXPECT_EQ(v().stats().pages_written, 9u);

  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  EXPECT_EQ(io_m::read_page(lpid_t(vid_t(3), 4, 16), *frames[0]).err_num(), eBADVOL);
  // The remount takes a different id on purpose: the images were written under volume 3 and must
  // come back naming volume 8.
  ASSERT_FALSE(io_m::mount(world.path("v1").c_str(), vid_t(8)).is_error());
  page_s* back = vol_testing::scratch_page(8);
  for (uint32_t i = 0; i < 8; i++) {
    const uint32_t reads = io_m::disk_reads();
    ASSERT_FALSE(io_m::read_page(lpid_t(vid_t(8), 4, 16 + i), *back).is_error());
    EXPECT_EQ(io_m::disk_reads(), reads + 1);
    // The image names the volume it was read under.
    EXPECT_EQ(back->pid(), lpid_t(vid_t(8), 4, 16 + i));
    EXPECT_EQ(back->lsn1(), lsn_t(9, i == 3 ? 33 : i));
    EXPECT_EQ(back->bytes()[100], 0x40 + i);
  }
  // A volume's counters belong to one mount: the eight page reads above are all that this one
  // shows.
  EXPECT_EQ(io_m::_find(vid_t(8))->stats().reads, 8u);
}

// An image whose two LSN copies differ was only partly written. The read must hand that back as an
// error, because the caller may be able to rebuild the page.
TEST_F(VolMounted, TornPageIsAnErrorNotAStop) {
  page_s* p = vol_testing::scratch_page(0);
  std::memset(p->bytes(), 0, sizeof(page_s));
  p->set_pid(lpid_t(vid_t(3), 4, 40));
  p->set_lsns(lsn_t(3, 3));
  // Both halves of the LSN are 3, so a 4 in one half of the second copy is enough to make the
  // copies differ. It has to follow set_lsns, which would make them equal again.
  w_be::store32(p->bytes() + page_s::lsn2_off + 4, 4);  // the second copy differs
  page_s* one[1] = {p};
  io_m::write_many_pages(one, 1);
  EXPECT_EQ(io_m::read_page(lpid_t(vid_t(3), 4, 40), *p).err_num(), eBADPAGE);
}

TEST_F(VolMounted, DamagedHeadersAreRefusedAtMount) {
  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  const std::string dev = world.path("v1");
  // A file shorter than its extents would fail page reads later.
  ASSERT_EQ(::truncate(dev.c_str(), 1599 * 65536), 0);
  EXPECT_EQ(io_m::mount(dev.c_str(), vid_t(3)).err_num(), eBADFORMAT);
  EXPECT_FALSE(io_m::is_mounted(vid_t(3)));
  ASSERT_EQ(::truncate(dev.c_str(), 1600 * 65536), 0);
  {
    // spid 5 -> 6 contradicts the layout of 1600 extents.
    std::fstream f(dev, std::ios::in | std::ios::out | std::ios::binary);
    const std::string block = file_bytes(dev, 512, 4096);
    const size_t at = block.find("spid              : 5");
    ASSERT_NE(at, std::string::npos);
    f.seekp(static_cast<std::streamoff>(512 + at + 21));
    f.put('6');
  }
  EXPECT_EQ(io_m::mount(dev.c_str(), vid_t(3)).err_num(), eBADFORMAT);
  // Refused mounts must not leave a volume registered. A device that cannot be opened is reported
  // as an operating system error, apart from the format errors above.
  EXPECT_EQ(io_m::num_vols(), 0);
  EXPECT_EQ(io_m::mount(world.path("missing").c_str(), vid_t(3)).err_num(), fcOS);
}

// A mount checks the volume against the log that runs: the first mount
// under a log writes the log's identity and durable position into the
// header, and a later mount under another log, a new one, one that lost its
// identity file or one that ends before that position is refused with the
// start's one line naming the device; in restart, so is a volume that last
// saw the log before its master checkpoint.
TEST_F(VolMounted, AMountChecksTheVolumeAgainstTheLogAndRecordsIt) {
  const std::string dev = world.path("v1");
  // The log alone (the world runs without transactions): mount and dismount
  // records are only noted.
  vol_env::log = &world.xct;
  // A reference into world.xct: assigning to log changes what the next mount or dismount is told
  // about the running log.
  vol_log_i::identity_t& log = world.xct.log_identity;
  // The log keeps identities but has none yet (id 0). The mount below makes it take one, and the
  // header gets that id together with the durable position, 5.100.
  log = {true, 0, false, lsn_t(5, 100), lsn_t(5, 10), "LOGDIR"};
  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  ASSERT_FALSE(io_m::mount(dev.c_str(), vid_t(3)).is_error());
  volhdr_t h;
  ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  EXPECT_EQ(h.log_id(), 0x1234u) << "the log took an identity for the volume";
  EXPECT_EQ(h.log_seen(), lsn_t(5, 100));
  EXPECT_EQ(log.id, 0x1234u);
  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  // The position is kept under the volume's long-term id, 5.6, not its mount id, so it still
  // applies when the volume is mounted under another number.
  EXPECT_EQ(world.xct.positions[std::pair(5u, 6u)], lsn_t(5, 100));

  const struct {
    const char* what;
    vol_log_i::identity_t log;
    bool in_restart;
    const char* refusal;  // "" when the volume mounts
  } cases[] = {
      {"the same log, further on",
       {true, 0x1234, false, lsn_t(6, 0), lsn_t(5, 10), "LOGDIR"},
       false,
       ""},
      {"a log that keeps no identity",
       {false, 0, false, lsn_t(1, 0), lsn_t(1, 0), "RAW"},
       false,
       ""},
      {"the same log in restart",
       {true, 0x1234, false, lsn_t(6, 0), lsn_t(5, 100), "LOGDIR"},
       true,
       ""},
      {"an older copy of the log",
       {true, 0x1234, false, lsn_t(5, 99), lsn_t(5, 10), "LOGDIR"},
       false,
       "the log in LOGDIR ends at partition 5 offset 99, before partition 5 offset 100 that the "
       "device "},
      {"a new log",
       {true, 0, true, lsn_t(1, 0), lsn_t::null, "LOGDIR"},
       false,
       "the log in LOGDIR is new (it held no partition), but the device "},
      {"a log without its identity file",
       {true, 0, false, lsn_t(9, 0), lsn_t(9, 0), "LOGDIR"},
       false,
       "the log in LOGDIR has no identity file (identity), but the device "},
      {"another installation's log",
       {true, 0x9999, false, lsn_t(9, 0), lsn_t(9, 0), "LOGDIR"},
       false,
       "belongs to log 0000000000001234, not to the log in LOGDIR (log 0000000000009999)"},
      {"a volume older than the master in restart",
       {true, 0x1234, false, lsn_t(9, 0), lsn_t(6, 0), "LOGDIR"},
       true,
       "was last written at partition 5 offset 100, before the master checkpoint of the log in "
       "LOGDIR at partition 6 offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The header as the first mount left it.
    int fd = -1;
    ASSERT_FALSE(
        sthread_t::open(dev.c_str(), sthread_t::io_rdwr | sthread_t::io_local, 0, fd).is_error());
    // An accepted round moves the header on when it dismounts, so each round writes the same
    // starting point again: log 0x1234, last seen at 5.100. Against that, a log ending at 5.99 is
    // too old, while a master at exactly 5.100 is still accepted in restart.
    h.set_log(0x1234, lsn_t(5, 100));
    ASSERT_FALSE(vol_t::write_vhdr(fd, h, false).is_error());
    ASSERT_FALSE(sthread_t::close(fd).is_error());
    log = c.log;
    // What the first dismount recorded.
    world.xct.positions = {{{5, 6}, lsn_t(5, 100)}};
    world.xct.refusals.clear();
    const auto mode = smlevel_0::operating_mode;
    // Analysis stands for restart as a whole here. The mode is global and is put back right after
    // the mount, before any check can end the test.
    if (c.in_restart) smlevel_0::operating_mode = smlevel_0::t_in_analysis;
    const w_rc_t rc = io_m::mount(dev.c_str(), vid_t(3));
    smlevel_0::operating_mode = mode;
    volhdr_t after;
    if (c.refusal[0] == '\0') {
      ASSERT_FALSE(rc.is_error());
      ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
      EXPECT_TRUE(world.xct.refusals.empty());
      ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), after).is_error());
      // The dismount recorded where the log stood (a log without an
      // identity leaves the header alone).
      EXPECT_EQ(after.log_seen(), c.log.kept ? c.log.durable : lsn_t(5, 100));
      continue;
    }
    EXPECT_EQ(rc.err_num(), eLOGMISMATCH);
    EXPECT_FALSE(io_m::is_mounted(vid_t(3)));
    // One refusal gives one line, and it has to name the device as well as the reason.
    ASSERT_EQ(world.xct.refusals.size(), 1u);
    EXPECT_NE(world.xct.refusals[0].find(c.refusal), std::string::npos) << world.xct.refusals[0];
    EXPECT_NE(world.xct.refusals[0].find(dev), std::string::npos) << world.xct.refusals[0];
    ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), after).is_error());
    EXPECT_EQ(after.log_id(), 0x1234u) << "a refused mount writes nothing";
    EXPECT_EQ(after.log_seen(), lsn_t(5, 100));
  }
  vol_env::log = nullptr;
}

// A mount and a dismount have the log record the position they wrote into
// the header (a checkpoint's sync does not); a later mount of a header
// older than that position is an older copy of the device and is refused,
// in restart and after it, while one at or past it mounts.
TEST_F(VolMounted, AHeaderOlderThanThePositionTheLogRecordedIsRefused) {
  const std::string dev = world.path("v1");
  const std::pair<uint32_t, uint32_t> vol{5, 6};
  vol_env::log = &world.xct;
  vol_log_i::identity_t& log = world.xct.log_identity;
  auto& recorded = world.xct.positions;
  log = {true, 0x1234, false, lsn_t(5, 100), lsn_t(5, 10), "LOGDIR"};
  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  EXPECT_EQ(recorded[vol], lsn_t(5, 100)) << "recorded at the dismount";
  log.durable = lsn_t(6, 0);
  ASSERT_FALSE(io_m::mount(dev.c_str(), vid_t(3)).is_error());
  EXPECT_EQ(recorded[vol], lsn_t(6, 0)) << "recorded at the mount";
  log.durable = lsn_t(6, 500);
  // The sync moves the header to 6.500 while the log's record stays at 6.0. A header may thus
  // rightly be ahead of the record, and the check can only refuse one that is behind it.
  ASSERT_FALSE(io_m::sync_all_disks().is_error());
  volhdr_t h;
  ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), h).is_error());
  EXPECT_EQ(h.log_seen(), lsn_t(6, 500));
  EXPECT_EQ(recorded[vol], lsn_t(6, 0)) << "a checkpoint's sync records nothing";
  log.durable = lsn_t(7, 0);
  ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
  ASSERT_EQ(recorded[vol], lsn_t(7, 0));

  const struct {
    const char* what;
    lsn_t header;
    bool in_restart;
    bool refused;
  } cases[] = {
      {"the header as the dismount left it", lsn_t(7, 0), false, false},
      {"a header past the position recorded", lsn_t(7, 10), false, false},
      {"the header as the dismount left it, in restart", lsn_t(7, 0), true, false},
      {"a copy from before the mount", lsn_t(5, 100), false, true},
      {"a copy from late in the partition before", lsn_t(6, 0xFFFF), false, true},
      {"a copy from before the mount, in restart", lsn_t(5, 100), true, true},
  };
  // These values keep the other checks quiet: each header below lies between the master at 5.50
  // and the end of the log at 8.0, so the recorded position, 7.0, alone decides.
  log.durable = lsn_t(8, 0);
  log.master = lsn_t(5, 50);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = -1;
    ASSERT_FALSE(
        sthread_t::open(dev.c_str(), sthread_t::io_rdwr | sthread_t::io_local, 0, fd).is_error());
    // Positions compare by partition first: 6.65535 is older than 7.0 in spite of its larger
    // offset.
    h.set_log(0x1234, c.header);
    ASSERT_FALSE(vol_t::write_vhdr(fd, h, false).is_error());
    ASSERT_FALSE(sthread_t::close(fd).is_error());
    // An accepted round leaves 8.0 here when it dismounts, and the next round would then refuse
    // even a header at 7.0.
    recorded[vol] = lsn_t(7, 0);
    world.xct.refusals.clear();
    const auto mode = smlevel_0::operating_mode;
    if (c.in_restart) smlevel_0::operating_mode = smlevel_0::t_in_analysis;
    const w_rc_t rc = io_m::mount(dev.c_str(), vid_t(3));
    smlevel_0::operating_mode = mode;
    volhdr_t after;
    if (!c.refused) {
      ASSERT_FALSE(rc.is_error()) << rc;
      EXPECT_TRUE(world.xct.refusals.empty());
      ASSERT_FALSE(io_m::dismount(vid_t(3)).is_error());
      EXPECT_EQ(recorded[vol], lsn_t(8, 0));
      continue;
    }
    EXPECT_EQ(rc.err_num(), eLOGMISMATCH);
    EXPECT_FALSE(io_m::is_mounted(vid_t(3)));
    ASSERT_EQ(world.xct.refusals.size(), 1u);
    std::ostringstream line;
    line << "the device " << dev << " was last written at partition " << c.header.hi() << " offset "
         << c.header.lo()
         << ", before partition 7 offset 0 that the log in LOGDIR recorded for it: the device is "
            "older than the log; put back the device that was used with the log last";
    // The whole line is compared, since it is what an operator acts on: it gives the position in
    // the header, the one the log recorded, and what to do.
    EXPECT_EQ(world.xct.refusals[0], line.str());
    ASSERT_FALSE(vol_t::read_vhdr(dev.c_str(), after).is_error());
    // The header and the log's record both stay as they were, so trying again with the right
    // device starts from the same state.
    EXPECT_EQ(after.log_seen(), c.header) << "a refused mount writes nothing";
    EXPECT_EQ(recorded[vol], lsn_t(7, 0));
  }
  vol_env::log = nullptr;
}

}  // namespace
