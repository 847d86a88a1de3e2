// The thread file I/O interface: static operations of sthread_t on handles
// 4000 to 4019, each naming a disk object that the process serves itself
// (io_local) or that a vexlor helper serves; the shared I/O buffer set-up;
// the checks for short transfers and seeks; the I/O counters.
#include <cstdlib>
#include <iostream>

#include "sdisk_unix.h"
#include "sdisk_vexlor.h"
#include "sthread.h"
#include "w_error.h"

namespace {

// The handle table: slot h - fd_base owns one disk object or is empty.
sdisk_t* disks[sthread_t::open_max] = {};
int open_count = 0;
// I/O calls under way in all threads.
int io_in_progress = 0;
// Read from STHREAD_IO_FASTPATH at start; nothing looks at it.
bool io_fastpath = false;
const char* vexlor_name = "vexlor";
sdisk_handler_t* disk_handler = nullptr;
// Guards the table while a slot is taken or freed.
smutex_t* diskIO() {
  static smutex_t m("diskIO");
  return &m;
}

w_rc_t disk_of(int fd, sdisk_t*& d) {
  int slot = fd - sthread_t::fd_base;
  if (slot < 0 || slot >= sthread_t::open_max || disks[slot] == nullptr) return RC(stBADFD);
  d = disks[slot];
  return RCOK;
}

// Counts one I/O call of the kind `counter` for as long as it is under way.
class io_call_t {
 public:
  explicit io_call_t(uint32_t& counter) {
    SthreadStats.io++;
    counter++;
    if (++io_in_progress > 1) {
      SthreadStats.ccio++;
      if (io_in_progress == 2) SthreadStats.ccio2++;
      if (io_in_progress == 3) SthreadStats.ccio3++;
      if (io_in_progress == 4) SthreadStats.ccio4++;
    }
  }
  ~io_call_t() { io_in_progress--; }
  io_call_t(const io_call_t&) = delete;
  io_call_t& operator=(const io_call_t&) = delete;
};

// One counted transfer on handle fd; stSHORTIO when fewer than `asked`
// bytes moved.
template <class Transfer>
w_rc_t counted_transfer(int fd, uint32_t& counter, int64_t asked, Transfer transfer) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  io_call_t call(counter);
  int done = 0;
  W_DO(transfer(*d, done));
  return done == asked ? RCOK : RC(stSHORTIO);
}

}  // namespace

w_rc_t sthread_t::startup_io() {
  io_fastpath = getenv("STHREAD_IO_FASTPATH") != nullptr;
  return RCOK;
}

w_rc_t sthread_t::shutdown_io() { return RCOK; }

w_rc_t sthread_t::set_bufsize(uint32_t size, char*& buf) {
  if (disk_handler != nullptr && size > 0) {
    std::cerr << "Can't re-allocate disk buffer" << std::endl;
    return RC(fcINTERNAL);
  }
  if (size > 0) {
    buf = nullptr;
    W_DO(sdisk_handler_t::make(size, vexlor_name, disk_handler));
    sdisk_handler = disk_handler;
    buf = disk_handler->ioBuffer();
    return RCOK;
  }
  if (disk_handler != nullptr) {
    // A helper-served disk keeps a reference to the manager: ending the
    // manager under it would leave the handle pointing at freed memory.
    for (sdisk_t* d : disks) {
      for (sdisk_t* x = d; x != nullptr; x = x->inner()) {
        if (dynamic_cast<sdisk_vexlor_t*>(x) != nullptr) return RC(stINUSE);
      }
    }
    W_DO(disk_handler->shutdown());
    sdisk_handler = nullptr;
    delete disk_handler;
    disk_handler = nullptr;
  }
  return RCOK;
}

char* sthread_t::set_bufsize(uint32_t size) {
  char* buf = nullptr;
  w_rc_t rc = set_bufsize(size, buf);
  if (rc.is_error()) {
    std::cerr << "Hidden Failure: set_bufsize(" << size << "):" << std::endl << rc;
    return nullptr;
  }
  return size == 0 ? nullptr : buf;
}

void sthread_t::set_vexlor_name(const char* name) {
  vexlor_name = name;
  if (disk_handler != nullptr) disk_handler->set_vexlor_name(name);
}

w_rc_t sthread_t::open(const char* path, int flags, int mode, int& fd) {
  fd = -1;
  bool local = (flags & io_local) != 0;
  int disk_flags = flags & ~(io_local | io_keep | 0x40000000);
  if (flags & io_keep) disk_flags |= disk_keep;

  W_DO(diskIO()->acquire());
  auto_release_t<smutex_t> hold(*diskIO());
  if (open_count >= open_max) return RC(stTOOMANYOPEN);
  int slot = 0;
  while (disks[slot] != nullptr) slot++;
  sdisk_t* d = nullptr;
  if (local) {
    W_DO(sdisk_unix_t::make(path, disk_flags, mode, d));
  } else if (disk_handler != nullptr) {
    W_DO(sdisk_vexlor_t::make(*disk_handler, path, disk_flags, mode, d));
  } else {
    std::cerr << "Set_bufsize needed for vexlor I/O" << std::endl;
    return RC(fcINTERNAL);
  }
  if (sdisk_open_hook != nullptr) d = sdisk_open_hook(d, path);
  disks[slot] = d;
  open_count++;
  fd = fd_base + slot;
  return RCOK;
}

w_rc_t sthread_t::close(int fd) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  // The handle goes whatever the sync says: a sync that failed is never
  // tried again as if it could still work, and a handle whose helper died
  // could never sync, so keeping it would keep it open for good. The lost
  // sync is reported before the close's own error.
  w_rc_t synced = d->sync();
  w_rc_t closed = d->close();
  W_DO(diskIO()->acquire());
  disks[fd - fd_base] = nullptr;
  open_count--;
  diskIO()->release();
  delete d;
  W_DO(synced);
  return closed;
}

w_rc_t sthread_t::read(int fd, void* buf, int n) {
  return counted_transfer(fd, SthreadStats.read, n,
                          [&](sdisk_t& d, int& done) { return d.read(buf, n, done); });
}

w_rc_t sthread_t::write(int fd, const void* buf, int n) {
  return counted_transfer(fd, SthreadStats.write, n,
                          [&](sdisk_t& d, int& done) { return d.write(buf, n, done); });
}

w_rc_t sthread_t::readv(int fd, const sdisk_base_t::iovec_t* iov, unsigned cnt) {
  int n = static_cast<int>(cnt);
  return counted_transfer(fd, SthreadStats.read, sdisk_base_t::vsize(iov, n),
                          [&](sdisk_t& d, int& done) { return d.readv(iov, n, done); });
}

w_rc_t sthread_t::writev(int fd, const sdisk_base_t::iovec_t* iov, unsigned cnt) {
  int n = static_cast<int>(cnt);
  return counted_transfer(fd, SthreadStats.write, sdisk_base_t::vsize(iov, n),
                          [&](sdisk_t& d, int& done) { return d.writev(iov, n, done); });
}

w_rc_t sthread_t::pread(int fd, void* buf, int n, int64_t off) {
  return counted_transfer(fd, SthreadStats.read, n,
                          [&](sdisk_t& d, int& done) { return d.pread(buf, n, off, done); });
}

w_rc_t sthread_t::pwrite(int fd, const void* buf, int n, int64_t off) {
  return counted_transfer(fd, SthreadStats.write, n,
                          [&](sdisk_t& d, int& done) { return d.pwrite(buf, n, off, done); });
}

w_rc_t sthread_t::fsync(int fd) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  io_call_t call(SthreadStats.sync);
  return d->sync();
}

w_rc_t sthread_t::ftruncate(int fd, int64_t len) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  io_call_t call(SthreadStats.trunc);
  return d->truncate(len);
}

w_rc_t sthread_t::lseek(int fd, int64_t off, int whence, int64_t& pos) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  return d->seek(off, whence, pos);
}

w_rc_t sthread_t::lseek(int fd, int64_t off, int whence) {
  int64_t pos = 0;
  W_DO(lseek(fd, off, whence, pos));
  if (whence == SEEK_SET && pos != off) return RC(stSHORTSEEK);
  return RCOK;
}

w_rc_t sthread_t::fstat(int fd, sdisk_base_t::filestat_t& st) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  return d->stat(st);
}

w_rc_t sthread_t::fgetgeometry(int fd, sdisk_base_t::disk_geometry_t& g) {
  sdisk_t* d = nullptr;
  W_DO(disk_of(fd, d));
  return d->getGeometry(g);
}

w_rc_t sthread_t::fisraw(int fd, bool& raw) {
  raw = false;
  sdisk_base_t::filestat_t st;
  W_DO(fstat(fd, st));
  raw = st.is_device && st.is_raw_device;
  return RCOK;
}

void sthread_t::dump_io(std::ostream& o) {
  o << "I/O:"
    << " open_max=" << open_max << " open_count=" << open_count << " in_progress=" << io_in_progress
    << " vexlor=" << (vexlor_name != nullptr ? vexlor_name : "<none>") << std::endl;
  if (disk_handler != nullptr) {
    disk_handler->print(o);
  } else {
    o << "Disk R/W not enabled" << std::endl;
  }
}

void sthread_t::dump_stats_io(std::ostream&) {}

void sthread_t::reset_stats_io() {}

void dump_vexlor() {
  sthread_t::dump_io(std::cout);
  std::cout.flush();
}
