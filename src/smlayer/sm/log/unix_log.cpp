// The directory log: partition files, the master checkpoint file, start-up
// with its checks and the repair of a torn newest partition.
#include "log/unix_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "base/sm_stats_info.h"
#include "errlog.h"
#include "log/log.h"
#include "log/log_io.h"
#include "option.h"
#include "sdisk_io.h"
#include "w_base.h"

namespace {

constexpr int block = log_buf::block;
constexpr mode_t file_mode = 0600;

int open_file(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, file_mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Creates the empty master file at path and makes its name durable.
void create_master_file(const char* path) {
  const int fd = open_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) {
    log_errlog() << error_prio << "ERROR: could not open a new log checkpoint file: " << path
                 << flushl;
    RC2(fcOS, errno).fatal();
  }
  ::close(fd);
  log_io::sync_dir(srv_log::_logdir);
}

// Whether a failed claim of disk space means the disk is full. A file
// system that cannot claim space ahead (or any other failure) leaves the
// log as it was without the claim: a write that then fails stops the
// process.
bool no_room(int err) { return err == ENOSPC || err == EDQUOT; }

w_rc_t damaged(const std::string& what) {
  log_errlog() << error_prio << "Error: the log in " << srv_log::_logdir
               << " has lost history: " << what << flushl;
  log_errlog() << error_prio << "   Restore the log directory, or reformat the log." << flushl;
  return RC(fcINTERNAL);
}

}  // namespace

// ---- unix_partition ----

unix_partition::~unix_partition() = default;

void unix_partition::_clear() {
  _fhdl_rd = -1;
  _fhdl_app = -1;
  _filled = -1;
  clr_state(m_open_for_read | m_open_for_append);
}

w_rc_t unix_partition::open_for_read(uint32_t n, bool err_if_missing) {
  w_assert(n != 0);
  if (_fhdl_rd >= 0) {
    _num = n;
    return RCOK;
  }
  char path[256];
  unix_log::_make_log_name(n, path, sizeof path);
  const int fd = open_file(path, O_RDONLY);
  if (fd < 0) {
    w_rc_t rc = RC2(fcOS, errno);
    if (err_if_missing) {
      log_errlog() << error_prio << flushl;
      log_errlog() << error_prio << "ERROR: cannot open log file: " << path << flushl;
      return rc;
    }
    clr_state(m_open_for_read);
    return RCOK;
  }
  _fhdl_rd = fd;
  set_state(m_exists | m_open_for_read);
  _num = n;
  return RCOK;
}

void unix_partition::close(bool both) {
  if (is_current()) {
    W_COERCE(_owner->flush(_owner->curr_lsn()));
    _owner->unset_current();
  }
  bool failed = false;
  if (both && _fhdl_rd >= 0) {
    if (::close(_fhdl_rd) != 0) failed = true;
    _fhdl_rd = -1;
    clr_state(m_open_for_read);
  }
  if (_fhdl_app >= 0) {
    if (::close(_fhdl_app) != 0) failed = true;
    _fhdl_app = -1;
    clr_state(m_open_for_append);
  }
  clr_state(m_flushed);
  if (failed) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << "ERROR: could not close the log file." << flushl << rc << flushl;
    rc.fatal();
  }
}

void unix_partition::destroy() {
  if (_num != 0) {
    unix_log::destroy_file(_num, true);
    clear();
  }
}

void unix_partition::_flush(int) {
  // The sync itself ran with the write (log_buf::write_to).
  smlevel_0::stats->sm.log_fsync_cnt += 1;
}

void unix_partition::prepare_span(int fd, int64_t end) {
  // Filled in steps of this much ahead of the writes; the force that
  // follows a step syncs its zeros and the new size once.
  constexpr int64_t step = 1 << 20;
  if (end <= _filled) return;
  if (_filled < 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    _filled = st.st_size;
    if (end <= _filled) return;
  }
  const int64_t to = std::min(_eop, std::max(end, _filled) + step);
  // The zeros lie beyond the log's end, where a reader stops at the closing
  // skip record; what becomes of them in a crash does not matter. So they
  // bypass the descriptor calls (and the tests' fault layer), and a failed
  // write only ends the filling of this file.
  static const char zeros[64 * 1024] = {};
  for (int64_t at = _filled; at < to;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof zeros, to - at));
    const ssize_t w = ::pwrite(fd, zeros, n, at);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      _filled = INT64_MAX;
      return;
    }
    at += w;
  }
  _filled = to;
}

bool unix_partition::reserve(int fd) {
  const int err = sdisk_fd_calls.fallocate(fd, 0, _eop);
  if (err == 0 || !no_room(err)) return true;
  log_errlog() << error_prio << "cannot claim the disk space of log partition " << _num << ": "
               << std::strerror(err) << flushl;
  return false;
}

w_rc_t unix_partition::peek(uint32_t n, bool recovery, int* fdp) {
  clear();
  char path[256];
  unix_log::_make_log_name(n, path, sizeof path);
  bool created = false;
  bool reserved = false;  // the reserved file became this partition
  int fd = open_file(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    if (static_cast<unix_log*>(_owner)->take_reserved(path)) {
      fd = open_file(path, O_RDWR);
      reserved = created = fd >= 0;
    }
    if (fd < 0) {
      fd = open_file(path, O_RDWR | O_CREAT | O_EXCL);
      created = fd >= 0;
    }
  }
  if (fd < 0) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << "ERROR: cannot open log file: " << flushl << rc << flushl;
    return rc;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << " Cannot stat fd " << fd << ":" << flushl << rc << flushl;
    ::close(fd);
    return rc;
  }
  if (st.st_size > 0) {
    w_rc_t rc = _peek(n, recovery, fd);
    if (rc.is_error()) {
      ::close(fd);
      return rc;
    }
  } else {
    // The reserved file's blocks are claimed beyond its (empty) end; its
    // first block is written into them rather than cut, which could give
    // them back.
    static const char zeros[block] = {};
    const w_rc_t grown = reserved
                             ? log_io::write_at(fd, zeros, block, 0)
                             : (sdisk_fd_calls.ftruncate(fd, block) != 0 ? RC2(fcOS, errno) : RCOK);
    if (grown.is_error()) {
      log_errlog() << error_prio << "cannot write garbage block " << flushl;
      grown.fatal();
    }
    skip(lsn_t(n, 0), fd);
    _size = -1;
    if (created) log_io::sync_dir(srv_log::_logdir);
  }
  if (fdp) {
    *fdp = fd;
  } else if (::close(fd) != 0) {
    log_errlog() << error_prio << "ERROR: could not close the log file." << flushl;
    RC2(fcOS, errno).fatal();
  }
  return RCOK;
}

// ---- unix_log ----

unix_log::unix_log(int rdbufsize, int wrbufsize, char* shmbase)
    : srv_log(rdbufsize, wrbufsize, shmbase) {}

unix_log::~unix_log() {
  for (auto& p : _part) {
    if (p.fhdl_rd() >= 0 && ::close(p.fhdl_rd()) != 0) {
      std::cerr << "warning: unix log on close(rd):" << std::endl << RC2(fcOS, errno) << std::endl;
    }
    if (p.fhdl_app() >= 0 && ::close(p.fhdl_app()) != 0) {
      std::cerr << "warning: unix log on close(app):" << std::endl << RC2(fcOS, errno) << std::endl;
    }
    p._clear();
  }
}

partition_t* unix_log::i_partition(int index) const { return index < 0 ? nullptr : &_part[index]; }

void unix_log::_make_log_name(uint32_t n, char* buf, int len) {
  const int w = std::snprintf(buf, static_cast<size_t>(len), "%s/%s%u", _logdir, log_prefix, n);
  w_assert(w > 0 && w < len);
}

void unix_log::_make_master_name(const lsn_t& master, const lsn_t& min, char* buf, int len,
                                 bool old_style) const {
  std::ostringstream s;
  s << _logdir << '/' << master_prefix;
  create_master_chkpt_string(s, master, min, old_style);
  const std::string name = s.str();
  w_assert(static_cast<int>(name.size()) < len);
  std::memcpy(buf, name.c_str(), name.size() + 1);
}

void unix_log::destroy_file(uint32_t n, bool complain) {
  char path[256];
  _make_log_name(n, path, sizeof path);
  if (::unlink(path) != 0) {
    if (complain) {
      w_rc_t rc = RC2(fcOS, errno);
      log_errlog() << error_prio << "warning : cannot free log file \"" << path << '"' << flushl;
      log_errlog() << error_prio << "          " << rc << flushl;
    }
    return;
  }
  log_io::sync_dir(_logdir);
}

bool unix_log::_reserve_next() {
  if (_next_reserved) return true;
  const std::string path = std::string(_logdir) + "/" + reserved_name;
  const int fd = open_file(path.c_str(), O_RDWR | O_CREAT);
  if (fd < 0) return false;
  const int err = sdisk_fd_calls.fallocate(fd, 0, limit());
  ::close(fd);
  if (err != 0 && no_room(err)) {
    ::unlink(path.c_str());
    log_errlog() << error_prio
                 << "cannot claim disk space for the next log partition: " << std::strerror(err)
                 << flushl;
    return false;
  }
  _next_reserved = true;
  return true;
}

bool unix_log::take_reserved(const char* path) {
  if (!_next_reserved) return false;
  _next_reserved = false;
  const std::string from = std::string(_logdir) + "/" + reserved_name;
  return ::rename(from.c_str(), path) == 0;
}

void unix_log::_write_master(const lsn_t& master, const lsn_t& min) {
  _make_master_name(master, min, _master_buf, 512);
  create_master_file(_master_buf);
  _make_master_name(master_lsn(), min_chkpt_rec_lsn(), _master_buf, 512);
  if (::unlink(_master_buf) == 0) log_io::sync_dir(_logdir);
}

w_rc_t unix_log::new_unix_log(unix_log*& out, const char* dir, int rdbufsize, int wrbufsize,
                              char* shmbase, bool reformat) {
  return _create(out, dir, rdbufsize, wrbufsize, shmbase, reformat);
}

w_rc_t unix_log::_start(const char* dir, bool reformat) {
  uint32_t end = _curr_num;
  bool found = false;
  if (std::strlen(dir) > sizeof _logdir - 1) {
    log_errlog() << error_prio << "Error: log directory name too long: " << dir << flushl;
    return RC(optBADVALUE);
  }
  std::strcpy(_logdir, dir);

  DIR* d = ::opendir(dir);
  if (d == nullptr) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << "Error: could not open the log directory " << dir << flushl;
    log_errlog() << error_prio << "\tNote: the log directory is specified using" << std::endl
                 << "\t      the sm_logdir option." << flushl;
    return rc;
  }

  sh()._master_lsn = lsn_t::null;
  uint32_t min = 0xFFFFFFFFu;
  // A reserved file left by an earlier run is claimed afresh when needed.
  ::unlink((std::string(dir) + "/" + reserved_name).c_str());
  for (int j = 0; j < max_partitions; ++j) _part[j].init(this, j);

  if (reformat) {
    // A new log starts above every partition number the old one used, so
    // that no LSN it hands out lies below one already stamped on a page.
    log_errlog() << info_prio << "Reformatting logs..." << flushl;
    uint32_t highest = 0;
    bool any = false;
    while (dirent* e = ::readdir(d)) {
      if (!starts_with(e->d_name, master_prefix) && !starts_with(e->d_name, log_prefix)) continue;
      if (starts_with(e->d_name, log_prefix)) {
        char* stop = nullptr;
        const unsigned long k = std::strtoul(e->d_name + 4, &stop, 10);
        if (stop != e->d_name + 4 && *stop == 0 && k > highest && k < 0xFFFFFFF0ul) {
          highest = static_cast<uint32_t>(k);
        }
      }
      log_errlog() << info_prio << "\t" << e->d_name << "..." << flushl;
      const std::string path = std::string(dir) + "/" + e->d_name;
      if (::unlink(path.c_str()) != 0) {
        w_rc_t rc = RC2(fcOS, errno);
        log_errlog() << error_prio << "unlink(" << path << "):" << std::endl << rc << flushl;
      }
      any = true;
    }
    if (any) log_io::sync_dir(dir);
    end = highest + 1;
    ::rewinddir(d);
  }

  std::set<uint32_t> present;
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strlen(name) < 4) {
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        log_errlog() << error_prio << "unix_log: cannot parse " << name << flushl;
      }
      continue;
    }
    if (starts_with(name, master_prefix)) {
      std::istringstream s(name + 4);
      lsn_t m, n;
      bool old_style = false;
      w_rc_t rc = parse_master_chkpt_string(s, m, n, old_style);
      if (rc.is_error()) {
        log_errlog() << error_prio << "bad master log file \"" << name << '"' << flushl;
        ::closedir(d);
        return rc;
      }
      if (old_style) {
        char path[512];
        _make_master_name(m, n, path, sizeof path);
        create_master_file(path);
        const std::string old_path = std::string(dir) + "/" + name;
        if (::unlink(old_path.c_str()) == 0) log_io::sync_dir(dir);
      }
      if (m < master_lsn()) {
        std::swap(m, sh()._master_lsn);
        std::swap(n, sh()._min_chkpt_rec_lsn);
      }
      if (master_lsn() != lsn_t::null) {
        char path[512];
        _make_master_name(master_lsn(), min_chkpt_rec_lsn(), path, sizeof path);
        if (::unlink(path) == 0) log_io::sync_dir(dir);
      }
      sh()._master_lsn = m;
      sh()._min_chkpt_rec_lsn = n;
    } else if (starts_with(name, log_prefix)) {
      char* stop = nullptr;
      errno = 0;
      const unsigned long k = std::strtoul(name + 4, &stop, 10);
      if (stop == name + 4 || *stop != 0 || errno != 0 || k == 0 || k > 0xFFFFFFF0ul) {
        log_errlog() << error_prio << "bad log file \"" << name << '"' << flushl;
        ::closedir(d);
        return RC(fcINTERNAL);
      }
      const uint32_t n = static_cast<uint32_t>(k);
      present.insert(n);
      if (n >= end) {
        end = n;
        found = true;
      }
      if (n < min) min = n;
    }
  }
  ::closedir(d);

  // A master with no partitions, or partitions above the one the master
  // needs that are gone: the history the checkpoint relies on is lost.
  const uint32_t need = min_chkpt_rec_lsn().hi();
  if (master_lsn() != lsn_t::null) {
    if (!found || need < min) {
      return damaged("partition " + std::to_string(need) +
                     " that the master checkpoint needs is missing");
    }
    if (master_lsn().hi() > end) {
      return damaged("the partition of the master checkpoint is missing");
    }
  }

  for (uint32_t j = min; found && j < need; ++j) destroy_file(j, false);

  if (found) {
    const uint32_t first = master_lsn() != lsn_t::null ? need : min;
    for (uint32_t k = first; k <= end; ++k) {
      if (!present.count(k)) {
        return damaged("partition " + std::to_string(k) + " is missing");
      }
    }
    if (end - first + 1 > static_cast<uint32_t>(max_partitions)) {
      return damaged("more partitions than the log holds");
    }
    // Older partitions are read with damage refused: only the newest may
    // have been cut short by a crash.
    for (uint32_t i = first; i < end; ++i) {
      partition_t* p = nullptr;
      _strict = true;
      w_rc_t rc = open(i, true, false, true, p);
      _strict = false;
      W_DO(rc);
      p->close(false);
      unset_current();
    }
  }

  uint32_t pos = 0;
  if (found) W_DO(_repair_tail(end, pos));
  sh()._durable_lsn = sh()._curr_lsn = lsn_t(end, pos);

  partition_t* p = nullptr;
  w_rc_t rc = open(end, found, true, true, p);
  if (rc.is_error() || p == nullptr) {
    log_errlog() << error_prio << "ERROR: could not open log file for partition " << end << flushl;
    return rc.is_error() ? rc : RC(fcINTERNAL);
  }
  compute_space();
  return RCOK;
}

w_rc_t unix_log::_repair_tail(uint32_t end, uint32_t& pos) {
  char path[256];
  _make_log_name(end, path, sizeof path);
  const int fd = open_file(path, O_RDWR);
  if (fd < 0) return RC2(fcOS, errno);
  pos = 0;
  unsigned char hdr[logrec_t::hdr_sz];
  std::unique_ptr<logrec_t> whole(new logrec_t);
  for (;;) {
    if (log_io::read_at(fd, hdr, sizeof hdr, pos).is_error()) break;
    if (hdr[2] == logrec_t::t_skip) break;
    const uint32_t len = w_be::load16(hdr);
    bool good = false;
    if (len >= logrec_t::min_len && len <= logrec_t::max_sz && len % 4 == 0) {
      // Read whole: a record whose first and last sectors reached the disk
      // and one between them did not fails its check.
      w_rc_t rc = log_io::read_at(fd, static_cast<void*>(whole.get()), len, pos);
      if (rc.is_error()) {
        if (rc.err_num() == stEOF) break;  // the file ends inside the record
        log_errlog() << error_prio << "ERROR: unexpected log file inconsistency." << flushl;
        ::close(fd);
        return RC(fcOS);
      }
      good = whole->valid_header(lsn_t(end, pos));
    }
    if (!good) {
      log_errlog() << error_prio
                   << "Found unexpected end of log -- probably due to a previous crash." << flushl;
      log_errlog() << error_prio << "   Recovery will continue ..." << flushl;
      break;
    }
    pos += len;
  }

  // The cut may not reach into what the master checkpoint wrote: that part
  // was durable before the master was recorded.
  if (master_lsn().hi() == end && lsn_t(end, pos) < master_lsn()) {
    ::close(fd);
    return damaged("partition " + std::to_string(end) + " is damaged at offset " +
                   std::to_string(pos) + ", before the master checkpoint");
  }

  // The cap runs from pos to the end of the block that holds the skip
  // record's end: a whole block when pos starts one, up to a skip record
  // more when the skip record crosses into the next block.
  unsigned char tail[block + log_buf::skip_sz];
  std::memset(tail, 0, sizeof tail);
  skip_log::write(tail, lsn_t(end, pos));
  const uint32_t total = (pos + log_buf::skip_sz + block - 1) / block * block;
  w_assert(total - pos <= sizeof tail);
  if (sdisk_fd_calls.ftruncate(fd, pos) != 0) {
    log_errlog() << error_prio << "   ftruncate: can't cut the log ..." << flushl;
    RC2(fcOS, errno).fatal();
  }
  if (log_io::write_at(fd, tail, total - pos, pos).is_error()) {
    log_errlog() << error_prio << "   fwrite: can't write skip rec to log ..." << flushl;
    RC2(fcOS, errno).fatal();
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size % block != 0) {
    log_errlog() << error_prio << "   ftell: can't write skip rec to log ..." << flushl;
    W_FATAL(fcOS);
  }
  if (sdisk_fd_calls.fsync(fd) != 0) {
    log_errlog() << error_prio << "   fsync: can't sync fsync truncated log ..." << flushl;
    RC2(fcOS, errno).fatal();
  }
  ::close(fd);
  log_io::sync_dir(_logdir);
  return RCOK;
}
