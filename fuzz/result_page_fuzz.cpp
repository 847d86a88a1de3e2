// Fuzz target: result pages as a client receives them. The first byte picks
// the mode. Mode 0 (bit 0 clear): the rest is pages of 8192 bytes (the last
// filled out with zeros), bit 1 the list's byte-order flag; every page is
// either kept or refused with the corrupt-data error, leaving the list as it
// was, and every object of the kept pages reads without leaving its page and
// reads the same a second time. Mode 1: the rest is object lengths (two
// bytes each); the objects are stored, shipped, received and must read back
// unchanged.
#include <cstring>
#include <string>
#include <vector>

#include "adt_error.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "page_list.h"
#include "w_endian.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

constexpr size_t kMaxPages = 12;

uint32_t fieldOf(const uint8_t* page, int at, bool little) {
  uint32_t v = w_be::load32(page + at);
  return little ? __builtin_bswap32(v) : v;
}

// Object n of the list, or false; its bytes are all read, so the sanitizers
// see a read outside the page or the copy.
bool readObject(tp_page_lst& l, int n, std::string& out) {
  char* data = nullptr;
  int len = -1, large = -1;
  if (!l.get_obj(n, data, len, large)) {
    FUZZ_CHECK(len == 0);
    return false;
  }
  FUZZ_CHECK(len >= 0 && (large == 0 || large == 1));
  FUZZ_CHECK(large == 1 || len <= tp_page_t::kDataArea);
  out.assign(data, static_cast<size_t>(len));
  return true;
}

void receivedPages(const uint8_t* data, size_t size, bool little) {
  // One list per byte order, reset for every input as the client resets
  // its list for every reply: what it keeps for reuse must never show.
  static tp_page_lst lists[2] = {tp_page_lst(0), tp_page_lst(1)};
  tp_page_lst& client = lists[little ? 1 : 0];
  client.reset();
  std::vector<std::pair<int64_t, int64_t>> ranges;  // numbers on kept pages
  for (size_t at = 0; at < size && ranges.size() < kMaxPages; at += tp_page_t::kSize) {
    uint8_t page[tp_page_t::kSize] = {};
    std::memcpy(page, data + at, std::min<size_t>(tp_page_t::kSize, size - at));
    const int held = client.pages_held();
    const int rc = client.add_page(page);
    if (rc != 0) {
      FUZZ_CHECK(rc == adtINPUT_DATA_CORRUPT);
      FUZZ_CHECK(client.pages_held() == held);
      continue;
    }
    const auto first = static_cast<int32_t>(fieldOf(page, tp_page_t::kFirstNumber, little));
    const auto slots = static_cast<int32_t>(fieldOf(page, tp_page_t::kSlotCount, little));
    FUZZ_CHECK(first >= 0 && slots >= 0 && slots <= tp_page_t::kMaxSlots);
    ranges.emplace_back(first, int64_t{first} + slots);
  }
  client.set_obj_count(1 << 30);
  for (const auto& [from, to] : ranges) {
    for (int64_t n = std::max<int64_t>(from - 1, 0); n <= to && n <= INT32_MAX; ++n) {
      std::string once, twice;
      if (readObject(client, static_cast<int>(n), once)) {
        FUZZ_CHECK(readObject(client, static_cast<int>(n), twice));
        FUZZ_CHECK(once == twice);
      }
    }
  }
}

void storedObjects(const uint8_t* data, size_t size) {
  tp_page_lst server;
  tp_page_lst client;
  std::vector<std::string> objects;
  for (size_t at = 0; at + 1 < size && objects.size() < 64; at += 2) {
    const int len = (data[at] << 8 | data[at + 1]) % 30000;
    std::string s(static_cast<size_t>(len), '\0');
    for (int i = 0; i < len; ++i) s[static_cast<size_t>(i)] = static_cast<char>(i * 13 + at);
    objects.push_back(s);
    const int ready = server.pstore_obj(s.data(), len);
    for (int k = 0; k < ready; ++k) {
      tp_page_t* p = server.pget_page();
      FUZZ_CHECK(p != nullptr);
      FUZZ_CHECK(client.add_page(p->bytes()) == 0);
      delete p;
    }
  }
  while (tp_page_t* p = server.pget_page()) {
    FUZZ_CHECK(client.add_page(p->bytes()) == 0);
    delete p;
  }
  client.set_obj_count(static_cast<int>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    std::string got;
    FUZZ_CHECK(readObject(client, static_cast<int>(i), got));
    const size_t want = objects[i].size() > tp_page_t::kDataArea ? (objects[i].size() + 3) / 4 * 4
                                                                 : objects[i].size();
    FUZZ_CHECK(got.size() == want);
    FUZZ_CHECK(got.compare(0, objects[i].size(), objects[i]) == 0);
  }
  std::string none;
  FUZZ_CHECK(!readObject(client, static_cast<int>(objects.size()), none));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager errors;
  errors.em.Reset();
  if (size == 0) return 0;
  if (data[0] & 1)
    storedObjects(data + 1, size - 1);
  else
    receivedPages(data + 1, size - 1, (data[0] & 2) != 0);
  return 0;
}
