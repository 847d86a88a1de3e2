// What the index pages use of the layers above the slotted page: the
// page-format log record that stands for formatting a page with its header,
// and the calling thread's index counters. The transaction layer installs
// its implementation at start-up; until then index pages are built unlogged
// (the page is only marked dirty) and nothing is counted.
#pragma once

#include <cstdint>

#include "w_rc.h"

class cvec_t;
class page_p;

class btree_env_i {
 public:
  virtual ~btree_env_i() = default;
  // Logs that slots idx .. idx + cnt - 1 of a freshly formatted page hold
  // vec[0 .. cnt - 1]; redo reformats the page and inserts them.
  virtual w_rc_t page_format(page_p& page, int idx, int cnt, const cvec_t* vec) = 0;
  // The calling thread's counters "Prefixes compressed",
  // "Maximum prefix levels encountered" and the sibling relinks of unlinks.
  virtual void count_pcompress() = 0;
  virtual void raise_plmax(int level) = 0;
  virtual void count_links() = 0;
};

struct btree_env {
  static btree_env_i* env;  // null: no log writer, no counters
};
