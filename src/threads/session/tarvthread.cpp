// tarvthread_t: the session thread's identity, its transactions (begin,
// commit with the retry of a timed-out commit, abort with the ABORT to the
// other nodes) and update_stats; the coordinator's commit service; the
// begin, commit and abort wrappers.
#include "tarvthread.h"

#include <cstring>
#include <iostream>
#include <ostream>
#include <set>
#include <string>

#include "dist/coord.h"
#include "error.h"
#include "interface/sm.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"
#include "service_handles.h"
#include "statement_stop.h"
#include "sthread.h"
#include "twopc_maps.h"
#include "w_autodel.h"

namespace {

// The commit coordinator of this process's commit service handle.
class coordinator_service : public commit_service_t {
 public:
  w_rc_t new_tid(gtid_t& id) override {
    coordinator* c = coord();
    return c != nullptr ? c->new_tid(id) : RC(fcINTERNAL);
  }
  w_rc_t commit(const gtid_t& id, int n, const server_handle_t* p) override {
    coordinator* c = coord();
    return c != nullptr ? c->commit(id, n, p, false) : RC(fcINTERNAL);
  }
  // The coordinator's resolver carries out what its log holds: a decided
  // commit commits, an abort aborts; no vote is asked for again.
  w_rc_t finish_commit(const gtid_t& id) override {
    coordinator* c = coord();
    return c != nullptr ? c->end_transaction(true, id) : RC(fcINTERNAL);
  }

 private:
  static coordinator* coord() {
    twopc_handle_t* h = PComm::twopc_handle();
    return h != nullptr ? h->coord() : nullptr;
  }
};

coordinator_service the_coordinator;
commit_service_t* service = &the_coordinator;

// The session's transaction touches other nodes only on a cluster of more
// than one data server.
bool distributed() { return PComm::node_count() > 1; }

}  // namespace

int32_t tarvthread_t::max_threads = 100;
work_queue_t<BaseClientDesc>* tarvthread_t::work_q = nullptr;
tarvthread_t** tarvthread_t::pthreads = nullptr;
int32_t tarvthread_t::myNodeId = 0;

void tarvthread_t::set_commit_service(commit_service_t* s) {
  service = s != nullptr ? s : &the_coordinator;
}

commit_service_t& tarvthread_t::commit_service() { return *service; }

tarvthread_t::tarvthread_t(int id, int f)
    : bpthread_t(id, nullptr, t_regular, false, false, "tarv_client", WAIT_FOREVER), fd(f) {}

tarvthread_t::~tarvthread_t() {
  if (epCatalog.isValid()) (void)epCatalog.release();
}

PComm* tarvthread_t::myPComm() const { return MasterPComm; }

void tarvthread_t::printId() const { std::cout << "Client " << fd << std::endl; }

void tarvthread_t::PrintThreadId(std::ostream& o) const {
  o << "(C: " << fd << " T: " << thread_id << ") ";
}

// ---------------------------------------------------------------- transactions

w_rc_t tarvthread_t::begin_xct() {
  if (shared_xct_table == nullptr) {
    // The data-server runtime of this process makes it before any session
    // runs.
    IntError(tarvFAILURE) << "no transaction map in this process " << ELoc(__FILE_NAME__, __LINE__);
    return RC(fcINTERNAL);
  }
  W_DO(service->new_tid(cd->xct_id));
  W_DO(os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD));
  (void)shared_xct_table->add(cd->xct_id, os_m::xct_to_tid(xct()));
  cd->clear_2pc();
  if (distributed()) {
    W_COERCE(os_m::enter_2pc(cd->xct_id));
    (void)cd->mark_2pc(PComm::master_node_id());
  }
  return RCOK;
}

w_rc_t tarvthread_t::commit_xct(bool durable) {
  if (cd->catObj != nullptr) cd->catObj->FlushCache(false);
  server_handle_t participants[BaseClientDesc::max_2pc_nodes];
  int n = 0;
  for (int node = 0; node < BaseClientDesc::max_2pc_nodes; ++node) {
    if (cd->is_2pc(node)) participants[n++] = ep_map::name_of(node);
  }
  // Either way the local transaction is no longer the session's after this.
  if (ClientDesc* c = GetClientDesc(); c != nullptr) c->xd = nullptr;
  if (n == 0 || !distributed()) {
    xct_t* x = xct();
    if (x != nullptr && shared_xct_table != nullptr) {
      (void)shared_xct_table->remove(cd->xct_id, os_m::xct_to_tid(x));
    }
    return os_m::commit_xct(!durable);
  }
  if (!statement_commit_begins(cd->xct_id)) {
    // The statement was stopped and its branches on the other nodes may be
    // aborted already: no commit could keep all of its work.
    IntError(tarvFAILURE) << "the statement was given up: its transaction cannot commit "
                          << ELoc(__FILE_NAME__, __LINE__);
    W_DO(abort_xct());
    return RC(eVOTEABORT);
  }
  // The commit subordinate of this process prepares and commits the local
  // transaction, finding it through the map: it must not stay attached here.
  // Work a crash may lose votes read-only, as the data servers' branches of
  // a query do: with every vote read-only nothing forces a log.
  if (xct_t* x = xct(); x != nullptr) {
    if (!durable) {
      // Refused, it votes as it logged: only slower.
      w_rc_t rc = os_m::force_vote_readonly();
      (void)rc.is_error();
    }
    detach_xct(x);
  }
  w_rc_t rc = service->commit(cd->xct_id, n, participants);
  // A time-out leaves the decision in the coordinator's log. It is carried
  // out from there, never by running the protocol again, so a retry can
  // never give some nodes another outcome than the others.
  for (int retry = 0; rc.is_error() && rc.err_num() == stTIMEOUT && retry < commit_retries;
       ++retry) {
    std::cerr << "2pc commit timed out, retry commit (" << retry << ")" << std::endl;
    const w_rc_t again = service->finish_commit(cd->xct_id);
    // Finished meanwhile, or still being finished by another resolver: its
    // outcome is not known here, and the time-out stands.
    if (again.is_error() && again.err_num() == fcNOTFOUND) break;
    if (again.is_error() && again.err_num() == eDUPLICATE) continue;
    rc = again;
  }
  release_statement(cd->xct_id);
  return rc;
}

w_rc_t tarvthread_t::abort_xct() {
  if (cd->catObj != nullptr) cd->catObj->FlushCache(true);
  xct_t* x = xct();
  const tid_t tid = x != nullptr ? os_m::xct_to_tid(x) : tid_t();
  bool any = false;
  for (int node = 0; node < BaseClientDesc::max_2pc_nodes && !any; ++node) any = cd->is_2pc(node);
  if (any && distributed()) abort_other_nodes(*myPComm());
  if (x != nullptr && shared_xct_table != nullptr) (void)shared_xct_table->remove(cd->xct_id, tid);
  const w_rc_t rc = os_m::abort_xct();
  if (ClientDesc* c = GetClientDesc(); c != nullptr) c->xd = nullptr;
  return rc;
}

void tarvthread_t::abort_other_nodes(PComm& comm) {
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr) return;
  // Every other node aborts its branch, whether or not it took part.
  server_msg_t msg;
  msg.xct_prepare(me->cd->header, tarv_op_t::ABORT, 0);
  const int nodes = PComm::node_count();
  partition_map_t map(nodes);
  for (int node = 0; node < nodes; ++node) {
    if (node != PComm::master_node_id()) map[node].set(0);
  }
  w_vector_t<int> threads(static_cast<uint32_t>(nodes));
  (void)comm.startOp(msg, map, threads, false, nullptr, true);
  msg.destroy();
}

// ---------------------------------------------------------------- statistics

namespace {

// Whether the catalog still holds the entry's relation.
bool kept(Catalog& cat, const stats_entry_t& e) {
  bool exists = false;
  ExtentRec rec;
  return cat.extentExists(e.resultExtentName, exists, rec) == 0 && exists;
}

}  // namespace

int tarvthread_t::apply(stats_entry_t& e, bool loaded) {
  using op = tarv_op_t;
  const int32_t tuples = e.updateStats._objCnt;
  const bool counted = !(tuples == 0 && e.updateStats._bytesLoaded == 0);
  const bool named = e.resultExtentName[0] != '\0';
  const bool permanent = named && std::strstr(e.resultExtentName, "__QTMPF_") == nullptr;
  ClientDesc* c = GetClientDesc();
  Catalog* cat = cd->catObj;
  // What each kind of entry changes in the catalog: the relation's counts
  // of what a load, a store, an insert or a delete wrote or removed, the
  // database's universe of what a load read, the index statistics of a
  // build. An update keeps the number of tuples.
  bool changes = false;
  switch (e.opcode) {
    // A temporary relation's counts are of no plan after this one, but for
    // the relation a view or a derived table was read into, which the
    // statement around it plans with next: it outlives the plan that
    // filled it, where the plan's own temporaries are gone by now.
    case op::STORE:
    case op::IDXSTORE:
    case op::INSERT:
      changes = counted && (permanent || (named && cat != nullptr && kept(*cat, e)));
      break;
    case op::LOADFILE:
    case op::IDXDELETE:
    case op::REMOVE:
    case op::DELETERID:
      changes = permanent && counted;
      break;
    case op::BUILDINDEX:
      changes = permanent;
      break;
    default:
      break;
  }
  if (changes && cat == nullptr) {
    // The session opens its catalog before it runs a plan that changes a
    // relation.
    return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  }
  switch (e.opcode) {
    case op::STORE:
    case op::IDXSTORE:
    case op::INSERT:
      if (changes && !loaded)
        if (int r = cat->updateExtStats(e.resultExtentName, e.updateStats); r != 0) return r;
      c->row_count = static_cast<uint32_t>(tuples);
      return 0;
    case op::SELECT:
    case op::SORT:
    case op::IDXSELECT:
    case op::UPDATE:
    case op::UPDATERID:
    case op::NLJOIN:
    case op::NLIDXJOIN:
    case op::HASHJOIN:
    case op::REPLSPATIALJOIN:
    case op::AGGRFILTERJOIN:
    case op::FILTERDECLUSTER:
    case op::SELECTRID:
    case op::AGGREGATE:
      c->row_count = static_cast<uint32_t>(tuples);
      return 0;
    // A moving update reports minus the rows it moved out (by object id: 1),
    // an index-driven one either sign by its manner: the rows are the
    // magnitude.
    case op::DELAYED_UPDATE:
    case op::DELAYED_UPDATERID:
    case op::IDXUPDATE:
      c->row_count = static_cast<uint32_t>(tuples > 0 ? tuples : -static_cast<int64_t>(tuples));
      return 0;
    // A delete reports minus the tuples it removed and the bytes they held.
    case op::IDXDELETE:
    case op::REMOVE:
    case op::DELETERID:
      if (changes) {
        const int32_t bytes = e.updateStats._bytesLoaded;
        const Statistics removed{tuples, bytes == INT32_MIN ? INT32_MAX : -bytes};
        if (int r = cat->updateExtStats(e.resultExtentName, removed); r != 0) return r;
      }
      c->row_count = static_cast<uint32_t>(-static_cast<int64_t>(tuples));
      return 0;
    case op::LOADFILE:
      if (changes) {
        if (int r = cat->addToUniverse(e.updateUniverse); r != 0) return r;
        if (int r = cat->updateExtStats(e.resultExtentName, e.updateStats); r != 0) return r;
      }
      c->row_count = static_cast<uint32_t>(tuples);
      return 0;
    case op::BUILDINDEX: {
      if (!changes) return 0;
      const uint32_t n = e.numIndexedAttrs;
      if (e.indexedAttrs.size() < n || e.indexedAttrType.size() < n || e.updateUnivs.size() < n ||
          e.updateMins.size() < n || e.updateMaxs.size() < n || e.updateUnis.size() < n) {
        return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
      }
      for (uint32_t i = 0; i < n; ++i) {
        AttrRec attr;
        if (int r = cat->getAttrRec(e.resultExtentName, e.indexedAttrs[i], attr); r != 0) return r;
        const AdtInfo::AttrType& type = e.indexedAttrType[i];
        const int base = type.baseType();
        const bool ordered =
            base == AdtInfo::_Int4Adt || base == AdtInfo::_RealAdt || base == AdtInfo::_DateAdt;
        const int r = ordered
                          ? cat->updateIndexStats(e.resultExtentName, attr.name, e.updateMins[i],
                                                  e.updateMaxs[i], e.updateUnis[i])
                          : cat->updateIndexStats(e.resultExtentName, attr.name, e.updateUnis[i]);
        if (r != 0) return r;
        if (tarvAdtInfo.isSpatialAttr(type)) {
          if (int s = cat->updateIndexStats(e.resultExtentName, attr.name, e.updateUnivs[i]);
              s != 0) {
            return s;
          }
        }
      }
      return 0;
    }
    case op::CREATEFILE:
    case op::CREATEINDEX:
    case op::REMOVEFILE:
    case op::REMOVEINDEX:
    case op::FETCH_RELATION:
    case op::MULTIPLEX_FETCH_RELATION:
    case op::SCAN:
    case op::FRAGDECLUSTER:
    case op::ADD_DEVICE:
    case op::STORE_UDF:
    case op::REMOVE_UDF:
    case op::NO_OP:
      return 0;
    default:
      return saveError(tarvINVALID_OPCODE, __FILE_NAME__, __LINE__);
  }
}

int tarvthread_t::update_stats() {
  ClientDesc* c = GetClientDesc();
  // A load feeds the store of its relation, and both report the tuples:
  // the load's entry counts them (with the box of what it read).
  std::set<std::string> loaded;
  for (const stats_entry_t* e : c->stats_queue)
    if (e->opcode == tarv_op_t::LOADFILE) loaded.insert(e->resultExtentName);
  while (!c->stats_queue.empty()) {
    stats_entry_t* e = c->stats_queue.front();
    c->stats_queue.pop_front();
    const int r = apply(*e, loaded.count(e->resultExtentName) != 0);
    const bool from_catalog = r != 0 && r != tarvINVALID_OPCODE;
    delete e;
    if (r != 0) {
      if (from_catalog) Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return r;
    }
  }
  return 0;
}

void tarvthread_t::drop_stats() {
  ClientDesc* c = GetClientDesc();
  if (c == nullptr) return;
  for (stats_entry_t* e : c->stats_queue) delete e;
  c->stats_queue.clear();
}

// ---------------------------------------------------------------- wrappers

namespace {

tarvthread_t* session() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? static_cast<tarvthread_t*>(t->as_pthread()) : nullptr;
}

int reported(const w_rc_t& rc) {
  if (!rc.is_error()) return 0;
  SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
  return tarvSM_ERROR;
}

}  // namespace

int tarv_begin_xct_1() {
  tarvthread_t* t = session();
  if (t == nullptr) return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  const int r = reported(t->begin_xct());
  if (r == 0) t->GetClientDesc()->xd = t->xct();
  return r;
}

namespace {

// The end of the session's transaction, commit or abort: nothing without
// one attached; the session catalog's clean-up first, whose failure keeps
// the transaction; the descriptor's xd follows the thread.
int endXct(bool commit, bool durable) {
  tarvthread_t* t = session();
  if (t == nullptr) return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  ClientDesc* d = t->GetClientDesc();
  if (t->xct() != nullptr) {
    if (d != nullptr && d->catObj != nullptr) {
      if (int e = d->catObj->cleanUp(false)) {
        Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
        return e;
      }
    }
    if (int r = reported(commit ? t->commit_xct(durable) : t->abort_xct())) return r;
  }
  if (d != nullptr) d->xd = t->xct();
  return 0;
}

}  // namespace

int tarv_commit_xct_1(bool durable) { return endXct(true, durable); }

int tarv_abort_xct_1() { return endXct(false, true); }
