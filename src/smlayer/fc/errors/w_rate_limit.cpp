// Rate limit of repeated log lines: the per-key intervals and the shared
// entry of the keys without room of their own.
#include "w_rate_limit.h"

#include <algorithm>

w_rate_limit_t::w_rate_limit_t(int64_t interval_ms, size_t max_keys)
    : _interval_ms(std::max<int64_t>(interval_ms, 1)), _max_keys(std::max<size_t>(max_keys, 1)) {}

w_rate_limit_t::verdict_t w_rate_limit_t::count(entry_t& e, int64_t now_ms) {
  verdict_t v;
  if (!ended(e, now_ms)) {
    ++e.held;
    return v;
  }
  v.write = true;
  // Taken before held is cleared below, so the line tells the events dropped since the last one.
  v.held_back = e.held;
  e.since = now_ms;
  e.held = 0;
  return v;
}

bool w_rate_limit_t::make_room(int64_t now_ms) {
  for (auto it = _keys.begin(); it != _keys.end(); ++it) {
    // An entry with a held count is passed over, since erasing it here would lose a number that
    // only note or sweep hands out.
    if (it->second.held == 0 && ended(it->second, now_ms)) {
      _keys.erase(it);
      return true;
    }
  }
  return false;
}

w_rate_limit_t::verdict_t w_rate_limit_t::note(const std::string& key, int64_t now_ms) {
  auto it = _keys.find(key);
  if (it != _keys.end()) return count(it->second, now_ms);
  if (_keys.size() < _max_keys || make_room(now_ms)) {
    _keys.emplace(key, entry_t{now_ms, 0});
    return verdict_t{true, false, 0};
  }
  verdict_t v;
  // A zeroed entry would look like an interval begun at 0: with 1000 ms, a first event at 500
  // would be held back.
  if (!_others_used) {
    _others_used = true;
    _others = entry_t{now_ms, 0};
    v.write = true;
  } else {
    v = count(_others, now_ms);
  }
  v.others = true;
  return v;
}
