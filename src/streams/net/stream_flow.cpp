// The two halves of a stream's credit flow control.
#include "stream_flow.h"

#include <iostream>

#include "comm_errors.h"
#include "comm_system.h"
#include "statement_stop.h"
#include "w_endian.h"

void flow_msg::encode(uint8_t* p, int16_t kind, uint32_t id, uint16_t credit) {
  w_be::store16(p, static_cast<uint16_t>(kind));
  w_be::store16(p + 2, static_cast<uint16_t>(id & 0xFFFF));
  w_be::store16(p + 4, credit);
}

ReceiveFlow::ReceiveFlow(const Endpoint& flow, unsigned id) : _flow(flow), _id(id) {
  if (!_flow.is_valid()) {
    std::cerr << "ReceiveFlow: can't flow, no endpoint!" << std::endl;
    W_FATAL(ocommGENERIC);
  }
  W_COERCE(_flow.acquire());
}

ReceiveFlow::~ReceiveFlow() { W_COERCE(_flow.release()); }

w_rc_t ReceiveFlow::send(int16_t kind, uint16_t credit) {
  uint8_t msg[flow_msg::kSize];
  flow_msg::encode(msg, kind, _id, credit);
  Buffer buf(msg, flow_msg::kSize, false);
  EndpointBox box(16);
  return _flow.send(buf, box);
}

w_rc_t ReceiveFlow::check() {
  if (_count <= 1) return RCOK;
  _count -= flow_msg::kGrantPages;
  return send(flow_msg::kGrant, flow_msg::kGrantPages);
}

w_rc_t ReceiveFlow::stop() {
  w_rc_t rc = send(flow_msg::kStop, 0);
  if (rc.is_error() && rc.err_num() == ocommDEAD) return RCOK;
  return rc;
}

TransmitFlow::TransmitFlow(CommSystem& cs, Endpoint& receiver) {
  init(cs);
  setFarEnd(receiver);
}

TransmitFlow::TransmitFlow(CommSystem& cs) { init(cs); }

void TransmitFlow::init(CommSystem& cs) {
  flow_msg::encode(_notice, flow_msg::kDeath, 0, 0);
  _noticeBuf = new Buffer(_notice, flow_msg::kSize, false);
  W_COERCE(cs.make_endpoint(_own));
}

void TransmitFlow::setFarEnd(const Endpoint& receiver) {
  _far = receiver;
  if (!_far.is_valid()) return;
  W_COERCE(_far.acquire());
  w_rc_t rc = _far.notify(_own, *_noticeBuf);
  if (!rc.is_error()) return;
  if (rc.err_num() == ocommDEAD) {
    // Dead already: the notice the messaging layer would have sent, sent
    // now, so that the next wait for credit finds it.
    EndpointBox box(16);
    W_COERCE(box.set(0, _far));
    W_COERCE(_own.send(*_noticeBuf, box));
    return;
  }
  std::cerr << "TransmitFlow: notify() fails:" << std::endl;
  rc.fatal();
}

TransmitFlow::~TransmitFlow() {
  if (_far.is_valid()) {
    w_rc_t rc = _far.stop_notify(_own);
    if (rc.is_error() && rc.err_num() != ocommDEAD) {
      std::cerr << "Warning: ~TransmitFlow: stop_notify fails:" << std::endl << rc << std::endl;
    }
    W_COERCE(_far.release());
  }
  W_COERCE(_own.release());
  delete _noticeBuf;
}

w_rc_t TransmitFlow::ok() {
  if (_dead) return RC(ocommDEAD);
  if (_credit != 0) return RCOK;
  // A receiver that went away before it learnt of this sender (its stream
  // aborted before the sender's first page reached it) never grants nor
  // stops: the stop of the statement ends the wait instead, with a stop of
  // the flow's own form sent to the flow endpoint.
  uint8_t stop[flow_msg::kSize];
  flow_msg::encode(stop, flow_msg::kStop, 0, 0);
  Buffer stopBuf(stop, flow_msg::kSize, false);
  const StatementWait wait(_own, stopBuf);
  if (wait.stopped()) {
    _dead = _givenUp = true;
    return RC(ocommDEAD);
  }
  Buffer* msg = nullptr;
  EndpointBox box(16);
  w_rc_t rc = _own.receive_buffer(msg, box);
  if (rc.is_error()) {
    std::cerr << "TransmitFlow: can't receive flow message!" << std::endl << rc << std::endl;
    rc.fatal();
  }
  // Whatever the message, the references its box brought go back: the dead
  // endpoint of a notice, and anything a peer put there.
  W_COERCE(box.release());
  const bool sized = msg->size() == flow_msg::kSize;
  const int16_t kind = sized ? static_cast<int16_t>(w_be::load16(msg->start())) : -1;
  const uint16_t credit = sized ? w_be::load16(msg->start() + 4) : 0;
  delete msg;
  if (wait.woken()) _givenUp = true;
  switch (kind) {
    case flow_msg::kDeath:
    case flow_msg::kStop:
      _dead = true;
      return RC(ocommDEAD);
    case flow_msg::kGrant:
      // Read only at credit 0, so the sum stays within 16 bits.
      _credit += credit;
      return RCOK;
    default:
      _dead = true;
      return RC(ocommREFUSED);
  }
}
