// netstream_peer: a producer process for the network stream tests and
// benchmarks. It starts a communication system (address from OCOMM_TCP,
// cluster key from OCOMM_KEY_FILE), reads the receiver's id text from its
// standard input, and opens a network output stream to it:
//
//   netstream_peer produce ID COUNT SIZE [hang]
//
// prints "ready" (or "dead" when its opening page could not reach the
// receiver: the receiver then never learns of this sender, and whoever runs
// the producers aborts the receiver's stream) and waits for a line "go"; then
// writes COUNT tuples of SIZE
// bytes (at least 4; the first four bytes are the tuple's number,
// big-endian, the rest a pattern of the number), prints "written" and, with
// "hang", waits to be killed without closing the stream; otherwise closes
// it, prints "closed" and ends at the next line of its input.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "comm_system.h"
#include "net_stream.h"
#include "w_endian.h"
#include "w_getopt.h"

namespace {

std::string readLine() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

long long number(const char* text, long long lo, long long hi) {
  return w_getopt::number_or_exit("netstream_peer", text, lo, hi);
}

// The bytes of tuple k of SIZE bytes, as the tests check them: byte i >= 4
// is (k + i) mod 256, which is byte (k mod 256) + i of a run of every byte
// value in turn. One copy from that run costs a small part of a loop over
// the bytes, which a benchmark of the stream would count as the stream's.
class TupleBytes {
 public:
  explicit TupleBytes(uint32_t size) : _bytes(size), _run(size + 256u) {
    for (size_t j = 0; j < _run.size(); ++j) _run[j] = static_cast<unsigned char>(j);
  }
  unsigned char* of(uint32_t k) {
    w_be::store32(_bytes.data(), k);
    std::memcpy(_bytes.data() + 4, _run.data() + (k & 0xFFu) + 4, _bytes.size() - 4);
    return _bytes.data();
  }

 private:
  std::vector<unsigned char> _bytes;
  std::vector<unsigned char> _run;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "produce" || argc < 5) {
    std::fputs("usage: netstream_peer produce ID COUNT SIZE [hang]\n",
               mode == "--help" ? stdout : stderr);
    return mode == "--help" ? 0 : 2;
  }
  const auto id = static_cast<unsigned>(number(argv[2], 0, 32766));
  const auto count = static_cast<uint32_t>(number(argv[3], 0, 1LL << 31));
  const auto size = static_cast<uint32_t>(number(argv[4], 4, 1 << 24));
  const bool hang = argc > 5 && std::string(argv[5]) == "hang";
  CommSystem* cs = nullptr;
  W_COERCE(CommSystem::newCommSystem(cs));
  std::istringstream text(readLine());
  Endpoint receiver;
  W_COERCE(cs->make_endpoint(text, receiver));
  int status = 0;
  {
    NetOutputStream out(*cs, receiver, id);
    std::cout << (out.dead() ? "dead" : "ready") << std::endl;
    readLine();
    TupleBytes bytes(size);
    Tuple t;
    for (uint32_t k = 0; k < count && status == 0; ++k) {
      t.setData(bytes.of(k), size);
      if (out.putTuple(t) != 0) status = 3;
    }
    std::cout << "written" << std::endl;
    if (hang) {
      for (;;) sthread_t::me()->sleep(1000);
    }
    if (status == 0 && out.close() != 0) status = 3;
    std::cout << "closed" << std::endl;
    readLine();
  }
  W_COERCE(receiver.release());
  W_COERCE(cs->shutdown());
  return status;
}
