// The partitioned log: LSN assignment, appends and partition switches,
// reads, forces, freeing of old partitions, the space estimate and the
// write-ahead check, over the partition slots of unix_log or raw_log.
#include "log/srv_log.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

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
constexpr int block = log_buf::block;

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
  if (!b->fits(r)) flush(fhdl_app(), false);
  b->insert(r);
  clr_state(m_flushed);
  return RCOK;
}

void partition_t::flush(int fd, bool force) {
  log_buf* b = writebuf();
  if (b->durable() && b->firstbyte().hi() == _num && !force) {
    w_assert(_size >= 0);
    return;
  }
  b->insertskip();
  prepare_span(fd, _start + b->firstbyte().lo() + b->write_size());
  if (!force) {
    // The buffer is full: its blocks go to the storage without a sync. They
    // become durable with the next force, which syncs the whole partition;
    // until then the durable LSN does not move.
    b->write_to(fd, _start + b->firstbyte().lo(), false);
    _size = b->flushed().lo();
    return;
  }
  b->write_to(fd, _start + b->firstbyte().lo(), sync_on_force());
  _flush(fd);
  b->mark_durable();
  set_state(m_flushed);
  _size = b->flushed().lo();
  _owner->set_durable(_owner->curr_lsn());
}

void partition_t::write_out(int fd) {
  log_buf* b = writebuf();
  b->insertskip();
  prepare_span(fd, _start + b->firstbyte().lo() + b->write_size());
  b->write_to(fd, _start + b->firstbyte().lo(), false);
  _size = b->flushed().lo();
}

void partition_t::skip(const lsn_t& lsn, int fd) {
  log_buf* b = writebuf();
  // The write buffer is lent to the cap: records of the current partition
  // not yet written go to their partition first.
  partition_t* cur = _owner->curr_partition();
  if (!b->durable() && cur != nullptr && cur != this) cur->flush(cur->fhdl_app(), true);
  // Load the block holding lsn unless the buffer holds it (up to its data),
  // then make the buffer end at lsn: what stood after lsn is dropped.
  if (b->firstbyte().hi() != lsn.hi() || lsn.lo() < b->firstbyte().lo() ||
      lsn.lo() > b->nextrec().lo() || b->firstbyte() == lsn_t::null) {
    b->load(fd, _start, lsn);
  }
  b->init(b->firstbyte(), lsn, true, true);
  flush(fd, true);
}

w_rc_t partition_t::read(logrec_t*& rec, const lsn_t& lsn, int fd) {
  if (fd < 0) fd = fhdl_rd();
  const uint32_t in_block = lsn.lo() % block;
  const int64_t off = _start + (lsn.lo() - in_block);
  char* buf = readbuf();
  rec = reinterpret_cast<logrec_t*>(buf + in_block);
  uint32_t have = 0;
  do {
    W_DO(log_io::read_at(fd, buf + have, block, off + have));
    have += block;
    if (have == block) {
      const uint16_t len = rec->length();
      if (len < logrec_t::hdr_sz || len > logrec_t::max_sz) return RC(eEOF);
    }
  } while (rec->length() + in_block > have);
  return RCOK;
}

w_rc_t partition_t::_peek(uint32_t num, bool recovery, int fd) {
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

w_rc_t srv_log::compensate(const lsn_t& orig, const lsn_t& undo) {
  return _writebuf->compensate(orig, undo) ? RCOK : RC(fcNOTFOUND);
}

w_rc_t srv_log::flush(const lsn_t& lsn) {
  if (lsn >= durable_lsn()) {
    if (partition_t* p = curr_partition()) p->flush(p->fhdl_app(), true);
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
  W_COERCE(p->read(rec, lsn, -1));
  if (rec->is_skip() && rec->lsn_ck() == lsn) {
    lsn = lsn_t(lsn.hi() + 1, 0);
    p = n_partition(lsn.hi());
    if (p == nullptr || lsn >= curr_lsn()) return RC(eEOF);
    if (lsn >= durable_lsn()) W_DO(flush(curr_lsn()));
    W_DO(p->open_for_read(lsn.hi(), true));
    W_COERCE(p->read(rec, lsn, -1));
  }
  const lsn_t ck = rec->lsn_ck();
  if (ck.hi() != lsn.hi()) {
    log_errlog() << error_prio << "Fatal error: log record " << lsn
                 << " is corrupt in lsn_ck().hi() " << ck << flushl;
    W_FATAL(fcINTERNAL);
  }
  if (ck.lo() != lsn.lo()) {
    log_errlog() << error_prio << "Fatal error: log record " << lsn << "is corrupt in lsn_ck().lo()"
                 << ck << flushl;
    W_FATAL(fcINTERNAL);
  }
  if (next) *next = lsn_t(lsn.hi(), lsn.lo() + rec->length());
  return RCOK;
}

w_rc_t srv_log::scavenge(const lsn_t& min_rec, const lsn_t& min_xct) {
  if (curr_partition()) W_COERCE(flush(curr_lsn()));
  const lsn_t low = global_min_lsn(min_rec, min_xct);
  uint32_t j = 0;
  for (int i = 0; i < max_partitions; ++i) {
    const uint32_t n = i_partition(i)->num();
    if (n != 0 && (j == 0 || n < j)) j = n;
  }
  if (j == 0 || _curr_num < j) j = _curr_num;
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

void srv_log::set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) {
  const lsn_t min = min_rec < min_xct ? min_rec : min_xct;
  _write_master(master, min);
  sh()._old_master_lsn = sh()._master_lsn;
  sh()._master_lsn = master;
  sh()._min_chkpt_rec_lsn = min;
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
