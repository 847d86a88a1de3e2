// Tests of lock names (hierarchy, hash, truncation, stored and printed
// forms), the mode tables and the lock cache ring.
#include "lock/lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kvl_t.h"
#include "vtable_info.h"

namespace {

// Renders a value through its own operator<<, so the tests compare exactly what a log or a view
// would print.
template <class T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// The modes serve as indexes into the tables below, so their values must run from 0 for NL to 6
// for EX in this order.
const lock_mode_t kModes[] = {NL, IS, IX, SH, SIX, UD, EX};

TEST(LockModes, CompatibilityTableRowRequestedColumnGranted) {
  // One string per requested mode, one character per granted mode, '1' where the two may coexist.
  // UD requested beside a granted SH reads character 3 of "1001000", a '1'; SH requested beside a
  // granted UD reads character 5 of "1101000", a '0'. Swapping the indexes would therefore change
  // the result.
  const char* rows[] = {"1111111", "1111100", "1110000", "1101000",
                        "1100000", "1001000", "1000000"};
  for (lock_mode_t req : kModes) {
    for (lock_mode_t granted : kModes) {
      EXPECT_EQ(lock_base_t::compat[req][granted], rows[req][granted] - '0')
          << lock_base_t::mode_str[req] << " requested beside " << lock_base_t::mode_str[granted];
    }
  }
  // The one asymmetric pair.
  EXPECT_EQ(lock_base_t::compat[UD][SH], 1);
  EXPECT_EQ(lock_base_t::compat[SH][UD], 0);
}

TEST(LockModes, SupremumTableIsSymmetricAndAsGiven) {
  // Each cell is the weakest mode that covers both the row and the column mode. SH with IX needs
  // shared access plus the intent to write below, which is SIX.
  const lock_mode_t expected[7][7] = {
      {NL, IS, IX, SH, SIX, UD, EX},      {IS, IS, IX, SH, SIX, UD, EX},
      {IX, IX, IX, SIX, SIX, EX, EX},     {SH, SH, SIX, SH, SIX, UD, EX},
      {SIX, SIX, SIX, SIX, SIX, SIX, EX}, {UD, UD, EX, UD, SIX, UD, EX},
      {EX, EX, EX, EX, EX, EX, EX},
  };
  for (lock_mode_t a : kModes) {
    for (lock_mode_t b : kModes) {
      EXPECT_EQ(lock_base_t::supr[a][b], expected[a][b]) << a << "," << b;
      EXPECT_EQ(lock_base_t::supr[a][b], lock_base_t::supr[b][a]) << a << "," << b;
    }
  }
  EXPECT_EQ(lock_base_t::supr[SH][IX], SIX);
  // No mode short of EX covers both IX and UD, so the supremum jumps to the top.
  EXPECT_EQ(lock_base_t::supr[IX][UD], EX);
  EXPECT_EQ(lock_base_t::supr[SIX][UD], SIX);
}

TEST(LockModes, ParentModeCoversAndTexts) {
  // The mode needed on the parent before a lock is taken in the given mode: SH needs only IS above
  // it, while SIX, UD and EX need IX, as IX itself does.
  const lock_mode_t parents[] = {NL, IS, IX, IS, IX, IX, IX};
  for (lock_mode_t m : kModes) EXPECT_EQ(lock_m::parent_mode[m], parents[m]) << m;
  // The four answers agree with the supremum table: a covers b where supr[a][b] is a.
  // supr[SIX][IX] is SIX, so SIX covers IX; supr[UD][IX] is EX, so UD does not.
  EXPECT_TRUE(lock_base_t::covers(SIX, IX));
  EXPECT_TRUE(lock_base_t::covers(EX, UD));
  EXPECT_FALSE(lock_base_t::covers(IX, SH));
  EXPECT_FALSE(lock_base_t::covers(UD, IX));
  EXPECT_TRUE(lock_base_t::is_valid(EX));
  // 7 is the first value past EX, hence the boundary of the valid range.
  EXPECT_FALSE(lock_base_t::is_valid(static_cast<lock_mode_t>(7)));
  // Joining all names into one string checks their spelling and order at once; for the durations
  // the loop also runs over the whole array, so an added or missing entry fails too.
  std::string all;
  for (lock_mode_t m : kModes) all += text(m) + " ";
  EXPECT_EQ(all, "NL IS IX SH SIX UD EX ");
  std::string durs;
  for (const char* d : lock_base_t::duration_str) durs += std::string(d) + " ";
  EXPECT_EQ(durs, "INSTANT SHORT MEDIUM LONG VERY_LONG ");
}

TEST(LockId, TextForms) {
  // The cases fix the order of the fields and their signedness: slot -1 prints with its sign,
  // while 65535 and 4294967295 print as the largest unsigned 16 and 32 bit values.
  struct Case {
    lockid_t name;
    const char* text;
  } cases[] = {
      {lockid_t(vid_t(2)), "L(2)"},
      {lockid_t(stid_t(1, 5)), "L(s(1.5))"},
      {lockid_t(lpid_t(1, 5, 20)), "L(p(1.5.20))"},
      {lockid_t(rid_t(lpid_t(1, 5, 20), 3)), "L(r(1.5.20.3))"},
      {lockid_t(rid_t(lpid_t(1, 5, 20), -1)), "L(r(1.5.20.-1))"},
      {lockid_t(extid_t(1, 7)), "L(x(1.7)[NoPageAllocs])"},
      {lockid_t(lockid_t::user1_t(3)), "L(u1(3))"},
      {lockid_t(lockid_t::user2_t(3, 42)), "L(u2(3,42))"},
      {lockid_t(lockid_t::user3_t(3, 42, 7)), "L(u3(3,42,7))"},
      {lockid_t(lockid_t::user4_t(65535, 4294967295u, 0, 9)), "L(u4(65535,4294967295,0,9))"},
      {lockid_t(), "L(t_bad)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.name), c.text);

  kvl_t k;
  k.stid = stid_t(1, 5);
  k.h = 4711;
  k.g = 9;
  EXPECT_EQ(text(lockid_t(k)), "L(k(s(1.5).4711.9))");

  lockid_t x(extid_t(1, 7));
  x.set_ext_has_page_alloc(true);
  EXPECT_EQ(text(x), "L(x(1.7)[PageAllocs])");
  lockid_t bad;
  // 12 lies above t_bad, which is stored as 10. Printing has to fall back to the t_bad text for
  // such a space too.
  bad.set_lspace(static_cast<lockid_t::name_space_t>(12));
  EXPECT_EQ(text(bad), "L(t_bad)");
}

// The view's cell text is the printed form, whole and terminated, however
// long the name written into the same cell before it was.
TEST(LockId, RowTextIsThePrintedFormInACell) {
  kvl_t k;
  k.stid = stid_t(65535, 4294967295u);
  k.h = 4294967295u;
  k.g = 0;
  lockid_t withAllocs(extid_t(65535, 4294967295u));
  withAllocs.set_ext_has_page_alloc(true);
  // Long names are followed by shorter ones, so that characters left over from the previous name
  // would show up in the comparison.
  const lockid_t names[] = {
      lockid_t(lockid_t::user4_t(65535, 4294967295u, 4294967295u, 4294967295u)),
      lockid_t(vid_t(2)),
      lockid_t(k),
      lockid_t(stid_t(1, 5)),
      withAllocs,
      lockid_t(rid_t(lpid_t(65535, 4294967295u, 4294967295u), -1)),
      lockid_t(),
      lockid_t(lpid_t(1, 5, 20)),
  };
  char cell[vtable_info_t::cell_size];
  // With no zero byte in the cell at the start, the first name ends properly only if name_text
  // writes the terminator itself.
  std::memset(cell, 'x', sizeof cell);
  for (const lockid_t& n : names) {
    lock_row_t row;
    row.name = n;
    row.name_text(cell);
    EXPECT_STREQ(cell, text(n).c_str());
    EXPECT_EQ(row.name_text(), text(n));
  }
}

TEST(LockId, StoredFormIsBigEndianAndUnusedBytesZero) {
  unsigned char b[16];
  lockid_t(rid_t(lpid_t(0x0102, 0x03040506, 0x0708090A), -1)).store_to(b);
  // Byte 0 holds the space, byte 1 the flag, bytes 2-3 the volume, 4-7 the store, 8-11 the page
  // and 12-13 the slot. Slot -1 becomes FF FF, and bytes 14-15 stay zero.
  const unsigned char rec[16] = {4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(0, std::memcmp(b, rec, 16));

  lockid_t x(extid_t(3, 0x11223344));
  x.set_ext_has_page_alloc(true);
  // The buffer still holds the record, so the zeros expected in bytes 8 to 13 also show that
  // store_to writes all 16 bytes and not just the fields in use.
  x.store_to(b);
  const unsigned char ext[16] = {5, 1, 0, 3, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(b, ext, 16));

  lockid_t().store_to(b);
  const unsigned char null_name[16] = {10};
  EXPECT_EQ(0, std::memcmp(b, null_name, 16));

  // Every constructor starts from the null name, so unused bytes are zero.
  lockid_t(stid_t(1, 5)).store_to(b);
  const unsigned char store[16] = {1, 0, 0, 1, 0, 0, 0, 5};
  EXPECT_EQ(0, std::memcmp(b, store, 16));
}

TEST(LockId, LoadRoundTripsAndRefusesImpossibleBytes) {
  kvl_t k;
  k.stid = stid_t(9, 8);
  k.h = 0xDEADBEEF;
  k.g = 77;
  const lockid_t names[] = {lockid_t(vid_t(2)), lockid_t(rid_t(lpid_t(1, 5, 20), -3)), lockid_t(k),
                            lockid_t(lockid_t::user4_t(1, 2, 3, 4)), lockid_t()};
  for (const lockid_t& n : names) {
    unsigned char b[16];
    n.store_to(b);
    // The target starts as a different name, so a field that load_from left untouched would make
    // the comparison fail.
    lockid_t back(vid_t(99));
    ASSERT_TRUE(back.load_from(b)) << n;
    EXPECT_EQ(back, n);
    EXPECT_EQ(text(back), text(n));
  }

  // Each entry breaks one rule of the stored form; bytes not listed are zero. In the last one
  // bytes 12-13 hold the legal slot 3, and only the 1 in byte 15 makes it impossible.
  struct Bad {
    unsigned char bytes[16];
    const char* why;
  } bad[] = {
      {{11}, "space beyond t_bad"},
      {{2, 1}, "flag byte on a page name"},
      {{5, 2}, "flag byte neither 0 nor 1"},
      {{4, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 1}, "record with bytes 14-15 set"},
  };
  for (const Bad& c : bad) {
    // A refused load must leave the target as it was, which the known starting value makes
    // visible.
    lockid_t n(vid_t(4));
    EXPECT_FALSE(n.load_from(c.bytes)) << c.why;
    EXPECT_EQ(n, lockid_t(vid_t(4))) << c.why;
  }
}

// Builds a key value name in a single expression, so it can stand inside a case table.
lockid_t key_value(const stid_t& store, uint32_t h, uint32_t g) {
  kvl_t k;
  k.stid = store;
  k.h = h;
  k.g = g;
  return lockid_t(k);
}

// Every byte of a name but the flag byte takes part in equality: names
// that differ in any one byte of any field differ, in each position of the
// byte within its field.
TEST(LockId, EveryByteButTheFlagDecidesEquality) {
  // A four-part user name fills bytes 2 to 15, and each of those bytes has its own value here, so
  // no two bytes can stand in for each other.
  const lockid_t base(lockid_t::user4_t(0x0102, 0x03040506, 0x0708090A, 0x0B0C0D0E));
  const auto with = [](uint16_t a, uint32_t b, uint32_t c, uint32_t d) {
    return lockid_t(lockid_t::user4_t(a, b, c, d));
  };
  struct Case {
    lockid_t name;
    const char* what;
  };
  std::vector<Case> cases = {{lockid_t(lockid_t::user3_t(0x0102, 0x03040506, 0x0708090A)), "space"}};
  // Flips the lowest bit of one byte at a time: 0x0102 becomes 0x0103 for bit 0 and 0x0002 for bit
  // 8.
  for (int bit = 0; bit < 16; bit += 8) {
    cases.push_back({with(0x0102 ^ (1u << bit), 0x03040506, 0x0708090A, 0x0B0C0D0E), "u1"});
  }
  for (int bit = 0; bit < 32; bit += 8) {
    cases.push_back({with(0x0102, 0x03040506 ^ (1u << bit), 0x0708090A, 0x0B0C0D0E), "u2"});
    cases.push_back({with(0x0102, 0x03040506, 0x0708090A ^ (1u << bit), 0x0B0C0D0E), "u3"});
    cases.push_back({with(0x0102, 0x03040506, 0x0708090A, 0x0B0C0D0E ^ (1u << bit)), "u4"});
  }
  for (const Case& c : cases) {
    // Both operand orders are tried, since equality has to be symmetric.
    EXPECT_FALSE(c.name == base) << c.what << ' ' << c.name;
    EXPECT_FALSE(base == c.name) << c.what << ' ' << c.name;
  }
  EXPECT_TRUE(with(0x0102, 0x03040506, 0x0708090A, 0x0B0C0D0E) == base);
  // Record slots sit in the upper half of their word; the flag byte of an
  // extent is no part of it.
  EXPECT_FALSE(lockid_t(rid_t(lpid_t(1, 5, 20), 3)) == lockid_t(rid_t(lpid_t(1, 5, 20), 4)));
  lockid_t flagged(extid_t(1, 7));
  flagged.set_ext_has_page_alloc(true);
  EXPECT_TRUE(flagged == lockid_t(extid_t(1, 7)));
  // The flag shares its word with the volume, so ignoring the flag must not ignore the volume as
  // well.
  EXPECT_FALSE(flagged == lockid_t(extid_t(2, 7)));
}

TEST(LockId, EqualityAndHash) {
  lockid_t a(extid_t(1, 7)), b(extid_t(1, 7));
  b.set_ext_has_page_alloc(true);
  EXPECT_EQ(a, b);
  // Names that compare equal must hash alike, or a hashed lookup would miss one of them. The flag
  // therefore has to stay out of the hash too.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(lockid_t(extid_t(1, 7)), lockid_t(extid_t(1, 8)));
  EXPECT_NE(lockid_t(stid_t(1, 5)), lockid_t(stid_t(1, 900)));
  EXPECT_EQ(hash(lockid_t(vid_t(3))), lockid_t(vid_t(3)).hash());
  // The space is part of the name.
  EXPECT_NE(lockid_t(vid_t(3)), lockid_t(lockid_t::user1_t(3)));

  // The store or extent word is not part of the hash of storage names: all
  // stores of a volume hash alike, and so do all its extents.
  EXPECT_EQ(lockid_t(stid_t(1, 5)).hash(), lockid_t(stid_t(1, 900)).hash());
  EXPECT_EQ(lockid_t(extid_t(1, 7)).hash(), lockid_t(extid_t(1, 8)).hash());
  EXPECT_EQ(lockid_t(lpid_t(1, 5, 20)).hash(), lockid_t(lpid_t(1, 6, 20)).hash());
  EXPECT_NE(lockid_t(stid_t(1, 5)).hash(), lockid_t(stid_t(2, 5)).hash());
  // The expected hash is the XOR of the space, the volume and the words that count. For the first
  // record, volume 1 and page 20 give 21, and slot 1 in the upper half adds 65536, which makes
  // 65557 before the space is folded in. Store 9 and extent 123456 do not appear in their sums.
  // Volume 0x8005 has its top bit set, so sign extension would show as 0xFFFF8005.
  struct Case {
    const char* what;
    lockid_t name;
    uint32_t hash;
  } cases[] = {
      // The slot enters as the upper half of the last word.
      {"record", lockid_t(rid_t(lpid_t(1, 5, 20), 1)),
       uint32_t{lockid_t::t_record} ^ 1u ^ 20u ^ (1u << 16)},
      {"record, slot -1", lockid_t(rid_t(lpid_t(1, 5, 20), -1)),
       uint32_t{lockid_t::t_record} ^ 1u ^ 20u ^ 0xFFFF0000u},
      {"key value", key_value(stid_t(3, 9), 4711, 77),
       uint32_t{lockid_t::t_kvl} ^ 3u ^ 4711u ^ 77u},
      {"extent", lockid_t(extid_t(2, 123456)), uint32_t{lockid_t::t_extent} ^ 2u},
      {"volume", lockid_t(vid_t(0x8005)), 0x8005u},
      // In the user spaces word 4 counts.
      {"user2", lockid_t(lockid_t::user2_t(1, 2)), uint32_t{lockid_t::t_user2} ^ 1u ^ 2u},
      {"user4", lockid_t(lockid_t::user4_t(1, 2, 3, 4)),
       uint32_t{lockid_t::t_user4} ^ 1u ^ 2u ^ 3u ^ 4u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name.hash(), c.hash) << c.what;
}

TEST(LockId, ConstructorsAndExtract) {
  // An stpgid_t can hold a store or a page, and the name takes its space from whichever it holds.
  EXPECT_EQ(lockid_t(stpgid_t(stid_t(1, 5))).lspace(), lockid_t::t_store);
  EXPECT_EQ(lockid_t(stpgid_t(stid_t(1, 5))), lockid_t(stid_t(1, 5)));
  EXPECT_EQ(lockid_t(stpgid_t(lpid_t(1, 5, 20))), lockid_t(lpid_t(1, 5, 20)));

  lockid_t r(rid_t(lpid_t(1, 5, 20), -1));
  // The slot is stored in 16 bits and must come back signed, as -1 and not 65535.
  EXPECT_EQ(r.slot(), -1);
  rid_t rid;
  r.extract_rid(rid);
  EXPECT_EQ(rid, rid_t(lpid_t(1, 5, 20), -1));
  r.set_slot(7);
  EXPECT_EQ(text(r), "L(r(1.5.20.7))");

  lockid_t::user4_t u;
  lockid_t(lockid_t::user4_t(1, 2, 3, 4)).extract_user4(u);
  EXPECT_EQ(u.u1, 1);
  EXPECT_EQ(u.u2, 2u);
  EXPECT_EQ(u.u3, 3u);
  EXPECT_EQ(u.u4, 4u);
  EXPECT_TRUE(lockid_t(u).IsUserLock());
  EXPECT_FALSE(lockid_t(extid_t(1, 1)).IsUserLock());

  // set_lspace keeps the flag byte.
  lockid_t x(extid_t(1, 7));
  x.set_ext_has_page_alloc(true);
  x.set_lspace(lockid_t::t_extent);
  EXPECT_TRUE(x.ext_has_page_alloc());
}

TEST(LockId, Parents) {
  struct Case {
    lockid_t name;
    bool has;
    lockid_t parent;
  } cases[] = {
      {lockid_t(vid_t(1)), false, lockid_t()},
      {lockid_t(stid_t(1, 5)), true, lockid_t(vid_t(1))},
      {lockid_t(lpid_t(1, 5, 20)), true, lockid_t(stid_t(1, 5))},
      {lockid_t(rid_t(lpid_t(1, 5, 20), 3)), true, lockid_t(lpid_t(1, 5, 20))},
      {lockid_t(extid_t(1, 7)), false, lockid_t()},
      {lockid_t(lockid_t::user1_t(3)), false, lockid_t()},
      {lockid_t(lockid_t::user2_t(3, 4)), true, lockid_t(lockid_t::user1_t(3))},
      {lockid_t(lockid_t::user3_t(3, 4, 5)), true, lockid_t(lockid_t::user2_t(3, 4))},
      {lockid_t(lockid_t::user4_t(3, 4, 5, 6)), true, lockid_t(lockid_t::user3_t(3, 4, 5))},
  };
  for (const Case& c : cases) {
    // The output starts as an unrelated name, because get_parent must write it even when it
    // returns false: a name without a parent yields the null name.
    lockid_t p(vid_t(77));
    EXPECT_EQ(lock_m::get_parent(c.name, p), c.has) << c.name;
    EXPECT_EQ(p, c.parent) << c.name;
    EXPECT_EQ(text(p), text(c.parent)) << c.name;
  }
  kvl_t k;
  k.stid = stid_t(2, 9);
  k.h = 1;
  lockid_t p;
  // A key value hangs directly below its store, with no page level between them.
  EXPECT_TRUE(lock_m::get_parent(lockid_t(k), p));
  EXPECT_EQ(p, lockid_t(stid_t(2, 9)));
}

TEST(LockId, Truncate) {
  // Truncation climbs from record to page to store to volume, and cutting to the name's own space
  // changes nothing. The fields cut off must be zeroed, as equality compares them: a page name
  // with slot 3 left behind would not equal a fresh one.
  const lockid_t rec(rid_t(lpid_t(1, 5, 20), 3));
  struct Case {
    lockid_t::name_space_t to;
    lockid_t expect;
  } cases[] = {
      {lockid_t::t_record, rec},
      {lockid_t::t_page, lockid_t(lpid_t(1, 5, 20))},
      {lockid_t::t_store, lockid_t(stid_t(1, 5))},
      {lockid_t::t_vol, lockid_t(vid_t(1))},
  };
  for (const Case& c : cases) {
    // Works on a copy, so every case starts from the full record.
    lockid_t n = rec;
    n.truncate(c.to);
    EXPECT_EQ(n, c.expect) << int(c.to);
  }
  lockid_t u(lockid_t::user4_t(1, 2, 3, 4));
  u.truncate(lockid_t::t_user2);
  EXPECT_EQ(u, lockid_t(lockid_t::user2_t(1, 2)));
}

TEST(LockIdDeathTest, TruncateToKvlOrExtentAndParentOfBadName) {
  // Neither a key value nor an extent is an ancestor of a record, so truncating to one is fatal.
  // EXPECT_DEATH runs its statement in a child process, which leaves r unchanged for the second
  // check.
  lockid_t r(rid_t(lpid_t(1, 5, 20), 3));
  EXPECT_DEATH(r.truncate(lockid_t::t_kvl), "Internal error");
  EXPECT_DEATH(r.truncate(lockid_t::t_extent), "Internal error");
  lockid_t p;
  EXPECT_DEATH(lock_m::get_parent(lockid_t(), p), "Internal error");
}

TEST(LockId, ReadUserNamesBack) {
  lockid_t::user2_t u2;
  std::istringstream i("u2(3,42)");
  ASSERT_TRUE(i >> u2);
  EXPECT_EQ(u2.u1, 3);
  EXPECT_EQ(u2.u2, 42u);

  lockid_t::user4_t u4;
  // Dropping the first two characters removes the "L(" wrapper and leaves "u4(...))"; the reader
  // stops at its own closing bracket, and the last one stays unread.
  std::istringstream i4(text(lockid_t(lockid_t::user4_t(65535, 4294967295u, 0, 9))).substr(2));
  ASSERT_TRUE(i4 >> u4);
  EXPECT_EQ(lockid_t(u4), lockid_t(lockid_t::user4_t(65535, 4294967295u, 0, 9)));

  // Refused: u1 beyond 16 bits, a negative number, text cut short. The
  // target keeps its value.
  for (const char* in : {"u1(65536)", "u1(-1)", "u1(", "u2(3,"}) {
    // The starting values 7 and 8 occur in none of the inputs, so a partial write would show.
    // "u2(3," has a readable first number, yet u1 must not become 3.
    lockid_t::user2_t u(7, 8);
    std::istringstream s(in);
    s >> u;
    EXPECT_TRUE(s.fail()) << in;
    EXPECT_EQ(u.u1, 7) << in;
    EXPECT_EQ(u.u2, 8u) << in;
  }
}

TEST(LockId, FactoryAllocatesSingleNamesAndArrays) {
  lockid_t* one = new lockid_t(vid_t(5));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one, lockid_t(vid_t(5)));
  delete one;
  // Checking the last element shows that construction ran through to the end of the array.
  lockid_t* many = new lockid_t[1533];
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many[1532], lockid_t());
  delete[] many;
}

TEST(LockCache, RingKeepsNewestFiveAndSearchesNewestFirst) {
  lock_cache_t<5> c;
  EXPECT_EQ(c.search(lockid_t(vid_t(1))), nullptr);
  EXPECT_EQ(c.ring().front, -1);
  for (uint16_t v = 1; v <= 5; ++v) c.put(lockid_t(vid_t(v)), IS, nullptr);
  EXPECT_EQ(c.ring().cnt, 5);
  // front is the index of the oldest entry and rear that of the newest. Five puts fill slots 0 to
  // 4; the sixth wraps, so rear becomes 0 and front moves on to 1.
  EXPECT_EQ(c.ring().front, 0);
  EXPECT_EQ(c.ring().rear, 4);
  // A sixth entry pushes out the oldest.
  c.put(lockid_t(vid_t(6)), IX, nullptr);
  EXPECT_EQ(c.ring().cnt, 5);
  EXPECT_EQ(c.ring().front, 1);
  EXPECT_EQ(c.ring().rear, 0);
  EXPECT_EQ(c.search(lockid_t(vid_t(1))), nullptr);
  // An assertion that stops the test here, as the next check dereferences the result.
  ASSERT_NE(c.search(lockid_t(vid_t(6))), nullptr);
  EXPECT_EQ(c.search(lockid_t(vid_t(6)))->mode, IX);
  // A newer entry for a name shadows the older one.
  c.put(lockid_t(vid_t(3)), EX, nullptr);
  // Volume 3 was first put with IS in slot 2 and is still there; the new entry went into slot 1.
  // The search must start at rear and walk backwards to meet EX first.
  EXPECT_EQ(c.search(lockid_t(vid_t(3)))->mode, EX);
  // Reset returns the ring to its initial state, with both indexes at -1, and earlier names can no
  // longer be found.
  c.reset();
  EXPECT_EQ(c.ring().cnt, 0);
  EXPECT_EQ(c.ring().front, -1);
  EXPECT_EQ(c.ring().rear, -1);
  EXPECT_EQ(c.search(lockid_t(vid_t(6))), nullptr);
}

}  // namespace
