// Generic operations of sdisk_t for disks without their own vector or
// positional transfers. See sdisk.h.
#include "sdisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "sdisk_io.h"

#include "sthread.h"
#include "w_error.h"

// Builds vector and positional transfers from the virtual read, write and seek that a disk
// supplies. Vector calls go element by element and add up the bytes moved; positional calls borrow
// the object's current file position, so nothing else may move it until they return.
template <class Transfer>
w_rc_t sdisk_t::each_element(const iovec_t* iov, int cnt, int& done, Transfer transfer) {
  done = 0;
  for (int i = 0; i < cnt; i++) {
    int n = 0;
    W_DO(transfer(iov[i], n));
    done += n;
    // Going on after a short element would misplace later bytes: two 4096-byte elements moving
    // 4096 and 100 end with done at 4196.
    if (n != static_cast<int>(iov[i].iov_len)) break;
  }
  return RCOK;
}

w_rc_t sdisk_t::readv(const iovec_t* iov, int cnt, int& done) {
  return each_element(iov, cnt, done, [this](const iovec_t& v, int& n) {
    return read(v.iov_base, static_cast<int>(v.iov_len), n);
  });
}

w_rc_t sdisk_t::writev(const iovec_t* iov, int cnt, int& done) {
  return each_element(iov, cnt, done, [this](const iovec_t& v, int& n) {
    return write(v.iov_base, static_cast<int>(v.iov_len), n);
  });
}

namespace {

// Runs one transfer at off through seek, then puts the position back.
template <typename Transfer>
w_rc_t positioned(sdisk_t& d, int64_t off, const char* warning, Transfer transfer) {
  int64_t was = 0;
  W_DO(d.seek(0, SEEK_CUR, was));
  if (was != off) {
    int64_t at = 0;
    W_DO(d.seek(off, SEEK_SET, at));
    // No transfer is tried from a wrong position, and done stays as the caller left it.
    if (at != off) {
      int64_t back = 0;
      if (d.seek(was, SEEK_SET, back).is_error()) std::cerr << warning << std::endl;
      return RC(stSHORTSEEK);
    }
  }
  w_rc_t rc = transfer();
  int64_t back = 0;
  // Needed even without a first seek, since the transfer itself moves the position. A failure here
  // only warns; the caller still gets the transfer's result.
  w_rc_t seek_rc = d.seek(was, SEEK_SET, back);
  if (seek_rc.is_error() || back != was) std::cerr << warning << std::endl;
  return rc;
}

}  // namespace

w_rc_t sdisk_t::pread(void* buf, int count, int64_t off, int& done) {
  return positioned(*this, off, "Warning: pread reposition failed!",
                    [&] { return read(buf, count, done); });
}

w_rc_t sdisk_t::pwrite(const void* buf, int count, int64_t off, int& done) {
  return positioned(*this, off, "Warning: pwrite reposition failed!",
                    [&] { return write(buf, count, done); });
}

w_rc_t sdisk_t::stat(filestat_t&) { return RC(fcNOTIMPLEMENTED); }

w_rc_t sdisk_t::getGeometry(disk_geometry_t&) { return RC(fcNOTIMPLEMENTED); }

sdisk_t* (*sdisk_open_hook)(sdisk_t* disk, const char* path) = nullptr;

namespace {

// Reserves blocks without changing the file's size; failure comes back as the errno value, not -1.
int claim_space(int fd, off_t off, off_t len) {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off, len) == 0 ? 0 : errno;
}

}  // namespace

// Initialized by position, so the order must match the struct's fields.
sdisk_fd_calls_t sdisk_fd_calls = {::pwrite, ::fdatasync, ::fsync, ::ftruncate, claim_space};
