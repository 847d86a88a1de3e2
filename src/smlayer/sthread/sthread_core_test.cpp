// Tests of thread cores and the byte lock: stack sizes accepted and refused,
// the printed form of fresh cores, the guard page below a stack, exceptions
// kept apart across switches, and tsl.
#include "sthread_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "stack_room.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

void never_started(void*) {}

std::string printed(const sthread_core_t& core) {
  std::ostringstream o;
  o << core;
  return o.str();
}

TEST(SthreadCoreInit, StackSizesFrom1To1023AreRefused) {
  const struct {
    unsigned size;
    int result;
  } cases[] = {{1, -1}, {1023, -1}, {1024, 0}, {0, 0}, {65536, 0}};
  for (const auto& c : cases) {
    sthread_core_t core;
    EXPECT_EQ(sthread_core_init(&core, never_started, nullptr, c.size), c.result) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(core.stack_size, c.size);
      EXPECT_EQ(core.stack == nullptr, c.size == 0);
    }
    sthread_core_exit(&core);
  }
}

TEST(SthreadCoreInit, AFreshCoreIsVirginAndHasUsed32Bytes) {
  sthread_core_t core;
  ASSERT_EQ(sthread_core_init(&core, never_started, nullptr, 1024), 0);
  const std::string s = printed(core);
  EXPECT_EQ(s.rfind("core: [ max=", 0), 0u) << s;
  EXPECT_NE(s.find("size=1024, used=32, virgin-core"), std::string::npos) << s;
  EXPECT_EQ(sthread_core_stack_ok(&core, 0), 1);
  EXPECT_TRUE(address_in_stack(core, core.stack));
  EXPECT_TRUE(address_in_stack(core, core.stack + 1023));
  EXPECT_FALSE(address_in_stack(core, core.stack + 1024));
  sthread_core_exit(&core);
}

TEST(SthreadCoreInit, ACoreWithoutAStackPrintsTheSystemStackForm) {
  sthread_core_t core;
  ASSERT_EQ(sthread_core_init(&core, never_started, nullptr, 0), 0);
  EXPECT_EQ(core.is_virgin, 0) << "it stands for the flow already running";
  EXPECT_EQ(printed(core), "core: [ system stack, sp=0 ]");
  EXPECT_EQ(sthread_core_stack_ok(&core, 1), 1);
  void* local = &core;
  EXPECT_FALSE(address_in_stack(core, local));
}

TEST(SthreadCoreInit, AStackPointerInTheLowestEighthIsReported) {
  sthread_core_t core;
  ASSERT_EQ(sthread_core_init(&core, never_started, nullptr, 8192), 0);
  core.save_sp = core.stack + 8192 / 8 - 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sthread_core_stack_ok(&core, 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("obvious overflow"), std::string::npos);
  core.save_sp = core.stack + 8192 / 8;
  EXPECT_EQ(sthread_core_stack_ok(&core, 0), 1);
  sthread_core_exit(&core);
}

TEST(SthreadCoreInit, UseFloatFlagIsZeroOrOne) {
  sthread_core_t core;
  ASSERT_EQ(sthread_core_init(&core, never_started, nullptr, 0), 0);
  EXPECT_EQ(core.use_float, 1);
  sthread_core_set_use_float(&core, 0);
  EXPECT_EQ(core.use_float, 0);
  sthread_core_set_use_float(&core, 7);
  EXPECT_EQ(core.use_float, 1);
}

TEST(SthreadCoreSwitch, AThreadBlockedInACatchBlockKeepsItsOwnException) {
  // Each thread has its own record of caught exceptions: a thread that blocks
  // while handling one must find it again, whatever others threw meanwhile.
  sevsem_t go;
  std::string seen;
  fn_thread_t a([&] {
    try {
      throw std::runtime_error("a");
    } catch (const std::runtime_error&) {
      W_COERCE(go.wait());
      try {
        throw;  // rethrows the exception being handled: must still be "a"
      } catch (const std::runtime_error& e) {
        seen += e.what();
      }
    }
  });
  fn_thread_t b([&] {
    try {
      throw std::logic_error("b");
    } catch (const std::logic_error& e) {
      seen += e.what();
      W_COERCE(go.post());
      sthread_t::yield();  // a runs while b is still in its handler
    }
  });
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(seen, "ba");
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

TEST(SthreadCoreSwitch, RegistersSurviveASwitch) {
  double sum = 0;
  fn_thread_t t([&] {
    double x = 1.5;
    for (int i = 0; i < 100; ++i) {
      x = x * 1.0001 + i;
      sthread_t::yield();
    }
    sum = x;
  });
  W_COERCE(t.fork());
  double mine = 2.5;
  for (int i = 0; i < 100; ++i) {
    mine = mine * 0.9999 + i;
    sthread_t::yield();
  }
  W_COERCE(t.wait());
  double expect_t = 1.5, expect_m = 2.5;
  for (int i = 0; i < 100; ++i) {
    expect_t = expect_t * 1.0001 + i;
    expect_m = expect_m * 0.9999 + i;
  }
  EXPECT_DOUBLE_EQ(sum, expect_t);
  EXPECT_DOUBLE_EQ(mine, expect_m);
}

// Uses about `bytes` of stack.
int use_stack(int bytes) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(bytes);
  if (bytes <= 1024) return frame[0];
  return use_stack(bytes - 1024) + frame[0];
}

TEST(SthreadCoreInit, TheMinimumStackGivesRoomForDeepCalls) {
  const unsigned saved = sthread_core_min_stack();
  sthread_core_set_min_stack(512 * 1024);
  bool done = false;
  fn_thread_t t([&] {
    use_stack(256 * 1024);
    done = true;
  });
  sthread_core_set_min_stack(saved);
  EXPECT_EQ(t.stack_size(), 65536u) << "the requested size is what the thread reports";
  W_COERCE(t.fork());
  W_COERCE(t.wait());
  EXPECT_TRUE(done);
}

// Calls f with `depth` frames of about 1 KB beneath the caller.
void at_depth(int depth, const std::function<void()>& f) {
  volatile char frame[1024];
  frame[0] = 1;
  if (depth > 0)
    at_depth(depth - 1, f);
  else
    f();
  frame[1] = frame[0];
}

// What a thread is told of its stack is what lies above its guard page:
// nearly all of it at the start, less by what each frame takes, and on the
// process's own stack a bound of its own.
TEST(SthreadCoreInit, StackLeftIsTheRoomAboveTheGuardPage) {
  const size_t room = std::max<size_t>(65536, sthread_core_min_stack());
  size_t first = 0, deep = 0;
  fn_thread_t t([&] {
    first = sthread_stack_left();
    at_depth(20, [&] { deep = sthread_stack_left(); });
  });
  W_COERCE(t.fork());
  W_COERCE(t.wait());
  EXPECT_LE(first, room);
  EXPECT_GT(first, room - 16 * 1024);
  EXPECT_LE(deep + 20 * 1024, first);
  EXPECT_GT(deep, first - 40 * 1024);
  const size_t main_left = sthread_stack_left();
  EXPECT_GT(main_left, 64u * 1024);
  EXPECT_LT(main_left, size_t{1} << 34);
}

TEST(Tsl, TestAndSetHoldsUntilReleased) {
  unsigned char lock;
  tsl_init(&lock);
  EXPECT_EQ(tsl_examine(&lock), 0);
  EXPECT_EQ(tsl(&lock), 0) << "a free lock is taken";
  EXPECT_NE(tsl_examine(&lock), 0);
  EXPECT_NE(tsl(&lock), 0) << "a held lock is not";
  EXPECT_NE(tsl_examine(&lock), 0) << "examining changes nothing";
  tsl_release(&lock);
  EXPECT_EQ(tsl_examine(&lock), 0);
  EXPECT_EQ(tsl(&lock), 0);
}

using SthreadCoreDeathTest = ::testing::Test;

// Recurses until `limit`, which the test makes far deeper than any stack.
int recurse(volatile char* p, int depth, int limit) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return p[0];
  return depth + recurse(frame, depth + 1, limit) + p[0];
}

TEST_F(SthreadCoreDeathTest, RunningOffTheStackHitsTheGuardPage) {
  EXPECT_DEATH(
      {
        char c = 0;
        fn_thread_t t([&] { recurse(&c, 0, 1 << 30); });
        W_COERCE(t.fork());
        W_COERCE(t.wait());
      },
      "");
}

#ifdef TARV_ASAN
// What a thread still blocked when the process ends holds is no leak: the
// leak check at exit reads the operating system's stacks by itself, and a
// thread's own stack only as a root region its core registered. (Found as
// "leaks" of a listener blocked in accept and of threads in a receive.)
TEST_F(SthreadCoreDeathTest, WhatABlockedThreadHoldsAtTheEndIsNoLeak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fn_thread_t t([] {
          // Only this frame points at the block; the thread never returns.
          char* volatile held = new char[736];
          held[0] = 1;
          W_COERCE(sthread_t::block(WAIT_FOREVER));
          delete[] held;
        });
        W_COERCE(t.fork());
        while (t.status() != sthread_t::t_blocked) sthread_t::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
