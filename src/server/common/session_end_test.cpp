// The end of a session as code below the session pool asks for it: the
// request reaches the thread serving the session, whatever else that thread
// is, and a thread that serves no session ignores it.
#include "session_end.h"

#include <gtest/gtest.h>

#include "client_desc.h"
#include "session_fakes.h"

namespace {

// A session thread as the pool's is one: a tarvthread_t that is also a
// session_control_t, its end counted.
class counting_session_thread : public session_testing::fn_tarvthread, public session_control_t {
 public:
  using fn_tarvthread::fn_tarvthread;
  void end_after_this_reply() override { ++ends; }
  int ends = 0;
};

TEST(SessionEnd, ReachesTheThreadServingTheSessionAndNoOther) {
  ClientDesc d(5);
  counting_session_thread t(3, &d, [](tarvthread_t&) {
    end_session_after_reply();
    end_session_after_reply();
  });
  W_COERCE(t.fork());
  W_COERCE(t.wait());
  EXPECT_EQ(t.ends, 2);

  // A thread that serves no session: nothing happens to it, nor to another.
  bool ran = false;
  session_testing::run_session(d, [&](tarvthread_t&) {
    end_session_after_reply();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(t.ends, 2);
}

}  // namespace
