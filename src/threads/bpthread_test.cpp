// Tests of the server thread base and the client descriptor: the thread's
// identity line, the header it stamps, who owns the descriptor, the memory
// counters' fallback and the participant map's bound.
#include "bpthread.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "error.h"
#include "error_manager.h"
#include "fn_bpthread.h"

namespace {

// Checks the server thread base from inside real threads and the descriptor's map and header
// directly. Most thread tests pass a lambda to run_in_bpthread, which runs it on a server thread,
// and then check on the test's own thread what must hold outside one. Tests that need a borrowed
// or absent descriptor build, fork, wait for and delete an fn_bpthread themselves. The error
// manager lookup and the global counters are process-wide, so the tests that use them set or reset
// them.
TEST(BpThread, IdentityLineWithoutTransaction) {
  std::string line;
  uint32_t smt = 0;
  run_in_bpthread([&](bpthread_t& t) {
    std::ostringstream o;
    t.PrintThreadId(o);
    line = o.str();
    smt = t.id();
    EXPECT_EQ(bpthread_t::me(), &t);
    EXPECT_EQ(bpthread_t::myId(), 7);
    EXPECT_EQ(bpthread_t::myVolid(), vid_t::null);
    EXPECT_EQ(bpthread_t::myNodeId(), 0);
    EXPECT_FALSE(bpthread_t::myEp()->isValid());
    EXPECT_EQ(t.myType(), t_unknown);
    EXPECT_EQ(t.as_pthread(), nullptr);
    ASSERT_NE(t.GetErrMan(), nullptr);
    EXPECT_NE(t.GetErrMan()->AsServerErrorManager(), nullptr);
  });
  EXPECT_EQ(line, "(QC T: 7 SMT: " + std::to_string(smt) + ") ");
  EXPECT_EQ(bpthread_t::me(), nullptr);  // the test's own thread is no server thread
}

// A storage-manager thread that is no server thread, as the storage
// manager's own threads are: me() answers null there, and the server
// thread it starts is found again.
TEST(BpThread, PlainStorageThreadIsNoServerThread) {
  class Plain : public smthread_t {
   public:
    Plain() : smthread_t(t_regular, false, false, "plain", WAIT_FOREVER) {}
    // Starts as a non-null marker, as after does, so that a null at the end proves that run()
    // stored the answer of me(). inner starts null for the opposite reason.
    bpthread_t* seen = reinterpret_cast<bpthread_t*>(1);
    bpthread_t* inner = nullptr;
    bpthread_t* after = reinterpret_cast<bpthread_t*>(1);

   protected:
    void run() override {
      seen = bpthread_t::me();
      // The address is kept only as a sign that the lookup matched; it is compared with null later
      // and never dereferenced.
      run_in_bpthread([&](bpthread_t& t) { inner = bpthread_t::me() == &t ? &t : nullptr; });
      after = bpthread_t::me();
    }
  };
  Plain t;
  W_COERCE(t.fork());
  W_COERCE(t.wait());
  EXPECT_EQ(t.seen, nullptr);
  EXPECT_NE(t.inner, nullptr);
  EXPECT_EQ(t.after, nullptr);
}

TEST(BpThread, StampsItsIdentityAndCopiesQueryInfo) {
  run_in_bpthread([](bpthread_t& t) {
    t.nodeId = 3;
    t.diskId = 2;
    t.fillMsgHeader();
    svr_msg_header_t in;
    in._priority = 120;
    in._session = 0x01020304;
    in._query = 9;
    in._type = 777;  // not copied
    t.setQueryInfo(in);
    const svr_msg_header_t& h = t.cd->header;
    EXPECT_EQ(h._from_node, 3);
    EXPECT_EQ(h._from_disk, 2);
    EXPECT_EQ(h._from_thread, static_cast<uint16_t>(t.id() & 0xFFFF));
    EXPECT_EQ(h._priority, 120);
    EXPECT_EQ(h._session, 0x01020304u);
    EXPECT_EQ(h._query, 9);
    // The 777 of the incoming header must not arrive, so the type keeps its initial 0.
    EXPECT_EQ(h._type, 0u);
  });
}

TEST(BpThread, TheServersLookupFindsTheDescriptorsManager) {
  BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), nullptr) << "the test's thread has none";
  run_in_bpthread([](bpthread_t& t) {
    EXPECT_EQ(BaseErrorManager::MyErrorManager(), t.GetErrMan());
    Error(5) << "recorded here";
    EXPECT_NE(std::string(t.GetErrMan()->GetInternalErrorString()).find("recorded here"),
              std::string::npos);
  });
  // The lookup is shared by the whole process, so it is removed before other tests run.
  BaseErrorManager::SetLookup(nullptr);
}

TEST(BpThread, BorrowedDescriptorOutlivesTheThread) {
  // The sanitizer build shows the owned one freed and the borrowed one not
  // freed twice.
  BaseClientDesc session(1);
  auto* t = new fn_bpthread(1, nullptr, [] {});
  // Borrowing before the fork clears the ownership flag; otherwise the thread's destructor would
  // call delete on session, which lives on the stack.
  t->borrow(&session);
  W_COERCE(t->fork());
  W_COERCE(t->wait());
  delete t;
  // Using the descriptor after the thread is deleted shows that it is still alive and can take new
  // allocations.
  session.SetLoadDir("/tmp/load");
  EXPECT_STREQ(session.GetLoadDir(), "/tmp/load");
  EXPECT_EQ(session.verboseLevel, 1);
  EXPECT_EQ(session.errStr[0], '\0');
  // The first and last bytes together show that the buffer was zeroed when it was allocated.
  EXPECT_EQ(session.errStr[BaseClientDesc::err_str_size - 1], '\0');
}

TEST(BpThread, MemoryCountersFallBackToTheProcessWide) {
  // Other tests in the same process may have counted here already, so the counters start again
  // from zero.
  MNewStatistics::globalStatistics = MNewStatistics();
  MNewStatistics::MyStats().allocs += 1;  // no server thread here
  EXPECT_EQ(MNewStatistics::globalStatistics.allocs, 1);
  run_in_bpthread([](bpthread_t& t) {
    MNewStatistics::MyStats().total += 64;
    EXPECT_EQ(t.cd->Memory.total, 64);
  });
  // The 64 went to the descriptor's own counters and must not show up in the global ones.
  EXPECT_EQ(MNewStatistics::globalStatistics.total, 0);
  auto* bare = new fn_bpthread(2, nullptr, [] {
    MNewStatistics::MyStats().deallocs += 1;  // a thread without a descriptor
  });
  W_COERCE(bare->fork());
  W_COERCE(bare->wait());
  delete bare;
  EXPECT_EQ(MNewStatistics::globalStatistics.deallocs, 1);
}

TEST(ClientDesc, ParticipantMapHoldsTwentyFourNodes) {
  BaseClientDesc d(0);
  EXPECT_TRUE(d.mark_2pc(0));
  EXPECT_TRUE(d.mark_2pc(23));
  // Node 24 would fall in byte 3, still inside the array, so it is the node bound and not the
  // array size that refuses it.
  EXPECT_FALSE(d.mark_2pc(24));
  EXPECT_FALSE(d.mark_2pc(-1));
  EXPECT_TRUE(d.is_2pc(0));
  EXPECT_TRUE(d.is_2pc(23));
  // Node 1 shares byte 0 with the marked node 0, so this checks the bit mask and not just the
  // byte.
  EXPECT_FALSE(d.is_2pc(1));
  EXPECT_FALSE(d.is_2pc(24));
  d.clear_2pc();
  EXPECT_FALSE(d.is_2pc(23));
}

TEST(MsgHeader, WireFormAndTextForm) {
  svr_msg_header_t h;
  h._type = 132;
  h._to = 1;
  h._priority = 2;
  h._session = 3;
  h._query = 4;
  h._from_node = 5;
  h._from_thread = 6;
  h._from_disk = 7;
  h._id = 8;
  uint8_t b[24];
  h.to_wire(b);
  // Big-endian, in the order type (4 bytes), to, priority (2 each), session (4), query, node,
  // thread, disk (2 each), id (4). The distinct values make a swapped field visible.
  const uint8_t want[24] = {0, 0, 0, 132, 0, 1, 0, 2, 0, 0, 0, 3,
                            0, 4, 0, 5,   0, 6, 0, 7, 0, 0, 0, 8};
  EXPECT_EQ(std::memcmp(b, want, 24), 0);
  const svr_msg_header_t back = svr_msg_header_t::from_wire(b);
  EXPECT_EQ(back._session, 3u);
  EXPECT_EQ(back._from_disk, 7);
  std::ostringstream o;
  o << h;
  // The text order differs from the wire order: node, disk and thread come before session, and
  // priority comes after query.
  EXPECT_EQ(o.str(),
            "type = 132 to = 1 node = 5 disk = 7 id = 6 session = 3 query = 4 priority = 2 id = "
            "8\n");
}

}  // namespace
