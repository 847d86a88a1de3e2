// The back-off of refused logins, kept per source address and per user
// rather than per connection, so that reconnecting gains a guesser nothing.
// Each refusal of an address or a user doubles the delay that a refusal is
// answered after and a next login of it waits before its check (first_delay
// to max_delay); a success or a quiet forget_after ends it. The cap bounds
// how long guesses can hold back an account's owner. An address or a user
// has at most one login checked at a time, so that guesses over many
// connections at once get their answers no faster than over one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

class login_backoff_t {
 public:
  using clock = std::chrono::steady_clock;
  using time_point = clock::time_point;

  static constexpr std::chrono::milliseconds first_delay{200};
  static constexpr std::chrono::milliseconds max_delay{4000};
  static constexpr std::chrono::milliseconds forget_after{60000};
  // Entries a table keeps; beyond it the one whose delay ended first goes.
  static constexpr size_t max_entries = 4096;

  // The earliest time at which a login of user (a normal form; empty: no
  // user entry) from the IPv4 address source may be checked: now, or the
  // end of the later of the two delays; time_point::max() while a login of
  // the address or the user is being checked.
  time_point not_before(uint32_t source, const std::string& user, time_point now);
  // A login of source and user is being checked from now until checked()
  // with the same two: not_before holds the others back meanwhile.
  void checking(uint32_t source, const std::string& user);
  void checked(uint32_t source, const std::string& user);
  // Records a refusal at now; the time its answer is due.
  time_point refused(uint32_t source, const std::string& user, time_point now);
  // A success: neither the address nor the account backs off any longer.
  void accepted(uint32_t source, const std::string& user);
  // The refusals source has on record (0 once forgotten).
  int refusals(uint32_t source, time_point now) const;

  size_t sources() const { return _sources.size(); }
  size_t users() const { return _users.size(); }
  size_t checks() const { return _checking_sources.size(); }

 private:
  struct entry_t {
    int refusals = 0;
    time_point until;  // the end of the delay of the last refusal
  };
  template <class Key>
  using table_t = std::unordered_map<Key, entry_t>;

  template <class Key>
  static time_point until(table_t<Key>& table, const Key& key, time_point now);
  template <class Key>
  static time_point refuse(table_t<Key>& table, const Key& key, time_point now);

  table_t<uint32_t> _sources;
  table_t<std::string> _users;
  // Addresses and users of the logins being checked, one check each.
  std::unordered_set<uint32_t> _checking_sources;
  std::unordered_set<std::string> _checking_users;
};

// The process's.
extern login_backoff_t login_backoff;
