// Log sequence numbers, page, record, extent and store-or-page ids: the small
// values that name a position in the log and the things on a volume. LSNs and
// page ids appear in every page header (big-endian there, see page.h) and in
// log records.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "lid_t.h"
#include "vid_t.h"

// A position in the log: partition number, then byte offset within it,
// ordered high part first.
class lsn_t {
 public:
  constexpr lsn_t() = default;
  constexpr lsn_t(uint32_t hi, uint32_t lo) : _hi(hi), _lo(lo) {}

  constexpr uint32_t hi() const { return _hi; }
  constexpr uint32_t lo() const { return _lo; }
  constexpr uint64_t value() const { return (uint64_t{_hi} << 32) | _lo; }
  // Set once a partition number is: partition 0 is never used.
  constexpr explicit operator bool() const { return _hi != 0; }

  // Moves within the partition: the partition number never changes.
  void advance(int32_t d) { _lo += static_cast<uint32_t>(d); }
  // The next byte position, carrying into the next partition; running out
  // of partition numbers is fatal.
  void increment();

  // The distance from o to this position within one partition. When o lies
  // in the next partition the result is this position's offset; any other
  // pair gives -1.
  constexpr int32_t operator-(const lsn_t& o) const {
    if (_hi == o._hi) return static_cast<int32_t>(_lo - o._lo);
    if (_hi + 1 == o._hi) return static_cast<int32_t>(_lo);
    return -1;
  }

  constexpr bool operator==(const lsn_t&) const = default;
  constexpr auto operator<=>(const lsn_t& o) const { return value() <=> o.value(); }

  static const lsn_t null;
  static const lsn_t max;

 private:
  uint32_t _hi = 0;
  uint32_t _lo = 0;
};

inline constexpr lsn_t lsn_t::null{0, 0};
// Both halves are 2^31 - 1: above every position the log hands out.
inline constexpr lsn_t lsn_t::max{0x7FFFFFFF, 0x7FFFFFFF};

// "hi.lo" in unsigned decimals.
std::ostream& operator<<(std::ostream&, const lsn_t&);
// An unsigned number, any one non-blank character, an unsigned number. On
// failure the stream fails and the lsn is left as it was.
std::istream& operator>>(std::istream&, lsn_t&);

// A page of a volume: the store it belongs to and its page number within the
// volume. A page id is set (true) when its volume number is not 0.
struct lpid_t {
  stid_t _stid;
  uint32_t page = 0;

  constexpr lpid_t() = default;
  constexpr lpid_t(const stid_t& s, uint32_t p) : _stid(s), page(p) {}
  constexpr lpid_t(vid_t v, uint32_t store, uint32_t p) : _stid(v, store), page(p) {}

  constexpr vid_t vol() const { return _stid.vol; }
  constexpr uint32_t store() const { return _stid.store; }
  constexpr const stid_t& stid() const { return _stid; }
  void set_vol(vid_t v) { _stid.vol = v; }
  // A page of a volume of another server.
  bool is_remote() const { return _stid.vol.is_alias(); }

  constexpr explicit operator bool() const { return static_cast<uint16_t>(_stid.vol) != 0; }
  constexpr bool operator==(const lpid_t& o) const { return _stid == o._stid && page == o.page; }
  // Pages order only within one store: across stores both are false.
  constexpr bool operator<=(const lpid_t& o) const { return _stid == o._stid && page <= o.page; }
  constexpr bool operator>=(const lpid_t& o) const { return _stid == o._stid && page >= o.page; }

  static const lpid_t null;
  // Stand for "after the last page" and "before the first page" of a store
  // in page allocation; only their addresses are meaningful.
  static const lpid_t eof;
  static const lpid_t bof;
};

// Volume number xor (page + 113).
inline uint32_t hash(const lpid_t& p) {
  return static_cast<uint32_t>(static_cast<uint16_t>(p.vol())) ^ (p.page + 113u);
}

inline uint32_t hash(vid_t v) { return static_cast<uint16_t>(v); }

// "p(vol.store.page)".
std::ostream& operator<<(std::ostream&, const lpid_t&);
// Reads that form item by item, each field as it comes: a stream that fails
// keeps what was read before; other punctuation than "p(..)" sets the bad
// state. Numbers are plain decimal digits within the field's width.
std::istream& operator>>(std::istream&, lpid_t&);

struct shrid_t;

// A record: its page and its slot on that page.
struct rid_t {
  lpid_t pid;
  int16_t slot = 0;

  constexpr rid_t() = default;
  constexpr rid_t(const lpid_t& p, int16_t s) : pid(p), slot(s) {}
  constexpr rid_t(vid_t v, const shrid_t& s);

  constexpr vid_t vol() const { return pid.vol(); }
  constexpr const stid_t& stid() const { return pid.stid(); }
  constexpr bool operator==(const rid_t& o) const { return pid == o.pid && slot == o.slot; }

  static const rid_t null;
};

inline constexpr rid_t rid_t::null{};

// "r(vol.store.page.slot)", the slot signed.
std::ostream& operator<<(std::ostream&, const rid_t&);
// Reads that form as the page id reader does; punctuation "r(...)".
std::istream& operator>>(std::istream&, rid_t&);

// A record named without its volume: page and store number and slot.
struct shrid_t {
  uint32_t page = 0;
  uint32_t store = 0;
  int16_t slot = 0;

  constexpr shrid_t() = default;
  constexpr shrid_t(uint32_t p, uint32_t st, int16_t sl) : page(p), store(st), slot(sl) {}
  constexpr explicit shrid_t(const rid_t& r)
      : page(r.pid.page), store(r.pid.store()), slot(r.slot) {}

  constexpr bool operator==(const shrid_t& o) const {
    return page == o.page && store == o.store && slot == o.slot;
  }
};

constexpr rid_t::rid_t(vid_t v, const shrid_t& s) : pid(v, s.store, s.page), slot(s.slot) {}

// A page of a store named without its volume.
struct spid_t {
  uint32_t page = 0;
  uint32_t store = 0;

  constexpr spid_t() = default;
  constexpr spid_t(uint32_t p, uint32_t st) : page(p), store(st) {}
  constexpr explicit spid_t(const lpid_t& p) : page(p.page), store(p.store()) {}

  constexpr bool operator==(const spid_t& o) const { return page == o.page && store == o.store; }
};

// A store named by its logical id: the logical volume and the serial.
struct lstid_t {
  lvid_t lvid;
  serial_t serial;

  constexpr lstid_t() = default;
  constexpr lstid_t(const lvid_t& l, const serial_t& s) : lvid(l), serial(s) {}
  // Serial counter, on disk, remote when asked.
  constexpr lstid_t(uint32_t address, uint32_t number, uint32_t counter, bool remote)
      : lvid(address, number), serial(counter, remote) {}

  constexpr bool operator==(const lstid_t& o) const { return lvid == o.lvid && serial == o.serial; }
};

// "sr(store.page.slot)": the store comes before the page.
std::ostream& operator<<(std::ostream&, const shrid_t&);
// Reads that form as the page id reader does; punctuation "sr(..)".
std::istream& operator>>(std::istream&, shrid_t&);

// An extent of a volume: extent n holds pages 8n to 8n + 7.
struct extid_t {
  vid_t vol;
  uint32_t ext = 0;

  constexpr extid_t() = default;
  constexpr extid_t(vid_t v, uint32_t e) : vol(v), ext(e) {}
  constexpr bool operator==(const extid_t& o) const { return vol == o.vol && ext == o.ext; }
};

// "x(vol.ext)".
std::ostream& operator<<(std::ostream&, const extid_t&);

// A store, or a one-page store named by its page: page 0 means the store.
struct stpgid_t {
  stid_t stid;
  uint32_t page = 0;

  constexpr stpgid_t() = default;
  constexpr stpgid_t(const stid_t& s) : stid(s) {}
  constexpr stpgid_t(const lpid_t& p) : stid(p.stid()), page(p.page) {}
  constexpr stpgid_t(vid_t v, uint32_t store, uint32_t p) : stid(v, store), page(p) {}

  constexpr bool is_stid() const { return page == 0; }
  constexpr vid_t vol() const { return stid.vol; }
  constexpr uint32_t store() const { return stid.store; }
  constexpr operator stid_t() const { return stid; }
  constexpr lpid_t lpid() const { return lpid_t(stid, page); }
  constexpr bool operator==(const stpgid_t& o) const { return stid == o.stid && page == o.page; }
};
