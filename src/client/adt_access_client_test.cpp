// Tests of the client's record access against the fake server's record
// store: when the compressed form is sent, the arguments of the record
// calls as they travel, the room a read is given, damaged compressed
// records, and the server's refusals.
#include "adt_access_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adt_error.h"
#include "client_call.h"
#include "client_connect.h"
#include "client_error.h"
#include "fake_server.h"
#include "record_server.h"
#include "tv_oid.h"

namespace {

// Runs the client's record access over a live connection to a fake server on the loopback and
// checks both ends: return codes, lengths and buffers on the client's side, stored records, logged
// calls and frames on the server's. The fixture starts the server with the record store's script,
// opens a connection and builds the access object on it; a test then drives that object and asks
// the store what arrived. Out-parameters are mostly preset to a wrong value, so that a call which
// leaves them alone is noticed.
constexpr int kServerError = 19, kNotOffered = 21, kComprOverflow = 24, kObjOverflow = 25;
constexpr int kEither = -1;  // 24 or 25: zlib tells a cut stream from one that overflows no better

// The standard fixes mt19937's sequence, so n and seed settle the bytes and runs repeat. Bytes
// like these hardly shrink under zlib.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// compressBound leaves room for the worst case, so compress2 cannot run out of space and its
// result is not looked at; n goes in as the room and comes back as the length used.
unsigned long zlibLength(const std::string& s) {
  std::vector<Bytef> out(compressBound(s.size()));
  uLongf n = out.size();
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(),
            AdtAccessClient::kCompressionLevel);
  return n;
}

// 1000 bytes whose zlib form (at the client's level) is exactly target
// bytes long: random bytes, then zeros.
std::string compressingTo(unsigned long target) {
  // Each random byte adds about one byte to the stream and the zeros almost nothing, so raising k
  // by one walks the length up in small steps. A step can skip target; the next seed then gives
  // another walk, 99 in all. If none hits, the empty result fails the caller's check for 1000
  // bytes.
  for (uint32_t seed = 1; seed < 100; ++seed)
    for (size_t k = 0; k <= 1000; ++k) {
      std::string s = randomBytes(k, seed) + std::string(1000 - k, '\0');
      if (zlibLength(s) == target) return s;
    }
  return {};
}

// Most significant byte first: 1000 is 0x3e8 and gives 00 00 03 e8.
std::string be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(b, 4);
}

// The fields all differ and store has four different bytes, so a swapped field or byte order shows
// in the encoded id.
TV_Fid aFile() {
  TV_Fid f;
  f.disk.node = 1;
  f.disk.disk = 2;
  f.vol = 3;
  f.store = 0x01020304;
  return f;
}

// googletest makes a new fixture object for each test, so the log of calls and the frame counts
// start afresh every time.
class RecordAccess : public testing::Test {
 protected:
  void SetUp() override {
    status.UseAsDefault(true);
    conn = std::make_unique<InternalTarvConnect>("127.0.0.1", server.Port());
    conn->open();
    access = std::make_unique<AdtAccessClient>(*conn);
  }
  // The id of a new record holding bytes (stored as they are).
  TV_Oid stored(const std::string& bytes) {
    TV_Oid id;
    bool compressed = true;
    EXPECT_EQ(
        access->createRec(aFile(), bytes.data(), bytes.size(), id, false, compressed, nullptr, 0),
        0)
        << status.GetExtendedErrorString() << status.GetErrorExplanationString();
    EXPECT_FALSE(compressed);
    return id;
  }

  TarvErrorStatus status{TarvErrorStatus::kExtended};
  // The order of these members matters: server is built from records.Script(), and destruction
  // runs backwards, so access goes before the connection it refers to, and the connection before
  // the server and its records.
  RecordServer records;
  FakeServer server{records.Script()};
  std::unique_ptr<InternalTarvConnect> conn;
  std::unique_ptr<AdtAccessClient> access;
};

TEST(CompressionDecision, TheCompressedFormMustShrinkByMoreThanAThird) {
  struct Case {
    unsigned long length, compressed;
    bool pays;
  };
  // The limit for 1000 bytes lies between 666 (334 saved) and 667 (333 saved, a third being
  // 333.3). The last case saves less than a third too, but 3 * 3000000000 kept in 32 bits would
  // wrap to 410065408 and look like a gain.
  for (const Case& c : {Case{1000, 600, true}, Case{1000, 700, false}, Case{1000, 666, true},
                        Case{1000, 667, false}, Case{0, 0, false}, Case{2, 1, true},
                        Case{4294967295ul, 3000000000ul, false}})
    EXPECT_EQ(compressionPays(c.length, c.compressed), c.pays)
        << c.length << " to " << c.compressed;
}

TEST_F(RecordAccess, AThousandBytesGoCompressedOnlyWhenTheyShrinkEnough) {
  struct Case {
    unsigned long zlib;
    bool compressed;
  };
  for (const Case& c : {Case{600, true}, Case{700, false}}) {
    SCOPED_TRACE(c.zlib);
    const std::string data = compressingTo(c.zlib);
    ASSERT_EQ(data.size(), 1000u) << "no input compresses to " << c.zlib;
    std::vector<char> work(2000);
    TV_Oid id;
    bool compressed = !c.compressed;
    ASSERT_EQ(access->createRec(aFile(), data.data(), data.size(), id, true, compressed,
                                work.data(), work.size()),
              0);
    EXPECT_EQ(compressed, c.compressed);
    const auto calls = records.Calls();
    ASSERT_FALSE(calls.empty());
    const RecordServer::Call& call = calls.back();
    EXPECT_EQ(call.funcId, 2);
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[1], be32(1000));  // the length before compression either way
    EXPECT_EQ(call.args[2].size(), c.compressed ? c.zlib : 1000u);
    EXPECT_EQ(records.Record(id), call.args[2]);
    // Read back in the form it was stored, it is the data again.
    std::vector<char> back(1000), packed(2000);
    unsigned long length = 0;
    // The stored bytes are just the payload as it was sent, so the caller has to hand back the
    // flag that createRec gave.
    ASSERT_EQ(access->getRecord(id, back.data(), back.size(), length, compressed, packed.data(),
                                packed.size()),
              0);
    EXPECT_EQ(std::string(back.data(), length), data);
  }
}

TEST_F(RecordAccess, ACompressionThatFailsSendsTheRawBytesAndLeavesNoError) {
  const std::string data(5000, 'a');
  char work[8];  // too small for any zlib stream of 5000 bytes
  TV_Oid id;
  bool compressed = true;
  // Compression is only an attempt: its failure must neither fail the create nor stay in status,
  // where it would pass for an error of the call.
  ASSERT_EQ(
      access->createRec(aFile(), data.data(), data.size(), id, true, compressed, work, sizeof work),
      0);
  EXPECT_FALSE(compressed);
  EXPECT_EQ(records.Record(id), data);
  EXPECT_FALSE(status.IsError()) << status.GetExtendedErrorString();
}

TEST_F(RecordAccess, TheRecordCallsTravelBigEndianInTheirOwnShapes) {
  // create: file id, length, payload; a null data sends no bytes.
  TV_Oid id;
  bool compressed = true;
  std::vector<char> work(100);
  // Length 40 without data still travels as 40 beside an empty payload, and with nothing to
  // compress the flag comes back false.
  ASSERT_EQ(access->createRec(aFile(), nullptr, 40, id, true, compressed, work.data(), work.size()),
            0);
  EXPECT_FALSE(compressed);
  // append: record id, the bytes; update: record id, the payload.
  ASSERT_EQ(access->appendRec(id, "abc", 3), 0);
  // Taken after the append but compared below with the id the append sent, so it also shows that
  // the append kept the id.
  TV_Oid before = id;
  // Makes the update answer with another id, which the client must write into id; the request
  // itself still carries the old one.
  records.MoveOnUpdate(true);
  ASSERT_EQ(access->updateRec(id, "wxyz", 4, false, compressed, nullptr, 0), 0);
  EXPECT_NE(id, before);  // the id after the change
  EXPECT_EQ(records.Record(id), "wxyz");
  EXPECT_EQ(records.Record(before), "");

  const auto calls = records.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Two bytes each for node, disk and vol, two zero bytes, then store in four. The explicit 12
  // keeps the zeros, at the first of which a plain C string would end.
  const std::string fid("\x00\x01\x00\x02\x00\x03\x00\x00\x01\x02\x03\x04", 12);
  EXPECT_EQ(calls[0].funcId, 2);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{fid, be32(40), ""}));
  char idBytes[TV_Oid::kStoredLen];
  before.toBytes(idBytes);
  const std::string oid(idBytes, sizeof idBytes);
  EXPECT_EQ(oid.substr(0, 12), fid);
  EXPECT_EQ(oid.substr(12, 4), be32(before.page));
  EXPECT_EQ(calls[1].funcId, 3);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{oid, "abc"}));
  EXPECT_EQ(calls[2].funcId, 4);
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{oid, "wxyz"}));
}

TEST_F(RecordAccess, AnAppendOfNoBytesSendsNothing) {
  TV_Oid id = stored("x");
  const TV_Oid before = id;
  EXPECT_EQ(access->appendRec(id, nullptr, 10), 0);
  EXPECT_EQ(access->appendRec(id, "abc", 0), 0);
  EXPECT_EQ(id, before);
  // The one call is the create made by stored.
  EXPECT_EQ(records.Calls().size(), 1u);
  EXPECT_EQ(server.Frames(26).size(), 1u);
}

TEST_F(RecordAccess, AReadGetsExactlyTheRoomItNeeds) {
  const std::string big = randomBytes(20000, 3);  // three pieces on the wire
  struct Case {
    std::string record;
    size_t room;
    int rc;
  };
  // Both sides of the limit: five bytes fit in 5 and not in 4. The big record with one byte too
  // little room shows that no early piece reaches the buffer before the overflow is known.
  for (const Case& c : {Case{"", 0, 0}, Case{"hello", 5, 0}, Case{"hello", 4, kObjOverflow},
                        Case{big, big.size(), 0}, Case{big, big.size() - 1, kObjOverflow}}) {
    SCOPED_TRACE(c.record.size());
    const TV_Oid id = stored(c.record);
    // One byte more than the room that is offered, as a guard against writing past it.
    std::vector<char> buffer(c.room + 1, '#');
    unsigned long length = 77;
    status.Clear();
    EXPECT_EQ(access->getRecord(id, buffer.data(), c.room, length, false, nullptr, 0), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(length, c.record.size());
      EXPECT_EQ(std::string(buffer.data(), length), c.record);
    } else {
      EXPECT_EQ(buffer, std::vector<char>(c.room + 1, '#'));  // untouched
      EXPECT_NE(std::string(status.GetExtendedErrorString()).find("Object data buffer overflow"),
                std::string::npos)
          << status.GetExtendedErrorString();
    }
    EXPECT_EQ(buffer[c.room], '#');
  }
}

TEST_F(RecordAccess, ADamagedOrOversizedCompressedRecordIsAnErrorNeverData) {
  const std::string data(3000, 'q');
  std::string zlib(compressBound(data.size()), '\0');
  uLongf n = zlib.size();
  compress(reinterpret_cast<Bytef*>(zlib.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  zlib.resize(n);
  std::string flipped = zlib;
  flipped[n / 2] = static_cast<char>(flipped[n / 2] ^ 0x5a);
  struct Case {
    const char* what;
    std::string record;
    size_t workRoom, room;
    int rc;
  };
  // With n - 1 bytes of work room the stored form itself does not fit, hence 24; with 2999 bytes
  // for 3000 it fits but its content does not, hence 25. Cutting three bytes takes only part of
  // the four-byte checksum at the end, so even a stream with all its data must be refused.
  for (const Case& c :
       {Case{"whole", zlib, n, data.size(), 0},
        Case{"work room one short", zlib, n - 1, data.size(), kComprOverflow},
        Case{"decompresses beyond the buffer", zlib, n, data.size() - 1, kObjOverflow},
        Case{"cut short", zlib.substr(0, n - 3), n, data.size(), kEither},
        Case{"a byte changed", flipped, n, data.size(), kEither},
        Case{"no zlib at all", "plain text", n, data.size(), kComprOverflow}}) {
    SCOPED_TRACE(c.what);
    const TV_Oid id = stored(c.record);
    std::vector<char> buffer(c.room), work(c.workRoom);
    unsigned long length = 77;
    const int rc =
        access->getRecord(id, buffer.data(), buffer.size(), length, true, work.data(), work.size());
    if (c.rc == kEither)
      EXPECT_TRUE(rc == kComprOverflow || rc == kObjOverflow) << rc;
    else
      EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::string(buffer.data(), length), data);
    } else {
      // Whatever the failure, length must not claim the whole 3000 bytes.
      EXPECT_NE(length, data.size());
    }
  }
}

TEST_F(RecordAccess, AServerRefusalIs19AndChangesNothing) {
  const TV_Oid kept = stored("abc");
  bool compressed = false;
  char buffer[16];
  unsigned long length = 77;
  TV_Oid id = kept;
  // Refuses one call only, so it is armed again before each.
  records.FailNext();
  EXPECT_EQ(access->getRecord(id, buffer, sizeof buffer, length, false, nullptr, 0), kServerError);
  // A refusal by the server leaves the caller's length as it was.
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(std::string(status.GetSimpleErrorString()), "The record cannot be reached.");
  records.FailNext();
  EXPECT_EQ(access->createRec(aFile(), "d", 1, id, false, compressed, nullptr, 0), kServerError);
  records.FailNext();
  EXPECT_EQ(access->appendRec(id, "d", 1), kServerError);
  records.FailNext();
  EXPECT_EQ(access->updateRec(id, "d", 1, false, compressed, nullptr, 0), kServerError);
  EXPECT_EQ(id, kept);
  EXPECT_EQ(records.Record(kept), "abc");
  // A record the server does not hold is its refusal too.
  TV_Oid unknown = kept;
  // Only one record was stored, so this id names none, and the refusal comes without FailNext.
  unknown.page = 999;
  EXPECT_EQ(access->getRecord(unknown, buffer, sizeof buffer, length, false, nullptr, 0),
            kServerError);
}

// No record call carries more than the client takes back as one object.
TEST_F(RecordAccess, ARecordLargerThanAnObjectIsRefusedBeforeItIsSent) {
  const unsigned long tooLong = static_cast<unsigned long>(kMaxObjectBytes) + 1;
  TV_Oid id = stored("abc");
  const TV_Oid before = id;
  bool compressed = true;
  // A single byte stands behind the huge length, so the refusal has to come before the data is
  // read.
  char one = 'x';
  EXPECT_EQ(access->createRec(aFile(), nullptr, tooLong, id, false, compressed, nullptr, 0),
            adtBAD_PARAMS);
  EXPECT_EQ(access->updateRec(id, &one, tooLong, false, compressed, nullptr, 0), adtBAD_PARAMS);
  EXPECT_EQ(access->appendRec(id, &one, tooLong), adtBAD_PARAMS);
  EXPECT_EQ(id, before);
  EXPECT_EQ(server.Frames(26).size(), 1u);  // the one that stored "abc"
}

TEST_F(RecordAccess, DestroyingAndNamingStoresAreNotOffered) {
  EXPECT_EQ(access->destroyRecord(TV_Oid()), kNotOffered);
  EXPECT_NE(std::string(status.GetExtendedErrorString()).find("Functionality not implemented"),
            std::string::npos);
  EXPECT_EQ(access->storeNameToFid(nullptr, 0), kNotOffered);
  EXPECT_TRUE(server.Frames(26).empty());
  EXPECT_TRUE(server.Frames(6).empty());
}

}  // namespace
