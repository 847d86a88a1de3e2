// The result scan from a client's request to the rows it reads, in one
// process: a data server of three disks whose storage manager also holds a
// scratch system catalog, a database made and opened by the session as the
// server does it, relations stored on one and on three disks, and a session
// thread serving a loopback client through the dispatcher, so the scan
// handler's plan runs its fetch on the data server and the rows reach the
// client's cursor. The statement text stands in for the query path: the
// session answers it with the relation it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/multiplex_fetch.h"
#include "access/privileges.h"
#include "base_adt.h"
#include "call_args.h"
#include "catalog_fixture.h"
#include "client_cursor.h"
#include "client_desc.h"
#include "client_error.h"
#include "dispatcher.h"
#include "error_table.h"
#include "fake_catalog_session.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "listener.h"
#include "local/local_ops.h"
#include "login_check.h"
#include "new_catalog_access.h"
#include "sql/catalog/acat_backend.h"
#include "pcomm_access.h"
#include "query_world.h"
#include "qv_comm_client.h"
#include "qv_comm_server.h"
#include "qv_fetch.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_text.h"
#include "relation_fixture.h"
#include "relation_world.h"
#include "schedule/new_scheduler.h"
#include "scratch_catalog.h"
#include "session_db.h"
#include "session_fakes.h"
#include "sfile.h"
#include "string_adt.h"
#include "tarv_connect.h"
#include "tuple.h"
#include "tv_oid.h"
#include "w_endian.h"

namespace {

using catalog_testing::attrDesc;
using catalog_testing::internalText;
using operators_testing::RecordBytes;

constexpr const char* kDb = "SCANDB";
constexpr const char* kOwner = "ALICE";
constexpr int kDisks = 3;

// Every login succeeds as the name given, reading no catalog.
class AnyLogin : public LoginCheck {
 public:
  int Authenticate(const char* name, const char*, bool& ok, std::string& authId) override {
    ok = true;
    authId = name;
    return 0;
  }
  bool needsTransaction() const override { return false; }
};

// The client and the server share this process: the client's thread
// raises its errors into the client library's current manager, never into
// the session thread's that the server's lookup would answer.
thread_local bool onClientThread = false;
BaseErrorManager* errorManagerOfCaller() {
  if (!onClientThread) return bpthread_t::callers_error_manager();
  CurrentErrorManager* c = CurrentErrorManager::current;
  return c != nullptr ? c->Manager() : nullptr;
}

// A listening loopback socket and its port.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), len) == 0 &&
         ::listen(fd, 4) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0;
    port = ntohs(at.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  int port = 0;
  bool ok = false;
};

// What the session saw of the statements its client sent.
struct Statements {
  std::vector<std::string> texts;
};

class ScanSession : public testing::Test {
 protected:
  void SetUp() override {
    catalog_testing::useCatalogTypes();
    world = std::make_unique<operators_testing::RelationWorld>(kDisks, 8);
    BaseErrorManager::SetLookup(&errorManagerOfCaller);
    admission = std::make_unique<operators_testing::AdmissionScope>(memory, threads);
    makeCatalog();
    PCommTestAccess::setNodeCount(1);
    comm.devMap[0].setN(kDisks);
    comm.datDevMap[0].setN(kDisks);
    savedMaster = MasterPComm;
    MasterPComm = &comm;
    savedLookup = ClientLookup::install(&cltab_lookup());
    setLoginCheck(&accounts);
    makeRelations();
  }
  void TearDown() override {
    setLoginCheck(nullptr);
    ClientLookup::install(savedLookup);
    MasterPComm = savedMaster;
    PCommTestAccess::setNodeCount(0);
    CatalogOps::GetRootIndex() = stid_t::null;
    admission.reset();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    world.reset();
  }

  // A scratch system catalog on a volume of its own beside the data
  // server's, committed.
  void makeCatalog() {
    auto& env = world->harness.world.env;
    world->harness.world.run([&](bpthread_t&) {
      const std::string dev = env.path("catalog.dev");
      SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kCatalogKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000002, 1);
      SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lvid, kCatalogKB));
      VOLIDCAT = io_m::get_vid(lvid);
    });
    ASSERT_NE(VOLIDCAT, vid_t::null);
    schema = std::make_unique<FakeCatalogSession>();
    ops = CatalogOps(schema.get());
    world->harness.world.run([&](bpthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      CatalogOps::init(true);
      ASSERT_EQ(bootstrapGlobal(ops, *schema), 0) << internalText();
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }

  // body on a session thread serving desc, in a transaction of the session
  // committed at the end (aborted when body failed).
  void inSession(ClientDesc& desc, const std::function<void(tarvthread_t&)>& body) {
    session_testing::run_session(desc, [&](tarvthread_t& t) {
      desc.GetErrMan()->Reset();
      ASSERT_FALSE(t.begin_xct().is_error());
      body(t);
      if (t.xct() == nullptr) return;
      if (testing::Test::HasFatalFailure()) {
        (void)t.abort_xct();
      } else {
        EXPECT_FALSE(t.commit_xct().is_error()) << internalText();
      }
    });
  }

  // Database kDb, made and opened by the session; relations R1 (four
  // INTs, on disk 0) and R3 (an INT and a text of 400 bytes, on the three
  // disks), each with its virtual device; the rows of each stored.
  void makeRelations() {
    ClientDesc owner(-1);
    ASSERT_TRUE(owner.SetAuthId(kOwner));
    std::vector<AttrRec> attrs1, attrs3;
    int fixed1 = 0, fixed3 = 0;
    inSession(owner, [&](tarvthread_t&) {
      SessionCatalog maker;
      ASSERT_EQ(maker.createDatabase(kDb), 0) << internalText();
      ASSERT_EQ(setupOpenDb(kDb), 0) << internalText();
      auto& f = *static_cast<SessionCatalog*>(owner.catObj);
      const std::vector<AttrDesc> four = {
          attrDesc("NAME", AdtInfo::_Int4Adt, 4), attrDesc("B", AdtInfo::_Int4Adt, 4),
          attrDesc("C", AdtInfo::_Int4Adt, 4), attrDesc("D", AdtInfo::_Int4Adt, 4)};
      const std::vector<AttrDesc> wide = {attrDesc("A", AdtInfo::_Int4Adt, 4),
                                          attrDesc("S", AdtInfo::_StringAdt, -1)};
      ASSERT_EQ(f.createExtent("R1", 4, four.data(), false), 0) << internalText();
      ASSERT_EQ(f.createExtent("R3", 2, wide.data(), false), 0) << internalText();
      ASSERT_EQ(f.createExtent("TRIO", 4, four.data(), false), 0) << internalText();
      place(f, "R1", "NAME", kDevice, 1);
      place(f, "TRIO", "NAME", kDevice + 2, 1);
      place(f, "R3", "A", kDevice + 1, kDisks);
      read(f, "R1", attrs1, fixed1);
      read(f, "R3", attrs3, fixed3);
      releaseSessionDb();
    });
    ASSERT_EQ(attrs1.size(), 4u);
    ASSERT_EQ(attrs3.size(), 2u);
    std::vector<RecordBytes> r1;
    for (int i = 0; i < kR1Rows; ++i) r1.push_back(row4(attrs1, fixed1, i));
    world->makeFile(0, file("R1").c_str(), r1);
    world->makeFile(0, file("TRIO").c_str(),
                    {row4(attrs1, fixed1, 0), row4(attrs1, fixed1, 1), row4(attrs1, fixed1, 2)},
                    &trioRids);
    // The temporary result a session of its own makes: the same layout.
    world->makeFile(0, file(kTemporary).c_str(),
                    {row4(attrs1, fixed1, 7), row4(attrs1, fixed1, 8)});
    for (int d = 0; d < kDisks; ++d) {
      std::vector<RecordBytes> part;
      for (int i = d; i < kR3Rows; i += kDisks) {
        Int4Adt a(i);
        const std::string text = std::string(400, static_cast<char>('a' + i % 26));
        StringAdt s(text.c_str());
        baseAdt* values[2] = {&a, &s};
        Tuple t;
        EXPECT_EQ(t.buildTupleData(2, attrs3.data(), values, fixed3, true), 0);
        part.emplace_back(t.body(), t.body() + t.length());
      }
      world->makeFile(d, file("R3").c_str(), part);
    }
  }
  static RecordBytes row4(const std::vector<AttrRec>& attrs, int fixed, int i) {
    Int4Adt a(i), b(i + 1), c(i + 2), d(i + 3);
    baseAdt* values[4] = {&a, &b, &c, &d};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(4, attrs.data(), values, fixed, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  static std::string file(const char* relation) {
    StoreName n;
    EXPECT_EQ(storeName(kDb, relation, n), 0);
    return n.text;
  }
  // relation hash partitioned on attr over disks 0 .. parts - 1 of node 0,
  // through a virtual device of its own.
  static void place(SessionCatalog& f, const char* relation, const char* attr, int device,
                    int parts) {
    uint32_t disks = 0;
    for (int d = 0; d < parts; ++d) disks |= vol_map_t::bit(d);
    virtualDevice(f, catalog_testing::numbered("DEV", device).c_str(), device, disks);
    PartRec rec = PartRec::null;
    ASSERT_TRUE(rec.init(tarv_op_t::HASH, attr));
    rec.numParts = parts;
    rec.vdId = device;
    ASSERT_EQ(f.setPartitionInfo(relation, rec), 0) << internalText();
  }
  // Virtual device id called name over the disks of node 0.
  static void virtualDevice(SessionCatalog& f, const char* name, int id, uint32_t disks) {
    CvdevicesInfo v;
    v.set_name(name);
    v.set_vdId(id);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
    int location[1] = {static_cast<int>(disks)};
    v.set_location(BaseCatalogInfo::InitInt4OneDArray(1, location));
    ASSERT_EQ(NewCatalogTestAccess::ops(*f.GetNewCatalog()).insert(v, GlobalCatName), 0)
        << internalText();
  }
  static void read(SessionCatalog& f, const char* relation, std::vector<AttrRec>& attrs,
                   int& fixed) {
    ExtentRec e;
    ASSERT_EQ(f.getExtentRec(relation, e), 0) << internalText();
    fixed = e.fixedObjLen;
    for (int i = 0; i < e.attrCnt; ++i) {
      AttrRec a;
      ASSERT_EQ(f.getAttrRec(relation, i, a), 0) << internalText();
      attrs.push_back(a);
    }
  }

  // The client runs on a thread of its own against a session that serves
  // it as user, with database kDb open and prepare run on the session's
  // catalog first (in a committed transaction). The session answers a
  // statement with a result relation named by its last word (a drop with
  // the relation's drop from the catalog) and passes every other request
  // to the dispatcher, until the client leaves.
  void serve(const char* user, const std::function<void(int port)>& client,
             const std::function<void(SessionCatalog&)>& prepare = {}) {
    const operators_testing::HangGuard guard("a scan session", 60);
    Listener l;
    ASSERT_TRUE(l.ok);
    std::thread peer([&] {
      onClientThread = true;
      client(l.port);
    });
    const int fd = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    clbuf_t* entry = nullptr;
    world->harness.world.run([&](bpthread_t&) {
      lock_cltab();
      entry = cltab._create(fd);
      entry->desc.shdl = new sfile_t(fd);
      cltab.mutex.release();
    });
    ClientDesc& desc = entry->desc;
    ASSERT_TRUE(desc.SetAuthId(user));
    inSession(desc, [&](tarvthread_t&) {
      ASSERT_EQ(setupOpenDb(kDb), 0) << internalText();
      if (prepare) prepare(*static_cast<SessionCatalog*>(desc.catObj));
    });
    desc.authId[0] = '\0';  // the client logs in
    Endpoint self = world->harness.world.port();
    Endpoint control = world->harness.world.port();
    session_testing::run_session(desc, [&](tarvthread_t& t) {
      operators_testing::useSessionPorts(t, self, control);
      t.new_scheduler = new NewScheduler;
      QV_Manager_t manager(QV_Side::kServer);
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      (void)::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &len);
      manager.SetConnection(false, reinterpret_cast<sockaddr*>(&from), len);
      QV_Comm_Server_t transport(*desc.shdl);
      set_client_transport(fd, &transport);
      for (;;) {
        QV_Data_t* got = nullptr;
        if (transport.RecvData(manager, got) != 1) break;
        std::unique_ptr<QV_Data_t> request(got);
        if (request->GetPktType() == QV_Exit_t::kPktType) break;
        ++requests[request->GetPktType()];
        std::unique_ptr<QV_Data_t> reply;
        if (request->GetPktType() == kSqlText && !realQueries) {
          reply.reset(statement(desc, request.get()));
        } else {
          reply.reset(dispatcher(request.get(), fd));
        }
        if (request->GetPktType() == QV_AuthenticateData_t::kPktType && desc.authId[0] != '\0')
          manager.LoginAccepted();
        if (reply != nullptr && transport.SendData(manager, *reply) != 1) break;
      }
      set_client_transport(fd, nullptr);
      // The server's session end for a client that sent its exit request.
      if (dropAtExit) {
        testing::internal::CaptureStderr();
        endSessionDb(fd, false, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(t.xct(), nullptr);
        EXPECT_EQ(desc.catObj, nullptr);
      }
      delete t.new_scheduler;
      t.new_scheduler = nullptr;
      if (t.xct() != nullptr) (void)t.abort_xct();
      releaseSessionDb();
    });
    peer.join();
    for (stats_entry_t* e : desc.stats_queue) delete e;
    desc.stats_queue.clear();
    // The entry, its descriptor and its socket go together.
    world->harness.world.run([&](bpthread_t&) {
      (void)desc.shdl->close();
      lock_cltab();
      cltab._destroy(fd);
      cltab.mutex.release();
    });
  }

  // The stand-in for the query path: "... <relation>" names the result
  // relation; "drop table "<relation>"" drops it from the catalog.
  QV_Data_t* statement(ClientDesc& desc, QV_Data_t* request) {
    const std::string text = static_cast<QV_TextBody_t<3>*>(request)->GetText();
    seen.texts.push_back(text);
    std::string last = text.substr(text.find_last_of(' ') + 1);
    if (!last.empty() && last.front() == '"') last = last.substr(1, last.size() - 2);
    if (text.rfind("drop table", 0) == 0) {
      auto* f = static_cast<SessionCatalog*>(desc.catObj);
      bool began = false;
      tarvthread_t& t = *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
      if (t.xct() == nullptr) began = !t.begin_xct().is_error();
      const int e = f->dropExtent(last.c_str(), false);
      if (began) (void)t.commit_xct();
      if (e != 0) return desc.GetErrMan()->CreateResponse();
      return new QV_SqlReply_t(nullptr, 0, 1);
    }
    return new QV_SqlReply_t(last.c_str(), 0, 0);
  }

  // Whether disk 0 holds a store of the relation, by its name.
  bool onDisk(const char* relation) {
    const std::string name = file(relation);
    bool found = false;
    world->inXct([&](bpthread_t& t) {
      const LocalOps ops(world->harness.world.rt, 0);
      stid_t store;
      found = ops.fnameToFid(name.c_str(), store) == 0;
      t.GetErrMan()->Reset();
    });
    return found;
  }

  // The session's temporary result kTemporary, laid out as R1, on disk 0.
  static void temporary(SessionCatalog& f) {
    const std::vector<AttrDesc> four = {
        attrDesc("NAME", AdtInfo::_Int4Adt, 4), attrDesc("B", AdtInfo::_Int4Adt, 4),
        attrDesc("C", AdtInfo::_Int4Adt, 4), attrDesc("D", AdtInfo::_Int4Adt, 4)};
    ASSERT_EQ(f.createExtent(kTemporary, 4, four.data(), true), 0) << internalText();
    place(f, kTemporary, "NAME", kDevice + 3, 1);
  }

  // As large as the catalog tests' own volume: a store per catalog
  // relation and index.
  static constexpr int64_t kCatalogKB = 131072;
  static constexpr int kSqlText = 3;
  static constexpr int kDevice = 10200;
  static constexpr int kR1Rows = 2000;
  // 2 000 rows of some 430 bytes each: a batch of the three partitions
  // holds about 1 900 of them.
  static constexpr int kR3Rows = 3000;
  static constexpr const char* kTemporary = "__QTMPF_9";

  std::unique_ptr<operators_testing::RelationWorld> world;
  MemManager memory{{1000}};
  ThreadManager threads{1};
  std::unique_ptr<operators_testing::AdmissionScope> admission;
  std::unique_ptr<FakeCatalogSession> schema;
  // serve ends the session as the server does when its client leaves.
  bool dropAtExit = false;
  CatalogOps ops;
  PComm comm;
  PComm* savedMaster = nullptr;
  ClientLookup* savedLookup = nullptr;
  AnyLogin accounts;
  session_testing::fake_commit_service commits;
  Statements seen;
  std::map<int, int> requests;  // by packet type
  // Statements go to the dispatcher, through the query path, instead of
  // the stand-in.
  bool realQueries = false;
  std::vector<rid_t> trioRids;  // TRIO's records, in NAME order
};

// A client of raw frames: the login, then scans whose replies it records.
class RawClient {
 public:
  explicit RawClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    comm = std::make_unique<QV_Comm_Client_t>(fd);
  }
  ~RawClient() {
    QV_Exit_t bye;
    (void)comm->SendData(manager, bye);
  }
  // A transaction begun through the request; whether it was accepted.
  bool begin() {
    QV_BeginXct_t request;
    if (comm->SendData(manager, request) != 1) return false;
    QV_Data_t* m = nullptr;
    if (comm->RecvData(manager, m) != 1) return false;
    std::unique_ptr<QV_Data_t> reply(m);
    return reply->GetPktType() != QV_ErrorMsg_t::kPktType;
  }
  bool login(const char* user) {
    QV_AuthenticateData_t request(user, "pw");
    if (comm->SendData(manager, request) != 1) return false;
    QV_Data_t* m = nullptr;
    if (comm->RecvData(manager, m) != 1) return false;
    std::unique_ptr<QV_Data_t> reply(m);
    return reply->GetPktType() != QV_ErrorMsg_t::kPktType;
  }
  // The packet types of the replies to a scan of relation from the start,
  // up to and with the metadata or error reply.
  std::vector<int> scan(const char* relation) {
    std::vector<int> types;
    scanMsg msg;
    msg.relName = const_cast<char*>(relation);
    char ids[TV_Oid::kStoredLen];
    TV_Oid::null.toBytes(ids);
    msg.oidBuf = ids;
    msg.oidBufLen = sizeof ids;
    QV_ScanData_t request(&msg);
    request.dontFree = 1;
    if (comm->SendData(manager, request) != 1) return types;
    for (;;) {
      QV_Data_t* m = nullptr;
      if (comm->RecvData(manager, m) != 1) break;
      std::unique_ptr<QV_Data_t> reply(m);
      types.push_back(reply->GetPktType());
      if (reply->GetPktType() != QV_ScanDataReply_t::kPktType) {
        if (reply->GetPktType() == QV_ErrorMsg_t::kPktType)
          lastError = static_cast<QV_ErrorMsg_t*>(reply.get())->GetText();
        break;
      }
    }
    return types;
  }

  // One request's replies up to and with the first that is no piece of an
  // object (25), which is returned: the types of all into types, the
  // pieces' bytes joined into bytes.
  std::unique_ptr<QV_Data_t> exchange(QV_Data_t& request, std::vector<int>& types,
                                      std::string& bytes) {
    if (comm->SendData(manager, request) != 1) return nullptr;
    for (;;) {
      QV_Data_t* m = nullptr;
      if (comm->RecvData(manager, m) != 1) return nullptr;
      std::unique_ptr<QV_Data_t> reply(m);
      types.push_back(reply->GetPktType());
      if (reply->GetPktType() != QV_ObjectDataReply_t::kPktType) return reply;
      bytes.append(reply->data, reply->dataLen);
    }
  }

  bool connected = false;
  std::string lastError;

 private:
  std::unique_ptr<QV_Comm_Client_t> comm;
  QV_Manager_t manager{QV_Side::kClient};
};

// The client library's connection to the session at port, with a cursor
// on it and an error status of its own as the default.
struct CursorClient {
  explicit CursorClient(int port) : conn("127.0.0.1", port) { status.UseAsDefault(true); }
  TarvErrorStatus status{TarvErrorStatus::kExtended};
  TarvConnect conn;
  TarvCursor cursor{conn, TarvErrorStatus::kExtended};
};

// Every first value a cursor fetches, at most limit of them; the last
// fetch's result into last.
std::vector<int32_t> readAll(ClientCursor& c, int& last, size_t limit = 20000) {
  std::vector<int32_t> values;
  while (values.size() < limit && (last = c.fetch()) == 0) {
    baseAdt* v = nullptr;
    BaseAdtInfo::BaseAttrType t;
    if (c.getObj(v, t, 0) != 0) break;
    char text[32];
    v->memToPGStr(text, sizeof text, false);
    values.push_back(std::stoi(text));
  }
  return values;
}

TEST_F(ScanSession, ThreeRowsArePagesThenTheMetadataReply) {
  serve(kOwner, [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.login(kOwner));
    const std::vector<int> types = c.scan("TRIO");
    EXPECT_EQ(types, (std::vector<int>{QV_ScanDataReply_t::kPktType, QV_ScanMetaReply_t::kPktType}))
        << c.lastError;
  });
}

// A scan asked twice gets its pages and its metadata reply each time; a
// name the plan could not hold as one word is refused without a plan, and
// the session goes on.
TEST_F(ScanSession, EachScanIsAnsweredWholeAndABadNameOnlyWithAnError) {
  serve(kOwner, [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.login(kOwner));
    const std::vector<int> whole = {QV_ScanDataReply_t::kPktType, QV_ScanMetaReply_t::kPktType};
    EXPECT_EQ(c.scan("TRIO"), whole) << c.lastError;
    EXPECT_EQ(c.scan("TRIO"), whole) << c.lastError;
    for (const char* bad : {"TRIO R1", "'TRIO'", "TRIO\n"}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(c.scan(bad), std::vector<int>{QV_ErrorMsg_t::kPktType});
      EXPECT_NE(c.lastError.find("one word without blanks or quotes"), std::string::npos)
          << c.lastError;
    }
    EXPECT_EQ(c.scan("TRIO"), whole) << c.lastError;
  });
}

// bob may not read ALICE's relation: the privilege error, no page; his
// session's own temporary result comes whole.
TEST_F(ScanSession, AnotherUsersRelationIsRefusedAndTheSessionsOwnTemporaryPasses) {
  serve(
      "BOB",
      [&](int port) {
        RawClient c(port);
        ASSERT_TRUE(c.connected);
        ASSERT_TRUE(c.login("BOB"));
        EXPECT_EQ(c.scan(kTemporary),
                  (std::vector<int>{QV_ScanDataReply_t::kPktType, QV_ScanMetaReply_t::kPktType}))
            << c.lastError;
        EXPECT_EQ(c.scan("R1"), std::vector<int>{QV_ErrorMsg_t::kPktType});
        EXPECT_NE(c.lastError.find("No permissions to SELECT from relation 'R1'"),
                  std::string::npos)
            << c.lastError;
        // The refusal aborted its transaction; the temporary, made by a
        // committed one, is still the session's.
        EXPECT_EQ(c.scan(kTemporary),
                  (std::vector<int>{QV_ScanDataReply_t::kPktType, QV_ScanMetaReply_t::kPktType}))
            << c.lastError;
      },
      [&](SessionCatalog& f) { temporary(f); });
}

// The temporary result outlives the refused scan's abort, so the session's
// end still drops it: its store is gone from the disk.
TEST_F(ScanSession, AfterARefusedScanTheSessionsEndStillDropsItsTemporaryFromTheDisk) {
  ASSERT_TRUE(onDisk(kTemporary));
  dropAtExit = true;
  serve(
      "BOB",
      [&](int port) {
        RawClient c(port);
        ASSERT_TRUE(c.connected);
        ASSERT_TRUE(c.login("BOB"));
        EXPECT_EQ(c.scan("R1"), std::vector<int>{QV_ErrorMsg_t::kPktType});
      },
      [&](SessionCatalog& f) { temporary(f); });
  EXPECT_FALSE(onDisk(kTemporary));
  EXPECT_TRUE(onDisk("R1"));
}

// A client that leaves with a transaction of its own open: the session's
// end aborts it before the temporary is dropped, so the drop stays done.
TEST_F(ScanSession, ATransactionLeftOpenDoesNotUndoTheDropOfTheTemporaryAtTheEnd) {
  ASSERT_TRUE(onDisk(kTemporary));
  dropAtExit = true;
  serve(
      "BOB",
      [&](int port) {
        RawClient c(port);
        ASSERT_TRUE(c.connected);
        ASSERT_TRUE(c.login("BOB"));
        ASSERT_TRUE(c.begin());
        EXPECT_EQ(c.scan(kTemporary),
                  (std::vector<int>{QV_ScanDataReply_t::kPktType, QV_ScanMetaReply_t::kPktType}))
            << c.lastError;
      },
      [&](SessionCatalog& f) { temporary(f); });
  EXPECT_FALSE(onDisk(kTemporary));
}

// The cursor over one partition of 2 000 rows and over three partitions
// whose rows fill more than one batch: every row comes once; a cursor
// opened again reads from the first row.
TEST_F(ScanSession, TheCursorReadsEveryRowOnceOverBatchesAndPartitions) {
  serve(kOwner, [&](int port) {
    CursorClient client(port);
    ASSERT_EQ(client.conn.authenticate(kOwner, "pw"), 0);
    TarvCursor& cursor = client.cursor;
    ClientCursor& cc = *cursor.Cursor();
    const struct {
      const char* relation;
      int rows;
    } cases[] = {{"R1", kR1Rows}, {"R3", kR3Rows}};
    for (const auto& k : cases) {
      SCOPED_TRACE(k.relation);
      const std::string text = std::string("select * from ") + k.relation;
      ASSERT_EQ(cursor.declare(text.c_str(), false), 0);
      ASSERT_EQ(cc.open(false), 0) << cc.ErrorStatus().GetExtendedErrorString();
      // A first row; a second open of the statement is refused, and the
      // result read again starts over.
      ASSERT_EQ(cc.fetch(), 0);
      EXPECT_EQ(cc.open(false), clALREADY_EXECUTED);
      ASSERT_EQ(cc.reopen(false), 0) << cc.ErrorStatus().GetExtendedErrorString();
      int last = 0;
      const std::vector<int32_t> values = readAll(cc, last);
      EXPECT_EQ(last, clNO_MORE_TUPLES) << cc.ErrorStatus().GetExtendedErrorString();
      std::vector<int32_t> want;
      for (int i = 0; i < k.rows; ++i) want.push_back(i);
      std::vector<int32_t> got = values;
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(cc.fetch(), clNO_MORE_TUPLES);
      ASSERT_EQ(cc.close(), 0);
    }
  });
  // R1 in one batch each time it is read; R3's first batch, then its two
  // when it is read whole.
  EXPECT_EQ(requests[QV_ScanData_t::kPktType], 2 + 1 + 2);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"select * from R1", "select * from R1",
                                                  "select * from R3", "select * from R3"}));
}

// A temporary result read to its end is dropped when the cursor closes:
// a later scan of it finds no relation.
TEST_F(ScanSession, ATemporaryResultIsDroppedAfterItsFullRead) {
  int afterDrop = 0;
  serve(
      kOwner,
      [&](int port) {
        CursorClient client(port);
        ASSERT_EQ(client.conn.authenticate(kOwner, "pw"), 0);
        TarvCursor& cursor = client.cursor;
        ClientCursor& cc = *cursor.Cursor();
        const std::string text = std::string("select * from ") + kTemporary;
        ASSERT_EQ(cursor.declare(text.c_str(), false), 0);
        ASSERT_EQ(cc.open(false), 0) << cc.ErrorStatus().GetExtendedErrorString();
        int last = 0;
        EXPECT_EQ(readAll(cc, last), (std::vector<int32_t>{7, 8}));
        EXPECT_EQ(last, clNO_MORE_TUPLES);
        ASSERT_EQ(cc.close(), 0) << cc.ErrorStatus().GetExtendedErrorString();
        ASSERT_EQ(cursor.declare(text.c_str(), false), 0);
        afterDrop = cc.open(false);
      },
      [&](SessionCatalog& f) { temporary(f); });
  ASSERT_GE(seen.texts.size(), 2u);
  EXPECT_EQ(seen.texts[1], std::string("drop table \"") + kTemporary + "\"");
  EXPECT_EQ(afterDrop, clSERVER_ERROR);
  EXPECT_EQ(requests[QV_ScanData_t::kPktType], 2);
}

// Object fetches and large-record functions through the dispatcher: a
// large-value store LOBS of R1 (made on disk 0, entered as R1's in the
// catalog), owned like R1 by kOwner.
class ObjectSession : public ScanSession {
 protected:
  void SetUp() override {
    ScanSession::SetUp();
    if (HasFatalFailure()) return;
    ClientDesc owner(-1);
    ASSERT_TRUE(owner.SetAuthId(kOwner));
    inSession(owner, [&](tarvthread_t&) {
      ASSERT_EQ(setupOpenDb(kDb), 0) << internalText();
      auto& f = *static_cast<SessionCatalog*>(owner.catObj);
      ASSERT_EQ(f.associateStoreWithExtent("LOBS", "R1"), 0) << internalText();
      releaseSessionDb();
    });
    const stid_t store = world->makeFile(0, file("LOBS").c_str(), {});
    LocalOps(world->harness.world.rt, 0).stid2fid(store, lobs);
    LocalOps(world->harness.world.rt, 0).rid2oid(trioRids.at(0), trio);
  }

  struct Reply {
    int type = -1;
    std::vector<int> types;
    std::string bytes, text;
    TV_Oid oid;
  };
  static Reply call(RawClient& c, int function, const std::vector<std::string>& args) {
    QV_FuncCallReq_t request(function, callArgs(args));
    return answer(c, request);
  }
  static Reply fetch(RawClient& c, const TV_Oid& id) {
    auto* m = new oidMsg;
    m->set(&id);
    QV_ObjFetchData_t request(m);
    return answer(c, request);
  }
  static Reply answer(RawClient& c, QV_Data_t& request) {
    Reply r;
    std::unique_ptr<QV_Data_t> last = c.exchange(request, r.types, r.bytes);
    if (last == nullptr) return r;
    r.type = last->GetPktType();
    if (r.type == QV_ErrorMsg_t::kPktType)
      r.text = static_cast<QV_ErrorMsg_t*>(last.get())->GetText();
    if (r.type == QV_ObjFetchData_t::kPktType) {
      oidMsg* m = static_cast<QV_ObjFetchData_t*>(last.get())->GetOid();
      m->exportToBinary(&r.oid);
      QV_ObjFetchData_t::Free(m);
    }
    return r;
  }

  TV_Fid lobs;
  TV_Oid trio;  // TRIO's first tuple
};

TEST_F(ObjectSession, ARecordIsCreatedAppendedReplacedAndFetchedWhereItLies) {
  serve(kOwner, [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.login(kOwner));
    // Empty data: a record expecting the full length, named in an
    // object-id message whose slot came back from its fourth field.
    Reply made = call(c, 2, {idBytes(lobs), be32Bytes(500), ""});
    ASSERT_EQ(made.type, QV_ObjFetchData_t::kPktType) << made.text;
    EXPECT_EQ(made.oid.file, lobs);
    Reply f = fetch(c, made.oid);
    EXPECT_EQ(f.type, QV_SuccessMsg_t::kPktType) << f.text;
    EXPECT_EQ(f.bytes, "");

    made = call(c, 2, {idBytes(lobs), be32Bytes(5), "first"});
    ASSERT_EQ(made.type, QV_ObjFetchData_t::kPktType) << made.text;
    f = fetch(c, made.oid);
    EXPECT_EQ(f.bytes, "first");
    EXPECT_EQ(f.types.back(), QV_SuccessMsg_t::kPktType);
    for (size_t i = 0; i + 1 < f.types.size(); ++i)
      EXPECT_EQ(f.types[i], QV_ObjectDataReply_t::kPktType);
    const Reply appended = call(c, 3, {idBytes(made.oid), " and more"});
    ASSERT_EQ(appended.type, QV_ObjFetchData_t::kPktType) << appended.text;
    EXPECT_EQ(fetch(c, appended.oid).bytes, "first and more");
    const Reply replaced = call(c, 4, {idBytes(appended.oid), "other"});
    ASSERT_EQ(replaced.type, QV_ObjFetchData_t::kPktType) << replaced.text;
    EXPECT_EQ(fetch(c, replaced.oid).bytes, "other");

    // A record the data server does not hold: its refusal as 57 with its
    // text, nothing changed.
    TV_Oid missing = replaced.oid;
    missing.page += 5000;
    const Reply refused = call(c, 4, {idBytes(missing), "x"});
    EXPECT_EQ(refused.type, QV_ErrorMsg_t::kPktType);
    EXPECT_NE(refused.text.find("There are errs from local servers."), std::string::npos)
        << refused.text;
    EXPECT_NE(refused.text.find("invalid page id"), std::string::npos) << refused.text;
    EXPECT_EQ(fetch(c, replaced.oid).bytes, "other");

    // A relation's own store takes no record: its records are its tuples.
    TV_Fid own = trio.file;
    const Reply intoTuples = call(c, 2, {idBytes(own), be32Bytes(5), "tuple"});
    EXPECT_NE(intoTuples.text.find("User is not authorized"), std::string::npos) << intoTuples.text;
    EXPECT_NE(call(c, 4, {idBytes(trio), "tuple"}).text.find("User is not authorized"),
              std::string::npos);
    // The tuple itself the owner reads.
    f = fetch(c, trio);
    EXPECT_EQ(f.type, QV_SuccessMsg_t::kPktType) << f.text;
    EXPECT_FALSE(f.bytes.empty());
  });
}

TEST_F(ObjectSession, AnotherUserReadsAndChangesNothingOfTheOwnersRelation) {
  TV_Oid made;
  serve(kOwner, [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.login(kOwner));
    const Reply r = call(c, 2, {idBytes(lobs), be32Bytes(6), "owners"});
    ASSERT_EQ(r.type, QV_ObjFetchData_t::kPktType) << r.text;
    made = r.oid;
  });
  serve("BOB", [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.login("BOB"));
    for (const TV_Oid& id : {made, trio}) {
      const Reply f = fetch(c, id);
      EXPECT_EQ(f.types, std::vector<int>{QV_ErrorMsg_t::kPktType}) << "nothing before it";
      EXPECT_NE(f.text.find("User is not authorized"), std::string::npos) << f.text;
      EXPECT_EQ(f.text.find("LOBS"), std::string::npos) << "no store named: " << f.text;
    }
    EXPECT_NE(call(c, 4, {idBytes(made), "bob's"}).text.find("User is not authorized"),
              std::string::npos);
    EXPECT_NE(call(c, 3, {idBytes(made), "bob's"}).text.find("User is not authorized"),
              std::string::npos);
    EXPECT_NE(
        call(c, 2, {idBytes(lobs), be32Bytes(5), "bob's"}).text.find("User is not authorized"),
        std::string::npos);
  });
  serve(kOwner, [&](int port) {
    RawClient c(port);
    ASSERT_TRUE(c.login(kOwner));
    EXPECT_EQ(fetch(c, made).bytes, "owners");
  });
}

// SQL through the real query path: the session's driver checks, optimizes
// and writes each statement's plan and the plan reader runs it on the data
// server. A SELECT over TRIO's three rows stores three rows, and the
// client is told the count; a DELETE and an UPDATE tell it the rows they
// changed, which later SELECTs see.
class SqlSession : public ScanSession {
 protected:
  void SetUp() override {
    ScanSession::SetUp();
    installFacadePlanReader();
    realQueries = true;
    // The data device, where the results of the statements go: the three
    // disks of node 0.
    ClientDesc owner(-1);
    ASSERT_TRUE(owner.SetAuthId(kOwner));
    inSession(owner, [&](tarvthread_t&) {
      ASSERT_EQ(setupOpenDb(kDb), 0) << internalText();
      auto& f = *static_cast<SessionCatalog*>(owner.catObj);
      virtualDevice(f, "SYS_DATA_DEV", NewCatalog::DAT_VDID,
                    vol_map_t::bit(0) | vol_map_t::bit(1) | vol_map_t::bit(2));
      releaseSessionDb();
    });
  }
  void TearDown() override {
    Aset_plan_runner(nullptr);
    ScanSession::TearDown();
  }
};

// The statement run by the cursor: its count, and the first values of its
// result's rows sorted, as numbers and as texts (none without a result).
struct Ran {
  int rc = -1;
  int count = -1;
  std::vector<int32_t> values;
  std::vector<std::string> texts;
  std::string error;
};
Ran runSql(CursorClient& client, const std::string& text, bool read = true) {
  Ran r;
  ClientCursor& cc = *client.cursor.Cursor();
  if (client.cursor.declare(text.c_str(), false) != 0) return r;
  const bool reads = read && text.rfind("select", 0) == 0;
  r.rc = reads ? cc.open(false) : cc.exec();
  r.error = cc.ErrorStatus().GetExtendedErrorString();
  (void)cc.numTupleAffected(r.count);
  if (r.rc == 0 && reads) {
    int last = 0;
    while (r.texts.size() < 100 && (last = cc.fetch()) == 0) {
      baseAdt* v = nullptr;
      BaseAdtInfo::BaseAttrType t;
      if (cc.getObj(v, t, 0) != 0) break;
      char value[64];
      v->memToPGStr(value, sizeof value, false);
      r.texts.push_back(value);
    }
    if (last != clNO_MORE_TUPLES) r.rc = last;
    std::sort(r.texts.begin(), r.texts.end());
    for (const std::string& t : r.texts)
      if (!t.empty() && t.find_first_not_of("-0123456789") == std::string::npos)
        r.values.push_back(std::stoi(t));
    std::sort(r.values.begin(), r.values.end());
  }
  (void)cc.close();
  return r;
}

TEST_F(SqlSession, SelectsDeletesAndUpdatesRunOnTheDataServerAndTellTheirCounts) {
  serve(kOwner, [&](int port) {
    CursorClient client(port);
    ASSERT_EQ(client.conn.authenticate(kOwner, "pw"), 0);
    Ran r = runSql(client, "select name from trio");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.values, (std::vector<int32_t>{0, 1, 2}));
    // TRIO's rows are (i, i + 1, i + 2, i + 3).
    r = runSql(client, "select name from trio where b > 1 and d < 5");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.values, (std::vector<int32_t>{1}));
    EXPECT_EQ(r.count, 1);

    r = runSql(client, "delete from trio where c = 2");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.count, 1);
    r = runSql(client, "select name from trio");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.values, (std::vector<int32_t>{1, 2}));

    r = runSql(client, "update trio set b = 40, d = name + 100 where name > 0");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.count, 2);
    r = runSql(client, "select d from trio where b = 40");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.values, (std::vector<int32_t>{101, 102}));

    r = runSql(client, "delete from trio");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.count, 2);
    // An empty result: the cursor's open finds no first row.
    r = runSql(client, "select name from trio");
    EXPECT_EQ(r.rc, clNO_MORE_TUPLES) << r.error;
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.values.empty());
  });
}

// A row found by its object id: the id and comparisons find it when they
// hold (the select gives each tuple its id for the predicate to test) and
// nothing when one fails; the id alone runs, and its one row is the
// statement's count.
TEST_F(SqlSession, AnObjectIdFindsItsRowAloneAndWithAComparison) {
  // The ids of TRIO's rows, on disk 0 of node 0.
  std::map<int32_t, std::string> ids;  // by NAME
  ASSERT_EQ(trioRids.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    TV_Oid oid;
    LocalOps(world->harness.world.rt, 0).rid2oid(trioRids[i], oid);
    oid.file.disk.node = 0;
    std::ostringstream text;
    text << oid;
    ids[i] = text.str();
  }
  serve(kOwner, [&](int port) {
    CursorClient client(port);
    ASSERT_EQ(client.conn.authenticate(kOwner, "pw"), 0);
    auto where = [&](int32_t name, const std::string& more) {
      return "select name from trio where oid = '" + ids[name] + "'" + more;
    };
    // TRIO's rows are (i, i + 1, i + 2, i + 3).
    const struct {
      std::string sql;
      std::vector<int32_t> want;
    } cases[] = {
        {where(1, " and b > 1"), {1}},
        {where(2, " and b > 1"), {2}},
        {where(0, " and b >= 0 and d = 3"), {0}},
        {where(1, " and b > 5"), {}},
        {"select name from trio where b > 1 and oid = '" + ids[2] + "'", {2}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.sql);
      const Ran r = runSql(client, c.sql);
      EXPECT_EQ(r.rc, c.want.empty() ? clNO_MORE_TUPLES : 0) << r.error;
      EXPECT_EQ(r.values, c.want);
      EXPECT_EQ(r.count, static_cast<int>(c.want.size()));
    }
    // The id alone: the row read by its id is the statement's one row,
    // and the client reads it from the one disk it was written on.
    for (int32_t name : {0, 2}) {
      SCOPED_TRACE(ids[name]);
      const Ran r = runSql(client, where(name, ""));
      EXPECT_EQ(r.rc, 0) << r.error;
      EXPECT_EQ(r.count, 1);
      EXPECT_EQ(r.values, (std::vector<int32_t>{name}));
    }
  });
}

}  // namespace
