// Record bodies of types 0 to 41 and their redo and undo actions. Every
// constructor follows the building steps of logrec_t: zero the header, write
// the body, set type and category, fill with the page (or none) and the
// body's exact length.
#include "xct/logstub.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "log/log_base.h"
#include "nbox.h"
#include "page/page_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol_fmt.h"
#include "w_base.h"
#include "w_rc.h"
#include "xct/xct.h"

namespace {

using u8 = unsigned char;

// The body as unsigned bytes: the constructors write through the first form, and the actions and
// accessors read through the second. All offsets in this file count from here, past the record
// header.
u8* body(logstub_rec* r) { return reinterpret_cast<u8*>(r->data()); }
const u8* body(const logrec_t& r) { return reinterpret_cast<const u8*>(r.data()); }

// Takes an int and keeps its low 16 bits, so one helper serves signed slots and unsigned lengths.
// The reader must choose the matching load: -1 is stored as 0xFFFF and comes back as -1 through
// get_s16, but as 65535 through load16.
void put16(u8* p, int v) { w_be::store16(p, static_cast<uint16_t>(v)); }
void put32(u8* p, uint32_t v) { w_be::store32(p, v); }
int16_t get_s16(const u8* p) { return static_cast<int16_t>(w_be::load16(p)); }

// Stored lpid_t: volume u16, 0 u16, store u32, page u32.
void put_pid(u8* p, const lpid_t& pid) {
  put16(p, pid.vol());
  put16(p + 2, 0);
  put32(p + 4, pid.store());
  put32(p + 8, pid.page);
}
// Bytes 2 and 3 are padding and are skipped. The offsets must match put_pid, because pids in logs
// already written are read back through here.
lpid_t get_pid(const u8* p) {
  return lpid_t(vid_t(w_be::load16(p)), w_be::load32(p + 4), w_be::load32(p + 8));
}
void put_stid(u8* p, const stid_t& s) {
  put16(p, s.vol);
  put16(p + 2, 0);
  put32(p + 4, s.store);
}
stid_t get_stid(const u8* p) { return stid_t(vid_t(w_be::load16(p)), w_be::load32(p + 4)); }
void put_tid(u8* p, const tid_t& t) {
  put32(p, t.high);
  put32(p + 4, t.low);
}
// The high word is stored first while the tid_t constructor takes the low word first, so the
// crossed offsets 4 and 0 are intended.
tid_t get_tid(const u8* p) { return tid_t(w_be::load32(p + 4), w_be::load32(p)); }

// Writes a page_insert_t of cnt pieces at p; returns its length. lens(i)
// and copy(i, dst) give piece i. The limits are checked before anything is
// copied.
template <typename Len, typename Copy>
int put_insert(u8* p, int idx, int cnt, Len lens, Copy copy) {
  // The body is the slot, the count, cnt two-byte lengths, and then the bytes of all pieces end to
  // end. Two pieces of 5 and 7 bytes put their lengths at 4 and 6 and their bytes from 8 to 19,
  // and the result is 20.
  w_assert(cnt >= 0 && cnt <= page_insert_t::max_cnt);
  // Starts at two bytes per piece because the limit covers the length table and the data together.
  // For pieces of 5 and 7 bytes the total is 4 + 12 = 16; the four bytes of slot and count are
  // outside it.
  int total = 2 * cnt;
  for (int i = 0; i < cnt; ++i) total += lens(i);
  w_assert(total <= page_insert_t::max_lens_and_bytes);
  put16(p, idx);
  put16(p + 2, cnt);
  u8* bytes = p + 4 + 2 * cnt;
  for (int i = 0; i < cnt; ++i) {
    // lens(i) is asked a second time here, so it must give the same answer as in the sum above, or
    // the checked total would not describe what is copied.
    const int n = lens(i);
    put16(p + 4 + 2 * i, n);
    copy(i, bytes);
    bytes += n;
  }
  return static_cast<int>(bytes - p);
}

int put_insert_vecs(u8* p, int idx, int cnt, const cvec_t* vecs) {
  return put_insert(
      p, idx, cnt, [&](int i) { return static_cast<int>(vecs[i].size()); },
      [&](int i, u8* dst) { vecs[i].copy_to(dst, vecs[i].size()); });
}

// A page_insert_t read back as vectors over the record's bytes.
struct insert_view {
  int idx;
  int cnt;
  std::unique_ptr<cvec_t[]> vecs;
  // The vectors are built over the record's own bytes, so the record must stay in place as long as
  // the view is used. A count of zero still allocates one vector and leaves it empty, and callers
  // test cnt before using the array.
  explicit insert_view(const u8* p) : idx(get_s16(p)), cnt(get_s16(p + 2)) {
    vecs.reset(new cvec_t[cnt > 0 ? cnt : 1]);
    const u8* bytes = p + 4 + 2 * cnt;
    for (int i = 0; i < cnt; ++i) {
      const uint16_t n = w_be::load16(p + 4 + 2 * i);
      vecs[i].put(bytes, n);
      bytes += n;
    }
  }
};

// page_mark_t: slot s16, length u16, bytes.
int put_mark(u8* p, int idx, const cvec_t& vec) {
  w_assert(vec.size() <= static_cast<size_t>(page_mark_t::max_len));
  put16(p, idx);
  put16(p + 2, static_cast<int>(vec.size()));
  vec.copy_to(p + 4, vec.size());
  return 4 + static_cast<int>(vec.size());
}

// ------------------------------------------------------------------ actions

void fatal_on(const w_rc_t& rc) {
  if (rc.is_error()) W_COERCE(rc);
}

// The tag is at 0 and the page flags are at 4, as page_init_log wrote them. The page's id is not
// in the body; it comes from the record's header.
void redo_page_init(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->format(r.pid(), static_cast<page_p::tag_t>(w_be::load16(b)), w_be::load32(b + 4),
                        true));
}

// The body holds the old previous and next page at 0 and 4 and the new pair at 8 and 12. Redo sets
// the second pair and undo the first, so neither depends on what the page's links hold now.
void redo_page_link(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->link_up(w_be::load32(b + 8), w_be::load32(b + 12)));
}
void undo_page_link(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->link_up(w_be::load32(b), w_be::load32(b + 4)));
}

// Inserts the saved records again at their slot. Together with remove_from, which needs no more
// than the slot and the count, it serves both the insert and the remove records, as the two share
// one body and differ just in direction.
void insert_from(page_p* page, const u8* p) {
  insert_view v(p);
  if (v.cnt > 0) fatal_on(page->insert_expand(v.idx, v.cnt, v.vecs.get(), true, true));
}
void remove_from(page_p* page, const u8* p) {
  const int cnt = get_s16(p + 2);
  if (cnt > 0) fatal_on(page->remove_compress(get_s16(p), cnt));
}

void redo_page_insert(logrec_t& r, page_p* page) { insert_from(page, body(r)); }
void undo_page_insert(logrec_t& r, page_p* page) { remove_from(page, body(r)); }

// page_mark_t helpers: reclaim the saved bytes, or free the slot.
void reclaim_from(page_p* page, const u8* p) {
  const uint16_t len = w_be::load16(p + 2);
  // Length 0 is what page_format_log writes for a file page formatted without a first record, so
  // there is nothing to put back. mark_from makes the same test, which keeps redo and undo in
  // step.
  if (len == 0) return;
  cvec_t v(p + 4, len);
  fatal_on(page->reclaim(get_s16(p), v, true));
}
void mark_from(page_p* page, const u8* p) {
  if (w_be::load16(p + 2) == 0) return;
  fatal_on(page->mark_free(get_s16(p)));
}

// The first eight bytes are the tag and flags. What follows at 8 has one of two layouts: a
// page_mark_t for a file page, a page_insert_t for other pages. page_format_log chooses by the
// same tag, so the two tests have to change together.
void redo_page_format(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->format(r.pid(), static_cast<page_p::tag_t>(w_be::load16(b)), w_be::load32(b + 4),
                        true));
  // Whether the page is a file page is read after the format.
  if (page->tag() == page_p::t_file_p) {
    reclaim_from(page, b + 8);
  } else {
    insert_from(page, b + 8);
  }
}
// Takes away what the format put on the page and does not bring back an earlier format. The page
// keeps its tag, which is why the tag can still tell which layout the body has.
void undo_page_format(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  if (page->tag() == page_p::t_file_p) {
    // A file page another transaction put records on keeps its header slot,
    // as the undo of its allocation keeps the page (undo_alloc_pages): the
    // transaction's own records on it are undone by now, so any record left
    // is another's, and a free slot 0 would take the next record as if it
    // were the header's (a record no scan returns).
    for (int s = 1; s < page->nslots(); ++s) {
      if (page->is_tuple_valid(s)) return;
    }
    mark_from(page, b + 8);
  } else {
    remove_from(page, b + 8);
  }
}

// A mark record and a reclaim record have the same body, the slot and the record's bytes, so these
// two functions serve both types with the roles exchanged. Redoing a mark frees the slot; undoing
// it needs the saved bytes.
void redo_page_mark(logrec_t& r, page_p* page) { mark_from(page, body(r)); }
void undo_page_mark(logrec_t& r, page_p* page) { reclaim_from(page, body(r)); }

// Replaces len bytes at start by the n bytes given. With n of 0 the vector stays empty and the
// splice just cuts bytes out.
void splice_with(page_p* page, int idx, int start, int len, const u8* bytes, int n) {
  cvec_t v;
  if (n > 0) v.put(bytes, static_cast<size_t>(n));
  fatal_on(page->splice(idx, start, len, v));
}

// The old bytes lie at 8 and the new ones right behind them. Replacing "cde" in "abcdef" by "XY"
// stores start 2, lengths 3 and 2, the old bytes at 8 to 10 and the new at 11 and 12. Redo puts 2
// bytes over 3 and gives "abXYf"; undo puts the 3 back over the 2.
void redo_page_splice(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  const int old_len = w_be::load16(b + 4), new_len = w_be::load16(b + 6);
  splice_with(page, get_s16(b), w_be::load16(b + 2), old_len, b + 8 + old_len, new_len);
}
void undo_page_splice(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  const int old_len = w_be::load16(b + 4), new_len = w_be::load16(b + 6);
  splice_with(page, get_s16(b), w_be::load16(b + 2), new_len, b + 8, old_len);
}

// The source slot and offset are at 0 and 2, the length at 4, and the target slot and offset at 6
// and 8. Undo makes the same call with the two ends exchanged. No data is logged, since the moved
// bytes are still on the page at the other end.
void redo_page_shift(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->shift(get_s16(b), w_be::load16(b + 2), w_be::load16(b + 4), get_s16(b + 6),
                       w_be::load16(b + 8)));
}
void undo_page_shift(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->shift(get_s16(b + 6), w_be::load16(b + 8), w_be::load16(b + 4), get_s16(b),
                       w_be::load16(b + 2)));
}

// page_splicez_t: replaces len bytes by the saved bytes of the other part,
// or by as many zero bytes when that part was not saved.
void splicez(page_p* page, const u8* b, bool forward) {
  const int idx = get_s16(b), start = w_be::load16(b + 2);
  const int old_len = w_be::load16(b + 4), old_saved = w_be::load16(b + 6);
  const int new_len = w_be::load16(b + 8), new_saved = w_be::load16(b + 10);
  const u8* old_bytes = b + 12;
  // The new bytes follow the old bytes that were saved, not the old length. With 100 old bytes not
  // saved and 4 new ones saved, they start at 12, not at 112.
  const u8* new_bytes = b + 12 + old_saved;
  const int len = forward ? old_len : new_len;
  const int put_len = forward ? new_len : old_len;
  // A part of length 0 also has a saved count of 0, and the test on put_len below keeps it from
  // being taken for zero bytes. Going forward the new part is put in; going backward the old one
  // is.
  const bool saved = forward ? new_saved != 0 : old_saved != 0;
  cvec_t v;
  if (put_len > 0) {
    if (saved) {
      v.put(forward ? new_bytes : old_bytes, static_cast<size_t>(put_len));
    } else {
      v.put(cvec_t::zero_location, static_cast<size_t>(put_len));
    }
  }
  fatal_on(page->splice(idx, start, len, v));
}
void redo_page_splicez(logrec_t& r, page_p* page) { splicez(page, body(r), true); }
void undo_page_splicez(logrec_t& r, page_p* page) { splicez(page, body(r), false); }

// Byte 4 is the old value, byte 5 the operand, and the operation is at 8. Redo repeats the
// operation on the byte as it stands, because the result is not logged, so the page must be in the
// state it had before the change. Undo needs no operation and sets the old value.
void redo_page_set_byte(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->set_byte(
      get_s16(b), b[5], static_cast<logical_operation>(static_cast<int32_t>(w_be::load32(b + 8)))));
}
void undo_page_set_byte(logrec_t& r, page_p* page) {
  const u8* b = body(r);
  fatal_on(page->set_byte(get_s16(b), b[4], l_set));
}

// The set and clear records have one body, the slot at 0 and the bit number at 4. The number is
// read as 32 bits because it may be larger than a 16-bit field can hold.
void set_bit_from(page_p* page, const u8* b, bool set) {
  const int idx = get_s16(b);
  const int bit = static_cast<int32_t>(w_be::load32(b + 4));
  fatal_on(set ? page->set_bit(idx, bit) : page->clr_bit(idx, bit));
}
void redo_page_set_bit(logrec_t& r, page_p* page) { set_bit_from(page, body(r), true); }
void undo_page_set_bit(logrec_t& r, page_p* page) { set_bit_from(page, body(r), false); }
void redo_page_clr_bit(logrec_t& r, page_p* page) { set_bit_from(page, body(r), false); }
void undo_page_clr_bit(logrec_t& r, page_p* page) { set_bit_from(page, body(r), true); }

// Replaces the whole page, its header included. Exactly one page is copied, so the LSN that some
// images carry behind it stays out of the page.
void redo_page_image(logrec_t& r, page_p* page) {
  std::memcpy(page->persistent_part().bytes(), r.data(), page_s::page_sz);
}

// Extent and store records reach their pages through the I/O manager.
Pmap body_pmap(const logrec_t& r) {
  Pmap m;
  m.bits = body(r)[4];
  return m;
}
// The volume comes from the pid in the record's header, the extent and the pages from the body.
// The last argument is the direction: true allocates the pages, false frees them. The page passed
// in is not used.
void redo_alloc_pages(logrec_t& r, page_p*) {
  fatal_on(io_m::_recover_pages_in_ext(r.pid().vol(), w_be::load32(body(r)), body_pmap(r), true));
}
// Whether the logged file page pid holds a record. Read while a rollback
// undoes the page's allocation (logged at allocated), after the
// transaction's own records on it were undone: a record found is another
// transaction's. A page nothing was logged on since its allocation was
// never formatted: what it holds is an earlier owner's (the same store
// number's before a drop, say), and it goes back free.
bool holds_records(const lpid_t& pid, const lsn_t& allocated) {
  page_p page;
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  // Shared mode is enough because the page is just looked at. A page that cannot be fixed counts
  // as holding no records, so it is freed with the others.
  if (page.fix(pid, page_p::t_any_p, LATCH_SH, 0, flags, true).is_error()) return false;
  // The page must be a file page, still carry the owner's store id, and not be marked temporary.
  // Otherwise its slots do not hold records of the file asked about, whatever they contain.
  if (page.tag() != page_p::t_file_p || !(page.pid().stid() == pid.stid()) ||
      (page.persistent_part().store_flags() & smlevel_0::st_tmp)) {
    return false;
  }
  // Formatting the page is logged after its allocation and would have given it a later LSN. With
  // the allocation at 500, a page whose LSN is 320 still has its earlier content, while one at 540
  // was used since. A null LSN skips the test.
  if (allocated != lsn_t::null && page.lsn() < allocated) return false;
  for (int s = 1; s < page.nslots(); ++s) {
    if (page.is_tuple_valid(s)) return true;
  }
  return false;
}

// A page the transaction added to a file is a candidate for every other
// transaction's new records from then on (they lock it IX, as the adder
// does): one that holds another transaction's record stays the file's, or
// the rollback would free a page with a committed record on it, and the
// next allocation would format it.
void undo_alloc_pages(logrec_t& r, page_p*) {
  const vid_t vid = r.pid().vol();
  const uint32_t ext = w_be::load32(body(r));
  Pmap pages = body_pmap(r);
  // An owner of 0, flags that cannot be read, or an unlogged store all skip the look at the pages,
  // and the whole set named by the record is freed.
  const uint32_t owner = io_m::ext_owner(vid, ext);
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  // Stores written unlogged take no other transaction's records.
  const uint32_t unlogged =
      uint32_t{smlevel_0::st_tmp} | smlevel_0::st_load_file | smlevel_0::st_insert_file;
  if (owner != 0 && !io_m::get_store_flags(stid_t(vid, owner), flags).is_error() &&
      !(flags & unlogged)) {
    // The LSN handed to holds_records as the time of the allocation is that of the record being
    // undone. With no transaction attached it is null, and pages are then judged by their content
    // alone.
    const lsn_t allocated = xct() ? xct()->undoing() : lsn_t::null;
    for (int i = 0; i < Pmap::kPages; ++i) {
      // Bit i of the map stands for the i-th page of the extent. If ext_sz were 8, bit 2 of extent
      // 5 would be page 42.
      const lpid_t pid(vid, owner, ext * vol_layout_t::ext_sz + static_cast<uint32_t>(i));
      // Clearing the bit keeps the page allocated, since the free below covers just the bits still
      // set.
      if (pages.is_set(i) && holds_records(pid, allocated)) pages.clear(i);
    }
  }
  // Each page was kept, so there is nothing to free and the volume is not asked.
  if (pages.is_empty()) return;
  // Nothing yields from the last look to this free's request for the
  // volume's mutex: an insert that latched a looked-at page meanwhile asks
  // under that mutex, behind the free, whether the page is still the file's.
  fatal_on(io_m::recover_pages_in_ext(vid, ext, pages, false));
}
// Mirrors the allocation pair with the last argument turned round. As there, redo uses the
// underscored entry point and undo the one without the underscore.
void redo_free_pages(logrec_t& r, page_p*) {
  fatal_on(io_m::_recover_pages_in_ext(r.pid().vol(), w_be::load32(body(r)), body_pmap(r), false));
}
void undo_free_pages(logrec_t& r, page_p*) {
  fatal_on(io_m::recover_pages_in_ext(r.pid().vol(), w_be::load32(body(r)), body_pmap(r), true));
}

// The store id is at 0, the previous and next extent at 8 and 12, the count at 16, and the extent
// numbers from 20 on, four bytes each. The numbers are copied into an array because they are
// big-endian in the record.
void redo_create_ext_list(logrec_t& r, page_p*) {
  const u8* b = body(r);
  const uint32_t count = w_be::load32(b + 16);
  std::unique_ptr<uint32_t[]> list(new uint32_t[count > 0 ? count : 1]);
  for (uint32_t i = 0; i < count; ++i) list[i] = w_be::load32(b + 20 + 4 * i);
  fatal_on(io_m::create_ext_list_on_same_page(get_stid(b), w_be::load32(b + 8),
                                              w_be::load32(b + 12), count, list.get()));
}
void redo_free_ext_list(logrec_t& r, page_p*) {
  const u8* b = body(r);
  fatal_on(io_m::free_exts_on_same_page(get_stid(b), w_be::load32(b + 8), w_be::load32(b + 12)));
}
void redo_set_ext_next(logrec_t& r, page_p*) {
  const u8* b = body(r);
  fatal_on(io_m::set_ext_next(r.pid().vol(), w_be::load32(b), w_be::load32(b + 4)));
}

void redo_mount_vol(logrec_t& r, page_p*) {
  // A device that can no longer be mounted is passed over, and so is one
  // whose record was damaged.
  const auto& m = static_cast<const chkpt_dev_tab_log&>(r);
  // has_name has to be asked first: dev_path takes the name as zero-terminated text, and a full
  // slot without a zero byte would be read past its end.
  if (m.count() == 1 && m.has_name(0)) (void)io_m::mount(m.dev_path(0).c_str(), m.vid(0));
}
void redo_dismount_vol(logrec_t& r, page_p*) {
  const auto& m = static_cast<const chkpt_dev_tab_log&>(r);
  if (m.count() == 1) (void)io_m::dismount(m.vid(0), true);
}

// The prepare records rebuild a prepared transaction that restart's
// analysis re-created.
xct_t* prepared_xct(const logrec_t& r) {
  xct_t* x = xct_t::look_up(r.tid());
  w_assert(x != nullptr);
  return x;
}
// A global id is optional, and enter2pc is called when the record has one. The coordinator is set
// in both cases, with length 0 if none was stored.
void redo_prepare_st(logrec_t& r, page_p*) {
  const auto& st = static_cast<const xct_prepare_st_log&>(r);
  xct_t* x = prepared_xct(r);
  if (st.has_gtid()) {
    gtid_t g;
    st.gtid(g);
    W_COERCE(x->enter2pc(g));
  }
  server_handle_t h;
  st.coordinator(h);
  x->set_coordinator(h);
}
// The records that take locks run with the transaction attached.
class attached {
 public:
  // Attaches for the lifetime of the object. Declare it before the first lock call and leave it in
  // scope until the last one; the destructor detaches the same transaction however the function
  // returns.
  explicit attached(xct_t* x) : _x(x) { xct_t::attach_to_me(x); }
  ~attached() { xct_t::detach_from_me(_x); }

 private:
  xct_t* _x;
};

// A lock name the record cannot hold is a damaged log.
lockid_t stored_lock(bool ok, const lockid_t& n) {
  if (!ok) W_FATAL(fcINTERNAL);
  return n;
}

void redo_prepare_lk(logrec_t& r, page_p*) {
  const auto& lk = static_cast<const xct_prepare_lk_log&>(r);
  xct_t* x = prepared_xct(r);
  const uint32_t n = std::min<uint32_t>(lk.count(), xct_prepare_lk_log::max);
  std::unique_ptr<lockid_t[]> ids(new lockid_t[n > 0 ? n : 1]);
  for (uint32_t i = 0; i < n; ++i) {
    lockid_t id;
    // All names are decoded before the transaction is attached, so a damaged one stops the run
    // before any lock of this record is requested.
    ids[i] = stored_lock(lk.lock(static_cast<int>(i), id), id);
  }
  attached a(x);
  // One mode holds for the whole record, so all its locks are requested in one call. The alk
  // record carries a mode with each lock and requests them one at a time.
  W_COERCE(x->obtain_locks(lk.mode(), static_cast<int>(n), ids.get()));
}

void redo_prepare_alk(logrec_t& r, page_p*) {
  const auto& alk = static_cast<const xct_prepare_alk_log&>(r);
  xct_t* x = prepared_xct(r);
  attached a(x);
  const uint32_t n = std::min<uint32_t>(alk.count(), xct_prepare_alk_log::max);
  for (uint32_t i = 0; i < n; ++i) {
    lockid_t id;
    const int at = static_cast<int>(i);
    W_COERCE(x->obtain_one_lock(alk.mode(at), stored_lock(alk.lock(at, id), id)));
  }
}

void redo_prepare_fi(logrec_t& r, page_p*) {
  const auto& fi = static_cast<const xct_prepare_fi_log&>(r);
  xct_t* x = prepared_xct(r);
  attached a(x);
  // The counts cover the locks taken by redoing the transaction's earlier prepare records, so this
  // record must come after them in the log. The state changes to prepared after the totals have
  // been checked.
  x->check_lock_totals(fi.ex_count(), fi.ix_count(), fi.six_count(), fi.extent_count());
  x->change_state(xct_prepared);
  x->set_first_lsn(fi.first_lsn());
}

void redo_prepare_stores(logrec_t& r, page_p*) {
  const auto& ps = static_cast<const xct_prepare_stores_log&>(r);
  xct_t* x = prepared_xct(r);
  // Only the store list changes; it is guarded by the transaction's own
  // mutex, so the transaction need not be attached for it.
  const uint32_t n = std::min<uint32_t>(ps.count(), xct_prepare_stores_log::max);
  for (uint32_t i = 0; i < n; ++i) x->AddStoreToFree(ps.store(static_cast<int>(i)));
}

void redo_store_operation(logrec_t& r, page_p*) {
  fatal_on(io_m::store_operation(r.pid().vol(), store_operation_param(body(r))));
}
void undo_store_operation(logrec_t& r, page_p*) {
  const store_operation_param op(body(r));
  const vid_t vid = r.pid().vol();
  // A created store is destroyed again, and a changed deleting state or set of flags is stored
  // back by a new operation with the old and new values exchanged. Other operations fall to the
  // default and are left as they are.
  switch (op.op()) {
    case smlevel_0::t_create_store:
      fatal_on(io_m::destroy_store(stid_t(vid, op.snum()), true));
      break;
    case smlevel_0::t_set_deleting:
      switch (op.new_deleting_value()) {
        case smlevel_0::t_not_deleting_store:
        case smlevel_0::t_deleting_store:
          fatal_on(io_m::store_operation(
              vid, store_operation_param(op.snum(), smlevel_0::t_set_deleting,
                                         op.old_deleting_value(), op.new_deleting_value())));
          break;
        case smlevel_0::t_unknown_deleting:
          // The value names no state that could be set back, so a record holding it is treated as
          // damage and stops the server.
          W_FATAL(fcINTERNAL);
        default:
          // t_store_freeing_exts is not undone: the extents are being freed
          // after the transaction that destroyed the store ended.
          break;
      }
      break;
    case smlevel_0::t_set_store_flags:
      fatal_on(io_m::store_operation(
          vid, store_operation_param(op.snum(), smlevel_0::t_set_store_flags, op.old_store_flags(),
                                     op.new_store_flags())));
      break;
    default:
      break;
  }
}

}  // namespace

// ------------------------------------------------------------ constructors

void logstub_rec::finish(kind_t type, const page_p* page, int body_length) {
  set_type(type, type_category(type));
  if (page) {
    const lpid_t pid = page->pid();
    fill(&pid, page->tag(), static_cast<uint32_t>(body_length));
  } else {
    fill(nullptr, 0, static_cast<uint32_t>(body_length));
  }
}

// Gives the count an accessor may loop over: the smallest of the stored count, the whole entries
// that fit the body, and the type's maximum. With a 100-byte body, entries of 20 bytes from 8 on
// and a stored count of 9, the room is 92 / 20 = 4, so 4 is returned. A body shorter than the
// header gives 0 before the count is read.
uint32_t logstub_rec::held(int count_at, int first, int entry_size, int max) const {
  if (body_held() < first) return 0;
  const uint32_t stored = w_be::load32(body(*this) + count_at);
  const int room = (body_held() - first) / entry_size;
  return std::min({stored, static_cast<uint32_t>(room), static_cast<uint32_t>(max)});
}

comment_log::comment_log(const char* text) {
  // The length is checked without the terminating zero, but n + 1 bytes are stored so that the
  // body can be read back as a string.
  const size_t n = std::strlen(text);
  w_assert(n <= static_cast<size_t>(max_text));
  begin();
  std::memcpy(data(), text, n + 1);
  finish(t_comment, nullptr, static_cast<int>(n + 1));
}

// Has no body, and does not go through finish because its category is given here as logical. The
// LSN where undo goes on is put in by set_clr, after fill has completed the record.
compensate_log::compensate_log(const lsn_t& undo_nxt) {
  begin();
  set_type(t_compensate, t_logical);
  fill(nullptr, 0, 0);
  set_clr(undo_nxt);
}

chkpt_begin_log::chkpt_begin_log(const lsn_t& last_mount_lsn) {
  begin();
  store_lsn(data(), last_mount_lsn);
  finish(t_chkpt_begin, nullptr, 8);
}

chkpt_end_log::chkpt_end_log(const lsn_t& master, const lsn_t& min_rec_lsn) {
  begin();
  store_lsn(data(), master);
  store_lsn(data() + 8, min_rec_lsn);
  finish(t_chkpt_end, nullptr, 16);
}

// An entry is 20 bytes, a 12-byte pid and an 8-byte LSN, behind an 8-byte header. Entry 2 has its
// pid at 48 and its LSN at 60.
chkpt_bf_tab_log::chkpt_bf_tab_log(int count, const lpid_t* pids, const lsn_t* rec_lsns) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put32(b, static_cast<uint32_t>(count));
  put32(b + 4, 0);
  for (int i = 0; i < count; ++i) {
    put_pid(b + 8 + 20 * i, pids[i]);
    store_lsn(b + 20 + 20 * i, rec_lsns[i]);
  }
  finish(t_chkpt_bf_tab, nullptr, size(count));
}

lpid_t chkpt_bf_tab_log::pid(int i) const { return get_pid(body(*this) + 8 + 20 * i); }

// A 16-byte header is followed by entries of 28 bytes: the tid, the last LSN, the LSN undo goes on
// from, and the state. Entry 1 starts at 44 and its state is at 68, which is what state() computes
// as 40 + 28.
chkpt_xct_tab_log::chkpt_xct_tab_log(const tid_t& youngest, int count, const tid_t* tids,
                                     const xct_state_t* states, const lsn_t* last_lsns,
                                     const lsn_t* undo_nxts) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put_tid(b, youngest);
  put32(b + 8, static_cast<uint32_t>(count));
  put32(b + 12, 0);
  for (int i = 0; i < count; ++i) {
    u8* e = b + 16 + 28 * i;
    put_tid(e, tids[i]);
    store_lsn(e + 8, last_lsns[i]);
    store_lsn(e + 16, undo_nxts[i]);
    put32(e + 24, states[i]);
  }
  finish(t_chkpt_xct_tab, nullptr, size(count));
}

// The youngest tid lies before the count and is held whenever the body has its first 8 bytes, even
// if no entry survived. A shorter body gives the null tid.
tid_t chkpt_xct_tab_log::youngest() const {
  return body_held() >= 8 ? get_tid(body(*this)) : tid_t::null;
}
tid_t chkpt_xct_tab_log::tid(int i) const { return get_tid(body(*this) + 16 + 28 * i); }
xct_state_t chkpt_xct_tab_log::state(int i) const {
  return static_cast<xct_state_t>(w_be::load32(body(*this) + 40 + 28 * i));
}

chkpt_dev_tab_log::chkpt_dev_tab_log(int count, const char** dev_names, const vid_t* vids) {
  build(t_chkpt_dev_tab, count, dev_names, vids);
}

// Builds the checkpoint's device table and also the mount and dismount records, which are tables
// of one entry. An entry is 258 bytes, the name padded with zeros and then the volume id: entry 1
// starts at 266 and its id is at 522.
void chkpt_dev_tab_log::build(kind_t type, int count, const char** dev_names, const vid_t* vids) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put32(b, static_cast<uint32_t>(count));
  put32(b + 4, 0);
  for (int i = 0; i < count; ++i) {
    u8* e = b + 8 + 258 * i;
    std::memset(e, 0, name_sz);
    // At most 255 characters, so the stored name always ends in a zero byte.
    const std::string name = log_base::recorded_device(dev_names[i]);
    std::memcpy(e, name.data(), std::min<size_t>(name.size(), name_sz - 1));
    put16(e + name_sz, vids[i]);
  }
  finish(type, nullptr, size(count));
}

// The name in the log is the form recorded_device gave it, so it has to go back through
// device_path before it can be opened.
std::string chkpt_dev_tab_log::dev_path(int i) const { return log_base::device_path(dev_name(i)); }

// A slot is sound when a zero byte lies within it. An empty name passes this test; a slot filled
// to its last byte does not.
bool chkpt_dev_tab_log::has_name(int i) const {
  return strnlen(dev_name(i), name_sz) < static_cast<size_t>(name_sz);
}

vid_t chkpt_dev_tab_log::vid(int i) const {
  return vid_t(w_be::load16(body(*this) + 8 + 258 * i + name_sz));
}

mount_vol_log::mount_vol_log(const char* dev_name, const vid_t& vid) {
  build(t_mount_vol, 1, &dev_name, &vid);
}

dismount_vol_log::dismount_vol_log(const char* dev_name, const vid_t& vid) {
  build(t_dismount_vol, 1, &dev_name, &vid);
}

xct_freeing_space_log::xct_freeing_space_log() {
  begin();
  finish(t_xct_freeing_space, nullptr, 0);
}

xct_end_log::xct_end_log() {
  begin();
  finish(t_xct_end, nullptr, 0);
}

// Each part has a fixed place whatever the lengths are: the flag at 0, the coordinator's length at
// 4 and bytes at 8, the global id's length at 108 and bytes at 112. Without a global id the record
// is cut short before that last part.
xct_prepare_st_log::xct_prepare_st_log(const gtid_t* gtid, const server_handle_t& coordinator) {
  begin();
  u8* b = body(this);
  // Clears the unused rest of both handles too, since the fixed-size parts go to the log whole and
  // not just as far as their lengths.
  std::memset(b, 0, size_with_gtid);
  b[0] = gtid ? 1 : 0;
  const uint32_t clen = std::min(coordinator.length(), server_handle_t::capacity);
  put32(b + 4, clen);
  std::memcpy(b + 8, coordinator.data_at_offset(0), clen);
  if (gtid) {
    const uint32_t glen = std::min(gtid->length(), gtid_t::capacity);
    put32(b + 108, glen);
    std::memcpy(b + 112, gtid->data_at_offset(0), glen);
  }
  finish(t_xct_prepare_st, nullptr, gtid ? size_with_gtid : size_without_gtid);
}

void xct_prepare_st_log::gtid(gtid_t& g) const {
  const u8* b = body(*this);
  // A body too short for the global id gives length 0, and a stored length above the capacity is
  // cut to it, so the copy stays within both the record and the handle. coordinator() applies the
  // same rule to its own part.
  const uint32_t len =
      body_held() >= size_with_gtid ? std::min(w_be::load32(b + 108), gtid_t::capacity) : 0;
  std::memcpy(g.data_at_offset(0), b + 112, len);
  g.set_length(len);
}

void xct_prepare_st_log::coordinator(server_handle_t& h) const {
  const u8* b = body(*this);
  const uint32_t len = body_held() >= size_without_gtid
                           ? std::min(w_be::load32(b + 4), server_handle_t::capacity)
                           : 0;
  std::memcpy(h.data_at_offset(0), b + 8, len);
  h.set_length(len);
}

// The shared mode is stored once at 0, which leaves 16 bytes for each lock. The alk form needs 20,
// as it stores a mode with each.
xct_prepare_lk_log::xct_prepare_lk_log(int count, lock_mode_t mode, const lockid_t* locks) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put32(b, mode);
  put32(b + 4, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) locks[i].store_to(b + 8 + 16 * i);
  finish(t_xct_prepare_lk, nullptr, size(count));
}

// There is no mode in the header, so entries start at 4: 16 bytes of lock name and then its mode.
// Entry 1 has its name at 24 and its mode at 40.
xct_prepare_alk_log::xct_prepare_alk_log(int count, const lockid_t* locks,
                                         const lock_mode_t* modes) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put32(b, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    locks[i].store_to(b + 4 + 20 * i);
    put32(b + 20 + 20 * i, modes[i]);
  }
  finish(t_xct_prepare_alk, nullptr, size(count));
}

xct_prepare_stores_log::xct_prepare_stores_log(int count, const stid_t* stores) {
  w_assert(count >= 0 && count <= max);
  begin();
  u8* b = body(this);
  put32(b, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) put_stid(b + 4 + 8 * i, stores[i]);
  finish(t_xct_prepare_stores, nullptr, size(count));
}

stid_t xct_prepare_stores_log::store(int i) const { return get_stid(body(*this) + 4 + 8 * i); }

// The four counts are at 0, 4, 8 and 12 and the transaction's first LSN is at 20, after a zeroed
// word. redo_prepare_fi hands the counts to the lock check and then restores the LSN.
xct_prepare_fi_log::xct_prepare_fi_log(int ex_count, int ix_count, int six_count, int extent_count,
                                       const lsn_t& first_lsn) {
  begin();
  u8* b = body(this);
  put32(b, static_cast<uint32_t>(ex_count));
  put32(b + 4, static_cast<uint32_t>(ix_count));
  put32(b + 8, static_cast<uint32_t>(six_count));
  put32(b + 12, static_cast<uint32_t>(extent_count));
  put32(b + 16, 0);
  store_lsn(b + 20, first_lsn);
  finish(t_xct_prepare_fi, nullptr, size);
}

namespace {
// One body for both directions, with the type alone telling them apart. The page passed in
// supplies the pid in the record's header, and the actions take the volume from it.
void pages_in_ext(logstub_rec* r, logrec_t::kind_t type, const page_p& page, uint32_t ext,
                  const Pmap& pmap) {
  r->begin();
  u8* b = body(r);
  put32(b, ext);
  b[4] = pmap.bits;
  b[5] = 0;
  put16(b + 6, 0);
  r->finish(type, &page, 8);
}
}  // namespace

alloc_pages_in_ext_log::alloc_pages_in_ext_log(const page_p& page, uint32_t ext, const Pmap& pmap) {
  pages_in_ext(this, t_alloc_pages_in_ext, page, ext, pmap);
}

free_pages_in_ext_log::free_pages_in_ext_log(const page_p& page, uint32_t ext, const Pmap& pmap) {
  pages_in_ext(this, t_free_pages_in_ext, page, ext, pmap);
}

create_ext_list_log::create_ext_list_log(const page_p& page, const stid_t& stid, uint32_t prev,
                                         uint32_t next, uint32_t count, const uint32_t* list) {
  w_assert(count <= static_cast<uint32_t>(max));
  begin();
  u8* b = body(this);
  put_stid(b, stid);
  put32(b + 8, prev);
  put32(b + 12, next);
  put32(b + 16, count);
  for (uint32_t i = 0; i < count; ++i) put32(b + 20 + 4 * i, list[i]);
  finish(t_create_ext_list, &page, 20 + 4 * static_cast<int>(count));
}

free_ext_list_log::free_ext_list_log(const page_p& page, const stid_t& stid, uint32_t head,
                                     uint32_t count) {
  begin();
  u8* b = body(this);
  put_stid(b, stid);
  put32(b + 8, head);
  put32(b + 12, count);
  finish(t_free_ext_list, &page, 16);
}

set_ext_next_log::set_ext_next_log(const page_p& page, uint32_t ext, uint32_t new_next) {
  begin();
  u8* b = body(this);
  put32(b, ext);
  put32(b + 4, new_next);
  finish(t_set_ext_next, &page, 8);
}

// The operation's bytes are logged just as the parameter object holds them, and the actions build
// the object again from the body. A change to that object's layout is therefore a change to the
// log format.
store_operation_log::store_operation_log(const page_p& page, const store_operation_param& op) {
  begin();
  std::memcpy(data(), op.bytes(), store_operation_param::size());
  finish(t_store_operation, &page, store_operation_param::size());
}

page_init_log::page_init_log(const page_p& page) {
  begin();
  u8* b = body(this);
  put16(b, page.tag());
  put16(b + 2, 0);
  put32(b + 4, page.page_flags());
  finish(t_page_init, &page, 8);
}

// Reads the old links from the page, so the record must be built before the page is changed.
// Afterwards it would store the new links as the old ones, and undo would have nothing to go back
// to.
page_link_log::page_link_log(const page_p& page, uint32_t new_prev, uint32_t new_next) {
  begin();
  u8* b = body(this);
  put32(b, page.prev());
  put32(b + 4, page.next());
  put32(b + 8, new_prev);
  put32(b + 12, new_next);
  finish(t_page_link, &page, 16);
}

page_insert_log::page_insert_log(const page_p& page, int idx, int cnt, const cvec_t* vecs) {
  begin();
  finish(t_page_insert, &page, put_insert_vecs(body(this), idx, cnt, vecs));
}

// Copies the records off the page, so it must be built while they are still there. The body is the
// same as an insert's, which lets undo put them back with the insert's redo.
page_remove_log::page_remove_log(const page_p& page, int idx, int cnt) {
  begin();
  const int n = put_insert(
      body(this), idx, cnt, [&](int i) { return page.tuple_size(idx + i); },
      [&](int i, u8* dst) {
        std::memcpy(dst, page.tuple_addr(idx + i), page.tuple_size(idx + i));
      });
  finish(t_page_remove, &page, n);
}

// The page must have its new tag and flags by now, because redo passes the logged ones to format.
// On a file page just the first vector is logged and a null vecs means no record; on other pages
// null is allowed with a cnt of 0, when no vector is touched.
page_format_log::page_format_log(const page_p& page, int idx, int cnt, const cvec_t* vecs) {
  begin();
  u8* b = body(this);
  put16(b, page.tag());
  put16(b + 2, 0);
  put32(b + 4, page.page_flags());
  int n;
  if (page.tag() == page_p::t_file_p) {
    const cvec_t empty;
    n = put_mark(b + 8, idx, vecs ? vecs[0] : empty);
  } else {
    n = put_insert_vecs(b + 8, idx, cnt, vecs);
  }
  finish(t_page_format, &page, 8 + n);
}

// Saves the record's bytes from the page, so it comes before the slot is freed. A reclaim record
// gets the bytes from the caller instead, because the slot does not hold them yet.
page_mark_log::page_mark_log(const page_p& page, int idx) {
  begin();
  const cvec_t v(page.tuple_addr(idx), static_cast<size_t>(page.tuple_size(idx)));
  finish(t_page_mark, &page, put_mark(body(this), idx, v));
}

page_reclaim_log::page_reclaim_log(const page_p& page, int idx, const cvec_t& vec) {
  begin();
  finish(t_page_reclaim, &page, put_mark(body(this), idx, vec));
}

// Must be built before the page changes, since the old bytes are read from the slot. start_at and
// old_len have to describe bytes within that record.
page_splice_log::page_splice_log(const page_p& page, int idx, int start_at, int old_len,
                                 const cvec_t& vec) {
  const int new_len = static_cast<int>(vec.size());
  w_assert(old_len >= 0 && old_len + new_len <= max_old_and_new);
  begin();
  u8* b = body(this);
  put16(b, idx);
  put16(b + 2, start_at);
  put16(b + 4, old_len);
  put16(b + 6, new_len);
  std::memcpy(b + 8, page.tuple_addr(idx) + start_at, static_cast<size_t>(old_len));
  vec.copy_to(b + 8 + old_len, vec.size());
  finish(t_page_splice, &page, 8 + old_len + new_len);
}

page_shift_log::page_shift_log(const page_p& page, int from_slot, uint16_t from_offset,
                               uint16_t length, int to_slot, uint16_t to_offset) {
  begin();
  u8* b = body(this);
  put16(b, from_slot);
  put16(b + 2, from_offset);
  put16(b + 4, length);
  put16(b + 6, to_slot);
  put16(b + 8, to_offset);
  finish(t_page_shift, &page, 10);
}

// Saves space when the old or the new bytes are all zero: pass 0 as that part's saved count and
// its bytes are left out. Replacing 50 zero bytes by 8 others takes 12 + 0 + 8 = 20 bytes, where
// page_splice_log needs 66.
page_splicez_log::page_splicez_log(const page_p& page, int idx, int start_at, int old_len,
                                   int old_saved, int new_saved, const cvec_t& vec) {
  const int new_len = static_cast<int>(vec.size());
  // A part is saved whole or not at all. splicez takes any nonzero saved count to mean the full
  // length is there, so a partly saved one would make it read beyond the part.
  w_assert(old_saved == 0 || old_saved == old_len);
  w_assert(new_saved == 0 || new_saved == new_len);
  w_assert(old_len >= 0 && old_len + new_len <= max_old_and_new);
  begin();
  u8* b = body(this);
  put16(b, idx);
  put16(b + 2, start_at);
  put16(b + 4, old_len);
  put16(b + 6, old_saved);
  put16(b + 8, new_len);
  put16(b + 10, new_saved);
  if (old_saved) {
    std::memcpy(b + 12, page.tuple_addr(idx) + start_at, static_cast<size_t>(old_saved));
  }
  if (new_saved) vec.copy_to(b + 12 + old_saved, static_cast<size_t>(new_saved));
  finish(t_page_splicez, &page, 12 + old_saved + new_saved);
}

page_set_byte_log::page_set_byte_log(const page_p& page, int idx, uint8_t old, uint8_t operand,
                                     logical_operation op) {
  begin();
  u8* b = body(this);
  // Bytes 6 and 7 are not part of any field; zeroed so the log holds no
  // leftovers of earlier records.
  std::memset(b, 0, 12);
  put16(b, idx);
  b[4] = old;
  b[5] = operand;
  put32(b + 8, static_cast<uint32_t>(op));
  finish(t_page_set_byte, &page, 12);
}

namespace {
// The bit's former value is not logged. Undo turns the bit the other way, so a record belongs just
// to a change that really happened: undoing the setting of a bit that was already set would clear
// it.
void bit_body(logstub_rec* r, logrec_t::kind_t type, const page_p& page, int idx, int bit) {
  r->begin();
  u8* b = body(r);
  put16(b, idx);
  put16(b + 2, 0);
  put32(b + 4, static_cast<uint32_t>(bit));
  r->finish(type, &page, 8);
}
}  // namespace

page_set_bit_log::page_set_bit_log(const page_p& page, int idx, int bit) {
  bit_body(this, t_page_set_bit, page, idx, bit);
}

page_clr_bit_log::page_clr_bit_log(const page_p& page, int idx, int bit) {
  bit_body(this, t_page_clr_bit, page, idx, bit);
}

page_image_log::page_image_log(const page_p& page) : page_image_log(page.persistent_part()) {}

// Works on a bare page_s, which finish does not accept, so type, category and length are set here
// in the same order.
page_image_log::page_image_log(const page_s& page) {
  begin();
  std::memcpy(data(), page.bytes(), page_s::page_sz);
  set_type(t_page_image, type_category(t_page_image));
  const lpid_t pid = page.pid();
  fill(&pid, page.tag(), page_s::page_sz);
}

// Appends the LSN behind the page image. Redo copies the page and ignores it; stands_at finds it
// by the record's greater length.
page_image_log::page_image_log(const page_s& page, const lsn_t& as_of) {
  begin();
  std::memcpy(data(), page.bytes(), page_s::page_sz);
  store_lsn(data() + page_s::page_sz, as_of);
  set_type(t_page_image, type_category(t_page_image));
  const lpid_t pid = page.pid();
  fill(&pid, page.tag(), page_s::page_sz + lsn_sz);
}

// Gives the LSN whose state the image shows. For an image logged at 900 that carries 700 the
// answer is 700. If it carries 950, or the record is of another type or too short to carry an LSN,
// the answer is 900.
lsn_t page_image_log::stands_at(const logrec_t& r, const lsn_t& lsn) {
  if (r.type() != t_page_image || r.length() < min_len + page_s::page_sz + lsn_sz) return lsn;
  // The page's LSN when the image was taken, never past the image itself.
  const lsn_t as_of = load_lsn(r.data() + page_s::page_sz);
  return as_of < lsn ? as_of : lsn;
}

btree_purge_log::btree_purge_log(const page_p& root) {
  begin();
  put_pid(body(this), root.pid());
  finish(t_btree_purge, &root, 12);
}

namespace {
// A 20-byte header holds the root's pid, the slot, the two lengths and the flags; the key and the
// element follow. A 10-byte key with an 8-byte element puts the element at 30 and makes a body of
// 38 bytes.
void btree_body(logstub_rec* r, logrec_t::kind_t type, const page_p& page, int idx,
                const cvec_t& key, const cvec_t& el, bool unique, bool key_locked) {
  const int klen = static_cast<int>(key.size()), elen = static_cast<int>(el.size());
  w_assert(klen + elen <= btree_insert_log::max_key_and_el);
  r->begin();
  u8* b = body(r);
  // The root's page number is the first word of the B+-tree page's slot 0.
  const lpid_t pid = page.pid();
  put_pid(b, lpid_t(pid.vol(), pid.store(), w_be::load32(page.tuple_addr(0))));
  put16(b + 12, idx);
  put16(b + 14, klen);
  put16(b + 16, elen);
  put16(b + 18, (unique ? btree_insert_log::unique_flag : 0) |
                    (key_locked ? btree_insert_log::key_locked_flag : 0));
  key.copy_to(b + 20, key.size());
  el.copy_to(b + 20 + klen, el.size());
  r->finish(type, &page, 20 + klen + elen);
}

// Like the B+-tree body but without a flags word, so the key starts at 18. The key takes 8 bytes
// for each dimension: a box of two dimensions has 16, and its element starts at 34.
void rtree_body(logstub_rec* r, logrec_t::kind_t type, const page_p& page, int idx,
                const nbox_t& key, const cvec_t& el) {
  const int klen = 8 * key.dimension(), elen = static_cast<int>(el.size());
  w_assert(klen + elen <= rtree_insert_log::max_key_and_el);
  r->begin();
  u8* b = body(r);
  // Slot 0 begins with the root's page id in its stored form, so the 12 bytes are copied as they
  // are.
  std::memcpy(b, page.tuple_addr(0), 12);
  put16(b + 2, 0);  // the root's page id only, not its flags
  put16(b + 12, idx);
  put16(b + 14, klen);
  put16(b + 16, elen);
  std::memcpy(b + 18, key.kval(), static_cast<size_t>(klen));
  el.copy_to(b + 18 + klen, el.size());
  r->finish(type, &page, 18 + klen + elen);
}
}  // namespace

btree_insert_log::btree_insert_log(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                                   bool unique, bool key_locked) {
  btree_body(this, t_btree_insert, page, idx, key, el, unique, key_locked);
}

btree_remove_log::btree_remove_log(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                                   bool unique, bool key_locked) {
  btree_body(this, t_btree_remove, page, idx, key, el, unique, key_locked);
}

rtree_insert_log::rtree_insert_log(const page_p& page, int idx, const nbox_t& key,
                                   const cvec_t& el) {
  rtree_body(this, t_rtree_insert, page, idx, key, el);
}

rtree_remove_log::rtree_remove_log(const page_p& page, int idx, const nbox_t& key,
                                   const cvec_t& el) {
  rtree_body(this, t_rtree_remove, page, idx, key, el);
}

// ---------------------------------------------------------------- installing

// A page changed by redo is dirty in the buffer pool.
void dirty_after_redo(page_p* page) {
  // Does nothing when there is no buffer pool or the page is not in one of its frames, because a
  // page outside the pool has no dirty state to set there.
  if (page_env::bf && page_env::bf->is_bf_page(page->_pp_ptr(), true)) {
    page_env::bf->set_dirty(page->_pp_ptr());
  }
}

// A physical undo, which puts back what its own record holds, cannot be
// refused: a page or record it cannot apply to stops the server.
template <void (*Undo)(logrec_t&, page_p*)>
w_rc_t physical(logrec_t& r, page_p* page) {
  // Wraps an undo function that returns nothing in the form the action table wants. Failures have
  // already stopped the server inside it, so reaching the next line means success.
  Undo(r, page);
  return RCOK;
}

void logstub_install_actions() {
  // Set together with the actions: the hook is what marks a page dirty after redo, as the redo
  // functions in this file do not do it themselves.
  logrec_t::after_redo = dirty_after_redo;
  using a = logrec_t::actions_t;
  // Each row gives the redo and then the undo, with null where there is none. Remove and reclaim
  // reuse the functions of insert and mark with the two roles exchanged. Types without a row, such
  // as the comment, checkpoint, B+-tree and R-tree records, get no actions from here.
  const struct {
    logrec_t::kind_t type;
    a actions;
  } table[] = {
      {logrec_t::t_mount_vol, {redo_mount_vol, nullptr}},
      {logrec_t::t_dismount_vol, {redo_dismount_vol, nullptr}},
      {logrec_t::t_xct_prepare_st, {redo_prepare_st, nullptr}},
      {logrec_t::t_xct_prepare_lk, {redo_prepare_lk, nullptr}},
      {logrec_t::t_xct_prepare_alk, {redo_prepare_alk, nullptr}},
      {logrec_t::t_xct_prepare_stores, {redo_prepare_stores, nullptr}},
      {logrec_t::t_xct_prepare_fi, {redo_prepare_fi, nullptr}},
      {logrec_t::t_alloc_pages_in_ext, {redo_alloc_pages, physical<undo_alloc_pages>}},
      {logrec_t::t_free_pages_in_ext, {redo_free_pages, physical<undo_free_pages>}},
      {logrec_t::t_create_ext_list, {redo_create_ext_list, nullptr}},
      {logrec_t::t_free_ext_list, {redo_free_ext_list, nullptr}},
      {logrec_t::t_set_ext_next, {redo_set_ext_next, nullptr}},
      {logrec_t::t_store_operation, {redo_store_operation, physical<undo_store_operation>}},
      {logrec_t::t_page_init, {redo_page_init, nullptr}},
      {logrec_t::t_page_link, {redo_page_link, physical<undo_page_link>}},
      {logrec_t::t_page_insert, {redo_page_insert, physical<undo_page_insert>}},
      {logrec_t::t_page_remove, {undo_page_insert, physical<redo_page_insert>}},
      {logrec_t::t_page_format, {redo_page_format, physical<undo_page_format>}},
      {logrec_t::t_page_mark, {redo_page_mark, physical<undo_page_mark>}},
      {logrec_t::t_page_reclaim, {undo_page_mark, physical<redo_page_mark>}},
      {logrec_t::t_page_splice, {redo_page_splice, physical<undo_page_splice>}},
      {logrec_t::t_page_shift, {redo_page_shift, physical<undo_page_shift>}},
      {logrec_t::t_page_splicez, {redo_page_splicez, physical<undo_page_splicez>}},
      {logrec_t::t_page_set_byte, {redo_page_set_byte, physical<undo_page_set_byte>}},
      {logrec_t::t_page_set_bit, {redo_page_set_bit, physical<undo_page_set_bit>}},
      {logrec_t::t_page_clr_bit, {redo_page_clr_bit, physical<undo_page_clr_bit>}},
      {logrec_t::t_page_image, {redo_page_image, nullptr}},
  };
  for (const auto& e : table) logrec_t::install_actions(e.type, e.actions);
}

namespace {
// Programs that link the record bodies can redo and undo them from the start.
const bool actions_installed = (logstub_install_actions(), true);
}  // namespace
