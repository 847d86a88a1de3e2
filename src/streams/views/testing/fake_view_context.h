// A view context of fixed contents for the producer tests: tables, rows and
// counters set by the test, a clock and a resource reading that can be made
// to fail a given number of times, and the node number 7.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "adt_error.h"
#include "timestamp_adt.h"
#include "view_context.h"
#include "vtable_info.h"

// Stands in for the running server by answering the view interface from public fields that a test
// sets beforehand. The three table collectors turn rows of text cells into a table through one
// shared helper, while locks and frames hand out copies of their vectors; failCollect makes all
// five report out of memory. The clock and the resource reading instead count down a set number of
// failures and then succeed.
class FakeViewContext : public ViewContext {
 public:
  using Cells = std::vector<std::string>;

  int32_t nodeId() override { return node; }
  w_rc_t threads(vtable_info_array_t& t) override { return fill(t, threadRows, 140); }
  w_rc_t transactions(vtable_info_array_t& t) override { return fill(t, xctRows, 6); }
  w_rc_t volumes(vtable_info_array_t& t) override { return fill(t, volumeRows, 5); }
  w_rc_t locks(std::vector<lock_row_t>& rows) override {
    if (failCollect) return RC(fcOUTOFMEMORY);
    rows = lockRows;
    return RCOK;
  }
  w_rc_t frames(std::vector<bf_frame_row_t>& rows) override {
    if (failCollect) return RC(fcOUTOFMEMORY);
    rows = frameRows;
    return RCOK;
  }
  log_stats_t logCounters() override { return log; }
  int now(TimestampAdt& ts) override {
    // With clockFailures at 2, two calls return the error and leave ts alone; the third sets the
    // fixed time.
    if (clockFailures > 0) {
      --clockFailures;
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    }
    return ts.setValue(2026, 12, 19, 21, 30, 15.0f);
  }
  bool hostName(char* buf, size_t n) override {
    if (host == nullptr) return false;
    // strncpy adds no terminator when host has n or more characters, hence the next line; n must
    // be at least 1. With n = 4, "node-a" becomes "nod".
    std::strncpy(buf, host, n);
    buf[n - 1] = '\0';
    return true;
  }
  int processTimes(struct rusage& u) override {
    if (rusageFailures > 0) {
      --rusageFailures;
      errno = EFAULT;
      return -1;
    }
    u = usage;
    return 0;
  }
  void cacheCounters(uint32_t& l, uint32_t& h) override {
    l = lookups;
    h = hits;
  }
  // Kinds start at 1, the array at 0: kClients reads net[0], kTupleStreams net[2].
  NetCounters netCounters(NetKind kind) override { return net[kind - 1]; }
  FailPoint* firstFailPoint() override { return failPoints; }

  int32_t node = 7;
  bool failCollect = false;
  std::vector<Cells> threadRows, xctRows, volumeRows;
  std::vector<lock_row_t> lockRows;
  std::vector<bf_frame_row_t> frameRows;
  log_stats_t log;
  int clockFailures = 0;
  const char* host = "node-a";
  int rusageFailures = 0;
  struct rusage usage {};
  uint32_t lookups = 0, hits = 0;
  NetCounters net[3];
  FailPoint* failPoints = nullptr;

 private:
  w_rc_t fill(vtable_info_array_t& t, const std::vector<Cells>& rows, int cells) {
    // failCollect is tested first, so a forced failure leaves the table untouched.
    if (failCollect || t.init(static_cast<int>(rows.size()), cells) != 0) {
      return RC(fcOUTOFMEMORY);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c)
        t[static_cast<int>(r)].set_string(static_cast<int>(c), rows[r][c].c_str());
      t.filled();
    }
    return RCOK;
  }
};
