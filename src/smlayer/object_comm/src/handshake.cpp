// Writing and reading the handshake's messages and computing its proofs; the
// layouts are in handshake.h.
#include "handshake.h"

#include <cstring>

#include "buffer.h"
#include "comm_errors.h"
#include "w_endian.h"

namespace handshake {

namespace {

// Ids and nonces are laid out in fixed-size arrays, and each proof is a MAC over those raw bytes.
// A side must therefore keep the hello and the challenge head exactly as sent or received, since
// proof_holds() recomputes the proof from them instead of from parsed ids.
constexpr char acceptor_label[] = "tarvenal acceptor";
constexpr char connector_label[] = "tarvenal connector";

void write_id(const TcpMepid& id, uint8_t* out) {
  Buffer b(out, 16, false);
  b.set(0);
  W_COERCE(id.marshall(b));  // 16 bytes always fit 16 bytes of room
}

w_rc_t read_id(const uint8_t* in, TcpMepid& id) {
  Buffer b(const_cast<uint8_t*>(in), 16, false);
  b.set(0);
  Mepid* read = nullptr;
  if (Mepid::unmarshall(b, read).is_error() || read == nullptr) return RC(ocommREFUSED);
  const TcpMepid* tcp = read->isTcp();
  // Copied before the delete because `tcp` may point into `read`; for another kind of id the
  // caller's `id` stays untouched.
  if (tcp != nullptr) id = *tcp;
  delete read;
  return tcp != nullptr ? RCOK : RC(ocommREFUSED);
}

}  // namespace

void write_hello(const TcpMepid& id, const uint8_t nonce[nonce_size], uint8_t out[hello_size]) {
  w_be::store32(out, version);
  write_id(id, out + 4);
  std::memcpy(out + 20, nonce, nonce_size);
}

// The nonce is not extracted: it stays in the raw hello, which proof() covers whole.
w_rc_t read_hello(const uint8_t in[hello_size], TcpMepid& id) {
  if (w_be::load32(in) != version) return RC(ocommREFUSED);
  return read_id(in + 4, id);
}

void write_challenge_head(const TcpMepid& id, const uint8_t nonce[nonce_size],
                          uint8_t out[challenge_head_size]) {
  write_id(id, out);
  std::memcpy(out + 16, nonce, nonce_size);
}

w_rc_t read_challenge_id(const uint8_t in[challenge_head_size], TcpMepid& id) {
  return read_id(in, id);
}

void proof(const ClusterKey& key, side who, const uint8_t hello[hello_size],
           const uint8_t head[challenge_head_size], uint8_t out[proof_size]) {
  // 52 bytes of hello and 48 of head make 100; as both sizes are fixed, no length is needed
  // between them.
  uint8_t said[hello_size + challenge_head_size];
  std::memcpy(said, hello, hello_size);
  std::memcpy(said + hello_size, head, challenge_head_size);
  const char* label = who == side::acceptor ? acceptor_label : connector_label;
  // Taken from the arrays, since sizeof label would give a pointer's size; the results are 18 and
  // 19, NUL included.
  const size_t label_size = who == side::acceptor ? sizeof acceptor_label : sizeof connector_label;
  key.mac(reinterpret_cast<const uint8_t*>(label), label_size, said, sizeof said, out);
}

bool proof_holds(const ClusterKey& key, side who, const uint8_t hello[hello_size],
                 const uint8_t head[challenge_head_size], const uint8_t given[proof_size]) {
  uint8_t want[proof_size];
  proof(key, who, hello, head, want);
  return ClusterKey::same_mac(want, given);
}

}  // namespace handshake
