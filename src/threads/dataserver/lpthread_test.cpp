// Tests of the receiver's dispatch: the queue a message goes to, the clones
// of an operator message per disk with their counter and logical threads,
// malformed messages dropped, the last clone freeing the shared buffer, and
// the shutdown fan-out to both pools.
#include "lpthread.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "error_table.h"
#include "fn_bpthread.h"
#include "local.h"
#include "opthread.h"
#include "safe_counter.h"
#include "server_msg.h"
#include "w_endian.h"

namespace {

int deleted_buffers = 0;

// A buffer that counts its own end.
class counted_buffer : public Buffer {
 public:
  explicit counted_buffer(int32_t n) : Buffer(n) {}
  ~counted_buffer() override { ++deleted_buffers; }
};

// An operator message (or, with type below 100, any message) of n bytes:
// header with type and priority, tail with first logical thread and the
// volume map word.
Buffer* message(uint32_t type, uint16_t priority, uint32_t vols, int32_t first,
                uint32_t n = server_msg_t::fixed_size + 4) {
  auto* b = new counted_buffer(static_cast<int32_t>(n));
  std::fill(b->start(), b->start() + n, uint8_t{0});
  if (n >= 4) w_be::store32(b->start(), type);
  if (n >= 8) w_be::store16(b->start() + 6, priority);
  if (n >= server_msg_t::fixed_size) {
    w_be::store32(b->start() + server_msg_t::off_log_first_thr, static_cast<uint32_t>(first));
    w_be::store32(b->start() + server_msg_t::off_vol_map, vols);
  }
  return b;
}

uint32_t volumes(std::initializer_list<int> v) {
  vol_map_t m;
  for (int i : v) m.set(i);
  return m.word();
}

struct queued_t {
  int vid;
  int logical;
  bool counted;
  Buffer* buf;
};

std::vector<queued_t> drain(work_queue_t<server_msg_t>& q, std::vector<server_msg_t*>* keep) {
  std::vector<queued_t> out;
  while (q.size() != 0) {
    server_msg_t* m = nullptr;
    W_COERCE(q.DeqItem(m));
    out.push_back({m->vid, m->logicalThreadId, m->pCnt != nullptr, m->bufMsg});
    keep->push_back(m);
  }
  return out;
}

// A runtime of `disks` disks on node 3, and a receiver whose dispatch the
// test calls on a server thread of its own (the receiver is not forked).
class Receiver : public testing::Test {
 protected:
  void SetUp() override {
    deleted_buffers = 0;
    rt.node_id = 3;
    Local = &rt;
  }
  void TearDown() override {
    // What the test took is released as a worker would.
    run_in_bpthread([&](bpthread_t&) {
      opthread_t w(0, sthread_t::t_regular);
      for (server_msg_t* m : taken) {
        w.msg = m;
        w.delMsg();
      }
      for (auto* q : {&rt.opQueue, &rt.sysQueue}) {
        while (q->size() != 0) {
          W_COERCE(q->DeqItem(w.msg));
          w.delMsg();
        }
      }
    });
    Local = nullptr;
  }
  void dispatch(Buffer* b) {
    run_in_bpthread([&](bpthread_t&) {
      lpthread_t r;
      EXPECT_FALSE(r.dispatch(b, new EndpointBox(16), Origin()));
    });
  }

  local_t rt;
  std::vector<server_msg_t*> taken;
};

TEST_F(Receiver, PriorityAbove99GoesToTheSystemQueue) {
  rt.num_disks = 1;
  struct Case {
    uint32_t type;
    uint16_t priority;
    bool system;
  };
  const Case cases[] = {
      {tarv_op_t::SELECT, 100, true},
      {tarv_op_t::SELECT, 99, false},
      {5, 100, true},
      {5, 99, false},
      {tarv_op_t::NO_OP, 0, false},
      {tarv_op_t::ABORT, 65535, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " priority " << c.priority);
    dispatch(message(c.type, c.priority, volumes({0}), 0));
    EXPECT_EQ(rt.sysQueue.size(), c.system ? 1u : 0u);
    EXPECT_EQ(rt.opQueue.size(), c.system ? 0u : 1u);
    drain(rt.sysQueue, &taken);
    drain(rt.opQueue, &taken);
  }
}

TEST_F(Receiver, OperatorMessagesAreClonedOncePerNamedDisk) {
  struct Case {
    const char* what;
    int disks;
    uint32_t vols;
    int32_t first;
    std::vector<std::pair<int, int>> want;  // (disk, logical thread) in queue order
    bool counted;
  };
  const Case cases[] = {
      {"one disk: once, whatever the map", 1, volumes({0, 2, 5}), 4, {{0, 4}}, false},
      {"no disk given", 0, volumes({1}), 4, {{0, 4}}, false},
      {"disks 0 and 2 of three", 3, volumes({0, 2}), 10, {{0, 10}, {2, 11}}, true},
      {"indexes past the disks ignored", 3, volumes({1, 4, 31}), 0, {{1, 0}}, true},
      {"an empty map still runs once", 3, 0, 6, {{0, 6}}, true},
      {"all of 32", 32, 0xFFFFFFFF, 100, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt.num_disks = c.disks;
    deleted_buffers = 0;
    Buffer* b = message(tarv_op_t::SELECT, 0, c.vols, c.first);
    dispatch(b);
    std::vector<server_msg_t*> mine;
    const std::vector<queued_t> q = drain(rt.opQueue, &mine);
    std::vector<std::pair<int, int>> want = c.want;
    if (c.disks == 32) {
      for (int i = 0; i < 32; ++i) want.emplace_back(i, 100 + i);
    }
    ASSERT_EQ(q.size(), want.size());
    for (size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(q[i].vid, want[i].first) << i;
      EXPECT_EQ(q[i].logical, want[i].second) << i;
      EXPECT_EQ(q[i].counted, c.counted) << i;
      EXPECT_EQ(q[i].buf, b) << "every clone reads the one received buffer";
    }
    if (c.counted) {
      uint32_t count = 0;
      W_COERCE(mine[0]->pCnt->get_counter_value(count));
      EXPECT_EQ(count, want.size());
      for (server_msg_t* m : mine) EXPECT_EQ(m->pCnt, mine[0]->pCnt);
    }
    // Released as workers would: only the last one frees the buffer.
    run_in_bpthread([&](bpthread_t&) {
      opthread_t w(0, sthread_t::t_regular);
      for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(deleted_buffers, 0) << "freed before its clone " << i;
        w.msg = mine[i];
        w.delMsg();
      }
    });
    EXPECT_EQ(deleted_buffers, 1);
  }
}

TEST_F(Receiver, CommitProtocolMessagesAreNeverCloned) {
  rt.num_disks = 3;
  for (uint32_t type : {1u, 5u, 99u, 0xFFFFFFFFu}) {  // the last is -1 as a signed word
    SCOPED_TRACE(type);
    dispatch(message(type, 0, volumes({0, 1, 2}), 9, 388));
    const std::vector<queued_t> q = drain(rt.opQueue, &taken);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].logical, 0);
    EXPECT_EQ(q[0].vid, 0);
    EXPECT_FALSE(q[0].counted);
  }
}

TEST_F(Receiver, MessagesTooShortForWhatIsReadAreDropped) {
  rt.num_disks = 3;
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t n;
  };
  const Case cases[] = {
      {"no type", 5, 3},
      {"protocol message without a whole header", 5, 20},
      {"operator message without its tail", tarv_op_t::SELECT, 100},
      {"operator message one byte short", tarv_op_t::SELECT, server_msg_t::fixed_size - 1},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deleted_buffers = 0;
    dispatch(message(c.type, 0, 0, 0, c.n));
    EXPECT_EQ(rt.opQueue.size() + rt.sysQueue.size(), 0u);
    EXPECT_EQ(deleted_buffers, 1) << "the dropped buffer is freed";
  }
  // A transaction id longer than the tail holds.
  Buffer* b = message(tarv_op_t::SELECT, 0, volumes({0}), 0);
  w_be::store32(b->start() + server_msg_t::off_xct_len, 257);
  dispatch(b);
  EXPECT_EQ(rt.opQueue.size(), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(DS: 3) dropped a malformed message of 3 bytes from "), std::string::npos)
      << err;
  EXPECT_NE(err.find("of 100 bytes"), std::string::npos);
  // A well-formed one after them is queued: the receiver goes on.
  dispatch(message(tarv_op_t::SELECT, 0, volumes({0}), 0));
  EXPECT_EQ(rt.opQueue.size(), 1u);
  drain(rt.opQueue, &taken);
}

TEST_F(Receiver, PrintsNodeAndNumber) {
  run_in_bpthread([&](bpthread_t&) {
    lpthread_t r;
    std::ostringstream o;
    r.PrintThreadId(o);
    EXPECT_EQ(o.str(), "(L: 3 T: 1000) ");
    EXPECT_EQ(r.myType(), t_listener);
    EXPECT_EQ(r.thread_id, 1000);
  });
}

// The fan-out queues one share per worker and waits until every worker has
// taken and counted down its own; the last one frees the buffer, the
// receiver the counter.
TEST_F(Receiver, ShutdownReachesEveryWorkerOfBothPools) {
  rt.num_disks = 2;
  rt.server_op_threads = 6;
  rt.server_sys_threads = 2;
  for (uint32_t n : {4u, server_msg_t::fixed_size + 4}) {  // the bare code and the whole message
    SCOPED_TRACE(n);
    deleted_buffers = 0;
    size_t op_shares = 0, sys_shares = 0;
    bool returned = false;
    testing::internal::CaptureStdout();
    run_in_bpthread([&](bpthread_t&) {
      fn_bpthread receiver(1000, nullptr, [&] {
        lpthread_t r;
        returned =
            r.dispatch(message(tarv_op_t::SHUTDOWN, 0, 0, 0, n), new EndpointBox(16), Origin());
      });
      W_COERCE(receiver.fork());
      // The receiver runs until it waits for the workers.
      while (rt.opQueue.size() + rt.sysQueue.size() < 8 &&
             receiver.status() != sthread_t::t_defunct) {
        sthread_t::me()->sleep(1);
      }
      op_shares = rt.opQueue.size();
      sys_shares = rt.sysQueue.size();
      EXPECT_EQ(deleted_buffers, 0);
      ASSERT_EQ(rt.start_pools(), 0);
      W_COERCE(receiver.wait());
      rt.wait_pools();
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned);
    EXPECT_EQ(op_shares, 6u);
    EXPECT_EQ(sys_shares, 2u);
    EXPECT_EQ(rt.opQueue.size() + rt.sysQueue.size(), 0u);
    EXPECT_EQ(deleted_buffers, 1);
    EXPECT_EQ(out, "(DS: 3) data server shutdown ...\n");
  }
}

TEST(LocalRuntime, PoolsWithoutAnOperatorWorkerAreRefused) {
  local_t rt;
  rt.server_op_threads = 0;
  rt.server_sys_threads = 2;
  run_in_bpthread([&](bpthread_t&) {
    EXPECT_EQ(rt.start_pools(), tarvBAD_PARAMS);
    rt.server_op_threads = 1;
    rt.num_disks = 33;
    EXPECT_EQ(rt.start_pools(), tarvBAD_PARAMS);
  });
  EXPECT_TRUE(rt.op_workers.empty());
  EXPECT_TRUE(rt.sys_workers.empty());
  EXPECT_EQ(shared_xct_table, &rt.tids);
}

}  // namespace
