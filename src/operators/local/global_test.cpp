// Global: each server thread answered from its own descriptor, the
// fallbacks off a server thread, the types' hooks pointed at it, fresh
// socket buffers; a load on a data server that finds the session's load
// directory and the client's helper at the connection's peer address; the
// page-space report.
#include "local/global.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bpthread.h"
#include "client_desc.h"
#include "config_fixture.h"
#include "data_source.h"
#include "error_manager.h"
#include "fake_ftp_helper.h"
#include "fn_bpthread.h"
#include "local/access_server.h"
#include "local/operator_factory.h"
#include "operator_harness.h"
#include "opthread.h"
#include "probe_operators.h"
#include "qv_comm_server.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"
#include "tuple_fixture.h"
#include "w_testing.h"

namespace {

// 127.0.0.1 as the protocol layer keeps a peer address: a number.
constexpr uint32_t kLoopback = 0x7f000001;

class GlobalAnswers : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    Global::install();
  }
  void TearDown() override {
    BaseErrorManager::SetLookup(nullptr);
    DataFiles::setLoadDirLookup(nullptr);
    DataFiles::setFtpHelperLookup(nullptr);
    DataFiles::setYield(nullptr);
    tarvAdtInfo.setAccessPtr(nullptr);
    TupleTest::TearDown();
  }
};

// Every value made from a type's prototype reaches its records through the
// data server's record access.
TEST_F(GlobalAnswers, TypesReachTheirRecordsThroughTheServersAccess) {
  for (const auto type : {AdtInfo::_LargeStoresAdt, AdtInfo::_StringAdt, AdtInfo::_Int4Adt}) {
    baseAdt* value = nullptr;
    ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(type), value), 0) << type;
    std::unique_ptr<baseAdt> owned(value);
    EXPECT_EQ(value->getAccessPtr(), &anAccess) << type;
  }
}

// A long decompression lets the process's other threads run between its
// chunks: the hook Global installs gives way to a thread that is ready.
TEST_F(GlobalAnswers, TheDecompressionsYieldLetsAReadyThreadRun) {
  bool ran = false;
  bool before = true;
  bool after = false;
  auto* d1 = new BaseClientDesc(0);
  auto* d2 = new BaseClientDesc(0);
  fn_bpthread other(14, d2, [&] { ran = true; });
  fn_bpthread loader(13, d1, [&] {
    // Forked from here, the other thread is ready but does not run until
    // this one gives way.
    W_COERCE(other.fork());
    before = ran;
    DataFiles::yield();
    after = ran;
  });
  W_COERCE(loader.fork());
  W_COERCE(loader.wait());
  W_COERCE(other.wait());
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  // Off a server thread there is nobody to give way to: nothing happens.
  std::thread plain([] { DataFiles::yield(); });
  plain.join();
}

// What one thread's Global answered.
struct answers_t {
  BaseErrorManager* em = nullptr;
  BaseErrorManager* hooked = nullptr;  // BaseErrorManager::MyErrorManager
  int port = -1;
  uint32_t address = 1;
  std::string loadDir = "unset";
  std::string identity;
};

answers_t ask() {
  answers_t a;
  a.em = Global::MyErrorManager();
  a.hooked = BaseErrorManager::MyErrorManager();
  a.port = Global::getTarvFtpPort();
  a.address = Global::getTarvFtpHostIpAddr();
  const char* dir = Global::getLoadDir();
  a.loadDir = dir != nullptr ? dir : "none";
  std::ostringstream id;
  Global::Identify(id);
  a.identity = id.str();
  return a;
}

TEST_F(GlobalAnswers, EachServerThreadIsAnsweredFromItsOwnDescriptor) {
  auto* one = new BaseClientDesc(0);
  one->ftp_port = 4001;
  one->ftp_in_addr = kLoopback;
  one->SetLoadDir("loads/one");
  auto* two = new BaseClientDesc(0);
  two->ftp_port = 4002;
  two->ftp_in_addr = 0x0a000002;
  answers_t a1, a2;
  // Both run at once, each asking after the other has run.
  fn_bpthread t1(11, one, [&] {
    sthread_t::me()->yield();
    a1 = ask();
  });
  fn_bpthread t2(12, two, [&] {
    sthread_t::me()->yield();
    a2 = ask();
  });
  W_COERCE(t1.fork());
  W_COERCE(t2.fork());
  W_COERCE(t1.wait());
  W_COERCE(t2.wait());
  EXPECT_EQ(a1.em, one->em);
  EXPECT_EQ(a1.hooked, one->em);
  EXPECT_EQ(a2.em, two->em);
  EXPECT_NE(a1.em, a2.em);
  EXPECT_EQ(a1.port, 4001);
  EXPECT_EQ(a2.port, 4002);
  EXPECT_EQ(a1.address, kLoopback);
  EXPECT_EQ(a2.address, 0x0a000002u);
  EXPECT_EQ(a1.loadDir, "loads/one");
  EXPECT_EQ(a2.loadDir, "none");
  EXPECT_NE(a1.identity.find("T: 11"), std::string::npos) << a1.identity;
  EXPECT_NE(a2.identity.find("T: 12"), std::string::npos) << a2.identity;
}

TEST_F(GlobalAnswers, OffAServerThreadTheFallbacksAnswer) {
  // The test's own thread, and a thread of the storage manager's kind.
  const answers_t main = ask();
  answers_t sm;
  run_in_smthread([&] { sm = ask(); });
  for (const answers_t& a : {main, sm}) {
    EXPECT_EQ(a.em, nullptr);
    EXPECT_EQ(a.hooked, nullptr);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.address, 0u);
    EXPECT_EQ(a.loadDir, "none");
    EXPECT_EQ(a.identity, "");
  }
  unsigned long address = 1;
  int port = 1;
  EXPECT_FALSE(DataFiles::ftpHelper(address, port));
  EXPECT_EQ(DataFiles::loadDir(), nullptr);
}

TEST_F(GlobalAnswers, TheTypesHooksAnswerForTheCallingThread) {
  auto* d = new BaseClientDesc(0);
  d->ftp_in_addr = kLoopback;
  d->SetLoadDir("loads");
  bool withoutPort = true, withPort = false;
  unsigned long address = 0;
  int port = 0;
  std::string dir;
  fn_bpthread t(5, d, [&] {
    unsigned long a = 0;
    int p = 0;
    withoutPort = DataFiles::ftpHelper(a, p);  // the client reported no helper
    d->ftp_port = 9123;
    withPort = DataFiles::ftpHelper(address, port);
    dir = DataFiles::loadDir();
  });
  W_COERCE(t.fork());
  W_COERCE(t.wait());
  EXPECT_FALSE(withoutPort);
  EXPECT_TRUE(withPort);
  EXPECT_EQ(address, htonl(kLoopback)) << "in network order for the connect";
  EXPECT_EQ(port, 9123);
  EXPECT_EQ(dir, "loads");
}

TEST_F(GlobalAnswers, EverySocketBufferIsNewAndUnconnected) {
  std::unique_ptr<sockbuf> a(Global::allocateSockBuf());
  std::unique_ptr<sockbuf> b(Global::allocateSockBuf());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  for (sockbuf* s : {a.get(), b.get()}) {
    auto* server = dynamic_cast<server_sockbuf*>(s);
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->file().is_open());
  }
}

TEST(PageSpace, ReportsTheSmallRecordSpaceWithItsLine) {
  sm_testing::sm_env env;
  env.start();
  int result = 0;
  std::string out;
  env.run([&] {
    StdStreams s;
    result = availSpaceOnAPage();
    out = s.out();
  });
  EXPECT_EQ(result, 8096);
  // The test storage manager's pool: 128 frames of 8 KB.
  EXPECT_EQ(out,
            "Page Size (8192), Small Rec Space (8096), Lg Rec data space (8116), "
            "Buffer size (1024KB)\n");
}

// ---------------------------------------------------------------- a load

// What the load's instance read.
struct load_seen_t {
  int starts = 0;
  std::string remote, local;
  int remoteOpen = -1, localOpen = -1;
};

load_seen_t& loadSeen() {
  static load_seen_t s;
  return s;
}

// LOADFILE as a load carries the session's files: on the coordinator it
// packs the helper's address and port and the load directory that Global
// gives the session thread, and two file names; its instance writes the
// three into its worker's descriptor and reads both files through the
// data sources, which ask Global.
class LoadProbe : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::LOADFILE; }
  int pack(Valise& v) override {
    v.packAnInt(tarv_op_t::LOADFILE);
    v.packAnInt(static_cast<int32_t>(Global::getTarvFtpHostIpAddr()));
    v.packAnInt(Global::getTarvFtpPort());
    v.packAString(Global::getLoadDir() != nullptr ? Global::getLoadDir() : "");
    v.packAString(remote.c_str());
    v.packAString(local.c_str());
    return 0;
  }
  int start(Valise& v) override {
    load_seen_t& s = loadSeen();
    ++s.starts;
    int32_t address = 0, port = 0;
    const char *dir = nullptr, *remoteName = nullptr, *localName = nullptr;
    v.unpackAnInt(address);
    v.unpackAnInt(port);
    v.unpackAString(dir);
    v.unpackAString(remoteName);
    v.unpackAString(localName);
    if (v.error() != 0) return v.error();
    BaseClientDesc* cd = opthread_t::me()->cd;
    cd->ftp_in_addr = static_cast<uint32_t>(address);
    cd->ftp_port = port;
    cd->SetLoadDir(dir != nullptr && *dir != '\0' ? dir : nullptr);
    s.remoteOpen = readAll(remoteName, s.remote);
    s.localOpen = readAll(localName, s.local);
    return 0;
  }

  std::string remote, local;

 private:
  static int readAll(const char* name, std::string& out) {
    tarv_uniform_data_input_t in;
    if (int e = in.open_tarv_URL(name)) return e;
    for (int c; (c = in.get_char()) >= 0;) out.push_back(static_cast<char>(c));
    return 0;
  }
};

RealOperator* makeLoad() { return new LoadProbe; }

TEST_F(GlobalAnswers, ALoadOnADataServerFindsTheSessionsFilesThroughGlobal) {
  w_testing::temp_dir dir("tarv_global");
  const std::string root = dir.file("root");
  std::filesystem::create_directories(root + "/loads");
  std::ofstream(root + "/loads/local.txt") << "local bytes";
  ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
  FakeFtpHelper helper(FakeFtpHelper::size(12) + "remote bytes");
  loadSeen() = {};
  const OperatorMaker before = setOperatorMaker(tarv_op_t::LOADFILE, &makeLoad);
  {
    operators_testing::OperatorHarness h(1, 1);
    Global::install();  // after the world's own lookup
    ClientDesc session(-1);
    session.ftp_in_addr = kLoopback;  // the peer address of the client's connection
    session.ftp_port = helper.port();
    session.SetLoadDir("loads");
    LoadProbe load;
    load.remote = "tarvftp:remote.txt";
    load.local = "local.txt";
    load.setPlacement(operators_testing::placementOf({{0}}));
    const operators_testing::run_result_t r = h.run(load, session);
    EXPECT_EQ(r.wait, 0) << r.errorText;
  }
  (void)setOperatorMaker(tarv_op_t::LOADFILE, before);
  DataFiles::setRoot(nullptr);
  EXPECT_EQ(loadSeen().starts, 1);
  EXPECT_EQ(loadSeen().remoteOpen, 0);
  EXPECT_EQ(loadSeen().remote, "remote bytes");
  EXPECT_EQ(helper.request(), "GET remote.txt");
  EXPECT_EQ(loadSeen().localOpen, 0);
  EXPECT_EQ(loadSeen().local, "local bytes");
}

}  // namespace
