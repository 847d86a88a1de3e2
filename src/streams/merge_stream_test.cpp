// Tests of the merge stream: the sorted merge of several senders with ties,
// directions and nulls, end markers and last object ids, the end of a
// merge at a sender run dry without its marker, and the pass-through
// without sort attributes.
#include "merge_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comm_test_util.h"
#include "sthread_test_util.h"
#include "tuple_fixture.h"

namespace {

constexpr int kNull = -999;
constexpr int kEnd = -1000;

class MergeStreamTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    W_COERCE(cs->make_endpoint(r));
  }
  void TearDown() override {
    W_COERCE(r.release());
    W_COERCE(cs->shutdown());
    TupleTest::TearDown();
  }
  static TV_Oid oidOf(unsigned sender, int k) {
    TV_Oid o;
    o.page = sender;
    o.slot = static_cast<int16_t>(k);
    return o;
  }
  // Sender s sends its values (kNull for a null, kEnd for its end marker)
  // with object ids (s, position); its stream then ends.
  void sendAll(unsigned s, const std::vector<int>& values) {
    NetOutputStream out(*cs);
    ASSERT_EQ(out.open(r, s, false), 0);
    int k = 0;
    for (int v : values) {
      Tuple t;
      auto value = v == kNull ? nullOf(T::_Int4Adt) : intV(v == kEnd ? 0 : v);
      ASSERT_EQ(buildWorked(t, value.get(), strV("s").get(), nullptr, nullptr), 0);
      ASSERT_EQ(out.putTupleNoid(t, v == kEnd ? TV_Oid::null : oidOf(s, k)), 0);
      ++k;
    }
    ASSERT_EQ(out.close(), 0);
  }
  struct Got {
    int value;
    unsigned sender;
  };
  std::vector<Got> readAll(MergeStream& m) {
    std::vector<Got> got;
    const AttrRec a = worked()[0];
    for (;;) {
      Tuple t;
      TV_Oid oid;
      bool eof = false;
      EXPECT_EQ(m.getNextTupleNoid(t, oid, eof), 0);
      if (eof) return got;
      auto v = make(T::_Int4Adt);
      EXPECT_EQ(t.getAttribute(v.get(), AttrPredExpr(a.offset, 4, 0, false, true, false), false),
                0);
      got.push_back({v->isNull() ? kNull : intOf(v.get()), oid.page});
    }
  }
  static std::vector<int> values(const std::vector<Got>& g) {
    std::vector<int> v;
    for (const Got& x : g) v.push_back(x.value);
    return v;
  }
  void openMerge(MergeStream& m, unsigned senders, const bool* dirs) {
    ASSERT_EQ(m.open(r, senders, senders), 0);
    m.setSortingInfo(dirs == nullptr ? 0 : 1, key, dirs);
  }

  CommSystem* cs = nullptr;
  Endpoint r;
  std::vector<AttrRec> worked_ = worked();
  const AttrRec* key = worked_.data();
};

TEST_F(MergeStreamTest, TwoSortedSendersMergeWithTheLowerSenderFirstOnTies) {
  const bool up[] = {true}, down[] = {false};
  const struct {
    const char* what;
    const bool* dirs;
    std::vector<int> s0, s1, want;
  } cases[] = {
      {"ascending", up, {1, 3, 5, kEnd}, {2, 3, 4, kEnd}, {1, 2, 3, 3, 4, 5}},
      {"descending", down, {5, 3, 1, kEnd}, {4, 3, 2, kEnd}, {5, 4, 3, 3, 2, 1}},
      {"nulls first ascending", up, {kNull, 2, kEnd}, {1, kEnd}, {kNull, 1, 2}},
      {"nulls last descending", down, {2, kNull, kEnd}, {1, kEnd}, {2, 1, kNull}},
  };
  for (const auto& c : cases) {
    sendAll(1, c.s1);  // the later sender's pages arrive first
    sendAll(0, c.s0);
    MergeStream m;
    openMerge(m, 2, c.dirs);
    const std::vector<Got> got = readAll(m);
    EXPECT_EQ(values(got), c.want) << c.what;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      if (got[i].value == got[i + 1].value) {
        EXPECT_EQ(got[i].sender, 0u) << c.what << ": the tie goes to sender 0 first";
        EXPECT_EQ(got[i + 1].sender, 1u) << c.what;
      }
    }
    EXPECT_EQ(m.close(), 0);
  }
}

TEST_F(MergeStreamTest, EndMarkersAndLastObjectIds) {
  const bool up[] = {true};
  sendAll(0, {kEnd});  // nothing but its end marker
  sendAll(1, {4, 9, kEnd});
  sendAll(2, {5});  // ends without a marker
  MergeStream m;
  openMerge(m, 3, up);
  Tuple t;
  TV_Oid oid;
  bool eof = false;
  ASSERT_EQ(m.getNextTupleNoid(t, oid, eof), 0);
  ASSERT_EQ(m.getNextTupleNoid(t, oid, eof), 0);
  EXPECT_TRUE(oid == oidOf(2, 0));
  EXPECT_TRUE(m.getLastOids()[1] == oidOf(1, 0));
  EXPECT_TRUE(m.getLastOids()[2] == oidOf(2, 0));
  EXPECT_TRUE(m.getLastOids()[0] == TV_Oid::null);
  // Sender 2 ran dry without its marker: 9 waits for the next batch.
  EXPECT_TRUE(readAll(m).empty());
  EXPECT_TRUE(m.endedAtDrySender());
  ASSERT_EQ(m.getNextTupleNoid(t, oid, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_TRUE(m.getLastOids()[1] == oidOf(1, 0)) << "resumes after 4, its marker not reached";
  EXPECT_TRUE(m.getLastOids()[2] == oidOf(2, 0));
  EXPECT_EQ(m.queuedBytes(), 0u);
}

// One batch of senders that stop on their budget without a marker: the
// merge ends where the first of them runs dry, since what it sends next
// may sort before anything queued. Each sender then resumes after the last
// tuple delivered from it, a sender that delivered nothing from its start
// position, and one whose marker came stays ended.
TEST_F(MergeStreamTest, TheMergeEndsWhereTheFirstSenderWithoutItsMarkerRunsDry) {
  const bool up[] = {true}, down[] = {false};
  TV_Oid start[3];
  for (unsigned s = 0; s < 3; ++s) {
    start[s].file.disk.node = 7;
    start[s].file.disk.disk = static_cast<uint16_t>(s);
  }
  const TV_Oid kNone = TV_Oid::null;
  const struct {
    const char* what;
    const bool* dirs;
    std::vector<std::vector<int>> sent;
    std::vector<int> want;
    std::vector<TV_Oid> last;
    bool dry;
  } cases[] = {
      {"equal keys across the cut",
       up,
       {{1, 3, 3, 3}, {2, 3, 3, 5, 8, kEnd}},
       {1, 2, 3, 3, 3},
       {oidOf(0, 3), oidOf(1, 0)},
       true},
      {"a sender that delivers nothing keeps its start",
       up,
       {{1, 2, 3}, {5, 6, kEnd}},
       {1, 2, 3},
       {oidOf(0, 2), start[1]},
       true},
      {"descending, an ended sender and one that delivers nothing",
       down,
       {{9, kEnd}, {8, 7}, {5, kEnd}},
       {9, 8, 7},
       {kNone, oidOf(1, 1), start[2]},
       true},
      {"every sender with its marker: the whole merge",
       up,
       {{1, 4, kEnd}, {2, 3, kEnd}},
       {1, 2, 3, 4},
       {kNone, kNone},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<unsigned>(c.sent.size());
    for (unsigned s = n; s-- > 0;) sendAll(s, c.sent[s]);
    MergeStream m;
    openMerge(m, n, c.dirs);
    m.setStartOids(start, n);
    EXPECT_EQ(values(readAll(m)), c.want);
    EXPECT_EQ(m.endedAtDrySender(), c.dry);
    for (unsigned s = 0; s < n; ++s) EXPECT_TRUE(m.getLastOids()[s] == c.last[s]) << "sender " << s;
    EXPECT_EQ(m.queuedBytes(), 0u);
    EXPECT_EQ(m.close(), 0);
  }
}

// A dry sender among senders of many pages: the tuples after the cut are
// read and dropped, every sender paid for them, so none is left waiting
// for credit and the stream ends.
TEST_F(MergeStreamTest, AfterTheCutTheOtherSendersAreDrainedToTheirEnd) {
  constexpr int kEach = 5000;
  const bool up[] = {true};
  std::vector<std::unique_ptr<fn_thread_t>> threads;
  for (unsigned s = 0; s < 3; ++s) {
    threads.push_back(std::make_unique<fn_thread_t>([&, s] {
      NetOutputStream out(*cs);
      ASSERT_EQ(out.open(r, s, false), 0);
      // Sender 0 stops after a tenth of the others' tuples.
      const int count = s == 0 ? kEach / 10 : kEach;
      for (int k = 0; k < count; ++k) {
        Tuple t;
        ASSERT_EQ(buildWorked(t, intV(k).get(), strV("s").get(), nullptr, nullptr), 0);
        ASSERT_EQ(out.putTupleNoid(t, oidOf(s, k)), 0);
      }
      ASSERT_EQ(out.close(), 0);
    }));
    W_COERCE(threads.back()->fork());
  }
  MergeStream m;
  openMerge(m, 3, up);
  const std::vector<Got> got = readAll(m);
  for (auto& t : threads) W_COERCE(t->wait());
  // Sender 0's last value goes first of its ties; the others' wait.
  constexpr int kLast = kEach / 10 - 1;
  ASSERT_EQ(got.size(), 3u * (kLast + 1) - 2);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].value, static_cast<int>(i / 3));
  EXPECT_TRUE(m.endedAtDrySender());
  EXPECT_TRUE(m.getLastOids()[0] == oidOf(0, kLast));
  for (unsigned s = 1; s < 3; ++s)
    EXPECT_TRUE(m.getLastOids()[s] == oidOf(s, kLast - 1)) << "sender " << s;
  EXPECT_EQ(m.close(), 0);
}

// A sender that falls behind holds the others to their credit: a page is
// paid for only once every tuple it brought left the queues, so no sender
// gets more than its unpaid pages ahead. Sender 0 starts only once the
// others finished or sent nothing over ten naps; their keys interleave with
// its own, so each of their tuples waits for sender 0's.
TEST_F(MergeStreamTest, ASlowSenderHoldsTheOthersToTheirCredit) {
  constexpr unsigned kSenders = 6;
  constexpr int kEach = 3000;
  const bool up[] = {true};
  std::vector<bool> done(kSenders, false);
  std::vector<std::unique_ptr<fn_thread_t>> threads;
  for (unsigned s = 0; s < kSenders; ++s) {
    threads.push_back(std::make_unique<fn_thread_t>([&, s] {
      if (s == 0) {
        uint32_t pages = NetOutputStream::snet_write_cnt;
        for (int quiet = 0; quiet < 10;) {
          bool all = true;
          for (unsigned o = 1; o < kSenders; ++o) all = all && done[o];
          if (all) break;
          sthread_t::me()->sleep(1);
          const uint32_t now = NetOutputStream::snet_write_cnt;
          quiet = now == pages ? quiet + 1 : 0;
          pages = now;
        }
      }
      NetOutputStream out(*cs);
      ASSERT_EQ(out.open(r, s, false), 0);
      for (int k = 0; k < kEach; ++k) {
        Tuple t;
        auto value = intV(k * static_cast<int>(kSenders) + static_cast<int>(s));
        ASSERT_EQ(buildWorked(t, value.get(), strV("s").get(), nullptr, nullptr), 0);
        ASSERT_EQ(out.putTupleNoid(t, oidOf(s, k)), 0);
      }
      Tuple end;
      ASSERT_EQ(buildWorked(end, intV(0).get(), strV("s").get(), nullptr, nullptr), 0);
      ASSERT_EQ(out.putTupleNoid(end, TV_Oid::null), 0);
      ASSERT_EQ(out.close(), 0);
      done[s] = true;
    }));
    W_COERCE(threads.back()->fork());
  }
  MergeStream m;
  openMerge(m, kSenders, up);
  const std::vector<int> got = values(readAll(m));
  for (auto& t : threads) W_COERCE(t->wait());
  ASSERT_EQ(got.size(), kSenders * kEach);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int>(i));
  EXPECT_LE(m.peakQueuedBytes(), uint64_t{kSenders} * 3 * NetPage::kSize);
  EXPECT_EQ(m.queuedBytes(), 0u);
  EXPECT_EQ(m.close(), 0);
}

TEST_F(MergeStreamTest, WithoutSortAttributesTuplesPassInArrivalOrder) {
  sendAll(1, {7, kEnd, 8});
  sendAll(0, {kEnd, 3});
  MergeStream m;
  openMerge(m, 2, nullptr);
  EXPECT_EQ(values(readAll(m)), (std::vector<int>{7, 8, 3}))
      << "end markers never reach the reader";
}

// A reader that resumes each sender after its last tuple needs the ids
// in arrival order too: the last tuple's, or the null id after a marker.
TEST_F(MergeStreamTest, LastObjectIdsWithoutSortAttributes) {
  sendAll(0, {kEnd});
  sendAll(1, {4, 9, kEnd});
  sendAll(2, {5, 6});  // ends without a marker
  MergeStream m;
  openMerge(m, 3, nullptr);
  EXPECT_EQ(values(readAll(m)), (std::vector<int>{4, 9, 5, 6}));
  EXPECT_TRUE(m.getLastOids()[0] == TV_Oid::null);
  EXPECT_TRUE(m.getLastOids()[1] == TV_Oid::null) << "its end marker was seen";
  EXPECT_TRUE(m.getLastOids()[2] == oidOf(2, 1));
}

TEST_F(MergeStreamTest, SendersThatSendNothingEndAtOnce) {
  const bool up[] = {true};
  sendAll(0, {});
  sendAll(1, {});
  MergeStream m;
  openMerge(m, 2, up);
  Tuple t;
  TV_Oid oid;
  bool eof = false;
  ASSERT_EQ(m.getNextTupleNoid(t, oid, eof), 0);
  EXPECT_TRUE(eof);
}

TEST_F(MergeStreamTest, ReadingWaitsForTheSortingInformation) {
  MergeStream bad;
  EXPECT_EQ(bad.open(r, 1, 2), tarvINCOMPAT_PARTITIONS);
  MergeStream m;
  ASSERT_EQ(m.open(r, 1, 1), 0);
  Tuple t;
  TV_Oid oid;
  bool eof = false;
  EXPECT_EQ(m.getNextTupleNoid(t, oid, eof), tarvINSTREAM_NOT_OPEN);
  EXPECT_EQ(m.getNextTuple(t, eof), tarvINSTREAM_NOT_OPEN);
  EXPECT_EQ(m.isAfileStream(), 0);
}

}  // namespace
