// Latches: the short-term shared/exclusive locks the buffer pool puts on page
// frames. Built on the cooperative thread package: a mutex guards the latch's
// fields and a condition lets threads wait. At most four holders at a time,
// each possibly several times; a sole shared holder may upgrade.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "sthread.h"

enum latch_mode_t { LATCH_NL = 0, LATCH_SH = 1, LATCH_EX = 2 };

class latch_t : public sthread_named_base_t {
 public:
  static constexpr int max_holders = 4;
  static const char* const latch_mode_str[3];

  explicit latch_t(const char* name = nullptr);
  ~latch_t();

  // Renames the latch "l:" + name, its mutex "l:m:" + name and its condition
  // "l:c:" + name; a null name removes the three names.
  void setname(const char* name);

  // Success once the calling thread holds the latch in mode m or stronger;
  // stTIMEOUT when the wait ran out, holding nothing new.
  w_rc_t acquire(latch_mode_t m, timeout_in_ms timeout = WAIT_FOREVER);
  // Never waits: the sole holder becomes exclusive (would_block false);
  // otherwise nothing changes and would_block is true.
  w_rc_t upgrade_if_not_block(bool& would_block);
  // Gives up one hold of the calling thread, which must hold the latch.
  void release();

  latch_mode_t mode() const { return _mode; }
  bool is_locked() const { return _holders[0] != nullptr; }
  bool is_hot() const { return _cond.is_hot(); }
  bool is_mine() const { return _mode == LATCH_EX && _holders[0] == sthread_t::me(); }
  const sthread_t* holder() const { return _holders[0]; }
  int lock_cnt() const;
  int num_holders() const;
  int held_by(const sthread_t* t) const;
  const void* id() const { return &_cond; }

 private:
  // The slot of t (max_holders when it holds none); count = occupied slots.
  int _held_by(const sthread_t* t, int& count) const;
  int _first_free_slot() const;
  // Moves the highest occupied slot above k into the emptied slot k.
  void _fill_slot(int k);

  // Invariants: occupied slots are 0 .. k-1; the latch is held exactly when
  // slot 0 is; in LATCH_EX mode only slot 0 is occupied; a thread occupies at
  // most one slot. All fields change only under _mutex.
  smutex_t _mutex;
  latch_mode_t _mode = LATCH_NL;
  uint16_t _hold_cnt[max_holders] = {};
  sthread_t* _holders[max_holders] = {};
  scond_t _cond;
};

std::ostream& operator<<(std::ostream& o, latch_mode_t m);
