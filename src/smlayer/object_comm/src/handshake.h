// The handshake that opens every connection between two processes of a
// cluster. Each side proves that it holds the cluster key with a MAC over
// what both sides sent, fresh nonces of both included, and the accepting side
// looks at the id the connecting side declares only once its proof holds.
// Layouts (every integer big-endian; ids in their wire form, wire.h):
//
// hello, connector to acceptor (52):   challenge, acceptor to connector (80):
//   0   4  protocol version (1)           0  16  acceptor's TCP id
//   4  16  connector's TCP id            16  32  acceptor's nonce
//  20  32  connector's nonce             48  32  acceptor's proof
// proof, connector to acceptor (32):   answer, acceptor to connector (2):
//   0  32  connector's proof              0   2  1 the connection is kept,
//                                                0 refused (one exists)
//
// A proof is HMAC-SHA-256 under the cluster key of the label "tarvenal
// acceptor" or "tarvenal connector" (with its NUL), the hello and the first 48
// bytes of the challenge. The labels keep a side from passing the other
// side's proof back as its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cluster_key.h"
#include "mepid.h"
#include "w_rc.h"

namespace handshake {

constexpr uint32_t version = 1;
constexpr size_t nonce_size = 32;
constexpr size_t proof_size = ClusterKey::mac_size;
constexpr size_t hello_size = 4 + 16 + nonce_size;
constexpr size_t challenge_head_size = 16 + nonce_size;
constexpr size_t challenge_size = challenge_head_size + proof_size;
constexpr size_t answer_size = 2;

enum class side { acceptor, connector };

void write_hello(const TcpMepid& id, const uint8_t nonce[nonce_size], uint8_t out[hello_size]);
// The connector's id; ocommREFUSED for another protocol version or an id that
// is not a TCP id.
w_rc_t read_hello(const uint8_t in[hello_size], TcpMepid& id);

// The challenge without its proof.
void write_challenge_head(const TcpMepid& id, const uint8_t nonce[nonce_size],
                          uint8_t out[challenge_head_size]);
// The acceptor's id; ocommREFUSED when it is not a TCP id.
w_rc_t read_challenge_id(const uint8_t in[challenge_head_size], TcpMepid& id);

// The proof of `who` over the hello and the challenge's head.
void proof(const ClusterKey& key, side who, const uint8_t hello[hello_size],
           const uint8_t head[challenge_head_size], uint8_t out[proof_size]);
// Whether `given` is that proof; compared in constant time.
bool proof_holds(const ClusterKey& key, side who, const uint8_t hello[hello_size],
                 const uint8_t head[challenge_head_size], const uint8_t given[proof_size]);

}  // namespace handshake
