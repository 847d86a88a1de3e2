// Disk objects: an open file or raw partition behind a handle of the thread
// file interface (sthread_io.cpp). sdisk_t fixes the operations every disk
// offers and supplies generic vector and positional transfers; sdisk_unix.h
// and sdisk_vexlor.h hold the in-process and the helper-served disks.
#pragma once

#include <cstdint>

#include "w_error.h"
#include "w_rc.h"

// Types and flags shared by every disk object and the thread file interface.
class sdisk_base_t {
 public:
  // Open flags. The low two bits are the access mode.
  enum open_flags_t : int32_t {
    io_rdonly = 0,
    io_wronly = 1,
    io_rdwr = 2,
    io_trunc = 0x10,
    io_excl = 0x20,
    io_create = 0x40,
    io_sync = 0x80,
    io_append = 0x100,
    io_raw = 0x200,  // accepted and ignored
    // Flags of the thread file interface, removed before a disk sees them.
    io_local = 0x10000000,
    io_keep = 0x20000000,
    // Disk option: a helper-served disk keeps an in-process descriptor too.
    disk_keep = 0x1000000,
  };

  struct iovec_t {
    void* iov_base;
    uint32_t iov_len;
  };

  struct filestat_t {
    int64_t st_size = 0;
    uint64_t st_file_id = 0;
    uint32_t st_device_id = 0;
    uint32_t st_block_size = 0;
    bool is_file = false;
    bool is_dir = false;
    bool is_device = false;      // block or character device
    bool is_raw_device = false;  // a block device: Linux's raw partition
  };

  struct disk_geometry_t {
    int64_t blocks = 0;  // sectors of the partition
    uint32_t block_size = 0;
    uint32_t cylinders = 0;
    uint32_t tracks = 0;
    uint32_t sectors = 0;
    uint32_t label_size = 0;
  };

  static constexpr int64_t fileoff_max = 0x7FFFFFFFFFFFFFFF;

  // Sum of the n lengths.
  static int64_t vsize(const iovec_t* iov, int n) {
    int64_t total = 0;
    for (int i = 0; i < n; i++) total += iov[i].iov_len;
    return total;
  }
};

// Runs open on a newly made object (null when memory ran out) and hands it
// over through out; on failure the object is destroyed and out stays null.
template <class T, class Open>
w_rc_t sdisk_make(T* made, Open open, T*& out) {
  out = nullptr;
  if (made == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = open(*made);
  if (rc.is_error()) {
    delete made;
    return rc;
  }
  out = made;
  return RCOK;
}

class sdisk_t : public sdisk_base_t {
 public:
  virtual ~sdisk_t() = default;

  virtual w_rc_t open(const char* path, int flags, int mode) = 0;
  virtual w_rc_t close() = 0;
  // A short transfer is not an error here; the file interface judges it.
  virtual w_rc_t read(void* buf, int count, int& done) = 0;
  virtual w_rc_t write(const void* buf, int count, int& done) = 0;
  // One read or write per element; stops at the first error or short element.
  virtual w_rc_t readv(const iovec_t* iov, int cnt, int& done);
  virtual w_rc_t writev(const iovec_t* iov, int cnt, int& done);
  // Seek, transfer, seek back; no seek when already at off.
  virtual w_rc_t pread(void* buf, int count, int64_t off, int& done);
  virtual w_rc_t pwrite(const void* buf, int count, int64_t off, int& done);
  virtual w_rc_t seek(int64_t off, int whence, int64_t& pos) = 0;
  virtual w_rc_t truncate(int64_t len) = 0;
  virtual w_rc_t sync() { return RCOK; }
  virtual w_rc_t stat(filestat_t& st);
  virtual w_rc_t getGeometry(disk_geometry_t& g);
  // The disk this one stands in front of (the tests' fault layer), or null.
  virtual sdisk_t* inner() { return nullptr; }

  static int modeBits(int flags) { return flags & 3; }
  static bool hasMode(int flags, int mode) { return (flags & 3) == mode; }
  // Every bit of option lies among the option bits of flags.
  static bool hasOption(int flags, int option) { return (flags & option_bits & option) == option; }

 private:
  static constexpr int option_bits = 0x10003F0;

  // One transfer per element; stops at the first error or short element.
  template <class Transfer>
  static w_rc_t each_element(const iovec_t* iov, int cnt, int& done, Transfer transfer);
};

// Test hook: when set, each disk the thread file interface opens is passed
// to it with its path, and the disk it returns (which owns the one passed)
// is used instead. The tests' fault layer (sdisk_fault.h) sets it; the
// server leaves it null.
extern sdisk_t* (*sdisk_open_hook)(sdisk_t* disk, const char* path);
