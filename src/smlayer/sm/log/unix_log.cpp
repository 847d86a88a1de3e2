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
#include <filesystem>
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

// The zeros ahead of the log grow by this much at a time (prepare_span).
constexpr int64_t kZeroStep = int64_t{1} << 20;

// Writes zeros from offset from to to. The zeros lie beyond the log's end,
// where a reader stops at the closing skip record; what becomes of them in a
// crash does not matter. So they bypass the descriptor calls (and the tests'
// fault layer); false when a write fails.
bool fill_zeros(int fd, int64_t from, int64_t to) {
  static const char zeros[64 * 1024] = {};
  for (int64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof zeros, to - at));
    const ssize_t w = ::pwrite(fd, zeros, n, at);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    at += w;
  }
  return true;
}

w_rc_t dir_lost_history(const std::string& what) {
  return log_base::refuse("the log in " + std::string(srv_log::_logdir) +
                          " has lost history: " + what +
                          "; restore the log directory from a copy made while the storage "
                          "manager was stopped, or reformat the log and give up the changes it "
                          "holds");
}

std::string part_path(uint32_t n) {
  char path[256];
  unix_log::_make_log_name(n, path, sizeof path);
  return path;
}

// Whether partition file n begins with a record other than a skip record.
// One that does not is empty (a switch to it was cut short, or it was just
// made), or damaged at its start, which its examination tells.
bool begins_with_a_record(uint32_t n) {
  const int fd = open_file(part_path(n).c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::unique_ptr<logrec_t> r(new logrec_t);
  if (r == nullptr) {
    ::close(fd);
    W_FATAL(fcOUTOFMEMORY);
  }
  const ssize_t got = ::pread(fd, static_cast<void*>(r.get()), logrec_t::max_sz, 0);
  ::close(fd);
  return got >= logrec_t::min_len && r->length() <= got && !r->is_skip() &&
         r->valid_header(lsn_t(n, 0));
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
    const int err = errno;
    w_rc_t rc = RC2(fcOS, err);
    if (err_if_missing) {
      (void)log_base::refuse(
          "the log file " + std::string(path) + " cannot be opened: " + std::strerror(err) +
          "; put back the log directory from a copy made while the storage manager "
          "was stopped");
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
    // A durable buffer holds nothing the file lacks.
    if (!writebuf()->durable()) W_COERCE(_owner->flush(_owner->curr_lsn()));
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
  if (_filled < 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    _filled = st.st_size;
  }
  // A write reaching within one buffer of the zeros' end fills the next
  // step now: the sync that follows the write makes the file's new length
  // durable before any write relies on it. A write beyond the zeros (a file
  // whose filling stopped short) has its length synced at once. Either
  // way a crash never leaves the log running into the end of its file,
  // which start-up takes for a partition cut short.
  const int64_t margin = writebufsize();
  if (end <= _filled - margin) return;
  const int64_t to = std::min(_eop, std::max(end + margin, _filled) + kZeroStep);
  const bool beyond = end > _filled;
  if (to > _filled && !fill_zeros(fd, _filled, to)) {
    _filled = INT64_MAX;
    return;
  }
  if (beyond) log_io::sync(fd);
  _filled = std::max(_filled, to);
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
    const int err = errno;
    (void)log_base::refuse(
        "the log file " + std::string(path) + " cannot be opened: " + std::strerror(err) +
        "; put back the log directory from a copy made while the storage manager was "
        "stopped");
    return RC2(fcOS, err);
  }
  // The new name is durable before anything is written: the partition
  // before is closed for this one only once it exists.
  if (created) log_io::sync_dir(srv_log::_logdir);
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
    static const char zeros[log_buf::block] = {};
    const w_rc_t grown =
        reserved ? log_io::write_at(fd, zeros, log_buf::block, 0)
                 : (sdisk_fd_calls.ftruncate(fd, log_buf::block) != 0 ? RC2(fcOS, errno) : RCOK);
    if (grown.is_error()) {
      log_errlog() << error_prio << "cannot write garbage block " << flushl;
      grown.fatal();
    }
    // The first step of zeros (see prepare_span), durable before the skip
    // record below lets the partition before be closed for this one; a
    // failed filling is left to prepare_span.
    (void)fill_zeros(fd, log_buf::block,
                     std::min<int64_t>(_eop, int64_t{writebufsize()} + kZeroStep));
    log_io::sync(fd);
    skip(lsn_t(n, 0), fd);
    _size = -1;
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
  if (!_master_file.empty() && _master_file != _master_buf && ::unlink(_master_file.c_str()) == 0) {
    log_io::sync_dir(_logdir);
  }
  _master_file = _master_buf;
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
  {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path whole = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (!whole.empty() && whole.filename().empty()) whole = whole.parent_path();
    set_parent_folder(ec ? std::string() : whole.parent_path().string());
  }

  DIR* d = ::opendir(dir);
  if (d == nullptr) {
    const int err = errno;
    log_errlog() << error_prio << "\tNote: the log directory is specified using" << std::endl
                 << "\t      the sm_logdir option." << flushl;
    return refuse(
        "the log directory " + std::string(dir) + " cannot be opened: " + std::strerror(err), fcOS);
  }
  uint64_t identity = 0;
  positions_t positions;
  if (w_rc_t rc = read_identity(dir, identity, &positions); rc.is_error()) {
    ::closedir(d);
    return rc;
  }
  _starting = true;
  _found = findings_t();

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
    // A copy: the entry goes with the directory's handle.
    const std::string entry = e->d_name;
    const char* name = entry.c_str();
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
      uint32_t major = 0;
      w_rc_t rc = parse_master_chkpt_string(s, m, n, old_style, &major);
      if (rc.is_error()) {
        ::closedir(d);
        const uint32_t err = rc.err_num();
        if (err == eLOGVERSIONTOONEW || err == eLOGVERSIONTOOOLD) {
          return refuse("the log in " + std::string(dir) + " has format " + std::to_string(major) +
                            " (its marker " + name + "); this system reads format " +
                            std::to_string(format) + " and logs of format 2: start it with the " +
                            "version that wrote it",
                        err);
        }
        return refuse("the log in " + std::string(dir) + " has a master checkpoint marker " + name +
                          " that does not parse; restore the log directory",
                      err);
      }
      std::string file = std::string(dir) + "/" + name;
      if (old_style) {
        // Named before markers carried a version: a log of version 1.0.
        std::ostringstream renamed;
        renamed << dir << '/' << master_prefix << "v1.0_" << m.hi() << '.' << m.lo() << '_'
                << n.hi() << '.' << n.lo();
        create_master_file(renamed.str().c_str());
        if (::unlink(file.c_str()) == 0) log_io::sync_dir(dir);
        file = renamed.str();
      }
      // The newest marker counts; older ones are removed.
      if (master_lsn() == lsn_t::null || master_lsn() < m) {
        if (!_master_file.empty() && ::unlink(_master_file.c_str()) == 0) log_io::sync_dir(dir);
        _master_file = file;
        sh()._master_lsn = m;
        sh()._min_chkpt_rec_lsn = n;
        _found.marker_major = major;
      } else if (::unlink(file.c_str()) == 0) {
        log_io::sync_dir(dir);
      }
    } else if (starts_with(name, log_prefix)) {
      char* stop = nullptr;
      errno = 0;
      const unsigned long k = std::strtoul(name + 4, &stop, 10);
      if (stop == name + 4 || *stop != 0 || errno != 0 || k == 0 || k > 0xFFFFFFF0ul) {
        ::closedir(d);
        return refuse("the log in " + std::string(dir) + " holds a file " + name +
                      " that is no partition; move it away or restore the log directory");
      }
      struct stat st;
      const std::string file = std::string(dir) + "/" + name;
      const bool stated = ::stat(file.c_str(), &st) == 0;
      if (!stated || !S_ISREG(st.st_mode)) {
        const std::string what = !stated               ? std::strerror(errno)
                                 : S_ISDIR(st.st_mode) ? "a directory"
                                                       : "no regular file";
        ::closedir(d);
        return refuse("the log file " + file + " cannot be read (" + what +
                      "); put back the log directory from a copy made while the storage manager "
                      "was stopped");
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
  set_identity(dir, identity, present.empty(), positions);

  // A master with no partitions, or partitions above the one the master
  // needs that are gone: the history the checkpoint relies on is lost.
  const bool marked = master_lsn() != lsn_t::null;
  const uint32_t need = min_chkpt_rec_lsn().hi();
  if (marked) {
    if (!found || need < min) {
      return dir_lost_history("partition " + std::to_string(need) +
                              " that the master checkpoint needs is missing");
    }
    if (master_lsn().hi() > end) {
      return dir_lost_history("partition " + std::to_string(master_lsn().hi()) +
                              " of the master checkpoint is missing");
    }
  }

  for (uint32_t j = min; marked && j < need; ++j) destroy_file(j, false);

  uint32_t cur = end;
  if (found) {
    const uint32_t first = marked ? need : min;
    for (uint32_t k = first; k <= end; ++k) {
      if (!present.count(k)) {
        return dir_lost_history("partition " + std::to_string(k) + " is missing");
      }
    }
    if (end - first + 1 > static_cast<uint32_t>(max_partitions)) {
      return dir_lost_history("it holds more partitions than the log keeps");
    }
    // The tail is the newest partition holding records: a switch makes the
    // next partition before it closes the one before.
    const uint32_t tail = end > first && !begins_with_a_record(end) ? end - 1 : end;
    // Older partitions are read with damage refused: only the tail may
    // have been cut short by a crash.
    for (uint32_t i = first; i < tail; ++i) {
      partition_t* p = nullptr;
      _strict = true;
      w_rc_t rc = open(i, true, false, true, p);
      _strict = false;
      W_DO(rc);
      p->close(false);
      unset_current();
    }
    // The tail is examined as it is opened for append, unless the log may
    // go on in the empty partition after it.
    partition_t* t = nullptr;
    W_DO(open(tail, true, tail == end, true, t));
    if (tail != end) {
      t->close(false);
      unset_current();
    }

    if (!marked) {
      // The marker is lost: the partitions' own copy of the master stands
      // in for it. A log that never completed a checkpoint holds only that
      // checkpoint's records and starts empty.
      if (_found.copy_at != lsn_t::null) {
        sh()._master_lsn = _found.copy_master;
        sh()._min_chkpt_rec_lsn = _found.copy_min;
      } else if (_found.holds_work) {
        return refuse("the log in " + std::string(dir) +
                      " holds partitions but no master checkpoint marker (a file chk.*), and "
                      "its partitions hold no copy of it; restore the log directory from a copy "
                      "made while the storage manager was stopped");
      }
    } else if (master_lsn() < _found.copy_master) {
      // A copy newer than the marker: the marker was put back from an older
      // state of the directory.
      sh()._master_lsn = _found.copy_master;
      sh()._min_chkpt_rec_lsn = _found.copy_min;
    }
    if (master_lsn() != lsn_t::null) {
      if (min_chkpt_rec_lsn().hi() < first) {
        return dir_lost_history("partition " + std::to_string(min_chkpt_rec_lsn().hi()) +
                                " that the master checkpoint needs is missing");
      }
      const lsn_t tail_end(tail, static_cast<uint32_t>(std::max<int64_t>(t->size(), 0)));
      if (master_lsn().hi() > tail || (master_lsn().hi() == tail && !(master_lsn() < tail_end))) {
        // What the master checkpoint wrote (its first record at the
        // master) was durable before the master was recorded.
        return damaged_at(master_lsn().hi() > tail ? lsn_t(master_lsn().hi(), 0) : tail_end,
                          "the log ends before its master checkpoint");
      }
    }
    if (tail == end && t->closes()) {
      return dir_lost_history("partition " + std::to_string(end + 1) + " is missing (partition " +
                              std::to_string(end) + " was closed for it)");
    }
    if (tail != end && t->closes() && std::filesystem::file_size(part_path(end)) == 0) {
      // A partition is closed for the next only once the next holds its
      // first step of zeros, durable.
      return dir_lost_history("partition " + std::to_string(end) +
                              " is cut to nothing (partition " + std::to_string(tail) +
                              " was closed for it)");
    }
    if (tail != end && !t->closes()) {
      // The switch to the next partition never closed this one: the next
      // one, holding no valid record (its examination tells), goes, and the
      // log goes on here.
      partition_t* q = nullptr;
      W_DO(open(end, true, false, true, q));
      q->close(true);
      q->clear();
      destroy_file(end, true);
      cur = tail;
    }
  }

  partition_t* p = curr_partition();
  if (p == nullptr || p->num() != cur) {
    w_rc_t rc = open(cur, found, true, true, p);
    if (rc.is_error() || p == nullptr) {
      log_errlog() << error_prio << "ERROR: could not open log file for partition " << cur
                   << flushl;
      return rc.is_error() ? rc : RC(fcINTERNAL);
    }
  }
  sh()._curr_lsn = durable_lsn();
  _starting = false;
  compute_space();
  return RCOK;
}
