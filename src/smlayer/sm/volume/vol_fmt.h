// Stored forms of a volume: the geometry of a formatted volume, its text
// header block, the 20-byte extent entries of the extent-link pages, the
// 12-byte store entries of the store-node pages and the 12-byte body of a
// logged store operation. vol_t (vol.h) reads and writes volumes only
// through what is declared here; every integer is big-endian on disk.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_base.h"
#include "base/sm_errors.h"
#include "base/sm_s.h"
#include "lid_t.h"
#include "page/pmap.h"
#include "w_endian.h"
#include "w_rc.h"

// Geometry. A page is 8192 bytes; an extent is 8 consecutive pages, extent n
// holding pages 8n to 8n + 7.
//
// Layout of a formatted volume of num_exts extents, with
// E = (num_exts - 1) / 405 + 1 extent-link pages and
// S = (num_exts - 1) / 676 + 1 store-node pages:
//
//   Pages               Content
//   0                   header page: the header block at byte 512, and on a
//                       volume in a Unix file a second copy at byte 0
//   1 .. E              extent-link pages: extent n is entry n % 405 of page
//                       1 + n / 405
//   E+1 .. E+S          store-node pages: store s is entry s % 676 of page
//                       E + 1 + s / 676
//   E+S+1 .. 8 hdr-1    rest of the header extents, never allocated
//   from 8 hdr_exts     data extents hdr_exts .. num_exts - 1
//
// hdr_exts = (E + S) / 8 + 1. Extent 0 is always a header extent, so 0 ends
// every extent chain.
struct vol_layout_t {
  static constexpr uint32_t page_sz = 8192;
  static constexpr uint32_t ext_sz = 8;
  static constexpr uint32_t exts_on_page = 405;    // extent entries per extent-link page
  static constexpr uint32_t stores_on_page = 676;  // store entries per store-node page

  uint32_t num_exts = 0;
  uint32_t ext_pages = 0;    // E
  uint32_t store_pages = 0;  // S
  uint32_t epid = 1;         // first extent-link page
  uint32_t spid = 0;         // first store-node page
  uint32_t hdr_exts = 0;

  // Precondition: num_exts >= 1.
  static vol_layout_t of(uint32_t num_exts);

  static uint32_t pid2ext(uint32_t page) { return page / ext_sz; }
  static uint32_t ext2pid(uint32_t ext) { return ext * ext_sz; }
};

// The header block: 4096 bytes of text, padded with NUL bytes. Nine lines,
// each a fixed prefix, a decimal value and "\n":
//
//   Line  Prefix                        Value
//   1     "%% ORMEL VOLUME VERSION "    format version (13)
//   2     "%% device quota(KB)  : "     size of the device in KB
//   3     "%% volume_id         : "     logical volume id, "a.b.c.d:low"
//   4     "%% ext_size          : "     pages per extent (0 on an empty device)
//   5     "%% num_exts          : "     number of extents
//   6     "%% hdr_exts          : "     header extents
//   7     "%% epid              : "     first extent-link page
//   8     "%% spid              : "     first store-node page
//   9     "%% page_sz           : "     8192
//   10    "%% log_id            : "     the log's identity, 16 hex digits
//   11    "%% log_seen          : "     a log position, "hi.lo"
//
// Lines 10 and 11 are there once a log has used the volume (log_id not 0):
// the identity of the log the volume belongs to and a position that log had
// made durable when the line was written, at or above the LSN of every page
// written to the volume before. They lie in what was the block's NUL
// padding, so a header without them is one written before volumes knew
// their log, and a reader that stops after line 9 reads the rest as ever:
// the format stays 13.
//
// The block lies at byte 512 of the device (and at byte 0 too on a file).
// Reading skips each prefix by its length without comparing it.
class volhdr_t {
 public:
  static constexpr uint32_t block_size = 4096;
  static constexpr uint32_t block_offset = 512;
  static constexpr uint32_t format_version_now = 13;

  uint32_t format_version() const { return _format_version; }
  void set_format_version(uint32_t v) { _format_version = v; }
  // Kept in 64 bits: a device of 4 TiB or more has a quota beyond 32 bits.
  uint64_t device_quota_KB() const { return _device_quota_KB; }
  void set_device_quota_KB(uint64_t v) { _device_quota_KB = v; }
  const lvid_t& lvid() const { return _lvid; }
  void set_lvid(const lvid_t& v) { _lvid = v; }
  uint32_t ext_size() const { return _ext_size; }
  void set_ext_size(uint32_t v) { _ext_size = v; }
  uint32_t epid() const { return _epid; }
  void set_epid(uint32_t v) { _epid = v; }
  uint32_t spid() const { return _spid; }
  void set_spid(uint32_t v) { _spid = v; }
  uint32_t num_exts() const { return _num_exts; }
  void set_num_exts(uint32_t v) { _num_exts = v; }
  uint32_t hdr_exts() const { return _hdr_exts; }
  void set_hdr_exts(uint32_t v) { _hdr_exts = v; }
  uint32_t page_sz() const { return _page_sz; }
  void set_page_sz(uint32_t v) { _page_sz = v; }
  // 0: no log has used the volume yet (lines 10 and 11 absent).
  uint64_t log_id() const { return _log_id; }
  const lsn_t& log_seen() const { return _log_seen; }
  void set_log(uint64_t id, const lsn_t& seen) {
    _log_id = id;
    _log_seen = seen;
  }

  // Writes the nine lines into block (block_size bytes), NUL-padded.
  // fcOS when they do not fit (they always do for valid numbers).
  w_rc_t format_block(char* block) const;
  // Parses a block. False when the text does not parse (lines 10 and 11
  // are either both there or the block ends after line 9); the fields
  // parsed before the failure are kept. The page size and version are not
  // checked.
  bool parse_block(const char* block);
  // The block is a volume header this system can use: parsed, page size
  // 8192 and format version 13.
  bool is_good() const {
    return _page_sz == vol_layout_t::page_sz && _format_version == format_version_now;
  }
  // A volume's geometry as this system formats it: 8 pages per extent, at
  // least one extent, and header extents, first extent-link page and first
  // store-node page as vol_layout_t::of(num_exts) gives them. A header read
  // from disk is checked with this before a volume is mounted from it.
  bool has_volume_layout() const;

 private:
  uint32_t _format_version = 0;
  uint64_t _device_quota_KB = 0;
  lvid_t _lvid;
  uint32_t _ext_size = 0;
  uint32_t _epid = 0;
  uint32_t _spid = 0;
  uint32_t _num_exts = 0;
  uint32_t _hdr_exts = 0;
  uint32_t _page_sz = 0;
  uint64_t _log_id = 0;
  lsn_t _log_seen;
};

// Extent entry, 20 bytes on an extent-link page (entry k of the page's one
// record at bytes 20k .. 20k + 19):
//
//   Byte  Size  Field
//   0     1     pmap: bit i set when page i of the extent is allocated
//   1     1     filler (0)
//   2     2     filler (0)
//   4     4     next: next extent of the owner's chain, 0 = last
//   8     4     prev: previous extent of the owner's chain, 0 = first
//   12    4     owner: store number, 0 = free extent
//   16    4     pspacemap: free-space bucket of page i in bits 4i .. 4i + 3
//
// An extent is free exactly when owner is 0; a freed extent keeps next and
// pspacemap. The in-memory value is in the machine's order.
struct extlink_t {
  static constexpr int size = 20;
  static constexpr int pspacemap_off = 16;

  Pmap pmap;
  uint32_t next = 0;
  uint32_t prev = 0;
  uint32_t owner = 0;
  uint32_t pspacemap = 0xFFFFFFFF;  // every page in bucket 15

  int num_set() const { return pmap.num_set(); }
  int bucket(int page_index) const { return (pspacemap >> (4 * page_index)) & 0xF; }

  static extlink_t load(const uint8_t* p) {
    extlink_t e;
    e.pmap.bits = p[0];
    e.next = w_be::load32(p + 4);
    e.prev = w_be::load32(p + 8);
    e.owner = w_be::load32(p + 12);
    e.pspacemap = w_be::load32(p + 16);
    return e;
  }
  void store(uint8_t* p) const {
    p[0] = pmap.bits;
    p[1] = 0;
    w_be::store16(p + 2, 0);
    w_be::store32(p + 4, next);
    w_be::store32(p + 8, prev);
    w_be::store32(p + 12, owner);
    w_be::store32(p + 16, pspacemap);
  }
  bool operator==(const extlink_t& o) const {
    return pmap.bits == o.pmap.bits && next == o.next && prev == o.prev && owner == o.owner &&
           pspacemap == o.pspacemap;
  }
};

// " num_set:n owner:o prev:p next:x".
std::ostream& operator<<(std::ostream&, const extlink_t&);

// Store entry, 12 bytes on a store-node page (entry k of the page's one
// record at bytes 12k .. 12k + 11); store s is entry s:
//
//   Byte  Size  Field
//   0     4     head: first extent of the store's chain, 0 = entry free
//   4     2     eff: fill factor in percent
//   6     2     flags: smlevel_0::store_flag_t
//   8     2     deleting: smlevel_0::store_deleting_t
//   10    2     filler (0)
struct stnode_t {
  static constexpr int size = 12;

  uint32_t head = 0;
  uint16_t eff = 0;
  uint16_t flags = 0;
  uint16_t deleting = 0;

  static stnode_t load(const uint8_t* p) {
    stnode_t s;
    s.head = w_be::load32(p);
    s.eff = w_be::load16(p + 4);
    s.flags = w_be::load16(p + 6);
    s.deleting = w_be::load16(p + 8);
    return s;
  }
  void store(uint8_t* p) const {
    w_be::store32(p, head);
    w_be::store16(p + 4, eff);
    w_be::store16(p + 6, flags);
    w_be::store16(p + 8, deleting);
    w_be::store16(p + 10, 0);
  }
  bool operator==(const stnode_t&) const = default;
};

// The body of a store-operation log record and the argument of
// vol_t::store_operation, 12 bytes:
//
//   Byte  Size  Field
//   0     4     snum: store number
//   4     2     op: smlevel_0::store_operation_t
//   6     2     filler (0)
//   8     4     operands by op:
//                 t_delete_store     0, 0
//                 t_create_store     new flags (8-9), fill factor (10-11)
//                 t_set_deleting     new deleting (8-9), old deleting (10-11)
//                 t_set_store_flags  new flags (8-9), old flags (10-11)
//                 t_set_first_ext    first extent (8-11)
class store_operation_param {
 public:
  using store_flag_t = smlevel_0::store_flag_t;
  using store_deleting_t = smlevel_0::store_deleting_t;
  using store_operation_t = smlevel_0::store_operation_t;

  store_operation_param(uint32_t snum, store_operation_t op) { _init(snum, op, 0); }
  store_operation_param(uint32_t snum, store_operation_t op, store_flag_t flags, uint16_t eff) {
    _init(snum, op, (uint32_t{static_cast<uint16_t>(flags)} << 16) | eff);
  }
  store_operation_param(uint32_t snum, store_operation_t op, store_deleting_t new_value,
                        store_deleting_t old_value) {
    _init(snum, op,
          (uint32_t{static_cast<uint16_t>(new_value)} << 16) | static_cast<uint16_t>(old_value));
  }
  store_operation_param(uint32_t snum, store_operation_t op, store_flag_t new_flags,
                        store_flag_t old_flags) {
    _init(snum, op,
          (uint32_t{static_cast<uint16_t>(new_flags)} << 16) | static_cast<uint16_t>(old_flags));
  }
  store_operation_param(uint32_t snum, store_operation_t op, uint32_t first_ext) {
    _init(snum, op, first_ext);
  }
  // From the 12 stored bytes (a log record's body).
  explicit store_operation_param(const uint8_t* bytes) {
    for (int i = 0; i < 12; i++) _b[i] = bytes[i];
  }

  uint32_t snum() const { return w_be::load32(_b); }
  store_operation_t op() const { return static_cast<store_operation_t>(w_be::load16(_b + 4)); }
  store_flag_t new_store_flags() const { return static_cast<store_flag_t>(w_be::load16(_b + 8)); }
  store_flag_t old_store_flags() const { return static_cast<store_flag_t>(w_be::load16(_b + 10)); }
  store_deleting_t new_deleting_value() const {
    return static_cast<store_deleting_t>(w_be::load16(_b + 8));
  }
  store_deleting_t old_deleting_value() const {
    return static_cast<store_deleting_t>(w_be::load16(_b + 10));
  }
  uint16_t eff() const { return w_be::load16(_b + 10); }
  uint32_t first_ext() const { return w_be::load32(_b + 8); }
  void set_old_store_flags(store_flag_t f) { w_be::store16(_b + 10, static_cast<uint16_t>(f)); }
  void set_old_deleting_value(store_deleting_t d) {
    w_be::store16(_b + 10, static_cast<uint16_t>(d));
  }

  static constexpr int size() { return 12; }
  const uint8_t* bytes() const { return _b; }

 private:
  void _init(uint32_t snum, store_operation_t op, uint32_t operands) {
    w_be::store32(_b, snum);
    w_be::store16(_b + 4, static_cast<uint16_t>(op));
    w_be::store16(_b + 6, 0);
    w_be::store32(_b + 8, operands);
  }

  uint8_t _b[12];
};

// "snum=7, op=set_store_flags, newFlags=|regular|, oldFlags=|tmp|" and the
// like, as log dumps print it.
std::ostream& operator<<(std::ostream&, const store_operation_param&);
