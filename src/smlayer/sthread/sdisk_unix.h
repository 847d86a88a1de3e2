// The in-process disk: a file or raw partition that the calling process reads
// and writes itself with 64-bit file calls. Each call blocks the whole process
// and then yields, so the other cooperative threads run before the caller
// continues. The helper-served disk (sdisk_vexlor.h) derives from it.
#pragma once

#include "sdisk.h"

class sdisk_unix_t : public sdisk_t {
 public:
  sdisk_unix_t() = default;
  sdisk_unix_t(const sdisk_unix_t&) = delete;
  sdisk_unix_t& operator=(const sdisk_unix_t&) = delete;
  // Closes the descriptor when still open.
  ~sdisk_unix_t() override;

  // Makes and opens a disk; on failure nothing is left behind.
  static w_rc_t make(const char* path, int flags, int mode, sdisk_t*& disk);
  // The operating system's open flags for our flags; every other bit dropped.
  static int convert_flags(int flags);

  w_rc_t open(const char* path, int flags, int mode) override;
  w_rc_t close() override;
  w_rc_t read(void* buf, int count, int& done) override;
  w_rc_t write(const void* buf, int count, int& done) override;
  w_rc_t readv(const iovec_t* iov, int cnt, int& done) override;
  w_rc_t writev(const iovec_t* iov, int cnt, int& done) override;
  w_rc_t pread(void* buf, int count, int64_t off, int& done) override;
  w_rc_t pwrite(const void* buf, int count, int64_t off, int& done) override;
  w_rc_t seek(int64_t off, int whence, int64_t& pos) override;
  w_rc_t truncate(int64_t len) override;
  // An fsync refused with EBADF or EINVAL (devices that cannot sync) succeeds.
  w_rc_t sync() override;
  w_rc_t stat(filestat_t& st) override;
  w_rc_t getGeometry(disk_geometry_t& g) override;

 protected:
  int _fd = -1;
};

// The geometry of the raw partition (a Linux block device) open on fd; any
// other kind of file gives stBADIO.
w_rc_t sdisk_getgeometry(int fd, sdisk_base_t::disk_geometry_t& g);

// Fills g from a device's size in bytes, sector size, heads and sectors per
// track; cylinders are 0 when the device reports no tracks.
void sdisk_fill_geometry(uint64_t bytes, uint32_t sector_size, uint32_t heads, uint32_t sectors,
                         sdisk_base_t::disk_geometry_t& g);
