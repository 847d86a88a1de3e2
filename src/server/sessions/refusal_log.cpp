// The rate-limited lines about refused connections, and the peer address
// they are counted under.
#include "refusal_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <iostream>

// The stream and the text are kept by reference and pointer, not copied, so both must outlive the
// log.
refusal_log_t::refusal_log_t(std::ostream& out, const char* what)
    : _out(out), _what(what), _limit(interval_ms, max_sources) {}

// The steady clock never steps back, so setting the system's time neither stretches nor cuts an
// interval.
int64_t refusal_log_t::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void refusal_log_t::told(const std::string& from, bool others, uint64_t held) {
  _out << "Warning: " << held << " more " << _what << " from "
       << (others ? std::string("other addresses") : from) << " since the last line" << std::endl;
}

void refusal_log_t::note(const std::string& from, const std::string& line) {
  const int64_t now = now_ms();
  _limit.sweep(
      now, [&](const std::string& key, bool others, uint64_t held) { told(key, others, held); });
  const w_rate_limit_t::verdict_t v = _limit.note(from, now);
  if (!v.write) return;
  // The count goes out before the new line, since it covers refusals that came earlier.
  if (v.held_back != 0) told(from, v.others, v.held_back);
  _out << line << std::endl;
}

void refusal_log_t::flush() {
  // The largest time stands for now, so that no interval still counts as running.
  _limit.sweep(INT64_MAX, [&](const std::string& key, bool others, uint64_t held) {
    told(key, others, held);
  });
}

refusal_log_t& login_refusals() {
  static refusal_log_t log(std::cout, "failed logins");
  return log;
}

refusal_log_t& tls_refusals() {
  static refusal_log_t log(std::cerr, "failed TLS handshakes");
  return log;
}

std::string peer_text(int sock) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  char text[INET6_ADDRSTRLEN] = {};
  // Every socket without a peer gets this same text, so their refusals share one count.
  if (sock < 0 || ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return "an unknown address";
  }
  const void* at = nullptr;
  if (a.ss_family == AF_INET) at = &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr;
  if (a.ss_family == AF_INET6) at = &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
  if (at == nullptr || ::inet_ntop(a.ss_family, at, text, sizeof text) == nullptr) {
    return "an unknown address";
  }
  return text;
}
