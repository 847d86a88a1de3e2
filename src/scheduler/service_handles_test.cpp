// Tests of the service handles: the commit coordinator and subordinate
// started and ended over a real storage manager, the deadlock server and an
// installed client through the handle's own map, and the time-outs read
// from the environment.
#include "service_handles.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm_test_util.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"

namespace {

using sm_testing::sm_env;

TEST(TwopcHandle, EndingWhatNeverStartedDoesNothing) {
  twopc_handle_t h;
  h.end_coord();
  h.end_subord();
  EXPECT_EQ(h.coord(), nullptr);
  EXPECT_EQ(h.subord(), nullptr);
  EXPECT_EQ(h.twopc_ep_map()->count(), 0);
  dlk_handle_t d;
  d.end_server();
  d.end_client();
  EXPECT_EQ(d.server(), nullptr);
  EXPECT_EQ(d.client(), nullptr);
}

// One data server (number 0) and the coordinator's commit endpoint (number
// 1) in the handle's map: both roles find their own names there, start,
// hand out a global id, and end.
TEST(TwopcHandle, CoordinatorAndSubordinateStartAndEnd) {
  sm_env env;
  env.start();
  env.make_volume();
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  Endpoint sub_ep, coord_ep;
  W_COERCE(cs->make_endpoint(sub_ep));
  W_COERCE(cs->make_endpoint(coord_ep));
  {
    twopc_handle_t h;
    ASSERT_FALSE(h.twopc_ep_map()->add(0, sub_ep).is_error());
    ASSERT_FALSE(h.twopc_ep_map()->add(1, coord_ep).is_error());
    tid_map tids;
    env.run([&] {
      ASSERT_FALSE(h.start_coord(presumed_abort, env.lvid, coord_ep, 5000).is_error());
      ASSERT_FALSE(h.start_subord(presumed_abort, &tids, sub_ep).is_error());
      ASSERT_NE(h.coord(), nullptr);
      ASSERT_NE(h.subord(), nullptr);
      gtid_t id;
      SM_EXPECT_OK(h.coord()->new_tid(id));
      EXPECT_GT(id.length(), 0u);
      h.end_subord();
      EXPECT_EQ(h.subord(), nullptr);
      // The handle's end ends the coordinator still running.
    });
    env.run([&] { h.end_coord(); });
    EXPECT_EQ(h.coord(), nullptr);
  }
  W_COERCE(sub_ep.destroy());
  W_COERCE(coord_ep.destroy());
  W_COERCE(cs->shutdown());
}

TEST(DeadlockHandle, TimeoutsComeFromTheEnvironmentOrTheDefaults) {
  struct Case {
    const char* value;  // null: unset
    int32_t lock;
  };
  const Case cases[] = {
      {nullptr, dlk_handle_t::default_lock_timeout_ms},
      {"", dlk_handle_t::default_lock_timeout_ms},
      {"250", 250},
      {"0", dlk_handle_t::default_lock_timeout_ms},
      {"-5", dlk_handle_t::default_lock_timeout_ms},
      {"12x", dlk_handle_t::default_lock_timeout_ms},
      {"99999999999", dlk_handle_t::default_lock_timeout_ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      unsetenv("SERVER_TIMEOUT_LOCK");
    } else {
      setenv("SERVER_TIMEOUT_LOCK", c.value, 1);
    }
    EXPECT_EQ(dlk_handle_t::lock_timeout_from_env(), c.lock);
  }
  unsetenv("SERVER_TIMEOUT_LOCK");
  setenv("SERVER_TIMEOUT_MSG", "40", 1);
  EXPECT_EQ(dlk_handle_t::msg_timeout_from_env(), 40);
  unsetenv("SERVER_TIMEOUT_MSG");
  EXPECT_EQ(dlk_handle_t::msg_timeout_from_env(), dlk_handle_t::default_msg_timeout_ms);
}

// The server receives on the endpoint the handle's map names under number
// 0; a client started through the handle finds it there, registers and is
// installed in the storage manager, which deletes it in the end.
TEST(DeadlockHandle, StartsTheServerAndAnInstalledClient) {
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  {
    dlk_handle_t handle;
    Endpoint server_port;
    W_COERCE(cs->make_endpoint(server_port));
    ASSERT_FALSE(handle.dlk_ep_map()->add(0, server_port).is_error());
    W_COERCE(server_port.release());  // the map and the server hold it now
    ASSERT_FALSE(handle.start_server(cs).is_error());
    ASSERT_NE(handle.server(), nullptr);
    run_in_smthread([&] {
      ASSERT_FALSE(handle.start_client(100, 100, cs).is_error());
      EXPECT_EQ(smlevel_0::global_deadlock_client, handle.client());
      EXPECT_TRUE(eventually([&] { return handle.server()->communicator().client_count() == 1; }));
      handle.end_client();
      EXPECT_EQ(handle.client(), nullptr);
      EXPECT_NE(smlevel_0::global_deadlock_client, nullptr);  // still installed
      // Replacing the client deletes it, and its goodbye reaches the server.
      ASSERT_FALSE(os_m::set_global_deadlock_client(nullptr).is_error());
      EXPECT_TRUE(eventually([&] { return handle.server()->communicator().client_count() == 0; }));
    });
    handle.end_server();
    EXPECT_EQ(handle.server(), nullptr);
  }
  W_COERCE(cs->shutdown());
}

}  // namespace
