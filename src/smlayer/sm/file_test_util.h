// Test-only: a buffer pool in front of another whose one page is latched by
// some other thread, so that fixing it without waiting times out. Shared by
// the record file and histogram tests.
#pragma once

#include "page_env.h"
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
};

}  // namespace file_testing
