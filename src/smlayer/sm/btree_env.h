// What the index pages use of the transaction layer beyond the page and
// volume interfaces (page_env.h, vol_env.h): whether the calling thread's
// transaction is active, and the thread's index counters. The transaction
// layer installs its implementation at start-up; until then nothing is
// counted and no transaction is active.
#pragma once

class btree_env_i {
 public:
  virtual ~btree_env_i() = default;
  // The calling thread has a transaction in state xct_active.
  virtual bool xct_active() = 0;
  // The calling thread's counters "Prefixes compressed", "Maximum prefix
  // levels encountered" and the sibling relinks of unlinks.
  virtual void count_pcompress() = 0;
  virtual void raise_plmax(int level) = 0;
  virtual void count_links() = 0;
};

struct btree_env {
  static btree_env_i* env;  // null: no transaction layer
};
