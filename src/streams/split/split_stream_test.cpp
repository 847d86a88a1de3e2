// Tests of the split stream: where every policy sends each tuple and how it
// counts them, read back from the destinations' network streams.
#include "split_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adt_key.h"
#include "ascii_reader.h"
#include "comm_test_util.h"
#include "dec_adt.h"
#include "rectangle_adt.h"
#include "tuple_fixture.h"
#include "w_endian.h"

namespace {

using Op = tarv_op_t;

// Fixture that runs a split stream against real endpoints of one communication system. A test
// builds a stream with open, puts tuples, closes it, and only then reads the destinations back
// with received. The index of an endpoint in eps is its destination number, so a test that opens a
// second stream empties eps first.
class SplitStreamTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  }
  // The endpoints are released while the communication system that made them still runs; shutdown
  // comes after them.
  void TearDown() override {
    for (Endpoint& e : eps) W_COERCE(e.release());
    W_COERCE(cs->shutdown());
    TupleTest::TearDown();
  }
  // Appends to eps rather than replacing it. With old entries left in place, the new endpoints
  // would start at a later index, while open hands the stream eps.data(), whose first n entries
  // are its destinations.
  void makeDestinations(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      Endpoint e;
      W_COERCE(cs->make_endpoint(e));
      eps.push_back(e);
    }
  }
  // attr indexes the columns of worked(): 0 is the INT a, 1 the string, 2 the SMALLINT c. With the
  // default of -1 the expression stays empty, which for REPLICATE means sending to all
  // destinations.
  SplitPolicy policy(Op::part_flag_t code, int attr = -1) {
    SplitPolicy p;
    p.code = code;
    if (attr >= 0) p.expr.copy(*attrExpr(worked()[static_cast<size_t>(attr)]));
    return p;
  }
  Tuple row(int a) {
    Tuple t;
    EXPECT_EQ(buildWorked(t, intV(a).get(), strV("s").get(), nullptr, nullptr), 0);
    return t;
  }
  // A row whose a is null, for the null routing of the hash policies; received reports it as -999.
  Tuple nullRow() {
    Tuple t;
    EXPECT_EQ(buildWorked(t, nullptr, strV("s").get(), nullptr, nullptr), 0);
    return t;
  }
  // The a-values each destination received from producer id, after the
  // stream was closed; destinations never opened are not read.
  std::map<unsigned, std::vector<int>> received(SplitStream& ss, unsigned id) {
    // An opened destination that got no tuple still has an entry with an empty list, because
    // got[d] is created before the first read. Expected maps must therefore list such
    // destinations, as in {2, {}}, and leave out those that were never opened.
    std::map<unsigned, std::vector<int>> got;
    const auto a = worked()[0];
    for (unsigned d = 0; d < eps.size(); ++d) {
      if (ss.output(d) == nullptr) continue;
      NetInputStream in(eps[d], 1, id + 1);
      std::vector<int>& list = got[d];
      for (;;) {
        Tuple t;
        bool eof = false;
        EXPECT_EQ(in.getNextTuple(t, eof), 0);
        if (eof) break;
        auto v = make(T::_Int4Adt);
        EXPECT_EQ(t.getAttribute(v.get(), AttrPredExpr(a.offset, 4, 0, false, true, false), false),
                  0);
        // -999 stands for a null a, so no test row may use it as a real value.
        list.push_back(v->isNull() ? -999 : intOf(v.get()));
      }
    }
    return got;
  }
  // Makes n fresh endpoints and opens a stream on them. A node of -1 leaves the stream's own
  // default in force. The communication system and the node are set before open, which reads them.
  // A failed open is only recorded by EXPECT_EQ, and the stream is returned all the same.
  std::unique_ptr<SplitStream> open(unsigned n, const SplitPolicy& p, unsigned id = 0,
                                    const unsigned* counts = nullptr, int node = -1) {
    makeDestinations(n);
    auto ss = std::make_unique<SplitStream>(n, p, counts);
    ss->useCommSystem(cs);
    if (node >= 0) ss->useNode(node);
    EXPECT_EQ(ss->open(eps.data(), id, false), 0);
    return ss;
  }

  CommSystem* cs = nullptr;
  std::vector<Endpoint> eps;
};

// The order is not i mod 3: the cursor's step also depends on the tuple count. Tuples 0 to 6 go
// round plainly, but tuple 7 goes to destination 2 instead of 1, and tuple 8 back to 0.
TEST_F(SplitStreamTest, RoundRobinVisitsDestinationsInItsShiftingOrder) {
  auto ss = open(3, policy(Op::RR));
  for (int i = 0; i < 12; ++i) ASSERT_EQ(ss->putTuple(row(i)), 0);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(ss->isOpen, 1) << "close leaves the split stream open";
  // Destinations 0, 1, 2, 0, 1, 2, 0, 2, 0, 1, 0, 1.
  const std::map<unsigned, std::vector<int>> want = {
      {0, {0, 3, 6, 8, 10}}, {1, {1, 4, 9, 11}}, {2, {2, 5, 7}}};
  EXPECT_EQ(received(*ss, 0), want);
  EXPECT_EQ(ss->tupleCount, 12u);
}

TEST_F(SplitStreamTest, RoundRobinOverOneDestination) {
  auto ss = open(1, policy(Op::RR));
  // The literal true selects the overload with the flag, not the one that takes an unsigned
  // destination.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ss->putTuple(row(i), true), 0);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(received(*ss, 0), (std::map<unsigned, std::vector<int>>{{0, {0, 1, 2, 3}}}));
}

TEST_F(SplitStreamTest, HashRoutesByTheKeyBytesAndNullsToZero) {
  SplitPolicy p = policy(Op::HASH, 0);
  p.hints.set(TarvRectangle(0, 0, 999, 499));  // the hints take no part
  auto ss = open(4, p);
  // INT 1 is the key 00000001, hash 21071: destination 21071 mod 4 = 3;
  // INT 2 hashes to 28293: destination 1.
  for (int v : {1, 2, 1}) ASSERT_EQ(ss->putTuple(row(v)), 0);
  ASSERT_EQ(ss->putTuple(nullRow()), 0);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(received(*ss, 0),
            (std::map<unsigned, std::vector<int>>{{0, {-999}}, {1, {2}}, {2, {}}, {3, {1, 1}}}));
  // The null row is counted like the others: three values and one null make 4.
  EXPECT_EQ(ss->tupleCount, 4u);
}

// Seven is no power of two, so the destination comes from the multiplying remainder, where the
// four destinations of the test above use the bit mask.
TEST_F(SplitStreamTest, HashOverSevenDestinations) {
  auto ss = open(7, policy(Op::HASH, 0));
  // 21071 mod 7 = 1; 28293 mod 7 = 6.
  for (int v : {1, 2}) ASSERT_EQ(ss->putTuple(row(v)), 0);
  ASSERT_EQ(ss->close(), 0);
  auto got = received(*ss, 0);
  EXPECT_EQ(got[1], std::vector<int>{1});
  EXPECT_EQ(got[6], std::vector<int>{2});
}

// Integer keys are hashed where they lie in the tuple; the destination is
// still the hash of the value's key bytes, extremes and signs included.
TEST_F(SplitStreamTest, HashOfIntegerKeysIsTheHashOfTheirKeyBytes) {
  const int values[] = {0, -1, 1, INT32_MIN, INT32_MAX, 12345, -777, 65536};
  constexpr unsigned kN = 16;
  auto ss = open(kN, policy(Op::HASH, 0));
  std::map<unsigned, std::vector<int>> want;
  // Creates an empty list for each destination, since received reports the opened ones that got
  // nothing too.
  for (unsigned d = 0; d < kN; ++d) want[d];
  for (int v : values) {
    ASSERT_EQ(ss->putTuple(row(v)), 0) << v;
    unsigned char key[4];
    // The expected key is built by hand, apart from the stream's own slot read. The cast to
    // unsigned wraps, so -1 becomes FFFFFFFF and INT32_MIN 80000000.
    w_be::store32(key, static_cast<uint32_t>(v));
    want[static_cast<unsigned>(genericHashFunc(key, 4, T::AttrType(T::_Int4Adt), HashHints::null)) %
         kN]
        .push_back(v);
  }
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(received(*ss, 0), want);
}

// Keys of 2, 4 and 8 bytes hashed where they lie go where the hash of
// their value's key bytes sends them: the SMALLINT c, the INT a, and the
// REAL slot d read as a BIGINT (any 8 bytes are one).
TEST_F(SplitStreamTest, IntegerKeysOfEachWidthAreHashedAsTheirValues) {
  // The third key lays a BIGINT over the 8 bytes at offset 18, where the row stores the REAL d. So
  // 0.0 and -0.0, equal as reals, are different keys here: their sign bits differ.
  const AttrRec keys[] = {worked()[2], worked()[0], attr("d", T::_Int8Adt, 8, 18, 3)};
  const int16_t smalls[] = {0, -1, 7, INT16_MIN, INT16_MAX, 300};
  const double reals[] = {0.0, -1.5, 1e300, 3.25, -0.0, 12345.678};
  constexpr unsigned kN = 6;
  for (const AttrRec& k : keys) {
    SCOPED_TRACE(k.name);
    // Frees the endpoints of the previous key so that the next open starts again at index 0.
    for (Endpoint& e : eps) W_COERCE(e.release());
    eps.clear();
    SplitPolicy p;
    p.code = Op::HASH;
    p.expr.copy(*attrExpr(k));
    auto ss = open(kN, p);
    std::map<unsigned, std::vector<int>> want;
    for (unsigned d = 0; d < kN; ++d) want[d];
    for (int i = 0; i < 6; ++i) {
      Tuple t;
      // The column a identifies the tuple whatever the key is: -2000, -1023, -46, 931, 1908 and
      // 2885 are distinct, and none is the null mark -999.
      ASSERT_EQ(buildWorked(t, intV(i * 977 - 2000).get(), strV("s").get(), smallV(smalls[i]).get(),
                            realV(reals[i]).get()),
                0);
      auto v = make(k.type.baseType());
      // The expected destination takes the long way, through the attribute's value and its
      // hashKey, so it checks the in-place read against an independent result.
      ASSERT_EQ(t.getAttribute(v.get(), *attrExpr(k)->attr(), false), 0);
      AdtKey key;
      ASSERT_EQ(v->hashKey(key), 0);
      want[static_cast<unsigned>(
               genericHashFunc(key.getValue(), key.getLen(), k.type, HashHints::null)) %
           kN]
          .push_back(i * 977 - 2000);
      ASSERT_EQ(ss->putTuple(t), 0);
    }
    ASSERT_EQ(ss->close(), 0);
    EXPECT_EQ(received(*ss, 0), want);
  }
}

// A policy expression changed after open is evaluated as it now stands:
// here a string attribute, whose stored slot is no integer key.
TEST_F(SplitStreamTest, AKeyChangedAfterOpenIsRoutedByItsNewValue) {
  constexpr unsigned kN = 5;
  auto ss = open(kN, policy(Op::HASH, 0));
  // The change is made on the public policy of a stream already open, after open has noted the
  // key's width and the expression's revision. A stream that kept using the noted slot would hash
  // the INT a instead.
  ss->policy.expr.copy(*attrExpr(worked()[1]));
  auto s = strV("s");
  AdtKey key;
  ASSERT_EQ(s->hashKey(key), 0);
  const auto dest = static_cast<unsigned>(
      genericHashFunc(key.getValue(), key.getLen(), T::AttrType(T::_StringAdt), HashHints::null) %
      kN);
  // Both rows hold the string "s", so they must meet at one destination although their a values
  // differ.
  for (int v : {3, 4}) ASSERT_EQ(ss->putTuple(row(v)), 0);
  ASSERT_EQ(ss->close(), 0);
  auto got = received(*ss, 0);
  EXPECT_EQ(got[dest], (std::vector<int>{3, 4}));

  // The same 4-byte slot read as a DATE: a day number outside the calendar
  // is damage, refused instead of routed.
  for (Endpoint& e : eps) W_COERCE(e.release());
  eps.clear();
  auto dated = open(2, policy(Op::HASH, 0));
  dated->policy.expr.copy(*attrExpr(attr("a", T::_DateAdt, 4, 8, 0)));
  EXPECT_EQ(dated->putTuple(row(5)), 0);
  // The refused tuple leaves the count at 1, and the stream can still be closed normally.
  EXPECT_NE(dated->putTuple(row(-1)), 0);
  EXPECT_EQ(dated->tupleCount, 1u);
  ASSERT_EQ(dated->close(), 0);
}

// A record too short for its key slot is refused, not hashed past its end.
TEST_F(SplitStreamTest, ARecordShortOfItsKeyIsRefused) {
  auto ss = open(2, policy(Op::HASH, 0));
  Tuple full = row(7);
  // The INT a lies in bytes 8 to 11 of the record, so a body cut to 6 bytes ends before the key
  // begins.
  std::vector<unsigned char> cut(full.body(), full.body() + 6);
  Tuple t;
  t.load(cut.data(), static_cast<uint32_t>(cut.size()));
  EXPECT_NE(ss->putTuple(t), 0);
  EXPECT_EQ(ss->tupleCount, 0u);
  ASSERT_EQ(ss->close(), 0);
}

TEST_F(SplitStreamTest, ReplicationWithoutAnAttributeGoesEverywhereAndCountsN) {
  auto ss = open(3, policy(Op::REPLICATE));
  const Tuple t = row(5);
  ASSERT_EQ(ss->putTuple(t), 0);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(ss->tupleCount, 3u);
  EXPECT_EQ(ss->byteCount, 3 * t.length());
  EXPECT_EQ(received(*ss, 0), (std::map<unsigned, std::vector<int>>{{0, {5}}, {1, {5}}, {2, {5}}}));
}

TEST_F(SplitStreamTest, SpatialReplicationFollowsTheTiles) {
  // A 16-byte rectangle at offset 8, which gives the record length of 24 passed to buildTupleData.
  const AttrRec box = attr("r", T::_RectangleAdt, 16, 8, 0);
  SplitPolicy p;
  p.code = Op::REPLICATE;
  p.expr.copy(*attrExpr(box));
  p.hints.set(TarvRectangle(0, 0, 999, 499));
  const unsigned n = 7;
  struct Case {
    const char* what;
    TarvRectangle r;
    std::vector<uint32_t> tiles;
  };
  // The tile numbers run 100 to a row, with row 0 at the top of the universe. x from 5 to 14
  // touches columns 0 and 1, and y from 490 to 499 touches rows 1 and 0, hence tiles 0, 1, 100 and
  // 101. The point (10, 494) is column 1 of row 1: tile 101.
  const Case cases[] = {
      {"four tiles", TarvRectangle(5, 490, 14, 499), {0, 1, 100, 101}},
      {"one tile", TarvRectangle(10, 494, 10, 494), {101}},
      {"outside the universe: the nearest tile", TarvRectangle(-500, 490, -400, 499), {0, 100}},
  };
  for (const Case& c : cases) {
    eps.clear();
    auto ss = open(n, p);
    RectangleAdt v(c.r);
    baseAdt* vals[] = {&v};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(1, &box, vals, 24, true), 0);
    ASSERT_EQ(ss->putTuple(t), 0);
    ASSERT_EQ(ss->close(), 0);
    // The count rises by n, here 7, however few destinations the tiles select, even in the case of
    // a single tile.
    EXPECT_EQ(ss->tupleCount, n) << c.what << ": counted n times";
    std::set<unsigned> want;
    // Two tiles may fall to the same destination, so the expected destinations form a set and can
    // be fewer than the tiles.
    for (uint32_t tile : c.tiles) want.insert(tilePartition(tile, n));
    std::set<unsigned> got;
    for (unsigned d = 0; d < n; ++d) {
      NetInputStream in(eps[d], 1, 1);
      Tuple r;
      bool eof = false;
      ASSERT_EQ(in.getNextTuple(r, eof), 0);
      // End of stream on the first read means that the tiles did not select this destination.
      if (!eof) got.insert(d);
    }
    EXPECT_EQ(got, want) << c.what;
    for (Endpoint& e : eps) W_COERCE(e.release());
  }
  eps.clear();
  // Replication over tiles needs a spatial attribute.
  auto ss = open(2, policy(Op::REPLICATE, 0));
  EXPECT_EQ(ss->putTuple(row(1)), tarvATTR_NOT_SPATIAL);
  EXPECT_EQ(ss->tupleCount, 0u);
}

TEST_F(SplitStreamTest, TheNodesOwnDestinations) {
  // The counts are cumulative: node 1 starts at counts[0] = 4 and has 7 - 4 = 3 destinations, and
  // node 2 has 7 and 8.
  const unsigned counts[] = {4, 7, 9};  // node 1 has destinations 4 to 6
  auto rr = open(9, policy(Op::SELF_RR), 0, counts, 1);
  EXPECT_TRUE(rr->selfDeclustering());
  EXPECT_EQ(rr->localFirst, 4u);
  EXPECT_EQ(rr->localCount, 3u);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(rr->putTuple(row(i)), 0);
  ASSERT_EQ(rr->close(), 0);
  // Positions 0, 1, 2, 0, 1, 2, 0, 2, 0 of the local range.
  EXPECT_EQ(received(*rr, 0),
            (std::map<unsigned, std::vector<int>>{{4, {0, 3, 6, 8}}, {5, {1, 4}}, {6, {2, 5, 7}}}));
  eps.clear();
  auto hash = open(9, policy(Op::SELF_HASH, 0), 0, counts, 2);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(hash->putTuple(row(i)), 0);
  // Put last, so that the null is the final entry in its destination's list.
  ASSERT_EQ(hash->putTuple(nullRow()), 0);
  ASSERT_EQ(hash->close(), 0);
  auto got = received(*hash, 0);
  size_t total = 0;
  for (auto& [d, list] : got) {
    EXPECT_TRUE(d == 7 || d == 8) << d;
    total += list.size();
  }
  EXPECT_EQ(total, 21u);
  EXPECT_EQ(got[7].back(), -999) << "a null goes to the first local destination";
  // A node without a destination of its own cannot route within itself.
  eps.clear();
  // Node 1 has 4 - 4 = 0 destinations here, and open reports that before any tuple is put.
  const unsigned none[] = {4, 4, 9};
  makeDestinations(9);
  SplitStream lonely(9, policy(Op::SELF_RR), none);
  lonely.useCommSystem(cs);
  lonely.useNode(1);
  EXPECT_EQ(lonely.open(eps.data(), 0, false), tarvINCOMPAT_PARTITIONS);
}

TEST_F(SplitStreamTest, OneToOneOpensAndFeedsOneDestinationUncounted) {
  auto ss = open(8, policy(Op::ONE2ONE), 5);
  for (unsigned d = 0; d < 8; ++d) EXPECT_EQ(ss->output(d) != nullptr, d == 5) << d;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ss->putTuple(row(i)), 0);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(ss->tupleCount, 0u);
  // The same id 5 must be given to received, which derives the input stream's argument from it.
  EXPECT_EQ(received(*ss, 5), (std::map<unsigned, std::vector<int>>{{5, {0, 1, 2}}}));
}

// The destinations a producer is told before it opens (those whose
// endpoints it needs) are those open opens, and none is an error of both.
TEST_F(SplitStreamTest, AProducersDestinationsAreThoseItOpens) {
  const unsigned counts[] = {2, 4, 6};  // two destinations on each node
  const unsigned none[] = {2, 2, 6};    // node 1 without any
  struct Case {
    const char* what;
    Op::part_flag_t code;
    const unsigned* counts;
    int node;
    unsigned id;
    int rc;
    unsigned first, end;
  };
  // The ids of the hash, round robin and SELF_ cases do not affect the range; only ONE2ONE uses
  // them. No tuple is put, so the hash case needs no key attribute.
  const Case cases[] = {
      {"hash", Op::HASH, nullptr, -1, 3, 0, 0, 6},
      {"round robin", Op::RR, nullptr, -1, 0, 0, 0, 6},
      {"one to one", Op::ONE2ONE, nullptr, -1, 4, 0, 4, 5},
      {"within node 1", Op::SELF_RR, counts, 1, 0, 0, 2, 4},
      {"within node 2", Op::SELF_HASH, counts, 2, 5, 0, 4, 6},
      {"one to one past the last", Op::ONE2ONE, nullptr, -1, 6, tarvINCOMPAT_PARTITIONS, 0, 0},
      {"within a node of none", Op::SELF_RR, none, 1, 0, tarvINCOMPAT_PARTITIONS, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Endpoint& e : eps) W_COERCE(e.release());
    eps.clear();
    makeDestinations(6);
    SplitStream ss(6, policy(c.code, c.code == Op::SELF_HASH ? 0 : -1), c.counts);
    ss.useCommSystem(cs);
    if (c.node >= 0) ss.useNode(c.node);
    // 99 is no valid bound among six destinations, so a value that destinations left unset would
    // fail the comparison.
    unsigned first = 99, end = 99;
    // Asked before open, because a caller uses the answer to learn which endpoints to obtain.
    EXPECT_EQ(ss.destinations(c.id, first, end), c.rc);
    EXPECT_EQ(ss.open(eps.data(), c.id, false), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(end, c.end);
    for (unsigned d = 0; d < 6; ++d)
      EXPECT_EQ(ss.output(d) != nullptr, d >= c.first && d < c.end) << d;
    ASSERT_EQ(ss.close(), 0);
  }
}

TEST_F(SplitStreamTest, MisuseAndUnknownCodesAreErrors) {
  SplitStream unopened(2, policy(Op::RR), nullptr);
  EXPECT_EQ(unopened.putTuple(row(1)), tarvOUTSTREAM_NOT_OPEN);
  EXPECT_EQ(unopened.check(2), 0);
  EXPECT_EQ(unopened.check(3), tarvINCOMPAT_PARTITIONS);
  // IN_PLACE is accepted by open, which opens both destinations; it is putTuple that rejects the
  // code, with nothing sent or counted.
  auto ss = open(2, policy(Op::IN_PLACE));
  EXPECT_EQ(ss->putTuple(row(1)), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(ss->tupleCount, 0u);
  // The direct form bypasses the policy and counts once.
  const Tuple t = row(4);
  // The u suffix matters: a plain int converts equally well to bool and to unsigned, and the call
  // would be ambiguous.
  EXPECT_EQ(ss->putTuple(t, 1u), 0);
  EXPECT_EQ(ss->putTuple(t, 2u), tarvINCOMPAT_PARTITIONS);
  EXPECT_EQ(ss->tupleCount, 1u);
  EXPECT_EQ(ss->byteCount, t.length());
  // The refused second open leaves the stream usable: it still closes and delivers the tuple put
  // before.
  EXPECT_EQ(ss->open(eps.data(), 0, false), tarvOUTSTREAM_OPEN);
  ASSERT_EQ(ss->close(), 0);
  EXPECT_EQ(received(*ss, 0), (std::map<unsigned, std::vector<int>>{{0, {}}, {1, {4}}}));
  eps.clear();
  makeDestinations(2);
  SplitStream none(0, policy(Op::RR), nullptr);
  none.useCommSystem(cs);
  EXPECT_EQ(none.open(eps.data(), 0, false), tarvINCOMPAT_PARTITIONS);
  SplitStream far(2, policy(Op::ONE2ONE), nullptr);
  far.useCommSystem(cs);
  EXPECT_EQ(far.open(eps.data(), 2, false), tarvINCOMPAT_PARTITIONS);
}

// Hashed tuples of every length around the in-line copy's bounds, more than
// a page of them for each destination (but no more than its credit lets
// through before anyone reads), arrive byte for byte as they were written.
TEST_F(SplitStreamTest, HashedTuplesArriveWholeWhateverTheirLength) {
  constexpr unsigned kN = 2;
  auto ss = open(kN, policy(Op::HASH, 0));
  std::map<int, std::vector<unsigned char>> sent;
  for (int i = 0; i < 160; ++i) {
    // 37 and 230 have no common factor, so the 160 strings all differ in length, between 0 and
    // 229: i = 6 gives 222, i = 7 gives 29. The repeated letter changes with i as well.
    const std::string s(static_cast<size_t>(i * 37 % 230), static_cast<char>('a' + i % 26));
    Tuple t;
    ASSERT_EQ(buildWorked(t, intV(i).get(), strV(s.c_str()).get(), nullptr, nullptr), 0);
    // Keeps the body under the tuple's a value, by which the reader finds it again in whatever
    // order the destinations are read.
    sent[i].assign(t.body(), t.body() + t.length());
    ASSERT_EQ(ss->putTuple(t), 0) << i;
  }
  ASSERT_EQ(ss->close(), 0);
  const auto a = worked()[0];
  size_t got = 0;
  for (unsigned d = 0; d < kN; ++d) {
    NetInputStream in(eps[d], 1, 1);
    uint32_t bytes = 0;
    for (;;) {
      Tuple t;
      bool eof = false;
      ASSERT_EQ(in.getNextTuple(t, eof), 0);
      if (eof) break;
      auto v = make(T::_Int4Adt);
      ASSERT_EQ(t.getAttribute(v.get(), AttrPredExpr(a.offset, 4, 0, false, true, false), false),
                0);
      const int i = intOf(v.get());
      ASSERT_EQ(std::vector<unsigned char>(t.body(), t.body() + t.length()), sent[i]) << i;
      ++got;
      bytes += t.length();
    }
    EXPECT_GT(bytes, static_cast<uint32_t>(NetPage::kDataSize))
        << "a second page, destination " << d;
  }
  // With the body comparison above, the equal number shows that no tuple was lost on the way.
  EXPECT_EQ(got, sent.size());
}

TEST_F(SplitStreamTest, ObjectIdsTravelWithRoutedTuples) {
  auto ss = open(2, policy(Op::REPLICATE));
  TV_Oid oid;
  oid.page = 77;
  // Replication sends the object id along with each of the two copies; 77 is merely a recognisable
  // page number.
  ASSERT_EQ(ss->putTupleNoid(row(3), oid), 0);
  ASSERT_EQ(ss->close(), 0);
  for (unsigned d = 0; d < 2; ++d) {
    NetInputStream in(eps[d], 1, 1);
    Tuple t;
    TV_Oid got;
    bool eof = false;
    ASSERT_EQ(in.getNextTupleNoid(t, got, eof), 0);
    ASSERT_FALSE(eof);
    EXPECT_EQ(got.page, 77u);
  }
}

// Equal decimals of other precisions and scales reach one destination: the
// hash key is the value's, not the stored form's.
TEST_F(SplitStreamTest, EqualDecimalsOfTwoTypesAreRoutedAlike) {
  // Seven destinations: stored forms of these pairs would part there.
  constexpr unsigned kN = 7;
  const struct {
    unsigned short p, s;
    const char* text;
  } pairs[][2] = {
      {{5, 1, "1.5"}, {10, 2, "1.50"}},
      {{3, 0, "-7"}, {20, 3, "-7.000"}},
      {{9, 4, "0.1200"}, {36, 2, "0.12"}},
      {{9, 2, "0.25"}, {20, 4, "0.2500"}},
  };
  int seq = 0;
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0].text);
    std::vector<unsigned> dests;
    for (const auto& d : pair) {
      DecAdt v;
      v.init(d.p, d.s);
      AsciiReader r(d.text);
      ASSERT_EQ(v.adtAsciiToMem(r), 0);
      // The stored width follows from the precision: the pair of precisions 5 and 10 takes 4 and 8
      // bytes, 9 and 36 take 4 and 16. Equal values thus lie in slots of different widths.
      const int32_t width = d.p <= 9 ? 4 : d.p <= 18 ? 8 : d.p <= 27 ? 12 : 16;
      AttrRec attrs[2] = {attr("a", T::_Int4Adt, 4, 8, 0), attr("d", T::_DecAdt, width, 12, 1)};
      // The value's own type replaces the bare decimal type, as it was initialised with this
      // precision and scale.
      attrs[1].type = v.myType();
      auto a = intV(++seq);
      baseAdt* values[2] = {a.get(), &v};
      Tuple t;
      ASSERT_EQ(t.buildTupleData(2, attrs, values, static_cast<uint32_t>(12 + width), true), 0);
      for (Endpoint& e : eps) W_COERCE(e.release());
      eps.clear();
      SplitPolicy p;
      p.code = Op::HASH;
      p.expr.copy(*attrExpr(attrs[1]));
      auto ss = open(kN, p);
      ASSERT_EQ(ss->putTuple(t), 0);
      ASSERT_EQ(ss->close(), 0);
      for (const auto& [dest, got] : received(*ss, 0))
        if (!got.empty()) dests.push_back(dest);
      AdtKey key;
      ASSERT_EQ(v.hashKey(key), 0);
      EXPECT_EQ(dests.back(), static_cast<unsigned>(genericHashFunc(key.getValue(), key.getLen(),
                                                                    v.myType(), HashHints::null)) %
                                  kN);
    }
    // One entry for each decimal of the pair: its tuple reached exactly one destination.
    ASSERT_EQ(dests.size(), 2u);
    EXPECT_EQ(dests[0], dests[1]);
  }
}

}  // namespace
