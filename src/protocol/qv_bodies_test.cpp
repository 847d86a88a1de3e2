// Tests of the bodies with binary fields: the requests (port, scan, raster
// and object fetch), the name replies, the scan descriptor and replies, the
// fetch replies and the function call. Each is linearized, compared with the
// bytes of the wire and read back in both byte orders; damaged bodies are
// refused without reading outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "qv_comm.h"
#include "qv_fetch.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_test_util.h"

namespace {

std::string body_of(QV_Data_t& m) {
  m.Linearize();
  return m.data ? std::string(m.data, m.dataLen) : std::string();
}

// Hands bytes to a receiving body as the transport does.
int receive(QV_Data_t& m, const std::string& b, uint16_t order = QV_BIG_ENDIAN) {
  m.data = new char[b.size() ? b.size() : 1];
  std::memcpy(m.data, b.data(), b.size());
  m.dataLen = static_cast<uint32_t>(b.size());
  return m.DeLinearize(order);
}

char* text(const char* s) {
  char* c = new char[std::strlen(s) + 1];
  std::strcpy(c, s);
  return c;
}

TEST(QV_PortData, BodyIsAddressThenPortAndNeedsEightBytes) {
  QV_PortData_t sent(0x7f000001, 80);
  EXPECT_EQ(body_of(sent), bytes({0x7f, 0, 0, 1, 0, 0, 0, 0x50}));
  QV_PortData_t got;
  ASSERT_EQ(receive(got, body_of(sent)), 1);
  EXPECT_EQ(got.GetIpAddr(), 0x7f000001u);
  EXPECT_EQ(got.GetPort(), 80);
  QV_PortData_t little;
  ASSERT_EQ(receive(little, bytes({1, 0, 0, 0x7f, 0x50, 0, 0, 0}), QV_LITTLE_ENDIAN), 1);
  EXPECT_EQ(little.GetIpAddr(), 0x7f000001u);
  EXPECT_EQ(little.GetPort(), 80);
  for (const std::string& bad : {bytes({1, 2, 3}), std::string(9, 'x')}) {
    QV_PortData_t refused;
    EXPECT_EQ(receive(refused, bad), 0) << bad.size();
  }
}

TEST(QV_ScanData, CarriesNameLengthAndPositionUnchanged) {
  auto* m = new scanMsg;
  m->relName = text("R");
  m->oidBufLen = 20;
  m->oidBuf = new char[20];
  for (int i = 0; i < 20; ++i) m->oidBuf[i] = static_cast<char>(i + 1);
  QV_ScanData_t sent(m);
  EXPECT_EQ(sent.dataLen, 26u);
  const std::string b = body_of(sent);
  EXPECT_EQ(b.substr(0, 6), bytes({'R', 0, 0, 0, 0, 20}));
  std::ostringstream printed;
  sent.Print(printed);
  EXPECT_EQ(printed.str(), "(R,20)");

  for (uint16_t order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
    std::string wire = b;
    if (order == QV_LITTLE_ENDIAN) std::reverse(wire.begin() + 2, wire.begin() + 6);
    QV_ScanData_t got;
    ASSERT_EQ(receive(got, wire, order), 1);
    scanMsg* r = got.GetScanMsg();
    EXPECT_STREQ(r->relName, "R");
    ASSERT_EQ(r->oidBufLen, 20u);
    EXPECT_EQ(std::string(r->oidBuf, 20), b.substr(6));  // position bytes never reordered
    QV_ScanData_t::Free(r);                              // the caller's after GetScanMsg
  }
  // A position of length 0 still gets a buffer.
  QV_ScanData_t empty;
  ASSERT_EQ(receive(empty, bytes({'R', 0, 0, 0, 0, 0})), 1);
  EXPECT_NE(empty.GetScanMsg()->oidBuf, nullptr);
  QV_ScanData_t::Free(empty.GetScanMsg());
}

TEST(QV_ScanData, RefusesBodiesThatDoNotHoldTheirFields) {
  const std::string cases[] = {
      bytes({'R'}),                                // name without its NUL
      bytes({'R', 0, 0, 0}),                       // length cut short
      bytes({'R', 0, 0xff, 0xff, 0xff, 0xff, 1}),  // a length far past the body
      bytes({'R', 0, 0, 0, 0, 2, 1}),              // one position byte of two
      bytes({'R', 0, 0, 0, 0, 0, 9}),              // a byte past the fields
  };
  for (const std::string& c : cases) {
    QV_ScanData_t got;
    EXPECT_EQ(receive(got, c), 0) << c.size();
    EXPECT_EQ(got.GetScanMsg(), nullptr);
  }
}

TEST(QV_ObjFetchData, SlotTravelsLastInEitherOrder) {
  auto* o = new oidMsg;
  o->node = 1, o->disk = 2, o->vol = 3, o->store = 4, o->page = 5, o->slot = 6;
  QV_ObjFetchData_t sent(o);
  const std::string b = body_of(sent);
  EXPECT_EQ(b, bytes({0, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 6}));

  QV_ObjFetchData_t big, little;
  ASSERT_EQ(receive(big, b), 1);
  oidMsg* r = big.GetOid();
  EXPECT_EQ(r->node, 1);
  EXPECT_EQ(r->store, 4u);
  EXPECT_EQ(r->page, 5u);
  EXPECT_EQ(r->slot, 6);
  QV_ObjFetchData_t::Free(r);

  ASSERT_EQ(receive(little, b, QV_LITTLE_ENDIAN), 1);
  const oidMsg* l = little.GetOid();
  EXPECT_EQ(l->node, 256);
  EXPECT_EQ(l->disk, 512);
  EXPECT_EQ(l->vol, 768);
  EXPECT_EQ(l->store, 67108864u);
  EXPECT_EQ(l->page, 83886080u);
  EXPECT_EQ(l->slot, 1536);
  QV_ObjFetchData_t::Free(little.GetOid());

  QV_ObjFetchData_t shorter;
  EXPECT_EQ(receive(shorter, b.substr(0, 15)), 0);
}

TEST(QV_FetchRasterReq, ValuesAndChunkRoundTrip) {
  auto* f = new fetchRstMsg;
  f->rstValue1 = -1, f->rstValue4 = 4;
  f->chunkLen = 3;
  f->chunk = text("abc");
  QV_FetchRasterReq_t sent(f);
  EXPECT_EQ(sent.dataLen, 23u);
  QV_FetchRasterReq_t got;
  ASSERT_EQ(receive(got, body_of(sent)), 1);
  fetchRstMsg* r = got.GetFetchRasterMsg();
  EXPECT_EQ(r->rstValue1, -1);
  EXPECT_EQ(r->rstValue4, 4);
  EXPECT_EQ(std::string(r->chunk, r->chunkLen), "abc");
  QV_FetchRasterReq_t::Free(r);
  QV_FetchRasterReq_t cut;
  EXPECT_EQ(receive(cut, body_of(sent).substr(0, 22)), 0);
}

TEST(QV_SqlReply, CountFlagAndNameWithoutItsNul) {
  QV_SqlReply_t sent("T1", 3, 0);
  EXPECT_EQ(body_of(sent), bytes({0, 0, 0, 3, 0, 0, 'T', '1'}));
  QV_SqlReply_t got("old", 0, 1);
  ASSERT_EQ(receive(got, body_of(sent)), 1);
  EXPECT_EQ(got.ResultCnt(), 3u);
  EXPECT_EQ(got.NoResult(), 0);
  EXPECT_STREQ(got.GetResExtentName(), "T1");
  std::ostringstream printed;
  got.Print(printed);
  EXPECT_EQ(printed.str(), "Sql Reply: result cnt = 3 result name = T1");

  QV_SqlReply_t unnamed(static_cast<const char*>(nullptr), 7, 1);
  EXPECT_EQ(body_of(unnamed).size(), 6u);
  QV_SqlReply_t named("old", 0, 1);
  ASSERT_EQ(receive(named, body_of(unnamed)), 1);
  EXPECT_EQ(named.GetResExtentName(), nullptr);  // the old name freed (no leak under ASan)
  QV_SqlReply_t little;
  ASSERT_EQ(receive(little, bytes({3, 0, 0, 0, 1, 0}), QV_LITTLE_ENDIAN), 1);
  EXPECT_EQ(little.ResultCnt(), 3u);
  EXPECT_EQ(little.NoResult(), 1);
  QV_SqlReply_t cut;
  EXPECT_EQ(receive(cut, bytes({0, 0, 0, 3, 0})), 0);
}

TEST(QV_DbNamesRepl, NamesInOrderAndTheirPrintedLines) {
  auto* r = new dbNameReply;
  ASSERT_TRUE(QV_DbNamesRepl_t::Append(r, "a"));
  ASSERT_TRUE(QV_DbNamesRepl_t::Append(r, "bc"));
  QV_DbNamesRepl_t sent(r);
  EXPECT_EQ(body_of(sent), bytes({'a', 0, 'b', 'c', 0}));
  QV_DbNamesRepl_t got;
  ASSERT_EQ(receive(got, body_of(sent)), 1);
  dbNameReply* g = got.GetAllDbList();
  ASSERT_EQ(g->numDbs, 2u);
  EXPECT_STREQ(g->names->name, "a");
  EXPECT_STREQ(g->names->next->name, "bc");
  QV_DbNamesRepl_t::Free(g);

  QV_DbNamesRepl_t empty(new dbNameReply);
  empty.Linearize();
  EXPECT_EQ(empty.dataLen, 0u);
  QV_DbNamesRepl_t cut;
  EXPECT_EQ(receive(cut, bytes({'a', 0, 'b'})), 0);
  EXPECT_EQ(cut.GetAllDbList(), nullptr);

  dbNameReply seven;
  for (const char* n : {"1", "2", "3", "4", "5", "6", "7"}) QV_DbNamesRepl_t::Append(&seven, n);
  std::ostringstream printed;
  printed << seven;
  EXPECT_EQ(printed.str(), "Number of Databases .......... 7\n1\t2\t3\t4\t5\n6\t7\t\n");
  for (dbNameElem* e = seven.names; e;) {
    dbNameElem* n = e->next;
    delete[] e->name;
    delete e;
    e = n;
  }
}

metaDataReply* meta(const char* db) {
  auto* r = new metaDataReply;
  r->dbName = text(db);
  return r;
}

void add_entry(metaDataReply* r, const char* rel, const char* attr, int32_t type,
               const StringArray* params) {
  auto* e = new metaDataElem;
  e->relName = text(rel);
  e->attrName = text(attr);
  e->type.init(type, params);
  metaDataElem** at = &r->entries;
  while (*at) at = &(*at)->next;
  *at = e;
  ++r->numEntries;
}

TEST(QV_MetaDataRepl, EntriesWithAndWithoutParameters) {
  metaDataReply* r = meta("db");
  add_entry(r, "r", "a", 0, nullptr);
  QV_MetaDataRepl_t one(r);
  EXPECT_EQ(one.dataLen, 12u);
  EXPECT_EQ(body_of(one), bytes({'d', 'b', 0, 'r', 0, 'a', 0, 0, 0, 0, 0, 0}));

  metaDataReply* p = meta("db");
  StringArray params;
  params << 10 << 2;
  add_entry(p, "r", "a", 38, &params);
  add_entry(p, "r", "b", 3, nullptr);
  QV_MetaDataRepl_t two(p);
  const std::string b = body_of(two);
  EXPECT_NE(b.find(std::string("[2][2]10[1]2") + '\0'), std::string::npos);
  EXPECT_EQ(two.dataLen, b.size());
  for (uint16_t order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
    std::string wire = b;
    if (order == QV_LITTLE_ENDIAN) {
      std::reverse(wire.begin() + 7, wire.begin() + 11);  // the first type id
      const size_t second = wire.size() - 5;
      std::reverse(wire.begin() + second, wire.begin() + second + 4);
    }
    QV_MetaDataRepl_t got;
    ASSERT_EQ(receive(got, wire, order), 1);
    const metaDataReply* g = got.GetMetaList();
    ASSERT_EQ(g->numEntries, 2u);
    EXPECT_EQ(g->entries->type._attrType, 38);
    ASSERT_TRUE(g->entries->type.isParameterized());
    EXPECT_STREQ((*g->entries->type._params)[0], "10");
    EXPECT_STREQ((*g->entries->type._params)[1], "2");
    EXPECT_FALSE(g->entries->next->type.isParameterized());
    std::ostringstream printed;
    printed << *g;
    EXPECT_EQ(printed.str(),
              "Database ....................... db\nNumber of Tables ............... 2\n"
              "\tr\ta\t38[2][2]10[1]2\n\tr\tb\t3\n");
    QV_MetaDataRepl_t::Free(got.GetMetaList());
  }
  // A database without relations carries its name alone.
  QV_MetaDataRepl_t none;
  ASSERT_EQ(receive(none, bytes({'d', 'b', 0})), 1);
  EXPECT_EQ(none.GetMetaList()->numEntries, 0u);
  QV_MetaDataRepl_t::Free(none.GetMetaList());
  // A received record is one block; what a caller puts in later is its own
  // allocation, and Free releases both kinds once (the sanitizer build
  // catches a leak or a double free here).
  QV_MetaDataRepl_t edited;
  ASSERT_EQ(receive(edited, b), 1);
  metaDataReply* e = edited.GetMetaList();
  e->dbName = text("renamed");  // the received texts stay in the block
  e->entries->attrName = text("a2");
  add_entry(e, "s", "c", 0, nullptr);
  std::ostringstream printed;
  printed << *e;
  EXPECT_EQ(printed.str(),
            "Database ....................... renamed\nNumber of Tables ............... 3\n"
            "\tr\ta2\t38[2][2]10[1]2\n\tr\tb\t3\n\ts\tc\t0\n");
  QV_MetaDataRepl_t::Free(e);
  // Each cut of a valid body is refused whole.
  for (size_t n = 4; n < b.size(); ++n) {
    if (n == 24) continue;  // after the whole first entry: a shorter valid body
    QV_MetaDataRepl_t cut;
    EXPECT_EQ(receive(cut, b.substr(0, n)), 0) << n;
    EXPECT_EQ(cut.GetMetaList(), nullptr);
  }
}

// A parameter text must be one whole list in the packed form: anything else
// is refused with the body, never taken for no parameters or a part of them.
TEST(QV_MetaDataRepl, ParameterTextsThatDoNotParseAreRefused) {
  auto body = [](const std::string& params) {
    std::string b("db\0r\0a\0", 7);
    b += std::string("\0\0\0\x26", 4);  // DECIMAL
    return b + params + '\0';
  };
  const struct {
    const char* params;
    bool taken;
  } cases[] = {
      {"[2][2]10[1]2", true},
      {"[1][0]", true},
      {"", true},
      {"[999999999][1]x", false},  // a count the entries do not back
      {"[2][2]10", false},         // an entry missing: a part of a list
      {"[2][2]10[1]", false},      // the last entry's text missing
      {"[1][5]ab", false},         // an entry longer than the text
      {"[1][1]ab", false},         // text after the last entry
      {"[1]", false},
      {"[x][1]a", false},
      {"10,2", false},
      {"[-1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    QV_MetaDataRepl_t got;
    const int r = receive(got, body(c.params));
    EXPECT_EQ(r, c.taken ? 1 : 0);
    if (r != 1) {
      EXPECT_EQ(got.GetMetaList(), nullptr);
      continue;
    }
    metaDataReply* g = got.GetMetaList();
    EXPECT_EQ(g->numEntries, 1u);
    const QV_AttrType& t = g->entries->type;
    EXPECT_EQ(t.isParameterized(), *c.params != '\0');
    if (t.isParameterized()) {
      EXPECT_STREQ(t._params->Pack(), c.params);
    }
    QV_MetaDataRepl_t::Free(g);
  }
}

scanReply* descriptor() {
  auto* r = new scanReply;
  r->relName = text("R");
  r->oidBufLen = 20;
  r->oidBuf = new char[20]();
  r->numValues = 6;
  qv_scan::AddAttr(r, "a", 4, 0, nullptr);
  qv_scan::AddAttr(r, "oid", 20, 27, nullptr);  // the object id type
  return r;
}

void add_block(scanReply* r, const std::string& b) {
  auto* d = new dataBlock;
  d->len = static_cast<uint32_t>(b.size());
  d->data = new char[b.size()];
  std::memcpy(d->data, b.data(), b.size());
  dataBlock** at = &r->blocks;
  while (*at) at = &(*at)->next;
  *at = d;
}

TEST(QV_ScanMetaReply, DescriptorLengthAndParameters) {
  QV_ScanMetaReply_t sent(descriptor());
  EXPECT_EQ(sent.dataLen, 54u);
  QV_ScanMetaReply_t got;
  ASSERT_EQ(receive(got, body_of(sent)), 1);
  const scanReply* g = got.GetScanMetaData();
  EXPECT_STREQ(g->relName, "R");
  EXPECT_EQ(g->numValues, 6u);
  ASSERT_EQ(g->numAttrs, 2u);
  EXPECT_STREQ(g->attrs->next->name, "oid");
  EXPECT_EQ(g->attrs->next->type._attrType, 27);
  QV_ScanMetaReply_t::Free(got.GetScanMetaData());

  // A received attribute carrying [2][2]10[1]2 gets a list of 10 and 2.
  std::string b = bytes({'R', 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 0, 0, 4, 0, 0, 0, 38});
  b += std::string("[2][2]10[1]2") + '\0';
  QV_ScanMetaReply_t params;
  ASSERT_EQ(receive(params, b), 1);
  const QV_AttrType& t = params.GetScanMetaData()->attrs->type;
  ASSERT_TRUE(t.isParameterized());
  EXPECT_EQ(t._params->GetCount(), 2);
  QV_ScanMetaReply_t::Free(params.GetScanMetaData());
  QV_ScanMetaReply_t cut;
  EXPECT_EQ(receive(cut, b.substr(0, b.size() - 1)), 0);
  // Without attributes there is nothing to send.
  auto* bare = new scanReply;
  QV_ScanMetaReply_t nothing(bare);
  EXPECT_EQ(nothing.dataLen, 0u);
  EXPECT_EQ(nothing.Linearize(), 0);
}

// Drives a sending body as the framing does: per fragment the body and the
// more-data answer given after stepping on.
std::vector<std::pair<std::string, int>> fragments(QV_Data_t& m) {
  std::vector<std::pair<std::string, int>> out;
  for (;;) {
    m.Linearize();
    std::string b = m.data ? std::string(m.data, m.dataLen) : std::string();
    m.NextLinearize();
    out.emplace_back(b, m.IsMoreData());
    if (!out.back().second) return out;
  }
}

TEST(QV_ScanReply, DescriptorThenOnePageFragmentEach) {
  scanReply* r = descriptor();
  add_block(r, std::string(8192, 'p'));
  add_block(r, std::string(8192, 'q'));
  QV_ScanReply_t sent(r);
  auto f = fragments(sent);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].first.size(), 54u);
  EXPECT_EQ(f[0].second, 1);
  EXPECT_EQ(f[1].first, std::string(8192, 'p'));
  EXPECT_EQ(f[2].second, 0);

  // Received: the descriptor, then each page buffer taken over as a block.
  QV_ScanReply_t got;
  for (size_t i = 0; i < f.size(); ++i) {
    ASSERT_EQ(receive(got, f[i].first), 1) << i;
    EXPECT_EQ(got.data, nullptr);
    EXPECT_EQ(got.NextDeLinearize(), 1);
  }
  scanReply* g = got.GetAllObjs();
  ASSERT_NE(g->blocks, nullptr);
  EXPECT_EQ(g->blocks->data[0], 'p');
  EXPECT_EQ(g->blocks->next->data[8191], 'q');
  EXPECT_EQ(g->blocks->next->next, nullptr);
  QV_ScanReply_t::Free(g);

  // Without pages the reply is one fragment.
  QV_ScanReply_t alone(descriptor());
  EXPECT_EQ(fragments(alone).size(), 1u);
  // A page before any descriptor has no record to join and is refused.
  QV_ScanReply_t orphan;
  EXPECT_EQ(orphan.NextDeLinearize(), 1);  // an empty first fragment
  EXPECT_EQ(receive(orphan, "page"), 0);
}

TEST(QV_FetchReply, TotalLengthThenBlocks) {
  auto* r = new fetchReply;
  r->totalLen = 10;
  for (const char* b : {"abcdef", "ghij"}) {
    auto* d = new dataBlock;
    d->len = static_cast<uint32_t>(std::strlen(b));
    d->data = text(b);
    dataBlock** at = &r->blocks;
    while (*at) at = &(*at)->next;
    *at = d;
  }
  QV_FetchObjectReply_t sent(r);
  auto f = fragments(sent);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], std::make_pair(bytes({0, 0, 0, 10}), 1));
  EXPECT_EQ(f[1], std::make_pair(std::string("abcdef"), 1));
  EXPECT_EQ(f[2], std::make_pair(std::string("ghij"), 0));

  QV_FetchRasterReply_t got;
  ASSERT_EQ(receive(got, bytes({10, 0, 0, 0}), QV_LITTLE_ENDIAN), 1);
  got.NextDeLinearize();
  ASSERT_EQ(receive(got, "abcdef"), 1);
  EXPECT_EQ(got.GetRecord()->totalLen, 10u);
  EXPECT_EQ(got.GetRecord()->blocks->len, 6u);
  QV_FetchObjectReply_t wrong_first;
  EXPECT_EQ(receive(wrong_first, bytes({0, 0, 10})), 0);
}

TEST(QV_FuncCallReq, ArgumentsArePaddedToFourBytes) {
  auto* a = new resObj{2, text("ab"), nullptr};
  a->next = new resObj{4, text("abcd"), nullptr};
  a->next->next = new resObj{0, new char[1], nullptr};
  QV_FuncCallReq_t sent(2, a);
  EXPECT_EQ(sent.dataLen, 24u);
  const std::string b = body_of(sent);
  EXPECT_EQ(b, bytes({0, 0, 0, 2, 0,   0,   0,   2,   'a', 'b', 0, 0,
                      0, 0, 0, 4, 'a', 'b', 'c', 'd', 0,   0,   0, 0}));
  QV_FuncCallReq_t got;
  ASSERT_EQ(receive(got, b), 1);
  EXPECT_EQ(got.GetFuncId(), 2);
  resObj* args = got.GetFuncData();
  EXPECT_EQ(std::string(args->data, args->len), "ab");
  EXPECT_EQ(std::string(args->next->data, args->next->len), "abcd");
  EXPECT_EQ(args->next->next->len, 0u);
  QV_FuncCallReq_t::Free(args);

  QV_FuncCallReq_t none(3, nullptr);
  EXPECT_EQ(none.dataLen, 0u);
  for (const std::string& bad : {bytes({0, 0, 2}), bytes({0, 0, 0, 2, 0, 0, 0, 2, 'a', 'b'}),
                                 bytes({0, 0, 0, 2, 0x7f, 0xff, 0xff, 0xff, 'a'})}) {
    QV_FuncCallReq_t refused;
    EXPECT_EQ(receive(refused, bad), 0) << bad.size();
    EXPECT_EQ(refused.GetFuncData(), nullptr);
  }
}

}  // namespace

namespace {

// A body of a result page's size comes back for the next one made on the
// thread; one of another size goes to the allocator; either kind is a new[]
// array that delete[] frees as well.
TEST(QV_Body, PageSizedBodiesAreKeptForTheNextOne) {
  char* page = QV_NewBody(8192);
  ASSERT_NE(page, nullptr);
  QV_FreeBody(page, 8192);
  char* again = QV_NewBody(8192);
  EXPECT_EQ(again, page);
  std::memset(again, 0x5a, 8192);  // the whole buffer is the caller's
  char* small = QV_NewBody(100);
  ASSERT_NE(small, nullptr);
  QV_FreeBody(small, 100);
  delete[] again;
  QV_FreeBody(nullptr, 8192);
}

}  // namespace
