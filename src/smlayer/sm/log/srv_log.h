// The partitioned log: a sequence of numbered partitions, at most eight
// present at a time in eight slots (partition n in slot (n - 1) mod 8). It
// hands out LSNs, appends through the write buffer, switches partitions
// when one is full, reads records back, forces, frees partitions no
// checkpoint needs and estimates the space left. The storage of the slots
// (files of a directory, or regions of a raw device) is unix_log.h and
// raw_log.h. The log manager's mutex serialises every call.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "log/log_base.h"
#include "log/log_buf.h"

class srv_log;

// One partition slot and the operations common to both kinds of storage.
// Handles are file descriptors, -1 when not open.
class partition_t {
 public:
  enum mask_t : uint32_t {
    m_exists = 0x2,
    m_open_for_read = 0x4,
    m_open_for_append = 0x8,
    m_flushed = 0x10,
  };

  partition_t() = default;
  virtual ~partition_t() = default;
  partition_t(const partition_t&) = delete;
  partition_t& operator=(const partition_t&) = delete;

  virtual int fhdl_app() const = 0;
  virtual int fhdl_rd() const = 0;
  virtual void _clear() = 0;
  // Opens partition num for reading. A missing partition is an error when
  // err_if_missing; otherwise it leaves the slot without m_open_for_read.
  virtual w_rc_t open_for_read(uint32_t num, bool err_if_missing) = 0;
  w_rc_t write(const logrec_t& r, const lsn_t& lsn);
  // Closes the append handle (forcing the partition when current) and, with
  // both, the read handle.
  virtual void close(bool both) = 0;
  // Removes the stored partition and frees the slot.
  virtual void destroy() = 0;
  // Makes what was written durable, when the storage needs a separate step.
  virtual void _flush(int fd) = 0;
  // Whether a force must sync (false where every write is synchronous).
  virtual bool sync_on_force() const = 0;
  // Called before a write through fd that ends at absolute offset end;
  // storage may prepare the space beyond it (see unix_partition).
  virtual void prepare_span(int /*fd*/, int64_t /*end*/) {}
  virtual void sanity_check() const {}
  bool exists() const { return _mask & m_exists; }
  bool is_open_for_read() const { return _mask & m_open_for_read; }
  bool is_open_for_append() const { return _mask & m_open_for_append; }
  bool flushed() const { return _mask & m_flushed; }
  bool is_current() const;
  // Examines the stored partition num: learns its number and, with
  // recovery, its size. While the log starts, every record read is checked
  // (_examine): damage is an error, and so is a torn end of a partition
  // other than the newest; nothing is written.
  virtual w_rc_t peek(uint32_t num, bool recovery, int* fd) = 0;
  virtual void set_fhdl_app(int fd) = 0;
  // Claims the disk space of the whole partition open for append on fd, so
  // that no write into it finds the disk full; false when the disk has no
  // room. Storage of a fixed size has nothing to claim.
  virtual bool reserve(int /*fd*/) { return true; }
  // Whether the space is claimed, trying once more when it is not.
  bool claim() {
    if (!_reserved && is_open_for_append()) _reserved = reserve(fhdl_app());
    return _reserved;
  }

  void clear();
  // From now on every skip record written to this partition says that it
  // ends there and the log goes on in the next partition.
  void set_closes() { _closes = true; }
  bool closes() const { return _closes; }
  // Whether the last skip record written to the partition says so.
  bool closed_on_disk() const { return _closed_on_disk; }
  w_rc_t open_for_append(uint32_t num);
  // Writes the buffer's records with a closing skip record and makes them
  // durable.
  void flush(int fd);
  // Writes the buffer's records with a closing skip record, without a sync:
  // the first half of a force whose sync runs outside the log's mutex.
  void write_out(int fd);
  w_rc_t _peek(uint32_t num, bool recovery, int fd);
  // Caps the partition with a skip record standing at lsn.
  void skip(const lsn_t& lsn, int fd);
  // Reads the record at lsn into the read buffer. eEOF when the length at
  // lsn is not a record's; fcOS or stEOF when the storage ends first.
  w_rc_t read(logrec_t*& rec, const lsn_t& lsn, int fd);

  log_buf* writebuf() const;
  int writebufsize() const;
  char* readbuf() const;
  int readbufsize() const;

  int index() const { return _index; }
  void init_index(int i) { _index = i; }
  uint32_t num() const { return _num; }
  int64_t size() const { return _size; }
  void set_size(int64_t s) { _size = s; }
  int64_t start() const { return _start; }
  uint32_t mask() const { return _mask; }
  void set_state(uint32_t bits) { _mask |= bits; }
  void clr_state(uint32_t bits) { _mask &= ~bits; }

 protected:
  void _init(srv_log* owner);
  // Start-up's reading of partition num through fd (see peek).
  w_rc_t _examine(uint32_t num, int fd);
  // Whether the newest partition may end at pos, where no valid record
  // lies: a torn end is what a crash leaves of the last write, which began
  // where the log was durable (the first skip record after pos says where)
  // and spans at most one write buffer; a valid record beyond either, or
  // the end of the file, shows damage instead, and the start is refused.
  w_rc_t _judge_end(uint32_t num, int fd, uint32_t pos);

  int64_t _start = 0;  // offset of the partition's first byte in its storage
  int _index = 0;
  uint32_t _num = 0;   // 0: no partition in the slot
  int64_t _size = -1;  // where the next record goes; -1 while unknown
  uint32_t _mask = 0;
  srv_log* _owner = nullptr;
  int64_t _eop = 0;        // end offset of the partition's storage (absolute)
  bool _reserved = false;  // open for append with its space claimed
  bool _closes = false;    // see set_closes
  bool _closed_on_disk = false;
};

class srv_log : public log_base {
 public:
  static constexpr int max_partitions = 8;

  // Creates a directory or raw-device log for path. Damage to the stored
  // log that start-up may not repair, and a refused reformat, are returned.
  static w_rc_t new_log_m(srv_log*& out, const char* path, int rdbufsize, int wrbufsize,
                          char* shmbase, bool reformat);
  ~srv_log() override;

  w_rc_t insert(logrec_t& r, lsn_t* ret) override;
  w_rc_t compensate(const lsn_t& orig, const lsn_t& undo) override;
  w_rc_t fetch(lsn_t& lsn, logrec_t*& rec, lsn_t* next) override;
  w_rc_t flush(const lsn_t& lsn) override;
  // A force in two halves, so that the sync may run without the log
  // manager's mutex. begin_force writes every record inserted so far and
  // returns a descriptor of their file (the caller's own, to be closed) and
  // the LSN up to which the sync makes the log durable; false when there is
  // nothing to sync separately (no current partition, or storage whose
  // writes are synchronous), and flush() is the way. end_force records a
  // completed sync; forces ended meanwhile may have moved the durable LSN
  // further already.
  bool begin_force(int& fd, lsn_t& upto);
  void end_force(const lsn_t& upto);
  w_rc_t scavenge(const lsn_t& min_rec, const lsn_t& min_xct) override;
  void set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) override;
  void write_master_ref(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) override;
  void check_wal(const lsn_t& lsn) override;
  void compute_space() override { _compute_space(); }

  // Makes (master, min) the durable master reference, dropping the old one.
  virtual void _write_master(const lsn_t& master, const lsn_t& min) = 0;
  virtual partition_t* i_partition(int index) const = 0;
  // Claims disk space for the partition that follows the current one, when
  // the storage needs it; false when the disk has no room for it now.
  virtual bool _reserve_next() { return true; }

  w_rc_t open(uint32_t num, bool forread, bool forappend, bool recovery, partition_t*& p);
  w_rc_t close_min(uint32_t num, partition_t*& p);
  int get_index(uint32_t num) const;
  partition_t* n_partition(uint32_t num) const;
  partition_t* curr_partition() const { return i_partition(_curr_index); }
  void set_current(int index, uint32_t num);
  void unset_current() {
    _curr_index = -1;
    _curr_num = 0;
  }
  void set_durable(const lsn_t& lsn) { _shared->_durable_lsn = lsn; }

  int partition_index() const { return _curr_index; }
  uint32_t partition_num() const { return _curr_num; }
  int readbufsize() const { return _readbufsize; }
  int writebufsize() const { return _writebufsize; }
  char* readbuf() const { return _readbuf; }
  log_buf* writebuf() const { return _writebuf; }
  char* master_buf() const { return _master_buf; }

  // While set, examining a partition refuses damage instead of cutting the
  // partition there: set for the partitions before the newest at start-up.
  bool strict_peek() const { return _strict; }
  // Set while the log starts: partitions are examined, not repaired.
  bool starting() const { return _starting; }
  // Whether inserting r now writes the buffer (it is full, or r goes to the
  // next partition).
  bool insert_writes(const logrec_t& r) const;

  // What start-up's examination found in the records it read: the latest
  // master record and whether any record other than a checkpoint's, a
  // master or a skip record was met (a log that never completed its first
  // checkpoint holds none).
  struct findings_t {
    lsn_t copy_at = lsn_t::null;
    lsn_t copy_master = lsn_t::null;
    lsn_t copy_min = lsn_t::null;
    bool holds_work = false;
    uint32_t marker_major = 0;  // of the marker found, 0 for none
  };
  const findings_t& findings() const { return _found; }
  // Takes note of the valid record r at at; refuses a master record of
  // another format.
  w_rc_t note_record(const lsn_t& at, const logrec_t& r);
  // Refuses the start: the log is damaged at at (what tells how).
  w_rc_t damaged_at(const lsn_t& at, const std::string& what);

  static char _logdir[255];
  static int _initialized;

 protected:
  srv_log(int rdbufsize, int wrbufsize, char* shmbase);
  // Makes a log of kind L and runs its start-up; nothing is left on failure.
  template <class L>
  static w_rc_t _create(L*& out, const char* path, int rdbufsize, int wrbufsize, char* shmbase,
                        bool reformat) {
    out = new (std::nothrow) L(rdbufsize, wrbufsize, shmbase);
    if (out == nullptr) return RC(fcOUTOFMEMORY);
    w_rc_t rc = out->_start(path, reformat);
    if (rc.is_error()) {
      delete out;
      out = nullptr;
    }
    return rc;
  }
  void _compute_space();
  // The shared state's fields, for the storage variants.
  log_shared_info_t& sh() { return *_shared; }
  // True when partition num can take a slot without freeing one the latest
  // checkpoint still needs.
  bool slot_free_for(uint32_t num) const;

  char* _master_buf;
  bool _starting = false;
  findings_t _found;
  int _curr_index = -1;
  uint32_t _curr_num = 1;
  int _readbufsize;
  int _writebufsize;
  char* _readbuf;
  log_buf* _writebuf = nullptr;
  bool _strict = false;
};
