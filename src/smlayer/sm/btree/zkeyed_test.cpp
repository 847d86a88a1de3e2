// Tests of keyed and prefix-compressed keyed pages on page images outside
// the buffer pool: exact record bytes, the compression rules at their
// thresholds, repairs on remove, moves to a sibling, and a randomized run
// against a list of keys.

#include "btree/zkeyed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "page/keyed.h"

namespace {
namespace zkeyed_tests {

using std::string;

const lpid_t test_pid(vid_t(1), 5, 100);

// The fixture and tests build page handles on the raw pointer held here, so a Page has to outlive
// every handle made from it.
struct Page {
  std::unique_ptr<page_s> img = std::make_unique<page_s>();
};

// Gathers the pieces that rec() points at inside the page into one string. The result is a copy,
// so it stays usable after the page changes. Null out-parameters are skipped.
string rebuilt(const zkeyed_p& p, int i, int* px = nullptr, int* level = nullptr,
               string* elem = nullptr) {
  cvec_t k;
  int a, b, elen;
  const char* el;
  p.rec(i, a, b, k, el, elen);
  if (px) *px = a;
  if (level) *level = b;
  if (elem) *elem = string(el, elen);
  string s(k.size(), '\0');
  k.copy_to(s.data(), s.size());
  return s;
}

// The raw record of entry i.
string raw(const page_p& p, int i) {
  // Slot 0 is the owner's header, hence entry i is read from slot i + 1.
  return string(reinterpret_cast<const char*>(p.tuple_addr(i + 1)), p.tuple_size(i + 1));
}

// Builds the expected record with both lengths high byte first: rec_bytes(5, 6, "2", "E") gives 00
// 05 00 06 '2' 'E'. The caller must pass exactly klen - px stored bytes; nothing here checks it.
string rec_bytes(int px, int klen, const string& stored, const string& el) {
  string r;
  r += char(px >> 8);
  r += char(px & 0xFF);
  r += char(klen >> 8);
  r += char(klen & 0xFF);
  return r + stored + el;
}

class ZkeyedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eleven characters and the terminating zero fill the 12 bytes; the tests compare only the
    // first 11.
    const char hdr[12] = "header_____";
    cvec_t h(hdr, 12);
    ASSERT_FALSE(p.format(test_pid, page_p::t_zkeyed_p, 0, h).is_error());
  }
  // A failed ASSERT leaves only this helper, so the calling test runs on; the key in the message
  // tells which insert failed.
  void ins(const string& key, int i, const string& el = "E", bool compress = true) {
    cvec_t k(key.data(), key.size()), e(el.data(), el.size());
    ASSERT_FALSE(p.insert(k, e, i, true, compress).is_error()) << key;
  }
  // Puts the key after the last entry without comparing it, so keeping keys in order is up to the
  // test.
  void append(const string& key) { ins(key, p.nrecs()); }

  Page pg;
  // Must stay declared after pg: its initializer reads pg.img, and members are destroyed in
  // reverse order, so the image outlives the handle.
  zkeyed_p p{pg.img.get(), smlevel_0::st_regular};
};

TEST_F(ZkeyedPage, FormatPutsTheHeaderInSlotZero) {
  EXPECT_EQ(p.nrecs(), 0);
  EXPECT_EQ(p.tag(), page_p::t_zkeyed_p);
  EXPECT_EQ(string(reinterpret_cast<const char*>(p.get_hdr()), 11), "header_____");
  const char h2[3] = {'X', 'Y', 'Z'};
  cvec_t v(h2, 3);
  ASSERT_FALSE(p.set_hdr(v).is_error());
  // set_hdr replaces only as many bytes as it is given: "hea" becomes "XYZ" and the rest of the
  // header stays.
  EXPECT_EQ(string(reinterpret_cast<const char*>(p.get_hdr()), 11), "XYZder_____");
}

TEST_F(ZkeyedPage, ApplesShareFiveBytesAlongAChain) {
  append("apple1");
  append("apple2");
  append("apple3");
  EXPECT_EQ(raw(p, 0), rec_bytes(0, 6, "apple1", "E"));
  EXPECT_EQ(raw(p, 1), rec_bytes(5, 6, "2", "E"));
  EXPECT_EQ(raw(p, 2), rec_bytes(5, 6, "3", "E"));
  int px, level;
  string el;
  EXPECT_EQ(rebuilt(p, 2, &px, &level, &el), "apple3");
  EXPECT_EQ(px, 5);
  // Entry 2 leans on entry 1, which leans on entry 0, so a rebuild visits two earlier entries.
  EXPECT_EQ(level, 2);
  EXPECT_EQ(el, "E");
  // The record takes 4 + 1 + 1 = 6 bytes; adding the 5 shared ones gives 11, its size if stored
  // whole.
  EXPECT_EQ(p.rec_expanded_size(2), p.rec_size(2) + 5);
  EXPECT_TRUE(p.check());
}

TEST_F(ZkeyedPage, CompressionThresholds) {
  struct Case {
    string a, b;
    int expect_prefix;
  } cases[] = {
      {string(5, 'x') + string(35, 'a'), string(5, 'x') + string(35, 'b'), 0},  // 5 !> 40/8
      {string(6, 'x') + string(34, 'a'), string(6, 'x') + string(34, 'b'), 6},  // 6 > 5
      {"abXXXX", "abYYYY", 0},                                                  // 2 never
      {"abcXXX", "abcYYY", 3},
      {"same", "same", 4},  // equal key: nothing stored
  };
  // A fresh page for each case makes the prefix of entry 1 depend on its own pair alone.
  for (const Case& c : cases) {
    Page pg2;
    zkeyed_p q(pg2.img.get(), smlevel_0::st_regular);
    cvec_t h("hdr", 3);
    ASSERT_FALSE(q.format(test_pid, page_p::t_zkeyed_p, 0, h).is_error());
    cvec_t a(c.a.data(), c.a.size()), b(c.b.data(), c.b.size()), e;
    ASSERT_FALSE(q.insert(a, e, 0, true, true).is_error());
    ASSERT_FALSE(q.insert(b, e, 1, true, true).is_error());
    EXPECT_EQ(q.prefix_len(1), c.expect_prefix) << c.b;
    // The element is empty, so only the 4 length bytes and the unshared key bytes remain; for
    // "same" after "same" that is 4 + 4 - 4 = 4.
    EXPECT_EQ(q.rec_size(1), 4 + int(c.b.size()) - c.expect_prefix);
    EXPECT_EQ(rebuilt(q, 1), c.b);
  }
}

TEST_F(ZkeyedPage, EqualKeysStopCompressingAtLevelTen) {
  for (int i = 0; i < 13; ++i) append("kkkk");
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(p.prefix_len(i), 4) << i;
  EXPECT_EQ(p.prefix_len(11), 0);  // its predecessor is at level 10
  // Entry 11 was stored whole and is back at level 0, so a new chain can start on it.
  EXPECT_EQ(p.prefix_len(12), 4);
  int px, level;
  EXPECT_EQ(rebuilt(p, 10, &px, &level), "kkkk");
  EXPECT_EQ(level, 10);
}

TEST_F(ZkeyedPage, InsertInFrontOfACompressedSuccessorBuildsInItsPlace) {
  append("aaaa0000");
  append("aaaazzzz");
  ASSERT_EQ(p.prefix_len(1), 4);
  // Shares 4 bytes with its predecessor, 7 with its successor.
  ins("aaaazzz0", 1, "N");
  EXPECT_EQ(raw(p, 1), rec_bytes(4, 8, "zzz0", "N"));
  // The successor used to store "zzzz" after a prefix of 4. Its new neighbour supplies 7 bytes,
  // which leaves only "z", while its element is untouched.
  EXPECT_EQ(raw(p, 2), rec_bytes(7, 8, "z", "E"));
  EXPECT_EQ(rebuilt(p, 2), "aaaazzzz");
  EXPECT_TRUE(p.check());
}

TEST_F(ZkeyedPage, SuccessorStoresMoreWhenTheNewKeySharesLess) {
  append("mmmm0001");
  append("mmmm0002");
  append("zzzz");
  ASSERT_EQ(p.prefix_len(1), 7);
  // The position is taken as given, although "mmmm" sorts before "mmmm0001". The successor's old
  // prefix of 7 would reach past this 4-byte key, so it has to be cut to 4 and "000" stored again.
  ins("mmmm", 1);  // shares 4 with both neighbours
  EXPECT_EQ(p.prefix_len(1), 4);
  EXPECT_EQ(raw(p, 2), rec_bytes(4, 8, "0002", "E"));
  EXPECT_EQ(rebuilt(p, 2), "mmmm0002");
}

TEST_F(ZkeyedPage, RemoveRepairsTheSuccessor) {
  append("pear10");
  append("pear11");
  append("pear12");
  ASSERT_FALSE(p.remove(0, true).is_error());
  // "pear11" had stored only its last "1"; with the entry that supplied "pear1" gone, it must
  // become whole, as entry 0 has no predecessor.
  EXPECT_EQ(raw(p, 0), rec_bytes(0, 6, "pear11", "E"));
  EXPECT_EQ(rebuilt(p, 1), "pear12");
  // A middle entry: its successor keeps what it shares with the entry before.
  append("pear13");
  ASSERT_FALSE(p.remove(1, true).is_error());
  EXPECT_EQ(rebuilt(p, 1), "pear13");
  EXPECT_EQ(p.prefix_len(1), 5);
  EXPECT_TRUE(p.check());
}

TEST_F(ZkeyedPage, RemoveMergesTheSuccessorIntoTheRemovedPlace) {
  append("qqqq");
  append("qqqqrrrr");
  append("qqqqrrrs");
  ASSERT_EQ(p.prefix_len(2), 7);
  // Successor shares 7 with the removed entry but only 4 with the one before.
  ASSERT_FALSE(p.remove(1, true).is_error());
  EXPECT_EQ(p.nrecs(), 2);
  // The bytes "rrr" existed only in the removed record, so they move into the successor: 4 shared,
  // "rrrs" stored.
  EXPECT_EQ(raw(p, 1), rec_bytes(4, 8, "rrrs", "E"));
}

TEST_F(ZkeyedPage, ShiftStoresTheFirstMovedKeyWhole) {
  append("plum01");
  append("plum02");
  append("plum03");
  append("plum04");
  Page pg2;
  zkeyed_p r(pg2.img.get(), smlevel_0::st_regular);
  cvec_t h("hdr", 3);
  ASSERT_FALSE(r.format(test_pid, page_p::t_zkeyed_p, 0, h).is_error());
  cvec_t k("older", 5), e;
  ASSERT_FALSE(r.insert(k, e, 0, true, true).is_error());
  // Copied before the shift, because entry 3 no longer exists on this page afterwards.
  const string third = raw(p, 3);
  ASSERT_FALSE(p.shift(2, &r, true).is_error());
  EXPECT_EQ(p.nrecs(), 2);
  ASSERT_EQ(r.nrecs(), 3);
  EXPECT_EQ(raw(r, 0), rec_bytes(0, 6, "plum03", "E"));
  // "plum04" keeps its compressed record byte for byte, since the entry it leans on moved along in
  // front of it.
  EXPECT_EQ(raw(r, 1), third);
  EXPECT_EQ(rebuilt(r, 1), "plum04");
  EXPECT_EQ(rebuilt(r, 2), "older");
  EXPECT_TRUE(r.check());
  EXPECT_TRUE(p.check());
}

TEST_F(ZkeyedPage, RoomChecks) {
  const string big(4000, 'b');
  cvec_t e;
  cvec_t k(big.data(), big.size());
  // Compression stays off on purpose: an equal key would otherwise shrink to a few bytes and the
  // page would not fill. Stored whole, each record takes 4004 bytes; two fit and a third does not.
  ASSERT_FALSE(p.insert(k, e, 0, true, false).is_error());
  ASSERT_FALSE(p.insert(k, e, 1, false, false).is_error());  // test only
  EXPECT_EQ(p.nrecs(), 1);
  ASSERT_FALSE(p.insert(k, e, 1, true, false).is_error());
  EXPECT_EQ(p.insert(k, e, 2, false, false).err_num(), eRECWONTFIT);
  EXPECT_EQ(p.insert(k, e, 2, true, false).err_num(), eRECWONTFIT);
  EXPECT_EQ(p.nrecs(), 2);
  // Moving both to a page that holds one of them already does not fit and
  // changes neither page.
  Page pg2;
  zkeyed_p r(pg2.img.get(), smlevel_0::st_regular);
  cvec_t h("hdr", 3);
  ASSERT_FALSE(r.format(test_pid, page_p::t_zkeyed_p, 0, h).is_error());
  ASSERT_FALSE(r.insert(k, e, 0, true, false).is_error());
  EXPECT_EQ(p.shift(0, &r, true).err_num(), eRECWONTFIT);
  EXPECT_EQ(p.nrecs(), 2);
  EXPECT_EQ(r.nrecs(), 1);
}

// Random inserts and removes at sorted positions of (key, element) pairs
// whose concatenations, as a B+-tree stores them, are not in byte order;
// every entry must rebuild to its pair after every step.
TEST(ZkeyedPageRandom, EveryKeyRebuildsAfterEachChange) {
  // The fixed seed lets a failing round and step be reached again on a rerun.
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    Page pg;
    zkeyed_p p(pg.img.get(), smlevel_0::st_regular);
    cvec_t h("hdr", 3);
    ASSERT_FALSE(p.format(test_pid, page_p::t_zkeyed_p, 0, h).is_error());
    std::vector<std::pair<string, string>> model;
    auto rand_str = [&](int maxlen) {
      string s(1 + rng() % maxlen, 'a');
      for (char& c : s) c = "abc"[rng() % 3];
      return s;
    };
    for (int step = 0; step < 400; ++step) {
      // About two steps in three insert, so the page tends to grow; an empty model forces an
      // insert because there is nothing to remove.
      if (model.empty() || rng() % 3 != 0) {
        // The common "abc" gives neighbours at least 3 shared bytes, and keys have at most 12, so
        // prefixes are frequent.
        auto kv = std::make_pair("abc" + rand_str(6), rand_str(3));
        // Pairs order by first part, then second: ("abca", "b") comes before ("abcaa", "a"),
        // though "abcab" sorts after "abcaaa". A repeated pair lands in front of its equal.
        auto it = std::lower_bound(model.begin(), model.end(), kv);
        const int i = static_cast<int>(it - model.begin());
        const string z = kv.first + kv.second;
        cvec_t k(z.data(), z.size());
        cvec_t e(kv.first.data(), 2);
        w_rc_t rc = p.insert(k, e, i, true, true);
        if (rc.is_error()) {
          ASSERT_EQ(rc.err_num(), eRECWONTFIT);
          // The model is left alone, so the check after the next successful step also shows
          // whether the refused insert changed the page.
          continue;
        }
        model.insert(it, kv);
      } else {
        const int i = static_cast<int>(rng() % model.size());
        ASSERT_FALSE(p.remove(i, true).is_error());
        model.erase(model.begin() + i);
      }
      ASSERT_EQ(p.nrecs(), static_cast<int>(model.size()));
      // All entries are checked, not just the changed one, because a wrong prefix also spoils
      // later entries that lean on it.
      for (size_t i = 0; i < model.size(); ++i) {
        string el;
        ASSERT_EQ(rebuilt(p, static_cast<int>(i), nullptr, nullptr, &el),
                  model[i].first + model[i].second)
            << "round " << round << " step " << step << " entry " << i;
        ASSERT_EQ(el, model[i].first.substr(0, 2));
      }
      ASSERT_TRUE(p.check());
    }
  }
}

TEST(KeyedPage, EntriesInsertRemoveAndShift) {
  Page pg, pg2;
  keyed_p p(pg.img.get(), smlevel_0::st_regular), r(pg2.img.get(), smlevel_0::st_regular);
  const uint8_t hdr[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  cvec_t h(hdr, 16);
  ASSERT_FALSE(p.format(test_pid, page_p::t_keyed_p, 0, h).is_error());
  ASSERT_FALSE(r.format(test_pid, page_p::t_keyed_p, 0, h).is_error());
  const int before = p.usable_space();
  cvec_t empty;
  ASSERT_FALSE(p.insert(empty, empty, 0, 0).is_error());
  EXPECT_EQ(before - p.usable_space(), 12);  // 8-byte record, 4-byte slot
  cvec_t k("key", 3), e("elem", 4);
  ASSERT_FALSE(p.insert(k, e, 0, 0x01020304).is_error());  // in front
  ASSERT_EQ(p.nrecs(), 2);
  // Two-byte key and element lengths, the four-byte child, then key and element: 8 + 3 + 4 = 15.
  // The length is passed explicitly because the literal contains zero bytes.
  EXPECT_EQ(raw(p, 0), string("\0\3\0\4\1\2\3\4keyelem", 15));
  keyrec_t kr = p.rec(0);
  EXPECT_EQ(kr.klen(), 3);
  EXPECT_EQ(kr.elen(), 4);
  EXPECT_EQ(kr.child(), 0x01020304u);
  EXPECT_EQ(string(reinterpret_cast<const char*>(kr.elem()), 4), "elem");
  EXPECT_EQ(kr.rlen(), 15);
  EXPECT_EQ(p.rec(1).rlen(), 8);
  cvec_t k2("z", 1);
  ASSERT_FALSE(r.insert(k2, empty, 0).is_error());
  // Shifting from 0 empties p and puts its entries in front, so r holds "key", the empty entry,
  // then its own "z".
  ASSERT_FALSE(p.shift(0, &r).is_error());
  EXPECT_EQ(p.nrecs(), 0);
  ASSERT_EQ(r.nrecs(), 3);
  EXPECT_EQ(r.rec(0).klen(), 3);
  EXPECT_EQ(r.rec(2).klen(), 1);
  ASSERT_FALSE(r.remove(0).is_error());
  EXPECT_EQ(r.rec(0).klen(), 0);
  const uint8_t h2[2] = {0xAA, 0xBB};
  cvec_t hv(h2, 2);
  ASSERT_FALSE(r.set_hdr(hv).is_error());
  EXPECT_EQ(r.get_hdr()[0], 0xAA);
  EXPECT_EQ(r.get_hdr()[2], 3);
}

}  // namespace zkeyed_tests
}  // namespace
