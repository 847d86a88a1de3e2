// CmdExec: the command's message, its handlers on a data server and the
// coordinator's deliveries of a command to every node.
#include "framework/cmd_exec.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "base/sm_du_stats.h"
#include "base/sm_stats_info.h"
#include "bpthread.h"
#include "comm_system.h"
#include "errlog.h"
#include "error.h"
#include "fail_point.h"
#include "interface/sm.h"
#include "local.h"
#include "opthread.h"
#include "pcomm.h"
#include "quoted_string.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "service_handles.h"
#include "string_array.h"
#include "twopc_maps.h"

namespace {

using op = tarv_op_t;

// A storage-manager failure of a handler: the error recorded, 3.
int smFailure(const w_rc_t& rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  return tarvSM_ERROR;
}

// "Fatal Error <n> occurred <place>": the process stops.
[[noreturn]] void fatal(int n, const char* file, int line) {
  FatalError(n) << "Fatal Error " << n << " occurred " << ELoc(file, line);
  std::abort();  // not reached: the error stops the process as it ends
}

// pack asks these two which items follow the command, so they fix the message layout whether or
// not a handler reads the items: DISK_UTIL carries both and diskUtil reads neither.
bool hasIntArg(int32_t c) { return c != op::SETFAILPOINT && c != op::DEBUG_COMM; }
bool hasTextArg(int32_t c) { return c != op::DEBUG_COMM; }
// Relies on the command codes being contiguous, 0 to 8. A new command needs this range widened as
// well as a case in start, or pack would send it without its arguments.
bool known(int32_t c) { return c >= op::DISK_UTIL && c <= op::DUMP_XCTS; }

int corruptAt(const char* file, int line) { return saveError(tarvCORRUPT_ARG_DATA, file, line); }

int thisNode() { return Local != nullptr ? Local->node_id : 0; }

}  // namespace

// Leaves intArg and textArg as they were; pack still sends them for the commands whose layout has
// them.
int CmdExec::initialize(tarv_op_t::cmdId c) {
  cmd = c;
  return 0;
}

int CmdExec::initialize(tarv_op_t::cmdId c, int i, const char_array_t& text) {
  cmd = c;
  intArg = i;
  textArg = text;
  return 0;
}

int CmdExec::initialize(tarv_op_t::cmdId c, const char_array_t& text) {
  cmd = c;
  textArg = text;
  return 0;
}

int CmdExec::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  return p.initOnePerNode();
}

// UPDATE_EP with node 7 and text "ab" becomes 139, 2, 7, 3, then the bytes of "ab" padded to a
// word; the string's length of 3 counts its closing NUL.
int CmdExec::pack(Valise& v) {
  v.packAnInt(op::CMDEXEC);
  v.packAnInt(cmd);
  if (!known(cmd)) return 0;
  if (hasIntArg(cmd)) v.packAnInt(intArg);
  if (hasTextArg(cmd)) v.packAString(textArg);
  return 0;
}

int CmdExec::start(Valise& v) {
  // Commands are the administrator's, sent by the coordinator: on a worker,
  // a message from any other process runs none of them.
  if (opthread_t::me() != nullptr) {
    server_msg_t* m = opthread_t::myMsg();
    // Checked before anything is unpacked, so a refused message runs no handler and changes no
    // member. A missing LocalPComm or message counts as a refusal too.
    if (LocalPComm == nullptr || m == nullptr || !m->from.is_home_of(LocalPComm->master_ep)) {
      IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
          << "server command not from the coordinator" << ELoc(__FILE_NAME__, __LINE__);
      return tarvNOT_AUTHORIZED_FOR_COMMAND;
    }
  }
  int32_t c = 0;
  v.unpackAnInt(c);
  if (v.error() != 0) return corruptAt(__FILE_NAME__, __LINE__);
  // Kept before the dispatch because end sends cmd back in the reply, even for a code no case
  // below handles. The switch works on the plain integer, so a code such as 42 simply reaches the
  // default.
  cmd = static_cast<tarv_op_t::cmdId>(c);
  int r = 0;
  switch (c) {
    case op::DISK_UTIL:
      r = diskUtil(v);
      break;
    case op::FORCE_BUF:
      r = forceBuf(v);
      break;
    case op::UPDATE_EP:
      r = updateEp(v);
      break;
    case op::SETFAILPOINT:
      r = setFailpoint(v);
      break;
    case op::DEBUG_COMM:
      r = debugComm(v);
      break;
    case op::PRINT_STATS:
      r = printStats(v);
      break;
    case op::DUMP_THREADS:
      r = dumpThreads(v);
      break;
    case op::DUMP_LOCKS:
      r = dumpLocks(v);
      break;
    case op::DUMP_XCTS:
      r = dumpXcts(v);
      break;
    default:
      return 0;  // a command this server does not know runs nothing
  }
  // The handlers have already recorded their own error; this adds start to its trace and passes
  // the code on.
  return r != 0 ? traceError(r, __FILE_NAME__, __LINE__) : 0;
}

int CmdExec::end(Valise& reply) {
  if (int r = RealOperator::end(reply)) return traceError(r, __FILE_NAME__, __LINE__);
  reply.packAnInt(cmd);
  return 0;
}

// ---------------------------------------------------------------- handlers

int CmdExec::diskUtil(Valise&) {
  const int32_t vols = Local != nullptr ? Local->num_disks : 0;
  // Packed before the transaction begins, so the count is held even when a later step fails.
  // Without Local it is 0 and the loop below has nothing to report.
  results.packAnInt(vols);
  // A transaction that cannot be begun or ended is the command's error, not
  // the node's end: the data server goes on serving.
  if (w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD); rc.is_error())
    return smFailure(rc, __FILE_NAME__, __LINE__);
  for (int32_t i = 0; i < vols; ++i) {
    // Made and cleared anew for each volume, so that a total never includes the volumes before it.
    sm_du_stats_t du;
    du.clear();
    if (w_rc_t rc = os_m::get_du_statistics(Local->vols[i], du, false); rc.is_error()) {
      // The code is taken before the abort, so the caller learns of the failure that came first.
      // The abort must follow, or the worker would leave the handler still inside the transaction.
      const int r = smFailure(rc, __FILE_NAME__, __LINE__);
      if (w_rc_t a = os_m::abort_xct(); a.is_error()) {
        SMError(a) << ELoc(__FILE_NAME__, __LINE__);
        fatal(tarvSM_ERROR, __FILE_NAME__, __LINE__);  // the branch cannot be ended
      }
      return r;
    }
    const std::string dashes(45, '-');
    std::cout << dashes << "\nNode " << thisNode() << " Disk " << i << ":"
              << " used volume size = " << du.total_bytes() << "\n"
              << dashes << std::endl;
  }
  if (w_rc_t rc = os_m::commit_xct(); rc.is_error()) return smFailure(rc, __FILE_NAME__, __LINE__);
  return 0;
}

int CmdExec::forceBuf(Valise&) {
  if (w_rc_t rc = os_m::force_buffers(true); rc.is_error())
    return smFailure(rc, __FILE_NAME__, __LINE__);
  return 0;
}

int CmdExec::updateEp(Valise& v) {
  int32_t node = -1;
  v.unpackAnInt(node);
  if (v.error() != 0) return corruptAt(__FILE_NAME__, __LINE__);
  intArg = node;
  // Returns before the text is read: the command goes to every node, and the one it names succeeds
  // here whatever the text holds, while the others go on to parse it.
  if (node == thisNode()) return 0;
  // Only the coordinator's process tells a data server where its peers are.
  server_msg_t* m = opthread_t::me() != nullptr ? opthread_t::myMsg() : nullptr;
  // Stricter than the check in start, which applies only on a worker: off a worker m is null here
  // and the update is refused.
  if (LocalPComm == nullptr || m == nullptr || !m->from.is_home_of(LocalPComm->master_ep)) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
        << "endpoint update not from the coordinator" << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_AUTHORIZED_FOR_COMMAND;
  }
  const char* text = nullptr;
  v.unpackAString(text);
  if (v.error() != 0) return corruptAt(__FILE_NAME__, __LINE__);
  // The number comes from the message, so it must have an entry in this node's table. The entry is
  // dereferenced at the end, which makes this check a precondition of the rest.
  if (LocalPComm->getLocalEp(node) == nullptr) return corruptAt(__FILE_NAME__, __LINE__);
  CommSystem* cs = PComm::getCommSystem();
  if (cs == nullptr) {
    IntError(tarvSM_ERROR) << "no communication system" << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  Endpoint ep;
  // Stays null when there is no MasterPComm or it is the same object as LocalPComm; the endpoint
  // is then made from the text.
  const Endpoint* coordinators =
      MasterPComm != nullptr && MasterPComm != LocalPComm ? MasterPComm->getLocalEp(node) : nullptr;
  if (coordinators != nullptr && coordinators->isValid()) {
    // The coordinator's own data server: the coordinator's table holds the
    // new endpoint already, and an endpoint made again from its text would
    // come back without a reference of its own.
    ep = *coordinators;
    // The plain copy above shares the coordinator's reference; this takes one for the local
    // table's entry.
    if (w_rc_t rc = ep.acquire(); rc.is_error()) return smFailure(rc, __FILE_NAME__, __LINE__);
  } else {
    // A text that is no endpoint fails here, before the table is touched, so the endpoint held for
    // the node stays in use.
    std::istringstream in(std::string(text != nullptr ? text : ""));
    if (w_rc_t rc = cs->make_endpoint(in, ep); rc.is_error())
      return smFailure(rc, __FILE_NAME__, __LINE__);
  }
  // The table comes first because the two-phase commit map is then given the entry as the table
  // holds it.
  LocalPComm->updateLocalEp(node, ep);
  if (twopc_handle_t* h = PComm::twopc_handle(); h != nullptr)
    (void)h->twopc_ep_map()->update(node, *LocalPComm->getLocalEp(node));
  return 0;
}

// With the items "3" and a name, node 3 arms the fail point, while node 0 only writes the lines
// and returns false.
bool CmdExec::armFailPoint(const char* text, int node, std::ostream& out) {
  out << "Got Failpoint command " << (text != nullptr ? text : "") << std::endl;
  if (text == nullptr || !StringArray::IsPacked(text)) return false;
  StringArray items;
  items.Unpack(text);
  if (items.GetCount() < 2) return false;
  const char* where = items[0].String() != nullptr ? items[0].String() : "";
  const char* name = items[1].String() != nullptr ? items[1].String() : "";
  out << "Node " << where << "\nName " << name << std::endl;
  if (std::strcmp(where, "*") != 0 && std::atoi(where) != node) return false;
  bool armed = false;
  // Goes through the whole list without stopping at a match, since several fail points can share
  // one name and all of them are to be armed. Countdown 1 makes the next pass through the point
  // fail and the one after it succeed.
  for (FailPoint* p = FailPoint::GetFirst(); p != nullptr; p = p->GetNext()) {
    if (std::strcmp(p->name(), name) != 0) continue;
    p->Set(1);
    armed = true;
  }
  return armed;
}

int CmdExec::setFailpoint(Valise& v) {
  const char* text = nullptr;
  v.unpackAString(text);
  if (v.error() != 0) return corruptAt(__FILE_NAME__, __LINE__);
  textArg = text != nullptr ? text : "";
  (void)armFailPoint(text, thisNode(), std::cout);
  // Success whether or not anything was armed: every node receives the command, and those it does
  // not name, or that have no such fail point, must not turn it into an error.
  return 0;
}

int CmdExec::debugComm(Valise&) {
  std::cout << "Comm System Status:" << std::endl;
  // The heading is written even without a communication system, so a reader of the output still
  // finds where the state would begin.
  if (CommSystem* cs = PComm::getCommSystem(); cs != nullptr) std::cout << *cs;
  std::cout << std::endl;
  return 0;
}

int CmdExec::printStats(Valise&) {
  sm_stats_info_t stats;
  // Gathering with true also resets the counters, so each report covers only the time since the
  // last: 11 prefetches counted before one report and 2 after it show as 2 in the next.
  if (w_rc_t rc = os_m::gather_stats(stats, true); rc.is_error())
    return smFailure(rc, __FILE_NAME__, __LINE__);
  if (smlevel_0::errlog != nullptr) {
    std::ostream& log = smlevel_0::errlog->stream();
    log << error_prio << "Printing Statistics" << flushl;
    log << stats << flushl;
  }
  return 0;
}

int CmdExec::dumpThreads(Valise&) {
  // Writes to standard error, unlike the lock and transaction dumps, which go to standard output.
  dumpthreads();
  return 0;
}

int CmdExec::dumpLocks(Valise&) {
  (void)os_m::dump_locks(std::cout);
  // Flushed before the handler returns, so the dump is out by the time the node replies.
  std::cout.flush();
  return 0;
}

int CmdExec::dumpXcts(Valise&) {
  (void)os_m::dump_xcts(std::cout);
  std::cout.flush();
  return 0;
}

// Unlike debugComm it writes no heading, and n comes back unchanged.
int tarv_dumpcomm(int n) {
  if (CommSystem* cs = PComm::getCommSystem(); cs != nullptr) std::cout << *cs;
  std::cout << std::endl;
  return n;
}

// ---------------------------------------------------------------- deliveries

namespace {

// The command on every node, its replies awaited at reply (and control).
int deliver(CmdExec& c, Endpoint& reply, Endpoint& control) {
  bool fixed = false;
  Placement p;
  if (int r = c.placementRequirement(fixed, p)) return traceError(r, __FILE_NAME__, __LINE__);
  c.setPlacement(p);
  // The record only points at c, which lives in the caller's frame; that holds because run returns
  // after the replies are in. The body must be packed before run sends it.
  exec_op_t record(&c, nullptr);
  if (int r = c.pack(record.body)) return traceError(r, __FILE_NAME__, __LINE__);
  if (int r = op_exec_comm_t::run(record, reply, control, nullptr))
    return traceError(r, __FILE_NAME__, __LINE__);
  return 0;
}

int deliverFromMe(CmdExec& c) {
  bpthread_t* me = bpthread_t::me();
  // The endpoints used below belong to a session thread. Any other thread must bring its own, as
  // the last deliverUpdateEpCmd does.
  if (me == nullptr) return saveError(tarvBAD_PARAMS, __FILE_NAME__, __LINE__);
  return deliver(c, *bpthread_t::myEp(), *bpthread_t::myEpControl());
}

}  // namespace

int deliverServerCmd(tarv_op_t::cmdId c) {
  CmdExec e;
  (void)e.initialize(c);
  return deliverFromMe(e);
}

int deliverServerCmd(tarv_op_t::cmdId c, const char_array_t& text) {
  CmdExec e;
  (void)e.initialize(c, text);
  return deliverFromMe(e);
}

int deliverUpdateEpCmd(int node, const char_array_t& endpointText) {
  CmdExec e;
  (void)e.initialize(op::UPDATE_EP, node, endpointText);
  return deliverFromMe(e);
}

int cmdTextArg(const char* text, char_array_t& into) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  // A text of 79 characters passes and one of 80 is refused. Null counts as length 0.
  if (n > static_cast<size_t>(kPlanNameMax)) {
    IntError(tarvBAD_PARAMS) << "a server command's text of " << n << " characters; at most "
                             << kPlanNameMax << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  into.init(text, nullptr);
  return 0;
}

int deliverServerCmd(tarv_op_t::cmdId c, const char* text) {
  if (text == nullptr) return deliverServerCmd(c);
  char_array_t field;
  if (int r = cmdTextArg(text, field)) return r;
  // The type of field selects the char_array_t overload; passing text itself would call this
  // function again.
  return deliverServerCmd(c, field);
}

int deliverUpdateEpCmd(int node, const char* endpointText, Endpoint& ep) {
  char_array_t field;
  if (int r = cmdTextArg(endpointText, field)) return r;
  CmdExec e;
  (void)e.initialize(op::UPDATE_EP, node, field);
  // Goes past deliverFromMe, which needs a session thread, and uses the one endpoint for both
  // replies and control.
  return deliver(e, ep, ep);
}
