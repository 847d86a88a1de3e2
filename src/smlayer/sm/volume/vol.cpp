// Formatting devices and volumes, reading and writing the header block,
// mounting and dismounting a volume, its whole-page I/O and its mutex
// (vol.h). Devices are reached through the thread file interface.
#include "volume/vol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "errlog.h"

int smu = 0;

vol_bf_i* vol_env::bf = nullptr;
vol_lock_i* vol_env::lock = nullptr;
vol_xct_i* vol_env::xct = nullptr;
vol_log_i* vol_env::log = nullptr;
vol_dev_i* vol_env::dev = nullptr;
ErrLog* vol_env::errlog = nullptr;
bool vol_env::shutdown_clean = true;

vol_thread_stats_t& vol_env::stats() {
  static vol_thread_stats_t process_wide;
  return xct ? xct->thread_stats() : process_wide;
}

vol_log_off_t::vol_log_off_t() {
  if (vol_env::log && vol_env::has_xct()) {
    vol_env::stats().log_switches++;
    _previous = vol_env::xct->set_log_state(false, _saved);
    _switched = true;
  }
}

vol_log_off_t::~vol_log_off_t() {
  if (_switched) vol_env::xct->restore_log_state(_previous, _saved);
}

w_fastnew_t vol_t::_factory(sizeof(vol_t), 32, "vol_t", __LINE__, __FILE__);

namespace {

// Volume files are private to the server's user.
constexpr int kFileMode = 0600;
constexpr int64_t kExtBytes = int64_t{vol_layout_t::page_sz} * vol_layout_t::ext_sz;

// Closes a handle on every way out unless released.
class fd_closer {
 public:
  explicit fd_closer(int fd) : _fd(fd) {}
  ~fd_closer() {
    if (_fd >= 0) (void)sthread_t::close(_fd);
  }
  // Closes now; a failure after a successful format stops the process.
  void close_or_die() {
    const int fd = _fd;
    _fd = -1;
    W_COERCE(sthread_t::close(fd));
  }

 private:
  int _fd;
};

// A line for the error log (the standard error stream without one).
void say(const std::string& line) {
  if (vol_env::errlog) {
    vol_env::errlog->log(log_error, "%s", line.c_str());
  } else {
    std::cerr << line << std::endl;
  }
}

// A new file's directory entry reaches the disk only with its directory.
void sync_directory_of(const char* path) {
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) {
    // A directory that cannot be synced leaves the new device undurable.
    std::cerr << "fsync of directory " << dir << " failed: " << std::strerror(errno) << '\n';
  }
  ::close(fd);
}

// Makes a volume file hold its full size on disk, so that a full disk is
// found now and not by a page write of a running server. On failure the
// file keeps its former length.
w_rc_t reserve_file_space(const char* devname, int64_t bytes) {
  const int fd = ::open(devname, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return RC2(fcOS, errno);
  struct stat st;
  const int64_t old_size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  const int err = ::posix_fallocate(fd, 0, bytes);
  if (err != 0) {
    if (old_size >= 0) (void)::ftruncate(fd, old_size);
    ::close(fd);
    return err == ENOSPC ? RC(eOUTOFSPACE) : RC2(fcOS, err);
  }
  ::close(fd);
  return RCOK;
}

// An 8192-byte page buffer outside the buffer pool.
std::unique_ptr<page_s> new_page_buffer() {
  return std::unique_ptr<page_s>(new (std::nothrow) page_s);
}

// Reads or writes the n consecutive pages from page first in one request
// (at most an extent's).
void transfer_pages(int fd, uint32_t first, page_s* const pages[], int n, bool write) {
  const int64_t off = int64_t{first} * vol_layout_t::page_sz;
  if (n == 1) {
    W_COERCE(write ? sthread_t::pwrite(fd, pages[0], vol_layout_t::page_sz, off)
                   : sthread_t::pread(fd, pages[0], vol_layout_t::page_sz, off));
    return;
  }
  sdisk_base_t::iovec_t iov[vol_layout_t::ext_sz];
  for (int i = 0; i < n; i++) iov[i] = {pages[i], vol_layout_t::page_sz};
  W_COERCE(sthread_t::lseek(fd, off, SEEK_SET));
  W_COERCE(write ? sthread_t::writev(fd, iov, static_cast<unsigned>(n))
                 : sthread_t::readv(fd, iov, static_cast<unsigned>(n)));
}

// The image that formatting gives map page p (an extent-link page below
// layout.spid, a store-node page from there), under volume 0 and sealed
// unless `sealed` is false, as volumes formatted before map pages were
// sealed hold it.
void build_map_page(page_s& buf, const vol_layout_t& layout, uint32_t p, bool sealed = true) {
  std::memset(&buf, 0, sizeof(page_s));
  if (p < layout.spid) {
    extlink_p page(&buf, smlevel_0::st_regular);
    W_COERCE(format_map_page(page, lpid_t(vid_t(), 0, p), page_p::t_extlink_p, page_p::t_virgin,
                             extlink_p::record_size, false));
    const uint32_t base = (p - 1) * extlink_p::num_entries;
    for (int i = 0; i < extlink_p::num_entries; i++) {
      const uint32_t n = base + static_cast<uint32_t>(i);
      extlink_t e;
      if (n < layout.hdr_exts) {
        e.pmap.set_all();
        e.next = n + 1 < layout.hdr_exts ? n + 1 : 0;
      }
      page.set(i, e);
    }
    page.clear_page_p();
  } else {
    stnode_p page(&buf, smlevel_0::st_regular);
    W_COERCE(format_map_page(page, lpid_t(vid_t(), 0, p), page_p::t_stnode_p, page_p::t_virgin,
                             stnode_p::record_size, false));
    page.clear_page_p();
  }
  if (sealed) buf.seal();
}

}  // namespace

vol_t::vol_t() = default;

vol_t::~vol_t() { w_assert(!is_mounted()); }

w_rc_t vol_t::check_raw_device(const char* devname, bool& raw) {
  raw = false;
  struct stat st;
  if (::stat(devname, &st) != 0) return RC2(fcOS, errno);
  raw = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
  return RCOK;
}

w_rc_t vol_t::write_vhdr(int fd, const volhdr_t& hdr, bool raw) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[volhdr_t::block_size]);
  if (!block) return RC(fcOUTOFMEMORY);
  W_DO(hdr.format_block(block.get()));
  if (!raw) W_DO(sthread_t::pwrite(fd, block.get(), volhdr_t::block_size, 0));
  // A raw partition's first 512 bytes (its label) are never written.
  W_DO(sthread_t::pwrite(fd, block.get(), volhdr_t::block_size, volhdr_t::block_offset));
  return RCOK;
}

w_rc_t vol_t::read_vhdr(int fd, volhdr_t& hdr) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[volhdr_t::block_size]());
  if (!block) return RC(fcOUTOFMEMORY);
  W_DO(sthread_t::pread(fd, block.get(), volhdr_t::block_size, volhdr_t::block_offset));
  bool parsed = hdr.parse_block(block.get());
  // A volume in a file holds a second copy at byte 0. Both must name this
  // system's format: one edited or written by another version is never
  // read as this one. A copy that does not parse at all is what a crash
  // during a rewrite of the header can leave of it; the other then stands.
  bool raw = false;
  W_DO(sthread_t::fisraw(fd, raw));
  if (!raw) {
    std::memset(block.get(), 0, volhdr_t::block_size);
    W_DO(sthread_t::pread(fd, block.get(), volhdr_t::block_offset, 0));
    volhdr_t first;
    if (first.parse_block(block.get())) {
      if (!parsed || (hdr.is_good() && !first.is_good())) hdr = first;
      parsed = true;
    }
  }
  if (parsed && hdr.is_good()) return RCOK;
  if (smu) {
    std::cout << "Volume format bad - continuing for the sake of SMU" << std::endl;
    return RCOK;
  }
  std::cout << "Volume format bad - terminating" << std::endl;
  // A volume of another format is never read as this one: the numbers say
  // which it is.
  if (parsed && hdr.format_version() != volhdr_t::format_version_now) {
    std::cout << "The volume has format " << hdr.format_version() << "; this system reads format "
              << volhdr_t::format_version_now << "." << std::endl;
  } else if (parsed) {
    std::cout << "The volume has pages of " << hdr.page_sz()
              << " bytes; this system reads pages of " << vol_layout_t::page_sz << " bytes."
              << std::endl;
  }
  return RC(eBADFORMAT);
}

w_rc_t vol_t::read_vhdr(const char* devname, volhdr_t& hdr) {
  int fd = -1;
  W_DO(sthread_t::open(devname, sthread_t::io_rdonly | sthread_t::io_local, 0, fd));
  w_rc_t rc = read_vhdr(fd, hdr);
  (void)sthread_t::close(fd);
  return rc;
}

w_rc_t vol_t::format_dev(const char* devname, uint32_t npages, bool force) {
  vol_log_off_t log_off;
  // A device below one page has no header page to hold.
  if (npages == 0) return RC(eBADFORMAT);
  int fd = -1;
  const int flags = sthread_t::io_local | sthread_t::io_rdwr | sthread_t::io_create |
                    (force ? sthread_t::io_trunc : sthread_t::io_excl);
  W_DO(sthread_t::open(devname, flags, kFileMode, fd));
  fd_closer closer(fd);
  sync_directory_of(devname);

  volhdr_t hdr;
  hdr.set_format_version(volhdr_t::format_version_now);
  hdr.set_device_quota_KB(uint64_t{npages} * 8);
  hdr.set_ext_size(0);
  hdr.set_num_exts((npages - 1) / vol_layout_t::ext_sz + 1);
  hdr.set_hdr_exts(0);
  hdr.set_epid(0);
  hdr.set_spid(0);
  hdr.set_page_sz(vol_layout_t::page_sz);
  bool raw = false;
  W_DO(sthread_t::fisraw(fd, raw));
  W_DO(write_vhdr(fd, hdr, raw));
  closer.close_or_die();
  return RCOK;
}

w_rc_t vol_t::format_vol(const char* devname, const lvid_t& lvid, uint32_t npages,
                         bool skip_raw_init) {
  vol_log_off_t log_off;
  // Fewer than 8 pages make no extent, so no header extent either.
  if (npages < vol_layout_t::ext_sz) return RC(eBADFORMAT);

  volhdr_t dev_hdr;
  W_DO(read_vhdr(devname, dev_hdr));
  if (dev_hdr.lvid() == lvid) return RC(eVOLEXISTS);
  if (dev_hdr.lvid() != lvid_t::null) return RC(eDEVICEVOLFULL);
  if (dev_hdr.device_quota_KB() / 8 < npages) return RC(eVOLTOOLARGE);

  bool raw = false;
  W_DO(check_raw_device(devname, raw));
  const vol_layout_t layout = vol_layout_t::of(npages / vol_layout_t::ext_sz);
  const int64_t volume_bytes = int64_t{layout.num_exts} * kExtBytes;
  // A file volume gets its whole space now. The file is then not
  // truncated on open (that would give the space back); it holds only the
  // device header, which the volume header overwrites.
  if (!raw) W_DO(reserve_file_space(devname, volume_bytes));

  int fd = -1;
  W_DO(sthread_t::open(devname, sthread_t::io_local | sthread_t::io_rdwr, kFileMode, fd));
  fd_closer closer(fd);

  volhdr_t hdr;
  hdr.set_format_version(volhdr_t::format_version_now);
  hdr.set_device_quota_KB(dev_hdr.device_quota_KB());
  hdr.set_lvid(lvid);
  hdr.set_ext_size(vol_layout_t::ext_sz);
  hdr.set_num_exts(layout.num_exts);
  hdr.set_hdr_exts(layout.hdr_exts);
  hdr.set_epid(layout.epid);
  hdr.set_spid(layout.spid);
  hdr.set_page_sz(vol_layout_t::page_sz);
  W_DO(write_vhdr(fd, hdr, raw));

  std::unique_ptr<page_s> buf = new_page_buffer();
  if (!buf) return RC(fcOUTOFMEMORY);
  W_DO(sthread_t::lseek(fd, vol_layout_t::page_sz, SEEK_SET));
  std::memset(buf.get(), 0, sizeof(page_s));

  // The page ids written carry volume 0; the I/O manager names every page
  // read by the volume it is mounted as.
  for (uint32_t p = 1; p < layout.spid + layout.store_pages; p++) {
    build_map_page(*buf, layout, p);
    W_DO(sthread_t::write(fd, buf.get(), vol_layout_t::page_sz));
  }

  if (raw) {
    // Zero the data area in 64 KB writes aligned to 64 KB of the device:
    // first up to the next boundary, then (unless skipped) to the end.
    std::unique_ptr<char[]> zeros(new (std::nothrow) char[kExtBytes]());
    if (!zeros) return RC(fcOUTOFMEMORY);
    int64_t pos = 0;
    W_DO(sthread_t::lseek(fd, 0, SEEK_CUR, pos));
    const int first = static_cast<int>(kExtBytes - pos % kExtBytes);
    W_DO(sthread_t::write(fd, zeros.get(), first));
    pos += first;
    while (!skip_raw_init && pos < volume_bytes) {
      W_DO(sthread_t::write(fd, zeros.get(), static_cast<int>(kExtBytes)));
      pos += kExtBytes;
    }
  }
  closer.close_or_die();
  return RCOK;
}

int vol_t::mount_open_flags() {
  int flags = sthread_t::io_rdwr;
  // SM_VOL_RAW asks for raw access; the disks accept and ignore the flag.
  if (const char* s = std::getenv("SM_VOL_RAW")) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end != s && v >= 1) flags |= sthread_t::io_raw;
  }
  return flags;
}

w_rc_t vol_t::mount(const char* devname, vid_t vid) {
  if (is_mounted()) return RC(eALREADYMOUNTED);
  w_assert(std::strlen(devname) <= max_devname);
  std::strcpy(_devname, devname);
  W_DO(check_raw_device(devname, _is_raw));

  const int flags = mount_open_flags();
  // The header is read (through a handle of its own) before the volume's
  // handle is opened, so that mounting needs one handle at a time: with
  // 19 volumes mounted the 20th still mounts.
  volhdr_t hdr;
  w_rc_t rc = read_vhdr(devname, hdr);
  // A header from disk is input: its geometry must be one this system
  // formats, and a file must hold every extent, before pages are read
  // from it at offsets it gives.
  if (!rc.is_error() && !hdr.has_volume_layout()) rc = RC(eBADFORMAT);
  if (!rc.is_error() && !_is_raw) {
    // The handle may be served by a helper, which answers no status: ask
    // the file system about the path.
    struct stat st;
    if (::stat(devname, &st) != 0) {
      rc = RC2(fcOS, errno);
    } else if (st.st_size != int64_t{hdr.num_exts()} * kExtBytes) {
      // Formatting gives a file exactly its extents (rule 8): a header
      // giving fewer than the file holds is damaged, and one giving more
      // would fail page reads later.
      std::ostringstream line;
      line << "volume " << devname << " refused: its header gives " << hdr.num_exts()
           << " extents, its file holds " << st.st_size << " bytes";
      say(line.str());
      rc = RC(eBADFORMAT);
    }
  }
  const bool redo_to_come = smlevel_0::operating_mode == smlevel_0::t_in_analysis ||
                            smlevel_0::operating_mode == smlevel_0::t_in_redo;
  if (!rc.is_error()) rc = _check_log(hdr, redo_to_come);
  if (rc.is_error()) return rc;
  _hdr = hdr;
  _vid = vid;
  _lvid = hdr.lvid();
  _num_exts = hdr.num_exts();
  _hdr_exts = hdr.hdr_exts();
  _epid = lpid_t(vid, 0, hdr.epid());
  _spid = lpid_t(vid, 0, hdr.spid());
  _hint = _hdr_exts;
  _store_hint = 1;
  _free_known = 0;
  _stats.reset();
  // Restart's analysis mounts volumes for redo to rebuild their pages, torn
  // map pages among them, from the log. Any other mount, restart's remount
  // after redo among them (the pool has written what redo rebuilt), checks
  // the maps on disk: one damaged while the server was down would stop the
  // process at the first walk of an extent chain.
  if (!redo_to_come) W_DO(_check_maps());
  int fd = -1;
  W_DO(sthread_t::open(devname, flags, kFileMode, fd));
  _fd = fd;
  // The volume takes the log now (restart's redo writes nothing before its
  // remount), so that a start on another log, or on one older than what
  // the volume holds, is refused.
  if (!redo_to_come) {
    if (w_rc_t stamped = _stamp_log(true); stamped.is_error()) {
      _fd = -1;
      (void)sthread_t::close(fd);
      return stamped;
    }
  }
  if (vol_env::bf) W_COERCE(vol_env::bf->enable_background_flushing(vid));
  return RCOK;
}

w_rc_t vol_t::_check_log(const volhdr_t& hdr, bool in_restart) const {
  if (!vol_env::log || hdr.log_id() == 0) return RCOK;
  const vol_log_i::identity_t log = vol_env::log->identity();
  if (!log.kept) return RCOK;
  const auto position = [](const lsn_t& l) {
    return "partition " + std::to_string(l.hi()) + " offset " + std::to_string(l.lo());
  };
  char ids[2][17];
  std::snprintf(ids[0], sizeof ids[0], "%016llx", static_cast<unsigned long long>(hdr.log_id()));
  std::snprintf(ids[1], sizeof ids[1], "%016llx", static_cast<unsigned long long>(log.id));
  const std::string dev = _devname;
  const std::string seen = position(hdr.log_seen());
  std::string line;
  if (log.id != hdr.log_id()) {
    if (log.made_now) {
      line = "the log in " + log.dir + " is new (it held no partition), but the device " + dev +
             " was used with log " + ids[0] + " up to " + seen +
             ": that log is missing; put back the log directory that was used with the device, "
             "or make a new installation";
    } else if (log.id == 0) {
      line = "the log in " + log.dir + " has no identity file (identity), but the device " + dev +
             " belongs to log " + ids[0] +
             ": put back the log directory whole, from a copy made while the storage manager was "
             "stopped";
    } else {
      line = "the device " + dev + " belongs to log " + ids[0] + ", not to the log in " + log.dir +
             " (log " + ids[1] +
             "): one of them is another installation's; put back the device and the log "
             "directory that were used together";
    }
  } else if (log.durable < hdr.log_seen()) {
    line = "the log in " + log.dir + " ends at " + position(log.durable) + ", before " + seen +
           " that the device " + dev +
           " has seen: the log is older than the device; put back the log directory that was "
           "used with the device last";
  } else if (in_restart && hdr.log_seen() < log.master) {
    // Every checkpoint syncs the mounted volumes with the log durable past
    // its end record, and a mount records where the log stands: a volume
    // restart mounts saw the log at or after its master checkpoint.
    line = "the device " + dev + " was last written at " + seen +
           ", before the master checkpoint of the log in " + log.dir + " at " +
           position(log.master) +
           ": the device is older than the log; put back the device that was used with the log "
           "last";
  } else if (const lsn_t recorded = vol_env::log->recorded_position(hdr.lvid());
             hdr.log_seen() < recorded) {
    // The log wrote recorded into this volume's header at its last mount or
    // dismount, and positions a header holds only grow: an older copy of
    // the device, which no checkpoint names after a clean shutdown.
    line = "the device " + dev + " was last written at " + seen + ", before " + position(recorded) +
           " that the log in " + log.dir +
           " recorded for it: the device is older than the log; put back the device that was "
           "used with the log last";
  }
  if (line.empty()) return RCOK;
  return vol_env::log->refuse(line, eLOGMISMATCH);
}

w_rc_t vol_t::_stamp_log(bool record, bool sync) {
  if (!vol_env::log) return RCOK;
  const vol_log_i::identity_t log = vol_env::log->identity();
  if (!log.kept) return RCOK;
  uint64_t id = log.id;
  if (id == 0) W_DO(vol_env::log->take_identity(id));
  _hdr.set_log(id, log.durable);
  // Through a descriptor of the operating system's, outside the thread
  // package's table of handles: the volume's handle may be a disk helper's
  // (which moves only the shared buffers), and every handle of the table
  // may be taken by mounted volumes. Header writes are rare: at a mount, a
  // checkpoint and a dismount.
  std::unique_ptr<char[]> block(new (std::nothrow) char[volhdr_t::block_size]);
  if (!block) return RC(fcOUTOFMEMORY);
  W_DO(_hdr.format_block(block.get()));
  const int fd = ::open(_devname, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return RC2(fcOS, errno);
  const auto put = [&](int64_t at) {
    return ::pwrite(fd, block.get(), volhdr_t::block_size, at) ==
           static_cast<ssize_t>(volhdr_t::block_size);
  };
  // A raw partition's first 512 bytes (its label) are never written.
  const bool written =
      (_is_raw || put(0)) && put(volhdr_t::block_offset) && (!sync || ::fsync(fd) == 0);
  const int err = errno;
  ::close(fd);
  if (!written) return RC2(fcOS, err);
  // Recorded once the header holds it: a crash between leaves the log's
  // record older than the header, never newer. A record not made leaves
  // the older one, which refuses only older copies still.
  if (!record) return RCOK;
  if (const w_rc_t rc = vol_env::log->record_position(_hdr.lvid(), log.durable); rc.is_error()) {
    std::ostringstream line;
    line << "volume " << _devname << ": the log cannot record the position of its header: "
         << w_error_t::error_string(rc.err_num());
    if (rc.sys_err_num() != 0) line << " (" << std::strerror(rc.sys_err_num()) << ")";
    say(line.str());
  }
  return RCOK;
}

w_rc_t vol_t::check_page(uint32_t page, const page_s& buf) const {
  if (buf.check() == 0 && _is_unsealed_format_image(page, buf)) return RCOK;
  return buf.check_read(page);
}

bool vol_t::_is_unsealed_format_image(uint32_t page, const page_s& buf) const {
  const vol_layout_t layout = vol_layout_t::of(_num_exts);
  if (page < layout.epid || page >= layout.spid + layout.store_pages) return false;
  std::unique_ptr<page_s> image = new_page_buffer();
  if (!image) return false;
  build_map_page(*image, layout, page, false);
  // Bytes 0-11 (the LSN, which depends on who formatted, the volume number
  // and the check), the store flags and the second LSN copy (equal to the
  // first, or the page reads as torn) are not part of the comparison.
  const uint8_t* a = buf.bytes();
  const uint8_t* b = image->bytes();
  return std::memcmp(a + 12, b + 12, 52 - 12) == 0 &&
         std::memcmp(a + 56, b + 56, page_s::lsn2_off - 56) == 0;
}

w_rc_t vol_t::_check_maps() {
  const vol_layout_t layout = vol_layout_t::of(_num_exts);
  // Through a handle of its own, served in this process (the buffer is not
  // the helpers'), closed before the volume's handle is opened.
  int fd = -1;
  W_DO(sthread_t::open(_devname, sthread_t::io_rdonly | sthread_t::io_local, 0, fd));
  fd_closer closer(fd);
  constexpr uint32_t chunk = vol_layout_t::ext_sz;
  std::unique_ptr<page_s[]> pages(new (std::nothrow) page_s[chunk]);
  if (!pages) return RC(fcOUTOFMEMORY);
  const uint32_t end = layout.spid + layout.store_pages;
  for (uint32_t p = layout.epid; p < end; p++) {
    if ((p - layout.epid) % chunk == 0) {
      const uint32_t n = std::min(chunk, end - p);
      W_DO(sthread_t::pread(fd, pages.get(), static_cast<int>(n * vol_layout_t::page_sz),
                            int64_t{p} * vol_layout_t::page_sz));
    }
    page_s* buf = &pages[(p - layout.epid) % chunk];
    const bool ext_page = p < layout.spid;
    buf->ntoh(_vid);
    std::ostringstream why;
    const page_p::tag_t tag = ext_page ? page_p::t_extlink_p : page_p::t_stnode_p;
    if (check_page(p, *buf).is_error() || buf->tag() != tag) {
      why << "is damaged";
    } else if (ext_page) {
      // Slot 0 holds the entries: check_page found it in use, in the page
      // and long enough.
      const uint8_t* rec = buf->data() + buf->slot_offset(0);
      for (uint32_t i = 0; i < vol_layout_t::exts_on_page && why.tellp() == 0; i++) {
        const uint32_t x = (p - layout.epid) * vol_layout_t::exts_on_page + i;
        const extlink_t e = extlink_t::load(rec + i * extlink_t::size);
        if (x >= _num_exts) {
          if (e.owner != 0 || !e.pmap.is_empty()) {
            why << "holds extent " << x << ", in use beyond the volume's " << _num_exts
                << " extents";
          }
        } else if (e.next >= _num_exts || e.prev >= _num_exts || e.owner >= _num_exts) {
          why << "links extent " << x << " outside the volume's " << _num_exts << " extents";
        }
      }
    } else {
      const uint8_t* rec = buf->data() + buf->slot_offset(0);
      for (uint32_t i = 0; i < vol_layout_t::stores_on_page && why.tellp() == 0; i++) {
        const uint32_t snum = (p - layout.spid) * vol_layout_t::stores_on_page + i;
        const uint32_t head = stnode_t::load(rec + i * stnode_t::size).head;
        if (head == 0) continue;
        if (snum >= _num_exts) {
          why << "holds store " << snum << ", beyond the volume's " << _num_exts << " stores";
        } else if (head < _hdr_exts || head >= _num_exts) {
          why << "starts store " << snum << " at extent " << head << ", outside the volume's "
              << _hdr_exts << " to " << _num_exts - 1;
        }
      }
    }
    if (why.tellp() != 0) {
      std::ostringstream line;
      line << "volume " << _devname << " refused: " << (ext_page ? "extent-map" : "store-map")
           << " page " << p << " " << why.str();
      say(line.str());
      return RC(eBADFORMAT);
    }
  }
  return RCOK;
}

w_rc_t vol_t::dismount(bool flush) {
  w_assert(is_mounted());
  if (vol_env::bf) {
    if (flush) {
      W_COERCE(vol_env::bf->force_volume(_vid, true));
    } else {
      W_COERCE(vol_env::bf->discard_volume(_vid));
    }
    W_COERCE(vol_env::bf->disable_background_flushing(_vid));
  }
  // Dismounted in order, the volume records how far the log was durable.
  if (flush) _stamp_log_or_say(true);
  // The handle is gone even when its last sync failed.
  const int fd = _fd;
  _fd = -1;
  _stats.reset();
  return sthread_t::close(fd);
}

void vol_t::read_page(uint32_t page, page_s& buf) {
  w_assert(page > 0 && is_valid_page(lpid_t(_vid, 0, page)));
  W_COERCE(
      sthread_t::pread(_fd, &buf, vol_layout_t::page_sz, int64_t{page} * vol_layout_t::page_sz));
  _stats.reads++;
  _stats.pages_read++;
}

void vol_t::read_many_pages(uint32_t first, page_s* const pages[], int n) {
  w_assert(n >= 1 && n <= static_cast<int>(vol_layout_t::ext_sz));
  w_assert(first > 0 && is_valid_page(lpid_t(_vid, 0, first + n - 1)));
  transfer_pages(_fd, first, pages, n, false);
  _stats.reads++;
  _stats.pages_read += static_cast<uint32_t>(n);
}

void vol_t::write_page(uint32_t page, page_s& buf) {
  w_assert(page > 0 && is_valid_page(lpid_t(_vid, 0, page)));
  w_assert(buf.pid().page == page);
  buf.seal();
  W_COERCE(
      sthread_t::pwrite(_fd, &buf, vol_layout_t::page_sz, int64_t{page} * vol_layout_t::page_sz));
  _stats.writes++;
  _stats.pages_written++;
}

void vol_t::write_many_pages(uint32_t first, page_s* const pages[], int n) {
  w_assert(n >= 1 && n <= static_cast<int>(vol_layout_t::ext_sz));
  w_assert(first > 0 && is_valid_page(lpid_t(_vid, 0, first + n - 1)));
  for (int i = 0; i < n; i++) {
    w_assert(pages[i]->pid().page == first + i);
    pages[i]->seal();
  }
  transfer_pages(_fd, first, pages, n, true);
  _stats.writes++;
  _stats.pages_written += static_cast<uint32_t>(n);
}

void vol_t::sync() {
  // The header says how far the log was durable: every page written before
  // lies below that. One sync, through the volume's handle, makes the header
  // and the pages durable (a sync covers the file, whichever handle wrote):
  // on a disk helper only the calling thread waits for it, where a sync of
  // the header's own descriptor would hold up every thread of the server.
  _stamp_log_or_say(false, false);
  W_COERCE(sthread_t::fsync(_fd));
}

void vol_t::_stamp_log_or_say(bool record, bool sync) {
  // A header left with an older position loses nothing: a later start
  // refuses only a log that ends before the position, a restart a volume
  // whose position lies before the master checkpoint, which names the
  // device in its line, and a mount one before the position the log
  // recorded, which was not moved on either. A device removed while mounted
  // comes here.
  const w_rc_t rc = _stamp_log(record, sync);
  if (!rc.is_error()) return;
  std::ostringstream line;
  line << "volume " << _devname << ": its header cannot be written with the log's position: "
       << w_error_t::error_string(rc.err_num());
  if (rc.sys_err_num() != 0) line << " (" << std::strerror(rc.sys_err_num()) << ")";
  say(line.str());
}

void vol_t::acquire_mutex() {
  w_assert(!_mutex.is_mine());
  if (_mutex.is_locked()) vol_env::stats().await_vol_monitor++;
  W_COERCE(_mutex.acquire(WAIT_FOREVER));
}
