// For the scheduler's tests: a communication system over loopback for the
// test's body, and ports made in it.
#pragma once

#include <gtest/gtest.h>

#include "comm_test_util.h"

class CommFixture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(comm_test::start_comm(cs).is_error()); }
  void TearDown() override {
    if (cs != nullptr) W_COERCE(cs->shutdown());
  }
  // A new port; the test destroys it.
  Endpoint make() {
    Endpoint ep;
    W_COERCE(cs->make_endpoint(ep));
    return ep;
  }

  CommSystem* cs = nullptr;
};
