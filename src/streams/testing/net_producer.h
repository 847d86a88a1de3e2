// A netstream_peer producer process driven through its standard input and
// output, for the tests and benchmarks of the network streams between
// processes, and the wait for the producers' streams to open. Destroying a
// producer kills its process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm_test_util.h"
#include "net_stream.h"

namespace net_test {

// Started with the receiver's id text; says "ready" once its stream is open
// and sends on "go".
class Producer : public comm_test::Child {
 public:
  // `env` entries ("NAME=value") replace or add to this process's environment.
  Producer(const std::string& receiver, unsigned id, uint32_t count, uint32_t size, bool hang,
           const std::vector<std::string>& env = {})
      : Child(args(id, count, size, hang), comm_test::helper_program("netstream_peer"), env) {
    say(receiver);
  }

 private:
  static std::vector<std::string> args(unsigned id, uint32_t count, uint32_t size, bool hang) {
    std::vector<std::string> a = {"produce", std::to_string(id), std::to_string(count),
                                  std::to_string(size)};
    if (hang) a.push_back("hang");
    return a;
  }
};

// Waits for each producer's word on its stream's opening. A producer whose
// opening page did not reach the receiver says "dead": the receiver never
// learns of that sender and would wait for it for ever, so the receiver's
// stream is aborted, as the plan executor does, and its reads fail (73).
// True when every producer is ready.
inline bool awaitOpened(std::vector<std::unique_ptr<Producer>>& ps, Endpoint& receiver) {
  bool all = true;
  for (auto& p : ps) all = p->line() == "ready" && all;
  if (!all && NetStream::abort_stream(receiver, static_cast<unsigned>(ps.size())) != 0)
    std::abort();
  return all;
}

}  // namespace net_test
