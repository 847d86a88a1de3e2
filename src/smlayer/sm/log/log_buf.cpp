// The log write buffer: appends, forces that write what changed and keep
// the last partial block, priming from disk and compensation of unwritten
// records.
#include "log/log_buf.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "errlog.h"
#include "log/log.h"
#include "log/log_io.h"
#include "w_base.h"

log_buf::log_buf(char* buf, int bufsize)
    // A write covers whole blocks from the buffer's start, so only whole
    // blocks of the buffer may hold data: a size between two multiples of
    // 8192 would let a write reach past the buffer's end.
    : _buf(buf), _bufsize(bufsize / block * block) {
  w_assert(w_base_t::is_aligned(buf));
  w_assert(_bufsize >= 2 * block);
  _skip_log = new (std::nothrow) char[80];
  if (_skip_log == nullptr) W_FATAL(fcOUTOFMEMORY);
}

log_buf::~log_buf() { delete[] _skip_log; }

void log_buf::init(const lsn_t& first, const lsn_t& next, bool written, bool durable) {
  _written = written;
  _durable = durable;
  _lastrec = lsn_t::null;
  _firstbyte = first;
  _nextrec = _flushed = next;
  _len = next.lo() - first.lo();
  _same = _blocks_end = first.lo();
}

bool log_buf::fits(const logrec_t& r) const {
  w_assert(r.length() <= _bufsize);
  return _len + r.length() <= static_cast<uint32_t>(_bufsize - skip_sz);
}

void log_buf::insert(const logrec_t& r) {
  const uint16_t n = r.length();
  std::memcpy(_buf + _len, &r, n);
  _len += n;
  _lastrec = _nextrec;
  _nextrec = lsn_t(_nextrec.hi(), _nextrec.lo() + n);
  _durable = 0;
  _written = 0;
}

void log_buf::insertskip(const lsn_t& durable_below, bool closes) {
  skip_log::write(_skip_log, _nextrec, durable_below, closes);
  std::memcpy(_buf + _len, _skip_log, skip_sz);
}

void log_buf::write_to(int fd, int64_t at, bool sync) {
  const uint32_t n = _len + skip_sz;
  const uint32_t x = write_size();
  const uint32_t first = _firstbyte.lo();
  w_assert(_same >= first && _same - first <= _len);
  // The sector holding the last write's skip record is rewritten whole: the
  // bytes before the skip record are the same, the rest of it changed.
  const uint32_t from = (_same - first) / sector * sector;
  uint32_t to = (n + sector - 1) / sector * sector;
  // A block the file may not hold yet is written whole, so that a reader of
  // whole blocks never meets the file's end inside one.
  if (first + to > _blocks_end) to = x;
  w_rc_t rc = log_io::write_durable(fd, _buf + from, to - from, at + from, sync);
  if (rc.is_error()) {
    log_errlog() << error_prio << "ERROR: could not flush log buf, xfersize=" << to - from
                 << ",  rc= " << rc << ",  cc= " << 0 << flushl;
    rc.fatal();
  }
  log_m::stats.writes += 1;
  log_m::stats.bytes_written += to - from;
  _flushed = _nextrec;
  _same = _nextrec.lo();
  if (to == x) _blocks_end = std::max(_blocks_end, first + x);

  const uint32_t r = n % block;
  uint32_t d;
  if (r == skip_sz) {
    // The data ends on a block boundary: nothing of it stays.
    _durable = 0;
    _written = 1;
    _lastrec = lsn_t::null;
    _firstbyte = _flushed = _nextrec;
    _len = 0;
    return;
  } else if (r > 0 && r < skip_sz) {
    d = x >= 2 * block ? x - 2 * block : 0;  // the skip record began a block earlier
  } else {
    d = x - block;
  }
  if (d > 0) {
    std::memmove(_buf, _buf + d, _len - d);
    _len -= d;
    _firstbyte = lsn_t(_firstbyte.hi(), _firstbyte.lo() + d);
  }
  _written = 1;
}

void log_buf::prime(int fd, int64_t start, const lsn_t& next) {
  const uint32_t b = next.lo() / block * block;
  if (_firstbyte.hi() == next.hi() && b >= _firstbyte.lo()) return;
  load(fd, start, next);
}

void log_buf::load(int fd, int64_t start, const lsn_t& next) {
  const uint32_t b = next.lo() / block * block;
  w_rc_t rc = log_io::read_at(fd, _buf, block, start + b);
  if (rc.is_error()) {
    log_errlog() << error_prio << "cannot read log: lsn " << next.hi() << "." << b << flushl;
    log_errlog() << error_prio << "read(): " << rc << flushl;
    log_errlog() << error_prio << "read() returns " << 0 << flushl;
    rc.fatal();
  }
  log_m::stats.reads += 1;
  log_m::stats.bytes_read += block;
  _durable = 1;
  _written = 1;
  _lastrec = lsn_t::null;
  _firstbyte = lsn_t(next.hi(), b);
  _nextrec = _flushed = next;
  _len = next.lo() - b;
  _same = next.lo();
  _blocks_end = b + block;
}

bool log_buf::compensate(const lsn_t& orig, const lsn_t& undo) {
  if (!(_flushed < orig && orig < _nextrec && undo < _lastrec)) return false;
  // The record's header fields, through the record layout.
  auto* rec = reinterpret_cast<logrec_t*>(_buf + (orig.lo() - _firstbyte.lo()));
  w_assert(rec->prev() == lsn_t::null || rec->prev() >= undo);
  rec->set_clr(undo);
  rec->seal();
  return true;
}

std::ostream& operator<<(std::ostream& o, const log_buf& b) {
  return o << " firstbyte()=" << b._firstbyte << " flushed()=" << b._flushed
           << " nextrec()=" << b._nextrec << " lastrec()=" << b._lastrec
           << " written()=" << b._written << " durable()=" << b._durable << " len()=" << b._len;
}
