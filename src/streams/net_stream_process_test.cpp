// The network streams between processes on loopback: producers in
// netstream_peer processes, this test process the consumer. A producer that
// ends sends every tuple; one that is killed mid-stream counts as ended once
// its connection dies, and the consumer keeps what it received.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "comm_test_util.h"
#include "net_stream.h"
#include "sthread_test_util.h"

namespace {

// Runs the producers of a network stream as child processes and checks what the consumer in this
// process reads from them. A Producer talks to its child in lines over two pipes: the constructor
// sends the endpoint's text form, the tests wait for "ready", "go" starts the sending, and "quit"
// or a kill ends the child. The fixture owns the communication system and the endpoint that the
// children send to. Tuples carry a running number, which shows a lost or reordered one.
class Producer {
 public:
  Producer(const std::string& receiver, unsigned id, uint32_t count, uint32_t size, bool hang) {
    comm_test::cluster_key_file();
    std::vector<std::string> args = {"produce", std::to_string(id), std::to_string(count),
                                     std::to_string(size)};
    if (hang) args.push_back("hang");
    const comm_test::piped_process p =
        comm_test::spawn_piped(comm_test::helper_program("netstream_peer"), args, environ);
    pid = p.pid;
    to = p.to;
    from = p.from;
    ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) | O_NONBLOCK);
    say(receiver);
  }
  ~Producer() {
    kill();
    ::close(to);
    ::close(from);
  }
  void say(const std::string& l) {
    const std::string s = l + "\n";
    if (::write(to, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
  }
  // The next line, giving up the processor between polls; empty after 20 s.
  std::string line() {
    // Only the 2 ms sleeps count towards the limit. The pipe is non-blocking, so a read without
    // data returns a negative value, and the sleep lets this process's other threads run, such as
    // the consumer.
    for (int waited = 0; waited < 20000;) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      char buf[256];
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        // End of file: an unfinished line left in pending is not returned.
        return "";
      } else {
        sthread_t::me()->sleep(2);
        waited += 2;
      }
    }
    return "";
  }
  void kill() {
    // Once the child is reaped pid is -1, and kill(-1, SIGKILL) would signal every process this
    // user may signal. The destructor relies on this check after an explicit kill() or wait().
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid = -1;
  int to = -1, from = -1;
  std::string pending;
};

class NetProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    W_COERCE(cs->make_endpoint(r));
    std::ostringstream o;
    o << r;
    text = o.str();
  }
  void TearDown() override {
    W_COERCE(r.release());
    W_COERCE(cs->shutdown());
  }
  CommSystem* cs = nullptr;
  Endpoint r;
  std::string text;
};

// A tuple too short for a number gives 4294967295, which matches no number expected here.
uint32_t numberOf(const Tuple& t) { return t.length() >= 4 ? w_be::load32(t.body()) : ~0u; }

TEST_F(NetProcessTest, TwoProducersSendEveryTupleAcrossProcesses) {
  Producer a(text, 0, 3000, 100, false), b(text, 1, 40, 8169, false);
  ASSERT_EQ(a.line(), "ready");
  ASSERT_EQ(b.line(), "ready");
  NetInputStream in(r, 2, 2);
  a.say("go");
  b.say("go");
  uint32_t next[2] = {0, 0};
  for (;;) {
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    const int s = in.lastSender;
    ASSERT_TRUE(s == 0 || s == 1);
    ASSERT_EQ(t.length(), s == 0 ? 100u : 8169u);
    ASSERT_EQ(numberOf(t), next[s]) << "each sender's tuples in order";
    // The last byte follows from number and length, modulo 256: tuple 200 of 100 bytes ends in 200
    // + 99 = 299, stored as 43.
    ASSERT_EQ(t.body()[t.length() - 1], static_cast<unsigned char>(next[s] + t.length() - 1));
    ++next[s];
  }
  EXPECT_EQ(next[0], 3000u);
  EXPECT_EQ(next[1], 40u);
  EXPECT_EQ(in.close(), 0);
  a.say("quit");
  b.say("quit");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

TEST_F(NetProcessTest, AKilledProducerCountsAsEndedWithWhatItSent) {
  Producer p(text, 0, 2000, 100, true);
  ASSERT_EQ(p.line(), "ready");
  NetInputStream in(r, 1, 1);
  p.say("go");
  uint32_t got = 0;
  // Waits for "written" in a thread of its own, because the main thread must keep reading the
  // stream meanwhile: each page beyond the producer's credit needs a grant from the consumer.
  fn_thread_t killer([&] {
    // Once every tuple is written, only the last, partly filled page is
    // still with the producer; it dies without sending it.
    EXPECT_EQ(p.line(), "written");
    p.kill();
  });
  W_COERCE(killer.fork());
  for (;;) {
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    ASSERT_EQ(numberOf(t), got);
    ++got;
  }
  W_COERCE(killer.wait());
  EXPECT_GT(got, 0u);
  // 2000 tuples are 25 full pages of 78 and 50 more, so at most 1950 arrive.
  EXPECT_LT(got, 2000u) << "the unsent page is lost with its producer";
  EXPECT_EQ(got % 78, 0u) << "whole pages of 78 tuples of 100 bytes arrived";
  EXPECT_EQ(in.status(0), NetInputStream::kDead);
  EXPECT_EQ(in.close(), 0);
}

}  // namespace
