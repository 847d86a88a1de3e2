// The log write buffer: the tail of the current log partition in memory.
// Records are appended to it; a force ends them with a closing skip record
// and writes what changed since the last write, and keeps the last, partly
// filled 8192-byte block, so that the next force adds to that block.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "log/logrec.h"
#include "w_rc.h"

class log_buf {
 public:
  static constexpr int block = 8192;
  static constexpr int skip_sz = logrec_t::min_len;  // 44
  static constexpr int sector = 512;

  // buf (4-byte aligned, not owned) holds bufsize bytes; only whole blocks
  // of it are used, since a write covers whole blocks from its start.
  log_buf(char* buf, int bufsize);
  ~log_buf();
  log_buf(const log_buf&) = delete;
  log_buf& operator=(const log_buf&) = delete;

  // Nothing of the buffer is taken to be on disk yet: the next write_to
  // writes whole blocks from first.
  void init(const lsn_t& first, const lsn_t& next, bool written, bool durable);

  // True when r fits with room left for the closing skip record.
  bool fits(const logrec_t& r) const;
  // Appends r; the caller has checked fits.
  void insert(const logrec_t& r);
  // Places a skip record standing at nextrec() after the data, uncounted:
  // the log is durable below durable_below as the write that carries it
  // begins, and closes tells that its partition ends there for the next.
  void insertskip(const lsn_t& durable_below = lsn_t::null, bool closes = false);
  // Writes the data and the skip record at offset `at` of fd (where
  // firstbyte() lies in the partition), durably when sync, then keeps only
  // the block in which the data ends. The write starts at the 512-byte
  // sector holding the end of the last write (the disk already holds the
  // bytes before it) and ends at the sector holding the skip record's end,
  // or at its block's end when that block was not written whole before, so
  // that the file never ends inside a block.
  void write_to(int fd, int64_t at, bool sync);
  // The end, from firstbyte(), of what the next write_to may write: the
  // data and a skip record, in whole blocks.
  uint32_t write_size() const { return (_len + skip_sz + block - 1) / block * block; }
  // Makes the buffer hold the block of next's partition that contains next,
  // reading it from fd at start + its offset unless the buffer has it.
  void prime(int fd, int64_t start, const lsn_t& next);
  // Reads the block of next's partition that contains next, unconditionally;
  // the disk then holds the buffer's bytes up to next.
  void load(int fd, int64_t start, const lsn_t& next);
  void mark_durable() { _durable = 1; }
  // Turns the record at orig, still only in the buffer, into a compensation
  // record whose prev is undo. False when it is no longer (or not yet) there.
  bool compensate(const lsn_t& orig, const lsn_t& undo);

  const lsn_t& firstbyte() const { return _firstbyte; }
  const lsn_t& flushed() const { return _flushed; }
  const lsn_t& nextrec() const { return _nextrec; }
  const lsn_t& lastrec() const { return _lastrec; }
  bool durable() const { return _durable; }
  bool written() const { return _written; }
  uint32_t len() const { return _len; }
  int bufsize() const { return _bufsize; }
  const char* buf() const { return _buf; }

 private:
  friend std::ostream& operator<<(std::ostream&, const log_buf&);

  char* _buf;
  lsn_t _firstbyte;
  lsn_t _flushed;
  lsn_t _nextrec;
  lsn_t _lastrec;
  uint32_t _durable = 1;
  uint32_t _written = 1;
  uint32_t _len = 0;
  // Offsets in firstbyte()'s partition: the disk holds the buffer's bytes
  // below _same (what lies before the last write's skip record), and whole
  // blocks of the file were written or read below _blocks_end. Neither
  // goes below firstbyte(); both are firstbyte() when nothing is known.
  // Bytes below _same never change in the buffer: records are appended,
  // and only records after flushed() are compensated.
  uint32_t _same = 0;
  uint32_t _blocks_end = 0;
  int _bufsize;
  char* _skip_log;  // 80 bytes; a skip record is built here
};

std::ostream& operator<<(std::ostream& o, const log_buf& b);
