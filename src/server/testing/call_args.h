// For tests and benchmarks of the function call (26) and the object fetch
// (6): an argument list from byte strings, and the stored forms of the ids
// and counts the calls carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qv_fetch.h"
#include "tv_oid.h"
#include "w_endian.h"

// The list of parts in order, each a copy; the request takes it over.
inline resObj* callArgs(const std::vector<std::string>& parts) {
  resObj* head = nullptr;
  resObj** at = &head;
  for (const std::string& p : parts) {
    auto* e = new resObj;
    e->len = static_cast<uint32_t>(p.size());
    e->data = new char[p.size() + 1];
    std::memcpy(e->data, p.data(), p.size());
    *at = e;
    at = &e->next;
  }
  return head;
}

inline std::string be32Bytes(int32_t v) {
  std::string b(4, '\0');
  w_be::store32(b.data(), static_cast<uint32_t>(v));
  return b;
}

inline std::string idBytes(const TV_Oid& id) {
  std::string b(TV_Oid::kStoredLen, '\0');
  id.toBytes(b.data());
  return b;
}

inline std::string idBytes(const TV_Fid& file) {
  std::string b(TV_Fid::kStoredLen, '\0');
  file.toBytes(b.data());
  return b;
}
