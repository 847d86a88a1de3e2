// Fuzz target: received client/server messages, framing included. The first
// byte picks the receiving side and connection (bits 0-1: 0 a server before
// login, 1 a server after login, 2 a client, 3 a side that takes every type;
// bit 2 encrypted; bit 3 a loopback peer); the rest is the byte stream, from
// which messages are received until one is refused or the stream ends.
// Whatever is accepted must be a type the side receives, print, and go out
// again; whatever a server refuses it must explain in an error reply.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "error_manager.h"
#include "fuzz_util.h"
#include "qv_comm.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_text.h"

namespace {

class mem_comm : public QV_Comm_t {
 public:
  mem_comm(const uint8_t* p, size_t n) : in(reinterpret_cast<const char*>(p), n) {}
  int WriteWrap(char* b, int n) override {
    out.append(b, static_cast<size_t>(n));
    return n;
  }
  int ReadWrap(char* b, int n) override {
    const size_t k = std::min(static_cast<size_t>(n), in.size() - at);
    std::memcpy(b, in.data() + at, k);
    at += k;
    return static_cast<int>(k);
  }
  // Reads ahead in small random steps, as a socket may deliver them.
  int ReadSome(char* b, int n) override { return ReadWrap(b, std::min(n, 7)); }
  std::string in;
  size_t at = 0;
  std::string out;
};

bool sent_by_client(uint16_t t) {
  return (t >= 3 && t <= 6) || t == 9 || t == 11 || t == 12 || (t >= 14 && t <= 16) || t == 18 ||
         t == 22 || t == 26 || t == 27 || t == 28;
}
// An object id (6) goes both ways: a client's fetch names its object, and a
// server answers a record call with the record's id.
bool sent_by_server(uint16_t t) {
  return t == 6 || t == 7 || t == 8 || t == 10 || t == 13 || t == 19 || (t >= 23 && t <= 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t how = data[0];
  const QV_Side side = (how & 3) < 2    ? QV_Side::kServer
                       : (how & 3) == 2 ? QV_Side::kClient
                                        : QV_Side::kAny;
  QV_Manager_t m(side);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl((how & 8) ? 0x7f000001 : 0x0a000001);
  m.SetConnection((how & 4) != 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if ((how & 3) == 1) m.LoginAccepted();
  mem_comm wire(data + 1, size - 1);
  for (int i = 0; i < 64; ++i) {
    QV_Data_t* msg = nullptr;
    const size_t sent_before = wire.out.size();
    const int r = wire.RecvData(m, msg);
    std::unique_ptr<QV_Data_t> own(msg);
    FUZZ_CHECK(r >= -1 && r <= 2);
    FUZZ_CHECK(wire.at <= wire.in.size());
    if (r != 1) {
      if (r == -1 && !m.Refusal().empty() && side == QV_Side::kServer) {
        // The explanation went back as an error reply a client reads.
        mem_comm back(reinterpret_cast<const uint8_t*>(wire.out.data() + sent_before),
                      wire.out.size() - sent_before);
        QV_Manager_t client(QV_Side::kClient);
        QV_Data_t* reply = nullptr;
        FUZZ_CHECK(back.RecvData(client, reply) == 1);
        ClientErrorManager em;
        em.SetServerResponse(reply);
        FUZZ_CHECK(em.GetServerErrorCode() < 0);
        delete reply;
      }
      break;
    }
    FUZZ_CHECK(msg != nullptr);
    const uint16_t type = msg->GetPktType();
    if (side == QV_Side::kServer) FUZZ_CHECK(sent_by_client(type));
    if (side == QV_Side::kClient) FUZZ_CHECK(sent_by_server(type));
    // Before login a server takes the login, the port data and a client's
    // exit, which ends the session.
    if (side == QV_Side::kServer && !m.LoggedIn())
      FUZZ_CHECK(type == 27 || type == 28 || type == QV_Exit_t::kPktType);
    if (type == 27 && side == QV_Side::kServer) FUZZ_CHECK(m.Encrypted() || m.PeerIsLoopback());
    std::ostringstream printed;
    msg->Print(printed);
    // What was accepted goes out again within what a peer accepts.
    mem_comm again(nullptr, 0);
    QV_Manager_t any;
    const int s = again.SendData(any, *msg);
    FUZZ_CHECK(s == 1 || s == -1);
  }
  return 0;
}
