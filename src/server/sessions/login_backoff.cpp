// The back-off tables of refused logins: by source address and by user.
#include "login_backoff.h"

#include <algorithm>

// Keeps the refusals of logins in two tables, one by address and one by user, and lets the later
// of their two delays decide when a login may be checked. A caller asks not_before, encloses the
// check between checking and checked, and reports its result through refused or accepted. The
// current time comes in as an argument, so no clock is read here.
login_backoff_t login_backoff;

template <class Key>
login_backoff_t::time_point login_backoff_t::until(table_t<Key>& table, const Key& key,
                                                   time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return now;
  // An entry outlives its delay by forget_after so that its count still doubles the next one: a
  // delay ending at 200 ms is forgotten from 60200 ms on.
  if (it->second.until + forget_after <= now) {
    table.erase(it);
    return now;
  }
  return it->second.until;
}

template <class Key>
login_backoff_t::time_point login_backoff_t::refuse(table_t<Key>& table, const Key& key,
                                                    time_point now) {
  auto it = table.find(key);
  if (it != table.end() && it->second.until + forget_after <= now) {
    table.erase(it);
    it = table.end();
  }
  if (it == table.end()) {
    if (table.size() >= max_entries) {
      // Forgotten entries go first; otherwise the one whose delay ended
      // longest ago, which holds nobody back any longer.
      std::erase_if(table, [&](const auto& e) { return e.second.until + forget_after <= now; });
      if (table.size() >= max_entries) {
        table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
          return a.second.until < b.second.until;
        }));
      }
    }
    it = table.emplace(key, entry_t{}).first;
  }
  entry_t& e = it->second;
  // first_delay doubled once per earlier refusal, the shift kept short of
  // overflowing: max_delay is reached long before.
  const int shift = std::min(e.refusals, 16);
  // With 0, 1, 4 and 5 earlier refusals the product is 200, 400, 3200 and 6400 ms, the last cut to
  // 4000.
  const auto delay = std::min<std::chrono::milliseconds>(first_delay * (1 << shift), max_delay);
  ++e.refusals;
  // The delay runs from now and is not added to the old one, and a shorter one never brings the
  // end forward.
  e.until = std::max(e.until, now + delay);
  return e.until;
}

login_backoff_t::time_point login_backoff_t::not_before(uint32_t source, const std::string& user,
                                                        time_point now) {
  // The end of a running check is unknown, so the caller has to ask again after checked().
  if (_checking_sources.contains(source) || (!user.empty() && _checking_users.contains(user)))
    return time_point::max();
  time_point t = until(_sources, source, now);
  if (!user.empty()) t = std::max(t, until(_users, user, now));
  return std::max(t, now);
}

login_backoff_t::time_point login_backoff_t::refused(uint32_t source, const std::string& user,
                                                     time_point now) {
  time_point t = refuse(_sources, source, now);
  if (!user.empty()) t = std::max(t, refuse(_users, user, now));
  return t;
}

int login_backoff_t::refusals(uint32_t source, time_point now) const {
  auto it = _sources.find(source);
  // A forgotten entry counts as 0 but stays in the table, since this method is const.
  return it == _sources.end() || it->second.until + forget_after <= now ? 0 : it->second.refusals;
}

void login_backoff_t::accepted(uint32_t source, const std::string& user) {
  _sources.erase(source);
  _users.erase(user);
}

void login_backoff_t::checking(uint32_t source, const std::string& user) {
  _checking_sources.insert(source);
  if (!user.empty()) _checking_users.insert(user);
}

void login_backoff_t::checked(uint32_t source, const std::string& user) {
  _checking_sources.erase(source);
  if (!user.empty()) _checking_users.erase(user);
}
