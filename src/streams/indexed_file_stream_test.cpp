// Tests of the indexed file stream: B+-tree scans of INT and STRING keys
// with one bound and with two as a table of cases, the refused operators,
// types and index kinds, the equality-only rule of indexes with modified
// key-value locking, R-tree overlap scans, record ids, and elements that are
// not record ids.
#include "indexed_file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dec_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "rid_element.h"
#include "stream_fixture.h"
#include "string_adt.h"

namespace {
namespace indexed_file_stream_tests {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::record;
using stream_testing::StreamTest;
using Op = AdtInfo::Operators;

// A record whose bytes 4 to 7 hold n, so a tuple names its key.
Bytes keyed(int32_t n) {
  Bytes b = record(24, static_cast<uint32_t>(n));
  // keyOf reads the same offset with the matching load32. Both sides cast through uint32_t, so a
  // negative tag such as -400 comes back unchanged.
  w_be::store32(b.data() + 4, static_cast<uint32_t>(n));
  return b;
}
int32_t keyOf(const Tuple& t) { return static_cast<int32_t>(w_be::load32(t.body() + 4)); }

// Builds a file and an index, links the two and reads them back through the stream. build or
// buildRtree must come first: they create the file and an empty index and store the records, whose
// ids addKey and addBox then look up by position. scan opens a stream for one or two bounds and
// drain collects its tags. ids and stored only grow, so a body that builds twice clears them in
// between.
class IndexedFileStreamTest : public StreamTest {
 protected:
  // A file of one record per entry of tags, and a B+-tree (key description
  // desc, locking cc) holding keys[i] for record i, or an R-tree of
  // boxes[i]. ids maps each record id to its tag.
  void build(const std::vector<int32_t>& tags, const char* desc, smlevel_0::concurrency_t cc) {
    file = newFile();
    SM_EXPECT_OK(
        os_m::create_index(env.vid, sinfo_s::t_btree, smlevel_3::t_regular, desc, cc, index));
    // The records are stored but the index stays empty; each test enters the keys it wants, or
    // none.
    store(tags);
  }
  void buildRtree(const std::vector<int32_t>& tags) {
    file = newFile();
    // The 2 is the number of dimensions, the same as in the key box with which the stream reads
    // R-tree entries.
    SM_EXPECT_OK(os_m::create_md_index(env.vid, sinfo_s::t_rtree, smlevel_3::t_regular, index, 2));
    store(tags);
  }
  void store(const std::vector<int32_t>& tags) {
    std::vector<Bytes> bodies;
    for (int32_t tag : tags) bodies.push_back(keyed(tag));
    // The ids are taken to come back in the order of the bodies: rids[i] belongs to tags[i], and
    // later to the key or box entered for position i.
    const std::vector<rid_t> rids = fill(file, bodies);
    for (size_t i = 0; i < rids.size(); ++i) {
      ids.emplace_back(rids[i], tags[i]);
      stored.push_back(rids[i]);
    }
  }
  static void element(const rid_t& rid, unsigned char* el) { storeRidElement(rid, el); }
  void addKey(const baseAdt& value, size_t i) {
    AdtKey key;
    // The key is encoded by the same indexKey that the stream calls for its bounds, so entries and
    // bounds are compared in one form.
    ASSERT_EQ(value.indexKey(key), 0);
    unsigned char el[kRidElementBytes];
    element(stored[i], el);
    SM_EXPECT_OK(
        os_m::create_assoc(index, cvec_t(key.getValue(), key.getLen()), cvec_t(el, sizeof el)));
  }
  void addBox(const TarvRectangle& box, size_t i) {
    unsigned char el[kRidElementBytes];
    element(stored[i], el);
    SM_EXPECT_OK(os_m::create_md_assoc(index, box, cvec_t(el, sizeof el)));
  }
  // Reads the stream to its end: the tags of the tuples, each checked to
  // come with its own record id.
  std::vector<int32_t> drain(IndexedFileStream& s) {
    std::vector<int32_t> out;
    for (;;) {
      Tuple t;
      bool eof = false;
      const int rc = s.getNextTuple(t, eof);
      EXPECT_EQ(rc, 0) << errors();
      // The size limit ends a scan that never reports its end: at most 101 tags are collected,
      // enough to differ from any expected list here. Tests with more rows need a loop of their
      // own.
      if (rc != 0 || eof || out.size() > 100) break;
      out.push_back(keyOf(t));
      // The search goes by record id, not by tag, because two records may carry the same tag; the
      // id found must then lead back to the tag just read from the tuple.
      const auto it = std::find_if(ids.begin(), ids.end(),
                                   [&](const auto& p) { return p.first == s.getRid(); });
      EXPECT_TRUE(it != ids.end() && it->second == out.back()) << "record id of " << out.back();
    }
    return out;
  }

  // The tags a B+-tree scan of the index delivers: one bound (op2 _noop)
  // or two.
  std::vector<int32_t> scan(AdtInfo::_AttrType t, Op op1, const baseAdt& v1, Op op2,
                            const baseAdt& v2) {
    IndexedFileStream s;
    const AdtInfo::AttrType type(t);
    // _noop as op2 selects the one-bound open, and v2 is then ignored. Otherwise the two-bound
    // open is called, which takes no index kind.
    const int rc = op2 == AdtInfo::_noop ? s.open(index, type, op1, v1, IndexedFileStream::BTree)
                                         : s.open(index, type, op1, op2, v1, v2);
    EXPECT_EQ(rc, 0) << errors();
    EXPECT_EQ(s.isOpen, rc == 0 ? 1 : 0);
    // -1 is in no expected list, so a failed open also fails the comparison, even where the row
    // expects no tuples.
    return rc == 0 ? drain(s) : std::vector<int32_t>{-1};
  }

  stid_t file;
  stid_t index;
  std::vector<std::pair<rid_t, int32_t>> ids;
  std::vector<rid_t> stored;
};

std::vector<int32_t> range(int32_t lo, int32_t hi) {
  std::vector<int32_t> v;
  // Both ends are included, and lo above hi gives an empty list.
  for (int32_t i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

struct IntCase {
  const char* name;
  Op op1;
  int32_t v1;
  Op op2;  // _noop: one bound
  int32_t v2;
  std::vector<int32_t> expected;  // in key order
};

TEST_F(IndexedFileStreamTest, BtreeBoundsOnIntKeys) {
  auto with10 = [](std::vector<int32_t> v) {
    // Puts a second 10 beside the first: range(10, 11) becomes 10, 10, 11. The list must already
    // hold a 10, as otherwise the new one would land at the end.
    v.insert(std::find(v.begin(), v.end(), 10), 10);
    return v;
  };
  // The keys are 1 to 20 with 10 held twice. Bounds that meet nothing, such as above 9 and below
  // 10, or from 12 up to 8, are not errors: the open must succeed and the scan deliver no tuple.
  const std::vector<IntCase> cases = {
      {"below 10", AdtInfo::_lt, 10, AdtInfo::_noop, 0, range(1, 9)},
      {"up to 10", AdtInfo::_le, 10, AdtInfo::_noop, 0, with10(range(1, 10))},
      {"above 10", AdtInfo::_gt, 10, AdtInfo::_noop, 0, range(11, 20)},
      {"from 10", AdtInfo::_ge, 10, AdtInfo::_noop, 0, with10(range(10, 20))},
      {"equal to 10", AdtInfo::_eq, 10, AdtInfo::_noop, 0, {10, 10}},
      {"equal to a missing key", AdtInfo::_eq, 42, AdtInfo::_noop, 0, {}},
      {"below the lowest key", AdtInfo::_lt, 1, AdtInfo::_noop, 0, {}},
      {"5 to 9 inclusive", AdtInfo::_ge, 5, AdtInfo::_le, 9, range(5, 9)},
      {"5 to 9 exclusive", AdtInfo::_gt, 5, AdtInfo::_lt, 9, range(6, 8)},
      {"from 5 below 9", AdtInfo::_ge, 5, AdtInfo::_lt, 9, range(5, 8)},
      {"above 9 up to 11", AdtInfo::_gt, 9, AdtInfo::_le, 11, with10(range(10, 11))},
      {"an empty range", AdtInfo::_gt, 9, AdtInfo::_lt, 10, {}},
      {"a crossed range", AdtInfo::_ge, 12, AdtInfo::_le, 8, {}},
      {"equal on both sides", AdtInfo::_eq, 7, AdtInfo::_eq, 7, {7}},
      {"negative and large bounds", AdtInfo::_ge, -1000, AdtInfo::_le, 1 << 30,
       with10(range(1, 20))},
  };
  inXct([&] {
    std::vector<int32_t> tags = range(1, 20);
    // Its record comes last in the file, at position 20, while its key belongs in the middle, so
    // results in file order would not match the expected lists.
    tags.push_back(10);  // a second record under key 10
    build(tags, "i4", smlevel_0::t_cc_kvl);
    // Record i is entered under its own tag, so the tags read back are the keys the scan went
    // through.
    for (size_t i = 0; i < tags.size(); ++i) addKey(Int4Adt(tags[i]), i);
    for (const IntCase& c : cases) {
      EXPECT_EQ(scan(AdtInfo::_Int4Adt, c.op1, Int4Adt(c.v1), c.op2, Int4Adt(c.v2)), c.expected)
          << c.name;
    }
  });
}

// Whole keys of each numeric type, negative, zero and positive, over
// several leaves: every operator and open end, bounds at the lowest and the
// highest key and on keys held twice, and ranges across zero. A key type
// compared without its sign, or an open end that does not sort below the
// negative keys, loses rows here.
TEST_F(IndexedFileStreamTest, BtreeBoundsOnSignedKeysOfEveryNumericTypeAcrossLeaves) {
  // value maps k to a key of the type. Since it rises strictly, comparing two values of k predicts
  // how the stored keys compare. For k = -137 the keys are -137000, -1370000000000, -34.25 and
  // -959, so the BIGINT ones do not fit in 32 bits.
  struct KeyType {
    const char* name;
    AdtInfo::_AttrType type;
    std::function<std::unique_ptr<baseAdt>(int32_t)> value;  // strictly rising in k
  };
  const std::vector<KeyType> types = {
      {"INT", AdtInfo::_Int4Adt, [](int32_t k) { return std::make_unique<Int4Adt>(k * 1000); }},
      {"BIGINT", AdtInfo::_Int8Adt,
       [](int32_t k) { return std::make_unique<Int8Adt>(k * 10000000000LL); }},
      {"REAL", AdtInfo::_RealAdt, [](int32_t k) { return std::make_unique<RealAdt>(k * 0.25); }},
      {"DECIMAL", AdtInfo::_DecAdt, [](int32_t k) { return std::make_unique<DecAdt>(k * 7LL); }},
  };
  // 801 values of k, of which the nine multiples of 100 are held twice: 810 entries for each type.
  constexpr int32_t kLow = -400, kHigh = 400;
  std::vector<int32_t> tags;
  for (int32_t k = kLow; k <= kHigh; ++k) {
    tags.push_back(k);
    // The second copy goes right behind the first, so tags stays in key order and the expected
    // rows need no sorting.
    if (k % 100 == 0) tags.push_back(k);  // a key held twice
  }
  // The reference the scans are measured against, worked out on plain integers. The default branch
  // stands for _ge, so an operator outside the five used below would be judged wrongly.
  auto holds = [](Op op, int32_t k, int32_t b) {
    switch (op) {
      case AdtInfo::_eq:
        return k == b;
      case AdtInfo::_lt:
        return k < b;
      case AdtInfo::_le:
        return k <= b;
      case AdtInfo::_gt:
        return k > b;
      default:
        return k >= b;
    }
  };
  struct Bounds {
    Op op1;
    int32_t v1;
    Op op2;  // _noop: one bound
    int32_t v2;
  };
  std::vector<Bounds> cases;
  // Five operators with eight bounds give 40 one-bound cases. The bounds -400, -100, 0, 100 and
  // 400 fall on keys held twice, -137, -1 and 1 on keys held once.
  for (Op op : {AdtInfo::_eq, AdtInfo::_lt, AdtInfo::_le, AdtInfo::_gt, AdtInfo::_ge})
    for (int32_t b : {kLow, -137, -100, -1, 0, 1, 100, kHigh})
      cases.push_back({op, b, AdtInfo::_noop, 0});
  // Above -1 and below 1 leaves just the two entries of 0; above -300 up to -200 gives 101 rows,
  // as -200 is held twice and -300 is left out; from 0 below 0 gives none.
  for (const Bounds& r : std::vector<Bounds>{{AdtInfo::_ge, -100, AdtInfo::_le, 100},
                                             {AdtInfo::_gt, -100, AdtInfo::_lt, 100},
                                             {AdtInfo::_gt, -1, AdtInfo::_lt, 1},
                                             {AdtInfo::_ge, kLow, AdtInfo::_le, kHigh},
                                             {AdtInfo::_gt, -300, AdtInfo::_le, -200},
                                             {AdtInfo::_ge, 0, AdtInfo::_lt, 0}})
    cases.push_back(r);
  for (const KeyType& t : types) {
    SCOPED_TRACE(t.name);
    inXct([&] {
      // build appends to both lists and addKey counts from the front, so without clearing them the
      // new index would point at the records of the previous type.
      ids.clear();
      stored.clear();
      char desc[16] = {};
      // The key description comes from the type itself, so the index is created for the keys that
      // indexKey produces. The value 0 serves only to have an object to ask.
      ASSERT_EQ(t.value(0)->getIndexType(desc, sizeof desc), 0);
      build(tags, desc, smlevel_0::t_cc_kvl);
      for (size_t i = 0; i < tags.size(); ++i) addKey(*t.value(tags[i]), i);
      for (const Bounds& c : cases) {
        std::vector<int32_t> want;
        // A key held twice is in tags twice, so the expected list also checks that neither of its
        // entries is lost.
        for (int32_t k : tags)
          if (holds(c.op1, k, c.v1) && (c.op2 == AdtInfo::_noop || holds(c.op2, k, c.v2)))
            want.push_back(k);
        IndexedFileStream s;
        const AdtInfo::AttrType type(t.type);
        // The bound values are temporaries that are gone once this statement ends, so the reads
        // below have to manage with the keys held in the stream.
        const int rc = c.op2 == AdtInfo::_noop
                           ? s.open(index, type, c.op1, *t.value(c.v1), IndexedFileStream::BTree)
                           : s.open(index, type, c.op1, c.op2, *t.value(c.v1), *t.value(c.v2));
        ASSERT_EQ(rc, 0) << errors();
        std::vector<int32_t> got;
        // drain would stop at about 100 rows, and a case here can deliver all 810. This loop sets
        // its limit just above the number of entries, so a scan that repeats rows still ends and
        // fails the comparison.
        for (;;) {
          Tuple tuple;
          bool eof = false;
          ASSERT_EQ(s.getNextTuple(tuple, eof), 0) << errors();
          if (eof || got.size() > tags.size()) break;
          got.push_back(keyOf(tuple));
        }
        EXPECT_EQ(got, want) << "operators " << c.op1 << " " << c.op2 << " bounds " << c.v1 << " "
                             << c.v2;
      }
    });
  }
}

TEST_F(IndexedFileStreamTest, BtreeBoundsOnStringKeys) {
  const std::vector<std::string> words = {"apple", "banana", "cherry", "date",
                                          std::string(50, 'x') + "1"};
  struct StringCase {
    const char* name;
    Op op1;
    const char* v1;
    Op op2;
    const char* v2;
    std::vector<int32_t> expected;  // positions in words
  };
  // StringCase keeps only the pointer from c_str, so this string must live as long as cases; a
  // temporary inside the table would leave the pointer dangling.
  const std::string longWord = std::string(50, 'x') + "1";
  const std::vector<StringCase> cases = {
      {"from banana", AdtInfo::_ge, "banana", AdtInfo::_noop, "", {1, 2, 3, 4}},
      {"equal to cherry", AdtInfo::_eq, "cherry", AdtInfo::_noop, "", {2}},
      {"between apple and date", AdtInfo::_gt, "apple", AdtInfo::_lt, "date", {1, 2}},
      {"below banana", AdtInfo::_lt, "banana", AdtInfo::_noop, "", {0}},
      {"a long word by its first 40 bytes",
       AdtInfo::_eq,
       longWord.c_str(),
       AdtInfo::_noop,
       "",
       {4}},
  };
  inXct([&] {
    // The tags equal the positions in words, which is what the expected lists hold.
    build({0, 1, 2, 3, 4}, "b*1000", smlevel_0::t_cc_kvl);
    for (size_t i = 0; i < words.size(); ++i) addKey(StringAdt(words[i].c_str()), i);
    for (const StringCase& c : cases) {
      EXPECT_EQ(scan(AdtInfo::_StringAdt, c.op1, StringAdt(c.v1), c.op2, StringAdt(c.v2)),
                c.expected)
          << c.name;
    }
  });
}

TEST_F(IndexedFileStreamTest, RefusedOperatorsTypesAndKinds) {
  // kind is a plain int so that a row can name a kind outside the enumeration. IndexType has a
  // fixed underlying type, so casting 7 to it is well defined and reaches the tarvNO_INDEX branch.
  struct Refusal {
    const char* name;
    Op op1;
    Op op2;  // _noop: one bound
    AdtInfo::_AttrType type;
    int kind;
    int expected;
  };
  const std::vector<Refusal> cases = {
      {"not equal", AdtInfo::_neq, AdtInfo::_noop, AdtInfo::_Int4Adt, 0, tarvBAD_CMP_OPERATOR},
      {"is null", AdtInfo::_isnull, AdtInfo::_noop, AdtInfo::_Int4Adt, 0, tarvBAD_CMP_OPERATOR},
      {"overlap on a B+-tree", AdtInfo::_overlap, AdtInfo::_noop, AdtInfo::_Int4Adt, 0,
       tarvBAD_CMP_OPERATOR},
      {"upper bound first", AdtInfo::_lt, AdtInfo::_gt, AdtInfo::_Int4Adt, 0, tarvBAD_CMP_OPERATOR},
      {"two lower bounds", AdtInfo::_ge, AdtInfo::_gt, AdtInfo::_Int4Adt, 0, tarvBAD_CMP_OPERATOR},
      {"a pair with not equal", AdtInfo::_neq, AdtInfo::_le, AdtInfo::_Int4Adt, 0,
       tarvBAD_CMP_OPERATOR},
      {"a pair with no operator", AdtInfo::_ge, AdtInfo::_isnotnull, AdtInfo::_Int4Adt, 0,
       tarvBAD_CMP_OPERATOR},
      {"a type without B+-tree keys", AdtInfo::_eq, AdtInfo::_noop, AdtInfo::_RectangleAdt, 0,
       tarvINCOMP_BTREE_ATTR},
      {"a range on a type without B+-tree keys", AdtInfo::_ge, AdtInfo::_le, AdtInfo::_RectangleAdt,
       0, tarvINCOMP_BTREE_ATTR},
      {"a type without boxes", AdtInfo::_eq, AdtInfo::_noop, AdtInfo::_Int4Adt, 1,
       tarvINCOMP_RTREE_ATTR},
      {"an unknown index kind", AdtInfo::_eq, AdtInfo::_noop, AdtInfo::_Int4Adt, 7, tarvNO_INDEX},
  };
  inXct([&] {
    // No keys are entered: every refusal has to come from open, before any entry is read.
    build({1, 2, 3}, "i4", smlevel_0::t_cc_kvl);
    // One integer value serves all rows, even those whose type is a rectangle, because the type is
    // checked before the value is asked for a key or a box.
    const Int4Adt v(2);
    for (const Refusal& c : cases) {
      // Clears what the previous row left, so that errorCode below speaks for this open alone. The
      // same codes recur from row to row, and a leftover one could pass for the expected one.
      clearErrors();
      IndexedFileStream s;
      const AdtInfo::AttrType type(c.type);
      const int rc =
          c.op2 == AdtInfo::_noop
              ? s.open(index, type, c.op1, v, static_cast<IndexedFileStream::IndexType>(c.kind))
              : s.open(index, type, c.op1, c.op2, v, v);
      EXPECT_EQ(rc, c.expected) << c.name;
      EXPECT_EQ(errorCode(), c.expected) << c.name;
      EXPECT_EQ(s.isOpen, 0) << c.name << ": a refused open leaves the stream closed";
      Tuple t;
      bool eof = false;
      // Both readers must test isOpen before touching a scan, as a refused open has created none.
      EXPECT_EQ(s.getNextTuple(t, eof), tarvINDEX_NOT_OPEN) << c.name;
      rid_t r;
      EXPECT_EQ(s.getNextRid(&r, eof), tarvINDEX_NOT_OPEN) << c.name;
    }
  });
}

TEST_F(IndexedFileStreamTest, ModifiedKeyValueLockingIsReadByEqualityOnly) {
  inXct([&] {
    // The only difference from the ordinary B+-tree tests is the locking mode, which open learns
    // from the store's information and not from its arguments.
    build({1, 2, 3, 4}, "i4", smlevel_0::t_cc_modkvl);
    for (size_t i = 0; i < 4; ++i) addKey(Int4Adt(static_cast<int32_t>(i + 1)), i);
    const AdtInfo::AttrType type(AdtInfo::_Int4Adt);
    const Int4Adt two(2), three(3);
    {
      IndexedFileStream s;
      ASSERT_EQ(s.open(index, type, AdtInfo::_eq, three, IndexedFileStream::BTree), 0);
      EXPECT_EQ(drain(s), std::vector<int32_t>{3});
    }
    {
      IndexedFileStream s;
      // A pair of equalities goes through the two-bound open but still yields eq at both ends, so
      // it is allowed like the single equality above.
      ASSERT_EQ(s.open(index, type, AdtInfo::_eq, AdtInfo::_eq, two, two), 0);
      EXPECT_EQ(drain(s), std::vector<int32_t>{2});
    }
    // A single bound becomes a range with an infinite end, _lt 2 for example ge neg_inf and lt 2,
    // so each of these reaches the locking check.
    for (Op op : {AdtInfo::_lt, AdtInfo::_le, AdtInfo::_gt, AdtInfo::_ge}) {
      clearErrors();
      IndexedFileStream s;
      EXPECT_EQ(s.open(index, type, op, two, IndexedFileStream::BTree), tarvBAD_CMP_OPERATOR) << op;
      // An operator without a scan condition returns the same error number; the message shows that
      // it was the locking rule that refused.
      EXPECT_NE(errors().find("read by equality only"), std::string::npos) << errors();
      EXPECT_EQ(s.isOpen, 0);
    }
    IndexedFileStream s;
    EXPECT_EQ(s.open(index, type, AdtInfo::_ge, AdtInfo::_le, two, three), tarvBAD_CMP_OPERATOR);
  });
}

TEST_F(IndexedFileStreamTest, RtreeScansReturnOverlapsWhateverTheOperator) {
  struct BoxCase {
    const char* name;
    TarvRectangle query;
    Op op;
    std::vector<int32_t> expected;  // sorted tags
  };
  // A box's position is its tag. Box 3 is the single point (10, 10), and box 4 lies wholly in the
  // negative range.
  const std::vector<TarvRectangle> boxes = {
      TarvRectangle(0, 0, 10, 10), TarvRectangle(5, 5, 15, 15), TarvRectangle(20, 20, 30, 30),
      TarvRectangle(10, 10, 10, 10), TarvRectangle(-50, -50, -40, -40)};
  // The query from 8 to 12 meets box 0, which ends at 10, box 1, which starts at 5, and the point.
  // The second query shares just the point (15, 5) with box 1, so touching counts as overlap. The
  // gap from 16 to 19 lies between boxes 1 and 2. The operators vary on purpose: _neq would be
  // refused on a B+-tree.
  const std::vector<BoxCase> cases = {
      {"overlapping two boxes and a point", TarvRectangle(8, 8, 12, 12), AdtInfo::_eq, {0, 1, 3}},
      {"touching an edge", TarvRectangle(15, 0, 18, 5), AdtInfo::_lt, {1}},
      {"in a gap", TarvRectangle(16, 16, 19, 19), AdtInfo::_overlap, {}},
      {"over everything", TarvRectangle(-100, -100, 100, 100), AdtInfo::_neq, {0, 1, 2, 3, 4}},
  };
  inXct([&] {
    buildRtree({0, 1, 2, 3, 4});
    for (size_t i = 0; i < boxes.size(); ++i) addBox(boxes[i], i);
    for (const BoxCase& c : cases) {
      IndexedFileStream s;
      const RectangleAdt value(c.query);
      ASSERT_EQ(s.open(index, AdtInfo::AttrType(AdtInfo::_RectangleAdt), c.op, value,
                       IndexedFileStream::RTree),
                0)
          << c.name << errors();
      std::vector<int32_t> got = drain(s);
      // An R-tree promises no order of its entries, so the tags are sorted before they are
      // compared.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.expected) << c.name;
    }
  });
}

TEST_F(IndexedFileStreamTest, RecordIdsTheEndAndClose) {
  inXct([&] {
    build({1, 2, 3}, "i4", smlevel_0::t_cc_kvl);
    for (size_t i = 0; i < 3; ++i) addKey(Int4Adt(static_cast<int32_t>(i + 1)), i);
    IndexedFileStream s;
    // Before the first tuple the stream answers with a default record id.
    EXPECT_EQ(s.getRid(), rid_t());
    ASSERT_EQ(s.open(index, AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::_ge, Int4Adt(1),
                     IndexedFileStream::BTree),
              0);
    EXPECT_EQ(s.isAfileStream(), 1);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(s.getNextTuple(t, eof), 0);
    EXPECT_EQ(s.getRid(), stored[0]);
    // The next id through a buffer of the caller's: getRid stays.
    rid_t r;
    ASSERT_EQ(s.getNextRid(&r, eof), 0);
    EXPECT_FALSE(eof);
    EXPECT_EQ(r, stored[1]);
    EXPECT_EQ(s.getRid(), stored[0]);
    ASSERT_EQ(s.getNextTuple(t, eof), 0);
    // 3 and not 2: getNextRid and getNextTuple move the same scan, so the id read above has used
    // up the second entry.
    EXPECT_EQ(keyOf(t), 3);
    const unsigned char* before = t.body();
    // Two rounds, because the end must be repeatable: asking again after eof is no error and still
    // leaves the tuple alone.
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(s.getNextTuple(t, eof), 0);
      EXPECT_TRUE(eof);
      EXPECT_EQ(t.body(), before) << "the end leaves the tuple as it was";
      EXPECT_EQ(keyOf(t), 3);
    }
    // Reaching the end does not close the stream, so another open is refused until close is
    // called.
    EXPECT_EQ(s.open(index, AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::_ge, Int4Adt(1),
                     IndexedFileStream::BTree),
              tarvINSTREAM_OPEN);
    ASSERT_EQ(s.close(), 0);
    // close leaves the scan object in place, so it is the isOpen test that stops these reads.
    EXPECT_EQ(s.getNextTuple(t, eof), tarvINDEX_NOT_OPEN);
    EXPECT_EQ(s.getNextRid(&r, eof), tarvINDEX_NOT_OPEN);
  });
}

TEST_F(IndexedFileStreamTest, AnElementThatIsNotARecordIdIsRefused) {
  inXct([&] {
    build({1}, "i4", smlevel_0::t_cc_kvl);
    // The key is entered as the integer's four raw bytes. They must match the key that Int4Adt(1)
    // yields, or the equality scan would find no entry and report the end instead of the error.
    const int32_t key = 1;
    const unsigned char shortEl[8] = {};
    // addKey would store a full record id, so the entry is made directly, with an element of 8
    // bytes where the stream expects 16.
    SM_EXPECT_OK(os_m::create_assoc(index, cvec_t(&key, 4), cvec_t(shortEl, sizeof shortEl)));
    IndexedFileStream s;
    ASSERT_EQ(s.open(index, AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::_eq, Int4Adt(1),
                     IndexedFileStream::BTree),
              0);
    Tuple t;
    bool eof = false;
    // getNextRid refuses the element before any record is fetched, and getNextTuple passes its
    // error number on.
    EXPECT_EQ(s.getNextTuple(t, eof), tarvRECORD_NOT_PINNED);
    EXPECT_NE(errors().find("is not a record id"), std::string::npos) << errors();
  });
}

TEST(RidElement, StoredFormIsBigEndianAndRoundTrips) {
  // The bytes 01 to 0A all differ, so a swapped or shifted field would show. The slot number -2
  // checks the sign: it is stored as FF FE and must come back negative.
  const rid_t rid(lpid_t(vid_t(0x0102), 0x03040506u, 0x0708090Au), static_cast<int16_t>(-2));
  unsigned char el[kRidElementBytes];
  storeRidElement(rid, el);
  // Two bytes of volume and two zero bytes, two fields of four bytes each, then two bytes of slot
  // and two zero bytes: 16 in all.
  const unsigned char want[kRidElementBytes] = {0x01, 0x02, 0,    0,    0x03, 0x04, 0x05, 0x06,
                                                0x07, 0x08, 0x09, 0x0A, 0xFF, 0xFE, 0,    0};
  EXPECT_EQ(Bytes(el, el + sizeof el), Bytes(want, want + sizeof want));
  EXPECT_EQ(loadRidElement(el), rid);
}

}  // namespace indexed_file_stream_tests
}  // namespace
