// The fixed side of the handshake that the wire fuzz target plays and its
// seeds are made for: the acceptor's key, id and nonce. An input's first 52
// bytes are taken as a hello and the 32 after them as the connector's proof.
#pragma once

#include <cstdint>
#include <cstring>

#include "cluster_key.h"
#include "handshake.h"

namespace comm_handshake_fixture {

inline void key(ClusterKey& k) {
  uint8_t raw[ClusterKey::size];
  std::memset(raw, 0x42, sizeof raw);
  k.use(raw);
}

inline void challenge_head(uint8_t out[handshake::challenge_head_size]) {
  uint8_t nonce[handshake::nonce_size];
  std::memset(nonce, 0x17, sizeof nonce);
  handshake::write_challenge_head(TcpMepid(0x7f000001u, 5000), nonce, out);
}

}  // namespace comm_handshake_fixture
