// Log records: the fixed header every write-ahead log record carries, its
// category bits, the table of record types with their printed names, how a
// record's length is computed, and the dispatch of redo and undo by type.
// The record bodies and their actions live with the layers that log them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "base/sm_s.h"
#include "tid_t.h"
#include "w_endian.h"
#include "w_factory.h"
#include "w_rc.h"

class page_p;

// Stored layout of a record, big-endian in memory as on disk:
//
//   offset  width  field
//        0  u16    length: header + padded body + trailing LSN; a multiple of 4
//        2  u8     type (kind_t)
//        3  u8     category bits (category_t)
//        4  u16    tag of the page the record applies to, 0 for none
//        6  u16    check: a hash of the record's bytes with this field
//                  taken as 0, never 0; 0 only in a record not yet written
//                  to the log (a record read back with 0 is refused)
//        8  12     page id: volume u16, filler u16 (0), store u32, page u32
//       20  8      transaction id: high u32, low u32
//       28  8      prev (undo_nxt in a compensation record): hi u32, lo u32
//       36  ...    body, zero-padded to a multiple of 4
//   len-8   8      the record's own LSN (lsn_ck): hi u32, lo u32
//
// A record is 44 to 24576 bytes. The class has byte alignment, so a record
// may be read in place from any offset of a log buffer.
//
// A skip record (type 2, 44 bytes, no body) gives two header fields a
// meaning of its own; logs of format 2 hold 0 in both:
//
//        4  u16    1 when its partition ends here and the log goes on in the
//                  next partition, else 0
//       28  8      the LSN below which the log was durable when the write
//                  that placed this record began
class logrec_t {
 public:
  enum kind_t : uint8_t {
    t_comment = 0,
    t_compensate = 1,
    t_skip = 2,
    t_chkpt_begin = 3,
    t_chkpt_bf_tab = 4,
    t_chkpt_xct_tab = 5,
    t_chkpt_dev_tab = 6,
    t_chkpt_end = 7,
    t_mount_vol = 8,
    t_dismount_vol = 9,
    t_xct_freeing_space = 10,
    t_xct_end = 11,
    t_xct_prepare_st = 12,
    t_xct_prepare_lk = 13,
    t_xct_prepare_alk = 14,
    t_xct_prepare_stores = 15,
    t_xct_prepare_fi = 16,
    t_alloc_pages_in_ext = 17,
    t_free_pages_in_ext = 18,
    t_create_ext_list = 19,
    t_free_ext_list = 20,
    t_set_ext_next = 21,
    t_store_operation = 22,
    t_page_init = 23,
    t_page_link = 24,
    t_page_insert = 25,
    t_page_remove = 26,
    t_page_format = 27,
    t_page_mark = 28,
    t_page_reclaim = 29,
    t_page_splice = 30,
    t_page_shift = 31,
    t_page_splicez = 32,
    t_page_set_byte = 33,
    t_page_set_bit = 34,
    t_page_clr_bit = 35,
    t_page_image = 36,
    t_btree_purge = 37,
    t_btree_insert = 38,
    t_btree_remove = 39,
    t_rtree_insert = 40,
    t_rtree_remove = 41,
    t_log_master = 42,
    t_max_logrec = 43,
  };

  enum category_t : uint8_t {
    t_bad_cat = 0,
    t_status = 1,
    t_undo = 2,
    t_redo = 4,
    t_logical = 8,
    t_cpsn = 16,
  };

  static constexpr int max_sz = 3 * 8192;            // 24576: the buffer size
  static constexpr int hdr_sz = 36;                  // fixed header
  static constexpr int data_sz = max_sz - hdr_sz;    // 24540: body area with the LSN room
  static constexpr int lsn_sz = 8;                   // trailing LSN copy
  static constexpr int max_body = data_sz - lsn_sz;  // 24532: largest padded body
  static constexpr int min_len = hdr_sz + lsn_sz;    // 44: a record without a body

  // A record is built in place by its type's constructor; the default one
  // leaves the bytes as they are.
  logrec_t() {}
  // Copies the header and the whole body area; the copy's page-id filler is 0.
  logrec_t(const logrec_t& o);
  logrec_t& operator=(const logrec_t& o);

  uint16_t length() const { return w_be::load16(_b + 0); }
  kind_t type() const { return static_cast<kind_t>(_b[2]); }
  uint8_t cat() const { return _b[3]; }
  uint16_t tag() const { return w_be::load16(_b + 4); }
  lpid_t pid() const;
  void set_pid(const lpid_t& pid);
  tid_t tid() const { return tid_t(w_be::load32(_b + 24), w_be::load32(_b + 20)); }
  lsn_t prev() const { return load_lsn(_b + 28); }
  const lsn_t undo_nxt() const { return prev(); }
  char* data() { return reinterpret_cast<char*>(_b + hdr_sz); }
  const char* data() const { return reinterpret_cast<const char*>(_b + hdr_sz); }
  // The trailing copy of the record's LSN. The length must be in range.
  lsn_t lsn_ck() const { return load_lsn(_b + length() - lsn_sz); }
  void set_lsn_ck(const lsn_t& lsn) { store_lsn(_b + length() - lsn_sz, lsn); }

  bool is_redo() const { return cat() & t_redo; }
  bool is_undo() const { return cat() & t_undo; }
  bool is_logical() const { return cat() & t_logical; }
  bool is_cpsn() const { return cat() & t_cpsn; }
  bool is_skip() const { return type() == t_skip; }
  // A compensation record is never undone.
  bool is_undoable_clr() const { return false; }
  bool is_page_update() const { return is_redo() && !is_cpsn() && static_cast<bool>(pid()); }

  // Sets page id, tag and prev (null), pads the body of body_length bytes to
  // a multiple of 4 with zero bytes and sets the length. A record longer than
  // the buffer is a failed consistency check.
  void fill(const lpid_t* pid, uint16_t tag, uint32_t body_length);
  // Sets the transaction id, and prev unless one is set already or the
  // record is a compensation (which keeps the undo_nxt that set_clr gave
  // it, null included).
  void fill_xct_attr(const tid_t& tid, const lsn_t& prev);
  // Turns the record into a compensation record whose prev is undo_nxt.
  void set_clr(const lsn_t& undo_nxt);

  // True when the header is plausible for a record read at lsn and the
  // record's check matches its bytes: a record torn by a power loss (its
  // first and last sectors written, one between them not, the check field's
  // own included) is refused.
  bool valid_header(const lsn_t& lsn) const;
  // Sets the check from the record's bytes; done when the log takes the
  // record and again after any later change to it. The length must be in
  // range.
  void seal();
  uint16_t check() const { return w_be::load16(_b + 6); }
  // The check the record's bytes call for. The length must be in range.
  uint16_t compute_check() const;
  // Zeroes everything after the length field: the length stays, the record
  // fails valid_header.
  void corrupt();

  // Redo or undo by type; page is the record's page fixed exclusively, or
  // null. A type that lacks the action stops the server. An undo that could
  // not be done returns its error; the record counts as undone all the same
  // (after_undo runs), so that a rollback goes on past it.
  void redo(page_p* page);
  w_rc_t undo(page_p* page);

  const char* type_str() const;
  const char* cat_str() const;
  // The printed name of a type, the text of a category; an unknown value
  // stops the server.
  static const char* type_str(unsigned type);
  static const char* cat_str(unsigned cat);
  // The category a type's constructor sets.
  static uint8_t type_category(kind_t type);

  // Redo and undo of one record type. The modules that define the record
  // bodies install theirs; a type whose category has the action but whose
  // module has installed none stops the server when the action is asked of it.
  // An undo returns an error only when the change cannot be undone for a
  // reason outside its own record (a logical undo the index refuses); a
  // damaged record or page still stops the server.
  struct actions_t {
    void (*redo)(logrec_t& r, page_p* page) = nullptr;
    w_rc_t (*undo)(logrec_t& r, page_p* page) = nullptr;
  };
  // Returns the actions installed before.
  static actions_t install_actions(kind_t type, const actions_t& a);
  // What follows every redo (the page layer marks a buffered page dirty) and
  // every undo (the transaction turns what the undo logged into compensation
  // pointing at the undone record's prev). Installed by those layers; unset
  // means nothing to do.
  static void (*after_redo)(page_p* page);
  static void (*after_undo)(const lsn_t& prev);

  // The stored-field helpers of the layout above.
  static lsn_t load_lsn(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return lsn_t(w_be::load32(b), w_be::load32(b + 4));
  }
  static void store_lsn(void* p, const lsn_t& l) {
    auto* b = static_cast<unsigned char*>(p);
    w_be::store32(b, l.hi());
    w_be::store32(b + 4, l.lo());
  }

  // Record buffers come from one pool of 24576-byte elements.
  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(logrec_t, _factory)

 protected:
  // Step 1 of building a record: zero offsets 6 to 35.
  void zero_header();
  void set_type(kind_t type, uint8_t cat) {
    _b[2] = type;
    _b[3] = cat;
  }
  void set_length(uint16_t len) { w_be::store16(_b + 0, len); }

  unsigned char _b[max_sz];

 private:
  friend std::ostream& operator<<(std::ostream&, const logrec_t&);
  void set_prev(const lsn_t& l) { store_lsn(_b + 28, l); }
  void set_cat(uint8_t c) { _b[3] = c; }
};

static_assert(sizeof(logrec_t) == logrec_t::max_sz);
static_assert(alignof(logrec_t) == 1);

// Marks where the written part of a log partition ends: a reader that meets
// one standing at its own LSN goes on at the start of the next partition.
class skip_log : public logrec_t {
 public:
  static constexpr int size = min_len;  // 44 bytes
  skip_log();
  // Writes the 44 bytes of a skip record standing at lsn into dst, which
  // need not hold a whole record buffer: the log was durable below
  // durable_below when the write that places it began, and closes tells
  // that the partition ends here for the next one.
  static void write(void* dst, const lsn_t& lsn, const lsn_t& durable_below = lsn_t::null,
                    bool closes = false);
  // What a skip record read from the log says (the fields above).
  static lsn_t durable_below(const logrec_t& r) { return r.prev(); }
  static bool closes(const logrec_t& r) { return r.tag() == 1; }
};

// The log's own copy of its master checkpoint reference and its format,
// written after every checkpoint that moves the master: a log directory
// whose marker file is lost finds its master here. Body, 24 bytes:
//
//   offset  width  field
//        0  u32    the log's format (log_base::format)
//        4  u32    0
//        8  8      master: the begin record of the checkpoint, hi u32, lo u32
//       16  8      the lowest LSN that checkpoint still needs, hi u32, lo u32
class log_master_log : public logrec_t {
 public:
  static constexpr int body_size = 24;
  log_master_log(uint32_t format, const lsn_t& master, const lsn_t& min);
  // The fields of a record of this type read from the log; a record too
  // short to hold them reads as format 0 with null LSNs.
  static uint32_t format(const logrec_t& r);
  static lsn_t master(const logrec_t& r);
  static lsn_t min(const logrec_t& r);
};

// One line: transaction, type and category, page id, what the type adds,
// and the undo_nxt of a compensation record.
std::ostream& operator<<(std::ostream& o, const logrec_t& r);
