// Tests of the wire forms: exact bytes of ids, boxes and headers, round trips,
// and the readers' refusal of malformed, nested, oversized and lying input.
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "comm_errors.h"
#include "comm_test_util.h"
#include "w_endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture registers the communication errors once for the whole suite, since the tests compare
// error numbers. Malformed input is spelled out as byte vectors with the helpers below and read
// through an Input; a test then checks the error, the out pointer and often where the cursor
// stopped.
class WireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(comm_register_errors()); }
};

// Only the bytes up to the cursor count as written, so this fits a buffer straight after
// marshalling, before a reader sets its cursor back to 0.
Bytes written(const Buffer& b) { return Bytes(b.start(), b.start() + b.size()); }

// A buffer over a copy of `bytes`, cursor at 0, for the readers.
struct Input {
  // The cursor must be at 0 because the readers start there and take max - size as the bytes at
  // hand.
  explicit Input(const Bytes& bytes) : data(bytes), buf(data.data(), int32_t(data.size()), false) {
    buf.set(0);
  }
  // Declared before buf on purpose: members are initialised in this order, and buf is built over
  // data's storage.
  Bytes data;
  Buffer buf;
};

void put32(Bytes& b, uint32_t v) {
  uint8_t x[4];
  w_be::store32(x, v);
  b.insert(b.end(), x, x + 4);
}
void put16(Bytes& b, uint16_t v) {
  uint8_t x[2];
  w_be::store16(x, v);
  b.insert(b.end(), x, x + 2);
}
// Spells out the layout by hand instead of calling marshall, so writer and reader are each checked
// against an independent reference. Kind 1 is the TCP id.
Bytes tcp_bytes(uint32_t ip, uint16_t port) {
  Bytes b;
  put32(b, 16);
  put32(b, 1);
  put32(b, ip);
  put16(b, port);
  put16(b, 0);
  return b;
}
// Same layout as above with kind 5, the local id; handle and serial take the last 8 bytes.
Bytes local_bytes(uint32_t handle, uint32_t serial) {
  Bytes b;
  put32(b, 16);
  put32(b, 5);
  put32(b, handle);
  put32(b, serial);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

using comm_test::port_spec;

TEST_F(WireTest, IdsHaveTheirExactBytes) {
  Buffer* b = nullptr;
  ASSERT_FALSE(TcpMepid(0x0a000102, 0x1234).new_marshall(b).is_error());
  EXPECT_EQ(written(*b), (Bytes{0, 0, 0, 16, 0, 0, 0, 1, 10, 0, 1, 2, 0x12, 0x34, 0, 0}));
  delete b;
  ASSERT_FALSE(LocalMepid(0xdeadbeefu, 7).new_marshall(b).is_error());
  EXPECT_EQ(written(*b), (Bytes{0, 0, 0, 16, 0, 0, 0, 5, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 7}));
  delete b;
  // Room for two members but none set: the wire form is the 12-byte fixed part alone, with count
  // 0.
  MepidSpec empty(2);
  ASSERT_FALSE(empty.new_marshall(b).is_error());
  EXPECT_EQ(written(*b), (Bytes{0, 0, 0, 12, 0, 0, 0, 9, 0, 0, 0, 0}));
  delete b;
  auto spec = port_spec(0x100, 2, 0x7f000001, 80);
  // 12 bytes of fixed part plus a local and a TCP id of 16 each.
  EXPECT_EQ(spec->wire_size(), 44);
  ASSERT_FALSE(spec->new_marshall(b).is_error());
  Bytes want = cat(
      {{0, 0, 0, 44, 0, 0, 0, 9, 0, 0, 0, 2}, local_bytes(0x100, 2), tcp_bytes(0x7f000001, 80)});
  EXPECT_EQ(written(*b), want);
  delete b;
}

TEST_F(WireTest, IdsReadBackEqual) {
  auto spec = port_spec(0x55, 9, 0xc0a80001, 443);
  const Mepid* ids[] = {spec.get(), spec->get(0), spec->get(1)};
  for (const Mepid* id : ids) {
    Buffer* b = nullptr;
    ASSERT_FALSE(id->new_marshall(b).is_error());
    std::unique_ptr<Buffer> hold(b);
    Mepid* back = nullptr;
    // Marshalling left the cursor at the end of the id; new_unmarshall sets it back to 0 before
    // reading.
    ASSERT_FALSE(Mepid::new_unmarshall(*b, back).is_error());
    std::unique_ptr<Mepid> own(back);
    EXPECT_TRUE(*back == *id);
    EXPECT_EQ(b->size(), id->wire_size()) << "the cursor ends after the id";
  }
}

TEST_F(WireTest, TcpFillerIsIgnoredOnReading) {
  Bytes bytes = tcp_bytes(0x01020304, 99);
  // The writer puts 0 in bytes 14 and 15; the reader loads the port from bytes 12 and 13 and never
  // looks at the filler.
  bytes[14] = bytes[15] = 0xff;
  Input in(bytes);
  Mepid* id = nullptr;
  ASSERT_FALSE(TcpMepid::unmarshall(in.buf, id).is_error());
  std::unique_ptr<Mepid> own(id);
  EXPECT_TRUE(*id == TcpMepid(0x01020304, 99));
}

// Node and remote ids have wire size 0, and marshalling them succeeds without moving the cursor.
// MepidBox relies on that size to send such ids as empty slots.
TEST_F(WireTest, IdsWithoutWireFormWriteNothing) {
  auto spec = port_spec(1, 1, 1, 1);
  Mepid *node, *remote;
  ASSERT_FALSE(NodeMepid::newNodeMepid(node, *spec).is_error());
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(remote, *spec).is_error());
  std::unique_ptr<Mepid> h1(node), h2(remote);
  Buffer b(8);
  b.set(0);
  for (Mepid* id : {node, remote}) {
    EXPECT_EQ(id->wire_size(), 0);
    ASSERT_FALSE(id->marshall(b).is_error());
    EXPECT_EQ(b.size(), 0);
  }
}

TEST_F(WireTest, MarshallingOneByteShortWritesNothing) {
  auto spec = port_spec(1, 2, 3, 4);
  TcpMepid tcp(1, 2);
  MepidBox box(1);
  ASSERT_FALSE(box.set(0, spec.get()).is_error());
  MsgHeader header(0, spec->get(0), nullptr, &box);
  struct Case {
    const char* what;
    int32_t size;
    std::function<w_rc_t(Buffer&)> write;
  } cases[] = {
      {"tcp", tcp.wire_size(), [&](Buffer& b) { return tcp.marshall(b); }},
      {"spec", spec->wire_size(), [&](Buffer& b) { return spec->marshall(b); }},
      {"box", box.wire_size(), [&](Buffer& b) { return box.marshall(b); }},
      {"header", header.wire_size(), [&](Buffer& b) { return header.marshall(b); }},
  };
  for (const Case& c : cases) {
    // With the cursor at 3 and max at size + 2, the room is size - 1. For the TCP id that is 18 -
    // 3 = 15 of 16 bytes. The last byte of mem lies past the buffer's max, so a write beyond the
    // end would show too.
    Bytes mem(c.size + 3, 0xaa);
    Buffer b(mem.data(), c.size + 2, false);
    b.set(3);  // the cursor need not be at 0: room is max - size
    EXPECT_EQ(c.write(b).err_num(), ocommTOOSMALL) << c.what;
    EXPECT_EQ(b.size(), 3) << c.what;
    // Each writer has to check the room for its whole item before its first store; a partly
    // written spec, box or header would change the 0xaa pattern.
    EXPECT_EQ(mem, Bytes(c.size + 3, 0xaa)) << c.what;
  }
}

TEST_F(WireTest, BitmapSizeIsTheSmallestOddWordCount) {
  // The formula rounds up to whole words, then adds one if that number is even: 17 slots need 2
  // words and get 3, while 48 need 3 and keep 3. For 0 slots, n - 1 wraps around and its bit gives
  // the single word.
  struct Case {
    uint32_t n, words;
  } cases[] = {{0, 1}, {1, 1}, {16, 1}, {17, 3}, {32, 3}, {48, 3}, {49, 5}, {80, 5}, {81, 7}};
  for (const Case& c : cases) EXPECT_EQ(MepidBox::bitmap_size(c.n), c.words) << c.n;
}

TEST_F(WireTest, BoxesHaveTheirExactBytes) {
  Buffer* b = nullptr;
  MepidBox none(0);
  ASSERT_FALSE(none.new_marshall(b).is_error());
  // Even a box without slots carries its count and one bitmap word, 4 bytes in all.
  EXPECT_EQ(written(*b), (Bytes{0, 0, 0, 0}));
  delete b;

  MepidBox box(17);
  LocalMepid a(1u, 1), c(2u, 2);
  ASSERT_FALSE(box.set(0, &a).is_error());
  // Slot 16 is bit 0 of the second word. 17 slots take three words, so the third is sent as zero.
  ASSERT_FALSE(box.set(16, &c).is_error());
  EXPECT_EQ(box.set(17, &a).err_num(), ocommRANGE);
  EXPECT_EQ(box.wire_size(), 2 + 6 + 32);
  ASSERT_FALSE(box.new_marshall(b).is_error());
  Bytes want = cat({{0, 17, 0, 1, 0, 1, 0, 0}, local_bytes(1, 1), local_bytes(2, 2)});
  EXPECT_EQ(written(*b), want);

  MepidBox* back = nullptr;
  ASSERT_FALSE(MepidBox::new_unmarshall(*b, back).is_error());
  ASSERT_EQ(back->size(), 17u);
  EXPECT_TRUE(*back->get(0) == a);
  EXPECT_TRUE(*back->get(16) == c);
  for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(back->get(i), nullptr);
  std::ostringstream o;
  MepidBox three(3);
  ASSERT_FALSE(three.set(1, &a).is_error());
  o << three;
  EXPECT_EQ(o.str(), "[box(3)[][local:0x1:1][]]");
  // Only the box read from the wire owns its ids. The box built above borrows a and c from the
  // stack and must not be cleaned.
  back->clean();
  delete back;
  delete b;
}

TEST_F(WireTest, HeadersHaveTheirExactBytes) {
  LocalMepid dest(0x1234u, 5);
  Buffer body(10);
  // The header is given a body length of 0 and a body of 10 bytes. When a body is present its size
  // is what gets written, hence the 10 below.
  MsgHeader plain(0, &dest, &body, nullptr);
  EXPECT_EQ(plain.wire_size(), 24);
  Buffer* b = nullptr;
  ASSERT_FALSE(plain.new_marshall(b).is_error());
  EXPECT_EQ(written(*b), cat({{0, 24, 0, 0, 0, 0, 0, 10}, local_bytes(0x1234, 5)}));
  int32_t h = 0, l = 0;
  ASSERT_FALSE(MsgHeader::examine(*b, h, l).is_error());
  EXPECT_EQ(h, 24);
  EXPECT_EQ(l, 10);
  EXPECT_EQ(b->size(), 0) << "examine leaves the cursor at 0";
  delete b;

  // Two ports named by their specs in a box of 16 slots: 24 + 4 + 44 * 2.
  auto s1 = port_spec(1, 1, 0x0a000001, 1000);
  auto s2 = port_spec(2, 2, 0x0a000002, 2000);
  MepidBox box(16);
  ASSERT_FALSE(box.set(0, s1.get()).is_error());
  ASSERT_FALSE(box.set(3, s2.get()).is_error());
  MsgHeader with_box(0, &dest, &body, &box);
  EXPECT_EQ(with_box.wire_size(), 24 + 4 + 88);
  ASSERT_FALSE(with_box.new_marshall(b).is_error());
  EXPECT_EQ(w_be::load16(b->start()), 116);
  EXPECT_EQ(w_be::load16(b->start() + 24), 16);
  // Slots 0 and 3 set bits 1 and 8, which make 9. The box starts at byte 24, after 8 fixed bytes
  // and the 16-byte destination, so its bitmap is at 26.
  EXPECT_EQ(w_be::load16(b->start() + 26), 0x0009);

  MsgHeader* read = nullptr;
  ASSERT_FALSE(MsgHeader::new_unmarshall(*b, read).is_error());
  EXPECT_EQ(b->size(), 116);
  EXPECT_EQ(read->body_length(), 10u);
  EXPECT_EQ(read->body(), nullptr);
  EXPECT_TRUE(*read->dest() == dest);
  ASSERT_NE(read->box(), nullptr);
  EXPECT_TRUE(*read->box()->get(0) == *s1);
  EXPECT_TRUE(*read->box()->get(3) == *s2);
  EXPECT_EQ(read->box()->get(1), nullptr);
  // Deleting a header frees neither its destination nor its box, and deleting a box does not free
  // its ids. So the ids go first, then box and destination, and last the header through which they
  // are reached.
  read->box()->clean();
  delete read->box();
  delete read->dest();
  delete read;
  delete b;
}

TEST_F(WireTest, AnUnknownKindIsReportedAndNotRead) {
  Bytes bytes = local_bytes(1, 1);
  bytes[7] = 7;  // a remote id's kind
  Input in(bytes);
  Mepid* id = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Mepid::unmarshall(in.buf, id).err_num(), fcNOTFOUND);
  const std::string err = testing::internal::GetCapturedStderr();
  // The "net" numbers are the same four bytes loaded in host order: 7 becomes 7 << 24 = 117440512
  // on a little-endian machine, which this text presumes.
  EXPECT_EQ(err.rfind("UNKNOWN ID  TYPE=7 (net 117440512)  SIZE=16 (net 268435456)", 0), 0u) << err;
  EXPECT_EQ(in.buf.size(), 0) << "the cursor stays";
  EXPECT_EQ(id, nullptr);
}

TEST_F(WireTest, ShortInputIsRefused) {
  const Bytes tcp = tcp_bytes(1, 2);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"no prefix", Bytes(7, 0)},
      {"tcp cut", Bytes(tcp.begin(), tcp.begin() + 15)},
      {"spec without count", Bytes{0, 0, 0, 12, 0, 0, 0, 9}},
      {"spec longer than the bytes", Bytes{0, 0, 0, 40, 0, 0, 0, 9, 0, 0, 0, 0}},
      {"spec shorter than its fixed part", Bytes{0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0}},
      {"tcp with another length", cat({{0, 0, 0, 20, 0, 0, 0, 1}, Bytes(12, 0)})},
      {"local with another length", cat({{0, 0, 0, 15, 0, 0, 0, 5}, Bytes(8, 0)})},
  };
  for (const Case& c : cases) {
    Input in(c.bytes);
    Mepid* id = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Mepid::unmarshall(in.buf, id).err_num(), ocommBADSIZE) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, nullptr) << c.what;
  }
}

// A count that the bytes cannot hold is refused before anything is allocated.
TEST_F(WireTest, LyingCountsAreRefusedBeforeAllocating) {
  Input spec(Bytes{0, 0, 0, 12, 0, 0, 0, 9, 0xff, 0xff, 0xff, 0xff});
  Mepid* id = nullptr;
  EXPECT_EQ(Mepid::unmarshall(spec.buf, id).err_num(), ocommBADSIZE);
  // A size of 28 leaves 16 bytes for members, at most two ids of the minimum 8 bytes, so a count
  // of 3 is refused before the one good member is read.
  Input spec2(cat({{0, 0, 0, 28, 0, 0, 0, 9, 0, 0, 0, 3}, local_bytes(1, 1)}));
  EXPECT_EQ(Mepid::unmarshall(spec2.buf, id).err_num(), ocommBADSIZE);

  // 65535 slots, every bit set, and no ids behind the bitmap.
  Bytes box_bytes{0xff, 0xff};
  // 65535 slots take 4097 words, so the input is 8196 bytes and ends with the bitmap. The occupied
  // slots would need at least 8 bytes each and none are left.
  box_bytes.resize(2 + 2 * MepidBox::bitmap_size(0xffff), 0xff);
  Input box(box_bytes);
  MepidBox* out = nullptr;
  EXPECT_EQ(MepidBox::unmarshall(box.buf, out).err_num(), ocommBADSIZE);
  EXPECT_EQ(out, nullptr);
  // 17 slots need three bitmap words, 6 bytes, but only 4 follow the count.
  Input short_bitmap(Bytes{0, 17, 0, 0, 0, 0});
  EXPECT_EQ(MepidBox::unmarshall(short_bitmap.buf, out).err_num(), ocommBADSIZE);
}

TEST_F(WireTest, NestedSpecsAreBounded) {
  // Wraps a TCP id in `depth` specs of one member each, from the inside out; every layer adds 12
  // bytes.
  auto nested = [](int depth) {
    Bytes b = tcp_bytes(1, 2);
    for (int i = 0; i < depth; ++i) {
      Bytes outer;
      put32(outer, uint32_t(12 + b.size()));
      put32(outer, 9);
      put32(outer, 1);
      b = cat({outer, b});
    }
    return b;
  };
  // The outermost spec is read at depth 1, so the innermost is exactly at the limit. The TCP id
  // inside it is one deeper, but only specs are checked against the limit.
  Input ok(nested(Mepid::max_nesting));
  Mepid* id = nullptr;
  ASSERT_FALSE(Mepid::unmarshall(ok.buf, id).is_error());
  delete id;
  // One level more fails the whole id, and a box or header that carries it.
  Input deep(nested(Mepid::max_nesting + 1));
  testing::internal::CaptureStderr();
  // Unlike other member errors, this one is not skipped: each level deletes the spec it was
  // building and passes the error up, so no partial id comes out.
  EXPECT_EQ(Mepid::unmarshall(deep.buf, id).err_num(), ocommUNREADABLE);
  EXPECT_EQ(id, nullptr);
  Bytes deep_box = cat({{0, 1, 0, 1}, nested(50)});
  Input box_in(deep_box);
  MepidBox* box = nullptr;
  EXPECT_EQ(MepidBox::unmarshall(box_in.buf, box).err_num(), ocommUNREADABLE);
  EXPECT_EQ(box, nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(WireTest, AnUnreadableMemberIsSkippedByItsLength) {
  Bytes remote = local_bytes(9, 9);
  remote[7] = 7;
  // A box with slots 0, 1, 2 occupied; slot 1 holds an id of a kind that does not travel.
  Bytes bytes = cat({{0, 3, 0, 7}, local_bytes(1, 1), remote, local_bytes(3, 3)});
  Input in(bytes);
  MepidBox* box = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(MepidBox::unmarshall(in.buf, box).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MepidBox::unmarshall():"),
            std::string::npos);
  EXPECT_TRUE(*box->get(0) == LocalMepid(1u, 1));
  EXPECT_EQ(box->get(1), nullptr);
  ASSERT_NE(box->get(2), nullptr);
  EXPECT_TRUE(*box->get(2) == LocalMepid(3u, 3));
  EXPECT_EQ(in.buf.size(), int32_t(bytes.size()));
  box->clean();
  delete box;

  // A member whose own length is nonsense ends the reading of its container.
  Bytes junk = local_bytes(9, 9);
  // The member announces 200 bytes where only 32 remain in the spec, so there is no telling where
  // the next one starts. Reading stops, and the good local id behind it is not taken.
  junk[3] = 200;
  junk[7] = 7;
  Bytes spec_bytes = cat({{0, 0, 0, 44, 0, 0, 0, 9, 0, 0, 0, 2}, junk, local_bytes(4, 4)});
  Input spec_in(spec_bytes);
  Mepid* spec = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(Mepid::unmarshall(spec_in.buf, spec).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MepidSpec::unmarshall(): 0 of 2:"),
            std::string::npos);
  std::unique_ptr<Mepid> own(spec);
  // The count stays as announced although both places are empty.
  EXPECT_EQ(spec->isSpec()->count(), 2u);
  std::ostringstream o;
  o << *spec;
  EXPECT_EQ(o.str(), "[spec(2)[][]]");
  EXPECT_EQ(spec->wire_size(), 12) << "empty places are left out of the wire form";
  EXPECT_EQ(spec_in.buf.size(), 44) << "the cursor ends after the announced length";
}

TEST_F(WireTest, MalformedHeadersAreRefused) {
  const Bytes dest = local_bytes(1, 1);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"fewer than 8 bytes", Bytes{0, 24, 0, 0, 0, 0, 0}},
      {"length below 8", cat({{0, 4, 0, 0, 0, 0, 0, 0}, dest})},
      {"length past the bytes", cat({{0, 40, 0, 0, 0, 0, 0, 0}, dest})},
      {"destination past the length", cat({{0, 20, 0, 0, 0, 0, 0, 0}, dest})},
      {"junk after the destination", cat({{0, 26, 0, 0, 0, 0, 0, 0}, dest, {0, 0}})},
      {"box past the length", cat({{0, 28, 0, 0, 0, 0, 0, 0}, dest, {0, 1, 0, 1}, dest})},
  };
  for (const Case& c : cases) {
    Input in(c.bytes);
    MsgHeader* h = nullptr;
    testing::internal::CaptureStderr();
    w_rc_t rc = MsgHeader::unmarshall(in.buf, h);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rc.is_error()) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
  }
  // A body length of 0x80000000 is one more than INT32_MAX, the largest that examine accepts.
  Input huge(cat({{0, 24, 0, 0, 0x80, 0, 0, 0}, dest}));
  int32_t hl, bl;
  EXPECT_EQ(MsgHeader::examine(huge.buf, hl, bl).err_num(), ocommBADSIZE);
  Input tiny(Bytes{0, 24, 0});
  EXPECT_EQ(MsgHeader::examine(tiny.buf, hl, bl).err_num(), ocommBADSIZE);
}

TEST_F(WireTest, AHeaderTooLongForItsLengthFieldIsNotSent) {
  LocalMepid dest(1u, 1);
  // Keeps the ids alive while the box borrows them.
  std::vector<std::unique_ptr<MepidSpec>> specs;
  MepidBox box(1500);
  for (uint32_t i = 0; i < 1500; ++i) {
    specs.push_back(port_spec(i, i, 1, 1));
    ASSERT_FALSE(box.set(i, specs.back().get()).is_error());
  }
  MsgHeader h(0, &dest, nullptr, &box);
  // 1500 specs of 44 bytes are 66000 by themselves, already above 65535. The buffer is made large
  // enough for the whole header, so the refusal comes from the length limit and not from lack of
  // room.
  ASSERT_GT(h.wire_size(), MsgHeader::max_header);
  Buffer b(h.wire_size());
  b.set(0);
  EXPECT_EQ(h.marshall(b).err_num(), ocommBADSIZE);
  EXPECT_EQ(b.size(), 0);
}

// Whatever the bytes, reading a header neither crashes nor reads outside them
// (run under the sanitizers to see the latter).
TEST_F(WireTest, RandomBytesNeverBreakTheHeaderReader) {
  // A fixed seed makes every run try the same inputs, so a failure can be repeated.
  std::mt19937 rng(12345);
  LocalMepid dest(7u, 7);
  auto spec = port_spec(1, 2, 3, 4);
  MepidBox box(20);
  ASSERT_FALSE(box.set(0, spec.get()).is_error());
  // The same spec may sit in two slots because this box only borrows it; a reader makes a separate
  // id for each slot.
  ASSERT_FALSE(box.set(18, spec.get()).is_error());
  MsgHeader good(0, &dest, nullptr, &box);
  Buffer* seed = nullptr;
  ASSERT_FALSE(good.new_marshall(seed).is_error());
  std::unique_ptr<Buffer> hold(seed);
  std::ostringstream sink;
  // The container readers log to std::cerr; sending that to a string keeps 20000 rounds of
  // messages out of the output. The capture below takes what is printed with fprintf.
  auto* old = std::cerr.rdbuf(sink.rdbuf());
  testing::internal::CaptureStderr();
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes(seed->start(), seed->start() + seed->size());
    const int flips = 1 + int(rng() % 6);
    for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = uint8_t(rng());
    // The new length runs from 0 to 7 bytes more than the seed, so inputs are cut anywhere, left
    // whole or extended with zeros.
    bytes.resize(rng() % (bytes.size() + 8));
    Input in(bytes);
    MsgHeader* h = nullptr;
    w_rc_t rc = MsgHeader::unmarshall(in.buf, h);
    // Changed bytes can still form a readable header, for instance with another port number, so
    // success is allowed. Then the caller owns the parts; on an error there is nothing to free
    // here.
    if (!rc.is_error()) {
      ASSERT_LE(in.buf.size(), int32_t(bytes.size()));
      if (h->box() != nullptr) h->box()->clean();
      delete h->box();
      delete h->dest();
      delete h;
    }
  }
  testing::internal::GetCapturedStderr();
  // sink is a local, so std::cerr gets its own buffer back before sink is destroyed.
  std::cerr.rdbuf(old);
}

}  // namespace
