// Records on file pages: the 12-byte record tag, the record as it lies in
// its slot (record_t), and the file page handle (file_p) through which the
// record file manager creates, changes and reads records. Slot 0 of a file
// page holds the file page header; records live in slots 1 and up.
#pragma once

#include <cstdint>

#include "base/sm_errors.h"
#include "base/sm_stats.h"
#include "lid_t.h"
#include "page/page.h"
#include "w_endian.h"

class cvec_t;

// The form of a record; exactly one of t_small and the three large forms is
// set in every record written here.
enum recflags_t : uint16_t {
  t_badflag = 0,
  t_forwardroot = 1,
  t_forwarddata = 2,
  t_small = 4,
  t_large_0 = 8,   // body in up to four runs of consecutive data pages
  t_large_1 = 16,  // body pages listed in one index page
  t_large_2 = 32,  // body pages listed in two levels of index pages
  t_logicalid = 64,
};

// Sizes of the record format, in bytes.
struct rec_sizes {
  static constexpr int tag_sz = 12;
  static constexpr int max_hdr = 8096;
  static constexpr int max_small = 8108;     // tag + padded header + body of a small record
  static constexpr int lg_page_data = 8116;  // body bytes per large-record data page
  static constexpr int lg_chunks_sz = 40;    // page-run descriptor
  static constexpr int lg_indirect_sz = 12;  // index descriptor
  static constexpr int slot_entry = 4;
};

inline constexpr uint32_t round4(uint32_t x) { return (x + 3) & ~3u; }

// Pages of a large body of len bytes.
inline constexpr uint32_t lg_page_count(uint32_t len) {
  return len / rec_sizes::lg_page_data + (len % rec_sizes::lg_page_data != 0);
}

// The record tag, stored big-endian in the first 12 bytes of a record:
//
//   Byte  Size  Field
//      0     2  hdr_len    length of the user header
//      2     2  flags      recflags_t
//      4     4  body_len   logical length of the body (whole large body)
//      8     4  serial_no  serial_t of the record's logical id
struct rectag_t {
  uint16_t hdr_len = 0;
  uint16_t flags = t_badflag;
  uint32_t body_len = 0;
  serial_t serial_no;

  static rectag_t load(const uint8_t* p) {
    rectag_t t;
    t.hdr_len = w_be::load16(p);
    t.flags = w_be::load16(p + 2);
    t.body_len = w_be::load32(p + 4);
    t.serial_no = serial_t(serial_t_data{w_be::load32(p + 8)});
    return t;
  }
  void store(uint8_t* p) const {
    w_be::store16(p, hdr_len);
    w_be::store16(p + 2, flags);
    w_be::store32(p + 4, body_len);
    w_be::store32(p + 8, serial_no.data().high());
  }
};

class file_p;

// A record in place on a fixed file page: the tag, the header at byte 12,
// zero padding to a multiple of 4, then the body (for a large record, its
// descriptor). A view: valid while the page stays fixed and the slot is not
// changed.
class record_t {
 public:
  record_t() = default;
  explicit record_t(uint8_t* p) : _p(p) {}

  uint8_t* addr() const { return _p; }
  rectag_t tag() const { return rectag_t::load(_p); }
  uint16_t flags() const { return w_be::load16(_p + 2); }
  serial_t serial_no() const { return serial_t(serial_t_data{w_be::load32(_p + 8)}); }

  uint8_t* hdr() const { return _p + rec_sizes::tag_sz; }
  uint8_t* body() const { return _p + body_offset(); }
  int body_offset() const { return rec_sizes::tag_sz + static_cast<int>(round4(hdr_size())); }
  uint16_t hdr_size() const { return w_be::load16(_p); }
  uint32_t body_size() const { return w_be::load32(_p + 4); }
  bool is_small() const { return (flags() & t_small) != 0; }
  bool is_large() const { return (flags() & (t_large_0 | t_large_1 | t_large_2)) != 0; }
  // 0, 1 or 2 for the large forms, -1 otherwise.
  int large_impl() const;
  uint32_t page_count() const { return lg_page_count(body_size()); }
  // The last data page of a large record; the null page id for a page-run
  // record with no runs. Other forms are a fatal internal error.
  lpid_t last_pid(const file_p& page) const;
  // The data page holding body byte offset and, in first_byte, the body
  // offset of that page's first byte; the null page id for an empty body.
  lpid_t pid_containing(uint32_t offset, uint32_t& first_byte, const file_p& page) const;

 private:
  uint8_t* _p = nullptr;
};

// The file page header, the 4 bytes of slot 0: reserved, written as zero.
struct file_p_hdr_t {
  uint32_t reserved = 0;
};

// The handle of a file page (page tag t_file_p).
class file_p : public page_p {
 public:
  file_p() = default;
  // Wraps an image outside the buffer pool.
  file_p(page_s* s, uint32_t store_flags) : page_p(s, store_flags) {}
  ~file_p() override = default;
  file_p(const file_p&) = default;
  file_p& operator=(const file_p&) = default;

  w_rc_t fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
             smlevel_0::store_flag_t store_flags = smlevel_0::st_bad, bool ignore_store_id = false,
             int refbit = 1) {
    // A page that is not new is only fixed: no call of _fix's own for it.
    if (!(page_flags & t_virgin)) [[likely]] {
      return page_p::_fix(false, pid, t_file_p, mode, page_flags, store_flags, ignore_store_id,
                          refbit);
    }
    return _fix(false, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  w_rc_t conditional_fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
                         smlevel_0::store_flag_t store_flags = smlevel_0::st_bad,
                         bool ignore_store_id = false, int refbit = 1) {
    return _fix(true, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  // Fixes the page as a file page; a virgin page is formatted.
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              smlevel_0::store_flag_t store_flags, bool ignore_store_id, int refbit);

  // Formats an empty file page: slot 0 holds the zero header; one
  // page_format log record.
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags);

  // The record of a valid slot, else eBADSLOTNUMBER.
  w_rc_t get_rec(int slot, record_t& rec) const;
  // As get_rec, for a slot the caller knows to be in use: the page header is
  // not read.
  w_rc_t get_rec_in_use(int slot, record_t& rec) const;
  // The same on a page's image alone; false for a record that reaches past
  // its slot.
  static bool rec_in_use(const page_s& page, int slot, record_t& rec);
  // The first valid slot after slot, 0 when none.
  int next_slot(int slot) const { return next_slot(slot, nslots()); }
  // The same for a caller that knows the page's slot count n (nslots()),
  // which cannot change while it holds the page fixed.
  int next_slot(int slot, int n) const;
  int rec_count() const;
  // Whether a record is left: the slots up to the first valid one.
  bool has_recs() const { return next_slot(0) != 0; }
  // The first record slot carrying that serial, 0 when none.
  int serial_slot(const serial_t& serial) const;

  // t_small or t_large_0 for a record of these sizes, with the page space
  // (slot entry included) a new record of that form needs.
  static recflags_t choose_rec_implementation(uint32_t hdr_len, uint32_t body_len, uint32_t& space);

  // A free slot with room for space bytes, locked EX for the transaction
  // without waiting; a slot whose lock another transaction holds is passed
  // over for a new slot at the end. eRECWONTFIT when there is none.
  w_rc_t find_and_lock_free_slot(uint32_t space, int& slot) {
    return _find_and_lock_free_slot(false, space, slot);
  }
  // The same, taking the slot behind the last used one.
  w_rc_t find_and_lock_next_slot(uint32_t space, int& slot) {
    return _find_and_lock_free_slot(true, space, slot);
  }
  w_rc_t _find_and_lock_free_slot(bool next, uint32_t space, int& slot);
  // The slot find_and_lock_free_slot would take, with no record lock: only
  // for a file whose store the transaction holds EX, where the store lock
  // covers every record and no other transaction holds a lock on a slot.
  w_rc_t find_free_slot_covered(uint32_t space, int& slot) {
    return page_p::find_slot(static_cast<int>(space), slot, 0);
  }
  // The slot behind the last used one, with no record lock: only for a
  // file whose store the transaction holds EX (its own new file), where
  // the store lock covers every record.
  w_rc_t find_next_slot_in_own_file(uint32_t space, int& slot) {
    return page_p::next_slot(static_cast<int>(space), slot);
  }

  // Writes a new record into a slot found free (page_p::find_slot or
  // next_slot): tag, header, padding and body, one logged reclaim; a body
  // given as a zero vector of more than 60 bytes follows in one splice.
  w_rc_t fill_slot(int slot, const rectag_t& tag, const cvec_t& hdr, const cvec_t& body);
  // A small record in a new last slot of a temporary store's page, unlogged
  // (see page_p::take_unlogged); false when it does not go in that way.
  bool append_small_unlogged(const rectag_t& tag, const cvec_t& hdr, const cvec_t& body, int& slot);
  // The same on a page's image alone (see page_p::take_unlogged).
  static bool append_small_unlogged(page_s& page, const rectag_t& tag, const cvec_t& hdr,
                                    const cvec_t& body, int& slot);
  // Records without a header or serial, record i the lens[i] bytes at
  // bodies[i], each small, into new last slots of a temporary store's page,
  // unlogged, from the first for as long as they go in that way: as
  // append_small_unlogged of each in turn, with the transaction told and
  // the page marked dirty once. The number placed (0: the first does not
  // go in); their slots follow one another from first_slot.
  int append_small_bodies_unlogged(const unsigned char* const* bodies, const uint32_t* lens,
                                   int count, int& first_slot);
  // The room (page_p::unlogged_room) such an append of a header and body
  // takes: the record rounded up to 4 bytes, and its slot entry.
  static uint32_t small_unlogged_need(uint32_t hdr_len, uint32_t body_len) {
    return round4(rec_sizes::tag_sz + round4(hdr_len) + body_len) + page_s::slot_sz;
  }

  // Logged splices of a record's bytes. Offsets and lengths are 16-bit.
  w_rc_t splice_data(int slot, int start, int len, const cvec_t& data);
  w_rc_t splice_hdr(int slot, int start, int len, const cvec_t& data);
  // Grows a small record's body by data; other forms: fcNOTIMPLEMENTED.
  // The tag is left alone.
  w_rc_t append_rec(int slot, const cvec_t& data);
  // Shrinks a small record's body by amount; the tag is left alone.
  w_rc_t truncate_rec(int slot, uint32_t amount);
  w_rc_t set_rec_len(int slot, uint32_t len);
  w_rc_t set_rec_flags(int slot, uint16_t flags);
  w_rc_t set_hdr(const file_p_hdr_t& hdr);
  w_rc_t destroy_rec(int slot) { return mark_free(slot); }

  // Disk-usage counts of this page: header and free bytes; one slot, or
  // with slot 0 every record slot.
  void hdr_stats(file_pg_stats_t& s) const;
  void slot_stats(int slot, file_pg_stats_t& fs, lgdata_pg_stats_t& ds, lgindex_pg_stats_t& is,
                  uint64_t& lgdata_pg_cnt, uint64_t& lgindex_pg_cnt) const;

 private:
  bool _valid_rec(int slot) const { return slot > 0 && is_tuple_valid(slot); }
  w_rc_t _splice_rec(int slot, int start, int len, const cvec_t& data);
};

class sdesc_t;
class lgdata_p;

// The record file manager: record operations over the pages of a file
// store and its large-record store. No state of its own; its lifetime
// brackets the free-space histogram table.
class file_m {
 public:
  file_m();
  ~file_m();
  file_m(const file_m&) = delete;
  file_m& operator=(const file_m&) = delete;

  // Allocates and formats the first page of a new file.
  static w_rc_t create(const stid_t& fid, lpid_t& first_page);
  // Creates a record on near, or the file's first (or with forward_alloc its
  // last) page, else its last page, else a new page. The form is chosen for
  // the larger of len_hint and the data size.
  static w_rc_t create_rec(const stid_t& fid, const lpid_t& near, uint32_t len_hint,
                           const cvec_t& hdr, const cvec_t& data, const serial_t& serial,
                           sdesc_t& sd, rid_t& rid, bool forward_alloc = false);
  // As create_rec, trying the page held in page (kept fixed by the caller),
  // then the file's last page, then new pages at the end of the file.
  static w_rc_t create_rec_at_end(const stid_t& fid, file_p& page, uint32_t len_hint,
                                  const cvec_t& hdr, const cvec_t& data, const serial_t& serial,
                                  sdesc_t& sd, rid_t& rid);
  // As create_rec_at_end, for a file the transaction holds EX at store
  // level (an insert file being filled): the record takes no record lock
  // (the store lock covers it), and the page that took the record stays
  // fixed EX in page, so the next call fills it further. Pages are tried,
  // locked and added as create_rec_at_end does, so the records land where
  // its calls one by one would put them, logged as they would be. The
  // caller unfixes page before anything else in the transaction fixes,
  // forces, changes or destroys the file's pages.
  static w_rc_t create_rec_at_end_covered(const stid_t& fid, file_p& page, uint32_t len_hint,
                                          const cvec_t& hdr, const cvec_t& data,
                                          const serial_t& serial, sdesc_t& sd, rid_t& rid);
  // Appends a record to a file the transaction holds EX at store level (a
  // file it made itself, such as a sort's run or result file): no record
  // locks, and the page that took the record stays fixed EX in page, so the
  // next append fills it further; a new page is added when it is full. The caller unfixes page
  // before anything else in the transaction fixes, forces, changes or destroys the file's pages.
  // Logged as create_rec_at_end is.
  static w_rc_t append_rec_to_own_file(const stid_t& fid, file_p& page, uint32_t len_hint,
                                       const cvec_t& hdr, const cvec_t& data,
                                       const serial_t& serial, sdesc_t& sd, rid_t& rid);
  // For appends to a temporary store the transaction holds EX (as above)
  // that another thread lays into page images (file_p::append_small_unlogged
  // on a page_s): fixes EX, and keeps fixed, the page they fill next. With
  // after unfixed, the page append_rec_to_own_file would start on; else
  // the page after after (kept fixed, the last one taken), empty. The
  // caller sets sd's last page once the appends are done. eBADARGUMENT for
  // a store that is not temporary.
  static w_rc_t own_page_for_append(const stid_t& fid, sdesc_t& sd, const file_p& after,
                                    file_p& page);
  static w_rc_t destroy_rec(const rid_t& rid, const serial_t& serial);
  // Destroys the n records of one page (each rid names it), in the order
  // given, under one fix of the page: the free-space histogram is told
  // once, after the last. All of them or, with the first error, none.
  static w_rc_t destroy_recs_on_page(const rid_t* rids, int n);
  static w_rc_t update_rec(const rid_t& rid, uint32_t start, const cvec_t& data,
                           const serial_t& serial);
  static w_rc_t append_rec(const rid_t& rid, const cvec_t& data, const sdesc_t& sd,
                           bool allow_forward, const serial_t& serial);
  static w_rc_t truncate_rec(const rid_t& rid, uint32_t amount, bool& should_forward,
                             const serial_t& serial);
  static w_rc_t splice_hdr(const rid_t& rid, int start, int len, const cvec_t& data,
                           const serial_t& serial);
  static w_rc_t update_rectag(const rid_t& rid, uint32_t len, uint16_t flags);
  static w_rc_t read_hdr(const rid_t& rid, int& len, void* buf);
  static w_rc_t read_rec(const rid_t& rid, int& len, void* buf) {
    return read_rec(rid, 0, len, buf);
  }
  static w_rc_t read_rec(const rid_t& rid, uint32_t start, int& len, void* buf);
  // Fixes the page of rid in mode. eBADPID, with nothing fixed, when the
  // page holds another page; eBADSLOTNUMBER, the page fixed, when rid's
  // slot lies outside its slot table. Every pin comes here: in line.
  static w_rc_t locate_page(const rid_t& rid, file_p& page, latch_mode_t mode) {
    W_DO(page.fix(rid.pid, mode));
    if (!(page.pid() == rid.pid)) [[unlikely]]
      return _not_the_page(page);
    if (rid.slot < 0 || rid.slot >= page.nslots()) [[unlikely]]
      return RC(eBADSLOTNUMBER);
    return RCOK;
  }

  static w_rc_t first_page(const stid_t& fid, lpid_t& pid, bool* allocated = nullptr);
  static w_rc_t last_page(const stid_t& fid, lpid_t& pid, bool* allocated = nullptr);
  static w_rc_t next_page(lpid_t& pid, bool& eof, bool* allocated = nullptr);
  // The next page of the file whose free space may reach space_bucket.
  static w_rc_t next_page_with_space(lpid_t& pid, bool& eof, uint8_t space_bucket);

  static w_rc_t get_du_statistics(const stid_t& fid, const stid_t& large_fid, file_stats_t& stats,
                                  bool audit);

  // Bytes on the last data page of a large body, and the room left there.
  static uint32_t _bytes_last_page(uint32_t len) {
    if (len == 0) return 0;
    const uint32_t r = len % rec_sizes::lg_page_data;
    return r == 0 ? rec_sizes::lg_page_data : r;
  }
  static uint32_t _space_last_page(uint32_t len) {
    return (rec_sizes::lg_page_data - len % rec_sizes::lg_page_data) % rec_sizes::lg_page_data;
  }

 private:
  static w_rc_t _locate_page(const rid_t& rid, file_p& page, latch_mode_t mode) {
    return locate_page(rid, page, mode);
  }
  // Unfixes page, which holds another page than the one asked for.
  [[gnu::cold]] static w_rc_t _not_the_page(file_p& page);
  // Destroys the records at rids, all on page (fixed LATCH_EX), each of the
  // serial unless it is null; the histogram is told once, after the last.
  // A page left without records leaves the file (but for its first).
  static w_rc_t _destroy_on_page(file_p& page, const rid_t* rids, int n, const serial_t& serial);
  // The record fixed LATCH_EX, its serial checked.
  static w_rc_t _locate_rec(const rid_t& rid, const serial_t& serial, file_p& page, record_t& r);
  // The new page is locked IX, unless own_file: the caller's store lock
  // covers every page of a file only its transaction can reach.
  static w_rc_t _alloc_page(const stid_t& fid, const lpid_t& near, lpid_t& pid, file_p& page,
                            bool search, bool own_file = false);
  // _alloc_page for a page that other transactions may fill before this one
  // ends: the allocation and the format are not undone by its rollback, which
  // would give the page back under their committed records. The page stays
  // in the file, empty when nobody else used it.
  static w_rc_t _alloc_shared_page(const stid_t& fid, const lpid_t& near, lpid_t& pid, file_p& page,
                                   bool search);
  // At the end of an abort (xct_t::give_back_empty_page): frees pid, a page
  // of a regular file the calling transaction added or put a record on,
  // when it is still the file's, not its first, holds no record and no
  // other transaction holds it (taken EX without waiting: an insert that
  // picks a page locks it IX before it latches it, so no record comes to it
  // after the check). Its histogram entry goes with it.
  static w_rc_t _give_back_empty_page(const lpid_t& pid);
  // Fixes EX a page of the file only the calling transaction reaches after
  // near, empty, for appends to go on.
  static w_rc_t _own_page_after(const stid_t& fid, const lpid_t& near, file_p& page);
  // Fixes EX the page the first of a series of appends to a file only the
  // calling transaction reaches starts on: the file's last page.
  static w_rc_t _own_append_start(const stid_t& fid, sdesc_t& sd, file_p& page);
  static w_rc_t _free_page(file_p& page);
  // Gives back the page lock of a candidate page that proved useless.
  static w_rc_t _unlock_page(const lpid_t& pid);
  static w_rc_t _next_page_policy_1(const stid_t& fid, sdesc_t& sd, bool use_last, lpid_t& pid);
  static w_rc_t _next_page_policy_2(const stid_t& fid, sdesc_t& sd, file_p& page, bool& tried_last,
                                    bool search, lpid_t& pid);
  static w_rc_t _create_rec_given_page(const stid_t& fid, file_p& page, lpid_t pid,
                                       uint32_t len_hint, const cvec_t& hdr, const cvec_t& data,
                                       const serial_t& serial, sdesc_t& sd, rid_t& rid,
                                       bool tried_last, bool search, bool covered = false);
  static w_rc_t _create_rec_in_slot(file_p& page, int slot, recflags_t form, const serial_t& serial,
                                    const cvec_t& hdr, const cvec_t& data, const sdesc_t& sd,
                                    bool append_data, rid_t& rid);
  static w_rc_t _append_rec(file_p& page, int slot, const cvec_t& data, const sdesc_t& sd,
                            bool allow_forward);
  static w_rc_t _append_large(file_p& page, int slot, const cvec_t& data);
  static w_rc_t _append_to_large_pages(int n, const lpid_t* pids, const cvec_t& data,
                                       uint32_t left);
  static w_rc_t _convert_to_large_indirect(file_p& page, int slot, uint32_t page_cnt);
  static w_rc_t _truncate_large(file_p& page, int slot, uint32_t amount);
  // The steps of truncate_rec on the record in slot of page, fixed EX.
  static w_rc_t _truncate_rec(file_p& page, int slot, uint32_t amount, bool& should_forward);
  // Frees the last n pages listed in a large record's descriptor whose
  // descriptor lists page_cnt pages.
  static w_rc_t _drop_pages(file_p& page, int slot, uint32_t page_cnt, uint32_t n);
  // Gives a small record that was being made large its old body back,
  // whichever step failed; its descriptor lists listed pages.
  static void _restore_small(file_p& page, int slot, const uint8_t* body, uint32_t len,
                             uint32_t listed);
  static w_rc_t _set_indirect_type(file_p& page, int slot, uint32_t page_cnt);
};
