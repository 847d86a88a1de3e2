// The monitor listener, the server's login check and request handler of
// the monitor workers, the consumers' entries in the client table and the
// catalog lookup that fills a query event's attributes.
#include "monitor_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "dispatcher.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "framework/real_operator.h"
#include "listener.h"
#include "login_check.h"
#include "monitor.h"
#include "monitor_event.h"
#include "prelogin.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/plan_executor.h"
#include "server_globals.h"
#include "sfile.h"
#include "w_error.h"

monitor_listener_t::monitor_listener_t(int sock)
    : smthread_t(t_regular, false, false, "monitor_listener", 0),
      _sock(sock),
      _listen(std::make_unique<sfile_t>(sock)) {}

monitor_listener_t::~monitor_listener_t() {
  for (auto& w : _workers) (void)w.worker->wait();
  _workers.clear();
  _listen.reset();
}

void monitor_listener_t::shutdown() {
  _stopping = true;
  // A worker waiting for its client's next message reads the end and
  // finishes its session.
  for (auto& w : _workers) {
    monitor_worker_t& t = *w.worker;
    if (t.status() != t_defunct && t.getFd() >= 0) (void)::shutdown(t.getFd(), SHUT_RDWR);
  }
  if (_listen == nullptr) return;
  (void)_listen->cancel();
  (void)_listen->close();
}

int monitor_listener_t::serving() const {
  int n = 0;
  for (const auto& w : _workers) n += w.worker->status() != t_defunct ? 1 : 0;
  return n;
}

int monitor_listener_t::unauthenticated(uint32_t source) const {
  int n = 0;
  for (const auto& w : _workers) {
    const monitor_worker_t& t = *w.worker;
    n += w.source == source && t.status() != t_defunct && !t.logged_in() ? 1 : 0;
  }
  return n;
}

void monitor_listener_t::reap() {
  std::erase_if(_workers, [](served_t& w) {
    if (w.worker->status() != t_defunct) return false;
    (void)w.worker->wait();
    return true;
  });
}

timeout_in_ms monitor_listener_t::expire() {
  const clock::time_point now = clock::now();
  clock::time_point next = clock::time_point::max();
  for (auto& w : _workers) {
    monitor_worker_t& t = *w.worker;
    if (w.expired || t.status() == t_defunct || t.logged_in()) continue;
    if (now >= w.deadline) {
      // Its worker reads the end, as at the stop, and ends the session.
      if (t.getFd() >= 0) (void)::shutdown(t.getFd(), SHUT_RDWR);
      w.expired = true;
    } else {
      next = std::min(next, w.deadline);
    }
  }
  if (next == clock::time_point::max()) return WAIT_FOREVER;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<timeout_in_ms>(std::max<int64_t>(1, ms));
}

void monitor_listener_t::run() {
  for (;;) {
    if (_stopping) return;
    reap();
    const timeout_in_ms wait = expire();
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(_sock, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        // Woken by a connection, or by the next login's deadline.
        w_rc_t rc = _listen->wait_read(wait);
        if (rc.is_error() && rc.err_num() == stHANDLEDOWN) return;  // shutdown()
        if (rc.is_error() && rc.err_num() != stTIMEOUT) fatal_rc(rc, "the monitor listener's wait");
        continue;
      }
      if (e == ECONNABORTED || e == EINTR || e == EMFILE || e == ENFILE || e == ENOBUFS ||
          e == ENOMEM || e == EPROTO || e == EPERM) {
        me()->sleep(e == EMFILE || e == ENFILE ? 100 : 1);
        continue;
      }
      w_rc_t rc = RC2(fcOS, e);
      std::cerr << "monitor listener receives bad wait... " << rc << "  Exiting..." << std::endl;
      W_FATAL(fcINTERNAL);
    }
    reap();
    // The port listens on loopback: every peer has an IPv4 address.
    const uint32_t source = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
    if (_stopping || serving() >= max_connections ||
        unauthenticated(source) >= prelogin_stage_t::per_address) {
      // Refused: the client reads the end of the connection at once.
      ::close(fd);
      continue;
    }
    sfile_t* conn = open_accepted(fd);
    if (conn == nullptr) continue;
    served_t w;
    w.worker = std::make_unique<monitor_worker_t>(conn);
    w.source = source;
    w.deadline = clock::now() + std::chrono::milliseconds(prelogin_stage_t::login_timeout);
    if (w_rc_t rc = w.worker->fork(); rc.is_error())
      fatal_rc(rc, "a monitor worker cannot be started");
    _workers.push_back(std::move(w));
  }
}

namespace {

// The name of the result an input produces; " " for no input.
std::string input_name(const RealOperator* input) {
  if (input == nullptr) return " ";
  char_array_t name;
  (void)input->producedOutput(name);
  return std::string(static_cast<const char*>(name));
}

// Queues the plan's operator tree for the session's current query: a row
// per segment in plan order, the entries of a row in the reverse of the
// segment's, a last segment that only removes temporary files not shown.
int signal_plan(exec_plan_t& plan) {
  bpthread_t* me = bpthread_t::me();
  bpthread_t* session = me != nullptr ? me->as_pthread() : nullptr;
  auto* d = session != nullptr ? dynamic_cast<ClientDesc*>(session->cd) : nullptr;
  if (d == nullptr || d->qevent == nullptr) return 0;
  MonitorEventOpTree tree(d->sock, d->qevent->queryId);
  tree.rows = monitor_rows(plan);
  mevent_router_t::instance().Route(tree);
  return 0;
}

// The consumer's entry in the client table under its connection's socket
// number. The connection has no other (its worker's descriptor is the
// worker's own, and a client's entry goes before its descriptor can be
// reused), so none is replaced; should one be there, the consumer keeps a
// descriptor of its own instead.
ClientDesc* attach_consumer_desc(int fd) {
  lock_cltab();
  clbuf_t* e = cltab._find(fd) == nullptr ? cltab._create(fd) : nullptr;
  cltab.mutex.release();
  return e != nullptr ? &e->desc : nullptr;
}

void detach_consumer_desc(int fd) {
  lock_cltab();
  cltab._destroy(fd);
  cltab.mutex.release();
}

// Ends the lookup's transaction after a failure. The storage manager
// cannot undo a failed abort, so that one stops the server.
void abort_lookup(tarvthread_t& t) {
  if (t.xct() == nullptr) return;
  Error(tarvSM_ERROR) << "monitor schema lookup " << ELoc(__FILE_NAME__, __LINE__)
                      << "Aborting Transaction";
  if (w_rc_t rc = t.abort_xct(); rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    FatalError(tarvSM_ERROR) << "Fatal Error " << static_cast<int>(tarvSM_ERROR) << " occurred "
                             << ELoc(__FILE_NAME__, __LINE__);
  }
}

// Relation i of q: its attributes' names and type numbers in attribute
// order, read in a transaction of the consumer's own from the event's
// database, opened for the lookup unless the descriptor holds a catalog.
// Any failure leaves the relation with none; the monitor client is not
// told, and the consumer's error manager, which nothing else reads, keeps
// the reason.
void lookup_relation(tarvthread_t& t, ClientDesc& d, MonitorEventQuery& q, int i) {
  q.numAttrs[i] = 0;
  d.em->Reset();
  bool began = false;
  if (t.xct() == nullptr) {
    if (w_rc_t rc = t.begin_xct(); rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return;
    }
    began = true;
    d.xd = t.xct();
  }
  std::unique_ptr<metaDataReply, void (*)(metaDataReply*)> reply(new metaDataReply(),
                                                                 QV_MetaDataRepl_t::Free);
  reply->dbName = QV_CopyText(q.relNames[i]);  // the relation getAttrData reads
  SessionCatalog* made = nullptr;
  int e = 0;
  if (d.catObj == nullptr) {
    made = new SessionCatalog();
    d.catObj = made;
    e = made->openDb(q.dbName);
  }
  auto* cat = dynamic_cast<SessionCatalog*>(d.catObj);
  if (e == 0 && cat == nullptr) e = saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  // A failed read answers 0 with its error recorded.
  if (e == 0) e = cat->getAttrData(*reply);
  bool failed = e != 0 || d.em->GetInternalErrorCode() != 0;
  if (made != nullptr) {
    (void)made->closeDb(true);
    d.catObj = nullptr;  // cleared before the object goes
    delete made;
  }
  if (failed) {
    abort_lookup(t);
  } else if (began) {
    if (w_rc_t rc = t.commit_xct(); rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      failed = true;
      abort_lookup(t);
    }
  }
  d.xd = t.xct();
  if (failed) return;
  // The list holds the attributes in the reverse of their order.
  std::vector<const metaDataElem*> attrs;
  for (const metaDataElem* a = reply->entries; a != nullptr; a = a->next) attrs.push_back(a);
  int n = 0;
  for (auto a = attrs.rbegin(); a != attrs.rend() && n < MonitorEventQuery::kMaxAttrs; ++a, ++n) {
    MonitorEventQuery::SetName(q.attrs[i][n].name, (*a)->attrName);
    q.attrs[i][n].type = (*a)->type._attrType;
  }
  q.numAttrs[i] = n;
}

// The schema action, on a consumer's thread: each relation of the event
// looked up on its own. The consumer never waits for a lock: a lookup that
// meets one a session holds (a catalog change of a transaction still open)
// fails at once, so a session's transaction neither waits for nor
// deadlocks with the consumer, and the consumer's queue, not the session,
// takes the delay.
void monitor_schema(MonitorEventQuery* q) {
  bpthread_t* me = bpthread_t::me();
  auto* t = me != nullptr ? dynamic_cast<mevent_consumer_t*>(me->as_pthread()) : nullptr;
  ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
  if (q == nullptr || d == nullptr) return;
  const int rels = std::clamp(q->numRels, 0, MonitorEventQuery::kMaxRels);
  if (q->dbName[0] == '\0') {
    // No database was open: none of its relations can be read.
    for (int i = 0; i < rels; ++i) q->numAttrs[i] = 0;
    return;
  }
  const timeout_in_ms before = t->lock_timeout();
  t->lock_timeout(WAIT_IMMEDIATE);
  for (int i = 0; i < rels; ++i) lookup_relation(*t, *d, *q, i);
  t->lock_timeout(before);
}

}  // namespace

std::vector<std::vector<MonitorOperator>> monitor_rows(const exec_plan_t& plan) {
  size_t shown = plan.segments.size();
  if (shown != 0) {
    const segment_t& last = *plan.segments.back();
    if (!last.ops.empty() && last.ops.front()->op->myOpCode() == tarv_op_t::REMOVEFILE) --shown;
  }
  std::vector<std::vector<MonitorOperator>> rows(shown);
  for (size_t i = 0; i < shown; ++i) {
    const auto& ops = plan.segments[i]->ops;
    rows[i].resize(ops.size());
    for (size_t j = 0; j < ops.size(); ++j) {
      const exec_op_t& e = *ops[ops.size() - 1 - j];
      MonitorOperator& m = rows[i][j];
      m.code = static_cast<int32_t>(e.op->myOpCode());
      m.phase = e.phase;
      m.input1 = input_name(e.op->input(0));
      m.input2 = input_name(e.op->input(1));
      const partition_map_t& map = e.op->getPartMap();
      for (int k = 0; k < 64 && k < map.node_count(); ++k) {
        if (!map.is_node_set(k)) continue;
        ++m.numNodes;
        if (k < MonitorOperator::kNodeFieldSize) m.nodes[k] = 1;
      }
    }
  }
  return rows;
}

void install_monitor_handlers() {
  plan_executor_t::setMonitorSignal(signal_plan);
  mevent_consumer_t::SetDescriptorTable(attach_consumer_desc, detach_consumer_desc);
  SetMonitorSchemaAction(monitor_schema);
  monitor_worker_t::SetLoginCheck([](std::string_view user, std::string_view password) {
    LoginCheck* check = loginCheck();
    if (check == nullptr) return false;
    bool ok = false;
    std::string account;
    std::string normal = loginNormalForm(password);
    const int code = checkLogin(*check, loginNormalForm(user), normal, ok, account);
    std::fill(normal.begin(), normal.end(), '\0');
    return code == 0 && ok && account == monitor_worker_t::monitor_user;
  });
  // A monitor client asks for nothing: it reads the events and leaves with
  // Exit. Anything else is answered with one error.
  monitor_worker_t::SetRequestHandler([](QV_Data_t&, monitor_worker_t& w) {
    IntError(tarvCOMMAND_NOT_FOUND)
        << "the monitor port serves no requests but Exit " << ELoc(__FILE_NAME__, __LINE__);
    return w.GetCd()->em->CreateResponse();
  });
}
