// Test-only: a real log and transaction layer over the volume stand-ins of
// vol_test_env, with one mounted volume; for the tests of index changes
// under transactions and of bulk loads, which also build record files from
// (header, body) pairs in the order given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "file/file.h"
#include "log/log.h"
#include "log/logrec.h"
#include "nbox.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace logged_volume {

using record_t = std::pair<std::string, std::string>;  // header, body

inline nbox_t box2(int x0, int y0, int x1, int y1) {
  const int c[4] = {x0, y0, x1, y1};
  return nbox_t(2, c);
}

// A box's stored form, as an R-tree record file's header holds it.
inline std::string key(const nbox_t& b) { return std::string(b.kval(), b.klen()); }

// The pages of a store in store order.
inline std::vector<uint32_t> store_pages(const stid_t& stid) {
  std::vector<uint32_t> out;
  lpid_t pid;
  w_rc_t rc = io_m::first_page(stid, pid, nullptr, NL);
  while (!rc.is_error()) {
    out.push_back(pid.page);
    rc = io_m::next_page(pid, nullptr, NL);
  }
  EXPECT_EQ(rc.err_num(), eEOF) << rc;
  return out;
}

// The kind and page of every record the transaction wrote, oldest first
// (read back from the log's disk once it is forced).
inline std::vector<std::pair<logrec_t::kind_t, lpid_t>> records_of(xct_t* x) {
  x->flush_logbuf();
  W_COERCE(smlevel_0::log->flush_all());
  const lsn_t from = x->first_lsn();
  std::vector<std::pair<logrec_t::kind_t, lpid_t>> out;
  log_i it(*smlevel_0::log, from);
  lsn_t lsn;
  logrec_t* r;
  while (it.next(lsn, r)) {
    if (!r->is_skip() && r->tid() == x->tid()) out.emplace_back(r->type(), r->pid());
  }
  return out;
}

// The kinds of x's records in the log, in order, each comment with its
// text (empty for the other kinds).
inline std::vector<std::pair<logrec_t::kind_t, std::string>> kinds_and_comments_of(xct_t* x) {
  x->flush_logbuf();
  W_COERCE(smlevel_0::log->flush_all());
  std::vector<std::pair<logrec_t::kind_t, std::string>> out;
  log_i it(*smlevel_0::log, x->first_lsn());
  lsn_t lsn;
  logrec_t* r;
  while (it.next(lsn, r)) {
    if (r->is_skip() || r->tid() != x->tid()) continue;
    out.emplace_back(r->type(), r->type() == logrec_t::t_comment ? std::string(r->data()) : "");
  }
  return out;
}

class logged_volume_test : public ::testing::Test {
 protected:
  static constexpr int kBuf = 65536;
  static constexpr uint16_t kVol = 6;

  void SetUp() override {
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = log_partition;
    smlevel_0::chkpt_displacement = log_partition;
    ASSERT_FALSE(log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(), log_partition, kBuf,
                                  kBuf, reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    xct_install_page_env();
    xct_install_vol_env();
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    world.make_volume("v", 512 * 8, vid_t(kVol), lvid_t(3, 4));
  }
  void TearDown() override {
    world.io.reset();
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }

  stid_t new_store() {
    stid_t stid;
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
    return stid;
  }

  // A new record file holding the records in the order given.
  stid_t make_file(const std::vector<record_t>& records) {
    const stid_t src = new_store(), lg = new_store();
    lpid_t first;
    W_COERCE(file_m::create(src, first));
    sinfo_s info(src.store, sinfo_s::t_file, 100, 0, 2, first.page, serial_t::null);
    info.set_large_store(lg.store);
    sdesc_t sd;
    sd.init(stpgid_t(src), info);
    for (const record_t& r : records) {
      rid_t rid;
      // Appended at the file's end, so file order is the order given.
      W_COERCE(file_m::create_rec(src, lpid_t::null, 0, cvec_t(r.first.data(), r.first.size()),
                                  cvec_t(r.second.data(), r.second.size()), serial_t::null, sd, rid,
                                  true));
    }
    return src;
  }

  // Runs body in a transaction of its own, committed unless body ended it.
  template <typename F>
  void in_xct(F body) {
    run_in_smthread([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      body(x);
      if (x->state() == xct_active) {
        w_rc_t rc = x->commit();
        EXPECT_FALSE(rc.is_error()) << rc;
      }
      delete x;
    });
  }

  // Bytes of one log partition (the log holds eight); a fixture that needs
  // a log it can fill sets a small one in its constructor.
  uint32_t log_partition = 1 << 24;
  w_testing::temp_dir _dir{"tarv_logvol"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
  file_m fm;  // the record files' free-space table
};

}  // namespace logged_volume
