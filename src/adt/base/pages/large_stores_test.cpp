// Tests of LARGESTORES: naming stores, resolving them through the access
// object, the cache policies, the stored form (its exact bytes, the swapped
// read, and hostile forms refused without a change), the text form under each
// scheme and its refusals, the text into a caller's buffer, and the registry's
// prototype.
#include "large_stores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "test_adts.h"
#include "text_fixture.h"
#include "w_endian.h"
#include "w_testing.h"

namespace {
namespace large_stores_tests {

using Stores = TextTest;
using Bytes = std::vector<char>;

// The filler is left as TV_Fid's own constructor leaves it; a test that needs another value sets
// it afterwards.
TV_Fid fidOf(uint16_t node, uint16_t disk, uint16_t vol, uint32_t store) {
  TV_Fid f;
  f.disk.node = node;
  f.disk.disk = disk;
  f.vol = vol;
  f.store = store;
  return f;
}

// memToDb() without arguments builds the stored form in the object's own buffer, which data() and
// size() then describe. The bytes are copied out, so a form taken before a change can be compared
// with one taken after it. The check is EXPECT because ASSERT cannot be used in a function that
// returns a value.
Bytes storedForm(LargeStoresAdt& s) {
  EXPECT_EQ(s.memToDb(), 0);
  return Bytes(s.data(), s.data() + s.size());
}

// The writer is closed before the stream is read, so the string holds the whole text. The scheme
// decides the quoting and nesting, and a reader must be given the same one to take the text back.
std::string written(LargeStoresAdt& s, const AsciiStream::DelimiterScheme* scheme) {
  std::ostringstream o;
  AsciiWriter w;
  w.attach(o, scheme);
  EXPECT_EQ(s.memToAscii(w), 0);
  w.close();
  return o.str();
}

// The order is the count, then between angle brackets each store's name and file identifier, then
// the chunk counts of the owner and result policies, then the result policy's cache-all flag.
// 65535.65535.0.4294967295 is how a null file identifier is written. Neither policy's initialized
// flag appears in the text.
const char* const kDefaultText =
    "2;<\"$NULL\";\"65535.65535.0.4294967295\";\"$NULL\";\"65535.65535.0.4294967295\";>;<0,0>;"
    "false";

// Resolves every name to its own file and counts the calls.
class FileAccess : public TestAccess {
 public:
  // Stands in for name resolution: the answer goes back through set() on the list, not through the
  // return value. Since set() also fills the stores after i, one call can resolve several stores.
  int storeNameToFid(LargeStoresAdt* s, int i) override {
    // Counting and recording come before the failure check, so refused requests are counted too.
    ++calls;
    lastIndex = i;
    lastName = s->name(i);
    if (fail) return adtSM_ERROR;
    s->set(answer, i);
    return 0;
  }
  TV_Fid answer = fidOf(1, 2, 3, 40);
  bool fail = false;
  int calls = 0;
  int lastIndex = -1;
  std::string lastName;
};

// A stored form written by hand: the count, each store's name and file
// identifier, the two policies.
struct Form {
  // Chooses the byte order of the integers. The helpers swap the value first and then store it
  // big-endian, so the result does not depend on the machine: u32(2) gives 0, 0, 0, 2, or 2, 0, 0,
  // 0 when this is set. Names are bytes and are never swapped.
  bool little = false;
  Bytes b;
  void u32(uint32_t v) {
    char x[4];
    w_be::store32(x, little ? __builtin_bswap32(v) : v);
    b.insert(b.end(), x, x + 4);
  }
  void u16(uint16_t v) {
    char x[2];
    w_be::store16(x, little ? __builtin_bswap16(v) : v);
    b.insert(b.end(), x, x + 2);
  }
  // The field is 80 bytes padded with zeros. A string of 80 or more characters fills it and leaves
  // no terminator, and a zero byte inside the string is kept with whatever follows it.
  void name(const std::string& n) {
    Bytes field(80, 0);
    std::memcpy(field.data(), n.data(), std::min<size_t>(n.size(), 80));
    b.insert(b.end(), field.begin(), field.end());
  }
  // Twelve bytes, with the filler at offset 6. Together with the name, a store takes 92 bytes.
  void fid(const TV_Fid& f, uint16_t filler = 0) {
    u16(f.disk.node);
    u16(f.disk.disk);
    u16(f.vol);
    u16(filler);
    u32(f.store);
  }
  void policy(uint32_t n, uint32_t all, uint32_t init) {
    u32(n);
    u32(all);
    u32(init);
  }
};

TEST_F(Stores, DefaultListHasTwoNullStores) {
  LargeStoresAdt s;
  EXPECT_EQ(s.storeCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(s.name(i), "$NULL");
    EXPECT_EQ(s.isValid(i), 0);
    EXPECT_EQ(s.isTempStore(i), 0);
  }
  // Indexes outside the list answer 0, on either side.
  EXPECT_EQ(s.isValid(2), 0);
  EXPECT_EQ(s.isValid(-1), 0);
  EXPECT_EQ(s.isTempStore(2), 0);
  // 4 bytes of count, 2 * 92 for the stores and 2 * 12 for the policies make 212.
  EXPECT_EQ(s.instanceSize(), 212u);
  EXPECT_EQ(s.getOwnerCachePolicy(), CachePolicy());
  EXPECT_EQ(s.getResultCachePolicy(), CachePolicy());
  EXPECT_EQ(s.myType(), AdtInfo::AttrType(AdtInfo::_LargeStoresAdt));
  EXPECT_FALSE(s.myType().isParameterized());
  EXPECT_EQ(LargeStoresAdt(0).storeCount(), 0);
  // A negative count is taken as zero.
  EXPECT_EQ(LargeStoresAdt(-3).storeCount(), 0);
}

TEST_F(Stores, NamingAStoreNamesTheLaterOnes) {
  LargeStoresAdt s(3);
  // Setting store 1 of three writes stores 1 and 2 and leaves store 0 alone. The prefix comes
  // first in the composed name, joined by a dot.
  s.set("S", "db", 1);
  EXPECT_STREQ(s.name(0), "$NULL");
  EXPECT_STREQ(s.name(1), "db.S");
  EXPECT_STREQ(s.name(2), "db.S");
  EXPECT_EQ(s.isValid(0), 0);
  EXPECT_NE(s.isValid(1), 0);
  EXPECT_EQ(s.isTempStore(1), 1);

  // The reserved names take no prefix.
  s.set(OperatorStoreName, "db", 2);
  EXPECT_STREQ(s.name(2), "$OperatorStore");
  EXPECT_NE(s.isValid(2), 0);
  EXPECT_EQ(s.isTempStore(2), 0);
  // Starting at store 0 overwrites the whole list, so the $OperatorStore name given to store 2
  // above is gone as well.
  s.set(NullStoreName, "db", 0);
  EXPECT_STREQ(s.name(0), "$NULL");
  EXPECT_STREQ(s.name(2), "$NULL");

  // Names are compared exactly.
  s.set("$null", "db", 0);
  EXPECT_STREQ(s.name(0), "db.$null");

  // A composition longer than 79 characters is cut.
  const std::string prefix(50, 'p'), name(49, 'n');
  s.set(name.c_str(), prefix.c_str(), 0);
  EXPECT_EQ(std::string(s.name(0)), (prefix + "." + name).substr(0, 79));
}

TEST_F(Stores, SettingAFileIdentifierSetsTheLaterStores) {
  LargeStoresAdt s(3);
  s.set("x", "db", 0);
  TV_Fid f = fidOf(1, 2, 3, 4);
  // The filler differs from the one in the list, yet the comparison below still holds: equality of
  // file identifiers ignores the filler, and set() does not carry it over.
  f.filler.u = 9;
  s.set(f, 1);
  LargeStoresAdt t(3);
  t.set(f, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.fid(i), f);
    EXPECT_EQ(t.fid(i).filler.u, 0);  // fillers stay
  }
  LargeStoresAdt u(3);
  u.set(f, 1);
  Bytes b = storedForm(u);
  TV_Fid first;
  // Offset 84 is the first store's file identifier: 4 bytes of count and 80 of name come before
  // it. Reading the bytes shows the entry as stored, without going through fid(), which may
  // resolve a null store.
  first.fromBytes(b.data() + 84);
  EXPECT_TRUE(first.isEmpty());
  EXPECT_EQ(u.fid(2), f);
  // Names stay as they were.
  EXPECT_STREQ(s.name(1), "db.x");
}

TEST_F(Stores, FidAsksTheAccessObjectOnlyForANullStore) {
  FileAccess access;
  LargeStoresAdt s(3);
  s.setAccessPtr(&access);
  // Names stores 1 and 2 but gives neither a file identifier, so both are still to be resolved.
  s.set("chunks", "db", 1);
  EXPECT_EQ(s.fid(1), access.answer);
  EXPECT_EQ(access.calls, 1);
  EXPECT_EQ(access.lastIndex, 1);
  EXPECT_EQ(access.lastName, "db.chunks");
  // The access object's set filled store 2 too; store 0 is still null.
  EXPECT_EQ(s.fid(2), access.answer);
  EXPECT_EQ(access.calls, 1);
  access.answer = fidOf(5, 6, 7, 8);
  EXPECT_EQ(s.fid(0), access.answer);
  EXPECT_EQ(access.calls, 2);
  EXPECT_EQ(s.fid(1), fidOf(5, 6, 7, 8));

  // A name the access object cannot resolve leaves the store null.
  LargeStoresAdt t;
  t.setAccessPtr(&access);
  access.fail = true;
  // The store is still named $NULL and the access object is asked all the same: what triggers the
  // request is the null file identifier, not the name. The failed call raises the count from 2 to
  // 3.
  EXPECT_TRUE(t.fid(0).isEmpty());
  EXPECT_EQ(access.calls, 3);
  // Without an access object nothing is asked.
  LargeStoresAdt none;
  EXPECT_TRUE(none.fid(1).isEmpty());
}

TEST_F(Stores, CachePolicies) {
  LargeStoresAdt s;
  // Setting a policy also marks it initialized, and cache-all stays false unless it is passed.
  s.setOwnerCachePolicy(5);
  s.setResultCachePolicy(7, true);
  EXPECT_EQ(s.getOwnerCachePolicy()._numChunks, 5u);
  EXPECT_FALSE(s.getOwnerCachePolicy()._cacheAll);
  EXPECT_TRUE(s.getOwnerCachePolicy()._initialized);
  EXPECT_EQ(s.getResultCachePolicy()._numChunks, 7u);
  EXPECT_TRUE(s.getResultCachePolicy()._cacheAll);
  EXPECT_TRUE(s.getResultCachePolicy()._initialized);

  s.set("a", "db", 0);
  s.set(fidOf(1, 1, 1, 1), 0);
  s.reset();
  EXPECT_EQ(s.storeCount(), 2);
  EXPECT_STREQ(s.name(0), "$NULL");
  // Store 1 had been filled by the set() that started at store 0, so an empty identifier here
  // shows that reset() clears the stores beyond the first too.
  EXPECT_TRUE(s.fid(1).isEmpty());
  EXPECT_EQ(s.getOwnerCachePolicy(), CachePolicy());
  EXPECT_EQ(s.getResultCachePolicy(), CachePolicy());
}

TEST(CachePolicy, StoredFormIsThreeBigEndianWords) {
  CachePolicy p;
  p._numChunks = 0x01020304;
  p._cacheAll = true;
  p._initialized = true;
  char b[12];
  p.toBytes(b);
  // The flags are stored as whole words of value 0 or 1, not as single bytes.
  EXPECT_EQ(Bytes(b, b + 12), (Bytes{1, 2, 3, 4, 0, 0, 0, 1, 0, 0, 0, 1}));
  CachePolicy q;
  ASSERT_TRUE(q.fromBytes(b));
  EXPECT_EQ(q, p);

  const char little[12] = {4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  CachePolicy l;
  ASSERT_TRUE(l.fromSwappedBytes(little));
  EXPECT_EQ(l._numChunks, 0x01020304u);
  EXPECT_TRUE(l._cacheAll);
  EXPECT_FALSE(l._initialized);

  // A flag word other than 0 or 1 is no policy.
  for (int word : {1, 2}) {
    char bad[12] = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    // The low byte of the chosen flag word: byte 7 for cache-all and byte 11 for initialized. The
    // leading chunk count may take any value and is not tested here.
    bad[4 * word + 3] = 2;
    CachePolicy r = p;
    EXPECT_FALSE(r.fromBytes(bad));
    // A refused read must leave the policy as it was, including the chunk count of 9 that precedes
    // the bad flag.
    EXPECT_EQ(r, p);
  }
}

TEST_F(Stores, StoredFormLayout) {
  LargeStoresAdt s(2);
  s.set("names", "db", 0);
  s.set("chunks", "db", 1);
  s.set(fidOf(1, 2, 3, 0x0A0B0C0D), 1);
  s.setOwnerCachePolicy(5);
  s.setResultCachePolicy(7, true);
  const Bytes b = storedForm(s);

  Form want;
  want.u32(2);
  want.name("db.names");
  // The identifier was set from store 1 on, so store 0 is stored with the null one.
  want.fid(TV_Fid());
  want.name("db.chunks");
  want.fid(fidOf(1, 2, 3, 0x0A0B0C0D));
  want.policy(5, 0, 1);
  want.policy(7, 1, 1);
  EXPECT_EQ(b, want.b);
  int len = -1;
  // The temporary buffer lives until the end of the full expression, so the call writes into live
  // memory; only the reported length is looked at afterwards.
  EXPECT_EQ(s.memToDb(const_cast<char*>(std::vector<char>(212).data()), len), 0);
  EXPECT_EQ(len, 212);
  int est = 0;
  EXPECT_EQ(s.estDbSize(est), 0);
  EXPECT_EQ(est, 212);
  EXPECT_EQ(s.estSize(b.data(), static_cast<int>(b.size()), est), 0);
  EXPECT_EQ(est, 212);

  // Starts with more stores than the form holds, so the read has to take its count from the form
  // and shrink the list.
  LargeStoresAdt back(5);
  int n = static_cast<int>(b.size());
  ASSERT_EQ(back.dbToMem(b.data(), n, false), 0);
  // equal() looks only at the count and the file identifiers, so names and policies need their own
  // checks below, and the last comparison of bytes covers the whole.
  EXPECT_TRUE(back.equal(s));
  EXPECT_STREQ(back.name(0), "db.names");
  EXPECT_STREQ(back.name(1), "db.chunks");
  EXPECT_EQ(back.getOwnerCachePolicy(), s.getOwnerCachePolicy());
  EXPECT_EQ(back.getResultCachePolicy(), s.getResultCachePolicy());
  EXPECT_EQ(storedForm(back), b);

  // No stores: the count and the two policies.
  s.allocStores(-3);
  EXPECT_EQ(s.storeCount(), 0);
  Form empty;
  empty.u32(0);
  empty.policy(5, 0, 1);
  empty.policy(7, 1, 1);
  EXPECT_EQ(storedForm(s), empty.b);
}

TEST_F(Stores, StoredFormTakesFillersAndDropsBytesAfterTheName) {
  Form f;
  f.u32(1);
  // The explicit length is needed, as a string built from the literal alone would end at the zero
  // byte and lose the stale characters after it.
  f.name(std::string("ab\0stale", 8));
  f.fid(fidOf(1, 2, 3, 4), 0xBEEF);
  f.policy(0, 0, 0);
  f.policy(0, 0, 0);
  LargeStoresAdt s;
  int n = static_cast<int>(f.b.size());
  ASSERT_EQ(s.dbToMem(f.b.data(), n, false), 0);
  EXPECT_STREQ(s.name(0), "ab");
  EXPECT_EQ(s.fid(0).filler.u, 0xBEEF);
  // Writing the list again gives a name field that is zero after "ab", so leftovers of a received
  // form are not passed on, while the filler is.
  const Bytes b = storedForm(s);
  Bytes field(80, 0);
  field[0] = 'a';
  field[1] = 'b';
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 84), field);
  // The filler lies at 4 + 80 + 6 = 90.
  EXPECT_EQ(w_be::load16(b.data() + 90), 0xBEEF);
}

TEST_F(Stores, HostileStoredFormsAreRefusedAndChangeNothing) {
  // The count written and the number of stores that follow are separate arguments, so a form can
  // claim more or fewer stores than it carries.
  auto form = [](int32_t count, int stores) {
    Form f;
    f.u32(static_cast<uint32_t>(count));
    for (int i = 0; i < stores; ++i) {
      f.name("db.s");
      f.fid(fidOf(1, 1, 1, 1));
    }
    f.policy(0, 0, 0);
    f.policy(0, 0, 0);
    return f.b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  Bytes noNul = form(1, 1);
  // Overwrites the whole name field of the only store, terminator included.
  std::memset(noNul.data() + 4, 'x', 80);
  Bytes badFlag = form(1, 1);
  // Past the count and one store, byte 7 is the low byte of the owner policy's cache-all word.
  badFlag[4 + 92 + 7] = 2;
  Bytes badInit = form(0, 0);
  // With no stores, the result policy starts at 4 + 12 = 16 and byte 11 ends its initialized word.
  badInit[16 + 11] = 7;
  const Bytes two = form(2, 2);
  // Two cases rest on arithmetic. With a count of 2^30, 92 * 2^30 is a multiple of 2^32, so a size
  // computed in 32 bits would come out as 28, the exact length of the form; the size must be
  // computed wider. With a count of 0, one byte more or less than 28 is refused, so the length
  // must match exactly, not merely suffice.
  struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"count 0, 27 bytes", cut(form(0, 0), 27)},
      {"count 0, 29 bytes",
       [&] {
         Bytes b = form(0, 0);
         b.push_back(0);
         return b;
       }()},
      {"count 2, 211 bytes", cut(two, 211)},
      {"count 2, 213 bytes",
       [&] {
         Bytes b = two;
         b.push_back(0);
         return b;
       }()},
      {"count 3, bytes of 2",
       [&] {
         Bytes b = two;
         b[3] = 3;
         return b;
       }()},
      {"count -1", form(-1, 0)},
      {"count INT_MIN", form(INT32_MIN, 0)},
      {"count INT_MAX", form(INT32_MAX, 0)},
      {"count giving 28 bytes modulo 2^32", form(1 << 30, 0)},
      {"no count", Bytes{0, 0}},
      {"empty", Bytes{}},
      {"name without a terminator", noNul},
      {"cache-all word 2", badFlag},
      {"initialized word 7", badInit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The list starts with a name, file identifiers and a policy that differ from the defaults, so
    // a read that changed or cleared part of it before refusing would show in the comparison of
    // stored forms.
    LargeStoresAdt s(3);
    s.set("keep", "db", 0);
    s.set(fidOf(7, 7, 7, 7), 0);
    s.setOwnerCachePolicy(3);
    const Bytes before = storedForm(s);
    // Clears the error left by the previous case, so the code checked below comes from this one.
    em.Reset();
    int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(s.dbToMem(c.bytes.empty() ? nullptr : c.bytes.data(), n, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(em.GetUserErrorCode(), -8006);
    EXPECT_EQ(storedForm(s), before);
    // The length is set again so the second read starts from the full size, whatever the first did
    // with the variable.
    n = static_cast<int>(c.bytes.size());
    // The leading 1 asks for the swapped read. These big-endian forms then mean something else, a
    // count of 2 becoming 33554432 for instance, but each must still be refused without touching
    // the list.
    EXPECT_EQ(s.deLinearize(1, c.bytes.empty() ? nullptr : c.bytes.data(), n, false),
              adtCORRUPT_ADT_DATA);
    EXPECT_EQ(storedForm(s), before);
  }
  // Two stores in 212 bytes are read.
  LargeStoresAdt s;
  int n = static_cast<int>(two.size());
  EXPECT_EQ(s.dbToMem(two.data(), n, false), 0);
  EXPECT_STREQ(s.name(1), "db.s");

  // A count no stored form can have is refused by estSize too.
  int size = 0;
  for (int32_t c : {-1, INT32_MAX, LargeStoresAdt::kMaxStores + 1}) {
    Bytes b = form(c, 0);
    EXPECT_EQ(s.estSize(b.data(), static_cast<int>(b.size()), size), adtCORRUPT_ADT_DATA) << c;
  }
  // Three stores are claimed and none follow. estSize works from the count alone and gives 4 + 3 *
  // 92 + 24 = 304, so a good estimate does not mean the bytes are a valid form.
  Bytes three = form(3, 0);
  EXPECT_EQ(s.estSize(three.data(), 3, size), adtCORRUPT_ADT_DATA) << "the count cut short";
  EXPECT_EQ(s.estSize(three.data(), static_cast<int>(three.size()), size), 0);
  EXPECT_EQ(size, 304);
}

TEST_F(Stores, DeLinearizeReadsALittleEndianSender) {
  Form f;
  f.little = true;
  f.u32(2);
  f.name("db.dir");
  f.fid(fidOf(1, 2, 3, 0x01020304), 0x5555);
  f.name("$OperatorStore");
  f.fid(TV_Fid());
  f.policy(9, 0, 1);
  // Read without swapping, this chunk count would come out as 1, so it tells the two byte orders
  // apart.
  f.policy(0x01000000, 1, 1);
  LargeStoresAdt s;
  int n = static_cast<int>(f.b.size());
  ASSERT_EQ(s.deLinearize(1, f.b.data(), n, false), 0);
  ASSERT_EQ(s.storeCount(), 2);
  EXPECT_STREQ(s.name(0), "db.dir");
  EXPECT_STREQ(s.name(1), "$OperatorStore");
  EXPECT_EQ(s.fid(0), fidOf(1, 2, 3, 0x01020304));
  // The swapped read does not keep the sender's filler of 0x5555, whereas dbToMem keeps the one it
  // reads.
  EXPECT_EQ(s.fid(0).filler.u, 0);
  EXPECT_TRUE(s.fid(1).isEmpty());
  EXPECT_EQ(s.getOwnerCachePolicy()._numChunks, 9u);
  EXPECT_EQ(s.getResultCachePolicy()._numChunks, 0x01000000u);
  EXPECT_TRUE(s.getResultCachePolicy()._cacheAll);

  // Read as our own order, the same bytes are a count of 2^25.
  em.Reset();
  n = static_cast<int>(f.b.size());
  EXPECT_EQ(s.deLinearize(0, f.b.data(), n, false), adtCORRUPT_ADT_DATA);
  EXPECT_NE(internal().find("called "), std::string::npos);
  // The refused read leaves the list from the successful one in place.
  EXPECT_STREQ(s.name(0), "db.dir");
}

TEST_F(Stores, EqualComparesCountAndFileIdentifiersOnly) {
  LargeStoresAdt a, b, three(3);
  // The names and the owner policy now differ while every file identifier is null, and the lists
  // must still compare equal.
  a.set("one", "db", 0);
  b.set("other", "x", 0);
  b.setOwnerCachePolicy(4);
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.notEqual(b));
  EXPECT_TRUE(a.lessOrEqual(b));
  EXPECT_FALSE(a.lessThan(b));
  EXPECT_FALSE(a.equal(three));
  EXPECT_TRUE(a.greaterThan(three));
  EXPECT_FALSE(a.overlap(b));
  b.set(fidOf(1, 2, 3, 4), 1);
  EXPECT_FALSE(a.equal(b));
  a.set(fidOf(1, 2, 3, 4), 1);
  EXPECT_TRUE(a.equal(b));

  TestIntAdt i;
  EXPECT_FALSE(a.equal(i));
  // An object of another class that reports this type's number: the number alone must not be
  // enough for equal() to treat it as a list of stores.
  TestTableAdt pretender(AdtInfo::_LargeStoresAdt);
  EXPECT_FALSE(a.equal(pretender));
}

TEST_F(Stores, CopiesTakeStoresNamesPoliciesAndAccess) {
  TestAccess access;
  LargeStoresAdt a(3);
  a.set("n", "db", 0);
  a.set(fidOf(1, 2, 3, 4), 2);
  a.setResultCachePolicy(6, true);
  a.setAccessPtr(&access);
  // Copy construction and assignment do not take the null flag over, but clone() does, as the
  // checks below show.
  a.setNullFlag(true);

  LargeStoresAdt b(a);
  LargeStoresAdt c;
  c = a;
  for (LargeStoresAdt* x : {&b, &c}) {
    EXPECT_EQ(x->storeCount(), 3);
    EXPECT_STREQ(x->name(2), "db.n");
    EXPECT_TRUE(x->equal(a));
    EXPECT_EQ(x->getResultCachePolicy(), a.getResultCachePolicy());
    EXPECT_EQ(x->getAccessPtr(), &access);
    EXPECT_FALSE(x->isNull());
  }
  // Assigning a list to itself must not release the stores it is about to copy from.
  c = c;
  EXPECT_STREQ(c.name(0), "db.n");

  // Through the stored form, as the registry's copies go.
  std::unique_ptr<baseAdt> d(a.clone());
  auto* dl = dynamic_cast<LargeStoresAdt*>(d.get());
  ASSERT_NE(dl, nullptr);
  EXPECT_TRUE(dl->equal(a));
  EXPECT_STREQ(dl->name(1), "db.n");
  EXPECT_TRUE(dl->isNull());
  // dupBaseType() gives a new default list with two stores, not one shaped like the three-store
  // original.
  std::unique_ptr<baseAdt> fresh(a.dupBaseType());
  auto* fl = dynamic_cast<LargeStoresAdt*>(fresh.get());
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->storeCount(), 2);
  EXPECT_STREQ(fl->name(0), "$NULL");
}

TEST_F(Stores, TextFormUnderEachScheme) {
  LargeStoresAdt s;
  EXPECT_EQ(written(s, &AsciiStream::tarv_string), kDefaultText);
  const std::string nested = std::string("<") + kDefaultText + ">";
  // Removes the last six characters, the word false and the closing bracket, and puts them back
  // with the word in quotes: this scheme quotes the flag and encloses the whole value in brackets.
  const std::string quoted = nested.substr(0, nested.size() - 6) + "\"false\">";
  EXPECT_EQ(written(s, &AsciiStream::tarv_loadfiles), quoted);

  // Inside another value's string form the embedded scheme applies.
  std::ostringstream o;
  AsciiWriter w;
  w.attach(o, &AsciiStream::tarv_string);
  {
    // While the outer conversion is open, the list is written as a nested value. The block ends
    // that conversion before the writer is closed.
    AsciiConversion outer(w, "OuterAdt");
    EXPECT_EQ(s.memToAscii(w), 0);
  }
  w.close();
  EXPECT_EQ(o.str(), quoted);

  LargeStoresAdt none(0);
  EXPECT_EQ(written(none, &AsciiStream::tarv_string), "0;<0,0>;false");
  // A null list is written as the null word alone, with no count and no policies.
  none.setNullFlag(true);
  EXPECT_EQ(written(none, &AsciiStream::tarv_string), "__NULL__");
}

TEST_F(Stores, TextReadsBackIntoAnEqualList) {
  {
    LargeStoresAdt s(3);
    // A policy set beforehand must be replaced by the 0 in the text, not kept.
    s.setOwnerCachePolicy(9);
    AsciiReader r(kDefaultText);
    ASSERT_EQ(s.asciiToMem(r), 0);
    EXPECT_EQ(s.storeCount(), 2);
    EXPECT_TRUE(s.equal(LargeStoresAdt()));
    EXPECT_STREQ(s.name(0), "$NULL");
    EXPECT_STREQ(s.name(1), "$NULL");
    for (const CachePolicy& p : {s.getOwnerCachePolicy(), s.getResultCachePolicy()}) {
      EXPECT_EQ(p._numChunks, 0u);
      // Reading text marks both policies initialized even though the default list that produced it
      // had them uninitialized. A round trip through text is therefore not exact for such
      // policies, unlike one through the stored form.
      EXPECT_TRUE(p._initialized);
      EXPECT_FALSE(p._cacheAll);
    }
  }
  for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
    LargeStoresAdt s(3);
    s.set("dir", "db", 0);
    // The quotes inside the name have to be escaped by the writer and restored by the reader under
    // both schemes.
    s.set("chunks \"q\"", "db", 1);
    s.set(OperatorStoreName, "db", 2);
    s.set(fidOf(1, 2, 3, 4), 0);
    s.set(fidOf(5, 6, 7, 8), 1);
    s.setOwnerCachePolicy(11);
    s.setResultCachePolicy(12, true);
    // The text after the value checks that the reader stops right at its end and leaves even the
    // blank unread.
    const std::string t = written(s, scheme) + " rest";
    SCOPED_TRACE(t);
    std::istringstream in(t);
    AsciiReader r(in);
    r.set_delimiter_scheme(scheme);
    LargeStoresAdt back;  // two stores: reallocated to three
    ASSERT_EQ(back.asciiToMem(r), 0);
    ASSERT_EQ(back.storeCount(), 3);
    EXPECT_TRUE(back.equal(s));
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(back.name(i), s.name(i));
    EXPECT_EQ(back.getResultCachePolicy(), s.getResultCachePolicy());
    EXPECT_EQ(back.getOwnerCachePolicy(), s.getOwnerCachePolicy());
    EXPECT_EQ(rest(r), " rest");
  }
  // White space between the parts is skipped.
  LargeStoresAdt s;
  AsciiReader r("  1 ; < \"db.x\" ; \"1.2.3.4\" ; > ; < 3 , 4 > ; true");
  ASSERT_EQ(s.asciiToMem(r), 0);
  ASSERT_EQ(s.storeCount(), 1);
  EXPECT_STREQ(s.name(0), "db.x");
  EXPECT_EQ(s.fid(0), fidOf(1, 2, 3, 4));
  EXPECT_EQ(s.getOwnerCachePolicy()._numChunks, 3u);
  EXPECT_EQ(s.getResultCachePolicy()._numChunks, 4u);
  EXPECT_TRUE(s.getResultCachePolicy()._cacheAll);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

TEST_F(Stores, BadTextsAreRefused) {
  const std::string longName(80, 'n');
  // A count of 23342214 would need 23342214 * 92 + 28 = 2147483716 bytes, more than an int can
  // hold, so it is refused as soon as it is read. An rc of 0 in the table means that any failure
  // code will do, and a null why that the message is not checked.
  struct {
    const char* what;
    std::string text;
    int rc;
    const char* why;
  } cases[] = {
      {"name of 80 characters", "1;<\"" + longName + "\";\"1.2.3.4\";>;<0,0>;false",
       adtINPUT_DATA_CORRUPT, "Chunk too long"},
      {"file identifier not a number", "1;<\"a\";\"1.2.x.4\";>;<0,0>;false", adtINPUT_DATA_CORRUPT,
       "Bad file identifier"},
      {"file identifier of three numbers", "1;<\"a\";\"1.2.3\";>;<0,0>;false",
       adtINPUT_DATA_CORRUPT, "Bad file identifier"},
      {"file identifier with more after it", "1;<\"a\";\"1.2.3.4.5\";>;<0,0>;false",
       adtINPUT_DATA_CORRUPT, "Bad file identifier"},
      {"count beyond any stored form", "23342214;<", adtINPUT_DATA_CORRUPT, "Too many stores"},
      {"count not a number", "x;<>;<0,0>;false", adtBAD_INTEGER, nullptr},
      {"cache flag not a word", "0;<0,0>;maybe", adtBAD_BOOLEAN, nullptr},
      {"ends early", "2;<\"a\";", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    em.Reset();
    LargeStoresAdt s;
    // Gives the list a policy so the check after the failed read can show it was cleared. Unlike
    // dbToMem, which changes nothing when it refuses, asciiToMem may leave the list altered.
    s.setOwnerCachePolicy(5);
    {
      AsciiReader r(c.text.c_str());
      const int rc = s.asciiToMem(r);
      if (c.rc != 0)
        EXPECT_EQ(rc, c.rc);
      else
        EXPECT_NE(rc, 0);
      if (c.why != nullptr) {
        EXPECT_NE(std::string(r.error().Text()).find(c.why), std::string::npos);
      }
      r.clear_error();
    }
    EXPECT_NE(internal().find("called "), std::string::npos);
    // The policies stay cleared and no name is left cut or unterminated.
    EXPECT_FALSE(s.getOwnerCachePolicy()._initialized);
    for (int i = 0; i < s.storeCount(); ++i) {
      EXPECT_LT(std::strlen(s.name(i)), 80u);
      // An overlong name must be refused outright, not kept as its first 79 characters.
      EXPECT_NE(std::string(s.name(i)), longName.substr(0, 79));
    }
  }
  // A bad file identifier leaves its store null; a count alone allocates
  // nothing beyond a few stores.
  LargeStoresAdt s;
  AsciiReader r("1;<\"a\";\"1.2.x.4\";>;<0,0>;false");
  EXPECT_NE(s.asciiToMem(r), 0);
  EXPECT_TRUE(s.fid(0).isEmpty());
  r.clear_error();
  // This count is small enough to be accepted, since its stored form would fit in an int, so the
  // read fails only when the text runs out. Memory must grow with the stores actually read, or a
  // few characters could demand almost two gigabytes.
  AsciiReader big("20000000;<\"a\";");
  EXPECT_NE(s.asciiToMem(big), 0);
  EXPECT_LE(s.storeCount(), 16);
  big.clear_error();
}

TEST_F(Stores, ManyStoresReadFromText) {
  LargeStoresAdt s(40);
  // The stores are set in ascending order because each set() overwrites the later ones; going
  // downwards would end with store 0's values everywhere.
  for (int i = 0; i < 40; ++i) {
    s.set(w_testing::numbered("s", i).c_str(), "db", i);
    s.set(fidOf(1, 1, 1, static_cast<uint32_t>(i)), i);
  }
  const std::string t = written(s, &AsciiStream::tarv_string);
  // Starts from a single store and must grow to 40, past the 16 that a bare count may allocate in
  // the test above, without losing the stores already read.
  LargeStoresAdt back(1);
  AsciiReader r(t.c_str());
  ASSERT_EQ(back.asciiToMem(r), 0);
  ASSERT_EQ(back.storeCount(), 40);
  EXPECT_TRUE(back.equal(s));
  for (int i = 0; i < 40; ++i) EXPECT_STREQ(back.name(i), s.name(i));
}

TEST_F(Stores, PrintShowsStoresAndPolicies) {
  LargeStoresAdt s;
  s.set("x", "db", 1);
  s.setOwnerCachePolicy(3);
  s.setResultCachePolicy(4, true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.print("ls"), 0);
  // The brackets hold the owner and result chunk counts, and the word after them is the result
  // policy's cache-all flag, as in the text form.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ls : \n    $NULL 65535.65535.0.4294967295\n    db.x 65535.65535.0.4294967295\n"
            " [3, 4] TRUE\n");
  LargeStoresAdt d;
  testing::internal::CaptureStdout();
  d.print("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " : \n    $NULL 65535.65535.0.4294967295\n    $NULL 65535.65535.0.4294967295\n"
            " [0, 0] FALSE\n");
}

TEST_F(Stores, TextIntoACallersBuffer) {
  LargeStoresAdt s;
  const size_t n = std::strlen(kDefaultText);
  ASSERT_EQ(n, 86u);
  // One byte more than the text, for the terminator: 87 in all.
  std::vector<char> buf(n + 1, 'z');
  EXPECT_EQ(s.memToPGStr(buf.data(), static_cast<int32_t>(buf.size()), false), 0);
  EXPECT_STREQ(buf.data(), kDefaultText);
  std::vector<char> tv(200);
  EXPECT_EQ(s.memToTVStr(tv.data(), 200, nullptr, false), 0);
  EXPECT_STREQ(tv.data(), kDefaultText);

  em.Reset();
  // Room for all 86 characters but not for the terminator. The call must refuse and leave the
  // buffer untouched rather than write a cut text.
  std::vector<char> small(n, 'z');
  EXPECT_EQ(s.memToPGStr(small.data(), static_cast<int32_t>(n), false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(small[0], 'z');
  EXPECT_EQ(em.GetUserErrorCode(), -8014);
  EXPECT_EQ(s.memToTVStr(small.data(), static_cast<int32_t>(n), nullptr, false),
            adtPGSTR_BUF_OVERFLOW);
  EXPECT_NE(internal().find("called "), std::string::npos);
  EXPECT_EQ(s.memToPGStr(small.data(), 0, false), adtPGSTR_BUF_OVERFLOW);

  LargeStoresAdt none(0);
  // 13 characters and the terminator fit exactly.
  char b14[14];
  EXPECT_EQ(none.memToPGStr(b14, sizeof b14, false), 0);
  EXPECT_STREQ(b14, "0;<0,0>;false");
}

TEST_F(Stores, RegistryMakesLists) {
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(AdtInfo::_LargeStoresAdt));
  TestAccess access;
  // The registry hands this pointer to the lists it makes, so it is set before the instance is
  // asked for.
  tarvAdtInfo.setAccessPtr(&access);
  baseAdt* v = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), v), 0);
  // getInstance returns an object the caller must delete, and the holder does so even when an
  // ASSERT leaves the test early.
  std::unique_ptr<baseAdt> hold(v);
  auto* s = dynamic_cast<LargeStoresAdt*>(v);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->storeCount(), 2);
  EXPECT_EQ(s->getAccessPtr(), &access);
  EXPECT_FALSE(tarvAdtInfo.isLarge(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt)));
  EXPECT_FALSE(tarvAdtInfo.isHashable(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt)));
  // The start-up check passes without naming it; the scalar, spatial, array
  // and text types' libraries, which this program does not link, count as not
  // built here.
  std::vector<int> notBuilt(kTypesNotBuiltYet, kTypesNotBuiltYet + kTypesNotBuiltYetCount);
  for (int t : {AdtInfo::_Int4Adt,       AdtInfo::_RealAdt,       AdtInfo::_BoolAdt,
                AdtInfo::_StringAdt,     AdtInfo::_Int2Adt,       AdtInfo::_Int1Adt,
                AdtInfo::_Int8Adt,       AdtInfo::_DecAdt,        AdtInfo::_DateAdt,
                AdtInfo::_TimeAdt,       AdtInfo::_TimestampAdt,  AdtInfo::_HistAdt,
                AdtInfo::_PointAdt,      AdtInfo::_RectangleAdt,  AdtInfo::_ClosedPolygonAdt,
                AdtInfo::_UInt1ArrayAdt, AdtInfo::_UInt2ArrayAdt, AdtInfo::_Int4ArrayAdt,
                AdtInfo::_Int4OneDArray, AdtInfo::_CharOneDArray, AdtInfo::_PolyLineAdt,
                AdtInfo::_CircleAdt,     AdtInfo::_SCPolygonAdt,  AdtInfo::_BlobAdt,
                AdtInfo::_ClobAdt,       AdtInfo::_TextAdt, AdtInfo::_Raster8bAdt, AdtInfo::_Raster16bAdt, AdtInfo::_Raster24bAdt, AdtInfo::_GifAdt, AdtInfo::_VideoAdt, AdtInfo::_AudioAdt, AdtInfo::_Dicom3Adt, AdtInfo::_Video1Adt, AdtInfo::_Video2Adt, AdtInfo::_UrlAdt})
    notBuilt.push_back(t);
  std::ostringstream log;
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt.data(), static_cast<int>(notBuilt.size())), 0);
  EXPECT_EQ(log.str().find("LARGESTORES"), std::string::npos);
}

}  // namespace large_stores_tests
}  // namespace
