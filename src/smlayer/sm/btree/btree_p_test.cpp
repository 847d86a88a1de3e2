// Tests of the B+-tree page: header bytes, entry records, in-page search,
// the split-point choice, the entry size limit, statistics and print on
// page images; flags, unlinking and cutting children on a mounted volume
// with the stand-in pool, transaction and log of vol_test_env.

#include "btree/btree_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "btree/btree_impl.h"
#include "kvl_t.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"

namespace {
namespace btree_p_tests {

using std::string;

// Volume 1, store 5, page 100. A page header stores only the root's page number, so root() takes
// the volume and store from this id. The header test relies on that.
const lpid_t test_pid(vid_t(1), 5, 100);

// The bytes of a record exactly as they lie on the page. Slot 0 is the header record, so entry i
// is found at slot i + 1.
string raw(const page_p& p, int slot) {
  return string(reinterpret_cast<const char*>(p.tuple_addr(slot)), p.tuple_size(slot));
}

// Joins the pieces of a vector into one string, so that keys and elements can be compared whatever
// pieces they were read in.
string str(const cvec_t& v) {
  string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

// The page bytes on the heap, kept apart from the btree_p that works on them. The handle gets only
// the raw pointer, so an Image has to outlive every handle made over it.
struct Image {
  std::unique_ptr<page_s> img = std::make_unique<page_s>();
};

class BtreePage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(p.format(test_pid, page_p::t_btree_p, 0).is_error()); }
  // Takes the position from search, so callers may add entries in any order, but a pair already
  // present fails the assertion. An ASSERT in here leaves only this helper and not the calling
  // test, which is why some tests check nrecs() after a run of adds.
  void add(const string& k, const string& e, uint32_t child = 0) {
    bool fk, tm;
    int slot;
    cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
    p.search(kv, ev, fk, tm, slot);
    ASSERT_FALSE(tm);
    ASSERT_FALSE(p.insert(kv, ev, slot, child).is_error());
  }
  // Must be declared before p: members are built in declaration order, and p's initializer reads
  // im.img.
  Image im;
  btree_p p{im.img.get(), smlevel_0::st_regular};
};

TEST_F(BtreePage, FormatAndHeaderBytes) {
  EXPECT_EQ(p.tag(), page_p::t_btree_p);
  // The length 12 is given because the text holds zero bytes, at which a plain literal would be
  // cut off. The single 1 is the low byte of the level at offset 8, so a fresh page is a leaf.
  EXPECT_EQ(raw(p, 0), string("\0\0\0\0\0\0\0\0\0\1\0\0", 12));
  EXPECT_TRUE(p.is_leaf());
  // The arguments run root, level, pid0, flags, while the record holds root, pid0, level, flags.
  // Distinct byte values in the fields would show a swapped field or a wrong byte order.
  ASSERT_FALSE(p.set_hdr(0x01020304, 3, 0x0A0B0C0D, btree_p::t_compressed).is_error());
  EXPECT_EQ(raw(p, 0), string("\1\2\3\4\x0A\x0B\x0C\x0D\0\3\0\x10", 12));
  EXPECT_EQ(p.root(), lpid_t(vid_t(1), 5, 0x01020304));
  EXPECT_EQ(p.level(), 3);
  EXPECT_TRUE(p.is_node());
  EXPECT_FALSE(p.is_leaf_parent());
  EXPECT_TRUE(p.is_compressed());
  // set_pid0 writes the whole header again, with the other fields read back from the old one, so
  // the checks that follow also cover level and root.
  ASSERT_FALSE(p.set_pid0(7).is_error());
  EXPECT_EQ(p.pid0(), 7u);
  EXPECT_EQ(p.level(), 3);
  EXPECT_EQ(p.root_shpid(), 0x01020304u);
}

TEST_F(BtreePage, EntryRecordsOfLeafAndNode) {
  add("ab", "xyz");
  // Prefix length 0, key part length 5, the key and element run together, then the key length 2
  // that tells where to split them: 4 + 5 + 2 = 11 bytes.
  EXPECT_EQ(raw(p, 1), string("\0\0\0\5abxyz\0\2", 11));
  btrec_t r(p, 0);
  EXPECT_EQ(str(r.key()), "ab");
  EXPECT_EQ(str(r.elem()), "xyz");
  EXPECT_EQ(r.child(), 0u);

  Image im2;
  btree_p n(im2.img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(n.format(test_pid, page_p::t_btree_p, 0).is_error());
  ASSERT_FALSE(n.set_hdr(9, 2, 44, 0).is_error());
  cvec_t k("k", 1), e;
  ASSERT_FALSE(n.insert(k, e, 0, 0x00ABCDEF).is_error());
  // A node's trailer adds the child after the key length, so the size is 4 + 1 + 6 = 11 bytes. The
  // element is empty, which makes the key part length and the key length both 1.
  EXPECT_EQ(raw(n, 1), string("\0\0\0\1k\0\1\0\xAB\xCD\xEF", 11));
  EXPECT_EQ(n.child(0), 0x00ABCDEFu);
  EXPECT_EQ(btrec_t(n, 0).child(), 0x00ABCDEFu);
}

// A node's child numbers are read from each entry's trailer where it lies;
// in a compressed node the trailer follows only the bytes not shared with
// the entry before, so it sits earlier than the whole key would put it.
TEST_F(BtreePage, ChildOfEveryNodeEntryWithAndWithoutPrefixes) {
  // The entries are inserted by index without a search, so the table has to be in tree order: by
  // key, then by element. "customer-0002" with "ee" stands before "customer-00021" although the
  // joined bytes would sort the other way. Two child numbers have the top bit set, so a signed or
  // narrowed read would show.
  const struct {
    const char* key;
    const char* elem;
    uint32_t child;
  } entries[] = {
      {"customer-0001", "", 0x01020304}, {"customer-0002", "e", 0xFFFFFFFE},
      {"customer-0002", "ee", 7},        {"customer-00021", "", 0x80000000},
      {"d", "element-long", 0x00ABCDEF},
  };
  for (bool comp : {false, true}) {
    Image a;
    btree_p n(a.img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(n.format(test_pid, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(n.set_hdr(9, 2, 44, comp ? btree_p::t_compressed : 0).is_error());
    int i = 0;
    for (const auto& e : entries) {
      cvec_t k(e.key, strlen(e.key)), el(e.elem, strlen(e.elem));
      ASSERT_FALSE(n.insert(k, el, i++, e.child).is_error());
    }
    if (comp) {
      ASSERT_EQ(n.prefix_len(1), 12);  // the prefixes are really there
    }
    for (i = 0; i < n.nrecs(); ++i) {
      // child() and btrec_t are two separate ways to the same trailer, so both are checked against
      // the table.
      EXPECT_EQ(n.child(i), entries[i].child) << comp << " entry " << i;
      EXPECT_EQ(btrec_t(n, i).child(), entries[i].child) << comp << " entry " << i;
    }
  }
}

TEST_F(BtreePage, SearchFindsPositionsAndMatches) {
  // The outputs start with values the empty page must not give, so the checks below prove that
  // search sets all three even when there is nothing to compare.
  bool fk = true, tm = true;
  int slot = -1;
  cvec_t b("b", 1), one("1", 1);
  p.search(b, one, fk, tm, slot);
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(fk);
  EXPECT_FALSE(tm);
  add("a", "1");
  add("b", "1");
  add("b", "2");
  add("c", "1");
  // The page holds (a,1), (b,1), (b,2), (c,1) at indexes 0 to 3. For (b,3) the key is found, yet
  // the slot is 3, where (c,1) lies. So found_key does not promise that the entry at slot has the
  // key; a caller has to look at total_match or at the entry itself.
  struct Case {
    string k, e;
    bool found_key, total;
    int slot;
  } cases[] = {
      {"b", "3", true, false, 3}, {"b", "0", true, false, 1},  {"b", "2", true, true, 2},
      {"a", "0", true, false, 0}, {"bb", "", false, false, 3}, {"d", "", false, false, 4},
      {"", "", false, false, 0},
  };
  for (const Case& c : cases) {
    cvec_t k(c.k.data(), c.k.size()), e(c.e.data(), c.e.size());
    p.search(k, e, fk, tm, slot);
    EXPECT_EQ(fk, c.found_key) << c.k << c.e;
    EXPECT_EQ(tm, c.total) << c.k << c.e;
    EXPECT_EQ(slot, c.slot) << c.k << c.e;
  }
}

// Keys whose order turns on bytes above 0x7f, on a difference before,
// at and after an eight-byte boundary and on one key being a prefix of
// another. Every probe is searched as one piece and as two pieces, and must
// land where the sorted strings say.
TEST_F(BtreePage, SearchOrdersBytesUnsignedAndPrefixesFirst) {
  std::vector<string> keys = {
      string("\x7f", 1),
      string("\x80", 1),
      "abcdefg",
      "abcdefgh",
      string("abcdefgh\x00", 9),
      "abcdefghi",
      string("abcdefg\x80", 8),
      "abcdefgi",
      "abcdefghijklmnop",
      "abcdefghijklmnoq",
      string("abcdefghijklmno\xf0", 16),
      string("abcdefghijklmnop\x00", 17),
      string("\xff\xff\xff\xff\xff\xff\xff\xff\x00", 9),
      string("\xff\xff\xff\xff\xff\xff\xff\xff", 8),
  };
  // Added in the unsorted order of the list, so the order on the page comes from search alone.
  for (const string& k : keys) add(k, "");
  // std::string compares its bytes as unsigned char and puts a prefix before the longer string.
  // That is the order the page must keep, which makes the sorted list an independent reference.
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(p.nrecs(), static_cast<int>(keys.size()));
  for (int i = 0; i < p.nrecs(); ++i) EXPECT_EQ(str(btrec_t(p, i).key()), keys[i]) << i;

  std::vector<string> probes = keys;
  for (const string& k : keys) {
    // A key with a zero byte added is its direct successor, as no other string sorts between the
    // two. Dropping the last byte instead gives a prefix, which for the one-byte keys is the empty
    // string.
    probes.push_back(k + string(1, '\0'));
    probes.push_back(k.substr(0, k.size() - 1));
    string up = k, down = k;
    // The step may wrap, 0xff to 0x00 or 0x00 to 0xff, so "up" is not always the larger string.
    // That does no harm, because the wanted slot is computed afresh for every probe.
    up.back() = static_cast<char>(static_cast<unsigned char>(up.back()) + 1);
    down.back() = static_cast<char>(static_cast<unsigned char>(down.back()) - 1);
    probes.push_back(up);
    probes.push_back(down);
  }
  cvec_t none;
  for (const string& k : probes) {
    // All elements are empty, so the key alone decides the position, and finding the key is the
    // same as a total match.
    const auto at = std::lower_bound(keys.begin(), keys.end(), k);
    const bool present = at != keys.end() && *at == k;
    const int want = static_cast<int>(at - keys.begin());
    const size_t half = k.size() / 2;
    cvec_t one(k.data(), k.size());
    // The cut falls at half the length: after 4 bytes for a 9-byte key, after 8 for a 16-byte one.
    // A one-byte or empty probe gets an empty first piece.
    cvec_t two(k.data(), half);
    two.put(k.data() + half, k.size() - half);
    for (const cvec_t* v : {&one, &two}) {
      // Preset to the opposite of the expected answer, so a search that leaves an output unset
      // fails.
      bool fk = !present, tm = !present;
      int slot = -1;
      p.search(*v, none, fk, tm, slot);
      EXPECT_EQ(slot, want) << testing::PrintToString(k) << " pieces " << v->count();
      EXPECT_EQ(fk, present) << testing::PrintToString(k);
      EXPECT_EQ(tm, present) << testing::PrintToString(k);
    }
  }
  bool fk, tm;
  int slot = -1;
  // The two infinities stand for positions outside all keys: one lands before the first entry, the
  // other after the last, and neither counts as a found key.
  p.search(cvec_t::neg_inf, none, fk, tm, slot);
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(fk);
  p.search(cvec_t::pos_inf, none, fk, tm, slot);
  EXPECT_EQ(slot, p.nrecs());
  EXPECT_FALSE(fk);
}

TEST_F(BtreePage, CompressedEntriesReadBackWhole) {
  // The flag is set while the page is still empty, so every entry is inserted under the same
  // storage rule.
  ASSERT_FALSE(p.set_hdr(0, 1, 0, btree_p::t_compressed).is_error());
  add("customer-0001", "e1");
  add("customer-0002", "e2");
  add("customer-0002", "e3");
  // The shared prefix is counted over key and element together. "customer-0002e2" follows
  // "customer-0001e1" and differs at the 13th byte, so 12 bytes are shared.
  EXPECT_EQ(p.prefix_len(1), 12);
  btrec_t r(p, 2);
  EXPECT_EQ(str(r.key()), "customer-0002");
  EXPECT_EQ(str(r.elem()), "e3");
  EXPECT_EQ(r.plen(), 14);  // "customer-0002e" of key and element
}

// The lock name of an entry read where it lies is the one of its entry
// record, on pages stored whole and prefix-compressed alike, for every
// locking level, keys of the lengths around the 4 bytes kept as they are.
TEST_F(BtreePage, LockNameOfAnEntryInPlaceIsTheOneOfItsRecord) {
  const string forty(40, 'k');
  const string rid(16, '\x07');
  const std::pair<string, string> entries[] = {
      {"a", "e"},   {"abcd", ""},        {"abcde", "x"}, {"abcde", rid},
      {forty, rid}, {forty + "z", "e2"}, {"b", rid},
  };
  const stid_t st(vid_t(3), 9);
  for (const uint16_t flags : {uint16_t{0}, uint16_t{btree_p::t_compressed}}) {
    // Formatting again empties the page, so the second pass stores the same seven entries under
    // the other flag value.
    ASSERT_FALSE(p.format(test_pid, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(p.set_hdr(0, 1, 0, flags).is_error());
    for (const auto& [k, e] : entries) add(k, e);
    ASSERT_EQ(p.nrecs(), 7);
    for (int slot = 0; slot < p.nrecs(); ++slot) {
      const btrec_t r(p, slot);
      for (const auto cc : {smlevel_0::t_cc_kvl, smlevel_0::t_cc_modkvl, smlevel_0::t_cc_im,
                            smlevel_0::t_cc_none}) {
        for (const bool unique : {true, false}) {
          // Under t_cc_im only entries with a 16-byte element are compared, which are the three
          // that use rid.
          if (cc == smlevel_0::t_cc_im && r.elen() != 16) continue;
          lockid_t in_place, of_record;
          // One overload reads the entry through the page and slot, the other through the record
          // already taken out. Their results must be equal, or two users of one entry would lock
          // different names.
          btree_impl::mk_kvl(cc, in_place, st, unique, p, slot);
          btree_impl::mk_kvl(cc, of_record, st, unique, r);
          EXPECT_EQ(in_place, of_record)
              << "flags " << flags << " slot " << slot << " cc " << cc << " unique " << unique;
        }
      }
    }
  }
  // A name the entry's bytes give, not a default one.
  lockid_t name;
  // Entry 0 is ("a", "e"), the smallest pair. The expected name is built from both key and
  // element, as unique is false here. The loop above would also pass if both overloads left their
  // output untouched.
  btree_impl::mk_kvl(smlevel_0::t_cc_kvl, name, st, false, p, 0);
  EXPECT_EQ(name, lockid_t(kvl_t(st, cvec_t("a", 1), cvec_t("e", 1))));
}

// A B+-tree page read from disk whose entries could not be rebuilt or
// split into key and element is refused by the read check, before the entry
// readers (which trust these fields) see it.
TEST_F(BtreePage, DamagedEntriesAreRefusedOnRead) {
  // Each damage function writes straight into one record. Slot 1 is entry 0, whose key part
  // "customer-0001e1" has 15 bytes and no prefix, and slot 2 is entry 1, which shares 12 bytes
  // with it. The first entry must have prefix 0, since nothing lies before it to take bytes from,
  // and 0xFFFF reads as -1 in a signed 16-bit field.
  const struct {
    const char* what;
    void (*damage)(btree_p&);
  } cases[] = {
      {"first entry with a prefix", [](btree_p& q) { w_be::store16(q.tuple_addr(1), 1); }},
      {"negative prefix", [](btree_p& q) { w_be::store16(q.tuple_addr(2), 0xFFFF); }},
      {"key part beyond the record", [](btree_p& q) { w_be::store16(q.tuple_addr(1) + 2, 1000); }},
      {"prefix longer than the key before",
       [](btree_p& q) {
         // Entry 1 claims all 16 key bytes from entry 0, which has 15; its
         // trailer then starts right after the fields and stays plausible.
         uint8_t* e = q.tuple_addr(2);
         // The trailer lies at 4 + key part - prefix, here 4 + 16 - 16 = 4. The key length 13
         // written there is within the 16 claimed, so only a comparison with the length of the
         // entry before can tell that the prefix is wrong.
         w_be::store16(e, 16);
         w_be::store16(e + 2, 16);
         w_be::store16(e + 4, 13);
       }},
      {"trailer key length beyond the key part",
       [](btree_p& q) { w_be::store16(q.tuple_addr(1) + 4 + 15, 16); }},
      {"level 0", [](btree_p& q) { w_be::store16(q.tuple_addr(0) + 8, 0); }},
  };
  for (const auto& c : cases) {
    Image fresh;
    btree_p q{fresh.img.get(), smlevel_0::st_regular};
    ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(q.set_hdr(0, 1, 0, btree_p::t_compressed).is_error());
    int slot = 0;
    for (const char* k : {"customer-0001", "customer-0002"}) {
      cvec_t kv(k, 13), ev("e1", 2);
      bool fk, tm;
      q.search(kv, ev, fk, tm, slot);
      ASSERT_FALSE(q.insert(kv, ev, slot).is_error());
    }
    ASSERT_EQ(q.prefix_len(1), 12);
    fresh.img->seal();
    // The same page passes before the damage, so the refusal below is due to the damage and not to
    // the way the page was built.
    ASSERT_FALSE(fresh.img->check_read().is_error()) << c.what;
    c.damage(q);
    // Sealed after the damage: the kind's own check refuses it.
    fresh.img->seal();
    EXPECT_EQ(fresh.img->check_read().err_num(), eBADPAGE) << c.what;
  }
}

// At 100 percent, with the new entry behind the last one, nothing moves. The new entry opens the
// right page, so slot turns from 10 into 0. This keeps pages full when keys arrive in rising
// order.
TEST_F(BtreePage, DistributeAllRightAtFullFactorWithTheNewEntryLast) {
  for (int i = 0; i < 10; ++i) add("key" + std::to_string(i), "element");
  Image im2;
  btree_p r(im2.img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(r.format(test_pid, page_p::t_btree_p, 0).is_error());
  bool left_heavy = true;
  int slot = 10;
  ASSERT_FALSE(r.nrecs());
  ASSERT_FALSE(p.distribute(r, left_heavy, slot, 20, 100).is_error());
  EXPECT_EQ(p.nrecs(), 10);
  EXPECT_EQ(r.nrecs(), 0);
  EXPECT_FALSE(left_heavy);
  EXPECT_EQ(slot, 0);
}

TEST_F(BtreePage, DistributeHalvesTheBytes) {
  for (int i = 10; i < 50; ++i) add("key" + std::to_string(i), string(60, 'e'));
  Image im2;
  btree_p r(im2.img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(r.format(test_pid, page_p::t_btree_p, 0).is_error());
  const int used_before = p.used_space();
  // The new entry goes either before all 40 entries or behind them. The 72 passed as its size is
  // what the present entries take: 4 + 65 + 2 = 71, rounded up to a multiple of 4.
  struct Case {
    int slot;
    bool left;
  } cases[] = {{0, true}, {40, false}};
  for (const Case& c : cases) {
    Image a, b;
    // Each case works on its own copy of the full page, because distribute moves entries out of
    // the page it is called on.
    btree_p l(a.img.get(), smlevel_0::st_regular), rr(b.img.get(), smlevel_0::st_regular);
    *a.img = *im.img;
    ASSERT_FALSE(rr.format(test_pid, page_p::t_btree_p, 0).is_error());
    bool left_heavy;
    int slot = c.slot;
    ASSERT_FALSE(l.distribute(rr, left_heavy, slot, 72, 50).is_error());
    EXPECT_EQ(left_heavy, c.left);
    EXPECT_EQ(l.nrecs() + rr.nrecs(), 40);
    // Only whole entries move, and the new entry's bytes count although it is not inserted yet, so
    // the kept part is near half and not exactly half. The margin is a little over two entries of
    // 72 + 4 bytes.
    EXPECT_NEAR(l.used_space(), used_before / 2, 200);
    if (c.left) {
      EXPECT_EQ(slot, 0);
    } else {
      // Index 40 on the old page becomes 40 - l.nrecs() on the right one, which is the place
      // behind its last entry.
      EXPECT_EQ(slot, rr.nrecs());
    }
    // Order is kept across the two pages.
    EXPECT_EQ(str(btrec_t(rr, 0).key()), "key" + std::to_string(10 + l.nrecs()));
  }
}

TEST_F(BtreePage, TwoMaximalEntriesFitAtEveryLevel) {
  // Key and element together make exactly max_entry_size: 4028 + 10 = 4038.
  const string big(btree_p::max_entry_size - 10, 'k');
  const string el(10, 'e');
  for (int level : {1, 2}) {
    Image a;
    btree_p q(a.img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(q.set_hdr(0, level, 3, 0).is_error());
    cvec_t k(big.data(), big.size()), e(el.data(), el.size());
    ASSERT_FALSE(q.insert(k, e, 0, 4).is_error()) << level;
    // One byte shorter, so this key is a prefix of the first and belongs at index 0. Alignment
    // hides the missing byte: on a node 4 + 4037 + 6 = 4047 rounds up to 4048, as much as the
    // full-sized entry takes.
    cvec_t k2(big.data(), big.size() - 1), e2(el.data(), el.size());
    ASSERT_FALSE(q.insert(k2, e2, 0, 5).is_error()) << level;
    EXPECT_EQ(q.nrecs(), 2);
  }
  // One byte more does not leave room for a second entry on a node.
  Image a;
  btree_p q(a.img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
  ASSERT_FALSE(q.set_hdr(0, 2, 3, 0).is_error());
  // On a node 4 + 4039 + 6 = 4049 rounds up to 4052, and with the slot that is 4056 bytes. Two of
  // them need 8112, more than the 8108 there are. The first insert still succeeds, so the page
  // itself does not enforce max_entry_size; its callers must.
  const string over(btree_p::max_entry_size + 1, 'k');
  cvec_t k(over.data(), over.size()), e;
  ASSERT_FALSE(q.insert(k, e, 0, 4).is_error());
  // do_it is false here, and the lack of room is reported all the same.
  EXPECT_EQ(q.insert(k, e, 1, 5, false).err_num(), eRECWONTFIT);
}

TEST_F(BtreePage, LeafStatsCoverThePage) {
  btree_lf_stats_t s;
  p.leaf_stats(s);
  // The fixed part of an empty page and its free space add up to the page size: 84 + 8108 = 8192.
  EXPECT_EQ(s.hdr_bs, 84u);
  EXPECT_EQ(s.unused_bs, 8108u);
  EXPECT_EQ(s.key_bs + s.data_bs + s.entry_overhead_bs + s.entry_cnt + s.unique_cnt, 0u);
  EXPECT_FALSE(s.audit().is_error());
  for (bool comp : {false, true}) {
    Image a;
    btree_p q(a.img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
    ASSERT_FALSE(q.set_hdr(0, 1, 0, comp ? btree_p::t_compressed : 0).is_error());
    const char* keys[] = {"apple", "apple", "applesauce", "banana"};
    for (int i = 0; i < 4; ++i) {
      cvec_t k(keys[i], strlen(keys[i])), e("el", i == 1 ? 1 : 2);
      ASSERT_FALSE(q.insert(k, e, i).is_error());
    }
    btree_lf_stats_t t;
    q.leaf_stats(t);
    EXPECT_EQ(t.entry_cnt, 4u);
    // "apple" occurs twice but counts once, so four entries give three distinct keys.
    EXPECT_EQ(t.unique_cnt, 3u);
    // Every byte of the page has to fall into exactly one class, whether or not prefixes are
    // stored.
    EXPECT_EQ(t.hdr_bs + t.key_bs + t.data_bs + t.entry_overhead_bs + t.unused_bs, 8192u) << comp;
    if (!comp) {
      // 5 + 5 + 10 + 6 key bytes, and below 2 + 1 + 2 + 2 element bytes. With compression only the
      // key bytes really stored count, so the sum must come out smaller.
      EXPECT_EQ(t.key_bs, 26u);
      EXPECT_EQ(t.data_bs, 7u);
    } else {
      EXPECT_LT(t.key_bs, 26u);
    }
  }
  btree_int_stats_t is;
  p.int_stats(is);
  EXPECT_EQ(is.used_bs + is.unused_bs, 8192u);
  EXPECT_FALSE(is.audit().is_error());
}

TEST_F(BtreePage, PrintDecodesKeys) {
  Image a;
  btree_p q(a.img.get(), smlevel_0::st_regular);
  ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
  const key_type_s kc('i', 0, 4);
  alignas(8) char buf[64];
  cvec_t vec;
  for (int32_t v : {-5, 12}) {
    alignas(4) int32_t x = v;
    cvec_t in(&x, 4);
    const cvec_t* out;
    // Keys are stored in a form whose byte order is the order of the numbers, which is why -5 can
    // go before 12. buf and vec are used again in the next pass, so the key is inserted before
    // that.
    ASSERT_FALSE(scramble_key(out, in, 1, &kc, buf, sizeof buf, vec).is_error());
    cvec_t e("ab", 2);
    ASSERT_FALSE(q.insert(*out, e, q.nrecs()).is_error());
  }
  testing::internal::CaptureStdout();
  q.print(sortorder::kt_i4, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\t\t0=0\n\t\t<key = -5, elen=2 bytes: { {2 \"ab\" }}>\n"
            "\t\t<key = 12, elen=2 bytes: { {2 \"ab\" }}>\n\t\t]\n");
}

// Every numeric key type is decoded from its stored form and printed as a
// value of its type (one-byte keys as a character).
TEST(BtreePagePrint, EachNumericKeyTypeIsPrintedAsItsValue) {
  const auto bytes = [](auto v) { return string(reinterpret_cast<const char*>(&v), sizeof v); };
  // Several values lie beyond the signed range of their width, such as 65535 and 4000000000, so
  // decoding one as the signed type would print a negative number.
  const struct {
    sortorder::keytype kt;
    char letter;
    string value;  // in the machine's order
    const char* text;
  } cases[] = {
      {sortorder::kt_i1, 'i', bytes(int8_t{'A'}), "A"},
      {sortorder::kt_u1, 'u', bytes(uint8_t{'z'}), "z"},
      {sortorder::kt_i2, 'i', bytes(int16_t{-300}), "-300"},
      {sortorder::kt_u2, 'u', bytes(uint16_t{65535}), "65535"},
      {sortorder::kt_i4, 'i', bytes(int32_t{-70000}), "-70000"},
      {sortorder::kt_u4, 'u', bytes(uint32_t{4000000000u}), "4000000000"},
      {sortorder::kt_i8, 'i', bytes(int64_t{-5000000000}), "-5000000000"},
      {sortorder::kt_u8, 'u', bytes(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {sortorder::kt_f4, 'f', bytes(1.5f), "1.5"},
      {sortorder::kt_f8, 'f', bytes(-2.25), "-2.25"},
  };
  for (const auto& c : cases) {
    Image a;
    btree_p q(a.img.get(), smlevel_0::st_regular);
    ASSERT_FALSE(q.format(test_pid, page_p::t_btree_p, 0).is_error());
    const key_type_s kc(c.letter, 0, static_cast<uint16_t>(c.value.size()));
    alignas(8) char buf[64];
    cvec_t vec;
    // A string's data need not be aligned for a number, so the value is copied into an aligned
    // buffer first.
    alignas(8) char in_bytes[8];
    std::memcpy(in_bytes, c.value.data(), c.value.size());
    cvec_t in(in_bytes, c.value.size());
    const cvec_t* out;
    ASSERT_FALSE(scramble_key(out, in, 1, &kc, buf, sizeof buf, vec).is_error()) << c.text;
    ASSERT_FALSE(q.insert(*out, cvec_t("e", 1), 0).is_error()) << c.text;
    testing::internal::CaptureStdout();
    q.print(c.kt, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              string("\t\t0=0\n\t\t<key = ") + c.text + ">\n\t\t]\n");
  }
}

// No transaction is active in this fixture. Setting and clearing the mark then both report success
// and change nothing, so a caller can't take a good return code as proof that the mark is there.
TEST_F(BtreePage, DeleteMarkNeedsATransaction) {
  ASSERT_FALSE(p.set_delete().is_error());
  EXPECT_FALSE(p.is_delete());
  EXPECT_FALSE(p.clr_delete().is_error());
}

TEST_F(BtreePage, CompressionIsCountedForTheThread) {
  smthread_stats_t& st = smthread_t::running_stats();
  // The counters belong to the thread and not to the page, so whatever earlier tests left in them
  // has to be cleared first.
  st.bt_pcompress = 0;
  st.bt_plmax = 0;
  ASSERT_FALSE(p.set_hdr(0, 1, 0, btree_p::t_compressed).is_error());
  add("abcdef1", "");
  add("abcdef2", "");
  add("abcdef3", "");
  // Entries 1 and 2 each share "abcdef" with the one before, while entry 0 is stored whole, so two
  // entries have a prefix. The expected bt_plmax is also 2 and not the 6 shared bytes.
  btrec_t r(p, 2);
  EXPECT_EQ(st.bt_pcompress, 2u);
  EXPECT_EQ(st.bt_plmax, 2u);
}

// Pages of a store on a mounted volume, fixed through the stand-in pool.
class BtreeOnVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
    W_COERCE(io_m::alloc_pages(stid, lpid_t(), 4, pids));
    // The handle is local to the loop body, so each page is unfixed before the next one is fixed
    // and none stays latched when a test starts. This first fix passes t_virgin and the store
    // flag, which the later fixes in the tests leave out.
    for (const lpid_t& pid : pids) {
      btree_p q;
      W_COERCE(q.fix(pid, LATCH_EX, page_p::t_virgin, smlevel_0::st_regular));
    }
    // Drops the records written by the setup, so a test sees only its own.
    world.xct.records.clear();
  }
  static constexpr uint16_t kVol = 4;
  vol_testing::vol_world world;
  stid_t stid;
  lpid_t pids[4];
};

TEST_F(BtreeOnVolume, UnlinkJoinsTheNeighbours) {
  {
    // Builds the chain 0 - 1 - 2 in a scope of its own. The handles must be gone before _unlink
    // runs, because it latches the left neighbour itself.
    btree_p a, b, c;
    ASSERT_FALSE(a.fix(pids[0], LATCH_EX).is_error());
    ASSERT_FALSE(b.fix(pids[1], LATCH_EX).is_error());
    ASSERT_FALSE(c.fix(pids[2], LATCH_EX).is_error());
    ASSERT_FALSE(a.link_up(0, pids[1].page).is_error());
    ASSERT_FALSE(b.link_up(pids[0].page, pids[2].page).is_error());
    ASSERT_FALSE(c.link_up(pids[1].page, 0).is_error());
  }
  btree_p b, c;
  ASSERT_FALSE(b.fix(pids[1], LATCH_EX).is_error());
  ASSERT_FALSE(c.fix(pids[2], LATCH_EX).is_error());
  world.xct.records.clear();
  ASSERT_FALSE(b._unlink(c).is_error());
  EXPECT_FALSE(b.is_fixed());
  EXPECT_FALSE(c.is_fixed());
  // Neither the two pages passed in nor the left neighbour latched on the way may stay pinned.
  EXPECT_EQ(world.pool.pinned(), 0);
  btree_p a;
  ASSERT_FALSE(a.fix(pids[0], LATCH_SH).is_error());
  EXPECT_EQ(a.next(), pids[2].page);
  ASSERT_FALSE(c.fix(pids[2], LATCH_SH).is_error());
  EXPECT_EQ(c.prev(), pids[0].page);
  // The page taken out of the chain can still be fixed and carries the split-or-unlink mark;
  // _unlink does not free it.
  ASSERT_FALSE(b.fix(pids[1], LATCH_SH).is_error());
  EXPECT_TRUE(b.is_smo());
  // The flag is not compensated: an abort undoes it with the unlink.
  EXPECT_EQ(world.xct.anchors, 0);
  EXPECT_EQ(world.xct.compensated_from, -1);
}

TEST_F(BtreeOnVolume, FlagChangesAreCompensated) {
  btree_p b;
  ASSERT_FALSE(b.fix(pids[1], LATCH_EX).is_error());
  ASSERT_FALSE(b.set_smo(true).is_error());
  EXPECT_TRUE(b.is_smo());
  EXPECT_EQ(world.xct.anchors, 0);
  // With compensate set, a compensation is recorded, whereas the unlink test above finds -1 here.
  EXPECT_EQ(world.xct.compensated_from, 0);
  ASSERT_EQ(world.xct.records.size(), 1u);
  EXPECT_EQ(world.xct.records[0].substr(0, 14), "page_splice 0 ");
}

TEST_F(BtreeOnVolume, CutPageFreesTheChild) {
  btree_p n;
  ASSERT_FALSE(n.fix(pids[0], LATCH_EX).is_error());
  ASSERT_FALSE(n.set_hdr(pids[0].page, 2, pids[1].page, 0).is_error());
  lpid_t unused;
  // A negative slot means the leftmost child. The node has no entries to take over from, so pid0
  // becomes 0.
  ASSERT_FALSE(n.cut_page(unused, -1).is_error());
  EXPECT_EQ(n.pid0(), 0u);
  EXPECT_EQ(world.xct.freed, 1);
  EXPECT_EQ(world.xct.starting("free_pages_in_ext").size(), 1u);
  // With entries: the first entry's child becomes pid0.
  ASSERT_FALSE(n.set_pid0(pids[2].page).is_error());
  cvec_t k("m", 1), e;
  ASSERT_FALSE(n.insert(k, e, 0, pids[3].page).is_error());
  // Frees pids[2]. Entry 0 then gives its child to pid0 and disappears along with its key "m",
  // since the leftmost child is held without a key.
  ASSERT_FALSE(n.cut_page(unused, -1).is_error());
  EXPECT_EQ(n.pid0(), pids[3].page);
  EXPECT_EQ(n.nrecs(), 0);
}

}  // namespace btree_p_tests
}  // namespace
