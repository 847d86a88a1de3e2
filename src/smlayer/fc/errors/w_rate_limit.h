// Rate limit of repeated log lines: at most one line per key (a source
// address, a user name) per interval, the events held back meanwhile counted
// and told with the key's next line, so that a flood of refusals cannot fill a
// disk. A bounded number of keys is tracked; further keys share one entry.
// The caller passes the time (a monotonic clock in milliseconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class w_rate_limit_t {
 public:
  // What to do with one event.
  struct verdict_t {
    // Write a line for it now.
    bool write = false;
    // The line stands for every key the table had no room for.
    bool others = false;
    // Events of the key (or of the others) not written since its last line.
    uint64_t held_back = 0;
  };

  // An interval below 1 ms counts as 1 ms; at least one key is tracked.
  w_rate_limit_t(int64_t interval_ms, size_t max_keys);

  // One event of `key` at `now_ms`. The first event of a key, and the first
  // once its interval has ended, is written and starts a new interval; the
  // others are held back and counted. A new key finds room in a full table
  // only in place of a key whose interval ended with nothing held back.
  verdict_t note(const std::string& key, int64_t now_ms);

  // Forgets every key whose interval has ended; for each that held events
  // back, `report(key, others, held_back)` is called first, so that no count
  // is lost when a key falls quiet. Looks at the keys at most once an
  // interval; a `now_ms` past every interval (INT64_MAX) reports them all.
  template <typename Report>
  void sweep(int64_t now_ms, Report&& report);

  // Keys tracked, the shared entry of the others not counted.
  size_t tracked() const { return _keys.size(); }

 private:
  struct entry_t {
    int64_t since = 0;
    uint64_t held = 0;
  };

  bool ended(const entry_t& e, int64_t now_ms) const { return now_ms - e.since >= _interval_ms; }
  verdict_t count(entry_t& e, int64_t now_ms);
  // Removes one key whose interval ended with nothing held back; false when
  // there is none.
  bool make_room(int64_t now_ms);

  int64_t _interval_ms;
  size_t _max_keys;
  std::unordered_map<std::string, entry_t> _keys;
  entry_t _others;
  bool _others_used = false;
  int64_t _next_sweep = INT64_MIN;
};

template <typename Report>
void w_rate_limit_t::sweep(int64_t now_ms, Report&& report) {
  if (now_ms < _next_sweep) return;
  _next_sweep = now_ms > INT64_MAX - _interval_ms ? INT64_MAX : now_ms + _interval_ms;
  for (auto it = _keys.begin(); it != _keys.end();) {
    if (!ended(it->second, now_ms)) {
      ++it;
      continue;
    }
    if (it->second.held != 0) report(it->first, false, it->second.held);
    it = _keys.erase(it);
  }
  if (_others_used && ended(_others, now_ms)) {
    if (_others.held != 0) report(std::string(), true, _others.held);
    _others = entry_t{};
    _others_used = false;
  }
}
