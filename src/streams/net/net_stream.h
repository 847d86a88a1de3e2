// The network tuple streams: NetOutputStream packs tuples (optionally each
// with its object id) into network pages and sends them to one receiving
// endpoint under credit flow control; NetInputStream owns one receiving
// endpoint to which all the producers of one consumer send, hands out their
// records as tuples, reassembles records split over pages, grants credit
// and ends when the expected number of senders have ended. NetStream is the
// base of both and sends the abort page of the plan executor.
//
// Pages a sender sends (8192 bytes, alignment 4; see net_page.h):
//
//   page      type  records       first stamp   second stamp  endpoint box
//   opening   4     none          0             stream id     slot 0: flow endpoint
//   data      0     one or more   see below     stream id     slot 0: flow endpoint
//                                                             on the first page out
//   last      1     zero or more  0             stream id     empty
//   abort     3     none          0             abort id      empty
//
// A record is a tuple's bytes, or the object id's 20 stored bytes and the
// tuple's. A record never begins on a page that cannot hold it; one longer
// than 8168 bytes is split: its first piece fills a fresh page whose first
// stamp is the record's total length, each further piece starts a fresh
// page. The receiver also sees death-notice pages (type 2, second stamp =
// number of senders) that the messaging layer delivers when a sender's flow
// endpoint dies.
//
// Invariants:
// 1. A page or flow message from a peer never stops the process. Every page
//    is checked before use (size, trailer and slots, type, stream id, split
//    pieces within their announced total, the object id within a record);
//    one that fails fails its stream with internal error 60, on every later
//    read too, and the process goes on. Death-notice pages count only from
//    this process's messaging layer.
// 2. Reassembly grows a sender's buffer with the bytes that came, never to a
//    total a peer announced; the buffer is reused for the next split record.
// 3. A closed output stream has released its reference on the receiver's
//    endpoint, also when the receiver died.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "buffer.h"
#include "endpoint.h"
#include "in_stream.h"
#include "net_page.h"
#include "out_stream.h"
#include "stream_flow.h"
#include "tv_oid.h"

class CommSystem;

class NetStream {
 public:
  NetStream() = default;
  // Empties the endpoint handle without releasing it (close releases).
  virtual ~NetStream();
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;
  virtual int close() = 0;

  // Sends the abort page with id to a receiver; "node/endpoint is dead"
  // counts as sent. 0, or 3 in the storage-manager form.
  static int abort_stream(Endpoint& receiver, unsigned id);

  // The largest number of senders of one receiver: ids and the death
  // notice's id travel in 16 signed bits.
  static constexpr uint32_t kMaxSenders = 32767;

 protected:
  // A fresh zeroed page in an owned 8192-byte buffer, alignment 4, cleared.
  static Buffer* newPage(NetPage& page);

  Endpoint endpoint;
  Buffer* buffer = nullptr;
  NetPage page;
};

class NetOutputStream : public NetStream, public OutputStream {
 public:
  // Built and opened with an opening page.
  NetOutputStream(CommSystem& cs, const Endpoint& receiver, unsigned id);
  // Built unopened.
  explicit NetOutputStream(CommSystem& cs);
  ~NetOutputStream() override;

  // 50 when open already; 43 for an id of 32767 or more. With sendOpening,
  // the opening page goes out at once, without credit.
  int open(const Endpoint& receiver, unsigned id, bool sendOpening);
  int putTuple(const Tuple& t) override { return putWhole(t); }
  int putTuple(const Tuple& t, bool flag) override;
  using OutputStream::putTuple;
  // putTuple without the virtual call, for callers that route many tuples:
  // the common case in line, an open stream whose page has room.
  int putWhole(const Tuple& t) {
    if (appendWhole(t)) return 0;
    return putRecord(nullptr, t.body(), t.length());
  }
  // putWhole's common case alone: false, nothing done, when the stream is
  // not open or its page has no room.
  bool appendWhole(const Tuple& t) {
    uint8_t* to = reserveWhole(t.length());
    if (to == nullptr) return false;
    std::memcpy(to, t.body(), t.length());
    return true;
  }
  // appendWhole but for the copy: the address where the caller puts len
  // bytes before anything else is done with the stream, counted already;
  // nullptr, nothing done, when appendWhole would return false.
  uint8_t* reserveWhole(uint32_t len) {
    if (_fill == nullptr) return nullptr;
    uint8_t* to = NetPage(_fill).appendKnown(_fillCount, _fillEnd, len);
    if (to == nullptr) return nullptr;
    ++_fillCount;
    _fillEnd = static_cast<int32_t>(to - _fill + len);
    ++tupleCount;
    byteCount += len;
    return to;
  }
  int putTupleNoid(const Tuple& t, const TV_Oid& oid) override;
  // Sends the last page (not on a dead stream) and releases the receiver.
  int close() override;

  bool dead() const { return _dead; }
  bool closed() const { return _closed; }
  unsigned id() const { return _id; }
  const TransmitFlow& flow() const { return _flow; }

  // Pages sent by every output stream of the process.
  static uint32_t snet_write_cnt;
  static uint32_t snet_write_size;

 private:
  // Writes oid (when given) and len bytes as one record.
  int putRecord(const uint8_t* oid, const unsigned char* body, uint32_t len);
  // Sends the held page; 3 (the page kept) when credit or the send fails.
  int flush();
  void countPage() {
    ++snet_write_cnt;
    ++snet_write_size;
  }
  void releaseReceiver();

  // Sets the in-line append's view of the held page after a record was
  // written the general way. putRecord and close, the only callers of
  // flush, drop it first: whatever sends, drops or kills a page drops it.
  void holdFill();
  // Ends the in-line view: the page's trailer gets the count and end.
  void dropFill() {
    if (_fill != nullptr) NetPage(_fill).setFill(_fillCount, _fillEnd);
    _fill = nullptr;
  }
  // The held page's bytes while whole records may be appended in line (a
  // page of this stream's making, alignment 4, whose records so far set its
  // stamps to a whole record's, on an open live stream), else nullptr; then
  // the page's record count and end, which only these hold until dropFill
  // writes them into its trailer.
  uint8_t* _fill = nullptr;
  int32_t _fillCount = 0;
  int32_t _fillEnd = 0;
  bool _closed = false;
  unsigned _id = 0;
  bool _flowSent = false;
  TransmitFlow _flow;
  bool _dead = false;
  bool _holdsReceiver = false;
};

class NetInputStream : public NetStream, public InputStream {
 public:
  enum Status : int32_t {
    kUnknown = 0,
    kFlowing = 1,
    kEnded = 2,
    kDead = 3,
    kDeadEarly = 4,
    kClosed = 5
  };

  // Built and opened; the result of open is in openResult().
  NetInputStream(const Endpoint& ep, int expected, unsigned senders);
  // Built unopened: one buffer slot, the closed flag set.
  NetInputStream();
  ~NetInputStream() override;

  // Reads from senders 0 to senders - 1 at ep until expected of them ended
  // (0: at once). 49 when open already, 43 for more than 32767 senders.
  virtual int open(const Endpoint& ep, unsigned expected, unsigned senders);
  // The next tuple of any sender, for streams written with putTupleNoid:
  // the object id from the front of each record.
  virtual int getNextTupleNoid(Tuple& t, TV_Oid& oid, bool& eof);
  int getNextTuple(Tuple& t, bool& eof) override;
  // The whole records left in the held page, which stays held until the
  // next read; else one tuple as getNextTuple gives it.
  int getNextTuples(Tuple* ts, unsigned max, unsigned& n, bool& eof) override;
  // Stops senders still flowing unless the stream ended, cancels the death
  // notices, releases the endpoint. 0.
  int close() override;
  int isAfileStream() override { return 0; }

  // The held page with an unread record, for callers that read records
  // themselves; it is discarded by the next call that finds it read.
  int getPage(NetPage*& p, bool& eof);

  unsigned senders() const { return _n; }
  unsigned expected() const { return _expected; }
  unsigned ended() const { return _ended; }
  bool aborted() const { return _aborted; }
  bool failed() const { return _failed; }
  int32_t status(unsigned s) const { return s < _board.size() ? _board[s].status : -1; }
  // Nothing more comes from sender s (or none of that number): its last
  // page came and no record of it is left unread.
  bool senderDone(unsigned s) const;
  const ReceiveFlow* flowOf(unsigned s) const {
    return s < _board.size() ? _board[s].flow : nullptr;
  }
  // The object ids of the split records assembled last, one per sender.
  const TV_Oid* oids() const { return _oid.data(); }
  int openResult() const { return _openResult; }

  // The sender of the tuple returned last.
  int32_t lastSender = -1;

  // Pages received by every input stream of the process.
  static uint32_t snet_read_cnt;
  static uint32_t snet_read_size;

 protected:
  // Receives one page and acts on its type and endpoints.
  int fill();
  int control(EndpointBox& box, const Origin& from);
  // Gives up the held page; its sender is paid for it unless the reader
  // still holds what it brought (heldFrom).
  void discard();
  // The ordinal (1, 2, ...) of the oldest page of sender s that the reader
  // still holds something of: what it brought was copied, not yet handed
  // on. A page is paid for once it is given up and older than that. The
  // stream itself holds nothing beyond its page: none.
  static constexpr uint32_t kNothingHeld = 0xFFFFFFFF;
  virtual uint32_t heldFrom(unsigned s) const {
    (void)s;
    return kNothingHeld;
  }
  // The counted pages of sender s received so far: the held page, when it
  // is s's, is the last of them.
  uint32_t pagesReceived(unsigned s) const { return s < _n ? _board[s].received : 0; }
  // Pays sender s for each page given up and older than heldFrom(s) that is
  // not paid for yet; credit goes back two pages at a time.
  void settle(unsigned s);
  bool atEOF() const { return _ended >= _expected; }
  void promote(unsigned s, int32_t st) {
    if (s < _board.size() && _board[s].status < st) _board[s].status = st;
  }

 private:
  struct Entry {
    ReceiveFlow* flow = nullptr;
    // The reference that came with the flow endpoint, kept until close.
    Endpoint ref;
    int32_t status = kUnknown;
    // Its last page was counted towards ended.
    bool counted = false;
    // Pages that count for credit: received, given up, paid for.
    uint32_t received = 0;
    uint32_t finished = 0;
    uint32_t paid = 0;
  };
  // Runs until a page with an unread record is held, or the end.
  int readLoop(bool& eof);
  int read(Tuple& t, TV_Oid* oid, bool& eof);
  // The next record of a page of whole records (_fastNext < _fastEnd), when
  // it holds an object id if oid is given; false, nothing done, otherwise.
  bool takeWhole(Tuple& t, TV_Oid* oid);
  // Fails the stream: internal error 60 with what was wrong, the held page
  // dropped and the endpoints of box given back.
  int fail(const char* what, EndpointBox* box = nullptr);
  void dropPage();

  // Records _fastNext to _fastEnd - 1 of the held page are whole records of
  // sender _fastSender (found when the page came: a checked page, first
  // stamp 0, no split record of that sender underway), which read() hands
  // out without the general path's per-record checks. 0 and 0 for any other
  // page, once a record was read otherwise, and after getPage.
  int32_t _fastNext = 0;
  int32_t _fastEnd = 0;
  int32_t _fastSender = -1;
  // The held page counts for its sender's credit.
  bool _heldCounts = false;
  unsigned _n = 0;
  unsigned _expected = 0;
  unsigned _ended = 0;
  bool _closed = true;
  bool _aborted = false;
  bool _failed = false;
  std::vector<uint32_t> _assembled;
  std::vector<uint32_t> _expectedLen;
  std::vector<bool> _underway;
  std::vector<TV_Oid> _oid;
  std::vector<Entry> _board;
  Buffer* _notice = nullptr;
  int _openResult = 0;
};
