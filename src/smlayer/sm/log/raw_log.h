// A log on one raw device (or a file standing in for one): a 512-byte
// master block holding the master checkpoint text, then eight equal
// partition regions, partition n in region (n - 1) mod 8. Regions are never
// removed, only marked empty. Writes through the append handle are
// synchronous, so a force needs no separate sync.
//
//   offset          size  content
//   0               512   master text, v{major}.{minor}_{hi}.{lo}_{hi}.{lo}, NUL
//   512 + i * P     P     region i: records, a closing skip record, 8192-byte
//                         blocks; an empty region starts with a skip record
//                         whose LSN is null
//
// with P = ((D - 512) div 65536) * 8192 for a device of D bytes.
#pragma once

#include <cstdint>

#include "log/srv_log.h"

class raw_partition : public partition_t {
 public:
  raw_partition() = default;
  ~raw_partition() override = default;

  int fhdl_app() const override;
  int fhdl_rd() const override;
  void _clear() override {}
  w_rc_t open_for_read(uint32_t num, bool err_if_missing) override;
  void close(bool both) override;
  void destroy() override;
  void _flush(int) override {}
  bool sync_on_force() const override { return false; }
  w_rc_t peek(uint32_t num, bool recovery, int* fd) override;
  void set_fhdl_app(int) override {}

  void init(srv_log* owner, int index, int64_t start, int64_t end) {
    _init(owner);
    _index = index;
    _start = start;
    _size = -1;
    _eop = end;
  }
};

class raw_log : public srv_log {
 public:
  static constexpr int master_block = 512;

  static w_rc_t new_raw_log(raw_log*& out, const char* dev, int rdbufsize, int wrbufsize,
                            char* shmbase, bool reformat);
  ~raw_log() override;

  void _write_master(const lsn_t& master, const lsn_t& min) override;
  partition_t* i_partition(int index) const override;

  // The master text and its NUL into buf (len bytes; it must fit).
  static void _make_master_name(const lsn_t& master, const lsn_t& min, char* buf, int len);
  w_rc_t _read_master(lsn_t& master, lsn_t& min);

  // The one read handle and the one append handle of the device, shared by
  // all regions; -1 when closed.
  static int _fhdl_rd;
  static int _fhdl_app;

 private:
  friend class srv_log;  // _create
  raw_log(int rdbufsize, int wrbufsize, char* shmbase);
  w_rc_t _start(const char* dev, bool reformat);
  // The partition number a region's first record names, 0 for none.
  uint32_t _first_number(int index);

  mutable raw_partition _part[max_partitions];
  int _blocksize = master_block;
};
