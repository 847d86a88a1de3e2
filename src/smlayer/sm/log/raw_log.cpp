// The raw-device log: the master block, the eight regions, start-up with
// its checks of lost history, and the empty-region marker.
#include "log/raw_log.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "errlog.h"
#include "log/log.h"
#include "log/log_io.h"
#include "option.h"
#include "w_base.h"

// Maps the partitioned log onto fixed byte ranges of one device and brings it up at start. _start
// opens both handles, sizes the regions, then either empties them all or reads the master block,
// learns each region's partition number and has peek check the regions still needed. It ends by
// opening the newest partition for append; inserts and forces then run through srv_log and
// partition_t. The regions share the static handles and one write buffer, so emptying a region
// must first put the current partition's records on the device.
int raw_log::_fhdl_rd = -1;
int raw_log::_fhdl_app = -1;

namespace {

constexpr int block = log_buf::block;

// For a partition that is absent as a whole; a bad spot at a known offset goes through damaged_at
// instead.
w_rc_t lost_history(const std::string& what) {
  return log_base::refuse("the log on " + std::string(srv_log::_logdir) +
                          " has lost history: " + what +
                          "; restore the log device from a copy made while the storage manager "
                          "was stopped, or reformat the log and give up the changes it holds");
}

// Size in bytes and sector size of a block device; a regular file standing
// in for a device has its length and 512-byte sectors.
w_rc_t device_size(int fd, int64_t& bytes, int& sector) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return RC2(fcOS, errno);
  sector = 512;
  if (S_ISREG(st.st_mode)) {
    bytes = st.st_size;
    return RCOK;
  }
  uint64_t b = 0;
  if (::ioctl(fd, BLKGETSIZE64, &b) != 0) return RC2(fcOS, errno);
  int s = 0;
  // A failed query is not an error: sector keeps 512, the size _start requires.
  if (::ioctl(fd, BLKSSZGET, &s) == 0) sector = s;
  bytes = static_cast<int64_t>(b);
  return RCOK;
}

}  // namespace

// ---- raw_partition ----

int raw_partition::fhdl_app() const { return raw_log::_fhdl_app; }
int raw_partition::fhdl_rd() const { return raw_log::_fhdl_rd; }

w_rc_t raw_partition::open_for_read(uint32_t n, bool err_if_missing) {
  if (err_if_missing && !exists()) {
    log_errlog() << error_prio << "raw_log: partition " << n << " does not exist" << flushl;
    return RC(fcINTERNAL);
  }
  // Nothing is opened here, as the shared read handle serves every region; only the state changes.
  set_state(m_open_for_read);
  return RCOK;
}

void raw_partition::close(bool) {
  if (is_current()) {
    // Writes through the append handle are synchronous: this force makes
    // the partition durable.
    flush(fhdl_app());
    _owner->unset_current();
  }
  clr_state(m_open_for_read | m_open_for_append);
}

// Empties the region by writing a skip record with a null LSN at its start, over the first record
// that _first_number looks at. The skip record is built in the shared write buffer, so the current
// partition is closed first, which flushes it, and afterwards reopened, which primes the buffer at
// its end again.
void raw_partition::destroy() {
  partition_t* cur = _owner->curr_partition();
  const uint32_t c = cur ? cur->num() : 0;
  if (cur) cur->close(true);
  skip(lsn_t::null, fhdl_app());
  if (cur) {
    W_COERCE(cur->open_for_append(c));
    W_COERCE(cur->open_for_read(c, true));
  }
  // Sets the number back to 0, which lets slot_free_for and close_min give the slot to a later
  // partition.
  clear();
}

w_rc_t raw_partition::peek(uint32_t n, bool recovery, int* fdp) {
  // The append handle is used even for reading, because _peek may have to write a skip record at a
  // torn end.
  const int fd = fhdl_app();
  if (fdp) *fdp = fd;
  return _peek(n, recovery, fd);
}

// ---- raw_log ----

raw_log::raw_log(int rdbufsize, int wrbufsize, char* shmbase)
    : srv_log(rdbufsize, wrbufsize, shmbase) {}

raw_log::~raw_log() {
  if (_fhdl_rd >= 0 && ::close(_fhdl_rd) != 0) {
    std::cerr << "warning: raw_log on close(rd):" << std::endl << RC2(fcOS, errno) << std::endl;
  }
  if (_fhdl_app >= 0 && ::close(_fhdl_app) != 0) {
    std::cerr << "warning: raw log on close(app):" << std::endl << RC2(fcOS, errno) << std::endl;
  }
  _fhdl_rd = _fhdl_app = -1;
}

// _part is mutable so that this const method can hand out a partition the caller may change.
partition_t* raw_log::i_partition(int index) const { return index < 0 ? nullptr : &_part[index]; }

void raw_log::_make_master_name(const lsn_t& master, const lsn_t& min, char* buf, int len) {
  std::ostringstream s;
  create_master_chkpt_string(s, master, min);
  const std::string text = s.str();
  // Strictly less, so that at least one zero byte follows the text and ends it for _read_master.
  w_assert(static_cast<int>(text.size()) < len);
  std::memset(buf, 0, static_cast<size_t>(len));
  std::memcpy(buf, text.c_str(), text.size());
}

w_rc_t raw_log::_read_master(lsn_t& master, lsn_t& min) {
  w_assert(_blocksize == master_block);
  w_rc_t rc = log_io::read_at(_fhdl_rd, _readbuf, master_block, 0);
  if (rc.is_error()) {
    log_errlog() << error_prio << "ERROR: could not read checkpoint: " << rc << flushl;
    return rc;
  }
  // The length is bounded by the block, since a damaged block may hold no NUL. The copy also
  // outlives _readbuf, which later record reads overwrite.
  const std::string text(_readbuf, strnlen(_readbuf, master_block));
  std::istringstream s(text);
  bool old_style = false;
  uint32_t major = 0;
  rc = parse_master_chkpt_string(s, master, min, old_style, &major);
  if (rc.is_error()) {
    log_errlog() << error_prio << "Bad checkpoint master record -- "
                 << " you must reformat the log." << flushl;
    const uint32_t err = rc.err_num();
    if (err == eLOGVERSIONTOONEW || err == eLOGVERSIONTOOOLD) {
      return refuse("the log on " + std::string(_logdir) + " has format " + std::to_string(major) +
                        " (its master block " + text + "); this system reads format " +
                        std::to_string(format) +
                        " and logs of format 2: start it with the version that wrote it",
                    err);
    }
    return refuse("the log on " + std::string(_logdir) +
                      " has a master block that does not parse; restore the log device",
                  err);
  }
  // _examine consults this when it meets a record without a check, so the master must be read
  // before the first peek.
  _found.marker_major = major;
  return RCOK;
}

void raw_log::_write_master(const lsn_t& master, const lsn_t& min) {
  // The text is built in its own area behind the read and write buffers, so records waiting in the
  // write buffer are not disturbed.
  _make_master_name(master, min, _master_buf, master_block);
  w_rc_t rc = log_io::write_at(_fhdl_app, _master_buf, master_block, 0);
  if (rc.is_error()) {
    log_errlog() << error_prio << "ERROR: could not write checkpoint: " << _master_buf << flushl;
    rc.fatal();
  }
}

w_rc_t raw_log::new_raw_log(raw_log*& out, const char* dev, int rdbufsize, int wrbufsize,
                            char* shmbase, bool reformat) {
  return _create(out, dev, rdbufsize, wrbufsize, shmbase, reformat);
}

// Takes the number from the LSN in the last 8 bytes of the region's first record. An unreadable
// region or an impossible length counts as empty. The record's check is not tested here; peek does
// that for the regions that are kept.
uint32_t raw_log::_first_number(int index) {
  const raw_partition& p = _part[index];
  unsigned char hdr[logrec_t::hdr_sz];
  if (log_io::read_at(_fhdl_rd, hdr, sizeof hdr, p.start()).is_error()) return 0;
  const uint32_t len = w_be::load16(hdr);
  if (len < logrec_t::min_len || len > static_cast<uint32_t>(logrec_t::max_sz)) return 0;
  unsigned char ck_bytes[8];
  if (log_io::read_at(_fhdl_rd, ck_bytes, 8, p.start() + len - 8).is_error()) return 0;
  const lsn_t ck = logrec_t::load_lsn(ck_bytes);
  // The LSN must be the first of a partition that belongs in this region: 11.0 is accepted at
  // index 2, as (11 - 1) mod 8 is 2, and ignored elsewhere. The null LSN of an emptied region
  // fails on hi.
  const bool here = ck.hi() != 0 && ck.lo() == 0 &&
                    (ck.hi() - 1) % max_partitions == static_cast<uint32_t>(index);
  return here ? ck.hi() : 0;
}

w_rc_t raw_log::_start(const char* dev, bool reformat) {
  // A raw log keeps no identity: volumes are not checked against it.
  set_identity("", 0, false);
  // _logdir has 255 bytes, so 254 characters and the NUL are the most that strcpy below may write.
  if (std::strlen(dev) > sizeof _logdir - 1) {
    log_errlog() << error_prio << "Error: log device name too long: " << dev << flushl;
    return RC(optBADVALUE);
  }
  std::strcpy(_logdir, dev);
  set_parent_folder("");

  _fhdl_rd = ::open(dev, O_RDONLY | O_CLOEXEC);
  if (_fhdl_rd < 0) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << "ERROR: cannot open log file for read." << flushl;
    return rc;
  }
  // O_DSYNC is what lets flush mark records durable as soon as the write returns, since
  // sync_on_force is false for these partitions.
  _fhdl_app = ::open(dev, O_RDWR | O_DSYNC | O_CLOEXEC);
  if (_fhdl_app < 0) {
    w_rc_t rc = RC2(fcOS, errno);
    log_errlog() << error_prio << "ERROR: cannot open log file for append." << flushl;
    return rc;
  }

  int64_t d = 0;
  int64_t have = 0;
  int sector = 512;
  W_DO(device_size(_fhdl_rd, have, sector));
  if (sector != master_block) {
    log_errlog() << error_prio << "Error: the log device's block size is " << sector << ", not 512."
                 << flushl;
    return RC(optBADVALUE);
  }
  struct stat st;
  ::fstat(_fhdl_rd, &st);
  if (limit() != 0) {
    d = int64_t{8} * limit();
    if (S_ISREG(st.st_mode)) {
      // A regular file is cut or extended to the configured size, while a device must already be
      // that large.
      if (::ftruncate(_fhdl_app, d) != 0) return RC2(fcOS, errno);
    } else if (have < d) {
      std::cerr << "Bad value for sm_logsize option.  "
                << "Cannot seek to last block." << std::endl;
      return RC(optBADVALUE);
    }
    d = d / master_block * master_block;
  } else {
    d = have;
    std::printf("raw device has %lld bytes (%lld blocks, %d b/block)\n", static_cast<long long>(d),
                static_cast<long long>(d / master_block), master_block);
  }

  // A region's offsets are 32-bit and kept in signed fields: a larger device
  // is used only up to eight such regions.
  int64_t p = (d - master_block) / 65536 * 8192;
  p = std::min<int64_t>(p, static_cast<int64_t>(log_m::max_partition_bytes) / block * block);
  // The smallest size accepted is 524800 bytes: less the master block that is 8 * 65536, which
  // gives regions of 8 * 8192 = 65536 bytes.
  if (p < 65536) {
    log_errlog() << error_prio << "Error: the log device is too small: " << d << " bytes."
                 << flushl;
    return RC(optBADVALUE);
  }
  // A device of 1048576 bytes gives 15 whole units of 65536 after the master block, so P is 15 *
  // 8192 = 122880 and the tail stays unused.
  sh()._limit = static_cast<uint32_t>(p);
  // insert switches partitions at this lower limit, which keeps room for the closing skip record.
  sh()._data_limit = static_cast<uint32_t>(p - skip_log::size);
  smlevel_0::chkpt_displacement = std::min<uint64_t>(p / 2, 0x100000);
  for (int i = 0; i < max_partitions; ++i) {
    _part[i].init(this, i, master_block + i * p, master_block + (i + 1) * p);
  }

  sh()._durable_lsn = sh()._curr_lsn = sh()._min_chkpt_rec_lsn = sh()._master_lsn = lsn_t::null;
  // While this is set, a recovery peek goes to _examine, which checks the records one by one and
  // refuses damage, instead of the looser scan in _peek.
  _starting = true;
  _found = findings_t();
  uint32_t b = 1;
  int64_t v = 0;
  bool found = false;

  if (reformat) {
    // The new log starts above every partition number the old one used, so
    // that no LSN it hands out lies below one already stamped on a page.
    log_errlog() << info_prio << "Reformatting log..." << flushl;
    uint32_t highest = 0;
    // The numbers must be read before destroy overwrites the first records. If the highest is 12,
    // the new log starts with partition 13, in region 4.
    for (int i = 0; i < max_partitions; ++i) highest = std::max(highest, _first_number(i));
    for (auto& part : _part) part.destroy();
    b = highest + 1;
    _write_master(lsn_t::null, lsn_t::null);
  } else {
    log_errlog() << info_prio << "Recovering log..." << flushl;
    W_DO(_read_master(sh()._master_lsn, sh()._min_chkpt_rec_lsn));
    log_errlog() << info_prio << "Master checkpoint at " << master_lsn() << flushl;

    // Which partitions are there, by the first record of each region.
    std::vector<uint32_t> nums(max_partitions);
    uint32_t lowest = 0;
    for (int i = 0; i < max_partitions; ++i) {
      nums[i] = _first_number(i);
      if (nums[i] != 0 && nums[i] >= b) {
        b = nums[i];
        found = true;
      }
      if (nums[i] != 0 && (lowest == 0 || nums[i] < lowest)) lowest = nums[i];
    }
    const uint32_t need = min_chkpt_rec_lsn().hi();
    const bool has_master = master_lsn() != lsn_t::null;
    // found is tested by itself because b is still 1 when no region holds a partition, and a
    // master in partition 1 would otherwise pass.
    if (has_master && (!found || master_lsn().hi() > b)) {
      return lost_history("the partition of the master checkpoint is missing");
    }
    // With a master, history must be unbroken from the oldest partition the checkpoint needs;
    // without one, from the oldest present. If 5, 6 and 8 are present and the checkpoint needs 6,
    // the missing 7 stops the start.
    const uint32_t first = has_master ? need : lowest;
    // Without the test of found, an empty log would be refused because partition 1 is missing.
    for (uint32_t k = first; found && k <= b; ++k) {
      if (std::find(nums.begin(), nums.end(), k) == nums.end()) {
        return lost_history("partition " + std::to_string(k) + " is missing");
      }
    }
    for (int i = 0; i < max_partitions; ++i) {
      raw_partition& part = _part[i];
      if (nums[i] == 0) continue;
      // Partitions older than the checkpoint needs are emptied, so their slots are free for new
      // ones.
      if (nums[i] < first) {
        part.destroy();
        continue;
      }
      // Only the newest partition may have been cut short by a crash.
      _strict = nums[i] != b;
      w_rc_t rc = part.peek(nums[i], true, nullptr);
      // The flag is cleared before the result is acted on, so an error return does not leave it
      // set.
      _strict = false;
      W_DO(rc);
      // A size of -1 means no valid record was found at the region's start, so the log goes on
      // from offset 0 of partition b.
      if (nums[i] == b) v = part.size() < 0 ? 0 : part.size();
      if (part.num() != 0) W_DO(part.open_for_read(part.num(), true));
      unset_current();
    }
    // If the newest partition is 8 and ends at 4096, a master at 8.8192 points past the end, so
    // records the checkpoint relied on are gone.
    if (found && has_master && lsn_t(b, static_cast<uint32_t>(v)) < master_lsn()) {
      return damaged_at(lsn_t(b, static_cast<uint32_t>(v)),
                        "the log ends before its master checkpoint");
    }
  }

  sh()._durable_lsn = sh()._curr_lsn = lsn_t(b, static_cast<uint32_t>(v));
  partition_t* cur = nullptr;
  // open_for_append examines partition b once more, with _starting still set, and primes the write
  // buffer at its end.
  w_rc_t rc = open(b, found, true, true, cur);
  if (rc.is_error() || cur == nullptr) {
    log_errlog() << error_prio << "ERROR: could not open log file for partition " << b << flushl;
    return rc.is_error() ? rc : RC(fcINTERNAL);
  }
  _starting = false;
  // A reformatted log marks its first partition at once, so that a restart
  // before anything is written still starts above the old log.
  if (reformat) W_DO(flush(curr_lsn()));
  compute_space();
  log_errlog() << info_prio << std::endl << "Log recovered." << flushl;
  return RCOK;
}
