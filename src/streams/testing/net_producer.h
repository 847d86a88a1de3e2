// A netstream_peer producer process driven through its standard input and
// output, for the tests and benchmarks of the network streams between
// processes. Destroying it kills the process.
#pragma once

#include <string>
#include <vector>

#include "comm_test_util.h"

namespace net_test {

// Started with the receiver's id text; says "ready" once its stream is open
// and sends on "go".
class Producer : public comm_test::Child {
 public:
  Producer(const std::string& receiver, unsigned id, uint32_t count, uint32_t size, bool hang)
      : Child(args(id, count, size, hang), comm_test::helper_program("netstream_peer")) {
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

}  // namespace net_test
