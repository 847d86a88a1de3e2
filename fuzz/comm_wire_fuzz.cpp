// Fuzz target: the wire forms that arrive on a connection between server
// processes: the handshake's hello and the connector's proof, a message
// header (with its destination id and id box), an id box and a single id.
// Whatever a reader accepts must be written back out and read again to the
// same ids; a proof holds exactly when it is the key's; nothing a reader
// builds may leak.
#include <cstring>
#include <vector>

#include "comm_handshake_fixture.h"
#include "fuzz_util.h"
#include "handshake.h"
#include "wire.h"

namespace {

// A fresh copy each time: readers advance a cursor over their buffer.
struct input_buffer {
  std::vector<uint8_t> bytes;
  Buffer buf;
  input_buffer(const uint8_t* data, size_t size)
      : bytes(data, data + size), buf(bytes.data(), static_cast<int32_t>(size), false) {}
};

// Writing leaves out the empty places a reader may leave in an id set, so the
// first written form is the normal one: reading it back and writing again
// must give the same bytes, and an id without empty places reads back equal.
void check_id_round_trip(const Mepid& id) {
  Buffer* out = nullptr;
  FUZZ_CHECK(!id.new_marshall(out).is_error());
  FUZZ_CHECK(out->size() == id.wire_size());
  Mepid* again = nullptr;
  FUZZ_CHECK(!Mepid::new_unmarshall(*out, again).is_error());
  FUZZ_CHECK(again->wire_size() == out->size());
  Buffer* out2 = nullptr;
  FUZZ_CHECK(!again->new_marshall(out2).is_error());
  FUZZ_CHECK(out2->size() == out->size() &&
             std::memcmp(out2->start(), out->start(), out->size()) == 0);
  if (id.isSpec() == nullptr) FUZZ_CHECK(*again == id);
  delete again;
  delete out;
  delete out2;
}

void read_header(const uint8_t* data, size_t size) {
  input_buffer in(data, size);
  int32_t header_length = 0, body_length = 0;
  (void)MsgHeader::examine(in.buf, header_length, body_length);
  MsgHeader* h = nullptr;
  if (MsgHeader::new_unmarshall(in.buf, h).is_error()) {
    FUZZ_CHECK(h == nullptr);
    return;
  }
  FUZZ_CHECK(h->dest() != nullptr);
  check_id_round_trip(*h->dest());
  Buffer* out = nullptr;
  FUZZ_CHECK(!h->new_marshall(out).is_error());
  MsgHeader* again = nullptr;
  FUZZ_CHECK(!MsgHeader::new_unmarshall(*out, again).is_error());
  FUZZ_CHECK(again->dest()->wire_size() == h->dest()->wire_size());
  FUZZ_CHECK(again->body_length() == h->body_length());
  for (MsgHeader* each : {h, again}) {
    delete each->dest();
    if (each->box() != nullptr) each->box()->clean();
    delete each->box();
    delete each;
  }
  delete out;
}

void read_box(const uint8_t* data, size_t size) {
  input_buffer in(data, size);
  MepidBox* box = nullptr;
  if (MepidBox::new_unmarshall(in.buf, box).is_error()) {
    FUZZ_CHECK(box == nullptr);
    return;
  }
  for (uint32_t i = 0; i < box->size(); ++i)
    if (box->get(i) != nullptr) check_id_round_trip(*box->get(i));
  box->clean();
  delete box;
}

void read_id(const uint8_t* data, size_t size) {
  input_buffer in(data, size);
  Mepid* id = nullptr;
  if (Mepid::new_unmarshall(in.buf, id).is_error()) return;
  FUZZ_CHECK(id != nullptr);
  check_id_round_trip(*id);
  delete id;
}

// The acceptor's side of the handshake against the input: a hello it takes
// names a TCP id that, written out with the same nonce, reads back to the same
// id and writes to the same bytes again (a reader, as for every id, passes
// over the filler of a TCP id; the proofs cover the bytes as received), and
// the connector's proof that follows holds only when it is byte for byte the
// one the key makes.
void read_handshake(const uint8_t* data, size_t size) {
  if (size < handshake::hello_size) return;
  TcpMepid id;
  if (handshake::read_hello(data, id).is_error()) return;
  uint8_t again[handshake::hello_size];
  handshake::write_hello(id, data + 20, again);
  TcpMepid reread;
  FUZZ_CHECK(!handshake::read_hello(again, reread).is_error());
  FUZZ_CHECK(reread == id);
  uint8_t twice[handshake::hello_size];
  handshake::write_hello(reread, data + 20, twice);
  FUZZ_CHECK(std::memcmp(again, twice, handshake::hello_size) == 0);
  FUZZ_CHECK(std::memcmp(again, data, 4) == 0 && std::memcmp(again + 20, data + 20, 32) == 0);
  if (size < handshake::hello_size + handshake::proof_size) return;
  static ClusterKey* key = [] {
    auto* k = new ClusterKey;
    comm_handshake_fixture::key(*k);
    return k;
  }();
  uint8_t head[handshake::challenge_head_size];
  comm_handshake_fixture::challenge_head(head);
  uint8_t want[handshake::proof_size];
  handshake::proof(*key, handshake::side::connector, data, head, want);
  const uint8_t* given = data + handshake::hello_size;
  FUZZ_CHECK(handshake::proof_holds(*key, handshake::side::connector, data, head, given) ==
             (std::memcmp(want, given, handshake::proof_size) == 0));
  FUZZ_CHECK(!handshake::proof_holds(*key, handshake::side::acceptor, data, head, want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  read_handshake(data, size);
  read_header(data, size);
  read_box(data, size);
  read_id(data, size);
  return 0;
}
