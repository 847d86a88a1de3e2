// Log sequence numbers and page ids: the two small values that name a
// position in the log and a page of a volume. Both appear in every page
// header (big-endian there, see page.h) and in log records.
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
