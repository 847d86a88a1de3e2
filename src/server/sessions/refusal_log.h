// The server's lines about refusals of outside connections (failed logins,
// failed TLS handshakes): at most one per source address a minute, the
// refusals held back meanwhile counted and told on a line of their own, so
// that a flood of them cannot fill the disk the output goes to.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "w_rate_limit.h"

class refusal_log_t {
 public:
  static constexpr int64_t interval_ms = 60000;
  // Addresses counted apart; the others share one count.
  static constexpr size_t max_sources = 256;

  // what: the refusals' name in the count lines ("failed logins").
  refusal_log_t(std::ostream& out, const char* what);

  // A refusal of a connection from `from` (an address in text), told by
  // `line` (without its end) unless the address had its line this minute.
  // What the address (or a source fallen quiet) held back is told first:
  // "Warning: <n> more <what> from <from> since the last line".
  void note(const std::string& from, const std::string& line);
  // Tells every count held back, at the end of the run.
  void flush();

 private:
  void told(const std::string& from, bool others, uint64_t held);
  static int64_t now_ms();

  std::ostream& _out;
  const char* _what;
  w_rate_limit_t _limit;
};

// The process's: failed logins and failed TLS handshakes, on the standard
// output and the standard error stream.
refusal_log_t& login_refusals();
refusal_log_t& tls_refusals();

// The peer address of a connected socket in text; "an unknown address"
// when it has none.
std::string peer_text(int sock);
