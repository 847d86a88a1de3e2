// The last merge of a file sort on a thread of its own: the merging thread
// compares and copies records, page image to page image, while the
// stream's sm thread does what only it may (fix, read, unfix and write
// pages).
#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "file/file.h"
#include "sort/sort.h"

namespace {

// Pages of each run fixed for the merge at most: the one it reads and some
// read ahead of it.
constexpr uint32_t max_ring = 4;
// Empty pages of the result fixed ahead for the merge to fill.
constexpr uint32_t out_ring = 16;

// Waits a little longer on each call: spins first, then gives up the
// processor, then sleeps.
class backoff_t {
 public:
  void pause() {
    if (++_n < 1000) {
      __builtin_ia32_pause();
    } else if (_n < 1100) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

 private:
  uint32_t _n = 0;
};

// One run being merged.
struct lane_t {
  // Filled in by the stream's thread: the images of the run's pages it has
  // fixed, put of them so far (ring[i % _ring] the i-th).
  const page_s* ring[max_ring] = {};
  std::atomic<uint32_t> put{0};

  // The merging thread's: pages taken from the ring, and where it is.
  alignas(64) uint32_t got = 0;
  const page_s* page = nullptr;
  int nslots = 0;
  int slot = 0;
  uint32_t left = 0;  // records not yet passed

  // The stream's thread's: the pages it has let go (the oldest still fixed
  // is that one of the ring), and the walk that gives the next.
  alignas(64) uint32_t released = 0;
  bool walk_ended = false;
  page_walk_t walk;
};

class run_merger_t {
 public:
  // abandon: set by another thread of the process (an sm thread that runs
  // while this one waits) to have the merge stop.
  run_merger_t(const sort_order_t& order, bool unique, uint32_t skip, const bool& abandon)
      : _order(order), _unique(unique), _skip(skip), _abandon(abandon) {}
  ~run_merger_t() { _stop(); }
  run_merger_t(const run_merger_t&) = delete;
  run_merger_t& operator=(const run_merger_t&) = delete;

  w_rc_t merge(const sort_stream_i::run_t* runs, uint32_t n, const stid_t& file, sdesc_t& sd,
               sort_write_pacer& pacer, bool& done);

 private:
  // -- the stream's thread
  // Fixes lane i's next page, if any, for the merging thread.
  w_rc_t _supply(uint32_t i);
  // Lets go lane i's oldest page: the merging thread has left it.
  void _release(uint32_t i);
  // Fixes one more empty page of the result; unless allocate, only one the
  // file has already. supplied tells whether it did.
  w_rc_t _supply_out(const stid_t& file, sdesc_t& sd, bool allocate, bool& supplied);
  // Unfixes the result pages the merging thread has finished, and tells
  // the writer.
  w_rc_t _hand_out(uint32_t finished, const stid_t& file, sdesc_t& sd, sort_write_pacer& pacer);
  // Stops the merging thread, if it runs, and waits for it.
  void _stop();

  // -- the merging thread
  void _run();
  bool _merge();
  // The record at lane i's slot into its head; false for a bad record.
  bool _load(uint32_t i);
  // Moves lane i past its record; false on a bad page or a stop.
  bool _advance(uint32_t i);
  // The next page of lane l from the ring, waiting for it; false on a stop.
  bool _take_page(lane_t& l);
  // Lane i has left its page: tells the stream's thread, one page late (the
  // record compared last for unique may still lie on the page left last).
  void _left_page(int32_t i);
  // Appends r to the result; false when it cannot go in a page or on a
  // stop.
  bool _put(const sort_rec_t& r);

  const sort_order_t& _order;
  const bool _unique;
  const uint32_t _skip;
  const bool& _abandon;
  const sort_stream_i::run_t* _runs = nullptr;
  uint32_t _n = 0;
  uint32_t _ring = 0;  // pages of each lane fixed at most
  std::unique_ptr<lane_t[]> _lanes;
  std::vector<file_p> _lane_pages;  // lane i's ring in [i * _ring, (i + 1) * _ring)

  // Lanes whose oldest page the merging thread has left, in order: put by
  // the merging thread, taken by the stream's. Never more than the pages
  // fixed, which it has room for.
  std::vector<uint32_t> _left;
  uint32_t _left_mask = 0;
  std::atomic<uint32_t> _left_put{0};
  uint32_t _left_taken = 0;

  // Result pages: fixed by the stream's thread (_out_put of them so far,
  // _out_ring_images[i % out_ring] the image of the i-th), filled in order by the
  // merging thread, which has finished _out_done of them.
  file_p _out_pages[out_ring];
  page_s* _out_ring_images[out_ring] = {};
  std::atomic<uint32_t> _out_put{0};
  std::atomic<uint32_t> _out_done{0};
  uint32_t _out_handed = 0;              // unfixed and told to the writer
  bool _out_short = false;               // the volume had no page for the next one
  // While the merging thread waits for a page: how many it waits to have
  // been fixed (else 0).
  std::atomic<uint32_t> _out_wanted{0};
  int _room = 0;                         // what an empty result page takes

  std::thread _thread;
  std::atomic<bool> _stopping{false};
  std::atomic<bool> _finished{false};
  bool _failed = false;  // a bad record or page; set before _finished

  // The merging thread's.
  loser_tree_t _tree;
  int32_t _held = -1;  // the lane whose page left is not yet told
  page_s* _out = nullptr;
  uint32_t _out_taken = 0;
  sort_rec_t _last;
  bool _have_last = false;
  uint64_t _cmps = 0;
  uint64_t _records = 0;
  uint32_t _duplicates = 0;
  uint32_t _fixes = 0;  // the stream's thread's page fixes
};

w_rc_t run_merger_t::_supply(uint32_t i) {
  lane_t& l = _lanes[i];
  if (l.walk_ended) return RCOK;
  lpid_t pid;
  bool end = false;
  W_DO(l.walk.next(pid, end));
  if (end) {
    l.walk_ended = true;
    return RCOK;
  }
  const uint32_t k = l.put.load(std::memory_order_relaxed);
  file_p& page = _lane_pages[i * _ring + k % _ring];
  W_DO(page.fix(pid, LATCH_SH));
  ++_fixes;
  l.ring[k % _ring] = &page.persistent_part();
  l.put.store(k + 1, std::memory_order_release);
  return RCOK;
}

void run_merger_t::_release(uint32_t i) {
  lane_t& l = _lanes[i];
  // A run's first page may also hold the end of the run before, whose
  // lane may not have come to it yet.
  const bool spent = l.released != 0;
  release_run_page(_lane_pages[i * _ring + l.released % _ring], spent);
  ++l.released;
}

w_rc_t run_merger_t::_supply_out(const stid_t& file, sdesc_t& sd, bool allocate, bool& supplied) {
  supplied = false;
  const uint32_t k = _out_put.load(std::memory_order_relaxed);
  if (k && !allocate) {
    // Only a page the file has already (pages come an extent at a time).
    lpid_t pid = _out_pages[(k - 1) % out_ring].pid();
    bool eof = false;
    W_DO(file_m::next_page(pid, eof));
    if (eof) return RCOK;
  }
  file_p& page = _out_pages[k % out_ring];
  const file_p none;
  W_DO(file_m::own_page_for_append(file, sd, k ? _out_pages[(k - 1) % out_ring] : none, page));
  _out_ring_images[k % out_ring] = &page.persistent_part();
  _out_put.store(k + 1, std::memory_order_release);
  supplied = true;
  return RCOK;
}

w_rc_t run_merger_t::_hand_out(uint32_t finished, const stid_t& file, sdesc_t& sd,
                               sort_write_pacer& pacer) {
  for (; _out_handed < finished; ++_out_handed) {
    file_p& page = _out_pages[_out_handed % out_ring];
    const lpid_t pid = page.pid();
    sd.set_last_pid(pid.page);
    // Unfixed first: the writer does not wait for a latch.
    page.unfix();
    W_DO(pacer.appended(file, rid_t(pid, 1), page));
  }
  return RCOK;
}

void run_merger_t::_stop() {
  if (!_thread.joinable()) return;
  _stopping.store(true, std::memory_order_release);
  _thread.join();
}

w_rc_t run_merger_t::merge(const sort_stream_i::run_t* runs, uint32_t n, const stid_t& file,
                           sdesc_t& sd, sort_write_pacer& pacer, bool& done) {
  done = false;
  if (n == 0) return RCOK;
  // At most a quarter of the pool: two pages of each run at least.
  const uint32_t budget = static_cast<uint32_t>(bf_m::npages()) / 4;
  if (budget < out_ring || (budget - out_ring) / n < 2) return RCOK;
  _ring = std::min(max_ring, (budget - out_ring) / n);
  _runs = runs;
  _n = n;

  // The result's first pages, two to start with and more as the file has
  // them. A store that is not temporary cannot take records laid in
  // unlogged: it is read into as ever.
  bool supplied = false;
  while (_out_put.load(std::memory_order_relaxed) < out_ring) {
    const uint32_t put = _out_put.load(std::memory_order_relaxed);
    const w_rc_t rc = _supply_out(file, sd, put < 2, supplied);
    if (put == 0 && rc.err_num() == eBADARGUMENT) return RCOK;
    // Not even an empty page after the first: merged as ever.
    if (put == 1 && rc.err_num() == eOUTOFSPACE) return RCOK;
    W_DO(rc);
    if (!supplied) break;
  }
  // What an empty page takes (the first may be partly full).
  _room = page_p::unlogged_room(*_out_ring_images[1]);

  _lanes = std::make_unique<lane_t[]>(n);
  _lane_pages.resize(static_cast<size_t>(n) * _ring);
  uint32_t cap = 1;
  while (cap < n * _ring + 1) cap *= 2;
  _left.assign(cap, 0);
  _left_mask = cap - 1;
  // Each run's pages are read ahead as a run scan reads them.
  const int depth = sort_stream_i::read_ahead_depth(static_cast<uint32_t>(bf_m::npages()), n);
  for (uint32_t i = 0; i < n; ++i) {
    lane_t& l = _lanes[i];
    if (depth >= 4 && bf_m::npages() >= 256) {
      l.walk.init(runs[i].first.pid, runs[i].last, (depth + 1) / 2, 1);
    } else {
      l.walk.init(runs[i].first.pid, runs[i].last, depth, 0);
    }
    l.left = runs[i].count;
    W_DO(_supply(i));
    if (l.put.load(std::memory_order_relaxed) == 0) return RC(fcINTERNAL);  // a run has a page
  }
  for (uint32_t i = 0; i < n; ++i) {
    while (!_lanes[i].walk_ended && _lanes[i].put.load(std::memory_order_relaxed) < _ring) {
      W_DO(_supply(i));
    }
  }

  try {
    _thread = std::thread([this] { _run(); });
  } catch (const std::system_error&) {
    return RCOK;  // not done: the pages fixed go with the merger
  }
  done = true;

  w_rc_t rc = RCOK;
  for (;;) {
    const bool finished = _finished.load(std::memory_order_acquire);
    bool busy = false;
    const uint32_t put = _left_put.load(std::memory_order_acquire);
    for (; _left_taken != put; ++_left_taken) {
      const uint32_t i = _left[_left_taken & _left_mask];
      _release(i);
      rc = _supply(i);
      if (rc.is_error()) break;
      busy = true;
    }
    if (rc.is_error()) break;
    const uint32_t out_done = _out_done.load(std::memory_order_acquire);
    if (out_done != _out_handed) {
      rc = _hand_out(out_done, file, sd, pacer);
      if (rc.is_error()) break;
      busy = true;
    }
    if (finished) break;
    // The next empty page goes after the last one fixed, which stays fixed
    // until the merging thread has finished. A volume too full for pages
    // ahead fails the merge only once the merging thread waits for one.
    // New pages are allocated only when one at most waits ahead of the
    // merge: a file sort's result has no more empty pages at its end than
    // appends leave.
    if (!_out_short || _out_wanted.load(std::memory_order_acquire) > _out_put.load()) {
      for (uint32_t put = _out_put.load(std::memory_order_relaxed);
           put - _out_handed < out_ring && put > _out_handed;
           put = _out_put.load(std::memory_order_relaxed)) {
        bool supplied = false;
        rc = _supply_out(file, sd, put - _out_handed <= 2, supplied);
        if (rc.err_num() == eOUTOFSPACE && _out_wanted.load(std::memory_order_acquire) <= put) {
          _out_short = true;
          rc = RCOK;
          break;
        }
        if (rc.is_error() || !supplied) break;
        _out_short = false;
        busy = true;
      }
    }
    if (rc.is_error()) break;
    if (!busy) {
      sthread_t::yield();
      __builtin_ia32_pause();
    }
    // Another thread of the transaction has ended it meanwhile.
    if (_abandon) {
      rc = RC(eTWOTRANS);
      break;
    }
  }
  _stop();
  smthread_stats_t& st = smthread_t::running_stats();
  st.page_fixes += _fixes;
  st.recs_created += static_cast<uint32_t>(_records);
  // As an append each, to a page it found at once.
  st.fm_search_pages += static_cast<uint32_t>(_records);
  st.fm_search_hit += static_cast<uint32_t>(_records);
  st.duplicates += _duplicates;
  _order.add_count(_cmps);
  W_DO(rc);
  if (_failed) return RC(fcINTERNAL);
  return RCOK;
}

// ---- the merging thread

void run_merger_t::_run() {
  // The order's universe, as on the stream's thread.
  sort_universe_scope universe(&_order.universe());
  _failed = !_merge();
  if (_held >= 0) _left_page(-1);
  // The page being filled is finished too; the ones after it stay empty.
  _out_done.store(_out_taken, std::memory_order_release);
  _finished.store(true, std::memory_order_release);
}

bool run_merger_t::_merge() {
  _tree.reset(_n);
  for (uint32_t i = 0; i < _n; ++i) {
    lane_t& l = _lanes[i];
    if (!_take_page(l)) return false;
    l.slot = _runs[i].first.slot;
    if (l.slot <= 0 || l.slot >= l.nslots || l.page->slot_offset(l.slot) < 0) return false;
    if (!_load(i)) return false;
  }
  _cmps += _tree.build(_order);
  while (!_tree.done()) {
    const int32_t w = _tree.winner();
    const sort_rec_t& r = _tree.head(w).rec;
    if (_unique && _have_last && sort_order_t::duplicate_rec(r, _last)) {
      ++_duplicates;
    } else {
      if (!_put(r)) return false;
      ++_records;
      _have_last = true;
    }
    _last = r;
    if (!_advance(static_cast<uint32_t>(w))) return false;
    _cmps += _tree.climb(_order);
  }
  return true;
}

bool run_merger_t::_load(uint32_t i) {
  lane_t& l = _lanes[i];
  record_t r;
  if (!file_p::rec_in_use(*l.page, l.slot, r) || !r.is_small()) return false;
  sort_entry_t& head = _tree.head(i);
  sort_rec_t& rec = head.rec;
  rec.area = r.hdr();
  rec.area_len = r.hdr_size();
  rec.full_len = r.body_size();
  rec.body = r.body();
  rec.body_len = static_cast<uint16_t>(rec.full_len);
  rec.flags = r.flags();
  head.prefix = _order.prefix(rec);
  // The merge comes back to this lane only after records of the others:
  // start bringing in the next record and its slot entry.
  const uint8_t* bytes = l.page->bytes();
  __builtin_prefetch(bytes + page_s::slot_pos(std::min(l.slot + 2, l.nslots)));
  const int next = l.slot + 1;
  if (next < l.nslots && l.page->slot_offset(next) >= 0) {
    const uint8_t* t = l.page->data() + l.page->slot_offset(next);
    const int len = l.page->slot_length(next);
    for (int off = 0; off < len; off += 64) __builtin_prefetch(t + off);
    __builtin_prefetch(t + len - 1);
  }
  return true;
}

bool run_merger_t::_advance(uint32_t i) {
  lane_t& l = _lanes[i];
  if (--l.left == 0) {
    _left_page(static_cast<int32_t>(i));
    _tree.end(i);
    return true;
  }
  int s = l.slot + 1;
  while (s < l.nslots && l.page->slot_offset(s) < 0) ++s;
  if (s == l.nslots) {
    _left_page(static_cast<int32_t>(i));
    if (!_take_page(l)) return false;
    s = 1;  // slot 0 is the page's header
    while (s < l.nslots && l.page->slot_offset(s) < 0) ++s;
    // The run's count says more records follow.
    if (s == l.nslots) return false;
  }
  l.slot = s;
  return _load(i);
}

bool run_merger_t::_take_page(lane_t& l) {
  backoff_t wait;
  while (l.put.load(std::memory_order_acquire) == l.got) {
    if (_stopping.load(std::memory_order_acquire)) return false;
    wait.pause();
  }
  l.page = l.ring[l.got % _ring];
  ++l.got;
  l.nslots = l.page->nslots();
  return true;
}

void run_merger_t::_left_page(int32_t i) {
  if (_held >= 0) {
    const uint32_t k = _left_put.load(std::memory_order_relaxed);
    _left[k & _left_mask] = static_cast<uint32_t>(_held);
    _left_put.store(k + 1, std::memory_order_release);
  }
  _held = i;
}

bool run_merger_t::_put(const sort_rec_t& r) {
  if (!(r.flags & t_small) || r.body_len != r.full_len) return false;
  const uint32_t skip = std::min<uint32_t>(_skip, r.area_len);
  const cvec_t hdr(r.area + skip, r.area_len - skip);
  const cvec_t body(r.body, r.body_len);
  uint32_t space = 0;
  if (file_p::choose_rec_implementation(static_cast<uint32_t>(hdr.size()), r.body_len, space) !=
      t_small) {
    return false;
  }
  rectag_t tag;
  tag.hdr_len = static_cast<uint16_t>(hdr.size());
  tag.flags = t_small;
  tag.body_len = r.body_len;
  const int need = static_cast<int>(file_p::small_unlogged_need(tag.hdr_len, r.body_len));
  if (need > _room) return false;
  int slot = 0;
  while (!_out || !file_p::append_small_unlogged(*_out, tag, hdr, body, slot)) {
    backoff_t wait;
    if (_out_put.load(std::memory_order_acquire) == _out_taken) {
      _out_wanted.store(_out_taken + 1, std::memory_order_release);
      while (_out_put.load(std::memory_order_acquire) == _out_taken) {
        if (_stopping.load(std::memory_order_acquire)) return false;
        wait.pause();
      }
      _out_wanted.store(0, std::memory_order_relaxed);
    }
    _out = _out_ring_images[_out_taken % out_ring];
    ++_out_taken;
    // The page before is finished, now that a later one is taken: the
    // stream's thread fixes the next after the last it has fixed.
    _out_done.store(_out_taken - 1, std::memory_order_release);
  }
  return true;
}

}  // namespace

w_rc_t sort_stream_i::merge_into_file(const stid_t& file, sdesc_t& sd, uint32_t skip,
                                      sort_write_pacer& pacer, bool& done) {
  done = false;
  if (_ended || _reading || !_file_mode || _once || !_order_is_pure()) return RCOK;
  W_DO(_prepare_reading());
  if (!_all_small || _runs.empty()) return RCOK;
  w_rc_t rc;
  {
    // finish waits for the merge: the merge keeps the run file's pages fixed.
    _merging = true;
    run_merger_t merger(_order, _parm.unique, skip, _finish_wanted);
    rc = merger.merge(_runs.data(), static_cast<uint32_t>(_runs.size()), file, sd, pacer, done);
    _merging = false;
  }
  if (_finish_wanted) {
    finish();
    return rc.is_error() ? rc : RC(eTWOTRANS);
  }
  W_DO(rc);
  if (!done) return RCOK;
  // A failed write of the run file reaches the caller.
  W_DO(_pacer.finish());
  finish();
  return RCOK;
}
