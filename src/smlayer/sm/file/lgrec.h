// Large records: the descriptors a large record keeps in its slot (a list of
// up to four page runs, or the root of one or two levels of index pages),
// the data and index pages of the file's large-record store, and the
// handles that read and change them for the record file manager.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "file/file.h"

// A run of consecutive pages (8 bytes stored):
//   Byte  Size  Field
//      0     4  first_pid  page number of the run's first page
//      4     4  npages     pages in the run
struct lg_chunk_s {
  uint32_t first_pid = 0;
  uint32_t npages = 0;

  uint32_t pid(uint32_t n) const { return first_pid + n; }
  uint32_t last_pid() const { return first_pid + npages - 1; }
  bool operator==(const lg_chunk_s&) const = default;
};

// The page-run descriptor, the body of a t_large_0 record (40 bytes):
//   Byte  Size  Field
//      0     4  store      store number of the large-record store
//      4     2  reserved   0
//      6     2  chunk_cnt  runs in use, 0 to 4
//      8  4x8   chunks     lg_chunk_s each; unused runs are zero
struct lg_tag_chunks_s {
  static constexpr int max_chunks = 4;
  static constexpr int size = 40;

  uint32_t store = 0;
  uint16_t reserved = 0;
  uint16_t chunk_cnt = 0;
  lg_chunk_s chunks[max_chunks];

  lg_tag_chunks_s() = default;
  explicit lg_tag_chunks_s(uint32_t s) : store(s) {}

  // Refuses a stored descriptor with more than four runs (fcINTERNAL).
  static w_rc_t load(const uint8_t* p, lg_tag_chunks_s& d);
  void store_to(uint8_t* p) const;
};

// The index descriptor, the body of a t_large_1 or t_large_2 record (12 bytes):
//   Byte  Size  Field
//      0     4  indirect_root  root index page, 0 when none
//      4     4  store          store number of the large-record store
//      8     4  reserved       0
struct lg_tag_indirect_s {
  static constexpr int size = 12;

  uint32_t indirect_root = 0;
  uint32_t store = 0;
  uint32_t reserved = 0;

  lg_tag_indirect_s() = default;
  explicit lg_tag_indirect_s(uint32_t s) : store(s) {}

  static lg_tag_indirect_s load(const uint8_t* p) {
    lg_tag_indirect_s d;
    d.indirect_root = w_be::load32(p);
    d.store = w_be::load32(p + 4);
    d.reserved = w_be::load32(p + 8);
    return d;
  }
  void store_to(uint8_t* p) const {
    w_be::store32(p, indirect_root);
    w_be::store32(p + 4, store);
    w_be::store32(p + 8, reserved);
  }
  bool operator==(const lg_tag_indirect_s& o) const {
    return indirect_root == o.indirect_root && store == o.store;
  }
};

// The page handle of large-record pages of kind kTag: slot 0 holds the
// page's content, empty when the page is formatted.
template <page_p::tag_t kTag>
class lg_page_p : public page_p {
 public:
  lg_page_p() = default;
  lg_page_p(page_s* s, uint32_t store_flags) : page_p(s, store_flags) {}
  ~lg_page_p() override = default;

  w_rc_t fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
             smlevel_0::store_flag_t store_flags = smlevel_0::st_bad, bool ignore_store_id = false,
             int refbit = 1) {
    return _fix(false, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  // A virgin page is formatted; a page marked remote is fatal.
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              smlevel_0::store_flag_t store_flags, bool ignore_store_id, int refbit) {
    W_DO(page_p::_fix(conditional, pid, kTag, mode, page_flags, store_flags, ignore_store_id,
                      refbit));
    if (page_flags & t_virgin) W_DO(format(pid, kTag, page_flags));
    if (this->page_flags() & t_remote) W_FATAL(fcINTERNAL);
    return RCOK;
  }
  // An empty slot 0, then one page_format log record.
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags);
  // Large-record pages are stored in one byte order only.
  [[noreturn]] void ntoh() { W_FATAL(fcINTERNAL); }
};

// A data page of a large record: slot 0 holds up to 8116 body bytes.
class lgdata_p : public lg_page_p<page_p::t_lgdata_p> {
 public:
  using lg_page_p::lg_page_p;

  int data_size() const { return tuple_size(0); }
  const uint8_t* data_addr() const { return tuple_addr(0); }
  // Appends bytes start .. start + len - 1 of data (zeros for a zero vector).
  w_rc_t append(const cvec_t& data, uint32_t start, uint32_t len);
  // Replaces len bytes at offset by bytes start .. of data.
  w_rc_t update(uint32_t offset, const cvec_t& data, uint32_t start, uint32_t len);
  // Removes the last n bytes.
  w_rc_t truncate(uint32_t n);
};

// An index page of a large record: slot 0 holds up to 2029 big-endian page
// numbers.
class lgindex_p : public lg_page_p<page_p::t_lgindex_p> {
 public:
  static constexpr uint32_t max_pids = 2029;
  using lg_page_p::lg_page_p;

  uint32_t pid_count() const { return static_cast<uint32_t>(tuple_size(0)) / 4; }
  uint32_t pids(uint32_t i) const { return w_be::load32(tuple_addr(0) + 4 * i); }
  uint32_t last_pid() const { return pids(pid_count() - 1); }
  // Appends n page numbers; at most max_pids in all.
  w_rc_t append(uint32_t n, const uint32_t* pids);
  w_rc_t truncate(uint32_t n);
};

// A page-run descriptor (in a slot's copy) with the file page of its record.
class lg_tag_chunks_h {
 public:
  lg_tag_chunks_h(const file_p& page, lg_tag_chunks_s& desc) : _page(page), _d(desc) {}

  uint32_t page_count() const;
  uint32_t _pid(uint32_t n) const;
  lpid_t pid(uint32_t n) const { return lpid_t(stid(), _pid(n)); }
  uint32_t _last_pid() const { return _d.chunks[_d.chunk_cnt - 1].last_pid(); }
  lpid_t last_pid() const { return _d.chunk_cnt ? lpid_t(stid(), _last_pid()) : lpid_t::null; }
  stid_t stid() const { return stid_t(_page.pid().vol(), _d.store); }

  // Adds n new pages in body order; eBADAPPEND, descriptor unchanged, when
  // they need more than four runs in all.
  w_rc_t append(uint32_t n, const lpid_t* pids);
  // Frees the last n pages and shortens the runs.
  w_rc_t truncate(uint32_t n);
  w_rc_t update(uint32_t start, const cvec_t& data) const;
  void print(std::ostream& o) const;

 private:
  const file_p& _page;
  lg_tag_chunks_s& _d;
};

// An index descriptor with the file page of its record and the record's
// page count, which the caller keeps.
class lg_tag_indirect_h {
 public:
  static constexpr uint32_t max_one_level = lgindex_p::max_pids;  // pages under t_large_1

  lg_tag_indirect_h(const file_p& page, lg_tag_indirect_s& desc, uint32_t page_cnt)
      : _page(page), _d(desc), _page_cnt(page_cnt) {}

  static recflags_t indirect_type(uint32_t page_cnt) {
    return page_cnt <= max_one_level ? t_large_1 : t_large_2;
  }
  uint32_t _pages_on_last_indirect() const;
  // The last index page: the root below 2030 pages, else the last leaf.
  w_rc_t _last_indirect(uint32_t& page) const;
  uint32_t _last_pid() const;
  lpid_t last_pid() const;
  // Page number of data page n; 0 when an index page cannot be fixed.
  uint32_t _pid(uint32_t n) const;
  lpid_t pid(uint32_t n) const { return lpid_t(stid(), _pid(n)); }
  stid_t stid() const { return stid_t(_page.pid().vol(), _d.store); }
  uint32_t page_count() const { return _page_cnt; }
  void set_page_count(uint32_t n) { _page_cnt = n; }

  // Adds n (at most 64) new pages behind the page count.
  w_rc_t append(uint32_t n, const lpid_t* pids);
  w_rc_t truncate(uint32_t n);
  w_rc_t update(uint32_t start, const cvec_t& data) const;
  // Lists the pages of a page-run descriptor in new index pages.
  w_rc_t convert(const lg_tag_chunks_h& chunks);
  w_rc_t _add_new_indirect(uint32_t& new_leaf);

 private:
  w_rc_t _alloc_index_page(uint32_t& page);

  const file_p& _page;
  lg_tag_indirect_s& _d;
  uint32_t _page_cnt;
};
