// For the workers' tests and benchmarks: fake operators installed through
// the operator factory, and what they saw. This is scaffolding only; the
// real operators come with the operator framework.
//
//   code        operator
//   SELECT      number: reads an int after its code, packs it back; from
//               1000 on it also marks node (number - 1000) a participant of
//               the worker's transaction, as shipping an operator there does
//   SORT        fails: records tarvEXT_NOT_FOUND and returns it
//   NO_OP..     (any code not listed) no operator class
//   STORE       temporary store: asks for it twice, keeps its id
//   HASHJOIN    second phase: get2ndPhaseEp on the stream of the test, then
//               on success one tuple to each destination it opened (the
//               destination's number, 4 bytes big-endian) and the close
//   SCAN        waits until the test opens its gate
//   LOADFILE    does nothing, packs nothing (the benchmarks' no-op)
#pragma once

#include <cstdint>
#include <vector>

#include "interface/sm.h"
#include "local_thread.h"
#include "net_stream.h"
#include "opthread.h"
#include "out_stream.h"
#include "save_error.h"
#include "split_stream.h"
#include "tuple.h"
#include "valise.h"
#include "w_endian.h"

namespace fake_ops {

// What the operators saw, for the test to read. Threads are cooperative:
// plain fields do.
struct seen_t {
  int starts = 0;
  int ends = 0;
  int deletes = 0;
  int32_t number = 0;
  uint16_t disk = 0;
  vid_t vol;
  int32_t logical_thread = -1;
  bool had_xct = false;
  tid_t tid;
  stid_t store, store_again;
  bool store_gone_at_end = false;  // no longer in the directory when end ran
  int second_phase = -1;
  int second_phase_writes = -1;          // the first failure of the writes and the close
  std::vector<int32_t> logical_threads;  // of every start, in order
  // SCAN waits on these until open.
  bool gate_open = true;
  int waiting = 0;
};

inline seen_t& seen() {
  static seen_t s;
  return s;
}

// The stream the HASHJOIN operator opens; the test sets it.
inline OutputStream*& second_phase_stream() {
  static OutputStream* s = nullptr;
  return s;
}

class op_base : public WorkerOperator {
 public:
  ~op_base() override { ++seen().deletes; }
  int start(Valise& body) override {
    seen_t& s = seen();
    ++s.starts;
    opthread_t* w = opthread_t::me();
    s.disk = w->diskId;
    s.vol = w->volId;
    s.logical_thread = w->msg->getLogicalThreadId();
    s.logical_threads.push_back(s.logical_thread);
    s.had_xct = w->xct() != nullptr;
    if (s.had_xct) s.tid = w->xct()->tid();
    return run(body, *w);
  }
  int end(Valise& reply) override {
    ++seen().ends;
    pack(reply);
    return 0;
  }

 protected:
  virtual int run(Valise& body, opthread_t& w) = 0;
  virtual void pack(Valise&) {}
};

class number_op : public op_base {
  int run(Valise& body, opthread_t&) override {
    body.unpackAnInt(_n);
    seen().number = _n;
    if (_n >= 1000) (void)opthread_t::me()->cd->mark_2pc(_n - 1000);
    return body.error();
  }
  void pack(Valise& reply) override { reply.packAnInt(_n); }
  int32_t _n = 0;
};

class failing_op : public op_base {
  int run(Valise&, opthread_t&) override {
    return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
};

class store_op : public op_base {
  int run(Valise&, opthread_t& w) override {
    seen().store = w.tmpStore();
    seen().store_again = w.tmpStore();
    return 0;
  }
  void pack(Valise&) override {
    sm_store_info_t info(0);
    seen().store_gone_at_end = os_m::get_store_info(stpgid_t(seen().store), info).is_error();
  }
};

class second_phase_op : public op_base {
  int run(Valise&, opthread_t& w) override {
    OutputStream& out = *second_phase_stream();
    seen().second_phase = w.get2ndPhaseEp(out, w.ep2);
    if (seen().second_phase != 0 || out.kind == OutputStream::kFileStream)
      return seen().second_phase;
    const unsigned n =
        out.kind == OutputStream::kSplitStream ? static_cast<SplitStream&>(out).numOutputs : 1;
    int rc = 0;
    for (unsigned d = 0; d < n && rc == 0; ++d) {
      // A split feeds only the destinations it opened.
      if (out.kind == OutputStream::kSplitStream &&
          static_cast<SplitStream&>(out).output(d) == nullptr)
        continue;
      unsigned char bytes[4];
      w_be::store32(bytes, d);
      Tuple t;
      t.load(bytes, sizeof bytes);
      rc = out.putTuple(t, d);
    }
    if (rc == 0) rc = out.close();
    seen().second_phase_writes = rc;
    return rc;
  }
};

class waiting_op : public op_base {
  int run(Valise&, opthread_t& w) override {
    ++seen().waiting;
    while (!seen().gate_open) w.sleep(1);
    --seen().waiting;
    return 0;
  }
};

class noop_op : public op_base {
  int run(Valise&, opthread_t&) override { return 0; }
};

inline WorkerOperator* make(tarv_op_t::OpCode code) {
  switch (code) {
    case tarv_op_t::SELECT:
      return new number_op;
    case tarv_op_t::SORT:
      return new failing_op;
    case tarv_op_t::STORE:
      return new store_op;
    case tarv_op_t::HASHJOIN:
      return new second_phase_op;
    case tarv_op_t::SCAN:
      return new waiting_op;
    case tarv_op_t::LOADFILE:
      return new noop_op;
    default:
      return nullptr;
  }
}

// Installs the fakes and forgets what they saw; the factory is removed
// again when it goes.
class installed {
 public:
  installed() {
    seen() = seen_t();
    second_phase_stream() = nullptr;
    LocalThread::setFactory(&make);
  }
  ~installed() { LocalThread::setFactory(nullptr); }
  installed(const installed&) = delete;
  installed& operator=(const installed&) = delete;
};

}  // namespace fake_ops
