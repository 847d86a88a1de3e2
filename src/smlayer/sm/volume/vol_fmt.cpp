// The volume's stored forms: layout arithmetic, the text header block and
// the printed forms of extent entries and store operations (vol_fmt.h).
#include "volume/vol_fmt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "text_in.h"

// Each count rounds up by dividing num_exts - 1 and adding 1, so 405 extents give 404 / 405 + 1 =
// 1 link page and 406 give 2. With 0 the subtraction would wrap, hence the assertion.
vol_layout_t vol_layout_t::of(uint32_t num_exts) {
  w_assert(num_exts >= 1);
  vol_layout_t l;
  l.num_exts = num_exts;
  l.ext_pages = (num_exts - 1) / exts_on_page + 1;
  l.store_pages = (num_exts - 1) / stores_on_page + 1;
  l.epid = 1;
  l.spid = l.ext_pages + 1;
  // Pages 0 to E + S must be covered, which is E + S + 1 pages rounded up to whole extents: E + S
  // = 7 gives 1 extent, 8 gives 2.
  l.hdr_exts = (l.ext_pages + l.store_pages) / ext_sz + 1;
  return l;
}

namespace {

// The prefixes in line order; their lengths are what reading skips.
constexpr const char* kPrefix[11] = {
    "%% ORMEL VOLUME VERSION ", "%% device quota(KB)  : ", "%% volume_id         : ",
    "%% ext_size          : ",  "%% num_exts          : ", "%% hdr_exts          : ",
    "%% epid              : ",  "%% spid              : ", "%% page_sz           : ",
    "%% log_id            : ",  "%% log_seen          : ",
};

// Reads a block in place, stopping at its end even when no NUL ends it.
class block_buf : public std::streambuf {
 public:
  // setg takes char*, so the const is cast off; the buffer is used for reading alone. Once the get
  // area is used up, the inherited underflow reports end of file.
  explicit block_buf(const char* b) {
    char* p = const_cast<char*>(b);
    setg(p, p, p + volhdr_t::block_size);
  }
};

// Skips exactly n characters; false when the block ends first.
bool skip(std::istream& is, int n) {
  // ignore sets eofbit when the block runs out early, and takes nothing from a stream that has
  // already failed; both make the result false.
  is.ignore(n);
  return is.good() && is.gcount() == n;
}

bool read_u32(std::istream& is, uint32_t& v) { return w_text::read_u32(is, v); }

}  // namespace

w_rc_t volhdr_t::format_block(char* block) const {
  std::memset(block, 0, block_size);
  std::ostringstream o;
  o << kPrefix[0] << _format_version << '\n'
    << kPrefix[1] << _device_quota_KB << '\n'
    << kPrefix[2] << _lvid << '\n'
    << kPrefix[3] << _ext_size << '\n'
    << kPrefix[4] << _num_exts << '\n'
    << kPrefix[5] << _hdr_exts << '\n'
    << kPrefix[6] << _epid << '\n'
    << kPrefix[7] << _spid << '\n'
    << kPrefix[8] << _page_sz << '\n';
  // The identity is zero-padded to 16 digits because parse_block accepts exactly that length; the
  // 17th byte of id holds the NUL.
  if (_log_id != 0) {
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(_log_id));
    o << kPrefix[9] << id << '\n' << kPrefix[10] << _log_seen.hi() << '.' << _log_seen.lo() << '\n';
  }
  const std::string text = o.str();
  // Refusing a text of exactly block_size keeps at least one NUL behind it. On this return the
  // block is all NUL, since the text is copied in afterwards.
  if (!o || text.size() >= block_size) return RC(fcOS);
  std::memcpy(block, text.data(), text.size());
  return RCOK;
}

bool volhdr_t::parse_block(const char* block) {
  block_buf buf(block);
  std::istream is(&buf);
  uint64_t quota = 0;
  // From the second prefix on, the newline left by the previous value counts among the skipped
  // characters, so the last space of the prefix remains for the value's reader to pass over.
  bool ok = skip(is, static_cast<int>(std::strlen(kPrefix[0]))) && read_u32(is, _format_version) &&
            skip(is, static_cast<int>(std::strlen(kPrefix[1]))) &&
            w_text::read_unsigned(is, UINT64_MAX, quota);
  if (ok) _device_quota_KB = quota;
  ok = ok && skip(is, static_cast<int>(std::strlen(kPrefix[2]))) && (is >> std::ws >> _lvid);
  // The order must match kPrefix[3] to kPrefix[8], as i picks both the prefix and the field.
  uint32_t* const rest[6] = {&_ext_size, &_num_exts, &_hdr_exts, &_epid, &_spid, &_page_sz};
  for (int i = 0; ok && i < 6; i++) {
    ok = skip(is, static_cast<int>(std::strlen(kPrefix[3 + i]))) && read_u32(is, *rest[i]);
  }
  // Cleared before the returns below, so an object that is parsed into again does not keep the log
  // of an earlier block.
  _log_id = 0;
  _log_seen = lsn_t::null;
  if (!ok) return false;
  // After line 9's newline: the padding, or lines 10 and 11.
  if (is.get() != '\n') return false;
  const int next = is.peek();
  if (next == std::char_traits<char>::eof() || next == 0) return true;
  std::string id;
  uint32_t hi = 0, lo = 0;
  ok = skip(is, static_cast<int>(std::strlen(kPrefix[9]))) && (is >> id) && id.size() == 16 &&
       id.find_first_not_of("0123456789abcdef") == std::string::npos &&
       skip(is, static_cast<int>(std::strlen(kPrefix[10]) + 1)) && read_u32(is, hi) &&
       is.get() == '.' && read_u32(is, lo);
  if (!ok) return false;
  _log_id = std::strtoull(id.c_str(), nullptr, 16);
  _log_seen = lsn_t(hi, lo);
  // An identity of 0 is never written: it would read as a header without one.
  return _log_id != 0;
}

bool volhdr_t::has_volume_layout() const {
  // Zero extents must be refused before the call of of(), which asserts at least one.
  if (_ext_size != vol_layout_t::ext_sz || _num_exts == 0) return false;
  // Page numbers are 32-bit: num_exts * 8 pages must be countable.
  if (_num_exts > UINT32_MAX / vol_layout_t::ext_sz) return false;
  const vol_layout_t l = vol_layout_t::of(_num_exts);
  return _hdr_exts == l.hdr_exts && _epid == l.epid && _spid == l.spid;
}

std::ostream& operator<<(std::ostream& o, const extlink_t& e) {
  return o << " num_set:" << e.num_set() << " owner:" << e.owner << " prev:" << e.prev
           << " next:" << e.next;
}

std::ostream& operator<<(std::ostream& o, const store_operation_param& p) {
  o << "snum=" << p.snum() << ", op=" << p.op();
  // The operand bytes mean different things for each op, so op selects the accessors. Without a
  // matching case, as for t_delete_store, the line ends after op.
  switch (p.op()) {
    case smlevel_0::t_create_store:
      o << ", flags=" << p.new_store_flags() << ", eff=" << p.eff();
      break;
    case smlevel_0::t_set_deleting:
      o << ", newValue=" << p.new_deleting_value() << ", oldValue=" << p.old_deleting_value();
      break;
    case smlevel_0::t_set_store_flags:
      o << ", newFlags=" << p.new_store_flags() << ", oldFlags=" << p.old_store_flags();
      break;
    case smlevel_0::t_set_first_ext:
      o << ", ext=" << p.first_ext();
      break;
    default:
      break;
  }
  return o;
}
