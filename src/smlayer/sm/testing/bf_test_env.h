// Stand-ins for the services the buffer manager uses, shared by the tests
// of the buffer manager and of the threads built on it: a disk of page
// images that checks the write-ahead rule on every write, and a log that
// only knows its next and its durable LSN and the page images logged.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/sm_errors.h"
#include "buffer/bf.h"
#include "page/page.h"
#include "sthread.h"

namespace bf_test {

using store_flag_t = smlevel_0::store_flag_t;
constexpr uint32_t kBadVolume = 0x80009;  // "invalid volume id"
constexpr uint32_t kBadStore = 0x80006;   // "Malformed or invalid store id"
constexpr vid_t kVol = 1;

// The log: the next LSN and how far it is durable.
class test_log_t : public bf_log_i {
 public:
  bool is_on() const override { return on; }
  lsn_t curr_lsn() const override { return curr; }
  w_rc_t flush(const lsn_t& l) override {
    flushes.push_back(l);
    if (durable < l) durable = l;
    return RCOK;
  }
  // Takes the image at curr, then moves curr past it.
  w_rc_t log_page_image(const page_s& page, lsn_t& lsn) override {
    lsn = curr;
    images.push_back({page.pid(), curr});
    curr = lsn_t(curr.hi(), curr.lo() + page_s::page_sz);
    return RCOK;
  }

  struct image_t {
    lpid_t pid;
    lsn_t lsn;
  };
  bool has_durable_image(const lpid_t& pid) const {
    for (const image_t& i : images) {
      if (i.pid.vol() == pid.vol() && i.pid.page == pid.page && !(durable < i.lsn)) return true;
    }
    return false;
  }

  bool on = true;
  lsn_t curr{1, 1000};
  lsn_t durable{1, 0};
  std::vector<lsn_t> flushes;
  std::vector<image_t> images;
};

// A disk of page images by (volume, page), the stores' flags, and a record of
// every write request. Each write checks the write-ahead rule against log.
class test_io_t : public bf_io_i {
 public:
  struct write_t {
    std::vector<uint32_t> pages;
  };

  w_rc_t read_page(const lpid_t& pid, page_s& page) override {
    ++reads;
    if (read_gate) W_COERCE(read_gate->wait());
    if (pid.vol() != kVol) return RC(kBadVolume);
    auto it = disk.find(pid.page);
    if (it == disk.end()) {
      std::memset(page.bytes(), 0, page_s::page_sz);
    } else {
      std::memcpy(page.bytes(), it->second.bytes(), page_s::page_sz);
    }
    return page.check_read();
  }
  // Records each request, then reads page by page.
  w_rc_t read_many_pages(const lpid_t& first, page_s** pages, int n) override {
    read_requests.push_back({first.page, n});
    return bf_io_i::read_many_pages(first, pages, n);
  }
  void write_many_pages(page_s** pages, int n) override {
    if (write_gate) W_COERCE(write_gate->wait());
    write_t w;
    for (int i = 0; i < n; ++i) {
      const lpid_t pid = pages[i]->pid();
      EXPECT_EQ(pid.page, pages[0]->pid().page + i) << "pages of a request are consecutive";
      const lsn_t l = pages[i]->lsn1();
      if (log && l.hi() != 0 && log->durable < l) ++wal_violations;
      if (log && l.hi() != 0 && !(pages[i]->store_flags() & smlevel_0::st_tmp) &&
          !log->has_durable_image(pid)) {
        ++image_violations;
      }
      // As a volume writes it: sealed with the check of its bytes.
      pages[i]->seal();
      std::memcpy(disk[pid.page].bytes(), pages[i]->bytes(), page_s::page_sz);
      w.pages.push_back(pid.page);
    }
    writes.push_back(w);
  }
  // Of a volume other than kVol, as of one not mounted: "invalid volume id".
  w_rc_t get_store_flags(const stid_t& stid, store_flag_t& flags) override {
    if (stid.vol != kVol) return RC(kBadVolume);
    if (stid.store == torn_store) return RC(eBADPAGE);
    auto it = store_flags.find(stid.store);
    if (it == store_flags.end()) return RC(kBadStore);
    flags = it->second;
    return RCOK;
  }

  // The extents set for the store in exts; as the default does when none are.
  w_rc_t store_exts(const stid_t& stid, std::vector<uint32_t>& list) override {
    auto it = exts.find(stid.store);
    if (stid.vol != kVol || it == exts.end()) return bf_io_i::store_exts(stid, list);
    list = it->second;
    return RCOK;
  }

  // A page put on disk under pid's store.
  bool is_page_of_store(const lpid_t& pid) override {
    auto it = disk.find(pid.page);
    return pid.vol() == kVol && it != disk.end() && it->second.pid().store() == pid.store();
  }

  // Puts a page image on disk with its id, LSN and a marker byte: an empty
  // slotted page (the read check refuses anything else), the marker in its
  // unused data area, sealed as a volume writes it.
  void put(uint32_t page, lsn_t lsn = lsn_t(1, 10), uint8_t marker = 0, uint32_t store = 5) {
    page_s& p = disk[page];
    std::memset(p.bytes(), 0, page_s::page_sz);
    p.set_tag(page_p::t_lgdata_p);
    p.space().init(page_s::data_sz, false);
    p.set_pid(lpid_t(kVol, store, page));
    p.set_lsns(lsn);
    p.set_page_flags(page_p::t_virgin);
    p.bytes()[100] = marker;
    p.seal();
  }
  std::vector<std::vector<uint32_t>> write_pages() const {
    std::vector<std::vector<uint32_t>> v;
    for (const write_t& w : writes) v.push_back(w.pages);
    return v;
  }

  std::map<uint32_t, page_s> disk;
  std::map<uint32_t, store_flag_t> store_flags{
      {5, smlevel_0::st_regular}, {6, smlevel_0::st_tmp}, {7, smlevel_0::st_insert_file}};
  std::map<uint32_t, std::vector<uint32_t>> exts;  // by store: what store_exts lists
  std::vector<write_t> writes;
  int reads = 0;
  std::vector<std::pair<uint32_t, int>> read_requests;  // of read_many_pages: first, count
  int wal_violations = 0;
  int image_violations = 0;  // logged pages written without a durable image
  uint32_t torn_store = 0;   // its flags' lookup meets a torn store-node page
  test_log_t* log = nullptr;
  sevsem_t* read_gate = nullptr;   // when set, reads wait for it
  sevsem_t* write_gate = nullptr;  // when set, writes wait for it
};

// A buffer pool of the test's own over the stand-in disk and log; the
// process's pool services and statistics record are put back when it goes.
class pool_test : public ::testing::Test {
 protected:
  void make_pool(int frames) {
    if (smlevel_0::stats != &stats) saved_stats = smlevel_0::stats;
    stats = sm_stats_info_t();
    smlevel_0::stats = &stats;
    smlevel_0::shutdown_clean = false;
    io.log = &log;
    saved_io = bf_m::io;
    bf_m::io = &io;
    saved_log = bf_m::log;
    bf_m::log = &log;
    pool.reset(new page_s[frames]);
    bf = std::make_unique<bf_m>(frames, reinterpret_cast<char*>(pool.get()), 0);
  }
  void destroy_pool() {
    bf.reset();
    bf_m::io = saved_io;
    bf_m::log = saved_log;
    bf_m::redo_lsn = lsn_t::null;
    smlevel_0::stats = saved_stats;
  }

  sm_stats_info_t stats;
  test_log_t log;
  test_io_t io;
  sm_stats_info_t* saved_stats = nullptr;
  bf_io_i* saved_io = nullptr;
  bf_log_i* saved_log = nullptr;
  std::unique_ptr<page_s[]> pool;
  std::unique_ptr<bf_m> bf;
};

}  // namespace bf_test
