// The abstract base of the write-ahead log and the one shared log state
// (current, durable and master LSNs, partition limits, space estimate) that
// the log manager front (log.h) and the partitioned log it owns
// (srv_log.h) both see. Also the text of the master checkpoint reference,
// the log format version check, the raw-device test and the refusal of a
// start on a log that cannot be recovered.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "log/logrec.h"
#include "w_rc.h"

// The shared log state. One instance per process; every change is made by
// the partitioned log while the caller holds the log manager's mutex, and
// readers take it without locking.
struct log_shared_info_t {
  uint32_t _log_corruption = 0;  // while set, inserted records are damaged (a test aid)
  uint32_t _limit = 0;           // bytes of one partition
  uint32_t _data_limit = 0;      // _limit less a skip record: the highest end of a record
  lsn_t _curr_lsn;               // the LSN the next record receives
  lsn_t _durable_lsn;            // every byte below is on disk
  lsn_t _master_lsn;             // begin record of the latest complete checkpoint
  lsn_t _old_master_lsn;         // the master before that
  lsn_t _min_chkpt_rec_lsn;      // the lowest LSN the latest checkpoint still needs
  // Estimate of the bytes that can still be written. 64 bits: the sum over
  // eight partitions of up to 2 GB each does not fit 32.
  int64_t _space_left = 0;
};

class log_base {
 public:
  log_base();
  virtual void check_wal(const lsn_t&) {}
  virtual void compute_space() {}
  virtual ~log_base();
  // Installs the master checkpoint whose durable reference
  // write_master_ref, called first with the same arguments, has made.
  virtual void set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) = 0;
  // Makes the durable reference to a master (its marker), dropping the old
  // one; without the manager's mutex.
  virtual void write_master_ref(const lsn_t&, const lsn_t&, const lsn_t&) {}
  virtual w_rc_t insert(logrec_t& r, lsn_t* ret) = 0;
  virtual w_rc_t compensate(const lsn_t& orig, const lsn_t& undo) = 0;
  virtual w_rc_t fetch(lsn_t& lsn, logrec_t*& rec, lsn_t* next) = 0;
  virtual w_rc_t flush(const lsn_t& lsn) = 0;
  virtual w_rc_t scavenge(const lsn_t& min_rec, const lsn_t& min_xct) = 0;

  const lsn_t& curr_lsn() const { return _shared->_curr_lsn; }
  const lsn_t& durable_lsn() const { return _shared->_durable_lsn; }
  const lsn_t& master_lsn() const { return _shared->_master_lsn; }
  const lsn_t& old_master_lsn() const { return _shared->_old_master_lsn; }
  const lsn_t& min_chkpt_rec_lsn() const { return _shared->_min_chkpt_rec_lsn; }
  int64_t space_left() const { return _shared->_space_left; }
  uint32_t limit() const { return _shared->_limit; }
  uint32_t logDataLimit() const { return _shared->_data_limit; }

  // The smallest of the master, the checkpoint minimum and the arguments.
  lsn_t global_min_lsn() const;
  lsn_t global_min_lsn(const lsn_t& a) const;
  lsn_t global_min_lsn(const lsn_t& a, const lsn_t& b) const;

  void start_log_corruption() { _shared->_log_corruption = 1; }

  // raw: path names a raw (character or block) device. Fails when path
  // cannot be opened.
  static w_rc_t check_raw_device(const char* path, bool& raw);
  // Accepts major == version_major with minor <= version_minor, and 1.0:
  // the marker of a log of format 1 or 2, which its records tell apart.
  static w_rc_t check_version(uint32_t major, uint32_t minor);
  // "v3.0_12.3456_11.80" (or old style "12.3456.11.80"); no terminator.
  static void create_master_chkpt_string(std::ostream& s, const lsn_t& master, const lsn_t& min,
                                         bool old_style = false);
  // *major, when given, receives the major version the text names (1 for
  // the old style), also when check_version refuses it.
  static w_rc_t parse_master_chkpt_string(std::istream& s, lsn_t& master, lsn_t& min,
                                          bool& old_style, uint32_t* major = nullptr);

  // The log's format, the major version of its marker and the format its
  // own master records name:
  //   1  records carry no check (marker "v1.0"): refused;
  //   2  records sealed with a check, no master record (marker "v1.0"):
  //      read as they are;
  //   3  master records after each checkpoint, skip records that tell how
  //      far the log was durable and whether the partition was closed for
  //      the next, device names kept relative to the log's parent folder.
  static constexpr uint32_t format = 3;
  static constexpr uint32_t version_major = format;
  static constexpr uint32_t version_minor = 0;

  // A start on this log is refused: line says what is wrong, where, and
  // what to do. It is written to the error log, the first of a start is
  // kept for the process to report (the storage manager's start ends with
  // status 1 on it), and err is returned.
  static w_rc_t refuse(const std::string& line, uint32_t err = fcINTERNAL);
  // The line kept, "" when no start was refused.
  static const std::string& refusal();
  static void forget_refusal();

  // The name under which the log records the device at path: relative to
  // the folder that holds the log directory when the device lies in it,
  // so that the folder may be moved or copied whole; else absolute. Names
  // are kept as given while no directory log is open (a raw log).
  static std::string recorded_device(const char* path);
  // The path of the device the log names name (either form; names logged
  // before format 3 were kept as given, which is read the same way).
  static std::string device_path(const char* name);
  // The folder that holds the log directory ("" for none); set when a
  // directory log starts.
  static void set_parent_folder(const std::string& folder);

  // The identity of a directory log: a random number kept in the file
  // "identity" of its directory and written into the header of every
  // volume the log is used with (with a position it made durable), so that
  // a start on a log that is not the volumes' own is refused. A log holds
  // no identity until the first volume takes one (take_identity), and a
  // log on a raw device keeps none (kept is false: volumes are not
  // checked against it).
  struct identity_t {
    bool kept = false;
    uint64_t id = 0;
    // The directory held no partition when the log started: a new log.
    bool made_now = false;
  };
  static const identity_t& identity();
  // For each volume (by its logical id, high word first), the position the
  // log last wrote into its header at a mount or a dismount. Kept in the
  // identity file after the identity, one line a volume, so that a device
  // put back from an older copy is told from one dismounted earlier even
  // after a clean shutdown, when no checkpoint names it.
  using positions_t = std::map<uint64_t, lsn_t>;
  // Set by a directory log's start: the directory and what it found there.
  static void set_identity(const std::string& dir, uint64_t id, bool made_now,
                           const positions_t& positions = {});
  // The identity, made now (durable before it returns) when the log has
  // none yet.
  static w_rc_t take_identity(uint64_t& id);
  // The position recorded for volume vol, null when none is.
  static lsn_t recorded_position(uint64_t vol);
  // Records at for volume vol in the identity file (durable before it
  // returns). Nothing for a log that keeps no identity or has none yet.
  static w_rc_t record_position(uint64_t vol, const lsn_t& at);
  // The identity file of the log directory dir; its name is no partition's
  // and no marker's, so the log's start passes it by.
  static std::string identity_path(const std::string& dir);
  // Reads the identity file of dir: 0 when there is none; an error when it
  // is there but cannot be read, holds no identity or a volume's line that
  // does not parse. A file of the identity alone holds no positions.
  static w_rc_t read_identity(const std::string& dir, uint64_t& id,
                              positions_t* positions = nullptr);

  // The shared state, for tests and the start-up of a log.
  static log_shared_info_t _shared_log_info;

 protected:
  log_shared_info_t* _shared;
};

// Where the log writes its messages: the storage manager's error log, or the
// standard error stream when the process has none. Priorities and ends of
// entries are the error log's manipulators (error_prio, info_prio, flushl).
std::ostream& log_errlog();

// Bytes the log reads and writes, for the disk-usage view.
struct log_stats_t {
  uint32_t reads = 0;
  uint32_t bytes_read = 0;
  uint32_t writes = 0;
  uint32_t bytes_written = 0;
};
