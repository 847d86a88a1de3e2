// A client's record requests run where the file or record lies: records
// created with data and empty with a size they expect, appended to and
// overwritten, each answered with the record's id as one tuple; a function
// id that is none of the four answers nothing and succeeds; the store-name
// form answers the name of the file's store; a file of
// another volume is refused before anything is made; answers that are not
// one object id are refused by the reader.
#include "access/func_exec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hang_guard.h"
#include "interface/sm.h"
#include "local/access_server.h"
#include "net_stream.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "session_fakes.h"
#include "tuple.h"
#include "valise.h"

namespace {

using operators_testing::HangGuard;
using operators_testing::patternedBytes;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

struct FuncRun {
  int send = -1;
  int received = -1;
  int wait = -1;
  TV_Oid oid;
  std::string errorText;
};

class FuncExecTest : public ::testing::Test {
 protected:
  FuncExecTest() {
    self = w.harness.world.port();
    control = w.harness.world.port();
    const stid_t store = w.makeFile(0, "db.LOBS", {});
    LocalOps(w.harness.world.rt, 0).stid2fid(store, fid);
  }

  // body on the session thread with its own endpoints.
  void onSession(const std::function<void(tarvthread_t&)>& body) {
    session_testing::run_session(w.session, [&](tarvthread_t& t) {
      operators_testing::useSessionPorts(t, self, control);
      body(t);
    });
  }

  // op sent as the request handler sends it, its answer read, its reply
  // collected. raw: the append-or-update form whatever the function id.
  // body, when given, is sent in place of op's own message.
  FuncRun run(FuncExec& op, bool raw = false, const Valise* body = nullptr) {
    FuncRun r;
    HangGuard guard("a record request", 60);
    onSession([&](tarvthread_t& t) {
      exec_op_t record(&op, nullptr);
      if (body != nullptr) {
        record.body.packBlock(body->data(), body->size());
        r.send = 0;
      } else {
        r.send = raw ? op.packAppendOrUpdateRec(record.body) : op.pack(record.body);
      }
      if (r.send == 0) r.send = op_exec_comm_t::direct_send(record, t.epSelf, t.epControl, 0, 0);
      if (r.send != 0) return;
      r.received = op.receiveOid(r.oid);
      r.wait = op_exec_comm_t::wait(record, t.epSelf, 0, false, 0, nullptr);
      r.errorText = t.GetErrMan()->GetInternalErrorString();
      t.GetErrMan()->Reset();
    });
    return r;
  }

  // The record's bytes, read in the session's transaction.
  RecordBytes read(const TV_Oid& oid) {
    RecordBytes out(1 << 16);
    unsigned long n = 0;
    onSession([&](tarvthread_t&) {
      DsAccessServer access;
      EXPECT_EQ(access.remoteGetRecord(oid, reinterpret_cast<char*>(out.data()), out.size(), n,
                                       false, nullptr, 0),
                0);
    });
    out.resize(n);
    return out;
  }

  // A file store of disk 0 that no name of its index stands for.
  TV_Fid unnamedFile() {
    TV_Fid unnamed;
    w.inXct([&](bpthread_t&) {
      stid_t store;
      W_COERCE(os_m::create_file(w.harness.world.rt.vols[0], store, smlevel_3::t_regular,
                                 serial_t::null, 0));
      LocalOps(w.harness.world.rt, 0).stid2fid(store, unnamed);
    });
    return unnamed;
  }

  RelationWorld w{1};
  Endpoint self, control;
  TV_Fid fid;
};

TEST_F(FuncExecTest, CreateAppendAndUpdateAnswerTheRecordsId) {
  const RecordBytes data = patternedBytes(3000, 1);
  FuncExec create;
  ASSERT_EQ(create.initialize(fid, static_cast<int>(data.size()),
                              reinterpret_cast<const char*>(data.data()), 0),
            0);
  FuncRun r = run(create);
  ASSERT_EQ(r.received, 0) << r.errorText;
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(r.oid.file, fid);
  EXPECT_EQ(read(r.oid), data);

  const RecordBytes more = patternedBytes(2000, 2);
  FuncExec append;
  ASSERT_EQ(append.initialize(tarv_op_t::APPEND_REC, r.oid, static_cast<int>(more.size()),
                              reinterpret_cast<const char*>(more.data())),
            0);
  const FuncRun a = run(append);
  ASSERT_EQ(a.received, 0) << a.errorText;
  EXPECT_EQ(a.wait, 0) << a.errorText;
  RecordBytes both = data;
  both.insert(both.end(), more.begin(), more.end());
  EXPECT_EQ(read(a.oid), both);

  const RecordBytes shorter = patternedBytes(10, 3);
  FuncExec update;
  ASSERT_EQ(update.initialize(tarv_op_t::UPDATE_REC, a.oid, static_cast<int>(shorter.size()),
                              reinterpret_cast<const char*>(shorter.data())),
            0);
  const FuncRun u = run(update);
  ASSERT_EQ(u.received, 0) << u.errorText;
  EXPECT_EQ(u.wait, 0) << u.errorText;
  EXPECT_EQ(u.oid, a.oid);
  EXPECT_EQ(read(u.oid), shorter);
}

TEST_F(FuncExecTest, AnEmptyCreateMakesARecordThatExpectsTheHint) {
  FuncExec create;
  ASSERT_EQ(create.initialize(fid, 0, nullptr, 5000), 0);
  const FuncRun r = run(create);
  ASSERT_EQ(r.received, 0) << r.errorText;
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(r.oid.file, fid);
  EXPECT_TRUE(read(r.oid).empty());
  // The 5000 bytes it expects go in where it lies.
  const RecordBytes fill = patternedBytes(5000, 4);
  FuncExec append;
  ASSERT_EQ(append.initialize(tarv_op_t::APPEND_REC, r.oid, static_cast<int>(fill.size()),
                              reinterpret_cast<const char*>(fill.data())),
            0);
  const FuncRun a = run(append);
  ASSERT_EQ(a.received, 0) << a.errorText;
  EXPECT_EQ(a.oid, r.oid);
  EXPECT_EQ(read(a.oid), fill);
}

TEST_F(FuncExecTest, AnUnknownFunctionAnswersNothingAndSucceeds) {
  FuncExec op;
  ASSERT_EQ(op.initialize(tarv_op_t::APPEND_REC, TV_Oid::null, 3, "abc"), 0);
  op.funcId = static_cast<tarv_op_t::funcId>(7);
  const FuncRun r = run(op, true);
  EXPECT_EQ(r.send, 0);
  // The reader reports the missing answer; the operator itself did nothing
  // and succeeded.
  EXPECT_EQ(r.received, tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(r.wait, 0) << r.errorText;
}

TEST_F(FuncExecTest, AFileOrRecordOfAnotherVolumeIsRefusedBeforeAnythingIsMade) {
  TV_Fid other = fid;
  other.vol = static_cast<uint16_t>(fid.vol + 4);
  FuncExec create;
  ASSERT_EQ(create.initialize(other, 3, "abc", 0), 0);
  FuncRun r = run(create);
  EXPECT_EQ(r.received, tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find("is not of this disk"), std::string::npos) << r.errorText;

  TV_Oid oid;
  oid.file = other;
  oid.page = 1;
  oid.slot = 0;
  FuncExec update;
  ASSERT_EQ(update.initialize(tarv_op_t::UPDATE_REC, oid, 3, "abc"), 0);
  r = run(update);
  EXPECT_EQ(r.received, tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
}

TEST_F(FuncExecTest, AStoreNoNameStandsForIsNotWritten) {
  const TV_Fid unnamed = unnamedFile();
  FuncExec create;
  ASSERT_EQ(create.initialize(unnamed, 3, "abc", 0), 0);
  const FuncRun r = run(create);
  EXPECT_EQ(r.received, tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find("has no name on this disk"), std::string::npos) << r.errorText;
}

// The store-name form: the name the disk's index holds the store under,
// for the coordinator's check; a store of no name, or of another volume,
// answers nothing and is the data server's error.
TEST_F(FuncExecTest, TheStoreNameFormAnswersTheNameOfTheFilesStoreOnly) {
  const auto askName = [&](const TV_Fid& file, std::string& name, std::string& text) {
    int received = -1, waited = -1;
    HangGuard guard("a store-name request", 60);
    onSession([&](tarvthread_t& t) {
      FuncExec op;
      ASSERT_EQ(op.initializeStoreName(file), 0);
      exec_op_t record(&op, nullptr);
      ASSERT_EQ(op.pack(record.body), 0);
      ASSERT_EQ(op_exec_comm_t::direct_send(record, t.epSelf, t.epControl, 0, 0), 0);
      received = op.receiveStoreName(name);
      waited = op_exec_comm_t::wait(record, t.epSelf, 0, false, 0, nullptr);
      text = t.GetErrMan()->GetInternalErrorString();
      t.GetErrMan()->Reset();
    });
    return received == 0 && waited == 0 ? 0 : (waited != 0 ? waited : received);
  };
  std::string name, text;
  EXPECT_EQ(askName(fid, name, text), 0) << text;
  EXPECT_EQ(name, "db.LOBS");

  const TV_Fid unnamed = unnamedFile();
  name.clear();
  EXPECT_EQ(askName(unnamed, name, text), tarvLOCAL_SERVER_ERR);
  EXPECT_NE(text.find("has no name on this disk"), std::string::npos) << text;
  EXPECT_EQ(name, "");
  TV_Fid other = fid;
  other.vol = static_cast<uint16_t>(fid.vol + 4);
  EXPECT_EQ(askName(other, name, text), tarvLOCAL_SERVER_ERR);
  EXPECT_NE(text.find("is not of this disk"), std::string::npos) << text;
}

TEST_F(FuncExecTest, NegativeLengthsAreRefusedBeforeSending) {
  FuncExec create;
  ASSERT_EQ(create.initialize(fid, -1, "x", 0), 0);
  EXPECT_EQ(run(create).send, tarvBAD_PARAMS);
  ASSERT_EQ(create.initialize(fid, 0, nullptr, -5), 0);
  EXPECT_EQ(run(create).send, tarvBAD_PARAMS);
}

TEST_F(FuncExecTest, DamagedMessagesAreRefusedWithNothingMade) {
  // Each: the opcode, a function id and what follows it, damaged.
  const std::vector<std::function<void(Valise&)>> cases = {
      // A file id block of 8 bytes, not 12.
      [](Valise& v) {
        v.packAnInt(tarv_op_t::CREATE_REC);
        const char id[8] = {};
        v.packAPointer(id, sizeof id);
        v.packAnInt(0);
        v.packAPointer("abc", 3);
      },
      // An object id block of 24 bytes, not 20.
      [](Valise& v) {
        v.packAnInt(tarv_op_t::UPDATE_REC);
        const char id[24] = {};
        v.packAPointer(id, sizeof id);
        v.packAPointer("abc", 3);
      },
      // A data block that claims more bytes than the message holds.
      [this](Valise& v) {
        v.packAnInt(tarv_op_t::CREATE_REC);
        v.packATVFid(fid);
        v.packAnInt(0);
        v.packAUInt(1u << 30);
      },
      // A negative size hint.
      [this](Valise& v) {
        v.packAnInt(tarv_op_t::CREATE_REC);
        v.packATVFid(fid);
        v.packAnInt(-3);
        v.packAPointer(nullptr, 0);
      },
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Valise body;
    body.packAnInt(tarv_op_t::FUNCEXEC);
    cases[i](body);
    FuncExec op;
    const FuncRun r = run(op, false, &body);
    EXPECT_EQ(r.received, tarvCORRUPT_ARG_DATA) << i;
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR) << i;
    EXPECT_NE(r.errorText.find("-1045"), std::string::npos) << i << r.errorText;
  }
}

TEST_F(FuncExecTest, AnAnswerThatIsNotOneObjectIdIsRefused) {
  // What a producer sends to the session's endpoint, and what the reader
  // makes of it.
  struct Case {
    std::vector<size_t> tuples;
    int expected;
  };
  const Case cases[] = {{{20}, 0},
                        {{}, tarvCORRUPT_ARG_DATA},
                        {{19}, tarvCORRUPT_ARG_DATA},
                        {{21}, tarvCORRUPT_ARG_DATA},
                        {{20, 20}, tarvCORRUPT_ARG_DATA}};
  for (const Case& c : cases) {
    HangGuard guard("an answer's reader", 60);
    onSession([&](tarvthread_t& t) {
      NetOutputStream out(*PComm::getCommSystem());
      ASSERT_EQ(out.open(t.epSelf, 0, true), 0);
      for (size_t n : c.tuples) {
        RecordBytes bytes(n, 0);
        bytes[5] = 9;  // the volume's low byte
        Tuple tuple;
        tuple.load(bytes.data(), static_cast<uint32_t>(n));
        ASSERT_EQ(out.putTuple(tuple), 0);
      }
      ASSERT_EQ(out.close(), 0);
      FuncExec reader;
      TV_Oid oid = TV_Oid::null;
      EXPECT_EQ(reader.receiveOid(oid), c.expected) << c.tuples.size();
      if (c.expected == 0) {
        EXPECT_EQ(oid.file.vol, 9);
      }
      t.GetErrMan()->Reset();
    });
  }
}

}  // namespace
