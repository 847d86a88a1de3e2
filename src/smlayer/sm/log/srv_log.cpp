// The partitioned log: LSN assignment, appends and partition switches,
// reads, forces, freeing of old partitions, the space estimate and the
// write-ahead check, over the partition slots of unix_log or raw_log.
#include "log/srv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "base/sm_stats_info.h"
#include "errlog.h"
#include "log/log_io.h"
#include "log/raw_log.h"
#include "log/unix_log.h"
#include "option.h"
#include "w_base.h"

char srv_log::_logdir[255];
int srv_log::_initialized = 0;

namespace {

bool env_number_positive(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atol(v) > 0;
}
}  // namespace

// ---- partition_t ----

void partition_t::_init(srv_log* owner) {
  _start = 0;
  _owner = owner;
  _eop = owner->limit();
  clear();
}

void partition_t::clear() {
  _num = 0;
  _size = -1;
  _mask = 0;
  _reserved = false;
  _closes = _closed_on_disk = false;
  _clear();
}

bool partition_t::is_current() const { return _index == _owner->partition_index(); }

log_buf* partition_t::writebuf() const { return _owner->writebuf(); }
int partition_t::writebufsize() const { return _owner->writebufsize(); }
char* partition_t::readbuf() const { return _owner->readbuf(); }
int partition_t::readbufsize() const { return _owner->readbufsize(); }

w_rc_t partition_t::open_for_append(uint32_t num) {
  if (_num == num) _num = 0;
  int fd = -1;
  W_DO(peek(num, true, &fd));
  if (_size == -1) _size = 0;
  _num = num;
  _owner->set_durable(lsn_t(num, static_cast<uint32_t>(_size)));
  set_fhdl_app(fd);
  _reserved = reserve(fd);
  set_state(m_flushed | m_open_for_append | m_exists);
  _owner->set_current(_index, num);
  writebuf()->prime(fhdl_app(), _start, _owner->durable_lsn());
  return RCOK;
}

w_rc_t partition_t::write(const logrec_t& r, const lsn_t& lsn) {
  log_buf* b = writebuf();
  b->prime(fhdl_app(), _start, lsn);
  // A full buffer is written and synced at once: no write of the log
  // begins before every earlier one is durable, so a crash tears at most
  // the last write (what start-up takes for a torn end).
  if (!b->fits(r)) flush(fhdl_app());
  b->insert(r);
  clr_state(m_flushed);
  return RCOK;
}

void partition_t::flush(int fd) {
  log_buf* b = writebuf();
  b->insertskip(_owner->durable_lsn(), _closes);
  _closed_on_disk = _closes;
  prepare_span(fd, _start + b->firstbyte().lo() + b->write_size());
  b->write_to(fd, _start + b->firstbyte().lo(), sync_on_force());
  _flush(fd);
  b->mark_durable();
  set_state(m_flushed);
  _size = b->flushed().lo();
  _owner->set_durable(_owner->curr_lsn());
}

void partition_t::write_out(int fd) {
  log_buf* b = writebuf();
  b->insertskip(_owner->durable_lsn(), _closes);
  _closed_on_disk = _closes;
  prepare_span(fd, _start + b->firstbyte().lo() + b->write_size());
  b->write_to(fd, _start + b->firstbyte().lo(), false);
  _size = b->flushed().lo();
}

void partition_t::skip(const lsn_t& lsn, int fd) {
  log_buf* b = writebuf();
  // The write buffer is lent to the cap: records of the current partition
  // not yet written go to their partition first.
  partition_t* cur = _owner->curr_partition();
  if (!b->durable() && cur != nullptr && cur != this) cur->flush(cur->fhdl_app());
  // Load the block holding lsn unless the buffer holds it (up to its data),
  // then make the buffer end at lsn: what stood after lsn is dropped.
  if (b->firstbyte().hi() != lsn.hi() || lsn.lo() < b->firstbyte().lo() ||
      lsn.lo() > b->nextrec().lo() || b->firstbyte() == lsn_t::null) {
    b->load(fd, _start, lsn);
  }
  b->init(b->firstbyte(), lsn, true, true);
  flush(fd);
}

w_rc_t partition_t::read(logrec_t*& rec, const lsn_t& lsn, int fd) {
  if (fd < 0) fd = fhdl_rd();
  const uint32_t in_block = lsn.lo() % log_buf::block;
  const int64_t off = _start + (lsn.lo() - in_block);
  char* buf = readbuf();
  rec = reinterpret_cast<logrec_t*>(buf + in_block);
  uint32_t have = 0;
  do {
    W_DO(log_io::read_at(fd, buf + have, log_buf::block, off + have));
    have += log_buf::block;
    if (have == log_buf::block) {
      const uint16_t len = rec->length();
      if (len < logrec_t::hdr_sz || len > logrec_t::max_sz) return RC(eEOF);
    }
  } while (rec->length() + in_block > have);
  return RCOK;
}

w_rc_t partition_t::_peek(uint32_t num, bool recovery, int fd) {
  if (recovery && _owner->starting()) return _examine(num, fd);
  clear();
  lsn_t pos(0, 0), last(0, 0);
  bool last_was_skip = false;
  const lsn_t master = _owner->master_lsn();
  while (_start + pos.lo() < _eop) {
    if (recovery && pos.hi() == master.hi() && pos.lo() < master.lo()) pos = master;
    logrec_t* rec = nullptr;
    w_rc_t rc = read(rec, pos, fd);
    if (rc.is_error()) {
      if (rc.err_num() != eEOF || _owner->strict_peek()) {
        log_errlog() << error_prio << "Error: log partition " << num << " cannot be read at offset "
                     << pos.lo() << ", before the end of the log: history is lost." << flushl;
        return rc.err_num() == eEOF ? RC(fcINTERNAL) : rc;
      }
      last = lsn_t(num, pos.lo());
      skip(last, fd);
      last_was_skip = true;
      break;
    }
    last = rec->lsn_ck();
    last_was_skip = rec->is_skip();
    bool good, foreign = false;
    if (rec->is_skip() && pos.lo() == 0) {
      good = last == lsn_t::null || (num != 0 && last == lsn_t(num, 0));
      // An empty partition file starts with a skip record at (n, 0).
    } else if (last.hi() == 0 ||
               (last.hi() - 1) % srv_log::max_partitions != static_cast<uint32_t>(_index)) {
      foreign = true;
      good = false;
    } else {
      good = rec->valid_header(lsn_t(last.hi(), pos.lo())) && last.lo() == pos.lo();
    }
    if (good) {
      pos = last;
      if (pos.hi() == 0) pos = lsn_t(num, 0);
      if (rec->is_skip() || !recovery || last.hi() < master.hi()) break;
      pos = lsn_t(pos.hi(), pos.lo() + rec->length());
      continue;
    }
    if (_owner->strict_peek()) {
      log_errlog() << error_prio << "Error: log partition " << num << " is damaged at offset "
                   << pos.lo() << ", before the end of the log: history is lost." << flushl;
      return RC(fcINTERNAL);
    }
    if (foreign) {
      log_errlog() << error_prio << "Found unexpected end of log --"
                   << " probably due to a previous crash." << flushl;
    }
    last = lsn_t(num, pos.lo());
    skip(last, fd);
    last_was_skip = true;
    pos = last;
    break;
  }
  if (num == 0 || last.hi() == num) {
    if (!(pos.lo() == 0 && last_was_skip)) {
      _num = pos.hi();
      if (pos.lo() != 0) _size = pos.lo();
      set_state(m_exists);
    }
  }
  return RCOK;
}

namespace {

// Whether r, read at lsn where a sector begins, is a record of a log of
// format 1: whole, but without a check. A power loss leaves a record's
// check at 0 beside its length and trailing LSN only when a sector boundary
// falls inside its header, which one at a sector's start has not.
bool unsealed_record(const logrec_t& r, const lsn_t& lsn) {
  const uint16_t len = r.length();
  return lsn.lo() % log_buf::sector == 0 && r.check() == 0 && len >= logrec_t::min_len &&
         len <= logrec_t::max_sz && len % 4 == 0 && r.type() < logrec_t::t_max_logrec &&
         r.cat() != logrec_t::t_bad_cat && r.lsn_ck() == lsn;
}

// The size of the file open on fd, -1 for a device or when it cannot be told.
int64_t file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Up to n bytes at off, fewer where the file ends.
uint32_t read_some(int fd, char* buf, uint32_t n, int64_t off) {
  uint32_t have = 0;
  while (have < n) {
    const ssize_t r = ::pread(fd, buf + have, n - have, off + have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<uint32_t>(r);
  }
  return have;
}

}  // namespace

w_rc_t partition_t::_examine(uint32_t num, int fd) {
  clear();
  srv_log& log = *_owner;
  const bool strict = log.strict_peek();
  const lsn_t master = log.master_lsn();
  const int64_t space = _eop - _start;
  uint32_t pos = 0;
  bool first_only = false;  // read only the first record: the master lies later
  for (;;) {
    const lsn_t here(num, pos);
    logrec_t* rec = nullptr;
    w_rc_t rc = pos + int64_t{logrec_t::hdr_sz} <= space ? read(rec, here, fd) : RC(eEOF);
    if (rc.is_error() && rc.err_num() != eEOF) {
      // The record reaches past the end of a file cut short.
      const int64_t size = file_size(fd);
      if (size >= 0 && size < _start + pos + logrec_t::max_sz + log_buf::block) {
        return log.damaged_at(here, "its file ends there, inside the log");
      }
      return log.refuse("the log in " + std::string(srv_log::_logdir) +
                            " cannot be read at partition " + std::to_string(num) + " offset " +
                            std::to_string(pos) + ": " + w_error_t::error_string(rc.err_num()),
                        rc.err_num());
    }
    if (!rc.is_error()) {
      if (rec->is_skip()) {
        // The end of the written part; an empty partition starts with one
        // standing at its own first LSN, or at null in a raw region.
        const lsn_t ck = rec->lsn_ck();
        const bool at_start = pos == 0 && (ck == lsn_t::null || ck == here);
        if (rec->valid_header(at_start ? ck : here)) {
          _closes = skip_log::closes(*rec);
          break;
        }
      } else if (rec->valid_header(here)) {
        W_DO(log.note_record(here, *rec));
        if (strict && num < master.hi()) {
          first_only = true;
          break;
        }
        pos += rec->length();
        if (strict && num == master.hi() && pos < master.lo()) pos = master.lo();
        continue;
      }
      if (log.findings().marker_major <= 1 && unsealed_record(*rec, here)) {
        return log.refuse("the log in " + std::string(srv_log::_logdir) +
                              " has format 1 (its records carry no check); this system reads "
                              "format " +
                              std::to_string(log_base::format) +
                              " and logs of format 2: reformat the log (after a clean shutdown "
                              "of the version that wrote it, the volumes keep their data)",
                          eLOGVERSIONTOOOLD);
      }
    }
    // No valid record at pos: damage, unless this is the newest partition
    // and pos its torn end.
    if (strict)
      return log.damaged_at(here, "a partition before the newest holds no valid record there");
    W_DO(_judge_end(num, fd, pos));
    log_errlog() << error_prio << "Found unexpected end of log -- probably due to a previous crash."
                 << flushl;
    log_errlog() << error_prio << "   Recovery will continue; the log ends at partition " << num
                 << " offset " << pos << "." << flushl;
    break;
  }
  if (first_only) {
    _num = num;
    set_state(m_exists);
  } else if (pos != 0) {
    _num = num;
    _size = pos;
    set_state(m_exists);
  }
  return RCOK;
}

w_rc_t partition_t::_judge_end(uint32_t num, int fd, uint32_t pos) {
  srv_log& log = *_owner;
  const lsn_t at(num, pos);
  // What one write may span: the buffer it is written from.
  const uint32_t reach = static_cast<uint32_t>(writebuf()->bufsize());
  const int64_t space = _eop - _start;
  const uint32_t want =
      static_cast<uint32_t>(std::min<int64_t>(space - pos, int64_t{reach} + logrec_t::max_sz));
  std::unique_ptr<char[]> buf(new (std::nothrow) char[want + 1]);
  if (!buf) return RC(fcOUTOFMEMORY);
  const uint32_t got = read_some(fd, buf.get(), want, _start + pos);
  lsn_t durable = lsn_t::null;
  for (uint32_t q = 4; q + logrec_t::min_len <= got; q += 4) {
    const auto* r = reinterpret_cast<const logrec_t*>(buf.get() + q);
    const uint32_t len = r->length();
    if (len < logrec_t::min_len || len > logrec_t::max_sz || len % 4 != 0 || q + len > got) {
      continue;
    }
    const lsn_t here(num, pos + q);
    if (logrec_t::load_lsn(buf.get() + q + len - logrec_t::lsn_sz) != here ||
        !r->valid_header(here)) {
      continue;
    }
    if (q + len > reach) {
      return log.damaged_at(at, "valid records follow it beyond what one write spans");
    }
    if (r->is_skip()) {
      // The end of the last write: bytes after it are older than the log.
      durable = skip_log::durable_below(*r);
      break;
    }
  }
  if (at < durable) {
    return log.damaged_at(at, "the log was durable past it before its last write began");
  }
  return RCOK;
}

// ---- srv_log ----

srv_log::srv_log(int rdbufsize, int wrbufsize, char* shmbase)
    : _master_buf(shmbase + rdbufsize + wrbufsize),
      _readbufsize(rdbufsize),
      _writebufsize(wrbufsize),
      _readbuf(shmbase) {
  for (int size : {rdbufsize, wrbufsize}) {
    if (size <= 65535) {
      log_errlog() << error_prio << "Log buf size (sm_logbufsize) too small." << flushl;
      W_FATAL(optBADVALUE);
    }
  }
  w_assert(w_base_t::is_aligned(shmbase) && w_base_t::is_aligned(shmbase + rdbufsize) &&
           w_base_t::is_aligned(_master_buf));
  if (wrbufsize > 0) _writebuf = new log_buf(shmbase + rdbufsize, wrbufsize);
}

srv_log::~srv_log() { delete _writebuf; }

w_rc_t srv_log::new_log_m(srv_log*& out, const char* path, int rdbufsize, int wrbufsize,
                          char* shmbase, bool reformat) {
  out = nullptr;
  bool raw = false;
  w_rc_t rc = check_raw_device(path, raw);
  if (rc.is_error()) {
    log_errlog() << error_prio << "Error: cannot open the log file(s) " << path << ":" << flushl;
    log_errlog() << rc << flushl;
    return rc;
  }
  if (env_number_positive("SM_LOG_RAW")) raw = true;
  if (raw) {
    raw_log* r = nullptr;
    W_DO(raw_log::new_raw_log(r, path, rdbufsize, wrbufsize, shmbase, reformat));
    out = r;
  } else {
    if (smlevel_0::max_logsz == 0) {
      log_errlog() << error_prio << "Error: log size must be non-zero for non-raw log devices"
                   << flushl;
      return RC(eOUTOFLOGSPACE);
    }
    unix_log* u = nullptr;
    W_DO(unix_log::new_unix_log(u, path, rdbufsize, wrbufsize, shmbase, reformat));
    out = u;
  }
  _initialized = 1;
  return RCOK;
}

int srv_log::get_index(uint32_t num) const {
  for (int i = 0; i < max_partitions; ++i) {
    if (i_partition(i)->num() == num) return i;
  }
  return -1;
}

partition_t* srv_log::n_partition(uint32_t num) const {
  const int i = num == 0 ? -1 : get_index(num);
  return i < 0 ? nullptr : i_partition(i);
}

void srv_log::set_current(int index, uint32_t num) {
  _curr_index = index;
  _curr_num = num;
}

bool srv_log::slot_free_for(uint32_t num) const {
  const partition_t* p = i_partition(static_cast<int>((num - 1) % max_partitions));
  return p->num() == 0 || p->num() == num || p->num() < min_chkpt_rec_lsn().hi();
}

w_rc_t srv_log::insert(logrec_t& r, lsn_t* ret) {
  lsn_t lsn = curr_lsn();
  partition_t* p = curr_partition();
  w_assert(p != nullptr && p->size() >= 0);
  if (lsn.lo() + r.length() > logDataLimit()) {
    const uint32_t next = _curr_num + 1;
    // The log is full when the next partition's slot still holds one the
    // latest checkpoint needs: refused before anything changes, so the
    // caller (a transaction) gets the error and the log stays as it was.
    if (!slot_free_for(next)) {
      log_errlog() << error_prio << "out of log space  (" << space_left()
                   << "); No empty partitions." << flushl;
      return RC(eOUTOFLOGSPACE);
    }
    // A full disk, too, is refused before anything changes.
    if (!_reserve_next()) return RC(eOUTOFLOGSPACE);
    // The next partition is made (and this one forced) before this one is
    // closed for it: a partition that ends closed always has a successor,
    // so a start that finds none has lost history, never a switch that a
    // crash cut short.
    p->set_closes();
    partition_t* q = nullptr;
    W_COERCE(open(next, false, false, false, q));
    // Making the next partition forced this one's records first, closed;
    // when they were durable before, the closing skip record is written now.
    if (!p->closed_on_disk()) p->skip(lsn, p->fhdl_app());
    p->close(false);
    unset_current();
    W_COERCE(open(next, false, true, false, p));
    lsn = sh()._curr_lsn = lsn_t(_curr_num, 0);
    // The next partition's space is claimed now, or the space left says
    // the log ends with this one.
    _compute_space();
  }
  r.set_lsn_ck(lsn);
  r.seal();
  if (sh()._log_corruption) {
    log_errlog() << error_prio << "Generating corrupt log record at lsn: " << lsn << flushl;
    r.corrupt();
  }
  W_COERCE(p->write(r, lsn));
  sh()._curr_lsn = lsn_t(lsn.hi(), lsn.lo() + r.length());
  p->set_size(sh()._curr_lsn.lo());
  if (ret) *ret = lsn;
  sh()._space_left -= r.length();
  return RCOK;
}

bool srv_log::insert_writes(const logrec_t& r) const {
  return curr_lsn().lo() + r.length() > logDataLimit() || !_writebuf->fits(r);
}

w_rc_t srv_log::note_record(const lsn_t& at, const logrec_t& r) {
  switch (r.type()) {
    case logrec_t::t_skip:
    case logrec_t::t_chkpt_begin:
    case logrec_t::t_chkpt_bf_tab:
    case logrec_t::t_chkpt_xct_tab:
    case logrec_t::t_chkpt_dev_tab:
    case logrec_t::t_chkpt_end:
      break;
    case logrec_t::t_log_master: {
      const uint32_t f = log_master_log::format(r);
      if (f != format) {
        return refuse("the log in " + std::string(_logdir) + " has format " + std::to_string(f) +
                          " (its master record at partition " + std::to_string(at.hi()) +
                          " offset " + std::to_string(at.lo()) + "); this system reads format " +
                          std::to_string(format) + ": start it with the version that wrote it",
                      f > format ? eLOGVERSIONTOONEW : eLOGVERSIONTOOOLD);
      }
      if (_found.copy_at < at) {
        _found.copy_at = at;
        _found.copy_master = log_master_log::master(r);
        _found.copy_min = log_master_log::min(r);
      }
      break;
    }
    default:
      _found.holds_work = true;
  }
  return RCOK;
}

w_rc_t srv_log::damaged_at(const lsn_t& at, const std::string& what) {
  return refuse("the log in " + std::string(_logdir) + " is damaged at partition " +
                std::to_string(at.hi()) + " offset " + std::to_string(at.lo()) + " (" + what +
                "); restore the log directory from a copy made while the storage manager was "
                "stopped, or reformat the log and give up the changes it holds");
}

w_rc_t srv_log::compensate(const lsn_t& orig, const lsn_t& undo) {
  return _writebuf->compensate(orig, undo) ? RCOK : RC(fcNOTFOUND);
}

w_rc_t srv_log::flush(const lsn_t& lsn) {
  if (lsn >= durable_lsn()) {
    if (partition_t* p = curr_partition()) p->flush(p->fhdl_app());
  }
  return RCOK;
}

bool srv_log::begin_force(int& fd, lsn_t& upto) {
  partition_t* p = curr_partition();
  if (p == nullptr || !p->sync_on_force()) return false;
  p->write_out(p->fhdl_app());
  // A partition switch may close the append handle while the sync runs.
  fd = ::fcntl(p->fhdl_app(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    log_errlog() << error_prio << "cannot duplicate the log's handle for its sync" << flushl;
    RC2(fcOS, errno).fatal();
  }
  upto = curr_lsn();
  return true;
}

void srv_log::end_force(const lsn_t& upto) {
  smlevel_0::stats->sm.log_fsync_cnt += 1;
  if (durable_lsn() < upto) set_durable(upto);
  // Nothing inserted since the write: the buffer holds only durable records.
  if (_writebuf->nextrec() == upto) _writebuf->mark_durable();
}

w_rc_t srv_log::fetch(lsn_t& lsn, logrec_t*& rec, lsn_t* next) {
  if (lsn >= durable_lsn()) W_DO(flush(curr_lsn()));
  partition_t* p = nullptr;
  uint32_t last = 0;
  for (;;) {
    if (lsn.hi() == last || lsn >= curr_lsn()) return RC(eEOF);
    last = lsn.hi();
    // A partition that cannot be had (its slot is still needed) ends the log.
    if (open(lsn.hi(), true, false, false, p).is_error()) p = nullptr;
    if (p == nullptr) continue;
    if ((p->size() >= 0 && lsn.lo() >= p->size()) || (p->size() < 0 && lsn.lo() >= limit())) {
      lsn = lsn_t(lsn.hi() + 1, 0);
      continue;
    }
    break;
  }
  // The position may have moved past a partition's end into records that
  // are still only in the write buffer: they are forced before the read.
  if (lsn >= durable_lsn()) W_DO(flush(curr_lsn()));
  // Every record handed out passes its checks: a damaged one is refused.
  auto read_checked = [&](partition_t* from) -> w_rc_t {
    w_rc_t rc = from->read(rec, lsn, -1);
    if (rc.is_error()) {
      return damaged_at(lsn, rc.err_num() == eEOF ? "no record starts there" : "it cannot be read");
    }
    if (!rec->valid_header(lsn)) return damaged_at(lsn, "the record there fails its checks");
    return RCOK;
  };
  W_DO(read_checked(p));
  if (rec->is_skip()) {
    lsn = lsn_t(lsn.hi() + 1, 0);
    p = n_partition(lsn.hi());
    if (p == nullptr || lsn >= curr_lsn()) return RC(eEOF);
    if (lsn >= durable_lsn()) W_DO(flush(curr_lsn()));
    W_DO(p->open_for_read(lsn.hi(), true));
    W_DO(read_checked(p));
  }
  if (next) *next = lsn_t(lsn.hi(), lsn.lo() + rec->length());
  return RCOK;
}

w_rc_t srv_log::scavenge(const lsn_t& min_rec, const lsn_t& min_xct) {
  const lsn_t low = global_min_lsn(min_rec, min_xct);
  uint32_t j = 0;
  for (int i = 0; i < max_partitions; ++i) {
    const uint32_t n = i_partition(i)->num();
    if (n != 0 && (j == 0 || n < j)) j = n;
  }
  if (j == 0 || _curr_num < j) j = _curr_num;
  // Every record inserted is durable before a partition is freed. With
  // none to free nothing waits for the flush (log_m::scavenge has forced
  // what the caller wrote): it would only sync under the mutex.
  bool frees = false;
  for (uint32_t k = j; k < low.hi() && !frees; ++k) frees = n_partition(k) != nullptr;
  if (frees && curr_partition() && durable_lsn() < curr_lsn()) W_COERCE(flush(curr_lsn()));
  for (; j < low.hi(); ++j) {
    partition_t* p = n_partition(j);
    if (p == nullptr) continue;
    if (durable_lsn().hi() < j) set_durable(lsn_t(j + 1, 0));
    p->close(true);
    p->destroy();
  }
  _compute_space();
  return RCOK;
}

void srv_log::write_master_ref(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) {
  _write_master(master, min_rec < min_xct ? min_rec : min_xct);
}

void srv_log::set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) {
  const lsn_t min = min_rec < min_xct ? min_rec : min_xct;
  sh()._old_master_lsn = sh()._master_lsn;
  sh()._master_lsn = master;
  sh()._min_chkpt_rec_lsn = min;
  // The log's own copy, for a directory whose marker is lost. The scavenge
  // that follows a checkpoint forces it before any partition is freed; a
  // copy refused for log space leaves the marker the only one.
  std::unique_ptr<logrec_t> copy(new log_master_log(format, master, min));
  if (copy == nullptr) W_FATAL(fcOUTOFMEMORY);
  (void)insert(*copy, nullptr).is_error();
  _compute_space();
}

void srv_log::_compute_space() {
  const int64_t l = limit();
  const int64_t c = curr_lsn().hi();
  int64_t g = global_min_lsn().hi();
  if (g == 0) {
    // No checkpoint yet: the oldest partition held bounds the log.
    g = c;
    for (int i = 0; i < max_partitions; ++i) {
      const int64_t n = i_partition(i)->num();
      if (n != 0 && n < g) g = n;
    }
  }
  int64_t space = (l - logrec_t::max_sz) * (max_partitions - 1 - (c - g));
  int64_t rest_of_current = 0;
  partition_t* p = curr_partition();
  if (p) {
    w_assert(p->size() >= 0);
    rest_of_current = l - p->size() - logrec_t::max_sz;
    space += rest_of_current;
  }
  // What the disk cannot hold is no space: without room for the next
  // partition the log ends with the current one, and a current partition
  // whose space could not be claimed takes no more forward work.
  if (p && p->is_open_for_append() && !p->claim()) {
    space = 0;
  } else if (!_reserve_next()) {
    space = std::min(space, rest_of_current);
  }
  sh()._space_left = space;
}

void srv_log::check_wal(const lsn_t& lsn) {
  const log_buf* b = _writebuf;
  const partition_t* p = curr_partition();
  if (lsn >= durable_lsn() || lsn >= b->flushed() ||
      (lsn.hi() == b->firstbyte().hi() && lsn.lo() > b->firstbyte().lo() && p &&
       lsn.lo() >= p->size())) {
    std::cerr << "WAL violation..." << std::endl;
    W_FATAL(fcINTERNAL);
  }
}

w_rc_t srv_log::open(uint32_t num, bool forread, bool forappend, bool recovery, partition_t*& p) {
  p = n_partition(num);
  if (p == nullptr) {
    W_DO(close_min(num, p));
    w_assert(p != nullptr);
    W_DO(p->peek(num, recovery, nullptr));
  }
  if (forread && !forappend) W_DO(p->open_for_read(num, true));
  if (forappend) W_DO(p->open_for_append(num));
  return RCOK;
}

w_rc_t srv_log::close_min(uint32_t num, partition_t*& p) {
  p = i_partition(static_cast<int>((num - 1) % max_partitions));
  if (p->num() != 0 && p->num() >= min_chkpt_rec_lsn().hi()) {
    log_errlog() << error_prio << "Fatal error: out of log space  (" << space_left()
                 << "); No empty partitions." << flushl;
    return RC(eOUTOFLOGSPACE);
  }
  if (p->exists()) {
    p->close(true);
    p->destroy();
  }
  w_assert(!p->is_current());
  p->clear();
  return RCOK;
}
