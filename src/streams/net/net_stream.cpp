// The network tuple streams: pages out under credit, pages in with their
// checks, reassembly, control pages and the end of the stream.
#include "net_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "comm_system.h"
#include "statement_stop.h"
#include "stream_errors.h"

uint32_t NetOutputStream::snet_write_cnt = 0;
uint32_t NetOutputStream::snet_write_size = 0;
uint32_t NetInputStream::snet_read_cnt = 0;
uint32_t NetInputStream::snet_read_size = 0;

NetStream::~NetStream() {
  delete buffer;
  endpoint = Endpoint();
}

Buffer* NetStream::newPage(NetPage& page) {
  auto* b = new Buffer(NetPage::kSize);
  // Not cleared here: the trailer is written now, each record's gap as it
  // is written, and the free bytes before the page goes out (zeroFree).
  page = NetPage(b->start());
  page.setAlignment(4);
  page.clear();
  return b;
}

int NetStream::abort_stream(Endpoint& receiver, unsigned id) {
  NetPage page;
  Buffer* b = newPage(page);
  page.setType(NetPage::kAbort);
  page.setStamp2(id);
  page.zeroFree();
  EndpointBox box(16);
  w_rc_t rc = receiver.send(*b, box);
  delete b;
  if (rc.is_error() && rc.err_num() != ocommDEAD) return STREAM_SM_FAILED(rc);
  return 0;
}

// ---- output

NetOutputStream::NetOutputStream(CommSystem& cs, const Endpoint& receiver, unsigned id)
    : OutputStream(kNetStream), _flow(cs) {
  open(receiver, id, true);
}

NetOutputStream::NetOutputStream(CommSystem& cs) : OutputStream(kNetStream), _flow(cs) {}

NetOutputStream::~NetOutputStream() {
  if (isOpen) close();
  releaseReceiver();
}

void NetOutputStream::releaseReceiver() {
  if (!_holdsReceiver) return;
  _holdsReceiver = false;
  W_COERCE(endpoint.release());
}

int NetOutputStream::open(const Endpoint& receiver, unsigned id, bool sendOpening) {
  // One stream serves one receiver for its whole life.
  if (isOpen || _flow.farEnd().is_valid())
    return STREAM_REPORT(tarvOUTSTREAM_OPEN, "opening a network output stream twice");
  if (id >= kMaxSenders)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "stream id ", id, " out of range");
  // An operator message may name no endpoint where a consumer's should be.
  if (!receiver.is_valid())
    return STREAM_REPORT(tarvOUTSTREAM_NOT_OPEN, "a network output stream without a receiver");
  isOpen = 1;
  endpoint = receiver;
  W_COERCE(endpoint.acquire());
  _holdsReceiver = true;
  _id = id;
  _dead = false;
  _closed = false;
  _flow.setFarEnd(endpoint);
  if (!sendOpening) return 0;
  buffer = newPage(page);
  page.setType(NetPage::kOpening);
  page.setStamp2(_id);
  page.zeroFree();
  EndpointBox box(16);
  if (!_flowSent) W_COERCE(box.set(0, _flow.flowEndpoint()));
  w_rc_t rc = endpoint.send_buffer(buffer, box);
  if (!rc.is_error()) {
    _flowSent = true;
  } else if (rc.err_num() == ocommDEAD) {
    _dead = true;
  }
  delete buffer;  // null once sent
  buffer = nullptr;
  page = NetPage();
  countPage();
  return 0;
}

void NetOutputStream::holdFill() {
  // A page holding a split record's first piece (first stamp not 0) is
  // full: nothing is appended to it.
  const bool whole = buffer != nullptr && isOpen && !_dead;
  _fill = whole ? page.bytes() : nullptr;
  _fillCount = whole ? page.count() : 0;
  _fillEnd = whole ? page.end() : 0;
}

int NetOutputStream::flush() {
  EndpointBox box(16);
  const bool carriesFlow = !_flowSent && page.type() != NetPage::kLast;
  if (carriesFlow) W_COERCE(box.set(0, _flow.flowEndpoint()));
  page.setStamp2(_id);
  page.zeroFree();
  w_rc_t rc = _flow.ok();
  if (!rc.is_error()) rc = endpoint.send_buffer(buffer, box);
  if (rc.is_error()) {
    if (rc.err_num() == ocommDEAD || _flow.dead()) _dead = true;
    // Given up with its statement: the stop's reason, as a check gives it.
    if (_flow.givenUp())
      if (int e = statement_given_up()) return STREAM_CALLED(e);
    return STREAM_SM_FAILED(rc);
  }
  if (carriesFlow) _flowSent = true;
  buffer = nullptr;
  page = NetPage();
  countPage();
  _flow.spend();
  return 0;
}

int NetOutputStream::putRecord(const uint8_t* oid, const unsigned char* body, uint32_t len) {
  dropFill();
  if (!isOpen) return STREAM_REPORT(tarvOUTSTREAM_NOT_OPEN, "writing a network stream");
  if (_dead) return STREAM_REPORT(tarvOUTSTREAM_DIED, "writing a network stream");
  const uint32_t head = oid != nullptr ? TV_Oid::kStoredLen : 0;
  const uint32_t total = head + len;
  uint32_t done = 0;
  for (;;) {
    const uint32_t n = total - done;
    int start = 0;
    int room = buffer != nullptr ? page.data_region(start) : -1;
    if (buffer != nullptr && (room < 0 || static_cast<uint32_t>(room) < n)) {
      if (int rc = flush()) return STREAM_CALLED(rc);
    }
    if (buffer == nullptr) {
      buffer = newPage(page);
      room = page.data_region(start);
    }
    const auto free = static_cast<uint32_t>(room);
    const uint32_t piece = std::min(n, free);
    const uint32_t stamp1 = done == 0 && piece < n ? total : 0;
    uint8_t* to = page.writeAt(start, piece, stamp1, _id);
    // The piece covers bytes [done, done + piece) of object id then body.
    uint32_t from = done, left = piece;
    if (from < head) {
      const uint32_t k = std::min(head - from, left);
      std::memcpy(to, oid + from, k);
      to += k;
      from += k;
      left -= k;
    }
    if (left > 0) std::memcpy(to, body + (from - head), left);
    done += piece;
    if (done == total) break;
  }
  ++tupleCount;
  byteCount += len;
  holdFill();
  return 0;
}

int NetOutputStream::putTuple(const Tuple& t, bool) {
  if (int rc = putTuple(t)) return STREAM_CALLED(rc);
  return 0;
}

int NetOutputStream::putTupleNoid(const Tuple& t, const TV_Oid& oid) {
  uint8_t id[TV_Oid::kStoredLen];
  oid.toBytes(id);
  return putRecord(id, t.body(), t.length());
}

int NetOutputStream::close() {
  dropFill();
  if (_dead) {
    delete buffer;
    buffer = nullptr;
    page = NetPage();
    isOpen = 0;
    releaseReceiver();
    return 0;
  }
  if (_closed || !isOpen) return 0;
  _closed = true;
  if (buffer == nullptr) buffer = newPage(page);
  page.setType(NetPage::kLast);
  if (int rc = flush()) return STREAM_CALLED(rc);
  isOpen = 0;
  releaseReceiver();
  return 0;
}

// ---- input

NetInputStream::NetInputStream(const Endpoint& ep, int expected, unsigned senders) {
  _openResult = open(ep, expected < 0 ? 0 : static_cast<unsigned>(expected), senders);
}

NetInputStream::NetInputStream() = default;

NetInputStream::~NetInputStream() {
  // Also a stream a derived class opened and left unreadable.
  if (!_closed) close();
  delete _notice;
}

int NetInputStream::open(const Endpoint& ep, unsigned expected, unsigned senders) {
  if (isOpen || !_closed)
    return STREAM_REPORT(tarvINSTREAM_OPEN, "opening a network input stream twice");
  if (!ep.is_valid())
    return STREAM_REPORT(tarvINSTREAM_NOT_OPEN, "a network input stream without an endpoint");
  if (senders > kMaxSenders)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, senders, " senders, more than ids can name");
  if (int rc = resetBuffers(senders)) return STREAM_CALLED(rc);
  endpoint = ep;
  W_COERCE(endpoint.acquire());
  _n = senders;
  _expected = expected;
  _ended = 0;
  _aborted = _failed = _closed = false;
  _assembled.assign(_n, 0);
  _expectedLen.assign(_n, 0);
  _underway.assign(_n, false);
  _oid.assign(_n, TV_Oid::null);
  _board.assign(_n + 1, Entry());
  delete _notice;
  NetPage notice;
  _notice = newPage(notice);
  notice.setType(NetPage::kDeath);
  notice.setStamp2(_n);
  notice.zeroFree();
  lastSender = -1;
  return 0;
}

void NetInputStream::dropPage() {
  _fastNext = _fastEnd = 0;
  _heldCounts = false;
  delete buffer;
  buffer = nullptr;
  page = NetPage();
}

int NetInputStream::fail(const char* what, EndpointBox* box) {
  if (box != nullptr) {
    box->release();
    box->clear();
  }
  dropPage();
  _failed = true;
  return STREAM_REPORT(tarvNET_READ_ERROR, "network input stream: ", what);
}

void NetInputStream::discard() {
  if (buffer == nullptr) return;
  const int32_t s = page.stamp2();
  const bool counts = _heldCounts;
  dropPage();
  if (!counts) return;
  ++_board[s].finished;
  settle(static_cast<unsigned>(s));
}

void NetInputStream::settle(unsigned s) {
  if (s >= _n || s >= _board.size()) return;
  Entry& e = _board[s];
  if (e.flow == nullptr) return;
  // Pages of one sender come, and are given up, in the order it sent them.
  const uint32_t held = heldFrom(s);
  const uint32_t upTo =
      held == kNothingHeld ? e.finished : (held > 0 ? std::min(e.finished, held - 1) : 0);
  for (; e.paid < upTo; ++e.paid) e.flow->count();
  while (e.flow->pending() >= flow_msg::kGrantPages) {
    w_rc_t rc = e.flow->check();
    if (!rc.is_error()) continue;
    if (rc.err_num() == ocommDEAD) {
      promote(s, kDead);
    } else {
      // The grant could not go; the sender then waits for credit until its
      // receiver closes, which stops it.
      STREAM_SM_FAILED(rc);
    }
    return;
  }
}

int NetInputStream::fill() {
  _heldCounts = false;
  Buffer* b = nullptr;
  EndpointBox box(16);
  Origin from;
  w_rc_t rc = endpoint.receive_buffer(b, box, &from);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  ++snet_read_cnt;
  ++snet_read_size;
  buffer = b;
  if (b->size() != NetPage::kSize) return fail("a page that is not 8192 bytes long", &box);
  page = NetPage(b->start());
  if (!page.wellFormed()) return fail("a page whose trailer or slots are out of range", &box);
  page.reset();
  const int type = page.type();
  if (type != NetPage::kData || box.count() > 0) {
    if (int rc2 = control(box, from)) return rc2;
  }
  if (_aborted) return STREAM_REPORT(tarvINSTREAM_DIED, "reading an aborted network stream");
  const int32_t id = page.stamp2();
  // Control pages became last pages of a sender, or of id n after an abort.
  if (id < 0 || static_cast<unsigned>(id) > _n ||
      (static_cast<unsigned>(id) == _n && type != NetPage::kAbort))
    return fail("a stream id out of range");
  if (static_cast<unsigned>(id) < _n && _board[id].status == kFlowing) {
    _heldCounts = true;
    ++_board[id].received;
  }
  if (static_cast<unsigned>(id) < _n && page.stamp1() == 0 && !_underway[id]) {
    _fastNext = 0;
    _fastEnd = page.count();
    _fastSender = id;
  }
  return 0;
}

int NetInputStream::control(EndpointBox& box, const Origin& from) {
  const int32_t id = page.stamp2();
  const bool sender = id >= 0 && static_cast<unsigned>(id) < _n;
  switch (page.type()) {
    case NetPage::kLast:
      if (!sender) return fail("a last page of a stream id out of range", &box);
      promote(static_cast<unsigned>(id), kEnded);
      break;
    case NetPage::kDeath: {
      // Only the messaging layer of this process delivers notices.
      if (!from.local()) return fail("a death notice from a peer", &box);
      Endpoint dead;
      if (box.get(0, dead).is_error() || static_cast<unsigned>(id) != _n)
        return fail("a death notice without its endpoint or id", &box);
      unsigned s = 0;
      while (s < _n && !(_board[s].flow != nullptr && _board[s].flow->endpoint() == dead)) ++s;
      if (s == _n) {
        std::cerr << "NetInput: can't find dead sender!" << std::endl
                  << "\tDead Endpoint == " << dead << std::endl;
        return fail("a death notice for no sender", &box);
      }
      promote(s, kDead);
      page.setType(NetPage::kLast);
      page.setStamp2(s);
      box.release();
      box.clear();
      break;
    }
    case NetPage::kAbort:
      if (id < 0 || static_cast<unsigned>(id) > _n) return fail("an abort id out of range", &box);
      if (box.count() > 0) return fail("an abort page with endpoints", &box);
      page.clear_payload();
      page.setType(NetPage::kLast);
      page.setStamp2(_n);
      _aborted = true;
      _ended = _n > 0 ? _n - 1 : 0;
      promote(static_cast<unsigned>(id), kEnded);
      break;
    default:
      break;
  }
  if (box.count() == 0) return 0;
  // A sender announcing its flow endpoint, on its opening or first page.
  if (!sender) return fail("a flow endpoint of a stream id out of range", &box);
  Entry& e = _board[id];
  if (e.status == kFlowing || e.flow != nullptr || e.ref.is_valid())
    return fail("a second flow endpoint of one sender", &box);
  Endpoint flow;
  if (box.get(0, flow).is_error()) return fail("a flow endpoint not in slot 0", &box);
  // Anything else the box brought goes back.
  W_COERCE(box.set(0, Endpoint()));
  box.release();
  box.clear();
  w_rc_t rc = flow.notify(endpoint, *_notice);
  if (rc.is_error() && rc.err_num() == ocommDEAD) {
    // The sender died before its flow was established: it counts as ended.
    page.clear_payload();
    page.setType(NetPage::kLast);
    W_COERCE(flow.release());
    promote(static_cast<unsigned>(id), kDeadEarly);
    return 0;
  }
  if (rc.is_error() && rc.err_num() != ocommEXISTS) {
    W_COERCE(flow.release());
    return fail("a flow endpoint that takes no death notice");
  }
  e.flow = new ReceiveFlow(flow, static_cast<unsigned>(id));
  e.ref = flow;
  promote(static_cast<unsigned>(id), kFlowing);
  return 0;
}

bool NetInputStream::senderDone(unsigned s) const {
  if (s >= _n) return true;
  const Entry& e = _board[s];
  if (e.counted) return true;
  // Pages of one sender come in order: once its last came, only the page
  // held now can hold records of it.
  if (e.status < kEnded) return false;
  return buffer == nullptr || page.stamp2() != static_cast<int32_t>(s) || page.records() == 0;
}

int NetInputStream::readLoop(bool& eof) {
  while (buffer == nullptr || page.records() == 0) {
    if (buffer != nullptr && page.type() == NetPage::kLast) {
      const int32_t s = page.stamp2();
      // Each sender ends once, however many last pages it sends.
      if (s >= 0 && static_cast<unsigned>(s) <= _n && !_board[s].counted) {
        _board[s].counted = true;
        ++_ended;
        promote(static_cast<unsigned>(s), kEnded);
      }
    }
    discard();
    if (atEOF()) {
      eof = true;
      return 0;
    }
    if (int rc = fill()) return rc;
  }
  return 0;
}

// A held page of whole records keeps the stream open, not aborted and not
// failed: each of those drops the page. The slot lies within the page and the
// record within its data (wellFormed); what the general path would check of
// it is its length.
inline bool NetInputStream::takeWhole(Tuple& t, TV_Oid* oid) {
  const uint32_t head = oid != nullptr ? TV_Oid::kStoredLen : 0;
  uint8_t* const p = page.bytes();
  const uint32_t slot = w_be::load32(p + NetPage::kSlot0 - 4 * _fastNext);
  const uint32_t off = slot >> 16, len = slot & 0xFFFF;
  if (len < head) return false;
  page.setReadPos(static_cast<int16_t>(++_fastNext));
  if (oid != nullptr) oid->fromBytes(p + off);
  t.setData(p + off + head, len - head);
  lastSender = _fastSender;
  return true;
}

int NetInputStream::read(Tuple& t, TV_Oid* oid, bool& eof) {
  if (!isOpen) return STREAM_REPORT(tarvINSTREAM_NOT_OPEN, "reading a network stream");
  if (_aborted) return STREAM_REPORT(tarvINSTREAM_DIED, "reading an aborted network stream");
  if (_failed) return STREAM_REPORT(tarvNET_READ_ERROR, "reading a failed network stream");
  eof = false;
  const uint32_t head = oid != nullptr ? TV_Oid::kStoredLen : 0;
  for (;;) {
    if (_fastNext < _fastEnd) {
      if (takeWhole(t, oid)) return 0;
      // The general path reads from the page's own position on.
      _fastNext = _fastEnd = 0;
    }
    if (int rc = readLoop(eof)) return rc;
    if (eof) return 0;
    // A page that just came may be one of whole records.
    if (_fastNext < _fastEnd) continue;
    void* at = nullptr;
    unsigned len = 0, total = 0, stamp2 = 0;
    if (int rc = page.read(at, len, total, stamp2)) return STREAM_CALLED(rc);
    const int32_t s = static_cast<int16_t>(stamp2);
    if (s < 0 || static_cast<unsigned>(s) >= _n)
      return fail("a record of a stream id out of range");
    auto* bytes = static_cast<unsigned char*>(at);
    if (total == 0 && !_underway[s]) {
      if (len < head) return fail("a record shorter than its object id");
      if (oid != nullptr) oid->fromBytes(bytes);
      t.setData(bytes + head, len - head);
      lastSender = s;
      return 0;
    }
    if (!_underway[s]) {
      // The first piece of a split record, which holds the object id.
      if (len > total || total < head || len < head)
        return fail("a split record's first piece beyond its total");
      _underway[s] = true;
      _assembled[s] = 0;
      _expectedLen[s] = total - head;
      if (oid != nullptr) _oid[s].fromBytes(bytes);
      bytes += head;
      len -= head;
    } else if (total != 0 || len > _expectedLen[s] - _assembled[s]) {
      return fail("a split record's piece beyond its total");
    }
    const uint32_t need = _assembled[s] + len;
    if (need > capacities[s]) {
      // Grows with the bytes that came, at most to the checked total.
      const uint32_t cap = std::min(_expectedLen[s], std::max(need, 2 * capacities[s]));
      void* grown = std::realloc(buffers[s], cap);
      if (grown == nullptr) throw std::bad_alloc();
      buffers[s] = static_cast<unsigned char*>(grown);
      capacities[s] = cap;
    }
    if (len > 0) std::memcpy(buffers[s] + _assembled[s], bytes, len);
    _assembled[s] = need;
    if (_assembled[s] < _expectedLen[s]) continue;
    _underway[s] = false;
    _assembled[s] = 0;
    _expectedLen[s] = 0;
    if (oid != nullptr) *oid = _oid[s];
    t.setData(buffers[s], need);
    lastSender = s;
    return 0;
  }
}

int NetInputStream::getNextTuple(Tuple& t, bool& eof) {
  // The tuples of a page already here come without a wait.
  if (int rc = statement_check()) return STREAM_CALLED(rc);
  if (_fastNext < _fastEnd && takeWhole(t, nullptr)) {
    eof = false;
    return 0;
  }
  return read(t, nullptr, eof);
}

int NetInputStream::getNextTuples(Tuple* ts, unsigned max, unsigned& n, bool& eof) {
  n = 0;
  if (int rc = statement_check()) return STREAM_CALLED(rc);
  eof = false;
  if (_fastNext >= _fastEnd) {
    if (int rc = read(ts[0], nullptr, eof)) return rc;
    if (eof) return 0;
    // A page of whole records that came for it holds the rest too.
    n = 1;
  }
  while (n < max && _fastNext < _fastEnd && takeWhole(ts[n], nullptr)) ++n;
  if (n == 0) {
    const int rc = read(ts[0], nullptr, eof);
    if (rc == 0 && !eof) n = 1;
    return rc;
  }
  return 0;
}

int NetInputStream::getNextTupleNoid(Tuple& t, TV_Oid& oid, bool& eof) {
  if (_fastNext < _fastEnd && takeWhole(t, &oid)) {
    eof = false;
    return 0;
  }
  return read(t, &oid, eof);
}

int NetInputStream::getPage(NetPage*& p, bool& eof) {
  if (_aborted) return STREAM_REPORT(tarvINSTREAM_DIED, "reading an aborted network stream");
  if (_failed) return STREAM_REPORT(tarvNET_READ_ERROR, "reading a failed network stream");
  eof = false;
  if (int rc = readLoop(eof)) return rc;
  // The caller reads the page's records itself.
  _fastNext = _fastEnd = 0;
  p = eof ? nullptr : &page;
  return 0;
}

int NetInputStream::close() {
  if (_closed) return 0;
  _closed = true;
  discard();
  if (_aborted || _failed || _ended < _expected) {
    for (unsigned s = 0; s < _n; ++s) {
      if (_board[s].status != kFlowing) continue;
      w_rc_t rc = _board[s].flow->stop();
      if (rc.is_error()) STREAM_SM_FAILED(rc);
    }
  }
  for (unsigned s = 0; s < _n; ++s) {
    Entry& e = _board[s];
    if (e.flow == nullptr) continue;
    (void)e.ref.stop_notify(endpoint);
    delete e.flow;
    e.flow = nullptr;
    W_COERCE(e.ref.release());
    e.ref = Endpoint();
    e.status = kClosed;
  }
  _board.clear();
  delete _notice;
  _notice = nullptr;
  W_COERCE(endpoint.release());
  isOpen = 0;
  return 0;
}
