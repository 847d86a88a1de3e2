// Test-only: a buffer pool in front of another whose one page is latched by
// some other thread, so that fixing it without waiting times out, and a
// reader of whole record bodies. Shared by the record file, histogram and
// interface record-call tests.
#pragma once

#include <string>

#include "file/file.h"
#include "file/lgrec.h"
#include "page/page_env.h"
#include "sthread.h"

namespace file_testing {

struct busy_page_pool : page_bf_i {
  page_bf_i* pool = nullptr;
  uint32_t busy = 0;  // page number whose latch is held elsewhere
  int refused = 0;
  w_rc_t fix(int32_t timeout, page_s*& page, const lpid_t& pid, uint16_t tag, latch_mode_t mode,
             bool no_read, smlevel_0::store_flag_t& flags, bool ignore,
             smlevel_0::store_flag_t new_flags) override {
    if (pid.page == busy && timeout == 0) {
      refused++;
      return RC(stTIMEOUT);
    }
    return pool->fix(timeout, page, pid, tag, mode, no_read, flags, ignore, new_flags);
  }
  w_rc_t refix(const page_s* p, latch_mode_t m) override { return pool->refix(p, m); }
  void unfix(const page_s* p, bool d, int r) override { pool->unfix(p, d, r); }
  void discard_pinned_page(const page_s* p) override { pool->discard_pinned_page(p); }
  void upgrade_latch(page_s*& p, latch_mode_t m) override { pool->upgrade_latch(p, m); }
  void upgrade_latch_if_not_block(const page_s* p, bool& w) override {
    pool->upgrade_latch_if_not_block(p, w);
  }
  latch_mode_t latch_mode(const page_s* p) override { return pool->latch_mode(p); }
  bool fixed_by_me(const page_s* p) override { return pool->fixed_by_me(p); }
  bool is_bf_page(const page_s* p, bool t) override { return pool->is_bf_page(p, t); }
  void set_dirty(const page_s* p) override { pool->set_dirty(p); }
  bool is_dirty(const page_s* p) override { return pool->is_dirty(p); }
  uint64_t version(const page_s* p) override { return pool->version(p); }
};

// n bytes of lower-case letters in a pattern that seed shifts.
inline std::string pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// The whole body of the record, read through the data pages of a large one.
inline std::string record_body(const rid_t& rid) {
  file_p page;
  W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
  record_t r;
  W_COERCE(page.get_rec(rid.slot, r));
  if (r.is_small()) return std::string(reinterpret_cast<char*>(r.body()), r.body_size());
  std::string out;
  while (out.size() < r.body_size()) {
    uint32_t first_byte = 0;
    const lpid_t pid = r.pid_containing(static_cast<uint32_t>(out.size()), first_byte, page);
    lgdata_p d;
    W_COERCE(d.fix(pid, LATCH_SH));
    out.append(reinterpret_cast<const char*>(d.data_addr()), d.data_size());
  }
  out.resize(r.body_size());
  return out;
}

}  // namespace file_testing
