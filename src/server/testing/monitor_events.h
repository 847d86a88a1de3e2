// Monitor messages as a test's monitor client reads them off the monitor
// port: one message (packet type and body), and a query event's body (35)
// read back field by field. Shared by the process tests of the monitor.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv_comm.h"
#include "server_process.h"
#include "w_endian.h"

// One monitor message as it arrives: packet type and body.
struct Event {
  uint16_t type = 0;
  std::vector<char> body;
  int32_t word(size_t i) const {
    return static_cast<int32_t>(
        w_be::load32(reinterpret_cast<const uint8_t*>(body.data()) + 4 * i));
  }
  // The statement text a query event ends with, for an event without tree
  // pairs (whose last integer may hold no zero byte before the text).
  std::string statement() const {
    if (body.size() < 2) return "";
    const size_t end = body.size() - 1;
    size_t at = end;
    while (at > 0 && body[at - 1] != '\0') --at;
    return std::string(body.data() + at, end - at);
  }
};

// A query event's body read back (35): its database, and its relations
// with their attributes' names and type numbers, as the body lists them.
struct QueryBody {
  struct Relation {
    std::string name;
    std::vector<std::pair<std::string, int32_t>> attrs;
  };
  bool ok = false;  // the body was read to its end
  std::string db;
  std::vector<Relation> relations;
  std::string statement;

  const Relation* relation(const std::string& name) const {
    for (const Relation& r : relations)
      if (r.name == name) return &r;
    return nullptr;
  }
};

inline QueryBody readQuery(const Event& e) {
  QueryBody q;
  size_t at = 0;
  bool bad = e.type != 35;
  auto word = [&] {
    if (at + 4 > e.body.size()) {
      bad = true;
      return int32_t{0};
    }
    const auto v =
        static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(e.body.data()) + at));
    at += 4;
    return v;
  };
  auto text = [&] {
    size_t end = at;
    while (end < e.body.size() && e.body[end] != '\0') ++end;
    if (end == e.body.size()) {
      bad = true;
      return std::string();
    }
    std::string t(e.body.data() + at, end - at);
    at = end + 1;
    return t;
  };
  (void)word();  // client
  (void)word();  // query
  q.db = text();
  for (int32_t j = word(); j > 0 && !bad; --j) (void)text();
  for (int32_t r = word(); r > 0 && !bad; --r) {
    QueryBody::Relation rel;
    rel.name = text();
    for (int32_t a = word(); a > 0 && !bad; --a) {
      std::string name = text();
      rel.attrs.emplace_back(name, word());
    }
    q.relations.push_back(rel);
  }
  for (int32_t pairs = word(); pairs > 0 && !bad; --pairs) {
    (void)word();
    (void)word();
  }
  q.statement = text();
  q.ok = !bad && at == e.body.size();
  return q;
}

// The next message on c; type 0 when none came in time.
inline Event nextEvent(TestClient& c) {
  Event e;
  char head[QV_MsgHeader_t::kSize];
  if (::recv(c.fd(), head, sizeof head, MSG_WAITALL) != sizeof head) return e;
  QV_MsgHeader_t h;
  h.Decode(head);
  if (h.bodyLen > (1u << 20)) return e;
  e.body.resize(h.bodyLen);
  if (h.bodyLen != 0 &&
      ::recv(c.fd(), e.body.data(), h.bodyLen, MSG_WAITALL) != static_cast<ssize_t>(h.bodyLen))
    return e;
  e.type = h.pktType;
  return e;
}
