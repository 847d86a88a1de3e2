// The record access across data servers: a record read through the
// FetchObject its reader ships, compressed or plain, in one piece or many,
// refused once it passes the buffer without a byte past it; the owner's
// death while a creation or a name lookup waits ends the call with 72.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "hang_guard.h"
#include "local/access_server.h"
#include "relation_world.h"
#include "scripted_port.h"
#include "session_fakes.h"

namespace {

using operators_testing::HangGuard;
using operators_testing::patternedBytes;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::ScriptedPort;
using operators_testing::ScriptedWorld;

// An empty file db.LOBS on disk 0 takes the records. The tests create them through access and read
// them back the same way, each call on a session thread.
class RemoteRead : public ::testing::Test {
 protected:
  RemoteRead() {
    const stid_t store = w.makeFile(0, "db.LOBS", {});
    LocalOps(w.harness.world.rt, 0).stid2fid(store, fid);
  }
  // The internal error text of body's run on the session thread.
  std::string onSession(const std::function<void()>& body) {
    // The text is taken before Reset and inside the session, so each run returns its own errors
    // and the next one starts with none.
    std::string text;
    HangGuard guard("a remote record access", 60);
    session_testing::run_session(w.session, [&](tarvthread_t& t) {
      body();
      text = t.GetErrMan()->GetInternalErrorString();
      t.GetErrMan()->Reset();
    });
    return text;
  }
  TV_Oid store(const RecordBytes& bytes) {
    TV_Oid oid;
    const std::string text = onSession([&] {
      EXPECT_EQ(access.createRemoteRec(fid, reinterpret_cast<const char*>(bytes.data()),
                                       bytes.size(), oid),
                0);
    });
    EXPECT_EQ(text, "");
    return oid;
  }

  RelationWorld w{1};
  TV_Fid fid;
  DsAccessServer access;
};

TEST_F(RemoteRead, RecordsOfEverySizeArriveWholeInOrder) {
  for (size_t size : {size_t{0}, size_t{50}, size_t{8200}, size_t{400000}}) {
    const RecordBytes data = patternedBytes(size, 3);
    const TV_Oid oid = store(data);
    // The 16 extra '#' bytes lie past the room given to the call, which is told size and not
    // out.size(); a write just past the end shows in out[size].
    std::vector<char> out(size + 16, '#');
    // A start value that is none of the sizes: for the empty record, the call has to set length to
    // 0 rather than leave it.
    unsigned long length = 99;
    const std::string text = onSession([&] {
      EXPECT_EQ(access.remoteGetRecord(oid, out.data(), size, length, false, nullptr, 0), 0);
    });
    ASSERT_EQ(length, size) << text;
    // An empty record is not compared, since data() of an empty vector may be null and memcmp must
    // not be given a null pointer.
    EXPECT_TRUE(size == 0 || std::memcmp(out.data(), data.data(), size) == 0) << size;
    EXPECT_EQ(out[size], '#');
  }
}

TEST_F(RemoteRead, ACompressedRecordComesBackDecompressed) {
  const RecordBytes plain(200000, 'k');
  RecordBytes zipped(compressBound(plain.size()));
  // n goes in as the room, compressBound's worst case, and comes out as the bytes written. Cutting
  // zipped to n stores the zlib stream without a tail of unused bytes.
  uLongf n = zipped.size();
  ASSERT_EQ(compress2(zipped.data(), &n, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION), Z_OK);
  zipped.resize(n);
  const TV_Oid oid = store(zipped);
  std::vector<char> out(plain.size()), work(zipped.size());
  unsigned long length = 0;
  std::string text = onSession([&] {
    EXPECT_EQ(
        access.remoteGetRecord(oid, out.data(), out.size(), length, true, work.data(), work.size()),
        0);
  });
  ASSERT_EQ(length, plain.size()) << text;
  EXPECT_EQ(std::memcmp(out.data(), plain.data(), length), 0);
  // Bytes that are no zlib stream, read as compressed: an error, never an
  // empty success.
  const TV_Oid junk = store(patternedBytes(3000, 1));
  // work was sized for zipped; it is set to the 3000 stored bytes so that the refusal comes from
  // their content and not from a lack of room.
  work.resize(3000);
  text = onSession([&] {
    EXPECT_EQ(access.remoteGetRecord(junk, out.data(), out.size(), length, true, work.data(),
                                     work.size()),
              tarvCORRUPT_ARG_DATA);
  });
  EXPECT_NE(text, "");
}

TEST_F(RemoteRead, ARecordLargerThanTheBufferIsRefusedWithNothingPastIt) {
  for (size_t size : {size_t{300}, size_t{100000}}) {
    const TV_Oid oid = store(patternedBytes(size, 5));
    std::vector<char> out(size + 16, '#');
    unsigned long length = 7;
    const std::string text = onSession([&] {
      // The room is one byte short: 299 for the record of 300, so out[299] must keep its '#', and
      // length keeps the 7 it had.
      EXPECT_EQ(access.remoteGetRecord(oid, out.data(), size - 1, length, false, nullptr, 0),
                tarvREC_TOO_BIG);
    });
    EXPECT_NE(text.find("The record is too big"), std::string::npos) << text;
    EXPECT_EQ(out[size - 1], '#') << "nothing past the room";
    EXPECT_EQ(length, 7u);
  }
}

TEST_F(RemoteRead, AnIdTheOwnerDoesNotHoldFailsTheRead) {
  TV_Oid oid = store(patternedBytes(100, 2));
  // Node and disk in the id stay as they were, so the request still goes to the data server that
  // holds the file; its refusal has to come back as text along with the code.
  oid.file.vol = static_cast<uint16_t>(oid.file.vol + 5);
  char out[200];
  unsigned long length = 0;
  const std::string text = onSession([&] {
    EXPECT_EQ(access.remoteGetRecord(oid, out, sizeof out, length, false, nullptr, 0),
              tarvLOCAL_SERVER_ERR);
  });
  EXPECT_NE(text.find("is no record of this disk"), std::string::npos) << text;
}

TEST(RemoteOwnerDeath, EndsACreationOrALookupWith72) {
  // The two calls ship different operators, STORE_OBJECT for the creation and GET_FID for the
  // lookup, so each gets a world and a session of its own.
  for (const bool creation : {true, false}) {
    ScriptedWorld world{2, 1};
    ScriptedPort& port = *world.port;
    ClientDesc session{-1};
    // The owner never answers; it dies while it is waited for.
    port.scripts[creation ? tarv_op_t::STORE_OBJECT : tarv_op_t::GET_FID].first.holds = true;
    // The hook kills node 1 as the caller goes to receive. It must be the node that fid.disk and
    // the lookup's arguments name, or the wait would not be on the dead one.
    port.beforeReceive = [](ScriptedPort& p, int) { p.kill(1); };
    DsAccessServer access;
    access.comm = world.cs;
    TV_Fid fid;
    fid.disk.node = 1;
    fid.disk.disk = 0;
    fid.vol = 1;
    fid.store = 4;
    HangGuard guard("a remote call whose owner dies", 60);
    world.run(session, [&](tarvthread_t&) {
      if (creation) {
        TV_Oid oid = TV_Oid::null;
        EXPECT_EQ(access.createRemoteRec(fid, "abc", 3, oid), tarvLOCAL_DIED);
        EXPECT_EQ(oid, TV_Oid::null);
      } else {
        TV_Fid found;
        EXPECT_EQ(access.getRemoteFid("db.R", 1, 0, found), tarvLOCAL_DIED);
        EXPECT_EQ(found, TV_Fid());
      }
    });
    EXPECT_NE(ScriptedWorld::errors(session).find("Local server died"), std::string::npos)
        << ScriptedWorld::errors(session);
    EXPECT_EQ(port.watchCalls, 1) << "the wait watched the owner";
  }
}

}  // namespace
