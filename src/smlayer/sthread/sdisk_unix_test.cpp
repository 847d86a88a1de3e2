// Tests of the disk objects served in process: sdisk_unix_t on files and
// devices, the generic vector and positional transfers of sdisk_t, flag
// conversion, geometry and the restart of interrupted calls.
#include "sdisk_unix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdisk_test_util.h"
#include "sthread.h"

namespace {

// Makes and opens a disk through sdisk_unix_t::make and hands its ownership to the caller. A
// failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. make leaves d null on failure, so the result is then empty, and callers check it with
// ASSERT_TRUE before using it. The mode matters only when io_create makes a new file.
std::unique_ptr<sdisk_t> open_unix(const std::string& path, int flags, int mode = 0600) {
  sdisk_t* d = nullptr;
  w_rc_t rc = sdisk_unix_t::make(path.c_str(), flags, mode, d);
  EXPECT_FALSE(rc.is_error()) << rc;
  return std::unique_ptr<sdisk_t>(d);
}

TEST(SdiskUnix, WriteSeekReadAndStatOfAFile) {
  w_testing::temp_dir dir;
  auto d = open_unix(dir.file("f"), sdisk_base_t::io_rdwr | sdisk_base_t::io_create);
  ASSERT_TRUE(d);
  int done = 0;
  ASSERT_FALSE(d->write("hello, disk", 11, done).is_error());
  EXPECT_EQ(done, 11);
  int64_t pos = -1;
  // Offset 7 is the 'd' of the 11 bytes "hello, disk", so the 16-byte read below finds only 4
  // bytes before the end of the file.
  ASSERT_FALSE(d->seek(7, SEEK_SET, pos).is_error());
  EXPECT_EQ(pos, 7);
  // Zeroed so that the 4 bytes read are followed by a terminator, which EXPECT_STREQ needs.
  char buf[16] = {};
  ASSERT_FALSE(d->read(buf, sizeof buf, done).is_error());
  EXPECT_EQ(done, 4) << "a short read is not an error here";
  EXPECT_STREQ(buf, "disk");
  ASSERT_FALSE(d->pwrite("H", 1, 0, done).is_error());
  ASSERT_FALSE(d->pread(buf, 5, 0, done).is_error());
  EXPECT_EQ(std::string(buf, 5), "Hello");
  // Seeking 0 bytes from SEEK_CUR moves nothing and reports the position, still 11 where the
  // sequential read ended.
  ASSERT_FALSE(d->seek(0, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 11) << "positional transfers leave the position";

  // The two elements leave buf[2] to buf[7] between them: the file's first 5 bytes are scattered
  // as "He" at 0 and "llo" at 8.
  sdisk_base_t::iovec_t v[2] = {{buf, 2}, {buf + 8, 3}};
  ASSERT_FALSE(d->seek(0, SEEK_SET, pos).is_error());
  ASSERT_FALSE(d->readv(v, 2, done).is_error());
  EXPECT_EQ(done, 5);
  EXPECT_EQ(std::string(buf, 2) + std::string(buf + 8, 3), "Hello");
  // More elements than the system takes: refused before anything is copied.
  EXPECT_EQ(d->readv(v, 1 << 30, done).sys_err_num(), EINVAL);
  // The range check on cnt stands before os_iovec is built, so a negative count gives EINVAL
  // without a system call.
  EXPECT_EQ(d->writev(v, -1, done).sys_err_num(), EINVAL);

  ASSERT_FALSE(d->truncate(3).is_error());
  sdisk_base_t::filestat_t st;
  ASSERT_FALSE(d->stat(st).is_error());
  EXPECT_EQ(st.st_size, 3);
  EXPECT_TRUE(st.is_file);
  EXPECT_FALSE(st.is_dir || st.is_device || st.is_raw_device);
  // The file's inode number, looked up independently by path, must equal the id that the disk took
  // from its descriptor.
  struct stat s;
  ASSERT_EQ(::stat(dir.file("f").c_str(), &s), 0);
  EXPECT_EQ(st.st_file_id, s.st_ino);
  EXPECT_FALSE(d->sync().is_error());
  EXPECT_FALSE(d->close().is_error());
}

TEST(SdiskUnix, EveryOperationOfAClosedDiskIsABadDescriptor) {
  sdisk_unix_t d;
  char buf[4];
  int done = 0;
  int64_t pos = 0;
  sdisk_base_t::iovec_t v = {buf, 4};
  sdisk_base_t::filestat_t st;
  sdisk_base_t::disk_geometry_t g;
  // A disk never opened holds -1 in _fd, and these methods test that before they use their
  // arguments or make a system call. The answer is therefore stBADFD, not fcOS with a system
  // error. close comes first and is refused like the others, so closing a closed disk is an error
  // too.
  w_rc_t results[] = {d.close(),
                      d.read(buf, 4, done),
                      d.write(buf, 4, done),
                      d.readv(&v, 1, done),
                      d.writev(&v, 1, done),
                      d.pread(buf, 4, 0, done),
                      d.pwrite(buf, 4, 0, done),
                      d.seek(0, SEEK_SET, pos),
                      d.truncate(0),
                      d.sync(),
                      d.stat(st),
                      d.getGeometry(g)};
  for (auto& rc : results) EXPECT_EQ(rc.err_num(), stBADFD);
}

TEST(SdiskUnix, SecondOpenFailsAndKeepsTheFirstDescriptor) {
  w_testing::temp_dir dir;
  std::string path = make_file(dir, "f", "abc");
  sdisk_unix_t d;
  ASSERT_FALSE(d.open(path.c_str(), sdisk_base_t::io_rdonly, 0).is_error());
  // The refusal comes before the system's open is called, so no second descriptor is made and _fd
  // is not overwritten. The read below starting at "abc" shows that the first one still works.
  EXPECT_EQ(d.open(path.c_str(), sdisk_base_t::io_rdonly, 0).err_num(), stBADFD);
  char buf[3];
  int done = 0;
  ASSERT_FALSE(d.read(buf, 3, done).is_error());
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(SdiskUnix, OpenFailureIsTheSystemsError) {
  w_testing::temp_dir dir;
  // A pointer that is neither null nor valid: the check for nullptr below passes only if make
  // itself clears d on failure.
  sdisk_t* d = reinterpret_cast<sdisk_t*>(1);
  w_rc_t rc = sdisk_unix_t::make(dir.file("missing").c_str(), sdisk_base_t::io_rdwr, 0, d);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_EQ(d, nullptr);
  std::string path = make_file(dir, "exists", "x");
  rc = sdisk_unix_t::make(
      path.c_str(), sdisk_base_t::io_rdwr | sdisk_base_t::io_create | sdisk_base_t::io_excl, 0, d);
  EXPECT_EQ(rc.sys_err_num(), EEXIST);
}

TEST(SdiskUnix, ConvertFlagsTable) {
  using b = sdisk_base_t;
  // Pairs of our flags and the system flags they must become. The comparison is for equality, so a
  // stray extra bit fails as well as a missing one.
  struct {
    int flags;
    int os;
  } cases[] = {
      {b::io_rdonly, O_RDONLY},
      {b::io_wronly, O_WRONLY},
      {b::io_rdwr, O_RDWR},
      {b::io_rdwr | b::io_create, O_RDWR | O_CREAT},
      {b::io_wronly | b::io_trunc, O_WRONLY | O_TRUNC},
      {b::io_rdwr | b::io_create | b::io_excl, O_RDWR | O_CREAT | O_EXCL},
      {b::io_rdwr | b::io_sync, O_RDWR | O_SYNC},
      {b::io_wronly | b::io_append, O_WRONLY | O_APPEND},
      // Accepted and ignored: they never reach the operating system.
      {b::io_rdwr | b::io_raw, O_RDWR},
      {b::io_rdwr | b::disk_keep, O_RDWR},
      {b::io_rdwr | b::io_local | b::io_keep, O_RDWR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sdisk_unix_t::convert_flags(c.flags), c.os) << std::hex << c.flags;
  }
}

TEST(SdiskUnix, SyncOfADeviceThatCannotSyncSucceeds) {
  // fsync of /dev/null answers EINVAL.
  auto d = open_unix("/dev/null", sdisk_base_t::io_rdwr);
  ASSERT_TRUE(d);
  // sync() turns this EINVAL into success; other errors, apart from EBADF, would be returned.
  EXPECT_FALSE(d->sync().is_error());
  sdisk_base_t::filestat_t st;
  ASSERT_FALSE(d->stat(st).is_error());
  // /dev/null is a character device, which sets is_device; is_raw_device needs a block device.
  EXPECT_TRUE(st.is_device);
  EXPECT_FALSE(st.is_raw_device) << "only block devices are raw partitions";
}

TEST(SdiskUnix, FullDeviceGivesTheSystemsError) {
  auto d = open_unix("/dev/full", sdisk_base_t::io_wronly);
  ASSERT_TRUE(d);
  int done = 0;
  // /dev/full refuses writes with ENOSPC. local_transfer saves errno before the accounting and the
  // yield, since either could change it before the error is built.
  w_rc_t rc = d->write("x", 1, done);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOSPC);
}

TEST(SdiskUnix, GeometryOfARegularFileIsAnInvalidOperation) {
  w_testing::temp_dir dir;
  auto d = open_unix(make_file(dir, "f", "x"), sdisk_base_t::io_rdonly);
  sdisk_base_t::disk_geometry_t g;
  // The file type is tested before the geometry ioctls, so the answer is stBADIO and not the
  // system error of a failed ioctl. The character device below is refused by the same test.
  EXPECT_EQ(d->getGeometry(g).err_num(), stBADIO);
  auto null = open_unix("/dev/null", sdisk_base_t::io_rdonly);
  EXPECT_EQ(null->getGeometry(g).err_num(), stBADIO);
}

TEST(SdiskUnix, GeometryArithmetic) {
  // In the first case 100 * 16 * 63 = 100800 blocks, divided by 16 * 63 = 1008 per cylinder, give
  // 100 cylinders. The second adds 511 bytes, less than a sector, which the division drops. In the
  // third, 64 GiB in 4096-byte sectors is 16777216 blocks, and 255 * 63 = 16065 per cylinder gives
  // 1044, rounded down.
  struct {
    uint64_t bytes;
    uint32_t sector, heads, sectors;
    int64_t blocks;
    uint32_t cylinders;
  } cases[] = {
      {100ull * 16 * 63 * 512, 512, 16, 63, 100 * 16 * 63, 100},
      {100ull * 16 * 63 * 512 + 511, 512, 16, 63, 100 * 16 * 63, 100},
      {64ull << 30, 4096, 255, 63, (64ll << 30) / 4096,
       static_cast<uint32_t>((16ll << 20) / 16065)},
      {1 << 20, 512, 0, 0, 2048, 0},  // no tracks reported: no division by zero
  };
  for (const auto& c : cases) {
    sdisk_base_t::disk_geometry_t g;
    sdisk_fill_geometry(c.bytes, c.sector, c.heads, c.sectors, g);
    EXPECT_EQ(g.blocks, c.blocks);
    EXPECT_EQ(g.block_size, c.sector);
    EXPECT_EQ(g.tracks, c.heads);
    EXPECT_EQ(g.sectors, c.sectors);
    EXPECT_EQ(g.cylinders, c.cylinders);
    // The label size stays 512 whatever the sector size, also in the case with 4096-byte sectors.
    EXPECT_EQ(g.label_size, 512u);
  }
}

// A file attached to a loop device: a Linux block device, so a raw
// partition. Needs the rights to attach loop devices (root).
class loop_device_t {
 public:
  // Any step may fail, for lack of rights or of loop support. The object then keeps an empty path
  // and _dev at -1, and the test reads the empty path as a reason to skip.
  explicit loop_device_t(const std::string& file) {
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control == -1) return;
    // This only names a free device and does not reserve it. If another process attaches it first,
    // LOOP_SET_FD fails and the path stays empty.
    int n = ioctl(control, LOOP_CTL_GET_FREE);
    ::close(control);
    if (n < 0) return;
    std::string path = "/dev/loop" + std::to_string(n);
    int dev = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (dev != -1 && backing != -1 && ioctl(dev, LOOP_SET_FD, backing) == 0) {
      // Set only after the attach succeeded, so the destructor detaches nothing that this object
      // did not attach.
      _dev = dev;
      _path = path;
    } else if (dev != -1) {
      ::close(dev);
    }
    // The loop device holds its own reference to the backing file, so this descriptor is no longer
    // needed once attached.
    if (backing != -1) ::close(backing);
  }
  // Detaching needs a descriptor of the device, which is why _dev stays open for the life of the
  // object.
  ~loop_device_t() {
    if (_dev == -1) return;
    ioctl(_dev, LOOP_CLR_FD, 0);
    ::close(_dev);
  }
  // A copy would detach the device and close the descriptor a second time.
  loop_device_t(const loop_device_t&) = delete;
  loop_device_t& operator=(const loop_device_t&) = delete;
  const std::string& path() const { return _path; }

 private:
  int _dev = -1;
  std::string _path;
};

TEST(SdiskUnix, BlockDeviceIsRawAndAnswersItsSize) {
  w_testing::temp_dir dir;
  std::string image = dir.file("image");
  { std::ofstream(image) << ""; }
  // Grows the empty file to 51609600 bytes without writing them. The size is a whole number of
  // 512-byte sectors, so dividing it into blocks loses nothing.
  ASSERT_EQ(::truncate(image.c_str(), 100 * 16 * 63 * 512), 0);
  // Declared before d, so at the end of the test the disk closes its descriptor before the device
  // is detached.
  loop_device_t loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "loop devices cannot be attached here";
  auto d = open_unix(loop.path(), sdisk_base_t::io_rdonly);
  ASSERT_TRUE(d);
  sdisk_base_t::filestat_t st;
  ASSERT_FALSE(d->stat(st).is_error());
  EXPECT_TRUE(st.is_device);
  EXPECT_TRUE(st.is_raw_device);
  sdisk_base_t::disk_geometry_t g;
  w_rc_t rc = d->getGeometry(g);
  ASSERT_FALSE(rc.is_error()) << rc;
  // Compares the product, because the sector size is the device's own choice. Cylinders are not
  // checked, as a loop device may report no tracks.
  EXPECT_EQ(g.blocks * g.block_size, 100 * 16 * 63 * 512);
  EXPECT_EQ(g.label_size, 512u);
  EXPECT_FALSE(d->sync().is_error());

  int fd = -1;
  ASSERT_FALSE(
      sthread_t::open(loop.path().c_str(), sdisk_base_t::io_rdonly | sdisk_base_t::io_local, 0, fd)
          .is_error());
  bool raw = false;
  EXPECT_FALSE(sthread_t::fisraw(fd, raw).is_error());
  EXPECT_TRUE(raw);
  EXPECT_FALSE(sthread_t::fgetgeometry(fd, g).is_error());
  EXPECT_FALSE(sthread_t::close(fd).is_error());
}

TEST(SdiskUnix, InterruptedReadIsRestarted) {
  w_testing::temp_dir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read and write: opening a FIFO so never waits for a peer.
  auto d = open_unix(fifo, sdisk_base_t::io_rdwr);
  ASSERT_TRUE(d);
  // A second descriptor for the same FIFO, inherited by the child, which writes "later" to it only
  // after its signals were handled. Until then the FIFO is empty and the read sleeps.
  int feed = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  char buf[5] = {};
  int done = 0;
  w_rc_t rc;
  {
    // A signal that hits the sleeping read makes it fail with EINTR, and sdisk_retry_eintr calls
    // it again. The inner block ends the object's life before the result is checked: its
    // destructor waits for the child and restores the old signal action.
    interrupter_t signals(getpid(), 3, feed, "later");
    rc = d->read(buf, 5, done);
    // Without this check the test would also pass if no signal had ever arrived.
    EXPECT_GE(signals.handled(), 1);
  }
  EXPECT_FALSE(rc.is_error()) << rc;
  EXPECT_EQ(std::string(buf, done), "later");
  ::close(feed);
}

// A disk in memory that counts its seeks, for the generic transfers.
class memory_disk_t : public sdisk_t {
 public:
  std::string bytes;
  // Moved by read, write and seek. Tests also set it directly, which does not count as a seek.
  int64_t pos = 0;
  int seeks = 0;
  int max_chunk = 1 << 30;  // reads and writes move at most this many bytes

  w_rc_t open(const char*, int, int) override { return RCOK; }
  w_rc_t close() override { return RCOK; }
  w_rc_t read(void* buf, int count, int& done) override {
    // Takes the smallest of the request, the chunk limit and the bytes left, where a position past
    // the end counts as 0 left. With 8 bytes and pos 3, a request for 10 moves 5.
    done = std::min<int64_t>({count, max_chunk, std::max<int64_t>(0, bytes.size() - pos)});
    memcpy(buf, bytes.data() + pos, done);
    pos += done;
    return RCOK;
  }
  w_rc_t write(const void* buf, int count, int& done) override {
    done = std::min(count, max_chunk);
    // Grows the contents when the write ends past them and never shrinks them; a gap before pos
    // would be filled with zero bytes.
    if (bytes.size() < static_cast<size_t>(pos + done)) bytes.resize(pos + done);
    memcpy(bytes.data() + pos, buf, done);
    pos += done;
    return RCOK;
  }
  w_rc_t seek(int64_t off, int whence, int64_t& p) override {
    // Counts every call, including seek(0, SEEK_CUR), which only asks for the position.
    seeks++;
    pos = whence == SEEK_SET ? off : pos + off;
    p = pos;
    return RCOK;
  }
  w_rc_t truncate(int64_t) override { return RCOK; }
};

TEST(SdiskGeneric, PositionalReadAtTheCurrentPositionDoesNotSeekBefore) {
  memory_disk_t d;
  d.bytes = "0123456789";
  d.pos = 4;
  char buf[3];
  int done = 0;
  // The position is already 4, so no move is needed before the read. The read advances it to 7,
  // and the second seek returns it to 4.
  ASSERT_FALSE(d.pread(buf, 3, 4, done).is_error());
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(d.seeks, 2) << "learn the position, then put it back";
  EXPECT_EQ(d.pos, 4);
  d.seeks = 0;
  // Offset 8 differs from position 4, so this transfer needs one seek more than the read above. It
  // replaces the last two bytes, "89".
  ASSERT_FALSE(d.pwrite("ab", 2, 8, done).is_error());
  EXPECT_EQ(d.seeks, 3) << "learn, move, put back";
  EXPECT_EQ(d.bytes, "01234567ab");
  EXPECT_EQ(d.pos, 4);
}

TEST(SdiskGeneric, VectorTransferStopsAtTheFirstShortElement) {
  memory_disk_t d;
  d.bytes = "abcdefgh";
  char a[3], b[10], c[2];
  sdisk_base_t::iovec_t v[3] = {{a, 3}, {b, 10}, {c, 2}};
  int done = 0;
  // The first element takes "abc"; the second asks for 10 bytes and gets the remaining 5, which is
  // short and ends the transfer at 3 + 5 = 8.
  ASSERT_FALSE(d.readv(v, 3, done).is_error());
  EXPECT_EQ(done, 8);
  EXPECT_EQ(d.pos, 8) << "the third element was not read";
  d.pos = 0;
  // The first element's 3 bytes now move only 2, so the write stops there and reports 2 without an
  // error.
  d.max_chunk = 2;
  ASSERT_FALSE(d.writev(v, 3, done).is_error());
  EXPECT_EQ(done, 2);
}

TEST(SdiskGeneric, StatAndGeometryAreNotImplemented) {
  memory_disk_t d;
  sdisk_base_t::filestat_t st;
  sdisk_base_t::disk_geometry_t g;
  // memory_disk_t does not override stat, getGeometry or sync, so the answers are the defaults of
  // sdisk_t: the first two are refused, while sync succeeds.
  EXPECT_EQ(d.stat(st).err_num(), fcNOTIMPLEMENTED);
  EXPECT_EQ(d.getGeometry(g).err_num(), fcNOTIMPLEMENTED);
  EXPECT_FALSE(d.sync().is_error());
  EXPECT_TRUE(
      sdisk_t::hasOption(sdisk_base_t::io_rdwr | sdisk_base_t::disk_keep, sdisk_base_t::disk_keep));
  // False even though the flags are exactly io_local, so hasOption cannot be used to detect that
  // flag.
  EXPECT_FALSE(sdisk_t::hasOption(sdisk_base_t::io_local, sdisk_base_t::io_local));
  EXPECT_TRUE(
      sdisk_t::hasMode(sdisk_base_t::io_rdwr | sdisk_base_t::io_create, sdisk_base_t::io_rdwr));
}

}  // namespace
