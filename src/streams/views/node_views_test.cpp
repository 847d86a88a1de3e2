// Tests of the views of the node over a fake context: the node's clock and
// host name, the fail points with an armed one counted, the cache probes
// and misses with their wrap, the processor time (1.9999 s shown as 1999
// ms, a failed reading a defined error), the three network rows and the
// empty entity view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fail_point.h"
#include "view_fixture.h"
#include "view_producers.h"

namespace {

// The node-time test compares the row's clock with this value, so it has to name the same instant
// as the fake context's clock.
double fixedNow() {
  TimestampAdt t;
  EXPECT_EQ(t.setValue(2026, 12, 19, 21, 30, 15.0f), 0);
  return t.getNumericValue();
}

TEST_F(ViewTest, NodeTimeIsOneRowWithTheClockAndHostThenTheEnd) {
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_NODE_TIME"), 0);
  Tuple t;
  bool eof = true;  // the node-time producer writes the flag on every call
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  EXPECT_FALSE(eof);
  auto r = as<Cv_node_timeInfo>(t);
  EXPECT_EQ(r.get_node_id(), 7);
  EXPECT_STREQ(r.get_notes(), "node-a");
  EXPECT_EQ(r.get_now().getNumericValue(), fixedNow());
  // The bytes are copied because the same tuple goes into the call that reports the end, and that
  // call must leave it as it was.
  const std::vector<unsigned char> before(t.body(), t.body() + t.length());
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(std::vector<unsigned char>(t.body(), t.body() + t.length()), before);
}

TEST_F(ViewTest, NodeTimeShowsAHostNameOfNinetyNineCharactersWhole) {
  // MakeRow's buffer has 100 bytes, one of them for the terminator. So 99 characters come back
  // whole, 150 are cut to their first 99, and a null host reads as the empty text.
  const std::string longest(99, 'h');
  const std::string longer(150, 'k');
  struct Case {
    const char* host;
    std::string want;
  } cases[] = {{longest.c_str(), longest}, {longer.c_str(), longer.substr(0, 99)}, {nullptr, ""}};
  for (const Case& c : cases) {
    ctx.host = c.host;
    FunctionInputStream s(ctx);
    ASSERT_EQ(s.open("SYS_V_NODE_TIME"), 0);
    const std::vector<Tuple> rows = readAll(s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(as<Cv_node_timeInfo>(rows[0]).get_notes(), c.want);
  }
}

TEST_F(ViewTest, TheProcessHostNameIsAlwaysTerminated) {
  ProcessViewContext process;
  char full[100];
  ASSERT_TRUE(process.hostName(full, sizeof full));
  EXPECT_LT(std::strlen(full), sizeof full);
  // Filled with letters, so that a zero found in the last place can only have been written by
  // hostName.
  char tiny[2] = {'x', 'x'};
  process.hostName(tiny, sizeof tiny);  // a cut name or a refusal
  EXPECT_EQ(tiny[1], '\0');
  // A size of zero has no room even for the terminator, so the call has to refuse.
  EXPECT_FALSE(process.hostName(tiny, 0));
}

TEST_F(ViewTest, AFailedClockReadMakesTheSingleRowViewsTryAgain) {
  for (const char* name :
       {"SYS_V_NODE_TIME", "SYS_V_CACHE_USAGE", "SYS_V_CPU_USAGE", "SYS_V_NET_USAGE"}) {
    em.HandleError();
    FunctionInputStream s(ctx);
    ASSERT_EQ(s.open(name), 0);
    // One failure only: the first getNextTuple meets it and the calls made by readAll get through.
    ctx.clockFailures = 1;
    Tuple t;
    bool eof = false;
    EXPECT_EQ(s.getNextTuple(t, eof), adtCORRUPT_ADT_DATA) << name;
    EXPECT_NE(internal().find("called "), std::string::npos) << internal();
    EXPECT_TRUE(t.isNull());
    // The row is made by the next call.
    const std::vector<Tuple> rows = readAll(s);
    // The failed call used up no row. The single-row producers still have delivered false, and the
    // network producer still has left at 3, so it gives three rows and not two.
    EXPECT_EQ(rows.size(), std::string(name) == "SYS_V_NET_USAGE" ? 3u : 1u) << name;
  }
}

// The points live at file scope because Register puts them on a list that outlasts the test that
// registered them. The arguments are the name, file, error name, error number and line, as the
// checks of the second point below read them back.
constinit FailPoint firstPoint("view_test_first", "view_test.cpp", "tarvFAILURE", 2, 10);
constinit FailPoint secondPoint("view_test_second", "other.cpp", "tarvSM_ERROR", 3, 20);

TEST_F(ViewTest, FailPointsAreListedNewestFirstWithTheirCountsLive) {
  firstPoint.Register();
  secondPoint.Register();
  ctx.failPoints = FailPoint::GetFirst();
  // Registering puts a point at the head of the list, so the one registered last is where the view
  // starts.
  ASSERT_EQ(ctx.failPoints, &secondPoint);
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_FAILPOINT"), 0);
  Tuple t;
  bool eof = false;
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  auto second = as<Cv_failpointInfo>(t);
  EXPECT_STREQ(second.get_name(), "view_test_second");
  EXPECT_STREQ(second.get_file(), "other.cpp");
  EXPECT_EQ(second.get_line(), 20);
  EXPECT_EQ(second.get_error(), 3);
  EXPECT_STREQ(second.get_error_name(), "tarvSM_ERROR");
  EXPECT_EQ(second.get_node_id(), 7);

  // Armed with countdown 1 between two rows: the first point's row shows
  // the check that fired.
  const int32_t tests = firstPoint.testCount();
  // With a countdown of 1 the very next check fires: it brings the countdown to 0 and adds one to
  // both counts. The stream is already open and has given one row, so the first point's row proves
  // that the numbers are read in Next and not when the view is opened.
  firstPoint.Set(1);
  EXPECT_TRUE(firstPoint.Check());
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  ASSERT_FALSE(eof);
  auto first = as<Cv_failpointInfo>(t);
  EXPECT_STREQ(first.get_name(), "view_test_first");
  EXPECT_EQ(first.get_countdown(), 0);
  EXPECT_EQ(first.get_fail_count(), 1);
  EXPECT_EQ(first.get_test_count(), tests + 1);
  // The points registered before these follow, then the end.
  EXPECT_LT(readAll(s).size(), 1000u);
}

TEST_F(ViewTest, AnArmedPointIsCountedBeforeItFires) {
  secondPoint.Register();
  ctx.failPoints = &secondPoint;
  // With a countdown of 2 the first check only brings it down to 1 and does not fire, so the row
  // shows 1 and an unchanged fail count.
  secondPoint.Set(2);
  EXPECT_FALSE(secondPoint.Check());
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_FAILPOINT"), 0);
  Tuple t;
  bool eof = false;
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  auto r = as<Cv_failpointInfo>(t);
  EXPECT_EQ(r.get_countdown(), 1);
  EXPECT_EQ(r.get_fail_count(), secondPoint.failCount());
  // Disarmed again, because the point outlives this test and the next check of it would fire.
  secondPoint.Set(0);
}

TEST_F(ViewTest, NoFailPointEndsAtOnce) {
  // No list head is set in the context here, so Start stores null and the first Next reports the
  // end.
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_FAILPOINT"), 0);
  EXPECT_TRUE(readAll(s).empty());
}

TEST_F(ViewTest, CacheMissesAreLookupsLessHitsInUnsignedArithmetic) {
  struct Case {
    uint32_t lookups, hits;
    int32_t probes, misses;
  } cases[] = {{0, 0, 0, 0},
               {10, 4, 10, 6},
               {2147483648u, 0, INT32_MIN, INT32_MIN},
               // The lookups wrapped past the hits: the difference wraps too.
               {5, 4294967294u, 5, 7}};
  // In the last case 5 - 4294967294 is taken modulo 2^32 and gives 7. In the third, 2147483648 has
  // only the top bit set, which reads as INT32_MIN once the column makes it signed.
  for (const Case& c : cases) {
    ctx.lookups = c.lookups;
    ctx.hits = c.hits;
    FunctionInputStream s(ctx);
    ASSERT_EQ(s.open("SYS_V_CACHE_USAGE"), 0);
    const std::vector<Tuple> rows = readAll(s);
    ASSERT_EQ(rows.size(), 1u);
    auto r = as<Cv_cache_usageInfo>(rows[0]);
    EXPECT_EQ(r.get_myType(), 1);
    EXPECT_EQ(r.get_probes(), c.probes) << c.lookups;
    EXPECT_EQ(r.get_misses(), c.misses) << c.lookups;
    EXPECT_EQ(r.get_nodeId(), 7);
  }
}

TEST_F(ViewTest, ProcessorTimeIsInWholeMilliseconds) {
  // Both values show truncation, not rounding: 999900 us count as 999 ms, and the 999 us of system
  // time count as 0.
  ctx.usage.ru_utime = {1, 999900};  // 1.9999 s
  ctx.usage.ru_stime = {0, 999};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_CPU_USAGE"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 1u);
  auto r = as<Cv_cpu_usageInfo>(rows[0]);
  EXPECT_EQ(r.get_userTime(), 1999);
  EXPECT_EQ(r.get_kernelTime(), 0);
  EXPECT_EQ(r.get_nodeId(), 7);
}

TEST(CpuMillis, WrapsAfterTwoToTheThirtyOneMillisecondsWithoutOverflow) {
  // 2147483 s and 647000 us are 2147483647 ms, the largest value the column holds, and one
  // millisecond more turns it into the smallest. 4294967 s and 296000 us are exactly 2^32 ms,
  // whose low 32 bits are 0. The last case is 100000000000 ms, which leaves 1215752192.
  struct Case {
    time_t sec;
    suseconds_t usec;
    int32_t want;
  } cases[] = {{0, 0, 0},
               {1, 999900, 1999},
               {2147483, 647000, INT32_MAX},
               {2147483, 648000, INT32_MIN},
               {4294967, 296000, 0},
               {100000000, 0, static_cast<int32_t>(100000000000LL & 0xFFFFFFFF)}};
  for (const Case& c : cases) {
    struct timeval tv {};
    tv.tv_sec = c.sec;
    tv.tv_usec = c.usec;
    EXPECT_EQ(SFOCpuUsage::millis(tv), c.want) << c.sec;
  }
}

TEST_F(ViewTest, AFailedResourceReadingIsADefinedErrorAndTheRowComesLater) {
  // A single failed reading: the first call returns before the row is built, delivered stays
  // false, and readAll then gets the one row.
  ctx.rusageFailures = 1;
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_CPU_USAGE"), 0);
  Tuple t;
  bool eof = false;
  EXPECT_EQ(s.getNextTuple(t, eof), tarvFAILURE);
  const std::string text = internal();
  EXPECT_NE(text.find("-1002: KEL Error \"General failure.\""), std::string::npos) << text;
  EXPECT_NE(text.find("processor time cannot be read"), std::string::npos) << text;
  EXPECT_EQ(readAll(s).size(), 1u);
}

TEST_F(ViewTest, NetworkUsageIsThreeRowsStreamsControlClientsThenTheEnd) {
  // The kinds are numbered from 1 and the array from 0, hence the subtraction.
  ctx.net[ViewContext::kTupleStreams - 1] = {11, 11, 12, 12};
  ctx.net[ViewContext::kControl - 1] = {3, 300, 4, 4294967295u};
  ctx.net[ViewContext::kClients - 1] = {5, 500, 6, 600};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_NET_USAGE"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 3u);
  // The rows are wanted in the order of the countdown, 3, 2, 1. The write size of 4294967295 set
  // for the control messages has to come out as -1.
  struct Want {
    int32_t type, readOps, readSize, writeOps, writeSize;
  } want[] = {{3, 11, 11, 12, 12}, {2, 3, 300, 4, -1}, {1, 5, 500, 6, 600}};
  for (size_t i = 0; i < 3; ++i) {
    auto r = as<Cv_net_usageInfo>(rows[i]);
    EXPECT_EQ(r.get_myType(), want[i].type);
    EXPECT_EQ(r.get_readOps(), want[i].readOps);
    EXPECT_EQ(r.get_readSize(), want[i].readSize);
    EXPECT_EQ(r.get_writeOps(), want[i].writeOps);
    EXPECT_EQ(r.get_writeSize(), want[i].writeSize);
    // The producer sets neither of these two columns, so they show what InitNullFields left in
    // them.
    EXPECT_EQ(r.get_multiOps(), 0);
    EXPECT_EQ(r.get_multiSize(), 0);
    EXPECT_EQ(r.get_nodeId(), 7);
  }
}

TEST_F(ViewTest, SingleRowProducersEndBeforeStartAndRearmOnStart) {
  String name("SYS_V_NET_USAGE");
  std::unique_ptr<SysFunctionObject> net(SysFunctionObject::Instantiate(name, ctx));
  ASSERT_NE(net, nullptr);
  Tuple t;
  bool eof = false;
  // Start has not run yet, so left is still below 1 and the first call reports the end.
  ASSERT_EQ(net->Next(t, eof), 0);
  EXPECT_TRUE(eof);
  for (int round = 0; round < 2; ++round) {
    // The second round shows that Start sets the countdown back to 3 after it has run out.
    ASSERT_EQ(net->Start(), 0);
    int rows = 0;
    // The call that reports the end is counted too: four calls for three rows, which is why one is
    // taken off below.
    for (eof = false; !eof; ++rows) ASSERT_EQ(net->Next(t, eof), 0);
    EXPECT_EQ(rows - 1, 3);
  }
  for (const char* single : {"SYS_V_CPU_USAGE", "SYS_V_CACHE_USAGE", "SYS_V_NODE_TIME"}) {
    String n(single);
    std::unique_ptr<SysFunctionObject> p(SysFunctionObject::Instantiate(n, ctx));
    ASSERT_NE(p, nullptr);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(p->Start(), 0);
      // Set to true on purpose: the producer has to clear the flag itself when it hands out the
      // row.
      eof = true;
      ASSERT_EQ(p->Next(t, eof), 0);
      EXPECT_FALSE(eof) << single;
      ASSERT_EQ(p->Next(t, eof), 0);
      EXPECT_TRUE(eof) << single;
    }
  }
}

TEST_F(ViewTest, TheEntityViewIsAlwaysEmptyAndNeverWritesTheTuple) {
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_ENTITY_USAGE"), 0);
  Tuple t;
  // Asking again after the end has to give the end again, with the tuple still null each time.
  for (int i = 0; i < 3; ++i) {
    bool eof = false;
    ASSERT_EQ(s.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(t.isNull());
  }
}

}  // namespace
