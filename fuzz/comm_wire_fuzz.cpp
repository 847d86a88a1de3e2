// Fuzz target: the wire forms that arrive on a connection between server
// processes: a message header (with its destination id and id box), an id
// box and a single id. Whatever a reader accepts must be written back out and
// read again to the same ids; nothing it builds may leak.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  read_header(data, size);
  read_box(data, size);
  read_id(data, size);
  return 0;
}
