// Tests of the network streams in one process: tuples of every length
// through real senders, the pages they send, credit, and a receiver fed
// pages crafted as peers could send them: interleaved split records, last,
// abort and death-notice pages, and hostile pages that fail their stream.
#include "net_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "comm_errors.h"
#include "comm_test_util.h"
#include "error_table.h"
#include "sthread_test_util.h"

namespace {
namespace net_stream_tests {

using Bytes = std::vector<unsigned char>;

// The seed shifts the whole sequence by 31 per step, so tuples of equal length but nearby seeds
// differ in each byte and a swapped or repeated tuple shows up. For n = 3 and seed 1 the bytes are
// 32, 39, 46; the cast keeps the sum modulo 256.
Bytes pattern(uint32_t n, int seed) {
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + seed * 31 + 1);
  return b;
}

Tuple tupleOf(const Bytes& b) {
  Tuple t;
  t.load(b.data(), static_cast<uint32_t>(b.size()));
  return t;
}

// The page number alone tells one test id from another; the slot is fixed at 3.
TV_Oid oidOf(uint32_t page) {
  TV_Oid o;
  o.page = page;
  o.slot = 3;
  return o;
}

// Copies the body out, so the result can outlive the tuple and whatever page its bytes came from.
Bytes bytesOf(const Tuple& t) { return Bytes(t.body(), t.body() + t.length()); }

// A page as a peer builds it.
struct Crafted {
  // The defaults describe a data page of sender 0 with whole records; a test sets just the fields
  // its case turns on.
  int16_t type = NetPage::kData;
  // The sender's number, stored by build in the page's second stamp. It is signed so that a case
  // can send -1.
  int32_t id = 0;
  // Total length of a split tuple, given on the page with its first piece. A 20000-byte tuple has
  // 20000 here on its first page and 0 on the pages that continue it.
  uint32_t stamp1 = 0;
  std::vector<Bytes> records;
};

// The helpers are public because sail() and the lambdas of the hostile-page cases call them from
// outside the class. Sender and receiver share one CommSystem, so a test can play either side by
// hand through build, send and next.
class NetStreamTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_FALSE(comm_test::start_comm(cs).is_error()); }
  void TearDown() override {
    // The ports go back before the shutdown, while the system that made them is still up.
    for (Endpoint& e : made) W_COERCE(e.release());
    W_COERCE(cs->shutdown());
  }
  // Keeps a handle in made, so a test need not release the ports it gets here; a release of its
  // own would be one too many for the tear-down.
  Endpoint make() {
    Endpoint ep;
    W_COERCE(cs->make_endpoint(ep));
    made.push_back(ep);
    return ep;
  }
  // Kills a port made here; the reference kept for the tear-down keeps it
  // in memory.
  static void kill(Endpoint& e) {
    // The extra reference has to be taken before destroy, so that the one the tear-down releases
    // is still there afterwards.
    W_COERCE(e.acquire());
    W_COERCE(e.destroy());
  }
  // Returns a heap buffer that the caller must delete; the callers here put it in a unique_ptr.
  // Nothing checks the page for sense, so wrong ids, types and totals go through as given.
  static Buffer* build(const Crafted& c) {
    auto* b = new Buffer(NetPage::kSize);
    // Heap memory comes with arbitrary contents; zeroing it makes the crafted page the same on
    // each run.
    std::memset(b->start(), 0, NetPage::kSize);
    NetPage p(b->start());
    p.setAlignment(4);
    p.clear();
    p.setType(c.type);
    for (const Bytes& r : c.records) {
      void* at = nullptr;
      // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
      // returning a pointer cannot do.
      EXPECT_EQ(p.write(at, static_cast<unsigned>(r.size()), c.stamp1, 0), 0);
      std::memcpy(at, r.data(), r.size());
    }
    // Both stamps are set after the records, so the page ends with the crafted total and id
    // whatever write was passed, and a page with no records carries them too.
    p.setStamp1(c.stamp1);
    p.setStamp2(static_cast<uint32_t>(c.id));
    return b;
  }
  // Sends a crafted page to R, with flow in slot 0 when given.
  void send(const Endpoint& to, const Crafted& c, const Endpoint* flow = nullptr) {
    std::unique_ptr<Buffer> b(build(c));
    // With no flow given the box travels empty, which is how a sender's later pages look; slot 0
    // is where the first page with an endpoint has it.
    EndpointBox box(16);
    if (flow != nullptr) W_COERCE(box.set(0, *flow));
    W_COERCE(to.send(*b, box));
  }
  // Bypasses NetPage altogether, so a message can have a length no page has. The buffer borrows
  // the vector's bytes, hence the cast and the false.
  void sendBytes(const Endpoint& to, const Bytes& bytes, EndpointBox& box) {
    Buffer b(const_cast<unsigned char*>(bytes.data()), static_cast<int32_t>(bytes.size()), false);
    W_COERCE(to.send(b, box));
  }
  // The next message at a port, as hex of its first bytes.
  static std::string next(const Endpoint& port, size_t n = 6) {
    Buffer got(NetPage::kSize);
    EndpointBox box(16);
    W_COERCE(port.receive(got, box));
    // Endpoints that arrived with the message are given back here, so that reading a port this way
    // does not disturb the reference counts some tests compare.
    W_COERCE(box.release());
    return comm_test::hex(got.start(), std::min<size_t>(n, static_cast<size_t>(got.size())));
  }
  // Sends a marker to a port and tells whether it is the port's next
  // message: nothing else was waiting there.
  static bool nothingWaits(const Endpoint& port) {
    unsigned char m[3] = {0xEE, 0xEE, 0xEE};
    Buffer b(m, 3, false);
    EndpointBox box(16);
    W_COERCE(port.send(b, box));
    return next(port, 3) == "eeeeee";
  }
  // The messages waiting at a port, each as hex of its first 6 bytes.
  static std::vector<std::string> waiting(const Endpoint& port) {
    unsigned char m[3] = {0xEE, 0xEE, 0xEE};
    Buffer b(m, 3, false);
    EndpointBox box(16);
    W_COERCE(port.send(b, box));
    std::vector<std::string> got;
    // The 3-byte marker reads as six hex digits and a 6-byte flow message as twelve, so the two
    // cannot be confused. The marker is consumed too, leaving the port empty.
    for (std::string s = next(port); s != "eeeeee"; s = next(port)) got.push_back(s);
    return got;
  }
  // Reads every tuple to the end.
  static std::vector<Bytes> drain(NetInputStream& in, int* rc = nullptr) {
    // Stops at an error as well as at the end, and returns what came before it. The two look alike
    // unless the caller passes rc, which is 0 for a regular end.
    std::vector<Bytes> got;
    for (;;) {
      Tuple t;
      bool eof = false;
      const int r = in.getNextTuple(t, eof);
      if (r != 0 || eof) {
        if (rc != nullptr) *rc = r;
        return got;
      }
      got.push_back(bytesOf(t));
    }
  }

  CommSystem* cs = nullptr;
  // One handle per port from make(), killed ones included, released in TearDown.
  std::vector<Endpoint> made;
};

// A page holds one record of at most 8168 bytes, so 8168 travels whole and 8169 is the first
// length to be split. 16336 is exactly two full pieces, 16337 needs a third of one byte, and 20000
// is 8168 + 8168 + 3664. The short tuples after them follow a split one's tail.
const uint32_t kLengths[] = {0, 1, 99, 8168, 8169, 20000, 100, 16336, 16337, 3};

// The sender needs a thread of its own: its credit covers two data pages, after which it waits
// until the receiver has read some and granted more.
TEST_F(NetStreamTest, TuplesOfEveryLengthArriveWholeAndInOrder) {
  Endpoint r = make();
  const uint32_t pagesBefore = NetOutputStream::snet_write_cnt;
  uint32_t count = 0, bytes = 0;
  fn_thread_t sender([&] {
    NetOutputStream out(*cs, r, 0);
    int i = 0;
    for (uint32_t n : kLengths) ASSERT_EQ(out.putTuple(tupleOf(pattern(n, i++))), 0);
    ASSERT_EQ(out.putTuple(tupleOf(pattern(5, 9)), 7u), 0) << "one destination: dest is ignored";
    // The bool picks another form of putTuple than the unsigned destination above; its tuple must
    // count and arrive like the rest.
    ASSERT_EQ(out.putTuple(tupleOf(pattern(6, 9)), true), 0);
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(out.isOpen, 0);
    // Copied out because the stream dies with the lambda. The test reads both after joining the
    // sender.
    count = out.tupleCount;
    bytes = out.byteCount;
  });
  W_COERCE(sender.fork());
  NetInputStream in(r, 1, 1);
  ASSERT_EQ(in.openResult(), 0);
  const std::vector<Bytes> got = drain(in);
  W_COERCE(sender.wait());
  ASSERT_EQ(got.size(), std::size(kLengths) + 2);
  int i = 0;
  // Starts with the 5 and 6 bytes of the two tuples sent after the table.
  uint32_t sum = 11;
  for (uint32_t n : kLengths) {
    EXPECT_EQ(got[i], pattern(n, i)) << n;
    sum += n;
    ++i;
  }
  EXPECT_EQ(got[i], pattern(5, 9));
  EXPECT_EQ(count, std::size(kLengths) + 2);
  EXPECT_EQ(bytes, sum);
  // The tuples come to 69224 bytes and eight pages hold at most 8 * 8168 = 65344, so at least nine
  // pages must have gone out.
  EXPECT_GT(NetOutputStream::snet_write_cnt, pagesBefore + 8);
  EXPECT_EQ(in.getRid(), rid_t::null);
  EXPECT_EQ(in.close(), 0);
  EXPECT_EQ(in.close(), 0) << "closing twice does nothing";
}

// An object id takes 20 bytes at the front of the record, which moves the split point: 8148 + 20 =
// 8168 still travels whole, while 8149 is split. The empty tuple becomes a record holding nothing
// but its id.
TEST_F(NetStreamTest, ObjectIdsTravelInFrontOfTheirTuples) {
  Endpoint r = make();
  const uint32_t lengths[] = {10, 0, 8148, 8149, 20000, 30};
  uint32_t bytes = 0;
  fn_thread_t sender([&] {
    NetOutputStream out(*cs, r, 0);
    uint32_t i = 0;
    for (uint32_t n : lengths) {
      ASSERT_EQ(out.putTupleNoid(tupleOf(pattern(n, i)), oidOf(i)), 0);
      ++i;
    }
    bytes = out.byteCount;
    ASSERT_EQ(out.close(), 0);
  });
  W_COERCE(sender.fork());
  NetInputStream in(r, 1, 1);
  uint32_t i = 0;
  for (;;) {
    Tuple t;
    TV_Oid oid;
    bool eof = false;
    ASSERT_EQ(in.getNextTupleNoid(t, oid, eof), 0);
    if (eof) break;
    // Checked before the index is used, so a surplus tuple fails the test instead of reading past
    // the table.
    ASSERT_LT(i, std::size(lengths));
    EXPECT_EQ(bytesOf(t), pattern(lengths[i], i)) << lengths[i];
    EXPECT_TRUE(oid == oidOf(i)) << lengths[i];
    ++i;
  }
  W_COERCE(sender.wait());
  EXPECT_EQ(i, std::size(lengths));
  EXPECT_EQ(bytes, 10u + 8148 + 8149 + 20000 + 30) << "object ids are not counted";
}

// The pages a sender puts on the wire, received raw with a grant of one
// page after each.
struct Sailed {
  // The numeric page type: 0 is a data page, 1 a last page.
  int type;
  uint32_t stamp1;
  int stamp2;
  // Record lengths in slot order, with an object id counted as part of its record.
  std::vector<int> lengths;
  uint32_t endpoints;
};

// A page's bytes as they left the sender, with the endpoints its box carried.
struct SailedBytes {
  Bytes bytes;
  uint32_t endpoints;
};

// Runs `write` on a stream of id 4 opened without an opening page to a
// fresh port, granting each page as it comes, and returns the pages up to
// the last one.
std::vector<SailedBytes> sail(NetStreamTest& test, CommSystem& cs,
                              const std::function<void(NetOutputStream&)>& write) {
  // The callback has to close the stream itself, as the loop below ends at a last page and would
  // otherwise wait forever.
  Endpoint r = test.make();
  bool done = false;
  fn_thread_t sender([&] {
    NetOutputStream out(cs);
    // With no opening page, the flow endpoint has to come with the first data page, which is what
    // the endpoint counts in the results show.
    ASSERT_EQ(out.open(r, 4, false), 0);
    write(out);
    done = true;
  });
  W_COERCE(sender.fork());
  std::vector<SailedBytes> pages;
  Endpoint flow;
  // The test for the last page reads the saved copy, since the buffer is already deleted by then;
  // the empty check lets the first round in.
  while (pages.empty() || NetPage(pages.back().bytes.data()).type() != NetPage::kLast) {
    Buffer* b = nullptr;
    EndpointBox box(16);
    W_COERCE(r.receive_buffer(b, box));
    pages.push_back({Bytes(b->start(), b->start() + b->size()), box.count()});
    // Just the first page brings the endpoint, so it is kept across rounds for the later grants
    // and released after the loop.
    if (box.count() > 0) W_COERCE(box.get(0, flow));
    delete b;
    uint8_t grant[6];
    // One page of credit for stream 4 per page received keeps the sender from running dry however
    // many pages the callback writes.
    flow_msg::encode(grant, flow_msg::kGrant, 4, 1);
    Buffer g(grant, 6, false);
    EndpointBox none(16);
    W_COERCE(flow.send(g, none));
  }
  W_COERCE(sender.wait());
  EXPECT_TRUE(done);
  // Asked after the join, when whatever the sender had to send is already in the port's queue.
  EXPECT_TRUE(NetStreamTest::nothingWaits(r)) << "a page after the last";
  W_COERCE(flow.release());
  return pages;
}

// On the third page the last byte of the split tuple sits at 0 and the 8096 bytes at 4 to 8100.
// Two slots end the record space at 8164, and a third slot takes 4 of the 64 bytes between,
// leaving 60. The 100 bytes therefore open a new page rather than being split.
TEST_F(NetStreamTest, PagesAsTheySail) {
  const std::vector<SailedBytes> sailed = sail(*this, *cs, [](NetOutputStream& out) {
    ASSERT_EQ(out.putTuple(tupleOf(pattern(8168, 1))), 0);
    ASSERT_EQ(out.putTuple(tupleOf(pattern(8169, 2))), 0);
    ASSERT_EQ(out.putTuple(tupleOf(pattern(8096, 3))), 0);  // leaves 60 bytes free
    ASSERT_EQ(out.putTuple(tupleOf(pattern(100, 4))), 0);
    ASSERT_EQ(out.putTupleNoid(tupleOf(pattern(10, 5)), oidOf(1)), 0);
    ASSERT_EQ(out.close(), 0);
    ASSERT_EQ(out.close(), 0);  // closing twice sends one last page
  });
  std::vector<Sailed> pages;
  for (const SailedBytes& b : sailed) {
    NetPage p(const_cast<unsigned char*>(b.bytes.data()));
    // Between the records and the slots nothing but zeros.
    for (int at = p.end(); at < 8172 - 4 * p.count(); ++at) ASSERT_EQ(b.bytes[at], 0) << at;
    Sailed s{p.type(), p.stamp1(), p.stamp2(), {}, b.endpoints};
    for (int i = 0; i < p.count(); ++i) s.lengths.push_back(p.slotLength(i));
    pages.push_back(s);
  }
  // Page type, total of a split tuple, sender id, record lengths and endpoint count. The 30 is the
  // 10-byte tuple with its 20-byte object id, and the fourth page doubles as the last one, so
  // close adds no page of its own.
  const std::vector<Sailed> want = {
      {0, 0, 4, {8168}, 1},     // travels whole; the flow endpoint rides along
      {0, 8169, 4, {8168}, 0},  // the first piece, with the total
      {0, 0, 4, {1, 8096}, 0},  // the last byte, then a record that fits
      {1, 0, 4, {100, 30}, 0},  // the 100 bytes did not fit the 60 left
  };
  ASSERT_EQ(pages.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pages[i].type, want[i].type) << i;
    EXPECT_EQ(pages[i].stamp1, want[i].stamp1) << i;
    EXPECT_EQ(pages[i].stamp2, want[i].stamp2) << i;
    EXPECT_EQ(pages[i].lengths, want[i].lengths) << i;
    EXPECT_EQ(pages[i].endpoints, want[i].endpoints) << i;
  }
}

// Whole tuples of every end the alignment leaves, one filling its page to
// the last byte before the slots, then one of no bytes that no longer fits:
// every byte of each page as the page's own writer lays it out.
TEST_F(NetStreamTest, WholeTuplesFillAPageExactlyAsThePageWritesThem) {
  // After 1, 2, 3 and 5 bytes at 0, 4, 8 and 12 the next record starts at 20
  // with 8168 - 4 * 4 - 20 = 8132 bytes left for it.
  const std::vector<std::vector<uint32_t>> want = {{1, 2, 3, 5, 8132}, {0, 1}};
  {
    // Freed blocks are reused: the stream's pages start out dirty.
    std::vector<std::unique_ptr<Buffer>> dirty;
    for (int i = 0; i < 8; ++i) {
      dirty.push_back(std::make_unique<Buffer>(NetPage::kSize));
      std::memset(dirty.back()->start(), 0xAB, NetPage::kSize);
    }
  }
  int seed = 0;
  const std::vector<SailedBytes> sailed = sail(*this, *cs, [&](NetOutputStream& out) {
    // The stream is given a flat run of tuples; the page breaks in want must come from its own
    // decision of what fits. The first page ends at 20 + 8132 = 8152, just where its five slots
    // begin, so even an empty tuple finds no room for its slot.
    for (const auto& page : want)
      for (uint32_t len : page) ASSERT_EQ(out.putTuple(tupleOf(pattern(len, ++seed))), 0);
    ASSERT_EQ(out.close(), 0);
  });
  ASSERT_EQ(sailed.size(), want.size());
  // Restarted so that the expected pages draw the same patterns in the same order as the sender
  // did.
  seed = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    // Not zeroed: the page's writer zeroes gaps and free bytes itself.
    Bytes expected(NetPage::kSize, 0xAB);
    NetPage p(expected.data());
    p.setAlignment(4);
    p.clear();
    for (uint32_t len : want[i]) {
      void* at = nullptr;
      ASSERT_EQ(p.write(at, len, 0, 4), 0);
      const Bytes r = pattern(len, ++seed);
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!r.empty()) std::memcpy(at, r.data(), r.size());
    }
    p.setType(i + 1 == want.size() ? NetPage::kLast : NetPage::kData);
    p.setStamp2(4);
    // Comes after the last record, when it is settled which bytes stay free. The comparison covers
    // all of the page, so a leftover 0xAB on either side would show.
    p.zeroFree();
    EXPECT_EQ(sailed[i].bytes, expected) << "page " << i;
  }
}

// Each 8168-byte tuple fills a page, which stays with the sender until the next tuple needs room.
// The second and third puts thus send pages 1 and 2 on credit, and close has to wait before it can
// send the third.
TEST_F(NetStreamTest, AnOpeningPageCarriesTheFlowEndpointAndCostsNoCredit) {
  for (bool opening : {false, true}) {
    Endpoint r = make();
    const uint32_t before = NetOutputStream::snet_write_cnt;
    bool finished = false;
    fn_thread_t sender([&] {
      NetOutputStream out(*cs);
      ASSERT_EQ(out.open(r, 0, opening), 0);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(out.putTuple(tupleOf(pattern(8168, i))), 0);
      ASSERT_EQ(out.close(), 0);
      finished = true;
    });
    W_COERCE(sender.fork());
    // Yields rather than joins: the sender cannot finish before a receiver exists, so a wait here
    // would hang.
    for (int i = 0; i < 50; ++i) sthread_t::yield();
    // Two data pages on credit (and the opening page); the third waits.
    EXPECT_EQ(NetOutputStream::snet_write_cnt - before, opening ? 3u : 2u) << opening;
    EXPECT_FALSE(finished);
    NetInputStream in(r, 1, 1);
    EXPECT_EQ(drain(in).size(), 3u) << opening;
    EXPECT_TRUE(finished);
    W_COERCE(sender.wait());
  }
}

// The stream expects two ends from three possible senders, so it may finish while sender 0 is
// still open. Sender 1's tuple is complete with its third piece, 8168 + 8168 + 3664 = 20000, and
// so comes out after the three small ones of sender 2 that arrived in between.
TEST_F(NetStreamTest, SplitRecordsInterleavedWithAnotherSender) {
  Endpoint r = make();
  Endpoint f0 = make(), f1 = make(), f2 = make();
  NetInputStream in(r, 2, 3);
  const Bytes big = pattern(20000, 1);
  auto piece = [&](uint32_t from, uint32_t n) {
    return Bytes(big.begin() + from, big.begin() + from + n);
  };
  send(r, {NetPage::kOpening, 0, 0, {}}, &f0);  // sender 0 flows and never ends
  send(r, {NetPage::kData, 1, 20000, {piece(0, 8168)}}, &f1);
  send(r, {NetPage::kData, 2, 0, {pattern(5, 20), pattern(6, 21)}}, &f2);
  send(r, {NetPage::kData, 1, 0, {piece(8168, 8168)}});
  send(r, {NetPage::kData, 2, 0, {pattern(7, 22)}});
  send(r, {NetPage::kData, 1, 0, {piece(16336, 3664), pattern(8, 23)}});
  send(r, {NetPage::kLast, 2, 0, {pattern(9, 24)}});
  send(r, {NetPage::kLast, 1, 0, {}});
  const std::vector<Bytes> got = drain(in);
  const std::vector<Bytes> want = {pattern(5, 20), pattern(6, 21), pattern(7, 22), big,
                                   pattern(8, 23), pattern(9, 24)};
  EXPECT_EQ(got, want);
  EXPECT_EQ(in.ended(), 2u);
  EXPECT_EQ(in.status(0), NetInputStream::kFlowing);
  EXPECT_EQ(next(f2), "000100020002") << "sender 2's two data pages were paid for";
  // The first message is a grant for two pages, although sender 1 sent three data pages; its third
  // is not part of this grant.
  EXPECT_EQ(next(f1), "000100010002");
  EXPECT_EQ(in.close(), 0);
  EXPECT_TRUE(nothingWaits(f0)) << "no stop: the expected senders ended";
  // Once the stream is closed it has no state for a sender, and status gives -1.
  EXPECT_EQ(in.status(0), -1);
}

// Batches come from one page at a time, each tuple of a batch still whole
// when the batch is read; a split record comes alone.
TEST_F(NetStreamTest, BatchesHandOutAPagesWholeRecordsThatStayValidTogether) {
  Endpoint r = make();
  Endpoint f1 = make(), f2 = make();
  NetInputStream in(r, 2, 2);
  const Bytes big = pattern(9000, 3);
  std::vector<Bytes> six;
  // Six records against a batch limit of four: the first batch is cut by the limit, the second by
  // the end of the page, though two places are still free and another page is waiting.
  for (int i = 0; i < 6; ++i) six.push_back(pattern(10 + i, 40 + i));
  send(r, {NetPage::kData, 0, 0, six}, &f1);
  send(r, {NetPage::kData, 1, 9000, {Bytes(big.begin(), big.begin() + 8168)}}, &f2);
  send(r, {NetPage::kLast, 0, 0, {pattern(3, 50)}});
  // The remaining 832 bytes complete the 9000-byte tuple. The whole record behind them on the same
  // page has to wait for the next batch.
  send(r, {NetPage::kLast, 1, 0, {Bytes(big.begin() + 8168, big.end()), pattern(4, 51)}});
  std::vector<std::vector<Bytes>> batches;
  for (;;) {
    Tuple ts[4];
    // Starts at a value no batch can have, so the check at the end proves that the call sets it to
    // 0.
    unsigned n = 99;
    bool eof = false;
    ASSERT_EQ(in.getNextTuples(ts, 4, n, eof), 0);
    if (eof) {
      EXPECT_EQ(n, 0u);
      break;
    }
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 4u);
    std::vector<Bytes> b;
    for (unsigned i = 0; i < n; ++i) b.push_back(bytesOf(ts[i]));
    batches.push_back(b);
  }
  const std::vector<std::vector<Bytes>> want = {{six[0], six[1], six[2], six[3]},
                                                {six[4], six[5]},
                                                {pattern(3, 50)},
                                                {big},
                                                {pattern(4, 51)}};
  EXPECT_EQ(batches, want);
  EXPECT_EQ(in.close(), 0);
}

TEST_F(NetStreamTest, TheEndComesWithTheLastExpectedLastPage) {
  Endpoint r = make();
  Endpoint f[3] = {make(), make(), make()};
  NetInputStream in(r, 3, 3);
  send(r, {NetPage::kLast, 0, 0, {pattern(3, 0)}}, &f[0]);
  send(r, {NetPage::kLast, 2, 0, {}}, &f[2]);
  send(r, {NetPage::kData, 1, 0, {pattern(3, 1)}}, &f[1]);
  Tuple t;
  // Starts true to show that a successful read clears it.
  bool eof = true;
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_FALSE(eof);
  EXPECT_EQ(bytesOf(t), pattern(3, 0)) << "a last page's records come out before it counts";
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_EQ(bytesOf(t), pattern(3, 1)) << "two last pages do not end a stream of three";
  EXPECT_EQ(in.lastSender, 1);
  // A repeated last page counts once.
  send(r, {NetPage::kLast, 2, 0, {pattern(2, 9)}});
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_EQ(bytesOf(t), pattern(2, 9));
  send(r, {NetPage::kData, 1, 0, {pattern(3, 7)}});
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  ASSERT_FALSE(eof) << "sender 2's second last page did not end the stream";
  EXPECT_EQ(bytesOf(t), pattern(3, 7));
  send(r, {NetPage::kLast, 1, 0, {}});
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof) << "and on every later read";
}

TEST_F(NetStreamTest, AnAbortedStreamRefusesReadsAndStopsItsSenders) {
  Endpoint r = make();
  Endpoint f = make();
  NetInputStream in(r, 2, 2);
  send(r, {NetPage::kData, 0, 0, {pattern(4, 0)}}, &f);
  // Senders of this stream are 0 and 1; an abort may also carry 2, the number of senders.
  ASSERT_EQ(NetStream::abort_stream(r, 2), 0) << "id n is accepted";
  Tuple t;
  bool eof = false;
  // The data page arrived ahead of the abort, so its tuple is still handed out; the failure starts
  // with the next read and stays.
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_EQ(in.getNextTuple(t, eof), tarvINSTREAM_DIED);
  EXPECT_EQ(in.getNextTuple(t, eof), tarvINSTREAM_DIED);
  NetPage* p = nullptr;
  EXPECT_EQ(in.getPage(p, eof), tarvINSTREAM_DIED);
  EXPECT_EQ(in.close(), 0);
  EXPECT_EQ(next(f), "000200000000") << "the flowing sender is stopped";
  // An abort to a dead receiver counts as sent.
  Endpoint gone = make();
  kill(gone);
  EXPECT_EQ(NetStream::abort_stream(gone, 0), 0);
}

TEST_F(NetStreamTest, ADeadSenderCountsAsEndedOnce) {
  // Sender 0 dies after its data; sender 1 ends, then dies, while sender 2
  // still sends: the stream waits for sender 2.
  Endpoint r = make();
  Endpoint f[3] = {make(), make(), make()};
  NetInputStream in(r, 3, 3);
  send(r, {NetPage::kData, 0, 0, {pattern(4, 0)}}, &f[0]);
  send(r, {NetPage::kLast, 1, 0, {}}, &f[1]);
  send(r, {NetPage::kData, 2, 0, {pattern(4, 2)}}, &f[2]);
  std::vector<Bytes> got;
  Tuple t;
  bool eof = false;
  // Two reads take the stream past all three pages, including sender 1's empty last page, so it
  // knows the three flow endpoints before two of them are killed.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    got.push_back(bytesOf(t));
  }
  kill(f[0]);
  kill(f[1]);
  // One dead and one ended sender make two of three. If sender 1's death counted on top of its
  // last page, the total would be three and this tuple would not come out.
  send(r, {NetPage::kData, 2, 0, {pattern(5, 2)}});
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  ASSERT_FALSE(eof) << "a sender that ended and then died is not counted twice";
  got.push_back(bytesOf(t));
  EXPECT_EQ(in.status(0), NetInputStream::kDead);
  send(r, {NetPage::kLast, 2, 0, {}});
  ASSERT_EQ(in.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(got, (std::vector<Bytes>{pattern(4, 0), pattern(4, 2), pattern(5, 2)}));
  EXPECT_EQ(in.close(), 0);
}

TEST_F(NetStreamTest, ASenderDeadBeforeItsFlowCountsAsEnded) {
  Endpoint r = make();
  Endpoint f = make();
  // Killed before the page is sent, so the endpoint is already dead when it arrives. The status is
  // kDeadEarly here, against kDead for a sender that dies while flowing.
  kill(f);
  NetInputStream in(r, 1, 1);
  send(r, {NetPage::kData, 0, 0, {pattern(4, 0)}}, &f);
  EXPECT_TRUE(drain(in).empty()) << "its page is emptied and ends it";
  EXPECT_EQ(in.status(0), NetInputStream::kDeadEarly);
}

TEST_F(NetStreamTest, HostilePagesFailTheirStreamOnly) {
  struct Case {
    const char* what;
    std::function<void(NetStreamTest&, const Endpoint& r, const Endpoint& f)> send;
    // Set for the cases whose fault shows just when the reader expects an object id in front of
    // the tuple.
    bool withOids = false;
  };
  // Starts from a good page of sender 0, so the size or the edited field is the one thing wrong
  // with it. The box stays empty because sender 0's flow endpoint came earlier.
  auto raw = [](uint32_t size, std::function<void(Bytes&)> edit) {
    return [size, edit](NetStreamTest& self, const Endpoint& r, const Endpoint&) {
      std::unique_ptr<Buffer> b(build({NetPage::kData, 0, 0, {pattern(12, 0)}}));
      // A page cut short or grown by zeros to size bytes.
      Bytes bytes(size, 0);
      std::memcpy(bytes.data(), b->start(), std::min<size_t>(size, NetPage::kSize));
      edit(bytes);
      EndpointBox box(16);
      self.sendBytes(r, bytes, box);
    };
  };
  // Overwrites one 16-bit big-endian field at a byte offset of an otherwise good page.
  auto field = [&](int32_t at, uint16_t v) {
    return raw(NetPage::kSize, [at, v](Bytes& b) { w_be::store16(b.data() + at, v); });
  };
  auto page = [](Crafted c, bool withFlow = false) {
    return [c, withFlow](NetStreamTest& self, const Endpoint& r, const Endpoint& f) {
      self.send(r, c, withFlow ? &f : nullptr);
    };
  };
  // Parentheses, not braces: 8168 bytes of value 1, a full page's record.
  const Bytes piece(8168, 1);
  // The stream is opened for two senders, so ids 0 and 1 are valid and 2 is the first that is not,
  // while an abort may still carry 2 and fails from 3. A count of 3000 would need 12000 bytes of
  // slots, more than a page has.
  const std::vector<Case> cases = {
      {"short page", raw(8191, [](Bytes&) {})},
      {"long page", raw(8193, [](Bytes&) {})},
      {"alignment 0", field(NetPage::kAlign, 0)},
      {"type 7", field(NetPage::kType, 7)},
      {"count beyond the page", field(NetPage::kCount, 3000)},
      {"record past the end", field(NetPage::kSlot0 + 2, 500)},
      {"stream id n", page({NetPage::kData, 2, 0, {pattern(3, 0)}})},
      {"stream id -1", page({NetPage::kData, -1, 0, {pattern(3, 0)}})},
      {"last page of id n", page({NetPage::kLast, 2, 0, {}})},
      {"first piece beyond its total", page({NetPage::kData, 0, 100, {piece}})},
      {"a second piece beyond the total",
       [piece](NetStreamTest& self, const Endpoint& r, const Endpoint&) {
         self.send(r, {NetPage::kData, 0, 9000, {piece}});
         // The first piece fits its total of 9000; the second would bring the tuple to 16336
         // bytes.
         self.send(r, {NetPage::kData, 0, 0, {piece}});
       }},
      {"a later piece with a total",
       [piece](NetStreamTest& self, const Endpoint& r, const Endpoint&) {
         self.send(r, {NetPage::kData, 0, 30000, {piece}});
         // 16336 of 30000 bytes would fit, so the total repeated on a continuing page is all that
         // is wrong.
         self.send(r, {NetPage::kData, 0, 30000, {piece}});
       }},
      {"a record shorter than its object id", page({NetPage::kData, 0, 0, {pattern(19, 0)}}), true},
      {"a split total below the object id", page({NetPage::kData, 0, 10, {pattern(8, 0)}}), true},
      {"a second flow endpoint", page({NetPage::kData, 0, 0, {pattern(3, 0)}}, true)},
      {"an abort page with endpoints", page({NetPage::kAbort, 0, 0, {}}, true)},
      {"an abort id above n", page({NetPage::kAbort, 3, 0, {}})},
      {"a death notice of another id", page({NetPage::kDeath, 0, 0, {}}, true)},
      {"a death notice for no sender",
       [](NetStreamTest& self, const Endpoint& r, const Endpoint&) {
         // A live port that no sender of this stream has announced as its flow endpoint.
         Endpoint stranger = self.make();
         self.send(r, {NetPage::kDeath, 2, 0, {}}, &stranger);
       }},
      {"a flow endpoint outside slot 0",
       [](NetStreamTest&, const Endpoint& r, const Endpoint& f) {
         // Sender 1 has no flow endpoint yet, so a first one from it would be welcome in slot 0;
         // here the slot alone is wrong.
         std::unique_ptr<Buffer> b(build({NetPage::kData, 1, 0, {pattern(3, 0)}}));
         EndpointBox box(16);
         W_COERCE(box.set(3, f));
         W_COERCE(r.send(*b, box));
       }},
      {"our own endpoint as a flow endpoint",
       [](NetStreamTest& self, const Endpoint& r, const Endpoint&) {
         self.send(r, {NetPage::kData, 1, 0, {pattern(3, 0)}}, &r);
       }},
  };
  for (const Case& c : cases) {
    Endpoint r = make();
    Endpoint f = make();
    // Taken before the stream sees the port, as the figure to come back to after close.
    const uint32_t fRefs = f.refs();
    NetInputStream in(r, 2, 2);
    // Sender 0 is flowing; its first record is good, object id or not.
    send(r, {NetPage::kData, 0, 0, {pattern(24, 0)}}, &f);
    c.send(*this, r, f);
    Tuple t;
    TV_Oid oid;
    bool eof = false;
    auto read = [&] {
      return c.withOids ? in.getNextTupleNoid(t, oid, eof) : in.getNextTuple(t, eof);
    };
    ASSERT_EQ(read(), 0) << c.what;
    EXPECT_EQ(t.length(), c.withOids ? 4u : 24u) << c.what;
    int rc = read();
    // Bounded, so a page that is wrongly accepted fails the check below instead of keeping the
    // loop going.
    for (int i = 0; i < 3 && rc == 0 && !eof; ++i) rc = read();
    EXPECT_EQ(rc, tarvNET_READ_ERROR) << c.what;
    EXPECT_EQ(read(), tarvNET_READ_ERROR) << c.what << ": failed for good";
    EXPECT_TRUE(in.failed()) << c.what;
    EXPECT_EQ(in.close(), 0) << c.what;
    // Grants may stand ahead of it, so the stop is looked for as the last message and not as the
    // first.
    const std::vector<std::string> flow = waiting(f);
    EXPECT_TRUE(!flow.empty() && flow.back() == "000200000000")
        << c.what << ": the flowing sender is stopped";
    EXPECT_EQ(f.refs(), fRefs) << c.what << ": every reference went back";
  }
  // The process and a fresh stream go on.
  Endpoint r = make();
  NetInputStream in(r, 1, 1);
  // A stream whose one page is its last needs no flow endpoint, as there is nothing more to grant.
  send(r, {NetPage::kLast, 0, 0, {pattern(4, 4)}});
  EXPECT_EQ(drain(in), std::vector<Bytes>{pattern(4, 4)});
}

TEST_F(NetStreamTest, PagesForCallersThatReadRecordsThemselves) {
  Endpoint r = make();
  Endpoint f = make();
  NetInputStream in(r, 1, 1);
  send(r, {NetPage::kData, 0, 0, {pattern(3, 1), pattern(5, 2)}}, &f);
  send(r, {NetPage::kLast, 0, 0, {pattern(7, 3)}});
  std::vector<Bytes> got;
  for (;;) {
    NetPage* p = nullptr;
    bool eof = false;
    // Gives the same page again while it has unread records: the first two calls serve the two
    // records of the first page, and the third moves on to the last page.
    ASSERT_EQ(in.getPage(p, eof), 0);
    if (eof) break;
    void* at = nullptr;
    unsigned len = 0, s1 = 0, s2 = 0;
    ASSERT_EQ(p->read(at, len, s1, s2), 0);
    EXPECT_EQ(s2, 0u);
    got.emplace_back(static_cast<unsigned char*>(at), static_cast<unsigned char*>(at) + len);
  }
  EXPECT_EQ(got, (std::vector<Bytes>{pattern(3, 1), pattern(5, 2), pattern(7, 3)}));
  EXPECT_EQ(in.close(), 0);
}

// Tuples and a caller's own page reads take turns on one position: every
// record comes once, in order, on a page of whole records too.
TEST_F(NetStreamTest, TuplesAndPageReadsShareOnePosition) {
  Endpoint r = make();
  Endpoint f = make();
  NetInputStream in(r, 1, 1);
  send(r, {NetPage::kData, 0, 0, {pattern(3, 1), pattern(5, 2), pattern(7, 3)}}, &f);
  send(r, {NetPage::kLast, 0, 0, {pattern(4, 4), pattern(6, 5)}});
  std::vector<Bytes> got;
  const auto byTuple = [&] {
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    ASSERT_FALSE(eof);
    got.push_back(bytesOf(t));
  };
  const auto byPage = [&] {
    NetPage* p = nullptr;
    bool eof = false;
    ASSERT_EQ(in.getPage(p, eof), 0);
    ASSERT_FALSE(eof);
    void* at = nullptr;
    unsigned len = 0, s1 = 0, s2 = 0;
    ASSERT_EQ(p->read(at, len, s1, s2), 0);
    got.emplace_back(static_cast<unsigned char*>(at), static_cast<unsigned char*>(at) + len);
  };
  // The fourth read crosses to the second page through getPage, and the fifth takes that page's
  // remaining record as a tuple, so both ways of reading are tried in mid-page and after a page
  // change.
  byTuple();
  byPage();
  byTuple();
  byPage();
  byTuple();
  EXPECT_EQ(got, (std::vector<Bytes>{pattern(3, 1), pattern(5, 2), pattern(7, 3), pattern(4, 4),
                                     pattern(6, 5)}));
  EXPECT_TRUE(drain(in).empty());
  EXPECT_EQ(in.close(), 0);
}

TEST_F(NetStreamTest, AStopIsNoticedWhenTheCreditIsUsedUp) {
  Endpoint r = make();
  NetOutputStream out(*cs, r, 0);
  Buffer opening(NetPage::kSize);
  EndpointBox box(16);
  // Opening the output stream already sent a page, whose box holds the flow endpoint in slot 0.
  // Taking it by hand lets the test answer as a receiver would.
  W_COERCE(r.receive(opening, box));
  Endpoint flow;
  W_COERCE(box.get(0, flow));
  {
    // The stop is waiting at the flow port before the first put, so the sender finds it without
    // blocking and the test gets by with one thread.
    ReceiveFlow rf(flow, 0);
    ASSERT_FALSE(rf.stop().is_error());
  }
  W_COERCE(flow.release());
  std::vector<int> results;
  // The first put just fills a page, the next two send pages 1 and 2, and the fourth needs a third
  // credit and meets the stop. The fifth is refused because the stream is dead.
  for (int i = 0; i < 5; ++i) results.push_back(out.putTuple(tupleOf(pattern(8168, i))));
  // Pages 1 and 2 go on credit; the page that needs more finds the stop.
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, tarvSM_ERROR, tarvOUTSTREAM_DIED}));
  EXPECT_EQ(out.close(), 0) << "a dead stream closes without a last page";
}

TEST_F(NetStreamTest, SetUpLimits) {
  Endpoint r = make();
  NetInputStream none(r, 0, 3);
  ASSERT_EQ(none.openResult(), 0);
  Tuple t;
  bool eof = false;
  EXPECT_EQ(none.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof) << "expected 0 ends at once";
  EXPECT_EQ(none.open(r, 1, 1), tarvINSTREAM_OPEN);
  NetInputStream many;
  // A stream takes at most 32767 senders, numbered from 0, so the highest id an output stream
  // accepts is 32766, as checked below. The refused open leaves the stream closed, and the read
  // after it says so.
  EXPECT_EQ(many.open(r, 1, 32768), tarvINCOMPAT_PARTITIONS);
  EXPECT_EQ(many.getNextTuple(t, eof), tarvINSTREAM_NOT_OPEN);
  NetInputStream most;
  EXPECT_EQ(most.open(r, 1, 32767), 0);
  EXPECT_EQ(many.open(Endpoint(), 1, 1), tarvINSTREAM_NOT_OPEN) << "no endpoint";
  NetOutputStream out(*cs);
  EXPECT_EQ(out.putTuple(t), tarvOUTSTREAM_NOT_OPEN);
  EXPECT_EQ(out.open(Endpoint(), 0, false), tarvOUTSTREAM_NOT_OPEN) << "no receiver";
  EXPECT_EQ(out.open(r, 32767, false), tarvINCOMPAT_PARTITIONS);
  EXPECT_EQ(out.open(r, 32766, false), 0);
  EXPECT_EQ(out.open(r, 1, false), tarvOUTSTREAM_OPEN);
  // Closed before any data page: a last page without the flow endpoint.
  ASSERT_EQ(out.close(), 0);
  Buffer got(NetPage::kSize);
  EndpointBox box(16);
  // None of the opens above put a page on this port, so the first message is the one that close
  // sent.
  W_COERCE(r.receive(got, box));
  EXPECT_EQ(box.count(), 0u);
  EXPECT_EQ(NetPage(got.start()).type(), NetPage::kLast);
  EXPECT_EQ(NetPage(got.start()).stamp2(), 32766);
}

TEST_F(NetStreamTest, ASenderWhoseReceiverDiedFailsAndReleasesIt) {
  Endpoint r = make();
  const uint32_t refs = r.refs();
  NetOutputStream out(*cs, r, 0);
  EXPECT_EQ(r.refs(), refs + 2) << "the stream's and the flow's";
  kill(r);
  // A new baseline after the kill, so the last check measures what the stream itself gives back
  // from here on.
  const uint32_t killed = r.refs();
  std::vector<int> results;
  // The first tuple stays in the stream's page and succeeds though the port is already dead; the
  // second has to send that page and gets the error.
  for (int i = 0; i < 5; ++i) results.push_back(out.putTuple(tupleOf(pattern(8168, i))));
  // The first page out finds the port dead: that call fails, the next ones
  // are refused.
  EXPECT_EQ(results, (std::vector<int>{0, tarvSM_ERROR, tarvOUTSTREAM_DIED, tarvOUTSTREAM_DIED,
                                       tarvOUTSTREAM_DIED}));
  EXPECT_TRUE(out.dead());
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(r.refs(), killed - 1) << "the stream let go of the receiver";
}

}  // namespace net_stream_tests
}  // namespace
