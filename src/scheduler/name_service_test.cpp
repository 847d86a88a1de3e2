// Tests of the name service: a data server's registration held until the
// coordinator comes, the answers and their slot 1, the messages it drops
// (malformed, a registration naming another process's port), a second
// coordinator refused, a coordinator started again in its dead earlier self's
// place, what it gives back when it stops, and the tarvns
// program with a coordinator that registers through it.
#include "name_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bpthread.h"
#include "comm_fixture.h"
#include "comm_test_util.h"
#include "fn_bpthread.h"
#include "local_endpoint.h"
#include "pcomm.h"
#include "w_endian.h"
#include "w_testing.h"

namespace {

using Peer = CommSystemPeer;

class NameService : public CommFixture {
 protected:
  void SetUp() override {
    CommFixture::SetUp();
    ASSERT_FALSE(ns.start(*cs).is_error());
  }
  void TearDown() override {
    ns.stop();
    for (Endpoint& p : ports) W_COERCE(p.release());
    CommFixture::TearDown();
  }
  Endpoint port() {
    ports.push_back(make());
    return ports.back();
  }
  // A registration of node with slot0 (none when empty), or other bytes.
  void send(int32_t node, const Endpoint& slot0, int32_t size = 4) {
    Buffer b(size);
    std::memset(b.start(), 0, static_cast<size_t>(size));
    if (size >= 4) w_be::store32(b.start(), static_cast<uint32_t>(node));
    EndpointBox box(16);
    if (slot0.isValid()) W_COERCE(box.set(0, slot0));
    W_COERCE(ns.endpoint().send(b, box));
  }
  // Lets the service's thread take what was sent.
  void settle() {
    for (int i = 0; i < 20; ++i) sthread_t::yield();
  }
  int queued(const Endpoint& ep) { return Peer::local(ep).queued(); }
  // The answer at ep: its number and its slot 1.
  int32_t answer(const Endpoint& ep, Endpoint& slot1) {
    Buffer* b = nullptr;
    EndpointBox box(16);
    W_COERCE(ep.receive_buffer(b, box));
    EXPECT_EQ(b->size(), 4);
    const int32_t n = static_cast<int32_t>(w_be::load32(b->start()));
    delete b;
    EXPECT_TRUE(box.get(1, slot1).is_error() == false);
    W_COERCE(box.release());
    return n;
  }

  name_service_t ns;
  std::vector<Endpoint> ports;
};

TEST_F(NameService, ADataServerWaitsUntilTheCoordinatorRegisters) {
  Endpoint ds3 = port(), ds1 = port(), coord = port(), late = port();
  send(3, ds3);
  send(1, ds1);
  settle();
  EXPECT_EQ(queued(ds3), 0) << "held: there is no coordinator yet";
  EXPECT_EQ(queued(ds1), 0);
  EXPECT_EQ(ns.waiting(), 2u);
  EXPECT_EQ(ds3.refs(), 2u) << "the held registration keeps its reference";
  send(-1, coord);
  settle();
  Endpoint s1;
  EXPECT_EQ(answer(coord, s1), 0);
  EXPECT_TRUE(s1 == coord) << "the coordinator's own endpoint in slot 1";
  EXPECT_EQ(answer(ds3, s1), 3);
  EXPECT_TRUE(s1 == coord);
  EXPECT_EQ(answer(ds1, s1), 1);
  EXPECT_TRUE(s1 == coord);
  EXPECT_EQ(ns.waiting(), 0u);
  EXPECT_EQ(ds3.refs(), 1u);
  // Once the coordinator is known, an answer goes out at once.
  send(5, late);
  settle();
  EXPECT_EQ(answer(late, s1), 5);
  EXPECT_TRUE(s1 == coord);
  EXPECT_EQ(ns.stats().answered, 4u);
  EXPECT_EQ(ns.stats().held, 2u);
  EXPECT_EQ(ns.stats().dropped, 0u);
  EXPECT_EQ(coord.refs(), 2u) << "the service holds the coordinator's endpoint";
}

TEST_F(NameService, WhatIsNoRegistrationIsDropped) {
  Endpoint coord = port(), other = port(), ds = port();
  send(-1, coord);
  settle();
  Endpoint s1;
  ASSERT_EQ(answer(coord, s1), 0);
  testing::internal::CaptureStderr();
  struct {
    const char* what;
    int32_t node;
    Endpoint slot0;
    int32_t size;
  } const cases[] = {
      {"not a node number", 2, ds, 2},           {"not a node number", 2, ds, 8},
      {"without an endpoint", 2, Endpoint(), 4}, {"negative node number", -2, ds, 4},
  };
  for (const auto& c : cases) send(c.node, c.slot0, c.size);
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) EXPECT_NE(err.find(c.what), std::string::npos) << c.what << err;
  EXPECT_EQ(ns.stats().dropped, std::size(cases));
  EXPECT_EQ(queued(ds), 0);
  EXPECT_EQ(queued(other), 0);
  EXPECT_EQ(ds.refs(), 1u) << "a dropped registration gives its reference back";
  EXPECT_EQ(other.refs(), 1u);
  // The service goes on; the coordinator is still the first.
  send(2, ds);
  settle();
  EXPECT_EQ(answer(ds, s1), 2);
  EXPECT_TRUE(s1 == coord);
}

// A second coordinator while the first lives is told so at once (it would
// otherwise wait for ever), its answer naming the living one; the first
// keeps its place.
TEST_F(NameService, ASecondCoordinatorIsRefusedWhileTheFirstLives) {
  Endpoint coord = port(), second = port(), ds = port();
  send(-1, coord);
  settle();
  Endpoint s1;
  ASSERT_EQ(answer(coord, s1), 0);
  testing::internal::CaptureStderr();
  send(-1, second);
  settle();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a second coordinator's registration"),
            std::string::npos);
  ASSERT_EQ(queued(second), 1) << "answered, not left waiting";
  EXPECT_EQ(answer(second, s1), name_service_t::coordinator_refused);
  EXPECT_TRUE(s1 == coord);
  EXPECT_EQ(second.refs(), 1u) << "the refused registration gives its reference back";
  send(2, ds);
  settle();
  EXPECT_EQ(answer(ds, s1), 2);
  EXPECT_TRUE(s1 == coord);
}

// A coordinator that started again takes the place of its earlier self
// once that one's endpoint is dead: it is answered, and so are the data
// servers after it, with the new coordinator in slot 1.
TEST_F(NameService, ACoordinatorStartedAgainReplacesItsDeadEarlierSelf) {
  Endpoint first = make(), again = port(), ds = port();
  send(-1, first);
  settle();
  Endpoint s1;
  ASSERT_EQ(answer(first, s1), 0);
  // The destroy gives back this side's reference; the service's keeps the
  // dead endpoint until the next coordinator takes its place.
  W_COERCE(first.destroy());
  ASSERT_TRUE(first.isDead());
  ASSERT_EQ(first.refs(), 1u);
  send(-1, again);
  settle();
  ASSERT_EQ(queued(again), 1) << "the coordinator started again has no answer";
  EXPECT_EQ(answer(again, s1), 0);
  EXPECT_TRUE(s1 == again);
  send(2, ds);
  settle();
  EXPECT_EQ(answer(ds, s1), 2);
  EXPECT_TRUE(s1 == again);
  EXPECT_EQ(ns.stats().dropped, 0u);
}

TEST_F(NameService, StoppingGivesBackEveryReference) {
  Endpoint held = port();
  send(4, held);
  settle();
  ASSERT_EQ(held.refs(), 2u);
  const Endpoint service = ns.endpoint();
  ns.stop();
  EXPECT_EQ(held.refs(), 1u);
  EXPECT_FALSE(ns.endpoint().isValid());
  EXPECT_EQ(queued(held), 0) << "a held registration is not answered at stop";
  ns.stop();  // a second stop does nothing
  (void)service;
}

TEST_F(NameService, ARegistrationNamingAnotherProcesssPortIsDropped) {
  comm_test::Child forger({"forge"});
  const std::string forger_text = forger.line();
  std::ostringstream ns_text;
  ns_text << ns.endpoint();
  forger.say(ns_text.str());
  Endpoint mine = port();
  std::ostringstream mine_text;
  mine_text << mine;
  testing::internal::CaptureStderr();
  // -1 with one of this process's ports in slot 0: the forger would take
  // the coordinator's place for a port that never asked.
  forger.say("sendwith " + mine_text.str() + " ffffffff");
  EXPECT_EQ(forger.line(), "sent");
  for (int waited = 0; ns.stats().dropped == 0 && waited < 10000; waited += 2)
    sthread_t::me()->sleep(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ns.stats().dropped, 1u);
  EXPECT_NE(err.find("naming another process's port"), std::string::npos) << err;
  EXPECT_FALSE(ns.coordinator_known());
  EXPECT_EQ(queued(mine), 0);
  // Its own port is taken.
  forger.say("send ffffffff");
  EXPECT_EQ(forger.line(), "sent");
  for (int waited = 0; !ns.coordinator_known() && waited < 10000; waited += 2)
    sthread_t::me()->sleep(2);
  EXPECT_TRUE(ns.coordinator_known());
  forger.say("quit");
  EXPECT_EQ(forger.wait(), 0);
}

// The program: its endpoint text on its output and in its file; a
// coordinator in this process registers through it and is given node 0
// and its own endpoint back.
TEST(NameServiceProgram, ACoordinatorRegistersThroughIt) {
  comm_test::cluster_key_file();
  w_testing::temp_dir dir("tarvns");
  const std::string file = dir.path().string() + "/ns";
  comm_test::Child tarvns({"-o", file}, comm_test::helper_program("tarvns"));
  const std::string text = tarvns.line();
  ASSERT_FALSE(text.empty());
  std::ifstream in(file);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, text);

  PComm* coord = new PComm;
  run_in_bpthread(
      [&](bpthread_t&) {
        ASSERT_EQ(coord->start(text.c_str()), 0);
        EXPECT_EQ(PComm::nameService(), nullptr) << "no service of its own";
        ASSERT_EQ(coord->master_init(1), 0);
        EXPECT_EQ(PComm::master_node_id(), 0);
        EXPECT_TRUE(coord->master_ep.isValid());
      },
      0, coord);
  delete coord;
}

// The program's endpoint file goes through a new file of its own, renamed
// into place: a link planted at the file's name, or at the name of the
// temporary file beside it, leads the write nowhere else; the file is whole,
// of mode 0644 (less the umask: the text names a port, which only holders of
// the cluster key can use), and nothing else of the program's stays.
TEST(NameServiceProgram, TheEndpointFileFollowsNoLink) {
  comm_test::cluster_key_file();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* planted : {"ns", "ns.part"}) {
    SCOPED_TRACE(std::string("a link at ") + planted);
    w_testing::temp_dir dir("tarvns-file");
    const std::string victim = dir.path().string() + "/victim";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(::symlink(victim.c_str(), (dir.path().string() + "/" + planted).c_str()), 0);
    const std::string file = dir.path().string() + "/ns";
    comm_test::Child tarvns({"-o", file}, comm_test::helper_program("tarvns"));
    const std::string text = tarvns.line();
    ASSERT_FALSE(text.empty());
    std::ifstream v(victim);
    std::string kept((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "precious\n") << "the link's target is untouched";
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the file itself, not a link";
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    std::ifstream in(file);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, text + "\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"ns", "victim"};
    if (std::string(planted) != "ns") want.insert(want.begin() + 1, planted);
    EXPECT_EQ(names, want) << "no temporary file stays";
  }
}

// A flood of 200 silent connections to the program, each opened again as it
// is dropped, keeps no coordinator off: its registration is answered,
// whether the flood comes from the coordinator's address or another; within
// a few of the hellos' 1 s deadlines on a busy machine. On two cores shared
// with other tests the service accepts too slowly for the flood's own
// reconnections: its listen queue overflows, the kernel drops the
// coordinator's handshake and the coordinator's side sends it again after
// 1, 2, 4, 8 and 16 s, so the bound takes in the fifth of those tries.
TEST(NameServiceProgram, AFloodOfSilentConnectionsKeepsNoCoordinatorOff) {
  comm_test::cluster_key_file();
  w_testing::temp_dir dir("tarvns");
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  Endpoint me;
  W_COERCE(cs->make_endpoint(me));
  const struct {
    uint32_t source;
    const char* text;
  } floods[] = {{0x7f000002, "127.0.0.2"}, {0x7f000001, "127.0.0.1"}};
  for (const auto& f : floods) {
    const uint32_t source = f.source;
    SCOPED_TRACE(std::string("flood from ") + f.text);
    comm_test::Child tarvns({"-o", dir.path().string() + "/ns"},
                            comm_test::helper_program("tarvns"));
    const std::string text = tarvns.line();
    ASSERT_FALSE(text.empty());
    const uint16_t port = static_cast<uint16_t>(std::atoi(text.c_str() + text.rfind(':') + 1));
    comm_test::SilentFlood flood(source, port, 200);
    for (int waited = 0; (flood.open() < 200 || flood.dropped() < 200) && waited < 5000;
         waited += 5)
      sthread_t::me()->sleep(5);
    EXPECT_GE(flood.dropped(), 200u) << "the flood is on";
    std::istringstream in(text);
    Endpoint service;
    W_COERCE(cs->make_endpoint(in, service));
    bool done = false;
    std::string got;
    fn_thread_t coordinator([&] {
      uint8_t bytes[4];
      w_be::store32(bytes, static_cast<uint32_t>(name_service_t::coordinator_node));
      Buffer b(bytes, 4, false);
      EndpointBox box(16);
      W_COERCE(box.set(0, me));
      const w_rc_t rc = service.send(b, box);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (!rc.is_error()) {
        Buffer answer(64);
        EndpointBox back(16);
        W_COERCE(me.receive(answer, back));
        W_COERCE(back.release());
        got = comm_test::text_of(answer);
      }
      done = true;
    });
    const stime_t start = sthread_t::clock_now();
    W_COERCE(coordinator.fork());
    while (!done && elapsed_ms(start) < 45000) sthread_t::me()->sleep(5);
    EXPECT_TRUE(done) << "answered within 45 s";
    EXPECT_EQ(got, done ? std::string(4, '\0') : "") << "node 0 for the coordinator";
    flood.stop();
    if (!done) {
      // The coordinator's receive, if it still waits, is ended from here.
      Buffer end(3);
      EndpointBox none(0);
      W_COERCE(me.send(end, none));
    }
    W_COERCE(coordinator.wait());
    W_COERCE(service.release());
  }
  W_COERCE(me.release());
  W_COERCE(cs->shutdown());
}

}  // namespace
