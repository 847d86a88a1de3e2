// Server messages and replies: building, checking, reading and sending.
#include "server_msg.h"

#include <cstring>

#include "bpthread.h"
#include "error.h"
#include "safe_counter.h"
#include "save_error.h"
#include "valise.h"

// Encodes and decodes the two wire forms exchanged in scheduling: server messages with header,
// tail and body, and replies whose trailing words are found from the buffer's end. Each prepare
// variant of a server message fills a tail and passes it to fill(), which lays out the bytes and
// creates the endpoint set. Setters then patch single fields in place, so one prepared message can
// be readdressed per destination. For a reply, prepare() appends the trailer to the caller's
// Valise and picks the type, and send() adds the header. Received bytes go through the matching
// check() before the getters, which read at fixed offsets without testing bounds.
void server_msg_tail_t::to_wire(uint8_t* p) const {
  std::memset(p, 0, wire_size);
  w_be::store32(p, static_cast<uint32_t>(op_id));
  w_be::store32(p + 4, static_cast<uint32_t>(num_split));
  w_be::store32(p + 8, static_cast<uint32_t>(log_first_thr_id));
  w_be::store32(p + 12, static_cast<uint32_t>(num_thrds));
  w_be::store32(p + 16, vol_id.word());
  w_be::store32(p + 36, static_cast<uint32_t>(ep_rt));
  const uint32_t n = xct_id.length() <= gtid_t::capacity ? xct_id.length() : gtid_t::capacity;
  w_be::store32(p + 40, n);
  std::memcpy(p + 44, xct_id.data_at_offset(0), n);
}

// Mirror of to_wire(): p points at the tail, not at the message, so offset 40 here is offset 64 of
// the buffer. The reserved bytes 20 to 35 are not read.
server_msg_tail_t server_msg_tail_t::from_wire(const uint8_t* p) {
  server_msg_tail_t t;
  t.op_id = static_cast<int32_t>(w_be::load32(p));
  t.num_split = static_cast<int32_t>(w_be::load32(p + 4));
  t.log_first_thr_id = static_cast<int32_t>(w_be::load32(p + 8));
  t.num_thrds = static_cast<int32_t>(w_be::load32(p + 12));
  t.vol_id.import(static_cast<int32_t>(w_be::load32(p + 16)));
  t.ep_rt = static_cast<int32_t>(w_be::load32(p + 36));
  uint32_t n = w_be::load32(p + 40);
  // Caps the copy at the 256 bytes the id field has room for, so a larger length word cannot carry
  // the read past the tail.
  if (n > gtid_t::capacity) n = gtid_t::capacity;
  t.xct_id.clear();
  t.xct_id.append(p + 44, n);
  return t;
}

namespace {

// The global transaction id of the calling thread, which must be a server
// thread with a client descriptor: a message without it would run outside
// the session's transaction.
const gtid_t& callers_xct_id() {
  // Both pointers are tested because the return dereferences them. The result refers into the
  // client descriptor, so it follows later changes there; the callers copy it into their tail at
  // once.
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
  return me->cd->xct_id;
}

}  // namespace

// With dealloc unset, as for a wrapped received message or after destroy(), nothing is deleted
// here. The clone counter is not touched in either case; destroy() is what settles it.
server_msg_t::~server_msg_t() {
  if (!dealloc) return;
  // What lives in the message itself goes with it.
  if (!_ownBuf || bufMsg != &*_ownBuf) delete bufMsg;
  // Deleting is right only for a heap object. A box inside _ownBox is destroyed by the optional
  // itself, and deleting it here would free it twice.
  if (!_ownBox || pBox != &*_ownBox) delete pBox;
}

// Common end of the prepare variants. emplace() replaces a buffer or set left in the optionals by
// an earlier prepare, so pointers taken from that earlier one become invalid.
void server_msg_t::fill(const svr_msg_header_t& h, const server_msg_tail_t& t, const void* body,
                        uint32_t body_size) {
  bufMsg = &_ownBuf.emplace(static_cast<int32_t>(fixed_size + body_size));
  uint8_t* p = bufMsg->start();
  h.to_wire(p);
  t.to_wire(p + header_size);
  // An empty body may come with a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (body_size != 0) std::memcpy(p + fixed_size, body, body_size);
  pBox = &_ownBox.emplace(initial_slots);
  dealloc = true;
}

int server_msg_t::prepare(const svr_msg_header_t& h, const Valise& v, const Endpoint& data,
                          const Endpoint& control, int32_t opId, tarv_op_t::endpoint_return_t epRt,
                          int32_t numSplit, const Endpoint* splits, int32_t numThreads) {
  // Looks up the transaction id and hands over to the overload below, so this form must run on a
  // server thread that has a client descriptor.
  return prepare(h, v, data, control, opId, epRt, numSplit, splits, numThreads, callers_xct_id());
}

int server_msg_t::prepare(const svr_msg_header_t& h, const Valise& v, const Endpoint& data,
                          const Endpoint& control, int32_t opId, tarv_op_t::endpoint_return_t epRt,
                          int32_t numSplit, const Endpoint* splits, int32_t numThreads,
                          const gtid_t& xct) {
  // The first logical thread and the volume map keep their defaults here, because they differ per
  // destination and are patched later through setLogicalThreadIdInTail() and setVidsInTail().
  server_msg_tail_t t;
  t.op_id = opId;
  t.num_split = numSplit;
  t.num_thrds = numThreads;
  t.ep_rt = epRt;
  t.xct_id = xct;
  fill(h, t, v.data(), v.size());
  (void)pBox->set(0, control);
  (void)pBox->set(1, data);
  // With a null array the set holds just control and data, while the tail still carries numSplit
  // as given.
  if (splits != nullptr) {
    // With numSplit 3 the splits land in slots 2, 3 and 4, which makes five endpoints in the set.
    for (int32_t i = 0; i < numSplit; ++i) (void)pBox->set(2 + i, splits[i]);
  }
  // destroy releases every endpoint of the set: the set holds its own.
  W_COERCE(pBox->acquire());
  return 0;
}

// Needs no server thread, since the transaction id stays empty. The caller's header is changed
// too: its type becomes op.
void server_msg_t::prepare(svr_msg_header_t& h, tarv_op_t::OpCode op, uint32_t numThreads) {
  h._type = op;
  server_msg_tail_t t;
  t.num_thrds = static_cast<int32_t>(numThreads);
  t.ep_rt = tarv_op_t::EP_NO_RETURN;
  t.vol_id.set(0);  // a node with several disks queues it once, for disk 0
  uint8_t body[4];
  // The code goes out twice, as the header's type word and as the whole 4-byte body, giving 324 +
  // 4 = 328 bytes.
  w_be::store32(body, op);
  fill(h, t, body, sizeof body);
}

void server_msg_t::xct_prepare(svr_msg_header_t& h, tarv_op_t::OpCode op, uint32_t numThreads) {
  h._type = op;
  // The volume map is left unset, unlike in prepare(h, op, n), which marks volume 0.
  server_msg_tail_t t;
  t.num_thrds = static_cast<int32_t>(numThreads);
  t.ep_rt = tarv_op_t::EP_NO_RETURN;
  t.xct_id = callers_xct_id();
  uint8_t body[4];
  w_be::store32(body, op);
  fill(h, t, body, sizeof body);
}

// Handles both kinds of message: objects living in the optionals are reset, those from outside are
// deleted. Pointers are nulled and dealloc cleared, so a second call or the destructor finds
// nothing to free.
void server_msg_t::destroy() {
  if (_ownBuf && bufMsg == &*_ownBuf)
    _ownBuf.reset();
  else
    delete bufMsg;
  bufMsg = nullptr;
  if (pCnt != nullptr) {
    if (pCnt->postpone()) {
      // A postponed counter still has a creator waiting on it. Clearing the flag leaves the object
      // alive and its deletion to that creator.
      W_COERCE(pCnt->clear_postpone());
    } else {
      delete pCnt;
    }
    pCnt = nullptr;
  }
  if (pBox != nullptr) {
    // The set's references on its endpoints are given back before the set itself goes, because
    // afterwards there would be nothing to release them through.
    W_COERCE(pBox->release());
    if (_ownBox && pBox == &*_ownBox)
      _ownBox.reset();
    else
      delete pBox;
    pBox = nullptr;
  }
  dealloc = false;
}

int server_msg_t::check(const uint8_t* p, uint32_t n) {
  // The type word must be complete before it can be read, and the type decides how long the rest
  // has to be.
  if (n < 4) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  const uint32_t type = w_be::load32(p);
  if (type < tarv_op_t::first_op) {
    // Not an operator message (a protocol message of the commit service):
    // only a whole header is asked of it here.
    if (n < header_size) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
    return 0;
  }
  // An operator message may have an empty body: 324 bytes pass, 323 do not. Past this point the
  // length word at offset 64 is certain to be inside the buffer.
  if (n < fixed_size) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  if (w_be::load32(p + off_xct_len) > gtid_t::capacity) {
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  }
  return 0;
}

tarv_op_t::OpCode server_msg_t::type() const {
  return static_cast<tarv_op_t::OpCode>(w_be::load32(bufMsg->start()));
}

svr_msg_header_t server_msg_t::getHeader() const {
  return svr_msg_header_t::from_wire(bufMsg->start());
}

server_msg_tail_t server_msg_t::getTail() const {
  return server_msg_tail_t::from_wire(bufMsg->start() + header_size);
}

// The offset counts from the start of the buffer, not of the tail, so callers pass the off_
// constants (op_id is 24, not 0).
int32_t server_msg_t::tail32(uint32_t off) const {
  return static_cast<int32_t>(w_be::load32(bufMsg->start() + off));
}

// Decodes the whole tail to get at one field, and returns a copy that does not depend on the
// buffer.
gtid_t server_msg_t::getXctId() const { return getTail().xct_id; }

vol_map_t server_msg_t::getVids() const {
  vol_map_t m;
  m.import(tail32(off_vol_map));
  return m;
}

void server_msg_t::setLogicalThreadIdInTail(int32_t id) {
  w_be::store32(bufMsg->start() + off_log_first_thr, static_cast<uint32_t>(id));
}

void server_msg_t::setVidsInTail(const vol_map_t& m) {
  w_be::store32(bufMsg->start() + off_vol_map, m.word());
}

// Offset 4 is the header's _to field, two bytes wide; patching it leaves the rest of the header as
// prepared.
void server_msg_t::setTo(uint16_t node) { w_be::store16(bufMsg->start() + 4, node); }

w_rc_t server_msg_t::getEpControl(Endpoint& ep) const { return pBox->get(0, ep); }
w_rc_t server_msg_t::getEpData(Endpoint& ep) const { return pBox->get(1, ep); }
w_rc_t server_msg_t::getSplitEp(int32_t i, Endpoint& ep) const {
  // Must come before the cast: -1 would turn into 0xFFFFFFFF, and adding 2 wraps to slot 1,
  // handing out the data endpoint as a split.
  if (i < 0) return RC(fcNOTFOUND);
  return pBox->get(2 + static_cast<uint32_t>(i), ep);
}

// ---------------------------------------------------------------- replies

int base_reply_msg_t::send(const Valise& v, svr_msg_header_t& h, const Endpoint& dest,
                           EndpointBox& box) {
  // The type is whatever the prepare() of the derived class chose, and INVALID if none ran. It is
  // written to the caller's header even when the send fails later.
  h._type = _type;
  const uint32_t n = svr_msg_header_t::wire_size + v.size();
  _pBuf = new Buffer(static_cast<int32_t>(n));
  h.to_wire(_pBuf->start());
  if (v.size() != 0) std::memcpy(_pBuf->start() + svr_msg_header_t::wire_size, v.data(), v.size());
  w_rc_t rc = dest.send(*_pBuf, box);
  // The send copied the bytes or failed: the buffer is not needed again.
  delete _pBuf;
  // From here on node(), disk() and getHeader() have no buffer to read; they serve replies wrapped
  // around received bytes.
  _pBuf = nullptr;
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  // Only successful sends are counted, and the byte total includes the 24 header bytes.
  ++bpthread_t::cnet_write_cnt;
  bpthread_t::cnet_write_size += n;
  return 0;
}

uint16_t base_reply_msg_t::node() const { return getHeader()._from_node; }
uint16_t base_reply_msg_t::disk() const { return getHeader()._from_disk; }
svr_msg_header_t base_reply_msg_t::getHeader() const {
  return svr_msg_header_t::from_wire(_pBuf->start());
}

int reply_msg_t::prepare(Valise& v, int32_t opId, int32_t err1, int32_t err2, const char* text,
                         uint32_t participants) {
  // A caller's broken promise: the map of a transaction has no such node.
  if ((participants & ~participant_bits) != 0) valiseCheckFailed(__FILE_NAME__, __LINE__);
  // The packing order fixes the offsets the readers use: the operation id goes last to sit at n-4,
  // the text first. Anything already in v, such as statistics, stays in front and does not shift
  // the trailer.
  v.packAString(text);
  v.packAnInt(static_cast<int32_t>(participants));
  // This length leaves out the NUL, while the text block's own length word counts it: "nine char"
  // gives 9 here and 10 there.
  v.packAnInt(text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text)));
  v.packAnInt(err1);
  v.packAnInt(err2);
  v.packAnInt(opId);
  _type = NORMAL_REPLY;
  return 0;
}

int reply_msg_t::check(const uint8_t* p, uint32_t n) {
  // Besides rejecting short input, this keeps the unsigned n - min_size below from wrapping and
  // the trailer offsets inside the buffer.
  if (n < min_size) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  const int32_t len = static_cast<int32_t>(w_be::load32(p + n - 16));
  // The text's block (its length word included) lies after the header.
  if (len < 0 || uint64_t{4} * (static_cast<uint32_t>(len) / 4) > n - min_size) {
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  }
  // The text block is padded to 4 bytes, so its start follows from the length: for L = 9 it is n -
  // 24 - 8 = n - 32. For n = 64 and L = 3 the text starts at 40 and byte 43 must be the NUL.
  const uint32_t at = n - 24 - 4 * (static_cast<uint32_t>(len) / 4);
  if (at + static_cast<uint32_t>(len) >= n - 20 || p[at + len] != '\0') {
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  }
  if ((w_be::load32(p + n - 20) & ~participant_bits) != 0) {
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  }
  return 0;
}

// The getters count back from next(), the end of the bytes, because what precedes the trailer
// varies in size.
int32_t reply_msg_t::getOpId() const {
  return static_cast<int32_t>(w_be::load32(_pBuf->next() - 4));
}
int32_t reply_msg_t::getErr2() const {
  return static_cast<int32_t>(w_be::load32(_pBuf->next() - 8));
}
int32_t reply_msg_t::getErr1() const {
  return static_cast<int32_t>(w_be::load32(_pBuf->next() - 12));
}
int32_t reply_msg_t::getErrStrLen() const {
  return static_cast<int32_t>(w_be::load32(_pBuf->next() - 16));
}
// Without a text this points at the empty block's zero length word, which reads as an empty
// string. The pointer leads into the buffer and is valid only as long as the buffer is.
const char* reply_msg_t::getErrStr() const {
  const uint32_t len = static_cast<uint32_t>(getErrStrLen());
  return reinterpret_cast<const char*>(_pBuf->next() - 24 - 4 * (len / 4));
}
uint32_t reply_msg_t::getParticipants() const { return w_be::load32(_pBuf->next() - 20); }
