// The result page objects of a tuple and the pages that leave for the
// client: header lengths by attribute count, null markers and the slots
// after them, a value larger than a page read whole from consecutive
// replies, an exactly full page, stored tuples that disagree with their
// layout, a client that takes no more, and the stored form of each
// variable-length type back through its own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access/multiplex_fetch.h"
#include "adt_error.h"
#include "ascii_reader.h"
#include "closing_comm.h"
#include "page_list.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_scan.h"
#include "qv_test_util.h"
#include "tuple_fixture.h"
#include "value_array.h"
#include "w_endian.h"

namespace {

using M = MultiplexFetchRelation;

using FailingComm = operators_testing::ClosingComm;

// The objects a client reads back from the scan data replies sent.
struct Received {
  std::vector<std::string> objects;
  int pages = 0;
  int otherReplies = 0;
};

Received readBack(const std::string& sent, int objects) {
  Received r;
  mem_comm in(sent);
  QV_Manager_t manager(QV_Side::kClient);
  tp_page_lst pages;
  for (;;) {
    QV_Data_t* m = nullptr;
    const int got = in.RecvData(manager, m);
    std::unique_ptr<QV_Data_t> owned(m);
    if (got != 1) break;
    if (m->GetPktType() != QV_ScanDataReply_t::kPktType) {
      ++r.otherReplies;
      continue;
    }
    EXPECT_EQ(m->dataLen, static_cast<uint32_t>(tp_page_t::kSize));
    EXPECT_EQ(pages.add_page(m->data), 0);
    ++r.pages;
  }
  pages.set_obj_count(objects);
  for (int n = 0; n < objects; ++n) {
    char* data = nullptr;
    int len = 0, large = 0;
    if (pages.get_obj(n, data, len, large) != 1) break;
    r.objects.emplace_back(data, static_cast<size_t>(len));
  }
  return r;
}

class ResultPages : public TupleTest {
 protected:
  // n INT attributes from the header on, a0 = 0, a1 = 1, ...
  static std::vector<AttrRec> ints(int n, uint32_t& fixed) {
    const uint32_t b = static_cast<uint32_t>(n - 1) / 8 + 1;
    const uint32_t h = (b + 7) & ~3u;
    std::vector<AttrRec> attrs;
    // The name by snprintf: GCC 12 at -O3 reports a false overlap in
    // "a" + std::to_string(i).
    char name[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "a%d", i);
      attrs.push_back(
          attr(name, T::_Int4Adt, 4, static_cast<int32_t>(h + 4 * static_cast<uint32_t>(i)), i));
    }
    fixed = h + 4 * static_cast<uint32_t>(n);
    return attrs;
  }
  static TV_Oid oidOf(uint32_t page) {
    TV_Oid o;
    o.file.disk.node = 0;
    o.file.disk.disk = 1;
    o.file.vol = 2;
    o.file.store = 3;
    o.page = page;
    o.slot = 4;
    return o;
  }
  static std::string idBytes(const TV_Oid& o) {
    char b[TV_Oid::kStoredLen];
    o.toBytes(b);
    return std::string(b, sizeof b);
  }
  // Stores t and flushes every page, as the end of a batch does.
  static int packAll(QV_Comm_t& c, const std::vector<AttrRec>& attrs,
                     const std::vector<const Tuple*>& tuples, scanReply& reply) {
    QV_Manager_t manager;
    tp_page_lst pages;
    AdtPtrArray values;
    values.allocate(static_cast<int>(attrs.size()), attrs.data());
    for (size_t k = 0; k < tuples.size(); ++k)
      if (int e = M::packAndSendTuple(c, manager, static_cast<int>(attrs.size()), attrs.data(),
                                      *tuples[k], values, oidOf(static_cast<uint32_t>(k)), reply,
                                      pages))
        return e;
    while (tp_page_t* p = pages.pget_page())
      if (int e = M::sendPageAndDelete(c, manager, p)) return e;
    return 0;
  }
};

TEST_F(ResultPages, TheHeaderHoldsTheCountAndBitmapInEightTwelveOrSixteenBytes) {
  struct Case {
    int attrs;
    uint32_t header;
  };
  const Case cases[] = {{1, 8}, {32, 8}, {33, 12}, {64, 12}, {65, 16}, {96, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    uint32_t fixed = 0;
    const std::vector<AttrRec> attrs = ints(c.attrs, fixed);
    std::vector<std::unique_ptr<baseAdt>> owned;
    std::vector<baseAdt*> vals;
    for (int i = 0; i < c.attrs; ++i) {
      // The last attribute null: its bit is the bitmap's last used one.
      owned.push_back(i == c.attrs - 1 ? nullOf(T::_Int4Adt) : intV(i));
      vals.push_back(owned.back().get());
    }
    Tuple t;
    ASSERT_EQ(t.buildTupleData(c.attrs, attrs.data(), vals.data(), fixed, true), 0);
    mem_comm out;
    scanReply reply;
    ASSERT_EQ(packAll(out, attrs, {&t}, reply), 0);
    EXPECT_EQ(reply.numValues, static_cast<uint32_t>(c.attrs + 2));
    const Received r = readBack(out.sent, static_cast<int>(reply.numValues));
    ASSERT_EQ(r.objects.size(), reply.numValues);
    const std::string& h = r.objects[0];
    ASSERT_EQ(h.size(), c.header);
    EXPECT_EQ(w_be::load32(h.data()), static_cast<uint32_t>(c.attrs));
    const uint32_t b = static_cast<uint32_t>(c.attrs - 1) / 8 + 1;
    EXPECT_EQ(h.substr(4, b), std::string(reinterpret_cast<const char*>(t.body()) + 4, b));
    EXPECT_EQ(h.substr(4 + b), std::string(c.header - 4 - b, '\0')) << "filler zeroed";
    for (int i = 0; i + 1 < c.attrs; ++i)
      EXPECT_EQ(w_be::load32(r.objects[1 + static_cast<size_t>(i)].data()),
                static_cast<uint32_t>(i));
    EXPECT_EQ(r.objects[static_cast<size_t>(c.attrs)], std::string("__NULL__", 9));
    EXPECT_EQ(r.objects.back(), idBytes(oidOf(0)));
  }
}

TEST_F(ResultPages, ANullValueIsTheMarkerAndTheSlotsAfterItKeepTheirPlaces) {
  // The worked relation: a INT, b STRING, c SMALLINT, d REAL.
  const std::vector<AttrRec> attrs = worked();
  struct Case {
    const char* what;
    bool aNull, bNull;
  };
  const Case cases[] = {{"a fixed attribute null", true, false},
                        {"a variable attribute null", false, true},
                        {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = intV(7);
    auto b = strV("seven");
    auto cc = smallV(-3);
    auto d = realV(2.5);
    Tuple t;
    ASSERT_EQ(
        buildWorked(t, c.aNull ? nullptr : a.get(), c.bNull ? nullptr : b.get(), cc.get(), d.get()),
        0);
    mem_comm out;
    scanReply reply;
    ASSERT_EQ(packAll(out, attrs, {&t}, reply), 0);
    const Received r = readBack(out.sent, static_cast<int>(reply.numValues));
    ASSERT_EQ(r.objects.size(), 6u);
    const std::string null9("__NULL__", 9);
    const auto* body = reinterpret_cast<const char*>(t.body());
    EXPECT_EQ(r.objects[1], c.aNull ? null9 : std::string(body + 8, 4));
    if (c.bNull) {
      EXPECT_EQ(r.objects[2], null9);
    } else {
      std::unique_ptr<baseAdt> back = make(T::_StringAdt);
      int len = static_cast<int>(r.objects[2].size());
      ASSERT_EQ(back->dbToMem(r.objects[2].data(), len, false), 0);
      EXPECT_EQ(strOf(back.get()), "seven");
    }
    EXPECT_EQ(r.objects[3], std::string(body + 16, 2)) << "c from its own slot";
    EXPECT_EQ(r.objects[4], std::string(body + 18, 8)) << "d from its own slot";
    EXPECT_EQ(r.objects[5], idBytes(oidOf(0)));
  }
}

TEST_F(ResultPages, AValueLargerThanAPageIsOneObjectReadWholeFromConsecutiveReplies) {
  const std::vector<AttrRec> attrs = {attr("s", T::_StringAdt, -1, 8, 0)};
  const std::string text(20000, 'x');
  std::string varied = text;
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>('a' + i % 26);
  auto s = strV(varied.c_str());
  baseAdt* vals[1] = {s.get()};
  Tuple t;
  ASSERT_EQ(t.buildTupleData(1, attrs.data(), vals, 12, true), 0);
  auto small = strV("after");
  baseAdt* vals2[1] = {small.get()};
  Tuple t2;
  ASSERT_EQ(t2.buildTupleData(1, attrs.data(), vals2, 12, true), 0);
  mem_comm out;
  scanReply reply;
  ASSERT_EQ(packAll(out, attrs, {&t, &t2}, reply), 0);
  EXPECT_EQ(reply.numValues, 6u);
  const Received r = readBack(out.sent, 6);
  EXPECT_GE(r.pages, 3) << "20 000 bytes span pages";
  ASSERT_EQ(r.objects.size(), 6u);
  std::unique_ptr<baseAdt> back = make(T::_StringAdt);
  int len = static_cast<int>(r.objects[1].size());
  ASSERT_EQ(back->dbToMem(r.objects[1].data(), len, false), 0);
  EXPECT_EQ(strOf(back.get()), varied);
  EXPECT_EQ(r.objects[2], idBytes(oidOf(0)));
  EXPECT_EQ(r.objects[5], idBytes(oidOf(1)));
}

TEST_F(ResultPages, AnExactlyFullPageLeavesWithTheNextTuple) {
  // Objects of 8, 8116 and 20 bytes and their slots take the 8168 bytes of
  // an empty page exactly.
  const std::vector<AttrRec> attrs = {attr("v", T::_StringAdt, 8116, 8, 0)};
  std::vector<unsigned char> raw(8 + 8116, 'v');
  w_be::store32(raw.data(), 1);
  raw[4] = raw[5] = raw[6] = raw[7] = 0;
  Tuple full;
  full.load(raw.data(), static_cast<uint32_t>(raw.size()));
  QV_Manager_t manager;
  tp_page_lst pages;
  AdtPtrArray values;
  values.allocate(1, attrs.data());
  mem_comm out;
  scanReply reply;
  ASSERT_EQ(
      M::packAndSendTuple(out, manager, 1, attrs.data(), full, values, oidOf(0), reply, pages), 0);
  EXPECT_TRUE(out.sent.empty()) << "the full page stays until a later one is started";
  ASSERT_EQ(
      M::packAndSendTuple(out, manager, 1, attrs.data(), full, values, oidOf(1), reply, pages), 0);
  EXPECT_EQ(out.sent.size(), 16u + tp_page_t::kSize) << "exactly the first page";
  const Received first = readBack(out.sent, 3);
  ASSERT_EQ(first.objects.size(), 3u);
  EXPECT_EQ(first.objects[1].size(), 8116u);
  EXPECT_EQ(first.objects[2], idBytes(oidOf(0)));
}

TEST_F(ResultPages, AStoredTupleThatDisagreesWithItsLayoutIsRefused) {
  const std::vector<AttrRec> attrs = worked();
  auto a = intV(1);
  auto b = strV("abc");
  auto c = smallV(2);
  auto d = realV(3);
  Tuple good;
  ASSERT_EQ(buildWorked(good, a.get(), b.get(), c.get(), d.get()), 0);
  const std::vector<unsigned char> base(good.body(), good.body() + good.length());
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int refusal = tarvCORRUPT_ARG_DATA;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte more", base});
  cases.back().bytes.push_back(0);
  // The value's own measure refuses a form cut short.
  cases.push_back({"cut inside the value", std::vector<unsigned char>(base.begin(), base.end() - 2),
                   adtCORRUPT_ADT_DATA});
  cases.push_back(
      {"cut inside the slots", std::vector<unsigned char>(base.begin(), base.begin() + 14)});
  cases.push_back(
      {"shorter than its header", std::vector<unsigned char>(base.begin(), base.begin() + 5)});
  cases.push_back({"a value offset past its end", base});
  w_be::store32(cases.back().bytes.data() + 12, 5000);
  cases.push_back({"another attribute count", base});
  w_be::store32(cases.back().bytes.data(), 5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Tuple t;
    t.load(k.bytes.data(), static_cast<uint32_t>(k.bytes.size()));
    mem_comm out;
    scanReply reply;
    EXPECT_EQ(packAll(out, attrs, {&t}, reply), k.refusal);
    EXPECT_TRUE(out.sent.empty());
  }
}

TEST_F(ResultPages, AClientThatTakesNoMoreIsAWriteErrorAndThePageIsFreed) {
  const std::vector<AttrRec> attrs = {attr("s", T::_StringAdt, -1, 8, 0)};
  auto s = strV(std::string(30000, 'q').c_str());
  baseAdt* vals[1] = {s.get()};
  Tuple t;
  ASSERT_EQ(t.buildTupleData(1, attrs.data(), vals, 12, true), 0);
  for (int ok : {0, 1}) {
    SCOPED_TRACE(ok);
    FailingComm out(ok);
    scanReply reply;
    EXPECT_EQ(packAll(out, attrs, {&t}, reply), tarvSOCK_WRITE_ERROR);
    EXPECT_EQ(out.sent.size(), static_cast<size_t>(ok) * (16 + tp_page_t::kSize));
  }
}

// Each variable-length type's stored form goes out as its value object and
// comes back the same value through the type's own reader: the measure
// the page objects take (estSize) is exactly what the type appended.
TEST_F(ResultPages, EveryVariableLengthValueRoundTripsThroughItsObject) {
  struct Case {
    AdtInfo::_AttrType type;
    const char* text;
  };
  const Case cases[] = {
      {T::_StringAdt, "a string"},
      {T::_StringAdt, "x"},
      {T::_PolyLineAdt, "0 0,3 4,3 10"},
      {T::_ClosedPolygonAdt, "0 0,10 0,0 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<baseAdt> v = make(c.type);
    AsciiReader reader(c.text);
    ASSERT_EQ(v->adtAsciiToMem(reader), 0);
    const std::vector<AttrRec> attrs = {attr("v", c.type, -1, 8, 0),
                                        attr("n", T::_Int4Adt, 4, 12, 1)};
    auto n = intV(5);
    baseAdt* vals[2] = {v.get(), n.get()};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(2, attrs.data(), vals, 16, true), 0);
    mem_comm out;
    scanReply reply;
    ASSERT_EQ(packAll(out, attrs, {&t}, reply), 0) << "the layout adds up";
    const Received r = readBack(out.sent, 4);
    ASSERT_EQ(r.objects.size(), 4u);
    std::unique_ptr<baseAdt> back = make(c.type);
    int len = static_cast<int>(r.objects[1].size());
    ASSERT_EQ(back->dbToMem(r.objects[1].data(), len, false), 0);
    EXPECT_FALSE(back->notEqual(*v));
  }
}

}  // namespace
