// Log sequence numbers, page, record, extent and store-or-page ids: the small
// values that name a position in the log and the things on a volume. LSNs and
// page ids appear in every page header (big-endian there, see page.h) and in
// log records.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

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

  constexpr bool operator==(const lsn_t&) const = default;
  constexpr auto operator<=>(const lsn_t& o) const { return value() <=> o.value(); }

  static const lsn_t null;
  static const lsn_t max;

 private:
  uint32_t _hi = 0;
  uint32_t _lo = 0;
};

inline constexpr lsn_t lsn_t::null{0, 0};
inline constexpr lsn_t lsn_t::max{0xFFFFFFFF, 0xFFFFFFFF};

// "hi.lo" in unsigned decimals.
std::ostream& operator<<(std::ostream&, const lsn_t&);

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

  constexpr explicit operator bool() const { return static_cast<uint16_t>(_stid.vol) != 0; }
  constexpr bool operator==(const lpid_t& o) const { return _stid == o._stid && page == o.page; }

  static const lpid_t null;
  // Stand for "after the last page" and "before the first page" of a store
  // in page allocation; only their addresses are meaningful.
  static const lpid_t eof;
  static const lpid_t bof;
};

// "p(vol.store.page)".
std::ostream& operator<<(std::ostream&, const lpid_t&);

// A record: its page and its slot on that page.
struct rid_t {
  lpid_t pid;
  int16_t slot = 0;

  constexpr rid_t() = default;
  constexpr rid_t(const lpid_t& p, int16_t s) : pid(p), slot(s) {}

  constexpr vid_t vol() const { return pid.vol(); }
  constexpr const stid_t& stid() const { return pid.stid(); }
  constexpr bool operator==(const rid_t& o) const { return pid == o.pid && slot == o.slot; }

  static const rid_t null;
};

inline constexpr rid_t rid_t::null{};

// "r(vol.store.page.slot)", the slot signed.
std::ostream& operator<<(std::ostream&, const rid_t&);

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

  constexpr bool is_stid() const { return page == 0; }
  constexpr vid_t vol() const { return stid.vol; }
  constexpr lpid_t lpid() const { return lpid_t(stid, page); }
  constexpr bool operator==(const stpgid_t& o) const { return stid == o.stid && page == o.page; }
};
