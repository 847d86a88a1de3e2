// The one-shot operators of the record access, shipped by their builders to
// the data server of the test's process: a record created in a file there
// from bytes in the message (several messages' worth too), a store looked up
// by its name and made when new, ids of another node, disk or volume
// refused with nothing made, cut messages and replies that do not hold
// together.
#include "access/store_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/fetch_object.h"
#include "access/func_exec.h"
#include "buffer.h"
#include "error_manager.h"
#include "local/access_server.h"
#include "relation_world.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "valise.h"

namespace {

using operators_testing::patternedBytes;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// An error manager for the calling thread while it lives.
struct ErrorScope {
  ErrorScope() { BaseErrorManager::SetCurrent(&em); }
  ~ErrorScope() { BaseErrorManager::SetCurrent(nullptr); }
  ServerErrorManager em;
};

class RemoteRecords : public ::testing::Test {
 protected:
  // body on a session thread of the world's descriptor; the session's
  // internal error text afterwards.
  std::string onSession(const std::function<void()>& body) {
    std::string text;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      body();
      text = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    });
    return text;
  }
  // The body of record oid, read back in the session's transaction (whose
  // locks the record holds) by a FetchObject.
  RecordBytes stored(const TV_Oid& oid) {
    RecordBytes out(1 << 20);
    unsigned long n = 0;
    int rc = -1;
    const std::string text = onSession([&] {
      rc = access.remoteGetRecord(oid, reinterpret_cast<char*>(out.data()), out.size(), n, false,
                                  nullptr, 0);
    });
    EXPECT_EQ(rc, 0) << text;
    out.resize(rc == 0 ? n : 0);
    return out;
  }
  TV_Fid fileOn(int disk, const char* name) {
    const stid_t store = w.makeFile(disk, name, {});
    TV_Fid fid;
    LocalOps(w.harness.world.rt, static_cast<uint16_t>(disk)).stid2fid(store, fid);
    return fid;
  }

  RelationWorld w{2};
  DsAccessServer access;
};

TEST_F(RemoteRecords, StoreObjectCreatesTheRecordOnTheFilesDisk) {
  const TV_Fid fid = fileOn(1, "db.L");
  for (size_t size : {size_t{0}, size_t{40}, size_t{9000}, size_t{200000}}) {
    const RecordBytes data = patternedBytes(size, static_cast<unsigned>(size));
    TV_Oid oid;
    int rc = -1;
    const std::string text = onSession([&] {
      rc =
          access.createRemoteRec(fid, reinterpret_cast<const char*>(data.data()), data.size(), oid);
    });
    ASSERT_EQ(rc, 0) << text;
    // The id names the data server that made the record, and its file.
    EXPECT_EQ(oid.getNode(), 0);
    EXPECT_EQ(oid.getDisk(), 1);
    EXPECT_EQ(oid.file.vol, fid.vol);
    EXPECT_EQ(oid.file.store, fid.store);
    EXPECT_EQ(stored(oid), data) << size;
  }
}

TEST_F(RemoteRecords, StoreObjectRefusesAFileOfAnotherVolume) {
  const TV_Fid fid = fileOn(0, "db.L");
  TV_Fid wrongVolume = fid, noVolume = fid;
  wrongVolume.vol = static_cast<uint16_t>(fid.vol + 9);
  noVolume.vol = TV_Fid::kNullVolume;
  for (const TV_Fid& bad : {wrongVolume, noVolume}) {
    const char data[] = "abc";
    TV_Oid oid = TV_Oid::null;
    int rc = -1;
    const std::string text =
        onSession([&] { rc = access.createRemoteRec(bad, data, sizeof data, oid); });
    EXPECT_EQ(rc, tarvLOCAL_SERVER_ERR) << text;
    EXPECT_NE(text.find("is no file of this disk"), std::string::npos) << text;
    EXPECT_EQ(oid, TV_Oid::null);
  }
}

TEST_F(RemoteRecords, GetFidFindsOrMakesTheStoreOnceAndAnswersForItsDisk) {
  TV_Fid first, second;
  int rc1 = -1, rc2 = -1;
  std::string text = onSession([&] {
    rc1 = access.getRemoteFid("db.NEWSTORE", 0, 1, first);
    rc2 = access.getRemoteFid("db.NEWSTORE", 0, 1, second);
  });
  ASSERT_EQ(rc1, 0) << text;
  ASSERT_EQ(rc2, 0) << text;
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.disk.node, 0);
  EXPECT_EQ(first.disk.disk, 1);
  // A record goes into the store the name stands for.
  const char data[] = "into the new store";
  TV_Oid oid;
  text = onSession([&] { rc1 = access.createRemoteRec(first, data, sizeof data, oid); });
  ASSERT_EQ(rc1, 0) << text;
  EXPECT_EQ(oid.file, first);

  // An existing file is found, not made again.
  const TV_Fid made = fileOn(0, "db.OLD");
  TV_Fid looked;
  text = onSession([&] { rc1 = access.getRemoteFid("db.OLD", 0, 0, looked); });
  ASSERT_EQ(rc1, 0) << text;
  EXPECT_EQ(looked, made);
}

TEST_F(RemoteRecords, GetFidWhoseLookupFailsMakesNothing) {
  // A name longer than the name index's keys.
  const std::string longName(1200, 'n');
  TV_Fid fid;
  int rc = -1;
  const std::string text =
      onSession([&] { rc = access.getRemoteFid(longName.c_str(), 0, 0, fid); });
  EXPECT_EQ(rc, tarvLOCAL_SERVER_ERR) << text;
  EXPECT_NE(text.find("1045"), std::string::npos) << text;
  EXPECT_EQ(fid, TV_Fid());
}

TEST(RecordAccessReplies, AnIdBlockOfAnotherLengthIsRefused) {
  ErrorScope errors;
  struct Case {
    uint32_t block;
    bool oid;
    int expected;
  };
  const Case cases[] = {{20, true, 0},
                        {12, false, 0},
                        {12, true, tarvCORRUPT_ARG_DATA},
                        {24, true, tarvCORRUPT_ARG_DATA},
                        {20, false, tarvCORRUPT_ARG_DATA},
                        {8, false, tarvCORRUPT_ARG_DATA}};
  for (const Case& c : cases) {
    Valise body;
    body.packAnInt(c.oid ? 140 : 141);
    std::vector<unsigned char> id(c.block, 0);
    id[5] = 3;  // the volume's low byte
    body.packAPointer(id.data(), c.block);
    auto* reply = new Buffer(static_cast<int32_t>(svr_msg_header_t::wire_size + body.size()));
    std::memset(reply->start(), 0, svr_msg_header_t::wire_size);
    std::memcpy(reply->start() + svr_msg_header_t::wire_size, body.data(), body.size());
    if (c.oid) {
      TV_Oid oid = TV_Oid::null;
      EXPECT_EQ(DsAccessServer::oidFromReply(reply, oid), c.expected) << c.block;
      EXPECT_EQ(oid.file.vol, c.expected == 0 ? 3 : TV_Fid::kNullVolume);
    } else {
      TV_Fid fid;
      EXPECT_EQ(DsAccessServer::fidFromReply(reply, fid), c.expected) << c.block;
      EXPECT_EQ(fid.vol, c.expected == 0 ? 3 : TV_Fid::kNullVolume);
    }
  }
  // A reply shorter than its header.
  TV_Oid oid;
  EXPECT_EQ(DsAccessServer::oidFromReply(new Buffer(10), oid), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(DsAccessServer::oidFromReply(nullptr, oid), tarvCORRUPT_ARG_DATA);
}

// Every cut of a well-formed message, after its opcode, is refused with 45
// before the operator acts on anything.
TEST(RecordOperatorMessages, CutMessagesAreRefused) {
  ErrorScope errors;
  TV_Fid fid;
  fid.disk.node = 0;
  fid.disk.disk = 0;
  fid.vol = 1;
  fid.store = 5;
  TV_Oid oid;
  oid.file = fid;
  oid.page = 3;
  oid.slot = 1;
  const char data[] = "some bytes of a record";
  StoreObject store;
  ASSERT_EQ(store.initialize(fid, data, sizeof data), 0);
  GetFid lookup;
  ASSERT_EQ(lookup.initialize("db.R"), 0);
  FetchObject fetch;
  ASSERT_EQ(fetch.initialize(oid, 0), 0);
  struct Case {
    RealOperator* op;
    std::function<RealOperator*()> fresh;
  };
  const Case cases[] = {{&store, [] { return new StoreObject; }},
                        {&lookup, [] { return new GetFid; }},
                        {&fetch, [] { return new FetchObject; }}};
  for (const Case& c : cases) {
    Valise whole;
    ASSERT_EQ(c.op->pack(whole), 0);
    const auto* bytes = static_cast<const unsigned char*>(whole.data());
    // Without the opcode, as the factory hands it on; each cut is short of
    // at least one item.
    for (uint32_t n = 4; n < whole.size(); n += 4) {
      Valise cut(bytes + 4, n - 4, Valise::Source::received);
      std::unique_ptr<RealOperator> op(c.fresh());
      EXPECT_EQ(op->start(cut), tarvCORRUPT_ARG_DATA) << c.op->myOpCode() << " cut at " << n;
    }
  }
}

}  // namespace
