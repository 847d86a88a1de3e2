// Helpers of the index and R-tree scan tests: bound vectors, boxes, and
// walks of a scan to its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/scan_index.h"
#include "nbox.h"
#include "vec_t.h"

namespace scan_testing {

using std::string;

inline cvec_t& vec(const string& s) {
  // Bounds live as long as the test's strings; a fresh vector per call.
  static std::vector<std::unique_ptr<cvec_t>> keep;
  keep.push_back(std::make_unique<cvec_t>(s.data(), s.size()));
  return *keep.back();
}

inline nbox_t box(int lx, int ly, int hx, int hy) {
  const int c[] = {lx, ly, hx, hy};
  return nbox_t(2, c);
}

// Steps an R-tree scan to its end; the elements found, in scan order.
inline std::vector<string> drain_rt(scan_rt_i& scan) {
  std::vector<string> out;
  for (;;) {
    nbox_t key(2);
    char el[64];
    uint32_t len = sizeof el;
    bool eof = false;
    w_rc_t rc = scan.next(key, el, len, eof);
    if (rc.is_error()) {
      ADD_FAILURE() << rc;
      return out;
    }
    if (eof) return out;
    out.emplace_back(el, len);
  }
}

// Steps the scan to its end, reading each entry as "key=element"; the
// first failure ends the walk and is returned through rc.
inline std::vector<string> drain(scan_index_i& scan, w_rc_t* rc = nullptr) {
  std::vector<string> out;
  for (;;) {
    bool eof = false;
    w_rc_t r = scan.next(eof);
    if (!r.is_error() && !eof) {
      char k[512], e[512];
      vec_t kv(k, sizeof k), ev(e, sizeof e);
      uint32_t kl = 0, el = 0;
      r = scan.curr(&kv, kl, &ev, el);
      if (!r.is_error()) out.push_back(string(k, kl) + "=" + string(e, el));
    }
    if (r.is_error()) {
      if (rc) {
        *rc = r;
      } else {
        ADD_FAILURE() << r;
      }
      return out;
    }
    if (eof) return out;
  }
}

}  // namespace scan_testing
