// The result page objects of a tuple and the pages that leave for the
// client: header lengths by attribute count, null markers and the slots
// after them, a value larger than a page read whole from consecutive
// replies, an exactly full page, stored tuples that disagree with their
// layout, a client that takes no more, and the stored form of each
// variable-length type, in place and chunked, back through its own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/multiplex_fetch.h"
#include "adt_error.h"
#include "ascii_reader.h"
#include "closing_comm.h"
#include "count_approx.h"
#include "media_fixture.h"
#include "page_list.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_scan.h"
#include "qv_test_util.h"
#include "text_adt.h"
#include "tuple_fixture.h"
#include "value_array.h"
#include "video_adt.h"
#include "w_endian.h"

namespace {

using M = MultiplexFetchRelation;

using FailingComm = operators_testing::ClosingComm;

// The objects a client reads back from the scan data replies sent.
struct Received {
  // Ends at the first object that could not be read, so tests check its size before they index it.
  std::vector<std::string> objects;
  int pages = 0;
  int otherReplies = 0;
};

// Plays the client: takes messages until the bytes run out, gathers the pages of the scan data
// replies, then reads objects 0 to objects - 1 by number across all pages. The caller supplies the
// count, normally the reply's numValues, since the page messages are not asked for it.
Received readBack(const std::string& sent, int objects) {
  Received r;
  mem_comm in(sent);
  QV_Manager_t manager(QV_Side::kClient);
  tp_page_lst pages;
  for (;;) {
    QV_Data_t* m = nullptr;
    const int got = in.RecvData(manager, m);
    // Takes the message before got is tested, so each way out of the loop body frees it.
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
    // A failed read stops the loop rather than adding an empty object, so a lost object shows up
    // as a short list.
    if (pages.get_obj(n, data, len, large) != 1) break;
    r.objects.emplace_back(data, static_cast<size_t>(len));
  }
  return r;
}

// Only the page number varies. packAll passes the tuple's index, so the first tuple carries
// oidOf(0) and the second oidOf(1), and a test can tell whose id it read.
TV_Oid oidOf(uint32_t page) {
  TV_Oid o;
  o.file.disk.node = 0;
  o.file.disk.disk = 1;
  o.file.vol = 2;
  o.file.store = 3;
  o.page = page;
  o.slot = 4;
  return o;
}
std::string idBytes(const TV_Oid& o) {
  char b[TV_Oid::kStoredLen];
  o.toBytes(b);
  return std::string(b, sizeof b);
}
// Stores t and flushes every page, as the end of a batch does.
int packAll(QV_Comm_t& c, const std::vector<AttrRec>& attrs,
            const std::vector<const Tuple*>& tuples, scanReply& reply) {
  QV_Manager_t manager;
  // Local to the call: when a tuple is refused, the early return drops the pages still held here
  // and nothing of them reaches the client.
  tp_page_lst pages;
  AdtPtrArray values;
  // One value per attribute, from the same attrs the tuples are packed with, because
  // packAndSendTuple looks up the value that measures attribute i at index i.
  values.allocate(static_cast<int>(attrs.size()), attrs.data());
  for (size_t k = 0; k < tuples.size(); ++k)
    if (int e =
            M::packAndSendTuple(c, manager, static_cast<int>(attrs.size()), attrs.data(),
                                *tuples[k], values, oidOf(static_cast<uint32_t>(k)), reply, pages))
      return e;
  // packAndSendTuple sends completed pages only, so without this loop a small tuple would never
  // leave. A null page marks the end of the list.
  while (tp_page_t* p = pages.pget_page())
    if (int e = M::sendPageAndDelete(c, manager, p)) return e;
  return 0;
}

class ResultPages : public TupleTest {
 protected:
  // n INT attributes from the header on, a0 = 0, a1 = 1, ...
  static std::vector<AttrRec> ints(int n, uint32_t& fixed) {
    // The same arithmetic as in packAndSendTuple, so the first slot starts right behind the padded
    // header. For n = 33, b is 5 and h is 12: a0 lies at byte 12 and a32 at byte 140.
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
    // The length of the part before any variable-length values, which buildTupleData takes; for n
    // = 33 it is 12 + 132 = 144.
    fixed = h + 4 * static_cast<uint32_t>(n);
    return attrs;
  }
};

TEST_F(ResultPages, TheHeaderHoldsTheCountAndBitmapInEightTwelveOrSixteenBytes) {
  struct Case {
    int attrs;
    uint32_t header;
  };
  // Counts on both sides of each step in header length: 32 attributes need 4 bitmap bytes and 33
  // need 5, 64 need 8 and 65 need 9. The step from 64 to 65 also takes the object list from 66
  // entries, which fit the local array, to 67, which need the heap one.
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
    // Fatal, since the checks below index the objects by position.
    ASSERT_EQ(r.objects.size(), reply.numValues);
    const std::string& h = r.objects[0];
    ASSERT_EQ(h.size(), c.header);
    EXPECT_EQ(w_be::load32(h.data()), static_cast<uint32_t>(c.attrs));
    const uint32_t b = static_cast<uint32_t>(c.attrs - 1) / 8 + 1;
    EXPECT_EQ(h.substr(4, b), std::string(reinterpret_cast<const char*>(t.body()) + 4, b));
    // With 32 attributes the bitmap fills the header and this compares two empty strings; with 33
    // there are three filler bytes.
    EXPECT_EQ(h.substr(4 + b), std::string(c.header - 4 - b, '\0')) << "filler zeroed";
    // Attribute i is object i + 1, behind the header. The last attribute is left out because it is
    // null.
    for (int i = 0; i + 1 < c.attrs; ++i)
      EXPECT_EQ(w_be::load32(r.objects[1 + static_cast<size_t>(i)].data()),
                static_cast<uint32_t>(i));
    // The marker is nine bytes long: the eight characters and their terminating zero.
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
    // A null pointer in place of a value makes that attribute null in the stored tuple.
    ASSERT_EQ(
        buildWorked(t, c.aNull ? nullptr : a.get(), c.bNull ? nullptr : b.get(), cc.get(), d.get()),
        0);
    mem_comm out;
    scanReply reply;
    ASSERT_EQ(packAll(out, attrs, {&t}, reply), 0);
    const Received r = readBack(out.sent, static_cast<int>(reply.numValues));
    // Four attributes, the header and the id. A null takes up an object of its own, so the
    // positions below hold in every case.
    ASSERT_EQ(r.objects.size(), 6u);
    const std::string null9("__NULL__", 9);
    const auto* body = reinterpret_cast<const char*>(t.body());
    // The layout is an 8-byte header, a at 8, the offset of b at 12, c at 16 and d at 18, which
    // ends the slots at 26.
    EXPECT_EQ(r.objects[1], c.aNull ? null9 : std::string(body + 8, 4));
    if (c.bNull) {
      EXPECT_EQ(r.objects[2], null9);
    } else {
      // The object holds the stored form of the string and not its bare characters, so it is read
      // back through the type's own reader.
      std::unique_ptr<baseAdt> back = make(T::_StringAdt);
      int len = static_cast<int>(r.objects[2].size());
      ASSERT_EQ(back->dbToMem(r.objects[2].data(), len, false), 0);
      EXPECT_EQ(strOf(back.get()), "seven");
    }
    // If a null failed to advance the slot, c would be read from the bytes of an earlier
    // attribute. A null a would then put it at 12 instead of 16.
    EXPECT_EQ(r.objects[3], std::string(body + 16, 2)) << "c from its own slot";
    EXPECT_EQ(r.objects[4], std::string(body + 18, 8)) << "d from its own slot";
    EXPECT_EQ(r.objects[5], idBytes(oidOf(0)));
  }
}

TEST_F(ResultPages, AValueLargerThanAPageIsOneObjectReadWholeFromConsecutiveReplies) {
  const std::vector<AttrRec> attrs = {attr("s", T::_StringAdt, -1, 8, 0)};
  const std::string text(20000, 'x');
  std::string varied = text;
  // A changing pattern shows a piece that is lost, repeated or out of order, which a run of one
  // letter would hide.
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>('a' + i % 26);
  auto s = strV(varied.c_str());
  baseAdt* vals[1] = {s.get()};
  Tuple t;
  // 12 is the 8-byte header plus the 4-byte offset slot of s.
  ASSERT_EQ(t.buildTupleData(1, attrs.data(), vals, 12, true), 0);
  // A second, small tuple behind the large one shows that numbering and packing go on correctly
  // after a value that spans pages.
  auto small = strV("after");
  baseAdt* vals2[1] = {small.get()};
  Tuple t2;
  ASSERT_EQ(t2.buildTupleData(1, attrs.data(), vals2, 12, true), 0);
  mem_comm out;
  scanReply reply;
  ASSERT_EQ(packAll(out, attrs, {&t, &t2}, reply), 0);
  // Two tuples of one attribute, each with a header and an id. The large value counts once,
  // however many pages it covers.
  EXPECT_EQ(reply.numValues, 6u);
  const Received r = readBack(out.sent, 6);
  // An empty page has room for 8168 bytes, so two cannot hold 20 000.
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
  // Built by hand to hit the size exactly. The attribute has a fixed length of 8116, so its bytes
  // are taken from the slot without estSize and need not form a valid string. Header and slot add
  // up to the tuple's 8124 bytes, which the final sum check demands.
  std::vector<unsigned char> raw(8 + 8116, 'v');
  w_be::store32(raw.data(), 1);
  // One bitmap byte with no null bit set, then three filler bytes.
  raw[4] = raw[5] = raw[6] = raw[7] = 0;
  Tuple full;
  full.load(raw.data(), static_cast<uint32_t>(raw.size()));
  // packAndSendTuple is called directly here, because the flush in packAll would send the page at
  // once and hide when it leaves by itself.
  QV_Manager_t manager;
  tp_page_lst pages;
  AdtPtrArray values;
  values.allocate(1, attrs.data());
  mem_comm out;
  scanReply reply;
  ASSERT_EQ(
      M::packAndSendTuple(out, manager, 1, attrs.data(), full, values, oidOf(0), reply, pages), 0);
  // The three objects take 8144 bytes, and the 24 left go to their slots. Nothing remains free,
  // yet the page is not reported as complete until the next tuple needs a new one.
  EXPECT_TRUE(out.sent.empty()) << "the full page stays until a later one is started";
  ASSERT_EQ(
      M::packAndSendTuple(out, manager, 1, attrs.data(), full, values, oidOf(1), reply, pages), 0);
  // A scan data reply is 16 bytes ahead of the page itself. The second tuple's page is still held
  // in pages.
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
  // Each case changes its own copy of these bytes, so one kind of damage does not carry over into
  // the next.
  const std::vector<unsigned char> base(good.body(), good.body() + good.length());
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    // The error expected unless a case names another. Only the cut inside the value does, because
    // there estSize reports the damage and its code is passed on unchanged.
    int refusal = tarvCORRUPT_ARG_DATA;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte more", base});
  // Every slot and value still lies inside the tuple; the sum of the bytes used falls one short of
  // the length.
  cases.back().bytes.push_back(0);
  // The value's own measure refuses a form cut short.
  cases.push_back({"cut inside the value", std::vector<unsigned char>(base.begin(), base.end() - 2),
                   adtCORRUPT_ADT_DATA});
  // 14 bytes hold the header and a, but the offset slot of b needs bytes 12 to 15.
  cases.push_back(
      {"cut inside the slots", std::vector<unsigned char>(base.begin(), base.begin() + 14)});
  // Five bytes are fewer than the 8-byte header, so the tuple is refused before its count is read.
  cases.push_back(
      {"shorter than its header", std::vector<unsigned char>(base.begin(), base.begin() + 5)});
  cases.push_back({"a value offset past its end", base});
  // Byte 12 is the offset slot of b, and 5000 lies beyond the end of this short tuple.
  w_be::store32(cases.back().bytes.data() + 12, 5000);
  cases.push_back({"another attribute count", base});
  // The stored count becomes 5 while four attributes are passed in.
  w_be::store32(cases.back().bytes.data(), 5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Tuple t;
    t.load(k.bytes.data(), static_cast<uint32_t>(k.bytes.size()));
    mem_comm out;
    scanReply reply;
    EXPECT_EQ(packAll(out, attrs, {&t}, reply), k.refusal);
    // All objects are checked before the first is stored, so there is no page that could have been
    // sent.
    EXPECT_TRUE(out.sent.empty());
  }
}

TEST_F(ResultPages, AClientThatTakesNoMoreIsAWriteErrorAndThePageIsFreed) {
  const std::vector<AttrRec> attrs = {attr("s", T::_StringAdt, -1, 8, 0)};
  // 30 000 bytes need at least four pages, so at least three are complete after the one tuple.
  // Both failures below therefore come from the send loop in packAndSendTuple, not from the flush
  // in packAll.
  auto s = strV(std::string(30000, 'q').c_str());
  baseAdt* vals[1] = {s.get()};
  Tuple t;
  ASSERT_EQ(t.buildTupleData(1, attrs.data(), vals, 12, true), 0);
  // ok is the number of sends the client accepts before it fails: none, or just the first.
  for (int ok : {0, 1}) {
    SCOPED_TRACE(ok);
    FailingComm out(ok);
    scanReply reply;
    EXPECT_EQ(packAll(out, attrs, {&t}, reply), tarvSOCK_WRITE_ERROR);
    EXPECT_EQ(out.sent.size(), static_cast<size_t>(ok) * (16 + tp_page_t::kSize));
  }
}

// Every variable-length type, its value followed in the tuple by a fixed
// attribute and another variable one: the page object of the value is
// byte for byte its stored form (estSize measures exactly what the type
// appended, neither more of the tuple nor less), and the value it reads
// back into stores the same bytes again. Large values come in each shape:
// elements inside the tuple, an unloaded data file, chunk records in the
// fixture's stores.
class ResultPagesEveryType : public MediaTest {
 protected:
  using T = AdtInfo;
  // getInstance hands back a raw pointer, and the unique_ptr made here becomes its owner.
  static std::unique_ptr<baseAdt> make(T::_AttrType t) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v), 0) << t;
    return std::unique_ptr<baseAdt>(v);
  }
};

TEST_F(ResultPagesEveryType, EachValuesObjectIsItsStoredFormAndReadsBack) {
  using Make = std::function<int(std::unique_ptr<baseAdt>&)>;
  const auto text = [this](T::_AttrType t, std::string s,
                           const AsciiStream::DelimiterScheme* scheme =
                               &AsciiStream::tarv_string) -> Make {
    // Captures by value, because the function runs later in the loop over the cases, when the
    // arguments of the outer call are gone.
    return [this, t, s, scheme](std::unique_ptr<baseAdt>& v) {
      v = make(t);
      return readText(*v, s, scheme);
    };
  };
  // Read by the plain reader, as a data file's field is.
  const auto plain = [this](T::_AttrType t, std::string s) -> Make {
    return [this, t, s](std::unique_ptr<baseAdt>& v) {
      v = make(t);
      AsciiReader reader(s.c_str());
      return v->adtAsciiToMem(reader);
    };
  };
  // A value whose elements lie in chunk records of the fixture's stores.
  const auto chunked = [this](T::_AttrType t, Bytes record) -> Make {
    return [this, t, record](std::unique_ptr<baseAdt>& v) {
      v = make(t);
      // Set before the load, since the record only refers to elements that lie in the stores.
      v->setAccessPtr(&access);
      return load(*v, record);
    };
  };
  const auto textFile = [this](std::string bytes) -> Make {
    return [this, bytes](std::unique_ptr<baseAdt>& v) {
      auto t = std::make_unique<TextAdt>();
      const int rc = loadFile(*t, "t.txt", bytes);
      v = std::move(t);
      return rc;
    };
  };
  // A distinct counter with a few integers, and one past its exact set.
  const auto counter = [](int values) -> Make {
    return [values](std::unique_ptr<baseAdt>& v) {
      auto c = std::make_unique<CountApproxAdt>();
      // The multiplier keeps the integers distinct: -1000, 6919, 14838 and so on. With 5000 of
      // them the largest is 39 586 081, well within an int.
      for (int i = 0; i < values; ++i)
        if (int rc = c->addValue(i * 7919 - 1000)) return rc;
      v = std::move(c);
      return 0;
    };
  };
  // A video loaded from its clip and statistics files; the statistics
  // image names one frame at 0 (and a second at 4000 for the chunked clip).
  const auto video = [this](std::string clip, std::string stats) -> Make {
    return [this, clip, stats](std::unique_ptr<baseAdt>& v) {
      // Both files must exist before readText, whose input names them. The second step, which gets
      // the stores, runs only if the first succeeded.
      put("clip.mpg", clip);
      put("clip.mpg.stat", stats);
      auto m = std::make_unique<VideoAdt>();
      m->setAccessPtr(&access);
      int rc = readText(*m, "<\"clip.mpg\";\"clip.mpg.stat\">", &AsciiStream::tarv_loadfiles);
      if (rc == 0) rc = m->intAdtAsciiToMemII(stores);
      v = std::move(m);
      return rc;
    };
  };
  const auto statImage = [](std::initializer_list<uint32_t> offsets) {
    // A 4-byte count, then 8 bytes per frame: a type byte counting up from 1, three zeros and the
    // 4-byte offset. Offsets 0 and 4000 give 20 bytes with types 1 and 2.
    std::string s(4, '\0');
    w_be::store32(s.data(), static_cast<uint32_t>(offsets.size()));
    uint8_t type = 1;
    for (uint32_t at : offsets) {
      char e[8] = {static_cast<char>(type++), 0, 0, 0};
      w_be::store32(e + 4, at);
      s.append(e, sizeof e);
    }
    return s;
  };
  std::string longText;
  char word[16];
  // 3000 words drawn from 700 different ones, so each word occurs at least four times.
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(word, sizeof word, "word%d ", i % 700);
    longText += word;
  }
  // Each entry holds only a recipe. The value is built, and any file it needs written, when the
  // loop reaches the case, so cases can reuse a file name.
  const struct Case {
    const char* name;
    Make build;
  } cases[] = {
      {"STRING", text(T::_StringAdt, "\"a string\"")},
      {"STRING of one character", text(T::_StringAdt, "\"x\"")},
      {"CLOSEDPOLYGON", plain(T::_ClosedPolygonAdt, "0 0,10 0,0 10")},
      {"POLYLINE", plain(T::_PolyLineAdt, "0 0,3 4,3 10")},
      {"SWCHEESEPOLY", text(T::_SCPolygonAdt, "<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>>",
                            &AsciiStream::tarv_loadfiles)},
      {"URL", text(T::_UrlAdt, "\"http://host/a b\"")},
      {"ARRAYINT4 local", text(T::_Int4ArrayAdt, "<2, 3>;<1, -2, 3, 4, 5, 6>")},
      {"ARRAYUINT1 local", text(T::_UInt1ArrayAdt, "<3>;<a, b, c>")},
      {"ARRAYINT4 data file", text(T::_Int4ArrayAdt, "<1000, 1000>;\"x.dat\"")},
      {"ONEDARRAYINT4", text(T::_Int4OneDArray, "3;<1, -2, 3>")},
      {"ONEDARRAYCHAR", text(T::_CharOneDArray, "2;<4, 5>")},
      {"RASTER8", text(T::_Raster8bAdt, "<3,2>;<a, b, c, d, e, f>;<0 0,30 20>")},
      {"BLOB", text(T::_BlobAdt, "\"image\", \"png\", \"a test\"; 3; <1, 2, 3>")},
      {"RASTER24",
       text(T::_Raster24bAdt, "<1 2;<a, b, c, d, e, f>0 0;1 2>", &AsciiStream::tarv_loadfiles)},
      {"DICOM3", text(T::_Dicom3Adt, "\"a\", \"b\", \"c\"; 3; <1, 2, 3>")},
      {"AUDIO", text(T::_AudioAdt, "3;<1, 2, 3>")},
      {"GIF", text(T::_GifAdt, "2;<4, 5>")},
      {"VIDEO1", text(T::_Video1Adt, "\"d0\", \"d1\", \"d2\"; 2; <5, 6>")},
      {"VIDEO2", text(T::_Video2Adt, "\"\", \"\", \"\"; 1; <9>")},
      {"CLOB", text(T::_ClobAdt, "\"dir/a b.txt\"")},
      {"HIST", text(T::_HistAdt, "2;50;<<1 3 40><20 5 60>>;0;<>;100")},
      {"LARGESTORES", plain(T::_LargeStoresAdt, "1;<\"db.x\";\"1.2.3.4\";>;<3,4>;true")},
      {"COUNTAPPROX exact", counter(3)},
      {"COUNTAPPROX estimating", counter(5000)},
      {"VIDEO local", video("abc", statImage({0}))},
      {"VIDEO chunked", video(std::string(5000, 'v'), statImage({0, 4000}))},
      {"TEXT short", textFile("The connections, connected AND Connecting!")},
      {"TEXT long", textFile(longText)},
      {"ARRAYINT4 chunked", chunked(T::_Int4ArrayAdt, chunkedRecord<int32_t>({300, 300}))},
      {"ARRAYUINT1 chunked", chunked(T::_UInt1ArrayAdt, chunkedRecord<uint8_t>({70000}))},
      {"ARRAYUINT2 chunked", chunked(T::_UInt2ArrayAdt, chunkedRecord<uint16_t>({5, 6, 7}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<baseAdt> v;
    ASSERT_EQ(c.build(v), 0);
    const T::_AttrType type = v->myType().baseType();
    // The layout below gives the type a length of -1, which sends it through the offset slot and
    // estSize. A type of fixed size would not test that path.
    ASSERT_LT(tarvAdtInfo.adtSize[AdtInfo::AttrType(type)], 0) << "a variable-length type";
    const Bytes form = stored(*v);
    ASSERT_FALSE(form.empty());
    // Header to byte 8, the offset of v at 8, n at 12, the offset of s at 16; the fixed part ends
    // at 20.
    const std::vector<AttrRec> attrs = {TupleTest::attr("v", type, -1, 8, 0),
                                        TupleTest::attr("n", T::_Int4Adt, 4, 12, 1),
                                        TupleTest::attr("s", T::_StringAdt, -1, 16, 2)};
    Int4Adt n(5);
    StringAdt s("after");
    const Bytes after = stored(s);
    baseAdt* vals[3] = {v.get(), &n, &s};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(3, attrs.data(), vals, 20, true), 0);
    mem_comm out;
    scanReply reply;
    // The same tuple goes in twice, giving two groups of five objects. A wrong size from estSize
    // would already fail here, as the bytes used would not add up to the tuple's length.
    ASSERT_EQ(packAll(out, attrs, {&t, &t}, reply), 0) << "the layout adds up";
    const Received r = readBack(out.sent, 10);
    ASSERT_EQ(r.objects.size(), 10u);
    // k is the position of each tuple's header: the value is at k + 1, n at k + 2, s at k + 3 and
    // the id at k + 4.
    for (int k : {0, 5}) {
      EXPECT_EQ(r.objects[static_cast<size_t>(k + 1)], std::string(form.begin(), form.end()));
      EXPECT_EQ(r.objects[static_cast<size_t>(k + 3)], std::string(after.begin(), after.end()));
      std::unique_ptr<baseAdt> back(v->dupBaseType());
      // The copy needs the access pointer too, for values whose elements are in the fixture's
      // stores.
      back->setAccessPtr(&access);
      int len = static_cast<int>(r.objects[static_cast<size_t>(k + 1)].size());
      ASSERT_EQ(back->dbToMem(r.objects[static_cast<size_t>(k + 1)].data(), len, false), 0);
      // Comparing stored bytes gives one test of equality that works for every type in the table.
      EXPECT_EQ(stored(*back), form) << "the value read back stores as the one sent";
    }
  }
}

}  // namespace
