// The shared log state, the master checkpoint text, the version check and
// the raw-device test of the write-ahead log.
#include "log/log_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "errlog.h"
#include "log/log_io.h"

log_shared_info_t log_base::_shared_log_info;

log_base::log_base() : _shared(&_shared_log_info) {
  _shared->_log_corruption = 0;
  _shared->_min_chkpt_rec_lsn = lsn_t(1, 0);
}

log_base::~log_base() = default;

lsn_t log_base::global_min_lsn() const { return std::min(master_lsn(), min_chkpt_rec_lsn()); }

lsn_t log_base::global_min_lsn(const lsn_t& a) const { return std::min(global_min_lsn(), a); }

lsn_t log_base::global_min_lsn(const lsn_t& a, const lsn_t& b) const {
  return std::min(global_min_lsn(a), b);
}

w_rc_t log_base::check_raw_device(const char* path, bool& raw) {
  raw = false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return RC2(fcOS, errno);
  struct stat st;
  const int r = ::fstat(fd, &st);
  const int e = errno;
  ::close(fd);
  if (r != 0) return RC2(fcOS, e);
  // A block device counts as raw here: there is no character-device form.
  raw = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  return RCOK;
}

w_rc_t log_base::check_version(uint32_t major, uint32_t minor) {
  if (major == version_major && minor <= version_minor) return RCOK;
  if (major == 1 && minor == 0) return RCOK;
  return RC(major < version_major ? eLOGVERSIONTOOOLD : eLOGVERSIONTOONEW);
}

namespace {
std::string& refusal_line() {
  static std::string line;
  return line;
}
}  // namespace

w_rc_t log_base::refuse(const std::string& line, uint32_t err) {
  log_errlog() << error_prio << line << flushl;
  if (refusal_line().empty()) refusal_line() = line;
  return RC(err);
}

const std::string& log_base::refusal() { return refusal_line(); }

void log_base::forget_refusal() { refusal_line().clear(); }

namespace {
std::string& parent_folder() {
  static std::string folder;
  return folder;
}
}  // namespace

namespace {
struct identity_state_t {
  log_base::identity_t identity;
  std::string dir;
};
identity_state_t& identity_state() {
  static identity_state_t state;
  return state;
}
}  // namespace

const log_base::identity_t& log_base::identity() { return identity_state().identity; }

void log_base::set_identity(const std::string& dir, uint64_t id, bool made_now) {
  identity_state() = {{!dir.empty(), id, made_now}, dir};
}

std::string log_base::identity_path(const std::string& dir) { return dir + "/identity"; }

w_rc_t log_base::read_identity(const std::string& dir, uint64_t& id) {
  id = 0;
  const std::string path = identity_path(dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return RCOK;
  char buf[32] = {};
  const ssize_t got = fd < 0 ? -1 : ::read(fd, buf, sizeof buf - 1);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (got < 0) {
    return refuse("the log identity file " + path + " cannot be read: " + std::strerror(err) +
                      "; restore the log directory",
                  fcOS);
  }
  const std::string text(buf, static_cast<size_t>(got) > 16 && buf[16] == '\n' ? 16 : got);
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
  if (text.size() != 16 || end != text.c_str() + 16 || v == 0) {
    return refuse("the log identity file " + path +
                      " holds no identity; restore the log directory from a copy made while the "
                      "storage manager was stopped",
                  fcINTERNAL);
  }
  id = v;
  return RCOK;
}

w_rc_t log_base::take_identity(uint64_t& id) {
  identity_state_t& s = identity_state();
  if (s.identity.id != 0 || !s.identity.kept) {
    id = s.identity.id;
    return RCOK;
  }
  std::random_device device;
  uint64_t v = 0;
  while (v == 0) v = (uint64_t{device()} << 32) ^ device();
  // Written under another name and renamed: a crash leaves the whole file
  // or none.
  const std::string path = identity_path(s.dir);
  const std::string temporary = path + ".new";
  char text[18];
  std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(v));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return RC2(fcOS, errno);
  const bool written = ::write(fd, text, 17) == 17 && ::fdatasync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = written ? errno : err;
    ::unlink(temporary.c_str());
    return RC2(fcOS, e);
  }
  log_io::sync_dir(s.dir.c_str());
  s.identity.id = v;
  id = v;
  return RCOK;
}

void log_base::set_parent_folder(const std::string& folder) { parent_folder() = folder; }

std::string log_base::recorded_device(const char* path) {
  namespace fs = std::filesystem;
  const std::string& base = parent_folder();
  if (base.empty()) return path;
  std::error_code ec;
  const fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path;
  const fs::path rel = whole.lexically_relative(base);
  if (!rel.empty() && rel.is_relative() && *rel.begin() != ".." && *rel.begin() != ".") {
    return rel.string();
  }
  return whole.string();
}

std::string log_base::device_path(const char* name) {
  const std::string& base = parent_folder();
  if (base.empty() || name[0] == '/' || name[0] == '\0') return name;
  return base + "/" + name;
}

void log_base::create_master_chkpt_string(std::ostream& s, const lsn_t& master, const lsn_t& min,
                                          bool old_style) {
  if (old_style) {
    s << master.hi() << '.' << master.lo() << '.' << min.hi() << '.' << min.lo();
  } else {
    s << 'v' << version_major << '.' << version_minor << '_' << master.hi() << '.' << master.lo()
      << '_' << min.hi() << '.' << min.lo();
  }
}

w_rc_t log_base::parse_master_chkpt_string(std::istream& s, lsn_t& master, lsn_t& min,
                                           bool& old_style, uint32_t* major_out) {
  uint32_t major = 1, minor = 0;
  char c = 0;
  s >> c;
  if (s && c == 'v') {
    old_style = false;
    s >> major >> c >> minor >> c;
  } else {
    old_style = true;
    if (s) s.putback(c);
  }
  uint32_t mhi = 0, mlo = 0, nhi = 0, nlo = 0;
  s >> mhi >> c >> mlo >> c >> nhi >> c >> nlo;
  if (s.fail() || s.bad()) return RC(eBADMASTERCHKPTFORMAT);
  master = lsn_t(mhi, mlo);
  min = lsn_t(nhi, nlo);
  if (major_out) *major_out = major;
  return check_version(major, minor);
}

std::ostream& log_errlog() {
  if (smlevel_0::errlog) return smlevel_0::errlog->stream();
  return std::cerr;
}
