// File pages and records in place: formatting, slot queries, the logged
// splices through which every record byte changes, and the per-page
// disk-usage counts.
#include "file/file.h"

#include <cstring>

#include "file/lgrec.h"
#include "vec_t.h"
#include "volume/vol_env.h"
#include "volume/vol_fmt.h"
#include "w_base.h"

// The page_format record of a page whose slots were built unlogged; without
// a log the page is only marked dirty.
w_rc_t log_page_format(page_p& page, int idx, int cnt, const cvec_t* vec) {
  if (vol_env::log) return vol_env::log->page_format(page, idx, cnt, vec);
  page.set_dirty();
  return RCOK;
}

// Only the three large flags are looked at, so t_logicalid and the like do not matter. Two of them
// at once, such as 8 | 16 = 24, match no case and give -1.
int record_t::large_impl() const {
  switch (flags() & (t_large_0 | t_large_1 | t_large_2)) {
    case t_large_0:
      return 0;
    case t_large_1:
      return 1;
    case t_large_2:
      return 2;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------- file_p

w_rc_t file_p::_fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
                    smlevel_0::store_flag_t store_flags, bool ignore_store_id, int refbit) {
  W_DO(page_p::_fix(conditional, pid, t_file_p, mode, page_flags, store_flags, ignore_store_id,
                    refbit));
  // fix() sends only virgin pages here, but conditional_fix() sends every page, so the flag has to
  // be tested.
  if (page_flags & t_virgin) W_DO(format(pid, t_file_p, page_flags));
  return RCOK;
}

w_rc_t file_p::format(const lpid_t& pid, tag_t tag, uint32_t page_flags) {
  W_DO(page_p::format(pid, tag, page_flags, false));
  uint8_t hdr[4] = {0, 0, 0, 0};
  const cvec_t v(hdr, sizeof hdr);
  // Slot 0 is taken while the page is empty, which keeps it from ever going to a record. This step
  // is not logged by itself: the page_format record below carries the same 4 bytes. They must fit
  // on an empty page, so a failure is fatal.
  W_COERCE(reclaim(0, v, false));
  return log_page_format(*this, 0, 0, &v);
}

w_rc_t file_p::get_rec(int slot, record_t& rec) const {
  if (!_valid_rec(slot)) return RC(eBADSLOTNUMBER);
  return get_rec_in_use(slot, rec);
}

w_rc_t file_p::get_rec_in_use(int slot, record_t& rec) const {
  // A slot in use whose tag does not agree with its length is an internal error, not a bad slot
  // number; rec is then left as it was.
  if (!rec_in_use(*_pp, slot, rec)) return RC(fcINTERNAL);
  return RCOK;
}

bool file_p::rec_in_use(const page_s& page, int slot, record_t& rec) {
  // The tag comes from the volume: a record whose header, body or
  // descriptor would reach past its slot is refused, never followed.
  const uint32_t len = page.slot_length(slot);
  // The tag must lie within the slot before any of its fields is read.
  if (len < rec_sizes::tag_sz) return false;
  const record_t r(const_cast<uint8_t*>(page.data() + page.slot_offset(slot)));
  // Summed in 64 bits: with a body length of 0xFFFFFFFF a 32-bit sum would wrap to a small number
  // and pass the check. With a 5-byte header and a 20-byte small body, the body starts at 12 + 8 =
  // 20 and the slot needs 40 bytes.
  const uint64_t body_at = static_cast<uint64_t>(r.body_offset());
  uint64_t need = body_at;
  if (r.is_small()) {
    need += r.body_size();
  } else if (r.large_impl() == 0) {
    // A large record keeps just its descriptor in the slot; body_size() counts bytes on other
    // pages and must not be added here.
    need += rec_sizes::lg_chunks_sz;
  } else if (r.large_impl() > 0) {
    need += rec_sizes::lg_indirect_sz;
  }
  if (need > len) return false;
  rec = r;
  return true;
}

int file_p::next_slot(int slot, int n) const {
  // Slot 0 is never returned, whatever slot is passed in, so 0 is free to mean that no record
  // follows.
  for (int i = slot < 0 ? 1 : slot + 1; i < n; ++i) {
    if (_valid_rec(i)) return i;
  }
  return 0;
}

int file_p::rec_count() const {
  int cnt = 0;
  for (int i = 1; i < nslots(); ++i) cnt += _valid_rec(i);
  return cnt;
}

int file_p::serial_slot(const serial_t& serial) const {
  for (int i = 1; i < nslots(); ++i) {
    // Validity comes first, since a free slot has no tag to read.
    if (_valid_rec(i) && record_t(tuple_addr(i)).serial_no() == serial) return i;
  }
  return 0;
}

w_rc_t file_p::_find_and_lock_free_slot(bool next, uint32_t space, int& slot) {
  int start = 0;
  for (;;) {
    if (next) {
      W_DO(page_p::next_slot(static_cast<int>(space), slot));
    } else {
      W_DO(page_p::find_slot(static_cast<int>(space), slot, start));
    }
    if (!vol_env::lock) return RCOK;
    const rid_t rid(pid(), static_cast<int16_t>(slot));
    // The lock is asked for without waiting because the page is held fixed, and a wait here would
    // hold up everyone who needs it.
    const w_rc_t rc =
        vol_env::lock->lock(lockid_t(rid), EX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, nullptr);
    if (!rc.is_error()) return RCOK;
    if (rc.err_num() != eLOCKTIMEOUT && rc.err_num() != eMAYBLOCK) return rc;
    // Most likely a record another transaction destroyed and may still
    // bring back: try a new slot at the end instead.
    if (next || start == nslots()) return RC(eRECWONTFIT);
    // Starting at the slot count rules out the existing free slots. A second conflict finds start
    // unchanged and gives up, so there are at most two passes; with next set there is one, as the
    // same slot would be offered again.
    start = nslots();
  }
}

recflags_t file_p::choose_rec_implementation(uint32_t hdr_len, uint32_t body_len, uint32_t& space) {
  const uint32_t h = round4(hdr_len) + rec_sizes::tag_sz;
  // Both h and the limit are multiples of 4, so padding the body later cannot push a record past
  // the limit. Without a header, a body of 8096 bytes is still small (8108 with the tag) and one
  // of 8097 is large, needing 12 + 40 + 4 = 56 bytes here.
  if (uint64_t{body_len} + h > rec_sizes::max_small) {
    space = round4(hdr_len) + rec_sizes::tag_sz + rec_sizes::lg_chunks_sz + rec_sizes::slot_entry;
    return t_large_0;
  }
  space = h + round4(body_len) + rec_sizes::slot_entry;
  return t_small;
}

w_rc_t file_p::fill_slot(int slot, const rectag_t& tag, const cvec_t& hdr, const cvec_t& body) {
  // Zero bodies up to this size go into the reclaim; longer ones are one
  // splice of the zero vector, so neither page nor log spells them out.
  constexpr size_t zero_inline = 60;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  uint8_t tag_bytes[rec_sizes::tag_sz];
  // The tag is stored as given: its hdr_len and body_len must match hdr and body, because readers
  // find the body through them.
  tag.store(tag_bytes);

  cvec_t rec(tag_bytes, sizeof tag_bytes);
  rec.put(hdr);
  const size_t pad = round4(static_cast<uint32_t>(hdr.size())) - hdr.size();
  if (pad) rec.put(zeros, pad);
  const bool split_zeros = body.is_zvec() && body.size() > zero_inline;
  if (!split_zeros) rec.put(body);
  W_DO(reclaim(slot, rec, true));
  // The zeros go in behind what the reclaim wrote. With a 5-byte header and 100 zero bytes, rec is
  // 12 + 5 + 3 = 20 bytes long, so they are inserted at offset 20 and nothing is cut.
  if (split_zeros) W_DO(page_p::splice(slot, static_cast<int>(rec.size()), 0, body));
  return RCOK;
}

bool file_p::append_small_unlogged(const rectag_t& tag, const cvec_t& hdr, const cvec_t& body,
                                   int& slot) {
  // The transaction is told before the page image is touched, even if the record then does not
  // fit; the page is marked dirty only when it does.
  _changing();
  if (!append_small_unlogged(persistent_part(), tag, hdr, body, slot)) return false;
  set_dirty();
  return true;
}

bool file_p::append_small_unlogged(page_s& page, const rectag_t& tag, const cvec_t& hdr,
                                   const cvec_t& body, int& slot) {
  const uint32_t hlen = static_cast<uint32_t>(hdr.size());
  const uint32_t blen = static_cast<uint32_t>(body.size());
  const uint32_t pad = round4(hlen) - hlen;
  uint8_t* to =
      page_p::take_unlogged(page, static_cast<int>(rec_sizes::tag_sz + hlen + pad + blen), slot);
  // Nothing of the record has been written yet, so the caller can go on to another page.
  if (!to) return false;
  tag.store(to);
  to += rec_sizes::tag_sz;
  hdr.copy_to(to, hlen);
  std::memset(to + hlen, 0, pad);
  body.copy_to(to + hlen + pad, blen);
  return true;
}

int file_p::append_small_bodies_unlogged(const unsigned char* const* bodies, const uint32_t* lens,
                                         int count, int& first_slot) {
  if (count <= 0) return 0;
  _changing();
  page_s& page = persistent_part();
  rectag_t tag;
  tag.hdr_len = 0;
  tag.flags = t_small;
  tag.serial_no = serial_t::null;
  int placed = 0;
  for (; placed < count; ++placed) {
    const uint32_t len = lens[placed];
    uint32_t space = 0;
    // A body too long for a small record ends the run instead of being skipped, so the records
    // placed are bodies 0 to placed - 1 and the caller resumes at bodies[placed].
    if (choose_rec_implementation(0, len, space) != t_small) break;
    int slot = 0;
    uint8_t* to = page_p::take_unlogged(page, static_cast<int>(rec_sizes::tag_sz + len), slot);
    if (!to) break;
    if (placed == 0) first_slot = slot;
    tag.body_len = len;
    tag.store(to);
    // An empty body may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (len != 0) std::memcpy(to + rec_sizes::tag_sz, bodies[placed], len);
  }
  if (placed > 0) set_dirty();
  return placed;
}

w_rc_t file_p::_splice_rec(int slot, int start, int len, const cvec_t& data) {
  if (!_valid_rec(slot)) return RC(eBADSLOTNUMBER);
  return page_p::splice(slot, start, len, data);
}

w_rc_t file_p::splice_data(int slot, int start, int len, const cvec_t& data) {
  if (!_valid_rec(slot)) return RC(eBADSLOTNUMBER);
  const record_t rec(tuple_addr(slot));
  // start counts from the body's first byte. The tag is not touched, so when data is not len bytes
  // long the caller also has to call set_rec_len().
  return page_p::splice(slot, rec.body_offset() + start, len, data);
}

w_rc_t file_p::splice_hdr(int slot, int start, int len, const cvec_t& data) {
  return _splice_rec(slot, rec_sizes::tag_sz + start, len, data);
}

w_rc_t file_p::append_rec(int slot, const cvec_t& data) {
  record_t rec;
  W_DO(get_rec(slot, rec));
  if (!rec.is_small()) return RC(fcNOTIMPLEMENTED);
  // The end of the body is taken from the tag, so set_rec_len() must follow before the next
  // append. With a 10-byte body, a second append without it would again go in at body offset 10,
  // ahead of the first one's bytes.
  return page_p::splice(slot, rec.body_offset() + static_cast<int>(rec.body_size()), 0, data);
}

w_rc_t file_p::truncate_rec(int slot, uint32_t amount) {
  record_t rec;
  W_DO(get_rec(slot, rec));
  w_assert(rec.is_small());
  w_assert(amount <= rec.body_size());
  const cvec_t none;
  // The cut is placed by the old length, so the tag is updated afterwards. Without a header,
  // taking 30 bytes off a 100-byte body cuts from 12 + 70 = 82.
  return page_p::splice(slot, rec.body_offset() + static_cast<int>(rec.body_size() - amount),
                        static_cast<int>(amount), none);
}

w_rc_t file_p::set_rec_len(int slot, uint32_t len) {
  uint8_t b[4];
  w_be::store32(b, len);
  return _splice_rec(slot, 4, 4, cvec_t(b, 4));
}

w_rc_t file_p::set_rec_flags(int slot, uint16_t flags) {
  uint8_t b[2];
  w_be::store16(b, flags);
  return _splice_rec(slot, 2, 2, cvec_t(b, 2));
}

w_rc_t file_p::set_hdr(const file_p_hdr_t& hdr) {
  uint8_t b[4];
  w_be::store32(b, hdr.reserved);
  // This goes straight to page_p::splice because _splice_rec refuses slot 0.
  return page_p::splice(0, 0, 4, cvec_t(b, 4));
}

// ---------------------------------------------------------------- statistics

void file_p::hdr_stats(file_pg_stats_t& s) const {
  // Slot 0 and its slot entry count as page header, which is why slot_stats() leaves them out.
  s.hdr_bs += hdr_size() + page_s::slot_sz + round4(tuple_size(0));
  s.free_bs += static_cast<uint64_t>(const_cast<page_s&>(persistent_part()).space().nfree());
}

void file_p::slot_stats(int slot, file_pg_stats_t& fs, lgdata_pg_stats_t& ds,
                        lgindex_pg_stats_t& is, uint64_t& lgdata_pg_cnt,
                        uint64_t& lgindex_pg_cnt) const {
  constexpr uint64_t page = page_s::page_sz;
  constexpr uint64_t lg_page_hdr = page - rec_sizes::lg_page_data;  // 76
  const int first = slot == 0 ? 1 : slot;
  const int last = slot == 0 ? nslots() - 1 : slot;
  for (int i = first; i <= last; ++i) {
    if (!is_tuple_valid(i)) {
      // A freed slot still takes up its entry in the slot table.
      fs.slots_unused_bs += page_s::slot_sz;
      continue;
    }
    const record_t rec(tuple_addr(i));
    const uint64_t h = rec.hdr_size();
    fs.slots_used_bs += page_s::slot_sz;
    fs.rec_tag_bs += rec_sizes::tag_sz;
    fs.rec_hdr_bs += h;
    fs.rec_hdr_align_bs += round4(static_cast<uint32_t>(h)) - h;
    const uint64_t len = rec.body_size();
    if (rec.is_small()) {
      fs.small_rec_cnt++;
      fs.rec_body_bs += len;
      fs.rec_body_align_bs += round4(static_cast<uint32_t>(len)) - len;
      continue;
    }
    const int impl = rec.large_impl();
    if (impl < 0) W_FATAL(fcINTERNAL);
    fs.lg_rec_cnt++;
    const uint64_t p = rec.page_count();
    lgdata_pg_cnt += p;
    ds.hdr_bs += lg_page_hdr * p;
    ds.data_bs += len;
    // Whatever the pages hold beyond body and page headers is unused: a body of 10000 bytes has 2
    // pages, and 16384 - 10000 - 2 * 76 = 6232.
    ds.unused_bs += page * p - len - lg_page_hdr * p;
    if (impl == 0) {
      fs.rec_lg_chunk_bs += rec_sizes::lg_chunks_sz;
      continue;
    }
    fs.rec_lg_indirect_bs += rec_sizes::lg_indirect_sz;
    // With two levels, the first term plus 1 is the number of lower index pages, rounded up, and
    // the other 1 is the root. One data page more than max_pids gives 1 + 2 = 3.
    const uint64_t n = impl == 1 ? 1 : (p - 1) / lgindex_p::max_pids + 2;
    lgindex_pg_cnt += n;
    // Each data page and each index page except the root is listed once, in a 4-byte entry.
    const uint64_t entries = 4 * (p + n - 1);
    is.used_bs += lg_page_hdr * n + entries;
    is.unused_bs += page * n - entries - lg_page_hdr * n;
  }
}
