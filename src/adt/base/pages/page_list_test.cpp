// Tests of the result page list: where whole and large objects land, the
// bytes of a shipped page, the pages the server may send, pages received in
// either byte order and the damaged pages refused, and reading objects back.
#include "page_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"
#include "qv_comm.h"
#include "w_endian.h"

namespace {

using PageList = AdtTest;

std::string bytesOf(int len, int seed) {
  std::string s(static_cast<size_t>(len), '\0');
  for (int i = 0; i < len; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>((i * 31 + seed) & 0xff);
  return s;
}

// Object n of the list as a string; fails the test when it is not there.
std::string object(tp_page_lst& l, int n, int* large = nullptr) {
  char* data = nullptr;
  int len = -1, lg = -1;
  EXPECT_EQ(l.get_obj(n, data, len, lg), 1) << "object " << n;
  if (large != nullptr) *large = lg;
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// The pages of a list, first to last, as the list's walk sees them: taken
// one by one and kept in a vector.
std::vector<std::unique_ptr<tp_page_t>> takeAll(tp_page_lst& l) {
  std::vector<std::unique_ptr<tp_page_t>> pages;
  while (tp_page_t* p = l.pget_page()) pages.emplace_back(p);
  return pages;
}

TEST_F(PageList, AFreshListHasOneEmptyPage) {
  tp_page_lst l;
  EXPECT_EQ(l.page_count(), 1);
  EXPECT_EQ(l.obj_count(), 0);
  EXPECT_EQ(l.pget_page(), nullptr);  // nothing stored yet, though a page is there
  EXPECT_EQ(l.pages_held(), 1);
  EXPECT_EQ(l.locate_obj(0), 0);
  char* data;
  int len = 7, large;
  EXPECT_EQ(l.get_obj(0, data, len, large), 0);
  EXPECT_EQ(len, 0);
}

// A list that held other bytes before: received pages with every byte the
// checks leave free set (data, fill position, reserved bytes, the slot's
// reserved byte). Its reset keeps the pages for reuse, so whatever a page
// carries that the list did not clear shows.
void soil(tp_page_lst& l) {
  unsigned char page[tp_page_t::kSize];
  std::memset(page, 0xa5, sizeof page);
  w_be::store32(page + tp_page_t::kSlotCount, 1);
  w_be::store32(page + tp_page_t::kFreeRoom, 0);
  w_be::store32(page + tp_page_t::kFirstNumber, 0);
  w_be::store32(page + 8160, 0);
  w_be::store16(page + 8164, 8160);
  page[8166] = 0;
  l.reset();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(l.add_page(page), 0);
  l.reset();
}

TEST_F(PageList, SlotBytesAfterAbcAreBigEndianAndNothingElseIsSet) {
  tp_page_lst l;
  soil(l);
  ASSERT_EQ(l.store_obj("abc", 3), 1);
  std::unique_ptr<tp_page_t> page(l.pget_page());
  ASSERT_NE(page, nullptr);
  const auto* b = reinterpret_cast<const unsigned char*>(page->bytes());
  const unsigned char slot0[8] = {0, 0, 0, 0, 0, 3, 0, 0};
  EXPECT_EQ(std::memcmp(b + 8160, slot0, 8), 0);
  const unsigned char trailer[24] = {0, 0, 0,    0,     // fill position
                                     0, 0, 0,    1,     // one slot
                                     0, 0, 0x1f, 0xdc,  // 8168 - 4 - 8 = 8156
                                     0, 0, 0,    0,     // next link
                                     0, 0, 0,    0,     // first number 0
                                     0, 0, 0,    0};    // byte order, reserved
  EXPECT_EQ(std::memcmp(b + 8168, trailer, 24), 0);
  EXPECT_EQ(std::memcmp(b, "abc\0", 4), 0);  // the filler byte is 0
  for (int i = 4; i < 8160; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(PageList, WholeObjectsFillPagesAndTheNextOneStartsANewPage) {
  {
    tp_page_lst l;
    ASSERT_EQ(l.store_obj(bytesOf(8160, 1).data(), 8160), 1);
    EXPECT_EQ(l.pages_held(), 1);
    std::unique_ptr<tp_page_t> p(l.pget_page());
    EXPECT_EQ(p->free_room(), 0);
  }
  for (int len : {8157, 8158, 8159, 8160}) {
    SCOPED_TRACE(len);
    tp_page_lst l;
    ASSERT_EQ(l.store_obj("", 0), 1);  // a zero-length object takes a slot of its own
    ASSERT_EQ(l.store_obj(bytesOf(len, 2).data(), len), 1);
    auto pages = takeAll(l);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->slot_count(), 1);
    EXPECT_EQ(pages[0]->slot_length(0), 0);
    EXPECT_EQ(pages[0]->free_room(), 8168 - 8);
    EXPECT_EQ(pages[1]->first_number(), 1);
    EXPECT_EQ(pages[1]->slot_flag(0), 0);
  }
  tp_page_lst l;
  ASSERT_EQ(l.store_obj(bytesOf(8161, 3).data(), 8161), 1);
  auto pages = takeAll(l);
  ASSERT_EQ(pages.size(), 2u);  // 8160 on the empty page, 4 on the next
  EXPECT_EQ(pages[0]->slot_length(0) + pages[1]->slot_length(0), 8164);
  EXPECT_EQ(pages[0]->slot_flag(0), 1);
  EXPECT_EQ(pages[1]->slot_flag(0), 1);
  EXPECT_EQ(pages[1]->first_number(), 0);
}

// Fills the first page so that it has `room` bytes of free room left.
void fillTo(tp_page_lst& l, int room) {
  const int len = 8168 - room - 8;
  ASSERT_EQ(len % 4, 0);
  ASSERT_EQ(l.store_obj(bytesOf(len, 9).data(), len), 1);
}

TEST_F(PageList, ALargeObjectIsSplitOverClosedPagesAndReadBackWhole) {
  tp_page_lst l;
  fillTo(l, 200);
  const std::string big = bytesOf(20000, 4);
  ASSERT_EQ(l.store_obj(big.data(), 20000), 1);
  ASSERT_EQ(l.store_obj("next", 4), 1);
  tp_page_lst reader;
  auto taken = takeAll(l);
  ASSERT_EQ(taken.size(), 5u);
  const int pieces[4] = {192, 8160, 8160, 3488};
  EXPECT_EQ(taken[0]->slot_count(), 2);
  EXPECT_EQ(taken[0]->slot_length(1), pieces[0]);
  EXPECT_EQ(taken[0]->slot_flag(1), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(taken[static_cast<size_t>(i)]->free_room(), 0) << "page " << i << " is closed";
    if (i > 0) {
      EXPECT_EQ(taken[static_cast<size_t>(i)]->slot_count(), 1);
      EXPECT_EQ(taken[static_cast<size_t>(i)]->first_number(), 1);
      EXPECT_EQ(taken[static_cast<size_t>(i)]->slot_length(0), pieces[i]);
      EXPECT_EQ(taken[static_cast<size_t>(i)]->slot_flag(0), 1);
    }
  }
  EXPECT_EQ(taken[4]->first_number(), 2);
  for (auto& p : taken) ASSERT_EQ(reader.add_page(p->bytes()), 0);
  reader.set_obj_count(3);
  int large = -1;
  EXPECT_EQ(object(reader, 1, &large), big);
  EXPECT_EQ(large, 1);
  EXPECT_EQ(reader.pages_held(), 3);  // the two middle pages are gone, the last piece's stays
  large = -1;
  EXPECT_EQ(object(reader, 1, &large), big);  // the second read gives the same bytes
  EXPECT_EQ(large, 1);
  EXPECT_EQ(object(reader, 2, &large), "next");
  EXPECT_EQ(large, 0);
  EXPECT_EQ(object(reader, 0).size(), 8168u - 200 - 8);
  EXPECT_EQ(object(reader, 1), big);
}

TEST_F(PageList, ALargeObjectStartsOnANewPageWhenTheLastHasLittleRoom) {
  for (int room : {88, 84}) {
    SCOPED_TRACE(room);
    tp_page_lst l;
    fillTo(l, room);
    ASSERT_EQ(l.store_obj(bytesOf(9000, 5).data(), 9000), 1);
    auto pages = takeAll(l);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]->slot_count(), 1);
    EXPECT_EQ(pages[0]->free_room(), room);
    EXPECT_EQ(pages[1]->first_number(), 1);
    EXPECT_EQ(pages[1]->slot_length(0), 8160);
    EXPECT_EQ(pages[2]->slot_length(0), 840);
  }
  tp_page_lst l;
  fillTo(l, 92);  // 84 bytes after the slot: the first piece goes there
  ASSERT_EQ(l.store_obj(bytesOf(9000, 5).data(), 9000), 1);
  auto pages = takeAll(l);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]->slot_length(1), 84);
}

TEST_F(PageList, ALargeObjectsFillerIsZeroAndTheSourceIsReadOnlyToItsLength) {
  tp_page_lst l;
  soil(l);
  // The object is the last bytes of its buffer: reading past it would leave
  // the allocation, which the sanitizer build catches.
  auto src = std::make_unique<char[]>(8161);
  std::memset(src.get(), 'x', 8161);
  ASSERT_EQ(l.store_obj(src.get(), 8161), 1);
  auto pages = takeAll(l);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(std::string(pages[1]->bytes(), 4), std::string("x\0\0\0", 4));
}

TEST_F(PageList, PstoreObjCountsThePagesReadyToSend) {
  tp_page_lst l;
  const std::string tuple = bytesOf(1000, 6);
  int i = 0;
  for (; i < 8; ++i) EXPECT_EQ(l.pstore_obj(tuple.data(), 1000), 0) << i;  // 8 * 1008 fits
  EXPECT_EQ(l.pstore_obj(tuple.data(), 1000), 1);  // the first object on page 2
  std::unique_ptr<tp_page_t> sent(l.pget_page());
  EXPECT_EQ(sent->slot_count(), 8);
  EXPECT_EQ(l.pstore_obj(tuple.data(), 1000), 0);
  EXPECT_EQ(l.pstore_obj(bytesOf(20000, 1).data(), 20000), 2);  // 6144 + 8160 + 5696
  EXPECT_EQ(l.obj_count(), 11);
}

TEST_F(PageList, PstoreObjsLeavesTheBytesOfOnePstoreObjPerObject) {
  // Each case: batches of object lengths, stored as batches on one list and
  // object by object on another.
  struct Case {
    const char* what;
    std::vector<std::vector<int>> batches;
    bool adjoining = false;  // a batch's objects lie in one buffer
  };
  const std::vector<Case> cases = {
      {"a tuple on an empty page", {{8, 4, 4, 80, 20}}},
      {"fillers of every length", {{1, 2, 3, 5, 0, 7}, {6, 0, 9}}},
      {"an exactly full page, then the next", {{8, 8116, 20}, {8, 4, 20}}},
      {"a batch four bytes over an empty page", {{8, 8120, 20}, {4}}},
      {"one object of a whole page", {{8160}, {1}}},
      {"a batch that does not fit splits", {{4000, 4000}, {100, 100, 100}}},
      {"a batch too long for any page", {{8, 4000, 4000, 4000, 20}}},
      {"a large object in a batch", {{8, 20000, 20}, {8, 9, 20}}},
      {"after a large object's last piece", {{8, 8200}, {8, 4, 20}}},
      {"a negative length", {{8, -1, 20}, {4}}},
      {"an empty batch", {{}, {3}, {}}},
      {"as many empty objects as slots", {std::vector<int>(1021, 0), {0, 0}}},
      {"slots run out mid-batch", {std::vector<int>(1000, 0), std::vector<int>(30, 0)}},
      {"adjoining objects", {{8, 4, 4, 80, 20}, {4, 6, 8, 0, 4}, {3, 4}}, true},
      {"adjoining objects over a full page", {{4000, 4000}, {100, 100, 100}, {8, 8160}}, true},
      {"adjoining objects beside a large one", {{8, 20000, 20}, {8, 8200}, {4, 4}}, true},
      {"adjoining objects four bytes over", {{8, 8120, 20}, {8, 8116, 20}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tp_page_lst one, batched;
    soil(one);
    soil(batched);
    int seed = 0;
    for (const std::vector<int>& lens : c.batches) {
      std::vector<std::string> data;
      for (int len : lens) data.push_back(bytesOf(std::max(len, 0), ++seed));
      // Adjoining objects start at multiples of 4, other bytes between them.
      std::string joined;
      std::vector<size_t> starts;
      for (const std::string& d : data) {
        starts.push_back(joined.size());
        joined += d;
        joined.append((4 - d.size() % 4) % 4, '\x5a');
      }
      std::vector<tp_obj_t> objs;
      for (size_t i = 0; i < lens.size(); ++i)
        objs.push_back({c.adjoining ? joined.data() + starts[i] : data[i].data(), lens[i]});
      int expected = one.pages_held() - 1;
      for (const tp_obj_t& o : objs) expected = one.pstore_obj(o.data, o.len);
      EXPECT_EQ(batched.pstore_objs(objs.data(), static_cast<int>(objs.size())), expected);
      EXPECT_EQ(batched.obj_count(), one.obj_count());
    }
    EXPECT_EQ(batched.page_count(), one.page_count());
    for (int n = 0; n < one.obj_count(); ++n) EXPECT_EQ(object(batched, n), object(one, n));
    const auto want = takeAll(one), got = takeAll(batched);
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < want.size(); ++p)
      EXPECT_EQ(std::memcmp(got[p]->bytes(), want[p]->bytes(), tp_page_t::kSize), 0)
          << "page " << p;
  }
}

TEST_F(PageList, ANegativeLengthIsRefusedAndCountsNothing) {
  tp_page_lst l;
  ASSERT_EQ(l.store_obj("a", 1), 1);
  EXPECT_EQ(l.store_obj("a", -1), 0);
  EXPECT_EQ(l.obj_count(), 1);
  EXPECT_EQ(l.pages_held(), 2);  // the refusing page was appended first
  ASSERT_EQ(l.store_obj("b", 1), 1);
  EXPECT_EQ(object(l, 1), "b");
}

TEST_F(PageList, StoringAfterEveryPageWasTakenStartsANewPage) {
  tp_page_lst l;
  ASSERT_EQ(l.store_obj("a", 1), 1);
  takeAll(l);
  EXPECT_EQ(l.pages_held(), 0);
  EXPECT_EQ(l.locate_obj(0), 0);
  ASSERT_EQ(l.store_obj("b", 1), 1);
  EXPECT_EQ(object(l, 1), "b");
}

TEST_F(PageList, ShippedPagesCarryNothingButTheirObjects) {
  tp_page_lst l;
  soil(l);
  ASSERT_EQ(l.store_obj("abcde", 5), 1);
  ASSERT_EQ(l.store_obj(bytesOf(12000, 7).data(), 12000), 1);
  ASSERT_EQ(l.store_obj("z", 1), 1);
  auto pages = takeAll(l);
  ASSERT_EQ(pages.size(), 3u);
  const int ends[3] = {8 + 8144, 12000 - 8144, 4};
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto* b = reinterpret_cast<const unsigned char*>(pages[p]->bytes());
    const int slots = pages[p]->slot_count();
    for (int i = ends[p]; i < 8168 - 8 * slots; ++i)
      ASSERT_EQ(b[i], 0) << "page " << p << " byte " << i;
    EXPECT_EQ(w_be::load32(b + 8168), 0u);
    EXPECT_EQ(w_be::load32(b + 8180), 0u);
    EXPECT_EQ(w_be::load16(b + 8188), 0u);
    EXPECT_EQ(w_be::load16(b + 8190), 0u);
    for (int s = 0; s < slots; ++s) EXPECT_EQ(b[8160 - 8 * s + 7], 0);
  }
  EXPECT_EQ(std::memcmp(pages[0]->bytes() + 5, "\0\0\0", 3), 0);
}

TEST_F(PageList, ObjectsOfMixedSizesTravelToAReceiverUnchanged) {
  std::mt19937 rng(50);
  std::vector<std::string> objects;
  tp_page_lst server;
  tp_page_lst client;
  std::vector<std::unique_ptr<tp_page_t>> sent;
  for (int i = 0; i < 600; ++i) {
    const int pick = static_cast<int>(rng() % 20);
    const int len = pick == 0   ? static_cast<int>(8161 + rng() % 30000)
                    : pick == 1 ? static_cast<int>(8100 + rng() % 61)
                                : static_cast<int>(rng() % 300);
    objects.push_back(bytesOf(len, i));
    const int ready = server.pstore_obj(objects.back().data(), len);
    for (int k = 0; k < ready; ++k) sent.emplace_back(server.pget_page());
  }
  while (tp_page_t* p = server.pget_page()) sent.emplace_back(p);
  for (auto& p : sent) ASSERT_EQ(client.add_page(p->bytes()), 0);
  client.set_obj_count(static_cast<int>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string got = object(client, static_cast<int>(i));
    // A large object reads back with its filler to a multiple of 4.
    ASSERT_EQ(got.substr(0, objects[i].size()), objects[i]) << i;
    ASSERT_EQ(got.size(),
              objects[i].size() > 8160 ? (objects[i].size() + 3) / 4 * 4 : objects[i].size());
  }
  // Backwards: every search starts again from the first page.
  for (size_t i = objects.size(); i-- > 0;)
    ASSERT_EQ(object(client, static_cast<int>(i)).substr(0, objects[i].size()), objects[i]) << i;
  char* data;
  int len = 5, large;
  EXPECT_EQ(client.get_obj(static_cast<int>(objects.size()), data, len, large), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(object(client, 0), objects[0]);
}

TEST_F(PageList, EachReplyReadsRightAfterAReset) {
  // The client resets its list for every reply; what the list keeps for
  // reuse must never show through.
  tp_page_lst client;
  for (int reply = 0; reply < 4; ++reply) {
    SCOPED_TRACE(reply);
    tp_page_lst server;
    std::vector<std::string> objects;
    for (int i = 0; i < 12; ++i) {
      objects.push_back(bytesOf(i % 3 == 0 ? 30000 - 4000 * reply : 50 + i, reply * 100 + i));
      ASSERT_EQ(server.store_obj(objects.back().data(), static_cast<int>(objects.back().size())),
                1);
    }
    client.reset();
    for (auto& p : takeAll(server)) ASSERT_EQ(client.add_page(p->bytes()), 0);
    client.set_obj_count(12);
    for (int i = 0; i < 12; ++i) {
      const std::string& want = objects[static_cast<size_t>(i)];
      const std::string got = object(client, i);
      EXPECT_EQ(got.substr(0, want.size()), want) << i;
      EXPECT_EQ(got.size(), i % 3 == 0 ? (want.size() + 3) / 4 * 4 : want.size()) << i;
    }
  }
}

TEST_F(PageList, AddPageReusesTheEmptyPageOfAResetList) {
  tp_page_lst server;
  ASSERT_EQ(server.store_obj("one", 3), 1);
  std::unique_ptr<tp_page_t> page(server.pget_page());
  tp_page_lst empty;
  ASSERT_EQ(empty.store_obj("x", 1), 1);  // only to make pget_page hand out its page
  std::unique_ptr<tp_page_t> none(empty.pget_page());
  none->init(0, 0);  // a received page with no slots

  tp_page_lst client;
  client.reset();
  ASSERT_EQ(client.add_page(none->bytes()), 0);
  EXPECT_EQ(client.pages_held(), 1);
  ASSERT_EQ(client.add_page(page->bytes()), 0);
  EXPECT_EQ(client.pages_held(), 1);  // the empty page was overwritten
  ASSERT_EQ(client.add_page(page->bytes()), 0);
  EXPECT_EQ(client.pages_held(), 2);  // appended
  EXPECT_EQ(client.page_count(), 2);
  client.set_obj_count(1);
  EXPECT_EQ(object(client, 0), "one");
}

// Writes a little-endian integer, as a little-endian writer lays out its page.
void le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Two pages of a little-endian writer: objects 5 ("abcd") and 6 ("xyz") and
// the 100-byte first piece of object 7 on the first; the last 60 bytes of
// object 7 alone on the second.
struct LittleEndianPages {
  LittleEndianPages() {
    std::memset(first, 0, sizeof first);
    std::memset(second, 0, sizeof second);
    std::memcpy(first, "abcdxyz", 7);
    std::memset(first + 8, 'L', 100);
    const struct {
      uint32_t off;
      uint16_t len;
      uint8_t flag;
    } slots[3] = {{0, 4, 0}, {4, 3, 0}, {8, 100, 1}};
    for (int i = 0; i < 3; ++i) {
      le32(first + 8160 - 8 * i, slots[i].off);
      le16(first + 8164 - 8 * i, slots[i].len);
      first[8166 - 8 * i] = slots[i].flag;
    }
    le32(first + 8168, 108);     // the writer's fill position
    le32(first + 8172, 3);       // slots
    le32(first + 8176, 0);       // closed by the piece
    le32(first + 8180, 0x1234);  // the writer's link
    le32(first + 8184, 5);       // first number
    std::memset(second, 'M', 60);
    le32(second + 8160, 0);
    le16(second + 8164, 60);
    second[8166] = 1;
    le32(second + 8172, 1);
    le32(second + 8184, 7);
  }
  unsigned char first[8192];
  unsigned char second[8192];
};

TEST_F(PageList, PagesOfALittleEndianWriterAreTurnedAround) {
  LittleEndianPages le;
  tp_page_lst client(1);
  ASSERT_EQ(client.add_page(le.first), 0) << internal();
  ASSERT_EQ(client.add_page(le.second), 0) << internal();
  client.set_obj_count(8);
  int large = -1;
  EXPECT_EQ(object(client, 5, &large), "abcd");
  EXPECT_EQ(large, 0);
  EXPECT_EQ(object(client, 6), "xyz");
  EXPECT_EQ(object(client, 7, &large), std::string(100, 'L') + std::string(60, 'M'));
  EXPECT_EQ(large, 1);
  char* data;
  int len, lg;
  EXPECT_EQ(client.get_obj(4, data, len, lg), 0);
  EXPECT_EQ(client.get_obj(8, data, len, lg), 0);
  // Read as big-endian, the same bytes say 50331648 slots: refused.
  tp_page_lst wrongOrder(0);
  EXPECT_EQ(wrongOrder.add_page(le.first), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(wrongOrder.pages_held(), 1);
}

TEST_F(PageList, ExactlyTheCountedSlotsAreConverted) {
  LittleEndianPages le;
  // Bytes where a fourth slot would be must stay as they came.
  const unsigned char stray[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(le.first + 8160 - 24, stray, 8);
  tp_page_t page;
  std::memcpy(page.bytes(), le.first, 8192);
  ASSERT_TRUE(page.swap_order());
  EXPECT_EQ(page.slot_count(), 3);
  EXPECT_EQ(page.slot_offset(2), 8);
  EXPECT_EQ(page.slot_length(2), 100);
  EXPECT_EQ(page.slot_flag(2), 1);
  EXPECT_EQ(page.slot_flag(0), 0);
  EXPECT_EQ(page.first_number(), 5);
  EXPECT_EQ(std::memcmp(page.bytes() + 8160 - 24, stray, 8), 0);
}

TEST_F(PageList, DamagedPagesAreRefusedWithTheCorruptDataError) {
  struct Case {
    const char* name;
    void (*spoil)(unsigned char* p);
  } cases[] = {
      {"slot count -1", [](unsigned char* p) { le32(p + 8172, 0xffffffff); }},
      {"slot count 5000", [](unsigned char* p) { le32(p + 8172, 5000); }},
      {"slot count 1022", [](unsigned char* p) { le32(p + 8172, 1022); }},
      {"negative offset", [](unsigned char* p) { le32(p + 8160, 0xfffffff0); }},
      {"object past the slots", [](unsigned char* p) { le32(p + 8152, 8142); }},
      {"negative length", [](unsigned char* p) { le16(p + 8164, 0x8000); }},
      {"flag 2", [](unsigned char* p) { p[8166] = 2; }},
      {"large piece first", [](unsigned char* p) { p[8166] = 1; }},
      {"free room negative", [](unsigned char* p) { le32(p + 8176, 0xffffffff); }},
      {"free room over the data area", [](unsigned char* p) { le32(p + 8176, 8168 - 16); }},
      {"negative first number", [](unsigned char* p) { le32(p + 8184, 0x80000000); }},
      {"numbers past the end", [](unsigned char* p) { le32(p + 8184, 0x7ffffffe); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    em.Reset();
    LittleEndianPages le;
    c.spoil(le.first);
    tp_page_lst client(1);
    EXPECT_EQ(client.add_page(le.first), adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(em.GetInternalErrorCode(), adtINPUT_DATA_CORRUPT);
    EXPECT_NE(internal().find("received result page refused"), std::string::npos) << internal();
    EXPECT_EQ(client.pages_held(), 1);
    EXPECT_EQ(client.page_count(), 1);
    // A received body taken over is refused alike, and freed with it.
    em.Reset();
    char* body = QV_NewBody(tp_page_t::kSize);
    std::memcpy(body, le.first, tp_page_t::kSize);
    EXPECT_EQ(client.adopt_page(body), adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(em.GetInternalErrorCode(), adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(client.pages_held(), 1);
    EXPECT_EQ(client.page_count(), 1);
    ASSERT_EQ(client.add_page(LittleEndianPages().first), 0);  // the list still works
  }
}

// A received body becomes the page itself: its objects are read in place,
// in either byte order, with nothing copied.
TEST_F(PageList, AReceivedBodyIsTakenOverAsThePage) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little);
    tp_page_lst client(little ? 1 : 0);
    std::vector<std::string> objects;
    std::vector<char*> bodies;
    if (little) {
      LittleEndianPages le;
      for (unsigned char* p : {le.first, le.second}) {
        bodies.push_back(QV_NewBody(tp_page_t::kSize));
        std::memcpy(bodies.back(), p, tp_page_t::kSize);
      }
    } else {
      tp_page_lst server;
      for (int i = 0; i < 300; ++i) {
        objects.push_back(bytesOf(10 + i % 40, i));
        ASSERT_EQ(server.store_obj(objects.back().data(), static_cast<int>(objects.back().size())),
                  1);
      }
      for (auto& p : takeAll(server)) {
        bodies.push_back(QV_NewBody(tp_page_t::kSize));
        std::memcpy(bodies.back(), p->bytes(), tp_page_t::kSize);
      }
      ASSERT_GE(bodies.size(), 2u);
    }
    tp_page_lst copied(little ? 1 : 0);
    for (char* b : bodies) ASSERT_EQ(copied.add_page(b), 0);
    for (char* b : bodies) ASSERT_EQ(client.adopt_page(b), 0);
    // The little-endian pair holds objects 5 and 6, then a large one read
    // from a copy.
    const int from = little ? 5 : 0;
    const int end = little ? 7 : static_cast<int>(objects.size());
    client.set_obj_count(end + 1);
    copied.set_obj_count(end + 1);
    for (int n = from; n < end; ++n) {
      char* data = nullptr;
      int len = 0, large = 0;
      ASSERT_EQ(client.get_obj(n, data, len, large), 1) << n;
      const bool inABody = std::any_of(bodies.begin(), bodies.end(), [&](char* b) {
        return data >= b && data + len <= b + tp_page_t::kSize;
      });
      EXPECT_TRUE(inABody) << "object " << n << " was copied";
      EXPECT_EQ(std::string(data, static_cast<size_t>(len)), object(copied, n)) << n;
      if (!little) {
        EXPECT_EQ(std::string(data, static_cast<size_t>(len)), objects[n]);
      }
    }
  }
}

// A run of objects comes at once only when every one is whole and all lie
// on one page; otherwise nothing is written and they are read one by one.
TEST_F(PageList, ARunComesAtOnceOnlyWholeAndOnOnePage) {
  tp_page_lst server;
  std::vector<std::string> objects;
  for (int i = 0; i < 400; ++i) {
    objects.push_back(bytesOf(i == 390 ? 20000 : 8 + i % 30, i));
    ASSERT_EQ(server.store_obj(objects.back().data(), static_cast<int>(objects.back().size())), 1);
  }
  tp_page_lst client;
  int firstOfSecond = -1;
  for (auto& p : takeAll(server)) ASSERT_EQ(client.add_page(p->bytes()), 0);
  client.set_obj_count(static_cast<int>(objects.size()));
  // Where the first page ends: the first object whose place is not on the
  // page of object 0.
  char* first = nullptr;
  int len = 0, large = 0;
  ASSERT_EQ(client.get_obj(0, first, len, large), 1);
  for (int n = 1; n < 390; ++n) {
    char* d = nullptr;
    ASSERT_EQ(client.get_obj(n, d, len, large), 1);
    if (d < first || d >= first + tp_page_t::kSize) {
      firstOfSecond = n;
      break;
    }
  }
  ASSERT_GT(firstOfSecond, 4);
  const struct {
    int from, count, want;
  } cases[] = {
      {0, 4, 1},                  // on the first page
      {firstOfSecond - 4, 4, 1},  // its last ones
      {firstOfSecond - 2, 4, 0},  // across two pages
      {firstOfSecond, 3, 1},      // the next page, found from the first
      {388, 3, 0},                // with the large object
      {398, 4, 0},                // past the last object
      {5, 0, 0},                  // nothing asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "+" << c.count);
    char* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t lens[4] = {-1, -1, -1, -1};
    ASSERT_EQ(client.get_run(c.from, c.count, data, lens), c.want);
    for (int i = 0; i < 4; ++i) {
      if (c.want == 0 || i >= c.count) {
        EXPECT_EQ(data[i], nullptr);
        EXPECT_EQ(lens[i], -1);
        continue;
      }
      EXPECT_EQ(std::string(data[i], static_cast<size_t>(lens[i])), objects[c.from + i]);
    }
  }
}

TEST_F(PageList, APageNumberedBelowTheOneBeforeIsRefused) {
  LittleEndianPages le;
  tp_page_lst client(1);
  ASSERT_EQ(client.add_page(le.first), 0);  // objects 5 to 7
  LittleEndianPages lower;
  le32(lower.first + 8184, 4);
  EXPECT_EQ(client.add_page(lower.first), adtINPUT_DATA_CORRUPT);
  EXPECT_NE(internal().find("object numbers go down"), std::string::npos) << internal();
  EXPECT_EQ(client.pages_held(), 1);
  ASSERT_EQ(client.add_page(le.second), 0);  // 7 again: a large object goes on
  client.set_obj_count(8);
  EXPECT_EQ(object(client, 5), "abcd");
}

TEST_F(PageList, AContinuationBesideOtherObjectsIsRefusedOnArrival) {
  LittleEndianPages chain;
  le32(chain.second + 8172, 2);  // slot 0 the piece, slot 1 a whole object
  le32(chain.second + 8152, 60);
  le16(chain.second + 8156, 4);
  tp_page_lst client(1);
  ASSERT_EQ(client.add_page(chain.first), 0);
  EXPECT_EQ(client.add_page(chain.second), adtINPUT_DATA_CORRUPT);
  client.set_obj_count(8);
  // Object 7 is then only its first piece: the chain ends with the list.
  EXPECT_EQ(object(client, 7), std::string(100, 'L'));
}

}  // namespace
