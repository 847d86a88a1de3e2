// Log record header, type table, length rules, redo/undo dispatch and the
// one-line printed form. The record bodies are written by their own modules.
#include "log/logrec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "base/sm_base.h"
#include "page/pmap.h"
#include "volume/vol_fmt.h"
#include "w_base.h"
#include "w_check.h"
#include "w_error.h"
#include "w_rc.h"

w_fastnew_t logrec_t::_factory(logrec_t::max_sz, 8, "logrec_t", __LINE__, __FILE__);

void (*logrec_t::after_redo)(page_p*) = nullptr;
void (*logrec_t::after_undo)(const lsn_t&) = nullptr;

namespace {

struct type_info_t {
  const char* name;
  uint8_t cat;
};

// Indexed by type number; the category is the one the constructor sets.
constexpr type_info_t type_table[logrec_t::t_max_logrec] = {
    {"comment", 14},           {"compensate", 24},       {"skip", 1},
    {"chkpt_begin", 1},        {"chkpt_bf_tab", 1},      {"chkpt_xct_tab", 1},
    {"chkpt_dev_tab", 1},      {"chkpt_end", 1},         {"mount_vol", 4},
    {"dismount_vol", 4},       {"xct_freeing_space", 1}, {"xct_end", 1},
    {"xct_prepare_st", 4},     {"xct_prepare_lk", 4},    {"xct_prepare_alk", 4},
    {"xct_prepare_stores", 4}, {"xct_prepare_fi", 4},    {"alloc_pages_in_ext", 14},
    {"free_pages_in_ext", 14}, {"create_ext_list", 12},  {"free_ext_list", 12},
    {"set_ext_next", 12},      {"store_operation", 14},  {"page_init", 4},
    {"page_link", 6},          {"page_insert", 6},       {"page_remove", 6},
    {"page_format", 6},        {"page_mark", 6},         {"page_reclaim", 6},
    {"page_splice", 6},        {"page_shift", 6},        {"page_splicez", 6},
    {"page_set_byte", 6},      {"page_set_bit", 6},      {"page_clr_bit", 6},
    {"page_image", 4},         {"btree_purge", 14},      {"btree_insert", 14},
    {"btree_remove", 14},      {"rtree_insert", 14},     {"rtree_remove", 14},
    {"log_master", 1},
};

logrec_t::actions_t installed[logrec_t::t_max_logrec];

// The largest type number valid_header admits: more than are defined, so
// that a log written by a newer server is still readable.
constexpr unsigned max_plausible_type = 100;

[[noreturn]] void internal_error() { W_FATAL(fcINTERNAL); }

}  // namespace

logrec_t::logrec_t(const logrec_t& o) { *this = o; }

logrec_t& logrec_t::operator=(const logrec_t& o) {
  if (this != &o) {
    std::memcpy(_b, o._b, max_sz);
    w_be::store16(_b + 10, 0);
  }
  return *this;
}

lpid_t logrec_t::pid() const {
  return lpid_t(vid_t(w_be::load16(_b + 8)), w_be::load32(_b + 12), w_be::load32(_b + 16));
}

void logrec_t::set_pid(const lpid_t& pid) {
  w_be::store16(_b + 8, static_cast<uint16_t>(pid.vol()));
  w_be::store16(_b + 10, 0);
  w_be::store32(_b + 12, pid.store());
  w_be::store32(_b + 16, pid.page);
}

void logrec_t::zero_header() { std::memset(_b + 6, 0, hdr_sz - 6); }

void logrec_t::fill(const lpid_t* pid, uint16_t tag, uint32_t body_length) {
  set_pid(pid ? *pid : lpid_t::null);
  set_prev(lsn_t::null);
  w_be::store16(_b + 4, tag);
  const uint32_t rounded = (body_length + 3) & ~uint32_t{3};
  w_assert(body_length <= static_cast<uint32_t>(max_body) && rounded + min_len <= max_sz);
  std::memset(_b + hdr_sz + body_length, 0, rounded - body_length);
  set_length(static_cast<uint16_t>(rounded + min_len));
}

void logrec_t::fill_xct_attr(const tid_t& tid, const lsn_t& prev) {
  w_be::store32(_b + 20, tid.high);
  w_be::store32(_b + 24, tid.low);
  // A compensation's prev is its undo-next, null when nothing is left to
  // undo: taking the transaction's last record for it would undo that
  // record again after a crash.
  if (!is_cpsn() && this->prev().hi() == 0) set_prev(prev);
}

void logrec_t::set_clr(const lsn_t& undo_nxt) {
  set_cat(static_cast<uint8_t>((cat() & ~t_undo) | t_cpsn));
  set_prev(undo_nxt);
}

bool logrec_t::valid_header(const lsn_t& lsn) const {
  // The length is checked against the buffer before the trailing LSN is
  // read: a damaged length must not send the read past the record buffer.
  // The log seals every record it takes and a check is never 0, so a check
  // that reads 0 is one whose sector did not reach the disk (a record whose
  // first bytes and trailing LSN did): refused like any other mismatch.
  const uint16_t len = length();
  return len >= hdr_sz && len >= min_len && len <= max_sz && _b[2] <= max_plausible_type &&
         cat() != t_bad_cat && lsn_ck() == lsn && check() == compute_check();
}

uint16_t logrec_t::compute_check() const {
  // A multiplicative hash over the record's 8-byte words, then its last 4
  // bytes when the length (a multiple of 4) is not a multiple of 8; a damaged
  // length that is neither leaves its last bytes out. The check field counts
  // as 0. A final mix spreads every input bit over the whole hash before it
  // is folded to 16 bits.
  const uint32_t len = std::min<uint32_t>(length(), max_sz);
  constexpr uint64_t prime = 1099511628211ull;
  uint64_t h = 14695981039346656037ull;
  uint32_t i = 0;
  if (len >= 8) {
    h = (h ^ (w_be::load64(_b) & ~uint64_t{0xFFFF})) * prime;
    for (i = 8; i + 8 <= len; i += 8) h = (h ^ w_be::load64(_b + i)) * prime;
  }
  if (i + 4 <= len) h = (h ^ w_be::load32(_b + i)) * prime;
  return w_fold_check16(h);
}

void logrec_t::seal() {
  w_be::store16(_b + 6, 0);
  w_be::store16(_b + 6, compute_check());
}

void logrec_t::corrupt() {
  const uint16_t len = length();
  if (len > 2) std::memset(_b + 2, 0, (len <= max_sz ? len : max_sz) - 2);
}

const char* logrec_t::type_str(unsigned type) {
  if (type >= t_max_logrec) internal_error();
  return type_table[type].name;
}

namespace {

// The text of a category, null for a value no record of this server has.
const char* category_text(unsigned cat) {
  switch (cat) {
    case 1:
      return "s---";
    case 2:
      return "--u-";
    case 4:
      return "-r--";
    case 6:
      return "-ru-";
    case 8:
      return "l---";
    case 10:
      return "l-u-";
    case 12:
      return "lr__";
    case 14:
      return "lru-";
    case 20:
      return "-r-c";
    case 24:
      return "l--c";
    case 26:
      return "l_uc";
    case 28:
      return "lr_c";
  }
  return nullptr;
}

bool known_category(unsigned cat) { return category_text(cat) != nullptr; }

}  // namespace

const char* logrec_t::cat_str(unsigned cat) {
  const char* text = category_text(cat);
  if (text == nullptr) internal_error();
  return text;
}

const char* logrec_t::type_str() const { return type_str(type()); }
const char* logrec_t::cat_str() const { return cat_str(cat()); }

uint8_t logrec_t::type_category(kind_t type) {
  if (type >= t_max_logrec) internal_error();
  return type_table[type].cat;
}

logrec_t::actions_t logrec_t::install_actions(kind_t type, const actions_t& a) {
  w_assert(type < t_max_logrec);
  const actions_t before = installed[type];
  installed[type] = a;
  return before;
}

namespace {

// Runs the action of r's type that the category bit names. A comment and a
// type above the table do nothing; a type without the action, or whose
// module installed none, stops the server.
template <typename Action>
w_rc_t dispatch(logrec_t& r, page_p* page, uint8_t bit, Action logrec_t::actions_t::*action) {
  const unsigned t = r.type();
  if (t >= logrec_t::t_max_logrec || t == logrec_t::t_comment) return RCOK;
  if (!(type_table[t].cat & bit)) internal_error();
  if (!(installed[t].*action)) W_FATAL(fcNOTIMPLEMENTED);
  if constexpr (std::is_same_v<Action, w_rc_t (*)(logrec_t&, page_p*)>) {
    return (installed[t].*action)(r, page);
  } else {
    (installed[t].*action)(r, page);
    return RCOK;
  }
}

}  // namespace

void logrec_t::redo(page_p* page) {
  W_COERCE(dispatch(*this, page, t_redo, &actions_t::redo));
  if (page && after_redo) after_redo(page);
}

w_rc_t logrec_t::undo(page_p* page) {
  w_rc_t rc = dispatch(*this, page, t_undo, &actions_t::undo);
  if (after_undo) after_undo(prev());
  return rc;
}

skip_log::skip_log() {
  zero_header();
  set_type(t_skip, t_status);
  fill(nullptr, 0, 0);
}

void skip_log::write(void* dst, const lsn_t& lsn, const lsn_t& durable_below, bool closes) {
  auto* b = static_cast<unsigned char*>(dst);
  std::memset(b, 0, size);
  w_be::store16(b, size);
  b[2] = t_skip;
  b[3] = t_status;
  w_be::store16(b + 4, closes ? 1 : 0);
  store_lsn(b + 28, durable_below);
  store_lsn(b + size - lsn_sz, lsn);
  // Checked like every record: a later force writes its records over this
  // one, and a power loss may keep a new first sector beside this record's
  // old second one, which would otherwise pass for a record of the new type.
  reinterpret_cast<logrec_t*>(b)->seal();
}

log_master_log::log_master_log(uint32_t format, const lsn_t& master, const lsn_t& min) {
  zero_header();
  set_type(t_log_master, t_status);
  unsigned char* b = reinterpret_cast<unsigned char*>(data());
  w_be::store32(b, format);
  w_be::store32(b + 4, 0);
  store_lsn(b + 8, master);
  store_lsn(b + 16, min);
  fill(nullptr, 0, body_size);
}

namespace {
bool holds_master_body(const logrec_t& r) {
  return r.length() >= logrec_t::min_len + log_master_log::body_size;
}
}  // namespace

uint32_t log_master_log::format(const logrec_t& r) {
  return holds_master_body(r) ? w_be::load32(r.data()) : 0;
}
lsn_t log_master_log::master(const logrec_t& r) {
  return holds_master_body(r) ? load_lsn(r.data() + 8) : lsn_t::null;
}
lsn_t log_master_log::min(const logrec_t& r) {
  return holds_master_body(r) ? load_lsn(r.data() + 16) : lsn_t::null;
}

std::ostream& operator<<(std::ostream& o, const logrec_t& r) {
  const std::ios_base::fmtflags saved = o.flags();
  o.setf(std::ios::left, std::ios::adjustfield);

  const tid_t t = r.tid();
  o << t.high << '.' << t.low << ' ';
  // A record read from a log may carry a type or category this server does
  // not know (valid_header admits them): it is printed by number, since the
  // fatal names are only for the server's own records.
  char type_text[16], cat_text[8];
  const char* type_name = type_text;
  if (r.type() < logrec_t::t_max_logrec)
    type_name = r.type_str();
  else
    std::snprintf(type_text, sizeof type_text, "type_%u", unsigned{r.type()});
  const char* cat_name = cat_text;
  if (known_category(r.cat()))
    cat_name = r.cat_str();
  else
    std::snprintf(cat_text, sizeof cat_text, "c%u", unsigned{r.cat()});
  char buf[40];
  std::snprintf(buf, sizeof buf, "%19s%5s", type_name, cat_name);
  o << buf << "  " << r.pid();

  const unsigned char* d = r._b + logrec_t::hdr_sz;
  const int body = r.length() - logrec_t::min_len;
  auto u32 = [&](int off) { return off + 4 <= body ? w_be::load32(d + off) : 0u; };
  switch (r.type()) {
    case logrec_t::t_comment:
      // The text ends at its zero byte, or at the end of the body.
      o.write(r.data(), static_cast<std::streamsize>(strnlen(r.data(), body > 0 ? body : 0)));
      break;
    case logrec_t::t_alloc_pages_in_ext:
    case logrec_t::t_free_pages_in_ext: {
      Pmap m;
      m.bits = body > 4 ? d[4] : 0;
      o << " ext=" << u32(0) << " pmap=" << m;
      break;
    }
    case logrec_t::t_create_ext_list: {
      const stid_t s(vid_t(body >= 2 ? w_be::load16(d) : 0), u32(4));
      const uint32_t count = u32(16);
      o << " stid=" << s << " prev=" << u32(8) << " next=" << u32(12) << " count=" << count
        << " list=[";
      for (uint32_t i = 0; i < count && 20 + 4 * static_cast<int>(i) + 4 <= body; ++i) {
        o << ' ' << u32(20 + 4 * static_cast<int>(i));
      }
      o << " ]";
      break;
    }
    case logrec_t::t_free_ext_list: {
      const stid_t s(vid_t(body >= 2 ? w_be::load16(d) : 0), u32(4));
      o << " stid=" << s << " head=" << u32(8) << " count=" << u32(12);
      break;
    }
    case logrec_t::t_set_ext_next:
      o << " ext=" << u32(0) << " new_next=" << u32(4);
      break;
    case logrec_t::t_store_operation:
      if (body >= 12) o << ' ' << store_operation_param(d);
      break;
    case logrec_t::t_page_mark:
    case logrec_t::t_page_reclaim:
      if (body >= 2) o << static_cast<int16_t>(w_be::load16(d));
      break;
    case logrec_t::t_log_master:
      o << " format=" << log_master_log::format(r) << " master=" << log_master_log::master(r)
        << " min=" << log_master_log::min(r);
      break;
    default:
      break;
  }
  if (r.is_cpsn()) o << " (" << r.prev().hi() << '.' << r.prev().lo() << ')';
  o.flags(saved);
  return o;
}
