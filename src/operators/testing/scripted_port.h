// For the scheduler's tests and benchmarks: ScriptedPort, a cluster port
// whose data servers are a table. It keeps every start message it is given
// (its bytes and endpoint slots, per destination) and answers each instance
// the way the test's table says for the operator's code: an endpoint reply
// to the message's slot 0 when the message asks for one (carrying a fresh
// input endpoint of the instance), then a final reply to slot 1 with the
// instance's statistics or error, or for a two-phase operator a reply that
// names where the instance waits for its second-phase message. Instances
// may be held (their final reply waits until the test releases them, an
// abort page reaches their input or, for those that wait for it, the
// statement is stopped on their node); nodes may die, which sends death notices
// to the endpoints that asked for them. The test may also put any message
// of its own at any endpoint.
//
// Endpoints are real ones of a communication system the test gives; every
// delivered endpoint carries a reference of its own, as the messaging's
// receive hands them over, so the tests can see that every reference came
// back.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bpthread.h"
#include "buffer.h"
#include "client_desc.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "endpoint.h"
#include "error.h"
#include "error_manager.h"
#include "error_table.h"
#include "framework/cluster_port.h"
#include "msg_header.h"
#include "net_stream.h"
#include "save_error.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "sthread.h"
#include "valise.h"
#include "w_endian.h"

namespace operators_testing {

// How an instance answers one message.
struct answer_t {
  int32_t err1 = 0;
  int32_t err2 = 0;
  std::string text;  // the data server's error text
  int32_t tuples = 0;
  int32_t bytes = 0;
  bool holds = false;   // the final reply waits for release() or an abort page
  bool silent = false;  // not even an endpoint reply: the instance never got going
  // Held until the statement is stopped on its node (stopStatement): a
  // producer waiting for credit from a consumer that never heard of it.
  bool untilStopped = false;
  uint32_t participants = 0;  // nodes the instance's thread made participants
};

// How the instances of an operator code answer: `first` to their start
// message (for a two-phase operator, an error there replaces the reply
// that names the second-phase endpoint), `second` to a second-phase
// message; `at` overrides both for single (node, disk) pairs.
struct op_script_t {
  answer_t first;
  answer_t second;
  bool twoPhase = false;
  // The test reads the instances' input endpoints with streams of its own:
  // an abort page is sent to them for real, and the test answers for the
  // instance (answerNow).
  bool readsInput = false;
  std::map<std::pair<int, int>, answer_t> at;
};

class ScriptedPort : public ClusterPort {
 public:
  // One message the port was given.
  struct sent_t {
    std::vector<uint8_t> bytes;
    std::vector<Endpoint> slots;  // the box, slot by slot (null for empty)
    int node = -1;
    Endpoint at;  // for a message to one endpoint
  };
  // One instance the port runs.
  struct instance_t {
    uint32_t code = 0;
    int32_t opId = 0;
    int node = 0;
    int disk = 0;
    Endpoint data;     // where its final replies go
    Endpoint control;  // where its endpoint replies go
    Endpoint input;    // the endpoint it returned
    Endpoint waitsAt;  // a two-phase instance's second-phase endpoint
    bool secondPhase = false;
    bool returnsEp = false;
    bool quiet = false;  // silent until released
    bool held = false;
    bool done = false;
  };

  ScriptedPort(int nodes, int disksPerNode, CommSystem& cs)
      : nodes(nodes), disks(disksPerNode), _cs(cs), _dead(static_cast<size_t>(nodes), false) {}
  ~ScriptedPort() override {
    for (queued_t& q : _queue) q.release();
    for (Endpoint& ep : _pool) W_COERCE(ep.destroy());
  }
  ScriptedPort(const ScriptedPort&) = delete;
  ScriptedPort& operator=(const ScriptedPort&) = delete;

  int numLocals() const override { return nodes; }
  int numDatDevs() const override { return nodes * disks; }

  int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& running) override {
    running = 0;
    int first = 0;
    for (int n = 0; n < nodes; ++n) {
      const vol_map_t* vols = map.node(n);
      if (vols == nullptr || vols->isAllReset()) continue;
      msg.setVidsInTail(*vols);
      msg.setLogicalThreadIdInTail(first);
      msg.setTo(static_cast<uint16_t>(n));
      keep(msg, n, Endpoint());
      if (_dead[static_cast<size_t>(n)] || refuseNode == n) return sendFailed(n);
      const server_msg_tail_t tail = msg.getTail();
      Endpoint data, control;
      (void)msg.pBox->get(1, data);
      (void)msg.pBox->get(0, control);
      for (int d = 0; d < vol_map_t::max_vols; ++d) {
        if (!vols->isSet(d)) continue;
        instance_t i;
        i.code = msg.getHeader()._type;
        i.opId = tail.op_id;
        i.node = n;
        i.disk = d;
        i.data = data;
        i.control = control;
        instances.push_back(i);
        begin(instances.size() - 1, tail.ep_rt == tarv_op_t::EP_RETURN, control);
      }
      running[static_cast<uint32_t>(n)] = vols->count(vol_map_t::max_vols);
      first += running[static_cast<uint32_t>(n)];
    }
    return 0;
  }

  int startOpAtEp(server_msg_t& msg, const Endpoint& ep, int node) override {
    keep(msg, node, ep);
    for (size_t k = 0; k < instances.size(); ++k) {
      instance_t& i = instances[k];
      if (i.waitsAt != ep || i.secondPhase || i.done) continue;
      if (_dead[static_cast<size_t>(i.node)] || refuseNode == i.node) return sendFailed(i.node);
      i.secondPhase = true;
      Endpoint control;
      (void)msg.pBox->get(0, control);
      const server_msg_tail_t tail = msg.getTail();
      if (tail.ep_rt == tarv_op_t::EP_RETURN) deliver(control, epReply(i), {i.input}, -1);
      answer(k);
      return 0;
    }
    return sendFailed(node);
  }

  int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) override {
    ++receives;
    if (beforeReceive) beforeReceive(*this, receives);
    // Threads of the test may still be about to answer: they get a turn.
    for (int turn = 0; turn < patience && !hasMessage(ep); ++turn) sthread_t::yield();
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
      if (it->to != ep) continue;
      buf = new Buffer(static_cast<int32_t>(it->bytes.size()));
      if (!it->bytes.empty()) std::memcpy(buf->start(), it->bytes.data(), it->bytes.size());
      for (size_t s = 0; s < it->slots.size(); ++s)
        if (it->slots[s].isValid()) W_COERCE(box.set(static_cast<uint32_t>(s), it->slots[s]));
      deadNode = it->dead;
      _queue.erase(it);  // the references went with the box
      return 0;
    }
    buf = nullptr;
    deadNode = -1;
    IntError(tarvSM_ERROR) << "the scripted cluster has nothing more for this endpoint ";
    return tarvSM_ERROR;
  }

  int notifyDeath(Endpoint& replies, int node) override {
    if (node >= 0 && _dead[static_cast<size_t>(node)])
      return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
    _watches.push_back({replies, node});
    ++watchCalls;
    return 0;
  }
  int stopNotifyDeath(Endpoint& replies, int node) override {
    for (auto it = _watches.begin(); it != _watches.end(); ++it) {
      if (it->first == replies && it->second == node) {
        _watches.erase(it);
        break;
      }
    }
    return 0;
  }
  int abortStream(Endpoint& consumer, unsigned id) override {
    aborts.push_back({consumer, id});
    // Pages go for real only to endpoints a reader of the test reads.
    bool forward = false;
    for (size_t k = 0; k < instances.size(); ++k) {
      instance_t& i = instances[k];
      // A first phase that finished reads no input any more: it waits for
      // its second-phase message, and only a page there ends the wait.
      const bool waiting = i.waitsAt.isValid() && !i.secondPhase;
      if (i.done || (waiting ? i.waitsAt != consumer : i.input != consumer)) continue;
      if (readsInput(i)) {
        forward = true;  // the test's own reader takes the page
        break;
      }
      // The instance's read of its input (or its wait for its second
      // phase) ends with 73, and it says so.
      answer_t a;
      a.err1 = tarvINSTREAM_DIED;
      a.text = std::string(InternalErrorMap::table[tarvINSTREAM_DIED].message) + "\n";
      finalReply(k, a);
      return 0;
    }
    return forward ? NetStream::abort_stream(consumer, id) : 0;
  }
  // The running instances the stop names that wait for it give up, as a
  // data server's stopped operators do; every call is kept.
  bool stopStatement(const w_vector_t<int>& running) override {
    std::vector<int> named;
    for (uint32_t n = 0; n < running.vectorSize(); ++n) named.push_back(running[n]);
    stops.push_back(named);
    for (size_t k = 0; k < instances.size(); ++k) {
      const instance_t& i = instances[k];
      if (i.done || !i.held || !answerOf(i).untilStopped || _dead[static_cast<size_t>(i.node)] ||
          static_cast<uint32_t>(i.node) >= running.vectorSize() ||
          running[static_cast<uint32_t>(i.node)] <= 0)
        continue;
      answer_t a;
      a.err1 = tarvFAILURE;
      a.text = "the statement was given up\n";
      finalReply(k, a);
    }
    return false;
  }
  bool nodeDead(int node) const override {
    return node >= 0 && node < nodes && _dead[static_cast<size_t>(node)];
  }

  // ---- the test's handles
  // The node dies: its held instances never answer, every endpoint that
  // watches it gets its death notice (a 24-byte header of kind DIED).
  void kill(int node) {
    if (_dead[static_cast<size_t>(node)]) return;
    _dead[static_cast<size_t>(node)] = true;
    for (instance_t& i : instances)
      if (i.node == node) i.done = true;
    for (const auto& [ep, watched] : _watches) {
      if (watched != node && watched != -1) continue;
      deliver(ep, withHeader(DIED, node, node), {}, node);
    }
  }
  // Instance k answers a now (a held one, or one whose input the test
  // reads).
  void answerNow(size_t k, const answer_t& a) { finalReply(k, a); }
  // The held instances that match answer as the table says (a silent one
  // starts and answers).
  void release(const std::function<bool(const instance_t&)>& which) {
    for (size_t k = 0; k < instances.size(); ++k) {
      instance_t& i = instances[k];
      if (!i.held || i.done || !which(i)) continue;
      i.held = false;
      if (i.quiet) {
        // A silent instance gets going now, as the table says.
        i.quiet = false;
        proceed(k);
        continue;
      }
      finalReply(k, answerOf(i));
    }
  }
  // Any message at ep, delivered in turn.
  void deliver(const Endpoint& ep, std::vector<uint8_t> bytes, std::vector<Endpoint> slots,
               int dead) {
    _queue.push_back({ep, std::move(bytes), std::move(slots), dead});
    for (Endpoint& s : _queue.back().slots)
      if (s.isValid()) W_COERCE(s.acquire());
  }
  // A final reply as a data server sends it: header, body, error part.
  static std::vector<uint8_t> finalBytes(int node, int disk, int32_t opId, const Valise& body,
                                         int32_t err1, int32_t err2, const char* text,
                                         uint32_t participants = 0) {
    Valise v;
    if (body.size() != 0) v.packBlock(body.data(), body.size());
    reply_msg_t r;
    r.prepare(v, opId, err1, err2, text, participants);
    return withHeader(NORMAL_REPLY, node, disk, v);
  }
  // The statistics an instance of code reports: its code, then a block of
  // its tuple and byte counts.
  static void packStatistics(Valise& body, uint32_t code, int32_t tuples, int32_t bytes) {
    body.packAnInt(static_cast<int32_t>(code));
    uint8_t block[8];
    w_be::store32(block, static_cast<uint32_t>(tuples));
    w_be::store32(block + 4, static_cast<uint32_t>(bytes));
    body.packAPointer(block, sizeof block);
  }
  // A reply header from node and disk, alone or before a body.
  static std::vector<uint8_t> withHeader(uint32_t type, int node, int disk) {
    svr_msg_header_t h;
    h._type = type;
    h._from_node = static_cast<uint16_t>(node);
    h._from_disk = static_cast<uint16_t>(disk);
    std::vector<uint8_t> b(svr_msg_header_t::wire_size);
    h.to_wire(b.data());
    return b;
  }
  static std::vector<uint8_t> withHeader(uint32_t type, int node, int disk, const Valise& body) {
    // The body's size read once, before the vector is made: GCC at -O3
    // otherwise takes the copy for one past a header-sized vector.
    const uint32_t n = body.size();
    const uint8_t* from = body.data();
    std::vector<uint8_t> b(svr_msg_header_t::wire_size + n);
    const std::vector<uint8_t> h = withHeader(type, node, disk);
    std::memcpy(b.data(), h.data(), svr_msg_header_t::wire_size);
    if (n != 0) std::memcpy(b.data() + svr_msg_header_t::wire_size, from, n);
    return b;
  }
  // A dead node comes back (a new data server registered for it).
  void revive(int node) { _dead[static_cast<size_t>(node)] = false; }
  // Death notices asked for and not given up.
  int watching() const { return static_cast<int>(_watches.size()); }
  // Messages still waiting at ep.
  int queued(const Endpoint& ep) const {
    int n = 0;
    for (const queued_t& q : _queue) n += q.to == ep;
    return n;
  }
  // Drops the messages nobody took, giving back their references.
  void dropMessages() {
    for (queued_t& q : _queue) q.release();
    _queue.clear();
  }
  // Forgets the messages, instances and records of the last run; the
  // endpoints are used again (no reference of the run may be left).
  void recycle() {
    dropMessages();
    instances.clear();
    sends.clear();
    aborts.clear();
    stops.clear();
    _watches.clear();
    _next = 0;
    receives = 0;
  }
  // Endpoints the port made that hold more than its own reference.
  int leakedReferences() const {
    int n = 0;
    for (size_t k = 0; k < _next; ++k) n += static_cast<int>(_pool[k].refs()) - 1;
    return n;
  }

  int nodes;
  int disks;
  std::map<uint32_t, op_script_t> scripts;  // by operator code; none: clean answers
  std::vector<sent_t> sends;
  std::vector<std::pair<Endpoint, unsigned>> aborts;
  std::vector<std::vector<int>> stops;  // the instances per node each stop named
  std::vector<instance_t> instances;
  std::function<void(ScriptedPort&, int)> beforeReceive;  // with the receive's number
  bool recordBytes = true;
  int refuseNode = -1;  // a send to this node fails as one to a dead node
  int patience = 200;   // turns other threads get before a receive finds nothing
  int receives = 0;
  int watchCalls = 0;

 private:
  struct queued_t {
    Endpoint to;
    std::vector<uint8_t> bytes;
    std::vector<Endpoint> slots;
    int dead = -1;
    void release() {
      for (Endpoint& s : slots)
        if (s.isValid()) W_COERCE(s.release());
      slots.clear();
    }
  };

  bool hasMessage(const Endpoint& ep) const {
    for (const queued_t& q : _queue)
      if (q.to == ep) return true;
    return false;
  }
  Endpoint fresh() {
    if (_next == _pool.size()) {
      Endpoint ep;
      W_COERCE(_cs.make_endpoint(ep));
      _pool.push_back(ep);
    }
    return _pool[_next++];
  }
  int sendFailed(int node) {
    IntError(tarvSM_ERROR) << "the data server of node " << node << " cannot be reached ";
    return tarvSM_ERROR;
  }
  void keep(server_msg_t& msg, int node, const Endpoint& at) {
    sent_t s;
    s.node = node;
    s.at = at;
    if (recordBytes) {
      s.bytes.assign(msg.bufMsg->start(), msg.bufMsg->start() + msg.bufMsg->size());
      for (uint32_t i = 0; i < msg.pBox->size(); ++i) {
        Endpoint e;
        (void)msg.pBox->get(i, e);
        s.slots.push_back(e);
      }
    }
    sends.push_back(std::move(s));
  }
  const answer_t& answerOf(const instance_t& i) const {
    static const answer_t clean;
    auto s = scripts.find(i.code);
    if (s == scripts.end()) return clean;
    auto a = s->second.at.find({i.node, i.disk});
    if (a != s->second.at.end()) return a->second;
    return i.secondPhase ? s->second.second : s->second.first;
  }
  bool readsInput(const instance_t& i) const {
    auto s = scripts.find(i.code);
    return s != scripts.end() && s->second.readsInput;
  }
  bool twoPhase(const instance_t& i) const {
    auto s = scripts.find(i.code);
    return s != scripts.end() && s->second.twoPhase;
  }
  std::vector<uint8_t> epReply(const instance_t& i) { return withHeader(EP_REPLY, i.node, i.disk); }
  // The instance has started: its endpoint reply, then its first answer.
  void begin(size_t k, bool returnsEp, const Endpoint&) {
    instances[k].input = fresh();
    instances[k].returnsEp = returnsEp;
    if (answerOf(instances[k]).silent) {
      instances[k].held = instances[k].quiet = true;
      return;
    }
    proceed(k);
  }
  // What a started instance says: its endpoint, then its first answer.
  void proceed(size_t k) {
    const instance_t& i = instances[k];
    if (i.returnsEp) deliver(i.control, epReply(i), {i.input}, -1);
    const answer_t& a = answerOf(i);
    if (twoPhase(i) && a.err1 == 0 && a.err2 == 0) {
      instances[k].waitsAt = fresh();
      deliver(i.data, finalBytes(i.node, i.disk, i.opId, Valise(), 0, 0, ""),
              {i.input, instances[k].waitsAt}, -1);
      return;
    }
    answer(k);
  }
  void answer(size_t k) {
    const answer_t& a = answerOf(instances[k]);
    if (a.holds || a.untilStopped) {
      instances[k].held = true;
      return;
    }
    finalReply(k, a);
  }
  void finalReply(size_t k, const answer_t& a) {
    instance_t& i = instances[k];
    i.done = true;
    i.held = false;
    Valise body;
    packStatistics(body, i.code, a.tuples, a.bytes);
    deliver(i.data,
            finalBytes(i.node, i.disk, i.opId, body, a.err1, a.err2, a.text.c_str(),
                       a.participants),
            {i.input}, -1);
  }

  CommSystem& _cs;
  std::vector<bool> _dead;
  std::deque<queued_t> _queue;
  std::vector<std::pair<Endpoint, int>> _watches;
  std::vector<Endpoint> _pool;
  size_t _next = 0;
};

// A scripted cluster for one test: a communication system of the test's
// process, the port installed for the process, errors recorded in the
// calling server thread's descriptor, and the two endpoints a session
// thread of the test receives its replies on.
class ScriptedWorld {
 public:
  ScriptedWorld(int nodes, int disksPerNode) {
    W_COERCE(comm_test::start_comm(cs));
    port = std::make_unique<ScriptedPort>(nodes, disksPerNode, *cs);
    ClusterPort::install(port.get());
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    W_COERCE(cs->make_endpoint(self));
    W_COERCE(cs->make_endpoint(control));
  }
  ~ScriptedWorld() {
    BaseErrorManager::SetLookup(nullptr);
    ClusterPort::install(nullptr);
    port.reset();
    W_COERCE(self.destroy());
    W_COERCE(control.destroy());
    W_COERCE(cs->shutdown());
  }
  ScriptedWorld(const ScriptedWorld&) = delete;
  ScriptedWorld& operator=(const ScriptedWorld&) = delete;

  // Runs body on a session thread serving session whose epSelf and
  // epControl are self and control.
  void run(ClientDesc& session, const std::function<void(tarvthread_t&)>& body) {
    session_testing::run_session(session, [&](tarvthread_t& t) {
      W_COERCE(self.acquire());
      W_COERCE(control.acquire());
      t.epSelf = self;
      t.epControl = control;
      body(t);
    });
  }
  // The session's internal error text.
  static std::string errors(ClientDesc& session) {
    return session.GetErrMan()->GetInternalErrorString();
  }

  CommSystem* cs = nullptr;
  std::unique_ptr<ScriptedPort> port;
  Endpoint self;
  Endpoint control;
};

}  // namespace operators_testing
