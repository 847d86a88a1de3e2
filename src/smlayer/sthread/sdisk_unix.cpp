// The in-process disk: 64-bit file calls made by the server process itself,
// counted as local I/O and followed by a yield, and the geometry of raw
// partitions through the Linux block-device ioctls. See sdisk_unix.h.
#include "sdisk_unix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <vector>

#include "sdisk_io.h"
#include "sthread.h"
#include "w_error.h"

sdisk_unix_t::~sdisk_unix_t() {
  if (_fd != -1) (void)close();
}

w_rc_t sdisk_unix_t::make(const char* path, int flags, int mode, sdisk_t*& disk) {
  return sdisk_make<sdisk_t>(
      new (std::nothrow) sdisk_unix_t, [&](sdisk_t& d) { return d.open(path, flags, mode); }, disk);
}

int sdisk_unix_t::convert_flags(int flags) {
  int os = 0;
  switch (modeBits(flags)) {
    case io_rdonly:
      os = O_RDONLY;
      break;
    case io_wronly:
      os = O_WRONLY;
      break;
    case io_rdwr:
      os = O_RDWR;
      break;
    default:
      break;  // mode 3 has no meaning and opens read-only
  }
  if (hasOption(flags, io_create)) os |= O_CREAT;
  if (hasOption(flags, io_trunc)) os |= O_TRUNC;
  if (hasOption(flags, io_excl)) os |= O_EXCL;
  if (hasOption(flags, io_sync)) os |= O_SYNC;
  if (hasOption(flags, io_append)) os |= O_APPEND;
  return os;
}

w_rc_t sdisk_unix_t::open(const char* path, int flags, int mode) {
  if (_fd != -1) return RC(stBADFD);
  // Close-on-exec keeps the descriptor out of the disk helpers we start.
  int fd = ::open(path, convert_flags(flags) | O_CLOEXEC, mode);
  if (fd == -1) return RC(fcOS);
  _fd = fd;
  return RCOK;
}

w_rc_t sdisk_unix_t::close() {
  if (_fd == -1) return RC(stBADFD);
  if (::close(_fd) == -1) return RC(fcOS);
  _fd = -1;
  return RCOK;
}

namespace {

// Converts our vector to the system's; small vectors stay on the stack.
class os_iovec {
 public:
  os_iovec(const sdisk_base_t::iovec_t* iov, int cnt) : _cnt(cnt) {
    if (cnt > static_cast<int>(std::size(_small))) _large.resize(cnt);
    struct iovec* v = data();
    for (int i = 0; i < cnt; i++) v[i] = {iov[i].iov_base, iov[i].iov_len};
  }
  struct iovec* data() {
    return _large.empty() ? _small : _large.data();
  }
  int count() const { return _cnt; }

 private:
  struct iovec _small[16];
  std::vector<struct iovec> _large;
  int _cnt;
};

}  // namespace

// Each transfer: one system call (restarted when a signal interrupts it), the
// local-I/O accounting, then a yield.
template <typename Call>
static w_rc_t local_transfer(Call call, int& done) {
  sdisk_io_clock start = sdisk_io_start();
  ssize_t n = sdisk_retry_eintr(call);
  int err = errno;
  sdisk_local_io_done(start);
  if (n == -1) return RC2(fcOS, err);
  done = static_cast<int>(n);
  return RCOK;
}

w_rc_t sdisk_unix_t::read(void* buf, int count, int& done) {
  if (_fd == -1) return RC(stBADFD);
  return local_transfer([&] { return ::read(_fd, buf, count); }, done);
}

w_rc_t sdisk_unix_t::write(const void* buf, int count, int& done) {
  if (_fd == -1) return RC(stBADFD);
  return local_transfer([&] { return ::write(_fd, buf, count); }, done);
}

w_rc_t sdisk_unix_t::readv(const iovec_t* iov, int cnt, int& done) {
  if (_fd == -1) return RC(stBADFD);
  // What the system call would answer, without making the copy first.
  if (cnt < 0 || cnt > IOV_MAX) return RC2(fcOS, EINVAL);
  os_iovec v(iov, cnt);
  return local_transfer([&] { return ::readv(_fd, v.data(), v.count()); }, done);
}

w_rc_t sdisk_unix_t::writev(const iovec_t* iov, int cnt, int& done) {
  if (_fd == -1) return RC(stBADFD);
  // What the system call would answer, without making the copy first.
  if (cnt < 0 || cnt > IOV_MAX) return RC2(fcOS, EINVAL);
  os_iovec v(iov, cnt);
  return local_transfer([&] { return ::writev(_fd, v.data(), v.count()); }, done);
}

w_rc_t sdisk_unix_t::pread(void* buf, int count, int64_t off, int& done) {
  if (_fd == -1) return RC(stBADFD);
  return local_transfer([&] { return ::pread(_fd, buf, count, off); }, done);
}

w_rc_t sdisk_unix_t::pwrite(const void* buf, int count, int64_t off, int& done) {
  if (_fd == -1) return RC(stBADFD);
  return local_transfer([&] { return ::pwrite(_fd, buf, count, off); }, done);
}

w_rc_t sdisk_unix_t::truncate(int64_t len) {
  if (_fd == -1) return RC(stBADFD);
  int done = 0;
  return local_transfer([&] { return static_cast<ssize_t>(::ftruncate(_fd, len)); }, done);
}

w_rc_t sdisk_unix_t::sync() {
  if (_fd == -1) return RC(stBADFD);
  sdisk_io_clock start = sdisk_io_start();
  int r = sdisk_retry_eintr([&] { return ::fsync(_fd); });
  int err = errno;
  sdisk_local_io_done(start);
  if (r == -1 && err != EBADF && err != EINVAL) return RC2(fcOS, err);
  return RCOK;
}

w_rc_t sdisk_unix_t::seek(int64_t off, int whence, int64_t& pos) {
  if (_fd == -1) return RC(stBADFD);
  off_t r = ::lseek(_fd, off, whence);
  if (r == -1) return RC(fcOS);
  pos = r;
  return RCOK;
}

w_rc_t sdisk_unix_t::stat(filestat_t& st) {
  if (_fd == -1) return RC(stBADFD);
  struct stat s;
  if (::fstat(_fd, &s) == -1) return RC(fcOS);
  st.st_size = s.st_size;
  st.st_file_id = s.st_ino;
  st.st_device_id = static_cast<uint32_t>(s.st_dev);
  st.st_block_size = static_cast<uint32_t>(s.st_blksize);
  st.is_file = S_ISREG(s.st_mode);
  st.is_dir = S_ISDIR(s.st_mode);
  st.is_device = S_ISBLK(s.st_mode) || S_ISCHR(s.st_mode);
  st.is_raw_device = S_ISBLK(s.st_mode);
  return RCOK;
}

w_rc_t sdisk_unix_t::getGeometry(disk_geometry_t& g) {
  if (_fd == -1) return RC(stBADFD);
  return sdisk_getgeometry(_fd, g);
}

void sdisk_fill_geometry(uint64_t bytes, uint32_t sector_size, uint32_t heads, uint32_t sectors,
                         sdisk_base_t::disk_geometry_t& g) {
  g.block_size = sector_size;
  g.blocks = sector_size == 0 ? 0 : static_cast<int64_t>(bytes / sector_size);
  g.tracks = heads;
  g.sectors = sectors;
  g.label_size = 512;
  uint64_t per_cylinder = static_cast<uint64_t>(heads) * sectors;
  g.cylinders = per_cylinder == 0 ? 0 : static_cast<uint32_t>(g.blocks / per_cylinder);
}

namespace {

w_rc_t ioctl_failed(const char* what) {
  w_rc_t rc = RC(fcOS);
  std::cerr << what << ":" << std::endl << rc << std::endl;
  return rc;
}

}  // namespace

w_rc_t sdisk_getgeometry(int fd, sdisk_base_t::disk_geometry_t& g) {
  struct stat s;
  if (::fstat(fd, &s) == -1) return RC(fcOS);
  if (!S_ISBLK(s.st_mode)) return RC(stBADIO);
  uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) == -1) return ioctl_failed("ioctl(BLKGETSIZE64)");
  int sector_size = 0;
  if (ioctl(fd, BLKSSZGET, &sector_size) == -1) return ioctl_failed("ioctl(BLKSSZGET)");
  // Many Linux block devices (loop, nbd, most virtual disks) have no
  // cylinder geometry; their size is all callers need, so they count as
  // having no tracks rather than failing.
  struct hd_geometry geo = {};
  if (ioctl(fd, HDIO_GETGEO, &geo) == -1 && errno != ENOTTY && errno != EINVAL) {
    return ioctl_failed("ioctl(HDIO_GETGEO)");
  }
  sdisk_fill_geometry(bytes, static_cast<uint32_t>(sector_size), geo.heads, geo.sectors, g);
  return RCOK;
}

int sdisk_waits_on_shared_processor = 0;

void sdisk_local_io_done(sdisk_io_clock start) {
  auto seconds = static_cast<float>(sdisk_io_seconds(start));
  SthreadStats.local_io++;
  SthreadStats.idle_time += seconds;
  SthreadStats.io_time += seconds;
  sthread_t::yield();
}
