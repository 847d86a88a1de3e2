// A log kept in a directory: partition n in the file "log.n", the master
// checkpoint reference in the name of an empty file "chk." + its text.
// Start-up finds the master (in the partitions' own copy when the marker is
// lost), checks that the partitions it needs are all there and whole, and
// tells a torn end of the newest partition from damage.
#pragma once

#include <cstdint>
#include <string>

#include "log/srv_log.h"

class unix_partition : public partition_t {
 public:
  unix_partition() = default;
  ~unix_partition() override;

  int fhdl_app() const override { return _fhdl_app; }
  int fhdl_rd() const override { return _fhdl_rd; }
  void _clear() override;
  w_rc_t open_for_read(uint32_t num, bool err_if_missing) override;
  void close(bool both) override;
  void destroy() override;
  void _flush(int fd) override;
  bool sync_on_force() const override { return true; }
  w_rc_t peek(uint32_t num, bool recovery, int* fd) override;
  void set_fhdl_app(int fd) override {
    _fhdl_app = fd;
    _filled = -1;
  }
  bool reserve(int fd) override;
  // Keeps the file written (with zeros) well beyond end: a sync of blocks
  // inside the file's size that were written before needs no update of the
  // file's size or block map, and costs a fraction of one that appends.
  // The file's length is durable before any write lies beyond it.
  void prepare_span(int fd, int64_t end) override;

  void init(srv_log* owner, int index) {
    _index = index;
    _init(owner);
  }

 private:
  int _fhdl_rd = -1;
  int _fhdl_app = -1;
  // Through _fhdl_app: the file is written up to here (its size when opened,
  // then the zeros of prepare_span); -1 while unknown.
  int64_t _filled = -1;
};

class unix_log : public srv_log {
 public:
  static constexpr const char* log_prefix = "log.";
  static constexpr const char* master_prefix = "chk.";

  static w_rc_t new_unix_log(unix_log*& out, const char* dir, int rdbufsize, int wrbufsize,
                             char* shmbase, bool reformat);
  ~unix_log() override;

  void _write_master(const lsn_t& master, const lsn_t& min) override;
  partition_t* i_partition(int index) const override;

  static void _make_log_name(uint32_t n, char* buf, int len);
  void _make_master_name(const lsn_t& master, const lsn_t& min, char* buf, int len,
                         bool old_style = false) const;
  static void destroy_file(uint32_t n, bool complain);
  bool _reserve_next() override;
  // Puts the reserved file in place as partition path; false when there is
  // none.
  bool take_reserved(const char* path);
  // The file that holds the next partition's space until it is needed; its
  // name is not a partition's, so start-up never reads it as one.
  static constexpr const char* reserved_name = "reserved";

 private:
  friend class srv_log;  // _create
  unix_log(int rdbufsize, int wrbufsize, char* shmbase);
  // The start-up steps; errors are damage that may not be repaired. Nothing
  // of the log is cut: the newest partition's torn end is written over by
  // the next force, once restart has read up to it.
  w_rc_t _start(const char* dir, bool reformat);

  mutable unix_partition _part[max_partitions];
  bool _next_reserved = false;
  // The path of the marker file in the directory, "" while there is none.
  std::string _master_file;
};
