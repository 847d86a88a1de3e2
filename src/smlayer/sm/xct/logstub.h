// The bodies of the log record types: transaction, checkpoint and volume
// records (types 0 to 16) and extent, store, page and index records (types
// 17 to 41), each built in place in a record buffer (logrec.h), with the
// readers restart needs and the redo and undo actions they install into
// logrec_t's dispatch. Body fields are big-endian, at the offsets below.
#pragma once

#include <cstdint>
#include <string>

#include "base/sm_s.h"
#include "lock/lock.h"
#include "log/logrec.h"
#include "page/page.h"
#include "page/pmap.h"
#include "tid_t.h"
#include "vid_t.h"
#include "xct/xct.h"

class cvec_t;
class nbox_t;
class store_operation_param;

// Installs the redo and undo actions of the record types defined here into
// logrec_t's dispatch. Idempotent; done at start-up of every program that
// links this module, callable again by tests.
void logstub_install_actions();

// The common base of the record classes: the first and last steps of
// building a record in place. Adds no data to logrec_t.
class logstub_rec : public logrec_t {
 public:
  // Step 1: zero the header after the length, type and category.
  void begin() { zero_header(); }
  // Steps 3 and 4: type and its category, page id and tag of page (or
  // none), and the length from the body's exact length.
  void finish(kind_t type, const page_p* page, int body_length);

 protected:
  // Bytes of the (padded) body the record's length holds.
  int body_held() const { return length() - min_len; }
  // How many entries of entry_size bytes from body byte first the record
  // holds: the u32 count stored at body byte count_at, cut to max and to the
  // record's length (0 when the record is too short for the count). A
  // damaged count must not send a reader into the bytes past the record,
  // which in a read buffer belong to other records.
  uint32_t held(int count_at, int first, int entry_size, int max) const;
};
static_assert(sizeof(logstub_rec) == sizeof(logrec_t));

// ---------------------------------------------------------------------------
// Types 0 to 16: no page; null page id and tag 0.

// Type 0. Body: the text and its zero byte. At most max_text characters.
class comment_log : public logstub_rec {
 public:
  static constexpr int max_text = max_body - 1;  // 24531
  explicit comment_log(const char* text);
};

// Type 1, no body: a compensation record of its own; prev is undo_nxt.
class compensate_log : public logstub_rec {
 public:
  explicit compensate_log(const lsn_t& undo_nxt);
};

// Type 3. Body: lsn_t of the latest mount or dismount record (8 bytes).
class chkpt_begin_log : public logstub_rec {
 public:
  explicit chkpt_begin_log(const lsn_t& last_mount_lsn);
  lsn_t last_mount_lsn() const { return load_lsn(data()); }
};

// Type 7. Body: master lsn_t (0), minimum recovery lsn_t (8).
class chkpt_end_log : public logstub_rec {
 public:
  chkpt_end_log(const lsn_t& master, const lsn_t& min_rec_lsn);
  lsn_t master() const { return load_lsn(data()); }
  lsn_t min_rec_lsn() const { return load_lsn(data() + 8); }
};

// Type 4, the dirty-page table. Body: count u32 (0), 0 u32 (4), then per
// entry i at 8 + 20i: lpid_t (volume u16, 0 u16, store u32, page u32) and the
// recovery lsn_t at 20 + 20i.
class chkpt_bf_tab_log : public logstub_rec {
 public:
  static constexpr int max = 1226;
  static constexpr int size(int count) { return 8 + 20 * count; }
  chkpt_bf_tab_log(int count, const lpid_t* pids, const lsn_t* rec_lsns);
  // The entries the record holds (see held).
  uint32_t count() const { return held(0, 8, 20, max); }
  lpid_t pid(int i) const;
  lsn_t rec_lsn(int i) const { return load_lsn(data() + 20 + 20 * i); }
};

// Type 5, the transaction table. Body: youngest tid_t (0), count u32 (8),
// 0 u32 (12), then per entry i at 16 + 28i: tid_t, last lsn_t (+8),
// undo_nxt lsn_t (+16), state u32 (+24).
class chkpt_xct_tab_log : public logstub_rec {
 public:
  static constexpr int max = 875;
  static constexpr int size(int count) { return 16 + 28 * count; }
  chkpt_xct_tab_log(const tid_t& youngest, int count, const tid_t* tids, const xct_state_t* states,
                    const lsn_t* last_lsns, const lsn_t* undo_nxts);
  // The null id when the record is too short to hold one.
  tid_t youngest() const;
  uint32_t count() const { return held(8, 16, 28, max); }
  tid_t tid(int i) const;
  lsn_t last_lsn(int i) const { return load_lsn(data() + 24 + 28 * i); }
  lsn_t undo_nxt(int i) const { return load_lsn(data() + 32 + 28 * i); }
  xct_state_t state(int i) const;
};

// Type 6, the mounted devices. Body: count u32 (0), 0 u32 (4), then per
// entry i at 8 + 258i: the device name in 256 zero-filled bytes (at most 255
// characters) and the vid_t u16 at 264 + 258i. Entries are not aligned.
class chkpt_dev_tab_log : public logstub_rec {
 public:
  static constexpr int max = 95;
  static constexpr int name_sz = 256;
  static constexpr int size(int count) { return 8 + 258 * count; }
  chkpt_dev_tab_log(int count, const char** dev_names, const vid_t* vids);
  uint32_t count() const { return held(0, 8, 258, max); }
  // The stored name of entry i (i < count()). Written names end in a zero
  // byte; has_name tells whether a read one does. A name is stored as
  // log_base::recorded_device makes it; dev_path (has_name true) is the
  // path it names.
  const char* dev_name(int i) const { return data() + 8 + 258 * i; }
  std::string dev_path(int i) const;
  bool has_name(int i) const;
  vid_t vid(int i) const;

 protected:
  chkpt_dev_tab_log() = default;
  void build(kind_t type, int count, const char** dev_names, const vid_t* vids);
};

// Types 8 and 9: a device table of one entry (body 266 bytes). The volume
// layer stamps the null transaction and the previous mount record's LSN.
class mount_vol_log : public chkpt_dev_tab_log {
 public:
  mount_vol_log(const char* dev_name, const vid_t& vid);
};
class dismount_vol_log : public chkpt_dev_tab_log {
 public:
  dismount_vol_log(const char* dev_name, const vid_t& vid);
};

// Types 10 and 11, no body.
class xct_freeing_space_log : public logstub_rec {
 public:
  xct_freeing_space_log();
};
class xct_end_log : public logstub_rec {
 public:
  xct_end_log();
};

// Type 12. Body: has-gtid byte (0), 0 byte (1), 0 u16 (2), coordinator
// length u32 (4), coordinator bytes (8, 100), and with a global id its
// length u32 (108) and bytes (112, 256). 368 bytes with a global id, else 108.
class xct_prepare_st_log : public logstub_rec {
 public:
  static constexpr int size_with_gtid = 368;
  static constexpr int size_without_gtid = 108;
  xct_prepare_st_log(const gtid_t* gtid, const server_handle_t& coordinator);
  // Only a record long enough for the global id has one.
  bool has_gtid() const { return body_held() >= size_with_gtid && data()[0] == 1; }
  // Lengths beyond the field's capacity (a damaged record) are cut to it; a
  // record too short for the field gives an empty one.
  void gtid(gtid_t& g) const;
  void coordinator(server_handle_t& h) const;
};

// Type 13. Body: lock mode u32 (0), count u32 (4), then lock i at 8 + 16i
// in the stored form of lockid_t. The caller splits larger sets.
class xct_prepare_lk_log : public logstub_rec {
 public:
  static constexpr int max = 1532;
  static constexpr int size(int count) { return 8 + 16 * count; }
  xct_prepare_lk_log(int count, lock_mode_t mode, const lockid_t* locks);
  lock_mode_t mode() const { return static_cast<lock_mode_t>(w_be::load32(data())); }
  uint32_t count() const { return held(4, 8, 16, max); }
  // False when the stored bytes are not a lock name.
  bool lock(int i, lockid_t& n) const { return n.load_from(data() + 8 + 16 * i); }
};

// Type 14. Body: count u32 (0), then pair i at 4 + 20i: the lock in the
// stored form of lockid_t, and its mode u32 at 20 + 20i.
class xct_prepare_alk_log : public logstub_rec {
 public:
  static constexpr int max = 1226;
  static constexpr int size(int count) { return 4 + 20 * count; }
  xct_prepare_alk_log(int count, const lockid_t* locks, const lock_mode_t* modes);
  uint32_t count() const { return held(0, 4, 20, max); }
  bool lock(int i, lockid_t& n) const { return n.load_from(data() + 4 + 20 * i); }
  lock_mode_t mode(int i) const {
    return static_cast<lock_mode_t>(w_be::load32(data() + 20 + 20 * i));
  }
};

// Type 15. Body: count u32 (0), then per store i at 4 + 8i: volume u16,
// 0 u16, store number u32.
class xct_prepare_stores_log : public logstub_rec {
 public:
  static constexpr int max = 3066;
  static constexpr int size(int count) { return 4 + 8 * count; }
  xct_prepare_stores_log(int count, const stid_t* stores);
  uint32_t count() const { return held(0, 4, 8, max); }
  stid_t store(int i) const;
};

// Type 16. Body: EX, IX, SIX and extent lock counts s32 (0, 4, 8, 12), 0
// s32 (16), the first lsn_t (20); 28 bytes.
class xct_prepare_fi_log : public logstub_rec {
 public:
  static constexpr int size = 28;
  xct_prepare_fi_log(int ex_count, int ix_count, int six_count, int extent_count,
                     const lsn_t& first_lsn);
  int32_t ex_count() const { return static_cast<int32_t>(w_be::load32(data())); }
  int32_t ix_count() const { return static_cast<int32_t>(w_be::load32(data() + 4)); }
  int32_t six_count() const { return static_cast<int32_t>(w_be::load32(data() + 8)); }
  int32_t extent_count() const { return static_cast<int32_t>(w_be::load32(data() + 12)); }
  lsn_t first_lsn() const { return load_lsn(data() + 20); }
};

// ---------------------------------------------------------------------------
// Types 17 to 41: bound to the page given, whose id and tag they carry.

// Types 17 and 18. Body: extent u32 (0), Pmap byte (4), 0 byte, 0 u16.
class alloc_pages_in_ext_log : public logstub_rec {
 public:
  alloc_pages_in_ext_log(const page_p& page, uint32_t ext, const Pmap& pmap);
};
class free_pages_in_ext_log : public logstub_rec {
 public:
  free_pages_in_ext_log(const page_p& page, uint32_t ext, const Pmap& pmap);
};

// Type 19. Body: stid_t (0), prev u32 (8), next u32 (12), count u32 (16),
// the extents u32 from 20.
class create_ext_list_log : public logstub_rec {
 public:
  static constexpr int max = (max_body - 20) / 4;
  create_ext_list_log(const page_p& page, const stid_t& stid, uint32_t prev, uint32_t next,
                      uint32_t count, const uint32_t* list);
};

// Type 20. Body: stid_t (0), head u32 (8), count u32 (12).
class free_ext_list_log : public logstub_rec {
 public:
  free_ext_list_log(const page_p& page, const stid_t& stid, uint32_t head, uint32_t count);
};

// Type 21. Body: extent u32 (0), new next u32 (4).
class set_ext_next_log : public logstub_rec {
 public:
  set_ext_next_log(const page_p& page, uint32_t ext, uint32_t new_next);
};

// Type 22. Body: the 12 stored bytes of the store operation.
class store_operation_log : public logstub_rec {
 public:
  store_operation_log(const page_p& page, const store_operation_param& op);
};

// Type 23. Body: tag u16, 0 u16, page flags u32.
class page_init_log : public logstub_rec {
 public:
  explicit page_init_log(const page_p& page);
};

// Type 24. Body: the page's prev u32, next u32, then new prev, new next.
class page_link_log : public logstub_rec {
 public:
  page_link_log(const page_p& page, uint32_t new_prev, uint32_t new_next);
};

// The page_insert_t form: first slot s16 (0), count s16 (2), the slot
// lengths s16 from 4, then the slots' bytes one after the other.
struct page_insert_t {
  static constexpr int max_cnt = 12259;
  static constexpr int max_lens_and_bytes = 24519;
};

// Type 25. Body: page_insert_t of the vectors to insert.
class page_insert_log : public logstub_rec {
 public:
  page_insert_log(const page_p& page, int idx, int cnt, const cvec_t* vecs);
};

// Type 26. Body: page_insert_t of the page's slots about to be removed.
class page_remove_log : public logstub_rec {
 public:
  page_remove_log(const page_p& page, int idx, int cnt);
};

// Type 27. Body: tag u16, 0 u16, page flags u32, then at 8 a page_mark_t of
// slot idx with the first vector for a file page, else a page_insert_t.
class page_format_log : public logstub_rec {
 public:
  page_format_log(const page_p& page, int idx, int cnt, const cvec_t* vecs);
};

// The page_mark_t form: slot s16 (0), length u16 (2), the bytes from 4.
struct page_mark_t {
  static constexpr int max_len = 24520;
};

// Type 28. Body: page_mark_t of slot idx's current bytes.
class page_mark_log : public logstub_rec {
 public:
  page_mark_log(const page_p& page, int idx);
};

// Type 29. Body: page_mark_t of vec for slot idx.
class page_reclaim_log : public logstub_rec {
 public:
  page_reclaim_log(const page_p& page, int idx, const cvec_t& vec);
};

// Type 30. Body page_splice_t: slot s16, start u16, old length u16, new
// length u16, the old bytes (from the slot at start), the new bytes.
class page_splice_log : public logstub_rec {
 public:
  static constexpr int max_old_and_new = 24523;
  page_splice_log(const page_p& page, int idx, int start, int old_len, const cvec_t& vec);
};

// Type 31. Body: from slot s16, from offset u16, length u16, to slot s16,
// to offset u16 (10 bytes).
class page_shift_log : public logstub_rec {
 public:
  page_shift_log(const page_p& page, int from_slot, uint16_t from_offset, uint16_t length,
                 int to_slot, uint16_t to_offset);
};

// Type 32. Body page_splicez_t: slot s16, start u16, old length u16, old
// saved u16, new length u16, new saved u16, the old bytes when saved, the new
// bytes when saved. An unsaved part stands for as many zero bytes.
class page_splicez_log : public logstub_rec {
 public:
  static constexpr int max_old_and_new = 24519;
  page_splicez_log(const page_p& page, int idx, int start, int old_len, int old_saved,
                   int new_saved, const cvec_t& vec);
};

// Type 33. Body: byte position s16 (0), 0 u16, old byte (4), operand (5),
// two bytes not used, operation s32 (8).
class page_set_byte_log : public logstub_rec {
 public:
  page_set_byte_log(const page_p& page, int idx, uint8_t old, uint8_t operand,
                    logical_operation op);
};

// Types 34 and 35. Body: slot s16, 0 u16, bit s32.
class page_set_bit_log : public logstub_rec {
 public:
  page_set_bit_log(const page_p& page, int idx, int bit);
};
class page_clr_bit_log : public logstub_rec {
 public:
  page_clr_bit_log(const page_p& page, int idx, int bit);
};

// Type 36. Body: the whole page image (8192 bytes); in an image logged by
// restart's redo, then the LSN the page stands at (8 bytes). A plain image
// holds the page as of its own record; the other holds it as of that LSN,
// and the records of the page between that LSN and the image (restart's
// redo had not reached them yet) still apply after it.
class page_image_log : public logstub_rec {
 public:
  explicit page_image_log(const page_p& page);
  // An image in a buffer-pool frame, logged before the frame is written.
  explicit page_image_log(const page_s& page);
  // The same, logged by restart's redo: the page as of as_of.
  page_image_log(const page_s& page, const lsn_t& as_of);
  // The LSN the image of record r, read at lsn, brings its page to.
  static lsn_t stands_at(const logrec_t& r, const lsn_t& lsn);
};

// Type 37. Body: the root page's lpid_t.
class btree_purge_log : public logstub_rec {
 public:
  explicit btree_purge_log(const page_p& root);
};

// Types 38 and 39. Body btree_insert_t: root lpid_t (0), slot s16 (12), key
// length u16 (14), element length u16 (16), flags u16 (18), key and element
// bytes from 20. The root page number is the first word of slot 0.
class btree_insert_log : public logstub_rec {
 public:
  static constexpr int max_key_and_el = 24511;
  // Bits of the flags word: the tree is unique; the change was made under
  // key locks, so no other transaction could change the entry before this
  // one ended (records written before the bit existed read as unlocked).
  static constexpr uint16_t unique_flag = 1;
  static constexpr uint16_t key_locked_flag = 2;
  btree_insert_log(const page_p& page, int idx, const cvec_t& key, const cvec_t& el, bool unique,
                   bool key_locked);
};
class btree_remove_log : public logstub_rec {
 public:
  btree_remove_log(const page_p& page, int idx, const cvec_t& key, const cvec_t& el, bool unique,
                   bool key_locked);
};

// Types 40 and 41. Body rtree_insert_t: root lpid_t (the first 12 bytes of
// slot 0), slot s16 (12), key length u16 (14), element length u16 (16), the
// box's stored form and the element bytes from 18.
class rtree_insert_log : public logstub_rec {
 public:
  static constexpr int max_key_and_el = 24513;
  rtree_insert_log(const page_p& page, int idx, const nbox_t& key, const cvec_t& el);
};
class rtree_remove_log : public logstub_rec {
 public:
  rtree_remove_log(const page_p& page, int idx, const nbox_t& key, const cvec_t& el);
};

// Extent information the volume layer keeps beside these records: three
// words, a Pmap byte, a zero byte and a zero u16 (16 bytes).
struct ext_log_info_t {
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t ext = 0;
  Pmap pmap;
  uint8_t filler1 = 0;
  uint16_t filler2 = 0;
};
static_assert(sizeof(ext_log_info_t) == 16);

// ---------------------------------------------------------------------------
// The log record writers: one per record type that code outside the log
// writes. Each decides whether to log, builds the record in the calling
// thread's transaction's buffer and hands it back; a page change that is not
// logged only marks the page dirty. The page is held exclusively by the
// caller. Rules: records without a page are logged when the log exists,
// logging is enabled, the thread has a transaction and its log switch is on;
// extent and store records whenever the log exists and logging is enabled
// (a thread without a transaction gets fcINTERNAL: such a change must not go
// unlogged); page and index records as the first rule, and never for pages
// of temporary stores.

w_rc_t log_comment(const char* text);
w_rc_t log_compensate(const lsn_t& undo_nxt);
w_rc_t log_xct_freeing_space();
w_rc_t log_xct_end();
w_rc_t log_xct_prepare_st(const gtid_t* gtid, const server_handle_t& coordinator);
w_rc_t log_xct_prepare_lk(int count, lock_mode_t mode, const lockid_t* locks);
w_rc_t log_xct_prepare_alk(int count, const lockid_t* locks, const lock_mode_t* modes);
w_rc_t log_xct_prepare_stores(int count, const stid_t* stores);
w_rc_t log_xct_prepare_fi(int ex_count, int ix_count, int six_count, int extent_count,
                          const lsn_t& first_lsn);

w_rc_t log_alloc_pages_in_ext(const page_p& page, uint32_t ext, const Pmap& pmap);
w_rc_t log_free_pages_in_ext(const page_p& page, uint32_t ext, const Pmap& pmap);
w_rc_t log_create_ext_list(const page_p& page, const stid_t& stid, uint32_t prev, uint32_t next,
                           uint32_t count, const uint32_t* list);
w_rc_t log_free_ext_list(const page_p& page, const stid_t& stid, uint32_t head, uint32_t count);
w_rc_t log_set_ext_next(const page_p& page, uint32_t ext, uint32_t new_next);
w_rc_t log_store_operation(const page_p& page, const store_operation_param& operation);

w_rc_t log_page_init(const page_p& page);
w_rc_t log_page_link(const page_p& page, uint32_t new_prev, uint32_t new_next);
w_rc_t log_page_insert(const page_p& page, int idx, int cnt, const cvec_t* vecs);
w_rc_t log_page_remove(const page_p& page, int idx, int cnt);
w_rc_t log_page_format(const page_p& page, int idx, int cnt, const cvec_t* vecs);
w_rc_t log_page_mark(const page_p& page, int idx);
w_rc_t log_page_reclaim(const page_p& page, int idx, const cvec_t& vec);
w_rc_t log_page_splice(const page_p& page, int idx, int start, int old_len, const cvec_t& vec);
w_rc_t log_page_shift(const page_p& page, int from_slot, uint16_t from_offset, uint16_t length,
                      int to_slot, uint16_t to_offset);
w_rc_t log_page_splicez(const page_p& page, int idx, int start, int old_len, int old_saved,
                        int new_saved, const cvec_t& vec);
w_rc_t log_page_set_byte(const page_p& page, int idx, uint8_t old, uint8_t operand,
                         logical_operation op);
w_rc_t log_page_set_bit(const page_p& page, int idx, int bit);
w_rc_t log_page_clr_bit(const page_p& page, int idx, int bit);
w_rc_t log_page_image(const page_p& page);
w_rc_t log_btree_purge(const page_p& root);
w_rc_t log_btree_insert(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                        bool unique, bool key_locked);
w_rc_t log_btree_remove(const page_p& page, int idx, const cvec_t& key, const cvec_t& el,
                        bool unique, bool key_locked);
w_rc_t log_rtree_insert(const page_p& page, int idx, const nbox_t& key, const cvec_t& el);
w_rc_t log_rtree_remove(const page_p& page, int idx, const nbox_t& key, const cvec_t& el);

// Installs the transaction layer and the page writers into page_env, so
// that slotted pages log their changes through the calling thread's
// transaction.
void xct_install_page_env();
// Installs the calling thread's transaction and the record writers into
// vol_env (the writers only when a log exists), so that the volume layer
// anchors, compensates and logs through transactions.
void xct_install_vol_env();
