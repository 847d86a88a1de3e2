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
#include <mutex>
#include <random>

#include "errlog.h"
#include "log/log_io.h"

// Keeps the log state that exists once per process: the shared LSNs, the first refusal message,
// the directory's identity with a recorded position per volume, and the folder device names are
// relative to. read_identity parses the identity file and set_identity installs the values it is
// given; after that, take_identity and record_position change file and memory under one mutex, the
// file first. Master checkpoint text is also written and parsed here, and its version goes through
// check_version.
log_shared_info_t log_base::_shared_log_info;

// Every log_base points at the same block, so constructing another one resets these two fields for
// all of them.
log_base::log_base() : _shared(&_shared_log_info) {
  _shared->_log_corruption = 0;
  _shared->_min_chkpt_rec_lsn = lsn_t(1, 0);
}

log_base::~log_base() = default;

// The checkpoint can depend on records older than itself, so the lower of the two bounds counts:
// master 3.400 with minimum 2.900 gives 2.900.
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
  // Saved before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (r != 0) return RC2(fcOS, e);
  // A block device counts as raw here: there is no character-device form.
  raw = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  return RCOK;
}

w_rc_t log_base::check_version(uint32_t major, uint32_t minor) {
  if (major == version_major && minor <= version_minor) return RCOK;
  // Master text without a version is parsed as 1.0, so that pair is accepted whatever the current
  // version is.
  if (major == 1 && minor == 0) return RCOK;
  // The current major with a higher minor also ends here and is reported as too new.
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
  // Only the first refusal is kept, until forget_refusal; later ones go to the error log alone.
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
  log_base::positions_t positions;
};
identity_state_t& identity_state() {
  static identity_state_t state;
  return state;
}
// Serialises the rewrites of the identity file (mounts and dismounts of
// several volumes at once).
std::mutex& identity_file_mutex() {
  static std::mutex m;
  return m;
}

// The text of an identity file: the identity alone on the first line (all
// that a file held before positions were kept), then one line a volume:
// its logical id (high and low word in hex) and the position recorded.
std::string identity_text(uint64_t id, const log_base::positions_t& positions) {
  char line[64];
  std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(id));
  std::string text = line;
  for (const auto& [vol, at] : positions) {
    // Volume 0x0000000100000002 at 3.512 becomes "00000001.00000002 3.512". A line takes at most
    // 40 characters with its newline, so the buffer suffices.
    std::snprintf(line, sizeof line, "%08x.%08x %u.%u\n", static_cast<unsigned>(vol >> 32),
                  static_cast<unsigned>(vol & 0xFFFFFFFFu), at.hi(), at.lo());
    text += line;
  }
  return text;
}

// Writes text as the identity file of dir, under another name first and
// renamed: a crash leaves the whole new file or the one before.
w_rc_t write_identity_file(const std::string& dir, const std::string& text) {
  const std::string path = log_base::identity_path(dir);
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return RC2(fcOS, errno);
  // The data is synced before the rename, or a crash could leave the final name on incomplete
  // contents. A short write counts as failure.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fdatasync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // A failed write or sync left its error in err, while a failed rename has just set errno.
    const int e = written ? errno : err;
    ::unlink(temporary.c_str());
    return RC2(fcOS, e);
  }
  // The rename survives a crash only once the directory is synced too.
  log_io::sync_dir(dir.c_str());
  return RCOK;
}
}  // namespace

const log_base::identity_t& log_base::identity() { return identity_state().identity; }

void log_base::set_identity(const std::string& dir, uint64_t id, bool made_now,
                            const positions_t& positions) {
  // An empty dir means that no file is kept: take_identity then returns id as given and
  // record_position does nothing.
  identity_state() = {{!dir.empty(), id, made_now}, dir, positions};
}

std::string log_base::identity_path(const std::string& dir) { return dir + "/identity"; }

w_rc_t log_base::read_identity(const std::string& dir, uint64_t& id, positions_t* positions) {
  id = 0;
  if (positions) positions->clear();
  const std::string path = identity_path(dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is no error: the caller gets success with id 0 and no positions.
  if (fd < 0 && errno == ENOENT) return RCOK;
  std::string text;
  // Starting at -1 after a failed open sends that case through the same refusal as a failed read.
  ssize_t got = fd < 0 ? -1 : 0;
  while (fd >= 0) {
    char buf[4096];
    got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (got < 0) {
    return refuse("the log identity file " + path + " cannot be read: " + std::strerror(err) +
                      "; restore the log directory",
                  fcOS);
  }
  const auto unreadable = [&] {
    return refuse("the log identity file " + path +
                      " holds no identity; restore the log directory from a copy made while the "
                      "storage manager was stopped",
                  fcINTERNAL);
  };
  // The identity: 16 hex digits, alone or ending the first line.
  if (text.size() < 16 || (text.size() > 16 && text[16] != '\n')) return unreadable();
  char* end = nullptr;
  const std::string first = text.substr(0, 16);
  const unsigned long long v = std::strtoull(first.c_str(), &end, 16);
  // strtoull accepts a sign, hence the explicit tests. Zero is refused because id 0 stands for an
  // identity not yet taken.
  if (end != first.c_str() + 16 || v == 0 || first[0] == '-' || first[0] == '+') {
    return unreadable();
  }
  // Filled apart from the caller's map, so a bad line further down leaves id at 0 and positions
  // empty.
  positions_t found;
  // Position 17 is just past the 16 digits and their newline; a file of the digits alone skips the
  // loop.
  for (size_t at = 17; at < text.size();) {
    const size_t stop = text.find('\n', at);
    const std::string line = text.substr(at, stop == std::string::npos ? stop : stop - at);
    unsigned high = 0, low = 0, hi = 0, lo = 0;
    int used = 0;
    // The shortest valid line has 21 characters: 17 for the volume, a space and "0.0". A last line
    // without a newline is refused as incomplete, and %n shows that nothing follows the position.
    if (stop == std::string::npos || line.size() < 21 || line[8] != '.' ||
        std::sscanf(line.c_str(), "%8x.%8x %u.%u%n", &high, &low, &hi, &lo, &used) != 4 ||
        used != static_cast<int>(line.size())) {
      return refuse("the log identity file " + path + " holds a line \"" + line +
                        "\" that names no volume and position; restore the log directory from a "
                        "copy made while the storage manager was stopped",
                    fcINTERNAL);
    }
    found[(uint64_t{high} << 32) | low] = lsn_t(hi, lo);
    at = stop + 1;
  }
  id = v;
  if (positions) *positions = std::move(found);
  return RCOK;
}

w_rc_t log_base::take_identity(uint64_t& id) {
  identity_state_t& s = identity_state();
  std::lock_guard<std::mutex> guard(identity_file_mutex());
  // An id already taken is returned unchanged, so repeated calls agree.
  if (s.identity.id != 0 || !s.identity.kept) {
    id = s.identity.id;
    return RCOK;
  }
  std::random_device device;
  uint64_t v = 0;
  while (v == 0) v = (uint64_t{device()} << 32) ^ device();
  // If the write fails, the id in memory stays 0 and a later call can try again.
  W_DO(write_identity_file(s.dir, identity_text(v, {})));
  s.positions.clear();
  s.identity.id = v;
  id = v;
  return RCOK;
}

// Returns the null LSN for a volume with no recorded position.
lsn_t log_base::recorded_position(uint64_t vol) {
  std::lock_guard<std::mutex> guard(identity_file_mutex());
  const positions_t& p = identity_state().positions;
  const auto it = p.find(vol);
  return it == p.end() ? lsn_t::null : it->second;
}

w_rc_t log_base::record_position(uint64_t vol, const lsn_t& at) {
  identity_state_t& s = identity_state();
  std::lock_guard<std::mutex> guard(identity_file_mutex());
  if (!s.identity.kept || s.identity.id == 0) return RCOK;
  const auto it = s.positions.find(vol);
  // An unchanged position costs no file rewrite or sync.
  if (it != s.positions.end() && it->second == at) return RCOK;
  // The change is made on a copy, which replaces the map only after the file is written, so a
  // failure leaves memory as it was.
  positions_t next = s.positions;
  next[vol] = at;
  W_DO(write_identity_file(s.dir, identity_text(s.identity.id, next)));
  s.positions = std::move(next);
  return RCOK;
}

void log_base::set_parent_folder(const std::string& folder) { parent_folder() = folder; }

std::string log_base::recorded_device(const char* path) {
  namespace fs = std::filesystem;
  const std::string& base = parent_folder();
  if (base.empty()) return path;
  std::error_code ec;
  // Only the device path is resolved here and the comparison below is textual, so the parent
  // folder must already be in canonical form to match.
  const fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path;
  const fs::path rel = whole.lexically_relative(base);
  // With parent /srv/data, /srv/data/vol/a is recorded as "vol/a". /srv/other/a would start with
  // ".." and the folder itself is ".", so both are recorded as absolute paths.
  if (!rel.empty() && rel.is_relative() && *rel.begin() != ".." && *rel.begin() != ".") {
    return rel.string();
  }
  return whole.string();
}

// Reverses recorded_device: "vol/a" under /srv/data becomes /srv/data/vol/a, while absolute and
// empty names pass unchanged.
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
    // The last read consumes the underscore after the version, leaving the stream at the master
    // LSN.
    s >> major >> c >> minor >> c;
  } else {
    old_style = true;
    // The character read as a test is the first digit of the master LSN and must go back.
    if (s) s.putback(c);
  }
  uint32_t mhi = 0, mlo = 0, nhi = 0, nlo = 0;
  s >> mhi >> c >> mlo >> c >> nhi >> c >> nlo;
  // On malformed text master and min keep the caller's values, though old_style is already set.
  if (s.fail() || s.bad()) return RC(eBADMASTERCHKPTFORMAT);
  master = lsn_t(mhi, mlo);
  min = lsn_t(nhi, nlo);
  if (major_out) *major_out = major;
  // The version is judged last, so the LSNs and major are filled in even when it is refused.
  return check_version(major, minor);
}

std::ostream& log_errlog() {
  // Until an error log is set, messages go to standard error instead of being lost.
  if (smlevel_0::errlog) return smlevel_0::errlog->stream();
  return std::cerr;
}
