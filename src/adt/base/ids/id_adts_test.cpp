// Tests of the TVOID and FID values: their stored bytes in both byte orders
// and the refusal of any other length, the text forms under each scheme and
// the refusal of malformed texts, display strings at their exact limits,
// comparisons and sort order, the hash key, SYSNODE and DISK through the
// registry's dispatch, the TVOID constructor from a STRING, and their
// prototypes in the registry.
#include "id_adts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "standard_fixture.h"
#include "string_adt.h"
#include "tv_ids.h"

namespace {

using T = AdtInfo;
using B = std::vector<uint8_t>;

OidAdt oidValue(const TV_Oid& o) {
  OidAdt v;
  v.set(o);
  return v;
}

const B kSampleOidBytes = {0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 7, 0, 3, 0, 0};
const char* const kNullOidText = "65535.65535.0.4294967295.4294967295.-1";
const char* const kNullFidText = "65535.65535.0.4294967295";

B storedOf(baseAdt& v) {
  EXPECT_EQ(v.memToDb(), 0);
  return B(v.data(), v.data() + v.size());
}

// The text of v written under scheme (the string scheme when null), with
// `outer` conversions open around it.
std::string writtenAs(baseAdt& v, const AsciiStream::DelimiterScheme* scheme, int outer = 0) {
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, scheme != nullptr ? scheme : &AsciiStream::tarv_string);
    for (int i = 0; i < outer; ++i) w.increment_nesting_level();
    EXPECT_EQ(v.memToAscii(w), 0);
    for (int i = 0; i < outer; ++i) w.decrement_nesting_level();
  }
  return out.str();
}

// text read into v under scheme; the reader's result. A failure's pending
// report reaches the error manager as the reader closes.
int readAs(baseAdt& v, const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = v.asciiToMem(r);
  r.close();
  return rc;
}

using IdValues = StandardTest;

// --- stored forms

TEST_F(IdValues, StoredFormIsTheRecordsBigEndianBytesFillersIncluded) {
  OidAdt v = oidValue(oid(2, 0, 1, 12, 7, 3));
  EXPECT_EQ(storedOf(v), kSampleOidBytes);
  char buf[20];
  int len = 0;
  ASSERT_EQ(v.memToDb(buf, len), 0);
  EXPECT_EQ(len, 20);
  EXPECT_EQ(B(buf, buf + 20), kSampleOidBytes);

  // Fillers come in with the bytes and go out again.
  B withFillers = kSampleOidBytes;
  withFillers[6] = 0xAB;
  withFillers[19] = 0xCD;
  OidAdt back;
  len = 20;
  ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(withFillers.data()), len, false), 0);
  EXPECT_EQ(back.oid(), oid(2, 0, 1, 12, 7, 3));
  EXPECT_EQ(back.oid().file.filler.u, 0xAB00);
  EXPECT_EQ(back.oid().filler.u, 0x00CD);
  EXPECT_EQ(storedOf(back), withFillers);
  EXPECT_FALSE(back.isNull());

  FidAdt f;
  f.set(fid(2, 0, 1, 12));
  EXPECT_EQ(storedOf(f), B(kSampleOidBytes.begin(), kSampleOidBytes.begin() + 12));
  FidAdt fb;
  len = 12;
  ASSERT_EQ(fb.dbToMem(reinterpret_cast<const char*>(withFillers.data()), len, false), 0);
  EXPECT_EQ(fb.fid(), fid(2, 0, 1, 12));
  EXPECT_EQ(fb.fid().filler.u, 0xAB00);
}

// Every length but the record's is refused, from our order and a swapped
// sender's alike, with the value unchanged.
TEST_F(IdValues, StoredFormOfAnyOtherLengthIsRefusedAndChangesNothing) {
  const char bytes[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  struct Case {
    int len;
    uint16_t swap;
  };
  for (const Case c : {Case{19, 0}, Case{21, 0}, Case{0, 0}, Case{-20, 0}, Case{12, 0}, Case{19, 1},
                       Case{21, 1}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "len " << c.len << " swap " << c.swap);
    OidAdt v = oidValue(oid(1, 2, 3, 4, 5, 6));
    int len = c.len;
    EXPECT_EQ(v.deLinearize(c.swap, bytes, len, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(v.oid(), oid(1, 2, 3, 4, 5, 6));
    EXPECT_NE(internal().find("-8006"), std::string::npos) << internal();
    em.Reset();
  }
  for (const Case c : {Case{11, 0}, Case{13, 0}, Case{20, 0}, Case{11, 1}, Case{20, 1}}) {
    SCOPED_TRACE(testing::Message() << "FID len " << c.len << " swap " << c.swap);
    FidAdt f;
    f.set(fid(1, 2, 3, 4));
    int len = c.len;
    EXPECT_EQ(f.deLinearize(c.swap, bytes, len, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(f.fid(), fid(1, 2, 3, 4));
  }
  OidAdt v;
  int len = 20;
  EXPECT_EQ(v.dbToMem(nullptr, len, false), adtCORRUPT_ADT_DATA);
  EXPECT_TRUE(v.oid().isEmpty());
}

TEST_F(IdValues, ASwappedSendersBytesReadEachFieldReversedAndKeepTheFillers) {
  const char* bytes = reinterpret_cast<const char*>(kSampleOidBytes.data());
  OidAdt v;
  int len = 20;
  ASSERT_EQ(v.deLinearize(1, bytes, len, false), 0);
  EXPECT_EQ(v.oid(), oid(512, 0, 256, 201326592, 117440512, 768));
  // Any non-zero flag is the swap flag.
  OidAdt w;
  ASSERT_EQ(w.deLinearize(0x8000, bytes, len, false), 0);
  EXPECT_EQ(w.oid(), v.oid());
  ASSERT_EQ(v.deLinearize(0, bytes, len, false), 0);
  EXPECT_EQ(v.oid(), oid(2, 0, 1, 12, 7, 3));

  B fillers = kSampleOidBytes;
  fillers[6] = 0x11;
  fillers[18] = 0x22;
  OidAdt s;
  ASSERT_EQ(s.deLinearize(1, reinterpret_cast<const char*>(fillers.data()), len, false), 0);
  EXPECT_EQ(s.oid().file.filler.u, 0);
  EXPECT_EQ(s.oid().filler.u, 0);

  FidAdt f;
  len = 12;
  ASSERT_EQ(f.deLinearize(1, bytes, len, false), 0);
  EXPECT_EQ(f.fid(), fid(512, 0, 256, 201326592));
  ASSERT_EQ(f.deLinearize(0, bytes, len, false), 0);
  EXPECT_EQ(f.fid(), fid(2, 0, 1, 12));
}

TEST_F(IdValues, CloneAndCopyGoThroughTheStoredForm) {
  OidAdt v = oidValue(oid(3, 1, 2, 99, 1000, -5));
  v.setNullFlag(true);
  std::unique_ptr<baseAdt> c(v.clone());
  auto* back = dynamic_cast<OidAdt*>(c.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->oid(), v.oid());
  EXPECT_TRUE(back->isNull());

  FidAdt f;
  f.set(fid(4, 5, 6, 7));
  FidAdt g;
  ASSERT_EQ(g.copy(f), 0);
  EXPECT_EQ(g.fid(), f.fid());
  // A TVOID's 20 bytes are no FID.
  EXPECT_EQ(g.copy(v), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(g.fid(), f.fid());
}

// --- text forms

TEST_F(IdValues, TextReadsUnderEachSchemeWithAnyOneSeparator) {
  struct Case {
    const char* text;
    const AsciiStream::DelimiterScheme* scheme;
  };
  const Case cases[] = {
      {"2.0.1.12.7.3", &AsciiStream::tarv_string},
      {"2/0/1/12/7/3", &AsciiStream::tarv_string},
      {"2,0,1,12,7,3", &AsciiStream::tarv_string},
      {"  2 . 0 . 1 . 12 . 7 . 3  ", &AsciiStream::tarv_string},
      {"\"2.0.1.12.7.3\"", &AsciiStream::tarv_loadfiles},
      {"\"2.0.1.12.7.3\"", &AsciiStream::tarv_embedded_string},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OidAdt v;
    ASSERT_EQ(readAs(v, c.text, c.scheme), 0) << internal();
    EXPECT_EQ(v.oid(), oid(2, 0, 1, 12, 7, 3));
  }
  FidAdt f;
  ASSERT_EQ(readAs(f, "2,0,1,12", &AsciiStream::tarv_string), 0);
  EXPECT_EQ(f.fid(), fid(2, 0, 1, 12));
  ASSERT_EQ(readAs(f, "\"65535.65535.0.4294967295\"", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_TRUE(f.fid().isEmpty());

  OidAdt n;
  ASSERT_EQ(readAs(n, kNullOidText, &AsciiStream::tarv_string), 0);
  EXPECT_TRUE(n.oid().isEmpty());
}

// A text that is no identifier is an error and leaves the null identifier:
// no field is half set and no failure passes as a value.
TEST_F(IdValues, MalformedTextIsRefusedAndLeavesTheNullIdentifier) {
  const char* const oidTexts[] = {
      "2.0.1",                 // three fields only
      "2.0.1.12.7.",           // the slot missing
      "2.0.1.12.7.3.9",        // a seventh number
      "2.0.1.12.7.3x",         // something after the slot
      "70000.0.1.12.7.3",      // a node beyond 16 bits
      "2.0.1.12.7.40000",      // a slot beyond 16 bits
      "2.0.1.4294967296.7.3",  // a store beyond 32 bits
      "a.0.1.12.7.3",          // no number
      "",                      // nothing
  };
  for (const char* text : oidTexts) {
    SCOPED_TRACE(text);
    OidAdt v = oidValue(oid(9, 9, 9, 9, 9, 9));
    EXPECT_EQ(readAs(v, text, &AsciiStream::tarv_string), adtINPUT_DATA_CORRUPT);
    EXPECT_TRUE(v.oid().isEmpty());
    EXPECT_FALSE(v.isNull());
    EXPECT_NE(internal().find("Bad object identifier \"" + std::string(text) + "\""),
              std::string::npos)
        << internal();
    em.Reset();
  }
  for (const char* text : {"2.0.1", "2.0.1.12.7.3", "2.0.70000.12", "2.0.1.12 junk"}) {
    SCOPED_TRACE(text);
    FidAdt f;
    f.set(fid(9, 9, 9, 9));
    EXPECT_EQ(readAs(f, text, &AsciiStream::tarv_string), adtINPUT_DATA_CORRUPT);
    EXPECT_TRUE(f.fid().isEmpty());
    EXPECT_NE(internal().find("Bad file identifier"), std::string::npos) << internal();
    em.Reset();
  }
}

// A chunk that cannot be read at all (too long, a quote not closed) is the
// reader's failure, and the identifier keeps what it held.
TEST_F(IdValues, UnreadableChunkIsTheReadersFailureAndChangesNothing) {
  struct Case {
    std::string text;
    const AsciiStream::DelimiterScheme* scheme;
  };
  const Case cases[] = {
      {std::string(51, '1'), &AsciiStream::tarv_string},
      {"\"2.0.1.12.7.3", &AsciiStream::tarv_loadfiles},
      {"2.0.1.12.7.3", &AsciiStream::tarv_loadfiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OidAdt v = oidValue(oid(1, 2, 3, 4, 5, 6));
    EXPECT_NE(readAs(v, c.text, c.scheme), 0);
    EXPECT_EQ(v.oid(), oid(1, 2, 3, 4, 5, 6));
  }
  // Fifty characters are still read: blanks pad a real identifier.
  OidAdt v;
  const std::string padded = std::string("2.0.1.12.7.3") + std::string(38, ' ');
  ASSERT_EQ(padded.size(), 50u);
  EXPECT_EQ(readAs(v, padded, &AsciiStream::tarv_string), 0);
  EXPECT_EQ(v.oid(), oid(2, 0, 1, 12, 7, 3));
}

TEST_F(IdValues, TextIsWrittenBareInTheStringSchemeAndQuotedElsewhere) {
  OidAdt n;
  EXPECT_EQ(writtenAs(n, &AsciiStream::tarv_string), kNullOidText);
  EXPECT_EQ(writtenAs(n, &AsciiStream::tarv_loadfiles), std::string("\"") + kNullOidText + "\"");
  // Nested in another value's text, the string scheme quotes it.
  EXPECT_EQ(writtenAs(n, &AsciiStream::tarv_string, 1), std::string("\"") + kNullOidText + "\"");
  OidAdt v = oidValue(oid(2, 0, 1, 12, 7, 3));
  EXPECT_EQ(writtenAs(v, nullptr), "2.0.1.12.7.3");
  FidAdt f;
  EXPECT_EQ(writtenAs(f, nullptr), kNullFidText);
  f.set(fid(2, 0, 1, 12));
  EXPECT_EQ(writtenAs(f, &AsciiStream::tarv_loadfiles), "\"2.0.1.12\"");

  // What is written reads back, in every scheme.
  OidAdt big = oidValue(oid(65535, 65535, 65535, 4294967295u, 4294967294u, -32768));
  for (const auto* s : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
    OidAdt back;
    ASSERT_EQ(readAs(back, writtenAs(big, s), s), 0);
    EXPECT_EQ(back.oid(), big.oid());
  }
  // A null value is the scheme's null word, read back as null.
  OidAdt nullValue = oidValue(oid(2, 0, 1, 12, 7, 3));
  nullValue.setNullFlag(true);
  OidAdt back;
  ASSERT_EQ(readAs(back, writtenAs(nullValue, nullptr), &AsciiStream::tarv_string), 0);
  EXPECT_TRUE(back.isNull());
}

TEST_F(IdValues, DisplayStringFitsExactlyOrIsRefusedUntouched) {
  struct Case {
    bool fid;
    int len;
    int rc;
  };
  // The null TVOID's text has 38 characters, the null FID's 24.
  for (const Case c : {Case{false, 38, adtPGSTR_BUF_OVERFLOW}, Case{false, 39, 0},
                       Case{false, 0, adtPGSTR_BUF_OVERFLOW}, Case{true, 24, adtPGSTR_BUF_OVERFLOW},
                       Case{true, 25, 0}}) {
    SCOPED_TRACE(testing::Message() << (c.fid ? "FID " : "TVOID ") << c.len);
    OidAdt o;
    FidAdt f;
    baseAdt& v = c.fid ? static_cast<baseAdt&>(f) : o;
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(v.memToPGStr(buf, c.len, false), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(buf, c.fid ? kNullFidText : kNullOidText);
    } else {
      EXPECT_EQ(buf[0], '#');
      EXPECT_NE(internal().find("-8014"), std::string::npos);
    }
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(v.memToTVStr(buf, c.len, nullptr, false), c.rc);
    if (c.rc != 0) {
      EXPECT_NE(internal().find("called "), std::string::npos);
    }
    em.Reset();
  }
}

TEST_F(IdValues, PrintWritesTheLabelAndTheDottedText) {
  OidAdt v = oidValue(oid(2, 0, 1, 12, 7, 3));
  FidAdt f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.print("oid"), 0);
  EXPECT_EQ(f.print("fid"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("oid : 2.0.1.12.7.3\nfid : ") + kNullFidText + "\n");
}

// --- comparisons, order, hashing

TEST_F(IdValues, ComparisonsFollowTheIdentifierOrderAndNoneWithOtherTypes) {
  struct Case {
    TV_Oid a, b;
    bool eq, lt;
  };
  const Case cases[] = {
      {oid(2, 0, 1, 12, 7, 3), oid(2, 0, 1, 12, 7, 3), true, false},
      {oid(2, 0, 1, 12, 7, -1), oid(2, 0, 1, 12, 7, 0), false, true},  // slot signed
      {oid(1, 9, 9, 9, 9, 9), TV_Oid::null, false, true},              // null sorts last
      {oid(2, 0, 0, 0, 0, 0), oid(1, 0, 0, 0, 9, 0), false, false},
      {oid(2, 0, 1, 12, 0x80000000u, 0), oid(2, 0, 1, 12, 1, 0), false, false},  // page unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    OidAdt a = oidValue(c.a), b = oidValue(c.b);
    EXPECT_EQ(a.equal(b), c.eq);
    EXPECT_EQ(a.notEqual(b), !c.eq);
    EXPECT_EQ(a.lessThan(b), c.lt);
    EXPECT_EQ(a.lessOrEqual(b), c.lt || c.eq);
    EXPECT_EQ(a.greaterThan(b), !c.lt && !c.eq);
    EXPECT_EQ(a.greaterOrEqual(b), !c.lt);
    int r = 99;
    ASSERT_EQ(a.compare(b, r), 0);
    EXPECT_EQ(r, c.lt ? -1 : (c.eq ? 0 : 1));
  }

  OidAdt a = oidValue(oid(2, 0, 1, 12, 7, 3));
  std::unique_ptr<baseAdt> i = makeInt(T::_Int4Adt, 2);
  EXPECT_FALSE(a.equal(*i));
  EXPECT_TRUE(a.notEqual(*i));
  for (bool b : {a.lessThan(*i), a.lessOrEqual(*i), a.greaterThan(*i), a.greaterOrEqual(*i)})
    EXPECT_FALSE(b);
  int r = 99;
  EXPECT_EQ(a.compare(*i, r), adtFAILURE);
  EXPECT_EQ(r, 99);

  // A FID is no TVOID, even with the same file part; FIDs order by fields.
  FidAdt f, g;
  f.set(a.oid().file);
  EXPECT_FALSE(f.equal(a));
  EXPECT_TRUE(f.notEqual(a));
  EXPECT_FALSE(a.equal(f));
  EXPECT_FALSE(f.lessThan(a));
  g.set(fid(2, 0, 1, 13));
  EXPECT_TRUE(f.lessThan(g));
  EXPECT_TRUE(g.greaterThan(f));
  EXPECT_FALSE(f.greaterOrEqual(g));
  g.set(f.fid());
  EXPECT_TRUE(f.equal(g));
  EXPECT_TRUE(f.lessOrEqual(g));
}

// Overlap has no meaning for identifiers: an error, never a stop.
TEST_F(IdValues, OverlapIsAnInvalidOperation) {
  OidAdt a, b;
  EXPECT_FALSE(a.overlap(b));
  EXPECT_NE(internal().find("-8020"), std::string::npos) << internal();
  em.Reset();
  FidAdt f, g;
  EXPECT_FALSE(f.overlap(g));
  EXPECT_NE(internal().find("-8020"), std::string::npos) << internal();
}

TEST_F(IdValues, HashKeyIsNodeTimes1000PlusDiskAsABigEndianInteger) {
  struct Case {
    TV_Oid o;
    uint32_t key;
  };
  for (const Case& c : {Case{oid(2, 0, 1, 12, 7, 3), 2000}, Case{oid(2, 0, 9, 99, 1, -1), 2000},
                        Case{oid(2, 5, 1, 12, 7, 3), 2005}, Case{TV_Oid::null, 65600535}}) {
    SCOPED_TRACE(c.key);
    OidAdt v = oidValue(c.o);
    AdtKey k;
    ASSERT_EQ(v.hashKey(k), 0);
    EXPECT_EQ(k.getType(), AdtKey::_IntKey);
    ASSERT_EQ(k.getLen(), 4);
    EXPECT_TRUE(k.ownsValue());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(k.getValue());
    EXPECT_EQ(B(b, b + 4), (B{static_cast<uint8_t>(c.key >> 24), static_cast<uint8_t>(c.key >> 16),
                              static_cast<uint8_t>(c.key >> 8), static_cast<uint8_t>(c.key)}));
    // Refilling the key releases what it owned (the sanitizers watch).
    ASSERT_EQ(v.hashKey(k), 0);
  }
  // The same bytes as the INT of that number hashes to.
  OidAdt v = oidValue(oid(2, 0, 1, 12, 7, 3));
  std::unique_ptr<baseAdt> i = makeInt(T::_Int4Adt, 2000);
  AdtKey ko, ki;
  ASSERT_EQ(v.hashKey(ko), 0);
  ASSERT_EQ(i->hashKey(ki), 0);
  ASSERT_EQ(ki.getLen(), 4);
  EXPECT_EQ(std::memcmp(ko.getValue(), ki.getValue(), 4), 0);
}

// --- functions

TEST_F(IdValues, SysnodeAndDiskAnswerTheNumbersThroughDispatch) {
  OidAdt v = oidValue(oid(2, 7, 1, 12, 7, 3));
  std::unique_ptr<baseAdt> r = makeInt(T::_Int4Adt, -9);
  ASSERT_EQ(call(T::_node_oid, v, {}, r.get()), 0) << internal();
  EXPECT_EQ(intOf(*r), 2);
  ASSERT_EQ(call(T::_disk_oid, v, {}, r.get()), 0);
  EXPECT_EQ(intOf(*r), 7);
  EXPECT_FALSE(r->isNull());

  // The numbers are unsigned: the null node is 65535, not -1.
  OidAdt n;
  ASSERT_EQ(call(T::_node_oid, n, {}, r.get()), 0);
  EXPECT_EQ(intOf(*r), 65535);

  // A null identifier gives a null result without running anything.
  n.setNullFlag(true);
  r->setNullFlag(false);
  ASSERT_EQ(call(T::_disk_oid, n, {}, r.get()), 0);
  EXPECT_TRUE(r->isNull());

  // A result of another type is refused, never written as an INT.
  std::unique_ptr<baseAdt> real = makeReal(1.5);
  EXPECT_EQ(call(T::_node_oid, v, {}, real.get()), adtFAILURE);
  EXPECT_EQ(realOf(*real), 1.5);
  // A function TVOID does not serve goes to the registry's switch.
  EXPECT_EQ(call(T::_int_plus, v, {&v, &v}, r.get()), adtFAILURE);
}

TEST_F(IdValues, ConstructorReadsTheIdentifierFromAString) {
  StringAdt text("2.0.1.12.7.3");
  baseAdt* args[] = {&text};
  OidAdt result;
  UdfInput in;
  in.init(nullptr, 1, args, T::_oid_constructor);
  UdfServices s;
  ASSERT_EQ(tarvAdtInfo.dispatch(in, &result, s), 0) << internal();
  EXPECT_EQ(result.oid(), oid(2, 0, 1, 12, 7, 3));

  StringAdt bad("2.0.1");
  args[0] = &bad;
  in.init(nullptr, 1, args, T::_oid_constructor);
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, s), adtINPUT_DATA_CORRUPT);
  EXPECT_TRUE(result.oid().isEmpty());
}

// --- the value's own state

TEST_F(IdValues, ResetAssignmentAndSizes) {
  OidAdt v = oidValue(oid(2, 0, 1, 12, 7, 3));
  v.setNullFlag(true);
  v.reset();
  EXPECT_TRUE(v.oid().isEmpty());
  EXPECT_TRUE(v.isNull());
  // FID's reset is the base's: the identifier stays.
  FidAdt f;
  f.set(fid(1, 2, 3, 4));
  f.reset();
  EXPECT_EQ(f.fid(), fid(1, 2, 3, 4));

  // Assignment takes the identifier, the access object and a copy of the
  // buffer, not the null flag.
  OidAdt from = oidValue(oid(5, 6, 7, 8, 9, 10));
  ASSERT_EQ(from.memToDb(), 0);
  OidAdt to;
  to.setNullFlag(true);
  to = from;
  EXPECT_EQ(to.oid(), from.oid());
  EXPECT_TRUE(to.isNull());
  ASSERT_NE(to.data(), nullptr);
  EXPECT_NE(to.data(), from.data());
  EXPECT_EQ(to.size(), 20u);
  EXPECT_EQ(std::memcmp(to.data(), from.data(), 20), 0);
  EXPECT_EQ(to.instanceSize(), sizeof(OidAdt) + 20);
  // Without a buffer on the other side, this one's stays.
  OidAdt plain = oidValue(oid(1, 1, 1, 1, 1, 1));
  const char* kept = to.data();
  to = plain;
  EXPECT_EQ(to.data(), kept);
  EXPECT_EQ(to.oid(), plain.oid());
  OidAdt copied(from);
  EXPECT_EQ(copied.oid(), from.oid());
  FidAdt g(f);
  EXPECT_EQ(g.fid(), f.fid());

  int size = 0;
  EXPECT_EQ(v.estSize("anything", 8, size), 0);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(f.estDbSize(size), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(FidAdt().instanceSize(), sizeof(FidAdt));
}

TEST_F(IdValues, RegistryHoldsBothPrototypes) {
  struct Case {
    T::_AttrType t;
    bool sortable, hashable;
  };
  for (const Case c : {Case{T::_OidAdt, true, true}, Case{T::_FidAdt, false, false}}) {
    SCOPED_TRACE(c.t);
    EXPECT_FALSE(tarvAdtInfo.isPlaceholder(c.t));
    std::unique_ptr<baseAdt> v = make(c.t);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->myType().baseType(), c.t);
    EXPECT_EQ(v->isSortable(), c.sortable);
    EXPECT_EQ(v->isHashable(), c.hashable);
    EXPECT_EQ(tarvAdtInfo.isSortable(T::AttrType(c.t)), c.sortable);
    EXPECT_EQ(tarvAdtInfo.isHashable(T::AttrType(c.t)), c.hashable);
    EXPECT_FALSE(v->isBTreeIndexable());
    EXPECT_FALSE(v->isSpatial());
    std::unique_ptr<baseAdt> fresh(v->dupBaseType());
    EXPECT_EQ(typeid(*fresh), typeid(*v));
    EXPECT_EQ(writtenAs(*fresh, nullptr), c.t == T::_OidAdt ? kNullOidText : kNullFidText);
  }
  for (int i = 0; i < kTypesNotBuiltYetCount; ++i) {
    EXPECT_NE(kTypesNotBuiltYet[i], T::_OidAdt);
    EXPECT_NE(kTypesNotBuiltYet[i], T::_FidAdt);
  }
}

}  // namespace
